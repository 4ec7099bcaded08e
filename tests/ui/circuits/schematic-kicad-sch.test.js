'use strict';
// KiCad schematics: the millimetre rule, UUIDs, the file's sections and symbols (library symbols
// y-up, ground a power symbol), text that tries to add a list, the reader's tokeniser and
// warnings, library-id mapping, a hand-written file with stock symbols and sheets, and round
// trips that still simulate the same in ngspice.

const test = require('node:test');
const assert = require('node:assert/strict');
const { DIVIDER, NPN_STAGE, ngspiceOp, fixture, tools } = require('./exchange-fixtures');
require('../../../renderer/circuits/schematic-kicad-sch.js');

const K = globalThis.Vantrel.schematicKicadSch;
const lines = (text) => text.split('\n');
const count = (text, re) => lines(text).filter((l) => re.test(l)).length;

test('scene units become millimetres by the two-decimal rule', () => {
  [[0, '0'], [100, '25.4'], [50, '12.7'], [-40, '-10.16'], [1, '0.25'], [30, '7.62'], [-0.01, '0'], [20.0787, '5.1']]
    .forEach(([scene, mm]) => assert.equal(K.formatMm(K.sceneToMm(scene)), mm, String(scene)));
  assert.equal(K.mmToScene(25.4), 100);
  const r = tools.makeComponent('resistor', 100, 50, { id: 'r' });
  assert.match(K.formatKicadSch({ scene: { components: [r] } }), /^ {2}\(symbol \(lib_id "vantrel:resistor"\) \(at 25\.4 12\.7 0\) \(unit 1\)$/m);
});

test('UUIDs are stable hashes of their keys with version and variant digits', () => {
  assert.equal(K.uuidFromKey('sch:vantrel-schematic'), '7ffdf2b5-6b13-429a-9c26-0eff2f178186');
  ['sym:c1', 'wire:w1:0', 'label:\u00b5', ''].forEach((key) => {
    const u = K.uuidFromKey(key);
    assert.equal(u, K.uuidFromKey(key));
    assert.match(u, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
  assert.notEqual(K.uuidFromKey('sym:c1'), K.uuidFromKey('sym:c2'));
});

test('an empty scene writes the header, an empty symbol library and the sheet instances', () => {
  assert.equal(K.formatKicadSch({ scene: {} }), ['(kicad_sch (version 20211123) (generator "vantrel-schematic")', '',
    '  (uuid "7ffdf2b5-6b13-429a-9c26-0eff2f178186")', '', '  (paper "A4")', '', '  (lib_symbols', '  )', '', '', '', '', '',
    '  (sheet_instances', '    (path "/" (page "1"))', '  )', ')', ''].join('\n'));
  const titled = K.formatKicadSch({ id: 'sch1', scene: {} }, { paperSize: 'B',
    titleBlock: { enabled: true, title: 'Amp', rev: '', number: '7', sheet: '1/1' } });
  assert.match(titled, /\(uuid "/);
  assert.ok(titled.includes('  (paper "B")\n\n  (title_block\n    (title "Amp")\n    (comment 1 "7")\n    (comment 3 "1/1")\n  )\n\n'));
});

test('a resistor, a ground and a wire: two symbols, one wire, two instances, the same text twice', () => {
  const r = tools.makeComponent('resistor', 0, 0, { id: 'r1', refdes: 'R1', value: '' });
  const g = tools.makeComponent('ground', 40, 20, { id: 'g1', value: 'AGND' });
  const w = tools.makeWire([{ x: 20, y: 0 }, { x: 40, y: 0 }, { x: 40, y: 0 }, { x: 40, y: 20 }], { id: 'w1' });
  const data = { id: 'sch1', scene: { components: [r, g], wires: [w], labels: [] } };
  const text = K.formatKicadSch(data);
  assert.equal(text, K.formatKicadSch(JSON.parse(JSON.stringify(data))));
  assert.equal(count(text, /^ {4}\(symbol "vantrel:/), 2);
  assert.deepEqual(lines(text).filter((l) => l.startsWith('  (wire ')).map((l) => l.replace(/ \(stroke.*/, '')),
    ['  (wire (pts (xy 5.08 0) (xy 10.16 0))', '  (wire (pts (xy 10.16 0) (xy 10.16 5.08))'], 'a zero-length segment is dropped');
  assert.equal(count(text, /^ {2}\(symbol \(lib_id/), 2);
  assert.ok(text.includes('(property "Value" "R" (at 0 5.08 0)'), 'an empty value writes the kind default');
  // Every ground is the one "GND" net of a power symbol.
  assert.ok(text.includes('    (symbol "vantrel:ground"\n      (power)\n'));
  assert.ok(text.includes('(name "GND" '));
  assert.ok(text.includes('    (property "Value" "GND" (at 10.16 10.16 0)'));
  assert.ok(text.includes('(property "Reference" "#PWR?" '));
  assert.ok(text.includes('          (reference "R1") (unit 1)'));
});

test('library symbols are y-up with pins pointing into the body; instances keep the scene turned the KiCad way', () => {
  const q = tools.makeComponent('npn', 0, 0, { id: 'q' });
  const o = tools.makeComponent('opamp', 100, 0, { id: 'u', rotation: 90, flip: true });
  const text = K.formatKicadSch({ scene: { components: [q, o] } });
  assert.ok(text.includes('        (pin passive line (at 2.54 5.08 270) (length 2.54)\n          (name "C" '), 'collector at the top');
  assert.ok(text.includes('        (pin input line (at -5.08 0 0) (length 2.54)\n          (name "B" '));
  assert.ok(text.includes('        (pin power_in line (at 0 5.59 270) (length 2.54)\n          (name "V+" '));
  assert.ok(text.includes('(polyline (pts (xy -1.52 1.02) (xy 2.54 3.81))'), 'body points y-up too');
  assert.ok(text.includes('(symbol (lib_id "vantrel:opamp") (at 25.4 0 270) (mirror y) (unit 1)'));
  assert.ok(text.includes('(symbol (lib_id "vantrel:npn") (at 0 0 0) (unit 1)'));
  // Every part kind has a symbol whose pins are the model's, and every direction a pin type.
  tools.COMPONENT_KINDS.forEach((kind) => {
    const def = tools.getKindDef(kind);
    const sym = K.KICAD_SYMBOL_BODIES[kind];
    assert.ok(sym, kind);
    def.pins.forEach((p) => {
      const s = sym.pins.find((x) => x.name === p.name);
      assert.ok(s && Math.abs(s.x - p.x * 0.254) < 0.006 && Math.abs(s.y - p.y * 0.254) < 0.006, `${kind} ${p.name}`);
      assert.ok(K.DIRECTION_TO_KICAD[p.direction], p.direction);
    });
  });
});

test('text from the scene never adds a list or a line', () => {
  const r = tools.makeComponent('resistor', 0, 0, { id: 'r', refdes: 'R"1\\', value: '1k\n  (wire (pts (xy 0 0) (xy 9 9)))' });
  const l = tools.makeLabel('floating', 'A\r\nB"', null, { id: 'l', x: 5, y: 5 });
  const text = K.formatKicadSch({ scene: { components: [r], labels: [l] } }, { paperSize: 'A4")\n(x' });
  assert.equal(count(text, /^\s*\(wire /), 0);
  assert.ok(text.includes('(property "Reference" "R\\"1\\\\" '));
  assert.ok(text.includes('(label "A  B\\"" (at 1.27 1.27 0)'));
  const back = K.parseKicadSch(text);
  assert.deepEqual(back.warnings, []);
  assert.equal(back.scene.components[0].refdes, 'R"1\\');
  assert.equal(back.scene.components[0].value, '1k   (wire (pts (xy 0 0) (xy 9 9)))');
  assert.equal(back.scene.wires.length, 0);
});

test('the reader: warnings, the tokeniser and its nesting bound', () => {
  const rows = [
    ['', ['Empty file']],
    ['  \n', ['Empty file']],
    ['(kicad_sch (title "open', ['S-expression parse failed']],
    ['(eeschema)', ['Not a KiCad schematic']],
    ['kicad_sch', ['Not a KiCad schematic']],
    [`${'('.repeat(300)}kicad_sch`, ['S-expression parse failed']],
    [`(kicad_sch${'(a '.repeat(250)}`, []],
    ['\uFEFF(kicad_sch (symbol (at 1 2 0)) (symbol (lib_id "Foo:Bar")) (sheet) (sheet) (bus) (no_connect (at 0 0))',
      ['Skipped unknown symbol (no lib_id)', 'Skipped unknown symbol Foo:Bar', 'Hierarchical sheets are skipped']],
  ];
  rows.forEach(([text, warnings]) => {
    const r = K.parseKicadSch(text);
    assert.deepEqual(r.warnings, warnings, text.slice(0, 40));
    assert.equal(r.skipped, warnings.filter((w) => w.startsWith('Skipped')).length);
  });
  assert.deepEqual(K.tokenize('(a "b\\"c;d" ; note\n e)'), ['(', 'a', { s: 'b"c;d' }, 'e', ')']);
  // An unclosed list ends at the end of the input, and bad numbers read as 0.
  const r = K.parseKicadSch('(kicad_sch (symbol (lib_id "Device:R") (at x 25.4 90) (property "Value" "4k7")');
  assert.deepEqual([r.scene.components[0].x, r.scene.components[0].y, r.scene.components[0].rotation, r.scene.components[0].value],
    [0, 100, 270, '4k7']);
  const m = K.parseKicadSch('(kicad_sch (symbol (lib_id "Device:D") (at 0 0 90) (mirror x)) (symbol (lib_id "Device:D") (mirror y))');
  assert.deepEqual(m.scene.components.map((c) => [c.rotation, c.flip]), [[90, true], [0, true]]);
});

test('library ids map by the rules in order', () => {
  const rows = [
    ['vantrel:npn', 'npn'], ['vantrel:555', '555'], ['vantrel:transistor', null], ['Timer:NE555P', '555'],
    ['Amplifier_Operational:LM358', 'opamp'], ['x:OPAMP', 'opamp'], ['x:op-amp', 'opamp'], ['x:opxamp', 'opamp'],
    ['power:GND', 'ground'], ['power:GNDA', 'ground'], ['x:VSS', 'ground'], ['x:GNDD', 'ground'], ['power:VSSA', 'ground'],
    ['power:VCC', 'vcc'], ['power:+5V', 'vcc'], ['x:+3V3', 'vcc'], ['power:+12V', null], ['power:+5VA', 'vcc'],
    ['x:+5VA', null], ['Device:Q_PNP_BCE', 'pnp'], ['Device:Q_NPN_BCE', 'npn'], ['Device:Q_PMOS_GSD', 'pmos'],
    ['Device:Q_NMOS_GSD', 'nmos'], ['Device:Q_PJFET_DGS', 'pjfet'], ['x:PJF', 'pjfet'], ['Device:Q_NJFET_DSG', 'njfet'],
    ['Device:Battery_Cell', 'battery'], ['Battery:CR2032', 'battery'], ['Device:R', 'resistor'], ['Device:R_Small', 'resistor'],
    ['Device:R_US', 'resistor'], ['Device:C', 'capacitor'], ['Device:C_Small', 'capacitor'], ['Device:L', 'inductor'],
    ['Device:D', 'diode'], ['Device:LED', 'diode'], ['Device:LED_RGB', 'diode'], ['Device:R_Pack04', null],
    ['Device:CP', null], ['R', 'resistor'], ['', null], [null, null],
  ];
  rows.forEach(([id, kind]) => assert.equal(K.mapKicadLibId(id), kind, String(id)));
});

test('a hand-written file with stock symbols: its parts, wires and label, the sheets skipped once', () => {
  const r = K.parseKicadSch(fixture('stock-parts.kicad_sch').toString('utf8'));
  assert.deepEqual(r.warnings, ['Skipped unknown symbol Connector:Conn_01x02', 'Hierarchical sheets are skipped']);
  assert.equal(r.skipped, 1);
  assert.deepEqual(r.scene.components.map((c) => [c.kind, c.refdes, c.value, c.x, c.y]),
    [['resistor', 'R1', '10k', 200, 105], ['capacitor', null, '100n', 200, 165], ['ground', '#PWR01', 'GND', 200, 190]]);
  assert.equal(r.scene.wires.length, 2);
  assert.deepEqual(r.scene.labels.map((l) => [l.kind, l.text, l.x, l.y]), [['floating', 'V\\OUT', 250, 150]]);
});

test('a written scene reads back: parts, turns, mirrors, wires and labels', () => {
  const item = NPN_STAGE();
  item.scene.labels.push(tools.makeLabel('floating', 'TP1', null, { id: 'tp', x: 7, y: 9 }));
  const r = K.parseKicadSch(K.formatKicadSch(item));
  assert.deepEqual(r.warnings, []);
  const shape = (c) => [c.kind, c.refdes, c.value, c.x, c.y, c.rotation, c.flip];
  // An empty value comes back as the symbol's default.
  assert.deepEqual(r.scene.components.map(shape), item.scene.components.map(shape).map((s) => {
    if (s[2] === null) s[2] = K.KICAD_SYMBOL_BODIES[s[0]].value;
    return s;
  }));
  assert.equal(r.scene.wires.length, item.scene.wires.reduce((n, w) => n + w.vertices.length - 1, 0));
  assert.deepEqual(r.scene.labels.map((l) => l.text).sort(), ['BASE', 'COL', 'EMIT', 'TP1']);
  assert.deepEqual(r.scene.labels.find((l) => l.text === 'TP1').x, 7);
});

test('round trips through KiCad simulate the same in ngspice', () => {
  const div = K.parseKicadSch(K.formatKicadSch(DIVIDER()));
  assert.ok(Math.abs(ngspiceOp({ scene: div.scene }, ['MID']).MID - 2.5) < 1e-3);
  const original = ngspiceOp(NPN_STAGE(), ['COL']).COL;
  assert.ok(original > 1 && original < 8.5, `the stage is biased: ${original}`);
  const back = K.parseKicadSch(K.formatKicadSch(NPN_STAGE()));
  assert.ok(Math.abs(ngspiceOp({ scene: back.scene }, ['COL']).COL - original) < 1e-3);
});

test('a label on the inside of a wire stays on its net after a round trip', () => {
  const a = tools.makeComponent('resistor', 0, 0, { id: 'a' });
  const b = tools.makeComponent('resistor', 100, 0, { id: 'b' });
  const w = tools.makeWire([{ x: 20, y: 0 }, { x: 80, y: 0 }], { id: 'w' });
  const item = { scene: { components: [a, b], wires: [w], labels: [tools.makeLabel('wire', 'SIG', { wireId: 'w', t01: 0.25 }, { id: 'sig' })] } };
  const back = K.parseKicadSch(K.formatKicadSch(item)).scene;
  const net = tools.computeNets(back).nets.find((n) => n.labelTexts.includes('SIG'));
  assert.equal(net && net.pins.length, 2);
});
