// The page's wiring: the board's event stream into the market model, histories and the wallet
// fetched from the board, and the controls; every change is drawn at the next frame.

import { newMarket, applyMarketEvent, applyChangesEvent, applyStatusEvent, parseEventData, changeOf } from "./market_model.mjs";
import { newHistoryStore, addLivePoint, pointsOf } from "./history.mjs";
import { newHistoryLoader } from "./history_loader.mjs";
import { newWalletPanel } from "./wallet_panel.mjs";
import { nextOrder, filterCoins, sortCoins, pageOf, pageHolding, pageFromInput, findCoin, gainersAndLosers, biggestMover } from "./coin_table.mjs";
import { newTableView, newMoversView, showOrder } from "./table_view.mjs";
import { kDefaultOrder, readAddress, addressOf } from "./address.mjs";
import { chartSvg } from "./chart_view.mjs";
import { nameNode } from "./dom.mjs";
import { number, changeText, clock } from "./format.mjs";
import { visibleName } from "./names.mjs";

const kReopenMs = 3000;          // a stream the browser gave up on is opened again after this
const kMovers = 3;

const $ = (id) => document.getElementById(id);
const view = {
  status: $("status"), down: $("market-down"), downError: $("market-error"), downStale: $("market-stale"),
  filter: $("filter"), jump: $("jump"), jumpTo: $("jump-to"), jumpMessage: $("jump-message"),
  skip: $("skip"),
  table: { table: $("coins"), rows: $("coin-rows"), noCoins: $("no-coins"), pageInfo: $("page-info"),
           pageNumber: $("page-number"), prev: $("page-prev"), next: $("page-next") },
  movers: { gainers: $("gainers"), losers: $("losers") },
  chartTitle: $("chart-title"), chartSummary: $("chart-summary"), chart: $("chart"),
  player: {
    form: $("player-form"), name: $("player-name"), password: $("player-password"), registerButton: $("register"),
    messageText: $("player-message-text"), offer: $("player-offer"), offerName: $("offer-name"),
    offerButton: $("offer-register"), view: $("wallet-view"), ownerLine: $("wallet-owner-line"), logOut: $("log-out"),
    tradeForm: $("trade-form"), amount: $("trade-amount"), result: $("trade-result"),
    trade: { coin: $("trade-coin"), quote: $("trade-quote") },
    wallet: { owner: $("wallet-owner"), money: $("wallet-money"), value: $("wallet-value"), rows: $("wallet-rows"),
              empty: $("wallet-empty") },
  },
};

const market = newMarket();
const histories = newHistoryStore();
const address = readAddress(location.hash);
const state = {
  order: address.order ?? kDefaultOrder, filter: "", page: 0,
  chosen: address.coin,  // the coin the player chose; until then the biggest mover is charted
  charted: null,         // the coin charted and traded: the chosen one, else the biggest mover
  boardReachable: null,  // whether the event stream is open
  clockOffset: 0,        // board time minus this browser's time
};

const boardNow = () => Date.now() + state.clockOffset;

// ---- the chosen coin and the order, kept in the address so a reload shows them again ----

function keepInAddress() {
  history.replaceState(null, "", addressOf(state.chosen, state.order));
}

function choose(key) {
  state.chosen = key;
  state.charted = key;
  keepInAddress();
  scheduleDraw();
}

// ---- histories, fetched for the rows shown and the chosen coin, and the wallet ----

const historyLoader = newHistoryLoader(histories, (key) => market.coins.has(key), () => scheduleDraw());
// A player who logs in keeps the coin charted then: the biggest mover may change, the trade form's
// coin must not change under the player's hand.
const walletPanel = newWalletPanel(view.player, {
  changed: scheduleDraw,
  tradeKey: () => state.charted,
  loggedIn: () => { if (state.chosen === null && state.charted !== null) choose(state.charted); },
});
const drawTable = newTableView(view.table);
const drawMovers = newMoversView(view.movers);

// ---- the event stream ----

function noteBoardTime(event) {
  if (typeof event.t === "number" && Number.isFinite(event.t)) state.clockOffset = event.t - Date.now();
}

function onMarket(event) {
  const again = market.received;
  const moved = event && applyMarketEvent(market, event);
  if (!moved) return;
  noteBoardTime(event);
  if (again) {
    historyLoader.reset();
  }
  for (const key of moved) addLivePoint(histories, market.coins.get(key), event.t);
  scheduleDraw();
}

function onChanges(event) {
  const result = event && applyChangesEvent(market, event);
  if (!result) return;
  noteBoardTime(event);
  for (const key of result.removed) historyLoader.drop(key);
  for (const key of result.moved) addLivePoint(histories, market.coins.get(key), event.t);
  walletPanel.refreshSoon();
  scheduleDraw();
}

function onStatus(event) {
  if (event && applyStatusEvent(market, event)) {
    noteBoardTime(event);
    scheduleDraw();
  }
}

function connect() {
  const source = new EventSource("/api/events");
  const handlers = { market: onMarket, changes: onChanges, status: onStatus };
  for (const [name, handler] of Object.entries(handlers)) {
    source.addEventListener(name, (message) => {
      state.boardReachable = true;
      handler(parseEventData(message.data));
    });
  }
  source.addEventListener("error", () => {
    state.boardReachable = false;
    scheduleDraw();
    // The browser reconnects by itself unless the board answered something other than a stream.
    if (source.readyState === EventSource.CLOSED) setTimeout(connect, kReopenMs);
  });
}

// ---- drawing ----

function drawStatus() {
  const downSince = market.downSince === null ? "" : clock(market.downSince);
  const boardAway = state.boardReachable === false;
  const marketAway = market.received && market.reachable === false;
  document.body.classList.toggle("offline", boardAway || marketAway);
  view.down.hidden = !(boardAway || marketAway);
  view.status.classList.toggle("stale", boardAway || marketAway);
  if (boardAway) {
    view.downError.textContent = "The board itself cannot be reached; the page keeps trying.";
  } else if (marketAway) {
    view.downError.textContent = "The board cannot reach the market.";
  }
  view.downStale.textContent = market.coins.size === 0 ? "No prices yet." :
    downSince ? `Prices shown are from before ${downSince}.` : "Prices shown may be old.";
  if (!market.received) {
    view.status.textContent = boardAway ? "The board cannot be reached" : "Connecting to the board…";
  } else if (boardAway || marketAway) {
    view.status.textContent = downSince ? `Not updated since ${downSince}` : "Not updated";
  } else {
    view.status.textContent = `${number(market.coins.size)} coins · live`;
  }
}

function drawChart(now) {
  const coin = state.charted === null ? undefined : market.coins.get(state.charted);
  if (!coin) {
    delete view.chartTitle.dataset.key;
    view.chartTitle.textContent = "Price chart";
    view.chartSummary.textContent = state.charted === null || !market.received ?
      "Choose a coin in the table, or go to it by name." : `${visibleName(state.charted)} is not in the market.`;
    view.chart.replaceChildren();
    return;
  }
  if (view.chartTitle.dataset.key !== coin.key) {
    view.chartTitle.dataset.key = coin.key;
    view.chartTitle.replaceChildren("Price chart of ", nameNode(coin.key));
  }
  const since = coin.startTime === null ? "" : ` since ${clock(coin.startTime)}`;
  const why = state.chosen === null && changeOf(coin).change !== 0 ? " · the biggest move; choose any coin in the table" : "";
  view.chartSummary.textContent =
    `Price ${number(coin.value)} · change ${changeText(changeOf(coin))}${since} · stock ${number(coin.amount)}${why}`;
  // Drawn to the chart's width in CSS pixels, so its labels keep the page's type on a phone.
  const width = Math.max(200, Math.floor(view.chart.clientWidth || 640));
  const fontPx = parseFloat(getComputedStyle(view.chart).fontSize) || 14;
  view.chart.replaceChildren(chartSvg(pointsOf(histories, coin), now, `Price chart of ${visibleName(coin.key)}`, width, fontPx));
}

function visibleList() {
  return sortCoins(filterCoins(market.coins.values(), state.filter), state.order);
}

function draw() {
  const now = boardNow();
  const all = [...market.coins.values()];
  const matching = visibleList();
  const shown = pageOf(matching, state.page);
  state.page = shown.page;
  // Until the player chooses, the chart shows the action: the biggest mover, else the first row.
  state.charted = state.chosen ?? (biggestMover(all) ?? matching[0])?.key ?? null;
  drawTable(shown, {
    now, chosen: state.charted, pointsOf: (coin) => pointsOf(histories, coin), received: market.received,
    total: all.length, matching: matching.length, filter: state.filter,
  });
  drawMovers(gainersAndLosers(all, kMovers));
  drawChart(now);
  walletPanel.draw(market.coins);
  drawStatus();
  historyLoader.load([...(state.charted === null ? [] : [state.charted]), ...shown.rows.map((coin) => coin.key)]);
}

let drawPending = false;

function scheduleDraw() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(() => {
    drawPending = false;
    draw();
  });
}

// ---- controls ----

view.filter.addEventListener("input", () => {
  state.filter = view.filter.value;
  state.page = 0;
  scheduleDraw();
});

for (const button of document.querySelectorAll("[data-sort]")) {
  button.addEventListener("click", () => {
    state.order = nextOrder(state.order, button.dataset.sort);
    state.page = 0;
    showOrder(state.order);
    keepInAddress();
    scheduleDraw();
  });
}

// A click on a row, or on a coin among the gainers and losers, charts that coin.
document.addEventListener("click", (event) => {
  const target = event.target.closest("[data-choose], #coin-rows tr[data-coin]");
  if (target) choose(target.dataset.choose ?? target.dataset.coin);
});

view.table.prev.addEventListener("click", () => { state.page = Math.max(0, state.page - 1); scheduleDraw(); });
view.table.next.addEventListener("click", () => { state.page += 1; scheduleDraw(); });

// "Go to" takes a page number or a coin: the coin's page is shown and the coin charted.
view.jump.addEventListener("submit", (event) => {
  event.preventDefault();
  const text = view.jumpTo.value.trim();
  const list = visibleList();
  const page = pageFromInput(text, pageOf(list, 0).pages);
  const coin = page === null ? findCoin(market.coins.values(), text) : null;
  view.jumpMessage.textContent = "";
  if (page !== null) {
    state.page = page;
  } else if (coin) {
    if (pageHolding(list, coin.key) < 0) {
      state.filter = "";
      view.filter.value = "";
    }
    state.page = pageHolding(visibleList(), coin.key);
    choose(coin.key);
  } else if (text) {
    const holding = filterCoins(market.coins.values(), text).length;
    view.jumpMessage.textContent = holding > 1 ?
      `${number(holding)} coins hold “${visibleName(text)}”: the filter shows them.` :
      `No page or coin “${visibleName(text)}”.`;
    if (holding > 1) {
      state.filter = text;
      view.filter.value = text;
      state.page = 0;
    }
  }
  scheduleDraw();
});

// The skip link takes the focus to the table without putting its target in the address.
view.skip.addEventListener("click", (event) => {
  event.preventDefault();
  view.table.table.focus();
});

// Highlights fade and the charts reach on to now without a change in the market.
setInterval(scheduleDraw, 1000);
window.addEventListener("resize", scheduleDraw);

showOrder(state.order);
connect();
scheduleDraw();
