// e2e: alone (child windows must cover their boxes to the pixel)
'use strict';
// The embed reconciler in the real window: a box holding a web page shows its hint until two
// clicks engage it, then the child view covers the box and follows it through Ctrl+wheel zoom
// and scrolling; a floating tool window dragged over it shows the main page through a hole;
// a download from the page is staged, saved where the save dialog says, or discarded.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { useCanvasApp, mouseDrag } = require('./helpers/canvas');
const { waitFor } = require('./helpers/app');
const { xdotool, waitForDialog, dialogKey } = require('./helpers/dialogs');
const { installWebpageItem } = require('./helpers/webpage');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const CSV = 'a,b\n1,2\n';

function startSite() {
  const server = http.createServer((req, res) => {
    if (req.url.startsWith('/report.csv')) {
      res.writeHead(200, { 'Content-Type': 'text/csv', 'Content-Disposition': 'attachment; filename="report.csv"' });
      res.end(CSV);
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>Embedded</title><body style="margin:0;background:#0a0">'
      + '<a id="dl" href="/report.csv" style="display:block;width:100%;height:100vh">report.csv</a></body>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function geometry(id) {
  const text = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const num = (re) => Number(text.match(re)[1]);
  return {
    x: num(/Absolute upper-left X:\s*(-?\d+)/),
    y: num(/Absolute upper-left Y:\s*(-?\d+)/),
    w: num(/Width:\s*(\d+)/),
    h: num(/Height:\s*(\d+)/),
    state: text.match(/Map State:\s*(\S+)/)[1],
  };
}

describe('embed reconciler', { timeout: 240000 }, () => {
  const s = useCanvasApp();
  let site;
  let id;
  let mainId;
  let viewId;

  const hostRect = () => s.app.evaluate((itemId) => {
    const r = window.Vantrel.findItemById(itemId).el.querySelector('.pe-embed-host').getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
  }, id);
  const toasts = () => s.app.evaluate(() => Array.from(document.querySelectorAll('.toast'), (t) => t.textContent));
  const stagingFiles = () => {
    const root = path.join(s.app.dirs.localAppData, 'downloads-staging');
    if (!fs.existsSync(root)) return [];
    return fs.readdirSync(root, { recursive: true });
  };
  // The child's window over the host element, within a pixel.
  const covers = async (what) => waitFor(async () => {
    const r = await hostRect();
    const main = geometry(mainId);
    const v = geometry(viewId);
    const near = (a, b) => Math.abs(a - b) <= 1;
    return v.state === 'IsViewable' && near(v.x, main.x + r.x) && near(v.y, main.y + r.y)
      && near(v.w, r.w) && near(v.h, r.h) ? { r, v } : null;
  }, 10000, what);
  const clickChild = (x, y) => {
    const g = geometry(viewId);
    xdotool('mousemove', '--sync', String(g.x + x), String(g.y + y));
    xdotool('click', '1');
  };

  it('places a box that shows its hint until two clicks engage it', async () => {
    site = await startSite();
    const url = `http://127.0.0.1:${site.address().port}/page`;
    mainId = await s.app.xwin.waitForId();
    await s.app.evaluate(installWebpageItem, url);
    id = await s.app.evaluate(() => window.__addWebpage(160, 120, 420, 300));
    await sleep(800);
    const hint = await s.app.evaluate((itemId) => {
      const el = window.Vantrel.findItemById(itemId).el.querySelector('.pe-engage-hint');
      return { display: getComputedStyle(el).display, text: el.textContent };
    }, id);
    assert.deepEqual(hint, { display: 'flex', text: 'Click twice to use this page' });
    const name = `^embed-browser-${id.replace(/[^A-Za-z0-9_]/g, '-')}$`;
    assert.equal(xdotool('search', '--onlyvisible', '--name', name), '', 'created hidden');

    const r = await hostRect();
    const at = { x: r.x + r.w / 2, y: r.y + r.h / 2 };
    await s.app.page.mouse.click(at.x, at.y);
    await sleep(300);
    await s.app.page.mouse.click(at.x, at.y);
    viewId = await waitFor(() => xdotool('search', '--onlyvisible', '--name', name).split('\n').filter(Boolean)[0], 10000, 'the child shown');
    await covers('the child over the box');
    assert.equal(await s.app.evaluate((itemId) => window.Vantrel.isDuzurIzuEngaged(window.Vantrel.findItemById(itemId).el), id), true);
    assert.equal(await s.app.evaluate((itemId) => getComputedStyle(window.Vantrel.findItemById(itemId).el.querySelector('.pe-engage-hint')).display, id), 'none');
  });

  it('stays painted once released, and follows the box through Ctrl+wheel zoom and scrolling', async () => {
    const { page } = s.app;
    // Released (the page zooms only while no box is engaged), the child stays over the box.
    await page.keyboard.press('Escape');
    await waitFor(() => s.app.evaluate(() => !window.Vantrel.activeDuzurIzu), 5000, 'released');
    await sleep(600);
    await covers('the child still over the box');
    await page.mouse.move(80, 500);
    await page.keyboard.down('Control');
    await page.mouse.wheel({ deltaY: -120 });
    await page.keyboard.up('Control');
    await waitFor(() => s.app.evaluate(() => window.Vantrel.state.zoom > 1), 5000, 'zoomed in');
    const zoomed = await covers('the child after the zoom');
    assert.ok(zoomed.r.w > 420, JSON.stringify(zoomed.r));

    const before = await hostRect();
    await page.mouse.move(80, 500);
    await page.mouse.wheel({ deltaY: 150 });
    await waitFor(async () => (await hostRect()).y !== before.y, 5000, 'scrolled');
    await covers('the child after scrolling');
  });

  it('shows the main page through a hole under a floating tool window', async () => {
    const { app } = s;
    await app.evaluate(() => {
      const win = document.createElement('div');
      win.id = 'e2e-float';
      win.style.cssText = 'position:fixed;left:20px;top:420px;background:#c0c;z-index:9000';
      const bar = document.createElement('div');
      bar.className = 'ftw-titlebar';
      bar.style.cssText = 'height:24px;background:#333';
      bar.textContent = 'Floating tool window';
      win.appendChild(bar);
      document.body.appendChild(win);
      window.Vantrel.wireFloatingToolWindow(win, { occluderId: 'e2e-float', defaultW: 200, defaultH: 150, minW: 200, minH: 150 });
      window.__floatPresses = [];
      win.addEventListener('pointerdown', (e) => window.__floatPresses.push([e.clientX, e.clientY]), true);
    });
    const r = await hostRect();
    const bar = await app.evaluate(() => {
      const b = document.querySelector('#e2e-float .ftw-titlebar').getBoundingClientRect();
      const w = document.getElementById('e2e-float').getBoundingClientRect();
      return { x: b.left + Math.min(60, b.width / 2), y: b.top + b.height / 2, dx: b.left - w.left, dy: b.top - w.top };
    });
    // Drag the window by its title bar (drawn as a tab as wide as its title) so it lies over
    // the box's upper left part.
    await mouseDrag(app, { x: bar.x, y: bar.y }, { x: r.x + 60, y: r.y + 10 });
    const placed = await app.evaluate(() => {
      const b = document.getElementById('e2e-float').getBoundingClientRect();
      return { x: b.left, y: b.top, w: b.width, h: b.height };
    });
    assert.ok(placed.x < r.x + r.w && placed.y < r.y + r.h, JSON.stringify({ placed, r }));
    await sleep(800);
    await app.evaluate(() => { window.__floatPresses = []; });
    // A real press where the window lies over the box reaches the main page.
    const main = geometry(mainId);
    const px = Math.round(Math.max(placed.x, r.x) + 30);
    const py = Math.round(Math.max(placed.y, r.y) + 60);
    xdotool('mousemove', '--sync', String(main.x + px), String(main.y + py));
    xdotool('click', '1');
    const presses = await waitFor(() => app.evaluate(() => (window.__floatPresses.length ? window.__floatPresses : null)), 5000, 'the press through the hole');
    assert.deepEqual(presses[0], [px, py]);
    await app.evaluate(() => document.getElementById('e2e-float')._floatToolDispose());
    await app.evaluate(() => document.getElementById('e2e-float').remove());
    await covers('the child whole again');
  });

  it('saves a download where the save dialog says', async () => {
    // The dialog opens in the Downloads folder with the page's name chosen: Return keeps it
    // there. No path is typed: the dialog's completer pops up over the name field while a
    // path is typed, and keys sent meanwhile can land in that pop-up instead.
    const downloads = path.join(s.home, 'Downloads');
    fs.mkdirSync(downloads, { recursive: true });
    const target = path.join(downloads, 'report.csv');
    clickChild(40, 40);
    await waitFor(async () => (await toasts()).includes('Downloading report.csv\u2026'), 15000, 'the download toast');
    const box = await waitForDialog('^Save download$', 150);
    // A dialog just mapped on a busy machine may drop the first key: Return again while the
    // dialog is still up and nothing was saved.
    for (let attempt = 0; attempt < 4 && !fs.existsSync(target); attempt += 1) {
      await sleep(300 + attempt * 700);
      if (!xdotool('search', '--onlyvisible', '--name', '^Save download$')) break;
      try { xdotool('windowactivate', '--sync', box); } catch (err) { /* the dialog has gone */ }
      dialogKey(box, 'Return');
      await waitFor(() => fs.existsSync(target), 3000, 'saved').catch(() => false);
    }
    await waitFor(() => fs.existsSync(target), 10000, 'the saved file').catch(async (err) => {
      throw new Error(`${err.message}; toasts: ${JSON.stringify(await toasts())}; `
        + `dialogs: ${xdotool('search', '--onlyvisible', '--name', '^Save download$') || 'none'}`);
    });
    assert.equal(fs.readFileSync(target, 'utf8'), CSV);
    await waitFor(async () => (await toasts()).includes('Saved report.csv \u2014 click to show in folder'), 5000, 'the saved toast');
    assert.deepEqual(stagingFiles(), []);
  });

  it('discards a download when the dialog is cancelled', async () => {
    clickChild(60, 60);
    const box = await waitForDialog('^Save download$', 150);
    assert.equal(stagingFiles().length, 2, 'the staged file in its folder');
    const discarded = async () => (await toasts()).includes('Download discarded');
    // A dialog just mapped on a busy machine may not take the first key yet.
    for (let attempt = 0; attempt < 4 && !(await discarded()); attempt += 1) {
      await sleep(300 + attempt * 700);
      if (!xdotool('search', '--onlyvisible', '--name', '^Save download$')) break;
      try { xdotool('windowactivate', '--sync', box); } catch (err) { /* the dialog has gone */ }
      dialogKey(box, 'Escape');
      await waitFor(discarded, 3000, 'discarded').catch(() => false);
    }
    await waitFor(discarded, 10000, 'the discarded toast');
    assert.deepEqual(stagingFiles(), []);
  });

  // Closed whatever happened above: an open server would keep this file's process alive.
  after(() => {
    if (!site) return;
    site.close();
    site.closeAllConnections();
  });
});
