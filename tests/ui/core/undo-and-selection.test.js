'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { bootApp, addNote, drag, key, geometry, ids, pointer } = require('../page-fixtures.js');

async function withBooted(fn) {
  const app = await bootApp();
  try {
    await fn(app);
  } finally {
    app.window.clearInterval(app.C.state.autosaveTimer);
    app.close();
  }
}

const plain = (v) => JSON.parse(JSON.stringify(v));

// jsdom has no layout: give each wrapper the rectangle its style says (zoom 1, no scroll).
function layOut(app) {
  for (const item of app.C.state.selectableItems) {
    item.el.getBoundingClientRect = () => ({ left: item.x, top: item.y, right: item.x + item.w, bottom: item.y + item.h, width: item.w, height: item.h });
  }
}

test('undo and redo of every core record type', () => withBooted(async (app) => {
  const { C } = app;
  const a = addNote(app, 10, 10, 100, 50, 'a');
  const b = addNote(app, 200, 10, 100, 50, 'b');
  const snapA = C.snapshotItem(a);
  const snapB = C.snapshotItem(b);
  const edited = { ...snapB, text: 'b edited' };
  C.state.undoStack.length = 0;
  const table = [
    ['create', { type: 'create', itemSnapshot: { ...snapA, id: 'note_77' } }, () => ids(C).includes('note_77')],
    ['delete', { type: 'delete', items: [snapA] }, () => !ids(C).includes(a.id)],
    ['move', { type: 'move', items: [{ itemId: b.id, oldX: 200, oldY: 10, newX: 400, newY: 300 }] }, () => C.findItemById(b.id).x === 400],
    ['resize', { type: 'resize', itemId: b.id, oldRect: { x: 200, y: 10, w: 100, h: 50 }, newRect: { x: 200, y: 10, w: 150, h: 90 } }, () => C.findItemById(b.id).w === 150],
    ...['editText', 'editDrawing', 'editPalette', 'editDecisionMatrix'].map((type) => [type,
      { type, oldSnapshot: snapB, newSnapshot: edited }, () => C.findItemById(b.id).text === 'b edited']),
    ['llmBatch', { type: 'llmBatch', records: [
      { type: 'move', items: [{ itemId: b.id, oldX: 200, oldY: 10, newX: 0, newY: 0 }] },
      { type: 'delete', items: [snapB] },
    ] }, () => !ids(C).includes(b.id)],
  ];
  for (const [name, record, applied] of table) {
    // Each record starts from the page it describes the "before" of.
    if (name === 'create') C.removeItemFromScene(C.findItemById('note_77') || { el: null });
    if (name === 'delete' && C.findItemById(a.id) === null) await C.recreateItem(snapA);
    C.state.isUndoRedoing = true;
    await C.replayRedo(record);
    C.state.isUndoRedoing = false;
    assert.ok(applied(), `${name} applied`);
    C.pushUndo(record);
    await C.undo();
    assert.ok(!applied(), `${name} undone`);
    assert.equal(C.peekRedo(), record);
    await C.redo();
    assert.ok(applied(), `${name} redone`);
    await C.undo();
  }
}));

test('history keeps 50 records, clears redo on push, and records nothing while loading or replaying', () => withBooted(async (app) => {
  const { C } = app;
  for (let i = 0; i < 60; i += 1) C.pushUndo({ type: 'move', items: [], n: i });
  assert.equal(C.state.undoStack.length, 50);
  assert.equal(C.state.undoStack[0].n, 10);
  await C.undo();
  assert.equal(C.state.redoStack.length, 1);
  C.pushUndo({ type: 'move', items: [] });
  assert.equal(C.state.redoStack.length, 0);

  const seen = [];
  C.registerUndoType('probe', { undo: () => { seen.push(C.pushUndo({ type: 'inner' })); }, redo: () => {} });
  assert.throws(() => C.registerUndoType('probe', { undo() {}, redo() {} }), /already registered/);
  assert.throws(() => C.registerUndoType('half', { undo() {} }), /needs both undo and redo/);
  assert.throws(() => C.registerUndoType('move', { undo() {}, redo() {} }), /belongs to the core/);
  assert.equal(typeof C.undoExtensions.undo.probe, 'function', 'the older tables still show it');
  C.pushUndo({ type: 'probe' });
  await C.undo();
  assert.deepEqual(seen, [false], 'a replay cannot record');
  assert.equal(C.peekUndo().type, 'move');

  C.state.isLoading = true;
  assert.equal(C.pushUndo({ type: 'move', items: [] }), false);
  C.state.isLoading = false;
  assert.equal(C.peekRedo().type, 'probe');

  // A caller of the older tables is still replayed.
  C.undoExtensions.undo.legacy = () => { seen.push('legacy'); };
  C.undoExtensions.redo.legacy = () => {};
  C.pushUndo({ type: 'legacy' });
  await C.undo();
  assert.deepEqual(seen, [false, 'legacy']);
}));

test('undoRecordOwnerIds collects ids from fields, snapshots and nested lists to depth 4', async () => {
  const app = await bootApp();
  try {
    const { C } = app;
    const cases = [
      [{ type: 'move', items: [{ itemId: 'a_1' }, { itemId: 'b_2' }] }, ['a_1', 'b_2']],
      [{ type: 'create', itemSnapshot: { id: 'c_3' } }, ['c_3']],
      [{ type: 'x', fromId: 'f', toId: 't', edge: { id: 'e' }, members: ['m1', { id: 'm2' }] }, ['f', 't', 'e', 'm1', 'm2']],
      [{ type: 'llmBatch', records: [{ type: 'llmBatch', records: [{ type: 'delete', items: [{ id: 'deep_4' }] }] }, { type: 'resize', itemId: 'r_1' }] },
        ['deep_4', 'r_1']],
      [{ type: 'llmBatch', records: [{ records: [{ records: [{ records: [{ itemId: 'too_deep' }] }] }] }] }, []],
      [{ type: 'move', items: [{ itemId: 'same' }, { itemId: 'same' }] }, ['same']],
      [null, []],
      [{ type: 'odd', shape: { id: 'ignored' } }, []],
    ];
    for (const [record, expected] of cases) {
      assert.deepEqual(plain(C.undoRecordOwnerIds(record)), expected, JSON.stringify(record));
    }
  } finally {
    app.close();
  }
});

test('pending item state is flushed before a replay; errors stay with their item', () => withBooted(async (app) => {
  const { C } = app;
  const a = addNote(app, 0, 0, 10, 10, 'a');
  const b = addNote(app, 0, 0, 10, 10, 'b');
  const order = [];
  a._beforeUndoRedo = () => { throw new Error('broken hook'); };
  b._beforeUndoRedo = () => order.push('flushed');
  await C.undo();
  assert.deepEqual(order, ['flushed']);
  assert.equal(C.findItemById(b.id), null, 'the undo still ran');
}));

test('click, Shift-click and marquee select; a drag moves the selection as one step', () => withBooted(async (app) => {
  const { C, window } = app;
  const a = addNote(app, 10, 10, 100, 50, 'a');
  const b = addNote(app, 200, 10, 100, 50, 'b');
  const c = addNote(app, 10, 300, 100, 50, 'c');
  layOut(app);
  const selected = () => ids(C).filter((id) => C.state.selectedItems.has(C.findItemById(id)));

  drag(window, a.el, 20, 20, 20, 20);
  assert.deepEqual(selected(), [a.id]);
  drag(window, b.el, 250, 35, 250, 35, { shiftKey: true });
  assert.deepEqual(selected(), [a.id, b.id]);
  assert.equal(C.dom.selectionBox.hidden, false);
  drag(window, b.el, 250, 35, 250, 35, { shiftKey: true });
  assert.deepEqual(selected(), [a.id]);

  drag(window, C.dom.fileLayer, 0, 250, 150, 400);
  assert.deepEqual(selected(), [c.id], 'marquee');
  drag(window, C.dom.fileLayer, 0, 0, 400, 400);
  assert.deepEqual(selected(), [a.id, b.id, c.id]);

  C.state.undoStack.length = 0;
  drag(window, a.el, 60, 40, 110, 65);
  assert.deepEqual([a, b, c].map((it) => [it.x, it.y]), [[60, 35], [250, 35], [60, 325]]);
  assert.equal(C.state.hasDragMoved, true);
  assert.equal(C.state.undoStack.length, 1);
  assert.equal(C.state.isDirty, true);
  await C.undo();
  assert.deepEqual([a, b, c].map((it) => [it.x, it.y]), [[10, 10], [200, 10], [10, 300]]);
  await C.redo();
  assert.deepEqual(geometry(b), { x: 250, y: 35, w: 100, h: 50 });
}));

// A drag of many items lifts them apart for its frames; afterwards the document is as before
// except for the moved places. Layout: `count` notes in a row, the first `selected` selected.
async function liftedDrag(app, { count, selected, prepare, during, cancel }) {
  const { C, window } = app;
  const notes = [];
  for (let i = 0; i < count; i += 1) notes.push(addNote(app, i * 10, 0, 8, 8, `n${i}`));
  layOut(app);
  C.deselectAll();
  notes.slice(0, selected).forEach((it) => C.state.selectedItems.add(it));
  if (prepare) prepare(notes);
  const order = () => Array.from(C.dom.fileLayer.childNodes, (n) => (n.dataset ? n.dataset.itemId : `#${n.nodeType}`));
  const before = order();
  const layerSize = [C.dom.fileLayer.style.width, C.dom.fileLayer.style.height];
  C.state.undoStack.length = 0;
  const frame = () => new Promise((resolve) => window.requestAnimationFrame(() => resolve()));
  pointer(window, notes[0].el, 'pointerdown', 4, 4);
  pointer(window, window.document, 'pointermove', 34, 24);
  await frame();
  await frame();
  // The selection box follows the drag by a translation from where it stood.
  const shown = C.unionItemBounds(Array.from(C.state.selectedItems));
  const sbox = C.dom.selectionBox;
  const shift = /^translate\((-?[\d.]+)px, (-?[\d.]+)px\)$/.exec(sbox.style.transform);
  assert.ok(shift, sbox.style.transform);
  assert.deepEqual([parseFloat(sbox.style.left) + Number(shift[1]), parseFloat(sbox.style.top) + Number(shift[2]), sbox.style.width],
    [shown.x, shown.y, `${shown.w}px`]);
  during(notes);
  pointer(window, window.document, 'pointermove', 44, 29);
  pointer(window, window.document, cancel ? 'pointercancel' : 'pointerup', 44, 29);
  assert.deepEqual(order(), before.filter((id) => !id.startsWith('note') || C.findItemById(id)), 'every element back at its place');
  assert.equal(C.dom.fileLayer.style.transform, '');
  assert.deepEqual([C.dom.fileLayer.style.width, C.dom.fileLayer.style.height], layerSize);
  // The selection box, moved by a translation during the drag, stands at its own place again.
  const bounds = C.unionItemBounds(Array.from(C.state.selectedItems));
  const box = C.dom.selectionBox;
  assert.deepEqual([box.style.transform, box.style.left, box.style.top], ['', `${bounds.x}px`, `${bounds.y}px`]);
  return notes;
}

test('a drag of a large selection moves it apart from the rest and drops it in place', () => withBooted(async (app) => {
  const { C } = app;
  // Most of the page moves: the few staying items are held still while the file layer moves.
  let notes = await liftedDrag(app, {
    count: 31,
    selected: 30,
    during(n) {
      assert.equal(C.dom.fileLayer.style.transform, 'translate(30px, 20px)');
      assert.deepEqual([C.dom.fileLayer.style.width, C.dom.fileLayer.style.height], ['0px', '0px'],
        'the moving file layer stretches no scrolled extent');
      assert.equal(n[30].el.parentNode.className, 'lift-layer');
      assert.equal(n[30].el.parentNode.style.transform, 'translate(-30px, -20px)');
      assert.deepEqual([n[0].x, n[0].y, n[30].x], [30, 20, 300], 'places read as shown');
      assert.equal(n[0].el.style.left, '0px');
    },
  });
  assert.deepEqual([notes[0].x, notes[29].x, notes[29].y, notes[30].x], [40, 330, 25, 300]);
  assert.equal(notes[29].el.style.left, '330px');
  assert.equal(C.state.undoStack.length, 1);
  assert.equal(C.state.undoStack[0].items.length, 30);
  await C.undo();
  assert.deepEqual([notes[0].x, notes[29].x, notes[29].y], [0, 290, 0]);
  C.clearPage();

  // A smaller part moves: it goes into a layer of its own, except an item with a frame, one
  // with scrolled content and one holding the focus, which move by their places.
  notes = await liftedDrag(app, {
    count: 80,
    selected: 30,
    prepare(n) {
      n[1].el.appendChild(app.window.document.createElement('iframe'));
      const box = n[2].el.querySelector('.note-text');
      Object.defineProperty(box, 'scrollTop', { value: 40 });
      box.dispatchEvent(new app.window.Event('scroll'));
      const input = app.window.document.createElement('input');
      n[3].el.appendChild(input);
      input.focus();
    },
    during(n) {
      const layer = n[0].el.parentNode;
      assert.equal(layer.className, 'lift-layer');
      assert.equal(layer.style.transform, 'translate(30px, 20px)');
      assert.equal(n[29].el.parentNode, layer);
      assert.equal(n[30].el.parentNode, C.dom.fileLayer);
      for (const i of [1, 2, 3]) {
        assert.equal(n[i].el.parentNode, C.dom.fileLayer, `item ${i} stays`);
        assert.equal(n[i].el.style.left, `${i * 10 + 30}px`);
      }
      C.removeItemFromScene(n[5]);
    },
  });
  assert.deepEqual([notes[0].x, notes[1].x, notes[2].y, notes[29].x, notes[30].x], [40, 50, 25, 330, 300]);
  assert.equal(C.findItemById(notes[5].id), null, 'removed during the drag, stays removed');
  C.clearPage();

  // Cancelled: everything back where it was.
  notes = await liftedDrag(app, { count: 40, selected: 30, cancel: true, during() {} });
  assert.deepEqual([notes[0].x, notes[29].x, notes[29].y], [0, 290, 0]);
  assert.equal(C.state.undoStack.length, 0);
}));

test('resizing by a handle and resizing the selection each leave one resize record', () => withBooted(async (app) => {
  const { C, window } = app;
  const a = addNote(app, 100, 100, 100, 50, 'a');
  const b = addNote(app, 300, 100, 100, 50, 'b');
  C.itemTypes.note.minSize = { w: 40, h: 30 };
  const ended = [];
  C.itemResizeEndCallbacks.push((item) => ended.push(item.id));
  C.state.undoStack.length = 0;

  C.selectItem(a);
  drag(window, a.el.querySelector('.rh-se'), 200, 150, 230, 170);
  assert.deepEqual(geometry(a), { x: 100, y: 100, w: 130, h: 70 });
  drag(window, a.el.querySelector('.rh-nw'), 100, 100, 300, 300);
  assert.deepEqual(geometry(a), { x: 190, y: 140, w: 40, h: 30 }, 'minSize holds and the far corner stays');
  assert.deepEqual(ended, [a.id, a.id]);
  await C.undo();
  assert.deepEqual(geometry(a), { x: 100, y: 100, w: 130, h: 70 });
  await C.undo();
  assert.deepEqual(geometry(a), { x: 100, y: 100, w: 100, h: 50 });

  C.selectAll();
  const grip = C.dom.selectionBox.querySelector('.rh-e');
  drag(window, grip, 400, 125, 700, 125);
  assert.deepEqual([geometry(a), geometry(b)], [{ x: 100, y: 100, w: 200, h: 50 }, { x: 500, y: 100, w: 200, h: 50 }]);
  assert.equal(C.state.undoStack.length, 1);
  await C.undo();
  assert.deepEqual([geometry(a), geometry(b)], [{ x: 100, y: 100, w: 100, h: 50 }, { x: 300, y: 100, w: 100, h: 50 }]);
}));

test('keyboard: Delete, Ctrl+Z / Ctrl+Y / Ctrl+Shift+Z, Ctrl+A; nothing while a DuzurIzu is engaged or typing', () => withBooted(async (app) => {
  const { C, window, document } = app;
  const a = addNote(app, 0, 0, 50, 50, 'a');
  const b = addNote(app, 100, 0, 50, 50, 'b');
  key(window, 'a', { ctrlKey: true });
  assert.equal(C.state.selectedItems.size, 2);
  key(window, 'Delete');
  assert.deepEqual(ids(C), []);
  key(window, 'z', { ctrlKey: true });
  await C.whenHistoryIdle();
  assert.deepEqual(ids(C), [a.id, b.id]);
  key(window, 'y', { ctrlKey: true });
  await C.whenHistoryIdle();
  assert.deepEqual(ids(C), []);
  key(window, 'z', { ctrlKey: true });
  await C.whenHistoryIdle();
  key(window, 'Z', { ctrlKey: true, shiftKey: true });
  await C.whenHistoryIdle();
  assert.deepEqual(ids(C), []);
  key(window, 'z', { ctrlKey: true });
  await C.whenHistoryIdle();

  C.selectAll();
  const box = document.createElement('div');
  C.dom.fileLayer.appendChild(box);
  const unregisterBox = C.registerDuzurIzu(box, { kind: 'box' });
  assert.equal(C.setActiveDuzurIzu(box), true);
  key(window, 'Delete');
  assert.equal(ids(C).length, 2, 'engaged box owns the keys');
  unregisterBox();
  box.remove();
  const input = document.createElement('input');
  document.body.appendChild(input);
  input.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
  assert.equal(ids(C).length, 2, 'typing in a field');
  C.state.selectableItems[0].layoutLocked = true;
  key(window, 'Delete');
  assert.equal(ids(C).length, 2, 'a locked item refuses deletion');
  assert.equal(document.querySelector('.toast-warn').textContent, 'Unlock the item before deleting.');
}));

test('camera: zoom is clamped and announced, fitRect keeps a 40 px margin, paste cells run row by row', () => withBooted(async (app) => {
  const { C } = app;
  const { fitView, pasteCell, rotatedAABB } = C._camera;
  const zooms = [];
  app.document.addEventListener('vantrel:zoomchanged', (e) => zooms.push(e.detail.zoom));
  assert.equal(C.setZoom(9), 5);
  assert.equal(C.setZoom(0.1), 0.25);
  assert.deepEqual(zooms, [5, 0.25]);
  assert.deepEqual(plain(fitView({ x: 0, y: 0, w: 920, h: 100 }, 1000, 800)), { zoom: 1, cx: 460, cy: 50 });
  assert.deepEqual(plain(fitView({ x: 100, y: 100, w: 10, h: 10 }, 1000, 800)), { zoom: 5, cx: 105, cy: 105 });
  const view = { x: 0, y: 0, w: 800 };
  assert.deepEqual([0, 1, 2, 3].map((i) => plain(pasteCell(view, i))), [
    { x: 10, y: 10, w: 256, h: 135 }, { x: 276, y: 10, w: 256, h: 135 },
    { x: 10, y: 155, w: 256, h: 135 }, { x: 276, y: 155, w: 256, h: 135 },
  ]);
  assert.deepEqual(Object.values(rotatedAABB(0, 0, 100, 50, 90)).map((v) => Math.round(v * 1e6) / 1e6), [25, -25, 50, 100]);
  assert.deepEqual(plain(C.unionItemBounds([{ x: 0, y: 0, w: 10, h: 10 }, { x: 20, y: 5, w: 10, h: 10 }])), { x: 0, y: 0, w: 30, h: 15 });
  assert.equal(C.unionItemBounds([]), null);
}));

test('registries refuse a second type or output of the same name', () => withBooted(async (app) => {
  const { C } = app;
  assert.throws(() => C.registerItemType('note', { deserialize() {} }), /already registered/);
  C.registerItemOutput('note', () => 'x', { portAware: (item) => Boolean(item) });
  assert.throws(() => C.registerItemOutput('note', () => 'y'), /already registered/);
}));
