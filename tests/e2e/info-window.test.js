'use strict';
// The Info window in the real window: opened from the context menu of an item, it parks beside
// the item; a title typed into its title field is saved in page.json without an undo record.
// The in-box inspector dock opens beside a box's content on its toggle.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp } = require('./helpers/canvas');

const PAGE_JSON = path.join('Documents', 'VantrelFiles', 'page_1', 'page.json');

const centre = (r) => ({ x: r.x + r.w / 2, y: r.y + r.h / 2 });
const overlaps = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

// The client rectangle of the first element matching the selector, or null.
function rectOf(app, selector) {
  return app.evaluate((sel) => {
    const el = document.querySelector(sel);
    if (!el || el.hidden) return null;
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  }, selector);
}

describe('the Info window in the real window', { timeout: 120000 }, () => {
  const s = useCanvasApp();

  it('"Info" from the context menu, "Bench" typed as the title: saved in page.json, no undo record', async () => {
    const { app } = s;
    const id = await app.evaluate(() => window.__addProbe(160, 140, 160, 100, 'bench probe'));
    const item = await rectOf(app, `[data-item-id="${id}"]`);
    const depth = await app.evaluate(() => window.Vantrel.state.undoStack.length);

    const at = centre(item);
    await app.page.mouse.click(at.x, at.y, { button: 'right' });
    const row = await app.evaluate(() => {
      const el = [...document.querySelectorAll('.context-menu.cm-root .cm-item')]
        .find((r) => r.querySelector('.cm-label').textContent === 'Info');
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    assert.ok(row, 'the context menu offers Info');
    await app.page.mouse.click(row.x, row.y);

    const win = await rectOf(app, '.info-window');
    assert.ok(win, 'the Info window is shown');
    assert.ok(win.w >= 220 && win.h >= 160, JSON.stringify(win));
    assert.ok(!overlaps(win, item), 'parked beside the item');
    const readouts = await app.evaluate(() => Object.fromEntries([...document.querySelectorAll('.info-window .iw-readout-row')]
      .map((r) => [r.dataset.field, r.querySelector('.iw-readout-value').textContent])));
    assert.deepEqual({ type: readouts.type, id: readouts.id, w: readouts.w, h: readouts.h }, { type: 'probe', id, w: '160', h: '100' });

    const field = await rectOf(app, '.info-window input.ts-title-input');
    assert.ok(field && field.w > 40, 'the title field has room to type');
    await app.page.mouse.click(field.x + 10, field.y + field.h / 2);
    await app.page.keyboard.type('Bench', { delay: 20 });

    const after = await app.evaluate((itemId) => {
      const C = window.Vantrel;
      return { title: C.findItemById(itemId).title, depth: C.state.undoStack.length, dirty: C.state.isDirty, items: C.state.selectableItems.length };
    }, id);
    assert.deepEqual(after, { title: 'Bench', depth, dirty: true, items: 1 }, 'typing in the field touches neither the page nor its history');

    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    const text = fs.readFileSync(path.join(s.home, PAGE_JSON), 'utf8');
    assert.match(text, /"title": "Bench"/);
    assert.equal(JSON.parse(text).items.find((e) => e.id === id).title, 'Bench');
    assert.equal(await app.evaluate(() => window.Vantrel.state.undoStack.length), depth);

    const close = await rectOf(app, '.info-window .iw-close');
    await app.page.mouse.click(close.x + close.w / 2, close.y + close.h / 2);
    assert.equal(await rectOf(app, '.info-window'), null, 'closed');
  });

  it('the in-box dock opens beside the content on its toggle and closes again', async () => {
    const { app } = s;
    const id = await app.evaluate(() => {
      const C = window.Vantrel;
      const itemId = window.__addProbe(160, 300, 200, 120, 'docked');
      const item = C.findItemById(itemId);
      const grip = document.createElement('div');
      grip.className = 'probe-grip';
      grip.style.cssText = 'height:20px;background:#334';
      item.el.insertBefore(grip, item.el.querySelector('span'));
      item.el.classList.add('compact-insp-host-flex');
      const bodyRow = C.wrapCompactInspectorBody(item.el, [item.el.querySelector('span')]);
      C.attachCompactInspectorDock({ item, wrapper: item.el, grip, bodyRow, minW: 40, minH: 30 });
      return itemId;
    });
    const toggle = await rectOf(app, `[data-item-id="${id}"] .compact-insp-toggle`);
    assert.ok(toggle && toggle.w > 0, 'the toggle is in the grip');
    await app.page.mouse.click(toggle.x + toggle.w / 2, toggle.y + toggle.h / 2);
    const pane = await rectOf(app, `[data-item-id="${id}"] .compact-inspector-pane`);
    const main = await rectOf(app, `[data-item-id="${id}"] .compact-insp-main`);
    assert.ok(pane, 'the pane is shown');
    assert.equal(Math.round(pane.w), 220);
    assert.equal(Math.round(main.w), 200, 'the content keeps its width');
    assert.ok(pane.x >= main.x + main.w - 1, 'the pane is right of the content');
    assert.deepEqual(await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).inspectorDock, id), { open: true, side: 'right', w: 220 });
    await app.page.mouse.click(toggle.x + toggle.w / 2, toggle.y + toggle.h / 2);
    assert.equal(await rectOf(app, `[data-item-id="${id}"] .compact-inspector-pane`), null);
  });
});
