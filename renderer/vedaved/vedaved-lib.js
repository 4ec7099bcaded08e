/*
 * The Vedaved library object: creates window.VedavedRete, which the graph editor and the
 * other Vedaved modules read: the parts of the Rete node-editor library the editor uses
 * (NodeEditor, ClassicPreset, AreaPlugin, AreaExtensions, ConnectionPlugin, ConnectionPresets,
 * RenderUtils), nodeManifests (a growable copy of C.vedavedStdlibManifests; plug-in manifests
 * are appended by vedaved-plugin-manifests.js), catalogFromGraphSpec (C.vedavedFormat's, looked
 * up at each call) and the frozen stereoDemoGraphSpec (callers copy it before use).
 *
 * Needs the Rete vendor scripts (globals Rete, ReteAreaPlugin, ReteConnectionPlugin,
 * ReteRenderUtils) loaded before it and C.vedavedStdlibManifests. When a Rete global is
 * missing it logs an error and leaves the object out, so graph items show "bundle missing".
 */
(function (global) {
  'use strict';

  const C = global.Vantrel;
  const TAG = '[vedaved-lib]';
  const LIBRARY_GLOBALS = ['Rete', 'ReteAreaPlugin', 'ReteConnectionPlugin', 'ReteRenderUtils'];

  const CONTROL = '@vedaved/nodes-stdlib/channel-control';
  const PUBLISH = '@vedaved/nodes-stdlib/channel-publish';
  const SIM_DAQ = '@vedaved/nodes-stdlib/sim-daq';
  const EQ_BANDS = ['31', '62', '125', '250', '500', '1k', '2k', '4k', '8k', '16k'];
  const CONTROL_ROW = { y: 40, x: 40, step: 220 };
  const REST_ROW_Y = 280;

  function deepFreeze(value) {
    if (value && typeof value === 'object') {
      Object.values(value).forEach(deepFreeze);
      Object.freeze(value);
    }
    return value;
  }

  // The companion graph of the vintage stereo panel: the controls in a row, then two simulated
  // sources and three publishers; power's sample drives every publisher's enable.
  function stereoDemoGraphSpec() {
    const controls = [
      { id: 'power', config: { name: 'power', portType: 'Trigger', value: 'false' } },
      {
        id: 'source',
        config: {
          name: 'source', portType: 'Message',
          options: ['PHONO', 'TUNER', 'AUX', 'TAPE', 'MIC'], value: 'MIC',
        },
      },
      ...EQ_BANDS.map((band) => ({
        id: `eq.${band}`,
        config: {
          name: `eq.${band}`, portType: 'Sample', unit: 'dB',
          rangeMin: -12, rangeMax: 12, step: 0.5, value: '0',
        },
      })),
    ];
    const source = (id, frequencyHz) => ({
      id,
      type: SIM_DAQ,
      config: { waveform: 'sine', rateHz: 30, amplitude: 6, offset: -8, frequencyHz, unit: 'dB' },
    });
    const publisher = (name, rangeMin, rangeMax) => ({
      id: name,
      type: PUBLISH,
      config: { name, portType: 'Sample', unit: 'dB', rangeMin, rangeMax },
    });
    const rest = [
      source('src-l', 0.7),
      source('src-r', 0.83),
      publisher('meter.L', -20, 3),
      publisher('readout', -60, 6),
      publisher('meter.R', -20, 3),
    ];
    const nodes = [
      ...controls.map((c, i) => ({
        id: c.id,
        type: CONTROL,
        config: c.config,
        _editor: { x: CONTROL_ROW.x + i * CONTROL_ROW.step, y: CONTROL_ROW.y },
      })),
      ...rest.map((n, i) => ({
        ...n,
        _editor: { x: CONTROL_ROW.x + i * CONTROL_ROW.step, y: REST_ROW_Y },
      })),
    ];
    const wire = (from, fromPort, to, toPort) => ({
      from: { node: from, port: fromPort }, to: { node: to, port: toPort },
    });
    const publishers = ['meter.L', 'readout', 'meter.R'];
    const edges = [
      wire('src-l', 'out', 'meter.L', 'sample'),
      wire('src-l', 'out', 'readout', 'sample'),
      wire('src-r', 'out', 'meter.R', 'sample'),
      ...publishers.map((p) => wire('power', 'sample', p, 'enable')),
    ];
    return {
      vedavedGraphVersion: 2,
      nodes,
      edges,
      _editor: { version: 2, viewport: { x: 0, y: 0, k: 1 }, groups: [] },
    };
  }

  function catalogFromGraphSpec(spec) {
    const format = C && C.vedavedFormat;
    if (!format || typeof format.catalogFromGraphSpec !== 'function') {
      return { channels: [], faults: [] };
    }
    return format.catalogFromGraphSpec(spec);
  }

  function build() {
    const missing = LIBRARY_GLOBALS.filter((name) => !global[name]);
    if (missing.length) {
      console.error(`${TAG} ${missing.join(', ')} missing: the Vedaved graph editor is`
        + ' unavailable');
      return null;
    }
    const rete = global.Rete;
    const area = global.ReteAreaPlugin;
    const connection = global.ReteConnectionPlugin;
    const stdlib = C && Array.isArray(C.vedavedStdlibManifests) ? C.vedavedStdlibManifests : [];
    return {
      NodeEditor: rete.NodeEditor,
      ClassicPreset: rete.ClassicPreset,
      AreaPlugin: area.AreaPlugin,
      AreaExtensions: area.AreaExtensions,
      ConnectionPlugin: connection.ConnectionPlugin,
      ConnectionPresets: connection.Presets,
      RenderUtils: global.ReteRenderUtils,
      nodeManifests: stdlib.slice(),
      catalogFromGraphSpec,
      stereoDemoGraphSpec: deepFreeze(stereoDemoGraphSpec()),
    };
  }

  if (global.VedavedRete) throw new Error('window.VedavedRete is already defined');
  const lib = build();
  if (lib) global.VedavedRete = lib;
})(window);
