'use strict';
// The File menu's Quit, shown with Ctrl+Q, ends the program through the window's normal
// shut-down: a changed page is saved first.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useCanvasApp } = require('./helpers/canvas');
const { quitKeepsTheChange } = require('./helpers/quit');

describe('File > Quit in the real window', { timeout: 90000 }, () => {
  const s = useCanvasApp();

  it('shows Quit with its shortcut, saves the changed page and ends the program with status 0', async () => {
    await quitKeepsTheChange(s, 'chose File Quit', async (app) => {
      await app.page.click('.menu-bar-item[data-menu="File"]');
      const row = await app.evaluate(() => {
        const el = document.getElementById('menu-quit');
        return { label: el.querySelector('.cm-label').textContent, keys: el.querySelector('.cm-shortcut').textContent, disabled: el.disabled };
      });
      assert.deepEqual(row, { label: 'Quit', keys: 'Ctrl+Q', disabled: false });
      await app.page.click('#menu-quit').catch(() => {}); // the page may go before the click answers
    });
  });
});
