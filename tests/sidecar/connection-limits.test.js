'use strict';
// Callers that have not shown the token get a short deadline and a small line, and never keep
// the host out: against the real sidecar process (its head deadline shortened through the
// environment), and the caps on the module itself.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { TOKEN, startSidecar, exchange, subscribe, until } = require('./helpers');

const SCRIPT = path.resolve(__dirname, '../../sidecar/index.js');
const DEADLINE_MS = 400;
const MIB = 1024 * 1024;

// The real sidecar, with the head deadline shortened; resolves once it is ready.
async function startReal(t) {
  const child = spawn(process.execPath, [SCRIPT, '--port', '0'], {
    env: {
      ...process.env,
      VANTREL_SIDECAR_TOKEN: TOKEN,
      VANTREL_SIDECAR_HEAD_DEADLINE_MS: String(DEADLINE_MS),
    },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  t.after(() => child.kill('SIGKILL'));
  const ready = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(JSON.parse(text.slice(0, text.indexOf('\n'))));
    });
    child.once('exit', () => reject(new Error(`sidecar exited: ${text}`)));
  });
  return { pid: child.pid, port: ready.port };
}

// The sockets a process holds open (its listener included).
function socketsOf(pid) {
  let count = 0;
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith('socket:')) count += 1;
    } catch {
      // closed while we looked
    }
  }
  return count;
}

// A connection that writes `chunks` and then stays; `closed` settles when the sidecar ends it.
// With `halfOpen` it keeps its own side open after the sidecar has ended its side.
function hold(port, chunks = [], { halfOpen = false } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ port, host: '127.0.0.1', allowHalfOpen: halfOpen });
    const handle = { socket, text: '', ended: false, closedAt: null };
    handle.closed = new Promise((done) => {
      socket.on('close', () => {
        handle.closedAt = Date.now();
        done();
      });
    });
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => { handle.text += chunk; });
    socket.on('end', () => { handle.ended = true; });
    socket.once('error', reject);
    socket.once('connect', () => {
      // From here a reset of a socket the sidecar dropped is only a close.
      socket.removeListener('error', reject);
      socket.on('error', () => {});
      for (const chunk of chunks) socket.write(chunk);
      resolve(handle);
    });
  });
}

function hostLine(op, payload) {
  return `${JSON.stringify({ token: TOKEN, op, ...(payload === undefined ? {} : { payload }) })}\n`;
}

test('a caller without the token is closed at its deadline; a token holder is not', async (t) => {
  const { port, pid } = await startReal(t);
  const baseline = socketsOf(pid);
  const startedAt = Date.now();
  const idle = await hold(port);
  const partial = await hold(port, ['{"op":"ping","tok']);
  const wrongHead = await hold(port, [`{"token":"${'f'.repeat(32)}","op":"ping"`]);
  // The host's head, then a pause past the deadline before the rest of the line.
  const slowHost = await hold(port, ['{"token":"', `${TOKEN}","op":"ping"`]);
  await Promise.all([idle.closed, partial.closed, wrongHead.closed]);
  for (const handle of [idle, partial, wrongHead]) {
    assert.equal(handle.text, '', 'closed unanswered');
    assert.ok(handle.closedAt - startedAt >= DEADLINE_MS - 50, 'not before the deadline');
  }
  assert.equal(slowHost.closedAt, null);
  slowHost.socket.write('}\n');
  await slowHost.closed;
  assert.deepEqual(JSON.parse(slowHost.text), { ok: true });
  await until(() => socketsOf(pid) === baseline, 'the sidecar to release the sockets');
});

test('a line over 1 MiB is refused before the token shows, served after it', async (t) => {
  const { port, pid } = await startReal(t);
  const baseline = socketsOf(pid);
  const tooLong = await hold(port, [`{"op":"ping","payload":"${'x'.repeat(MIB)}`]);
  await tooLong.closed;
  assert.deepEqual(JSON.parse(tooLong.text),
    { ok: false, code: 'bad-request', message: 'request line too long' });
  // The same size without a line feed, from a caller that keeps its side open: refused at
  // once, and the sidecar lets go of the socket at the deadline all the same.
  const unterminated = await hold(port, ['x'.repeat(MIB + 1)], { halfOpen: true });
  await until(() => unterminated.ended, 'the refusal');
  await until(() => socketsOf(pid) === baseline, 'the sidecar to let go of the socket');
  unterminated.socket.destroy();

  const big = 'y'.repeat(3 * MIB);
  const reply = await exchange(port, [hostLine('ping', big)]);
  assert.deepEqual(JSON.parse(reply), { ok: true });
  // Within the head size, the token may stand anywhere in the line.
  const small = await exchange(port, [`${JSON.stringify({ op: 'ping', token: TOKEN })}\n`]);
  assert.deepEqual(JSON.parse(small), { ok: true });
  await until(() => socketsOf(pid) === baseline, 'the sidecar to release the sockets');
});

test('520 idle connections leave the host answered, and are all closed', async (t) => {
  const { port, pid } = await startReal(t);
  const baseline = socketsOf(pid);
  const idle = [];
  for (let i = 0; i < 520; i += 1) idle.push(await hold(port, i % 2 ? ['{"op"'] : []));
  for (let i = 0; i < 3; i += 1) {
    assert.deepEqual(JSON.parse(await exchange(port, [hostLine('ping')])), { ok: true });
  }
  await Promise.all(idle.map((handle) => handle.closed));
  await until(() => socketsOf(pid) === baseline, 'the sidecar to release the sockets');
});

test('strangers have their own cap, the oldest giving way; token holders the limit', async (t) => {
  const { sidecar, port } = await startSidecar(t,
    { maxStrangers: 3, maxConnections: 2, headDeadlineMs: 60000 });
  const idle = [];
  for (let i = 0; i < 3; i += 1) idle.push(await hold(port));
  await until(() => sidecar.connections.strangers === 3, 'three strangers');
  const fourth = await hold(port);
  await idle[0].closed;
  await until(() => sidecar.connections.strangers === 3, 'the fourth to take the place');
  assert.deepEqual([idle[1].closedAt, idle[2].closedAt, fourth.closedAt], [null, null, null]);

  const streams = [await subscribe(port), await subscribe(port)];
  await until(() => sidecar.connections.known === 2, 'two subscribers');
  const refused = await exchange(port, [hostLine('ping')]);
  assert.deepEqual(JSON.parse(refused),
    { ok: false, code: 'busy', message: 'too many connections' });
  streams[0].socket.destroy();
  await until(() => sidecar.connections.known === 1, 'a subscriber to leave');
  assert.deepEqual(JSON.parse(await exchange(port, [hostLine('ping')])), { ok: true });
  for (const handle of [...idle, fourth]) handle.socket.destroy();
  streams[1].socket.destroy();
});
