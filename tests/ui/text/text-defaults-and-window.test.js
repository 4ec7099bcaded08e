'use strict';
// Text defaults and the Text window: Set Default writes the page's defaults and
// text-defaults.json, the Control Panel's writes are checked field by field, the file is read
// field by field, new boxes open in the page's look, whole-box formatting of selected items,
// and the window's placement beside a box.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bootApp } = require('../page-fixtures.js');

async function withBooted(fn, options) {
  const app = await bootApp(options);
  try {
    await fn(app);
  } finally {
    app.C.textEngine.end('test', { silent: true });
    app.window.clearInterval(app.C.state.autosaveTimer);
    app.close();
  }
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const plain = (v) => JSON.parse(JSON.stringify(v));
const FACTORY_FILE = '{"fontFamily":"Segoe UI","fontSize":14,"bold":false,"italic":false,"underline":false,'
  + '"foreColor":"#000000","foreAlpha":100,"backColor":"transparent","rectBgColor":"#ffffff","rectBgAlpha":100,'
  + '"rectBorderColor":"transparent","rectBorderAlpha":100,"borderRadius":6,"toolbarMode":"always","toolbarDock":"top"}';

function typedBox(C, html, x = 100, y = 100) {
  const s = C.createTextBoxAtClick(x, y);
  s.textEl.innerHTML = html;
  C.textEngine.end('clickOutside');
  return C.state.selectableItems[C.state.selectableItems.length - 1];
}

test('colour conversions', () => withBooted(async ({ C }) => {
  const T = C._textSettings;
  const rows = [
    [['#ff8000', 50], 'rgba(255, 128, 0, 0.50)'], [['#ff8000', 100], '#ff8000'], [['#abc', 25], 'rgba(170, 187, 204, 0.25)'],
    [['#000000', 150], '#000000'], [['#000000', -5], 'rgba(0, 0, 0, 0.00)'], [['', 50], 'transparent'], [['transparent', 50], 'transparent'],
  ];
  for (const [args, want] of rows) assert.equal(C.hexAlphaToRgba(...args), want, JSON.stringify(args));
  assert.deepEqual([T.hexOf('#abc'), T.hexOf('#11223344'), T.hexOf('rgba(255, 0, 16, 0.5)'), T.hexOf('red')], ['#aabbcc', '#112233', '#ff0010', '']);
  assert.deepEqual([T.alphaOf('rgba(1, 2, 3, 0.456)'), T.alphaOf('#fff'), T.alphaOf('rgb(1, 2, 3)')], [46, 100, 100]);
}));

test('Set Default writes the page defaults and the file; a new box opens in that look', () => withBooted(async ({ C, window, dataDir }) => {
  C.showTextSettings();
  const u = C._textSettings.ui();
  const win = window.document.getElementById('text-settings-window');
  assert.equal(win.hidden, false);
  assert.deepEqual(Array.from(win.querySelectorAll('.ts-label'), (l) => l.textContent),
    ['Title', 'Font', 'Size', 'Style', 'Color', 'Back', 'Fill', 'Line', 'Round']);
  u.setDefault.click();
  assert.equal(u.setDefault.textContent, 'Saved');
  assert.ok(u.setDefault.classList.contains('ts-saved'));
  await pause(50);
  assert.equal(fs.readFileSync(path.join(dataDir, 'text-defaults.json'), 'utf8'), FACTORY_FILE);

  // Nothing selected: the controls change no box and no defaults until Set Default.
  u.sizeNum.value = '18';
  u.sizeNum.dispatchEvent(new window.Event('change'));
  u.bold.click();
  assert.equal(C.getPageTextDefaults().fontSize, 14);
  u.setDefault.click();
  await pause(50);
  assert.deepEqual([C.getPageTextDefaults().fontSize, C.getPageTextDefaults().bold], [18, true]);
  const file = JSON.parse(fs.readFileSync(path.join(dataDir, 'text-defaults.json'), 'utf8'));
  assert.deepEqual([file.fontSize, file.bold], [18, true]);
  const s = C.createTextBoxAtClick(300, 300);
  assert.ok(s && s.textEl, 'the wrapped creator still returns the session');
  assert.deepEqual([s.textEl.style.fontSize, s.textEl.style.fontWeight], ['18px', 'bold']);
  assert.equal(s.borderRadius, 6);
  assert.equal(s.previewHost.style.borderRadius, '6px');
}));

test('Control Panel writes: fields checked one by one; Reset starts from the factory', () => withBooted(async ({ C, dataDir }) => {
  let d = C.writeTextBoxDefaults({ fontSize: 100, foreColor: 'red', rectBgColor: 'transparent', borderRadius: 20, evil: 1 });
  assert.deepEqual([d.fontSize, d.foreColor, d.rectBgColor, d.borderRadius, d.evil], [72, '#000000', 'transparent', 6, undefined]);
  assert.equal(C.getPageTextDefaults().fontSize, 72);
  d = C.writeTextBoxDefaults({ fontSize: 3, foreAlpha: 250, toolbarMode: 'sometimes', toolbarDock: 'bottom', bold: 1 });
  assert.deepEqual([d.fontSize, d.foreAlpha, d.toolbarMode, d.toolbarDock, d.bold], [8, 100, 'always', 'bottom', true]);
  d = C.writeTextBoxDefaults({ italic: true }, true);
  assert.deepEqual(plain(d), { ...plain(C.defaultTextDefaults()), italic: true });
  await pause(50);
  assert.equal(JSON.parse(fs.readFileSync(path.join(dataDir, 'text-defaults.json'), 'utf8')).italic, true);
}));

test('text-defaults.json is read field by field at start-up and seeds new pages', async () => {
  const seed = (dir) => fs.writeFileSync(path.join(dir, 'text-defaults.json'), JSON.stringify({
    fontFamily: 'Georgia', fontSize: 'huge', bold: true, italic: 'yes', foreColor: 'javascript:x', foreAlpha: 50,
    rectBgColor: '#00ff00', rectBgAlpha: 1e9, borderRadius: NaN, toolbarMode: 'hidden', toolbarDock: 'left',
  }));
  await withBooted(async ({ C }) => {
    const st = C.textSettings;
    assert.deepEqual([st.fontFamily, st.fontSize, st.bold, st.italic, st.foreColor, st.rectBgColor, st.rectBgAlpha,
      st.borderRadius, st.toolbarMode, st.toolbarDock],
    ['Georgia', 14, true, false, '#000000', '#00ff00', 100, 6, 'hidden', 'top']);
    // The first page had no settings file: its defaults come from the file.
    const d = C.getPageTextDefaults();
    assert.deepEqual([d.fontFamily, d.bold, d.toolbarMode], ['Georgia', true, 'hidden']);
  }, { seed });
  const broken = (dir) => fs.writeFileSync(path.join(dir, 'text-defaults.json'), '{"fontSize": 20');
  await withBooted(async ({ C }) => assert.equal(C.textSettings.fontSize, 14), { seed: broken });
});

test('without a session, formatting changes every selected box as a whole', () => withBooted(async ({ C }) => {
  const a = typedBox(C, 'one <b>bold</b>', 100, 100);
  const b = typedBox(C, 'two', 400, 100);
  C.selectItem(a);
  C.selectItem(b, true);
  assert.equal(C.state.selectedItems.size, 2);
  C.textSettings.bold = false;
  C.textFormat.applyBold();
  assert.deepEqual([a.textEl.style.fontWeight, b.textEl.style.fontWeight], ['bold', 'bold']);
  C.textFormat.applyBold();
  assert.deepEqual([a.textEl.style.fontWeight, b.textEl.style.fontWeight], ['normal', 'normal']);
  assert.equal(a.textEl.innerHTML, 'one bold');
  C.textFormat.applyAlign('middle');
  assert.equal(a.textEl.innerHTML, '<div style="text-align: center;">one bold</div>');
  C.textFormat.applyFontSize(48);
  assert.equal(b.textEl.style.fontSize, '48px');
  C.showTextSettings();
  const u = C._textSettings.ui();
  assert.deepEqual([u.size.value, u.sizeNum.value], ['36', '48']);
  C.textFormat.applyRectBgColor('#ff0000', 50);
  assert.equal(a.el.style.backgroundColor, 'rgba(255, 0, 0, 0.5)');
}));

test('the window sits beside the box under its corner: right, below, else upper right', () => withBooted(async ({ C }) => {
  const place = C._textSettings.placeWindow;
  const host = { w: 1000, h: 700 };
  const size = { w: 180, h: 300 };
  const rows = [
    ['no target', null, { x: 8, y: 40 }],
    ['target away from the corner', { x: 500, y: 300, w: 100, h: 100 }, { x: 8, y: 40 }],
    ['right of it (no room on the left)', { x: 0, y: 10, w: 100, h: 50 }, { x: 108, y: 40 }],
    ['below it', { x: 0, y: 0, w: 900, h: 100 }, { x: 0, y: 108 }],
    ['upper right', { x: 0, y: 0, w: 900, h: 500 }, { x: 812, y: 48 }],
  ];
  for (const [name, target, want] of rows) assert.deepEqual(plain(place(size, host, target, 40)), want, name);
}));
