import { present } from "./exports.mjs";
globalThis.value = present == NaN;
