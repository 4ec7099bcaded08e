'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { addNote } = require('../page-fixtures.js');
const { withBookApp, writePage } = require('./books-fixture.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const text = (n, file) => ({ id: `t${n}`, type: 'text', x: 10, y: 10, w: 100, h: 40, file });

function withOverview(options, fn) {
  return withBookApp(options, (app, C) => {
    const { document } = app;
    app.cards = () => plain([...document.querySelectorAll('#page-overview-grid .po-card')].map((c) => Number(c.dataset.page)));
    app.search = async (q) => {
      const field = document.getElementById('page-overview-search');
      field.value = q;
      field.dispatchEvent(new app.window.Event('input', { bubbles: true }));
    };
    app.key = (init) => {
      const ev = new app.window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      (document.activeElement || document.body).dispatchEvent(ev);
      return ev;
    };
    app.settle = () => new Promise((r) => setTimeout(r, 80));
    // The canvas has a size, so a capture can be asked for.
    C.dom.container.getBoundingClientRect = () => ({ left: 0, top: 40, width: 800, height: 600 });
    return fn(app, C);
  });
}

const seedThree = (data) => {
  writePage(data, 1, [{ id: 'n1', type: 'note', x: 0, y: 0, w: 10, h: 10, text: 'first' }]);
  writePage(data, 2, [text(2, 't2.html')], { 't2.html': '<p>the <b>Zebra</b>&NBSP;crossing</p>' });
  writePage(data, 3, [text(3, 't3.html'), { id: 'u3', type: 'url', url: 'https://example.test/x', title: 'Quokka facts' }],
    { 't3.html': 'plain', 'thumbnail.png': 'PNG' }, 'Holiday plans');
};

test('search rows: text only in another page\'s HTML file, page names, url titles; case-insensitive', () => withOverview({ seed: seedThree }, async (app, C) => {
  C.state.totalPages = 3;
  C.openPageOverview();
  assert.deepEqual(app.cards(), [1, 2, 3]);
  assert.equal(app.document.getElementById('page-overview-results').textContent, '3 of 3 pages');
  await C.pageOverview.whenIndexed();
  assert.equal(app.document.querySelector('.po-card[data-page="3"] .po-footer').textContent, 'Holiday plans');
  const rows = [
    ['zebra', [2]], ['ZEBRA crossing', [2]], ['holiday', [3]], ['quokka', [3]], ['example.test', [3]],
    ['<b>', []], ['nbsp', []], ['  ', [1, 2, 3]], ['nothing here', []],
  ];
  for (const [q, want] of rows) {
    await app.search(q);
    assert.deepEqual(app.cards(), want, q);
  }
  assert.equal(app.document.getElementById('page-overview-results').textContent, '0 pages');
  assert.equal(app.document.getElementById('page-overview-empty').hidden, false);
  await app.search('zebra');
  assert.equal(app.document.getElementById('page-overview-results').textContent, '1 of 3 pages');
}));

test('the open page is searched as it stands, and a large text file is left out of the index', () => withOverview({ seed: seedThree }, async (app, C) => {
  C.state.totalPages = 3;
  const box = app.document.createElement('div');
  box.className = 'text-box';
  box.textContent = '  Unsaved Walrus  ';
  C.dom.fileLayer.appendChild(box);
  fs.writeFileSync(path.join(app.dataDir, 'page_2', 't2.html'), `zebra ${'x'.repeat(C.pageOverview.MAX_INDEX_BYTES)}`);
  C.openPageOverview();
  await C.pageOverview.whenIndexed();
  await app.search('walrus');
  assert.deepEqual(app.cards(), [1]);
  await app.search('zebra');
  assert.deepEqual(app.cards(), []);
}));

test('cards: pictures, placeholders and "?", selection without navigation, the current card only closes', () => withOverview({ seed: seedThree }, async (app, C) => {
  C.state.totalPages = 3;
  fs.writeFileSync(path.join(app.dataDir, 'page_1', 'thumbnail.png'), 'PNG1');
  const read = app.api.readFileAsync;
  app.api.readFileAsync = (p, e) => (String(p).includes('page_1/thumbnail') ? app.window.Promise.reject(new app.window.Error('Permission denied (os error 13)')) : read(p, e));
  C.openPageOverview();
  await app.settle();
  const card = (n) => app.document.querySelector(`.po-card[data-page="${n}"]`);
  assert.equal(card(1).querySelector('.po-placeholder').textContent, '?');
  assert.equal(card(2).querySelector('.po-placeholder').textContent, 'Page 2');
  assert.match(card(3).querySelector('img.po-card-img').src, /^data:image\/png;base64,/);
  assert.equal(card(3).querySelector('img').alt, 'Page 3');
  assert.ok(card(1).classList.contains('po-current'));

  card(3).querySelector('.po-card-check input').click();
  card(1).querySelector('.po-card-check input').click();
  assert.equal(C.pageOverview.isOpen(), true, 'ticking does not navigate');
  assert.ok(card(3).classList.contains('po-picked'));
  assert.ok(app.document.getElementById('po-action-bar').classList.contains('visible'));
  assert.equal(app.document.getElementById('po-action-count').textContent, '2 selected');
  app.document.getElementById('po-action-clear').click();
  assert.equal(app.document.getElementById('po-action-bar').classList.contains('visible'), false);

  card(1).click();
  assert.equal(C.pageOverview.isOpen(), false);
  assert.equal(C.state.currentPageNumber, 1);
  C.openPageOverview();
  card(2).click();
  await C.waitForSaves();
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(C.state.currentPageNumber, 2);
}));

test('a card keeps the dirty page open when its save fails, and the overview goes away', () => withOverview({ seed: seedThree }, async (app, C) => {
  C.state.totalPages = 3;
  addNote(app, 5, 5, 20, 20, 'edit');
  const write = app.api.writeFile;
  app.api.writeFile = (p, ...rest) => (String(p).endsWith('page.json') ? app.window.Promise.reject(new app.window.Error('disk full')) : write(p, ...rest));
  C.openPageOverview();
  app.document.querySelector('.po-card[data-page="2"]').click();
  assert.equal(await C.goToPage(C.state.currentPageNumber), true); // waits for the navigation in line
  assert.equal(C.state.currentPageNumber, 1);
  assert.equal(C.state.isDirty, true);
  assert.equal(C.state.selectableItems.length, 2);
  app.api.writeFile = write;
}));

test('keys: Ctrl+0 toggles, Escape closes, a DuzurIzu blocks Ctrl+0 but not Escape', () => withOverview({}, async (app, C) => {
  app.key({ key: '0', code: 'Digit0', ctrlKey: true });
  assert.equal(C.pageOverview.isOpen(), true);
  assert.equal(C.dom.toolbar.style.display, 'none');
  assert.ok(app.document.body.classList.contains('page-overview-open'));
  app.key({ key: '0', code: 'Digit0', ctrlKey: true });
  assert.equal(C.pageOverview.isOpen(), false);
  assert.equal(C.dom.toolbar.style.display, '');
  C.openPageOverview();
  const box = app.document.createElement('div');
  C.dom.fileLayer.appendChild(box);
  C.registerDuzurIzu(box);
  assert.equal(C.setActiveDuzurIzu(box), true);
  app.key({ key: '0', code: 'Digit0', ctrlKey: true });
  assert.equal(C.pageOverview.isOpen(), true);
  const esc = app.key({ key: 'Escape' });
  assert.equal(C.pageOverview.isOpen(), false);
  assert.equal(esc.defaultPrevented, true);
  app.key({ key: '0', code: 'Digit0', ctrlKey: true });
  assert.equal(C.pageOverview.isOpen(), false, 'the engaged box keeps Ctrl+0');
  C.clearActiveDuzurIzu();
}));

test('thumbnails: deferred under a cover, the last request taken on closing, never written into another page', () => withOverview({ seed: seedThree }, async (app, C) => {
  C.state.totalPages = 3;
  const thumb = (n) => path.join(app.dataDir, `page_${n}`, 'thumbnail.png');
  fs.rmSync(thumb(3), { force: true });
  let captures = 0;
  app.api.capturePageArea = () => { captures += 1; return app.window.Promise.resolve(Buffer.from(`shot${captures}`).toString('base64')); };

  await C.capturePageThumbnail(1);
  assert.equal(fs.readFileSync(thumb(1), 'utf8'), 'shot1');

  C.openPageOverview();
  C.markDirty();
  assert.equal(await C.savePage(1), true);
  assert.equal(captures, 1, 'nothing taken while the overview covers the page');
  await C.capturePageThumbnail(1);
  C.closePageOverview();
  await C.flushDeferredPageThumbnail();
  // The write lands a frame or two later; a busy machine runs those frames late.
  const read = () => { try { return fs.readFileSync(thumb(1), 'utf8'); } catch { return ''; } };
  for (let waited = 0; read() !== 'shot2' && waited < 5000; waited += 20) await new Promise((r) => setTimeout(r, 20));
  assert.equal(read(), 'shot2');

  // The page changes during the two-frame wait: nothing is written anywhere.
  const pending = C.capturePageThumbnail(1);
  await C.goToPage(3);
  await pending;
  assert.equal(fs.existsSync(thumb(3)), false);
  assert.equal(fs.readFileSync(thumb(1), 'utf8'), 'shot2');
}));
