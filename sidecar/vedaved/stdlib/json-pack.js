'use strict';
// JSON pack: wraps each Sample's value at a dot path of a new JSON object, sent as a Message.

const { splitPath, writePath, makeMessage } = require('../payloads');

module.exports = ({ z }) => ({
  id: '@vedaved/nodes-stdlib/json-pack',
  name: 'JSON Pack',
  version: '0.0.1',
  category: 'process',
  description: 'Wraps a Sample in a nested JSON Message at config.key (dot-path).',
  inputs: { in: { type: 'Sample' } },
  outputs: { out: { type: 'Message' } },
  configSchema: z.object({
    key: z.string().default('value'),
    unit: z.string().optional(),
  }),
  capabilities: [],
  tunableFields: ['key', 'unit'],
  setup(ctx) {
    const { config } = ctx;
    ctx.on('in', (sample) => {
      const parts = splitPath(config.key);
      if (!parts) return;
      const doc = {};
      if (!writePath(doc, parts, sample.value)) return;
      ctx.emit('out', makeMessage(JSON.stringify(doc), 'local'));
    });
    const showStatus = () => ctx.setStatus({ state: 'ok', text: config.key });
    ctx.onConfigChange(showStatus);
    showStatus();
  },
});
