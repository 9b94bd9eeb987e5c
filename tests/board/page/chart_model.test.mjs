// The chart's geometry: round scales, a clock axis, a step line up to now.
import { test } from "node:test";
import assert from "node:assert/strict";
import { roundStep, priceTicks, timeTicks, chartGeometry, lineTrend } from "../../../board/page/chart_model.mjs";
import { trendText } from "../../../board/page/format.mjs";

test("price ticks are round, cover the prices and keep integer steps", () => {
  const cases = [
    [100, 160, [100, 120, 140, 160]],
    [103, 159, [100, 120, 140, 160]],
    [-5, 3, [-6, -4, -2, 0, 2, 4]],
    [0, 2, [0, 1, 2]],            // no step below 1: prices are whole numbers
    [500, 500, [460, 480, 500, 520, 540]],  // a flat line gets room around it
    [0, 0, [-1, 0, 1]],
  ];
  for (const [low, high, ticks] of cases) assert.deepEqual(priceTicks(low, high), ticks, `${low}..${high}`);
  assert.deepEqual([roundStep(70, 4), roundStep(0.3, 4), roundStep(0, 4)], [20, 0.1, 1]);
});

test("prices beyond 2^53 give a few ticks and an end, not an endless loop", () => {
  const ticks = priceTicks(9e18, 9e18 + 2048);
  assert.ok(ticks.length >= 2 && ticks.length <= 15, ticks.join());
  assert.ok(ticks[0] <= 9e18 && ticks[ticks.length - 1] >= 9e18 + 2048);
  assert.ok(priceTicks(-(2 ** 63), 2 ** 63).length <= 15);
});

test("time ticks fall on whole steps of the clock within the span", () => {
  const minute = 60000;
  const cases = [
    [1500, 61500, 15000, 4],         // a minute: every 15 s
    [0, 10 * minute, 5 * minute, 3],
    [7, 7, null, 1],                 // no span: the one time
  ];
  for (const [from, to, step, count] of cases) {
    const ticks = timeTicks(from, to);
    assert.equal(ticks.length, count, `${from}..${to}: ${ticks}`);
    if (step) for (const t of ticks) assert.ok(t % step === 0 && t >= from && t <= to, `${t} on a ${step} step`);
  }
  assert.ok(timeTicks(0, 400 * 86400000).length <= 13, "a long game still has a few ticks");
});

test("the line steps from each price to the next change and on to now, inside the box", () => {
  const box = { width: 300, height: 100, left: 40, right: 10, top: 5, bottom: 15 };
  const shape = chartGeometry([{ t: 0, price: 100 }, { t: 5000, price: 120 }], 10000, box);
  // 100 sits at the bottom tick, 120 at the top: x runs from 40 to 290, y from 85 up to 5.
  assert.equal(shape.line, "40.0,85.0 165.0,85.0 165.0,5.0 290.0,5.0");
  assert.deepEqual([shape.from, shape.to], [0, 10000]);
  assert.deepEqual(shape.priceTicks.map((tick) => [tick.value, tick.y]), [[100, 85], [105, 65], [110, 45], [115, 25], [120, 5]]);
  assert.ok(shape.timeTicks.every((tick) => tick.x >= 40 && tick.x <= 290));
  assert.equal(chartGeometry([], 0, box), null);
  const single = chartGeometry([{ t: 9000, price: 7 }], 9000, box);
  assert.equal(single.line, "40.0,45.0 290.0,45.0", "one point: a flat line across a second");
});

test("a price line's trend in words, from its first point to its last", () => {
  const at = (t, price) => ({ t, price, stock: 1 });
  const clock = String.raw`\d\d:\d\d:\d\d`;
  const cases = [
    [[at(0, 500), at(1000, 520), at(2000, 810)], `up 310 since ${clock}`],
    [[at(0, 500), at(1000, 400)], `down 100 since ${clock}`],
    [[at(0, 500), at(1000, 600), at(2000, 500)], `no change since ${clock}`],
    [[at(0, 1500), at(9, 1000)], `down 500 since ${clock}`],
    [[at(0, 0), at(1, 12000)], `up 12,000 since ${clock}`],
  ];
  for (const [points, text] of cases) assert.match(trendText(lineTrend(points)), new RegExp(`^${text}$`), JSON.stringify(points));
  assert.equal(lineTrend([]), null);
  assert.equal(trendText(null), "no prices yet");
});
