// A module imported on demand.
export const value = "later";
