'use strict';
// The AI panels and the page: the page summary of a mixed page, actions from whole replies
// applied as one undo step with their checks, Write onto page, and Image mode.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage } = require('../page-fixtures.js');
const { fakeRelay, quiet } = require('./llm-fakes.js');

const reply = (content) => ({ success: true, status: 200, body: JSON.stringify({ message: { content }, prompt_eval_count: 10, eval_count: 2 }) });
const actions = (...lines) => `\`\`\`actions\n${lines.map((l) => JSON.stringify(l)).join('\n')}\n\`\`\``;

test('the page summary lists every item with its details, the wires and the page name', async () => {
  await withPage(async (app) => {
    const { C } = app;
    await quiet(async () => {
      const long = 'word '.repeat(120).trim(); // 599 characters
      C.createFinalizedTextBox(10, 20, 300, 100, `${long}<br>x`, '#fff', 'text_1');
      C.createFileIcon('a', 'pdf', 400, 20, 80, 90, '/tmp/a.pdf', 'file_1');
      C.createPastedImage('data:image/png;base64,iVBORw0KGgo=', 300, 200, 10, 20, 300, 200, 'image_1');
      C.createColorSwatch('#ff8800', 600, 20, 120, 80, 'swatch_1');
      const g = C.createGroup(10, 400, 400, 300, 'group_1', 'G');
      C.addItemToGroup(C.createFinalizedTextBox(20, 420, 100, 40, 'one', '#fff', 'text_2'), g);
      C.addItemToGroup(C.createFinalizedTextBox(20, 480, 100, 40, 'two', '#fff', 'text_3'), g);
      C.createFinalizedTextBox(700, 300, 100, 40, '', '#fff', 'text_4');
      C.addConnection('text_1', 'file_1', 'w1', { quiet: true });
      C.addConnection('file_1', 'image_1', 'w2', { quiet: true });
      C.addConnection('image_1', 'swatch_1', 'w3', { quiet: true });
      C.state.connections.find((c) => c.id === 'w2').name = 'feeds';
      C.state.pageSettings.name = 'Plot';

      const a = await C.llmChat.open('a');
      const summary = a.pageData;
      const lines = summary.split('\n');
      assert.equal(lines[0], `Page ${C.state.currentPageNumber} contents:`);
      const textLine = lines.find((l) => l.startsWith('- [text] id="text_1"'));
      const excerpt = /"([^"]*)"/.exec(textLine.slice('- [text] id="text_1" '.length))[1];
      assert.equal(excerpt.length, 503);
      assert.ok(excerpt.endsWith('...'));
      assert.ok(textLine.endsWith(' at 10,20 size 300x100'));
      assert.ok(lines.includes('- [file] id="file_1" path="/tmp/a.pdf" at 400,20 size 80x90'));
      assert.ok(lines.includes('- [image] id="image_1" (image at 10,20 300x200) at 10,20 size 300x200'));
      assert.ok(lines.includes('- [swatch] id="swatch_1" color="#ff8800" at 600,20 size 130x80'), summary);
      assert.ok(lines.some((l) => /^- \[group\] id="group_1".* \(group with 2 children\) at /.test(l)), summary);
      assert.ok(lines.some((l) => /^- \[text\] id="text_4" at /.test(l)), 'an empty box has no quotes');
      assert.ok(summary.includes('\nConnections:\n- text_1 -> file_1\n- file_1 -> image_1 name="feeds"\n- image_1 -> swatch_1\n'));
      assert.ok(summary.endsWith('\nPage name: Plot'));
      assert.equal(a.ui.badge.textContent, `Page ${C.state.currentPageNumber} included`);
      assert.ok(a.ui.include.classList.contains('active'));

      // With the writer tools on, a gathered box goes whole between triple quotes.
      C.llmChatStore.chat().panels.a.writerTools = true;
      C.llmCanvas.gatheredText.push(() => ({ texts: { text_1: 'FULL\nTEXT' }, loreBefore: '[Lore]\nbefore', truncated: true }));
      const withTools = C.llmCanvas.pageSummary(a);
      assert.ok(withTools.includes('contents:\n[Lore]\nbefore\n\n- '));
      assert.ok(withTools.includes('- [text] id="text_1"\n"""\nFULL\nTEXT\n""" at 10,20 size 300x100\n'));
      assert.ok(withTools.includes('[Truncated: selected text exceeded the 48000 character safety cap.]'));
    });
  });
});

test('actions: parsed from every block, applied as one undo step, unsafe values skipped', async () => {
  const relay = fakeRelay();
  await withPage(async (app) => {
    const { C } = app;
    await quiet(async () => {
      const box = C.createFinalizedTextBox(10, 10, 200, 60, 'old', '#fff', 'text_1');
      C.createFinalizedTextBox(500, 10, 200, 60, 'gone', '#fff', 'text_9');
      await C.llmChat.open('a');

      // A reply that is only an actions block shows whole; the actions still apply.
      const only = actions({ action: 'move', id: 'text_1', x: 300, y: 200 });
      relay.request = () => reply(only);
      await C.llmChat.send('a', 'move it');
      assert.deepEqual([box.x, box.y], [300, 200]);
      let bubbles = C.llmChat.panelState('a').bubbles;
      assert.equal(bubbles[bubbles.length - 1].text, only);
      assert.match(C.llmChat.panel('a').ui.messages.lastChild.textContent, /1 action applied \(Ctrl\+Z to undo\)/);

      // Two blocks, any case, bad lines and unsafe values: one step for what applied.
      const before = C.state.selectableItems.length;
      relay.request = () => reply([
        'Sure.',
        actions({ action: 'create_text', x: 0, text: 'left' }, { action: 'create_text', text: 'plain' },
          { action: 'edit_text', id: 'text_1', text: '<b>hi</b>\nthere' }),
        'not json inside\n```ACTIONS\n{"action":"move","id":"missing","x":1,"y":1}\nnot json\n' +
          '{"action":"move","id":"text_1","x":"abc","y":5}\n{"action":"resize","id":"text_1","w":1e9,"h":5}\n' +
          '{"action":"explode","id":"text_1"}\n{"action":"delete","id":"text_9"}\n```',
      ].join('\n'));
      await C.llmChat.send('a', 'do things');
      bubbles = C.llmChat.panelState('a').bubbles;
      assert.equal(bubbles[bubbles.length - 1].text, 'Sure.\n\nnot json inside');
      assert.match(C.llmChat.panel('a').ui.messages.lastChild.textContent, /4 actions applied \(Ctrl\+Z to undo\)/);
      const made = C.state.selectableItems.filter((it) => it.type === 'text' && !['text_1', 'text_9'].includes(it.id));
      assert.deepEqual(JSON.parse(JSON.stringify(made.map((it) => [it.x, it.y, it.w, it.h]))), [[0, 100, 250, 60], [100, 100, 250, 60]]);
      assert.equal(box.textEl.textContent, '<b>hi</b>there');
      assert.equal(box.textEl.querySelector('b'), null);
      assert.equal(box.textEl.querySelectorAll('br').length, 1);
      assert.deepEqual([box.x, box.y, box.w, box.h], [300, 200, 200, 60], 'the bad move and resize left it alone');
      assert.equal(C.findItemById('text_9'), null);
      assert.equal(C.state.selectableItems.length, before + 1);
      const step = C.state.undoStack[C.state.undoStack.length - 1];
      assert.equal(step.type, 'llmBatch');
      assert.deepEqual(JSON.parse(JSON.stringify(step.records.map((r) => r.type))), ['create', 'create', 'editText', 'delete']);

      await C.undo();
      const restored = C.findItemById('text_1');
      assert.equal(restored.textEl.textContent, 'old');
      assert.ok(C.findItemById('text_9'));
      assert.equal(C.state.selectableItems.length, before);
      await C.undo();
      assert.deepEqual([restored.x, restored.y], [10, 10]);
      await C.redo();
      await C.redo();
      assert.equal(C.findItemById('text_1').textEl.querySelectorAll('br').length, 1);
      assert.equal(C.findItemById('text_9'), null);
      assert.equal(C.state.selectableItems.length, before + 1);
    });
  }, { api: relay.api });
});

test('an unknown id is skipped and the note counts the others; over 500 actions stop at 500', async () => {
  await withPage(async (app) => {
    const { C } = app;
    await quiet(async () => {
      C.createFinalizedTextBox(10, 10, 200, 60, 'a', '#fff', 'text_1');
      const parsed = C.llmCanvas.parseActions(actions(
        { action: 'move', id: 'text_1', x: 5, y: 5 }, { action: 'move', id: 'nope', x: 5, y: 5 },
        { action: 'resize', id: 'text_1', w: 50, h: 40, x: 7 },
      ));
      assert.equal(C.llmCanvas.applyActions(parsed.actions), 2);
      const item = C.findItemById('text_1');
      assert.deepEqual([item.x, item.y, item.w, item.h], [7, 5, 50, 40]);
      const many = Array.from({ length: 600 }, (_, i) => ({ action: 'move', id: 'text_1', x: i, y: i }));
      assert.equal(C.llmCanvas.applyActions(many), 500);
      assert.equal(item.x, 499);
    });
  });
});

test('Write onto page: a box 420 wide, 24 + 22 per line held to 180-400, in the stroke colour', async () => {
  const relay = fakeRelay();
  await withPage(async (app) => {
    const { C, window } = app;
    await quiet(async () => {
      C.state.strokeColor = '#00ff00';
      const forty = Array.from({ length: 40 }, (_, i) => `line ${i} <x>`).join('\n');
      const tall = C.llmCanvas.writeOntoPage(forty);
      assert.deepEqual([tall.w, tall.h], [420, 400]);
      assert.equal(tall.textEl.querySelectorAll('br').length, 39);
      assert.ok(tall.textEl.textContent.includes('line 0 <x>'));
      assert.equal(tall.textEl.style.color, 'rgb(0, 255, 0)');
      assert.equal(C.llmCanvas.writeOntoPage('one line').h, 180);
      assert.equal(C.state.undoStack[C.state.undoStack.length - 1].type, 'create');
      assert.equal(C.llmCanvas.writeOntoPage('   '), null);

      // The button under a reply writes its shown text, without the hand-off marker or blocks.
      relay.request = () => reply(`Here\n${actions({ action: 'move', id: 'nothing', x: 1, y: 1 })}`);
      await C.llmChat.open('a');
      await C.llmChat.send('a', 'hi');
      const btn = C.llmChat.panel('a').ui.messages.lastChild.querySelector('.llm-write-page');
      const count = C.state.selectableItems.length;
      btn.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
      assert.equal(C.state.selectableItems.length, count + 1);
      assert.equal(C.state.selectableItems[count].textEl.textContent, 'Here');
      assert.equal(C.llmCanvas.placeableText({ role: 'assistant', content: '[HTTP 500] boom' }), '');
      assert.equal(C.llmCanvas.placeableText({ role: 'assistant', content: '[From other panel]\n  hello ' }), 'hello');
    });
  }, { api: relay.api });
});

test('Image mode: the key message without a key; a generated picture is checked and placed at 80, 80', async () => {
  const relay = fakeRelay();
  // A 2x3 PNG header: its size comes from the header.
  const png = Buffer.from('89504e470d0a1a0a0000000d4948445200000002000000030806000000', 'hex').toString('base64');
  await withPage(async (app) => {
    const { C } = app;
    await quiet(async () => {
      const a = await C.llmChat.open('a');
      a.config.mode = 'image';
      await C.llmChat.send('a', 'a cat');
      let last = C.llmChat.panelState('a').bubbles.pop();
      assert.equal(last.text, C.llmCanvas.NO_GEMINI_KEY);
      assert.equal(last.error, true);
      assert.equal(relay.posts().length, 0);

      relay.keys = { geminiKey: 'g-key-123456', openaiKey: '', anthropicKey: '' };
      await C.llmSecrets.get();
      relay.request = () => ({ success: true, status: 200, body: JSON.stringify({
        candidates: [{ content: { parts: [{ text: 'A cat.' }, { inlineData: { mimeType: 'image/png', data: png } }] } }],
        usageMetadata: { promptTokenCount: 5, candidatesTokenCount: 1290 },
      }) });
      await C.llmChat.send('a', 'a cat');
      assert.match(relay.posts()[0].url, /generativelanguage|gemini/);
      const img = C.state.selectableItems.find((it) => it.type === 'image');
      assert.deepEqual([img.x, img.y, img.w, img.h], [80, 80, 2, 3]);
      last = C.llmChat.panelState('a').bubbles.pop();
      assert.equal(last.text, 'A cat.');
      const stored = C.llmChat.panelState('a').messages.pop();
      assert.equal(stored.usage.provider, 'gemini');

      // Bytes that are no picture are not placed; a failure is red like a chat turn's.
      relay.request = () => ({ success: true, status: 200, body: JSON.stringify({
        candidates: [{ content: { parts: [{ inlineData: { mimeType: 'image/png', data: Buffer.from('<svg></svg>').toString('base64') } }] } }],
      }) });
      await C.llmChat.send('a', 'again');
      assert.equal(C.state.selectableItems.filter((it) => it.type === 'image').length, 1);
      assert.match(C.llmChat.panelState('a').bubbles.pop().text, /Image not placed/);
      relay.request = () => ({ success: true, status: 429, body: '{"error":{"message":"quota"}}' });
      await C.llmChat.send('a', 'more');
      last = C.llmChat.panelState('a').bubbles.pop();
      assert.deepEqual([last.text, last.error], ['[HTTP 429] quota', true]);
      assert.equal(C.llmChat.panelState('a').streaming, false);
    });
  }, { api: relay.api });
});
