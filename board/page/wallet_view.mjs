// Draws the wallet panel: the owner, money, total value and the holdings at current prices.

import { element, nameNode } from "./dom.mjs";
import { number } from "./format.mjs";

// elements: { owner, money, total, rows, empty }; valued: a wallet of wallet_model.valueWallet.
export function drawWallet(elements, valued) {
  elements.owner.replaceChildren(nameNode(valued.name, "owner-name"));
  elements.money.textContent = number(valued.money);
  elements.total.textContent = valued.complete ? number(valued.total) : `${number(valued.total)} and coins no longer listed`;
  elements.rows.replaceChildren(...valued.holdings.map((holding) => {
    const tr = element("tr");
    tr.dataset.coin = holding.abrv;
    const coin = element("td", "coin");
    coin.appendChild(nameNode(holding.abrv));
    tr.append(coin, element("td", "num shares", number(holding.shares)),
              element("td", "num price", holding.price === null ? "–" : number(holding.price)),
              element("td", "num worth", holding.worth === null ? "–" : number(holding.worth)));
    return tr;
  }));
  elements.empty.hidden = valued.holdings.length > 0;
}
