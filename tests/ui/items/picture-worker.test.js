'use strict';
// The picture worker, run as the window runs it (its own global, image-sniff.js through
// importScripts) over a fake file service: the token it was posted rides on every read; data
// URLs carry the sniffed type, never the name's or the clipboard's; a too-large header is
// refused before any decoding; a picture over the limit is scaled to the planned size (a JPEG
// stays a JPEG); what is not a picture is said so, and so is a side file that is gone.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startWorker } = require('../fake-picture-worker.js');

const be32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const bytes = (...parts) => Uint8Array.from(parts.flat());
const latin = (s) => Array.from(Buffer.from(s, 'latin1'));
const png = (w, h) => bytes([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], be32(13), latin('IHDR'), be32(w), be32(h), [8, 6, 0, 0, 0], new Array(40).fill(7));
const jpeg = (w, h) => bytes([0xff, 0xd8, 0xff, 0xe0], [0, 16], latin('JFIF\0'), new Array(9).fill(0),
  [0xff, 0xc0, 0, 17, 8], [(h >> 8) & 255, h & 255, (w >> 8) & 255, w & 255], [3], new Array(9).fill(0));
const b64 = (u8) => Buffer.from(u8).toString('base64');

test('clipboard and side files: typed by content; the posted token on every read', async () => {
  const w = startWorker({
    clipboard: `data:image/jpeg;base64,${b64(png(640, 480))}`,
    files: { '/p/image_3.jpg': png(20, 10), '/p/image_4.png': jpeg(30, 15), '/p/image_5.gif': latin('not a picture'),
      '/p/image_6.png': png(5, 5) },
    unreadable: ['/p/image_6.png'],
  });
  const clip = await w.ask({ op: 'clipboard' });
  assert.deepEqual([clip.picture.mime, clip.picture.ext, clip.picture.w, clip.picture.h, clip.picture.action],
    ['image/png', '.png', 640, 480, 'keep']);
  assert.ok(clip.picture.dataUrl.startsWith('data:image/png;base64,iVBOR'));
  const cases = [
    ['/p/image_3.jpg', 'data:image/png;base64,'],
    ['/p/image_4.png', 'data:image/jpeg;base64,'],
    ['/p/image_5.gif', 'data:image/gif;base64,'],
  ];
  for (const [file, head] of cases) {
    const r = await w.ask({ op: 'side', path: file });
    assert.ok(r.ok && r.picture.dataUrl.startsWith(head), `${file}: ${r.picture && r.picture.dataUrl.slice(0, 30)}`);
  }
  // A failed read asks whether the file is there: gone is said so, any other failure stands.
  const failures = [
    ['/p/gone.png', { ok: true, missing: true }],
    ['/p/image_6.png', { ok: false, message: 'cannot read: /p/image_6.png' }],
  ];
  for (const [file, want] of failures) {
    const r = await w.ask({ op: 'side', path: file });
    delete r.id;
    assert.deepEqual(JSON.parse(JSON.stringify(r)), want, file);
  }
  assert.ok(w.seen.requests.length >= 5);
  // The clipboard is read at once; side files a few at a time without blocking the worker.
  for (const r of w.seen.requests) {
    assert.deepEqual([r.url, r.sync, r.token], ['http://127.0.0.1:4321/sync', r.op === 'clipboard_read_image', 'tok-1'], r.op);
  }
});

test('side files asked together: one request, each file answering alone, the rest asked again', async () => {
  const files = {};
  for (let i = 1; i <= 6; i += 1) files[`/p/image_${i}.png`] = png(i, 2 * i);
  const w = startWorker({ files, unreadable: ['/p/image_3.png'], batchCap: 4 });
  const paths = [...Object.keys(files), '/p/gone.png'];
  const replies = await Promise.all(paths.map((path) => w.ask({ op: 'side', path })));
  const got = replies.map((r) => (r.picture ? [r.picture.mime, r.picture.w, r.picture.h] : r.missing ? 'missing' : r.message));
  assert.deepEqual(got, [
    ['image/png', 1, 2], ['image/png', 2, 4], 'cannot read: /p/image_3.png', ['image/png', 4, 8],
    ['image/png', 5, 10], ['image/png', 6, 12], 'missing',
  ]);
  // The three past the answer's cap go again, together; only failed reads ask whether the file is there.
  assert.deepEqual(w.seen.batches, [paths, ['/p/image_5.png', '/p/image_6.png', '/p/gone.png']]);
  assert.deepEqual(w.seen.requests.map((r) => r.op),
    ['read_files_base64', 'file_exists', 'read_files_base64', 'file_exists']);
});

test('dropped files: limits before decoding, scaling to plan, what is no picture', async () => {
  const w = startWorker();
  const file = (u8, name) => new File([u8], name);
  const cases = [
    // [what, file, reply check]
    ['PNG named a.jpg', file(png(64, 32), 'a.jpg'), { mime: 'image/png', ext: '.png', w: 64, h: 32, action: 'keep' }],
    ['JPEG named b.png', file(jpeg(120, 90), 'b.png'), { mime: 'image/jpeg', ext: '.jpg', w: 120, h: 90, action: 'keep' }],
    ['8000 by 5000 PNG', file(png(8000, 5000), 'big.png'), { mime: 'image/png', ext: '.png', w: 7155, h: 4472, action: 'scale' }],
    ['8000 by 5000 JPEG', file(jpeg(8000, 5000), 'big.jpg'), { mime: 'image/jpeg', ext: '.jpg', w: 7155, h: 4472, action: 'scale' }],
    ['100000 by 100000 PNG', file(png(100000, 100000), 'huge.png'), { mime: 'image/png', ext: '.png', w: 100000, h: 100000, action: 'refuse' }],
  ];
  for (const [what, f, want] of cases) {
    const r = await w.ask({ op: 'file', file: f });
    assert.ok(r.ok, `${what}: ${r.message}`);
    const got = r.picture;
    assert.deepEqual({ mime: got.mime, ext: got.ext, w: got.w, h: got.h, action: got.action }, want, what);
    if (want.action === 'keep') assert.ok(got.dataUrl.startsWith(`data:${want.mime};base64,`), what);
  }
  const byWhat = (i) => w.ask({ op: 'file', file: cases[i][1] });
  assert.equal((await byWhat(2)).picture.message, 'Picture scaled down to 7155 \u00d7 4472 pixels');
  const refused = (await byWhat(4)).picture;
  assert.equal(refused.message, 'Picture too large to place (100000 \u00d7 100000 pixels)');
  assert.equal(refused.dataUrl, '');
  // Only the two scaled pictures were decoded (each asked twice above), at the planned size.
  assert.deepEqual(w.seen.decoded.map((d) => [d.type, d.w, d.h]), [
    ['image/png', 7155, 4472], ['image/jpeg', 7155, 4472], ['image/png', 7155, 4472]]);
  assert.deepEqual(w.seen.encoded.map((e) => e.type), ['image/png', 'image/jpeg', 'image/png']);
  for (const [what, u8, name] of [['HTML named c.svg', latin('<!DOCTYPE html><html><svg></svg></html>'), 'c.svg'], ['text', latin('hello'), 'notes.txt']]) {
    const r = await w.ask({ op: 'file', file: file(Uint8Array.from(u8), name) });
    assert.deepEqual([r.ok, r.notPicture], [true, true], what);
  }
});
