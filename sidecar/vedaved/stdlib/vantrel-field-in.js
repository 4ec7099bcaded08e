'use strict';
// Card field in: emits its `value` at start and on each change: numbers as Samples, else Messages.

const { finiteNumberText, makeMessage } = require('../payloads');

module.exports = ({ z }) => ({
  id: '@vedaved/nodes-stdlib/vantrel-field-in',
  name: 'VantrelCard In',
  version: '0.0.1',
  category: 'source',
  description: 'Emits a tunable value (numeric -> Sample, else Message) driven by a VantrelCard field named by the connection port.',
  inputs: {},
  outputs: { sample: { type: 'Sample' }, message: { type: 'Message' } },
  configSchema: z.object({
    name: z.string().default('Total'),
    value: z.string().default(''),
  }),
  capabilities: [],
  tunableFields: ['value', 'name'],
  setup(ctx) {
    const { config } = ctx;
    const send = () => {
      const n = finiteNumberText(config.value);
      if (n !== null) ctx.emit('sample', { timestamp: Date.now(), value: n });
      else ctx.emit('message', makeMessage(config.value, config.name));
    };
    ctx.onConfigChange((_config, changed) => {
      if (changed.includes('value')) send();
    });
    send();
  },
});
