'use strict';
// Prompt source: one text Message after a delay, optionally repeated.

const { makeMessage } = require('../payloads');

module.exports = ({ z }) => ({
  id: '@vedaved/nodes-stdlib/prompt-source',
  name: 'Prompt Source',
  version: '0.0.1',
  category: 'source',
  description: 'Emits a configured text Message at startup (and optionally on a repeat interval).',
  inputs: {},
  outputs: { out: { type: 'Message' } },
  configSchema: z.object({
    text: z.string().default('Hello!'),
    deviceId: z.string().default('prompt-source'),
    initialDelayMs: z.number().int().min(0).default(250),
    repeatMs: z.number().int().min(0).default(0),
  }),
  capabilities: [],
  tunableFields: [],
  setup(ctx) {
    const { config } = ctx;
    const send = () => ctx.emit('out', makeMessage(config.text, config.deviceId));
    let repeat = null;
    const first = setTimeout(() => {
      send();
      if (config.repeatMs > 0) repeat = setInterval(send, config.repeatMs);
    }, config.initialDelayMs);
    ctx.onDispose(() => {
      clearTimeout(first);
      if (repeat) clearInterval(repeat);
    });
    ctx.setStatus({ state: 'ok', text: config.repeatMs > 0 ? `every ${config.repeatMs}ms` : 'one-shot' });
  },
});
