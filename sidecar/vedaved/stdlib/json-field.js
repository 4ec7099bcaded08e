'use strict';
// JSON field: reads a finite number at a dot path of a JSON Message and emits it as a Sample.

const { messageText, splitPath, readPath } = require('../payloads');

module.exports = ({ z }) => ({
  id: '@vedaved/nodes-stdlib/json-field',
  name: 'JSON Field',
  version: '0.0.1',
  category: 'process',
  description: 'Reads a numeric JSON value at config.key (dot-path) from a Message and emits a Sample.',
  inputs: { in: { type: 'Message' } },
  outputs: { out: { type: 'Sample' } },
  configSchema: z.object({
    key: z.string().default('value'),
    unit: z.string().optional(),
  }),
  capabilities: [],
  tunableFields: ['key', 'unit'],
  setup(ctx) {
    const { config } = ctx;
    ctx.on('in', (message) => {
      const parts = splitPath(config.key);
      if (!parts) return;
      let doc;
      try {
        doc = JSON.parse(messageText(message));
      } catch {
        return;
      }
      if (doc === null || typeof doc !== 'object') return;
      const value = readPath(doc, parts);
      if (typeof value !== 'number' || !Number.isFinite(value)) return;
      ctx.emit('out', { timestamp: message.timestamp, value, unit: config.unit });
    });
    const showStatus = () => ctx.setStatus({ state: 'ok', text: config.key });
    ctx.onConfigChange(showStatus);
    showStatus();
  },
});
