'use strict';
// The Vedaved graph's inspector with the real graph item and editor: the "CAD target" row (no
// box, the boxes by id, "(none)" unlinking), the shared node fields only while the box is
// engaged, mixed values, one commit for all selected nodes as one undo step, the texts for no
// fields, and the rules for what a typed value may commit.

const test = require('node:test');
const assert = require('node:assert/strict');
const { bootApp } = require('../page-fixtures.js');

const STD = '@vedaved/nodes-stdlib/';
const plain = (v) => JSON.parse(JSON.stringify(v));
const tick = () => new Promise((r) => setTimeout(r, 20));
const node = (id, type, config, x, y) => ({ id, type: STD + type, config, _editor: { x, y } });
const SPEC = {
  vedavedGraphVersion: 2,
  nodes: [
    node('daq-1', 'sim-daq', { amplitude: 1 }, 0, 0),
    node('daq-2', 'sim-daq', { amplitude: 2 }, 0, 300),
    node('log-1', 'logger', {}, 400, 0),
    node('gain-1', 'gain', {}, 400, 300),
  ],
  edges: [],
};

let app;
let C;
test.before(async () => {
  app = await bootApp();
  C = app.C;
});
test.after(() => {
  app.window.clearInterval(C.state.autosaveTimer);
  app.close();
});

async function setUp() {
  C.clearActiveDuzurIzu();
  C.state.selectableItems.slice().forEach((it) => C.removeItemFromScene(it));
  const graph = C.createVedavedGraph(0, 0, undefined, undefined, { spec: plain(SPEC) });
  await graph.specReady;
  const body = app.document.createElement('div');
  app.document.body.appendChild(body);
  const provider = C.getInspector('vedaved-graph');
  const ctx = { item: graph };
  provider.buildBody(ctx, body);
  const sync = () => provider.syncBody(ctx, body);
  const select = (ids) => {
    graph.vedavedEditor.selectIds(ids);
    sync();
  };
  const notes = () => Array.from(body.querySelectorAll('.vinsp-note')).map((n) => n.textContent);
  const field = (name) => body.querySelector(`.vinsp-fields [data-field="${name}"]`);
  const rows = () => Array.from(body.querySelectorAll('.vinsp-fields .vinsp-row')).map((r) => r.dataset.row);
  return { graph, body, sync, select, notes, field, rows, cad: body.querySelector('.vinsp-cad') };
}

const amplitudes = (graph) => ['daq-1', 'daq-2'].map((id) => graph.vedavedEditor.getInstance(id).config.amplitude);

test('the CAD target row lists the boxes by id; "(none)" removes the link from the saved entry', async () => {
  const { graph, cad, sync } = await setUp();
  assert.equal(cad.disabled, true);
  assert.deepEqual(Array.from(cad.options).map((o) => o.textContent), ['No CAD 2D box on this page']);
  const a = C.createCadBox(900, 0, 500, 400, {});
  const b = C.createCadBox(900, 500, 500, 400, {});
  graph.cadItemId = b.id;
  sync();
  assert.equal(cad.disabled, false);
  assert.deepEqual(Array.from(cad.options).map((o) => o.textContent), ['(none)', a.id, b.id]);
  assert.equal(cad.value, b.id);
  cad.value = a.id;
  cad.dispatchEvent(new app.window.Event('change', { bubbles: true }));
  assert.equal(graph.cadItemId, a.id);
  cad.value = '';
  cad.dispatchEvent(new app.window.Event('change', { bubbles: true }));
  assert.equal('cadItemId' in graph, false);
  await C.savePage();
  const entry = app.readPage().items.find((it) => it.id === graph.id);
  assert.equal('cadItemId' in entry, false);
  // A link to a box that is gone shows "(none)".
  graph.cadItemId = 'gone';
  sync();
  assert.equal(cad.value, '');
});

test('node fields: only while engaged; one node without fields, mixed nodes without shared ones', async () => {
  const { graph, select, notes, rows } = await setUp();
  select(['daq-1', 'daq-2']);
  assert.deepEqual(rows(), [], 'not engaged: no fields');
  assert.deepEqual(notes(), []);
  C.setActiveDuzurIzu(graph.el);
  select(['gain-1']);
  assert.deepEqual(notes(), ['No inspector fields (lists/ports stay on-node)']);
  select(['daq-1', 'log-1']);
  assert.deepEqual(notes(), ['No shared config fields']);
  select([]);
  assert.deepEqual(notes(), []);
  assert.deepEqual(rows(), []);
  C.clearActiveDuzurIzu();
});

test('two sim-daq nodes: "Apply to 2 nodes", a mixed amplitude, typing 3 sets both as one undo step', async () => {
  const { graph, select, notes, field, rows, sync } = await setUp();
  C.setActiveDuzurIzu(graph.el);
  select(['daq-2', 'daq-1']);
  assert.deepEqual(notes(), ['Apply to 2 nodes']);
  assert.ok(rows().includes('amplitude') && rows().includes('waveform'), rows().join());
  const amp = field('amplitude');
  assert.equal(amp.value, '');
  assert.equal(amp.placeholder, '<mixed>');
  const waveform = field('waveform');
  assert.equal(waveform.value, 'sine', 'an equal value shows');

  const depth = C.state.undoStack.length;
  for (const bad of ['', 'abc']) {
    amp.value = bad;
    amp.dispatchEvent(new app.window.Event('change', { bubbles: true }));
  }
  await tick();
  assert.deepEqual(amplitudes(graph), [1, 2], 'empty and non-numeric entries commit nothing');
  amp.value = '3';
  amp.dispatchEvent(new app.window.Event('change', { bubbles: true }));
  await tick();
  assert.deepEqual(amplitudes(graph), [3, 3]);
  assert.equal(C.state.undoStack.length, depth + 1, 'one undo step');
  sync();
  assert.equal(field('amplitude').value, '3');
  assert.equal(field('amplitude').placeholder, '');
  const card = graph.el.querySelector('.cg-node[data-instance-id="daq-1"] .cg-field-row[data-field="amplitude"] input');
  assert.equal(card.value, '3', 'the card shows the new value');

  await C.undo();
  await tick();
  assert.deepEqual(amplitudes(graph), [1, 2]);

  // While the graph runs, a tunable field goes on to it the way the card's edits do.
  const sent = [];
  graph.vedavedEditor.setTunableSink((id, name, value) => sent.push([id, name, value]));
  const wasRunning = graph.isRunning;
  graph.isRunning = () => true;
  try {
    select(['daq-1', 'daq-2']);
    field('amplitude').value = '4';
    field('amplitude').dispatchEvent(new app.window.Event('change', { bubbles: true }));
    await tick();
    assert.deepEqual(sent.sort(), [['daq-1', 'amplitude', 4], ['daq-2', 'amplitude', 4]]);
    sent.length = 0;
    field('waveform').value = 'square';
    field('waveform').dispatchEvent(new app.window.Event('change', { bubbles: true }));
    await tick();
    assert.deepEqual(sent, [], 'a field the graph cannot take live is not forwarded');
  } finally {
    graph.isRunning = wasRunning;
    graph.vedavedEditor.setTunableSink(null);
  }
  C.clearActiveDuzurIzu();
});

test('committable values: clamped numbers, capped texts, known options only', () => {
  const { committable, sharedFields } = C.vedavedInspector;
  const num = { name: 'n', type: 'number', min: 0, max: 10 };
  const cases = [
    [num, '5', 5], [num, ' 12 ', 10], [num, '-3', 0], [num, '', undefined], [num, 'x', undefined], [num, 'Infinity', undefined],
    [{ name: 's', type: 'string' }, 'a'.repeat(10005), 'a'.repeat(10000)],
    [{ name: 'e', type: 'enum', options: ['a', 'b'] }, 'b', 'b'], [{ name: 'e', type: 'enum', options: ['a', 'b'] }, '', undefined],
    [{ name: 'b', type: 'boolean' }, true, true],
  ];
  for (const [field, raw, want] of cases) assert.equal(committable(field, raw), want, `${field.type} ${String(raw).slice(0, 12)}`);
  const fields = (list) => ({ manifest: { configFields: list } });
  const shared = sharedFields([
    fields([{ name: 'port', type: 'string', widget: 'serial-port' }, { name: 'tags', type: 'string-list' }, { name: 'a', type: 'number' }, { name: 'b', type: 'string' }]),
    fields([{ name: 'b', type: 'string' }, { name: 'a', type: 'number' }, { name: 'port', type: 'string', widget: 'serial-port' }]),
  ]);
  assert.deepEqual(plain(shared.map((f) => f.name)), ['a', 'b']);
});
