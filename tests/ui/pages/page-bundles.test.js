'use strict';
// Page bundles: the asset writer's safe names, external PDFs in the export, the warnings and
// the default name, the export bundle of a real page folder, export and import through the
// dialogs, adding a bundle as a page (staging, ids, PDF paths, failures), the checks a bundle
// must pass, opening by path (toasts, de-duplication, the host's pending list), and a bundle of
// many pictures whose pictures are read as they come into view.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { withPage, drag } = require('../page-fixtures.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const toasts = (app) => Array.from(app.document.querySelectorAll('#toast-stack .toast'), (t) => `${t.className}: ${t.textContent}`);
const PDF = Buffer.from('%PDF-1.4 test').toString('base64');

// Bridge members the harness lacks, over real files (the synchronous ones stay synchronous).
function bundleApi(extra = {}) {
  return {
    readFileBase64: (p) => fs.readFileSync(String(p)).toString('base64'),
    rename: async (a, b) => { fs.renameSync(a, b); return true; },
    takePendingOpenFiles: async () => [],
    ...extra,
  };
}

function capture(app, method) {
  const lines = [];
  const original = app.window.console[method];
  app.window.console[method] = (...args) => lines.push(args.map(String).join(' '));
  return { lines, restore: () => { app.window.console[method] = original; } };
}

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-bundle-'));
}

function writeBundle(dir, name, bundle) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, typeof bundle === 'string' ? bundle : JSON.stringify(bundle));
  return file;
}

const minimalBundle = (extra = {}) => ({
  vantrelExport: true, version: 1, pageName: 'B', pageJson: { version: 1, items: [] }, pageSettings: null, assets: [], ...extra,
});

test('writeBundleAssets writes only safe names, folders first, in the given encoding', () => withPage(async (app) => {
  const { C } = app;
  const calls = [];
  const io = {
    ensureDir: async (p) => { calls.push(`dir ${p}`); },
    writeFile: async (p, data, enc) => { calls.push(`file ${p} ${enc}`); },
  };
  const names = ['ok.txt', 'sub/a.txt', '../escape.txt', '/etc/x', 'a/../b', 'C:/x', 'a\\b.txt', 'sub//c', './d',
    'bell\u0007.txt', `${'n'.repeat(256)}.txt`, 'page.json', 'page-settings.json', 'deep/page.json', 42, null];
  const warn = capture(app, 'warn');
  let written;
  try {
    written = await C.writeBundleAssets('/p', names.map((filename) => ({ filename, data: 'aGk=' })), io);
  } finally { warn.restore(); }
  assert.deepEqual(plain(written), ['ok.txt', 'sub/a.txt', 'deep/page.json']);
  assert.deepEqual(calls, ['file /p/ok.txt base64', 'dir /p/sub', 'file /p/sub/a.txt base64', 'dir /p/deep', 'file /p/deep/page.json base64']);
  assert.equal(warn.lines.filter((l) => l.startsWith('Skipped unsafe asset name:')).length, 11);

  // Text stays text; any other encoding is Base64. A failing entry leaves the others.
  const dir = tempDir();
  const err = capture(app, 'error');
  try {
    const out = await C.writeBundleAssets(dir, [
      { filename: 'note.txt', data: 'plain text', encoding: 'utf8' },
      { filename: 'b.bin', data: Buffer.from('bytes').toString('base64'), encoding: 'latin1' },
      { filename: 'x/y/z.txt', data: 'aGk=' },
    ], { ensureDir: async (p) => { if (p.endsWith('/x/y')) throw new Error('disk full'); fs.mkdirSync(p, { recursive: true }); }, writeFile: app.api.writeFile });
    assert.deepEqual(plain(out), ['note.txt', 'b.bin']);
  } catch (e) {
    // writeFile of the harness refuses paths outside its folders: use the data folder instead.
    throw e;
  } finally { err.restore(); fs.rmSync(dir, { recursive: true, force: true }); }
  assert.ok(err.lines.some((l) => l.startsWith('Asset write failed: x/y/z.txt')));
  assert.deepEqual(plain(await C.writeBundleAssets('/p', { filename: 'x' }, io)), []);
}, { api: { writeFile: async (p, data, enc) => fs.writeFileSync(p, Buffer.from(data, enc === 'utf8' ? 'utf8' : 'base64')) } }));

test('external PDFs travel under their bundle names; missing ones are counted', () => withPage(async (app) => {
  const B = app.C._pageBundle;
  const files = { '/docs/manual.pdf': PDF, '/docs/manual.edited.pdf': PDF, '/other/manual.pdf': PDF, '/docs/fake.pdf': Buffer.from('MZ').toString('base64') };
  const io = { exists: (p) => Object.prototype.hasOwnProperty.call(files, p), read: (p) => files[p] };
  const page = { items: [
    { id: 'p1', type: 'pdf', filePath: '/docs/manual.pdf', editedPath: '/docs/manual.edited.pdf' },
    { id: 'p1', type: 'pdf', filePath: '/other/manual.pdf' },
    { id: 'in', type: 'pdf', filePath: '/data/page_1/media/doc.pdf', editedPath: '/data/page_1/media/doc.edited.pdf' },
    { id: 'gone', type: 'pdf', filePath: 'C:/docs/manual.pdf' },
    { id: 'fake', type: 'pdf', filePath: '/docs/fake.pdf' },
    { id: 'rel', type: 'pdf', filePath: 'notes.pdf' },
    { id: 'esc', type: 'pdf', filePath: '/data/page_1/../../etc/passwd' },
    { type: 'pdf', filePath: '/docs/manual.pdf' },
  ] };
  const assets = [{ filename: 'Media/Other.pdf', data: '' }];
  const warn = capture(app, 'warn');
  let missing;
  try { missing = B.bundleExternalPdfs(page, '/data/page_1/', assets, io); } finally { warn.restore(); }
  assert.equal(missing, 3);
  const [a, b, inside, gone, fake, rel, esc, noId] = page.items;
  assert.deepEqual(plain(a), { id: 'p1', type: 'pdf', filePath: 'pdf-p1-manual.pdf', editedPath: 'pdf-p1-manual.edited.pdf' });
  assert.equal(b.filePath, 'pdf-p1-manual-2.pdf');
  assert.deepEqual(plain(inside), { id: 'in', type: 'pdf', filePath: 'media/doc.pdf', editedPath: 'media/doc.edited.pdf' });
  assert.equal(gone.filePath, 'C:/docs/manual.pdf');
  assert.equal(fake.filePath, '/docs/fake.pdf');
  assert.equal(rel.filePath, 'notes.pdf');
  assert.equal(esc.filePath, '/data/page_1/../../etc/passwd'); // outside, and missing
  assert.equal(noId.filePath, 'pdf-7-manual.pdf');
  assert.deepEqual(plain(assets.map((x) => x.filename)), ['Media/Other.pdf', 'pdf-p1-manual.pdf', 'pdf-p1-manual.edited.pdf', 'pdf-p1-manual-2.pdf', 'pdf-7-manual.pdf']);
  assert.ok(warn.lines.some((l) => l.startsWith('Could not bundle PDF: /docs/fake.pdf')));

  assert.equal(B.pdfBundleName('a b', 0, '/x/r\u00e9sum\u00e9 (1).pdf'), 'pdf-a_b-r_sum_ _1_.pdf');
  assert.equal(B.pdfBundleName('z', 0, '/x/'), 'pdf-z-document.pdf');
  assert.equal(B.freeName('x.PDF', new Set(['x.pdf', 'x-2.pdf'])), 'x-3.PDF');
  assert.equal(B.freeName('x', new Set(['x'])), 'x-2');
  assert.equal(B.editedName('pdf-a-b.PDF'), 'pdf-a-b.edited.pdf');
}));

test('export warning, default name', () => withPage(async (app) => {
  const { C } = app;
  const bundle = (n) => Object.defineProperty({}, 'warnings', { value: { missingPdfs: n } });
  assert.equal(C.exportWarningToast(bundle(0)), null);
  C.exportWarningToast(bundle(1));
  C.exportWarningToast(bundle(3));
  assert.deepEqual(toasts(app), [
    'toast toast-warn: Exported. 1 PDF could not be found and was left out.',
    'toast toast-warn: Exported. 3 PDFs could not be found and were left out.',
  ]);
  assert.equal(C._pageBundle.defaultExportName('Q&A: plans'), 'Q_A_ plans.vantrelx');
  assert.equal(C._pageBundle.defaultExportName(''), 'Page.vantrelx');
}));

test('the export bundle of a page folder, written through the save dialog', () => withPage(async (app) => {
  const { C, dataDir } = app;
  const dir = path.join(dataDir, 'page_1');
  fs.mkdirSync(path.join(dir, 'media', 'deep'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'media', 'doc.pdf'), '%PDF-1.4');
  fs.writeFileSync(path.join(dir, 'media', 'deep', 'page.json'), '{}');
  fs.writeFileSync(path.join(dir, 'thumbnail.png'), 'png');
  fs.writeFileSync(path.join(dir, 'page.json'), JSON.stringify({ version: 1, items: [{ id: 'n_1', type: 'note', text: 'hi', x: 0, y: 0, w: 10, h: 10 }] }));
  C.state.pageSettings.name = 'Q&A: plans';
  await C.savePageSettings(1);

  const bundle = await C.buildCurrentPageExportBundle();
  assert.deepEqual(plain(Object.keys(bundle)), ['vantrelExport', 'version', 'pageName', 'pageJson', 'pageSettings', 'assets']);
  assert.equal(bundle.pageName, 'Q&A: plans');
  assert.equal(bundle.pageSettings.name, 'Q&A: plans');
  assert.deepEqual(plain(bundle.assets.map((a) => a.filename).sort()), ['media/deep/page.json', 'media/doc.pdf', 'thumbnail.png']);
  assert.equal(Buffer.from(bundle.assets.find((a) => a.filename === 'thumbnail.png').data, 'base64').toString(), 'png');
  assert.deepEqual(plain(bundle.warnings), { missingPdfs: 0 });
  assert.equal(JSON.stringify(bundle).includes('warnings'), false);

  // A broken settings file exports as null; no page.json gives null.
  fs.writeFileSync(path.join(dir, 'page-settings.json'), '{ broken');
  assert.equal((await C.buildCurrentPageExportBundle()).pageSettings, null);

  const out = path.join(dataDir, 'out.vantrelx');
  let asked = null;
  app.api.showSaveDialog = async (o) => { asked = o; return { canceled: false, filePath: out }; };
  assert.equal(await C.exportCurrentPage(), true);
  assert.deepEqual(plain(asked), { title: 'Export Page', defaultPath: 'Q_A_ plans.vantrelx', filters: [{ name: 'VantrelX Page', extensions: ['vantrelx'] }] });
  const text = fs.readFileSync(out, 'utf8');
  assert.equal(text.includes('\n'), false);
  assert.equal(JSON.parse(text).pageJson.items[0].text, 'hi');
  assert.ok(toasts(app).some((t) => t.endsWith(': Exported out.vantrelx')), 'the export names its file');

  // Cancelled: nothing written. No page.json: logged and shown.
  fs.rmSync(out);
  app.api.showSaveDialog = async () => ({ canceled: true });
  assert.equal(await C.exportCurrentPage(), false);
  assert.equal(fs.existsSync(out), false);
  fs.rmSync(path.join(dir, 'page.json'));
  const err = capture(app, 'error');
  try { assert.equal(await C.exportCurrentPage(), false); } finally { err.restore(); }
  assert.deepEqual(err.lines, ['Export failed: no page.json found']);
  assert.ok(toasts(app).includes('toast toast-error: Export failed: no page.json found'));
}, { api: bundleApi() }));

test('import adds a last page from a staging folder; failures log and show', () => withPage(async (app) => {
  const { C, dataDir } = app;
  const src = tempDir();
  try {
    const file = writeBundle(src, 'p.vantrelx', minimalBundle({
      pageSettings: { name: 'Imported', backgroundType: 'image', backgroundImageFile: 'bg_image.png' },
      pageJson: { version: 1, items: [{ id: 'note_7', type: 'note', text: 'from afar', x: 5, y: 5, w: 50, h: 20 }] },
      assets: [{ filename: 'bg_image.png', data: Buffer.from('img').toString('base64') }, { filename: 'docs/readme.txt', data: 'read me', encoding: 'utf8' },
        { filename: '../escape.txt', data: 'x', encoding: 'utf8' }, { filename: 'page.json', data: 'e30=' }],
    }));
    // A file where page 2 would go is never written into: the page becomes page_3.
    fs.writeFileSync(path.join(dataDir, 'page_2'), 'not a folder');
    let asked = null;
    app.api.showOpenDialog = async (o) => { asked = o; return { canceled: false, filePaths: [file] }; };
    const warn = capture(app, 'warn');
    try { assert.equal(await C.importPage(), 3); } finally { warn.restore(); }
    assert.deepEqual(plain(asked), { title: 'Import Page', filters: [{ name: 'VantrelX Page', extensions: ['vantrelx'] }], properties: ['openFile'] });
    assert.equal(C.state.currentPageNumber, 3);
    assert.equal(C.state.totalPages, 3);
    assert.ok(toasts(app).some((t) => /: Imported (".*" )?as page 3$/.test(t)), 'the import names the new page');
    assert.deepEqual(plain(C.state.selectableItems.map((it) => it.text)), ['from afar']);
    assert.equal(C.state.pageSettings.name, 'Imported');
    const page3 = path.join(dataDir, 'page_3');
    assert.equal(fs.readFileSync(path.join(page3, 'docs', 'readme.txt'), 'utf8'), 'read me');
    assert.equal(fs.readFileSync(path.join(page3, 'bg_image.png'), 'utf8'), 'img');
    assert.match(fs.readFileSync(path.join(page3, 'page.json'), 'utf8'), /^\{\n {2}"version": 1,/);
    assert.equal(fs.existsSync(path.join(dataDir, 'escape.txt')), false);
    assert.equal(fs.readFileSync(path.join(dataDir, 'page_2'), 'utf8'), 'not a folder');
    assert.deepEqual(fs.readdirSync(dataDir).filter((n) => n.startsWith('.import-')), []);

    // Failures: each logged and shown, nothing added.
    const cases = [
      [path.join(src, 'missing.vantrelx'), 'Import failed: could not read file'],
      [writeBundle(src, 'bad.vantrelx', '{ nope'), 'Import failed: invalid JSON'],
      [writeBundle(src, 'shape.vantrelx', { vantrelExport: true }), 'Import failed: not a valid .vantrelx file'],
    ];
    for (const [p, line] of cases) {
      app.api.showOpenDialog = async () => ({ canceled: false, filePaths: [p] });
      const err = capture(app, 'error');
      const w = capture(app, 'warn');
      try { assert.equal(await C.importPage(), false); } finally { err.restore(); w.restore(); }
      assert.deepEqual(err.lines, [line]);
      assert.ok(toasts(app).includes(`toast toast-error: ${line}`));
    }
    app.api.showOpenDialog = async () => ({ canceled: true, filePaths: [] });
    assert.equal(await C.importPage(), false);
    assert.equal(C.state.totalPages, 3);

    // A failed page.json write leaves the pages as they were.
    const write = app.api.writeFile;
    app.api.writeFile = (p, ...rest) => (String(p).endsWith('page.json') && String(p).includes('.import-')
      ? Promise.reject(new Error('disk full')) : write(p, ...rest));
    app.api.showOpenDialog = async () => ({ canceled: false, filePaths: [file] });
    const err = capture(app, 'error');
    try { assert.equal(await C.importPage(), false); } finally { err.restore(); app.api.writeFile = write; }
    assert.ok(err.lines.some((l) => l.startsWith('Import staging folder left behind:')));
    assert.ok(err.lines.some((l) => l.startsWith('Import failed: could not write page.json')));
    assert.equal(C.state.totalPages, 3);
    assert.equal(fs.existsSync(path.join(dataDir, 'page_4')), false);
  } finally { fs.rmSync(src, { recursive: true, force: true }); }
}, { api: bundleApi() }));

test('a dirty page is saved first; a failed save stops the import', () => withPage(async (app) => {
  const { C } = app;
  const src = tempDir();
  try {
    const file = writeBundle(src, 'p.vantrelx', minimalBundle());
    C.markDirty();
    C.savePage = async () => false; // the save fails: the page stays dirty
    const err = capture(app, 'error');
    try { assert.equal(await C._pageBundle.addBundleAsPage((await C._pageBundle.readBundle(file)).bundle), false); } finally { err.restore(); }
    assert.deepEqual(err.lines, ['Import failed: the open page could not be saved']);
    assert.equal(C.state.totalPages, 1);
  } finally { fs.rmSync(src, { recursive: true, force: true }); }
}, { api: bundleApi() }));

test('imported ids, wires, shade links and PDF paths are made safe', () => withPage(async (app) => {
  const { C, dataDir } = app;
  const src = tempDir();
  try {
    const file = writeBundle(src, 'ids.vantrelx', minimalBundle({ pageJson: { version: 1, items: [
      { id: 'note_3', type: 'note', text: 'a', x: 0, y: 0, w: 10, h: 10 },
      { id: 'note_3', type: 'note', text: 'dup', x: 0, y: 0, w: 10, h: 10 },
      { id: 'note_12345678901', type: 'note', text: 'huge', x: 0, y: 0, w: 10, h: 10 },
      { id: 'bad id!', type: 'note', text: 'odd', x: 0, y: 0, w: 10, h: 10, shadeFollowHostId: 'note_12345678901' },
      { id: 'x'.repeat(129), type: 'note', text: 'long', x: 0, y: 0, w: 10, h: 10 },
      { id: 'pdf_1', type: 'pdf', filePath: '/etc/passwd', editedPath: 'C:\\x\\e.pdf' },
      { id: 'pdf_2', type: 'pdf', filePath: '../../up.pdf', editedPath: 'ok.edited.pdf' },
      { id: 'pdf_3', type: 'pdf', filePath: 'media/doc.pdf', editedPath: 'a/../b.pdf' },
    ], connections: [{ id: 'conn_99999999999', fromId: 'note_12345678901', toId: 'bad id!' }, { id: 'conn_4', fromId: 'note_3', toId: 'note_3' }] } }));
    await C.openVantrelxAtPath(file);
    assert.equal(C.state.currentPageNumber, 2);
    const page = JSON.parse(fs.readFileSync(path.join(dataDir, 'page_2', 'page.json'), 'utf8'));
    const ids = page.items.map((e) => e.id);
    assert.equal(ids[0], 'note_3');
    for (const id of ids.slice(1, 5)) assert.match(id, /^note_\d{1,9}$/);
    assert.equal(new Set(ids).size, ids.length);
    assert.equal(page.items[3].shadeFollowHostId, ids[2]);
    assert.deepEqual(page.connections[0].fromId, ids[2]);
    assert.deepEqual(page.connections[0].toId, ids[3]);
    assert.match(page.connections[0].id, /^conn_\d{1,9}$/);
    assert.equal(page.connections[1].id, 'conn_4');
    assert.deepEqual(page.items.slice(5).map((e) => [e.filePath, e.editedPath]),
      [['passwd', undefined], ['up.pdf', 'ok.edited.pdf'], ['media/doc.pdf', undefined]]);
    // The counter stays far below the imported tails.
    assert.ok(C.state.idCounter.value < 1e9);
  } finally { fs.rmSync(src, { recursive: true, force: true }); }
}, { api: bundleApi() }));

// The engine's IntersectionObserver, which jsdom lacks: the test says which part of the page
// is in view (page pixels, zoom 1) and each observer hears, as after a scroll, which of its
// watched elements meet that view widened by the observer's margin.
function fakeIntersections(window) {
  const observers = new Set();
  window.IntersectionObserver = class {
    constructor(callback, options) {
      this.callback = callback;
      this.margin = parseFloat(options && options.rootMargin) || 0;
      this.targets = new Set();
      observers.add(this);
    }
    observe(el) { this.targets.add(el); }
    unobserve(el) { this.targets.delete(el); }
    disconnect() { this.targets.clear(); }
  };
  return {
    watched: () => Array.from(observers).reduce((n, o) => n + o.targets.size, 0),
    show(view) {
      for (const o of observers) {
        const m = o.margin;
        const entries = Array.from(o.targets, (el) => {
          const [x, y, w, h] = ['left', 'top', 'width', 'height'].map((k) => parseFloat(el.style[k]));
          const meets = x < view.x + view.w + m && x + w > view.x - m && y < view.y + view.h + m && y + h > view.y - m;
          return { target: el, isIntersecting: meets };
        });
        if (entries.length) o.callback(entries, o);
      }
    },
  };
}

test('a bundle of many pictures: only those in view are read and shown, scrolling brings the next in', async () => {
  const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
  const COLS = 10;
  const ROWS = 30;
  const GAP = 300; // one row of pictures every 300 px down the page
  const items = [];
  const assets = [];
  for (let i = 0; i < COLS * ROWS; i += 1) {
    const id = `image_${i + 1}`;
    items.push({ id, type: 'image', x: 20 + (i % COLS) * 100, y: 20 + Math.floor(i / COLS) * GAP, w: 80, h: 80,
      naturalW: 1, naturalH: 1, file: `${id}.png` });
    assets.push({ filename: `${id}.png`, data: PNG });
  }
  const src = tempDir();
  const reads = [];
  let io = null;
  try {
    const file = writeBundle(src, 'pictures.vantrelx', minimalBundle({ pageJson: { version: 1, items }, assets }));
    await withPage(async (app) => {
      const { C, window, dataDir } = app;
      const settle = async () => { for (let i = 0; i < 6; i += 1) await new Promise((r) => window.setTimeout(r, 0)); };
      const pictures = () => C.state.selectableItems.filter((it) => it.type === 'image');
      const shown = () => pictures().filter((it) => it.imgEl.getAttribute('src'));
      const inBand = (it, top, bottom) => it.y < bottom && it.y + it.h > top;

      assert.equal(await C.openVantrelxAtPath(file), 2);
      await settle();
      assert.equal(pictures().length, COLS * ROWS);
      // The first screen (768 px high in jsdom) is read and shown at once, rows far below not.
      const first = shown();
      assert.ok(pictures().filter((it) => inBand(it, 0, 768)).every((it) => first.includes(it)), 'nothing in view waits');
      assert.ok(first.every((it) => it.y < 1200), 'only pictures near the view');
      assert.ok(first.length < 60, `${first.length} shown`);
      assert.equal(reads.length, first.length, 'a waiting picture is not read');
      assert.equal(first[0].dataUrl, `data:image/png;base64,${PNG}`);
      assert.equal(io.watched(), COLS * ROWS - first.length);

      // Scrolled to 6000 px down: the rows there come in, the rest still waits.
      io.show({ x: 0, y: 6000, w: 1024, h: 768 });
      await settle();
      const later = shown().filter((it) => !first.includes(it));
      assert.ok(later.length > 0);
      assert.ok(pictures().filter((it) => inBand(it, 6000, 6768)).every((it) => later.includes(it)));
      assert.ok(later.every((it) => inBand(it, 5000, 7800)));
      assert.equal(reads.length, first.length + later.length);

      // A waiting picture moves, saves with its side file untouched, and is still not read.
      const far = C.findItemById('image_291'); // the last row, at y 8720
      assert.equal(C.images.waitsForView(far), true);
      drag(window, far.el, far.x + 10, far.y + 10, far.x + 60, far.y + 40);
      assert.deepEqual([far.x, far.y], [70, 8750]);
      await C.savePage();
      const saved = JSON.parse(fs.readFileSync(path.join(dataDir, 'page_2', 'page.json'), 'utf8'));
      const entry = saved.items.find((e) => e.id === 'image_291');
      assert.deepEqual([entry.x, entry.y, entry.file], [70, 8750, 'image_291.png']);
      assert.deepEqual(saved.items.map((e) => e.file), items.map((e) => e.file), 'every picture keeps its side file');
      for (const e of items) assert.equal(fs.readFileSync(path.join(dataDir, 'page_2', e.file), 'base64'), PNG, e.file);
      assert.equal(reads.includes('image_291.png'), false);
      await C.undo();
      assert.deepEqual([far.x, far.y], [20, 8720]);

      // Deleted and undone, it comes back waiting, its picture still in its side file.
      C.deselectAll();
      C.selectItem(far, false);
      C.deleteSelected();
      await C.undo();
      await C.whenHistoryIdle();
      const back = C.findItemById('image_291');
      assert.equal(C.images.waitsForView(back), true);
      assert.equal(reads.includes('image_291.png'), false);

      // A copy carries its pixels: the picture is read first and goes with the copy unchanged.
      C.deselectAll();
      C.selectItem(back, false);
      await C.copySelection();
      assert.equal(C.images.waitsForView(back), false);
      assert.equal(back.imgEl.getAttribute('src'), `data:image/png;base64,${PNG}`);
      const envelope = typeof app.clip.vantrel === 'string' ? JSON.parse(app.clip.vantrel) : app.clip.vantrel;
      const carried = JSON.stringify(envelope);
      assert.ok(carried.includes(PNG), 'the copy holds the picture');

      // A shown picture deleted and undone out of view waits again, holding its pixels: it
      // saves them unchanged, and a picture given meanwhile is not replaced when it shows.
      const low = later[0];
      C.deselectAll();
      C.selectItem(low, false);
      C.deleteSelected();
      await C.undo();
      await C.whenHistoryIdle();
      const held = C.findItemById(low.id);
      assert.equal(C.images.waitsForView(held), true);
      assert.equal(held.imgEl.getAttribute('src'), null);
      fs.rmSync(path.join(dataDir, 'page_2', held.file));
      C.markDirty();
      await C.savePage();
      assert.equal(fs.readFileSync(path.join(dataDir, 'page_2', held.file), 'base64'), PNG);
      const PNG_B = 'data:image/png;base64,iVBORw0KGgoB';
      C.images.replaceImageData(held, PNG_B, 2, 2);
      assert.equal(C.images.waitsForView(held), false);
      io.show({ x: 0, y: held.y, w: 1024, h: 768 });
      await settle();
      assert.equal(held.imgEl.getAttribute('src'), PNG_B);

      // Scrolling back over pictures already shown reads nothing again.
      const count = reads.length;
      io.show({ x: 0, y: 0, w: 1024, h: 768 });
      await settle();
      assert.equal(reads.length, count);
    }, {
      beforeScripts(window) { io = fakeIntersections(window); },
      api: bundleApi({
        readFileAsDataUrl(p) {
          reads.push(path.basename(String(p)));
          return `data:image/png;base64,${fs.readFileSync(String(p)).toString('base64')}`;
        },
      }),
    });
  } finally { fs.rmSync(src, { recursive: true, force: true }); }
});

test('bundle checks: shape, nesting, asset count and data', () => withPage(async (app) => {
  const B = app.C._pageBundle;
  const nest = (n) => { let v = 1; for (let i = 0; i < n; i += 1) v = [v]; return v; };
  const ok = (extra) => B.checkBundle(minimalBundle(extra)) !== null;
  assert.equal(ok({}), true);
  assert.equal(ok({ vantrelExport: 'yes' }), true); // present and truthy
  assert.equal(ok({ vantrelExport: false }), false);
  assert.equal(ok({ pageJson: null }), false);
  assert.equal(ok({ pageJson: { items: {} } }), false);
  assert.equal(ok({ pageJson: [] }), false);
  assert.equal(ok({ pageJson: { items: [nest(62)] } }), true);
  assert.equal(ok({ pageJson: { items: [nest(63)] } }), false);
  assert.equal(ok({ pageSettings: { a: nest(63) } }), true);
  assert.equal(ok({ pageSettings: { a: nest(64) } }), false);
  assert.equal(ok({ pageJson: { items: [nest(100000)] } }), false);
  assert.equal(ok({ assets: Array.from({ length: 10000 }, () => ({ filename: 'a', data: '' })) }), true);
  assert.equal(ok({ assets: Array.from({ length: 10001 }, () => ({ filename: 'a', data: '' })) }), false);
  assert.equal(ok({ assets: [{ filename: 'a', data: 5 }] }), false);
  assert.equal(ok({ assets: ['a'] }), false);
  assert.equal(B.checkBundle(minimalBundle({ pageSettings: 'x' })).pageSettings, null);
  assert.equal(B.checkBundle([minimalBundle()]), null);

  // Size: counted in UTF-8 bytes, before anything is parsed.
  const MAX = B.MAX_BUNDLE_BYTES;
  assert.equal(B.tooLarge('{}'), false);
  assert.equal(B.tooLarge({ length: MAX + 1 }), true);
  assert.equal(B.tooLarge({ length: MAX / 2, charCodeAt: () => 0x41 }), false);
  assert.equal(B.tooLarge({ length: MAX / 2, charCodeAt: () => 0x4e00 }), true);

  // The page files are indented unless that would write more than the bundle held.
  const deep = minimalBundle({ pageJson: { items: [nest(60)] }, pageSettings: { name: 'n' } });
  const roomy = B.pageTexts(deep, Infinity);
  assert.match(roomy.page, /^\{\n {2}"items"/);
  assert.equal(roomy.settings, '{\n  "name": "n"\n}\n');
  const tight = B.pageTexts(deep, JSON.stringify(deep).length);
  assert.equal(tight.page, JSON.stringify(deep.pageJson));
  assert.equal(tight.settings, '{"name":"n"}');
}));

test('opening by path: toasts, one page per path within 2 s, the host list drained at boot and on its event', async () => {
  const src = tempDir();
  const good = writeBundle(src, 'p.vantrelx', minimalBundle({ pageJson: { version: 1, items: [{ id: 'note_1', type: 'note', text: 'queued', x: 0, y: 0, w: 9, h: 9 }] } }));
  const pending = [[good], [], []];
  let takes = 0;
  let onOpen = null;
  try {
    await withPage(async (app) => {
      const { C, window } = app;
      // The path the host queued before the page stood opened after the first page load.
      await new Promise((r) => setTimeout(r, 50));
      await C.openVantrelxAtPath('');
      assert.ok(takes >= 2);
      assert.equal(C.state.totalPages, 2);
      assert.deepEqual(plain(C.state.selectableItems.map((it) => it.text)), ['queued']);

      // The same path again within 2 s: nothing; after 2 s: another page.
      let now = window.Date.now();
      window.Date.now = () => now;
      assert.equal(await C.openVantrelxAtPath(good), false);
      now += 2001;
      assert.equal(await C.openVantrelxAtPath(good), 3);

      // The host's event drains its list again.
      pending.push([writeBundle(src, 'q.vantrelx', minimalBundle())]);
      pending.splice(0, pending.length - 1);
      onOpen();
      await new Promise((r) => setTimeout(r, 50));
      await C.openVantrelxAtPath('');
      assert.equal(C.state.totalPages, 4);

      const err = capture(app, 'warn');
      try {
        assert.equal(await C.openVantrelxAtPath(path.join(src, 'missing.vantrelx')), false);
        assert.equal(await C.openVantrelxAtPath(writeBundle(src, 'bad.vantrelx', '[1,')), false);
        assert.equal(await C.openVantrelxAtPath(writeBundle(src, 'shape.vantrelx', { vantrelExport: true, pageJson: { items: 'x' } })), false);
      } finally { err.restore(); }
      const shown = Array.from(app.document.querySelectorAll('#toast-stack .toast-error'), (t) => t.textContent);
      assert.deepEqual(shown, ['Could not read file.', 'Not a valid .vantrelx file.', 'Not a valid .vantrelx file.']);
      assert.equal(C.state.totalPages, 4);
    }, { api: bundleApi({
      takePendingOpenFiles: async () => { takes += 1; return pending.length ? pending.shift() : []; },
      onVantrelxOpen: (fn) => { onOpen = fn; },
    }) });
  } finally { fs.rmSync(src, { recursive: true, force: true }); }
});
