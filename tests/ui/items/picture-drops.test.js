'use strict';
// Pictures from outside on the page (no worker in jsdom: the page's own stand-ins): dropped
// pictures become images typed by their bytes, the first centred on the drop point, the rest in
// a row, other files to the path import, one history step for the whole drop; links still come
// from drops without files; a too-large picture is refused with its message; the menu acts on
// the visible front of a selected image stack.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');

const be32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const latin = (s) => Array.from(Buffer.from(s, 'latin1'));
const png = (w, h) => Uint8Array.from([[0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], be32(13), latin('IHDR'), be32(w), be32(h), [8, 6, 0, 0, 0]].flat());
const jpeg = (w, h) => Uint8Array.from([[0xff, 0xd8, 0xff, 0xe0], [0, 16], latin('JFIF\0'), new Array(9).fill(0),
  [0xff, 0xc0, 0, 17, 8], [(h >> 8) & 255, h & 255, (w >> 8) & 255, w & 255], [3], new Array(9).fill(0)].flat());

function layView(C, W, H) {
  C.dom.container.getBoundingClientRect = () => ({ left: 0, top: 0, width: W, height: H, right: W, bottom: H });
  C.state.zoom = 1;
}

function drop(window, C, files, x, y, data = {}) {
  const ev = new window.Event('drop', { bubbles: true, cancelable: true });
  Object.assign(ev, { clientX: x, clientY: y });
  ev.dataTransfer = { files, types: files.length ? ['Files'] : Object.keys(data), getData: (t) => data[t] || '' };
  C.dom.container.dispatchEvent(ev);
  return ev;
}

async function settle(C) {
  for (let i = 0; i < 200 && C.images.pendingImports() > 0; i += 1) await new Promise((r) => setTimeout(r, 5));
}

test('a drop: pictures by their bytes in a row from the drop point, other files after them, one step', () => withPage(async ({ C, window }) => {
  layView(C, 1200, 800);
  C.api.getPathForFile = (f) => `/home/u/${f.name}`;
  const icons = [];
  C.createFileIcon = (name, ext, x, y, w, h, filePath) => {
    const el = C.createSelectableWrapper(x, y, w, h);
    C.dom.fileLayer.appendChild(el);
    const item = C.registerSelectable(el, 'note', { text: `${name}|${ext}|${filePath}` });
    C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    icons.push(item);
    return item;
  };
  const files = [
    new window.File([png(64, 32)], 'a.jpg'),
    new window.File([Buffer.from('just words')], 'notes.txt'),
    new window.File([jpeg(120, 90)], 'b.png'),
  ];
  const point = C.toContentCoords(500, 300);
  const steps = C.state.undoStack.length;
  const ev = drop(window, C, files, 500, 300);
  assert.equal(ev.defaultPrevented, true);
  assert.equal(C.images.pendingImports(), 1, 'in flight');
  await settle(C);
  assert.equal(C.images.pendingImports(), 0);
  const images = C.state.selectableItems.filter((it) => it.type === 'image');
  assert.deepEqual(plain(images.map((it) => [it.x, it.y, it.w, it.h, it.filePath, it.name, it.ext])), [
    [point.x - 32, point.y - 16, 64, 32, '/home/u/a.jpg', 'a.jpg', '.jpg'],
    [point.x + 32 + 12, point.y - 16, 120, 90, '/home/u/b.png', 'b.png', '.png'],
  ]);
  assert.ok(images[0].dataUrl.startsWith('data:image/png;base64,'), 'typed by the bytes, not the name');
  assert.ok(images[1].dataUrl.startsWith('data:image/jpeg;base64,'));
  assert.deepEqual(plain(icons.map((it) => [it.text, it.x])), [['notes.txt|.txt|/home/u/notes.txt', point.x + 32 + 12 + 120 + 12]]);
  assert.deepEqual(plain(Array.from(C.state.selectedItems).map((it) => it.id)), plain(images.map((it) => it.id)));
  assert.equal(C.state.undoStack.length, steps + 1, 'one step for the whole drop');
  // Saved under the extension of the data.
  await C.savePage(C.state.currentPageNumber);
  assert.deepEqual(plain(images.map((it) => it.file)), [`${images[0].id}.png`, `${images[1].id}.jpg`]);
  await C.undo();
  assert.equal(C.state.selectableItems.length, 0);
  await C.redo();
  assert.deepEqual(plain(C.state.selectableItems.filter((it) => it.type === 'image').map((it) => [it.x, it.filePath])),
    [[point.x - 32, '/home/u/a.jpg'], [point.x + 44, '/home/u/b.png']]);
}));

test('drops: links without files still come through; a picture over the limits is refused', () => withPage(async ({ C, window }) => {
  layView(C, 1200, 800);
  const toasts = [];
  C.showToast = (text, o) => toasts.push([text, o && o.type]);
  drop(window, C, [], 300, 200, { 'text/uri-list': 'https://e.example/x' });
  assert.deepEqual(plain(C.state.selectableItems.map((it) => it.type)), ['url']);
  drop(window, C, [new window.File([png(100000, 100000)], 'huge.png')], 300, 200);
  await settle(C);
  assert.deepEqual(plain(C.state.selectableItems.map((it) => it.type)), ['url']);
  assert.deepEqual(toasts, [['Picture too large to place (100000 \u00d7 100000 pixels)', 'warn']]);
}));

test('the Paste command: the door reads the picture typed by content; one too large is refused', () => withPage(async ({ C, clip }) => {
  layView(C, 1200, 800);
  const toasts = [];
  C.showToast = (text, o) => toasts.push([text, o && o.type]);
  const paste = async (url) => {
    C.api.readClipboardImage = () => url;
    Object.assign(clip, { text: '', html: '', vantrel: '', hasImage: true, files: [] });
    clip.seq += 1;
    assert.equal(C.pasteFromClipboard(), true);
    await C.clipboard.whenIdle();
  };
  await paste(`data:image/jpeg;base64,${Buffer.from(png(200, 100)).toString('base64')}`);
  const img = C.state.selectableItems.find((it) => it.type === 'image');
  assert.deepEqual([img.naturalW, img.naturalH, img.w, img.h], [200, 100, 200, 100], 'the header gives the size');
  assert.ok(img.dataUrl.startsWith('data:image/png;base64,'));
  assert.equal(await C.clipboard.readImageAsync(), img.dataUrl, 'without a size: the data URL');
  await paste(`data:image/png;base64,${Buffer.from(png(100000, 100000)).toString('base64')}`);
  assert.equal(C.state.selectableItems.filter((it) => it.type === 'image').length, 1);
  assert.deepEqual(toasts, [['Picture too large to place (100000 \u00d7 100000 pixels)', 'warn']]);
}));

test('the menu acts on the visible front of a selected image stack, else the first selected image', () => withPage(async ({ C }) => {
  const PNG = `data:image/png;base64,${Buffer.from(png(10, 10)).toString('base64')}`;
  const [loose, back, front] = [0, 1, 2].map((i) => C.createPastedImage(PNG, 10, 10, i * 20, 0, 10, 10));
  back.el.classList.add('vx-img-stack-hidden');
  [loose, back, front].forEach((it) => C.selectItem(it, true));
  const menuImage = C._images.menuImage;
  assert.equal(menuImage({}), loose, 'no stack module: the first selected image');
  C.imageStacks = { membersToEngage: (it) => (it === back || it === front ? [back, front] : null) };
  assert.equal(menuImage({}), front);
  assert.equal(menuImage({ clickedWrapper: back.el }), back, 'a clicked image wins');
}));
