'use strict';
// The sync engine over an in-memory provider: both sides are tables of pages and files.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bootApp, addNote } = require('../page-fixtures.js');

const MIN = 60 * 1000;

// side: {pages: Map n -> {time, text}, files: Map rel -> {time, text}}
function memoryProvider() {
  const local = { pages: new Map(), files: new Map() };
  const remote = { pages: new Map(), files: new Map() };
  const calls = [];
  const copyPage = (from, to, n, m) => {
    const page = from.pages.get(n);
    to.pages.set(m, { ...page });
  };
  const p = {
    local, remote, calls, meta: null,
    getSyncFolder: () => '/memory',
    isAvailable: () => true,
    listLocalPages: () => [...local.pages.keys()],
    listRemotePages: () => [...remote.pages.keys()].map((n) => `page_${n}`),
    getLocalPageModTime: (n) => (local.pages.get(n) || { time: 0 }).time,
    getRemotePageModTime: (n) => (remote.pages.get(n) || { time: 0 }).time,
    copyPageToRemote: (n) => { calls.push(['push', n]); copyPage(local, remote, n, n); return true; },
    copyPageFromRemote: (n) => { calls.push(['pull', n]); copyPage(remote, local, n, n); return true; },
    copyPageFromRemoteAs: (n, m) => { calls.push(['pullAs', n, m]); copyPage(remote, local, n, m); return true; },
    listLocalBookIds: () => [],
    listRemoteBookIds: () => [],
    getLocalFileModTime: (rel) => (local.files.get(rel) || { time: 0 }).time,
    getRemoteFileModTime: (rel) => (remote.files.get(rel) || { time: 0 }).time,
    copyFileToRemote: (rel) => { calls.push(['pushFile', rel]); remote.files.set(rel, { ...local.files.get(rel) }); },
    copyFileFromRemote: (rel) => { calls.push(['pullFile', rel]); local.files.set(rel, { ...remote.files.get(rel) }); },
    listLocalOverlayFiles: () => [],
    listRemoteOverlayFiles: () => [],
    writeSyncMeta(meta) { this.meta = JSON.parse(JSON.stringify(meta)); return true; },
    readSyncMeta() { return this.meta; },
  };
  return p;
}

async function withEngine(fn) {
  const app = await bootApp();
  const toasts = [];
  await app.C.cloudSync.whenStarted();
  app.C.cloudSync.showNotification = (text, kind) => { toasts.push([text, kind === 'warning' ? 'warn' : kind]); };
  const provider = memoryProvider();
  app.C.folderSync = provider;
  Object.assign(app.C.cloudSync.getState(), { connected: true, provider: 'folder' });
  app.metaFile = path.join(app.dataDir, '.sync-metadata-local');
  try {
    await fn({ ...app, toasts, provider });
  } finally {
    app.C.state.autosaveTimer && app.window.clearInterval(app.C.state.autosaveTimer);
    app.close();
  }
}

const page = (time, text) => ({ time, text });

for (const keepTimes of [false, true]) test(`a page changed on both sides forks onto a free number; remote-only pages arrive whole${keepTimes ? ' (copies keep times)' : ''}`, () => withEngine(async ({ C, toasts, provider, metaFile }) => {
  provider.copiesKeepTimes = keepTimes;
  const last = Date.now() - 10 * MIN;
  fs.writeFileSync(metaFile, JSON.stringify({ lastSync: last, pageSyncTimes: {}, entrySyncTimes: { page_1: last, page_2: last }, keep: 'me' }));
  const { local, remote } = provider;
  [1, 2, 3].forEach((n) => local.pages.set(n, page(last - MIN, `local ${n}`)));
  [1, 2, 4].forEach((n) => remote.pages.set(n, page(last - MIN, `remote ${n}`)));
  local.pages.get(2).time = last + MIN;
  remote.pages.get(2).time = last + 2 * MIN;
  remote.files.set('app-settings.json', page(last + MIN, 'settings'));

  assert.equal(C.cloudSync.getState().connected, true);
  assert.equal(C.cloudSync.getState().provider, 'folder');
  assert.equal(await C.cloudSync.performSync(), true);

  assert.deepEqual(toasts, [['Conflict on Page 2! Remote version saved as Page 5.', 'warn'], ['Sync complete!', 'success']]);
  assert.equal(local.pages.get(5).text, 'remote 2');
  assert.equal(remote.pages.get(2).text, 'local 2');
  assert.equal(local.pages.get(2).text, 'local 2');
  assert.equal(local.pages.get(4).text, 'remote 4');
  assert.equal(remote.pages.get(3).text, 'local 3');
  assert.equal(local.files.get('app-settings.json').text, 'settings');
  // The fork copied in first, then the local page out; page 4 never taken for the fork.
  const forkAt = provider.calls.findIndex((c) => c[0] === 'pullAs');
  assert.deepEqual(provider.calls[forkAt], ['pullAs', 2, 5]);
  assert.deepEqual(provider.calls[forkAt + 1], ['push', 2]);
  assert.ok(C.state.totalPages >= 5);
  const meta = JSON.parse(fs.readFileSync(metaFile, 'utf8'));
  assert.equal(meta.keep, 'me');
  assert.equal(meta.lastSync, C.cloudSync.getState().lastSyncTime);
  for (const key of ['page_1', 'page_2', 'page_3', 'page_4', 'app-settings.json']) {
    assert.equal(meta.entrySyncTimes[key], meta.lastSync, key);
    assert.ok(Array.isArray(meta.seenTimes[key]), key);
  }
  assert.equal(meta.entrySyncTimes.page_5, undefined);
  assert.deepEqual(provider.meta.entrySyncTimes, meta.entrySyncTimes);

  // A second run copies the fork out and nothing else.
  provider.calls.length = 0;
  assert.equal(await C.cloudSync.performSync(), true);
  assert.deepEqual(provider.calls, [['push', 5]]);
}));

test('a fork copy that fails ends the sync: local page never pushed, metadata unchanged', () => withEngine(async ({ C, toasts, provider, metaFile }) => {
  const last = Date.now() - 10 * MIN;
  const before = JSON.stringify({ lastSync: last, pageSyncTimes: { page_2: last }, entrySyncTimes: { page_2: last } });
  fs.writeFileSync(metaFile, before);
  provider.local.pages.set(2, page(last + MIN, 'local 2'));
  provider.remote.pages.set(2, page(last + 2 * MIN, 'remote 2'));
  provider.copyPageFromRemoteAs = () => ({ success: false, error: 'disk full' });
  for (const failing of [
    () => ({ success: false, error: 'disk full' }),
    () => ({ ok: false, error: 'disk full' }),
    () => { throw new Error('disk full'); },
  ]) {
    provider.copyPageFromRemoteAs = failing;
    toasts.length = 0;
    assert.equal(await C.cloudSync.performSync(), false);
    assert.deepEqual(toasts.at(-1), ['Sync failed: disk full', 'error']);
    assert.equal(provider.calls.filter((c) => c[0] === 'push').length, 0);
    assert.equal(provider.remote.pages.get(2).text, 'remote 2');
    assert.equal(fs.readFileSync(metaFile, 'utf8'), before);
    assert.equal(provider.meta, null);
    assert.equal(C.cloudSync.getState().error, 'disk full');
    assert.equal(C.cloudSync.getState().syncing, false);
    assert.equal(C.cloudSync.getState().pendingChanges, true);
  }
  provider.copyPageFromRemoteAs = () => false;
  assert.equal(await C.cloudSync.performSync(), false);
  assert.match(toasts.at(-1)[0], /^Sync failed: copying page 2 in as page 3 failed$/);
}));

for (const keepTimes of [false, true]) test(`a remote clock 10 minutes behind cannot hide a change: the page is forked${keepTimes ? ' (copies keep times)' : ''}`, () => withEngine(async ({ C, toasts, provider }) => {
  provider.copiesKeepTimes = keepTimes;
  const t0 = Date.now() - 30 * MIN;
  provider.local.pages.set(1, page(t0, 'base'));
  assert.equal(await C.cloudSync.performSync(), true);
  assert.equal(provider.remote.pages.get(1).text, 'base');
  // Both sides edit page 1 after the sync; the other machine's clock runs 10 minutes slow,
  // so its time lies before the last sync.
  provider.local.pages.set(1, page(Date.now() + MIN, 'mine'));
  provider.remote.pages.set(1, page(Date.now() + 2 * MIN - 10 * MIN, 'theirs'));
  toasts.length = 0;
  assert.equal(await C.cloudSync.performSync(), true);
  assert.equal(toasts[0][0], 'Conflict on Page 1! Remote version saved as Page 2.');
  assert.equal(provider.local.pages.get(2).text, 'theirs');
  assert.equal(provider.remote.pages.get(1).text, 'mine');
  // Only one side changed: a plain copy, whatever the clocks say.
  provider.remote.pages.set(1, page(Date.now() - 20 * MIN, 'theirs again'));
  provider.calls.length = 0;
  assert.equal(await C.cloudSync.performSync(), true);
  assert.deepEqual(provider.calls, [['pull', 1], ['push', 2]]);
  assert.equal(provider.local.pages.get(1).text, 'theirs again');
}));

test('a page left out by the allowlist and allowed again is no false conflict', () => withEngine(async ({ C, toasts, provider }) => {
  const t0 = Date.now() - 30 * MIN;
  provider.local.pages.set(1, page(t0, 'a'));
  provider.local.pages.set(2, page(t0, 'b'));
  assert.equal(await C.cloudSync.performSync(), true);
  C.cloudSync.getState().syncPages = [1];
  assert.equal(await C.cloudSync.performSync(), true);
  C.cloudSync.getState().syncPages = null;
  provider.calls.length = 0;
  toasts.length = 0;
  assert.equal(await C.cloudSync.performSync(), true);
  assert.deepEqual(provider.calls, []);
  assert.deepEqual(toasts, [['Sync complete!', 'success']]);
}));

test('unsafe remote names are skipped, never copied', () => withEngine(async ({ C, provider }) => {
  provider.listRemoteBookIds = () => ['..\\..\\x', '..', 'ok'];
  const asked = [];
  provider.listLocalBookPages = (id) => { asked.push(id); return []; };
  provider.listRemoteBookPages = (id) => { asked.push(id); return []; };
  provider.getLocalBookPageModTime = () => 0;
  provider.getRemoteBookPageModTime = () => 0;
  provider.listRemoteOverlayFiles = (dir) => (dir === 'frame-themes' ? [{ relPath: '../../evil.css', name: 'evil.css' }] : []);
  const warned = [];
  const warn = console.warn;
  console.warn = (...a) => warned.push(a.join(' '));
  try {
    assert.equal(await C.cloudSync.performSync(), true);
  } finally {
    console.warn = warn;
  }
  assert.deepEqual(asked, ['ok', 'ok']);
  assert.ok(warned.includes('[sync] skipped unsafe name: ..\\..\\x'));
  assert.ok(warned.some((w) => w.includes('evil.css')));
  assert.equal(provider.calls.length, 0);
}));

test('automatic sync after a save: one save gives exactly one sync', () => withEngine(async ({ C, window, toasts, provider }) => {
  provider.local.pages.set(1, page(Date.now() - MIN, 'x'));
  let timer = null;
  let scheduled = 0;
  // The save wrapper that automatic sync will install: pending and a sync soon after, unless
  // the save is the sync's own.
  C.wrap('savePage', (previous) => async function savePage(n) {
    const result = await previous(n);
    if (!C.cloudSync.isSyncSave()) {
      C.cloudSync.getState().pendingChanges = true;
      scheduled += 1;
      window.clearTimeout(timer);
      timer = window.setTimeout(() => C.cloudSync.performSync(), 20);
    }
    return result;
  });
  let syncs = 0;
  const isAvailable = provider.isAvailable;
  provider.isAvailable = () => { syncs += 1; return isAvailable(); };
  addNote({ C, window }, 10, 10, 50, 50, 'one');
  await C.savePage(1);
  // Edited again before the sync starts: the sync saves it itself.
  addNote({ C, window }, 80, 10, 50, 50, 'two');
  for (let waited = 0; toasts.length === 0 && waited < 5000; waited += 20) await new Promise((r) => setTimeout(r, 20));
  await new Promise((r) => setTimeout(r, 200)); // time for a second sync, were one scheduled
  assert.equal(syncs, 1);
  assert.equal(scheduled, 1);
  assert.equal(C.state.isDirty, false);
  assert.equal(C.cloudSync.getState().pendingChanges, false);
  assert.deepEqual(toasts, [['Sync complete!', 'success']]);
}));

test('an unavailable folder stops before anything is saved or copied', () => withEngine(async ({ C, window, toasts, provider }) => {
  provider.isAvailable = () => false;
  addNote({ C, window }, 10, 10, 50, 50, 'one');
  assert.equal(await C.cloudSync.performSync(), false);
  assert.equal(C.state.isDirty, true);
  assert.equal(C.cloudSync.getState().error, 'Sync folder not available');
  assert.deepEqual(toasts, [['Sync folder not available', 'warn']]);
  assert.equal(provider.calls.length, 0);
}));

test('the open page follows a pull, unless it changed during the sync: then it forks next time', () => withEngine(async ({ C, window, toasts, provider }) => {
  const t0 = Date.now() - 30 * MIN;
  provider.local.pages.set(1, page(t0, 'base'));
  assert.equal(await C.cloudSync.performSync(), true);
  const loads = [];
  C.wrap('loadPage', (previous) => async function loadPage(n) { loads.push(n); return previous(n); });
  provider.remote.pages.set(1, page(Date.now() - MIN, 'theirs'));
  assert.equal(await C.cloudSync.performSync(), true);
  assert.deepEqual(loads, [1]);
  assert.equal(provider.local.pages.get(1).text, 'theirs');

  // Changed on screen while the sync runs: not pulled, still pending.
  provider.remote.pages.set(1, page(Date.now() - MIN / 2, 'theirs 2'));
  const list = provider.listRemotePages;
  provider.listRemotePages = () => { addNote({ C, window }, 10, 10, 50, 50, 'typed'); return list(); };
  loads.length = 0;
  assert.equal(await C.cloudSync.performSync(), true);
  provider.listRemotePages = list;
  assert.deepEqual(loads, []);
  assert.equal(provider.local.pages.get(1).text, 'theirs');
  assert.equal(C.cloudSync.getState().pendingChanges, true);
  // The next sync saves it (local changed) and forks the remote version.
  provider.getLocalPageModTime = (n) => (n === 1 && C.state.isDirty === false ? Date.now() : (provider.local.pages.get(n) || { time: 0 }).time);
  toasts.length = 0;
  assert.equal(await C.cloudSync.performSync(), true);
  assert.equal(toasts[0][0], 'Conflict on Page 1! Remote version saved as Page 2.');
  assert.equal(provider.local.pages.get(2).text, 'theirs 2');
}));

test('books: a book page changed on both sides forks inside its book; book.json and a deleted setup file come back', () => withEngine(async ({ C, toasts, provider, metaFile }) => {
  const last = Date.now() - 10 * MIN;
  fs.writeFileSync(metaFile, JSON.stringify({ lastSync: last, entrySyncTimes: { 'books/b1/page_1': last } }));
  const books = { local: new Map([['b1', new Map([[1, page(last + MIN, 'mine')]])]]), remote: new Map([['b1', new Map([[1, page(last + 2 * MIN, 'theirs')], [3, page(last - MIN, 'three')]])], ['b2', new Map([[1, page(last - MIN, 'b2 one')]])]]) };
  const side = (s, id) => { if (!books[s].has(id)) books[s].set(id, new Map()); return books[s].get(id); };
  Object.assign(provider, {
    listLocalBookIds: () => [...books.local.keys()],
    listRemoteBookIds: () => [...books.remote.keys()],
    listLocalBookPages: (id) => [...side('local', id).keys()],
    listRemoteBookPages: (id) => [...side('remote', id).keys()].map((n) => `page_${n}`),
    getLocalBookPageModTime: (id, n) => (side('local', id).get(n) || { time: 0 }).time,
    getRemoteBookPageModTime: (id, n) => (side('remote', id).get(n) || { time: 0 }).time,
    copyBookPageToRemote: (id, n) => { provider.calls.push(['bookPush', id, n]); side('remote', id).set(n, { ...side('local', id).get(n) }); },
    copyBookPageFromRemote: (id, n) => { provider.calls.push(['bookPull', id, n]); side('local', id).set(n, { ...side('remote', id).get(n) }); },
    copyBookPageFromRemoteAs: (id, n, m) => { provider.calls.push(['bookPullAs', id, n, m]); side('local', id).set(m, { ...side('remote', id).get(n) }); },
  });
  provider.remote.files.set('books/b1/book.json', page(last - MIN, 'book'));
  provider.remote.files.set('fill-skins.json', page(last - MIN, 'skins'));
  const totalBefore = C.state.totalPages;
  assert.equal(await C.cloudSync.performSync(), true);
  assert.deepEqual(toasts, [['Conflict on book page 1! Remote version saved as page 2.', 'warn'], ['Sync complete!', 'success']]);
  assert.equal(books.local.get('b1').get(2).text, 'theirs');
  assert.equal(books.remote.get('b1').get(1).text, 'mine');
  assert.equal(books.local.get('b1').get(3).text, 'three');
  assert.equal(books.local.get('b2').get(1).text, 'b2 one');
  assert.equal(provider.local.files.get('books/b1/book.json').text, 'book');
  assert.equal(provider.local.files.get('fill-skins.json').text, 'skins');
  assert.equal(C.state.totalPages, totalBefore);
  // Deleted locally: copied back, never deleted on the other side.
  provider.local.files.delete('fill-skins.json');
  provider.calls.length = 0;
  assert.equal(await C.cloudSync.performSync(), true);
  assert.deepEqual(provider.calls, [['bookPush', 'b1', 2], ['pullFile', 'fill-skins.json']]);
  assert.equal(provider.remote.files.get('fill-skins.json').text, 'skins');
}));

for (const keepTimes of [false, true]) test(`a copy refused for a link skips that entry only, names it, and is tried again; a saved fork is not made twice${keepTimes ? ' (copies keep times)' : ''}`, () => withEngine(async ({ C, toasts, provider, metaFile }) => {
  provider.copiesKeepTimes = keepTimes;
  const last = Date.now() - 10 * MIN;
  fs.writeFileSync(metaFile, JSON.stringify({ lastSync: last, entrySyncTimes: { page_2: last } }));
  const { local, remote } = provider;
  local.pages.set(1, page(last + MIN, 'one'));
  local.pages.set(2, page(last + MIN, 'mine'));
  remote.pages.set(2, page(last + 2 * MIN, 'theirs'));
  local.pages.set(4, page(last + MIN, 'four'));
  remote.files.set('app-settings.json', page(last + MIN, 'settings'));
  local.files.set('fill-skins.json', page(last + MIN, 'skins'));
  const refused = new Set(['push 1', 'push 2', 'pullFile app-settings.json']);
  const refusing = (what, path, copy) => (arg) => {
    if (refused.has(`${what} ${arg}`)) throw new Error(`link refused: ${path(arg)}`);
    return copy(arg);
  };
  provider.copyPageToRemote = refusing('push', (n) => `/m/page_${n}`, provider.copyPageToRemote);
  provider.copyFileFromRemote = refusing('pullFile', (rel) => `/m/${rel}`, provider.copyFileFromRemote);

  assert.equal(await C.cloudSync.performSync(), true);
  assert.deepEqual(toasts, [['Conflict on Page 2! Remote version saved as Page 5.', 'warn'],
    ['Sync complete! Skipped 3 links: /m/page_1, /m/page_2, /m/app-settings.json', 'warn']]);
  assert.equal(remote.pages.get(4).text, 'four');
  assert.equal(remote.files.get('fill-skins.json').text, 'skins');
  assert.equal(local.pages.get(5).text, 'theirs');
  const meta = JSON.parse(fs.readFileSync(metaFile, 'utf8'));
  assert.equal(meta.entrySyncTimes.page_1, undefined);
  assert.equal(meta.entrySyncTimes['app-settings.json'], undefined);
  assert.equal(meta.entrySyncTimes.page_2, meta.lastSync, 'the fork is saved: page 2 is no conflict next time');
  assert.equal(remote.pages.get(2).text, 'theirs');

  toasts.length = 0;
  provider.calls.length = 0;
  refused.clear();
  assert.equal(await C.cloudSync.performSync(), true);
  assert.deepEqual(toasts, [['Sync complete!', 'success']]);
  assert.deepEqual(provider.calls, [['push', 1], ['push', 2], ['push', 5], ['pullFile', 'app-settings.json']]);
  assert.equal(remote.pages.get(2).text, 'mine');
  assert.deepEqual([...C.cloudSync.getState().skippedLinks], []);
}));
