'use strict';
// Resize cursors: the band along a selected box's edges (outside and inside reaches, text and
// toolbars, turned items in their own frame, the union of a multi-selection), the items that
// show none, the body's cursor class, and the press that resizes instead of moving.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, addNote, pointer } = require('../page-fixtures.js');

// jsdom has no layout: every wrapper's screen rectangle is its page box (zoom 1, no scroll).
function layOut(C) {
  for (const item of C.state.selectableItems) {
    item.el.getBoundingClientRect = () => {
      const b = C.itemWorldAABB(item);
      return { left: b.x, top: b.y, right: b.x + b.w, bottom: b.y + b.h, width: b.w, height: b.h };
    };
  }
}

function at(window, el) {
  window.document.elementFromPoint = () => el;
}

const zone = (C, x, y) => {
  const z = C.resizeCursors.detectResizeZone(x, y);
  return z ? z.handle : null;
};

test('bands of one unframed box, text, a toolbar and a turned shape', () => withPage(async (app) => {
  const { C, window } = app;
  const box = addNote(app, 100, 100, 200, 100, 'box');
  layOut(C);
  C.selectItem(box);
  // Right edge x = 300, middle y = 150.
  [
    [305, 150, 'e'], [280, 150, 'e'], [270, 150, null], [311, 150, null], [295, 95, 'ne'], [100, 150, 'w'],
    [200, 92, 'n'], [200, 205, 's'], [320, 95, null], [95, 250, null],
  ].forEach(([x, y, want]) => assert.equal(zone(C, x, y), want, `${x},${y}`));
  assert.equal(C.resizeCursors.bandHit({ left: 0, top: 0, right: 100, bottom: 100 }, 10, 25, 105, -5), 'ne');

  // Over a toolbar inside the box the inner reach is 4 px.
  const bar = window.document.createElement('div');
  bar.className = 'sheet-toolbar';
  box.el.appendChild(bar);
  at(window, bar);
  assert.equal(zone(C, 294, 150), null, 'over a toolbar 6 px inside');
  assert.equal(zone(C, 297, 150), 'e');
  at(window, null);

  // A text box reaches 15 px in.
  const text = C.createFinalizedTextBox(400, 100, 200, 100, 'words', '#fff');
  layOut(C);
  C.selectItem(text);
  assert.equal(zone(C, 580, 150), null, 'text 20 px inside');
  assert.equal(zone(C, 590, 150), 'e');

  // A shape turned by 90 degrees: its long edges now run up and down.
  const shape = C.createFinalizedShape(100, 400, 200, 100, 'rect', '#fff', 'transparent', 0, 0, undefined, { rotation: 90 });
  layOut(C);
  C.selectItem(shape);
  // Centre (200, 450); turned, it spans x 150..250 and y 350..550.
  assert.equal(zone(C, 200, 345), 'w', 'its west edge is on top');
  assert.equal(zone(C, 255, 450), 'n');
  assert.equal(zone(C, 145, 450), 's');
  assert.equal(zone(C, 200, 450), null);
}));

test('the union of two or more, the smaller member, and items that show no band', () => withPage(async (app) => {
  const { C, window } = app;
  const big = addNote(app, 100, 100, 400, 300, 'big');
  const small = addNote(app, 420, 300, 150, 150, 'small');
  layOut(C);
  C.selectItem(big);
  C.selectItem(small, true);
  // The union spans 100..570 by 100..450; the small one's right edge is the union's.
  const hit = C.resizeCursors.detectResizeZone(575, 380);
  assert.deepEqual([hit.handle, hit.selection, hit.item === small], ['e', true, true]);
  assert.equal(C.resizeCursors.detectResizeZone(105, 250).item, big);
  assert.equal(zone(C, 495, 250), null, 'the big one\'s own edge inside the union');
  assert.equal(zone(C, 425, 380), null, 'the small one\'s west edge inside the union');

  // A neighbour under the outside band stays clickable.
  const other = addNote(app, 100, 455, 100, 50, 'other');
  layOut(C);
  at(window, other.el);
  assert.equal(zone(C, 150, 458), null);
  at(window, null);
  assert.equal(zone(C, 150, 458), 's');

  // Shaded, locked, a stack icon, a text box being edited: none.
  const lone = addNote(app, 700, 100, 200, 100, 'lone');
  layOut(C);
  C.selectItem(lone);
  assert.equal(zone(C, 905, 150), 'e');
  const cases = [
    ['shaded', () => { lone.shaded = true; }, () => { lone.shaded = false; }],
    ['locked', () => { lone.layoutLocked = true; }, () => { lone.layoutLocked = false; }],
    ['stack', () => { lone.type = 'stack'; }, () => { lone.type = 'note'; }],
    ['editing', () => lone.el.classList.add('editing'), () => lone.el.classList.remove('editing')],
    ['page lock', () => { C.state.pageSettings.layoutLocked = true; }, () => { C.state.pageSettings.layoutLocked = false; }],
    ['another tool', () => { C.state.currentTool = 'pen'; }, () => { C.state.currentTool = 'select'; }],
    ['a drag running', () => { C.state.draggingItem = lone; }, () => { C.state.draggingItem = null; }],
  ];
  cases.forEach(([what, on, off]) => {
    on();
    assert.equal(zone(C, 905, 150), null, what);
    off();
  });
  assert.equal(zone(C, 905, 150), 'e');
  // Over an item tab or a chip tab, never.
  const tab = window.document.createElement('div');
  tab.className = 'vx-chip-tab';
  C.dom.fileLayer.appendChild(tab);
  at(window, tab);
  assert.equal(zone(C, 905, 150), null);
  // Over a tool window drawn above the page (the image editor), never.
  const win = window.document.createElement('div');
  window.document.body.appendChild(win);
  at(window, win);
  assert.equal(zone(C, 905, 150), null);
  at(window, C.dom.fileLayer);
  assert.equal(zone(C, 905, 150), 'e');
  // Nor through a window drawn over the canvas, as the Info window is.
  const info = window.document.createElement('div');
  info.className = 'info-window';
  C.dom.container.appendChild(info);
  at(window, info);
  assert.equal(zone(C, 895, 150), null);
  at(window, lone.el);
  assert.equal(zone(C, 895, 150), 'e');
  at(window, null);
}));

test('the cursor follows the band; a press there resizes as one record, deeper it moves', () => withPage(async (app) => {
  const { C, window } = app;
  const box = addNote(app, 100, 100, 200, 100, 'box');
  layOut(C);
  C.selectItem(box);
  const body = window.document.body;
  const frame = () => new Promise((r) => window.requestAnimationFrame(() => r()));
  // The element under the pointer draws the cursor; the mark follows it and goes with the band.
  const marked = () => Array.from(window.document.querySelectorAll('.rc-at-ns, .rc-at-ew, .rc-at-nesw, .rc-at-nwse'));
  at(window, box.el);
  pointer(window, window.document, 'pointermove', 305, 150);
  await frame();
  assert.equal(body.classList.contains('rc-cursor-ew'), true);
  assert.deepEqual(marked(), [box.el]);
  assert.equal(box.el.classList.contains('rc-at-ew'), true);
  at(window, C.dom.fileLayer);
  pointer(window, window.document, 'pointermove', 95, 95);
  await frame();
  assert.deepEqual(['rc-cursor-nwse', 'rc-cursor-ew'].map((c) => body.classList.contains(c)), [true, false]);
  assert.deepEqual(marked(), [C.dom.fileLayer]);
  assert.equal(C.dom.fileLayer.classList.contains('rc-at-nwse'), true);
  pointer(window, window.document, 'pointermove', 200, 150);
  await frame();
  assert.deepEqual([body.classList.contains('rc-cursor-nwse'), marked()], [false, []]);
  pointer(window, window.document, 'pointermove', 95, 95);
  await frame();
  window.dispatchEvent(new window.Event('blur'));
  assert.equal(body.classList.contains('rc-cursor-nwse'), false);
  assert.deepEqual(marked(), []);
  at(window, null);

  C.state.undoStack.length = 0;
  pointer(window, box.el, 'pointerdown', 305, 150);
  pointer(window, window.document, 'pointermove', 345, 150);
  pointer(window, window.document, 'pointerup', 345, 150);
  assert.deepEqual([box.x, box.y, box.w, box.h], [100, 100, 240, 100]);
  assert.equal(C.state.undoStack.length, 1);
  assert.equal(C.state.undoStack[0].type, 'resize');

  // Deeper inside, the same press moves the box.
  pointer(window, box.el, 'pointerdown', 200, 150);
  pointer(window, window.document, 'pointermove', 230, 150);
  await frame();
  pointer(window, window.document, 'pointerup', 230, 150);
  assert.deepEqual([box.x, box.w], [130, 240]);
  assert.equal(C.state.undoStack[C.state.undoStack.length - 1].type, 'move');

  // A press on a shade chevron in the band is left to the chevron.
  layOut(C);
  const chev = window.document.createElement('button');
  chev.className = 'item-shade-chevron';
  box.el.appendChild(chev);
  const ev = pointer(window, chev, 'pointerdown', 135, 105);
  assert.equal(C.state.resizingItem, null);
  assert.equal(ev.defaultPrevented, false);
  pointer(window, window.document, 'pointerup', 135, 105);
}));
