'use strict';
// A termination signal ends the program the way closing its window does: an edit the page has
// not saved yet is written to page.json first, then the program ends in order (exit status 0,
// hand-off port file removed).

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { launchApp } = require('./helpers/app');
const { installProbe } = require('./helpers/probe');

describe('quitting on SIGTERM', { timeout: 60000 }, () => {
  let app;
  before(async () => {
    app = await launchApp({ keepHome: true });
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(installProbe);
  });
  after(async () => {
    if (!app) return;
    await app.close();
    fs.rmSync(app.home, { recursive: true, force: true });
  });

  it('saves the edit made just before the signal', async () => {
    const pageFile = await app.evaluate(() => {
      const C = window.Vantrel;
      return C.joinPath(C.getPageDir(C.state.currentPageNumber), 'page.json');
    });
    await app.evaluate(() => window.__addProbe(40, 60, 80, 50, 'the last edit'));
    assert.equal(await app.evaluate(() => window.Vantrel.state.isDirty), true);
    const onDisk = () => (fs.existsSync(pageFile) ? fs.readFileSync(pageFile, 'utf8') : '');
    assert.doesNotMatch(onDisk(), /the last edit/, 'not saved before the signal');
    assert.equal(fs.existsSync(app.dirs.portFile), true);

    process.kill(app.pid, 'SIGTERM');
    assert.deepEqual(await app.waitForExit(15000), { code: 0, signal: null });
    const saved = JSON.parse(onDisk());
    assert.deepEqual(saved.items.map((entry) => entry.label), ['the last edit']);
    assert.equal(fs.existsSync(app.dirs.portFile), false, 'the port file is removed on the way out');
  });
});
