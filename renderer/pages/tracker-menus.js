/*
 * Folder and Go to menus: two drill-down context-menu providers, C.trackerMenus.
 * - folderMenus: on a right-clicked folder or disk item (also one inside a group) with a path,
 *   "Browse" (a file opens with its default program, a folder's first row opens the folder)
 *   and "Place from Folder" (a row drops that file or folder on the page at the click point,
 *   as a drop does). The menu is built whole before it opens, so the tree is read at once,
 *   breadth first, under hard limits (3 levels, 40 rows a listing, 60 listings, 100 ms).
 * - goToMenu: on the empty page with nothing selected, "Go to" with the pages of the open
 *   page set, a "Canvas" submenu with the root canvas's pages inside a book, and "Books" with
 *   the pages of every other book of the Library. Page lists, page names and the book list
 *   are cached and warmed in idle time after each page load, so the menu rarely reads at all.
 * Pure parts: readTree (path, readDir, now), browseItems (tree, actions), sortEntries.
 *
 * Outside input: folder listings and page and book files come from disk. Entry names reach
 * the menu only as text labels; listings go only through the file service (readDirSync) and
 * its grants, so a folder or link it refuses keeps its own row with no children; a failed
 * read is logged and never breaks the menu. Book ids are used in paths only when they are
 * one plain folder name.
 *
 * Needs core.js, core-pages.js and core-menus.js; uses C.findChildById (groups.js),
 * C.importDroppedPaths, C.bookStore (readBookMeta, metaFromData, isSafeId), C.goToPage and
 * the action pageOverview, looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TREE_LIMITS = Object.freeze({ depth: 3, rows: 40, listings: 60, ms: 100 });
  const SLOW_TREE_MS = 200;
  const PAGE_ROWS = 60;
  const NAME_BUDGET_MS = 80;
  const BOOK_LIST_MS = 60000;
  const IDLE_TIMEOUT_MS = 5000;
  const IDLE_SLICE_MS = 8;
  const NO_IDLE_DELAY_MS = 50;
  const HIDDEN = new Set(['desktop.ini', 'thumbs.db', '$recycle.bin', 'system volume information']);
  const SETTINGS_FILE = 'page-settings.json';
  const BOOK_FILE = 'book.json';
  const UNTITLED = 'Untitled Book';
  const ELLIPSIS = '\u2026';
  const DASH = '\u2013';
  const PAGE_DIR = /^page_(\d+)$/;

  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
  const clock = () => (global.performance && typeof global.performance.now === 'function'
    ? global.performance.now() : Date.now());

  // ---------------------------------------------------------------------------------------
  // Folder trees (pure)

  const isDirEntry = (e) => Boolean(e && (e.isDir || e.isDirectory));

  function isHidden(name) {
    return name.charAt(0) === '.' || HIDDEN.has(name.toLowerCase());
  }

  // Named, visible entries: folders first, then by name in natural order (numbers by value,
  // case and accents ignored).
  function sortEntries(entries) {
    return (Array.isArray(entries) ? entries : [])
      .filter((e) => e && typeof e.name === 'string' && e.name !== '' && !isHidden(e.name))
      .sort((a, b) => (Number(isDirEntry(b)) - Number(isDirEntry(a))) || collator.compare(a.name, b.name));
  }

  function joinChild(parent, name) {
    const sep = C.SEP || '/';
    const base = String(parent);
    return base.endsWith(sep) ? base + name : base + sep + name;
  }

  function baseName(path) {
    const sep = C.SEP || '/';
    const parts = String(path).split(sep).filter(Boolean);
    return parts.length ? parts[parts.length - 1] : String(path);
  }

  const node = (name, path, isDir) => ({ name, path, isDir, children: null, more: 0 });

  // The tree under `path`, breadth first so a cut leaves the near levels whole: a listing is
  // skipped (children stay null) at depth 3 or more, after 60 listings, or once 100 ms have
  // passed (checked before each read, so one slow read can still overrun).
  function readTree(path, readDir, now) {
    const time = typeof now === 'function' ? now : clock;
    const started = time();
    const root = node(baseName(path), String(path), true);
    let level = [root];
    let listings = 0;
    for (let depth = 0; level.length; depth += 1) {
      const next = [];
      for (const dir of level) {
        if (depth >= TREE_LIMITS.depth || listings >= TREE_LIMITS.listings || time() - started > TREE_LIMITS.ms) continue;
        listings += 1;
        let entries;
        try {
          entries = readDir(dir.path);
        } catch (err) {
          console.warn(`[tracker-menus] could not list ${dir.path}`, err);
          continue;
        }
        if (!Array.isArray(entries)) continue;
        const sorted = sortEntries(entries);
        dir.children = sorted.slice(0, TREE_LIMITS.rows).map((e) => node(e.name, joinChild(dir.path, e.name), isDirEntry(e)));
        dir.more = sorted.length - dir.children.length;
        dir.children.forEach((child) => { if (child.isDir) next.push(child); });
      }
      level = next;
    }
    return root;
  }

  // Menu entries of a tree node: its own row, then its children (a folder as a submenu built
  // the same way), then the count of rows a limit cut.
  function browseItems(tree, actions) {
    const list = [{ label: actions.folderLabel, action: () => actions.onFolder(tree.path, false) }];
    const children = Array.isArray(tree.children) ? tree.children : [];
    if (children.length) list.push({ separator: true });
    children.forEach((child) => {
      if (child.isDir) list.push({ label: child.name, items: browseItems(child, actions) });
      else list.push({ label: child.name, action: () => actions.onFile(child.path) });
    });
    if (tree.more > 0) list.push({ label: `${tree.more} more${ELLIPSIS}`, action: () => actions.onFolder(tree.path, true) });
    return list;
  }

  // ---------------------------------------------------------------------------------------
  // Folder menus

  function clickedItem(wrapper) {
    const id = wrapper && wrapper.dataset ? wrapper.dataset.itemId : undefined;
    if (id === undefined) return null;
    return (typeof C.findItemById === 'function' && C.findItemById(id))
      || (typeof C.findChildById === 'function' && C.findChildById(id)) || null;
  }

  function openPath(path) {
    const api = C.api;
    if (!api || typeof api.openFile !== 'function') return;
    Promise.resolve(api.openFile(path)).then((error) => {
      if (typeof error === 'string' && error !== '') {
        console.warn(`[tracker-menus] could not open ${path}: ${error}`);
        C.showToast(`Could not open ${path}`, { type: 'error' });
      }
    }, (err) => {
      console.warn(`[tracker-menus] could not open ${path}`, err);
      C.showToast(`Could not open ${path}`, { type: 'error' });
    });
  }

  function placePath(path, at) {
    if (typeof C.importDroppedPaths !== 'function') return;
    Promise.resolve(C.importDroppedPaths([path], null, at.x, at.y)).catch((err) => {
      console.error(`[tracker-menus] could not place ${path}`, err);
    });
  }

  function folderMenus(ctx) {
    const item = clickedItem(ctx && ctx.clickedWrapper);
    if (!item || (item.type !== 'folder' && item.type !== 'disk')) return [];
    if (typeof item.filePath !== 'string' || item.filePath === '') return [];
    const api = C.api;
    if (!api || typeof api.readDirSync !== 'function') return [];
    const started = clock();
    let tree;
    try {
      tree = readTree(item.filePath, (p) => api.readDirSync(p), clock);
    } catch (err) {
      console.warn(`[tracker-menus] could not read ${item.filePath}`, err);
      return [];
    }
    const took = clock() - started;
    if (took > SLOW_TREE_MS) console.warn(`[tracker-menus] reading ${item.filePath} took ${Math.round(took)} ms`);
    const at = typeof C.toContentCoords === 'function' ? C.toContentCoords(ctx.clientX, ctx.clientY) : { x: 0, y: 0 };
    return [
      { label: 'Browse', items: browseItems(tree, { folderLabel: 'Open Folder', onFolder: openPath, onFile: openPath }) },
      {
        label: 'Place from Folder',
        items: browseItems(tree, {
          folderLabel: 'This Folder',
          onFolder: (path, more) => (more ? openPath(path) : placePath(path, at)),
          onFile: (path) => placePath(path, at),
        }),
      },
    ];
  }

  // ---------------------------------------------------------------------------------------
  // Navigation cache

  const cache = {
    pages: new Map(), // pages root -> ascending page numbers
    names: new Map(), // root + '|' + n -> page name ('' for none)
    books: null, // {list: [{id, title, root}], at}
  };

  // What a bridge member answers now. The file service answers reads at once; a promise (a
  // bridge that cannot) counts as not known yet.
  function answerNow(fn) {
    try {
      const value = fn();
      if (value && typeof value.then === 'function') {
        value.then(null, () => {});
        return undefined;
      }
      return value;
    } catch (err) {
      console.warn('[tracker-menus] a read failed', err);
      return undefined;
    }
  }

  const nameKey = (root, n) => `${root}|${n}`;

  function pageNumbersOf(names) {
    return (Array.isArray(names) ? names : []).map((name) => PAGE_DIR.exec(name)).filter(Boolean)
      .map((m) => Number(m[1])).filter((n) => n > 0).sort((a, b) => a - b);
  }

  function pagesNow(root) {
    if (cache.pages.has(root)) return cache.pages.get(root);
    const api = C.api;
    if (!api || typeof api.listPagesIn !== 'function') return [];
    const names = answerNow(() => api.listPagesIn(root));
    if (names === undefined) return [];
    const numbers = pageNumbersOf(names);
    cache.pages.set(root, numbers);
    return numbers;
  }

  function nameFromSettingsText(text) {
    try {
      const data = JSON.parse(text);
      return data && typeof data === 'object' && typeof data.name === 'string' ? data.name : '';
    } catch (err) {
      return '';
    }
  }

  function settingsPath(root, n) {
    return C.joinPath(root, `page_${n}`, SETTINGS_FILE);
  }

  // A page's name now: the cache, else its settings file while the menu's budget lasts.
  function nameNow(root, n, budget) {
    const key = nameKey(root, n);
    if (cache.names.has(key)) return cache.names.get(key);
    if (clock() > budget.until) return '';
    const api = C.api;
    if (!api || typeof api.readFile !== 'function') return '';
    const file = settingsPath(root, n);
    const exists = typeof api.fileExists === 'function' ? answerNow(() => api.fileExists(file)) : true;
    if (exists === undefined) return '';
    let name = '';
    if (exists) {
      const text = answerNow(() => api.readFile(file, 'utf8'));
      if (typeof text !== 'string') return '';
      name = nameFromSettingsText(text);
    }
    cache.names.set(key, name);
    return name;
  }

  async function warmName(root, n) {
    const key = nameKey(root, n);
    if (cache.names.has(key)) return;
    const api = C.api;
    const file = settingsPath(root, n);
    let name = '';
    try {
      if (await api.fileExists(file)) name = nameFromSettingsText(await api.readFile(file, 'utf8'));
    } catch (err) {
      name = '';
    }
    cache.names.set(key, name);
  }

  async function warmPages(root) {
    if (cache.pages.has(root)) return cache.pages.get(root);
    const api = C.api;
    let names = [];
    try {
      if (api && typeof api.listPagesIn === 'function') names = await api.listPagesIn(root);
    } catch (err) {
      console.warn(`[tracker-menus] could not list the pages of ${root}`, err);
    }
    const numbers = pageNumbersOf(names);
    cache.pages.set(root, numbers);
    return numbers;
  }

  const booksRoot = () => C.joinPath(C.state.vantrelPath, 'books');
  const safeBookId = (id) => Boolean(C.bookStore && typeof C.bookStore.isSafeId === 'function' && C.bookStore.isSafeId(id));
  const sortBooks = (list) => list.sort((a, b) => collator.compare(a.title, b.title));

  function bookEntry(id, meta) {
    return { id, title: meta && meta.title ? meta.title : UNTITLED, root: C.joinPath(booksRoot(), id) };
  }

  // The books for Go to: the folders of books/ with their titles (not the store's full
  // listing, which also reads every cover and may rewrite the shelf file).
  async function warmBooks() {
    const api = C.api;
    const store = C.bookStore;
    let ids = [];
    try {
      if (api && typeof api.listSubdirs === 'function') ids = await api.listSubdirs(booksRoot());
    } catch (err) {
      ids = [];
    }
    const list = [];
    for (const id of (Array.isArray(ids) ? ids : []).filter(safeBookId)) {
      let meta = null;
      try {
        meta = store && typeof store.readBookMeta === 'function' ? await store.readBookMeta(id) : null;
      } catch (err) {
        meta = null;
      }
      list.push(bookEntry(id, meta));
    }
    cache.books = { list: sortBooks(list), at: Date.now() };
    return cache.books.list;
  }

  function bookMetaNow(id) {
    const api = C.api;
    const store = C.bookStore;
    if (!store || typeof store.metaFromData !== 'function' || !api || typeof api.readFile !== 'function') return null;
    const file = C.joinPath(booksRoot(), id, BOOK_FILE);
    if (typeof api.fileExists === 'function' && !answerNow(() => api.fileExists(file))) return null;
    const text = answerNow(() => api.readFile(file, 'utf8'));
    if (typeof text !== 'string') return null;
    try {
      return store.metaFromData(id, JSON.parse(text));
    } catch (err) {
      return null;
    }
  }

  function booksNow() {
    if (cache.books && Date.now() - cache.books.at < BOOK_LIST_MS) return cache.books.list;
    const api = C.api;
    if (!api || typeof api.listSubdirs !== 'function') return [];
    const ids = answerNow(() => api.listSubdirs(booksRoot()));
    if (!Array.isArray(ids)) return [];
    const list = sortBooks(ids.filter(safeBookId).map((id) => bookEntry(id, bookMetaNow(id))));
    cache.books = { list, at: Date.now() };
    return list;
  }

  // ---------------------------------------------------------------------------------------
  // Warm-up in idle time

  let queue = [];
  let slicePending = false;
  let taskRunning = false;

  function scheduleSlice() {
    if (slicePending || taskRunning || !queue.length) return;
    slicePending = true;
    if (typeof global.requestIdleCallback === 'function') {
      global.requestIdleCallback(runSlice, { timeout: IDLE_TIMEOUT_MS });
    } else {
      global.setTimeout(() => runSlice(null), NO_IDLE_DELAY_MS);
    }
  }

  function idleLeft(deadline) {
    return deadline && typeof deadline.timeRemaining === 'function' ? deadline.timeRemaining() : 0;
  }

  // At least one task a slice, more while idle time remains; an asynchronous task ends the
  // slice and the next one waits for it.
  function runSlice(deadline) {
    slicePending = false;
    let ran = 0;
    while (queue.length && (ran === 0 || idleLeft(deadline) > IDLE_SLICE_MS)) {
      const task = queue.shift();
      ran += 1;
      let result;
      try {
        result = task();
      } catch (err) {
        console.warn('[tracker-menus] a warm-up step failed', err);
      }
      if (result && typeof result.then === 'function') {
        taskRunning = true;
        result.catch((err) => console.warn('[tracker-menus] a warm-up step failed', err)).then(() => {
          taskRunning = false;
          scheduleSlice();
        });
        return;
      }
    }
    scheduleSlice();
  }

  // The page list of a root, then one task per page name (the first 60), put ahead of the
  // tasks queued after it.
  function warmRootTask(root) {
    return () => warmPages(root).then((numbers) => {
      const names = numbers.slice(0, PAGE_ROWS).filter((n) => !cache.names.has(nameKey(root, n)))
        .map((n) => () => warmName(root, n));
      queue = names.concat(queue);
    });
  }

  function scheduleWarmUp() {
    if (!C.state.vantrelPath || !C.api) return;
    const tasks = [warmRootTask(C.getActivePagesRoot())];
    if (C.inBookMode()) tasks.push(warmRootTask(C.state.vantrelPath));
    tasks.push(() => warmBooks().then((books) => {
      queue = queue.concat(books.map((b) => warmRootTask(b.root)));
    }));
    queue = tasks;
    scheduleSlice();
  }

  // ---------------------------------------------------------------------------------------
  // Go to

  async function goTo(n, target) {
    try {
      const api = C.api;
      const dir = C.joinPath(target.root, `page_${n}`);
      const there = api && typeof api.fileExists === 'function' ? await api.fileExists(dir) : true;
      if (!there) {
        cache.pages.delete(target.root);
        C.showToast('That page is no longer there.', { type: 'warn' });
        return false;
      }
      const ok = await C.goToPage(n, { bookId: target.bookId, title: target.title });
      if (!ok) {
        cache.pages.delete(target.root);
        C.showToast('That page is no longer there.', { type: 'warn' });
      }
      return ok;
    } catch (err) {
      console.error('[tracker-menus] could not open that page', err);
      C.showToast('Could not open that page.', { type: 'error' });
      return false;
    }
  }

  function pageLabel(n, name) {
    return name ? `Page ${n} ${DASH} ${name}` : `Page ${n}`;
  }

  // Rows of one page set: target {root, bookId, title}; `current` is the open page of the
  // open set (its name is the live one), else null.
  function pageRows(target, current, budget) {
    const numbers = pagesNow(target.root);
    const rows = numbers.slice(0, PAGE_ROWS).map((n) => {
      const live = current !== null && n === current;
      const settings = C.state.pageSettings;
      const name = live ? (settings && typeof settings.name === 'string' ? settings.name : '') : nameNow(target.root, n, budget);
      const row = { label: pageLabel(n, name), action: () => goTo(n, target) };
      if (current !== null) row.checked = live;
      return row;
    });
    if (current !== null && numbers.length > PAGE_ROWS) {
      rows.push({
        label: `${numbers.length - PAGE_ROWS} more${ELLIPSIS}`,
        action: () => C.runAction('pageOverview', { source: 'context' }),
      });
    }
    return rows;
  }

  function goToMenu(ctx) {
    if (!ctx || ctx.clickedWrapper || C.state.selectedItems.size) return [];
    if (typeof C.goToPage !== 'function' || !C.state.vantrelPath || !C.api) return [];
    const budget = { until: clock() + NAME_BUDGET_MS };
    const inBook = C.inBookMode();
    const context = C.state.pageContext || {};
    const open = {
      root: C.getActivePagesRoot(),
      bookId: inBook ? context.bookId : null,
      title: inBook && typeof context.title === 'string' ? context.title : '',
    };
    const items = pageRows(open, C.state.currentPageNumber, budget);
    if (inBook) {
      const canvas = pageRows({ root: C.state.vantrelPath, bookId: null, title: '' }, null, budget);
      if (canvas.length) items.push({ separator: true }, { label: 'Canvas', items: canvas });
    }
    const books = booksNow().filter((b) => b.id !== open.bookId)
      .map((b) => ({ label: b.title, items: pageRows({ root: b.root, bookId: b.id, title: b.title }, null, budget) }))
      .filter((sub) => sub.items.length);
    if (books.length) items.push({ separator: true }, { label: 'Books', items: books });
    return items.length ? [{ label: 'Go to', items }] : [];
  }

  // ---------------------------------------------------------------------------------------
  // Wiring

  function onPageLoaded() {
    if (!C.state.vantrelPath) return;
    cache.pages.delete(C.getActivePagesRoot());
    scheduleWarmUp();
  }

  function onPageContext() {
    cache.books = null;
    scheduleWarmUp();
  }

  function onPageSaved(e) {
    const n = e && e.detail ? e.detail.pageNum : undefined;
    if (n !== undefined && C.state.vantrelPath) cache.names.delete(nameKey(C.getActivePagesRoot(), n));
  }

  C.trackerMenus = { readTree, browseItems, sortEntries, folderMenus, goToMenu };
  // Looked up at each menu, so a caller may stand one in for another.
  C.registerContextMenuProvider((ctx) => C.trackerMenus.folderMenus(ctx));
  C.registerContextMenuProvider((ctx) => C.trackerMenus.goToMenu(ctx));
  doc.addEventListener('vantrel:pageloaded', onPageLoaded);
  doc.addEventListener('vantrel:pagecontext', onPageContext);
  doc.addEventListener('vantrel:pagesaved', onPageSaved);

  C._trackerMenus = {
    cache, pageRows, pageLabel, scheduleWarmUp, runSlice, warmBooks, booksNow,
    get queue() { return queue; },
    TREE_LIMITS, PAGE_ROWS,
  };
})(window.Vantrel, window);
