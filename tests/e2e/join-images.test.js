'use strict';
// Join Images in the real window at a display scale of 2: two pictures side by side, chosen
// with Shift+click and joined from the Object menu, become one item over the same box whose
// picture has twice the pixels; the one with the higher z-index is drawn on top whatever the
// order of selection; Ctrl+Z gives back the two sources and Ctrl+Y the joined one, and undo,
// redo, undo leaves exactly the history there was before the join.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useCanvasApp, centreOf, chord, idle, menuClick } = require('./helpers/canvas');
const { waitFor } = require('./helpers/app');
const { solidPicture, picturePixels } = require('./helpers/pictures');

// Two solid pictures of 100 x 50 on the page, red then blue (the blue one's z-index higher).
async function placePair(app, at) {
  const red = await solidPicture(app, '#ff0000');
  const blue = await solidPicture(app, '#0000ff');
  return app.evaluate((r, b, p) => {
    const C = window.Vantrel;
    const a = C.createPastedImage(r, 100, 50, p.ax, p.y, 100, 50);
    const c = C.createPastedImage(b, 100, 50, p.bx, p.y, 100, 50);
    C.deselectAll();
    return [a.id, c.id];
  }, red, blue, at);
}

const images = (app) => app.evaluate(() => window.Vantrel.state.selectableItems
  .filter((it) => it.type === 'image').map((it) => ({ id: it.id, x: it.x, y: it.y, w: it.w, h: it.h })));

// The colour of an item's picture at a pixel of its own, and the picture's size.
async function pixel(app, id, x, y) {
  const url = await app.evaluate((i) => window.Vantrel.findItemById(i).dataUrl, id);
  const got = await picturePixels(app, url, [[x, y]]);
  return got.rgb[0].concat([got.w, got.h]);
}

async function shiftClick(app, id) {
  const at = await centreOf(app, id);
  await app.page.keyboard.down('Shift');
  await app.page.mouse.click(at.x, at.y);
  await app.page.keyboard.up('Shift');
}

describe('join images', () => {
  const s = useCanvasApp({ env: { QT_SCALE_FACTOR: '2' } });

  it('two pictures side by side join into one of twice the pixels; Ctrl+Z and Ctrl+Y step it', async () => {
    const { app } = s;
    assert.equal(await app.evaluate(() => window.devicePixelRatio), 2);
    const [a, b] = await placePair(app, { ax: 0, bx: 100, y: 0 });
    await waitFor(() => app.evaluate((ids) => ids.every((i) => window.Vantrel.findItemById(i).imgEl.complete), [a, b]), 5000, 'pictures');
    const history = await app.evaluate(() => window.Vantrel.state.undoStack.length);
    await shiftClick(app, a);
    await shiftClick(app, b);
    assert.equal(await app.evaluate(() => window.Vantrel.state.selectedItems.size), 2);
    await app.page.click('.menu-bar-item[data-menu="Object"]');
    await menuClick(app, 'Join Images');
    const [joined] = await waitFor(async () => {
      const list = await images(app);
      return list.length === 1 ? list : null;
    }, 10000, 'the joined picture');
    assert.deepEqual([joined.x, joined.y, joined.w, joined.h], [0, 0, 200, 50]);
    assert.deepEqual(await pixel(app, joined.id, 10, 10), [255, 0, 0, 400, 100]);
    assert.deepEqual((await pixel(app, joined.id, 390, 90)).slice(0, 3), [0, 0, 255]);
    assert.equal(await app.evaluate((i) => window.Vantrel.state.selectedItems.has(window.Vantrel.findItemById(i)), joined.id), true);
    assert.equal(await app.evaluate(() => window.Vantrel.state.undoStack.length), history + 1, 'one step');

    await app.page.keyboard.press('Escape');
    await chord(app, 'z');
    await idle(app);
    assert.deepEqual((await images(app)).map((x) => x.id).sort(), [a, b].sort());
    await chord(app, 'y');
    await idle(app);
    assert.deepEqual((await images(app)).map((x) => x.id), [joined.id]);
    await chord(app, 'z');
    await idle(app);
    assert.deepEqual((await images(app)).map((x) => x.id).sort(), [a, b].sort());
    assert.equal(await app.evaluate(() => window.Vantrel.state.undoStack.length), history, 'the history before the join');
  });

  it('the higher z-index is drawn on top whatever the order of selection (from the canvas menu)', async () => {
    const { app } = s;
    await app.evaluate(() => window.Vantrel.clearPage());
    // Overlapping by half; the blue one was made later and stands higher.
    const [red, blue] = await placePair(app, { ax: 40, bx: 90, y: 200 });
    await waitFor(() => app.evaluate((ids) => ids.every((i) => window.Vantrel.findItemById(i).imgEl.complete), [red, blue]), 5000, 'pictures');
    await app.evaluate((r, bl) => {
      const C = window.Vantrel;
      C.selectItem(C.findItemById(bl));
      C.selectItem(C.findItemById(r), true);
    }, red, blue);
    // The canvas menu's entry, with the real mouse.
    const at = await centreOf(app, red);
    await app.page.mouse.click(at.x - 30, at.y, { button: 'right' });
    await menuClick(app, 'Join Images');
    const [{ id: joined }] = await waitFor(async () => {
      const list = await images(app);
      return list.length === 1 ? list : null;
    }, 10000, 'the joined picture');
    // Page x 120 lies in both; at a ratio of 2 it is picture x (120 - 40) * 2.
    assert.deepEqual((await pixel(app, joined, 160, 50)).slice(0, 3), [0, 0, 255]);
    assert.deepEqual((await pixel(app, joined, 20, 50)).slice(0, 3), [255, 0, 0]);
  });
});
