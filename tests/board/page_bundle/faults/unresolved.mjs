import { present } from "./absent.mjs";
globalThis.value = present;
