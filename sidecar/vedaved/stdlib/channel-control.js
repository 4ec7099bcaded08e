'use strict';
// Control: a named panel channel into the graph; its `value` text is emitted at start and on
// each change, typed by the channel's port type.

const { finiteNumberText, isTrueWord, makeMessage } = require('../payloads');

module.exports = ({ z }) => ({
  id: '@vedaved/nodes-stdlib/channel-control',
  name: 'Control',
  version: '0.0.1',
  category: 'channel',
  description: 'Named Sample/Trigger/Message control channel; live value is injectable.',
  inputs: {},
  outputs: { sample: { type: 'Sample' }, trigger: { type: 'Trigger' }, message: { type: 'Message' } },
  configSchema: z.object({
    name: z.string().default(''),
    portType: z.enum(['Sample', 'Trigger', 'Message']).default('Sample'),
    unit: z.string().optional(),
    rangeMin: z.number().optional(),
    rangeMax: z.number().optional(),
    step: z.number().positive().optional(),
    options: z.array(z.string()).default([]),
    value: z.string().default(''),
  }),
  capabilities: [],
  tunableFields: ['value'],
  setup(ctx) {
    const { config } = ctx;
    const send = () => {
      const now = Date.now();
      if (config.portType === 'Trigger') {
        const on = isTrueWord(config.value);
        ctx.emit('sample', { timestamp: now, value: on ? 1 : 0 });
        if (on) ctx.emit('trigger', { timestamp: now });
      } else if (config.portType === 'Message') {
        ctx.emit('message', makeMessage(config.value, config.name));
      } else {
        const n = finiteNumberText(config.value);
        if (n === null) return;
        const sample = { timestamp: now, value: n };
        if (config.unit) sample.unit = config.unit;
        ctx.emit('sample', sample);
      }
    };
    ctx.onConfigChange((_config, changed) => {
      if (changed.includes('value')) send();
    });
    ctx.setStatus({ state: 'ok', text: config.name });
    send();
  },
});
