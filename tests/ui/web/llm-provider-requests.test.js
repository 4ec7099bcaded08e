'use strict';
// How C.llmProviders turns a conversation into each provider's request: addresses, presets,
// samplers, turn packing, and where a key may travel.
const test = require('node:test');
const assert = require('node:assert/strict');
const P = require('../../../renderer/web/llm-providers.js');

const KEYS = { openaiKey: 'sk-open-111', geminiKey: 'AIza-gem-222', anthropicKey: 'sk-ant-333' };
const body = (req) => JSON.parse(req.body);

test('provider ids: five known ones, anything else is the local server', () => {
  const cases = [['OpenAI', 'openai'], ['gemini', 'gemini'], ['ANTHROPIC', 'anthropic'],
    ['lmstudio', 'lmstudio'], ['local', 'local'], ['', 'local'], [null, 'local'],
    ['claude', 'local'], [42, 'local']];
  for (const [given, id] of cases) assert.equal(P.normalizeProvider(given), id, String(given));
  assert.deepEqual(['local', 'lmstudio', 'openai', 'gemini', 'anthropic'].map(P.isLocalHost),
    [true, true, false, false, false]);
  assert.equal(P.PRESETS.local.endpoint, 'http://127.0.0.1:11434/api/chat');
  assert.equal(P.PRESETS.lmstudio.model, '');
});

test('applyPreset with and without keepModel and keepEndpoint', () => {
  const custom = { provider: 'local', model: 'qwen-7b', endpoint: 'http://127.0.0.1:9090/v1/chat/completions' };
  assert.deepEqual(P.applyPreset('lmstudio', { ...custom }),
    { provider: 'lmstudio', model: '', endpoint: 'http://127.0.0.1:1234/v1/chat/completions' });
  assert.deepEqual(P.applyPreset('lmstudio', { ...custom }, { keepModel: true }),
    { provider: 'lmstudio', model: 'qwen-7b', endpoint: 'http://127.0.0.1:1234/v1/chat/completions' });
  assert.deepEqual(P.applyPreset('lmstudio', { ...custom }, { keepEndpoint: true }),
    { provider: 'lmstudio', model: '', endpoint: 'http://127.0.0.1:9090/v1/chat/completions' });
  // A blank model is not kept; Gemini's endpoint always follows the model.
  assert.equal(P.applyPreset('openai', { model: '  ' }, { keepModel: true }).model, 'gpt-4o-mini');
  assert.equal(P.applyPreset('gemini', { model: 'gemini-pro', endpoint: 'http://x/' },
    { keepModel: true, keepEndpoint: true }).endpoint,
  'https://generativelanguage.googleapis.com/v1beta/models/gemini-pro:generateContent');
  const cfg = {};
  assert.equal(P.applyPreset('anthropic', cfg), cfg);
});

test('addresses derived from endpoints and models', () => {
  const G = 'https://generativelanguage.googleapis.com/v1beta/models/';
  const cases = [
    [P.geminiUrl(' models/gemini-2.5-pro ', false), `${G}gemini-2.5-pro:generateContent`],
    [P.geminiUrl('', true), `${G}gemini-2.5-flash:streamGenerateContent?alt=sse`],
    [P.geminiUrl('a/b c', false), `${G}a%2Fb%20c:generateContent`],
    [P.modelsListUrl('local', 'http://10.0.0.2:11434/api/chat'), 'http://10.0.0.2:11434/api/tags'],
    [P.modelsListUrl('lmstudio', 'http://h:1234/v1/chat/completions'), 'http://h:1234/v1/models'],
    [P.modelsListUrl('lmstudio', 'http://h:8080/v1/completions'), 'http://h:8080/v1/models'],
    [P.modelsListUrl('lmstudio', 'http://h:8080/custom/path'), 'http://h:8080/v1/models'],
    [P.modelsListUrl('openai', 'https://api.openai.com/v1/chat/completions'), ''],
    [P.toCompletionsUrl('http://127.0.0.1:1234/v1/chat/completions', 'lmstudio'), 'http://127.0.0.1:1234/v1/completions'],
    [P.toCompletionsUrl('http://127.0.0.1:11434/api/chat', 'local'), 'http://127.0.0.1:11434/api/generate'],
    [P.toCompletionsUrl('http://127.0.0.1:11434/api/generate', 'local'), 'http://127.0.0.1:11434/api/generate'],
    [P.vedavedLlmBaseUrl('local', 'http://127.0.0.1:11434/api/chat'), 'http://127.0.0.1:11434/v1'],
    [P.vedavedLlmBaseUrl('lmstudio', 'http://h:1234/v1/chat/completions'), 'http://h:1234/v1'],
    [P.vedavedLlmBaseUrl('lmstudio', 'http://h:1234/v1/completions'), 'http://h:1234/v1'],
    [P.vedavedLlmBaseUrl('lmstudio', 'http://h:1234/other'), 'http://h:1234/v1'],
    [P.vedavedLlmBaseUrl('gemini', ''), ''],
    [P.audioTranscriptionsUrl('openai', 'http://ignored/'), 'https://api.openai.com/v1/audio/transcriptions'],
    [P.audioTranscriptionsUrl('lmstudio', 'http://h:1234/v1/chat/completions'), 'http://h:1234/v1/audio/transcriptions'],
    [P.audioTranscriptionsUrl('anthropic', ''), ''],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('model lists and the speech model', () => {
  assert.deepEqual(P.parseModelIds('local', { models: [{ name: 'a' }, { model: 'b' }, {}, null, { name: 7 }] }),
    ['a', 'b', '7']);
  assert.deepEqual(P.parseModelIds('lmstudio', { data: [{ id: 'x' }, { name: 'no-id' }, { id: 'y' }] }), ['x', 'y']);
  assert.deepEqual(P.parseModelIds('openai', { data: 'nope' }), []);
  assert.deepEqual(P.parseModelIds('local', null), []);
  assert.equal(P.pickWhisperModel(['llama-3.2', 'whisper-large-v3'], 'lmstudio'), 'whisper-large-v3');
  assert.equal(P.pickWhisperModel(['Distil-WHISPER'], 'openai'), 'Distil-WHISPER');
  assert.equal(P.pickWhisperModel(['llama-3.2'], 'openai'), 'whisper-1');
  assert.equal(P.pickWhisperModel(['llama-3.2'], 'lmstudio'), '');
  assert.equal(P.pickWhisperModel(undefined, 'gemini'), '');
  assert.deepEqual(['gemini', 'openai', 'anthropic', 'local'].map(P.keyHint), [
    'Paste your key from Google AI Studio', 'Paste your key from platform.openai.com',
    'Paste your key from console.anthropic.com', '']);
});

test('the completions prompt: system text, a blank line, then the turns', () => {
  const msgs = [{ role: 'system', content: 'Be brief.' }, { role: 'user', content: 'Hi' },
    { role: 'system', content: 'No lists.' }, { role: 'assistant', content: 'Hello' }, { role: 'tool', content: null }];
  assert.equal(P.messagesToPrompt(msgs), 'Be brief.\n\nNo lists.\n\nUser: Hi\nAssistant: Hello\nUser: ');
  assert.equal(P.requestApi('local', { api: 'completions' }), 'completions');
  assert.equal(P.requestApi('openai', { api: 'completions' }), 'chat');
  assert.equal(P.requestApi('lmstudio', {}), 'chat');
});

test('samplers and defaults by provider', () => {
  const msgs = [{ role: 'user', content: 'Go' }];
  const all = { topP: 0.9, minP: 0.05, dryMultiplier: 0.8, xtcProbability: 0.5, xtcThreshold: 0.1,
    repeatPenalty: 1.1, dynatempRange: 0.2 };

  const write = body(P.buildChatRequest('local', {}, {}, msgs, { stream: true, write: true }));
  assert.deepEqual(write.options, { temperature: 0.8, num_predict: 8192 });
  const canvas = P.buildChatRequest('local', {}, {}, msgs, { stream: true });
  assert.deepEqual(body(canvas).options, { temperature: 0.3, num_predict: 2048 });
  assert.equal(canvas.timeout, 180000);
  assert.equal(P.buildChatRequest('local', {}, {}, msgs, {}).timeout, 120000);
  assert.equal(P.buildChatRequest('local', {}, {}, msgs, { timeout: 5000 }).timeout, 5000);

  const ollama = body(P.buildChatRequest('local', {}, {}, msgs, { ...all, maxTokens: 100, temperature: 1 }));
  assert.deepEqual(ollama.options, { temperature: 1, num_predict: 100, top_p: 0.9, min_p: 0.05 });
  assert.equal(ollama.min_p, undefined);

  const openai = body(P.buildChatRequest('openai', {}, KEYS, msgs, { ...all, stream: true }));
  for (const key of ['stop', 'repeat_penalty', 'dynatemp_range', 'dry_multiplier', 'xtc_probability']) {
    assert.equal(key in openai, false, key);
  }
  assert.deepEqual([openai.temperature, openai.top_p, openai.min_p, openai.max_tokens], [0.3, 0.9, 0.05, 2048]);
  assert.deepEqual(openai.stream_options, { include_usage: true });
  assert.equal('stream_options' in body(P.buildChatRequest('openai', {}, KEYS, msgs, {})), false);
  assert.equal('stream_options' in body(P.buildChatRequest('lmstudio', {}, {}, msgs, { stream: true })), false);

  const lm = body(P.buildChatRequest('lmstudio', {}, {}, msgs, all));
  assert.deepEqual([lm.dry_multiplier, lm.xtc_probability, lm.xtc_threshold, lm.repeat_penalty, lm.dynatemp_range],
    [0.8, 0.5, 0.1, 1.1, 0.2]);
  const lmCompletions = P.buildChatRequest('lmstudio', {}, {}, msgs, { api: 'completions', prompt: 'Once' });
  for (const req of [P.buildChatRequest('lmstudio', {}, {}, msgs, {}), lmCompletions]) {
    assert.deepEqual(body(req).stop, ['<|eot_id|>', '<|start_header_id|>']);
  }
  assert.equal(lmCompletions.url, 'http://127.0.0.1:1234/v1/completions');
  assert.equal(body(lmCompletions).prompt, 'Once');
  assert.equal('messages' in body(lmCompletions), false);

  const claude = body(P.buildChatRequest('anthropic', {}, KEYS, msgs, all));
  assert.deepEqual([claude.temperature, claude.top_p, 'min_p' in claude], [0.3, 0.9, false]);
  const gemini = body(P.buildChatRequest('gemini', {}, KEYS, msgs, all));
  assert.deepEqual(gemini.generationConfig, { maxOutputTokens: 2048, temperature: 0.3, topP: 0.9 });
  assert.equal(JSON.stringify(gemini).includes('min_p'), false);

  // Samplers that are not finite numbers do not count.
  const odd = body(P.buildChatRequest('openai', {}, {}, msgs, { temperature: 'hot', topP: NaN, maxTokens: -5 }));
  assert.deepEqual([odd.temperature, 'top_p' in odd, odd.max_tokens], [0.3, false, 2048]);
});

test('Gemini and Anthropic turns: same roles joined, a user turn first, never empty', () => {
  const history = [{ role: 'system', content: 'S1' }, { role: 'user', content: 'u1' },
    { role: 'assistant', content: 'a1' }, { role: 'assistant', content: 'a2' }, { role: 'user', content: 'u2' },
    { role: 'system', content: 'S2' }];
  const gemini = body(P.buildChatRequest('gemini', {}, KEYS, history, {}));
  assert.deepEqual(gemini.contents, [
    { role: 'user', parts: [{ text: 'u1' }] },
    { role: 'model', parts: [{ text: 'a1\na2' }] },
    { role: 'user', parts: [{ text: 'u2' }] },
  ]);
  assert.deepEqual(gemini.systemInstruction, { parts: [{ text: 'S1\n\nS2' }] });

  const claude = body(P.buildChatRequest('anthropic', {}, KEYS, [{ role: 'assistant', content: 'Earlier reply' },
    { role: 'user', content: null }, { role: 'tool', content: 'x' }], {}));
  assert.deepEqual(claude.messages, [{ role: 'user', content: '(continue)' },
    { role: 'assistant', content: 'Earlier reply' }, { role: 'user', content: '\nx' }]);
  assert.equal('system' in claude, false);

  for (const empty of [[], [{ role: 'system', content: 'only' }], undefined]) {
    assert.deepEqual(body(P.buildChatRequest('gemini', {}, {}, empty, {})).contents,
      [{ role: 'user', parts: [{ text: 'Hello' }] }]);
    assert.deepEqual(body(P.buildChatRequest('anthropic', {}, {}, empty, {})).messages,
      [{ role: 'user', content: 'Hello' }]);
  }
});

test('addresses, headers and keys: a key travels only in its own header', () => {
  const msgs = [{ role: 'user', content: 'Hi' }];
  const cases = [
    ['openai', 'https://api.openai.com/v1/chat/completions', 'Authorization', `Bearer ${KEYS.openaiKey}`],
    ['gemini', 'https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse',
      'x-goog-api-key', KEYS.geminiKey],
    ['anthropic', 'https://api.anthropic.com/v1/messages', 'x-api-key', KEYS.anthropicKey],
    ['local', 'http://127.0.0.1:11434/api/chat', null, null],
    ['lmstudio', 'http://127.0.0.1:1234/v1/chat/completions', null, null],
  ];
  for (const [id, url, header, value] of cases) {
    const req = P.buildChatRequest(id, { endpoint: id === 'gemini' ? 'http://ignored/' : '' }, KEYS, msgs, { stream: true });
    assert.equal(req.url, url, id);
    assert.equal(req.provider, id);
    assert.equal(req.stream, true);
    assert.equal(req.headers['Content-Type'], 'application/json');
    const expected = { 'Content-Type': 'application/json' };
    if (header) expected[header] = value;
    if (id === 'anthropic') expected['anthropic-version'] = '2023-06-01';
    assert.deepEqual(req.headers, expected, id);
    for (const key of Object.values(KEYS)) {
      assert.equal(req.url.includes(key), false, `${id} url`);
      assert.equal(req.body.includes(key), false, `${id} body`);
    }
  }
  // No key, no key header; the provider from the configuration when the argument is empty.
  const keyless = P.buildChatRequest('', { provider: 'anthropic', model: 'claude-x', endpoint: 'http://127.0.0.1:9/m' }, {}, msgs, {});
  assert.deepEqual([keyless.provider, keyless.url, 'x-api-key' in keyless.headers, body(keyless).model],
    ['anthropic', 'http://127.0.0.1:9/m', false, 'claude-x']);
  assert.equal(P.buildChatRequest('openai', {}, { openaiKey: '   ' }, msgs, {}).headers.Authorization, undefined);
  const ollama = P.buildChatRequest('local', {}, {}, msgs, { api: 'completions' });
  assert.equal(ollama.url, 'http://127.0.0.1:11434/api/generate');
  assert.deepEqual(body(ollama), { model: 'llama3.2', prompt: 'User: Hi', stream: false,
    options: { temperature: 0.3, num_predict: 2048 } });
});

test('builders never throw on odd input', () => {
  for (const args of [[], [null, null, null, null, null], ['openai', 'x', 5, 'msgs', 7],
    ['gemini', {}, {}, [null, 3, { role: 'user', content: { a: 1 } }], {}]]) {
    const req = P.buildChatRequest(...args);
    assert.equal(typeof req.url, 'string');
    JSON.parse(req.body);
  }
  assert.equal(P.buildVisionRequest(), null);
  assert.equal(typeof P.buildImageRequest().url, 'string');
  assert.deepEqual(P.applyPreset('openai', null).provider, 'openai');
});

test('vision requests: cloud providers only, three shapes', () => {
  const png = 'data:image/jpeg;base64,QUJD';
  const base = { imageDataUrl: png, system: 'You read schematics.', user: 'List parts.' };
  assert.equal(P.buildVisionRequest('local', {}, KEYS, base), null);
  assert.equal(P.buildVisionRequest('lmstudio', {}, KEYS, base), null);
  assert.equal(P.buildVisionRequest('openai', {}, KEYS, { ...base, imageDataUrl: 'https://x/y.png' }), null);

  const schema = { type: 'object', properties: {} };
  const openai = P.buildVisionRequest('openai', { endpoint: 'http://elsewhere/' }, KEYS, { ...base, schema, schemaName: 'parts' });
  assert.equal(openai.url, 'https://api.openai.com/v1/chat/completions');
  assert.deepEqual([openai.timeout, openai.stream], [300000, false]);
  const ob = body(openai);
  assert.deepEqual(ob.response_format, { type: 'json_schema', json_schema: { name: 'parts', strict: true, schema } });
  assert.deepEqual(ob.messages[0], { role: 'system', content: 'You read schematics.' });
  assert.deepEqual(ob.messages[1].content, [{ type: 'text', text: 'List parts.' },
    { type: 'image_url', image_url: { url: png } }]);
  assert.deepEqual([ob.temperature, ob.max_tokens, ob.model], [0, 8192, 'gpt-4o-mini']);
  assert.deepEqual(body(P.buildVisionRequest('openai', {}, KEYS, base)).response_format, { type: 'json_object' });

  const claude = P.buildVisionRequest('anthropic', { model: 'claude-y' }, KEYS, { ...base, model: ' claude-z ', maxTokens: 500 });
  const cb = body(claude);
  assert.deepEqual([claude.url, cb.model, cb.max_tokens, cb.system, cb.temperature],
    ['https://api.anthropic.com/v1/messages', 'claude-z', 500, 'You read schematics.', 0]);
  assert.deepEqual(cb.messages, [{ role: 'user', content: [
    { type: 'image', source: { type: 'base64', media_type: 'image/jpeg', data: 'QUJD' } },
    { type: 'text', text: 'List parts.' }] }]);

  const gemini = P.buildVisionRequest('gemini', { model: 'gemini-2.5-pro' }, KEYS, { ...base, timeout: 1000 });
  const gb = body(gemini);
  assert.equal(gemini.url, 'https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-pro:generateContent');
  assert.equal(gemini.timeout, 1000);
  assert.deepEqual(gb.contents, [{ role: 'user', parts: [{ inlineData: { mimeType: 'image/jpeg', data: 'QUJD' } },
    { text: 'List parts.' }] }]);
  assert.deepEqual(gb.generationConfig, { maxOutputTokens: 8192, temperature: 0, responseMimeType: 'application/json' });
  assert.deepEqual(gb.systemInstruction, { parts: [{ text: 'You read schematics.' }] });
  for (const req of [openai, claude, gemini]) {
    for (const key of Object.values(KEYS)) assert.equal(req.url.includes(key) || req.body.includes(key), false);
  }
});

test('image requests and data URLs', () => {
  assert.deepEqual(P.parseDataUrl(' DATA:image/webp;BASE64,AAAA '), { mimeType: 'image/webp', data: 'AAAA' });
  for (const bad of ['data:image/png,AAAA', 'data:;base64,AAAA', 'https://x/y.png', 'data:image/png;base64,', null]) {
    assert.equal(P.parseDataUrl(bad), null, String(bad));
  }
  const req = P.buildImageRequest({ imageModel: '' }, KEYS, 'A red fox',
    [{ data: 'Zm94', mimeType: 'image/jpeg' }, { dataUrl: 'data:image/png;base64,QQ==' }, 'data:image/gif;base64,R0lG',
      'not a data url', { dataUrl: 'nope' }, null]);
  assert.equal(req.url, 'https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash-image:generateContent');
  assert.deepEqual([req.timeout, 'stream' in req, req.provider, req.headers['x-goog-api-key']],
    [180000, false, 'gemini', KEYS.geminiKey]);
  assert.deepEqual(body(req), {
    contents: [{ role: 'user', parts: [{ text: 'A red fox' },
      { inlineData: { mimeType: 'image/jpeg', data: 'Zm94' } },
      { inlineData: { mimeType: 'image/png', data: 'QQ==' } },
      { inlineData: { mimeType: 'image/gif', data: 'R0lG' } }] }],
    generationConfig: { responseModalities: ['TEXT', 'IMAGE'] },
  });
  assert.equal(P.buildImageRequest({ imageModel: 'img-2' }, {}, 'x', []).url.includes('/img-2:generateContent'), true);
});
