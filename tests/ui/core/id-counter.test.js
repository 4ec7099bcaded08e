'use strict';
// Item ids over id-counter.json: counted in memory, the file written with the page save and
// before the page set changes (never once per id), and ids unique after a fresh start from
// what is on disk, crash included. Writes are counted at the bridge, the one door to files.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { addNote, key, ids, withPage } = require('../page-fixtures.js');

const COUNTER = 'id-counter.json';

// Counts the bridge's writes of the counter file (any pages root).
function countCounterWrites(app) {
  const writes = [];
  const write = app.api.writeFile;
  app.api.writeFile = (file, data, ...rest) => {
    if (path.basename(String(file)) === COUNTER) writes.push({ file: String(file), counter: JSON.parse(data).counter });
    return write(file, data, ...rest);
  };
  return writes;
}

const counterOnDisk = (root) => JSON.parse(fs.readFileSync(path.join(root, COUNTER), 'utf8')).counter;
const savedIds = (app, n) => (fs.existsSync(app.pageFile(n)) ? app.readPage(n).items.map((e) => e.id) : []);
const settle = async (C) => { await C.clipboard.whenIdle(); await C.whenHistoryIdle(); };

// A fresh start over a copy of what the first app left on disk (a restart, or one after a crash).
function restartFrom(app, fn) {
  return withPage(fn, { seed: (dir) => fs.cpSync(app.dataDir, dir, { recursive: true }) });
}

test('pasting 500 items writes the counter once, with the save; the ids stay unique after a restart', () => withPage(async (app) => {
  const { C } = app;
  const writes = countCounterWrites(app);
  for (let i = 0; i < 500; i += 1) addNote(app, (i % 25) * 40, Math.floor(i / 25) * 40, 30, 30, `n${i}`);
  key(app.window, 'a', { ctrlKey: true });
  key(app.window, 'c', { ctrlKey: true });
  await settle(C);
  assert.equal(C.handleEditCommand('paste'), true);
  await settle(C);
  assert.equal(C.state.selectableItems.length, 1000);
  assert.deepEqual(writes, [], 'no write per id');

  assert.equal(await C.savePage(1), true);
  assert.equal(writes.length, 1);
  const onPage = savedIds(app, 1);
  assert.equal(new Set(onPage).size, 1000);
  const highest = Math.max(...onPage.map((id) => C._items.idNumber(id)));
  assert.equal(counterOnDisk(app.dataDir), highest);
  assert.equal(await C.savePage(1), true);
  assert.equal(writes.length, 1, 'a save that gave no id leaves the file alone');

  await restartFrom(app, async (again) => {
    assert.deepEqual(ids(again.C), onPage, 'the page comes back from disk');
    const fresh = addNote(again, 0, 900, 30, 30, 'after restart');
    assert.ok(!onPage.includes(fresh.id), fresh.id);
    assert.ok(again.C._items.idNumber(fresh.id) > highest);
  });
}));

test('after a crash, new ids never meet ids saved on a page that is not open', () => withPage(async (app) => {
  const { C } = app;
  addNote(app, 0, 0, 30, 30, 'one');
  assert.equal(await C.createNewPage(), true);
  for (let i = 0; i < 3; i += 1) addNote(app, i * 40, 0, 30, 30, `two ${i}`);
  assert.equal(await C.goToPage(1), true);
  const onPageTwo = savedIds(app, 2);
  assert.equal(onPageTwo.length, 3);
  // Made after the last save and lost in the crash: their ids may come again.
  addNote(app, 0, 100, 30, 30, 'lost');
  addNote(app, 0, 200, 30, 30, 'lost too');

  await restartFrom(app, async (again) => {
    assert.equal(again.C.state.currentPageNumber, 1, 'page 2 is not read at start');
    const fresh = [addNote(again, 0, 300, 30, 30, 'a'), addNote(again, 0, 400, 30, 30, 'b')].map((it) => it.id);
    const taken = new Set([...savedIds(again, 1), ...onPageTwo]);
    fresh.forEach((id) => assert.ok(!taken.has(id), `${id} is new`));
  });
}));

test('the counter file is written when a save or a change of page set needs it, and per pages root', () => withPage(async (app) => {
  const { C } = app;
  const writes = countCounterWrites(app);
  const bookRoot = path.join(app.dataDir, 'books', 'b1');
  // [step, counter values written by it, with the file they went to]
  const steps = [
    ['ids given out', () => { C.generateId('note'); C.generateId('note'); }, []],
    ['a save', () => C.savePage(1), [[app.dataDir, 2]]],
    // An id given to nothing that stays (the page is not dirty): written before leaving.
    ['a new page', async () => { C.generateId('conn'); await C.createNewPage(); }, [[app.dataDir, 3]]],
    ['back to page 1, nothing new', () => C.goToPage(1), []],
    ['into a book', async () => { addNote(app, 0, 0, 10, 10, 'root'); await C.enterBook('b1'); }, [[app.dataDir, 4]]],
    ['in the book', async () => { addNote(app, 0, 0, 10, 10, 'book'); await C.savePage(1); }, [[bookRoot, 1]]],
    ['out of the book', async () => { C.generateId('note'); await C.exitBook(); }, [[bookRoot, 2]]],
  ];
  for (const [what, run, expected] of steps) {
    writes.length = 0;
    await run();
    assert.deepEqual(writes.map((w) => [path.dirname(w.file), w.counter]), expected, what);
  }
  assert.equal(counterOnDisk(app.dataDir), 4);
  assert.equal(counterOnDisk(bookRoot), 2);
  assert.equal(C.generateId('note'), 'note_5', 'the root counts on from its own file');
}));

test('a counter write that fails fails the save, which keeps the page dirty', () => withPage(async (app) => {
  const { C } = app;
  const write = app.api.writeFile;
  let fail = true;
  app.api.writeFile = async (file, ...rest) => {
    if (fail && path.basename(String(file)) === COUNTER) throw new Error('disk full');
    return write(file, ...rest);
  };
  addNote(app, 0, 0, 10, 10, 'kept');
  assert.equal(await C.savePage(1), false);
  assert.equal(C.state.isDirty, true);
  assert.equal(fs.existsSync(app.pageFile(1)), false, 'page.json never runs ahead of the counter');
  fail = false;
  assert.equal(await C.savePage(1), true);
  assert.equal(counterOnDisk(app.dataDir), C._items.idNumber(C.state.selectableItems[0].id));
}));
