'use strict';
// CAD boxes floating live: the main window's adapter (sizes, bodies, one undo step per float
// edit, simulations handed over and claimed) and the CAD float page (mounting, sending its
// edits and undos, applying the page's, handed-over and claimed simulations).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { JSDOM, VirtualConsole } = require('jsdom');
const { withPage, plain } = require('../page-fixtures.js');

const DIR = path.resolve(__dirname, '../../../renderer');

const settle = async (window, ms = 0) => {
  await new Promise((r) => window.setTimeout(r, ms));
  for (let i = 0; i < 5; i += 1) await new Promise((r) => setImmediate(r));
};

const line = (id, x) => ({ id, kind: 'line', layerId: 'layer-1', x1: x, y1: 0, x2: x + 10, y2: 5 });

// ---------------------------------------------------------------------------------------
// The main window

function fakeFloats() {
  const host = { gen: 0, created: [], pushes: [], claims: [], scene: [], sim: [] };
  host.api = {
    createFloatWindow: async (url, meta) => { host.created.push(meta); return `float-${host.created.length}`; },
    floatCadPushScene: async (p) => { host.gen += 1; host.pushes.push({ ...p, gen: host.gen }); return host.gen; },
    floatCadGetScene: async () => null,
    floatCadClaimSim: async (p) => { host.claims.push(p); },
    closeAllFloats: async () => {},
    onFloatCadScene: (cb) => { host.scene.push(cb); return () => {}; },
    onFloatCadSim: (cb) => { host.sim.push(cb); return () => {}; },
  };
  host.deliver = (packet) => host.scene.forEach((cb) => cb(packet));
  host.claim = (claim) => host.sim.forEach((cb) => cb(claim));
  return host;
}

function withFloats(fn) {
  const host = fakeFloats();
  return withPage((app) => fn(app, host), { api: host.api });
}

test('a CAD box asks for a float of at least 720 by 520 with room for the pane and chrome', () => withFloats(async ({ C }) => {
  const adapter = C.floatLive._kinds.get('cad');
  const cases = [
    [{ w: 200, h: 100 }, { width: 720, height: 520 }],
    [{ w: 600, h: 400 }, { width: 868, height: 520 }],
    [{ w: 900.4, h: 700.6 }, { width: 1168, height: 735 }],
    [{}, { width: 868, height: 520 }],
  ];
  for (const [item, size] of cases) assert.deepEqual(plain(adapter.size(item)), size, JSON.stringify(item));
  const box = C.createCadBox(0, 0, 800, 600, {});
  assert.equal(C.floatLive.kindFor(box), 'cad');
  // A picture float of a box refreshes after each drawing.
  let drawn = 0;
  box.setAfterRenderHook(() => { drawn += 1; });
  C.cad2d.addObject(box, line('a', 0));
  box.setAfterRenderHook(null);
  C.cad2d.render(box);
  assert.equal(drawn, 1);
  assert.equal(C.floatLive.kindFor(C.createFinalizedTextBox(0, 0, 100, 50, 'x', '#fff')), 'text');
}));

test('a float edit of a CAD box is one undo step on the page; an equal body is none', () => withFloats(async ({ C, window }, host) => {
  const box = C.createCadBox(0, 0, 800, 600, { paperSize: 'iso_a4' });
  C.cad2d.addObject(box, line('a', 0));
  const label = await C.floatLive.open(box, 1);
  assert.deepEqual(plain(host.created[0]), { width: 1068, height: 634, page: 1, kind: 'cad' });
  assert.equal(host.pushes.length, 1);
  const first = plain(host.pushes[0].body);
  assert.equal(first.paperSize, 'iso_a4');
  assert.deepEqual(plain(first.objects.map((o) => o.id)), ['a']);
  assert.equal(host.pushes[0].simTransfer, undefined, 'nothing ran, nothing handed over');

  const undoBefore = C.state.undoStack.length;
  host.deliver({ id: label, gen: 2, origin: 'float', baseGen: 1, body: first, pull: false });
  await settle(window);
  assert.equal(C.state.undoStack.length, undoBefore, 'an equal body adds no step');

  const edited = { ...first, objects: first.objects.concat(line('b', 20)) };
  C.state.isDirty = false;
  host.deliver({ id: label, gen: 3, origin: 'float', baseGen: 2, body: edited, pull: false });
  await settle(window, 260);
  assert.deepEqual(plain(box.state.objects.map((o) => o.id)), ['a', 'b']);
  assert.equal(box.el.querySelectorAll('.cad2d-objects [data-id]').length, 2, 'drawn');
  assert.equal(C.state.undoStack.length, undoBefore + 1);
  assert.equal(C.state.undoStack[C.state.undoStack.length - 1].type, 'editDuzurIzu');
  assert.equal(C.state.isDirty, true);
  assert.equal(host.pushes.length, 1, 'an applied body is not sent back');

  await C.undo();
  assert.deepEqual(plain(box.state.objects.map((o) => o.id)), ['a']);
  await settle(window, 260);
  assert.equal(host.pushes.length, 2, 'the undo reaches the float');
  assert.deepEqual(plain(host.pushes[1].body.objects).map((o) => o.id), ['a']);
  assert.equal(host.pushes[1].baseGen, 3);
}));

test('opening hands running air to the float; starts and claims pass between the sides', () => withFloats(async ({ C }, host) => {
  const box = C.createCadBox(0, 0, 800, 600, { profile: 'airflow' });
  assert.equal(C.cad2dFluid.start(box, box.state.fluid), true);
  const label = await C.floatLive.open(box, 1);
  assert.deepEqual(plain(host.pushes[0].simTransfer), { fluid: true, physics: false });
  assert.equal(C.cad2dFluid.isRunning(box), false, 'stopped on the page');

  C.cad2dFluid.start(box, box.state.fluid);
  assert.deepEqual(plain(host.claims), [{ id: label, origin: 'main', kind: 'fluid' }]);

  host.claim({ id: label, origin: 'main', kind: 'fluid' });
  assert.equal(C.cad2dFluid.isRunning(box), true, 'its own claim is ignored');
  host.claim({ id: label, origin: 'float', kind: 'physics' });
  assert.equal(C.cad2dFluid.isRunning(box), true, 'a claim of the other kind leaves the air');
  host.claim({ id: label, origin: 'float', kind: 'fluid' });
  assert.equal(C.cad2dFluid.isRunning(box), false);

  // A box with no float claims nothing.
  const other = C.createCadBox(0, 700, 800, 600, { profile: 'airflow' });
  C.cad2dFluid.start(other, other.state.fluid);
  assert.equal(host.claims.length, 1);
  C.cad2dFluid.stop(other);
}));

// ---------------------------------------------------------------------------------------
// The CAD float page

function openCadFloat(scene) {
  const html = fs.readFileSync(path.join(DIR, 'cad-float.html'), 'utf8');
  const scripts = Array.from(html.matchAll(/<script src="([^"]+)"><\/script>/g), (m) => m[1])
    .filter((src) => !src.startsWith('tauri-'));
  const dom = new JSDOM(html.replace(/<script[^>]*><\/script>/g, ''), {
    runScripts: 'outside-only', pretendToBeVisual: true, url: 'vantrel://app/cad-float.html',
    virtualConsole: new VirtualConsole(),
  });
  const { window } = dom;
  const context = dom.getInternalVMContext();
  const calls = { pushes: [], claims: [], closed: 0, errors: [] };
  const listeners = { scene: [], sim: [] };
  let gen = scene ? scene.gen : 0;
  window.floatAPI = {
    cadGetScene: async () => (scene ? JSON.parse(JSON.stringify(scene)) : null),
    cadPushScene: async (p) => { gen += 1; calls.pushes.push({ ...JSON.parse(JSON.stringify(p)), gen }); return gen; },
    cadClaimSim: async (p) => { calls.claims.push(p); },
    onCadScene: (cb) => { listeners.scene.push(cb); return () => {}; },
    onCadSim: (cb) => { listeners.sim.push(cb); return () => {}; },
    closeWindow: () => { calls.closed += 1; },
    goToSource: () => {},
  };
  window.__FLOAT_BOOT__ = { kind: 'cad' };
  window.console.error = (...args) => calls.errors.push(args.map(String).join(' '));
  // jsdom has no layout: the host is the float's size less its chrome.
  const host = window.document.querySelector('[data-float-host]');
  Object.defineProperty(host, 'clientWidth', { get: () => 1064 });
  Object.defineProperty(host, 'clientHeight', { get: () => 602 });
  scripts.forEach((file) => new vm.Script(fs.readFileSync(path.join(DIR, file), 'utf8'), { filename: file }).runInContext(context));
  const C = window.Vantrel;
  return {
    window, C, calls,
    item: () => C.cadFloat._page.item,
    deliver: (p) => listeners.scene.forEach((cb) => cb(p)),
    claim: (c) => listeners.sim.forEach((cb) => cb(c)),
  };
}

const sceneBody = (objects, extra = {}) => ({ paperSize: 'iso_a4', objects, ...extra });

test('the CAD float mounts the stored box engaged and docked, sends its edits and undos', async () => {
  const f = openCadFloat({ id: 'float-1', gen: 4, origin: 'main', body: sceneBody([line('a', 0)], { titleBlock: { enabled: true, fields: { title: 'Bracket' } } }), pull: false });
  await settle(f.window);
  const item = f.item();
  assert.ok(item, 'mounted');
  assert.deepEqual(plain(item.state.objects.map((o) => o.id)), ['a']);
  assert.equal(item.state.paperSize, 'iso_a4');
  assert.equal(f.C.isDuzurIzuEngaged(item.el), true);
  assert.ok(item.el.querySelector('.cad2d-pane') && !item.el.querySelector('.cad2d-pane').hidden, 'pane docked');
  assert.deepEqual([item.w, item.h], [1064, 602]);
  assert.equal(f.window.document.getElementById('float-title').textContent, 'Bracket');
  assert.equal(f.calls.pushes.length, 0, 'mounting sends nothing');

  f.C.cad2d.addObject(item, line('b', 30));
  await settle(f.window, 260);
  assert.equal(f.calls.pushes.length, 1);
  assert.equal(f.calls.pushes[0].origin, 'float');
  assert.equal(f.calls.pushes[0].baseGen, 4);
  assert.deepEqual(plain(f.calls.pushes[0].body.objects.map((o) => o.id)), ['a', 'b']);

  // Ctrl+Z in the float undoes there and the undo goes out too.
  f.window.document.body.dispatchEvent(new f.window.KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true, cancelable: true }));
  await settle(f.window, 260);
  assert.deepEqual(plain(item.state.objects.map((o) => o.id)), ['a']);
  assert.equal(f.calls.pushes.length, 2);
  assert.deepEqual(plain(f.calls.pushes[1].body.objects.map((o) => o.id)), ['a']);

  // The history keeps the last 50 steps.
  for (let i = 0; i < 60; i += 1) f.C.cad2d.addObject(item, line(`n${i}`, i));
  assert.equal(f.C.state.undoStack.length, 50);

  // The page's edit applies and is not sent back; the window closes after the last send.
  await settle(f.window, 260);
  const sent = f.calls.pushes.length;
  const gen = f.calls.pushes[sent - 1].gen;
  f.deliver({ id: 'float-1', gen: gen + 1, origin: 'main', baseGen: gen, body: sceneBody([line('p', 0)]), pull: false });
  await settle(f.window, 260);
  assert.deepEqual(plain(item.state.objects.map((o) => o.id)), ['p']);
  assert.equal(f.calls.pushes.length, sent);
  f.C.cad2d.addObject(item, line('last', 1));
  f.window.document.getElementById('close-btn').click();
  await settle(f.window, 200);
  assert.equal(f.calls.closed, 1);
  assert.deepEqual(plain(f.calls.pushes[f.calls.pushes.length - 1].body.objects.map((o) => o.id)), ['p', 'last'], 'flushed before closing');
  assert.deepEqual(plain(f.calls.errors), []);
  f.window.close();
});

test('a CAD float with no scene yet mounts empty and takes the first packet', async () => {
  const f = openCadFloat(null);
  await settle(f.window);
  assert.ok(f.item());
  assert.deepEqual(plain(f.item().state.objects), []);
  f.deliver({ id: 'float-2', gen: 1, origin: 'main', baseGen: 0, body: sceneBody([line('a', 0)]), pull: false });
  await settle(f.window);
  assert.deepEqual(plain(f.item().state.objects.map((o) => o.id)), ['a']);
  assert.equal(f.calls.pushes.length, 0);
  f.window.close();
});

test('the CAD float starts the handed-over air, claims it, and stops it on the page\'s claim', async () => {
  const f = openCadFloat({ id: 'float-3', gen: 1, origin: 'main', body: sceneBody([], { profile: 'airflow' }), simTransfer: { fluid: true, physics: false }, pull: false });
  await settle(f.window);
  const item = f.item();
  assert.equal(f.C.cad2dFluid.isRunning(item), true);
  assert.deepEqual(plain(f.calls.claims), [{ origin: 'float', kind: 'fluid' }]);
  f.claim({ id: 'float-3', origin: 'float', kind: 'fluid' });
  assert.equal(f.C.cad2dFluid.isRunning(item), true, 'its own claim is ignored');
  f.claim({ id: 'float-3', origin: 'main', kind: 'fluid' });
  assert.equal(f.C.cad2dFluid.isRunning(item), false);
  f.window.close();
});
