'use strict';
// The circuit engine in the real window against the system's ngspice:
//   - one netlist, a 200-section RC ladder over 50,000 output points, run by the window's
//     engine (ngspice 45.2 compiled to WebAssembly, in its worker, results back in the page)
//     and by `ngspice -b -r` (Debian's, 39.3), as a ratio of wall times: once with only the
//     last node saved, once with every node saved;
//   - an op-amp AC sweep of 20,001 points and a 100-node RC ladder transient, the same way;
//   - engine start-up in the window, reported beside a bare worker start;
//   - for the AC sweep and the 100-node ladder, where the window's time goes: the engine's run
//     alone (in its worker), copying its output out of the WebAssembly heap, packing, the
//     message to the page, unpacking, mapping the vectors to nets (the runner's parser; a
//     vector is converted on its first read) and what the box paints next (each net's value at
//     a cursor, the size estimate), and the values at the checked nodes against ngspice's raw
//     file.
//
//   node bench/spice.js            (SPICE_BENCH=split: only the split and the value check)
//
// Goals: <= 2x in every case. The two ngspice
// versions differ. Needs a display (the Makefile runs it under scripts/with-display) and
// ngspice on the PATH (the bench target installs it). Reports, never judges.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchApp } = require('../tests/e2e/helpers/app');

const SECTIONS = 200;
const TRIES = 3;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function ladder(saveLastOnly) {
  const lines = ['* RC ladder', 'V1 n0 0 PULSE(0 1 0 1n 1n 2.5m 5m)'];
  for (let i = 1; i <= SECTIONS; i += 1) lines.push(`R${i} n${i - 1} n${i} 100`, `C${i} n${i} 0 10n`);
  lines.push('.options interp');
  if (saveLastOnly) lines.push(`.save v(n${SECTIONS})`);
  lines.push('.tran 1e-7 5e-3', '.end', '');
  return lines.join('\n');
}

// A two-stage op-amp macro model (gain, one pole, output resistance) in an inverting stage,
// swept over 20,001 linear points.
function opampSweep() {
  return [
    '* op-amp AC sweep',
    'VIN in 0 DC 0 AC 1',
    'RIN in inv 10k',
    'RF inv out 100k',
    'RP ninv 0 9.1k',
    'EGAIN a 0 ninv inv 100k',
    'RPOLE a b 1k',
    'CPOLE b 0 15.9u',
    'EBUF c 0 b 0 1',
    'ROUT c out 75',
    'RL out 0 10k',
    '.ac lin 20001 1 1meg',
    '.end',
    '',
  ].join('\n');
}

function ladder100() {
  const lines = ['* 100-node RC ladder', 'V1 n0 0 PULSE(0 1 0 1n 1n 2.5m 5m)'];
  for (let i = 1; i <= 100; i += 1) lines.push(`R${i} n${i - 1} n${i} 100`, `C${i} n${i} 0 10n`);
  lines.push('.tran 1e-7 5e-3', '.end', '');
  return lines.join('\n');
}

function nativeMs(netlist, dir) {
  const cir = path.join(dir, 'ladder.cir');
  const raw = path.join(dir, 'ladder.raw');
  fs.writeFileSync(cir, netlist);
  const t0 = process.hrtime.bigint();
  const r = spawnSync('ngspice', ['-b', '-r', raw, cir], { encoding: 'utf8', timeout: 600000 });
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (r.status !== 0) throw new Error(`ngspice failed: ${r.stderr || r.stdout}`);
  return ms;
}

// One run in a worker of the window's own kind, timed piece by piece (ms): the engine alone,
// copying out of its heap, packing, the message, unpacking and mapping; answers the split and
// the checked vectors (as plain lists) for comparison with ngspice.
async function splitRun(app, netlist, kind, checked) {
  await app.evaluate(([text, analysis, names]) => {
    window.__spiceSplit = null;
    const C = window.Vantrel;
    const stamp = () => performance.timeOrigin + performance.now();
    if (!window.__spiceSplitHost) {
      const base = window.location.href;
      let arrived = 0;
      const host = C.eecircuit.createEngineHost(() => {
        const w = new Worker(new URL('circuits/sim-engine-worker.js', base).href, { type: 'module' });
        const wrap = { postMessage: (m) => w.postMessage(m), terminate: () => w.terminate() };
        Object.defineProperty(wrap, 'onmessage', { set(fn) { w.onmessage = (ev) => { arrived = stamp(); fn(ev); }; } });
        Object.defineProperty(wrap, 'onerror', { set(fn) { w.onerror = fn; } });
        return wrap;
      }, { moduleUrl: new URL(C.eecircuit.MODULE_URL, base).href });
      window.__spiceSplitHost = { host, arrived: () => arrived };
    }
    const { host, arrived } = window.__spiceSplitHost;
    host.start().then(() => {
      const t0 = stamp();
      return host.run(text).then((reply) => {
        const got = stamp();
        const result = C.eecircuit.unpackVectors(reply.result);
        const unpacked = stamp();
        const sim = C.schematicSim;
        const mapped = analysis === 'ac' ? sim.parseVectorsForAc(result, null, []) : sim.parseVectorsForTransient(result, null, []);
        const done = stamp();
        // What the box does next: each net's voltage at a cursor (read without converting its
        // vector) and the size estimate that decides whether the result is saved.
        if (analysis !== 'ac') {
          [mapped.nodeVectors, mapped.branchVectors].forEach((m) => Object.keys(m).forEach((k) => sim.vectorValueAt(m, k, 1000)));
        }
        sim.estimateResultBytes(Object.assign({ analysis: analysis === 'ac' ? 'ac' : 'tran' }, mapped));
        const painted = stamp();
        const t = reply.timing || {};
        const vectors = {};
        names.forEach((n) => {
          if (analysis === 'ac') {
            const list = mapped.nodeComplex[n] || [];
            vectors[n] = list.map((c) => [c.real, c.img]);
          } else vectors[n] = Array.from(mapped.nodeVectors[n] || []);
        });
        vectors.scale = Array.from(analysis === 'ac' ? mapped.frequency : mapped.time);
        window.__spiceSplit = {
          engine: t.runMs - t.copyMs, copy: t.copyMs, pack: t.packMs, post: arrived() - t.sentAt,
          unpack: unpacked - got, map: done - unpacked, paint: painted - done, total: unpacked - t0,
          totalMapped: painted - t0, vectors,
          errors: reply.errors || [],
        };
      });
    }).catch((err) => { window.__spiceSplit = { failed: String(err && err.message) }; });
  }, [netlist, kind, checked]);
  let r = null;
  while (!(r = await app.evaluate(() => window.__spiceSplit))) await new Promise((done) => setTimeout(done, 250));
  if (r.failed) throw new Error(r.failed);
  return r;
}

// The largest difference between the window's checked vectors and ngspice's raw file, at the
// scale points both have (relative to the vector's largest magnitude).
function compareChecked(split, rawBytes, kind, checked) {
  const { readRawOutput } = require('../renderer/circuits/sim-engine-worker.js');
  const native = readRawOutput(rawBytes);
  const byName = new Map(native.data.map((d) => [d.name.toLowerCase(), d.values]));
  const scale = Array.from(native.data[0].values, (v) => (typeof v === 'object' ? v.real : v));
  const at = new Map(scale.map((x, i) => [x, i]));
  const out = [];
  for (const node of checked) {
    const mine = split.vectors[node];
    const theirs = byName.get(`v(${node})`);
    if (!mine || !theirs) { out.push(`${node}: missing`); continue; }
    let worst = 0;
    let peak = 0;
    let shared = 0;
    split.vectors.scale.forEach((x, i) => {
      const j = at.get(x);
      if (j === undefined) return;
      shared += 1;
      const a = kind === 'ac' ? mine[i] : [mine[i], 0];
      const b = kind === 'ac' ? [theirs[j].real, theirs[j].img] : [theirs[j], 0];
      worst = Math.max(worst, Math.hypot(a[0] - b[0], a[1] - b[1]));
      peak = Math.max(peak, Math.hypot(b[0], b[1]));
    });
    out.push(`${node}: ${shared} shared points, largest difference ${peak ? (worst / peak).toExponential(1) : worst} of its peak`);
  }
  return out.join('; ');
}

async function main() {
  if (spawnSync('ngspice', ['-v'], { encoding: 'utf8' }).status !== 0) {
    console.log('spice: ngspice is not installed (the bench target installs it); skipped');
    return;
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-spice-bench-'));
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const starts = await app.evaluate(async () => {
      const t0 = performance.now();
      const w = new Worker(URL.createObjectURL(new Blob(['postMessage(1)'], { type: 'text/javascript' })));
      await new Promise((r) => { w.onmessage = r; });
      const bare = performance.now() - t0;
      w.terminate();
      const t1 = performance.now();
      await window.Vantrel.eecircuit.load();
      return { bare, engine: performance.now() - t1 };
    });
    console.log(`spice: engine start-up ${starts.engine.toFixed(0)} ms; bare worker start ${starts.bare.toFixed(1)} ms`);
    // SPICE_BENCH=split runs the split alone.
    // The engine keeps a netlist's ".options interp" for the netlists after it, so the cases
    // without it come first.
    const cases = process.env.SPICE_BENCH === 'split' ? [] : [
      ['op-amp AC sweep', 'every node saved', opampSweep()],
      ['100-node RC ladder', 'every node saved', ladder100()],
      [`${SECTIONS}-section ladder`, 'only the last node saved', ladder(true)],
      [`${SECTIONS}-section ladder`, 'every node saved', ladder(false)],
    ];
    for (const [name, label, netlist] of cases) {
      const windowRuns = [];
      let points = 0;
      let vectors = 0;
      // One run more than timed, the first: the engine's code is still being optimised in the
      // background after its start.
      for (let i = -1; i < TRIES; i += 1) {
        // Started in the page and polled, so a long run never outlasts one protocol call.
        await app.evaluate((text) => {
          window.__spiceBench = null;
          window.Vantrel.eecircuit.load().then((engine) => {
            const t0 = performance.now();
            engine.setNetList(text);
            return engine.runSim().then((res) => {
              window.__spiceBench = { ms: performance.now() - t0, points: res.numPoints, vectors: res.data.length,
                errors: engine.getError() };
            });
          }).catch((err) => { window.__spiceBench = { failed: String(err && err.message) }; });
        }, netlist);
        let r = null;
        while (!(r = await app.evaluate(() => window.__spiceBench))) await new Promise((done) => setTimeout(done, 250));
        if (r.failed) throw new Error(r.failed);
        if (r.errors && r.errors.length) throw new Error(`the window engine reported errors: ${r.errors.join(' | ')}`);
        if (i >= 0) windowRuns.push(r.ms);
        points = r.points;
        vectors = r.vectors;
      }
      const nativeRuns = [];
      for (let i = 0; i < TRIES; i += 1) nativeRuns.push(nativeMs(netlist, dir));
      const w = median(windowRuns);
      const n = median(nativeRuns);
      console.log(`spice: ${name}, ${points} points, ${vectors} vectors, ${label}: window ${w.toFixed(0)} ms, `
        + `ngspice -b -r ${n.toFixed(0)} ms, ratio ${(w / n).toFixed(2)}x (goal <= 2x)`);
    }
    const splits = [
      ['op-amp AC sweep', opampSweep(), 'ac', ['out', 'inv']],
      ['100-node RC ladder', ladder100(), 'tran', ['n50', 'n100']],
    ];
    for (const [name, netlist, kind, checked] of splits) {
      const runs = [];
      const native = [];
      await splitRun(app, netlist, kind, checked);
      for (let i = 0; i < TRIES; i += 1) {
        runs.push(await splitRun(app, netlist, kind, checked));
        native.push(nativeMs(netlist, dir));
      }
      const m = (key) => median(runs.map((r) => r[key]));
      const span = (key) => `${Math.min(...runs.map((r) => r[key])).toFixed(0)}-${Math.max(...runs.map((r) => r[key])).toFixed(0)}`;
      const part = (key) => `${key} ${m(key).toFixed(1)} (${span(key)})`;
      console.log(`spice: ${name} split (medians of ${TRIES}, ms, spread): ${['engine', 'copy', 'pack', 'post', 'unpack', 'map', 'paint'].map(part).join(', ')}; `
        + `to the page ${m('total').toFixed(0)} (${span('total')}), with mapping and painting ${m('totalMapped').toFixed(0)}; `
        + `ngspice -b -r ${median(native).toFixed(0)} (${Math.min(...native).toFixed(0)}-${Math.max(...native).toFixed(0)}); `
        + `ratios: engine alone ${(m('engine') / median(native)).toFixed(2)}x, to the page ${(m('total') / median(native)).toFixed(2)}x, `
        + `with mapping and painting ${(m('totalMapped') / median(native)).toFixed(2)}x`);
      console.log(`spice: ${name} values: ${compareChecked(runs[runs.length - 1], fs.readFileSync(path.join(dir, 'ladder.raw')), kind, checked)}`);
    }
  } finally {
    await app.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
