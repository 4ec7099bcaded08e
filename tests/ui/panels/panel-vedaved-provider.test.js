'use strict';
// The Vedaved channel provider over the real bridge and a fake shell: one sidecar subscription
// per channel shared by providers, coalescing per frame, rate raise and fall, power gating,
// commits only to control channels while running, retries on "running", stale replies.

const test = require('node:test');
const assert = require('node:assert/strict');
const { fakeShell, loadBridge, plain, settle } = require('../bridge-fakes.js');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => sleep(40);

const CATALOG = [
  { name: 'power', direction: 'control', portType: 'Trigger', default: false },
  { name: 'eq.1k', direction: 'control', portType: 'Sample', range: { min: -12, max: 12 }, default: 0 },
  { name: 'meter.L', direction: 'publish', portType: 'Sample', range: { min: -20, max: 3 } },
  { name: 'label', direction: 'publish', portType: 'Message' },
];

// A page whose shell answers the panel commands; `hold` keeps subscribe replies until released.
function page() {
  let next = 0;
  const held = [];
  const state = { hold: false, fail: false };
  const shell = fakeShell({
    get_sync_port: 47615,
    panel_catalog: { ok: true, channels: [], faults: [] },
    panel_subscribe: () => {
      if (state.fail) return { ok: false, code: 'not-running', message: 'no graph' };
      next += 1;
      const reply = { ok: true, subId: `ps-${next}` };
      if (!state.hold) return reply;
      return new Promise((resolve) => held.push(() => resolve(reply)));
    },
    panel_unsubscribe: { ok: true },
    panel_inject: { ok: true },
  });
  const p = loadBridge({ shell });
  const { C } = p;
  const graph = { id: 'g1', type: 'vedaved-graph', getPanelCatalog: () => ({ channels: CATALOG, faults: [] }) };
  C.state.selectableItems.push(graph);
  const cmds = (name) => shell.calls.filter((c) => c.name === name).map((c) => plain(c.args));
  const emit = (payload) => shell.emit('panel-event', payload);
  const release = () => held.splice(0).forEach((f) => f());
  return { p, C, shell, cmds, emit, state, release, graph };
}

test('providers share one subscription per channel and one listener; values coalesce per frame', async () => {
  const t = page();
  try {
    const a = t.C.VedavedProvider({ graphItemId: 'g1' });
    const b = new t.C.VedavedProvider({ graphItemId: 'g1' });
    a.start();
    b.start();
    a.start();
    assert.equal(t.shell.listenerCount('panel-event'), 1);
    assert.equal(t.cmds('panel_catalog').length, 2);
    const got = { a: [], b: [] };
    const offA = a.subscribe('meter.L', 30, (v) => got.a.push(v));
    const offB = b.subscribe('meter.L', 30, (v) => got.b.push(v));
    await settle();
    assert.equal(t.cmds('panel_subscribe').length, 1);
    t.emit({ kind: 'config', channel: 'power', value: true });
    t.emit({ kind: 'value', channel: 'meter.L', value: -5, subId: 'ps-1' });
    t.emit({ kind: 'value', channel: 'meter.L', value: -3, subId: 'ps-1' });
    await frame();
    assert.deepEqual(got, { a: [-3], b: [-3] });
    assert.equal(a.getValue('meter.L'), -3);
    // Another subscription's id is not delivered to these records.
    t.emit({ kind: 'value', channel: 'meter.L', value: 1, subId: 'ps-99' });
    await frame();
    assert.deepEqual(got.a, [-3]);
    offA();
    offA();
    await settle();
    assert.equal(t.cmds('panel_unsubscribe').length, 0);
    offB();
    await settle();
    assert.deepEqual(t.cmds('panel_unsubscribe').map((c) => c.payload || c), [{ subId: 'ps-1' }]);
    a.stop();
    await settle();
    assert.equal(t.shell.listenerCount('panel-event'), 1);
    b.stop();
    await settle();
    assert.equal(t.shell.listenerCount('panel-event'), 0);
    assert.equal(b.status, 'stopped');
  } finally {
    t.p.close();
  }
});

test('a higher rate resubscribes once and removing it falls back to the lower rate', async () => {
  const t = page();
  try {
    const a = t.C.VedavedProvider({ graphItemId: 'g1' });
    a.start();
    const off30 = a.subscribe('meter.L', 30, () => {});
    await settle();
    const off60 = a.subscribe('meter.L', 60, () => {});
    await settle();
    const rates = () => t.cmds('panel_subscribe').map((c) => (c.payload || c).maxHz);
    assert.deepEqual(rates(), [30, 60]);
    assert.equal(t.cmds('panel_unsubscribe').length, 1);
    a.subscribe('meter.L', 10, () => {});
    await settle();
    assert.deepEqual(rates(), [30, 60]);
    off60();
    await settle();
    assert.deepEqual(rates(), [30, 60, 30]);
    // The 10 Hz record is left: its own rate.
    off30();
    await settle();
    assert.deepEqual(rates(), [30, 60, 30, 10]);
    a.stop();
  } finally {
    t.p.close();
  }
});

test('power gating holds gated meters at their floor until power is on, and again when it goes off', async () => {
  const t = page();
  try {
    const a = t.C.VedavedProvider({ graphItemId: 'g1' });
    a.start();
    const meter = [];
    const label = [];
    a.subscribe('meter.L', 30, (v) => meter.push(v));
    a.subscribe('label', 30, (v) => label.push(v));
    await settle();
    t.emit({ kind: 'value', channel: 'meter.L', value: -4 });
    t.emit({ kind: 'value', channel: 'label', value: 'hi' });
    await frame();
    assert.deepEqual(meter, [-20]);
    assert.deepEqual(label, ['hi']);
    assert.equal(a.getValue('meter.L'), -20);
    t.emit({ kind: 'config', channel: 'power', value: 'On ' });
    await frame();
    t.emit({ kind: 'value', channel: 'meter.L', value: -4 });
    await frame();
    assert.deepEqual(meter, [-20, -4]);
    assert.equal(a.getValue('meter.L'), -4);
    t.emit({ kind: 'config', channel: 'power', value: 0 });
    await frame();
    assert.deepEqual(meter, [-20, -4, -20]);
    // A graph without a power control is never gated.
    t.graph.getPanelCatalog = () => ({ channels: CATALOG.slice(1) });
    t.emit({ kind: 'value', channel: 'meter.L', value: -7 });
    await frame();
    assert.equal(meter[meter.length - 1], -7);
    a.stop();
  } finally {
    t.graph.getPanelCatalog = () => ({ channels: CATALOG });
    t.p.close();
  }
});

test('commits go only to control channels while running; status follows the sidecar while live', async () => {
  const t = page();
  try {
    const statuses = [];
    const a = t.C.VedavedProvider({ graphItemId: 'g1', onStatusChange: (s) => statuses.push(s) });
    a.commit('eq.1k', 3);
    a.start();
    a.commit('eq.1k', 3);
    t.emit({ kind: 'status', status: 'running' });
    t.emit({ kind: 'status', status: 'running' });
    t.emit({ kind: 'status', status: 'weird' });
    assert.equal(a.status, 'running');
    a.commit('meter.L', 1);
    a.commit('nope', 1);
    a.commit('eq.1k', 4);
    await settle();
    assert.deepEqual(t.cmds('panel_inject').map((c) => c.payload || c), [{ channel: 'eq.1k', value: 4 }]);
    // A pulse on a Trigger control switches it: on from its default, then off after the echo.
    a.commit('power', { timestamp: 1 });
    t.emit({ kind: 'config', channel: 'power', value: true });
    await sleep(40);
    a.commit('power', { timestamp: 2 });
    a.commit('power', false);
    await settle();
    assert.deepEqual(t.cmds('panel_inject').slice(1).map((c) => (c.payload || c).value), [true, false, false]);
    t.emit({ kind: 'status', status: 'disconnected' });
    a.commit('eq.1k', 5);
    await settle();
    assert.equal(t.cmds('panel_inject').length, 4);
    a.stop();
    t.emit({ kind: 'status', status: 'running' });
    assert.deepEqual(statuses, ['running', 'disconnected', 'stopped']);
  } finally {
    t.p.close();
  }
});

test('"running" retries slots that never got an id, and a late reply after unsubscribe is released', async () => {
  const t = page();
  try {
    const a = t.C.VedavedProvider({ graphItemId: 'g1' });
    a.start();
    t.state.fail = true;
    a.subscribe('meter.L', 30, () => {});
    await settle();
    t.state.fail = false;
    t.emit({ kind: 'status', status: 'running' });
    await settle();
    assert.equal(t.cmds('panel_subscribe').length, 2);
    assert.equal(t.C.vedavedPanelBus.state.slots.get('meter.L').subId, 'ps-1');
    t.emit({ kind: 'status', status: 'running' });
    await settle();
    assert.equal(t.cmds('panel_subscribe').length, 2);

    t.state.hold = true;
    const off = a.subscribe('label', 5, () => {});
    await settle();
    off();
    t.release();
    await settle();
    await settle();
    assert.deepEqual(t.cmds('panel_unsubscribe').map((c) => (c.payload || c).subId), ['ps-2']);
    assert.equal(t.C.vedavedPanelBus.state.slots.has('label'), false);
    a.stop();
  } finally {
    t.p.close();
  }
});

test('the catalogue is re-read on every call and empty when the graph is missing or fails', () => {
  const t = page();
  try {
    const a = t.C.VedavedProvider({ graphItemId: 'g1' });
    const cat = a.catalog();
    assert.equal(cat.length, 4);
    cat[0].name = 'changed';
    assert.equal(a.catalog()[0].name, 'power');
    assert.equal(a.getValue('eq.1k'), 0);
    assert.deepEqual(plain(t.C.VedavedProvider({ graphItemId: 'gone' }).catalog()), []);
    assert.deepEqual(plain(t.C.VedavedProvider({}).catalog()), []);
    t.graph.getPanelCatalog = () => { throw new Error('bad'); };
    assert.deepEqual(plain(a.catalog()), []);
    const idx = t.C.state.selectableItems.indexOf(t.graph);
    t.C.state.selectableItems.splice(idx, 1);
    assert.deepEqual(plain(a.catalog()), []);
  } finally {
    t.p.close();
  }
});
