// The wallet panel's figures: money, holdings that are not 0 at current prices, and their market value.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readWallet, valueWallet, sharesOf } from "../../../board/page/wallet_model.mjs";

const prices = new Map([["CORV", { value: 510 }], ["ZINC", { value: 150 }]]);

test("the holdings' market value is every holding at its current price, money apart; holdings of 0 are left out", () => {
  const wallet = readWallet({ Name: "trader", Money: 985, Coins: { ZINC: 2, CORV: 1, OAK: 0 } });
  assert.deepEqual(valueWallet(wallet, prices), {
    name: "trader", money: 985, holdingsValue: 510 + 300, complete: true,
    holdings: [{ abrv: "CORV", shares: 1, price: 510, worth: 510 }, { abrv: "ZINC", shares: 2, price: 150, worth: 300 }],
  });
  assert.deepEqual([sharesOf(wallet, "ZINC"), sharesOf(wallet, "OAK"), sharesOf(wallet, "NONE")], [2, 0, 0]);
});

test("a holding of a coin no longer listed shows without a price, and the value says it lacks it", () => {
  const valued = valueWallet(readWallet({ Name: "t", Money: -20, Coins: { GONE: 3, ZINC: 1 } }), prices);
  assert.deepEqual(valued.holdings[0], { abrv: "GONE", shares: 3, price: null, worth: null });
  assert.deepEqual([valued.money, valued.holdingsValue, valued.complete], [-20, 150, false]);
});

test("an answer that is not a wallet is refused; odd holdings are left out", () => {
  for (const answer of [null, "x", {}, { Money: "1000" }, { Money: Infinity }]) assert.equal(readWallet(answer), null);
  const wallet = readWallet({ Money: 1, Coins: { A: "2", B: null, C: 1, D: -1 }, Name: 5 });
  assert.deepEqual(wallet, { name: "", money: 1, holdings: [{ abrv: "C", shares: 1 }, { abrv: "D", shares: -1 }] });
  assert.deepEqual(readWallet({ Money: 1, Coins: [3] }).holdings, []);
});
