// A player's requests from the page and what the panel says of their answers.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  readAmount, playerForm, readPlayerAnswer, readTradeAnswer, kLargestAmount,
} from "../../../board/page/player_model.mjs";

const answer = (status, body) => ({ ok: status >= 200 && status < 300, status, body });

test("an amount is a whole number of shares from 1 to the market's largest", () => {
  const cases = [["1", 1], [" 12 ", 12], ["007", 7], [String(kLargestAmount), kLargestAmount],
                 [String(kLargestAmount + 1), null], ["99999999999", null], ["0", null], ["-1", null], ["+1", null],
                 ["1.5", null], ["1e3", null], ["0x10", null], ["", null], ["two", null]];
  for (const [text, amount] of cases) assert.equal(readAmount(text), amount, JSON.stringify(text));
});

test("the form sends the name and password, then a trade's coin and amount, every byte escaped", () => {
  const credentials = { username: "a b", password: "p&w=+%é" };
  assert.equal(playerForm(credentials).toString(), "username=a+b&password=p%26w%3D%2B%25%C3%A9");
  assert.equal(playerForm(credentials, { verb: "buy", key: "OAK\u200b", amount: 2 }).toString(),
               "username=a+b&password=p%26w%3D%2B%25%C3%A9&abrv=OAK%E2%80%8B&amt=2");
});

test("a log-in or registration gives a wallet, the market's refusal as it is, or the board's trouble", () => {
  const unknown = "This user is not registered! Please use the registration request!";
  const wrong = "You did not provide the right password for this user! Access denied.";
  const cases = [
    [answer(200, { Name: "pupil", Money: 1000, Coins: {} }), { wallet: { name: "pupil", money: 1000, holdings: [] } }],
    [answer(200, { failure: unknown }), { failure: unknown, unknownPlayer: true }],
    [answer(200, { failure: wrong }), { failure: wrong, unknownPlayer: false }],
    [answer(200, { failure: "This user is already registered!" }),
     { failure: "This user is already registered!", unknownPlayer: false }],
    [answer(200, { failure: "<b>x</b>" }), { failure: "<b>x</b>", unknownPlayer: false }],
    [answer(502, { error: "The market cannot be reached" }), { trouble: "The market cannot be reached" }],
    [answer(503, { error: "The board is busy sending to other pages; try again in a moment" }),
     { trouble: "The board is busy sending to other pages; try again in a moment" }],
    [{ ok: false, status: 0, body: null }, { trouble: "The board cannot be reached; try again in a moment." }],
    [answer(500, null), { trouble: "The board answered 500 without a reason." }],
    [answer(200, { Name: "x" }), { trouble: "The market's answer is not a wallet." }],
  ];
  for (const [given, read] of cases) assert.deepEqual(readPlayerAnswer(given), read, JSON.stringify(given));
});

test("a trade's answer is said from the coin after it, a share for one unit of money; a refusal as it is", () => {
  const coin = (Value) => answer(200, { Abrv: "CORV", Value, Amount: 8, Signature: "", Timestamp: 1, Metadata: "m" });
  const cases = [
    [{ verb: "buy", key: "CORV", amount: 2 }, coin(520), { ok: true, text: "Bought 2 CORV for 2 units of money; its price is now 520." }],
    [{ verb: "sell", key: "CORV", amount: 1 }, coin(510), { ok: true, text: "Sold 1 CORV for 1 unit of money; its price is now 510." }],
    [{ verb: "buy", key: "CORV", amount: 1500 }, coin(15500),
     { ok: true, text: "Bought 1,500 CORV for 1,500 units of money; its price is now 15,500." }],
    [{ verb: "buy", key: "OAK\u200b", amount: 1 }, coin(100),
     { ok: true, text: "Bought 1 OAK⟨U+200B⟩ for 1 unit of money; its price is now 100." }],
    [{ verb: "buy", key: "CORV", amount: 100 }, answer(200, { failure: "You dont have enough money to buy that coin!" }),
     { ok: false, text: "You dont have enough money to buy that coin!" }],
    [{ verb: "sell", key: "CORV", amount: 1 }, answer(504, { error: "The market took too long to answer" }),
     { ok: false, text: "The market took too long to answer" }],
    [{ verb: "buy", key: "CORV", amount: 1 }, answer(200, { Value: "520" }), { ok: false, text: "The market's answer is not a coin." }],
  ];
  for (const [trade, given, said] of cases) assert.deepEqual(readTradeAnswer(trade, given), said, JSON.stringify(given.body));
});
