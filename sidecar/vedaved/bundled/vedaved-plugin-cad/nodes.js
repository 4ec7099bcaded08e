'use strict';
// The CAD family: nodes that never touch the page themselves but ask it, through host.cad, to
// draw into the CAD box linked to the running graph and to run its physics and fluids. The page
// feeds measurements back as tunable updates (`objectCount` on the scene node, `ke` on the
// physics node), which these nodes pass on through their outputs.

const PKG = 'vedaved-plugin-cad';

const finite = (v) => typeof v === 'number' && Number.isFinite(v);

// The level a run input carries: a Sample's value above 0, a boolean, or a bare pulse (on).
function runLevel(payload) {
  if (payload === null || payload === undefined) return false;
  if (typeof payload !== 'object') return payload === true || (finite(payload) && payload > 0);
  if (!Object.prototype.hasOwnProperty.call(payload, 'value')) return true;
  const v = payload.value;
  return v === true || (finite(v) && v > 0);
}

function sampleValue(payload) {
  const v = payload !== null && typeof payload === 'object' ? payload.value : payload;
  return finite(v) ? v : null;
}

// The object count a scene message carries, or null.
function sceneCount(message) {
  const body = message && message.payload;
  let text;
  if (typeof body === 'string') text = body;
  else if (body instanceof Uint8Array) text = Buffer.from(body).toString('utf8');
  else return null;
  try {
    const parsed = JSON.parse(text);
    return parsed && finite(parsed.objectCount) ? parsed.objectCount : null;
  } catch {
    return null;
  }
}

function sceneMessage(count) {
  return {
    deviceId: 'cad-scene',
    timestamp: Date.now(),
    payload: Buffer.from(JSON.stringify({ objectCount: count }), 'utf8'),
  };
}

// Calls fn with the config when one of `keys` changed value since the last call.
function onChanged(ctx, keys, fn) {
  let seen = keys.map((k) => ctx.config[k]);
  ctx.onConfigChange((config, changed) => {
    if (!changed.some((k) => keys.includes(k))) return;
    const now = keys.map((k) => config[k]);
    if (now.every((v, i) => Object.is(v, seen[i]))) return;
    seen = now;
    fn(config);
  });
}

module.exports = ({ z }) => [
  {
    id: `${PKG}/cad-scene`,
    name: 'CAD Scene',
    version: '0.1.0',
    category: 'cad',
    description: 'The CAD box linked to the graph; its object count goes out on scene.',
    inputs: {},
    outputs: { scene: { type: 'Message' } },
    configSchema: z.object({ objectCount: z.number().int().min(0).default(0) }),
    capabilities: ['cad'],
    tunableFields: ['objectCount'],
    setup(ctx) {
      ctx.cad('scene', {});
      onChanged(ctx, ['objectCount'], (config) => ctx.emit('scene', sceneMessage(config.objectCount)));
    },
  },
  {
    id: `${PKG}/cad-rect`,
    name: 'CAD Rectangle',
    version: '0.1.0',
    category: 'cad',
    description: 'A rectangle in the linked CAD box, kept in step with x, y, w and h.',
    inputs: { scene: { type: 'Message' } },
    outputs: {},
    configSchema: z.object({
      x: z.number().default(-80),
      y: z.number().default(-40),
      w: z.number().default(160),
      h: z.number().default(80),
    }),
    capabilities: ['cad'],
    tunableFields: ['x', 'y', 'w', 'h'],
    setup(ctx) {
      const upsert = (c) => ctx.cad('rect-upsert', { x: c.x, y: c.y, w: c.w, h: c.h });
      ctx.on('scene', () => {});
      upsert(ctx.config);
      onChanged(ctx, ['x', 'y', 'w', 'h'], upsert);
    },
  },
  {
    id: `${PKG}/cad-physics`,
    name: 'CAD Physics',
    version: '0.1.0',
    category: 'cad',
    description: 'Starts and stops the linked CAD box\'s physics; reports its kinetic energy.',
    inputs: { run: { type: 'Sample' }, gravity: { type: 'Sample' }, scene: { type: 'Message' } },
    outputs: { ke: { type: 'Sample' }, objectCount: { type: 'Sample' } },
    configSchema: z.object({
      gravity: z.number().default(400),
      drag: z.number().min(0).default(0.08),
      ke: z.number().min(0).default(0),
    }),
    capabilities: ['cad'],
    tunableFields: ['ke'],
    setup(ctx) {
      const { config } = ctx;
      let gravity = config.gravity;
      ctx.on('run', (payload) => {
        if (runLevel(payload)) ctx.cad('physics-start', { gravity, drag: config.drag });
        else ctx.cad('physics-stop', {});
      });
      ctx.on('gravity', (payload) => {
        const g = sampleValue(payload);
        if (g === null) return;
        gravity = g;
        ctx.cad('physics-cfg', { gravity });
      });
      ctx.on('scene', (message) => {
        const count = sceneCount(message);
        if (count !== null) ctx.emit('objectCount', { timestamp: Date.now(), value: count });
      });
      onChanged(ctx, ['ke'], (c) => ctx.emit('ke', { timestamp: Date.now(), value: c.ke }));
    },
  },
  {
    id: `${PKG}/cad-fluid`,
    name: 'CAD Fluid',
    version: '0.1.0',
    category: 'cad',
    description: 'Starts and stops the linked CAD box\'s fluid simulation and sets its wind.',
    inputs: { run: { type: 'Sample' }, wind: { type: 'Sample' }, scene: { type: 'Message' } },
    outputs: {},
    configSchema: z.object({
      mode: z.enum(['plan', 'elevation']).default('plan'),
      wind: z.number().default(40),
      viscosity: z.number().min(0).default(0.0001),
    }),
    capabilities: ['cad'],
    tunableFields: [],
    setup(ctx) {
      const { config } = ctx;
      let wind = config.wind;
      ctx.on('run', (payload) => {
        if (runLevel(payload)) ctx.cad('fluid-start', { mode: config.mode, wind, viscosity: config.viscosity });
        else ctx.cad('fluid-stop', {});
      });
      ctx.on('wind', (payload) => {
        const w = sampleValue(payload);
        if (w === null) return;
        wind = w;
        ctx.cad('fluid-cfg', { wind });
      });
      ctx.on('scene', () => {});
    },
  },
];
