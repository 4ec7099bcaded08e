'use strict';
// Local Python runs over the sidecar's protocol with Debian's python3: inputs, tracebacks,
// figures, sessions, kills and the one end event per run.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const python = require('../../sidecar/modules/python');
const { startRunSidecar, processesWith, until } = require('./python-helpers');

test('detects the first Python on PATH with its version', async (t) => {
  const { op } = await startRunSidecar(t, [python]);
  const found = await op('python-detect');
  assert.equal(found.found, true);
  assert.equal(found.interpreter, '/usr/bin/python3');
  assert.match(found.version, /^Python 3\.\d+/);
});

test('gives the script argv, named values, standard input and the vantrel builtin', async (t) => {
  const { op, endOf, textOf } = await startRunSidecar(t, [python]);
  const code = [
    'import os, sys, json',
    'print(sys.argv[1:])',
    'print(json.loads(os.environ["VANTREL_INPUTS"])["a"])',
    'print(sys.stdin.read())',
    'print(vantrel.argv, vantrel.named, vantrel.inputs, file=sys.stderr)',
  ].join('\n');
  const reply = await op('python-run', {
    runId: 'py_1_1', code, cwd: null, inputs: { argv: ['x y'], named: { a: '1' }, stdin: 's' },
    backend: null, fullDisk: false,
  });
  assert.equal(reply.success, true);
  assert.equal(reply.interpreter, '/usr/bin/python3');
  const events = await endOf('python', 'runId', 'py_1_1');
  assert.equal(textOf(events, 'python-stdout'), "['x y']\n1\ns\n");
  assert.equal(textOf(events, 'python-stderr'), "['x y'] {'a': '1'} ['x y']\n");
  assert.deepEqual(events.filter((e) => e.type === 'python-exit'), [{ type: 'python-exit', runId: 'py_1_1', code: 0 }]);
});

test('large named values travel in a private file', async (t) => {
  const { op, endOf, textOf } = await startRunSidecar(t, [python]);
  const big = 'v'.repeat(40 * 1024);
  const code = [
    'import os, stat',
    'f = os.environ["VANTREL_INPUTS_FILE"]',
    'print(len(vantrel.named["big"]), oct(stat.S_IMODE(os.stat(f).st_mode)), oct(stat.S_IMODE(os.stat(os.path.dirname(f)).st_mode)))',
  ].join('\n');
  await op('python-run', { runId: 'big', code, inputs: { named: { big } } });
  const events = await endOf('python', 'runId', 'big');
  assert.equal(textOf(events, 'python-stdout'), `${40 * 1024} 0o600 0o700\n`);
});

test('a traceback names the line of the user code', async (t) => {
  const { op, endOf, textOf } = await startRunSidecar(t, [python]);
  await op('python-run', { runId: 'tb', code: 'x = 1\ny = 2\n1/0\n' });
  const events = await endOf('python', 'runId', 'tb');
  const stderr = textOf(events, 'python-stderr');
  assert.match(stderr, /line 3/);
  assert.match(stderr, /ZeroDivisionError/);
  assert.doesNotMatch(stderr, /runpy|boot\.py/, 'our own frames stay out');
  assert.equal(events.at(-1).type, 'python-exit');
  assert.equal(events.at(-1).code, 1);
});

test('plt.show() gives one json figure line for a line plot', async (t) => {
  const { op, endOf, textOf } = await startRunSidecar(t, [python]);
  const code = 'import matplotlib.pyplot as plt\nplt.plot([1,2], [3,4])\nplt.title("T")\nplt.show()\nprint("after")\n';
  await op('python-run', { runId: 'fig', code });
  const events = await endOf('python', 'runId', 'fig');
  const out = textOf(events, 'python-stdout').split('\n').filter(Boolean);
  assert.equal(out.length, 2, out.join('\n'));
  assert.ok(out[0].startsWith('__VANTREL_FIG__json__'));
  const chart = JSON.parse(Buffer.from(out[0].slice('__VANTREL_FIG__json__'.length), 'base64').toString('utf8'));
  assert.equal(chart.vantrelChart, 1);
  assert.equal(chart.chartType, 'line');
  assert.equal(chart.title, 'T');
  assert.equal(chart.series.length, 1);
  assert.deepEqual(chart.series[0].points, [[1, 3], [2, 4]]);
  assert.equal(out[1], 'after');
});

test('figures beyond lines, scatters and bars become svg lines', async (t) => {
  const { op, endOf, textOf } = await startRunSidecar(t, [python]);
  const code = [
    'import matplotlib.pyplot as plt',
    'plt.bar(["a", "b"], [3, 5])',
    'plt.show()',
    'plt.imshow([[1, 2], [3, 4]])',
    'plt.show()',
  ].join('\n');
  await op('python-run', { runId: 'figs', code });
  const events = await endOf('python', 'runId', 'figs');
  const out = textOf(events, 'python-stdout').split('\n').filter(Boolean);
  assert.equal(out.length, 2);
  const bar = JSON.parse(Buffer.from(out[0].slice('__VANTREL_FIG__json__'.length), 'base64').toString());
  assert.equal(bar.chartType, 'bar');
  assert.deepEqual(bar.series[0].points, [[0, 3], [1, 5]]);
  assert.deepEqual(bar.xLabels, ['a', 'b']);
  assert.ok(out[1].startsWith('__VANTREL_FIG__svg__'));
  assert.match(Buffer.from(out[1].slice('__VANTREL_FIG__svg__'.length), 'base64').toString(), /<svg/);
});

test('session lines go out on descriptor 3 and replies come in on 4', async (t) => {
  const { op, endOf, parsed } = await startRunSidecar(t, [python]);
  const code = 'vantrel.session_send({"op": "hello"})\nprint("got", vantrel.session_recv())\n';
  await op('python-run', { runId: 'sess', code });
  await until(() => parsed().some((e) => e.type === 'python-session'), 'the session line');
  const line = parsed().find((e) => e.type === 'python-session');
  assert.deepEqual(line, { type: 'python-session', runId: 'sess', line: '{"op": "hello"}' });
  assert.deepEqual(await op('python-session-write', { runId: 'sess', line: '{"ok": true}' }), { success: true });
  const events = await endOf('python', 'runId', 'sess');
  assert.equal(events.filter((e) => e.type === 'python-stdout').map((e) => e.data).join(''), "got {'ok': True}\n");
  assert.equal((await op('python-session-write', { runId: 'sess', line: 'x' })).success, false);
});

test('the session calls send one message each and wait for their own reply', async (t) => {
  const { op, endOf, parsed } = await startRunSidecar(t, [python]);
  const code = [
    's = vantrel.text("status", "waiting")',
    's.text = "n=%s" % vantrel.read("n")',
    'print(vantrel.wait())',
  ].join('\n');
  await op('python-run', { runId: 'calls', code });
  const lines = () => parsed().filter((e) => e.type === 'python-session').map((e) => JSON.parse(e.line));
  const reply = async (count, make) => {
    await until(() => lines().length >= count, `session line ${count}`);
    const msg = lines()[count - 1];
    await op('python-session-write', { runId: 'calls', line: JSON.stringify(make(msg)) });
    return msg;
  };
  const first = await reply(1, (m) => ({ id: m.id + 100, op: 'ack' })); // not its id: ignored
  await op('python-session-write', { runId: 'calls', line: JSON.stringify({ id: first.id, op: 'ack' }) });
  assert.deepEqual(first, { op: 'update', kind: 'text', name: 'status', text: 'waiting', id: first.id });
  const read = await reply(2, (m) => ({ id: m.id, op: 'value', value: '12' }));
  assert.deepEqual([read.op, read.name], ['read', 'n']);
  const update = await reply(3, (m) => ({ id: m.id, op: 'ack' }));
  assert.equal(update.text, 'n=12');
  const wait = await reply(4, (m) => ({ id: m.id, op: 'event', kind: 'click', name: 'go', value: 2 }));
  assert.equal(wait.op, 'wait');
  const events = await endOf('python', 'runId', 'calls');
  assert.equal(events.filter((e) => e.type === 'python-stdout').map((e) => e.data).join(''), "('click', 'go', 2)\n");
  assert.deepEqual(new Set(lines().map((m) => m.id)).size, 4);
});

test('an over-long session line is dropped whole, the lines around it kept', () => {
  const got = [];
  const lines = python.sessionLines((line) => got.push(line), 10);
  lines.feed('ab');
  lines.feed('c\n0123456789');
  lines.feed('012\nxy\r\nz');
  lines.end();
  assert.deepEqual(got, ['abc', 'xy', 'z']);
});

test('a killed loop and a killed process tree leave no process and one end event', async (t) => {
  const { op, endOf } = await startRunSidecar(t, [python]);
  // A sleep length no other process uses marks the run's descendants.
  const marker = `30.${process.pid}`;
  const code = [
    'import subprocess, time',
    `subprocess.Popen(["sleep", "${marker}"])`,
    `subprocess.Popen(["sh", "-c", "sleep ${marker} & sleep ${marker}"])`,
    'print("ready", flush=True)',
    'while True: time.sleep(0.01)',
  ].join('\n');
  await op('python-run', { runId: 'loop', code });
  await until(() => processesWith(marker).length >= 3, 'the children');
  assert.equal(await op('python-run', { runId: 'loop', code: 'pass' }).then((r) => r.success), false,
    'a run id already running is refused');
  assert.equal(await op('python-kill', { runId: 'loop' }), true);
  const events = await endOf('python', 'runId', 'loop');
  const ends = events.filter((e) => e.type === 'python-exit' || e.type === 'python-error');
  assert.deepEqual(ends, [{ type: 'python-exit', runId: 'loop', code: 143 }]);
  await until(() => processesWith(marker).length === 0, 'no process left', 5000);
  assert.equal(await op('python-kill', { runId: 'loop' }), false, 'nothing left to signal');
});

test('a reader that falls behind pauses the run instead of growing the sidecar', async (t) => {
  const { op, sidecar, events, parsed, endOf, textOf } = await startRunSidecar(t, [python]);
  events.socket.pause();
  const code = 'import sys\nblock = (b"z" * 99 + b"\\n") * 10486\nfor _ in range(8):\n    sys.stdout.buffer.write(block)\n';
  await op('python-run', { runId: 'flood', code });
  await new Promise((r) => setTimeout(r, 1500));
  const [subscriber] = sidecar.events._subscribers;
  // At most the backlog limit plus what was in flight when the pipes paused.
  assert.ok(subscriber.writableLength < 512 * 1024, `held ${subscriber.writableLength} bytes`);
  assert.equal(parsed().some((e) => e.type === 'python-exit'), false, 'the run waits for the reader');
  events.socket.resume();
  const all = await endOf('python', 'runId', 'flood');
  assert.equal(textOf(all, 'python-stdout').length, 8 * 10486 * 100);
  assert.deepEqual(all.at(-1), { type: 'python-exit', runId: 'flood', code: 0 });
});
