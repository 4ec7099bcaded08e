'use strict';
// The tray menu's Quit ends the program the way closing its window does: an edit the page has
// not saved yet is written to page.json before the program ends. Runs the test build, whose
// test_tray_menu command chooses a tray entry where no tray host can show the icon.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp } = require('./helpers/app');
const { installProbe } = require('./helpers/probe');

const TEST_BINARY = process.env.VANTREL_TEST_BIN || path.resolve(__dirname, '../../build/vantrel-test');

describe('the tray menu\'s Quit', { timeout: 60000 }, () => {
  let app;
  before(async () => {
    app = await launchApp({ binary: TEST_BINARY, keepHome: true });
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(installProbe);
  });
  after(async () => {
    if (!app) return;
    await app.close();
    fs.rmSync(app.home, { recursive: true, force: true });
  });

  it('saves the edit made just before, then ends', async () => {
    const pageFile = await app.evaluate(() => {
      const C = window.Vantrel;
      return C.joinPath(C.getPageDir(C.state.currentPageNumber), 'page.json');
    });
    await app.evaluate(() => window.__addProbe(40, 60, 80, 50, 'edit before quitting'));
    const onDisk = () => (fs.existsSync(pageFile) ? fs.readFileSync(pageFile, 'utf8') : '');
    assert.doesNotMatch(onDisk(), /edit before quitting/, 'not saved before Quit');

    // The page may go away before the command answers.
    await app.evaluate(() => { window.__VANTREL_SHELL__.invoke('test_tray_menu', { id: 'quit' }).catch(() => {}); });
    assert.deepEqual(await app.waitForExit(15000), { code: 0, signal: null });
    assert.deepEqual(JSON.parse(onDisk()).items.map((entry) => entry.label), ['edit before quitting']);
  });
});
