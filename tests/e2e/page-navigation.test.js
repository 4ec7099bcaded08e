'use strict';
// Page navigation in the real window, with the real mouse and keys: the read-out and its
// menu, Alt+Shift+3 storing a view into page-settings.json, Alt+3 bringing it back after a
// Space-drag pan, Alt+5 on an empty slot, and Space+Shift-drag zooming to a rectangle (a
// 5 by 5 one does nothing).

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { waitFor, sleep } = require('./helpers/app');
const { useCanvasApp } = require('./helpers/canvas');

const camera = (app) => app.evaluate(() => window.Vantrel.pageCamera.get());
const toastTexts = (app) => app.evaluate(() => Array.from(document.querySelectorAll('#toast-stack .toast'), (t) => t.textContent));

async function withKeys(app, keys, fn) {
  const kb = app.page.keyboard;
  for (const k of keys) await kb.down(k);
  try {
    await fn();
  } finally {
    for (const k of keys.slice().reverse()) await kb.up(k);
  }
}

async function drag(app, from, to) {
  const m = app.page.mouse;
  await m.move(from.x, from.y);
  await m.down();
  await m.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 4 });
  await m.move(to.x, to.y, { steps: 4 });
  await m.up();
}

// The middle of the canvas on screen.
const middle = (app) => app.evaluate(() => {
  const r = document.getElementById('canvas-scroll').getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
});

describe('page navigation in the real window', { timeout: 120000 }, () => {
  const s = useCanvasApp();
  const settingsFile = () => path.join(s.app.dirs.dataFolder, 'page_1', 'page-settings.json');

  it('shows the zoom in the read-out and sets a preset from its menu', async () => {
    const { app } = s;
    await waitFor(() => app.evaluate(() => /^100%/.test(document.getElementById('btn-page-readout').textContent)), 5000, 'read-out');
    await app.page.click('#btn-page-readout');
    const labels = await app.evaluate(() => Array.from(document.querySelectorAll('#page-nav-menu button'), (b) => b.textContent));
    assert.deepEqual(labels.slice(0, 6), ['100%', '90%', '80%', '70%', 'Fit All', 'Fit Selected']);
    await app.page.click('#page-nav-menu button:nth-child(2)');
    assert.equal((await camera(app)).zoom, 0.9);
    await waitFor(() => app.evaluate(() => /^90%/.test(document.getElementById('btn-page-readout').textContent)), 5000, 'read-out at 90%');
    assert.equal(await app.evaluate(() => document.getElementById('page-nav-menu').hidden), true);
    await app.page.click('#btn-page-readout');
    await app.page.click('#page-nav-menu button:nth-child(1)');
    assert.equal((await camera(app)).zoom, 1);
  });

  it('Alt+Shift+3 saves the view, Alt+3 restores it after a pan, Alt+5 has none', async () => {
    const { app } = s;
    const at = await middle(app);
    await app.page.mouse.click(at.x, at.y);
    await app.evaluate(() => document.activeElement && document.activeElement.blur());
    // Somewhere away from the origin first.
    await withKeys(app, ['Space'], () => drag(app, at, { x: at.x - 200, y: at.y - 150 }));
    const saved = await camera(app);
    assert.ok(saved.cx > saved.vw / 2 + 100, JSON.stringify(saved));

    await withKeys(app, ['Alt', 'Shift'], () => app.page.keyboard.press('Digit3'));
    await waitFor(async () => (await toastTexts(app)).includes('Saved view 3'), 5000, 'toast Saved view 3');
    await waitFor(() => fs.existsSync(settingsFile()) && /"views"/.test(fs.readFileSync(settingsFile(), 'utf8')), 5000, 'views in page-settings.json');
    const file = JSON.parse(fs.readFileSync(settingsFile(), 'utf8'));
    assert.equal(file.views['3'].zoom, 1);
    assert.ok(Math.abs(file.views['3'].cx - saved.cx) < 1);

    await withKeys(app, ['Space'], () => drag(app, at, { x: at.x - 300, y: at.y - 250 }));
    const moved = await camera(app);
    assert.ok(Math.abs(moved.cx - saved.cx) > 200, JSON.stringify(moved));

    await withKeys(app, ['Alt'], () => app.page.keyboard.press('Digit3'));
    await waitFor(async () => (await toastTexts(app)).includes('Recalled view 3'), 5000, 'toast Recalled view 3');
    const back = await camera(app);
    assert.ok(Math.abs(back.cx - saved.cx) <= 1 && Math.abs(back.cy - saved.cy) <= 1, `${JSON.stringify(back)} vs ${JSON.stringify(saved)}`);

    await withKeys(app, ['Alt'], () => app.page.keyboard.press('Digit5'));
    await waitFor(async () => (await toastTexts(app)).includes('No saved view 5'), 5000, 'toast No saved view 5');
    const still = await camera(app);
    assert.equal(still.cx, back.cx);
  });

  it('Space+Shift drag fits its rectangle; a 5 by 5 one does nothing', async () => {
    const { app } = s;
    await app.evaluate(() => window.Vantrel.pageCamera.set({ zoom: 1 }));
    const at = await middle(app);
    const before = await camera(app);
    await withKeys(app, ['Space', 'Shift'], () => drag(app, at, { x: at.x + 5, y: at.y + 5 }));
    await sleep(100);
    const same = await camera(app);
    assert.equal(same.zoom, before.zoom);
    assert.equal(await app.evaluate(() => document.getElementById('page-zoom-rect').hidden), true);

    const from = { x: at.x - 150, y: at.y - 100 };
    const to = { x: at.x + 150, y: at.y + 100 };
    const pageFrom = await app.evaluate((p) => window.Vantrel.toContentCoords(p.x, p.y), from);
    const pageTo = await app.evaluate((p) => window.Vantrel.toContentCoords(p.x, p.y), to);
    await withKeys(app, ['Space', 'Shift'], () => drag(app, from, to));
    const fitted = await camera(app);
    const expected = Math.min((fitted.vw - 80) / (pageTo.x - pageFrom.x), (fitted.vh - 80) / (pageTo.y - pageFrom.y));
    assert.ok(Math.abs(fitted.zoom - Math.min(5, expected)) < 0.01, `${fitted.zoom} vs ${expected}`);
    assert.ok(Math.abs(fitted.cx - (pageFrom.x + pageTo.x) / 2) < 2, JSON.stringify(fitted));
    assert.equal(await app.evaluate(() => document.getElementById('canvas-container').classList.contains('space-zoom')), false);
    await waitFor(() => app.evaluate((z) => document.getElementById('btn-page-readout').textContent.startsWith(`${Math.round(z * 100)}%`), fitted.zoom), 5000, 'read-out follows the zoom');
  });
});
