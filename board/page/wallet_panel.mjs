// The player's panel: log in or register from one form, the wallet asked for from the board at
// log-in, after each trade and after market changes (at most once a second), the trade form for
// the chosen coin, and log out. The password is kept in this closure only, for the page's life.

import { getJson } from "./board_requests.mjs";
import { valueWallet, sharesOf } from "./wallet_model.mjs";
import { playerForm, readPlayerAnswer, readTradeAnswer, readAmount, kLargestAmount } from "./player_model.mjs";
import { newWalletView, drawTradeCoin } from "./wallet_view.mjs";
import { nameNode } from "./dom.mjs";
import { number } from "./format.mjs";
import { visibleName } from "./names.mjs";

const kWalletEveryMs = 1000;  // after market changes, the wallet is asked for at most this often
const kRegisterPath = "/api/register";

function post(form) {
  return { method: "POST", body: form };
}

// elements: the panel's elements (see main.mjs); hooks: { changed() when there is something new
// to draw, tradeKey() the key of the coin the trade form trades or null, loggedIn() }.
export function newWalletPanel(elements, hooks) {
  let credentials = null;  // { username, password } of the player logged in
  let wallet = null;
  let attempt = null;      // the credentials of the log-in or registration under way
  let trading = false;
  let askedAt = -Infinity;
  let timer = null;
  const drawWallet = newWalletView(elements.wallet);

  // The form's message as text; offer names a player to offer registering.
  function say(text, offer = null) {
    elements.messageText.textContent = text;
    elements.offer.hidden = offer === null;
    elements.offerName.replaceChildren(...(offer === null ? [] : [nameNode(offer, "offer-name")]));
  }

  // The trade's result in the live region: done true, false (a refusal) or null (under way).
  function tell(done, text) {
    elements.result.textContent = text;
    elements.result.className = `trade-result${done === true ? " done" : done === false ? " failed" : ""}`;
  }

  function logIn(asked, entered, greeting) {
    credentials = asked;
    wallet = entered;
    elements.password.value = "";
    elements.form.hidden = true;
    elements.view.hidden = false;
    say("");
    tell(null, greeting);
    hooks.loggedIn();
    hooks.changed();
    elements.ownerLine.focus();
  }

  function logOut(message, offer = null) {
    credentials = null;
    wallet = null;
    clearTimeout(timer);
    timer = null;
    elements.password.value = "";
    elements.amount.value = "1";
    elements.view.hidden = true;
    elements.form.hidden = false;
    tell(null, "");
    say(message, offer);
  }

  // Logs in (the wallet) or registers with the name and password in the form.
  async function enter(path) {
    const asked = { username: elements.name.value, password: elements.password.value };
    if (!asked.username || !asked.password) return say("Give a name and a password.");
    attempt = asked;
    say(path === kRegisterPath ? "Registering…" : "Logging in…");
    const answer = readPlayerAnswer(await getJson(path, post(playerForm(asked))));
    if (attempt !== asked) return;  // another attempt began meanwhile
    attempt = null;
    if (answer.wallet) {
      const greeting = path === kRegisterPath ? `Registered with ${number(answer.wallet.money)} units of money.` : "";
      return logIn(asked, answer.wallet, greeting);
    }
    if (answer.failure === undefined) return say(answer.trouble);
    say(answer.failure, answer.unknownPlayer && path !== kRegisterPath ? asked.username : null);
    if (answer.unknownPlayer) elements.offerButton.focus();
  }

  async function refresh() {
    const asked = credentials;
    if (!asked) return;
    askedAt = Date.now();
    const answer = readPlayerAnswer(await getJson("/api/wallet", post(playerForm(asked))));
    if (credentials !== asked) return;  // logged out or in again meanwhile
    if (answer.wallet) {
      wallet = answer.wallet;
      hooks.changed();
    } else if (answer.failure !== undefined) {
      // The market no longer takes the name or password (a restarted market forgets its players).
      logOut(answer.failure, answer.unknownPlayer ? asked.username : null);
    } else {
      tell(false, `The wallet cannot be read now: ${answer.trouble}`);
    }
  }

  async function trade(verb) {
    const key = hooks.tradeKey();
    const amount = readAmount(elements.amount.value);
    if (!credentials || trading) return;
    if (key === null) return tell(false, "Choose a coin in the table first.");
    if (amount === null) return tell(false, `Shares: a whole number from 1 to ${number(kLargestAmount)}.`);
    const asked = credentials;
    const order = { verb, key, amount };
    trading = true;
    tell(null, `${verb === "sell" ? "Selling" : "Buying"} ${number(amount)} ${visibleName(key)}…`);
    const answer = await getJson(`/api/${verb}`, post(playerForm(asked, order)));
    trading = false;
    if (credentials !== asked) return;
    const said = readTradeAnswer(order, answer);
    tell(said.ok, said.text);
    refresh();
  }

  elements.form.addEventListener("submit", (event) => {
    event.preventDefault();
    enter(event.submitter === elements.registerButton ? kRegisterPath : "/api/wallet");
  });
  elements.offerButton.addEventListener("click", () => enter(kRegisterPath));
  elements.tradeForm.addEventListener("submit", (event) => {
    event.preventDefault();
    trade(event.submitter?.value === "sell" ? "sell" : "buy");
  });
  elements.logOut.addEventListener("click", () => {
    logOut("Logged out.");
    elements.name.focus();
  });

  return {
    // After a change in the market: ask again, no sooner than a second after the last time.
    refreshSoon() {
      if (!credentials || timer !== null) return;
      timer = setTimeout(() => {
        timer = null;
        refresh();
      }, Math.max(0, askedAt + kWalletEveryMs - Date.now()));
    },
    loggedIn: () => credentials !== null,
    draw(coins) {
      if (!wallet) return;
      drawWallet(valueWallet(wallet, coins));
      const key = hooks.tradeKey();
      drawTradeCoin(elements.trade, key, key === null ? undefined : coins.get(key), key === null ? 0 : sharesOf(wallet, key));
    },
  };
}
