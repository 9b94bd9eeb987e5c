// Coin names as the page shows them: every character that could hide, reorder or
// blur a name is written out as its code point, so a look-alike never passes for another coin.

// Controls, format characters (zero-width and bidirectional marks among them), separators other
// than the plain space, characters that are ignored when drawn, private and unassigned ones, and
// lone surrogates.
const kHidden = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Co}\p{Cn}\p{Cs}\p{Default_Ignorable_Code_Point}]|(?! )\p{Zs}/u;

function codePointMark(character) {
  const hex = character.codePointAt(0).toString(16).toUpperCase().padStart(4, "0");
  return `⟨U+${hex}⟩`;
}

// Returns the pieces of text in order, each { text, hidden }: hidden pieces are the marks
// that stand for a character, so a view can set them apart. A space at either end is marked too.
export function namePieces(name) {
  const pieces = [];
  const characters = Array.from(String(name));
  characters.forEach((character, at) => {
    const atEnd = at === 0 || at === characters.length - 1;
    if (kHidden.test(character) || (character === " " && atEnd)) {
      pieces.push({ text: codePointMark(character), hidden: true });
    } else if (pieces.length && !pieces[pieces.length - 1].hidden) {
      pieces[pieces.length - 1].text += character;
    } else {
      pieces.push({ text: character, hidden: false });
    }
  });
  return pieces;
}

// The name with each hidden character written as ⟨U+XXXX⟩.
export function visibleName(name) {
  return namePieces(name).map((piece) => piece.text).join("");
}

// Whether the name holds any character beyond ASCII: such a name may copy another's look
// with letters of another script, so the page marks it.
export function isBeyondAscii(name) {
  return /[^\x20-\x7e]/.test(String(name));
}
