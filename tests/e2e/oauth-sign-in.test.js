'use strict';
// The OAuth sign-in window against a fake provider on 127.0.0.1: the user types a name and
// clicks "Allow" with the real keys and mouse, the provider's redirect is caught before it
// reaches the redirect URI and the code comes back; a forged state, an error, a second call,
// near-miss redirect paths and closing the window by hand each give their answer.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { launchApp, waitFor, sleep } = require('./helpers/app');
const { xdotool, signInWindows, windowOrigin: geometry } = require('./helpers/dialogs');

// The provider: /auth (its mode chosen by a query parameter), /approve behind the form, and
// every request kept so the test can see what arrived.
function startProvider() {
  const seen = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    seen.push({ path: url.pathname, query: url.searchParams });
    const cb = (query) => {
      res.writeHead(302, { Location: `http://127.0.0.1:${server.address().port}/cb?${query}` });
      res.end();
    };
    const state = url.searchParams.get('state') || '';
    if (url.pathname === '/auth') {
      const mode = url.searchParams.get('mode');
      if (mode === 'error') return cb(`error=&state=${encodeURIComponent(state)}`);
      if (mode === 'forged') return cb('code=stolen&state=forged');
      res.writeHead(200, { 'Content-Type': 'text/html' });
      if (mode === 'form') {
        return res.end(`<!doctype html><title>Provider</title>
          <form action="/approve" method="get" style="margin:40px">
            <input id="name" name="name" autocomplete="off" style="width:300px;height:40px">
            <input type="hidden" name="state" value="${state.replace(/"/g, '')}">
            <button id="allow" type="submit" style="width:200px;height:60px">Allow</button>
          </form>`);
      }
      return res.end('<!doctype html><title>Provider</title><p>Waiting</p>');
    }
    if (url.pathname === '/approve') {
      return cb(`code=a%2Bb+c&code=zz&state=${encodeURIComponent(state)}`);
    }
    res.writeHead(200, { 'Content-Type': 'text/html' });
    return res.end('<!doctype html><title>Landed</title><p>landed</p>');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, seen, port: server.address().port }));
  });
}

describe('OAuth sign-in window', { timeout: 180000 }, () => {
  let app;
  let provider;
  let base;
  let redirectUri;

  const start = (query, extra = {}) => app.evaluate((authUrl, redirect, more) => {
    window.__signIn = { done: false, answer: null };
    window.electronAPI.cloudOAuthAuthorize({ authUrl, redirectUri: redirect, ...more })
      .then((answer) => { window.__signIn = { done: true, answer }; });
  }, `${base}/auth?${query}`, redirectUri, extra);
  const answer = () => waitFor(() => app.evaluate(() => window.__signIn.done && window.__signIn.answer),
    20000, 'the sign-in answer');
  const pending = () => app.evaluate(() => !window.__signIn.done);
  const authRequests = () => provider.seen.filter((r) => r.path === '/auth');
  const hits = (path) => provider.seen.filter((r) => r.path === path).length;
  const signInPage = async () => {
    const target = await app.browser.waitForTarget((t) => t.type() === 'page' && t.url().startsWith(`${base}/`), { timeout: 20000 });
    return target.page();
  };

  before(async () => {
    provider = await startProvider();
    base = `http://127.0.0.1:${provider.port}`;
    redirectUri = `${base}/cb`;
    app = await launchApp();
  });
  after(async () => {
    if (app) await app.close();
    if (provider) provider.server.close();
  });

  it('catches the redirect after the user allows, and hands back the first code', async () => {
    const challenge = 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM';
    await start(`mode=form&code_challenge=${challenge}&code_challenge_method=S256`);
    const windowId = await waitFor(() => signInWindows()[0], 20000, 'the Sign in window');
    const page = await signInPage();
    await waitFor(() => page.evaluate(() => document.readyState === 'complete' && !!document.getElementById('allow')).catch(() => false),
      20000, 'the provider form');

    const auth = authRequests()[0];
    assert.equal(auth.query.get('code_challenge'), challenge, 'the challenge arrives unchanged');
    assert.equal(auth.query.get('code_challenge_method'), 'S256');
    assert.match(auth.query.get('state'), /^[0-9a-f]{32}$/, 'a state is added');

    // Real mouse and keys, at the form's places on screen.
    const origin = geometry(windowId);
    const rects = await page.evaluate(() => ['name', 'allow'].map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    }));
    xdotool('mousemove', String(origin.x + rects[0].x), String(origin.y + rects[0].y));
    xdotool('click', '1');
    await waitFor(() => page.evaluate(() => document.activeElement && document.activeElement.id === 'name'),
      5000, 'the name field focused');
    xdotool('type', '--delay', '20', 'Ada Lovelace');
    await waitFor(() => page.evaluate(() => document.getElementById('name').value === 'Ada Lovelace'),
      5000, 'the typed name');
    xdotool('mousemove', String(origin.x + rects[1].x), String(origin.y + rects[1].y));
    xdotool('click', '1');

    assert.deepEqual(await answer(), { success: true, code: 'a+b c' });
    const approve = provider.seen.find((r) => r.path === '/approve');
    assert.equal(approve.query.get('name'), 'Ada Lovelace');
    assert.equal(hits('/cb'), 0, 'the redirect URI is never requested');
    await waitFor(() => signInWindows().length === 0, 10000, 'the Sign in window gone');
    assert.ok(fs.existsSync(path.join(app.dirs.appData, 'oauth-session')), 'its own profile folder');
  });

  it('refuses a redirect whose state is not the one sent', async () => {
    await start('mode=forged');
    assert.deepEqual(await answer(), { success: false, error: 'Authorization state mismatch' });
    assert.equal(hits('/cb'), 0);
  });

  it('answers the provider\'s empty error as "Authorization failed"', async () => {
    await start('mode=error');
    assert.deepEqual(await answer(), { success: false, error: 'Authorization failed' });
    await waitFor(() => signInWindows().length === 0, 10000, 'the Sign in window gone');
  });

  it('lets one sign-in wait, loads near-miss paths, and ends when the user closes the window', async () => {
    await start('mode=stay');
    const windowId = await waitFor(() => signInWindows()[0], 20000, 'the Sign in window');

    const second = await app.evaluate((authUrl, redirect) => window.electronAPI.cloudOAuthAuthorize({
      authUrl, redirectUri: redirect,
    }), `${base}/auth?mode=stay`, redirectUri);
    assert.deepEqual(second, { success: false, error: 'Authorization already in progress' });

    const page = await signInPage();
    const state = authRequests().pop().query.get('state');
    for (const path of ['/CB', '/cbx']) {
      await page.evaluate((to) => { location.href = to; }, `${path}?code=nearmiss&state=${state}`).catch(() => {});
      await waitFor(() => hits(path) === 1, 10000, `${path} requested`);
      await waitFor(() => page.evaluate(() => document.title === 'Landed').catch(() => false), 10000, `${path} loaded`);
      assert.equal(await pending(), true, `${path} is not the redirect URI`);
    }

    xdotool('windowactivate', '--sync', windowId);
    await sleep(200);
    xdotool('key', '--clearmodifiers', 'alt+F4');
    xdotool('keyup', 'alt', 'F4');
    assert.deepEqual(await answer(), { success: false, error: 'Window closed by user' });
    await waitFor(() => signInWindows().length === 0, 10000, 'the Sign in window gone');
  });

  it('checks its arguments before opening anything', async () => {
    const answers = await app.evaluate(async (redirect) => {
      const api = window.electronAPI;
      return [
        await api.cloudOAuthAuthorize({ authUrl: '  ', redirectUri: redirect }),
        await api.cloudOAuthAuthorize({ authUrl: 'https://p.test/auth' }),
        await api.cloudOAuthAuthorize({ authUrl: 'not a url', redirectUri: redirect }),
      ];
    }, redirectUri);
    assert.deepEqual(answers[0], { success: false, error: 'authUrl is required' });
    assert.deepEqual(answers[1], { success: false, error: 'redirectUri is required' });
    assert.equal(answers[2].success, false);
    assert.match(answers[2].error, /^Invalid authUrl: /);
  });

  it('never writes the code or the state to standard error', () => {
    const err = app.stderr();
    for (const secret of ['a+b c', 'a%2Bb', 'stolen', 'nearmiss']) {
      assert.equal(err.includes(secret), false, `${secret} on standard error`);
    }
  });
});
