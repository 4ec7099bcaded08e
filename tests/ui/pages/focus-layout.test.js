'use strict';
// The focus lens: the layout table, turning it on and off without writing geometry, saves and
// snapshots with the real geometry, the per-page memory keyed by page set, the focus rules,
// Escape and the context-menu block.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, makeNote, key, pointer, plain, withStorage } = require('../page-fixtures.js');

const VIEW = { x: 0, y: 0, w: 1600, h: 900 };

test('layout table: the focused box fits the region, the others are thumbnails in dock cells', () => withPage(async ({ C }) => {
  const { layoutBoxes } = C._focusLayout;
  // One box: the view inset by 44 on every side (1512 by 812), aspect kept, centred.
  assert.deepEqual(plain(layoutBoxes(VIEW, 'left', { w: 400, h: 300 }, []).focus), { x: 259, y: 44, w: 1083, h: 812 });

  // Three boxes: the focus in a 1312 by 812 region from x 244; two 180 by 424 cells at the left.
  const three = plain(layoutBoxes(VIEW, 'left', { w: 400, h: 300 }, [{ id: 'a', w: 600, h: 400 }, { id: 'b', w: 100, h: 60 }]));
  assert.deepEqual(three.focus, { x: 244 + Math.round((1312 - 1083) / 2), y: 44, w: 1083, h: 812 });
  assert.deepEqual(three.thumbs.map((t) => t.cell), [{ x: 20, y: 20, w: 180, h: 424 }, { x: 20, y: 456, w: 180, h: 424 }]);
  assert.equal(three.thumbs[0].scale, 180 / 600, 'a large thumbnail is scaled down to its cell');
  assert.deepEqual([three.thumbs[0].x, three.thumbs[0].y], [20, Math.round(20 + (424 - 400 * 0.3) / 2)]);
  assert.equal(three.thumbs[1].scale, 1, 'a small thumbnail is never enlarged');
  assert.deepEqual([three.thumbs[1].x, three.thumbs[1].y], [20 + 40, 20 + 424 + 12 + 182], 'and is centred in its cell');

  // The other sides, and a box with no usable size counts as square.
  const rows = [
    ['right', { x: 44, w: 1312 }, { x: 1400, y: 20, w: 180, h: 424 }],
    ['top', { y: 244, h: 612 }, { x: 20, y: 20, w: 774, h: 180 }],
    ['bottom', { y: 44, h: 612 }, { x: 20, y: 700, w: 774, h: 180 }],
  ];
  for (const [side, region, cell] of rows) {
    const plan = plain(layoutBoxes(VIEW, side, { w: 0, h: NaN }, [{ id: 'a', w: 50, h: 50 }, { id: 'b', w: 50, h: 50 }]));
    const r = Object.assign({ x: 44, y: 44, w: 1512, h: 812 }, region);
    const side0 = Math.min(r.w, r.h);
    assert.deepEqual(plan.focus, { x: Math.round(r.x + (r.w - side0) / 2), y: Math.round(r.y + (r.h - side0) / 2), w: side0, h: side0 }, side);
    assert.deepEqual(plan.thumbs[0].cell, cell, side);
  }
  // A tiny view still gives the minimum sizes.
  const tiny = plain(layoutBoxes({ x: 0, y: 0, w: 50, h: 30 }, 'left', { w: 10, h: 10 }, []));
  assert.ok(tiny.focus.w >= 60 && tiny.focus.h >= 40);
}));

// Three boxes (a test type whose wrappers register as DuzurIzues) and a plain note on the
// page, in a 1600 by 900 view at zoom 1.
function boxes(app) {
  const { C, window } = app;
  Object.defineProperty(C.dom.canvasScroll, 'clientWidth', { configurable: true, get: () => 1600 });
  Object.defineProperty(C.dom.canvasScroll, 'clientHeight', { configurable: true, get: () => 900 });
  const make = (e) => {
    const el = C.createSelectableWrapper(e.x, e.y, e.w, e.h);
    C.dom.fileLayer.appendChild(el);
    const item = C.registerSelectable(el, 'lensbox', {}, e.id);
    C.registerDuzurIzu(el, { kind: 'spreadsheet', item });
    return item;
  };
  if (!C.itemTypes.lensbox) C.registerItemType('lensbox', { serialize() {}, deserialize: make });
  const plainNote = makeNote(C, window, { x: 900, y: 900, w: 50, h: 30, text: 'plain' });
  const box = (x, y, w, h) => make({ x, y, w, h });
  boxes.make = make;
  return { a: box(100, 100, 400, 300), b: box(600, 100, 300, 200), c: box(100, 500, 200, 100), plainNote };
}

const geo = (it) => ({ x: it.x, y: it.y, w: it.w, h: it.h });

test('on and off: the topmost box fills the view, thumbnails keep their size, nothing is written', () => withPage(async (app) => {
  const { C, document, window } = app;
  const { a, b, c, plainNote } = boxes(app);
  const before = [a, b, c, plainNote].map(geo);
  const undoDepth = C.peekUndo();
  const resized = [];
  C.itemResizeEndCallbacks.push((it) => resized.push(it.id));

  assert.equal(C.runAction('focusLayout', { source: 'key' }), true);
  assert.equal(C.isFocusLayoutOn(), true);
  assert.ok(document.body.classList.contains('focus-layout-on'));
  assert.ok(document.getElementById('btn-focus-layout').classList.contains('active'));
  assert.equal(C.focusLayout.isFocused(c), true, 'the last made (topmost) box is the focus');
  assert.deepEqual(geo(c), { x: 244, y: 44 + (812 - 656) / 2, w: 1312, h: 656 });
  assert.equal(c.el.style.transform, '');
  assert.deepEqual([a.w, a.h, b.w, b.h], [400, 300, 300, 200], 'thumbnails keep their real size');
  assert.equal(a.el.style.transform, `scale(${180 / 400})`);
  assert.equal(a.el.style.transformOrigin, '0 0');
  assert.deepEqual(geo(plainNote), before[3], 'plain items stay');
  assert.deepEqual(resized, [c.id], 'the focused box is told of its new size');
  assert.deepEqual(plain(C.focusLayout.realGeom(c)), before[2]);
  assert.equal(C.focusLayout.realGeom(plainNote), null);
  assert.equal(C.peekUndo(), undoDepth, 'nothing goes to undo');

  // A save and a snapshot hold the real geometry.
  await C.savePage(1);
  const saved = app.readPage(1).items;
  assert.deepEqual(saved.map((e) => ({ x: e.x, y: e.y, w: e.w, h: e.h })), [before[3], before[0], before[1], before[2]]);
  const snap = C.snapshotItem(a);
  assert.deepEqual({ x: snap.x, y: snap.y, w: snap.w, h: snap.h }, before[0]);
  C.selectItem(c, false);
  assert.equal(await C.copySelection(), true);
  const copied = JSON.parse(app.clip.vantrel).items[0];
  assert.deepEqual({ x: copied.x, y: copied.y, w: copied.w, h: copied.h }, before[2], 'a copy holds the real size');
  C.deselectAll();

  // A box made while the lens is on joins it as a thumbnail; its real geometry is what it came with.
  const bY = b.y;
  const d = boxes.make({ x: 1000, y: 600, w: 240, h: 120 });
  await new Promise((r) => window.setTimeout(r, 5));
  assert.match(d.el.style.transform, /^scale\(/);
  assert.deepEqual(plain(C.focusLayout.realGeom(d)), { x: 1000, y: 600, w: 240, h: 120 });
  assert.notEqual(b.y, bY, 'three thumbnails share the strip');
  C.removeItemFromScene(d);
  await new Promise((r) => window.setTimeout(r, 5));
  assert.equal(b.y, bY, 'and two again once it went');

  // Another strategy re-lays out; an unknown one is refused.
  assert.equal(C.setFocusLayoutStrategy('diagonal'), false);
  assert.equal(C.setFocusLayoutStrategy('top'), true);
  assert.equal(window.localStorage.getItem('focusLayoutStrategy'), 'top');
  assert.equal(a.y, 20 + Math.round((180 - 300 * 0.6) / 2));

  C.toggleFocusLayout();
  assert.equal(C.isFocusLayoutOn(), false);
  assert.ok(!document.body.classList.contains('focus-layout-on'));
  assert.deepEqual([a, b, c, plainNote].map(geo), before, 'every box is back');
  assert.ok([a, b, c].every((it) => it.el.style.transform === ''));
  assert.equal(C.focusLayout.realGeom(c), null);
  C.setFocusLayoutStrategy('left');
}, withStorage));

test('focus order, thumbnail presses, the engaged box and Escape', () => withPage(async (app) => {
  const { C, window } = app;
  const { a, b, c } = boxes(app);
  C.selectItem(a, false);
  C.toggleFocusLayout();
  assert.equal(C.focusLayout.isFocused(a), true, 'the one selected box is the focus');

  // A press on a thumbnail re-flows after the press's own handling.
  pointer(window, b.el, 'pointerdown', b.x + 5, b.y + 5);
  pointer(window, window.document, 'pointerup', b.x + 5, b.y + 5);
  await new Promise((r) => window.setTimeout(r, 5));
  assert.equal(C.focusLayout.isFocused(b), true);
  assert.deepEqual([b.w, b.h], [1218, 812], 'fitted by height keeping 3:2');

  // Engaging a box makes it the focus; the first Escape releases it and keeps the lens.
  C.setActiveDuzurIzu(c.el, { reason: 'test' });
  assert.equal(C.focusLayout.isFocused(c), true);
  key(window, 'Escape');
  assert.equal(C.activeDuzurIzu, null);
  assert.equal(C.isFocusLayoutOn(), true);
  key(window, 'Escape');
  assert.equal(C.isFocusLayoutOn(), false);
  assert.deepEqual(geo(c), { x: 100, y: 500, w: 200, h: 100 });
}));

test('a thumbnail wired to the focused box wearing its wrap inspector shows on the chain', () => withPage(async (app) => {
  const { C, window } = app;
  const { a, b } = boxes(app);
  C.selectItem(a, false);
  C.toggleFocusLayout();
  const revealed = [];
  const wi = C.wrapInspector;
  C.wrapInspector = { isMounted: (it) => it === a, revealConnected: (f, t) => revealed.push([f, t]) };
  C.getConnectionsToItem = (id) => (id === a.id ? [{ sourceItem: b }] : []);
  try {
    pointer(window, b.el, 'pointerdown', b.x + 5, b.y + 5);
    pointer(window, window.document, 'pointerup', b.x + 5, b.y + 5);
    await new Promise((r) => window.setTimeout(r, 5));
    assert.deepEqual(revealed, [[a.id, b.id]]);
    assert.equal(C.focusLayout.isFocused(a), true, 'the focus stays');
    assert.deepEqual(Array.from(C.state.selectedItems), [a]);
  } finally {
    C.wrapInspector = wi;
  }
}));

test('the wish and the focus are kept per page set and number, and come back on load', () => withPage(async (app) => {
  const { C, window } = app;
  window.localStorage.setItem('focusLayoutOnByPage', '{not json');
  window.localStorage.setItem('focusLayoutFocusByPage', '[1,2]');
  assert.deepEqual(plain(C._focusLayout.readMap('focusLayoutOnByPage')), {}, 'a damaged value counts as empty');
  const { b } = boxes(app);
  C.selectItem(b, false);
  C.toggleFocusLayout();
  assert.deepEqual(JSON.parse(window.localStorage.getItem('focusLayoutOnByPage')), { 1: 1 });
  assert.deepEqual(JSON.parse(window.localStorage.getItem('focusLayoutFocusByPage')), { 1: b.id });
  const bId = b.id;
  await C.savePage(1);
  C.deselectAll();

  // Loading the page again drops the lens without writing, then brings it back on the same box.
  await C.loadPage(1);
  assert.equal(C.isFocusLayoutOn(), false);
  await new Promise((r) => window.setTimeout(r, 5));
  assert.equal(C.isFocusLayoutOn(), true);
  const again = C.findItemById(bId);
  assert.equal(C.focusLayout.isFocused(again), true);

  // A book's page 1 is not the root's page 1.
  C.state.pageContext = { kind: 'book', bookId: 'bk_x', title: 'X' };
  assert.equal(C._focusLayout.pageKey(), 'bk_x:1');
  C.state.pageContext = { kind: 'root' };
}, withStorage));

test('the context menu offers the lens only with a box on the page', () => withPage(async (app) => {
  const { C } = app;
  const labels = () => C.buildContextMenu({}).map((e) => e.header || e.label);
  assert.ok(!labels().includes('Focus Layout'));
  boxes(app);
  const menu = C.buildContextMenu({});
  const at = menu.findIndex((e) => e.header === 'Focus Layout');
  assert.ok(at >= 0);
  const block = menu.slice(at + 1, at + 6);
  assert.deepEqual(plain(block.map((e) => [e.label, e.shortcut || null, e.checked])), [
    ['Focus layout', 'Alt+F', false],
    ['Strategy: Dock left', null, true],
    ['Strategy: Dock right', null, false],
    ['Strategy: Dock top', null, false],
    ['Strategy: Dock bottom', null, false],
  ]);
  block[3].action();
  assert.equal(C._focusLayout.state.strategy, 'top');
  C.setFocusLayoutStrategy('left');
}));
