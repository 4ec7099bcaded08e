'use strict';
// Card field out: publishes Sample numbers and Message texts as the host-bound value `name`.

const { messageText } = require('../payloads');

module.exports = ({ z }) => ({
  id: '@vedaved/nodes-stdlib/vantrel-field-out',
  name: 'VantrelCard Out',
  version: '0.0.1',
  category: 'sink',
  description: 'Surfaces incoming Sample/Message values to a VantrelCard field named by the connection port.',
  inputs: { sample: { type: 'Sample' }, message: { type: 'Message' } },
  outputs: {},
  configSchema: z.object({ name: z.string().default('Result') }),
  capabilities: [],
  tunableFields: ['name'],
  setup(ctx) {
    const { config } = ctx;
    ctx.on('sample', (s) => ctx.emitValue(config.name, s.value));
    ctx.on('message', (m) => ctx.emitValue(config.name, messageText(m)));
    const showStatus = () => ctx.setStatus({ state: 'ok', text: config.name });
    ctx.onConfigChange(showStatus);
    showStatus();
  },
});
