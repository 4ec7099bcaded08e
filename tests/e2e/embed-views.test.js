// e2e: alone (moves the main window and checks the child view follows it)
'use strict';
// Embedded web views in the real window: a view made and shown through the bridge sits over its
// box, follows the main window, shows only the part of its box inside the main view, hides
// with the minimised main window and returns with it; its page gets no command channel, no
// start-up globals and none of the program's own pages.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchApp, waitFor } = require('./helpers/app');
const { xdotool } = require('./helpers/dialogs');

function startSite() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>Embedded page</title><body style="background:#0a0">embedded</body>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function info(id, ...flags) {
  return execFileSync('xwininfo', [...flags, '-id', id], { encoding: 'utf8' });
}

function geometry(id) {
  const text = info(id);
  const num = (re) => Number(text.match(re)[1]);
  return {
    x: num(/Absolute upper-left X:\s*(-?\d+)/),
    y: num(/Absolute upper-left Y:\s*(-?\d+)/),
    w: num(/Width:\s*(\d+)/),
    h: num(/Height:\s*(\d+)/),
    state: text.match(/Map State:\s*(\S+)/)[1],
  };
}

// The extents of the window's bounding shape (its mask), as "WxH+X+Y" relative to the window.
function shapeExtents(id) {
  const text = info(id, '-shape');
  const m = text.match(/Window shape extents:\s+(\d+)x(\d+)([+-]\d+)([+-]\d+)/);
  return m ? { w: Number(m[1]), h: Number(m[2]), x: Number(m[3]), y: Number(m[4]) } : null;
}

describe('embedded web views', { timeout: 180000 }, () => {
  let app;
  let site;
  let pageUrl;
  let mainId;
  let embedId;

  const call = (name, ...args) => app.evaluate((n, a) => window.electronAPI[n](...a), name, args);
  const embedWindow = () => xdotool('search', '--name', '^embed-browser-p1$').split('\n').filter(Boolean)[0];
  // Waits for the two windows to stand as `check` wants; a time-out says where they last stood.
  const waitForPlace = async (what, check, timeoutMs = 10000) => {
    let last = null;
    try {
      return await waitFor(() => {
        last = { main: geometry(mainId), embed: geometry(embedId) };
        return check(last.main, last.embed) ? last : null;
      }, timeoutMs, what);
    } catch (err) {
      err.message += ` (last seen: ${JSON.stringify(last)})`;
      throw err;
    }
  };

  before(async () => {
    site = await startSite();
    pageUrl = `http://127.0.0.1:${site.address().port}/page`;
    app = await launchApp();
    mainId = await app.xwin.waitForId();
    await app.xwin.waitForMapState('IsViewable', 10000);
  });
  after(async () => {
    if (app) await app.close();
    if (site) site.close();
  });

  it('shows a 400 by 300 view at the main view origin + (100, 100) with its page', async () => {
    assert.deepEqual(await call('powerEmbedEnsure', 'browser', 'p1', pageUrl, 100, 100, 400, 300), { opened: true });
    const shown = () => xdotool('search', '--onlyvisible', '--name', '^embed-browser-p1$');
    assert.equal(shown(), '', 'a new view starts hidden');
    assert.equal(await call('powerEmbedSetVisible', 'browser', 'p1', true), true);
    embedId = await waitFor(embedWindow, 10000, 'the embed window');
    const { main, embed } = await waitForPlace('the view shown over its box',
      (m, e) => e.state === 'IsViewable' && e.x === m.x + 100 && e.y === m.y + 100);
    assert.deepEqual([embed.w, embed.h], [400, 300]);
    assert.ok(main.w > 500);

    const target = await app.browser.waitForTarget((t) => t.url() === pageUrl, { timeout: 10000 });
    const page = await target.page();
    await waitFor(() => page.evaluate(() => document.readyState === 'complete').catch(() => false), 10000, 'the page loaded');
    const seen = await page.evaluate(() => new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      const report = (ours) => resolve({
        title: document.title,
        agent: navigator.userAgent,
        channel: typeof (window.qt && window.qt.webChannelTransport),
        token: typeof window.__VANTREL_SYNC_TOKEN__,
        shell: typeof window.__VANTREL_SHELL__,
        ours,
      });
      try {
        xhr.open('GET', 'vantrel://app/index.html');
        xhr.onload = () => report(`loaded ${xhr.status}`);
        xhr.onerror = () => report('refused');
        xhr.send();
      } catch (err) {
        report('refused');
      }
    }));
    assert.deepEqual(seen, {
      title: 'Embedded page',
      agent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/146.0.0.0 Safari/537.36',
      channel: 'undefined',
      token: 'undefined',
      shell: 'undefined',
      ours: 'refused',
    });
    assert.ok(fs.existsSync(path.join(app.dirs.appData, 'web-session')), 'the embeds\' own profile');
    // The main page keeps its own user agent.
    assert.doesNotMatch(await app.evaluate(() => navigator.userAgent), /Windows NT/);
  });

  it('repeats an unchanged ensure without reloading the page', async () => {
    const target = await app.browser.waitForTarget((t) => t.url() === pageUrl, { timeout: 10000 });
    const page = await target.page();
    await page.evaluate(() => { window.__kept = 'still here'; });
    assert.deepEqual(await call('powerEmbedEnsure', 'browser', 'p1', ` ${pageUrl} `, 100, 100, 400, 300), { opened: true });
    assert.equal(await page.evaluate(() => window.__kept), 'still here');
  });

  it('keeps a page asked for without a path (shown with "/") as its box moves', async () => {
    const root = `http://127.0.0.1:${site.address().port}`;
    assert.deepEqual(await call('powerEmbedEnsure', 'browser', 'p4', root, 600, 100, 200, 150), { opened: true });
    const target = await app.browser.waitForTarget((t) => t.url() === `${root}/`, { timeout: 10000 });
    const page = await target.page();
    await waitFor(() => page.evaluate(() => document.readyState === 'complete').catch(() => false), 10000, 'the page loaded');
    await page.evaluate(() => { window.__kept = 'still here'; });
    // The same box (answered at once), then moved boxes (through the view itself).
    for (const x of [600, 610, 620]) {
      assert.deepEqual(await call('powerEmbedEnsure', 'browser', 'p4', root, x, 100, 200, 150), { opened: true });
    }
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(await page.evaluate(() => window.__kept), 'still here');
    assert.equal(await call('powerEmbedDestroy', 'browser', 'p4'), true);
  });

  it('follows a move of the main window', async () => {
    const before = geometry(mainId);
    xdotool('windowmove', mainId, String(before.x + 37), String(before.y + 23));
    await waitForPlace('the view moved with the main window',
      (m, e) => m.x !== before.x && e.x === m.x + 100 && e.y === m.y + 100);
  });

  it('shows only the part of a box inside the main view', async () => {
    const main = geometry(mainId);
    assert.equal(await call('powerEmbedSetBounds', 'browser', 'p1', main.w - 200, 100, 400, 300), true);
    await waitForPlace('the box moved to the right edge', (m, e) => e.x === m.x + m.w - 200 && e.w === 400);
    const shape = await waitFor(() => {
      const s = shapeExtents(embedId);
      return s && s.w === 200 ? s : null;
    }, 10000, 'the mask cut to the inner half');
    assert.deepEqual(shape, { w: 200, h: 300, x: 0, y: 0 });

    // Wholly outside: hidden rather than unmasked.
    assert.equal(await call('powerEmbedSetBounds', 'browser', 'p1', main.w + 50, 100, 400, 300), true);
    await waitForPlace('the view hidden outside the main view', (m, e) => e.state === 'IsUnMapped');
    assert.equal(await call('powerEmbedSetBounds', 'browser', 'p1', 100, 100, 400, 300), true);
    await waitForPlace('the view back inside', (m, e) => e.state === 'IsViewable' && e.x === m.x + 100);
    // Wholly inside: no mask at all, or one the size of the window.
    const whole = shapeExtents(embedId);
    assert.ok(whole === null || (whole.w === 400 && whole.h === 300), JSON.stringify(whole));
  });

  it('hides while the main window is minimised and returns with it', async () => {
    await app.xwin.minimize(mainId);
    // The window manager can drop an iconify request as it drops an activation; a user asks again.
    await waitForPlace('the main window iconified', (m) => m.state !== 'IsViewable', 5000)
      .catch(() => app.xwin.minimize(mainId));
    await waitForPlace('the view hidden', (m, e) => m.state !== 'IsViewable' && e.state !== 'IsViewable', 15000);
    xdotool('windowactivate', '--sync', mainId);
    // A window manager busy with the iconify can drop the first activation; a user clicks the
    // task bar again.
    await waitForPlace('the main window back', (m) => m.state === 'IsViewable', 5000)
      .catch(() => xdotool('windowactivate', '--sync', mainId));
    await waitForPlace('the view back', (m, e) => m.state === 'IsViewable' && e.state === 'IsViewable' && e.x === m.x + 100, 15000);
  });

  it('refuses other schemes and loads none of the program\'s own pages', async () => {
    assert.deepEqual(await call('powerEmbedEnsure', 'browser', 'p3', 'file:///etc/hostname', 0, 0, 100, 100), { opened: false });
    assert.match(app.stderr(), /\[embed\] refused url with scheme file: file:\/\/\/etc\/hostname/);
    assert.deepEqual(await call('powerEmbedEnsure', 'iframe', 'p3', pageUrl, 0, 0, 100, 100), { opened: false });

    assert.deepEqual(await call('powerEmbedEnsure', 'browser', 'p2', 'vantrel://app/index.html', 0, 0, 100, 100), { opened: true });
    const own = await waitFor(async () => {
      const targets = app.browser.targets().filter((t) => t.type() === 'page' && t.url().startsWith('vantrel://app/index.html'));
      for (const t of targets) {
        const p = await t.page();
        if (p !== app.page) return p;
      }
      return null;
    }, 10000, 'the second view\'s page');
    const loaded = await waitFor(() => own.evaluate(() => document.readyState === 'complete' && {
      app: typeof window.Vantrel, api: typeof window.electronAPI, title: document.title,
    }).catch(() => null), 10000, 'the refused page settled');
    assert.equal(loaded.app, 'undefined');
    assert.equal(loaded.api, 'undefined');
    assert.notEqual(loaded.title, 'Vantrel');
  });

  it('destroys a view and answers false for one that is gone', async () => {
    assert.equal(await call('powerEmbedDestroy', 'browser', 'p2'), true);
    assert.equal(await call('powerEmbedDestroy', 'browser', 'p2'), false);
    assert.equal(await call('powerEmbedSetVisible', 'browser', 'p2', true), false);
    assert.equal(await call('powerEmbedSetBounds', 'browser', 'p2', 0, 0, 10, 10), false);
  });
});
