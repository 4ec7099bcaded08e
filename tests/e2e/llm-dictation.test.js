'use strict';
// Dictation in the real window on the engine's fake microphone against a fake Ollama on
// 127.0.0.1 that lists a Whisper model and answers each slice in turn: the words land in the
// composer after what was typed, every slice is a whole WebM file posted as multipart form
// data with the model's name, and nothing is sent as a turn.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { waitFor, sleep } = require('./helpers/app');
const { useCanvasApp, clickOn, boxOf } = require('./helpers/canvas');

const ANSWERS = ['one', 'two'];

function fakeOllama() {
  const seen = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      seen.push({ url: req.url, method: req.method, type: req.headers['content-type'] || '', body });
      if (req.url === '/api/tags') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end('{"models":[{"name":"llama3.2"},{"name":"whisper-large-v3"}]}');
        return;
      }
      if (req.url === '/v1/audio/transcriptions') {
        const n = seen.filter((r) => r.url === req.url).length - 1;
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ text: ANSWERS[n] || '' }));
        return;
      }
      res.writeHead(404);
      res.end();
    });
  });
  return { server, seen };
}

// The parts of a multipart body by name: { name: Buffer }.
function parts(body, type) {
  const boundary = /boundary=(.+)$/.exec(type)[1];
  const out = {};
  body.toString('latin1').split(`--${boundary}`).slice(1, -1).forEach((p) => {
    const name = /name="([^"]+)"/.exec(p)[1];
    const at = p.indexOf('\r\n\r\n') + 4;
    out[name] = Buffer.from(p.slice(at, p.length - 2), 'latin1');
  });
  return out;
}

describe('dictation into the AI panel', { timeout: 180000 }, () => {
  const ollama = fakeOllama();
  let base;
  before(async () => {
    await new Promise((r) => ollama.server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${ollama.server.address().port}`;
  });
  after(() => new Promise((r) => ollama.server.close(r)));
  const s = useCanvasApp({ env: { QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream' } });

  it('fills the composer with the words of each slice in order and sends nothing', async () => {
    const { app } = s;
    await clickOn(app, '#btn-ai');
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.llm-window-a:not([hidden])'))), 15000, 'the panel');
    await clickOn(app, '.llm-window-a .llm-gear');
    await app.page.select('.llm-window-a .llm-provider', 'local');
    const field = await boxOf(app, '.llm-window-a .llm-endpoint');
    await app.page.mouse.click(field.x, field.y, { clickCount: 3 });
    await app.page.keyboard.down('Control');
    await app.page.keyboard.press('a');
    await app.page.keyboard.up('Control');
    await app.page.keyboard.type(`${base}/api/chat`);
    await app.page.keyboard.press('Tab');
    await clickOn(app, '.llm-window-a .llm-gear');

    await clickOn(app, '.llm-window-a .llm-input');
    await app.page.keyboard.type('note');
    await clickOn(app, '.llm-window-a .llm-dictate');
    await waitFor(() => app.evaluate(() => document.querySelector('.llm-window-a .llm-dictate').title === 'Stop dictation'), 10000, 'listening');
    await sleep(7000);
    await clickOn(app, '.llm-window-a .llm-dictate');
    await waitFor(() => app.evaluate(() => document.querySelector('.llm-window-a .llm-input').value === 'note one two'), 20000,
      'the composer reads "note one two"');
    await sleep(1500);
    assert.equal(await app.evaluate(() => document.querySelector('.llm-window-a .llm-input').value), 'note one two');
    assert.equal(await app.evaluate(() => document.querySelector('.llm-window-a .llm-dictate').title), 'Dictate into the prompt');

    const posts = ollama.seen.filter((r) => r.url === '/v1/audio/transcriptions');
    assert.ok(posts.length >= 2, `${posts.length} slices`);
    posts.forEach((p) => {
      assert.match(p.type, /^multipart\/form-data; boundary=----vxwhisper/);
      const form = parts(p.body, p.type);
      assert.equal(form.model.toString(), 'whisper-large-v3');
      assert.deepEqual([...form.file.subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3], 'each slice is a WebM file of its own');
    });
    assert.equal(ollama.seen.some((r) => r.url.startsWith('/api/chat') || r.url.includes('chat/completions')), false, 'no turn was sent');
    assert.equal(await app.evaluate(() => window.Vantrel.llmChat.panelState('a').messages.length), 0);
  });
});
