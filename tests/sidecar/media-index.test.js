'use strict';
// The media index over the sidecar's protocol: roots kept across starts, a walk that finds
// only music files and never leaves a root through a link, ids from the canonical path, and
// the scan events; tags, art and the queries over a library made here.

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
  assert.deepEqual(scanned, { ok: true, roots: [root], scanning: true });
  await until(() => parsed().some((e) => e.kind === 'done'), 'the done event');
  assert.deepEqual(parsed().filter((e) => e.type === 'media-event'), [
    { type: 'media-event', kind: 'progress', scanned: 3, total: 3 },
    { type: 'media-event', kind: 'done', count: 3 },
  ]);

  const expected = ['Album/B.FLAC', 'Album/c.wav', 'a.mp3'].map((f) => path.join(root, f))
    .map((file) => ({ id: idOf(file), path: file }));
  assert.deepEqual(await op('media-catalog', {}), { ok: true, roots: [root], tracks: expected });
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(appData, 'media', 'roots.json'), 'utf8')), { roots: [root] });

  // Another start reads the roots back and walks them for the catalog.
  const again = await startRunSidecar(t, [createMediaModule()], { appDataDir: appData });
  assert.deepEqual(await again.op('media-catalog'), { ok: true, roots: [root], tracks: expected });

  assert.deepEqual(await op('media-scan', { removeRoot: root }), { ok: true, roots: [], scanning: true });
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

const { writeLibrary, makeWav } = require('../e2e/helpers/music');
const { readTags, MAX_PICTURE_BYTES } = require('../../sidecar/modules/media-tags');

// An MP3 that is only an ID3v2.3 tag: a title and a picture of `pictureBytes` bytes.
function id3Only(title, pictureBytes) {
  const frame = (id, body) => {
    const head = Buffer.alloc(10);
    head.write(id, 0, 'latin1');
    head.writeUInt32BE(body.length, 4);
    return Buffer.concat([head, body]);
  };
  const picture = Buffer.alloc(pictureBytes, 7);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(picture);
  const frames = Buffer.concat([
    frame('TIT2', Buffer.concat([Buffer.from([0]), Buffer.from(title, 'latin1')])),
    frame('APIC', Buffer.concat([Buffer.from('\0image/png\0\x03\0', 'latin1'), picture])),
  ]);
  const size = frames.length;
  const head = Buffer.from([0x49, 0x44, 0x33, 3, 0, 0,
    (size >> 21) & 0x7f, (size >> 14) & 0x7f, (size >> 7) & 0x7f, size & 0x7f]);
  return Buffer.concat([head, frames, Buffer.alloc(64)]);
}

async function scannedLibrary(t, extra = () => {}) {
  const appData = tempDir(t, 'appdata');
  const root = tempDir(t, 'library');
  const made = writeLibrary(root);
  extra(root);
  const sidecar = await startRunSidecar(t, [createMediaModule()], { appDataDir: appData });
  await sidecar.op('media-scan', { addRoot: root });
  await until(() => sidecar.parsed().some((e) => e.kind === 'done'), 'the done event');
  return { ...sidecar, appData, root, ...made };
}

test('tags, cover art and a bad file: everything listed, the art written byte for byte', async (t) => {
  const lib = await scannedLibrary(t, (root) => fs.writeFileSync(path.join(root, 'bad.mp3'), ''));
  const events = lib.parsed().filter((e) => e.type === 'media-event');
  assert.deepEqual(events.at(-1), { type: 'media-event', kind: 'done', count: 4 });
  assert.deepEqual(events.at(-2), { type: 'media-event', kind: 'progress', scanned: 4, total: 4 });

  const reply = await lib.op('media-query', {});
  assert.equal(reply.ok, true);
  assert.deepEqual(reply.roots, [lib.root]);
  assert.equal(reply.total, 4);
  const rows = reply.tracks.map((r) => [r.title, r.artist, r.album, r.trackNo, r.hasArt]);
  assert.deepEqual(rows, [
    ['bad', '', '', 0, false],
    ['Heartbreak', 'Kay Lune', 'Nights', 1, false],
    ['Beatbox', 'The Beat', 'Drums', 1, true],
    ['Offshore', 'The Beat', 'Tides', 2, false],
  ]);
  const beatbox = reply.tracks[2];
  assert.equal(beatbox.id, idOf(lib.files.beatbox));
  assert.ok(beatbox.duration > 7 && beatbox.duration < 9, `duration ${beatbox.duration}`);
  assert.ok(Math.abs(reply.tracks[1].duration - 2) < 0.01);
  assert.deepEqual(fs.readFileSync(path.join(lib.appData, 'media', 'art', beatbox.id)), lib.cover);
  assert.deepEqual(fs.readdirSync(path.join(lib.appData, 'media', 'art')), [beatbox.id]);
  assert.deepEqual(await lib.op('media-art', { id: beatbox.id }), { ok: true, hasArt: true });
  for (const id of [reply.tracks[1].id, '../../etc/passwd', 42]) {
    assert.deepEqual(await lib.op('media-art', { id }), { ok: true, hasArt: false });
  }
});

test('queries: search, views, browsing filters and limits', async (t) => {
  const lib = await scannedLibrary(t);
  const titles = (reply) => reply.tracks.map((r) => r.title);
  const cases = [
    [{ q: 'beat' }, (r) => assert.deepEqual(titles(r), ['Beatbox', 'Offshore'])],
    [{ q: 'BEATB' }, (r) => assert.deepEqual(titles(r), ['Beatbox'])],
    [{ q: 'night' }, (r) => assert.deepEqual(titles(r), ['Heartbreak'])],
    [{ limit: 1 }, (r) => { assert.equal(r.tracks.length, 1); assert.equal(r.total, 3); }],
    [{ limit: 0 }, (r) => assert.equal(r.tracks.length, 1)],
    [{ limit: '2' }, (r) => assert.equal(r.tracks.length, 3)],
    [{ view: 'nonsense' }, (r) => { assert.equal(r.view, 'tracks'); assert.equal(r.total, 3); }],
    [{ view: 'albums' }, (r) => assert.deepEqual(r.albums.map((a) => [a.album, a.artist, a.trackCount, a.hasArt]), [
      ['Drums', 'The Beat', 1, true], ['Nights', 'Kay Lune', 1, false], ['Tides', 'The Beat', 1, false]])],
    [{ view: 'albums', q: 'the beat' }, (r) => assert.equal(r.total, 2)],
    [{ view: 'artists' }, (r) => assert.deepEqual(r.artists, [
      { artist: 'Kay Lune', trackCount: 1, albumCount: 1 }, { artist: 'The Beat', trackCount: 2, albumCount: 2 }])],
    [{ view: 'tracks', artist: 'The Beat' }, (r) => assert.deepEqual(titles(r), ['Beatbox', 'Offshore'])],
    [{ view: 'tracks', album: 'Tides', artist: 'The Beat' }, (r) => assert.deepEqual(titles(r), ['Offshore'])],
    [{ view: 'tracks', album: 'Tides', artist: 'Kay Lune' }, (r) => assert.equal(r.total, 0)],
  ];
  for (const [payload, check] of cases) {
    const reply = await lib.op('media-query', payload);
    assert.equal(reply.ok, true);
    check(reply);
  }
  const albums = await lib.op('media-query', { view: 'albums' });
  assert.equal(albums.albums[0].id, idOf(lib.files.beatbox));
  assert.equal(albums.tracks, undefined);
});

test('a rescan rereads only changed files and keeps what the cache says', async (t) => {
  const lib = await scannedLibrary(t);
  const cache = JSON.parse(fs.readFileSync(path.join(lib.appData, 'media', 'index.json'), 'utf8'));
  assert.equal(Object.keys(cache.tracks).length, 3);

  // A cached title that differs from the file shows the file was not read again; the changed
  // file is read again.
  const offshoreId = idOf(lib.files.offshore);
  const heartbreakId = idOf(lib.files.heartbreak);
  cache.tracks[offshoreId].title = 'From the cache';
  fs.writeFileSync(path.join(lib.appData, 'media', 'index.json'), JSON.stringify(cache));
  fs.writeFileSync(lib.files.heartbreak, makeWav({ title: 'Heartbreak Hotel', artist: 'Kay Lune', seconds: 1 }));
  const again = await startRunSidecar(t, [createMediaModule()], { appDataDir: lib.appData });
  await again.op('media-scan', {});
  await until(() => again.parsed().some((e) => e.kind === 'done'), 'the done event');
  const byId = new Map((await again.op('media-query', {})).tracks.map((r) => [r.id, r]));
  assert.equal(byId.get(offshoreId).title, 'From the cache');
  assert.equal(byId.get(heartbreakId).title, 'Heartbreak Hotel');

  // An unreadable cache is read past.
  fs.writeFileSync(path.join(lib.appData, 'media', 'index.json'), '{"version":1,"tracks":');
  const third = await startRunSidecar(t, [createMediaModule()], { appDataDir: lib.appData });
  const titles = (await third.op('media-query', {})).tracks.map((r) => r.title).sort();
  assert.deepEqual(titles, ['Beatbox', 'Heartbreak Hotel', 'Offshore']);
});

test('progress comes every 25 files and at the end', async (t) => {
  const appData = tempDir(t, 'appdata');
  const root = tempDir(t, 'many');
  const wav = makeWav({ seconds: 0.01 });
  for (let i = 0; i < 51; i += 1) fs.writeFileSync(path.join(root, `t${String(i).padStart(2, '0')}.wav`), wav);
  const { op, parsed } = await startRunSidecar(t, [createMediaModule()], { appDataDir: appData });
  await op('media-scan', { addRoot: root });
  await until(() => parsed().some((e) => e.kind === 'done'), 'the done event');
  assert.deepEqual(parsed().filter((e) => e.type === 'media-event').map((e) => [e.kind, e.scanned ?? e.count]),
    [['progress', 25], ['progress', 50], ['progress', 51], ['done', 51]]);
  assert.equal((await op('media-query', { q: 't07' })).tracks[0].title, 't07');
});

test('tag reading: an oversized picture is dropped, the title kept; garbage gives null', async (t) => {
  const dir = tempDir(t, 'tags');
  const small = path.join(dir, 'small.mp3');
  const big = path.join(dir, 'big.mp3');
  const junk = path.join(dir, 'junk.mp3');
  fs.writeFileSync(small, id3Only('Small', 1000));
  fs.writeFileSync(big, id3Only('Big', MAX_PICTURE_BYTES + 1));
  fs.writeFileSync(junk, crypto.randomBytes(3000));
  const smallTags = await readTags(small);
  assert.equal(smallTags.title, 'Small');
  assert.equal(smallTags.picture.length, 1000);
  const bigTags = await readTags(big);
  assert.equal(bigTags.title, 'Big');
  assert.equal(bigTags.picture, null);
  const junkTags = await readTags(junk);
  assert.ok(junkTags === null || junkTags.title === '', JSON.stringify(junkTags));
  assert.equal(await readTags(path.join(dir, 'missing.mp3')), null);
});
