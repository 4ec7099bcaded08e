'use strict';
// Shapes and groups in the real window with the real mouse and keys: a rectangle drawn with
// the shapes tool, turned a quarter by its handle and widened along its own axis, an oval,
// both grouped with Ctrl+G, the group dragged by its title bar, undone twice and redone twice,
// and the moved group still there after a restart; selected shapes drawn the same by their
// selection ring as by their own outline.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp, chord, mouseDrag, idle, toClient } = require('./helpers/canvas');
const { launchApp } = require('./helpers/app');

const centre = (app, selector) => app.evaluate((sel) => {
  const r = document.querySelector(sel).getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, selector);

const shapes = (app) => app.evaluate(() => window.Vantrel.state.selectableItems.map((it) => ({
  id: it.id, type: it.type, x: it.x, y: it.y, w: it.w, h: it.h, kind: it.shapeType, rotation: it.rotation || 0,
})));

async function pickShape(app, kind) {
  const btn = await centre(app, '#btn-shapes');
  await app.page.mouse.click(btn.x, btn.y);
  const hidden = await app.evaluate(() => document.getElementById('shape-picker-popup').hidden);
  if (hidden) await app.page.mouse.click(btn.x, btn.y);
  const row = await centre(app, `#shape-picker-popup [data-shape="${kind}"]`);
  await app.page.mouse.click(row.x, row.y);
  // The Shape window opens with the tool wherever there is room; the user would move it off
  // the spot they draw on, as this does.
  await app.evaluate(() => {
    const win = document.getElementById('shape-settings-window');
    if (win && !win.hidden) Object.assign(win.style, { left: `${window.innerWidth - win.offsetWidth - 10}px`, top: `${window.innerHeight - win.offsetHeight - 10}px` });
  });
}

describe('shapes and groups in the real window', { timeout: 240000 }, () => {
  const s = useCanvasApp();
  const ids = {};

  it('draws a rectangle, turns it by its handle and widens it along its own axis', async () => {
    const { app } = s;
    await pickShape(app, 'rect');
    assert.equal(await app.evaluate(() => window.Vantrel.state.currentTool), 'shapes');
    const from = await toClient(app, 200, 200);
    await mouseDrag(app, from, { x: from.x + 200, y: from.y + 100 });
    let list = await shapes(app);
    assert.equal(list.length, 1);
    assert.deepEqual([list[0].kind, list[0].w, list[0].h], ['rect', 200, 100]);
    ids.rect = list[0].id;

    const handle = await centre(app, `[data-item-id="${ids.rect}"] > .rotate-handle`);
    await mouseDrag(app, handle, { x: handle.x + 180, y: handle.y });
    list = await shapes(app);
    assert.equal(list[0].rotation, 90);
    assert.equal(await app.evaluate(() => window.Vantrel.peekUndo().type), 'shapeRotate');

    const sel = await centre(app, '#btn-tool-select');
    await app.page.mouse.click(sel.x, sel.y);
    const top = () => app.evaluate((id) => window.Vantrel.itemRotatedAabb(window.Vantrel.findItemById(id)).y, ids.rect);
    const before = await top();
    const grip = await centre(app, `[data-item-id="${ids.rect}"] > .rh-e`);
    await mouseDrag(app, grip, { x: grip.x, y: grip.y + 20 });
    list = await shapes(app);
    assert.equal(Math.round(list[0].w), 220);
    assert.equal(Math.round(list[0].h), 100);
    assert.ok(Math.abs((await top()) - before) < 0.5, 'the turned box keeps its top edge');
  });

  it('draws an oval, groups both with Ctrl+G and drags the group by its title bar', async () => {
    const { app } = s;
    await pickShape(app, 'oval');
    const from = await toClient(app, 200, 420);
    await mouseDrag(app, from, { x: from.x + 120, y: from.y + 80 });
    const oval = (await shapes(app)).find((it) => it.kind === 'oval');
    assert.ok(oval);
    ids.oval = oval.id;
    const sel = await centre(app, '#btn-tool-select');
    await app.page.mouse.click(sel.x, sel.y);
    await app.evaluate(() => window.Vantrel.hideShapeSettings());

    const rectAt = await centre(app, `[data-item-id="${ids.rect}"] > .shape-inner`);
    const ovalAt = await centre(app, `[data-item-id="${ids.oval}"] > .shape-inner`);
    await app.page.mouse.click(rectAt.x, rectAt.y);
    await app.page.keyboard.down('Shift');
    await app.page.mouse.click(ovalAt.x, ovalAt.y);
    await app.page.keyboard.up('Shift');
    assert.equal(await app.evaluate(() => window.Vantrel.state.selectedItems.size), 2);
    ids.before = await shapes(app);
    await chord(app, 'g');
    const grouped = await shapes(app);
    assert.equal(grouped.length, 1);
    assert.equal(grouped[0].type, 'group');
    ids.group = grouped[0].id;
    ids.children = await app.evaluate((id) => window.Vantrel.findItemById(id).children.map((c) => [c.id, c.x, c.y, c.w, c.h]), ids.group);
    ids.at = { x: grouped[0].x, y: grouped[0].y };

    const bar = await centre(app, `[data-item-id="${ids.group}"] > .group-titlebar`);
    await mouseDrag(app, bar, { x: bar.x + 50, y: bar.y + 30 });
    const moved = (await shapes(app))[0];
    assert.deepEqual([moved.x, moved.y].map(Math.round), [ids.at.x + 50, ids.at.y + 30].map(Math.round));

    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    const page = JSON.parse(fs.readFileSync(path.join(app.dirs.dataFolder, 'page_1', 'page.json'), 'utf8'));
    assert.equal(page.items.length, 1);
    const entry = page.items[0];
    assert.deepEqual([entry.type, entry.x, entry.y], ['group', Math.round(ids.at.x + 50), Math.round(ids.at.y + 30)]);
    assert.deepEqual(entry.children.map((c) => [c.id, c.x, c.y, c.w, c.h]),
      ids.children.map((c) => [c[0], ...c.slice(1).map(Math.round)]));
    assert.equal(entry.children[0].rotation, 90);
  });

  it('Ctrl+Z twice: the group goes back, then ungroups; Ctrl+Y twice and a restart show it moved', async () => {
    let { app } = s;
    await chord(app, 'z');
    await idle(app);
    let list = await shapes(app);
    assert.deepEqual([list.length, Math.round(list[0].x), Math.round(list[0].y)], [1, Math.round(ids.at.x), Math.round(ids.at.y)]);
    await chord(app, 'z');
    await idle(app);
    list = await shapes(app);
    const key = (arr) => arr.map((it) => [it.id, Math.round(it.x), Math.round(it.y), Math.round(it.w), Math.round(it.h)]).sort();
    assert.deepEqual(key(list), key(ids.before));
    await chord(app, 'y');
    await idle(app);
    await chord(app, 'y');
    await idle(app);
    list = await shapes(app);
    assert.deepEqual([list.length, list[0].id, Math.round(list[0].x), Math.round(list[0].y)],
      [1, ids.group, Math.round(ids.at.x + 50), Math.round(ids.at.y + 30)]);

    await app.close();
    app = await launchApp({ home: s.home });
    s.app = app;
    await app.evaluate(() => window.Vantrel.booting);
    list = await shapes(app);
    assert.deepEqual([list.length, list[0].type, Math.round(list[0].x), Math.round(list[0].y)],
      [1, 'group', Math.round(ids.at.x + 50), Math.round(ids.at.y + 30)]);
    const kids = await app.evaluate((id) => window.Vantrel.findItemById(id).children.map((c) => [c.shapeType, c.rotation || 0]), ids.group);
    assert.deepEqual(kids, [['rect', 90], ['oval', 0]]);
  });

  it('a selected shape looks the same as with its own outline; an oval never clips', async () => {
    const { app } = s;
    await app.evaluate(() => {
      const C = window.Vantrel;
      const at = (i, kind, extra, radius) => C.createFinalizedShape(620 + (i % 4) * 130, 420 + Math.floor(i / 4) * 110,
        90, 50, kind, '#ffffff', '#3366aa', radius, undefined, undefined, extra);
      window.ringShapes = [at(0, 'rect'), at(1, 'oval'), at(2, 'blurtangle'), at(3, 'rect', { roundingEnabled: true }, 14),
        at(4, 'rect', { rotation: 30 }), at(5, 'oval', { rotation: 50 }), at(6, 'blurtangle', { rotation: 20 }),
        at(7, 'nineslice', { roundingEnabled: true, rotation: 12.5 }, 10)];
      if (C.hideShapeSettings) C.hideShapeSettings();
    });
    const clip = await app.evaluate(() => {
      const r = window.Vantrel.dom.canvasScroll.getBoundingClientRect();
      const a = window.ringShapes[0].el.getBoundingClientRect();
      return { x: Math.max(r.left, a.left - 40), y: Math.max(r.top, a.top - 40), width: 560, height: 260 };
    });
    const shot = async () => {
      await idle(app);
      return app.page.screenshot({ clip });
    };
    const selections = [
      () => window.ringShapes.forEach((it) => window.Vantrel.selectItem(it, true)),
      () => window.Vantrel.selectItem(window.ringShapes[4], false),
      () => window.Vantrel.selectItem(window.ringShapes[5], false),
      () => window.Vantrel.selectItem(window.ringShapes[3], false),
    ];
    for (const select of selections) {
      await app.evaluate(() => window.Vantrel.deselectAll());
      await app.evaluate(select);
      const ringed = await shot();
      // The same selection drawn by each shape's own outline, as before the ring.
      await app.evaluate(() => {
        const st = document.createElement('style');
        st.id = 'own-outline';
        st.textContent = '.shape-wrapper.selected { outline: 2px solid var(--accent) !important; } .shape-ring { display: none !important; }';
        document.head.appendChild(st);
      });
      const own = await shot();
      await app.evaluate(() => document.getElementById('own-outline').remove());
      assert.ok(ringed.equals(own), 'the ring draws the outline pixel for pixel');
    }

    const overflow = await app.evaluate(() => {
      const [rect, oval] = window.ringShapes;
      const out = [];
      for (const cls of ['item-shaded', 'stack-child']) {
        rect.el.classList.add(cls);
        oval.el.classList.add(cls);
        out.push([cls, getComputedStyle(rect.el).overflow, getComputedStyle(oval.el).overflow]);
        rect.el.classList.remove(cls);
        oval.el.classList.remove(cls);
      }
      return out;
    });
    assert.deepEqual(overflow, [['item-shaded', 'hidden', 'visible'], ['stack-child', 'hidden', 'visible']]);
  });
});
