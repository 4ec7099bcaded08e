'use strict';
// The simulation runner: analysis cards and their messages, engineering quantities, source
// discovery and AC stimulus, Monte Carlo perturbation, probe mapping; then the real ngspice
// engine in node behind the window's queue: RC corner, divider, pot wipers, the 555 astable,
// every built-in library part, DC sweeps single and nested, concurrent runs, syntax errors.

const test = require('node:test');
const assert = require('node:assert/strict');
const { circuit, DIVIDER, realEngineLoader, tools } = require('../spice-fixtures');
require('../../../renderer/circuits/schematic-sim.js');
require('../../../renderer/circuits/schematic-sim-results.js');
require('../../../renderer/circuits/spice-parts-builtin.js');
const { create } = require('../../../renderer/circuits/schematic-parts-library.js');

const sim = globalThis.Vantrel.schematicSim;
const NET = '* t\nV1 n1 0 DC 5\nR1 n1 0 10k\n.end\n';

test('injectAnalysis places one card before .end and refuses bad arguments with their messages', () => {
  assert.equal(sim.injectAnalysis(NET, 'op'), '* t\nV1 n1 0 DC 5\nR1 n1 0 10k\n\n* --- Analysis (injected by VantrelX-sim v0.35.1) ---\n.op\n.end\n');
  const card = (kind, o) => sim.injectAnalysis(NET, kind, o).split('\n').slice(-3)[0];
  assert.equal(card('tran', { tStep: 1e-5, tStop: 1e-3 }), '.tran 1.000000e-5 1.000000e-3');
  assert.equal(card('dc', { sourceRefdes: 'v1', vStart: 0, vStop: 5, vStep: 0.5 }), '.dc V1 0 5 500m');
  assert.equal(card('dc', { sourceRefdes: 'V1', vStart: 0, vStop: 5, vStep: 0.5, source2Refdes: 'v2', vStart2: 0, vStop2: 3, vStep2: 1 }),
    '.dc V1 0 5 500m V2 0 3 1');
  assert.equal(card('dc', { sourceRefdes: 'V1', vStart: -5, vStop: 5, vStep: 1 }), '.dc V1 -5 5 1');
  assert.equal(card('ac', { sweepType: 'DEC', points: 10, fStart: 1, fStop: 1e6 }), '.ac dec 10 1.000000e0 1.000000e6');
  assert.equal(card('noise', { outputNode: 'OUT', inputSource: 'v1', points: 5, fStart: 10, fStop: 1e5 }),
    '.noise v(out) V1 dec 5 1.000000e1 1.000000e5');
  const bad = [
    ['x', {}, 'injectAnalysis: kind must be "op", "tran", "dc", "ac", or "noise", got x'],
    ['tran', { tStep: 0, tStop: 1 }, 'injectAnalysis: opts.tStep (seconds) must be > 0'],
    ['tran', { tStep: 1, tStop: 0 }, 'injectAnalysis: opts.tStop (seconds) must be > 0'],
    ['tran', { tStep: 1, tStop: 1 }, 'injectAnalysis: opts.tStop must be greater than opts.tStep'],
    ['ac', { sweepType: 'log', points: 1, fStart: 1, fStop: 2 }, 'injectAnalysis: opts.sweepType must be "dec", "oct", or "lin", got log'],
    ['ac', { points: 1.5, fStart: 1, fStop: 2 }, 'injectAnalysis: opts.points must be a positive integer'],
    ['ac', { points: 1, fStart: 0, fStop: 2 }, 'injectAnalysis: opts.fStart (Hz) must be > 0'],
    ['ac', { points: 1, fStart: 3, fStop: 2 }, 'injectAnalysis: opts.fStop must be greater than opts.fStart'],
    ['noise', { points: 1, fStart: 1, fStop: 2, inputSource: 'V1' }, 'injectAnalysis: opts.outputNode required for noise'],
    ['noise', { points: 1, fStart: 1, fStop: 2, outputNode: 'a' }, 'injectAnalysis: opts.inputSource required for noise'],
    ['dc', { vStart: 0, vStop: 1, vStep: 1 }, 'injectAnalysis: opts.sourceRefdes required for dc'],
    ['dc', { sourceRefdes: 'V1', vStart: 'a', vStop: 1, vStep: 1 }, 'injectAnalysis: opts.vStart must be a finite number'],
    ['dc', { sourceRefdes: 'V1', vStart: 0, vStop: 1, vStep: 0 }, 'injectAnalysis: opts.vStep must be > 0'],
    ['dc', { sourceRefdes: 'V1', vStart: 1, vStop: 1, vStep: 1 }, 'injectAnalysis: opts.vStop must differ from opts.vStart'],
    ['dc', { sourceRefdes: 'V1', vStart: 2, vStop: 1, vStep: 1 }, 'injectAnalysis: opts.vStop must be greater than opts.vStart'],
    ['dc', { sourceRefdes: 'V1', vStart: 0, vStop: 1, vStep: 1, source2Refdes: 'V2' },
      'injectAnalysis: secondary source requires all of source2Refdes, vStart2, vStop2, vStep2'],
    ['dc', { sourceRefdes: 'V1', vStart: 0, vStop: 1, vStep: 1, source2Refdes: 'V2', vStart2: 0, vStop2: 0, vStep2: 1 },
      'injectAnalysis: opts.vStop2 must differ from opts.vStart2'],
    ['dc', { sourceRefdes: 'V1', vStart: 0, vStop: 1, vStep: 1, source2Refdes: 'v1', vStart2: 0, vStop2: 1, vStep2: 1 },
      'injectAnalysis: secondary source must differ from primary source'],
  ];
  bad.forEach(([kind, o, msg]) => assert.throws(() => sim.injectAnalysis(NET, kind, o), { message: msg }));
  assert.throws(() => sim.injectAnalysis('R1 a 0 1k\n* .end\n', 'op'), { message: 'injectAnalysis: input has no trailing .end line' });
  assert.match(sim.injectAnalysis('R1 a 0 1k\n.END  \n* tail\n\n', 'op'), /\.op\n\.END {2}\n\* tail\n$/);
});

test('engineering quantities, sources, AC stimulus and the Monte Carlo rewrite', () => {
  assert.equal(sim.parseSpiceQuantity('100MEG'), 1e8);
  assert.equal(sim.parseSpiceQuantity('10k'), 10000);
  assert.equal(sim.parseSpiceQuantity('2mil'), 2 * 25.4e-6);
  assert.ok(Number.isNaN(sim.parseSpiceQuantity('abc')));
  assert.deepEqual([10000, 0.5, -5, 0, 1e6, 4.7e-9, 1e-15].map(sim.formatSpiceQuantity), ['10K', '500m', '-5', '0', '1MEG', '4.7n', '1.000e-15']);
  assert.equal(sim.valueSlideText(0.5, '10k', '20k'), '15K');
  assert.equal(sim.valueSlideText(0.5, 'x', '20k'), null);
  assert.deepEqual(sim.listVoltageSourceRefdes('V1 a 0 5\n* V9 a 0 1\nV_BIND_U1_inp a 0 1\nv2 b 0 1\nV1 c 0 1\n'), ['V1', 'V2']);
  assert.equal(sim.injectAcStimulus('V1 n1 0 DC 5\n', 'v1', 1), 'V1 n1 0 DC 5 AC 1\n');
  assert.equal(sim.injectAcStimulus('V1 n1 0 DC 5 AC 1\n', 'V1'), 'V1 n1 0 DC 5 AC 1\n');
  assert.throws(() => sim.injectAcStimulus('V1 a 0 1', 'V2'), { message: 'injectAcStimulus: no voltage source line found for refdes V2' });
  assert.throws(() => sim.injectAcStimulus('V1 a 0 1', ''), { message: 'injectAcStimulus: refdes required' });
  assert.equal(sim.perturbNetlistRcl('R1 n1 0 10k', 10, () => 0.5), 'R1 n1 0 10K');
  assert.equal(sim.perturbNetlistRcl('R1 n1 0 10k\nC1 a b 1u\n* R2 a b 1k\nR3 a b {x}', 10, () => 1),
    'R1 n1 0 11K\nC1 a b 1.1u\n* R2 a b 1k\nR3 a b {x}');
  const r = sim.mulberry32(1);
  const first = [r(), r()];
  const again = sim.mulberry32(1);
  assert.deepEqual([again(), again()], first);
  assert.deepEqual(sim.mulberry32(0)(), sim.mulberry32(1)());
  assert.deepEqual(sim.computeSampleStats([1, 3, NaN]), { mean: 2, std: 1, min: 1, max: 3 });
});

test('probes map through the writer\'s names; ground and deleted nets are missing', () => {
  const item = DIVIDER();
  const fi = sim.buildFormatInfo(item, { timestamp: '' });
  const nets = tools.computeNets(item.scene).nets;
  const mid = nets.find((n) => n.labelTexts[0] === 'MID');
  const gnd = nets.find((n) => n.pins.some((p) => p.componentId === 'g'));
  assert.equal(sim.resolveProbeKey({ kind: 'net', netId: mid.id }, fi), 'mid');
  assert.equal(sim.resolveProbeKey({ kind: 'pin', componentId: 'r1', pinName: '2' }, fi), 'mid');
  assert.equal(sim.resolveProbeKey({ kind: 'net', netId: gnd.id }, fi), null);
  assert.equal(sim.resolveProbeKey({ kind: 'net', netId: 'n:gone' }, fi), null);
  assert.equal(fi.refdesToCompId.r2, 'r2');
  assert.equal(fi.netByEmittedName.mid.id, mid.id);
  assert.equal(sim.probeKey({ kind: 'pin', componentId: 'a', pinName: '1' }), 'pin:a:1');
  const result = { header: 'Plotname: Transient', data: [{ name: 'time', values: [0, 1] }, { name: 'V(MID)', values: [1, 'x'] }] };
  const t = sim.parseVectorsForTransient(result, fi, [{ kind: 'net', netId: mid.id }, { kind: 'net', netId: gnd.id }]);
  assert.deepEqual(t.traces[0].values, [1, NaN]);
  assert.equal(t.missing.length, 1);
  // The engine's constants plot after a failed run never reaches a bundle.
  const constants = { header: 'Plotname: constants', data: [{ name: 'v(mid)', values: [9] }] };
  assert.deepEqual(sim.parseScalarsForDcOp(constants, fi).nodeVolts, {});
});

test('runs reject without an engine, with an unusable one, and with a failing loader', async () => {
  await assert.rejects(sim.runDcOp(DIVIDER(), { engineLoader: () => Promise.reject(new Error('Failed to load simulator engine: boom')) }),
    { message: 'Failed to load simulator engine: boom' });
  await assert.rejects(sim.runDcOp(DIVIDER(), { engineLoader: async () => ({}) }), { message: 'Simulator engine returned an unusable object' });
  await assert.rejects(sim.runTransient(DIVIDER(), { engineLoader: async () => ({}), tStep: 1, tStop: 0.5 }),
    { message: 'runTransient: tStop (0.5 s) must be greater than tStep (1 s)' });
  const saved = globalThis.Vantrel.eecircuit;
  delete globalThis.Vantrel.eecircuit;
  await assert.rejects(sim.runDcOp(DIVIDER(), {}), { message: 'Simulator engine loader not available (C.eecircuit.load missing)' });
  globalThis.Vantrel.eecircuit = saved;
  await assert.rejects(sim.runDcSweep(circuit([{ id: 'r', kind: 'resistor' }], []), { engineLoader: async () => ({}) }),
    { message: 'runDcSweep: no independent voltage source (V*) found in netlist; add a VCC source' });
  await assert.rejects(sim.runMonteCarlo(DIVIDER(), { engineLoader: async () => ({}) }), { message: 'runMonteCarlo: at least one probe is required' });
});

test('the engine queue: a run past the time limit ends the worker and the next run starts afresh', async () => {
  const { createEngineHost } = require('../../../renderer/circuits/eecircuit-loader.js');
  const made = [];
  const host = createEngineHost(() => {
    const w = { onmessage: null, terminated: false, terminate() { w.terminated = true; },
      postMessage(m) {
        if (m.op === 'run' && m.netlist === 'hang') return;
        setImmediate(() => w.onmessage({ data: { id: m.id, ok: true, result: { n: m.netlist }, errors: [] } }));
      } };
    made.push(w);
    return w;
  }, { timeoutMs: 50 });
  const proxy = host.makeProxy();
  proxy.setNetList('hang');
  const hung = proxy.runSim();
  const other = host.makeProxy();
  other.setNetList('next');
  const after = other.runSim();
  await assert.rejects(hung, { message: 'Simulation timed out after 0 s' });
  assert.deepEqual(await after, { n: 'next' });
  assert.equal(made.length, 2);
  assert.equal(made[0].terminated, true);
  assert.deepEqual(proxy.getError(), ['Simulation timed out after 0 s']);
});

// ---- against the real engine

const L = realEngineLoader();
const run = (fn, item, o) => sim[fn](item, Object.assign({ engineLoader: L, timestamp: '' }, o));
const netOf = (item, label) => tools.computeNets(item.scene).nets.find((n) => n.labelTexts.includes(label));
const probe = (item, label) => ({ kind: 'net', netId: netOf(item, label).id, label });

test('the divider, the RC corner and the potentiometer wipers in ngspice', { timeout: 180000 }, async () => {
  const div = DIVIDER();
  const op = await run('runDcOp', div);
  assert.equal(op.nodeVolts.mid, 2.5);
  assert.deepEqual(op.errorLines, []);
  assert.equal(op.netVolts[netOf(div, 'MID').id].labelText, 'MID');
  assert.ok(Math.abs(op.componentCurrents.v + 2.5e-4) < 1e-12);

  const rc = circuit([{ id: 'v', kind: 'vcc', value: '1V' }, { id: 'r', kind: 'resistor', value: '10k' },
    { id: 'c', kind: 'capacitor', value: '10n' }, { id: 'g', kind: 'ground' }],
  [{ label: 'IN', pins: ['v:1', 'r:1'] }, { label: 'OUT', pins: ['r:2', 'c:1'] }, { pins: ['c:2', 'g:1'] }]);
  const ac = await run('runAc', rc, { sweepType: 'dec', points: 200, fStart: 100, fStop: 1e5, probes: [probe(rc, 'OUT')] });
  const db = ac.traces[0].magDb;
  const i = db.findIndex((d) => d < -3.0103);
  const t = (-3.0103 - db[i - 1]) / (db[i] - db[i - 1]);
  const f3 = Math.exp(Math.log(ac.frequency[i - 1]) + t * (Math.log(ac.frequency[i]) - Math.log(ac.frequency[i - 1])));
  assert.ok(Math.abs(f3 - 1591.5) / 1591.5 < 0.01, `corner at ${f3} Hz`);
  assert.equal(ac.acSourceRefdes, 'V1');

  const pots = [[0.5, 'lin', 2.5], [0.25, 'lin', 3.75], [0.5, 'audio', 4.5]];
  for (const [wiper, taper, want] of pots) {
    const pot = circuit([{ id: 'v', kind: 'vcc', value: '5V' }, { id: 'p', kind: 'potentiometer', value: '10k', wiper, taper },
      { id: 'g', kind: 'ground' }], [{ pins: ['v:1', 'p:1'] }, { label: 'W', pins: ['p:W'] }, { pins: ['p:2', 'g:1'] }]);
    const r = await run('runDcOp', pot);
    assert.ok(Math.abs(r.nodeVolts.w - want) < 0.05, `${taper} ${wiper}: ${r.nodeVolts.w}`);
  }
});

test('the 555 astable crosses half supply at least four times in 3 ms', { timeout: 180000 }, async () => {
  const a = circuit([{ id: 'v', kind: 'vcc', value: '5V' }, { id: 'u', kind: '555' }, { id: 'ra', kind: 'resistor', value: '10k' },
    { id: 'rb', kind: 'resistor', value: '10k' }, { id: 'c', kind: 'capacitor', value: '10n' }, { id: 'g', kind: 'ground' }],
  [{ label: 'VCC', pins: ['v:1', 'u:VCC', 'u:RST', 'ra:1'] }, { label: 'DIS', pins: ['ra:2', 'u:DIS', 'rb:1'] },
    { label: 'TH', pins: ['rb:2', 'u:THR', 'u:TRIG', 'c:1'] }, { label: 'OUT', pins: ['u:OUT'] },
    { pins: ['c:2', 'u:GND', 'g:1'] }]);
  const r = await run('runTransient', a, { tStep: 1e-6, tStop: 3e-3, probes: [probe(a, 'OUT')] });
  const out = r.traces[0].values;
  let crossings = 0;
  for (let i = 1; i < out.length; i += 1) if ((out[i - 1] - 2.5) * (out[i] - 2.5) < 0) crossings += 1;
  assert.ok(crossings >= 4, `${crossings} crossings`);
  assert.ok(Math.max(...out) > 3.5 && Math.min(...out.slice(out.length / 2)) < 1.5);
});

test('every built-in library part runs in a one-device circuit without error lines', { timeout: 300000 }, async () => {
  const lib = create({ bridge: null });
  const builtins = lib.getBuiltins();
  assert.equal(builtins.length, 56);
  const rigs = {
    diode: (d) => [[{ id: 'r', kind: 'resistor', value: '1k' }, d], [['s:1', 'r:1'], ['r:2', 'd:A'], ['d:K', 'g:1']]],
    npn: (d) => [[{ id: 'rc', kind: 'resistor', value: '10k' }, { id: 'rb', kind: 'resistor', value: '100k' }, d],
      [['s:1', 'rc:1', 'rb:1'], ['rc:2', 'd:C'], ['rb:2', 'd:B'], ['d:E', 'g:1']]],
    pnp: (d) => [[{ id: 'rc', kind: 'resistor', value: '10k' }, { id: 'rb', kind: 'resistor', value: '100k' }, d],
      [['s:1', 'd:E'], ['d:C', 'rc:1'], ['d:B', 'rb:1'], ['rc:2', 'rb:2', 'g:1']]],
    nmos: (d) => [[{ id: 'r', kind: 'resistor', value: '1k' }, d], [['s:1', 'r:1', 'd:G'], ['r:2', 'd:D'], ['d:S', 'g:1']]],
    pmos: (d) => [[{ id: 'r', kind: 'resistor', value: '1k' }, d], [['s:1', 'd:S'], ['d:D', 'r:1'], ['r:2', 'd:G', 'g:1']]],
    njfet: (d) => [[{ id: 'r', kind: 'resistor', value: '1k' }, d], [['s:1', 'r:1'], ['r:2', 'd:D'], ['d:S', 'd:G', 'g:1']]],
    pjfet: (d) => [[{ id: 'r', kind: 'resistor', value: '1k' }, d], [['s:1', 'd:S', 'd:G'], ['d:D', 'r:1'], ['r:2', 'g:1']]],
    vregpos: (d) => [[{ id: 'r', kind: 'resistor', value: '1k' }, d], [['s:1', 'd:VIN'], ['d:VOUT', 'r:1'], ['r:2', 'd:GND', 'g:1']], '12V'],
    vregneg: (d) => [[{ id: 'r', kind: 'resistor', value: '1k' }, d], [['s:1', 'd:VIN'], ['d:VOUT', 'r:1'], ['r:2', 'd:GND', 'g:1']], '-12V'],
    opamp: (d) => [[{ id: 'r', kind: 'resistor', value: '10k' }, { id: 'n', kind: 'vcc', value: '-12V' }, d],
      [['s:1', 'd:V+'], ['n:1', 'd:V-'], ['d:in-', 'd:out', 'r:1'], ['r:2', 'd:in+', 'g:1']], '12V'],
    555: (d) => [[{ id: 'r', kind: 'resistor', value: '10k' }, d], [['s:1', 'd:VCC', 'd:RST', 'd:TRIG', 'd:THR'], ['d:OUT', 'r:1'],
      ['r:2', 'd:GND', 'g:1']]],
  };
  const failures = [];
  for (const e of builtins) {
    const [parts, nets, volts] = rigs[e.kind]({ id: 'd', kind: e.kind, modelToken: e.token });
    const item = circuit([{ id: 's', kind: 'vcc', value: volts || '5V' }].concat(parts, [{ id: 'g', kind: 'ground' }]),
      nets.map((pins) => ({ pins })));
    const r = await run('runDcOp', item, { partsLibrary: lib });
    assert.ok(r.netlistText.includes('* --- Models from parts library ---'), e.token);
    if (r.errorLines.length || !Object.keys(r.nodeVolts).length) failures.push(`${e.token}: ${r.errorLines.join(' | ')}`);
  }
  assert.deepEqual(failures, []);
});

test('DC sweeps single and nested, concurrent runs, syntax errors, noise and Monte Carlo', { timeout: 180000 }, async () => {
  const div = DIVIDER();
  const mid = probe(div, 'MID');
  const dc = await run('runDcSweep', div, { probes: [mid] });
  assert.match(dc.netlistText, /^\.dc V1 0 5 500m$/m);
  assert.equal(dc.sweep.length, 11);
  assert.equal(dc.traces[0].values[10], 2.5);

  const two = circuit([{ id: 'a', kind: 'vcc', value: '5V' }, { id: 'b', kind: 'vcc', value: '1V' },
    { id: 'r1', kind: 'resistor', value: '1k' }, { id: 'r2', kind: 'resistor', value: '1k' }],
  [{ pins: ['a:1', 'r1:1'] }, { label: 'M', pins: ['r1:2', 'r2:1'] }, { pins: ['r2:2', 'b:1'] }]);
  const nested = await run('runDcSweep', two, { sourceRefdes: 'V1', vStart: 0, vStop: 5, vStep: 0.5, source2Refdes: 'V2',
    vStart2: 0, vStop2: 3, vStep2: 1, probes: [probe(two, 'M')] });
  assert.equal(nested.nested, true);
  assert.deepEqual([nested.innerLen, nested.outerSteps, nested.sweep.length], [11, 4, 11]);
  assert.deepEqual(nested.traces.map((t) => t.label), ['M @ V2=0.00e+0 V', 'M @ V2=1 V', 'M @ V2=2 V', 'M @ V2=3 V']);
  assert.ok(Math.abs(nested.traces[3].values[10] - 4) < 1e-9);

  const [a, b] = await Promise.all([run('runDcOp', div), run('runTransient', div, { tStep: 1e-5, tStop: 1e-4, probes: [mid] })]);
  assert.equal(a.nodeVolts.mid, 2.5);
  assert.equal(b.traces[0].values[b.traces[0].values.length - 1], 2.5);

  const broken = DIVIDER();
  broken.scene.components[1].value = 'bogus';
  const bad = await run('runTransient', broken, { probes: [mid] });
  assert.ok(bad.errorLines.length > 0);
  assert.deepEqual([bad.time.length, Object.keys(bad.nodeVectors).length, bad.traces.length], [0, 0, 0]);

  const noise = await run('runNoise', div, { probes: [mid, { kind: 'net', netId: 'gone' }], fStart: 10, fStop: 1e4, points: 5 });
  assert.equal(noise.traces.length, 1);
  const spectrum = noise.traces[0].onoiseSpectrum;
  assert.ok(noise.frequency.length > 5 && spectrum.length === noise.frequency.length && spectrum.every((v) => v > 0));
  assert.match(noise.netlistTexts[0], /^V1 \+5V 0 DC 5 AC 1$/m);
  assert.equal(noise.missing.length, 1);

  const mc = await run('runMonteCarlo', div, { runs: 5, tolerancePct: 10, seed: 3, probes: [mid] });
  assert.equal(mc.completedRuns, 5);
  assert.equal(mc.traces[0].samples.length, 5);
  assert.ok(mc.traces[0].std > 0 && mc.traces[0].min < mc.traces[0].max);
  assert.ok(Math.abs(mc.traces[0].mean - 2.5) < 0.25);
  const mc2 = await run('runMonteCarlo', div, { runs: 5, tolerancePct: 10, seed: 3, probes: [mid] });
  assert.deepEqual(mc2.traces[0].samples, mc.traces[0].samples);
});

const rawFile = (flags, vars, doubles, points = 2) => {
  const head = Buffer.from(`Title: t\nPlotname: P\nFlags: ${flags}\nNo. Variables: ${vars.length}\nNo. Points: ${points}\nVariables:\n`
    + `${vars.map((v, i) => `\t${i}\t${v[0]}\t${v[1]}`).join('\n')}\nBinary:\n`);
  const body = Buffer.alloc(doubles.length * 8);
  doubles.forEach((d, i) => body.writeDoubleLE(d, i * 8));
  return new Uint8Array(Buffer.concat([head, body]));
};

test('the worker reads raw output files into typed arrays', () => {
  const { readRawOutput, packVectors } = require('../../../renderer/circuits/sim-engine-worker.js');
  const raw = rawFile;
  const real = readRawOutput(raw('real', [['time', 'time'], ['v(a)', 'voltage'], ['x', 'notype']], [0, 1, 9, 1e-3, 2, 9]));
  assert.deepEqual([real.dataType, real.numPoints, real.variableNames], ['real', 2, ['time', 'v(a)']]);
  assert.ok(real.data[1].values instanceof Float64Array);
  assert.deepEqual(Array.from(real.data[1].values), [1, 2]);
  assert.match(real.header, /^Title: t\nPlotname: P\n/);
  const cx = readRawOutput(raw('complex', [['frequency', 'frequency'], ['v(b)', 'voltage']], [1, 0, 0.5, -0.5, 10, 0, 0.1, -0.2]));
  assert.deepEqual(cx.data[1].values, [{ real: 0.5, img: -0.5 }, { real: 0.1, img: -0.2 }]);
  const short = readRawOutput(raw('real', [['time', 'time'], ['v(a)', 'voltage']], [0, 1, 1e-3]));
  assert.deepEqual(Array.from(short.data[0].values), [0]);
  assert.throws(() => readRawOutput(new Uint8Array([1, 2, 3])), { message: 'raw output has no Binary section' });
  const plain = { dataType: 'real', data: [{ name: 'a', values: [1, 2] }] };
  assert.equal(packVectors(plain).length, 1);
  assert.ok(plain.data[0].values instanceof Float64Array);
});

test('raw output read piece by piece as the engine writes it', () => {
  const { readRawOutput, createRawReader, captureRawOutput, EMPTY_RAW } = require('../../../renderer/circuits/sim-engine-worker.js');
  const files = [
    rawFile('real', [['time', 'time'], ['v(a)', 'voltage'], ['x', 'notype']], [0, 1.5, 9, 1e-3, -2.25, 9]),
    rawFile('complex', [['frequency', 'frequency'], ['v(b)', 'voltage']], [1, 0, 0.5, -0.5, 10, 0, 0.1, -0.2]),
  ];
  const plain = (r) => JSON.stringify(r, (k, v) => (v instanceof Float64Array ? Array.from(v) : v));
  // Pieces cutting the "Binary:" marker, its line end and the values at every offset.
  files.forEach((bytes) => {
    const whole = plain(readRawOutput(bytes));
    [1, 3, 7, 8, 13].forEach((size) => {
      const reader = createRawReader();
      for (let at = 0; at < bytes.length; at += size) reader.push(bytes.subarray(at, at + size));
      assert.equal(plain(reader.finish()), whole, `pieces of ${size}`);
    });
  });

  // Over a stand-in for the engine's file system: writes to out.raw never reach the file, the
  // engine's reader gets an empty plot, and take () answers this run's plot once.
  const stored = [];
  const fs = {
    cwd: () => '/',
    write(stream, buffer, offset, length) { stored.push(length); stream.position += length; return length; },
    readFile: (path) => new TextEncoder().encode(`file ${path}`),
  };
  const capture = captureRawOutput({ __getSpiceModuleForTests: () => ({ FS: fs }) });
  const write = (stream, bytes, size, position) => {
    for (let at = 0; at < bytes.length; at += size) {
      fs.write(stream, bytes, at, Math.min(size, bytes.length - at), position === undefined ? undefined : position + at);
    }
  };
  const heap = new Uint8Array(4096);
  heap.set(files[0], 100);
  write({ path: '/out.raw', position: 0 }, heap.subarray(0, 100 + files[0].length).subarray(100), 5);
  write({ path: '/test.cir', position: 0 }, new Uint8Array(3), 3);
  assert.deepEqual(stored, [3]);
  assert.equal(new TextDecoder().decode(fs.readFile('out.raw')), EMPTY_RAW);
  assert.equal(new TextDecoder().decode(fs.readFile('test.cir')), 'file test.cir');
  assert.equal(plain(capture.take()), plain(readRawOutput(files[0])));
  assert.equal(capture.take(), null, 'nothing written since: no plot, never the last one again');

  // Written during the run: "0" points until the count is written back over the header at
  // the end; the vectors grow past their first room.
  const many = Array.from({ length: 3000 }, (_, i) => [i * 1e-6, Math.sin(i)]).flat();
  const counted = rawFile('real', [['time', 'time'], ['v(a)', 'voltage']], many, 3000);
  const text = new TextDecoder().decode(counted.subarray(0, 120));
  const at = text.indexOf('No. Points: ') + 12;
  const unknown = counted.slice();
  unknown.set(new TextEncoder().encode('0   '), at);
  const growing = { path: '/out.raw', position: 0 };
  write(growing, unknown, 1024);
  write(growing, counted.subarray(at, at + 4), 4, at);
  assert.equal(plain(capture.take()), plain(readRawOutput(counted)));

  const stream = { path: '/out.raw', position: 0 };
  write(stream, files[1].subarray(0, 40), 40);
  write(stream, files[1].subarray(0, 8), 8, 8);
  assert.throws(() => capture.take(), { message: 'raw output was written out of order' });
  capture.reset();
  assert.equal(capture.take(), null);
});

test('runs written as they go answer what the engine\'s own run and reader answer', { timeout: 180000 }, async () => {
  const worker = require('../../../renderer/circuits/sim-engine-worker.js');
  const { unpackVectors } = require('../../../renderer/circuits/eecircuit-loader.js');
  const url = '../../../node_modules/eecircuit-engine/dist/eecircuit-engine.mjs';
  const base = 'V1 in 0 PULSE(0 1 0 1n 1n 2.5m 5m) AC 1\nR1 in out 1k\nC1 out 0 10n\nL1 out x 1m\nR2 x 0 10\n'
    + 'V2 y 0 DC 2\nR3 y out 5k\n';
  const ladder = Array.from({ length: 12 }, (_, i) => `R${i + 1} n${i} n${i + 1} 100\nC${i + 1} n${i + 1} 0 1n`)
    .join('\n');
  const cases = [
    ['transient, branch currents sorted among nodes', base + '.tran 1e-5 1e-4', true],
    ['operating point', base + '.op', true],
    ['AC, complex with a real scale', base + '.ac dec 3 1 1meg', true],
    ['nested DC sweep', base + '.dc V1 0 1 0.25 V2 0 2 1', true],
    ['node l1 beside inductor L1: order left to the engine', base + 'R9 l1 0 1k\nR8 l1 in 1k\n.tran 1e-5 1e-4', true],
    ['AC, nodes in and inv: order from a two-point run', base + 'R9 inv 0 1k\nR8 inv in 1k\n.ac dec 3 1 1meg', true],
    ['numbered nodes, interpolated output', `V1 n0 0 1\n${ladder}\n.options interp\n.tran 1e-7 1e-6`, true],
    ['no nodes', 'R1 a\n.tran 1e-5 1e-4', true],
    ['noise', base + '.noise v(out) V1 dec 2 1 1k', false],
    ['a measurement needs the kept vectors', base + '.tran 1e-5 1e-4\n.meas tran vmax MAX v(out)', false],
    ['two analyses', base + '.op\n.tran 1e-5 1e-4', false],
  ];
  // One engine (two in one process share its state): the worker's, whose file system is put
  // back to the engine's own for the reference run.
  let sim = null;
  let own = null;
  const engine = worker.createEngine(async () => {
    const m = await import(url);
    return { Simulation: class extends m.Simulation {
      constructor() { super(); sim = this; }
      __getSpiceModuleForTests() {
        const mod = super.__getSpiceModuleForTests();
        own = { FS: mod.FS, write: mod.FS.write, readFile: mod.FS.readFile };
        return mod;
      }
    } };
  });
  await engine.start('x');
  const plain = (r) => JSON.stringify([r.numPoints, r.numVariables, r.variableNames, r.dataType,
    r.data.map((d) => [d.name, d.type, Array.from(d.values)])]);
  for (const [label, body, streams] of cases) {
    const netlist = `* t\n${body}\n.end\n`;
    assert.equal(worker.canStream(netlist), streams, label);
    const captured = { write: own.FS.write, readFile: own.FS.readFile };
    Object.assign(own.FS, { write: own.write, readFile: own.readFile });
    sim.setNetList(netlist);
    const reference = await sim.runSim();
    Object.assign(own.FS, captured);
    // As the page gets it: complex vectors come packed from the worker.
    const result = unpackVectors((await engine.run(netlist)).result);
    assert.equal(plain(result), plain(reference), label);
  }
  // A run written as it goes is made once, a complex plot too; names that compare equal in an
  // AC plot cost a two-point run, not the whole sweep again.
  const runSim = sim.runSim;
  let runs = [];
  sim.runSim = () => { runs.push((/^\.(ac|tran).*$/m.exec(sim.netList) || [''])[0]); return runSim(); };
  for (const [card, made] of [['.ac dec 3 1 1meg', ['.ac dec 3 1 1meg']], ['.tran 1e-5 1e-4', ['.tran 1e-5 1e-4']],
    ['R9 inv 0 1k\n.ac lin 50 1 1meg', ['.ac lin 50 1 1meg', '.ac lin 2 1 1meg']]]) {
    runs = [];
    await engine.run(`* t\n${base}${card}\n.end\n`);
    assert.deepEqual(runs, made, card);
  }
  sim.runSim = runSim;
  assert.deepEqual([['n2', 'n10'], ['n10', 'n2'], ['a', 'b'], ['l1', 'l1#branch'], ['l1#branch', 'l1']]
    .map(([a, b]) => Math.sign(worker.namecmp(a, b))), [-1, 1, -1, 0, 1]);
});

test('complex vectors read packed, moved packed and mapped without making points twice', () => {
  const { createRawReader, packVectors, expectedPoints } = require('../../../renderer/circuits/sim-engine-worker.js');
  const { unpackVectors } = require('../../../renderer/circuits/eecircuit-loader.js');
  // A file written during the run: "0" points, growing past a too-small expectation.
  const bytes = rawFile('complex', [['frequency', 'frequency'], ['v(out)', 'voltage'], ['i(v1)', 'current']],
    [1, 0, 0.5, -0.5, 2, 1, 10, 0, Infinity, -0.2, 3, 4, 100, 0, 0, 0, 5, 6], 0);
  const reader = createRawReader(2, { packComplex: true });
  reader.push(bytes);
  const result = reader.finish();
  assert.equal(result.data[1].packed, 'complex');
  assert.deepEqual(Array.from(result.data[1].values), [0.5, -0.5, Infinity, -0.2, 0, 0]);
  assert.equal(packVectors(result).length, 3);
  unpackVectors(result);
  const probe = { kind: 'net', netId: 'n1' };
  const fi = { nets: [{ id: 'n1', pins: [{ componentId: 'c', pinName: '1' }] }], netNameByPinKey: { 'c:1': 'OUT' } };
  const mapped = sim.parseVectorsForAc(result, fi, [probe]);
  assert.deepEqual(mapped.frequency, [1, 10, 100]);
  assert.deepEqual(mapped.nodeComplex.out, [{ real: 0.5, img: -0.5 }, { real: 0, img: -0.2 }, { real: 0, img: 0 }]);
  assert.deepEqual(mapped.nodeComplex['v1'], [{ real: 2, img: 1 }, { real: 3, img: 4 }, { real: 5, img: 6 }]);
  assert.deepEqual(mapped.traces[0].magDb.map(Math.round), [-3, -14, -120]);
  // The engine result as the page keeps it: points on first read, nothing extra in its JSON.
  assert.equal(JSON.stringify(Object.keys(result.data[1])), '["name","type","values"]');
  assert.deepEqual(result.data[2].values[1], { real: 3, img: 4 });
  assert.equal(result.data[2].complexParts, undefined);
  result.data[1].values = [];
  assert.deepEqual(result.data[1].values, []);

  const cases = [
    ['.tran 1e-7 5e-3', 53128],
    ['.options interp\n.tran 1e-7 5e-3', 50002],
    ['.ac lin 20001 1 1meg', 20001],
    ['.ac dec 10 1 1meg', 62],
    ['.ac oct 2 1 8', 8],
    ['.op', 0],
    ['.tran 0 1', 0],
  ];
  cases.forEach(([card, n]) => assert.equal(expectedPoints(`* t\nR1 a 0 1\n${card}\n.end\n`), n, card));
});

test('a real plot moves as its chunks of points and its vectors convert on first read', () => {
  const { createRawReader, packVectors } = require('../../../renderer/circuits/sim-engine-worker.js');
  const { unpackVectors } = require('../../../renderer/circuits/eecircuit-loader.js');
  // Written during an interpolated run: "0" points, the point at 2e-6 repeated twice, a
  // non-finite value, a notype column, and a point cut short at the end.
  const points = [[0, 1, 9, 0.5], [1e-6, 2, 9, -1], [2e-6, Infinity, 9, 3], [2e-6, Infinity, 9, 3], [2e-6, Infinity, 9, 3],
    [3e-6, 4, 9, 5]];
  const doubles = points.flat().concat([4e-6, 7]);
  const vars = [['time', 'time'], ['v(a)', 'voltage'], ['x', 'notype'], ['i(v1)', 'current']];
  const bytes = rawFile('real', vars, doubles, 0);
  const want = { time: [0, 1e-6, 2e-6, 3e-6], a: [1, 2, NaN, 4], v1: [0.5, -1, 3, 5] };
  [1, 5, 8, 13, 32, bytes.length].forEach((size) => {
    const reader = createRawReader(2, { rows: true });
    for (let at = 0; at < bytes.length; at += size) reader.push(bytes.subarray(at, at + size));
    const result = reader.finish();
    assert.deepEqual(result.data.map((d) => [d.name, d.packed, d.offset, d.stride, d.points]),
      [['time', 'rows', 0, 4, 4], ['v(a)', 'rows', 1, 4, 4], ['i(v1)', 'rows', 3, 4, 4]], `pieces of ${size}`);
    assert.equal(packVectors(result).length, 1, 'one chunk moves');
    unpackVectors(result);
    assert.deepEqual(Object.keys(result.data[1]), ['name', 'type', 'values']);
    const mapped = sim.parseVectorsForTransient(result, null, []);
    const bundle = Object.assign({ analysis: 'tran' }, mapped);
    assert.deepEqual(mapped.time, want.time, `pieces of ${size}`);
    // Waiting vectors: lengths and single values without converting, then the same lists.
    const bytesBefore = sim.estimateResultBytes(bundle, 'tran');
    assert.deepEqual([sim.vectorLength(mapped.nodeVectors, 'a'), sim.vectorValueAt(mapped.nodeVectors, 'a', 2),
      sim.vectorValueAt(mapped.nodeVectors, 'a', 99), sim.vectorValueAt(mapped.nodeVectors, 'zz', 0)], [4, NaN, 4, undefined]);
    assert.ok(result.data[1].realRows, 'nothing converted yet');
    assert.deepEqual(JSON.parse(JSON.stringify(mapped.branchVectors)), { v1: want.v1 });
    assert.deepEqual(mapped.nodeVectors.a, want.a);
    assert.equal(sim.estimateResultBytes(bundle, 'tran'), bytesBefore);
    assert.deepEqual(Array.from(result.data[3 - 1].values), want.v1);
    mapped.nodeVectors.a = [7];
    assert.deepEqual([mapped.nodeVectors.a, sim.vectorValueAt(mapped.nodeVectors, 'a', 3)], [[7], 7]);
  });

  // Many chunks, in the engine's write size, every seventh point repeated.
  const times = Array.from({ length: 20000 }, (_, i) => i * 1e-6);
  const many = times.flatMap((t, i) => (i % 7 ? [[t, Math.sin(i)]] : [[t, Math.sin(i)], [t, Math.sin(i)]])).flat();
  const big = rawFile('real', [['time', 'time'], ['v(b)', 'voltage']], many, 0);
  const reader = createRawReader(0, { rows: true });
  for (let at = 0; at < big.length; at += 1648) reader.push(big.subarray(at, at + 1648));
  const result = reader.finish();
  assert.ok(packVectors(result).length > 1);
  const mapped = sim.parseVectorsForTransient(unpackVectors(structuredClone(result)), null, []);
  assert.deepEqual([mapped.time, mapped.nodeVectors.b], [times, times.map((_, i) => Math.sin(i))]);
  assert.equal(sim.vectorLength(mapped.nodeVectors, 'b'), 20000);
});
