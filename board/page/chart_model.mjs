// The geometry of a price chart: a step line through the history up to now, a price scale and a
// time axis with round ticks. Pure: numbers in, coordinates and tick values out.

// A round step (1, 2 or 5 times a power of ten) that cuts span into about count parts.
export function roundStep(span, count) {
  if (!(span > 0) || !(count > 0)) return 1;
  const rough = span / count;
  const power = 10 ** Math.floor(Math.log10(rough));
  for (const factor of [1, 2, 5]) if (factor * power >= rough) return factor * power;
  return 10 * power;
}

// The round values from just below low to just above high, about count of them; integer prices
// keep a step of at least 1.
export function priceTicks(low, high, count = 4) {
  if (low === high) {
    const margin = Math.max(1, Math.abs(low) * 0.05);
    return priceTicks(low - margin, high + margin, count);
  }
  const step = Math.max(1, roundStep(high - low, count));
  const first = Math.floor(low / step) * step;
  // Counted, not summed: beyond 2^53 adding a step may not move a value at all.
  const ticks = [];
  for (let i = 0; i <= count * 3 + 2; ++i) {
    const value = first + i * step;
    if (ticks.length && value <= ticks[ticks.length - 1]) continue;
    ticks.push(value);
    if (value >= high) break;
  }
  return ticks.length > 1 ? ticks : [low, high];
}

const kTimeSteps = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400]
  .map((seconds) => seconds * 1000);

// Times in ms on whole steps of the clock between from and to, about count of them.
export function timeTicks(from, to, count = 4) {
  const span = to - from;
  if (!(span > 0)) return [from];
  const step = kTimeSteps.find((s) => s * count >= span) ?? roundStep(span / 86400000, count) * 86400000;
  const ticks = [];
  const first = Math.ceil(from / step) * step;
  for (let i = 0; i <= count * 3 && first + i * step <= to; ++i) ticks.push(first + i * step);
  return ticks;
}

// The chart of points (oldest first, { t, price }) from the first point to now, in a box of
// width by height with room left for the scale (and about timeTicks ticks on the time axis, 4
// unless given): the step line's SVG points text, the price ticks with their y and the time
// ticks with their x. Returns null without points.
export function chartGeometry(points, now, box) {
  if (!points.length) return null;
  const { width, height, left, right, top, bottom } = box;
  const from = points[0].t;
  const to = Math.max(now, points[points.length - 1].t, from + 1000);
  const prices = points.map((p) => p.price);
  const yTicks = priceTicks(Math.min(...prices), Math.max(...prices));
  const low = yTicks[0];
  const high = yTicks[yTicks.length - 1];
  const x = (t) => left + ((t - from) / (to - from)) * (width - left - right);
  const y = (price) => top + (1 - (price - low) / (high - low)) * (height - top - bottom);
  const line = [];
  points.forEach((point, i) => {
    const next = i + 1 < points.length ? points[i + 1].t : to;
    line.push(`${x(point.t).toFixed(1)},${y(point.price).toFixed(1)}`, `${x(next).toFixed(1)},${y(point.price).toFixed(1)}`);
  });
  return {
    line: line.join(" "),
    from,
    to,
    priceTicks: yTicks.map((value) => ({ value, y: y(value) })),
    timeTicks: timeTicks(from, to, box.timeTicks ?? 4).map((t) => ({ t, x: x(t) })),
  };
}

// Where a line of points went: the change from its first price to its last and the time of its
// first point, or null without points.
export function lineTrend(points) {
  if (!points.length) return null;
  return { change: points[points.length - 1].price - points[0].price, since: points[0].t };
}
