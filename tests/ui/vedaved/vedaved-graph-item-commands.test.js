'use strict';
// The Vedaved graph item's commands: full screen and Escape, Export, the Examples selector,
// the node and group context menus, Spawn widgets onto a bound panel, and the CAD link told
// which graph runs.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bootApp } = require('../page-fixtures.js');
const { RENDERER_DIR } = require('../harness.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const STD = '@vedaved/nodes-stdlib/';
const node = (id, type, config, x, y) => ({ id, type: STD + type, config: config || {}, _editor: { x, y } });
const SPEC = {
  vedavedGraphVersion: 2,
  nodes: [
    node('sim-daq-1', 'sim-daq', {}, 0, 0),
    node('logger-1', 'logger', {}, 400, 0),
    node('control-1', 'channel-control', { name: 'gain', portType: 'Sample' }, 0, 300),
    node('publish-1', 'channel-publish', { name: 'meter.L', portType: 'Sample' }, 400, 300),
  ],
  edges: [],
};

let app;
let C;
let dir;
test.before(async () => {
  app = await bootApp();
  C = app.C;
  dir = fs.mkdtempSync(path.join(app.dataDir, 'exports-'));
  // The examples are served with the user interface; here they come from the renderer folder.
  app.window.fetch = async (url) => {
    const file = path.join(RENDERER_DIR, String(url));
    if (!fs.existsSync(file)) return { ok: false, status: 404, text: async () => '' };
    return { ok: true, status: 200, text: async () => fs.readFileSync(file, 'utf8') };
  };
});
test.after(() => {
  app.window.clearInterval(C.state.autosaveTimer);
  app.close();
});

const toasts = () => Array.from(app.document.querySelectorAll('.toast')).map((t) => t.textContent);
const lastToast = () => toasts().pop();
const settle = () => new Promise((r) => setTimeout(r, 30));
const button = (item, key) => (item._fs.toolbar.querySelector(`.cg-tb-${key}`));
async function make(x, y, spec) {
  const item = C.createVedavedGraph(x, y, undefined, undefined, { spec: plain(spec || SPEC) });
  await item.specReady;
  return item;
}
function drop(...items) {
  for (const it of items) C.removeItemFromScene(it);
}

// The highest z-index the page's style sheet gives an element, from the rules matching it.
function zIndexOf(el) {
  const css = fs.readFileSync(path.join(RENDERER_DIR, 'style.css'), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
  let best = -Infinity;
  for (const [, selectors, body] of css.matchAll(/([^{}@]+)\{([^{}]*)\}/g)) {
    const z = /(?:^|;)\s*z-index:\s*(-?\d+)/.exec(body);
    if (!z) continue;
    const hit = selectors.split(',').some((sel) => {
      try { return el.matches(sel.trim()); } catch (err) { return false; }
    });
    if (hit) best = Math.max(best, Number(z[1]));
  }
  return best;
}

test('the toolbar sits above the engagement shield wherever the inspector dock puts it', async () => {
  const item = await make(0, 0);
  const toolbar = item._fs.toolbar;
  const shield = item.el.querySelector(':scope > .duzurizu-shield');
  assert.ok(shield, 'the box has its shield');
  assert.notEqual(toolbar.parentNode, item.el, 'the dock moved the toolbar into its body row');
  assert.ok(zIndexOf(toolbar) > zIndexOf(shield), `toolbar ${zIndexOf(toolbar)} over shield ${zIndexOf(shield)}`);
  drop(item);
});

test('full screen moves the toolbar and body to one overlay and back; Escape leaves it first', async () => {
  const a = await make(0, 0);
  const b = await make(800, 0);
  const { toolbar, body } = a._fs;
  const home = toolbar.parentNode;
  const order = Array.from(home.children);
  button(a, 'fullscreen').click();
  let overlay = app.document.querySelector('.cg-fs-overlay');
  assert.ok(overlay.contains(toolbar) && overlay.contains(body));
  assert.equal(overlay.querySelector('.cg-fs-exit').textContent, 'Exit fullscreen');
  assert.ok(app.document.body.classList.contains('cg-fs-open'));

  button(b, 'fullscreen').click();
  assert.equal(app.document.querySelectorAll('.cg-fs-overlay').length, 1, 'one overlay at a time');
  assert.equal(toolbar.parentNode, home, "the first item's parts went home");
  assert.deepEqual(Array.from(home.children), order);
  app.document.querySelector('.cg-fs-exit').click();
  assert.equal(app.document.querySelector('.cg-fs-overlay'), null);
  assert.equal(app.document.body.classList.contains('cg-fs-open'), false);
  assert.equal(C.exitVedavedFullscreen(), false);

  C.clearActiveDuzurIzu('test');
  button(a, 'fullscreen').click();
  assert.equal(C.isDuzurIzuEngaged(a.el), true, 'the overlay engages its box');
  const esc = () => app.document.body.dispatchEvent(new app.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  esc();
  assert.equal(app.document.querySelector('.cg-fs-overlay'), null);
  assert.deepEqual(Array.from(home.children), order);
  assert.equal(C.isDuzurIzuEngaged(a.el), true, 'the first Escape only leaves the full screen');
  esc();
  assert.equal(C.isDuzurIzuEngaged(a.el), false);

  button(a, 'fullscreen').click();
  drop(a);
  assert.equal(app.document.querySelector('.cg-fs-overlay'), null, 'deleting the item closes its overlay');
  drop(b);
});

test('Export writes the graph indented by two spaces; cancel, failure and no dialog are told apart', async () => {
  const item = await make(0, 0);
  const file = path.join(dir, 'out.json');
  let asked = null;
  C.api.showSaveDialog = async (opts) => { asked = opts; return { canceled: false, filePath: file }; };
  button(item, 'export').click();
  await settle();
  assert.deepEqual(plain(asked), {
    title: 'Export Vedaved graph', defaultPath: 'graph.json', filters: [{ name: 'Vedaved graph', extensions: ['json'] }],
  });
  assert.equal(fs.readFileSync(file, 'utf8'), JSON.stringify(item.getSpec(), null, 2));
  assert.equal(lastToast(), 'Exported out.json');

  const cases = [
    [async () => ({ canceled: true }), undefined, null],
    [async () => ({ canceled: false, filePath: path.join(dir, 'no', 'such', 'dir', 'x.json') }), undefined, /^Export failed: /],
    [async () => { throw new Error('portal gone'); }, undefined, 'Export failed: portal gone'],
    [undefined, undefined, 'Save dialog unavailable'],
  ];
  const writeBefore = C.api.writeFile;
  for (const [dialog, , want] of cases) {
    const count = toasts().length;
    C.api.showSaveDialog = dialog;
    C.api.writeFile = async (p, ...rest) => {
      if (!fs.existsSync(path.dirname(p))) throw new Error('no folder');
      return writeBefore(p, ...rest);
    };
    assert.equal(await item.el.querySelector('.cg-tb-export').click(), undefined);
    await settle();
    if (want === null) assert.equal(toasts().length, count, 'a cancelled dialog says nothing');
    else if (want instanceof RegExp) assert.match(lastToast(), want);
    else assert.equal(lastToast(), want);
  }
  C.api.writeFile = writeBefore;
  drop(item);
});

test('the Examples selector loads each example with its label and resets, says which node types it left out, and marks missing plug-ins', async () => {
  const item = await make(0, 0, { vedavedGraphVersion: 2, nodes: [], edges: [] });
  const select = item.el.querySelector('.cg-examples');
  assert.deepEqual(Array.from(select.options).map((o) => o.textContent), [
    'Examples', 'Feather + IDE (Board Session) (needs vedaved-plugin-board)',
    'Arduino Serial (exclusive COM) (needs vedaved-plugin-serial)', 'CAD + Panel (gravity / wind) (needs vedaved-plugin-cad)',
  ]);
  assert.equal(select.options[3].title, 'Needs the plug-in vedaved-plugin-cad, which is not installed');
  // A plug-in that arrives later clears its mark when the list is opened again.
  const manifests = app.window.VedavedRete.nodeManifests;
  manifests.push({ id: 'vedaved-plugin-serial/serial-pack', category: 'process', inputs: {}, outputs: {} });
  select.dispatchEvent(new app.window.Event('focus'));
  assert.equal(select.options[2].textContent, 'Arduino Serial (exclusive COM)');
  assert.equal(select.options[2].title, '');
  manifests.pop();
  const choose = async (value) => {
    select.value = value;
    select.dispatchEvent(new app.window.Event('change'));
    await settle();
    assert.equal(select.value, '', 'the selector goes back to "Examples"');
  };
  const channels = () => plain(item.getPanelCatalog().channels.map((c) => `${c.direction}:${c.name}`)).sort();

  await choose('2');
  assert.equal(lastToast(), 'CAD + Panel (gravity / wind): 4 nodes of unknown types were left out: '
    + 'vedaved-plugin-cad/cad-scene, vedaved-plugin-cad/cad-rect, vedaved-plugin-cad/cad-physics, vedaved-plugin-cad/cad-fluid');
  assert.deepEqual(channels(), ['control:fluidRun', 'control:gravity', 'control:physicsRun', 'control:wind',
    'publish:ke', 'publish:objectCount']);
  const types = new Set(item.getSpec().nodes.map((n) => n.type));
  for (const t of ['cad-scene', 'cad-rect', 'cad-physics', 'cad-fluid']) assert.ok(types.has(`vedaved-plugin-cad/${t}`), t);
  assert.equal(C.state.undoStack[C.state.undoStack.length - 1].type, 'vedavedEditSpec');

  await choose('0');
  assert.equal(lastToast(), 'Feather + IDE (Board Session) \u2014 firmware examples/board-daq-code.py: '
    + '2 nodes of unknown types were left out: vedaved-plugin-board/board-source, vedaved-plugin-board/board-sink');
  assert.deepEqual(channels(), ['control:led', 'control:pwm', 'publish:hum', 'publish:temp']);
  await choose('1');
  assert.match(lastToast(), /^Arduino Serial \(exclusive COM\) \u2014 firmware examples\/serial-arduino-code\.ino: 2 nodes of unknown types/);
  assert.ok(item.getSpec().nodes.some((n) => n.type === 'vedaved-plugin-serial/serial-source' && n.config.port === 'COM3'));
  // Run does not start a graph the runtime cannot build: the status names the plug-in.
  const starts = [];
  const realStart = C.api.vedavedStart;
  C.api.vedavedStart = async (spec) => { starts.push(spec); return { ok: true, graphId: 'g' }; };
  assert.equal(await item.runGraph(), false);
  C.api.vedavedStart = realStart;
  assert.equal(starts.length, 0);
  assert.equal(item.el.querySelector('.cg-status').textContent, 'missing plug-in: vedaved-plugin-serial');

  const realFetch = app.window.fetch;
  app.window.fetch = async () => ({ ok: false, status: 404, text: async () => '' });
  const before = JSON.stringify(item.getSpec());
  await choose('2');
  app.window.fetch = realFetch;
  assert.match(lastToast(), /^Example JSON missing \(cad-demo\.json\)/);
  assert.equal(JSON.stringify(item.getSpec()), before);

  item.bridgeHandle.isRunning = () => true;
  await choose('2');
  assert.equal(lastToast(), 'Stop the graph first');
  drop(item);
});

test('context menus: a node joins the selection and gets the commands its selection allows', async () => {
  const item = await make(0, 0);
  const editor = item.vedavedEditor;
  const card = (id) => item.el.querySelector(`.cg-node[data-instance-id="${id}"] .cg-node-header`);
  const menu = (target) => C.buildContextMenu({ target, clickedWrapper: item.el });
  const mine = ['Duplicate', 'Copy', 'Cut', 'Group', 'Spawn widgets', 'Align', 'Distribute', 'Delete node',
    'Expand', 'Collapse', 'Ungroup'];
  // The item's entries come after the page's own Cut and Copy.
  const labels = (list) => {
    const from = list.findIndex((e) => ['Duplicate', 'Expand', 'Collapse'].includes(e.label));
    return from < 0 ? [] : plain(list.slice(from).filter((e) => mine.includes(e.label)).map((e) => e.label));
  };
  const entry = (list, label) => list.find((e) => e.label === label);

  editor.clearSelection();
  assert.deepEqual(labels(menu(card('sim-daq-1'))), ['Duplicate', 'Copy', 'Cut', 'Delete node']);
  assert.deepEqual(plain(editor.getSelectedInstanceIds()), ['sim-daq-1']);
  assert.deepEqual(labels(menu(card('logger-1'))), ['Duplicate', 'Copy', 'Cut', 'Group', 'Align', 'Delete node']);
  let list = menu(card('control-1'));
  assert.deepEqual(labels(list), ['Duplicate', 'Copy', 'Cut', 'Group', 'Spawn widgets', 'Align', 'Distribute', 'Delete node']);
  assert.deepEqual(plain(entry(list, 'Align').items.map((e) => e.label)),
    ['Lefts', 'Rights', 'Tops', 'Bottoms', 'Centers Horizontally', 'Centers Vertically']);
  assert.deepEqual(plain(entry(list, 'Distribute').items.map((e) => e.label)), ['Horizontally', 'Vertically']);
  assert.equal(entry(list, 'Group').shortcut, 'Ctrl+G');
  assert.deepEqual(labels(menu(item.el.querySelector('.cg-palette') || item.el)), [], 'nothing off a node');

  await entry(list, 'Delete node').action();
  assert.deepEqual(plain(item.getSpec().nodes.map((n) => n.id)), ['sim-daq-1', 'logger-1', 'publish-1'], 'only the clicked node');

  item.bridgeHandle.isRunning = () => true;
  entry(menu(card('logger-1')), 'Duplicate').action();
  assert.equal(lastToast(), 'Stop the graph first');
  item.bridgeHandle.isRunning = () => false;

  editor.selectIds(['sim-daq-1', 'logger-1']);
  await entry(menu(card('logger-1')), 'Group').action();
  await settle();
  const gid = editor.getSelectedGroupId();
  const header = () => item.el.querySelector(`.cg-group[data-group-id="${gid}"] .cg-group-header`);
  list = menu(header());
  assert.deepEqual(labels(list), ['Collapse', 'Ungroup']);
  assert.equal(entry(list, 'Ungroup').shortcut, 'Ctrl+Shift+G');
  const records = C.state.undoStack.length;
  await entry(list, 'Collapse').action();
  await settle();
  assert.equal(C.state.undoStack.length, records + 1, 'collapse is one undo step');
  list = menu(header());
  assert.deepEqual(labels(list), ['Expand', 'Ungroup']);
  await entry(list, 'Ungroup').action();
  await settle();
  assert.deepEqual(plain(item.getSpec()._editor.groups), []);
  drop(item);
});

test('Spawn widgets makes a bound panel beside the graph, then adds to it; each failure is told', async () => {
  const item = await make(100, 50);
  const editor = item.vedavedEditor;
  const panels = () => C.state.selectableItems.filter((it) => it.type === 'panel');
  const bound = (p) => plain(p.getDoc().widgets.map((w) => `${w.type}>${w.bindings.value.channel}`));

  editor.selectIds(['sim-daq-1']);
  button(item, 'spawn').click();
  assert.equal(lastToast(), 'Select named Publish or Control nodes');
  assert.equal(panels().length, 0);

  editor.selectIds(['control-1', 'publish-1']);
  button(item, 'spawn').click();
  assert.equal(lastToast(), 'Spawned 2 widgets');
  assert.equal(panels().length, 1);
  const panel = panels()[0];
  assert.deepEqual([panel.x, panel.y], [100 + 720 + 24, 50]);
  assert.deepEqual(plain(panel.getProviderSpec()), { kind: 'vedaved', graphItemId: item.id });
  assert.equal(panel.getMode(), 'run', 'a spawned panel shows live data at once');
  assert.deepEqual(bound(panel), ['panel/knob>gain', 'panel/needle-meter>meter.L']);

  editor.selectIds(['control-1']);
  item.spawnWidgetsFromSelection();
  assert.equal(lastToast(), 'Spawned 1 widget');
  assert.equal(panels().length, 1, 'the bound panel is reused');
  assert.equal(bound(panel).length, 3);

  const failures = [
    ['vedavedPanelSpawn', null, 'Spawn mapper missing'],
    ['createPanel', null, 'Panel module unavailable'],
  ];
  for (const [member, value, want] of failures) {
    const kept = C[member];
    C[member] = value;
    item.spawnWidgetsFromSelection();
    C[member] = kept;
    assert.equal(lastToast(), want);
  }
  const placeBefore = panel.placeBoundWidgets;
  panel.placeBoundWidgets = () => 0;
  item.spawnWidgetsFromSelection();
  panel.placeBoundWidgets = placeBefore;
  assert.equal(lastToast(), 'Could not place widgets');

  drop(panel);
  const runtime = app.window.PanelRuntime;
  app.window.PanelRuntime = { ...runtime, emptyPanelDocument: undefined };
  item.spawnWidgetsFromSelection();
  app.window.PanelRuntime = runtime;
  assert.equal(lastToast(), 'Could not mint Panel');
  assert.equal(panels().length, 0);

  // Nothing selected: every named Publish and Control node.
  editor.clearSelection();
  item.spawnWidgetsFromSelection();
  assert.equal(lastToast(), 'Spawned 2 widgets');
  assert.deepEqual(bound(panels()[0]), ['panel/knob>gain', 'panel/needle-meter>meter.L']);
  drop(panels()[0]);
  drop(item);
});

test('the CAD link hears which graph runs and when it stops', async () => {
  const item = await make(0, 0);
  const heard = [];
  C.cad2dVedaved = { setRunningGraph: (g) => heard.push(g ? g.id : null) };
  C.api.vedavedStart = async () => ({ ok: true, graphId: 'vg-1', nodeCount: 4 });
  C.api.vedavedStop = async () => ({ ok: true });
  try {
    assert.equal(await item.runGraph(), true);
    button(item, 'stop').click();
    await settle();
    assert.deepEqual(heard, [item.id, null]);
    delete C.cad2dVedaved;
    assert.equal(await item.runGraph(), true, 'runs without a CAD module');
  } finally {
    delete C.cad2dVedaved;
    drop(item);
  }
});
