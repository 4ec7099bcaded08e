'use strict';
// The panel inspector: its rows by provider kind, the provider-switch rules with the "-"
// placeholder, graph and skin selectors, file slots, tape buttons, Edit / Run, the lock row
// and the sync that leaves a focused field alone.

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
      showOpenDialog: async () => ({ canceled: false, filePaths: ['/music/take one.wav'] }),
    },
  });
  await sleep(500);
});
test.after(() => app.close());

function clearPage() {
  const { C } = app;
  C.state.selectableItems.slice().forEach((it) => (it.el ? C.removeItemFromScene(it) : null));
  C.state.selectableItems.length = 0;
}

function inspect(item) {
  const { C, document } = app;
  const body = document.createElement('div');
  document.body.appendChild(body);
  const provider = C.getInspector('panel');
  const ctx = { item };
  provider.buildBody(ctx, body);
  const rowOf = (label) => Array.from(body.querySelectorAll('.pinsp-row')).find((r) => r.dataset.row === label);
  const shown = () => Array.from(body.querySelectorAll('.pinsp-row')).filter((r) => !r.hidden).map((r) => r.dataset.row);
  return { body, rowOf, shown, sync: () => provider.syncBody(ctx, body) };
}

const choose = (select, value) => {
  select.value = value;
  select.dispatchEvent(new app.window.Event('change', { bubbles: true }));
};

test('rows follow the provider; "vedaved" without graphs binds "-" and says so', () => {
  clearPage();
  const { C } = app;
  const item = C.createPanel(0, 0, 0, 0, { doc: app.window.PanelRuntime.stereoDemoDocument() });
  const ins = inspect(item);
  const common = ['Type', 'Logical', 'Logical U', 'Widgets', 'Provider'];
  const tail = ['Mode', 'Skin', 'Item frame', 'Item fill', 'Scale', 'Edit / Run', 'File'];
  const lock = typeof C.setItemLayoutLocked === 'function' ? ['Lock item'] : [];
  const expect = (extra) => [common[0]].concat(lock, common.slice(1), extra, tail);
  assert.deepEqual(ins.shown(), expect(['Fixture']));
  assert.equal(ins.rowOf('Widgets').textContent, 'Widgets15');
  assert.equal(ins.rowOf('Fixture').querySelector('.pinsp-value').textContent, 'stereo-demo');
  const provider = ins.rowOf('Provider').querySelector('select');
  choose(provider, 'vedaved');
  assert.deepEqual(plain(item.getProviderSpec()), { kind: 'vedaved', graphItemId: '-' });
  assert.deepEqual(ins.shown(), expect(['Graph']));
  const graph = ins.rowOf('Graph').querySelector('select');
  assert.deepEqual(Array.from(graph.options).map((o) => [o.textContent, o.disabled]), [['No Vedaved graph on this page', true]]);
  choose(provider, 'webaudio');
  assert.deepEqual(ins.shown(), expect(['Fixture', 'PHONO', 'AUX', 'TAPE']));
  assert.equal(ins.rowOf('AUX').querySelector('.pinsp-file').textContent, '(none)');
  assert.equal(ins.rowOf('AUX').querySelector('button').title, 'Choose an audio file for AUX');
  choose(provider, 'replay');
  assert.deepEqual(ins.shown(), expect(['Fixture', 'Events', 'Tape']));
  assert.deepEqual(Array.from(ins.rowOf('Tape').querySelectorAll('button')).map((b) => b.title), [
    'Parse panelTapeVersion JSON into replay events', 'Write panelTapeVersion JSON (default panel.tape.json)',
  ]);
  assert.equal(ins.rowOf('Events').textContent, 'Events0');
  assert.equal(ins.rowOf('Logical U').querySelectorAll('button')[2].title, 'Set logical height to 3 × 44px');
  ins.body.remove();
});

test('the provider switch keeps what it can', () => {
  const { specFor } = app.C.panelInspector;
  const graphs = [{ id: 'g1' }, { id: 'g2' }];
  const tape = { kind: 'replay', fixture: 'x', events: [{ t: 0, name: 'a', value: 1 }], catalog: [{ name: 'a' }] };
  const cases = [
    ['vedaved', { kind: 'vedaved', graphItemId: 'g2' }, graphs, { kind: 'vedaved', graphItemId: 'g2' }],
    ['vedaved', { kind: 'vedaved', graphItemId: 'gone' }, graphs, { kind: 'vedaved', graphItemId: 'g1' }],
    ['vedaved', { kind: 'mock' }, [], { kind: 'vedaved', graphItemId: '-' }],
    ['replay', { kind: 'webaudio', fixture: 'f' }, [], { kind: 'replay', fixture: 'f', events: [] }],
    ['replay', tape, [], tape],
    ['replay', { kind: 'vedaved', graphItemId: 'g1' }, [], { kind: 'replay', fixture: 'stereo-demo', events: [] }],
    ['webaudio', { kind: 'mock', fixture: 'm' }, [], { kind: 'webaudio', fixture: 'm' }],
    ['mock', { kind: 'webaudio', fixture: 'm' }, [], { kind: 'mock', fixture: 'stereo-demo' }],
  ];
  cases.forEach(([kind, current, list, expected]) => assert.deepEqual(plain(specFor(kind, current, list)), expected, kind));
});

test('graph, skin, scale, mode and file slots act on the panel; a focused field survives the sync', async () => {
  clearPage();
  const { C, document } = app;
  C.state.selectableItems.push({ id: 'g1', type: 'vedaved-graph', getPanelCatalog: () => ({ channels: [] }) });
  C.state.selectableItems.push({ id: 'g2', type: 'vedaved-graph', getPanelCatalog: () => ({ channels: [] }) });
  const item = C.createPanel(0, 0, 0, 0, {});
  item.setProviderSpec({ kind: 'vedaved', graphItemId: 'old' });
  const ins = inspect(item);
  const graph = ins.rowOf('Graph').querySelector('select');
  assert.deepEqual(Array.from(graph.options).map((o) => o.textContent), ['Select a graph…', 'g1', 'g2']);
  choose(graph, 'g2');
  assert.equal(item.getProviderSpec().graphItemId, 'g2');
  ins.sync();
  assert.deepEqual(Array.from(graph.options).map((o) => o.textContent), ['g1', 'g2']);
  assert.equal(graph.value, 'g2');

  choose(ins.rowOf('Skin').querySelector('select'), 'modern');
  assert.equal(item.getSkin(), 'modern');
  choose(ins.rowOf('Scale').querySelector('select'), '2');
  assert.equal(item.getScale(), 2);
  const modeBtn = ins.rowOf('Edit / Run').querySelector('button');
  modeBtn.click();
  assert.equal(item.getMode(), 'edit');
  assert.equal(modeBtn.textContent, 'Switch to Run');
  assert.equal(ins.rowOf('Mode').querySelector('.pinsp-value').textContent, 'edit');

  // Typing into a logical field is not overwritten until it loses the focus.
  const [w, h] = ins.rowOf('Logical').querySelectorAll('input');
  assert.deepEqual([w.title, h.title], ['Logical canvas width', 'Logical canvas height']);
  w.focus();
  w.value = '12';
  ins.sync();
  assert.equal(w.value, '12');
  w.blur();
  ins.sync();
  assert.equal(w.value, String(item.getLogical().w));
  ins.rowOf('Logical U').querySelectorAll('button')[1].click();
  assert.equal(item.getLogical().h, 88);
  item.setMode('run');

  item.setProviderSpec({ kind: 'webaudio' });
  ins.sync();
  ins.rowOf('TAPE').querySelector('button').click();
  await sleep(20);
  assert.equal(item.getWebAudioFilePaths().TAPE, '/music/take one.wav');
  assert.equal(ins.rowOf('TAPE').querySelector('.pinsp-file').textContent, 'take one.wav');

  item.frameSkin = '__none__';
  item.fillSkin = 'brushed';
  ins.sync();
  assert.equal(ins.rowOf('Item frame').querySelector('.pinsp-value').textContent, '(none)');
  assert.equal(ins.rowOf('Item fill').querySelector('.pinsp-value').textContent, 'brushed');
  // Presses stay in the inspector.
  let reached = 0;
  const onDown = () => { reached += 1; };
  document.addEventListener('pointerdown', onDown);
  ins.rowOf('Skin').querySelector('select').dispatchEvent(new app.window.Event('pointerdown', { bubbles: true }));
  document.removeEventListener('pointerdown', onDown);
  assert.equal(reached, 0);
  ins.body.remove();
});
