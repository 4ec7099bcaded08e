'use strict';
// Folder and Go to menus: sorting and hiding, the limits of a tree read, the Browse and Place
// from Folder cascades on a folder item, and Go to with page names, books and the canvas.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage, plain } = require('../page-fixtures.js');

const file = (name) => ({ name, isDir: false });
const dir = (name) => ({ name, isDir: true });

// A readDir over a table of folder -> entries, counting its calls.
function fakeDisk(table) {
  const reads = [];
  return {
    reads,
    readDir(p) {
      reads.push(p);
      if (!Object.prototype.hasOwnProperty.call(table, p)) throw new Error(`no such folder ${p}`);
      return table[p];
    },
  };
}

const labels = (entries) => plain(entries.map((e) => (e.separator ? '---' : e.label)));

test('sort: hidden and dot names go, folders first, numbers by value, case ignored', () => withPage(async ({ C }) => {
  const entries = [file('file10.txt'), file('Thumbs.DB'), dir('.git'), file('file9.txt'), dir('b'), file('.hidden'),
    file('desktop.ini'), dir('$RECYCLE.BIN'), dir('System Volume Information'), dir('A'), { name: '' }, null, file('Alpha')];
  assert.deepEqual(plain(C.trackerMenus.sortEntries(entries).map((e) => e.name)),
    ['A', 'b', 'Alpha', 'file9.txt', 'file10.txt']);
  assert.deepEqual(plain(C.trackerMenus.sortEntries('nope')), []);
}));

test('tree reads: 40 rows and the rest counted, three levels, and the limits on listings and time', () => withPage(async ({ C }) => {
  const { readTree, browseItems } = C.trackerMenus;
  const many = Array.from({ length: 55 }, (_, i) => file(`f${i + 1}`));
  const big = readTree('/big', fakeDisk({ '/big': many }).readDir, () => 0);
  assert.equal(big.children.length, 40);
  assert.equal(big.more, 15);
  const opened = [];
  const rows = browseItems(big, { folderLabel: 'Open Folder', onFolder: (p, more) => opened.push([p, more]), onFile: () => {} });
  assert.equal(rows[rows.length - 1].label, '15 more\u2026');
  rows[rows.length - 1].action();
  assert.deepEqual(opened, [['/big', true]]);

  // a/b/c/d: three levels listed; c keeps its own row only; joined without doubled separators.
  const disk = fakeDisk({ '/root/': [dir('a')], '/root/a': [dir('b')], '/root/a/b': [dir('c')], '/root/a/b/c': [dir('d')] });
  const deep = readTree('/root/', disk.readDir, () => 0);
  assert.deepEqual(disk.reads, ['/root/', '/root/a', '/root/a/b']);
  const c = deep.children[0].children[0].children[0];
  assert.equal(c.path, '/root/a/b/c');
  assert.equal(c.children, null);
  const menu = browseItems(deep, { folderLabel: 'Open Folder', onFolder: () => {}, onFile: () => {} });
  assert.deepEqual(labels(menu), ['Open Folder', '---', 'a']);
  const cMenu = menu[2].items[2].items[2].items;
  assert.deepEqual(labels(cMenu), ['Open Folder'], 'the deepest folder keeps its own row');

  // Breadth first: the near level is whole when the listing budget (60) runs out.
  const wide = { '/w': Array.from({ length: 40 }, (_, i) => dir(`d${i}`)) };
  for (let i = 0; i < 40; i += 1) {
    wide[`/w/d${i}`] = [dir('x'), dir('y')];
    wide[`/w/d${i}/x`] = [];
    wide[`/w/d${i}/y`] = [];
  }
  const w = fakeDisk(wide);
  const wideTree = readTree('/w', w.readDir, () => 0);
  assert.equal(w.reads.length, 60);
  assert.ok(wideTree.children.every((d) => Array.isArray(d.children)), 'the first level is listed whole');
  const second = wideTree.children.flatMap((d) => d.children);
  assert.equal(second.filter((d) => Array.isArray(d.children)).length, 19);

  // Time is checked before each read: a slow first read stops the rest.
  let t = 0;
  const slow = fakeDisk({ '/s': [dir('a'), dir('b')], '/s/a': [], '/s/b': [] });
  const timed = readTree('/s', (p) => { const r = slow.readDir(p); t += 150; return r; }, () => t);
  assert.deepEqual(slow.reads, ['/s']);
  assert.equal(timed.children[0].children, null);

  // A refused sub-folder keeps its row; the failure is logged, not thrown.
  const warned = [];
  const warn = console.warn;
  console.warn = (...args) => warned.push(args.join(' '));
  try {
    const refused = readTree('/r', fakeDisk({ '/r': [dir('locked'), file('ok')] }).readDir, () => 0);
    assert.deepEqual(refused.children.map((n) => [n.name, n.children]), [['locked', null], ['ok', null]]);
  } finally {
    console.warn = warn;
  }
  assert.ok(warned.some((line) => line.includes('/r/locked')));
}));

// A folder on disk for the menus of a folder item.
function seedFolder(base) {
  const root = path.join(base, 'Drop');
  fs.mkdirSync(path.join(root, 'a', 'b', 'c', 'd'), { recursive: true });
  fs.writeFileSync(path.join(root, 'file9.txt'), '9');
  fs.writeFileSync(path.join(root, 'file10.txt'), '10');
  fs.writeFileSync(path.join(root, '.hidden'), 'h');
  fs.writeFileSync(path.join(root, '<img src=x onerror=1>.txt'), 'odd');
  return root;
}

const readDirSync = (p) => fs.readdirSync(p, { withFileTypes: true }).map((e) => ({ name: e.name, isDir: e.isDirectory() }));

test('folder menus: Browse opens, Place from Folder drops at the click point, only on folder and disk items', () => withPage(async (app) => {
  const { C, window, document } = app;
  const root = seedFolder(app.dataDir);
  const opened = [];
  C.api.openFile = (p) => { opened.push(p); return Promise.resolve(p.endsWith('file9.txt') ? 'no program for this file' : ''); };
  const placed = [];
  C.importDroppedPaths = (paths, unused, x, y) => { placed.push([paths, x, y]); return Promise.resolve(); };
  const toasts = [];
  C.showToast = (message, options) => { toasts.push([message, options && options.type]); };

  const el = C.createSelectableWrapper(100, 100, 80, 80);
  C.dom.fileLayer.appendChild(el);
  const folder = C.registerSelectable(el, 'folder', { name: 'Drop', filePath: root });
  const ctx = { clickedWrapper: el, clientX: 300, clientY: 200, target: el };
  const menu = C.trackerMenus.folderMenus(ctx);
  assert.deepEqual(labels(menu), ['Browse', 'Place from Folder']);
  const browse = menu[0].items;
  assert.deepEqual(labels(browse), ['Open Folder', '---', 'a', '<img src=x onerror=1>.txt', 'file9.txt', 'file10.txt']);

  browse[0].action();
  browse[4].action();
  await new Promise((r) => window.setTimeout(r, 0));
  assert.deepEqual(opened, [root, path.join(root, 'file9.txt')]);
  assert.deepEqual(toasts, [[`Could not open ${path.join(root, 'file9.txt')}`, 'error']]);

  const place = menu[1].items;
  assert.equal(place[0].label, 'This Folder');
  place[5].action();
  const at = C.toContentCoords(300, 200);
  assert.deepEqual(plain(placed), [[[path.join(root, 'file10.txt')], at.x, at.y]]);

  // The whole context menu shows the names as text, never as markup.
  const shown = C.showMenuAt(C.buildContextMenu(ctx), 300, 200);
  shown.querySelectorAll('.cm-submenu-host').forEach((h) => h.dispatchEvent(new window.MouseEvent('mouseenter')));
  assert.ok(Array.from(shown.querySelectorAll('.cm-label')).some((l) => l.textContent === '<img src=x onerror=1>.txt'));
  assert.equal(shown.querySelector('img'), null);
  C.closeContextMenu();

  // Not for other items, nor without a path; a folder in a group is found.
  folder.type = 'file';
  assert.deepEqual(plain(C.trackerMenus.folderMenus(ctx)), []);
  folder.type = 'folder';
  folder.filePath = '';
  assert.deepEqual(plain(C.trackerMenus.folderMenus(ctx)), []);
  const inner = document.createElement('div');
  inner.dataset.itemId = 'folder_child';
  C.findChildById = (id) => (id === 'folder_child' ? { id, type: 'disk', filePath: root } : null);
  assert.deepEqual(labels(C.trackerMenus.folderMenus({ clickedWrapper: inner, clientX: 0, clientY: 0 })), ['Browse', 'Place from Folder']);
}, { api: { readDirSync } }));

// Sync members over real files, as the file service answers them.
const syncApi = {
  readDirSync,
  readFile: (p) => fs.readFileSync(p, 'utf8'),
  fileExists: (p) => fs.existsSync(p),
  listPagesIn: (d) => { try { return fs.readdirSync(d).filter((n) => /^page_\d+$/.test(n)); } catch { return []; } },
  listSubdirs: (d) => { try { return fs.readdirSync(d, { withFileTypes: true }).filter((e) => e.isDirectory()).map((e) => e.name); } catch { return []; } },
};

function seedPages(base) {
  const page = (root, n, name) => {
    fs.mkdirSync(path.join(root, `page_${n}`), { recursive: true });
    if (name !== undefined) fs.writeFileSync(path.join(root, `page_${n}`, 'page-settings.json'), JSON.stringify({ name }));
  };
  page(base, 2, 'Second');
  page(base, 3);
  const book = (id, title, names) => {
    const root = path.join(base, 'books', id);
    fs.mkdirSync(root, { recursive: true });
    if (title !== null) fs.writeFileSync(path.join(root, 'book.json'), JSON.stringify({ id, title }));
    names.forEach((name, i) => page(root, i + 1, name));
  };
  book('bk_trips', 'Trips', ['Plan', 'Route']);
  book('bk_z', 'Book 10', ['x']);
  book('bk_y', 'Book 9', ['y']);
  book('bk_untitled', null, ['u']);
}

const rowLabels = (entries) => plain(entries.map((e) => (e.separator ? '---' : (e.checked ? `[x] ${e.label}` : e.label))));

test('Go to: pages of the open set, the canvas and the other books; only on the empty page', () => withPage(async (app) => {
  const { C, window } = app;
  seedPages(app.dataDir);
  // The data folder's own page 1 exists after boot.
  C.state.pageSettings.name = 'Home';
  C.state.totalPages = 3;
  const goTo = (ctx) => C.trackerMenus.goToMenu(ctx || {});
  const [entry] = goTo();
  assert.equal(entry.label, 'Go to');
  assert.deepEqual(rowLabels(entry.items), ['[x] Page 1 \u2013 Home', 'Page 2 \u2013 Second', 'Page 3', '---', 'Books']);
  const books = entry.items[4].items;
  assert.deepEqual(books.map((b) => b.label), ['Book 9', 'Book 10', 'Trips', 'Untitled Book']);
  assert.deepEqual(rowLabels(books[2].items), ['Page 1 \u2013 Plan', 'Page 2 \u2013 Route']);

  // Not over an item, nor with a selection.
  assert.deepEqual(plain(goTo({ clickedWrapper: window.document.body })), []);
  const el = C.createSelectableWrapper(10, 10, 20, 20);
  C.dom.fileLayer.appendChild(el);
  C.selectItem(C.registerSelectable(el, 'note', { text: '' }), false);
  assert.deepEqual(plain(goTo()), []);
  C.deselectAll();

  // Choosing a book's page opens the book there; inside it, the canvas and the other books.
  assert.equal(await books[2].items[0].action(), true);
  assert.equal(C.inBookMode(), true);
  assert.equal(C.state.pageContext.bookId, 'bk_trips');
  assert.equal(C.state.pageContext.title, 'Trips');
  const [inBook] = goTo();
  assert.deepEqual(rowLabels(inBook.items), ['[x] Page 1 \u2013 Plan', 'Page 2 \u2013 Route', '---', 'Canvas', '---', 'Books']);
  assert.deepEqual(rowLabels(inBook.items[3].items), ['Page 1', 'Page 2 \u2013 Second', 'Page 3']);
  assert.ok(!inBook.items[5].items.some((b) => b.label === 'Trips'));

  // Canvas, Page 2 leaves the book.
  assert.equal(await inBook.items[3].items[1].action(), true);
  assert.equal(C.inBookMode(), false);
  assert.equal(C.state.currentPageNumber, 2);

  // A page removed after the menu was built.
  const toasts = [];
  C.showToast = (message, options) => { toasts.push([message, options && options.type]); };
  const [stale] = goTo();
  fs.rmSync(path.join(app.dataDir, 'page_3'), { recursive: true });
  assert.equal(await C._trackerMenus.pageRows({ root: app.dataDir, bookId: null, title: '' }, null, { until: 0 })
    .find((r) => r.label === 'Page 3').action(), false);
  assert.deepEqual(toasts, [['That page is no longer there.', 'warn']]);
  assert.equal(C.state.currentPageNumber, 2);
  assert.ok(stale);
}, { api: syncApi }));

test('Go to: page names past the budget, more than 60 pages, and the idle warm-up', () => withPage(async (app) => {
  const { C, window } = app;
  for (let n = 2; n <= 65; n += 1) {
    fs.mkdirSync(path.join(app.dataDir, `page_${n}`), { recursive: true });
    fs.writeFileSync(path.join(app.dataDir, `page_${n}`, 'page-settings.json'), JSON.stringify({ name: `N${n}` }));
  }
  const { pageRows, cache } = C._trackerMenus;
  cache.pages.clear();
  cache.names.clear();
  const overviews = [];
  const run = C.runAction;
  C.runAction = (id, ctx) => (id === 'pageOverview' ? overviews.push(ctx) : run(id, ctx));
  const open = { root: app.dataDir, bookId: null, title: '' };
  const rows = pageRows(open, 1, { until: -Infinity });
  assert.equal(rows.length, 61);
  assert.equal(rows[1].label, 'Page 2', 'past the name budget a row is the bare number');
  assert.equal(rows[60].label, '5 more\u2026');
  rows[60].action();
  assert.equal(overviews.length, 1);

  // Idle time fills the names (no idle callbacks in this page: 50 ms slices).
  C._trackerMenus.scheduleWarmUp();
  const until = Date.now() + 5000;
  while (!cache.names.has(`${app.dataDir}|60`) && Date.now() < until) await new Promise((r) => window.setTimeout(r, 20));
  assert.equal(pageRows(open, 1, { until: -Infinity })[59].label, 'Page 60 \u2013 N60');
  assert.equal(cache.names.has(`${app.dataDir}|61`), false, 'only the first 60 names are warmed');

  // A save drops that page's name.
  C.dispatch('vantrel:pagesaved', { pageNum: 60 });
  assert.equal(cache.names.has(`${app.dataDir}|60`), false);
  C.runAction = run;
}, { api: syncApi }));
