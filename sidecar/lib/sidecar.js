'use strict';
// The sidecar's server: listens on 127.0.0.1, reads exactly one request line per connection,
// checks its token, and either answers it through the dispatch table or, for `subscribe`, keeps
// the connection as an event stream. Area modules plug in through `use(module)`.

const net = require('node:net');
const { OpTable } = require('./ops');
const { EventHub } = require('./events');
const { ChildSet } = require('./children');
const { parseRequest, replyLine, failure } = require('./protocol');

// Request payloads may carry whole files (board deploys); beyond this a line is refused.
const DEFAULT_MAX_LINE_BYTES = 64 * 1024 * 1024;
const DEFAULT_MAX_CONNECTIONS = 512;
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
   *   maxLineBytes, maxConnections, backlogBytes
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
    this.server.maxConnections = options.maxConnections || DEFAULT_MAX_CONNECTIONS;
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
    const chunks = [];
    let size = 0;
    let taken = false;
    const take = (line) => {
      taken = true;
      socket.removeListener('data', onData);
      this._serve(socket, line);
    };
    const onData = (chunk) => {
      const newline = chunk.indexOf(0x0a);
      const used = newline === -1 ? chunk.length : newline;
      if (size + used > this._maxLineBytes) {
        taken = true;
        socket.removeListener('data', onData);
        socket.end(replyLine(failure('bad-request', 'request line too long')));
        return;
      }
      chunks.push(newline === -1 ? chunk : chunk.subarray(0, newline));
      size += used;
      if (newline !== -1) take(Buffer.concat(chunks, size).toString('utf8'));
    };
    socket.on('data', onData);
    socket.on('end', () => {
      // A request without its line feed ends at the end of the stream.
      if (!taken) {
        if (size > 0) take(Buffer.concat(chunks, size).toString('utf8'));
        else socket.end();
      }
    });
  }

  async _serve(socket, line) {
    const parsed = parseRequest(line.trim(), this._token);
    if (parsed.reply) {
      socket.end(replyLine(parsed.reply));
      return;
    }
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

module.exports = { Sidecar, DEFAULT_MAX_LINE_BYTES, CHILD_GRACE_MS };
