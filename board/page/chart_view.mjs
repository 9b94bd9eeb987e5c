// Draws price histories as SVG: the chosen coin's chart with its scale and time axis, and each
// row's small price line.

import { chartGeometry, priceTicks } from "./chart_model.mjs";
import { svgElement } from "./dom.mjs";
import { number, axisClock, trendClass } from "./format.mjs";

const kCharWidth = 0.62;   // of the type's size: wide enough for a digit, a comma or a colon
const kClockChars = 8;     // "10:02:03"
const kSparkBox = { width: 120, height: 32, left: 1, right: 1, top: 3, bottom: 3 };

function trendOf(points) {
  return trendClass(points.length ? points[points.length - 1].price - points[0].price : 0);
}

// The chart's box in CSS pixels for a chart width pixels wide with type of fontPx pixels: the
// scale's room fits its widest label, so large prices are not cut off at the left, and the time
// axis holds as many clock labels as fit.
function chartBox(points, width, fontPx) {
  const prices = points.map((p) => p.price);
  const widest = prices.length ? Math.max(...priceTicks(Math.min(...prices), Math.max(...prices)).map((v) => number(v).length)) : 0;
  const left = Math.ceil(fontPx * (0.8 + widest * kCharWidth));
  const right = Math.ceil(fontPx * 0.8);
  const clockWidth = fontPx * kCharWidth * kClockChars;
  const timeTicks = Math.min(6, Math.max(2, Math.floor((width - left - right) / (clockWidth * 1.6))));
  const height = Math.round(Math.min(320, Math.max(160, width * 0.42)));
  return { width, height, left, right, top: Math.ceil(fontPx * 0.8), bottom: Math.ceil(fontPx * 2.2), timeTicks, clockWidth };
}

// The chart of points up to now, labelled for a screen reader, drawn for a width in CSS pixels
// with type of fontPx pixels: its viewBox is that width, so its text keeps the page's size at
// any width. An empty SVG without points.
export function chartSvg(points, now, label, width, fontPx) {
  const box = chartBox(points, width, fontPx);
  const svg = svgElement("svg", { viewBox: `0 0 ${box.width} ${box.height}`, width: box.width, height: box.height,
                                  role: "img", "aria-label": label, class: "chart-svg" });
  const shape = chartGeometry(points, now, box);
  if (!shape) return svg;
  const axes = svgElement("g", { class: "axes" });
  for (const tick of shape.priceTicks) {
    axes.appendChild(svgElement("line", { x1: box.left, x2: box.width - box.right, y1: tick.y, y2: tick.y, class: "grid" }));
    const text = svgElement("text", { x: box.left - fontPx * 0.4, y: tick.y + fontPx * 0.35, "text-anchor": "end" });
    text.textContent = number(tick.value);
    axes.appendChild(text);
  }
  const half = box.clockWidth / 2;
  for (const tick of shape.timeTicks) {
    axes.appendChild(svgElement("line", { x1: tick.x, x2: tick.x, y1: box.top, y2: box.height - box.bottom, class: "grid" }));
    // A label at either end of the axis stays inside the chart.
    const anchor = tick.x > box.width - half ? "end" : tick.x < box.left + half ? "start" : "middle";
    const text = svgElement("text", { x: tick.x, y: box.height - fontPx * 0.6, "text-anchor": anchor });
    text.textContent = axisClock(tick.t, shape.to - shape.from);
    axes.appendChild(text);
  }
  svg.appendChild(axes);
  svg.appendChild(svgElement("polyline", { points: shape.line, class: `line ${trendOf(points)}` }));
  return svg;
}

// A row's price line: no scale, the same step line from the coin's first point to now. Returns
// the SVG, to be named by its row, and its line, which drawSparkLine redraws in place.
export function newSparkLine() {
  const box = kSparkBox;
  const svg = svgElement("svg", { viewBox: `0 0 ${box.width} ${box.height}`, preserveAspectRatio: "none", role: "img" });
  const line = svgElement("polyline", { points: "" });
  svg.appendChild(line);
  return { svg, line };
}

export function drawSparkLine(line, points, now) {
  const shape = chartGeometry(points, now, kSparkBox);
  line.setAttribute("points", shape ? shape.line : "");
  line.setAttribute("class", `line ${trendOf(points)}`);
}
