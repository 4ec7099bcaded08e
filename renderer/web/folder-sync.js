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
    const names = [];
    for (const e of listDir(folder)) {
      if (!P().isPageFolderName(e.name)) continue;
      if (e.isLink) skippedLink(join(folder, e.name)); // a page folder that is a link: skipped whole
      else if (e.isDir) names.push(e.name);
    }
    return pageNumsFromNames(names);
  }

  function listBookIdsIn(folder) {
    const ids = [];
    for (const e of listDir(join(folder, 'books'))) {
      if (P().isExcludedName(e.name)) continue;
      // A book folder that is a link is skipped whole (the library file has its own pass).
      if (e.isLink && e.name !== 'library.json') skippedLink(join(folder, 'books', e.name));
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
    return timeOf(join(folder, `page_${Number(n)}`, P().PAGE_FILE));
  }

  function remoteOrZero(fn) {
    const folder = getSyncFolder();
    return folder ? fn(folder) : 0;
  }

  // ---------------------------------------------------------------------------------------
  // Copies

  async function copyPage(fromRoot, toRoot, n, target) {
    await copyDir(join(fromRoot, `page_${Number(n)}`), join(toRoot, `page_${Number(target)}`));
    return true;
  }

  // Into a hidden folder beside the pages, renamed to the page's name once it is whole.
  async function copyPageAsNew(fromRoot, toRoot, n, target) {
    const finalDir = join(toRoot, `page_${Number(target)}`);
    if (api().fileExists(finalDir)) throw new Error(`page_${Number(target)} already exists`);
    const hidden = join(toRoot, `${FORK_PREFIX}${Number(target)}-${Date.now()}`);
    await copyDir(join(fromRoot, `page_${Number(n)}`), hidden);
    api().rename(hidden, finalDir);
    return true;
  }

  async function copyFileBetween(fromRoot, toRoot, rel) {
    const from = under(fromRoot, rel);
    const to = under(toRoot, rel);
    if (!from || !to) throw new Error(`unsafe path: ${rel}`);
    const parentRel = P().posixJoin(rel).split('/').slice(0, -1);
    api().ensureDir(parentRel.length ? join(toRoot, ...parentRel) : toRoot, NO_LINKS);
    api().copyFile(from, to, NO_LINKS);
    return true;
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
    reportLinksTo,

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
      api().ensureDir(remote, NO_LINKS);
      return copyPage(bookDir(localRoot(), bookId), remote, n, n);
    },
    copyBookPageFromRemote: async (bookId, n) => {
      const local = bookDir(localRoot(), bookId);
      api().ensureDir(local, NO_LINKS);
      return copyPage(bookDir(requireFolder(), bookId), local, n, n);
    },
    copyBookPageFromRemoteAs: async (bookId, n, target) => {
      const local = bookDir(localRoot(), bookId);
      api().ensureDir(local, NO_LINKS);
      return copyPageAsNew(bookDir(requireFolder(), bookId), local, n, target);
    },

    getLocalFileModTime: (rel) => {
      const path = under(localRoot(), rel);
      return path ? timeOf(path) : 0;
    },
    getRemoteFileModTime: (rel) => remoteOrZero((f) => {
      const path = under(f, rel);
      return path ? timeOf(path) : 0;
    }),
    copyFileToRemote: (rel) => copyFileBetween(localRoot(), requireFolder(), rel),
    copyFileFromRemote: (rel) => copyFileBetween(requireFolder(), localRoot(), rel),
    listRemoteOverlayFiles: (overlay) => overlayFilesIn(requireFolder(), overlay),

    writeSyncMeta,
    readSyncMeta,
  });
})(window.Vantrel);
