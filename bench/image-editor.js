'use strict';
// The image editor in the real window, on a 4000 by 3000 picture (12 megapixels, edited at full
// size): one adjustment move (Brightness 20, Hue 30, the whole layer) from the slider's input
// event to the next painted frame, against the same pixel function run with getImageData and
// putImageData on a plain canvas in the same page; a 90-degree turn of one layer against
// drawImage into a rotated plain canvas; and the heap after 20 history pushes. With the tools:
// a floating rotation of a 2000 by 1500 selection dragged by its grip over 60 pointer moves,
// main-thread work per frame against a plain canvas drawing the same lifted bitmap rotated each
// frame in the same page; and one wand pick (not contiguous) beside a plain loop over the
// picture's getImageData bytes.
//
//   node bench/image-editor.js
//
// Goals: each ratio <= 1.5. Pairs alternate, medians reported. Needs a display (the Makefile
// runs it under scripts/with-display). Reports, never judges.

const { launchApp, makeHome } = require('../tests/e2e/helpers/app');
const fs = require('node:fs');
const { traceGesture, formatComparison } = require('./frame-work');

const ROUNDS = 5;

const median = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const fmt = (v) => v.toFixed(1);

// Opens the editor on a 4000 by 3000 picture with some texture.
function openBig() {
  return (async () => {
    const C = window.Vantrel;
    const c = document.createElement('canvas');
    c.width = 4000;
    c.height = 3000;
    const ctx = c.getContext('2d');
    const g = ctx.createLinearGradient(0, 0, 4000, 3000);
    g.addColorStop(0, '#203040');
    g.addColorStop(0.5, '#c08040');
    g.addColorStop(1, '#40a0e0');
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, 4000, 3000);
    for (let i = 0; i < 400; i += 1) {
      ctx.fillStyle = `hsl(${(i * 37) % 360}, 70%, 50%)`;
      ctx.fillRect((i * 97) % 3900, (i * 53) % 2900, 100, 100);
    }
    const ok = await C.imageEditor.open(null, { dataUrl: c.toDataURL('image/png') });
    const until = Date.now() + 20000;
    while (!(C.imageEditor.current() && C.imageEditor.current().rendered) && Date.now() < until) {
      await new Promise((r) => requestAnimationFrame(r));
    }
    return ok && C.imageEditor.isOpen();
  })();
}

function adjustPairs(rounds) {
  return (async () => {
    const C = window.Vantrel;
    const E = C._imageEditor;
    const win = document.getElementById('image-editor');
    const slider = (key) => win.querySelector(`.ie-slider-${key} input`);
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const move = (key, value) => {
      const input = slider(key);
      input.value = String(value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    };
    move('hue', 30);
    await frame();
    const plain = document.createElement('canvas');
    plain.width = 4000;
    plain.height = 3000;
    const pctx = plain.getContext('2d');
    pctx.drawImage(C.imageEditor.current().layers[0].canvas, 0, 0);
    const adj = { brightness: 20, contrast: 0, hue: 30, saturation: 100 };
    const editor = [];
    const base = [];
    for (let i = 0; i < rounds; i += 1) {
      await frame();
      let t = performance.now();
      move('brightness', i % 2 ? 20 : 20.5);
      await frame();
      editor.push(performance.now() - t);
      await frame();
      t = performance.now();
      const img = pctx.getImageData(0, 0, 4000, 3000);
      const out = pctx.createImageData(4000, 3000);
      adj.brightness = i % 2 ? 20 : 20.5;
      E.adjustPixels(img.data, out.data, 4000, 3000, adj, null);
      pctx.putImageData(out, 0, 0);
      await frame();
      base.push(performance.now() - t);
    }
    return { editor, base };
  })();
}

function turnPairs(rounds) {
  return (() => {
    const C = window.Vantrel;
    const Ly = C.imageEditorLayers;
    const src = C.imageEditor.current().layers[0].canvas;
    const settle = (c) => c.getContext('2d').getImageData(0, 0, 1, 1);
    const editor = [];
    const base = [];
    for (let i = 0; i < rounds; i += 1) {
      let t = performance.now();
      settle(Ly.rotateLayerCanvas(src, i % 2 === 0));
      editor.push(performance.now() - t);
      t = performance.now();
      const c = document.createElement('canvas');
      c.width = src.height;
      c.height = src.width;
      const ctx = c.getContext('2d');
      ctx.translate(c.width / 2, c.height / 2);
      ctx.rotate(i % 2 === 0 ? Math.PI / 2 : -Math.PI / 2);
      ctx.drawImage(src, -src.width / 2, -src.height / 2);
      settle(c);
      base.push(performance.now() - t);
    }
    return { editor, base };
  })();
}

function heapAfterPushes() {
  return (async () => {
    const C = window.Vantrel;
    const heap = () => (performance.memory ? performance.memory.usedJSHeapSize : 0);
    const before = heap();
    for (let i = 0; i < 20; i += 1) C.imageEditor.pushHistory();
    await new Promise((r) => setTimeout(r, 100));
    const ed = C.imageEditor.current();
    return { before, after: heap(), snapshots: ed.undoStack.length, pixels: ed.undoStack.length * ed.width * ed.height * 4 };
  })();
}

const MOVES = 60;

// Screen points: the grip of a 2000 by 1500 selection in the middle of the picture, and its
// centre. The selection is set on the record, as a finished rectangle drag leaves it.
function gripOfMiddleSelection() {
  const C = window.Vantrel;
  const ed = C.imageEditor.current();
  ed.tool = 'select';
  ed.selection = { x: 1000, y: 750, w: 2000, h: 1500 };
  ed.selectionMask = null;
  const vp = ed.ui.viewport;
  const box = vp.getBoundingClientRect();
  const l = C.imageEditorView.layout(ed, vp.clientWidth, vp.clientHeight, ed.width, ed.height);
  const s = ed.selection;
  const r = { x: l.ox + s.x * l.scale, y: l.oy + s.y * l.scale, w: s.w * l.scale, h: s.h * l.scale };
  const g = C.imageEditorView.handlePoints(r).grip;
  return { x: box.left + g.x, y: box.top + g.y, cx: box.left + r.x + r.w / 2, cy: box.top + r.y + r.h / 2,
    left: box.left, top: box.top, w: vp.clientWidth, h: vp.clientHeight };
}

// A plain canvas over the viewport drawing the picture and the same lifted bitmap, turned by
// the pointer's angle about the centre, every frame.
function plainTurner(at) {
  const C = window.Vantrel;
  const ed = C.imageEditor.current();
  const lifted = C.imageEditorLayers.extractSelection(ed.layers[0].canvas, { x: 1000, y: 750, w: 2000, h: 1500 }, null);
  const picture = C.imageEditorLayers.composite(ed);
  const c = document.createElement('canvas');
  c.width = at.w;
  c.height = at.h;
  Object.assign(c.style, { position: 'fixed', left: `${at.left}px`, top: `${at.top}px`, zIndex: 2147483647 });
  document.body.appendChild(c);
  const ctx = c.getContext('2d');
  const scale = Math.min((at.w - 32) / 4000, (at.h - 32) / 3000);
  let deg = 0;
  let start = null;
  c.addEventListener('pointerdown', (e) => { start = Math.atan2(e.clientY - at.cy, e.clientX - at.cx); });
  c.addEventListener('pointermove', (e) => {
    if (start !== null) deg = ((Math.atan2(e.clientY - at.cy, e.clientX - at.cx) - start) * 180) / Math.PI;
  });
  c.addEventListener('pointerup', () => { start = null; });
  const draw = () => {
    if (!c.isConnected) return;
    ctx.clearRect(0, 0, c.width, c.height);
    ctx.drawImage(picture, (at.w - 4000 * scale) / 2, (at.h - 3000 * scale) / 2, 4000 * scale, 3000 * scale);
    ctx.save();
    ctx.translate(at.cx - at.left, at.cy - at.top);
    ctx.rotate((deg * Math.PI) / 180);
    ctx.drawImage(lifted, -1000 * scale, -750 * scale, 2000 * scale, 1500 * scale);
    ctx.restore();
    requestAnimationFrame(draw);
  };
  requestAnimationFrame(draw);
  window.__plainTurner = c;
}

async function dragArc(page, at) {
  const m = page.mouse;
  const radius = at.cy - at.y;
  await m.move(at.x, at.y);
  await m.down();
  for (let i = 1; i <= MOVES; i += 1) {
    const rad = ((-90 + (i * 30) / MOVES) * Math.PI) / 180;
    await m.move(at.cx + radius * Math.cos(rad), at.cy + radius * Math.sin(rad));
  }
  await m.up();
}

function wandPairs(rounds) {
  const C = window.Vantrel;
  const ed = C.imageEditor.current();
  const canvas = C.imageEditorLayers.composite(ed);
  const ctx = canvas.getContext('2d');
  const pick = [];
  const plain = [];
  let sink = 0;
  for (let i = 0; i < rounds; i += 1) {
    let t = performance.now();
    const img = ctx.getImageData(0, 0, canvas.width, canvas.height);
    const sel = C.imageEditorSelection.colorRangeMask(img, 50 + i, 50, 32);
    pick.push(performance.now() - t);
    sink += sel ? sel.w : 0;
    t = performance.now();
    const d = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    for (let j = 0; j < d.length; j += 4) sink += d[j] > 128 ? 1 : 0;
    plain.push(performance.now() - t);
  }
  return { pick, plain, sink };
}

async function main() {
  const home = await makeHome();
  const app = await launchApp({ home });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    if (!(await app.evaluate(openBig))) throw new Error('the editor did not open');
    const adjust = await app.evaluate(adjustPairs, ROUNDS);
    const turn = await app.evaluate(turnPairs, ROUNDS);
    const heap = await app.evaluate(heapAfterPushes);
    const wand = await app.evaluate(wandPairs, ROUNDS);
    const grip = await app.evaluate(gripOfMiddleSelection);
    const ours = await traceGesture(app.page, () => dragArc(app.page, grip));
    const turned = await app.evaluate(() => {
      const ed = window.Vantrel.imageEditor.current();
      return ed.selection && !ed.rotateFloat ? [ed.selection.w, ed.selection.h] : null;
    });
    await app.evaluate(plainTurner, grip);
    const base = await traceGesture(app.page, () => dragArc(app.page, grip));
    await app.evaluate(() => window.__plainTurner.remove());
    const mb = (n) => (n / (1024 * 1024)).toFixed(1);
    const a = [median(adjust.editor), median(adjust.base)];
    const r = [median(turn.editor), median(turn.base)];
    console.log('image editor, 4000 by 3000 picture, in the real window');
    console.log(`  adjustment move to the next frame ${fmt(a[0])} ms; plain getImageData/putImageData ${fmt(a[1])} ms: x${(a[0] / a[1]).toFixed(2)}   goal <= x1.5`);
    console.log(`  90-degree turn of one layer ${fmt(r[0])} ms; plain rotated drawImage ${fmt(r[1])} ms: x${(r[0] / r[1]).toFixed(2)}   goal <= x1.5`);
    const wp = [median(wand.pick), median(wand.plain)];
    console.log(`  wand pick (not contiguous, with getImageData) ${fmt(wp[0])} ms; plain loop over getImageData ${fmt(wp[1])} ms: x${(wp[0] / wp[1]).toFixed(2)}`);
    console.log(`  floating rotation of a 2000 by 1500 selection, ${MOVES} pointer moves (turned box ${turned}), work per frame in ms:`);
    formatComparison(ours, base, ['editor', 'plain']).forEach((line) => console.log(line));
    console.log('    goal: main thread <= x1.5');
    console.log(`  after 20 history pushes: ${heap.snapshots} snapshots (${mb(heap.pixels)} MB of canvas pixels); JS heap ${mb(heap.before)} -> ${mb(heap.after)} MB`);
  } finally {
    await app.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
