'use strict';
// Terminal commands over the sidecar's protocol: the shell, the working folder, closed input,
// kills of whole process groups and one end event per command.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const os = require('node:os');
const terminal = require('../../sidecar/modules/terminal');
const { startRunSidecar, processesWith, until } = require('./python-helpers');

test('the shell is $SHELL when /etc/shells lists it, else /bin/sh', () => {
  const shells = '# comment\n/bin/sh\n/bin/bash\n';
  const cases = [
    [{ SHELL: '/bin/bash' }, '/bin/bash'],
    [{ SHELL: '/usr/bin/fish' }, '/bin/sh'],
    [{ SHELL: 'bash' }, '/bin/sh'],
    [{}, '/bin/sh'],
  ];
  for (const [env, expected] of cases) assert.equal(terminal.chooseShell(env, shells), expected, JSON.stringify(env));
});

test('runs a command line in the home folder with standard input closed', async (t) => {
  const { op, endOf, textOf } = await startRunSidecar(t, [terminal]);
  const reply = await op('terminal-exec', { commandId: 'cmd_1_1', command: 'pwd; cat; echo "a b" >&2; exit 3', cwd: null });
  assert.equal(reply.success, true);
  const events = await endOf('terminal', 'commandId', 'cmd_1_1');
  assert.equal(textOf(events, 'terminal-stdout'), `${os.homedir()}\n`);
  assert.equal(textOf(events, 'terminal-stderr'), 'a b\n');
  assert.deepEqual(events.at(-1), { type: 'terminal-exit', commandId: 'cmd_1_1', code: 3 });
});

test('a missing working folder is one terminal-error', async (t) => {
  const { op, endOf } = await startRunSidecar(t, [terminal]);
  const reply = await op('terminal-exec', { commandId: 'c2', command: 'true', cwd: '/no/such/folder' });
  assert.equal(reply.success, false);
  const events = await endOf('terminal', 'commandId', 'c2');
  assert.deepEqual(events, [{ type: 'terminal-error', commandId: 'c2', msg: 'working folder not found: /no/such/folder' }]);
});

test('kill ends the whole group with 128 + signal and one end event', async (t) => {
  const { op, endOf } = await startRunSidecar(t, [terminal]);
  const marker = `30.${process.pid}1`;
  await op('terminal-exec', { commandId: 'k', command: `sleep ${marker} & sleep ${marker}`, cwd: '/tmp' });
  await until(() => processesWith(marker).length >= 2, 'both sleeps');
  assert.equal((await op('terminal-exec', { commandId: 'k', command: 'true' })).success, false);
  assert.equal(await op('terminal-kill', { commandId: 'k' }), true);
  const events = await endOf('terminal', 'commandId', 'k');
  assert.deepEqual(events, [{ type: 'terminal-exit', commandId: 'k', code: 143 }]);
  await until(() => processesWith(marker).length === 0, 'no sleep left', 5000);
  assert.equal(await op('terminal-kill', { commandId: 'k' }), false);
});

test('a process that ignores SIGTERM is killed 2 s later', async (t) => {
  const { op, endOf } = await startRunSidecar(t, [terminal]);
  await op('terminal-exec', { commandId: 'stubborn', command: 'trap "" TERM; echo up; while :; do sleep 0.05; done' });
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(await op('terminal-kill', { commandId: 'stubborn' }), true);
  const events = await endOf('terminal', 'commandId', 'stubborn');
  assert.deepEqual(events.at(-1), { type: 'terminal-exit', commandId: 'stubborn', code: 137 });
});

test('output is decoded as UTF-8 across chunk boundaries and coalesced', async (t) => {
  const { op, endOf, textOf } = await startRunSidecar(t, [terminal]);
  // "é" split across two writes, then many small lines.
  await op('terminal-exec', { commandId: 'u', command: "printf '\\303'; sleep 0.1; printf '\\251\\n'; for i in $(seq 1 2000); do echo line$i; done" });
  const events = await endOf('terminal', 'commandId', 'u');
  const text = textOf(events, 'terminal-stdout');
  assert.ok(text.startsWith('é\nline1\n'));
  assert.ok(text.endsWith('line2000\n'));
  assert.ok(events.filter((e) => e.type === 'terminal-stdout').length < 200, 'lines are coalesced');
});

test('a command spawn refuses ends with one terminal-error and frees its id', async (t) => {
  const { op, endOf } = await startRunSidecar(t, [terminal]);
  await op('terminal-exec', { commandId: 'nul', command: 'echo a\u0000b' });
  const events = await endOf('terminal', 'commandId', 'nul');
  assert.equal(events.length, 1);
  assert.equal(events[0].type, 'terminal-error');
  assert.equal((await op('terminal-exec', { commandId: 'nul', command: 'true' })).success, true);
});
