'use strict';
// The Google Workspace box: which app an address belongs to, restoring a deep link, Drive's own
// window, the accounts page's delayed sign-in, and app buttons that do not reload. A fake
// bridge answers the host's side and emits the view's events; timeouts run when the test says.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage } = require('../page-fixtures.js');
const { fakeEmbedBridge, fakeTimers, EMBED_ANSWERS } = require('./embed-fakes.js');

const ANSWERS = {
  ...EMBED_ANSWERS,
  googleWorkspaceOpenDrive: { opened: true },
  googleWorkspaceSignIn: { signedIn: true },
};

const settle = () => new Promise((resolve) => setImmediate(resolve));

async function page(fn, answers) {
  const bridge = fakeEmbedBridge(ANSWERS, answers);
  await withPage(async (app) => {
    Object.assign(app.C.api, bridge.api);
    app.bridge = bridge;
    app.clock = fakeTimers(app.window);
    app.toasts = () => [...app.document.querySelectorAll('.toast')].map((t) => t.textContent);
    app.address = (item, url) => bridge.emit('url', { kind: 'google', itemId: item.id, url, finished: true });
    app.active = (item) => [...item.el.querySelectorAll('.gw-app-btn.is-active')].map((b) => b.dataset.app);
    await fn(app);
  }, { api: fakeEmbedBridge(ANSWERS).api });
}

test('addresses belong to the app of their host and path', () => page(async ({ C }) => {
  const { detectAppFromUrl, APPS } = C.googleWorkspace;
  assert.deepEqual([...APPS.map((a) => a.id)], ['gmail', 'docs', 'sheets', 'slides', 'drive', 'calendar']);
  const cases = [
    ['https://docs.google.com/spreadsheets/d/abc/edit', 'sheets'],
    ['https://DOCS.google.com/document/d/1', 'docs'],
    ['https://docs.google.com/presentation/', 'slides'],
    ['https://docs.google.com/forms/d/1', ''],
    ['https://mail.google.com/mail/u/0/#inbox', 'gmail'],
    ['https://drive.google.com/drive/folders/x', 'drive'],
    ['https://calendar.google.com/calendar/r', 'calendar'],
    ['https://accounts.google.com/', ''],
    ['https://mail.google.com.evil.test/', ''],
    ['not a url', ''],
  ];
  for (const [url, app] of cases) assert.equal(detectAppFromUrl(url), app, url);
}));

test('a restored Sheets deep link reopens there, revealed without an engage; unknown apps are Gmail', () => page(async (app) => {
  const { C, bridge } = app;
  const deep = 'https://docs.google.com/spreadsheets/d/xyz/edit';
  const item = C.createGoogleWorkspace(10, 10, 0, 0, { app: 'sheets', url: deep }, 'googleworkspace_7');
  await settle();
  assert.deepEqual(app.active(item), ['sheets']);
  assert.equal(item._powerEmbed.isRevealed(), true);
  assert.deepEqual(bridge.named('powerEmbedEnsure')[0].slice(0, 3), ['google', 'googleworkspace_7', deep]);
  assert.deepEqual([item.w, item.h], [900, 600]);
  const snap = C.snapshotItem(item);
  assert.deepEqual([snap.app, snap.url], ['sheets', deep]);

  const odd = C.createGoogleWorkspace(10, 10, 0, 0, { app: 'maps' });
  assert.deepEqual(app.active(odd), ['gmail']);
  assert.equal(odd.url, 'https://mail.google.com/');
  assert.equal(odd._powerEmbed.isRevealed(), false, 'a new box waits for an engage');
  assert.equal(C.peekUndo().type, 'create');
}));

test('Drive: a new box opens its window once, a restored one does not; a refusal is a toast', () => page(async (app) => {
  const { C, bridge } = app;
  const fresh = C.createGoogleWorkspace(0, 0, 0, 0, { app: 'drive' });
  await settle();
  assert.equal(bridge.named('googleWorkspaceOpenDrive').length, 1);
  assert.equal(fresh.el.querySelector('.gw-drive-placeholder').style.display, '');
  assert.equal(fresh.el.querySelector('.gw-drive-msg').textContent,
    'Google Drive opens in its own window \u2014 Google blocks Drive inside embedded views.');
  assert.equal(bridge.named('powerEmbedEnsure').length, 0, 'Drive never shows in the view');

  C.createGoogleWorkspace(0, 0, 0, 0, { app: 'drive', url: 'https://drive.google.com/drive/my-drive' }, 'googleworkspace_9');
  await settle();
  assert.equal(bridge.named('googleWorkspaceOpenDrive').length, 1);

  bridge.answers.googleWorkspaceOpenDrive = { opened: false };
  fresh.el.querySelector('.gw-drive-open').click();
  await settle();
  await settle();
  assert.equal(bridge.named('googleWorkspaceOpenDrive').length, 2);
  assert.ok(app.toasts().includes('Could not open Drive window'), app.toasts().join('|'));
}));

test('the accounts page: left within 1200 ms opens nothing, staying opens one sign-in', () => page(async (app) => {
  const { C, bridge, clock } = app;
  const item = C.createGoogleWorkspace(0, 0, 0, 0, { app: 'docs' });
  await settle();
  app.address(item, 'https://docs.google.com/document/d/1');
  app.address(item, 'https://accounts.google.com/ServiceLogin');
  assert.deepEqual(app.active(item), ['docs'], 'the accounts page keeps the highlight');
  clock.advance(1000);
  app.address(item, 'https://docs.google.com/spreadsheets/d/2');
  assert.deepEqual(app.active(item), ['sheets'], 'a spreadsheet link moves the highlight');
  clock.advance(2000);
  assert.equal(bridge.named('googleWorkspaceSignIn').length, 0);

  let answer;
  bridge.answers.googleWorkspaceSignIn = () => new Promise((resolve) => { answer = resolve; });
  app.address(item, 'https://accounts.google.com/');
  app.address(item, 'https://accounts.google.com/'); // the load finishing
  clock.advance(1200);
  item.el.querySelector('.gw-signin').click(); // one sign-in per box at a time
  await settle();
  assert.equal(bridge.named('googleWorkspaceSignIn').length, 1);
  answer({ signedIn: true });
  await settle();
  await settle();
  assert.ok(app.toasts().includes('Signed in to Google'));
  assert.equal(bridge.named('powerEmbedReload').length, 1, 'the view reloads once signed in');
  assert.equal(C.snapshotItem(item).url, 'https://accounts.google.com/');
}));

test('switching apps: the current one does not navigate, another goes to its page, Drive suspends', () => page(async (app) => {
  const { C, bridge } = app;
  const item = C.createGoogleWorkspace(0, 0, 0, 0, { app: 'gmail' });
  await settle();
  const press = (id) => item.el.querySelector(`.gw-app-btn[data-app="${id}"]`).click();
  press('gmail');
  await settle();
  assert.equal(bridge.named('powerEmbedNavigate').length, 0);
  press('calendar');
  await settle();
  assert.deepEqual(bridge.named('powerEmbedNavigate'), [['google', item.id, 'https://calendar.google.com/']]);
  assert.deepEqual(app.active(item), ['calendar']);
  assert.equal(item.el.querySelector('.pe-engage-hint').textContent, 'Click to open Calendar');
  press('drive');
  await settle();
  assert.equal(bridge.named('googleWorkspaceOpenDrive').length, 1);
  assert.equal(item._powerEmbed.shouldShow(), false);
  assert.equal(item.el.querySelector('.pe-embed-host').style.display, 'none');
  assert.equal(C.snapshotItem(item).app, 'drive');
}));
