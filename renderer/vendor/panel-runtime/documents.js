/*
 * The built-in panel documents: an empty face, the stereo demonstration and the twenty-needle
 * stress panel. Each call returns a new document. Registers emptyPanelDocument,
 * stereoDemoDocument and twentyNeedlesDocument.
 */
(function (PR, I) {
  'use strict';

  function widget(id, type, x, y, w, h, config, channel) {
    var spec = { id: id, type: type, x: x, y: y, w: w, h: h, z: 1, bindings: {}, config: config };
    if (channel) spec.bindings.value = { channel: channel };
    return spec;
  }

  PR.emptyPanelDocument = function (skin) {
    var doc = { panelVersion: 1, logical: { w: 640, h: 360 }, provider: { kind: 'mock' }, widgets: [] };
    if (typeof skin === 'string' && skin) doc.skin = skin;
    return doc;
  };

  PR.stereoDemoDocument = function (skin) {
    var widgets = [
      widget('power', 'panel/toggle', 16, 96, 48, 80, { label: 'POWER' }, 'power'),
      widget('source', 'panel/rotary-selector', 76, 84, 80, 96, { label: 'SOURCE' }, 'source'),
    ];
    I.STEREO_BANDS.forEach(function (band, i) {
      widgets.push(widget('eq-' + band, 'panel/fader', 168 + 32 * i, 72, 24, 140,
        { orientation: 'vertical', label: band }, 'eq.' + band));
    });
    widgets.push(widget('vu-l', 'panel/needle-meter', 500, 28, 140, 108, { ballistics: 'vu', label: 'L' }, 'meter.L'));
    widgets.push(widget('vu-r', 'panel/needle-meter', 644, 28, 140, 108, { ballistics: 'vu', label: 'R' }, 'meter.R'));
    widgets.push(widget('readout', 'panel/segment-readout', 500, 204, 284, 52, { digits: 5, label: 'LEVEL' }, 'readout'));
    return {
      panelVersion: 1,
      logical: { w: 800, h: 280 },
      skin: skin === undefined ? 'vintage' : skin,
      provider: { kind: 'mock', fixture: 'stereo-demo' },
      widgets: widgets,
      _editor: { grid: 8, snap: true },
    };
  };

  PR.twentyNeedlesDocument = function (skin) {
    var widgets = [];
    for (var i = 0; i < 20; i++) {
      var col = i % 5;
      var row = Math.floor(i / 5);
      widgets.push(widget('vu-' + i, 'panel/needle-meter', 16 + col * 148, 16 + row * 108, 140, 100,
        { ballistics: 'vu', label: String(i + 1) }, i % 2 === 0 ? 'meter.L' : 'meter.R'));
    }
    widgets.push(widget('tog-a', 'panel/toggle', 16, 448, 48, 80, { label: 'A' }, 'power'));
    widgets.push(widget('tog-b', 'panel/toggle', 72, 448, 48, 80, { label: 'B' }, 'power'));
    return {
      panelVersion: 1,
      logical: { w: 764, h: 544 },
      skin: skin === undefined ? 'vintage' : skin,
      provider: { kind: 'mock', fixture: 'stereo-demo' },
      widgets: widgets,
    };
  };
})(PanelRuntime, internal);
