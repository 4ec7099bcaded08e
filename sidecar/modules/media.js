'use strict';
// The media index, least form: the library folders (roots), kept in <app data>/media/roots.json,
// and the music files found under them. "media-scan" walks the roots ({} rescans; {addRoot} or
// {removeRoot} changes them first) and announces a media-event "scan-done" with the count;
// "media-catalog" answers the roots and tracks the host's media server registers. A track's
// id is the first 24 hex digits of SHA-256 of its canonical path. Links never lead a walk out
// of its root.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { writeAtomic } = require('../python/board-drives');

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

function createMediaModule() {
  return {
    name: 'media',
    register(ops, ctx) {
      const rootsFile = ctx.appDataDir ? path.join(ctx.appDataDir, 'media', 'roots.json') : '';
      let roots = loadRoots(rootsFile);
      let tracks = [];
      let scanned = false;
      // One scan at a time, in the order asked.
      let queue = Promise.resolve();
      const serially = (work) => {
        const next = queue.then(work, work);
        queue = next.catch(() => {});
        return next;
      };

      async function scan() {
        const byId = new Map();
        for (const root of roots) {
          for (const file of await walk(root)) byId.set(trackId(file), file);
        }
        tracks = [...byId].map(([id, file]) => ({ id, path: file })).sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
        scanned = true;
        ctx.events.emit({ type: 'media-event', kind: 'scan-done', count: tracks.length });
      }

      function saveRoots() {
        if (!rootsFile) return;
        fs.mkdirSync(path.dirname(rootsFile), { recursive: true });
        writeAtomic(rootsFile, `${JSON.stringify({ roots }, null, 2)}\n`);
      }

      ops.register('media-scan', (payload) => serially(async () => {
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
        await scan();
        return { ok: true, roots, count: tracks.length };
      }));

      ops.register('media-catalog', () => serially(async () => {
        if (!scanned) await scan();
        return { ok: true, roots, tracks };
      }));
    },
  };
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
