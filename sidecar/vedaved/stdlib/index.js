'use strict';
// The standard node types in library order. Each file exports ({ z }) => definition, the same
// shape plug-ins use.

const { z } = require('zod');

const FILES = [
  'sim-daq', 'sim-block-source', 'threshold', 'gain', 'logger', 'scope', 'lm-chat',
  'prompt-source', 'json-field', 'json-pack', 'vantrel-field-out', 'vantrel-field-in',
  'channel-publish', 'channel-control',
];

function stdlibDefinitions() {
  return FILES.map((file) => require(`./${file}`)({ z }));
}

module.exports = { stdlibDefinitions, STDLIB_PREFIX: '@vedaved/nodes-stdlib/' };
