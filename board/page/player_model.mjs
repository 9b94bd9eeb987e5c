// A player's requests as the page sends them (log in, register, buy, sell) and their answers as
// the panel says them. Pure: values in, form bodies and texts out.

import { readWallet } from "./wallet_model.mjs";
import { number } from "./format.mjs";
import { visibleName } from "./names.mjs";

// The market reads an amount as a signed 32-bit integer.
export const kLargestAmount = 2147483647;

// The number of shares a player typed: a whole number from 1 to kLargestAmount, or null.
export function readAmount(text) {
  const trimmed = String(text).trim();
  if (!/^[0-9]{1,10}$/.test(trimmed)) return null;
  const amount = Number(trimmed);
  return amount >= 1 && amount <= kLargestAmount ? amount : null;
}

// The form body of a player's request: the name and password, then a trade's coin and amount.
export function playerForm(credentials, trade) {
  const form = new URLSearchParams({ username: credentials.username, password: credentials.password });
  if (trade) {
    form.set("abrv", trade.key);
    form.set("amt", String(trade.amount));
  }
  return form;
}

// The text of an answer that is neither a success nor the market's refusal: the board's own
// error ({"error": ...}: the market cannot be reached, the board is busy), or why there is none.
function boardTrouble(answer) {
  if (answer.status === 0) return "The board cannot be reached; try again in a moment.";
  if (answer.body && typeof answer.body.error === "string") return answer.body.error;
  return `The board answered ${answer.status} without a reason.`;
}

function marketFailure(answer) {
  return answer.body && typeof answer.body.failure === "string" ? answer.body.failure : null;
}

// The market's refusal of a name it does not know (its message asks for a registration).
export function isUnknownPlayer(failure) {
  return /not registered/i.test(failure);
}

// Reads the answer ({ ok, status, body } of board_requests.getJson) of a log-in or registration:
// { wallet } on success; { failure, unknownPlayer } when the market refused, its text as it is;
// { trouble } when the board or the market could not answer.
export function readPlayerAnswer(answer) {
  const failure = marketFailure(answer);
  if (failure !== null) return { failure, unknownPlayer: isUnknownPlayer(failure) };
  const wallet = answer.ok ? readWallet(answer.body) : null;
  if (wallet) return { wallet };
  return { trouble: answer.ok ? "The market's answer is not a wallet." : boardTrouble(answer) };
}

const kVerbs = { buy: "Bought", sell: "Sold" };

function units(count) {
  return `${number(count)} ${count === 1 ? "unit" : "units"} of money`;
}

// Reads a trade's answer (the coin after the trade, or the market's failure object) into what the
// panel says: { ok, text }. A share moves one unit of money, whatever its price.
export function readTradeAnswer(trade, answer) {
  const failure = marketFailure(answer);
  if (failure !== null) return { ok: false, text: failure };
  const coin = answer.body;
  if (!answer.ok || !coin || typeof coin.Value !== "number" || !Number.isFinite(coin.Value)) {
    return { ok: false, text: answer.ok ? "The market's answer is not a coin." : boardTrouble(answer) };
  }
  const what = `${number(trade.amount)} ${visibleName(trade.key)}`;
  return { ok: true, text: `${kVerbs[trade.verb]} ${what} for ${units(trade.amount)}; its price is now ${number(coin.Value)}.` };
}
