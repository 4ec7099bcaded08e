'use strict';
// The Vedaved graph editor in the page: placement on the category grid, layout repair on load,
// node removal with its wires and groups, dragging a selection, scope traces, cleared number
// fields, spec round trips and plug-in entries kept through a load and a save.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');
const cards = require('../../../renderer/vedaved/vedaved-graph-cards.js');
const wires = require('../../../renderer/vedaved/vedaved-graph-wires.js');
const style = require('../../../renderer/vedaved/vedaved-category-style.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const SIM = '@vedaved/nodes-stdlib/sim-daq';
const SCOPE = '@vedaved/nodes-stdlib/scope';
const LOGGER = '@vedaved/nodes-stdlib/logger';
const tick = () => new Promise((r) => setTimeout(r, 5));

let app;
let graph;
let box;
test.before(() => { app = loadApp(); });
test.after(() => app.close());
test.beforeEach(() => {
  box = app.document.body.appendChild(app.document.createElement('div'));
  box.className = 'cg-editor';
  graph = app.C.vedavedGraph.create(box, {});
});
test.afterEach(() => { graph.destroy(); box.remove(); });

const manifestOfCategory = (category) => app.window.VedavedRete.nodeManifests.find((m) => m.category === category);
const at = (spec, id) => plain(spec.nodes.find((n) => n.id === id)._editor);

test('clicked nodes take the first free slot of their category column', async () => {
  assert.equal(await graph.addNodeFromManifest(SIM), 'sim-daq-1');
  assert.equal(await graph.addNodeFromManifest(SIM), 'sim-daq-2');
  const processId = await graph.addNodeFromManifest(manifestOfCategory('process').id);
  const spec = graph.getSpec();
  assert.deepEqual(at(spec, 'sim-daq-1'), { x: 80, y: 60 });
  assert.deepEqual(at(spec, 'sim-daq-2'), { x: 80, y: 200 });
  assert.deepEqual(at(spec, processId), { x: 560, y: 60 });
  assert.equal(await graph.addNodeFromManifest('@nobody/none'), null);
  assert.deepEqual(plain(graph.getInstance('sim-daq-1').config),
    { waveform: 'sine', rateHz: 10, amplitude: 1, offset: 0, frequencyHz: 0.5 });
  const outs = graph.getInstance('sim-daq-1').outputs.map((p) => p[0]);
  assert.deepEqual(plain(outs), ['out', 'error']);
});

test('a pile of nodes is spread on the grid and fitted; a spread layout is kept', async () => {
  const node = (id, type, x, y) => ({ id, type, config: {}, _editor: { x, y } });
  await graph.setSpec({
    vedavedGraphVersion: 2,
    nodes: [node('a', SIM, 0, 0), node('b', SIM, 0, 0), node('c', LOGGER, 0, 0)],
    edges: [],
    _editor: { version: 2, viewport: { x: 5, y: 6, k: 1.5 } },
  });
  let spec = graph.getSpec();
  assert.deepEqual([at(spec, 'a'), at(spec, 'b')], [{ x: 80, y: 60 }, { x: 80, y: 200 }]);
  assert.equal(at(spec, 'c').y, 60);
  assert.notDeepEqual(plain(spec._editor.viewport), { x: 5, y: 6, k: 1.5 }, 'fitted, not the stored view');

  await graph.setSpec({
    vedavedGraphVersion: 2,
    nodes: [node('a', SIM, 0, 0), node('b', SIM, 500, 0), node('c', LOGGER, 0, 400)],
    edges: [],
    _editor: { version: 2, viewport: { x: 5, y: 6, k: 1.5 } },
  });
  spec = graph.getSpec();
  assert.deepEqual([at(spec, 'a'), at(spec, 'b'), at(spec, 'c')], [{ x: 0, y: 0 }, { x: 500, y: 0 }, { x: 0, y: 400 }]);
  assert.deepEqual(plain(spec._editor.viewport), { x: 5, y: 6, k: 1.5 });
});

test('a spec survives a load and a save key for key, with entries of missing plug-ins kept', async () => {
  const doc = {
    vedavedGraphVersion: 2,
    nodes: [
      { id: 'sim-daq-1', type: SIM, config: { rateHz: 5 }, _editor: { x: 80, y: 60 } },
      { id: 'logger-1', type: LOGGER, config: {}, _editor: { x: 800, y: 60 } },
      { id: 'fx-1', type: '@someone/not-installed/fx', config: { gain: 2 }, _editor: { x: 300, y: 300 } },
    ],
    edges: [
      { from: { node: 'sim-daq-1', port: 'error' }, to: { node: 'logger-1', port: 'message' } },
      { from: { node: 'sim-daq-1', port: 'out' }, to: { node: 'fx-1', port: 'in' } },
    ],
    _editor: {
      version: 2, viewport: { x: 10, y: 20, k: 1 },
      groups: [{ id: 'g-1', title: 'Pair', collapsed: false, memberIds: ['sim-daq-1', 'logger-1'], x: 1, y: 2, w: 300, h: 200 }],
    },
  };
  await graph.setSpec(doc);
  const spec = plain(graph.getSpec());
  assert.deepEqual(spec.nodes, doc.nodes);
  assert.deepEqual(spec.edges, doc.edges);
  assert.deepEqual(spec._editor, doc._editor);
  assert.ok(box.querySelector('path.cg-wire.cg-wire-error'), 'the error edge is drawn as an error wire');
  const card = box.querySelector('.cg-node[data-instance-id="logger-1"]');
  assert.equal(graph.instanceIdFromElement(card.querySelector('.cg-node-header')), 'logger-1');
});

test('removing a node takes its wires first; the last member leaving dissolves its group', async () => {
  await graph.setSpec({
    vedavedGraphVersion: 2,
    nodes: [
      { id: 's', type: SIM, config: {}, _editor: { x: 0, y: 0 } },
      { id: 'p', type: SCOPE, config: {}, _editor: { x: 400, y: 0 } },
    ],
    edges: [{ from: { node: 's', port: 'out' }, to: { node: 'p', port: 'sample' } }],
  });
  assert.equal(graph.getSpec().edges.length, 1);
  graph.selectIds(['s', 'p']);
  const gid = graph.groupSelected();
  assert.equal(gid, 'g-1');
  assert.equal(graph.getSelectedGroupId(), 'g-1');
  assert.deepEqual(plain(graph.getSelectedInstanceIds()), []);
  await graph.removeInstance('s');
  let spec = graph.getSpec();
  assert.deepEqual(plain(spec.edges), []);
  assert.equal(box.querySelectorAll('path.cg-wire').length, 0);
  assert.deepEqual(plain(spec._editor.groups.map((g) => g.memberIds)), [['p']]);
  await graph.removeInstance('p');
  spec = graph.getSpec();
  assert.deepEqual(plain(spec._editor.groups), []);
  assert.equal(box.querySelectorAll('.cg-group').length, 0);
});

test('dragging a selection moves it by the pointer over page and view zoom; its group and wires follow', async () => {
  const C = app.C;
  const engagedBefore = C.isDuzurIzuEngaged;
  const zoomBefore = C.state.zoom;
  C.isDuzurIzuEngaged = () => true;
  try {
    await graph.setSpec({
      vedavedGraphVersion: 2,
      nodes: [
        { id: 'a', type: SIM, config: {}, _editor: { x: 0, y: 0 } },
        { id: 'b', type: SIM, config: {}, _editor: { x: 0, y: 300 } },
        { id: 'c', type: LOGGER, config: {}, _editor: { x: 500, y: 0 } },
      ],
      edges: [{ from: { node: 'a', port: 'out' }, to: { node: 'c', port: 'sample' } }],
      _editor: { version: 2, viewport: { x: 0, y: 0, k: 0.5 } },
    });
    await tick();
    graph.selectIds(['a', 'b']);
    graph.groupSelected();
    graph.selectIds(['a', 'b']);
    const before = graph.getSpec()._editor.groups[0];
    C.state.zoom = 2;
    const W = app.window;
    const header = box.querySelector('.cg-node[data-instance-id="a"] .cg-node-header');
    const wire = box.querySelector('path.cg-wire');
    header.dispatchEvent(new W.MouseEvent('pointerdown', { bubbles: true, button: 0, clientX: 10, clientY: 10 }));
    W.dispatchEvent(new W.MouseEvent('pointermove', { clientX: 50, clientY: 30 }));
    // The step shifts only the moving end; the still end stays where it was measured.
    assert.equal(wire.getAttribute('d'), wires.wirePath({ x: 40, y: 20 }, { x: 0, y: 0 }));
    W.dispatchEvent(new W.MouseEvent('pointerup', { clientX: 50, clientY: 30 }));
    await tick();
    const spec = graph.getSpec();
    assert.deepEqual([at(spec, 'a'), at(spec, 'b'), at(spec, 'c')],
      [{ x: 40, y: 20 }, { x: 40, y: 320 }, { x: 500, y: 0 }]);
    const after = spec._editor.groups[0];
    assert.deepEqual([after.x - before.x, after.y - before.y, after.w, after.h], [40, 20, before.w, before.h]);
  } finally {
    C.isDuzurIzuEngaged = engagedBefore;
    C.state.zoom = zoomBefore;
  }
});

test('scope traces keep the trace count and capacity and drop traces a frame lacks', async () => {
  let t = cards.pushScopeFrame([], [1, 2, 3, 4, 5], { maxTraces: 2 });
  assert.deepEqual(t, [[1], [2]]);
  t = cards.pushScopeFrame(t, [7, 'x'], { maxTraces: 2, maxPointsPerTrace: 1 });
  assert.deepEqual(t, [[1, 7], [2, 0]], 'capacity is clamped to at least 2');
  t = cards.pushScopeFrame(t, [9], { maxTraces: 2, maxPointsPerTrace: 2 });
  assert.deepEqual(t, [[7, 9]]);
  assert.deepEqual(cards.scopeRange([[3, 3]]), { min: 2, max: 4 });
  assert.deepEqual(cards.scopeRange([[0, 100]], 5), { min: -5, max: 5 });

  const id = await graph.addNodeFromManifest(SCOPE, { x: 0, y: 0 }, { maxTraces: 2 });
  // jsdom has no 2-D context: drawing is skipped, the traces are still kept.
  assert.doesNotThrow(() => graph.pushData(id, { values: [1, 2, 3, 4, 5] }));
  assert.doesNotThrow(() => graph.pushData('nobody', { values: [1] }));
});

test('a cleared number field leaves config and reaches no sink; tunable edits do', async () => {
  const id = await graph.addNodeFromManifest(SIM);
  const calls = [];
  graph.setTunableSink((...args) => calls.push(args));
  const changes = [];
  graph.onSpecChange((spec) => changes.push(spec));
  const row = (name) => Array.from(box.querySelectorAll(`.cg-node[data-instance-id="${id}"] .cg-field-row`))
    .find((r) => r.querySelector('.cg-field-label').textContent === name);
  const input = row('amplitude').querySelector('input');
  input.value = '';
  input.dispatchEvent(new app.window.Event('change'));
  assert.equal('amplitude' in graph.getInstance(id).config, false);
  input.value = '3';
  input.dispatchEvent(new app.window.Event('change'));
  const rate = row('rateHz').querySelector('input');
  rate.value = '5';
  rate.dispatchEvent(new app.window.Event('change'));
  assert.deepEqual(calls, [[id, 'amplitude', 3]], 'rateHz is not tunable');
  assert.equal(row('amplitude').classList.contains('cg-tunable'), true);
  await tick();
  assert.equal(changes.length, 1, 'edits in one tick give one notice');
  assert.equal(changes[0].nodes[0].config.rateHz, 5);

  graph.flashConfigEvent(id, ['amplitude', 'nope'], { amplitude: 2.5 });
  assert.equal(input.value, '2.5');
  assert.equal(graph.getInstance(id).config.amplitude, 2.5);
  assert.ok(row('amplitude').classList.contains('cg-tunable-flash'));
});

test('status dots, fits with nothing to fit, and manifest text reaching the DOM as text', async () => {
  const toasts = () => Array.from(app.document.querySelectorAll('.toast')).map((t) => t.textContent);
  assert.equal(graph.fitAll(), false);
  assert.equal(graph.fitSelected(), false);
  assert.deepEqual(toasts().slice(-2), ['Nothing to fit', 'Nothing selected']);
  const id = await graph.addNodeFromManifest(SIM);
  graph.highlightError(id, { message: '<b>bad</b>' });
  const dot = box.querySelector('.cg-node-status-dot');
  assert.equal(dot.className, 'cg-node-status-dot cg-status-state-error');
  assert.equal(dot.title, '<b>bad</b>');
  graph.resetAllStatus();
  assert.equal(dot.className, 'cg-node-status-dot cg-status-state-idle');
  assert.equal(graph.fitInstance(id), true);
  assert.deepEqual(plain(graph.getSelectedInstanceIds()), [id]);
});

test('wiring rules: types must match and data never flows desktop to phone', () => {
  const end = (side, portType, phone) => ({ nodeId: side, side, port: 'p', portType, phone });
  assert.equal(wires.connectRefusal(end('output', 'Sample'), end('input', 'Message')),
    'Port types incompatible: Sample vs Message');
  assert.equal(wires.connectRefusal(end('output', 'Sample', false), end('input', 'Sample', true)),
    'Cannot connect desktop \u2192 phone. Data flows phone \u2192 desktop only.');
  assert.equal(wires.connectRefusal(end('output', 'Sample', true), end('input', 'Sample', false)), null);
  const flipped = wires.orientEnds(end('input', 'Sample'), end('output', 'Sample'));
  assert.equal(flipped.source.side, 'output');
  assert.equal(wires.orientEnds(end('input', 'Sample'), end('input', 'Sample')), null);
  const sockets = [{ x: 0, y: 0, r: 5 }];
  assert.ok(wires.nearestSocket(sockets, 10, 0), '10 px beside still connects');
  assert.equal(wires.nearestSocket(sockets, 40, 0), null, '40 px away does not');
  assert.deepEqual(style.nextCategorySlot([{ x: 90, y: 70 }], 'nonsense'), { x: 80 + 240 * 7, y: 60 });
});

test('marquee: a 3 by 3 drag clears the selection, an 8 by 2 drag selects what it touches', async () => {
  const C = app.C;
  const engagedBefore = C.isDuzurIzuEngaged;
  C.isDuzurIzuEngaged = () => true;
  try {
    await graph.setSpec({
      vedavedGraphVersion: 2,
      nodes: [
        { id: 'a', type: SIM, config: {}, _editor: { x: 0, y: 0 } },
        { id: 'b', type: SIM, config: {}, _editor: { x: 500, y: 0 } },
      ],
      edges: [],
    });
    const W = app.window;
    const drag = (x1, y1, x2, y2, extra = {}) => {
      box.dispatchEvent(new W.MouseEvent('pointerdown', { bubbles: true, button: 0, clientX: x1, clientY: y1, ...extra }));
      W.dispatchEvent(new W.MouseEvent('pointermove', { clientX: x2, clientY: y2 }));
      W.dispatchEvent(new W.MouseEvent('pointerup', { clientX: x2, clientY: y2 }));
    };
    graph.selectIds(['b']);
    drag(100, 10, 108, 12);
    assert.deepEqual(plain(graph.getSelectedInstanceIds()), ['a']);
    drag(520, 10, 528, 12, { shiftKey: true });
    assert.deepEqual(plain(graph.getSelectedInstanceIds()), ['a', 'b'], 'a modifier adds');
    drag(300, 300, 303, 303, { shiftKey: true });
    assert.deepEqual(plain(graph.getSelectedInstanceIds()), ['a', 'b'], 'a tiny drag with a modifier keeps');
    drag(300, 300, 303, 303);
    assert.deepEqual(plain(graph.getSelectedInstanceIds()), []);
  } finally {
    C.isDuzurIzuEngaged = engagedBefore;
  }
});

test('a wire dragged from a socket follows the pointer without an error on any move', async () => {
  const C = app.C;
  const engagedBefore = C.isDuzurIzuEngaged;
  C.isDuzurIzuEngaged = () => true;
  const W = app.window;
  const errors = [];
  const onError = (e) => { errors.push(e.error || e.message); e.preventDefault(); };
  W.addEventListener('error', onError);
  try {
    await graph.setSpec({ vedavedGraphVersion: 2, nodes: [{ id: 'a', type: SIM, config: {}, _editor: { x: 0, y: 0 } }], edges: [] });
    const socket = box.querySelector('.cg-node[data-instance-id="a"] .cg-socket[data-side="output"][data-port="out"]');
    socket.dispatchEvent(new W.MouseEvent('pointerdown', { bubbles: true, button: 0, clientX: 10, clientY: 10 }));
    const preview = box.querySelector('.cg-wire-preview');
    for (const x of [40, 80, 120]) W.dispatchEvent(new W.MouseEvent('pointermove', { clientX: x, clientY: 30 }));
    const path = preview.getAttribute('d');
    W.dispatchEvent(new W.MouseEvent('pointerup', { clientX: 120, clientY: 30 }));
    assert.deepEqual(errors, []);
    assert.match(path, /120/, 'the preview ends at the pointer');
    assert.equal(graph.getSpec().edges.length, 0, 'a release on empty ground wires nothing');
  } finally {
    W.removeEventListener('error', onError);
    C.isDuzurIzuEngaged = engagedBefore;
  }
});

test('Fit All stays readable: a small graph is centred, a wide one starts at its left at 60 %', async () => {
  await graph.setSpec({ vedavedGraphVersion: 2, nodes: [
    { id: 'a', type: SIM, config: {}, _editor: { x: 0, y: 0 } },
    { id: 'b', type: SIM, config: {}, _editor: { x: 200, y: 0 } },
  ], edges: [] });
  graph.fitAll();
  await tick();
  const small = graph.getViewport();
  assert.ok(small.k > 0.6, `small graph at ${small.k}`);
  await graph.setSpec({ vedavedGraphVersion: 2, nodes: [
    { id: 'a', type: SIM, config: {}, _editor: { x: 0, y: 0 } },
    { id: 'b', type: SIM, config: {}, _editor: { x: 4000, y: 0 } },
  ], edges: [] });
  graph.fitAll();
  await tick();
  const wide = graph.getViewport();
  assert.equal(wide.k, 0.6);
  assert.equal(Math.round(wide.x), 40, 'the leftmost node shows, the rest scrolls');
});

test('a node outside the editor is panned into view at the same zoom, once', async () => {
  await graph.setSpec({ vedavedGraphVersion: 2, nodes: [
    { id: 'a', type: SIM, config: {}, _editor: { x: 100, y: 100 } },
    { id: 'b', type: SIM, config: {}, _editor: { x: 2000, y: 900 } },
  ], edges: [] });
  await graph.setViewport({ x: 0, y: 0, k: 0.8 });
  assert.equal(graph.revealInstance('a'), false, 'already in view');
  assert.equal(graph.revealInstance('b'), true);
  await tick();
  const v = graph.getViewport();
  assert.equal(v.k, 0.8);
  assert.ok(2000 * v.k + v.x >= 12 && 2000 * v.k + v.x < 720 && 900 * v.k + v.y >= 12 && 900 * v.k + v.y < 460, JSON.stringify(v));
  assert.equal(graph.revealInstance('b'), false, 'in view now');
});
