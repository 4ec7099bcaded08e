'use strict';
// The node palette in the page over a stand-in editor: type-to-find, sections in category
// order, the "On graph" instances, Enter and Escape, click and drag to add, and Rescan.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');
const find = require('../../../renderer/vedaved/vedaved-palette-find.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const tick = () => new Promise((r) => setTimeout(r, 0));
const DAQ = '@vedaved/nodes-stdlib/sim-daq';
const LOGGER = '@vedaved/nodes-stdlib/logger';
const GAIN = '@vedaved/nodes-stdlib/gain';

let app;
test.before(() => { app = loadApp(); });
test.after(() => app.close());

function standIn(nodes) {
  const calls = [];
  const editor = {
    viewport: { x: 0, y: 0, k: 1 },
    addNodeFromManifest: (id, pos) => { calls.push(['add', id, pos === undefined ? null : plain(pos)]); return Promise.resolve(null); },
    getSpec: () => ({ vedavedGraphVersion: 2, nodes: nodes || [], edges: [] }),
    fitInstance: (id) => calls.push(['frame', id]),
    getViewport: () => editor.viewport,
  };
  return { editor, calls };
}

function mount(nodes) {
  const d = app.document;
  const item = d.body.appendChild(d.createElement('div'));
  const el = item.appendChild(d.createElement('div'));
  const editorEl = item.appendChild(d.createElement('div'));
  editorEl.className = 'cg-editor';
  const { editor, calls } = standIn(nodes);
  const palette = app.C.vedavedNodePalette.attach(el, editor);
  const field = el.querySelector('.cg-palette-find');
  const type = (text) => {
    field.value = text;
    field.dispatchEvent(new app.window.Event('input', { bubbles: true }));
  };
  const key = (k, extra) => field.dispatchEvent(new app.window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra }));
  const typeNames = () => [...el.querySelectorAll('.cg-palette-type .cg-palette-name')].map((e) => e.textContent);
  const sections = () => [...el.querySelectorAll('.cg-palette-cat')].map((e) => e.textContent);
  const empty = () => (el.querySelector('.cg-palette-empty') || {}).textContent;
  return { el, item, editorEl, editor, calls, palette, field, type, key, typeNames, sections, empty };
}

test('matching rules: tokens, haystacks and the Enter action', () => {
  assert.deepEqual(find.tokens('  Sim   DAQ '), ['sim', 'daq']);
  assert.equal(find.queryIsEmpty(' \t'), true);
  assert.equal(find.hayMatches('Simulated DAQ Source', 'daq sim'), true);
  assert.equal(find.hayMatches('Simulated DAQ Source', 'sim logger'), false);
  const m = { id: 'x/t', name: 'T', category: 'cad', description: 'Draws' };
  assert.equal(find.manifestHaystack(m), 'T x/t cad Draws');
  assert.equal(find.instanceHaystack({ id: 't-1', type: 'x/t', config: { name: 'n', label: 'front' } }, m), 't-1 x/t T cad n front');
  assert.deepEqual(find.filterInstances([{ id: 'a', type: 'x/t' }], new Map([['x/t', m]]), ''), []);
  const one = [{ id: 'i' }];
  const cases = [
    [[{ id: 'a' }, { id: 'b' }], one, { kind: 'frame', id: 'i' }],
    [[{ id: 'a' }], [], { kind: 'add', id: 'a' }],
    [[{ id: 'a' }, { id: 'b' }], [], null],
    [[{ id: 'a' }], [{ id: 'i' }, { id: 'j' }], null],
  ];
  for (const [types, instances, want] of cases) assert.deepEqual(find.pickEnterAction(types, instances), want);
});

test('the palette lists every type by category and finds by all tokens', () => {
  const p = mount([
    { id: 'sim-daq-1', type: DAQ, config: {} },
    { id: 'channel-publish-1', type: '@vedaved/nodes-stdlib/channel-publish', config: { label: 'front' } },
  ]);
  assert.equal(p.el.classList.contains('cg-palette'), true);
  assert.equal(p.field.placeholder, 'Find\u2026');
  assert.match(p.field.title, /^Filter node types\. .*Ctrl\+F focuses this field\.$/);
  assert.equal(p.el.querySelector('.cg-palette-rescan').textContent, 'Rescan');
  assert.equal(p.typeNames().length, app.C.vedavedStdlibManifests.length);
  assert.deepEqual(p.sections(), ['source', 'process', 'sink', 'Channel', 'llm'], 'category order');
  assert.equal(p.el.querySelector('.cg-palette-on-graph'), null, 'no instances without a query');
  const daqRow = p.el.querySelector(`.cg-palette-type[data-type-id="${DAQ}"]`);
  assert.equal(daqRow.title, `Generates synthetic Sample data at a configurable rate.\n${DAQ}\nv0.0.1`);

  p.type('sim daq');
  assert.deepEqual(p.typeNames(), ['Simulated DAQ Source']);
  assert.deepEqual(p.sections(), ['On graph', 'source']);
  p.type('stdlib logger');
  assert.deepEqual(p.typeNames(), ['Console Logger']);
  p.type('xyz');
  assert.deepEqual(p.typeNames(), []);
  assert.equal(p.empty(), 'No matching nodes');
  p.type('front');
  const inst = p.el.querySelector('.cg-palette-instance');
  assert.equal(inst.querySelector('.cg-palette-inst-id').textContent, 'channel-publish-1');
  assert.equal(inst.querySelector('.cg-palette-inst-sub').textContent, 'front');
  assert.equal(inst.title, 'Frame channel-publish-1\nPublish');
  inst.click();
  assert.deepEqual(p.calls, [['frame', 'channel-publish-1']]);
  p.palette.destroy();
  assert.equal(p.el.textContent, '');
});

test('Enter frames one instance or adds one type; Escape clears, then leaves', () => {
  const p = mount([{ id: 'logger-1', type: LOGGER, config: {} }]);
  p.type('nodes-stdlib'); // every type and the one instance
  p.key('Enter');
  p.type('logger-1 ');
  p.key('Enter');
  p.type('gain');
  p.key('Enter');
  p.type('sim'); // two types, no instance
  p.key('Enter');
  assert.deepEqual(p.calls, [['frame', 'logger-1'], ['frame', 'logger-1'], ['add', GAIN, null]]);
  p.field.focus();
  p.key('Escape');
  assert.equal(p.field.value, '');
  assert.equal(p.typeNames().length, app.C.vedavedStdlibManifests.length);
  assert.equal(app.document.activeElement, p.field);
  p.key('Escape');
  assert.notEqual(app.document.activeElement, p.field);
  p.palette.focusFind();
  assert.equal(app.document.activeElement, p.field);
  p.palette.destroy();
});

test('a click adds without a position; a drag drops at the pointer in content units', async () => {
  const p = mount([]);
  const row = p.el.querySelector(`.cg-palette-type[data-type-id="${GAIN}"]`);
  row.click();
  assert.deepEqual(p.calls, [['add', GAIN, null]]);

  const w = app.window;
  const pointer = (target, type, x, y) => target.dispatchEvent(new w.MouseEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true }));
  p.editorEl.getBoundingClientRect = () => ({ left: 200, top: 100, width: 400, height: 300, right: 600, bottom: 400 });
  const elementFromPoint = app.document.elementFromPoint;
  app.document.elementFromPoint = () => p.editorEl;
  app.C.state.zoom = 2;
  p.editor.viewport = { x: 20, y: 10, k: 0.5 };
  try {
    pointer(row, 'pointerdown', 10, 10);
    pointer(w, 'pointermove', 16, 4);
    assert.equal(app.document.querySelector('.cg-palette-drag-label'), null, 'within 6 px: no drag');
    pointer(w, 'pointermove', 100, 200);
    const label = app.document.querySelector('.cg-palette-drag-label');
    assert.equal(label.textContent, 'Gain');
    assert.deepEqual([label.style.left, label.style.top], ['108px', '208px']);
    pointer(w, 'pointerup', 300, 250);
    row.click(); // the click the release makes
    assert.equal(app.document.querySelector('.cg-palette-drag-label'), null);
    // (300 - 200) / 2 = 50 -> (50 - 20) / 0.5 = 60 -> 60 - 80; (250 - 100) / 2 = 75 -> 130 -> 130 - 16
    assert.deepEqual(p.calls.slice(1), [['add', GAIN, { x: -20, y: 114 }]]);

    app.document.elementFromPoint = () => app.document.body;
    pointer(row, 'pointerdown', 10, 10);
    pointer(w, 'pointermove', 100, 200);
    pointer(w, 'pointerup', 100, 200);
    assert.equal(p.calls.length, 2, 'a release elsewhere adds nothing');
    await tick();
    row.click();
    assert.equal(p.calls.length, 3, 'a later click adds again');
  } finally {
    app.document.elementFromPoint = elementFromPoint;
    app.C.state.zoom = 1;
    p.palette.destroy();
  }
});

test('Rescan toasts the counts, shows new categories in order and keeps outside text as text', async () => {
  const p = mount([]);
  const toasts = () => [...app.document.querySelectorAll('#toast-stack .toast')].map((t) => [t.className, t.textContent]);
  const api = app.window.electronAPI;
  const manifests = [
    { id: 'vedaved-plugin-cad/cad-rect', name: '<img src=x onerror="window.hit=1">', category: 'cad', version: '1.0.0', inputs: {}, outputs: {} },
    { id: 'vedaved-plugin-x/odd', name: 'Odd', category: 'my cat', inputs: {}, outputs: {} },
  ];
  api.vedavedRescanPlugins = async () => ({ ok: true, manifests });
  const button = p.el.querySelector('.cg-palette-rescan');
  button.click();
  assert.equal(button.disabled, true);
  await app.C.vedavedPluginManifests.refresh();
  await tick();
  assert.equal(button.disabled, false);
  assert.deepEqual(toasts().pop(), ['toast toast-info', 'Plugins: 2 added, 0 removed']);
  const s = p.sections();
  assert.ok(s.indexOf('CAD') === s.indexOf('Channel') + 1, s.join());
  assert.equal(s[s.length - 1], 'my cat', 'unknown categories follow the known ones');
  assert.ok(p.el.querySelector('.cg-cat-my-cat'));
  assert.equal(p.el.querySelector('img'), null);
  assert.ok(p.typeNames().includes(manifests[0].name));

  api.vedavedRescanPlugins = async () => ({ ok: false, code: 'graph-running', message: 'stop the running graph before a rescan' });
  button.click();
  await app.C.vedavedPluginManifests.refresh();
  await tick();
  assert.deepEqual(toasts().pop(), ['toast toast-warn', 'stop the running graph before a rescan']);

  const manager = app.C.vedavedPluginManifests;
  app.C.vedavedPluginManifests = { refresh: async () => { throw new Error('boom'); } };
  button.click();
  await tick();
  await tick();
  assert.deepEqual(toasts().pop(), ['toast toast-error', 'Rescan threw: boom']);
  app.C.vedavedPluginManifests = undefined;
  button.click();
  assert.deepEqual(toasts().pop(), ['toast toast-error', 'Plugin manifest API not available']);
  app.C.vedavedPluginManifests = manager;
  p.palette.destroy();
});
