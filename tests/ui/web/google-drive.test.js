'use strict';
// The Drive provider over a fake relay: sign-in with PKCE, tokens renewed and written back,
// pages and files through the Drive calls, and what a hostile or failing Drive cannot do.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const nodeCrypto = require('node:crypto');
const { bootApp } = require('../page-fixtures.js');
const { syncBridge, listingHost } = require('./sync-bridge.js');
const { createFakeGoogle } = require('../../fixtures/fake-google.js');

const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489ff00fe', 'hex');
const plain = (v) => JSON.parse(JSON.stringify(v));

// `listed`: the host lists page folders and reads their files in one call each.
async function withDrive(fn, fakeOptions, listed) {
  const fake = createFakeGoogle(fakeOptions);
  const store = { record: null, writes: [] };
  const host = listed ? listingHost() : {};
  const api = Object.assign(syncBridge(new Set()), host, {
    googleOauthClientConfig: async () => ({
      configured: true, clientId: fake.clientId, clientSecret: fake.clientSecret,
      redirectUri: 'http://127.0.0.1:9/cb', authUri: 'http://fake.test/auth',
      tokenUri: 'http://fake.test/token', driveApiBase: 'http://fake.test',
      driveUploadBase: 'http://fake.test/upload',
    }),
    // Only the client's addresses answer: a call that went to Google itself fails.
    cloudHttpRequest: async (opts) => (String(opts.url).startsWith('http://fake.test/')
      ? fake.relay(opts) : { success: false, error: `Could not resolve host: ${new URL(opts.url).host}`, networkError: true }),
    cloudReadConfig: async () => (store.record ? plain(store.record) : null),
    cloudWriteConfig: async (data) => {
      store.record = plain(data);
      store.writes.push(store.record);
      return true;
    },
    // The user allows on the consent page; the host hands back the redirect's code.
    cloudOAuthAuthorize: async ({ authUrl }) => {
      const page = fake.handle({ method: 'GET', url: authUrl, headers: {}, body: Buffer.alloc(0) });
      const m = /href="\/approve\?to=([^"]+)"/.exec(page.body.toString('utf8'));
      if (!m) return { success: false, error: 'access_denied' };
      return { success: true, code: new URL(decodeURIComponent(m[1])).searchParams.get('code') };
    },
  });
  const app = await bootApp({
    api,
    beforeScripts(window) {
      if (!window.crypto || !window.crypto.subtle) {
        Object.defineProperty(window, 'crypto', { value: nodeCrypto.webcrypto, configurable: true });
      }
    },
  });
  const { C } = app;
  await C.cloudSync.whenStarted();
  await C.areas.ensure('web');
  const notes = [];
  C.cloudSync.showNotification = (text, kind) => { notes.push([text, kind]); };
  const warned = [];
  const warn = console.warn;
  console.warn = (...args) => { warned.push(args.join(' ')); };
  try {
    await fn({ ...app, fake, store, notes, warned, G: C.googleDrive, D: C.googleDriveSync, api: C.api, hostCalls: host.calls });
  } finally {
    console.warn = warn;
    C.state.autosaveTimer && app.window.clearInterval(C.state.autosaveTimer);
    app.close();
  }
}

function writePage(dataDir, n, text, extra = {}) {
  const dir = path.join(dataDir, `page_${n}`);
  fs.mkdirSync(dir, { recursive: true });
  Object.entries(extra).forEach(([name, data]) => {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), data);
  });
  fs.writeFileSync(path.join(dir, 'page.json'), JSON.stringify({ version: 1, items: [], text }));
}

const tokenForms = (fake, grant) => fake.log.filter((r) => r.path === '/token' &&
  new URLSearchParams(r.body).get('grant_type') === grant);

test('query escaping and the transfer rules by extension', () => withDrive(async ({ G }) => {
  assert.equal(G.quote("it's\\x"), "'it\\'s\\\\x'");
  const cases = [['page.json', 'application/json', true], ['a.PNG', 'image/png', false],
    ['n.md', 'text/plain', true], ['v.webm', 'audio/webm', false], ['x.bin', 'application/octet-stream', false],
    ['s.svg', 'application/octet-stream', true], ['p.JPEG', 'image/jpeg', false]];
  for (const [name, type, text] of cases) {
    assert.equal(G.contentTypeFor(name), type, name);
    assert.equal(G.isTextName(name), text, name);
  }
}));

for (const [how, listed] of [['file by file', false], ['from folders listed at once', true]]) {
test(`connecting signs in with PKCE, the first sync mirrors the page and a PNG comes back byte for byte (local files ${how})`, () => withDrive(async ({ C, fake, store, notes, dataDir }) => {
  writePage(dataDir, 1, 'first page', { 'assets/dot.png': PNG, "a'b.txt": 'quoted' });
  fs.mkdirSync(path.join(dataDir, 'frame-themes'), { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'frame-themes', "it's.json"), '{"t":1}');
  assert.equal(await C.cloudSync.connectDrive(), true);
  assert.deepEqual(notes.map((n) => n[0]), ['Waiting for Google sign-in\u2026', 'Google Drive connected!', 'Sync complete!']);

  const auth = fake.log.find((r) => r.path === '/auth').query;
  assert.deepEqual([auth.get('response_type'), auth.get('scope'), auth.get('access_type'), auth.get('prompt'), auth.get('code_challenge_method')],
    ['code', 'https://www.googleapis.com/auth/drive.file', 'offline', 'consent', 'S256']);
  const exchange = new URLSearchParams(tokenForms(fake, 'authorization_code')[0].body);
  assert.equal(exchange.get('code_verifier').length, 64);
  assert.equal(store.record.provider, 'googledrive');
  assert.ok(store.record.refreshToken && store.record.accessToken && store.record.expiresAt > Date.now());
  assert.equal(C.cloudSync.getState().provider, 'googledrive');

  assert.equal(fake.text('page_1/page.json'), fs.readFileSync(path.join(dataDir, 'page_1', 'page.json'), 'utf8'));
  const dot = fake.at('page_1/assets/dot.png');
  assert.equal(dot.contentType, 'image/png');
  assert.deepEqual(dot.content, PNG);
  assert.equal(fake.at('page_1/page.json').contentType, 'application/json');
  assert.ok(fake.at('.sync-metadata.json'));
  // page.json went last.
  const uploads = fake.log.filter((r) => r.method === 'PATCH' && r.path.includes('/upload/'));
  assert.equal(uploads[uploads.length - 2].headers['content-type'], 'application/json');

  // An unchanged second sync creates nothing (the quoted names are found again).
  const creates = () => fake.log.filter((r) => r.method === 'POST' && r.path === '/drive/v3/files').length;
  const before = creates();
  fs.writeFileSync(path.join(dataDir, 'page_1', "a'b.txt"), 'quoted again');
  fs.writeFileSync(path.join(dataDir, 'page_1', 'page.json'), JSON.stringify({ items: [], text: 'edited' }));
  assert.equal(await C.cloudSync.performSync(), true);
  assert.equal(creates(), before);
  assert.equal(fake.children(fake.at('page_1').id).filter((f) => f.name === "a'b.txt").length, 1);
  assert.equal(fake.text("page_1/a'b.txt"), 'quoted again');
  assert.equal(fake.children(fake.at('frame-themes').id).length, 1);

  // Gone here: the page comes back from Drive whole, the picture byte for byte.
  fs.rmSync(path.join(dataDir, 'page_1'), { recursive: true });
  assert.equal(await C.cloudSync.performSync(), true);
  assert.deepEqual(fs.readFileSync(path.join(dataDir, 'page_1', 'assets', 'dot.png')), PNG);
  assert.equal(fs.readFileSync(path.join(dataDir, 'page_1', "a'b.txt"), 'utf8'), 'quoted again');
}, undefined, listed));
}

test('tokens: one expiring within a minute is renewed and written back; a 401 renews once for concurrent calls', () => withDrive(async ({ G, fake, store }) => {
  assert.equal(await G.isAvailable(), false, 'no record');
  store.record = { provider: 'dropbox', accessToken: 'x', refreshToken: 'y', expiresAt: Date.now() + 3600e3 };
  assert.equal(await G.isAvailable(), false, "another provider's record");

  const signed = await G.authorize();
  assert.equal(signed.success, true);
  store.record = { provider: 'googledrive', accessToken: signed.accessToken,
    refreshToken: signed.refreshToken, expiresAt: Date.now() + 30000 };
  assert.equal(await G.isAvailable(), true);
  const renewed = store.writes[store.writes.length - 1];
  assert.notEqual(renewed.accessToken, signed.accessToken);
  assert.ok(renewed.expiresAt > Date.now() + 3000e3);
  assert.equal(renewed.refreshToken, signed.refreshToken);
  assert.equal(tokenForms(fake, 'refresh_token').length, 1);

  // Every token refused at once: two calls in flight share one renewal and both succeed.
  const mirror = await G.ensureVantrelFolder();
  fake.expireAll();
  const lists = await Promise.all([G.listFilesInFolder(mirror), G.listFilesInFolder(mirror), G.findFileInFolder('x', mirror)]);
  assert.deepEqual(plain(lists), [[], [], null]);
  assert.equal(tokenForms(fake, 'refresh_token').length, 2);

  // A refresh token the server refuses: no token, with the server's reason logged, not a secret.
  fake.refreshTokens.clear();
  store.record.expiresAt = Date.now();
  assert.equal(await G.isAvailable(), false);
  assert.deepEqual(plain(await G.refreshAccessToken('gone')), { success: false, error: 'Token has been expired or revoked.' });
}));

test('a listing paged two at a time is read whole; two children of one name: the newest', () => withDrive(async ({ G, fake, store }) => {
  const signed = await G.authorize();
  store.record = { provider: 'googledrive', ...signed };
  delete store.record.success;
  const mirror = await G.ensureVantrelFolder();
  for (let n = 1; n <= 5; n += 1) fake.addFile({ name: `page_${n}`, parent: mirror, mimeType: 'application/vnd.google-apps.folder' });
  fake.addFile({ name: 'twice.json', parent: mirror, content: 'old' });
  const newer = fake.addFile({ name: 'twice.json', parent: mirror, content: 'new' });
  fake.pageSize = 2;
  const listed = await G.listFilesInFolder(mirror);
  assert.equal(listed.length, 6);
  assert.equal(listed.find((f) => f.name === 'twice.json').id, newer);
  assert.equal((await G.findFileInFolder('twice.json', mirror)).id, newer);
  assert.deepEqual(plain(await G.listCloudPages()).map((p) => p.name), ['page_1', 'page_2', 'page_3', 'page_4', 'page_5']);
  assert.ok(fake.log.filter((r) => r.query.get('pageToken')).length >= 2);
}));

test('an HTTP 500 on one asset fails the sync and leaves the metadata as it was', () => withDrive(async ({ C, fake, notes, dataDir }) => {
  writePage(dataDir, 1, 'one', { 'assets/dot.png': PNG });
  const metaFile = path.join(dataDir, '.sync-metadata-local');
  fs.writeFileSync(metaFile, JSON.stringify({ lastSync: 5, entrySyncTimes: {} }));
  fake.failWhen((req) => req.method === 'PATCH' && req.headers['content-type'] === 'image/png', 500);
  assert.equal(await C.cloudSync.connectDrive(), true);
  assert.equal(notes[notes.length - 1][0], 'Sync failed: Drive upload failed: HTTP 500');
  assert.equal(notes[notes.length - 1][1], 'error');
  assert.equal(fs.readFileSync(metaFile, 'utf8'), JSON.stringify({ lastSync: 5, entrySyncTimes: {} }));
  assert.equal(fake.at('.sync-metadata.json'), null);
  assert.equal(fake.at('page_1/page.json'), null, 'the page file is never sent before its assets');
  // The next sync sends it whole.
  assert.equal(await C.cloudSync.performSync(), true);
  assert.deepEqual(fake.at('page_1/assets/dot.png').content, PNG);
}));

test('children with unsafe names are skipped and logged; nothing lands outside the page', () => withDrive(async ({ C, fake, store, warned, dataDir, G }) => {
  // Signed in before this session: the first Drive call already goes to the client's addresses.
  store.record = { provider: 'googledrive', ...fake.grant(), expiresAt: Date.now() + 3600e3 };
  Object.assign(C.cloudSync.getState(), { connected: true, provider: 'googledrive' });
  const mirror = await G.ensureVantrelFolder();
  const folder = 'application/vnd.google-apps.folder';
  const page = fake.addFile({ name: 'page_2', parent: mirror, mimeType: folder });
  fake.addFile({ name: '..', parent: page, content: 'up' });
  fake.addFile({ name: 'a/b', parent: page, content: 'slash' });
  const up = fake.addFile({ name: '..', parent: mirror, mimeType: folder });
  fake.addFile({ name: 'escape.txt', parent: up, content: 'x' });
  fake.addFile({ name: 'page.json', parent: page, content: '{"items":[],"text":"remote"}' });
  assert.equal(await C.cloudSync.performSync(), true);
  assert.deepEqual(fs.readdirSync(path.join(dataDir, 'page_2')).sort(), ['page.json']);
  assert.ok(warned.includes('[sync] skipped unsafe name: ..'));
  assert.ok(warned.includes('[sync] skipped unsafe name: a/b'));
  assert.equal(fs.existsSync(path.join(dataDir, 'escape.txt')), false);
  assert.equal(fs.existsSync(path.join(path.dirname(dataDir), 'escape.txt')), false);
}));

test('from folders listed at once: one read request a page, bytes sent as they are, links left out, times read again after a pull', () => withDrive(async ({ C, fake, dataDir, hostCalls, api }) => {
  const latin1 = Buffer.from([0x63, 0x61, 0x66, 0xe9]); // not UTF-8: must not be "repaired"
  writePage(dataDir, 1, 'one', { 'notes.txt': latin1, 'assets/dot.png': PNG });
  writePage(dataDir, 2, 'two');
  const outside = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'drive-outside-')), 'secret.txt');
  fs.writeFileSync(outside, 'secret');
  fs.symlinkSync(outside, path.join(dataDir, 'page_1', 'link.txt'));
  const statted = [];
  const stat = api.getFileModTime;
  api.getFileModTime = (p) => {
    statted.push(p);
    return stat(p);
  };
  assert.equal(await C.cloudSync.connectDrive(), true);
  assert.deepEqual(fake.at('page_1/notes.txt').content, latin1);
  assert.deepEqual(fake.at('page_1/assets/dot.png').content, PNG);
  assert.equal(fake.at('page_1/link.txt'), null);
  assert.equal(hostCalls.filter((c) => c[0] === 'read').length, 2);
  assert.deepEqual(statted.filter((p) => p.endsWith('page.json')), []);

  // Pulled back: the time recorded is the new file's, not the listing's from before.
  fs.rmSync(path.join(dataDir, 'page_2'), { recursive: true });
  assert.equal(await C.cloudSync.performSync(), true);
  const meta = JSON.parse(fs.readFileSync(path.join(dataDir, '.sync-metadata-local'), 'utf8'));
  const mtime = Math.floor(fs.statSync(path.join(dataDir, 'page_2', 'page.json')).mtimeMs);
  assert.equal(meta.seenTimes[C.syncPayload.rootPageKey(2)][0], mtime);
  fs.rmSync(path.dirname(outside), { recursive: true });
}, undefined, true));

test('pages go side by side: never more than six Drive requests at once, and a new book\'s folders made once', () => withDrive(async ({ C, fake, dataDir, api }) => {
  for (let n = 1; n <= 6; n += 1) writePage(dataDir, n, `page ${n}`, { 'assets/dot.png': PNG });
  for (let n = 1; n <= 3; n += 1) writePage(path.join(dataDir, 'books', 'b1'), n, `book page ${n}`);
  let inFlight = 0;
  let most = 0;
  const relay = api.cloudHttpRequest;
  api.cloudHttpRequest = async (opts) => {
    inFlight += 1;
    most = Math.max(most, inFlight);
    try {
      await new Promise((r) => setTimeout(r, 2));
      return await relay(opts);
    } finally {
      inFlight -= 1;
    }
  };
  assert.equal(await C.cloudSync.connectDrive(), true);
  assert.ok(most > 1 && most <= 6, `${most} at once`);
  assert.equal(fake.children(fake.mirror().id).filter((f) => f.name === 'books').length, 1);
  assert.equal(fake.children(fake.at('books').id).filter((f) => f.name === 'b1').length, 1);
  for (let n = 1; n <= 3; n += 1) assert.match(fake.text(`books/b1/page_${n}/page.json`), new RegExp(`book page ${n}`));
  for (let n = 1; n <= 6; n += 1) {
    assert.match(fake.text(`page_${n}/page.json`), new RegExp(`page ${n}`));
    assert.deepEqual(fake.at(`page_${n}/assets/dot.png`).content, PNG);
  }
}, undefined, true));

for (const [how, listed] of [['file by file', false], ['from folders listed at once', true]]) {
test(`a conflict forks the remote version into a new page; secrets never reach a log line (local files ${how})`, () => withDrive(async ({ C, fake, notes, dataDir, store }) => {
  writePage(dataDir, 1, 'base');
  const logged = [];
  const error = console.error;
  console.error = (...args) => { logged.push(args.join(' ')); };
  try {
    assert.equal(await C.cloudSync.connectDrive(), true);
    fake.write('page_1/page.json', JSON.stringify({ items: [], text: 'theirs' }));
    // The fake's clock runs ahead of the real one after many requests: the local edit comes
    // after the remote one on both.
    const remoteAt = Date.parse(fake.at('page_1/page.json').modifiedTime);
    while (Date.now() <= remoteAt + 5) await new Promise((r) => setTimeout(r, 5));
    fs.writeFileSync(path.join(dataDir, 'page_1', 'page.json'), JSON.stringify({ items: [], text: 'mine' }));
    assert.equal(await C.cloudSync.performSync(), true);
  } finally {
    console.error = error;
  }
  assert.ok(notes.some((n) => n[0] === 'Conflict on Page 1! Remote version saved as Page 2.' && n[1] === 'warning'));
  assert.match(fs.readFileSync(path.join(dataDir, 'page_2', 'page.json'), 'utf8'), /theirs/);
  assert.match(fake.text('page_1/page.json'), /mine/);
  assert.equal(fs.readdirSync(dataDir).some((n) => n.startsWith('.sync-fork-')), false);
  const secrets = [store.record.accessToken, store.record.refreshToken, fake.clientSecret];
  for (const line of logged.concat(notes.map((n) => n[0]))) {
    for (const s of secrets) assert.equal(line.includes(s), false);
  }
}, undefined, listed));
}
