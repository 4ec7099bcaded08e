'use strict';
// Plug-ins from the data folder (loaded lazily, checked, confined to their folder) and how node
// errors, log floods and stray timers are handled, using the test plug-in's nodes.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { node, edge, graph, startVedaved, sleep } = require('./vedaved-helpers');

const FIXTURES = path.join(__dirname, '..', 'fixtures');

function appDataWithPlugins(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vedaved-plugins-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const plugins = path.join(dir, 'vedaved-plugins');
  fs.cpSync(path.join(FIXTURES, 'vedaved-plugins'), plugins, { recursive: true });
  fs.symlinkSync(path.join(FIXTURES, 'vedaved-plugin-outside'), path.join(plugins, 'linked'));
  fs.mkdirSync(path.join(plugins, 'not-a-plugin'));
  fs.writeFileSync(path.join(plugins, 'not-a-plugin', 'package.json'), '{"name":"left-pad"}');
  return dir;
}

// The sidecar's own bundled package always comes first; these tests look at the user's.
const BUNDLED = 'vedaved-plugin-cad';
const userPlugins = (list) => list.plugins.filter((p) => p.name !== BUNDLED);
const userManifests = (list) => list.filter((m) => !m.id.startsWith(`${BUNDLED}/`));

const plug = (id, key, config = {}) => ({ id, type: `vedaved-plugin-good/${key}`, config });

test('plug-ins: one loads, three faults, manifests derived, rescan refused while running', async (t) => {
  const appDataDir = appDataWithPlugins(t);
  const side = await startVedaved(t, { appDataDir });
  const list = await side.op('vedaved-plugin-list');
  assert.equal(list.plugins[0].name, BUNDLED);
  const mine = userPlugins(list);
  assert.equal(mine.length, 1);
  assert.deepEqual(mine[0], {
    name: 'vedaved-plugin-good', version: '1.2.3',
    packageDir: fs.realpathSync(path.join(appDataDir, 'vedaved-plugins', 'good')),
    nodeIds: ['vedaved-plugin-good/counter', 'vedaved-plugin-good/faulty'],
  });
  const byCode = Object.fromEntries(list.faults.map((f) => [f.code, f]));
  assert.deepEqual(Object.keys(byCode).sort(), ['bad-node', 'load-failed', 'outside-folder']);
  for (const f of list.faults) assert.equal(f.source, 'plugin');
  assert.match(byCode['bad-node'].message, /@vedaved\/nodes-stdlib\/gain/);
  assert.match(byCode['load-failed'].message, /plug-in exploded/);
  assert.match(byCode['outside-folder'].packageDir, /linked$/);
  assert.equal(typeof list.lastUpdatedAt, 'number');

  const manifests = userManifests((await side.op('vedaved-plugin-manifests')).manifests);
  assert.deepEqual(manifests.map((m) => m.id), mine[0].nodeIds);
  const burst = manifests[0].configFields.find((f) => f.name === 'burst');
  assert.deepEqual(burst, { name: 'burst', type: 'number', optional: false, default: 1, min: -9007199254740991 });
  assert.equal(manifests[0].configFields.find((f) => f.name === 'every').min, 1);
  assert.deepEqual(Object.keys(manifests[1].outputs), ['out']);

  assert.equal((await side.op('vedaved-start', graph([plug('c', 'counter', { every: 50 })]))).ok, true);
  assert.equal((await side.op('vedaved-plugin-rescan')).code, 'graph-running');
  await side.op('vedaved-stop');
  fs.rmSync(path.join(appDataDir, 'vedaved-plugins', 'throwing'), { recursive: true });
  const rescan = await side.op('vedaved-plugin-rescan');
  assert.equal(rescan.ok, true);
  assert.equal(userManifests(rescan.manifests).length, 2);
  assert.equal((await side.op('vedaved-plugin-list')).faults.length, 2);
});

test('plug-ins load at the first Vedaved request, not at start', async (t) => {
  const appDataDir = appDataWithPlugins(t);
  const side = await startVedaved(t, { appDataDir });
  fs.rmSync(path.join(appDataDir, 'vedaved-plugins', 'good'), { recursive: true });
  assert.deepEqual(userPlugins(await side.op('vedaved-plugin-list')), []);
});

test('throws, rejections, error() and undeclared ports become error events and error messages', async (t) => {
  const side = await startVedaved(t, { appDataDir: appDataWithPlugins(t) });
  for (const mode of ['throw', 'reject', 'error', 'port']) {
    const spec = graph([
      node('ctl', 'channel-control', { name: 'x', value: '3' }),
      plug('f', 'faulty', { mode }),
      node('log', 'logger', { label: 'errs' }),
    ], [edge('ctl', 'sample', 'f', 'in'), edge('f', 'error', 'log', 'message')]);
    assert.equal((await side.op('vedaved-start', spec)).ok, true);
    const err = await side.waitFor(() => side.vedavedEvents().filter((e) => e.type === 'error').at(-1), mode);
    const row = await side.waitFor(() => side.vedavedEvents().find((e) => e.type === 'log' && e.message.startsWith('[errs]') && e.timestamp >= err.timestamp), `${mode} row`);
    assert.equal(err.instanceId, 'f');
    assert.equal(err.nodeId, 'vedaved-plugin-good/faulty');
    const expected = { throw: 'bad sample 3', reject: 'async trouble', error: 'reported trouble', port: 'undeclared output port: nowhere' }[mode];
    assert.equal(err.message, expected);
    assert.match(row.message, new RegExp(`device=f .*body=\\{"message":"${expected}"`));
    assert.ok(side.vedavedEvents().some((e) => e.type === 'status' && e.instanceId === 'f' && e.state === 'error'));
    await side.op('vedaved-stop');
    await side.waitFor(() => side.vedavedEvents().filter((e) => e.type === 'stopped').length, 'stopped');
    side.events.lines.length = 0;
  }
});

test('a setup failure disposes the nodes set up so far', async (t) => {
  const side = await startVedaved(t, { appDataDir: appDataWithPlugins(t) });
  const spec = graph([node('src', 'sim-daq', { rateHz: 100 }), node('log', 'logger'), plug('bad', 'faulty', { mode: 'setup' })],
    [edge('src', 'out', 'log', 'sample')]);
  assert.deepEqual(await side.op('vedaved-start', spec), { ok: false, code: 'node-setup-failed', message: 'bad: setup refused' });
  await sleep(300);
  assert.deepEqual(side.vedavedEvents(), []);
  assert.equal((await side.op('vedaved-status')).state, 'idle');
});

test('over 200 log lines a second per node are counted and reported once', async (t) => {
  const side = await startVedaved(t, { appDataDir: appDataWithPlugins(t) });
  const spec = graph([node('ctl', 'channel-control', { name: 'x', value: '1' }), plug('f', 'faulty', { mode: 'chatty' })],
    [edge('ctl', 'sample', 'f', 'in')]);
  await side.op('vedaved-start', spec);
  const note = await side.waitFor(() => side.vedavedEvents().find((e) => e.type === 'log' && e.level === 'warn'), 'the count', 3000);
  assert.equal(note.message, '300 log lines over 200 per second were not shown');
  assert.equal(side.vedavedEvents().filter((e) => e.type === 'log' && e.instanceId === 'f' && e.level === 'info').length, 200);
});

test('a stray timer of a stopped run never publishes into the next run', async (t) => {
  const side = await startVedaved(t, { appDataDir: appDataWithPlugins(t) });
  await side.op('vedaved-start', graph([plug('late', 'faulty', { mode: 'late' })]));
  await sleep(100);
  await side.op('vedaved-stop');
  await side.op('vedaved-start', graph([node('g', 'gain')]));
  side.events.lines.length = 0;
  await sleep(300);
  assert.equal(side.vedavedEvents().filter((e) => e.message === 'still here').length, 0);
});

test('the delivery queue holds at most 100,000 messages and reports the rest', async () => {
  const { z } = require('zod');
  const { Executor } = require('../../sidecar/vedaved/executor');
  const { PanelChannels } = require('../../sidecar/vedaved/panels');
  const events = [];
  const flood = {
    id: 'x/flood', inputs: {}, outputs: { out: { type: 'Sample' } }, configSchema: z.object({}),
    setup(ctx) {
      for (let i = 0; i < 120000; i += 1) ctx.emit('out', { timestamp: 0, value: i });
    },
  };
  let received = 0;
  const sink = {
    id: 'x/sink', inputs: { in: { type: 'Sample' } }, outputs: {}, configSchema: z.object({}),
    setup(ctx) { ctx.on('in', () => { received += 1; }); },
  };
  const exec = new Executor({
    emit: (e) => events.push(e), emitPanel: () => {}, panels: new PanelChannels(() => {}),
    definitions: () => new Map([[flood.id, flood], [sink.id, sink]]),
  });
  const reply = await exec.start({
    nodes: [{ id: 's', type: 'x/sink' }, { id: 'f', type: 'x/flood' }],
    edges: [{ from: { node: 'f', port: 'out' }, to: { node: 's', port: 'in' } }],
  });
  assert.equal(reply.ok, true);
  await sleep(1300);
  assert.equal(received, 100000);
  assert.ok(events.some((e) => e.type === 'log' && e.message === '20000 messages dropped: the delivery queue is full'));
  await exec.stop();
});
