'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain, makeNote } = require('../page-fixtures.js');

test('clamping and placing beside a target: the table', () => withPage(async (app) => {
  const { clampRect, besideRect } = app.C._floating;
  const host = { x: 0, y: 0, w: 1000, h: 800 };
  const table = [
    [{ x: -50, y: -20, w: 200, h: 100 }, 0, { x: 0, y: 0, w: 200, h: 100 }],
    [{ x: 950, y: 790, w: 200, h: 100 }, 0, { x: 800, y: 700, w: 200, h: 100 }],
    [{ x: 10, y: 10, w: 200, h: 100 }, 48, { x: 10, y: 48, w: 200, h: 100 }],
  ];
  for (const [r, minTop, want] of table) assert.deepEqual(plain(clampRect(r, host, minTop)), want);
  const size = { w: 200, h: 100 };
  assert.deepEqual(plain(besideRect({ x: 100, y: 100, w: 100, h: 100 }, size, host, 0)), { x: 212, y: 100, w: 200, h: 100 });
  assert.deepEqual(plain(besideRect({ x: 750, y: 100, w: 200, h: 100 }, size, host, 0)), { x: 538, y: 100, w: 200, h: 100 });
}));

test('a wired tool window remembers its geometry under its key and disposes cleanly', () => withPage(async (app) => {
  const { C, document, window } = app;
  // The page origin of the test window has no local storage: the window-memory module's
  // door stands in for it.
  const memory = new Map();
  C.windowGeometry = { read: (k) => memory.get(k) || null, write: (k, g) => memory.set(k, JSON.parse(JSON.stringify(g))) };
  const make = () => {
    const win = document.createElement('div');
    const bar = document.createElement('div');
    bar.className = 'ftw-titlebar';
    win.appendChild(bar);
    document.body.appendChild(win);
    return win;
  };
  const win = make();
  C.wireFloatingToolWindow(win, { persistKey: 'probe', defaultW: 300, defaultH: 200 });
  assert.ok(win.classList.contains('floating-tool-window'));
  const bar = win.querySelector('.ftw-titlebar');
  const start = { x: parseFloat(win.style.left), y: parseFloat(win.style.top) };
  const ev = (type, x, y) => new window.MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 });
  bar.dispatchEvent(ev('pointerdown', 100, 100));
  document.dispatchEvent(ev('pointermove', 140, 130));
  document.dispatchEvent(ev('pointerup', 140, 130));
  const stored = memory.get('probe');
  assert.deepEqual([stored.x, stored.y, stored.w, stored.h], [start.x + 40, start.y + 30, 300, 200]);
  win._floatToolDispose();
  assert.equal(win._floatToolDispose, undefined);
  win.remove();
  const again = make();
  C.wireFloatingToolWindow(again, { persistKey: 'probe', defaultW: 300, defaultH: 200 });
  assert.deepEqual([again.style.left, again.style.top], [`${start.x + 40}px`, `${start.y + 30}px`]);
}));

test('the lowest floating top is below the toolbar only in overlay mode', () => withPage(async (app) => {
  const { C } = app;
  assert.equal(C.getMinFloatingTop(), 0);
  C.state.overlayMode = true;
  assert.equal(C.getMinFloatingTop(), 48, 'no layout: the toolbar counts as 40 px');
}));

test('art roots: installation first, the user\'s folder last; merge by id keeps the place', () => withPage(async (app) => {
  const { C } = app;
  C.api.getArtPath = () => '/opt/vantrel/art';
  assert.deepEqual(plain(C.artRoots.dirs('palettes')), ['/opt/vantrel/art/palettes', `${app.dataDir}/art/palettes`]);
  const merged = C.artRoots.mergeById([[{ id: 'a', v: 1 }, { id: 'b', v: 1 }], [{ id: 'a', v: 2 }, { id: 'c', v: 2 }]]);
  assert.deepEqual(plain(merged), [{ id: 'a', v: 2 }, { id: 'b', v: 1 }, { id: 'c', v: 2 }]);
}));

test('dropped paths go to the item factories as one step of history', () => withPage(async (app) => {
  const { C } = app;
  C.api.isDirectory = async (p) => p.endsWith('/dir');
  // Factories record their own creation, as the real ones do; the drop folds them into one step.
  const recorded = (item) => {
    C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    return item;
  };
  C.createFileIcon = (name, ext, x, y, w, h) => recorded(makeNote(C, app.window, { x, y, w, h, text: `${name}|${ext}` }));
  C.createFolderIcon = (name, x, y, w, h) => recorded(makeNote(C, app.window, { x, y, w, h, text: `folder ${name}` }));
  const before = C.state.undoStack.length;
  await C.importDroppedPaths(['/home/u/a.TXT', '/home/u/dir', '/home/u/README'], null, 50, 60, false);
  assert.deepEqual(plain(C.state.selectableItems.map((it) => [it.text, it.x, it.y])),
    [['a.TXT|.txt', 50, 60], ['folder dir', 162, 60], ['README|', 274, 60]]);
  assert.equal(C.state.undoStack.length, before + 1, 'one step for the whole drop');
  assert.equal(C.pushUndo.name, 'pushUndo', 'the recorder is put back');
  await C.undo();
  assert.equal(C.state.selectableItems.length, 0);
  await C.redo();
  assert.equal(C.state.selectableItems.length, 3);
}));
