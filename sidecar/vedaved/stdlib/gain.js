'use strict';
// Gain: each Sample on a multiplied by the latest Sample on b (1 until one arrives).

module.exports = ({ z }) => ({
  id: '@vedaved/nodes-stdlib/gain',
  name: 'Gain',
  version: '0.0.1',
  category: 'process',
  description: 'Multiplies each Sample on a by the latest Sample on b (b defaults to 1).',
  inputs: { a: { type: 'Sample' }, b: { type: 'Sample' } },
  outputs: { out: { type: 'Sample' } },
  configSchema: z.object({}),
  capabilities: [],
  tunableFields: [],
  setup(ctx) {
    let factor = 1;
    const showStatus = () => ctx.setStatus({ state: 'ok', text: `x ${factor}` });
    ctx.on('b', (sample) => {
      factor = sample.value;
      showStatus();
    });
    ctx.on('a', (sample) => ctx.emit('out', { ...sample, value: sample.value * factor }));
    showStatus();
  },
});
