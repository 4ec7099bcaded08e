'use strict';
// The sidecar as the host starts it: the ready line, refusing to run without a token,
// `shutdown` ending it and what it started, and exiting when its parent goes.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { TOKEN, startSidecar, call, until } = require('./helpers');

const SCRIPT = path.resolve(__dirname, '../../sidecar/index.js');

// Running, as opposed to gone or a zombie waiting for whoever adopted it to reap it.
function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^[ZX]$/.test(stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3));
  } catch {
    return false;
  }
}

// Starts index.js as the host would; resolves with the child, its first line and its exit.
function startReal(env, args = ['--port', '0']) {
  const child = spawn(process.execPath, [SCRIPT, ...args], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
  });
  const firstLine = new Promise((resolve) => {
    let text = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.slice(0, text.indexOf('\n')));
    });
    child.stdout.on('end', () => resolve(text));
  });
  return { child, firstLine, exited };
}

test('prints its ready line, serves with the token, and exits after shutdown', async () => {
  const { firstLine, exited } = startReal({ VANTREL_SIDECAR_TOKEN: TOKEN });
  const ready = JSON.parse(await firstLine);
  assert.equal(ready.ok, true);
  assert.ok(Number.isInteger(ready.port) && ready.port > 0);
  assert.deepEqual(await call(ready.port, { op: 'ping', token: TOKEN }), { ok: true });
  assert.deepEqual(await call(ready.port, { op: 'shutdown', token: TOKEN }), { ok: true });
  assert.deepEqual(await exited, { code: 0, signal: null });
});

test('refuses to start without a token or with a bad port', async () => {
  const cases = [
    [{ VANTREL_SIDECAR_TOKEN: '' }, ['--port', '0'], 'VANTREL_SIDECAR_TOKEN is not set'],
    [{ VANTREL_SIDECAR_TOKEN: TOKEN }, ['--port', '70000'],
      '--port needs a number from 0 to 65535'],
  ];
  for (const [env, args, error] of cases) {
    const { firstLine, exited } = startReal(env, args);
    assert.deepEqual(JSON.parse(await firstLine), { ok: false, error });
    assert.equal((await exited).code, 1);
  }
});

test('shutdown ends the children it tracks before exiting', async (t) => {
  const { sidecar, port, exits } = await startSidecar(t);
  const child = sidecar.children.track(spawn('sleep', ['60'], { stdio: 'ignore' }));
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve(signal)));
  assert.deepEqual(await call(port, { op: 'shutdown', token: TOKEN }), { ok: true });
  assert.equal(await ended, 'SIGTERM');
  await until(() => exits.length > 0, 'the exit');
  assert.deepEqual(exits, [0]);
  assert.equal(sidecar.children.size, 0);
});

test('exits when its parent goes', async () => {
  // A stand-in host that starts the sidecar, reports its pid, and is then killed outright.
  const parentScript = `
    const { spawn } = require('node:child_process');
    const child = spawn(process.execPath, [${JSON.stringify(SCRIPT)}, '--port', '0'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    child.stdout.once('data', () => console.log(child.pid));
  `;
  const parent = spawn(process.execPath, ['-e', parentScript], {
    env: { ...process.env, VANTREL_SIDECAR_TOKEN: TOKEN },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const pid = await new Promise((resolve) => {
    parent.stdout.setEncoding('utf8');
    parent.stdout.once('data', (text) => resolve(Number(text.trim())));
  });
  assert.ok(running(pid));
  parent.kill('SIGKILL');
  await until(() => !running(pid), `sidecar ${pid} to exit after its parent was killed`);
});
