'use strict';
// Dragging a guide on the Photo slice preview of a large photo, in the real window: the
// main-thread time of each of 60 moves (the move's own handlers, the box's bake they start, the
// preview redrawn, the frame preview's bake in the next frame, the canvas read back once so its
// drawing is counted) against drawing the same photo into a 260 x 180 canvas once a frame (read
// back the same way). Rounds taken in turn, the median move against the median plain draw.
//
//   node bench/photo-slice-drag.js
//
// Goal: a move costs at most 1.5x the plain draw. Needs a display (the Makefile runs it under
// scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

const GOAL = 1.5;
const MOVES = 60;
const ROUNDS = 4;
const W = 4000;
const H = 3000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// In the page: a Ridudav holding a W x H ringed photo, its panel mounted off to the side.
async function setUp(w, h) {
  const C = window.Vantrel;
  await C.areas.ensure('ridudav');
  C.clearPage();
  const src = document.createElement('canvas');
  src.width = w;
  src.height = h;
  const g = src.getContext('2d');
  g.fillStyle = '#141418';
  g.fillRect(0, 0, w, h);
  g.fillStyle = '#7a4a20';
  g.fillRect(200, 200, w - 400, h - 400);
  g.fillStyle = '#e8e2d2';
  g.fillRect(440, 440, w - 880, h - 880);
  const item = C.createRidudav(40, 40, 300, 200);
  await item.loadPhoto(src.toDataURL('image/png'));
  const image = await item.whenImage();
  const host = document.createElement('div');
  host.style.cssText = 'position:fixed;left:20px;top:120px;width:300px;z-index:99999;background:#222';
  document.body.appendChild(host);
  C.photoSliceUi.mount(host, item);
  window.__bench = { C, item, host, image };
  return Boolean(image && host.querySelector('.ps-preview'));
}

// In the page: the main-thread ms of each guide move, one move a frame.
async function dragRound(moves) {
  const { C, item, host } = window.__bench;
  const canvas = host.querySelector('.ps-preview');
  const ctx = canvas.getContext('2d');
  const plainRaf = window.requestAnimationFrame.bind(window);
  const frame = () => new Promise((resolve) => plainRaf(resolve));
  // Every other frame callback (the frame preview's bake) is timed into `busy`.
  let busy = 0;
  window.requestAnimationFrame = (fn) => plainRaf((t) => {
    const t0 = performance.now();
    try { fn(t); } finally { busy += performance.now() - t0; }
  });
  const p = item.getPhoto();
  const { scale, ox, oy } = C.photoSliceUi.layout(p);
  const r = canvas.getBoundingClientRect();
  const k = r.width / C.photoSliceUi.VIEW.w;
  const at = (px, py) => ({ clientX: r.left + (ox + px * scale) * k, clientY: r.top + (oy + py * scale) * k });
  const gx = p.crop.x + p.crop.w / 2;
  const gy = p.crop.y + p.insets.t;
  const fire = (type, py) => canvas.dispatchEvent(new PointerEvent(type, Object.assign({ bubbles: true, button: 0, pointerId: 7, isPrimary: true }, at(gx, py))));
  const out = [];
  try {
    fire('pointerdown', gy);
    for (let i = 1; i <= moves; i += 1) {
      await frame();
      const t0 = performance.now();
      busy = 0;
      fire('pointermove', gy + (i % 20) * 4);
      for (let n = 0; n < 4; n += 1) await null;
      const own = performance.now() - t0;
      await frame();
      const t1 = performance.now();
      ctx.getImageData(0, 0, 1, 1);
      out.push(own + busy + (performance.now() - t1));
    }
    fire('pointerup', gy);
  } finally {
    window.requestAnimationFrame = plainRaf;
  }
  return out;
}

// In the page: the ms of drawing the photo into a 260 x 180 canvas, one draw a frame.
async function drawRound(moves) {
  const { image } = window.__bench;
  const c = document.createElement('canvas');
  c.width = 260;
  c.height = 180;
  const ctx = c.getContext('2d');
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const out = [];
  for (let i = 0; i < moves; i += 1) {
    await frame();
    const t0 = performance.now();
    ctx.clearRect(0, 0, 260, 180);
    ctx.drawImage(image, 0, 0, 260, 180);
    ctx.getImageData(0, 0, 1, 1);
    out.push(performance.now() - t0);
  }
  return out;
}

async function main() {
  const app = await launchApp({ timeoutMs: 60000 });
  try {
    const ready = await app.page.evaluate(setUp, W, H);
    if (!ready) throw new Error('the Photo slice panel did not come up');
    const moves = [];
    const draws = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      const pair = round % 2 ? [drawRound, dragRound] : [dragRound, drawRound];
      for (const fn of pair) {
        const times = await app.page.evaluate(fn, MOVES);
        (fn === dragRound ? moves : draws).push(...times);
      }
    }
    const m = median(moves);
    const d = median(draws);
    const ratio = m / d;
    console.log(`guide drag on a ${W} x ${H} photo, ${ROUNDS} rounds of ${MOVES} moves, ms per frame`);
    const mean = (v) => v.reduce((a, b) => a + b, 0) / v.length;
    console.log(`  a move:       median ${m.toFixed(2)}  mean ${mean(moves).toFixed(2)}  max ${Math.max(...moves).toFixed(2)}`);
    console.log(`  a plain draw: median ${d.toFixed(2)}  mean ${mean(draws).toFixed(2)}  max ${Math.max(...draws).toFixed(2)}`);
    console.log(`ratio of medians (move / draw): ${ratio.toFixed(2)}x   goal <= ${GOAL}x: ${ratio <= GOAL ? 'met' : 'NOT met'}`);
    console.log(`ratio of means (move / draw): ${(mean(moves) / mean(draws)).toFixed(2)}x (the frame preview's bake lands on one move in several)`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
