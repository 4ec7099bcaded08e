/*
 * The Library and page-to-book. C.openLibrary / C.closeLibrary / C.isLibraryOpen: a
 * full-window shelf of the books of C.bookStore with a search, and a preview of the chosen
 * book (its title field, facts, page thumbnails and the Open, Add page, Rename, Move up, Move
 * down and Delete buttons). Opening a book enters it with returnTo "library", so leaving the
 * book comes back here; while a book is open the toolbar's "Leave book" button leaves it.
 * C.pageToBook copies pages into a new or an existing book (the overview's selection, the Page
 * menu's "New Book from Page" and "Add Page to Book...", the Library's "Add page") and owns the
 * two pickers (ptb-modal). Copies never move or renumber the source pages; the toasts count
 * the pages that were copied whole.
 * Needs core.js, core-pages.js, book-store.js and page-overview.js; uses C.textEngine,
 * C.hideDuzurIzuPalette, C.powerEmbed and the promise window.confirm of the bridge.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const UNTITLED = 'Untitled Book';
  const FOCUS_DELAY_MS = 50;
  const PAGE_NAME = /^page_(\d+)$/;

  const state = {
    isOpen: false,
    books: [],
    previewId: null,
    previewToken: 0,
  };
  let els = null;

  const api = () => C.api || {};
  const store = () => C.bookStore || null;
  const pagesWord = (n) => (n === 1 ? '1 page' : `${n} pages`);
  const titleOf = (b) => (b && typeof b.title === 'string' && b.title.trim() !== '' ? b.title : UNTITLED);

  const { make, shieldFromPage, cover } = C.pageCover;

  function bookIcon(parent) {
    return parent.appendChild(C.icon ? C.icon('book') : make('span', { className: 'icon' }));
  }

  function formatTime(ms) {
    if (!ms) return '-';
    try {
      return new Date(ms).toLocaleString();
    } catch (err) {
      return '-';
    }
  }

  // ---------------------------------------------------------------------------------------
  // Markup

  function ensureDom() {
    if (els) return els;
    const overlay = make('div', { id: 'library-overlay', className: 'page-cover', role: 'dialog', 'aria-label': 'Library' });
    const head = make('div', { className: 'page-cover-head' }, overlay);
    make('h2', { text: 'Library' }, head);
    const search = make('input', { id: 'library-search', type: 'search', placeholder: 'Search books', 'aria-label': 'Search books', autocomplete: 'off' }, head);
    const results = make('span', { id: 'library-results', className: 'page-cover-count' }, head);
    const newBtn = make('button', { id: 'library-new', type: 'button', text: '+ New Book' }, head);
    const close = make('button', { id: 'library-close', type: 'button', title: 'Close (Esc)', 'aria-label': 'Close' }, head);
    if (C.icon) close.appendChild(C.icon('x'));
    const body = make('div', { className: 'library-body' }, overlay);
    const shelf = make('div', { className: 'page-cover-content library-shelf' }, body);
    const grid = make('div', { id: 'library-grid', className: 'lib-grid' }, shelf);
    const empty = make('div', { id: 'library-empty', className: 'page-cover-empty' }, shelf);
    empty.hidden = true;
    const preview = make('div', { id: 'library-preview' }, body);
    shieldFromPage(overlay);
    doc.body.appendChild(overlay);
    search.addEventListener('input', () => renderShelf());
    close.addEventListener('click', () => closeLibrary());
    newBtn.addEventListener('click', () => newBook());
    els = { overlay, search, results, newBtn, close, grid, empty, preview };
    return els;
  }

  // ---------------------------------------------------------------------------------------
  // Shelf

  async function loadShelf() {
    const bs = store();
    state.books = bs ? await bs.listBooks() : [];
    if (state.previewId && !state.books.some((b) => b.id === state.previewId)) state.previewId = null;
    renderShelf();
    await renderPreview();
  }

  function renderShelf() {
    const e = ensureDom();
    const q = e.search.value.trim().toLowerCase();
    const all = state.books;
    const shown = q ? all.filter((b) => titleOf(b).toLowerCase().includes(q)) : all;
    e.grid.textContent = '';
    e.empty.hidden = shown.length > 0;
    if (!shown.length) {
      e.empty.textContent = all.length ? 'No books match your search' : 'No books yet - use + New Book to start one';
      e.results.textContent = all.length ? `0 of ${all.length} books` : 'No books yet';
    } else if (shown.length === all.length) {
      e.results.textContent = all.length === 1 ? '1 book' : `${all.length} books`;
    } else {
      e.results.textContent = `${shown.length} of ${all.length} books`;
    }
    shown.forEach((b) => e.grid.appendChild(buildCard(b)));
  }

  function buildCard(book) {
    const card = make('div', { className: 'lib-book', 'data-book-id': book.id, tabindex: '0' });
    if (book.id === state.previewId) card.classList.add('lib-selected');
    const head = make('div', { className: 'lib-book-head' }, card);
    bookIcon(head);
    const words = make('div', { className: 'lib-book-words' }, head);
    make('div', { className: 'lib-book-title', text: titleOf(book) }, words);
    make('div', { className: 'lib-book-subtitle', text: pagesWord(book.pageCount || 0) }, words);
    if (book.thumb) make('img', { className: 'lib-book-thumb', alt: titleOf(book), src: book.thumb }, card);
    card.addEventListener('click', () => selectBook(book.id));
    card.addEventListener('dblclick', () => openBook(book.id));
    return card;
  }

  function selectBook(id) {
    if (state.previewId === id) return;
    state.previewId = id;
    ensureDom().grid.querySelectorAll('.lib-book').forEach((card) => {
      card.classList.toggle('lib-selected', card.getAttribute('data-book-id') === id);
    });
    renderPreview();
  }

  // ---------------------------------------------------------------------------------------
  // Preview

  async function renderPreview() {
    const e = ensureDom();
    const token = ++state.previewToken;
    const book = state.books.find((b) => b.id === state.previewId);
    e.preview.textContent = '';
    if (!book) {
      make('div', { className: 'library-preview-note', text: 'Select a book to preview it' }, e.preview);
      return;
    }
    const index = state.books.indexOf(book);
    const title = make('input', { id: 'lib-pv-title', type: 'text', placeholder: UNTITLED, 'aria-label': 'Book title' }, e.preview);
    title.value = titleOf(book);
    wireTitle(title, book);
    const facts = make('dl', { className: 'lib-pv-facts' }, e.preview);
    [['Pages:', String(book.pageCount || 0)], ['Created:', formatTime(book.created)], ['Modified:', formatTime(book.modified)]]
      .forEach(([k, v]) => {
        make('dt', { text: k }, facts);
        make('dd', { text: v }, facts);
      });
    const buttons = make('div', { className: 'lib-pv-buttons' }, e.preview);
    const button = (id, text, fn, disabled) => {
      const b = make('button', { id, type: 'button', text }, buttons);
      b.disabled = Boolean(disabled);
      b.addEventListener('click', fn);
      return b;
    };
    button('lib-pv-open', 'Open', () => openBook(book.id));
    button('lib-pv-addpage', 'Add page', () => addPageToPreviewed(book.id));
    button('lib-pv-rename', 'Rename', () => { title.focus(); title.select(); });
    button('lib-pv-up', 'Move up', () => move(book.id, -1), index <= 0);
    button('lib-pv-down', 'Move down', () => move(book.id, 1), index >= state.books.length - 1);
    button('lib-pv-delete', 'Delete', () => deleteBook(book.id));
    make('h3', { text: 'Pages' }, e.preview);
    const pages = make('div', { className: 'lib-pv-pages' }, e.preview);
    const thumbs = store() ? await store().pageThumbs(book.id) : [];
    if (token !== state.previewToken) return;
    if (!thumbs.length) {
      make('div', { className: 'library-preview-note', text: 'No pages yet - use Add page or open the book.' }, pages);
      return;
    }
    thumbs.forEach((t) => {
      const cell = make('div', { className: 'lib-pv-page' }, pages);
      if (t.thumb) make('img', { alt: `Page ${t.pageNum}`, src: t.thumb }, cell);
      else bookIcon(cell);
      make('span', { text: String(t.pageNum) }, cell);
    });
  }

  function wireTitle(field, book) {
    let done = false;
    const commit = async () => {
      if (done) return;
      done = true;
      const next = field.value.trim() === '' ? UNTITLED : field.value.trim();
      if (next === titleOf(book)) return;
      const bs = store();
      if (!bs || !(await bs.renameBook(book.id, next))) {
        C.showToast('Could not rename the book.', { type: 'error' });
        return;
      }
      book.title = next;
      field.value = next;
      els.grid.querySelectorAll('.lib-book').forEach((card) => {
        const t = card.getAttribute('data-book-id') === book.id && card.querySelector('.lib-book-title');
        if (t) t.textContent = next;
      });
    };
    field.addEventListener('focus', () => { done = false; });
    field.addEventListener('keydown', (ev) => {
      ev.stopPropagation();
      if (ev.key === 'Enter') {
        ev.preventDefault();
        field.blur();
      } else if (ev.key === 'Escape') {
        ev.preventDefault();
        field.value = titleOf(book);
        field.blur();
      }
    });
    field.addEventListener('keyup', (ev) => ev.stopPropagation());
    field.addEventListener('change', commit);
    field.addEventListener('blur', commit);
  }

  async function move(id, step) {
    const ids = state.books.map((b) => b.id);
    const i = ids.indexOf(id);
    const j = i + step;
    if (i < 0 || j < 0 || j >= ids.length) return;
    [ids[i], ids[j]] = [ids[j], ids[i]];
    await store().reorder(ids);
    state.previewId = id;
    await loadShelf();
  }

  async function deleteBook(id) {
    const book = state.books.find((b) => b.id === id);
    if (!book || !store()) return;
    const message = `Move "${titleOf(book)}" to the Recycle Bin?\n\nIts pages will be deleted (recoverable from the Recycle Bin).`;
    const ok = await Promise.resolve(global.confirm(message));
    if (!ok) return;
    if (!(await store().deleteBook(id))) {
      C.showToast('Could not delete the book.', { type: 'error' });
      return;
    }
    if (state.previewId === id) state.previewId = null;
    await loadShelf();
    C.showToast('Book moved to the Recycle Bin.', { type: 'info' });
  }

  async function newBook() {
    const bs = store();
    if (!bs) {
      C.showToast('Book store unavailable.', { type: 'error' });
      return;
    }
    const meta = await bs.createBook({});
    if (!meta) {
      C.showToast('Could not create book.', { type: 'error' });
      return;
    }
    state.previewId = meta.id;
    await loadShelf();
    const field = doc.getElementById('lib-pv-title');
    if (field) {
      field.focus();
      field.select();
    }
  }

  function addPageToPreviewed(id) {
    pickSourcePages(async (pages) => {
      await addPagesToBook(id, pages, { fromRoot: true });
      state.previewId = id;
      if (state.isOpen) await loadShelf();
    });
  }

  async function openBook(id) {
    const book = state.books.find((b) => b.id === id);
    if (typeof C.enterBook !== 'function') {
      C.showToast('Book pages are unavailable.', { type: 'error' });
      return false;
    }
    closeLibrary();
    return C.enterBook(id, { returnTo: 'library', title: titleOf(book) });
  }

  // ---------------------------------------------------------------------------------------
  // Open and close

  function openLibrary() {
    if (state.isOpen) return Promise.resolve();
    if (C.textEngine && typeof C.textEngine.end === 'function') {
      try { C.textEngine.end('openLibrary'); } catch (err) { console.error('Library: text session end failed', err); }
    }
    if (typeof C.hideDuzurIzuPalette === 'function') {
      try { C.hideDuzurIzuPalette(); } catch (err) { console.error('Library: palette hide failed', err); }
    }
    if (typeof C.closePageOverview === 'function') C.closePageOverview();
    const e = ensureDom();
    e.search.value = '';
    state.previewId = null;
    state.isOpen = true;
    cover(true);
    e.overlay.classList.add('open');
    global.setTimeout(() => { if (state.isOpen) e.search.focus(); }, FOCUS_DELAY_MS);
    state.loading = loadShelf();
    return state.loading;
  }

  function closeLibrary() {
    if (!state.isOpen) return;
    state.isOpen = false;
    cover(false);
    els.overlay.classList.remove('open');
    els.grid.textContent = '';
    els.preview.textContent = '';
    state.previewId = null;
    state.previewToken += 1;
    if (typeof C.flushDeferredPageThumbnail === 'function') C.flushDeferredPageThumbnail();
  }

  function toggleLibrary() {
    if (state.isOpen) closeLibrary();
    else openLibrary();
  }

  const isTypingIn = (t) => Boolean(t && t.nodeType === 1 && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable));

  function onKeyDown(e) {
    if (!state.isOpen || doc.querySelector('.ptb-modal-backdrop')) return;
    // The title field handles its own Enter and Escape.
    if (e.target && e.target.id === 'lib-pv-title') return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeLibrary();
      return;
    }
    if (e.key === 'Enter' && state.previewId && !isTypingIn(e.target)) {
      e.preventDefault();
      e.stopPropagation();
      openBook(state.previewId);
      return;
    }
    if (C.activeDuzurIzu) return;
    if (C.actionForKey(e) === 'toggleLibrary') {
      e.preventDefault();
      e.stopPropagation();
      closeLibrary();
    }
  }
  global.addEventListener('keydown', onKeyDown, true);

  C.wrap('pageInputBlocked', (previous) => function pageInputBlocked() {
    return previous() || state.isOpen;
  });

  C.registerAction('toggleLibrary', {
    label: 'Library',
    shortcut: 'Mod+Shift+B',
    run: () => toggleLibrary(),
  });

  // ---------------------------------------------------------------------------------------
  // Page-to-book

  // The folder of a page to copy: the active page set's, or the root canvas's.
  function sourceDir(pageNum, fromRoot) {
    return fromRoot ? C.joinPath(C.state.vantrelPath, `page_${pageNum}`) : C.getPageDir(pageNum);
  }

  async function copySourcePage(bookId, pageNum, opts) {
    const bs = store();
    if (!bs) return 0;
    const fromRoot = Boolean(opts && opts.fromRoot);
    const isOpenPage = pageNum === C.state.currentPageNumber && (!fromRoot || !C.inBookMode());
    if (isOpenPage && C.state.isDirty) {
      await C.waitForSaves();
      if (C.state.isDirty) await C.savePage(pageNum);
    }
    return bs.appendPageFromDir(bookId, sourceDir(pageNum, fromRoot));
  }

  async function copyPages(bookId, pageNums, opts) {
    let copied = 0;
    for (const n of pageNums) {
      if ((await copySourcePage(bookId, n, opts)) > 0) copied += 1;
    }
    return copied;
  }

  const validPages = (pageNums) => (Array.isArray(pageNums) ? pageNums : [])
    .map(Number).filter((n) => Number.isInteger(n) && n > 0);

  async function createBookFromPages(pageNums, opts) {
    const o = Object.assign({ title: '', openAfter: true }, opts);
    const bs = store();
    if (!bs) {
      C.showToast('Book store unavailable.', { type: 'error' });
      return null;
    }
    const pages = validPages(pageNums);
    if (!pages.length) {
      C.showToast('No pages selected.', { type: 'warn' });
      return null;
    }
    const meta = await bs.createBook({ title: o.title });
    if (!meta) {
      C.showToast('Could not create book.', { type: 'error' });
      return null;
    }
    const copied = await copyPages(meta.id, pages, o);
    C.showToast(`Created "${meta.title}" with ${copied} page${copied === 1 ? '' : 's'}.`, { type: 'info' });
    if (o.openAfter !== false && typeof C.enterBook === 'function') {
      await C.enterBook(meta.id, { returnTo: 'library', title: meta.title });
    }
    return meta;
  }

  async function addPagesToBook(bookId, pageNums, opts) {
    if (!bookId) return;
    const pages = validPages(pageNums);
    if (!pages.length) {
      C.showToast('No pages selected.', { type: 'warn' });
      return;
    }
    const bs = store();
    if (!bs) {
      C.showToast('Book store unavailable.', { type: 'error' });
      return;
    }
    const meta = await bs.readBookMeta(bookId);
    const title = meta && meta.title ? meta.title : 'book';
    const copied = await copyPages(bookId, pages, opts);
    C.showToast(`Added ${copied} page${copied === 1 ? '' : 's'} to "${title}".`, { type: 'info' });
  }

  // A modal over everything: backdrop, box, title, body, footer. Escape (taken before any
  // other handler) and a click on the backdrop itself close it.
  function openModal(titleText) {
    const backdrop = make('div', { className: 'ptb-modal-backdrop' });
    const box = make('div', { className: 'ptb-modal', role: 'dialog', 'aria-label': titleText }, backdrop);
    make('div', { className: 'ptb-modal-title', text: titleText }, box);
    const body = make('div', { className: 'ptb-modal-body' }, box);
    const footer = make('div', { className: 'ptb-modal-footer' }, box);
    const onKey = (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
      close();
    };
    function close() {
      global.removeEventListener('keydown', onKey, true);
      backdrop.remove();
    }
    global.addEventListener('keydown', onKey, true);
    ['pointerdown', 'mousedown', 'dblclick', 'wheel', 'contextmenu'].forEach((type) => {
      backdrop.addEventListener(type, (e) => e.stopPropagation());
    });
    backdrop.addEventListener('click', (e) => {
      e.stopPropagation();
      if (e.target === backdrop) close();
    });
    doc.body.appendChild(backdrop);
    return { backdrop, box, body, footer, close };
  }

  async function pickBook(onChosen) {
    const bs = store();
    if (!bs) {
      C.showToast('Book store unavailable.', { type: 'error' });
      return;
    }
    const books = await bs.listBooks();
    const m = openModal('Add to book');
    const list = make('div', { className: 'ptb-list' }, m.body);
    const row = (label, sub, fn) => {
      const b = make('button', { type: 'button', className: 'ptb-row' }, list);
      make('span', { className: 'ptb-row-title', text: label }, b);
      if (sub) make('span', { className: 'ptb-row-sub', text: sub }, b);
      b.addEventListener('click', fn);
      return b;
    };
    row('+ New book...', '', async () => {
      const meta = await bs.createBook({});
      m.close();
      if (!meta) {
        C.showToast('Could not create book.', { type: 'error' });
        return;
      }
      onChosen(meta.id);
    });
    if (books.length) {
      make('div', { className: 'ptb-sep' }, list);
      books.forEach((b) => row(titleOf(b), pagesWord(b.pageCount || 0), () => {
        m.close();
        onChosen(b.id);
      }));
    }
    const cancel = make('button', { type: 'button', className: 'ptb-cancel', text: 'Cancel' }, m.footer);
    cancel.addEventListener('click', () => m.close());
  }

  async function pickSourcePages(onChosen) {
    const a = api();
    if (typeof a.listPages !== 'function') {
      C.showToast('Pages unavailable.', { type: 'error' });
      return;
    }
    let names = [];
    try {
      names = (await a.listPages()) || [];
    } catch (err) {
      names = [];
    }
    const numbers = names.map((n) => PAGE_NAME.exec(n)).filter(Boolean).map((x) => Number(x[1]))
      .filter((n) => n > 0).sort((x, y) => x - y);
    const m = openModal('Add page');
    const chosen = new Set();
    let addBtn = null;
    if (!numbers.length) {
      make('div', { className: 'ptb-note', text: 'No pages on the canvas to add.' }, m.body);
    } else {
      const grid = make('div', { className: 'ptb-grid' }, m.body);
      for (const n of numbers) {
        const cell = make('button', { type: 'button', className: 'ptb-cell', 'data-page': String(n) }, grid);
        const file = C.joinPath(sourceDir(n, true), 'thumbnail.png');
        let src = null;
        try {
          if (await a.fileExists(file)) src = await a.readFileAsDataUrl(file);
        } catch (err) {
          src = null;
        }
        if (src) make('img', { alt: `Page ${n}`, src }, cell);
        else make('div', { className: 'po-placeholder', text: '?' }, cell);
        make('span', { className: 'ptb-cell-num', text: String(n) }, cell);
        cell.addEventListener('click', () => {
          if (chosen.has(n)) chosen.delete(n);
          else chosen.add(n);
          cell.classList.toggle('selected', chosen.has(n));
          addBtn.disabled = chosen.size === 0;
        });
      }
    }
    addBtn = make('button', { type: 'button', className: 'ptb-add', text: 'Add' }, m.footer);
    addBtn.disabled = true;
    addBtn.addEventListener('click', () => {
      if (!chosen.size) return;
      m.close();
      onChosen(Array.from(chosen).sort((x, y) => x - y));
    });
    const cancel = make('button', { type: 'button', className: 'ptb-cancel', text: 'Cancel' }, m.footer);
    cancel.addEventListener('click', () => m.close());
  }

  // ---------------------------------------------------------------------------------------
  // Toolbar

  const libraryBtn = doc.getElementById('btn-library');
  if (libraryBtn) libraryBtn.addEventListener('click', () => toggleLibrary());
  const leaveBtn = doc.getElementById('btn-leave-book');
  if (leaveBtn) {
    leaveBtn.addEventListener('click', () => C.exitBook());
    const update = () => { leaveBtn.hidden = !C.inBookMode(); };
    doc.addEventListener('vantrel:pagecontext', update);
    update();
  }

  C.openLibrary = openLibrary;
  C.closeLibrary = closeLibrary;
  C.isLibraryOpen = () => state.isOpen;
  C.toggleLibrary = toggleLibrary;
  C.pageToBook = {
    copySourcePage,
    createBookFromPages,
    addPagesToBook,
    pickBook,
    pickSourcePages,
  };
  C.library = { whenLoaded: () => Promise.resolve(state.loading), _state: state };
})(window.Vantrel, window);
