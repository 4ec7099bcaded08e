'use strict';
// The embedded-view reconciler: bounds and zoom sent only when their keys change, visibility,
// clip holes for page chrome and higher items, script results by token, popups, occluders, an
// idle page that stays quiet, page switches, and staged downloads turned into a save or a
// discard. A fake bridge answers the host's side; rectangles are stubbed (jsdom has no layout).

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');
const { fakeEmbedBridge, EMBED_ANSWERS } = require('./embed-fakes.js');

const EMBED_MEMBERS = {
  ...EMBED_ANSWERS,
  openFile: '',
  showSaveDialog: { canceled: true, filePath: '' },
  downloadFinalize: { ok: true, path: '' },
  downloadDiscard: true,
};

// The bridge members the module uses; `answers` replaces an answer (a value or a function).
const fakeBridge = (answers) => fakeEmbedBridge(EMBED_MEMBERS, answers);

// Timers and frames run only when the test says so.
function fakeClock(window) {
  let now = 0;
  let seq = 0;
  const timers = new Map();
  const frames = [];
  let frameRequests = 0;
  window.setTimeout = (fn, ms) => { seq += 1; timers.set(seq, { fn, at: now + (Number(ms) || 0) }); return seq; };
  window.clearTimeout = (id) => timers.delete(id);
  window.setInterval = (fn, ms) => { seq += 1; timers.set(seq, { fn, at: now + ms, every: ms }); return seq; };
  window.clearInterval = (id) => timers.delete(id);
  window.requestAnimationFrame = (fn) => { frameRequests += 1; frames.push(fn); return frames.length; };
  window.cancelAnimationFrame = () => {};
  return {
    frameRequests: () => frameRequests,
    runFrames() {
      const due = frames.splice(0);
      due.forEach((fn) => fn(now));
      return due.length;
    },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const next = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!next) break;
        const [id, t] = next;
        now = t.at;
        if (t.every) t.at += t.every;
        else timers.delete(id);
        t.fn();
      }
      now = end;
    },
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));
const rect = (x, y, w, h) => ({ left: x, top: y, right: x + w, bottom: y + h, width: w, height: h, x, y });

function stubRect(el, r) {
  el.getBoundingClientRect = () => r;
}

// An item holding an embed host, its rectangle at (x, y, w, h).
function addEmbedItem(app, x, y, w, h, id) {
  const { C, document } = app;
  if (!C.itemTypes.embedtest) C.registerItemType('embedtest', { serialize() {}, deserialize() { return null; } });
  const el = C.createSelectableWrapper(x, y, w, h);
  const host = document.createElement('div');
  host.className = 'pe-embed-host';
  el.appendChild(host);
  C.dom.fileLayer.appendChild(el);
  const item = C.registerSelectable(el, 'embedtest', { url: 'https://a.example/' }, id);
  stubRect(el, rect(x, y, w, h));
  stubRect(host, rect(x, y, w, h));
  return { el, host, item };
}

function setUp(app, answers) {
  const bridge = fakeBridge(answers);
  Object.assign(app.C.api, bridge.api);
  const clock = fakeClock(app.window);
  return { bridge, clock };
}

const embedOptions = () => ({ api: fakeBridge().api });

// A revealed controller over a box at (100, 50) of 400 x 300, shown once.
async function shownBox(app, bridge, extra = {}) {
  const box = addEmbedItem(app, 100, 50, 400, 300, extra.id);
  const ctl = app.C.powerEmbed.create({ kind: 'browser', wrapper: box.el, host: box.host, item: box.item, revealOnCreate: true, ...extra });
  ctl.syncOnce();
  await settle();
  return { ...box, ctl };
}

test('bounds: no bounds below 2 px, keys with the zoom to three decimals, the effective zoom', () => withPage(async (app) => {
  const { C } = app;
  const { bridge } = setUp(app);
  const { host, item, ctl } = await shownBox(app, bridge);
  assert.deepEqual(bridge.named('powerEmbedEnsure'), [['browser', item.id, 'https://a.example/', 100, 50, 400, 300, 1]]);
  assert.deepEqual(bridge.named('powerEmbedSetVisible'), [['browser', item.id, true, 1]]);
  assert.ok(ctl.isVisible() && ctl.isRevealed());
  assert.ok(item.el.classList.contains('pe-revealed'));

  bridge.clear();
  C.state.zoom = 1.5;
  ctl.syncOnce();
  assert.deepEqual(bridge.named('powerEmbedSetBounds'), [['browser', item.id, 100, 50, 400, 300, 1.5]]);
  bridge.clear();
  C.state.zoom = 1.50004;
  ctl.syncOnce();
  await settle();
  assert.deepEqual(bridge.named('powerEmbedSetBounds'), [], 'the same three-decimal zoom sends nothing');

  C.state.zoom = 2;
  ctl.setPageZoom(3);
  assert.equal(ctl.getPageZoom(), 3);
  ctl.syncOnce();
  assert.deepEqual(bridge.named('powerEmbedSetBounds').pop(), ['browser', item.id, 100, 50, 400, 300, 5]);
  ctl.setPageZoom(-1);
  assert.equal(ctl.getPageZoom(), 1);

  // Clip holes were sent for the box; a 1 x 300 host hides the child and clears them.
  C.powerEmbed.setOccluder('panel', { x: 0, y: 0, w: 150, h: 100 });
  ctl.syncOnce();
  await settle();
  bridge.clear();
  stubRect(host, rect(100, 50, 1, 300));
  ctl.syncOnce();
  await settle();
  assert.deepEqual(bridge.calls, [['powerEmbedSetVisible', 'browser', item.id, false, null], ['powerEmbedSetClipHoles', 'browser', item.id, []]]);

  const { effectiveZoom, boundsKey } = C.powerEmbed._test;
  assert.deepEqual([effectiveZoom(2, 3), effectiveZoom(0.1, 1), effectiveZoom(NaN, 2), effectiveZoom(1, Infinity)], [5, 0.25, 2, 1]);
  assert.equal(boundsKey({ x: 1, y: 2, w: 3, h: 4, zoom: 1.2345 }), '1,2,3,4@1.234');
}, embedOptions()));

test('a freshly placed box waits for an engage; a failed open says so; one ensure at a time', () => withPage(async (app) => {
  const { C } = app;
  let resolveEnsure;
  const { bridge } = setUp(app, { powerEmbedEnsure: () => new Promise((r) => { resolveEnsure = r; }) });
  const box = addEmbedItem(app, 0, 0, 300, 200);
  C.registerDuzurIzu(box.el, { kind: 'webbrowser', item: box.item, interior: ['.pe-embed-host'] });
  const ctl = C.powerEmbed.create({ kind: 'browser', wrapper: box.el, host: box.host, item: box.item, initialUrl: 'https://b.example/' });
  ctl.syncOnce();
  await settle();
  assert.deepEqual(bridge.calls, [['powerEmbedSetClipHoles', 'browser', box.item.id, []]], 'hidden, nothing opened');
  assert.equal(ctl.shouldShow(), false);

  box.item.url = '';
  C.setActiveDuzurIzu(box.el);
  ctl.syncOnce();
  ctl.syncOnce();
  await settle();
  assert.equal(bridge.named('powerEmbedEnsure').length, 1, 'the engage ensures once; passes wait for it');
  assert.equal(bridge.named('powerEmbedEnsure')[0][2], 'https://b.example/');
  resolveEnsure({ opened: false });
  await settle();
  await settle();
  bridge.answers.powerEmbedEnsure = { opened: false };
  ctl.syncOnce();
  await settle();
  await settle();
  assert.ok(app.document.querySelector('.toast').textContent.includes('Could not open embedded view'));
  assert.equal(ctl.isVisible(), false);

  bridge.answers.powerEmbedEnsure = { opened: true };
  ctl.syncOnce();
  await settle();
  await settle();
  assert.equal(ctl.isVisible(), true);
  C.clearActiveDuzurIzu();
  ctl.syncOnce();
  assert.equal(ctl.isVisible(), true, 'the reveal latch keeps it painted');
  ctl.setSuspended(true);
  ctl.syncOnce();
  assert.equal(ctl.isVisible(), false);
  assert.equal(ctl.isRevealed(), false);
}, embedOptions()));

test('clip holes: chrome over the box, a selected item raised once, higher items', () => withPage(async (app) => {
  const { C, document } = app;
  const { bridge } = setUp(app);
  const { item, ctl } = await shownBox(app, bridge);
  const holes = () => bridge.named('powerEmbedSetClipHoles').map((c) => c[2]);
  assert.deepEqual(holes(), [[]]);

  // A panel half over the box: exactly the overlap, relative to the box.
  bridge.clear();
  C.powerEmbed.setOccluder('panel', { x: 300, y: 20, w: 400, h: 100 });
  ctl.syncOnce();
  assert.deepEqual(holes(), [[{ x: 200, y: 0, w: 200, h: 70 }]]);
  await settle();

  // Floating CAD panels and AI panels, a shown minimap; hidden ones add nothing.
  bridge.clear();
  const floater = document.createElement('div');
  floater.className = 'cad-floater';
  const shaded = document.createElement('div');
  shaded.className = 'cad-floater cad-floater-shade-hidden';
  const llm = document.createElement('div');
  llm.className = 'llm-window';
  llm.style.display = 'none';
  const minimap = document.createElement('div');
  minimap.className = 'page-minimap';
  minimap.hidden = true;
  [floater, shaded, llm, minimap].forEach((el) => { document.body.appendChild(el); stubRect(el, rect(90, 340, 30, 30)); });
  C.powerEmbed.setOccluder('panel', null);
  ctl.syncOnce();
  assert.deepEqual(holes(), [[{ x: 0, y: 290, w: 20, h: 10 }]]);
  await settle();

  // A selected box behind the embed is raised above it once, then cut out.
  [floater, shaded, llm, minimap].forEach((el) => el.remove());
  const behind = app.C.createSelectableWrapper(120, 60, 50, 40);
  C.dom.fileLayer.appendChild(behind);
  const note = C.registerSelectable(behind, 'embedtest', {});
  stubRect(behind, rect(120, 60, 50, 40));
  behind.style.zIndex = '1';
  C.state.selectedItems = new Set([note, item]);
  bridge.clear();
  ctl.syncOnce();
  const raised = Number(behind.style.zIndex);
  assert.equal(raised, C.state.topZIndex);
  assert.ok(raised > Number(item.el.style.zIndex));
  assert.deepEqual(holes(), [[{ x: 20, y: 10, w: 50, h: 40 }]]);
  await settle();
  bridge.clear();
  ctl.syncOnce();
  assert.equal(Number(behind.style.zIndex), raised, 'raised once');
  assert.deepEqual(bridge.calls, [], 'same holes, nothing sent');

  // A wrap-inspector overlay of a higher item adds its children.
  C.state.selectedItems = new Set();
  const overlay = document.createElement('div');
  overlay.className = 'wi-overlay';
  overlay.dataset.itemId = String(note.id);
  const handle = document.createElement('div');
  overlay.appendChild(handle);
  document.body.appendChild(overlay);
  stubRect(handle, rect(480, 330, 40, 40));
  ctl.syncOnce();
  assert.deepEqual(holes().pop(), [{ x: 20, y: 10, w: 50, h: 40 }, { x: 380, y: 280, w: 20, h: 20 }]);
  await settle();

  // Another embed above, selected or not, is neither raised nor cut out.
  overlay.remove();
  behind.remove();
  C.state.selectableItems = C.state.selectableItems.filter((it) => it !== note);
  const other = await shownBox(app, bridge);
  C.state.selectedItems = new Set([other.item]);
  const otherZ = other.el.style.zIndex;
  bridge.clear();
  ctl.syncOnce();
  assert.deepEqual(holes(), [[]]);
  assert.equal(other.el.style.zIndex, otherZ);
}, embedOptions()));

test('evalResult: a refused call and a closed view resolve null; answers are parsed, never run', () => withPage(async (app) => {
  const { C, window } = app;
  const { bridge, clock } = setUp(app);
  const { item, ctl } = await shownBox(app, bridge);

  bridge.answers.powerEmbedEvalResult = false;
  assert.equal(await ctl.evalResult('1 + 1'), null);
  assert.equal(C.powerEmbed._test.pendingEvals(), 0);

  bridge.answers.powerEmbedEvalResult = true;
  let settled = 'waiting';
  ctl.evalResult('document.title').then((v) => { settled = v; });
  await settle();
  clock.advance(3999);
  await settle();
  assert.equal(settled, 'waiting');
  clock.advance(1);
  await settle();
  assert.equal(settled, null, 'a view that never answers gives null after 4000 ms');

  const answered = ctl.evalResult('x');
  await settle();
  const token = bridge.named('powerEmbedEvalResult').pop()[3];
  assert.match(token, new RegExp(`^browser:${item.id}:\\d+$`));
  bridge.emit('eval-result', { kind: 'browser', itemId: item.id, token: 'browser:nobody:99', result: '1' });
  window.__evalRan = false;
  bridge.emit('eval-result', { kind: 'browser', itemId: item.id, token, result: '{"a":[1,"window.__evalRan=true"]}' });
  assert.deepEqual(plain(await answered), { a: [1, 'window.__evalRan=true'] });
  assert.equal(window.__evalRan, false);

  const broken = ctl.evalResult('y');
  await settle();
  const second = bridge.named('powerEmbedEvalResult').pop()[3];
  bridge.emit('eval-result', { kind: 'browser', itemId: item.id, token: second, result: 'alert(1)' });
  assert.equal(await broken, null);

  ctl.destroy();
  assert.equal(await ctl.evalResult('z'), null);
  assert.equal(await ctl.navigate('https://c.example/'), false);
}, embedOptions()));

test('events reach the owning box; a popup without a callback opens the system browser', () => withPage(async (app) => {
  const { C } = app;
  const { bridge } = setUp(app);
  const yt = await shownBox(app, bridge);
  const web = await shownBox(app, bridge);
  const got = [];
  web.ctl.onPopup((p) => got.push(['popup', plain(p)]));
  web.ctl.onUrl((url, finished) => got.push(['url', url, finished]));
  web.ctl.onPageLoad((url) => got.push(['load', url]));
  web.ctl.onTitle(() => { throw new Error('one bad listener'); });
  web.ctl.onTitle((t) => got.push(['title', t]));
  const stop = web.ctl.onLoadError((e) => got.push(['error', plain(e)]));
  web.ctl.onBlocked((e) => got.push(['blocked', plain(e)]));
  assert.equal(typeof web.ctl.onUrl('not a function'), 'function');

  const w = { kind: 'browser', itemId: web.item.id };
  bridge.emit('popup', { ...w, url: 'https://p.example/', width: null });
  bridge.emit('url', { ...w, url: 'https://u.example/', finished: false });
  bridge.emit('url', { ...w, url: 'https://u.example/', finished: true });
  bridge.emit('title', { ...w, title: 'T' });
  bridge.emit('blocked', { ...w });
  bridge.emit('load-error', { ...w, url: 'https://e.example/', code: -105 });
  stop();
  bridge.emit('load-error', { ...w, url: 'https://e.example/' });
  bridge.emit('url', { kind: 'browser', url: 'no item id' });
  bridge.emit('popup', { kind: 'browser', itemId: yt.item.id, url: 'https://yt.example/watch', width: 300, height: 200 });
  bridge.emit('popup', { kind: 'browser', itemId: yt.item.id, url: '' });
  await settle();
  assert.deepEqual(got, [
    ['popup', { url: 'https://p.example/', width: 0, height: 0 }],
    ['url', 'https://u.example/', false],
    ['url', 'https://u.example/', true],
    ['load', 'https://u.example/'],
    ['title', 'T'],
    ['blocked', { url: '', reason: '' }],
    ['error', { url: 'https://e.example/', code: -105 }],
  ]);
  assert.deepEqual(bridge.named('openExternal'), [['https://yt.example/watch']], 'the box with a popup callback opens nothing');

  web.ctl.destroy();
  bridge.emit('popup', { ...w, url: 'https://after.example/' });
  assert.deepEqual(bridge.named('openExternal').pop(), ['https://after.example/'], 'callbacks go with the controller');
  assert.equal(C.powerEmbed._test.live().length, 1);
}, embedOptions()));

test('occluders schedule on change only; an idle page with ten boxes sends nothing', () => withPage(async (app) => {
  const { C } = app;
  const { bridge, clock } = setUp(app);
  const boxes = [];
  for (let i = 0; i < 10; i += 1) boxes.push(await shownBox(app, bridge));
  clock.advance(250);
  await settle();
  clock.advance(250);
  await settle();
  bridge.clear();
  const before = clock.frameRequests();
  C.powerEmbed.setOccluder('palette', { x: 10.2, y: 20, w: 30, h: 40 });
  assert.equal(clock.frameRequests(), before + 10);
  clock.runFrames();
  await settle();
  C.powerEmbed.setOccluder('palette', { x: 9.8, y: 20.4, w: 30, h: 40 });
  assert.equal(clock.frameRequests(), before + 10, 'the same rounded rectangle schedules nothing');
  C.powerEmbed.setOccluder('palette', { x: 10, y: 20, w: 0.4, h: 40 });
  assert.equal(C.powerEmbed._test.occluders().size, 0);
  assert.equal(clock.frameRequests(), before + 20);
  C.powerEmbed.setOccluder('', { x: 0, y: 0, w: 10, h: 10 });
  C.powerEmbed.setOccluder('gone', null);
  assert.equal(clock.frameRequests(), before + 20);
  clock.runFrames();
  await settle();

  bridge.clear();
  for (let i = 0; i < 8; i += 1) {
    clock.advance(250);
    await settle();
  }
  assert.deepEqual(bridge.calls, [], 'no command while nothing moves');

  C.powerEmbed.setOverlayHidden(true);
  clock.runFrames();
  assert.equal(bridge.named('powerEmbedSetVisible').length, 10);
  assert.ok(boxes.every((b) => !b.ctl.isVisible() && b.ctl.isRevealed()));
}, embedOptions()));

test('clearing the page destroys the controllers whose wrapper left it', () => withPage(async (app) => {
  const { C, document } = app;
  const { bridge } = setUp(app);
  const { item, ctl } = await shownBox(app, bridge);
  const keeper = document.createElement('div');
  const keeperHost = document.createElement('div');
  keeper.appendChild(keeperHost);
  document.body.appendChild(keeper);
  const kept = C.powerEmbed.create({ kind: 'google', wrapper: keeper, host: keeperHost, item: { id: 'panel-1', url: '' } });
  bridge.clear();
  C.clearPage();
  assert.equal(ctl.isDestroyed(), true);
  assert.equal(kept.isDestroyed(), false);
  assert.deepEqual(bridge.calls, [
    ['powerEmbedSetVisible', 'browser', item.id, false, null],
    ['powerEmbedDestroy', 'browser', item.id],
  ]);
  assert.equal(C.powerEmbed.create({ wrapper: keeper, host: null, item: {} }), null);
}, embedOptions()));

test('downloads: progress, failures, save, cancel and a failing dialog', () => withPage(async (app) => {
  const { C, document } = app;
  const { bridge } = setUp(app);
  await shownBox(app, bridge);
  const toasts = () => Array.from(document.querySelectorAll('.toast'), (t) => t.textContent);
  const staged = '/cache/downloads-staging/1-0/report.csv';
  const w = { kind: 'browser', itemId: 'x' };

  bridge.emit('download-started', { ...w, name: 'report.csv', staged: true });
  bridge.emit('download-started', { ...w, name: '' });
  bridge.emit('download-finished', { ...w, name: '', path: '', success: false });
  assert.deepEqual(toasts(), ['Downloading report.csv\u2026', 'Downloading file\u2026', 'Download failed: file']);

  bridge.answers.showSaveDialog = { canceled: false, filePath: '/home/u/Documents/report.csv' };
  bridge.answers.downloadFinalize = { ok: true, path: '/home/u/Documents/report.csv' };
  await C.powerEmbed._test.downloadFinished({ ...w, name: 'report.csv', path: staged, staged: true, success: true });
  assert.deepEqual(bridge.named('showSaveDialog'), [[{ title: 'Save download', defaultPath: 'report.csv' }]]);
  assert.deepEqual(bridge.named('downloadFinalize'), [[staged, '/home/u/Documents/report.csv']]);
  const saved = Array.from(document.querySelectorAll('.toast')).pop();
  assert.equal(saved.textContent, 'Saved report.csv \u2014 click to show in folder');
  assert.equal(saved.style.cursor, 'pointer');
  saved.click();
  assert.deepEqual(bridge.named('openFile'), [['/home/u/Documents']]);

  bridge.answers.showSaveDialog = { canceled: true, filePath: '' };
  await C.powerEmbed._test.downloadFinished({ ...w, name: '', path: staged, staged: true, success: true });
  assert.equal(bridge.named('showSaveDialog').pop()[0].defaultPath, 'report.csv', 'the name of the path');
  assert.deepEqual(bridge.named('downloadDiscard'), [[staged]]);
  assert.equal(toasts().pop(), 'Download discarded');

  bridge.answers.showSaveDialog = () => { throw new Error('no dialog'); };
  await C.powerEmbed._test.downloadFinished({ ...w, name: 'a.bin', path: staged, staged: true, success: true });
  assert.equal(bridge.named('downloadDiscard').length, 2, 'a failing dialog discards too');

  bridge.answers.showSaveDialog = { canceled: false, filePath: '/ro/a.bin' };
  bridge.answers.downloadFinalize = { ok: false, error: 'Could not write /ro/a.bin: Permission denied' };
  await C.powerEmbed._test.downloadFinished({ ...w, name: 'a.bin', path: staged, staged: true, success: true });
  assert.equal(toasts().pop(), 'Could not write /ro/a.bin: Permission denied');
  bridge.answers.downloadFinalize = { ok: false };
  await C.powerEmbed._test.downloadFinished({ ...w, name: 'a.bin', path: staged, staged: true, success: true });
  const failed = Array.from(document.querySelectorAll('.toast')).pop();
  assert.equal(failed.textContent, 'Could not save the download');
  assert.ok(failed.classList.contains('toast-error'));

  // Not staged: only where the engine put it.
  const dialogs = bridge.named('showSaveDialog').length;
  await C.powerEmbed._test.downloadFinished({ ...w, name: '', path: '/home/u/Downloads/b.zip', staged: false, success: true });
  assert.equal(toasts().pop(), 'Downloaded b.zip \u2014 click to show in folder');
  assert.equal(bridge.named('showSaveDialog').length, dialogs);

  const { fileNameOf, folderOf } = C.powerEmbed._test;
  assert.deepEqual([folderOf('/a'), folderOf('a'), folderOf('C:\\x\\y.txt'), fileNameOf('C:\\x\\y.txt')], ['', '', 'C:\\x', 'y.txt']);
}, embedOptions()));

test('outside the host there is nothing to create', () => withPage(async (app) => {
  const { C, document } = app;
  assert.equal(C.powerEmbed.isSupported(), false);
  const el = document.createElement('div');
  assert.equal(C.powerEmbed.create({ wrapper: el, host: el, item: { id: 1 } }), null);
  assert.equal(C.powerEmbed.appUrl('simulators/arcade.html'), 'vantrel://app/simulators/arcade.html');
}));
