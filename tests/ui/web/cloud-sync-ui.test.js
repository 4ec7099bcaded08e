'use strict';
// The cloud sync button, its setup dialog, the state file and the save wrappers.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bootApp, addNote } = require('../page-fixtures.js');
const { syncBridge } = require('./sync-bridge.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const tick = () => new Promise((r) => setTimeout(r, 0));

async function withUi(fn, options = {}) {
  const oauth = options.oauth || { configured: false, error: 'google-oauth.json still has placeholder credentials' };
  const app = await bootApp({
    seed: options.seed,
    api: { ...syncBridge(new Set()), googleOauthClientConfig: async () => oauth, ...(options.api || {}) },
  });
  const { C } = app;
  await C.cloudSync.whenStarted();
  const notes = [];
  const shown = C.cloudSync.showNotification;
  C.cloudSync.showNotification = (text, kind) => {
    notes.push([text, kind]);
    return shown(text, kind);
  };
  try {
    await fn({ ...app, notes, button: app.window.document.getElementById('btn-cloud-sync') });
  } finally {
    C.state.autosaveTimer && app.window.clearInterval(C.state.autosaveTimer);
    app.close();
  }
}

async function until(check, what) {
  for (let i = 0; i < 400; i += 1) {
    const value = check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`timed out waiting for ${what}`);
}

test('the button\'s five looks, first matching row winning', () => withUi(async ({ C }) => {
  const look = C.cloudSync.buttonLook;
  const at1405 = new Date(2026, 0, 5, 14, 5).getTime();
  const rows = [
    [{ connected: false, syncing: true }, false, ['cloud', null, 'Set up Google Drive or folder sync']],
    [{ connected: true, provider: 'googledrive', driveOk: false, syncing: true }, false, ['alert', 'sync-yellow', 'Drive token invalid \u2014 sign in again']],
    [{ connected: true, provider: 'folder', driveOk: true, pendingChanges: true }, true, ['alert', 'sync-yellow', 'Sync folder not available']],
    [{ connected: true, provider: 'folder', driveOk: true, syncing: true, pendingChanges: true }, false, ['arrows', 'sync-spinning-btn', 'Syncing...']],
    [{ connected: true, provider: 'folder', driveOk: true, pendingChanges: true }, false, ['arrows', 'sync-yellow', 'Pending changes -- click to sync']],
    [{ connected: true, provider: 'googledrive', driveOk: true, lastSyncTime: at1405 }, false, ['arrows', 'sync-green', 'Synced (last: 14:05)']],
    [{ connected: true, provider: 'folder', driveOk: true, lastSyncTime: null }, false, ['arrows', 'sync-green', 'Synced (last: unknown)']],
  ];
  for (const [state, missing, [icon, cls, title]] of rows) {
    assert.deepEqual(plain(look(state, missing)), { icon, cls, title }, JSON.stringify(state));
  }
  const long = `/home/someone/${'x'.repeat(46)}`;
  assert.equal(long.length, 60);
  assert.equal(C.cloudSync.shortPath(long), `...${long.slice(-42)}`);
  assert.equal(C.cloudSync.shortPath('/short/path'), '/short/path');
  assert.deepEqual(plain(C.cloudSync.toggledAllowlist(null, [1, 2, 3, 4], 3, false)), [1, 2, 4]);
  assert.deepEqual(plain(C.cloudSync.toggledAllowlist([1, 2], [1, 2, 3], 3, true)), [1, 2, 3]);
  assert.deepEqual(plain(C.cloudSync.stateFromSaved({ connected: true, syncFolder: '/m', syncPages: [3, '1', 0] })),
    { connected: true, autoSync: false, lastSyncTime: null, syncFolder: '/m', provider: 'folder', syncPages: [1, 3] });
}));

test('with no state file: the plain cloud; a click opens the not-connected dialog with the configuration hint', () => withUi(async ({ window, button }) => {
  assert.equal(button.title, 'Set up Google Drive or folder sync');
  assert.equal(button.querySelector('svg').dataset.icon, 'cloud');
  assert.equal(button.className, '');
  button.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
  const dialog = window.document.getElementById('cloud-sync-dialog');
  assert.ok(dialog);
  const texts = Array.from(dialog.querySelectorAll('button'), (b) => b.textContent);
  assert.deepEqual(texts, ['Sign in with Google', 'Choose Sync Folder', 'Close']);
  assert.match(dialog.querySelector('.cloud-sync-text').textContent, /^Back up pages, books, and app setup\. Sign in with Google Drive \(files this app creates in VantrelMagic\) or choose a folder/);
  await until(() => dialog.querySelector('.cloud-sync-hint').textContent, 'the hint');
  assert.equal(dialog.querySelector('.cloud-sync-hint').textContent, 'google-oauth.json still has placeholder credentials');
  // Keys stay in the dialog; Escape closes it.
  let reached = 0;
  window.document.addEventListener('keydown', () => { reached += 1; });
  dialog.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'a', bubbles: true }));
  dialog.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(reached, 0);
  assert.equal(window.document.getElementById('cloud-sync-dialog'), null);
  // Right-click opens it too, without the context menu.
  const ctx = new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  button.dispatchEvent(ctx);
  assert.equal(ctx.defaultPrevented, true);
  assert.ok(window.document.getElementById('cloud-sync-dialog'));
}));

test('"Sign in with Google" without a usable client: the error, no sign-in window', () => withUi(async ({ C, window, notes }) => {
  let asked = 0;
  C.api.cloudOAuthAuthorize = async () => { asked += 1; return { success: false, error: 'x' }; };
  C.cloudSync.showSetupDialog();
  const dialog = window.document.getElementById('cloud-sync-dialog');
  dialog.querySelector('.cloud-sync-google').click();
  await until(() => notes.length, 'a notification');
  assert.deepEqual(notes, [['google-oauth.json still has placeholder credentials', 'error']]);
  assert.equal(asked, 0);
}));

test('a saved folder connection whose folder configuration was cleared starts not connected', () => withUi(async ({ C, button }) => {
  assert.equal(C.cloudSync.getState().connected, false);
  assert.equal(C.cloudSync.getState().provider, null);
  assert.equal(button.title, 'Set up Google Drive or folder sync');
}, { seed(dir) {
  fs.writeFileSync(path.join(dir, '.cloud-sync-state'), JSON.stringify({ connected: true, provider: 'folder', syncFolder: '/gone', autoSync: true }));
  fs.writeFileSync(path.join(dir, '.folder-sync-config'), '{}');
} }));

test('automatic sync: two saves 2 s apart run one sync 5 s after the second; the sync\'s own save schedules none', () => withUi(async ({ C, window, button, dataDir }) => {
  C.folderSync.setSyncFolder(dataDir);
  Object.assign(C.cloudSync.getState(), { connected: true, provider: 'folder', autoSync: true, pendingChanges: false });
  const timers = new Map();
  let clock = 0;
  let nextId = 1;
  const realSet = window.setTimeout;
  const realClear = window.clearTimeout;
  window.setTimeout = (fn, ms) => {
    if (ms !== 5000) return realSet(fn, ms);
    timers.set(nextId, { fn, at: clock + ms });
    return nextId++;
  };
  window.clearTimeout = (id) => { if (!timers.delete(id)) realClear(id); };
  let syncs = 0;
  C.cloudSync.performSync = async () => { syncs += 1; return true; };
  try {
    addNote({ C, window }, 10, 10, 40, 40, 'a');
    assert.equal(button.title, 'Pending changes -- click to sync');
    assert.ok(button.classList.contains('sync-yellow'));
    await C.savePage(1);
    clock += 2000;
    await C.savePage(1);
    assert.equal(timers.size, 1);
    const [timer] = timers.values();
    assert.equal(timer.at, 7000);
    timers.clear();
    timer.fn();
    await until(() => syncs === 1, 'the sync');
    await tick();
    assert.equal(syncs, 1);
    const isSyncSave = C.cloudSync.isSyncSave;
    C.cloudSync.isSyncSave = () => true;
    await C.savePage(1);
    C.cloudSync.isSyncSave = isSyncSave;
    assert.equal(timers.size, 0);
  } finally {
    window.setTimeout = realSet;
    window.clearTimeout = realClear;
  }
}));

test('the page checklist: unchecking page 3 of 1 to 4 stores [1, 2, 4]; Select all and none; disconnect', () => withUi(async ({ C, window, dataDir, notes }) => {
  C.folderSync.setSyncFolder(dataDir); // any existing folder will do
  Object.assign(C.cloudSync.getState(), { connected: true, provider: 'folder', syncFolder: '/a/mirror' });
  const mirror = fs.mkdtempSync(path.join(path.dirname(dataDir), 'mirror-'));
  C.folderSync.setSyncFolder(mirror);
  for (let n = 1; n <= 4; n += 1) fs.mkdirSync(path.join(dataDir, `page_${n}`), { recursive: true });
  C.cloudSync.showSetupDialog();
  const dialog = window.document.getElementById('cloud-sync-dialog');
  assert.equal(dialog.querySelector('.cloud-sync-provider').textContent, '/a/mirror');
  assert.deepEqual(Array.from(dialog.querySelectorAll('.cloud-sync-footer button'), (b) => b.textContent),
    ['Sync Now', 'Change Folder', 'Disconnect', 'Close']);
  const rows = () => Array.from(dialog.querySelectorAll('.cloud-sync-page'));
  await until(() => rows().length === 4 && rows().every((r) => r.querySelector('.cloud-sync-page-status').textContent !== '\u2026'), 'the rows');
  assert.deepEqual(rows().map((r) => r.querySelector('.cloud-sync-page-status').textContent), ['idle', 'idle', 'idle', 'idle']);
  const box3 = rows()[2].querySelector('input');
  box3.checked = false;
  box3.dispatchEvent(new window.Event('change'));
  assert.deepEqual(plain(C.cloudSync.getState().syncPages), [1, 2, 4]);
  await until(() => fs.existsSync(path.join(dataDir, '.cloud-sync-state')) &&
    JSON.parse(fs.readFileSync(path.join(dataDir, '.cloud-sync-state'), 'utf8')).syncPages, 'the saved list');
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dataDir, '.cloud-sync-state'), 'utf8')).syncPages, [1, 2, 4]);
  await until(() => rows().length === 4 && rows()[2].querySelector('.cloud-sync-page-status').textContent === 'skipped', 'skipped');
  Array.from(dialog.querySelectorAll('.cloud-sync-pages-head button')).find((b) => b.textContent === 'Select none').click();
  assert.deepEqual(plain(C.cloudSync.getState().syncPages), []);
  Array.from(dialog.querySelectorAll('.cloud-sync-pages-head button')).find((b) => b.textContent === 'Select all').click();
  assert.equal(C.cloudSync.getState().syncPages, null);

  const auto = dialog.querySelector('.cloud-sync-auto');
  auto.checked = true;
  auto.dispatchEvent(new window.Event('change'));
  assert.equal(C.cloudSync.getState().autoSync, true);

  Array.from(dialog.querySelectorAll('.cloud-sync-footer button')).find((b) => b.textContent === 'Disconnect').click();
  await until(() => notes.length, 'the notification');
  assert.deepEqual(notes, [['Sync disconnected.', 'info']]);
  const s = C.cloudSync.getState();
  assert.deepEqual([s.connected, s.provider, s.syncFolder, s.autoSync, s.lastSyncTime], [false, null, null, false, null]);
  await until(() => JSON.parse(fs.readFileSync(path.join(dataDir, '.cloud-sync-state'), 'utf8')).connected === false, 'saved');
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dataDir, '.folder-sync-config'), 'utf8')), {});
  const toast = window.document.querySelector('.cloud-sync-toast');
  assert.ok(toast.classList.contains('cloud-sync-toast-info'));
  assert.equal(toast.textContent, 'Sync disconnected.');
}));
