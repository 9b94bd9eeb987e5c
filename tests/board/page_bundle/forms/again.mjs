// Exports passed on from other modules, one renamed and all of another.
export { greeting as label } from "./greeting.mjs";
export * from "./numbers.mjs";
