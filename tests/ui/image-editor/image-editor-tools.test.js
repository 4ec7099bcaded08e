'use strict';
// The image editor's tool rules: the operation of a gesture, the resize rule with Shift,
// normalising, the square crop, tool-bar enabling; and the tool bar in an open editor.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { withPage } = require('../page-fixtures.js');
const { makePng } = require('../../e2e/helpers/pictures.js');

const DIR = path.join(__dirname, '../../../renderer/image-editor');

function loadTools() {
  const window = { Vantrel: {} };
  vm.runInNewContext(fs.readFileSync(path.join(DIR, 'image-editor-tools.js'), 'utf8'), { window });
  return window.Vantrel.imageEditorTools;
}
const T = loadTools();
const plain = (r) => (r ? { x: r.x, y: r.y, w: r.w, h: r.h } : r);

test('the operation of a gesture: Alt, else Shift, else the armed mode', () => {
  const cases = [
    [{ altKey: true, shiftKey: true }, 'replace', 'subtract'],
    [{ altKey: true }, 'add', 'subtract'],
    [{ shiftKey: true }, 'subtract', 'add'],
    [{}, 'add', 'add'],
    [{}, 'subtract', 'subtract'],
    [{}, 'replace', 'replace'],
    [null, 'add', 'add'],
  ];
  cases.forEach(([mods, armed, want]) => assert.equal(T.gestureOp(mods, armed), want, JSON.stringify([mods, armed])));
});

test('resizing from a handle, with and without Shift', () => {
  const start = { x: 10, y: 10, w: 40, h: 20 };
  const cases = [
    ['e', 70, 99, true, { x: 10, y: 5, w: 60, h: 30 }],
    ['se', 90, 30, true, { x: 10, y: 10, w: 80, h: 40 }],
    ['se', 30, 90, true, { x: 10, y: 10, w: 160, h: 80 }],
    ['nw', 0, 0, true, { x: -10, y: 0, w: 60, h: 30 }],
    ['s', 0, 50, true, { x: -10, y: 10, w: 80, h: 40 }],
    ['e', 70, 99, false, { x: 10, y: 10, w: 60, h: 20 }],
    ['w', 60, 0, false, { x: 50, y: 10, w: 10, h: 20 }],
    ['ne', 0, 40, false, { x: 0, y: 30, w: 10, h: 10 }],
  ];
  cases.forEach(([h, px, py, shift, want]) => assert.deepEqual(plain(T.resizeRect(start, h, px, py, shift)), want, `${h} ${shift}`));
  // A flat starting rectangle cannot keep an aspect: the handle just follows.
  assert.deepEqual(plain(T.resizeRect({ x: 0, y: 0, w: 10, h: 0 }, 'e', 20, 5, true)), { x: 0, y: 0, w: 20, h: 0 });
});

test('normalising and the square crop', () => {
  assert.deepEqual(plain(T.normalizeRect(T.cropCreateRect(50, 50, 80, 40, true), 400, 300)), { x: 50, y: 20, w: 30, h: 30 });
  assert.deepEqual(plain(T.normalizeRect(T.cropCreateRect(50, 50, 80, 40, false), 400, 300)), { x: 50, y: 40, w: 30, h: 10 });
  const cases = [
    [{ x: 30, y: 40, w: -20, h: -30 }, { x: 10, y: 10, w: 20, h: 30 }],
    [{ x: -10, y: 290, w: 50, h: 40 }, { x: 0, y: 290, w: 40, h: 10 }],
    [{ x: 10.4, y: 10.6, w: 5.2, h: 5 }, { x: 10, y: 11, w: 6, h: 5 }],
    [{ x: 10, y: 10, w: 0.3, h: 20 }, null],
    [{ x: 500, y: 10, w: 10, h: 10 }, null],
    [{ x: NaN, y: 0, w: 1, h: 1 }, null],
  ];
  cases.forEach(([r, want]) => assert.deepEqual(plain(T.normalizeRect(r, 400, 300)), want, JSON.stringify(r)));
});

test('tool-bar enabling', () => {
  const layers = (n) => Array.from({ length: n }, () => ({}));
  const rect = { x: 0, y: 0, w: 10, h: 10 };
  const base = { width: 100, height: 80, tool: 'select', layers: layers(1), selection: null, selectionMask: null };
  const on = (over) => T.enabling(Object.assign({}, base, over));
  assert.deepEqual({ ...on({}) }, { none: false, inv: false, delete: false, grow: false, shrink: false, cut: false, 'crop-apply': false, sel: false });
  assert.equal(on({ selection: rect }).grow, false, 'a plain rectangle cannot grow');
  assert.equal(on({ selection: rect, selectionMask: new Uint8Array(100) }).grow, true);
  assert.equal(on({ selection: rect, layers: layers(4) }).cut, true);
  assert.equal(on({ selection: rect, layers: layers(5) }).cut, false);
  assert.equal(on({ tool: 'crop', cropRect: { x: 0, y: 0, w: 100, h: 80 }, selection: rect })['crop-apply'], false);
  assert.equal(on({ tool: 'crop', cropRect: { x: 0, y: 0, w: 60, h: 80 } })['crop-apply'], true);
  assert.equal(on({ tool: 'crop', cropRect: null, selection: rect })['crop-apply'], false);
});

test('turning: angles snap with Shift, the turned size', () => {
  const c = { x: 0, y: 0 };
  assert.ok(Math.abs(T.turnDegrees(c, 0, 10, 1, false) - 5.71) < 0.01);
  assert.equal(T.turnDegrees(c, 0, 10, 1, true), 0);
  assert.equal(T.turnDegrees(c, 0, 0, 10, true), 90);
  assert.equal(T.turnDegrees(c, Math.PI * 0.9, -10, -1, false) > -180, true);
  assert.deepEqual({ ...T.turnedSize(400, 300, 90) }, { w: 300, h: 400 });
  assert.equal(T.turnedSize(4000, 100, 45).w, 2900);
});

test('the tool bar in an open editor', () => withPage(async ({ C, window, document }) => {
  window.HTMLCanvasElement.prototype.getContext = function getContext() {
    const pixels = (w, h) => ({ width: w, height: h, data: new window.Uint8ClampedArray(w * h * 4) });
    const base = { getImageData: (x, y, w, h) => pixels(w, h) };
    return new Proxy(base, { get: (t, p) => (p in t ? t[p] : () => undefined) });
  };
  window.Image = class {
    set src(url) { window.setTimeout(() => { this.naturalWidth = 40; this.naturalHeight = 30; this.onload(); }, 0); }
  };
  const toasts = [];
  C.showToast = (t, o) => toasts.push([t, o && o.type]);
  await C.areas.ensure('image-editor');
  const E = C.imageEditor;
  assert.equal(await E.open(null, { dataUrl: `data:image/png;base64,${makePng(40, 30).toString('base64')}` }), true);
  const bar = document.querySelector('.image-editor-window .ie-toolbar');
  const labels = [...bar.querySelectorAll('button')].map((b) => b.textContent);
  assert.deepEqual(labels, ['Select', 'Lasso', 'Hand', 'Wand', 'Crop', 'All', 'Content', 'None', 'Inv', 'Add+', 'Sub-',
    'Grow+', 'Shrink', 'Eat', 'Delete', 'Move', 'Cut\u2191', 'Crop', '\u21bb', '\u21ba', '\u2194', '\u2195']);
  const btn = (key) => bar.querySelector(`[data-tool="${key}"]`);
  const ed = E.current();
  assert.equal(btn('none').disabled, true);
  btn('add').click();
  assert.equal(btn('add').classList.contains('active'), true);
  btn('subtract').click();
  assert.deepEqual([btn('add').classList.contains('active'), btn('subtract').classList.contains('active')], [false, true]);
  btn('subtract').click();
  assert.equal(ed.selectionMode, 'replace');
  btn('all').click();
  assert.deepEqual(plain(ed.selection), { x: 0, y: 0, w: 40, h: 30 });
  assert.deepEqual([btn('none').disabled, btn('grow').disabled, btn('cut').disabled], [false, true, false]);
  // Sub- armed, All again: nothing remains.
  btn('subtract').click();
  btn('all').click();
  assert.equal(ed.selection, null);
  assert.deepEqual(toasts.pop(), ['Selection emptied', 'warn']);
  assert.equal(ed.selectionMode, 'replace', 'clearing disarms');
  btn('delete').disabled = false; // a disabled button is not clickable; its command still refuses
  btn('delete').click();
  assert.deepEqual(toasts.pop(), ['Nothing selected to delete', 'warn']);
  btn('cut').disabled = false;
  btn('cut').click();
  assert.deepEqual(toasts.pop(), ['Draw a selection first', 'warn']);
  btn('crop-apply').disabled = false;
  btn('crop-apply').click();
  assert.deepEqual(toasts.pop(), ['Draw a selection to crop', 'warn']);
  // Tools: wand controls, cursor classes, the crop rectangle.
  const vp = document.querySelector('.ie-viewport');
  btn('wand').click();
  assert.equal(document.querySelector('.ie-tolerance').disabled, false);
  btn('crop').click();
  assert.deepEqual([vp.classList.contains('cursor-crop'), plain(ed.cropRect)], [true, { x: 0, y: 0, w: 40, h: 30 }]);
  assert.equal(document.querySelector('.ie-tolerance').disabled, true);
  btn('hand').click();
  assert.deepEqual([vp.classList.contains('cursor-hand'), vp.classList.contains('cursor-crop'), ed.cropRect], [true, false, null]);
  btn('move').click();
  vp.dispatchEvent(new window.MouseEvent('pointerdown', { bubbles: true, button: 0, clientX: 5, clientY: 5 }));
  assert.deepEqual(toasts.pop(), ['Draw a selection to move', 'warn']);
  btn('rotate-cw').click();
  assert.deepEqual([ed.width, ed.height, ed.undoStack.length], [30, 40, 1]);
  E.close();
}));
