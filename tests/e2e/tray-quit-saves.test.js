'use strict';
// The tray menu's Quit ends the program the way closing its window does: an edit the page has
// not saved yet is written to page.json before the program ends. Runs the test build, whose
// test_tray_menu command chooses a tray entry where no tray host can show the icon.

const { describe, it } = require('node:test');
const path = require('node:path');
const { useCanvasApp } = require('./helpers/canvas');
const { quitKeepsTheChange } = require('./helpers/quit');

const TEST_BINARY = process.env.VANTREL_TEST_BIN || path.resolve(__dirname, '../../build/vantrel-test');

describe('the tray menu\'s Quit', { timeout: 60000 }, () => {
  const s = useCanvasApp({ binary: TEST_BINARY });

  it('saves the edit made just before, then ends', async () => {
    await quitKeepsTheChange(s, 'edit before quitting', async (app) => {
      // The page may go away before the command answers.
      await app.evaluate(() => { window.__VANTREL_SHELL__.invoke('test_tray_menu', { id: 'quit' }).catch(() => {}); });
    });
  });
});
