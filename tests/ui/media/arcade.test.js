'use strict';
// The arcade box: which core a file plays with, the script that hands a game to the page, the
// hand-over across page loads (a second game reloads first), an undelivered script, a file too
// large to read, saving; and the arcade page itself in jsdom (one game per load, a bad image).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');
const { withPage } = require('../page-fixtures.js');
const { fakeEmbedBridge, EMBED_ANSWERS } = require('../web/embed-fakes.js');

const ROOT = path.join(__dirname, '..', '..', '..');
const settle = () => new Promise((resolve) => setImmediate(resolve));

async function page(fn, answers = {}) {
  const files = { '/roms/red.a26': 'QUJD', '/roms/big.sfc': 'QUJD' };
  const sizes = { '/roms/red.a26': 4096, '/roms/big.sfc': 65 * 1024 * 1024 };
  const bridge = fakeEmbedBridge({
    ...EMBED_ANSWERS,
    readFileAsync: (p) => (p in files ? files[p] : Promise.reject(new Error('ENOENT'))),
    getFileSizeAsync: (p) => sizes[p] || 0,
    readFileBase64: () => 'QUJD',
    showOpenDialog: { canceled: false, filePaths: ['/roms/red.a26'] },
  }, answers);
  await withPage(async (app) => {
    Object.assign(app.C.api, bridge.api);
    app.C.api.getFileName = (p) => String(p).split('/').pop();
    app.bridge = bridge;
    app.toasts = () => [...app.document.querySelectorAll('.toast')].map((t) => t.textContent);
    app.loaded = (item) => bridge.emit('url', { kind: 'browser', itemId: item.id, url: 'vantrel://app/simulators/arcade.html', finished: true });
    await fn(app);
  }, { api: fakeEmbedBridge(EMBED_ANSWERS).api });
}

test('cores: the extension guesses, a chosen core wins, unknown saved cores are automatic', () => page(async ({ C }) => {
  const { guessCore, normalizeCore, injectionScript, EXTENSIONS } = C.arcade;
  const cases = [
    ['game.SFC', '', 'snes'], ['game.xyz', '', 'atari2600'], ['noext', '', 'atari2600'],
    ['x.GBC', '', 'gb'], ['pac.zip', '', 'arcade'], ['C:\\roms\\a.md', '', 'segaMD'],
    ['game.SFC', 'nes', 'nes'], ['anything.bin', 'nes', 'nes'], ['game.gba', 'n64', 'gba'],
  ];
  for (const [file, core, want] of cases) assert.equal(guessCore(file, core), want, `${file} ${core}`);
  assert.equal(normalizeCore('n64'), '');
  assert.equal(normalizeCore('segaMD'), 'segaMD');
  assert.deepEqual([...EXTENSIONS.map((e) => e.ext)], ['a26', 'bin', 'a52', 'a78', 'nes', 'sfc', 'smc', 'md', 'gen', 'gb', 'gbc', 'gba', 'zip']);
  assert.equal(injectionScript('QUJD', 'atari2600', 'a "b".a26'), 'window.vantrelLoadRom("QUJD","atari2600","a \\"b\\".a26")');
}));

test('hand-over: the first game on page ready, a second reloads first, a newer pending one replaces it', () => page(async ({ C }) => {
  const runs = [];
  let reloads = 0;
  const inj = C.arcade.createInjector((script) => { runs.push(script); return true; }, () => { reloads += 1; });
  inj.load({ base64: 'AA==', core: 'nes', name: 'one.nes' });
  assert.equal(runs.length, 0, 'nothing before the page is ready');
  inj.pageLoaded();
  assert.deepEqual(runs, ['window.vantrelLoadRom("AA==","nes","one.nes")']);
  inj.load({ base64: 'AQ==', core: 'nes', name: 'two.nes' });
  inj.load({ base64: 'Ag==', core: 'snes', name: 'three.sfc' });
  assert.equal(reloads, 1, 'one reload for a page that already ran a game');
  assert.equal(runs.length, 1);
  inj.pageLoaded();
  assert.deepEqual(runs.slice(1), ['window.vantrelLoadRom("Ag==","snes","three.sfc")']);
}));

test('the box: a picked ROM goes in on page load; an undelivered script toasts; saving and the core list', () => page(async (app) => {
  const { C, bridge } = app;
  const item = C.createArcadeBox(10, 10, 0, 0, {});
  assert.deepEqual([item.w, item.h], [720, 560]);
  assert.equal(item.el.querySelector('.arcade-rom-name').textContent, 'No ROM loaded');
  item.el.querySelector('.arcade-load').click();
  await settle();
  await settle();
  assert.equal(bridge.named('showOpenDialog')[0][0].filters[0].name, 'ROM files');
  const name = item.el.querySelector('.arcade-rom-name');
  assert.deepEqual([name.textContent, name.title], ['red.a26', '/roms/red.a26']);
  bridge.answers.powerEmbedEval = false;
  app.loaded(item);
  await settle();
  await settle();
  assert.deepEqual(bridge.named('powerEmbedEval').map((c) => c[2]), ['window.vantrelLoadRom("QUJD","atari2600","red.a26")']);
  assert.ok(app.toasts().includes('ROM injection failed'), app.toasts().join('|'));

  const select = item.el.querySelector('.arcade-core');
  select.value = 'nes';
  select.dispatchEvent(new app.window.Event('change'));
  await settle();
  await settle();
  assert.equal(bridge.named('powerEmbedReload').length, 1, 'a new core plays on a fresh page');
  const snap = C.snapshotItem(item);
  assert.deepEqual([snap.romPath, snap.core], ['/roms/red.a26', 'nes']);
}));

test('the box: a missing file shows the recovery overlay; a file over 64 MB is refused unread', () => page(async (app) => {
  const { C, bridge } = app;
  const gone = C.createArcadeBox(0, 0, 0, 0, { romPath: '/roms/gone.a26', core: 'n64' }, 'arcade_5');
  await settle();
  await settle();
  const overlay = gone.el.querySelector('.arcade-recovery');
  assert.equal(overlay.hidden, false);
  assert.equal(overlay.querySelector('.arcade-recovery-msg').textContent, 'ROM file not found:/roms/gone.a26');
  assert.equal(gone.core, '');
  assert.equal(gone._powerEmbed.shouldShow(), false, 'the view is hidden meanwhile');

  bridge.answers.showOpenDialog = { canceled: false, filePaths: ['/roms/big.sfc'] };
  const box = C.createArcadeBox(0, 0, 0, 0, {});
  box.el.querySelector('.arcade-load').click();
  await settle();
  await settle();
  assert.ok(app.toasts().includes('ROM file too large (65 MB; the limit is 64 MB)'), app.toasts().join('|'));
  assert.equal(bridge.named('readFileAsync').filter((c) => c[0] === '/roms/big.sfc').length, 0);

  bridge.answers.showOpenDialog = { canceled: false, filePaths: ['/roms/red.a26'] };
  overlay.querySelector('.arcade-recovery-load').click();
  await settle();
  await settle();
  assert.equal(overlay.hidden, true);
  assert.equal(gone.romPath, '/roms/red.a26');
}));

test('the arcade page: one game per load; a bad image shows the decode failure in red', async () => {
  const html = fs.readFileSync(path.join(ROOT, 'renderer', 'simulators', 'arcade.html'), 'utf8')
    .replace(/<script src="arcade-guest.js"><\/script>/, '');
  const dom = new JSDOM(html, { url: 'vantrel://app/simulators/arcade.html', runScripts: 'outside-only' });
  const { window } = dom;
  window.URL.createObjectURL = () => 'blob:vantrel://app/x';
  window.fetch = () => Promise.resolve({ ok: true });
  window.eval(fs.readFileSync(path.join(ROOT, 'renderer', 'simulators', 'arcade-guest.js'), 'utf8'));
  assert.equal(window.vantrelLoadRom('QUJD', 'atari2600', 'red.a26'), true);
  assert.equal(window.vantrelLoadRom('QUJD', 'atari2600', 'red.a26'), false, 'once per page');
  assert.equal(window.EJS_core, 'atari2600');
  assert.equal(window.EJS_pathtodata, 'vantrel://app/vendor/@emulatorjs/emulatorjs/data/');
  assert.equal(window.EJS_paths['stella2014-legacy-wasm.data'], 'vantrel://app/vendor/@emulatorjs/core-stella2014/stella2014-legacy-wasm.data');
  await settle();
  const loader = [...window.document.querySelectorAll('script')].map((s) => s.src);
  assert.deepEqual(loader, ['vantrel://app/vendor/@emulatorjs/emulatorjs/data/loader.js']);

  const bad = new JSDOM(html, { url: 'vantrel://app/simulators/arcade.html', runScripts: 'outside-only' });
  bad.window.eval(fs.readFileSync(path.join(ROOT, 'renderer', 'simulators', 'arcade-guest.js'), 'utf8'));
  bad.window.vantrelLoadRom('%%%not base64', 'nes', 'x.nes');
  const title = bad.window.document.getElementById('idle-title');
  assert.equal(title.textContent, 'ROM decode failed');
  assert.ok(title.classList.contains('is-error'));
  const css = fs.readFileSync(path.join(ROOT, 'renderer', 'simulators', 'arcade.css'), 'utf8');
  assert.match(css, /\.idle-title\.is-error \{ color: #e08f8f; \}/);
});
