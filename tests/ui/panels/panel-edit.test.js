'use strict';
// Laying out a panel face in Edit mode: placing from the palette, the face gestures (hit-test,
// move, resize, snapping and clamping), bind and config rows, the logical size, and the undo
// records each change leaves.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness');

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

let app;
test.before(() => {
  app = loadApp();
});
test.after(() => app.close());

function clearPage() {
  const { C } = app;
  C.state.selectableItems.slice().forEach((it) => C.removeItemFromScene(it));
  C.state.undoStack.length = 0;
  C.state.redoStack.length = 0;
}

function widget(id, type, x, y, w, h, z, channel) {
  const spec = { id, type, x, y, w, h, z, bindings: {}, config: {} };
  if (channel) spec.bindings.value = { channel };
  return spec;
}

// A panel in Edit with the given widgets on an 800 × 280 face at scale 1.
function editPanel(widgets, extra) {
  const { C, window } = app;
  const docu = Object.assign(window.PanelRuntime.emptyPanelDocument(), { logical: { w: 800, h: 280 }, widgets }, extra);
  const item = C.createPanel(0, 0, 0, 0, { doc: docu, mode: 'edit' });
  return item;
}

function pointer(target, type, x, y, view) {
  const e = new app.window.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 });
  (target || view).dispatchEvent(e);
}

const faceOf = (item) => item.el.querySelector('.panel-face');
const drag = (item, from, to, cancel) => {
  pointer(faceOf(item), 'pointerdown', from[0], from[1]);
  pointer(app.window, 'pointermove', to[0], to[1]);
  pointer(app.window, cancel ? 'pointercancel' : 'pointerup', to[0], to[1]);
};
const specOf = (item, id) => item.getDoc().widgets.find((w) => w.id === id);
const paletteButton = (item, text) => Array.from(item.el.querySelectorAll('.panel-palette-btn'))
  .find((b) => b.textContent === text);

test('the palette lists the standard types in size-table order and arms one at a time', () => {
  clearPage();
  const item = editPanel([]);
  const { C } = app;
  const names = Array.from(item.el.querySelectorAll('.panel-palette-btn')).map((b) => b.dataset.type).filter(Boolean);
  assert.deepEqual(plain(names), plain(C.panelEdit.STANDARD));
  assert.match(item.el.querySelector('.panel-rescan').title, /panel\/widgets and panel\/skins/);
  const knob = paletteButton(item, 'Knob') || item.el.querySelector('[data-type="panel/knob"]');
  knob.click();
  assert.ok(knob.classList.contains('is-armed'));
  knob.click();
  assert.ok(!knob.classList.contains('is-armed'));
});

test('placing snaps, stays inside the face and is one undoable step', async () => {
  clearPage();
  const { C } = app;
  const item = editPanel([]);
  item.el.querySelector('[data-type="panel/needle-meter"]').click();
  pointer(faceOf(item), 'pointerdown', 700, 13);
  const placed = item.getDoc().widgets;
  assert.equal(placed.length, 1);
  assert.equal(placed[0].x, 660);
  assert.equal(placed[0].y, 16);
  assert.deepEqual([placed[0].w, placed[0].h], [140, 108]);
  assert.match(placed[0].id, /^w-[0-9a-z]+-[0-9a-z]{5}$/);
  assert.equal(item.el.querySelector('.panel-widget.is-selected').getAttribute('data-id'), placed[0].id);
  assert.equal(item.el.querySelector('.is-armed'), null);
  const record = C.state.undoStack[C.state.undoStack.length - 1];
  assert.equal(record.type, 'panelEditDoc');
  await C.undo();
  assert.equal(item.getWidgetCount(), 0);
  await C.redo();
  assert.equal(item.getWidgetCount(), 1);
});

test('hit-testing picks the larger z, then the later widget', () => {
  const { C } = app;
  const a = widget('a', 'panel/knob', 0, 0, 100, 100, 2);
  const b = widget('b', 'panel/knob', 50, 50, 100, 100, 1);
  const c = widget('c', 'panel/knob', 50, 50, 100, 100, 2);
  assert.equal(C.panelEdit.hitTest([a, b], 60, 60).id, 'a');
  assert.equal(C.panelEdit.hitTest([a, c], 60, 60).id, 'c');
  assert.equal(C.panelEdit.hitTest([a, c], 100, 100).id, 'c', 'edges count');
  assert.equal(C.panelEdit.hitTest([a, c], 300, 10), null);
});

test('moves and resizes stop at the face edge and at 8; a still move records nothing', async () => {
  clearPage();
  const { C } = app;
  const item = editPanel([widget('k', 'panel/knob', 104, 104, 72, 80, 1)]);
  const depth = C.state.undoStack.length;
  drag(item, [110, 110], [110, 110]);
  assert.equal(C.state.undoStack.length, depth);
  assert.equal(item.el.querySelector('.panel-widget.is-selected').getAttribute('data-id'), 'k');

  drag(item, [110, 110], [2000, 2000]);
  assert.deepEqual([specOf(item, 'k').x, specOf(item, 'k').y], [800 - 72, 280 - 80]);
  assert.equal(C.state.undoStack.length, depth + 1);
  drag(item, [730, 210], [-500, -500]);
  assert.deepEqual([specOf(item, 'k').x, specOf(item, 'k').y], [0, 0]);

  const handle = item.el.querySelector('.panel-resize-handle');
  pointer(handle, 'pointerdown', 72, 80);
  pointer(app.window, 'pointermove', -300, -300);
  pointer(app.window, 'pointerup', -300, -300);
  assert.deepEqual([specOf(item, 'k').w, specOf(item, 'k').h], [8, 8]);
  pointer(handle, 'pointerdown', 8, 8);
  pointer(app.window, 'pointermove', 5000, 5000);
  pointer(app.window, 'pointerup', 5000, 5000);
  assert.deepEqual([specOf(item, 'k').w, specOf(item, 'k').h], [800, 280]);

  await C.undo();
  assert.deepEqual([specOf(item, 'k').w, specOf(item, 'k').h], [8, 8]);
  await C.undo();
  await C.undo();
  assert.deepEqual([specOf(item, 'k').x, specOf(item, 'k').y], [800 - 72, 280 - 80]);
  await C.redo();
  assert.deepEqual([specOf(item, 'k').x, specOf(item, 'k').y], [0, 0]);
});

test('a cancelled drag leaves no record; one still running is recorded before an undo', async () => {
  clearPage();
  const { C } = app;
  const item = editPanel([widget('k', 'panel/knob', 100, 100, 72, 80, 1)]);
  const depth = C.state.undoStack.length;
  drag(item, [110, 110], [300, 150], true);
  assert.equal(C.state.undoStack.length, depth);
  assert.equal(specOf(item, 'k').x, 100);

  pointer(faceOf(item), 'pointerdown', 110, 110);
  pointer(app.window, 'pointermove', 310, 110);
  await C.undo();
  assert.equal(specOf(item, 'k').x, 100, 'the undo took back the drag it ended');
  await C.redo();
  assert.equal(specOf(item, 'k').x, 304);
  pointer(app.window, 'pointerup', 310, 110);
});

test('bind rows offer matching channels only and each choice is undoable', async () => {
  clearPage();
  const { C } = app;
  const item = editPanel([widget('k', 'panel/knob', 104, 104, 72, 80, 1), widget('t', 'panel/toggle', 304, 104, 48, 80, 1)]);
  drag(item, [110, 110], [110, 110]);
  const select = item.el.querySelector('.panel-bind-select');
  const options = Array.from(select.options).map((o) => o.value);
  assert.equal(options[0], '');
  assert.ok(options.includes('eq.1k'));
  assert.ok(!options.includes('meter.L') && !options.includes('power'));
  select.focus();
  select.value = 'eq.1k';
  select.dispatchEvent(new app.window.Event('change'));
  assert.deepEqual(plain(specOf(item, 'k').bindings), { value: { channel: 'eq.1k' } });
  const rebuilt = item.el.querySelector('.panel-bind-select');
  assert.notEqual(rebuilt, select);
  assert.equal(app.document.activeElement, rebuilt, 'the keyboard stays on the select');

  drag(item, [310, 110], [310, 110]);
  const toggleSelect = item.el.querySelector('.panel-bind-select');
  assert.deepEqual(Array.from(toggleSelect.options).map((o) => o.value), ['', 'power']);

  await C.undo();
  assert.deepEqual(plain(specOf(item, 'k').bindings), {});
  await C.redo();
  assert.deepEqual(plain(specOf(item, 'k').bindings), { value: { channel: 'eq.1k' } });

  // Two bindings of one name within a mock panel are marked shared with the hint.
  drag(item, [110, 110], [110, 110]);
  item.el.querySelector('[data-type="panel/knob"]').click();
  pointer(faceOf(item), 'pointerdown', 500, 100);
  const second = item.el.querySelector('.panel-bind-select');
  second.value = 'eq.1k';
  second.dispatchEvent(new app.window.Event('change'));
  const shared = Array.from(item.el.querySelector('.panel-bind-select').options).find((o) => o.value === 'eq.1k');
  assert.equal(shared.textContent, 'eq.1k · shared');
  assert.equal(item.el.querySelector('.panel-bind-hint').textContent, C.panelEdit.SHARED_HINT);
});

test('config rows round and clamp integer fields and record the change', async () => {
  clearPage();
  const { C } = app;
  const item = editPanel([widget('r', 'panel/segment-readout', 100, 100, 200, 52, 1)]);
  drag(item, [110, 110], [110, 110]);
  const input = () => item.el.querySelector('input[data-field="digits"]');
  assert.equal(input().min, '3');
  assert.equal(input().max, '8');
  [['9.6', 8], ['4.4', 4], ['-2', 3]].forEach(([typed, want]) => {
    input().value = typed;
    input().dispatchEvent(new app.window.Event('change'));
    assert.equal(specOf(item, 'r').config.digits, want, typed);
  });
  input().value = 'abc';
  input().dispatchEvent(new app.window.Event('change'));
  assert.equal(specOf(item, 'r').config.digits, 3);
  await C.undo();
  assert.equal(specOf(item, 'r').config.digits, 4);
});

test('setLogical shrinks and moves widgets inside, resizes the box and is undoable', async () => {
  clearPage();
  const { C } = app;
  const item = editPanel([widget('m', 'panel/needle-meter', 600, 150, 140, 108, 1)]);
  item.setLogical(100, 90.4);
  assert.deepEqual(plain(item.getLogical()), { w: 100, h: 90 });
  assert.deepEqual(plain(specOf(item, 'm')), plain(Object.assign(widget('m', 'panel/needle-meter', 0, 0, 100, 90, 1))));
  assert.equal(item.w, 100 + 10 + 148);
  assert.equal(item.setLogical(NaN, 5), false);
  await C.undo();
  assert.deepEqual(plain(item.getLogical()), { w: 800, h: 280 });
  assert.equal(specOf(item, 'm').x, 600);
  await C.redo();
  assert.equal(specOf(item, 'm').w, 100);
});

test('placeBoundWidgets places bound widgets inside the face as one record', async () => {
  clearPage();
  const { C, window } = app;
  const item = C.createPanel(0, 0, 0, 0, { doc: window.PanelRuntime.emptyPanelDocument() });
  const depth = C.state.undoStack.length;
  assert.equal(item.placeBoundWidgets([{ type: 'panel/knob' }]), 0);
  assert.equal(C.state.undoStack.length, depth);
  const n = item.placeBoundWidgets([
    { type: 'panel/knob', channel: 'eq.1k', x: 5000, y: 20 },
    { type: 'panel/toggle', channel: 'power' },
    { channel: 'x' },
  ]);
  assert.equal(n, 2);
  assert.equal(item.getMode(), 'edit');
  const [k, t] = item.getDoc().widgets;
  assert.deepEqual([k.x, k.y, t.x, t.y], [640 - 72, 20, 16, 16]);
  assert.equal(t.z, k.z + 1);
  assert.deepEqual(plain(t.bindings), { value: { channel: 'power' } });
  assert.equal(C.state.undoStack.length, depth + 1);
});

test('Delete removes the selected widget only while engaged, in Edit and not typing', () => {
  clearPage();
  const { C, document } = app;
  const item = editPanel([widget('k', 'panel/knob', 100, 100, 72, 80, 1)]);
  drag(item, [110, 110], [110, 110]);
  const key = (target) => target.dispatchEvent(new app.window.KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
  key(document.body);
  assert.equal(item.getWidgetCount(), 1, 'not engaged');
  C.setActiveDuzurIzu(item.el);
  assert.ok(C.isDuzurIzuEngaged(item.el));
  key(item.el.querySelector('.panel-bind-select'));
  assert.equal(item.getWidgetCount(), 1, 'typing in a palette field');
  key(document.body);
  assert.equal(item.getWidgetCount(), 0);
});

test('the label editor keeps with Enter and cancels with Escape', () => {
  clearPage();
  const item = editPanel([widget('k', 'panel/knob', 100, 100, 72, 80, 1)]);
  const dbl = () => faceOf(item).dispatchEvent(new app.window.MouseEvent('dblclick', { bubbles: true, clientX: 110, clientY: 110 }));
  const type = (text, key) => {
    const input = item.el.querySelector('.panel-label-editor');
    assert.equal(input.title, 'Enter to keep, Esc to cancel');
    input.value = text;
    input.dispatchEvent(new app.window.KeyboardEvent('keydown', { key, bubbles: true }));
  };
  dbl();
  type('GAIN', 'Escape');
  assert.equal(specOf(item, 'k').config.label, undefined);
  dbl();
  type('<b>GAIN</b>', 'Enter');
  assert.equal(specOf(item, 'k').config.label, '<b>GAIN</b>');
  assert.equal(item.el.querySelector('.panel-label-editor'), null);
  assert.equal(item.el.querySelector('.panel-face b'), null);
});
