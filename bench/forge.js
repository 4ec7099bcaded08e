'use strict';
// Painting in the forge, in the real window: a 200-point stroke dragged across the 3 x 3
// preview of a 256 x 128 background tile (the brush stamps into the bitmap, the preview draws
// it nine times each frame), main-thread work per frame against a plain canvas of the same
// size over the preview that draws the same bitmap nine times every frame while the same
// stroke is dragged over it, in the same page. Rounds alternate; the round with the median
// main-thread ratio is shown.
//
//   node bench/forge.js
//
// Goal: main thread <= x1.5. Needs a display (the Makefile runs it under
// scripts/with-display). Reports, never judges.

const fs = require('node:fs');
const { launchApp, makeHome } = require('../tests/e2e/helpers/app');
const { traceGesture, formatComparison } = require('./frame-work');

const ROUNDS = 3;
const POINTS = 200;
const GOAL = 1.5;

// A forge painting a 256 x 128 background, big enough for a roomy preview.
function makeForge() {
  return (async () => {
    const C = window.Vantrel;
    await C.areas.ensure('forge');
    const item = C.createForge(40, 40, 720, 560, { mode: 'paint', target: 'background', sizePreset: '256x128' });
    item.setBrushSize(6);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const label = item.el.querySelector('.fg-row-source .fg-label').getBoundingClientRect();
    return { id: item.id, label: { x: label.left + label.width / 2, y: label.top + label.height / 2 } };
  })();
}

function previewRect() {
  const r = document.querySelector('.fg-item .fg-canvas').getBoundingClientRect();
  return { left: r.left, top: r.top, w: r.width, h: r.height };
}

// The plain canvas: the same bitmap, nine times per frame, over the preview.
function plainRepeater(at) {
  const C = window.Vantrel;
  const item = C.state.selectableItems.find((x) => x.type === 'forge');
  const src = document.createElement('canvas');
  src.width = 256;
  src.height = 128;
  const img = new Image();
  img.src = item.paintDataUrl;
  img.onload = () => src.getContext('2d').drawImage(img, 0, 0);
  const c = document.createElement('canvas');
  const dpr = window.devicePixelRatio || 1;
  c.width = Math.round(at.w * dpr);
  c.height = Math.round(at.h * dpr);
  Object.assign(c.style, { position: 'fixed', left: `${at.left}px`, top: `${at.top}px`, width: `${at.w}px`, height: `${at.h}px`, zIndex: 2147483647 });
  document.body.appendChild(c);
  const ctx = c.getContext('2d');
  ctx.imageSmoothingEnabled = false;
  const draw = () => {
    if (!c.isConnected) return;
    ctx.clearRect(0, 0, c.width, c.height);
    const cw = c.width / 3;
    const ch = c.height / 3;
    for (let j = 0; j < 3; j += 1) for (let i = 0; i < 3; i += 1) ctx.drawImage(src, i * cw, j * ch, cw, ch);
    requestAnimationFrame(draw);
  };
  requestAnimationFrame(draw);
  window.__plainRepeater = c;
}

// A wavy stroke over the whole preview, crossing the cell seams.
async function stroke(page, at) {
  const m = page.mouse;
  const point = (i) => {
    const t = i / POINTS;
    return { x: at.left + at.w * (0.05 + 0.9 * t), y: at.top + at.h * (0.5 + 0.35 * Math.sin(t * Math.PI * 6)) };
  };
  const p0 = point(0);
  await m.move(p0.x, p0.y);
  await m.down();
  for (let i = 1; i <= POINTS; i += 1) {
    const p = point(i);
    await m.move(p.x, p.y);
  }
  await m.up();
}

async function main() {
  const home = await makeHome();
  const app = await launchApp({ home });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const made = await app.evaluate(makeForge);
    // Select, then engage, so the presses reach the preview (the baseline's presses land
    // outside the box and release it).
    const engage = async () => {
      for (let i = 0; i < 3 && !(await app.evaluate(() => Boolean(window.Vantrel.activeDuzurIzu))); i += 1) {
        await app.page.mouse.click(made.label.x, made.label.y);
      }
    };
    const at = await app.evaluate(previewRect);
    const rounds = [];
    for (let i = 0; i < ROUNDS; i += 1) {
      await engage();
      // A new colour each round, so each stroke changes the bitmap (and is one record).
      await app.evaluate((id, n) => window.Vantrel.findItemById(id).setBrushColor(['#c03020', '#2060c0', '#20a040'][n % 3]), made.id, i);
      const ours = await traceGesture(app.page, () => stroke(app.page, at));
      await app.evaluate(plainRepeater, at);
      const base = await traceGesture(app.page, () => stroke(app.page, at));
      await app.evaluate(() => window.__plainRepeater.remove());
      rounds.push({ ours, base, ratio: ours.perFrame['main thread'] / base.perFrame['main thread'] });
    }
    const records = await app.evaluate((id) => window.Vantrel.state.undoStack.filter((r) => r.type === 'forgeState' && r.itemId === id).length, made.id);
    rounds.sort((a, b) => a.ratio - b.ratio);
    const mid = rounds[Math.floor(rounds.length / 2)];
    console.log(`forge: ${POINTS}-point stroke on a 256 x 128 tile in the 3 x 3 preview, in the real window (${records} history records for ${ROUNDS} strokes)`);
    console.log(`  main-thread ratios of the rounds: ${rounds.map((r) => `x${r.ratio.toFixed(2)}`).join(', ')}; the median round, work per frame in ms:`);
    formatComparison(mid.ours, mid.base, ['forge', 'plain']).forEach((line) => console.log(line));
    console.log(`    goal: main thread <= x${GOAL} (${mid.ratio <= GOAL ? 'met' : 'missed'})`);
  } finally {
    await app.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
