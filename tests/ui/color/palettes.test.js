'use strict';
// Palettes: reading palette files (colours, names, what is skipped), the two art roots merged
// with the user's winning, the catalogue's shared scan, the item's ports, saving and loading,
// swapping a palette with undo, and the picker inserting and applying.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { withPage, plain } = require('../page-fixtures.js');
const { loadApp } = require('../harness.js');

function pure() {
  const app = loadApp();
  const P = app.C._palettes;
  return { app, P };
}

test('a palette file: colours, names and what is skipped', () => {
  const { app, P } = pure();
  try {
    const sea = P.parsePaletteFile(JSON.stringify({ colors: ['#ABC', { name: ' Sea ', hex: '#00FFaa' }, null,
      '#abcdef12', '#abcd', { name: 'No hex' }, { hex: 'red' }, ' #123 '] }), 'sea-side.json', 'custom');
    assert.deepEqual(plain(sea), {
      id: 'custom/custom/sea-side', category: 'custom', name: 'sea-side',
      colors: [{ name: '#AABBCC', hex: '#aabbcc' }, { name: 'Sea', hex: '#00ffaa' }, { name: '#112233', hex: '#112233' }],
    });
    const named = P.parsePaletteFile('{"name": "  Brand  ", "colors": ["#000"]}', 'x.JSON', 'brand');
    assert.equal(named.name, 'Brand');
    assert.equal(named.id, 'custom/brand/x');
    for (const text of ['{"colors": ["#12", "#abcdef12", {"hex": 5}]}', '[]', '{"colors": "#fff"}', 'not json', '"#fff"']) {
      assert.equal(P.parsePaletteFile(text, 'bad.json', 'custom'), null, text);
    }
  } finally {
    app.close();
  }
});

test('ports of a palette item', () => {
  const { app, P } = pure();
  try {
    const colors = [{ name: 'Red', hex: '#ff0000' }, { name: 'Blue', hex: '#0000ff' }];
    const cases = [['', '#ff0000, #0000ff'], ['  ', '#ff0000, #0000ff'], ['blue', '#0000ff'], ['BLUE', '#0000ff'],
      ['2', '#0000ff'], ['1st', '#ff0000'], ['3', ''], ['0', ''], ['teal', '']];
    for (const [port, want] of cases) assert.equal(P.paletteOutput(colors, port), want, `port ${JSON.stringify(port)}`);
    assert.equal(P.paletteOutput([], ''), '');
    assert.deepEqual(['built-in', 'custom', 'brand_kit-two'].map(P.categoryLabel), ['Built-in', 'Custom', 'Brand Kit Two']);
  } finally {
    app.close();
  }
});

test('the catalogue: built-ins, both art roots merged, the user winning, odd files skipped', async () => {
  const appArt = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-ui-appart-'));
  const write = (root, rel, text) => {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), text);
  };
  write(appArt, 'palettes/brand/blue.json', '{"name": "App blue", "colors": ["#00f"]}');
  write(appArt, 'palettes/brand/green.json', '{"name": "App green", "colors": ["#0f0"]}');
  write(appArt, 'palettes/big.json', `{"name": "Big", "colors": ["#fff"], "pad": "${'x'.repeat(1024 * 1024)}"}`);
  try {
    await withPage(async (app) => {
      const { C } = app;
      const cat = C.paletteCatalog;
      assert.deepEqual(plain(cat.getBuiltins().map((p) => p.name)), ['Material 500', 'Tailwind 500', 'IBM Carbon Core',
        'Solarized', 'Nord', 'Dracula', 'Pastels']);
      assert.equal(cat.byId('builtin/nord').colors.length, 16);
      const all = await cat.getAll();
      const custom = all.filter((p) => p.category !== 'built-in');
      assert.deepEqual(plain(custom.map((p) => [p.id, p.name])), [
        ['custom/brand/blue', 'User blue'],
        ['custom/brand/green', 'App green'],
        ['custom/custom/top', 'Top'],
      ]);
      assert.equal(cat.byId('custom/brand/blue').colors[0].hex, '#0000ff');

      // A forced scan sees a new file; getAll gives its result.
      write(path.join(app.dataDir, 'art'), 'palettes/late.json', '{"colors": ["#123456"]}');
      assert.equal((await cat.getAll()).some((p) => p.name === 'late'), false, 'cached');
      await cat.scanCustom(true);
      assert.equal((await cat.getAll()).some((p) => p.name === 'late'), true);
    }, {
      globals: { __VANTREL_ART_PATH__: appArt },
      seed(base) {
        const art = path.join(base, 'art');
        write(art, 'palettes/brand/blue.json', '{"name": "User blue", "colors": ["#0000FF"]}');
        write(art, 'palettes/top.JSON', '{"name": "Top", "colors": ["#111"]}');
        write(art, 'palettes/none.json', '{"colors": ["#12345"]}');
        write(art, 'palettes/broken.json', '{"colors": [');
        write(art, 'palettes/notes.txt', '{"colors": ["#111"]}');
        write(art, 'palettes/brand/deeper/hidden.json', '{"colors": ["#111"]}');
      },
    });
  } finally {
    fs.rmSync(appArt, { recursive: true, force: true });
  }
});

test('a palette item: saved, loaded, swapped with one undo step, and feeding wires', () => withPage(async (app) => {
  const { C, window } = app;
  const nord = C.paletteCatalog.byId('builtin/nord');
  const item = C.createPaletteItem(nord, 40, 50);
  assert.deepEqual([item.w, item.h], [260, 56]);
  assert.equal(item.el.querySelectorAll('.pal-cell').length, 16);
  assert.equal(item.el.querySelector('.pal-cell').title, 'nord0 - #2E3440');
  assert.equal(item.el.querySelector('.pal-count').textContent, '16 colors');
  assert.equal(C.state.undoStack.at(-1).type, 'create');

  C.applyPaletteSpec(item, { id: 'x/one', name: 'One', colors: [{ name: 'Red', hex: '#ff0000' }] });
  assert.equal(item.el.querySelector('.pal-count').textContent, '1 color');
  assert.equal(C.dataFlow.getItemOutput(item, ''), '#ff0000');
  assert.equal(C.state.undoStack.at(-1).type, 'editPalette');
  await C.undo();
  const back = C.findItemById(item.id);
  assert.notEqual(back, item);
  assert.equal(back.paletteName, 'Nord');
  assert.equal(back.colors.length, 16);
  await C.redo();
  assert.equal(C.findItemById(item.id).paletteName, 'One');

  // A page file's odd entries: no hex dropped, a bad hex kept and drawn neutral.
  const loaded = await C.recreateItem({ id: 'palette_77', type: 'palette', x: 0, y: 0, w: 100, h: 40,
    colors: [{ hex: '#00F' }, { name: 'Bad', hex: 'url(x)' }, { name: 'None' }, 7] });
  assert.equal(loaded.paletteName, 'Untitled palette');
  assert.deepEqual(plain(C.snapshotItem(loaded).colors), [{ name: '#0000FF', hex: '#0000ff' }, { name: 'Bad', hex: 'url(x)' }]);
  const cells = loaded.el.querySelectorAll('.pal-cell');
  assert.equal(cells[1].style.background, '');
  assert.ok(cells[1].classList.contains('pal-cell-invalid'));
  assert.deepEqual(['', '1', '2', 'bad'].map((port) => C.dataFlow.getItemOutput(loaded, port)), ['#0000ff', '#0000ff', '', ''],
    'a kept entry that is not a colour never goes along a wire');
  assert.equal(window.document.querySelectorAll('.pal-empty').length, 0);
  C.applyPaletteSpec(loaded, { name: 'Empty', colors: [] });
  assert.equal(loaded.el.querySelector('.pal-empty').textContent, '(no colors)');
}));

test('the colours of a palette record pass the file check: what is not a colour is dropped', () => withPage(async (app) => {
  const { C } = app;
  const cases = [
    [{ name: 'Link', hex: 'url(http://127.0.0.1:9/x.png)' }, null],
    [{ hex: 'expression(alert(1))' }, null],
    [{ hex: 'red; background:url(x)' }, null],
    [{ hex: '#fff;color:red' }, null],
    [{ hex: 'red' }, null],
    [{ hex: '#abcdef12' }, null],
    [{ hex: '#abcd' }, null],
    [{ hex: 5 }, null],
    [{ name: 'No hex' }, null],
    [7, null],
    [null, null],
    [['#fff'], null],
    ['url(x)', null],
    ['#ABC', { name: '#AABBCC', hex: '#aabbcc' }],
    [{ name: 'Sea', hex: ' #00FFaa ' }, { name: 'Sea', hex: '#00ffaa' }],
    [{ hex: '#123456' }, { name: '#123456', hex: '#123456' }],
  ];
  for (const [entry, want] of cases) {
    const item = C.createPaletteItem({ name: 'P', colors: [entry] }, 0, 0);
    assert.deepEqual(plain(item.colors), want ? [want] : [], JSON.stringify(entry));
  }

  const item = C.createPaletteItem({ name: 'Mixed', colors: cases.map((c) => c[0]) }, 0, 100);
  assert.equal(item.el.querySelectorAll('.pal-cell').length, 3);
  assert.equal(item.el.querySelectorAll('.pal-cell-invalid').length, 0);
  assert.equal(C.dataFlow.getItemOutput(item, ''), '#aabbcc, #00ffaa, #123456');
  assert.equal(C.dataFlow.getItemOutput(item, 'link'), '');

  C.applyPaletteSpec(item, { name: 'Swapped', colors: [{ name: 'Link', hex: 'url(http://127.0.0.1:9/y)' }, '#0f0'] });
  assert.deepEqual(plain(item.colors), [{ name: '#00FF00', hex: '#00ff00' }]);
  assert.equal(C.dataFlow.getItemOutput(item, ''), '#00ff00');
  await C.undo();
  assert.equal(C.dataFlow.getItemOutput(C.findItemById(item.id), ''), '#aabbcc, #00ffaa, #123456');
}));

test('the picker inserts and applies, and Escape closes it', () => withPage(async (app) => {
  const { C, window } = app;
  const doc = window.document;
  const toasts = () => Array.from(doc.querySelectorAll('.toast')).map((t) => t.textContent);
  await C.palettePicker.open();
  const win = doc.querySelector('.pal-picker');
  assert.equal(win.querySelector('.pal-picker-title').textContent, 'Color Palettes');
  assert.equal(win.querySelector('.pal-picker-cat.active').textContent, 'Built-in7');
  const cards = Array.from(win.querySelectorAll('.pal-picker-card'));
  assert.equal(cards.length, 7);
  cards.find((c) => c.textContent.startsWith('Nord')).click();
  assert.equal(doc.querySelector('.pal-picker'), null);
  const item = C.state.selectableItems.find((it) => it.type === 'palette');
  assert.equal(item.paletteName, 'Nord');
  assert.ok(toasts().includes('Inserted "Nord"'));

  await C.palettePicker.openForFocused(item);
  const apply = doc.querySelector('.pal-picker');
  assert.equal(apply.querySelector('.pal-picker-title').textContent, 'Apply palette');
  assert.equal(apply.querySelector('.pal-picker-current .pal-picker-card-name').textContent, 'Nord');
  Array.from(apply.querySelectorAll('.pal-picker-card')).find((c) => c.textContent.startsWith('Dracula'))
    .querySelector('button').click();
  assert.equal(item.paletteName, 'Dracula');
  assert.ok(toasts().includes('Applied "Dracula"'));

  await C.palettePicker.open();
  doc.body.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(doc.querySelector('.pal-picker'), null);
}));
