// Coin names drawn visibly: hidden, reordering and control characters are written out.
import { test } from "node:test";
import assert from "node:assert/strict";
import { visibleName, namePieces, isBeyondAscii } from "../../../board/page/names.mjs";

test("characters that hide or reorder a name are written as code points", () => {
  const cases = [
    ["FLG", "FLG"],
    ["FLG\u200B", "FLG⟨U+200B⟩"],                  // zero-width space
    ["\u202EGLF", "⟨U+202E⟩GLF"],                  // right-to-left override
    ["A\u2066B\u2069", "A⟨U+2066⟩B⟨U+2069⟩"],      // isolates
    ["A\u200DB\u2060C\uFEFF", "A⟨U+200D⟩B⟨U+2060⟩C⟨U+FEFF⟩"],
    ["T\u0000\u001F\u007F\u0085", "T⟨U+0000⟩⟨U+001F⟩⟨U+007F⟩⟨U+0085⟩"],
    ["A\u00A0B\u3000", "A⟨U+00A0⟩B⟨U+3000⟩"],      // spaces that are not the plain one
    ["L\u2028P\u2029", "L⟨U+2028⟩P⟨U+2029⟩"],
    ["X\uFE0F\u00AD", "X⟨U+FE0F⟩⟨U+00AD⟩"],        // variation selector, soft hyphen
    ["\uD800Z", "⟨U+D800⟩Z"],                        // a lone surrogate
    ["\u{E0041}Q", "⟨U+E0041⟩Q"],                    // a tag character beyond the first plane
    [" PAD ", "⟨U+0020⟩PAD⟨U+0020⟩"],              // spaces at the ends
    ["TWO WORDS", "TWO WORDS"],
    ["Zoë😀", "Zoë😀"],                              // visible letters stay as they are
    ["", ""],
  ];
  for (const [name, shown] of cases) assert.equal(visibleName(name), shown, JSON.stringify(name));
});

test("the pieces set the marks apart from the name's own text", () => {
  assert.deepEqual(namePieces("F\u200BLG\u202E"), [
    { text: "F", hidden: false }, { text: "⟨U+200B⟩", hidden: true }, { text: "LG", hidden: false },
    { text: "⟨U+202E⟩", hidden: true },
  ]);
  // A name that spells a mark itself is text, not a mark.
  assert.deepEqual(namePieces("⟨U+200B⟩"), [{ text: "⟨U+200B⟩", hidden: false }]);
});

test("names beyond ASCII are told apart from plain ones", () => {
  for (const [name, beyond] of [["CORV", false], ["С0RV", true], ["CORV\u200B", true], ["a b~", false]]) {
    assert.equal(isBeyondAscii(name), beyond, name);
  }
});
