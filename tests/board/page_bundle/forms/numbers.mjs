// Exports under other names, in a list over several lines, and a live binding.
function double(x) {
  return 2 * x;
}
const halfOf = (x) => x / 2;

export {
  double as twice,
  halfOf as half,
};

export let counter = 0;
export function count() {
  counter += 1;
}
