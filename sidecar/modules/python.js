'use strict';
// Python runs: `python-detect`, `python-run`, `python-kill`, `python-session-write` and
// `python-reset`. The back-end null (or "local-cpython") runs the system's Python in a child
// process; "pyodide" runs in the Pyodide worker. Output, figures, session lines and the end
// come back as python-* events by run id; each run ends with one python-exit or python-error.

const fs = require('node:fs');
const local = require('../python/local');
const { RunTable } = require('../python/runs');
const { PyodideRunner } = require('../python/pyodide-host');

const PYODIDE = 'pyodide';

function isPyodide(backend) {
  return backend === PYODIDE;
}

module.exports = {
  name: 'python',
  sessionLines,
  register(ops, ctx) {
    const runs = new RunTable({
      prefix: 'python', idKey: 'runId', events: ctx.events, children: ctx.children,
    });
    const pyodide = new PyodideRunner({ events: ctx.events, appDataDir: ctx.appDataDir });
    ctx.onShutdown(() => {
      runs.killAll();
      return pyodide.reset();
    });

    ops.register('python-detect', async (payload) => {
      const backend = payload && payload.backend;
      if (isPyodide(backend)) return pyodide.detect();
      return local.detect();
    });

    ops.register('python-run', async (payload) => {
      const p = payload || {};
      if (typeof p.runId !== 'string' || p.runId === '') {
        return { success: false, error: 'runId must be a non-empty string' };
      }
      if (typeof p.code !== 'string') return { success: false, error: 'code must be a string' };
      if (runs.has(p.runId) || pyodide.has(p.runId)) {
        return { success: false, error: `run id already running: ${p.runId}` };
      }
      const inputs = local.normaliseInputs(p.inputs);
      if (isPyodide(p.backend)) return pyodide.run(p.runId, p.code, inputs, p.fullDisk === true);
      return runLocal(runs, p, inputs);
    });

    ops.register('python-kill', async (payload) => {
      const id = payload && payload.runId;
      if (typeof id !== 'string') return false;
      if (pyodide.has(id)) return pyodide.kill(id);
      return runs.kill(id);
    });

    ops.register('python-session-write', async (payload) => {
      const p = payload || {};
      if (typeof p.runId !== 'string' || typeof p.line !== 'string') {
        return { success: false, error: 'runId and line must be strings' };
      }
      if (pyodide.has(p.runId)) return pyodide.sessionWrite(p.runId, p.line);
      const run = runs.get(p.runId);
      const pipe = run && run.child && run.child.stdio[4];
      if (!pipe || pipe.destroyed || !pipe.writable) {
        return { success: false, error: `no running session: ${p.runId}` };
      }
      pipe.write(`${p.line.replace(/\n/g, ' ')}\n`);
      return { success: true };
    });

    ops.register('python-reset', async () => {
      await pyodide.reset();
      return { success: true };
    });
  },
};

async function runLocal(runs, p, inputs) {
  runs.reserve(p.runId);
  const found = await local.detect();
  if (!found.found) {
    setImmediate(() => runs.fail(p.runId, found.error));
    return { success: false, error: found.error };
  }
  const cwd = typeof p.cwd === 'string' && p.cwd !== '' ? p.cwd : null;
  if (cwd && !isFolder(cwd)) {
    const msg = `working folder not found: ${cwd}`;
    setImmediate(() => runs.fail(p.runId, msg));
    return { success: false, error: msg };
  }
  let prepared;
  try {
    prepared = local.prepare(p.code, inputs, cwd);
  } catch (err) {
    const msg = `could not prepare the run: ${err.message}`;
    setImmediate(() => runs.fail(p.runId, msg));
    return { success: false, error: msg };
  }
  runs.start(p.runId, {
    command: found.interpreter,
    args: ['-u', local.BOOT, prepared.script, ...inputs.argv],
    cwd: prepared.cwd,
    env: prepared.env,
    stdin: inputs.stdin,
    // Descriptor 3: session lines from the script; 4: the page's replies to it.
    extraStdio: ['pipe', 'pipe'],
    cleanup: prepared.cleanup,
    onStarted: (child) => {
      const sessionOut = child.stdio[3];
      const replies = child.stdio[4];
      if (replies) replies.on('error', () => {});
      if (!sessionOut) return;
      sessionOut.on('error', () => {});
      const lines = sessionLines((line) => {
        if (runs.has(p.runId)) runs.emit('session', p.runId, { line });
      });
      sessionOut.setEncoding('utf8');
      sessionOut.on('data', lines.feed);
      sessionOut.on('end', lines.end);
    },
  });
  return { success: true, interpreter: found.interpreter, version: found.version };
}

// Session lines from a script, each handed on whole; a line longer than MAX_SESSION_LINE is
// dropped as it streams, never held (a picture's Base64 fits well below it).
const MAX_SESSION_LINE = 64 * 1024 * 1024;

function sessionLines(onLine, limit = MAX_SESSION_LINE) {
  let parts = [];
  let size = 0;
  let dropping = false;
  const take = (text) => {
    if (dropping) return;
    size += text.length;
    if (size > limit) {
      parts = [];
      size = 0;
      dropping = true;
      return;
    }
    parts.push(text);
  };
  const emit = () => {
    if (!dropping) {
      let line = parts.join('');
      if (line.endsWith('\r')) line = line.slice(0, -1);
      onLine(line);
    }
    parts = [];
    size = 0;
    dropping = false;
  };
  return {
    feed(chunk) {
      let rest = String(chunk);
      for (let at = rest.indexOf('\n'); at >= 0; at = rest.indexOf('\n')) {
        take(rest.slice(0, at));
        emit();
        rest = rest.slice(at + 1);
      }
      if (rest) take(rest);
    },
    end() {
      if (size || dropping) emit();
    },
  };
}

function isFolder(dir) {
  try {
    return fs.statSync(dir).isDirectory();
  } catch {
    return false;
  }
}
