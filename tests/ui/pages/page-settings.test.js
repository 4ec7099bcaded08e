'use strict';
// The page settings record and its file: defaults, normalisation on load and save, the exact
// file of a fresh page, text defaults, the background image file and its safety rules, zoom
// kept per page, the page indicator, and the popup's name field and lock controls.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage, key } = require('../page-fixtures.js');

const settingsFile = (app, n = 1) => path.join(app.dataDir, `page_${n}`, 'page-settings.json');
const readSettings = (app, n = 1) => JSON.parse(fs.readFileSync(settingsFile(app, n), 'utf8'));

async function loadWith(app, file, n = 1) {
  fs.mkdirSync(path.dirname(settingsFile(app, n)), { recursive: true });
  fs.writeFileSync(settingsFile(app, n), typeof file === 'string' ? file : JSON.stringify(file));
  await app.C.loadPage(n);
  return app.C.state.pageSettings;
}

const PNG_1PX = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

test('the exact file of a fresh page named "Ideas"', () => withPage(async (app) => {
  const { C } = app;
  C.state.pageSettings.name = 'Ideas';
  await C.savePageSettings(1);
  const expected = `{
  "name": "Ideas",
  "backgroundColor": "#2a2a2a",
  "backgroundType": "color",
  "backgroundImageMode": "fit",
  "strokeColor": "#ffffff",
  "textDefaults": {
    "fontFamily": "Segoe UI",
    "fontSize": 14,
    "bold": false,
    "italic": false,
    "underline": false,
    "foreColor": "#000000",
    "foreAlpha": 100,
    "rectBgColor": "#ffffff",
    "rectBgAlpha": 100,
    "rectBorderColor": "transparent",
    "rectBorderAlpha": 100,
    "borderRadius": 6,
    "toolbarMode": "always",
    "toolbarDock": "top"
  },
  "layoutLocked": false,
  "operateMode": false,
  "rackSnap": false,
  "chassisSkin": "",
  "chassisCornerRadius": 12,
  "chassisWellRadius": 8,
  "chassisChamfer": 0,
  "chassisBevel": 5,
  "chassisShadow": 10,
  "chassisScale": 1,
  "chassisRotation": 0
}
`;
  assert.equal(fs.readFileSync(settingsFile(app), 'utf8'), expected);
}));

test('load normalises numbers and keeps defaults for wrong-typed fields', () => withPage(async (app) => {
  const { C } = app;
  const rec = await loadWith(app, {
    chassisScale: 1.13, chassisBevel: '3', chassisShadow: 99, chassisCornerRadius: 'x', chassisRotation: 400.4,
    layoutLocked: 'yes', operateMode: true, backgroundType: 5, backgroundColor: '', strokeColor: '#123456',
    canvasBound: { w: '3', h: 4 }, chassisBounds: { x: 0, y: 0, w: 0, h: 5 }, zoom: 'big', chassisSkin: 7,
    extraKey: { keep: true },
  });
  assert.equal(rec.chassisScale, 1.125);
  assert.equal(rec.chassisBevel, 3);
  assert.equal(rec.chassisShadow, 32);
  assert.equal(rec.chassisCornerRadius, 12);
  assert.equal(rec.chassisRotation, 360);
  assert.equal(rec.layoutLocked, false);
  assert.equal(rec.operateMode, true);
  assert.equal(rec.backgroundType, 'color');
  assert.equal(rec.backgroundColor, '#2a2a2a');
  assert.equal(rec.strokeColor, '#123456');
  assert.equal(C.state.strokeColor, '#123456');
  assert.equal(rec.canvasBound, null);
  assert.equal(rec.chassisBounds, null);
  assert.equal(rec.zoom, undefined);
  assert.equal(rec.chassisSkin, '');
  assert.equal((await loadWith(app, { chassisScale: 0.01 })).chassisScale, 0.125);

  // Unknown keys go back out after the known ones.
  await loadWith(app, { name: 'K', extraKey: { keep: true }, canvasBound: { w: 800.4, h: 176 } });
  await C.savePageSettings(1);
  const keys = Object.keys(readSettings(app));
  assert.deepEqual(keys.slice(-2), ['canvasBound', 'extraKey']);
  assert.deepEqual(readSettings(app).canvasBound, { w: 800, h: 176 });

  // A damaged file leaves the defaults and says so.
  const errors = [];
  const original = app.window.console.error;
  app.window.console.error = (...args) => errors.push(args.join(' '));
  try {
    const broken = await loadWith(app, '{ not json');
    assert.equal(broken.name, '');
    assert.equal(broken.backgroundColor, '#2a2a2a');
  } finally {
    app.window.console.error = original;
  }
  assert.ok(errors.some((e) => e.startsWith('Failed to load page settings:')));
}));

test('zoom: 1 is not written, 9 is written as 5; a zoom change is saved and restored', () => withPage(async (app) => {
  const { C } = app;
  C.state.pageSettings.zoom = 1;
  await C.savePageSettings(1);
  assert.equal(has(readSettings(app), 'zoom'), false);
  C.state.pageSettings.zoom = 9;
  await C.savePageSettings(1);
  assert.equal(readSettings(app).zoom, 5);

  await C.loadPage(1);
  assert.equal(C.state.zoom, 5);
  await loadWith(app, { zoom: 1 });
  assert.equal(C.state.zoom, 1);

  // Several changes in a row: stored at once, written once, flushed when the page is left.
  const writes = [];
  const write = app.api.writeFile;
  app.api.writeFile = (p, ...rest) => {
    if (String(p).endsWith('page-settings.json')) writes.push(p);
    return write(p, ...rest);
  };
  C.pageCamera.set({ zoom: 2 });
  C.pageCamera.set({ zoom: 3 });
  assert.equal(C.state.pageSettings.zoom, 3);
  C.clearPage();
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(writes.length, 1);
  assert.equal(readSettings(app).zoom, 3);
}));

function has(o, k) { return Object.prototype.hasOwnProperty.call(o, k); }

test('text defaults: global preferences for a page without its own, the page\'s own beat them', () => withPage(async (app) => {
  const { C } = app;
  C.textSettings = { fontFamily: 'Mono', fontSize: 18, bold: 1, toolbarMode: 'sideways', toolbarDock: 'bottom' };
  fs.rmSync(settingsFile(app), { force: true });
  await C.loadPage(1);
  const td = C.getPageTextDefaults();
  assert.equal(td.fontFamily, 'Mono');
  assert.equal(td.fontSize, 18);
  assert.equal(td.bold, true);
  assert.equal(td.toolbarMode, 'always');
  assert.equal(td.toolbarDock, 'bottom');

  await loadWith(app, { textDefaults: { fontSize: 20 } });
  assert.equal(C.getPageTextDefaults().fontFamily, 'Segoe UI');
  assert.equal(C.getPageTextDefaults().fontSize, 20);
  assert.equal(C.getPageTextDefaults().borderRadius, 6);

  const mine = { ...C.defaultTextDefaults(), fontFamily: 'Serif' };
  await C.setPageTextDefaults(mine);
  mine.fontFamily = 'changed after';
  assert.equal(readSettings(app).textDefaults.fontFamily, 'Serif');
  assert.equal(C.getPageTextDefaults().fontFamily, 'Serif');
}));

test('background image: side file by media type, written only when changed, read back', () => withPage(async (app) => {
  const { C } = app;
  const dir = path.join(app.dataDir, 'page_1');
  const rec = C.state.pageSettings;
  rec.backgroundType = 'image';
  rec.backgroundImage = `data:image/jpeg;base64,${PNG_1PX}`;
  await C.savePageSettings(1);
  assert.equal(readSettings(app).backgroundImageFile, 'bg_image.jpg');
  assert.equal(has(readSettings(app), 'backgroundImage'), false);
  assert.equal(fs.readFileSync(path.join(dir, 'bg_image.jpg')).toString('base64'), PNG_1PX);

  const writes = [];
  const write = app.api.writeFile;
  app.api.writeFile = (p, ...rest) => { writes.push(path.basename(String(p))); return write(p, ...rest); };
  rec.strokeColor = '#00ff00';
  await C.savePageSettings(1);
  assert.deepEqual(writes, ['page-settings.json']);

  // An SVG given as text is written from its text and keeps its type.
  rec.backgroundImage = 'data:image/svg+xml,%3Csvg xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22%2F%3E';
  await C.savePageSettings(1);
  assert.equal(readSettings(app).backgroundImageFile, 'bg_image.svg');
  assert.equal(fs.readFileSync(path.join(dir, 'bg_image.svg'), 'utf8'), '<svg xmlns="http://www.w3.org/2000/svg"/>');

  // A built-in image is a preset: no file.
  rec.backgroundImage = '../art/backgrounds/paper.png';
  await C.savePageSettings(1);
  assert.equal(readSettings(app).backgroundImagePreset, '../art/backgrounds/paper.png');
  assert.equal(has(readSettings(app), 'backgroundImageFile'), false);

  // A PNG reloads as a data URL and is painted.
  fs.writeFileSync(path.join(dir, 'bg_image.png'), Buffer.from(PNG_1PX, 'base64'));
  app.api.readFileAsDataUrl = (p) => Promise.resolve(`data:image/png;base64,${fs.readFileSync(String(p)).toString('base64')}`);
  const back = await loadWith(app, { backgroundType: 'image', backgroundImageFile: 'bg_image.png', backgroundImageMode: 'tile' });
  assert.equal(back.backgroundImage, `data:image/png;base64,${PNG_1PX}`);
  const s = C.dom.container.style;
  assert.match(s.backgroundImage, /^url\("?data:image\/png;base64,/);
  assert.equal(s.backgroundRepeat, 'repeat');

  // An image kept under another name is written as bg_image on the next save, never lost.
  fs.writeFileSync(path.join(dir, 'photo.gif'), Buffer.from(PNG_1PX, 'base64'));
  app.api.readFileAsDataUrl = (p) => Promise.resolve(`data:image/gif;base64,${fs.readFileSync(String(p)).toString('base64')}`);
  await loadWith(app, { backgroundType: 'image', backgroundImageFile: 'photo.gif' });
  await C.savePageSettings(1);
  assert.equal(readSettings(app).backgroundImageFile, 'bg_image.gif');
  assert.equal(fs.readFileSync(path.join(dir, 'bg_image.gif')).toString('base64'), PNG_1PX);
}));

test('a page file cannot reach outside its folder, fetch a remote image or inject CSS', () => withPage(async (app) => {
  const { C } = app;
  fs.mkdirSync(path.join(app.dataDir, 'page_2'), { recursive: true });
  fs.writeFileSync(path.join(app.dataDir, 'page_1', 'bg_image.png'), Buffer.from(PNG_1PX, 'base64'));
  const read = [];
  app.api.readFileAsDataUrl = (p) => { read.push(p); return Promise.resolve(`data:image/png;base64,${PNG_1PX}`); };
  const cases = [
    { backgroundImageFile: '../page_1/bg_image.png' },
    { backgroundImageFile: '/etc/passwd' },
    { backgroundImagePreset: '../art/../../secret.png' },
    { backgroundImagePreset: 'https://example.com/x.png' },
  ];
  for (const c of cases) {
    const rec = await loadWith(app, { backgroundType: 'image', backgroundColor: '#102030', ...c }, 2);
    assert.equal(rec.backgroundImage, '', JSON.stringify(c));
    assert.equal(C.dom.container.style.backgroundImage, 'none', JSON.stringify(c));
  }
  assert.deepEqual(read, []);

  const { paintSource, cssUrl } = C._pageSettings;
  assert.equal(paintSource('https://example.com/x.png'), '');
  assert.equal(paintSource('x"); background: red; ("'), '');
  assert.equal(cssUrl('data:image/svg+xml,<svg a="1">\\</svg>'), 'url("data:image/svg+xml,<svg a=\\"1\\">\\\\</svg>")');
}));

test('a save for another page than the record was loaded for throws', () => withPage(async (app) => {
  const { C } = app;
  fs.mkdirSync(path.join(app.dataDir, 'page_2'), { recursive: true });
  await assert.rejects(() => C.savePageSettings(2), /page settings belong to/);
  assert.equal(fs.existsSync(settingsFile(app, 2)), false);
}));

test('page indicator: name, book prefix, cut name and the tail alone', () => withPage(async (app) => {
  const { C, window } = app;
  const el = C.dom.pageIndicator;
  C.state.currentPageNumber = 3;
  C.state.totalPages = 12;
  C.state.pageSettings.name = '  ';
  C.updatePageIndicatorName();
  assert.equal(el.textContent, '3 of 12');
  C.state.pageSettings.name = ' Ideas ';
  C.updatePageIndicatorName();
  assert.equal(el.textContent, 'Ideas · 3 of 12');

  // 8 px a character in a 168 px box: 21 characters fit.
  Object.defineProperty(el, 'clientWidth', { configurable: true, get: () => 168 });
  Object.defineProperty(el, 'scrollWidth', { configurable: true, get: () => el.textContent.length * 8 });
  C.state.pageSettings.name = 'A very long page name indeed';
  C.updatePageIndicatorName();
  assert.equal(el.textContent, 'A very l... · 3 of 12');
  C.state.pageContext = { kind: 'book', bookId: 'b1', title: '' };
  C.inBookMode = () => true;
  C.updatePageIndicatorName();
  assert.equal(el.textContent, 'Book · A... · 3 of 12');
  C.state.pageContext.title = 'Garden';
  C.updatePageIndicatorName();
  assert.equal(el.textContent, 'Garden · 3 of 12');
  assert.ok(window);
}));

test('popup: the name field saves as it is typed, Escape restores; lock boxes need their members', () => withPage(async (app) => {
  const { C, document, window } = app;
  // As without the layout-lock module.
  ['setLayoutLocked', 'setOperateMode', 'setRackSnap'].forEach((k) => { delete C[k]; });
  C.openPageSettings();
  const popup = document.getElementById('page-settings-popup');
  assert.ok(popup);
  assert.equal(popup.querySelector('.ps-title').textContent, 'Page Settings');
  const name = popup.querySelector('.ps-name');
  assert.equal(document.activeElement, name);
  name.value = 'Ideas';
  name.dispatchEvent(new window.Event('input', { bubbles: true }));
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(C.dom.pageIndicator.textContent, 'Ideas · 1 of 1');
  assert.equal(readSettings(app).name, 'Ideas');
  name.blur();
  name.focus();
  name.value = 'IdeasX';
  name.dispatchEvent(new window.Event('input', { bubbles: true }));
  name.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(name.value, 'Ideas');
  assert.equal(C.state.pageSettings.name, 'Ideas');
  assert.equal(readSettings(app).name, 'Ideas');

  // Without the layout-lock members nothing may look locked that is not.
  for (const id of ['page-settings-lock-cb', 'page-settings-operate-cb', 'page-settings-rack-snap-cb']) {
    assert.equal(document.getElementById(id).disabled, true, id);
  }
  // Keys inside stay away from the page; Escape outside the field closes.
  const ev = new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
  popup.querySelector('.ps-btn').dispatchEvent(ev);
  assert.equal(document.getElementById('page-settings-popup'), null);

  // With the members present the boxes drive them.
  const calls = [];
  C.setLayoutLocked = (on) => { calls.push(['lock', on]); C.state.pageSettings.layoutLocked = on; };
  C.openPageSettings();
  const lock = document.getElementById('page-settings-lock-cb');
  assert.equal(lock.disabled, false);
  lock.click();
  assert.deepEqual(calls, [['lock', true]]);
  C.openPageSettings();
  assert.equal(document.getElementById('page-settings-popup'), null);
  key(window, 'Escape');
}));

test('choose image: the chosen file becomes the background and bg_image.jpg', () => withPage(async (app) => {
  const { C, document } = app;
  const jpg = path.join(app.dataDir, 'photo.jpg');
  fs.writeFileSync(jpg, Buffer.from(PNG_1PX, 'base64'));
  app.api.showOpenDialog = () => Promise.resolve({ canceled: false, filePaths: [jpg] });
  app.api.readFileAsDataUrl = (p) => Promise.resolve(`data:image/jpeg;base64,${fs.readFileSync(String(p)).toString('base64')}`);
  C.openPageSettings();
  const choose = Array.from(document.querySelectorAll('#page-settings-popup button')).find((b) => b.textContent === 'Choose Image...');
  choose.click();
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(C.state.pageSettings.backgroundType, 'image');
  assert.equal(readSettings(app).backgroundImageFile, 'bg_image.jpg');
  assert.ok(fs.existsSync(path.join(app.dataDir, 'page_1', 'bg_image.jpg')));
  C.closeSettingsPopup();
}));
