'use strict';
// The Pyodide back-end (being written): answers as absent until the worker lands.
class PyodideRunner {
  constructor() {}
  has() { return false; }
  async detect() { return { found: false, interpreter: null, args: [], version: null, error: 'Pyodide not vendored' }; }
  async run() { return { success: false, error: 'Pyodide not vendored' }; }
  kill() { return false; }
  sessionWrite() { return { success: false }; }
  async reset() {}
}
module.exports = { PyodideRunner };
