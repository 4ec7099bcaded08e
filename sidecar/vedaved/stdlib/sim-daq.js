'use strict';
// Simulated DAQ source: one Sample per tick of a sine, noise or ramp.

function waveValue(waveform, t, frequencyHz) {
  if (waveform === 'noise') return Math.random() * 2 - 1;
  if (waveform === 'ramp') {
    const period = 1 / frequencyHz;
    return 2 * ((t % period) / period) - 1;
  }
  return Math.sin(2 * Math.PI * frequencyHz * t);
}

module.exports = ({ z }) => ({
  id: '@vedaved/nodes-stdlib/sim-daq',
  name: 'Simulated DAQ Source',
  version: '0.0.1',
  category: 'source',
  description: 'Generates synthetic Sample data at a configurable rate.',
  inputs: {},
  outputs: { out: { type: 'Sample' } },
  configSchema: z.object({
    waveform: z.enum(['sine', 'noise', 'ramp']).default('sine'),
    rateHz: z.number().positive().max(1000).default(10),
    amplitude: z.number().default(1),
    offset: z.number().default(0),
    frequencyHz: z.number().positive().default(0.5),
    unit: z.string().optional(),
  }),
  capabilities: [],
  tunableFields: ['amplitude', 'offset', 'frequencyHz', 'waveform'],
  waveValue,
  setup(ctx) {
    const { config } = ctx;
    const startedAt = Date.now();
    const showStatus = () => ctx.setStatus({ state: 'ok', text: `${config.waveform} @ ${config.rateHz}Hz` });
    const timer = setInterval(() => {
      const t = (Date.now() - startedAt) / 1000;
      const value = config.offset + config.amplitude * waveValue(config.waveform, t, config.frequencyHz);
      ctx.emit('out', { timestamp: Date.now(), value, unit: config.unit });
    }, 1000 / config.rateHz);
    ctx.onDispose(() => clearInterval(timer));
    ctx.onConfigChange(showStatus);
    showStatus();
    ctx.log.info(`sim-daq started: waveform=${config.waveform} rate=${config.rateHz}Hz amplitude=${config.amplitude}`);
  },
});
