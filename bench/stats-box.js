'use strict';
// The statistics box's computation: computeStats on 100,000 typed entries against 10,000 in
// the same run (goal: at most 15 times, ten times the entries with one sort). The real script
// runs in the page stand-in of the UI tests (the same engine family as the window); entries
// are texts as typed, a few of them not numbers. Each time is the best of ROUNDS batches,
// the two sizes in turn, so both meet the same load on the machine.
//
//   node bench/stats-box.js
//
// Reports, never judges.

const { loadApp } = require('../tests/ui/harness');

const GOAL = 15;
const ROUNDS = 15;
const BATCH_MS = 40;

function entries(n) {
  const out = new Array(n);
  for (let i = 0; i < n; i += 1) {
    const v = ((i * 7919) % 100003) / 7;
    out[i] = i % 97 === 0 ? 'n/a' : i % 3 === 0 ? `${v.toFixed(2)},` : ` ${v.toFixed(3)} `;
  }
  return out;
}

function main() {
  const app = loadApp();
  try {
    const compute = app.C.statsBox.computeStats;
    const sizes = [10000, 100000].map((n) => {
      const list = app.window.JSON.parse(JSON.stringify(entries(n)));
      let calls = 1;
      const batch = (k) => {
        const t = process.hrtime.bigint();
        for (let i = 0; i < k; i += 1) compute(list);
        return Number(process.hrtime.bigint() - t) / 1e6;
      };
      while (batch(calls) < BATCH_MS) calls *= 2;
      return { n, batch, calls, best: Infinity };
    });
    for (let r = 0; r < ROUNDS; r += 1) {
      for (const s of sizes) s.best = Math.min(s.best, s.batch(s.calls) / s.calls);
    }
    const ratio = sizes[1].best / sizes[0].best;
    console.log(`computeStats: 10,000 entries ${sizes[0].best.toFixed(3)} ms, 100,000 entries ${sizes[1].best.toFixed(3)} ms`);
    console.log(`ratio ${ratio.toFixed(2)} (goal at most ${GOAL}): ${ratio <= GOAL ? 'met' : 'missed'}`);
  } finally {
    app.close();
  }
}

main();
