// An anonymous default export beside a named one.
export const greeting = "hello";
export default function (name) {
  return `${greeting}, ${name}`;
}
