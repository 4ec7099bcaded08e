'use strict';
// The item rasterizer: an item's own clean render first, the page-area grab of its box
// (rounded bounds, prefixed Base64) otherwise, the "cad-sheet" and domFallback options, and
// every way of ending in null without rejecting.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(path.resolve(__dirname, '../../../renderer/floats/item-raster.js'), 'utf8');
const PNG = 'data:image/png;base64,AAAA';

// The module in a context of its own, with a bridge whose capturePageArea is `capture`.
function load(capture) {
  const calls = [];
  const C = {};
  if (capture !== undefined) {
    C.api = {
      capturePageArea: async (bounds) => {
        calls.push(bounds);
        return typeof capture === 'function' ? capture(bounds) : capture;
      },
    };
  }
  const context = vm.createContext({ window: { Vantrel: C }, console, setTimeout, Promise });
  vm.runInContext(SOURCE, context);
  return { raster: C.itemRaster, calls, C };
}

// Values made in the module's realm, as plain values of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));

function box(left, top, width, height) {
  return { getBoundingClientRect: () => ({ left, top, width, height }) };
}

test('an item\'s own render comes first and sizes the picture by the item', async () => {
  const { raster, calls } = load('BBBB');
  const item = { type: 'vantrelperfect', w: 300, h: 200, el: box(0, 0, 10, 10), renderDocPng: async () => PNG };
  assert.deepEqual(plain(await raster.capture(item)), { dataUrl: PNG, width: 300, height: 200 });
  assert.equal(calls.length, 0);
});

test('a grab of the box asks for rounded bounds and answers the box size and a PNG data URL', async () => {
  const { raster, calls } = load('BBBB');
  const item = { type: 'text', w: 1, h: 1, el: box(10.4, 20.6, 100.5, 50.2) };
  assert.deepEqual(plain(await raster.capture(item)),
    { dataUrl: 'data:image/png;base64,BBBB', width: 100.5, height: 50.2 });
  assert.deepEqual(plain(calls), [{ x: 10, y: 21, width: 101, height: 50 }]);
});

test('"cad-sheet" uses only a CAD item\'s sheet render; domFallback false keeps the grab away', async () => {
  const cases = [
    // [what, item, options, expected picture source]
    ['other item with a doc render', { type: 'vantrelperfect', renderDocPng: () => PNG },
      { cleanRender: 'cad-sheet' }, 'grab'],
    ['CAD sheet', { type: 'cad2d', renderSheetPng: () => PNG }, { cleanRender: 'cad-sheet', domFallback: false }, 'clean'],
    ['empty CAD sheet, no fallback', { type: 'cad2d', renderSheetPng: () => '' },
      { cleanRender: 'cad-sheet', domFallback: false }, null],
    ['empty CAD sheet, fallback', { type: 'cad2d', renderSheetPng: () => '' }, { cleanRender: 'cad-sheet' }, 'grab'],
    ['throwing render, fallback', { type: 'sheet', renderSheetPng: () => { throw new Error('x'); } }, {}, 'grab'],
    ['other item without a render, no fallback', { type: 'text' }, { cleanRender: 'cad-sheet', domFallback: false }, 'grab'],
  ];
  for (const [what, fields, options, expected] of cases) {
    const { raster, calls } = load('BBBB');
    const item = { w: 40, h: 30, el: box(0, 0, 12, 8), ...fields };
    const got = await raster.capture(item, options);
    const source = got === null ? null : (got.dataUrl === PNG ? 'clean' : 'grab');
    assert.equal(source, expected, what);
    assert.equal(calls.length, expected === 'grab' ? 1 : 0, what);
  }
});

test('small boxes, a missing or failing capture service and a missing box give null', async () => {
  const cases = [
    ['1.9 px wide', 'BBBB', { el: box(0, 0, 1.9, 50) }, {}],
    ['below minSize', 'BBBB', { el: box(0, 0, 50, 4) }, { minSize: 5 }],
    ['no capture service', undefined, { el: box(0, 0, 50, 50) }, {}],
    ['capture answers null', null, { el: box(0, 0, 50, 50) }, {}],
    ['capture answers ""', '', { el: box(0, 0, 50, 50) }, {}],
    ['capture rejects', () => { throw new Error('gone'); }, { el: box(0, 0, 50, 50) }, {}],
    ['no element', 'BBBB', {}, {}],
  ];
  for (const [what, capture, fields, options] of cases) {
    const { raster } = load(capture);
    assert.equal(await raster.capture({ type: 'text', w: 50, h: 50, ...fields }, options), null, what);
  }
  const { raster } = load('BBBB');
  assert.equal(await raster.capture(null), null);
  const tiny = await raster.capture({ type: 'text', el: box(0, 0, 1.5, 1.5) }, { minSize: 1 });
  assert.equal(tiny.width, 1.5, 'minSize 1 lets a 1.5 px box through');
});

test('the box is measured after the settle delay', async () => {
  const { raster, calls } = load('BBBB');
  let left = 0;
  const item = { type: 'text', el: { getBoundingClientRect: () => ({ left, top: 0, width: 20, height: 20 }) } };
  const pending = raster.capture(item, { delayMs: 30 });
  left = 77; // the item moved during the settle
  await pending;
  assert.equal(calls[0].x, 77);
});

test('a second registration is refused loudly', () => {
  const { C } = load('BBBB');
  const context = vm.createContext({ window: { Vantrel: C }, console, setTimeout, Promise });
  assert.throws(() => vm.runInContext(SOURCE, context), /already registered/);
});
