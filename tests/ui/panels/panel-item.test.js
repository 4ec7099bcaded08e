'use strict';
// The panel item in the page with the panel runtime joined as served: box geometry across
// modes, scale fitting, compact, persistence (the Run width, a saved document that does not
// parse), export and import with their toasts, tear-off eligibility, scans shared by panels
// and the document undo record.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadApp } = require('../harness');

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

let app;
const calls = { widgets: 0, skins: 0, save: null, open: null, saveAnswer: null, openAnswer: null };
test.before(() => {
  app = loadApp({
    api: {
      panelWidgetPluginList: async () => { calls.widgets += 1; return { dir: '', candidates: [], faults: [] }; },
      panelSkinList: async () => { calls.skins += 1; return { dir: '', candidates: [], faults: [] }; },
      showSaveDialog: async (o) => { calls.save = plain(o); return calls.saveAnswer; },
      showOpenDialog: async (o) => { calls.open = plain(o); return calls.openAnswer; },
    },
  });
});
test.after(() => app.close());

const tick = () => new Promise((r) => setTimeout(r, 0));

function toasts() {
  return Array.from(app.document.querySelectorAll('.toast')).map((t) => t.textContent);
}

function clearPage() {
  const { C } = app;
  C.state.selectableItems.slice().forEach((it) => C.removeItemFromScene(it));
  app.document.querySelectorAll('.toast').forEach((t) => t.remove());
}

function widget(id, type, x, y, w, h, channel) {
  const spec = { id, type, x, y, w, h, z: 1, bindings: {}, config: {} };
  if (channel) spec.bindings.value = { channel };
  return spec;
}

test('Edit adds the palette width and leaving it takes it off, never below the smallest box', () => {
  clearPage();
  const { C } = app;
  const item = C.createPanel(0, 0, 400, 300, {});
  item.setMode('edit');
  assert.equal(item.w, 548);
  assert.equal(item.el.querySelector('.panel-status').textContent, 'edit — no live data');
  assert.equal(item.el.querySelector('.panel-wrapper').dataset.mode, 'edit');
  item.setMode('run');
  assert.equal(item.w, 400);
  item.setMode('edit');
  item.w = 300;
  item.setMode('run');
  assert.equal(item.w, 240);
  item.setMode('bogus');
  assert.equal(item.getMode(), 'run');
});

test('saving in Edit writes the Run width and the panel reopens in Run with its document', () => {
  clearPage();
  const { C, window } = app;
  const item = C.createPanel(0, 0, 0, 0, { doc: window.PanelRuntime.stereoDemoDocument(), scale: 1 });
  const runW = item.w;
  item.setMode('edit');
  const entry = C.snapshotItem(item);
  assert.equal(entry.w, runW);
  assert.equal(entry.scale, 1);
  assert.equal(entry.compact, undefined);
  assert.deepEqual(plain(entry.webaudioFilePaths), { PHONO: '', AUX: '', TAPE: '' });
  C.removeItemFromScene(item);
  const back = C.recreateItem(entry);
  assert.equal(back.getMode(), 'run');
  assert.equal(back.w, runW);
  assert.equal(back.getWidgetCount(), 15);
  assert.equal(back.el.querySelectorAll('.panel-widget').length, 15);
});

test('the scale follows a resized box: whole steps that fit, at least 1, at most 3', () => {
  clearPage();
  const { C, window } = app;
  const docu = window.PanelRuntime.emptyPanelDocument();
  docu.logical = { w: 200, h: 100 };
  const item = C.createPanel(0, 0, 0, 0, { doc: docu });
  const resizeEnd = (w, h) => {
    item.w = w;
    item.h = h;
    C.itemResizeEndCallbacks.forEach((fn) => fn(item));
  };
  const { CHROME, GRIP, TOOLBAR } = C.panelItem;
  const cases = [
    [400 + CHROME, 200 + CHROME + GRIP + TOOLBAR, 2],
    [150, 100, 1],
    [2000, 2000, 3],
    [600 + CHROME, 250 + CHROME + GRIP + TOOLBAR, 2],
  ];
  cases.forEach(([w, h, want]) => {
    resizeEnd(w, h);
    assert.equal(item.getScale(), want, `${w} × ${h}`);
    assert.equal(item.w, w, 'the box keeps the user size');
  });
  item.setScale(7.4);
  assert.equal(item.getScale(), 3);
  assert.equal(item.w, 600 + CHROME);
});

test('compact leaves Edit first and gives back the toolbar height when turned off', () => {
  clearPage();
  const { C } = app;
  const item = C.createPanel(0, 0, 400, 300, { mode: 'edit' });
  assert.equal(item.getMode(), 'edit');
  assert.equal(item.w, 548);
  item.setCompact(true);
  assert.equal(item.getMode(), 'run');
  assert.equal(item.w, 400);
  assert.equal(item.el.querySelector('.panel-toolbar').hidden, true);
  assert.deepEqual(plain(item.minSize), { w: 40, h: 62 });
  assert.equal(C.snapshotItem(item).compact, true);
  item.h = 100;
  item.setCompact(false);
  assert.equal(item.h, 132);
  assert.equal(item.minSize, undefined);
});

test('Tear Off Control is offered only for bound widgets of Vedaved panels', () => {
  clearPage();
  const { C, window } = app;
  const PR = window.PanelRuntime;
  const withProvider = (provider, widgets) => Object.assign(PR.emptyPanelDocument(), { provider, widgets });
  const bound = [widget('k', 'panel/knob', 10, 10, 72, 80, 'eq.1k'), widget('u', 'panel/knob', 100, 10, 72, 80)];
  const mock = C.createPanel(0, 0, 0, 0, { doc: withProvider({ kind: 'mock' }, bound) });
  const replay = C.createPanel(0, 0, 0, 0, { doc: withProvider({ kind: 'replay', events: [] }, bound) });
  const audio = C.createPanel(0, 0, 0, 0, { doc: withProvider({ kind: 'webaudio' }, bound) });
  const vedaved = C.createPanel(0, 0, 0, 0, { doc: withProvider({ kind: 'vedaved', graphItemId: 'g1' }, bound) });
  [mock, replay, audio].forEach((item) => assert.equal(C.panelTearOff.source(item, 'k'), null));
  assert.equal(C.panelTearOff.source(vedaved, 'u'), null);
  assert.equal(C.panelTearOff.source(vedaved, 'k').id, 'k');
  assert.equal(audio.el.querySelector('.panel-error-chrome').hidden, true);
  assert.equal(audio.getProvider().kind, 'webaudio');
  const provider = C.WebAudioProvider;
  delete C.WebAudioProvider;
  const noAudio = C.createPanel(0, 0, 0, 0, { doc: withProvider({ kind: 'webaudio' }, bound) });
  C.WebAudioProvider = provider;
  assert.match(noAudio.el.querySelector('.panel-error-chrome').textContent, /Web Audio provider script missing/);

  const menuFor = (item) => C.buildContextMenu({ clickedWrapper: item.el, target: item.el, clientX: 0, clientY: 0 })
    .map((e) => e.label).filter(Boolean);
  assert.deepEqual(plain(menuFor(mock)).slice(0, 3), ['Compact', 'Export .panel…', 'Import .panel…']);

  const torn = C.panelTearOff.documentFor(vedaved.getDoc(), C.panelTearOff.source(vedaved, 'k'));
  assert.deepEqual(plain(torn.logical), { w: 88, h: 96 });
  assert.equal(torn.widgets[0].x, 8);
  assert.equal(torn.widgets[0].y, 8);
  const narrow = C.panelTearOff.documentFor(vedaved.getDoc(), widget('t', 'panel/led', 0, 0, 40, 48, 'power'));
  assert.equal(narrow.logical.w, 72);
  assert.equal(narrow.widgets[0].x, 16);
});

test('two panels share one scan of each kind', async () => {
  clearPage();
  const { C } = app;
  const before = { widgets: calls.widgets, skins: calls.skins };
  C.createPanel(0, 0, 0, 0, {});
  C.createPanel(0, 0, 0, 0, {});
  await tick();
  await tick();
  assert.ok(calls.widgets - before.widgets <= 1);
  assert.ok(calls.skins - before.skins <= 1);
  assert.equal(calls.widgets, 1);
  assert.equal(calls.skins, 1);
});

test('export writes the live document indented by two spaces; failures toast', async () => {
  clearPage();
  const { C, window, dataDir } = app;
  const item = C.createPanel(0, 0, 0, 0, { doc: window.PanelRuntime.stereoDemoDocument() });
  const target = path.join(dataDir, 'panel.panel');
  calls.saveAnswer = { canceled: false, filePath: target };
  await item.exportPanel();
  assert.equal(calls.save.title, 'Export Panel');
  assert.equal(calls.save.defaultPath, 'panel.panel');
  assert.deepEqual(calls.save.filters, [{ name: 'Panel', extensions: ['panel'] }]);
  assert.equal(fs.readFileSync(target, 'utf8'), JSON.stringify(item.getDoc(), null, 2));
  assert.ok(toasts().includes('Exported panel.panel'));

  calls.saveAnswer = { canceled: false, filePath: '/outside/the/test/folders/x.panel' };
  await item.exportPanel();
  assert.ok(toasts().some((t) => t.startsWith('Export failed: ')));
});

test('import applies a document in one undoable step; broken files toast the message', async () => {
  clearPage();
  const { C, window, dataDir } = app;
  const PR = window.PanelRuntime;
  const item = C.createPanel(0, 0, 0, 0, {});
  const depth = C.state.undoStack.length;
  const file = path.join(dataDir, 'stereo.panel');
  fs.writeFileSync(file, JSON.stringify(PR.stereoDemoDocument()));
  calls.openAnswer = { canceled: false, filePaths: [file] };
  await item.importPanel();
  assert.equal(calls.open.title, 'Import Panel');
  assert.equal(item.getWidgetCount(), 15);
  assert.deepEqual(plain(item.getLogical()), { w: 800, h: 280 });
  assert.equal(item.w, 810);
  assert.ok(toasts().includes('Imported stereo.panel'));
  assert.equal(C.state.undoStack.length, depth + 1);
  assert.equal(C.state.undoStack[depth].type, 'panelEditDoc');
  await C.undo();
  assert.equal(item.getWidgetCount(), 0);
  await C.redo();
  assert.equal(item.getWidgetCount(), 15);

  const broken = path.join(dataDir, 'broken.panel');
  fs.writeFileSync(broken, '{ not json');
  calls.openAnswer = { canceled: false, filePaths: [broken] };
  await item.importPanel();
  assert.ok(toasts().some((t) => t.startsWith('Import failed: ')));
  assert.equal(item.getWidgetCount(), 15, 'a failed import keeps the document');

  // A knob bound to a meter (a publish channel) cannot mount.
  const wrong = Object.assign(PR.emptyPanelDocument(), { widgets: [widget('k', 'panel/knob', 0, 0, 72, 80, 'meter.L')] });
  const wrongFile = path.join(dataDir, 'wrong.panel');
  fs.writeFileSync(wrongFile, JSON.stringify(wrong));
  calls.openAnswer = { canceled: false, filePaths: [wrongFile] };
  await item.importPanel();
  const plate = item.el.querySelector('.panel-error-chrome');
  assert.match(plate.textContent, /^Panel load failed: /);
  assert.equal(plate.hidden, false);
  assert.equal(item.el.querySelector('.panel-status').textContent, 'error');
});

test('a saved document that does not parse is written back unchanged while the error shows', () => {
  clearPage();
  const { C } = app;
  const saved = { panelVersion: 99, logical: { w: 'wide' }, widgets: [{ id: 'x', type: 'future/thing' }], extra: [1, { a: 2 }] };
  const entry = { id: 'panel_900', type: 'panel', x: 5, y: 6, w: 300, h: 200, doc: saved, scale: 2 };
  const item = C.recreateItem(plain(entry));
  assert.equal(item.el.querySelector('.panel-wrapper').dataset.loadError, '1');
  assert.equal(item.el.querySelector('.panel-status').textContent, 'error');
  assert.equal(JSON.stringify(C.snapshotItem(item).doc), JSON.stringify(saved));
  assert.equal(C.snapshotItem(item).scale, 2);
});

test('texts from documents and errors reach the page as text', () => {
  clearPage();
  const { C, window } = app;
  const docu = window.PanelRuntime.emptyPanelDocument();
  docu.widgets = [widget('<img src=x onerror=alert(1)>', 'panel/knob', 0, 0, 72, 80, 'meter.L')];
  const item = C.createPanel(0, 0, 0, 0, { doc: docu });
  assert.equal(item.el.querySelector('img'), null);
  assert.match(item.el.querySelector('.panel-error-chrome').textContent, /<img src=x/);
});

test('a widget type not loaded yet fails the mount, keeps the document and mounts after a scan', async () => {
  clearPage();
  const { C, window } = app;
  const PR = window.PanelRuntime;
  const docu = Object.assign(PR.emptyPanelDocument(), { widgets: [widget('p', 'acme/dial', 0, 0, 72, 80)] });
  const item = C.createPanel(0, 0, 0, 0, { doc: docu });
  assert.equal(item.el.querySelector('.panel-wrapper').dataset.loadError, '1');
  assert.equal(C.snapshotItem(item).doc.widgets[0].type, 'acme/dial');

  const ext = C.panelExtensions;
  const original = ext.widgetMap;
  const dial = { id: 'acme/dial', name: 'Dial', version: '1.0.0', meta: { parts: [], animated: false },
    bindings: {}, config: PR.z.object({}), render() {} };
  ext.widgetMap = () => { const map = original(); map.set('acme/dial', dial); return map; };
  try {
    await ext.rescan();
  } finally {
    ext.widgetMap = original;
  }
  assert.equal(item.el.querySelector('.panel-wrapper').dataset.loadError, undefined);
  assert.equal(item.el.querySelectorAll('.panel-widget').length, 1);
  assert.equal(item.el.querySelector('.panel-status').textContent, 'run');
});

test('an engaged Run panel answers a right-click on its face with its own entries', () => {
  clearPage();
  const { C, window, document } = app;
  const PR = window.PanelRuntime;
  const docValue = Object.assign(PR.emptyPanelDocument(), {
    provider: { kind: 'vedaved', graphItemId: 'g1' }, widgets: [widget('k', 'panel/knob', 10, 10, 72, 80, 'eq.1k')],
  });
  const item = C.createPanel(0, 0, 0, 0, { doc: docValue });
  const knob = item.el.querySelector('.panel-widget[data-id="k"]');
  // Whether the panel kept the right-click to itself.
  const rightClick = () => {
    let reached = false;
    const onMenu = () => { reached = true; };
    document.addEventListener('contextmenu', onMenu);
    knob.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: 20, clientY: 20 }));
    document.removeEventListener('contextmenu', onMenu);
    return !reached;
  };
  // Not engaged: the page's own menu handles it.
  assert.equal(rightClick(), false);
  C.closeContextMenu();
  C.selectItem(item);
  C.setActiveDuzurIzu(item.el);
  assert.equal(C.isDuzurIzuEngaged(item.el), true);
  assert.equal(rightClick(), true);
  const labels = Array.from(document.querySelectorAll('.context-menu.cm-root .cm-item')).map((r) => r.textContent);
  assert.ok(labels.some((t) => t.includes('Tear Off Control')), JSON.stringify(labels));
  C.closeContextMenu();
  item.setMode('edit');
  assert.equal(rightClick(), false);
  C.clearActiveDuzurIzu('test');
});
