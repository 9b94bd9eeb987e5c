// Draws the coin table: the page of rows, the sorted column's header, the pager, the message for
// an empty market or a filter that matches nothing, and the gainers and losers.

import { changeOf } from "./market_model.mjs";
import { element, nameNode } from "./dom.mjs";
import { number, changeText, trendClass } from "./format.mjs";
import { sparkSvg } from "./chart_view.mjs";
import { visibleName } from "./names.mjs";

const kHighlightMs = 2500;  // how long a changed row stays marked

function cell(className, text) {
  return element("td", className, text);
}

function changeCell(coin) {
  const move = changeOf(coin);
  return cell(`num change ${trendClass(move.change)}`, changeText(move));
}

function coinRow(coin, view) {
  const tr = element("tr");
  tr.dataset.coin = coin.key;
  if (coin.changedAt !== null && view.now - coin.changedAt < kHighlightMs) {
    tr.className = coin.direction < 0 ? "changed-down" : "changed-up";
  }
  if (coin.key === view.chosen) tr.setAttribute("aria-current", "true");
  const name = element("td", "name");
  const choose = element("button", "choose");
  choose.type = "button";
  choose.dataset.choose = coin.key;
  choose.appendChild(nameNode(coin.key));
  name.appendChild(choose);
  if (coin.abrv !== coin.key) name.appendChild(nameNode(coin.abrv, "abrv"));
  const spark = element("td", "spark");
  spark.appendChild(sparkSvg(view.pointsOf(coin), view.now, `price line of ${visibleName(coin.key)}`));
  tr.append(name, cell("num price", number(coin.value)), changeCell(coin), cell("num stock", number(coin.amount)), spark);
  return tr;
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
  elements.rows.replaceChildren(...shown.rows.map((coin) => coinRow(coin, context)));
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

export function drawMovers(elements, movers) {
  elements.gainers.replaceChildren(...movers.gainers.map(moverItem));
  elements.losers.replaceChildren(...movers.losers.map(moverItem));
  elements.movers.hidden = movers.gainers.length === 0 && movers.losers.length === 0;
}
