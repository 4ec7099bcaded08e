'use strict';
// The model search window: the tree listing and its day-long cache, the online order and cap,
// imports (a second file of a name, a file without the wanted kind, names from the server
// that are not one safe segment), and on the real page the window's texts, a local pick,
// an import that picks its part and Escape.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
require('../../../renderer/circuits/spice-lib-parser.js');
const K = require('../../../renderer/circuits/schematic-kicad-search-modal.js');
const { withPage } = require('../page-fixtures.js');

const blob = (p, size) => ({ path: p, type: 'blob', size: size || 100 });
const listing = (tree) => JSON.stringify({ sha: 'x', tree });

// A bridge over a temporary data folder with a scripted code host.
function fakeBridge(replies) {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-kicad-ui-'));
  const calls = [];
  const api = {
    getVantrelPath: () => data, getPathSep: () => path.sep,
    fileExists: async (p) => fs.existsSync(p),
    getFileModTime: async (p) => fs.statSync(p).mtimeMs,
    readFile: async (p) => fs.readFileSync(p, 'utf8'),
    writeFile: async (p, text) => { fs.writeFileSync(p, text); return true; },
    ensureDir: async (p) => { fs.mkdirSync(p, { recursive: true }); return true; },
    fetchKicadUrl: async (url) => { calls.push(url); return replies.url(url); },
    fetchKicadSpiceLibrary: async (rel) => { calls.push(rel); return replies.rel(rel); },
  };
  return { data, api, calls, cache: path.join(data, 'cache', 'kicad-tree.json') };
}
const ok = (text) => ({ ok: true, text, status: 200, error: null });

test('the listing keeps library files only', () => {
  const index = K.parseTreeJson(listing([blob('A/x.LIB', 10), blob('A/y.lib', 20), blob('A/z.txt'), { path: 'A/dir.lib', type: 'tree' },
    blob('A/w.Lib'), blob('A/v.spi'), { path: 5, type: 'blob' }]));
  assert.deepEqual(index, [{ path: 'A/x.LIB', size: 10 }, { path: 'A/y.lib', size: 20 }, { path: 'A/v.spi', size: 100 }]);
  assert.deepEqual(K.parseTreeJson('nope'), []);
  assert.deepEqual(K.parseTreeJson('{"tree": 3}'), []);
});

test('online hits: the kind\'s folders first, then shorter paths, at most 250', () => {
  const index = K.parseTreeJson(listing([blob('Models/Manufacturer/X/2n3904.lib'), blob('2N3904.lib'),
    blob('Models/Transistor/BJT/Fairchild/2N3904.lib'), blob('Models/Transistor/BJT/2N3904.lib'), blob('Models/Diode/1n4148.lib')]));
  assert.deepEqual(K.onlineSearch(index, 'npn', ' 2N3904 ').map((h) => [h.path, h.boosted]), [
    ['Models/Transistor/BJT/2N3904.lib', true], ['Models/Transistor/BJT/Fairchild/2N3904.lib', true],
    ['2N3904.lib', false], ['Models/Manufacturer/X/2n3904.lib', false]]);
  assert.equal(K.onlineSearch(index, null, '').length, 5, 'an empty query matches every file');
  const many = K.parseTreeJson(listing(Array.from({ length: 300 }, (_, i) => blob(`lib/part${i}.lib`))));
  assert.equal(K.onlineSearch(many, 'npn', 'part').length, 250);
});

test('the tree comes from a fresh cache without the network, else from the network', async () => {
  const tree = listing([blob('Models/Diode/1n4148.lib')]);
  const b = fakeBridge({ url: () => ok(tree) });
  globalThis.Vantrel.api = b.api;
  try {
    K.dropTree();
    assert.equal((await K.loadTree()).length, 1);
    assert.deepEqual(b.calls, [K.TREE_URL], 'fetched once and cached');
    assert.equal(fs.readFileSync(b.cache, 'utf8'), tree);
    assert.equal((await K.loadTree()).length, 1);
    assert.equal(b.calls.length, 1, 'memory answers');
    K.dropTree();
    await K.loadTree();
    assert.equal(b.calls.length, 1, 'a young cache answers');
    const old = new Date(Date.now() - 86400000 - 60000);
    fs.utimesSync(b.cache, old, old);
    K.dropTree();
    await K.loadTree();
    assert.equal(b.calls.length, 2, 'an old cache is refreshed');
    fs.writeFileSync(b.cache, '{"tree": []}');
    K.dropTree();
    await K.loadTree();
    assert.equal(b.calls.length, 3, 'an empty cache is refreshed');
    await K.loadTree(true);
    assert.equal(b.calls.length, 4, 'force always fetches');
    b.api.fetchKicadUrl = async () => ({ ok: false, text: 'rate limited', status: 403, error: 'http 403' });
    await assert.rejects(K.loadTree(true), { message: 'http 403' });
  } finally {
    K.dropTree();
    delete globalThis.Vantrel.api;
    fs.rmSync(b.data, { recursive: true, force: true });
  }
});

test('imports: the vendor prefix for a second name, the wanted kind, names that are not one segment', async () => {
  const files = {
    'Models/Manufacturer/Infineon Technologies/infineon.lib': '.model BSS138 NMOS(VTO=1.5)\n.model BC547 NPN(BF=300)\n',
    'Models/Diode/diodes.lib': '.model D1N4148 D(IS=2.5n)\n',
    'Models/bad/..': 'x',
    'Models/bad/a\\b.lib': 'x',
  };
  const b = fakeBridge({ rel: (rel) => (files[rel] !== undefined ? ok(files[rel]) : { ok: false, text: '', status: 404, error: 'http 404' }) });
  globalThis.Vantrel.api = b.api;
  const dir = path.join(b.data, 'spice-models', 'kicad-imports');
  try {
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'infineon.lib'), 'older');
    const r = await K.importPath('npn', '', 'Models/Manufacturer/Infineon Technologies/infineon.lib');
    assert.equal(r.fileName, 'Infineon-Technologies__infineon.lib');
    assert.equal(fs.readFileSync(path.join(dir, 'Infineon-Technologies__infineon.lib'), 'utf8'), files['Models/Manufacturer/Infineon Technologies/infineon.lib']);
    assert.equal(fs.readFileSync(path.join(dir, 'infineon.lib'), 'utf8'), 'older');
    assert.deepEqual([r.count, r.part.token, r.part.kind, r.part.category], [2, 'BC547', 'npn', 'kicad-imports']);
    assert.equal((await K.importPath('all', 'bss138', 'Models/Manufacturer/Infineon Technologies/infineon.lib')).part.token, 'BSS138');
    const none = await K.importPath('npn', '', 'Models/Diode/diodes.lib');
    assert.deepEqual([none.part, none.count], [null, 1]);
    assert.ok(fs.existsSync(path.join(dir, 'diodes.lib')), 'saved anyway');
    await assert.rejects(K.importPath('npn', '', 'Models/bad/..'), { message: 'invalid file name' });
    await assert.rejects(K.importPath('npn', '', 'Models/bad/a\\b.lib'), { message: 'invalid file name' });
    await assert.rejects(K.importPath('npn', '', 'Models/missing.lib'), { message: 'http 404' });
    assert.equal(K.vendorOf('one.lib'), 'misc');
    assert.equal(K.vendorOf('a/Ti & Co./x.lib'), 'Ti--Co');
  } finally {
    delete globalThis.Vantrel.api;
    fs.rmSync(b.data, { recursive: true, force: true });
  }
});

test('the window: texts, a local pick, an import that picks its part, Escape', () => withPage(async ({ C, window }) => {
  const doc = window.document;
  const toasts = [];
  C.showToast = (text, o) => { toasts.push([text, o && o.type]); };
  const served = { 'Models/Transistor/BJT/2N3904.lib': '.model Q2N3904 NPN(BF=300)\n', 'Models/Diode/dx.lib': '.model DX D\n' };
  C.api.getVantrelPath = () => window.__VANTREL_BASE_PATH__;
  C.api.getPathSep = () => '/';
  C.api.fetchKicadUrl = async () => ok(listing([blob('Models/Transistor/BJT/2N3904.lib', 2000), blob('Models/Diode/dx.lib', 10)]));
  C.api.fetchKicadSpiceLibrary = async (rel) => ok(served[rel]);
  C.schematicKicadSearchModal.dropTree();
  const picks = [];
  C.schematicKicadSearchModal.open({ kind: 'npn', currentToken: 'Q2N3904', onPicked: (t, k) => picks.push([t, k]) });
  const q = (sel) => doc.querySelector(sel);
  assert.equal(q('.sch-kicad-title').textContent, 'Search KiCad SPICE Library - NPN BJT');
  assert.equal(q('.sch-kicad-query').placeholder, 'Search NPN BJT parts (e.g. 2N3904, BC547, TL072)');
  assert.equal(q('.sch-kicad-filter'), null, 'locked to the kind');
  assert.match(q('.sch-kicad-status').textContent, /^\d+ local match(es)? \(built-ins \+ custom drops \+ kicad-bundled\)\.$/);
  const bold = Array.from(doc.querySelectorAll('.sch-kicad-local')).find((r) => r.dataset.token === 'Q2N3904');
  assert.equal(bold.querySelector('.sch-kicad-name').style.fontWeight, 'bold');
  q('.sch-kicad-query').value = 'zzzz';
  q('.sch-kicad-query').dispatchEvent(new window.Event('input'));
  await new Promise((r) => setTimeout(r, 120));
  assert.equal(q('.sch-kicad-status').textContent, 'No local matches. Try the Online tab to search the full repo.');

  q('.sch-kicad-tab-online').click();
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(q('.sch-kicad-status').textContent, 'No online matches.');
  q('.sch-kicad-query').value = '';
  q('.sch-kicad-query').dispatchEvent(new window.Event('input'));
  await new Promise((r) => setTimeout(r, 120));
  assert.equal(q('.sch-kicad-status').textContent, 'Showing 2 files from KiCad-Spice-Library. Click Import to download + parse.',
    'an empty query lists every file');
  q('.sch-kicad-query').value = 'models';
  q('.sch-kicad-query').dispatchEvent(new window.Event('input'));
  await new Promise((r) => setTimeout(r, 120));
  assert.equal(q('.sch-kicad-status').textContent, 'Showing 2 files from KiCad-Spice-Library. Click Import to download + parse.');
  const rows = Array.from(doc.querySelectorAll('.sch-kicad-online'));
  assert.deepEqual(rows.map((r) => r.querySelector('.sch-kicad-name').textContent), ['2N3904.lib  *npn-relevant*', 'dx.lib']);
  assert.deepEqual(rows.map((r) => r.querySelector('.sch-kicad-import').textContent), ['Import (2 KB)', 'Import (1 KB)']);
  assert.equal(rows[0].querySelector('.sch-kicad-import').title, 'Download Models/Transistor/BJT/2N3904.lib and parse out npn models');

  rows[1].querySelector('.sch-kicad-import').click();
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(rows[1].querySelector('.sch-kicad-import').textContent, 'No npn inside', JSON.stringify(toasts));
  assert.deepEqual(toasts.pop(), ['Saved dx.lib but no npn model inside.', 'info']);
  assert.ok(q('.sch-kicad-window'), 'the window stays open');

  rows[0].querySelector('.sch-kicad-import').click();
  await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(toasts.pop(), ['Imported 1 part(s) from 2N3904.lib (picked Q2N3904).', 'info']);
  assert.deepEqual(picks, [['Q2N3904', 'npn']]);
  assert.equal(q('.sch-kicad-window'), null);

  // all kinds: the filter, a local pick, Escape
  C.schematicKicadSearchModal.open({ kind: 'all', onPicked: (t, k) => picks.push([t, k]) });
  assert.equal(q('.sch-kicad-title').textContent, 'Search KiCad SPICE Library');
  assert.equal(q('.sch-kicad-filter').options[0].textContent, 'All kinds');
  assert.equal(q('.sch-kicad-filter').options.length, 12);
  q('.sch-kicad-filter').value = 'diode';
  q('.sch-kicad-filter').dispatchEvent(new window.Event('change'));
  const first = q('.sch-kicad-local');
  assert.match(first.querySelector('.sch-kicad-name').textContent, /   \[Diode\]$/);
  first.click();
  assert.equal(picks[1][1], 'diode');
  C.schematicKicadSearchModal.open({ kind: 'pnp' });
  C.api.fetchKicadUrl = async () => ({ ok: false, text: '', status: 0, error: 'url not allowed' });
  C.schematicKicadSearchModal.dropTree();
  q('.sch-kicad-tab-online').click();
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(q('.sch-kicad-status').textContent, "Couldn't reach KiCad-Spice-Library (url not allowed). Drop a .lib in spice-models/ instead.");
  doc.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(q('.sch-kicad-window'), null);
}));
