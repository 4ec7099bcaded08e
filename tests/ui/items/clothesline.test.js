'use strict';
// The clothesline: its shape, parents (a Linux "/" has none), kinds and alignment; loading a
// folder (empty and refused ones say "(empty folder)"); pulls up and down (a 9-pixel pull
// commits nothing, far enough steps in or up, a file pulled off lands as a file item only
// outside the strip); the flick and its momentum in fake frames; folder items dropped on the
// header; and clearing or deleting stops every momentum and timer.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage, pointer, plain } = require('../page-fixtures.js');

const same = (actual, expected, msg) => assert.deepEqual(plain(actual), plain(expected), msg);
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const names = (rec) => Array.from(rec.strip.querySelectorAll('.clothesline-cell'), (c) => c.dataset.name).sort();

function fixture(root) {
  const dir = path.join(root, 'fixture');
  fs.mkdirSync(path.join(dir, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'sub', 'c.txt'), 'c');
  fs.writeFileSync(path.join(dir, 'a.txt'), 'a');
  fs.writeFileSync(path.join(dir, 'b.png'), 'b');
  fs.mkdirSync(path.join(root, 'empty'));
  return dir;
}

async function clothesline(app, dir, w = 300, h = 150) {
  const { C } = app;
  const item = C.createFolderIcon('fixture', 40, 40, w, h, dir, null);
  await wait(20);
  return { item, rec: C._clothesline.records.get(item.id) };
}

const cell = (rec, name) => rec.strip.querySelector(`.clothesline-cell[data-name="${name}"]`);

function pull(window, target, from, to, steps = 3) {
  pointer(window, target, 'pointerdown', from[0], from[1]);
  for (let i = 1; i <= steps; i += 1) {
    pointer(window, window.document, 'pointermove', from[0] + ((to[0] - from[0]) * i) / steps, from[1] + ((to[1] - from[1]) * i) / steps);
  }
  pointer(window, window.document, 'pointerup', to[0], to[1]);
}

test('shape, parents, kinds and alignment', () => withPage(async ({ C, window }) => {
  const { isClotheslineShape, parentOf, kindOf, alignOf, baseName } = C._clothesline;
  const shapes = [[300, 150, true], [300, 143, false], [150, 150, false], [140, 139, false], [145, 144, true], [139, 144, false]];
  for (const [w, h, want] of shapes) assert.equal(isClotheslineShape(w, h), want, `${w} x ${h}`);
  const dirname = (p) => C.api.getDirname(p);
  const parents = [
    ['/', ''], ['/home', '/'], ['/home/', '/'], ['/home/user', '/home'], ['C:\\', ''], ['C:', ''],
    ['C:\\Users', 'C:\\'], ['C:\\Users\\me', 'C:\\Users'], ['', ''],
  ];
  for (const [p, want] of parents) assert.equal(parentOf(p, window.electronAPI.getDirname ? dirname : null), want, p);
  same([baseName('/home/me/'), baseName('/'), baseName('C:\\')], ['me', '/', 'C:\\']);
  const kinds = [['a.PNG', false, 'image'], ['setup.exe', false, 'app'], ['run.sh', false, 'app'],
    ['disk.iso', false, 'drive'], ['notes.txt', false, 'document'], ['pics', true, 'folder'], ['.png', false, 'document']];
  for (const [name, isDir, want] of kinds) assert.equal(kindOf({ name, isDir }), want, name);
  same([alignOf(null), alignOf({ h: 'right', v: 'sideways' }), alignOf({ h: 'center', v: 'bottom' })],
    [{ h: 'left', v: 'middle' }, { h: 'right', v: 'middle' }, { h: 'center', v: 'bottom' }]);
}));

test('a wide folder item shows its folder; empty and refused folders say so; the item keeps its path',
  () => withPage(async (app) => {
    const { C } = app;
    const dir = fixture(app.dataDir);
    const { item, rec } = await clothesline(app, dir);
    assert.ok(rec, '300 by 150 mounts a strip');
    same(names(rec), ['a.txt', 'b.png', 'sub']);
    same([rec.headerText.textContent, rec.header.title], ['fixture', dir]);
    assert.equal(rec.strip.style.getPropertyValue('--cl-cell-size'), '96px');
    assert.equal(item.el.querySelector(':scope > .file-icon-image').style.display, 'none');
    same([cell(rec, 'sub').dataset.kind, cell(rec, 'b.png').dataset.kind, cell(rec, 'a.txt').dataset.kind], ['folder', 'image', 'document']);

    item.setClothesLineAlignH('right');
    item.setClothesLineAlignV('bottom');
    same([rec.strip.dataset.alignH, rec.strip.style.alignItems], ['end', 'flex-end']);

    item.h = 143;
    C.checkFolderExpand(item);
    assert.equal(C._clothesline.records.has(item.id), false, '300 by 143 is no clothesline');
    assert.equal(item.el.querySelector('.clothesline-container'), null);
    item.h = 150;
    C.checkFolderExpand(item);
    const again = C._clothesline.records.get(item.id);
    assert.ok(again && again !== rec);

    C.handleClotheslineDrop(item, path.join(app.dataDir, 'empty'));
    await wait(20);
    same([again.strip.textContent, again.headerText.textContent], ['(empty folder)', 'empty']);
    assert.equal(item.filePath, dir, 'navigating leaves the item its folder');
    const listing = C.api.readDir;
    C.api.readDir = () => Promise.reject(new Error('path not allowed'));
    const warn = console.warn;
    console.warn = () => {};
    try {
      C.handleClotheslineDrop(item, '/root/secret');
      await wait(20);
    } finally {
      console.warn = warn;
      C.api.readDir = listing;
    }
    assert.equal(again.strip.textContent, '(empty folder)');
  }));

test('pulls: 9 pixels commit nothing; a folder slid up opens; a file pulled off lands outside only',
  () => withPage(async (app) => {
    const { C, window } = app;
    const dir = fixture(app.dataDir);
    const { rec } = await clothesline(app, dir);
    const count = () => C.state.selectableItems.length;

    pull(window, cell(rec, 'sub'), [100, 100], [100, 91]);
    await wait(200);
    same([rec.currentPath, names(rec)], [dir, ['a.txt', 'b.png', 'sub']], 'a 9-pixel pull springs back');

    // A file cell pulled up but let go over the strip makes nothing.
    rec.container.getBoundingClientRect = () => ({ left: 40, top: 40, right: 340, bottom: 190, width: 300, height: 150 });
    const before = count();
    pull(window, cell(rec, 'a.txt'), [100, 150], [110, 60]);
    assert.equal(count(), before);
    assert.equal(document().querySelector('.folder-expand-drag-clone'), null, 'the label goes');
    pointer(window, cell(rec, 'a.txt'), 'pointerdown', 100, 150);
    pointer(window, window.document, 'pointermove', 100, 140);
    pointer(window, window.document, 'pointermove', 400, 20);
    pointer(window, window.document, 'pointerup', 400, 20);
    const file = C.state.selectableItems[C.state.selectableItems.length - 1];
    same([file.type, file.x, file.y, file.w, file.h, file.filePath], ['file', 360, -25, 80, 90, path.join(dir, 'a.txt')]);

    pull(window, cell(rec, 'sub'), [100, 150], [100, 100]);
    await wait(200);
    same([rec.currentPath, rec.headerText.textContent, names(rec)], [path.join(dir, 'sub'), 'sub', ['c.txt']]);

    // The strip pulled down past half its height steps up; at "/" nothing changes.
    pull(window, rec.strip, [100, 100], [100, 140]);
    await wait(200);
    same([rec.currentPath, names(rec)], [dir, ['a.txt', 'b.png', 'sub']]);
    pull(window, rec.strip, [100, 100], [100, 109]);
    await wait(200);
    assert.equal(rec.currentPath, dir, 'a 9-pixel pull down commits nothing');
    C._clothesline.navigate(rec, '/');
    pull(window, rec.strip, [100, 100], [100, 140]);
    await wait(200);
    assert.equal(rec.currentPath, '/');

    function document() { return window.document; }
  }));

test('a flick decays by 5 % per frame; a release after a pause does not scroll on', () => withPage(async (app) => {
  const { C, window } = app;
  const dir = fixture(app.dataDir);
  const { rec } = await clothesline(app, dir);
  Object.defineProperty(rec.strip, 'scrollWidth', { value: 5000, configurable: true });
  Object.defineProperty(rec.strip, 'clientWidth', { value: 300, configurable: true });
  let frames = [];
  window.requestAnimationFrame = (fn) => { frames.push(fn); return frames.length; };
  window.cancelAnimationFrame = () => {};
  const run = () => { const f = frames; frames = []; f.forEach((fn) => fn()); };

  rec.strip.scrollLeft = 1000;
  const times = [0, 5, 10];
  const perf = window.performance.now;
  let t = 0;
  window.performance.now = () => t;
  try {
    pointer(window, rec.strip, 'pointerdown', 200, 100);
    for (const [i, x] of [[0, 190], [1, 180], [2, 170]]) {
      t = times[i];
      pointer(window, window.document, 'pointermove', x, 100);
    }
    pointer(window, window.document, 'pointerup', 170, 100);
    assert.equal(rec.strip.scrollLeft, 1030);
    assert.ok(rec.momentumId, 'momentum starts');
    const steps = [];
    for (let i = 0; i < 4; i += 1) {
      const at = rec.strip.scrollLeft;
      run();
      steps.push(rec.strip.scrollLeft - at);
    }
    // 10 px in 5 ms is 32 px a frame, scrolling on (the strip moves against the pointer).
    steps.forEach((s, i) => assert.ok(Math.abs(s - 32 * 0.95 ** (i + 1)) < 1e-6, `frame ${i}: ${s}`));
    while (frames.length) run();
    assert.equal(rec.momentumId, 0, 'stops below half a pixel a frame');

    pointer(window, rec.strip, 'pointerdown', 200, 100);
    t = 100;
    pointer(window, window.document, 'pointermove', 150, 100);
    t = 250;
    pointer(window, window.document, 'pointerup', 150, 100);
    assert.equal(rec.momentumId, 0, 'a release after 150 ms does not scroll on');
  } finally {
    window.performance.now = perf;
  }
}));

test('a folder item dropped on the header opens there; clearing and deleting stop every momentum',
  () => withPage(async (app) => {
    const { C, window } = app;
    const dir = fixture(app.dataDir);
    const one = await clothesline(app, dir);
    const two = await clothesline(app, dir);
    const sub = C.createFolderIcon('sub', 500, 400, 80, 90, path.join(dir, 'sub'), null);
    one.rec.header.getBoundingClientRect = () => ({ left: 54, top: 40, right: 326, bottom: 66, width: 272, height: 26 });
    C.deselectAll();
    pointer(window, sub.el, 'pointerdown', 520, 420);
    pointer(window, window.document, 'pointermove', 100, 50);
    await new Promise((r) => window.requestAnimationFrame(r));
    pointer(window, window.document, 'pointerup', 100, 50);
    await wait(20);
    same([one.rec.currentPath, names(one.rec)], [path.join(dir, 'sub'), ['c.txt']]);
    assert.equal(sub.x, 80, 'the item still moves');

    let cancelled = [];
    window.requestAnimationFrame = () => 7;
    window.cancelAnimationFrame = (id) => cancelled.push(id);
    for (const r of [one.rec, two.rec]) C._clothesline.startMomentum(r, 30);
    assert.deepEqual([one.rec.momentumId, two.rec.momentumId], [7, 7]);
    C.removeItemFromScene(two.item);
    same([cancelled, two.rec.momentumId, C._clothesline.records.has(two.item.id)], [[7], 0, false]);
    cancelled = [];
    C.clearPage();
    same([cancelled, one.rec.momentumId, C._clothesline.records.size], [[7], 0, 0]);
  }));

test('a folder cell held a second drags out as a folder item; the header icon puts the shown folder out or steps up',
  () => withPage(async (app) => {
    const { C, window } = app;
    const dir = fixture(app.dataDir);
    const { rec } = await clothesline(app, dir);
    rec.container.getBoundingClientRect = () => ({ left: 40, top: 40, right: 340, bottom: 190, width: 300, height: 150 });
    const folders = () => C.state.selectableItems.filter((it) => it.type === 'folder').map((it) => it.filePath);

    pointer(window, cell(rec, 'sub'), 'pointerdown', 100, 150);
    await wait(1050);
    pointer(window, window.document, 'pointermove', 120, 150);
    assert.ok(cell(rec, 'sub').classList.contains('clothesline-cell-pulling'));
    pointer(window, window.document, 'pointermove', 500, 300);
    pointer(window, window.document, 'pointerup', 500, 300);
    same(folders(), [dir, path.join(dir, 'sub')]);
    assert.equal(rec.currentPath, dir, 'a hold drag does not step in');

    // Dragged up and out: the shown folder lands on the page.
    pointer(window, rec.headerIcon, 'pointerdown', 60, 50);
    pointer(window, window.document, 'pointermove', 60, 20);
    pointer(window, window.document, 'pointermove', 60, 0);
    pointer(window, window.document, 'pointerup', 60, 0);
    same(folders(), [dir, path.join(dir, 'sub'), dir]);

    // Let go over the strip: one folder up.
    rec.header.getBoundingClientRect = () => ({ left: 54, top: 40, right: 326, bottom: 66, width: 272, height: 26 });
    rec.strip.getBoundingClientRect = () => ({ left: 54, top: 66, right: 326, bottom: 190, width: 272, height: 124 });
    pointer(window, rec.headerIcon, 'pointerdown', 60, 50);
    pointer(window, window.document, 'pointermove', 60, 100);
    pointer(window, window.document, 'pointerup', 60, 100);
    await wait(20);
    assert.equal(rec.currentPath, app.dataDir);
    assert.ok(names(rec).includes('fixture'));
  }));
