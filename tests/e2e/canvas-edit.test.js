'use strict';
// Editing the canvas in the real window: copy and paste of wired items through the page's
// clipboard door and the host clipboard, undo; the context menu on a right-click; pen ink
// that survives a reload; a floating tool window that keeps its place after a reload.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useCanvasApp, reload, chord } = require('./helpers/canvas');

const labels = (app) => app.evaluate(() => window.Vantrel.state.selectableItems.map((it) => it.label));

describe('canvas editing in the real window', { timeout: 240000 }, () => {
  const s = useCanvasApp();

  it('copies two wired items, pastes them with new ids and their wire, and undoes the paste', async () => {
    const { app } = s;
    const ids = await app.evaluate(() => {
      const C = window.Vantrel;
      const a = window.__addProbe(60, 60, 120, 80, 'one');
      const b = window.__addProbe(260, 60, 120, 80, 'two');
      C.connectItems(a, b, { name: 'out' });
      C.deselectAll();
      C.selectItem(C.findItemById(a), true);
      C.selectItem(C.findItemById(b), true);
      return [a, b];
    });
    await app.page.mouse.click(600, 500); // focus the page without touching the items
    await app.evaluate((both) => {
      const C = window.Vantrel;
      both.forEach((id) => C.selectItem(C.findItemById(id), true));
    }, ids);
    await chord(app, 'c');
    await app.evaluate(() => window.Vantrel.clipboard.whenIdle());
    const snap = await app.evaluate(() => window.Vantrel.clipboard.read());
    assert.equal(JSON.parse(snap.vantrel).kind, 'vantrel/canvas-items');
    await chord(app, 'v');
    await app.evaluate(async () => { await window.Vantrel.clipboard.whenIdle(); await window.Vantrel.whenHistoryIdle(); });
    const after = await app.evaluate(() => {
      const C = window.Vantrel;
      return {
        items: C.state.selectableItems.map((it) => [it.id, it.label, it.x, it.y]),
        wires: C.serializeConnections().map((w) => [w.fromId, w.toId, w.name]),
      };
    });
    assert.equal(after.items.length, 4);
    const [p1, p2] = after.items.slice(2);
    assert.deepEqual([p1[1], p1[2], p1[3], p2[1], p2[2], p2[3]], ['one', 80, 80, 'two', 280, 80]);
    assert.ok(!ids.includes(p1[0]) && !ids.includes(p2[0]));
    assert.deepEqual(after.wires, [[ids[0], ids[1], 'out'], [p1[0], p2[0], 'out']]);
    await chord(app, 'z');
    await app.evaluate(() => window.Vantrel.whenHistoryIdle());
    assert.deepEqual(await labels(app), ['one', 'two']);
    assert.equal(await app.evaluate(() => window.Vantrel.serializeConnections().length), 1);
  });

  it('opens the context menu on a right-click', async () => {
    const { app } = s;
    const at = await app.evaluate(() => {
      const r = window.Vantrel.state.selectableItems[0].el.getBoundingClientRect();
      return { x: r.left + 20, y: r.top + 20 };
    });
    await app.page.mouse.click(at.x, at.y, { button: 'right' });
    const menu = await app.evaluate(() => Array.from(document.querySelectorAll('.context-menu.cm-root .cm-label'), (e) => e.textContent));
    assert.ok(menu.includes('Copy') && menu.includes('Delete'), menu.join(','));
    await app.key('Escape');
    assert.equal(await app.evaluate(() => document.querySelector('.context-menu') === null), true);
  });

  it('draws with the pen; after a reload the ink is still there', async () => {
    const { app } = s;
    await app.evaluate(() => window.Vantrel.setTool('pen'));
    const m = app.page.mouse;
    await m.move(500, 400);
    await m.down();
    await m.move(650, 450, { steps: 8 });
    await m.up();
    const inked = await app.evaluate(() => window.Vantrel.inkState());
    assert.equal(inked.dirty, true);
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    await reload(app);
    const painted = await app.evaluate(() => {
      const C = window.Vantrel;
      const p = C.toContentCoords(575, 425);
      const px = C.dom.ctx.getImageData(Math.round(p.x) - 3, Math.round(p.y) - 3, 7, 7).data;
      let alpha = 0;
      for (let i = 3; i < px.length; i += 4) alpha = Math.max(alpha, px[i]);
      return alpha;
    });
    assert.ok(painted > 0, 'ink under the stroke after the reload');
  });

  it('a floating tool window keeps its place after a reload', async () => {
    const { app } = s;
    const open = () => app.evaluate(() => {
      const win = document.createElement('div');
      win.id = 'probe-tool';
      win.innerHTML = '<div class="ftw-titlebar" style="height:24px;background:#445">Probe</div>';
      window.Vantrel.dom.container.appendChild(win);
      window.Vantrel.wireFloatingToolWindow(win, { persistKey: 'probe-tool', defaultW: 260, defaultH: 180 });
      const r = win.querySelector('.ftw-titlebar').getBoundingClientRect();
      return { x: r.left + 40, y: r.top + 10, left: win.style.left, top: win.style.top };
    });
    const first = await open();
    const m = app.page.mouse;
    await m.move(first.x, first.y);
    await m.down();
    await m.move(first.x + 70, first.y + 50, { steps: 5 });
    await m.up();
    const moved = await app.evaluate(() => [document.getElementById('probe-tool').style.left, document.getElementById('probe-tool').style.top]);
    assert.deepEqual(moved, [`${parseFloat(first.left) + 70}px`, `${parseFloat(first.top) + 50}px`]);
    await reload(app);
    const again = await open();
    assert.deepEqual([again.left, again.top], moved);
  });
});
