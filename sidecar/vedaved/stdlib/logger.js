'use strict';
// Console logger: one info log line per payload of any port type.

const { messageText, messageBytes } = require('../payloads');

const BODY_LIMIT = 200;

function cut(text) {
  if (text.length <= BODY_LIMIT) return text;
  return `${text.slice(0, BODY_LIMIT)}\u2026 (${text.length - BODY_LIMIT} more)`;
}

function sampleLine(s) {
  return `Sample t=${s.timestamp} value=${Number(s.value).toFixed(4)}${s.unit ? ` ${s.unit}` : ''}`;
}

function blockLine(b) {
  const channels = Array.isArray(b.channels) ? b.channels : [];
  const count = channels.length ? channels[0].length : 0;
  return `Block t=${b.timestamp} rate=${b.sampleRate}Hz channels=${channels.length}\u00d7${count}`;
}

function vectorLine(v, config) {
  let line = `Vector t=${v.timestamp} shape=${(v.shape || []).join('\u00d7')} dtype=${v.dtype}`;
  if (v.meta && v.meta.model) line += ` model=${v.meta.model}`;
  const data = v.data ? Array.from(v.data) : [];
  if (config.showVectorPreview && data.length) {
    const shown = data.slice(0, config.vectorPreviewLength).map((n) => Number(n).toFixed(3));
    const more = data.length > config.vectorPreviewLength ? ', \u2026' : '';
    line += ` [${shown.join(', ')}${more}]`;
  }
  return line;
}

function messageLine(m, config) {
  let line = `Message device=${m.deviceId} t=${m.timestamp}`;
  if (m.meta !== undefined && m.meta !== null) line += ` meta=${JSON.stringify(m.meta)}`;
  const body = config.decodeMessageAsText ? messageText(m) : messageBytes(m).toString('hex');
  return `${line} body=${cut(body)}`;
}

module.exports = ({ z }) => ({
  id: '@vedaved/nodes-stdlib/logger',
  name: 'Console Logger',
  version: '0.0.1',
  category: 'sink',
  description: 'Logs incoming payloads to stdout. One input per port type.',
  inputs: {
    sample: { type: 'Sample' },
    block: { type: 'Block' },
    vector: { type: 'Vector' },
    message: { type: 'Message' },
    trigger: { type: 'Trigger' },
  },
  outputs: {},
  configSchema: z.object({
    label: z.string().default('log'),
    decodeMessageAsText: z.boolean().default(true),
    showVectorPreview: z.boolean().default(true),
    vectorPreviewLength: z.number().int().min(0).default(8),
  }),
  capabilities: [],
  tunableFields: ['label', 'decodeMessageAsText', 'showVectorPreview', 'vectorPreviewLength'],
  setup(ctx) {
    const { config } = ctx;
    const say = (text) => ctx.log.info(`[${config.label}] ${text}`);
    ctx.on('sample', (s) => say(sampleLine(s)));
    ctx.on('block', (b) => say(blockLine(b)));
    ctx.on('vector', (v) => say(vectorLine(v, config)));
    ctx.on('message', (m) => say(messageLine(m, config)));
    ctx.on('trigger', (t) => say(`Trigger t=${t.timestamp}`));
    const showStatus = () => ctx.setStatus({ state: 'ok', text: config.label });
    ctx.onConfigChange(showStatus);
    showStatus();
  },
});
