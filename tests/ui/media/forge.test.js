'use strict';
// The forge: the wrapping brush and the preview mapping (pure), recipes that take junk, and the
// forge box in the harness: presets and their fallback, history (brush settings none, a stroke
// one record, a slider drag one, target changes undone and redone), the inspector's hints and
// rebuild rule, installing into the art folders without overwriting another item's file, the
// saved form, a stored bitmap that is never decoded when its header is out of bounds, and
// removal. Canvases are a small stand-in here (jsdom has none); the real window draws.

const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');
const { pngHeader } = require('../../e2e/helpers/pictures.js');

const app = loadApp();
const { C, window } = app;
const doc = window.document;
C.state.vantrelPath = app.dataDir;
test.after(() => app.close());
const plain = (v) => (v && typeof v === 'object' ? JSON.parse(JSON.stringify(v)) : v);

// A 2-D context stand-in: image data round-trips through the canvas, drawImage copies a
// same-sized canvas, toDataURL gives a PNG header of the canvas size and a digest of the pixels.
function installCanvas() {
  const pixelsOf = (c) => {
    if (!c.__px || c.__px.length !== c.width * c.height * 4) c.__px = new window.Uint8ClampedArray(c.width * c.height * 4);
    return c.__px;
  };
  window.HTMLCanvasElement.prototype.getContext = function getContext() {
    const canvas = this;
    const base = {
      createImageData: (w, h) => ({ width: w, height: h, data: new window.Uint8ClampedArray(w * h * 4) }),
      getImageData: (x, y, w, h) => ({ width: w, height: h, data: new window.Uint8ClampedArray(pixelsOf(canvas)) }),
      putImageData: (img) => { pixelsOf(canvas).set(img.data); },
      drawImage: (src, ...args) => {
        if (src && src.__px && src.width === canvas.width && src.height === canvas.height && args.length <= 4) pixelsOf(canvas).set(src.__px);
      },
    };
    return new Proxy(base, { get: (t, p) => (p in t ? t[p] : () => undefined), set: () => true });
  };
  window.HTMLCanvasElement.prototype.toDataURL = function toDataURL() {
    let sum = 0;
    pixelsOf(this).forEach((v, i) => { sum = (sum * 31 + v * (i + 1)) % 1000000007; });
    const bytes = Buffer.concat([pngHeader(this.width, this.height), Buffer.from(String(sum))]);
    return `data:image/png;base64,${bytes.toString('base64')}`;
  };
}
installCanvas();
const sizeOfUrl = (url) => {
  const b = Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
  return `${b.readUInt32BE(16)}x${b.readUInt32BE(20)}`;
};
const pngUrl = (w, h) => `data:image/png;base64,${pngHeader(w, h).toString('base64')}`;

let P;
let forgeReady;
test.before(async () => {
  forgeReady = C.areas.ensure('forge');
  await forgeReady;
  P = C.forgePaint;
});

const img = (w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) });
const wOf = (im) => im.width || im.w;
const px = (im, x, y) => Array.from(im.data.slice((y * wOf(im) + x) * 4, (y * wOf(im) + x) * 4 + 4));
const column = (im, x) => Array.from({ length: im.height || im.h }, (_, y) => px(im, x, y)[3]).some((a) => a > 0);
const RED = [255, 0, 0, 255];

test('the brush: wrap, strokes across the edge, blending and erasing', () => {
  const at0 = img(32, 16);
  const at32 = img(32, 16);
  P.stamp(at0, 0, 8, 3, RED, true);
  P.stamp(at32, 32, 8, 3, RED, true);
  assert.deepEqual(Array.from(at0.data), Array.from(at32.data));
  assert.ok(column(at0, 0) && column(at0, 31));
  const flat0 = img(32, 16);
  const flat32 = img(32, 16);
  P.stamp(flat0, 0, 8, 3, RED, false);
  P.stamp(flat32, 32, 8, 3, RED, false);
  assert.notDeepEqual(Array.from(flat0.data), Array.from(flat32.data));
  assert.equal(column(flat32, 0), false);

  const crossing = img(32, 16);
  P.stroke(crossing, 28, 8, 36, 8, 1, RED, true);
  assert.ok(column(crossing, 0) && column(crossing, 2));
  const stopped = { w: 32, h: 16, data: new Uint8ClampedArray(32 * 16 * 4) };
  P.stroke(stopped, 28, 8, 36, 8, 1, RED, false);
  assert.equal(column(stopped, 0), false);
  assert.ok(column(stopped, 31));

  const cases = [
    ['half red over clear', [0, 0, 0, 0], [255, 0, 0, 128], [255, 0, 0, 128]],
    ['erase', [10, 20, 30, 255], [1, 2, 3, 255, true], [0, 0, 0, 0]],
    ['alpha 0 changes nothing', [10, 20, 30, 200], [255, 255, 255, 0], [10, 20, 30, 200]],
    ['missing alpha is opaque', [10, 20, 30, 200], [0, 0, 255], [0, 0, 255, 255]],
    ['half over opaque', [0, 0, 255, 255], [255, 0, 0, 128], [128, 0, 127, 255]],
  ];
  for (const [name, under, colour, want] of cases) {
    const one = img(1, 1);
    one.data.set(under);
    P.stamp(one, 0.5, 0.5, 0.5, colour, false);
    assert.deepEqual(px(one, 0, 0), want, name);
  }
});

test('the preview mapping: fit, letterbox, wrap3 cells, bad input', () => {
  assert.deepEqual(plain(P.fitRect(200, 100, 64, 64)), { x: 50, y: 0, w: 100, h: 100 });
  assert.deepEqual(plain(P.fitRect(0, 100, 64, 64)), { x: 0, y: 0, w: 0, h: 0 });
  assert.equal(P.previewToSource(20, 50, 200, 100, 64, 64, 'fit'), null);
  for (const [x, y] of [[50, 0], [150, 0], [50, 100], [150, 100]]) {
    const p = P.previewToSource(x, y, 200, 100, 64, 64, 'fit');
    assert.ok(p.x >= 0 && p.x < 64 && p.y >= 0 && p.y < 64, JSON.stringify({ x, y, p }));
  }
  const spots = [10, 110, 210].map((x) => P.previewToSource(x, 40, 300, 300, 64, 32, 'wrap3'));
  const pixel = (p) => [Math.floor(p.x), Math.floor(p.y)];
  assert.deepEqual(pixel(spots[1]), pixel(spots[0]));
  assert.deepEqual(pixel(spots[2]), pixel(spots[0]));
  for (const bad of [[NaN, 1, 100, 100, 8, 8], [1, 1, 0, 100, 8, 8], [1, 1, 100, 100, 0, 8], ['1', 1, 100, 100, 8, 8]]) {
    assert.equal(P.previewToSource(...bad, 'wrap3'), null, JSON.stringify(bad));
  }
});

test('bake scaling: 2 and 3 scale, anything else is 1', () => {
  const c = doc.createElement('canvas');
  c.width = 48;
  c.height = 48;
  assert.equal(sizeOfUrl(P.scaleCanvas(c, 3)), '144x144');
  assert.equal(sizeOfUrl(P.scaleCanvas(c, 2)), '96x96');
  for (const s of [4, 0, -1, '3', undefined]) assert.equal(sizeOfUrl(P.scaleCanvas(c, s)), '48x48', String(s));
  assert.equal(P.scaleDataUrl('data:image/png;base64,AAAA', 1), 'data:image/png;base64,AAAA');
});

test('recipes normalise junk into range and keep what they do not know', () => {
  const f = plain(C.frameRecipes.normalize({
    family: 'bogus', params: { lineWidth: 99, inset: -5, radius: '7.6', base: 'red', accent: '#ABC', extra: 1 },
    seed: 'x', size: 99999, slice: 0, mine: 'kept', label: '  ',
  }));
  assert.equal(f.family, 'geometric');
  assert.deepEqual(f.params, { lineWidth: 8, inset: 0, radius: 8, base: '#3a4658', accent: '#abc', extra: 1 });
  assert.deepEqual([f.size, f.slice, f.mine, f.label, f.fill, f.outset], [1024, 1, 'kept', 'Geometric', false, false]);
  assert.equal(typeof f.seed, 'number');
  const b = plain(C.frameRecipes.normalize({ family: 'bevel', params: { light: 400, depth: 0 } }));
  assert.deepEqual([b.params.light, b.params.depth, C.frameRecipes.familyCategory('bevel')], [100, 1, 'metal']);
  const t = plain(C.tileRecipes.normalize({ family: 'stripes', params: { width: 1000, angle: -3, color1: 7 }, w: 'big', h: 2000 }));
  assert.deepEqual(t.params, { width: 64, angle: 0, color1: '#e8d9b0', color2: '#c9a86a' });
  assert.deepEqual([t.w, t.h, t.label], [96, 1024, 'Stripes']);
  assert.deepEqual(plain(C.tileRecipes.PARAMS.checker.find((p) => p.key === 'cell')), { key: 'cell', label: 'Cell', type: 'range', min: 2, max: 64, step: 1, def: 16 });
  assert.deepEqual(plain(C.tileRecipes.FAMILIES).map((x) => x.id), ['paper', 'checker', 'stripes']);
  const r = C.tileRecipes.randomize(t);
  assert.notEqual(r.seed, t.seed);
  assert.deepEqual(plain(r.params), t.params);
  assert.equal(C.tileRecipes.getParam(C.tileRecipes.setParam(t.params, 'width', '12'), 'width'), 12);
});

const records = () => C.state.undoStack.filter((r) => r.type === 'forgeState').length;

// A pointer gesture on the preview canvas, laid out as a w x h box at the origin.
function gesture(item, points, w = 300, h = 300) {
  const canvas = item.el.querySelector('.fg-canvas');
  canvas.getBoundingClientRect = () => ({ left: 0, top: 0, width: w, height: h, right: w, bottom: h });
  const fire = (type, [x, y]) => {
    const e = new window.PointerEvent(type, { clientX: x, clientY: y, button: 0, pointerId: 7, bubbles: true, cancelable: true });
    canvas.dispatchEvent(e);
  };
  fire('pointerdown', points[0]);
  points.slice(1).forEach((p) => fire('pointermove', p));
  fire('pointerup', points[points.length - 1]);
}

const box = (item) => item.el.querySelector('.fg-box');
const clickChoice = (item, row, value) => box(item).querySelector(`.fg-row-${row} [data-value="${value}"]`).click();

test('the box: presets, fallback, and history of every change', async () => {
  await forgeReady;
  const item = C.createForge(40, 40, 100, 100, {});
  assert.deepEqual([item.w, item.h], [320, 360]);
  assert.deepEqual(plain(C.FORGE_DEFAULT_SIZE), { w: 320, h: 360 });
  assert.deepEqual([...box(item).querySelectorAll('.fg-label')].map((e) => e.textContent), ['Source', 'Target', 'Size', 'Bake']);
  assert.equal(box(item).querySelector('.fg-name').placeholder, 'Name');
  assert.equal(box(item).querySelector('.fg-name').value, 'Geometric');

  clickChoice(item, 'size', '128b');
  assert.deepEqual([item.getSourceSize(), item.getSliceValue(), item.getRecipe().slice], [128, 24, 24]);
  clickChoice(item, 'target', 'background');
  assert.equal(item.sizePreset, '96');
  assert.deepEqual([item.getTileRecipe().w, item.getTileRecipe().h], [96, 96]);
  assert.equal(box(item).querySelector('.fg-row-target .active').textContent, 'Background');

  await C.undo();
  assert.deepEqual([item.target, item.sizePreset], ['frame', '128b']);
  await C.redo();
  assert.deepEqual([item.target, item.sizePreset], ['background', '96']);
  await C.undo();
  await C.undo();
  assert.deepEqual([item.target, item.sizePreset], ['frame', '96']);
  await C.redo();
  await C.redo();

  clickChoice(item, 'source', 'paint');
  clickChoice(item, 'size', '64');
  const before = records();
  item.setBrushColor('#ff0000');
  item.setBrushSize(40);
  item.setBrushTool('pen');
  assert.equal(item.brushSize, 24);
  item.setBrushSize('x');
  assert.equal(item.brushSize, 3);
  assert.equal(records(), before);

  // Across the right edge of the middle cell: the stroke comes back at the tile's left edge.
  const urlBefore = item.paintDataUrl;
  gesture(item, [[185, 150], [195, 150], [205, 150], [215, 150]]);
  assert.equal(records(), before + 1);
  assert.notEqual(item.paintDataUrl, urlBefore);
  const last = C.peekUndo();
  assert.equal(last.itemId, item.id);
  assert.equal(last.oldState.paintDataUrl, urlBefore);
  assert.equal(last.newState.paintDataUrl, item.paintDataUrl);

  await C.undo();
  assert.equal(item.paintDataUrl, urlBefore);
  await C.redo();
  assert.equal(item.paintDataUrl, last.newState.paintDataUrl);

  // Name and bake scale are history steps; an unchanged value is none, an unknown scale is 1.
  item.setName('  Brick ');
  item.setName('Brick');
  item.setBakeScale(2);
  item.setBakeScale(2);
  item.setBakeScale(7);
  assert.deepEqual([item.name, item.bakeScale], ['Brick', 1]);
  assert.equal(records(), before + 4);
  C.removeItemFromScene(item);
});

test('a stroke in progress is abandoned before a history step', async () => {
  const item = C.createForge(0, 0, 320, 360, { mode: 'paint', target: 'fill' });
  const canvas = item.el.querySelector('.fg-canvas');
  canvas.getBoundingClientRect = () => ({ left: 0, top: 0, width: 300, height: 300 });
  const n = records();
  canvas.dispatchEvent(new window.PointerEvent('pointerdown', { clientX: 10, clientY: 10, button: 0, pointerId: 3, bubbles: true }));
  C.flushPendingItemState();
  canvas.dispatchEvent(new window.PointerEvent('pointerup', { clientX: 10, clientY: 10, button: 0, pointerId: 3, bubbles: true }));
  assert.equal(records(), n);
  C.removeItemFromScene(item);
});

test('the inspector: hints, one record per slider drag, rebuilt only on a new signature', async () => {
  const item = C.createForge(0, 0, 320, 360, {});
  const body = doc.createElement('div');
  doc.body.appendChild(body);
  const insp = C.getInspector('forge');
  const ctx = { mode: 'item', type: 'forge', item, items: [item] };
  insp.buildBody(ctx, body);
  assert.equal(body.querySelector('.fg-hint').textContent, 'Preview is a 9-slice of the recipe. Install writes an Item Frame; pickers assign it.');
  assert.equal(body.querySelector('.ar-heading').textContent, 'Frame recipe');
  assert.equal(body.querySelector('.sl-gen-name'), null);

  const n = records();
  const slider = body.querySelector('.ar-param-lineWidth');
  const panel = body.firstChild;
  for (const v of ['3', '4', '5']) {
    slider.value = v;
    slider.dispatchEvent(new window.Event('input'));
    insp.syncBody(ctx, body);
  }
  assert.equal(body.firstChild, panel);
  assert.equal(item.getRecipe().params.lineWidth, 5);
  assert.equal(records(), n);
  slider.dispatchEvent(new window.Event('change'));
  assert.equal(records(), n + 1);
  assert.equal(C.peekUndo().oldState.recipe.params.lineWidth, 2);
  assert.equal(C.peekUndo().newState.recipe.params.lineWidth, 5);

  item.setTarget('background');
  insp.syncBody(ctx, body);
  assert.notEqual(body.firstChild, panel);
  assert.equal(body.querySelector('.fg-hint').textContent, 'Preview is a 3\u00d73 wrap of the tile. Install writes that art kind; pickers assign it.');
  const family = body.querySelector('.fg-tile-family');
  family.value = 'checker';
  family.dispatchEvent(new window.Event('change'));
  assert.deepEqual([item.getTileRecipe().family, item.getTileRecipe().label, item.getTileRecipe().w], ['checker', 'Paper', 96]);
  insp.syncBody(ctx, body);
  const rnd = body.querySelector('.ar-randomize');
  assert.equal(rnd.title, 'New seed; same family params');
  const seed = item.getTileRecipe().seed;
  rnd.click();
  assert.notEqual(item.getTileRecipe().seed, seed);

  item.setMode('paint');
  insp.syncBody(ctx, body);
  assert.equal(body.querySelector('.fg-hint').textContent,
    'Paint the tile; the brush wraps so the 3\u00d73 preview stays seamless. Install writes that art kind; pickers assign it.');
  const titles = [...body.querySelectorAll('button')].map((b) => [b.textContent, b.title]);
  assert.deepEqual(titles, [['Pen', ''], ['Eraser', ''], ['Clear', 'Blank the paint bitmap'],
    ['From recipe', 'Re-seed the paint bitmap from the current recipe']]);
  body.querySelector('.fg-tool-eraser').click();
  assert.equal(item.brushTool, 'eraser');
  body.remove();
  C.removeItemFromScene(item);
});

test('install: art folders, overwriting only its own file, and failures', async () => {
  const toasts = [];
  C.showToast = (msg, o) => toasts.push([msg, o && o.type]);
  const a = C.createForge(0, 0, 320, 360, { mode: 'paint', target: 'background', sizePreset: '64', name: 'Brick' });
  const out = plain(await a.installArt());
  assert.deepEqual(toasts.pop(), ['Installed "Brick"', 'success']);
  const dir = path.join(app.dataDir, 'art', 'backgrounds');
  assert.equal(out.filePath, path.join(dir, 'Brick.png'));
  assert.equal(JSON.parse(fs.readFileSync(path.join(dir, 'Brick.json'), 'utf8')).tile, true);
  assert.equal(fs.readFileSync(out.filePath).readUInt32BE(16), 64);
  await a.installArt();
  assert.equal(fs.existsSync(path.join(dir, 'Brick-2.png')), false);

  const b = C.createForge(0, 0, 320, 360, { mode: 'paint', target: 'background', sizePreset: '64', name: 'Brick' });
  assert.equal(plain(await b.installArt()).name, 'Brick-2');
  const first = fs.readFileSync(path.join(dir, 'Brick.png'));
  b.setBakeScale(2);
  assert.equal(plain(await b.installArt()).name, 'Brick-2');
  assert.deepEqual(fs.readFileSync(path.join(dir, 'Brick.png')), first);
  assert.equal(fs.existsSync(path.join(dir, 'Brick-3.png')), false);

  const f = C.createForge(0, 0, 320, 360, { sizePreset: '128b', bakeScale: 2 });
  const framed = plain(await f.installArt());
  assert.equal(framed.filePath, path.join(app.dataDir, 'art', 'frames', 'simple', 'Geometric.png'));
  const side = JSON.parse(fs.readFileSync(framed.sidecarPath, 'utf8'));
  assert.equal(side.slice, 48);
  assert.equal(side.recipe.family, 'geometric');

  const fill = C.createForge(0, 0, 320, 360, { target: 'fill', sizePreset: '128', name: 'Moss' });
  const filled = plain(await fill.installArt());
  const fillSide = JSON.parse(fs.readFileSync(filled.sidecarPath, 'utf8'));
  assert.deepEqual([fillSide.scale, fillSide.opacity], [1, 1]);

  const install = C.artInstall;
  C.artInstall = { save: async () => ({ ok: false, error: 'disk full' }) };
  await fill.installArt();
  assert.deepEqual(toasts.pop(), ['disk full', 'error']);
  C.artInstall = { save: async () => null };
  await fill.installArt();
  assert.deepEqual(toasts.pop(), ['Install failed', 'error']);
  C.artInstall = null;
  await fill.installArt();
  assert.deepEqual(toasts.pop(), ['Art install is unavailable', 'error']);
  C.artInstall = install;
  [a, b, f, fill].forEach((it) => C.removeItemFromScene(it));
});

test('saved form, stored bitmaps checked before decoding, removal', async () => {
  const sizes = C.forge.storedPngSize;
  assert.deepEqual(plain(sizes(pngUrl(1024, 16))), { w: 1024, h: 16 });
  for (const bad of [pngUrl(1025, 16), pngUrl(16, 5000), 'data:image/jpeg;base64,/9j/4AAQ', 'data:image/png;base64,AAAA', null]) {
    assert.equal(sizes(bad), null, String(bad).slice(0, 40));
  }

  const decoded = [];
  const RealImage = window.Image;
  window.Image = class { set src(url) { decoded.push(url); } };
  const made = [];
  const register = C.registerDuzurIzu;
  C.registerDuzurIzu = (wrapper, o) => { made.push(o); return () => { o.gone = true; }; };
  try {
    const huge = pngUrl(5000, 5000);
    const entry = { id: 'forge_901', type: 'forge', x: 0, y: 0, w: 320, h: 360, target: 'nope', sizePreset: '999', bakeScale: 9, mode: 'paint', recipe: { family: 'x' }, tileRecipe: 'junk', paintDataUrl: huge };
    const item = await C.itemTypes.forge.deserialize(entry);
    assert.deepEqual(decoded, []);
    assert.deepEqual([item.target, item.sizePreset, item.bakeScale, item.mode], ['frame', '96', 1, 'paint']);
    assert.notEqual(item.paintDataUrl, huge);
    assert.equal(sizeOfUrl(item.paintDataUrl), '96x96');
    assert.deepEqual(plain(made[0].interior), ['.fg-toolbar', '.fg-preview', '.fg-footer']);
    assert.equal(made[0].kind, 'forge');

    const saved = { type: 'forge', id: item.id };
    C.itemTypes.forge.serialize(item, saved, []);
    assert.deepEqual(Object.keys(saved).slice(2), ['target', 'sizePreset', 'bakeScale', 'name', 'category', 'recipe', 'tileRecipe', 'mode', 'paintDataUrl']);
    const ok = pngUrl(96, 96);
    await C.itemTypes.forge.deserialize({ ...plain(saved), id: 'forge_902', paintDataUrl: ok, x: 0, y: 0, w: 320, h: 360 });
    assert.deepEqual(decoded, [ok]);

    C.removeItemFromScene(item);
    assert.equal(made[0].gone, true);
  } finally {
    window.Image = RealImage;
    C.registerDuzurIzu = register;
  }
});

test('recipe drawing follows the seed; a recipe item saves its frame with the recipe', async () => {
  const drawn = (rec) => {
    const c = doc.createElement('canvas');
    c.width = 40;
    c.height = 30;
    C.tileRecipes.draw(c.getContext('2d'), { recipe: rec, w: 40, h: 30, scale: 1 });
    return c.toDataURL();
  };
  for (const family of ['paper', 'stripes']) {
    const rec = C.tileRecipes.defaults(family);
    assert.equal(drawn(rec), drawn(plain(rec)), family);
    assert.notEqual(drawn(C.tileRecipes.randomize(rec)), drawn(rec), family);
  }

  const toasts = [];
  C.showToast = (msg) => toasts.push(msg);
  const item = C.createForge(0, 0, 320, 360, { sizePreset: '64', bakeScale: 3, recipe: { family: 'bevel', label: 'Steel' } });
  const body = doc.createElement('div');
  doc.body.appendChild(body);
  C.frameRecipeUi.mount(body, item, {});
  assert.equal(body.querySelector('.sl-gen-cat').value, 'metal');
  assert.equal(body.querySelector('.sl-gen-name').value, 'Steel');
  const out = plain(await C.frameRecipeUi.saveItemFrame(item));
  assert.equal(toasts.pop(), 'Saved frame "Steel"');
  assert.equal(out.filePath, path.join(app.dataDir, 'art', 'frames', 'metal', 'Steel.png'));
  const side = JSON.parse(fs.readFileSync(out.sidecarPath, 'utf8'));
  assert.deepEqual([side.slice, side.bakeScale, side.recipe.family, side.recipe.size], [48, 3, 'bevel', 64]);
  body.remove();
  C.removeItemFromScene(item);
});
