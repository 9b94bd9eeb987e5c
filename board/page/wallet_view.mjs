// Draws the wallet panel once a player is in: the owner, money, the holdings at current prices
// with their market value, and the trade form's coin with its price and the shares held.

import { element, nameNode, newKeyedList, setText } from "./dom.mjs";
import { number } from "./format.mjs";
import { visibleName } from "./names.mjs";

function newHolding(holding) {
  const node = element("tr");
  node.dataset.coin = holding.abrv;
  const coin = element("td", "coin");
  const choose = element("button", "choose");
  choose.type = "button";
  choose.dataset.choose = holding.abrv;
  choose.appendChild(nameNode(holding.abrv));
  coin.appendChild(choose);
  const row = { node, shares: element("td", "num shares"), price: element("td", "num price"), worth: element("td", "num worth") };
  node.append(coin, row.shares, row.price, row.worth);
  return row;
}

function updateHolding(row, holding) {
  setText(row.shares, number(holding.shares));
  setText(row.price, holding.price === null ? "–" : number(holding.price));
  setText(row.worth, holding.worth === null ? "–" : number(holding.worth));
}

// elements: { owner, money, value, rows, empty }. Returns draw(valued) for a wallet of
// wallet_model.valueWallet; a holding's coin is a button that chooses it, to trade it.
export function newWalletView(elements) {
  const drawRows = newKeyedList(elements.rows, newHolding, updateHolding);
  let owner = null;
  return (valued) => {
    if (owner !== valued.name) {
      owner = valued.name;
      elements.owner.replaceChildren(nameNode(valued.name, "owner-name"));
    }
    setText(elements.money, number(valued.money));
    setText(elements.value, valued.complete ? number(valued.holdingsValue) :
      `${number(valued.holdingsValue)}, without coins no longer listed`);
    drawRows(valued.holdings, (holding) => holding.abrv);
    elements.empty.hidden = valued.holdings.length > 0;
  };
}

// elements: { coin, quote }; key: the coin the form trades (null when none), coin: its record
// (undefined when not listed), held: the shares the player holds.
export function drawTradeCoin(elements, key, coin, held) {
  if (key === null) {
    delete elements.coin.dataset.key;
    elements.coin.replaceChildren();
    setText(elements.quote, "Choose a coin in the table to trade it.");
    return;
  }
  if (elements.coin.dataset.key !== key) {
    elements.coin.dataset.key = key;
    elements.coin.replaceChildren(nameNode(key));
  }
  setText(elements.quote, coin ? `Price ${number(coin.value)} · stock ${number(coin.amount)} · you hold ${number(held)}` :
    `${visibleName(key)} is not in the market.`);
}
