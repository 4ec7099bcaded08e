'use strict';
// Result bundles: plain forms both ways for op, transient, nested sweep and the rest, the lazy
// format info, the size estimate, the unit formatters and the part read-outs (a capacitor's
// current over ngspice's own varying time steps).

const test = require('node:test');
const assert = require('node:assert/strict');
const { circuit, DIVIDER, realEngineLoader, tools } = require('../spice-fixtures');
require('../../../renderer/circuits/schematic-sim.js');
require('../../../renderer/circuits/schematic-sim-results.js');

const sim = globalThis.Vantrel.schematicSim;
const roundTrip = (b, item) => sim.deserializeResultBundle(JSON.parse(JSON.stringify(sim.serializeResultBundle(b))), undefined, item);

test('the formatters', () => {
  const rows = [
    [sim.formatVolts, 2.5, '2.5 V'], [sim.formatVolts, 0.1, '100 mV'], [sim.formatVolts, 250e-6, '250 uV'],
    [sim.formatVolts, 2500, '2.5 kV'], [sim.formatVolts, 0, '0.00e+0 V'], [sim.formatVolts, -3, '-3 V'],
    [sim.formatVolts, null, '\u2014'], [sim.formatVolts, NaN, '\u2014'],
    [sim.formatAmps, 2.5e-4, '250 uA'], [sim.formatAmps, 2.7e-3, '2.7 mA'], [sim.formatAmps, 1e-12, '1.00e-12 A'],
    [sim.formatSeconds, 1e-3, '1 ms'], [sim.formatSeconds, 10e-9, '10 ns'], [sim.formatSeconds, 0, '0'],
    [sim.formatHz, 2.5e6, '2.5 MHz'], [sim.formatHz, 1591.55, '1.59 kHz'], [sim.formatHz, 0, '0'],
    [sim.formatDb, -3, '-3 dB'], [sim.formatDb, -3.01, '-3 dB'], [sim.formatDegrees, -45.4, '-45\u00b0'],
  ];
  rows.forEach(([fn, v, want]) => assert.equal(fn(v), want, `${fn.name}(${v})`));
});

test('plain forms: unknown kinds, an op bundle, transient traces, a nested sweep', () => {
  assert.equal(sim.serializeResultBundle({ analysis: 'x' }), null);
  assert.equal(sim.serializeResultBundle({}, 'bogus'), null);
  assert.equal(sim.estimateResultBytes(null), 0);
  assert.equal(sim.estimateResultBytes({ analysis: 'bogus' }), 0);

  const op = { analysis: 'op', nodeVolts: { mid: 2.5, bad: NaN }, branchCurrents: { v1: -2.5e-4 },
    netVolts: { 'n:a': { volts: 2.5, emittedName: 'MID', labelText: 'MID' }, 'n:b': { volts: 5, emittedName: '+5V' } },
    componentCurrents: { v: -2.5e-4 }, rawByName: { 'v(mid)': 2.5 }, netlistText: 'x', infoText: 'i', errorLines: [],
    formatInfo: { big: true }, rawResult: { huge: true } };
  const plain = sim.serializeResultBundle(op);
  assert.equal(plain.formatInfo, undefined);
  assert.equal(plain.rawResult, undefined);
  const back = roundTrip(op);
  assert.equal(back._restored, true);
  assert.deepEqual(back.netVolts, op.netVolts);
  assert.equal(back.nodeVolts.mid, 2.5);
  assert.ok(Number.isNaN(back.nodeVolts.bad));
  assert.deepEqual(back.branchCurrents, op.branchCurrents);
  assert.equal(back.formatInfo, null);

  const tran = { analysis: 'tran', tStep: 1e-5, tStop: 1e-3, time: [0, 1, 2], nodeVectors: { out: [0, 1, 2], b: [1, 1, 1] },
    branchVectors: { v1: [0, 0, 0] }, traces: [{ probeKey: 'net:a', nodeName: 'out', values: [0, 1, 2], source: { kind: 'net', netId: 'a' } }],
    missing: [], probes: [{ kind: 'net', netId: 'a' }] };
  const t = roundTrip(tran);
  assert.deepEqual(t.traces[0].values, [0, 1, 2]);
  assert.equal(t.traces[0].values, t.nodeVectors.out);
  const partial = sim.serializeResultBundle(tran);
  partial.nodeVectors = partial.nodeVectors.filter((p) => p[0] !== 'out');
  const lost = sim.deserializeResultBundle(partial, 'tran');
  assert.deepEqual([lost.traces.length, lost.missing.length], [0, 1]);
  const est = sim.estimateResultBytes(Object.assign({}, tran, { time: new Array(1000).fill(0),
    nodeVectors: { a: new Array(1000).fill(0), b: new Array(1000).fill(0), c: new Array(1000).fill(0) } }));
  assert.ok(est > 20000 && est < 160000, String(est));

  const nested = { analysis: 'dcsweep', sourceRefdes: 'V1', vStart: 0, vStop: 1, vStep: 1, sweep: [0, 1], nested: true,
    nodeVectors: { m: [0, 1, 10, 11, 20, 21] }, branchVectors: {}, source2Refdes: 'V2', vStart2: 0, vStop2: 2, vStep2: 1,
    outerSweep: [0, 1, 2], innerLen: 2, outerSteps: 3, missing: [], probes: [],
    traces: [0, 1, 2].map((i) => ({ probeKey: 'net:m', nodeName: 'm', values: [], outerIndex: i, outerValue: i,
      source2Refdes: 'V2', label: `m @ V2=${i}`, source: { kind: 'net', netId: 'm' } })) };
  const n = roundTrip(nested);
  assert.deepEqual(n.traces.map((x) => x.values), [[0, 1], [10, 11], [20, 21]]);
  assert.deepEqual(n.traces.map((x) => x.label), ['m @ V2=0', 'm @ V2=1', 'm @ V2=2']);
  assert.deepEqual(n.sweep, [0, 1]);
  const single = sim.serializeResultBundle(Object.assign({}, nested, { nested: false }));
  assert.equal('innerLen' in single || 'nested' in single, false);
});

test('ac, noise and Monte Carlo round trips keep their numbers', () => {
  const ac = { analysis: 'ac', frequency: [1, 10], nodeComplex: { o: [{ real: 1, img: 0 }, { real: 0, img: -1 }] },
    traces: [{ probeKey: 'net:o', nodeName: 'o', magDb: [0, -3], phaseDeg: [0, -90], source: {} }], missing: [], probes: [] };
  assert.deepEqual(roundTrip(ac).nodeComplex, ac.nodeComplex);
  assert.equal(sim.serializeResultBundle(ac).fStop, 1e6);
  const noise = { analysis: 'noise', frequency: [10], traces: [{ probeKey: 'k', nodeName: 'o', onoiseSpectrum: [1e-9],
    inoiseSpectrum: null, onoiseDb: [-180], onoiseTotal: NaN, inoiseTotal: 2e-6, source: {} }], netlistTexts: ['a'] };
  const nb = roundTrip(noise);
  assert.deepEqual([nb.traces[0].onoiseSpectrum, nb.traces[0].inoiseSpectrum, nb.traces[0].onoiseTotal, nb.traces[0].inoiseTotal],
    [[1e-9], null, null, 2e-6]);
  const mc = { analysis: 'mc', mcKind: 'tran', tStep: 1e-6, tStop: 1e-3, runs: 2, completedRuns: 1, tolerancePct: 5, seed: 0,
    traces: [{ probeKey: 'k', nodeName: 'o', samples: [1, NaN], mean: 1, std: 0, min: 1, max: 1, source: {} }] };
  const mp = sim.serializeResultBundle(mc);
  assert.deepEqual([mp.seed, mp.tStop], [1, 1e-3]);
  assert.ok(Number.isNaN(roundTrip(mc).traces[0].samples[1]));
});

test('part read-outs at the operating point and over a transient', () => {
  const item = circuit([{ id: 'v', kind: 'vcc', value: '5V' }, { id: 'r', kind: 'resistor', value: '1k' },
    { id: 'c', kind: 'capacitor', value: '1u' }, { id: 'g', kind: 'ground' }, { id: 'q', kind: 'npn' }],
  [{ label: 'A', pins: ['v:1', 'r:1', 'c:1'] }, { pins: ['r:2', 'c:2', 'g:1'] }]);
  const fi = sim.buildFormatInfo(item, { timestamp: '' });
  const op = { analysis: 'op', formatInfo: fi, nodeVolts: { a: 5 }, branchCurrents: { v1: -5e-3 } };
  const comp = (id) => item.scene.components.find((c) => c.id === id);
  assert.deepEqual(sim.partReadoutAtSample(comp('r'), op, 0).lines, ['V 5 V', 'I 5 mA', 'P 25 mW']);
  assert.deepEqual(sim.partReadoutAtSample(comp('c'), op, 0).lines, ['V 5 V', 'I 0.00e+0 A', 'steady (DC)']);
  assert.deepEqual(sim.partReadoutAtSample(comp('v'), op, 0).lines, ['V 5 V', 'I -5 mA', 'P -25 mW']);
  assert.equal(sim.partReadoutAtSample(comp('q'), op, 0), null);
  assert.equal(sim.partReadoutAtSample(comp('r'), { analysis: 'ac', formatInfo: fi }, 0), null);
  assert.equal(sim.partTeachingTraceLabel(comp('r'), fi), 'R1 V');
  assert.equal(sim.partSampleCount({ analysis: 'tran', time: [0, 1, 2] }), 3);

  // Uneven steps: the current at a sample uses that sample's own neighbours.
  const tran = { analysis: 'tran', formatInfo: fi, time: [0, 1e-6, 1e-3, 2e-3], nodeVectors: { a: [0, 1e-6, 1e-3, 2e-3] }, branchVectors: {} };
  const mid = sim.partReadoutAtSample(comp('c'), tran, 2);
  assert.equal(mid.lines[1], 'I 1 uA');
  assert.equal(mid.lines[3], '50% of final V');
  const ind = circuit([{ id: 'l', kind: 'inductor', value: '1' }, { id: 'g', kind: 'ground' }], [{ label: 'A', pins: ['l:1'] }, { pins: ['l:2', 'g:1'] }]);
  const lfi = sim.buildFormatInfo(ind, { timestamp: '' });
  const lt = { analysis: 'tran', formatInfo: lfi, time: [0, 1e-3, 3e-3], nodeVectors: { a: [1, 1, 1] }, branchVectors: {} };
  assert.equal(sim.partReadoutAtSample(ind.scene.components[0], lt, 2).lines[1], 'I 3 mA');
});

test('restored bundles rebuild their format info from the item; a bound PWL step charges a 1k/1uF RC', { timeout: 180000 }, async () => {
  const rc = circuit([{ id: 'r', kind: 'resistor', value: '1k' }, { id: 'c', kind: 'capacitor', value: '1u' }, { id: 'g', kind: 'ground' }],
    [{ label: 'IN', pins: ['r:1'] }, { label: 'OUT', pins: ['r:2', 'c:1'] }, { pins: ['c:2', 'g:1'] }]);
  const probe = { kind: 'net', netId: tools.computeNets(rc.scene).nets.find((n) => n.labelTexts[0] === 'OUT').id };
  const bundle = await sim.runTransient(rc, { engineLoader: realEngineLoader(), timestamp: '', tStep: 1e-5, tStop: 3e-3, probes: [probe],
    boundPins: [{ componentId: 'r', pinName: '1', kind: 'signal', waveform: 'pwl', pwlPoints: [{ t: 0, v: 0 }, { t: 1e-3, v: 0 }, { t: 1.000001e-3, v: 5 }, { t: 1, v: 5 }] }] });
  assert.deepEqual(bundle.errorLines, []);
  const time = bundle.time;
  let i = 0;
  while (time[i] < 2e-3) i += 1;
  const at = Math.abs(time[i] - 2e-3) < Math.abs(time[i - 1] - 2e-3) ? i : i - 1;
  const readout = sim.partReadoutAtSample(rc.scene.components[1], bundle, at);
  const amps = parseFloat(readout.lines[1].slice(2));
  const want = 5 / 1000 * Math.exp(-(time[at] - 1.000001e-3) / 1e-3) * 1000;
  assert.ok(Math.abs(amps - 1.839) / 1.839 < 0.02, `${readout.lines[1]} (ideal ${want.toFixed(3)} mA)`);

  const back = roundTrip(bundle, rc);
  assert.equal(Object.keys(back).includes('formatInfo'), false);
  assert.equal(back.formatInfo.refdesByCompId.c, 'C1');
  assert.equal(back.traces[0].values.length, time.length);
  assert.equal(sim.partReadoutAtSample(rc.scene.components[1], back, at).lines[1], readout.lines[1]);
});
