// An entry that imports the way a formatter or a developer may write it, and
// leaves what it saw on globalThis.pageBundle for the test.
import {
  twice,
  half as halve, // renamed where it is imported
} from "./numbers.mjs";
import * as numbers from "./numbers.mjs";
import greet, { greeting } from "./greeting.mjs";
import Tally from "./tally.mjs";
import { label, twice as twiceAgain } from "./again.mjs";
import "./side_effect.mjs";
import "./side_effect.mjs";

numbers.count();
numbers.count();
const tally = new Tally();
tally.add(twice(3)).add(halve(8));

globalThis.pageBundle = {
  twice: twice(21),
  halve: halve(9),
  counter: numbers.counter, // a live binding, read after count() changed it
  greeting: greet("board"),
  label,
  sameFunction: twiceAgain === twice,
  tally: tally.total,
  sideEffects: globalThis.sideEffects,
  strict: (function () { return this === undefined; })(),
};
globalThis.pageBundleLater = import("./later.mjs").then((later) => later.value);
