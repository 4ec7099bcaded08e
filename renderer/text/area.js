/*
 * The sheets area: the spreadsheet box and its live float. Loaded the first time a page holds
 * a spreadsheet or a table typed in a box becomes one. Needs core-areas.js.
 */
(function (C) {
  'use strict';

  C.areas.register({
    name: 'sheets',
    label: 'Spreadsheet',
    scripts: ['text/spreadsheet.js', 'text/sheet-float.js'],
    kinds: ['spreadsheet'],
    words: ['spreadsheet'],
  });
})(window.Vantrel);
