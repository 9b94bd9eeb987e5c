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

function placeRun(parent, nodes, start) {
  let cursor = start;
  for (const node of nodes) {
    if (node === cursor) cursor = cursor.nextElementSibling;
    else parent.insertBefore(node, cursor);
  }
}

// Makes nodes parent's children, in this order, the others removed. The child holding the focus
// is never moved, the others are moved around it: an element taken out of the document, even to
// be put back at once, loses the focus.
export function placeChildren(parent, nodes) {
  const wanted = new Set(nodes);
  for (const child of [...parent.children]) if (!wanted.has(child)) child.remove();
  const focused = document.activeElement;
  const at = nodes.findIndex((node) => node.contains(focused));
  if (at < 0) return placeRun(parent, nodes, parent.firstElementChild);
  placeRun(parent, nodes.slice(0, at), parent.firstElementChild);
  placeRun(parent, nodes.slice(at + 1), nodes[at].nextElementSibling);
}

// A list drawn in place, by key: create(item) makes an entry { node, ... } the first time a key
// is drawn, update(entry, item) brings it up to date at every drawing. Returns draw(items, keyOf),
// which keeps each key's element from one drawing to the next, so focus, selection and a click
// under way stay with it.
export function newKeyedList(parent, create, update) {
  let entries = new Map();
  return (items, keyOf) => {
    const next = new Map();
    for (const item of items) {
      const key = keyOf(item);
      const entry = entries.get(key) ?? create(item);
      update(entry, item);
      next.set(key, entry);
    }
    entries = next;
    placeChildren(parent, [...next.values()].map((entry) => entry.node));
  };
}

// Sets a node's text only when it changed, so a selection in it is not lost.
export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}
