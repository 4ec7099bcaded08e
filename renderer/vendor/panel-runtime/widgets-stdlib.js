/*
 * The standard widget map in its fixed order and the built-in skins "vintage" and "modern",
 * parsed with parseSkin when the runtime loads. Registers makeStdlibWidgetMap, skins and
 * builtinSkins.
 */
(function (PR, I) {
  'use strict';

  var ORDER = [
    'panel/toggle', 'panel/rotary-selector', 'panel/fader', 'panel/knob', 'panel/needle-meter',
    'panel/segment-readout', 'panel/label', 'panel/led', 'panel/bargraph',
    'panel/illuminated-button', 'panel/pushbutton',
  ];

  var byId = new Map();
  I.stdlib.concat([I.controlButtons.illuminated, I.controlButtons.push]).forEach(function (def) {
    byId.set(def.id, def);
  });

  PR.makeStdlibWidgetMap = function () {
    var map = new Map();
    ORDER.forEach(function (id) { map.set(id, byId.get(id)); });
    return map;
  };

  function P(fill, stroke, extra) {
    var part = {};
    if (fill) part.fill = fill;
    if (stroke) part.stroke = stroke;
    return Object.assign(part, extra || {});
  }

  var vintage = {
    id: 'vintage',
    displayName: 'Vintage',
    tokens: {
      chrome: '#8B6914', face: '#E8D5A8', ink: '#2C1810', accent: '#8B2500', lampOn: '#FFD24A',
      lampOff: '#4A3728', needle: '#1A120C', glass: 'rgba(255,255,255,0.16)',
    },
    parts: {
      bezel: P('#C4A574', '#5C4030', { strokeWidth: 1 }),
      legend: { color: '#2C1810', fontFamily: 'Georgia, serif', fontSize: 9 },
      lamp: P('#4A3728', '#2C1810'),
      cap: P('#3A2418', '#1A1008'),
      pointer: P('#F5E6C8', '#1A1008'),
      skirt: P('#8B6914', '#5C4030'),
      track: P('#2C1810', '#1A1008'),
      scale: P(null, '#5C4030', { color: '#5C4030' }),
      face: P('#F3E6C8', '#5C4030'),
      needle: P('#1A120C', '#1A120C'),
      glass: P('rgba(255,248,230,0.18)'),
      'peak-lamp': P('#8B2500'),
      digit: P('#2C1810', null, { color: '#2C1810' }),
      unit: { color: '#5C4030' },
      housing: P('#C4A574', '#5C4030'),
      segment: P('#8B6914', '#5C4030'),
      bat: P('#E8D5A8', '#2C1810'),
      detent: P('#F3E6C8', '#5C4030'),
      plate: P('#8B6914', '#5C4030'),
    },
    assets: {},
  };

  var modern = {
    id: 'modern',
    displayName: 'Modern',
    tokens: {
      chrome: '#2A2E32', face: '#14181C', ink: '#C8F0E8', accent: '#3DFFCF', lampOn: '#5CFF9E',
      lampOff: '#1E3A32', needle: '#3DFFCF', glass: 'rgba(61,255,207,0.08)',
    },
    parts: {
      bezel: P('#2A2E32', '#0B0D0F', { strokeWidth: 1 }),
      legend: { color: '#8AB0A8', fontFamily: 'ui-monospace, monospace', fontSize: 9 },
      lamp: P('#1E3A32', '#0B0D0F'),
      cap: P('#0E1216', '#3DFFCF'),
      pointer: P('#3DFFCF', '#3DFFCF'),
      skirt: P('#2A2E32', '#0B0D0F'),
      track: P('#0B0D0F', '#3DFFCF'),
      scale: P(null, '#3DFFCF', { color: '#8AB0A8' }),
      face: P('#14181C', '#3DFFCF'),
      needle: P('#3DFFCF', '#3DFFCF'),
      glass: P('rgba(61,255,207,0.08)'),
      'peak-lamp': P('#FF5C7A'),
      digit: P('#5CFF9E', null, { color: '#5CFF9E' }),
      unit: { color: '#8AB0A8' },
      housing: P('#0B0D0F', '#3DFFCF'),
      segment: P('#5CFF9E', '#0B0D0F'),
      bat: P('#3DFFCF', '#0B0D0F'),
      detent: P('#1A1D21', '#3DFFCF'),
      plate: P('#2A2E32', '#0B0D0F'),
    },
    assets: {},
  };

  var quiet = { debug: function () {}, info: function () {}, warn: function () {}, error: function () {} };
  PR.skins = { vintage: PR.parseSkin(vintage, quiet), modern: PR.parseSkin(modern, quiet) };
  PR.builtinSkins = function () {
    return new Map([['vintage', PR.skins.vintage], ['modern', PR.skins.modern]]);
  };
})(PanelRuntime, internal);
