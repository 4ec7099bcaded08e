'use strict';
// The compact in-box inspector dock (the body row, the pane's state kept in inspectorDock and
// restored from the page entry, the box growing by the pane within its minimum, teardown) and
// item titles set without an undo record.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');

// A box the way a DuzurIzu module builds one: handles, a grip, two content elements.
function makeBox(app, entry = {}) {
  const { C, document } = app;
  const el = C.createSelectableWrapper(entry.x ?? 100, entry.y ?? 50, entry.w ?? 300, entry.h ?? 200);
  const grip = document.createElement('div');
  grip.className = 'box-grip';
  const canvas = document.createElement('div');
  canvas.className = 'box-canvas';
  const status = document.createElement('div');
  status.className = 'box-status';
  el.append(grip, canvas, status);
  C.dom.fileLayer.appendChild(el);
  const item = C.registerSelectable(el, 'box', 'inspectorDock' in entry ? { inspectorDock: entry.inspectorDock } : {}, entry.id);
  return { item, el, grip, canvas, status };
}

function dock(app, box, min = {}) {
  const { C } = app;
  const bodyRow = C.wrapCompactInspectorBody(box.el, [box.canvas, box.status]);
  C.attachCompactInspectorDock({ item: box.item, wrapper: box.el, grip: box.grip, bodyRow, minW: min.w ?? 40, minH: min.h ?? 30 });
  return bodyRow;
}

const rect = (item) => [item.x, item.y, item.w, item.h];
const classes = (parent) => [...parent.children].map((c) => c.className);

function registerBoxType(C) {
  C.registerItemType('box', { serialize(item, base) { base.kind = 'box'; } });
}

test('wrapCompactInspectorBody moves the main children into the row at their place; the rest stays', () => withPage(async (app) => {
  const box = makeBox(app);
  const row = app.C.wrapCompactInspectorBody(box.el, [box.canvas, box.status, app.document.createElement('p')]);
  assert.equal(row.className, 'compact-insp-body-row');
  assert.deepEqual(classes(box.el).slice(-2), ['box-grip', 'compact-insp-body-row']);
  assert.equal(box.el.querySelectorAll(':scope > .resize-handle').length, 8);
  const main = row.querySelector(':scope > .compact-insp-main');
  assert.deepEqual([...main.children], [box.canvas, box.status], 'only children of the wrapper, in order');
  const empty = app.C.wrapCompactInspectorBody(app.document.createElement('div'), []);
  assert.equal(empty.parentNode.lastChild, empty);
}));

test('the dock opens on its toggle, shows the generic inspector in compact form, and keeps its state in inspectorDock', () => withPage(async (app) => {
  const { C, document } = app;
  registerBoxType(C);
  const box = makeBox(app);
  const row = dock(app, box);
  const pane = row.querySelector('.compact-inspector-pane');
  const toggle = box.grip.querySelector('.compact-insp-toggle');
  assert.equal(pane.hidden, true);
  assert.equal(box.item.inspectorDock, undefined, 'nothing saved until the user changes it');
  assert.equal(toggle.getAttribute('aria-pressed'), 'false');

  toggle.click();
  assert.equal(pane.hidden, false);
  assert.deepEqual(rect(box.item), [100, 50, 520, 200], 'the box grows by the pane; the content keeps its size');
  assert.deepEqual(plain(box.item.inspectorDock), { open: true, side: 'right', w: 220 });
  assert.equal(C.state.isDirty, true);
  assert.ok(pane.querySelector('input.ts-title-input'), 'the generic inspector');
  assert.equal(pane.style.width, '220px');

  pane.querySelector('.compact-insp-side-btn').click();
  assert.deepEqual(plain(box.item.inspectorDock), { open: true, side: 'left', w: 220 });
  assert.ok(row.classList.contains('compact-insp-dock-left'));

  // The page entry carries the state last.
  const entry = C.snapshotItem(box.item);
  assert.deepEqual(Object.keys(entry).slice(-2), ['kind', 'inspectorDock']);
  assert.deepEqual(plain(entry.inspectorDock), { open: true, side: 'left', w: 220 });

  toggle.click();
  assert.equal(pane.hidden, true);
  assert.deepEqual(rect(box.item), [320, 50, 300, 200], 'the content stays where it is, right of the closed pane');
  assert.deepEqual(plain(box.item.inspectorDock), { open: false, side: 'left', w: 220 });
  assert.equal(pane.querySelector('.compact-insp-pane-body').children.length, 0, 'closed: the body is torn down');
  box.item._compactInspTeardown();
}));

test('a saved dock is restored open, on its side and at its width, without moving the box; broken fields fall back alone', () => withPage(async (app) => {
  const { C } = app;
  const table = [
    [{ open: true, side: 'left', w: 300 }, { open: true, side: 'left', w: 300 }],
    [{ open: 'yes', side: 'up', w: 'wide' }, { open: false, side: 'right', w: 220 }],
    [{ open: true, w: 9000 }, { open: true, side: 'right', w: 480 }],
    [null, { open: false, side: 'right', w: 220 }],
  ];
  for (const [saved, want] of table) {
    const box = makeBox(app, { inspectorDock: saved });
    const row = dock(app, box);
    const pane = row.querySelector('.compact-inspector-pane');
    assert.deepEqual(rect(box.item), [100, 50, 300, 200], JSON.stringify(saved));
    assert.equal(pane.hidden, !want.open, JSON.stringify(saved));
    assert.equal(pane.style.width, `${want.w}px`);
    assert.equal(pane.dataset.side, want.side);
    assert.deepEqual(plain(box.item.inspectorDock), want);
    if (want.open) assert.deepEqual(plain(box.item.minSize), { w: 40 + want.w, h: 30 });
    box.item._compactInspTeardown();
  }
}));

test('opening keeps the content at least minW by minH; closing never leaves the box below minW', () => withPage(async (app) => {
  const box = makeBox(app, { x: 500, y: 40, w: 100, h: 50 });
  const row = dock(app, box, { w: 160, h: 120 });
  row.querySelector('.compact-insp-side-btn').click(); // left: the box grows to the left
  box.grip.querySelector('.compact-insp-toggle').click();
  assert.deepEqual(rect(box.item), [280, 40, 380, 120]);
  assert.deepEqual(plain(box.item.minSize), { w: 380, h: 120 }, 'resizing by the handles keeps the content too');
  box.item.w = 300; // the user made the box narrower meanwhile
  box.grip.querySelector('.compact-insp-toggle').click();
  assert.deepEqual(rect(box.item), [420, 40, 160, 120]);
  assert.equal(box.item.minSize, undefined);
  const { toggledRect } = app.C._compactInspector;
  assert.deepEqual(plain(toggledRect({ x: 0, y: 0, w: 400, h: 300 }, true, 'right', 200, { w: 40, h: 30 })), { x: 0, y: 0, w: 600, h: 300 });
}));

test('teardown puts the main children back, removes the pane, the toggle and the listeners, and tears the inspector down', () => withPage(async (app) => {
  const { C } = app;
  const calls = [];
  C.registerInspector('box', {
    buildBody: (ctx, body) => { calls.push(['build', ctx.mode, ctx.item === box.item, ctx.compact]); body.textContent = 'box'; },
    syncBody: () => calls.push(['sync']),
    teardownBody: () => calls.push(['teardown']),
  });
  const box = makeBox(app, { inspectorDock: { open: true, side: 'right', w: 200 } });
  box.item.minSize = { w: 10, h: 10 };
  const before = classes(box.el);
  dock(app, box);
  assert.deepEqual(calls, [['build', 'item', true, true]]);
  assert.deepEqual(plain(box.item.minSize), { w: 240, h: 30 });
  await new Promise((r) => setTimeout(r, 600));
  assert.ok(calls.some((c) => c[0] === 'sync'), 'synced while open');
  const toggle = box.grip.querySelector('.compact-insp-toggle');
  box.item._compactInspTeardown();
  assert.deepEqual(calls[calls.length - 1], ['teardown']);
  assert.deepEqual(classes(box.el), before.filter((c) => c !== 'compact-insp-body-row'));
  assert.equal(box.canvas.parentNode, box.el);
  assert.equal(box.el.querySelector('.compact-inspector-pane, .compact-insp-toggle, .compact-insp-body-row'), null);
  assert.equal(box.item._compactInspTeardown, undefined);
  assert.deepEqual(plain(box.item.minSize), { w: 10, h: 10 }, 'the type\'s own minimum is back');
  const count = calls.length;
  toggle.click();
  await new Promise((r) => setTimeout(r, 600));
  assert.equal(calls.length, count, 'no more calls after teardown');
}));

test('setItemTitle names the item without an undo record, marks the page dirty and refreshes the views that show it', () => withPage(async (app) => {
  const { C } = app;
  const refreshed = [];
  C.windowTabs = { refreshItemTab: (it) => refreshed.push(['tab', it.id]) };
  C.chipTabs = { refresh: (it) => refreshed.push(['chip', it.id]) };
  C.refreshItemShadeStatus = (it) => refreshed.push(['shade', it.id]);
  C.updateShapeTitleLabel = (it) => refreshed.push(['shape', it.id]);
  const table = [
    ['note', {}, { title: 'Bench' }, ['tab', 'chip', 'shade']],
    ['group', { groupName: 'Old' }, { title: 'Bench', groupName: 'Bench' }, ['tab', 'chip', 'shade']],
    ['shape', {}, { title: 'Bench' }, ['shape', 'tab', 'chip', 'shade']],
    ['webbrowser', { title: 'From the page', _titleAuto: true }, { title: 'Bench', _titleAuto: false }, ['tab', 'chip', 'shade']],
  ];
  for (const [type, extra, want, views] of table) {
    const item = C.registerSelectable(C.createSelectableWrapper(0, 0, 50, 50), type, extra);
    C.state.isDirty = false;
    refreshed.length = 0;
    const depth = C.state.undoStack.length;
    assert.equal(C.setItemTitle(item, 'Bench'), true, type);
    for (const key of Object.keys(want)) assert.equal(item[key], want[key], `${type} ${key}`);
    assert.equal(C.state.isDirty, true, type);
    assert.equal(C.state.undoStack.length, depth, `${type}: no undo record`);
    assert.deepEqual(refreshed.map((r) => r[0]), views, type);
    C.state.isDirty = false;
    assert.equal(C.setItemTitle(item, 'Bench'), false, `${type}: the same title changes nothing`);
    assert.equal(C.state.isDirty, false);
  }
  C.chipTabs = { refresh: () => { throw new Error('boom'); } };
  const item = C.registerSelectable(C.createSelectableWrapper(0, 0, 50, 50), 'note', {});
  assert.equal(C.setItemTitle(item, 'Survives'), true);
  assert.deepEqual(refreshed.slice(-1), [['shade', item.id]], 'a failing view does not stop the others');
  assert.equal(C.setItemTitle(null, 'x'), false);
}));
