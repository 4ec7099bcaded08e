'use strict';
// The Vedaved library object in the page: the Rete parts from the vendored scripts, the
// growable manifest list, the channel catalog, the stereo demonstration graph, and what
// happens when a Rete script is missing.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

const plain = (v) => JSON.parse(JSON.stringify(v));

let app;
test.before(() => { app = loadApp(); });
test.after(() => app.close());

test('the library object names the Rete parts and a growable manifest list', () => {
  const lib = app.window.VedavedRete;
  for (const name of ['NodeEditor', 'AreaPlugin', 'ConnectionPlugin']) assert.equal(typeof lib[name], 'function', name);
  assert.equal(typeof lib.ClassicPreset.Node, 'function');
  assert.equal(typeof lib.AreaExtensions.zoomAt, 'function');
  assert.equal(typeof lib.ConnectionPresets.classic.setup, 'function');
  assert.equal(typeof lib.RenderUtils.classicConnectionPath, 'function');
  const stdlib = app.C.vedavedStdlibManifests;
  assert.deepEqual(plain(lib.nodeManifests.map((m) => m.id)), plain(stdlib.map((m) => m.id)));
  assert.notEqual(lib.nodeManifests, stdlib);
  assert.equal(Object.isFrozen(lib.nodeManifests), false);
});

test('a NodeEditor with an AreaPlugin adds, wires, translates and zooms nodes', async () => {
  const { NodeEditor, AreaPlugin, ClassicPreset } = app.window.VedavedRete;
  const host = app.document.body.appendChild(app.document.createElement('div'));
  const editor = new NodeEditor();
  const area = new AreaPlugin(host);
  editor.use(area);
  const socket = new ClassicPreset.Socket('Sample');
  const a = new ClassicPreset.Node('Gain');
  a.addOutput('out', new ClassicPreset.Output(socket));
  const b = new ClassicPreset.Node('Logger');
  b.addInput('in', new ClassicPreset.Input(socket));
  await editor.addNode(a);
  await editor.addNode(b);
  await editor.addConnection(new ClassicPreset.Connection(a, 'out', b, 'in'));
  await area.translate(b.id, { x: 240, y: 60 });
  await area.area.zoom(2, 0, 0);
  assert.equal(editor.getNodes().length, 2);
  assert.equal(editor.getConnections().length, 1);
  assert.deepEqual(plain(area.nodeViews.get(b.id).position), { x: 240, y: 60 });
  assert.equal(area.area.transform.k, 2);
  area.destroy();
});

test('the stereo demonstration graph loads cleanly and publishes its channels', () => {
  const lib = app.window.VedavedRete;
  const spec = lib.stereoDemoGraphSpec;
  assert.equal(Object.isFrozen(spec.nodes[0].config), true, 'callers copy it');
  const { spec: read, warnings } = app.C.vedavedFormat.readGraphSpec(plain(spec));
  assert.deepEqual(plain(warnings), []);
  assert.equal(read.nodes.length, 17);
  assert.equal(read.edges.length, 6);

  const at = (id) => plain(spec.nodes.find((n) => n.id === id)._editor);
  assert.deepEqual(at('power'), { x: 40, y: 40 });
  assert.deepEqual(at('eq.16k'), { x: 40 + 11 * 220, y: 40 });
  assert.ok(['src-l', 'src-r', 'meter.L', 'meter.R', 'readout'].every((id) => at(id).y === 280));
  const enables = spec.edges.filter((e) => e.to.port === 'enable')
    .map((e) => `${e.from.node}.${e.from.port}>${e.to.node}`);
  assert.deepEqual(plain(enables), ['power.sample>meter.L', 'power.sample>readout', 'power.sample>meter.R']);
  const daq = spec.nodes.find((n) => n.id === 'src-r').config;
  assert.deepEqual(plain(daq), { waveform: 'sine', rateHz: 30, amplitude: 6, offset: -8, frequencyHz: 0.83, unit: 'dB' });

  const catalog = plain(lib.catalogFromGraphSpec(spec));
  assert.deepEqual(catalog.faults, []);
  const byName = Object.fromEntries(catalog.channels.map((c) => [c.name, c]));
  assert.deepEqual(Object.keys(byName), ['power', 'source', 'eq.31', 'eq.62', 'eq.125', 'eq.250',
    'eq.500', 'eq.1k', 'eq.2k', 'eq.4k', 'eq.8k', 'eq.16k', 'meter.L', 'readout', 'meter.R']);
  assert.deepEqual(byName.power, { name: 'power', direction: 'control', portType: 'Trigger', default: false });
  assert.deepEqual(byName.source.options, ['PHONO', 'TUNER', 'AUX', 'TAPE', 'MIC']);
  assert.equal(byName.source.default, 'MIC');
  assert.deepEqual(byName['eq.1k'], {
    name: 'eq.1k', direction: 'control', portType: 'Sample', unit: 'dB',
    range: { min: -12, max: 12, step: 0.5 }, default: 0,
  });
  assert.deepEqual(byName.readout.range, { min: -60, max: 6 });
  assert.deepEqual(byName['meter.R'].range, { min: -20, max: 3 });
});

test('a missing Rete script leaves the object out with an error', () => {
  const errors = [];
  const bare = loadApp({
    skip: ['vendor/rete-area-plugin/rete-area-plugin.min.js'],
    beforeScripts(window) { window.console.error = (...args) => errors.push(args.join(' ')); },
  });
  try {
    assert.equal(bare.window.VedavedRete, undefined);
    assert.ok(errors.some((e) => /^\[vedaved-lib\] ReteAreaPlugin missing/.test(e)), errors.join('\n'));
  } finally {
    bare.close();
  }
});
