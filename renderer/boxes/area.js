/*
 * Two areas of boxes. "cad": the 2-D CAD box with physics, fluids and stock solids, and its
 * live float. "boxes": the least boxes (card stacks,
 * instruments and the pedal wizard, the word processor, the document builder, charts, the
 * decision matrix and the statistics box). Each loads the first time a page holds one of its
 * kinds or its word or tile makes one. The box base, the palette and the user menus (the
 * wrap-menu editor and inspector, which serve every box) stay in the page from the start. Needs core-areas.js.
 */
(function (C) {
  'use strict';

  C.areas.register({
    name: 'cad',
    label: 'CAD 2D',
    scripts: [
      'boxes/fluid-solver.js',
      'boxes/cad2d-core.js',
      'boxes/cad2d-tools.js',
      'boxes/cad2d-physics.js',
      'boxes/cad2d-fluid.js',
      'boxes/cad2d-stock.js',
      'boxes/cad2d-float-sync.js',
    ],
    kinds: ['cad2d', 'stock', 'fluidsim', 'windtunnel'],
    words: ['cad2d', 'stock', 'fluidsim', 'windtunnel'],
  });

  C.areas.register({
    name: 'boxes',
    label: 'Boxes',
    scripts: [
      'boxes/card-script.js',
      'boxes/one-bit.js',
      'boxes/vantrelcard.js',
      'boxes/instruments.js',
      'boxes/wizard.js',
      'boxes/vantrelperfect.js',
      'boxes/pdfdoc.js',
      'boxes/pdf-extract-editor.js',
      'boxes/charts.js',
      'boxes/decision-matrix.js',
      'boxes/stats-box.js',
    ],
    kinds: ['vantrelcard', 'signal', 'scope', 'dcpower', 'guitar', 'goniometer', 'wizard',
      'vantrelperfect', 'pdfdoc', 'charts', 'decisionmatrix', 'stats'],
    words: ['vantrelcard', 'signal', 'scope', 'dcpower', 'guitar', 'goniometer', 'wizard', 'efx',
      'vantrelperfect', 'pdfdoc', 'charts', 'decisionmatrix', 'stats'],
  });
})(window.Vantrel);
