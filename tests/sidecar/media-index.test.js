'use strict';
// The media index over the sidecar's protocol: roots kept across starts, a walk that finds
// only music files and never leaves a root through a link, ids from the canonical path, and
// the scan-done event.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { createMediaModule } = require('../../sidecar/modules/media');
const { startRunSidecar, until } = require('./python-helpers');

const idOf = (file) => crypto.createHash('sha256').update(file).digest('hex').slice(0, 24);

function tempDir(t, name) {
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), `vantrel-${name}-`)));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A library: music in several cases and depths, other files, and links in and out of it.
function library(t) {
  const base = tempDir(t, 'music');
  const root = path.join(base, 'Music');
  const outside = path.join(base, 'Music2');
  fs.mkdirSync(path.join(root, 'Album'), { recursive: true });
  fs.mkdirSync(outside);
  for (const f of ['a.mp3', 'Album/B.FLAC', 'Album/c.wav', 'notes.txt', 'cover.jpg', 'song.mp3.part']) {
    fs.writeFileSync(path.join(root, f), 'x');
  }
  fs.writeFileSync(path.join(outside, 'far.mp3'), 'x');
  fs.symlinkSync(path.join(outside, 'far.mp3'), path.join(root, 'link-out.mp3'));
  fs.symlinkSync(outside, path.join(root, 'folder-out'));
  fs.symlinkSync(path.join(root, 'a.mp3'), path.join(root, 'Album', 'again.mp3'));
  fs.symlinkSync(root, path.join(root, 'Album', 'loop'));
  return { root, outside };
}

test('a scan finds the music under a root, keeps the root and answers the catalog', async (t) => {
  const appData = tempDir(t, 'appdata');
  const { root } = library(t);
  const { op, parsed } = await startRunSidecar(t, [createMediaModule()], { appDataDir: appData });

  const scanned = await op('media-scan', { addRoot: path.join(root, 'Album', '..') });
  assert.deepEqual(scanned, { ok: true, roots: [root], count: 3 });
  await until(() => parsed().some((e) => e.type === 'media-event'), 'the scan-done event');
  assert.deepEqual(parsed().filter((e) => e.type === 'media-event'),
    [{ type: 'media-event', kind: 'scan-done', count: 3 }]);

  const expected = ['Album/B.FLAC', 'Album/c.wav', 'a.mp3'].map((f) => path.join(root, f))
    .map((file) => ({ id: idOf(file), path: file }));
  assert.deepEqual(await op('media-catalog', {}), { ok: true, roots: [root], tracks: expected });
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(appData, 'media', 'roots.json'), 'utf8')), { roots: [root] });

  // Another start reads the roots back and walks them for the catalog.
  const again = await startRunSidecar(t, [createMediaModule()], { appDataDir: appData });
  assert.deepEqual(await again.op('media-catalog'), { ok: true, roots: [root], tracks: expected });

  assert.deepEqual(await op('media-scan', { removeRoot: root }), { ok: true, roots: [], count: 0 });
  assert.deepEqual(await op('media-catalog'), { ok: true, roots: [], tracks: [] });
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(appData, 'media', 'roots.json'), 'utf8')), { roots: [] });
});

test('a root must be an existing folder', async (t) => {
  const appData = tempDir(t, 'appdata');
  const { root } = library(t);
  const { op } = await startRunSidecar(t, [createMediaModule()], { appDataDir: appData });
  for (const given of [path.join(root, 'a.mp3'), path.join(root, 'nothing-here')]) {
    const reply = await op('media-scan', { addRoot: given });
    assert.equal(reply.ok, false, given);
    assert.equal(reply.code, 'not-a-folder');
  }
  assert.deepEqual(await op('media-catalog'), { ok: true, roots: [], tracks: [] });
  assert.equal(fs.existsSync(path.join(appData, 'media', 'roots.json')), false);
});
