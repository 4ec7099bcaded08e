'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { addNote, makeNote, key, ids, texts, withPage, plain } = require('../page-fixtures.js');

const select = (C, ...items) => { C.deselectAll(); items.forEach((it) => C.selectItem(it, true)); };
const settle = async (C) => { await C.clipboard.whenIdle(); await C.whenHistoryIdle(); };
const deepEqual = (a, b, m) => assert.deepEqual(plain(a), plain(b), m);
const notes = (C) => C.state.selectableItems.map((it) => ({ id: it.id, text: it.text, x: it.x, y: it.y }));

test('copy writes one transaction: the canvas envelope and a plain-text face', () => withPage(async (app) => {
  const { C } = app;
  const a = addNote(app, 10, 20, 100, 50, 'alpha');
  const b = addNote(app, 150, 20, 100, 50, 'beta');
  C.connectItems(a.id, b.id, { name: 'out' });
  select(C, a, b);
  key(app.window, 'c', { ctrlKey: true });
  await settle(C);
  assert.equal(app.clip.writes.length, 1);
  assert.equal(app.clip.text, 'alpha\nbeta');
  const env = JSON.parse(app.clip.vantrel);
  assert.equal(env.kind, 'vantrel/canvas-items');
  deepEqual(env.items.map((s) => [s.id, s.text, s.x]), [[a.id, 'alpha', 10], [b.id, 'beta', 150]]);
  deepEqual(env.connections.map((w) => [w.fromId, w.toId, w.name]), [[a.id, b.id, 'out']]);
}));

test('paste: new ids, the wire between pasted items kept, offset by a step per paste; undo and redo', () => withPage(async (app) => {
  const { C } = app;
  const a = addNote(app, 10, 20, 100, 50, 'alpha');
  const b = addNote(app, 150, 20, 100, 50, 'beta');
  const c = addNote(app, 300, 20, 100, 50, 'gamma');
  C.connectItems(a.id, b.id, { name: 'out' });
  C.connectItems(b.id, c.id);
  select(C, a, b);
  key(app.window, 'c', { ctrlKey: true });
  await settle(C);
  const before = ids(C);

  const steps = [[1, 20], [2, 40]];
  for (const [round, offset] of steps) {
    assert.equal(C.handleEditCommand('paste'), true);
    await settle(C);
    const pasted = C.state.selectableItems.slice(before.length + (round - 1) * 2);
    deepEqual(pasted.map((it) => [it.text, it.x, it.y]), [['alpha', 10 + offset, 20 + offset], ['beta', 150 + offset, 20 + offset]]);
    pasted.forEach((it) => assert.ok(!before.includes(it.id), `${it.id} is new`));
    deepEqual(new Set(ids(C)).size, C.state.selectableItems.length, 'no id twice');
    const wires = C.getConnectionsFromItem(pasted[0].id);
    deepEqual(wires.map((v) => [v.targetItem.id, v.conn.name]), [[pasted[1].id, 'out']]);
    // Only the wire among the copied items comes along, not the one to gamma.
    assert.equal(C.getConnectionsToItem(pasted[1].id).length, 1);
    deepEqual([...C.state.selectedItems].map((it) => it.id), pasted.map((it) => it.id));
  }

  const afterPastes = notes(C);
  const wiresAfter = C.serializeConnections();
  await C.undo();
  deepEqual(texts(C), ['alpha', 'beta', 'gamma', 'alpha', 'beta']);
  assert.equal(C.serializeConnections().length, 3);
  await C.redo();
  deepEqual(notes(C), afterPastes);
  deepEqual(C.serializeConnections(), wiresAfter);
  await C.undo();
  await C.undo();
  deepEqual(ids(C), before);
  assert.equal(C.serializeConnections().length, 2);
}));

test('the native paste of the same gesture is told apart for 300 ms', () => withPage(async (app) => {
  const { C } = app;
  const a = addNote(app, 10, 20, 100, 50, 'alpha');
  select(C, a);
  await C.copySelection();
  let t = 1000;
  C.clipboard.now = () => t;
  assert.equal(C.clipboard.pasteRecentlyHandled(), false);
  C.handleEditCommand('paste');
  await settle(C);
  for (const [later, recent] of [[0, true], [299, true], [300, false]]) {
    t = 1000 + later;
    assert.equal(C.clipboard.pasteRecentlyHandled(), recent, `${later} ms later`);
  }
}));

test('cut removes the items as one step and a paste brings them back in place', () => withPage(async (app) => {
  const { C } = app;
  const a = addNote(app, 10, 20, 100, 50, 'alpha');
  const b = addNote(app, 150, 20, 100, 50, 'beta');
  select(C, a);
  key(app.window, 'x', { ctrlKey: true });
  await settle(C);
  deepEqual(texts(C), ['beta']);
  C.handleEditCommand('paste');
  await settle(C);
  deepEqual(notes(C).map((n) => [n.text, n.x, n.y]), [['beta', 150, 20], ['alpha', 10, 20]]);
  assert.notEqual(C.state.selectableItems[1].id, a.id);
  await C.undo(); // the paste
  await C.undo(); // the cut
  deepEqual(notes(C).map((n) => [n.id, n.text]).sort(), [[a.id, 'alpha'], [b.id, 'beta']].sort());
}));

test('a paste never takes an id the page has, even with a counter behind the page', () => withPage(async (app) => {
  const { C } = app;
  const a = addNote(app, 10, 20, 100, 50, 'alpha');
  select(C, a);
  await C.copySelection();
  // Items arrive with ids the counter has not reached (a page copied in from elsewhere).
  const counter = C.state.idCounter.value;
  makeNote(C, app.window, { id: `note_${counter + 1}`, x: 0, y: 300, w: 50, h: 50, text: 'x' });
  makeNote(C, app.window, { id: `note_${counter + 2}`, x: 0, y: 400, w: 50, h: 50, text: 'y' });
  C.state.idCounter.value = counter;
  C.handleEditCommand('paste');
  await settle(C);
  const all = ids(C);
  assert.equal(new Set(all).size, all.length);
}));

test('side files ride along under plain names; a name that leaves the page folder never lands', () => withPage(async (app) => {
  const { C } = app;
  const a = addNote(app, 10, 20, 100, 50, 'alpha');
  a.file = 'alpha-body.txt';
  a.body = 'hello';
  select(C, a);
  await C.copySelection();
  const env = JSON.parse(app.clip.vantrel);
  deepEqual(env.assets.map((x) => x.filename), ['alpha-body.txt']);
  // A crafted payload from outside: one good file, two that try to leave the folder.
  env.assets.push({ filename: '../evil.txt', data: 'x', encoding: 'utf8' }, { filename: '/tmp/abs.txt', data: 'x', encoding: 'utf8' });
  env.items[0].file = 'alpha-body.txt';
  app.clip.vantrel = JSON.stringify(env);
  fs.mkdirSync(path.join(app.dataDir, 'page_1'), { recursive: true });
  fs.writeFileSync(path.join(app.dataDir, 'page_1', 'alpha-body.txt'), 'original');
  C.handleEditCommand('paste');
  await settle(C);
  const pasted = C.state.selectableItems[1];
  assert.equal(pasted.file, 'alpha-body-2.txt', 'renamed beside the original');
  const dir = path.join(app.dataDir, 'page_1');
  assert.equal(fs.readFileSync(path.join(dir, 'alpha-body-2.txt'), 'utf8'), 'hello');
  assert.equal(fs.readFileSync(path.join(dir, 'alpha-body.txt'), 'utf8'), 'original');
  assert.ok(!fs.existsSync(path.join(app.dataDir, 'evil.txt')));
  assert.ok(!fs.readdirSync(dir).some((n) => n.includes('evil') || n.includes('abs')));
}));

test('the envelope reader refuses what is not a canvas copy', () => withPage(async (app) => {
  const { parseEnvelope } = app.C._clipboard;
  const table = [
    ['', null],
    ['not json', null],
    ['{"kind":"other","items":[]}', null],
    ['{"kind":"vantrel/canvas-items"}', null],
    ['{"kind":"vantrel/canvas-items","items":[{"id":"a_1"},{"id":"b_2","type":"note"}]}', ['b_2']],
  ];
  for (const [text, want] of table) {
    const env = parseEnvelope(text);
    deepEqual(env && plain(env.items.map((s) => s.id)), want, text);
  }
}));

test('paste of foreign content goes to the registered handlers, and is left alone without one', () => withPage(async (app) => {
  const { C } = app;
  // Item modules register handlers of their own (links); this case is about the table alone.
  C.clipboardPasteHandlers.splice(0, C.clipboardPasteHandlers.length);
  app.clip.text = '<b>not markup</b>';
  app.clip.vantrel = '';
  assert.equal(C.handleEditCommand('paste'), false, 'no handler: the browser keeps its paste');
  const seen = [];
  C.clipboardPasteHandlers.push((snap) => { seen.push(snap.text); return true; });
  assert.equal(C.handleEditCommand('paste'), true);
  await settle(C);
  deepEqual(seen, ['<b>not markup</b>']);
}));
