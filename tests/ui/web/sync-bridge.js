'use strict';
// A synchronous file bridge over real files, like the host's file service, for the sync
// providers' tests.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// The file service's link rule ({noLinks: true}): a path that is, or passes through, a
// symbolic link below the temporary folder (where both sides live) is refused.
const TMP = fs.realpathSync(os.tmpdir());
function refuseLinks(p, opts) {
  if (!opts || !opts.noLinks) return;
  let at = TMP;
  for (const name of path.relative(TMP, p).split(path.sep)) {
    at = path.join(at, name);
    let st = null;
    try { st = fs.lstatSync(at); } catch { return; }
    if (st.isSymbolicLink()) throw new Error(`link refused: ${p}`);
  }
}

function syncBridge(fail) {
  const api = {
    readDirSync(p) {
      try {
        if (fail.has(p)) throw new Error('EACCES');
        return fs.readdirSync(p, { withFileTypes: true }).map((e) => {
          const full = path.join(p, e.name);
          const isLink = e.isSymbolicLink();
          let isDir = e.isDirectory();
          if (isLink) try { isDir = fs.statSync(full).isDirectory(); } catch { isDir = false; }
          return { name: e.name, isDir, ext: '', isLink };
        });
      } catch {
        return [];
      }
    },
    listSubdirs(p) {
      if (fail.has(p)) throw new Error(`Permission denied: ${p}`);
      if (!fs.existsSync(p)) return [];
      return fs.readdirSync(p, { withFileTypes: true }).filter((e) => e.isDirectory()).map((e) => e.name);
    },
    fileExists: (p) => fs.existsSync(p),
    readFile: (p) => fs.readFileSync(p, 'utf8'),
    writeFile: (p, data, encoding, opts) => {
      refuseLinks(p, opts);
      fs.writeFileSync(p, encoding === 'base64' ? Buffer.from(data, 'base64') : data);
      return true;
    },
    readFileBase64: (p) => fs.readFileSync(p).toString('base64'),
    ensureDir: (p, opts) => { refuseLinks(p, opts); fs.mkdirSync(p, { recursive: true }); return true; },
    copyFile: (a, b, opts) => {
      refuseLinks(a, opts);
      refuseLinks(b, opts);
      fs.copyFileSync(a, b);
      const st = fs.statSync(a);
      fs.utimesSync(b, st.atime, st.mtime);
      return true;
    },
    getFileModTime: (p) => { try { return Math.floor(fs.statSync(p).mtimeMs); } catch { return 0; } },
    rename: (a, b) => { fs.renameSync(a, b); return true; },
  };
  return api;
}

// The host's calls that list a whole folder at once and read many files in one request, over
// real files; `calls` records them. A link as the listed root is refused, as the host does.
function listingHost(calls = []) {
  return {
    calls,
    async syncListTree(root, exclude) {
      calls.push(['list', root]);
      if (!fs.existsSync(root)) return { missing: true, entries: [] };
      if (fs.lstatSync(root).isSymbolicLink()) throw new Error(`link refused: ${root}`);
      const entries = [];
      const walk = (dir, prefix) => {
        for (const name of fs.readdirSync(dir)) {
          if (exclude.includes(name)) continue;
          const st = fs.lstatSync(path.join(dir, name));
          const rel = prefix ? `${prefix}/${name}` : name;
          entries.push({ path: rel, dir: st.isDirectory(), link: st.isSymbolicLink(), size: st.size,
            mtime: Math.floor(st.mtimeMs) });
          if (st.isDirectory()) walk(path.join(dir, name), rel);
        }
      };
      walk(root, '');
      return { missing: false, entries };
    },
    async readFilesBase64Async(paths) {
      calls.push(['read', paths.length]);
      return paths.map((p) => {
        try {
          return { text: fs.readFileSync(p).toString('base64') };
        } catch (err) {
          return { error: err.message };
        }
      });
    },
  };
}

module.exports = { TMP, refuseLinks, syncBridge, listingHost };
