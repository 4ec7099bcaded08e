'use strict';
// Tapes: the runtime's recorder and replay provider, and the panel flows in the page — Record,
// Stop, Replay back to live, Load/apply refusals, Export, the recording cap and tape drops.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadRuntime } = require('../panel-runtime-loader');
const { loadApp } = require('../harness');

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('the recorder keeps the starting state first and one event per channel and millisecond', () => {
  const rt = loadRuntime();
  try {
    const { PR } = rt;
    let now = 0;
    const rec = new PR.TapeRecorder({ now: () => now });
    const mock = new PR.MockProvider({ internalHz: 0, now: () => now });
    mock.set('eq.1k', 4);
    const wrapped = rec.wrap(mock);
    const start = rec.events();
    assert.equal(start.length, mock.catalog().length);
    assert.deepEqual(plain(start.find((e) => e.name === 'eq.1k')), { t: 0, name: 'eq.1k', value: 4 });
    assert.equal(wrapped.kind, 'mock');
    const seen = [];
    wrapped.subscribe('eq.1k', 1000, (v) => seen.push(v));
    mock.flush();
    now = 10;
    mock.set('eq.1k', 5);
    mock.flush();
    now = 20;
    mock.set('eq.1k', 6);
    mock.flush();
    rec.push('eq.1k', 7);
    const tail = rec.events().slice(start.length);
    assert.deepEqual(plain(tail), [
      { t: 0, name: 'eq.1k', value: 4 }, { t: 10, name: 'eq.1k', value: 5 }, { t: 20, name: 'eq.1k', value: 7 },
    ]);
    assert.deepEqual(seen, [4, 5, 6]);
  } finally {
    rt.close();
  }
});

test('replay applies t <= 0 at once, refuses commits, seeks, resets on stop and never loops', () => {
  const rt = loadRuntime();
  try {
    const { PR } = rt;
    const tape = [
      { t: 500, name: 'eq.1k', value: 6 },
      { t: 0, name: 'power', value: true },
      { t: -5, name: 'eq.1k', value: 2 },
      { t: 1000, name: 'eq.1k', value: 9 },
    ];
    const r = new PR.ReplayProvider({ tape, fixture: 'stereo-demo', now: () => 0 });
    assert.equal(r.getValue('power'), true);
    assert.equal(r.getValue('eq.1k'), 2);
    const seen = [];
    r.subscribe('eq.1k', 1000, (v) => seen.push(v));
    r.commit('eq.1k', 11);
    assert.equal(r.refusedCommits, 1);
    assert.equal(r.getValue('eq.1k'), 2);
    r.start();
    r.tick(5000);
    r.tick(5600);
    assert.equal(r.getValue('eq.1k'), 6);
    r.tick(9000);
    r.tick(20000);
    assert.equal(r.getValue('eq.1k'), 9);
    assert.deepEqual(seen, [2, 6, 9]);
    // Backwards: from the start again, t <= 0 included.
    r.seek(100);
    assert.equal(r.getValue('eq.1k'), 2);
    assert.deepEqual(seen, [2, 6, 9, 2]);
    r.stop();
    assert.equal(r.status, 'disconnected');
    assert.equal(r.getValue('power'), false);
    assert.equal(r.getValue('eq.1k'), 0);
    assert.throws(() => PR.parsePanelTape({ panelTapeVersion: 1, events: 'x' }));
    assert.throws(() => PR.parsePanelTape({ panelTapeVersion: 2, events: [] }));
    assert.deepEqual(plain(PR.parsePanelTape({ panelTapeVersion: 1, events: [], extra: 1 })), { panelTapeVersion: 1, events: [] });
  } finally {
    rt.close();
  }
});

// ---- the panel flows in the page ----

let dir;
let app;
const dialogs = { save: null, open: null, saveAnswer: null, openAnswer: null };
const panelEvents = [];
const GRAPH_CATALOG = [
  { name: 'gain', direction: 'control', portType: 'Sample', range: { min: 0, max: 1 }, default: 0.5 },
  { name: 'level', direction: 'publish', portType: 'Sample', range: { min: -60, max: 0 } },
];
test.before(async () => {
  app = loadApp({
    api: {
      panelWidgetPluginList: async () => ({ dir: '', candidates: [], faults: [] }),
      panelSkinList: async () => ({ dir: '', candidates: [], faults: [] }),
      showSaveDialog: async (o) => { dialogs.save = plain(o); return dialogs.saveAnswer; },
      showOpenDialog: async (o) => { dialogs.open = plain(o); return dialogs.openAnswer; },
      onPanelEvent: (cb) => { panelEvents.push(cb); return () => panelEvents.splice(panelEvents.indexOf(cb), 1); },
      panelCatalog: async () => ({ ok: true, channels: [] }),
      panelSubscribe: async () => ({ ok: true, subId: 's1' }),
      panelUnsubscribe: async () => ({ ok: true }),
      panelInject: async () => ({ ok: true }),
    },
  });
  dir = fs.mkdtempSync(path.join(app.dataDir, 'tapes-'));
  // The start-up page load clears the scene once.
  await sleep(500);
});
test.after(() => {
  app.close();
});

function toasts() {
  return Array.from(app.document.querySelectorAll('.toast')).map((t) => t.textContent);
}

function clearPage() {
  const { C } = app;
  C.state.selectableItems.slice().forEach((it) => C.removeItemFromScene(it));
  app.document.querySelectorAll('.toast').forEach((t) => t.remove());
}

function stereo() {
  const { C, window } = app;
  return C.createPanel(0, 0, 0, 0, { doc: window.PanelRuntime.stereoDemoDocument() });
}

const statusOf = (item) => item.el.querySelector('.panel-status').textContent;
const click = (item, cls) => item.el.querySelector(`.${cls}`).click();

test('a mock recording replays the knob and Replay returns to the live provider with its values', async () => {
  clearPage();
  const { C } = app;
  const item = stereo();
  const live = item.getProvider();
  click(item, 'panel-btn-record');
  assert.equal(statusOf(item), 'recording');
  assert.equal(item.el.querySelector('.panel-btn-record').textContent, 'Stop');
  live.commit('eq.1k', 6);
  await sleep(100);
  live.commit('eq.1k', -3);
  await sleep(100);
  assert.equal(item.applyParsedTape({ panelTapeVersion: 1, events: [] }), false);
  assert.ok(toasts().includes('Stop recording first'));
  click(item, 'panel-btn-record');
  assert.equal(statusOf(item), 'replay');
  const spec = item.getProviderSpec();
  assert.equal(spec.kind, 'replay');
  assert.equal(spec.fixture, 'stereo-demo');
  assert.equal(spec.catalog, undefined);
  const knob = plain(spec.events.filter((e) => e.name === 'eq.1k').map((e) => e.value));
  assert.deepEqual(knob, [0, 6, -3]);
  const replay = item.getProvider();
  replay.seek(1e9);
  assert.equal(replay.getValue('eq.1k'), -3);
  assert.ok(item.el.querySelector('.panel-btn-record').disabled);
  click(item, 'panel-btn-replay');
  assert.equal(item.getProvider(), live);
  assert.equal(item.getProviderSpec().kind, 'mock');
  assert.equal(live.getValue('eq.1k'), -3);
  assert.equal(statusOf(item), 'run');
  // And back to the tape again.
  click(item, 'panel-btn-replay');
  assert.equal(statusOf(item), 'replay');
  item.setMode('edit');
  assert.equal(item.getProvider(), live);
  assert.equal(item.getProviderSpec().kind, 'mock');
});

test('record, replay and export refusals show their toasts', async () => {
  clearPage();
  const { C } = app;
  const item = stereo();
  click(item, 'panel-btn-replay');
  await item.exportTape();
  item.setMode('edit');
  C.panelTapes.toggleRecord(item);
  C.panelTapes.toggleReplay(item);
  item.setMode('run');
  item.getProvider().stop();
  click(item, 'panel-btn-record');
  assert.equal(item.applyParsedTape({ panelTapeVersion: 2, events: [] }), false);
  assert.deepEqual(toasts(), [
    'Nothing to replay — Record first, or Load tape',
    'Nothing to export — Record or Load a tape first',
    'Record is run-mode only',
    'Replay is run-mode only',
    'Record needs a running provider',
    'Load tape failed: Not a panelTapeVersion: 1 file',
  ]);
  assert.equal(statusOf(item), 'run');
});

test('a Vedaved recording writes its catalogue and no fixture; Export writes the tape', async () => {
  clearPage();
  const { C, window } = app;
  const graph = { id: 'gx', type: 'vedaved-graph', x: 2000, y: 2000, w: 10, h: 10,
    getPanelCatalog: () => ({ channels: GRAPH_CATALOG }) };
  C.state.selectableItems.push(graph);
  const docValue = window.PanelRuntime.emptyPanelDocument();
  docValue.provider = { kind: 'vedaved', graphItemId: 'gx' };
  docValue.widgets = [{ id: 'k', type: 'panel/knob', x: 10, y: 10, w: 60, h: 60, bindings: { value: { channel: 'gain' } } }];
  const item = C.createPanel(0, 0, 0, 0, { doc: docValue });
  panelEvents.forEach((cb) => cb({ kind: 'status', status: 'running' }));
  click(item, 'panel-btn-record');
  assert.equal(statusOf(item), 'recording');
  panelEvents.forEach((cb) => cb({ kind: 'value', channel: 'gain', value: 0.8, subId: 's1' }));
  await sleep(50);
  // Export during a recording writes what is recorded so far.
  dialogs.saveAnswer = path.join(dir, 'mid.tape.json');
  await item.exportTape();
  const mid = JSON.parse(fs.readFileSync(dialogs.saveAnswer, 'utf8'));
  assert.ok(mid.events.some((e) => e.name === 'gain' && e.value === 0.8));
  click(item, 'panel-btn-record');
  const spec = item.getProviderSpec();
  assert.equal(spec.kind, 'replay');
  assert.equal(spec.fixture, undefined);
  assert.deepEqual(plain(spec.catalog.map((c) => c.name)), ['gain', 'level']);
  dialogs.saveAnswer = path.join(dir, 'out.tape.json');
  await item.exportTape();
  assert.deepEqual(dialogs.save, { title: 'Export tape', defaultPath: 'panel.tape.json',
    filters: [{ name: 'Panel tape', extensions: ['json'] }] });
  const text = fs.readFileSync(dialogs.saveAnswer, 'utf8');
  assert.ok(text.startsWith('{\n  "panelTapeVersion": 1,'));
  const written = JSON.parse(text);
  assert.equal(written.fixture, undefined);
  assert.equal(written.catalog.length, 2);
  assert.ok(toasts().includes('Exported out.tape.json'));
  // Loading it back.
  dialogs.openAnswer = { canceled: false, filePaths: [dialogs.saveAnswer] };
  click(item, 'panel-btn-replay');
  assert.equal(item.getProviderSpec().kind, 'vedaved');
  await item.loadTape();
  assert.equal(dialogs.open.title, 'Load tape');
  assert.equal(item.getProviderSpec().kind, 'replay');
  assert.ok(toasts().some((t) => /^Loaded tape \(\d+ events\)$/.test(t)));
  item.setMode('edit');
  C.removeItemFromScene(item);
  C.state.selectableItems.splice(C.state.selectableItems.indexOf(graph), 1);
});

test('a recording stops itself at the event cap as if Stop were pressed', async () => {
  clearPage();
  const { C } = app;
  const item = stereo();
  click(item, 'panel-btn-record');
  const p = C.panelItem.stateOf(item);
  const rec = p.recording.recorder;
  rec.list.length = C.panelTapes.MAX_EVENTS - 2;
  rec.list.fill({ t: 0, name: 'x', value: 0 });
  rec.push('eq.1k', 1);
  rec.push('eq.1k', 2);
  rec.push('eq.2k', 3);
  assert.equal(rec.list.length, C.panelTapes.MAX_EVENTS);
  await sleep(10);
  assert.equal(p.recording, null);
  assert.equal(statusOf(item), 'replay');
  assert.ok(toasts().includes('Recording stopped at 1000000 events'));
  p.lastTape = null;
  item.setMode('edit');
});

test('tape drops: other JSON is left to others, a bad tape shows its error, panels take it', async () => {
  clearPage();
  const { C } = app;
  const write = (name, value) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, typeof value === 'string' ? value : JSON.stringify(value));
    return file;
  };
  const good = { panelTapeVersion: 1, fixture: 'stereo-demo', events: [{ t: 0, name: 'power', value: true }] };
  const cases = [
    ['plain.json', { hello: 1 }, false],
    ['v2.json', { panelTapeVersion: 2, events: [] }, false],
    ['list.json', [1, 2], false],
    ['text.json', 'not json', false],
    ['tape.txt', good, false],
  ];
  for (const [name, value, taken] of cases) {
    assert.equal(await C.tryImportPanelTapeDrop(write(name, value), path.extname(name), name, 0, 0), taken, name);
  }
  assert.equal(await C.tryImportPanelTapeDrop(path.join(dir, 'missing.json'), '.json', 'missing.json', 0, 0), false);
  assert.equal(await C.tryImportPanelTapeDrop(write('bad.json', { panelTapeVersion: 1, events: 'x' }), '.JSON', 'bad.json', 0, 0), true);
  assert.match(toasts().pop(), /^events: /);
  assert.deepEqual(C.parsePanelTapeFile('{"panelTapeVersion":1}').error.startsWith('events'), true);

  // An empty page gets a replaying stereo panel at the drop point.
  const file = write('good.json', good);
  assert.equal(await C.tryImportPanelTapeDrop(file, '.json', 'good.json', 100, 120), true);
  const made = C.state.selectableItems.filter((it) => it.type === 'panel');
  assert.equal(made.length, 1);
  assert.deepEqual([made[0].x, made[0].y], [100, 120]);
  assert.equal(made[0].getProviderSpec().kind, 'replay');
  assert.equal(made[0].getProvider().getValue('power'), true);
  assert.ok(toasts().includes('Loaded good.json'));
  // Onto that panel: applied to it.
  assert.equal(await C.tryImportPanelTapeDrop(file, '.json', 'good.json', 100, 120), true);
  assert.ok(toasts().includes('Loaded tape (1 events)'));
  // Away from it: refused.
  assert.equal(await C.tryImportPanelTapeDrop(file, '.json', 'good.json', 5000, 5000), true);
  assert.equal(toasts().pop(), 'Drop onto a Panel');
  const other = write('other.json', { panelTapeVersion: 1, fixture: 'other', events: [] });
  assert.equal(await C.tryImportPanelTapeDrop(other, '.json', 'other.json', 5000, 5000), true);
  assert.equal(toasts().pop(), 'Drop onto a Panel with bindings for this tape');
  // A graph under the point.
  const graph = { id: 'gd', type: 'vedaved-graph', x: 4900, y: 4900, w: 400, h: 400, getPanelCatalog: () => ({ channels: [] }) };
  C.state.selectableItems.push(graph);
  assert.equal(await C.tryImportPanelTapeDrop(file, '.json', 'good.json', 5000, 5000), true);
  assert.equal(toasts().pop(), 'That file is a Panel tape — drop it on a Panel');
  C.state.selectableItems.splice(C.state.selectableItems.indexOf(graph), 1);
  // Through the page's drop path, ahead of the other importers.
  const before = C.state.selectableItems.length;
  const out = await C.importDroppedPaths([file], null, 5000, 5000);
  assert.deepEqual(plain(out), []);
  assert.equal(C.state.selectableItems.length, before);
});
