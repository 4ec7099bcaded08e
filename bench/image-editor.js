'use strict';
// The image editor in the real window, on a 4000 by 3000 picture (12 megapixels, edited at full
// size): one adjustment move (Brightness 20, Hue 30, the whole layer) from the slider's input
// event to the next painted frame, against the same pixel function run with getImageData and
// putImageData on a plain canvas in the same page; a 90-degree turn of one layer against
// drawImage into a rotated plain canvas; and the heap after 20 history pushes.
//
//   node bench/image-editor.js
//
// Goals: each ratio <= 1.5. Pairs alternate, medians reported. Needs a display (the Makefile
// runs it under scripts/with-display). Reports, never judges.

const { launchApp, makeHome } = require('../tests/e2e/helpers/app');
const fs = require('node:fs');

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

async function main() {
  const home = await makeHome();
  const app = await launchApp({ home });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    if (!(await app.evaluate(openBig))) throw new Error('the editor did not open');
    const adjust = await app.evaluate(adjustPairs, ROUNDS);
    const turn = await app.evaluate(turnPairs, ROUNDS);
    const heap = await app.evaluate(heapAfterPushes);
    const mb = (n) => (n / (1024 * 1024)).toFixed(1);
    const a = [median(adjust.editor), median(adjust.base)];
    const r = [median(turn.editor), median(turn.base)];
    console.log('image editor, 4000 by 3000 picture, in the real window');
    console.log(`  adjustment move to the next frame ${fmt(a[0])} ms; plain getImageData/putImageData ${fmt(a[1])} ms: x${(a[0] / a[1]).toFixed(2)}   goal <= x1.5`);
    console.log(`  90-degree turn of one layer ${fmt(r[0])} ms; plain rotated drawImage ${fmt(r[1])} ms: x${(r[0] / r[1]).toFixed(2)}   goal <= x1.5`);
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
