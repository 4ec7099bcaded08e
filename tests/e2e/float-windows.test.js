// e2e: alone (grabs the screen to check a float's pixels, size and place)
'use strict';
// Floating windows in the real window system: a bitmap float of a 100 by 50 picture opens as a
// 108 by 72 frameless window (sides of at least 64, plus 8) on top that shows it; Escape in it closes it and the main window
// hears which float closed; a double-click in a float of page 2 shows page 2 in the main
// window and focuses it.

const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { waitFor, sleep } = require('./helpers/app');
const { useCanvasApp } = require('./helpers/canvas');
const { readPixelsInPage, solidPicture } = require('./helpers/pictures');

function x(args) {
  try {
    return execFileSync(args[0], args.slice(1), { encoding: 'utf8', timeout: 10000 }).trim();
  } catch {
    return '';
  }
}

// The visible X windows titled exactly `title`.
const windowsNamed = (title) => x(['xdotool', 'search', '--onlyvisible', '--name', `^${title}$`])
  .split('\n').filter(Boolean);

function geometry(id) {
  const info = x(['xwininfo', '-id', id]);
  const num = (name) => Number((info.match(new RegExp(`${name}:\\s*(-?\\d+)`)) || [])[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

// A 100 by 50 picture of one colour, drawn in the page.
const picture = (app, colour) => solidPicture(app, colour);

// The page of the float that shows `dataUrl`, once the picture has loaded.
async function floatPage(app, label, dataUrl) {
  let found = null;
  await waitFor(async () => {
    for (const page of await app.browser.pages()) {
      if (!page.url().includes('float-window.html')) continue;
      const shows = await page.evaluate((url) => {
        const img = document.querySelector('#content img');
        return Boolean(img && img.src === url && img.complete && img.naturalWidth > 0);
      }, dataUrl).catch(() => false);
      if (shows) { found = page; return true; }
    }
    return false;
  }, 15000, `the page of ${label}`);
  return found;
}

describe('floating windows', { timeout: 240000 }, () => {
  const s = useCanvasApp();

  before(async () => {
    // The main window's side of the float events, as the Float command keeps it.
    await s.app.evaluate(() => {
      const api = window.electronAPI;
      window.__floatsClosed = [];
      api.onFloatWindowClosed((label) => window.__floatsClosed.push(label));
      api.onFloatNavigateToPage((n) => window.Vantrel.goToPage(n));
    });
  });

  it('opens a 108 by 72 frameless float on top showing the picture; Escape closes it', async () => {
    const { app } = s;
    const dataUrl = await picture(app, '#ff8000');
    const label = await app.evaluate((url) => window.electronAPI.createFloatWindow(url, { width: 100, height: 50 }), dataUrl);
    assert.equal(label, 'float-1');

    let id = null;
    await waitFor(async () => { id = windowsNamed('Float')[0] || null; return Boolean(id); }, 15000, 'the float window');
    await waitFor(async () => geometry(id).width === 108, 5000, 'the float at its size');
    const { width, height } = geometry(id);
    assert.deepEqual([width, height], [108, 72]);
    assert.match(x(['xprop', '-id', id, '_NET_WM_STATE']), /_NET_WM_STATE_ABOVE/);
    // A utility window: no taskbar entry, no minimise or maximise.
    assert.match(x(['xprop', '-id', id, '_NET_WM_WINDOW_TYPE']), /_NET_WM_WINDOW_TYPE_UTILITY/);
    // Frameless: no decorations asked of the window manager.
    const hints = x(['xprop', '-id', id, '_MOTIF_WM_HINTS']);
    const fields = (hints.split('=')[1] || '').split(',').map((f) => Number(f.trim()));
    assert.ok(fields.length >= 3 && (fields[0] & 2) === 2 && fields[2] === 0, hints);

    const page = await floatPage(app, label, dataUrl);
    assert.equal(await page.evaluate(() => document.querySelector('#content img').naturalWidth), 100);
    // Orange shows in the window on screen (the picture fills it, kept in proportion).
    const shot = await app.evaluate(() => window.electronAPI.captureScreenshot());
    const centre = (await app.evaluate(readPixelsInPage, shot, [[geometry(id).x + 54, geometry(id).y + 36]])).rgba[0];
    assert.deepEqual(centre.slice(0, 3), [255, 128, 0]);

    await page.bringToFront();
    // The window goes with the key press; its release finds no page any more.
    await page.keyboard.press('Escape').catch((err) => assert.match(String(err), /Target closed/));
    await waitFor(() => windowsNamed('Float').length === 0, 10000, 'the float to close');
    await waitFor(async () => (await app.evaluate(() => window.__floatsClosed.length)) > 0, 5000, 'float-window-closed');
    assert.deepEqual(await app.evaluate(() => window.__floatsClosed), ['float-1']);
  });

  it('a double-click in a float of page 2 shows page 2 in the main window and focuses it', async () => {
    const { app } = s;
    await app.evaluate(async () => {
      const C = window.Vantrel;
      await C.createNewPage();
      await C.goToPage(1);
    });
    assert.equal(await app.evaluate(() => window.Vantrel.state.currentPageNumber), 1);
    const dataUrl = await picture(app, '#0080ff');
    const label = await app.evaluate((url) => window.electronAPI.createFloatWindow(url, { width: 100, height: 50, page: 2 }), dataUrl);
    assert.equal(label, 'float-2');
    const page = await floatPage(app, label, dataUrl);
    assert.ok(page);
    // The real pointer, double-clicking in the middle of the float.
    const floatId = windowsNamed('Float')[0];
    const g = geometry(floatId);
    x(['xdotool', 'mousemove', '--sync', String(g.x + 54), String(g.y + 36)]);
    x(['xdotool', 'click', '--repeat', '2', '--delay', '80', '1']);
    await waitFor(async () => (await app.evaluate(() => window.Vantrel.state.currentPageNumber)) === 2, 10000, 'page 2');
    const mainId = await app.xwin.waitForId();
    await waitFor(() => x(['xdotool', 'getactivewindow']) === mainId, 5000, 'the main window focused');
    assert.equal(windowsNamed('Float').length, 1, 'the float stays open');
    await app.evaluate(() => window.electronAPI.closeAllFloats());
    await waitFor(() => windowsNamed('Float').length === 0, 10000, 'every float closed');
    await sleep(200);
    assert.deepEqual(await app.evaluate(() => window.__floatsClosed), ['float-1', 'float-2']);
  });
});
