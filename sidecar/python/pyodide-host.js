'use strict';
// The Pyodide back-end on the sidecar's side: one worker thread holding the interpreter,
// started on the first run (that run is "cold") and ended by a reset. One run at a time.
// Stop sets the interrupt buffer (KeyboardInterrupt in the script) and ends the worker if it
// is still busy 2 s later. Session replies reach a waiting script through shared memory.

const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { Coalescer } = require('./runs');

const STOP_GRACE_MS = 2000;
const SESSION_BYTES = 1024 * 1024;
const WORKER = path.join(__dirname, 'pyodide-worker.js');
const MPL_BACKEND = path.join(__dirname, 'vantrel_mpl_backend.py');
const SESSION_CALLS = path.join(__dirname, 'vantrel_session.py');
const REQUIRED_FILES = ['pyodide.js', 'pyodide.asm.js', 'pyodide.asm.wasm', 'python_stdlib.zip',
  'pyodide-lock.json'];

function pyodideDir() {
  try {
    return path.dirname(require.resolve('pyodide/package.json'));
  } catch {
    return null;
  }
}

function packageVersion(dir) {
  try {
    return JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8')).version || null;
  } catch {
    return null;
  }
}

class PyodideRunner {
  /** options: events (EventHub), appDataDir (local wheels live in <appDataDir>/pyodide-packages) */
  constructor({ events, appDataDir }) {
    this._events = events;
    this._packageDir = path.join(appDataDir || '', 'pyodide-packages');
    this._dir = pyodideDir();
    this._worker = null;
    this._ready = false;
    this._run = null; // {id, streams, stopTimer, replies: [], waiting}
    this._interrupt = null;
    this._session = null;
  }

  has(id) {
    return Boolean(this._run && this._run.id === id);
  }

  _missingFile() {
    if (!this._dir) return 'pyodide';
    return REQUIRED_FILES.find((name) => !fs.existsSync(path.join(this._dir, name))) || null;
  }

  _localPackages() {
    try {
      return fs.readdirSync(this._packageDir).filter((name) => name.endsWith('.whl'));
    } catch {
      return [];
    }
  }

  async detect() {
    const missing = this._missingFile();
    if (missing) {
      return { found: false, interpreter: null, args: [], version: null, error: 'Pyodide not vendored' };
    }
    const version = packageVersion(this._dir);
    const extras = this._localPackages().length ? 'with local packages' : 'stdlib only';
    return { found: true, interpreter: 'pyodide', args: [], version: `Pyodide ${version} (${extras})` };
  }

  _emit(type, id, fields) {
    this._events.emit({ type: `python-${type}`, runId: id, ...fields });
  }

  _startWorker() {
    this._interrupt = new SharedArrayBuffer(4);
    this._session = new SharedArrayBuffer(8 + SESSION_BYTES);
    this._ready = false;
    const worker = new Worker(WORKER, {
      workerData: {
        indexURL: `${this._dir}${path.sep}`,
        packageDir: this._packageDir,
        mplBackend: MPL_BACKEND,
        sessionCalls: SESSION_CALLS,
        interrupt: this._interrupt,
        session: this._session,
      },
      stdout: true,
      stderr: true,
    });
    // The worker's own console goes nowhere; Python output comes as messages.
    worker.stdout.resume();
    worker.stderr.resume();
    worker.on('message', (message) => this._onMessage(worker, message));
    worker.on('error', (err) => this._onWorkerGone(worker, `Pyodide worker failed: ${err.message}`));
    worker.on('exit', () => this._onWorkerGone(worker, 'the Pyodide worker ended'));
    this._worker = worker;
    return worker;
  }

  _onMessage(worker, message) {
    if (worker !== this._worker) return;
    const run = this._run;
    switch (message.type) {
      case 'ready':
        this._ready = true;
        return;
      case 'out':
        if (run) run.streams[message.stream === 'stderr' ? 'stderr' : 'stdout'].push(Buffer.from(message.bytes));
        return;
      case 'figure':
        if (run) {
          this._flushOutput(run);
          this._emit('figure', run.id, { kind: message.kind, data: message.data });
        }
        return;
      case 'session':
        if (run) this._emit('session', run.id, { line: message.line });
        return;
      case 'recv':
        if (run) {
          run.waiting = true;
          this._deliverReply(run);
        }
        return;
      case 'done':
        this._finish('exit', { code: message.code });
        return;
      case 'boot-failed':
        // The next run tries a fresh worker.
        this._worker = null;
        this._ready = false;
        this._finish('error', { msg: message.msg });
        worker.terminate();
        return;
      case 'failed':
        this._finish('error', { msg: message.msg });
        return;
      default:
    }
  }

  _onWorkerGone(worker, msg) {
    if (worker !== this._worker) return;
    this._worker = null;
    this._ready = false;
    const run = this._run;
    if (!run) return;
    if (run.stopping) this._finish('exit', { code: 130 });
    else this._finish('error', { msg });
  }

  _flushOutput(run) {
    run.streams.stdout.flush(true);
    run.streams.stderr.flush(true);
  }

  _finish(kind, fields) {
    const run = this._run;
    if (!run) return;
    this._run = null;
    if (run.stopTimer) clearTimeout(run.stopTimer);
    this._flushOutput(run);
    this._emit(kind, run.id, fields);
  }

  _deliverReply(run) {
    if (!run.waiting || run.replies.length === 0) return;
    const bytes = Buffer.from(run.replies.shift(), 'utf8').subarray(0, SESSION_BYTES);
    const state = new Int32Array(this._session, 0, 2);
    new Uint8Array(this._session, 8).set(bytes);
    Atomics.store(state, 1, bytes.length);
    Atomics.store(state, 0, 1);
    Atomics.notify(state, 0);
    run.waiting = false;
  }

  async run(id, code, inputs, fullDisk) {
    const missing = this._missingFile();
    if (missing) return { success: false, error: 'Pyodide not vendored' };
    if (this._run) return { success: false, error: `the Pyodide worker is busy with ${this._run.id}` };
    const cold = !this._worker || !this._ready;
    const worker = this._worker || this._startWorker();
    const run = {
      id, replies: [], waiting: false, stopTimer: null, stopping: false,
      streams: {
        stdout: new Coalescer((data) => this._emit('stdout', id, { data })),
        stderr: new Coalescer((data) => this._emit('stderr', id, { data })),
      },
    };
    this._run = run;
    worker.postMessage({
      type: 'run', code, argv: inputs.argv, named: inputs.named, stdin: inputs.stdin, fullDisk,
    });
    return { success: true, interpreter: 'pyodide', cold };
  }

  kill(id) {
    const run = this._run;
    if (!run || run.id !== id || !this._worker) return false;
    run.stopping = true;
    Atomics.store(new Int32Array(this._interrupt), 0, 2); // SIGINT
    // A script waiting for a session reply wakes up and sees the interrupt.
    Atomics.notify(new Int32Array(this._session, 0, 2), 0);
    if (!run.stopTimer) {
      const worker = this._worker;
      run.stopTimer = setTimeout(() => {
        if (this._run === run) worker.terminate();
      }, STOP_GRACE_MS);
    }
    return true;
  }

  sessionWrite(id, line) {
    const run = this._run;
    if (!run || run.id !== id) return { success: false, error: `no running session: ${id}` };
    run.replies.push(line);
    this._deliverReply(run);
    return { success: true };
  }

  // Ends the worker; the next run starts a fresh interpreter.
  async reset() {
    const worker = this._worker;
    if (!worker) return;
    if (this._run) this._run.stopping = false;
    this._worker = null;
    this._ready = false;
    if (this._run) this._finish('error', { msg: 'the Pyodide worker was reset' });
    await worker.terminate();
  }
}

module.exports = { PyodideRunner };
