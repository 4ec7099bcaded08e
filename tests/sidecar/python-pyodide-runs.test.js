'use strict';
// Pyodide runs over the sidecar's protocol: offline, standard library only, cold then warm,
// inputs and the vantrel builtin, tracebacks, the missing-package note, stop and reset.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const python = require('../../sidecar/modules/python');
const { startRunSidecar, until } = require('./python-helpers');

const pyodideRun = (op, runId, code, extra = {}) => op('python-run', {
  runId, code, cwd: null, inputs: {}, backend: 'pyodide', fullDisk: false, ...extra,
});

test('the Pyodide worker: detection, cold and warm runs, inputs, errors, stop and reset', async (t) => {
  const appData = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-pyodide-'));
  t.after(() => fs.rmSync(appData, { recursive: true, force: true }));
  const { op, endOf, textOf, parsed } = await startRunSidecar(t, [python], { appDataDir: appData });

  const detected = await op('python-detect', { backend: 'pyodide' });
  assert.equal(detected.found, true);
  assert.match(detected.version, /^Pyodide 0\.29\.\d+ \(stdlib only\)$/);

  const first = await pyodideRun(op, 'pyd_1_1', 'print(sum(range(10)))');
  assert.deepEqual(first, { success: true, interpreter: 'pyodide', cold: true });
  let events = await endOf('python', 'runId', 'pyd_1_1', 60000);
  assert.equal(textOf(events, 'python-stdout'), '45\n');
  assert.deepEqual(events.at(-1), { type: 'python-exit', runId: 'pyd_1_1', code: 0 });

  const second = await pyodideRun(op, 'pyd_1_2', [
    'import os, sys, json',
    'print(sys.argv[1:])',
    'print(json.loads(os.environ["VANTREL_INPUTS"])["a"], vantrel.named["a"])',
    'print(input())',
    'x = 1',
    '1/0',
  ].join('\n'), { inputs: { argv: ['x y'], named: { a: '1' }, stdin: 's' } });
  assert.equal(second.cold, false);
  events = await endOf('python', 'runId', 'pyd_1_2');
  assert.equal(textOf(events, 'python-stdout'), "['x y']\n1 1\ns\n");
  const stderr = textOf(events, 'python-stderr');
  assert.match(stderr, /File "main\.py", line 6/);
  assert.doesNotMatch(stderr, /_pyodide/);
  assert.deepEqual(events.at(-1), { type: 'python-exit', runId: 'pyd_1_2', code: 1 });

  // A wheel whose hash does not match the lock file is never loaded (nor fetched instead).
  const lock = JSON.parse(fs.readFileSync(require.resolve('pyodide/pyodide-lock.json'), 'utf8'));
  fs.mkdirSync(path.join(appData, 'pyodide-packages'));
  fs.writeFileSync(path.join(appData, 'pyodide-packages', lock.packages.numpy.file_name), 'not a wheel');
  await pyodideRun(op, 'pyd_1_3', 'import numpy');
  events = await endOf('python', 'runId', 'pyd_1_3');
  const note = textOf(events, 'python-stderr');
  assert.match(note, /ModuleNotFoundError/);
  assert.ok(note.endsWith('numpy is not available in the Pyodide back-end offline; use Local CPython\n'), note);

  // The memory file system: nothing of the real home shows.
  await pyodideRun(op, 'pyd_1_4', 'import os\nprint(os.getcwd(), os.path.exists(os.path.expanduser("~/.bashrc")))');
  events = await endOf('python', 'runId', 'pyd_1_4');
  assert.equal(textOf(events, 'python-stdout'), '/home/pyodide False\n');

  await pyodideRun(op, 'pyd_1_4b', 'import os\nprint(os.getcwd())', { fullDisk: true });
  events = await endOf('python', 'runId', 'pyd_1_4b');
  assert.equal(textOf(events, 'python-stdout'), `${os.homedir()}\n`, 'full disk: the real home at its path');

  // Stop: a busy loop gets KeyboardInterrupt; one end event.
  await pyodideRun(op, 'pyd_1_5', 'print("go", flush=True)\nwhile True: pass');
  await until(() => parsed().some((e) => e.runId === 'pyd_1_5' && e.type === 'python-stdout'), 'the loop to start', 30000);
  assert.equal((await pyodideRun(op, 'pyd_1_6', 'pass')).success, false, 'one run at a time');
  assert.equal(await op('python-kill', { runId: 'pyd_1_5' }), true);
  events = await endOf('python', 'runId', 'pyd_1_5');
  assert.deepEqual(events.filter((e) => e.type === 'python-exit' || e.type === 'python-error'),
    [{ type: 'python-exit', runId: 'pyd_1_5', code: 130 }]);

  // Reset ends the worker: the next run is cold again.
  assert.deepEqual(await op('python-reset'), { success: true });
  const afterReset = await pyodideRun(op, 'pyd_1_7', 'print(2)');
  assert.equal(afterReset.cold, true);
  events = await endOf('python', 'runId', 'pyd_1_7', 60000);
  assert.equal(textOf(events, 'python-stdout'), '2\n');
});

test('session lines and replies through the worker', async (t) => {
  const { op, endOf, textOf, parsed } = await startRunSidecar(t, [python]);
  await pyodideRun(op, 'pyd_s', 'vantrel.session_send({"op": "hi"})\nprint("got", vantrel.session_recv())');
  await until(() => parsed().some((e) => e.type === 'python-session'), 'the session line', 60000);
  assert.deepEqual(parsed().find((e) => e.type === 'python-session'), { type: 'python-session', runId: 'pyd_s', line: '{"op": "hi"}' });
  assert.deepEqual(await op('python-session-write', { runId: 'pyd_s', line: '[1, 2]' }), { success: true });
  const events = await endOf('python', 'runId', 'pyd_s');
  assert.equal(textOf(events, 'python-stdout'), 'got [1, 2]\n');
});
