'use strict';
// Picture sniffing: the type and size come from the bytes, never the name; SVG by its root
// element; the limits before decoding (refuse, scale to 32,000,000 pixels, keep).

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const fs = require('node:fs');
const vm = require('node:vm');

// The module as the worker loads it: no window, its own namespace on `self`.
function loadSniff() {
  const self = {};
  vm.runInNewContext(fs.readFileSync(path.join(__dirname, '../../../renderer/items/image-sniff.js'), 'utf8'),
    { self, TextDecoder, Uint8Array });
  return self.Vantrel.imageSniff;
}
const S = loadSniff();

const be32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const le16 = (n) => [n & 255, (n >> 8) & 255];
const le32 = (n) => [n & 255, (n >> 8) & 255, (n >> 16) & 255, (n >>> 24) & 255];
const bytes = (...parts) => Uint8Array.from(parts.flat());
const str = (s) => Array.from(Buffer.from(s, 'latin1'));

const pngHeader = (w, h) => bytes([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], be32(13), str('IHDR'), be32(w), be32(h), [8, 6, 0, 0, 0]);
const jpegHeader = (w, h) => bytes([0xff, 0xd8, 0xff, 0xe0], [0, 16], str('JFIF\0'), new Array(9).fill(0),
  [0xff, 0xc0, 0, 17, 8], [(h >> 8) & 255, h & 255, (w >> 8) & 255, w & 255], [3], new Array(9).fill(0));
const utf8 = (s) => Uint8Array.from(Buffer.from(s, 'utf8'));

test('sniff: types and sizes from the content, whatever the name says', () => {
  const vp8x = bytes(str('RIFF'), le32(100), str('WEBP'), str('VP8X'), le32(10), [0, 0, 0, 0], [199, 0, 0], [99, 0, 0]);
  const vp8l = (() => {
    const bits = (320 - 1) | ((240 - 1) << 14);
    return bytes(str('RIFF'), le32(100), str('WEBP'), str('VP8L'), le32(10), [0x2f], le32(bits), [0, 0, 0, 0, 0]);
  })();
  const vp8 = bytes(str('RIFF'), le32(100), str('WEBP'), str('VP8 '), le32(10), [0, 0, 0, 0x9d, 0x01, 0x2a], le16(640), le16(480));
  const cases = [
    // [what, bytes, mime, w, h]
    ['PNG (named a.jpg)', pngHeader(640, 480), 'image/png', 640, 480],
    ['JPEG (named b.png)', jpegHeader(1024, 768), 'image/jpeg', 1024, 768],
    ['GIF89a', bytes(str('GIF89a'), le16(33), le16(22), [0, 0]), 'image/gif', 33, 22],
    ['WebP VP8X', vp8x, 'image/webp', 200, 100],
    ['WebP VP8L', vp8l, 'image/webp', 320, 240],
    ['WebP VP8', vp8, 'image/webp', 640, 480],
    ['BMP bottom-up', bytes(str('BM'), le32(0), le32(0), le32(54), le32(40), le32(50), le32(-30)), 'image/bmp', 50, 30],
    ['ICO, the largest entry (0 = 256)', bytes([0, 0, 1, 0], le16(2), [16, 16], new Array(14).fill(0), [0, 0], new Array(14).fill(0)), 'image/x-icon', 256, 256],
    ['SVG', utf8('<svg xmlns="http://www.w3.org/2000/svg"/>'), 'image/svg+xml', 0, 0],
    ['SVG with BOM, declaration, comment, doctype', utf8('\uFEFF<?xml version="1.0"?>\n<!-- made by hand -->\n<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "x.dtd" [ <!ENTITY a "b"> ]>\n<svg>'), 'image/svg+xml', 0, 0],
  ];
  for (const [what, b, mime, w, h] of cases) {
    const got = S.sniff(b);
    assert.ok(got, what);
    assert.deepEqual([got.mime, got.w, got.h], [mime, w, h], what);
    assert.equal(got.ext, { 'image/jpeg': '.jpg', 'image/x-icon': '.ico', 'image/svg+xml': '.svg' }[mime] || `.${mime.split('/')[1]}`, what);
  }
  const refused = [
    ['HTML named c.svg', utf8('<!DOCTYPE html><html><body><svg></svg></body></html>')],
    ['text', utf8('hello')],
    ['a comment never closed', utf8('<!-- <svg>')],
    ['svg-like element', utf8('<svgx/>')],
    ['empty', new Uint8Array(0)],
    ['a PNG signature without its header', bytes([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])],
  ];
  for (const [what, b] of refused) assert.equal(S.sniff(b), null, what);
});

test('plan: refused, scaled by the pixel rule, kept', () => {
  const MB = 1024 * 1024;
  const cases = [
    // [w, h, bytes, action, planned w, h, message]
    [100000, 100000, 1000, 'refuse', 100000, 100000, 'Picture too large to place (100000 \u00d7 100000 pixels)'],
    [640, 480, 256 * MB + 1, 'refuse', 640, 480, 'Picture too large to place (640 \u00d7 480 pixels)'],
    [8000, 5000, 50 * MB, 'scale', 7155, 4472, 'Picture scaled down to 7155 \u00d7 4472 pixels'],
    [40000, 2501, 1000, 'refuse', 40000, 2501, 'Picture too large to place (40000 \u00d7 2501 pixels)'],
    [40000, 2500, 1000, 'scale', 22627, 1414, 'Picture scaled down to 22627 \u00d7 1414 pixels'],
    [100000, 1, 1000, 'keep', 100000, 1, ''],
    [8000, 4000, 1000, 'keep', 8000, 4000, ''],
    [8000, 4001, 1000, 'scale', 7999, 4000, 'Picture scaled down to 7999 \u00d7 4000 pixels'],
  ];
  for (const [w, h, n, action, pw, ph, message] of cases) {
    const p = S.plan({ mime: 'image/png', w, h }, n);
    assert.deepEqual([p.action, p.w, p.h, p.message], [action, pw, ph, message], `${w}x${h}`);
  }
  // The refusal of a huge header needs only its first bytes: nothing is decoded.
  assert.equal(S.plan(S.sniff(pngHeader(100000, 100000)), 33).action, 'refuse');
  assert.equal(S.plan(null, 10).action, 'refuse');
});
