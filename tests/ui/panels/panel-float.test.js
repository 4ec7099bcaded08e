'use strict';
// The panel's live-float adapters: which panels float, the window size, the scene, a float's
// layout edit reaching the page panel, the float-side mount over a graph proxy, catalogue
// reloads that keep the provider, and registration into the float registries.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness');

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let app;
test.before(async () => {
  app = loadApp({
    api: {
      panelWidgetPluginList: async () => ({ dir: '', candidates: [], faults: [] }),
      panelSkinList: async () => ({ dir: '', candidates: [], faults: [] }),
      onPanelEvent: () => () => {},
      panelCatalog: async () => ({ ok: true, channels: [] }),
      panelSubscribe: async () => ({ ok: true, subId: 's' }),
      panelUnsubscribe: async () => ({ ok: true }),
    },
  });
  await sleep(500);
});
test.after(() => app.close());

const CATALOG = [
  { name: 'eq.1k', direction: 'control', portType: 'Sample', range: { min: -12, max: 12 }, default: 0 },
];

function clearPage() {
  const { C } = app;
  C.state.selectableItems.slice().forEach((it) => (it.el ? C.removeItemFromScene(it) : null));
  C.state.selectableItems.length = 0;
}

function vedavedDoc(graphItemId) {
  const doc = app.window.PanelRuntime.emptyPanelDocument();
  doc.provider = { kind: 'vedaved', graphItemId };
  doc.widgets = [{ id: 'f', type: 'panel/fader', x: 8, y: 8, w: 24, h: 140, bindings: { value: { channel: 'eq.1k' } } }];
  return doc;
}

test('only Vedaved panels float; 400 × 300 asks for 404 × 308; the scene carries the catalogue', () => {
  clearPage();
  const { C } = app;
  const { mainAdapter } = C.panelFloat;
  const graph = { id: 'g1', type: 'vedaved-graph', getPanelCatalog: () => ({ channels: CATALOG, faults: [] }) };
  C.state.selectableItems.push(graph);
  const mockPanel = C.createPanel(0, 0, 400, 300, {});
  const replay = C.createPanel(0, 0, 400, 300, { doc: Object.assign(vedavedDoc('g1'), { provider: { kind: 'replay', events: [] } }) });
  const bound = C.createPanel(0, 0, 400, 300, { doc: vedavedDoc('g1') });
  bound.title = 'eq.1k';
  assert.deepEqual([mockPanel, replay, bound, graph, null].map((it) => mainAdapter.canFloat(it)), [false, false, true, false, false]);
  assert.deepEqual(plain(mainAdapter.size(bound)), { width: 404, height: 308 });
  const scene = plain(mainAdapter.capture(bound));
  assert.deepEqual(Object.keys(scene).sort(), ['catalog', 'compact', 'doc', 'scale', 'title']);
  assert.deepEqual(scene.catalog, { channels: CATALOG });
  assert.equal(scene.title, 'eq.1k');
  assert.equal(scene.compact, false);
  graph.getPanelCatalog = () => { throw new Error('gone'); };
  assert.equal(mainAdapter.capture(bound).catalog, null);
});

test('a float layout edit reaches the page panel and marks the page dirty; an equal one does nothing', () => {
  clearPage();
  const { C } = app;
  const { mainAdapter } = C.panelFloat;
  C.state.selectableItems.push({ id: 'g1', type: 'vedaved-graph', getPanelCatalog: () => ({ channels: CATALOG }) });
  const item = C.createPanel(0, 0, 400, 300, { doc: vedavedDoc('g1') });
  const provider = item.getProvider();
  C.state.isDirty = false;
  assert.equal(mainAdapter.apply(item, { doc: item.getDoc() }), true);
  assert.equal(C.state.isDirty, false);
  const edited = item.getDoc();
  edited.widgets[0].x = 40;
  assert.equal(mainAdapter.apply(item, { doc: edited }), true);
  assert.equal(item.getDoc().widgets[0].x, 40);
  assert.equal(C.state.isDirty, true);
  assert.equal(item.getProvider(), provider);
  assert.equal(mainAdapter.apply(item, null), true);
});

test('the float mounts over a graph proxy, reloads a new catalogue without restarting, and disposes', () => {
  clearPage();
  const { C, document } = app;
  const { floatAdapter } = C.panelFloat;
  const host = document.createElement('div');
  document.body.appendChild(host);
  Object.defineProperty(host, 'clientWidth', { value: 400, configurable: true });
  Object.defineProperty(host, 'clientHeight', { value: 282, configurable: true });
  const body = { doc: vedavedDoc('g7'), scale: 1, compact: true, catalog: null, title: '' };
  const item = floatAdapter.mount(body, host);
  assert.equal(item.id, 'panel_float');
  assert.equal(item.el.parentNode, host);
  assert.ok(item.el.classList.contains('item-float-mounted'));
  assert.equal(item.el.querySelector('.panel-grip').style.display, 'none');
  assert.deepEqual([item.w, item.h], [400, 304]);
  assert.equal(floatAdapter.title(item, body), 'Panel');
  assert.equal(floatAdapter.title(item, { title: 'eq.1k' }), 'eq.1k');
  const proxy = C.findItemById('g7');
  assert.equal(proxy.type, 'vedaved-graph');
  assert.deepEqual(plain(proxy.getPanelCatalog()), { channels: [] });
  const provider = item.getProvider();
  assert.equal(provider.kind, 'vedaved');
  assert.deepEqual(plain(provider.catalog()), []);

  let reloads = 0;
  const reload = item.reloadCatalog;
  item.reloadCatalog = () => { reloads += 1; return reload(); };
  assert.equal(floatAdapter.apply(item, { doc: item.getDoc(), catalog: { channels: CATALOG } }), true);
  assert.equal(reloads, 1);
  assert.equal(item.getProvider(), provider);
  assert.deepEqual(plain(provider.catalog()), CATALOG);
  floatAdapter.apply(item, { doc: item.getDoc(), catalog: { channels: CATALOG } });
  assert.equal(reloads, 1);
  const edited = item.getDoc();
  edited.widgets[0].y = 20;
  floatAdapter.apply(item, { doc: edited });
  assert.deepEqual(plain(floatAdapter.capture(item)), { doc: plain(edited) });

  Object.defineProperty(host, 'clientHeight', { value: 600, configurable: true });
  floatAdapter.resize(item, host);
  assert.equal(item.h, 622);
  provider.start();
  floatAdapter.dispose(item);
  assert.equal(provider.status, 'stopped');
  host.remove();
});

test('each half registers with its registry once it exists', () => {
  const { C } = app;
  // The main page has its live-float registry: the main half took its place there at load.
  assert.equal(C.floatLive._kinds.get('panel'), C.panelFloat.mainAdapter);
  const got = [];
  const real = C.floatLive;
  C.floatLive = { registerKind: (kind, a) => got.push(['main', kind, a === C.panelFloat.mainAdapter]) };
  assert.deepEqual(plain(C.panelFloat.register()), { main: true, float: false });
  C.itemFloat = { registerKind: (kind, a) => got.push(['float', kind, a === C.panelFloat.floatAdapter]) };
  C.panelFloat.register();
  C.panelFloat.register();
  assert.deepEqual(got, [['float', 'panel', true]], 'each half once, the main one already done');
  C.floatLive = real;
  delete C.itemFloat;
});
