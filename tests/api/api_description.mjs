// Loads the OpenAPI description and turns its answer schemas into validators.
import { ComponentSchemas } from './component_schemas.mjs';

export { describeErrors } from './component_schemas.mjs';

const kComponentPrefix = '#/components/schemas/';
const kJsonType = 'application/json';

// The component name of a reference to a component schema.
function componentName(ref) {
  return ref.slice(ref.lastIndexOf('/') + 1);
}

export class ApiDescription {
  // Reads and compiles the description in file; throws when it does not compile.
  constructor(file) {
    this.components = new ComponentSchemas(file);
    this.document = this.components.document;
    this.schemas = this.components.schemas;
    this.answers = new Map();
    this.serverAnswers = new Map();
    for (const [path, item] of Object.entries(this.document.paths)) {
      const responses = item.get?.responses ?? {};
      this.#addServerAnswers(path, responses);
      // The template that stands for every other path answers no JSON.
      if (path.includes('{')) continue;
      const answer = responses['200'];
      const media = answer?.content?.[kJsonType];
      if (!media?.schema) throw new Error(`${path}: no 200 ${kJsonType} answer schema`);
      const alternatives = (media.schema.oneOf ?? [media.schema]).map((alternative) => componentName(alternative.$ref ?? ''));
      this.answers.set(path, {
        validate: this.components.compile(media.schema),
        alternatives,
        contentTypes: Object.keys(answer.content),
        headers: this.#headerValues(answer.headers ?? {}),
      });
    }
  }

  // The fixed value (its schema's const) of each header described, by name.
  #headerValues(headers) {
    const kHeaderPrefix = '#/components/headers/';
    return Object.entries(headers).map(([name, header]) => {
      const resolved = header.$ref?.startsWith(kHeaderPrefix)
        ? this.document.components.headers[header.$ref.slice(kHeaderPrefix.length)]
        : header;
      return { name, value: resolved?.schema?.const };
    });
  }

  // The answers other than 200 of path, each resolved from its component:
  // its media types with a validator of each body, and its header names.
  #addServerAnswers(path, responses) {
    for (const [status, response] of Object.entries(responses)) {
      if (status === '200') continue;
      const kResponsePrefix = '#/components/responses/';
      const resolved = response.$ref?.startsWith(kResponsePrefix)
        ? this.document.components.responses[response.$ref.slice(kResponsePrefix.length)]
        : response;
      const bodies = new Map();
      for (const [type, media] of Object.entries(resolved?.content ?? {})) {
        bodies.set(type, this.components.compile(media.schema ?? {}));
      }
      this.serverAnswers.set(`${path} ${status}`, { bodies, headers: Object.keys(resolved?.headers ?? {}) });
    }
  }

  // The described answer of path with an HTTP status other than 200, or
  // undefined: { bodies: media type to body validator, headers: names }.
  serverAnswer(path, status) {
    return this.serverAnswers.get(`${path} ${status}`);
  }

  // The nine request paths, whose 200 answers are JSON.
  paths() {
    return [...this.answers.keys()];
  }

  // Every path of the description, the template of other paths included.
  allPaths() {
    return Object.keys(this.document.paths);
  }

  // The answer of path: its validator, the component names of its alternatives,
  // its content types and its headers ({ name, value }, value undefined when any goes). Undefined for a path the description lacks.
  answer(path) {
    return this.answers.get(path);
  }

  // The validator of one component schema, by name.
  component(name) {
    return this.components.component(name);
  }

  // The member names of a record schema in their described order; a schema
  // that narrows another (allOf with a reference first) has that one's order.
  memberOrder(name) {
    let schema = this.schemas[name];
    while (schema && !schema.properties && schema.allOf?.[0]?.$ref) {
      schema = this.schemas[schema.allOf[0].$ref.slice(kComponentPrefix.length)];
    }
    return schema?.properties ? Object.keys(schema.properties) : undefined;
  }

  // The failure messages that the named failure schema lists, in its order.
  failureMessages(name) {
    const narrowing = (this.schemas[name]?.allOf ?? []).find((part) => part.properties?.failure);
    return narrowing?.properties.failure.enum ?? [];
  }
}
