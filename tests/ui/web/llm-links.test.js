'use strict';
// The two panels handing replies to each other (Send to other, the Link chip and its hop
// limit), and the workspace folder: its pure rules, the pending Sandbox bubble with Run and
// Skip, the reports and the settings row.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');
const { fakeRelay, quiet } = require('./llm-fakes.js');

const reply = (content) => ({ success: true, status: 200, body: JSON.stringify({ message: { content }, prompt_eval_count: 3, eval_count: 2 }) });
const click = (window, node) => node.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
const until = async (fn, ms = 5000) => {
  const end = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 10));
  }
};

test('the rules: paths confined to the folder, files blocks, the hop decision in its order', () => {
  const U = require('../../../renderer/web/llm-usage.js');
  const cases = [
    ['../x', { error: 'parent path' }],
    ['a/../../x', { error: 'parent path' }],
    ['C:\\x', { error: 'absolute path' }],
    ['/etc', { error: 'absolute path' }],
    ['\\\\server\\share', { error: 'absolute path' }],
    ['file://x', { error: 'absolute path' }],
    ['a/b.txt', { abs: '/w/a/b.txt', rel: 'a/b.txt' }],
    ['./a\\b//c.txt', { abs: '/w/a/b/c.txt', rel: 'a/b/c.txt' }],
    ['', { abs: '/w', rel: '.' }],
    ['.', { abs: '/w', rel: '.' }],
  ];
  cases.forEach(([rel, want]) => assert.deepEqual(U.confineSandboxPath('/w/', rel), want, rel));
  assert.deepEqual(U.confineSandboxPath('  ', 'a'), { error: 'no sandbox' });
  assert.deepEqual(U.confineSandboxPath('D:\\Work', 'a/b'), { abs: 'D:\\Work\\a\\b', rel: 'a/b' });

  const parsed = U.parseFilesBlock('Done.\n```Files\n{"action":"mkdir","path":"n"}\nnope\n{"x":1}\n\n```\ntail');
  assert.deepEqual(parsed, { commands: [{ action: 'mkdir', path: 'n' }], shown: 'Done.\n\ntail' });
  assert.equal(U.parseFilesBlock('no blocks ').shown, 'no blocks ');

  const other = { exists: true, visible: true, streaming: false, mode: 'canvas' };
  const base = { on: true, stopRequested: false, other, text: 'hi', hops: 0, max: 2 };
  const order = [
    [{ on: false, stopRequested: true }, 'off'],
    [{ stopRequested: true, other: null }, 'stop'],
    [{ other: { ...other, visible: false }, text: '' }, 'missing'],
    [{ other: { ...other, streaming: true, mode: 'image' } }, 'streaming'],
    [{ other: { ...other, mode: 'image' }, text: '[HTTP 500] x' }, 'image'],
    [{ text: '[Error: down] [LINK STOP]' }, 'empty'],
    [{ text: 'ok [Link Stop]', hops: 9 }, 'marker'],
    [{ hops: 2 }, 'cap'],
    [{ hops: 1 }, 'forward'],
  ];
  order.forEach(([change, want]) => assert.equal(U.shouldForwardLink({ ...base, ...change }), want, want));
  assert.deepEqual([U.clampLinkMaxHops('0'), U.clampLinkMaxHops(99), U.clampLinkMaxHops('x'), U.clampLinkMaxHops(3.4)], [1, 64, 8, 3]);
  assert.equal(U.TEXT_CAP, 262144);
  assert.match(U.FILE_INSTRUCTIONS, /^A workspace folder is attached\. You may list, read, write, or mkdir UTF-8 files inside it\. /);
  assert.match(U.FILE_INSTRUCTIONS, /Paths are relative to the workspace\. No absolute paths, no \.\., no delete, no execute\. Text only, about 256 KB per read or write\.$/);
});

test('the link: a limit of 2 gives A, B, A and a toast; a stop marker ends quietly; coder tools only copy', async () => {
  const relay = fakeRelay();
  let n = 0;
  let next = null;
  relay.request = (opts) => reply(next ? next(opts) : `reply ${++n}`);
  await withPage(async (app) => {
    const { C, window } = app;
    const toasts = [];
    C.showToast = (text) => toasts.push(text);
    await quiet(async () => {
      const a = await C.llmChat.open('a');
      const b = await C.llmChat.open('b');
      C.llmChatStore.settings().linkMaxHops = 2;
      assert.equal(a.ui.linkChip.textContent, 'Link');
      click(window, a.ui.linkChip);
      assert.ok(b.ui.linkChip.classList.contains('active'));

      let seen = null;
      relay.request = (opts) => {
        if (n === 1) seen = a.ui.linkChip.textContent;
        return reply(`reply ${++n}`);
      };
      await C.llmChat.send('a', 'start');
      await until(() => toasts.includes('Link reached 2 hops'));
      assert.equal(seen, 'Stop 2/2');
      const replies = (slot) => C.llmChat.panelState(slot).messages.filter((m) => m.role === 'assistant').map((m) => m.content);
      assert.deepEqual(plain(replies('a')), ['reply 1', 'reply 3']);
      assert.deepEqual(plain(replies('b')), ['reply 2']);
      assert.equal(C.llmChat.panelState('b').bubbles[0].label, 'From other');
      assert.equal(a.ui.linkChip.textContent, 'Link');

      // A stop marker in any case ends the chain without a toast.
      toasts.length = 0;
      relay.request = () => reply('enough [link stop]');
      const posts = relay.posts().length;
      await C.llmChat.send('a', 'again');
      await new Promise((r) => setTimeout(r, 50));
      assert.equal(relay.posts().length, posts + 1);
      assert.deepEqual(toasts, []);

      // Panel B with coder tools receives the reply as text and generates nothing.
      C.llmChatStore.chat().panels.b.coderTools = true;
      relay.request = () => reply('for the coder');
      await C.llmChat.send('a', 'third');
      await C.llmLinks.sendToOther('a', 'sent by hand');
      await new Promise((r) => setTimeout(r, 50));
      assert.equal(relay.posts().length, posts + 2);
      const bMessages = C.llmChat.panelState('b').messages.slice(-2).map((m) => m.content);
      assert.deepEqual(plain(bMessages), ['[From other panel]\nfor the coder', '[From other panel]\nsent by hand']);
      assert.equal(await C.llmLinks.sendToOther('a', '[HTTP 500] no'), false);

      // Without coder tools, Send to other under a reply starts a turn in B.
      C.llmChatStore.chat().panels.b.coderTools = false;
      click(window, a.ui.linkChip); // off
      C.llmChat.rerender('a');
      const button = a.ui.messages.lastChild.querySelector('.llm-send-other');
      click(window, button);
      await until(() => relay.posts().length === posts + 3 && !C.llmChat.panelState('b').streaming);
      const last = JSON.parse(relay.posts().pop().body).messages.pop();
      assert.equal(last.content, '[From other panel]\nfor the coder');
    });
  }, { api: relay.api });
});

test('the workspace folder: commands wait for Run, Skip stores nothing, reports go to the next turn', async () => {
  const relay = fakeRelay();
  const ops = [];
  const disk = { 'notes/old.md': 'old text' };
  relay.api.workspaceOp = async (folder, op, path, text) => {
    ops.push([folder, op, path]);
    if (folder !== '/w') return { ok: false, code: 'folder not granted' };
    if (op === 'write') { disk[path] = text; return { ok: true }; }
    if (op === 'read') return path in disk ? { ok: true, text: disk[path] } : { ok: false, code: 'missing' };
    if (op === 'list') return { ok: true, entries: [{ name: 'notes', dir: true }, { name: 'a.txt', dir: false }] };
    return { ok: true };
  };
  const block = [
    'Plan written.',
    '```files',
    '{"action":"write_file","path":"notes/plan.md","text":"' + 'x'.repeat(1229) + '"}',
    '{"action":"read_file","path":"notes/old.md"}',
    '{"action":"read_file","path":"nope.md"}',
    '{"action":"list_dir"}',
    '{"action":"write_file","path":"../escape.md","text":"x"}',
    '{"action":"rm","path":"notes"}',
    '```',
  ].join('\n');
  relay.request = () => reply(block);
  await withPage(async (app) => {
    const { C, window } = app;
    await quiet(async () => {
      const a = await C.llmChat.open('a');
      a.config.mode = 'write';
      relay.stream = { status: 200, chunks: [`${JSON.stringify({ message: { content: block }, done: false })}\n`, '{"done":true}\n'] };

      // No folder: the block only goes away.
      await C.llmChat.send('a', 'plan');
      assert.equal(C.llmChat.panelState('a').bubbles.pop().text, 'Plan written.');
      assert.equal(a.ui.messages.querySelector('.llm-sandbox'), null);

      C.llmChatStore.settings().sandboxDir = '/w';
      await C.llmChat.send('a', 'plan again');
      const sys = JSON.parse(relay.calls.filter((c) => c.kind === 'stream').pop().body).messages[0].content;
      assert.match(sys, /A workspace folder is attached/);
      const pending = a.ui.messages.querySelector('.llm-sandbox');
      assert.equal(pending.querySelector('.llm-msg-label').textContent, 'Sandbox');
      assert.equal(pending.querySelector('.llm-msg-text').textContent.split('\n')[0], 'write_file notes/plan.md (1.2 KB)');
      assert.equal(ops.length, 0, 'nothing runs before Run');
      const stored = C.llmChat.panelState('a').messages.length;

      click(window, pending.querySelector('.llm-sandbox-run'));
      await until(() => C.llmChat.panelState('a').messages.length === stored + 1);
      assert.equal(disk['notes/plan.md'].length, 1229);
      const report = C.llmChat.panelState('a').messages.pop();
      assert.equal(report.display, '[Sandbox]');
      assert.deepEqual(report.content.split('\n'), [
        '[Sandbox]', '[Sandbox] wrote notes/plan.md', '[Sandbox] read_file notes/old.md', 'old text',
        '[Sandbox] read_file missing: nope.md', '[Sandbox] list_dir .', 'notes/', 'a.txt',
        '[Sandbox] write_file: parent path', '[Sandbox] unknown action: rm',
      ]);
      assert.match(pending.querySelector('.llm-msg-text').textContent, /^\[Sandbox\] wrote notes\/plan\.md\n/);
      assert.equal(pending.querySelector('.llm-sandbox-run'), null);

      // The report reaches the model with the next turn.
      relay.stream = { status: 200, chunks: ['{"message":{"content":"ok"},"done":true}\n'] };
      await C.llmChat.send('a', 'next');
      const sent = JSON.parse(relay.calls.filter((c) => c.kind === 'stream').pop().body).messages;
      assert.ok(sent.some((m) => m.role === 'user' && m.content.startsWith('[Sandbox]\n[Sandbox] wrote notes/plan.md')));

      // Skip stores nothing; a folder never granted here is reported as such.
      relay.stream = { status: 200, chunks: [`${JSON.stringify({ message: { content: '```files\n{"action":"list_dir"}\n```' }, done: false })}\n`] };
      await C.llmChat.send('a', 'list');
      const count = C.llmChat.panelState('a').messages.length;
      click(window, a.ui.messages.querySelector('.llm-sandbox:last-of-type .llm-sandbox-skip') ||
        Array.from(a.ui.messages.querySelectorAll('.llm-sandbox-skip')).pop());
      assert.equal(C.llmChat.panelState('a').messages.length, count);
      assert.equal(await C.llmWorkspace.runCommand('/synced/elsewhere', { action: 'list_dir' }), '[Sandbox] list_dir: folder not granted');
      assert.equal(await C.llmWorkspace.runCommand('/w', { action: 'write_file', path: 'big', text: 'y'.repeat(262145) }), '[Sandbox] write_file too large: big');
    });
  }, { api: relay.api });
});

test('settings: Browse picks the folder, a failing picker says so, Clear empties it', async () => {
  const relay = fakeRelay();
  let dialog = null;
  relay.api.showOpenDialog = async (opts) => {
    dialog = opts;
    if (opts.fail) throw new Error('x');
    return relay.pick();
  };
  await withPage(async (app) => {
    const { C, window } = app;
    const toasts = [];
    C.showToast = (text, o) => toasts.push([text, o && o.type]);
    await quiet(async () => {
      const a = await C.llmChat.open('a');
      click(window, a.ui.gear);
      const row = a.ui.settings.querySelector('.llm-workspace-row');
      assert.equal(row.querySelector('.llm-row-label').textContent, 'Workspace folder:');
      relay.pick = () => ({ canceled: false, filePaths: ['/home/me/work'] });
      click(window, row.querySelector('.llm-workspace-browse'));
      await until(() => toasts.length === 1);
      assert.deepEqual(plain(dialog), { title: 'Workspace folder', properties: ['openDirectory', 'createDirectory'] });
      assert.deepEqual(toasts[0], ['Workspace folder set', 'success']);
      assert.equal(C.llmChatStore.settings().sandboxDir, '/home/me/work');
      assert.equal(row.querySelector('.llm-workspace-path').textContent, '/home/me/work');
      relay.pick = () => { throw new Error('portal gone'); };
      click(window, row.querySelector('.llm-workspace-browse'));
      await until(() => toasts.length === 2);
      assert.deepEqual(toasts[1], ['Could not open folder picker', 'error']);
      click(window, row.querySelector('.llm-workspace-clear'));
      assert.equal(C.llmChatStore.settings().sandboxDir, '');
      assert.ok(a.ui.settings.textContent.includes('Link hops (1–64):'));
    });
  }, { api: relay.api });
});
