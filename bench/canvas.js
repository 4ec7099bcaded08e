'use strict';
// The canvas core under load, in the real window: save and load of a page of 1000 items (and of
// 250, to see that time grows linearly with items), and a drag of 2000 selected items.
//
//   node bench/canvas.js
//
// Goals: load <= 300 ms, save <= 150 ms for 1000 items; the drag at >= 55 frames per second.
// Needs a display (the Makefile runs it under scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');
const { installProbe } = require('../tests/e2e/helpers/probe');

// Places n probes in a grid, saves, reloads; the page's own clock measures each step.
function saveAndLoad(n) {
  return (async () => {
    const C = window.Vantrel;
    C.clearPage();
    for (let i = 0; i < n; i += 1) window.__addProbe(20 + (i % 50) * 60, 20 + Math.floor(i / 50) * 60, 50, 50, `p${i}`);
    await C.waitForSaves();
    // Saves run on a page already on screen: the first drawing of the new items is not timed.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    let t = performance.now();
    await C.savePage();
    const save = performance.now() - t;
    t = performance.now();
    await C.loadPage();
    const load = performance.now() - t;
    return { save, load, items: C.state.selectableItems.length };
  })();
}

async function dragFrames(app, n) {
  await app.evaluate((count) => {
    const C = window.Vantrel;
    C.clearPage();
    for (let i = 0; i < count; i += 1) window.__addProbe(20 + (i % 50) * 40, 60 + Math.floor(i / 50) * 40, 30, 30, '');
    C.handleEditCommand('selectAll');
    window.__frames = 0;
    window.__counting = true;
    const tick = () => { if (!window.__counting) return; window.__frames += 1; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  }, n);
  const first = await app.evaluate(() => {
    const r = window.Vantrel.state.selectableItems[0].el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  const mouse = app.page.mouse;
  await mouse.move(first.x, first.y);
  await mouse.down();
  const started = Date.now();
  await app.evaluate(() => { window.__frames = 0; });
  for (let step = 1; step <= 120; step += 1) await mouse.move(first.x + step * 2, first.y + step);
  const seconds = (Date.now() - started) / 1000;
  await mouse.up();
  const frames = await app.evaluate(() => { window.__counting = false; return window.__frames; });
  return frames / seconds;
}

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/canvas.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(installProbe);
    await app.evaluate(saveAndLoad, 50); // warm up the engine's caches
    const small = await app.evaluate(saveAndLoad, 250);
    const large = await app.evaluate(saveAndLoad, 1000);
    const fps = await dragFrames(app, 2000);
    const fmt = (v) => v.toFixed(1).padStart(8);
    console.log('canvas core, in the real window');
    console.log(`  save  250 items ${fmt(small.save)} ms   1000 items ${fmt(large.save)} ms   goal <= 150 ms`);
    console.log(`  load  250 items ${fmt(small.load)} ms   1000 items ${fmt(large.load)} ms   goal <= 300 ms`);
    console.log(`  growth 250 -> 1000 items: save x${(large.save / small.save).toFixed(2)}, load x${(large.load / small.load).toFixed(2)} (linear: about x4)`);
    console.log(`  drag of 2000 selected items: ${fps.toFixed(1)} frames per second   goal >= 55`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
