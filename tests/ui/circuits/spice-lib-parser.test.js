'use strict';
// Reading SPICE model libraries: kept cards and subcircuits in the parts library's shape, and
// every skipped card with its reason, as one table; then the folding and verbatim rules.

const test = require('node:test');
const assert = require('node:assert/strict');
const P = require('../../../renderer/circuits/spice-lib-parser.js');

const parse = (text, opts) => P.parseSpiceLibText(text, Object.assign({ sourceFile: 'parts.lib' }, opts));
const sub = (name, pins, body) => `.subckt ${name} ${pins}\n${body || 'R1 1 2 1k'}\n.ends ${name}\n`;
const kinds = (r) => r.valid.map((v) => [v.token, v.kind, v.modelKind]);
const reasons = (r) => r.skipped.map((s) => [s.token, s.reason]);

test('kept and skipped: one table of cases', () => {
  const cases = [
    ['.model Q2N3904 NPN(IS=1E-14 BF=200)', [['Q2N3904', 'npn', 'model']], []],
    ['.model Q1 pnp', [['Q1', 'pnp', 'model']], []],
    ['.model M1 VDMOS(Rg=3)', [['M1', 'nmos', 'model']], []],
    ['.model M2 VDMOS(PCH Rg=3)\n.model M3 VDMOS(p)\n.model M4 VPMOS', [['M2', 'pmos', 'model'], ['M3', 'pmos', 'model'], ['M4', 'pmos', 'model']], []],
    ['.model J1 NJF(VTO=-2)\n.model J2 PJF(VTO=2)\n.MODEL D1 D(IS=1n)', [['J1', 'njfet', 'model'], ['J2', 'pjfet', 'model'], ['D1', 'diode', 'model']], []],
    ['.model S1 SW(Ron=1)', [], [['S1', 'unknown-device-type:SW']]],
    ['.model Q1 NPN(IS=1', [], [[null, 'malformed-model']]],
    ['.model', [], [[null, 'malformed-model']]],
    [sub('LM7805', 'vin gnd vout') + sub('LM7905', 'VIN GND VOUT') + sub('LM317', 'vin adj vout') + sub('LM337', 'in adj out'),
      [['LM7805', 'vregpos', 'subckt'], ['LM7905', 'vregneg', 'subckt'], ['LM317', 'vregpos', 'subckt'], ['LM337', 'vregneg', 'subckt']], []],
    [sub('XYZ', 'vin gnd vout'), [], [['XYZ', 'unsupported-subckt-kind:vreg-unknown-polarity']]],
    [sub('TL072', 'inp inn vcc vee out PARAMS: gain=1') + sub('NE555', 'gnd trig out rst ctrl thr dis vcc'),
      [['TL072', 'opamp', 'subckt'], ['NE555', '555', 'subckt']], []],
    [sub('SIX', 'a b c d e f'), [], [['SIX', 'unknown-subckt-shape']]],
    // a nested .subckt does not close the outer one early
    [`.subckt OA + - v+ v- out\n.subckt INNER a b\nR1 a b 1\n.ends INNER\nE1 out 0 + - 1\n.ends OA\n.model D9 D`,
      [['OA', 'opamp', 'subckt'], ['D9', 'diode', 'model']], []],
    ['.model Q1 NPN\n.model Q1 NPN(BF=10)', [['Q1', 'npn', 'model']], [['Q1', 'duplicate-token-in-file']]],
    [`.subckt U1 inp inn vcc vee out\nR1 1 2 1`, [], [['U1', 'unterminated-subckt']]],
    ['.include other.lib\n.lib models.lib', [], [[null, 'cross-file-include-not-followed'], [null, 'cross-file-include-not-followed']]],
    [sub('EVIL', 'inp inn vcc vee out', '.include /etc/passwd'), [], [['EVIL', 'cross-file-include-not-followed']]],
    [sub('RUN', 'inp inn vcc vee out', '.control\nshell rm -rf x\n.endc'), [], [['RUN', 'control-block-not-allowed']]],
    ['.model A NPN\n.model B NPN', [['A', 'npn', 'model']], [[null, 'max-models-reached']], { maxModels: 1 }],
    ['\u0000\u0001binary\uFFFD', [], []],
    ['', [], []],
  ];
  cases.forEach(([text, valid, skipped, opts]) => {
    const r = parse(text, opts);
    assert.deepEqual(kinds(r), valid, text);
    assert.deepEqual(reasons(r), skipped, text);
  });
  assert.deepEqual(P.parseSpiceLibText(null), { valid: [], skipped: [] });
  assert.equal(parse('x'.repeat(P.MAX_TEXT + 1)).skipped[0].reason, 'file-too-large');
});

test('records: ids, folded cards, verbatim subcircuits, comments and line numbers', () => {
  const text = [
    '* a comment',
    '.model Q2N3904 NPN(IS=1E-14 ; inside parentheses',
    '   +  BF=200)   ',
    '.model D1 D(IS=1n) ; trailing note',
    '.subckt LM7805 vin gnd vout',
    '* inner comment',
    'V1 vout gnd 5   ',
    '.ends LM7805  ',
    '',
  ].join('\r\n');
  const r = P.parseSpiceLibText(text, { sourceFile: '/x/y/My Parts.lib' });
  assert.deepEqual(r.skipped, []);
  const [q, d, reg] = r.valid;
  assert.deepEqual(q, {
    id: 'kicad/My Parts/Q2N3904', category: 'My Parts', kind: 'npn', token: 'Q2N3904', name: 'Q2N3904',
    description: 'Parsed from /x/y/My Parts.lib', modelKind: 'model',
    spiceModel: '.model Q2N3904 NPN(IS=1E-14 ; inside parentheses BF=200)', datasheetUrl: '',
  });
  assert.equal(d.spiceModel, '.model D1 D(IS=1n)');
  assert.equal(reg.spiceModel, '.subckt LM7805 vin gnd vout\nV1 vout gnd 5   \n.ends LM7805');
  assert.equal(P.parseSpiceLibText('\n\n.model S SW', {}).skipped[0].line, 2);
  assert.equal(P.parseSpiceLibText('.model Q NPN', { category: 'kit' }).valid[0].category, 'kit');
  assert.equal(P.parseSpiceLibText('.model Q NPN').valid[0].id, 'kicad/kicad/Q');
  assert.equal(P.classifyVregPolarity('7805'), 'vregpos');
  assert.equal(P.classifyVregPolarity('ua79L05'), 'vregneg');
  assert.equal(P.classifyVregPolarity('MIC29302'), 'vregpos');
  assert.equal(P.classifyVregPolarity('LM7x'), null);
  assert.equal(P.MODULE_VERSION, 'v0.13.3');
});
