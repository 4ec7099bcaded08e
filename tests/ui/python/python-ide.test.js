'use strict';
// The Python editor item over a stand-in back-end: inputs, handlers and the run's end, the
// port table, figure slots and chart spawning, auto re-runs, code replacement with undo,
// saving, the pop-out and the output pane's limits.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

const plain = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// CodeMirror measures text through ranges, which jsdom does not lay out.
function layoutStubs(w) {
  const zero = () => ({ left: 0, right: 0, top: 0, bottom: 0, width: 0, height: 0 });
  w.Range.prototype.getBoundingClientRect = zero;
  w.Range.prototype.getClientRects = () => ({ length: 0, item: () => null });
}

// A back-end whose runs stay open until the test ends them through runs[i].h.
function fakeBackend(id = 'local-cpython') {
  const runs = [];
  const stops = [];
  return {
    runs,
    stops,
    backend: {
      label: 'Fake',
      capabilities: { stop: true, detect: true, reset: id === 'pyodide', figures: true, board: false },
      detect: () => Promise.resolve({ found: true, label: `Fake ${id}` }),
      run(item, code, inputs, h) {
        const handle = { id: `${id}_${runs.length + 1}`, backendId: id };
        runs.push({ item, code, inputs: plain(inputs), h, handle });
        return handle;
      },
      stop(handle) { stops.push(handle.id); return Promise.resolve(true); },
      reset() { return Promise.resolve(true); },
    },
  };
}

let app;
let C;
let fake;
const writes = [];
test.before(() => {
  app = loadApp({ beforeScripts: layoutStubs, api: { pythonSessionWrite: (id, line) => { writes.push([id, JSON.parse(line)]); return Promise.resolve({ success: true }); } } });
  C = app.C;
  fake = fakeBackend();
  C.pythonBackends.register('local-cpython', fake.backend);
});
test.after(() => app.close());

const paneText = (item) => {
  C._pythonIde.live.get(item).pane.flush();
  return item.el.querySelector('.python-ide-output').textContent;
};
const editor = (opts) => C.createPythonIde(100, 100, 560, 420, opts || {});

test('a new editor: starter code, defaults, and what a page save keeps', async () => {
  const item = editor();
  assert.equal(item.code, C.pythonIde.STARTER);
  assert.equal(item._autoRun, true);
  assert.equal(item._backendId, 'local-cpython');
  assert.ok(item.el.querySelector('.CodeMirror'));
  assert.equal(C.peekUndo().type, 'create');
  await sleep(0);
  assert.equal(item.el.querySelector('.python-ide-status').textContent, 'Fake local-cpython');
  item._sessionBinds.push({ name: 'status', kind: 'text', id: 'text_1' });
  const entry = plain(C.snapshotItem(item));
  assert.equal(entry.code, C.pythonIde.STARTER);
  assert.equal(entry.autoRun, true);
  assert.deepEqual(entry.sessionBinds, [{ name: 'status', kind: 'text', id: 'text_1' }]);
  assert.equal(entry.stdoutBuf, undefined);
  const back = C.itemTypes['python-ide'].deserialize(Object.assign(entry, { id: 'python-ide_900', autoRun: false }));
  assert.equal(back._autoRun, false);
  assert.equal(C.pythonIde.editorOf(back).getValue(), C.pythonIde.STARTER);
});

test('a run takes wired values as inputs and ends with the exit note', async () => {
  const item = editor({ code: 'print(1)' });
  const a = C.createFinalizedTextBox(0, 0, 100, 40, '12', '#fff');
  const b = C.createFinalizedTextBox(0, 60, 100, 40, 'x', '#fff');
  C.addConnection(a.id, item.id, null, { name: 'n' });
  C.addConnection(b.id, item.id, null, {});
  const before = fake.runs.length;
  assert.equal(C.pythonIde.runScript(item), true);
  const run = fake.runs[before];
  assert.equal(run.code, 'print(1)');
  assert.deepEqual(run.inputs, { argv: ['12', 'x'], named: { n: '12' }, stdin: '12\nx' });
  assert.equal(item._running, true);
  assert.equal(item.el.querySelector('.python-ide-run').disabled, true);
  assert.equal(item.el.querySelector('.python-ide-status').textContent, 'Running...');
  run.h.onStdout('hello\n');
  run.h.onStderr('oops\n');
  run.h.onExit(0);
  assert.match(paneText(item), /hello\noops\n\n\[process exited with code 0\]\n$/);
  assert.equal(item._running, false);
  assert.match(item.el.querySelector('.python-ide-status').textContent, / \| 2 inputs$/);
  // Events of a run that ended change nothing.
  run.h.onStdout('late');
  assert.equal(item._stdoutBuf, 'hello\n');
});

test('the ports: stdout by default, stderr, exit and the chart slots', () => {
  const item = editor();
  const port = (p) => C._pythonIde.portValue(item, p);
  assert.equal(port('EXIT'), '');
  C.pythonIde.runScript(item);
  const run = fake.runs[fake.runs.length - 1];
  run.h.onStdout('out\n');
  run.h.onStderr('err\n');
  run.h.onExit(0);
  for (const p of ['result', ' Out ', '', 'stdout']) assert.equal(port(p), 'out\n', p);
  assert.equal(port('Err'), 'err\n');
  assert.equal(port('EXIT'), 0);
  assert.equal(C.dataFlow.getItemOutput(item, 'code'), '0');
  assert.equal(port('chart'), '');
});

test('figure slots: clamped indexes, replacement note, slot 0 clears the rest', () => {
  const item = editor();
  C.pythonIde.runScript(item);
  const run = fake.runs[fake.runs.length - 1];
  const fig = (idx, title) => run.h.onFigure({ kind: 'series', data: JSON.stringify({ vantrelChart: 1, chartIndex: idx, title }) });
  fig(7, 'a');
  assert.equal(JSON.parse(item._chartPayloads[3]).title, 'a');
  fig(-2, 'b');
  assert.equal(JSON.parse(item._chartPayloads[0]).title, 'b');
  fig(1, 'c');
  fig(2, 'd');
  fig(2, 'e');
  assert.match(paneText(item), /\[figure\] later figure replaced slot 2\n/);
  assert.equal(JSON.parse(C._pythonIde.portValue(item, 'plot3')).title, 'e');
  fig(0, 'f');
  assert.deepEqual(plain(item._chartPayloads.map((p) => (p ? JSON.parse(p).title : ''))), ['f', '', '', '']);
  assert.equal(C._pythonIde.portValue(item, 'figure'), item._chartPayload);
  run.h.onFigure({ kind: 'png', data: 'AAAA' });
  assert.equal(JSON.parse(item._chartPayloads[0]).title, 'f');
  run.h.onExit(0);
});

test('charts are spawned beside the editor for slots with no wire, wired by name', () => {
  const item = editor();
  item._backendId = 'pyodide';
  const made = C.pythonIde.spawnCharts(item, 2);
  assert.equal(made.length, 2);
  assert.equal(made[0].x, item.x + item.w + 40);
  assert.equal(made[1].y, item.y + (C.charts.DEFAULT_H + 16));
  const names = C.getConnectionsFromItem(item.id).map((v) => v.conn.name);
  assert.deepEqual(plain(names), ['chart', 'chart2']);
  assert.ok(C.getConnectionsFromItem(item.id).every((v) => v.conn.showName));
  assert.equal(C.peekUndo().type, 'createConnection');
  assert.equal(C.pythonIde.spawnCharts(item, 2).length, 0);
  // Outside Pyodide nothing is spawned without a chart wire.
  const local = editor();
  assert.equal(C.pythonIde.spawnCharts(local, 1).length, 0);
});

test('Auto: a wired change runs once after 400 ms, never during a run', async () => {
  const item = editor();
  const handler = C.itemTypes['python-ide'];
  const before = fake.runs.length;
  handler.onUpstreamChanged(item, {});
  handler.onUpstreamChanged(item, {});
  await sleep(450);
  assert.equal(fake.runs.length, before + 1);
  handler.onUpstreamChanged(item, {});
  await sleep(450);
  assert.equal(fake.runs.length, before + 1, 'a change during a run starts none');
  fake.runs[before].h.onExit(0);
  item.el.querySelector('.python-ide-auto').click();
  assert.equal(item._autoRun, false);
  handler.onUpstreamChanged(item, {});
  await sleep(450);
  assert.equal(fake.runs.length, before + 1);
});

test('a new run replaces the current one; errors toast; removal stops the run', () => {
  const item = editor();
  C.pythonIde.runScript(item);
  const first = fake.runs[fake.runs.length - 1];
  C.pythonIde.runScript(item);
  const second = fake.runs[fake.runs.length - 1];
  assert.ok(fake.stops.includes(first.handle.id));
  first.h.onStdout('old\n');
  first.h.onError('old failure');
  assert.equal(item._stdoutBuf, '');
  assert.equal(item._running, true);
  second.h.onError('boom');
  assert.match(paneText(item), /\n\[error\] boom\n$/);
  assert.equal(item._running, false);
  C.pythonIde.runScript(item);
  const third = fake.runs[fake.runs.length - 1];
  C.removeItemFromScene(item);
  assert.ok(fake.stops.includes(third.handle.id));
  third.h.onStdout('after removal');
  assert.equal(item._stdoutBuf, '');
});

test('applyCode pushes one record for a change and none for the same code; undo and redo replay it', async () => {
  const item = editor({ code: 'a = 1\n' });
  const depth = () => C.state.undoStack.length;
  const d0 = depth();
  assert.equal(C.pythonIde.applyCode(item, 'b = 2\n'), true);
  assert.equal(C.pythonIde.applyCode(item, 'b = 2\n'), true);
  assert.equal(depth(), d0 + 1);
  assert.deepEqual(plain(C.peekUndo()), { type: 'editPythonIde', itemId: item.id, oldCode: 'a = 1\n', newCode: 'b = 2\n' });
  assert.equal(C.pythonIde.applyCode({ type: 'text' }, 'x'), false);
  await C.undoTypes.editPythonIde.undo(C.peekUndo());
  assert.equal(C.pythonIde.editorOf(item).getValue(), 'a = 1\n');
  await C.undoTypes.editPythonIde.redo(C.peekUndo());
  assert.equal(item.code, 'b = 2\n');
});

test('the pop-out edits a linked copy and mirrors the output; closing unlinks it', () => {
  const item = editor({ code: 'x = 1\n' });
  const pop = C.pythonIde.openPopout(item);
  assert.equal(C.pythonIde.openPopout(item), pop);
  assert.equal(pop.win.querySelector('.python-ide-popout-name').textContent, 'Python IDE');
  assert.equal(pop.win.querySelector('.python-ide-popout-close').title, 'Close (edits stay in the canvas item)');
  pop.cm.replaceRange('y = 2\n', { line: 1, ch: 0 });
  assert.equal(C.pythonIde.editorOf(item).getValue(), 'x = 1\ny = 2\n');
  assert.equal(item.code, 'x = 1\ny = 2\n');
  C.pythonIde.editorOf(item).undo();
  assert.equal(pop.cm.getValue(), 'x = 1\n');
  C.pythonIde.runScript(item);
  fake.runs[fake.runs.length - 1].h.onStdout('both\n');
  pop.pane.flush();
  assert.equal(pop.win.querySelector('.python-ide-output').textContent, 'both\n');
  pop.win.querySelector('.python-ide-popout-close').click();
  assert.equal(pop.win.isConnected, false);
  assert.deepEqual(plain(C._pythonIde.popoutPlace(1000, 900, 40)), { left: 140, top: 190 });
  assert.deepEqual(plain(C._pythonIde.popoutPlace(600, 400, 40)), { left: 20, top: 50 });
});

test('the output pane keeps its last characters behind a note; buffers keep their tail', () => {
  const el = app.document.createElement('div');
  const pane = C.pythonOutput.createPane(el, { limit: 10 });
  pane.append('0123456789', 'py-stdout');
  pane.append('abc', 'py-stderr');
  pane.flush();
  assert.equal(el.textContent, '[earlier output trimmed]3456789abc');
  pane.append('x'.repeat(50), 'py-stdout');
  pane.flush();
  assert.equal(el.textContent, `[earlier output trimmed]${'x'.repeat(10)}`);
  pane.clear();
  assert.equal(el.textContent, '');
  const buf = C.outputBlocks.createTail(80);
  for (let i = 0; i < 100; i += 1) buf.append('0123456789');
  assert.equal(buf.length, 80);
  assert.equal(buf.text, '0123456789'.repeat(8));
  buf.append('x'.repeat(200));
  assert.equal(buf.text, 'x'.repeat(80), 'one text longer than the limit keeps its tail');
});

test('the board hooks switch the back-end and mark the page dirty', () => {
  const item = editor();
  C.state.isDirty = false;
  item._selectBoard({ path: '/dev/ttyACM0', boardId: 'raspberry_pi_pico', mountPath: '/media/CIRCUITPY' });
  assert.deepEqual([item._backendId, item._boardPath, item._boardId, item._boardMount],
    ['circuitpython-board', '/dev/ttyACM0', 'raspberry_pi_pico', '/media/CIRCUITPY']);
  assert.equal(C.state.isDirty, true);
  item._selectLocalBackend();
  assert.equal(item._backendId, 'local-cpython');
  // Leaving the board forgets it.
  assert.equal(plain(C.snapshotItem(item)).boardId, null);
});
