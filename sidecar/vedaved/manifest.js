'use strict';
// Node manifests: what the user interface needs of a node type, derived from its definition and
// its zod configuration schema.

const MAX_UNWRAP = 32;
const MIN_EXACT_INTEGER = -9007199254740991;

function typeName(schema) {
  return schema && schema._def ? schema._def.typeName : undefined;
}

// Looks through optional, nullable, default and refinement layers.
function unwrap(schema) {
  const info = { optional: false, hasDefault: false, default: undefined, description: undefined };
  let at = schema;
  for (let i = 0; i < MAX_UNWRAP && at; i += 1) {
    if (info.description === undefined && typeof at.description === 'string') {
      info.description = at.description;
    }
    const name = typeName(at);
    if (name === 'ZodOptional' || name === 'ZodNullable') {
      info.optional = true;
      at = at._def.innerType;
    } else if (name === 'ZodDefault') {
      if (!info.hasDefault) {
        info.hasDefault = true;
        info.default = at._def.defaultValue();
      }
      at = at._def.innerType;
    } else if (name === 'ZodEffects') {
      at = at._def.schema;
    } else {
      break;
    }
  }
  return { inner: at, ...info };
}

function numberLimits(schema) {
  const limits = {};
  let integer = false;
  for (const check of schema._def.checks || []) {
    if (check.kind === 'min') limits.min = check.value;
    else if (check.kind === 'max') limits.max = check.value;
    else if (check.kind === 'int') integer = true;
  }
  if (integer && limits.min === undefined) limits.min = MIN_EXACT_INTEGER;
  return limits;
}

function classify(inner) {
  const name = typeName(inner);
  if (name === 'ZodNumber') return { type: 'number', ...numberLimits(inner) };
  if (name === 'ZodString') return { type: 'string' };
  if (name === 'ZodBoolean') return { type: 'boolean' };
  if (name === 'ZodEnum') return { type: 'enum', options: [...inner._def.values] };
  if (name === 'ZodArray') {
    const element = unwrap(inner._def.type).inner;
    if (typeName(element) === 'ZodString') return { type: 'string-list' };
    if (typeName(element) === 'ZodEnum') return { type: 'string-list', options: [...element._def.values] };
  }
  return { type: 'unknown' };
}

function objectShape(schema) {
  const { inner } = unwrap(schema);
  if (typeName(inner) !== 'ZodObject') return null;
  return inner._def.shape();
}

function configFields(def) {
  const shape = objectShape(def.configSchema);
  if (!shape) return [];
  const tunable = new Set(def.tunableFields || []);
  const widgets = def.configWidgets || {};
  return Object.keys(shape).map((name) => {
    const info = unwrap(shape[name]);
    const kind = classify(info.inner);
    const field = { name, type: kind.type, optional: info.optional };
    if (info.hasDefault) field.default = info.default === undefined ? null : info.default;
    if (info.description !== undefined) field.description = info.description;
    if (kind.options) field.options = kind.options;
    if (kind.min !== undefined) field.min = kind.min;
    if (kind.max !== undefined) field.max = kind.max;
    if (tunable.has(name)) field.tunable = true;
    if (widgets[name] === 'serial-port') field.widget = 'serial-port';
    return field;
  });
}

function ports(map) {
  const out = {};
  for (const [name, port] of Object.entries(map || {})) {
    if (!port || typeof port.type !== 'string') continue;
    out[name] = { type: port.type };
    if (typeof port.description === 'string') out[name].description = port.description;
  }
  return out;
}

function manifestOf(def) {
  const manifest = { id: def.id, name: def.name, version: def.version };
  if (def.category !== undefined) manifest.category = def.category;
  if (def.description !== undefined) manifest.description = def.description;
  manifest.capabilities = Array.isArray(def.capabilities) ? [...def.capabilities] : [];
  manifest.inputs = ports(def.inputs);
  manifest.outputs = ports(def.outputs);
  manifest.configFields = configFields(def);
  return manifest;
}

module.exports = { manifestOf, configFields, objectShape, MIN_EXACT_INTEGER };
