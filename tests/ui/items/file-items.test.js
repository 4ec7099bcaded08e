'use strict';
// File items and their shared icon loading: the jumbo cache, the edge trimmer's arithmetic,
// the two-tier rule, the item's drawings, sizes, saved fields and double-click, the preview
// helpers and the size limit before a viewer reads a file.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');

const URL_A = 'data:image/png;base64,AAAA';
const URL_B = 'data:image/png;base64,BBBB';

// A host whose icon answers wait until the test releases them.
function iconHost(C) {
  const calls = [];
  const pending = [];
  const answer = (kind) => (path) => new Promise((resolve) => {
    calls.push([kind, path]);
    pending.push({ kind, path, resolve });
  });
  C.api.getFileIcon = answer('small');
  C.api.getFileIconJumbo = answer('jumbo');
  const release = (kind, url) => {
    const i = pending.findIndex((p) => p.kind === kind);
    const [p] = pending.splice(i, 1);
    p.resolve(url);
  };
  return { calls, pending, release };
}

const settle = async (window) => {
  for (let i = 0; i < 5; i += 1) await new Promise((r) => window.setTimeout(r, 0));
};

test('jumbo cache: shared requests, remembered misses, keys kept apart', () => withPage(async ({ C, window }) => {
  C.trimTransparentEdges = async (u) => u;
  const host = iconHost(C);
  // Two .pdf items asking at once share one request and get the same answer.
  const both = [C.jumboIcons.loadByExt('/a/one.pdf', 'pdf'), C.jumboIcons.loadByExt('/b/two.PDF', '.PDF')];
  assert.equal(host.calls.length, 1);
  host.release('jumbo', URL_A);
  assert.deepEqual(await Promise.all(both), [URL_A, URL_A]);
  // A miss is remembered: a third .xyz asks nothing.
  const miss = C.jumboIcons.loadByExt('/a/x.xyz', 'xyz');
  host.release('jumbo', null);
  assert.equal(await miss, null);
  assert.equal(await C.jumboIcons.loadByExt('/c/y.xyz', '.XYZ'), null);
  assert.equal(host.calls.filter((c) => c[0] === 'jumbo').length, 2);
  // An empty extension is keyed by the path, never by ''.
  const byPath = C.jumboIcons.loadByExt('/bin/tool', '');
  host.release('jumbo', URL_B);
  assert.equal(await byPath, URL_B);
  assert.equal(C._jumboIcons.results.ext.has(''), false);
  assert.equal(C._jumboIcons.results.path.get('/bin/tool'), URL_B);
  // Empty path, no host member, macOS: null without asking.
  const asked = host.calls.length;
  assert.equal(await C.jumboIcons.loadByPath(''), null);
  C.isMac = true;
  assert.equal(await C.jumboIcons.loadByPath('/bin/other'), null);
  C.isMac = false;
  delete C.api.getFileIconJumbo;
  assert.equal(await C.jumboIcons.loadByExt('/a/b.doc', 'doc'), null);
  assert.equal(host.calls.length, asked);
  C.jumboIcons.prefill('ext', 'TXT', URL_A);
  assert.equal(C._jumboIcons.results.ext.get('.txt'), URL_A);
  await settle(window);
}));

test('trim arithmetic: the bounding box and when nothing is cropped', () => withPage(async ({ C }) => {
  const { opaqueBounds, fillsCanvas, ALPHA_THRESHOLD, EDGE_SLACK } = C._iconTrim;
  const canvas = (w, h, paint) => {
    const data = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; y += 1) for (let x = 0; x < w; x += 1) data[(y * w + x) * 4 + 3] = paint(x, y);
    return data;
  };
  const cases = [
    // [what, width, height, alpha of (x, y), box, fills]
    ['fully transparent', 16, 16, () => 0, null, null],
    ['faint halo only (alpha 8)', 16, 16, () => ALPHA_THRESHOLD, null, null],
    ['48 px in the top-left of 256', 256, 256, (x, y) => (x < 48 && y < 48 ? 255 : 0), { x: 0, y: 0, w: 48, h: 48 }, false],
    ['centred 32 in 256', 256, 256, (x, y) => (x >= 112 && x < 144 && y >= 112 && y < 144 ? 200 : 0), { x: 112, y: 112, w: 32, h: 32 }, false],
    ['one-pixel margin counts as full', 32, 32, (x, y) => (x >= 1 && x < 31 && y >= 1 && y < 31 ? 255 : 0), { x: 1, y: 1, w: 30, h: 30 }, true],
    ['full canvas', 8, 8, () => 255, { x: 0, y: 0, w: 8, h: 8 }, true],
  ];
  for (const [what, w, h, paint, box, fills] of cases) {
    const got = opaqueBounds(canvas(w, h, paint), w, h, ALPHA_THRESHOLD);
    assert.deepEqual(plain(got), box, what);
    if (box) assert.equal(fillsCanvas(got, w, h, EDGE_SLACK), fills, what);
  }
  assert.equal(await C.trimTransparentEdges(''), '');
}));

test('two tiers: placeholder at once, a late small icon never replaces the jumbo one', () => withPage(async ({ C, window }) => {
  C.trimTransparentEdges = async (u) => u;
  const doc = window.document;
  const cases = [
    // [order of answers, what the box shows at the end]
    [['small', 'jumbo'], URL_B],
    [['jumbo', 'small'], URL_B],
    [['jumbo-null', 'small'], URL_A],
  ];
  for (const [order, shown] of cases) {
    const box = doc.createElement('div');
    doc.body.appendChild(box);
    let small;
    let jumbo;
    const done = C.loadTwoTierIcon(box, {
      placeholder: () => doc.createElement('i'),
      quick: () => new Promise((r) => { small = r; }),
      jumbo: () => new Promise((r) => { jumbo = r; }),
    });
    assert.equal(box.firstChild.tagName, 'I', 'placeholder first');
    await settle(window);
    for (const step of order) {
      if (step === 'small') small(URL_A);
      else jumbo(step === 'jumbo' ? URL_B : null);
      await settle(window);
    }
    await done;
    const img = box.querySelector('img');
    assert.equal(img && img.getAttribute('src'), shown, order.join(' then '));
    assert.equal(img.draggable, false);
  }
  // A box taken out of the document before its icon arrives gets nothing drawn.
  const gone = doc.createElement('div');
  doc.body.appendChild(gone);
  let late;
  const done = C.loadTwoTierIcon(gone, { placeholder: () => doc.createElement('i'), jumbo: () => new Promise((r) => { late = r; }) });
  await settle(window);
  gone.remove();
  late(URL_B);
  await done;
  assert.equal(gone.querySelector('img'), null);
}));

test('file items: drawings, sizes and icons by kind', () => withPage(async ({ C, window }) => {
  C.trimTransparentEdges = async (u) => u;
  const host = iconHost(C);
  const cases = [
    // [name, ext, w, h, path, expected size, drawing colour or 'shell', has the expand button]
    ['Plan.PDF', '.PDF', 100, 100, '/d/Plan.PDF', [72, 72], '#e74c3c', true],
    ['big.pdf', 'pdf', 200, 150, '/d/big.pdf', [72, 72], '#e74c3c', true],
    ['wide.pdf', '.pdf', 300, 300, '/d/wide.pdf', [300, 300], '#e74c3c', true],
    ['small.pdf', '.pdf', 90, 90, '/d/small.pdf', [90, 90], '#e74c3c', true],
    ['photo.JPG', '.JPG', 0, 0, '/d/photo.JPG', [80, 90], '#4a9af5', true],
    ['t.csv', '.csv', 80, 90, '/d/t.csv', [80, 90], '#27ae60', true],
    ['notes.txt', '.txt', 80, 90, '/d/notes.txt', [80, 90], 'shell', false],
    ['lost.txt', '.txt', 80, 90, '', [80, 90], '#3498db', false],
  ];
  for (const [name, ext, w, h, path, size, look, button] of cases) {
    const item = C.createFileIcon(name, ext, 10, 20, w, h, path, null);
    await settle(window);
    assert.deepEqual([item.w, item.h], size, name);
    assert.equal(item.ext.charAt(0), '.', `${name}: the extension keeps its dot`);
    const svg = item.el.querySelector('.file-icon-image svg');
    if (look === 'shell') assert.ok(svg && svg.classList.contains('file-icon-document'), `${name}: placeholder drawing`);
    else assert.equal(svg && svg.dataset.colour, look, name);
    assert.equal(Boolean(item.el.querySelector('.file-preview-toggle-expand')), button, `${name}: button`);
    assert.equal(item.el.querySelector('.file-icon-name').textContent, name);
  }
  // Only the plain text file with a path asked the host, small icon and jumbo by extension.
  assert.deepEqual(host.calls, [['small', '/d/notes.txt'], ['jumbo', '/d/notes.txt']]);
  // Names go in as text; a program gets the APP drawing.
  const odd = C.createFileIcon('<img src=x onerror=alert(1)>.exe', '.exe', 0, 0, 80, 90, '', null);
  assert.equal(odd.el.querySelector('img'), null);
  assert.ok(odd.el.querySelector('svg.file-icon-program'));
}));

test('file items: saved entries, PDF view fields and the data-flow output', () => withPage(async ({ C }) => {
  const pdf = C.createFileIcon('a.pdf', '.pdf', 0, 0, 400, 300, '/d/a.pdf', null,
    { previewW: 640.4, previewH: 480, page: 3, zoom: 1, centerX: 0.5, centerY: 0.25, editedPath: '' });
  const entry = C.snapshotItem(pdf);
  assert.deepEqual([entry.name, entry.ext, entry.filePath, entry.previewW, entry.previewH, entry.page, entry.centerY],
    ['a.pdf', '.pdf', '/d/a.pdf', 640, 480, 3, 0.25]);
  for (const k of ['zoom', 'centerX', 'editedPath']) assert.equal(k in entry, false, k);
  // Older pages kept the extension without its dot; a saved 200 x 150 PDF loads as 72 x 72.
  const old = await C.recreateItem({ id: 'file_90', type: 'file', x: 0, y: 0, w: 200, h: 150, name: 'old.pdf', ext: 'pdf', filePath: '/d/old.pdf' });
  assert.deepEqual([old.ext, old.w, old.h], ['.pdf', 72, 72]);
  assert.equal(C.dataFlow.getItemOutput(old), '/d/old.pdf');
  const none = C.createFileIcon('x.bin', '.bin', 0, 0, 80, 90, '', null);
  assert.equal(C.dataFlow.getItemOutput(none), '');
}));

test('file items: double-click opens with the shell, bundles as pages, the button neither', () => withPage(async ({ C, window }) => {
  const opened = [];
  const bundles = [];
  C.api.openFile = async (p) => { opened.push(p); return p.includes('bad') ? 'no program' : ''; };
  C.openVantrelxAtPath = (p) => bundles.push(p);
  const expanded = [];
  C.filePreview.registerExpander('.pdf', async (item) => { expanded.push(item.name); });
  const dbl = (el) => el.dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true, cancelable: true }));
  const txt = C.createFileIcon('r.txt', '.txt', 0, 0, 80, 90, '/d/r.txt', null);
  const page = C.createFileIcon('p.VANTRELX', '.VANTRELX', 0, 0, 80, 90, '/d/p.VANTRELX', null);
  const empty = C.createFileIcon('e.txt', '.txt', 0, 0, 80, 90, '', null);
  const pdf = C.createFileIcon('plan.pdf', '.pdf', 0, 0, 80, 90, '/d/plan.pdf', null);
  [txt, page, empty].forEach((it) => dbl(it.el));
  const button = pdf.el.querySelector('.file-preview-toggle');
  const down = new window.MouseEvent('pointerdown', { bubbles: true, cancelable: true, button: 0 });
  button.dispatchEvent(down);
  assert.equal(down.defaultPrevented, true);
  assert.equal(C.state.selectedItems.has(pdf), false, 'pressing the button does not pick the item up');
  button.dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true }));
  dbl(button);
  await settle(window);
  assert.deepEqual(opened, ['/d/r.txt']);
  assert.deepEqual(bundles, ['/d/p.VANTRELX']);
  assert.deepEqual(expanded, ['plan.pdf']);
  assert.equal(button.title, 'Open in page');
  assert.equal(C.filePreview.attachToggle(pdf, 'collapse'), button, 'one button per item');
}));

test('preview helpers: the table', () => withPage(async ({ C }) => {
  const P = C.filePreview;
  const table = [
    ['usesDocumentGlyph .PDF', () => P.usesDocumentGlyph('.PDF'), true],
    ['usesDocumentGlyph .TIF', () => P.usesDocumentGlyph('.TIF'), true],
    ['usesDocumentGlyph .txt', () => P.usesDocumentGlyph('.txt'), false],
    ['centeredBox', () => P.centeredBox(100, 100, 72, 72, 601, 400), { x: -164, y: -64, w: 601, h: 400 }],
    ['openSize remembered', () => P.openSize({ previewW: 500, previewH: 300 }, 600, 400), { w: 500, h: 300 }],
    ['openSize half remembered', () => P.openSize({ previewW: 500 }, 600, 400), { w: 600, h: 400 }],
    ['clamp large', () => P.clampedImageSize(1600, 800), { w: 400, h: 200 }],
    ['clamp small', () => P.clampedImageSize(120, 90), { w: 120, h: 90 }],
    ['clamp tall thin', () => P.clampedImageSize(1, 4000), { w: 1, h: 400 }],
    ['clamp nothing', () => P.clampedImageSize(0, 0), { w: 1, h: 1 }],
    ['sizeToStore now', () => P.sizeToStore({ w: 500, h: 400 }, 280), { w: 500, h: 400 }],
    ['sizeToStore remembered', () => P.sizeToStore({ w: 60, h: 60, previewW: 300, previewH: 290 }, 280), { w: 300, h: 290 }],
    ['sizeToStore none', () => P.sizeToStore({ w: 60, h: 60, previewW: 100, previewH: 290 }, 280), null],
    ['glyphOptions defaults dropped', () => P.glyphOptions({ w: 500.6, h: 0 }, { page: 2, zoom: 1, centerX: 0.5, centerY: NaN }), { page: 2 }],
    ['glyphOptions kept', () => P.glyphOptions({ w: 500.6, h: 400 }, { zoom: 1.5, centerX: 0.2, editedPath: '/e.pdf' }),
      { previewW: 501, previewH: 400, zoom: 1.5, centerX: 0.2, editedPath: '/e.pdf' }],
  ];
  for (const [what, run, want] of table) assert.deepEqual(plain(run()), want, what);
  // During a resize gesture the start size wins over a shrunken current size.
  const item = { id: 'v1', w: 60, h: 60 };
  C.state.resizeStartMembers = [{ item, id: 'v1', w: 500, h: 400, rect: { x: 0, y: 0, w: 500, h: 400 } }];
  assert.deepEqual(plain(P.sizeToStore(item, 280)), { w: 500, h: 400 });
  C.state.resizeStartMembers = [];
}));

test('expand: the size limit, no opener, and one run at a time', () => withPage(async ({ C, window }) => {
  const toasts = [];
  C.showToast = (text) => toasts.push(text);
  const MB = 1024 * 1024;
  const sizes = { '/d/huge.png': 40 * MB + 1, '/d/ok.png': 40 * MB, '/d/big.csv': 25 * MB, '/d/doc.pdf': 150 * MB };
  const asked = [];
  C.api.getFileSize = (p) => { asked.push(p); return sizes[p]; };
  const opened = [];
  let finish;
  // The image items' own opener stands aside for the recording one.
  C._filePreview.expanders.delete('image');
  C.filePreview.registerExpander('image', async (item) => { opened.push(item.filePath); });
  C.filePreview.registerExpander('.pdf', (item) => new Promise((r) => { opened.push(item.filePath); finish = r; }));
  assert.throws(() => C.filePreview.registerExpander('IMAGE', () => {}), /already registered/);
  const make = (p, ext) => C.createFileIcon(p.split('/').pop(), ext, 0, 0, 80, 90, p, null);
  const cases = [
    // [path, ext, opened, toast]
    ['/d/huge.png', '.png', false, 'huge.png is too large to open in the page (40 MB).'],
    ['/d/ok.png', '.PNG', true, null],
    ['/d/big.csv', '.csv', false, 'No in-page viewer for .csv files yet.'],
  ];
  for (const [p, ext, opens, toast] of cases) {
    toasts.length = 0;
    opened.length = 0;
    await C.filePreview.expand(make(p, ext));
    assert.deepEqual(opened, opens ? [p] : [], p);
    assert.deepEqual(toasts, toast ? [toast] : [], p);
  }
  assert.equal(asked.includes('/d/big.csv'), false, 'no opener: the size is not read');
  opened.length = 0;
  const pdf = make('/d/doc.pdf', '.pdf');
  const first = C.filePreview.expand(pdf);
  await settle(window);
  assert.equal(await C.filePreview.expand(pdf), false, 'a second press while opening does nothing');
  finish();
  await first;
  assert.deepEqual(opened, ['/d/doc.pdf']);
}));
