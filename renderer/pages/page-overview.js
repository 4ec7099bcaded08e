/*
 * The page overview and the page thumbnails. C.openPageOverview / C.closePageOverview show
 * every page of the active page set (the root canvas or the open book) as a card in a
 * full-window grid, with a search over the pages' names and texts, pictures loaded as cards
 * scroll into view, and a multi-selection that copies pages into a book (C.pageToBook).
 * C.capturePageThumbnail(n) writes the visible canvas into the page folder's thumbnail.png
 * after a save (the page store calls it as C.pageOverview.captureThumbnail); while a cover
 * hides the canvas the request waits and C.flushDeferredPageThumbnail takes it later.
 *
 * The search index is built after the grid is shown, a few pages at a time, and reads at most
 * MAX_INDEX_BYTES of each text file, so a large page set never holds the window up. Names and
 * texts from disk go into the page as text. A thumbnail request keeps the folder it was asked
 * for, so a page switch during the wait never writes one page's picture into another's folder.
 * Needs core.js and core-pages.js; uses C.textEngine, C.powerEmbed, C.pageToBook,
 * C.isLibraryOpen and the bridge's capturePageArea, readFileAsDataUrl and readFileAsync.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const CAPTURE_FRAMES = 2;
  const DEFERRED_DELAY_MS = 50;
  const FOCUS_DELAY_MS = 50;
  const MAX_INDEX_BYTES = 2 * 1024 * 1024;
  const INDEX_SLICE = 16;
  const CARD_BATCH = 48;
  // The first batch is about what ten pages show, so the overview opens as quickly on a long
  // page set as on a short one; the rest follow a batch a frame.
  const FIRST_BATCH = 12;

  const state = {
    isOpen: false,
    index: new Map(), // page number -> {name, text}
    observer: null,
    selected: new Set(),
    deferred: null, // {pageNum, root}
    renderToken: 0,
    generation: 0, // bumped on every opening; an index build of an older one stops
    indexing: null,
  };
  let els = null;

  const api = () => C.api || {};
  const has = (name) => typeof api()[name] === 'function';

  // ---------------------------------------------------------------------------------------
  // Markup

  function make(tag, props, parent) {
    const el = doc.createElement(tag);
    Object.keys(props || {}).forEach((k) => {
      if (k === 'text') el.textContent = props[k];
      else if (k === 'className') el.className = props[k];
      else el.setAttribute(k, props[k]);
    });
    if (parent) parent.appendChild(el);
    return el;
  }

  // Pointer presses and clicks inside a cover stay there.
  function shieldFromPage(el) {
    ['pointerdown', 'mousedown', 'click', 'dblclick', 'wheel', 'contextmenu'].forEach((type) => {
      el.addEventListener(type, (e) => e.stopPropagation());
    });
  }

  // While any full-window cover stands (this overview, the Library) the main toolbar and the
  // embedded native views, which would paint above it, are hidden.
  let covers = 0;
  let savedToolbarDisplay = '';
  function cover(on) {
    if (on ? covers++ > 0 : covers === 0 || --covers > 0) return;
    const bar = C.dom.toolbar;
    if (bar) {
      if (on) savedToolbarDisplay = bar.style.display;
      bar.style.display = on ? 'none' : savedToolbarDisplay;
    }
    const embed = C.powerEmbed;
    if (embed && typeof embed.setOverlayHidden === 'function') embed.setOverlayHidden(on);
  }

  function ensureDom() {
    if (els) return els;
    const overlay = make('div', { id: 'page-overview-overlay', className: 'page-cover', role: 'dialog', 'aria-label': 'Page overview' });
    const head = make('div', { className: 'page-cover-head' }, overlay);
    make('h2', { text: 'Pages' }, head);
    const search = make('input', { id: 'page-overview-search', type: 'search', placeholder: 'Search pages', 'aria-label': 'Search pages', autocomplete: 'off' }, head);
    const results = make('span', { id: 'page-overview-results', className: 'page-cover-count' }, head);
    const close = make('button', { id: 'page-overview-close', type: 'button', title: 'Close (Esc)', 'aria-label': 'Close' }, head);
    if (C.icon) close.appendChild(C.icon('x'));
    const content = make('div', { id: 'page-overview-content', className: 'page-cover-content' }, overlay);
    const grid = make('div', { id: 'page-overview-grid', className: 'po-grid' }, content);
    const empty = make('div', { id: 'page-overview-empty', className: 'page-cover-empty', text: 'No pages match your search' }, content);
    empty.hidden = true;
    const bar = make('div', { id: 'po-action-bar' }, overlay);
    const count = make('span', { id: 'po-action-count' }, bar);
    const newBook = make('button', { id: 'po-action-newbook', type: 'button', text: 'New book' }, bar);
    const addBook = make('button', { id: 'po-action-addbook', type: 'button', text: 'Add to book' }, bar);
    const clear = make('button', { id: 'po-action-clear', type: 'button', text: 'Clear' }, bar);
    shieldFromPage(overlay);
    doc.body.appendChild(overlay);

    search.addEventListener('input', () => render());
    close.addEventListener('click', () => closePageOverview());
    newBook.addEventListener('click', () => newBookFromSelection());
    addBook.addEventListener('click', () => addSelectionToBook());
    clear.addEventListener('click', () => {
      state.selected.clear();
      grid.querySelectorAll('.po-card.po-picked').forEach((card) => {
        card.classList.remove('po-picked');
        const box = card.querySelector('.po-card-check input');
        if (box) box.checked = false;
      });
      updateActionBar();
    });
    els = { overlay, search, results, close, content, grid, empty, bar, count };
    return els;
  }

  // ---------------------------------------------------------------------------------------
  // Search index

  function collapse(text) {
    return String(text).replace(/\s+/g, ' ').trim();
  }

  function htmlToText(html) {
    return collapse(String(html).replace(/<[^>]*>/g, ' ').replace(/&nbsp;/gi, ' '));
  }

  async function readPageName(dir) {
    try {
      const data = JSON.parse(await readWhole(C.joinPath(dir, 'page-settings.json')));
      return data && typeof data.name === 'string' ? data.name : '';
    } catch (err) {
      return '';
    }
  }

  // A file's text, off the page's thread where the bridge can; rejects when it cannot be read.
  function readWhole(file) {
    const a = api();
    if (typeof a.readFileAsync === 'function') return a.readFileAsync(file, 'utf8');
    return Promise.resolve().then(() => a.readFile(file, 'utf8'));
  }

  // A text box's or snippet's side file when it is at most MAX_INDEX_BYTES long ('' for a
  // larger one); rejects when it cannot be read.
  async function readText(file) {
    const a = api();
    if (typeof a.getFileSize === 'function') {
      const size = await a.getFileSize(file);
      if (size > MAX_INDEX_BYTES) return '';
    }
    return readWhole(file);
  }

  // Text of the open page, from the page itself.
  function liveText() {
    const parts = [];
    const layer = C.dom.fileLayer;
    if (layer) {
      layer.querySelectorAll('.text-box, .snippet-content, .text-snippet-content').forEach((el) => {
        const t = collapse(el.innerText !== undefined && el.innerText !== null ? el.innerText : el.textContent);
        if (t) parts.push(t);
      });
    }
    C.state.selectableItems.forEach((item) => {
      if (item.type === 'file' && item.name) parts.push(String(item.name));
      if (item.type === 'url') {
        if (item.title) parts.push(String(item.title));
        if (item.url) parts.push(String(item.url));
      }
    });
    return parts.join(' ');
  }

  // Text of another page, from its files.
  async function diskText(dir) {
    const parts = [];
    let page = null;
    try {
      page = JSON.parse(await readWhole(C.joinPath(dir, 'page.json')) || 'null');
    } catch (err) {
      return ''; // a page never saved has no page.json
    }
    try {
      const items = page && Array.isArray(page.items) ? page.items : [];
      // The side files are read side by side; their texts keep the entries' order.
      const sides = await Promise.all(items.map((entry) => {
        const side = entry && typeof entry.file === 'string' && C._pages.isSafeSegment(entry.file)
          && (entry.type === 'text' || entry.type === 'snippet') ? C.joinPath(dir, entry.file) : null;
        return side ? readText(side).then((t) => ({ t }), (err) => ({ err })) : null;
      }));
      let failed = false;
      items.forEach((entry, i) => {
        if (!entry || typeof entry !== 'object') return;
        const side = sides[i];
        if (side && side.err) failed = true;
        if (entry.type === 'text' && side && !side.err) {
          const t = htmlToText(side.t);
          if (t) parts.push(t);
        } else if (entry.type === 'snippet' && side && !side.err) {
          const t = String(side.t).trim();
          if (t) parts.push(t);
        } else if (entry.type === 'file' && entry.name) {
          parts.push(String(entry.name));
        } else if (entry.type === 'url') {
          if (entry.title) parts.push(String(entry.title));
          if (entry.url) parts.push(String(entry.url));
        }
      });
      if (failed) console.warn(`Page overview: could not index page at ${dir}`);
    } catch (err) {
      console.warn(`Page overview: could not index page at ${dir}`);
    }
    return parts.join(' ');
  }

  async function indexPage(n) {
    const dir = C.getPageDir(n);
    const live = n === C.state.currentPageNumber ? liveText() : null;
    const [name, text] = await Promise.all([readPageName(dir), live === null ? diskText(dir) : live]);
    return { name, text };
  }

  // After the grid's first two frames are on screen.
  const afterPaint = () => new Promise((resolve) => {
    const raf = global.requestAnimationFrame;
    if (typeof raf === 'function') raf(() => raf(() => global.setTimeout(resolve, 0)));
    else global.setTimeout(resolve, 0);
  });

  // Builds the index after the grid is painted, INDEX_SLICE pages side by side at a time;
  // names reach their cards as they come.
  async function buildIndex(generation) {
    await afterPaint();
    const total = C.state.totalPages;
    for (let first = 1; first <= total; first += INDEX_SLICE) {
      if (generation !== state.generation) return false;
      const numbers = [];
      for (let n = first; n < first + INDEX_SLICE && n <= total; n += 1) numbers.push(n);
      const entries = await Promise.all(numbers.map((n) => indexPage(n)));
      if (generation !== state.generation) return false;
      numbers.forEach((n, i) => {
        const entry = entries[i];
        state.index.set(n, entry);
        if (!entry.name || !els) return;
        const footer = els.grid.querySelector(`.po-card[data-page="${n}"] .po-footer`);
        if (footer) footer.textContent = entry.name;
      });
    }
    if (generation === state.generation && query()) render();
    return true;
  }

  // ---------------------------------------------------------------------------------------
  // Grid

  const query = () => (els ? els.search.value.trim().toLowerCase() : '');

  function listedPages() {
    const total = C.state.totalPages;
    const q = query();
    const out = [];
    for (let n = 1; n <= total; n += 1) {
      if (!q) {
        out.push(n);
        continue;
      }
      const entry = state.index.get(n);
      if (entry && `${entry.name} ${entry.text}`.toLowerCase().includes(q)) out.push(n);
    }
    return out;
  }

  function placeholder(text) {
    const el = make('div', { className: 'po-placeholder', text });
    return el;
  }

  const MISSING = /no such file|not found|ENOENT|os error 2\b/i;

  // The picture off the page's thread where the bridge can; a missing file shows the page's
  // placeholder, an unreadable one "?".
  async function loadThumb(img) {
    const n = Number(img.dataset.page);
    const file = C.joinPath(img.dataset.dir, 'thumbnail.png');
    const a = api();
    try {
      if (typeof a.readFileAsync === 'function') {
        const data = await a.readFileAsync(file, 'base64');
        img.src = `data:image/png;base64,${data}`;
        return;
      }
      if (!(await a.fileExists(file))) {
        img.replaceWith(placeholder(`Page ${n}`));
        return;
      }
      img.src = await a.readFileAsDataUrl(file);
    } catch (err) {
      img.replaceWith(placeholder(MISSING.test(String(err && err.message)) ? `Page ${n}` : '?'));
    }
  }

  function buildCard(n) {
    const card = make('div', { className: 'po-card', 'data-page': String(n) });
    if (n === C.state.currentPageNumber) card.classList.add('po-current');
    if (state.selected.has(n)) card.classList.add('po-picked');
    const check = make('label', { className: 'po-card-check', title: 'Select' }, card);
    const box = make('input', { type: 'checkbox', 'aria-label': `Select page ${n}` }, check);
    box.checked = state.selected.has(n);
    check.addEventListener('click', (e) => e.stopPropagation());
    box.addEventListener('change', () => {
      if (box.checked) state.selected.add(n);
      else state.selected.delete(n);
      card.classList.toggle('po-picked', box.checked);
      updateActionBar();
    });
    const pic = make('div', { className: 'po-card-pic' }, card);
    if (has('readFileAsDataUrl')) {
      const img = make('img', { className: 'po-card-img', alt: `Page ${n}`, 'data-page': String(n) }, pic);
      img.dataset.dir = C.getPageDir(n);
    } else {
      pic.appendChild(placeholder(`Page ${n}`));
    }
    make('span', { className: 'po-badge', text: String(n) }, card);
    const entry = state.index.get(n);
    make('div', { className: 'po-footer', text: entry && entry.name ? entry.name : `Page ${n}` }, card);
    card.addEventListener('click', () => navigateTo(n));
    return card;
  }

  // The cards of a long list go in a batch at a time, one batch per frame, so the first ones
  // show at once whatever the number of pages.
  function render() {
    const e = ensureDom();
    if (state.observer) state.observer.disconnect();
    state.observer = null;
    state.renderToken += 1;
    const token = state.renderToken;
    e.grid.textContent = '';
    const total = C.state.totalPages;
    const pages = listedPages();
    e.empty.hidden = pages.length > 0;
    e.empty.textContent = total ? 'No pages match your search' : 'No pages';
    e.results.textContent = pages.length ? `${pages.length} of ${total} pages` : '0 pages';
    let observer = null;
    if (typeof global.IntersectionObserver === 'function') {
      observer = new global.IntersectionObserver((records) => {
        records.forEach((r) => {
          if (!r.isIntersecting) return;
          observer.unobserve(r.target);
          loadThumb(r.target);
        });
      }, { root: e.content, threshold: 0.1 });
      state.observer = observer;
    }
    const addBatch = (from) => {
      if (token !== state.renderToken) return;
      const frag = doc.createDocumentFragment();
      const imgs = [];
      const upTo = from === 0 ? FIRST_BATCH : from + CARD_BATCH;
      pages.slice(from, upTo).forEach((n) => {
        const card = buildCard(n);
        const img = card.querySelector('img.po-card-img');
        if (img) imgs.push(img);
        frag.appendChild(card);
      });
      e.grid.appendChild(frag);
      imgs.forEach((img) => (observer ? observer.observe(img) : loadThumb(img)));
      if (upTo < pages.length) {
        // The next batch goes in after this one has been painted.
        const next = () => global.setTimeout(() => addBatch(upTo), 0);
        if (typeof global.requestAnimationFrame === 'function') global.requestAnimationFrame(next);
        else next();
      }
    };
    addBatch(0);
    updateActionBar();
  }

  function updateActionBar() {
    if (!els) return;
    const n = state.selected.size;
    els.bar.classList.toggle('visible', n > 0);
    els.count.textContent = `${n} selected`;
  }

  function sortedSelection() {
    return Array.from(state.selected).sort((a, b) => a - b);
  }

  function newBookFromSelection() {
    const pages = sortedSelection();
    const ptb = C.pageToBook;
    closePageOverview();
    if (!ptb) return null;
    return ptb.createBookFromPages(pages, { openAfter: true });
  }

  function addSelectionToBook() {
    const ptb = C.pageToBook;
    if (!ptb) return;
    const pages = sortedSelection();
    ptb.pickBook(async (bookId) => {
      await ptb.addPagesToBook(bookId, pages);
      state.selected.clear();
      if (state.isOpen) render();
    });
  }

  function navigateTo(n) {
    closePageOverview();
    if (n === C.state.currentPageNumber) return Promise.resolve(true);
    return C.goToPage(n);
  }

  // ---------------------------------------------------------------------------------------
  // Open and close

  function openPageOverview() {
    if (state.isOpen) return;
    if (C.textEngine && typeof C.textEngine.end === 'function') {
      try { C.textEngine.end('openOverview'); } catch (err) { console.error('Page overview: text session end failed', err); }
    }
    const e = ensureDom();
    state.selected.clear();
    e.search.value = '';
    state.generation += 1;
    state.index = new Map();
    state.isOpen = true;
    render();
    cover(true);
    e.overlay.classList.add('open');
    doc.body.classList.add('page-overview-open');
    state.indexing = buildIndex(state.generation);
    global.setTimeout(() => { if (state.isOpen) e.search.focus(); }, FOCUS_DELAY_MS);
  }

  function closePageOverview() {
    if (!state.isOpen) return;
    state.isOpen = false;
    state.generation += 1;
    cover(false);
    els.overlay.classList.remove('open');
    doc.body.classList.remove('page-overview-open');
    if (state.observer) state.observer.disconnect();
    state.observer = null;
    state.selected.clear();
    els.grid.textContent = '';
    updateActionBar();
    flushDeferredPageThumbnail();
  }

  // ---------------------------------------------------------------------------------------
  // Thumbnails

  function coverShown() {
    return state.isOpen || (typeof C.isLibraryOpen === 'function' && C.isLibraryOpen());
  }

  const frame = () => new Promise((resolve) => {
    if (typeof global.requestAnimationFrame === 'function') global.requestAnimationFrame(() => resolve());
    else global.setTimeout(resolve, 16);
  });

  async function captureNow(pageNum, root) {
    const st = C.state;
    const still = () => !coverShown() && st.currentPageNumber === pageNum && C.getActivePagesRoot() === root;
    if (!still() || !C.dom.container || !has('capturePageArea')) return;
    for (let i = 0; i < CAPTURE_FRAMES; i += 1) await frame();
    if (!still() || !C.dom.container) return;
    const r = C.dom.container.getBoundingClientRect();
    if (!r.width || !r.height) return;
    let data = null;
    try {
      data = await api().capturePageArea({ x: r.left, y: r.top, width: r.width, height: r.height });
    } catch (err) {
      data = null;
    }
    if (typeof data !== 'string' || data === '') {
      console.warn('Page overview: thumbnail capture failed');
      return;
    }
    if (!still()) return;
    try {
      await api().writeFile(C.joinPath(root, `page_${pageNum}`, 'thumbnail.png'), data, 'base64');
    } catch (err) {
      console.warn('Page overview: failed to write thumbnail', err);
    }
  }

  async function capturePageThumbnail(pageNum) {
    try {
      const root = C.getActivePagesRoot();
      if (coverShown()) {
        state.deferred = { pageNum, root };
        return;
      }
      await captureNow(pageNum, root);
    } catch (err) {
      console.warn('Page overview: thumbnail capture failed', err);
    }
  }

  function flushDeferredPageThumbnail() {
    const job = state.deferred;
    if (!job || coverShown()) return Promise.resolve();
    state.deferred = null;
    return new Promise((resolve) => {
      global.setTimeout(() => {
        captureNow(job.pageNum, job.root).catch(() => {}).then(resolve);
      }, DEFERRED_DELAY_MS);
    });
  }

  // ---------------------------------------------------------------------------------------
  // Keys and wiring

  function onKeyDown(e) {
    if (!state.isOpen || doc.querySelector('.ptb-modal-backdrop')) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closePageOverview();
      return;
    }
    if (C.activeDuzurIzu) return;
    if ((e.key === '0' || e.code === 'Digit0') && C.modKey(e) && !e.shiftKey && !e.altKey) {
      e.preventDefault();
      e.stopPropagation();
      closePageOverview();
    }
  }
  // Taken before the page's own keys (which would open the overview again at once) and before
  // an engaged box's, which would keep Escape.
  global.addEventListener('keydown', onKeyDown, true);

  // While a cover stands over the page, the page's own keys stand back.
  C.wrap('pageInputBlocked', (previous) => function pageInputBlocked() {
    return previous() || state.isOpen;
  });

  function togglePageOverview() {
    if (state.isOpen) closePageOverview();
    else openPageOverview();
  }

  const button = doc.getElementById('btn-page-overview');
  if (button) button.addEventListener('click', () => togglePageOverview());

  C.openPageOverview = openPageOverview;
  C.closePageOverview = closePageOverview;
  C.isPageOverviewOpen = () => state.isOpen;
  C.capturePageThumbnail = capturePageThumbnail;
  C.flushDeferredPageThumbnail = flushDeferredPageThumbnail;
  // The pieces every full-window cover over the page shares.
  C.pageCover = { make, shieldFromPage, cover };
  C.pageOverview = {
    captureThumbnail: capturePageThumbnail,
    open: openPageOverview,
    close: closePageOverview,
    toggle: togglePageOverview,
    isOpen: () => state.isOpen,
    // Resolves when the search index of the open overview is complete.
    whenIndexed: () => Promise.resolve(state.indexing),
    _state: state,
    MAX_INDEX_BYTES,
  };
})(window.Vantrel, window);
