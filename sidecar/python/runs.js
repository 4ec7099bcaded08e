'use strict';
// Child processes whose output becomes events: Python runs and terminal commands. Each run
// leads its own process group, so a kill reaches whatever it started; its output is decoded
// as streaming UTF-8 and coalesced into events; it ends with exactly one exit or error event.

const { spawn } = require('node:child_process');
const os = require('node:os');
const { StringDecoder } = require('node:string_decoder');

const COALESCE_MS = 30;
const COALESCE_BYTES = 64 * 1024;
const KILL_GRACE_MS = 2000;

// The exit code a run reports: its own, or 128 + the number of the signal that ended it.
function exitCode(code, signal) {
  if (typeof code === 'number') return code;
  const number = signal ? os.constants.signals[signal] : undefined;
  return typeof number === 'number' ? 128 + number : 1;
}

// Gathers decoded text and hands it on at most every COALESCE_MS, or at once when
// COALESCE_BYTES have gathered.
class Coalescer {
  constructor(send) {
    this._send = send;
    this._decoder = new StringDecoder('utf8');
    this._text = '';
    this._timer = null;
  }

  push(chunk) {
    this._text += this._decoder.write(chunk);
    if (Buffer.byteLength(this._text) >= COALESCE_BYTES) this.flush();
    else if (this._text && !this._timer) this._timer = setTimeout(() => this.flush(), COALESCE_MS);
  }

  // `end`: the stream is over; a partial character left in the decoder goes out as U+FFFD.
  flush(end = false) {
    if (this._timer) clearTimeout(this._timer);
    this._timer = null;
    if (end) this._text += this._decoder.end();
    if (!this._text) return;
    const text = this._text;
    this._text = '';
    this._send(text);
  }
}

/**
 * The runs of one kind, by id. options:
 *   prefix   event family ("python" or "terminal")
 *   idKey    the id's member in events ("runId" or "commandId")
 *   events   the EventHub
 *   children the sidecar's ChildSet (so shutdown ends the runs too)
 */
class RunTable {
  constructor({ prefix, idKey, events, children }) {
    this._prefix = prefix;
    this._idKey = idKey;
    this._events = events;
    this._children = children;
    this._runs = new Map();
  }

  has(id) {
    return this._runs.has(id);
  }

  get(id) {
    return this._runs.get(id) || null;
  }

  get size() {
    return this._runs.size;
  }

  emit(type, id, fields) {
    this._events.emit({ type: `${this._prefix}-${type}`, [this._idKey]: id, ...fields });
  }

  // Reserves an id until start or end is called; false when a run of that id is alive.
  reserve(id) {
    if (this._runs.has(id)) return false;
    this._runs.set(id, { id, child: null, ended: false, killTimer: null });
    return true;
  }

  // Ends a reserved run with an error event (the start failed before a process existed).
  fail(id, msg, cleanup) {
    const run = this._runs.get(id);
    if (!run || run.ended) return;
    run.ended = true;
    this._runs.delete(id);
    if (cleanup) cleanup();
    this.emit('error', id, { msg });
  }

  /**
   * Spawns the run's process in its own group. options:
   *   command, args, cwd, env    as for spawn
   *   stdin                      text written to standard input, which is then closed
   *   extraStdio                 further pipes (descriptors 3 and up)
   *   onStarted(child)           after spawn, before any output
   *   cleanup()                  once, after the end event's data is known
   * Returns the child.
   */
  start(id, options) {
    const run = this._runs.get(id);
    const stdio = ['pipe', 'pipe', 'pipe', ...(options.extraStdio || [])];
    let child;
    try {
      child = spawn(options.command, options.args || [], {
        cwd: options.cwd,
        env: options.env,
        stdio,
        detached: true,
      });
    } catch (err) {
      // Arguments spawn refuses outright (a NUL byte in a value): the run ends here.
      setImmediate(() => this.fail(id, `could not start ${options.command}: ${err.message}`,
        options.cleanup));
      return null;
    }
    run.child = child;
    this._children.track(child, { group: true });

    const streams = [];
    const output = (stream, type) => {
      const coalescer = new Coalescer((data) => {
        if (!run.ended) this.emit(type, id, { data });
        this._holdWhileBehind(streams);
      });
      stream.on('data', (chunk) => coalescer.push(chunk));
      streams.push({ stream, coalescer });
    };
    output(child.stdout, 'stdout');
    output(child.stderr, 'stderr');

    child.stdin.on('error', () => {}); // a script that never reads its input
    child.stdin.end(options.stdin || '');

    let finished = false;
    const finish = (fields, type) => {
      if (finished) return;
      finished = true;
      for (const { coalescer } of streams) coalescer.flush(true);
      // A pending SIGKILL stays: a group member that ignored SIGTERM still goes.
      this._runs.delete(id);
      run.ended = true;
      if (options.cleanup) options.cleanup();
      this.emit(type, id, fields);
    };
    child.on('error', (err) => finish({ msg: `could not start ${options.command}: ${err.message}` },
      'error'));
    // 'close' waits for the pipes too, so no output is lost after the end event.
    child.on('close', (code, signal) => finish({ code: exitCode(code, signal) }, 'exit'));
    if (options.onStarted && child.pid) options.onStarted(child);
    return child;
  }

  // SIGTERM to the run's group, SIGKILL 2 s later if it still runs. True when signalled.
  kill(id) {
    const run = this._runs.get(id);
    if (!run || !run.child || !run.child.pid) return false;
    const pid = run.child.pid;
    try {
      process.kill(-pid, 'SIGTERM');
    } catch {
      return false;
    }
    if (!run.killTimer) {
      run.killTimer = setTimeout(() => {
        try { process.kill(-pid, 'SIGKILL'); } catch { /* the group is gone */ }
      }, KILL_GRACE_MS);
      run.killTimer.unref();
    }
    return true;
  }

  killAll() {
    for (const id of [...this._runs.keys()]) this.kill(id);
  }

  // A reader that falls behind pauses the run's pipes until it has caught up, so the sidecar
  // never holds more than the backlog limit of output.
  _holdWhileBehind(streams) {
    if (!this._events.backlogged()) return;
    const paused = streams.filter(({ stream }) => !stream.isPaused());
    if (paused.length === 0) return;
    for (const { stream } of paused) stream.pause();
    this._events.whenDrained(() => {
      for (const { stream } of paused) stream.resume();
    });
  }
}

module.exports = { RunTable, Coalescer, exitCode, COALESCE_MS, COALESCE_BYTES, KILL_GRACE_MS };
