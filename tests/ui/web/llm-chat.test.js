'use strict';
// The AI chat panels on a real page with the relay faked: accents, the composer's Enter,
// refusals while a panel streams, the missing-key answer, page data once per inclusion,
// streamed replies and errors (keys never shown), placement of panel B.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage } = require('../page-fixtures.js');

const { fakeRelay, quiet } = require('./llm-fakes.js');

const key = (window, target, k, extra = {}) => target.dispatchEvent(new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra }));
const settle = () => new Promise((r) => setTimeout(r, 30));

test('accents: the purple defaults are fixed; other accents mix and pick the send text by luminance', async () => {
  await withPage(async (app) => {
    const vars = app.C.llmChat.accentVars;
    assert.deepEqual(JSON.parse(JSON.stringify(vars('#b388ff'))), {
      '--llm-accent': '#b388ff', '--llm-send-bg': '#b388ff',
      '--llm-titlebar-bg': '#1a0a3e', '--llm-inputbar-bg': '#12122a', '--llm-mode-active-bg': '#2a1a5e',
      '--llm-user-bg': '#2a1a5e', '--llm-user-border': '#4a2a8e', '--llm-assist-bg': '#1a2a3e',
      '--llm-assist-border': '#2a4a6e', '--llm-send-hover': '#ce93d8', '--llm-send-fg': '#1a1a2e',
    });
    const teal = vars('#4dd0e1');
    assert.equal(teal['--llm-titlebar-bg'], '#1f4856');
    assert.equal(teal['--llm-send-fg'], '#1a1a2e');
    assert.equal(vars('#202060')['--llm-send-fg'], '#f5f5f5');
    assert.equal(Object.keys(teal).length, 11);
  });
});

test('composer: blank Enter sends nothing, Enter while the other panel streams keeps the text; B opens beside A', async () => {
  const relay = fakeRelay();
  await withPage(async (app) => {
    const { C, window } = app;
    await quiet(async () => {
      const a = await C.llmChat.open('a');
      const b = await C.llmChat.open('b');
      assert.equal(parseFloat(b.el.style.left), parseFloat(a.el.style.left) - 40);
      assert.equal(parseFloat(b.el.style.top), parseFloat(a.el.style.top) + 40);
      assert.ok(window.document.getElementById('btn-ai').classList.contains('active'));

      a.ui.input.value = '   ';
      key(window, a.ui.input, 'Enter');
      await settle();
      assert.equal(relay.posts().length, 0);

      // B streams until released.
      let release;
      relay.stream = () => new Promise((r) => { release = r; });
      C.llmChat.panel('b').config.mode = 'write';
      b.ui.input.value = 'go';
      key(window, b.ui.input, 'Enter');
      await settle();
      assert.equal(C.llmChat.panelState('b').streaming, true);
      a.ui.input.value = 'keep me';
      key(window, a.ui.input, 'Enter');
      await settle();
      assert.equal(a.ui.input.value, 'keep me');
      assert.equal(relay.posts().length, 1);
      const shift = key(window, a.ui.input, 'Enter', { shiftKey: true });
      assert.equal(shift, true, 'Shift+Enter is left to the text area');
      release({ status: 200, chunks: ['{"message":{"content":"ok"},"done":true}\n'] });
      await settle();
      assert.equal(C.llmChat.panelState('b').streaming, false);
      assert.equal(b.ui.input.value, '');
    });
  }, { api: relay.api });
});

test('a cloud provider without its key answers with the red hint and sends nothing', async () => {
  const relay = fakeRelay();
  await withPage(async (app) => {
    const { C } = app;
    await quiet(async () => {
      const a = await C.llmChat.open('a');
      C.llmProviders.applyPreset('openai', a.config);
      await new Promise((r) => setTimeout(r, 20));
      relay.calls.length = 0; // the opening ping of the local default
      await C.llmChat.send('a', 'hello');
      const last = C.llmChat.panelState('a').bubbles.pop();
      assert.equal(last.text, 'Paste your key from platform.openai.com');
      assert.equal(last.error, true);
      assert.equal(relay.calls.length, 0, 'no ping, no request for a cloud provider without a key');
    });
  }, { api: relay.api });
});

test('canvas mode: page data goes once, the action instructions stay while it is in the history', async () => {
  const relay = fakeRelay();
  relay.request = () => ({ success: true, status: 200, body: JSON.stringify({ message: { content: 'done' }, prompt_eval_count: 10, eval_count: 2 }) });
  await withPage(async (app) => {
    const { C } = app;
    C.llmChat.pageData.unshift(() => 'ITEMS: one box');
    C.llmChat.systemPromptParts.push((p, turn) => (turn.canvas && turn.pageInHistory ? 'ACTIONS HELP' : ''));
    await quiet(async () => {
      await C.llmChat.open('a');
      assert.equal(C.llmChat.panelState('a').mode, 'canvas');
      await C.llmChat.send('a', 'first');
      C.llmChat.pageData.length = 0; // nothing new to include
      await C.llmChat.send('a', 'second');
    });
    const bodies = relay.posts().map((c) => JSON.parse(c.body));
    const users = bodies.map((b) => b.messages.filter((m) => m.role === 'user').pop().content);
    assert.equal(users[0], '[Included page data]\nITEMS: one box\n[End of page data]\n\nfirst');
    assert.equal(users[1], 'second');
    bodies.forEach((b) => assert.match(b.messages[0].content, /ACTIONS HELP$/));
    const state = C.llmChat.panelState('a');
    assert.deepEqual([...state.bubbles.map((b) => b.text)], ['first', 'done', 'second', 'done']);
    const saved = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'page_1', 'llm-chat.json'), 'utf8'));
    assert.equal(saved.panels.a.messages.length, 4);
    assert.equal(saved.panels.a.messages[1].usage.source, 'api');
    assert.match(C.llmChat.panel('a').ui.usage.textContent, /^msg \$\S+ · sess \$/);
  }, { api: relay.api });
});

test('streamed replies: text as it arrives, failures in red with the keys taken out', async () => {
  const relay = fakeRelay();
  relay.keys = { openaiKey: 'sk-test-SECRET-123', geminiKey: '', anthropicKey: '' };
  await withPage(async (app) => {
    const { C } = app;
    await quiet(async () => {
      const a = await C.llmChat.open('a');
      a.config.mode = 'write';
      relay.stream = (opts) => {
        opts.onChunk('{"message":{"content":"Once "},"done":false}\n{"message":{"content":"upon"');
        assert.equal(a.ui.messages.lastChild.querySelector('.llm-msg-text').textContent, 'Once ');
        opts.onChunk('},"done":false}\n{"message":{"content":""},"done":true,"prompt_eval_count":5,"eval_count":2}');
        return { status: 200 };
      };
      await C.llmChat.send('a', 'Tell a story');
      let last = C.llmChat.panelState('a').bubbles.pop();
      assert.equal(last.text, 'Once upon');
      assert.match(a.ui.messages.lastChild.querySelector('.llm-msg-footer').textContent, /\(api\)$/);

      C.llmProviders.applyPreset('openai', a.config);
      relay.stream = { status: 401, chunks: ['{"error":{"message":"Incorrect API key provided: sk-test-SECRET-123","type":"invalid"}}'] };
      await C.llmChat.send('a', 'again');
      last = C.llmChat.panelState('a').bubbles.pop();
      assert.equal(last.text, '[HTTP 401] Incorrect API key provided: [key]');
      assert.equal(last.error, true);

      relay.stream = async () => ({ status: 200, chunks: [] });
      await C.llmChat.send('a', 'quiet');
      assert.equal(C.llmChat.panelState('a').bubbles.pop().text, '[Empty response]');
    });
    const saved = fs.readFileSync(path.join(app.dataDir, 'page_1', 'llm-chat.json'), 'utf8');
    assert.equal(saved.includes('SECRET'), false);
    assert.ok(saved.includes('[HTTP 401] Incorrect API key provided: [key]'));
    assert.equal(app.window.document.body.innerHTML.includes('SECRET'), false, 'the key field holds it as a property only');
  }, { api: relay.api });
});
