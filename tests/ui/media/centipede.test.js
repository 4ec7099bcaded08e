'use strict';
// The centipede menu and the cpoop: the path engine, badges, fusion, the colour ramp, the
// squeeze test and the media tables (pure); then in the harness a new menu's chain, folding
// with its history record, digestion into one cpoop, the cpoop's hatch plan and message,
// saving and loading with page-folder copies (unsafe names and foreign types refused), undo
// of a deleted cpoop keeping its picture, and grazing a file item once with the size limit.

const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');

const PNG_URL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const settle = async (window, n = 8) => {
  for (let i = 0; i < n; i += 1) await new Promise((r) => window.setTimeout(r, 0));
};
const ofType = (C, t) => C.state.selectableItems.filter((it) => it.type === t);

test('engine: corners past the turn threshold, trimming, runs and vertices', () => withPage(async ({ C }) => {
  const E = C.centipedeEngine;
  for (const [side, points, dir] of [[50, 3, 'v'], [30, 2, 'h'], [-43, 3, 'v']]) {
    const p = E.seedStraightPath(0, 0, 'h', 300);
    const d = E.advanceHead(p, 'h', { x: 300, y: side }, 42);
    assert.deepEqual([p.length, d], [points, dir], `sideways ${side}`);
  }
  const p = [{ x: 100, y: 100 }, { x: 100, y: 0 }, { x: 0, y: 0 }, { x: 0, y: 300 }];
  E.trimPath(p, 200);
  assert.equal(E.pathLength(p), 200);
  assert.deepEqual(plain(p), [{ x: 100, y: 100 }, { x: 100, y: 0 }, { x: 0, y: 0 }]);
  const grown = E.trimPath([{ x: 50, y: 0 }, { x: 0, y: 0 }], 80);
  assert.deepEqual(plain(grown), [{ x: 50, y: 0 }, { x: -30, y: 0 }], 'a short path grows at its tail');
  const s = E.pathSegmentsFor([{ x: 0, y: 100 }, { x: 0, y: 0 }, { x: 200, y: 0 }], 50, 200);
  assert.deepEqual(plain(s), {
    runs: [{ x0: 0, y0: 50, x1: 0, y1: 0, dir: 'v' }, { x0: 0, y0: 0, x1: 100, y1: 0, dir: 'h' }],
    vertices: [{ x: 0, y: 0 }],
  });
  assert.deepEqual(plain(E.pathSegmentsFor([{ x: 0, y: 100 }, { x: 0, y: 0 }, { x: 200, y: 0 }], 100, 200).vertices), [], 'a corner at the end is not inside');
  // One walk for all spans gives each span what the per-span walk gives, spans ending on a
  // corner, beyond the tail, between zero-length segments and on fractional points included.
  const spiral = [{ x: 0, y: 0 }];
  for (let k = 0, run = 60; k < 14; k += 1, run += k % 2 ? 0 : 60) {
    const d = [[1, 0], [0, 1], [-1, 0], [0, -1]][k % 4];
    const q = spiral[spiral.length - 1];
    spiral.push({ x: q.x + d[0] * run + 0.37, y: q.y + d[1] * run - 0.21 });
  }
  const paths = [
    spiral.reverse(),
    [{ x: 0, y: 100 }, { x: 0, y: 0 }, { x: 200, y: 0 }],
    [{ x: 30, y: 0 }, { x: 30, y: 0 }, { x: 0, y: 0 }, { x: 0, y: 0 }, { x: 0, y: 90 }],
    [{ x: 0, y: 0 }],
  ];
  const spanLists = [
    Array.from({ length: 12 }, (_, i) => ({ start: i * 158, length: 150 })),
    [{ start: 0, length: 100 }, { start: 100, length: 100 }, { start: 200.005, length: 50 }, { start: 400, length: 300 }],
    [{ start: 0, length: 30 }, { start: 30, length: 0 }, { start: 30, length: 60 }, { start: 120, length: 10 }],
  ];
  for (const [pi, path] of paths.entries()) {
    for (const [si, spans] of spanLists.entries()) {
      const one = E.spanSegmentsFor(path, spans);
      assert.deepEqual(plain(one), spans.map((sp) => plain(E.pathSegmentsFor(path, sp.start, sp.start + sp.length))), `path ${pi}, spans ${si}`);
    }
  }
  assert.deepEqual(plain(E.subRectFree(10, 40, 0, 40, 'h', 30)), { left: 0, top: 25, width: 10, height: 30 });
  assert.deepEqual(plain(E.pathBBox([{ x: 5, y: 5 }, { x: 5, y: 25 }], 30)), { left: -25, top: -25, width: 60, height: 80 });
}));

test('badges, fusion, ramp, squeeze and media tables', () => withPage(async ({ C }) => {
  const T = C.centipedeTiles;
  const text = (t) => ({ kind: 'text', text: t });
  for (const [t, want] of [['12', '12'], ['12 apples', '9 ch'], ['1e3', '3 ch'], ['  ', ''], ['-0.5', '-0.5']]) {
    assert.equal(T.badgeFor(text(t)), want, t);
  }
  assert.equal(T.badgeFor({ kind: 'file', fileExt: '.BIN' }), 'bin');
  assert.equal(T.badgeFor({ kind: 'section' }, null), 'unset');
  assert.deepEqual(plain(T.fusionOf(text('2'), text('3'))), { chip: '\u03a3 5', text: '2 + 3 = 5\n2 \u00d7 3 = 6' });
  assert.equal(T.fusionOf(text('0.1'), text('0.2')).chip, '\u03a3 0.3', 'sums read as numbers');
  assert.deepEqual(plain(T.fusionOf(text('foo'), text('bar'))), { chip: 'foo + bar', text: 'foo bar' });
  assert.equal(T.fusionOf(text(''), text(' ')), null);
  assert.equal(T.fusionOf(text('Sunset'), { kind: 'image' }).text, 'Sunset');
  const K = C._centipede;
  assert.equal(K.rampColor(0, 4), '#458588');
  assert.equal(K.rampColor(3, 4), '#fe8019');
  assert.equal(K.rampColor(0, 1), '#458588');
  // Two turns in a clump 0.3 of the length poops; 0.4 does not; a short chain never does.
  const clump = (side) => [{ x: side, y: side }, { x: side, y: 0 }, { x: 0, y: 0 }, { x: 0, y: side }];
  assert.equal(K.isSqueezed(clump(90), 300), true);
  assert.equal(K.isSqueezed(clump(120), 300), false);
  assert.equal(K.isSqueezed(clump(30), 150), false);
  assert.equal(K.isSqueezed([{ x: 0, y: 0 }, { x: 30, y: 0 }], 400), false, 'no turns');
  const M = C.centipedeMedia;
  assert.equal(M.extForMime('audio/mpeg', 'sound'), '.mp3');
  assert.equal(M.extForMime('video/x-unknown', 'video'), '.mp4');
  assert.equal(M.extForMime('', 'file'), '.bin');
  assert.equal(M.mimeForName('a.JPG'), 'image/jpeg');
  assert.equal(M.mimeForName('a.txt'), 'application/octet-stream');
  assert.equal(M.mediaMime('text/html', 'ct_1.png'), 'image/png', 'a foreign saved type gives way to the name');
  const t = T.normalizeTile({ id: '../x', kind: 'weird', fileExt: '/../a', expanded: 1 });
  assert.match(t.id, /^ct_\d+$/);
  assert.deepEqual([t.kind, t.label, t.fileExt, t.expanded, t.ingested], ['text', 'Text', '', true, false]);
}));

test('cpoop: hatch plan, message, blob and reveal', () => withPage(async ({ C, window }) => {
  const entries = [{ kind: 'text', text: 'a' }, { kind: 'image', dataUrl: PNG_URL }, { kind: 'text', text: '<b>' }, { kind: 'video', dataUrl: 'data:video/mp4;base64,AA==' }]
    .map((e) => C.cpoop.normalizeEntry(e));
  const plan = C.cpoop.hatchPlan(entries, { x: 100, y: 50, w: 56 });
  assert.deepEqual(plain(plan.place.map((p) => [p.kind, p.x, p.y])), [['text', 180, 50], ['image', 180, 134], ['text', 180, 354]]);
  assert.equal(plan.skipped, 1);
  assert.equal(C.cpoop.hatchMessage(3, 1), 'Hatched 3 items (1 not spillable)');
  assert.equal(C.cpoop.hatchMessage(1, 0), 'Hatched 1 item');
  const poop = C.createCpoop(100, 50, { items: entries });
  assert.deepEqual([poop.w, poop.h], [56, 56]);
  assert.equal(poop.el.querySelector('.cpoop-count').textContent, '4');
  assert.equal(poop.el.querySelector('.cpoop-arrow').textContent, '\u25b8');
  assert.match(poop.el.querySelector('.cpoop-blob').title, /digested 4 item\(s\)/);
  poop.el.querySelector('.cpoop-arrow').dispatchEvent(new window.MouseEvent('pointerdown', { bubbles: true, button: 0 }));
  assert.equal(C.cpoop.getInstance(poop).open, true);
  assert.equal(poop.el.querySelector('.cpoop-hatch').textContent, 'Hatch onto canvas');
  assert.equal(poop.el.querySelectorAll('.cpoop-row video').length, 1);
  const toasts = [];
  C.showToast = (m) => toasts.push(m);
  // jsdom decodes no pictures: this one answers at once with a size.
  window.Image = class { set src(v) { this.naturalWidth = 64; this.naturalHeight = 32; setTimeout(() => this.onload(), 0); } };
  const made = await C.cpoop.hatch(poop);
  assert.equal(made, 3);
  assert.deepEqual(toasts, ['Hatched 3 items (1 not spillable)']);
  const texts = ofType(C, 'text');
  assert.equal(texts[1].textEl.innerHTML, '&lt;b&gt;', 'text goes in escaped');
  assert.deepEqual([texts[0].w, texts[0].h], [250, 70]);
  assert.deepEqual(plain(ofType(C, 'image').map((it) => [it.w, it.h])), [[64, 32]]);
  assert.equal(ofType(C, 'cpoop').length, 1, 'the cpoop stays');
  C.selectItem(poop);
  assert.deepEqual(plain(C._cpoop.menuEntries({}).map((e) => e.label)), ['Hatch onto Canvas']);
}));

test('menu: a straight chain, a fold with its record, one cpoop per squeeze', () => withPage(async ({ C, window }) => {
  const item = C.createCentipedeMenu(100, 100, {});
  const inst = C.centipedeMenu.getInstance(item);
  assert.deepEqual(plain(inst.tiles.map((t) => [t.label, t.text, t.expanded])), [['Alpha', '2', false], ['Note', 'fold me', false], ['Beta', '3', false], ['Gamma', '5', false]]);
  assert.equal(C.centipedeEngine.pathLength(inst.path), 4 * 150 + 3 * 8);
  assert.deepEqual([item.w, item.h], [624 + 60, 60]);
  assert.equal(inst.path[0].x > inst.path[1].x, true, 'head on the right');
  assert.equal(item.el.querySelectorAll('.cp-chip-first').length, 4);
  const knob = item.el.querySelector('.cp-knob');
  assert.equal(knob.title, 'Drag to fold the menu (Centipede)');
  // Fold through the gesture: content coordinates map one to one here.
  C.toContentCoords = (x, y) => ({ x, y });
  const head = { x: item.x + inst.path[0].x, y: item.y + inst.path[0].y };
  const ev = (type, x, y, target) => (target || window.document).dispatchEvent(new window.MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y }));
  const toasts = [];
  C.showToast = (m) => toasts.push(m);
  const fold = (steps) => {
    ev('pointerdown', head.x, head.y, knob);
    steps.forEach(([x, y]) => ev('pointermove', x, y));
    ev('pointerup', steps.at(-1)[0], steps.at(-1)[1]);
  };
  fold([[head.x, head.y + 100]]);
  assert.equal(inst.path.length, 3);
  const rec = C.state.undoStack.at(-1);
  assert.equal(rec.type, 'centipedeFold');
  assert.equal(ofType(C, 'cpoop').length, 0);
  const h2 = { x: item.x + inst.path[0].x, y: item.y + inst.path[0].y };
  Object.assign(head, h2);
  fold([[h2.x, h2.y + 80], [h2.x - 200, h2.y + 80], [h2.x - 200, h2.y - 60], [h2.x - 100, h2.y - 60]]);
  assert.equal(C._centipede.isSqueezed(inst.path, 624), true);
  assert.equal(ofType(C, 'cpoop').length, 1);
  assert.deepEqual(toasts, ['The Centipede pooped! (4 items)']);
  assert.equal(C.cpoop.getInstance(ofType(C, 'cpoop')[0]).items.length, 4);
  // Still squeezed after another fold: no second one.
  Object.assign(head, { x: item.x + inst.path[0].x, y: item.y + inst.path[0].y });
  fold([[head.x + 10, head.y]]);
  assert.equal(ofType(C, 'cpoop').length, 1);
  await C.undo();
  await C.whenHistoryIdle();
  await C.undo();
  await C.whenHistoryIdle();
  await C.undo();
  await C.whenHistoryIdle();
  assert.equal(inst.path.length, 3, 'undo puts the fold back');
}));

// A 2D context that keeps what was drawn.
function recordingContext() {
  const ops = [];
  const ctx = { ops, fillStyle: '', strokeStyle: '', lineWidth: 1 };
  for (const name of ['setTransform', 'clearRect', 'beginPath', 'rect', 'roundRect']) ctx[name] = (...args) => ops.push([name, ...args]);
  ctx.fill = (rule) => ops.push(['fill', ctx.fillStyle, rule || 'nonzero']);
  ctx.stroke = () => ops.push(['stroke', ctx.strokeStyle]);
  return ctx;
}

test('bands and joint squares drawn on one canvas: geometry, colours, redraws, presses and cursor', () => withPage(async ({ C, window }) => {
  const ctx = recordingContext();
  window.HTMLCanvasElement.prototype.getContext = () => ctx;
  C.toContentCoords = (x, y) => ({ x, y });
  const E = C.centipedeEngine;
  const K = C._centipede;
  // Two tiles: the head tile runs up 70, turns and runs on 80; the second lies straight.
  const item = C.createCentipedeMenu(10, 20, { tiles: [{ kind: 'text', text: '1' }, { kind: 'text', text: '2' }], path: [{ x: 300, y: 100 }, { x: 300, y: 30 }, { x: 62, y: 30 }], headDir: 'v' });
  const inst = C.centipedeMenu.getInstance(item);
  const [head, corner] = inst.path;
  const box = (r) => ({ left: r.left, top: r.top, width: r.width, height: r.height });
  const expected = () => {
    const band = E.subRectFree(corner.x, corner.y, corner.x - (150 - (head.y - corner.y)), corner.y, 'h', 30);
    return [
      { tile: 0, kind: 'band', ...box(band), vertical: false, adjacent: false },
      { tile: 0, kind: 'joint', ...box(E.jointRectFree(corner.x, corner.y, 30)), vertical: false, adjacent: false },
    ];
  };
  assert.deepEqual(plain(inst.pieces), expected());
  assert.ok(Object.isFrozen(inst.pieces) && Object.isFrozen(inst.pieces[0]), 'read-only');
  assert.equal(item.el.querySelectorAll('.cp-chip').length, 2, 'only the first pieces are elements');
  assert.equal(item.el.querySelectorAll('.cp-joint').length, 0);
  const colors = K.tileColors(0, 2);
  const painted = (op) => ctx.ops.filter((o) => o[0] === op).map((o) => o[1]);
  assert.deepEqual(painted('fill'), [colors.fill, colors.fill]);
  assert.deepEqual(painted('stroke'), [colors.edge, colors.edge]);
  assert.deepEqual(ctx.ops.filter((o) => o[0] === 'roundRect').map((o) => o[5]), [8, 7.5, 4, 3.5], 'band and joint corners');
  // Sharp on the screen: canvas pixels follow the device ratio, the zoom and the menu's scale.
  const canvas = item.el.querySelector('.cp-canvas');
  const ratio = () => canvas.width / parseFloat(canvas.style.width);
  assert.equal(ratio(), 1);
  const clears = () => ctx.ops.filter((o) => o[0] === 'clearRect').length;
  let drawn = clears();
  K.layoutNow(item);
  assert.equal(clears(), drawn, 'an unchanged chain is not drawn again');
  C.state.zoom = 1.5;
  K.layoutNow(item);
  assert.equal(Math.round(ratio() * 100), 150);
  assert.equal(clears(), drawn + 1);
  C.state.zoom = 1;
  K.layoutNow(item);
  drawn = clears();
  // The head moves on: the band shortens and the canvas is drawn once.
  inst.path[0] = { x: head.x, y: head.y + 10 };
  K.layoutNow(item);
  assert.equal(clears(), drawn + 1);
  assert.deepEqual(plain(inst.pieces), expected().map((p) => (p.kind === 'band' ? { ...p, left: p.left + 10, width: p.width - 10 } : p)));
  // An adjacent tile's band gets its ring.
  inst.viewOf(inst.tiles[0]).adjacent = true;
  ctx.ops.length = 0;
  K.layoutNow(item);
  assert.deepEqual(ctx.ops.filter((o) => o[0] === 'fill').map((o) => o.slice(1)), [['#fabd2f', 'evenodd'], [colors.fill, 'nonzero'], [colors.fill, 'nonzero']]);
  inst.viewOf(inst.tiles[0]).adjacent = false;
  K.layoutNow(item);

  // Presses: the first piece's end under the joint square toggles nothing; elsewhere it does.
  const first = item.el.querySelector('.cp-chip-first');
  const at = (x, y) => ({ bubbles: true, button: 0, clientX: item.x + x, clientY: item.y + y });
  for (const [y, toggles] of [[corner.y + 10, false], [corner.y + 60, true]]) {
    const was = inst.tiles[0].expanded;
    first.dispatchEvent(new window.MouseEvent('pointerdown', at(corner.x, y)));
    window.document.dispatchEvent(new window.MouseEvent('pointerup', at(corner.x, y)));
    assert.equal(inst.tiles[0].expanded !== was, toggles, `press ${y - corner.y} below the corner`);
    inst.tiles[0].expanded = false;
  }
  // The pointing hand over a band, as over the chips; not over a joint or the empty box.
  const band = inst.pieces[0];
  for (const [x, y, hand] of [[band.left + 30, band.top + 10, true], [corner.x, corner.y, false], [band.left + 30, band.top - 12, false]]) {
    item.el.dispatchEvent(new window.MouseEvent('pointermove', { ...at(x, y), buttons: 0 }));
    assert.equal(item.el.classList.contains('cp-over-band'), hand, `at ${x},${y}`);
  }
}));

test('saving and loading: copies in the page folder, unsafe names and foreign types refused', () => withPage(async (app) => {
  const { C, dataDir, window } = app;
  // The bridge's reader of a file's bytes.
  app.api.readFileAsync = (p, enc) => window.Promise.resolve(fs.readFileSync(p).toString(enc === 'base64' ? 'base64' : 'utf8'));
  const item = C.createCentipedeMenu(40, 40, { tiles: [{ kind: 'image', label: 'Pic', dataUrl: PNG_URL, mime: 'image/png' }, { kind: 'file', fileData: 'YWJj', fileName: 'a.bin', fileExt: '.bin' }, { kind: 'text', text: 'hi' }], grazeEaten: ['image_9'] });
  const ids = C.centipedeMenu.getInstance(item).tiles.map((t) => t.id);
  await C.savePage();
  const entry = app.readPage().items.find((e) => e.type === 'centipede');
  assert.deepEqual(entry.tiles.map((t) => t.mediaFile || ''), [`${ids[0]}.png`, `${ids[1]}.bin`, '']);
  assert.deepEqual(entry.grazeEaten, ['image_9']);
  assert.equal(fs.readFileSync(path.join(dataDir, 'page_1', `${ids[1]}.bin`), 'utf8'), 'abc');
  const dir = path.join(dataDir, 'page_2');
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(path.join(dataDir, 'page_1', `${ids[0]}.png`), path.join(dir, 'ct_50.png'));
  const tiles = [
    { id: 'ct_50', kind: 'image', label: 'ok', mediaFile: 'ct_50.png', mime: 'text/html' },
    { id: 'ct_51', kind: 'image', label: 'up', mediaFile: '../page_1/x.png' },
    { id: 'ct_52', kind: 'sound', label: 'gone', mediaFile: 'ct_52.webm' },
  ];
  fs.writeFileSync(path.join(dir, 'page.json'), JSON.stringify({ version: 1, items: [
    { id: 'centipede_5', type: 'centipede', x: 10, y: 10, w: 1052, h: 120, tiles, path: [{ x: 496, y: 30 }, { x: 30, y: 30 }], headDir: 'h', demo: false, graze: true, grazeEaten: ['file_3'] },
  ] }));
  C.state.totalPages = 2;
  await C.goToPage(2);
  await settle(window);
  const back = ofType(C, 'centipede')[0];
  const inst = C.centipedeMenu.getInstance(back);
  assert.equal(inst.tiles[0].dataUrl.startsWith('data:image/png;base64,'), true, 'the type guessed from the name');
  assert.equal(inst.tiles[1].dataUrl, '', 'a name outside the folder is not read');
  assert.equal(inst.tiles[1].mediaFile, '../page_1/x.png', 'and the record is kept');
  assert.equal(inst.tiles[2].dataUrl, '');
  assert.deepEqual(plain([inst.demo, back.grazeEaten]), [false, ['file_3']]);
  assert.equal(inst.scale, 2, 'the saved width restores the scale');
  assert.deepEqual([back.x, back.y, back.w, back.h], [10, 10, 1052, 120]);
}));

test('undo of a deleted cpoop and menu brings their copies back', () => withPage(async ({ C }) => {
  const poop = C.createCpoop(10, 10, { items: [{ kind: 'image', dataUrl: PNG_URL, mime: 'image/png' }] });
  const menu = C.createCentipedeMenu(200, 200, { tiles: [{ kind: 'file', fileData: 'YWJj', fileExt: '.bin' }] });
  C.selectItem(poop);
  C.selectItem(menu, true);
  C.deleteSelected();
  await C.undo();
  await C.whenHistoryIdle();
  assert.equal(C.cpoop.getInstance(ofType(C, 'cpoop')[0]).items[0].dataUrl, PNG_URL);
  assert.equal(C.centipedeMenu.getInstance(ofType(C, 'centipede')[0]).tiles[0].fileData, 'YWJj');
}));

test('grazing: a file copied once, undo frees it, a large file warned once and never read', () => withPage(async ({ C, window }) => {
  const menu = C.createCentipedeMenu(0, 0, {});
  const inst = C.centipedeMenu.getInstance(menu);
  const reads = [];
  let size = 3;
  C.api.getFileSize = () => size;
  C.api.readFileAsync = (p) => { reads.push(p); return window.Promise.resolve('YWJj'); };
  const src = { id: 'file_1', type: 'file', filePath: '/tmp/a.bin', name: 'a.bin', ext: '.bin', x: 0, y: 0, w: 2000, h: 2000, el: window.document.createElement('div') };
  C.state.selectableItems.push(src);
  inst.tiles.forEach((t) => { inst.viewOf(t).rect = { left: 0, top: 0, width: 10, height: 10 }; });
  const T = C.centipedeTiles;
  const scan = async () => { T.periodic(inst); await settle(window); };
  await scan();
  await scan();
  assert.deepEqual(reads, ['/tmp/a.bin']);
  assert.deepEqual(plain([inst.tiles[0].kind, inst.tiles[0].fileData, inst.tiles[0].ingested]), ['file', 'YWJj', true]);
  assert.equal(inst.tiles[0].mediaFile, `${inst.tiles[0].id}.bin`);
  assert.equal(C.state.undoStack.at(-1).type, 'centipedeIngest');
  await C.undo();
  await C.whenHistoryIdle();
  assert.equal(inst.tiles[0].kind, 'text');
  inst.tiles.forEach((t) => { inst.viewOf(t).rect = { left: 0, top: 0, width: 10, height: 10 }; });
  size = 65 * 1024 * 1024;
  const toasts = [];
  C.showToast = (m) => toasts.push(m);
  await scan();
  await scan();
  assert.deepEqual(toasts, ['Too large to copy into a tile: a.bin']);
  assert.deepEqual(reads, ['/tmp/a.bin'], 'never read');
  assert.equal(menu.grazeEaten.includes('file_1'), false);
  C.state.selectableItems.splice(C.state.selectableItems.indexOf(src), 1);
}));

test('regurgitating a cpoop, captions, expanded panels and the inspector', () => withPage(async ({ C, window }) => {
  const menu = C.createCentipedeMenu(0, 0, { tiles: [{ kind: 'text', text: 'Sunset' }, { kind: 'text' }, { kind: 'image', label: 'Pic', dataUrl: PNG_URL }] });
  const inst = C.centipedeMenu.getInstance(menu);
  const toasts = [];
  C.showToast = (m) => toasts.push(m);
  // Rectangles side by side: the text tile and the image (two apart) come within the gap once.
  const place = () => {
    inst.viewOf(inst.tiles[0]).rect = { left: 0, top: 0, width: 150, height: 30 };
    inst.viewOf(inst.tiles[1]).rect = { left: 0, top: 500, width: 150, height: 30 };
    inst.viewOf(inst.tiles[2]).rect = { left: 0, top: 40, width: 150, height: 30 };
  };
  place();
  C.centipedeTiles.periodic(inst);
  assert.equal(inst.tiles[2].label, 'Sunset');
  inst.tiles[2].label = 'Renamed';
  place();
  C.centipedeTiles.periodic(inst);
  assert.equal(inst.tiles[2].label, 'Renamed', 'captioned once, when the pair comes together');
  // A cpoop with three entries passed over fills three tiles and stays.
  const poop = C.createCpoop(0, 0, { items: [{ kind: 'text', text: 'one' }, { kind: 'image', dataUrl: PNG_URL }, { kind: 'file', fileData: 'YWJj', fileName: 'a.bin', fileExt: '.bin' }] });
  poop.w = 20;
  poop.h = 20;
  inst.graze = true;
  C.centipedeTiles.periodic(inst);
  await settle(window);
  assert.deepEqual(plain(inst.tiles.map((t) => [t.kind, t.ingested])), [['text', true], ['image', true], ['file', true]]);
  assert.ok(toasts.includes('Regurgitated 3 items from a cpoop'));
  assert.equal(ofType(C, 'cpoop').length, 1);
  assert.equal(C.state.undoStack.at(-1).srcId, poop.id);
  // An expanded tile shows its panel where a straight run holds it.
  const K = C._centipede;
  const spans = K.spansFor([{ x: 400, y: 0 }, { x: 0, y: 0 }], [{ expanded: true }, { expanded: false }], () => 100);
  assert.deepEqual(plain(spans), { spans: [{ start: 0, length: 280, expanded: true, axis: 'h' }, { start: 288, length: 150, expanded: false, axis: 'h' }], length: 438 });
  const bent = K.spansFor([{ x: 100, y: 0 }, { x: 0, y: 0 }, { x: 0, y: 400 }], [{ expanded: true }], () => 100);
  assert.equal(bent.spans[0].expanded, false, 'no room before the corner');
  // Measuring a panel's content leaves the box the menu gave it (it rewrites only changes).
  const panel = C.centipedeTiles.buildPanel(inst, inst.tiles[0]);
  Object.assign(panel.el.style, { width: '280px', height: '100px' });
  C.centipedeTiles.measure(panel);
  assert.deepEqual([panel.el.style.width, panel.el.style.height], ['280px', '100px']);
  // The inspector's texts.
  const body = window.document.createElement('div');
  C.getInspector('centipede').buildBody({ item: menu }, body);
  const text = body.textContent;
  for (const want of ['Ingest files on contact', 'Value-fusion demo', 'Add tile', 'Tile 1', 'Remove', 'Label', 'Kind', 'File', 'a.bin', 'Media set']) {
    assert.ok(text.includes(want), want);
  }
  assert.deepEqual(plain(Array.from(body.querySelectorAll('.iw-action-row')[0].querySelectorAll('button')).map((b) => b.textContent)), ['Text', 'Image', 'Video', 'Sound', 'File', 'Section']);
  C.getInspector('centipede').buildBody({ item: null }, body);
  assert.equal(body.textContent, 'Centipede menu not ready.');
}));
