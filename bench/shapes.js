'use strict';
// The Shape window's Angle on a large selection in the real window: 500 shapes selected, the
// angle changed on every frame for 2 s, then committed. Reports the frame rate beside its goal
// as a ratio (below 1 meets it) and the history record the commit left.
//
//   node bench/shapes.js
//
// Goal: at least 55 frames per second while the angle changes, and one `shapeRotate` record
// listing all 500 shapes at the commit. Needs a display (the Makefile runs it under
// scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

const COUNT = 500;
const MS = 2000;
const GOAL_FPS = 55;

function run(count, ms) {
  const C = window.Vantrel;
  const shapes = [];
  for (let i = 0; i < count; i += 1) {
    shapes.push(C.createFinalizedShape(20 + (i % 25) * 40, 20 + Math.floor(i / 25) * 40, 30, 20, i % 2 ? 'oval' : 'rect', '#ffffff', '#3366aa'));
  }
  C.deselectAll();
  shapes.forEach((s) => C.selectItem(s, true));
  C.showShapeSettings();
  const angle = C._shapeSettings.ui().angle;
  angle.dispatchEvent(new Event('focus'));
  // The same page with nothing changing, for scale: what this display manages at all. Counted
  // from the second frame on, so the first drawing of the new shapes is not part of it.
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const still = frame().then(frame).then(() => new Promise((resolve) => {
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
  }));
  return still.then((idleFps) => new Promise((resolve) => {
    let frames = 0;
    const t0 = performance.now();
    const step = () => {
      const now = performance.now();
      if (now - t0 >= ms) {
        angle.dispatchEvent(new Event('change'));
        const rec = C.peekUndo();
        resolve({ frames, elapsed: now - t0, idleFps, type: rec && rec.type, listed: rec && rec.items ? rec.items.length : 0 });
        return;
      }
      frames += 1;
      angle.value = String((frames * 7) % 360 || 1);
      angle.dispatchEvent(new Event('input'));
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }));
}

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/shapes.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const r = await app.evaluate(run, COUNT, MS);
    const fps = (r.frames * 1000) / r.elapsed;
    console.log(`shapes: Angle on ${COUNT} selected shapes for ${MS} ms`);
    console.log(`  frames per second   ${fps.toFixed(1).padStart(7)}   goal >= ${GOAL_FPS}   ratio ${(GOAL_FPS / fps).toFixed(2)}`);
    console.log(`  with nothing changing ${r.idleFps.toFixed(1).padStart(5)}   (this display's own rate with ${COUNT} shapes)`);
    console.log(`  record at commit    ${r.type} listing ${r.listed} shapes (goal: shapeRotate listing ${COUNT})`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
