'use strict';
// Embedded web views' navigation policy, events and commands in the real window, with pages from
// a local server: a link clicked with the real mouse reports its URL and title, other schemes
// and blocked hosts (also behind a redirect) are refused and reported, new windows become
// `embed-popup` events, failed loads report their status, scripts answer with JSON, and clip
// holes let real clicks through to the main page beneath.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { execFileSync } = require('node:child_process');
const { launchApp, waitFor } = require('./helpers/app');
const { xdotool } = require('./helpers/dialogs');

const EVENTS = ['embed-url', 'embed-title', 'embed-blocked', 'embed-popup', 'embed-load-error', 'embed-eval-result'];
const FILL = 'style="display:block;position:fixed;inset:0;margin:0"';

function startSite() {
  let port = 0;
  const pages = {
    '/start': `<title>Start page</title><a id="go" href="/next" ${FILL}>next</a>`,
    '/next': '<title>Next page</title><p>next</p>',
    '/mail': `<title>Mail page</title><a href="mailto:someone@example.com" ${FILL}>mail</a>`,
    '/opener': `<title>Opener</title><body ${FILL} onclick="window.open(...window.__args)"></body>`,
    '/clicks': `<title>Clicks</title><body ${FILL}><script>
      window.__clicks = [];
      document.addEventListener('pointerdown', (e) => window.__clicks.push([e.clientX, e.clientY]));
    </script></body>`,
  };
  const server = http.createServer((req, res) => {
    if (req.url === '/redirect') {
      res.writeHead(302, { Location: `http://localhost:${port}/next` });
      res.end();
      return;
    }
    const body = pages[req.url];
    res.writeHead(body ? 200 : 404, { 'Content-Type': 'text/html' });
    res.end(`<!doctype html>${body || '<title>Missing</title>'}`);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    port = server.address().port;
    resolve(server);
  }));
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

function shapeExtents(id) {
  const text = execFileSync('xwininfo', ['-shape', '-id', id], { encoding: 'utf8' });
  const m = text.match(/Window shape extents:\s+(\d+)x(\d+)([+-]\d+)([+-]\d+)/);
  return m ? { w: Number(m[1]), h: Number(m[2]), x: Number(m[3]), y: Number(m[4]) } : null;
}

const visibleWindows = () => xdotool('search', '--onlyvisible', '--name', '.').split('\n').filter(Boolean).sort();

describe('embedded web view navigation', { timeout: 240000 }, () => {
  let app;
  let site;
  let base;
  let viewId;

  const call = (name, ...args) => app.evaluate((n, a) => window.electronAPI[n](...a), name, args);
  const events = () => app.evaluate(() => window.__embedEvents.splice(0));
  const seen = [];
  // Takes the first event matching `match` among those arrived so far and later ones.
  async function nextEvent(what, match, timeoutMs = 15000) {
    try {
      return await waitFor(async () => {
        seen.push(...await events());
        const i = seen.findIndex(match);
        return i >= 0 ? seen.splice(i, 1)[0] : null;
      }, timeoutMs, what);
    } catch (err) {
      err.message += `; events: ${JSON.stringify(seen)}`;
      throw err;
    }
  }
  async function drain(ms = 700) {
    await new Promise((resolve) => setTimeout(resolve, ms));
    seen.push(...await events());
    return seen.splice(0);
  }
  async function clickView(x, y) {
    const g = geometry(viewId);
    xdotool('mousemove', '--sync', String(g.x + x), String(g.y + y));
    xdotool('click', '1');
  }
  async function evalResult(script, token) {
    assert.equal(await call('powerEmbedEvalResult', 'webbrowser', 'w1', script, token), true);
    const got = await nextEvent(`eval result ${token}`, (e) => e.name === 'embed-eval-result' && e.payload.token === token);
    return got.payload;
  }

  before(async () => {
    site = await startSite();
    base = `http://127.0.0.1:${site.address().port}`;
    app = await launchApp();
    await app.xwin.waitForId();
    await app.xwin.waitForMapState('IsViewable', 10000);
    await app.evaluate((names) => {
      window.__embedEvents = [];
      for (const name of names) {
        window.__VANTREL_SHELL__.listen(name, (e) => window.__embedEvents.push({ name: e.event, payload: e.payload }));
      }
    }, EVENTS);
    assert.deepEqual(await call('powerEmbedEnsure', 'WebBrowser', 'w1', `${base}/start`, 200, 200, 400, 300), { opened: true });
    assert.equal(await call('powerEmbedSetVisible', 'webbrowser', 'w1', true), true);
    viewId = await waitFor(() => xdotool('search', '--onlyvisible', '--name', '^embed-webbrowser-w1$').split('\n').filter(Boolean)[0], 10000, 'the view');
    await nextEvent('the start page loaded', (e) => e.name === 'embed-url' && e.payload.finished && e.payload.url === `${base}/start`);
    await drain();
  });
  after(async () => {
    if (app) await app.close();
    if (site) site.close();
  });

  it('reports a link clicked with the real mouse: its URL starting and finished, then its title', async () => {
    await clickView(200, 150);
    const start = await nextEvent('navigation start', (e) => e.name === 'embed-url');
    assert.deepEqual(start.payload, { kind: 'webbrowser', itemId: 'w1', url: `${base}/next`, finished: false });
    assert.deepEqual(Object.keys(start.payload), ['kind', 'itemId', 'url', 'finished']);
    const done = await nextEvent('navigation finished', (e) => e.name === 'embed-url');
    assert.deepEqual(done.payload, { kind: 'webbrowser', itemId: 'w1', url: `${base}/next`, finished: true });
    const title = await nextEvent('title', (e) => e.name === 'embed-title' && e.payload.title === 'Next page');
    assert.deepEqual(title.payload, { kind: 'webbrowser', itemId: 'w1', title: 'Next page' });
    await drain();
  });

  it('refuses a mailto: link with reason "scheme": the page stays, reports no load, and nothing else opens', async () => {
    assert.equal(await call('powerEmbedNavigate', 'webbrowser', 'w1', `${base}/mail`), true);
    await nextEvent('the mail page loaded', (e) => e.name === 'embed-url' && e.payload.finished && e.payload.url === `${base}/mail`);
    await drain();
    const windowsBefore = visibleWindows();
    await clickView(150, 100);
    const blocked = await nextEvent('blocked', (e) => e.name === 'embed-blocked');
    assert.deepEqual(blocked.payload, { kind: 'webbrowser', itemId: 'w1', url: 'mailto:someone@example.com', reason: 'scheme' });
    // The engine ends the refused navigation as stopped: that is no load of the page shown.
    const after = await drain(1000);
    assert.deepEqual(after.filter((e) => e.name !== 'embed-title'), []);
    assert.deepEqual(visibleWindows(), windowsBefore);
    assert.equal((await evalResult('location.href', 'mail')).result, JSON.stringify(`${base}/mail`));
  });

  it('blocks a listed host, also behind a redirect, while 127.0.0.1 loads', async () => {
    assert.equal(await call('powerEmbedSetPolicy', true, [' LOCALHOST ']), true);
    const port = site.address().port;
    assert.equal(await call('powerEmbedNavigate', 'webbrowser', 'w1', `http://localhost:${port}/`), true);
    const blocked = await nextEvent('host blocked', (e) => e.name === 'embed-blocked');
    assert.deepEqual(blocked.payload, { kind: 'webbrowser', itemId: 'w1', url: `http://localhost:${port}/`, reason: 'host' });

    assert.equal(await call('powerEmbedNavigate', 'webbrowser', 'w1', `${base}/redirect`), true);
    const redirected = await nextEvent('redirect blocked', (e) => e.name === 'embed-blocked');
    assert.deepEqual(redirected.payload, { kind: 'webbrowser', itemId: 'w1', url: `http://localhost:${port}/next`, reason: 'host' });
    const afterRedirect = await drain(1000);
    assert.deepEqual(afterRedirect.filter((e) => e.name === 'embed-load-error'), [], 'a refusal is no load error');
    assert.deepEqual(afterRedirect.filter((e) => e.name === 'embed-url' && e.payload.finished), [], 'nor a finished load');

    assert.equal(await call('powerEmbedNavigate', 'webbrowser', 'w1', `${base}/next`), true);
    await nextEvent('127.0.0.1 loads', (e) => e.name === 'embed-url' && e.payload.finished && e.payload.url === `${base}/next`);
    assert.equal(await call('powerEmbedSetPolicy', false, []), true);
    await drain();
  });

  it('lets real clicks through clip holes to the main page beneath, and restores the box', async () => {
    assert.equal(await call('powerEmbedNavigate', 'webbrowser', 'w1', `${base}/clicks`), true);
    await nextEvent('the clicks page', (e) => e.name === 'embed-url' && e.payload.finished && e.payload.url === `${base}/clicks`);
    await app.evaluate(() => {
      window.__mainClicks = [];
      document.addEventListener('pointerdown', (e) => window.__mainClicks.push([e.clientX, e.clientY]), true);
    });
    const holes = [{ x: 0, y: 0, w: 100, h: 100 }];
    assert.equal(await call('powerEmbedSetClipHoles', 'webbrowser', 'w1', holes), true);
    const shape = await waitFor(() => {
      const s = shapeExtents(viewId);
      return s && s.w === 400 && s.h === 300 ? s : null;
    }, 5000, 'the shape');
    assert.ok(shape);

    await clickView(50, 50);
    await waitFor(() => app.evaluate(() => window.__mainClicks.length > 0), 5000, 'the main page clicked');
    assert.deepEqual(await app.evaluate(() => window.__mainClicks[0]), [250, 250]);
    // The first press on the view right after one that went through the hole to the main
    // window is at times not delivered (still open on the issue); a second press is.
    let n = 0;
    let clicks = null;
    for (let attempt = 0; attempt < 3 && !clicks; attempt += 1) {
      await clickView(250, 200);
      clicks = await waitFor(async () => {
        const got = JSON.parse((await evalResult('window.__clicks', `c1-${n += 1}`)).result);
        return got.length > 0 ? got : null;
      }, 1500, 'the view clicked beside the hole').catch(() => null);
    }
    assert.ok(clicks, 'the view clicked beside the hole');
    assert.ok(clicks.every((c) => c[0] === 250 && c[1] === 200),
      `the view got the clicks beside the hole only: ${JSON.stringify(clicks)}`);
    const beside = clicks.length;

    assert.equal(await call('powerEmbedSetClipHoles', 'webbrowser', 'w1', holes), true, 'unchanged holes answer true');
    assert.match(app.stderr(), /\[embed\] load-error hook installed \(embed-webbrowser-w1\)/);

    assert.equal(await call('powerEmbedSetClipHoles', 'webbrowser', 'w1', []), true);
    await new Promise((resolve) => setTimeout(resolve, 300));
    await app.evaluate(() => { window.__mainClicks = []; });
    await clickView(50, 50);
    await waitFor(async () => JSON.parse((await evalResult('window.__clicks', `c2-${n += 1}`)).result).length > beside, 5000, 'the view clicked in the old hole');
    assert.deepEqual(await app.evaluate(() => window.__mainClicks), []);

    assert.equal(await call('powerEmbedSetClipHoles', 'browser', 'nothing', holes), false);
  });

  it('turns new windows into embed-popup events, with the size asked for or nulls', async () => {
    const windowsBefore = visibleWindows();
    // Each window.open runs from a real click in a view of its own: the DevTools client of the
    // test holds a page that opened a window (and the pages of its process) paused after it.
    const openOnClick = async (itemId, args) => {
      const page = `${base}/opener`;
      assert.deepEqual(await call('powerEmbedEnsure', 'webbrowser', itemId, page, 700, 200, 300, 200), { opened: true });
      assert.equal(await call('powerEmbedSetVisible', 'webbrowser', itemId, true), true);
      await nextEvent(`${itemId} opener`, (e) => e.name === 'embed-url' && e.payload.itemId === itemId && e.payload.finished);
      const id = await waitFor(() => xdotool('search', '--onlyvisible', '--name', `^embed-webbrowser-${itemId}$`).split('\n').filter(Boolean)[0], 10000, itemId);
      assert.equal(await call('powerEmbedEval', 'webbrowser', itemId, `window.__args = ${JSON.stringify(args)}`), true);
      await waitFor(() => geometry(id).state === 'IsViewable', 5000, `${itemId} shown`);
      await new Promise((resolve) => setTimeout(resolve, 500));
      const g = geometry(id);
      xdotool('mousemove', '--sync', String(g.x + 150), String(g.y + 100));
      xdotool('click', '1');
    };
    await openOnClick('p1', [`${base}/start`, '', 'width=300,height=200']);
    const sized = await nextEvent('sized popup', (e) => e.name === 'embed-popup');
    assert.deepEqual(sized.payload, { kind: 'webbrowser', itemId: 'p1', url: `${base}/start`, width: 300, height: 200 });
    await openOnClick('p2', [`${base}/next`]);
    const plain = await nextEvent('plain popup', (e) => e.name === 'embed-popup');
    assert.deepEqual(plain.payload, { kind: 'webbrowser', itemId: 'p2', url: `${base}/next`, width: null, height: null });
    await openOnClick('p3', ['about:blank']);
    const quiet = await drain(1000);
    assert.deepEqual(quiet.filter((e) => e.name !== 'embed-title' && e.name !== 'embed-url'), [], 'about:blank opens nothing and says nothing');
    for (const itemId of ['p1', 'p2', 'p3']) assert.equal(await call('powerEmbedDestroy', 'webbrowser', itemId), true);
    assert.deepEqual(visibleWindows().filter((w) => !windowsBefore.includes(w)), []);
    await drain();
  });

  it('reports a host that cannot be resolved as load error 13', async () => {
    assert.equal(await call('powerEmbedNavigate', 'webbrowser', 'w1', 'http://nowhere.invalid/'), true);
    const failed = await nextEvent('load error', (e) => e.name === 'embed-load-error', 30000);
    assert.deepEqual(failed.payload, { kind: 'webbrowser', itemId: 'w1', url: 'http://nowhere.invalid/', code: 13 });
  });

  it('answers scripts with JSON text, goes back and forward, reloads, and never offers developer tools', async () => {
    assert.equal((await evalResult('({a:[1]})', 't1')).result, '{"a":[1]}');
    assert.equal((await evalResult('1 + 0', 't2')).result, '1');
    assert.equal((await evalResult('undefined', 't3')).result, 'null');
    const payload = await evalResult('"x"', 't4');
    assert.deepEqual(Object.keys(payload), ['kind', 'itemId', 'token', 'result']);

    const loaded = (what, url) => nextEvent(what, (e) => e.name === 'embed-url' && e.payload.finished && e.payload.url === url);
    await drain(1000);
    assert.equal(await call('powerEmbedNavigate', 'webbrowser', 'w1', `${base}/start`), true);
    await loaded('start', `${base}/start`);
    assert.equal(await call('powerEmbedNavigate', 'webbrowser', 'w1', `${base}/next`), true);
    await loaded('next', `${base}/next`);
    assert.equal(await call('powerEmbedBack', 'webbrowser', 'w1'), true);
    await loaded('back', `${base}/start`);
    assert.equal(await call('powerEmbedForward', 'webbrowser', 'w1'), true);
    await loaded('forward', `${base}/next`);

    await evalResult('window.__kept = 1', 'k1');
    assert.equal(await call('powerEmbedNavigate', 'webbrowser', 'w1', `${base}/next`), true);
    assert.equal((await evalResult('window.__kept', 'k2')).result, '1', 'the same address is not loaded again');
    assert.equal(await call('powerEmbedReload', 'webbrowser', 'w1'), true);
    await nextEvent('reloaded', (e) => e.name === 'embed-url' && e.payload.finished);
    assert.equal((await evalResult('window.__kept', 'k3')).result, 'null', 'a reload does load it again');

    assert.equal(await call('powerEmbedDevtools', 'webbrowser', 'w1'), false);
    assert.equal(await call('powerEmbedNavigate', 'webbrowser', 'gone', `${base}/next`), false);
    assert.equal(await call('powerEmbedEvalResult', 'webbrowser', 'gone', '1', 'x'), false);
    await drain();
  });

});
