'use strict';
// Colour swatches and the eyedropper: conversions and harmony strips, the swatch's layout by
// height, applying a colour to text boxes (one history step) or to the pen, the pen pressing
// on a palette cell, the toolbar's colour input, and the eyedropper tool with its window.
const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, pointer, plain } = require('../page-fixtures.js');
const { loadApp } = require('../harness.js');

test('conversions, strip counts and harmony strips', () => {
  const app = loadApp();
  try {
    const S = app.C._swatches;
    assert.deepEqual([76, 77, 98, 147, 248].map(S.stripCount), [0, 1, 1, 1, 4]);
    const cases = [
      ['#404040', 3, ['#404040', '#808080', '#bfbfbf']],
      ['#404040', 1, ['#404040']],
      ['#404040', 2, ['#404040', '#bfbfbf']],
      ['#ff0000', 4, ['#ff0000', '#00ffff', '#00ff00', '#0000ff']],
      ['#ff0000', 6, ['#ff0000', '#00ffff', '#00ff00', '#0000ff', '#0000ff', '#ff00ff']],
    ];
    for (const [hex, n, want] of cases) assert.deepEqual(plain(S.harmonyColors(hex, n)), want, `${hex} x${n}`);
    assert.deepEqual(plain(S.rgbToHsl(255, 0, 0)), { h: 0, s: 100, l: 50 });
    assert.deepEqual(plain(S.rgbToHsl(0x21, 0x96, 0xf3)), { h: 207, s: 90, l: 54 });
    assert.equal(S.hslToHex(-120, 100, 50), '#0000ff');
    assert.deepEqual(plain(S.infoTexts('#2196F3')), { rgb: 'RGB: 33, 150, 243', hsl: 'HSL: 207, 90%, 54%', hex: 'HEX: #2196F3' });
    for (const bad of ['#12345', 'red', '#abcdef12', '', null]) assert.equal(S.normalizeHex(bad), null);
  } finally {
    app.close();
  }
});

test('a swatch lays out by height, saves its colour and recolours', () => withPage(async (app) => {
  const { C } = app;
  const s = C.createColorSwatch('#FF0000', 10, 10);
  assert.deepEqual([s.w, s.h, s.hexColor], [130, 120, '#ff0000']);
  assert.equal(s.el.querySelectorAll('.swatch-strip').length, 1);
  assert.equal(s.el.querySelector('.swatch-hex').textContent, 'HEX: #FF0000');
  s.h = 248;
  C.itemTypes.swatch.onResize(s);
  const strips = Array.from(s.el.querySelectorAll('.swatch-strip'), (x) => x.dataset.hex);
  assert.deepEqual(plain(strips), ['#ff0000', '#00ffff', '#00ff00', '#0000ff']);
  s.h = 76;
  C.itemTypes.swatch.onResize(s);
  assert.ok(s.el.classList.contains('swatch-compact'));
  assert.equal(s.el.querySelectorAll('.swatch-strip').length, 0);
  s.changeSwatchColor('#00f');
  assert.equal(C.snapshotItem(s).hexColor, '#0000ff');
  const loaded = await C.recreateItem({ id: 'swatch_9', type: 'swatch', x: 0, y: 0, w: 130, h: 120, hexColor: 'javascript:1' });
  assert.equal(loaded.hexColor, '#ffffff');
}));

test('a strip clicked with two text boxes selected is one batch step and leaves the pen alone', () => withPage(async (app) => {
  const { C, window } = app;
  const a = C.createFinalizedTextBox(300, 10, 100, 40, 'one <span style="color: red">two</span>', '#ffffff');
  const b = C.createFinalizedTextBox(300, 80, 100, 40, '<b style="color: blue">three</b>', '#ffffff');
  const s = C.createColorSwatch('#ff0000', 10, 10, 130, 248);
  C.selectItem(a, false);
  C.selectItem(b, true);
  const pen = C.state.strokeColor;
  const strip = s.el.querySelectorAll('.swatch-strip')[2];
  const down = pointer(window, strip, 'pointerdown', 20, 150);
  assert.equal(C.state.selectedItems.size, 2, 'the selection survives the press');
  assert.equal(down.defaultPrevented, false);
  strip.click();
  assert.equal(C.state.strokeColor, pen);
  const top = C.state.undoStack.at(-1);
  assert.equal(top.type, 'llmBatch');
  assert.equal(top.records.length, 2);
  assert.equal(a.textEl.style.color, 'rgb(0, 255, 0)');
  assert.equal(a.textEl.querySelector('span').style.color, '');
  assert.equal(b.textEl.querySelector('b').style.color, '');
  assert.equal(C.textSettings.foreColor, '#00ff00');
  await C.undo();
  assert.equal(C.findItemById(a.id).textEl.querySelector('span').style.color, 'red');
  assert.equal(C.findItemById(b.id).textEl.querySelector('b').style.color, 'blue');

  // One box: one editText step.
  C.deselectAll();
  const one = C.findItemById(a.id);
  C.selectItem(one, false);
  C.applySwatchColor('#123456');
  assert.equal(C.state.undoStack.at(-1).type, 'editText');
  // Nothing selected, select tool: the pen and the next text colour.
  C.deselectAll();
  C.applySwatchColor('#abcdef');
  assert.equal(C.state.strokeColor, '#abcdef');
  assert.equal(C.dom.colorPicker.value, '#abcdef');
  assert.equal(C.textSettings.foreColor, '#abcdef');
  assert.equal(C.applySwatchColor('not a colour'), false);
}));

test('the pen pressing on a palette cell takes its colour and draws nothing; the toolbar input', () => withPage(async (app) => {
  const { C, window } = app;
  const pal = C.createPaletteItem(C.paletteCatalog.byId('builtin/nord'), 10, 10);
  const steps = C.state.undoStack.length;
  C.setTool('pen');
  C.state.hasDragMoved = true;
  const cell = pal.el.querySelectorAll('.pal-cell')[11];
  const down = pointer(window, cell, 'pointerdown', 30, 20);
  assert.equal(down.defaultPrevented, true);
  assert.equal(C.state.strokeColor, '#bf616a');
  assert.equal(C.dom.colorPicker.value, '#bf616a');
  assert.equal(C.state.undoStack.length, steps, 'no stroke');

  // The toolbar's input: a selected swatch is recoloured; nothing selected, the pen.
  C.setTool('select');
  const s = C.createColorSwatch('#ff0000', 300, 10);
  C.selectItem(s, false);
  C.dom.colorPicker.click();
  assert.equal(C.dom.colorPicker.value, '#ff0000', 'pre-filled with the swatch');
  C.dom.colorPicker.value = '#00ff00';
  C.dom.colorPicker.dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.equal(s.hexColor, '#00ff00');
  assert.equal(C.state.textBoxForeColor, '#00ff00');
  assert.equal(C.state.strokeColor, '#bf616a');
  C.deselectAll();
  C.dom.colorPicker.value = '#0000ff';
  C.dom.colorPicker.dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.equal(C.state.strokeColor, '#0000ff');
}));

test('the eyedropper tool: its window, picks, Auto save, cancel and the toggle', () => withPage(async (app) => {
  const { C, window } = app;
  const doc = window.document;
  const answers = [];
  window.EyeDropper = class {
    open() {
      const next = answers.shift();
      return next instanceof Error ? Promise.reject(next) : Promise.resolve({ sRGBHex: next });
    }
  };
  doc.getElementById('btn-eyedropper').click();
  assert.equal(C.state.currentTool, 'eyedropper');
  const panel = doc.querySelector('.ep-panel');
  assert.equal(panel.hidden, false);
  assert.equal(panel.querySelector('.ep-title').textContent, 'Color Picker');
  assert.deepEqual([panel.style.left, panel.style.top], ['10px', '80px']);
  assert.equal(panel.querySelector('.ep-rgb').textContent, 'R: -- G: -- B: --');

  answers.push('#ff0000');
  C.dom.canvasScroll.dispatchEvent(new window.MouseEvent('click', { bubbles: true, button: 0 }));
  await C.whenHistoryIdle();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(panel.querySelector('.ep-hex').textContent, '#FF0000');
  assert.equal(panel.querySelector('.ep-rgb').textContent, 'R: 255  G: 0  B: 0');
  assert.equal(panel.querySelector('.ep-hsl').textContent, 'H: 0  S: 100%  L: 50%');
  assert.equal(C.state.selectableItems.filter((it) => it.type === 'swatch').length, 0, 'no Auto save yet');

  panel.querySelector('.ep-save').click();
  panel.querySelector('.ep-auto-input').click();
  answers.push('#00ff00');
  await C.activateEyedropper();
  const swatches = C.state.selectableItems.filter((it) => it.type === 'swatch');
  assert.deepEqual(plain(swatches.map((s) => s.hexColor)), ['#ff0000', '#00ff00']);
  assert.deepEqual([swatches[1].x - swatches[0].x, swatches[1].y - swatches[0].y], [20, 20], 'staggered');

  const abort = new window.DOMException('cancelled', 'AbortError');
  answers.push(abort);
  assert.equal(await C.activateEyedropper(), null);
  assert.equal(panel.querySelector('.ep-hex').textContent, '#00FF00', 'a cancelled pick changes nothing');

  doc.getElementById('btn-eyedropper').click();
  assert.equal(C.state.currentTool, 'select');
  assert.equal(panel.hidden, true);

  delete window.EyeDropper;
  const warned = [];
  const warn = window.console.warn;
  window.console.warn = (msg) => warned.push(msg);
  try {
    assert.equal(await C.activateEyedropper(), null);
  } finally {
    window.console.warn = warn;
  }
  assert.deepEqual(warned, ['EyeDropper API not available']);
}));
