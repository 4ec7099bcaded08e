/*
 * The page store: page folders of the active page set (the data folder, or books/<id> while
 * a book is open), C.markDirty, C.clearPage (the page-lifecycle hook), C.savePage and
 * C.loadPage over page.json and side files, autosave, new pages, page and book navigation,
 * the page indicator and C.init, the boot. C.registerPageSaveStep adds a module's own files
 * (the ink, for one) to the save, so they are written inside the one-save-at-a-time chain.
 *
 * Soundness rules kept here: saves never interleave (a save asked for while one runs waits
 * for it and then saves what is dirty), the id counter is written before the page.json whose
 * ids it covers (and before the page or page set changes), navigation saves the dirty page
 * completely before clearing it, a page whose page.json could not be read is never saved over, and entries that
 * cannot be loaded are skipped and written back unchanged. A side file is written only when its
 * data differs from what this session last wrote there, or the file is gone. Needs core.js, core-items.js,
 * core-undo.js and core-camera.js. C.addPageWork(promise): a save waits for an item's work
 * that goes on after the load returned. C.registerBootStep(name, fn): one-time start-up work
 * that runs after the data folder exists and before the first page loads; a type whose
 * deserialize answers C.ENTRY_CONSUMED takes an entry off the page without keeping it.
 */
(function (C, global) {
  'use strict';

  const AUTOSAVE_MS = 30000;
  const PAGE_FILE = 'page.json';
  const SAFE_SEGMENT = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;

  let pageWork = new Set();

  // ---------------------------------------------------------------------------------------
  // Folders

  C.inBookMode = () => Boolean(C.state.pageContext && C.state.pageContext.kind === 'book');

  C.getActivePagesRoot = function getActivePagesRoot() {
    const base = C.state.vantrelPath;
    if (C.inBookMode()) return C.joinPath(base, 'books', C.state.pageContext.bookId);
    return base;
  };

  C.getPageDir = (n) => C.joinPath(C.getActivePagesRoot(), `page_${n}`);

  function isSafeSegment(name) {
    return typeof name === 'string' && SAFE_SEGMENT.test(name) && name.indexOf('..') < 0;
  }

  // Page numbers present under a root, ascending.
  async function listPageNumbers(root) {
    const api = C.api;
    let names = [];
    if (api && typeof api.listPagesIn === 'function') names = await api.listPagesIn(root);
    else if (api && typeof api.readDir === 'function') {
      names = (await api.readDir(root)).filter((e) => e.isDir || e.isDirectory).map((e) => e.name);
    }
    return (names || []).map((name) => /^page_(\d+)$/.exec(name)).filter(Boolean)
      .map((m) => Number(m[1])).filter((n) => n > 0).sort((a, b) => a - b);
  }

  async function countPages(root) {
    const numbers = await listPageNumbers(root);
    return numbers.length ? numbers[numbers.length - 1] : 0;
  }

  // ---------------------------------------------------------------------------------------
  // Dirty and clear

  C.markDirty = function markDirty() {
    if (C.state.isLoading) return;
    C.state.isDirty = true;
  };

  C.clearPage = function clearPage() {
    const st = C.state;
    if (typeof C.textEngine === 'object' && C.textEngine && typeof C.textEngine.end === 'function') {
      try { C.textEngine.end(); } catch (err) { console.error('Vantrel: text session end failed', err); }
    }
    if (typeof C.deselectAll === 'function') C.deselectAll();
    st.selectableItems.slice().forEach((item) => C.removeItemFromScene(item));
    Object.keys(C.itemTypes).forEach((name) => {
      const handler = C.itemTypes[name];
      if (typeof handler.onClearPage !== 'function') return;
      try { handler.onClearPage(); } catch (err) { console.error(`Vantrel: ${name} page reset failed`, err); }
    });
    if (typeof C.clearConnections === 'function') C.clearConnections();
    if (C.dom.fileLayer) C.dom.fileLayer.textContent = '';
    st.selectableItems = [];
    st.selectedItems = new Set();
    st.keptEntries = [];
    st.pageLoadFailed = false;
    pageWork = new Set();
    st.pasteGrid = { index: 0, anchor: '' };
  };

  // ---------------------------------------------------------------------------------------
  // Save

  // Steps a module adds to every successful save of the open page: (page number) -> promise.
  // They run in registration order after page.json and before the settings and thumbnail; a
  // step handles its own errors (a throw is logged and the other steps still run).
  C.pageSaveSteps = C.hookTable('pageSaveSteps', () => ({}));
  const saveStepRegistry = C.makeRegistry('page save step', C.pageSaveSteps);
  C.registerPageSaveStep = function registerPageSaveStep(name, step) {
    if (typeof step !== 'function') throw new Error(`Vantrel: page save step "${name}" needs a function`);
    return saveStepRegistry.add(name, step);
  };

  async function runSaveSteps(n) {
    for (const name of Object.keys(C.pageSaveSteps)) {
      try {
        await C.pageSaveSteps[name](n);
      } catch (err) {
        console.error(`Vantrel: save step ${name} failed`, err);
      }
    }
  }

  // page.json as text: items in page order, then the entries kept from the load.
  async function serializePage() {
    const assets = [];
    const entries = [];
    for (const item of C.state.selectableItems) {
      try {
        const { entry, pending } = C._items.buildEntry(item, assets);
        entries.push(pending ? await pending : entry);
      } catch (err) {
        console.error(`Vantrel: could not save ${item.id}`, err);
        throw err;
      }
    }
    C.state.keptEntries.forEach((e) => entries.push(e));
    const page = { version: 1, items: entries };
    const wires = typeof C.serializeConnections === 'function' ? C.serializeConnections() : [];
    if (Array.isArray(wires) && wires.length) page.connections = wires;
    return { text: `${JSON.stringify(page, null, 2)}\n`, assets };
  }

  async function writeThumbnail(n) {
    const overview = C.pageOverview;
    if (overview && typeof overview.captureThumbnail === 'function') {
      await overview.captureThumbnail(n);
      return;
    }
    const api = C.api;
    const container = C.dom.container;
    if (!api || typeof api.capturePageArea !== 'function' || !container) return;
    const r = container.getBoundingClientRect();
    if (!r.width || !r.height) return;
    const data = await api.capturePageArea({ x: r.left, y: r.top, width: r.width, height: r.height });
    if (typeof data !== 'string' || data === '' || n !== C.state.currentPageNumber) return;
    await api.writeFile(C.joinPath(C.getPageDir(n), 'thumbnail.png'), data, 'base64');
  }

  // What this session last wrote to each side file (by path), so an unchanged recording or
  // picture is not written again on every save. Forgotten when a page loads; a file that is
  // gone is written again.
  let sideFilesWritten = new Map();

  async function writeSideFile(path, asset) {
    const encoding = asset.encoding || 'utf8';
    const last = sideFilesWritten.get(path);
    if (last && last.encoding === encoding && last.data === asset.data && (await C.api.fileExists(path))) return;
    sideFilesWritten.delete(path);
    await C.api.writeFile(path, asset.data, encoding);
    sideFilesWritten.set(path, { data: asset.data, encoding });
  }

  // Work that finishes a loaded item after C.loadPage returned (a picture read off the page's
  // thread) and may still take the item off the page: a save waits for it before it reads the
  // items. A new page (C.clearPage) forgets the work of the last one.
  C.addPageWork = function addPageWork(promise) {
    const work = pageWork;
    const done = Promise.resolve(promise).then(() => {}, () => {});
    work.add(done);
    done.then(() => work.delete(done));
  };

  async function settlePageWork() {
    while (pageWork.size) await Promise.all(Array.from(pageWork));
  }

  async function saveNow(n) {
    const st = C.state;
    if (pageWork.size) await settlePageWork();
    if (st.pageLoadFailed) {
      C.showToast(`Page ${n} was not loaded correctly, so it was not saved.`, { type: 'error' });
      return false;
    }
    if (st.isLoading) return false;
    // Only the live page can be written: its items would otherwise overwrite another page.
    if (n !== st.currentPageNumber) {
      console.warn(`Vantrel: page ${n} is not the open page; not saved`);
      return false;
    }
    const api = C.api;
    const dir = C.getPageDir(n);
    const wasDirty = st.isDirty;
    st.lastSaveStarted = Date.now();
    st.isDirty = false; // an edit made while the files are written marks it again
    try {
      const { text, assets } = await serializePage();
      // The counter goes first: once page.json is written, its file covers every id in it.
      if (typeof C.saveIdCounter === 'function') await C.saveIdCounter();
      await api.ensureDir(dir);
      for (const asset of assets) {
        if (!asset || !isSafeSegment(asset.filename)) {
          console.warn('Vantrel: skipped a side file with an unsafe name', asset && asset.filename);
          continue;
        }
        await writeSideFile(C.joinPath(dir, asset.filename), asset);
      }
      await api.writeFile(C.joinPath(dir, PAGE_FILE), text, 'utf8');
    } catch (err) {
      st.isDirty = st.isDirty || wasDirty;
      console.error(`Vantrel: saving page ${n} failed`, err);
      C.showToast(`Could not save page ${n}.`, { type: 'error' });
      return false;
    }
    await runSaveSteps(n);
    try {
      if (typeof C.savePageSettings === 'function') await C.savePageSettings(n);
    } catch (err) {
      console.error('Vantrel: saving the page settings failed', err);
    }
    try {
      await writeThumbnail(n);
    } catch (err) {
      console.warn('Vantrel: thumbnail skipped', err);
    }
    C.dispatch('vantrel:pagesaved', { pageNum: n });
    return true;
  }

  // One save at a time. A call made while a save runs waits for it and then saves again
  // (calls that arrive meanwhile share that one follow-up save).
  let running = null;
  let queued = null;
  C.savePage = function savePage(pageNumber) {
    const n = pageNumber === undefined ? C.state.currentPageNumber : pageNumber;
    if (!running) {
      running = saveNow(n).finally(() => { running = null; });
      return running;
    }
    if (!queued) {
      queued = running.then(() => {
        queued = null;
        return C.savePage(n);
      });
    }
    return queued;
  };

  C.waitForSaves = async function waitForSaves() {
    while (running || queued) await (queued || running);
  };

  // Before the page or the page set changes: the dirty page, and the id counter even when
  // nothing else changed (ids may have been given to items that are gone again).
  async function saveIfDirty() {
    await C.waitForSaves();
    if (C.state.isDirty) await C.savePage(C.state.currentPageNumber);
    if (C.state.isDirty) return false;
    if (typeof C.saveIdCounter === 'function') {
      try {
        await C.saveIdCounter();
      } catch (err) {
        console.error('Vantrel: could not write the id counter', err);
      }
    }
    return true;
  }

  // ---------------------------------------------------------------------------------------
  // Load

  // A type's deserialize answers C.ENTRY_CONSUMED for an entry it took care of without
  // putting an item on the page (an old cover adopted elsewhere): the entry is neither loaded
  // nor kept, so the page's next save leaves it out.
  C.ENTRY_CONSUMED = Object.freeze({ consumed: true });

  async function loadEntry(entry, dir) {
    const handler = entry && C.itemTypes[entry.type];
    if (!handler || typeof handler.deserialize !== 'function') return null;
    const item = await handler.deserialize(entry, dir);
    if (item === C.ENTRY_CONSUMED) return item;
    return item ? C.applyUniversalFields(item, entry) : null;
  }

  C.loadPage = async function loadPage(pageNumber) {
    const st = C.state;
    const n = pageNumber === undefined ? st.currentPageNumber : pageNumber;
    const api = C.api;
    const dir = C.getPageDir(n);
    C.clearPage();
    sideFilesWritten = new Map();
    st.currentPageNumber = n;
    st.isLoading = true;
    C.selectPageHistory();
    let page = null;
    try {
      const file = C.joinPath(dir, PAGE_FILE);
      if (await api.fileExists(file)) {
        const parsed = JSON.parse(await api.readFile(file, 'utf8'));
        if (!parsed || typeof parsed !== 'object' || !Array.isArray(parsed.items)) throw new Error('page.json has no item list');
        page = parsed;
      }
    } catch (err) {
      st.pageLoadFailed = true;
      console.error(`Vantrel: page ${n} could not be read`, err);
      C.showToast(`Page ${n} could not be read; it will not be saved over.`, { type: 'error', duration: 6000 });
    }
    try {
      if (page) {
        C.raiseIdCounter(page.items.map((e) => e && e.id));
        // The modules of the kinds this page holds, before its first item is read.
        if (C.areas) await C.areas.ensureForEntries(page.items);
        for (const entry of page.items) {
          let item = null;
          try {
            item = await loadEntry(entry, dir);
          } catch (err) {
            console.warn(`Vantrel: item ${entry && entry.id} skipped`, err);
          }
          if (item === C.ENTRY_CONSUMED) continue;
          if (!item && entry && typeof entry === 'object') st.keptEntries.push(entry);
        }
        if (Array.isArray(page.connections)) {
          C.raiseIdCounter(page.connections.map((w) => w && w.id));
          if (typeof C.deserializeConnections === 'function') {
            try { C.deserializeConnections(page.connections); } catch (err) { console.error('Vantrel: wires skipped', err); }
          } else {
            st.keptConnections = page.connections;
          }
        }
      }
      if (typeof C.loadPageSettings === 'function') {
        try { await C.loadPageSettings(n); } catch (err) { console.error('Vantrel: page settings skipped', err); }
      }
      if (typeof C.healFollowHostShadeAfterLoad === 'function') C.healFollowHostShadeAfterLoad();
    } finally {
      st.isLoading = false;
      st.isDirty = false;
    }
    C.updateContentBounds();
    C.updatePageUI();
    C.dispatch('vantrel:pageloaded', { pageNum: n });
    return !st.pageLoadFailed;
  };

  // Wires loaded while no wire module is present go back out unchanged.
  C.wrap('serializeConnections', (previous) => function serializeConnections() {
    if (typeof C.deserializeConnections !== 'function' && Array.isArray(C.state.keptConnections)) {
      return C.state.keptConnections;
    }
    return previous();
  });
  C.wrap('clearPage', (previous) => function clearPage() {
    C.state.keptConnections = null;
    return previous();
  });

  // ---------------------------------------------------------------------------------------
  // Navigation

  C.updatePageUI = function updatePageUI() {
    const st = C.state;
    const el = C.dom.pageIndicator;
    if (el) {
      const name = st.pageSettings && typeof st.pageSettings.name === 'string' ? st.pageSettings.name : '';
      const where = C.inBookMode() && st.pageContext.title ? `${st.pageContext.title} · ` : '';
      el.textContent = `${where}${name ? `${name} · ` : ''}${st.currentPageNumber} / ${st.totalPages}`;
    }
    if (C.dom.prevPageBtn) C.dom.prevPageBtn.disabled = st.currentPageNumber <= 1;
    if (C.dom.nextPageBtn) C.dom.nextPageBtn.disabled = st.currentPageNumber >= st.totalPages;
    if (typeof C.updatePageIndicatorName === 'function') C.updatePageIndicatorName();
  };

  // Serialises navigation, so two quick clicks never load two pages over each other.
  let navChain = Promise.resolve();
  function navigate(fn) {
    const run = navChain.then(fn, fn);
    navChain = run.catch(() => {});
    return run;
  }

  async function openPage(n) {
    if (!(await saveIfDirty())) {
      C.showToast('The page could not be saved, so it was kept open.', { type: 'error' });
      return false;
    }
    await C.loadPage(n);
    return true;
  }

  C.goToPage = function goToPage(pageNumber, options) {
    return navigate(async () => {
      const o = options || {};
      const n = Number(pageNumber);
      const valid = () => Number.isInteger(n) && n >= 1 && n <= C.state.totalPages;
      if (Object.prototype.hasOwnProperty.call(o, 'bookId')) {
        const want = o.bookId || null;
        const have = C.inBookMode() ? C.state.pageContext.bookId : null;
        if (want !== have) {
          const ok = want ? await enterBookNow(want, { title: o.title }, false) : await exitBookNow(false);
          if (!ok) return false;
          // The page set changed: some page of it must stand even when n is not there.
          await C.loadPage(valid() ? n : 1);
          return valid();
        }
      }
      if (!valid()) return false;
      if (n === C.state.currentPageNumber) return true;
      return openPage(n);
    });
  };

  C.createNewPage = function createNewPage() {
    return navigate(async () => {
      const st = C.state;
      if (!(await saveIfDirty())) return false;
      const defaults = st.pageSettings && st.pageSettings.textDefaults
        ? JSON.parse(JSON.stringify(st.pageSettings.textDefaults)) : null;
      const n = (await countPages(C.getActivePagesRoot())) + 1;
      try {
        await C.api.ensureDir(C.getPageDir(n));
      } catch (err) {
        console.error('Vantrel: could not make a new page', err);
        C.showToast('Could not create a new page.', { type: 'error' });
        return false;
      }
      st.totalPages = n;
      await C.loadPage(n);
      if (defaults) {
        st.pageSettings.textDefaults = defaults;
        if (typeof C.savePageSettings === 'function') await C.savePageSettings(n);
      }
      return true;
    });
  };

  async function enterBookNow(bookId, options, withLoad) {
    const o = options || {};
    const st = C.state;
    if (!isSafeSegment(bookId)) {
      C.showToast('That book cannot be opened.', { type: 'error' });
      return false;
    }
    if (!(await saveIfDirty())) return false;
    const back = C.inBookMode()
      ? { page: st.pageContext.returnPage, total: st.pageContext.returnTotal }
      : { page: st.currentPageNumber, total: st.totalPages };
    const bookRoot = C.joinPath(st.vantrelPath, 'books', bookId);
    try {
      await C.api.ensureDir(bookRoot);
      if (!(await countPages(bookRoot))) await C.api.ensureDir(C.joinPath(bookRoot, 'page_1'));
    } catch (err) {
      console.error('Vantrel: could not open the book folder', err);
      return false;
    }
    C.clearPage();
    st.pageContext = {
      kind: 'book',
      bookId,
      returnPage: back.page,
      returnTotal: back.total,
      returnHubId: o.hubId || null,
      returnTo: o.returnTo || null,
      title: typeof o.title === 'string' ? o.title : '',
    };
    st.totalPages = Math.max(1, await countPages(bookRoot));
    await C.loadIdCounter();
    C.dispatch('vantrel:pagecontext', { context: st.pageContext });
    if (withLoad !== false) await C.loadPage(1);
    else st.currentPageNumber = 0;
    return true;
  }

  async function exitBookNow(withLoad) {
    const st = C.state;
    if (!C.inBookMode()) return false;
    if (!(await saveIfDirty())) return false;
    const ctx = st.pageContext;
    C.clearPage();
    st.pageContext = { kind: 'root' };
    st.totalPages = Math.max(1, await countPages(C.getActivePagesRoot()));
    await C.loadIdCounter();
    C.dispatch('vantrel:pagecontext', { context: st.pageContext, left: ctx });
    const page = Math.min(Math.max(1, ctx.returnPage || 1), st.totalPages);
    if (withLoad !== false) await C.loadPage(page);
    else st.currentPageNumber = 0;
    if (ctx.returnTo === 'library' && typeof C.openLibrary === 'function') C.openLibrary();
    return true;
  }

  C.enterBook = (bookId, options) => navigate(() => enterBookNow(bookId, options, true));
  C.exitBook = () => navigate(() => exitBookNow(true));

  // ---------------------------------------------------------------------------------------
  // Autosave and boot

  function startAutosave() {
    if (C.state.autosaveTimer) global.clearInterval(C.state.autosaveTimer);
    C.state.autosaveTimer = global.setInterval(() => {
      const st = C.state;
      // Typing in a box counts as a change, though the box is only marked dirty when left.
      const typed = st.lastTypingTime > (st.lastSaveStarted || 0);
      if ((st.isDirty || typed) && !st.isLoading) C.savePage(st.currentPageNumber);
    }, AUTOSAVE_MS);
  }

  function wireNavButtons() {
    const d = C.dom;
    if (d.prevPageBtn) d.prevPageBtn.addEventListener('click', () => C.goToPage(C.state.currentPageNumber - 1));
    if (d.nextPageBtn) d.nextPageBtn.addEventListener('click', () => C.goToPage(C.state.currentPageNumber + 1));
    if (d.newPageBtn) d.newPageBtn.addEventListener('click', () => C.createNewPage());
    if (d.pageIndicator) {
      d.pageIndicator.addEventListener('click', () => {
        if (typeof C.openPageSettings === 'function') C.openPageSettings();
      });
    }
  }

  function dataFolder() {
    const api = C.api;
    let path = '';
    try {
      if (api && typeof api.getVantrelPath === 'function') path = api.getVantrelPath() || '';
    } catch (err) {
      console.warn('Vantrel: data folder query failed', err);
    }
    if (!path && typeof global.__VANTREL_BASE_PATH__ === 'string') path = global.__VANTREL_BASE_PATH__;
    return path;
  }

  // The page's chrome is the first paint; reading the start page from disk (several
  // synchronous requests) comes right after the document has loaded, so the window shows at
  // once. Work that runs earlier has nothing to wait for.
  function afterDocumentLoad() {
    const doc = global.document;
    if (!doc || doc.readyState === 'complete') return Promise.resolve();
    return new Promise((resolve) => {
      global.addEventListener('load', () => global.setTimeout(resolve, 0), { once: true });
    });
  }

  // Work a module does once at start-up, after the data folder exists and before the first
  // page loads (a one-time move of files, say): (name, fn) -> fn() may return a promise. Steps
  // run in registration order; one that throws is logged and the start goes on.
  C.bootSteps = C.hookTable('bootSteps', () => ({}));
  const bootStepRegistry = C.makeRegistry('boot step', C.bootSteps);
  C.registerBootStep = function registerBootStep(name, step) {
    if (typeof step !== 'function') throw new Error(`Vantrel: boot step "${name}" needs a function`);
    return bootStepRegistry.add(name, step);
  };

  async function runBootSteps() {
    for (const name of Object.keys(C.bootSteps)) {
      try {
        await C.bootSteps[name]();
      } catch (err) {
        console.error(`Vantrel: boot step ${name} failed`, err);
      }
    }
  }

  // C.booting holds the start-up's promise, for whoever must wait for the first page.
  C.init = function init() {
    C.booting = afterDocumentLoad().then(boot);
    return C.booting;
  };

  // The first start's demo (its area loaded first); the saying shows only when it fails.
  async function buildFirstStartPage() {
    const call = (name) => (typeof C[name] === 'function' ? C[name]() : undefined);
    call('markFirstRun');
    let built = false;
    try {
      const area = C.areas ? C.areas.pendingForAction('openDemoPage') : null;
      if (area) await C.areas.ensure(area);
      built = typeof C.buildFirstRunDemo === 'function' && (await C.buildFirstRunDemo()) === true;
    } catch (err) {
      console.error('Vantrel: the first page could not be built', err);
    }
    C.state.firstStartPending = false;
    call(built ? 'clearFirstRun' : 'showPageSaying');
    return built;
  }

  async function boot() {
    const st = C.state;
    st.vantrelPath = dataFolder();
    if (!st.vantrelPath || !C.api) {
      C.showToast('The data folder is not available; pages cannot be saved.', { type: 'error', duration: 8000 });
      return false;
    }
    wireNavButtons();
    await C.api.ensureDir(st.vantrelPath);
    await runBootSteps();
    await C.loadIdCounter();
    const total = await countPages(st.vantrelPath);
    // A data folder without pages is the very first start: page 1 becomes a worked example,
    // and the empty page's saying waits for it.
    const firstStart = !total;
    if (firstStart) {
      st.firstStartPending = true;
      await C.api.ensureDir(C.getPageDir(1));
    }
    st.totalPages = Math.max(1, total);
    try {
      await C.loadPage(1);
      if (firstStart) await buildFirstStartPage();
    } finally {
      st.firstStartPending = false;
      startAutosave();
      // Bundles queued by the shell open only once the start page stands; the bundle module
      // drains the host's queue itself, so without it the queue is left for later.
      if (typeof C.flushPendingVantrelxOpens === 'function') {
        try { C.flushPendingVantrelxOpens(); } catch (err) { console.error('Vantrel: pending opens failed', err); }
      }
    }
    return true;
  }

  global.addEventListener('beforeunload', () => {
    if (C.state.isDirty) C.savePage(C.state.currentPageNumber);
  });

  C._pages = { listPageNumbers, serializePage, isSafeSegment, AUTOSAVE_MS };
})(window.Vantrel, window);
