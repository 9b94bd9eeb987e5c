// The board's OpenAPI description as the answer checks read it: which
// operation answers a request, and each described answer's headers and
// bodies as validators.
import { ComponentSchemas } from './component_schemas.mjs';

// The template that stands for every path outside the board's.
export const kOtherPath = '/{path}';
export const kHttpMethods = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace'];

export class BoardDescription {
  // Reads the description in file and those it refers to; throws when one
  // does not compile.
  constructor(file) {
    this.components = new ComponentSchemas(file);
    this.document = this.components.document;
    this.answers = new Map();
  }

  // The board's paths, the template of other paths included.
  paths() {
    return Object.keys(this.document.paths);
  }

  // The described operation that answers method on the path of target:
  // { path, method }. A method that the path does not serve takes the path's
  // example of such methods (its operation that answers 405); a path that is
  // none of the board's takes the template's.
  operationFor(method, target) {
    const asked = target.split('?')[0];
    const path = this.document.paths[asked] ? asked : kOtherPath;
    const item = this.document.paths[path];
    const name = method.toLowerCase();
    if (item[name]) return { path, method: name };
    const example = kHttpMethods.find((other) => item[other]?.responses?.['405']);
    return { path, method: example ?? kHttpMethods.find((other) => item[other]) };
  }

  // The described answer of an operation with status, or undefined:
  // { headers: [{ name, required, validate, integer }], bodies: media type to validator }.
  answer(path, method, status) {
    const key = `${method} ${path} ${status}`;
    if (!this.answers.has(key)) {
      const response = this.document.paths[path]?.[method]?.responses?.[String(status)];
      this.answers.set(key, response ? this.#compileResponse(this.#resolve(response)) : undefined);
    }
    return this.answers.get(key);
  }

  // Every status that the description gives under each path, as "path status".
  describedStatuses() {
    const statuses = new Set();
    for (const [path, item] of Object.entries(this.document.paths)) {
      for (const method of kHttpMethods) {
        for (const status of Object.keys(item[method]?.responses ?? {})) statuses.add(`${path} ${status}`);
      }
    }
    return statuses;
  }

  // Validator of a component schema, by name.
  component(name) {
    return this.components.component(name);
  }

  #resolve(object) {
    const ref = object?.$ref;
    if (!ref) return object;
    if (!ref.startsWith('#/')) throw new Error(`a reference outside the description: ${ref}`);
    return ref.slice(2).split('/').reduce((node, key) => node?.[key], this.document);
  }

  #compileResponse(response) {
    const headers = Object.entries(response.headers ?? {}).map(([name, header]) => {
      const resolved = this.#resolve(header);
      const schema = this.#resolve(resolved.schema) ?? {};
      return {
        name,
        required: resolved.required === true,
        validate: this.components.compile(schema),
        integer: schema.type === 'integer',
      };
    });
    const bodies = new Map();
    for (const [type, media] of Object.entries(response.content ?? {})) {
      bodies.set(type, this.components.compile(media.schema ?? {}));
    }
    return { headers, bodies };
  }
}
