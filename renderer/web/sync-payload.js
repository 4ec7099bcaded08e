/*
 * Sync payload rules: registers C.syncPayload, the pure rules every sync provider and the
 * sync engine share: which paths of the data folder travel (root pages, book pages, book and
 * library files, setup files, overlay files), how they are keyed and parsed, their conflict
 * policy, the root-page allowlist, the status label of a root page, and the recursive copy
 * and listing over a small file-access object. Needs nothing but C.
 *
 * Names from either side are used only when every segment is one safe name, and listings
 * skip symbolic links, so nothing is read or written outside the folder being synced. A link
 * a copy meets (one the source's listing shows, or one in the target that the file service
 * refuses as "link refused: <path>") is skipped and told to the file-access object's onLink,
 * when it has one, and the rest of the folder is still copied.
 */
(function (C) {
  'use strict';

  const SETUP_FILES = Object.freeze([
    'app-settings.json', 'llm-settings.json', 'text-defaults.json', 'text-shadow.json',
    'folder-defaults.json', 'bom-layout-default.json', 'fill-skins.json', 'frame-skins.json',
  ]);
  const OVERLAY_DIRS = Object.freeze([
    'art/templates', 'art/wrap-menus', 'frame-themes', 'frame-sidecars', 'fill-sidecars',
  ]);
  const EXCLUDE_NAMES = Object.freeze([
    '.cloud-sync', '.cloud-sync-state', '.folder-sync-config', '.sync-metadata-local',
    'google-oauth.json', 'dist', 'node_modules', '.migrated_v1',
  ]);
  const PAGE_FILE = 'page.json';
  const PAGE_NAME = /^page_(\d+)$/;
  const BOOK_KEY = /^books\/([^/]+)\/page_(\d+)$/;

  function posixJoin(...parts) {
    return parts
      .filter((p) => p !== undefined && p !== null && p !== '')
      .map((p) => String(p).replace(/\\/g, '/').replace(/^\/+|\/+$/g, ''))
      .filter((p) => p !== '')
      .join('/');
  }

  const isExcludedName = (name) => EXCLUDE_NAMES.indexOf(name) >= 0;
  const isSetupFile = (name) => SETUP_FILES.indexOf(name) >= 0;
  const isPageFolderName = (name) => typeof name === 'string' && PAGE_NAME.test(name);

  function pageNumFromName(name) {
    const m = typeof name === 'string' ? PAGE_NAME.exec(name) : null;
    if (!m) return null;
    const n = Number(m[1]);
    return Number.isSafeInteger(n) ? n : null;
  }

  // One name that stays in its folder: not empty, "." or "..", without "/", "\" or NUL.
  function isSafeSegment(name) {
    return typeof name === 'string' && name !== '' && name !== '.' && name !== '..' &&
      !/[/\\\0]/.test(name);
  }

  // A relative payload path whose every segment is safe (written with "/").
  function isSafeRelPath(rel) {
    return typeof rel === 'string' && rel !== '' && rel.split('/').every(isSafeSegment);
  }

  function logUnsafe(name) {
    console.warn(`[sync] skipped unsafe name: ${name}`);
  }

  // The path of a copy the file service refused because a symbolic link is the path or lies
  // on its way ("link refused: <path>"), or null for any other failure.
  function linkRefusedPath(err) {
    const text = err && typeof err === 'object' ? String(err.message) : String(err);
    const m = /^link refused: ([^]+)$/.exec(text);
    return m ? m[1] : null;
  }

  const rootPageKey = (n) => `page_${n}`;
  const bookPageKey = (bookId, n) => `books/${bookId}/page_${n}`;

  function parseRootPageKey(key) {
    const n = pageNumFromName(key);
    return n === null ? null : { pageNum: n };
  }

  function parseBookPageKey(key) {
    const m = typeof key === 'string' ? BOOK_KEY.exec(key) : null;
    if (!m) return null;
    return { bookId: m[1], pageNum: Number(m[2]) };
  }

  function normalizeRel(path) {
    return String(path).replace(/\\/g, '/').replace(/^\/+/, '');
  }

  function overlayPrefix(path) {
    const rel = normalizeRel(path);
    for (const dir of OVERLAY_DIRS) {
      if (rel === dir || rel.startsWith(`${dir}/`)) return dir;
    }
    return null;
  }

  function classifyRelPath(path) {
    const rel = normalizeRel(path);
    const segments = rel.split('/').filter((s) => s !== '');
    if (segments.some(isExcludedName)) return 'exclude';
    if (!segments.every(isSafeSegment)) return 'skip'; // "..", "." or a NUL: never a payload path
    if (segments.length === 1) {
      if (isSetupFile(segments[0])) return 'setup-file';
      if (isPageFolderName(segments[0])) return 'page';
    }
    if (segments[0] === 'books') {
      if (segments.length === 2 && segments[1] === 'library.json') return 'setup-file';
      if (segments.length === 3 && segments[2] === 'book.json') return 'setup-file';
      if (segments.length >= 3 && isPageFolderName(segments[2])) return 'book-page';
      return 'skip';
    }
    const overlay = overlayPrefix(rel);
    // The overlay folder itself (one segment, or the two of "art/templates") is the folder.
    if (overlay) return segments.join('/') === overlay ? 'overlay-dir' : 'overlay-file';
    return 'skip';
  }

  function conflictPolicy(kind) {
    if (kind === 'page' || kind === 'book-page') return 'fork';
    if (kind === 'setup-file' || kind === 'overlay-file' || kind === 'overlay-dir') return 'lww';
    return 'skip';
  }

  function resolveProvider(state) {
    if (!state || typeof state !== 'object') return null;
    if (state.provider === 'googledrive') return 'googledrive';
    if (state.provider === 'folder') return 'folder';
    return state.syncFolder ? 'folder' : null;
  }

  // null stands for "absent" (every root page).
  function sanitizeSyncPageAllowlist(list) {
    if (!Array.isArray(list)) return null;
    const seen = new Set();
    list.forEach((entry) => {
      if (typeof entry !== 'number' && typeof entry !== 'string') return;
      if (typeof entry === 'string' && entry.trim() === '') return;
      const n = Number(entry);
      if (Number.isSafeInteger(n) && n >= 1) seen.add(n);
    });
    return Array.from(seen).sort((a, b) => a - b);
  }

  function isRootPageAllowlisted(n, allowlist) {
    if (!Array.isArray(allowlist)) return true;
    return allowlist.indexOf(Number(n)) >= 0;
  }

  function filterPageFolderNames(names, allowlist) {
    return (names || []).filter((name) =>
      isPageFolderName(name) && isRootPageAllowlisted(pageNumFromName(name), allowlist));
  }

  function describeRootPageSyncStatus(allowlisted, lastSync, localTime, remoteTime) {
    const last = Number(lastSync) || 0;
    const local = Number(localTime) || 0;
    const remote = Number(remoteTime) || 0;
    if (!allowlisted) return 'skipped';
    if (local > last && remote > last && local !== remote) return 'conflict';
    if (local > remote) return 'local newer';
    if (remote > local) return 'remote newer';
    if (last > 0) return 'synced';
    if (local || remote) return 'pending';
    return 'idle';
  }

  // File access: {readDir(path) -> [{name, isDir, isLink}], ensureDir(path), copyFile(src,
  // dest), join?(a, b), onLink?(path)}; each may answer a promise. A listing that fails must
  // throw, never read as empty. Links and unsafe names are skipped (links told to onLink);
  // "page.json" is copied after everything else in its folder, so a copy broken off leaves the
  // old page file (and time) behind.
  function joinWith(vfs, a, b) {
    return typeof vfs.join === 'function' ? vfs.join(a, b) : `${String(a).replace(/\/+$/, '')}/${b}`;
  }

  async function listUsable(vfs, folder) {
    if (!vfs || typeof vfs.readDir !== 'function') throw new Error('vfs.readDir required');
    const entries = await vfs.readDir(folder);
    const usable = [];
    for (const entry of entries || []) {
      if (!entry || isExcludedName(entry.name)) continue;
      if (entry.isLink) {
        if (typeof vfs.onLink === 'function') vfs.onLink(joinWith(vfs, folder, entry.name));
        continue;
      }
      if (!isSafeSegment(entry.name)) {
        logUnsafe(entry.name);
        continue;
      }
      usable.push(entry);
    }
    return usable;
  }

  async function copyDirRecursive(vfs, source, target) {
    if (!vfs || typeof vfs.readDir !== 'function') throw new Error('vfs.readDir required');
    await vfs.ensureDir(target);
    const entries = await listUsable(vfs, source);
    const last = entries.filter((e) => !e.isDir && e.name === PAGE_FILE);
    for (const entry of entries.filter((e) => last.indexOf(e) < 0).concat(last)) {
      const from = joinWith(vfs, source, entry.name);
      const to = joinWith(vfs, target, entry.name);
      try {
        if (entry.isDir || entry.isDirectory) await copyDirRecursive(vfs, from, to);
        else await vfs.copyFile(from, to);
      } catch (err) {
        // A link in the target is skipped alone. One in the source was not there when it was
        // listed: the folder changed under the copy, which stops.
        if (linkRefusedPath(err) !== to || typeof vfs.onLink !== 'function') throw err;
        vfs.onLink(to);
      }
    }
  }

  async function listFilesRecursive(vfs, folder, prefix) {
    const out = [];
    const entries = await listUsable(vfs, folder);
    for (const entry of entries) {
      const rel = prefix ? `${prefix}/${entry.name}` : entry.name;
      if (entry.isDir || entry.isDirectory) {
        const inner = await listFilesRecursive(vfs, joinWith(vfs, folder, entry.name), rel);
        inner.forEach((f) => out.push(f));
      } else {
        out.push({ relPath: rel, name: entry.name });
      }
    }
    return out;
  }

  C.syncPayload = Object.freeze({
    SETUP_FILES,
    OVERLAY_DIRS,
    EXCLUDE_NAMES,
    PAGE_FILE,
    posixJoin,
    isExcludedName,
    isSetupFile,
    isPageFolderName,
    pageNumFromName,
    isSafeSegment,
    isSafeRelPath,
    logUnsafe,
    linkRefusedPath,
    rootPageKey,
    bookPageKey,
    parseRootPageKey,
    parseBookPageKey,
    overlayPrefix,
    classifyRelPath,
    conflictPolicy,
    resolveProvider,
    sanitizeSyncPageAllowlist,
    isRootPageAllowlisted,
    filterPageFolderNames,
    describeRootPageSyncStatus,
    copyDirRecursive,
    listFilesRecursive,
  });
})(window.Vantrel);
