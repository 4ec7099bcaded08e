'use strict';
// C.llmProviders in the real window against a fake provider server on 127.0.0.1 that speaks
// the five providers' shapes: streamed replies through cloudHttpStream and consumeStreamBuffer
// (also when the server writes one byte at a time), whole replies through cloudHttpRequest, a
// generated image, and where the keys travelled.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { launchApp } = require('./helpers/app');

const KEYS = { openaiKey: 'sk-e2e-OPENAI-5b1f', geminiKey: 'AIza-e2e-GEMINI-77c2', anthropicKey: 'sk-ant-e2e-CLAUDE-90d4' };
const TEXT = 'Grüße aus dem Modell: 世界 🚀 — fertig.';
const USAGE = {
  local: { inputTokens: 11, outputTokens: 21 },
  lmstudio: { inputTokens: 12, outputTokens: 22 },
  openai: { inputTokens: 13, outputTokens: 23 },
  gemini: { inputTokens: 14, outputTokens: 24 },
  anthropic: { inputTokens: 15, outputTokens: 25 },
};
const IMAGE = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==';

// The text in a few pieces, cut between code points.
function pieces(text) {
  const chars = Array.from(text);
  const out = [];
  for (let i = 0; i < chars.length; i += 4) out.push(chars.slice(i, i + 4).join(''));
  return out;
}

function streamBody(id) {
  const u = USAGE[id];
  const sse = (o, eol = '\n') => `data: ${JSON.stringify(o)}${eol}${eol}`;
  switch (id) {
    case 'local':
      return pieces(TEXT).map((p) => `${JSON.stringify({ message: { role: 'assistant', content: p }, done: false })}\n`).join('') +
        JSON.stringify({ message: { role: 'assistant', content: '' }, done: true, prompt_eval_count: u.inputTokens, eval_count: u.outputTokens });
    case 'lmstudio':
    case 'openai': {
      const eol = id === 'lmstudio' ? '\r\n' : '\n';
      return sse({ choices: [{ delta: { role: 'assistant', content: '' } }] }, eol) +
        pieces(TEXT).map((p) => sse({ choices: [{ index: 0, delta: { content: p } }] }, eol)).join('') +
        sse({ choices: [], usage: { prompt_tokens: u.inputTokens, completion_tokens: u.outputTokens } }, eol) +
        `data: [DONE]${eol}${eol}`;
    }
    case 'gemini': {
      const parts = pieces(TEXT);
      return parts.map((p, i) => sse({
        candidates: [{ content: { role: 'model', parts: [{ text: p }] } }],
        usageMetadata: { promptTokenCount: u.inputTokens, candidatesTokenCount: i === parts.length - 1 ? u.outputTokens : i },
      }, '\r\n')).join('');
    }
    default:
      return `event: message_start\n${sse({ type: 'message_start', message: { id: 'm1', content: [], usage: { input_tokens: u.inputTokens, output_tokens: 1 } } })}` +
        `event: ping\n${sse({ type: 'ping' })}` +
        pieces(TEXT).map((p) => `event: content_block_delta\n${sse({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: p } })}`).join('') +
        `event: message_delta\n${sse({ type: 'message_delta', delta: { stop_reason: 'end_turn' }, usage: { input_tokens: u.inputTokens, output_tokens: u.outputTokens } })}` +
        `event: message_stop\n${sse({ type: 'message_stop' })}`;
  }
}

function wholeBody(id) {
  switch (id) {
    case 'local': return { model: 'llama3.2', message: { role: 'assistant', content: TEXT }, done: true };
    case 'gemini': return { candidates: [{ content: { parts: [{ text: TEXT }] } }] };
    case 'anthropic': return { content: [{ type: 'text', text: TEXT }], usage: { input_tokens: 1, output_tokens: 2 } };
    default: return { choices: [{ index: 0, message: { role: 'assistant', content: TEXT } }] };
  }
}

// Which provider a request was meant for, from its path.
function providerOf(pathname) {
  if (pathname.startsWith('/ollama/')) return 'local';
  if (pathname.startsWith('/lmstudio/')) return 'lmstudio';
  if (pathname.startsWith('/openai/')) return 'openai';
  if (pathname.startsWith('/v1beta/models/')) return 'gemini';
  if (pathname.startsWith('/anthropic/')) return 'anthropic';
  return null;
}

function startServer() {
  const seen = [];
  const state = { drip: false };
  const server = http.createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (c) => { body += c; });
    req.on('end', async () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const id = providerOf(url.pathname);
      seen.push({ id, url: req.url, headers: req.headers, body });
      if (!id) {
        res.writeHead(404).end('no such provider');
        return;
      }
      let request = {};
      try { request = JSON.parse(body); } catch { /* answered below */ }
      const image = url.pathname.includes('-image:');
      const streamed = image ? false : (id === 'gemini' ? url.pathname.endsWith(':streamGenerateContent') : request.stream === true);
      let reply;
      if (image) {
        reply = JSON.stringify({ candidates: [{ content: { parts: [{ text: 'Here it is' }, { inlineData: { mimeType: 'image/png', data: IMAGE } }] } }] });
      } else {
        reply = streamed ? streamBody(id) : JSON.stringify(wholeBody(id));
      }
      const type = !streamed ? 'application/json' : (id === 'local' ? 'application/x-ndjson' : 'text/event-stream');
      res.writeHead(200, { 'Content-Type': `${type}; charset=utf-8` });
      const bytes = Buffer.from(reply, 'utf8');
      if (!state.drip || !streamed) {
        res.end(bytes);
        return;
      }
      res.socket.setNoDelay(true);
      for (let i = 0; i < bytes.length; i += 1) {
        res.write(bytes.subarray(i, i + 1));
        await new Promise((r) => setTimeout(r, 1));
      }
      res.end();
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, seen, state, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}

// In the page: one exchange per provider, streamed or whole, with the request built by
// C.llmProviders and sent through the bridge.
function exchange(app, origin, id, streamed) {
  return app.evaluate(async (origin, id, streamed, keys) => {
    const P = window.Vantrel.llmProviders;
    const api = window.electronAPI;
    const endpoints = {
      local: `${origin}/ollama/api/chat`,
      lmstudio: `${origin}/lmstudio/v1/chat/completions`,
      openai: `${origin}/openai/v1/chat/completions`,
      anthropic: `${origin}/anthropic/v1/messages`,
      gemini: '',
    };
    const messages = [{ role: 'system', content: 'Be brief.' }, { role: 'user', content: 'Say hello.' }];
    const req = P.buildChatRequest(id, { endpoint: endpoints[id] }, keys, messages, { stream: streamed });
    // Gemini's address is always Google's; the test points its origin at the fake server.
    const url = req.url.replace('https://generativelanguage.googleapis.com', origin);
    const send = { url, method: 'POST', headers: req.headers, body: req.body, timeout: req.timeout };
    if (!streamed) {
      const res = await api.cloudHttpRequest(send);
      return { res: { success: res.success, status: res.status }, text: P.parseChatResponse(id, JSON.parse(res.body)) };
    }
    let rest = '';
    let text = '';
    let usage = null;
    let chunks = 0;
    const onText = (t) => { text += t; };
    const onUsage = (u) => { usage = u; };
    const res = await api.cloudHttpStream({
      ...send,
      onChunk: (chunk) => {
        chunks += 1;
        rest = P.consumeStreamBuffer(id, rest + chunk, onText, onUsage);
      },
    });
    rest = P.consumeStreamBuffer(id, `${rest}\n`, onText, onUsage);
    return { res, text, usage, chunks, rest };
  }, origin, id, streamed, KEYS);
}

describe('model provider exchanges', { timeout: 180000 }, () => {
  let app;
  let fake;
  const consoleLines = [];
  before(async () => {
    fake = await startServer();
    app = await launchApp();
    app.page.on('console', (msg) => consoleLines.push(msg.text()));
  });
  after(async () => {
    if (app) await app.close();
    if (fake) fake.server.close();
  });

  const PROVIDERS = ['local', 'lmstudio', 'openai', 'gemini', 'anthropic'];

  it('assembles the streamed text and usage of every provider', async () => {
    for (const id of PROVIDERS) {
      const got = await exchange(app, fake.origin, id, true);
      assert.deepEqual(got.res, { success: true, status: 200 }, id);
      assert.equal(got.text, TEXT, id);
      assert.deepEqual(got.usage, USAGE[id], id);
      assert.equal(got.rest, '', id);
    }
  });

  it('assembles the same when the server writes one byte at a time', async () => {
    fake.state.drip = true;
    try {
      for (const id of PROVIDERS) {
        const got = await exchange(app, fake.origin, id, true);
        assert.equal(got.res.success, true, id);
        assert.equal(got.text, TEXT, id);
        assert.deepEqual(got.usage, USAGE[id], id);
        assert.ok(got.chunks > 10, `${id}: ${got.chunks} chunks`);
      }
    } finally {
      fake.state.drip = false;
    }
  });

  it('parses whole replies and a generated image', async () => {
    for (const id of PROVIDERS) {
      const got = await exchange(app, fake.origin, id, false);
      assert.deepEqual(got, { res: { success: true, status: 200 }, text: TEXT }, id);
    }
    const image = await app.evaluate(async (origin, keys) => {
      const P = window.Vantrel.llmProviders;
      const req = P.buildImageRequest({}, keys, 'A small square', ['data:image/png;base64,AAAA']);
      const res = await window.electronAPI.cloudHttpRequest({
        url: req.url.replace('https://generativelanguage.googleapis.com', origin),
        method: 'POST', headers: req.headers, body: req.body, timeout: req.timeout,
      });
      return P.parseImageResponse(JSON.parse(res.body));
    }, fake.origin, KEYS);
    assert.deepEqual(image, { text: 'Here it is', imageDataUrl: `data:image/png;base64,${IMAGE}` });
  });

  it('saw each key only in its own header, and nobody logged one', async () => {
    const expected = {
      openai: ['authorization', `Bearer ${KEYS.openaiKey}`],
      gemini: ['x-goog-api-key', KEYS.geminiKey],
      anthropic: ['x-api-key', KEYS.anthropicKey],
    };
    const keys = Object.values(KEYS);
    assert.ok(fake.seen.length >= 16, `${fake.seen.length} requests`);
    for (const request of fake.seen) {
      const own = expected[request.id];
      for (const [name, value] of Object.entries(request.headers)) {
        const holds = keys.some((k) => String(value).includes(k));
        assert.equal(holds, Boolean(own && name === own[0]), `${request.id}: header ${name}`);
      }
      if (own) assert.equal(request.headers[own[0]], own[1], request.id);
      for (const key of keys) {
        assert.equal(request.url.includes(key), false, `${request.id}: url`);
        assert.equal(request.body.includes(key), false, `${request.id}: body`);
      }
      if (request.id === 'anthropic') assert.equal(request.headers['anthropic-version'], '2023-06-01');
    }
    for (const key of keys) {
      assert.equal(app.stderr().includes(key), false, 'standard error holds a key');
      assert.equal(consoleLines.some((line) => line.includes(key)), false, 'the console holds a key');
    }
  });
});
