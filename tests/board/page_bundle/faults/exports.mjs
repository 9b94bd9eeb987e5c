// What the faulty entries beside it import from.
export const present = 1;
