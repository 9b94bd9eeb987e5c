import * as exports from "./exports.mjs";
globalThis.value = exports.nowhere;
