'use strict';
// The canvas core in the real window: boot, items placed through a test-only item type,
// select, marquee, drag with the real mouse, resize, delete, undo and redo with the
// keyboard, page switching, files on disk, and a restart that brings the page back.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp } = require('./helpers/app');
const { installProbe } = require('./helpers/probe');
const { useCanvasApp, reload, mouseDrag, centreOf, items, idle } = require('./helpers/canvas');

const PAGES = path.join('Documents', 'VantrelFiles');

describe('canvas core in the real window', { timeout: 180000 }, () => {
  const s = useCanvasApp();

  it('boots on page 1 of the data folder', async () => {
    const { app } = s;
    const state = await app.evaluate(() => ({
      page: window.Vantrel.state.currentPageNumber,
      indicator: document.getElementById('page-indicator').textContent,
      zoom: window.Vantrel.state.zoom,
    }));
    assert.deepEqual(state, { page: 1, indicator: '1 of 1', zoom: 1 });
    assert.ok(fs.statSync(path.join(s.home, PAGES, 'page_1')).isDirectory());
  });

  it('places, selects, marquees, drags, resizes and deletes, with keyboard undo and redo', async () => {
    const { app } = s;
    const a = await app.evaluate(() => window.__addProbe(100, 100, 160, 90, 'A'));
    const b = await app.evaluate(() => window.__addProbe(400, 120, 160, 90, 'B'));

    // Marquee over both from empty canvas.
    await mouseDrag(app, await app.evaluate(() => {
      const r = document.getElementById('canvas-container').getBoundingClientRect();
      return { x: r.left + 50, y: r.top + 50 };
    }), await centreOf(app, b).then((p) => ({ x: p.right + 20, y: p.bottom + 20 })));
    assert.deepEqual((await items(app)).map((i) => i.selected), [true, true]);

    // Click A alone, then drag it with the real mouse: both stay put except A.
    const pa = await centreOf(app, a);
    await app.page.mouse.click(pa.x, pa.y);
    assert.deepEqual((await items(app)).map((i) => i.selected), [true, false]);
    await mouseDrag(app, pa, { x: pa.x + 60, y: pa.y + 40 });
    let now = await items(app);
    assert.deepEqual([now[0].x, now[0].y, now[1].x], [160, 140, 400]);

    // Resize by the south-east handle.
    const se = await centreOf(app, a).then((p) => ({ x: p.right, y: p.bottom }));
    await mouseDrag(app, se, { x: se.x + 40, y: se.y + 30 });
    now = await items(app);
    assert.deepEqual([now[0].w, now[0].h], [200, 120]);

    await app.key('Delete');
    assert.equal((await items(app)).length, 1);

    await app.page.keyboard.down('Control');
    await app.page.keyboard.press('z');
    await app.page.keyboard.up('Control');
    await idle(app);
    now = await items(app);
    assert.deepEqual(now.map((i) => i.id), [b, a]);
    assert.deepEqual([now[1].x, now[1].y, now[1].w, now[1].h], [160, 140, 200, 120]);
    for (const expected of [[160, 140, 160, 90], [100, 100, 160, 90]]) {
      await app.page.keyboard.down('Control');
      await app.page.keyboard.press('z');
      await app.page.keyboard.up('Control');
      await idle(app);
      const it = (await items(app)).find((i) => i.id === a);
      assert.deepEqual([it.x, it.y, it.w, it.h], expected);
    }
    await app.page.keyboard.down('Control');
    await app.page.keyboard.press('y');
    await app.page.keyboard.up('Control');
    await idle(app);
    const redone = (await items(app)).find((i) => i.id === a);
    assert.deepEqual([redone.x, redone.y], [160, 140]);
  });

  it('saves a dirty page when switching pages, in the page.json shape', async () => {
    const { app } = s;
    assert.equal(await app.evaluate(() => window.Vantrel.createNewPage()), true);
    const saved = JSON.parse(fs.readFileSync(path.join(s.home, PAGES, 'page_1', 'page.json'), 'utf8'));
    assert.equal(saved.version, 1);
    assert.deepEqual(saved.items.map((e) => Object.keys(e)), [
      ['id', 'type', 'x', 'y', 'w', 'h', 'label'], ['id', 'type', 'x', 'y', 'w', 'h', 'label']]);
    // A was deleted and brought back by undo, so it now comes after B.
    assert.deepEqual(saved.items.map((e) => [e.label, e.x, e.y]), [['B', 400, 120], ['A', 160, 140]]);
    assert.match(fs.readFileSync(path.join(s.home, PAGES, 'page_1', 'page.json'), 'utf8'), /^\{\n {2}"version": 1,\n {2}"items": \[/);

    await app.evaluate(() => window.__addProbe(10, 10, 50, 50, 'on two'));
    assert.equal(await app.evaluate(() => window.Vantrel.goToPage(1)), true);
    const two = JSON.parse(fs.readFileSync(path.join(s.home, PAGES, 'page_2', 'page.json'), 'utf8'));
    assert.deepEqual(two.items.map((e) => e.label), ['on two']);
    assert.deepEqual((await items(app)).length, 2);
  });

  it('asks for the thumbnail at each save only while the host has the capture command', async () => {
    const { app } = s;
    await reload(app);
    await app.evaluate(installProbe);
    await app.evaluate(() => window.Vantrel.loadPage(1));
    // The shell interface is frozen, so the saves' captures are counted at the bridge member,
    // and the host's answers by what the bridge logs of them.
    const logged = [];
    const onConsole = (msg) => { if (msg.text().includes('capture_page_area')) logged.push(msg.text()); };
    app.page.on('console', onConsole);
    await app.evaluate(() => {
      const api = window.electronAPI;
      const capture = api.capturePageArea;
      window.__captures = [];
      api.capturePageArea = (bounds) => capture(bounds).then((answer) => {
        window.__captures.push(answer === null ? null : 'image');
        return answer;
      });
    });
    for (let i = 0; i < 3; i += 1) {
      await app.evaluate(async (n) => {
        const C = window.Vantrel;
        window.__addProbe(700 + n * 10, 400, 30, 30, `save ${n}`);
        await C.savePage(C.state.currentPageNumber);
      }, i);
    }
    await new Promise((r) => setTimeout(r, 200));
    app.page.off('console', onConsole);
    const captures = await app.evaluate(() => window.__captures);
    assert.equal(captures.length, 3, 'each save asks the bridge for its thumbnail');
    if (captures[0] === null) {
      // This host has no capture command: it said so once, and the later saves did not ask.
      assert.deepEqual(logged.map((t) => t.includes('Command capture_page_area not found')), [true], logged.join('\n'));
    } else {
      assert.deepEqual(logged, []);
    }
    await app.evaluate(() => window.Vantrel.undo().then(() => window.Vantrel.undo()).then(() => window.Vantrel.undo()));
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
  });

  it('brings the page back after a restart', async () => {
    let { app } = s;
    await app.evaluate(() => window.__addProbe(600, 300, 80, 80, 'last'));
    await app.evaluate(() => window.Vantrel.savePage(1));
    await app.close();
    app = await launchApp({ home: s.home });
    s.app = app;
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(installProbe);
    await app.evaluate(() => window.Vantrel.loadPage(1));
    const labels = await app.evaluate(() => window.Vantrel.state.selectableItems.map((it) => it.label));
    assert.deepEqual(labels, ['B', 'A', 'last']);
    assert.equal(await app.evaluate(() => window.Vantrel.state.totalPages), 2);
  });

  it('drags large selections, most of the page or a part of it, and leaves the document as it was', async () => {
    const { app } = s;
    // Grabbed by an inner item: 25 px inside the selection's outline is its resize band.
    for (const [count, selected] of [[40, 38], [90, 45]]) {
      const before = await app.evaluate((n, k) => {
        const C = window.Vantrel;
        C.clearPage();
        for (let i = 0; i < n; i += 1) window.__addProbe(20 + (i % 15) * 60, 40 + Math.floor(i / 15) * 60, 40, 40, `p${i}`);
        C.deselectAll();
        C.state.selectableItems.slice(0, k).forEach((it) => C.state.selectedItems.add(it));
        C.syncSelectionBbox();
        if (!window.__liftCount) {
          const lift = C.liftItems;
          window.__liftCount = 0;
          C.liftItems = (list) => { window.__liftCount += 1; return lift(list); };
        }
        window.__liftCount = 0;
        return {
          order: Array.from(C.dom.fileLayer.childNodes, (el) => el.dataset.itemId),
          places: C.state.selectableItems.map((it) => [it.x, it.y]),
        };
      }, count, selected);
      const from = await centreOf(app, await app.evaluate(() => window.Vantrel.state.selectableItems[16].id));
      await mouseDrag(app, from, { x: from.x + 90, y: from.y + 50 });
      const after = await app.evaluate(() => {
        const C = window.Vantrel;
        return {
          order: Array.from(C.dom.fileLayer.childNodes, (el) => el.dataset.itemId),
          places: C.state.selectableItems.map((it) => [it.x, it.y]),
          layers: document.querySelectorAll('.lift-layer').length,
          transform: C.dom.fileLayer.style.transform,
          undo: C.peekUndo(),
          lifts: window.__liftCount,
        };
      });
      assert.deepEqual(after.order, before.order, `${selected} of ${count}: document order`);
      assert.deepEqual(after.places, before.places.map(([x, y], i) => (i < selected ? [x + 90, y + 50] : [x, y])));
      assert.deepEqual([after.lifts, after.layers, after.transform], [1, 0, '']);
      assert.equal(after.undo.type, 'move');
      assert.equal(after.undo.items.length, selected);
    }
  });
});
