'use strict';
// The parts library: the 56 built-ins, lookups that answer copies, validation of scanned
// entries, the two spice-models roots one level deep, and dropped library files, over an
// in-memory bridge.

const test = require('node:test');
const assert = require('node:assert/strict');
const builtins = require('../../../renderer/circuits/spice-parts-builtin.js');
const parser = require('../../../renderer/circuits/spice-lib-parser.js');
const { create } = require('../../../renderer/circuits/schematic-parts-library.js');

// An in-memory file tree: path -> text; folders are implied by paths.
function fakeBridge(files, extra) {
  const tree = new Map(Object.entries(files || {}));
  const api = {
    getArtPath: () => '/art',
    getVantrelPath: () => '/data',
    getPathSep: () => '/',
    async readDir(dir) {
      const names = new Map();
      for (const p of tree.keys()) {
        if (!p.startsWith(`${dir}/`)) continue;
        const rest = p.slice(dir.length + 1).split('/');
        names.set(rest[0], rest.length > 1);
      }
      return [...names].map(([name, isDir]) => ({ name, isDir, ext: name.includes('.') ? name.split('.').pop() : '' }));
    },
    async readFile(p) {
      if (!tree.has(p)) throw new Error('missing');
      return tree.get(p);
    },
    async fileExists(p) { return tree.has(p); },
    async ensureDir() { return true; },
    async copyFile(src, dest) { tree.set(dest, tree.get(src)); return true; },
    async writeFile(p, d) { tree.set(p, d); return true; },
    tree,
  };
  return Object.assign(api, extra);
}

const lib = (api, now) => create({ api, parser, builtins, now });

test('built-ins and lookups: one table', async () => {
  const L = lib(null);
  const all = L.getBuiltins();
  assert.equal(all.length, 56);
  assert.ok(all.every((e) => e.category === 'built-in' && e.id === `builtin/${e.kind}/${e.token}`));
  assert.ok(all.every((e) => !/\.include|\.lib\b/i.test(e.spiceModel)), 'self-contained');
  assert.ok(all.every((e) => /^https:\/\//.test(e.datasheetUrl)));
  // every built-in reads back through the parser as one record of its own kind
  all.forEach((e) => {
    const r = parser.parseSpiceLibText(e.spiceModel);
    assert.deepEqual(r.valid.map((v) => [v.kind, v.token]), [[e.kind, e.token]], e.token);
  });
  const cases = [
    [['npn', 'Q2N3904'], 'Q2N3904'],
    [['npn', 'Q2N3906'], null],
    [['pnp', 'Q2N3906'], 'Q2N3906'],
    [['opamp', ' TL072 '], 'TL072'],
    [['resistor', 'R1'], null],
  ];
  cases.forEach(([[kind, token], want]) => {
    const got = L.byKindAndToken(kind, token);
    assert.equal(got ? got.token : null, want, `${kind}:${token}`);
  });
  assert.equal(L.resolveForComponent({ kind: 'opamp', modelToken: 'TL072' }).token, 'TL072');
  assert.equal(L.resolveForComponent({ kind: 'npn', modelToken: 'TL072' }), null);
  assert.equal(L.resolveForComponent({ kind: 'npn' }), null);
  const q = L.byId('builtin/npn/Q2N3904');
  q.token = 'changed';
  assert.equal(L.byId('builtin/npn/Q2N3904').token, 'Q2N3904');
  assert.deepEqual(await L.scanCustom(), []);
  assert.equal((await L.getAll()).length, 56);
  assert.equal(L.isSpiceLibExt('.LIB'), true);
  assert.equal(L.isModelableKind('resistor'), false);
});

test('scan: both roots, one folder down, JSON and libraries, bad entries dropped, never rejects', async () => {
  const api = fakeBridge({
    '/art/spice-models/kit/parts.lib': '.model QKIT NPN(BF=100)\n.model S1 SW',
    '/art/spice-models/kit/deeper/x/skip.lib': '.model QDEEP NPN',
    '/data/spice-models/mine.json': JSON.stringify({ parts: [
      { kind: 'pnp', token: 'Q2N3906', modelKind: 'model', spiceModel: '.model Q2N3906 PNP(BF=1)', datasheetUrl: 'javascript:alert(1)' },
      { kind: 'resistor', token: 'R1', modelKind: 'model', spiceModel: '.model R1 R' },
      { kind: 'npn', token: 'QR', modelKind: 'model', spiceModel: 'R1 a b 1k' },
      { kind: 'npn', modelKind: 'model', spiceModel: '.model X NPN' },
    ] }),
    '/data/spice-models/broken.json': '{not json',
    '/data/spice-models/notes.txt': '.model QTXT NPN',
  });
  const L = lib(api);
  const found = await L.scanCustom();
  assert.deepEqual(found.map((e) => [e.id, e.category]), [
    ['kicad/parts/QKIT', 'kit'],
    ['custom/custom/mine/Q2N3906', 'custom'],
  ]);
  assert.equal(found[1].datasheetUrl, '');
  // the scanned PNP replaces the built-in in the token index; byKind keeps both
  assert.equal(L.byKindAndToken('pnp', 'Q2N3906').id, 'custom/custom/mine/Q2N3906');
  assert.equal(L.byKind('pnp').filter((e) => e.token === 'Q2N3906').length, 2);
  assert.equal((await L.getAll()).length, 58);

  const failing = lib(fakeBridge({}, { readDir: async () => { throw new Error('denied'); } }));
  assert.deepEqual(await failing.scanCustom(true), []);
  const huge = lib(fakeBridge({ '/data/spice-models/big.lib': '.model QBIG NPN' }, { getFileSize: async () => 17 * 1024 * 1024 }));
  assert.deepEqual(await huge.scanCustom(true), []);
});

test('dropped library files: copied, renamed on a clash, refused by extension, then scanned', async () => {
  let t = 1700000000000;
  const api = fakeBridge({ '/home/u/models.lib': '.model QTEST1 NPN(BF=50)', '/home/u/notes.txt': 'x' });
  const L = lib(api, () => t);
  const cases = [
    ['/home/u/models.lib', { ok: true, path: '/data/spice-models/models.lib', reason: 'ok' }],
    ['/home/u/models.lib', { ok: true, path: `/data/spice-models/models-${t}.lib`, reason: 'ok' }],
    ['/home/u/notes.txt', { ok: false, path: null, reason: 'not-a-lib' }],
    ['', { ok: false, path: null, reason: 'no path' }],
  ];
  for (const [path, want] of cases) assert.deepEqual(await L.importDroppedLibFile(path), want, path);
  assert.equal(L.byKindAndToken('npn', 'QTEST1').category, 'custom');
  const noData = lib(fakeBridge({}, { getVantrelPath: () => '' }));
  assert.equal((await noData.importDroppedLibFile('/a/m.lib')).reason, 'no-vantrel-path');
  const noCopy = lib(fakeBridge({ '/a/m.lib': '.model Q NPN' }, { copyFile: async () => { throw new Error('disk full'); } }));
  assert.equal((await noCopy.importDroppedLibFile('/a/m.lib')).reason, 'copy-failed');
});
