// Draws the coin table: the page of rows, the sorted column's header, the pager, the message for
// an empty market or a filter that matches nothing, and the gainers and losers.

import { changeOf } from "./market_model.mjs";
import { element, nameNode } from "./dom.mjs";
import { number, changeText, trendClass } from "./format.mjs";
import { newSparkLine, drawSparkLine } from "./chart_view.mjs";
import { visibleName } from "./names.mjs";

const kHighlightMs = 2500;  // how long a changed row stays marked

// The rows drawn, by coin key. A row stays the same element from one drawing to the next, only
// its texts changed, so a click that falls while the market moves is not lost.
let rowsByKey = new Map();

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function setClass(node, className) {
  if (className) {
    if (node.getAttribute("class") !== className) node.setAttribute("class", className);
  } else if (node.hasAttribute("class")) {
    node.removeAttribute("class");
  }
}

function nameCell(coin) {
  const name = element("td", "name");
  const choose = element("button", "choose");
  choose.type = "button";
  choose.dataset.choose = coin.key;
  choose.appendChild(nameNode(coin.key));
  name.appendChild(choose);
  if (coin.abrv !== coin.key) name.appendChild(nameNode(coin.abrv, "abrv"));
  return name;
}

function newRow(coin) {
  const tr = element("tr");
  tr.dataset.coin = coin.key;
  const row = { key: coin.key, abrv: coin.abrv, tr, name: nameCell(coin), price: element("td"), change: element("td"),
                stock: element("td", "num stock") };
  row.price.className = "num price";
  const spark = element("td", "spark");
  const { svg, line } = newSparkLine(`price line of ${visibleName(coin.key)}`);
  spark.appendChild(svg);
  row.line = line;
  tr.append(row.name, row.price, row.change, row.stock, spark);
  return row;
}

function updateRow(row, coin, view) {
  const moved = coin.changedAt !== null && view.now - coin.changedAt < kHighlightMs;
  setClass(row.tr, moved ? (coin.direction < 0 ? "changed-down" : "changed-up") : "");
  if (coin.key === view.chosen) row.tr.setAttribute("aria-current", "true");
  else row.tr.removeAttribute("aria-current");
  if (row.abrv !== coin.abrv) {
    const name = nameCell(coin);
    row.name.replaceWith(name);
    Object.assign(row, { name, abrv: coin.abrv });
  }
  const move = changeOf(coin);
  setText(row.price, number(coin.value));
  setText(row.change, changeText(move));
  setClass(row.change, `num change ${trendClass(move.change)}`);
  setText(row.stock, number(coin.amount));
  drawSparkLine(row.line, view.pointsOf(coin), view.now);
}

function sameChildren(parent, nodes) {
  const children = parent.children;
  return children.length === nodes.length && nodes.every((node, i) => children[i] === node);
}

// Marks the sorted column's header for assistive technology and with an arrow.
export function showOrder(order) {
  for (const header of document.querySelectorAll("[data-sort-column]")) {
    const active = header.dataset.sortColumn === order.sort;
    if (active) header.setAttribute("aria-sort", order.descending ? "descending" : "ascending");
    else header.removeAttribute("aria-sort");
    const button = header.querySelector("button");
    button.dataset.arrow = active ? (order.descending ? " ▼" : " ▲") : "";
    button.textContent = button.dataset.label ?? (button.dataset.label = button.textContent);
    if (active) button.appendChild(element("span", "arrow", button.dataset.arrow));
  }
}

// elements: { rows, noCoins, pageInfo, pageNumber, prev, next }; shown: a page of
// coin_table.pageOf; context: { now, chosen, pointsOf, received, total (coins in the market),
// matching (coins the filter lets through), filter (its text) }.
export function drawTable(elements, shown, context) {
  const rows = shown.rows.map((coin) => {
    const row = rowsByKey.get(coin.key) ?? newRow(coin);
    updateRow(row, coin, context);
    return row;
  });
  rowsByKey = new Map(rows.map((row) => [row.key, row]));
  const nodes = rows.map((row) => row.tr);
  if (!sameChildren(elements.rows, nodes)) elements.rows.replaceChildren(...nodes);
  elements.noCoins.hidden = shown.rows.length > 0 || !context.received;
  if (context.total === 0) elements.noCoins.textContent = "The market has no coins yet.";
  else elements.noCoins.textContent = `No coin matches “${visibleName(context.filter)}”.`;
  elements.pageInfo.textContent = shown.rows.length === 0 ? "" :
    `${number(shown.first)}–${number(shown.last)} of ${number(context.matching)}`;
  elements.pageNumber.textContent = shown.pages > 1 ? `Page ${number(shown.page + 1)} of ${number(shown.pages)} ·` : "";
  elements.prev.disabled = shown.page === 0;
  elements.next.disabled = shown.page >= shown.pages - 1;
}

function moverItem(coin) {
  const item = element("li");
  const choose = element("button", "choose");
  choose.type = "button";
  choose.dataset.choose = coin.key;
  choose.appendChild(nameNode(coin.key));
  const move = changeOf(coin);
  item.append(choose, " ", element("span", trendClass(move.change), changeText(move)));
  return item;
}

let moversShown = "";

// Drawn anew only when they changed, so their buttons stay put under a click.
export function drawMovers(elements, movers) {
  const signature = JSON.stringify([movers.gainers, movers.losers].map((list) =>
    list.map((coin) => [coin.key, changeText(changeOf(coin))])));
  if (signature === moversShown) return;
  moversShown = signature;
  elements.gainers.replaceChildren(...movers.gainers.map(moverItem));
  elements.losers.replaceChildren(...movers.losers.map(moverItem));
  elements.movers.hidden = movers.gainers.length === 0 && movers.losers.length === 0;
}
