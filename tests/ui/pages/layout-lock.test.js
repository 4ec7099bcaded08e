'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage, addNote, drag, pointer, plain } = require('../page-fixtures.js');

const settingsFile = (app) => path.join(app.dataDir, 'page_1', 'page-settings.json');
const readSettings = (app) => JSON.parse(fs.readFileSync(settingsFile(app), 'utf8'));
const same = (actual, expected, message) => assert.deepEqual(plain(actual), expected, message);
const tick = () => new Promise((r) => setTimeout(r, 30));

// A stand-in box of the graph type: only its type matters to the lock.
function addGraph(app, x, y) {
  const { C } = app;
  const el = C.createSelectableWrapper(x, y, 480, 320);
  el.classList.add('vedaved-graph-wrapper');
  C.dom.fileLayer.appendChild(el);
  return C.registerSelectable(el, 'vedaved-graph', {});
}

// Where an item is shown on the page: its left and top moved by the translations that lead
// its own transform and those of the elements up to and including the file layer.
function shownAt(C, item) {
  let x = parseFloat(item.el.style.left) || 0;
  let y = parseFloat(item.el.style.top) || 0;
  for (let el = item.el; el && el !== C.dom.fileLayer.parentElement; el = el.parentElement) {
    const m = /^translate\((-?[\d.]+)(?:px)?, (-?[\d.]+)(?:px)?\)/.exec(el.style.transform);
    if (m) {
      x += Number(m[1]);
      y += Number(m[2]);
    }
  }
  return { x, y };
}
const layerOrder = (C) => Array.from(C.dom.fileLayer.childNodes, (n) => (n.dataset ? n.dataset.itemId : `#${n.nodeType}`));

function barRows(document, label) {
  const btn = [...document.querySelectorAll('.menu-bar-item')].find((b) => b.textContent === label);
  btn.click();
  const rows = [...document.querySelectorAll('.context-menu.cm-root .cm-item')].map((r) => ({ row: r, label: r.querySelector('.cm-label').textContent }));
  btn.click();
  return rows;
}

test('snap and bound: rack units, Alt, the bound, height presets and size limits', () => withPage(async (app) => {
  const { C } = app;
  const { snapAndBound } = C._layoutLock;
  const snap = { rackSnap: true, bound: null };
  const bound = { rackSnap: false, bound: { w: 800, h: 176 } };
  const rows = [
    ['y 70 snaps to 88', { x: 13, y: 70, w: 100, h: 50 }, { snapY: true }, snap, { x: 13, y: 88, w: 100, h: 50 }],
    ['Alt keeps 70', { x: 13, y: 70, w: 100, h: 50 }, { altKey: true, snapY: true }, snap, { x: 13, y: 70, w: 100, h: 50 }],
    ['h 10 gives one unit', { x: 0, y: 0, w: 100, h: 10 }, { snapH: true }, snap, { x: 0, y: 0, w: 100, h: 44 }],
    ['x and w when asked', { x: 30, y: 0, w: 10, h: 44 }, { snapX: true, snapW: true }, snap, { x: 44, y: 0, w: 44, h: 44 }],
    ['no snapping when off', { x: 0, y: 70, w: 100, h: 10 }, { snapH: true }, { rackSnap: false }, { x: 0, y: 70, w: 100, h: 10 }],
    ['a 1000-wide item narrowed to 800', { x: 300, y: 150, w: 1000, h: 60 }, {}, bound, { x: 0, y: 116, w: 800, h: 60 }],
    ['kept inside from the top left', { x: -40, y: -5, w: 100, h: 60 }, {}, bound, { x: 0, y: 0, w: 100, h: 60 }],
    ['snapped height kept at or above the type minimum', { x: 0, y: 0, w: 500, h: 300 }, { snapH: true, minH: 320 }, snap, { x: 0, y: 0, w: 500, h: 352 }],
    ['snapped height kept at or below the type maximum', { x: 0, y: 0, w: 100, h: 200 }, { snapH: true, maxH: 100 }, snap, { x: 0, y: 0, w: 100, h: 88 }],
  ];
  for (const [name, rect, opts, page, want] of rows) same(snapAndBound(rect, opts, page), want, name);

  // Bounds: rounded first, both sides at least 1, anything else clears.
  C.setCanvasBound({ w: 800.4, h: 175.6 });
  same(C.getCanvasBound(), { w: 800, h: 176 });
  await tick();
  same(readSettings(app).canvasBound, { w: 800, h: 176 });
  for (const bad of [{ w: 0.4, h: 100 }, { w: NaN, h: 5 }, { w: -3, h: 9 }, null, 'x']) {
    C.setCanvasBound({ w: 800, h: 176 });
    C.setCanvasBound(bad);
    assert.equal(C.getCanvasBound(), null, JSON.stringify(bad));
    assert.equal(C.state.pageSettings.canvasBound, null);
  }

  // Height presets: 0 gives one unit, 12 gives eight; one `resize` record each.
  const a = addNote(app, 10, 20, 300, 100, 'a');
  C.state.undoStack.length = 0;
  C.applyRackHeightPreset(a, 0);
  assert.equal(a.h, 44);
  C.applyRackHeightPreset(a, 12, { width19: true });
  same({ w: a.w, h: a.h }, { w: 1824, h: 352 });
  same(C.state.undoStack.map((r) => r.type), ['resize', 'resize']);
  await C.undo();
  same({ w: a.w, h: a.h }, { w: 300, h: 44 });
}));

test('dragging with rack snap lands on a unit, Alt places freely, a bound narrows in one undo step', () => withPage(async (app) => {
  const { C, window } = app;
  const a = addNote(app, 0, 0, 100, 50, 'a');
  C.setRackSnap(true);
  await tick();
  assert.equal(readSettings(app).rackSnap, true);
  // Grab at (10, 10), let go 70 lower.
  drag(window, a.el, 10, 10, 10, 80);
  same({ x: a.x, y: a.y }, { x: 0, y: 88 });
  // Alt held once the drag runs (Alt at the press draws a wire instead).
  pointer(window, a.el, 'pointerdown', 10, 98);
  pointer(window, window.document, 'pointermove', 10, 130, { altKey: true });
  pointer(window, window.document, 'pointermove', 10, 168, { altKey: true });
  pointer(window, window.document, 'pointerup', 10, 168, { altKey: true });
  same({ x: a.x, y: a.y }, { x: 0, y: 158 });

  C.setRackSnap(false);
  C.setCanvasBound({ w: 800, h: 176 });
  const wide = addNote(app, 0, 300, 1000, 60, 'wide');
  C.state.undoStack.length = 0;
  drag(window, wide.el, 500, 310, 520, 330);
  same({ x: wide.x, y: wide.y, w: wide.w, h: wide.h }, { x: 0, y: 116, w: 800, h: 60 });
  assert.equal(C.state.undoStack.length, 1);
  assert.equal(C.state.undoStack[0].type, 'resize');
  await C.undo();
  same({ x: wide.x, y: wide.y, w: wide.w, h: wide.h }, { x: 0, y: 300, w: 1000, h: 60 });
  await C.redo();
  same({ x: wide.x, y: wide.y, w: wide.w, h: wide.h }, { x: 0, y: 116, w: 800, h: 60 });

  // Resizing snaps the height; Alt leaves it.
  C.setCanvasBound(null);
  C.setRackSnap(true);
  const b = addNote(app, 200, 0, 100, 88, 'b');
  C.selectItem(b);
  const grip = b.el.querySelector('.resize-handle[data-handle="s"]');
  drag(window, grip, 250, 88, 250, 20);
  assert.equal(b.h, 44);
  pointer(window, b.el.querySelector('.resize-handle[data-handle="s"]'), 'pointerdown', 250, 44);
  pointer(window, window.document, 'pointermove', 250, 74, { altKey: true });
  pointer(window, window.document, 'pointerup', 250, 74, { altKey: true });
  assert.equal(b.h, 74);
}));

test('a large snapped drag shows the held item by a translation and drops it on its unit', () => withPage(async (app) => {
  const { C, window } = app;
  const notes = [];
  for (let i = 0; i < 30; i += 1) notes.push(addNote(app, i * 60, 0, 50, 30, `n${i}`));
  const held = notes[10];
  held.el.style.transform = 'rotate(10deg)';
  C.setRackSnap(true);
  C.deselectAll();
  notes.forEach((n) => C.selectItem(n, true));
  C.state.undoStack.length = 0;
  const before = layerOrder(C);
  const frame = () => new Promise((r) => window.requestAnimationFrame(() => r()));
  pointer(window, held.el, 'pointerdown', 625, 15);
  pointer(window, window.document, 'pointermove', 630, 85);
  await frame();
  await frame();
  same({ x: held.x, y: held.y }, { x: 605, y: 88 }, 'the held item snaps');
  same({ x: notes[0].x, y: notes[0].y }, { x: 5, y: 70 }, 'the others follow the pointer');
  assert.deepEqual([held.el.style.left, held.el.style.top], ['600px', '0px'], 'no new left and top while lifted');
  assert.equal(held.el.style.transform, 'rotate(10deg)', 'its own transform untouched');
  same(shownAt(C, held), { x: 605, y: 88 }, 'shown at its snapped place');
  same(shownAt(C, notes[0]), { x: 5, y: 70 });
  pointer(window, window.document, 'pointermove', 640, 130);
  await frame();
  await frame();
  same(shownAt(C, held), { x: held.x, y: held.y }, 'and follows on the next frame');
  same({ x: held.x, y: held.y }, { x: 615, y: 132 });
  pointer(window, window.document, 'pointermove', 630, 85);
  pointer(window, window.document, 'pointerup', 630, 85);
  assert.deepEqual(layerOrder(C), before, 'every element back at its place');
  assert.deepEqual([held.el.style.left, held.el.style.top, held.el.style.transform], ['605px', '88px', 'rotate(10deg)']);
  assert.deepEqual([notes[0].el.style.left, notes[0].el.style.top], ['5px', '70px']);
  assert.equal(C.state.undoStack.length, 1);
  assert.equal(C.state.undoStack[0].type, 'move');
  await C.undo();
  same({ x: held.x, y: held.y }, { x: 600, y: 0 });
  assert.equal(held.el.style.transform, 'rotate(10deg)');
}));

test('a snapped held item that holds the focus stays where it is in the page and keeps it', () => withPage(async (app) => {
  const { C, window } = app;
  const notes = [];
  for (let i = 0; i < 30; i += 1) notes.push(addNote(app, i * 60, 0, 50, 30, `n${i}`));
  const held = notes[10];
  const input = window.document.createElement('input');
  held.el.appendChild(input);
  input.focus();
  C.setRackSnap(true);
  C.deselectAll();
  notes.forEach((n) => C.selectItem(n, true));
  const frame = () => new Promise((r) => window.requestAnimationFrame(() => r()));
  pointer(window, held.el, 'pointerdown', 625, 15);
  pointer(window, window.document, 'pointermove', 630, 85);
  await frame();
  await frame();
  assert.equal(held.el.parentNode, C.dom.fileLayer);
  assert.equal(window.document.activeElement, input);
  same(shownAt(C, held), { x: 605, y: 88 });
  pointer(window, window.document, 'pointerup', 630, 85);
  assert.deepEqual([held.el.style.left, held.el.style.top, held.el.style.transform], ['605px', '88px', '']);
  assert.equal(window.document.activeElement, input);
}));

test('many lifted items kept apart are shown at their places in either kind of lift and come back in order', () => withPage(async (app) => {
  const { C, window } = app;
  const frame = () => new Promise((r) => window.requestAnimationFrame(() => r()));
  const rows = [
    // [case, notes on the page, selected, how the drag ends]
    ['the file layer moves, dropped', 31, 30, 'pointerup'],
    ['the lift layer moves, dropped', 80, 30, 'pointerup'],
    ['the lift layer moves, cancelled', 80, 30, 'pointercancel'],
  ];
  for (const [name, count, selected, end] of rows) {
    const notes = [];
    for (let i = 0; i < count; i += 1) notes.push(addNote(app, i * 60, 0, 50, 30, `n${i}`));
    const moving = notes.slice(0, selected);
    const held = notes[10];
    C.setRackSnap(true);
    C.setCanvasBound({ w: 1800, h: 400 });
    C.deselectAll();
    moving.forEach((n) => C.selectItem(n, true));
    const before = layerOrder(C);
    pointer(window, held.el, 'pointerdown', 625, 15);
    // Far right: the held item snaps and the last ten or more are held at the bound's edge.
    for (const x of [1225, 1245]) {
      pointer(window, window.document, 'pointermove', x, 85);
      await frame();
      await frame();
      assert.ok(moving.filter((n) => n.x === 1750).length >= 10, `${name}: ten or more held at the edge`);
      moving.forEach((n) => same(shownAt(C, n), { x: n.x, y: n.y }, `${name}: ${n.id} shown where it stands`));
      same({ x: held.x, y: held.y }, { x: x - 25, y: 88 }, name);
    }
    pointer(window, window.document, end, 1245, 85);
    assert.deepEqual(layerOrder(C), before, `${name}: every element back at its place`);
    assert.equal(C.dom.fileLayer.style.transform, '', name);
    notes.forEach((n, i) => {
      const at = end === 'pointerup' && i < selected ? { x: Math.min(i * 60 + 620, 1750), y: n === held ? 88 : 70 } : { x: i * 60, y: 0 };
      same({ x: n.x, y: n.y }, at, `${name}: ${n.id}`);
      assert.deepEqual([n.el.style.left, n.el.style.top, n.el.style.transform], [`${at.x}px`, `${at.y}px`, ''], `${name}: ${n.id}`);
    });
    C.clearPage();
  }
}));

test('a lifted drag keeps items that leave the bound inside it, and the selection box follows every shown place', () => withPage(async (app) => {
  const { C, window } = app;
  const notes = [];
  for (let i = 0; i < 30; i += 1) notes.push(addNote(app, i * 60, 0, 50, 30, `n${i}`));
  const held = notes[10];
  const last = notes[29];
  C.setRackSnap(true);
  C.setCanvasBound({ w: 1800, h: 400 });
  C.deselectAll();
  notes.forEach((n) => C.selectItem(n, true));
  const frame = () => new Promise((r) => window.requestAnimationFrame(() => r()));
  const boxShown = () => {
    const st = C.dom.selectionBox.style;
    const m = /translate\((-?[\d.]+)(?:px)?, (-?[\d.]+)(?:px)?\)/.exec(st.transform) || [0, 0, 0];
    return { x: parseFloat(st.left) + Number(m[1]), y: parseFloat(st.top) + Number(m[2]), w: parseFloat(st.width), h: parseFloat(st.height) };
  };
  pointer(window, held.el, 'pointerdown', 625, 15);
  // Inside the bound all but the held item follow the picture untouched.
  pointer(window, window.document, 'pointermove', 630, 85);
  await frame();
  await frame();
  same({ x: last.x, y: last.y }, { x: 1745, y: 70 });
  same({ x: held.x, y: held.y }, { x: 605, y: 88 });
  same(boxShown(), plain(C.unionItemBounds(notes)));
  // Further right the last item would cross the bound's edge and is held at it.
  pointer(window, window.document, 'pointermove', 680, 85);
  await frame();
  await frame();
  assert.ok(last.x + last.w <= 1800, `the last item stays inside the bound (${last.x} + ${last.w})`);
  same({ x: notes[0].x, y: notes[0].y }, { x: 55, y: 70 });
  same(boxShown(), plain(C.unionItemBounds(notes)));
  assert.equal(boxShown().x + boxShown().w, 1800);
  // Back inside, it follows the picture again.
  pointer(window, window.document, 'pointermove', 630, 85);
  await frame();
  await frame();
  same({ x: last.x, y: last.y, w: last.w }, { x: 1745, y: 70, w: 50 });
  same(boxShown(), plain(C.unionItemBounds(notes)));
  pointer(window, window.document, 'pointerup', 630, 85);
  assert.deepEqual([last.el.style.left, last.el.style.top], ['1745px', '70px']);
}));

test('item flags: one record per change, none on a repeat, graphs refused; only an own lock blocks Delete', () => withPage(async (app) => {
  const { C, document } = app;
  const a = addNote(app, 10, 10, 100, 50, 'a');
  const g = addGraph(app, 300, 10);
  C.state.undoStack.length = 0;
  C.state.isDirty = false;

  assert.equal(C.setItemHideInOperate(a, true), true);
  assert.equal(a.el.classList.contains('item-hide-in-operate'), true);
  assert.equal(C.state.isDirty, true);
  assert.equal(C.setItemHideInOperate(a, true), false);
  assert.equal(C.setItemHideInOperate(g, true), false);
  assert.equal(g.hideInOperate, undefined);
  assert.equal(C.setItemLayoutLocked(a, true), true);
  assert.equal(C.setItemLayoutLocked(a, true), false);
  same(C.state.undoStack.map((r) => r.type), ['itemOperateHide', 'itemLayoutLock']);
  await C.undo();
  assert.equal(a.layoutLocked, false);
  assert.equal(a.el.classList.contains('item-layout-locked'), false);
  await C.undo();
  assert.equal(a.el.classList.contains('item-hide-in-operate'), false);
  await C.redo();
  assert.equal(a.hideInOperate, true);

  // Outside Operate both are shown; in Operate both hide and a plain item stays.
  const plainItem = addNote(app, 10, 200, 50, 50, 'plain');
  same([a, g, plainItem].map((it) => C.isOperateHidden(it)), [false, false, false]);
  C.setOperateMode(true);
  same([a, g, plainItem].map((it) => C.isOperateHidden(it)), [true, true, false]);
  C.setOperateMode(false);

  // The page lock alone never blocks Delete.
  C.setLayoutLocked(true);
  C.selectItem(plainItem);
  assert.equal(C.refuseDeleteIfLocked(), false);
  assert.equal(C.deleteSelected(), true);
  C.setLayoutLocked(false);
  C.setItemLayoutLocked(a, true);
  C.selectItem(a);
  assert.equal(C.refuseDeleteIfLocked(), true);
  assert.equal(C.deleteSelected(), false);
  assert.equal(document.querySelector('.toast').textContent.includes('Unlock the item before deleting.'), true);

  // The context menu offers both flags (no hide entry on a graph).
  const labels = (item) => C._layoutLock.menuEntries({ clickedWrapper: item.el }).map((e) => e.label);
  same(labels(a), ['Unlock Position', 'Hide in Operate']);
  same(labels(g), ['Lock Position']);
  C._layoutLock.menuEntries({ clickedWrapper: g.el })[0].action();
  assert.equal(g.layoutLocked, true);
}));

test('Operate hides a wired graph and its wire, leaves the selection; Unlock Layout brings them back', () => withPage(async (app) => {
  const { C, document, window } = app;
  const knob = addNote(app, 10, 10, 100, 50, 'knob');
  const g = addGraph(app, 300, 10);
  const conn = C.addConnection(knob.id, g.id);
  const wire = () => (conn.lineObj || C.state.connections[0].lineObj).group.style.display;
  C.selectAll();
  assert.equal(C.state.selectedItems.size, 2);

  C.handleMenuAction('toggleOperateMode');
  assert.equal(document.body.classList.contains('operate-mode'), true);
  assert.equal(document.body.classList.contains('layout-locked'), true);
  assert.equal(wire(), 'none');
  same([...C.state.selectedItems].map((it) => it.id), [knob.id]);
  assert.equal(g.el.classList.contains('selected'), false);
  C.deselectAll();
  C.selectAll();
  same([...C.state.selectedItems].map((it) => it.id), [knob.id], 'Select All skips what Operate hides');
  same(barRows(document, 'Page').filter((r) => r.row.id).map((r) => r.label), ['Unlock Layout', 'Exit Operate']);
  await tick();
  same([readSettings(app).layoutLocked, readSettings(app).operateMode], [false, true]);

  // A wire drawn now to a hidden item starts hidden; flagging an item hides its wires at once.
  const other = addNote(app, 10, 200, 100, 50, 'other');
  const late = C.addConnection(other.id, g.id);
  C.updateConnections();
  assert.equal(late.lineObj.group.style.display, 'none');
  const third = addNote(app, 200, 300, 100, 50, 'third');
  const plainWire = C.addConnection(knob.id, third.id);
  C.updateConnections();
  assert.equal(plainWire.lineObj.group.style.display, '');
  C.setItemHideInOperate(third, true);
  assert.equal(plainWire.lineObj.group.style.display, 'none');

  // A locked page does not move items.
  const x0 = knob.x;
  drag(window, knob.el, 20, 20, 120, 20);
  assert.equal(knob.x, x0);

  C.handleMenuAction('toggleLayoutLock'); // Unlock Layout leaves Operate too
  assert.equal(C.isOperateMode(), false);
  assert.equal(C.isLayoutLocked(), false);
  assert.equal(document.body.classList.contains('operate-mode'), false);
  assert.equal(wire(), '');
  same(barRows(document, 'Page').filter((r) => r.row.id).map((r) => r.label), ['Lock Layout', 'Operate']);
  await tick();
  same([readSettings(app).layoutLocked, readSettings(app).operateMode], [false, false]);

  // Leaving Operate by its own toggle keeps the lock as it was.
  C.setLayoutLocked(true);
  C.setOperateMode(true);
  C.setOperateMode(false);
  assert.equal(C.isLayoutLocked(), true);

  // After a reload in Operate a wire to a flagged item is still hidden (the wires are drawn
  // before the page's settings are read).
  C.setOperateMode(true);
  await C.savePage(1);
  await C.loadPage(1);
  const reloaded = C.state.connections.find((cn) => cn.fromId === knob.id && cn.toId === third.id);
  assert.equal(C.findItemById(third.id).hideInOperate, true);
  assert.equal(C.isOperateMode(), true);
  assert.equal(reloaded.lineObj.group.style.display, 'none');
}));
