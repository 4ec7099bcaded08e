'use strict';
// The bundled CAD node family over the real protocol: listed before the user's plug-ins, the
// example graph's requests to the page, measurements fed back as tunables, and the pacing of
// requests that are never dropped.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startVedaved, sleep } = require('./vedaved-helpers');

const CAD_DEMO = path.join(__dirname, '..', '..', 'renderer', 'vedaved', 'examples', 'cad-demo.json');
const demo = () => JSON.parse(fs.readFileSync(CAD_DEMO, 'utf8'));
const CAD = 'vedaved-plugin-cad/';

function appDataWithCadCopy(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vedaved-cad-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const pkg = path.join(dir, 'vedaved-plugins', 'my-cad');
  fs.mkdirSync(pkg, { recursive: true });
  fs.writeFileSync(path.join(pkg, 'package.json'), '{"name":"vedaved-plugin-cad","vedaved":{"nodes":"nodes.js"}}');
  fs.writeFileSync(path.join(pkg, 'nodes.js'), `module.exports = ({ z }) => [{ id: 'vedaved-plugin-cad/cad-rect',
    name: 'Mine', version: '1.0.0', inputs: {}, outputs: {}, configSchema: z.object({}), setup() {} }];`);
  return dir;
}

test('the bundled package lists four CAD nodes first; a user copy of its ids is a fault', async (t) => {
  const appDataDir = appDataWithCadCopy(t);
  const side = await startVedaved(t, { appDataDir });
  const list = await side.op('vedaved-plugin-list');
  assert.equal(list.plugins.length, 1);
  assert.equal(list.plugins[0].name, 'vedaved-plugin-cad');
  assert.deepEqual(list.plugins[0].nodeIds, ['cad-scene', 'cad-rect', 'cad-physics', 'cad-fluid'].map((k) => CAD + k));
  assert.equal(list.faults.length, 1);
  assert.equal(list.faults[0].code, 'bad-node');
  assert.match(list.faults[0].message, /node id already taken: vedaved-plugin-cad\/cad-rect/);
  const { manifests } = await side.op('vedaved-plugin-manifests');
  const physics = manifests.find((m) => m.id === `${CAD}cad-physics`);
  assert.equal(physics.category, 'cad');
  assert.deepEqual(physics.capabilities, ['cad']);
  assert.deepEqual(Object.keys(physics.inputs), ['run', 'gravity', 'scene']);
  assert.deepEqual(Object.keys(physics.outputs), ['ke', 'objectCount']);
  assert.deepEqual(physics.configFields.map((f) => [f.name, f.default, Boolean(f.tunable)]),
    [['gravity', 400, false], ['drag', 0.08, false], ['ke', 0, true]]);
  const fluid = manifests.find((m) => m.id === `${CAD}cad-fluid`);
  assert.deepEqual(fluid.configFields.find((f) => f.name === 'mode').options, ['plan', 'elevation']);
});

test('the CAD example asks for its scene and rectangle, starts physics, and feeds ke and the count back', async (t) => {
  const side = await startVedaved(t);
  const reply = await side.op('vedaved-start', demo());
  assert.equal(reply.ok, true, JSON.stringify(reply));
  const cad = () => side.vedavedEvents().filter((e) => e.type === 'cad');
  await side.waitFor(() => cad().length >= 2 && cad(), 'scene and rectangle');
  const scene = cad().find((e) => e.op === 'scene');
  assert.deepEqual({ ...scene, timestamp: 0 },
    { type: 'cad', op: 'scene', nodeId: `${CAD}cad-scene`, instanceId: 'cad-scene-1', payload: {}, timestamp: 0 });
  const rect = cad().find((e) => e.op === 'rect-upsert');
  assert.equal(rect.instanceId, 'cad-rect-1');
  assert.deepEqual(rect.payload, { x: -80, y: -40, w: 160, h: 80 });

  // The run control turned on, then gravity moved.
  assert.equal((await side.op('vedaved-tunable-set', { instanceId: 'physicsRun', fieldName: 'value', value: 'true' })).ok, true);
  const start = await side.waitFor(() => cad().find((e) => e.op === 'physics-start'), 'physics-start');
  assert.deepEqual(start.payload, { gravity: 400, drag: 0.08 });
  assert.equal((await side.op('vedaved-tunable-set', { instanceId: 'gravity', fieldName: 'value', value: '250' })).ok, true);
  const cfg = await side.waitFor(() => cad().filter((e) => e.op === 'physics-cfg').find((e) => e.payload.gravity === 250), 'physics-cfg');
  assert.equal(cfg.instanceId, 'cad-physics-1');
  assert.equal((await side.op('vedaved-tunable-set', { instanceId: 'fluidRun', fieldName: 'value', value: 'true' })).ok, true);
  const fluid = await side.waitFor(() => cad().find((e) => e.op === 'fluid-start'), 'fluid-start');
  assert.deepEqual(fluid.payload, { mode: 'plan', wind: 40, viscosity: 0.0001 });

  // The page's measurements come back as tunables and leave on the published channels.
  const values = (channel) => side.vedavedEvents().filter((e) => e.type === 'value' && e.channel === channel).map((e) => e.value);
  assert.deepEqual(await side.op('vedaved-tunable-set', { instanceId: 'cad-physics-1', fieldName: 'ke', value: 12 }), { ok: true });
  await side.waitFor(() => values('ke').includes(12), 'ke 12 on channel ke');
  assert.deepEqual(await side.op('vedaved-tunable-set', { instanceId: 'cad-scene-1', fieldName: 'objectCount', value: 3 }), { ok: true });
  await side.waitFor(() => values('objectCount').includes(3), 'the count on channel objectCount');
  // An unchanged measurement sends nothing new.
  await side.op('vedaved-tunable-set', { instanceId: 'cad-physics-1', fieldName: 'ke', value: 12 });
  await sleep(100);
  assert.equal(values('ke').filter((v) => v === 12).length, 1);

  await side.op('vedaved-stop');
  await side.waitFor(() => side.vedavedEvents().find((e) => e.type === 'stopped'), 'stopped');
});

test('a burst of rectangle edits reaches the page paced, ending on the last value', async (t) => {
  const side = await startVedaved(t);
  assert.equal((await side.op('vedaved-start', demo())).ok, true);
  const upserts = () => side.vedavedEvents().filter((e) => e.type === 'cad' && e.op === 'rect-upsert');
  await side.waitFor(() => upserts().length === 1, 'the first rectangle');
  const t0 = Date.now();
  for (let x = 1; x <= 60; x += 1) {
    await side.op('vedaved-tunable-set', { instanceId: 'cad-rect-1', fieldName: 'x', value: x });
  }
  await side.waitFor(() => upserts().at(-1).payload.x === 60 && upserts(), 'the last edit');
  const elapsed = Date.now() - t0;
  const sent = upserts().length - 1;
  assert.ok(sent <= Math.ceil((elapsed / 1000) * 30) + 2, `${sent} requests in ${elapsed} ms`);
  const times = upserts().map((e) => e.timestamp);
  for (let i = 2; i < times.length; i += 1) assert.ok(times[i] - times[i - 1] >= 30, `gap ${times[i] - times[i - 1]} ms`);
  await side.op('vedaved-stop');
});
