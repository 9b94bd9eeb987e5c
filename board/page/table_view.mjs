// Draws the coin table: the page of rows, the sorted column's header, the pager, the message for
// an empty market or a filter that matches nothing, and the gainers and losers.

import { changeOf } from "./market_model.mjs";
import { lineTrend } from "./chart_model.mjs";
import { element, nameNode, newKeyedList, setText } from "./dom.mjs";
import { number, changeText, trendClass, trendText } from "./format.mjs";
import { newSparkLine, drawSparkLine } from "./chart_view.mjs";
import { visibleName } from "./names.mjs";

const kHighlightMs = 2500;  // how long a changed row stays marked
const kMoveWords = { up: "just moved up", down: "just moved down" };

function setClass(node, className) {
  if (className) {
    if (node.getAttribute("class") !== className) node.setAttribute("class", className);
  } else if (node.hasAttribute("class")) {
    node.removeAttribute("class");
  }
}

function chooseButton(key) {
  const choose = element("button", "choose");
  choose.type = "button";
  choose.dataset.choose = key;
  choose.appendChild(nameNode(key));
  return choose;
}

function nameCell(coin) {
  const name = element("td", "name");
  name.appendChild(chooseButton(coin.key));
  if (coin.abrv !== coin.key) name.appendChild(nameNode(coin.abrv, "abrv"));
  return name;
}

// The price, then the mark of its last move: an arrow for the eye and words for a screen reader,
// so the move is never told by colour alone. The mark keeps its room when empty.
function priceCell() {
  const cell = element("td", "num price");
  const value = element("span", "value");
  const arrow = element("span", "move-mark");
  arrow.setAttribute("aria-hidden", "true");
  const words = element("span", "visually-hidden");
  cell.append(value, arrow, words);
  return { cell, value, arrow, words };
}

function newRow(coin) {
  const node = element("tr");
  node.dataset.coin = coin.key;
  const price = priceCell();
  const row = { key: coin.key, abrv: coin.abrv, node, name: nameCell(coin), price, change: element("td"),
                stock: element("td", "num stock") };
  const spark = element("td", "spark");
  const { svg, line } = newSparkLine();
  spark.appendChild(svg);
  Object.assign(row, { svg, line });
  node.append(row.name, price.cell, row.change, row.stock, spark);
  return row;
}

// A row's colour follows the sign of its change since the board started; its mark says which way
// the price last moved.
function updateRow(row, coin, view) {
  const move = changeOf(coin);
  const moved = coin.changedAt !== null && view.now - coin.changedAt < kHighlightMs;
  const way = moved ? (coin.direction < 0 ? "down" : "up") : "";
  setClass(row.node, moved ? `changed-${trendClass(move.change)}` : "");
  if (coin.key === view.chosen) row.node.setAttribute("aria-current", "true");
  else row.node.removeAttribute("aria-current");
  if (row.abrv !== coin.abrv) {
    const name = nameCell(coin);
    row.name.replaceWith(name);
    Object.assign(row, { name, abrv: coin.abrv });
  }
  setText(row.price.value, number(coin.value));
  setText(row.price.arrow, way === "up" ? "▲" : way === "down" ? "▼" : "");
  setText(row.price.words, way ? ` ${kMoveWords[way]}` : "");
  setText(row.change, changeText(move));
  setClass(row.change, `num change ${trendClass(move.change)}`);
  setText(row.stock, number(coin.amount));
  const points = view.pointsOf(coin);
  const label = `Price line of ${visibleName(coin.key)}: ${trendText(lineTrend(points))}`;
  if (row.svg.getAttribute("aria-label") !== label) row.svg.setAttribute("aria-label", label);
  drawSparkLine(row.line, points, view.now);
}

// Marks the sorted column's header for assistive technology (aria-sort) and for the eye with an
// arrow that assistive technology does not read.
export function showOrder(order) {
  for (const header of document.querySelectorAll("[data-sort-column]")) {
    const active = header.dataset.sortColumn === order.sort;
    if (active) header.setAttribute("aria-sort", order.descending ? "descending" : "ascending");
    else header.removeAttribute("aria-sort");
    header.querySelector(".arrow").textContent = active ? (order.descending ? " ▼" : " ▲") : "";
  }
}

// elements: { table, rows, noCoins, pageInfo, pageNumber, prev, next }. Returns
// draw(shown, context): shown is a page of coin_table.pageOf; context: { now, chosen, pointsOf,
// received, total (coins in the market), matching (coins the filter lets through), filter (its
// text) }. Rows stay the same elements from one drawing to the next and move around the focused
// one, so focus, a selection and a click under way stay where they were.
export function newTableView(elements) {
  let context = null;
  const drawRows = newKeyedList(elements.rows, newRow, (row, coin) => updateRow(row, coin, context));
  return (shown, drawing) => {
    context = drawing;
    const hadFocus = elements.rows.contains(document.activeElement);
    drawRows(shown.rows, (coin) => coin.key);
    // A focused coin sorted onto another page leaves the focus with the table, not the page's end.
    if (hadFocus && !elements.rows.contains(document.activeElement)) elements.table.focus({ preventScroll: true });
    elements.noCoins.hidden = shown.rows.length > 0 || !drawing.received;
    if (drawing.total === 0) elements.noCoins.textContent = "The market has no coins yet.";
    else elements.noCoins.textContent = `No coin matches “${visibleName(drawing.filter)}”.`;
    elements.pageInfo.textContent = shown.rows.length === 0 ? "" :
      `${number(shown.first)}–${number(shown.last)} of ${number(drawing.matching)}`;
    elements.pageNumber.textContent = shown.pages > 1 ? `Page ${number(shown.page + 1)} of ${number(shown.pages)} ·` : "";
    elements.prev.disabled = shown.page === 0;
    elements.next.disabled = shown.page >= shown.pages - 1;
  };
}

function newMoverItem(coin) {
  const node = element("li");
  const change = element("span");
  node.append(chooseButton(coin.key), " ", change);
  return { node, change };
}

function updateMoverItem(item, coin) {
  const move = changeOf(coin);
  setText(item.change, changeText(move));
  setClass(item.change, trendClass(move.change));
}

// elements: { gainers, losers } (the two lists). Returns draw(movers) for the lists of
// coin_table.gainersAndLosers: each list drawn in place, "none yet" in an empty one; the block
// keeps its height either way (see board.css), so the table below does not move.
export function newMoversView(elements) {
  const lists = ["gainers", "losers"].map((name) => {
    const none = element("li", "none", "none yet");
    const list = elements[name];
    const draw = newKeyedList(list, newMoverItem, updateMoverItem);
    return { name, none, list, draw };
  });
  return (movers) => {
    for (const { name, none, list, draw } of lists) {
      draw(movers[name], (coin) => coin.key);
      if (movers[name].length === 0) list.appendChild(none);
    }
  };
}
