/*
 * The circuits area: the schematic box with its parts library and SPICE netlists, schematic
 * capture, and simulation in the page (the ngspice engine in a worker). Loaded the first time
 * a page holds a schematic or capture box, the word or tile makes one, or a SPICE library is
 * dropped. Needs core-areas.js.
 */
(function (C) {
  'use strict';

  C.areas.register({
    name: 'circuits',
    label: 'Schematic',
    scripts: [
      'circuits/schematic-model.js',
      'circuits/spice-lib-parser.js',
      'circuits/spice-parts-builtin.js',
      'circuits/schematic-parts-library.js',
      'circuits/schematic-box-rules.js',
      'circuits/schematic-box-edits.js',
      'circuits/schematic-box-draw.js',
      'circuits/schematic-box-pointer.js',
      'circuits/schematic-box-sim.js',
      'circuits/schematic-box-results.js',
      'circuits/schematic-box-cir.js',
      'circuits/schematic-box-inspector.js',
      'circuits/schematic-box-body.js',
      'circuits/schematic-box.js',
      'circuits/schematic-capture.js',
      'circuits/eecircuit-loader.js',
      'circuits/schematic-spice.js',
      'circuits/schematic-spice-import.js',
      'circuits/schematic-sim.js',
      'circuits/schematic-sim-results.js',
    ],
    kinds: ['schematic', 'capture'],
    words: ['schematic', 'capture'],
    drops: ['.lib', '.mod', '.spi', '.cir', '.fam'],
  });
})(window.Vantrel);
