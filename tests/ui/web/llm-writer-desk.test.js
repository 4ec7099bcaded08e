'use strict';
// The writer desk on a real page with the relay faked: the writer buttons and their hints,
// lore around the passage, raw Continue in the completions form, Append to selected with its
// undo step, the beat chain (order, cap, stop, an error reply), the fill chips and presets,
// the graph spawn, the page summary's full texts, and the phone's desk.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage, plain } = require('../page-fixtures.js');
const { fakeRelay, quiet, click, until } = require('./llm-fakes.js');

const ndjson = (text) => ({ status: 200, chunks: [`${JSON.stringify({ message: { content: text }, done: false })}\n`, '{"message":{"content":""},"done":true}\n'] });
const lastUser = (call) => JSON.parse(call.body).messages.filter((m) => m.role === 'user').pop().content;

// Panel A in Write mode with the Writer chip on.
async function writerPanel(C, window, slot = 'a') {
  const p = await C.llmChat.open(slot);
  click(window, p.ui.modeButtons.find((b) => b.dataset.mode === 'write'));
  click(window, p.ui.writerChip);
  return p;
}
const box = (C, x, y, html, id) => C.createFinalizedTextBox(x, y, 300, 80, html, '#fff', id);
const buttons = (p) => [...p.ui.inputButtons.querySelectorAll('.llm-writer-btn')];

test('writer actions: hints, lore around the chat form, raw Continue in the completions form', async () => {
  const relay = fakeRelay();
  relay.stream = () => ndjson('More rain.');
  await withPage(async (app) => {
    const { C, window } = app;
    const toasts = [];
    C.showToast = (t) => toasts.push(t);
    await quiet(async () => {
      const t1 = box(C, 0, 0, 'Mara walked to the gate.', 't1');
      const t2 = box(C, 0, 200, 'It was late.', 't2');
      const lore = box(C, 400, 0, 'Mara is a courier.', 'lore1');
      C.setItemLoreFields(lore, true, 'Mara');
      const a = await C.llmChat.open('a');
      assert.equal(buttons(a).length, 0, 'no writer buttons in Canvas mode');
      await C.llmWriterDesk.runAction(a, 'continue');
      assert.equal(C.llmChat.panelState('a').bubbles.pop().text, 'Turn on Write and Writer.');
      click(window, a.ui.modeButtons.find((b) => b.dataset.mode === 'write'));
      click(window, a.ui.writerChip);
      assert.deepEqual(buttons(a).map((b) => b.textContent), ['Continue', '3 alts', 'Critique', 'Beats', 'Graph']);
      click(window, buttons(a)[0]);
      await until(() => C.llmChat.panelState('a').bubbles.length === 1);
      assert.equal(C.llmChat.panelState('a').bubbles.pop().text, 'Select a text box.');
      assert.equal(relay.posts().length, 0);

      C.selectItem(t2, false);
      C.selectItem(t1, true);
      click(window, buttons(a)[0]);
      await until(() => relay.posts().length === 1 && !a.streaming);
      assert.equal(lastUser(relay.posts()[0]), '[Lore]\n\n[text id="lore1"]\nMara is a courier.\n\nContinue this passage in the same voice. Output only the next prose, no commentary, no quotes around it.\n\n[text id="t2"]\nIt was late.\n\n[text id="t1"]\nMara walked to the gate.');
      assert.deepEqual(plain(C.llmChat.panelState('a').bubbles.slice(-2).map((b) => b.text)), ['Continue', 'More rain.']);
      const saved = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'page_1', 'llm-chat.json'), 'utf8'));
      assert.equal(saved.loreScan.turn, 1, 'the page scan advanced and was saved');
      assert.equal(saved.panels.a.messages[0].display, 'Continue');

      // The completions form: Continue is the selected text itself, no lore and no messages.
      C.llmChatStore.chat().panels.a.api = 'completions';
      await C.llmWriterDesk.runAction(a, 'continue');
      const raw = JSON.parse(relay.posts()[1].body);
      assert.equal(raw.prompt, 'It was late.\n\nMara walked to the gate.');
      assert.match(relay.posts()[1].url, /\/api\/generate$/);
      await C.llmWriterDesk.runAction(a, 'alts');
      assert.match(JSON.parse(relay.posts()[2].body).prompt, /\[Lore\]\n\n\[text id="lore1"\]\nMara is a courier\.\n\nGive three alternative versions of this passage\. Same voice and facts\. Label them 1\/2\/3\. No preamble\.\n\nIt was late\.\n\nMara walked to the gate\./);
    });
  }, { api: relay.api });
});

test('Append to selected: escaped lines after the old text in the first selected box, one undo step', async () => {
  const relay = fakeRelay();
  relay.stream = () => ndjson('new <b>\nsecond');
  await withPage(async (app) => {
    const { C, window } = app;
    await quiet(async () => {
      const snip = C.createTextSnippet('snippet', 500, 0, 200, 80);
      const t1 = box(C, 0, 0, 'old', 't1');
      const a = await writerPanel(C, window);
      await C.llmChat.send('a', 'go');
      const appendBtn = () => a.ui.messages.querySelector('.llm-append-selected');
      assert.ok(appendBtn(), 'the reply offers Append to selected');
      C.selectItem(snip, false);
      C.selectItem(t1, true);
      click(window, appendBtn());
      assert.equal(t1.textEl.innerHTML, 'old\nnew &lt;b&gt;<br>second');
      await C.undo();
      assert.equal(C.findItemById('t1').textEl.innerHTML, 'old');
      // The button goes with the Writer chip.
      click(window, a.ui.writerChip);
      assert.equal(appendBtn(), null);
    });
  }, { api: relay.api });
});

test('beats: left, right, below; the cap of eight; Stop after the one in flight; an error ends the chain', async () => {
  const relay = fakeRelay();
  let n = 0;
  let hold = null;
  relay.stream = async (opts) => {
    n += 1;
    if (hold) await hold(n);
    if (/ERR/.test(opts.body)) return { status: 500, chunks: ['{"error":"down"}'] };
    return ndjson(`cont ${n}`);
  };
  await withPage(async (app) => {
    const { C, window } = app;
    const toasts = [];
    C.showToast = (t) => toasts.push(t);
    await quiet(async () => {
      const below = box(C, 0, 300, 'below', 'below');
      const right = box(C, 200, 100, 'right', 'right');
      const left = box(C, 0, 100, 'left', 'left');
      const a = await writerPanel(C, window);
      [below, right, left].forEach((it, i) => C.selectItem(it, i > 0));
      click(window, buttons(a)[3]);
      await until(() => !C.llmBeats.running());
      assert.deepEqual(relay.posts().map((c) => /\n(left|right|below)$/.exec(lastUser(c))[1]), ['left', 'right', 'below']);
      assert.deepEqual([left, right, below].map((it) => it.textEl.innerHTML), ['left\ncont 1', 'right\ncont 2', 'below\ncont 3']);
      assert.deepEqual(plain(C.llmChat.panelState('a').bubbles.filter((b) => b.role === 'user').map((b) => b.text)), ['Beats 1/3', 'Beats 2/3', 'Beats 3/3']);

      // Nine boxes: the first eight; Stop while the first streams ends after it is appended.
      C.deselectAll();
      const nine = Array.from({ length: 9 }, (_, i) => box(C, 0, 1000 + i * 100, `n${i}`, `n${i}`));
      nine.forEach((it) => C.selectItem(it, true));
      let release;
      hold = () => new Promise((r) => { release = r; });
      relay.calls.length = 0;
      click(window, buttons(a)[3]);
      await until(() => typeof release === 'function');
      assert.ok(toasts.includes('Beats capped at 8'));
      assert.equal(buttons(a)[3].textContent, 'Stop 1/8');
      assert.equal(buttons(a)[3].disabled, false);
      assert.equal(buttons(a)[0].disabled, true);
      click(window, buttons(a)[3]);
      assert.ok(toasts.includes('Beats stopped'));
      hold = null;
      release();
      await until(() => !C.llmBeats.running());
      assert.equal(relay.posts().length, 1);
      assert.equal(nine[0].textEl.innerHTML, 'n0\ncont 4');
      assert.equal(buttons(a)[3].textContent, 'Beats');

      // Leaving Write mode asks the chain to stop the same way.
      release = null;
      hold = () => new Promise((r) => { release = r; });
      relay.calls.length = 0;
      await C.llmWriterDesk.runBeats(a);
      await until(() => typeof release === 'function');
      click(window, a.ui.modeButtons.find((btn) => btn.dataset.mode === 'canvas'));
      assert.equal(C.llmBeats.state().stopRequested, true);
      hold = null;
      release();
      await until(() => !C.llmBeats.running());
      assert.equal(relay.posts().length, 1);
      click(window, a.ui.modeButtons.find((btn) => btn.dataset.mode === 'write'));

      // An error reply ends the chain and appends nothing.
      C.deselectAll();
      const err = box(C, 0, 5000, 'ERR', 'err');
      const after = box(C, 0, 5100, 'after', 'after');
      C.selectItem(err, false);
      C.selectItem(after, true);
      relay.calls.length = 0;
      await C.llmWriterDesk.runBeats(a);
      await until(() => !C.llmBeats.running());
      assert.equal(relay.posts().length, 1);
      assert.deepEqual([err.textEl.innerHTML, after.textEl.innerHTML], ['ERR', 'after']);
    });
  }, { api: relay.api });
});

test('fill chips: Darkness sets the prompt and samplers and leaves the Writer chip off; Story only the prompt', async () => {
  await withPage(async (app) => {
    const { C, window } = app;
    await quiet(async () => {
      const a = await C.llmChat.open('a');
      click(window, a.el.querySelector('.llm-gear'));
      const chip = (label) => [...a.ui.settings.querySelectorAll('.llm-fill-chips button')].find((b) => b.textContent === label);
      const slot = () => C.llmChatStore.chat().panels.a;
      click(window, chip('Darkness'));
      assert.equal(slot().samplers.temperature, 1.5);
      assert.equal(slot().samplers.dynatempRange, 0.5);
      assert.equal(a.ui.settings.querySelector('input[data-key="temperature"]').value, '1.5');
      assert.equal(slot().writerTools, false);
      assert.ok(!a.ui.writerChip.classList.contains('active'));
      assert.equal(a.ui.settings.querySelector('.llm-system').value, C.llmFictionPresets.preset('darkness').systemPrompt);
      const before = JSON.stringify(slot().samplers);
      click(window, chip('Story'));
      assert.equal(JSON.stringify(slot().samplers), before);
      assert.equal(slot().systemPrompt, C.llmFictionPresets.STORY_CRAFT_PROMPT);
      click(window, chip('Editor'));
      assert.equal(slot().systemPrompt, 'Critique pacing, continuity, and what is not working. Do not rewrite unless asked.');
      click(window, chip('Writer'));
      assert.equal(slot().systemPrompt, 'Continue in the same voice. Output prose. No commentary.');
    });
  });
});

test('graph spawn: local providers only, a model first, the outline graph with lore and the local model', async () => {
  await withPage(async (app) => {
    const { C, window } = app;
    const toasts = [];
    C.showToast = (t) => toasts.push(t);
    await quiet(async () => {
      const t1 = box(C, 0, 0, 'The tower stood.', 't1');
      const lore = box(C, 400, 0, 'Old and tall.', 'l1');
      C.setItemLoreFields(lore, true, 'tower');
      lore.title = 'Tower';
      C.selectItem(t1, false);
      const a = await writerPanel(C, window);
      const made = [];
      C.createVedavedGraph = (x, y, w, h, opts) => {
        made.push({ x, y, w, h, opts });
        return C.createFinalizedTextBox(x, y, w, h, 'graph', '#fff');
      };
      C.llmProviders.applyPreset('openai', a.config);
      await C.llmWriterDesk.spawnGraph(a);
      C.llmProviders.applyPreset('local', a.config);
      a.config.model = '';
      await C.llmWriterDesk.spawnGraph(a);
      assert.deepEqual(toasts, ['Graph spawn is Local / LM Studio only.', 'Refresh Model first.']);
      a.config.model = 'llama3.2';
      const scanBefore = JSON.stringify(C.llmChatStore.chat().loreScan);
      await C.llmWriterDesk.spawnGraph(a);
      assert.equal(made.length, 1);
      const { w, h, opts } = made[0];
      assert.deepEqual(plain([w, h, opts.llm]), [720, 460, { baseUrl: 'http://127.0.0.1:11434/v1', defaultModel: 'llama3.2' }]);
      assert.ok(opts.spec.nodes[0].config.text.startsWith('[Lore]\n\nTower\nOld and tall.\n\n[text id="t1"]\nThe tower stood.'));
      assert.equal(JSON.stringify(C.llmChatStore.chat().loreScan), scanBefore, 'the spawn leaves the scan alone');
      assert.equal(toasts.pop(), 'Spawned — Run on the Vedaved box.');
    });
  });
});

test('the page summary carries the gathered boxes whole while the Writer chip is on', async () => {
  await withPage(async (app) => {
    const { C, window } = app;
    await quiet(async () => {
      const t1 = box(C, 0, 0, `${'word '.repeat(200)}end`, 't1');
      C.selectItem(t1, false);
      const a = await C.llmChat.open('a');
      click(window, a.ui.writerChip);
      const summary = C.llmCanvas.pageSummary(a);
      assert.ok(summary.includes(`- [text] id="t1"\n"""\n${'word '.repeat(200)}end\n"""`));
    });
  });
});

test('the phone desk: snapshots, scene actions checked first, panel and coder actions', async () => {
  const relay = fakeRelay();
  relay.stream = () => ndjson('Reply text.');
  relay.request = () => ({ success: true, status: 200, body: JSON.stringify({ message: { content: 'Reply text.' } }) });
  await withPage(async (app) => {
    const { C, window } = app;
    const toasts = [];
    C.showToast = (t) => toasts.push(t);
    await quiet(async () => {
      const desk = C.llmRemoteDesk;
      assert.deepEqual(plain(desk.getSnapshot().a), { open: false, write: false, writer: false, coder: false, hasCode: false, streaming: false, messages: [] });
      const t1 = box(C, 0, 0, 'one', 't1');
      const t2 = box(C, 0, 200, 'two', 't2');
      const snip = C.createTextSnippet('snip', 500, 0, 200, 80, 's1');
      C.createPastedImage('data:image/png;base64,iVBORw0KGgo=', 10, 10, 900, 0, 10, 10, 'img');

      await desk.handleAction({ type: 'select', id: 't2' });
      await desk.handleAction({ type: 'select', id: 't1', mode: 'toggle' });
      await desk.handleAction({ type: 'select', id: 'img' });
      assert.deepEqual([...C.state.selectedItems].map((it) => it.id), ['t2', 't1']);
      await desk.handleAction({ type: 'select', id: 't2', mode: 'toggle' });
      assert.deepEqual([...C.state.selectedItems].map((it) => it.id), ['t1']);

      await desk.handleAction({ type: 'edit', id: 't1', text: 'a <i>\nb' });
      assert.equal(t1.textEl.innerHTML, 'a &lt;i&gt;<br>b');
      await C.undo();
      assert.equal(C.findItemById('t1').textEl.innerHTML, 'one');
      await desk.handleAction({ type: 'edit', id: 's1', text: '<b>plain</b>' });
      assert.equal(snip.text, '<b>plain</b>');
      assert.equal(snip.el.querySelector('.text-snippet-content').textContent, '<b>plain</b>');
      const long = box(C, 0, 400, 'x'.repeat(12001), 'long');
      await desk.handleAction({ type: 'edit', id: 'long', text: 'short' });
      await desk.handleAction({ type: 'edit', id: 't2', text: 'y'.repeat(12001) });
      assert.deepEqual(toasts, ['This box is too long to save from the iPad.', 'This box is too long to save from the iPad.']);
      assert.equal(long.textEl.textContent.length, 12001);
      assert.equal(C.findItemById('t2').textEl.innerHTML, 'two');

      await desk.handleAction({ type: 'addScene' });
      const scene = [...C.state.selectedItems][0];
      assert.deepEqual([scene.type, scene.w, scene.h, scene.textEl.innerHTML, C.state.selectedItems.size], ['text', 420, 180, '', 1]);

      await desk.handleAction({ type: 'lore', id: 't2', patch: { lore: true } });
      await desk.handleAction({ type: 'lore', id: 't2', patch: { keys: 'Two, Deux' } });
      await desk.handleAction({ type: 'lore', id: 't2', patch: { probability: 250 } });
      await desk.handleAction({ type: 'lore', id: 't2', patch: { recursion: 'exclude' } });
      await desk.handleAction({ type: 'lore', id: 't2', patch: { position: 'after', loreSticky: 2.7 } });
      const t2now = C.findItemById('t2');
      assert.deepEqual([t2now.lore, t2now.loreKeys, t2now.loreProbability, t2now.loreExcludeRecursion, t2now.lorePreventRecursion, t2now.lorePosition, t2now.loreSticky],
        [true, 'Two, Deux', 100, true, false, 'after', 2]);
      await desk.handleAction({ type: 'lore', id: 't2', patch: { recursion: 'delay' } });
      assert.deepEqual([t2now.loreExcludeRecursion, t2now.loreDelayRecursion], [false, true]);
      await desk.handleAction({ type: 'nonsense', id: 't2' });
      await desk.handleAction(null);

      // A prompt opens the panel; the writer actions need Write and Writer.
      await desk.handleAction({ type: 'prompt', slot: 'b', text: 'y'.repeat(12001) });
      assert.equal(C.llmChat.panel('b'), null);
      await desk.handleAction({ type: 'prompt', slot: 'b', text: '  hello  ' });
      const snapB = desk.getSnapshot().b;
      assert.deepEqual(plain([snapB.open, snapB.messages.map((m) => [m.role, m.text])]), [true, [['user', 'hello'], ['assistant', 'Reply text.']]]);
      await desk.handleAction({ type: 'continue', slot: 'b' });
      assert.equal(desk.getSnapshot().b.messages.pop().text, 'Turn on Write and Writer.');
      await desk.handleAction({ type: 'continue', slot: 'a' });
      assert.equal(C.llmChat.panel('a'), null, 'panel actions need an opened panel');

      // Append takes the last usable reply, past the hint bubble.
      const b = C.llmChat.panel('b');
      C.selectItem(C.findItemById('t1'), false);
      await desk.handleAction({ type: 'append', slot: 'b' });
      assert.equal(C.findItemById('t1').textEl.innerHTML, 'one\nReply text.');

      // Coder actions go to the coder desk when it is there.
      const seen = [];
      C.llmCoderDesk = {
        hasCode: (t) => t.includes('```'),
        runAction: (p, kind) => seen.push(['run', p.slot, kind]),
        applyToSelected: (p, t) => seen.push(['apply', t]),
        applyToWorkspace: (p, t) => seen.push(['workspace', t]),
        sendCode: (p, t) => seen.push(['send', t]),
      };
      assert.equal(desk.getSnapshot().b.hasCode, false);
      C.llmChat.ui.messagesOf(b).push({ role: 'assistant', content: '```py\nx = 1\n```' });
      assert.equal(desk.getSnapshot().b.hasCode, true);
      for (const type of ['implement', 'coderAlts', 'review', 'apply', 'applyWorkspace', 'sendCode']) await desk.handleAction({ type, slot: 'b' });
      assert.deepEqual(seen, [['run', 'b', 'implement'], ['run', 'b', 'alts'], ['run', 'b', 'review'],
        ['apply', '```py\nx = 1\n```'], ['workspace', '```py\nx = 1\n```'], ['send', '```py\nx = 1\n```']]);
      delete C.llmCoderDesk;
      await desk.handleAction({ type: 'implement', slot: 'b' });
    });
  }, { api: relay.api });
});
