'use strict';
// The folder provider's batched runs, over real folders, with a host that lists whole trees
// and copies in batches (as the file service does: links refused per file, each file renamed
// into place whole with its time). The decisions must be those of the copies one by one.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { bootApp } = require('../page-fixtures.js');
const { listingHost } = require('./sync-bridge.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const TMP = fs.realpathSync(os.tmpdir());

// The path, or a folder between the temporary folder and it, is a link.
function linkOnTheWay(p) {
  let at = TMP;
  for (const name of path.relative(TMP, p).split(path.sep)) {
    at = path.join(at, name);
    try {
      if (fs.lstatSync(at).isSymbolicLink()) return true;
    } catch {
      return false;
    }
  }
  return false;
}

function batchHost(calls) {
  const safe = (rel) => rel.split('/').every((s) => s && s !== '.' && s !== '..' && !/[\\\0]/.test(s));
  return {
    readDirSync: (p) => (fs.existsSync(p) ? fs.readdirSync(p, { withFileTypes: true }).map((e) => ({
      name: e.name, isDir: e.isDirectory(), isLink: e.isSymbolicLink(), ext: '' })) : []),
    listSubdirs: () => [],
    fileExists: (p) => fs.existsSync(p),
    readFile: (p) => fs.readFileSync(p, 'utf8'),
    writeFile: (p, data) => { fs.writeFileSync(p, data); return true; },
    ensureDir: (p) => { fs.mkdirSync(p, { recursive: true }); return true; },
    getFileModTime: () => { throw new Error('a batched run reads times from its listings'); },
    copyFile: () => { throw new Error('a batched run copies in batches'); },
    rename: (a, b) => { fs.renameSync(a, b); return true; },
    onFolderSyncProgress: (cb) => { calls.progress = cb; },
    syncListTree: listingHost(calls).syncListTree,
    async syncCopyBatch(from, to, sources, targets, batchId) {
      calls.push(['copy', from, to, sources.length]);
      const results = sources.map((src, i) => {
        if (!safe(src) || !safe(targets[i])) return { error: `unsafe path: ${safe(src) ? targets[i] : src}` };
        const a = `${from}/${src}`;
        const b = `${to}/${targets[i]}`;
        if (linkOnTheWay(a)) return { error: `link refused: ${a}` };
        fs.mkdirSync(path.dirname(b), { recursive: true });
        if (linkOnTheWay(b)) return { error: `link refused: ${b}` };
        fs.copyFileSync(a, `${b}.tmp`);
        const st = fs.statSync(a);
        fs.utimesSync(`${b}.tmp`, st.atime, st.mtime);
        fs.renameSync(`${b}.tmp`, b);
        return { ok: true };
      });
      if (calls.progress) calls.progress({ batchId, done: sources.length, total: sources.length });
      return { results };
    },
  };
}

test('a batched sync pushes, pulls and forks as one by one would, in a few host calls, links skipped and named', async () => {
  const calls = [];
  const app = await bootApp({ api: batchHost(calls) });
  const { C, dataDir } = app;
  const mirror = fs.mkdtempSync(path.join(TMP, 'vantrel-ui-batch-'));
  const toasts = [];
  await C.cloudSync.whenStarted();
  C.cloudSync.showNotification = (text) => { toasts.push(text); };
  try {
    C.folderSync.setSyncFolder(mirror);
    Object.assign(C.cloudSync.getState(), { connected: true, provider: 'folder' });
    const page = (text) => JSON.stringify({ items: [], text });
    const write = (file, text, time) => {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, text);
      if (time) fs.utimesSync(file, time, time);
    };
    // Page 1 only here; page 2 only there; page 3 changed on both sides since the last sync;
    // a book page there; a link in a local page and a link as the mirror's page_4 assets.
    write(path.join(dataDir, 'page_1', 'page.json'), page('local 1'));
    write(path.join(dataDir, 'page_1', 'assets', 'a.png'), 'a');
    write(path.join(dataDir, 'page_1', 'empty', '.keep'), '');
    fs.symlinkSync(path.join(dataDir, 'page_1', 'assets', 'a.png'), path.join(dataDir, 'page_1', 'k.png'));
    write(path.join(mirror, 'page_2', 'page.json'), page('remote 2'));
    write(path.join(dataDir, 'page_3', 'page.json'), page('local 3'), 1700000000);
    write(path.join(mirror, 'page_3', 'page.json'), page('remote 3'), 1700000500);
    write(path.join(mirror, 'page_3', 'assets', 'r.png'), 'r');
    write(path.join(mirror, 'books', 'B', 'page_1', 'page.json'), page('book page'));
    write(path.join(mirror, 'books', 'B', 'book.json'), '{"title":"B"}');
    write(path.join(dataDir, 'app-settings.json'), '{"theme":"x"}');
    write(path.join(dataDir, '.sync-metadata-local'), JSON.stringify({ lastSync: 1650000000000,
      entrySyncTimes: { page_3: 1650000000000 } }));
    const elsewhere = fs.mkdtempSync(path.join(TMP, 'vantrel-ui-elsewhere-'));
    write(path.join(mirror, 'page_4', 'page.json'), page('remote 4'));
    fs.symlinkSync(elsewhere, path.join(mirror, 'page_4', 'assets'));

    const progress = [];
    const seen = C.cloudSync.getState();
    const update = C.cloudSync.updateButton;
    C.cloudSync.updateButton = () => { if (seen.progress) progress.push(plain(seen.progress)); };
    try {
      assert.equal(await C.cloudSync.performSync(), true, JSON.stringify(toasts));
    } finally {
      C.cloudSync.updateButton = update;
    }
    const read = (...p) => fs.readFileSync(path.join(...p), 'utf8');
    assert.equal(read(mirror, 'page_1', 'page.json'), page('local 1'));
    assert.equal(read(mirror, 'page_1', 'assets', 'a.png'), 'a');
    assert.ok(fs.existsSync(path.join(mirror, 'page_1', 'empty')));
    assert.equal(fs.existsSync(path.join(mirror, 'page_1', 'k.png')), false);
    assert.equal(read(dataDir, 'page_2', 'page.json'), page('remote 2'));
    // The fork: the remote page 3 whole as page 5 here, the local one on both sides as page 3.
    assert.equal(read(dataDir, 'page_5', 'page.json'), page('remote 3'));
    assert.equal(read(dataDir, 'page_5', 'assets', 'r.png'), 'r');
    assert.equal(read(mirror, 'page_3', 'page.json'), page('local 3'));
    assert.deepEqual(fs.readdirSync(dataDir).filter((n) => n.startsWith('.sync-fork-')), []);
    assert.equal(read(dataDir, 'books', 'B', 'page_1', 'page.json'), page('book page'));
    assert.equal(read(dataDir, 'books', 'B', 'book.json'), '{"title":"B"}');
    assert.equal(read(mirror, 'app-settings.json'), '{"theme":"x"}');
    assert.equal(read(dataDir, 'page_4', 'page.json'), page('remote 4'));
    assert.deepEqual(fs.readdirSync(elsewhere), []);
    assert.equal(fs.existsSync(path.join(dataDir, 'page_4', 'assets')), false);
    assert.deepEqual(new Set(plain(C.cloudSync.getState().skippedLinks)), new Set([
      path.join(dataDir, 'page_1', 'k.png'), path.join(mirror, 'page_4', 'assets')]));
    assert.ok(toasts.includes('Conflict on Page 3! Remote version saved as Page 5.'), JSON.stringify(toasts));
    // Two listings, and a few batches (a part of the run at a time, pulls before pushes).
    assert.equal(calls.filter((c) => c[0] === 'list').length, 2);
    assert.ok(calls.filter((c) => c[0] === 'copy').length <= 8, JSON.stringify(calls));
    assert.ok(progress.length > 0);

    // The next sync sends the fork; the one after lists both sides and copies nothing.
    calls.length = 0;
    assert.equal(await C.cloudSync.performSync(), true);
    assert.equal(read(mirror, 'page_5', 'page.json'), page('remote 3'));
    calls.length = 0;
    toasts.length = 0;
    assert.equal(await C.cloudSync.performSync(), true);
    assert.deepEqual(calls.map((c) => c[0]), ['list', 'list']);
    assert.ok(toasts[0].startsWith('Sync complete!'), JSON.stringify(toasts));
    fs.rmSync(elsewhere, { recursive: true, force: true });
  } finally {
    C.state.autosaveTimer && app.window.clearInterval(C.state.autosaveTimer);
    fs.rmSync(mirror, { recursive: true, force: true });
    app.close();
  }
});
