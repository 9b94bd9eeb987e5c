// Draws price histories as SVG: the chosen coin's chart with its scale and time axis, and each
// row's small price line.

import { chartGeometry, priceTicks } from "./chart_model.mjs";
import { svgElement } from "./dom.mjs";
import { number, axisClock, trendClass } from "./format.mjs";

const kChartBox = { width: 640, height: 260, left: 78, right: 12, top: 12, bottom: 30 };
const kLabelCharWidth = 9;  // of the scale's 15-unit type, wide enough for a digit or a comma
const kSparkBox = { width: 120, height: 32, left: 1, right: 1, top: 3, bottom: 3 };

function trendOf(points) {
  return trendClass(points.length ? points[points.length - 1].price - points[0].price : 0);
}

// The chart of points up to now, labelled for the coin's name; an empty SVG without points.
export function chartSvg(points, now, label) {
  // The scale's room fits its widest label, so large prices are not cut off at the left.
  const prices = points.map((p) => p.price);
  const widest = prices.length ? Math.max(...priceTicks(Math.min(...prices), Math.max(...prices)).map((v) => number(v).length)) : 0;
  const box = { ...kChartBox, left: Math.max(kChartBox.left, 12 + widest * kLabelCharWidth) };
  const svg = svgElement("svg", { viewBox: `0 0 ${box.width} ${box.height}`, role: "img", "aria-label": label, class: "chart-svg" });
  const shape = chartGeometry(points, now, box);
  if (!shape) return svg;
  const axes = svgElement("g", { class: "axes" });
  for (const tick of shape.priceTicks) {
    axes.appendChild(svgElement("line", { x1: box.left, x2: box.width - box.right, y1: tick.y, y2: tick.y, class: "grid" }));
    const text = svgElement("text", { x: box.left - 6, y: tick.y + 5, "text-anchor": "end" });
    text.textContent = number(tick.value);
    axes.appendChild(text);
  }
  for (const tick of shape.timeTicks) {
    axes.appendChild(svgElement("line", { x1: tick.x, x2: tick.x, y1: box.top, y2: box.height - box.bottom, class: "grid" }));
    // A label at either end of the axis stays inside the chart.
    const anchor = tick.x > box.width - box.right - 40 ? "end" : tick.x < box.left + 40 ? "start" : "middle";
    const text = svgElement("text", { x: tick.x, y: box.height - 8, "text-anchor": anchor });
    text.textContent = axisClock(tick.t, shape.to - shape.from);
    axes.appendChild(text);
  }
  svg.appendChild(axes);
  svg.appendChild(svgElement("polyline", { points: shape.line, class: `line ${trendOf(points)}` }));
  return svg;
}

// A row's price line: no scale, the same step line from the coin's first point to now. Returns
// the SVG and its line, which drawSparkLine redraws in place.
export function newSparkLine(label) {
  const box = kSparkBox;
  const svg = svgElement("svg", { viewBox: `0 0 ${box.width} ${box.height}`, preserveAspectRatio: "none", role: "img", "aria-label": label });
  const line = svgElement("polyline", { points: "" });
  svg.appendChild(line);
  return { svg, line };
}

export function drawSparkLine(line, points, now) {
  const shape = chartGeometry(points, now, kSparkBox);
  line.setAttribute("points", shape ? shape.line : "");
  line.setAttribute("class", `line ${trendOf(points)}`);
}
