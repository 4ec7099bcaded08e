'use strict';
// Pen strokes on the draw canvas: what one stroke records for undo (only its region), what a
// cancelled stroke leaves (nothing), and the ink file written inside the page save. jsdom has
// no canvas, so the page gets a small 2-D context over a real pixel buffer that paints the
// boxes of what is drawn; the real canvas is exercised end to end.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bootApp, plain } = require('../page-fixtures.js');

// A 2-D context whose paint is one opaque byte per pixel: fill() paints the box of the last
// arc, stroke() the box of the last segment padded by half the line width.
function pixelContext(canvas) {
  const px = () => canvas._px || (canvas._px = new Uint8Array(canvas.width * canvas.height));
  const reads = [];
  let path = [];
  let arc = null;
  const paint = (x0, y0, x1, y1) => {
    const buf = px();
    for (let y = Math.max(0, Math.floor(y0)); y < Math.min(canvas.height, Math.ceil(y1)); y += 1) {
      for (let x = Math.max(0, Math.floor(x0)); x < Math.min(canvas.width, Math.ceil(x1)); x += 1) buf[y * canvas.width + x] = 255;
    }
  };
  const image = (w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) });
  const ctx = {
    canvas,
    reads,
    save() {}, restore() {},
    beginPath() { path = []; arc = null; },
    moveTo(x, y) { path = [{ x, y }]; },
    lineTo(x, y) { path.push({ x, y }); },
    arc(x, y, r) { arc = { x, y, r }; },
    fill() { if (arc) paint(arc.x - arc.r, arc.y - arc.r, arc.x + arc.r, arc.y + arc.r); },
    stroke() {
      const h = ctx.lineWidth / 2;
      const xs = path.map((p) => p.x);
      const ys = path.map((p) => p.y);
      paint(Math.min(...xs) - h, Math.min(...ys) - h, Math.max(...xs) + h, Math.max(...ys) + h);
    },
    clearRect() { px().fill(0); },
    drawImage() {},
    createImageData: image,
    getImageData(x, y, w, h) {
      reads.push({ x, y, w, h });
      const out = image(w, h);
      const buf = px();
      for (let j = 0; j < h; j += 1) for (let i = 0; i < w; i += 1) out.data[(j * w + i) * 4 + 3] = buf[(y + j) * canvas.width + x + i];
      return out;
    },
    putImageData(data, x, y) {
      const buf = px();
      for (let j = 0; j < data.height; j += 1) {
        for (let i = 0; i < data.width; i += 1) buf[(y + j) * canvas.width + x + i] = data.data[(j * data.width + i) * 4 + 3];
      }
    },
  };
  return ctx;
}

async function withInk(fn, options = {}) {
  const app = await bootApp(options);
  const { C } = app;
  const canvas = C.dom.canvas;
  canvas.width = 1200;
  canvas.height = 900;
  canvas.toDataURL = () => `data:image/png;base64,${Buffer.from(`ink ${app.inkSaves = (app.inkSaves || 0) + 1}`).toString('base64')}`;
  C.dom.ctx = pixelContext(canvas);
  app.painted = () => canvas._px.reduce((n, v) => n + (v ? 1 : 0), 0);
  app.snapshot = () => Buffer.from(canvas._px);
  C.setTool('pen');
  try {
    await fn(app);
  } finally {
    app.window.clearInterval(C.state.autosaveTimer);
    app.close();
  }
}

function pointer(window, target, type, x, y, pointerId = 1) {
  const ev = new window.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 });
  Object.defineProperty(ev, 'pointerId', { value: pointerId });
  target.dispatchEvent(ev);
}

// A pen gesture through the given points; `end` is the event that finishes it.
function stroke(app, points, end = 'pointerup') {
  const { window } = app;
  const [first, ...rest] = points;
  pointer(window, app.C.dom.canvasScroll, 'pointerdown', first[0], first[1]);
  rest.forEach(([x, y]) => pointer(window, window.document, 'pointermove', x, y));
  const last = points[points.length - 1];
  pointer(window, window.document, end, last[0], last[1]);
}

test('a stroke records only the region it touched, and undo and redo put exactly that back', () => withInk(async (app) => {
  const { C } = app;
  C.state.penWidth = 6;
  stroke(app, [[100, 100], [140, 120], [180, 110]]);
  const before = app.snapshot();
  assert.ok(app.painted() > 0);
  stroke(app, [[700, 500], [760, 560]]);
  const record = C.peekUndo();
  assert.equal(record.type, 'ink');
  // The box of the points plus half the brush and 2 px on each side.
  assert.deepEqual(plain(record.rect), { x: 695, y: 495, w: 70, h: 70 });
  for (const data of [record.before, record.after]) assert.deepEqual([data.width, data.height], [70, 70]);
  // No read of the whole canvas: the pixels kept before the stroke are the tiles it reached.
  const whole = C.dom.canvas.width * C.dom.canvas.height;
  assert.ok(C.dom.ctx.reads.every((r) => r.w * r.h < whole / 4), JSON.stringify(C.dom.ctx.reads));
  assert.equal(C.inkState().dirty, true);
  assert.equal(C.state.isDirty, true);

  await C.undo();
  assert.deepEqual(app.snapshot(), before, 'undo takes back the second stroke only');
  await C.redo();
  assert.ok(app.painted() > before.reduce((n, v) => n + (v ? 1 : 0), 0));
  await C.undo();
  await C.undo();
  assert.equal(app.painted(), 0);
}));

test('a stroke that crosses tiles gets its before-pixels from each of them', () => withInk(async (app) => {
  const { C } = app;
  C.state.penWidth = 4;
  stroke(app, [[250, 250], [262, 262]]); // paint on both sides of the tile corner at 256
  stroke(app, [[240, 240], [270, 270]], 'pointerup');
  const second = C.peekUndo();
  // What the second stroke's record calls "before" is the canvas after the first stroke.
  const painted = Array.from({ length: second.before.width * second.before.height }, (_, i) => second.before.data[i * 4 + 3])
    .filter(Boolean).length;
  const first = (C._tools.strokeRect([{ x: 250, y: 250 }, { x: 262, y: 262 }], 4, 1200, 900));
  assert.ok(first.x >= second.rect.x && first.y >= second.rect.y);
  assert.ok(painted > 0 && painted <= first.w * first.h);
  await C.undo();
  const afterUndo = app.snapshot();
  await C.undo();
  assert.equal(app.painted(), 0);
  await C.redo();
  assert.deepEqual(app.snapshot(), afterUndo);
}));

test('a cancelled stroke leaves no ink, no history record and no change to save', () => withInk(async (app) => {
  const { C } = app;
  stroke(app, [[100, 100], [150, 150]]);
  await C.savePage(1);
  const kept = app.snapshot();
  const history = C.state.undoStack.length;
  stroke(app, [[300, 300], [380, 340], [420, 300]], 'pointercancel');
  assert.deepEqual(app.snapshot(), kept, 'the cancelled stroke is taken off the canvas');
  assert.equal(C.state.undoStack.length, history);
  assert.equal(C.inkState().dirty, false);
  assert.equal(C.state.isDirty, false);
  // Another pointer's release does not end the stroke of this one.
  pointer(app.window, C.dom.canvasScroll, 'pointerdown', 500, 500, 1);
  pointer(app.window, app.document, 'pointerup', 500, 500, 2);
  assert.equal(C.state.undoStack.length, history);
  pointer(app.window, app.document, 'pointerup', 500, 500, 1);
  assert.equal(C.state.undoStack.length, history + 1);
}));

test('the ink file is written inside the page save: waiting for saves waits for it, and saves never overlap it', () => withInk(async (app) => {
  const { C } = app;
  const events = [];
  let writing = 0;
  let overlap = false;
  const write = app.api.writeFile;
  let second = null;
  app.api.writeFile = async (file, ...rest) => {
    const name = path.basename(String(file));
    if (name === 'ink.png' && !second) {
      // Drawn while the first save writes its ink: saved by the next one.
      stroke(app, [[60, 60], [90, 90]]);
      second = C.savePage(1);
    }
    writing += 1;
    if (writing > 1) overlap = true;
    events.push(`start ${name}`);
    await new Promise((r) => setTimeout(r, name === 'ink.png' ? 30 : 2));
    try { return await write(file, ...rest); } finally { writing -= 1; events.push(`end ${name}`); }
  };
  app.document.addEventListener('vantrel:pagesaved', () => events.push('pagesaved'));
  stroke(app, [[10, 10], [40, 40]]);
  const first = C.savePage(1);
  await C.waitForSaves();
  assert.equal(fs.readFileSync(path.join(app.dataDir, 'page_1', 'ink.png'), 'utf8'), 'ink 2');
  assert.equal(await first, true);
  assert.equal(await second, true);
  assert.equal(overlap, false);
  const inks = events.filter((e) => e.endsWith('ink.png') || e === 'pagesaved');
  assert.deepEqual(inks, ['start ink.png', 'end ink.png', 'pagesaved', 'start ink.png', 'end ink.png', 'pagesaved']);
  assert.equal(C.inkState().dirty, false);
}));

test('a failed ink write keeps the ink dirty for the next save and says so', () => withInk(async (app) => {
  const { C } = app;
  const write = app.api.writeFile;
  let fail = true;
  app.api.writeFile = async (file, ...rest) => {
    if (fail && String(file).endsWith('ink.png')) throw new Error('disk full');
    return write(file, ...rest);
  };
  stroke(app, [[10, 10], [40, 40]]);
  await C.savePage(1);
  assert.equal(C.inkState().dirty, true);
  assert.match(app.document.querySelector('.toast-error').textContent, /drawing/);
  fail = false;
  await C.savePage(1);
  assert.equal(C.inkState().dirty, false);
  assert.ok(fs.existsSync(path.join(app.dataDir, 'page_1', 'ink.png')));
}));
