'use strict';
// Resize bands and chip tabs under load, in the real window, as ratios within one run
// (alternated rounds, medians):
// - pointer moves across a page of 1000 items with 100 of them selected (the band looked up
//   on every frame) against the same moves with nothing selected: the main thread's work per
//   frame from the engine's trace (bench/frame-work.js);
// - a drag with the mouse of 300 selected images with their chip tabs shown ("selected")
//   against the tabs off ("never"): main-thread work per frame.
//
//   node bench/chip-tabs.js
//
// Goals: moves <= 1.3x (main-thread time of the whole gesture), drag <= 1.3x. Needs a display. Reports, never judges.

const fs = require('node:fs');
const { launchApp, makeHome } = require('../tests/e2e/helpers/app');
const { installProbe } = require('../tests/e2e/helpers/probe');
const { traceGesture } = require('./frame-work');

const ROUNDS = 5;
const GOAL = 1.3;
const median = (a) => { const s = a.slice().sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };

function fillProbes() {
  const C = window.Vantrel;
  C.clearPage();
  for (let i = 0; i < 1000; i += 1) window.__addProbe(20 + (i % 40) * 45, 20 + Math.floor(i / 40) * 45, 40, 40, '');
}

// Settles over two frames, so that drawing the new selection is not counted as moves' work.
function select(count) {
  const C = window.Vantrel;
  C.deselectAll();
  C.state.selectableItems.slice(0, count).forEach((it) => C.selectItem(it, true));
  return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
}

async function moves(page) {
  const m = page.mouse;
  await m.move(30, 120);
  for (let i = 0; i < 60; i += 1) await m.move(30 + i * 12, 120 + (i % 7) * 9);
}

function fillImages() {
  const C = window.Vantrel;
  C.clearPage();
  const c = document.createElement('canvas');
  c.width = 8;
  c.height = 8;
  c.getContext('2d').fillRect(0, 0, 8, 8);
  const url = c.toDataURL('image/png');
  for (let i = 0; i < 300; i += 1) C.createPastedImage(url, 8, 8, 20 + (i % 20) * 60, 60 + Math.floor(i / 20) * 60, 40, 40);
  return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
}

function showTabs(mode) {
  const C = window.Vantrel;
  if (!window.__realImageSetting) window.__realImageSetting = C.imageSetting;
  const real = window.__realImageSetting;
  C.imageSetting = (name) => (name === 'tabVisibility' ? mode : real(name));
  const imgs = C.state.selectableItems.filter((it) => it.type === 'image');
  C.deselectAll();
  imgs.forEach((it) => C.selectItem(it, true));
  C.chipTabs.syncAll();
  // Held by an image of the second row, second column: along the selection's outer edges a
  // press resizes the selection instead of moving it.
  const r = imgs[21].el.getBoundingClientRect();
  return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done({ x: r.left + r.width / 2, y: r.top + r.height / 2 }))));
}

// A real drag of the selection by the first image, there and back; main-thread ms per frame.
async function dragWork(page, at) {
  const m = page.mouse;
  await m.move(at.x, at.y);
  await m.down();
  const w = await traceGesture(page, async () => {
    for (let i = 1; i <= 40; i += 1) await m.move(at.x + i * 4, at.y + i * 2);
  });
  const dragging = await page.evaluate(() => Boolean(window.Vantrel.state.draggingItem));
  await m.move(at.x, at.y, { steps: 4 });
  await m.up();
  if (!dragging) throw new Error('the gesture was not a drag of the selection');
  return w.perFrame['main thread'];
}

(async () => {
  const home = await makeHome();
  const app = await launchApp({ home });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(installProbe);
    await app.evaluate(fillProbes);
    const work = { sel: [], none: [] };
    for (let r = 0; r < ROUNDS; r += 1) {
      for (const on of r % 2 ? [true, false] : [false, true]) {
        await app.evaluate(select, on ? 100 : 0);
        const w = await traceGesture(app.page, () => moves(app.page));
        work[on ? 'sel' : 'none'].push(w.total['main thread']);
      }
    }
    await app.evaluate(fillImages);
    const drag = { selected: [], never: [] };
    for (let r = 0; r < ROUNDS; r += 1) {
      for (const mode of r % 2 ? ['selected', 'never'] : ['never', 'selected']) {
        const at = await app.evaluate(showTabs, mode);
        drag[mode].push(await dragWork(app.page, at));
      }
    }
    const mv = median(work.sel) / median(work.none);
    const dr = median(drag.selected) / median(drag.never);
    console.log(`pointer moves, 1000 items: 100 selected ${median(work.sel).toFixed(1)} ms of main thread, none ${median(work.none).toFixed(1)} ms, ratio ${mv.toFixed(2)} (goal <= ${GOAL})`);
    console.log(`drag of 300 images: tabs shown ${median(drag.selected).toFixed(2)} ms/frame, never ${median(drag.never).toFixed(2)} ms/frame, ratio ${dr.toFixed(2)} (goal <= ${GOAL})`);
  } finally {
    await app.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
})().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
