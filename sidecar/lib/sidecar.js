'use strict';
// The sidecar's server: listens on 127.0.0.1, reads exactly one request line per connection,
// checks its token, and either answers it through the dispatch table or, for `subscribe`, keeps
// the connection as an event stream. Area modules plug in through `use(module)`.
//
// A connection is a stranger until its line shows the token (its head, see tokenHead, or the
// whole line once parsed). A stranger must finish its line within the head deadline and the
// head size, or it is closed and its buffers dropped; strangers have their own cap, and the
// oldest gives way to a new one, so idle callers never keep the host out. Only connections
// that showed the token count against the connection limit.

const net = require('node:net');
const { OpTable } = require('./ops');
const { EventHub } = require('./events');
const { ChildSet } = require('./children');
const { parseRequest, replyLine, failure, tokenHead, headMatches } = require('./protocol');

// Request payloads may carry whole files (board deploys); beyond this a line is refused.
const DEFAULT_MAX_LINE_BYTES = 64 * 1024 * 1024;
const DEFAULT_MAX_CONNECTIONS = 512;
// What a connection that has not shown the token may take: time and bytes for its line, and
// how many such connections are kept at once.
const DEFAULT_HEAD_DEADLINE_MS = 5000;
const DEFAULT_MAX_HEAD_BYTES = 1024 * 1024;
const DEFAULT_MAX_STRANGERS = 512;
// Shutdown gives children this long to end on SIGTERM; the host kills us 150 ms after asking.
const CHILD_GRACE_MS = 50;
const EXIT_DEADLINE_MS = 120;

class Sidecar {
  /**
   * options:
   *   token          the per-run token every request line must carry (required)
   *   root, appDataDir   the folders the host passed, for the modules
   *   log            (text) => void, one line of output (the host echoes it)
   *   exit           (code) => void, ends the process (tests pass their own)
   *   maxLineBytes     the longest request line from a caller that showed the token
   *   maxConnections   connections that showed the token, open at once
   *   headDeadlineMs, maxHeadBytes, maxStrangers   limits for connections that have not
   *   backlogBytes     see EventHub
   */
  constructor(options) {
    if (typeof options.token !== 'string' || options.token === '') {
      throw new Error('a sidecar needs a non-empty token');
    }
    this._token = options.token;
    const exit = options.exit || ((code) => process.exit(code));
    let exited = false;
    this._exit = (code) => {
      if (exited) return;
      exited = true;
      exit(code);
    };
    this._maxLineBytes = options.maxLineBytes || DEFAULT_MAX_LINE_BYTES;
    this._maxConnections = options.maxConnections || DEFAULT_MAX_CONNECTIONS;
    this._headDeadlineMs = options.headDeadlineMs || DEFAULT_HEAD_DEADLINE_MS;
    this._maxHeadBytes = Math.min(options.maxHeadBytes || DEFAULT_MAX_HEAD_BYTES,
      this._maxLineBytes);
    this._maxStrangers = options.maxStrangers || DEFAULT_MAX_STRANGERS;
    this._tokenHead = tokenHead(options.token);
    // Open connections, each in insertion order: not yet shown the token, and shown it.
    this._strangers = new Set();
    this._known = new Set();
    this._shutdownHooks = [];
    this._stopping = null;
    this.ops = new OpTable();
    this.events = new EventHub({ backlogBytes: options.backlogBytes });
    this.children = new ChildSet();
    this.ctx = {
      root: options.root || '',
      appDataDir: options.appDataDir || '',
      log: options.log || (() => {}),
      events: this.events,
      children: this.children,
      onShutdown: (fn) => this._shutdownHooks.push(fn),
      shutdown: () => this.shutdown(),
    };
    this.server = net.createServer({ allowHalfOpen: true }, (socket) => this._accept(socket));
  }

  // Open connections: `strangers` have not shown the token yet, `known` have.
  get connections() {
    return { strangers: this._strangers.size, known: this._known.size };
  }

  // A module is {name, register(ops, ctx)}.
  use(module) {
    module.register(this.ops, this.ctx);
    return this;
  }

  // Resolves with the port once listening.
  listen(port = 0) {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, '127.0.0.1', () => {
        this.server.removeListener('error', reject);
        resolve(this.server.address().port);
      });
    });
  }

  // Stops serving, ends the children and the modules' work, and exits. Safe to call twice.
  shutdown(code = 0) {
    if (this._stopping) return this._stopping;
    // Whatever hangs below, the process still ends in time.
    setTimeout(() => this._exit(code), EXIT_DEADLINE_MS).unref();
    this._stopping = (async () => {
      this.server.close();
      this.events.closeAll();
      for (const hook of this._shutdownHooks.splice(0).reverse()) {
        try {
          await hook();
        } catch {
          // a module that fails to clean up must not keep the process alive
        }
      }
      await this.children.endAll(CHILD_GRACE_MS);
      this._exit(code);
    })();
    return this._stopping;
  }

  _accept(socket) {
    socket.setNoDelay(true);
    // The peer may go away before its answer; that is never fatal here.
    socket.on('error', () => socket.destroy());
    if (this._strangers.size >= this._maxStrangers) {
      const oldest = this._strangers.values().next().value;
      this._strangers.delete(oldest);
      oldest.destroy();
    }
    this._strangers.add(socket);
    // Until the token shows, the whole connection lives at most this long.
    const deadline = setTimeout(() => socket.destroy(), this._headDeadlineMs);
    deadline.unref();

    let chunks = [];
    let size = 0;
    let known = false;
    let headChecked = false;
    let taken = false;
    const release = () => {
      chunks = [];
      size = 0;
    };
    socket.once('close', () => {
      clearTimeout(deadline);
      release();
      this._strangers.delete(socket);
      this._known.delete(socket);
    });
    // Returns false (and refuses the connection) when too many known connections are open.
    const admit = () => {
      if (known) return true;
      known = true;
      clearTimeout(deadline);
      this._strangers.delete(socket);
      if (this._known.size >= this._maxConnections) {
        socket.end(replyLine(failure('busy', 'too many connections')));
        return false;
      }
      this._known.add(socket);
      return true;
    };
    const take = () => {
      const line = Buffer.concat(chunks, size).toString('utf8');
      taken = true;
      release();
      socket.removeListener('data', onData);
      this._serve(socket, line, admit);
    };
    const onData = (chunk) => {
      const newline = chunk.indexOf(0x0a);
      const used = newline === -1 ? chunk.length : newline;
      chunks.push(newline === -1 ? chunk : chunk.subarray(0, newline));
      size += used;
      if (!known && !headChecked && size >= this._tokenHead.length) {
        headChecked = true;
        const head = Buffer.concat(chunks, size).subarray(0, this._tokenHead.length);
        if (headMatches(this._tokenHead, head) && !admit()) {
          taken = true;
          release();
          socket.removeListener('data', onData);
          return;
        }
      }
      if (size > (known ? this._maxLineBytes : this._maxHeadBytes)) {
        // A stranger that goes on sending is still closed at its deadline.
        taken = true;
        release();
        socket.removeListener('data', onData);
        socket.end(replyLine(failure('bad-request', 'request line too long')));
        return;
      }
      if (newline !== -1) take();
    };
    socket.on('data', onData);
    socket.on('end', () => {
      // A request without its line feed ends at the end of the stream.
      if (!taken) {
        if (size > 0) take();
        else socket.end();
      }
    });
  }

  async _serve(socket, line, admit) {
    const parsed = parseRequest(line.trim(), this._token);
    if (parsed.reply) {
      socket.end(replyLine(parsed.reply));
      return;
    }
    if (!admit()) return;
    const { op, payload } = parsed.request;
    if (op === 'subscribe') {
      if (this._stopping) {
        socket.destroy();
        return;
      }
      this.events.add(socket);
      socket.on('end', () => socket.end());
      return;
    }
    const reply = await this.ops.dispatch(op, payload, this.ctx);
    if (!socket.destroyed) socket.end(replyLine(reply));
  }
}

module.exports = {
  Sidecar, DEFAULT_MAX_LINE_BYTES, DEFAULT_HEAD_DEADLINE_MS, DEFAULT_MAX_HEAD_BYTES, CHILD_GRACE_MS,
};
