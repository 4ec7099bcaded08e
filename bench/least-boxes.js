'use strict';
// The least boxes' hot paths in the real window: a card script that runs 100,000 steps (a
// repeat loop putting into a variable) and one scope frame over a full 4096-sample ring (the
// auto-scaled trace of the samples inside the timebase, 100 frames a run). Best of 21 runs each, every run
// after a full garbage collection; each figure beside its goal as a ratio (below 1 meets it).
//
//   node bench/least-boxes.js
//
// Goals: the 100,000-step script within 50 ms, the 4096-sample frame within 2 ms. Needs a
// display (the Makefile runs it under scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

const ROUNDS = 21;

function measure(rounds) {
  const C = window.Vantrel;
  const best = (fn) => {
    let b = Infinity;
    for (let i = 0; i < rounds; i += 1) {
      if (typeof window.gc === 'function') window.gc();
      const t = performance.now();
      fn();
      b = Math.min(b, performance.now() - t);
    }
    return b;
  };
  // Each pass of the loop is two steps (the loop and the put): 50,000 passes, 100,000 steps.
  const source = 'repeat with i = 1 to 49999\n  put i * 2 + 1 into x\nend repeat';
  let steps = 0;
  const script = best(() => { steps = C.cardScript.run(source, {}).steps; });
  const I = C._instruments;
  const ring = I.createRing(I.RING);
  for (let i = 0; i < I.RING; i += 1) I.pushRing(ring, i / 1000, Math.sin(i / 40));
  const buf = new Float32Array(I.RING * 2);
  let n = 0;
  // The engine's clock is coarse: frames are timed 100 at a time.
  const frame = best(() => {
    for (let k = 0; k < 100; k += 1) n = I.traceFrame(ring, I.RING / 1000, 5, 380, 220, buf).n;
  }) / 100;
  return { script, steps, frame, n };
}

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/least-boxes.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const app = await launchApp({ env: { QTWEBENGINE_CHROMIUM_FLAGS: '--js-flags=--expose-gc' } });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const r = await app.evaluate(measure, ROUNDS);
    console.log('least boxes (best of 21, ms)');
    console.log(`  card script, ${r.steps} steps   ${r.script.toFixed(3).padStart(9)}   goal 50   ratio ${(r.script / 50).toFixed(2)}`);
    console.log(`  scope frame, ${r.n} samples      ${r.frame.toFixed(4).padStart(9)}   goal 2    ratio ${(r.frame / 2).toFixed(2)}`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
