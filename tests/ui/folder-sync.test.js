'use strict';
// The folder provider over real folders, through a synchronous bridge like the host's.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { bootApp } = require('./page-fixtures.js');

const plain = (v) => JSON.parse(JSON.stringify(v));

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
    writeFile: (p, data) => { fs.writeFileSync(p, data); return true; },
    ensureDir: (p) => { fs.mkdirSync(p, { recursive: true }); return true; },
    copyFile: (a, b) => {
      if (fs.lstatSync(a).isSymbolicLink()) throw new Error(`link refused: ${a}`);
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

async function withFolder(fn) {
  const fail = new Set();
  const app = await bootApp({ api: syncBridge(fail) });
  const mirror = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-ui-mirror-'));
  const toasts = [];
  app.C.showToast = (text) => { toasts.push(text); };
  try {
    await fn({ ...app, mirror, fail, toasts, F: app.C.folderSync });
  } finally {
    app.C.state.autosaveTimer && app.window.clearInterval(app.C.state.autosaveTimer);
    fs.rmSync(mirror, { recursive: true, force: true });
    app.close();
  }
}

test('configuration: chosen, cleared, and a folder that is gone is not available', () => withFolder(async ({ F, C, dataDir, mirror }) => {
  const config = path.join(dataDir, '.folder-sync-config');
  fs.writeFileSync(config, '{broken');
  assert.equal(F.getSyncFolder(), null);
  assert.equal(C.cloudSync.getState().connected, false);
  assert.equal(F.isAvailable(), false);
  await assert.rejects(async () => F.copyPageToRemote(1), /No sync folder configured/);
  F.setSyncFolder(mirror);
  assert.deepEqual(JSON.parse(fs.readFileSync(config, 'utf8')), { syncFolder: mirror });
  assert.equal(F.isAvailable(), true);
  assert.equal(C.cloudSync.getState().connected, true);
  F.setSyncFolder(path.join(mirror, 'gone'));
  assert.equal(F.isAvailable(), false);
  F.clearSyncFolder();
  assert.deepEqual(JSON.parse(fs.readFileSync(config, 'utf8')), {});
  assert.equal(F.getSyncFolder(), null);
  assert.deepEqual(JSON.parse(JSON.stringify(F.readSyncMeta())),
    { lastSync: 0, pageSyncTimes: {}, entrySyncTimes: {}, deviceId: null });
}));

test('a page copy takes sub-folders, leaves excluded names and reports equal times', () => withFolder(async ({ F, dataDir, mirror }) => {
  F.setSyncFolder(mirror);
  const pageDir = path.join(dataDir, 'page_4');
  fs.mkdirSync(path.join(pageDir, 'assets'), { recursive: true });
  fs.writeFileSync(path.join(pageDir, 'page.json'), '{"items":[]}');
  fs.writeFileSync(path.join(pageDir, 'assets', 'a.png'), 'png');
  fs.writeFileSync(path.join(pageDir, '.cloud-sync'), 'token');
  fs.utimesSync(path.join(pageDir, 'page.json'), 1700000000, 1700000000); // whole seconds: the fake copies times in Date precision
  await F.copyPageToRemote(4);
  assert.equal(fs.readFileSync(path.join(mirror, 'page_4', 'assets', 'a.png'), 'utf8'), 'png');
  assert.equal(fs.existsSync(path.join(mirror, 'page_4', '.cloud-sync')), false);
  assert.equal(F.getLocalPageModTime(4), F.getRemotePageModTime(4));
  assert.ok(F.getRemotePageModTime(4) > 0);
  assert.deepEqual(plain(F.listPageFoldersIn(path.join(mirror, 'missing'))), []);
  assert.deepEqual(plain(F.pageNumsFromNames(['page_10', 'x', 'page_2'])), [2, 10]);
  F.writeSyncMeta({ lastSync: 5 });
  assert.equal(fs.readFileSync(path.join(mirror, 'sync-meta.json'), 'utf8'), '{\n  "lastSync": 5\n}');
}));

test('an unreadable mirror is not an empty one: the sync fails and pulls nothing', () => withFolder(async ({ C, F, dataDir, mirror, fail, toasts }) => {
  F.setSyncFolder(mirror);
  fs.mkdirSync(path.join(mirror, 'page_1'));
  fs.writeFileSync(path.join(mirror, 'page_1', 'page.json'), '{"items":[]}');
  fs.mkdirSync(path.join(dataDir, 'page_1'), { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'page_1', 'page.json'), '{"items":[],"mine":true}');
  const before = fs.readFileSync(path.join(dataDir, 'page_1', 'page.json'), 'utf8');
  fail.add(mirror);
  assert.equal(await C.cloudSync.performSync(), false);
  assert.deepEqual(toasts, [`Sync failed: Permission denied: ${mirror}`]);
  assert.equal(fs.readFileSync(path.join(dataDir, 'page_1', 'page.json'), 'utf8'), before);
  assert.equal(fs.existsSync(path.join(dataDir, '.sync-metadata-local')), false);
}));

test('a fork lands whole under its number; a leftover of a broken one is kept and logged', () => withFolder(async ({ F, dataDir, mirror }) => {
  F.setSyncFolder(mirror);
  fs.mkdirSync(path.join(mirror, 'page_2', 'assets'), { recursive: true });
  fs.writeFileSync(path.join(mirror, 'page_2', 'page.json'), 'remote');
  fs.writeFileSync(path.join(mirror, 'page_2', 'assets', 'b'), 'b');
  await F.copyPageFromRemoteAs(2, 7);
  assert.equal(fs.readFileSync(path.join(dataDir, 'page_7', 'page.json'), 'utf8'), 'remote');
  assert.equal(fs.readFileSync(path.join(dataDir, 'page_7', 'assets', 'b'), 'utf8'), 'b');
  assert.deepEqual(fs.readdirSync(dataDir).filter((n) => n.startsWith('.sync-fork-')), []);
  await assert.rejects(async () => F.copyPageFromRemoteAs(2, 7), /page_7 already exists/);
  fs.mkdirSync(path.join(dataDir, '.sync-fork-9-1'));
  const warned = [];
  const warn = console.warn;
  console.warn = (...a) => warned.push(a.join(' '));
  try {
    assert.deepEqual(plain(F.listLeftoverForks()), [path.join(dataDir, '.sync-fork-9-1')]);
  } finally {
    console.warn = warn;
  }
  assert.ok(fs.existsSync(path.join(dataDir, '.sync-fork-9-1')));
  assert.equal(warned.length, 1);
}));
