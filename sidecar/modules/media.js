'use strict';
// The media index: the library folders (roots), kept in <app data>/media/roots.json, the music
// files found under them with their tags, and their cover art.
//
// "media-scan" ({} rescans; {addRoot} or {removeRoot} changes the roots first) answers at once
// and scans in the background, one scan at a time: media-events "progress" {scanned, total}
// every PROGRESS_EVERY files and at the end, then "done" {count}, or "error" {message}.
// "media-query" answers tracks, albums or artists for the deck; "media-art" says whether a
// track has art; "media-catalog" answers the roots and tracks the host's media server
// registers. A track's id is the first 24 hex digits of SHA-256 of its canonical path. Links
// never lead a walk out of its root.
//
// Soundness: tags come from files of unknown origin. A file whose tags cannot be read stays
// listed under its file name; a picture over 8 MiB is not kept. The cache <app data>/media/
// index.json (keyed by id, with size and mtime) lets a rescan reread only changed files; it and
// every art file are written atomically, and art only ever as art/<24 hex digits>. An
// unreadable cache is rebuilt, never trusted.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { writeAtomic } = require('../python/board-drives');
const { readTags } = require('./media-tags');

// The extensions the media server has a media type for.
const EXTENSIONS = new Set(['mp3', 'ogg', 'oga', 'opus', 'm4a', 'm4b', 'aac', 'wav', 'aif', 'aiff', 'flac', 'wma']);

const fail = (code, error) => ({ ok: false, code, error });

function trackId(canonicalPath) {
  return crypto.createHash('sha256').update(canonicalPath).digest('hex').slice(0, 24);
}

function isMusic(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 && EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}

function inside(file, root) {
  const rel = path.relative(root, file);
  return rel === '' || (!rel.startsWith('..') && !path.isAbsolute(rel));
}

// The canonical paths of the music files under `root` (itself canonical). Linked folders are
// not entered (no loops, nothing outside); a linked file counts when it resolves inside.
async function walk(root) {
  const found = [];
  const folders = [root];
  while (folders.length > 0) {
    const folder = folders.pop();
    let entries;
    try {
      entries = await fs.promises.readdir(folder, { withFileTypes: true });
    } catch (err) {
      continue; // unreadable folders are skipped
    }
    for (const entry of entries) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) {
        folders.push(full);
      } else if (entry.isFile()) {
        if (isMusic(entry.name)) found.push(full);
      } else if (entry.isSymbolicLink() && isMusic(entry.name)) {
        try {
          const real = await fs.promises.realpath(full);
          if (inside(real, root) && (await fs.promises.stat(real)).isFile()) found.push(real);
        } catch (err) {
          // a dangling link
        }
      }
    }
  }
  return found;
}

const PROGRESS_EVERY = 25;
const QUERY_LIMIT = 400;
const MAX_QUERY_LIMIT = 500;
const VIEWS = new Set(['tracks', 'albums', 'artists']);
const ID_PATTERN = /^[0-9a-f]{24}$/;
const CACHE_VERSION = 1;

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
const compareText = (a, b) => collator.compare(a || '', b || '');

function titleFromName(file) {
  const base = path.basename(file);
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(0, dot) : base;
}

// A cached or freshly read entry, as the index keeps it.
function entryFor(id, file, stat, tags, hasArt) {
  return {
    id,
    path: file,
    size: stat.size,
    mtimeMs: stat.mtimeMs,
    title: (tags && tags.title) || titleFromName(file),
    artist: (tags && tags.artist) || '',
    albumArtist: (tags && tags.albumArtist) || '',
    album: (tags && tags.album) || '',
    trackNo: (tags && tags.trackNo) || 0,
    duration: (tags && tags.duration) || 0,
    hasArt,
  };
}

function compareTracks(a, b) {
  return compareText(a.artist, b.artist) || compareText(a.album, b.album) ||
    (a.trackNo - b.trackNo) || compareText(a.title, b.title) || compareText(a.path, b.path);
}

const trackRecord = (e) => ({
  id: e.id, title: e.title, artist: e.artist, albumArtist: e.albumArtist, album: e.album,
  trackNo: e.trackNo, duration: e.duration, hasArt: e.hasArt,
});

function clampLimit(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return QUERY_LIMIT;
  return Math.min(MAX_QUERY_LIMIT, Math.max(1, Math.floor(value)));
}

// The reply of "media-query" over `entries` (the index's tracks), a pure function.
function queryIndex(entries, payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  const view = VIEWS.has(p.view) ? p.view : 'tracks';
  const limit = clampLimit(p.limit);
  const q = typeof p.q === 'string' ? p.q.trim().toLowerCase() : '';
  let rows = entries;
  if (q) {
    rows = rows.filter((e) => [e.title, e.artist, e.album].some((v) => (v || '').toLowerCase().includes(q)));
  }
  if (typeof p.album === 'string') rows = rows.filter((e) => e.album === p.album);
  if (typeof p.artist === 'string') {
    rows = rows.filter((e) => e.artist === p.artist || e.albumArtist === p.artist);
  }
  rows = [...rows].sort(compareTracks);
  let list;
  if (view === 'albums') {
    const groups = new Map();
    for (const e of rows) {
      const artist = e.albumArtist || e.artist;
      const key = `${e.album}\u0000${artist}`;
      let g = groups.get(key);
      if (!g) {
        g = { id: e.id, album: e.album, artist, trackCount: 0, hasArt: false };
        groups.set(key, g);
      }
      g.trackCount += 1;
      if (e.hasArt && !g.hasArt) {
        g.id = e.id;
        g.hasArt = true;
      }
    }
    list = [...groups.values()].sort((a, b) => compareText(a.album, b.album) || compareText(a.artist, b.artist));
  } else if (view === 'artists') {
    const groups = new Map();
    for (const e of rows) {
      let g = groups.get(e.artist);
      if (!g) {
        g = { artist: e.artist, trackCount: 0, albums: new Set() };
        groups.set(e.artist, g);
      }
      g.trackCount += 1;
      if (e.album) g.albums.add(e.album);
    }
    list = [...groups.values()].map((g) => ({ artist: g.artist, trackCount: g.trackCount, albumCount: g.albums.size }))
      .sort((a, b) => compareText(a.artist, b.artist));
  } else {
    list = rows.map(trackRecord);
  }
  return { ok: true, view, [view]: list.slice(0, limit), total: list.length };
}

function createMediaModule() {
  return {
    name: 'media',
    register(ops, ctx) {
      const mediaDir = ctx.appDataDir ? path.join(ctx.appDataDir, 'media') : '';
      const rootsFile = mediaDir ? path.join(mediaDir, 'roots.json') : '';
      const cacheFile = mediaDir ? path.join(mediaDir, 'index.json') : '';
      const artDir = mediaDir ? path.join(mediaDir, 'art') : '';
      let roots = loadRoots(rootsFile);
      let tracks = []; // index entries, ordered by path
      let scanned = false;
      // One scan at a time, in the order asked.
      let queue = Promise.resolve();
      const serially = (work) => {
        const next = queue.then(work, work);
        queue = next.catch(() => {});
        return next;
      };
      const emit = (event) => ctx.events.emit({ type: 'media-event', ...event });

      function artPath(id) {
        if (!artDir || !ID_PATTERN.test(id)) return null;
        return path.join(artDir, id);
      }

      function writeArt(id, picture) {
        const file = artPath(id);
        if (!file) return false;
        try {
          fs.mkdirSync(artDir, { recursive: true });
          writeAtomic(file, picture);
          return true;
        } catch (err) {
          return false;
        }
      }

      function removeArt(id) {
        const file = artPath(id);
        try {
          if (file) fs.rmSync(file, { force: true });
        } catch (err) {
          // a stale picture is only shown, never trusted
        }
      }

      async function scan() {
        const cache = scanned ? new Map(tracks.map((e) => [e.id, e])) : loadCache(cacheFile);
        const files = new Map();
        for (const root of roots) {
          for (const file of await walk(root)) files.set(trackId(file), file);
        }
        const total = files.size;
        const next = [];
        let done = 0;
        for (const [id, file] of files) {
          let stat = null;
          try {
            stat = await fs.promises.stat(file);
          } catch (err) {
            stat = null;
          }
          if (stat) {
            const old = cache.get(id);
            if (old && old.path === file && old.size === stat.size && old.mtimeMs === stat.mtimeMs &&
                (!old.hasArt || fs.existsSync(artPath(id) || ''))) {
              next.push(old);
            } else {
              const tags = await readTags(file);
              let hasArt = false;
              if (tags && tags.picture) hasArt = writeArt(id, tags.picture);
              else removeArt(id);
              next.push(entryFor(id, file, stat, tags, hasArt));
            }
          }
          done += 1;
          if (done % PROGRESS_EVERY === 0 && done < total) emit({ kind: 'progress', scanned: done, total });
        }
        emit({ kind: 'progress', scanned: done, total });
        tracks = next.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
        scanned = true;
        if (cacheFile) {
          try {
            fs.mkdirSync(mediaDir, { recursive: true });
            const byId = {};
            for (const e of tracks) byId[e.id] = e;
            writeAtomic(cacheFile, JSON.stringify({ version: CACHE_VERSION, tracks: byId }));
          } catch (err) {
            // the next scan rereads what it cannot find cached
          }
        }
        emit({ kind: 'done', count: tracks.length });
      }

      // A scan whose failure is announced rather than thrown at a caller that has gone.
      const scanInBackground = () => serially(() => scan().catch((err) => {
        emit({ kind: 'error', message: (err && err.message) || 'scan failed' });
      }));

      function saveRoots() {
        if (!rootsFile) return;
        fs.mkdirSync(path.dirname(rootsFile), { recursive: true });
        writeAtomic(rootsFile, `${JSON.stringify({ roots }, null, 2)}\n`);
      }

      ops.register('media-scan', async (payload) => {
        const p = payload && typeof payload === 'object' ? payload : {};
        if (typeof p.addRoot === 'string' || typeof p.removeRoot === 'string') {
          const adding = typeof p.addRoot === 'string';
          const given = adding ? p.addRoot : p.removeRoot;
          let canonical;
          try {
            canonical = await fs.promises.realpath(given);
          } catch (err) {
            canonical = null;
          }
          if (adding) {
            if (!canonical || !(await fs.promises.stat(canonical)).isDirectory()) {
              return fail('not-a-folder', `not a folder: ${given}`);
            }
            if (!roots.includes(canonical)) roots = [...roots, canonical];
          } else {
            roots = roots.filter((r) => r !== given && r !== canonical);
          }
          try {
            saveRoots();
          } catch (err) {
            return fail('write-failed', err.message);
          }
        }
        scanInBackground();
        return { ok: true, roots, scanning: true };
      });

      const whenScanned = () => serially(async () => {
        if (!scanned) await scan();
      });

      ops.register('media-query', async (payload) => {
        await whenScanned();
        return { ...queryIndex(tracks, payload), roots };
      });

      ops.register('media-art', async (payload) => {
        const id = payload && typeof payload.id === 'string' ? payload.id : '';
        const file = artPath(id);
        return { ok: true, hasArt: !!file && tracks.some((e) => e.id === id && e.hasArt) && fs.existsSync(file) };
      });

      ops.register('media-catalog', async () => {
        await whenScanned();
        return { ok: true, roots, tracks: tracks.map((e) => ({ id: e.id, path: e.path })) };
      });
    },
  };
}

// The cached entries by id; anything malformed is left out (and so read again).
function loadCache(file) {
  const byId = new Map();
  if (!file) return byId;
  let data;
  try {
    data = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (err) {
    return byId;
  }
  if (!data || data.version !== CACHE_VERSION || !data.tracks || typeof data.tracks !== 'object') return byId;
  for (const [id, e] of Object.entries(data.tracks)) {
    if (!ID_PATTERN.test(id) || !e || typeof e !== 'object' || e.id !== id || typeof e.path !== 'string') continue;
    if (!Number.isFinite(e.size) || !Number.isFinite(e.mtimeMs)) continue;
    const texts = ['title', 'artist', 'albumArtist', 'album'].every((k) => typeof e[k] === 'string');
    if (!texts || !Number.isFinite(e.trackNo) || !Number.isFinite(e.duration) || typeof e.hasArt !== 'boolean') continue;
    byId.set(id, e);
  }
  return byId;
}

function loadRoots(file) {
  if (!file) return [];
  try {
    const data = JSON.parse(fs.readFileSync(file, 'utf8'));
    return Array.isArray(data.roots) ? data.roots.filter((r) => typeof r === 'string' && path.isAbsolute(r)) : [];
  } catch (err) {
    return [];
  }
}

module.exports = createMediaModule();
module.exports.createMediaModule = createMediaModule;
module.exports.trackId = trackId;
module.exports.queryIndex = queryIndex;
