'use strict';
// The audio circuit solver's analyze of the common-emitter stage (operating point and an AC
// sweep of about 150 points) against one `ngspice -b` run of the same sweep, and beside the
// page's WebAssembly engine's warm AC run of it in node. Alternated pairs, medians; reports the
// ratios, it does not judge (goal: analyze at most a tenth of the native batch run).
//
//   node bench/spice-mna.js [--runs N]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const S = require('../renderer/vendor/spice-mna/index.js');
const worker = require('../renderer/circuits/sim-engine-worker.js');

const runs = Number((process.argv.find((a) => a.startsWith('--runs=')) || '--runs=9').split('=')[1]) || 9;
const OURS = 'VCC vcc 0 9\nVIN in 0 1\nC1 in b 10u\nRB1 vcc b 100k\nRB2 b 0 22k\nRC vcc out 1k\nRE e 0 220\nCE e 0 100u\nQ1 out b e NPN';
const DECK = `* common emitter
VCC vcc 0 DC 9
VIN in 0 DC 0 AC 1
C1 in b 10u
RB1 vcc b 100k
RB2 b 0 22k
RC vcc out 1k
RE e 0 220
CE e 0 100u
Q1 out b e QN
.model QN NPN(IS=1e-14 BF=200 BR=1 VAF=80 CJE=8p CJC=4p)
.options temp=26.85 tnom=26.85
.ac dec 50 20 20k
.end
`;

const median = (v) => { const s = [...v].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-bench-mna-'));
  const deck = path.join(dir, 'ce.cir');
  fs.writeFileSync(deck, DECK);
  const engine = worker.createEngine(() => import('../node_modules/eecircuit-engine/dist/eecircuit-engine.mjs'));
  await engine.start('bench');
  await engine.run(DECK); // warm
  for (let i = 0; i < 20; i += 1) S.analyze(OURS); // the JIT warmed, as in a page turning knobs
  const ours = [];
  const native = [];
  const wasm = [];
  for (let i = 0; i < runs; i += 1) {
    let t0 = process.hrtime.bigint();
    const r = S.analyze(OURS);
    ours.push(ms(t0));
    if (r.freqs.length < 140) throw new Error('short sweep');
    t0 = process.hrtime.bigint();
    const run = spawnSync('ngspice', ['-b', deck], { encoding: 'utf8' });
    native.push(ms(t0));
    if (run.error) throw run.error;
    t0 = process.hrtime.bigint();
    await engine.run(DECK);
    wasm.push(ms(t0));
  }
  fs.rmSync(dir, { recursive: true, force: true });
  const o = median(ours);
  const n = median(native);
  const w = median(wasm);
  console.log(`spice-mna analyze (operating point + ${S.analyze(OURS).freqs.length} points), ${runs} alternated runs, medians:`);
  console.log(`  analyze              ${o.toFixed(2)} ms`);
  console.log(`  ngspice -b           ${n.toFixed(2)} ms`);
  console.log(`  wasm engine (warm)   ${w.toFixed(2)} ms`);
  console.log(`ratio analyze / ngspice -b: ${(o / n).toFixed(3)}x   goal <= 0.1x: ${o / n <= 0.1 ? 'met' : 'NOT met'}`);
  console.log(`ratio analyze / wasm engine warm: ${(o / w).toFixed(3)}x`);
  process.exit(0);
}

main().catch((err) => { console.error(err); process.exit(1); });
