// e2e: alone (moves, sizes and maximises its window, checks where it lands)
'use strict';
// Overlay mode gives the window back as it was: leaving it (Alt+O twice, real key presses)
// restores the place and size the X server showed before, maximised again when it was, and
// window-state.json never takes the overlay's full-screen size or state, not even when the
// program closes in overlay mode.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp, sleep } = require('./helpers/app');

const run = (cmd, args) => new Promise((resolve, reject) => {
  execFile(cmd, args, { encoding: 'utf8', timeout: 5000 }, (err, out) => (err ? reject(err) : resolve(out)));
});

// The main window's place and size as the X server has it (it gets a new X window whenever
// its stay-on-top flag changes, so it is looked up each time).
async function xGeometry(app) {
  const info = await run('xwininfo', ['-id', await app.xwin.waitForId()]);
  const field = (name) => Number(info.match(new RegExp(`${name}:\\s*(-?\\d+)`))[1]);
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
}

async function wmState(app) {
  return app.xwin.property('_NET_WM_STATE', await app.xwin.waitForId());
}

// Waits until the window shows `want` (or a while), then returns what it shows.
async function settledGeometry(app, want, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const now = await xGeometry(app).catch(() => null);
    if (now && want && JSON.stringify(now) === JSON.stringify(want)) return now;
    if (Date.now() > deadline) return now;
    await sleep(100);
  }
}

async function altO(app) {
  await app.page.keyboard.down('Alt');
  await app.page.keyboard.press('KeyO');
  await app.page.keyboard.up('Alt');
}

const SCREEN = { x: 0, y: 0, width: 1920, height: 1080 };
const NORMAL = { x: 150, y: 120, width: 1000, height: 700 };

describe('overlay mode and the window geometry', { timeout: 120000 }, () => {
  let app;
  let stateFile;
  const written = new Set();
  let watcher;

  before(async () => {
    app = await launchApp({ keepHome: true });
    await app.evaluate(() => window.Vantrel.booting);
    stateFile = path.join(app.dirs.appData, 'window-state.json');
    watcher = setInterval(() => {
      try { written.add(fs.readFileSync(stateFile, 'utf8')); } catch { /* not yet, or mid-rename */ }
    }, 10);
  });
  after(async () => {
    clearInterval(watcher);
    if (!app) return;
    await app.close();
    fs.rmSync(app.home, { recursive: true, force: true });
  });

  it('comes back to the normal place and size', async () => {
    const id = await app.xwin.waitForId();
    await run('xdotool', ['windowsize', id, String(NORMAL.width), String(NORMAL.height)]);
    await run('xdotool', ['windowmove', id, String(NORMAL.x), String(NORMAL.y)]);
    assert.deepEqual(await settledGeometry(app, NORMAL), NORMAL);
    await sleep(600); // the saver's pause after a move
    written.clear(); // from here on every write must hold this geometry

    await app.page.click('#canvas-scroll').catch(() => {});
    await altO(app);
    assert.deepEqual(await settledGeometry(app, SCREEN), SCREEN);
    assert.match(await wmState(app), /_NET_WM_STATE_FULLSCREEN/);
    assert.equal(await app.evaluate(() => document.documentElement.classList.contains('overlay-mode')), true);

    await altO(app);
    assert.deepEqual(await settledGeometry(app, NORMAL), NORMAL);
    assert.doesNotMatch(await wmState(app), /FULLSCREEN|ABOVE|MAXIMIZED/);
    assert.equal(await app.evaluate(() => document.documentElement.classList.contains('overlay-mode')), false);
  });

  it('comes back maximised, with the normal size still underneath', async () => {
    await app.evaluate(() => window.__VANTREL_SHELL__.invoke('window_maximize'));
    const maximised = await settledGeometry(app, SCREEN);
    assert.match(await wmState(app), /_NET_WM_STATE_MAXIMIZED_VERT/);

    await altO(app);
    await sleep(300);
    assert.match(await wmState(app), /_NET_WM_STATE_FULLSCREEN/);
    await altO(app);
    assert.deepEqual(await settledGeometry(app, maximised), maximised);
    const state = await wmState(app);
    assert.match(state, /_NET_WM_STATE_MAXIMIZED_VERT/);
    assert.doesNotMatch(state, /FULLSCREEN|ABOVE/);
    assert.equal(await app.evaluate(() => window.__VANTREL_SHELL__.invoke('window_is_maximized')), true);

    // Un-maximising lands on the size from before the maximise, not on the screen's.
    await app.evaluate(() => window.__VANTREL_SHELL__.invoke('window_maximize'));
    assert.deepEqual(await settledGeometry(app, NORMAL), NORMAL);
  });

  it('keeps the normal geometry in window-state.json, also when the program closes in overlay mode', async () => {
    await sleep(600);
    await altO(app);
    assert.deepEqual(await settledGeometry(app, SCREEN), SCREEN);
    assert.equal((await app.close()).code, 0);
    clearInterval(watcher);
    const saved = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
    assert.deepEqual(saved, { bounds: NORMAL, maximized: false, fullscreen: false });
    for (const text of written) {
      const seen = JSON.parse(text);
      assert.deepEqual([seen.bounds, seen.fullscreen], [NORMAL, false], `window-state.json held ${text}`);
    }
  });
});
