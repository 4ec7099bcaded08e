'use strict';
// Page templates: the catalogue's scan of the shipped and user folders (ids, categories,
// display names, replacements, junk, size limit, thumbnails kept inside the folders), the
// scrub, applying (blank page, new page, no page, a throwing builder, stamps, bundles through
// the bundle checks), Save Page as Template (the file, "exists", the modal), the built-in
// setups and sheets, the picker (cancel, double click, sheet families) and the causal-loop
// step.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const math = require('mathjs');
const { withPage, addNote, key, plain } = require('../page-fixtures.js');

const toasts = (app) => Array.from(app.document.querySelectorAll('#toast-stack .toast'), (t) => `${t.className.replace('toast toast-', '')}: ${t.textContent}`);
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

const bundle = (extra = {}) => ({
  vantrelExport: true, version: 1, pageName: 'Page name',
  pageJson: { version: 1, items: [{ id: 'n1', type: 'note', x: 10, y: 20, w: 100, h: 50, text: 'hello' }] },
  pageSettings: null, assets: [], ...extra,
});

function put(root, rel, content) {
  const file = path.join(root, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, typeof content === 'string' ? content : JSON.stringify(content));
  return file;
}

const userRoot = (app) => path.join(app.dataDir, 'art', 'templates', 'page');
const api = (extra = {}) => ({
  readFileBase64: (p) => fs.readFileSync(String(p)).toString('base64'),
  ...extra,
});

function quiet(app) {
  const saved = ['warn', 'error'].map((m) => [m, app.window.console[m]]);
  const lines = [];
  saved.forEach(([m]) => { app.window.console[m] = (...a) => lines.push(a.map(String).join(' ')); });
  return { lines, restore: () => saved.forEach(([m, f]) => { app.window.console[m] = f; }) };
}

test('the scan: ids, categories, names, replacements, junk and the size limit', () => withPage(async (app) => {
  const { C } = app;
  const root = userRoot(app);
  put(root, 'audio/bench.vantrelx', bundle({ pageName: '' }));
  put(root, 'loose.vantrelx', bundle({ template: { name: '  Loose one ', category: 'Lab' } }));
  put(root, 'audio/named.VANTRELX', bundle({ template: { name: '', description: 7 } }));
  put(root, 'audio/override.vantrelx', bundle({ template: { name: 'My bench', replaces: 'builtin/audio-bench' } }));
  put(root, 'audio/stamp.vantrelx', bundle({ template: { scope: ' STAMP ' } }));
  put(root, 'audio/junk.vantrelx', '{ not json');
  put(root, 'audio/plain.json', bundle());
  put(root, 'audio/nopage.vantrelx', { vantrelExport: true, pageName: 'x' });
  put(root, 'audio/deep/hidden.vantrelx', bundle());
  put(root, 'audio/huge.vantrelx', bundle());
  const log = quiet(app);
  app.api.getFileSize = (p) => (String(p).endsWith('huge.vantrelx') ? 300 * 1024 * 1024 : 10);
  try {
    const files = await C.pageTemplates.scanCustom(true);
    assert.deepEqual(plain(files.map((s) => [s.id, s.category, s.name, s.scope, s._source])), [
      ['user/custom/loose', 'Lab', 'Loose one', 'page', 'user'],
      ['user/audio/bench', 'audio', 'bench', 'page', 'user'],
      ['user/audio/named', 'audio', 'Page name', 'page', 'user'],
      ['user/audio/override', 'audio', 'My bench', 'page', 'user'],
      ['user/audio/stamp', 'audio', 'Page name', 'stamp', 'user'],
    ].sort((a, b) => files.findIndex((s) => s.id === a[0]) - files.findIndex((s) => s.id === b[0])));
    assert.equal(files.length, 5);
    assert.equal(files[0].id, 'user/custom/loose', 'top-level files come first');
    assert.equal(C.pageTemplates.byId('user/audio/named').description, null);

    const all = await C.pageTemplates.getAll();
    const ids = all.map((s) => s.id);
    assert.equal(ids.includes('builtin/audio-bench'), false, 'the replaced built-in is hidden');
    assert.ok(ids.includes('user/audio/stamp'), 'stamps are listed; the picker drops them');
    assert.equal(ids[0], 'builtin/decision-workbench', 'builders come first');
    assert.equal(C.pageTemplates.byId('builtin/audio-bench').id, 'user/audio/override');
    assert.equal(typeof C.pageTemplates.byId('builtin/stock-and-flow').build, 'function');
    assert.equal(C.pageTemplates.byId('no/such'), null);
  } finally { log.restore(); }

  // A missing folder is an empty list.
  fs.rmSync(path.join(app.dataDir, 'art', 'templates'), { recursive: true, force: true });
  assert.deepEqual(plain(await C.pageTemplates.scanCustom(true)), []);
}));

test('a shipped folder apart from the data folder is scanned first, under custom/', () => {
  const art = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-art-'));
  put(art, 'templates/page/lab/ship.vantrelx', bundle());
  return withPage(async (app) => {
    put(userRoot(app), 'lab/mine.vantrelx', bundle());
    const files = await app.C.pageTemplates.scanCustom(true);
    assert.deepEqual(plain(files.map((s) => [s.id, s._source])), [['custom/lab/ship', 'bundled'], ['user/lab/mine', 'user']]);
  }, { globals: { __VANTREL_ART_PATH__: art } }).finally(() => fs.rmSync(art, { recursive: true, force: true }));
});

test('thumbnails: image data URLs and paths inside the templates folders only', () => withPage(async (app) => {
  const { C } = app;
  const root = userRoot(app);
  const cases = [
    // [thumbnail in the file, what the entry keeps]
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['data:text/html;base64,PHNjcmlwdD4=', null],
    ['pic.png', path.join(root, 'lab', 'pic.png')],
    ['../../../../secret.png', null],
    ['/etc/passwd', null],
    [path.join(root, 'other', 'x.png'), path.join(root, 'other', 'x.png')],
  ];
  cases.forEach(([thumb], i) => put(root, `lab/t${i}.vantrelx`, bundle({ template: { thumbnail: thumb } })));
  const files = await C.pageTemplates.scanCustom(true);
  cases.forEach(([thumb, want], i) => {
    assert.equal(files.find((s) => s.id === `user/lab/t${i}`).thumbnail, want, thumb);
  });
  assert.equal(C.pageTemplates.thumbCachePath('builtin/audio-bench'),
    path.join(app.dataDir, 'art', 'templates', 'page-thumbs', 'builtin-audio-bench.png'));
  assert.equal(path.basename(C.pageTemplates.thumbCachePath('///')), 'template.png');
}));

test('block normalisation, folder slugs and the preview layout', () => withPage(async (app) => {
  const P = app.C.pageTemplates;
  assert.equal(P.sanitizeTemplateBlock('x'), null);
  assert.deepEqual(plain(P.sanitizeTemplateBlock({ scope: 'Stamp ', name: ' ', boxKinds: [' a ', '', 3, 'b'], description: '', replaces: ' r ' })), {
    name: null, category: null, description: '', scope: 'stamp', boxKinds: ['a', 'b'], thumbnail: null, replaces: 'r',
  });
  assert.deepEqual([' Audio Lab! ', '', '---', 'Ünï'].map(P.slugifyFolder), ['audio-lab', 'custom', 'custom', 'n']);

  const many = Array.from({ length: 50 }, (_, i) => ({ x: i, y: 0, w: 1, h: 1, kind: 'text' }));
  assert.equal(P.previewLayout({ preview: { boxes: many } }).boxes.length, 40);
  assert.deepEqual(plain(P.previewLayout({ preview: { boxes: { a: { x: 0, y: 0, w: 1, h: 1 }, b: { x: 5, y: 0, w: 1, h: 1, kind: 'scope' }, c: { x: 'no' } },
    wires: [['a', 'b'], [0, 1], [0, 7], ['a', 'zz'], [1.5, 0]] } })), {
    boxes: [{ x: 0, y: 0, w: 1, h: 1, kind: 'item' }, { x: 5, y: 0, w: 1, h: 1, kind: 'scope' }], wires: [[0, 1], [0, 1]],
  });
  assert.deepEqual(plain(P.previewLayout({ bundle: { pageJson: {
    items: [{ id: 'a', type: 'signal', x: 0, y: 0, w: 2, h: 2 }, { id: 'b', type: 'scope', x: 4, y: 0, w: 2, h: 2 }, { id: 'c', type: 'x' }],
    connections: [{ fromId: 'a', toId: 'b' }, { fromId: 'a', toId: 'c' }] } } })), {
    boxes: [{ x: 0, y: 0, w: 2, h: 2, kind: 'signal' }, { x: 4, y: 0, w: 2, h: 2, kind: 'scope' }], wires: [[0, 1]],
  });
  assert.equal(P.previewLayout({ bundle: { pageJson: { items: [] } } }), null);
}));

test('the scrub drops run-time fields and paths, keeps references, and leaves its input', () => withPage(async (app) => {
  const input = { items: [
    { id: 'c1', type: 'charts', title: 'Sales', sourceItemId: 's1', simState: { a: 1 }, _buffer: [1] },
    { id: 's1', type: 'spreadsheet', filePath: '/home/u/x.csv', sourceExt: '.csv', sourceName: 'x', cells: {} },
    { id: 'p1', type: 'python-ide', boardPath: 'C:/b', boardId: 'b1', boardMount: '/mnt', romPath: '' },
    { type: 'pdf', filePath: '/a.pdf', editedPath: '/a.edited.pdf' },
    { id: 'p2', type: 'pdf', filePath: 'pdf-p2-doc.pdf' },
  ] };
  const before = JSON.stringify(input);
  const out = app.C.pageTemplates.scrubPageJson(input);
  assert.equal(JSON.stringify(input), before);
  assert.deepEqual(plain(out.pageJson.items), [
    { id: 'c1', type: 'charts', title: 'Sales', sourceItemId: 's1' },
    { id: 's1', type: 'spreadsheet', cells: {} },
    { id: 'p1', type: 'python-ide', romPath: '' },
    { type: 'pdf' },
    { id: 'p2', type: 'pdf', filePath: 'pdf-p2-doc.pdf' },
  ]);
  assert.deepEqual(plain(out.warnings), [
    'spreadsheet "s1" dropped its filePath (paths do not travel between machines)',
    'python-ide "p1" dropped its boardPath (paths do not travel between machines)',
    'pdf "?" dropped its filePath (paths do not travel between machines)',
    'pdf "?" dropped its editedPath (paths do not travel between machines)',
  ]);
}));

test('apply: a blank page takes it, a page with work gets a new page, no page builds nothing', () => withPage(async (app) => {
  const { C } = app;
  const P = C.pageTemplates;
  const built = [];
  const spec = (id) => ({ id, name: id, build: async (b) => { built.push(plain(b)); addNote(app, b.x, b.y, 50, 50, id); } });

  let r = await P.applyTemplate(spec('first'));
  assert.deepEqual(plain(r), { applied: true, pageNumber: 1, reason: 'ok', warnings: [] });
  assert.deepEqual(built[0], { x: 80, y: 60, w: 280, h: 180 });
  assert.equal(app.readPage(1).items.length, 1, 'saved');
  assert.ok(toasts(app).includes('info: first set up on page 1. It is yours - change it, or delete the page.'));

  r = await P.applyTemplate(spec('second'), { bounds: { x: 300, y: 400, w: 280, h: 180 } });
  assert.equal(r.pageNumber, 2);
  assert.equal(C.state.currentPageNumber, 2);
  assert.deepEqual(built[1], { x: 300, y: 400, w: 280, h: 180 });
  assert.equal(app.readPage(1).items[0].text, 'first', 'the page with work is untouched');

  // No new page: nothing is built and nothing saved.
  const make = C.createNewPage;
  C.createNewPage = async () => false;
  r = await P.applyTemplate(spec('third'));
  assert.deepEqual(plain(r), { applied: false, pageNumber: null, reason: 'no-page', warnings: [] });
  assert.equal(built.length, 2);
  assert.equal(C.state.totalPages, 2);
  C.createNewPage = make;

  // A throwing builder is contained; the other refusals answer their reason.
  const log = quiet(app);
  try {
    r = await P.applyTemplate({ id: 'bad', name: 'Bad', build: () => { throw new Error('boom'); } });
    assert.equal(r.reason, 'builder-threw');
    assert.equal(r.applied, false);
    assert.ok(log.lines.some((l) => l.startsWith('[page-templates] builder "bad" threw:')));
  } finally { log.restore(); }
  assert.equal((await P.applyTemplate(null)).reason, 'no-spec');
  assert.equal((await P.applyTemplate({ id: 's', scope: 'stamp', bundle: bundle() })).reason, 'unsupported-scope');
  assert.equal((await P.applyTemplate({ id: 'm', name: 'M', bundle: {} })).reason, 'malformed-spec');
  const shown = toasts(app);
  assert.ok(shown.includes('error: Box presets are not available yet'));
  assert.ok(shown.includes('error: That template is missing its page contents'));
}));

test('apply: kept entries and ink make a page not blank', () => withPage(async (app) => {
  const { C } = app;
  assert.equal(C.pageTemplates.currentPageIsBlank(), true);
  C.state.keptEntries.push({ id: 'k', type: 'unknown-kind' });
  assert.equal(C.pageTemplates.currentPageIsBlank(), false);
  C.state.keptEntries.length = 0;
  C.state.pageLoadFailed = true;
  assert.equal(C.pageTemplates.currentPageIsBlank(), false);
  C.state.pageLoadFailed = false;
  const ink = C.inkState;
  C.inkState = () => ({ dirty: false, present: true });
  assert.equal(C.pageTemplates.currentPageIsBlank(), false);
  C.inkState = ink;
}));

test('apply: a bundle goes through the id, path and asset checks', () => withPage(async (app) => {
  const { C } = app;
  const file = put(userRoot(app), 'lab/b.vantrelx', bundle({
    pageJson: { version: 1, items: [
      { id: 'bad id', type: 'note', x: 0, y: 0, w: 10, h: 10, text: 'a', filePath: '/home/u/a.txt' },
      { id: 'p1', type: 'pdf', filePath: 'doc.pdf', editedPath: '/etc/passwd', x: 0, y: 0, w: 10, h: 10 },
    ] },
    pageSettings: { name: 'From template' },
    assets: [{ filename: 'notes/a.txt', data: 'text here', encoding: 'utf8' }, { filename: '../escape.txt', data: 'eA==' }],
  }));
  await C.pageTemplates.scanCustom(true);
  const log = quiet(app);
  let r;
  try {
    r = await C.pageTemplates.applyTemplate(C.pageTemplates.byId('user/lab/b'));
  } finally { log.restore(); }
  assert.equal(r.applied, true);
  assert.deepEqual(plain(r.warnings), [
    'note "bad id" dropped its filePath (paths do not travel between machines)',
    'pdf "p1" dropped its editedPath (paths do not travel between machines)',
  ]);
  const page = app.readPage(1);
  assert.match(page.items[0].id, /^note_\d+$/);
  assert.deepEqual([page.items[1].filePath, 'editedPath' in page.items[1]], ['doc.pdf', false]);
  const dir = path.dirname(app.pageFile(1));
  assert.equal(fs.readFileSync(path.join(dir, 'notes', 'a.txt'), 'utf8'), 'text here');
  assert.equal(fs.existsSync(path.join(app.dataDir, 'escape.txt')), false);
  assert.equal(JSON.parse(fs.readFileSync(path.join(dir, 'page-settings.json'), 'utf8')).name, 'From template');
  assert.equal(C.state.selectableItems.length, 1, 'the page loaded (the pdf kind is not in this harness)');
  assert.ok(fs.existsSync(file), 'the template file is never changed');
}, { api: api() }));

test('save as template: the file, its keys, "exists" and the forced rescan', () => withPage(async (app) => {
  const { C } = app;
  addNote(app, 10, 10, 50, 50, 'one');
  addNote(app, 70, 10, 50, 50, 'two');
  const r = await C.pageTemplates.saveCurrentPageAsTemplate({ skipModal: true, name: 'Bench', category: 'Audio Lab', description: 'Desc' });
  const target = path.join(userRoot(app), 'audio-lab', 'bench.vantrelx');
  assert.deepEqual(plain(r), { saved: true, path: target, reason: 'ok' });
  const text = fs.readFileSync(target, 'utf8');
  assert.equal(text.includes('\n'), false);
  const saved = JSON.parse(text);
  assert.deepEqual(Object.keys(saved), ['vantrelExport', 'version', 'pageName', 'template', 'pageJson', 'pageSettings', 'assets']);
  assert.deepEqual(saved.template, { name: 'Bench', category: 'Audio Lab', scope: 'page', boxKinds: ['note'], description: 'Desc' });
  assert.ok(toasts(app).includes('info: Saved template "Bench" under audio-lab.'));
  const listed = (await C.pageTemplates.getAll()).find((s) => s.id === 'user/audio-lab/bench');
  assert.equal(listed.category, 'Audio Lab');

  const again = await C.pageTemplates.saveCurrentPageAsTemplate({ skipModal: true, name: 'Bench', category: 'Audio Lab' });
  assert.deepEqual(plain(again), { saved: false, path: target, reason: 'exists' });
  assert.ok(toasts(app).includes('warn: A template with that name already exists.'));
  assert.equal((await C.pageTemplates.saveCurrentPageAsTemplate({ skipModal: true, name: 'Bench', category: 'Audio Lab', overwrite: true })).saved, true);

  // Without a page file there is nothing to save.
  const build = C.buildCurrentPageExportBundle;
  C.buildCurrentPageExportBundle = async () => null;
  assert.equal((await C.pageTemplates.saveCurrentPageAsTemplate({ skipModal: true })).reason, 'no-bundle');
  assert.ok(toasts(app).includes('error: Nothing to save as a template yet.'));
  C.buildCurrentPageExportBundle = build;
}, { api: api() }));

test('the save modal: Escape and the backdrop cancel, an empty name stays, Enter saves, Replace asks', () => withPage(async (app) => {
  const { C, document, window } = app;
  addNote(app, 10, 10, 50, 50, 'one');
  const modal = () => document.querySelector('.page-tpl-save-popup');

  let pending = C.saveCurrentPageAsTemplate();
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(document.querySelector('.page-tpl-save-name').value, 'Page 1');
  assert.equal(document.querySelector('.page-tpl-save-cat').value, 'custom');
  key(window, 'Escape');
  assert.equal((await pending).reason, 'cancelled');

  pending = C.saveCurrentPageAsTemplate();
  await new Promise((r) => setTimeout(r, 20));
  document.querySelector('.page-tpl-save-backdrop').dispatchEvent(new window.MouseEvent('pointerdown', { bubbles: true }));
  assert.equal((await pending).reason, 'cancelled');

  pending = C.saveCurrentPageAsTemplate();
  await new Promise((r) => setTimeout(r, 20));
  const name = document.querySelector('.page-tpl-save-name');
  name.value = '  ';
  document.querySelector('.page-tpl-save-ok').click();
  assert.ok(modal(), 'kept open');
  assert.ok(toasts(app).includes('warn: Name the template first.'));
  name.value = ' <Mine> & "co" ';
  document.querySelector('.page-tpl-save-cat').value = 'Lab';
  name.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  const r = await pending;
  assert.equal(r.saved, true);
  assert.equal(path.basename(r.path), 'mine-co.vantrelx');
  assert.equal(JSON.parse(fs.readFileSync(r.path, 'utf8')).template.name, '<Mine> & "co"');

  // The same name again: the confirmation replaces it, or leaves it.
  const asked = [];
  window.confirm = (text) => { asked.push(text); return asked.length === 1; };
  for (const want of [true, false]) {
    pending = C.saveCurrentPageAsTemplate({ name: '<Mine> & "co"', category: 'Lab' });
    await new Promise((res) => setTimeout(res, 20));
    document.querySelector('.page-tpl-save-ok').click();
    assert.equal((await pending).saved, want);
  }
  assert.deepEqual(asked, ['A template with that name already exists. Replace it?', 'A template with that name already exists. Replace it?']);
}, { api: api() }));

test('the built-in setups: three and sixteen builders, laid out with their options', () => withPage(async (app) => {
  const { C } = app;
  const builders = C.pageTemplates.getBuilders();
  assert.equal(builders.length, 19);
  assert.ok(builders.every((b) => b.hasBuilder === true && !('build' in b)));
  assert.deepEqual(plain(builders.slice(0, 3).map((b) => [b.id, b.category, b.name])), [
    ['builtin/audio-bench', 'electronics', 'Audio bench'],
    ['builtin/decision-workbench', 'thinking', 'Decision workbench'],
    ['builtin/stock-and-flow', 'thinking', 'Stock and flow'],
  ]);
  const sch = builders.find((b) => b.id === 'builtin/sch-iso-a4');
  assert.deepEqual([sch.category, sch.name, sch.description], ['schematic', 'Schematic · ISO A4', 'One blank schematic box at actual ISO A4 size.']);
  assert.equal(builders.filter((b) => b.category === 'cad').length, 8);
  assert.equal(C.pageTemplates.registerBuilder({ id: ' builtin/audio-bench ', build: () => {} }), false);
  assert.equal(C.pageTemplates.registerBuilder({ id: '  ', build: () => {} }), false);

  await C.pageTemplates.applyTemplate(C.pageTemplates.byId('builtin/audio-bench'));
  const [note, signal, scope, schem] = C.state.selectableItems;
  assert.equal(note.type, 'text');
  assert.equal(note.el.querySelectorAll('.text-box div').length, 3);
  assert.deepEqual([signal.state.waveform, signal.state.frequencyHz, signal.state.netName, signal.state.flowRateHz], ['sine', 0.5, 'BENCH', 30]);
  assert.deepEqual([scope.state.netName, scope.state.running], ['', true]);
  assert.equal(schem.type, 'schematic');
  assert.deepEqual(plain(C.serializeConnections()).map((w) => [w.fromId, w.toId, Boolean(w.showName), 'name' in w]), [[signal.id, scope.id, false, false]]);

  await C.pageTemplates.applyTemplate(C.pageTemplates.byId('builtin/decision-workbench'));
  const chart = C.state.selectableItems.find((i) => i.type === 'charts');
  assert.deepEqual([chart.title, chart.state.chartType], ['Weighted totals', 'bar']);
  assert.deepEqual(plain(C.serializeConnections()).map((w) => [w.name, w.showName]), [['totals', true]]);

  await C.pageTemplates.applyTemplate(C.pageTemplates.byId('builtin/stock-and-flow'));
  const loop = C.state.selectableItems.find((i) => i.type === 'causalloop');
  assert.deepEqual(plain(loop.state.scene.nodes).map((n) => [n.kind, n.name, n.x, n.y, n.initial || n.expression]), [['stock', 'Water', 80, 80, '0'], ['flow', 'In', 220, 80, '1']]);
  assert.deepEqual(plain(loop.state.scene.links).map((l) => [l.from, l.to]), [[loop.state.scene.nodes[1].id, loop.state.scene.nodes[0].id]]);

  await C.pageTemplates.applyTemplate(C.pageTemplates.byId('builtin/cad-ansi-c'));
  const cad = C.state.selectableItems[0];
  assert.deepEqual([cad.type, cad.state.paperSize, cad.state.titleBlock.enabled, cad.state.titleBlock.frame], ['cad2d', 'ansi_c', true, true]);
}));

test('a missing factory is logged and the other steps still run', () => withPage(async (app) => {
  const { C } = app;
  const scope = C.createScopeBox;
  C.createScopeBox = undefined;
  const log = quiet(app);
  try {
    const r = await C.pageTemplates.applyTemplate(C.pageTemplates.byId('builtin/audio-bench'));
    assert.equal(r.applied, true);
  } finally { log.restore(); C.createScopeBox = scope; }
  assert.deepEqual(plain(C.state.selectableItems.map((i) => i.type)), ['text', 'signal', 'schematic']);
  assert.ok(log.lines.some((l) => l.startsWith('[page-templates-seeds] scope failed:')));
}));

test('the picker: cancelling costs nothing, a double click applies once, families collapse', () => withPage(async (app) => {
  const { C, document, window } = app;
  const applied = [];
  const apply = C.pageTemplates.applyTemplate;
  C.pageTemplates.applyTemplate = async (spec, opts) => { applied.push([spec.id, plain(opts)]); return { applied: true }; };
  const opened = async () => {
    for (let i = 0; i < 50 && !document.querySelector('.page-tpl-popup'); i += 1) await new Promise((r) => setTimeout(r, 5));
    return document.querySelector('.page-tpl-popup');
  };

  // Escape, the backdrop and a click inside the popup (which does not close it).
  for (const how of ['escape', 'backdrop']) {
    const run = C.openPageTemplates();
    const popup = await opened();
    popup.click();
    assert.ok(document.querySelector('.page-tpl-popup'));
    if (how === 'escape') key(window, 'Escape');
    else document.querySelector('.page-tpl-backdrop').click();
    assert.equal(await run, false);
  }
  assert.deepEqual(applied, []);

  // The list: categories in first-seen order, the CAD family with ANSI B selected.
  let run = C.openPageTemplates({ bounds: { x: 5, y: 6, w: 280, h: 180 } });
  const second = C.openPageTemplates();
  assert.equal(await second, false, 'one picker at a time');
  await opened();
  assert.deepEqual(Array.from(document.querySelectorAll('.page-tpl-cat'), (e) => e.textContent), ['electronics', 'thinking', 'cad', 'schematic']);
  const cadCard = document.querySelector('.page-tpl-btn-sheet[data-family="cad"]');
  const size = cadCard.querySelector('.page-tpl-size');
  assert.equal(size.value, 'ansi_b');
  assert.deepEqual(Array.from(size.querySelectorAll('optgroup'), (g) => [g.label, g.children.length]), [['ANSI', 4], ['ISO (EU)', 4]]);
  assert.equal(size.getAttribute('aria-label'), 'CAD sheet size');
  assert.equal(document.querySelectorAll('.page-tpl-btn').length, 5);
  assert.equal(document.activeElement, document.querySelector('.page-tpl-btn'));
  const card = document.querySelector('.page-tpl-btn[data-id="builtin/audio-bench"]');
  card.click();
  card.click();
  assert.equal(await run, true);
  assert.deepEqual(applied, [['builtin/audio-bench', { bounds: { x: 5, y: 6, w: 280, h: 180 } }]]);

  // A later pick works again: the schematic menu picks ISO A4 at once.
  run = C.openPageTemplates();
  await opened();
  const sch = document.querySelector('.page-tpl-btn-sheet[data-family="schematic"] .page-tpl-size');
  sch.value = 'iso_a4';
  sch.dispatchEvent(new window.Event('change', { bubbles: true }));
  assert.equal(await run, true);
  assert.equal(applied[1][0], 'builtin/sch-iso-a4');
  C.pageTemplates.applyTemplate = apply;

  const P = C.pageTemplatePicker;
  assert.equal(P.sheetSpecId('cad', 'ansi_b'), 'builtin/cad-ansi-b');
  assert.equal(P.sheetFamilyFor('builtin/sch-iso-a1').key, 'schematic');
  assert.equal(P.sheetFamilyFor('builtin/audio-bench'), null);
  assert.equal(P.pickSheetSpec([{ id: 'builtin/cad-iso-a3' }, { id: 'builtin/cad-iso-a4' }], 'ansi_d').id, 'builtin/cad-iso-a3');
}));

test('the picker: badges of the user\'s files and an empty catalogue', () => withPage(async (app) => {
  const { C, document } = app;
  put(userRoot(app), 'Audio Lab/mine.vantrelx', bundle({ template: { name: 'Mine', boxKinds: ['text'], replaces: 'builtin/audio-bench' } }));
  await C.pageTemplates.scanCustom(true);
  let pick = C.pickPageTemplate();
  for (let i = 0; i < 50 && !document.querySelector('.page-tpl-popup'); i += 1) await new Promise((r) => setTimeout(r, 5));
  const card = document.querySelector('.page-tpl-btn[data-id="user/Audio Lab/mine"]');
  assert.deepEqual(Array.from(card.querySelectorAll('.page-tpl-badge'), (b) => b.textContent), ['yours', 'overrides built-in', 'text']);
  card.click();
  assert.equal((await pick).name, 'Mine');

  C.pageTemplates.getAll = async () => [];
  pick = C.pickPageTemplate();
  for (let i = 0; i < 50 && !document.querySelector('.page-tpl-popup'); i += 1) await new Promise((r) => setTimeout(r, 5));
  assert.equal(document.querySelector('.page-tpl-list').textContent, 'No templates found.');
  document.querySelector('.page-tpl-backdrop').click();
  assert.equal(await pick, null);
}));

test('the causal-loop step: inflows fill, outflows drain, bad expressions stop with their node', () => withPage(async (app) => {
  const T = app.C.causalLoopTools;
  const evaluate = (expr, vars) => math.evaluate(expr, Object.assign({}, vars));
  const water = T.makeNode('stock', 0, 0, { name: 'Water', initial: '2' });
  const inflow = T.makeNode('flow', 0, 0, { name: 'In', expression: '1' });
  const drain = T.makeNode('flow', 0, 0, { name: 'Out', expression: 'Water / 10' });
  const scene = { nodes: [water, inflow, drain], links: [T.makeLink(inflow.id, water.id), T.makeLink(water.id, drain.id)] };
  let values = T.initialValues(scene, evaluate);
  assert.deepEqual(plain(values), { [water.id]: 2 });
  for (let i = 0; i < 50; i += 1) values = T.stepScene(scene, values, i * T.DT, T.DT, evaluate);
  // dW/dt = 1 - W/10 from 2: W(5) = 10 - 8 e^-0.5, and Euler is close.
  assert.ok(Math.abs(values[water.id] - (10 - 8 * Math.exp(-0.5))) < 0.05, String(values[water.id]));

  const cases = [
    ['x'.repeat(501), /longer than 500/],
    ['nosuch + 1', /Undefined symbol/],
    ['"text"', /no number/],
  ];
  cases.forEach(([expr, message]) => {
    drain.expression = expr;
    assert.throws(() => T.stepScene(scene, values, 0, T.DT, evaluate), (err) => message.test(err.message) && err.nodeId === drain.id);
  });
  const kept = T.normalizeScene({ nodes: [water, { id: 'bad', kind: 'other' }, water], links: [{ from: water.id, to: 'gone' }] });
  assert.deepEqual([kept.nodes.length, kept.links.length], [1, 0]);
}));
