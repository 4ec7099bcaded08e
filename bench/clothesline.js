'use strict';
// The clothesline in the real window: a 600 by 150 folder item showing a folder of 500 and
// one of 2000 entries. Reports, as ratios against their goals (below 1 meets it), the time to
// build the 2000-entry strip against the 500-entry one (goal: at most 4.5 times), and the
// frame rate of a flick's momentum across the 2000-entry strip (goal: at least 55 frames per
// second).
//
//   node bench/clothesline.js
//
// Needs a display (the Makefile runs it under scripts/with-display). Reports, never judges.

const fs = require('node:fs');
const path = require('node:path');
const { launchApp } = require('../tests/e2e/helpers/app');

const SMALL = 500;
const LARGE = 2000;
const GOAL_RATIO = 4.5;
const GOAL_FPS = 55;
const ROUNDS = 3;

function run(small, large, rounds) {
  const C = window.Vantrel;
  const cells = (item) => item.el.querySelectorAll('.clothesline-cell').length;
  const build = (folder, count) => new Promise((resolve) => {
    const t0 = performance.now();
    const item = C.createFolderIcon('bench', 40, 40, 600, 150, folder, null);
    const step = () => {
      if (cells(item) >= count || performance.now() - t0 > 30000) {
        resolve({ item, ms: performance.now() - t0 });
        return;
      }
      requestAnimationFrame(step);
    };
    step();
  });
  return (async () => {
    const best = { small: Infinity, large: Infinity };
    let last = null;
    for (let i = 0; i < rounds; i += 1) {
      for (const [key, folder, count] of [['small', small.folder, small.count], ['large', large.folder, large.count]]) {
        C.clearPage();
        const r = await build(folder, count);
        best[key] = Math.min(best[key], r.ms);
        last = r.item;
      }
    }
    // The same page with nothing moving, for scale: what this display manages at all.
    const still = await new Promise((resolve) => {
      let frames = 0;
      const t0 = performance.now();
      const step = () => {
        const now = performance.now();
        if (now - t0 >= 1000) {
          resolve((frames * 1000) / (now - t0));
          return;
        }
        frames += 1;
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    // A flick across the large strip: frames until the momentum dies down.
    const rec = C._clothesline.records.get(last.id);
    rec.strip.scrollLeft = 0;
    const frames = [];
    await new Promise((resolve) => {
      C._clothesline.startMomentum(rec, 80);
      let prev = performance.now();
      const watch = () => {
        const now = performance.now();
        frames.push(now - prev);
        prev = now;
        if (!rec.momentumId) {
          resolve();
          return;
        }
        requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
    });
    const total = frames.reduce((a, b) => a + b, 0);
    return {
      still, smallMs: best.small, largeMs: best.large, frames: frames.length, fps: (frames.length * 1000) / total,
      scrolled: rec.strip.scrollLeft, cells: cells(last),
    };
  })();
}

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/clothesline.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const folders = {};
  const app = await launchApp({
    seed: async (dirs) => {
      for (const [key, count] of [['small', SMALL], ['large', LARGE]]) {
        const folder = path.join(dirs.dataFolder, `bench-${count}`);
        fs.mkdirSync(folder, { recursive: true });
        for (let i = 0; i < count; i += 1) fs.writeFileSync(path.join(folder, `file-${String(i).padStart(5, '0')}.txt`), '');
        folders[key] = { folder, count };
      }
    },
  });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const r = await app.evaluate(run, folders.small, folders.large, ROUNDS);
    const ratio = r.largeMs / r.smallMs;
    console.log(`clothesline: 600 x 150 strips of ${SMALL} and ${LARGE} entries (${r.cells} cells shown)`);
    console.log(`  build ${LARGE} / build ${SMALL}  ${ratio.toFixed(2).padStart(7)}x   goal <= ${GOAL_RATIO}x  ratio ${(ratio / GOAL_RATIO).toFixed(2)}`);
    console.log(`  (best of ${ROUNDS}: ${r.smallMs.toFixed(1)} ms and ${r.largeMs.toFixed(1)} ms)`);
    console.log(`  flick momentum     ${r.fps.toFixed(1).padStart(8)} fps  goal >= ${GOAL_FPS}   ratio ${(GOAL_FPS / r.fps).toFixed(2)}`);
    console.log(`  (${r.frames} frames, scrolled ${Math.round(r.scrolled)} px; a still page: ${r.still.toFixed(1)} fps)`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
