'use strict';
// Shared by the sidecar tests: an in-process sidecar with a test module, and raw request lines
// over real loopback connections.

const net = require('node:net');
const { Sidecar } = require('../../sidecar/lib/sidecar');
const core = require('../../sidecar/modules/core');

const TOKEN = 'a1b2c3d4e5f60718293a4b5c6d7e8f90';

// A module the way area modules are written, with ops that exercise the table.
const testModule = {
  name: 'test',
  register(ops, ctx) {
    ops.register('echo', async (payload) => payload);
    ops.register('boom', async () => { throw new Error('it broke'); });
    ops.register('emit', async (payload) => {
      for (const event of payload) ctx.events.emit(event);
      return { ok: true, subscribers: ctx.events.size };
    });
  },
};

async function startSidecar(t, options = {}) {
  const exits = [];
  const sidecar = new Sidecar({ token: TOKEN, exit: (code) => exits.push(code), ...options });
  sidecar.use(core).use(testModule);
  const port = await sidecar.listen(0);
  t.after(() => {
    sidecar.events.closeAll();
    sidecar.server.close();
  });
  return { sidecar, port, exits };
}

// Writes `chunks` (strings, written apart) and resolves with everything read until the end.
function exchange(port, chunks, { halfClose = false } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let text = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => { text += chunk; });
    socket.on('end', () => resolve(text));
    socket.on('error', reject);
    socket.on('connect', async () => {
      for (const chunk of chunks) {
        socket.write(chunk);
        await new Promise((r) => setTimeout(r, 20));
      }
      if (halfClose) socket.end();
    });
  });
}

async function call(port, body) {
  return JSON.parse(await exchange(port, [`${JSON.stringify(body)}\n`]));
}

// Opens a subscribe connection; `lines` collects each event line as it arrives.
function subscribe(port, token = TOKEN) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.write(`${JSON.stringify({ op: 'subscribe', token })}\n`);
      resolve(handle);
    });
    const handle = { socket, lines: [], buffered: '', ended: false };
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      handle.buffered += chunk;
      let newline;
      while ((newline = handle.buffered.indexOf('\n')) !== -1) {
        handle.lines.push(handle.buffered.slice(0, newline));
        handle.buffered = handle.buffered.slice(newline + 1);
      }
    });
    socket.on('end', () => { handle.ended = true; });
    socket.on('error', reject);
  });
}

async function until(fn, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (!fn()) {
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

module.exports = { TOKEN, startSidecar, exchange, call, subscribe, until };
