'use strict';
// Pen strokes in the real window with the real mouse and keys: one history step per stroke
// holding only the region it touched, Ctrl+Z taking back exactly that stroke, a cancelled
// touch stroke leaving nothing, and the ink file written inside the page save.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp, chord, idle } = require('./helpers/canvas');

// Highest alpha in a 7 by 7 square of the draw canvas around a point of the screen.
const inkAt = (app, x, y) => app.evaluate((cx, cy) => {
  const C = window.Vantrel;
  const p = C.toContentCoords(cx, cy);
  const px = C.dom.ctx.getImageData(Math.round(p.x) - 3, Math.round(p.y) - 3, 7, 7).data;
  let alpha = 0;
  for (let i = 3; i < px.length; i += 4) alpha = Math.max(alpha, px[i]);
  return alpha;
}, x, y);

async function penStroke(app, points) {
  const m = app.page.mouse;
  await m.move(points[0].x, points[0].y);
  await m.down();
  for (const p of points.slice(1)) await m.move(p.x, p.y, { steps: 6 });
  await m.up();
}

const history = (app) => app.evaluate(() => {
  const C = window.Vantrel;
  const top = C.peekUndo();
  return {
    length: C.state.undoStack.length,
    top: top && top.type === 'ink' ? {
      rect: top.rect,
      before: [top.before.width, top.before.height],
      after: [top.after.width, top.after.height],
    } : null,
    canvas: [C.dom.canvas.width, C.dom.canvas.height],
    inkDirty: C.inkState().dirty,
  };
});

describe('pen strokes in the real window', { timeout: 240000 }, () => {
  const s = useCanvasApp();

  it('records one step per stroke with only its region; Ctrl+Z and Ctrl+Y take back and redo that stroke alone', async () => {
    const { app } = s;
    await app.evaluate(() => { window.Vantrel.state.penWidth = 6; window.Vantrel.setTool('pen'); });
    await penStroke(app, [{ x: 300, y: 300 }, { x: 380, y: 340 }]);
    const first = await history(app);
    await penStroke(app, [{ x: 600, y: 420 }, { x: 700, y: 470 }, { x: 760, y: 430 }]);
    const second = await history(app);
    assert.equal(second.length, first.length + 1);

    // The stroke's box in page pixels, grown by half the brush and 2 px a side.
    const box = await app.evaluate(() => {
      const C = window.Vantrel;
      const a = C.toContentCoords(600, 420);
      const b = C.toContentCoords(760, 470);
      return { x: Math.floor(a.x - 5), y: Math.floor(a.y - 5), r: Math.ceil(b.x + 5), b: Math.ceil(b.y + 5) };
    });
    const { rect } = second.top;
    assert.ok(Math.abs(rect.x - box.x) <= 1 && Math.abs(rect.y - box.y) <= 1, JSON.stringify([rect, box]));
    assert.ok(Math.abs(rect.x + rect.w - box.r) <= 1 && Math.abs(rect.y + rect.h - box.b) <= 1, JSON.stringify([rect, box]));
    assert.deepEqual(second.top.before, [rect.w, rect.h]);
    assert.deepEqual(second.top.after, [rect.w, rect.h]);
    assert.ok(rect.w * rect.h * 10 < second.canvas[0] * second.canvas[1], 'far less than the canvas');

    assert.ok((await inkAt(app, 700, 470)) > 0);
    await chord(app, 'z');
    await idle(app);
    assert.equal(await inkAt(app, 700, 470), 0, 'the second stroke is gone');
    assert.ok((await inkAt(app, 340, 320)) > 0, 'the first stroke stays');
    await chord(app, 'y');
    await idle(app);
    assert.ok((await inkAt(app, 700, 470)) > 0, 'redo paints it again');
  });

  it('a cancelled touch stroke leaves no ink and no step', async () => {
    const { app } = s;
    const before = await history(app);
    const cdp = await app.page.target().createCDPSession();
    const touch = (type, x, y) => cdp.send('Input.dispatchTouchEvent', {
      type, touchPoints: type === 'touchCancel' ? [] : [{ x, y }],
    });
    await app.evaluate(() => {
      window.__downs = [];
      window.__cancels = 0;
      window.addEventListener('pointerdown', (e) => window.__downs.push(e), true);
      document.addEventListener('pointercancel', () => { window.__cancels += 1; });
    });
    // The page lets the engine pan on touch, so the engine itself cancels the pointer as the
    // finger moves: the stroke has begun (its first dot and stretch are painted) and is cut off.
    await touch('touchStart', 420, 600);
    for (let i = 1; i <= 6; i += 1) await touch('touchMove', 420 + i * 20, 600 + i * 5);
    await touch('touchCancel');
    await cdp.detach();
    const seen = await app.evaluate(() => ({
      downs: window.__downs.map((e) => [e.pointerType, e.defaultPrevented]),
      cancels: window.__cancels,
    }));
    assert.deepEqual(seen.downs, [['touch', true]], 'the pen took the touch');
    assert.equal(seen.cancels, 1, 'the engine cancelled the pointer');
    assert.equal(await inkAt(app, 420, 600), 0, 'no dot where the stroke began');
    assert.equal(await inkAt(app, 432, 603), 0);
    assert.equal((await history(app)).length, before.length);
    assert.equal((await app.evaluate(() => window.Vantrel.inkState())).dirty, before.inkDirty);
  });

  it('waiting for saves waits for the ink file', async () => {
    const { app } = s;
    await penStroke(app, [{ x: 300, y: 500 }, { x: 360, y: 560 }]);
    const file = await app.evaluate(async () => {
      const C = window.Vantrel;
      C.savePage(C.state.currentPageNumber);
      await C.waitForSaves();
      return C.joinPath(C.getPageDir(C.state.currentPageNumber), 'ink.png');
    });
    const png = fs.readFileSync(file);
    assert.equal(png.readUInt32BE(0), 0x89504e47);
    assert.equal(path.basename(file), 'ink.png');
    assert.equal((await app.evaluate(() => window.Vantrel.inkState())).dirty, false);
  });
});
