'use strict';
// A termination signal ends the program the way closing its window does: an edit the page has
// not saved yet is written to page.json first, then the program ends in order (exit status 0,
// hand-off port file removed).

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { useCanvasApp } = require('./helpers/canvas');
const { quitKeepsTheChange } = require('./helpers/quit');

describe('quitting on SIGTERM', { timeout: 60000 }, () => {
  const s = useCanvasApp();

  it('saves the edit made just before the signal', async () => {
    assert.equal(fs.existsSync(s.app.dirs.portFile), true);
    await quitKeepsTheChange(s, 'the last edit', async (app) => { process.kill(app.pid, 'SIGTERM'); });
    assert.equal(fs.existsSync(s.app.dirs.portFile), false, 'the port file is removed on the way out');
  });
});
