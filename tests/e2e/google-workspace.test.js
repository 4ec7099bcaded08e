'use strict';
// The Google Workspace box in the real window with the real mouse and keys, against an https
// stand-in for Google's hosts (a throw-away CA trusted in the temporary home, the host names
// mapped to one local server): "gdocs" makes a box on Docs; a link in the live view moves the
// highlight to Sheets; the key button opens the sign-in window, whose link to a Google page
// closes it and reloads the box with the cookie the accounts page set (one shared profile); a
// restart shows the Sheets address at once. "gdrive" shows the Drive card and one Drive window.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchApp, makeHome, waitFor, sleep } = require('./helpers/app');
const { chord, watchToasts } = require('./helpers/canvas');
const { xdotool } = require('./helpers/dialogs');
const { startTlsSite } = require('./helpers/tls-site');

const HOSTS = ['docs.google.com', 'mail.google.com', 'drive.google.com', 'calendar.google.com',
  'accounts.google.com', 'myaccount.google.com'];
const SHEET = 'https://docs.google.com/spreadsheets/d/x';

// A page that is one big link, so a click anywhere in its window follows it.
const linkPage = (title, href) => `<!doctype html><title>${title}</title><style>a{position:fixed;inset:0;display:block;font-size:40px}</style><a href="${href}">${title}</a>`;

function serve(req, res) {
  const host = String(req.headers.host || '').replace(/:\d+$/, '');
  const url = req.url;
  const html = (body, headers = {}) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', ...headers });
    res.end(body);
  };
  if (host === 'docs.google.com' && url.startsWith('/document')) return html(linkPage('Fake document', '/spreadsheets/d/x'));
  if (host === 'accounts.google.com') {
    return html(linkPage('Fake accounts', 'https://myaccount.google.com/'),
      { 'Set-Cookie': 'SID=shared-profile; Domain=.google.com; Path=/; Secure' });
  }
  return html(`<!doctype html><title>Fake ${host}</title><p>${url.replace(/[<>&]/g, '')}</p>`);
}

const windowsNamed = (name) => {
  try {
    return xdotool('search', '--onlyvisible', '--name', `^${name}$`).split('\n').filter(Boolean);
  } catch (err) {
    return [];
  }
};

function geometry(id) {
  const text = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const num = (re) => Number(text.match(re)[1]);
  return { x: num(/Absolute upper-left X:\s*(-?\d+)/), y: num(/Absolute upper-left Y:\s*(-?\d+)/), w: num(/Width:\s*(\d+)/), h: num(/Height:\s*(\d+)/) };
}

// Clicks the middle of a native window with the real mouse.
function clickWindow(id) {
  const g = geometry(id);
  xdotool('mousemove', '--sync', String(g.x + Math.round(g.w / 2)), String(g.y + Math.round(g.h / 2)));
  xdotool('click', '1');
}

describe('Google Workspace box', { timeout: 300000 }, () => {
  let tls;
  let home;
  let app;
  let boxId;
  const seen = [];
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-google-'));

  const launch = () => launchApp({ home, env: { QTWEBENGINE_CHROMIUM_FLAGS: tls.chromiumFlags } });
  const box = (id = boxId) => app.evaluate((itemId) => {
    const it = window.Vantrel.findItemById(itemId);
    if (!it) return null;
    const active = [...it.el.querySelectorAll('.gw-app-btn.is-active')].map((b) => b.dataset.app);
    const drive = it.el.querySelector('.gw-drive-placeholder');
    return { app: it.app, url: it.url, active, driveCard: drive.style.display !== 'none' };
  }, id);
  async function clickIn(selector, id = boxId) {
    const at = await app.evaluate((itemId, sel) => {
      const r = window.Vantrel.findItemById(itemId).el.querySelector(sel).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, id, selector);
    await app.page.mouse.click(at.x, at.y);
  }
  async function makeBox(word, x, y) {
    await app.page.mouse.click(x, y);
    await app.page.keyboard.type(word);
    await chord(app, 'Enter');
    return waitFor(() => app.evaluate((known) => {
      const it = window.Vantrel.state.selectableItems.find((i) => i.type === 'googleworkspace' && !known.includes(i.id));
      return it ? it.id : null;
    }, boxId ? [boxId] : []), 15000, `the box of "${word}"`);
  }
  const toasts = () => app.evaluate(() => window.__toasts.map((t) => t.message));

  before(async () => {
    tls = await startTlsSite(work, HOSTS, (req, res) => {
      seen.push({ host: String(req.headers.host || ''), url: req.url, cookie: String(req.headers.cookie || '') });
      serve(req, res);
    });
    home = await makeHome();
    tls.trust(home);
    app = await launch();
    await app.evaluate(() => window.Vantrel.booting);
    await watchToasts(app);
  });

  after(async () => {
    if (app) await app.close();
    if (tls) await tls.close();
    fs.rmSync(work, { recursive: true, force: true });
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  it('"gdocs" makes a Docs box; a link to a spreadsheet moves the highlight; sign-in reloads with the shared cookie', async () => {
    boxId = await makeBox('gdocs', 150, 150);
    assert.deepEqual((await box()).active, ['docs']);
    const viewName = `embed-google-${boxId}`;
    assert.deepEqual(windowsNamed(viewName), [], 'a new box waits for an engage');

    // Two clicks engage it (the first selects, the second engages).
    await clickIn('.pe-embed-host');
    await sleep(400);
    await clickIn('.pe-embed-host');
    const view = await waitFor(() => windowsNamed(viewName)[0], 15000, 'the view shown');
    await waitFor(() => seen.find((r) => r.host.startsWith('docs.google.com') && r.url === '/document/'), 20000, 'the document loaded');
    await sleep(500);
    clickWindow(view);
    await waitFor(async () => {
      const b = await box();
      return b.url === SHEET && b.active.join() === 'sheets';
    }, 20000, 'Sheets highlighted after the link');

    await clickIn('.gw-signin');
    const signin = await waitFor(() => windowsNamed('Sign in to Google')[0], 15000, 'the sign-in window');
    await waitFor(() => seen.find((r) => r.host.startsWith('accounts.google.com')), 20000, 'the accounts page loaded');
    await sleep(500);
    const reloadsBefore = seen.filter((r) => r.host.startsWith('docs.google.com') && r.url === '/spreadsheets/d/x').length;
    clickWindow(signin);
    await waitFor(() => windowsNamed('Sign in to Google').length === 0, 15000, 'the sign-in window closed');
    await waitFor(async () => (await toasts()).includes('Signed in to Google'), 10000, 'the toast');
    const reload = await waitFor(() => seen.filter((r) => r.host.startsWith('docs.google.com') && r.url === '/spreadsheets/d/x')[reloadsBefore],
      15000, 'the box reloaded');
    assert.match(reload.cookie, /SID=shared-profile/, 'the cookie of the sign-in window reaches the box');
  });

  it('after a restart the box shows the Sheets address without an engage', async () => {
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    await app.close();
    app = await launch();
    await app.evaluate(() => window.Vantrel.booting);
    await watchToasts(app);
    await waitFor(() => app.evaluate((id) => Boolean(window.Vantrel.findItemById(id)), boxId), 15000, 'the box restored');
    await waitFor(() => windowsNamed(`embed-google-${boxId}`)[0], 15000, 'the view shown at once');
    const b = await box();
    assert.deepEqual([b.url, b.active], [SHEET, ['sheets']]);
  });

  it('"gdrive" shows the Drive card and one Drive window; Open / Focus keeps that one window', async () => {
    await app.evaluate((id) => window.Vantrel.removeItemFromScene(window.Vantrel.findItemById(id)), boxId);
    boxId = null;
    const driveBox = await makeBox('gdrive', 150, 150);
    boxId = driveBox;
    const first = await waitFor(() => windowsNamed('Google Drive')[0], 15000, 'the Drive window');
    const b = await box(driveBox);
    assert.deepEqual([b.app, b.driveCard, b.active], ['drive', true, ['drive']]);
    await clickIn('.gw-drive-open', driveBox);
    await sleep(500);
    await clickIn('.gw-drive-open', driveBox);
    await waitFor(() => {
      try {
        return xdotool('getactivewindow').trim() === first;
      } catch (err) {
        return false;
      }
    }, 10000, 'the Drive window focused');
    assert.deepEqual(windowsNamed('Google Drive'), [first]);
  });
});
