'use strict';
// Plug-in manifests over a fake bridge: the start-up merge after the standard library, the
// rescan that swaps the plug-in entries, and the structured failures.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

const GAIN = '@vedaved/nodes-stdlib/gain';
const plain = (v) => JSON.parse(JSON.stringify(v));

function cadManifest(id, extra) {
  return {
    id,
    name: `CAD ${id.split('/').pop()}`,
    version: '1.2.0',
    category: 'cad',
    description: 'A <b>plug-in</b> node',
    capabilities: ['cad'],
    inputs: { scene: { type: 'Message' }, bad: { description: 'no type' }, num: { type: 3 } },
    outputs: { out: { type: 'Sample', description: 'value' } },
    configFields: [{ name: 'width', type: 'number', optional: false, default: 10 }],
    ...extra,
  };
}

const STARTUP = [
  { id: GAIN, name: 'Impostor gain' },
  cadManifest('vedaved-plugin-cad/cad-rect'),
  { name: 'no id' },
  { id: 'vedaved-plugin-min/bare', inputs: 'not ports', capabilities: 'x' },
  cadManifest('vedaved-plugin-cad/cad-rect', { name: 'Second copy' }),
];

let app;
const warnings = [];
const events = [];
let answer = null;

test.before(async () => {
  app = loadApp({
    api: { vedavedListPluginManifests: async () => ({ manifests: plain(STARTUP), lastUpdatedAt: 1 }) },
    beforeScripts(window) {
      window.console.warn = (...args) => warnings.push(args.join(' '));
      window.console.info = () => {};
      window.addEventListener('vedaved-manifests-updated', (e) => events.push(plain(e.detail)));
    },
  });
  await app.C.vedavedPluginManifests.ready;
});
test.after(() => app.close());

const list = () => app.window.VedavedRete.nodeManifests;
const ids = () => plain(list().map((m) => m.id));
const stdlibCount = () => app.C.vedavedStdlibManifests.length;

function setRescan(fn) {
  app.window.electronAPI.vedavedRescanPlugins = fn;
}

test('the start-up merge appends plug-ins after the standard library', () => {
  const pm = app.C.vedavedPluginManifests;
  assert.deepEqual(ids().slice(stdlibCount()), ['vedaved-plugin-cad/cad-rect', 'vedaved-plugin-min/bare']);
  assert.equal(list().find((m) => m.id === GAIN).name, 'Gain', 'the standard manifest stays');
  assert.deepEqual(warnings.filter((w) => w.startsWith('[vedaved-plugin-manifests] skipping duplicate id (stdlib wins):')),
    [`[vedaved-plugin-manifests] skipping duplicate id (stdlib wins): ${GAIN}`,
      '[vedaved-plugin-manifests] skipping duplicate id (stdlib wins): vedaved-plugin-cad/cad-rect']);
  const rect = plain(list()[stdlibCount()]);
  assert.deepEqual(rect.inputs, { scene: { type: 'Message' } }, 'ports without a string type are dropped');
  assert.deepEqual(rect.outputs, { out: { type: 'Sample', description: 'value' } });
  assert.equal(rect.name, 'CAD cad-rect');
  assert.deepEqual(plain(list()[stdlibCount() + 1]), {
    id: 'vedaved-plugin-min/bare', name: 'vedaved-plugin-min/bare', version: '0.0.0',
    capabilities: [], inputs: {}, outputs: {}, configFields: [],
  });
  assert.equal(pm.isPluginId('vedaved-plugin-cad/cad-rect'), true);
  assert.equal(pm.isPluginId(GAIN), false);
  assert.deepEqual(events, [{ added: 2, removed: [], totalManifests: stdlibCount() + 2 }]);
  assert.equal(Object.isFrozen(list()), false);
});

test('a rescan swaps the plug-in entries and always announces', async () => {
  const pm = app.C.vedavedPluginManifests;
  events.length = 0;
  setRescan(async () => ({ ok: true, manifests: plain(STARTUP.slice(1, 4)) }));
  let r = await pm.refresh();
  assert.deepEqual(plain(r), {
    ok: true, added: ['vedaved-plugin-cad/cad-rect', 'vedaved-plugin-min/bare'], removed: [],
    totalManifests: stdlibCount() + 2,
  }, 'the same plug-ins come back as added');
  assert.deepEqual(events, [{ added: 2, removed: [], totalManifests: stdlibCount() + 2 }]);

  setRescan(async () => ({ ok: true, manifests: [cadManifest('vedaved-plugin-cad/cad-fluid')] }));
  r = await pm.refresh();
  assert.deepEqual(plain(r.removed), ['vedaved-plugin-cad/cad-rect', 'vedaved-plugin-min/bare']);
  assert.deepEqual(ids().slice(stdlibCount()), ['vedaved-plugin-cad/cad-fluid']);
  assert.equal(pm.isPluginId('vedaved-plugin-cad/cad-rect'), false);
  assert.equal(ids().slice(0, stdlibCount()).join(), app.C.vedavedStdlibManifests.map((m) => m.id).join());

  setRescan(async () => ({ ok: true }));
  r = await pm.refresh();
  assert.deepEqual(plain(r), { ok: true, added: [], removed: ['vedaved-plugin-cad/cad-fluid'], totalManifests: stdlibCount() });
  assert.equal(events.length, 3);
});

test('refusals and failures come back structured and leave the list', async () => {
  const pm = app.C.vedavedPluginManifests;
  setRescan(async () => ({ ok: true, manifests: [cadManifest('vedaved-plugin-cad/cad-rect')] }));
  await pm.refresh();
  const before = ids();
  events.length = 0;
  const refusal = { ok: false, code: 'graph-running', message: 'stop the running graph before a rescan' };
  const cases = [
    [async () => ({ ...refusal }), refusal],
    [async () => null, { ok: false, code: 'unknown', message: 'rescan returned no result' }],
    [async () => { throw new Error('channel closed'); }, { ok: false, code: 'ipc-threw', message: 'channel closed' }],
    [undefined, {
      ok: false, code: 'no-ipc',
      message: 'electronAPI.vedavedRescanPlugins unavailable (smoke harness without preload?)',
    }],
  ];
  for (const [fn, want] of cases) {
    setRescan(fn);
    assert.deepEqual(plain(await pm.refresh()), want, want.code);
  }
  assert.deepEqual(ids(), before);
  assert.deepEqual(events, []);
});

test('without the bridge member the start-up merge is skipped; a failed fetch only warns; an odd reply is ignored', async () => {
  const cases = [
    [{}, []],
    [{ vedavedListPluginManifests: async () => { throw new Error('down'); } }, ['[vedaved-plugin-manifests] fetch failed: down']],
    [{ vedavedListPluginManifests: async () => ({ manifests: [], lastUpdatedAt: null, code: 'sidecar-unavailable' }) },
      ['[vedaved-plugin-manifests] fetch failed: sidecar-unavailable']],
    [{ vedavedListPluginManifests: async () => ({ nothing: true }) }, []],
  ];
  for (const [api, want] of cases) {
    const seen = [];
    const other = loadApp({
      api,
      beforeScripts(window) { window.console.warn = (...args) => seen.push(args.join(' ')); },
    });
    try {
      await other.C.vedavedPluginManifests.ready;
      assert.equal(other.window.VedavedRete.nodeManifests.length, other.C.vedavedStdlibManifests.length);
      assert.deepEqual(seen.filter((w) => w.includes('fetch failed')), want);
    } finally {
      other.close();
    }
  }
});
