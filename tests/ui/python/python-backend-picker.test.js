'use strict';
// The editor's back-end picker and board file menu over a fake bridge and a stand-in board
// scan: the name rule for New, the picker's rows and rescan summary, switching back-ends,
// stale list replies, the starter code on a drive without code.py, reading, New and Save.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const layoutStubs = require('./codemirror-layout.js');

let app;
let C;
let scanResult;
const toasts = [];
const calls = [];
let listReply;
let files;

test.before(async () => {
  app = loadApp({ beforeScripts: layoutStubs });
  C = app.C;
  C.showToast = (text, opts) => { toasts.push([text, opts && opts.type]); };
  // The real board back-end stays registered; only its scan is stood in for.
  const board = C.pythonBackends.get('circuitpython-board');
  board.scan = () => Promise.resolve(scanResult);
  board.detect = () => Promise.resolve({ found: true, label: 'board' });
  files = {};
  Object.assign(app.window.electronAPI, {
    boardListPy: (mount) => { calls.push(['list', mount]); return listReply ? listReply(mount) : Promise.resolve({ ok: true, files: Object.keys(files) }); },
    boardReadMount: (mount, name) => {
      calls.push(['read', mount, name]);
      return Promise.resolve(name in files ? { ok: true, data: files[name] } : { ok: false, code: 'not-found', error: 'no such file' });
    },
    boardDeployFile: (mount, name, data) => { calls.push(['write', mount, name, data]); files[name] = data; return Promise.resolve({ ok: true }); },
  });
  // The start-up page load clears the page once; items are made after it.
  await sleep(50);
});
test.after(() => app.close());

const reset = (result, driveFiles) => {
  scanResult = result;
  files = Object.assign({}, driveFiles || {});
  toasts.length = 0;
  calls.length = 0;
  listReply = null;
};
const drive = (mount) => ({ path: null, mountPath: mount, boardId: 'pico', label: `Pico (${mount} CIRCUITPY drive)` });
const editor = () => C.createPythonIde(100, 100, 560, 420, {});
const ui = (item) => C.pythonBackendPicker.controlsOf(item);
const text = (item) => C.pythonIde.editorOf(item).getValue();
const choose = async (item, value) => {
  const s = ui(item).select;
  s.value = value;
  s.dispatchEvent(new app.window.Event('change'));
  await sleep(5);
};
const menuLabels = (item) => Array.from(ui(item).fileSelect.options).map((o) => o.textContent);

test('board file names for New: the stored form or refused', () => {
  const norm = C._pythonPicker.normalizeBoardFileName;
  const cases = [
    ['lib\\x.py', 'lib/x.py'], ['LIB/pkg/a.py', 'lib/pkg/a.py'], ['  main.py ', 'main.py'], ['A.PY', 'A.PY'],
    ['C:/a.py', null], ['/a.py', null], ['foo/a.py', null], ['lib/a/b/c.py', null], ['lib/../a.py', null],
    ['a.txt', null], ['', null], ['lib//a.py', null], ['lib/a?.py', null], ['lib/./a.py', null], ['a\u0007.py', null],
  ];
  cases.forEach(([input, want]) => assert.equal(norm(input), want, input));
});

test('no board: the disabled row, and rescan reports ports and drives', async () => {
  reset({ boards: [], portCount: 0, driveCount: 0, serialError: null });
  const item = editor();
  await sleep(5);
  const none = Array.from(ui(item).select.options).find((o) => o.value === 'board:none');
  assert.equal(none.textContent, 'No CircuitPython board detected');
  assert.equal(none.disabled, true);
  assert.equal(ui(item).select.value, 'local-cpython');
  await C.pythonBackendPicker.rescan(item);
  assert.deepEqual(toasts.pop(), ['No board found (0 serial ports, 0 CIRCUITPY drives)', 'info']);
  scanResult = { boards: [], portCount: 1, driveCount: 0, serialError: 'EACCES' };
  await C.pythonBackendPicker.rescan(item);
  assert.deepEqual(toasts.pop(), ['No board found (1 serial port, 0 CIRCUITPY drives) - serial unavailable: EACCES', 'info']);
  scanResult = { boards: [drive('/m/a'), drive('/m/b')], portCount: 0, driveCount: 2 };
  await C.pythonBackendPicker.rescan(item);
  assert.deepEqual(toasts.pop(), ['Found 2 boards', 'success']);
  assert.ok(Array.from(ui(item).select.options).some((o) => o.value === 'board:drive:/m/b'));
});

test('a drive without code.py and the starter code: "code.py (new)", the toast, no read', async () => {
  reset({ boards: [drive('/m/a')], portCount: 0, driveCount: 1 }, { 'lib/x.py': 'X = 1\n' });
  const item = editor();
  await sleep(5);
  await choose(item, 'board:drive:/m/a');
  assert.equal(item._backendId, 'circuitpython-board');
  assert.equal(item._boardMount, '/m/a');
  assert.deepEqual(menuLabels(item), ['code.py (new)', 'lib/x.py']);
  assert.equal(ui(item).fileSelect.hidden, false);
  assert.equal(ui(item).newBtn.hidden, false);
  assert.ok(toasts.some(([t]) => t === 'No code.py on the board yet. Run will create it.'));
  assert.deepEqual(calls.map((c) => c[0]), ['list']);
  assert.equal(item._boardFile, 'code.py');
  assert.equal(text(item), C.pythonIde.STARTER);

  // Choosing an existing file reads it in as one undoable replacement.
  ui(item).fileSelect.value = 'lib/x.py';
  ui(item).fileSelect.dispatchEvent(new app.window.Event('change'));
  await sleep(5);
  assert.equal(text(item), 'X = 1\n');
  assert.equal(item._boardFile, 'lib/x.py');
  assert.equal(C.peekUndo().type, 'editPythonIde');

  // Local CPython hides the menu, New and Save and forgets the board.
  await choose(item, 'local-cpython');
  assert.equal(item._backendId, 'local-cpython');
  assert.equal(item._boardMount, null);
  assert.equal(item._boardFile, null);
  assert.equal(ui(item).fileSelect.hidden, true);
  assert.equal(ui(item).newBtn.hidden, true);
  assert.equal(ui(item).saveBtn.hidden, true);
});

test('a drive with code.py loads it; another mount forgets the board file', async () => {
  reset({ boards: [drive('/m/a'), drive('/m/b')], portCount: 0, driveCount: 2 }, { 'code.py': 'print(1)\n', 'boot.py': '' });
  const item = editor();
  await sleep(5);
  await choose(item, 'board:drive:/m/a');
  assert.equal(text(item), 'print(1)\n');
  assert.deepEqual(menuLabels(item), ['code.py', 'boot.py']);
  item._boardFile = 'boot.py';
  C.pythonBackendPicker.apply(item, 'circuitpython-board', { mountPath: '/m/b' });
  assert.equal(item._boardFile, null);
  await sleep(5);
  // The editor holds its own code now: code.py stays selected, nothing is read over it.
  assert.equal(item._boardFile, 'code.py');
  assert.deepEqual(calls.filter((c) => c[0] === 'read').length, 1);
  assert.ok(toasts.some(([t]) => t === 'Use the file menu to load the board copy.'));
});

test('a list reply after a switch of back-end is ignored', async () => {
  reset({ boards: [drive('/m/a')], portCount: 0, driveCount: 1 }, { 'code.py': 'late\n' });
  let release;
  listReply = () => new Promise((r) => { release = () => r({ ok: true, files: ['code.py'] }); });
  const item = editor();
  await sleep(5);
  await choose(item, 'board:drive:/m/a');
  await choose(item, 'local-cpython');
  release();
  await sleep(5);
  assert.equal(ui(item).fileSelect.options.length, 0);
  assert.equal(ui(item).fileSelect.hidden, true);
  assert.equal(text(item), C.pythonIde.STARTER);
  assert.equal(calls.filter((c) => c[0] === 'read').length, 0);
});

test('New and Save: refused names keep the panel, a new name is written on Save only', async () => {
  reset({ boards: [drive('/m/a')], portCount: 0, driveCount: 1 }, { 'code.py': 'print(1)\n' });
  const item = editor();
  await sleep(5);
  await choose(item, 'board:drive:/m/a');
  ui(item).newBtn.click();
  const panel = item.el.querySelector('.python-ide-new-panel');
  assert.ok(panel);
  assert.equal(panel.querySelector('.python-ide-new-title').textContent, 'New board file');
  const input = panel.querySelector('input');
  assert.equal(input.placeholder, 'lib/name.py');
  input.value = 'foo/a.py';
  input.dispatchEvent(new app.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.deepEqual(toasts.pop(), ['Use name.py, lib/name.py, or lib/package/name.py.', 'error']);
  assert.ok(item.el.querySelector('.python-ide-new-panel'));
  input.value = 'lib\\util.py';
  input.dispatchEvent(new app.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.equal(item.el.querySelector('.python-ide-new-panel'), null);
  assert.equal(text(item), '# lib/util.py\n');
  assert.equal(item._boardFile, 'lib/util.py');
  assert.ok(menuLabels(item).includes('lib/util.py (new)'));
  assert.equal(calls.filter((c) => c[0] === 'write').length, 0);

  C.pythonIde.applyCode(item, 'X = 2\n');
  await C.pythonBoardFiles.save(item);
  assert.deepEqual(calls.filter((c) => c[0] === 'write'), [['write', '/m/a', 'lib/util.py', 'X = 2\n']]);
  assert.deepEqual(toasts.pop(), ['Saved lib/util.py on the board.', 'success']);
  assert.ok(menuLabels(item).includes('lib/util.py'));
  assert.equal(ui(item).fileSelect.value, 'lib/util.py');

  // Escape closes the panel; New naming a file on the drive reads it.
  ui(item).newBtn.click();
  const again = item.el.querySelector('.python-ide-new-panel input');
  again.dispatchEvent(new app.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(item.el.querySelector('.python-ide-new-panel'), null);
  C.pythonBoardFiles.openNew(item);
  C.pythonBoardFiles.confirmNew(item, 'CODE.py');
  await sleep(5);
  assert.equal(text(item), 'print(1)\n');
  assert.equal(item._boardFile, 'code.py');
});

test('missing bridge members and failed replies give their error toasts', async () => {
  reset({ boards: [drive('/m/a')], portCount: 0, driveCount: 1 }, {});
  const item = editor();
  await sleep(5);
  await choose(item, 'board:drive:/m/a');
  const saved = Object.assign({}, app.window.electronAPI);
  try {
    app.window.electronAPI.boardDeployFile = () => Promise.resolve({ ok: false, error: 'disk full' });
    await C.pythonBoardFiles.save(item);
    assert.deepEqual(toasts.pop(), ['Could not save code.py: disk full', 'error']);
    delete app.window.electronAPI.boardDeployFile;
    await C.pythonBoardFiles.save(item);
    assert.deepEqual(toasts.pop(), ['Could not save code.py: board write unavailable', 'error']);
    delete app.window.electronAPI.boardReadMount;
    await C.pythonBoardFiles.read(item, 'lib/a.py');
    assert.deepEqual(toasts.pop(), ['Could not read lib/a.py: board read unavailable', 'error']);
    assert.equal(item._boardFile, 'code.py');
    app.window.electronAPI.boardListPy = () => Promise.resolve({ ok: false, code: 'not-a-drive' });
    await C.pythonBoardFiles.load(item);
    assert.deepEqual(toasts.pop(), ['Could not list CIRCUITPY files: not-a-drive', 'error']);
    delete app.window.electronAPI.boardListPy;
    await C.pythonBoardFiles.load(item);
    assert.deepEqual(toasts.pop(), ['Could not list CIRCUITPY files: board list unavailable', 'error']);
  } finally {
    Object.assign(app.window.electronAPI, saved);
  }
});
