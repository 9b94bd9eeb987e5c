// Price histories on the page: the board's record joined with the stream's points.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  readHistory, mergePoints, newHistoryStore, track, trimStore, addLivePoint, addRecorded, forget, pointsOf, isRecorded,
  kPointsPerCoin,
} from "../../../board/page/history.mjs";

const p = (t, price, stock = 10) => ({ t, price, stock });
const coin = (key, value, amount = 10, startValue = value, startTime = 0, changedAt = null) =>
  ({ key, value, amount, startValue, startTime, changedAt });

test("an answer counts for its own coin only, and only its sound points", () => {
  const points = [p(1, 10), { t: "2", price: 11, stock: 1 }, null, { t: 3, price: 12 }, p(4, 13)];
  assert.deepEqual(readHistory({ abrv: "AAA", points }, "AAA"), [p(1, 10), p(4, 13)]);
  assert.equal(readHistory({ abrv: "BBB", points }, "AAA"), null);
  for (const answer of [null, "x", { abrv: "AAA" }, { abrv: "AAA", points: {} }]) assert.equal(readHistory(answer, "AAA"), null);
});

test("merging orders by time, keeps the board's point at equal times and drops repeats", () => {
  const recorded = [p(10, 100), p(20, 110), p(30, 100)];
  const live = [p(20, 999), p(25, 110), p(31, 100), p(40, 120), p(5, 90)];
  assert.deepEqual(mergePoints(recorded, live), [p(5, 90), p(10, 100), p(20, 110), p(30, 100), p(40, 120)]);
  assert.deepEqual(mergePoints([p(1, 5, 1)], [p(2, 5, 2)]), [p(1, 5, 1), p(2, 5, 2)], "a stock move alone is a point");
  const many = Array.from({ length: kPointsPerCoin + 5 }, (_, i) => p(i, i));
  const kept = mergePoints(many, []);
  assert.equal(kept.length, kPointsPerCoin);
  assert.deepEqual([kept[0], kept[1]], [p(0, 0), p(6, 6)], "the first point stays, the oldest after it go");
});

test("the store: live points before and after the board's record, and a coin that leaves starts anew", () => {
  const store = newHistoryStore();
  const aaa = coin("AAA", 100, 10, 90, 0, 40);
  assert.deepEqual(pointsOf(store, aaa), [p(0, 90), p(40, 100)], "before anything came: the first sight and the price now");
  addLivePoint(store, aaa, 30);
  assert.equal(store.size, 0, "a coin the page does not track keeps no points");
  track(store, "AAA");
  addLivePoint(store, aaa, 50);
  addLivePoint(store, { ...aaa, value: 105 }, 60);
  addLivePoint(store, { ...aaa, value: 105 }, 70);  // no move: no point
  addLivePoint(store, { ...aaa, value: 95 }, 55);   // late: put in its place
  assert.deepEqual(pointsOf(store, aaa), [p(0, 90), p(50, 100), p(55, 95), p(60, 105)]);
  assert.equal(isRecorded(store, "AAA"), false);

  addRecorded(store, "AAA", [p(0, 90), p(20, 95), p(50, 100)]);
  assert.equal(isRecorded(store, "AAA"), true);
  assert.deepEqual(pointsOf(store, aaa), [p(0, 90), p(20, 95), p(50, 100), p(55, 95), p(60, 105)]);

  forget(store, "AAA");
  const again = coin("AAA", 7, 1, 7, 900);
  assert.deepEqual(pointsOf(store, again), [p(900, 7, 1)], "a coin made again under the name has none of the old points");
  assert.deepEqual(pointsOf(store, { ...again, startTime: null }), [], "without a first sight there is nothing to draw");
});

test("the store lets go of coins beyond its limit, never of those the page draws", () => {
  const store = newHistoryStore();
  for (const key of ["A", "B", "C", "D", "E"]) track(store, key);
  trimStore(store, new Set(["A", "E"]), 3);
  assert.deepEqual([...store.keys()], ["A", "D", "E"]);
  trimStore(store, new Set(["A", "D", "E"]), 1);
  assert.deepEqual([...store.keys()], ["A", "D", "E"], "every coin drawn stays, even beyond the limit");
});

test("a long game keeps the first sight and the newest points within the page's budget", () => {
  const store = newHistoryStore();
  track(store, "AAA");
  for (let i = 0; i < kPointsPerCoin + 10; ++i) addLivePoint(store, coin("AAA", i), i);
  const points = store.get("AAA").points;
  assert.equal(points.length, kPointsPerCoin);
  assert.deepEqual([points[0].t, points[1].t, points[points.length - 1].t], [0, 11, kPointsPerCoin + 9]);
});
