'use strict';
// Groups of the Vedaved graph editor: the pure frame, boundary-port and tint rules; a collapsed
// group as one card with its boundary ports and the wires that cross it; the tint following its
// members' status; rename by a press on a selected group's title; a collapsed group kept
// through a save and a load.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');
const geo = require('../../../renderer/vedaved/vedaved-graph-groups.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const SIM = '@vedaved/nodes-stdlib/sim-daq';
const SCOPE = '@vedaved/nodes-stdlib/scope';
const LOGGER = '@vedaved/nodes-stdlib/logger';
const edge = (a, ap, b, bp) => ({ from: { node: a, port: ap }, to: { node: b, port: bp } });

// a and b are grouped; d feeds b from outside, a's error leaves for c outside.
const SPEC = {
  vedavedGraphVersion: 2,
  nodes: [
    { id: 'a', type: SIM, config: {}, _editor: { x: 0, y: 0 } },
    { id: 'b', type: SCOPE, config: {}, _editor: { x: 300, y: 0 } },
    { id: 'c', type: LOGGER, config: {}, _editor: { x: 700, y: 0 } },
    { id: 'd', type: SIM, config: {}, _editor: { x: 0, y: 400 } },
  ],
  edges: [edge('a', 'out', 'b', 'sample'), edge('a', 'error', 'c', 'message'), edge('d', 'out', 'b', 'sample')],
};

let app;
let graph;
let box;
let edits;
test.before(() => { app = loadApp(); });
test.after(() => app.close());
test.beforeEach(() => {
  box = app.document.body.appendChild(app.document.createElement('div'));
  box.className = 'cg-editor';
  graph = app.C.vedavedGraph.create(box, {});
  edits = 0;
  graph.setEditSink(async (mutator) => {
    edits += 1;
    return mutator();
  });
});
test.afterEach(() => { graph.destroy(); box.remove(); });

const groupEl = () => box.querySelector('.cg-group');
const cardShown = (id) => box.querySelector(`.cg-node[data-instance-id="${id}"]`).closest('[style*="translate"]')
  .style.display !== 'none';
const wireShown = (from, to) => {
  const paths = Array.from(box.querySelectorAll('path.cg-wire'));
  const p = paths.find((x) => x.dataset.source === from && x.dataset.target === to);
  return p ? p.style.display !== 'none' : null;
};

async function grouped() {
  await graph.setSpec(plain(SPEC));
  graph.selectIds(['a', 'b']);
  return graph.groupSelected();
}

test('pure group rules: frame, boundary ports, collapsed height, tint and the next id', () => {
  assert.deepEqual(geo.frameAround([{ x: 10, y: 50, w: 100, h: 40 }, { x: 200, y: 80, w: 50, h: 50 }]),
    { x: -4, y: 10, w: 268, h: 134 });
  assert.deepEqual(geo.frameAround([]), { x: 0, y: 0, w: 200, h: 40 });
  const ports = geo.boundaryPorts(['a', 'b'], [...SPEC.edges, edge('d', 'out', 'b', 'sample'), edge('a', 'error', 'd', 'x')]);
  assert.deepEqual(ports, {
    inputs: [{ node: 'b', port: 'sample' }],
    outputs: [{ node: 'a', port: 'error' }],
  }, 'inside wires are not ports; a port fed twice is listed once');
  assert.equal(geo.collapsedHeight(0), 52);
  assert.equal(geo.collapsedHeight(3), 88);
  const tints = [
    [['ok', 'error', 'warn'], 'error'], [['ok', 'warn'], 'warn'], [['idle', 'ok'], 'ok'], [['idle'], null], [[], null],
  ];
  for (const [states, want] of tints) assert.equal(geo.statusTint(states), want, states.join());
  assert.equal(geo.nextGroupId(['g-1', 'g-3']), 'g-2');
});

test('a collapsed group is one card with its boundary ports; expanding brings the members back', async () => {
  assert.equal(await grouped(), 'g-1');
  await graph.runUserEdit(() => graph.toggleGroupCollapsed('g-1'));
  assert.equal(edits, 1, 'collapse is one user edit');
  const g = groupEl();
  assert.ok(g.classList.contains('cg-group-collapsed'));
  assert.equal(cardShown('a'), false);
  assert.equal(cardShown('b'), false);
  assert.equal(cardShown('c'), true);
  const rows = g.querySelectorAll('.cg-group-port-row');
  assert.equal(rows.length, 1);
  const socket = (side) => plain(Object.assign({}, g.querySelector(`.cg-socket[data-side="${side}"]`).dataset));
  assert.deepEqual(socket('input'), { nodeId: 'b', side: 'input', port: 'sample', portType: 'Sample' });
  assert.deepEqual(socket('output'), { nodeId: 'a', side: 'output', port: 'error', portType: 'Message' });
  assert.deepEqual(Array.from(g.querySelectorAll('.cg-port-label')).map((l) => l.textContent), ['b.sample', 'a.error']);
  assert.equal(g.style.height, `${geo.collapsedHeight(1)}px`);
  assert.ok(parseFloat(g.style.width) >= geo.COLLAPSED_MIN_W);
  assert.equal(g.querySelector('.cg-group-chevron').title, 'Expand');
  assert.equal(wireShown('a', 'b'), false, 'a wire inside the group is hidden');
  assert.equal(wireShown('a', 'c'), true, 'a wire leaving the group is drawn from its card');
  assert.equal(wireShown('d', 'b'), true);
  assert.equal(graph.getSpec()._editor.groups[0].collapsed, true);

  graph.selectIds(['a', 'c']);
  await graph.runUserEdit(() => graph.toggleGroupCollapsed('g-1'));
  assert.equal(cardShown('a'), true);
  assert.equal(wireShown('a', 'b'), true);
  assert.equal(groupEl().querySelectorAll('.cg-group-port-row').length, 0);
  await graph.runUserEdit(() => graph.toggleGroupCollapsed('g-1'));
  assert.deepEqual(plain(graph.getSelectedInstanceIds()), ['c'], 'collapsing drops hidden members from the selection');
});

test('a collapsed card is tinted by its worst member status', async () => {
  await grouped();
  await graph.runUserEdit(() => graph.toggleGroupCollapsed('g-1'));
  assert.equal(groupEl().dataset.tint, '');
  const steps = [
    [() => graph.highlightStatus('a', { state: 'ok' }), 'ok'],
    [() => graph.highlightStatus('b', { state: 'warn' }), 'warn'],
    [() => graph.highlightError('a', { message: 'boom' }), 'error'],
    [() => graph.highlightStatus('c', { state: 'ok' }), 'error'],
    [() => graph.resetAllStatus(), ''],
  ];
  for (const [step, want] of steps) {
    step();
    assert.equal(groupEl().dataset.tint, want);
  }
});

test('a press on a selected group title renames it as one edit; Escape and blanks do not', async () => {
  const C = app.C;
  const engagedBefore = C.isDuzurIzuEngaged;
  C.isDuzurIzuEngaged = () => true;
  const W = app.window;
  const press = (target) => {
    target.dispatchEvent(new W.MouseEvent('pointerdown', { bubbles: true, button: 0, clientX: 5, clientY: 5 }));
    W.dispatchEvent(new W.MouseEvent('pointerup', { clientX: 5, clientY: 5 }));
    return box.querySelector('input.cg-group-rename');
  };
  const key = (input, k) => input.dispatchEvent(new W.KeyboardEvent('keydown', { key: k, bubbles: true }));
  try {
    await grouped();
    assert.equal(graph.getSelectedGroupId(), 'g-1');
    let input = press(groupEl().querySelector('.cg-group-title'));
    assert.ok(input, 'the title turns into a text field');
    assert.equal(input.value, 'Group');
    input.value = '  <i>Sensors</i>  ';
    key(input, 'Enter');
    await new Promise((r) => setTimeout(r, 5));
    assert.equal(edits, 1);
    assert.equal(groupEl().querySelector('.cg-group-title').textContent, '<i>Sensors</i>');
    assert.equal(groupEl().querySelector('i'), null, 'the title is text');
    assert.equal(graph.getSpec()._editor.groups[0].title, '<i>Sensors</i>');

    input = press(groupEl().querySelector('.cg-group-title'));
    input.value = 'Other';
    key(input, 'Escape');
    input = press(groupEl().querySelector('.cg-group-title'));
    input.value = '   ';
    key(input, 'Enter');
    await new Promise((r) => setTimeout(r, 5));
    assert.equal(graph.getSpec()._editor.groups[0].title, 'Group', 'a blank title falls back to "Group"');
    assert.equal(edits, 2);

    graph.clearSelection();
    graph.selectIds(['c']);
    assert.equal(press(groupEl().querySelector('.cg-group-title')), null, 'the first press only selects');
    assert.equal(graph.getSelectedGroupId(), 'g-1');
  } finally {
    C.isDuzurIzuEngaged = engagedBefore;
  }
});

test('a collapsed, renamed group comes back collapsed from its saved spec', async () => {
  await grouped();
  await graph.runUserEdit(() => graph.toggleGroupCollapsed('g-1'));
  const saved = plain(graph.getSpec());
  saved._editor.groups[0].title = 'Pair';
  graph.destroy();
  box.replaceChildren();
  graph = app.C.vedavedGraph.create(box, {});
  await graph.setSpec(saved);
  assert.deepEqual(plain(graph.getSpec()._editor.groups), saved._editor.groups);
  assert.ok(groupEl().classList.contains('cg-group-collapsed'));
  assert.equal(groupEl().querySelector('.cg-group-title').textContent, 'Pair');
  assert.equal(cardShown('a'), false);
  assert.equal(wireShown('a', 'b'), false);
});
