'use strict';
// The shared base of small boxes: a type defined on it saves its fields after the page's keys,
// in order, keeps keys it does not know, and loads through its own factory with defaults and
// clamped numbers; a new box is one DuzurIzu and one `create` record; an inner edit is one
// `editDuzurIzu` record replayed in place, so the engaged box stays the same and engaged.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { withPage, plain } = require('../page-fixtures.js');

function defineMeter(C) {
  const made = [];
  const meter = C.duzurizuBox.defineType('meter', {
    fields: [
      { key: 'label', def: 'Meter' },
      { key: 'level', def: 5, min: 0, max: 10, integer: true },
      { key: 'tags', def: [] },
      { key: 'live', def: false },
    ],
    create(p) {
      made.push(p.restoring);
      return C.duzurizuBox.mount({
        type: 'meter', kind: 'meterbox', x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state: p.state,
        restoring: p.restoring, interior: ['.meter-face'],
        build(item, body, state) {
          const face = body.ownerDocument.createElement('div');
          face.className = 'meter-face';
          face.textContent = `${state.label}:${state.level}`;
          body.appendChild(face);
        },
      });
    },
  });
  return { meter, made };
}

const face = (item) => item.el.querySelector('.meter-face').textContent;

test('a new box: one DuzurIzu, one create record, defaults and clamped options', () => withPage(async ({ C }) => {
  const { meter, made } = defineMeter(C);
  const item = meter.make(10, 20, 200, 120, { level: 42, label: 7 });
  assert.deepEqual(plain(item.state), { label: 'Meter', level: 10, tags: [], live: false });
  assert.equal(face(item), 'Meter:10');
  assert.ok(item.el.classList.contains('duzurizu-wrapper'));
  assert.ok(item.el.classList.contains('meter-wrapper'));
  assert.deepEqual(plain(C.state.undoStack.map((r) => [r.type, r.itemSnapshot.id])), [['create', item.id]]);
  assert.equal(C.state.isDirty, true);
  assert.deepEqual(made, [false]);

  const quiet = C.duzurizuBox.mount({ type: 'meter', x: 0, y: 0, w: 50, h: 50, noCreateRecord: true });
  assert.ok(quiet.el.classList.contains('duzurizu-wrapper'));
  assert.equal(C.state.undoStack.length, 1);

  assert.throws(() => C.duzurizuBox.defineType('meter', { fields: [], create: () => null }), /already registered/);
  assert.throws(() => C.duzurizuBox.defineType('bad', { fields: [{ key: 'x', def: 0 }], create: () => null }), /page key/);
}));

test('saved after the page keys in order, unknown keys kept, loaded through the factory', () => withPage(async (app) => {
  const { C } = app;
  const { meter, made } = defineMeter(C);
  const item = meter.make(10, 20, 200, 120, { label: 'Flow', level: 3, tags: ['a'] });
  item.title = 'Tank';
  await C.savePage(1);
  const page = app.readPage(1);
  const entry = page.items.find((e) => e.id === item.id);
  assert.deepEqual(Object.keys(entry), ['id', 'type', 'x', 'y', 'w', 'h', 'title', 'label', 'level', 'tags', 'live']);

  // A file from a later version: an unknown key and out-of-range values.
  Object.assign(entry, { level: '99', tags: 'nope', live: 'yes', futureKnob: { v: 2 } });
  fs.writeFileSync(app.pageFile(1), JSON.stringify(page));
  made.length = 0;
  const depth = C.state.undoStack.length;
  await C.loadPage(1);
  const back = C.findItemById(item.id);
  assert.deepEqual(made, [true]);
  assert.deepEqual(plain(back.state), { label: 'Flow', level: 10, tags: [], live: false });
  assert.equal(back.title, 'Tank');
  assert.equal(C.state.undoStack.length, depth, 'loading records nothing');
  await C.savePage(1);
  const again = app.readPage(1).items.find((e) => e.id === item.id);
  assert.deepEqual(again.futureKnob, { v: 2 });
  assert.deepEqual(Object.keys(again).slice(-5), ['label', 'level', 'tags', 'live', 'futureKnob']);
}));

test('an inner edit is one record replayed in place; the engaged box stays engaged', () => withPage(async ({ C }) => {
  const { meter } = defineMeter(C);
  const item = meter.make(10, 20, 200, 120, { level: 4 });
  C.selectItem(item, false);
  assert.equal(C.setActiveDuzurIzu(item.el), true);
  const mark = C.state.undoStack.length;

  assert.equal(C.duzurizuBox.edit(item, { level: 6 }), true);
  assert.equal(C.duzurizuBox.edit(item, { level: 6 }), false, 'no change, no record');
  assert.equal(C.duzurizuBox.edit(item, (s) => Object.assign(s, { level: 77 })), true);
  assert.deepEqual(plain(C.state.undoStack.slice(mark)), [
    { type: 'editDuzurIzu', itemId: item.id, oldState: { label: 'Meter', level: 4, tags: [], live: false }, newState: { label: 'Meter', level: 6, tags: [], live: false } },
    { type: 'editDuzurIzu', itemId: item.id, oldState: { label: 'Meter', level: 6, tags: [], live: false }, newState: { label: 'Meter', level: 10, tags: [], live: false } },
  ]);

  await C.undo();
  await C.undo();
  assert.equal(C.findItemById(item.id), item, 'the same box, not a rebuilt one');
  assert.equal(item.state.level, 4);
  assert.equal(face(item), 'Meter:4');
  assert.equal(C.isDuzurIzuEngaged(item.el), true);
  await C.redo();
  assert.equal(face(item), 'Meter:6');

  // Deleting and undoing brings it back through the factory, without a second create record.
  C.deleteSelected();
  assert.equal(C.findItemById(item.id), null);
  const depth = C.state.undoStack.length;
  await C.undo();
  const back = C.findItemById(item.id);
  assert.equal(face(back), 'Meter:6');
  assert.ok(back.el.classList.contains('duzurizu-wrapper'));
  assert.equal(C.state.undoStack.length, depth - 1);
}));
