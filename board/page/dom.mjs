// Small builders of DOM nodes. Market data only ever goes in as text (textContent, attributes
// set one by one), never as markup.

import { namePieces, isBeyondAscii } from "./names.mjs";

const kSvg = "http://www.w3.org/2000/svg";

export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function svgElement(tag, attributes = {}) {
  const node = document.createElementNS(kSvg, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  return node;
}

const kTitleCodePoints = 40;  // a longer name lists its first code points only

// A coin or player name with its hidden characters written out and set apart; a name beyond
// ASCII is marked, its first code points in its title.
export function nameNode(name, className = "coin-name") {
  const node = element("span", className);
  for (const piece of namePieces(name)) {
    node.appendChild(piece.hidden ? element("span", "hidden-char", piece.text) : document.createTextNode(piece.text));
  }
  if (isBeyondAscii(name)) {
    node.classList.add("unusual");
    const characters = Array.from(String(name));
    const listed = characters.slice(0, kTitleCodePoints).map((c) => `U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}`);
    node.title = listed.join(" ") + (characters.length > kTitleCodePoints ? " …" : "");
  }
  return node;
}
