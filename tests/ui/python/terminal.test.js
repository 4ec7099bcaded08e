'use strict';
// The terminal panel and the terminal-command item over a fake bridge: command lines built
// from wired items (quoted so wired text never runs), sections fed by terminal events, the
// trim of long output, clearing, saving output to the launch page, and the item's edit.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let app;
let C;
const execs = [];
const kills = [];
const toasts = [];
const listeners = {};

test.before(async () => {
  const on = (name) => (cb) => { listeners[name] = cb; return () => {}; };
  app = loadApp({
    api: {
      terminalExec: (id, command, cwd) => { execs.push([id, command, cwd]); return Promise.resolve({ success: true }); },
      terminalKill: (id) => { kills.push(id); return Promise.resolve(true); },
      onTerminalStdout: on('stdout'),
      onTerminalStderr: on('stderr'),
      onTerminalExit: on('exit'),
      onTerminalError: on('error'),
    },
  });
  C = app.C;
  C.showToast = (text, opts) => { toasts.push([text, opts && opts.type]); };
  await sleep(50);
  await C.areas.ensure('terminal');
});
test.after(() => app.close());

const T = () => C._terminalWindow;
const panel = () => app.document.getElementById('terminal-window');
const lastSection = () => Array.from(T().sections.values()).pop();
const flushAll = () => T().sections.forEach((rec) => T().flush(rec));
const enter = (input, value) => {
  input.value = value;
  input.dispatchEvent(new app.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
};

test('command lines: wired values and flags become single shell words', () => {
  const build = C._terminalCommand.buildCommandLine;
  const cases = [
    ['echo', [{ name: '-m', value: 'say "hi" now' }], 'echo -m \'say "hi" now\''],
    ['echo', [{ name: 'B7', value: '12', portAware: true }], 'echo 12'],
    ['echo', [{ name: '-m', value: '' }, { name: '', value: 'x' }], 'echo x'],
    ['echo', [{ name: '', value: '$(id)' }], "echo '$(id)'"],
    ['echo', [{ name: '', value: 'a;rm -rf ~' }], "echo 'a;rm -rf ~'"],
    ['echo', [{ name: '$(x)', value: 'v' }], "echo '$(x)' v"],
    ['  ls -l  ', [], 'ls -l'],
    ['   ', [{ name: '', value: 'x' }], ''],
  ];
  cases.forEach(([command, wires, want]) => assert.equal(build(command, wires), want, JSON.stringify([command, wires])));
});

test('a termcmd runs its command with a wired text item in the terminal', async () => {
  const text = C.createFinalizedTextBox(100, 100, 200, 40, '$(touch /tmp/pw)', '#fff');
  const cmd = C.createTerminalCommand('echo', 100, 200);
  assert.equal(cmd.el.querySelector('.terminal-command-run').title, 'Run this command in Terminal');
  assert.equal(C.dataFlow.getItemOutput(cmd), 'echo');
  C.connectItems(text.id, cmd.id, { name: '-m' });
  execs.length = 0;
  cmd.el.querySelector('.terminal-command-run').click();
  assert.equal(execs.length, 1);
  assert.equal(execs[0][1], "echo -m '$(touch /tmp/pw)'");
  assert.match(execs[0][0], /^cmd_\d+_\d+$/);
  assert.equal(execs[0][2], null);
  assert.equal(panel().hidden, false);
  assert.ok(app.document.getElementById('btn-terminal').classList.contains('active'));
  const saved = JSON.parse(JSON.stringify(C.snapshotItem(cmd)));
  assert.equal(saved.commandText, 'echo');
  assert.ok(saved.textColor);
});

test('sections: events by id, classes, the exit note, unknown ids ignored, blank Enter runs nothing', async () => {
  C.openTerminalWindow();
  const input = panel().querySelector('.terminal-input');
  assert.equal(input.placeholder, 'Type a command...');
  execs.length = 0;
  enter(input, '   ');
  assert.equal(execs.length, 0);
  enter(input, '  echo hello  ');
  assert.equal(input.value, '');
  assert.equal(execs[0][1], 'echo hello');
  const rec = lastSection();
  assert.equal(rec.command, 'echo hello');
  assert.deepEqual(JSON.parse(JSON.stringify(rec.launchPage)), { page: C.state.currentPageNumber, bookId: null });
  listeners.stdout(rec.id, 'hello\n');
  listeners.stderr(rec.id, 'oops\n');
  listeners.stdout('cmd_0_999', 'stranger\n');
  listeners.exit(rec.id, 3);
  flushAll();
  const out = rec.section.querySelector('.terminal-section-output');
  assert.equal(out.textContent, 'hello\noops\n\n[Process exited with code 3]\n');
  assert.equal(out.querySelector('.terminal-stderr').textContent, 'oops\n');
  assert.ok(out.querySelector('.terminal-exit-msg'));
  assert.equal(rec.spinner.hidden, true);
  assert.equal(rec.outputText, 'hello\noops\n\n[Process exited with code 3]\n');
  // Markup in output stays text.
  enter(input, 'printf');
  const r2 = lastSection();
  listeners.stdout(r2.id, '<img src=x onerror=alert(1)>');
  listeners.error(r2.id, 'spawn failed');
  flushAll();
  assert.equal(r2.section.querySelector('img'), null);
  assert.ok(r2.section.textContent.includes('[Error: spawn failed]'));
  // Collapse.
  const toggle = r2.section.querySelector('.terminal-collapse');
  toggle.click();
  assert.equal(toggle.textContent, '>');
  assert.equal(r2.section.querySelector('.terminal-section-output').hidden, true);
  // "X" kills even a finished command and later events are ignored.
  kills.length = 0;
  rec.section.querySelector('.terminal-clear').click();
  assert.deepEqual(kills, [rec.id]);
  assert.equal(T().sections.has(rec.id), false);
  assert.equal(rec.section.isConnected, false);
  listeners.stdout(rec.id, 'late');
});

test('long output keeps its tail behind the trim note, on screen and in outputText', () => {
  const tail = T().boundedTail;
  const note = T().TRIM_NOTE;
  assert.equal(tail('abc', 10), 'abc');
  const cut = tail('x'.repeat(50) + 'END', 40);
  assert.equal(cut.length, 40);
  assert.ok(cut.startsWith(note) && cut.endsWith('END'));
  assert.equal(tail(cut + 'MORE', 40).split(note).length, 2);
  const rec = T().execute('yes');
  const line = 'y\n'.repeat(100000);
  for (let i = 0; i < 6; i += 1) {
    listeners.stdout(rec.id, line);
    T().flush(rec);
  }
  const out = rec.section.querySelector('.terminal-section-output');
  assert.ok(out.textContent.startsWith(note));
  assert.equal(out.textContent.length, T().SCREEN_LIMIT + note.length);
  assert.equal(rec.outputText.length, 1200000);
  T().clearSection(rec);
  // One burst past the limit within a frame shows only its tail, behind the note.
  const burst = T().execute('yes');
  listeners.stdout(burst.id, 'a'.repeat(T().SCREEN_LIMIT));
  listeners.stdout(burst.id, 'b'.repeat(10));
  T().flush(burst);
  const shown = burst.section.querySelector('.terminal-section-output').textContent;
  assert.ok(shown.startsWith(note));
  assert.equal(shown.length, T().SCREEN_LIMIT + note.length);
  assert.ok(shown.endsWith('a'.repeat(5) + 'b'.repeat(10)));
  T().clearSection(burst);
});

test('output drawn earlier goes when waiting output passes the screen limit', () => {
  const note = T().TRIM_NOTE;
  const rec = T().execute('yes');
  listeners.stdout(rec.id, 'old\n');
  T().flush(rec);
  listeners.stdout(rec.id, 'c'.repeat(600000));
  listeners.stdout(rec.id, 'd'.repeat(600000));
  listeners.stderr(rec.id, 'e\n');
  T().flush(rec);
  const out = rec.section.querySelector('.terminal-section-output');
  assert.equal(out.textContent, note + 'c'.repeat(399998) + 'd'.repeat(600000) + 'e\n');
  assert.equal(out.querySelector('.terminal-stderr').textContent, 'e\n');
  assert.equal(rec.outputText, 'old\n' + 'c'.repeat(600000) + 'd'.repeat(600000) + 'e\n');
  T().clearSection(rec);
});

test('Save All: a snippet on the launch page; a deleted page toasts and creates nothing', async () => {
  const rec = T().execute('echo hi');
  listeners.stdout(rec.id, 'hi\n');
  const before = C.state.selectableItems.length;
  const snippet = await T().saveAll(rec);
  assert.equal(snippet.type, 'snippet');
  assert.equal(snippet.text, '> echo hi\n\nhi\n');
  assert.equal(snippet.w, 350);
  assert.equal(snippet.h, 250);
  const c = T().visibleCentre();
  assert.deepEqual([snippet.x, snippet.y], [c.x - 150, c.y - 100]);
  assert.equal(C.state.selectableItems.length, before + 1);

  rec.launchPage = { page: 3, bookId: null };
  toasts.length = 0;
  assert.equal(await T().saveAll(rec), null);
  assert.equal(await T().saveCommand(rec), null);
  assert.deepEqual(toasts[0], ['Page 3 is no longer there.', 'warning']);
  assert.equal(C.state.selectableItems.length, before + 1);

  const goTo = C.goToPage;
  C.goToPage = () => Promise.reject(new Error('disk'));
  try {
    toasts.length = 0;
    assert.equal(await T().saveAll(rec), null);
    assert.deepEqual(toasts[0], ['Could not open page 3.', 'error']);
  } finally {
    C.goToPage = goTo;
  }
  rec.launchPage = { page: C.state.currentPageNumber, bookId: null };
  const made = await T().saveCommand(rec);
  assert.equal(made.type, 'termcmd');
  assert.equal(made.commandText, 'echo hi');
  assert.deepEqual([made.w, made.h], [280, 36]);
});

test('the termcmd edit: Enter commits trimmed, Escape cancels; the inspector row commits and runs', async () => {
  const cmd = C.createTerminalCommand('ls', 300, 300);
  C._terminalCommand.startEdit(cmd);
  let input = cmd.el.querySelector('.terminal-command-edit-input');
  input.value = '  ls -la  ';
  input.dispatchEvent(new app.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.equal(cmd.commandText, 'ls -la');
  assert.equal(cmd.el.querySelector('.terminal-command-text').textContent, 'ls -la');
  C._terminalCommand.startEdit(cmd);
  input = cmd.el.querySelector('.terminal-command-edit-input');
  input.value = 'rm';
  input.dispatchEvent(new app.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(cmd.commandText, 'ls -la');
  assert.equal(cmd.el.querySelector('.terminal-command-edit-input'), null);

  const body = app.document.createElement('div');
  const inspector = C.getInspector('termcmd');
  inspector.buildBody({ item: cmd }, body);
  const field = body.querySelector('.termcmd-inspector-cmd');
  assert.equal(field.value, 'ls -la');
  field.value = 'pwd';
  field.dispatchEvent(new app.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.equal(cmd.commandText, 'pwd');
  execs.length = 0;
  body.querySelector('.termcmd-inspector-run').click();
  assert.equal(execs[0][1], 'pwd');
});

test('"Generate Terminal Command" under one selected text item', () => {
  const text = C.createFinalizedTextBox(40, 60, 200, 30, '  git status  ', '#fff');
  const made = C._terminalCommand.generateFrom(text);
  assert.equal(made.commandText, 'git status');
  assert.deepEqual([made.x, made.y, made.w, made.h], [40, 60 + text.h + 10, 280, 36]);
  const blank = C.createFinalizedTextBox(40, 160, 200, 30, '   ', '#fff');
  assert.equal(C._terminalCommand.generateFrom(blank), null);

  // Offered in the context menu for exactly one selected text item.
  C.selectItem(text, false);
  const count = () => C.state.selectableItems.filter((x) => x.type === 'termcmd').length;
  const before = count();
  C.runAction('generateTerminalCommand', { source: 'context' });
  assert.equal(count(), before + 1);
  C.selectItem(blank, true);
  C.runAction('generateTerminalCommand', { source: 'context' });
  assert.equal(count(), before + 1);
});
