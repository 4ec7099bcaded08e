'use strict';
// The CAD link of Vedaved graphs, with the real graph item, CAD box and simulations and a fake
// event source: rectangles on the layer "Graph" (added, then replaced in place, one record
// each), defaults and caps for outside numbers, the status dot of a scene without a box,
// "stopped" ending simulations and telemetry, events of other graphs or nodes ignored, and
// linking by dragging a CAD box onto the graph.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const planck = require('planck');
const { z } = require('zod');
const { bootApp, drag, layOut } = require('../page-fixtures.js');

const ROOT = path.join(__dirname, '..', '..', '..');
const { manifestOf } = require(path.join(ROOT, 'sidecar', 'vedaved', 'manifest.js'));
const cadNodes = require(path.join(ROOT, 'sidecar', 'vedaved', 'bundled', 'vedaved-plugin-cad', 'nodes.js'));

const CAD = 'vedaved-plugin-cad/';
const plain = (v) => JSON.parse(JSON.stringify(v));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(fn, ms = 5000) {
  const end = Date.now() + ms;
  while (!fn() && Date.now() < end) await sleep(20);
}
const SPEC = {
  vedavedGraphVersion: 2,
  nodes: [
    { id: 'scene', type: `${CAD}cad-scene`, config: {}, _editor: { x: 0, y: 0 } },
    { id: 'r1', type: `${CAD}cad-rect`, config: {}, _editor: { x: 300, y: 0 } },
    { id: 'phys', type: `${CAD}cad-physics`, config: {}, _editor: { x: 0, y: 300 } },
  ],
  edges: [],
};

let app;
let C;
const listeners = [];
const tunables = [];
const emit = (ev) => listeners.slice().forEach((fn) => fn(ev));
const cadEvent = (instanceId, op, payload, type = 'cad-rect') => emit({ type: 'cad', op, nodeId: CAD + type, instanceId, payload });

test.before(async () => {
  app = await bootApp({
    beforeScripts(window) { window.planck = planck; },
    api: {
      onVedavedEvent: (fn) => {
        listeners.push(fn);
        return () => listeners.splice(listeners.indexOf(fn), 1);
      },
      vedavedTunableSet: async (instanceId, fieldName, value) => {
        tunables.push([instanceId, fieldName, value]);
        return { ok: true };
      },
      vedavedListPluginManifests: async () => ({ manifests: cadNodes({ z }).map(manifestOf) }),
      vedavedStatus: async () => ({ state: 'idle' }),
    },
  });
  C = app.C;
  await C.vedavedPluginManifests.ready;
});
test.after(() => {
  C.cad2dVedaved.setRunningGraph(null);
  app.window.clearInterval(C.state.autosaveTimer);
  app.close();
});

async function scene() {
  C.state.selectableItems.slice().forEach((it) => C.removeItemFromScene(it));
  const box = C.createCadBox(0, 0, 900, 600, {});
  const graph = C.createVedavedGraph(1000, 0, undefined, undefined, { spec: plain(SPEC) });
  await graph.specReady;
  graph.cadItemId = box.id;
  C.cad2dVedaved.setRunningGraph(graph);
  C.state.undoStack.length = 0;
  tunables.length = 0;
  return { box, graph };
}

const frame = () => sleep(40);
const records = () => plain(C.state.undoStack.map((r) => r.type));
const graphObjects = (box) => box.state.objects.filter((o) => o.graphNodeId);
const dotOf = (graph, id) => graph.el.querySelector(`.cg-node[data-instance-id="${id}"] .cg-node-status-dot`);

test('rect-upsert adds a rectangle on a new "Graph" layer, then replaces it in place', async () => {
  const { box } = await scene();
  cadEvent('r1', 'rect-upsert', { x: 10, y: 20, w: 30, h: 40 });
  await frame();
  const layer = box.state.layers.find((l) => l.name === 'Graph');
  assert.ok(layer, 'the layer "Graph" was made');
  assert.equal(layer.color, '#6ea8d8');
  const [rect] = graphObjects(box);
  assert.deepEqual({ kind: rect.kind, x: rect.x, y: rect.y, w: rect.w, h: rect.h, layerId: rect.layerId, fill: rect.fill, stroke: rect.stroke, graphNodeId: rect.graphNodeId },
    { kind: 'rect', x: 10, y: 20, w: 30, h: 40, layerId: layer.id, fill: 'rgba(110,168,216,0.28)', stroke: '#6ea8d8', graphNodeId: 'r1' });
  assert.deepEqual(records(), ['cad2dAddObject']);

  cadEvent('r1', 'rect-upsert', { x: 50, y: 20, w: 30, h: 40 });
  await frame();
  assert.equal(graphObjects(box).length, 1);
  assert.equal(graphObjects(box)[0].id, rect.id, 'the same object');
  assert.equal(graphObjects(box)[0].x, 50);
  assert.deepEqual(records(), ['cad2dAddObject', 'cad2dEditObjects']);
  assert.equal(box.state.layers.filter((l) => l.name === 'Graph').length, 1);

  // A slider drag: many requests in one frame make one record with the last.
  for (let x = 51; x <= 70; x += 1) cadEvent('r1', 'rect-upsert', { x, y: 20, w: 30, h: 40 });
  await frame();
  assert.deepEqual(records(), ['cad2dAddObject', 'cad2dEditObjects', 'cad2dEditObjects']);
  assert.equal(graphObjects(box)[0].x, 70);
  await C.undo();
  assert.equal(graphObjects(box)[0].x, 50);
});

test('outside numbers: defaults for non-numbers and sizes up to zero, caps at ten paper sizes', async () => {
  const { box } = await scene();
  const paper = C.cad2d.paperById(box.state.paperSize);
  const cases = [
    [{ x: 10, y: 20, w: 0, h: 40 }, { x: 10, y: 20, w: 160, h: 40 }],
    [{ x: 'a', y: null, w: -5, h: Infinity }, { x: -80, y: -40, w: 160, h: 80 }],
    [{}, { x: -80, y: -40, w: 160, h: 80 }],
    [{ x: 1e300, y: -1e300, w: 1e300, h: 1e9 }, { x: paper.w * 10, y: -paper.h * 10, w: paper.w * 10, h: paper.h * 10 }],
  ];
  for (const [payload, want] of cases) {
    C.cad2dVedaved.upsertRect(box, 'r1', payload);
    const o = graphObjects(box)[0];
    assert.deepEqual({ x: o.x, y: o.y, w: o.w, h: o.h }, want, JSON.stringify(payload));
  }
  // A full box takes no new rectangle.
  const many = Array.from({ length: C.cad2d.MAX_OBJECTS }, (_, i) => ({ id: `o${i}`, kind: 'line', x1: 0, y1: 0, x2: 1, y2: 1 }));
  box.state.objects = many;
  const warned = [];
  const warn = app.window.console.warn;
  app.window.console.warn = (...a) => warned.push(a.join(' '));
  try {
    assert.equal(C.cad2dVedaved.upsertRect(box, 'r2', {}), null);
    C.cad2dVedaved.upsertRect(box, 'r3', {});
  } finally {
    app.window.console.warn = warn;
  }
  assert.equal(box.state.objects.length, C.cad2d.MAX_OBJECTS);
  assert.equal(warned.filter((w) => w.includes('was dropped')).length, 1, 'one log line');
  box.state.objects = [];
});

test('a scene without a box marks the dot; a scene with one sends the count back', async () => {
  const { box, graph } = await scene();
  delete graph.cadItemId;
  cadEvent('scene', 'scene', {}, 'cad-scene');
  assert.equal(dotOf(graph, 'scene').title, 'no CAD target');
  assert.match(dotOf(graph, 'scene').className, /cg-status-state-error/);
  graph.cadItemId = box.id;
  C.removeItemFromScene(box);
  cadEvent('scene', 'scene', {}, 'cad-scene');
  assert.equal(dotOf(graph, 'scene').title, 'CAD target missing');
  // Other requests without a box are dropped.
  cadEvent('r1', 'rect-upsert', {});
  await frame();
  assert.deepEqual(records(), []);

  const { box: box2, graph: graph2 } = await scene();
  C.cad2d.addObject(box2, { id: 'l', kind: 'line', x1: 0, y1: 0, x2: 5, y2: 5 });
  cadEvent('scene', 'scene', {}, 'cad-scene');
  await sleep(0);
  assert.deepEqual(tunables, [['scene', 'objectCount', 1]]);
  // Events of a node not in the running graph, or of a graph that does not run, do nothing.
  cadEvent('ghost', 'rect-upsert', {});
  C.cad2dVedaved.setRunningGraph(null);
  cadEvent('r1', 'rect-upsert', {});
  await frame();
  assert.equal(graphObjects(box2).length, 0);
  assert.equal(graph2.cadItemId, box2.id);
});

test('physics from the graph, telemetry of ke and the count, and "stopped" ending it all', async () => {
  const { box } = await scene();
  C.cad2dVedaved.upsertRect(box, 'r1', {});
  cadEvent('phys', 'physics-start', { gravity: 300, drag: 'x' }, 'cad-physics');
  assert.equal(C.cad2dPhysics.isRunning(box), true);
  const vw = C.cad2d.viewOf(box);
  const cfg = C.cad2dVedaved.physicsConfig({ gravity: 300, drag: 'x' }, { gy: 400, drag: 0.08 }, vw);
  assert.deepEqual(plain(cfg), {
    gx: 0, gy: 300, drag: 0.08, bounce: 0.35, bounds: true, collide: true, bodyScope: 'all',
    arena: { x: vw.cx - 300, y: vw.cy - 200, w: 600, h: 400 }, springs: [], attractors: [], fixedIds: [],
  });
  assert.deepEqual(plain(C.cad2dVedaved.physicsConfig({ gravity: null }, { gy: 10, drag: 1 }, null)).gy, 400);
  assert.deepEqual(plain(C.cad2dVedaved.physicsConfig({}, { gy: 10, drag: 1 }, null)).gy, 10);

  const keSent = () => tunables.filter(([id, f]) => id === 'phys' && f === 'ke');
  await until(() => keSent().length >= 2 && keSent().at(-1)[2] > 0 && tunables.some(([id]) => id === 'scene'));
  const ke = keSent();
  assert.ok(ke.at(-1)[2] > 0, 'the falling body has kinetic energy');
  assert.ok(tunables.some(([id, f, v]) => id === 'scene' && f === 'objectCount' && v === 1));
  assert.equal(tunables.filter(([id, f]) => id === 'scene' && f === 'objectCount').length, 1, 'an unchanged count is sent once');

  cadEvent('f', 'fluid-start', { mode: 'Flu', wind: 70 }, 'cad-fluid');
  assert.equal(C.cad2dFluid.isRunning(box), false, 'no fluid node in this graph');
  emit({ type: 'cad', op: 'fluid-start', nodeId: `${CAD}cad-fluid`, instanceId: 'phys', payload: { mode: 'Flu', wind: 70 } });
  assert.equal(C.cad2dFluid.isRunning(box), true);
  assert.deepEqual(plain(C.cad2dVedaved.fluidSettings({ mode: 'Flu', wind: 70, viscosity: 0.1 })), { mode: 'elevation', windSpeed: 70, viscosity: 0.1 });
  assert.deepEqual(plain(C.cad2dVedaved.fluidSettings({ mode: 'other', wind: 'x' })), { mode: 'plan' });
  assert.deepEqual(plain(C.cad2dVedaved.fluidSettings({ wind: 5 })), { windSpeed: 5 }, 'no mode asked, none changed');

  emit({ type: 'stopped', graphId: 'vg-1', reason: 'user' });
  assert.equal(C.cad2dPhysics.isRunning(box), false);
  assert.equal(C.cad2dFluid.isRunning(box), false);
  assert.equal(C.cad2dVedaved.runningGraph(), null);
  const count = tunables.length;
  await sleep(300);
  assert.equal(tunables.length, count, 'no telemetry after "stopped"');
});

test('dragging a CAD box onto a graph links it and leaves the box where it was dropped', async () => {
  const { box, graph } = await scene();
  C.cad2dVedaved.setRunningGraph(null);
  delete graph.cadItemId;
  const other = C.createVedavedGraph(1000, 200, undefined, undefined, { spec: plain(SPEC) });
  await other.specReady;
  layOut(app);
  // Unselected: a selected box's top edge is a resize band, which the grip lies in.
  C.deselectAll();
  const grip = box.el.querySelector('.duzurizu-grip') || box.el;
  drag(app.window, grip, 100, 5, 1100, 300);
  await frame();
  assert.ok(box.x > 900, `the box moved: ${box.x}`);
  assert.equal(other.cadItemId, box.id, 'the topmost graph under the pointer');
  assert.equal(graph.cadItemId, undefined);
  assert.ok(C.state.selectableItems.includes(box));
  assert.equal(box.el.parentNode, C.dom.fileLayer || box.el.parentNode);
});
