'use strict';
// Google Drive sync in the real window against a fake Google on 127.0.0.1 (its addresses in
// google-oauth.json): the user clicks the cloud button, "Sign in with Google" and "Allow" on
// the consent page in the sign-in window (real mouse through xdotool); the first sync mirrors
// page 1; a page changed on both sides is forked; a short-lived token is renewed once per
// sync; "Disconnect" forgets the tokens; placeholder credentials open no window.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { waitFor, sleep } = require('./helpers/app');
const { xdotool, signInWindows, windowOrigin: geometry } = require('./helpers/dialogs');
const { useCanvasApp, reload, clickOn } = require('./helpers/canvas');
const { installProbe } = require('./helpers/probe');
const { createFakeGoogle } = require('../fixtures/fake-google');

// Every cloud sync notification from now on, in window.__notes.
const watchNotes = (app) => app.evaluate(() => {
  window.__notes = [];
  const C = window.Vantrel;
  const show = C.cloudSync.showNotification;
  C.cloudSync.showNotification = (text, kind) => {
    window.__notes.push(text);
    return show(text, kind);
  };
});
const notes = (app) => app.evaluate(() => window.__notes.slice());
const waitForNote = (app, text, ms = 30000) =>
  waitFor(async () => (await notes(app)).includes(text), ms, `"${text}"`);

describe('Google Drive sync', { timeout: 240000 }, () => {
  let fake;
  let clientFile;
  before(async () => {
    fake = createFakeGoogle();
    await fake.listen();
  });
  after(async () => {
    if (fake) await fake.close();
  });
  const session = useCanvasApp({
    async seed(dirs) {
      fs.mkdirSync(dirs.appData, { recursive: true });
      clientFile = path.join(dirs.appData, 'google-oauth.json');
      fs.writeFileSync(clientFile, JSON.stringify(fake.clientFile(`${fake.base()}/oauth2callback`)));
    },
  });
  const dataFile = (...p) => path.join(session.app.dirs.dataFolder, ...p);

  it('signs in with the real mouse, and the first sync mirrors page 1 to Drive', async () => {
    const { app } = session;
    await app.evaluate(async () => {
      window.__addProbe(60, 60, 160, 80, 'page one');
      await window.Vantrel.savePage(1);
    });
    await watchNotes(app);
    await clickOn(app, '#btn-cloud-sync');
    await clickOn(app, '#cloud-sync-dialog button', 'Sign in with Google');

    const windowId = await waitFor(() => signInWindows()[0], 20000, 'the Sign in window');
    const target = await app.browser.waitForTarget((t) => t.type() === 'page' && t.url().startsWith(`${fake.base()}/auth`), { timeout: 20000 });
    const consent = await target.page();
    await waitFor(() => consent.evaluate(() => document.readyState === 'complete' && !!document.getElementById('allow')).catch(() => false),
      20000, 'the consent page');
    const origin = geometry(windowId);
    const at = await consent.evaluate(() => {
      const r = document.getElementById('allow').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });
    xdotool('mousemove', String(origin.x + at.x), String(origin.y + at.y));
    xdotool('click', '1');

    await waitForNote(app, 'Google Drive connected!');
    await waitForNote(app, 'Sync complete!');
    await waitFor(() => signInWindows().length === 0, 10000, 'the Sign in window gone');

    assert.equal(fake.text('page_1/page.json'), fs.readFileSync(dataFile('page_1', 'page.json'), 'utf8'));
    assert.ok(fake.at('.sync-metadata.json'), 'the metadata on Drive');
    const stored = fs.readFileSync(dataFile('.cloud-sync'), 'utf8');
    assert.equal(JSON.parse(stored).provider, 'googledrive');
    for (const token of [...fake.accessTokens, ...fake.refreshTokens]) {
      assert.equal(stored.includes(token), false, 'no token in the clear');
    }
    const look = await app.evaluate(() => {
      const b = document.getElementById('btn-cloud-sync');
      return { cls: b.className, title: b.title };
    });
    assert.equal(look.cls, 'sync-green');
    assert.match(look.title, /^Synced \(last: \d\d:\d\d\)$/);
    const exchange = fake.log.find((r) => r.path === '/token');
    assert.equal(new URLSearchParams(exchange.body).get('code_verifier').length, 64);
  });

  it('a page changed on Drive and typed on here is forked: the remote text lands on page 2', async () => {
    const { app } = session;
    const remote = JSON.parse(fake.text('page_1/page.json'));
    remote.items.forEach((item) => { if (item.type === 'probe') item.label = 'changed on Drive'; });
    fake.write('page_1/page.json', JSON.stringify(remote));

    const m = app.page.mouse;
    await m.click(700, 520);
    await m.move(420, 300);
    await app.page.keyboard.type('typed here');
    await m.click(900, 650);
    await app.evaluate(() => window.__notes.splice(0));
    await clickOn(app, '#btn-cloud-sync');

    await waitForNote(app, 'Conflict on Page 1! Remote version saved as Page 2.');
    await waitForNote(app, 'Sync complete!');
    assert.match(fs.readFileSync(dataFile('page_2', 'page.json'), 'utf8'), /changed on Drive/);
    const mine = fake.text('page_1/page.json');
    assert.doesNotMatch(mine, /changed on Drive/);
    const textFile = JSON.parse(mine).items.find((item) => item.type === 'text').file;
    assert.equal(fake.text(`page_1/${textFile}`), 'typed here');
  });

  it('a token that lives one second is renewed once by the next sync', async () => {
    const { app } = session;
    fake.expiresIn = 1;
    fake.expireAll(); // the next call is refused: renewed, now with a one-second token
    const refreshes = () => fake.log.filter((r) => r.path === '/token' &&
      new URLSearchParams(r.body).get('grant_type') === 'refresh_token').length;
    await app.evaluate(() => window.__notes.splice(0));
    await clickOn(app, '#btn-cloud-sync');
    await waitForNote(app, 'Sync complete!');
    const before = refreshes();
    assert.ok(before >= 1);
    await app.evaluate(() => window.__notes.splice(0));
    await sleep(1100);
    await clickOn(app, '#btn-cloud-sync');
    await waitForNote(app, 'Sync complete!');
    assert.equal(refreshes() - before, 1);
  });

  it('"Disconnect" forgets the tokens', async () => {
    const { app } = session;
    await app.evaluate(() => window.__notes.splice(0));
    // Shift-click opens the dialog while connected.
    await app.page.keyboard.down('Shift');
    await clickOn(app, '#btn-cloud-sync');
    await app.page.keyboard.up('Shift');
    await clickOn(app, '#cloud-sync-dialog .cloud-sync-provider', 'Google Drive (VantrelMagic)');
    await clickOn(app, '#cloud-sync-dialog button', 'Disconnect');
    await waitForNote(app, 'Sync disconnected.');
    assert.equal(fs.readFileSync(dataFile('.cloud-sync'), 'utf8'), '{}');
    const state = JSON.parse(fs.readFileSync(dataFile('.cloud-sync-state'), 'utf8'));
    assert.deepEqual([state.connected, state.provider], [false, null]);
    assert.equal(await app.evaluate(() => document.getElementById('btn-cloud-sync').title), 'Set up Google Drive or folder sync');
  });

  it('placeholder credentials: the hint says so and no window opens', async () => {
    const { app } = session;
    fs.writeFileSync(clientFile, JSON.stringify({ clientId: 'YOUR_CLIENT_ID', clientSecret: 'x' }));
    await reload(app);
    await app.evaluate(installProbe);
    await app.evaluate(() => window.Vantrel.areas.ensure('web'));
    await watchNotes(app);
    await clickOn(app, '#btn-cloud-sync');
    await waitFor(() => app.evaluate(() => {
      const hint = document.querySelector('#cloud-sync-dialog .cloud-sync-hint');
      return hint && hint.textContent;
    }), 10000, 'the hint');
    assert.equal(await app.evaluate(() => document.querySelector('#cloud-sync-dialog .cloud-sync-hint').textContent),
      'google-oauth.json still has placeholder credentials');
    await clickOn(app, '#cloud-sync-dialog button', 'Sign in with Google');
    await waitForNote(app, 'google-oauth.json still has placeholder credentials');
    await sleep(500);
    assert.equal(signInWindows().length, 0);
    assert.equal(fake.log.filter((r) => r.path === '/auth').length, 1);
    const err = app.stderr();
    for (const secret of [...fake.accessTokens, ...fake.refreshTokens, fake.clientSecret]) {
      assert.equal(err.includes(secret), false, 'no secret on standard error');
    }
  });
});
