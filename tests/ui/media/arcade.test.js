'use strict';
// The arcade box: which core a file plays with, the script that hands a game to the page, the
// hand-over across page loads (a second game reloads first), an undelivered script, a file too
// large to read, saving; and the arcade page itself in jsdom (one game per load, a bad image).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');
const { withPage, drag } = require('../page-fixtures.js');
const { fakeEmbedBridge, fakeTimers, EMBED_ANSWERS } = require('../web/embed-fakes.js');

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

// The arcade page with stand-in WebGL contexts that record what reaches them, a clock the test
// sets and animation frames it runs.
function gatedPage() {
  const html = fs.readFileSync(path.join(ROOT, 'renderer', 'simulators', 'arcade.html'), 'utf8')
    .replace(/<script src="arcade-guest.js"><\/script>/, '');
  const { window } = new JSDOM(html, { url: 'vantrel://app/simulators/arcade.html', runScripts: 'outside-only' });
  const drawn = [];
  let frames = [];
  let now = 0;
  window.performance.now = () => now;
  window.requestAnimationFrame = (cb) => { frames.push(cb); return frames.length; };
  window.eval(`window.WebGLRenderingContext = class {
    bindFramebuffer(target, fb) { this.fb = fb; }
    drawArrays() { window.__drawn.push(this.fb ? 'buffer' : 'screen'); }
    clear() { window.__drawn.push(this.fb ? 'buffer-clear' : 'screen-clear'); }
  };`);
  window.__drawn = drawn;
  window.eval(fs.readFileSync(path.join(ROOT, 'renderer', 'simulators', 'arcade-guest.js'), 'utf8'));
  const gl = new window.WebGLRenderingContext();
  // One animation frame at time t: the page's own ticks, then the emulator's frame (its
  // off-screen pass, then the picture); answers whether the picture was drawn.
  const frame = (t) => {
    now = t;
    const due = frames;
    frames = [];
    due.forEach((cb) => cb(t));
    drawn.length = 0;
    gl.bindFramebuffer(0x8d40, { id: 'pass' });
    gl.clear();
    gl.drawArrays();
    gl.bindFramebuffer(0x8d40, null);
    gl.clear();
    gl.drawArrays();
    const shown = drawn.includes('screen');
    assert.deepEqual(drawn, shown ? ['buffer-clear', 'buffer', 'screen-clear', 'screen'] : ['buffer-clear', 'buffer'],
      `a frame draws its picture whole or not at all (${t} ms)`);
    return shown;
  };
  const run = (from, count) => Array.from({ length: count }, (_, i) => frame(from + (i * 1000) / 60));
  return { window, frame, run, pendingFrames: () => frames.length };
}

test('the arcade page: while the canvas is busy the game shows about 10 frames a second, all again once it is not', () => {
  const { window, run, pendingFrames } = gatedPage();
  const count = (shown) => shown.filter(Boolean).length;
  assert.equal(count(run(0, 60)), 60, 'every frame while the canvas is idle');
  assert.equal(window.vantrelCanvasBusy(true), true);
  const busy = run(1000, 60);
  assert.ok(count(busy) >= 9 && count(busy) <= 11, `about 10 of 60 shown while busy (${count(busy)})`);
  assert.equal(busy[0], true, 'the first busy frame still shows');
  window.vantrelCanvasBusy(false);
  assert.equal(count(run(2000, 30)), 30, 'every frame once the gesture ends');
  assert.equal(pendingFrames(), 0, 'the page stops its own frame ticks');

  // A busy call never renewed lapses: the game is not left slowed by a lost end.
  window.vantrelCanvasBusy(true);
  assert.ok(count(run(3000, 60)) <= 11);
  assert.equal(count(run(6100, 30)), 30, 'the lapsed call shows every frame');
});

test('busy watch: told once a gesture starts, renewed each second it lasts, ended at release or after the last zoom step', async () => {
  const scripts = [];
  let t = 0;
  const embeds = new Set([{ eval: (js) => { scripts.push(js); return true; } }]);
  await page(async (app) => {
    const timers = fakeTimers(app.window);
    const watch = app.C.arcade.createBusyWatch(embeds, () => t);
    const said = async () => { await settle(); const out = scripts.map((s) => /\((true|false)\)$/.exec(s)[1]); scripts.length = 0; return out; };

    watch.pointerMoved();
    assert.deepEqual(await said(), [], 'a pointer move with no gesture says nothing');
    app.C.state.isPanning = true;
    for (t = 0; t <= 2500; t += 250) watch.pointerMoved();
    assert.deepEqual(await said(), ['true', 'true', 'true'], 'at the start, then once a second');
    app.C.state.isPanning = false;
    watch.pointerEnded();
    assert.deepEqual(await said(), ['false']);
    watch.pointerEnded();
    assert.deepEqual(await said(), [], 'one end per gesture');

    watch.stepped();
    timers.advance(200);
    watch.stepped();
    timers.advance(200);
    assert.deepEqual(await said(), ['true'], 'zoom steps close together are one gesture');
    timers.advance(100);
    assert.deepEqual(await said(), ['false'], 'ended a quarter second after the last step');
  });
});

test('the box: dragging items on the canvas tells the page the canvas is busy, and the release ends it', () => page(async (app) => {
  const { C, bridge, window } = app;
  const box = C.createArcadeBox(600, 100, 0, 0, {});
  const shape = C.createFinalizedShape(40, 140, 36, 30, 'rect', '#ffffff', '#3366aa');
  await settle();
  bridge.clear();
  drag(window, shape.el, 50, 150, 150, 200);
  await settle();
  assert.deepEqual(bridge.named('powerEmbedEval').map((c) => [c[1], c[2]]), [
    [box.id, 'window.vantrelCanvasBusy && window.vantrelCanvasBusy(true)'],
    [box.id, 'window.vantrelCanvasBusy && window.vantrelCanvasBusy(false)'],
  ]);
  assert.notEqual(shape.x, 40, 'the drag itself went on as ever');

  C.removeItemFromScene(box);
  bridge.clear();
  drag(window, shape.el, shape.x + 10, shape.y + 10, shape.x + 60, shape.y + 10);
  await settle();
  assert.deepEqual(bridge.named('powerEmbedEval'), [], 'no box, nobody told');
}));
