'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const map = require('../../../renderer/pages/page-minimap.js');
const { withPage, addNote, key } = require('../page-fixtures.js');

const plain = (v) => JSON.parse(JSON.stringify(v));

test('box size, corners and the map inside the padding', () => {
  const rows = [
    [[240, 160, 2000, 1200], { w: 240, h: 160 }],
    [[10, 10, 2000, 1200], { w: 180, h: 124 }],
    [[900, 900, 2000, 1200], { w: 480, h: 320 }],
    [[400, 300, 200, 200], { w: 176, h: 176 }],
    [[NaN, Infinity], { w: 240, h: 160 }],
    [['300', null, -5, 'wide'], { w: 240, h: 160 }],
  ];
  for (const [args, want] of rows) assert.deepEqual(map.clampBoxSize(...args), want, JSON.stringify(args));
  assert.equal(map.normalizeCorner('nope'), 'br');
  assert.equal(map.normalizeCorner('tl'), 'tl');
  assert.deepEqual(map.innerMapSize(240, 160), { w: 228, h: 148 });
  assert.deepEqual(map.innerMapSize(5, 2), { w: 1, h: 1 });
  const rect = { left: 100, top: 50, right: 1100, bottom: 850 };
  assert.deepEqual(map.cornerOrigin('br', rect, 240, 160, 12), { left: 848, top: 678 });
  assert.deepEqual(map.cornerOrigin('tl', rect, 240, 160, 12), { left: 112, top: 62 });
  assert.deepEqual(map.cornerOrigin('bl', rect, 240, 160, 12), { left: 112, top: 678 });
  assert.deepEqual(map.cornerOrigin('tr', rect, 240, 160, 12), { left: 848, top: 62 });
  assert.equal(map.nearestCorner(10, 10, 50, 50), 'tl');
  assert.equal(map.nearestCorner(50, 50, 50, 50), 'br');
  assert.equal(map.nearestCorner(90, 10, 50, 50), 'tr');
  // The grip sits at the inward corner.
  const deltas = [['br', -20, -10, 20, 10], ['tl', 15, 8, 15, 8], ['bl', 4, -6, 4, 6], ['tr', -3, 9, 3, 9]];
  for (const [c, dx, dy, dw, dh] of deltas) assert.deepEqual(map.resizeDelta(c, dx, dy), { dw, dh }, c);
});

test('stored boxes are outside input: damaged or absurd values fall back and are clamped', () => {
  const rows = [
    ['{"w":300,"h":200,"corner":"tl"}', { w: 300, h: 200, corner: 'tl' }],
    ['{"w":1e309,"h":-4,"corner":7}', { w: 240, h: 124, corner: 'br' }],
    ['{"w":99999,"h":"12","corner":"xx"}', { w: 480, h: 160, corner: 'br' }],
    ['not json', { w: 240, h: 160, corner: 'br' }],
    ['[1,2]', { w: 240, h: 160, corner: 'br' }],
    [null, { w: 240, h: 160, corner: 'br' }],
  ];
  for (const [text, want] of rows) assert.deepEqual(map.parseBox(text), want, String(text));
});

test('hits on the view outline, cursors, zoom by an edge and pan', () => {
  const rect = { x: 50, y: 40, w: 100, h: 60 };
  const hits = [
    [[52, 44], { kind: 'zoom', edgeX: 'l', edgeY: 't' }, 'nwse-resize'],
    [[148, 98], { kind: 'zoom', edgeX: 'r', edgeY: 'b' }, 'nwse-resize'],
    [[146, 43], { kind: 'zoom', edgeX: 'r', edgeY: 't' }, 'nesw-resize'],
    [[47, 70], { kind: 'zoom', edgeX: 'l', edgeY: '' }, 'ew-resize'],
    [[100, 104], { kind: 'zoom', edgeX: '', edgeY: 'b' }, 'ns-resize'],
    [[100, 70], { kind: 'pan', edgeX: '', edgeY: '' }, 'grab'],
    [[300, 300], { kind: 'jump', edgeX: '', edgeY: '' }, 'default'],
    [[47, 200], { kind: 'jump', edgeX: '', edgeY: '' }, 'default'],
  ];
  for (const [[x, y], want, cursor] of hits) {
    const hit = map.hitOutline(x, y, rect, 6);
    assert.deepEqual(hit, want, `${x},${y}`);
    assert.equal(map.cursorForHit(hit), cursor, `${x},${y}`);
  }
  // Negative sizes and a thin outline (both edges near: the closer wins, left on a tie).
  assert.equal(map.hitOutline(148, 70, { x: 150, y: 100, w: -100, h: -60 }, 6).edgeX, 'r');
  assert.equal(map.hitOutline(51, 70, { x: 50, y: 40, w: 2, h: 60 }, 6).edgeX, 'l');
  assert.equal(map.hitOutline(10, 10, null, 6).kind, 'jump');

  // The right edge dragged: the left edge stays; a view twice as wide halves the zoom.
  const base = { anchorX: 0, anchorY: 0, cx: 500, cy: 300, vw: 1000, vh: 600, zoom: 1 };
  assert.deepEqual(map.zoomView({ ...base, edgeX: 'r', px: 2000, dx: 50, dy: 0 }), { zoom: 0.5, cx: 1000, cy: 300 });
  // The left edge, anchored on the right at 1000.
  assert.deepEqual(map.zoomView({ ...base, edgeX: 'l', anchorX: 1000, px: 500, dx: 30 }), { zoom: 2, cx: 750, cy: 300 });
  // Both edges: the longer travel decides; beyond the range the zoom is clamped.
  const both = map.zoomView({ ...base, edgeX: 'r', edgeY: 'b', px: 100000, py: 300, dx: 5, dy: 40 });
  assert.deepEqual(both, { zoom: 2, cx: 250, cy: 150 });
  assert.equal(map.zoomView({ ...base, edgeX: 'r', px: 1e9, dx: 1 }).zoom, 0.25);
  assert.equal(map.zoomView({ ...base, edgeX: 'r', px: -5, dx: 1 }).zoom, 5);
  assert.equal(map.zoomView({ ...base, vw: 0, edgeX: 'r', px: NaN, dx: 1 }).zoom, 1);
  assert.deepEqual(map.panCenter(100, 50, -10, 5), { cx: 90, cy: 55 });
});

// The page's origin has no storage under jsdom: a plain stand-in with a damaged box in it.
function storageWith(entries) {
  const data = new Map(Object.entries(entries));
  return {
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => { data.set(k, String(v)); },
    removeItem: (k) => { data.delete(k); },
  };
}

test('the overlay: Alt+M toggles and ticks the menu, items and view are painted, Operate leaves hidden items out', () => withPage(async (app) => {
  const { C, document, window } = app;
  addNote(app, 0, 0, 100, 50, 'a');
  addNote(app, 400, 300, 100, 50, 'b');
  assert.equal(C.isPageMinimapOn(), false);
  key(window, 'm', { altKey: true, code: 'KeyM' });
  assert.equal(window.localStorage.getItem('vantrel.pageMinimap'), '1');
  const host = document.getElementById('page-minimap');
  assert.ok(host && host.classList.contains('page-minimap'));
  assert.equal(host.hidden, false);
  assert.equal(host.dataset.corner, 'br');
  assert.equal(host.querySelector('.pm-grip').title, 'Resize minimap');
  assert.match(host.title, /^Page minimap\. Drag inside the frame to pan/);
  assert.equal(document.querySelectorAll('#page-minimap .pm-item').length, 2);
  assert.ok(document.querySelector('#page-minimap .pm-view'));

  // A held key does not toggle again; Shift+Alt+M is not the shortcut.
  key(window, 'm', { altKey: true, code: 'KeyM', repeat: true });
  key(window, 'M', { altKey: true, shiftKey: true, code: 'KeyM' });
  assert.equal(C.isPageMinimapOn(), true);

  const item = C.state.selectableItems[1];
  C.setItemHideInOperate(item, true);
  C.setOperateMode(true);
  C._pageMinimap.paint();
  assert.equal(document.querySelectorAll('#page-minimap .pm-item').length, 1);
  C.setOperateMode(false);

  // The View menu ticks it.
  const view = [...document.querySelectorAll('.menu-bar-item')].find((b) => b.textContent === 'View');
  view.click();
  const row = document.getElementById('menu-page-minimap');
  assert.equal(row.getAttribute('aria-checked'), 'true');
  assert.equal(row.querySelector('.cm-shortcut').textContent, 'Alt+M');
  view.click();

  // Keys stay with an engaged box.
  const blocked = C.pageInputBlocked;
  C.pageInputBlocked = () => true;
  key(window, 'm', { altKey: true, code: 'KeyM' });
  assert.equal(C.isPageMinimapOn(), true);
  C.pageInputBlocked = blocked;
  C.pageMinimap.toggle();
  assert.equal(host.hidden, true);
  assert.equal(window.localStorage.getItem('vantrel.pageMinimap'), '0');
  assert.deepEqual(plain(C._pageMinimap.state().box), { w: 240, h: 160, corner: 'br' });
}, {
  beforeScripts(window) {
    const store = storageWith({ 'vantrel.pageMinimap.box': '{"w":"x","h":1e400,"corner":"<b>"}' });
    Object.defineProperty(window, 'localStorage', { configurable: true, get: () => store });
  },
}));
