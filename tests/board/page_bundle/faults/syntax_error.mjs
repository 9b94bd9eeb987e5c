export function unfinished() {
  return 1;
