'use strict';
// Item stacks: tab slots, joining and bringing forward, the saved fields, heal after a reload,
// prune and dissolve, copies that never join the original's stack, and the refusal toast.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');

const frames = (window, n) => new Promise((resolve) => {
  let left = n;
  const step = () => { left -= 1; if (left <= 0) resolve(); else window.requestAnimationFrame(step); };
  window.requestAnimationFrame(step);
});

function boxType(app, type) {
  const { C } = app;
  const make = (e) => {
    const el = C.createSelectableWrapper(e.x, e.y, e.w, e.h);
    C.dom.fileLayer.appendChild(el);
    const item = C.registerSelectable(el, type, {}, e.id);
    C.registerDuzurIzu(el, { kind: type, item });
    return item;
  };
  if (!C.itemTypes[type]) C.registerItemType(type, { deserialize: (e) => make(e) });
  return (x, y, w = 300, h = 200) => make({ x, y, w, h });
}

test('tabSlots table', () => withPage(async (app) => {
  const { tabSlots } = app.C.windowStacks;
  [
    [[50, 60], 300, 2, { xs: [0, 52], cap: 0 }],
    [[100, 100, 100], 200, 2, { xs: [0, 67, 134], cap: 65 }],
    [[200, 200], 300, 2, { xs: [0, 151], cap: 149 }],
    [[], 300, 2, { xs: [], cap: 0 }],
  ].forEach(([w, room, gap, want]) => assert.deepEqual(plain(tabSlots(w, room, gap)), want, JSON.stringify(w)));
}));

test('join, bring forward, saved fields, heal after reload, prune and dissolve', () => withPage(async (app) => {
  const { C, window } = app;
  const add = boxType(app, 'stackbox');
  const a = add(100, 100);
  const b = add(500, 300);
  const c = add(900, 300);
  await frames(window, 2);
  assert.equal(C.itemStacks.canStack(a), true);
  C._itemStacks.join(a, b);
  assert.deepEqual([b.x, b.y], [100, 100]);
  assert.equal(a.el.classList.contains('vx-stack-hidden'), true);
  assert.equal(C.isOperateHidden(a), true);
  assert.equal(b.el._vxItemTab.tab.classList.contains('vx-item-stack-front'), true);
  assert.equal(typeof a._stackSlotX, 'number');
  const fa = C.snapshotItem(a);
  const fb = C.snapshotItem(b);
  assert.equal(fa.stackId, fb.stackId);
  assert.deepEqual([fa.stackOrder, fb.stackOrder, fa.stackFront, fb.stackFront], [0, 1, undefined, true]);
  assert.equal('stackId' in C.snapshotItem(c), false);

  C.itemStacks.bringForward(a);
  assert.equal(b.el.classList.contains('vx-stack-hidden'), true);
  assert.equal(a.el.classList.contains('vx-stack-hidden'), false);

  // Reading: the pending record, and its checks.
  const probe = {};
  C.readItemShadeFields(probe, { stackId: 'stk-2', stackOrder: 3, stackFront: true });
  assert.deepEqual(plain(probe._pendingStack), { id: 'stk-2', order: 3, front: true });
  C.readItemShadeFields(probe, { stackId: 'x'.repeat(65), stackOrder: 1 });
  assert.equal(probe._pendingStack, undefined);
  C.readItemShadeFields(probe, { stackId: 's', stackOrder: 1.5 });
  assert.equal(probe._pendingStack.order, 0);

  // Saved and read back: same front, same order.
  await C.savePage(1);
  await C.loadPage(1);
  await frames(window, 4);
  const [ra, rb] = [C.findItemById(a.id), C.findItemById(b.id)];
  assert.ok(ra._stack && ra._stack === rb._stack);
  assert.equal(ra._stack.active, ra);
  assert.deepEqual(plain(ra._stack.members.map((m) => m.id)), [a.id, b.id]);
  assert.equal(rb.el.classList.contains('vx-stack-hidden'), true);

  // Copies pasted together share a new id; one copy alone stays plain.
  const map = {};
  const s1 = C.remapItemIds(C.snapshotItem(ra), map, {});
  const s2 = C.remapItemIds(C.snapshotItem(rb), map, {});
  assert.equal(s1.stackId, s2.stackId);
  assert.notEqual(s1.stackId, ra._stack.id);

  // Deleting the front of two dissolves the stack and shows the other.
  C.selectItem(ra);
  C.deleteSelected();
  await frames(window, 1);
  assert.equal(rb._stack, undefined);
  assert.equal(rb.el.classList.contains('vx-stack-hidden'), false);
}));

test('the front of three leaves: the next shows; undo brings it back as the front', () => withPage(async (app) => {
  const { C, window } = app;
  const add = boxType(app, 'stackbox');
  const [a, b, c] = [add(0, 100), add(400, 100), add(800, 100)];
  await frames(window, 2);
  C._itemStacks.join(a, b);
  C._itemStacks.join(a, c);
  assert.equal(a._stack.active, c);
  C.selectItem(c);
  C.deleteSelected();
  await frames(window, 1);
  assert.equal(a._stack.members.length, 2);
  const front = a._stack.active;
  assert.equal(front.el.classList.contains('vx-stack-hidden'), false);
  C.undo();
  await frames(window, 4);
  const back = C.findItemById(c.id);
  assert.equal(back._stack, a._stack);
  assert.equal(a._stack.active, back);
  assert.deepEqual(plain(a._stack.members.map((m) => m.id)), [a.id, b.id, c.id]);
}));

test('schematic tabs refuse to stack with a toast', () => withPage(async (app) => {
  const { C, window } = app;
  const add = boxType(app, 'schematic');
  const s = add(0, 100);
  await frames(window, 2);
  const toasts = [];
  const was = C.showToast;
  C.showToast = (text, o) => { toasts.push([text, o && o.type, o && o.duration]); };
  C.itemStacks.startDrag(s, { clientX: 10, clientY: 90 });
  C.showToast = was;
  assert.deepEqual(toasts, [['Schematic and CAD boxes do not stack', 'info', 1600]]);
  assert.equal(C.itemStacks.canStack(s), false);
}));

test('undoing the delete of one of two brings the stack back, with its front and order', () => withPage(async (app) => {
  const { C, window } = app;
  const add = boxType(app, 'stackbox');
  for (const deleteFront of [true, false]) {
    const [a, b] = [add(0, 100), add(400, 100)];
    await frames(window, 2);
    C._itemStacks.join(a, b);
    const gone = deleteFront ? b : a;
    const stays = deleteFront ? a : b;
    C.selectItem(gone);
    C.deleteSelected();
    await frames(window, 1);
    assert.equal(stays._stack, undefined, 'two become a plain box');
    C.undo();
    await frames(window, 4);
    const back = C.findItemById(gone.id);
    assert.ok(back._stack && back._stack === stays._stack, `restored (deleted front: ${deleteFront})`);
    assert.deepEqual(plain(back._stack.members.map((m) => m.id)), [a.id, b.id]);
    assert.equal(back._stack.active.id, b.id, 'the front is the one that was in front');
    assert.equal(C.findItemById(a.id).el.classList.contains('vx-stack-hidden'), true);
    C.itemStacks.unstack(back);
  }
}));
