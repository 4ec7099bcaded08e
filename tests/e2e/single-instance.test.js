'use strict';
// One Vantrel per user session: later starts hand their files (or a focus request) to the
// running instance over a loopback listener guarded by a per-run secret.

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
