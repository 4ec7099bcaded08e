'use strict';
// Publish: sends a named panel channel out of the graph; Sample channels idle while disabled.

const { messageText } = require('../payloads');

function enableOf(payload) {
  const raw = payload !== null && typeof payload === 'object' ? payload.value : payload;
  return typeof raw === 'number' && Number.isFinite(raw) && raw > 0;
}

module.exports = ({ z }) => ({
  id: '@vedaved/nodes-stdlib/channel-publish',
  name: 'Publish',
  version: '0.0.1',
  category: 'channel',
  description: 'Publishes a named Sample/Trigger/Message channel for Panel bind.',
  inputs: {
    sample: { type: 'Sample' },
    enable: { type: 'Sample' },
    trigger: { type: 'Trigger' },
    message: { type: 'Message' },
  },
  outputs: {},
  configSchema: z.object({
    name: z.string().default(''),
    portType: z.enum(['Sample', 'Trigger', 'Message']).default('Sample'),
    unit: z.string().optional(),
    rangeMin: z.number().optional(),
    rangeMax: z.number().optional(),
    step: z.number().positive().optional(),
  }),
  capabilities: [],
  tunableFields: [],
  setup(ctx) {
    const { config } = ctx;
    const idle = () => (Number.isFinite(config.rangeMin) ? config.rangeMin : 0);
    let enableSeen = false;
    let enabled = false;
    ctx.on('enable', (payload) => {
      if (config.portType !== 'Sample') return;
      const on = enableOf(payload);
      const turnedOff = !on && (!enableSeen || enabled);
      enableSeen = true;
      enabled = on;
      if (turnedOff) ctx.emitValue(config.name, idle());
    });
    ctx.on('sample', (s) => {
      if (config.portType !== 'Sample') return;
      ctx.emitValue(config.name, enableSeen && !enabled ? idle() : s.value);
    });
    ctx.on('trigger', () => {
      if (config.portType === 'Trigger') ctx.emitValue(config.name, true);
    });
    ctx.on('message', (m) => {
      if (config.portType === 'Message') ctx.emitValue(config.name, messageText(m));
    });
    ctx.setStatus({ state: 'ok', text: config.name });
  },
});
