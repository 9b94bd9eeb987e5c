// How the page writes numbers and times: grouped digits, signed changes, clock times. Pure.

const numbers = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });
const clockFormat = new Intl.DateTimeFormat("en-GB", { hour: "2-digit", minute: "2-digit", second: "2-digit" });
const shortClockFormat = new Intl.DateTimeFormat("en-GB", { hour: "2-digit", minute: "2-digit" });

export function number(value) {
  return numbers.format(value);
}

export function signed(value) {
  return value > 0 ? `+${numbers.format(value)}` : numbers.format(value);
}

// A change with its share of the first price, as "+10 (+2%)": one decimal below 10 %, none above.
export function changeText({ change, ratio }) {
  if (change === 0 || ratio === null) return signed(change);
  const percent = ratio * 100;
  const rounded = Math.abs(percent) < 10 ? Math.round(percent * 10) / 10 : Math.round(percent);
  return `${signed(change)} (${rounded > 0 ? "+" : ""}${rounded}%)`;
}

export function trendClass(value) {
  return value > 0 ? "up" : value < 0 ? "down" : "flat";
}

// A line's trend (chart_model.lineTrend) in words: "up 20 since 10:02:03", "no change since …".
export function trendText(trend) {
  if (!trend) return "no prices yet";
  const since = `since ${clockFormat.format(trend.since)}`;
  if (trend.change === 0) return `no change ${since}`;
  return `${trend.change > 0 ? "up" : "down"} ${numbers.format(Math.abs(trend.change))} ${since}`;
}

export function clock(ms) {
  return clockFormat.format(ms);
}

// A time axis label: minutes when the axis spans more than ten minutes, seconds otherwise.
export function axisClock(ms, span) {
  return span > 600000 ? shortClockFormat.format(ms) : clockFormat.format(ms);
}
