import { twice } from "../forms/numbers.mjs";
globalThis.value = twice(1);
