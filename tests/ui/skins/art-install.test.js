'use strict';
// The art installer over the fake bridge: folders by kind and category, unique names and
// overwriting, names from outside kept inside the art folder, side files and the errors.

const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

// A 1 x 1 PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

const app = loadApp();
const { C } = app;
C.state.vantrelPath = app.dataDir;
test.after(() => app.close());
const art = (...p) => path.join(C.state.vantrelPath, 'art', ...p);
const save = async (opts) => JSON.parse(JSON.stringify(await C.artInstall.save({ kind: 'frames', pngBase64: PNG, ...opts })));

test('frames go to their category folder with a side file, names stay unique', async () => {
  const first = await save({ name: 'Oak', category: 'wood', slice: 12, bakeScale: 2, fill: true });
  assert.equal(first.ok, true);
  assert.deepEqual([first.kind, first.category, first.id, first.name, first.fileName], ['frames', 'wood', 'wood/Oak', 'Oak', 'Oak.png']);
  assert.equal(first.filePath, art('frames', 'wood', 'Oak.png'));
  assert.equal(first.sidecarPath, art('frames', 'wood', 'Oak.json'));
  assert.equal(first.persistUrl, `data:image/png;base64,${PNG}`);
  assert.equal(fs.readFileSync(first.filePath).toString('base64'), PNG);
  assert.deepEqual(JSON.parse(fs.readFileSync(first.sidecarPath, 'utf8')),
    { slice: 12, fill: true, outset: false, scale: 1, bakeScale: 2, label: 'Oak' });

  assert.equal((await save({ name: 'Oak', category: 'wood' })).fileName, 'Oak-2.png');
  assert.equal((await save({ name: 'Oak', category: 'wood' })).fileName, 'Oak-3.png');
  assert.equal((await save({ name: 'Oak', category: 'wood', overwrite: true })).fileName, 'Oak.png');

  const custom = await save({ name: 'Oak', category: 'custom' });
  assert.equal(custom.filePath, art('frames', 'Oak.png'));
  assert.equal(custom.id, 'custom/Oak');
  // The frame catalogue sees the new frames at once.
  assert.ok(C.frameSkins.skinById('wood/Oak'));
});

test('names and categories from outside never leave the art folder', async () => {
  const cases = [
    [{ name: '../../etc/x' }, 'etc_x.png', 'custom'],
    [{ name: '/abs/path', category: '../../..' }, 'abs_path.png', 'custom'],
    [{ name: '..', category: 'wood/../../x' }, 'art.png', 'custom'],
    [{ name: '.hidden', category: 'metal' }, 'hidden.png', 'metal'],
    [{ name: `  ${'a'.repeat(80)} ` }, `${'a'.repeat(64)}.png`, 'custom'],
    [{ name: 'Gilt: gold & "red"' }, 'Gilt_ gold _ _red.png', 'custom'],
  ];
  for (const [opts, fileName, category] of cases) {
    const out = await save(opts);
    assert.equal(out.fileName, fileName, JSON.stringify(opts));
    assert.equal(out.category, category);
    const rel = path.relative(art('frames'), out.filePath);
    assert.ok(!rel.startsWith('..') && !path.isAbsolute(rel), out.filePath);
    assert.ok(fs.existsSync(out.filePath));
  }
});

test('other kinds, their side files and the errors', async () => {
  const fill = await save({ kind: 'fills', name: 'Linen', category: 'wood', scale: 2, opacity: 100 });
  assert.equal(fill.category, 'custom');
  assert.deepEqual(JSON.parse(fs.readFileSync(fill.sidecarPath, 'utf8')), { scale: 2, opacity: 1 });
  const bg = await save({ kind: 'backgrounds', name: 'Sky' });
  assert.deepEqual(JSON.parse(fs.readFileSync(bg.sidecarPath, 'utf8')), { tile: true });
  fs.mkdirSync(art('chassis', 'steel'), { recursive: true });
  fs.writeFileSync(art('chassis', 'steel', 'Plate.png'), Buffer.from(PNG, 'base64'));
  await C.chassisSkins.scan(true);
  assert.deepEqual(JSON.parse(JSON.stringify(C.artInstall.categories('chassis'))).map((c) => c.id), ['custom', 'steel']);
  assert.equal(C.artInstall.resolveCategory('chassis', 'steel'), 'steel');
  assert.equal(C.artInstall.resolveCategory('frames', 'stone'), 'custom');

  assert.equal((await save({ kind: 'sprites' })).error, 'unknown art kind: sprites');
  assert.equal((await save({ pngBase64: '' })).error, 'no image data');
  assert.equal((await save({ pngBase64: 'not base64!' })).error, 'no image data');
  const dataPath = C.state.vantrelPath;
  C.state.vantrelPath = '';
  try {
    assert.equal((await save({ kind: 'fills' })).error, 'no Vodud Avarid art/fills folder');
  } finally {
    C.state.vantrelPath = dataPath;
  }
  const bridge = app.window.electronAPI;
  app.window.electronAPI = { fileExists: bridge.fileExists };
  try {
    assert.equal((await save({})).error, 'no file bridge');
  } finally {
    app.window.electronAPI = bridge;
  }
});
