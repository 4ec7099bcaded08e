'use strict';
// How C.llmProviders reads the providers' replies: whole replies, streamed lines and buffers,
// token counts and generated images.
const test = require('node:test');
const assert = require('node:assert/strict');
const P = require('../../../renderer/web/llm-providers.js');

test('whole replies: the first rule that applies', () => {
  const cases = [
    ['local', { message: { content: 'ollama' } }, 'ollama'],
    ['openai', { message: { content: '' }, choices: [{ message: { content: 'chat' } }] }, 'chat'],
    ['openai', { choices: [{ message: {} }] }, ''],
    ['lmstudio', { choices: [{ text: 'completion' }] }, 'completion'],
    ['local', { response: 'generated' }, 'generated'],
    ['gemini', { candidates: [{ content: { parts: [{ text: 'Hel' }, { inlineData: {} }, { text: 'lo' }] } }] }, 'Hello'],
    ['openai', { candidates: [{ content: { parts: [{ text: 'by shape' }] } }] }, 'by shape'],
    ['gemini', {}, ''],
    ['anthropic', { content: [{ type: 'text', text: 'A' }, { type: 'tool_use', text: 'no' }, { text: 'B' }] }, 'AB'],
    ['anthropic', { delta: { text: 'delta' } }, 'delta'],
    ['anthropic', { content: 'plain' }, 'plain'],
    ['local', { content: [{ type: 'text', text: 'list' }] }, 'list'],
    ['local', { other: 1 }, ''],
    ['openai', null, ''],
    ['openai', '{"choices":[{"message":{"content":"from text"}}]}', 'from text'],
    ['openai', 'not json', ''],
  ];
  for (const [provider, data, want] of cases) {
    assert.equal(P.parseChatResponse(provider, data), want, JSON.stringify(data));
  }
});

test('streamed lines: text pieces by provider, nothing from other lines', () => {
  const sse = (o) => `data: ${JSON.stringify(o)}`;
  const cases = [
    ['openai', sse({ choices: [{ delta: { content: 'Hi' } }] }), 'Hi'],
    ['openai', sse({ choices: [{ delta: { role: 'assistant', content: '' } }] }), ''],
    ['lmstudio', sse({ choices: [{ delta: {}, text: 'raw' }] }), 'raw'],
    ['lmstudio', sse({ choices: [{ delta: { text: 'dt' } }] }), 'dt'],
    ['openai', sse({ choices: [{ message: { content: 'whole' } }] }), 'whole'],
    ['openai', sse({ choices: [], usage: { prompt_tokens: 3 } }), ''],
    ['gemini', sse({ candidates: [{ content: { parts: [{ text: 'G' }, { text: 'em' }] } }] }), 'Gem'],
    ['anthropic', sse({ type: 'content_block_delta', delta: { type: 'text_delta', text: 'C' } }), 'C'],
    ['anthropic', sse({ type: 'content_block_delta', delta: { text: 'untyped' } }), 'untyped'],
    ['anthropic', sse({ type: 'content_block_delta', delta: { type: 'input_json_delta', partial_json: '{' } }), ''],
    ['anthropic', sse({ type: 'message_start', message: { content: [{ text: 'no' }] } }), ''],
    ['anthropic', sse({ type: 'ping' }), ''],
    ['openai', 'data: [DONE]', ''],
    ['anthropic', 'event: content_block_delta', ''],
    ['openai', 'data:', ''],
    ['openai', 'data: {broken', ''],
    ['openai', ': keep-alive', ''],
    ['openai', `${sse({ choices: [{ delta: { content: 'cr' } }] })}\r`, 'cr'],
  ];
  for (const [provider, line, want] of cases) assert.equal(P.parseSseDelta(provider, line), want, line);

  const nd = [
    ['{"message":{"content":"chat"}}', 'chat'],
    ['  {"response":"gen"}  ', 'gen'],
    ['{"message":{"content":""},"response":"ignored"}', ''],
    ['{"done":true}', ''],
    ['garbage', ''],
    ['', ''],
  ];
  for (const [line, want] of nd) assert.equal(P.parseNdjsonDelta(line), want, line);
});

test('token counts from the three usage shapes', () => {
  const cases = [
    [{ usage: { prompt_tokens: 12, completion_tokens: 34 } }, { inputTokens: 12, outputTokens: 34 }],
    [{ usage: { input_tokens: 5, output_tokens: 6 } }, { inputTokens: 5, outputTokens: 6 }],
    [{ usage: { completion_tokens: 'many' } }, { inputTokens: 0, outputTokens: 0 }],
    [{ usageMetadata: { promptTokenCount: 7, candidatesTokenCount: 8, totalTokenCount: 15 } }, { inputTokens: 7, outputTokens: 8 }],
    [{ type: 'message_delta', usage: { output_tokens: 9 } }, { inputTokens: 0, outputTokens: 9 }],
    [{ usage: { total_tokens: 3 } }, null],
    [{ usageMetadata: {} }, null],
    [{ choices: [] }, null],
    [null, null],
  ];
  for (const [data, want] of cases) assert.deepEqual(P.parseUsageBlob(data), want, JSON.stringify(data));
  assert.deepEqual(P.parseSseUsage('data: {"usage":{"prompt_tokens":1,"completion_tokens":2}}'), { inputTokens: 1, outputTokens: 2 });
  assert.equal(P.parseSseUsage('data: [DONE]'), null);
  assert.deepEqual(P.parseNdjsonUsage('{"done":true,"prompt_eval_count":26,"eval_count":290}'), { inputTokens: 26, outputTokens: 290 });
  assert.deepEqual(P.parseNdjsonUsage('{"eval_count":4}'), { inputTokens: 0, outputTokens: 4 });
  assert.equal(P.parseNdjsonUsage('{"done":false}'), null);
});

test('a buffer: complete lines handled, the unfinished rest returned', () => {
  const texts = [];
  const usages = [];
  const onText = (t) => texts.push(t);
  const onUsage = (u) => usages.push(u);
  const first = 'data: {"choices":[{"delta":{"content":"One"}}]}\n';
  const partial = 'data: {"choices":[{"delta":{"cont';
  const rest = P.consumeStreamBuffer('openai', `${first}${partial}`, onText, onUsage);
  assert.equal(rest, partial);
  assert.deepEqual(texts, ['One']);

  // The caller prepends the rest; at the end it passes the rest and one line feed.
  const tail = 'ent":"Two"}}]}\r\n\r\nevent: ping\ndata: [DONE]\ndata: {"choices":[],"usage":{"prompt_tokens":4,"completion_tokens":2}}';
  const rest2 = P.consumeStreamBuffer('openai', rest + tail, onText, onUsage);
  assert.equal(rest2, 'data: {"choices":[],"usage":{"prompt_tokens":4,"completion_tokens":2}}');
  assert.deepEqual(P.consumeStreamBuffer('openai', `${rest2}\n`, onText, onUsage), '');
  assert.deepEqual(texts, ['One', 'Two']);
  assert.deepEqual(usages, [{ inputTokens: 4, outputTokens: 2 }]);

  // Ollama: newline-delimited JSON.
  const ollama = [];
  const ollamaUsage = [];
  const r = P.consumeStreamBuffer('local', '{"message":{"content":"A"}}\n{"message":{"content":"B"},"done":true,"prompt_eval_count":3,"eval_count":2}\n{"mess',
    (t) => ollama.push(t), (u) => ollamaUsage.push(u));
  assert.equal(r, '{"mess');
  assert.deepEqual(ollama, ['A', 'B']);
  assert.deepEqual(ollamaUsage, [{ inputTokens: 3, outputTokens: 2 }]);

  // Anthropic and Gemini through the same door.
  const claude = [];
  P.consumeStreamBuffer('anthropic', 'event: message_start\ndata: {"type":"message_start","message":{"usage":{"input_tokens":9}}}\n' +
    'data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"Hey"}}\n', (t) => claude.push(t));
  assert.deepEqual(claude, ['Hey']);
});

test('a buffer survives bad callbacks and cannot grow without bound', () => {
  const seen = [];
  const rest = P.consumeStreamBuffer('gemini',
    'data: {"candidates":[{"content":{"parts":[{"text":"x"}]}}],"usageMetadata":{"promptTokenCount":1}}\n' +
    'data: {"candidates":[{"content":{"parts":[{"text":"y"}]}}]}\n',
    (t) => { seen.push(t); throw new Error('caller broke'); }, () => { throw new Error('also broke'); });
  assert.equal(rest, '');
  assert.deepEqual(seen, ['x', 'y']);

  // A line past 4 MiB without a line feed is dropped, and so is its tail when it ends.
  const huge = `data: {"choices":[{"delta":{"content":"${'z'.repeat(4 * 1024 * 1024)}`;
  assert.equal(P.consumeStreamBuffer('openai', huge, () => {}), '');
  const after = [];
  assert.equal(P.consumeStreamBuffer('openai', '"}}]}\ndata: {"choices":[{"delta":{"content":"ok"}}]}\n',
    (t) => after.push(t)), '');
  assert.deepEqual(after, ['ok']);
  assert.equal(P.consumeStreamBuffer('openai', undefined), '');
});

test('generated images: the first inline image and the texts', () => {
  const reply = { candidates: [{ content: { parts: [
    { text: 'Here ' }, { inline_data: { mime_type: 'image/jpeg', data: 'AAA' } },
    { text: 'you go' }, { inlineData: { mimeType: 'image/png', data: 'BBB' } }] } }] };
  assert.deepEqual(P.parseImageResponse(reply), { text: 'Here you go', imageDataUrl: 'data:image/jpeg;base64,AAA' });
  assert.deepEqual(P.parseImageResponse({ candidates: [{ content: { parts: [{ inlineData: { data: 'CCC' } }] } }] }),
    { text: '', imageDataUrl: 'data:image/png;base64,CCC' });
  assert.deepEqual(P.parseImageResponse({ candidates: [{ finishReason: 'SAFETY' }] }), { text: '', imageDataUrl: null });
  assert.deepEqual(P.parseImageResponse(null), { text: '', imageDataUrl: null });
  assert.deepEqual(P.parseImageResponse({ choices: [{ message: { content: 'fallback' } }] }), { text: 'fallback', imageDataUrl: null });
});
