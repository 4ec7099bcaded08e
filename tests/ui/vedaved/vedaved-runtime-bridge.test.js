'use strict';
// The runtime bridge over a fake bridge object and a fake editor: Run and Stop, adoption,
// events to the editor and the log, tunable debounce and the 500-row log.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

const plain = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const tick = () => sleep(0);

let app;
test.before(() => { app = loadApp(); });
test.after(() => app.close());

function fakeEditor() {
  const calls = [];
  const editor = { sink: null };
  for (const name of ['resetAllStatus', 'pushData', 'highlightStatus', 'highlightError', 'flashConfigEvent']) {
    editor[name] = (...args) => calls.push([name, ...plain(args)]);
  }
  editor.getSpec = () => ({ vedavedGraphVersion: 2, nodes: [{ id: 'n', type: 't', config: {} }], edges: [] });
  editor.setTunableSink = (fn) => { editor.sink = fn; };
  return { editor, calls };
}

// Installs a bridge object whose members answer from `answers`; returns its calls and a way to
// fire vedaved events.
function fakeApi(answers) {
  const calls = [];
  const listeners = [];
  const api = {};
  for (const [name, answer] of Object.entries(answers)) {
    api[name] = (...args) => {
      calls.push([name, ...plain(args)]);
      return typeof answer === 'function' ? answer(...args) : Promise.resolve(answer);
    };
  }
  api.onVedavedEvent = (cb) => {
    listeners.push(cb);
    return () => listeners.splice(listeners.indexOf(cb), 1);
  };
  app.window.electronAPI = api;
  return { calls, fire: (ev) => listeners.slice().forEach((cb) => cb(ev)), listeners };
}

function ui(extra) {
  const d = app.document;
  const el = (tag) => d.body.appendChild(d.createElement(tag));
  const phone = el('div');
  const label = phone.appendChild(d.createElement('span'));
  label.className = 'cg-phone-status-label';
  return {
    runBtn: el('button'), stopBtn: el('button'), statusEl: el('div'), logListEl: el('div'),
    logClearEl: el('button'), phoneStatusEl: phone, ...extra,
  };
}

const rows = (u) => Array.from(u.logListEl.children).map((r) => r.querySelector('.cg-log-body').textContent);
const idle = { state: 'idle', startedAt: null, graphId: null, nodeCount: 0, phoneState: null };

test('Run starts the graph with the run-only keys, Stop ends it, events drive the log', async () => {
  const { calls, fire } = fakeApi({
    vedavedStatus: idle,
    vedavedStart: { ok: true, graphId: 'vg-0000abcd', nodeCount: 1 },
    vedavedStop: { ok: true },
  });
  const { editor, calls: ed } = fakeEditor();
  const running = [];
  const u = ui({ getCadItemId: () => null, getLlmConfig: () => ({ baseUrl: 'http://127.0.0.1:1234/v1' }), onRunningChange: (v) => running.push(v) });
  const h = app.C.vedavedRuntimeBridge.attach(editor, u);
  await tick();
  assert.equal(u.statusEl.textContent, 'idle');
  assert.equal(u.stopBtn.disabled, true);
  assert.equal(u.phoneStatusEl.querySelector('.cg-phone-status-label').textContent, 'Phone: offline');
  u.runBtn.click();
  await tick();
  await tick();
  const start = calls.find((c) => c[0] === 'vedavedStart');
  assert.equal(start[1]._cadItemId, '');
  assert.deepEqual(start[1]._llm, { baseUrl: 'http://127.0.0.1:1234/v1', defaultModel: '' });
  assert.equal(u.statusEl.textContent, 'running vg-0000abcd');
  assert.ok(u.statusEl.classList.contains('cg-status-running'));
  assert.equal(u.runBtn.disabled, true);
  assert.equal(h.isRunning(), true);
  assert.deepEqual(running, [true]);
  assert.deepEqual(rows(u), ['[started] graph=vg-0000abcd nodes=1']);

  fire({ type: 'data', instanceId: 'sc', values: [1] });
  fire({ type: 'value', channel: 5, value: 42 });
  fire({ type: 'cad' });
  fire({ type: 'status', nodeId: '@vedaved/nodes-stdlib/sim-daq', instanceId: 's1', state: 'ok', text: 'sine @ 20Hz' });
  fire({ type: 'error', nodeId: 'p/x', instanceId: 'x1', message: '<b>bad</b>' });
  fire({ type: 'config', nodeId: 'a/b', instanceId: 'b1', changedKeys: ['amplitude', 'offset'], newValues: { amplitude: 3 } });
  fire({ type: 'log', level: 'warn', nodeId: 'a/logger', instanceId: 'l1', message: 'careful', timestamp: new Date(2026, 0, 1, 3, 4, 5, 6).getTime() });
  fire({ type: 'log', message: 'plain' });
  fire({ type: 'phone-bridge', state: 'connecting' });
  fire({ type: 'mystery', x: 1 });
  fire(null);
  assert.equal(h.getBridgeValue(5), 42);
  assert.equal(h.getBridgeValue('5'), 42);
  assert.equal(h.getBridgeValue(null), undefined);
  assert.deepEqual(rows(u).slice(1), [
    '[status] sim-daq#s1 = ok (sine @ 20Hz)',
    '[error] x#x1: <b>bad</b>',
    '[config] b#b1 { amplitude, offset }',
    '[warn] logger#l1 careful',
    '[info] plain',
    '{"type":"phone-bridge","state":"connecting"}',
    '{"type":"mystery","x":1}',
  ]);
  assert.equal(u.logListEl.querySelector('b'), null, 'texts never become markup');
  const classes = Array.from(u.logListEl.children).map((r) => r.className);
  assert.equal(classes[4], 'cg-log-row cg-log-warn');
  assert.equal(classes[2], 'cg-log-row cg-log-error');
  assert.equal(u.logListEl.children[4].querySelector('.cg-log-time').textContent, '03:04:05.006');
  assert.equal(u.logListEl.children[5].querySelector('.cg-log-time').textContent, '');
  assert.ok(u.phoneStatusEl.classList.contains('cg-phone-connecting'));
  assert.deepEqual(ed.map((c) => c[0]), ['resetAllStatus', 'pushData', 'highlightStatus', 'highlightError', 'flashConfigEvent']);
  assert.deepEqual(ed[1], ['pushData', 'sc', { type: 'data', instanceId: 'sc', values: [1] }]);

  u.stopBtn.click();
  await tick();
  await tick();
  assert.equal(u.statusEl.textContent, 'idle');
  assert.equal(h.isRunning(), false);
  fire({ type: 'stopped', graphId: 'vg-0000abcd', reason: 'user' });
  assert.equal(u.statusEl.textContent, 'idle (user)');
  assert.equal(h.getBridgeValue(5), undefined);
  assert.equal(ed.at(-1)[0], 'resetAllStatus');
  assert.deepEqual(running, [true, false]);
  u.logClearEl.click();
  assert.equal(u.logListEl.children.length, 0);
  h.destroy();
});

test('a "stopped" event that lands before the Stop reply keeps its reason', async () => {
  let fireRef = null;
  const { fire } = fakeApi({
    vedavedStatus: idle,
    vedavedStart: { ok: true, graphId: 'vg-0000abcd', nodeCount: 1 },
    vedavedStop: () => {
      fireRef({ type: 'stopped', graphId: 'vg-0000abcd', reason: 'user' });
      return Promise.resolve({ ok: true });
    },
  });
  fireRef = fire;
  const running = [];
  const u = ui({ onRunningChange: (v) => running.push(v) });
  const h = app.C.vedavedRuntimeBridge.attach(fakeEditor().editor, u);
  await tick();
  u.runBtn.click();
  await tick();
  await tick();
  u.stopBtn.click();
  await tick();
  await tick();
  assert.equal(u.statusEl.textContent, 'idle (user)');
  assert.deepEqual(running, [true, false]);
  assert.equal(u.runBtn.disabled, false);
  h.destroy();
});

test('failures become status texts and error rows', async () => {
  const table = [
    [{ vedavedStart: { ok: false, code: 'sidecar-unavailable', message: 'Node sidecar is not running' } }, 'start failed (sidecar-unavailable)', 'Node sidecar is not running'],
    [{ vedavedStart: { ok: false } }, 'start failed', 'unknown error'],
    [{ vedavedStart: () => Promise.reject(new Error('boom')) }, 'start crashed', 'boom'],
    [{}, 'runtime unavailable', null],
  ];
  for (const [answers, status, row] of table) {
    fakeApi(answers);
    const u = ui();
    const warn = app.window.console.warn;
    app.window.console.warn = () => {};
    const h = app.C.vedavedRuntimeBridge.attach(fakeEditor().editor, u);
    app.window.console.warn = warn;
    assert.equal(await h.run(), false);
    assert.equal(u.statusEl.textContent, status);
    assert.ok(u.statusEl.classList.contains('cg-status-error'));
    assert.equal(u.runBtn.disabled, false);
    if (row) assert.deepEqual(rows(u), [`[error] _runtime#: ${row}`]);
    h.destroy();
  }
  const { calls } = fakeApi({ vedavedStart: { ok: true, graphId: 'g' }, vedavedStop: { ok: false, code: 'sidecar-rpc-failed' } });
  const u = ui();
  const h = app.C.vedavedRuntimeBridge.attach(fakeEditor().editor, u);
  await h.run();
  u.stopBtn.click();
  await tick();
  assert.equal(u.statusEl.textContent, 'stop failed (sidecar-rpc-failed)');
  assert.equal(calls.filter((c) => c[0] === 'vedavedStop').length, 1);
  h.destroy();
});

test('already running: adopt on Run, refuse with ifIdle, adopt at attach', async () => {
  const { calls } = fakeApi({
    vedavedStatus: { ...idle, state: 'running', graphId: 'vg-1', phoneState: 'connected' },
    vedavedStart: { ok: false, code: 'already-running' },
  });
  const u = ui();
  const h = app.C.vedavedRuntimeBridge.attach(fakeEditor().editor, u);
  await tick();
  await tick();
  assert.equal(u.statusEl.textContent, 'running vg-1');
  assert.equal(u.stopBtn.disabled, false);
  assert.ok(u.phoneStatusEl.classList.contains('cg-phone-connected'));
  h.destroy();

  const u2 = ui();
  app.window.electronAPI.vedavedStatus = () => Promise.resolve({ ...idle, state: 'running' });
  const h2 = app.C.vedavedRuntimeBridge.attach(fakeEditor().editor, u2);
  await tick();
  await tick();
  const before = calls.length;
  assert.equal(await h2.run({ ifIdle: true }), true, 'already adopted at attach');
  h2.destroy();
  const h3 = app.C.vedavedRuntimeBridge.attach(fakeEditor().editor, ui());
  // Not yet adopted (the status answer is still on its way): ifIdle refuses without a start.
  assert.equal(await h3.run({ ifIdle: true }), false);
  assert.equal(calls.slice(before).filter((c) => c[0] === 'vedavedStart').length, 0);
  h3.destroy();

  app.window.electronAPI.vedavedStatus = () => Promise.resolve(idle);
  const u4 = ui();
  const h4 = app.C.vedavedRuntimeBridge.attach(fakeEditor().editor, u4);
  assert.equal(await h4.run(), true);
  assert.equal(u4.statusEl.textContent, 'running (already active)');
  assert.deepEqual(rows(u4), ['[warn] _runtime graph already running - synced UI; click Stop to end it']);
  assert.equal(u4.logListEl.children[0].className, 'cg-log-row cg-log-warn');
  h4.destroy();
});

test('tunable edits are debounced per field and stop with the run', async () => {
  const { calls, fire } = fakeApi({
    vedavedStart: { ok: true, graphId: 'g' },
    vedavedTunableSet: (id, field) => Promise.resolve(field === 'bad' ? { ok: false, code: 'not-tunable', message: 'no' } : { ok: true }),
  });
  const { editor } = fakeEditor();
  const u = ui();
  const h = app.C.vedavedRuntimeBridge.attach(editor, u);
  assert.equal(editor.sink, null);
  await h.run();
  editor.sink('s1', 'amplitude', 1);
  editor.sink('s1', 'amplitude', 2);
  editor.sink('s1', 'amplitude', 3);
  editor.sink('s1', 'offset', 9);
  editor.sink('s1', 'bad', 0);
  await sleep(200);
  const sent = calls.filter((c) => c[0] === 'vedavedTunableSet').map((c) => c.slice(1));
  assert.deepEqual(sent, [['s1', 'amplitude', 3], ['s1', 'offset', 9], ['s1', 'bad', 0]]);
  assert.equal(rows(u).at(-1), '[error] _runtime#s1: tunable-set failed: not-tunable / no');
  editor.sink('s1', 'amplitude', 7);
  fire({ type: 'stopped', graphId: 'g', reason: 'shutdown' });
  await sleep(200);
  assert.equal(calls.filter((c) => c[0] === 'vedavedTunableSet').length, 3, 'no stale edit after stop');
  assert.equal(u.statusEl.textContent, 'idle (shutdown)');
  h.destroy();
});

test('the 501st row removes the first; destroy unsubscribes', async () => {
  const { fire, listeners } = fakeApi({});
  const warn = app.window.console.warn;
  const warnings = [];
  app.window.console.warn = (...a) => warnings.push(a.join(' '));
  const u = ui();
  const h = app.C.vedavedRuntimeBridge.attach(fakeEditor().editor, u);
  app.window.console.warn = warn;
  assert.deepEqual(warnings, ['[vedaved-runtime-bridge] electronAPI.vedaved* missing - bridge inactive']);
  for (let i = 1; i <= 501; i += 1) fire({ type: 'log', message: `row ${i}` });
  assert.equal(u.logListEl.children.length, 500);
  assert.equal(rows(u)[0], '[info] row 2');
  h.destroy();
  assert.equal(listeners.length, 0);
});
