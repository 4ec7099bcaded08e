'use strict';
// Resize bands in the real window at zoom 1.5, with the real mouse: a selected text box shows
// the east-west cursor 5 px right of its edge; a drag from there of 60 screen pixels widens it
// by 40 page pixels as one resize record; a press 20 px inside its edge does not resize.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useCanvasApp, idle } = require('./helpers/canvas');
const { waitFor } = require('./helpers/app');

describe('resize cursors', { timeout: 180000 }, () => {
  const s = useCanvasApp();
  let id;

  const rect = () => s.app.evaluate((itemId) => {
    const it = window.Vantrel.findItemById(itemId);
    const r = it.el.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, w: it.w, h: it.h, x: it.x };
  }, id);

  it('a selected text box at zoom 1.5 shows the cursor beside its edge', async () => {
    const { app } = s;
    id = await app.evaluate(() => {
      const C = window.Vantrel;
      C.setZoom(1.5);
      C.dom.canvasScroll.scrollLeft = 0;
      C.dom.canvasScroll.scrollTop = 0;
      const item = C.createFinalizedTextBox(160, 160, 200, 100, 'Band', '#ffffff');
      return item.id;
    });
    const r = await rect();
    await app.page.mouse.click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    await waitFor(() => app.evaluate((itemId) => window.Vantrel.state.selectedItems.has(window.Vantrel.findItemById(itemId)), id),
      3000, 'the selection');
    const y = (r.top + r.bottom) / 2;
    await app.page.mouse.move(r.right - 40, y);
    await app.page.mouse.move(r.right + 5, y, { steps: 4 });
    await waitFor(() => app.evaluate(() => document.body.classList.contains('rc-cursor-ew')), 3000, 'the east-west cursor');
    const cursor = await app.evaluate((x, at) => getComputedStyle(document.elementFromPoint(x, at)).cursor, r.right + 5, y);
    assert.equal(cursor, 'ew-resize');
  });

  it('a drag from the band widens it by 40 page pixels as one resize record', async () => {
    const { app } = s;
    const r = await rect();
    const before = await app.evaluate(() => window.Vantrel.state.undoStack.length);
    const y = (r.top + r.bottom) / 2;
    const m = app.page.mouse;
    await m.move(r.right + 5, y);
    await m.down();
    await m.move(r.right + 35, y, { steps: 4 });
    await m.move(r.right + 65, y, { steps: 4 });
    await m.up();
    await idle(app);
    const after = await rect();
    assert.equal(after.w, r.w + 40);
    assert.equal(after.x, r.x);
    const records = await app.evaluate((n) => window.Vantrel.state.undoStack.slice(n).map((u) => u.type), before);
    assert.deepEqual(records, ['resize']);
  });

  it('a press 20 px inside the edge does not resize', async () => {
    const { app } = s;
    const r = await rect();
    const y = (r.top + r.bottom) / 2;
    const m = app.page.mouse;
    await m.move(r.right - 20, y);
    await waitFor(() => app.evaluate(() => !document.body.classList.contains('rc-cursor-ew')), 3000, 'no band cursor');
    await m.down();
    const resizing = await app.evaluate(() => Boolean(window.Vantrel.state.resizingItem));
    await m.move(r.right + 10, y, { steps: 4 });
    await m.up();
    await idle(app);
    assert.equal(resizing, false);
    assert.equal((await rect()).w, r.w);
  });
});
