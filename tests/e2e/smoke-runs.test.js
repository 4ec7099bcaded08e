'use strict';
// Developer smoke runs end with a result file named after their kind and an exit status.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fsp = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');
const { launchApp } = require('./helpers/app');

// Each run gets its own temporary folder, so result files never meet.
async function smokeRun(kind, extraEnv = {}) {
  const tmp = await fsp.mkdtemp(path.join(os.tmpdir(), 'vantrel-smoke-'));
  const app = await launchApp({ attach: false, env: { VANTREL_VEDAVED_SMOKE: kind, TMPDIR: tmp, ...extraEnv } });
  try {
    const exit = await app.exited();
    const resultFile = path.join(tmp, `vedaved-${kind}-smoke-result.json`);
    const stat = await fsp.stat(resultFile).catch(() => null);
    const result = stat ? JSON.parse(await fsp.readFile(resultFile, 'utf8')) : null;
    return { exit, result, mode: stat && (stat.mode & 0o777), stderr: app.stderr() };
  } finally {
    await app.close();
    await fsp.rm(tmp, { recursive: true, force: true });
  }
}

describe('smoke runs', { timeout: 120000 }, () => {
  it('run their harness page and finish with a private result file', async () => {
    for (const kind of ['ipc', 'persistence']) {
      const run = await smokeRun(kind);
      assert.equal(run.exit.code, 0, run.stderr);
      assert.equal(run.result.ok, true);
      assert.equal(run.result.kind, kind);
      assert.equal(run.mode, 0o600);
    }
  });

  it('end with the hardware smokes refused by the sidecar', async () => {
    const run = await smokeRun('adb');
    assert.equal(run.exit.code, 1);
    assert.deepEqual({ ok: run.result.ok, code: run.result.code }, { ok: false, code: 'unavailable' });
    assert.match(run.stderr, /\[vedaved-smoke\] adb: ADB smoke needs a connected phone/);
  });

  it('is ended by the watchdog when the page never finishes', { timeout: 60000 }, async () => {
    const run = await smokeRun('ipc', { VANTREL_SMOKE_QUERY: 'hold' });
    assert.equal(run.exit.code, 1);
    assert.match(run.stderr, /^\[vedaved-smoke\] timed out after 30000 ms \(ipc\)$/m);
    assert.deepEqual(run.result, { ok: false, timedOut: true });
  });
});
