// A class as the default export.
export default class {
  total = 0;

  add(value) {
    this.total += value;
    return this;
  }
}
