'use strict';
// Chip tabs and image stacks: the tab's scale and placing, its chevrons and rename, the
// colour of a new stack, the four layouts, join and the front's deletion, the saved fields
// and their checks, heal after a reload, the wheel and the colour menu with undo, and the
// click that takes the whole stack.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain, pointer } = require('../page-fixtures.js');

const frames = (window, n) => new Promise((resolve) => {
  let left = n;
  const step = () => { left -= 1; if (left <= 0) resolve(); else window.requestAnimationFrame(step); };
  window.requestAnimationFrame(step);
});

const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

function image(C, x, y, w = 100, h = 80, opts) {
  return C.createPastedImage(PIXEL, w, h, x, y, w, h, undefined, false, opts);
}

function layOut(C) {
  for (const item of C.state.selectableItems) {
    item.el.getBoundingClientRect = () => ({ left: item.x, top: item.y, right: item.x + item.w, bottom: item.y + item.h, width: item.w, height: item.h });
  }
}

function setImages(C, values) {
  const real = C.imageSetting;
  C.imageSetting = (name) => (Object.prototype.hasOwnProperty.call(values, name) ? values[name] : real(name));
  return () => { C.imageSetting = real; };
}

test('tab scale and colour of a new stack', () => withPage(async ({ C }) => {
  const { tabScale } = C.chipTabs;
  [[0.5, 2], [0.25, 2], [0.8, 1.25], [1, 1], [2, 1], [0, 1]].forEach(([z, k]) => assert.equal(tabScale(z), k, `zoom ${z}`));
  const { colorFromSetting, clampColor } = C._imageStacks;
  assert.equal(colorFromSetting('accent'), 0);
  assert.equal(colorFromSetting('3'), 3);
  for (let i = 0; i < 50; i += 1) {
    const c = colorFromSetting('random');
    assert.ok(c >= 1 && c <= 6 && Number.isInteger(c), String(c));
  }
  assert.equal(colorFromSetting('random', () => 0.9999), 6);
  assert.deepEqual([99, -3, 2.6, 'x'].map(clampColor), [6, 0, 3, 0]);
}));

test('layouts: row, column and fan from the first member', () => withPage(async ({ C }) => {
  const { layoutPositions } = C._imageStacks;
  const rects = [{ w: 100, h: 50 }, { w: 150, h: 70 }, { w: 60, h: 40 }];
  const o = { x: 10, y: 20 };
  assert.deepEqual(plain(layoutPositions('row', rects, o, { rowGap: 8 })), [{ x: 10, y: 20 }, { x: 118, y: 20 }, { x: 276, y: 20 }]);
  assert.deepEqual(plain(layoutPositions('column', rects, o, { rowGap: 8 })), [{ x: 10, y: 20 }, { x: 10, y: 104 }, { x: 10, y: 208 }]);
  assert.deepEqual(plain(layoutPositions('fan', rects, o, { fanOffset: 24 })), [{ x: 10, y: 20 }, { x: 34, y: 44 }, { x: 58, y: 68 }]);
  assert.deepEqual(plain(layoutPositions('front', rects, o, {})), [o, o, o]);
}));

test('a chip tab: label as text, shown while selected, placed above, scaled, slid', () => withPage(async ({ C, window }) => {
  const a = image(C, 100, 200, 120, 90, { name: '  <b>cat</b>.png ' });
  await frames(window, 2);
  const rec = a.el._vxChipTab;
  assert.ok(rec, 'built');
  assert.equal(a.el.nextSibling, rec.tab);
  assert.equal(rec.labelEl.textContent, '<b>cat</b>.png');
  assert.equal(rec.labelEl.children.length, 0);
  assert.equal(rec.chevL.getAttribute('aria-label'), 'Rotate left');
  assert.equal(rec.chevR.getAttribute('aria-label'), 'Rotate right');
  assert.match(rec.tab.title, /Ctrl-drag onto another image tab to stack\./);
  assert.equal(rec.tab.classList.contains('vx-chip-tab-visible'), false, 'hidden until selected');
  C.selectItem(a);
  await frames(window, 1);
  assert.equal(rec.tab.classList.contains('vx-chip-tab-visible'), true);
  assert.deepEqual([rec.tab.style.left, rec.tab.style.top, rec.tab.style.transform], ['100px', '174px', '']);
  C.setItemTitle(a, 'Cat');
  assert.equal(rec.labelEl.textContent, 'Cat');

  // Below 100 % the tab grows; its width cap shrinks by the same factor.
  C.state.zoom = 0.5;
  C.chipTabs.syncAll();
  assert.equal(rec.tab.style.transform, 'scale(2)');
  assert.equal(rec.tab.style.maxWidth, '60px');
  C.state.zoom = 1;
  C.chipTabs.syncAll();

  // Never and always.
  const restore = setImages(C, { tabVisibility: 'never' });
  C.chipTabs.syncAll();
  assert.equal(rec.tab.classList.contains('vx-chip-tab-visible'), false);
  restore();

  // Shift-slide: three decimals into tabX, removed at 0, the page dirty, no history.
  rec.tab.offsetWidth; // eslint-disable-line no-unused-expressions
  Object.defineProperty(rec.tab, 'offsetWidth', { configurable: true, get: () => 20 });
  const steps = C.state.undoStack.length;
  pointer(window, rec.tab, 'pointerdown', 110, 190, { shiftKey: true });
  pointer(window, window.document, 'pointermove', 143.3333, 190, { shiftKey: true });
  pointer(window, window.document, 'pointerup', 143.3333, 190, { shiftKey: true });
  assert.equal(a.tabX, 0.333, JSON.stringify([a.tabX, rec.naturalW, a.w]));
  assert.equal(C.snapshotItem(a).tabX, 0.333);
  pointer(window, rec.tab, 'pointerdown', 140, 190, { shiftKey: true });
  pointer(window, window.document, 'pointermove', 0, 190, { shiftKey: true });
  pointer(window, window.document, 'pointerup', 0, 190, { shiftKey: true });
  assert.equal('tabX' in a, false);
  assert.equal(C.state.undoStack.length, steps);
}));

test('chevrons: a click turns one step, a drag turns freely with one record, a lock refuses', () => withPage(async ({ C, window }) => {
  const a = image(C, 100, 200);
  await frames(window, 2);
  const rec = a.el._vxChipTab;
  C.selectItem(a);
  const steps = C.state.undoStack.length;
  pointer(window, rec.chevR, 'pointerdown', 10, 10);
  pointer(window, window.document, 'pointerup', 10, 10);
  assert.equal(a.rotation, 10);
  assert.equal(C.state.undoStack.length, steps + 1);
  pointer(window, rec.chevL, 'pointerdown', 10, 10);
  pointer(window, window.document, 'pointermove', 60, 10);
  pointer(window, window.document, 'pointerup', 60, 10);
  assert.equal(a.rotation, 35);
  assert.equal(C.state.undoStack.length, steps + 2);
  await C.undo();
  assert.equal(a.rotation, 10);
  // The tab follows the turned bounds.
  const box = C.itemRotatedAabb(a);
  assert.equal(rec.tab.style.top, `${Math.round(box.y - 26)}px`);
  a.layoutLocked = true;
  pointer(window, rec.chevR, 'pointerdown', 10, 10);
  pointer(window, window.document, 'pointerup', 10, 10);
  assert.equal(a.rotation, 10);
  a.layoutLocked = false;
  // A mixed selection does not turn.
  const other = image(C, 400, 200);
  C.selectItem(other, true);
  pointer(window, rec.chevR, 'pointerdown', 10, 10);
  pointer(window, window.document, 'pointerup', 10, 10);
  assert.equal(a.rotation, 10);
}));

test('rename from the tab: the image name editor sets the title', () => withPage(async ({ C, window }) => {
  const a = image(C, 100, 200, 100, 80, { name: 'pic.png' });
  await frames(window, 2);
  const rec = a.el._vxChipTab;
  C.chipTabs.openRename(rec.tab);
  const input = rec.tab.querySelector('input.vx-chip-tab-rename');
  assert.ok(input);
  assert.equal(input.getAttribute('aria-label'), 'Image name');
  input.value = 'Holiday';
  input.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.equal(a.title, 'Holiday');
  assert.equal(rec.labelEl.textContent, 'Holiday');
  assert.equal(rec.tab.querySelector('input'), null);
  const menu = C.buildContextMenu({ target: rec.labelEl });
  assert.ok(JSON.stringify(menu).includes('Rename'));
}));

test('join, the saved fields, a reload, the front deleted, the click on a member', () => withPage(async (app) => {
  const { C, window } = app;
  const restore = setImages(C, { stackColor: '3' });
  const a = image(C, 100, 100);
  const b = image(C, 400, 300, 150, 60);
  const c = image(C, 700, 300);
  await frames(window, 2);
  assert.equal(C._imageStacks.join(b, a), true);
  assert.deepEqual([a.x, a.y], [400, 300]);
  assert.equal(b.el.classList.contains('vx-img-stack-hidden'), true);
  assert.equal(C.isOperateHidden(b), true);
  assert.equal(a._imgStack.color, 3);
  assert.equal(a.el._vxChipTab.tab.getAttribute('data-stack-color'), '3');
  assert.equal(typeof b._imgStackSlotX, 'number');
  const [fa, fb] = [C.snapshotItem(a), C.snapshotItem(b)];
  assert.equal(fa.imgStackId, fb.imgStackId);
  assert.match(fa.imgStackId, /^imgstk-[0-9a-z]+-[0-9a-z]{1,5}$/);
  assert.deepEqual([fb.imgStackOrder, fa.imgStackOrder, fb.imgStackFront, fa.imgStackFront], [0, 1, undefined, true]);
  assert.deepEqual([fa.imgStackMode, fa.imgStackColor], ['front', 3]);
  assert.equal('imgStackId' in C.snapshotItem(c), false);
  // The keys come before attrs.
  a.attrs = { k: 1 };
  const keys = Object.keys(C.snapshotItem(a));
  assert.ok(keys.indexOf('imgStackColor') < keys.indexOf('attrs'), keys.join());

  // A press on a member takes the whole stack.
  C.deselectAll();
  layOut(C);
  pointer(window, a.el, 'pointerdown', 420, 320);
  pointer(window, window.document, 'pointerup', 420, 320);
  assert.deepEqual(new Set(C.state.selectedItems), new Set([a, b]));

  // Saved and read back.
  await C.savePage(1);
  const entries = app.readPage(1).items.filter((e) => e.type === 'image');
  assert.deepEqual(entries.map((e) => [e.imgStackOrder, e.imgStackFront, e.imgStackMode, e.imgStackColor]),
    [[1, true, 'front', 3], [0, undefined, 'front', 3], [undefined, undefined, undefined, undefined]]);
  await C.loadPage(1);
  await frames(window, 6);
  const [ra, rb] = [C.findItemById(a.id), C.findItemById(b.id)];
  assert.ok(ra._imgStack && ra._imgStack === rb._imgStack);
  assert.equal(ra._imgStack.active, ra);
  assert.deepEqual(plain(ra._imgStack.members.map((m) => m.id)), [b.id, a.id]);
  assert.equal(rb.el.classList.contains('vx-img-stack-hidden'), true);
  assert.equal(C.state.isDirty, false, 'a fresh load stays clean');
  restore();
}));

test('deleting the front of a three-image stack shows the first remaining member', () => withPage(async ({ C, window }) => {
  const [a, b, c] = [image(C, 0, 0), image(C, 200, 0), image(C, 400, 0)];
  await frames(window, 2);
  C._imageStacks.join(a, b);
  C._imageStacks.join(a, c);
  const group = c._imgStack;
  assert.deepEqual(plain(group.members.map((m) => m.id)), [a.id, b.id, c.id]);
  assert.equal(group.active, c);
  C.deselectAll();
  C.selectItem(c);
  C.state.selectedItems.delete(a);
  C.state.selectedItems.delete(b);
  C.deleteSelected();
  await frames(window, 1);
  assert.equal(group.active, a);
  assert.equal(a.el.classList.contains('vx-img-stack-hidden'), false);
  assert.equal(b.el.classList.contains('vx-img-stack-hidden'), true);
  C.deselectAll();
  C.selectItem(a);
  C.state.selectedItems.delete(b);
  C.deleteSelected();
  await frames(window, 1);
  assert.equal(b._imgStack, undefined, 'dissolved');
  assert.equal(b.el.classList.contains('vx-img-stack-hidden'), false);
}));

test('page entries are checked: colour, mode, order, id, and only images with tabs stack', () => withPage(async ({ C }) => {
  const probe = {};
  C.readItemShadeFields(probe, { imgStackId: 'imgstk-1', imgStackOrder: 'x', imgStackMode: 'spiral', imgStackColor: 99, imgStackFront: 'yes' });
  assert.deepEqual(plain(probe._pendingImgStack), { id: 'imgstk-1', order: 0, front: false, mode: 'front', color: 6 });
  C.readItemShadeFields(probe, { imgStackId: 'i', imgStackOrder: 2, imgStackMode: 'row', imgStackColor: -4.4, imgStackFront: true });
  assert.deepEqual(plain(probe._pendingImgStack), { id: 'i', order: 2, front: true, mode: 'row', color: 0 });
  for (const bad of ['', 'x'.repeat(65), 7, null, { a: 1 }]) {
    C.readItemShadeFields(probe, { imgStackId: bad });
    assert.equal(probe._pendingImgStack, undefined, JSON.stringify(bad));
  }
  // A note is not an image: a heal leaves it alone.
  const el = C.createSelectableWrapper(0, 0, 50, 50);
  C.dom.fileLayer.appendChild(el);
  const note = C.registerSelectable(el, 'note', {});
  const other = C.registerSelectable(C.dom.fileLayer.appendChild(C.createSelectableWrapper(0, 0, 5, 5)), 'note', {});
  C.readItemShadeFields(note, { imgStackId: 'z' });
  C.readItemShadeFields(other, { imgStackId: 'z', imgStackOrder: 1 });
  C._imageStacks.heal();
  for (let i = 0; i < 40; i += 1) C._imageStacks.heal();
  assert.equal(note._imgStack, undefined);
  assert.equal(C._imageStacks.groups.size, 0);
}));

test('wheel cycles the layout with undo; the colour menu sets both tabs with undo; settings re-lay out', () => withPage(async ({ C, window }) => {
  const restore = setImages(C, { stackColor: 'accent' });
  const a = image(C, 100, 100, 100, 80);
  const b = image(C, 400, 100, 150, 60);
  await frames(window, 2);
  C._imageStacks.join(b, a);
  assert.equal(a._imgStack.color, 0);
  C._imageStacks.join(b, a); // re-joining keeps one stack
  const tab = a.el._vxChipTab.tab;
  const wheel = (dy) => {
    const ev = new window.WheelEvent('wheel', { deltaY: dy, bubbles: true, cancelable: true });
    tab.dispatchEvent(ev);
    return ev;
  };
  assert.equal(wheel(100).defaultPrevented, true);
  assert.equal(a._imgStack.mode, 'fan');
  const g = a._imgStack;
  assert.deepEqual([g.members[1].x - g.members[0].x, g.members[1].y - g.members[0].y], [24, 24]);
  assert.equal(b.el.classList.contains('vx-img-stack-hidden'), false);
  await C.undo();
  assert.equal(g.mode, 'front');
  await C.redo();
  assert.equal(g.mode, 'fan');
  wheel(-100);
  assert.equal(g.mode, 'front');
  wheel(-100);
  assert.equal(g.mode, 'column');
  wheel(-100);
  assert.equal(g.mode, 'row');
  const [m0, m1] = g.members;
  assert.equal(m1.x, m0.x + m0.w + 8);
  const restoreGap = setImages(C, { rowGap: 20 });
  C.dispatch('vantrel:imagesettings', { key: 'images.rowGap' });
  assert.equal(m1.x, m0.x + m0.w + 20);
  restoreGap();

  const menu = C.buildContextMenu({ target: a.el._vxChipTab.labelEl });
  const labels = JSON.stringify(menu);
  ['Color: Accent', 'Color 1', 'Color 6'].forEach((l) => assert.ok(labels.includes(l), l));
  const find = (list, label) => list.find((e) => e && e.label === label);
  find(menu, 'Color 3').action();
  assert.equal(a.el._vxChipTab.tab.getAttribute('data-stack-color'), '3');
  assert.equal(b.el._vxChipTab.tab.getAttribute('data-stack-color'), '3');
  const before = g.color;
  assert.equal(before, 3);
  await C.undo();
  assert.equal(g.color, 0);
  restore();
  // An unstacked image's tab offers no colours.
  const lone = image(C, 800, 100);
  await frames(window, 2);
  assert.equal(JSON.stringify(C.buildContextMenu({ target: lone.el._vxChipTab.labelEl })).includes('Color 1'), false);
}));
