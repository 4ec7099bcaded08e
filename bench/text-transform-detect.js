'use strict';
// Trigger-word detection of pasted text, in the real window (with the calculation module
// loaded, so every rule is on the path): detectKind on 1 MB beside 100 KB of a table, of
// "a." repeated and of digits and commas. Each time is per call, from batches of calls that
// last at least 40 ms, best of 7 batches, each begun after a full garbage collection (the
// page's gc, exposed through the engine's flags), so no batch pays for its predecessor's
// garbage.
//
//   node bench/text-transform-detect.js
//
// Goal: 1 MB costs at most 12x 100 KB for each input (linear time). Needs a display (the
// Makefile runs it under scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

const GOAL = 12;

// Runs in the page: ms per detectKind call on `size` characters of the named input, and the
// kind it detects.
function timeDetect(name, size) {
  const detect = window.Vantrel.textTransformDetect.detectKind;
  const fill = (unit) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
  const rows = () => {
    const out = ['name,amount,city,date'];
    let length = out[0].length;
    for (let i = 0; length < size; i += 1) {
      const row = `item ${i},${(i * 7.31).toFixed(2)},city ${i % 97},2026-${1 + (i % 12)}-${1 + (i % 28)}`;
      out.push(row);
      length += row.length + 1;
    }
    return out.join('\n').slice(0, size);
  };
  const numbers = () => {
    const out = [];
    let length = 0;
    for (let i = 0; length < size; i += 1) {
      const n = String((i * 7919) % 100003);
      out.push(n);
      length += n.length + 1;
    }
    return out.join(',').slice(0, size);
  };
  const text = { table: rows, dots: () => fill('a.'), numbers }[name]();
  const kind = detect(text).kind;
  let calls = 1;
  for (;;) { // enough calls for a batch to last 40 ms
    const t = performance.now();
    for (let i = 0; i < calls; i += 1) detect(text);
    if (performance.now() - t >= 40) break;
    calls *= 2;
  }
  let best = Infinity;
  for (let round = 0; round < 7; round += 1) {
    if (typeof window.gc === 'function') window.gc(); // each batch from a clean heap
    const t = performance.now();
    for (let i = 0; i < calls; i += 1) detect(text);
    best = Math.min(best, (performance.now() - t) / calls);
  }
  return { kind, ms: best };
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
    console.log('trigger-word detection of pasted text, in the real window (ms per call, best of 7)');
    for (const [name, label] of inputs) {
      await app.evaluate(timeDetect, name, 100 * 1000); // warm up
      const small = await app.evaluate(timeDetect, name, 100 * 1000);
      const large = await app.evaluate(timeDetect, name, 1000 * 1000);
      console.log(`  ${label.padEnd(18)} (${large.kind.padEnd(11)}) 100 KB ${fmt(small.ms)} ms   1 MB ${fmt(large.ms)} ms   x${(large.ms / small.ms).toFixed(2)}   goal <= x${GOAL}`);
    }
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
