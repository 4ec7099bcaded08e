'use strict';
// Panel widgets from selected channels, as plain functions under node: the widget for each
// direction and port type, the selected names, catalog order and the grid placement.

const test = require('node:test');
const assert = require('node:assert/strict');
const spawn = require('../../../renderer/vedaved/vedaved-panel-spawn.js');
const { catalogFromGraphSpec } = require('../../../sidecar/vedaved/catalog.js');

const node = (id, type, config) => ({ id, type, config });
const control = (id, name, portType) => node(id, spawn.CHANNEL_CONTROL, { name, portType });
const publish = (id, name, portType) => node(id, spawn.CHANNEL_PUBLISH, { name, portType });

test('the widget of a channel by direction and port type', () => {
  const cases = [
    [{ name: 'a', direction: 'control', portType: 'Sample' }, 'panel/knob'],
    [{ name: 'a', direction: 'control', portType: 'Trigger' }, 'panel/toggle'],
    [{ name: 'a', direction: 'control', portType: 'Message' }, 'panel/rotary-selector'],
    [{ name: 'a', direction: 'publish', portType: 'Sample' }, 'panel/needle-meter'],
    [{ name: 'a', direction: 'publish', portType: 'Trigger' }, 'panel/led'],
    [{ name: 'a', direction: 'publish', portType: 'Message' }, 'panel/segment-readout'],
    [{ name: '', direction: 'control', portType: 'Sample' }, null],
    [{ name: 'a', direction: 'sideways', portType: 'Sample' }, null],
    [{ name: 'a', direction: 'publish', portType: 'Block' }, null],
    [{ name: 'a', direction: 'publish', portType: 'toString' }, null],
    [null, null],
  ];
  for (const [channel, want] of cases) assert.equal(spawn.widgetTypeForChannel(channel), want, JSON.stringify(channel));
});

test('placements follow the catalog, bind by name and wrap after four columns', () => {
  const spec = {
    vedavedGraphVersion: 2,
    nodes: [
      publish('p1', 'meter.L', 'Sample'),
      control('c1', ' gain ', 'Sample'),
      node('daq', '@vedaved/nodes-stdlib/sim-daq', { name: 'gain' }),
      control('c2', '', 'Sample'),
      control('c3', 'meter.L', 'Trigger'), // duplicate name: the catalog skips it
    ],
    edges: [],
  };
  const catalog = catalogFromGraphSpec(spec);
  assert.deepEqual([...spawn.selectedChannelNames(spec, ['c1', 'daq', 'c2', 'p1'])], ['meter.L', 'gain']);
  assert.deepEqual(spawn.placementsForSelection(catalog, spec, ['c1', 'p1']), [
    { type: 'panel/needle-meter', channel: 'meter.L', x: 16, y: 16 },
    { type: 'panel/knob', channel: 'gain', x: 176, y: 16 },
  ], 'catalog order, not selection order');
  assert.deepEqual(spawn.placementsForSelection(catalog, spec, ['c1']),
    [{ type: 'panel/knob', channel: 'gain', x: 16, y: 16 }]);
  assert.deepEqual(spawn.placementsForSelection(catalog, spec, ['c2', 'daq']), [], 'no named channel');

  const five = Array.from({ length: 5 }, (_, i) => ({ type: 'panel/led', channel: `c${i}` }));
  assert.deepEqual(spawn.layoutPlacements(five).map((p) => [p.x, p.y]),
    [[16, 16], [176, 16], [336, 16], [496, 16], [16, 136]]);
  assert.deepEqual(spawn.layoutPlacements(five, { cols: 2, pad: 0, cellW: -1, cellH: 'x' }).map((p) => [p.x, p.y]),
    [[0, 0], [160, 0], [0, 120], [160, 120], [0, 240]], 'bad sizes fall back; a padding of 0 is kept');
});

test('a new panel goes beside its graph, in view and clear of it', () => {
  const view = { left: 0, top: 0, right: 1400, bottom: 900 };
  const size = { w: 400, h: 300 };
  const table = [
    ['room on the right', { x: 10, y: 100, w: 720, h: 460 }, { x: 754, y: 100 }],
    ['no room right: left', { x: 900, y: 100, w: 400, h: 300 }, { x: 476, y: 100 }],
    ['wide graph: below', { x: 10, y: 10, w: 1300, h: 400 }, { x: 10, y: 434 }],
    ['low graph: slid up to stay in view', { x: 10, y: 800, w: 720, h: 460 }, { x: 754, y: 600 }],
    ['graph fills the view: right, kept in view vertically', { x: 0, y: 0, w: 1400, h: 900 }, { x: 1424, y: 0 }],
  ];
  for (const [name, graph, want] of table) assert.deepEqual(spawn.besidePlace(graph, size, view, 24), want, name);
});

test('a new panel\'s face holds its spawned widgets\' grid', () => {
  assert.deepEqual([1, 4, 5, 9].map((n) => spawn.faceFor(n)),
    [{ w: 192, h: 152 }, { w: 672, h: 152 }, { w: 672, h: 272 }, { w: 672, h: 392 }]);
});
