'use strict';
// Pages gathered into books in the real window, with the real mouse and keys: Ctrl+0 shows the
// page overview with a picture per page, a search narrows it, two ticked pages become a new
// book that opens; Ctrl+Shift+B shows the Library, where the book is retitled in its preview,
// left and come back to, and deleted into the freedesktop trash through the native message
// box; folder sync carries books both ways between this data folder and a mirror.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { waitFor, sleep } = require('./helpers/app');
const { useCanvasApp, chord } = require('./helpers/canvas');
const { chooseSyncFolderInDialog, connectFolderSync } = require('./helpers/dialogs');

const WORDS = ['apple orchard', 'zebra crossing', 'mango grove'];

function seedPages(dirs) {
  WORDS.forEach((words, i) => {
    const dir = path.join(dirs.dataFolder, `page_${i + 1}`);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `t${i + 1}.html`), `<p>${words}</p>`);
    fs.writeFileSync(path.join(dir, 'page.json'), JSON.stringify({ version: 1, items: [
      { id: `text_${i + 1}`, type: 'text', x: 120, y: 100, w: 260, h: 60, file: `t${i + 1}.html` },
    ] }, null, 2));
  });
}

// One sync run from code, as a sync timer would start it; its outcome and the toasts it showed.
const sync = (app) => app.evaluate(async () => {
  const C = window.Vantrel;
  const ok = await C.cloudSync.performSync();
  return { ok, error: C.cloudSync.getState().error };
});
const toastTexts = (app) => app.evaluate(() => Array.from(document.querySelectorAll('#toast-stack .toast'), (t) => t.textContent));
const readJson = (...p) => JSON.parse(fs.readFileSync(path.join(...p), 'utf8'));
const filesOf = (dir) => Object.fromEntries(fs.readdirSync(dir).filter((n) => n !== 'thumbnail.png')
  .map((n) => [n, fs.readFileSync(path.join(dir, n), 'utf8')]));

async function clickEl(app, selector) {
  await app.page.waitForSelector(selector, { visible: true });
  await app.page.click(selector);
}

describe('books, the page overview and the Library', { timeout: 180000 }, () => {
  const s = useCanvasApp({ seed: seedPages });
  let data;
  let bookId;

  it('Ctrl+0 shows every page with its picture; a search and two ticked pages make a new book', async () => {
    const { app } = s;
    data = app.dirs.dataFolder;
    // Each page saved once on screen, so each has its thumbnail.
    for (const n of [1, 2, 3]) {
      await app.evaluate(async (page) => {
        const C = window.Vantrel;
        await C.goToPage(page);
        C.markDirty();
        await C.savePage(page);
      }, n);
      await waitFor(() => fs.existsSync(path.join(data, `page_${n}`, 'thumbnail.png')), 8000, `thumbnail of page ${n}`);
    }
    await app.evaluate(() => window.Vantrel.goToPage(1));
    const before = [1, 2, 3].map((n) => filesOf(path.join(data, `page_${n}`)));

    await app.page.mouse.click(700, 500);
    await chord(app, 'Digit0');
    await waitFor(() => app.evaluate(() => document.getElementById('page-overview-overlay').classList.contains('open')), 5000, 'overview open');
    await waitFor(() => app.evaluate(() => Array.from(document.querySelectorAll('.po-card img.po-card-img'))
      .filter((img) => img.src.startsWith('data:image/png') && img.naturalWidth > 0).length === 3), 8000, 'three pictures');
    assert.equal(await app.evaluate(() => document.querySelectorAll('.po-card').length), 3);

    await waitFor(() => app.evaluate(() => document.activeElement && document.activeElement.id === 'page-overview-search'), 3000, 'search focused');
    await app.page.keyboard.type('zebra');
    await waitFor(() => app.evaluate(() => document.getElementById('page-overview-results').textContent === '1 of 3 pages'), 5000, '1 of 3 pages');
    assert.deepEqual(await app.evaluate(() => Array.from(document.querySelectorAll('.po-card'), (c) => c.dataset.page)), ['2']);
    for (let i = 0; i < 5; i += 1) await app.page.keyboard.press('Backspace');
    await waitFor(() => app.evaluate(() => document.querySelectorAll('.po-card').length === 3), 5000, 'all cards back');

    await clickEl(app, '.po-card[data-page="1"] .po-card-check input');
    await clickEl(app, '.po-card[data-page="3"] .po-card-check input');
    assert.equal(await app.evaluate(() => document.getElementById('po-action-count').textContent), '2 selected');
    await clickEl(app, '#po-action-newbook');

    await waitFor(async () => (await toastTexts(app)).includes('Created "Untitled Book" with 2 pages.'), 8000, 'created toast');
    await waitFor(() => app.evaluate(() => window.Vantrel.inBookMode() && window.Vantrel.state.currentPageNumber === 1
      && window.Vantrel.state.selectableItems.length === 1), 8000, 'the book open at its page 1');
    const shown = await app.evaluate(() => document.querySelector('#file-layer .text-box').textContent);
    assert.equal(shown, 'apple orchard');
    bookId = await app.evaluate(() => window.Vantrel.state.pageContext.bookId);
    const books = path.join(data, 'books');
    assert.deepEqual(filesOf(path.join(books, bookId, 'page_1')), before[0]);
    assert.deepEqual(filesOf(path.join(books, bookId, 'page_2')), before[2]);
    assert.equal(fs.readFileSync(path.join(books, 'library.json'), 'utf8'), JSON.stringify({ version: 1, order: [bookId] }, null, 2));
    assert.deepEqual([1, 2, 3].map((n) => filesOf(path.join(data, `page_${n}`))), before, 'root pages unchanged');
    assert.equal(await app.evaluate(() => document.getElementById('page-overview-overlay').classList.contains('open')), false);
  });

  it('Ctrl+Shift+B shows the Library: retitle in the preview, leave the book back to it, delete into the trash', async () => {
    const { app } = s;
    const kb = app.page.keyboard;
    await app.page.mouse.click(700, 500);
    await kb.down('Control');
    await kb.down('Shift');
    await kb.press('KeyB');
    await kb.up('Shift');
    await kb.up('Control');
    await waitFor(() => app.evaluate(() => window.Vantrel.isLibraryOpen()), 5000, 'library open');
    await clickEl(app, `.lib-book[data-book-id="${bookId}"]`);
    await clickEl(app, '#lib-pv-rename');
    await kb.type('Trip');
    await kb.press('Enter');
    await waitFor(() => readJson(data, 'books', bookId, 'book.json').title === 'Trip', 5000, 'title Trip on disk');
    assert.equal(await app.evaluate(() => document.querySelector('.lib-book .lib-book-title').textContent), 'Trip');
    assert.equal(await app.evaluate(() => window.Vantrel.isLibraryOpen()), true, 'Enter in the title field keeps the Library');

    await kb.press('Escape');
    await waitFor(() => app.evaluate(() => !window.Vantrel.isLibraryOpen()), 5000, 'library closed');
    await clickEl(app, '#btn-leave-book');
    await waitFor(() => app.evaluate(() => !window.Vantrel.inBookMode() && window.Vantrel.isLibraryOpen()), 8000, 'back in the Library');
    assert.equal(await app.evaluate(() => document.querySelector('#file-layer .text-box').textContent), 'apple orchard');

    await clickEl(app, `.lib-book[data-book-id="${bookId}"]`);
    await clickEl(app, '#lib-pv-delete');
    let boxes = [];
    for (let i = 0; i < 50 && boxes.length < 2; i += 1) {
      boxes = (spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Vantrel$'], { encoding: 'utf8', timeout: 2000 }).stdout || '')
        .trim().split('\n').filter(Boolean);
      if (boxes.length < 2) await sleep(100);
    }
    assert.ok(boxes.length > 1, 'the message box appeared');
    spawnSync('xdotool', ['key', '--clearmodifiers', 'Return'], { timeout: 2000 });
    await waitFor(async () => (await toastTexts(app)).includes('Book moved to the Recycle Bin.'), 8000, 'deleted toast');
    assert.equal(fs.existsSync(path.join(data, 'books', bookId)), false);
    const trash = path.join(s.home, '.local', 'share', 'Trash', 'files');
    assert.ok(fs.readdirSync(trash).some((n) => n.startsWith(bookId)), 'the book folder is in the trash');
    assert.deepEqual(readJson(data, 'books', 'library.json').order, []);
    assert.equal(await app.evaluate(() => document.getElementById('library-results').textContent), 'No books yet');
    await kb.press('Escape');
  });

  it('folder sync carries a book to the mirror and brings another machine\'s book onto the shelf', async () => {
    const { app } = s;
    const mirror = path.join(s.home, 'Mirror');
    fs.mkdirSync(mirror);
    // The folder is chosen in the real dialog, which also lets the file service reach it.
    assert.equal(await chooseSyncFolderInDialog(app, mirror), mirror);
    await connectFolderSync(app, mirror);
    const made = await app.evaluate(async () => {
      const C = window.Vantrel;
      const meta = await C.bookStore.createBook({ title: 'Shared here' });
      await C.pageToBook.copySourcePage(meta.id, 2);
      return meta.id;
    });
    assert.deepEqual(await sync(app), { ok: true, error: null });
    assert.equal(readJson(mirror, 'books', made, 'book.json').title, 'Shared here');
    assert.ok(fs.existsSync(path.join(mirror, 'books', made, 'page_1', 'page.json')));

    // The other machine's book, as its sync left it in the mirror.
    const other = 'bk_othermachine1';
    const otherPage = path.join(mirror, 'books', other, 'page_1');
    fs.mkdirSync(otherPage, { recursive: true });
    fs.writeFileSync(path.join(mirror, 'books', other, 'book.json'),
      JSON.stringify({ id: other, title: 'From afar', kind: 'book', created: 1, modified: 2 }, null, 2));
    for (const name of fs.readdirSync(path.join(data, 'page_3'))) {
      fs.copyFileSync(path.join(data, 'page_3', name), path.join(otherPage, name));
    }
    assert.deepEqual(await sync(app), { ok: true, error: null });

    await app.page.mouse.click(700, 500);
    await clickEl(app, '#btn-library');
    await waitFor(() => app.evaluate(() => document.querySelectorAll('.lib-book').length === 2), 8000, 'two books');
    const shelf = await app.evaluate(() => Array.from(document.querySelectorAll('.lib-book'), (c) => [
      c.querySelector('.lib-book-title').textContent, c.querySelector('.lib-book-subtitle').textContent]));
    assert.deepEqual(shelf.sort(), [['From afar', '1 page'], ['Shared here', '1 page']]);
    const card = await app.evaluate((id) => {
      const r = document.querySelector(`.lib-book[data-book-id="${id}"]`).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, other);
    await app.page.mouse.click(card.x, card.y, { count: 2, delay: 40 });
    await waitFor(() => app.evaluate(() => window.Vantrel.inBookMode()
      && document.querySelector('#file-layer .text-box')
      && document.querySelector('#file-layer .text-box').textContent === 'mango grove'), 8000, 'the synced book open');
  });
});
