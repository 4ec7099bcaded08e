'use strict';
// Smoke runs exercise one subsystem and exit without becoming the running instance.

const { it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startApp } = require('./helpers/app');

it('an unknown smoke kind is reported and exits 1 without claiming the single instance', { timeout: 60000 }, async (t) => {
  const app = await startApp(t, { attach: false, env: { VANTREL_VEDAVED_SMOKE: 'bogus' } });
  assert.deepEqual(await app.waitForExit(30000), { code: 1, signal: null }, app.describe());

  const lines = app.stderr().split('\n');
  const announced = lines.indexOf('[vedaved-smoke] VANTREL_VEDAVED_SMOKE=bogus');
  const rejected = lines.indexOf('[vedaved-smoke] unknown kind: bogus');
  assert.ok(announced >= 0 && rejected > announced, `both lines in order expected; ${app.describe()}`);
  assert.equal(fs.existsSync(app.dirs.portFile), false);
});
