// The page's market: the board's events merged into one picture of the coins.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  newMarket, applyMarketEvent, applyChangesEvent, applyStatusEvent, parseEventData, changeOf, readCoin,
} from "../../../board/page/market_model.mjs";

const coin = (Value, Amount, StartValue = Value, extra = {}) =>
  ({ Abrv: "X", Value, Amount, Timestamp: 1700000000, StartValue, StartTime: 1000, ...extra });

test("the market event replaces what was known; changes merge in and take coins out", () => {
  const market = newMarket();
  assert.deepEqual(applyMarketEvent(market, { t: 1000, reachable: true, coins: { AAA: coin(10, 5), BBB: coin(20, 5) } }),
                   ["AAA", "BBB"]);
  assert.equal(market.received, true);
  const result = applyChangesEvent(market, { t: 2000, changed: { AAA: coin(12, 4, 10), CCC: coin(7, 1) }, removed: ["BBB", "ZZZ"] });
  assert.deepEqual(result, { moved: ["AAA", "CCC"], removed: ["BBB"] });
  assert.deepEqual([...market.coins.keys()].sort(), ["AAA", "CCC"]);
  const aaa = market.coins.get("AAA");
  assert.deepEqual([aaa.value, aaa.amount, aaa.direction, aaa.changedAt], [12, 4, 1, 2000]);
  assert.deepEqual(changeOf(aaa), { change: 2, ratio: 0.2 });

  // After a reconnect the whole market comes again: coins that left the stream's view go, a
  // coin that did not move keeps its mark from before.
  const moved = applyMarketEvent(market, { t: 3000, reachable: true, coins: { AAA: coin(12, 4, 10), DDD: coin(1, 1) } });
  assert.deepEqual(moved, ["DDD"]);
  assert.deepEqual([...market.coins.keys()].sort(), ["AAA", "DDD"]);
  assert.equal(market.coins.get("AAA").changedAt, 2000);
});

test("a price that falls, or only the stock that moves, is a change too", () => {
  const market = newMarket();
  applyMarketEvent(market, { t: 0, reachable: true, coins: { AAA: coin(10, 5) } });
  assert.deepEqual(applyChangesEvent(market, { t: 1, changed: { AAA: coin(8, 5, 10) } }).moved, ["AAA"]);
  assert.equal(market.coins.get("AAA").direction, -1);
  assert.deepEqual(applyChangesEvent(market, { t: 2, changed: { AAA: coin(8, 6, 10) } }).moved, ["AAA"]);
  assert.equal(market.coins.get("AAA").direction, -1, "a stock move keeps the last price direction");
  assert.deepEqual(applyChangesEvent(market, { t: 3, changed: { AAA: coin(8, 6, 10, { Timestamp: 5 }) } }).moved, [],
                   "a change the price line does not show is no move");
});

test("what is not a coin is left out, whatever the market sent through the board", () => {
  const hostile = {
    NUL: null, ARR: [1, 2], STR: "coin", TXT: { Abrv: "T", Value: "10", Amount: 1 }, INF: { Value: 1e400, Amount: 1 },
    NOAMT: { Abrv: "N", Value: 1 }, OK: coin(3, 4, undefined, { Abrv: 42, StartValue: "x", StartTime: null }),
  };
  const market = newMarket();
  assert.deepEqual(applyMarketEvent(market, { t: 0, reachable: true, coins: hostile }), ["OK"]);
  const ok = market.coins.get("OK");
  assert.deepEqual([ok.abrv, ok.startValue, ok.startTime], ["OK", 3, null], "bad fields fall back to sound ones");
  for (const event of [null, [], { coins: [] }, { coins: "x" }]) assert.equal(applyMarketEvent(market, event), null);
  assert.equal(applyChangesEvent(market, null), null);
  assert.deepEqual(applyChangesEvent(market, { changed: [coin(1, 1)], removed: "OK" }), { moved: [], removed: [] });
  assert.ok(market.coins.has("OK"));
});

test("numbers beyond 2^53 arrive rounded; the change of a coin first seen at 0 has no share", () => {
  const parsed = parseEventData('{"t":1,"reachable":true,"coins":{"BIG":{"Abrv":"BIG","Value":9223372036854775807,' +
                                '"Amount":1,"Timestamp":0,"StartValue":0,"StartTime":1}}}');
  const market = newMarket();
  applyMarketEvent(market, parsed);
  const big = market.coins.get("BIG");
  assert.equal(big.value, 2 ** 63);
  assert.deepEqual(changeOf(big), { change: 2 ** 63, ratio: null });
  assert.deepEqual(changeOf(readCoin("NEG", coin(-5, 1, -10))), { change: 5, ratio: null });
});

test("the market's reachability: since when it is away, until it is back", () => {
  const market = newMarket();
  applyMarketEvent(market, { t: 100, reachable: false, coins: {} });
  assert.deepEqual([market.reachable, market.downSince, market.received], [false, 100, true]);
  applyStatusEvent(market, { t: 200, reachable: false });
  assert.equal(market.downSince, 100, "the first time it went away stays");
  applyStatusEvent(market, { t: 300, reachable: true });
  assert.deepEqual([market.reachable, market.downSince], [true, null]);
  applyStatusEvent(market, { t: 400, reachable: false });
  assert.equal(market.downSince, 400);
  applyChangesEvent(market, { t: 500, changed: {} });
  assert.equal(market.reachable, true, "a change means the board reached the market");
  assert.equal(applyStatusEvent(market, { t: 600, reachable: "no" }), false);
  assert.equal(market.reachable, true);
});

test("event texts that are not one JSON object are dropped", () => {
  for (const text of ["", "{", "[]", "null", "42", '"x"', "{}\n{}"]) assert.equal(parseEventData(text), null, text);
  assert.deepEqual(parseEventData('{"t":5}'), { t: 5 });
});
