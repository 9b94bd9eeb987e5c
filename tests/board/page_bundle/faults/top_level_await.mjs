import { present } from "./exports.mjs";
globalThis.value = await Promise.resolve(present);
