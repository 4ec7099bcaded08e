'use strict';
// Layout lock, Operate, rack snapping and the page minimap in the real window with the real
// mouse and keys: Page > Lock Layout keeps a text box where it is, Page > Operate hides a
// Vedaved graph box and both survive a restart; Page Settings' "Snap to rack units" and
// "800 × 4U" land a dragged box on a rack unit inside the bound, and a drag of thirty selected
// boxes shows each where it stands (the held one on its unit) and drops it there; Alt+M shows the minimap,
// dragging inside its view outline pans the page, pulling an edge of the outline zooms, the
// grip resizes it, dragging its border moves it to the top left, which a restart remembers; with a box engaged Alt+M does nothing and the map still
// pans without releasing the box.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp, layout, waitFor } = require('./helpers/app');
const { useCanvasApp, mouseDrag, centreOf } = require('./helpers/canvas');
const { installProbe } = require('./helpers/probe');

async function start(home) {
  const app = await launchApp({ home });
  await app.evaluate(() => window.Vantrel.booting);
  return app;
}

const rectOf = (app, sel) => app.evaluate((s) => {
  const el = document.querySelector(s);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, sel);

async function altM(app) {
  const kb = app.page.keyboard;
  await kb.down('Alt');
  await kb.press('m');
  await kb.up('Alt');
}

// Opens the Page menu and clicks one of its rows by id; answers the row's label before.
async function pageMenu(app, rowId) {
  await app.page.click('.menu-bar-item[data-menu="Page"]');
  await app.page.waitForSelector(`#${rowId}`);
  const label = await app.evaluate((id) => document.querySelector(`#${id} .cm-label`).textContent, rowId);
  await app.page.click(`#${rowId}`);
  return label;
}

async function menuLabel(app, rowId) {
  await app.page.click('.menu-bar-item[data-menu="Page"]');
  await app.page.waitForSelector(`#${rowId}`);
  const label = await app.evaluate((id) => document.querySelector(`#${id} .cm-label`).textContent, rowId);
  await app.key('Escape');
  await app.evaluate(() => document.querySelector('.context-menu') && document.body.click());
  return label;
}

describe('layout lock, Operate, rack snap and the page minimap', { timeout: 240000 }, () => {
  // One program for the file; a restart replaces it in the session, which closes the last one.
  const session = useCanvasApp();
  let app;
  let textId;
  let graphId;
  const restart = async () => {
    await app.close();
    session.app = null;
    app = await start(session.home);
    session.app = app;
  };
  // The page's settings file (written atomically: never half a file).
  const settingsFile = () => path.join(layout(session.home).dataFolder, 'page_1', 'page-settings.json');
  const settings = () => (fs.existsSync(settingsFile()) ? JSON.parse(fs.readFileSync(settingsFile(), 'utf8')) : {});
  const itemRect = (id) => app.evaluate((i) => {
    const it = window.Vantrel.findItemById(i);
    return { x: it.x, y: it.y, w: it.w, h: it.h };
  }, id);
  const graphShown = () => app.evaluate((i) => getComputedStyle(window.Vantrel.findItemById(i).el).display !== 'none', graphId);

  it('Lock Layout keeps a text box in place; Operate hides a graph box; both survive a restart', async () => {
    app = session.app;
    const m = app.page.mouse;
    await m.click(700, 500);
    await m.move(200, 200);
    await app.page.keyboard.type('rack');
    await m.click(900, 650);
    textId = await app.evaluate(() => window.Vantrel.state.selectableItems.find((it) => it.type === 'text').id);
    graphId = await app.evaluate(() => window.Vantrel.createVedavedGraph(520, 120, 480, 320).id);
    await app.evaluate(() => window.Vantrel.savePage(1));

    assert.equal(await pageMenu(app, 'menu-lock-layout'), 'Lock Layout');
    assert.equal(await app.evaluate(() => document.body.classList.contains('layout-locked')), true);
    await waitFor(() => settings().layoutLocked === true, 5000, 'the saved lock');
    const before = await itemRect(textId);
    const c = await centreOf(app, textId);
    await mouseDrag(app, c, { x: c.x + 150, y: c.y + 90 });
    assert.deepEqual(await itemRect(textId), before);

    assert.equal(await graphShown(), true);
    assert.equal(await pageMenu(app, 'menu-operate'), 'Operate');
    await waitFor(async () => !(await graphShown()), 5000, 'the graph hidden');
    await waitFor(() => settings().operateMode === true, 5000, 'the saved Operate flag');
    const text = fs.readFileSync(settingsFile(), 'utf8');
    assert.match(text, /"layoutLocked": true,\n\s*"operateMode": true/);

    await restart();
    assert.equal(await app.evaluate(() => document.body.classList.contains('operate-mode')), true);
    assert.equal(await graphShown(), false);
    assert.equal(await menuLabel(app, 'menu-operate'), 'Exit Operate');
    assert.equal(await pageMenu(app, 'menu-lock-layout'), 'Unlock Layout');
    await waitFor(async () => graphShown(), 5000, 'the graph back');
    await waitFor(() => settings().operateMode === false && settings().layoutLocked === false, 5000, 'the unlocked flags');
  });

  it('"Snap to rack units" and "800 × 4U": a box dragged to y 70 lands at 88 inside 800 by 176', async () => {
    await app.evaluate(installProbe);
    const boxId = await app.evaluate(() => {
      window.Vantrel.pageCamera.set({ zoom: 1, cx: 600, cy: 300 });
      window.Vantrel.deselectAll();
      return window.__addProbe(100, 0, 200, 60, 'rack box');
    });
    await app.click('#page-indicator');
    await app.page.waitForSelector('#page-settings-popup');
    await app.click('#page-settings-rack-snap-cb');
    for (const handle of await app.page.$$('#page-settings-popup button')) {
      if ((await handle.evaluate((b) => b.textContent)) === '800 × 4U') await handle.click();
    }
    await waitFor(() => settings().rackSnap === true && settings().canvasBound && settings().canvasBound.h === 176, 5000, 'the saved rack settings');
    await app.key('Escape');
    await waitFor(async () => !(await app.evaluate(() => document.getElementById('page-settings-popup'))), 5000, 'the popup closed');

    const c = await centreOf(app, boxId);
    await mouseDrag(app, c, { x: c.x + 40, y: c.y + 70 });
    const r = await itemRect(boxId);
    assert.equal(r.y, 88);
    assert.equal(r.x, 140);
    assert.ok(r.x + r.w <= 800 && r.y + r.h <= 176, JSON.stringify(r));
    // Far past the bound: kept inside it.
    const c2 = await centreOf(app, boxId);
    await mouseDrag(app, c2, { x: c2.x + 900, y: c2.y + 300 });
    const r2 = await itemRect(boxId);
    assert.ok(r2.x + r2.w <= 800 && r2.y + r2.h <= 176 && r2.x >= 0 && r2.y >= 0, JSON.stringify(r2));
  });

  it('a drag of thirty selected boxes with rack snap shows the held box on its unit and drops every box where it was shown', async () => {
    const ids = await app.evaluate(() => {
      const C = window.Vantrel;
      C.deselectAll();
      const made = [];
      for (let i = 0; i < 80; i += 1) made.push(window.__addProbe(10 + (i % 30) * 25, i < 30 ? 0 : 300 + Math.floor(i / 30) * 30, 20, 20, `b${i}`));
      made.slice(0, 30).forEach((id) => C.selectItem(C.findItemById(id), true));
      return made;
    });
    const order = () => app.evaluate(() => Array.from(window.Vantrel.dom.fileLayer.children, (el) => el.dataset.itemId || el.className));
    const before = await order();
    // Each box's place on screen against where the page says it stands.
    const shown = () => app.evaluate((list) => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
      const C = window.Vantrel;
      const s = C.dom.canvasScroll;
      const o = s.getBoundingClientRect();
      resolve(list.map((id) => {
        const it = C.findItemById(id);
        const r = it.el.getBoundingClientRect();
        return { id, x: it.x, y: it.y, sx: Math.round((r.left - o.left + s.scrollLeft) / C.state.zoom), sy: Math.round((r.top - o.top + s.scrollTop) / C.state.zoom) };
      }));
    }))), ids.slice(0, 30));
    const held = ids[10];
    const c = await centreOf(app, held);
    const m = app.page.mouse;
    await m.move(c.x, c.y);
    await m.down();
    await m.move(c.x + 20, c.y + 35, { steps: 4 });
    await m.move(c.x + 40, c.y + 70, { steps: 4 });
    const during = await shown();
    await m.up();
    const heldDuring = during.find((p) => p.id === held);
    assert.deepEqual([heldDuring.x, heldDuring.y], [300, 88], 'the held box on its unit');
    during.forEach((p) => assert.deepEqual([p.sx, p.sy], [p.x, p.y], `${p.id} shown where it stands`));
    assert.ok(during.filter((p) => p.id !== held).every((p) => p.y === 70), 'the others follow the pointer');
    const after = await shown();
    after.forEach((p, i) => assert.deepEqual([p.x, p.y, p.sx, p.sy], [during[i].x, during[i].y, during[i].x, during[i].y], p.id));
    assert.deepEqual(await order(), before, 'every element back at its place in the page');
  });

  it('Alt+M shows the minimap; dragging in its view outline pans; its border moves it to the top left', async () => {
    await app.evaluate(() => window.Vantrel.pageCamera.set({ zoom: 1, cx: 600, cy: 300 }));
    await app.page.mouse.click(600, 600);
    await altM(app);
    await app.page.waitForSelector('#page-minimap:not([hidden])');
    const host = await rectOf(app, '#page-minimap');
    const canvas = await app.evaluate(() => {
      const r = window.Vantrel.dom.container.getBoundingClientRect();
      return { right: r.right, bottom: r.bottom, left: r.left, top: r.top };
    });
    assert.equal(await app.evaluate(() => document.getElementById('page-minimap').dataset.corner), 'br');
    assert.ok(Math.abs(canvas.right - 12 - host.right) <= 1 && Math.abs(canvas.bottom - 12 - host.bottom) <= 1, JSON.stringify({ host, canvas }));

    const cam0 = await app.evaluate(() => window.Vantrel.pageCamera.get());
    const view = await rectOf(app, '#page-minimap .pm-view');
    await mouseDrag(app, { x: view.x, y: view.y }, { x: view.x + 25, y: view.y + 15 });
    const cam1 = await app.evaluate(() => window.Vantrel.pageCamera.get());
    assert.ok(cam1.cx > cam0.cx + 20 && cam1.cy > cam0.cy + 10, JSON.stringify({ cam0, cam1 }));
    assert.equal(cam1.zoom, cam0.zoom);

    // The outline's right edge pulled inwards narrows the view: the zoom goes up, the left
    // edge of the view stays where it was.
    await new Promise((r) => setTimeout(r, 100));
    const before = await app.evaluate(() => window.Vantrel.pageCamera.get());
    const edge = await rectOf(app, '#page-minimap .pm-view');
    await mouseDrag(app, { x: edge.right - 1, y: edge.y }, { x: edge.right - 1 - (edge.right - edge.left) / 3, y: edge.y });
    const after = await app.evaluate(() => window.Vantrel.pageCamera.get());
    assert.ok(after.zoom > before.zoom * 1.2, JSON.stringify({ before, after }));
    const leftOf = (c) => c.cx - c.vw / (2 * c.zoom);
    assert.ok(Math.abs(leftOf(after) - leftOf(before)) < 8, JSON.stringify({ before, after }));
    await app.evaluate(() => window.Vantrel.pageCamera.set({ zoom: 1, cx: 600, cy: 300 }));

    // The grip at the inward (top-left) corner grows the box; the size is kept.
    await mouseDrag(app, { x: host.left + 5, y: host.top + 5 }, { x: host.left - 35, y: host.top - 25 });
    const grown = await rectOf(app, '#page-minimap');
    assert.equal(Math.round(grown.right - grown.left), 280);
    assert.equal(Math.round(grown.bottom - grown.top), 190);
    assert.match(await app.evaluate(() => localStorage.getItem('vantrel.pageMinimap.box')), /"w":280,"h":190/);

    // The border (the padding beside the map, away from the grip) carries the box; let go in
    // the top-left quarter.
    await mouseDrag(app, { x: grown.left + 3, y: grown.y }, { x: canvas.left + 120, y: canvas.top + 120 });
    await waitFor(async () => (await app.evaluate(() => document.getElementById('page-minimap').dataset.corner)) === 'tl', 5000, 'the top-left corner');
    const placed = await rectOf(app, '#page-minimap');
    assert.ok(Math.abs(placed.left - (canvas.left + 12)) <= 1 && Math.abs(placed.top - (canvas.top + 12)) <= 1, JSON.stringify(placed));
  });

  it('after a restart the minimap is there top left; with a box engaged Alt+M does nothing and the map pans', async () => {
    await restart();
    const stored = await app.evaluate(() => localStorage.getItem('vantrel.pageMinimap.box'));
    assert.match(stored, /"corner":"tl"/);
    await app.page.waitForSelector('#page-minimap:not([hidden])');
    assert.equal(await app.evaluate(() => document.getElementById('page-minimap').dataset.corner), 'tl');

    const engaged = await app.evaluate((i) => {
      const C = window.Vantrel;
      return C.setActiveDuzurIzu(C.findItemById(i).el, { reason: 'test' });
    }, graphId);
    assert.equal(engaged, true);
    await altM(app);
    assert.equal(await app.evaluate(() => window.Vantrel.pageMinimap.isEnabled()), true);
    assert.equal(await app.evaluate(() => document.getElementById('page-minimap').hidden), false);

    await app.evaluate(() => window.Vantrel.pageCamera.set({ zoom: 1, cx: 600, cy: 300 }));
    await new Promise((r) => setTimeout(r, 100));
    const cam0 = await app.evaluate(() => window.Vantrel.pageCamera.get());
    const view = await rectOf(app, '#page-minimap .pm-view');
    await mouseDrag(app, { x: view.x, y: view.y }, { x: view.x + 20, y: view.y + 12 });
    const cam1 = await app.evaluate(() => window.Vantrel.pageCamera.get());
    assert.ok(cam1.cx > cam0.cx + 10, JSON.stringify({ cam0, cam1 }));
    assert.equal(await app.evaluate((i) => window.Vantrel.isDuzurIzuEngaged(window.Vantrel.findItemById(i).el), graphId), true);
  });
});
