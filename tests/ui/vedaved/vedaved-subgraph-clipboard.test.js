'use strict';
// The subgraph clipboard as plain functions under node: export of a selection, fresh ids and
// offsets for a paste, the envelope, and what a pasted text holds.

const test = require('node:test');
const assert = require('node:assert/strict');
const sg = require('../../../renderer/vedaved/vedaved-subgraph.js');

const DAQ = '@vedaved/nodes-stdlib/sim-daq';
const LOG = '@vedaved/nodes-stdlib/logger';
const SCOPE = '@vedaved/nodes-stdlib/scope';

// sim-daq-1 feeds logger-1 and scope-1; g-1 groups the first two.
function graph() {
  return {
    vedavedGraphVersion: 2,
    nodes: [
      { id: 'sim-daq-1', type: DAQ, config: { rateHz: 5, nested: { list: [1, 2] } }, _editor: { x: 80, y: 60 } },
      { id: 'logger-1', type: LOG, config: {}, _editor: { x: 320, y: 60 } },
      { id: 'scope-1', type: SCOPE, _editor: { x: 320, y: 200 } },
      { id: 'broken' },
    ],
    edges: [
      { from: { node: 'sim-daq-1', port: 'out' }, to: { node: 'logger-1', port: 'in' } },
      { from: { node: 'sim-daq-1', port: 'out' }, to: { node: 'scope-1', port: 'in' } },
    ],
    _editor: {
      version: 2,
      viewport: { x: 0, y: 0, k: 1 },
      groups: [{ id: 'g-1', title: 'Inputs', collapsed: false, memberIds: ['sim-daq-1', 'logger-1'], x: 60, y: 20, w: 420, h: 140 }],
    },
  };
}

test('exportSelection keeps the inner wires and the groups wholly inside', () => {
  const spec = graph();
  const both = sg.exportSelection(spec, ['logger-1', 'sim-daq-1'], null);
  assert.deepEqual(both.nodes.map((n) => n.id), ['sim-daq-1', 'logger-1'], 'spec order');
  assert.equal(both.edges.length, 1);
  assert.deepEqual(both.groups.map((g) => [g.id, g.title]), [['g-1', 'Inputs']]);
  both.nodes[0].config.nested.list.push(3);
  assert.deepEqual(spec.nodes[0].config.nested.list, [1, 2], 'configuration is a deep copy');

  const alone = sg.exportSelection(spec, ['logger-1'], null);
  assert.deepEqual(alone, { nodes: [{ id: 'logger-1', type: LOG, config: {}, _editor: { x: 320, y: 60 } }], edges: [] });
  assert.deepEqual(sg.exportSelection(spec, [], 'g-1').nodes.map((n) => n.id), ['sim-daq-1', 'logger-1']);
  assert.equal(sg.exportSelection(spec, [], 'g-1').groups.length, 1);
  assert.deepEqual(sg.exportSelection(spec, ['scope-1'], null).nodes[0].config, {}, 'missing config');

  for (const [what, got] of [
    ['nothing selected', sg.exportSelection(spec, [], null)],
    ['ids not on the graph', sg.exportSelection(spec, ['nope', 'broken'], null)],
    ['no nodes list', sg.exportSelection({}, ['sim-daq-1'], null)],
  ]) assert.equal(got, null, what);
  assert.deepEqual(sg.expandExportIds(spec, ['logger-1', 'logger-1'], 'g-1'), ['logger-1', 'sim-daq-1']);
});

test('remapSubgraph gives fresh ids, offsets and keeps what follows the nodes', () => {
  const sub = sg.exportSelection(graph(), ['sim-daq-1', 'logger-1'], null);
  sub.edges.push({ from: { node: 'elsewhere-1', port: 'out' }, to: { node: 'logger-1', port: 'in' } });
  const taken = ['sim-daq-1', 'logger-1', 'scope-1'];
  const r = sg.remapSubgraph(sub, taken, { x: 40, y: 40 }, ['g-1']);
  assert.deepEqual(r.cloneIds, ['sim-daq-2', 'logger-2']);
  assert.deepEqual(r.nodes.map((n) => [n.id, n._editor.x, n._editor.y]), [['sim-daq-2', 120, 100], ['logger-2', 360, 100]]);
  assert.deepEqual(r.edges, [{ from: { node: 'sim-daq-2', port: 'out' }, to: { node: 'logger-2', port: 'in' } }],
    'the wire from outside the subgraph is dropped');
  assert.deepEqual(r.groups, [{ id: 'g-2', title: 'Inputs', collapsed: false, memberIds: ['sim-daq-2', 'logger-2'], x: 100, y: 60, w: 420, h: 140 }]);
  assert.equal(r.idMap.get('sim-daq-1'), 'sim-daq-2');
  assert.deepEqual(taken, ['sim-daq-1', 'logger-1', 'scope-1'], 'the caller\'s ids are not changed');

  const twice = sg.remapSubgraph({ nodes: [{ id: 'a', type: DAQ }, { id: 'b', type: DAQ }] }, ['sim-daq-1'], undefined, []);
  assert.deepEqual(twice.nodes.map((n) => [n.id, n._editor.x]), [['sim-daq-2', 40], ['sim-daq-3', 40]],
    'ids just given count as taken; default offset 40 from 0, 0');
  assert.equal(sg.remapSubgraph({ nodes: [{ id: 'x' }] }, [], 40, []), null);
  const taken2 = new Set(['node-1']);
  assert.equal(sg.nextInstanceId('', taken2), 'node-2');
  assert.equal(taken2.has('node-2'), true);
  assert.equal(sg.nextGroupId(new Set(['g-1', 'g-3'])), 'g-2');
});

test('envelope: version by groups, strict reading, paste resolution and the description', () => {
  const spec = graph();
  const withGroups = sg.wrapEnvelope(sg.exportSelection(spec, ['sim-daq-1', 'logger-1'], null));
  assert.equal(withGroups.vantrelX, 'vedaved-subgraph');
  assert.equal(withGroups.v, 2);
  const plain = sg.wrapEnvelope(sg.exportSelection(spec, ['logger-1'], null));
  assert.equal(plain.v, 1);
  assert.equal('groups' in plain.graph, false);

  const text = JSON.stringify(withGroups);
  assert.deepEqual(sg.parseEnvelope(text), sg.parseEnvelope(withGroups));
  assert.equal(sg.parseEnvelope(text).groups.length, 1);
  const v1WithGroups = { ...withGroups, v: 1 };
  assert.equal(sg.parseEnvelope(v1WithGroups).groups, undefined, 'groups are read only for v 2');
  for (const [what, input] of [
    ['v 3', { ...withGroups, v: 3 }],
    ['another kind', { ...withGroups, vantrelX: 'panel-widgets' }],
    ['a bare GraphSpec', spec],
    ['broken text', '{"vantrelX":'],
    ['empty text', '  '],
    ['no valid node', { vantrelX: 'vedaved-subgraph', v: 1, graph: { nodes: [{ id: 'x' }] } }],
  ]) assert.equal(sg.parseEnvelope(input), null, what);

  const specText = JSON.stringify(spec);
  assert.equal(sg.resolvePaste(text, specText).kind, 'subgraph');
  assert.deepEqual(sg.resolvePaste(null, specText), { kind: 'graphspec', spec: JSON.parse(specText) });
  assert.equal(sg.resolvePaste(null, 'hello'), null);
  assert.deepEqual(sg.resolvePaste(null, '{"panelVersion":1,"widgets":[]}'),
    { kind: 'error', error: 'That file is a Panel \u2014 Import it on a Panel' });
  assert.equal(sg.describeSelection({ nodes: [{}] }), 'Vantrel Vedaved: 1 node');
  assert.equal(sg.describeSelection({ nodes: [{}, {}] }), 'Vantrel Vedaved: 2 nodes');
});

test('outside texts: oversized ones are refused unparsed, __proto__ stays an ordinary key', () => {
  const big = `{"vantrelX":"vedaved-subgraph","v":1,"graph":{"nodes":[]},"pad":"${'x'.repeat(sg.MAX_TEXT_BYTES)}"}`;
  const parse = JSON.parse;
  let parsed = 0;
  JSON.parse = (...args) => { parsed += 1; return parse(...args); };
  try {
    assert.equal(sg.parseEnvelope(big), null);
    assert.equal(sg.parseGraphSpec(big), null);
    assert.equal(sg.resolvePaste(big, big), null);
  } finally {
    JSON.parse = parse;
  }
  assert.equal(parsed, 0, 'nothing over 16 MiB reaches the parser');
  // Multi-byte text under 16 Mi characters but over 16 MiB of UTF-8.
  assert.equal(sg.parseGraphSpec(`{"nodes":[],"vedavedGraphVersion":2,"t":"${'\u00e9'.repeat(9 * 1024 * 1024)}"}`), null);

  const hostile = '{"vantrelX":"vedaved-subgraph","v":1,"graph":{"nodes":[{"id":"a","type":"t",'
    + '"config":{"__proto__":{"polluted":true},"deep":{"__proto__":{"polluted":true}}}}]}}';
  const got = sg.parseEnvelope(hostile);
  const config = got.nodes[0].config;
  assert.deepEqual(Object.keys(config), ['__proto__', 'deep']);
  assert.equal(Object.getPrototypeOf(config), Object.prototype);
  assert.equal(config.polluted, undefined);
  assert.equal(config.deep.polluted, undefined);
  assert.equal({}.polluted, undefined);
  const remapped = sg.remapSubgraph(got, [], 0, []);
  assert.equal(remapped.nodes[0].config.polluted, undefined);
  assert.equal(JSON.stringify(remapped.nodes[0].config), '{"__proto__":{"polluted":true},"deep":{"__proto__":{"polluted":true}}}');
});
