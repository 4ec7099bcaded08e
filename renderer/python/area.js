/*
 * The Python area: the run back-ends (the system's python3 through the sidecar, Pyodide, a
 * CircuitPython board), the figure sentinel and shell quoting. Loaded the first time a Python
 * word or tile is used. Needs core-areas.js.
 */
(function (C) {
  'use strict';

  C.areas.register({
    name: 'python',
    label: 'Python',
    scripts: [
      'python/shell-quote.js',
      'python/python-figure-sentinel.js',
      'python/python-backends.js',
      'python/python-backend-board.js',
      'python/python-backend-pyodide.js',
    ],
    words: ['python', 'circuitpython', 'terminal'],
  });
})(window.Vantrel);
