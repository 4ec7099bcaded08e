'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bootApp, addNote, ids, texts } = require('../page-fixtures.js');

async function withBooted(options, fn) {
  const app = await bootApp(options);
  try {
    await fn(app);
  } finally {
    app.C.state.autosaveTimer && app.window.clearInterval(app.C.state.autosaveTimer);
    app.close();
  }
}

test('boot makes page 1 of an empty data folder and shows it', () => withBooted({}, async (app) => {
  const { C } = app;
  assert.equal(C.state.vantrelPath, app.dataDir);
  assert.equal(C.state.currentPageNumber, 1);
  assert.equal(C.state.totalPages, 1);
  assert.ok(fs.statSync(path.join(app.dataDir, 'page_1')).isDirectory());
  assert.equal(C.dom.pageIndicator.textContent, '1 of 1');
  assert.equal(C.dom.prevPageBtn.disabled, true);
}));

test('a saved page has the exact page.json text: key order, two spaces, rounded geometry', () => withBooted({}, async (app) => {
  const { C } = app;
  const a = addNote(app, 10.4, 20.6, 100.5, 50.49, 'first');
  a.title = 'Plan';
  a.layoutLocked = true;
  a.inspectorDock = 'right';
  a.fillSkin = '';
  // Shade and tab fields come from their own module, between the lock keys and the skins.
  C.writeItemShadeFields = (item, entry) => { if (item.tabX !== undefined) entry.tabX = item.tabX; };
  a.tabX = 12;
  const b = addNote(app, 300, 40, 120, 80, '<b>two</b>');
  b.file = 'note-body.txt';
  b.body = 'side file body';
  const saved = [];
  app.document.addEventListener('vantrel:pagesaved', (e) => saved.push(e.detail.pageNum));

  assert.equal(await C.savePage(1), true);

  assert.equal(fs.readFileSync(app.pageFile(1), 'utf8'), `{
  "version": 1,
  "items": [
    {
      "id": "${a.id}",
      "type": "note",
      "x": 10,
      "y": 21,
      "w": 101,
      "h": 50,
      "title": "Plan",
      "layoutLocked": true,
      "tabX": 12,
      "fillSkin": "",
      "text": "first",
      "inspectorDock": "right"
    },
    {
      "id": "${b.id}",
      "type": "note",
      "x": 300,
      "y": 40,
      "w": 120,
      "h": 80,
      "text": "<b>two</b>",
      "file": "note-body.txt"
    }
  ]
}
`);
  assert.equal(fs.readFileSync(path.join(app.dataDir, 'page_1', 'note-body.txt'), 'utf8'), 'side file body');
  assert.deepEqual(saved, [1]);
  assert.equal(C.state.isDirty, false);
}));

test('save and load round trip keeps items, universal fields and ids; text stays text', () => withBooted({}, async (app) => {
  const { C } = app;
  const a = addNote(app, 5, 6, 70, 80, '<img src=x onerror=alert(1)>');
  a.title = 'T';
  a.lore = 'some lore';
  a.hideInOperate = true;
  const before = C.snapshotItem(a);
  await C.savePage(1);
  const loaded = [];
  app.document.addEventListener('vantrel:pageloaded', (e) => loaded.push(e.detail.pageNum));
  await C.loadPage(1);
  assert.deepEqual(loaded, [1]);
  const again = C.findItemById(a.id);
  assert.notEqual(again, a);
  assert.deepEqual(C.snapshotItem(again), before);
  assert.equal(again.el.querySelector('img'), null, 'markup from the file is never parsed');
  assert.equal(again.el.querySelector('.note-text').textContent, '<img src=x onerror=alert(1)>');
  assert.equal(C.state.isDirty, false, 'a load leaves the page clean');
  assert.deepEqual(C.state.undoStack.length, 1, 'the history of the page is kept across its reload');
}));

test('the id counter is raised above every id a loaded page brings in', () => withBooted({}, async (app) => {
  const { C } = app;
  fs.writeFileSync(app.pageFile(1), JSON.stringify({ version: 1, items: [
    { id: 'text_900', type: 'note', x: 0, y: 0, w: 10, h: 10, text: '' },
  ], connections: [{ id: 'conn_950', fromId: 'text_900', toId: 'text_900' }] }));
  await C.loadPage(1);
  assert.equal(C.generateId('note'), 'note_951');
  await C.savePage(1);
  const counter = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'id-counter.json'), 'utf8'));
  assert.equal(counter.counter, 951);
  assert.deepEqual(app.readPage(1).connections, [{ id: 'conn_950', fromId: 'text_900', toId: 'text_900' }],
    'wires are kept while no wire module reads them');
}));

test('unknown types and missing side files skip only their item, and are kept on the next save', () => withBooted({}, async (app) => {
  const { C } = app;
  const entries = [
    { id: 'note_1', type: 'note', x: 0, y: 0, w: 10, h: 10, text: 'ok' },
    { id: 'note_2', type: 'note', x: 0, y: 0, w: 10, h: 10, text: 'gone', file: 'missing.txt' },
    { id: 'future_3', type: 'future', x: 1, y: 2, w: 3, h: 4, extra: { deep: true } },
    { id: 'note_4', type: 'note', x: 0, y: 0, w: 10, h: 10, text: 'also ok' },
  ];
  fs.writeFileSync(app.pageFile(1), JSON.stringify({ version: 1, items: entries }));
  assert.equal(await C.loadPage(1), true);
  assert.deepEqual(ids(C), ['note_1', 'note_4']);
  C.markDirty();
  await C.savePage(1);
  const saved = app.readPage(1).items;
  assert.deepEqual(saved.map((e) => e.id).sort(), ['future_3', 'note_1', 'note_2', 'note_4']);
  assert.deepEqual(saved.find((e) => e.id === 'future_3'), entries[2]);
}));

test('a page whose page.json is broken is never saved over', () => withBooted({}, async (app) => {
  const { C } = app;
  fs.writeFileSync(app.pageFile(1), '{"version":1,"items":[');
  assert.equal(await C.loadPage(1), false);
  addNote(app, 0, 0, 10, 10, 'new');
  assert.equal(await C.savePage(1), false);
  assert.equal(fs.readFileSync(app.pageFile(1), 'utf8'), '{"version":1,"items":[');
  assert.ok(app.document.querySelector('.toast-error'));
  // Nor is another page written with the open page's items.
  assert.equal(await C.savePage(2), false);
  assert.equal(fs.existsSync(app.pageFile(2)), false);
}));

test('navigation saves the dirty page completely before clearing it, and saves never overlap', () => withBooted({}, async (app) => {
  const { C } = app;
  let writing = 0;
  let overlap = false;
  const write = app.api.writeFile;
  app.api.writeFile = async (...args) => {
    if (!String(args[0]).endsWith('page.json')) return write(...args);
    writing += 1;
    if (writing > 1) overlap = true;
    await new Promise((r) => setTimeout(r, 5));
    try { return await write(...args); } finally { writing -= 1; }
  };
  addNote(app, 1, 1, 30, 30, 'page one');
  assert.equal(await C.createNewPage(), true);
  assert.equal(C.state.currentPageNumber, 2);
  assert.equal(C.state.totalPages, 2);
  assert.deepEqual(app.readPage(1).items.map((e) => e.text), ['page one']);

  addNote(app, 2, 2, 30, 30, 'page two');
  // An autosave running when the user navigates must not hide the last edit.
  const autosave = C.savePage(2);
  addNote(app, 3, 3, 30, 30, 'late edit');
  const went = C.goToPage(1);
  await autosave;
  assert.equal(await went, true);
  assert.deepEqual(app.readPage(2).items.map((e) => e.text), ['page two', 'late edit']);
  assert.equal(overlap, false);
  assert.equal(C.state.currentPageNumber, 1);
  assert.deepEqual(texts(C), ['page one']);
  assert.equal(await C.goToPage(3), false, 'no page 3');
  assert.equal(C.dom.pageIndicator.textContent, '1 of 2');
}));

test('books: enter makes the book page, exit returns to the root page; ids count per root', () => withBooted({}, async (app) => {
  const { C } = app;
  addNote(app, 0, 0, 10, 10, 'root');
  const contexts = [];
  app.document.addEventListener('vantrel:pagecontext', (e) => contexts.push(e.detail.context.kind));
  assert.equal(await C.enterBook('b1', { title: 'Trip' }), true);
  assert.equal(C.inBookMode(), true);
  assert.equal(C.getPageDir(1), path.join(app.dataDir, 'books', 'b1', 'page_1'));
  assert.equal(C.state.pageContext.returnPage, 1);
  assert.equal(C.state.selectableItems.length, 0);
  addNote(app, 0, 0, 10, 10, 'in book');
  assert.equal(await C.exitBook(), true);
  assert.deepEqual(contexts, ['book', 'root']);
  assert.equal(C.inBookMode(), false);
  assert.deepEqual(texts(C), ['root']);
  assert.deepEqual(app.readPage(1, path.join(app.dataDir, 'books', 'b1')).items.map((e) => e.text), ['in book']);
  assert.equal(await C.enterBook('../escape'), false, 'a book id is one safe folder name');
}));

test('toasts show text as text and honour their type and duration', () => withBooted({}, async (app) => {
  const { C, document } = app;
  const cases = [
    [['<b>hi</b>'], 'toast toast-info'],
    [['ok', { type: 'success' }], 'toast toast-success'],
    [['careful', 5000], 'toast toast-info'],
  ];
  for (const [args, cls] of cases) {
    const el = C.showToast(...args);
    assert.equal(el.className, cls);
    assert.equal(el.textContent, String(args[0]));
  }
  assert.equal(document.querySelector('#toast-stack b'), null);
  const note = C.showTeachingNote('Drag to move', { title: 'Tip', key: 'k' });
  C.showTeachingNote('Replaced', { key: 'k' });
  assert.equal(note.isConnected, false);
  assert.equal(document.querySelectorAll('.teaching-note').length, 1);
}));
