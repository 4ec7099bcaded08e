'use strict';
// The channel catalog of a GraphSpec: the named channels of its Publish and Control nodes.
// The user interface has the same function (renderer/vedaved-format.js); one fixture table
// tests both.

const PUBLISH = '@vedaved/nodes-stdlib/channel-publish';
const CONTROL = '@vedaved/nodes-stdlib/channel-control';
const PORT_TYPES = new Set(['Sample', 'Trigger', 'Message']);
const TRUE_WORDS = new Set(['true', '1', 'on', 'yes']);

function text(value) {
  return value === null || value === undefined ? '' : String(value);
}

function plainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function controlDefault(portType, raw) {
  const trimmed = text(raw).trim();
  if (portType === 'Trigger') return trimmed !== '' && TRUE_WORDS.has(trimmed.toLowerCase());
  if (trimmed === '') return undefined;
  if (portType === 'Sample') {
    const n = Number(trimmed);
    return Number.isFinite(n) ? n : undefined;
  }
  return trimmed;
}

function catalogFromGraphSpec(spec) {
  const channels = [];
  const faults = [];
  if (!spec || !Array.isArray(spec.nodes)) return { channels, faults };
  const taken = new Set();
  for (const node of spec.nodes) {
    if (!node || (node.type !== PUBLISH && node.type !== CONTROL)) continue;
    const config = plainObject(node.config) ? node.config : {};
    const name = text(config.name).trim();
    if (name === '') {
      faults.push({ code: 'empty-name', instanceId: node.id });
      continue;
    }
    if (taken.has(name)) {
      faults.push({ code: 'duplicate-name', instanceId: node.id, name });
      continue;
    }
    taken.add(name);
    const control = node.type === CONTROL;
    const portType = PORT_TYPES.has(config.portType) ? config.portType : 'Sample';
    const channel = { name, direction: control ? 'control' : 'publish', portType };
    if (typeof config.unit === 'string' && config.unit.trim() !== '') channel.unit = config.unit;
    if (Number.isFinite(config.rangeMin) && Number.isFinite(config.rangeMax)) {
      channel.range = { min: config.rangeMin, max: config.rangeMax };
      if (Number.isFinite(config.step) && config.step > 0) channel.range.step = config.step;
    }
    if (control) {
      const options = Array.isArray(config.options)
        ? config.options.filter((o) => typeof o === 'string' && o !== '') : [];
      if (options.length) channel.options = options;
      const value = controlDefault(portType, config.value);
      if (value !== undefined) channel.default = value;
    }
    channels.push(channel);
  }
  return { channels, faults };
}

module.exports = { catalogFromGraphSpec, controlDefault, PUBLISH, CONTROL };
