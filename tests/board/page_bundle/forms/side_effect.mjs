// A module imported for its effect only: run once however often it is imported.
globalThis.sideEffects = (globalThis.sideEffects ?? 0) + 1;
