'use strict';
// Trigger-word detection of pasted text, in the real window (with the calculation module
// loaded, so every rule is on the path): detectKind on 1 MB beside 100 KB of a table, of
// "a." repeated and of digits and commas. Each time is per call, from batches of calls that
// last at least 40 ms, the two sizes in turn, best of 21 batches; each batch begins after a
// full garbage collection (the page's gc, exposed through the engine's flags), so none pays
// for its predecessor's garbage.
//
//   node bench/text-transform-detect.js
//
// Goal: 1 MB costs at most 12x 100 KB for each input (linear time). Needs a display (the
// Makefile runs it under scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

const GOAL = 12;
const BATCH_MS = 40;
const ROUNDS = 21;

// Runs in the page: ms per detectKind call on 100 KB and on 1 MB of the named input, batches
// of the two sizes taken in turn (so both meet the same load on the machine), and the kind.
function timeDetect(name, batchMs, rounds) {
  const detect = window.Vantrel.textTransformDetect.detectKind;
  const make = (size) => {
    const fill = (unit) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
    const lines = (first, next) => {
      const out = first ? [first] : [];
      let length = first.length;
      for (let i = 0; length < size; i += 1) {
        const piece = next(i);
        out.push(piece);
        length += piece.length + 1;
      }
      return out;
    };
    if (name === 'dots') return fill('a.');
    if (name === 'numbers') return lines('', (i) => String((i * 7919) % 100003)).join(',').slice(0, size);
    const row = (i) => `item ${i},${(i * 7.31).toFixed(2)},city ${i % 97},2026-${1 + (i % 12)}-${1 + (i % 28)}`;
    return lines('name,amount,city,date', row).join('\n').slice(0, size);
  };
  const batch = (text, calls) => {
    const t = performance.now();
    for (let i = 0; i < calls; i += 1) detect(text);
    return performance.now() - t;
  };
  const sizes = [100 * 1000, 1000 * 1000].map((size) => {
    const text = make(size);
    let calls = 1;
    while (batch(text, calls) < batchMs) calls *= 2;
    return { text, calls, best: Infinity };
  });
  for (let round = 0; round < rounds; round += 1) {
    for (const s of sizes) {
      if (typeof window.gc === 'function') window.gc(); // each batch from a clean heap
      s.best = Math.min(s.best, batch(s.text, s.calls) / s.calls);
    }
  }
  return { kind: detect(sizes[1].text).kind, small: sizes[0].best, large: sizes[1].best };
}

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/text-transform-detect.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const app = await launchApp({ env: { QTWEBENGINE_CHROMIUM_FLAGS: '--js-flags=--expose-gc' } });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const inputs = [['table', 'a table'], ['dots', '"a." repeated'], ['numbers', 'digits and commas']];
    const fmt = (v) => v.toFixed(3).padStart(9);
    console.log('trigger-word detection of pasted text, in the real window (ms per call, best of 21)');
    for (const [name, label] of inputs) {
      const r = await app.evaluate(timeDetect, name, BATCH_MS, ROUNDS);
      console.log(`  ${label.padEnd(18)} (${r.kind.padEnd(11)}) 100 KB ${fmt(r.small)} ms   1 MB ${fmt(r.large)} ms   x${(r.large / r.small).toFixed(2)}   goal <= x${GOAL}`);
    }
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
