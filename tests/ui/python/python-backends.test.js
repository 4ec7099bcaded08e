'use strict';
// The run back-ends over a fake bridge: the registry, the figure lines of local runs, event
// routing by run id, Pyodide starts, board scans, runs and stops, and shell quoting.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

const plain = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');
const tick = () => new Promise((r) => setTimeout(r, 0));

// A bridge whose python and board members answer from `answers` and whose listeners can be
// fired by the test.
function fakeBridge(answers = {}) {
  const calls = [];
  const listeners = {};
  const api = {};
  const member = (name) => (...args) => {
    calls.push({ name, args: plain(args) });
    const answer = answers[name];
    return Promise.resolve(typeof answer === 'function' ? answer(...args) : answer);
  };
  for (const name of ['pythonDetect', 'pythonRun', 'pythonKill', 'pythonReset', 'boardList',
    'boardOpen', 'boardWriteFile', 'boardSoftReboot', 'boardReplExecStream', 'boardReplExec',
    'boardInterrupt', 'boardDeployFile']) {
    if (name in answers) api[name] = member(name);
  }
  for (const name of ['onPythonStdout', 'onPythonStderr', 'onPythonExit', 'onPythonError',
    'onPythonSession', 'onPythonFigure', 'onBoardData']) {
    api[name] = (cb) => { (listeners[name] = listeners[name] || []).push(cb); };
  }
  const fire = (name, ...args) => { for (const cb of listeners[name] || []) cb(...args); };
  return { api, calls, fire, listeners };
}

function withBackends(answers, fn) {
  const bridge = fakeBridge(answers);
  const app = loadApp({ api: bridge.api });
  return Promise.resolve().then(() => fn(app.C, bridge, app)).finally(() => app.close());
}

// Handlers that record every call, in order.
function recorder() {
  const log = [];
  const h = {};
  for (const name of ['onStdout', 'onStderr', 'onExit', 'onError', 'onStart', 'onFigure', 'onSession']) {
    h[name] = (value) => log.push([name, plain(value)]);
  }
  return { h, log, text: () => log.filter(([n]) => n === 'onStdout').map(([, v]) => v).join('') };
}

test('the registry: labels, capabilities, unknown ids fall back to local, later registration wins', () =>
  withBackends({}, (C) => {
    const reg = C.pythonBackends;
    assert.equal(reg.DEFAULT_ID, 'local-cpython');
    assert.deepEqual(plain(reg.list().map((b) => [b.id, b.label, b.capabilities])), [
      ['local-cpython', 'Local CPython', { stop: true, detect: true, reset: false, figures: true, board: false }],
      ['circuitpython-board', 'CircuitPython (on board)', { stop: true, detect: true, reset: false, figures: false, board: true }],
      ['pyodide', 'Pyodide', { stop: true, detect: true, reset: true, figures: true, board: false }],
    ]);
    assert.equal(reg.get('nope').id, 'local-cpython');
    assert.equal(reg.has('nope'), false);
    reg.register('', { label: 'x' });
    reg.register('x', null);
    assert.equal(reg.has('x'), false);
    const mine = { label: 'Mine' };
    reg.register('pyodide', mine);
    assert.equal(reg.get('pyodide'), mine);
    assert.equal(mine.id, 'pyodide');
  }));

test('figure lines: parsed by prefix, split anywhere, bad Base64 stays text', () => withBackends({}, (C) => {
  const S = C.pythonFigureSentinel;
  const env = '{"vantrelChart":1,"series":[{"points":[[1,3]]}]}';
  const out = `before\n${S.PREFIX_JSON}${b64(env)}\nafter\n`;
  for (let cut = 0; cut <= out.length; cut += 1) {
    const decoder = S.createDecoder();
    let text = '';
    const figures = [];
    for (const part of [out.slice(0, cut), out.slice(cut)]) decoder.feed(part, (t) => { text += t; }, (f) => figures.push(plain(f)));
    decoder.flush((t) => { text += t; });
    assert.equal(text, 'before\nafter\n', `cut at ${cut}`);
    assert.deepEqual(figures, [{ kind: 'series', data: env }], `cut at ${cut}`);
  }
  const cases = [
    [`${S.PREFIX_SVG}${b64('<svg>é</svg>')}`, { kind: 'svg', data: '<svg>é</svg>' }],
    [`${S.PREFIX_PNG}iVBORw0KGgo=`, { kind: 'png', data: 'iVBORw0KGgo=' }],
    [`${S.PREFIX_SVG}${Buffer.from([0x3c, 0xe9, 0x3e]).toString('base64')}`, { kind: 'svg', data: '<é>' }],
    [`${S.PREFIX_SVG}not base64!`, null],
    [`${S.PREFIX_JSON}abc`, null],
    ['plain', null],
  ];
  for (const [line, expected] of cases) assert.deepEqual(plain(S.parseLine(line)), expected, line);
  assert.deepEqual(plain(S.decodeAll(`${S.PREFIX_SVG}%%%\r\nx\r\ntail`)), {
    text: `${S.PREFIX_SVG}%%%\nx\ntail`, figures: [],
  });
  const partial = S.decodeAll(`${S.PREFIX_SVG}${b64('<svg/>')}`);
  assert.deepEqual(plain(partial), { text: `${S.PREFIX_SVG}${b64('<svg/>')}`, figures: [] }, 'a partial last line is never a figure');
}));

test('figure lines: the lines between figures go on as one text, in order, nothing lost', () => withBackends({}, (C) => {
  const S = C.pythonFigureSentinel;
  const flood = 'y'.repeat(99) + '\n';
  const decoder = S.createDecoder();
  const calls = [];
  const onText = (t) => calls.push(['text', t]);
  const onFigure = (f) => calls.push(['figure', f.data]);
  decoder.feed(`${flood.repeat(500)}a\r\n${S.PREFIX_SVG}${b64('<svg/>')}\r\n${S.PREFIX_SVG}${b64('<g/>')}\nb\nc`, onText, onFigure);
  decoder.feed('d\n__VANTREL_FIG__x\ne\n', onText, onFigure);
  decoder.flush(onText);
  assert.deepEqual(calls, [
    ['text', `${flood.repeat(500)}a\n`],
    ['figure', '<svg/>'],
    ['figure', '<g/>'],
    ['text', 'b\n'],
    ['text', 'cd\n'],
    ['text', '__VANTREL_FIG__x\n'],
    ['text', 'e\n'],
  ]);
}));

test('local runs: ids, onStart, routing by id, the decoder flushed at exit, unknown ids ignored', () =>
  withBackends({ pythonRun: { success: true, interpreter: '/usr/bin/python3' } }, async (C, bridge) => {
    const local = C.pythonBackends.get('local-cpython');
    const a = recorder();
    const b = recorder();
    const inputs = { argv: ['1'], named: { x: '1' }, stdin: '1' };
    const ha = local.run({}, 'print(1)', inputs, a.h);
    const hb = local.run({}, 'print(2)', {}, b.h);
    assert.match(ha.id, /^py_\d+_1$/);
    assert.match(hb.id, /^py_\d+_2$/);
    assert.equal(ha.backendId, 'local-cpython');
    await tick();
    assert.deepEqual(bridge.calls[0], { name: 'pythonRun', args: [ha.id, 'print(1)', null, inputs] });
    bridge.fire('onPythonStdout', ha.id, `x\n${C.pythonFigureSentinel.PREFIX_JSON}${b64('{"vantrelChart":1}')}\npar`);
    bridge.fire('onPythonStderr', ha.id, 'warn');
    bridge.fire('onPythonStdout', 'py_0_99', 'nobody\n');
    bridge.fire('onPythonSession', ha.id, '{"op":1}');
    bridge.fire('onPythonExit', ha.id, 0);
    bridge.fire('onPythonExit', ha.id, 0);
    bridge.fire('onPythonError', hb.id, 'boom');
    assert.deepEqual(a.log, [
      ['onStart', { interpreter: '/usr/bin/python3' }],
      ['onStdout', 'x\n'],
      ['onFigure', { kind: 'series', data: '{"vantrelChart":1}' }],
      ['onStderr', 'warn'],
      ['onSession', '{"op":1}'],
      ['onStdout', 'par'],
      ['onExit', 0],
    ]);
    assert.deepEqual(b.log, [['onStart', { interpreter: '/usr/bin/python3' }], ['onError', 'boom']]);
    assert.equal(await local.stop(ha), false);
  }));

test('local detection and start failures give their labels and one onError', async () => {
  const cases = [
    [{ found: true, interpreter: '/usr/bin/python3', version: 'Python 3.11.2' }, 'Python 3.11.2'],
    [{ found: true, interpreter: '/x/python', version: null }, 'Python (/x/python)'],
    [{ found: false, interpreter: null, args: [], version: null }, 'Python not found on PATH'],
    [{ found: false, code: 'sidecar-unavailable' }, 'Python detection failed'],
    [() => { throw new Error('x'); }, 'Python detection failed'],
  ];
  for (const [reply, label] of cases) {
    await withBackends({ pythonDetect: reply }, async (C) => {
      assert.equal((await C.pythonBackends.get('local-cpython').detect({})).label, label);
    });
  }
  await withBackends({}, async (C) => {
    assert.equal((await C.pythonBackends.get('local-cpython').detect({})).label, 'Python detection unavailable');
  });
  await withBackends({ pythonRun: { success: false, error: 'sidecar-unavailable' } }, async (C, bridge) => {
    const r = recorder();
    const handle = C.pythonBackends.get('local-cpython').run({}, 'x', {}, r.h);
    await tick();
    await tick();
    bridge.fire('onPythonError', handle.id, 'late');
    assert.deepEqual(r.log, [['onError', 'sidecar-unavailable']]);
  });
});

test('pyodide runs: ids, full disk, cold starts, chunks unchanged, figures by event, reset', () =>
  withBackends({
    pythonRun: { success: true, cold: 1 },
    pythonDetect: { found: false, error: 'Pyodide failed to load' },
    pythonReset: { success: true },
  }, async (C, bridge) => {
    const pyd = C.pythonBackends.get('pyodide');
    assert.equal((await pyd.detect({})).label, 'Pyodide failed to load');
    const r = recorder();
    const handle = pyd.run({ _fullDisk: true }, 'print(45)', { argv: [] }, r.h);
    assert.match(handle.id, /^pyd_\d+_1$/);
    await tick();
    assert.deepEqual(bridge.calls.at(-1), {
      name: 'pythonRun', args: [handle.id, 'print(45)', null, { argv: [] }, 'pyodide', { fullDisk: true }],
    });
    bridge.fire('onPythonStdout', handle.id, `${C.pythonFigureSentinel.PREFIX_SVG}xx`);
    bridge.fire('onPythonFigure', handle.id, { kind: 'svg', data: '<svg/>' });
    bridge.fire('onPythonExit', handle.id, 0);
    assert.deepEqual(r.log, [
      ['onStart', { interpreter: 'pyodide', cold: true }],
      ['onStdout', `${C.pythonFigureSentinel.PREFIX_SVG}xx`],
      ['onFigure', { kind: 'svg', data: '<svg/>' }],
      ['onExit', 0],
    ]);
    assert.deepEqual(plain(await pyd.reset()), { success: true });
  }));

const LIST = {
  ports: [{ path: '/dev/ttyACM0' }, { path: '/dev/ttyUSB0' }],
  drives: [{ mountPath: '/media/u/CIRCUITPY' }, { mountPath: '/media/u/CIRCUITPY1' }],
  pairing: {
    pairs: [{ port: { path: '/dev/ttyACM0' }, drive: { mountPath: '/media/u/CIRCUITPY', boardId: 'feather', version: '9.0.0', boardName: 'Feather' }, confidence: 'serial-number' }],
    unpairedPorts: [{ path: '/dev/ttyUSB0', manufacturer: 'FTDI' }, { path: '/dev/ttyS9' }, { manufacturer: 'no path' }],
    unpairedDrives: [{ mountPath: '/media/u/CIRCUITPY1', boardId: 'pico' }, { mountPath: '/m/X' }],
  },
  serialError: null,
};

test('board scan builds paired, serial-only and drive-only entries with their labels', () =>
  withBackends({ boardList: LIST }, async (C) => {
    const board = C.pythonBackends.get('circuitpython-board');
    const result = plain(await board.scan());
    assert.equal(result.portCount, 2);
    assert.equal(result.driveCount, 2);
    assert.deepEqual(result.boards.map((b) => [b.path, b.mountPath, b.confidence, b.label]), [
      ['/dev/ttyACM0', '/media/u/CIRCUITPY', 'serial-number', 'CircuitPython 9.0.0 - Feather (/dev/ttyACM0)'],
      ['/dev/ttyUSB0', null, 'serial-only', 'FTDI serial board (/dev/ttyUSB0)'],
      ['/dev/ttyS9', null, 'serial-only', 'serial board (/dev/ttyS9)'],
      [null, '/media/u/CIRCUITPY1', 'drive-only', 'pico (/media/u/CIRCUITPY1 CIRCUITPY drive)'],
      [null, '/m/X', 'drive-only', 'CircuitPython board (/m/X CIRCUITPY drive)'],
    ]);
    assert.equal((await board.detect({ _boardPath: '/dev/ttyUSB0' })).label, 'FTDI serial board (/dev/ttyUSB0)');
    assert.equal((await board.listBoards()).length, 5);
  }));

test('board scan failures and empty lists', async () => {
  await withBackends({ boardList: { ok: false, error: 'x' } }, async (C) => {
    const board = C.pythonBackends.get('circuitpython-board');
    assert.deepEqual(plain(await board.scan()), { boards: [], portCount: 0, driveCount: 0, serialError: null });
    assert.equal((await board.detect({})).label, 'Board detection failed');
  });
  await withBackends({ boardList: { ports: [], drives: [], pairing: {}, serialError: 'udevadm missing' } }, async (C) => {
    const board = C.pythonBackends.get('circuitpython-board');
    assert.equal((await board.scan()).serialError, 'udevadm missing');
    assert.deepEqual(plain(await board.detect({})), { found: false, label: 'No CircuitPython board found', boards: [] });
  });
});

const settle = async () => { for (let i = 0; i < 10; i += 1) await tick(); };

test('a drive-paired board run writes, reboots, streams serial text and ends at the done text', () =>
  withBackends({
    boardOpen: { ok: true, sessionId: 's1', mountPath: '/media/u/CIRCUITPY' },
    boardWriteFile: { ok: true },
    boardSoftReboot: { ok: true },
  }, async (C, bridge) => {
    const board = C.pythonBackends.get('circuitpython-board');
    const item = { _boardPath: '/dev/ttyACM0', _boardId: 'feather', _boardFile: ' main.py ' };
    const r = recorder();
    const handle = board.run(item, 'print(1)', {}, r.h);
    assert.match(handle.id, /^board_run_\d+$/);
    await settle();
    assert.equal(handle.sessionId, 's1');
    bridge.fire('onBoardData', 's1', b64('\x1b]0;title\x07'));
    bridge.fire('onBoardData', 's1', b64('1\r\n'));
    bridge.fire('onBoardData', 'other', b64('not mine'));
    bridge.fire('onBoardData', 's1', b64('\r\nCode done running.\r\n'));
    bridge.fire('onBoardData', 's1', b64('after'));
    assert.deepEqual(r.log, [
      ['onStart', { interpreter: '/dev/ttyACM0', board: 'feather' }],
      ['onStdout', 'Saved main.py; board re-runs code.py\n'],
      ['onStdout', ']0;title'],
      ['onStdout', '1\r\n'],
      ['onStdout', '\r\nCode done running.\r\n'],
      ['onExit', 0],
    ]);
    // A second run on the same path reuses the session.
    const again = recorder();
    board.run(item, 'x', {}, again.h);
    await settle();
    assert.equal(bridge.calls.filter((c) => c.name === 'boardOpen').length, 1);
    assert.deepEqual(bridge.calls.find((c) => c.name === 'boardOpen').args,
      ['/dev/ttyACM0', { board: { boardId: 'feather' } }]);
    assert.deepEqual(bridge.calls.filter((c) => c.name === 'boardWriteFile').map((c) => c.args),
      [['s1', 'main.py', 'print(1)'], ['s1', 'main.py', 'x']]);
  }));

test('a serial-only run streams through the raw REPL; Stop interrupts and ends with 130 once', () => {
  let finishExec;
  return withBackends({
    boardOpen: { ok: true, sessionId: 's2', mountPath: null },
    boardReplExecStream: () => new Promise((resolve) => { finishExec = resolve; }),
    boardInterrupt: { ok: true },
  }, async (C, bridge) => {
    const board = C.pythonBackends.get('circuitpython-board');
    const item = { _boardPath: '/dev/ttyUSB0' };
    const first = recorder();
    board.run(item, 'print(1+1)', {}, first.h);
    await settle();
    bridge.fire('onBoardData', 's2', b64('2\r\n'));
    finishExec({ ok: false, error: 'Traceback: boom' });
    await settle();
    assert.deepEqual(first.log.slice(1), [['onStdout', '2\r\n'], ['onStderr', '\n[error] Traceback: boom\n'], ['onExit', 1]]);

    const second = recorder();
    const handle = board.run(item, 'while True: pass', {}, second.h);
    await settle();
    await board.stop(handle);
    finishExec({ ok: false, error: 'KeyboardInterrupt' });
    await settle();
    bridge.fire('onBoardData', 's2', b64('late'));
    assert.deepEqual(second.log.slice(1), [['onExit', 130]]);
    assert.deepEqual(bridge.calls.filter((c) => c.name === 'boardInterrupt').map((c) => c.args), [['s2']]);
  });
});

test('board run failures: each reaches onError once with its text', async () => {
  const cases = [
    [{}, { _boardPath: '/dev/x' }, 'Board IPC unavailable'],
    [{ boardOpen: { ok: true, sessionId: 's' } }, {}, 'No board selected. Pick a board in the toolbar.'],
    [{ boardOpen: { ok: false, code: 'port-busy' } }, { _boardPath: '/dev/x' }, 'port-busy'],
    [{ boardOpen: { ok: false } }, { _boardPath: '/dev/x' }, 'Failed to open board'],
    [{ boardOpen: { ok: true, sessionId: 's', mountPath: '/m' }, boardWriteFile: { ok: false, error: 'read-only' } },
      { _boardPath: '/dev/x' }, 'Write code.py failed: read-only'],
    [{ boardDeployFile: { ok: false } }, { _boardMount: '/m' }, 'Deploy code.py failed: unknown'],
    [{}, { _boardMount: '/m' }, 'Board deploy IPC unavailable'],
  ];
  for (const [answers, item, message] of cases) {
    await withBackends(answers, async (C) => {
      const r = recorder();
      C.pythonBackends.get('circuitpython-board').run(item, 'x', {}, r.h);
      await settle();
      assert.deepEqual(r.log.filter(([n]) => n === 'onError' || n === 'onExit'), [['onError', message]], message);
    });
  }
  await withBackends({ boardDeployFile: { ok: true } }, async (C) => {
    const r = recorder();
    C.pythonBackends.get('circuitpython-board').run({ _boardMount: '/m', _boardId: 'pico' }, 'x', {}, r.h);
    await settle();
    assert.deepEqual(r.log, [
      ['onStart', { interpreter: '/m', board: 'pico' }],
      ['onStdout', 'Saved code.py; board re-runs code.py. Connect serial for live output\n'],
      ['onExit', 0],
    ]);
  });
});

test('a board chunk of only control characters gives no output', () =>
  withBackends({ boardOpen: { ok: true, sessionId: 's3', mountPath: '/m' }, boardWriteFile: {}, boardSoftReboot: {} }, async (C, bridge) => {
    const r = recorder();
    C.pythonBackends.get('circuitpython-board').run({ _boardPath: '/dev/y' }, 'x', {}, r.h);
    await settle();
    bridge.fire('onBoardData', 's3', b64('\x01\x02\x04\x1b'));
    assert.deepEqual(r.log.map(([n]) => n), ['onStart', 'onStdout']);
  }));

test('shell quoting keeps safe words and single-quotes the rest', () => withBackends({}, (C) => {
  const cases = [
    ['-m', '-m'],
    ['a/b.txt', 'a/b.txt'],
    ['', "''"],
    [null, "''"],
    ['two words', "'two words'"],
    ['$(rm -rf ~)', "'$(rm -rf ~)'"],
    ['`id`', "'`id`'"],
    ['$HOME', "'$HOME'"],
    ["it's", "'it'\\''s'"],
    ['say "hi"', "'say \"hi\"'"],
    ['*', "'*'"],
    [42, '42'],
  ];
  for (const [value, expected] of cases) assert.equal(C.shellQuote(value), expected, String(value));
  assert.equal(C.shellQuoteJoin(['echo', 'a b', "'"]), "echo 'a b' ''\\'''");
}));
