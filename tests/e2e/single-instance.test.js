'use strict';
// One Vantrel per user session: later starts hand their files (or a focus request) to the
// running instance over a loopback listener guarded by a per-run secret; a lock file beside the
// port file decides which process is the running instance, so a later start that cannot hand
// off waits for it and never runs as a second instance.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { launchApp, startApp, freePort } = require('./helpers/app');

const HANDED_OFF = /^\[vantrelx\] handed off to the running Vantrel$/m;
const WAITING = /^\[vantrelx\] waiting for the running Vantrel to answer$/m;
const GAVE_UP = /^\[vantrelx\] another Vantrel is running but does not answer; not starting a second one$/m;

// Opens a connection that writes `text` (possibly nothing) and then holds it open.
function holdOpen(port, text) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1', () => {
      sock.removeListener('error', reject);
      sock.on('error', () => {});
      if (text) sock.write(text);
      resolve(sock);
    });
    sock.once('error', reject);
  });
}

// Sends protocol lines and collects the reply. Resolves on the first full reply line, when
// the host closes the connection, or after timeoutMs with closed: false.
function exchange(port, lines, timeoutMs = 3000) {
  return new Promise((resolve) => {
    const sock = net.connect(port, '127.0.0.1');
    let reply = '';
    let settled = false;
    const finish = (closed) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      sock.destroy();
      resolve({ reply, closed });
    };
    const timer = setTimeout(() => finish(false), timeoutMs);
    sock.setEncoding('utf8');
    sock.on('connect', () => sock.write(lines.map((l) => `${l}\n`).join('')));
    sock.on('data', (chunk) => {
      reply += chunk;
      if (reply.includes('\n')) finish(false);
    });
    sock.on('close', () => finish(true));
    sock.on('error', () => finish(true)); // a reset is a close too
  });
}

function messenger(primary, args) {
  return launchApp({ home: primary.home, attach: false, args });
}

describe('running instance', { timeout: 120000 }, () => {
  let app;
  let port;
  let secret;
  let docs;
  before(async () => {
    app = await launchApp();
    ({ port, secret } = await app.readPortFile());
    docs = await fsp.mkdtemp(path.join(os.tmpdir(), 'vantrel-e2e-docs-'));
  });
  after(async () => {
    if (app) await app.close();
    if (docs) await fsp.rm(docs, { recursive: true, force: true });
  });

  it('publishes a private port file naming itself', async () => {
    const stat = await fsp.stat(app.dirs.portFile);
    assert.equal(stat.mode & 0o777, 0o600);
    const info = await app.readPortFile();
    assert.equal(info.lines.length, 3, `three lines expected, got ${JSON.stringify(info.lines)}`);
    assert.ok(Number.isInteger(info.port) && info.port > 0 && info.port < 65536, `port line: ${info.lines[0]}`);
    assert.equal(info.pid, app.pid);
    assert.match(info.secret, /^[0-9a-f]{32}$/);
    const lock = await fsp.stat(path.join(path.dirname(app.dirs.portFile), 'vantrel-open.lock'));
    assert.ok(lock.isFile());
    assert.equal(lock.mode & 0o777, 0o600);
  });

  it('closes connections without the right secret and gives no reply', async () => {
    const nearMiss = (secret[0] === '0' ? '1' : '0') + secret.slice(1);
    const cases = [
      ['wrong secret', ['VANTREL-OPEN/1', nearMiss, 'focus', '.']],
      ['missing secret', ['VANTREL-OPEN/1', 'focus', '.']],
      ['empty secret', ['VANTREL-OPEN/1', '', 'focus', '.']],
      ['secret prefix', ['VANTREL-OPEN/1', secret.slice(0, 31), 'focus', '.']],
      ['secret with a suffix', ['VANTREL-OPEN/1', `${secret}0`, 'focus', '.']],
    ];
    for (const [name, lines] of cases) {
      const result = await exchange(port, lines);
      assert.deepEqual(result, { reply: '', closed: true }, name);
    }
    // The listener survives bad clients and still answers a correct request.
    assert.deepEqual(await exchange(port, ['VANTREL-OPEN/1', secret, 'focus', '.']), { reply: 'ok\n', closed: false });
  });

  it('takes a file handed over by a second start, which exits at once', async () => {
    const file = path.join(docs, 'a.vantrelx');
    await fsp.writeFile(file, 'any content');
    const second = await messenger(app, [file]);
    try {
      assert.deepEqual(await second.waitForExit(20000), { code: 0, signal: null }, second.describe());
      assert.match(second.stderr(), HANDED_OFF);
    } finally {
      await second.close();
    }
    assert.ok(app.running, 'the first instance must keep running');
    assert.equal((await app.readPortFile()).pid, app.pid, 'the port file must still name the first instance');
  });

  it('hands off while slow callers hold the listener', async () => {
    const file = path.join(docs, 'held.vantrelx');
    await fsp.writeFile(file, 'any content');
    const held = await Promise.all([
      holdOpen(port, 'VANTREL-OPEN/1\n'), holdOpen(port, `VANTREL-OPEN/1\n${secret}\n`),
      holdOpen(port, ''),
    ]);
    try {
      const second = await messenger(app, [file]);
      try {
        assert.deepEqual(await second.waitForExit(20000), { code: 0, signal: null }, second.describe());
        assert.match(second.stderr(), HANDED_OFF);
        assert.doesNotMatch(second.stderr(), WAITING, 'answered at once, beside the slow callers');
      } finally {
        await second.close();
      }
    } finally {
      for (const sock of held) sock.destroy();
    }
    assert.ok(app.running);
    assert.equal((await app.readPortFile()).pid, app.pid);
  });

  it('never starts a second instance while the running one does not answer', { timeout: 60000 }, async () => {
    const file = path.join(docs, 'stopped.vantrelx');
    await fsp.writeFile(file, 'any content');
    // A running instance that answers nothing at all: it holds the lock but is stopped.
    process.kill(app.pid, 'SIGSTOP');
    let stopped = true;
    try {
      const patient = await messenger(app, [file]);
      try {
        assert.deepEqual(await patient.waitForExit(30000), { code: 1, signal: null }, patient.describe());
        assert.match(patient.stderr(), WAITING);
        assert.match(patient.stderr(), GAVE_UP);
        assert.doesNotMatch(patient.stderr(), /sidecar: |failed to start/, 'nothing of a second instance ran');
      } finally {
        await patient.close();
      }
      assert.equal((await app.readPortFile()).pid, app.pid, 'the port file still names the running instance');

      // One that starts waiting, and the running instance answers meanwhile: it hands off.
      const waiting = await messenger(app, [file]);
      try {
        await waiting.waitForStderr(WAITING, 15000);
        process.kill(app.pid, 'SIGCONT');
        stopped = false;
        assert.deepEqual(await waiting.waitForExit(20000), { code: 0, signal: null }, waiting.describe());
        assert.match(waiting.stderr(), HANDED_OFF);
      } finally {
        await waiting.close();
      }
    } finally {
      if (stopped) process.kill(app.pid, 'SIGCONT');
    }
    assert.ok(app.running);
    assert.equal((await app.readPortFile()).pid, app.pid);
  });

  it('comes back from minimised on a second start without a path', async () => {
    await app.xwin.waitForMapState('IsViewable', 5000);
    await app.xwin.minimize();
    await app.xwin.waitForMapState('IsUnMapped', 5000);
    const second = await messenger(app, []);
    try {
      assert.deepEqual(await second.waitForExit(20000), { code: 0, signal: null }, second.describe());
    } finally {
      await second.close();
    }
    await app.xwin.waitForMapState('IsViewable', 5000);
  });

  it('quits cleanly on SIGTERM and removes its port file', async () => {
    assert.deepEqual(await app.stop(), { code: 0, signal: null }, app.describe());
    assert.equal(fs.existsSync(app.dirs.portFile), false);
  });
});

it('starts over a stale port file and leaves alone a port file that names another instance', { timeout: 60000 }, async (t) => {
  const deadPid = spawnSync('true').pid;
  const stale = `${await freePort()}\n${deadPid}\n${'0'.repeat(32)}\n`;
  // Attached: the main page loading proves it became the running instance.
  const app = await startApp(t, {
    seed: (dirs) => fsp.writeFile(dirs.portFile, stale, { mode: 0o600 }),
  });
  assert.equal((await app.readPortFile()).pid, app.pid);

  // Another instance took over the file meanwhile: quitting must not delete it.
  const other = `${await freePort()}\n${process.pid}\n${'a'.repeat(32)}\n`;
  await fsp.writeFile(app.dirs.portFile, other, { mode: 0o600 });
  assert.deepEqual(await app.stop(), { code: 0, signal: null }, app.describe());
  assert.equal(await fsp.readFile(app.dirs.portFile, 'utf8'), other);
});
