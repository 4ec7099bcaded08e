'use strict';
// The folder provider over real folders, through a synchronous bridge like the host's.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { bootApp } = require('../page-fixtures.js');

const plain = (v) => JSON.parse(JSON.stringify(v));

const { TMP, syncBridge } = require('./sync-bridge.js');

async function withFolder(fn) {
  const fail = new Set();
  const app = await bootApp({ api: syncBridge(fail) });
  const mirror = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-ui-mirror-'));
  const toasts = [];
  await app.C.cloudSync.whenStarted();
  app.C.cloudSync.showNotification = (text) => { toasts.push(text); };
  // Connected as the setup dialog leaves it once a folder is chosen.
  Object.assign(app.C.cloudSync.getState(), { connected: true, provider: 'folder' });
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
  assert.equal(F.isAvailable(), false);
  await assert.rejects(async () => F.copyPageToRemote(1), /No sync folder configured/);
  F.setSyncFolder(mirror);
  assert.deepEqual(JSON.parse(fs.readFileSync(config, 'utf8')), { syncFolder: mirror });
  assert.equal(F.isAvailable(), true);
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

test('links among normal files are skipped and named; everything else is synced, nothing read through them', () => withFolder(async ({ C, F, dataDir, mirror, toasts }) => {
  F.setSyncFolder(mirror);
  const page = (text) => JSON.stringify({ items: [], text });
  const write = (file, text, time) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, text);
    if (time) fs.utimesSync(file, time, time);
  };
  const secret = path.join(dataDir, 'secret.txt');
  write(secret, 'secret');
  // Local: a link in a page folder, a setup file that is a link, a link in an overlay folder.
  write(path.join(dataDir, 'page_1', 'page.json'), page('local 1'));
  write(path.join(dataDir, 'page_1', 'assets', 'a.png'), 'a');
  fs.symlinkSync(secret, path.join(dataDir, 'page_1', 'k.txt'));
  write(path.join(dataDir, 'app-settings.json'), '{"theme":"x"}');
  write(path.join(dataDir, 'my-defaults.json'), '{"font":"y"}');
  fs.symlinkSync(path.join(dataDir, 'my-defaults.json'), path.join(dataDir, 'text-defaults.json'));
  write(path.join(dataDir, 'frame-themes', 'a.json'), 'theme a');
  fs.symlinkSync(secret, path.join(dataDir, 'frame-themes', 'b.json'));
  // Mirror: a page whose assets folder is a link, a setup file that is a link, a linked book.
  const elsewhere = path.join(mirror, 'elsewhere');
  fs.mkdirSync(elsewhere);
  write(path.join(mirror, 'page_3', 'page.json'), page('remote 3'), 1600000000);
  fs.symlinkSync(elsewhere, path.join(mirror, 'page_3', 'assets'));
  write(path.join(dataDir, 'page_3', 'page.json'), page('local 3'), 1700000000);
  write(path.join(dataDir, '.sync-metadata-local'), JSON.stringify({ entrySyncTimes: { page_3: 1650000000000 } })); // page 3 changed here only
  write(path.join(dataDir, 'page_3', 'assets', 'c.png'), 'c');
  write(path.join(mirror, 'page_2', 'page.json'), page('remote 2'));
  write(path.join(mirror, 'x.json'), '{"remote":true}');
  fs.symlinkSync(path.join(mirror, 'x.json'), path.join(mirror, 'folder-defaults.json'));
  write(path.join(mirror, 'store', 'B', 'page_1', 'page.json'), page('book page'));
  fs.mkdirSync(path.join(mirror, 'books'));
  fs.symlinkSync(path.join(mirror, 'store', 'B'), path.join(mirror, 'books', 'B'));

  assert.equal(await C.cloudSync.performSync(), true);
  const skipped = [
    path.join(dataDir, 'page_1', 'k.txt'),
    path.join(mirror, 'page_3', 'assets'),
    path.join(mirror, 'books', 'B'),
    path.join(dataDir, 'text-defaults.json'),
    path.join(mirror, 'folder-defaults.json'),
    path.join(dataDir, 'frame-themes', 'b.json'),
  ];
  assert.deepEqual(plain(C.cloudSync.getState().skippedLinks), skipped);
  assert.deepEqual(toasts, [`Sync complete! Skipped 6 links: ${skipped.slice(0, 3).join(', ')} and 3 more`]);

  // The rest went across.
  const read = (...p) => fs.readFileSync(path.join(...p), 'utf8');
  assert.equal(read(mirror, 'page_1', 'page.json'), page('local 1'));
  assert.equal(read(mirror, 'page_1', 'assets', 'a.png'), 'a');
  assert.equal(read(mirror, 'page_3', 'page.json'), page('local 3'));
  assert.equal(read(dataDir, 'page_2', 'page.json'), page('remote 2'));
  assert.equal(read(mirror, 'app-settings.json'), '{"theme":"x"}');
  assert.equal(read(mirror, 'frame-themes', 'a.json'), 'theme a');
  // Nothing through a link, either way.
  for (const gone of [[mirror, 'page_1', 'k.txt'], [mirror, 'text-defaults.json'], [mirror, 'frame-themes', 'b.json'],
    [dataDir, 'folder-defaults.json']]) {
    assert.equal(fs.existsSync(path.join(...gone)), false, path.join(...gone));
  }
  // books/ stands from the start with the shelf file and its marker; nothing came in through the link.
  const books = path.join(dataDir, 'books');
  assert.deepEqual(fs.existsSync(books) ? fs.readdirSync(books).filter((n) => n !== 'library.json' && n !== '.migrated_v1') : [], []);
  assert.deepEqual(fs.readdirSync(elsewhere), []);
  assert.equal(read(secret), 'secret');
  assert.equal(read(mirror, 'x.json'), '{"remote":true}');
  const meta = JSON.parse(read(dataDir, '.sync-metadata-local'));
  assert.ok(meta.entrySyncTimes['app-settings.json']);
  assert.equal(meta.entrySyncTimes['text-defaults.json'], undefined, 'a skipped entry is tried again next time');

  // The next sync names the links it meets again; a sync without any says no more.
  toasts.length = 0;
  assert.equal(await C.cloudSync.performSync(), true);
  assert.match(toasts[0], /^Sync complete! Skipped 4 links: /);
  for (const link of [skipped[2], skipped[3], skipped[4], skipped[5]]) fs.unlinkSync(link);
  toasts.length = 0;
  assert.equal(await C.cloudSync.performSync(), true);
  assert.deepEqual(toasts, ['Sync complete!']);
  assert.deepEqual(plain(C.cloudSync.getState().skippedLinks), []);
}));
