'use strict';
// The coder tools: gathering code under its cap, the three prompts, code fences of replies and
// the path a fence is written to; then on a real page with the relay faked: the buttons, the
// hint, Review of a hand-off, Apply to a text box / snippet / Python editor, Apply to the
// workspace folder, Send code and the fill chips.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage } = require('../page-fixtures.js');
const { fakeRelay, quiet } = require('./llm-fakes.js');
const K = require('../../../renderer/web/llm-coder.js');

const reply = (content) => ({ success: true, status: 200, body: JSON.stringify({ message: { content }, prompt_eval_count: 3, eval_count: 2 }) });
const click = (window, node) => node.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
const fence = (info, body) => `\`\`\`${info}\n${body}\n\`\`\``;

test('where a fence is written: the named path, cleaned, else applied/<local time>', () => {
  const at = new Date(2026, 8, 20, 15, 8, 9);
  const cases = [
    [{ info: 'python path=src/foo.py', body: 'x' }, 'src/foo.py'],
    [{ info: 'python PATH = "src/q.py" title=x', body: 'x' }, 'src/q.py'],
    [{ info: 'python:lib/bar.py', body: 'x' }, 'lib/bar.py'],
    [{ info: 'util.js', body: 'x' }, 'util.js'],
    [{ info: 'python', body: '# file: tools/x.py\nprint(1)' }, 'tools/x.py'],
    [{ info: 'js', body: '// FILE: a/b.ts\nlet a;' }, 'a/b.ts'],
    [{ info: 'python', body: 'print(1)' }, 'applied/20260920-150809.py'],
    [{ info: '', body: 'plain' }, 'applied/20260920-150809.txt'],
    [{ info: 'Kotlin', body: 'x' }, 'applied/20260920-150809.kotlin'],
    [{ info: 'objective-c', body: 'x' }, 'applied/20260920-150809.txt'],
    // Paths from a reply never leave the folder: dots, slashes and drives are dropped.
    [{ info: 'py path=../../etc/cron.py', body: 'x' }, 'etc/cron.py'],
    [{ info: 'py path=/abs/./p.py', body: 'x' }, 'abs/p.py'],
    [{ info: 'py path="C:\\w\\a.py"', body: 'x' }, 'w/a.py'],
    [{ info: 'py path=./..', body: '# file: ok/y.py' }, 'ok/y.py'],
    [{ info: 'python:not a path', body: 'x' }, 'applied/20260920-150809.py'],
    [{ info: 'python:notapath', body: 'x' }, 'applied/20260920-150809.py'],
    [{ info: 'a=b.py', body: 'x' }, 'applied/20260920-150809.txt'],
  ];
  cases.forEach(([f, want]) => {
    const language = (f.info.split(/\s+/)[0] || '').split(':')[0];
    assert.equal(K.inferApplyPath({ ...f, language }, at), want, f.info);
  });
  assert.equal(K.inferApplyPath(null, at), '');
  assert.equal(K.looksLikeRelativePath(`${'a'.repeat(237)}.py`), true);
  assert.equal(K.looksLikeRelativePath(`${'a'.repeat(238)}.py`), false);
  ['a<b.py', 'a"b.py', 'a|b.py', 'a?.py', 'a*.py', 'noext', 'a.toolongext'].forEach((t) => assert.equal(K.looksLikeRelativePath(t), false, t));

  const exts = [['Python', 'py'], ['node', 'js'], ['TS', 'ts'], ['c++', 'cpp'], ['golang', 'go'], ['shell', 'sh'],
    ['YAML', 'yml'], ['text', 'txt'], ['', 'txt'], ['lua', 'lua'], ['f#', 'txt'], ['abcdefghi', 'txt']];
  exts.forEach(([lang, ext]) => assert.equal(K.extFromLang(lang), ext, lang));
});

test('fences of a reply: actions and files blocks are not code; Send code joins the fences only', () => {
  const text = 'Here.\n```actions\n{"action":"delete","id":"x"}\n```\nThen\n```Python path=a.py \r\nprint(1)\r\n```\n' +
    'and ```FILES\n{}\n```\n```js:web/x.js\nlet a = 1;\n\n```\nbye';
  const found = K.extractFencedCode(text);
  assert.equal(found.empty, false);
  assert.deepEqual(found.fences, [
    { info: 'Python path=a.py', language: 'Python', body: 'print(1)' },
    { info: 'js:web/x.js', language: 'js', body: 'let a = 1;\n' },
  ]);
  assert.equal(found.first, found.fences[0]);
  assert.equal(K.joinFences(found.fences), '```Python path=a.py\nprint(1)\n```\n\n```js:web/x.js\nlet a = 1;\n\n```');
  assert.deepEqual(K.extractFencedCode('no code ```here'), { fences: [], first: null, empty: true });
  assert.equal(K.extractFencedCode('```actions\n{}\n```').empty, true);
  ['', '  ', '[Error: down]', ' [HTTP 500] x'].forEach((t) => assert.equal(K.skipApplyText(t), true, t));
  assert.equal(K.skipApplyText('ok [Error'), false);
  assert.equal(K.escapeCodeHtml('<b>x</b> & y\r\nz'), '&lt;b&gt;x&lt;/b&gt; &amp; y<br>z');
});

test('gathering code: text, snippet and Python items in selection order, cut at the cap', () => {
  const box = (id, text) => ({ id, type: 'text', textEl: { innerText: text } });
  const snippetShown = { id: 's1', type: 'snippet', text: '', el: { querySelector: () => ({ textContent: 'shown snippet' }) } };
  const snippetStored = { id: 's2', type: 'snippet', text: 'stored', el: { querySelector: () => ({ textContent: 'other' }) } };
  const ide = { id: 'p1', type: 'python-ide', code: 'print(2)' };
  const g = K.gatherSelectedCode([ide, { id: 'i', type: 'image' }, box('t0', ''), snippetShown, snippetStored, box('t1', 'x = 1')]);
  assert.deepEqual(g.parts.map((p) => [p.id, p.type, p.text]),
    [['p1', 'python-ide', 'print(2)'], ['s1', 'snippet', 'shown snippet'], ['s2', 'snippet', 'stored'], ['t1', 'text', 'x = 1']]);
  assert.deepEqual([g.truncated, g.empty, g.used, g.cap], [false, false, 32, 48000]);
  assert.equal(K.formatGathered(g).split('\n\n')[0], '[python-ide id="p1"]\nprint(2)');
  assert.equal(K.selectedInnerText(g), 'print(2)\n\nshown snippet\n\nstored\n\nx = 1');
  assert.deepEqual(K.fullTextById(g), { p1: 'print(2)', s1: 'shown snippet', s2: 'stored', t1: 'x = 1' });
  assert.equal(K.firstSelectedCodeItem([{ type: 'image' }, snippetStored, ide]), snippetStored);
  assert.equal(K.firstSelectedCodeItem(new Set([{ type: 'image' }])), null);

  const big = K.gatherSelectedCode([box('a', 'y'.repeat(60000)), box('b', 'after')]);
  assert.deepEqual([big.parts.length, big.parts[0].text.length, big.truncated, big.used], [1, 48000, true, 48000]);
  assert.match(K.formatGathered(big), /y\n\n\[Truncated: selected text exceeded the 48000 character safety cap\.\]$/);
  const tight = K.gatherSelectedCode([box('a', 'abc'), box('b', 'defg')], 5);
  assert.deepEqual(tight.parts.map((p) => p.text), ['abc', 'de']);
  assert.equal(K.gatherSelectedCode([]).empty, true);
});

test('the three prompts: raw Implement in the completions form, lore around the rest; the last hand-off', () => {
  const g = K.gatherFromText('def f():\n    pass', 'text', 't1');
  const none = K.gatherSelectedCode([]);
  assert.deepEqual(K.buildCoderAction('review', none), { ok: false, kind: 'review', label: 'Review', hint: 'Select a text, snippet, or Python IDE box.' });
  const raw = K.buildCoderAction('implement', g, { completions: true, loreBlock: '[Lore]\nL' });
  assert.deepEqual([raw.content, raw.rawPrompt, raw.displayText], ['def f():\n    pass', true, 'Implement']);
  const unknown = K.buildCoderAction('dance', g, {});
  assert.equal(unknown.content, 'Complete or write this code. Output code only, no commentary, no quotes around it.\n\n[text id="t1"]\ndef f():\n    pass');
  const alts = K.buildCoderAction('alts', g, { completions: true, loreBlock: '[Lore]\nB', loreAfter: '[Lore]\nA' });
  assert.equal(alts.content, '[Lore]\nB\n\nGive three alternative implementations of this code. Label them 1/2/3. No preamble.\n\ndef f():\n    pass\n\n[Lore]\nA');
  assert.equal(alts.rawPrompt, false);
  assert.equal(alts.label, '3 alts');

  const msgs = [
    { role: 'user', content: '[From other panel]\nfirst code' },
    { role: 'assistant', content: 'ok' },
    { role: 'user', content: [{ type: 'text', text: '[From other panel]\nsecond code' }] },
    { role: 'user', content: '[From other panel]\n   ' },
    { role: 'user', content: 'plain' },
  ];
  assert.equal(K.lastHandoffText(msgs), 'second code');
  assert.equal(K.lastHandoffText([{ role: 'assistant', content: '[From other panel]\nx' }]), '');
  assert.equal(K.shouldCopyHandoffOnly({ coderTools: true }), true);
  assert.equal(K.shouldCopyHandoffOnly({ writerTools: true }), false);
  assert.equal(K.layoutExcerpt(`a\n  b${'c'.repeat(600)}`).length, 503);
});

// A panel in Write mode with the Coder chip on; `relay` answers the turns.
async function coderPanel(C, window, slot) {
  const p = await C.llmChat.open(slot || 'a');
  click(window, p.ui.modeButtons.find((b) => b.dataset.mode === 'write'));
  click(window, p.ui.coderChip);
  return p;
}
const coderButtons = (p) => Array.from(p.ui.inputButtons.querySelectorAll('.llm-coder-btn')).map((b) => b.textContent);
const lastUser = (relay) => {
  const body = JSON.parse(relay.posts().pop().body);
  return { body, user: body.messages.filter((m) => m.role === 'user').pop().content };
};

test('the buttons: shown in Write with Coder; the hint; Review of the last hand-off; lore before the code', async () => {
  const relay = fakeRelay();
  relay.stream = { status: 200, chunks: ['{"message":{"content":"fine"},"done":true,"prompt_eval_count":5,"eval_count":2}\n'] };
  await withPage(async (app) => {
    const { C, window } = app;
    await quiet(async () => {
      const p = await C.llmChat.open('a');
      click(window, p.ui.coderChip);
      assert.deepEqual(coderButtons(p), [], 'not in Canvas mode');
      click(window, p.ui.modeButtons.find((b) => b.dataset.mode === 'write'));
      assert.deepEqual(coderButtons(p), ['Implement', '3 alts', 'Review']);
      click(window, p.ui.writerChip);
      assert.deepEqual(coderButtons(p), [], 'the Writer chip turns the coder tools off');
      click(window, p.ui.coderChip);

      await C.llmCoderDesk.runAction(p, 'implement');
      assert.equal(C.llmChat.panelState('a').bubbles.pop().text, 'Select a text, snippet, or Python IDE box.');
      assert.equal(relay.posts().length, 0);

      // Nothing selected: Review takes what the other panel handed over last.
      C.llmChat.ui.messagesOf(p).push({ role: 'user', content: '[From other panel]\nx = 1 / 0' });
      click(window, p.ui.inputButtons.querySelector('[data-kind="review"]'));
      await new Promise((r) => setTimeout(r, 50));
      let sent = lastUser(relay);
      assert.equal(sent.user, 'Review for bugs, edge cases, and API misuse. Be specific. Do not rewrite unless asked.\n\n[handoff id="handoff"]\nx = 1 / 0');
      assert.equal(sent.body.options.num_predict, 1024);
      const shown = C.llmChat.panelState('a').bubbles;
      assert.equal(shown[shown.length - 2].text, 'Review');

      const lore = C.createFinalizedTextBox(400, 0, 100, 40, 'Widgets are blue.', '#fff', 'lore_1');
      Object.assign(lore, { lore: true, loreKeys: 'widget' });
      const code = C.createFinalizedTextBox(0, 0, 100, 40, 'new widget()', '#fff', 'text_1');
      C.selectItem(code, false);
      await C.llmCoderDesk.runAction(p, 'alts');
      sent = lastUser(relay);
      assert.equal(sent.user, '[Lore]\n\n[text id="lore_1"]\nWidgets are blue.\n\nGive three alternative implementations of this code. ' +
        'Label them 1/2/3. No preamble.\n\n[text id="text_1"]\nnew widget()');
      assert.equal((await C.llmChatStore.loreScan()).turn, 2, 'both actions advanced the page\'s lore scan');

      // The page summary of a coder panel holds the selected code whole, lore first.
      const summary = C.llmCanvas.pageSummary(p);
      assert.match(summary, /^Page 1 contents:\n\[Lore\]\n\n\[text id="lore_1"\]\nWidgets are blue\.\n\n/);
      assert.match(summary, /- \[text\] id="text_1"\n"""\nnew widget\(\)\n"""/);
      assert.equal((await C.llmChatStore.loreScan()).turn, 3);
    });
  }, { api: relay.api });
});

test('applying a reply\'s code: a text box shows it as characters and one undo restores it; snippet; Python editor not run', async () => {
  const relay = fakeRelay();
  const code = '<b>bold</b> & more\nline 2';
  relay.stream = { status: 200, chunks: [`${JSON.stringify({ message: { content: `Try:\n${fence('html', code)}\n` }, done: true })}\n`] };
  await withPage(async (app) => {
    const { C, window } = app;
    const toasts = [];
    C.showToast = (text) => toasts.push(text);
    await quiet(async () => {
      const p = await coderPanel(C, window);
      await C.llmChat.send('a', 'write html');
      const last = () => Array.from(p.ui.messages.querySelectorAll('.llm-assistant')).pop();
      assert.deepEqual(Array.from(last().querySelectorAll('.llm-msg-buttons button')).map((b) => b.textContent).slice(-3),
        ['Apply to selected', 'Apply to workspace', 'Send code']);

      click(window, last().querySelector('.llm-apply-selected'));
      assert.deepEqual(toasts.splice(0), ['Select a text, snippet, or Python IDE box.']);

      const box = C.createFinalizedTextBox(0, 0, 200, 80, 'old <i>text</i>', '#fff', 'text_1');
      C.selectItem(box, false);
      click(window, last().querySelector('.llm-apply-selected'));
      assert.equal(box.textEl.innerHTML, '&lt;b&gt;bold&lt;/b&gt; &amp; more<br>line 2');
      assert.equal(box.textEl.querySelector('b'), null);
      await C.undo();
      assert.equal(C.findItemById('text_1').textEl.innerHTML, 'old <i>text</i>');

      const snip = C.createTextSnippet('old snippet', 300, 0, 200, 100, 'snippet_1');
      C.selectItem(snip, false);
      assert.equal(C.llmCoderDesk.applyToSelected(p, `x\n${fence('txt', 'a < b')}`), true);
      assert.equal(snip.text, 'a < b');
      assert.equal(snip.el.querySelector('.text-snippet-content').textContent, 'a < b');

      const ide = C.createPythonIde(0, 300, 560, 420, {}, 'py_1');
      ide._autoRun = true;
      let runs = 0;
      const runScript = C.pythonIde.runScript;
      C.pythonIde.runScript = () => { runs += 1; };
      C.selectItem(ide, false);
      assert.equal(C.llmCoderDesk.applyToSelected(p, fence('python', 'print("hi")')), true);
      assert.equal(C.pythonIde.editorOf(ide).getValue(), 'print("hi")');
      await new Promise((r) => setTimeout(r, 50));
      C.pythonIde.runScript = runScript;
      assert.equal(runs, 0);
      assert.equal(ide._running, false);

      assert.equal(C.llmCoderDesk.applyToSelected(p, 'no fence here'), false);
      assert.equal(C.llmCoderDesk.applyToSelected(p, '[HTTP 500] boom'), false);
      assert.deepEqual(toasts, ['No code fence in that reply.'], 'an error reply is skipped quietly');
      assert.equal(C.llmCoderDesk.hasCode(`${fence('actions', '{}')}`), false);
    });
  }, { api: relay.api });
});

test('Apply to workspace writes the first fence where the reply says; Send code hands over the fences only', async () => {
  const relay = fakeRelay();
  relay.request = () => reply('thanks');
  const writes = [];
  let answer = { ok: true };
  const api = Object.assign({}, relay.api, {
    async workspaceOp(dir, op, rel, text) {
      writes.push([dir, op, rel, text]);
      return answer;
    },
  });
  await withPage(async (app) => {
    const { C, window } = app;
    const toasts = [];
    C.showToast = (text) => toasts.push(text);
    await quiet(async () => {
      const a = await coderPanel(C, window, 'a');
      const text = `Prose before.\n${fence('python path=src/app.py', 'print(1)')}\nmiddle\n${fence('js', 'go()')}\nafter`;
      assert.equal(await C.llmCoderDesk.applyToWorkspace(a, text), false);
      assert.deepEqual(toasts.splice(0), ['Set a Workspace folder first.']);
      C.llmChatStore.settings().sandboxDir = '/w';
      assert.equal(await C.llmCoderDesk.applyToWorkspace(a, text), true);
      assert.deepEqual(writes.splice(0), [['/w', 'write', 'src/app.py', 'print(1)']]);
      assert.deepEqual(toasts.splice(0), ['Wrote src/app.py']);
      answer = { ok: false, code: 'outside sandbox' };
      assert.equal(await C.llmCoderDesk.applyToWorkspace(a, text), false);
      assert.deepEqual(toasts.splice(0), ['[Sandbox] write_file: outside sandbox']);

      // Panel B with coder tools takes the code in and answers nothing.
      const b = await coderPanel(C, window, 'b');
      await C.llmCoderDesk.sendCode(a, text);
      const handed = C.llmChat.panelState('b').messages.pop();
      assert.deepEqual({ ...handed }, { role: 'user', content: '[From other panel]\n```python path=src/app.py\nprint(1)\n```\n\n```js\ngo()\n```' });
      assert.equal(relay.posts().length, 0);

      // With B's tools off the hand-off is a turn of B's.
      click(window, b.ui.coderChip);
      await C.llmCoderDesk.sendCode(a, text);
      assert.equal(lastUser(relay).user, '[From other panel]\n```python path=src/app.py\nprint(1)\n```\n\n```js\ngo()\n```');

      click(window, a.ui.gear);
      const chips = Array.from(a.ui.settings.querySelectorAll('.llm-fill-chip'));
      click(window, chips.find((c) => c.textContent === 'Reviewer'));
      assert.equal(C.llmChatStore.chat().panels.a.systemPrompt, 'Critique the code for bugs, edge cases, and API misuse. Do not rewrite unless asked.');
      assert.equal(a.ui.settings.querySelector('.llm-system').value, C.llmChatStore.chat().panels.a.systemPrompt);
      click(window, chips.find((c) => c.textContent === 'Coder'));
      assert.equal(C.llmChatStore.chat().panels.a.systemPrompt, 'Write correct code. Output code only unless asked to explain.');
    });
  }, { api });
});
