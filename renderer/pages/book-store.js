/*
 * Books on disk: C.bookStore. A book is a folder books/<id> of the data folder holding
 * book.json and ordinary page_<n> folders; books/library.json keeps the shelf order, newest
 * first. Lists, creates, retitles, reorders and deletes books, copies page folders into them
 * and reads their thumbnails. Once, before the first page loads, it moves the older book covers
 * kept as items on canvas pages into the shelf (books/.migrated_v1 marks that done), and the
 * `book` item type adopts a cover that turns up later (a synced-in page) without putting it
 * back on the page.
 *
 * Book ids come from disk and from other machines: an id is used in a path only when it is one
 * plain folder name; other ids are skipped in listings and refused by every member. Reads that
 * fail give empty answers; writes answer false instead of throwing. Needs core.js and
 * core-pages.js (C.registerBootStep, C.ENTRY_CONSUMED, C._pages.isSafeSegment).
 */
(function (C, global) {
  'use strict';

  const UNTITLED = 'Untitled Book';
  const LIBRARY_FILE = 'library.json';
  const BOOK_FILE = 'book.json';
  const MARKER = '.migrated_v1';
  const ID_RANDOM = 6;
  const PAGE_NAME = /^page_(\d+)$/;

  const api = () => C.api || {};
  const has = (name) => typeof api()[name] === 'function';
  const isSafeId = (id) => C._pages.isSafeSegment(id);
  const now = () => Date.now();
  const json = (value) => JSON.stringify(value, null, 2);

  function booksRoot() {
    return C.joinPath(C.state.vantrelPath, 'books');
  }

  function bookDir(id) {
    return isSafeId(id) ? C.joinPath(booksRoot(), id) : null;
  }

  function mintBookId() {
    const bytes = new Uint8Array(ID_RANDOM);
    global.crypto.getRandomValues(bytes);
    const tail = Array.from(bytes, (b) => (b % 36).toString(36)).join('');
    return `bk_${now().toString(36)}${tail}`;
  }

  const cleanTitle = (title) => (typeof title === 'string' && title.trim() !== '' ? title.trim() : UNTITLED);

  async function readJson(file) {
    try {
      if (!(await api().fileExists(file))) return null;
      return JSON.parse(await api().readFile(file, 'utf8'));
    } catch (err) {
      return null;
    }
  }

  async function writeJson(file, value) {
    try {
      await api().writeFile(file, json(value), 'utf8');
      return true;
    } catch (err) {
      console.warn(`[bookStore] could not write ${file}`, err);
      return false;
    }
  }

  // ---------------------------------------------------------------------------------------
  // Shelf order

  async function readOrder() {
    const data = await readJson(C.joinPath(booksRoot(), LIBRARY_FILE));
    if (!data || typeof data !== 'object' || !Array.isArray(data.order)) return [];
    return data.order.filter((id) => typeof id === 'string');
  }

  const writeOrder = (order) => writeJson(C.joinPath(booksRoot(), LIBRARY_FILE), { version: 1, order });

  async function ensureRoot() {
    try {
      await api().ensureDir(booksRoot());
      return true;
    } catch (err) {
      console.warn('[bookStore] could not make the books folder', err);
      return false;
    }
  }

  async function listBookFolders() {
    if (!has('listSubdirs')) return [];
    try {
      const names = await api().listSubdirs(booksRoot());
      return (Array.isArray(names) ? names : []).filter(isSafeId);
    } catch (err) {
      return [];
    }
  }

  // ---------------------------------------------------------------------------------------
  // Metadata

  async function readBookMeta(id) {
    const dir = bookDir(id);
    if (!dir) return null;
    return metaFromData(id, await readJson(C.joinPath(dir, BOOK_FILE)));
  }

  // The metadata of the parsed book.json of folder `id` (pure): defaults for what is missing,
  // null for what is not an object.
  function metaFromData(id, data) {
    if (!data || typeof data !== 'object' || Array.isArray(data)) return null;
    const created = Number.isFinite(data.created) ? data.created : 0;
    return {
      id: typeof data.id === 'string' && data.id ? data.id : id,
      title: typeof data.title === 'string' && data.title.trim() !== '' ? data.title : UNTITLED,
      kind: typeof data.kind === 'string' && data.kind ? data.kind : 'book',
      created,
      modified: Number.isFinite(data.modified) ? data.modified : created,
    };
  }

  // The file always names the folder it is in, whatever an older copy said.
  function writeMeta(id, meta) {
    return writeJson(C.joinPath(bookDir(id), BOOK_FILE), {
      id, title: meta.title, kind: meta.kind || 'book', created: meta.created, modified: meta.modified,
    });
  }

  // While a sync provider is set up, a book.json this machine makes up on its own (for a
  // folder that arrived without one) is not written: it would be newer than the real one
  // still on its way from the other machine.
  async function syncConfigured() {
    try {
      if (await api().fileExists(C.joinPath(C.state.vantrelPath, '.folder-sync-config'))) return true;
    } catch (err) { /* unknown: look at the running sync */ }
    const cloud = C.cloudSync;
    if (C.driveSync && cloud && typeof cloud.getState === 'function') {
      try {
        return Boolean(cloud.getState().connected);
      } catch (err) {
        return false;
      }
    }
    return false;
  }

  // ---------------------------------------------------------------------------------------
  // Pages of a book

  async function pageNumbers(id) {
    const dir = bookDir(id);
    if (!dir || !has('listPagesIn')) return [];
    try {
      const names = await api().listPagesIn(dir);
      return (Array.isArray(names) ? names : []).map((n) => PAGE_NAME.exec(n)).filter(Boolean)
        .map((m) => Number(m[1])).filter((n) => n > 0).sort((a, b) => a - b);
    } catch (err) {
      return [];
    }
  }

  async function pageCount(id) {
    return (await pageNumbers(id)).length;
  }

  async function thumbOf(pageDir) {
    if (!has('readFileAsDataUrl')) return null;
    const file = C.joinPath(pageDir, 'thumbnail.png');
    try {
      if (!(await api().fileExists(file))) return null;
      return (await api().readFileAsDataUrl(file)) || null;
    } catch (err) {
      return null;
    }
  }

  async function coverThumb(id) {
    const dir = bookDir(id);
    return dir ? thumbOf(C.joinPath(dir, 'page_1')) : null;
  }

  async function pageThumbs(id) {
    const dir = bookDir(id);
    if (!dir) return [];
    const out = [];
    for (const n of await pageNumbers(id)) out.push({ pageNum: n, thumb: await thumbOf(C.joinPath(dir, `page_${n}`)) });
    return out;
  }

  // ---------------------------------------------------------------------------------------
  // Shelf

  async function listBooks() {
    if (!(await ensureRoot())) return [];
    const stored = await readOrder();
    const folders = await listBookFolders();
    const present = new Set(folders);
    const order = [];
    stored.forEach((id) => { if (present.has(id) && !order.includes(id)) order.push(id); });
    folders.forEach((id) => { if (!order.includes(id)) order.push(id); });
    if (order.length !== stored.length) await writeOrder(order);
    const quietSync = await syncConfigured();
    const out = [];
    for (const id of order) {
      let meta = await readBookMeta(id);
      if (!meta) {
        const t = now();
        meta = { id, title: UNTITLED, kind: 'book', created: t, modified: t };
        if (!quietSync) await writeMeta(id, meta);
      }
      out.push(Object.assign({}, meta, { id, pageCount: await pageCount(id), thumb: await coverThumb(id) }));
    }
    return out;
  }

  async function putFirst(id) {
    const order = (await readOrder()).filter((x) => x !== id);
    order.unshift(id);
    return writeOrder(order);
  }

  async function appendToOrder(id) {
    const order = await readOrder();
    if (order.includes(id)) return true;
    order.push(id);
    return writeOrder(order);
  }

  async function createBook(opts) {
    const o = opts && typeof opts === 'object' ? opts : {};
    if (!(await ensureRoot())) return null;
    const id = mintBookId();
    const t = now();
    const meta = { id, title: cleanTitle(o.title), kind: typeof o.kind === 'string' && o.kind ? o.kind : 'book', created: t, modified: t };
    try {
      await api().ensureDir(bookDir(id));
    } catch (err) {
      console.warn('[bookStore] could not make the book folder', err);
      return null;
    }
    if (!(await writeMeta(id, meta))) return null;
    await putFirst(id);
    return meta;
  }

  async function changeMeta(id, change) {
    if (!isSafeId(id)) return false;
    const meta = await readBookMeta(id);
    if (!meta) return false;
    change(meta);
    meta.modified = now();
    return writeMeta(id, meta);
  }

  const renameBook = (id, title) => changeMeta(id, (meta) => { meta.title = cleanTitle(title); });
  const touch = (id) => changeMeta(id, () => {});

  async function deleteBook(id) {
    if (!isSafeId(id) || !has('trashItem')) return false;
    const dir = bookDir(id);
    const known = (await listBookFolders()).includes(id);
    if (!known) return false;
    let moved = false;
    try {
      moved = (await api().trashItem(dir)) !== false;
    } catch (err) {
      console.warn('[bookStore] could not move the book to the trash', err);
      return false;
    }
    if (!moved) return false;
    await writeOrder((await readOrder()).filter((x) => x !== id));
    return true;
  }

  async function reorder(ids) {
    if (!Array.isArray(ids)) return false;
    const order = [];
    ids.forEach((id) => { if (isSafeId(id) && !order.includes(id)) order.push(id); });
    return writeOrder(order);
  }

  // ---------------------------------------------------------------------------------------
  // Copying a page in

  // The source's files go into a hidden folder of the book first, which becomes page_<n> only
  // once they are all there; a page whose page.json could not be copied is not added.
  async function appendPageFromDir(bookId, srcDir) {
    const dir = bookDir(bookId);
    if (!dir || typeof srcDir !== 'string' || srcDir === '') return 0;
    const a = api();
    try {
      await a.ensureDir(dir);
      const numbers = await pageNumbers(bookId);
      const n = (numbers.length ? numbers[numbers.length - 1] : 0) + 1;
      const staging = C.joinPath(dir, `.adding_page_${n}_${mintBookId().slice(-ID_RANDOM)}`);
      await a.ensureDir(staging);
      let entries = [];
      try {
        entries = has('readDir') ? await a.readDir(srcDir) : [];
      } catch (err) {
        entries = [];
      }
      let pageFileOk = true;
      for (const entry of Array.isArray(entries) ? entries : []) {
        if (!entry || entry.isDirectory || entry.isDir || !C._pages.isSafeSegment(entry.name)) continue;
        try {
          await a.copyFile(C.joinPath(srcDir, entry.name), C.joinPath(staging, entry.name));
        } catch (err) {
          console.warn(`[bookStore] could not copy ${entry.name}`, err);
          if (entry.name === 'page.json') pageFileOk = false;
        }
      }
      if (!pageFileOk) {
        if (has('trashItem')) await a.trashItem(staging);
        return 0;
      }
      await a.rename(staging, C.joinPath(dir, `page_${n}`));
      await touch(bookId);
      return n;
    } catch (err) {
      console.warn('[bookStore] could not add the page to the book', err);
      return 0;
    }
  }

  // ---------------------------------------------------------------------------------------
  // Covers on canvas pages (the older arrangement)

  // The book of an old cover item: its metadata made when missing and its id on the shelf.
  async function adoptCover(id, title) {
    if (!isSafeId(id)) return false;
    await api().ensureDir(bookDir(id));
    if (!(await readBookMeta(id))) {
      const t = now();
      await writeMeta(id, { title: cleanTitle(title), kind: 'book', created: t, modified: t });
    }
    return appendToOrder(id);
  }

  async function migrateFromCanvas() {
    try {
      if (!(await ensureRoot())) return false;
      const marker = C.joinPath(booksRoot(), MARKER);
      if (await api().fileExists(marker)) return false;
      if (!has('listPages')) return false;
      const names = (await api().listPages()) || [];
      let moved = 0;
      for (const name of names) {
        if (!PAGE_NAME.test(name)) continue;
        const file = C.joinPath(C.state.vantrelPath, name, 'page.json');
        const page = await readJson(file);
        if (!page || typeof page !== 'object' || !Array.isArray(page.items)) continue;
        const kept = [];
        for (const item of page.items) {
          if (!item || item.type !== 'book') {
            kept.push(item);
            continue;
          }
          const raw = typeof item.bookId === 'string' ? item.bookId.trim() : '';
          const id = raw || mintBookId();
          if (!isSafeId(id)) {
            console.warn('[bookStore] skipped a cover with an unusable book id');
            kept.push(item);
            continue;
          }
          await adoptCover(id, item.title);
          moved += 1;
        }
        if (kept.length !== page.items.length) {
          page.items = kept;
          await api().writeFile(file, json(page), 'utf8');
        }
      }
      await writeOrder(await readOrder());
      await api().writeFile(marker, String(now()), 'utf8');
      if (moved) console.log(`[bookStore] migrated ${moved} on-canvas book cover(s) into the Library`);
      return true;
    } catch (err) {
      console.error('[bookStore] migrateFromCanvas failed', err);
      return false;
    }
  }

  C.registerItemType('book', {
    async deserialize(entry) {
      const id = entry && typeof entry.bookId === 'string' ? entry.bookId.trim() : '';
      if (!id || !isSafeId(id)) return null;
      try {
        await adoptCover(id, entry.title);
      } catch (err) {
        console.warn('[bookStore] could not adopt a book cover', err);
        return null;
      }
      return C.ENTRY_CONSUMED;
    },
  });

  C.bookStore = {
    UNTITLED,
    booksRoot,
    bookDir,
    listBooks,
    createBook,
    renameBook,
    touch,
    deleteBook,
    reorder,
    appendPageFromDir,
    pageCount,
    coverThumb,
    pageThumbs,
    readBookMeta,
    metaFromData,
    migrateFromCanvas,
    mintBookId,
    isSafeId,
  };

  C.registerBootStep('bookMigration', () => migrateFromCanvas());
})(window.Vantrel, window);
