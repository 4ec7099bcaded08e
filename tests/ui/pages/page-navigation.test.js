'use strict';
// Page navigation: the pure read-out and view helpers (loaded in node without a document),
// then in the page: saving and recalling views by chord and from the menu, the blocked
// cases, the read-out text, and the Space+Shift zoom rectangle.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const nav = require('../../../renderer/pages/page-nav.js');
const { withPage, pointer } = require('../page-fixtures.js');

const plain = (v) => JSON.parse(JSON.stringify(v));

test('read-out: screens and text', () => {
  assert.deepEqual(plain(nav.screensOf({ w: 3100, h: 1920 }, 1000, 800)), { wide: 3.1, tall: 2.4 });
  for (const [box, vw, vh] of [
    [{ w: 3100, h: 1920 }, 0, 800], [{ w: 3100, h: 1920 }, 1000, undefined], [{ w: 1 }, 10, 10],
    [{ w: '5', h: 5 }, 10, 10], [{ w: Infinity, h: 5 }, 10, 10], [null, 10, 10], [{ w: 1, h: 1 }, NaN, 10],
  ]) assert.equal(nav.screensOf(box, vw, vh), null, JSON.stringify([box, vw, vh]));
  assert.equal(nav.formatReadout(1, null), '100%');
  assert.equal(nav.formatReadout(1, { wide: 3, tall: 2 }), '100%  |  3 x 2 screens');
  assert.equal(nav.formatReadout(0.754, { wide: 3.14, tall: 2.96 }), '75%  |  3.1 x 3 screens');
  assert.equal(nav.formatReadout('2', { wide: -1, tall: NaN }), '100%  |  0 x 0 screens');
  assert.equal(nav.formatScreens(2.05), '2.1');
  assert.deepEqual(plain(nav.zoomMenuPresets.map((p) => p.label)), ['100%', '90%', '80%', '70%']);
});

test('views: normalise, pack, first empty slot', () => {
  assert.deepEqual(nav.normalizeView({ cx: '10', cy: 5, zoom: 9 }), { cx: 10, cy: 5, zoom: 5 });
  assert.deepEqual(nav.normalizeView({ cx: 1, cy: 2, zoom: 0.01 }), { cx: 1, cy: 2, zoom: 0.25 });
  assert.equal(nav.normalizeView({ cx: 1, cy: 2 }), null);
  assert.equal(nav.normalizeView('1,2,3'), null);
  const packed = nav.packViews({ 1: { cx: 1, cy: 1 }, 2: { cx: 1, cy: 2, zoom: 9 }, 0: { cx: 0, cy: 0, zoom: 1 },
    10: { cx: 0, cy: 0, zoom: 1 }, x: 3, 9: { cx: 9, cy: 9, zoom: 1 } });
  assert.deepEqual(plain(packed), { 2: { cx: 1, cy: 2, zoom: 5 }, 9: { cx: 9, cy: 9, zoom: 1 } });
  assert.equal(nav.packViews({}), null);
  assert.equal(nav.packViews(null), null);
  assert.equal(nav.firstEmptyViewSlot(null), 1);
  assert.equal(nav.firstEmptyViewSlot({ 1: { cx: 0, cy: 0, zoom: 1 }, 2: { cx: 0 } }), 2);
  const all = {};
  for (let n = 1; n <= 9; n += 1) all[n] = { cx: n, cy: n, zoom: 1 };
  assert.equal(nav.firstEmptyViewSlot(all), 0);
});

test('chords: digits, Alt with and without a storing modifier', () => {
  const table = [
    [{ code: 'Numpad9' }, 9], [{ code: 'Digit0' }, 0], [{ code: 'KeyA' }, 0], [{ code: 'Digit3' }, 3], [{}, 0],
  ];
  for (const [e, digit] of table) assert.equal(nav.viewDigit(e), digit, JSON.stringify(e));
  const state = (names) => (n) => names.includes(n);
  const chords = [
    [{ code: 'Digit3', altKey: true, shiftKey: true }, 'save'],
    [{ code: 'Digit3', altKey: true }, 'recall'],
    [{ code: 'Digit3', ctrlKey: true }, ''],
    [{ code: 'Digit3', altKey: true, ctrlKey: true }, 'save'],
    [{ code: 'Digit3', altKey: true, metaKey: true }, 'save'],
    [{ code: 'Digit0', altKey: true, shiftKey: true }, ''],
    // Shift reported only by the modifier state (Left Alt+Shift switches the input language).
    [{ code: 'Numpad4', altKey: true, getModifierState: state(['Shift']) }, 'save'],
    [{ code: 'Numpad4', altKey: true, getModifierState: state([]) }, 'recall'],
  ];
  for (const [e, chord] of chords) assert.equal(nav.viewChord(e), chord, JSON.stringify(e));
});

test('ink bitmap size: at least the view at the zoom', () => {
  assert.deepEqual(nav.drawBitmapCssSize(500, 400, 1000, 800, 2), { w: 500, h: 400 });
  assert.deepEqual(nav.drawBitmapCssSize(500, 400, 1000, 800, 0.5), { w: 2000, h: 1600 });
  assert.deepEqual(nav.drawBitmapCssSize(-1, NaN, 1000, 800, 1), { w: 1000, h: 800 });
  assert.deepEqual(nav.drawBitmapCssSize(500, 400, 1000, 800, 0), { w: 500, h: 400 });
  assert.deepEqual(nav.drawBitmapCssSize(500, 400, 0, Infinity, 1), { w: 500, h: 400 });
});

// ---------------------------------------------------------------------------------------------
// In the page

const toasts = (app) => Array.from(app.document.querySelectorAll('#toast-stack .toast'), (t) => t.textContent);

function chord(app, code, mods, target) {
  const ev = new app.window.KeyboardEvent('keydown', { code, key: code.slice(-1), bubbles: true, cancelable: true, ...mods });
  (target || app.document.body).dispatchEvent(ev);
  return ev;
}

const settleSaves = () => new Promise((r) => setTimeout(r, 20));

test('Alt+Shift+3 saves the camera into the page settings, Alt+3 brings it back', () => withPage(async (app) => {
  const { C } = app;
  C.pageCamera.set({ zoom: 2, cx: 700, cy: 500 });
  const saved = C.pageCamera.get();
  const ev = chord(app, 'Digit3', { altKey: true, shiftKey: true });
  assert.equal(ev.defaultPrevented, true);
  assert.ok(toasts(app).includes('Saved view 3'));
  await settleSaves();
  const file = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'page_1', 'page-settings.json'), 'utf8'));
  assert.deepEqual(file.views, { 3: { cx: saved.cx, cy: saved.cy, zoom: 2 } });

  C.pageCamera.set({ zoom: 1, cx: 100, cy: 100 });
  chord(app, 'Digit3', { altKey: true });
  assert.ok(toasts(app).includes('Recalled view 3'));
  assert.equal(C.state.zoom, 2);
  assert.equal(C.pageCamera.get().cx, saved.cx);

  // An empty slot leaves the camera alone.
  C.pageCamera.set({ zoom: 1.5 });
  chord(app, 'Numpad5', { altKey: true });
  assert.ok(toasts(app).includes('No saved view 5'));
  assert.equal(C.state.zoom, 1.5);

  // The views survive a reload of the page.
  await C.loadPage(1);
  assert.deepEqual(plain(C.state.pageSettings.views), { 3: { cx: saved.cx, cy: saved.cy, zoom: 2 } });
}));

test('view chords stand back for fields, text editing, an engaged box and repeats', () => withPage(async (app) => {
  const { C, document } = app;
  const input = document.createElement('input');
  document.body.appendChild(input);
  const box = document.createElement('div');
  box.className = 'text-box';
  const inner = document.createElement('span');
  box.appendChild(inner);
  document.body.appendChild(box);
  const before = () => toasts(app).length;
  const n = before();
  chord(app, 'Digit1', { altKey: true, shiftKey: true }, input);
  chord(app, 'Digit1', { altKey: true, shiftKey: true }, inner);
  chord(app, 'Digit1', { altKey: true, shiftKey: true, repeat: true });
  C.state.activeTextBox = {};
  chord(app, 'Digit1', { altKey: true, shiftKey: true });
  C.state.activeTextBox = null;
  const blocked = C.pageInputBlocked;
  C.pageInputBlocked = () => true;
  chord(app, 'Digit1', { altKey: true, shiftKey: true });
  C.pageInputBlocked = blocked;
  assert.equal(before(), n);
  assert.equal(C.state.pageSettings.views, undefined);
}));

test('the read-out and its menu: presets, fits, saved views, the save entry', () => withPage(async (app) => {
  const { C, document, window } = app;
  const btn = document.getElementById('btn-page-readout');
  assert.ok(btn);
  C.pageNav.refreshReadout();
  await new Promise((r) => window.requestAnimationFrame(() => r()));
  await new Promise((r) => setTimeout(r, 30));
  assert.match(btn.textContent, /^100%/);

  btn.click();
  const menu = document.getElementById('page-nav-menu');
  assert.ok(menu && !menu.hidden);
  assert.ok(btn.classList.contains('open'));
  const labels = () => Array.from(menu.querySelectorAll('button'), (b) => b.textContent);
  assert.deepEqual(labels(), ['100%', '90%', '80%', '70%', 'Fit All', 'Fit Selected', 'Ctrl+Alt+1\u20139 saves a view']);
  menu.querySelectorAll('button')[2].click();
  assert.equal(menu.hidden, true);
  assert.equal(C.state.zoom, 0.8);

  // The save entry takes the first empty slot; the menu then lists it.
  btn.click();
  menu.querySelector('.page-nav-save').click();
  assert.ok(toasts(app).includes('Saved view 1'));
  btn.click();
  assert.deepEqual(labels().slice(6), ['View 1', 'Ctrl+Alt+1\u20139 saves a view']);
  // Escape closes it and is consumed.
  const esc = new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
  document.body.dispatchEvent(esc);
  assert.equal(menu.hidden, true);
  assert.equal(esc.defaultPrevented, true);

  for (let n = 1; n <= 9; n += 1) C.state.pageSettings.views = Object.assign(C.state.pageSettings.views || {}, { [n]: { cx: n, cy: n, zoom: 1 } });
  btn.click();
  menu.querySelector('.page-nav-save').click();
  assert.ok(toasts(app).includes('All nine views are saved. Ctrl+Alt+1\u20139 still overwrites one.'));
  // A press outside closes the menu.
  btn.click();
  pointer(window, document.body, 'pointerdown', 5, 5);
  assert.equal(menu.hidden, true);
  assert.equal(btn.classList.contains('open'), false);
  await settleSaves();
}));

test('Space+Shift drag fits the rectangle; a small one or a click does nothing', () => withPage(async (app) => {
  const { C, window } = app;
  const fitted = [];
  const fit = C.pageCamera.fitRect;
  C.pageCamera.fitRect = (r) => { fitted.push(r); return fit(r); };
  const container = C.dom.container;
  const gesture = (from, to, steps) => {
    pointer(window, container, 'pointerdown', from.x, from.y, { shiftKey: true });
    for (let i = 1; i <= steps; i += 1) {
      pointer(window, window.document, 'pointermove', from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps, { shiftKey: true });
    }
    pointer(window, window.document, 'pointerup', to.x, to.y, { shiftKey: true });
  };
  C.state.spaceHeld = true;
  gesture({ x: 100, y: 100 }, { x: 105, y: 105 }, 3);
  gesture({ x: 100, y: 100 }, { x: 100, y: 100 }, 0);
  assert.equal(fitted.length, 0);
  assert.equal(window.document.getElementById('page-zoom-rect').hidden, true);
  gesture({ x: 100, y: 100 }, { x: 400, y: 300 }, 4);
  assert.deepEqual(plain(fitted), [{ x: 100, y: 100, w: 300, h: 200 }]);
  assert.equal(C.state.spaceDragged, true);
  assert.equal(container.classList.contains('space-zoom'), false);
  // Without Space nothing starts.
  C.state.spaceHeld = false;
  gesture({ x: 100, y: 100 }, { x: 400, y: 300 }, 4);
  assert.equal(fitted.length, 1);
}));
