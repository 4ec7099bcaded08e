'use strict';
// Scope: turns Vector and Sample payloads into chart frames, at most maxFrameHz per input.

module.exports = ({ z }) => ({
  id: '@vedaved/nodes-stdlib/scope',
  name: 'Scope',
  version: '0.0.1',
  category: 'sink',
  description: 'Live rolling line chart of Vector / Sample streams, drawn in the node body.',
  inputs: { vector: { type: 'Vector' }, sample: { type: 'Sample' } },
  outputs: {},
  configSchema: z.object({
    windowSeconds: z.number().positive().max(600).default(5),
    maxPointsPerTrace: z.number().int().min(2).max(4096).default(240),
    maxFrameHz: z.number().positive().max(240).default(30),
    maxTraces: z.number().int().min(1).max(64).default(8),
    label: z.string().default('scope'),
    yRange: z.number().min(0).default(0),
  }),
  capabilities: [],
  tunableFields: ['windowSeconds', 'maxPointsPerTrace', 'maxFrameHz', 'maxTraces', 'label', 'yRange'],
  setup(ctx) {
    const { config } = ctx;
    const last = { vector: -Infinity, sample: -Infinity };
    const due = (input) => {
      const now = Date.now();
      if (now - last[input] < 1000 / config.maxFrameHz) return false;
      last[input] = now;
      return true;
    };
    ctx.on('vector', (v) => {
      if (!due('vector')) return;
      const data = v.data ? Array.from(v.data) : [];
      const values = [];
      for (let i = 0; i < config.maxTraces; i += 1) values.push(Number(data[i]) || 0);
      ctx.viz({ kind: 'Vector', channel: 'vector', values, shape: v.shape, timestamp: v.timestamp });
    });
    ctx.on('sample', (s) => {
      if (!due('sample')) return;
      ctx.viz({ kind: 'Sample', channel: 'sample', values: [s.value], shape: [1], timestamp: s.timestamp });
    });
    ctx.setStatus({ state: 'ok', text: config.label });
  },
});
