'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { addNote } = require('../page-fixtures.js');
const { withBookApp, writePage } = require('./books-fixture.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const note = (id, text) => ({ id, type: 'note', x: 0, y: 0, w: 10, h: 10, text });

function withLibrary(options, fn) {
  return withBookApp({
    ...options,
    seed(data) {
      writePage(data, 1, [note('a1', 'one')]);
      writePage(data, 2, [note('a2', 'two')]);
      writePage(data, 3, [note('a3', 'three')]);
    },
  }, (app, C) => {
    const { document, window } = app;
    C.state.totalPages = 3;
    app.toasts = [];
    const toast = C.showToast;
    C.showToast = (msg, o) => { app.toasts.push([msg, o && o.type]); return toast(msg, o); };
    app.confirms = [];
    app.answer = true;
    window.confirm = (msg) => { app.confirms.push(msg); return window.Promise.resolve(app.answer); };
    app.$ = (sel) => document.querySelector(sel);
    app.shelf = () => plain([...document.querySelectorAll('#library-grid .lib-book .lib-book-title')].map((e) => e.textContent));
    app.key = (target, init) => {
      const ev = new window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      target.dispatchEvent(ev);
      return ev;
    };
    app.settle = () => new Promise((r) => setTimeout(r, 30));
    return fn(app, C);
  });
}

test('a book from pages 3 and 1 copies them in that order, saving the dirty source first, and opens it', () => withLibrary({}, async (app, C) => {
  addNote(app, 50, 50, 20, 20, 'unsaved');
  const before3 = fs.readFileSync(app.pageFile(3), 'utf8');
  const meta = await C.pageToBook.createBookFromPages([3, 1], { openAfter: true });
  assert.equal(meta.title, 'Untitled Book');
  const dir = path.join(app.books, meta.id);
  assert.deepEqual(plain(app.readPage(1, dir).items.map((e) => e.id)), ['a3']);
  assert.deepEqual(plain(app.readPage(2, dir).items.map((e) => e.text)), ['one', 'unsaved'], 'the copy matches the screen');
  assert.equal(fs.readFileSync(app.pageFile(3), 'utf8'), before3);
  assert.equal(app.readPage(1).items.length, 2, 'the source stays');
  assert.deepEqual(app.toasts.at(-1), ['Created "Untitled Book" with 2 pages.', 'info']);
  assert.equal(C.inBookMode(), true);
  assert.equal(C.state.pageContext.returnTo, 'library');
  assert.equal(app.$('#btn-leave-book').hidden, false);

  // Leaving comes back to the Library.
  app.$('#btn-leave-book').click();
  await C.waitForSaves();
  await new Promise((r) => setTimeout(r, 30));
  assert.equal(C.inBookMode(), false);
  assert.equal(C.isLibraryOpen(), true);
  await C.library.whenLoaded();
  assert.deepEqual(app.shelf(), ['Untitled Book']);
  assert.equal(app.$('#library-results').textContent, '1 book');
}));

test('toasts count only whole copies; no pages and no store are refused', () => withLibrary({}, async (app, C) => {
  const copy = app.api.copyFile;
  app.api.copyFile = (a, b) => (String(a).includes('page_2') && String(a).endsWith('page.json')
    ? app.window.Promise.reject(new app.window.Error('disk full')) : copy(a, b));
  const meta = await C.pageToBook.createBookFromPages([1, 2], { openAfter: false, title: 'Trip' });
  assert.deepEqual(app.toasts.at(-1), ['Created "Trip" with 1 page.', 'info']);
  await C.pageToBook.addPagesToBook(meta.id, [2, 3]);
  assert.deepEqual(app.toasts.at(-1), ['Added 1 page to "Trip".', 'info']);
  assert.equal(await C.bookStore.pageCount(meta.id), 2);
  assert.equal(await C.pageToBook.createBookFromPages([], {}), null);
  assert.deepEqual(app.toasts.at(-1), ['No pages selected.', 'warn']);
  const bs = C.bookStore;
  C.bookStore = null;
  assert.equal(await C.pageToBook.createBookFromPages([1]), null);
  assert.deepEqual(app.toasts.at(-1), ['Book store unavailable.', 'error']);
  assert.equal(await C.pageToBook.copySourcePage('x', 1), 0);
  C.bookStore = bs;
}));

test('shelf and preview: empty notes, counts, search, Move up and down, rename to blank, Enter only outside fields', () => withLibrary({}, async (app, C) => {
  await C.openLibrary();
  assert.equal(app.$('#library-empty').textContent, 'No books yet - use + New Book to start one');
  assert.equal(app.$('#library-results').textContent, 'No books yet');
  assert.equal(app.$('#library-preview').textContent, 'Select a book to preview it');
  C.closeLibrary();
  const a = await C.bookStore.createBook({ title: 'Alpha' });
  const b = await C.bookStore.createBook({ title: 'Beta' });
  await C.openLibrary();
  assert.deepEqual(app.shelf(), ['Beta', 'Alpha']);
  assert.equal(app.$('.lib-book .lib-book-subtitle').textContent, '0 pages');
  const search = app.$('#library-search');
  search.value = 'ALP';
  search.dispatchEvent(new app.window.Event('input'));
  assert.deepEqual(app.shelf(), ['Alpha']);
  assert.equal(app.$('#library-results').textContent, '1 of 2 books');
  search.value = 'zzz';
  search.dispatchEvent(new app.window.Event('input'));
  assert.equal(app.$('#library-empty').textContent, 'No books match your search');
  assert.equal(app.$('#library-results').textContent, '0 of 2 books');
  search.value = '';
  search.dispatchEvent(new app.window.Event('input'));

  app.$(`.lib-book[data-book-id="${b.id}"]`).click();
  await app.settle();
  assert.ok(app.$(`.lib-book[data-book-id="${b.id}"]`).classList.contains('lib-selected'));
  assert.equal(app.$('#lib-pv-up').disabled, true);
  assert.equal(app.$('#lib-pv-down').disabled, false);
  assert.equal(app.$('.lib-pv-pages').textContent, 'No pages yet - use Add page or open the book.');

  app.$(`.lib-book[data-book-id="${a.id}"]`).click();
  await app.settle();
  app.$('#lib-pv-up').click();
  await app.settle();
  assert.deepEqual(app.shelf(), ['Alpha', 'Beta']);
  assert.ok(app.$(`.lib-book[data-book-id="${a.id}"]`).classList.contains('lib-selected'), 'stays previewed');
  assert.equal(app.$('#lib-pv-up').disabled, true);
  assert.equal(app.$('#lib-pv-down').disabled, false);

  const title = app.$('#lib-pv-title');
  title.focus();
  title.value = '   ';
  app.key(title, { key: 'Enter' });
  await app.settle();
  assert.equal(JSON.parse(fs.readFileSync(path.join(app.books, a.id, 'book.json'), 'utf8')).title, 'Untitled Book');
  assert.equal(app.$(`.lib-book[data-book-id="${a.id}"] .lib-book-title`).textContent, 'Untitled Book');
  assert.equal(C.isLibraryOpen(), true, 'Enter in the title field only commits');

  search.focus();
  app.key(search, { key: 'Enter' });
  await app.settle();
  assert.equal(C.isLibraryOpen(), true, 'Enter in the search field does not open the book');
  app.key(app.document.body, { key: 'Enter' });
  await C.waitForSaves();
  await app.settle();
  assert.equal(C.isLibraryOpen(), false);
  assert.equal(C.state.pageContext.bookId, a.id);
  assert.equal(C.state.pageContext.title, 'Untitled Book');
}));

test('delete asks first, clears the preview and shelves one book fewer', () => withLibrary({}, async (app, C) => {
  const a = await C.bookStore.createBook({ title: 'Keep' });
  const b = await C.bookStore.createBook({ title: 'Trip' });
  await C.openLibrary();
  app.$(`.lib-book[data-book-id="${b.id}"]`).click();
  await app.settle();
  app.answer = false;
  app.$('#lib-pv-delete').click();
  await app.settle();
  assert.equal(fs.existsSync(path.join(app.books, b.id)), true);
  assert.equal(app.confirms[0], 'Move "Trip" to the Recycle Bin?\n\nIts pages will be deleted (recoverable from the Recycle Bin).');
  app.answer = true;
  app.$('#lib-pv-delete').click();
  await app.settle();
  assert.equal(fs.existsSync(path.join(app.books, b.id)), false);
  assert.deepEqual(app.shelf(), ['Keep']);
  assert.equal(app.$('#library-preview').textContent, 'Select a book to preview it');
  assert.deepEqual(app.toasts.at(-1), ['Book moved to the Recycle Bin.', 'info']);
  assert.ok(a);
}));

test('pickers: with no books only "+ New book..." and Cancel; Escape and the backdrop close without a call; Add lists root pages', () => withLibrary({}, async (app, C) => {
  const chosen = [];
  await C.pageToBook.pickBook((id) => chosen.push(id));
  const rows = () => plain([...app.document.querySelectorAll('.ptb-modal button')].map((b) => b.textContent));
  assert.deepEqual(rows(), ['+ New book...', 'Cancel']);
  assert.equal(app.$('.ptb-modal-title').textContent, 'Add to book');
  app.key(app.document.body, { key: 'Escape' });
  assert.equal(app.$('.ptb-modal-backdrop'), null);
  await C.pageToBook.pickBook((id) => chosen.push(id));
  app.$('.ptb-modal-backdrop').click();
  assert.equal(app.$('.ptb-modal-backdrop'), null);
  await C.pageToBook.pickBook((id) => chosen.push(id));
  app.$('.ptb-row').click();
  await app.settle();
  assert.equal(chosen.length, 1);
  assert.equal((await C.bookStore.readBookMeta(chosen[0])).title, 'Untitled Book');
  await C.pageToBook.pickBook((id) => chosen.push(id));
  assert.deepEqual(rows(), ['+ New book...', 'Untitled Book0 pages', 'Cancel']);
  app.$('.ptb-cancel').click();

  // "Add page" in the preview lists the root canvas's pages and copies them, also from inside a book.
  await C.enterBook(chosen[0], { title: 'Untitled Book' });
  await C.openLibrary();
  app.$('.lib-book').click();
  await app.settle();
  app.$('#lib-pv-addpage').click();
  await app.settle();
  assert.equal(app.$('.ptb-modal-title').textContent, 'Add page');
  const add = app.$('.ptb-add');
  assert.equal(add.disabled, true);
  assert.deepEqual(plain([...app.document.querySelectorAll('.ptb-cell')].map((c) => c.dataset.page)), ['1', '2', '3']);
  app.$('.ptb-cell[data-page="3"]').click();
  app.$('.ptb-cell[data-page="2"]').click();
  assert.equal(add.disabled, false);
  add.click();
  await app.settle();
  await app.settle();
  const dir = path.join(app.books, chosen[0]);
  // page_1 was made when the book was entered; the copies follow it in page order.
  assert.deepEqual(plain([2, 3].map((n) => app.readPage(n, dir).items[0].text)), ['two', 'three']);
  assert.equal(app.$('.lib-book .lib-book-subtitle').textContent, '3 pages');
}));
