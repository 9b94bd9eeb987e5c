// The page's state kept in its address, so a reload shows it again: the chosen coin and the
// table's order, as "#coin=ABC&sort=change-desc". Pure: texts in, values out.

import { kSortKeys } from "./coin_table.mjs";

// The order the table opens in: the biggest rises first, so the first screen shows the action.
export const kDefaultOrder = { sort: "change", descending: true };
const kLongestKey = 256;  // longer than any coin's key

function orderOf(text) {
  const found = /^([a-z]+)-(asc|desc)$/.exec(text ?? "");
  return found && Object.hasOwn(kSortKeys, found[1]) ? { sort: found[1], descending: found[2] === "desc" } : null;
}

// The coin and order an address's fragment names ({ coin, order }), each null when it names none
// or a value the page does not know: any link can set the address, so the rest is ignored.
export function readAddress(hash) {
  const fields = new URLSearchParams(String(hash).replace(/^#/, ""));
  const coin = fields.get("coin");
  return { coin: coin && coin.length <= kLongestKey ? coin : null, order: orderOf(fields.get("sort")) };
}

// The fragment that names the coin (left out when null) and the order.
export function addressOf(coin, order) {
  const fields = new URLSearchParams();
  if (coin !== null) fields.set("coin", coin);
  fields.set("sort", `${order.sort}-${order.descending ? "desc" : "asc"}`);
  return `#${fields}`;
}
