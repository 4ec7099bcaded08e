'use strict';
// The inspector registry and the Info window: duplicates refused (also without the core, as a
// floating window loads the registry), the provider a selection shows, its build, sync and
// teardown calls, the "Info" entry of the context menu, the generic inspector's fields, and
// where the window parks beside an item.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { addNote, pointer, withPage, plain } = require('../page-fixtures.js');

const REGISTRY = path.resolve(__dirname, '../../../renderer/inspectors/inspector-registry.js');

// A provider that writes down each call with the context's mode and item ids.
function spyProvider(name, calls, withSync = true) {
  const note = (what) => (ctx, body) => calls.push([name, what, ctx.mode, ctx.items.map((it) => it.id), body.className]);
  const p = { buildBody: note('build'), teardownBody: note('teardown') };
  if (withSync) p.syncBody = note('sync');
  return p;
}

const win = (document) => document.querySelector('.info-window');
const shown = (C) => C._infoWindow.view.shown;

test('registry: a second provider for a key is refused, a provider needs buildBody, unknown keys answer null', () => withPage(async ({ C }) => {
  const p = { buildBody() {} };
  assert.equal(C.registerInspector('note', p), p);
  assert.throws(() => C.registerInspector('note', { buildBody() {} }), /inspector "note" is already registered/);
  assert.throws(() => C.registerInspector('generic', { buildBody() {} }), /already registered/);
  assert.throws(() => C.registerInspector('sheet', { syncBody() {} }), /needs a buildBody/);
  assert.throws(() => C.registerInspector('sheet', { buildBody() {}, teardownBody: 3 }), /teardownBody .* not a function/);
  assert.throws(() => C.registerInspector('', { buildBody() {} }), /needs a name/);
  assert.equal(C.getInspector('note'), p);
  for (const key of ['sheet', '', undefined, 'toString', '__proto__']) assert.equal(C.getInspector(key), null, String(key));
}));

test('registry: the provider of a context, item type first, then generic; multi and page by mode', () => withPage(async ({ C }) => {
  const pick = (ctx) => C._inspectorRegistry.providerFor(ctx).key;
  const item = { type: 'note' };
  assert.equal(pick({ mode: 'item', type: 'note', item }), 'generic');
  C.registerInspector('note', { buildBody() {} });
  const table = [
    [{ mode: 'item', type: 'note', item }, 'note'],
    [{ mode: 'item', item }, 'note'],
    [{ mode: 'item', type: 'probe', item: { type: 'probe' } }, 'generic'],
    [{ mode: 'item', type: 'page', item: { type: 'page' } }, 'generic'],
    [{ mode: 'multi', type: 'multi', items: [item, item] }, 'multi'],
    [{ mode: 'page', type: 'page', items: [] }, 'page'],
  ];
  for (const [ctx, key] of table) assert.equal(pick(ctx), key, JSON.stringify(ctx));
}));

test('registry: on its own, without the core, it still refuses a duplicate', () => {
  const sandbox = { window: {} };
  vm.runInNewContext(fs.readFileSync(REGISTRY, 'utf8'), sandbox);
  const C = sandbox.window.Vantrel;
  assert.equal(typeof C.makeRegistry, 'undefined');
  C.registerInspector('panel', { buildBody() {} });
  assert.throws(() => C.registerInspector('panel', { buildBody() {} }), /already registered/);
  assert.equal(C.getInspector('nothing'), null);
});

test('Info window: the selection picks the provider; a change tears the old body down and builds the new one', () => withPage(async (app) => {
  const { C, document } = app;
  const calls = [];
  C.registerInspector('note', spyProvider('note', calls));
  const a = addNote(app, 10, 10, 100, 50, 'a');
  const b = addNote(app, 200, 10, 100, 50, 'b');
  C.selectItem(a);
  C.showInfoWindow();
  assert.equal(shown(C), true);
  assert.equal(win(document).hidden, false);
  assert.deepEqual(plain(calls), [['note', 'build', 'item', [a.id], 'iw-body']]);
  const ctx = C._infoWindow.view.current.ctx;
  assert.deepEqual({ mode: ctx.mode, type: ctx.type, headerType: ctx.headerType }, { mode: 'item', type: 'note', headerType: 'note' });
  assert.equal(ctx.item, a);
  assert.equal(document.querySelector('.iw-title').textContent, 'Info · note');

  // Several items: "multi", count and types.
  C.selectItem(b, true);
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(plain(calls.slice(1)), [['note', 'teardown', 'item', [a.id], 'iw-body']]);
  const readout = (field) => document.querySelector(`.info-window .iw-readout-row[data-field="${field}"] .iw-readout-value`).textContent;
  assert.equal(readout('count'), '2');
  assert.equal(readout('types'), 'note × 2');

  // None: "page".
  C.deselectAll();
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(C._infoWindow.view.current.key, 'page');
  assert.equal(readout('page'), '1 of 1');
  assert.equal(readout('count'), '2');

  // Back to one item, then closing tears it down and hides the window.
  C.selectItem(b);
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(C.hideInfoWindow(), true);
  assert.deepEqual(plain(calls.slice(2)), [['note', 'build', 'item', [b.id], 'iw-body'], ['note', 'teardown', 'item', [b.id], 'iw-body']]);
  assert.equal(win(document).hidden, true);
  assert.equal(document.querySelector('.info-window .iw-body').children.length, 0);
  assert.equal(C.refreshInfoWindow(), false, 'closed: nothing to refresh');
}));

test('Info window: syncBody runs every 500 ms while shown and on refreshInfoWindow; a provider without one is rebuilt on refresh', () => withPage(async (app) => {
  const { C } = app;
  const calls = [];
  C.registerInspector('note', spyProvider('note', calls));
  C.registerInspector('still', spyProvider('still', calls, false));
  const a = addNote(app, 10, 10, 100, 50, 'a');
  C.selectItem(a);
  C.showInfoWindow();
  C.refreshInfoWindow();
  assert.deepEqual(calls.map((c) => c[1]), ['build', 'sync']);
  // Two ticks of the timer after the first sync; a busy machine may make them late, never early.
  const syncCount = () => calls.filter((c) => c[1] === 'sync').length;
  await new Promise((r) => setTimeout(r, 1100));
  for (let waited = 0; syncCount() < 3 && waited < 5000; waited += 50) await new Promise((r) => setTimeout(r, 50));
  const syncs = syncCount();
  assert.ok(syncs >= 3, `periodic syncs: ${syncs}`);
  C.hideInfoWindow();
  const count = calls.length;
  await new Promise((r) => setTimeout(r, 600));
  assert.equal(calls.length, count, 'no sync once closed');

  // A type without syncBody: left alone by the timer, built again on an outside change.
  const still = C.registerSelectable(C.createSelectableWrapper(0, 0, 50, 50), 'still', {});
  C.dom.fileLayer.appendChild(still.el);
  calls.length = 0;
  C.selectItem(still);
  C.showInfoWindow();
  await new Promise((r) => setTimeout(r, 600));
  assert.deepEqual(calls.map((c) => c[1]), ['build']);
  C.refreshInfoWindow();
  assert.deepEqual(calls.map((c) => c[1]), ['build', 'teardown', 'build']);
  C.hideInfoWindow();
}));

test('"Info" in the context menu opens the generic inspector of the right-clicked item; its title field names the item without an undo record', () => withPage(async (app) => {
  const { C, document, window } = app;
  const a = addNote(app, 10, 10, 100, 50, 'a');
  await C.savePage(1);
  const undoDepth = C.state.undoStack.length;
  assert.equal(C.state.isDirty, false);
  pointer(window, a.el, 'contextmenu', 20, 20, { button: 2 });
  const row = [...document.querySelectorAll('.context-menu .cm-item')].find((r) => r.textContent.includes('Info'));
  assert.ok(row, 'the menu offers Info');
  row.click();
  assert.equal(shown(C), true);
  const body = document.querySelector('.info-window .iw-body');
  const readout = (field) => body.querySelector(`.iw-readout-row[data-field="${field}"] .iw-readout-value`).textContent;
  assert.deepEqual(['type', 'id', 'x', 'y', 'w', 'h'].map(readout), ['note', a.id, '10', '10', '100', '50']);
  const input = body.querySelector('input.ts-title-input');
  input.focus();
  input.value = 'Bench';
  input.dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.equal(a.title, 'Bench');
  assert.equal(C.state.isDirty, true);
  assert.equal(C.state.undoStack.length, undoDepth, 'no undo record');

  // A sync leaves the field alone while it is being typed in; it follows outside changes after.
  a.title = 'Elsewhere';
  a.x = 42;
  C.refreshInfoWindow();
  assert.equal(input.value, 'Bench');
  assert.equal(readout('x'), '42');
  input.blur();
  C.refreshInfoWindow();
  assert.equal(input.value, 'Elsewhere');

  await C.savePage(1);
  assert.equal(plain(app.readPage().items[0]).title, 'Elsewhere');
  C.hideInfoWindow();
}));

test('generic inspector: "Item frame" and "Item fill" open their pickers for the item, disabled while no picker is loaded', () => withPage(async (app) => {
  const { C, document } = app;
  const a = addNote(app, 10, 10, 100, 50, 'a');
  C.framePicker = undefined;
  C.fillPicker = undefined;
  C.selectItem(a);
  C.showInfoWindow();
  const button = (picker) => document.querySelector(`.info-window .ts-row[data-picker="${picker}"] .iw-btn`);
  const labels = [...document.querySelectorAll('.info-window .ts-row[data-picker] .ts-label')].map((l) => l.textContent);
  assert.deepEqual(labels, ['Item frame', 'Item fill']);
  assert.equal(button('framePicker').disabled, true);
  assert.equal(button('fillPicker').disabled, true);
  const opened = [];
  C.framePicker = { open: (o) => opened.push(['frame', o.item]) };
  C.fillPicker = { open: (o) => opened.push(['fill', o.item]) };
  C.refreshInfoWindow();
  button('framePicker').click();
  button('fillPicker').click();
  assert.deepEqual(opened, [['frame', a], ['fill', a]]);
  C.hideInfoWindow();
}));

test('parking beside an item: right, else left, below, above; clear of the item and of the occupied windows', () => withPage(async ({ C }) => {
  const { parkRect } = C._infoWindow;
  const host = { x: 0, y: 0, w: 1000, h: 800 };
  const size = { w: 200, h: 150 };
  const target = { x: 300, y: 300, w: 100, h: 100 };
  const table = [
    ['room on the right', target, [], { x: 412, y: 300 }],
    ['right taken', target, [{ x: 400, y: 250, w: 300, h: 300 }], { x: 88, y: 300 }],
    ['right and left taken', target, [{ x: 400, y: 250, w: 300, h: 160 }, { x: 0, y: 250, w: 300, h: 200 }], { x: 300, y: 412 }],
    ['no room right or left', { x: 0, y: 100, w: 1000, h: 100 }, [], { x: 0, y: 212 }],
    ['at the bottom right corner', { x: 850, y: 700, w: 150, h: 100 }, [], { x: 638, y: 650 }],
    ['everything taken: the item stays clear', target, [{ x: 0, y: 0, w: 1000, h: 800 }], { x: 412, y: 300 }],
  ];
  for (const [name, t, obstacles, want] of table) {
    const r = parkRect(t, size, host, 40, obstacles);
    assert.deepEqual({ x: r.x, y: r.y }, want, name);
  }
  assert.equal(parkRect({ x: 300, y: 0, w: 100, h: 20 }, size, host, 40, []).y, 40, 'never above the chrome');
}));

test('positionLiveInfoNear parks the open window and re-places embedded views; closed, it does nothing', () => withPage(async (app) => {
  const { C, document } = app;
  const a = addNote(app, 10, 10, 100, 50, 'a');
  let scheduled = 0;
  const occluders = [];
  C.powerEmbed = { scheduleAll: () => { scheduled += 1; }, setOccluder: (id, r) => occluders.push([id, r && 'rect']) };
  assert.equal(C.positionLiveInfoNear(a.el), false);
  C.showInfoWindow();
  const w = win(document);
  C.dom.container.getBoundingClientRect = () => ({ left: 0, top: 0, right: 1000, bottom: 800, width: 1000, height: 800 });
  a.el.getBoundingClientRect = () => ({ left: 100, top: 100, right: 200, bottom: 150, width: 100, height: 50 });
  const other = document.createElement('div');
  other.getBoundingClientRect = () => ({ left: 200, top: 50, right: 600, bottom: 160, width: 400, height: 110 });
  scheduled = 0;
  C.positionLiveInfoNear(a.el, { occupied: [null, w, other] });
  assert.equal(scheduled, 1);
  assert.deepEqual([w.style.left, w.style.top], ['100px', '162px'], 'below the item: the right is taken, the left too narrow');
  assert.ok(occluders.some(([id, r]) => id === 'info-window' && r === 'rect'));
  C.hideInfoWindow();
  assert.deepEqual(occluders[occluders.length - 1], ['info-window', null]);
}));
