'use strict';
// The image editor window in the page (canvas drawing stood in, since jsdom has none): loaded
// on demand by "Edit Image", the refusals before opening, the layer limits, the ways out with
// their dialogs, paths and messages, and Replace Original refusing a picture deleted meanwhile.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage } = require('../page-fixtures.js');
const { makePng } = require('../../e2e/helpers/pictures.js');

const PNG = `data:image/png;base64,${makePng(64, 32).toString('base64')}`;
const EMPTY = `data:image/png;base64,${makePng(2, 2).toString('base64')}`;
const OUT = 'data:image/png;base64,QUJD';

// A 2-D context that draws nothing and reads transparent pixels.
function fakeCanvas(window) {
  const made = () => {
    const pixels = (w, h) => ({ width: w, height: h, data: new window.Uint8ClampedArray(w * h * 4) });
    const base = { getImageData: (x, y, w, h) => pixels(w, h), createImageData: (w, h) => pixels(w, h) };
    return new Proxy(base, { get: (t, p) => (p in t ? t[p] : () => undefined) });
  };
  window.HTMLCanvasElement.prototype.getContext = function getContext() {
    if (!this.fakeCtx) this.fakeCtx = made();
    return this.fakeCtx;
  };
  window.HTMLCanvasElement.prototype.toDataURL = () => OUT;
}

// Pictures that decode to the given sizes ({w: 0} decodes to nothing; missing: an error).
function fakeImages(window, sizes) {
  window.Image = class {
    set src(url) {
      this.srcUrl = url;
      window.setTimeout(() => {
        const s = sizes[url];
        if (!s) { if (this.onerror) this.onerror(); return; }
        this.naturalWidth = s.w;
        this.naturalHeight = s.h;
        if (this.onload) this.onload();
      }, 0);
    }

    get src() { return this.srcUrl; }
  };
}

const settle = async (window, n = 10) => {
  for (let i = 0; i < n; i += 1) await new Promise((r) => window.setTimeout(r, 0));
};

test('the editor window: loading, refusals, layers, ways out', () => withPage(async ({ C, window, document }) => {
  fakeCanvas(window);
  fakeImages(window, { [PNG]: { w: 64, h: 32 }, [EMPTY]: { w: 0, h: 0 } });
  const toasts = [];
  C.showToast = (t, o) => toasts.push([t, o && o.type]);
  const last = () => toasts[toasts.length - 1];
  const error = console.error;
  console.error = () => {};
  try {
    // Not loaded at start: "Edit Image" loads its area, then opens.
    assert.equal(C.imageEditor, undefined);
    const it = C.createPastedImage(PNG, 64, 32, 10, 20, 64, 32, undefined, false, { name: 'cat.jpg', filePath: '/home/u/pics/cat.jpg' });
    C.openImageEditor(it);
    await settle(window);
    const E = C.imageEditor;
    assert.equal(E.isOpen(), true);
    const win = document.getElementById('image-editor');
    const q = (sel) => win.querySelector(sel);
    assert.equal(q('.ie-title').textContent, 'Edit - cat.jpg');
    assert.equal(q('.ie-replace').title, 'Update the source image on the canvas (Ctrl+Enter)');
    assert.ok(q('.ie-save-new'));
    assert.equal(q('.ie-reduced'), null);

    // Refusals before any window: no picture, nothing readable, undecodable, no pixels.
    const opens = [
      [() => E.open(null, {}), ['Select an image to edit', 'warn']],
      [() => E.open(null, { dataUrl: 'data:image/png;base64,bm90IGEgcGljdHVyZQ==' }), ['Could not open image: not a picture', 'error']],
      [() => E.open({ type: 'image' }, {}), ['Could not open image: No image source', 'error']],
      [() => E.open(null, { dataUrl: `data:image/png;base64,${makePng(3, 3).toString('base64')}` }), ['Could not open image: Could not decode image', 'error']],
      [() => E.open(null, { dataUrl: EMPTY }), ['Image has no readable pixels', 'error']],
    ];
    for (const [run, want] of opens) {
      assert.equal(await run(), false);
      assert.deepEqual(last(), want);
    }
    assert.equal(E.isOpen(), false, 'a failed open leaves the earlier editor closed');
    C.openImageEditor(it);
    await settle(window);
    const ed = E.current();
    const w2 = document.getElementById('image-editor');
    const click = (sel) => w2.querySelector(sel).dispatchEvent(new window.MouseEvent('click', { bubbles: true }));

    // Layers: up to five, never fewer than one; both push history.
    for (let i = 0; i < 4; i += 1) click('.ie-layer-add');
    assert.equal(w2.querySelector('.ie-layers-title').textContent, 'Layers (5/5)');
    assert.equal(w2.querySelector('.ie-layer-add').disabled, true);
    assert.equal(E.addLayer(), false);
    assert.deepEqual(last(), ['Maximum 5 layers', 'warn']);
    for (let i = 0; i < 4; i += 1) click('.ie-layer-del');
    assert.equal(w2.querySelector('.ie-layer-del').disabled, true);
    assert.equal(E.deleteActiveLayer(), false);
    assert.deepEqual(last(), ['Cannot delete the only layer', 'error']);
    assert.equal(ed.undoStack.length, 8);
    const eye = w2.querySelector('.ie-layer-eye');
    assert.deepEqual([eye.textContent, eye.title], ['\u25cf', 'Hide layer']);
    eye.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
    assert.deepEqual([ed.layers[0].visible, ed.undoStack.length], [false, 8], 'visibility pushes no history');
    assert.equal(w2.querySelector('.ie-layer-eye').title, 'Show layer');

    // Save As: the bridge's dialog and write, and every way it fails.
    delete C.api.showSaveDialog;
    assert.equal(await E.saveAs(), null);
    assert.deepEqual(last(), ['Save API unavailable', 'error']);
    const asked = [];
    const writes = [];
    let answer = { canceled: false, filePath: '/out/cat.png' };
    C.api.showSaveDialog = async (o) => {
      asked.push(o);
      if (answer instanceof window.Error) throw answer;
      return answer;
    };
    C.api.writeFile = (p, data, enc) => {
      if (p === '/full/x.png') throw new window.Error('disk full');
      writes.push([p, data, enc]);
      return true;
    };
    assert.equal(await E.saveAs(), '/out/cat.png');
    assert.deepEqual(last(), ['Saved image to /out/cat.png', 'success']);
    assert.deepEqual(writes, [['/out/cat.png', 'QUJD', 'base64']]);
    assert.deepEqual(JSON.parse(JSON.stringify(asked[0])), { title: 'Save Edited Image', defaultPath: '/home/u/pics/cat.edited.png',
      filters: [{ name: 'PNG', extensions: ['png'] }, { name: 'All Files', extensions: ['*'] }] });
    const before = toasts.length;
    answer = { canceled: true };
    assert.equal(await E.saveAs(), null);
    assert.equal(toasts.length, before, 'a cancelled dialog says nothing');
    answer = new window.Error('no portal');
    await E.saveAs();
    assert.deepEqual(last(), ['Save dialog failed: no portal', 'error']);
    answer = '/full/x.png';
    await E.saveAs();
    assert.deepEqual(last(), ['Save failed: disk full', 'error']);

    // Copy: the bridge first, the web clipboard after it, else an error.
    C.api.writeClipboardImage = () => false;
    Object.defineProperty(window.navigator, 'clipboard', { configurable: true, value: undefined });
    assert.equal(await E.copy(), false);
    assert.deepEqual(last(), ['Could not access clipboard', 'error']);
    const copied = [];
    C.api.writeClipboardImage = (u) => { copied.push(u); return true; };
    assert.equal(await E.copy(), true);
    assert.deepEqual([last(), copied], [['Copied image to clipboard', 'success'], [OUT]]);

    // Keys belong to the editor only while it owns the input.
    const press = (target, key, extra = {}) => {
      const ev = new window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...extra });
      target.dispatchEvent(ev);
      return ev;
    };
    document.body.dispatchEvent(new window.MouseEvent('pointerdown', { bubbles: true }));
    assert.equal(E.ownsInput({ target: document.body }), false);
    assert.equal(E.ownsInput({ target: w2.querySelector('.ie-viewport') }), true);
    w2.querySelector('.ie-viewport').dispatchEvent(new window.MouseEvent('pointerdown', { bubbles: true }));
    assert.equal(E.ownsInput({ target: document.body }), true);
    asked.length = 0;
    answer = { canceled: true };
    assert.equal(press(document.body, 's', { ctrlKey: true }).defaultPrevented, true);
    await settle(window);
    assert.equal(asked.length, 1, 'Ctrl+S saves');

    // Replace Original never writes into a picture no longer on the page.
    C.removeItemFromScene(it);
    assert.equal(await E.replaceOriginal(), false);
    assert.deepEqual(last(), ['Replace failed: the source image is no longer on the page', 'error']);
    assert.equal(E.isOpen(), true, 'the edit is kept');

    // Escape: a selection first, then the window.
    ed.selection = { x: 1, y: 1, w: 4, h: 4 };
    press(document.body, 'Escape');
    assert.deepEqual([ed.selection, E.isOpen()], [null, true]);
    press(document.body, 'Escape');
    assert.equal(E.isOpen(), false);
    assert.equal(document.getElementById('image-editor'), null);

    // A picture given as data with a callback: no "Save as New", Replace hands it back.
    const handed = [];
    await E.open(null, { dataUrl: PNG, onReplace: (u, w, h) => handed.push([u, w, h]) });
    assert.equal(document.querySelector('#image-editor .ie-save-new'), null);
    assert.equal(await E.saveAsNew(), false);
    assert.equal(await E.replaceOriginal(), true);
    assert.deepEqual([handed, E.isOpen()], [[[OUT, 64, 32]], false]);
  } finally {
    console.error = error;
  }
}, { areas: 'lazy' }));
