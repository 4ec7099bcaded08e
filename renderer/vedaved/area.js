/*
 * The Vedaved area: the graph format and runtime bridge, the node-graph editing pieces on the
 * Rete library, the graph editor and the graph item. Loaded the first time a page holds a
 * graph, the word or tile makes one, or a graph file is dropped. Needs core-areas.js.
 */
(function (C) {
  'use strict';

  C.areas.register({
    name: 'vedaved',
    label: 'Vedaved',
    scripts: [
      'vedaved/vedaved-stdlib-manifests.js',
      'vedaved/vedaved-format.js',
      'vedaved/vedaved-runtime-bridge.js',
      'vendor/rete/rete.min.js',
      'vendor/rete-area-plugin/rete-area-plugin.min.js',
      'vendor/rete-connection-plugin/rete-connection-plugin.min.js',
      'vendor/rete-render-utils/rete-render-utils.min.js',
      'vedaved/vedaved-lib.js',
      'vedaved/vedaved-plugin-manifests.js',
      'vedaved/vedaved-palette-find.js',
      'vedaved/vedaved-node-palette.js',
      'vedaved/vedaved-selection.js',
      'vedaved/vedaved-minimap.js',
      'vedaved/vedaved-subgraph.js',
      'vedaved/vedaved-panel-spawn.js',
      'vedaved/vedaved-category-style.js',
      'vedaved/vedaved-graph-cards.js',
      'vedaved/vedaved-graph-wires.js',
      'vedaved/vedaved-graph-groups.js',
      'vedaved/vedaved-graph-setup.js',
      'vedaved/vedaved-graph-connections.js',
      'vedaved/vedaved-graph-nodes.js',
      'vedaved/vedaved-graph-spec.js',
      'vedaved/vedaved-graph-select.js',
      'vedaved/vedaved-graph-frames.js',
      'vedaved/vedaved-graph-view.js',
      'vedaved/vedaved-graph-events.js',
      'vedaved/vedaved-graph.js',
      'vedaved/vedaved-item.js',
    ],
    kinds: ['vedaved-graph'],
    words: ['vedaved'],
    drops: ['.json', '.panel'],
  });
})(window.Vantrel);
