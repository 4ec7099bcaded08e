'use strict';
// Areas loaded on demand: what a registration may name, and each way an area is first used
// (a page holding its kind, its trigger word, a palette tile, an action, a dropped file), each
// loading the area once and then doing what the user asked; a failed load names the module
// and keeps what the user typed.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage, plain } = require('../page-fixtures.js');

const lazy = { areas: 'lazy' };
const state = (C, name) => C.areas.list().find((a) => a.name === name).state;
const toasts = (app) => Array.from(app.document.querySelectorAll('.toast'), (t) => t.textContent);
const settle = async (app, ms = 0) => { await new Promise((r) => setTimeout(r, ms)); await app.C.waitForSaves(); };

function typeBox(app, text) {
  const s = app.C.createTextBox(108, 88, '');
  s.textEl.textContent = text;
  return s;
}

function ctrlEnter(app, session) {
  const ev = new app.window.KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true, cancelable: true });
  session.textEl.dispatchEvent(ev);
}

test('a registration names only the app\'s own files, and claims each kind, word and action once', () => withPage(async ({ C }) => {
  for (const bad of ['../x.js', 'a/../b.js', '/abs.js', 'http://example.org/x.js', 'vantrel://app/x.js',
    'a//b.js', 'x.css', 'x.js?y', 'data:text/javascript,1', '.hidden.js', 'a\\b.js']) {
    assert.throws(() => C.areas.register({ name: 'bad', scripts: [bad] }), /unsafe script/, bad);
  }
  assert.throws(() => C.areas.register({ name: 'bad', styles: ['x.js'] }), /unsafe style/);
  assert.throws(() => C.areas.register({ name: 'Bad Name' }), /lower-case name/);
  assert.throws(() => C.areas.register({ name: 'circuits' }), /already registered/);
  assert.throws(() => C.areas.register({ name: 'other', kinds: ['schematic'] }), /claimed by areas "circuits" and "other"/);
  assert.throws(() => C.areas.register({ name: 'other', actions: ['showGuide'] }), /claimed/);
  assert.equal(C.areas.list().some((a) => a.name === 'bad' || a.name === 'other'), false);
}));

test('every registered script exists, and nothing the page loads at start belongs to an area', () => withPage(async ({ C, document }) => {
  const root = path.join(__dirname, '../../../renderer');
  const eager = new Set([...document.querySelectorAll('script[src]')].map((s) => s.getAttribute('src')));
  for (const area of C.areas.list()) {
    for (const src of area.scripts.concat(area.styles)) {
      if (!src.startsWith('vendor/')) assert.ok(fs.existsSync(path.join(root, src)), `${area.name}: ${src}`);
      assert.equal(eager.has(src), false, `${src} is loaded at start and by ${area.name}`);
    }
  }
}));

test('a page holding a kind loads its area before its items are read', () => withPage(async (app) => {
  const { C } = app;
  assert.equal(state(C, 'circuits'), 'loaded');
  assert.equal(state(C, 'vedaved'), 'declared');
  const schematic = C.state.selectableItems.find((it) => it.type === 'schematic');
  assert.ok(schematic, 'the schematic was placed');
  assert.equal(schematic.id, 'schematic_3');
  assert.deepEqual(plain(C.state.keptEntries), []);
}, {
  ...lazy,
  seed(dataDir) {
    fs.mkdirSync(path.join(dataDir, 'page_1'), { recursive: true });
    fs.writeFileSync(path.join(dataDir, 'page_1', 'page.json'), JSON.stringify({
      items: [{ id: 'schematic_3', type: 'schematic', x: 10, y: 10, w: 900, h: 660 }],
    }));
  },
}));

test('a trigger word loads its area once and then makes the box; the box is kept while it loads', () => withPage(async (app) => {
  const { C } = app;
  const loads = [];
  const realLoader = (src) => { loads.push(src); };
  C.areas.setLoader((src, kind) => new app.window.Promise((resolve) => setTimeout(() => {
    if (kind === 'script') app.runScript(src);
    realLoader(src);
    resolve();
  }, 0)));
  const s = typeBox(app, 'schematic');
  ctrlEnter(app, s);
  ctrlEnter(app, s); // a second Ctrl+Enter while it loads does not start another load
  assert.equal(C.textEngine.getSession(), s, 'the typed box stays while the area loads');
  assert.equal(state(C, 'circuits'), 'loading');
  await C.areas.ensure('circuits');
  await settle(app, 5);
  assert.equal(C.state.selectableItems.filter((it) => it.type === 'schematic').length, 1);
  assert.equal(C.textEngine.getSession(), null);
  const scriptsOf = (name) => plain(C.areas.list().find((a) => a.name === name).scripts);
  assert.deepEqual(loads, [...scriptsOf('sheets'), ...scriptsOf('circuits')], 'what it needs first, then its own');
}, lazy));

test('a failed load names the module, keeps the typed text, and the next use tries again', () => withPage(async (app) => {
  const { C } = app;
  let fail = true;
  C.areas.setLoader((src, kind) => {
    if (fail) return app.window.Promise.reject(new Error(`${src} could not be loaded`));
    if (kind === 'script') app.runScript(src);
    return app.window.Promise.resolve();
  });
  const s = typeBox(app, 'python');
  ctrlEnter(app, s);
  await settle(app, 5);
  assert.equal(C.textEngine.getSession(), s);
  assert.equal(s.textEl.textContent, 'python');
  assert.deepEqual(toasts(app), ['The Python module could not be loaded.', 'The Python editor module could not be loaded.']);
  assert.equal(state(C, 'python'), 'failed');

  // Loaded now: the next Ctrl+Enter tries again and makes the editor.
  fail = false;
  ctrlEnter(app, s);
  await settle(app, 5);
  assert.equal(state(C, 'python'), 'loaded');
  assert.equal(state(C, 'python-editor'), 'loaded');
  assert.equal(C.state.selectableItems.filter((it) => it.type === 'python-ide').length, 1);
}, lazy));

test('tiles, actions, dropped files and pasted items each load their area first', () => withPage(async (app) => {
  const { C } = app;
  // An action of an area not loaded is offered, and running it loads the area.
  assert.equal(C.actionEnabled('showGuide'), true);
  C.runAction('showGuide');
  await C.areas.ensure('help');
  await settle(app, 5);
  assert.equal(typeof C.showHelpWindow, 'function');

  // A palette tile.
  assert.equal(C.textTransform.runHandler('decisionmatrix', {}, { x: 10, y: 10, w: 280, h: 180 }), true);
  await C.areas.ensure('boxes');
  await settle(app, 5);
  assert.equal(C.state.selectableItems.filter((it) => it.type === 'decisionmatrix').length, 1);

  // A dropped graph file: the graph and workflow areas load, then the drop runs through their handlers.
  assert.deepEqual(plain(C.areas.pendingForDrops(['/x/a.JSON', '/x/b.txt'])), ['vedaved', 'panels', 'comfy']);
  assert.deepEqual(plain(C.areas.pendingForDrops(['/x/b.txt', 'noext'])), []);

  // A pasted snapshot of a kind not loaded yet.
  const item = await C.recreateItem({ id: 'cad2d_7', type: 'cad2d', x: 0, y: 0, w: 1070, h: 662 });
  assert.equal(state(C, 'cad'), 'loaded');
  assert.equal(item && item.type, 'cad2d');
}, lazy));

test('kindsIn finds kinds held inside groups and stacks, and stops on huge input', () => withPage(async ({ C }) => {
  const group = { type: 'group', children: [{ type: 'text' }, { type: 'stack', items: [{ type: 'panel' }] }] };
  assert.deepEqual(plain(C.areas.kindsIn([group, { type: 'schematic' }, null, 7]).sort()), ['panel', 'schematic']);
  const wide = Array.from({ length: 300000 }, () => ({ type: 'charts' }));
  assert.deepEqual(plain(C.areas.kindsIn(wide)), ['charts']);
}, lazy));

test('windows left to their areas: Info from the context menu, the Shape window from a shape, stand-ins before', () => withPage(async (app) => {
  const { C, document } = app;
  assert.equal(state(C, 'info'), 'declared');
  assert.equal(state(C, 'shape-window'), 'declared');
  // Before the windows load there is nothing to hide, refresh or find, and a titled shape
  // still shows its title.
  assert.equal(C.hideInfoWindow(), false);
  assert.equal(C.refreshInfoWindow(), false);
  assert.equal(C.hideShapeSettings(), false);
  assert.equal(C.getShapeSettingsEl(), null);
  const shape = C.createFinalizedShape(40, 40, 120, 80, 'rectangle', '#ffffff', '#3366cc');
  shape.title = 'Pump';
  shape.showTitle = true;
  C.updateShapeTitleLabel(shape);
  assert.equal(shape.el.querySelector('.shape-title-label').textContent, 'Pump');
  assert.equal(state(C, 'shape-window'), 'declared');

  // "Info" is offered enabled and opens the window once its area (and the shape's inspector) load.
  const entry = C.buildContextMenu({}).find((e) => e && e.action === 'openInfo');
  assert.ok(entry && entry.label === 'Info' && !entry.disabled, 'Info offered');
  C.selectItem(shape, false);
  assert.notEqual(C.handleMenuAction('openInfo', { source: 'context' }), false);
  await C.areas.ensure('info');
  await settle(app, 5);
  assert.equal(state(C, 'shape-window'), 'loaded');
  const info = document.querySelector('.info-window');
  assert.ok(info && !info.hidden, 'the Info window is shown');
  assert.equal(C._infoWindow.view.current.ctx.type, 'shape');
  C.hideInfoWindow();

  // A stand-in forwards to the loaded member with its arguments, and stays out of the way after.
  assert.equal(typeof C.showShapeSettings, 'function');
  await C.showShapeSettings();
  assert.equal(C.getShapeSettingsEl(), document.getElementById('shape-settings-window'));
  assert.equal(C.getShapeSettingsEl().hidden, false);
  C.areas.register({ name: 'probe-forward', scripts: ['probe/none.js'] });
  C.areas.setLoader(async () => { C.probeForwarded = function probeForwarded(a, b) { return a + b; }; });
  C.areas.forward('probe-forward', ['probeForwarded']);
  assert.equal(await C.probeForwarded(2, 3), 5);
  C.areas.register({ name: 'probe-missing', scripts: ['probe/none.js'] });
  C.areas.setLoader(async () => { throw new Error('gone'); });
  C.areas.forward('probe-missing', ['probeMissing']);
  assert.equal(await C.probeMissing(1), undefined, 'a failed area answers undefined, reported by its toast');
  assert.ok(toasts(app).some((t) => /probe-missing module could not be loaded/.test(t)));
}, lazy));

test('the Fonts window loads on first use; a page whose text names a shipped family loads it and brings the face back', () => withPage(async (app) => {
  const { C, document } = app;
  assert.equal(state(C, 'fonts'), 'declared');
  assert.equal(C.fontBrowser.isOpen(), false);
  const item = C.createFinalizedTextBox(100, 100, 200, 60, 'Hello', '#000000');
  await C.savePage(1);
  await C.loadPage(1);
  await settle(app, 5);
  assert.equal(state(C, 'fonts'), 'declared', 'plain text leaves the catalogue unloaded');

  C.state.selectableItems.find((it) => it.id === item.id).textEl.style.fontFamily = 'Lobster';
  await C.savePage(1);
  await C.loadPage(1);
  await C.areas.ensure('fonts');
  await settle(app, 5);
  const links = Array.from(document.querySelectorAll('link[data-font-family]'), (l) => l.dataset.fontFamily);
  assert.deepEqual(links, ['Lobster']);

  await C.fontBrowser.open();
  const win = document.querySelector('.font-browser-window');
  assert.ok(win && !win.hidden, 'the Fonts window is open');
  assert.equal(C.fontBrowser.isOpen(), true);
  C.fontBrowser.close();
}, lazy));

test('sync starts without the web area when nothing is set up; the button\'s right-click loads it and opens the dialog', () => withPage(async (app) => {
  const { C, document, window } = app;
  await C.cloudSync.whenStarted();
  assert.equal(state(C, 'web'), 'declared');
  assert.equal(C.cloudSync.state.connected, false);
  const button = document.getElementById('btn-cloud-sync');
  button.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
  await C.areas.ensure('web');
  await settle(app, 5);
  const dialog = document.getElementById('cloud-sync-dialog');
  assert.ok(dialog, 'the setup dialog is open');
  assert.ok(dialog.querySelector('.cloud-sync-folder'), 'offers a sync folder');
  dialog.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(document.getElementById('cloud-sync-dialog'), null);
}, lazy));

test('a saved sync record is read with the web area\'s payload rules, loaded first', () => withPage(async (app) => {
  const { C } = app;
  await C.cloudSync.whenStarted();
  assert.equal(state(C, 'web'), 'declared');
  await C.api.writeFile(C.joinPath(C.state.vantrelPath, C.cloudSync.STATE_FILE),
    JSON.stringify({ connected: true, syncFolder: '/m', syncPages: [3, '1', 0] }));
  await C.cloudSync.loadState();
  assert.equal(state(C, 'web'), 'loaded');
  assert.deepEqual(plain(C.cloudSync.state.syncPages), [1, 3]);
  assert.equal(C.cloudSync.state.provider, 'folder');
}, lazy));
