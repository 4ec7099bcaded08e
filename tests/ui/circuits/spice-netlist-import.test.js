'use strict';
// SPICE netlist import: line preparation, the letter rules, the library answer, and the
// lattice layout with star wiring and pin labels; the writer's divider reads back.

const test = require('node:test');
const assert = require('node:assert/strict');
const { DIVIDER, tools } = require('../spice-fixtures');
require('../../../renderer/circuits/schematic-spice-import.js');

const S = globalThis.Vantrel.schematicSpice;
const kinds = (parsed) => parsed.components.map((c) => c.kind);

test('the writer\'s divider reads back as two resistors, a supply and a ground, connected', () => {
  const text = S.formatSpiceNetlist(DIVIDER(), { timestamp: '', includeAnalysis: true });
  const r = S.spiceNetlistToScene(text);
  assert.deepEqual(r.scene.components.map((c) => c.kind).sort(), ['ground', 'resistor', 'resistor', 'vcc']);
  assert.equal(r.scene.components.find((c) => c.kind === 'vcc').value, '5');
  const nets = tools.computeNets(r.scene).nets.filter((n) => n.pins.length >= 2);
  assert.ok(nets.length >= 2 && nets.length <= 3, JSON.stringify(nets.map((n) => n.pins)));
  assert.deepEqual(r.scene.labels.map((l) => l.text).sort(), ['+5V', 'MID']);
  const again = tools.computeNets(r.scene);
  const mid = again.nets.find((n) => n.labelTexts.includes('MID'));
  assert.equal(mid.pins.length, 2);
  r.scene.components.forEach((c) => {
    assert.equal(c.x % 1, 0);
    assert.ok(c.x >= 80 && c.y >= 80);
  });
});

test('the letter rules', () => {
  const rows = [
    ['Q1 c b e QGENERIC\nQ2 c b e PGENERIC', ['npn', 'pnp']],
    ['.model BCX PNP(BF=1)\nQ1 c b e BCX', ['pnp']],
    ['M1 d g s s MPGENERIC\nM2 d g s NM1\n.model NM1 NMOS', ['pmos', 'nmos']],
    ['J1 d g s JPGENERIC\n.model JX PJF\nJ2 d g s JX\nJ3 d g s JNGENERIC', ['pjfet', 'pjfet', 'njfet']],
    ['V1 a 0 DC 12\nV2 a b 9\nV3 gnd x', ['vcc', 'battery', 'vcc']],
    ['X1 a b c d e f g h NE555_STUB\nX2 p n vp vn o TL072\nX3 i g o LM7805\nX4 i g o LM7905\nX5 i g o LM317',
      ['555', 'opamp', 'vregpos', 'vregneg', 'vregpos']],
    ['D1 a k 1N4148\nL1 a b 1m\nC1 a 0 1u', ['diode', 'inductor', 'capacitor']],
  ];
  rows.forEach(([text, want]) => assert.deepEqual(kinds(S.parseSpiceNetlist(text)), want, text));
  const v = S.parseSpiceNetlist('V1 a 0 DC 12\nV2 a b 9');
  assert.deepEqual(v.components.map((c) => [c.value, c.pins.map((p) => p.node)]), [['12', ['a']], ['9', ['a', 'b']]]);
  const x = S.parseSpiceNetlist('X2 p n vp vn o extra TL072');
  assert.deepEqual(x.components[0].pins.map((p) => `${p.name}=${p.node}`), ['in+=p', 'in-=n', 'V+=vp', 'V-=vn', 'out=o']);
});

test('line preparation, skipped lines and their warnings', () => {
  const text = '\uFEFF* title\n  R1 a b 1k ; trailing\n+ \nR2 a\n+ b 2k\nR3 a b\nQ1 c b e\n'
    + 'X1 a b c POT R=10k wiper=0.5 audio=0\nX2 a b WEIRD\nK1 a b\n.tran 1 2\nD2 a\n';
  const p = S.parseSpiceNetlist(text);
  assert.deepEqual(p.components.map((c) => [c.refdes, c.value]), [['R1', '1k'], ['R2', '2k']]);
  assert.deepEqual(p.warnings, ['Skipped R3 (not enough nodes)', 'Skipped unknown subckt audio=0', 'Skipped unknown subckt WEIRD',
    'Skipped D2 (not enough nodes)']);
  assert.deepEqual(p.nets.a.map((e) => e.refdes), ['R1', 'R2']);
});

test('a model library answers the library hint and an empty scene', () => {
  const text = '.model D1N DGENERIC\n.subckt AMP a b c\nR1 a b 1k\n.ends\n';
  const r = S.spiceNetlistToScene(text);
  assert.equal(r.reason, 'library-only');
  assert.equal(r.message, 'Looks like a model library \u2014 drop it onto the schematic to import parts');
  assert.deepEqual(r.scene, { components: [], wires: [], labels: [] });
  assert.equal(S.spiceNetlistToScene('* nothing\n.end\n').warnings[0], 'No SPICE instances found');
});

test('labels go on user net names only; parts sit on the lattice without overlap', () => {
  const r = S.spiceNetlistToScene('R1 VOUT N3 1k\nR2 N3 gnd 1k\nR3 VOUT 0 1k\nR4 a b 1\nR5 a b 1\n');
  assert.deepEqual(r.scene.labels.map((l) => l.text).sort(), ['VOUT', 'a', 'b']);
  const cells = r.scene.components.map((c) => `${c.x},${c.y}`);
  assert.equal(new Set(cells).size, cells.length);
  assert.equal(r.scene.components.filter((c) => c.kind === 'ground').length, 1);
  const ground = tools.computeNets(r.scene).nets.find((n) => n.pins.some((p) => r.scene.components
    .find((c) => c.id === p.componentId).kind === 'ground'));
  ['R2:2', 'R3:2'].forEach((k) => {
    const [ref, pin] = k.split(':');
    const c = r.scene.components.find((x) => x.refdes === ref);
    assert.ok(ground.pins.some((p) => p.componentId === c.id && p.pinName === pin), k);
  });
});
