// Each coin's price history on the page: the board's own record (/api/history) joined with the
// points the event stream brought since. Only the coins the page draws are tracked, so a page
// left open on a large market holds a bounded number of points. Pure: a store of plain arrays.

// Points kept per coin on the page, as many as the board keeps a coin; beyond, the oldest after
// the first go first.
export const kPointsPerCoin = 4096;
// Coins whose history the page keeps; beyond, those it no longer draws are let go.
export const kTrackedCoins = 100;

function samePoint(a, b) {
  return a.price === b.price && a.stock === b.stock;
}

// The valid points of an /api/history answer, oldest first, or null when the answer is not one.
export function readHistory(answer, key) {
  if (!answer || typeof answer !== "object" || !Array.isArray(answer.points) || answer.abrv !== key) return null;
  const points = [];
  for (const point of answer.points) {
    if (!point || typeof point !== "object") continue;
    const { t, price, stock } = point;
    if ([t, price, stock].every((n) => typeof n === "number" && Number.isFinite(n))) points.push({ t, price, stock });
  }
  return points;
}

// One history from two: by time, a point the board recorded winning over a live one of the same
// time, and a point that repeats its predecessor's price and stock left out. The first point
// stays even when the oldest go: it is where the change counts from.
export function mergePoints(recorded, live) {
  const all = [...recorded.map((p) => ({ ...p, rank: 0 })), ...live.map((p) => ({ ...p, rank: 1 }))];
  all.sort((a, b) => a.t - b.t || a.rank - b.rank);
  const merged = [];
  for (const { t, price, stock } of all) {
    const last = merged[merged.length - 1];
    if (last && (last.t === t || samePoint(last, { price, stock }))) continue;
    merged.push({ t, price, stock });
  }
  return merged.length > kPointsPerCoin ? [merged[0], ...merged.slice(merged.length - kPointsPerCoin + 1)] : merged;
}

// key -> { points, recorded }: recorded says the board's history has been merged in.
export function newHistoryStore() {
  return new Map();
}

function entryOf(store, key) {
  let entry = store.get(key);
  if (!entry) {
    entry = { points: [], recorded: false };
    store.set(key, entry);
  }
  return entry;
}

// Starts keeping the coin's points, before its history is asked for, so that the points the
// stream brings while the answer is on its way are not lost.
export function track(store, key) {
  entryOf(store, key);
}

// Lets go of the coins beyond limit that are not in keep (a Set of keys), those tracked first
// going first.
export function trimStore(store, keep, limit = kTrackedCoins) {
  for (const key of store.keys()) {
    if (store.size <= limit) return;
    if (!keep.has(key)) store.delete(key);
  }
}

// Adds a tracked coin's price and stock at board time t, as the stream brought it.
export function addLivePoint(store, coin, t) {
  const entry = store.get(coin.key);
  if (!entry) return;
  const point = { t: t ?? 0, price: coin.value, stock: coin.amount };
  const last = entry.points[entry.points.length - 1];
  if (last && point.t < last.t) {
    entry.points = mergePoints([], [...entry.points, point]);
  } else if (!last || !samePoint(last, point)) {
    entry.points.push(point);
    if (entry.points.length > kPointsPerCoin) entry.points.splice(1, 1);
  }
}

// Joins the board's recorded history in; later live points stay.
export function addRecorded(store, key, points) {
  const entry = entryOf(store, key);
  entry.points = mergePoints(points, entry.points);
  entry.recorded = true;
}

// A coin that left the market leaves its history: one created again under that name starts anew.
export function forget(store, key) {
  store.delete(key);
}

// The points to draw for a coin: the board's record once it came; before, the coin's first sight,
// what the stream brought, and at least its price now (at its last change the page saw, or just
// after its first sight).
export function pointsOf(store, coin) {
  const entry = store.get(coin.key);
  if (entry?.recorded) return entry.points;
  if (coin.startTime === null) return entry?.points ?? [];
  const first = { t: coin.startTime, price: coin.startValue, stock: coin.amount };
  const now = { t: Math.max(coin.changedAt ?? 0, coin.startTime + 1), price: coin.value, stock: coin.amount };
  const live = entry?.points ?? [];
  return mergePoints([first], live.length ? live : [now]);
}

export function isRecorded(store, key) {
  return store.get(key)?.recorded === true;
}
