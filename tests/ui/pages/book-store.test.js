'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withBookApp, writePage } = require('./books-fixture.js');

const plain = (v) => JSON.parse(JSON.stringify(v));

function withBooks(options, fn) {
  return withBookApp(options, (app, C) => {
    app.readJson = (...p) => JSON.parse(fs.readFileSync(path.join(app.books, ...p), 'utf8'));
    return fn(app, C.bookStore);
  });
}

function makeBook(app, id, meta) {
  fs.mkdirSync(path.join(app.books, id), { recursive: true });
  if (meta !== undefined) fs.writeFileSync(path.join(app.books, id, 'book.json'), JSON.stringify(meta));
}

test('the shelf drops stale ids, appends synced-in folders, and rewrites the order only when its length changed', () => withBooks({}, async (app, bs) => {
  makeBook(app, 'bk_a', { id: 'bk_a', title: 'A', kind: 'book', created: 5, modified: 6 });
  makeBook(app, 'bk_new', { title: 'Synced' });
  makeBook(app, 'bk_bare');
  makeBook(app, '.hidden');
  const order = { version: 1, order: ['bk_gone', 'bk_a'] };
  fs.writeFileSync(path.join(app.books, 'library.json'), JSON.stringify(order));

  const list = await bs.listBooks();
  assert.deepEqual(plain(list.map((b) => [b.id, b.title])), [['bk_a', 'A'], ['bk_bare', 'Untitled Book'], ['bk_new', 'Synced']]);
  assert.equal(fs.readFileSync(path.join(app.books, 'library.json'), 'utf8'),
    JSON.stringify({ version: 1, order: ['bk_a', 'bk_bare', 'bk_new'] }, null, 2));
  // The folder without book.json got one at once.
  assert.equal(app.readJson('bk_bare', 'book.json').title, 'Untitled Book');
  assert.equal(list[0].modified, 6);
  assert.equal(list[0].pageCount, 0);
  assert.equal(list[0].thumb, null);

  // Same length (one stale, one new): the stored file stays as it was.
  fs.writeFileSync(path.join(app.books, 'library.json'), JSON.stringify({ version: 1, order: ['bk_x', 'bk_a', 'bk_bare'] }));
  const again = await bs.listBooks();
  assert.deepEqual(plain(again.map((b) => b.id)), ['bk_a', 'bk_bare', 'bk_new']);
  assert.deepEqual(app.readJson('library.json').order, ['bk_x', 'bk_a', 'bk_bare']);
}));

test('while a sync folder is set up, a folder without book.json is listed but no file is made up for it', () => withBooks({}, async (app, bs) => {
  fs.writeFileSync(path.join(app.dataDir, '.folder-sync-config'), JSON.stringify({ folder: '/nowhere' }));
  makeBook(app, 'bk_arriving');
  const list = await bs.listBooks();
  assert.deepEqual(plain(list.map((b) => b.title)), ['Untitled Book']);
  assert.equal(fs.existsSync(path.join(app.books, 'bk_arriving', 'book.json')), false);
  // A change by the user writes it.
  assert.equal(await bs.renameBook('bk_arriving', 'Mine'), false, 'no metadata yet: unknown book');
}));

test('titles: created and renamed titles are trimmed, blank ones read as Untitled Book, spaced ones read untrimmed', () => withBooks({}, async (app, bs) => {
  const a = await bs.createBook({ title: '  Trip  ' });
  const b = await bs.createBook({ title: '   ' });
  assert.match(a.id, /^bk_[0-9a-z]+$/);
  assert.equal(a.title, 'Trip');
  assert.equal(b.title, 'Untitled Book');
  assert.deepEqual(app.readJson('library.json').order, [b.id, a.id], 'newest first');
  assert.equal(fs.readFileSync(path.join(app.books, a.id, 'book.json'), 'utf8'),
    JSON.stringify({ id: a.id, title: 'Trip', kind: 'book', created: a.created, modified: a.modified }, null, 2));
  assert.equal(await bs.renameBook(a.id, '   '), true);
  assert.equal(app.readJson(a.id, 'book.json').title, 'Untitled Book');
  makeBook(app, 'bk_sp', { title: '  two words ' });
  makeBook(app, 'bk_blank', { title: '    ' });
  assert.equal((await bs.readBookMeta('bk_sp')).title, '  two words ');
  assert.equal((await bs.readBookMeta('bk_blank')).title, 'Untitled Book');
  assert.equal(await bs.renameBook('bk_missing', 'x'), false);
  assert.equal(await bs.reorder('nope'), false);
}));

test('unsafe or unknown ids are refused by every member and trash nothing', () => withBooks({}, async (app, bs) => {
  makeBook(app, 'bk_a', { title: 'A' });
  for (const id of ['..', '', '../x', 'a/b', '.hidden', 'bk_unknown', null]) {
    assert.equal(await bs.deleteBook(id), false, `delete ${id}`);
    assert.equal(await bs.renameBook(id, 'x'), false, `rename ${id}`);
    if (id !== 'bk_unknown') assert.equal(await bs.appendPageFromDir(id, path.join(app.dataDir, 'page_1')), 0, `append ${id}`);
    assert.equal(await bs.readBookMeta(id), null, `meta ${id}`);
  }
  assert.deepEqual(app.log.filter((e) => e[0] === 'trashItem'), []);
  assert.equal(await bs.deleteBook('bk_a'), true);
  assert.equal(fs.existsSync(path.join(app.books, 'bk_a')), false);
}));

test('appending a page copies its files flat under the next free number, and a failed page.json copy adds nothing', () => withBooks({}, async (app, bs) => {
  const src = writePage(app.dataDir, 5, [{ id: 'n1', type: 'note', x: 0, y: 0, w: 1, h: 1, text: 'hi' }], { 'side.txt': 'side', 'thumbnail.png': 'PNG' });
  fs.mkdirSync(path.join(src, 'nested'));
  makeBook(app, 'bk_a', { title: 'A', created: 1, modified: 1 });
  fs.mkdirSync(path.join(app.books, 'bk_a', 'page_1'));
  fs.mkdirSync(path.join(app.books, 'bk_a', 'page_3'));
  assert.equal(await bs.appendPageFromDir('bk_a', src), 4);
  const dest = path.join(app.books, 'bk_a', 'page_4');
  assert.deepEqual(fs.readdirSync(dest).sort(), ['page.json', 'side.txt', 'thumbnail.png']);
  assert.equal(fs.readFileSync(path.join(dest, 'page.json'), 'utf8'), fs.readFileSync(path.join(src, 'page.json'), 'utf8'));
  assert.ok(app.readJson('bk_a', 'book.json').modified > 1, 'touched');
  assert.deepEqual(plain((await bs.pageThumbs('bk_a')).map((t) => [t.pageNum, Boolean(t.thumb)])), [[1, false], [3, false], [4, true]]);
  assert.equal(await bs.appendPageFromDir('bk_a', ''), 0);

  // page.json fails to copy: no page_5, and the staging folder is gone from the listing.
  const copy = app.api.copyFile;
  app.api.copyFile = (a, b) => (String(a).endsWith('page.json') ? app.window.Promise.reject(new app.window.Error('disk full')) : copy(a, b));
  assert.equal(await bs.appendPageFromDir('bk_a', src), 0);
  app.api.copyFile = copy;
  assert.deepEqual(fs.readdirSync(path.join(app.books, 'bk_a')).filter((n) => !n.endsWith('.json')).sort(), ['page_1', 'page_3', 'page_4']);
  assert.equal(await bs.pageCount('bk_a'), 3);
}));

test('the migration moves canvas covers into the shelf once, before the first page loads', () => withBooks({
  seed(data) {
    writePage(data, 1, [
      { id: 'b1', type: 'book', bookId: ' bk_old ', title: ' Old ', x: 0, y: 0, w: 10, h: 10 },
      { id: 'n1', type: 'note', x: 0, y: 0, w: 10, h: 10, text: 'stay' },
      { id: 'b2', type: 'book', title: '', x: 0, y: 0, w: 10, h: 10 },
    ]);
    writePage(data, 2, [{ id: 'n2', type: 'note', x: 0, y: 0, w: 10, h: 10, text: 'two' }]);
  },
}, async (app, bs) => {
  const page1 = app.readPage(1);
  assert.deepEqual(page1.items.map((e) => e.id), ['n1']);
  assert.deepEqual(plain(app.C.state.selectableItems.map((i) => i.id)), ['n1']);
  const order = app.readJson('library.json').order;
  assert.equal(order.length, 2);
  assert.equal(order[0], 'bk_old');
  assert.equal(app.readJson('bk_old', 'book.json').title, 'Old');
  assert.equal(app.readJson(order[1], 'book.json').title, 'Untitled Book');
  assert.ok(Number(fs.readFileSync(path.join(app.books, '.migrated_v1'), 'utf8')) > 0);
  const page2Before = fs.readFileSync(app.pageFile(2), 'utf8');

  // A cover written after the migration is not touched by a second run.
  writePage(app.dataDir, 3, [{ id: 'b3', type: 'book', bookId: 'bk_late', title: 'Late' }]);
  assert.equal(await bs.migrateFromCanvas(), false);
  assert.equal(app.readPage(3).items.length, 1);
  assert.equal(fs.readFileSync(app.pageFile(2), 'utf8'), page2Before);
}));

test('an orphan cover on a loaded page is adopted into the shelf and dropped at the next save', () => withBooks({}, async (app, bs) => {
  const { C } = app;
  writePage(app.dataDir, 2, [
    { id: 'b9', type: 'book', bookId: 'bk_orphan', title: ' From afar ' },
    { id: 'bx', type: 'book', bookId: '../evil', title: 'x' },
    { id: 'n9', type: 'note', x: 0, y: 0, w: 10, h: 10, text: 'keep' },
  ]);
  C.state.totalPages = 2;
  assert.equal(await C.goToPage(2), true);
  assert.deepEqual(plain(C.state.selectableItems.map((i) => i.id)), ['n9']);
  assert.deepEqual(plain((await bs.listBooks()).map((b) => [b.id, b.title])), [['bk_orphan', 'From afar']]);
  C.markDirty();
  assert.equal(await C.savePage(2), true);
  assert.deepEqual(app.readPage(2).items.map((e) => e.id), ['n9', 'bx'], 'the unsafe cover is kept as it was, the adopted one is gone');
  assert.equal(fs.existsSync(path.join(app.dataDir, 'evil')), false);
}));
