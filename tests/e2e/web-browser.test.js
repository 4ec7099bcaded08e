'use strict';
// The web browser and YouTube boxes in the real window with the real mouse and keys, against
// pages served on 127.0.0.1 and https stand-ins for the search engine and the video player
// (a throw-away CA trusted in the temporary home, host names mapped to the local server): an
// address typed in a text box becomes a live page, the address bar searches and Back returns;
// find marks 2000 matches in the page and leaves it as it was; the star and the zoom buttons
// reach the settings file and page.json, and a restart shows the page at once at its zoom; a
// video link becomes the player with its Referer, moved by its grip only.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchApp, makeHome, layout, waitFor } = require('./helpers/app');
const { chord } = require('./helpers/canvas');
const { xdotool } = require('./helpers/dialogs');
const { startTlsSite } = require('./helpers/tls-site');

const SEARCH_HOST = 'duckduckgo.com';
const PLAYER_HOST = 'www.youtube-nocookie.com';

function startSite() {
  const apples = [];
  for (let i = 0; i < 2500; i += 1) apples.push('<p>An apple a day, an Apple a night.</p>');
  const pages = {
    '/start': '<title>Start page</title><p>start</p>',
    '/find': `<title>Find page</title>${apples.join('')}`,
  };
  const server = http.createServer((req, res) => {
    const body = pages[req.url];
    res.writeHead(body ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html>${body || '<title>Missing</title>'}`);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const visibleWindow = (name) => xdotool('search', '--onlyvisible', '--name', `^${name}$`).split('\n').filter(Boolean)[0] || null;

describe('web browser and YouTube boxes', { timeout: 300000 }, () => {
  let site;
  let base;
  let tls;
  let home;
  let app;
  let boxId;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-tls-'));

  const launch = () => launchApp({ home, env: { QTWEBENGINE_CHROMIUM_FLAGS: tls.chromiumFlags } });
  const box = () => app.evaluate((id) => {
    const it = window.Vantrel.findItemById(id);
    if (!it) return null;
    const q = (s) => it.el.querySelector(s);
    return { url: it.url, bar: q('.wb-url-input').value, title: it.title, zoom: q('.wb-zoom-readout').textContent, count: q('.wb-find-count') ? q('.wb-find-count').textContent : null };
  }, boxId);
  // Clicks the centre of an element of the box with the real mouse (the page's own input).
  async function clickIn(selector) {
    const at = await app.evaluate((id, sel) => {
      const el = window.Vantrel.findItemById(id).el.querySelector(sel);
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, boxId, selector);
    await app.page.mouse.click(at.x, at.y);
  }
  async function typeInBar(text) {
    await clickIn('.wb-url-input');
    await chord(app, 'a');
    await app.page.keyboard.type(text);
    await app.key('Enter');
  }
  async function waitForUrl(url, what) {
    try {
      return await waitFor(async () => {
        const b = await box();
        return b && b.url === url && b.bar === url ? b : null;
      }, 20000, what);
    } catch (err) {
      err.message += `; the box: ${JSON.stringify(await box())}`;
      throw err;
    }
  }
  const viewPage = async (url) => (await app.browser.waitForTarget((t) => t.url() === url, { timeout: 15000 })).page();

  before(async () => {
    site = await startSite();
    base = `http://127.0.0.1:${site.address().port}`;
    tls = await startTlsSite(work, [SEARCH_HOST, PLAYER_HOST], (req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><title>Stand-in ${req.headers.host}</title><p>${req.url.replace(/[<>&]/g, '')}</p>`);
    });
    home = await makeHome();
    tls.trust(home);
    app = await launch();
    await app.evaluate(() => window.Vantrel.booting);
  });

  after(async () => {
    if (app) await app.close();
    if (site) site.close();
    if (tls) await tls.close();
    fs.rmSync(work, { recursive: true, force: true });
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  it('an address + Ctrl+Enter makes a browser box; engaged it shows the page; the bar searches; Back returns', async () => {
    await app.page.mouse.click(200, 200);
    await app.page.keyboard.type(`${base}/start`);
    await chord(app, 'Enter');
    boxId = await waitFor(() => app.evaluate(() => {
      const it = window.Vantrel.state.selectableItems.find((i) => i.type === 'webbrowser');
      return it ? it.id : null;
    }), 10000, 'the browser box');
    assert.equal(visibleWindow(`embed-webbrowser-${boxId}`), null, 'a new box waits for an engage');

    // Two clicks engage it (the first selects, the second engages).
    await clickIn('.pe-embed-host');
    await new Promise((r) => setTimeout(r, 400));
    await clickIn('.pe-embed-host');
    await waitFor(() => visibleWindow(`embed-webbrowser-${boxId}`), 15000, 'the view shown');
    const loaded = await waitFor(async () => {
      const b = await box();
      return b && b.title === 'Start page' ? b : null;
    }, 20000, 'the page title on the box');
    assert.equal(loaded.url, `${base}/start`);

    await typeInBar('two words');
    await waitFor(() => tls.requests.find((r) => r.host.startsWith(SEARCH_HOST) && r.url === '/?q=two%20words'), 20000,
      `the search request; seen ${JSON.stringify(tls.requests)}`);
    await waitForUrl('https://duckduckgo.com/?q=two%20words', 'the search page');
    await waitFor(async () => (await box()).title === `Stand-in ${SEARCH_HOST}`, 20000, 'the search page shown');

    await clickIn('.wb-back');
    await waitForUrl(`${base}/start`, 'back on the start page');
  });

  it('find marks the first 2000 matches with the page\'s own capitals; Escape leaves the page as it was', async () => {
    await typeInBar(`${base}/find`);
    await waitForUrl(`${base}/find`, 'the find page');
    const view = await viewPage(`${base}/find`);
    await waitFor(() => view.evaluate(() => document.readyState === 'complete').catch(() => false), 10000, 'loaded');
    const before = await view.evaluate(() => document.body.innerHTML);

    await clickIn('.wb-find');
    await app.page.keyboard.type('apple');
    await waitFor(async () => (await box()).count === '1/2000', 15000, 'the count');
    const marks = await view.evaluate(() => {
      const all = [...document.querySelectorAll('mark[data-vantrel-find]')];
      return { n: all.length, first: all.slice(0, 2).map((m) => m.textContent), current: document.querySelectorAll('[data-vantrel-find-current]').length };
    });
    assert.deepEqual(marks, { n: 2000, first: ['apple', 'Apple'], current: 1 });

    await app.key('Escape');
    await waitFor(() => view.evaluate(() => document.querySelectorAll('mark').length === 0), 10000, 'the marks gone');
    assert.equal(await view.evaluate(() => document.body.innerHTML), before);
    assert.equal((await box()).count, '');
  });

  it('the star saves a bookmark; "+" twice zooms to 125%, saved; after a restart the page shows at once at 125%', async () => {
    await typeInBar(`${base}/start`);
    await waitFor(async () => {
      const b = await box();
      return b.url === `${base}/start` && b.title === 'Start page';
    }, 20000, 'the start page');
    await clickIn('.wb-star');
    const settingsFile = path.join(layout(home).dataFolder, 'app-settings.json');
    const saved = await waitFor(() => {
      try {
        const s = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
        return s.web && s.web.bookmarks;
      } catch (err) {
        return null;
      }
    }, 10000, 'the bookmark in app-settings.json');
    assert.deepEqual(saved, [{ title: 'Start page', url: `${base}/start` }]);

    await clickIn('.wb-zoom-in');
    await clickIn('.wb-zoom-in');
    assert.equal((await box()).zoom, '125%');
    const view = await viewPage(`${base}/start`);
    await waitFor(() => view.evaluate(() => Math.abs(window.devicePixelRatio - 1.25) < 0.01), 10000, 'the view zoomed');

    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    const pageJson = path.join(layout(home).dataFolder, 'page_1', 'page.json');
    const entry = JSON.parse(fs.readFileSync(pageJson, 'utf8')).items.find((i) => i.id === boxId);
    assert.equal(entry.pageZoom, 1.25);
    assert.equal(entry.url, `${base}/start`);

    await app.close();
    app = await launch();
    await app.evaluate(() => window.Vantrel.booting);
    await waitFor(() => app.evaluate((id) => Boolean(window.Vantrel.findItemById(id)), boxId), 15000, 'the box restored');
    await waitFor(() => visibleWindow(`embed-webbrowser-${boxId}`), 15000, 'the view shown without an engage');
    assert.equal((await box()).zoom, '125%');
    const again = await viewPage(`${base}/start`);
    await waitFor(() => again.evaluate(() => Math.abs(window.devicePixelRatio - 1.25) < 0.01), 10000, 'the restored zoom');
  });

  it('a video link + Ctrl+Enter loads the player with its Referer; the grip drags the box, the player does not', async () => {
    await app.page.mouse.click(1150, 250);
    await app.page.keyboard.type('https://www.youtube.com/watch?v=abcDEF12345&t=42');
    await chord(app, 'Enter');
    const request = await waitFor(() => tls.requests.find((r) => r.host.startsWith(PLAYER_HOST)), 20000,
      `the player request; seen ${JSON.stringify(tls.requests)}`);
    assert.equal(request.url, '/embed/abcDEF12345?t=42');
    assert.equal(request.referer, `https://${PLAYER_HOST}/`);
    const ytId = await app.evaluate(() => window.Vantrel.state.selectableItems.find((i) => i.type === 'youtube').id);
    const rectOf = (sel) => app.evaluate((id, s) => {
      const it = window.Vantrel.findItemById(id);
      const el = s ? it.el.querySelector(s) : it.el;
      const r = el.getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height, itemX: it.x, itemY: it.y };
    }, ytId, sel);
    const info = execFileSync('xwininfo', ['-id', await app.xwin.waitForId()], { encoding: 'utf8' });
    const origin = {
      x: Number(info.match(/Absolute upper-left X:\s*(-?\d+)/)[1]),
      y: Number(info.match(/Absolute upper-left Y:\s*(-?\d+)/)[1]),
    };
    const realDrag = (from, to) => {
      xdotool('mousemove', '--sync', String(Math.round(from.x)), String(Math.round(from.y)));
      xdotool('mousedown', '1');
      for (let i = 1; i <= 5; i += 1) {
        xdotool('mousemove', '--sync', String(Math.round(from.x + ((to.x - from.x) * i) / 5)), String(Math.round(from.y + ((to.y - from.y) * i) / 5)));
      }
      xdotool('mouseup', '1');
    };
    const toScreen = (p) => ({ x: origin.x + p.x, y: origin.y + p.y });

    // Engage it so the player shows, then drag inside the player: the box stays.
    const host = await rectOf('.pe-embed-host');
    await app.page.mouse.click(host.x + host.w / 2, host.y + host.h / 2);
    await new Promise((r) => setTimeout(r, 400));
    await app.page.mouse.click(host.x + host.w / 2, host.y + host.h / 2);
    await waitFor(() => visibleWindow(`embed-browser-${ytId}`), 15000, 'the player shown');
    const start = await rectOf(null);
    realDrag(toScreen({ x: host.x + host.w / 2, y: host.y + host.h / 2 }), toScreen({ x: host.x + host.w / 2 + 120, y: host.y + host.h / 2 + 60 }));
    await new Promise((r) => setTimeout(r, 400));
    const still = await rectOf(null);
    assert.deepEqual([still.itemX, still.itemY], [start.itemX, start.itemY], 'a drag inside the player moves nothing');

    // Two clicks on the empty page let the box go (an engaged box keeps the pointer); the
    // player stays painted, and its grip now drags it.
    await app.page.mouse.click(60, 860);
    await new Promise((r) => setTimeout(r, 300));
    await app.page.mouse.click(60, 860);
    await waitFor(() => app.evaluate(() => !window.Vantrel.activeDuzurIzu), 5000, 'the box let go');
    assert.ok(visibleWindow(`embed-browser-${ytId}`), 'the player stays shown');
    const grip = await rectOf('.yt-grip');
    realDrag(toScreen({ x: grip.x + 30, y: grip.y + grip.h / 2 }), toScreen({ x: grip.x - 150, y: grip.y + grip.h / 2 }));
    const moved = await waitFor(async () => {
      const r = await rectOf(null);
      return r.itemX !== start.itemX ? r : null;
    }, 5000, 'the box moved by its grip');
    assert.ok(moved.itemX < start.itemX, JSON.stringify({ start, moved }));
  });
});
