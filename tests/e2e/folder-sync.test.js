'use strict';
// Folder sync in the real window: the folder chosen in the real dialog, a first and a second
// sync, a pull onto the page on screen, what a hostile mirror cannot do, and links on either
// side skipped and named while the rest syncs.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { chooseSyncFolderInDialog, connectFolderSync } = require('./helpers/dialogs');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp, reload } = require('./helpers/canvas');
const { installProbe } = require('./helpers/probe');

const sync = (app) => app.evaluate(async () => {
  const toasts = [];
  const C = window.Vantrel;
  const show = C.cloudSync.showNotification;
  C.cloudSync.showNotification = (text, kind) => { toasts.push(text); return show(text, kind); };
  try {
    const ok = await C.cloudSync.performSync();
    return { ok, toasts };
  } finally {
    C.cloudSync.showNotification = show;
  }
});

// Every file below a folder with its inode and time (a copy writes a new inode).
function snapshot(root) {
  const out = {};
  const walk = (dir) => {
    for (const name of fs.readdirSync(dir)) {
      const full = path.join(dir, name);
      const st = fs.lstatSync(full);
      if (st.isDirectory()) walk(full);
      else out[path.relative(root, full)] = [st.ino, Math.floor(st.mtimeMs)];
    }
  };
  walk(root);
  return out;
}

describe('folder sync', { timeout: 180000 }, () => {
  const session = useCanvasApp();
  let dataDir;
  let mirror;

  it('chooses the folder in the real dialog and stays connected after a reload', async () => {
    const { app } = session;
    dataDir = await app.evaluate(() => window.Vantrel.state.vantrelPath);
    mirror = path.join(session.home, 'Mirror');
    fs.mkdirSync(mirror);
    const chosen = await chooseSyncFolderInDialog(app, mirror);
    assert.equal(chosen, mirror);
    await connectFolderSync(app, mirror);
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dataDir, '.folder-sync-config'), 'utf8')),
      { syncFolder: mirror });

    await reload(app);
    await app.evaluate(installProbe);
    const state = await app.evaluate(() => {
      const s = window.Vantrel.cloudSync.getState();
      return { connected: s.connected, provider: s.provider, folder: s.syncFolder };
    });
    assert.deepEqual(state, { connected: true, provider: 'folder', folder: mirror });
  });

  it('a first sync leaves equal times on both sides; a second copies nothing', async () => {
    const { app } = session;
    await app.evaluate(async () => {
      window.__addProbe(40, 40, 160, 80, 'local text');
      await window.Vantrel.savePage(1);
    });
    fs.writeFileSync(path.join(dataDir, 'app-settings.json'), '{"theme":"x"}');
    const first = await sync(app);
    assert.deepEqual(first, { ok: true, toasts: ['Sync complete!'] });
    for (const rel of ['page_1/page.json', 'app-settings.json']) {
      assert.equal(fs.statSync(path.join(mirror, rel)).mtimeMs, fs.statSync(path.join(dataDir, rel)).mtimeMs, rel);
    }
    const meta = JSON.parse(fs.readFileSync(path.join(mirror, 'sync-meta.json'), 'utf8'));
    assert.equal(meta.entrySyncTimes.page_1, meta.lastSync);
    assert.match(fs.readFileSync(path.join(mirror, 'sync-meta.json'), 'utf8'), /^\{\n {2}"lastSync"/);

    const before = [snapshot(mirror), snapshot(path.join(dataDir, 'page_1'))];
    delete before[0]['sync-meta.json'];
    const second = await sync(app);
    assert.deepEqual(second, { ok: true, toasts: ['Sync complete!'] });
    const after = [snapshot(mirror), snapshot(path.join(dataDir, 'page_1'))];
    delete after[0]['sync-meta.json'];
    assert.deepEqual(after, before);
  });

  it('the page on screen shows the remote text after a pull, and keeps it after the next save', async () => {
    const { app } = session;
    const remoteFile = path.join(mirror, 'page_1', 'page.json');
    const page = JSON.parse(fs.readFileSync(remoteFile, 'utf8'));
    page.items.find((e) => e.type === 'probe').label = 'remote text';
    fs.writeFileSync(remoteFile, JSON.stringify(page));
    const later = new Date(Date.now() + 60 * 1000);
    fs.utimesSync(remoteFile, later, later);

    assert.equal((await sync(app)).ok, true);
    const labels = await app.evaluate(() => window.Vantrel.state.selectableItems.map((it) => it.label));
    assert.deepEqual(labels, ['remote text']);
    const shown = await app.evaluate(() => document.querySelector('.selectable-item span').textContent);
    assert.equal(shown, 'remote text');
    await app.evaluate(async () => {
      window.Vantrel.markDirty();
      await window.Vantrel.savePage(1);
    });
    const saved = JSON.parse(fs.readFileSync(path.join(dataDir, 'page_1', 'page.json'), 'utf8'));
    assert.equal(saved.items.find((e) => e.type === 'probe').label, 'remote text');
  });

  it('excluded names, links and unsafe folder names in the mirror stay behind', async () => {
    const { app } = session;
    const appData = await app.evaluate(() => window.__VANTREL_APP_DATA_PATH__);
    const secret = path.join(appData, 'sync-secret.txt');
    fs.writeFileSync(secret, 'secret');
    fs.mkdirSync(path.join(mirror, 'page_2'));
    fs.writeFileSync(path.join(mirror, 'page_2', 'page.json'), '{"items":[]}');
    fs.writeFileSync(path.join(mirror, 'page_2', '.cloud-sync'), '{"accessToken":"t"}');
    fs.mkdirSync(path.join(mirror, 'page_3'));
    fs.writeFileSync(path.join(mirror, 'page_3', 'page.json'), '{"items":[]}');
    fs.symlinkSync(secret, path.join(mirror, 'page_3', 'k.txt'));
    const evil = path.join(mirror, 'books', '..\\..\\x', 'page_1');
    fs.mkdirSync(evil, { recursive: true });
    fs.writeFileSync(path.join(evil, 'page.json'), '{"items":[]}');

    const result = await sync(app);
    assert.deepEqual(result, { ok: true, toasts: [`Sync complete! Skipped 1 link: ${path.join(mirror, 'page_3', 'k.txt')}`] });
    assert.ok(fs.existsSync(path.join(dataDir, 'page_2', 'page.json')));
    assert.equal(fs.existsSync(path.join(dataDir, 'page_2', '.cloud-sync')), false);
    assert.ok(fs.existsSync(path.join(dataDir, 'page_3', 'page.json')));
    assert.equal(fs.existsSync(path.join(dataDir, 'page_3', 'k.txt')), false);
    // The start-up made books/ with its shelf file and marker; nothing of the mirror's came in.
    const books = path.join(dataDir, 'books');
    const broughtIn = fs.existsSync(books)
      ? fs.readdirSync(books).filter((n) => n !== 'library.json' && n !== '.migrated_v1') : [];
    assert.deepEqual(broughtIn, []);
    assert.equal(fs.existsSync(path.join(dataDir, 'x')), false);
    assert.equal(fs.existsSync(path.join(path.dirname(dataDir), 'x')), false);
    assert.equal(fs.readFileSync(secret, 'utf8'), 'secret');
    assert.equal(await app.evaluate(() => window.Vantrel.state.totalPages), 3);
  });
  it('a link among normal files on either side no longer stops the sync: it is skipped and named', async () => {
    const { app } = session;
    // A setup file that is a link to another file of the data folder, and a link beside a
    // normal file in an overlay folder of the mirror.
    fs.writeFileSync(path.join(dataDir, 'my-defaults.json'), '{"font":"y"}');
    fs.symlinkSync(path.join(dataDir, 'my-defaults.json'), path.join(dataDir, 'text-defaults.json'));
    fs.mkdirSync(path.join(mirror, 'frame-themes'));
    fs.writeFileSync(path.join(mirror, 'frame-themes', 'a.json'), '{"theme":"a"}');
    fs.symlinkSync(path.join(mirror, 'frame-themes', 'a.json'), path.join(mirror, 'frame-themes', 'b.json'));
    const settings = path.join(dataDir, 'app-settings.json');
    fs.writeFileSync(settings, '{"theme":"changed"}');
    const later = new Date(Date.now() + 2 * 60 * 1000);
    fs.utimesSync(settings, later, later);

    const links = [path.join(dataDir, 'text-defaults.json'), path.join(mirror, 'frame-themes', 'b.json')];
    const message = `Sync complete! Skipped 2 links: ${links.join(', ')}`;
    const result = await app.evaluate(async () => {
      const C = window.Vantrel;
      const ok = await C.cloudSync.performSync();
      const shown = Array.from(document.querySelectorAll('.cloud-sync-toast')).map((t) => t.textContent);
      return { ok, shown, skipped: (C.cloudSync.getState().skippedLinks || []).slice() };
    });
    assert.ok(result.ok && result.shown.includes(message), JSON.stringify(result.shown));
    assert.deepEqual(result.skipped, links);
    assert.equal(fs.readFileSync(path.join(mirror, 'app-settings.json'), 'utf8'), '{"theme":"changed"}');
    assert.equal(fs.readFileSync(path.join(dataDir, 'frame-themes', 'a.json'), 'utf8'), '{"theme":"a"}');
    assert.equal(fs.existsSync(path.join(mirror, 'text-defaults.json')), false);
    assert.equal(fs.existsSync(path.join(dataDir, 'frame-themes', 'b.json')), false);
    assert.ok(fs.lstatSync(path.join(dataDir, 'text-defaults.json')).isSymbolicLink());
  });
});
