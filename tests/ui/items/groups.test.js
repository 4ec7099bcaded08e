'use strict';
// Groups: grouping a selection, scaling to fit, the full-size limit, display modes, deleting
// with undo, page entries and loading, drops (z order, never into a descendant), the action
// button, renaming, a child dragged out, the history of every record type, pasting with fresh
// ids, children that are replaced or removed for good, and colours from a page file.
const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, addNote, pointer, drag, key, plain } = require('../page-fixtures.js');

const rect = (it) => [it.x, it.y, it.w, it.h];
const same = (actual, expected, msg) => assert.deepEqual(plain(actual), plain(expected), msg);
const idsOf = (list) => Array.from(list, (it) => it.id);

function groupOfTwo(C) {
  const a = C.createFinalizedShape(100, 100, 50, 50, 'rect');
  const b = C.createFinalizedShape(300, 200, 40, 40, 'oval');
  C.selectItem(a, false);
  C.selectItem(b, true);
  const g = C.groupSelection();
  return { a, b, g };
}

// jsdom has no layout: the group's wrapper and content report the boxes their styles say.
function layOutGroup(g) {
  g.el.getBoundingClientRect = () => ({ left: g.x, top: g.y, right: g.x + g.w, bottom: g.y + g.h, width: g.w, height: g.h });
  g.contentEl.getBoundingClientRect = () => ({ left: g.x, top: g.y, right: g.x + g.fullW * g.scale, bottom: g.y + g.fullH * g.scale, width: g.fullW * g.scale, height: g.fullH * g.scale });
}

test('grouping, scaling to fit, the full-size limit and the display modes', () => withPage(async (app) => {
  const { C, window } = app;
  const { a, b, g } = groupOfTwo(C);
  same(rect(g), [84, 84, 272, 172]);
  same([rect(a), rect(b)], [[16, 16, 50, 50], [216, 116, 40, 40]]);
  same(idsOf(C.state.selectableItems), [g.id], 'the children left the page list');
  same(idsOf(C.state.selectedItems), [g.id]);
  same([a.parentGroup, b.parentGroup], [g.id, g.id]);
  assert.equal(C.findItemById(a.id), a, 'children are still found by id');
  assert.equal(C.findChildById(b.id).group, g);
  assert.equal(C.state.undoStack.at(-1).type, 'createGroup');

  g.w = 136;
  C.onItemResized(g);
  assert.equal(g.scale, 0.5);
  assert.equal(g.contentEl.style.transform, 'translate(0px, 43px) scale(0.5)');
  assert.equal(g.actionBtn.title, 'Restore to full size');

  // Never past the full size, through the handle: the opposite edge stays.
  g.w = 272;
  C.onItemResized(g);
  C.selectItem(g, false);
  drag(window, g.el.querySelector(':scope > .rh-se'), 356, 256, 456, 356);
  same(rect(g), [84, 84, 272, 172]);
  drag(window, g.el.querySelector(':scope > .rh-w'), 84, 170, 34, 170);
  same(rect(g), [84, 84, 272, 172]);
  drag(window, g.el.querySelector(':scope > .rh-w'), 84, 170, 184, 170);
  same(rect(g), [184, 84, 172, 172]);

  // 30 high: the title bar only. An empty group's full size follows it.
  g.h = 30;
  C.onItemResized(g);
  assert.ok(g.el.classList.contains('titlebar-only'));
  assert.equal(g.innerEl.hidden, true);
  const empty = C.createEmptyGroup();
  assert.equal(empty.w, 200);
  assert.equal(empty.emptyEl.textContent, empty.h >= 100 ? 'Empty group.\nDrag something here to add it' : 'empty');
  empty.w = 500;
  empty.h = 400;
  C.onItemResized(empty);
  same([empty.fullW, empty.fullH, empty.isCompact], [500, 400, true]);
  empty.w = 90;
  empty.h = 60;
  C.onItemResized(empty);
  assert.equal(empty.emptyEl.textContent, 'empty');

  // One selected item: Ctrl+G does nothing; the key groups two.
  C.selectItem(empty, false);
  const before = C.state.selectableItems.length;
  key(window, 'g', { ctrlKey: true, code: 'KeyG' });
  assert.equal(C.state.selectableItems.length, before);
}));

test('deleting a group leaves its children; undo brings it back with both inside; redo again', () => withPage(async (app) => {
  const { C } = app;
  const { a, b, g } = groupOfTwo(C);
  g.w = 136;
  C.onItemResized(g);
  C.selectItem(g, false);
  C.deleteSelected();
  same(C.state.selectableItems.map((it) => it.id), [a.id, b.id]);
  same([rect(a), rect(b)], [[100, 100, 50, 50], [300, 200, 40, 40]], 'released at full size');
  assert.equal(C.state.undoStack.at(-1).type, 'deleteWithGroups');
  await C.undo();
  const back = C.findItemById(g.id);
  same(back.children.map((c) => c.id), [a.id, b.id]);
  same([rect(back), back.scale], [[84, 84, 136, 172], 0.5]);
  same(C.state.selectableItems.map((it) => it.id), [g.id]);
  assert.equal(a.el.parentNode, back.contentEl, 'the live child, not a copy');
  await C.redo();
  assert.equal(C.findItemById(g.id), null);
  same(C.state.selectableItems.map((it) => it.id).sort(), [a.id, b.id].sort());

  // Undo of the grouping itself, then redo.
  await C.undo(); // the delete
  await C.undo(); // the grouping
  assert.equal(C.findItemById(g.id), null);
  same([rect(a), rect(b)], [[100, 100, 50, 50], [300, 200, 40, 40]]);
  await C.redo();
  same(C.findItemById(g.id).children.map((c) => [c.id, c.x, c.y]), [[a.id, 16, 16], [b.id, 216, 116]]);
}));

test('saved and loaded: children hold geometry and their type keys only', () => withPage(async (app) => {
  const { C } = app;
  const { g } = groupOfTwo(C);
  g.title = 'Lore title';
  const a = g.children[0];
  a.title = 'not written';
  g.groupName = 'Parts';
  C.setGroupColor(g, '#f80');
  g.h = 100;
  C.onItemResized(g);
  await C.savePage(1);
  const page = app.readPage(1);
  assert.equal(page.items.length, 1);
  const entry = page.items[0];
  same([entry.type, entry.fullW, entry.fullH, entry.groupName, entry.groupColor, entry.h], ['group', 272, 172, 'Parts', '#ff8800', 100]);
  const shapeKeys = ['shapeType', 'strokeColor', 'fillColor', 'borderRadius', 'blurAmount', 'lineWidth', 'fillEnabled', 'strokeEnabled',
    'lineWidthEnabled', 'roundingEnabled', 'showTitle'];
  entry.children.forEach((c) => same(Object.keys(c), ['id', 'type', 'x', 'y', 'w', 'h', ...shapeKeys]));
  same(entry.children.map((c) => [c.x, c.y, c.w, c.h]), [[16, 16, 50, 50], [216, 116, 40, 40]]);
  const history = C.state.undoStack.length;
  await C.loadPage(1);
  const back = C.state.selectableItems[0];
  same([back.type, back.groupName, back.groupColor, back.fullW, back.fullH, back.h], ['group', 'Parts', '#ff8800', 272, 172, 100]);
  same(back.children.map((c) => [c.x, c.y, c.w, c.h, c.shapeType]), [[16, 16, 50, 50, 'rect'], [216, 116, 40, 40, 'oval']]);
  assert.equal(C.state.undoStack.length, history, 'loading records nothing');
  assert.equal(C.state.selectableItems.length, 1);
}));

test('drops: the higher group wins, never into itself or a descendant; the action button', () => withPage(async (app) => {
  const { C } = app;
  const low = C.createGroup(0, 0, 300, 300);
  const high = C.createGroup(100, 100, 300, 300);
  const item = C.createFinalizedShape(500, 500, 40, 40, 'rect');
  C.state.lastDragClientX = 150;
  C.state.lastDragClientY = 150;
  assert.equal(C.detectGroupDrop(item), high);
  same([item.parentGroup, item.x, item.y], [high.id, 260, 260], 'clamped inside the full area');
  assert.equal(C.state.undoStack.at(-1).type, 'addToGroup');
  await C.undo();
  same([item.parentGroup, rect(item)], [null, [500, 500, 40, 40]]);
  await C.redo();
  assert.equal(item.parentGroup, high.id);

  // A group never drops into itself or its descendant.
  C.state.lastDragClientX = 50;
  C.state.lastDragClientY = 50;
  C.addItemToGroup(low, high);
  assert.equal(low.parentGroup, high.id);
  assert.equal(C.addItemToGroup(high, low), false);
  assert.equal(C._groups.dropTarget(150, 150, high), null);

  // The highlight follows the drag and goes at its end.
  const other = C.createGroup(600, 0, 200, 200);
  const shape = C.createFinalizedShape(900, 900, 20, 20, 'rect');
  C.updateGroupDropHighlight(650, 50, shape);
  assert.ok(other.el.classList.contains('group-drop-target'));
  C.clearGroupDropHighlight();
  assert.equal(other.el.classList.contains('group-drop-target'), false);

  // Shrunken: the button restores; at full size it dissolves.
  C.addItemToGroup(C.createFinalizedShape(620, 20, 30, 30, 'rect'), other);
  other.w = 100;
  other.h = 100;
  C.onItemResized(other);
  other.actionBtn.click();
  same([other.w, other.h], [200, 200]);
  other.actionBtn.click();
  assert.equal(C.findItemById(other.id), null);
  assert.equal(C.state.undoStack.at(-1).type, 'ungroup');
  await C.undo();
  assert.ok(C.findItemById(other.id));
}));

test('entering, click-through, a child drag inside and a child dragged out', () => withPage(async (app) => {
  const { C, window, document } = app;
  const { a, b, g } = groupOfTwo(C);
  layOutGroup(g);
  const p = (type, x, y, target = document) => pointer(window, target, type, x, y);

  // Click-through on the first child: entered, the child selected, a drag inside.
  p('pointerdown', 110, 110, g.el);
  assert.equal(g.isEntered, true);
  same(idsOf(C.state.selectedItems), [a.id]);
  p('pointermove', 130, 120);
  p('pointerup', 130, 120);
  same([a.x, a.y], [36, 26]);
  same(plain(C.state.undoStack.at(-1)), { type: 'childMove', childId: a.id, groupId: g.id, oldX: 16, oldY: 16, newX: 36, newY: 26 });
  await C.undo();
  same([a.x, a.y], [16, 16]);

  // Escape leaves the group.
  key(window, 'Escape');
  assert.equal(g.isEntered, false);

  // Dragged out past the edge: popped out, handed to the page drag, one record at the end.
  a.el.getBoundingClientRect = () => ({ left: g.x + a.x, top: g.y + a.y, right: 0, bottom: 0, width: a.w, height: a.h });
  const before = C.state.undoStack.length;
  p('pointerdown', 110, 110, g.el);
  p('pointermove', 200, 110);
  p('pointermove', 400, 110);
  assert.equal(a.parentGroup, null);
  assert.ok(C.state.selectableItems.includes(a));
  p('pointermove', 600, 120);
  await new Promise((r) => setTimeout(r, 40));
  p('pointerup', 600, 120);
  assert.equal(C.state.undoStack.length, before + 1);
  const rec = C.state.undoStack.at(-1);
  same([rec.type, rec.relX, rec.relY, rec.childId, rec.groupId], ['removeFromGroup', 16, 16, a.id, g.id]);
  same(idsOf(g.children), [b.id]);
  await C.undo();
  assert.ok(g.children.includes(a));
  same([a.x, a.y, a.parentGroup], [16, 16, g.id]);
  await C.redo();
  assert.equal(a.parentGroup, null);
  same([a.x, a.y], [rec.newX, rec.newY]);

  // "Remove from Group" and "Rename Group" in the context menu.
  C.addItemToGroup(a, g);
  C.enterGroup(g);
  const menu = C.buildContextMenu({ clickedWrapper: a.el, target: a.el });
  assert.ok(JSON.stringify(menu).includes('Remove from Group'));
  const own = C.buildContextMenu({ clickedWrapper: g.el, target: g.el });
  assert.ok(JSON.stringify(own).includes('Rename Group'));
}));

test('renaming, tint colours and the inspector', () => withPage(async (app) => {
  const { C, window, document } = app;
  const g = C.createGroup(10, 10, 200, 100, null, 'Box', 'red');
  assert.equal(g.groupColor, '#4a9af5', 'not a hex colour: the default');
  assert.equal(g.innerEl.style.backgroundColor, 'rgba(74, 154, 245, 0.12)');
  assert.equal(g.titleEl.style.backgroundColor, 'rgba(74, 154, 245, 0.25)');
  const pop = C._groups.openRename(g);
  const input = pop.querySelector('input');
  same([input.value, input.maxLength], ['Box', 64]);
  input.value = '   ';
  input.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.equal(g.groupName, 'Untitled Group');
  assert.equal(g.nameEl.textContent, 'Untitled Group');
  assert.equal(document.querySelector('.group-rename-popup'), null);
  C._groups.openRename(g).querySelector('input').dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(g.groupName, 'Untitled Group');

  C.setItemTitle(g, 'Named');
  same([g.groupName, g.nameEl.textContent], ['Named', 'Named']);
  C.selectItem(g, false);
  C.showInfoWindow();
  const color = document.querySelector('.info-window .iw-group-color');
  color.value = '#00ff00';
  color.dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.equal(g.groupColor, '#00ff00');
  assert.equal(g.innerEl.style.borderColor, 'rgb(0, 255, 0)');
  C.hideInfoWindow();
}));

test('children replaced or removed for good; pasting gives every child a fresh id', () => withPage(async (app) => {
  const { C } = app;
  const n1 = addNote(app, 100, 100, 60, 40, 'one');
  const n2 = addNote(app, 300, 100, 60, 40, 'two');
  C.connectItems(n1.id, n2.id, { name: 'out' });
  C.selectItem(n1, false);
  C.selectItem(n2, true);
  const g = C.groupSelection();

  // A record that replaces a child puts the new item back in the same group and place.
  const oldSnapshot = C.snapshotItem(n1);
  const newSnapshot = { ...oldSnapshot, text: 'ONE' };
  C.state.isUndoRedoing = true;
  C.removeItemFromScene(n1);
  C.recreateItem(newSnapshot);
  C.state.isUndoRedoing = false;
  C.pushUndo({ type: 'editPalette', oldSnapshot, newSnapshot });
  same(g.children.map((c) => [c.id, c.text, c.x, c.y]), [[n1.id, 'ONE', 16, 16], [n2.id, 'two', 216, 16]]);
  await C.undo();
  same(g.children.map((c) => [c.id, c.text, c.x, c.y]), [[n1.id, 'one', 16, 16], [n2.id, 'two', 216, 16]]);
  assert.equal(C.state.selectableItems.length, 1);

  // Delete a child of the entered group, then undo: back inside.
  const child = g.children[1];
  C.enterGroup(g);
  C.selectItem(child, false);
  C.deleteSelected();
  same(g.children.length, 1);
  await C.undo();
  same(g.children.map((c) => [c.id, c.x, c.y]), [[n1.id, 16, 16], [n2.id, 216, 16]]);

  // Pasting: fresh ids for the group and each child.
  C.exitGroup(g);
  C.selectItem(g, false);
  await C.copySelection();
  await C.pasteFromClipboard();
  await C.clipboard.whenIdle();
  const pasted = C.state.selectableItems.find((it) => it.type === 'group' && it !== g);
  assert.ok(pasted, 'a second group');
  const allIds = [g.id, ...g.children.map((c) => c.id), pasted.id, ...pasted.children.map((c) => c.id)];
  assert.equal(new Set(allIds).size, allIds.length, allIds.join(','));
  same(pasted.children.map((c) => c.text), ['one', 'two']);
  const wires = C.serializeConnections().map((w) => [w.fromId, w.toId, w.name]);
  same(wires, [[n1.id, n2.id, 'out'], [pasted.children[0].id, pasted.children[1].id, 'out']], 'the wire among the children follows');
  assert.equal(C.state.undoStack.at(-1).type, 'paste');

  // Cleared for good: each remaining child's cleanup runs.
  const kids = g.children.slice();
  C.clearPage();
  same(kids.map((k) => k.cleaned), [true, true]);
}));
