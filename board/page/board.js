// The market board's behaviour: polls the board every second, keeps each coin's price history, draws one page of rows.
"use strict";
(() => {
  const kRefreshMs = 1000;
  const kRequestTimeoutMs = 8000;
  const kHistoryLength = 120;      // points of a price line: two minutes at one a second
  const kHighlightMs = 2500;       // how long a changed row stays marked
  const kPageSize = 20;
  const kSvg = "http://www.w3.org/2000/svg";
  const numbers = new Intl.NumberFormat("en-US");
  const clock = new Intl.DateTimeFormat("en-GB", { hour: "2-digit", minute: "2-digit", second: "2-digit" });

  const $ = (id) => document.getElementById(id);
  const view = {
    status: $("status"), down: $("market-down"), downError: $("market-error"), downStale: $("market-stale"),
    filter: $("filter"), rows: $("coin-rows"), noCoins: $("no-coins"),
    pageInfo: $("page-info"), prev: $("page-prev"), next: $("page-next"),
    walletForm: $("wallet-form"), walletName: $("wallet-name"), walletPassword: $("wallet-password"),
    walletMessage: $("wallet-message"), walletView: $("wallet-view"), walletOwner: $("wallet-owner"),
    walletMoney: $("wallet-money"), walletRows: $("wallet-rows"), walletEmpty: $("wallet-empty"),
    walletForget: $("wallet-forget"),
  };

  // key -> { key, abrv, value, amount, first, history: [values], changedAt, direction }
  const coins = new Map();
  const state = { sort: "price", descending: true, filter: "", page: 0, lastUpdate: null, wallet: null };

  // ---- market data ----

  // Reads one listing into coins: new coins start their history, known ones extend it, gone ones leave.
  function absorbListing(listing, now) {
    const seen = new Set();
    for (const [key, info] of Object.entries(listing)) {
      if (!info || typeof info !== "object") continue;
      seen.add(key);
      const value = Number(info.Value);
      const amount = Number(info.Amount);
      let coin = coins.get(key);
      if (!coin) {
        coin = { key, abrv: String(info.Abrv), value, amount, first: value, history: [], changedAt: 0, direction: 0 };
        coins.set(key, coin);
      } else if (coin.value !== value || coin.amount !== amount) {
        coin.direction = Math.sign(value - coin.value) || coin.direction;
        coin.changedAt = now;
      }
      coin.abrv = String(info.Abrv);
      coin.value = value;
      coin.amount = amount;
      coin.history.push(value);
      if (coin.history.length > kHistoryLength) coin.history.shift();
    }
    for (const key of coins.keys()) if (!seen.has(key)) coins.delete(key);
  }

  function errorText(body, fallback) {
    if (body && typeof body.error === "string") return body.error;
    return fallback;
  }

  async function getJson(url, options) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), kRequestTimeoutMs);
    try {
      const answer = await fetch(url, { cache: "no-store", signal: controller.signal, ...options });
      let body = null;
      try { body = await answer.json(); } catch (e) { body = null; }
      return { ok: answer.ok, status: answer.status, body };
    } catch (e) {
      return { ok: false, status: 0, body: null };
    } finally {
      clearTimeout(timer);
    }
  }

  async function refreshMarket() {
    const answer = await getJson("/api/market");
    const now = Date.now();
    if (answer.ok && answer.body && typeof answer.body === "object") {
      absorbListing(answer.body, now);
      state.lastUpdate = now;
      showMarketUp();
    } else {
      const fallback = answer.status === 0 ? "The board itself cannot be reached." : `The board answered HTTP ${answer.status}.`;
      showMarketDown(errorText(answer.body, fallback));
    }
    renderCoins(now);
    return answer.ok;
  }

  // ---- status ----

  function showMarketUp() {
    document.body.classList.remove("offline");
    view.down.hidden = true;
    view.status.classList.remove("stale");
    view.status.textContent = `${numbers.format(coins.size)} coins · updated ${clock.format(state.lastUpdate)}`;
  }

  function showMarketDown(message) {
    document.body.classList.add("offline");
    view.down.hidden = false;
    view.downError.textContent = /[.!?]$/.test(message) ? message : `${message}.`;
    const since = state.lastUpdate === null ? "No prices yet." : `Prices shown are from ${clock.format(state.lastUpdate)}.`;
    view.downStale.textContent = since;
    view.status.classList.add("stale");
    view.status.textContent = state.lastUpdate === null ? "Not updated yet" : `Not updated since ${clock.format(state.lastUpdate)}`;
  }

  // ---- the coin table ----

  const comparators = {
    price: (a, b) => a.value - b.value,
    change: (a, b) => (a.value - a.first) - (b.value - b.first),
    name: (a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0),
  };

  function visibleCoins() {
    const needle = state.filter.toLowerCase();
    const chosen = [];
    for (const coin of coins.values()) {
      if (!needle || coin.key.toLowerCase().includes(needle) || coin.abrv.toLowerCase().includes(needle)) chosen.push(coin);
    }
    const compare = comparators[state.sort];
    const direction = state.descending ? -1 : 1;
    // Ties keep name order, so rows don't jump between equal prices.
    chosen.sort((a, b) => direction * compare(a, b) || comparators.name(a, b));
    return chosen;
  }

  function signed(number) {
    return number > 0 ? `+${numbers.format(number)}` : numbers.format(number);
  }

  function trendClass(number) {
    return number > 0 ? "up" : number < 0 ? "down" : "flat";
  }

  function cell(className, text) {
    const td = document.createElement("td");
    td.className = className;
    td.textContent = text;
    return td;
  }

  // An SVG line through the history, scaled to its own lowest and highest price.
  function priceLine(coin) {
    const width = 120;
    const height = 32;
    const svg = document.createElementNS(kSvg, "svg");
    svg.setAttribute("viewBox", `0 0 ${width} ${height}`);
    svg.setAttribute("preserveAspectRatio", "none");
    svg.setAttribute("role", "img");
    svg.setAttribute("aria-label", `price line of ${coin.key}`);
    const values = coin.history;
    const low = Math.min(...values);
    const high = Math.max(...values);
    const span = high - low;
    // The line spans the whole width from the first point the board saw.
    const step = values.length > 1 ? width / (values.length - 1) : 0;
    const points = values.map((v, i) => {
      const y = span === 0 ? height / 2 : height - 2 - ((v - low) / span) * (height - 4);
      return `${(i * step).toFixed(1)},${y.toFixed(1)}`;
    });
    if (points.length === 1) points.push(`${width},${points[0].split(",")[1]}`);
    const line = document.createElementNS(kSvg, "polyline");
    line.setAttribute("class", `line ${trendClass(coin.value - values[0])}`);
    line.setAttribute("points", points.join(" "));
    svg.appendChild(line);
    return svg;
  }

  function coinRow(coin, now) {
    const tr = document.createElement("tr");
    tr.dataset.coin = coin.key;
    if (now - coin.changedAt < kHighlightMs) tr.className = coin.direction < 0 ? "changed-down" : "changed-up";
    const name = cell("name", coin.key);
    if (coin.abrv !== coin.key) {
      const abrv = document.createElement("span");
      abrv.className = "abrv";
      abrv.textContent = coin.abrv;
      name.appendChild(abrv);
    }
    const change = coin.value - coin.first;
    const percent = coin.first > 0 && change !== 0 ? ` (${signed(Math.round((change / coin.first) * 1000) / 10)}%)` : "";
    tr.append(
      name,
      cell("num price", numbers.format(coin.value)),
      cell(`num change ${trendClass(change)}`, signed(change) + percent),
      cell("num stock", numbers.format(coin.amount)),
    );
    const chart = document.createElement("td");
    chart.className = "chart";
    chart.appendChild(priceLine(coin));
    tr.appendChild(chart);
    return tr;
  }

  function renderCoins(now = Date.now()) {
    const chosen = visibleCoins();
    const pages = Math.max(1, Math.ceil(chosen.length / kPageSize));
    state.page = Math.min(state.page, pages - 1);
    const first = state.page * kPageSize;
    const shown = chosen.slice(first, first + kPageSize);
    view.rows.replaceChildren(...shown.map((coin) => coinRow(coin, now)));
    view.noCoins.hidden = chosen.length > 0 || coins.size === 0;
    view.pageInfo.textContent = chosen.length === 0 ? "" :
      `${numbers.format(first + 1)}–${numbers.format(first + shown.length)} of ${numbers.format(chosen.length)}`;
    view.prev.disabled = state.page === 0;
    view.next.disabled = state.page >= pages - 1;
    renderWalletPrices();
  }

  function showSort() {
    for (const button of document.querySelectorAll("[data-sort]")) {
      const active = button.dataset.sort === state.sort;
      button.setAttribute("aria-pressed", String(active));
      const arrow = active ? (state.descending ? " ▼" : " ▲") : "";
      button.textContent = button.dataset.sort[0].toUpperCase() + button.dataset.sort.slice(1) + arrow;
    }
  }

  // ---- the wallet panel ----

  let walletAnswer = null;

  async function refreshWallet() {
    const wallet = state.wallet;
    if (!wallet) return;
    const body = new URLSearchParams({ username: wallet.name, password: wallet.password });
    const answer = await getJson("/api/wallet", { method: "POST", body });
    if (state.wallet !== wallet) return;  // forgotten or replaced meanwhile
    if (answer.ok && answer.body && typeof answer.body.failure === "string") {
      // The market refused the name or password: say why and stop asking.
      state.wallet = null;
      walletAnswer = null;
      view.walletView.hidden = true;
      view.walletForm.hidden = false;
      view.walletMessage.textContent = answer.body.failure;
      return;
    }
    if (!answer.ok || !answer.body || typeof answer.body !== "object") {
      view.walletMessage.textContent = errorText(answer.body, "The wallet cannot be read now.");
      return;
    }
    walletAnswer = answer.body;
    view.walletMessage.textContent = "";
    renderWallet();
  }

  function renderWallet() {
    if (!walletAnswer) return;
    view.walletForm.hidden = true;
    view.walletView.hidden = false;
    view.walletOwner.textContent = String(walletAnswer.Name ?? "");
    view.walletMoney.textContent = numbers.format(Number(walletAnswer.Money));
    renderWalletPrices();
  }

  function renderWalletPrices() {
    if (!walletAnswer || view.walletView.hidden) return;
    const holdings = Object.entries(walletAnswer.Coins || {});
    view.walletRows.replaceChildren(...holdings.map(([abrv, shares]) => {
      const tr = document.createElement("tr");
      tr.dataset.coin = abrv;
      const coin = coins.get(abrv);
      tr.append(cell("coin", abrv), cell("num shares", numbers.format(Number(shares))),
                cell("num price", coin ? numbers.format(coin.value) : "–"));
      return tr;
    }));
    view.walletEmpty.hidden = holdings.length > 0;
  }

  // ---- events and the refresh loop ----

  view.filter.addEventListener("input", () => {
    state.filter = view.filter.value.trim();
    state.page = 0;
    renderCoins();
  });

  for (const button of document.querySelectorAll("[data-sort]")) {
    button.addEventListener("click", () => {
      const key = button.dataset.sort;
      // A second click on the active key turns the order round; names start A to Z, numbers highest first.
      state.descending = key === state.sort ? !state.descending : key !== "name";
      state.sort = key;
      state.page = 0;
      showSort();
      renderCoins();
    });
  }

  view.prev.addEventListener("click", () => { state.page = Math.max(0, state.page - 1); renderCoins(); });
  view.next.addEventListener("click", () => { state.page += 1; renderCoins(); });

  view.walletForm.addEventListener("submit", (event) => {
    event.preventDefault();
    state.wallet = { name: view.walletName.value, password: view.walletPassword.value };
    walletAnswer = null;
    view.walletView.hidden = true;
    view.walletMessage.textContent = "Reading the wallet…";
    view.walletPassword.value = "";
    refreshWallet();
  });

  view.walletForget.addEventListener("click", () => {
    state.wallet = null;
    walletAnswer = null;
    view.walletView.hidden = true;
    view.walletForm.hidden = false;
    view.walletMessage.textContent = "";
    view.walletName.focus();
  });

  async function refreshLoop() {
    const started = Date.now();
    try {
      // While the market is away, asking for the wallet would only wait for it twice.
      if (await refreshMarket()) await refreshWallet();
    } finally {
      setTimeout(refreshLoop, Math.max(0, kRefreshMs - (Date.now() - started)));
    }
  }

  showSort();
  refreshLoop();
})();
