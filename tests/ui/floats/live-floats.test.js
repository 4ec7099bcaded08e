'use strict';
// Live floats in the main window: the text and sheet kinds' sizes, bodies and applies, undo
// steps from float edits, detaching and attaching, and the kind registry.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage, plain } = require('../page-fixtures.js');

const MATH_BUNDLE = fs.readFileSync(path.resolve(__dirname, '../../../node_modules/mathjs/lib/browser/math.js'), 'utf8');

// The host's side of the scene store: numbered pushes, packets delivered by the test.
function fakeFloats() {
  const host = { gen: 0, created: [], pushes: [], sceneListeners: [], closedAll: 0 };
  host.api = {
    createFloatWindow: async (url, meta) => { host.created.push(meta); return `float-${host.created.length}`; },
    floatCadPushScene: async (p) => { host.gen += 1; host.pushes.push({ ...p, gen: host.gen }); return host.gen; },
    floatCadGetScene: async () => null,
    closeAllFloats: async () => { host.closedAll += 1; },
    onFloatCadScene: (cb) => { host.sceneListeners.push(cb); return () => {}; },
    onFloatCadSim: () => () => {},
  };
  host.deliver = (packet) => host.sceneListeners.forEach((cb) => cb(packet));
  return host;
}

const settle = async (window, ms = 0) => {
  await new Promise((r) => window.setTimeout(r, ms));
  for (let i = 0; i < 5; i += 1) await new Promise((r) => setImmediate(r));
};

function withFloats(fn, extra = {}) {
  const host = fakeFloats();
  return withPage((app) => fn(app, host), { ...extra, api: host.api });
}

test('a text box floats at its size plus chrome and takes the float\'s markup as one undo step', () => withFloats(async (app, host) => {
  const { C, window } = app;
  assert.equal(host.closedAll, 1);
  const item = C.createFinalizedTextBox(10, 10, 200, 100, 'hello', '#ffffff');
  assert.equal(C.floatLive.kindFor(item), 'text');
  const label = await C.floatLive.open(item, 1);
  assert.equal(label, 'float-1');
  assert.deepEqual(plain(host.created[0]), { width: 204, height: 130, page: 1, kind: 'text' });
  assert.equal(host.pushes.length, 1);
  assert.equal(host.pushes[0].id, 'float-1');
  assert.equal(host.pushes[0].body.html, 'hello');
  assert.equal(host.pushes[0].baseGen, 0);

  const undoBefore = C.state.undoStack.length;
  host.deliver({ id: 'float-1', gen: 2, origin: 'float', baseGen: 1, body: { html: 'hello world<script>x()</script>' }, pull: false });
  await settle(window, 300);
  assert.equal(item.textEl.innerHTML, 'hello world');
  assert.equal(C.state.undoStack.length, undoBefore + 1);
  assert.equal(C.state.undoStack[C.state.undoStack.length - 1].type, 'editText');
  assert.equal(host.pushes.length, 1, 'an applied body is not sent back');

  // Typing on the page reaches the float through the watcher, with no dirty mark.
  item.textEl.innerHTML = 'hello world!';
  await settle(window, 260);
  assert.equal(host.pushes.length, 2);
  assert.equal(host.pushes[1].body.html, 'hello world!');
  assert.equal(host.pushes[1].baseGen, 2);
  // A packet for a label without a link is ignored.
  host.deliver({ id: 'float-9', gen: 9, origin: 'float', body: { html: 'x' }, pull: false });
  await settle(window);
  assert.equal(item.textEl.innerHTML, 'hello world!');
}));

test('a sheet body equal to the grid adds no undo record; a different one adds one', () => withFloats(async (app, host) => {
  const { C, window } = app;
  await C.calcEngine.loadMath();
  const item = C.createSpreadsheet(10, 10, 400, 300, { cells: { A1: '1' } });
  const label = await C.floatLive.open(item, 1);
  const body = plain(host.pushes[0].body);
  assert.deepEqual(body.cells, { A1: '1' });
  const undoBefore = C.state.undoStack.length;
  host.deliver({ id: label, gen: 2, origin: 'float', baseGen: 1, body, pull: false });
  await settle(window);
  assert.equal(C.state.undoStack.length, undoBefore);
  host.deliver({ id: label, gen: 3, origin: 'float', baseGen: 2, body: { ...body, cells: { A1: '1', B2: '7' } }, pull: false });
  await settle(window);
  assert.equal(C.state.undoStack.length, undoBefore + 1);
  assert.equal(C.state.undoStack[C.state.undoStack.length - 1].type, 'editSpreadsheet');
  assert.equal(item.getCellText('B2'), '7');
  await settle(window, 260);
  assert.equal(host.pushes.length, 1);
}, { beforeScripts(window) { window.eval(MATH_BUNDLE); } }));

test('a float body shows on the page sheet: changed, cleared and dependent cells, and undo restores them', () => withFloats(async (app, host) => {
  const { C, window } = app;
  await C.calcEngine.loadMath();
  const shown = (item) => Object.fromEntries(['A1', 'A2', 'B1', 'C3'].map((ref) => [ref, item.el.querySelector(`td[data-ref="${ref}"]`).textContent]));
  const cases = [
    // plain values only: the one changed cell and the one removed
    [{ A1: '1', A2: 'x' }, { A1: '5', C3: 'new' }, { A1: '5', A2: '', B1: '', C3: 'new' }],
    // a formula reads a changed cell
    [{ A1: '1', B1: '=A1*2' }, { A1: '4', B1: '=A1*2' }, { A1: '4', A2: '', B1: '8', C3: '' }],
    // the last formula goes: its cell shows the plain text
    [{ A1: '1', B1: '=A1*2' }, { A1: '1', B1: 'two' }, { A1: '1', A2: '', B1: 'two', C3: '' }],
  ];
  let gen = 1;
  for (const [from, to, expected] of cases) {
    const item = C.createSpreadsheet(10, 10, 400, 300, { cells: from, rows: 5, cols: 4 });
    const label = await C.floatLive.open(item, 1);
    const body = plain(host.pushes[host.pushes.length - 1].body);
    const before = shown(item);
    gen = host.gen + 1;
    host.deliver({ id: label, gen, origin: 'float', baseGen: gen - 1, body: { ...body, cells: to }, pull: false });
    await settle(window);
    assert.deepEqual(shown(item), expected, JSON.stringify(to));
    await C.undo();
    assert.deepEqual(shown(item), before, `undo of ${JSON.stringify(to)}`);
  }
}, { beforeScripts(window) { window.eval(MATH_BUNDLE); } }));

test('edits made while the source page is away apply on attach and are not sent back', () => withFloats(async (app, host) => {
  const { C, window } = app;
  const item = C.createFinalizedTextBox(10, 10, 200, 100, 'before', '#ffffff');
  const label = await C.floatLive.open(item, 1);
  C.floatLive.detach(label);
  host.deliver({ id: label, gen: 2, origin: 'float', baseGen: 1, body: { html: 'away' }, pull: false });
  await settle(window);
  assert.equal(C.floatLive.recFor(label).lastApplied, 2);
  assert.equal(plain(C.floatLive.recFor(label).pending).html, 'away');
  const again = C.createFinalizedTextBox(10, 10, 200, 100, 'before', '#ffffff');
  await C.floatLive.attach(label, again);
  assert.equal(again.textEl.innerHTML, 'away');
  await settle(window, 260);
  assert.equal(host.pushes.length, 1);
  C.floatLive.forget(label);
  assert.equal(C.floatLive.has(label), false);
  again.textEl.innerHTML = 'later';
  await settle(window, 260);
  assert.equal(host.pushes.length, 1, 'a forgotten float sends nothing');
}));

test('a kind registered twice is refused; an item without a kind does not float live', () => withFloats(async (app) => {
  const { C } = app;
  assert.throws(() => C.floatLive.registerKind('text', C.textFloat.mainAdapter), /already registered/);
  assert.equal(C.floatLive.kindFor({ type: 'image', el: {} }), null);
  assert.equal(await C.floatLive.open({ type: 'image' }, 1), null);
}));
