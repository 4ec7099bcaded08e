'use strict';
// Shared steps of the AI panel's end-to-end tests: a fake provider on 127.0.0.1 listening for
// the file's tests beside a throw-away folder, panel A opened and pointed at the fake's Ollama
// chat URL, and the workspace folder picked in the real folder dialog.

const { before, after } = require('node:test');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { waitFor, sleep } = require('./app');
const { chord, clickOn } = require('./canvas');
const { waitForDialog, dialogKey, dialogType } = require('./dialogs');

// A fake Ollama on 127.0.0.1 whose chat replies stream as NDJSON in `piece`-character parts
// `delayMs` apart. `replyFor(body)` gives a reply's text; `seen` keeps the last user message
// of every chat request, `requests` every request's url and body.
function fakeOllamaStream(replyFor, { piece = 5, delayMs = 100 } = {}) {
  const seen = [];
  const requests = [];
  const parts = new RegExp(`[\\s\\S]{1,${piece}}`, 'g');
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', async () => {
      requests.push({ url: req.url, body });
      if (req.url === '/api/tags') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end('{"models":[{"name":"llama3.2"}]}');
        return;
      }
      if (req.url !== '/api/chat') {
        res.writeHead(404);
        res.end();
        return;
      }
      const parsed = JSON.parse(body);
      seen.push(parsed.messages.filter((m) => m.role === 'user').pop().content);
      res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
      for (const p of replyFor(parsed).match(parts) || []) {
        res.write(`${JSON.stringify({ message: { role: 'assistant', content: p }, done: false })}\n`);
        await sleep(delayMs);
      }
      res.end(`${JSON.stringify({ message: { content: '' }, done: true, prompt_eval_count: 20, eval_count: 8 })}\n`);
    });
  });
  return { server, seen, requests };
}

// `server` listens before the file's tests; the answer's `base` and `folder` are filled in then.
function useFakeProvider(server, folderPrefix) {
  const session = { base: null, folder: null };
  before(async () => {
    session.folder = fs.mkdtempSync(path.join(os.tmpdir(), folderPrefix || 'vantrel-llm-'));
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    session.base = `http://127.0.0.1:${server.address().port}`;
  });
  after(() => {
    if (session.folder) fs.rmSync(session.folder, { recursive: true, force: true });
    return new Promise((r) => server.close(r));
  });
  return session;
}

const click = (app, selector, text) => clickOn(app, selector, text, 10000);

async function typeInto(app, selector, text) {
  await click(app, selector);
  await chord(app, 'a');
  await app.page.keyboard.type(text);
  await app.page.keyboard.press('Tab');
}

// The toolbar's AI button opens panel A; its settings take the local provider at `endpoint`.
async function openPanelAt(app, endpoint) {
  await click(app, '#btn-ai');
  await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.llm-window-a:not([hidden])'))), 15000, 'the panel');
  await click(app, '.llm-window-a .llm-gear');
  await app.page.select('.llm-window-a .llm-provider', 'local');
  await typeInto(app, '.llm-window-a .llm-endpoint', endpoint);
  await click(app, '.llm-window-a .llm-gear');
}

// Browse in panel A's settings, the folder typed into the real dialog's name field.
async function pickWorkspaceFolder(app, folder) {
  await click(app, '.llm-window-a .llm-gear');
  // The settings scroll: bring the row into view the way the wheel would.
  await app.evaluate(() => document.querySelector('.llm-window-a .llm-workspace-browse').scrollIntoView({ block: 'center' }));
  await click(app, '.llm-window-a .llm-workspace-browse');
  const box = await waitForDialog('^Workspace folder$');
  dialogKey(box, 'ctrl+a');
  dialogType(box, folder);
  await sleep(300);
  dialogKey(box, 'Return');
  const picked = () => app.evaluate(() => window.Vantrel.llmChatStore.settings().sandboxDir);
  if (!(await waitFor(async () => (await picked()) === folder, 3000, 'the folder').catch(() => false))) {
    dialogKey(box, 'Return'); // the name field's completion took the first Return
  }
  await waitFor(async () => (await picked()) === folder, 10000, 'the folder');
  await click(app, '.llm-window-a .llm-gear');
}

module.exports = { fakeOllamaStream, useFakeProvider, typeInto, openPanelAt, pickWorkspaceFolder };
