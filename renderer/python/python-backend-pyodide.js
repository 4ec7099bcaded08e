/*
 * The Pyodide back-end: registers "pyodide" in C.pythonBackends. Runs go to the sidecar's
 * Pyodide worker (a WebAssembly CPython; offline it holds the standard library only). Needs
 * C.pythonBackends (its createRunRouter) and C.api (pythonDetect, pythonRun, pythonKill,
 * pythonReset and the python-* listeners) at the moment of use.
 *
 * Standard output passes unchanged; figures arrive as python-figure events. The item's
 * `_fullDisk` flag mounts the real file system into the worker instead of a memory one.
 */
(function (C) {
  'use strict';

  if (!C.pythonBackends) return;
  const ID = 'pyodide';
  const api = () => C.api || null;
  const runs = C.pythonBackends.createRunRouter({ figures: false });
  let counter = 0;

  function call(fn, ...args) {
    try {
      return Promise.resolve(fn(...args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  const pyodide = {
    label: 'Pyodide',
    capabilities: { stop: true, detect: true, reset: true, figures: true, board: false },

    detect() {
      const bridge = api();
      if (!bridge || typeof bridge.pythonDetect !== 'function') {
        return Promise.resolve({ found: false, label: 'Pyodide detection unavailable' });
      }
      return call(bridge.pythonDetect, ID).then((reply) => {
        if (!reply || typeof reply !== 'object' || reply.code) {
          return { found: false, label: 'Pyodide detection failed' };
        }
        if (!reply.found) return { found: false, label: reply.error || 'Pyodide not vendored' };
        return {
          found: true,
          label: reply.version || 'Pyodide',
          interpreter: reply.interpreter,
          version: reply.version,
        };
      }, () => ({ found: false, label: 'Pyodide detection failed' }));
    },

    run(item, code, inputs, handlers) {
      counter += 1;
      const id = `pyd_${Date.now()}_${counter}`;
      const h = handlers || {};
      runs.add(id, h);
      runs.listen();
      const bridge = api();
      if (!bridge || typeof bridge.pythonRun !== 'function') {
        runs.fail(id, 'Pyodide run unavailable');
        return { id, backendId: ID };
      }
      const fullDisk = Boolean(item && item._fullDisk);
      call(bridge.pythonRun, id, code, null, inputs, ID, { fullDisk }).then((reply) => {
        if (!reply || !reply.success) {
          runs.fail(id, (reply && reply.error) || 'Pyodide run failed');
          return;
        }
        if (runs.has(id) && typeof h.onStart === 'function') {
          h.onStart({ interpreter: reply.interpreter || 'pyodide', cold: Boolean(reply.cold) });
        }
      }, (err) => runs.fail(id, (err && err.message) || String(err || 'Pyodide run failed')));
      return { id, backendId: ID };
    },

    stop(handle) {
      const bridge = api();
      if (!handle || !bridge || typeof bridge.pythonKill !== 'function') return Promise.resolve(false);
      return call(bridge.pythonKill, handle.id).then(Boolean, () => false);
    },

    reset() {
      const bridge = api();
      if (!bridge || typeof bridge.pythonReset !== 'function') return Promise.resolve({ success: false });
      return call(bridge.pythonReset).then((r) => r, (err) => ({ success: false, error: String(err) }));
    },
  };

  C.pythonBackends.register(ID, pyodide);
})(window.Vantrel);
