'use strict';
// The graph document in the page: lenient reading, graph files, the channel catalog (the same
// fixture table as the sidecar's) and the standard manifests generated from the sidecar.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');
const cases = require('../../fixtures/vedaved-catalog-cases.json');
const { render } = require('../../../scripts/gen-vedaved-manifests.js');
const fs = require('node:fs');
const path = require('node:path');

const plain = (v) => JSON.parse(JSON.stringify(v));
const STD = '@vedaved/nodes-stdlib/';

let app;
test.before(() => { app = loadApp(); });
test.after(() => app.close());

function quietly(fn) {
  const warnings = [];
  const before = app.window.console.warn;
  app.window.console.warn = (...args) => warnings.push(args.join(' '));
  try {
    return { result: fn(), warnings };
  } finally {
    app.window.console.warn = before;
  }
}

test('the standard manifests file matches the sidecar definitions', () => {
  const file = path.join(__dirname, '..', '..', '..', 'renderer', 'vedaved', 'vedaved-stdlib-manifests.js');
  assert.equal(fs.readFileSync(file, 'utf8'), render(), 'run node scripts/gen-vedaved-manifests.js');
  const list = app.C.vedavedStdlibManifests;
  assert.equal(list.length, 14);
  assert.equal(list[0].id, `${STD}sim-daq`);
  assert.ok(Object.isFrozen(list) && Object.isFrozen(list[0].configFields));
  const vpl = list.find((m) => m.id === `${STD}logger`).configFields.find((f) => f.name === 'vectorPreviewLength');
  assert.deepEqual(plain(vpl), { name: 'vectorPreviewLength', type: 'number', optional: false, default: 8, min: 0, tunable: true });
  const options = list.find((m) => m.id === `${STD}channel-control`).configFields.find((f) => f.name === 'options');
  assert.deepEqual(plain(options), { name: 'options', type: 'string-list', optional: false, default: [] });
  const unit = list[0].configFields.find((f) => f.name === 'unit');
  assert.deepEqual(plain(unit), { name: 'unit', type: 'string', optional: true });
  assert.deepEqual(plain(list.find((m) => m.id === `${STD}lm-chat`).capabilities), ['llm']);
});

test('the catalog table gives the same channels as in the sidecar', () => {
  for (const c of cases) assert.deepEqual(plain(app.C.vedavedFormat.catalogFromGraphSpec(c.spec)), c.expected, c.name);
});

test('graph files: JSON, objects, panels and graphs', () => {
  const parse = app.C.parseVedavedGraphFile;
  const table = [
    ['{nope', { error: 'Not valid JSON' }],
    ['[1]', { error: 'Not a Vedaved graph' }],
    ['"text"', { error: 'Not a Vedaved graph' }],
    ['{"panelVersion":1,"vedavedGraphVersion":2,"nodes":[]}', { error: 'That file is a Panel \u2014 Import it on a Panel' }],
    ['{"vedavedGraphVersion":"2","nodes":[]}', { error: 'Not a Vedaved graph' }],
    ['{"vedavedGraphVersion":2,"nodes":{}}', { error: 'Not a Vedaved graph' }],
    ['{"vedavedGraphVersion":2,"nodes":[],"x":1}', { spec: { vedavedGraphVersion: 2, nodes: [], x: 1 } }],
  ];
  for (const [text, expected] of table) assert.deepEqual(plain(parse(text)), expected, text);
});

test('reading skips damaged entries, warns, and writes version 2', () => {
  const doc = {
    vedavedGraphVersion: 3,
    nodes: [
      { id: 'a', type: `${STD}sim-daq`, _editor: { x: 10.6, y: 2.2 } },
      { id: 'b', type: `${STD}logger`, config: 'bad' },
      { id: 'c', type: 'vedaved-plugin-gone/thing' },
      { type: `${STD}gain` },
      7,
      { id: 'd', type: `${STD}gain` },
    ],
    edges: [
      { from: { node: 'a', port: 'out' }, to: { node: 'b', port: 'sample' } },
      { from: { node: 'a', port: 'out' }, to: { node: 'c', port: 'in' } },
      { from: { node: 'a', port: 'out' }, to: { node: 'b', port: 'message' } },
      { from: { node: 'd', port: 'error' }, to: { node: 'b', port: 'message' } },
      { to: { node: 'b', port: 'sample' } },
    ],
    _editor: {
      version: 3,
      viewport: { x: 5, y: 6, k: 2 },
      groups: [
        { id: 'g-1', title: 'One', memberIds: ['a', 'b'], x: 1, y: 2, w: 3, h: 4 },
        { id: 'g-1', memberIds: ['b', 'd'] },
        { id: 'g-3', memberIds: ['c', 'a'] },
        'junk',
      ],
    },
  };
  const { result, warnings } = quietly(() => app.C.vedavedFormat.readGraphSpec(doc));
  const spec = plain(result.spec);
  assert.equal(spec.vedavedGraphVersion, 2);
  assert.deepEqual(spec.nodes.map((n) => n.id), ['a', 'b', 'd']);
  assert.deepEqual(spec.nodes[0]._editor, { x: 11, y: 2 });
  assert.deepEqual(spec.nodes[1].config, {});
  assert.deepEqual(spec.edges.map((e) => `${e.from.node}.${e.from.port}>${e.to.node}.${e.to.port}`), ['a.out>b.sample', 'd.error>b.message']);
  assert.equal(spec._editor.version, 2);
  assert.deepEqual(spec._editor.viewport, { x: 5, y: 6, k: 2 });
  assert.deepEqual(spec._editor.groups, [
    { id: 'g-1', title: 'One', collapsed: false, memberIds: ['a', 'b'], x: 1, y: 2, w: 3, h: 4 },
    { id: 'g-2', title: 'Group', collapsed: false, memberIds: ['d'], x: 0, y: 0, w: 180, h: 80 },
  ]);
  // A node of a type no plug-in provides, and its wire, are for the user, not the console.
  assert.deepEqual(plain(result.unknown), [{ id: 'c', type: 'vedaved-plugin-gone/thing' }]);
  assert.equal(warnings.length, result.warnings.length - 2);
  assert.ok(!warnings.some((w) => /vedaved-plugin-gone|a\.out -> c\.in/.test(String(w))));
  for (const pattern of [/newer than this editor \(2\)/, /without id or type/, /vedaved-plugin-gone/, /a node is missing/, /do not connect/, /editor data version 3/, /g-3: no members/]) {
    assert.ok(result.warnings.some((w) => pattern.test(w)), String(pattern));
  }
  assert.deepEqual(plain(app.C.vedavedFormat.readGraphSpec(undefined).spec).nodes, []);
});
