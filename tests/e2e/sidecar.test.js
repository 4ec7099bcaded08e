'use strict';
// The real program with our sidecar: it starts it at set-up, gives the page its port, the
// sidecar serves only requests that carry the per-run token (which travels in its environment,
// never on its command line), and no sidecar outlives the program, whether it exits in order
// or is killed.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { launchApp, waitFor } = require('./helpers/app');

const ROOT = path.resolve(__dirname, '..', '..');
const SCRIPT = path.join(ROOT, 'sidecar', 'index.js');

function readProc(pid, file) {
  try {
    return fs.readFileSync(`/proc/${pid}/${file}`, 'utf8');
  } catch {
    return null;
  }
}

function parentOf(pid) {
  const stat = readProc(pid, 'stat');
  if (!stat) return null;
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

function argsOf(pid) {
  const text = readProc(pid, 'cmdline');
  return text ? text.split('\0').filter(Boolean) : [];
}

function environOf(pid) {
  const env = {};
  for (const entry of (readProc(pid, 'environ') || '').split('\0')) {
    const eq = entry.indexOf('=');
    if (eq > 0) env[entry.slice(0, eq)] = entry.slice(eq + 1);
  }
  return env;
}

function sidecarOf(hostPid) {
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const pid = Number(name);
    if (parentOf(pid) === hostPid && argsOf(pid).includes(SCRIPT)) return pid;
  }
  return null;
}

function exists(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Running, as opposed to gone or a zombie waiting for whoever adopted it to reap it.
function running(pid) {
  const stat = readProc(pid, 'stat');
  return stat !== null && !/^[ZX]$/.test(stat.slice(stat.lastIndexOf(')') + 2)[0]);
}

// One request line on its own connection; resolves with the parsed reply line.
function request(port, body) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(`${JSON.stringify(body)}\n`));
    let text = '';
    socket.setEncoding('utf8');
    socket.setTimeout(5000, () => socket.destroy(new Error('no reply')));
    socket.on('data', (chunk) => { text += chunk; });
    socket.on('end', () => {
      try { resolve(JSON.parse(text)); } catch (err) { reject(err); }
    });
    socket.on('error', reject);
  });
}

// Opens `count` connections that send nothing; resolves with their sockets once all are open.
function holdIdle(port, count) {
  return Promise.all(Array.from({ length: count }, () => new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.removeListener('error', reject);
      socket.on('error', () => {});
      resolve(socket);
    });
    socket.once('error', reject);
  })));
}

async function startWithSidecar() {
  const app = await launchApp();
  const ready = await app.waitForStderr(/sidecar: ready on 127\.0\.0\.1:(\d+)/, 15000);
  const pid = await waitFor(() => sidecarOf(app.pid), 5000, 'the sidecar process');
  return { app, port: Number(ready[1]), pid };
}

describe('sidecar', { timeout: 120000 }, () => {
  it('serves the page only with the token and ends with the program', async () => {
    const { app, port, pid } = await startWithSidecar();
    try {
      assert.match(app.stderr(), /sidecar: using node \S+/);
      assert.equal(await app.evaluate(() => window.__VANTREL_SIDECAR_PORT__), port);

      const env = environOf(pid);
      const token = env.VANTREL_SIDECAR_TOKEN;
      assert.match(token, /^[0-9a-f]{32}$/);
      assert.equal(env.VANTREL_ROOT, ROOT);
      assert.equal(env.VANTREL_APP_DATA_DIR, app.dirs.appData);
      assert.deepEqual(argsOf(pid).slice(1), [SCRIPT, '--port', '0']);
      assert.ok(!readProc(pid, 'cmdline').includes(token), 'the token is not on the command line');

      const refusals = [
        { op: 'ping' }, { op: 'ping', token: 'f'.repeat(32) }, { op: 'ping', token: '' },
      ];
      for (const body of refusals) {
        const reply = await request(port, body);
        assert.deepEqual([reply.ok, reply.code], [false, 'unauthorized'], JSON.stringify(body));
      }
      assert.deepEqual(await request(port, { op: 'ping', token }), { ok: true });
      const unknown = await request(port, { op: 'no-such-op', token, payload: {} });
      assert.equal(unknown.code, 'unknown-op');

      // Callers without the token that only hold connections never keep the program out.
      const idle = await holdIdle(port, 520);
      try {
        const ping = () => window.__VANTREL_SHELL__.invoke('sidecar_ping', {});
        assert.equal(await app.evaluate(ping), true);
        assert.deepEqual(await request(port, { op: 'ping', token }), { ok: true });
      } finally {
        for (const socket of idle) socket.destroy();
      }

      process.kill(app.pid, 'SIGTERM');
      await app.waitForExit(15000);
      // Reaped by the program itself: not even a zombie is left.
      assert.equal(exists(pid), false, 'no sidecar remains after the program exits');
      assert.doesNotMatch(app.stderr(), /sidecar: subscribe socket closed/);
    } finally {
      await app.close();
    }
  });

  it('dies with a host that is killed', async () => {
    const { app, pid } = await startWithSidecar();
    try {
      process.kill(app.pid, 'SIGKILL');
      await waitFor(() => !running(pid), 10000, `sidecar ${pid} to end after its host was killed`);
    } finally {
      await app.close();
    }
  });
});
