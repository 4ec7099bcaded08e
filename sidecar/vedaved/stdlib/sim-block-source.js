'use strict';
// Simulated block source: multi-channel Blocks of a sine, noise or ramp at a block rate.

function sampleOf(waveform, t, f, c, channels) {
  if (waveform === 'noise') return Math.random() * 2 - 1;
  if (waveform === 'ramp') {
    const period = 1 / f;
    return 2 * ((t % period) / period) - 1;
  }
  return Math.sin(2 * Math.PI * f * t + (2 * Math.PI * c) / channels);
}

module.exports = ({ z }) => ({
  id: '@vedaved/nodes-stdlib/sim-block-source',
  name: 'Simulated Block Source',
  version: '0.0.1',
  category: 'source',
  description: 'Generates synthetic multi-channel Block data at a configurable block rate.',
  inputs: {},
  outputs: { out: { type: 'Block' } },
  configSchema: z.object({
    channels: z.number().int().min(1).max(64).default(2),
    samplesPerBlock: z.number().int().min(1).max(8192).default(200),
    sampleRate: z.number().positive().max(200000).default(10000),
    blockRateHz: z.number().positive().max(1000).default(50),
    waveform: z.enum(['sine', 'noise', 'ramp']).default('sine'),
    amplitude: z.number().default(1),
    frequencyHz: z.number().positive().default(50),
    unit: z.string().optional(),
  }),
  capabilities: [],
  tunableFields: ['waveform', 'amplitude', 'frequencyHz'],
  setup(ctx) {
    const { config } = ctx;
    let emitted = 0;
    const timer = setInterval(() => {
      const channels = [];
      for (let c = 0; c < config.channels; c += 1) {
        const data = new Float32Array(config.samplesPerBlock);
        for (let i = 0; i < data.length; i += 1) {
          const t = (emitted + i) / config.sampleRate;
          data[i] = config.amplitude * sampleOf(config.waveform, t, config.frequencyHz, c, config.channels);
        }
        channels.push(data);
      }
      emitted += config.samplesPerBlock;
      ctx.emit('out', { timestamp: Date.now(), sampleRate: config.sampleRate, channels, unit: config.unit });
    }, 1000 / config.blockRateHz);
    ctx.onDispose(() => clearInterval(timer));
    ctx.setStatus({
      state: 'ok',
      text: `${config.channels}ch\u00d7${config.samplesPerBlock} @ ${config.blockRateHz}Hz blocks (${config.sampleRate}Hz internal)`,
    });
  },
});
