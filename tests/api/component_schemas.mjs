// The component schemas of an OpenAPI description, and of every description
// its references name (such as `openapi.yaml#/components/schemas/Listing`),
// compiled by one Ajv instance.
import { readFileSync } from 'node:fs';
import path from 'node:path';

import Ajv2020 from 'ajv/dist/2020.js';
import { parse } from 'yaml';

const kComponentPointer = '#/components/schemas/';

export class ComponentSchemas {
  // Reads the description in file and every one it refers to; throws when
  // one cannot be read.
  constructor(file) {
    // A tuple may be open: a list whose first items are fixed and whose others follow a schema.
    this.ajv = new Ajv2020({ strict: true, strictTuples: false, allErrors: true });
    // Keywords of the OpenAPI dialect that are no JSON Schema vocabulary.
    this.ajv.addVocabulary(['example', 'xml', 'externalDocs', 'discriminator']);
    this.ajv.addFormat('int64', { type: 'number', validate: Number.isInteger });
    this.file = path.resolve(file);
    this.loaded = new Map();  // file to its description
    this.document = this.#load(this.file);
    this.schemas = this.document.components?.schemas ?? {};
    this.validators = new Map();
  }

  // Validator of a schema written in the root description.
  compile(schema) {
    return this.ajv.compile(this.#rewrite(schema, this.file));
  }

  // Validator of a component schema by name: the root description's, else
  // that of a description it refers to.
  component(name) {
    if (!this.validators.has(name)) {
      const file = [...this.loaded.keys()].find((loaded) => this.loaded.get(loaded).components?.schemas?.[name]);
      if (!file) throw new Error(`no component schema ${name}`);
      this.validators.set(name, this.ajv.getSchema(`${schemaId(file)}#/$defs/${name}`));
    }
    return this.validators.get(name);
  }

  // The description in file, its component schemas added to Ajv under its
  // own id, with those of the descriptions that it refers to.
  #load(file) {
    const document = parse(readFileSync(file, 'utf8'));
    this.loaded.set(file, document);
    this.ajv.addSchema({ $id: schemaId(file), $defs: this.#rewrite(document.components?.schemas ?? {}, file) });
    return document;
  }

  // A deep copy of value, written in file, in which every reference to a
  // component schema points into the schema document of its description.
  #rewrite(value, file) {
    if (Array.isArray(value)) return value.map((member) => this.#rewrite(member, file));
    if (value === null || typeof value !== 'object') return value;
    const copy = {};
    for (const [key, member] of Object.entries(value)) {
      const at = typeof member === 'string' ? member.indexOf(kComponentPointer) : -1;
      if (key !== '$ref' || at < 0) {
        copy[key] = this.#rewrite(member, file);
        continue;
      }
      const target = at === 0 ? file : path.resolve(path.dirname(file), member.slice(0, at));
      if (!this.loaded.has(target)) this.#load(target);
      copy.$ref = `${schemaId(target)}#/$defs/${member.slice(at + kComponentPointer.length)}`;
    }
    return copy;
  }
}

// The Ajv id of a description's component schemas: an absolute URI, so that
// references between them resolve the same from anywhere.
function schemaId(file) {
  return `components:${path.basename(file)}`;
}

// One line per validation error, for a failed check's report.
export function describeErrors(errors) {
  return (errors ?? []).map((error) => `${error.instancePath || '(root)'} ${error.message}`).join('; ');
}
