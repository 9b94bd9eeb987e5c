// The market as the page knows it: the coins of the board's event stream, merged event by event.
// Pure: no DOM, no clock; every function takes the time it needs.

// A coin from an event, or null when the board sent something that is not one. Numbers beyond
// 2^53 arrive rounded, as JavaScript reads them.
export function readCoin(key, raw) {
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return null;
  const value = Number(raw.Value);
  const amount = Number(raw.Amount);
  if (typeof raw.Value !== "number" || typeof raw.Amount !== "number" ||
      !Number.isFinite(value) || !Number.isFinite(amount)) return null;
  const startValue = typeof raw.StartValue === "number" && Number.isFinite(raw.StartValue) ? raw.StartValue : value;
  return {
    key,
    abrv: typeof raw.Abrv === "string" ? raw.Abrv : key,
    value,
    amount,
    timestamp: typeof raw.Timestamp === "number" ? raw.Timestamp : null,
    startValue,
    startTime: typeof raw.StartTime === "number" && Number.isFinite(raw.StartTime) ? raw.StartTime : null,
    changedAt: null,  // board time of the last change this page saw
    direction: 0,     // +1 or -1: which way the price last moved
  };
}

export function newMarket() {
  // reachable: whether the board reaches the market; downSince: the board time since which it
  // does not; received: whether the whole market came.
  return { coins: new Map(), reachable: null, downSince: null, received: false };
}

// The change since the board first saw the coin, and that change as a share of the first price
// (null when the first price was not above 0).
export function changeOf(coin) {
  const change = coin.value - coin.startValue;
  return { change, ratio: coin.startValue > 0 ? change / coin.startValue : null };
}

function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function boardTime(event) {
  return typeof event.t === "number" && Number.isFinite(event.t) ? event.t : null;
}

// Keeps the first time the market was seen away, until it is back.
function setReachable(market, reachable, t) {
  market.reachable = reachable;
  market.downSince = reachable ? null : market.downSince ?? t;
}

// Puts one coin in, marking a moved price; answers whether its price or stock changed.
function putCoin(market, coin, t) {
  const before = market.coins.get(coin.key);
  let moved = !before;
  if (before) {
    coin.changedAt = before.changedAt;
    coin.direction = before.direction;
    if (before.value !== coin.value || before.amount !== coin.amount) {
      coin.direction = Math.sign(coin.value - before.value) || before.direction;
      coin.changedAt = t;
      moved = true;
    }
  }
  market.coins.set(coin.key, coin);
  return moved;
}

// Reads the stream's "market" event: the whole market, replacing what was known. Returns the keys
// whose price or stock is new to the page, or null when the event is not a market.
export function applyMarketEvent(market, event) {
  if (!isObject(event) || !isObject(event.coins)) return null;
  const t = boardTime(event);
  const moved = [];
  const seen = new Set();
  for (const [key, raw] of Object.entries(event.coins)) {
    const coin = readCoin(key, raw);
    if (!coin) continue;
    seen.add(key);
    if (putCoin(market, coin, t)) moved.push(key);
  }
  for (const key of [...market.coins.keys()]) if (!seen.has(key)) market.coins.delete(key);
  setReachable(market, event.reachable === true, t);
  market.received = true;
  return moved;
}

// Reads a "changes" event: coins that appeared or changed, keys that left. Returns the keys whose
// price or stock moved and the keys removed, or null when the event is not a change.
export function applyChangesEvent(market, event) {
  if (!isObject(event)) return null;
  const t = boardTime(event);
  const moved = [];
  const removed = [];
  for (const [key, raw] of Object.entries(isObject(event.changed) ? event.changed : {})) {
    const coin = readCoin(key, raw);
    if (coin && putCoin(market, coin, t)) moved.push(key);
  }
  for (const key of Array.isArray(event.removed) ? event.removed : []) {
    if (typeof key === "string" && market.coins.delete(key)) removed.push(key);
  }
  setReachable(market, true, t);
  return { moved, removed };
}

// Reads a "status" event: whether the board reaches the market now.
export function applyStatusEvent(market, event) {
  if (!isObject(event) || typeof event.reachable !== "boolean") return false;
  setReachable(market, event.reachable, boardTime(event));
  return true;
}

// The event's JSON text as a value, or null when it is no JSON object.
export function parseEventData(text) {
  try {
    const value = JSON.parse(text);
    return isObject(value) ? value : null;
  } catch {
    return null;
  }
}
