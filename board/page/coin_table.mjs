// Which coins the table shows and in what order: the filter, the sort, the pages, the jumps, and
// the coins that gained and lost most. Pure: lists of coins in, lists out.

import { changeOf } from "./market_model.mjs";

export const kPageSize = 20;

function byName(a, b) {
  return a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
}

// The sortable columns; each compares ascending.
export const kSortKeys = {
  name: byName,
  price: (a, b) => a.value - b.value,
  change: (a, b) => changeOf(a).change - changeOf(b).change,
  stock: (a, b) => a.amount - b.amount,
};

// The order a column starts in when first chosen: names A to Z, numbers highest first.
export function firstOrder(sort) {
  return { sort, descending: sort !== "name" };
}

// The next order after a click on a column: the active column turns round, another starts anew.
export function nextOrder(order, sort) {
  if (!Object.hasOwn(kSortKeys, sort)) return order;
  return order.sort === sort ? { sort, descending: !order.descending } : firstOrder(sort);
}

// The coins whose key or Abrv holds the text, whatever its case.
export function filterCoins(coins, text) {
  const needle = String(text).trim().toLowerCase();
  const chosen = [];
  for (const coin of coins) {
    if (!needle || coin.key.toLowerCase().includes(needle) || coin.abrv.toLowerCase().includes(needle)) chosen.push(coin);
  }
  return chosen;
}

// The coins in the order's sort; ties keep name order, so rows don't jump between equal prices.
export function sortCoins(coins, order) {
  const compare = Object.hasOwn(kSortKeys, order.sort) ? kSortKeys[order.sort] : byName;
  const direction = order.descending ? -1 : 1;
  return [...coins].sort((a, b) => direction * compare(a, b) || byName(a, b));
}

export function pageCount(total, size = kPageSize) {
  return Math.max(1, Math.ceil(total / size));
}

// One page of the list: its rows, its index held within the pages there are, and the 1-based
// positions of its first and last row (0 and 0 for an empty list).
export function pageOf(list, page, size = kPageSize) {
  const pages = pageCount(list.length, size);
  const index = Math.min(Math.max(0, Math.trunc(Number(page)) || 0), pages - 1);
  const rows = list.slice(index * size, index * size + size);
  return { rows, page: index, pages, first: rows.length ? index * size + 1 : 0, last: index * size + rows.length };
}

// The page index that holds the coin of this key, or -1 when the list lacks it.
export function pageHolding(list, key, size = kPageSize) {
  const at = list.findIndex((coin) => coin.key === key);
  return at < 0 ? -1 : Math.floor(at / size);
}

// The page index for a page number a person typed (1-based), or null when it is no page number.
export function pageFromInput(text, pages) {
  const trimmed = String(text).trim();
  if (!/^[0-9]+$/.test(trimmed)) return null;
  const number = Number(trimmed);
  return number >= 1 && number <= pages ? number - 1 : null;
}

// The coin a search names: the one whose key or Abrv is the text exactly (case aside), else the
// only coin whose key or Abrv holds it; null when none or several do.
export function findCoin(coins, text) {
  const needle = String(text).trim().toLowerCase();
  if (!needle) return null;
  let exact = null;
  const partial = [];
  for (const coin of coins) {
    const key = coin.key.toLowerCase();
    const abrv = coin.abrv.toLowerCase();
    if (key === needle || abrv === needle) {
      if (!exact || key === needle) exact = coin;
    } else if (key.includes(needle) || abrv.includes(needle)) {
      partial.push(coin);
    }
  }
  return exact ?? (partial.length === 1 ? partial[0] : null);
}

// Larger moves first: by the share of the first price; coins whose first price was not above 0
// have no share and come after, by the change itself.
function byMove(a, b) {
  const moveA = changeOf(a);
  const moveB = changeOf(b);
  if ((moveA.ratio === null) !== (moveB.ratio === null)) return moveA.ratio === null ? 1 : -1;
  const size = (move) => Math.abs(move.ratio ?? move.change);
  return size(moveB) - size(moveA) || byName(a, b);
}

// The coin that moved most since the board first saw it, up or down, as gainers and losers rank
// them; null when none moved.
export function biggestMover(coins) {
  let biggest = null;
  for (const coin of coins) {
    if (changeOf(coin).change !== 0 && (biggest === null || byMove(coin, biggest) < 0)) biggest = coin;
  }
  return biggest;
}

// The count coins that rose most and fell most since the board first saw them, most first;
// a coin that did not move is in neither.
export function gainersAndLosers(coins, count) {
  const gainers = [];
  const losers = [];
  for (const coin of coins) {
    const { change } = changeOf(coin);
    if (change > 0) gainers.push(coin);
    else if (change < 0) losers.push(coin);
  }
  gainers.sort(byMove);
  losers.sort(byMove);
  return { gainers: gainers.slice(0, count), losers: losers.slice(0, count) };
}
