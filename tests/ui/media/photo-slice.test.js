'use strict';
// Photo slicing: the record's rules, the nine regions, baking into a recorder, and reading a
// frame off pixels (crop and insets) on small painted pictures.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

const app = loadApp();
// Answers copied out of the page's realm, so deepEqual compares plain objects.
const plain = (v) => (v && typeof v === 'object' ? JSON.parse(JSON.stringify(v)) : v);
const S = Object.fromEntries(Object.entries(app.C.photoSlice)
  .map(([k, v]) => [k, typeof v === 'function' ? (...a) => plain(v(...a)) : v]));
test.after(() => app.close());

// An ImageData-shaped picture painted by paint(x, y) -> [r, g, b, a].
function picture(w, h, paint) {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y += 1) {
    for (let x = 0; x < w; x += 1) data.set(paint(x, y), (y * w + x) * 4);
  }
  return { width: w, height: h, data };
}

const DARK = [20, 20, 24, 255];
const BROWN = [122, 74, 32, 255];
const LIGHT = [232, 226, 210, 255];

// A 200 x 140 photo: a 10-pixel dark backdrop ring, a brown molding (12 pixels, the bottom
// one `bottom` pixels) and a flat light opening; `inside` repaints the opening.
function ringed({ bottom = 12, inside = null, stray = false } = {}) {
  return picture(200, 140, (x, y) => {
    if (stray && x === 3 && y === 70) return [250, 250, 250, 255];
    if (x < 10 || y < 10 || x >= 190 || y >= 130) return DARK;
    if (x < 22 || y < 22 || x >= 178 || y >= 130 - bottom) return BROWN;
    return inside ? inside(x, y) : LIGHT;
  });
}

const inside = (rect, outer) => rect.x >= outer.x && rect.y >= outer.y
  && rect.x + rect.w <= outer.x + outer.w && rect.y + rect.h <= outer.y + outer.h;

test('the record: a 45 slice, junk, regions inside the crop, the empty centre', () => {
  const big = { srcW: 400, srcH: 300, slice: 45, lockInsets: true };
  const regions = S.regions(big);
  assert.deepEqual(regions.map((r) => r.id), ['tl', 't', 'tr', 'l', 'c', 'r', 'bl', 'b', 'br']);
  ['tl', 'tr', 'bl', 'br'].forEach((id) => {
    const r = regions.find((g) => g.id === id);
    assert.deepEqual([r.src.w, r.src.h, r.dst.w, r.dst.h], [45, 45, 45, 45], id);
  });
  assert.equal(S.derive(big).size, 98);

  const junk = [
    { srcW: 50, srcH: 40, crop: { x: -30, y: NaN, w: 9999, h: -5 }, slice: 1e9, mid: -3, sample: { t: 7, r: -1, b: 'x', l: NaN } },
    { srcW: 'a', srcH: null, crop: { x: 12, y: 8, w: 30, h: 20 }, slice: 'huge', stripPx: 999 },
    { srcW: 3, srcH: 3, crop: { x: 9, y: 9, w: 9, h: 9 }, insets: { t: 900 }, lockInsets: false },
    { srcW: 500, srcH: 500, slice: 400, mid: 900 },
    null,
  ];
  junk.forEach((input, i) => {
    const n = S.normalize(input);
    const { crop } = n;
    assert.ok(crop.x >= 0 && crop.y >= 0 && crop.w >= 1 && crop.h >= 1, `case ${i}`);
    assert.ok(crop.x + crop.w <= n.srcW && crop.y + crop.h <= n.srcH, `case ${i}`);
    assert.ok(n.slice <= S.MAX_SLICE && n.slice >= 1, `case ${i}`);
    if (Math.min(crop.w, crop.h) > 4) assert.ok(2 * n.slice < Math.min(crop.w, crop.h), `case ${i}`);
    assert.ok(n.mid >= 1 && n.mid <= 64, `case ${i}`);
    Object.values(n.sample).forEach((f) => assert.ok(f >= 0 && f <= 1, `case ${i}`));
    S.regions(input).forEach((r) => {
      if (r.src.w > 0) assert.ok(inside(r.src, crop), `case ${i} ${r.id}`);
    });
  });

  // Unlocked insets leave at least one pixel of opening; samples at the ends stay inside.
  const open = S.normalize({ srcW: 100, srcH: 60, lockInsets: false, insets: { t: 50, b: 50, l: 3, r: 97 }, sample: { t: 1, l: 0 } });
  assert.ok(open.insets.t + open.insets.b < 60 && open.insets.l + open.insets.r < 100);
  const edge = S.regions({ srcW: 100, srcH: 60, slice: 10, sample: { t: 1, b: 0, l: 1, r: 0 } });
  const t = edge.find((r) => r.id === 't');
  assert.ok(t.src.x >= 10 && t.src.x + t.src.w <= 90);
  const l = edge.find((r) => r.id === 'l');
  assert.ok(l.src.y >= 10 && l.src.y + l.src.h <= 50);

  const centre = edge.find((r) => r.id === 'c');
  assert.deepEqual([centre.src.w, centre.src.h, centre.dst.w, centre.dst.h], [0, 0, 8, 8]);
  const filled = S.regions({ srcW: 100, srcH: 60, slice: 10, fill: true }).find((r) => r.id === 'c');
  assert.deepEqual([filled.src.w, filled.src.h], [3, 3]);
  assert.equal(S.normalize({ slice: 5, lockInsets: 0 }).lockInsets, true);
});

test('baking draws the eight sliced regions, and nothing without an image', () => {
  const calls = [];
  const ctx = {
    clearRect: (...a) => calls.push(['clear', ...a]),
    drawImage: (...a) => calls.push(['draw', ...a]),
  };
  const image = { tag: 'photo' };
  const out = S.bake(ctx, { image, srcW: 200, srcH: 140, slice: 12, mid: 8 });
  assert.equal(out.size, 32);
  assert.deepEqual(calls[0], ['clear', 0, 0, 32, 32]);
  const draws = calls.filter((c) => c[0] === 'draw');
  assert.equal(draws.length, 8);
  draws.forEach((c) => assert.equal(c[1], image));
  assert.deepEqual(draws[0].slice(2), [0, 0, 12, 12, 0, 0, 12, 12]);

  calls.length = 0;
  assert.equal(S.bake(ctx, { srcW: 200, srcH: 140, slice: 16 }).size, 40);
  assert.equal(S.bake(null, { image, srcW: 200, srcH: 140, slice: 16 }).size, 40);
  assert.equal(calls.length, 0);
});

test('auto-crop: the studio block, the cut-out and a stray pixel', () => {
  const studio = picture(40, 30, (x, y) => (x >= 6 && x < 34 && y >= 8 && y < 24 ? [40, 30, 30, 255] : [255, 255, 232, 255]));
  assert.deepEqual(S.autoCrop(studio), { x: 6, y: 8, w: 28, h: 16 });

  const cutOut = picture(30, 20, (x, y) => (x >= 5 && x < 25 && y >= 3 && y < 15 ? [200, 30, 30, 255] : [0, 0, 0, 0]));
  assert.deepEqual(S.autoCrop(cutOut), { x: 5, y: 3, w: 20, h: 12 });

  const blank = picture(10, 10, () => LIGHT);
  assert.deepEqual(S.autoCrop(blank), { x: 0, y: 0, w: 10, h: 10 });

  const strayed = ringed({ stray: true });
  assert.deepEqual(S.autoCrop(strayed), { x: 3, y: 10, w: 187, h: 120 });
  assert.deepEqual(S.detectFrame(strayed).crop, { x: 10, y: 10, w: 180, h: 120 });
});

test('detecting the frame: the ringed photo, the bottom rail, a gradient', () => {
  const found = S.detectFrame(ringed());
  assert.deepEqual(found, {
    crop: { x: 10, y: 10, w: 180, h: 120 },
    insets: { t: 12, r: 12, b: 12, l: 12 },
    lockInsets: true,
    slice: 12,
    confident: true,
  });
  assert.equal(S.suggestInsets({ srcW: 200, srcH: 140, crop: found.crop }).slice, 24);
  const fitted = S.autoFit({}, ringed());
  assert.deepEqual([fitted.srcW, fitted.srcH, fitted.slice, fitted.lockInsets], [200, 140, 12, true]);
  assert.deepEqual(fitted.crop, found.crop);

  const rail = S.detectFrame(ringed({ bottom: 30 }));
  assert.equal(rail.confident, true);
  assert.equal(rail.lockInsets, false);
  assert.deepEqual(rail.insets, { t: 12, r: 12, b: 30, l: 12 });
  const railFit = S.autoFit({}, ringed({ bottom: 30 }));
  assert.deepEqual(railFit.insets, { t: 12, r: 12, b: 30, l: 12 });

  const gradient = ringed({ inside: (x, y) => [x, (x + y) % 256, 255 - x, 255] });
  const guess = S.detectFrame(gradient);
  assert.equal(guess.confident, false);
  assert.equal(guess.lockInsets, true);
  assert.ok(guess.slice >= 1 && Object.values(guess.insets).every((v) => v === guess.slice));
  const guessFit = S.autoFit({}, gradient);
  assert.equal(guessFit.lockInsets, true);
  assert.ok(guessFit.insets.t >= 1);

  // No pixels: the record is only normalised.
  assert.deepEqual(S.autoFit({ srcW: 50, srcH: 50 }, null), S.normalize({ srcW: 50, srcH: 50 }));
});

test('scanInward: runs of agreeing lines, the limit and an empty line', () => {
  const img = ringed();
  const whole = { x: 0, y: 0, w: 200, h: 140 };
  const ref = S.borderRef(img);
  assert.equal(S.scanInward(img, whole, 't', ref, 'mismatch'), 10);
  assert.equal(S.scanInward(img, whole, 'r', ref, 'mismatch'), 10);
  assert.equal(S.scanInward(img, whole, 't', ref, 'mismatch', { limit: 12 }), -1);
  assert.equal(S.scanInward(img, whole, 't', ref, 'match', { start: 2 }), 2);
  assert.equal(S.scanInward(img, { x: 500, y: 500, w: 10, h: 10 }, 'l', ref, 'match'), -1);
  assert.deepEqual(S.guides({ srcW: 100, srcH: 100, slice: 20 }).insets, { t: 20, r: 20, b: 20, l: 20 });
});

test('copies share the photo and copy the rest; sameness reads both', () => {
  const P = app.C.photoSlice;
  const src = `data:image/png;base64,${'A'.repeat(1000)}`;
  const a = { src, srcW: 10, srcH: 8, crop: { x: 1, y: 1, w: 8, h: 6 }, insets: { t: 2, r: 2, b: 2, l: 2 }, slice: 2 };
  const b = P.copy(a);
  assert.equal(b.src, src);
  b.crop.x = 3;
  assert.equal(a.crop.x, 1, 'the geometry is a copy');
  assert.equal(P.copy(null), null);
  [[a, P.copy(a), true], [a, b, false], [a, Object.assign(P.copy(a), { src: 'data:x' }), false], [null, null, true], [a, null, false]]
    .forEach(([x, y, want], i) => assert.equal(P.same(x, y), want, `case ${i}`));
});
