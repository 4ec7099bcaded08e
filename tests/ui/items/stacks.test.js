'use strict';
// Stacks: the fan grid and the closed pile, the stable angle, the press-and-hold, the four
// history records (stacking, destacking, absorbing a drop, plucking from a fan), loading a
// fanned stack, pasting a stack with and without its items, and keeping stacks out of groups.
const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, addNote, pointer, drag, plain } = require('../page-fixtures.js');

const rect = (it) => [it.x, it.y, it.w, it.h];
const same = (actual, expected, msg) => assert.deepEqual(plain(actual), plain(expected), msg);
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const PILE_MS = 520;

function notes(app, n) {
  const out = [];
  for (let i = 0; i < n; i += 1) out.push(addNote(app, 100 + i * 130, 400 + (i % 2) * 20, 100 + i * 5, 60, `n${i}`));
  return out;
}

function stackOf(app, items, x, y) {
  const { C } = app;
  C.deselectAll();
  items.forEach((it) => C.selectItem(it, true));
  return C.stackSelectionUnder(items[items.length - 1], C.state.selectedItems, x, y);
}

test('the fan grid, the closed pile and the stable angle', () => withPage(async ({ C }) => {
  const { fanLayout, closedLayout, stableAngle } = C._stacks;
  const ids = ['a', 'b', 'c', 'd', 'e', 'f', 'g'];
  const view = { x: 0, y: 0, w: 1000, h: 800 };
  const rows = [
    // stack position, first cell, direction
    [{ x: 100, y: 100 }, [176, 176], [1, 1]],
    [{ x: 800, y: 100 }, [724, 176], [-1, 1]],
    [{ x: 100, y: 700 }, [176, 624], [1, -1]],
    [{ x: 468, y: 368 }, [544, 444], [1, 1]], // a tie goes right and down
  ];
  for (const [pos, first, dir] of rows) {
    const cells = fanLayout({ x: pos.x, y: pos.y, w: 64, h: 64 }, ids, 10, view);
    same(cells[0].x, first[0], `${pos.x},${pos.y} x`);
    same(cells[0].y, first[1], `${pos.x},${pos.y} y`);
    same(cells.map((c) => [(c.x - first[0]) / (76 * dir[0]), (c.y - first[1]) / (76 * dir[1])]),
      [[0, 0], [1, 0], [2, 0], [0, 1], [1, 1], [2, 1], [0, 2]], 'three columns, three rows');
    same(cells.map((c) => c.z), [9, 8, 7, 6, 5, 4, 3]);
  }

  const pile = closedLayout({ x: 200, y: 200, w: 64, h: 64 }, ['a', 'b', 'c', 'd', 'e'], 20);
  same(pile.map((p) => [p.x, p.y, p.z, p.opacity]),
    [[188, 188, 15, 0], [191, 191, 16, 0], [194, 194, 17, 0.92], [197, 197, 18, 0.92], [200, 200, 19, 0.92]]);

  assert.ok(Math.abs(stableAngle('shape_12', 0) - 4.752) < 1e-9, String(stableAngle('shape_12', 0)));
  for (const id of ['shape_12', 'text_1', 'image_99999', '']) {
    for (const depth of [0, 1, 7]) {
      const a = stableAngle(id, depth);
      assert.ok(a >= -8 && a < 8, `${id}:${depth} ${a}`);
      assert.equal(stableAngle(id, depth), a);
    }
  }
}));

test('stacking under the pointer, fanning, destacking, and the history of both', () => withPage(async (app) => {
  const { C, window } = app;
  const items = notes(app, 5);
  const before = items.map(rect);
  const stack = stackOf(app, items, 2000, -50);
  same(rect(stack), [1024 - 64, 0, 64, 64], 'moved inside the view');
  same(stack.childIds, items.map((it) => it.id), 'the anchor last, on top');
  same(Array.from(C.state.selectedItems, (it) => it.id), [stack.id]);
  same(C.state.undoStack.at(-1).childOrigs.map((o) => [o.x, o.y, o.w, o.h]), before);
  await wait(PILE_MS);
  same(items.map((it) => [it.w, it.h, it.el.style.pointerEvents]), items.map(() => [64, 64, 'none']));
  same(items.map((it) => it.el.style.opacity), ['0', '0', '0.92', '0.92', '0.92'], 'three of five shown');
  assert.match(items[4].el.style.transform, /^rotate\(-?[\d.]+deg\)$/);
  assert.doesNotMatch(items[4].el.style.transition, /left|top/, 'position never transitions');
  assert.equal(stack.iconEl.getAttribute('data-stack-overlay'), 'closed');

  // A click fans (after the double-click delay); a double-click destacks.
  pointer(window, stack.el, 'click', 990, 30);
  await wait(300);
  assert.equal(stack.state, 'halfway');
  assert.equal(stack.iconEl.getAttribute('data-stack-overlay'), 'halfway');
  same(items.map((it) => [it.x, it.y]), [[884, 76], [808, 76], [732, 76], [884, 152], [808, 152]], 'left and down');
  assert.ok(items.every((it) => it.el.classList.contains('stack-child-fanned')));
  pointer(window, stack.el, 'click', 990, 30);
  pointer(window, stack.el, 'click', 990, 30);
  pointer(window, stack.el, 'dblclick', 990, 30);
  await wait(300);
  assert.equal(C.findItemById(stack.id), null);
  same(items.map(rect), before, 'every item back exactly');
  same(items.map((it) => [it.parentStackId, it.el.style.opacity, it.el.classList.contains('stack-child')]),
    items.map(() => [undefined, '', false]));

  await C.undo();
  const again = C.findItemById(stack.id);
  assert.ok(again, 'undoing the destack piles them again');
  same(rect(again), [960, 0, 64, 64]);
  same(items.map((it) => [it.parentStackId, it.w]), items.map(() => [stack.id, 64]));
  await C.redo();
  same(items.map(rect), before);
  await C.undo(); // piled again
  await C.undo(); // the stacking undone
  assert.equal(C.findItemById(stack.id), null);
  same(items.map(rect), before);
  await C.redo();
  same(C.findItemById(stack.id).childIds, items.map((it) => it.id));
}));

test('a drop joins the stack and destacks to where the item was before that drag', () => withPage(async (app) => {
  const { C, window, document } = app;
  const [a, b, c] = notes(app, 3);
  const stack = stackOf(app, [a, b], 300, 200);
  await wait(PILE_MS);
  same(rect(stack), [268, 168, 64, 64]);
  const frame = () => new Promise((r) => window.requestAnimationFrame(() => r()));
  C.deselectAll();
  pointer(window, c.el, 'pointerdown', 370, 410);
  pointer(window, document, 'pointermove', 300, 200);
  await frame();
  assert.ok(stack.el.classList.contains('stack-drop-target'));
  pointer(window, document, 'pointerup', 300, 200);
  assert.ok(!stack.el.classList.contains('stack-drop-target'));
  same(stack.childIds, [a.id, b.id, c.id]);
  same(stack.originalPositions[c.id], { x: 360, y: 400, w: 110, h: 60 });
  assert.equal(C.state.undoStack.at(-1).type, 'absorbStack');

  await C.undo();
  same([c.parentStackId, rect(c)], [undefined, [360, 400, 110, 60]]);
  same(stack.childIds, [a.id, b.id]);
  await C.redo();
  same(stack.childIds, [a.id, b.id, c.id]);
  C.destackStack(stack);
  same(rect(c), [360, 400, 110, 60]);
}));

test('plucking from a fan keeps the pointer on the item; the last pluck ends the stack', () => withPage(async (app) => {
  const { C, window, document } = app;
  const [a, b] = notes(app, 2);
  const stack = stackOf(app, [a, b], 300, 200);
  await wait(PILE_MS);
  stack.state = 'halfway';
  C._stacks.applyLayout(stack, true);
  same([a.x, a.y, b.x, b.y], [344, 244, 420, 244]);
  const frame = () => new Promise((r) => window.requestAnimationFrame(() => r()));

  // b grabbed at a quarter of its width and half its height.
  pointer(window, b.el, 'pointerdown', 436, 276);
  pointer(window, document, 'pointermove', 600, 500);
  await frame();
  pointer(window, document, 'pointerup', 600, 500);
  same([b.parentStackId, b.w, b.h], [undefined, 105, 60]);
  same([b.x, b.y], [600 - 105 / 4, 500 - 30]);
  same(stack.childIds, [a.id]);
  const pluckRecord = C.state.undoStack.at(-2);
  same([pluckRecord.type, pluckRecord.childId, pluckRecord.origPos], ['pluckFromStack', b.id, { x: 230, y: 420, w: 105, h: 60 }]);

  C.pluckChildFromStack(a, stack);
  assert.equal(C.findItemById(stack.id), null, 'the last pluck removes the stack');
  same([a.w, a.h, a.parentStackId], [100, 60, undefined]);
  await C.undo();
  const back = C.findItemById(stack.id);
  assert.ok(back, 'undo recreates the stack');
  same([rect(back), back.childIds, a.parentStackId], [[268, 168, 64, 64], [a.id], stack.id]);
  await C.redo();
  assert.equal(C.findItemById(stack.id), null);
  same(rect(a).slice(2), [100, 60]);
}));

test('the hold: a still press on one of two selected items stacks them; a 9-pixel move or one item does not',
  () => withPage(async (app) => {
    const { C, window, document } = app;
    const [a, b, c] = notes(app, 3);
    C.selectItem(a, false);
    pointer(window, a.el, 'pointerdown', 150, 420);
    await wait(0);
    assert.ok(!a.el.classList.contains('stack-hold-pulse'), 'a single selected item never starts a hold');
    pointer(window, document, 'pointerup', 150, 420);

    C.selectItem(b, true);
    pointer(window, a.el, 'pointerdown', 150, 420);
    await wait(0);
    assert.ok(a.el.classList.contains('stack-hold-pulse'));
    pointer(window, document, 'pointermove', 159, 420);
    assert.ok(!a.el.classList.contains('stack-hold-pulse'), 'nine pixels call it off');
    pointer(window, document, 'pointerup', 159, 420);
    same(rect(a), [109, 400, 100, 60]);
    await C.undo();

    C.selectItem(a, false);
    C.selectItem(b, true);
    const records = C.state.undoStack.length;
    pointer(window, a.el, 'pointerdown', 150, 420);
    pointer(window, document, 'pointermove', 156, 424);
    await wait(C._stacks.HOLD_MS);
    // The hold's timer starts a moment after the press; a busy machine can make that moment long.
    const stacked = () => C.state.selectableItems.some((it) => it.type === 'stack');
    for (let waited = 0; !stacked() && waited < 5000; waited += 50) await wait(50);
    pointer(window, document, 'pointermove', 170, 440);
    pointer(window, document, 'pointerup', 170, 440);
    const stack = C.state.selectableItems.find((it) => it.type === 'stack');
    assert.ok(stack, 'held still: one stack');
    same(rect(stack), [118, 388, 64, 64], 'centred under the press');
    same(stack.childIds, [b.id, a.id], 'the held item on top');
    same(C.state.undoStack.length, records + 1, 'the wiggle leaves no move record');
    same(C.state.undoStack.at(-1).childOrigs.find((o) => o.id === a.id), { id: a.id, x: 100, y: 400, w: 100, h: 60 });
    assert.equal(c.parentStackId, undefined);
    await wait(PILE_MS);
    C.destackStack(stack);
    same(rect(a), [100, 400, 100, 60], 'back where it was before the wiggle');
  }));

test('a fanned stack is fanned again after save and load; cleanup frees its items', () => withPage(async (app) => {
  const { C } = app;
  const items = notes(app, 3);
  const before = items.map(rect);
  const stack = stackOf(app, items, 300, 200);
  await wait(PILE_MS);
  stack.state = 'halfway';
  C._stacks.applyLayout(stack, true);
  await C.savePage(1);
  const entry = app.readPage().items.find((e) => e.type === 'stack');
  same([entry.childIds, entry.state, entry.originalPositions[items[0].id]],
    [items.map((it) => it.id), 'halfway', { x: before[0][0], y: before[0][1], w: before[0][2], h: before[0][3] }]);
  await C.loadPage(1);
  await wait(0);
  const loaded = C.findItemById(stack.id);
  const kids = items.map((it) => C.findItemById(it.id));
  same([loaded.state, kids.map((k) => k.parentStackId)], ['halfway', kids.map(() => stack.id)]);
  assert.ok(kids.every((k) => k.el.classList.contains('stack-child-fanned')));
  same(kids.map((k) => [k.x, k.y]), [[344, 244], [420, 244], [344, 320]]);

  C.removeItemFromScene(loaded);
  same(kids.map((k) => [k.parentStackId, k.el.classList.contains('stack-child'), k.el.style.pointerEvents]),
    kids.map(() => [undefined, false, '']));
  C.destackStack(loaded);
}));

test('pasting a stack takes its pasted items only; stacks stay out of groups', () => withPage(async (app) => {
  const { C } = app;
  const snap = {
    id: 'stack_5', type: 'stack', x: 0, y: 0, w: 64, h: 64, state: 'closed', childIds: ['a_1', 'b_2'],
    originalPositions: { a_1: { x: 1, y: 2, w: 3, h: 4 }, b_2: { x: 5, y: 6, w: 7, h: 8 } },
  };
  const out = C.remapItemIds(JSON.parse(JSON.stringify(snap)), { stack_5: 'stack_9', a_1: 'a_10' }, { dropMissing: true });
  same([out.childIds, out.originalPositions], [['a_10'], { a_10: { x: 1, y: 2, w: 3, h: 4 } }]);

  const [a, b, c, d] = notes(app, 4);
  const stack = stackOf(app, [a, b], 300, 200);
  await wait(PILE_MS);
  C.selectItem(stack, false);
  C.selectItem(c, true);
  C.selectItem(d, true);
  const g = C.groupSelection();
  same(g.children.map((ch) => ch.id), [c.id, d.id]);
  assert.equal(C.findItemById(stack.id).parentGroup, undefined);
  assert.equal(C.addItemToGroup(stack, g), false);
}));
