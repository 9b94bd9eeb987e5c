import { present, nowhere } from "./exports.mjs";
globalThis.value = present + nowhere;
