'use strict';
// Python runs in the real window over the real sidecar: a local run's text and its one
// "series" figure reach the run's handlers, Stop ends an endless loop with one onExit, and a
// Pyodide run starts cold in the sidecar's worker.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useCanvasApp } = require('./helpers/canvas');

// Debian's python3 (with numpy and matplotlib) before any user-level shim.
const PATH = `/usr/bin:${process.env.PATH || ''}`;

// Starts a run in the page; its handler calls are kept in window.__runs[key].
function startRun(app, key, code, backendId = 'local-cpython') {
  return app.evaluate((k, source, id) => {
    const runs = window.__runs || (window.__runs = {});
    const rec = { text: '', errText: '', figures: [], exits: [], errors: [], starts: [] };
    runs[k] = rec;
    const backend = window.Vantrel.pythonBackends.get(id);
    const handle = backend.run({}, source, { argv: [], named: {}, stdin: '' }, {
      onStdout: (t) => { rec.text += t; },
      onStderr: (t) => { rec.errText += t; },
      onFigure: (f) => rec.figures.push(f),
      onExit: (c) => rec.exits.push(c),
      onError: (m) => rec.errors.push(m),
      onStart: (info) => rec.starts.push(info),
    });
    rec.handle = handle;
    return handle.id;
  }, key, code, backendId);
}

const runOf = (app, key) => app.evaluate((k) => JSON.parse(JSON.stringify(window.__runs[k])), key);

async function waitFor(fn, what, ms = 30000) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe('python runs', { timeout: 120000 }, () => {
  const session = useCanvasApp({ env: { PATH } });

  it('delivers a local run\'s text and one series figure to its handlers', async () => {
    const { app } = session;
    const id = await startRun(app, 'plot', [
      'import matplotlib.pyplot as plt',
      'print("before")',
      'plt.plot([1, 2], [3, 4])',
      'plt.show()',
      'print("after")',
    ].join('\n'));
    assert.match(id, /^py_\d+_\d+$/);
    const run = await waitFor(async () => {
      const r = await runOf(app, 'plot');
      return r.exits.length || r.errors.length ? r : null;
    }, 'the plot run to end');
    assert.deepEqual(run.errors, [], run.errText);
    assert.deepEqual(run.exits, [0], run.errText);
    assert.equal(run.text, 'before\nafter\n');
    assert.equal(run.figures.length, 1);
    assert.equal(run.figures[0].kind, 'series');
    const chart = JSON.parse(run.figures[0].data);
    assert.equal(chart.vantrelChart, 1);
    assert.deepEqual(chart.series[0].points, [[1, 3], [2, 4]]);
    assert.equal(run.starts[0].interpreter, '/usr/bin/python3');
  });

  it('Stop ends an endless loop with exactly one onExit', async () => {
    const { app } = session;
    await startRun(app, 'loop', 'import time\nprint("ready", flush=True)\nwhile True: time.sleep(0.01)');
    await waitFor(async () => (await runOf(app, 'loop')).text.includes('ready'), 'the loop to start');
    const stopped = await app.evaluate(() => {
      const rec = window.__runs.loop;
      return window.Vantrel.pythonBackends.get('local-cpython').stop(rec.handle);
    });
    assert.equal(stopped, true);
    await waitFor(async () => (await runOf(app, 'loop')).exits.length > 0, 'the loop to end');
    await new Promise((r) => setTimeout(r, 500));
    const run = await runOf(app, 'loop');
    assert.deepEqual(run.exits, [143]);
    assert.deepEqual(run.errors, []);
  });

  it('runs Pyodide offline in the sidecar, cold on its first run', async () => {
    const { app } = session;
    const id = await startRun(app, 'pyodide', 'print(sum(range(10)))', 'pyodide');
    assert.match(id, /^pyd_\d+_1$/);
    const run = await waitFor(async () => {
      const r = await runOf(app, 'pyodide');
      return r.exits.length || r.errors.length ? r : null;
    }, 'the Pyodide run to end', 60000);
    assert.deepEqual(run.errors, [], run.errText);
    assert.equal(run.text, '45\n');
    assert.deepEqual(run.starts, [{ interpreter: 'pyodide', cold: true }]);
  });
});
