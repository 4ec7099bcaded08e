/*
 * Folder sync provider: registers C.folderSync, which mirrors the sync payload into a folder
 * the user picks (".folder-sync-config" at the data-folder root keeps it), and the local
 * listing helpers that the sync engine and other providers use. Needs C.syncPayload, C.api
 * (readDirSync, listSubdirs, fileExists, getFileModTime, copyFile, ensureDir, writeFile,
 * readFile, rename, showOpenDialog) and C.state.vantrelPath.
 *
 * Everything is plain copying through the host's synchronous file service. Listings skip
 * links and unsafe names, and every copy, folder and write refuses links ({noLinks: true}),
 * so a link in the mirror can neither read nor overwrite anything elsewhere. The links a
 * sync passes by go to the reporter the engine sets for its run (reportLinksTo), which names
 * them to the user. A listing that fails throws instead of reading as empty. A page copied in
 * under a new number is copied into a hidden folder first and renamed when whole.
 *
 * Batched runs: where the host lists whole trees and copies many files in one call
 * (C.api.syncListTree, syncCopyBatch), a sync reads each side once (beginBatch) and answers
 * its listings and times from those readings; the copies it decides wait in a queue that
 * flushCopies sends as one batch per direction, pulls first, so a fork has read the remote
 * page before a push replaces it. The host writes each file whole and refuses links itself;
 * its answer per file says what was copied, and a link met in the target is skipped alone, as
 * in the copies one by one. Progress of a batch goes to the reporter the engine sets.
 */
(function (C) {
  'use strict';

  const CONFIG_FILE = '.folder-sync-config';
  const META_FILE = 'sync-meta.json';
  const FORK_PREFIX = '.sync-fork-';
  const NO_LINKS = Object.freeze({ noLinks: true });

  const P = () => C.syncPayload;
  const api = () => C.api || {};
  const sep = () => C.SEP || '/';

  function join(...parts) {
    const s = sep();
    return parts.filter((p) => p !== '' && p !== undefined && p !== null).map(String)
      .reduce((acc, part) => (acc === '' ? part : `${acc.replace(/[\\/]+$/, '')}${s}${part}`), '');
  }

  // A relative payload path ("/"-joined) below a folder, or null when a segment is unsafe.
  function under(folder, rel) {
    const clean = P().posixJoin(rel);
    if (!P().isSafeRelPath(clean)) {
      P().logUnsafe(rel);
      return null;
    }
    return join(folder, ...clean.split('/'));
  }

  const localRoot = () => C.state.vantrelPath;

  // ---------------------------------------------------------------------------------------
  // Configuration

  function configPath() {
    return join(localRoot(), CONFIG_FILE);
  }

  // The configuration is read once per data folder and kept; this module is its only writer.
  let cached = null; // {root, folder}

  function readSyncFolder() {
    try {
      const a = api();
      if (!a.fileExists(configPath())) return null;
      const parsed = JSON.parse(a.readFile(configPath()));
      const folder = parsed && typeof parsed === 'object' ? parsed.syncFolder : null;
      return typeof folder === 'string' && folder !== '' ? folder : null;
    } catch (err) {
      console.warn('[sync] folder configuration unreadable', err);
      return null;
    }
  }

  function getSyncFolder() {
    if (!cached || cached.root !== localRoot()) {
      cached = { root: localRoot(), folder: readSyncFolder() };
    }
    return cached.folder;
  }

  function setSyncFolder(path) {
    cached = null;
    api().writeFile(configPath(), JSON.stringify({ syncFolder: String(path) }), 'utf8', NO_LINKS);
    return true;
  }

  function clearSyncFolder() {
    cached = null;
    api().writeFile(configPath(), JSON.stringify({}), 'utf8', NO_LINKS);
    return true;
  }

  function isSyncFolderAvailable() {
    const folder = getSyncFolder();
    if (!folder) return false;
    try {
      return Boolean(api().fileExists(folder));
    } catch {
      return false;
    }
  }

  async function chooseSyncFolder() {
    const answer = await api().showOpenDialog({
      title: 'Choose Sync Folder',
      message: 'Select a folder on a shared drive, iCloud, Dropbox, OneDrive, etc.',
      properties: ['openDirectory', 'createDirectory'],
    });
    if (!answer || answer.canceled || !Array.isArray(answer.filePaths) || !answer.filePaths.length) {
      return null;
    }
    return answer.filePaths[0];
  }

  function requireFolder() {
    const folder = getSyncFolder();
    if (!folder) throw new Error('No sync folder configured');
    return folder;
  }

  // ---------------------------------------------------------------------------------------
  // Listings

  // The running sync's reporter of skipped links; none between syncs.
  let linkReporter = null;

  function reportLinksTo(fn) {
    linkReporter = typeof fn === 'function' ? fn : null;
  }

  function skippedLink(path) {
    if (linkReporter) linkReporter(path);
  }

  // The usable entries of a folder: links, excluded and unsafe names left out. A missing
  // folder has none; one that exists but cannot be listed throws.
  function listDir(folder) {
    const a = api();
    const entries = a.readDirSync(folder) || [];
    if (entries.length === 0 && a.fileExists(folder)) a.listSubdirs(folder); // throws on failure
    return entries.map((e) => ({ name: e.name, isDir: Boolean(e.isDir || e.isDirectory),
      isLink: Boolean(e.isLink) }));
  }

  const vfs = Object.freeze({
    readDir: listDir,
    ensureDir: (path) => api().ensureDir(path, NO_LINKS),
    copyFile: (src, dest) => api().copyFile(src, dest, NO_LINKS),
    join: (a, b) => join(a, b),
    onLink: skippedLink,
  });

  function pageNumsFromNames(names) {
    return (names || []).map((n) => P().pageNumFromName(n)).filter((n) => n !== null)
      .sort((a, b) => a - b);
  }

  function listPageFoldersIn(folder) {
    const side = sideOf(folder);
    if (side) return pageNumsIn(side, '');
    const names = [];
    for (const e of listDir(folder)) {
      if (!P().isPageFolderName(e.name)) continue;
      if (e.isLink) skippedLink(join(folder, e.name)); // a page folder that is a link: skipped whole
      else if (e.isDir) names.push(e.name);
    }
    return pageNumsFromNames(names);
  }

  function listBookIdsIn(folder) {
    const side = sideOf(folder);
    if (side) return bookIdsIn(side);
    return bookIdsOf(listDir(join(folder, 'books')), (name) => join(folder, 'books', name));
  }

  // The book ids among the entries of a "books" folder, sorted; `pathOf` names an entry.
  function bookIdsOf(entries, pathOf) {
    const ids = [];
    for (const e of entries) {
      if (P().isExcludedName(e.name)) continue;
      // A book folder that is a link is skipped whole (the library file has its own pass).
      if (e.isLink && e.name !== 'library.json') skippedLink(pathOf(e.name));
      if (!e.isDir || e.isLink) continue;
      if (!P().isSafeSegment(e.name)) {
        P().logUnsafe(e.name);
        continue;
      }
      ids.push(e.name);
    }
    return ids.sort();
  }

  function bookDir(folder, bookId) {
    if (!P().isSafeSegment(bookId)) throw new Error(`unsafe book id: ${bookId}`);
    return join(folder, 'books', bookId);
  }

  // The first link on the way from a root down through `names`, or null. The listings follow
  // links; the copies refuse them, so a book reached through one is left out before copying.
  function linkOnTheWay(root, names) {
    let folder = root;
    for (const name of names) {
      const entry = listDir(folder).find((e) => e.name === name);
      if (entry && entry.isLink) return join(folder, name);
      folder = join(folder, name);
    }
    return null;
  }

  // A book's page numbers; none (the link named) when the book's folder is, or lies in, a link.
  function listBookPagesIn(folder, bookId) {
    const dir = bookDir(folder, bookId);
    const side = sideOf(folder);
    if (side) return bookPagesIn(side, bookId);
    const link = linkOnTheWay(folder, ['books', bookId]);
    if (link) {
      skippedLink(link);
      return [];
    }
    return listPageFoldersIn(dir);
  }

  function overlayFilesIn(folder, overlay) {
    const dir = under(folder, overlay);
    if (!dir) return [];
    const side = sideOf(folder);
    if (side) return filesBelow(side, P().posixJoin(overlay));
    return P().listFilesRecursive(vfs, dir, '');
  }

  const listLocalBookIds = () => listBookIdsIn(localRoot());
  const listLocalBookPages = (bookId) => listBookPagesIn(localRoot(), bookId);
  const listLocalOverlayFiles = (overlay) => overlayFilesIn(localRoot(), overlay);
  const copyDir = (source, target) => P().copyDirRecursive(vfs, source, target);

  // Folders left by a page copy under a new number that never completed: logged, kept.
  function listLeftoverForks() {
    const found = [];
    [localRoot()].concat(listLocalBookIds().map((id) => bookDir(localRoot(), id)))
      .forEach((folder) => {
        for (const e of listDir(folder)) {
          if (e.isDir && e.name.startsWith(FORK_PREFIX)) found.push(join(folder, e.name));
        }
      });
    found.forEach((path) => console.warn(`[sync] unfinished fork copy kept: ${path}`));
    return found;
  }

  // ---------------------------------------------------------------------------------------
  // Times

  function timeOf(path) {
    try {
      return Number(api().getFileModTime(path)) || 0;
    } catch {
      return 0;
    }
  }

  function pageTime(folder, n) {
    const place = placeOf(folder);
    if (place) return timeIn(place.side, relJoin(place.rel, `page_${Number(n)}/${P().PAGE_FILE}`));
    return timeOf(join(folder, `page_${Number(n)}`, P().PAGE_FILE));
  }

  // The time of a payload file on one side.
  function fileTime(folder, rel) {
    const side = sideOf(folder);
    const clean = P().posixJoin(rel);
    if (side) return P().isSafeRelPath(clean) ? timeIn(side, clean) : 0;
    const path = under(folder, rel);
    return path ? timeOf(path) : 0;
  }

  function remoteOrZero(fn) {
    const folder = getSyncFolder();
    return folder ? fn(folder) : 0;
  }

  // ---------------------------------------------------------------------------------------
  // Copies

  async function copyPage(fromRoot, toRoot, n, target) {
    if (batch) return queuePage(fromRoot, toRoot, `page_${Number(n)}`, `page_${Number(target)}`);
    await copyDir(join(fromRoot, `page_${Number(n)}`), join(toRoot, `page_${Number(target)}`));
    return true;
  }

  // Into a hidden folder beside the pages, renamed to the page's name once it is whole.
  async function copyPageAsNew(fromRoot, toRoot, n, target) {
    const finalDir = join(toRoot, `page_${Number(target)}`);
    if (api().fileExists(finalDir)) throw new Error(`page_${Number(target)} already exists`);
    const hiddenName = `${FORK_PREFIX}${Number(target)}-${Date.now()}`;
    if (batch) {
      return queuePage(fromRoot, toRoot, `page_${Number(n)}`, hiddenName,
        [hiddenName, `page_${Number(target)}`]);
    }
    const hidden = join(toRoot, hiddenName);
    await copyDir(join(fromRoot, `page_${Number(n)}`), hidden);
    api().rename(hidden, finalDir);
    return true;
  }

  async function copyFileBetween(fromRoot, toRoot, rel) {
    const from = under(fromRoot, rel);
    const to = under(toRoot, rel);
    if (!from || !to) throw new Error(`unsafe path: ${rel}`);
    if (batch) {
      const clean = P().posixJoin(rel);
      return queueCopy(fromRoot, toRoot, [[clean, clean]], [], null);
    }
    const parentRel = P().posixJoin(rel).split('/').slice(0, -1);
    api().ensureDir(parentRel.length ? join(toRoot, ...parentRel) : toRoot, NO_LINKS);
    api().copyFile(from, to, NO_LINKS);
    return true;
  }

  // ---------------------------------------------------------------------------------------
  // Batched runs

  let batch = null; // {sides: [local, remote], queue: [copy...]} while a sync runs batched
  let progressReporter = null;
  let progressListening = false;
  let batchCount = 0;

  const canBatch = () => typeof api().syncListTree === 'function' &&
    typeof api().syncCopyBatch === 'function';

  // One side's tree as the host listed it: entries by path and the names in each folder.
  async function readSide(root) {
    const answer = await api().syncListTree(root, P().EXCLUDE_NAMES.slice());
    const byPath = new Map();
    const kids = new Map();
    if (answer && !answer.missing) {
      for (const e of answer.entries || []) {
        const path = String(e.path);
        const at = path.lastIndexOf('/');
        const parent = at < 0 ? '' : path.slice(0, at);
        const entry = { path, name: path.slice(at + 1), isDir: Boolean(e.dir),
          isLink: Boolean(e.link), mtime: Number(e.mtime) || 0, size: Number(e.size) || 0 };
        byPath.set(path, entry);
        if (!kids.has(parent)) kids.set(parent, []);
        kids.get(parent).push(entry);
      }
    }
    return { root, byPath, kids };
  }

  function sideOf(folder) {
    if (!batch) return null;
    return batch.sides.find((side) => side.root === folder) || null;
  }

  // A folder on either side as {side, rel}: the side and the path below its root.
  function placeOf(folder) {
    if (!batch) return null;
    for (const side of batch.sides) {
      if (folder === side.root) return { side, rel: '' };
      const prefix = join(side.root, '');
      const withSep = prefix.endsWith(sep()) ? prefix : prefix + sep();
      if (String(folder).startsWith(withSep)) {
        return { side, rel: String(folder).slice(withSep.length).split(sep()).join('/') };
      }
    }
    return null;
  }

  const relJoin = (a, b) => (a ? `${a}/${b}` : b);
  const kidsOf = (side, rel) => side.kids.get(rel) || [];

  function pageNumsIn(side, rel) {
    const names = [];
    for (const e of kidsOf(side, rel)) {
      if (!P().isPageFolderName(e.name)) continue;
      if (e.isLink) skippedLink(under(side.root, e.path));
      else if (e.isDir) names.push(e.name);
    }
    return pageNumsFromNames(names);
  }

  function bookIdsIn(side) {
    const books = side.byPath.get('books');
    if (books && books.isLink) {
      skippedLink(under(side.root, 'books'));
      return [];
    }
    return bookIdsOf(kidsOf(side, 'books'), (name) => under(side.root, `books/${name}`));
  }

  function bookPagesIn(side, bookId) {
    for (const rel of ['books', `books/${bookId}`]) {
      const e = side.byPath.get(rel);
      if (e && e.isLink) {
        skippedLink(under(side.root, rel));
        return [];
      }
    }
    return pageNumsIn(side, `books/${bookId}`);
  }

  // A link has its own time, so a copy is tried and the host's refusal names it.
  function timeIn(side, rel) {
    const e = side.byPath.get(rel);
    return e && !e.isDir ? e.mtime : 0;
  }

  // The files below a folder as {relPath, name}, links named and left out, unsafe names
  // skipped; the folders that hold nothing go in `empty` when given.
  function filesBelow(side, rel, empty) {
    const out = [];
    const walk = (folder, prefix) => {
      const entries = kidsOf(side, folder);
      if (empty && entries.length === 0) empty.push(prefix);
      for (const e of entries) {
        if (e.isLink) {
          skippedLink(under(side.root, e.path));
          continue;
        }
        if (!P().isSafeSegment(e.name)) {
          P().logUnsafe(e.name);
          continue;
        }
        const inner = prefix ? `${prefix}/${e.name}` : e.name;
        if (e.isDir) walk(e.path, inner);
        else out.push({ relPath: inner, name: e.name });
      }
    };
    const top = side.byPath.get(rel);
    if (top && top.isDir && !top.isLink) walk(rel, '');
    return out;
  }

  // A page folder's files in copy order: each folder's page file after everything else in
  // it, so a copy broken off leaves the old page file (and time) behind.
  function queuePage(fromFolder, toFolder, fromName, toName, renameNames) {
    const from = placeOf(fromFolder);
    const to = placeOf(toFolder);
    if (!from || !to) throw new Error(`not a sync folder: ${!from ? fromFolder : toFolder}`);
    const side = from.side;
    const fromRoot = side.root;
    const toRoot = to.side.root;
    const fromRel = relJoin(from.rel, fromName);
    const toRel = relJoin(to.rel, toName);
    const rename = renameNames ? renameNames.map((n) => relJoin(to.rel, n)) : null;
    const empty = [];
    const files = filesBelow(side, fromRel, empty);
    const depth = (f) => f.relPath.split('/').length;
    const last = files.filter((f) => f.name === P().PAGE_FILE).sort((a, b) => depth(b) - depth(a));
    const pairs = files.filter((f) => f.name !== P().PAGE_FILE).concat(last)
      .map((f) => [relJoin(fromRel, f.relPath), relJoin(toRel, f.relPath)]);
    if (!side.byPath.has(fromRel)) empty.push('');
    return queueCopy(fromRoot, toRoot, pairs, empty.map((e) => relJoin(toRel, e)), rename);
  }

  function queueCopy(fromRoot, toRoot, pairs, emptyDirs, rename) {
    return new Promise((resolve, reject) => {
      batch.queue.push({ fromRoot, toRoot, pairs, emptyDirs, rename, resolve, reject });
    });
  }

  function listenForProgress() {
    if (progressListening || typeof api().onFolderSyncProgress !== 'function') return;
    progressListening = true;
    api().onFolderSyncProgress((p) => {
      if (!batch || !p || p.batchId !== batch.currentId || !progressReporter) return;
      progressReporter({ done: Number(p.done) || 0, total: Number(p.total) || 0 });
    });
  }

  // One host batch for the copies of one direction; each copy answers for its own files.
  async function sendCopies(copies) {
    const { fromRoot, toRoot } = copies[0];
    const sources = [];
    const targets = [];
    copies.forEach((c) => c.pairs.forEach(([from, to]) => {
      sources.push(from);
      targets.push(to);
    }));
    let results = [];
    try {
      copies.forEach((c) => c.emptyDirs.forEach((rel) => api().ensureDir(under(toRoot, rel), NO_LINKS)));
      if (sources.length) {
        batchCount += 1;
        batch.currentId = `folder-sync-${Date.now()}-${batchCount}`;
        const answer = await api().syncCopyBatch(fromRoot, toRoot, sources, targets, batch.currentId);
        results = (answer && answer.results) || [];
        if (results.length !== sources.length) throw new Error('the batch copy answered short');
      }
    } catch (err) {
      copies.forEach((c) => c.reject(err));
      return;
    }
    let at = 0;
    for (const c of copies) {
      const mine = results.slice(at, at + c.pairs.length);
      at += c.pairs.length;
      try {
        mine.forEach((r, i) => {
          if (r && r.ok === true) return;
          const error = (r && r.error) || 'copy failed';
          const to = under(toRoot, c.pairs[i][1]);
          // A link in the target is skipped alone; anything else fails the copy.
          if (P().linkRefusedPath(error) === to) skippedLink(to);
          else throw new Error(error);
        });
        if (c.rename) api().rename(under(toRoot, c.rename[0]), under(toRoot, c.rename[1]));
        c.resolve(true);
      } catch (err) {
        c.reject(err);
      }
    }
  }

  // Starts a batched run: both sides read once. False where the host cannot batch.
  async function beginBatch() {
    if (!canBatch()) return false;
    const remoteRoot = requireFolder();
    listenForProgress();
    batch = { sides: [], queue: [], currentId: null };
    try {
      batch.sides = [await readSide(localRoot()), await readSide(remoteRoot)];
    } catch (err) {
      batch = null;
      throw err;
    }
    return true;
  }

  const pendingCopies = () => (batch ? batch.queue.length : 0);

  async function flushCopies() {
    if (!batch || !batch.queue.length) return;
    const queued = batch.queue.splice(0);
    const local = localRoot();
    const pulls = queued.filter((c) => c.toRoot === local);
    const pushes = queued.filter((c) => c.toRoot !== local);
    if (pulls.length) await sendCopies(pulls);
    if (pushes.length) await sendCopies(pushes);
  }

  function endBatch() {
    if (!batch) return;
    const left = batch.queue.splice(0);
    batch = null;
    left.forEach((c) => c.reject(new Error('sync ended before the copy ran')));
  }

  function reportProgressTo(fn) {
    progressReporter = typeof fn === 'function' ? fn : null;
  }

  function readSyncMeta() {
    const fallback = { lastSync: 0, pageSyncTimes: {}, entrySyncTimes: {}, deviceId: null };
    const folder = getSyncFolder();
    if (!folder) return fallback;
    try {
      const path = join(folder, META_FILE);
      if (!api().fileExists(path)) return fallback;
      const parsed = JSON.parse(api().readFile(path));
      return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : fallback;
    } catch {
      return fallback;
    }
  }

  function writeSyncMeta(meta) {
    const folder = requireFolder();
    api().ensureDir(folder, NO_LINKS);
    api().writeFile(join(folder, META_FILE), JSON.stringify(meta, null, 2), 'utf8', NO_LINKS);
    return true;
  }

  C.folderSync = Object.freeze({
    CONFIG_FILE,
    META_FILE,
    chooseSyncFolder,
    getSyncFolder,
    setSyncFolder,
    clearSyncFolder,
    isSyncFolderAvailable,
    isAvailable: isSyncFolderAvailable,
    pageNumsFromNames,
    listPageFoldersIn,
    listLocalPages: () => listPageFoldersIn(localRoot()),
    listLocalBookIds,
    listLocalBookPages,
    listLocalOverlayFiles,
    listLeftoverForks,
    copyDir,
    vfs,
    // One folder's whole tree in one host call ({root, byPath, kids}), for other providers;
    // available where canListTrees() is true.
    canListTrees: () => typeof api().syncListTree === 'function',
    readTree: (folder) => readSide(folder),
    reportLinksTo,
    beginBatch,
    pendingCopies,
    flushCopies,
    endBatch,
    reportProgressTo,

    // Copies keep the source's modification time (the file service copies with it).
    copiesKeepTimes: true,
    listRemotePages: () => listPageFoldersIn(requireFolder()).map((n) => `page_${n}`),
    getLocalPageModTime: (n) => pageTime(localRoot(), n),
    getRemotePageModTime: (n) => remoteOrZero((f) => pageTime(f, n)),
    copyPageToRemote: (n) => copyPage(localRoot(), requireFolder(), n, n),
    copyPageFromRemote: (n) => copyPage(requireFolder(), localRoot(), n, n),
    copyPageFromRemoteAs: (n, target) => copyPageAsNew(requireFolder(), localRoot(), n, target),

    listRemoteBookIds: () => listBookIdsIn(requireFolder()),
    listRemoteBookPages: (bookId) => listBookPagesIn(requireFolder(), bookId),
    getLocalBookPageModTime: (bookId, n) => pageTime(bookDir(localRoot(), bookId), n),
    getRemoteBookPageModTime: (bookId, n) =>
      remoteOrZero((f) => pageTime(bookDir(f, bookId), n)),
    copyBookPageToRemote: async (bookId, n) => {
      const remote = bookDir(requireFolder(), bookId);
      if (!batch) api().ensureDir(remote, NO_LINKS);
      return copyPage(bookDir(localRoot(), bookId), remote, n, n);
    },
    copyBookPageFromRemote: async (bookId, n) => {
      const local = bookDir(localRoot(), bookId);
      if (!batch) api().ensureDir(local, NO_LINKS);
      return copyPage(bookDir(requireFolder(), bookId), local, n, n);
    },
    copyBookPageFromRemoteAs: async (bookId, n, target) => {
      const local = bookDir(localRoot(), bookId);
      if (!batch) api().ensureDir(local, NO_LINKS);
      return copyPageAsNew(bookDir(requireFolder(), bookId), local, n, target);
    },

    getLocalFileModTime: (rel) => fileTime(localRoot(), rel),
    getRemoteFileModTime: (rel) => remoteOrZero((f) => fileTime(f, rel)),
    copyFileToRemote: (rel) => copyFileBetween(localRoot(), requireFolder(), rel),
    copyFileFromRemote: (rel) => copyFileBetween(requireFolder(), localRoot(), rel),
    listRemoteOverlayFiles: (overlay) => overlayFilesIn(requireFolder(), overlay),

    writeSyncMeta,
    readSyncMeta,
  });
})(window.Vantrel);
