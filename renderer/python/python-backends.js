/*
 * Python run back-ends: registers C.pythonBackends (the registry, default "local-cpython")
 * with the local back-end, which runs code on the system's Python through the sidecar. Needs
 * C.api (pythonDetect, pythonRun, pythonKill and the python-* listeners) at the moment of use
 * and C.pythonFigureSentinel for the figure lines of local runs.
 *
 * A back-end is {label, capabilities, detect(item), run(item, code, inputs, handlers),
 * stop(handle), reset?()}. run returns the handle {id, backendId} at once; the run's events
 * reach only its own handlers, and each run ends with exactly one onExit or onError.
 * The registry also offers createRunRouter, the event routing the local and Pyodide
 * back-ends share: each keeps its own table of runs and acts only on ids in it.
 */
(function (C) {
  'use strict';

  const TAG = '[python-backends]';
  const DEFAULT_ID = 'local-cpython';
  const backends = new Map();
  const api = () => C.api || null;

  function register(id, backend) {
    if (!id || !backend) return;
    if (backends.has(id)) console.warn(`${TAG} back-end ${id} registered again; the new one replaces it`);
    backend.id = id;
    backends.set(id, backend);
  }

  function get(id) {
    return backends.get(id) || backends.get(DEFAULT_ID) || null;
  }

  function call(fn, ...args) {
    try {
      return Promise.resolve(fn(...args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  function messageOf(err, fallback) {
    if (err && typeof err === 'object' && err.message) return String(err.message);
    if (typeof err === 'string' && err) return err;
    return fallback;
  }

  /**
   * The run table and event listeners of one back-end. options:
   *   figures   true: standard output goes through a figure decoder (local runs);
   *             false: stdout chunks pass unchanged and python-figure events are taken.
   * Returns {add(id, handlers), has(id), fail(id, message), listen()}.
   */
  function createRunRouter(options) {
    const runs = new Map(); // id -> {handlers, decoder}
    let listening = false;

    const safely = (fn, ...args) => {
      if (typeof fn !== 'function') return;
      try {
        fn(...args);
      } catch (err) {
        console.error(`${TAG} run handler failed:`, err);
      }
    };
    const decoderOf = (run) => {
      if (!run.decoder) run.decoder = C.pythonFigureSentinel.createDecoder();
      return run.decoder;
    };
    const flush = (run) => {
      if (run.decoder) run.decoder.flush((text) => safely(run.handlers.onStdout, text));
    };
    const end = (id) => {
      const run = runs.get(id);
      if (!run) return null;
      if (options.figures) flush(run);
      runs.delete(id);
      return run;
    };

    function listen() {
      const bridge = api();
      if (listening || !bridge) return;
      listening = true;
      const on = (member, fn) => {
        if (typeof bridge[member] === 'function') bridge[member](fn);
      };
      on('onPythonStdout', (id, data) => {
        const run = runs.get(id);
        if (!run) return;
        if (!options.figures) {
          safely(run.handlers.onStdout, data);
          return;
        }
        decoderOf(run).feed(data, (text) => safely(run.handlers.onStdout, text),
          (figure) => safely(run.handlers.onFigure, figure));
      });
      on('onPythonStderr', (id, data) => {
        const run = runs.get(id);
        if (run) safely(run.handlers.onStderr, data);
      });
      if (!options.figures) {
        on('onPythonFigure', (id, figure) => {
          const run = runs.get(id);
          if (run) safely(run.handlers.onFigure, { kind: figure && figure.kind, data: figure && figure.data });
        });
      }
      on('onPythonSession', (id, line) => {
        const run = runs.get(id);
        if (run) safely(run.handlers.onSession, line);
      });
      on('onPythonExit', (id, code) => {
        const run = end(id);
        if (run) safely(run.handlers.onExit, code);
      });
      on('onPythonError', (id, msg) => {
        const run = end(id);
        if (run) safely(run.handlers.onError, msg);
      });
    }

    return {
      add(id, handlers) {
        runs.set(id, { handlers: handlers || {}, decoder: null });
      },
      has: (id) => runs.has(id),
      // A start that failed: the run goes first, so late events for it are ignored.
      fail(id, message) {
        const run = end(id);
        if (run) safely(run.handlers.onError, message);
      },
      listen,
    };
  }

  // ---------------------------------------------------------------------------------------
  // The local back-end

  const localRuns = createRunRouter({ figures: true });
  let localCounter = 0;

  const local = {
    label: 'Local CPython',
    capabilities: { stop: true, detect: true, reset: false, figures: true, board: false },

    detect() {
      const bridge = api();
      if (!bridge || typeof bridge.pythonDetect !== 'function') {
        return Promise.resolve({ found: false, label: 'Python detection unavailable' });
      }
      return call(bridge.pythonDetect).then((reply) => {
        if (!reply || typeof reply !== 'object' || reply.code) {
          return { found: false, label: 'Python detection failed' };
        }
        if (!reply.found) return { found: false, label: 'Python not found on PATH' };
        return {
          found: true,
          label: reply.version || `Python (${reply.interpreter})`,
          interpreter: reply.interpreter,
          version: reply.version,
        };
      }, () => ({ found: false, label: 'Python detection failed' }));
    },

    run(item, code, inputs, handlers) {
      localCounter += 1;
      const id = `py_${Date.now()}_${localCounter}`;
      const h = handlers || {};
      localRuns.add(id, h);
      localRuns.listen();
      const bridge = api();
      if (!bridge || typeof bridge.pythonRun !== 'function') {
        localRuns.fail(id, 'Python run unavailable');
        return { id, backendId: local.id || DEFAULT_ID };
      }
      call(bridge.pythonRun, id, code, null, inputs).then((reply) => {
        if (!reply || !reply.success) {
          localRuns.fail(id, (reply && reply.error) || 'Python run failed');
          return;
        }
        if (reply.interpreter && localRuns.has(id) && typeof h.onStart === 'function') {
          h.onStart({ interpreter: reply.interpreter });
        }
      }, (err) => localRuns.fail(id, messageOf(err, 'Python run failed')));
      return { id, backendId: local.id || DEFAULT_ID };
    },

    stop(handle) {
      const bridge = api();
      if (!handle || !bridge || typeof bridge.pythonKill !== 'function') return Promise.resolve(false);
      return call(bridge.pythonKill, handle.id).then(Boolean, () => false);
    },
  };

  C.pythonBackends = {
    DEFAULT_ID,
    register,
    get,
    has: (id) => backends.has(id),
    list: () => Array.from(backends.values()),
    createRunRouter,
  };
  register(DEFAULT_ID, local);
})(window.Vantrel);
