'use strict';
// Threshold detector: passes every Sample on and fires a Trigger on each crossing.

module.exports = ({ z }) => ({
  id: '@vedaved/nodes-stdlib/threshold',
  name: 'Threshold Detector',
  version: '0.0.1',
  category: 'process',
  description: 'Fires a Trigger when input crosses the configured threshold.',
  inputs: { in: { type: 'Sample' } },
  outputs: { fired: { type: 'Trigger' }, passed: { type: 'Sample' } },
  configSchema: z.object({
    threshold: z.number().default(0),
    direction: z.enum(['rising', 'falling']).default('rising'),
  }),
  capabilities: [],
  tunableFields: ['threshold', 'direction'],
  setup(ctx) {
    const { config } = ctx;
    let previous = null;
    const showStatus = () => ctx.setStatus({ state: 'ok', text: `${config.direction} ${config.threshold}` });
    ctx.on('in', (sample) => {
      ctx.emit('passed', sample);
      const value = sample.value;
      const th = config.threshold;
      if (previous !== null) {
        const crossed = config.direction === 'rising'
          ? previous < th && th <= value
          : previous > th && th >= value;
        if (crossed) {
          ctx.emit('fired', { timestamp: sample.timestamp });
          ctx.log.debug(`crossing detected: ${previous} \u2192 ${value} (threshold ${th})`);
        }
      }
      previous = value;
    });
    ctx.onConfigChange(showStatus);
    showStatus();
  },
});
