// The wallet panel: the form, the wallet asked for from the board when given and after trades
// (at most once a second), and its figures at the market's current prices.

import { getJson, errorText } from "./board_requests.mjs";
import { readWallet, valueWallet } from "./wallet_model.mjs";
import { drawWallet } from "./wallet_view.mjs";

const kWalletEveryMs = 1000;  // the wallet is asked for at most this often

// elements: the panel's elements by id; changed: called when there is something new to draw.
export function newWalletPanel(elements, changed) {
  let credentials = null;  // the player's name and password, kept only while the panel shows them
  let wallet = null;
  let askedAt = -Infinity;
  let timer = null;

  function showForm(message) {
    credentials = null;
    wallet = null;
    elements.walletView.hidden = true;
    elements.walletForm.hidden = false;
    elements.walletMessage.textContent = message;
  }

  async function refresh() {
    const asked = credentials;
    if (!asked) return;
    askedAt = Date.now();
    const answer = await getJson("/api/wallet", { method: "POST", body: new URLSearchParams(asked) });
    if (credentials !== asked) return;  // forgotten or replaced meanwhile
    if (answer.ok && answer.body && typeof answer.body.failure === "string") {
      // The market refused the name or password: say why and stop asking.
      return showForm(answer.body.failure);
    }
    const read = answer.ok ? readWallet(answer.body) : null;
    if (!read) {
      elements.walletMessage.textContent = errorText(answer.body, "The wallet cannot be read now.");
      return;
    }
    wallet = read;
    elements.walletMessage.textContent = "";
    elements.walletForm.hidden = true;
    elements.walletView.hidden = false;
    changed();
  }

  elements.walletForm.addEventListener("submit", (event) => {
    event.preventDefault();
    credentials = { username: elements.walletName.value, password: elements.walletPassword.value };
    wallet = null;
    elements.walletView.hidden = true;
    elements.walletMessage.textContent = "Reading the wallet…";
    elements.walletPassword.value = "";
    refresh();
  });

  elements.walletForget.addEventListener("click", () => {
    showForm("");
    elements.walletName.focus();
  });

  return {
    // After a trade: ask again, no sooner than a second after the last time.
    refreshSoon() {
      if (!credentials || timer !== null) return;
      timer = setTimeout(() => {
        timer = null;
        refresh();
      }, Math.max(0, askedAt + kWalletEveryMs - Date.now()));
    },
    draw(coins) {
      if (wallet && !elements.walletView.hidden) drawWallet(elements.wallet, valueWallet(wallet, coins));
    },
  };
}
