'use strict';
// The audio circuit solver: the netlist dialect and its messages, the op-amp macro, the
// unknowns' limit, and responses and operating points checked point by point against
// Debian's ngspice run in batch mode on the same circuits.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const S = require('../../../renderer/vendor/spice-mna/index.js');

test('values and parse messages', () => {
  const values = [['10k', 1e4], ['4.7u', 4.7e-6], ['1meg', 1e6], ['1MEG', 1e6], ['1M', 1e6], ['1m', 1e-3], ['100 n', 1e-7],
    ['-5', -5], ['1e-9', 1e-9], ['22', 22]];
  for (const [text, want] of values) assert.ok(Math.abs(S.parseValue(text) - want) <= Math.abs(want) * 1e-12, text);
  const errors = [
    [() => S.parseValue('1x'), 'Unknown unit suffix: "x"'],
    [() => S.parseValue('abc'), 'Bad value: "abc"'],
    [() => S.parseValue('1e999'), 'Bad value: "1e999"'],
    [() => S.parseNetlist('R1 a b'), 'Malformed R line (need 4 fields): "R1 a b"'],
    [() => S.parseNetlist('E1 a 0 b'), 'Malformed E line (need 6 fields): "E1 a 0 b"'],
    [() => S.parseNetlist('F1 a 0 V1'), 'Malformed F line (need 5 fields): "F1 a 0 V1"'],
    [() => S.parseNetlist('X1 OPAMP out inp'), 'Malformed op-amp line (need: X<name> OPAMP out in+ in- [gain] [gbw]): "X1 OPAMP out inp"'],
    [() => S.parseNetlist('Q1 c b'), 'Malformed Q line (need: Q<name> nc nb ne [model]): "Q1 c b"'],
    [() => S.parseNetlist('D1 a'), 'Malformed D line (need: D<name> n+ n- [IS]): "D1 a"'],
    [() => S.parseNetlist('R1 a 0 1k\nH1 b 0 R1 10'), 'H1: controlling source "R1" not found (must be a V card)'],
    [() => S.analyze('* nothing'), 'Netlist has no nodes.'],
    [() => S.analyze('V1 in 0 1\nR1 in x 1k'), 'Output node "out" not found in netlist.'],
    [() => S.analyze('I1 in 0 1\nR1 in out 1k\nR2 out 0 1k'), 'Netlist has no voltage source (add a V card).'],
    [() => S.analyze(`V1 in 0 1\n${Array.from({ length: 400 }, (_, i) => `R${i} n${i} n${i + 1} 1k`).join('\n')}\nR9 n400 out 1k`), 'Netlist too large (403 unknowns)'.replace('403', '404')],
  ];
  for (const [run, message] of errors) assert.throws(run, typeof message === 'string' ? { message } : message);
  const net = S.parseNetlist('* comment\n# another\n\nr1 A b 1k\nXU OTHER a b c\nI1 a 0 1\nD1 b 0\nQ1 c b 0 ge_pnp');
  assert.deepEqual([net.nodes, net.N, net.hasNonlinear, net.elems.map((e) => e.type)], [['A', 'b', 'c'], 3, true, ['R', 'D', 'Q']]);
  assert.equal(net.elems[1].IS, 1e-14);
});

test('the op-amp macro, with and without a gain-bandwidth product', () => {
  const plain = S.parseNetlist('X1 OPAMP out inp inn');
  assert.deepEqual(plain.elems.map((e) => [e.name, e.type, e.val, e.synthesizedFrom]), [['X1.E', 'E', 1e6, 'X1']]);
  const pole = S.parseNetlist('X1 OPAMP out inp inn 100 1e6');
  assert.deepEqual(pole.elems.map((e) => e.name), ['X1.G', 'X1.Rp', 'X1.Cp', 'X1.E']);
  const cp = pole.elems.find((e) => e.name === 'X1.Cp').val;
  assert.ok(Math.abs(1 / (2 * Math.PI * cp) - 1e4) < 1e-6, 'a pole at 10 kHz');
  // A follower with the pole: -3 dB at the pole.
  const r = S.analyze('V1 in 0 1\nX1 OPAMP out in out 100 1e6', { fStart: 10, fStop: 1e6, pointsPerDecade: 50 });
  assert.ok(Math.abs(r.mag[0]) < 0.1);
  const inverting = S.analyze('V1 in 0 1\nRg inn 0 1k\nRf out inn 10k\nX1 OPAMP out in inn', { fStart: 1000, fStop: 1000 });
  assert.ok(Math.abs(inverting.mag[0] - 20.83) < 0.005, String(inverting.mag[0]));
});

test('inductors open in AC at 0 Hz and short in DC; H and F sources', () => {
  const net = S.parseNetlist('V1 in 0 2\nL1 in out 1m\nR1 out 0 1k\nD1 out 0 1e-30');
  assert.ok(Math.abs(S.solveDC(net).v.out - 2) < 1e-5, 'a short in DC');
  const r = S.analyze('V1 in 0 1\nL1 in out 1m\nR1 out 0 1k', { fStart: 0, fStop: 0 });
  assert.equal(r.mag[0], -240, 'open at 0 Hz');
  // F mirrors V1's current (1 mA) into 1k: 1 V; H turns it into 2 V.
  const f = S.solveDC(S.parseNetlist('V1 a 0 1\nR1 a 0 1k\nF1 0 m V1 -1\nR2 m 0 1k\nH1 h 0 V1 -2000\nD9 h 0 1e-30'));
  assert.ok(Math.abs(Math.abs(f.v.m) - 1) < 1e-6 && Math.abs(Math.abs(f.v.h) - 2) < 1e-5, JSON.stringify(f.v));
});

// ngspice, batch mode: the operating point's node voltages and the AC sweep's dB and degrees.
function ngspice(deck, probes, out) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-mna-'));
  try {
    const data = path.join(dir, 'ac.txt');
    const file = path.join(dir, 'deck.cir');
    fs.writeFileSync(file, `* deck\n${deck}\n.options temp=26.85 tnom=26.85\n.control\nset wr_singlescale\nop\n`
      + `${probes.map((p) => `print v(${p})`).join('\n')}\nac dec 50 20 20k\nwrdata ${data} vdb(${out}) vp(${out})\n.endc\n.end\n`);
    // Batch mode exits 1 on a deck whose analyses run from its control block; its data file is
    // what counts.
    const run = spawnSync('ngspice', ['-b', file], { encoding: 'utf8' });
    if (run.error) throw run.error;
    const text = run.stdout;
    const op = {};
    for (const p of probes) op[p] = Number(new RegExp(`v\\(${p}\\) = (\\S+)`).exec(text)[1]);
    const rows = fs.readFileSync(data, 'utf8').trim().split('\n').map((l) => l.trim().split(/\s+/).map(Number));
    return { op, freqs: rows.map((r) => r[0]), db: rows.map((r) => r[1]), deg: rows.map((r) => (r[2] * 180) / Math.PI) };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function compareSweeps(ours, theirs, dbTol, degTol) {
  assert.equal(ours.freqs.length, theirs.freqs.length);
  ours.freqs.forEach((f, i) => {
    assert.ok(Math.abs(f - theirs.freqs[i]) / f < 1e-6, `frequency ${i}`);
    assert.ok(Math.abs(ours.mag[i] - theirs.db[i]) <= dbTol, `${f} Hz: ${ours.mag[i]} dB against ${theirs.db[i]}`);
    if (degTol !== null) assert.ok(Math.abs(ours.phase[i] - theirs.deg[i]) <= degTol, `${f} Hz: ${ours.phase[i]} deg against ${theirs.deg[i]}`);
  });
}

test('against ngspice -b: RC low-pass, common-emitter stage, diode clipper', () => {
  const rc = S.analyze('V1 in 0 1\nR1 in out 1k\nC1 out 0 1u');
  compareSweeps(rc, ngspice('V1 in 0 DC 0 AC 1\nR1 in out 1k\nC1 out 0 1u', [], 'out'), 0.01, 0.1);
  assert.ok(Math.abs(rc.mag[0] + 0.068) < 0.001);
  assert.equal(rc.stats.cutoff3dB.toFixed(2), '166.35');
  const corner = S.analyze('V1 in 0 1\nR1 in out 1k\nC1 out 0 1u', { fStart: 159.155, fStop: 159.155 });
  assert.deepEqual([corner.mag[0].toFixed(3), corner.phase[0].toFixed(1)], ['-3.010', '-45.0']);

  const ce = 'VCC vcc 0 9\nVIN in 0 1\nC1 in b 10u\nRB1 vcc b 100k\nRB2 b 0 22k\nRC vcc out 1k\nRE e 0 220\nCE e 0 100u\nQ1 out b e NPN';
  const ours = S.analyze(ce);
  const theirs = ngspice(`${ce.replace('VCC vcc 0 9', 'VCC vcc 0 DC 9').replace('VIN in 0 1', 'VIN in 0 DC 0 AC 1').replace('Q1 out b e NPN', 'Q1 out b e QN')}\n`
    + '.model QN NPN(IS=1e-14 BF=200 BR=1 VAF=80 CJE=8p CJC=4p)', ['b', 'e', 'out'], 'out');
  for (const node of ['b', 'e', 'out']) assert.ok(Math.abs(ours.dc.v[node] - theirs.op[node]) < 1e-3, `V(${node}) ${ours.dc.v[node]} against ${theirs.op[node]}`);
  compareSweeps(ours, theirs, 0.1, null);
  assert.ok(ours.dc.iters > 0 && Number.isInteger(ours.dc.gminSteps));
  assert.equal(ours.dc.ops[0].model, 'NPN');

  const clip = S.analyze('V1 in 0 5\nR1 in out 1k\nD1 out 0', { fStart: 1000, fStop: 1000 });
  const native = ngspice('V1 in 0 DC 5 AC 5\nR1 in out 1k\nD1 out 0 DN\n.model DN D(IS=1e-14)', ['out'], 'out');
  assert.ok(Math.abs(clip.dc.v.out - native.op.out) < 5e-4, `${clip.dc.v.out} against ${native.op.out}`);
  assert.ok(Math.abs(clip.mag[0] - (-30.51)) < 0.01, String(clip.mag[0]));
});

test('a PNP stage: the small-signal gain keeps the sign a NPN has, as ngspice says', () => {
  const pnp = 'VEE vee 0 9\nVIN in 0 1\nC1 in b 10u\nRB1 b 0 100k\nRB2 vee b 22k\nRC out 0 1k\nRE vee e 220\nCE vee e 100u\nQ1 out b e PNP';
  const ours = S.analyze(pnp);
  const theirs = ngspice(`${pnp.replace('VEE vee 0 9', 'VEE vee 0 DC 9').replace('VIN in 0 1', 'VIN in 0 DC 0 AC 1').replace('Q1 out b e PNP', 'Q1 out b e QP')}\n`
    + '.model QP PNP(IS=1e-14 BF=200 BR=1 VAF=80 CJE=8p CJC=4p)', ['b', 'e', 'out'], 'out');
  for (const node of ['b', 'e', 'out']) assert.ok(Math.abs(ours.dc.v[node] - theirs.op[node]) < 1e-3, `V(${node})`);
  compareSweeps(ours, theirs, 0.1, null);
});

test('tone words: parsing, applying and explaining', () => {
  const near = (a, b) => Math.abs(a - b) < 1e-9;
  const cases = [
    ['a bit warmer', { treble: -0.35, bass: 0.2, clipKnee: -0.15 }, []],
    ['not bright', { treble: -1, presence: -0.5 }, []],
    ['more gain', {}, ['gain']],
    ['less fizzy and very tight', { treble: 0.8, lowCut: -0.5 + 1.5, clipKnee: 0.4, bass: -0.45 }, []],
    ['Make it MUFFLED, please!', { treble: -1, presence: -0.5 }, []],
    ['much more crunch', { gain: 0.7 * 1.4 * 1.1, clipKnee: 0.5 * 1.4 * 1.1 }, []],
    ['a lot mid-scooped zorbly', { mid: -1.2 * 1.6 }, ['zorbly']],
  ];
  for (const [text, axes, unresolved] of cases) {
    const p = S.parseToneRequest(text);
    assert.deepEqual(Object.keys(p.byAxis).sort(), Object.keys(axes).sort(), text);
    for (const k of Object.keys(axes)) assert.ok(near(p.byAxis[k], axes[k]), `${text}: ${k} ${p.byAxis[k]}`);
    assert.deepEqual(p.unresolved, unresolved, text);
  }
  const dark = S.parseToneRequest('darker and gainy');
  assert.deepEqual(S.applyToneToParams(dark.byAxis, { gain: 50, tone: 3000 }).params, { gain: 75, tone: 1500 });
  assert.equal(S.explainToneRequest(dark), 'Targeting: less high-frequency content (tone control / post LP cutoff), '
    + 'more pre-clip gain / drive amount, slightly less upper-mid / lower-treble bite (1.5 – 4 kHz).');
  const applied = S.applyToneToParams({ treble: -1, bass: 1, gain: 3 }, { tone: 6000, gain: 80 }, { clamp: { gain: [0, 100] } });
  assert.deepEqual(applied.changes, [
    { param: 'tone', axis: 'treble', before: 6000, after: 4500, direction: 'decrease' },
    { param: 'gain', axis: 'gain', before: 80, after: 100, direction: 'increase' },
  ]);
  assert.equal(S.applyToneToParams({ gain: 0.1 }, { gain: 33 }, { axisMap: { gain: { param: 'gain', mode: 'additive', perUnit: 0.333 } } }).params.gain, 33.033);
  assert.equal(S.explainToneRequest(S.parseToneRequest('')), 'No recognized tone descriptors.');
  assert.equal(S.explainToneRequest(S.parseToneRequest('zorbly tone')), 'No recognized tone descriptors. (Unrecognized: zorbly.)');
  assert.match(S.explainToneRequest(S.parseToneRequest('very scooped')), /^Targeting: significantly less midrange/);
});

test('strings and strums: delay line, seeds, normalising, limits', () => {
  const A = S.audio;
  const pluck = A.pluckString({ freq: 110, seed: 7, duration: 0.05 });
  assert.equal(pluck.length, Math.floor(44100 * 0.05));
  // The first pass over the delay line is the noise itself: it repeats after 401 samples, damped.
  const fresh = A.pluckString({ freq: 110, seed: 7, duration: 0.05, decay: 1, damping: 0 });
  assert.equal(fresh[401], fresh[0]);
  assert.notEqual(fresh[400], fresh[0]);
  assert.deepEqual(A.pluckString({ freq: 110, seed: 7, duration: 0.05 }), pluck, 'a seed repeats the buffer');
  assert.notDeepEqual(A.pluckString({ freq: 110, seed: 8, duration: 0.05 }), pluck);
  for (const bad of [{ freq: 0 }, { freq: -1 }, { freq: NaN }, { freq: 110, duration: 61 }]) assert.throws(() => A.pluckString(bad), /frequency|at most 60 s/);
  const loud = A.strum([1, 2, 3, 4, 5, 6].map((k) => ({ freq: 82.41 * k, start: 0, seed: k, level: 1 })), { duration: 0.5 });
  let peak = 0;
  for (const v of loud) peak = Math.max(peak, Math.abs(v));
  assert.equal(peak, 1, 'a mix over 1 is normalised to exactly 1');
  const late = A.strum([{ freq: 110, start: 0.3, seed: 1 }, { freq: 110, start: 1, seed: 2 }], { duration: 0.5 });
  assert.equal(late.length, 22050);
  assert.equal(late[Math.floor(0.3 * 44100) - 1], 0, 'silent before its start');
  assert.ok(Math.abs(A.frettedFreq(110, 12) - 220) < 1e-9);
  assert.equal(A.singleNote('nope', 0, { seed: 1, duration: 0.01 }).length, 441);
  assert.equal(A.powerChordE5({ duration: 2 }).length, 88200);
});

test('stages: biquad corners, FIR, shapers, the overdrive chain', () => {
  const A = S.audio;
  const lp = A.LinearStage.fromNetlist('V1 in 0 1\nR1 in out 1k\nC1 out 0 1u');
  assert.equal(lp.meta.type, 'lowpass');
  assert.ok(lp.meta.corner > 150 && lp.meta.corner < 185, String(lp.meta.corner));
  const low = A.LinearStage.fromNetlist('V1 in 0 1\nR1 in out 1meg\nC1 out 0 1u');
  assert.ok(low.meta.corner >= 20 && low.meta.corner < 40, `never below 20 Hz: ${low.meta.corner}`);
  assert.equal(A.LinearStage.fromNetlist('V1 in 0 1\nC1 in out 1u\nR1 out 0 1k').meta.type, 'highpass');
  // A 50 Hz tone passes the low-pass and a 5 kHz one does not, in both realisations.
  const tone = (hz) => Float32Array.from({ length: 4410 }, (_, i) => Math.sin((2 * Math.PI * hz * i) / 44100));
  const rms = (b) => Math.sqrt(b.slice(2000).reduce((s, v) => s + v * v, 0) / (b.length - 2000));
  for (const stage of [lp, A.LinearStage.fromNetlist('V1 in 0 1\nR1 in out 1k\nC1 out 0 1u', { realize: 'fir' })]) {
    stage.reset();
    const pass = rms(stage.process(tone(50)));
    stage.reset();
    const stop = rms(stage.process(tone(5000)));
    assert.ok(pass > 0.5 && stop < 0.05, `${stage.meta.realize}: ${pass} ${stop}`);
  }
  const X = A.SHAPERS;
  assert.ok(Math.abs(X.tanh(1, 4) - 1) < 1e-12);
  assert.equal(X.hard(1, 4), 1);
  assert.equal(X.hard(-0.1, 4, 0.7), -0.4 / 0.7);
  assert.ok(Math.abs(X.diode(1, 1) - 1) < 1e-12);
  assert.ok(Math.abs(X.asymmetric(-1, 1)) < X.asymmetric(1, 1), 'the negative half is softer');
  const clip = new A.ClipStage({ shaper: 'nope', drive: 2, oversample: 4 });
  assert.equal(clip.meta.shaper, 'tanh');
  assert.equal(clip.process(Float32Array.of(0.5, 0.5)).length, 2);
  const chain = A.buildOverdrive();
  assert.equal(chain.stages[0].meta.netlist, 'V1 in 0 1\nC1 in out 1e-8\nR1 out 0 22104.85');
  assert.equal(chain.stages[2].meta.netlist, 'V1 in 0 1\nR1 in out 5305.16\nC1 out 0 1e-8');
  const traced = chain.process(A.powerChordE5(), { trace: true });
  assert.deepEqual(traced.trace.map((t) => t.kind), ['linear', 'clip', 'linear', 'gain']);
  assert.equal(traced.output.length, 88200);
  assert.deepEqual(chain.process(A.powerChordE5()), traced.output, 'every stage starts afresh');
});
