'use strict';
// The core's seams for items that hold or limit others: the largest size a type allows
// (handle and selection resize keep the opposite edge), and the drag hooks called once per
// applied frame, after a finished drag and on a cancelled one.
const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, addNote, pointer, drag, plain } = require('../page-fixtures.js');

test('resizeRect honours a largest size and keeps the opposite edge in place', () => withPage(async ({ C }) => {
  const { resizeRect } = C._selection;
  const start = { x: 100, y: 100, w: 200, h: 100 };
  const max = { w: 250, h: 120 };
  const rows = [
    ['e', 100, 0, { x: 100, y: 100, w: 250, h: 100 }],
    ['w', -100, 0, { x: 50, y: 100, w: 250, h: 100 }],
    ['s', 0, 100, { x: 100, y: 100, w: 200, h: 120 }],
    ['n', 0, -100, { x: 100, y: 80, w: 200, h: 120 }],
    ['nw', -10, -10, { x: 90, y: 90, w: 210, h: 110 }],
    ['e', -50, 0, { x: 100, y: 100, w: 150, h: 100 }],
  ];
  for (const [handle, dx, dy, want] of rows) {
    assert.deepEqual(plain(resizeRect(start, handle, dx, dy, { min: { w: 20, h: 20 }, max })), want, `${handle} ${dx},${dy}`);
  }
  const locked = resizeRect(start, 'se', 200, 200, { min: { w: 20, h: 20 }, max, lockAspect: true });
  assert.deepEqual(plain(locked), { x: 100, y: 100, w: 240, h: 120 });
}));

test('a type with maxSize limits the handle and the selection resize', () => withPage(async (app) => {
  const { C, window } = app;
  C.registerItemType('capped', {
    deserialize: () => null,
    freeResize: true,
    maxSize: (item) => (item.capped ? { w: 150, h: 90 } : null),
  });
  const el = C.createSelectableWrapper(100, 100, 120, 80);
  C.dom.fileLayer.appendChild(el);
  const item = C.registerSelectable(el, 'capped', { capped: true });
  C.selectItem(item, false);
  drag(window, el.querySelector(':scope > .rh-w'), 100, 140, 0, 140);
  assert.deepEqual([item.x, item.w], [70, 150]);
  item.capped = false;
  drag(window, el.querySelector(':scope > .rh-e'), 220, 140, 320, 140);
  assert.equal(item.w, 250);
  item.capped = true;
  const other = addNote(app, 400, 100, 100, 80, 'n');
  C.selectItem(item, false);
  C.selectItem(other, true);
  const bbox = C.dom.selectionBox;
  drag(window, bbox.querySelector('.rh-se'), 500, 180, 900, 400);
  assert.ok(item.w <= 150 && item.h <= 90, `${item.w} by ${item.h}`);
}));

test('drag hooks: move per frame, end with moved, cancel without a record', () => withPage(async (app) => {
  const { C, window, document } = app;
  const calls = [];
  const hook = {
    move: (i) => calls.push(['move', i.item.id, i.moving.length, i.clientX, i.clientY]),
    end: (i) => calls.push(['end', i.item.id, i.moved, i.starts.length]),
    cancel: (i) => calls.push(['cancel', i.item.id]),
  };
  C.itemDragHooks.push(hook);
  C.itemDragHooks.push({ move() { throw new Error('a broken hook'); } });
  const n = addNote(app, 10, 10, 50, 50, 'n');
  const frame = () => new Promise((r) => window.requestAnimationFrame(() => r()));
  const errors = window.console.error;
  window.console.error = () => {};
  try {
    pointer(window, n.el, 'pointerdown', 20, 20);
    pointer(window, document, 'pointermove', 40, 20);
    pointer(window, document, 'pointermove', 60, 30);
    await frame();
    pointer(window, document, 'pointerup', 60, 30);
    assert.deepEqual(plain(calls), [['move', n.id, 1, 60, 30], ['end', n.id, true, 1]], 'one frame, one call');
    assert.deepEqual([n.x, n.y], [50, 20]);

    calls.length = 0;
    const records = C.state.undoStack.length;
    pointer(window, n.el, 'pointerdown', 60, 30);
    pointer(window, document, 'pointermove', 90, 30);
    await frame();
    pointer(window, document, 'pointercancel', 90, 30);
    assert.deepEqual(plain(calls.map((c) => c[0])), ['move', 'cancel']);
    assert.deepEqual([n.x, n.y, C.state.undoStack.length], [50, 20, records]);

    calls.length = 0;
    pointer(window, n.el, 'pointerdown', 60, 30);
    pointer(window, document, 'pointerup', 60, 30);
    assert.deepEqual(plain(calls), [['end', n.id, false, 1]]);
  } finally {
    window.console.error = errors;
  }
}));

test('cancelItemDrag leaves the items where they stand, with no record and no move on release', () => withPage(async (app) => {
  const { C, window, document } = app;
  const calls = [];
  C.itemDragHooks.push({ end: () => calls.push('end'), cancel: () => calls.push('cancel') });
  const n = addNote(app, 10, 10, 50, 50, 'n');
  const frame = () => new Promise((r) => window.requestAnimationFrame(() => r()));
  assert.equal(C.cancelItemDrag(), false, 'nothing to cancel');
  const records = C.state.undoStack.length;
  pointer(window, n.el, 'pointerdown', 20, 20);
  pointer(window, document, 'pointermove', 26, 20);
  await frame();
  assert.equal(n.x, 16);
  n.x = 300; // another module put it elsewhere meanwhile
  assert.equal(C.cancelItemDrag(), true);
  assert.equal(C.state.draggingItem, null);
  pointer(window, document, 'pointermove', 80, 80);
  await frame();
  pointer(window, document, 'pointerup', 80, 80);
  assert.deepEqual([n.x, n.y, C.state.undoStack.length], [300, 10, records]);
  assert.deepEqual(calls, ['cancel']);
}));

test('a drag frame reads the view once for its hooks; the view is read live outside', () => withPage(async (app) => {
  const { C, window, document } = app;
  const container = C.dom.container;
  let reads = 0;
  let left = 0;
  container.getBoundingClientRect = () => {
    reads += 1;
    return { left, top: 0, right: left + 800, bottom: 600, width: 800, height: 600 };
  };
  const seen = [];
  const ask = (i) => seen.push(C.toContentCoords(i.clientX, i.clientY).x);
  C.itemDragHooks.push({ move: ask }, { move: ask });
  const n = addNote(app, 10, 10, 50, 50, 'n');
  const frame = () => new Promise((r) => window.requestAnimationFrame(() => r()));
  pointer(window, n.el, 'pointerdown', 20, 20);
  pointer(window, document, 'pointermove', 40, 20);
  reads = 0;
  await frame();
  assert.equal(reads, 1, 'one reading for the frame and both hooks');
  assert.deepEqual(seen, [40, 40]);
  pointer(window, document, 'pointerup', 40, 20);
  left = 100;
  assert.equal(C.toContentCoords(140, 0).x, 40, 'read again once the frame is over');
  assert.equal(C.withHeldView(() => C.withHeldView(() => C.toContentCoords(150, 0).x)), 50);
}));
