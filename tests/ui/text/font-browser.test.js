'use strict';
// The font catalogue and the Fonts window: the table (155 unique families, the count per
// category, the telling variant rows), the service addresses, the list (search, category,
// "No fonts match"), choosing and using a family (it joins the Text window's list and the
// edited box), Escape, and the style sheets: only the shipped families get one, a local
// vendor/ address, once per family; a page load brings back the faces its text uses.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage } = require('../page-fixtures.js');

const ROOT = path.resolve(__dirname, '../../..');

const rows = (app) => Array.from(app.document.querySelectorAll('.font-browser-window .fb-row'), (r) => r.dataset.family);
const links = (app) => Array.from(app.document.querySelectorAll('link[data-font-family]'), (l) => [l.dataset.fontFamily, l.href]);

function typeSearch(app, text) {
  const search = app.document.querySelector('.fb-search');
  search.value = text;
  search.dispatchEvent(new app.window.Event('input', { bubbles: true }));
}

test('the catalogue: 155 unique families by category, the telling variants and the addresses', () => withPage(async (app) => {
  const cat = app.C.googleFontsCatalog;
  const all = cat.getAll();
  assert.equal(all.length, 155);
  assert.equal(new Set(all.map((e) => e.family)).size, 155);
  const counts = {};
  all.forEach((e) => { counts[e.category] = (counts[e.category] || 0) + 1; });
  assert.deepEqual({ ...counts }, { 'sans-serif': 46, serif: 28, display: 36, handwriting: 27, monospace: 18 });
  assert.deepEqual([...cat.getCategories()], ['display', 'handwriting', 'monospace', 'sans-serif', 'serif']);
  assert.deepEqual([all[0].family, all[154].family], ['Roboto', 'Red Hat Mono']);
  assert.deepEqual([...cat.findByName('roboto').variants],
    ['100', '100italic', '300', '300italic', 'regular', 'italic', '500', '500italic', '700', '700italic', '900', '900italic']);
  assert.deepEqual([...cat.findByName('Inter').variants], ['100', '200', '300', 'regular', '500', '600', '700', '800', '900']);
  assert.deepEqual([...cat.findByName('PT Sans').variants], ['regular', 'italic', '700', '700italic']);
  ['Bebas Neue', 'Press Start 2P', 'VT323'].forEach((f) => assert.deepEqual([...cat.findByName(f).variants], ['regular']));
  assert.equal(cat.findByName('Nope'), null);
  const mono = cat.search('MONO').map((e) => e.family);
  assert.ok(mono.includes('Major Mono Display') && mono.includes('Roboto Mono') && mono.every((f) => /mono/i.test(f)));
  assert.equal(cat.filterByCategory('monospace').length, 18);
  assert.equal(cat.filterByCategory('all').length, 155);
  assert.equal(cat.search('').length, 155);
  // A copy: changing it leaves the catalogue as it was.
  all[0].variants.push('x');
  assert.equal(cat.getAll()[0].variants.includes('x'), false);

  const fb = app.C.fontBrowser;
  const preview = fb.buildPreviewUrl('Open Sans');
  assert.match(preview, /\/css2\?family=Open\+Sans&display=swap$/);
  assert.match(fb.buildFullUrl('Roboto', cat.findByName('Roboto').variants),
    /\/css2\?family=Roboto:ital,wght@0,100;0,300;0,400;0,500;0,700;0,900;1,100;1,300;1,400;1,500;1,700;1,900&display=swap$/);
  assert.equal(fb.buildFullUrl('Lobster', []), fb.buildPreviewUrl('Lobster'));
  assert.equal(fb.buildFullUrl('Lobster', ['bold', 'x']), fb.buildPreviewUrl('Lobster'));
  assert.match(fb.buildFullUrl('PT Sans', ['700', 'regular', 'regular', '700italic']), /family=PT\+Sans:ital,wght@0,400;0,700;1,700&display=swap$/);
}));

test('the window: list, search, category, "No fonts match", choosing and Escape', () => withPage(async (app) => {
  const { C, document, window } = app;
  const fb = C.fontBrowser;
  assert.equal(document.querySelector('.font-browser-window'), null, 'built on first open');
  fb.open();
  const win = document.querySelector('.font-browser-window');
  assert.equal(win.querySelector('.fb-title').textContent, 'Fonts');
  assert.deepEqual([win.style.left, win.style.top], ['120px', '80px']);
  assert.equal(rows(app).length, 155);
  assert.equal(new Set(rows(app)).size, 155);
  const categories = Array.from(win.querySelectorAll('.fb-category option'), (o) => o.value);
  assert.deepEqual(categories, ['all', 'display', 'handwriting', 'monospace', 'sans-serif', 'serif']);
  assert.equal(win.querySelector('.fb-row .fb-row-preview').style.fontFamily, 'Roboto, sans-serif');
  assert.deepEqual(links(app), [], 'jsdom sees no row, so nothing is loaded');

  typeSearch(app, ' mono ');
  assert.ok(rows(app).includes('Roboto Mono') && rows(app).includes('Major Mono Display'));
  assert.ok(rows(app).every((f) => /mono/i.test(f)));
  typeSearch(app, 'zzz');
  assert.equal(win.querySelector('.fb-list').textContent, 'No fonts match');
  typeSearch(app, '');
  const select = win.querySelector('.fb-category');
  select.value = 'monospace';
  select.dispatchEvent(new window.Event('change'));
  assert.equal(rows(app).length, 18);
  select.value = 'all';
  select.dispatchEvent(new window.Event('change'));

  assert.equal(win.querySelector('.fb-use').disabled, true);
  assert.equal(win.querySelector('.fb-name').textContent, 'Pick a font from the list');
  const row = Array.from(win.querySelectorAll('.fb-row')).find((r) => r.dataset.family === 'Lobster');
  row.click();
  assert.equal(fb.getSelected(), 'Lobster');
  assert.ok(row.classList.contains('fb-selected'));
  assert.equal(win.querySelector('.fb-name').textContent, 'Lobster  (display)');
  assert.equal(win.querySelector('.fb-variants').textContent, 'Variants: regular');
  assert.equal(win.querySelector('.fb-sample').style.fontFamily, 'Lobster, sans-serif');
  assert.deepEqual(links(app), [['Lobster', 'vantrel://app/vendor/@fontsource/lobster/latin-400.css']]);
  const other = Array.from(win.querySelectorAll('.fb-row')).find((r) => r.dataset.family === 'Open Sans');
  other.click();
  assert.ok(!row.classList.contains('fb-selected'));
  row.click();
  assert.equal(links(app).length, 2, 'one sheet per family, none twice');
  // A family that does not ship gets no sheet.
  Array.from(win.querySelectorAll('.fb-row')).find((r) => r.dataset.family === 'Ultra').click();
  assert.equal(links(app).length, 2);
  assert.equal(fb.ensureFamilyPreview('Ultra'), false);

  // Escape in a search field that holds text is left alone; elsewhere it closes.
  const search = win.querySelector('.fb-search');
  typeSearch(app, 'lob');
  search.focus();
  search.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(fb.isOpen(), true);
  typeSearch(app, '');
  search.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(fb.isOpen(), false);
  fb.toggle();
  assert.equal(fb.isOpen(), true);
  win.querySelector('.fb-close').click();
  assert.equal(fb.isOpen(), false);
}));

test('"Use this font" sets the edited box and the Text list; the face comes back after a reload', () => withPage(async (app) => {
  const { C, document } = app;
  C.showTextSettings();
  const select = document.getElementById('ts-font-select') || document.querySelector('.text-settings-window select');
  assert.ok(select, 'the Text window has its font list');
  const item = C.createFinalizedTextBox(100, 100, 200, 60, 'Hello', '#000000');
  C.selectItem(item, false);
  C.fontBrowser.open();
  Array.from(document.querySelectorAll('.fb-row')).find((r) => r.dataset.family === 'Lobster').click();
  document.querySelector('.fb-use').click();
  assert.ok(Array.from(select.options, (o) => o.value).includes('Lobster'));
  assert.equal(item.textEl.style.fontFamily, 'Lobster');
  const toast = Array.from(document.querySelectorAll('#toast-stack .toast'), (t) => t.textContent);
  assert.ok(toast.includes('Font set to Lobster'), toast.join('|'));

  await C.savePage(1);
  document.querySelectorAll('link[data-font-family]').forEach((l) => l.remove());
  C._fontBrowser.previewed.clear();
  await C.loadPage(1);
  assert.deepEqual(links(app), [['Lobster', 'vantrel://app/vendor/@fontsource/lobster/latin-400.css']]);
}));

test('every shipped family is a pinned package whose regular sheet, face file and licence are copied', () => withPage(async (app) => {
  const local = { ...app.C.fontCatalogLocal };
  const manifest = JSON.parse(fs.readFileSync(path.join(ROOT, 'vendor-manifest.json'), 'utf8'));
  const pinned = JSON.parse(fs.readFileSync(path.join(ROOT, 'package.json'), 'utf8')).dependencies;
  assert.equal(Object.keys(local).length, 142);
  assert.equal(app.C.googleFontsCatalog.getAll().filter((e) => !local[e.family]).length, 13);
  for (const [family, slug] of Object.entries(local)) {
    const name = `@fontsource/${slug}`;
    assert.match(pinned[name] || '', /^\d+\.\d+\.\d+$/, name);
    const face = `files/${slug}-latin-400-normal.woff2`;
    assert.deepEqual(Object.keys(manifest[name] || {}).sort(), ['LICENSE', face, 'latin-400.css'].sort(), name);
    // The sheet names this family and asks for the woff2 first, so the woff is never fetched.
    const sheet = fs.readFileSync(path.join(ROOT, 'node_modules', name, 'latin-400.css'), 'utf8');
    assert.ok(sheet.includes(`font-family: '${family}'`), family);
    assert.ok(sheet.indexOf(`./${face}`) > 0 && sheet.indexOf(`./${face}`) < sheet.indexOf('.woff)'), family);
  }
}));
