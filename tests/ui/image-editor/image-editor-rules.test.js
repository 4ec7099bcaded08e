'use strict';
// The image editor's pure rules: selection mathematics on plain pixel objects (wand, colour
// range, lasso, content bounds, union, subtraction, inversion, grow, shrink, edge erosion),
// the adjustment pixel, default save paths, the history stack's caps, the view rules, and the
// layer stack's add and delete rules.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { loadApp } = require('../harness.js');

const DIR = path.join(__dirname, '../../../renderer/image-editor');

// The selection module alone, as the page runs it.
function loadSelection() {
  const window = { Vantrel: {} };
  vm.runInNewContext(fs.readFileSync(path.join(DIR, 'image-editor-selection.js'), 'utf8'), { window });
  return window.Vantrel.imageEditorSelection;
}
const S = loadSelection();

// A w x h picture filled with `fill` [r, g, b, a], then each block {x, y, w, h, c}.
function picture(w, h, fill, blocks = []) {
  const data = new Uint8ClampedArray(w * h * 4);
  const put = (x, y, c) => data.set(c, (y * w + x) * 4);
  for (let y = 0; y < h; y += 1) for (let x = 0; x < w; x += 1) put(x, y, fill);
  blocks.forEach((b) => {
    for (let y = b.y; y < b.y + b.h; y += 1) for (let x = b.x; x < b.x + b.w; x += 1) put(x, y, b.c);
  });
  return { width: w, height: h, data };
}

const RED = [255, 0, 0, 255];
const WHITE = [255, 255, 255, 255];
const CLEAR = [0, 0, 0, 0];
const bits = (sel) => (sel && sel.mask ? Array.from(sel.mask) : null);
const box = (sel) => (sel ? [sel.x, sel.y, sel.w, sel.h] : null);

test('colour match: alpha threshold and tolerance', () => {
  const seed = { r: 255, g: 0, b: 0, a: 255 };
  const cases = [
    [[255, 0, 0, 5], 10, false, 'alpha 5 is transparent at threshold 8'],
    [[250, 2, 0, 255], 10, true, 'within 10 on every channel'],
    [[240, 0, 0, 255], 10, false, 'red 15 away'],
    [[255, 0, 0, 9], 0, true, 'alpha 9 counts'],
  ];
  for (const [[r, g, b, a], tol, want, why] of cases) {
    assert.equal(S.colorMatch(r, g, b, a, seed, tol, S.DEFAULT_ALPHA_THRESHOLD), want, why);
  }
  assert.equal(S.colorMatch(255, 0, 0, 255, { r: 255, g: 0, b: 0, a: 8 }, 10), false, 'a transparent seed matches nothing');
});

test('edge cases of the selection mathematics', () => {
  const red5 = picture(5, 5, WHITE, [{ x: 1, y: 1, w: 3, h: 3, c: RED }]);
  const two = picture(6, 1, RED, [{ x: 2, y: 0, w: 2, h: 1, c: WHITE }]);
  const rows = [
    ['flood fill of a 3 x 3 red block', () => S.floodFillMask(red5, 2.7, 2.2, 0), [1, 1, 3, 3], Array(9).fill(1)],
    ['flood fill stops at another colour', () => S.floodFillMask(two, 0, 0, 0), [0, 0, 2, 1], [1, 1]],
    ['colour range takes unconnected pixels', () => S.colorRangeMask(two, 0, 0, 0), [0, 0, 6, 1], [1, 1, 0, 0, 1, 1]],
    ['flood fill outside the image', () => S.floodFillMask(red5, 5, 0, 0), null, null],
    ['flood fill on a transparent seed', () => S.floodFillMask(picture(2, 2, CLEAR), 0, 0, 255), null, null],
    ['content bounds of an opaque picture', () => S.contentBoundsMask(picture(4, 4, RED)), [0, 0, 4, 4], null],
    ['content bounds of a picture with nothing opaque', () => S.contentBoundsMask(picture(3, 3, [9, 9, 9, 8])), null, null],
    ['content bounds of an island', () => S.contentBoundsMask(picture(4, 4, CLEAR, [{ x: 1, y: 2, w: 2, h: 1, c: RED }])), [1, 2, 2, 1], [1, 1]],
    ['union of overlapping 2 x 2 rectangles',
      () => S.unionSelections({ x: 0, y: 0, w: 2, h: 2 }, null, { x: 1, y: 1, w: 2, h: 2 }, null, 5, 5),
      [0, 0, 3, 3], [1, 1, 0, 1, 1, 1, 0, 1, 1]],
    ['union of disjoint rectangles keeps the gap clear',
      () => S.unionSelections({ x: 0, y: 0, w: 1, h: 1 }, null, { x: 3, y: 0, w: 1, h: 1 }, null, 5, 5),
      [0, 0, 4, 1], [1, 0, 0, 1]],
    ['union with one side missing keeps the mask', () => S.unionSelections(null, null, { x: 1, y: 1, w: 2, h: 1 }, Uint8Array.of(0, 1), 5, 5),
      [1, 1, 2, 1], [0, 1]],
    ['union of nothing', () => S.unionSelections(null, null, null, null, 5, 5), null, null],
    ['subtract a corner', () => S.subtractSelections({ x: 0, y: 0, w: 2, h: 2 }, null, { x: 1, y: 1, w: 2, h: 2 }, null, 5, 5),
      [0, 0, 2, 2], [1, 1, 1, 0]],
    ['subtract everything', () => S.subtractSelections({ x: 1, y: 1, w: 2, h: 2 }, null, { x: 0, y: 0, w: 5, h: 5 }, null, 5, 5), null, null],
    ['subtract from nothing', () => S.subtractSelections(null, null, { x: 0, y: 0, w: 1, h: 1 }, null, 5, 5), null, null],
    ['invert a 2 x 2 mask', () => S.invertSelectionPlane({ x: 0, y: 0, w: 2, h: 2 }, Uint8Array.of(1, 0, 0, 1), 4, 4), [0, 0, 2, 2], [0, 1, 1, 0]],
    ['invert a plain rectangle keeps the rectangle', () => S.invertSelectionPlane({ x: 1, y: 1, w: 2, h: 1 }, null, 4, 4), [1, 1, 2, 1], [0, 0]],
    ['lasso of a square', () => S.lassoMaskFromPoints([{ x: 1, y: 1 }, { x: 4, y: 1 }, { x: 4, y: 3 }, { x: 1, y: 3 }], 6, 6), [1, 1, 3, 2], Array(6).fill(1)],
    ['lasso of two points selects nothing', () => S.lassoMaskFromPoints([{ x: 0, y: 0 }, { x: 4, y: 4 }], 6, 6), null, null],
    ['lasso clamped to the image', () => S.lassoMaskFromPoints([{ x: -5, y: -5 }, { x: 9, y: -5 }, { x: 9, y: 1 }, { x: -5, y: 1 }], 3, 3), [0, 0, 3, 1], [1, 1, 1]],
    ['grow a pixel', () => S.growShrinkSelection({ x: 2, y: 2, w: 1, h: 1 }, null, 5, 5, 1, false), [1, 1, 3, 3], [0, 1, 0, 1, 1, 1, 0, 1, 0]],
    ['grow at the image edge', () => S.growShrinkSelection({ x: 0, y: 0, w: 1, h: 1 }, null, 5, 5, 1, false), [0, 0, 2, 2], [1, 1, 1, 0]],
    ['shrink a 3 x 3 block', () => S.growShrinkSelection({ x: 1, y: 1, w: 3, h: 3 }, null, 5, 5, 1, true), [2, 2, 1, 1], [1]],
    ['shrink against the image edge', () => S.growShrinkSelection({ x: 0, y: 0, w: 3, h: 2 }, null, 3, 2, 1, true), null, null],
  ];
  for (const [why, run, wantBox, wantBits] of rows) {
    const got = run();
    assert.deepEqual(box(got), wantBox, why);
    assert.deepEqual(bits(got), wantBits, why);
  }
  assert.deepEqual({ ...S.floodFillMask(red5, 2, 2, 0).seed }, { r: 255, g: 0, b: 0, a: 255 });
  const pix = { x: 1, y: 1, w: 2, h: 2 };
  assert.deepEqual([[1, 1], [2.9, 2.9], [3, 1], [0.9, 1]].map(([x, y]) => S.isPixelSelected(pix, null, x, y)), [true, true, false, false]);
  assert.deepEqual([[1, 1], [2, 1]].map(([x, y]) => S.isPixelSelected(pix, Uint8Array.of(1, 0, 0, 1), x, y)), [true, false]);
});

test('a flood fill over a large region does not recurse', () => {
  const big = picture(2000, 2000, RED);
  const sel = S.floodFillMask(big, 1000, 1000, 0);
  assert.deepEqual(box(sel), [0, 0, 2000, 2000]);
});

test('eroding the opaque edge counts and clears the halo', () => {
  const img = picture(5, 5, CLEAR, [{ x: 0, y: 0, w: 4, h: 4, c: RED }]);
  // A 4 x 4 block in the corner: only its inner 2 x 2 has every neighbour opaque.
  assert.equal(S.erodeOpaqueEdge(img), 12);
  const alpha = (x, y) => img.data[(y * 5 + x) * 4 + 3];
  assert.deepEqual([alpha(0, 0), alpha(1, 1), alpha(2, 2), alpha(3, 3)], [0, 255, 255, 0]);
  assert.deepEqual(Array.from(img.data.slice(0, 4)), [0, 0, 0, 0]);
  assert.equal(S.erodeOpaqueEdge(picture(3, 3, RED), { steps: 0 }), 0);
  // With a masked selection only the selected pixels count as opaque.
  const limited = picture(5, 5, RED);
  const n = S.erodeOpaqueEdge(limited, { sel: { x: 0, y: 0, w: 5, h: 1 }, mask: new Uint8Array(5).fill(1) });
  assert.equal(n, 5);
  assert.equal(limited.data[(1 * 5 + 2) * 4 + 3], 255);
});

test('adjustment pixels, save paths, history caps and view rules', () => {
  const app = loadApp();
  try {
    const E = app.C._imageEditor;
    const adj = (o) => Object.assign({ brightness: 0, contrast: 0, hue: 0, saturation: 100 }, o);
    const pixels = [
      [[128, 128, 128], { brightness: 100 }, [255, 255, 255]],
      [[10, 200, 128], { contrast: -100 }, [128, 128, 128]],
      [[255, 0, 0], { hue: 120 }, [0, 255, 0]],
      [[255, 0, 0], { hue: -120 }, [0, 0, 255]],
      [[200, 100, 50], { saturation: 0 }, [125, 125, 125]],
      [[37, 99, 201], {}, [37, 99, 201]],
    ];
    for (const [[r, g, b], o, want] of pixels) assert.deepEqual(Array.from(E.adjustPixel(r, g, b, adj(o))), want, JSON.stringify(o));
    // Fully transparent and unmasked pixels stay as they are.
    const src = Uint8ClampedArray.of(128, 128, 128, 0, 128, 128, 128, 255, 128, 128, 128, 255);
    const dst = new Uint8ClampedArray(12);
    E.adjustPixels(src, dst, 3, 1, adj({ brightness: 100 }), Uint8Array.of(1, 1, 0));
    assert.deepEqual(Array.from(dst), [128, 128, 128, 0, 255, 255, 255, 255, 128, 128, 128, 255]);

    const paths = [
      [{ filePath: '/home/u/pics/cat.jpg' }, '/home/u/pics/cat.edited.png'],
      [{ name: 'dog.png' }, 'dog.edited.png'],
      [{ file: 'img_3.png' }, 'img_3.edited.png'],
      [{ name: '.hidden' }, '.hidden.edited.png'],
      [null, 'edited.png'],
      [{}, 'edited.png'],
    ];
    for (const [item, want] of paths) assert.equal(E.defaultSavePath(item, '/'), want);

    const stack = [];
    for (let i = 1; i <= 21; i += 1) E.pushSnapshot(stack, { n: i }, 20, Infinity, () => 1);
    assert.deepEqual([stack.length, stack[0].n, stack[19].n], [20, 2, 21], 'the 21st push drops the oldest');
    const heavy = [];
    [400, 400, 400].forEach((mb, i) => E.pushSnapshot(heavy, { n: i, mb }, 20, 1024, (s) => s.mb));
    assert.deepEqual(heavy.map((s) => s.n), [1, 2], 'at most 1 GiB of pixels');
    E.pushSnapshot(heavy, { n: 9, mb: 5000 }, 20, 1024, (s) => s.mb);
    assert.deepEqual(heavy.map((s) => s.n), [9], 'the newest always stays');

    assert.equal(E.fitScale(432, 232, 800, 400), 0.5);
    assert.equal(E.fitScale(10, 10, 100, 100), 0.01, 'the margin leaves at least one pixel');
    assert.equal(E.readout(0.75, 0.5), '150%');
    // Zooming about a point keeps the image point under it.
    const view = { viewMode: 'fit', viewZoom: 1, viewPanX: 0, viewPanY: 0 };
    const V = app.C.imageEditorView;
    const before = V.layout(view, 432, 232, 800, 400);
    const after = E.zoomAbout(view, 432, 232, 800, 400, 1.25, 100, 50);
    const at = V.layout(after, 432, 232, 800, 400);
    assert.equal(after.viewMode, 'custom');
    assert.ok(Math.abs((100 - before.ox) / before.scale - (100 - at.ox) / at.scale) < 1e-9);
    assert.ok(Math.abs(at.scale - 0.625) < 1e-12);
    assert.equal(V.layout({ viewMode: 'custom', viewZoom: 1000 }, 432, 232, 800, 400).scale, 16, 'clamped to 16');
    assert.deepEqual({ ...E.reducedSize(6000, 3000) }, { w: 4096, h: 2048 });
    assert.equal(E.reducedSize(4096, 100), null);
    assert.deepEqual([E.formatValue(12, ''), E.formatValue(-2.5, '\u00b0'), E.formatValue(100, '%')], ['12', '-2.5\u00b0', '100%']);
  } finally {
    app.close();
  }
});

test('layers: add up to five, delete with the active-index rules', () => {
  const app = loadApp();
  try {
    const Ly = app.C.imageEditorLayers;
    const ed = { layers: [Ly.createLayer('Background', 4, 4)], activeLayerIndex: 0, layerIdSeq: 1, width: 4, height: 4 };
    const names = [];
    while (Ly.addLayer(ed)) names.push(ed.layers[ed.activeLayerIndex].name);
    assert.deepEqual(names, ['Layer 2', 'Layer 3', 'Layer 4', 'Layer 5']);
    assert.equal(ed.layers.length, Ly.MAX_LAYERS);
    assert.equal(ed.compositeStale, true);
    // Top of five active: deleting it makes the one below active.
    assert.equal(Ly.deleteLayer(ed, 4), true);
    assert.equal(ed.layers[ed.activeLayerIndex].name, 'Layer 4');
    // A layer below the active one: the same layer stays active.
    assert.equal(Ly.deleteLayer(ed, 1), true);
    assert.equal(ed.layers[ed.activeLayerIndex].name, 'Layer 4');
    ed.activeLayerIndex = 0;
    assert.equal(Ly.deleteLayer(ed, 0), true);
    assert.deepEqual([ed.activeLayerIndex, ed.layers[0].name], [0, 'Layer 3']);
    assert.equal(Ly.deleteLayer(ed, 7), false);
    Ly.deleteLayer(ed, 1);
    assert.equal(Ly.deleteLayer(ed, 0), false, 'the only layer stays');
    const snap = Ly.snapshotLayers(ed);
    snap.activeLayerIndex = 9;
    Ly.restoreLayers(ed, snap);
    assert.equal(ed.activeLayerIndex, 0, 'clamped to the last layer');
  } finally {
    app.close();
  }
});
