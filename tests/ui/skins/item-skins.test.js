'use strict';
// Item frame and fill skins, the skin catalogue and its pickers, the chassis plate's look.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { withPage, addNote, plain } = require('../page-fixtures.js');
const { encodePng } = require('../../../tools/draw-art.js');

const PNG = encodePng(6, 6, (x, y) => [x * 40, y * 40, 90, 255]);

// Writes pictures (and side files) below root: { 'frames/wood/oak': {slice: 12}, ... }; a
// value of null writes the picture alone.
function writeArt(root, pictures) {
  for (const [rel, side] of Object.entries(pictures)) {
    const file = path.join(root, `${rel}.png`);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, PNG);
    if (side !== null) fs.writeFileSync(path.join(root, `${rel}.json`), typeof side === 'string' ? side : JSON.stringify(side));
  }
}

// The page with a bridge that reads pictures as data URLs and counts what it reads. Reads of
// the art and of the choice files through the bridge's blocking members land in app.blocking.
function withSkins(fn, options = {}) {
  const reads = [];
  const blocking = [];
  const install = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-ui-install-art-'));
  let dataDir = '';
  const kinds = ['frames', 'fills', 'chassis', 'backgrounds'];
  const watched = (p) => [install, path.join(dataDir, 'art')].some((root) => kinds.some((k) => String(p).startsWith(path.join(root, k))))
    || /(^|\/)(frame|fill)-skins\.json$/.test(String(p));
  const spy = (member, fn) => function (p, ...rest) {
    if (watched(p)) blocking.push(`${member} ${p}`);
    return fn(p, ...rest);
  };
  const later = (fn) => (...args) => new Promise((resolve) => { resolve(fn(...args)); });
  return withPage(async (app) => {
    try {
      Object.assign(app, { reads, blocking, install });
      await fn(app);
    } finally {
      fs.rmSync(install, { recursive: true, force: true });
    }
  }, {
    globals: { __VANTREL_ART_PATH__: install },
    seed(dir) {
      dataDir = dir;
      writeArt(install, options.install || {});
      writeArt(path.join(dir, 'art'), options.user || {});
      if (options.frameChoices !== undefined) fs.writeFileSync(path.join(dir, 'frame-skins.json'), options.frameChoices);
    },
    api: {
      readFileAsync: later((p, encoding) => {
        const base64 = encoding === 'base64';
        if (base64) reads.push(String(p));
        return fs.readFileSync(String(p)).toString(base64 ? 'base64' : 'utf8');
      }),
      readFileAsDataUrl: spy('readFileAsDataUrl', (p) => {
        reads.push(String(p));
        return `data:image/png;base64,${fs.readFileSync(String(p)).toString('base64')}`;
      }),
      readFile: spy('readFile', later((p, encoding) => fs.readFileSync(String(p)).toString(encoding === 'base64' ? 'base64' : 'utf8'))),
      fileExists: spy('fileExists', later((p) => fs.existsSync(String(p)))),
      readDirSync: spy('readDirSync', (p) => {
        try {
          return fs.readdirSync(String(p), { withFileTypes: true }).map((e) => ({ name: e.name, isDir: e.isDirectory() }));
        } catch {
          return [];
        }
      }),
    },
  });
}

const settle = () => new Promise((resolve) => setImmediate(resolve));
// A framed item names its frame's rule by one class and holds no element for it.
const frameLook = (el) => ({
  classes: ['has-frame', 'has-frame-outset'].filter((c) => el.classList.contains(c)),
  slice: el.style.getPropertyValue('--fs-slice'),
  keys: [...el.classList].filter((c) => /^fr-sk\d+$/.test(c)).length,
  layers: el.querySelectorAll(':scope > .frame-skin').length,
});
const ruleOf = (document, cls) => [...document.getElementById('item-skin-rules').sheet.cssRules]
  .map((r) => r.cssText).find((t) => t.split('{')[0].includes(`.${cls}`)) || '';

test('a frame chosen for a type draws on its items; "None" on one item is saved and undoable', () => withSkins(async (app) => {
  const { C, window, document } = app;
  const note = addNote(app, 40, 40, 120, 80, 'framed');
  await C.frameSkins.whenReady();
  assert.deepEqual(frameLook(note.el), { classes: [], slice: '', keys: 0, layers: 0 });
  assert.equal(note.el.getAttribute('data-frame-type'), 'note');

  await C.frameSkins.setTypeChoice('note', 'wood/oak');
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(app.dataDir, 'frame-skins.json'), 'utf8')), { version: 1, types: { note: 'wood/oak' } });
  assert.deepEqual(frameLook(note.el), { classes: ['has-frame', 'has-frame-outset'], slice: '12px', keys: 1, layers: 0 });
  await settle();
  // The item's own ::after draws the frame over its content, 12 pixels out from its edge.
  const rule = ruleOf(document, [...note.el.classList].find((c) => /^fr-sk\d+$/.test(c)));
  assert.match(rule.split('{')[0], /^\.has-frame\.fr-sk\d+::after $/);
  assert.match(rule, /border-image-source: url\("?data:image\/png;base64,/);
  assert.match(rule, /border-image-slice: 12;/);
  assert.match(rule, /border-width: 12px;/);
  assert.match(rule, /inset: -12px;/);
  assert.match(rule, /position: absolute;/);
  assert.match(rule, /z-index: 20;/);

  // A second item of the type follows the type; "None" in the picker is its own override.
  const other = addNote(app, 300, 40, 120, 80, 'plain');
  assert.deepEqual(frameLook(other.el).classes, ['has-frame', 'has-frame-outset']);
  await C.framePicker.open({ item: other });
  const picker = document.querySelector('.skin-picker');
  assert.ok(picker.querySelector('.skin-tile[data-skin-id="wood/oak"]'));
  const none = [...picker.querySelectorAll('.skin-picker-btn')].find((b) => b.textContent === 'None');
  none.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
  assert.equal(document.querySelector('.skin-picker'), null, 'a choice closes the picker');
  assert.deepEqual(frameLook(other.el), { classes: [], slice: '', keys: 0, layers: 0 });
  assert.equal(C.state.isDirty, true);
  await C.savePage();
  const entry = app.readPage().items.find((e) => e.id === other.id);
  assert.equal(entry.frameSkin, '__none__');
  assert.equal(app.readPage().items.find((e) => e.id === note.id).frameSkin, undefined, 'the other item still inherits');

  await C.undo();
  assert.equal(other.frameSkin, undefined);
  assert.deepEqual(frameLook(other.el).classes, ['has-frame', 'has-frame-outset']);
  await C.redo();
  assert.equal(other.frameSkin, '__none__');
}, { user: { 'frames/wood/oak': { slice: 12, outset: true } } }));

test('an item names one frame rule at a time; a copy of a framed element gets its own', () => withSkins(async (app) => {
  const { C, document } = app;
  const note = addNote(app, 40, 40, 120, 80, 'n');
  await C.frameSkins.whenReady();
  const frameRule = (el) => ruleOf(document, [...el.classList].find((c) => /^fr-sk\d+$/.test(c)) || 'no-frame');
  for (const [id, slice] of [['wood/oak', 12], ['metal/steel', 8], ['__none__', 0], ['wood/oak', 12]]) {
    C.frameSkins.setItemFrameSkin(note, id);
    await settle();
    assert.equal(frameLook(note.el).keys, slice ? 1 : 0, id);
    if (slice) assert.match(frameRule(note.el), new RegExp(`border-image-slice: ${slice};`), id);
  }
  const copy = note.el.cloneNode(true);
  C.frameSkins.apply(copy, 'note', { frameSkin: 'metal/steel' });
  await settle();
  assert.deepEqual(frameLook(copy), { classes: ['has-frame'], slice: '8px', keys: 1, layers: 0 });
  assert.match(frameRule(copy), /border-image-slice: 8;/);
  C.frameSkins.apply(copy, 'note', { frameSkin: '__none__' });
  assert.deepEqual(frameLook(copy), { classes: [], slice: '', keys: 0, layers: 0 });
}, { install: { 'frames/wood/oak': { slice: 12, outset: true }, 'frames/metal/steel': { slice: 8 } } }));

test('"Use for every <type>" saves the type\'s choice and the item follows the type again', () => withSkins(async (app) => {
  const { C, window, document } = app;
  const note = addNote(app, 40, 40, 120, 80, 'a');
  await C.frameSkins.whenReady();
  C.frameSkins.setItemFrameSkin(note, '__none__');
  await C.framePicker.open({ item: note });
  const box = document.querySelector('.skin-picker-every-box');
  assert.match(box.parentNode.textContent, /Use for every note/);
  box.checked = true;
  document.querySelector('.skin-tile[data-skin-id="metal/steel"]').dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
  await settle();
  await settle();
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(app.dataDir, 'frame-skins.json'), 'utf8')).types, { note: 'metal/steel' });
  assert.equal(note.frameSkin, undefined);
  assert.equal(frameLook(note.el).slice, '8px');
}, { install: { 'frames/metal/steel': { slice: 8 } } }));

test('an opaque fill is the item\'s own background picture; a see-through one keeps a layer', () => withSkins(async (app) => {
  const { C, document } = app;
  const note = addNote(app, 40, 40, 120, 80, 'filled');
  await C.fillSkins.whenReady();
  const ruleFor = (key) => [...document.getElementById('item-skin-rules').sheet.cssRules]
    .map((r) => r.cssText).find((t) => new RegExp(`\\.${key}\\b`).test(t.split('{')[0])) || '';
  const fillLook = () => {
    const keys = [...note.el.classList].filter((c) => /^sk\d+$/.test(c));
    const layers = [...note.el.children].filter((c) => c.classList.contains('fill-skin'));
    const layerKeys = layers.flatMap((l) => [...l.classList].filter((c) => /^sk\d+$/.test(c)));
    return {
      hasFill: note.el.classList.contains('has-fill'),
      hostKeys: keys.length,
      layers: layers.length,
      rule: (ruleFor(keys[0] || layerKeys[0]).match(/^\.[\w-]+/) || [''])[0],
      picture: /background-image: url\("?data:image\/png;base64,/.test(ruleFor(keys[0] || layerKeys[0])),
      opacity: (ruleFor(keys[0] || layerKeys[0]).match(/opacity: ([\d.]+)/) || [null, ''])[1],
    };
  };
  const table = [
    ['paper/linen', { hasFill: true, hostKeys: 1, layers: 0, rule: '.has-fill', picture: true, opacity: '' }],
    ['paper/mist', { hasFill: true, hostKeys: 1, layers: 1, rule: '.fill-skin', picture: true, opacity: '0.5' }],
    ['paper/linen', { hasFill: true, hostKeys: 1, layers: 0, rule: '.has-fill', picture: true, opacity: '' }],
    ['__none__', { hasFill: false, hostKeys: 0, layers: 0, rule: '', picture: false, opacity: '' }],
    ['paper/mist', { hasFill: true, hostKeys: 1, layers: 1, rule: '.fill-skin', picture: true, opacity: '0.5' }],
    [null, { hasFill: false, hostKeys: 0, layers: 0, rule: '', picture: false, opacity: '' }],
  ];
  for (const [id, want] of table) {
    C.fillSkins.setItemFillSkin(note, id);
    await settle();
    assert.deepEqual(fillLook(), want, String(id));
  }
  // The opaque fill covers the item's padding box from its corner, over the item's colour.
  C.fillSkins.setItemFillSkin(note, 'paper/linen');
  await settle();
  const rule = ruleFor([...note.el.classList].find((c) => /^sk\d+$/.test(c)));
  assert.match(rule, /background-repeat: repeat !important/);
  assert.match(rule, /background-size: 6px 6px !important/);
  assert.match(rule, /background-clip: padding-box !important/);
  assert.doesNotMatch(rule, /background-color/);
}, { install: { 'fills/paper/linen': { tile: true }, 'fills/paper/mist': { opacity: 0.5 } } }));

test('skin ids are only looked up: a hostile id finds nothing and reads no file', () => withSkins(async (app) => {
  const { C, document } = app;
  const note = addNote(app, 40, 40, 120, 80, 'x');
  await C.frameSkins.whenReady();
  for (const id of ['../../x', 'wood/../../x', '/etc/passwd', 'custom/../x', 'x']) {
    C.frameSkins.setItemFrameSkin(note, id);
    C.fillSkins.setItemFillSkin(note, id);
    assert.equal(note.el.classList.contains('has-frame'), false, id);
    assert.equal(note.el.classList.contains('has-fill'), false, id);
    assert.equal(C.frameSkins.skinById(id), null, id);
    assert.equal(C.chassisSkins.skinById(id), null, id);
  }
  // A caller's object is never read: only its id is looked up.
  assert.equal(await C.chassisSkins.ensureTileUrl({ id: '../../x', path: '/etc/passwd', file: 'passwd.png' }), '');
  C.frameSkins.previewInto(document.createElement('div'), { id: 'wood/../../x', path: '/etc/passwd', slice: 4 });
  C.state.pageSettings.chassisSkin = '../../x';
  C.chassisSkins.apply();
  await settle();
  assert.equal(document.querySelector('.chassis-plate'), null);
  assert.deepEqual(app.reads.filter((p) => /(^|[\\/])x(\.png)?$/.test(p) || p.includes('passwd')), []);
  // A real picture named x.png directly in frames is the custom skin "custom/x".
  assert.ok(C.frameSkins.skinById('custom/x'));
}, { user: { 'frames/x': null, 'frames/wood/oak': {} } }));

test('side-file numbers are clamped; a broken side file gives the defaults', () => withSkins(async (app) => {
  const { C } = app;
  const { normalizeSide } = C._itemSkins;
  const table = [
    [{ slice: 9999 }, { slice: 256 }],
    [{ slice: -4 }, { slice: 1 }],
    [{ slice: '12' }, { slice: 12 }],
    [{ slice: 'wide' }, { slice: 16 }],
    [{ slice: 10.6, scale: 100, opacity: 5 }, { slice: 11, scale: 8, opacity: 1 }],
    [{ scale: 0, opacity: -1 }, { scale: 0.125, opacity: 0 }],
    [{ scale: Infinity, opacity: null }, { scale: 1, opacity: 1 }],
    [{ outset: 'yes', fill: 1, tile: 'true' }, { outset: false, fill: false, tile: false }],
    [[1, 2], { slice: 16, scale: 1 }],
  ];
  for (const [raw, want] of table) {
    const got = plain(normalizeSide('frames', raw));
    for (const k of Object.keys(want)) assert.equal(got[k], want[k], `${JSON.stringify(raw)} ${k}`);
  }
  const note = addNote(app, 40, 40, 120, 80, 'big');
  await C.frameSkins.whenReady();
  C.frameSkins.setItemFrameSkin(note, 'wood/huge');
  assert.equal(note.el.style.getPropertyValue('--fs-slice'), '32px', '256 slice at the least scale 0.125');
  const broken = C.frameSkins.skinById('wood/broken');
  assert.deepEqual([broken.slice, broken.scale, broken.outset], [16, 1, false]);
}, { user: { 'frames/wood/huge': { slice: 100000, scale: 0.001 }, 'frames/wood/broken': '{"slice": 12,' } }));

test('the user\'s art wins over the installation\'s; each choice in the file stands alone', () => withSkins(async (app) => {
  const { C } = app;
  const note = addNote(app, 40, 40, 120, 80, 'n');
  await C.frameSkins.whenReady();
  assert.equal(C.frameSkins.skinById('wood/oak').slice, 12);
  assert.ok(app.reads.length <= 1);
  assert.equal(note.el.style.getPropertyValue('--fs-slice'), '12px', 'a type choice next to a broken one still holds');
  // One picture is read once, however many items show it.
  for (let i = 0; i < 20; i += 1) addNote(app, 10 * i, 200, 30, 30, '');
  await settle();
  assert.equal(app.reads.filter((p) => p.endsWith('oak.png')).length, 1);
  assert.ok(app.reads.every((p) => p.startsWith(app.dataDir)), 'the user\'s picture');
}, {
  install: { 'frames/wood/oak': { slice: 4 } },
  user: { 'frames/wood/oak': { slice: 12 } },
  frameChoices: '{"version": 1, "types": {"note": "wood/oak", "probe": 7, "shape": ["x"]}}',
}));

test('the art, its side files and the choices are read without blocking the page', () => withSkins(async (app) => {
  const { C } = app;
  const note = addNote(app, 40, 40, 120, 80, 'n');
  await C.frameSkins.whenReady();
  await C.fillSkins.setTypeChoice('note', 'paper/linen');
  await C.backgroundPicker.scan();
  await C.chassisSkins.scan();
  await settle();
  assert.equal(note.el.style.getPropertyValue('--fs-slice'), '12px');
  assert.ok(note.el.classList.contains('has-fill'));
  assert.deepEqual(plain(app.reads.map((p) => path.basename(p)).sort()), ['linen.png', 'oak.png']);
  assert.deepEqual(app.blocking, []);
}, {
  install: { 'frames/wood/oak': { slice: 4 }, 'fills/paper/linen': { tile: true }, 'backgrounds/dusk': { tile: true } },
  user: { 'frames/wood/oak': { slice: 12 }, 'chassis/metal/brushed': {} },
  frameChoices: '{"version": 1, "types": {"note": "wood/oak"}}',
}));

test('background picker: data URL, persist string and the side file\'s mode', () => withSkins(async (app) => {
  const { C, window, document } = app;
  const choices = [];
  const pick = async (id) => {
    await C.backgroundPicker.open((choice) => choices.push(plain(choice)));
    document.querySelector(`.skin-tile[data-skin-id="${id}"]`).dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
    await settle();
  };
  await pick('patterns/checker');
  await pick('scenes/dusk');
  await pick('custom/plain');
  assert.deepEqual(choices.map(({ url, ...rest }) => ({ ...rest, data: url.startsWith('data:image/png;base64,') })), [
    { persistUrl: '../art/backgrounds/patterns/checker.png', defaultMode: 'tile', name: 'checker', category: 'patterns', data: true },
    { persistUrl: '../art/backgrounds/scenes/dusk.png', defaultMode: 'fit', name: 'dusk', category: 'scenes', data: true },
    { persistUrl: '../art/backgrounds/plain.png', defaultMode: 'fit', name: 'plain', category: 'custom', data: true },
  ]);
  // Escape closes with no choice.
  await C.backgroundPicker.open((choice) => choices.push(choice));
  document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(document.querySelector('.skin-picker'), null);
  assert.equal(choices.length, 3);
}, { install: { 'backgrounds/patterns/checker': { tile: true }, 'backgrounds/scenes/dusk': null, 'backgrounds/plain': null } }));

test('chassis: the page fields normalised, the plate painted and its bounds snapshotted', () => withSkins(async (app) => {
  const { C, document } = app;
  const { chassisLook } = C._itemSkins;
  const look = plain(chassisLook({ chassisScale: 1.13, chassisBevel: '3', chassisShadow: 99, chassisRotation: 400, chassisCornerRadius: 'x' }));
  assert.deepEqual(look, {
    skin: '', chassisCornerRadius: 12, chassisWellRadius: 8, chassisChamfer: 0, chassisBevel: 3, chassisShadow: 32,
    chassisScale: 1.125, chassisRotation: 360, chassisBounds: null,
  });
  assert.equal(chassisLook({ chassisScale: 0.01 }).chassisScale, 0.125);

  addNote(app, 100, 100, 200, 100, 'on the plate');
  const skins = await C.chassisSkins.scan(true);
  assert.deepEqual(plain(skins.map((s) => s.id)), ['metal/brushed']);
  const skin = C.chassisSkins.skinById('metal/brushed');
  assert.match(await C.chassisSkins.ensureTileUrl(skin), /^data:image\/png;base64,/);
  assert.equal(skin.tileUrl, skin.url);
  C.state.pageSettings.chassisSkin = 'metal/brushed';
  C.chassisSkins.apply();
  await settle();
  const plate = document.querySelector('#zoom-wrapper > .chassis-plate');
  assert.ok(plate);
  assert.deepEqual([plate.style.left, plate.style.top, plate.style.width, plate.style.height], ['76px', '76px', '248px', '148px']);
  assert.ok(plate.querySelector('.chassis-fill-layer').style.backgroundImage.startsWith('url('));
  assert.deepEqual(plain(C.chassisSkins.snapshotBounds()), { x: 76, y: 76, w: 248, h: 148 });
  assert.deepEqual(plain(C.state.pageSettings.chassisBounds), { x: 76, y: 76, w: 248, h: 148 });
  C.state.pageSettings.chassisSkin = '';
  C.chassisSkins.apply();
  assert.equal(document.querySelector('.chassis-plate'), null);
}, { install: { 'chassis/metal/brushed': null } }));

test('a loaded page skins the items in view before its first drawing and the rest soon after', () => withSkins(async (app) => {
  const { C, window } = app;
  const near = addNote(app, 20, 20, 100, 60, 'near');
  const far = addNote(app, 4000, 3000, 100, 60, 'far');
  // Just outside the view the load sees (the window's 1024 by 768 here): the oak frame reaches
  // 12 pixels out of its box.
  addNote(app, 1030, 20, 100, 60, 'reached');
  addNote(app, 20, 785, 100, 60, 'unreached');
  await C.frameSkins.whenReady();
  await C.frameSkins.setTypeChoice('note', 'wood/oak');
  await C.fillSkins.setTypeChoice('note', 'paper/linen');
  await C.savePage();
  const scroller = C.dom.canvasScroll;
  Object.defineProperty(scroller, 'clientWidth', { configurable: true, get: () => 800 });
  Object.defineProperty(scroller, 'clientHeight', { configurable: true, get: () => 600 });
  let raf = null;
  window.requestAnimationFrame = (fn) => { raf = fn; return 1; };
  await C.loadPage();
  const byLabel = (label) => C.state.selectableItems.find((it) => it.el.textContent.includes(label));
  const look = (label) => ['has-frame', 'has-fill'].filter((c) => byLabel(label).el.classList.contains(c));
  assert.deepEqual(look('near'), ['has-frame', 'has-fill']);
  assert.deepEqual(look('reached'), ['has-frame', 'has-fill'], 'its frame shows in the view');
  assert.deepEqual(look('far'), [], 'out of view: waits for the first drawing');
  assert.deepEqual(look('unreached'), [], 'its frame ends before the view');
  raf(); // the frame that draws the page
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.deepEqual(look('far'), [], 'the rest waits until the frame after the first drawing');
  raf();
  for (let waited = 0; look('far').length < 2 && waited < 2000; waited += 10) await new Promise((resolve) => setTimeout(resolve, 10));
  assert.deepEqual(look('far'), ['has-frame', 'has-fill']);
  for (let waited = 0; look('unreached').length < 2 && waited < 2000; waited += 10) await new Promise((resolve) => setTimeout(resolve, 10));
  assert.deepEqual(look('unreached'), ['has-frame', 'has-fill']);
  assert.ok(near && far);
}, { install: { 'frames/wood/oak': { slice: 12, outset: true }, 'fills/paper/linen': { tile: true } } }));

test('a page that opens at another zoom skins the items its view brings in before its first drawing', () => withSkins(async (app) => {
  const { C, window } = app;
  addNote(app, 20, 20, 100, 60, 'near');
  addNote(app, 3000, 2000, 100, 60, 'far');
  addNote(app, 9000, 9000, 100, 60, 'beyond');
  await C.frameSkins.whenReady();
  await C.frameSkins.setTypeChoice('note', 'wood/oak');
  await C.savePage();
  const scroller = C.dom.canvasScroll;
  Object.defineProperty(scroller, 'clientWidth', { configurable: true, get: () => 1024 });
  Object.defineProperty(scroller, 'clientHeight', { configurable: true, get: () => 768 });
  C.state.viewportWidth = 1024;
  C.state.viewportHeight = 768;
  // The page's settings are read after its items: its saved zoom shows four times as much.
  const read = C.loadPageSettings;
  C.loadPageSettings = async (...args) => {
    const out = await read(...args);
    C.state.zoom = 0.25;
    return out;
  };
  window.requestAnimationFrame = () => 1; // no frame is drawn in this test
  try {
    await C.loadPage();
  } finally {
    C.loadPageSettings = read;
    C.state.zoom = 1;
  }
  const framed = (label) => C.state.selectableItems.find((it) => it.el.textContent.includes(label)).el.classList.contains('has-frame');
  assert.deepEqual(['near', 'far', 'beyond'].map(framed), [true, true, false]);
}, { install: { 'frames/wood/oak': { slice: 12, outset: true } } }));
