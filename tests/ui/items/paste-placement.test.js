'use strict';
// Paste placement: pictures centred on the pointer and shrunk to the visible page, the edge
// margin at any zoom and scroll, groups scaled as one, text measured into a box, and the
// native paste event's targets and fallbacks.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');

const view = (W, H, zoom = 1, sx = 0, sy = 0) => ({ W, H, zoom, sx, sy });

// The container and scroller as the page would lay them out.
function layView(C, W, H, zoom = 1, sx = 0, sy = 0) {
  C.dom.container.getBoundingClientRect = () => ({ left: 0, top: 0, width: W, height: H, right: W, bottom: H });
  Object.defineProperty(C.dom.canvasScroll, 'scrollLeft', { value: sx, configurable: true, writable: true });
  Object.defineProperty(C.dom.canvasScroll, 'scrollTop', { value: sy, configurable: true, writable: true });
  C.state.zoom = zoom;
}

test('fitting a picture: sizes, pasteMax, the edge margin', () => withPage(async ({ C }) => {
  const P = C._pastePlacement;
  const at = (x, y) => ({ x, y });
  const cases = [
    // [what, natural, view, anchor, pasteMax, opts, box]
    ['fits: kept, centred', [400, 300], view(1200, 800), at(600, 400), 0, {}, { x: 400, y: 250, w: 400, h: 300 }],
    ['wide: 90 % of 1180', [3000, 1000], view(1200, 800), at(600, 400), 0, {}, { x: 69, y: 223, w: 1062, h: 354 }],
    ['pasteMax 200', [400, 300], view(1200, 800), at(600, 400), 200, {}, { x: 500, y: 325, w: 200, h: 150 }],
    ['missing sides count 300', [0, undefined], view(1200, 800), at(600, 400), 0, {}, { x: 450, y: 250, w: 300, h: 300 }],
    ['20 px from the right edge', [100, 100], view(1200, 800), at(1180, 400), 0, {}, { x: 1090, y: 350, w: 100, h: 100 }],
    ['zoom 2: 5 page px', [100, 100], view(1200, 800, 2), at(590, 200), 0, {}, { x: 495, y: 150, w: 100, h: 100 }],
    ['scrolled', [100, 100], view(1200, 800, 1, 500, 300), at(1690, 1100), 0, {}, { x: 1590, y: 990, w: 100, h: 100 }],
    ['preserveSize too big for the area', [2000, 500], view(1200, 800), at(600, 400), 200, { preserveSize: true }, { x: 10, y: 253, w: 1180, h: 295 }],
    ['preserveSize kept', [500, 500], view(1200, 800), at(600, 400), 200, { preserveSize: true }, { x: 350, y: 150, w: 500, h: 500 }],
    ['no anchor: half the size', [100, 100], view(1200, 800), null, 0, {}, { x: 10, y: 10, w: 100, h: 100 }],
  ];
  for (const [what, [nw, nh], v, anchor, max, opts, want] of cases) {
    assert.deepEqual(plain(P.fitImage(nw, nh, opts, v, anchor, max)), want, what);
  }
}));

test('the anchor: the pointer page point when seen, else the visible centre', () => withPage(async ({ C }) => {
  const P = C._pastePlacement;
  const v = view(1000, 800, 1.5, 300, 150);
  assert.deepEqual(plain(P.anchorOf({ mousePointerSeen: true, mouseX: 450, mouseY: 300 }, v, null)), { x: 500, y: 300 });
  assert.deepEqual(plain(P.anchorOf({ mouseX: 450, mouseY: 300 }, v, { x: 1, y: 2 })), { x: 1, y: 2 });
  // Through the page: scrolled and zoomed, the box is centred on the pointer's page point.
  layView(C, 1000, 800, 1.5, 300, 150);
  Object.assign(C.state, { mousePointerSeen: true, mouseX: 450, mouseY: 300 });
  assert.deepEqual(plain(C.fitPastedImageToCursor(200, 100)), { x: 400, y: 250, w: 200, h: 100 });
  assert.deepEqual(plain(C.fitPastedImageToCursor(200, 100, { anchor: { x: 700, y: 500 } })), { x: 600, y: 450, w: 200, h: 100 });
}));

test('fitting a group: shrunk as one, layout kept, never enlarged', () => withPage(async ({ C }) => {
  const P = C._pastePlacement;
  const two = [{ x: 0, y: 0, w: 100, h: 100 }, { x: 2000, y: 0, w: 100, h: 100 }];
  const g = P.fitGroup(two, view(1000, 800), { x: 500, y: 400 });
  assert.ok(Math.abs(g.scale - 980 / 2100) < 1e-9);
  assert.equal(g.scale.toFixed(3), '0.467');
  assert.deepEqual(plain(g.rects), [{ x: 10, y: 377, w: 47, h: 47 }, { x: 943, y: 377, w: 47, h: 47 }]);
  const small = P.fitGroup([{ x: 50, y: 50, w: 10, h: 20 }, { x: 70, y: 80 }], view(1000, 800), { x: 500, y: 400 });
  assert.equal(small.scale, 1);
  assert.deepEqual(plain(small.rects), [{ x: 340, y: 235, w: 10, h: 20 }, { x: 360, y: 265, w: 300, h: 300 }]);
  assert.deepEqual(plain(P.fitGroup([], view(1000, 800), null)), { rects: [], scale: 1 });
  assert.equal(typeof C.fitPastedSnapshotGroupToCursor, 'function');
}));

test('text as a box: minimum, the 90 % cap, escaped text, one undo step', () => withPage(async ({ C }) => {
  const P = C._pastePlacement;
  const cases = [
    [{ w: 30, h: 20 }, view(1000, 800), { w: 70, h: 50 }],
    [{ w: NaN, h: 0 }, view(1000, 800), { w: 70, h: 50 }],
    [{ w: 300, h: 4000 }, view(1000, 800), { w: 300, h: 720 }],
    [{ w: 3000, h: 400 }, view(1000, 800, 2), { w: 450, h: 360 }],
    [{ w: 300, h: 400 }, view(0, 0), { w: 300, h: 400 }],
  ];
  for (const [measured, v, want] of cases) assert.deepEqual(plain(P.textBoxSize(measured, v)), want);
  layView(C, 1000, 800);
  C.state.strokeColor = '#123456';
  delete C.normalizePastedText;
  const steps = C.state.undoStack.length;
  const item = C.pasteSystemText('', 'a < b\r\nnext');
  assert.equal(item.textEl.innerHTML, 'a &lt; b<br>next');
  assert.ok(item.w >= 70 && item.h >= 50);
  assert.deepEqual(Array.from(C.state.selectedItems), [item]);
  assert.equal(C.state.undoStack.length, steps + 1);
  assert.equal(C.pasteSystemText('', '   '), null);
  assert.equal(document(C).querySelectorAll('.text-box').length, 1, 'the probe is gone');
}));

function document(C) {
  return C.dom.fileLayer.ownerDocument;
}

// A paste event with the given clipboard contents.
function pasteEvent(window, target, { text = '', html = '', file = null }) {
  const ev = new window.Event('paste', { bubbles: true, cancelable: true });
  ev.clipboardData = {
    items: file ? [{ kind: 'file', type: file.type, getAsFile: () => file }] : [],
    getData: (t) => (t === 'text/plain' ? text : t === 'text/html' ? html : ''),
  };
  target.dispatchEvent(ev);
  return ev;
}

test('native paste: targets ignored, text pasted, an undecodable picture at the next cell', () => withPage(async ({ C, window }) => {
  layView(C, 1000, 800);
  const boxes = () => C.state.selectableItems.filter((it) => it.type === 'text').length;
  const input = window.document.createElement('input');
  window.document.body.appendChild(input);
  assert.equal(pasteEvent(window, input, { text: 'hello' }).defaultPrevented, false);
  assert.equal(boxes(), 0);
  assert.equal(pasteEvent(window, window.document.body, { text: '  ' }).defaultPrevented, false);
  assert.equal(pasteEvent(window, window.document.body, { text: 'hello' }).defaultPrevented, true);
  assert.equal(boxes(), 1);
  // Right after a paste the core took, the event is left alone.
  const recent = C.clipboard.pasteRecentlyHandled;
  C.clipboard.pasteRecentlyHandled = () => true;
  assert.equal(pasteEvent(window, window.document.body, { text: 'again' }).defaultPrevented, false);
  C.clipboard.pasteRecentlyHandled = recent;
  // A picture the engine cannot decode lands at the next paste cell with the cell's size.
  window.Image = class {
    set src(u) { window.setTimeout(() => this.onerror && this.onerror(), 0); }
  };
  const cell = { x: 33, y: 44, w: 120, h: 90 };
  C.getNextPastePosition = () => Object.assign({}, cell);
  const file = new window.File([Buffer.from('not a picture')], 'x.png', { type: 'image/png' });
  assert.equal(pasteEvent(window, window.document.body, { file }).defaultPrevented, true);
  for (let i = 0; i < 20 && !C.state.selectableItems.some((it) => it.type === 'image'); i += 1) {
    await new Promise((r) => window.setTimeout(r, 5));
  }
  const img = C.state.selectableItems.find((it) => it.type === 'image');
  assert.deepEqual([img.x, img.y, img.w, img.h], [33, 44, 120, 90]);
  assert.deepEqual(Array.from(C.state.selectedItems), [img]);
}));

test('the Paste command: an address becomes a link, other text a box, a picture an image', () => withPage(async ({ C, clip }) => {
  const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
  const paste = async (board) => {
    Object.assign(clip, { text: '', html: '', vantrel: '', hasImage: false, files: [] }, board);
    clip.seq += 1;
    const before = C.state.selectableItems.length;
    assert.equal(C.pasteFromClipboard(), true);
    for (let i = 0; i < 20 && C.state.selectableItems.length === before; i += 1) await new Promise((r) => setTimeout(r, 10));
    return plain(C.state.selectableItems.slice(before).map((it) => it.type));
  };
  assert.deepEqual(await paste({ text: 'https://e.example/p' }), ['url']);
  assert.deepEqual(await paste({ text: 'plain words' }), ['text']);
  C.api.readClipboardImage = () => PNG;
  C.images.probeImageDims = (url, cb) => cb(url === PNG ? { w: 1, h: 1 } : null); // jsdom decodes no pictures
  assert.deepEqual(await paste({ hasImage: true }), ['image']);
}));
