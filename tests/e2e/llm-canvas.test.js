'use strict';
// The AI panel acting on the page in the real window against a fake Ollama on 127.0.0.1: a
// Canvas-mode reply whose actions block moves a box and makes another; one Ctrl+Z undoes both,
// Ctrl+Y redoes them, and the saved page agrees. Then the workspace folder is picked in the
// real folder dialog, and a reply's write_file waits until Run is clicked.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { waitFor, sleep } = require('./helpers/app');
const { useCanvasApp, chord, centreOf, idle, clickOn } = require('./helpers/canvas');
const { useFakeProvider, openPanelAt, pickWorkspaceFolder } = require('./helpers/llm-panel');

const DATA = path.join('Documents', 'VantrelFiles');
const ACTIONS_REPLY = 'Moved it and added a note.\n```actions\n' +
  '{"action":"move","id":"text_1","x":300,"y":200}\n{"action":"create_text","text":"Hello"}\n```';
const FILES_REPLY = 'Writing the plan.\n```files\n{"action":"write_file","path":"notes/plan.md","text":"# Plan\\nStep one"}\n```';

function fakeOllama() {
  const seen = [];
  const replies = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      seen.push({ url: req.url, body });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      if (req.url === '/api/tags') {
        res.end('{"models":[{"name":"llama3.2"}]}');
        return;
      }
      res.end(JSON.stringify({ message: { role: 'assistant', content: replies.shift() || 'ok' }, done: true, prompt_eval_count: 20, eval_count: 9 }));
    });
  });
  return { server, seen, replies };
}

const click = (app, selector) => clickOn(app, selector, undefined, 10000);
const streaming = (app) => app.evaluate(() => window.Vantrel.llmChat.panelState('a').streaming);
const boxes = (app) => app.evaluate(() => window.Vantrel.state.selectableItems
  .filter((it) => it.type === 'text').map((it) => ({ id: it.id, x: it.x, y: it.y, text: it.textEl.textContent })));

describe('AI panel actions and workspace folder in the real window', { timeout: 240000 }, () => {
  const fake = fakeOllama();
  const provider = useFakeProvider(fake.server, 'vantrel-ws-');
  const s = useCanvasApp();

  it('applies a whole reply\'s actions as one step that Ctrl+Z and Ctrl+Y replay', async () => {
    const { app } = s;
    await app.evaluate(() => {
      const C = window.Vantrel;
      C.createFinalizedTextBox(60, 260, 200, 60, 'The box', '#ffffff', 'text_1');
      C.markDirty();
    });
    await openPanelAt(app, `${provider.base}/api/chat`);
    await click(app, '.llm-window-a .llm-mode[data-mode="canvas"]');

    fake.replies.push(ACTIONS_REPLY);
    await click(app, '.llm-window-a .llm-input');
    await app.page.keyboard.type('Move the box and say hello');
    await app.page.keyboard.press('Enter');
    await waitFor(async () => (await boxes(app)).some((b) => b.text === 'Hello') && !(await streaming(app)), 20000, 'the actions');

    const sent = JSON.parse(fake.seen.filter((r) => r.url === '/api/chat').pop().body);
    const user = sent.messages.filter((m) => m.role === 'user').pop().content;
    assert.match(user, /^\[Included page data\]\nPage 1 contents:\n/);
    assert.match(user, /- \[text\] id="text_1" "The box" at 60,260 size 200x60/);
    assert.match(sent.messages[0].content, /Use the exact item IDs from the included page data\./);
    let now = await boxes(app);
    assert.deepEqual([now[0].x, now[0].y], [300, 200]);
    assert.deepEqual(now.filter((b) => b.text === 'Hello').map((b) => [b.x, b.y]), [[100, 100]]);
    assert.equal(await app.evaluate(() => document.querySelector('.llm-window-a .llm-msg-note').textContent), '2 actions applied (Ctrl+Z to undo)');
    assert.equal(await app.evaluate(() => {
      const t = document.querySelectorAll('.llm-window-a .llm-msg-text');
      return t[t.length - 1].textContent;
    }), 'Moved it and added a note.');

    // The keys go to the page once the box is clicked.
    const at = await centreOf(app, 'text_1');
    await app.page.mouse.click(at.x, at.y);
    await chord(app, 'z');
    await idle(app);
    await waitFor(async () => (await boxes(app)).length === 1, 5000, 'the undo');
    now = await boxes(app);
    assert.deepEqual([now[0].id, now[0].x, now[0].y], ['text_1', 60, 260]);
    await chord(app, 'y');
    await idle(app);
    await waitFor(async () => (await boxes(app)).length === 2, 5000, 'the redo');
    now = await boxes(app);
    assert.deepEqual([now[0].x, now[0].y], [300, 200]);

    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    const saved = JSON.parse(fs.readFileSync(path.join(s.home, DATA, 'page_1', 'page.json'), 'utf8'));
    const list = saved.items || saved.objects || [];
    const box = list.find((e) => e.id === 'text_1');
    assert.deepEqual([box.x, box.y], [300, 200]);
    const hello = list.filter((e) => e.type === 'text' && e.id !== 'text_1');
    assert.equal(hello.length, 1);
    assert.equal(fs.readFileSync(path.join(s.home, DATA, 'page_1', hello[0].file), 'utf8'), 'Hello');
  });

  it('runs a reply\'s file commands in the picked folder only when Run is clicked', async () => {
    const { app } = s;
    const { folder } = provider;
    await pickWorkspaceFolder(app, folder);

    fake.replies.push(FILES_REPLY);
    await click(app, '.llm-window-a .llm-input');
    await app.page.keyboard.type('Write a plan');
    await app.page.keyboard.press('Enter');
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.llm-window-a .llm-sandbox-run'))), 20000, 'the Sandbox bubble');
    const plan = path.join(folder, 'notes', 'plan.md');
    assert.match(await app.evaluate(() => document.querySelector('.llm-window-a .llm-sandbox .llm-msg-text').textContent),
      /^write_file notes\/plan\.md \(0\.0 KB\)$/);
    await sleep(300);
    assert.equal(fs.existsSync(plan), false, 'nothing is written before Run');

    await click(app, '.llm-window-a .llm-sandbox-run');
    await waitFor(() => fs.existsSync(plan), 10000, 'the file');
    assert.equal(fs.readFileSync(plan, 'utf8'), '# Plan\nStep one');
    await waitFor(() => app.evaluate(() => document.querySelector('.llm-window-a .llm-sandbox .llm-msg-text').textContent
      .includes('[Sandbox] wrote notes/plan.md')), 5000, 'the report');
    assert.equal(await app.evaluate(() => document.querySelector('.llm-window-a .llm-sandbox .llm-msg-label').textContent), 'Sandbox');
  });
});
