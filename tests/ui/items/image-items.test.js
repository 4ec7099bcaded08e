'use strict';
// Image items: sizes at creation, the size probe (view boxes of SVG), side files by the data's
// media type, snapshots that carry the pixels, replacing and placing beside, the icon swap both
// ways, the context menu and the text-recognition and 1-bit actions.

const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain, ids } = require('../page-fixtures.js');

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const PNG_B = 'data:image/png;base64,iVBORw0KGgoB';
const svgUrl = (body) => `data:image/svg+xml;base64,${Buffer.from(body).toString('base64')}`;

// jsdom decodes no pictures: a stand-in Image answers the sizes the test gives by address.
function fakeImages(window, sizes) {
  window.Image = class {
    set src(url) {
      this._src = url;
      window.setTimeout(() => {
        const s = sizes[url];
        if (s === undefined) { this.onerror && this.onerror(); return; }
        this.naturalWidth = s.w;
        this.naturalHeight = s.h;
        this.onload && this.onload();
      }, 0);
    }
    get src() { return this._src; }
  };
}

const settle = async (window, n = 6) => {
  for (let i = 0; i < n; i += 1) await new Promise((r) => window.setTimeout(r, 0));
};
const box = (it) => ({ x: it.x, y: it.y, w: it.w, h: it.h });
const images = (C) => C.state.selectableItems.filter((it) => it.type === 'image');

test('creation sizes: the drop limit only without a size, the fragment, the keys', () => withPage(async ({ C }) => {
  const cases = [
    // [natural, given, display]
    [[1600, 900], [], [400, 225]],
    [[1600, 900], [800, 450], [800, 450]],
    [[300, 200], [], [300, 200]],
    [[500, 2000], [], [100, 400]],
  ];
  for (const [[nw, nh], [w, h], want] of cases) {
    const it = C.createPastedImage(PNG, nw, nh, 10, 20, w, h);
    assert.deepEqual([it.w, it.h], want, `${nw}x${nh} given ${w}x${h}`);
  }
  const it = images(C)[0];
  assert.deepEqual(plain(it.getDocFragment()), { kind: 'image', dataUrl: PNG, naturalW: 1600, naturalH: 900 });
  assert.equal(C.itemTypes.image.freeResize, undefined);
  assert.equal(C.itemTypes.image.lockAspect, true);
  assert.equal(it.imgEl.style.objectFit, 'contain');
  assert.equal(it.imgEl.draggable, false);
  // Each creation is one undo step.
  assert.equal(C.state.undoStack.filter((r) => r.type === 'create').length, cases.length);
}));

test('size probe: decoded sizes, SVG view boxes, corrupt data', () => withPage(async ({ C, window }) => {
  const viewBoxOnly = svgUrl('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100"></svg>');
  const tall = `data:image/svg+xml,${encodeURIComponent('<svg viewBox="0,0,10,40"/>')}`;
  const noBox = svgUrl('<svg xmlns="http://www.w3.org/2000/svg"></svg>');
  const corrupt = 'data:image/svg+xml;base64,%%%not base64%%%';
  const sized = svgUrl('<svg width="30" height="20" viewBox="0 0 200 100"/>');
  fakeImages(window, { [PNG]: { w: 640, h: 480 }, [viewBoxOnly]: { w: 300, h: 150 }, [tall]: { w: 0, h: 0 }, [sized]: { w: 30, h: 20 },
    [noBox]: { w: 0, h: 0 }, [corrupt]: { w: 0, h: 0 }, 'data:image/tiff;base64,AA': { w: 0, h: 0 } });
  const probe = (u) => new Promise((r) => C.images.probeImageDims(u, r));
  const warn = console.warn;
  const warned = [];
  console.warn = (...a) => warned.push(a.join(' '));
  try {
    const cases = [
      [PNG, { w: 640, h: 480 }],
      [viewBoxOnly, { w: 512, h: 256 }],
      [tall, { w: 128, h: 512 }],
      [noBox, { w: 512, h: 512 }],
      [sized, { w: 30, h: 20 }],
      [corrupt, null],
      ['data:image/tiff;base64,AA', null],
      ['data:image/png;base64,unknown', null],
      ['', null],
    ];
    for (const [url, want] of cases) assert.deepEqual(plain(await probe(url)), want, url.slice(0, 40));
  } finally {
    console.warn = warn;
  }
  assert.ok(warned.some((w) => w.includes('probeImageDims: could not decode SVG payload')));
}));

test('saving: side file by the data, Replace Original, failed conversion, unsafe names', () => withPage(async (app) => {
  const { C, window, dataDir } = app;
  fakeImages(window, { [PNG_B]: { w: 100, h: 400 } });
  const svg = svgUrl('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 3 2"></svg>');
  const a = C.createPastedImage(svg, 300, 200, 0, 0, 300, 200, undefined, false, { ext: '.svg', name: 'a.svg', filePath: '/x/a.svg' });
  const b = C.createPastedImage('data:image/jpeg;base64,/9j/AA==', 10, 10, 400, 0, 10, 10, undefined, true);
  await C.savePage();
  let page = app.readPage();
  const entry = (id) => page.items.find((e) => e.id === id);
  assert.equal(entry(a.id).file, `${a.id}.svg`);
  assert.equal(entry(a.id).ext, '.svg');
  assert.equal(entry(b.id).file, `${b.id}.jpg`);
  assert.equal(entry(b.id).isDrawn, true);
  assert.equal(entry(a.id).isDrawn, undefined);
  assert.equal(entry(b.id).filePath, undefined);
  assert.equal(Object.keys(entry(a.id)).pop(), 'file');
  const dir = path.join(dataDir, 'page_1');
  assert.equal(fs.readFileSync(path.join(dir, `${a.id}.svg`), 'utf8').includes('viewBox="0 0 3 2"'), true);
  // Replace Original with PNG pixels: 300x200 -> 75x300 around the same centre, one step.
  const steps = C.state.undoStack.length;
  C.images.replaceImageData(a, PNG_B, 100, 400);
  assert.deepEqual(box(a), { x: 113, y: -50, w: 75, h: 300 });
  assert.equal(C.state.undoStack.length, steps + 1);
  await C.savePage();
  page = app.readPage();
  assert.equal(entry(a.id).file, `${a.id}.png`);
  assert.equal(entry(a.id).ext, '.svg');
  await C.undo();
  await C.whenHistoryIdle();
  const back = C.findItemById(a.id);
  assert.deepEqual(box(back), { x: 0, y: 0, w: 300, h: 200 });
  assert.equal(back.dataUrl, svg);
  assert.equal(back.filePath, '/x/a.svg');
  // A conversion that fails keeps the side file written before.
  const errors = [];
  const error = console.error;
  console.error = (...x) => errors.push(x.join(' '));
  const original = C.imgToDataUrl;
  C.imgToDataUrl = () => Promise.reject(new Error('tainted'));
  try {
    const fresh = C.createPastedImage(PNG, 5, 5, 0, 300, 5, 5);
    await C.savePage();
    page = app.readPage();
    // The undone picture is the SVG again, whose side file is still on disk.
    assert.equal(entry(back.id).file, `${a.id}.svg`);
    assert.ok(fs.existsSync(path.join(dir, `${a.id}.svg`)));
    assert.equal(entry(fresh.id).file, `${fresh.id}.png`);
    assert.equal(fs.existsSync(path.join(dir, `${fresh.id}.png`)), false);
  } finally {
    C.imgToDataUrl = original;
    console.error = error;
  }
  assert.ok(errors.some((e) => e.includes('Failed to serialize image:')));
}));

test('loading: made at once, pixels read after; a gone side file leaves, its entry and wire kept', () => withPage(async (app) => {
  const { C, window } = app;
  const dir = C.getPageDir(1);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'image_7.png'), Buffer.from('iVBORw0KGgo=', 'base64'));
  const entries = [
    { id: 'image_8', type: 'image', x: 0, y: 0, w: 5, h: 5, file: 'image_8.png' },
    { id: 'image_7', type: 'image', x: 1, y: 2, w: 30, h: 40, file: 'image_7.png', filePath: '/p/q.png', name: 'q.png', ext: '.png' },
    { id: 'note_9', type: 'note', x: 50, y: 50, w: 10, h: 10, text: 'n' },
  ];
  const wire = { id: 'conn_1', fromId: 'image_8', toId: 'note_9' };
  fs.writeFileSync(path.join(dir, 'page.json'), JSON.stringify({ version: 1, items: entries, connections: [wire] }));
  // Reads held until the test answers them; the gone file's read fails as the service's does.
  let reads = new Map();
  C.api.readFileAsDataUrl = (p) => new window.Promise((resolve, reject) => reads.set(path.basename(p), { resolve, reject }));
  const answer = () => {
    reads.get('image_8.png').reject(new window.Error('No such file or directory (os error 2)'));
    reads.get('image_7.png').resolve(PNG);
  };

  await C.loadPage(1);
  assert.deepEqual(ids(C), ['image_8', 'image_7', 'note_9'], 'every item at once');
  assert.deepEqual(box(C.findItemById('image_7')), { x: 1, y: 2, w: 30, h: 40 });
  await settle(window);
  assert.deepEqual([...reads.keys()].sort(), ['image_7.png', 'image_8.png']);
  answer();
  await settle(window);
  assert.deepEqual(ids(C), ['image_7', 'note_9']);
  assert.equal(C.findItemById('image_7').dataUrl, PNG);
  assert.equal(C.state.connections.length, 0);
  assert.equal(C.state.isDirty, false, 'a picture that is not there is no edit');

  // A save asked while the reads are out waits for them: nothing lost, nothing written twice.
  reads = new Map();
  await C.loadPage(1);
  const saving = C.savePage(1);
  await settle(window);
  answer();
  assert.equal(await saving, true);
  const saved = app.readPage();
  assert.deepEqual(saved.items.map((e) => e.id), ['image_7', 'note_9', 'image_8']);
  assert.deepEqual(saved.items[0].filePath, '/p/q.png');
  assert.deepEqual(saved.items[2], entries[0]);
  assert.deepEqual(saved.connections, [wire]);

  for (const file of ['../x.png', 'a/b.png', '', undefined]) {
    await assert.rejects(Promise.resolve().then(() => C.itemTypes.image.deserialize({ id: 'i', type: 'image', x: 0, y: 0, w: 1, h: 1, file }, dir)), /refused/);
  }
}));

test('snapshots carry the pixels: undo and redo of a never-saved picture', () => withPage(async ({ C }) => {
  const it = C.createPastedImage(PNG, 640, 480, 10, 10, 0, 0, undefined, true);
  const snap = C.snapshotItem(it);
  assert.equal(snap.dataUrl, PNG);
  assert.equal(snap.isDrawn, true);
  await C.undo();
  await C.whenHistoryIdle();
  assert.equal(C.findItemById(it.id), null);
  await C.redo();
  await C.whenHistoryIdle();
  const back = C.findItemById(it.id);
  assert.equal(back.dataUrl, PNG);
  assert.equal(back.imgEl.getAttribute('src'), PNG);
  assert.equal(back.isDrawn, true);
  assert.deepEqual([back.naturalW, back.naturalH, back.w, back.h], [640, 480, 400, 300]);
}));

test('placing beside: edited pictures and extracted text', () => withPage(async ({ C }) => {
  const src = C.createPastedImage(PNG, 100, 50, 20, 30, 100, 50);
  const text = C.images.placeExtractedTextBox(src, 'a < b & c\nnext');
  assert.deepEqual(box(text), { x: 136, y: 30, w: 220, h: 120 });
  assert.equal(text.textEl.innerHTML, 'a &lt; b &amp; c<br>next');
  assert.deepEqual(Array.from(C.state.selectedItems), [text]);
  const top = C.state.undoStack[C.state.undoStack.length - 1];
  assert.equal(top.type, 'create');
  assert.equal(top.itemSnapshot.id, text.id);
  const cases = [
    // [source box, natural, placed box]
    [[0, 0, 100, 50], [400, 100], { x: 116, y: 0, w: 220, h: 55 }],
    [[0, 0, 800, 800], [100, 400], { x: 816, y: 0, w: 100, h: 400 }],
  ];
  for (const [[x, y, w, h], [nw, nh], want] of cases) {
    const s = C.createPastedImage(PNG, w, h, x, y, w, h);
    const made = C.images.placeEditedImageBeside(s, PNG_B, nw, nh);
    assert.deepEqual(box(made), want);
    assert.equal(made.filePath, '');
  }
  assert.equal(C.images.placeEditedImageBeside(src, PNG_B, 0, 10), null);
  assert.equal(C.images.replaceImageData(text, PNG_B, 10, 10), null);
}));

test('icon swap: shrinking a file image, enlarging a graphics icon, the setting', () => withPage(async ({ C, window }) => {
  const dir = C.getPageDir(1);
  const file = path.join(path.dirname(dir), 'pic.PNG');
  fakeImages(window, { [PNG]: { w: 200, h: 100 } });
  C.api.readFileAsDataUrl = () => window.Promise.resolve(PNG);
  const swap = C._images.onResizeEnd;
  // A pasted image never becomes an icon.
  const pasted = C.createPastedImage(PNG, 200, 100, 0, 0, 50, 50);
  assert.equal(swap(pasted), null);
  assert.ok(C.findItemById(pasted.id));
  // A file-backed image shrunk to 100x300 becomes the icon at that box.
  const img = C.createPastedImage(PNG, 200, 100, 10, 10, 100, 300, undefined, false, { filePath: file, name: 'pic.PNG', ext: '.PNG' });
  const icon = swap(img);
  assert.equal(C.findItemById(img.id), null);
  assert.equal(icon.type, 'file');
  assert.deepEqual(box(icon), { x: 10, y: 10, w: 100, h: 300 });
  assert.equal(icon.filePath, file);
  // The swap is one step: undo brings the picture back, redo the icon.
  const top = C.state.undoStack[C.state.undoStack.length - 1];
  assert.deepEqual([top.type, top.oldSnapshot.id, top.newSnapshot.id], ['editDrawing', img.id, icon.id]);
  await C.undo();
  await C.whenHistoryIdle();
  assert.equal(C.findItemById(icon.id), null);
  assert.equal(C.findItemById(img.id).dataUrl, PNG);
  await C.redo();
  await C.whenHistoryIdle();
  assert.equal(C.findItemById(img.id), null);
  assert.ok(C.findItemById(icon.id));
  // 120x100 is below the threshold in height: nothing happens.
  const restored = C.findItemById(icon.id);
  assert.notEqual(restored, icon);
  restored.w = 120;
  restored.h = 100;
  assert.equal(swap(restored), null);
  // 120x120 turns it into the picture letterboxed in the box.
  restored.h = 120;
  const promoted = await swap(restored);
  assert.equal(C.findItemById(restored.id), null);
  assert.deepEqual(box(promoted), { x: 10, y: 40, w: 120, h: 60 });
  assert.equal(promoted.filePath, file);
  assert.equal(promoted.name, 'pic.PNG');
  // With the setting off nothing happens at any size.
  const setting = C.imageSetting;
  C.imageSetting = (name) => (name === 'iconSwap' ? false : setting(name));
  promoted.w = 5;
  promoted.h = 5;
  assert.equal(swap(promoted), null);
  C.imageSetting = setting;
  assert.equal(C._images.swapThreshold(), 108);
  // A read failure and a decode failure say so.
  const toasts = [];
  C.showToast = (t, o) => toasts.push([t, o && o.type]);
  const error = console.error;
  console.error = () => {};
  try {
    const icon2 = C.createFileIcon('b.png', '.png', 0, 0, 200, 200, '/nowhere/b.png');
    C.api.readFileAsDataUrl = () => window.Promise.reject(new Error('gone'));
    assert.equal(await swap(icon2), null);
    C.api.readFileAsDataUrl = () => window.Promise.resolve('data:image/png;base64,bad');
    assert.equal(await swap(icon2), null);
    assert.ok(C.findItemById(icon2.id));
  } finally {
    console.error = error;
  }
  assert.deepEqual(toasts, [['Could not read image file', 'error'], ['Could not decode image file', 'error']]);
}));

test('context menu entries, actual size and aspect', () => withPage(async ({ C }) => {
  const it = C.createPastedImage(PNG, 640, 480, 0, 0, 100, 200);
  assert.equal(C._images.menuEntries({}).length, 0);
  const entries = C._images.menuEntries({ clickedWrapper: it.el });
  assert.deepEqual(plain(entries.map((e) => e.label)), ['Set Actual Size', 'Set Actual Aspect Ratio', 'Edit Image',
    'Convert to 1-bit', 'Copy Text from Image', 'Extract Text from Image', 'Extract Text from Image to Editor']);
  const labels = C.buildContextMenu({ clickedWrapper: it.el }).map((e) => e.label);
  assert.ok(labels.includes('Extract Text from Image to Editor'));
  const steps = C.state.undoStack.length;
  entries[1].action();
  assert.deepEqual([it.w, it.h], [267, 200]);
  entries[0].action();
  assert.deepEqual([it.w, it.h], [640, 480]);
  assert.equal(C.state.undoStack.length, steps);
}));

test('recognition, 1-bit and editor actions: their toasts and results', () => withPage(async ({ C, window }) => {
  const toasts = [];
  C.showToast = (t, o) => toasts.push([t, o && o.type]);
  const it = C.createPastedImage(PNG, 100, 50, 0, 0, 100, 50, undefined, false, { name: 'scan.png' });
  const last = () => toasts[toasts.length - 1];
  const error = console.error;
  console.error = () => {};
  try {
    delete C.ocrImage; // as when the recognition area cannot load
    await C.copyTextFromImage(it);
    assert.deepEqual(last(), ['OCR not available', 'error']);
    C.ocrImage = async () => '  ';
    await C.extractTextFromImage(it);
    assert.deepEqual(last(), ['No text found in image', 'warn']);
    C.ocrImage = async () => { throw new Error('engine down'); };
    await C.extractTextFromImage(it);
    assert.deepEqual(last(), ['OCR failed: engine down', 'error']);
    const long = 'x'.repeat(45);
    C.ocrImage = async () => long;
    const copied = [];
    C.api.copyToClipboard = (t) => { copied.push(t); };
    await C.copyTextFromImage(it);
    assert.deepEqual(copied, [long]);
    assert.deepEqual(last(), [`Copied: ${'x'.repeat(40)}...`, 'success']);
    await C.extractTextFromImage(it);
    assert.deepEqual(last(), ['Extracted 45 chars', 'success']);
    delete C.pdfExtractEditor;
    await C.extractTextFromImageToEditor(it);
    assert.deepEqual(last(), ['Editor module not loaded', 'error']);
    const opened = [];
    C.pdfExtractEditor = { open: (text, o) => opened.push([text, o.title, o.source, o.sourceItem === it]) };
    await C.extractTextFromImageToEditor(it);
    assert.deepEqual(opened, [[long, 'Extracted text - scan.png', 'ocr', true]]);
    // The editor.
    C.openImageEditor(null);
    assert.deepEqual(last(), ['Select an image to edit', 'warn']);
    const edits = [];
    C.imageEditor = { open: (item, o) => edits.push(o.title) };
    C.openImageEditor(it);
    assert.deepEqual(edits, ['Edit - scan.png']);
    // 1-bit: no selection, a failed conversion, a good one.
    C.deselectAll();
    await C.images.toOneBitSelected();
    assert.deepEqual(last(), ['Select an image to convert', 'warn']);
    C.vantrelCardPaint = { convertPictureAt: async () => null };
    assert.equal(await C.images.toOneBit(it), null);
    assert.deepEqual(last(), ['Could not convert to 1-bit', 'warn']);
    fakeImages(window, { [PNG_B]: { w: 200, h: 100 } });
    C.vantrelCardPaint = { convertPictureAt: async () => PNG_B };
    C.selectItem(it);
    await C.images.toOneBitSelected();
    assert.equal(it.dataUrl, PNG_B);
    assert.deepEqual([it.w, it.h], [100, 50]);
  } finally {
    console.error = error;
  }
}));
