'use strict';
// The AI panel in the real window against a fake provider on 127.0.0.1: the toolbar button
// opens panel A, the settings point it at the fake's Ollama chat URL, a Write turn typed with
// real keys streams in while the server drips its lines, the reply is metered and kept with
// the page over a restart, and Clear empties it on screen and on disk. A second turn goes to
// an OpenAI-shaped endpoint streaming server-sent events with a key typed into its field.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { launchApp, waitFor, sleep } = require('./helpers/app');
const { useCanvasApp } = require('./helpers/canvas');
const { installProbe } = require('./helpers/probe');

const STORY = 'Once upon a time a small robot learned to paint the sea, one wave at a time.';
const SSE_TEXT = 'Hello from the events stream.';
const KEY = 'sk-e2e-0123456789-SECRET';
const DATA = path.join('Documents', 'VantrelFiles');

// Ollama's NDJSON and OpenAI's server-sent events, dripped a few characters at a time.
function fakeProvider() {
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', async () => {
      seen.push({ url: req.url, method: req.method, auth: req.headers.authorization || '', body });
      if (req.url === '/api/tags') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end('{"models":[{"name":"llama3.2"}]}');
        return;
      }
      const pieces = STORY.match(/.{1,6}/g);
      if (req.url === '/api/chat') {
        res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
        for (const p of pieces) {
          res.write(`${JSON.stringify({ message: { role: 'assistant', content: p }, done: false })}\n`);
          await new Promise((r) => setTimeout(r, 120));
        }
        res.end(`${JSON.stringify({ message: { content: '' }, done: true, prompt_eval_count: 42, eval_count: 17 })}\n`);
        return;
      }
      if (req.url === '/v1/chat/completions') {
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        for (const p of SSE_TEXT.match(/.{1,5}/g)) {
          res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: p } }] })}\n\n`);
          await new Promise((r) => setTimeout(r, 60));
        }
        res.write(`data: ${JSON.stringify({ choices: [], usage: { prompt_tokens: 30, completion_tokens: 8 } })}\n\n`);
        res.end('data: [DONE]\n\n');
        return;
      }
      res.writeHead(404);
      res.end();
    });
  });
  return { server, seen };
}

async function centre(app, selector) {
  const r = await app.evaluate((sel) => {
    const el = document.querySelector(sel);
    if (!el || el.offsetParent === null) return null;
    const b = el.getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
  }, selector);
  assert.ok(r, `${selector} is shown`);
  return r;
}
async function click(app, selector, count = 1) {
  const r = await centre(app, selector);
  await app.page.mouse.click(r.x, r.y, { clickCount: count });
}
async function typeInto(app, selector, text) {
  await click(app, selector, 3);
  await app.page.keyboard.down('Control');
  await app.page.keyboard.press('a');
  await app.page.keyboard.up('Control');
  await app.page.keyboard.type(text);
  await app.page.keyboard.press('Tab');
}
const lastBubble = (app) => app.evaluate(() => {
  const all = document.querySelectorAll('.llm-window-a .llm-msg-text');
  return all.length ? all[all.length - 1].textContent : null;
});
const streaming = (app) => app.evaluate(() => window.Vantrel.llmChat.panelState('a').streaming);

describe('AI chat panel in the real window', { timeout: 240000 }, () => {
  const provider = fakeProvider();
  let base;
  before(async () => {
    await new Promise((r) => provider.server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${provider.server.address().port}`;
  });
  after(() => new Promise((r) => provider.server.close(r)));
  const s = useCanvasApp();

  it('streams a Write turn from a local server, meters it and keeps it with the page', async () => {
    let { app } = s;
    await click(app, '#btn-ai');
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.llm-window-a:not([hidden])'))), 15000, 'the panel');
    assert.equal(await app.evaluate(() => document.getElementById('btn-ai').classList.contains('active')), true);

    await click(app, '.llm-window-a .llm-gear');
    await app.page.select('.llm-window-a .llm-provider', 'local');
    assert.equal(await app.evaluate(() => document.querySelector('.llm-window-a .llm-provider').selectedOptions[0].textContent), 'Local (Ollama)');
    await typeInto(app, '.llm-window-a .llm-endpoint', `${base}/api/chat`);
    await click(app, '.llm-window-a .llm-gear');
    await click(app, '.llm-window-a .llm-mode[data-mode="write"]');

    await click(app, '.llm-window-a .llm-input');
    await app.page.keyboard.type('Tell a story');
    await app.page.keyboard.press('Enter');

    // Mid-stream the bubble holds part of the story.
    let partial = null;
    await waitFor(async () => {
      const t = await lastBubble(app);
      if (t && t !== '...' && t.length < STORY.length && STORY.startsWith(t) && t !== 'Tell a story') partial = t;
      return partial !== null;
    }, 15000, 'the panel');
    assert.ok(partial.length > 0 && partial.length < STORY.length);
    await waitFor(async () => !(await streaming(app)), 30000, 'the panel');
    assert.equal(await lastBubble(app), STORY);
    const footer = await app.evaluate(() => {
      const f = document.querySelectorAll('.llm-window-a .llm-msg-footer');
      return f.length ? f[f.length - 1].textContent : '';
    });
    assert.match(footer, /\(api\)$/);
    assert.match(await app.evaluate(() => document.querySelector('.llm-window-a .llm-usage').textContent), /^msg \$\S+ · sess \$/);

    const post = provider.seen.find((r) => r.url === '/api/chat');
    assert.equal(JSON.parse(post.body).stream, true);
    const chatFile = path.join(s.home, DATA, 'page_1', 'llm-chat.json');
    await waitFor(() => fs.existsSync(chatFile) && JSON.parse(fs.readFileSync(chatFile, 'utf8')).panels.a.messages.length === 2, 10000, 'the panel');
    const saved = JSON.parse(fs.readFileSync(chatFile, 'utf8')).panels.a.messages;
    // The page included when the panel opened in Canvas mode still waits and goes with this turn.
    assert.deepEqual(saved.map((m) => [m.role, m.content.replace(/^\[Included page data\]\n[\s\S]*\[End of page data\]\n\n/, '')]),
      [['user', 'Tell a story'], ['assistant', STORY]]);
    assert.equal(saved[1].usage.source, 'api');
    const settings = JSON.parse(fs.readFileSync(path.join(s.home, DATA, 'llm-settings.json'), 'utf8'));
    assert.deepEqual([settings.provider, settings.endpoint], ['local', `${base}/api/chat`]);

    // After a restart the conversation shows again.
    await app.close();
    s.app = await launchApp({ home: s.home });
    app = s.app;
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(installProbe);
    await click(app, '#btn-ai');
    await waitFor(async () => (await lastBubble(app)) === STORY, 15000, 'the panel');

    // Clear empties the panel and the file.
    await click(app, '.llm-window-a .llm-clear');
    await waitFor(() => JSON.parse(fs.readFileSync(chatFile, 'utf8')).panels.a.messages.length === 0, 10000, 'the panel');
    assert.equal(await lastBubble(app), null);
  });

  it('streams server-sent events from an OpenAI-shaped endpoint with the key from its field', async () => {
    const { app } = s;
    await click(app, '.llm-window-a .llm-gear');
    await app.page.select('.llm-window-a .llm-provider', 'openai');
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.llm-window-a .llm-key'))), 5000, 'the panel');
    assert.equal(await app.evaluate(() => document.querySelector('.llm-window-a .llm-key').type), 'password');
    await typeInto(app, '.llm-window-a .llm-key', KEY);
    await typeInto(app, '.llm-window-a .llm-endpoint', `${base}/v1/chat/completions`);
    await click(app, '.llm-window-a .llm-gear');
    await click(app, '.llm-window-a .llm-input');
    await app.page.keyboard.type('Say hello');
    await app.page.keyboard.press('Enter');
    await waitFor(async () => (await lastBubble(app)) === SSE_TEXT && !(await streaming(app)), 20000, 'the panel');
    const post = provider.seen.find((r) => r.url === '/v1/chat/completions');
    assert.equal(post.auth, `Bearer ${KEY}`);
    assert.equal(await app.evaluate((k) => document.documentElement.outerHTML.includes(k), KEY), false);
    await sleep(300);
    const chat = fs.readFileSync(path.join(s.home, DATA, 'page_1', 'llm-chat.json'), 'utf8');
    const settings = fs.readFileSync(path.join(s.home, DATA, 'llm-settings.json'), 'utf8');
    assert.equal(chat.includes(KEY) || settings.includes(KEY), false);
    assert.equal(JSON.parse(chat).panels.a.messages[1].usage.source, 'api');
  });
});
