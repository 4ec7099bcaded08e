'use strict';
// The schematic's pure model: pins of turned and mirrored parts from the one pin table, nets
// (points, anchors, segments, labels, supplies), stable net ids, junctions, records and the
// wire tidier.

const test = require('node:test');
const assert = require('node:assert/strict');
const T = require('../../../renderer/circuits/schematic-model.js');

const pin = (c, name) => T.componentPinsWorld(c).find((p) => p.name === name);
const at = (p) => [p.x, p.y];

// vcc - R1 - R2 - ground, the middle labelled MID on its wire.
function divider() {
  const vcc = T.makeComponent('vcc', 0, 0, { id: 'V' });
  const r1 = T.makeComponent('resistor', 0, 40, { id: 'R1', rotation: 90 });
  const r2 = T.makeComponent('resistor', 0, 100, { id: 'R2', rotation: 90 });
  const gnd = T.makeComponent('ground', 0, 140, { id: 'G' });
  const w = (id, a, b) => T.makeWire([a, b], { id });
  const wires = [w('w1', { x: 0, y: 0 }, { x: 0, y: 20 }), w('w2', { x: 0, y: 60 }, { x: 0, y: 80 }),
    w('w3', { x: 0, y: 120 }, { x: 0, y: 140 })];
  const labels = [T.makeLabel('wire', 'MID', { wireId: 'w2', t01: 0.5 }, { id: 'L1' })];
  return { components: [vcc, r1, r2, gnd], wires, labels };
}

test('pins and nets: one table of cases', () => {
  const r = T.makeComponent('resistor', 0, 40, { rotation: 90 });
  assert.deepEqual(at(pin(r, '1')), [0, 20]);
  assert.deepEqual(at(pin(r, '2')), [0, 60]);
  const u = T.makeComponent('opamp', 80, 60);
  assert.deepEqual(at(pin(u, 'in-')), [55, 70]);
  assert.deepEqual(at(pin(u, 'V-')), [80, 82]);
  assert.deepEqual(T.rotatePoint({ x: 3, y: 4 }, 90), { x: -4, y: 3 });
  const flipped = T.makeComponent('diode', 0, 0, { flip: true });
  assert.deepEqual(at(pin(flipped, 'A')), [20, 0]);

  const names = T.computeNets(divider()).nets.map((n) => n.name).sort();
  assert.deepEqual(names, ['+5V', 'GND', 'MID']);
  assert.deepEqual(T.computeNets({ components: [], wires: [], labels: [] }).nets, []);
  assert.deepEqual(T.computeNets(undefined).nets, []);

  // Equal labels join two separate wires; across sheets only when asked.
  const a = T.makeWire([{ x: 0, y: 0 }, { x: 10, y: 0 }], { id: 'a', sheetId: 's1' });
  const b = T.makeWire([{ x: 0, y: 50 }, { x: 10, y: 50 }], { id: 'b', sheetId: 's2' });
  const la = T.makeLabel('wire', 'CLK', { wireId: 'a' }, { id: 'la', sheetId: 's1' });
  const lb = T.makeLabel('wire', 'CLK', { wireId: 'b' }, { id: 'lb', sheetId: 's2' });
  const two = { components: [], wires: [a, b], labels: [la, lb] };
  assert.equal(T.computeNets(two).nets.length, 2);
  const joined = T.computeNets(two, { crossSheet: true });
  assert.equal(joined.nets.length, 1);
  assert.equal(joined.nets[0].name, 'CLK');
  b.sheetId = 's1';
  lb.sheetId = 's1';
  assert.equal(T.computeNets(two).nets.length, 1);

  // A valueSlide wire joins nothing: the two resistors stay apart.
  const ra = T.makeComponent('resistor', 0, 0, { id: 'A' });
  const rb = T.makeComponent('resistor', 100, 0, { id: 'B' });
  const slide = T.makeWire([{ x: 20, y: 0 }, { x: 80, y: 0 }], { id: 's', valueSlide: true });
  const sl = T.computeNets({ components: [ra, rb], wires: [slide], labels: [] });
  assert.notEqual(sl.netByPinKey['A:2'], sl.netByPinKey['B:1']);
  assert.equal(sl.netByWireId.s, undefined);
});

test('nets: anchors follow moved parts, a wire ending on a segment splits it, ids are stable', () => {
  const ra = T.makeComponent('resistor', 0, 0, { id: 'A' });
  const rb = T.makeComponent('resistor', 100, 0, { id: 'B' });
  const w = T.makeWire([{ x: 20, y: 0, anchor: { componentId: 'A', pinName: '2' } },
    { x: 80, y: 0, anchor: { componentId: 'B', pinName: '1' } }], { id: 'w' });
  const scene = { components: [ra, rb], wires: [w], labels: [] };
  const before = T.computeNets(scene);
  assert.equal(before.netByPinKey['A:2'], 'n:A:2');
  assert.equal(before.netByPinKey['B:1'], 'n:A:2');
  rb.x = 300; // moved, the wire not yet redrawn: the anchor still joins
  assert.equal(T.computeNets(scene).netByPinKey['B:1'], 'n:A:2');
  // A tee onto the middle of the wire.
  const tee = T.makeWire([{ x: 50, y: 0 }, { x: 50, y: 40 }], { id: 't' });
  const c = T.makeComponent('capacitor', 50, 60, { id: 'C', rotation: 90 });
  scene.components.push(c);
  scene.wires.push(tee);
  const nets = T.computeNets(scene);
  assert.equal(nets.netByPinKey['C:1'], 'n:A:2');
  assert.equal(nets.netByWireId.t, 'n:A:2');
  // Wires alone: "w:" + the smallest wire id; unnamed nets N1, N2 ...
  const lone = T.computeNets({ wires: [T.makeWire([{ x: 0, y: 0 }, { x: 5, y: 0 }], { id: 'z' })] });
  assert.deepEqual(lone.nets.map((n) => [n.id, n.name]), [['w:z', 'N1']]);
  assert.deepEqual(T.computeJunctionPoints(scene.wires), []);
  const star = [[0, 0, 10, 0], [0, 0, -10, 0], [0, 0, 0, 10]].map(([a, b, x, y], i) => T.makeWire([{ x: a, y: b }, { x, y }], { id: `s${i}` }));
  assert.deepEqual(T.computeJunctionPoints(star), [{ x: 0, y: 0 }]);
});

test('records: kinds, defaults, bad input, copies, snapping and tidy routes', () => {
  assert.equal(T.COMPONENT_KINDS.length, 18);
  T.COMPONENT_KINDS.forEach((k) => assert.ok(T.getKindDef(k), k));
  assert.equal(T.getKindDef('transformer'), null);
  assert.equal(T.makeComponent('transformer', 0, 0), null);
  const p = T.makeComponent('potentiometer', 1, 2, { rotation: -90, modelToken: '  X ' });
  assert.equal(p.rotation, 270);
  assert.equal(p.wiper, 0.5);
  assert.equal(p.taper, 'lin');
  assert.equal(p.color, 'BySheet');
  assert.equal(p.modelToken, 'X');
  assert.equal(T.makeWire([{ x: 0, y: 0 }]), null);
  assert.equal(T.makeWire([{ x: 0, y: 0 }, { x: 'a', y: 1 }]), null);
  assert.equal(T.makeLabel('pin', 'X', null), null);
  assert.equal(T.makeLabel('floating', '  ', null), null);
  const copy = T.cloneComponent(p);
  copy.x = 99;
  assert.equal(p.x, 1);
  assert.equal(T.cloneWire({}), null);
  const scene = { components: [T.makeComponent('resistor', 3, 7)], wires: [T.makeWire([{ x: 1, y: 1 }, { x: 12, y: 13 }])] };
  T.snapSceneGeometry(scene, 5);
  assert.deepEqual([scene.components[0].x, scene.components[0].y], [5, 5]);
  assert.deepEqual(scene.wires[0].vertices.map(at), [[0, 0], [10, 15]]);
  assert.deepEqual(T.pointOnWireAtT01(T.makeWire([{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 10, y: 10 }]), 0.75), { x: 10, y: 5 });

  // A resistor sits across the straight path: the route goes around its body.
  const block = T.makeComponent('resistor', 50, 0, { id: 'B', rotation: 90 });
  const w = T.makeWire([{ x: 0, y: 0 }, { x: 100, y: 0 }]);
  const { wire, degenerate } = T.tidyWire(w, { components: [block], gridSize: 5 });
  assert.equal(degenerate, false);
  assert.deepEqual(at(wire.vertices[0]), [0, 0]);
  assert.deepEqual(at(wire.vertices[wire.vertices.length - 1]), [100, 0]);
  assert.ok(wire.vertices.length >= 4);
  for (let i = 1; i < wire.vertices.length; i += 1) {
    const a = wire.vertices[i - 1];
    const b = wire.vertices[i];
    assert.ok(a.x === b.x || a.y === b.y, 'orthogonal');
  }
  assert.equal(T.tidyWire(T.makeWire([{ x: 0, y: 0 }, { x: 0, y: 0 }]), {}).degenerate, true);
});
