'use strict';
// Ctrl+Q ends the program through the window's normal shut-down: a changed page is saved first.

const { describe, it } = require('node:test');
const { useCanvasApp, chord } = require('./helpers/canvas');
const { quitKeepsTheChange } = require('./helpers/quit');

describe('Ctrl+Q in the real window', { timeout: 90000 }, () => {
  const s = useCanvasApp();

  it('saves the changed page and ends the program with status 0', async () => {
    await quitKeepsTheChange(s, 'typed Ctrl+Q', async (app) => {
      await app.page.mouse.click(700, 500); // the page has the keyboard
      await chord(app, 'q').catch(() => {}); // the page may go before the key answers
    });
  });
});
