// The page's wiring: the board's event stream into the market model, histories and the wallet
// fetched from the board, and the controls; every change is drawn at the next frame.

import { newMarket, applyMarketEvent, applyChangesEvent, applyStatusEvent, parseEventData, changeOf } from "./market_model.mjs";
import { newHistoryStore, track, trimStore, addLivePoint, addRecorded, forget, pointsOf, isRecorded, readHistory } from "./history.mjs";
import { firstOrder, nextOrder, filterCoins, sortCoins, pageOf, pageHolding, pageFromInput, findCoin, gainersAndLosers } from "./coin_table.mjs";
import { readWallet, valueWallet } from "./wallet_model.mjs";
import { drawTable, drawMovers, showOrder } from "./table_view.mjs";
import { drawWallet } from "./wallet_view.mjs";
import { chartSvg } from "./chart_view.mjs";
import { nameNode } from "./dom.mjs";
import { number, changeText, clock } from "./format.mjs";
import { visibleName } from "./names.mjs";

const kRequestTimeoutMs = 8000;
const kReopenMs = 3000;          // a stream the browser gave up on is opened again after this
const kWalletEveryMs = 1000;     // the wallet is asked for at most this often
const kHistoryRetryMs = 10000;   // a history that could not be fetched is asked for again after this
const kHistoryFetches = 4;       // history requests at once, leaving the browser's other connections free
const kMovers = 3;
const kLongestKey = 256;         // longer than any coin's key

const $ = (id) => document.getElementById(id);
const view = {
  status: $("status"), down: $("market-down"), downError: $("market-error"), downStale: $("market-stale"),
  filter: $("filter"), jump: $("jump"), jumpTo: $("jump-to"), jumpMessage: $("jump-message"),
  table: { rows: $("coin-rows"), noCoins: $("no-coins"), pageInfo: $("page-info"), pageNumber: $("page-number"),
           prev: $("page-prev"), next: $("page-next") },
  movers: { movers: $("movers"), gainers: $("gainers"), losers: $("losers") },
  chartTitle: $("chart-title"), chartSummary: $("chart-summary"), chart: $("chart"),
  walletForm: $("wallet-form"), walletName: $("wallet-name"), walletPassword: $("wallet-password"),
  walletMessage: $("wallet-message"), walletView: $("wallet-view"), walletForget: $("wallet-forget"),
  wallet: { owner: $("wallet-owner"), money: $("wallet-money"), total: $("wallet-total"), rows: $("wallet-rows"),
            empty: $("wallet-empty") },
};

const market = newMarket();
const histories = newHistoryStore();
const state = {
  order: firstOrder("price"), filter: "", page: 0, chosen: chosenInAddress(),
  boardReachable: null,  // whether the event stream is open
  clockOffset: 0,        // board time minus this browser's time
  credentials: null, wallet: null,
};

const boardNow = () => Date.now() + state.clockOffset;

// ---- requests to the board ----

async function getJson(url, options) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), kRequestTimeoutMs);
  try {
    const answer = await fetch(url, { cache: "no-store", credentials: "same-origin", signal: controller.signal, ...options });
    let body = null;
    try { body = await answer.json(); } catch { body = null; }
    return { ok: answer.ok, status: answer.status, body };
  } catch {
    return { ok: false, status: 0, body: null };
  } finally {
    clearTimeout(timer);
  }
}

function errorText(body, fallback) {
  return body && typeof body.error === "string" ? body.error : fallback;
}

// ---- the chosen coin, kept in the address so a reload shows it again ----

// A link of any page can set the address, so a name too long to be a coin's is ignored.
function chosenInAddress() {
  const key = new URLSearchParams(location.hash.slice(1)).get("coin");
  return key !== null && key.length <= kLongestKey ? key : null;
}

function choose(key) {
  state.chosen = key;
  history.replaceState(null, "", `#${new URLSearchParams({ coin: key })}`);
  scheduleDraw();
}

// ---- histories: fetched for the rows shown and the chosen coin ----

const historyFetches = new Map();  // key -> token of the request on its way
const historyFailed = new Map();   // key -> when its last request failed

async function fetchHistory(key) {
  const token = {};
  historyFetches.set(key, token);
  track(histories, key);
  const answer = await getJson(`/api/history?${new URLSearchParams({ abrv: key })}`);
  if (historyFetches.get(key) !== token) return;  // the coin left, or the stream began anew, meanwhile
  historyFetches.delete(key);
  const points = answer.ok ? readHistory(answer.body, key) : null;
  if (points && market.coins.has(key)) {
    addRecorded(histories, key, points);
    historyFailed.delete(key);
  } else {
    historyFailed.set(key, Date.now());
  }
  scheduleDraw();
  loadHistories(pendingHistories);
}

let pendingHistories = [];

function loadHistories(keys) {
  pendingHistories = keys;
  trimStore(histories, new Set([...keys, ...historyFetches.keys()]));
  for (const key of keys) {
    if (historyFetches.size >= kHistoryFetches) return;
    if (isRecorded(histories, key) || historyFetches.has(key) || !market.coins.has(key)) continue;
    if (Date.now() - (historyFailed.get(key) ?? -Infinity) < kHistoryRetryMs) continue;
    fetchHistory(key);
  }
}

function dropHistory(key) {
  forget(histories, key);
  historyFetches.delete(key);
  historyFailed.delete(key);
}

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
    // The stream began anew, perhaps from a restarted board: ask for every history again.
    histories.clear();
    historyFetches.clear();
    historyFailed.clear();
  }
  for (const key of moved) addLivePoint(histories, market.coins.get(key), event.t);
  if (state.chosen === null) {
    const first = sortCoins([...market.coins.values()], state.order)[0];
    if (first) state.chosen = first.key;
  }
  scheduleDraw();
}

function onChanges(event) {
  const result = event && applyChangesEvent(market, event);
  if (!result) return;
  noteBoardTime(event);
  for (const key of result.removed) dropHistory(key);
  for (const key of result.moved) addLivePoint(histories, market.coins.get(key), event.t);
  refreshWalletSoon();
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

// ---- the wallet ----

let walletAskedAt = -Infinity;
let walletTimer = null;

function refreshWalletSoon() {
  if (!state.credentials || walletTimer !== null) return;
  walletTimer = setTimeout(() => {
    walletTimer = null;
    refreshWallet();
  }, Math.max(0, walletAskedAt + kWalletEveryMs - Date.now()));
}

function showWalletForm(message) {
  state.credentials = null;
  state.wallet = null;
  view.walletView.hidden = true;
  view.walletForm.hidden = false;
  view.walletMessage.textContent = message;
}

async function refreshWallet() {
  const credentials = state.credentials;
  if (!credentials) return;
  walletAskedAt = Date.now();
  const answer = await getJson("/api/wallet", { method: "POST", body: new URLSearchParams(credentials) });
  if (state.credentials !== credentials) return;  // forgotten or replaced meanwhile
  if (answer.ok && answer.body && typeof answer.body.failure === "string") {
    // The market refused the name or password: say why and stop asking.
    return showWalletForm(answer.body.failure);
  }
  const wallet = answer.ok ? readWallet(answer.body) : null;
  if (!wallet) {
    view.walletMessage.textContent = errorText(answer.body, "The wallet cannot be read now.");
    return;
  }
  state.wallet = wallet;
  view.walletMessage.textContent = "";
  view.walletForm.hidden = true;
  view.walletView.hidden = false;
  scheduleDraw();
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
  const coin = state.chosen === null ? undefined : market.coins.get(state.chosen);
  if (!coin) {
    view.chartTitle.textContent = "Price chart";
    view.chartSummary.textContent = state.chosen === null || !market.received ?
      "Choose a coin in the table, or go to it by name." : `${visibleName(state.chosen)} is not in the market.`;
    view.chart.replaceChildren();
    return;
  }
  view.chartTitle.replaceChildren("Price chart of ", nameNode(coin.key));
  const since = coin.startTime === null ? "" : ` since ${clock(coin.startTime)}`;
  view.chartSummary.textContent =
    `Price ${number(coin.value)} · change ${changeText(changeOf(coin))}${since} · stock ${number(coin.amount)}`;
  view.chart.replaceChildren(chartSvg(pointsOf(histories, coin), now, `price chart of ${visibleName(coin.key)}`));
}

function drawWalletPanel() {
  if (state.wallet && !view.walletView.hidden) drawWallet(view.wallet, valueWallet(state.wallet, market.coins));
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
  drawTable(view.table, shown, {
    now, chosen: state.chosen, pointsOf: (coin) => pointsOf(histories, coin), received: market.received,
    total: all.length, matching: matching.length, filter: state.filter,
  });
  drawMovers(view.movers, gainersAndLosers(all, kMovers));
  drawChart(now);
  drawWalletPanel();
  drawStatus();
  loadHistories([...(state.chosen === null ? [] : [state.chosen]), ...shown.rows.map((coin) => coin.key)]);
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

view.walletForm.addEventListener("submit", (event) => {
  event.preventDefault();
  state.credentials = { username: view.walletName.value, password: view.walletPassword.value };
  state.wallet = null;
  view.walletView.hidden = true;
  view.walletMessage.textContent = "Reading the wallet…";
  view.walletPassword.value = "";
  refreshWallet();
});

view.walletForget.addEventListener("click", () => {
  showWalletForm("");
  view.walletName.focus();
});

// Highlights fade and the charts reach on to now without a change in the market.
setInterval(scheduleDraw, 1000);

showOrder(state.order);
connect();
scheduleDraw();
