'use strict';
// The main window of a fresh start: what it shows, how big it is, and the values the host
// hands the page before any of its scripts run.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchApp, MAIN_PAGE, WINDOW_TITLE } = require('./helpers/app');

describe('main window on a fresh profile', { timeout: 90000 }, () => {
  let app;
  before(async () => { app = await launchApp(); });
  after(() => app && app.close());

  it('loads the main page in a shown, frameless X window titled Vantrel at its default size', async () => {
    assert.equal(app.page.url(), MAIN_PAGE);
    const page = await app.evaluate(() => ({
      title: document.title,
      width: window.innerWidth,
      height: window.innerHeight,
    }));
    assert.deepEqual(page, { title: WINDOW_TITLE, width: 1400, height: 900 });

    const id = await app.xwin.waitForId();
    assert.equal(await app.xwin.name(id), WINDOW_TITLE);
    // Shown once the page has loaded (at the latest a few seconds after start).
    await app.xwin.waitForMapState('IsViewable', 5000);

    // Frameless: the window asks the window manager for no decorations.
    const hints = await app.xwin.property('_MOTIF_WM_HINTS', id);
    const fields = (hints.split('=')[1] || '').split(',').map((s) => Number(s.trim()));
    assert.ok(fields.length >= 3 && (fields[0] & 2) === 2 && fields[2] === 0,
      `expected decorations switched off in _MOTIF_WM_HINTS, got: ${hints.trim()}`);
  });

  it('sets the host globals with their documented shapes', async () => {
    const globals = await app.evaluate(() => ({
      syncPort: window.__VANTREL_SYNC_PORT__,
      syncToken: window.__VANTREL_SYNC_TOKEN__,
      sidecarPort: window.__VANTREL_SIDECAR_PORT__,
      pathSep: window.__VANTREL_PATH_SEP__,
      basePath: window.__VANTREL_BASE_PATH__,
      artPath: window.__VANTREL_ART_PATH__,
      appDataPath: window.__VANTREL_APP_DATA_PATH__,
    }));

    assert.ok(Number.isInteger(globals.syncPort) && globals.syncPort > 0 && globals.syncPort < 65536,
      `sync port should be a port number, got ${JSON.stringify(globals.syncPort)}`);
    assert.match(String(globals.syncToken), /^[0-9a-f]{32}$/);
    assert.equal(typeof globals.syncToken, 'string');
    assert.equal(typeof globals.artPath, 'string');
    assert.deepEqual(
      { pathSep: globals.pathSep, basePath: globals.basePath, appDataPath: globals.appDataPath },
      { pathSep: '/', basePath: app.dirs.dataFolder, appDataPath: app.dirs.appData });
    // Our sidecar runs beside the program; the page gets the port it reported when ready.
    const ready = app.stderr().match(/sidecar: ready on 127\.0\.0\.1:(\d+)/);
    assert.ok(ready, 'the sidecar reported ready');
    assert.equal(globals.sidecarPort, Number(ready[1]));
  });
});
