/*
 * Model providers: registers C.llmProviders, the one place that knows the five AI model
 * providers (a local Ollama server, LM Studio or any OpenAI-compatible local server, OpenAI,
 * Gemini, Claude), turns a conversation into the HTTP request each one expects and each one's
 * reply, whole or streamed, back into text and token counts. Needs nothing but C: it keeps no
 * state, reads no settings and sends nothing; callers send its request descriptions through
 * C.api.cloudHttpRequest or cloudHttpStream. Loaded before every AI module.
 *
 * A provider key goes only into its request header (Authorization, x-goog-api-key or
 * x-api-key), never into a URL or a body, and nothing here logs. Builders and parsers never
 * throw: a reply of the wrong shape reads as empty text or no usage. A stream reader keeps at
 * most the unfinished line, and drops a line that grows past 4 MiB without a line feed.
 */
(function (C) {
  'use strict';

  const DEFAULT_GEMINI_MODEL = 'gemini-2.5-flash';
  const DEFAULT_IMAGE_MODEL = 'gemini-2.5-flash-image';
  const ANTHROPIC_VERSION = '2023-06-01';
  const GEMINI_BASE = 'https://generativelanguage.googleapis.com/v1beta/models/';
  const OPENAI_HOST = 'https://api.openai.com';
  const LLAMA3_STOP = Object.freeze(['<|eot_id|>', '<|start_header_id|>']);
  const MAX_PENDING_LINE = 4 * 1024 * 1024;

  const PRESETS = Object.freeze({
    local: Object.freeze({
      label: 'Local (Ollama)', endpoint: 'http://127.0.0.1:11434/api/chat', model: 'llama3.2',
    }),
    lmstudio: Object.freeze({
      label: 'LM Studio', endpoint: 'http://127.0.0.1:1234/v1/chat/completions', model: '',
    }),
    openai: Object.freeze({
      label: 'OpenAI', endpoint: `${OPENAI_HOST}/v1/chat/completions`, model: 'gpt-4o-mini',
    }),
    gemini: Object.freeze({ label: 'Gemini', endpoint: '', model: DEFAULT_GEMINI_MODEL }),
    anthropic: Object.freeze({
      label: 'Claude', endpoint: 'https://api.anthropic.com/v1/messages', model: 'claude-sonnet-5',
    }),
  });

  const KEY_CONSOLES = Object.freeze({
    gemini: 'Google AI Studio',
    openai: 'platform.openai.com',
    anthropic: 'console.anthropic.com',
  });

  const has = (o, k) => o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const isFiniteNumber = (v) => typeof v === 'number' && Number.isFinite(v);
  const count = (v) => (isFiniteNumber(v) ? v : 0);
  const nonBlank = (v) => typeof v === 'string' && v.trim() !== '';
  const trimmed = (v) => (typeof v === 'string' ? v.trim() : '');

  function normalizeProvider(p) {
    const id = typeof p === 'string' ? p.toLowerCase() : '';
    return has(PRESETS, id) ? id : 'local';
  }

  function isLocalHost(p) {
    const id = normalizeProvider(p);
    return id === 'local' || id === 'lmstudio';
  }

  // Scheme and authority of an endpoint ("http://host:port"), or '' without one.
  function originOf(endpoint) {
    const m = /^(https?:\/\/[^/\s]*)/i.exec(typeof endpoint === 'string' ? endpoint.trim() : '');
    return m ? m[1] : '';
  }

  // The endpoint as configured, else the provider's preset.
  function endpointOf(id, endpoint) {
    return nonBlank(endpoint) ? endpoint.trim() : PRESETS[id].endpoint;
  }

  function geminiUrl(model, stream) {
    let name = trimmed(model).replace(/^models\//, '');
    if (name === '') name = DEFAULT_GEMINI_MODEL;
    const verb = stream ? 'streamGenerateContent?alt=sse' : 'generateContent';
    return `${GEMINI_BASE}${encodeURIComponent(name)}:${verb}`;
  }

  function applyPreset(provider, config, opts) {
    const id = normalizeProvider(provider);
    const preset = PRESETS[id];
    const o = opts || {};
    const cfg = isObject(config) ? config : {};
    cfg.provider = id;
    if (!(o.keepModel && nonBlank(cfg.model))) cfg.model = preset.model;
    if (!(o.keepEndpoint && nonBlank(cfg.endpoint))) cfg.endpoint = preset.endpoint;
    if (id === 'gemini') cfg.endpoint = geminiUrl(cfg.model, false);
    return cfg;
  }

  function modelsListUrl(provider, endpoint) {
    const id = normalizeProvider(provider);
    if (id === 'local') return `${originOf(endpointOf(id, endpoint))}/api/tags`;
    if (id !== 'lmstudio') return '';
    const e = endpointOf(id, endpoint);
    const chat = e.indexOf('/chat/completions');
    if (chat >= 0) return `${e.slice(0, chat)}/models`;
    const completions = e.indexOf('/v1/completions');
    if (completions >= 0) return `${e.slice(0, completions)}/v1/models`;
    return `${originOf(e)}/v1/models`;
  }

  function parseModelIds(provider, data) {
    const local = normalizeProvider(provider) === 'local';
    const list = local ? (data && data.models) : (data && data.data);
    const ids = [];
    if (!Array.isArray(list)) return ids;
    for (const entry of list) {
      if (!isObject(entry)) continue;
      const picks = local ? [entry.name, entry.model] : [entry.id];
      const id = picks.find((v) => v !== undefined && v !== null && String(v) !== '');
      if (id !== undefined) ids.push(String(id));
    }
    return ids;
  }

  function requestApi(provider, opts) {
    return isLocalHost(provider) && opts && opts.api === 'completions' ? 'completions' : 'chat';
  }

  function toCompletionsUrl(url, provider) {
    const u = typeof url === 'string' ? url : '';
    if (normalizeProvider(provider) === 'local') {
      if (/\/api\/generate$/.test(u)) return u;
      return u.replace(/\/api\/chat$/, '/api/generate');
    }
    return u.replace('/chat/completions', '/completions');
  }

  function vedavedLlmBaseUrl(provider, endpoint) {
    const id = normalizeProvider(provider);
    if (id === 'local') return `${originOf(endpointOf(id, endpoint))}/v1`;
    if (id !== 'lmstudio') return '';
    const e = endpointOf(id, endpoint);
    const chat = e.indexOf('/chat/completions');
    if (chat >= 0) return e.slice(0, chat);
    const completions = e.indexOf('/v1/completions');
    if (completions >= 0) return `${e.slice(0, completions)}/v1`;
    return `${originOf(e)}/v1`;
  }

  function audioTranscriptionsUrl(provider, endpoint) {
    if (normalizeProvider(provider) === 'openai') return `${OPENAI_HOST}/v1/audio/transcriptions`;
    const base = vedavedLlmBaseUrl(provider, endpoint);
    return base ? `${base}/audio/transcriptions` : '';
  }

  function pickWhisperModel(ids, provider) {
    for (const id of Array.isArray(ids) ? ids : []) {
      if (id !== undefined && id !== null && String(id).toLowerCase().includes('whisper')) return String(id);
    }
    return normalizeProvider(provider) === 'openai' ? 'whisper-1' : '';
  }

  // ---------------------------------------------------------------------------------------
  // Conversations

  // A message's text: a string, the texts of a list of parts, '' for anything else.
  function textOf(content) {
    if (typeof content === 'string') return content;
    if (!Array.isArray(content)) return '';
    let text = '';
    for (const part of content) {
      if (typeof part === 'string') text += part;
      else if (part && typeof part.text === 'string') text += part.text;
    }
    return text;
  }

  function messageList(messages) {
    return (Array.isArray(messages) ? messages : []).filter(isObject);
  }

  function systemText(messages) {
    return messageList(messages).filter((m) => m.role === 'system').map((m) => textOf(m.content))
      .filter((t) => t !== '').join('\n\n');
  }

  function messagesToPrompt(messages) {
    const lines = messageList(messages).filter((m) => m.role !== 'system')
      .map((m) => `${m.role === 'assistant' ? 'Assistant: ' : 'User: '}${textOf(m.content)}`);
    const system = systemText(messages);
    return system ? `${system}\n\n${lines.join('\n')}` : lines.join('\n');
  }

  // Alternating turns for Gemini and Anthropic: system messages set apart, a turn of the same
  // role as the one before joined to it, a user turn first, never an empty list.
  function packTurns(messages, assistantRole) {
    const turns = [];
    for (const m of messageList(messages)) {
      if (m.role === 'system') continue;
      const role = m.role === 'assistant' ? assistantRole : 'user';
      const text = textOf(m.content);
      const last = turns[turns.length - 1];
      if (last && last.role === role) last.text += `\n${text}`;
      else turns.push({ role, text });
    }
    if (turns.length === 0) turns.push({ role: 'user', text: 'Hello' });
    else if (turns[0].role !== 'user') turns.unshift({ role: 'user', text: '(continue)' });
    return turns;
  }

  // Messages as OpenAI-style servers and Ollama take them; multi-part contents kept as they are.
  function plainMessages(messages) {
    return messageList(messages).map((m) => ({
      role: typeof m.role === 'string' && m.role !== '' ? m.role : 'user',
      content: typeof m.content === 'string' || Array.isArray(m.content) ? m.content : textOf(m.content),
    }));
  }

  function keyOf(secrets, name) {
    return secrets && nonBlank(secrets[name]) ? secrets[name].trim() : '';
  }

  // The provider's key header (none without a key) on top of the JSON content type.
  function headersFor(id, secrets) {
    const headers = { 'Content-Type': 'application/json' };
    if (id === 'openai') {
      const key = keyOf(secrets, 'openaiKey');
      if (key) headers.Authorization = `Bearer ${key}`;
    } else if (id === 'gemini') {
      const key = keyOf(secrets, 'geminiKey');
      if (key) headers['x-goog-api-key'] = key;
    } else if (id === 'anthropic') {
      const key = keyOf(secrets, 'anthropicKey');
      if (key) headers['x-api-key'] = key;
      headers['anthropic-version'] = ANTHROPIC_VERSION;
    }
    return headers;
  }

  function describe(url, headers, body, timeout, stream, id) {
    const request = { url, headers, body: JSON.stringify(body), timeout };
    if (stream !== undefined) request.stream = stream;
    request.provider = id;
    return request;
  }

  function positive(v) {
    return isFiniteNumber(v) && v > 0 ? v : 0;
  }

  function buildChatRequest(provider, config, secrets, messages, opts) {
    try {
      const cfg = isObject(config) ? config : {};
      const o = isObject(opts) ? opts : {};
      const id = normalizeProvider(typeof provider === 'string' && provider !== '' ? provider : cfg.provider);
      const model = nonBlank(cfg.model) ? cfg.model.trim() : PRESETS[id].model;
      const stream = Boolean(o.stream);
      const timeout = positive(o.timeout) || (stream ? 180000 : 120000);
      const completions = requestApi(id, o) === 'completions';
      const prompt = completions ? (typeof o.prompt === 'string' ? o.prompt : messagesToPrompt(messages)) : '';
      const temperature = isFiniteNumber(o.temperature) ? o.temperature : (o.write ? 0.8 : 0.3);
      const maxTokens = Math.floor(positive(o.maxTokens)) || (o.write ? 8192 : 2048);
      const given = (name) => isFiniteNumber(o[name]);
      const headers = headersFor(id, secrets);
      let url;
      let body;

      if (id === 'gemini') {
        url = geminiUrl(model, stream);
        const generationConfig = { maxOutputTokens: maxTokens, temperature };
        if (given('topP')) generationConfig.topP = o.topP;
        body = {
          contents: packTurns(messages, 'model').map((t) => ({ role: t.role, parts: [{ text: t.text }] })),
          generationConfig,
        };
        const system = systemText(messages);
        if (system) body.systemInstruction = { parts: [{ text: system }] };
      } else if (id === 'anthropic') {
        url = endpointOf(id, cfg.endpoint);
        body = {
          model,
          max_tokens: maxTokens,
          messages: packTurns(messages, 'assistant').map((t) => ({ role: t.role, content: t.text })),
          stream,
          temperature,
        };
        if (given('topP')) body.top_p = o.topP;
        const system = systemText(messages);
        if (system) body.system = system;
      } else if (id === 'local') {
        url = endpointOf(id, cfg.endpoint);
        if (completions) url = toCompletionsUrl(url, id);
        body = { model };
        if (completions) body.prompt = prompt;
        else body.messages = plainMessages(messages);
        body.stream = stream;
        const options = { temperature, num_predict: maxTokens };
        if (given('topP')) options.top_p = o.topP;
        if (given('minP')) options.min_p = o.minP;
        body.options = options;
      } else {
        url = endpointOf(id, cfg.endpoint);
        if (completions) url = toCompletionsUrl(url, id);
        body = { model };
        if (completions) body.prompt = prompt;
        else body.messages = plainMessages(messages);
        body.stream = stream;
        body.max_tokens = maxTokens;
        if (id === 'openai' && stream) body.stream_options = { include_usage: true };
        body.temperature = temperature;
        if (given('topP')) body.top_p = o.topP;
        if (given('minP')) body.min_p = o.minP;
        if (id === 'lmstudio') {
          const extras = [['dryMultiplier', 'dry_multiplier'], ['xtcProbability', 'xtc_probability'],
            ['xtcThreshold', 'xtc_threshold'], ['repeatPenalty', 'repeat_penalty'],
            ['dynatempRange', 'dynatemp_range']];
          for (const [name, wire] of extras) if (given(name)) body[wire] = o[name];
          body.stop = LLAMA3_STOP.slice();
        }
      }
      return describe(url, headers, body, timeout, stream, id);
    } catch (err) {
      return null; // only a content that JSON cannot hold gets here
    }
  }

  // ---------------------------------------------------------------------------------------
  // Replies

  function parseJson(text) {
    try {
      return JSON.parse(text);
    } catch (err) {
      return undefined;
    }
  }

  // The reply as an object: parsed when it came as text.
  function replyObject(data) {
    const value = typeof data === 'string' ? parseJson(data) : data;
    return isObject(value) ? value : null;
  }

  function geminiText(data) {
    const first = Array.isArray(data.candidates) ? data.candidates[0] : null;
    const parts = first && first.content && first.content.parts;
    if (!Array.isArray(parts)) return '';
    let text = '';
    for (const part of parts) if (part && typeof part.text === 'string') text += part.text;
    return text;
  }

  function parseChatResponse(provider, data) {
    const d = replyObject(data);
    if (!d) return '';
    const id = normalizeProvider(provider);
    if (isObject(d.message) && nonEmptyString(d.message.content)) return d.message.content;
    const choice = Array.isArray(d.choices) ? d.choices[0] : null;
    if (isObject(choice)) {
      if (isObject(choice.message)) return typeof choice.message.content === 'string' ? choice.message.content : '';
      if (has(choice, 'text')) return typeof choice.text === 'string' ? choice.text : '';
    }
    if (nonEmptyString(d.response)) return d.response;
    if (id === 'gemini' || Array.isArray(d.candidates)) return geminiText(d);
    if (id === 'anthropic' || Array.isArray(d.content)) {
      if (isObject(d.delta) && typeof d.delta.text === 'string') return d.delta.text;
      if (typeof d.content === 'string') return d.content;
      if (!Array.isArray(d.content)) return '';
      let text = '';
      for (const block of d.content) {
        if (isObject(block) && (block.type === undefined || block.type === 'text') &&
            typeof block.text === 'string') text += block.text;
      }
      return text;
    }
    return '';
  }

  function nonEmptyString(v) {
    return typeof v === 'string' && v !== '';
  }

  // The object a server-sent-event line carries, or null ("[DONE]", other fields, not JSON).
  function sseObject(line) {
    if (typeof line !== 'string' || !line.startsWith('data:')) return null;
    const payload = line.slice(5).trim();
    if (payload === '' || payload === '[DONE]') return null;
    const value = parseJson(payload);
    return isObject(value) ? value : null;
  }

  function sseText(id, obj) {
    const choice = Array.isArray(obj.choices) ? obj.choices[0] : undefined;
    if (id === 'openai' || id === 'lmstudio' || choice !== undefined) {
      if (isObject(choice)) {
        const delta = choice.delta;
        if (isObject(delta) && nonEmptyString(delta.content)) return delta.content;
        if (isObject(delta) && nonEmptyString(delta.text)) return delta.text;
        if (nonEmptyString(choice.text)) return choice.text;
        if (isObject(choice.message) && nonEmptyString(choice.message.content)) return choice.message.content;
      }
      if (choice !== undefined) return '';
    }
    if (id === 'gemini' || Array.isArray(obj.candidates)) return geminiText(obj);
    if (obj.type === 'content_block_delta' && isObject(obj.delta) &&
        (obj.delta.type === undefined || obj.delta.type === 'text_delta') &&
        typeof obj.delta.text === 'string') return obj.delta.text;
    return '';
  }

  function parseSseDelta(provider, line) {
    const obj = sseObject(stripCr(line));
    return obj ? sseText(normalizeProvider(provider), obj) : '';
  }

  function ndjsonObject(line) {
    if (typeof line !== 'string') return null;
    const text = line.trim();
    if (text === '') return null;
    const value = parseJson(text);
    return isObject(value) ? value : null;
  }

  function ndjsonText(obj) {
    if (isObject(obj.message) && has(obj.message, 'content')) {
      return typeof obj.message.content === 'string' ? obj.message.content : '';
    }
    return typeof obj.response === 'string' ? obj.response : '';
  }

  function parseNdjsonDelta(line) {
    const obj = ndjsonObject(line);
    return obj ? ndjsonText(obj) : '';
  }

  function parseUsageBlob(data) {
    const d = replyObject(data);
    if (!d) return null;
    const u = d.usage;
    if (isObject(u) && ['prompt_tokens', 'completion_tokens', 'input_tokens', 'output_tokens'].some((k) => has(u, k))) {
      return {
        inputTokens: count(has(u, 'prompt_tokens') ? u.prompt_tokens : u.input_tokens),
        outputTokens: count(has(u, 'completion_tokens') ? u.completion_tokens : u.output_tokens),
      };
    }
    const m = d.usageMetadata;
    if (isObject(m) && (has(m, 'promptTokenCount') || has(m, 'candidatesTokenCount'))) {
      return { inputTokens: count(m.promptTokenCount), outputTokens: count(m.candidatesTokenCount) };
    }
    if (d.type === 'message_delta' && isObject(u)) {
      return { inputTokens: count(u.input_tokens), outputTokens: count(u.output_tokens) };
    }
    return null;
  }

  function parseSseUsage(line) {
    const obj = sseObject(stripCr(line));
    return obj ? parseUsageBlob(obj) : null;
  }

  function ndjsonUsage(obj) {
    if (!has(obj, 'prompt_eval_count') && !has(obj, 'eval_count')) return null;
    return { inputTokens: count(obj.prompt_eval_count), outputTokens: count(obj.eval_count) };
  }

  function parseNdjsonUsage(line) {
    const obj = ndjsonObject(line);
    return obj ? ndjsonUsage(obj) : null;
  }

  function stripCr(line) {
    return typeof line === 'string' && line.endsWith('\r') ? line.slice(0, -1) : line;
  }

  // Splits `buffer` at line feeds and hands each complete line to `handle`; answers the
  // unfinished rest, or '' when it has grown past the limit (the line is then lost).
  function eachLine(buffer, handle) {
    const text = typeof buffer === 'string' ? buffer : '';
    let start = 0;
    for (let end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n', start)) {
      let stop = end;
      if (stop > start && text.charCodeAt(stop - 1) === 13) stop -= 1;
      handle(text.slice(start, stop));
      start = end + 1;
    }
    const rest = start === 0 ? text : text.slice(start);
    return rest.length > MAX_PENDING_LINE ? '' : rest;
  }

  function deliver(fn, value) {
    if (typeof fn !== 'function') return;
    try {
      fn(value);
    } catch (err) {
      // A caller's callback failing must not end the stream's reading.
    }
  }

  function consumeSseBuffer(provider, buffer, onText, onUsage) {
    const id = normalizeProvider(provider);
    return eachLine(buffer, (line) => {
      const obj = sseObject(line);
      if (!obj) return;
      const text = sseText(id, obj);
      if (text) deliver(onText, text);
      const usage = parseUsageBlob(obj);
      if (usage) deliver(onUsage, usage);
    });
  }

  function consumeNdjsonBuffer(buffer, onText, onUsage) {
    return eachLine(buffer, (line) => {
      const obj = ndjsonObject(line);
      if (!obj) return;
      const text = ndjsonText(obj);
      if (text) deliver(onText, text);
      const usage = ndjsonUsage(obj);
      if (usage) deliver(onUsage, usage);
    });
  }

  function consumeStreamBuffer(provider, buffer, onText, onUsage) {
    return normalizeProvider(provider) === 'local'
      ? consumeNdjsonBuffer(buffer, onText, onUsage)
      : consumeSseBuffer(provider, buffer, onText, onUsage);
  }

  // ---------------------------------------------------------------------------------------
  // Images

  function parseDataUrl(text) {
    if (typeof text !== 'string') return null;
    const m = /^data:([^;,\s]+);base64,(\S+)$/i.exec(text.trim());
    return m ? { mimeType: m[1], data: m[2] } : null;
  }

  function buildVisionRequest(provider, config, secrets, opts) {
    try {
      const cfg = isObject(config) ? config : {};
      const o = isObject(opts) ? opts : {};
      const id = normalizeProvider(typeof provider === 'string' && provider !== '' ? provider : cfg.provider);
      if (isLocalHost(id)) return null;
      const image = parseDataUrl(o.imageDataUrl);
      if (!image) return null;
      const model = trimmed(o.model) || trimmed(cfg.model) || PRESETS[id].model;
      const maxTokens = Math.floor(positive(o.maxTokens)) || 8192;
      const timeout = positive(o.timeout) || 300000;
      const mimeType = image.mimeType || 'image/png';
      const system = typeof o.system === 'string' ? o.system : '';
      const user = typeof o.user === 'string' ? o.user : '';
      const headers = headersFor(id, secrets);
      let url;
      let body;
      if (id === 'openai') {
        url = PRESETS.openai.endpoint;
        const schema = isObject(o.schema) ? o.schema : null;
        body = {
          model,
          messages: [
            { role: 'system', content: system },
            {
              role: 'user',
              content: [
                { type: 'text', text: user },
                { type: 'image_url', image_url: { url: `data:${mimeType};base64,${image.data}` } },
              ],
            },
          ],
          max_tokens: maxTokens,
          temperature: 0,
          stream: false,
          response_format: schema
            ? { type: 'json_schema', json_schema: { name: trimmed(o.schemaName) || 'vision', strict: true, schema } }
            : { type: 'json_object' },
        };
      } else if (id === 'anthropic') {
        url = PRESETS.anthropic.endpoint;
        body = {
          model,
          max_tokens: maxTokens,
          temperature: 0,
          stream: false,
          messages: [{
            role: 'user',
            content: [
              { type: 'image', source: { type: 'base64', media_type: mimeType, data: image.data } },
              { type: 'text', text: user },
            ],
          }],
        };
        if (system) body.system = system;
      } else {
        url = geminiUrl(model, false);
        body = {
          contents: [{ role: 'user', parts: [{ inlineData: { mimeType, data: image.data } }, { text: user }] }],
          generationConfig: { maxOutputTokens: maxTokens, temperature: 0, responseMimeType: 'application/json' },
        };
        if (system) body.systemInstruction = { parts: [{ text: system }] };
      }
      return describe(url, headers, body, timeout, false, id);
    } catch (err) {
      return null;
    }
  }

  // A reference image as an inline part: {data[, mimeType]}, {dataUrl} or a data URL string.
  function inlinePart(ref) {
    let image = null;
    if (typeof ref === 'string') {
      image = parseDataUrl(ref);
    } else if (isObject(ref) && nonBlank(ref.data)) {
      image = parseDataUrl(ref.data) ||
        { mimeType: trimmed(ref.mimeType) || 'image/png', data: ref.data.trim() };
    } else if (isObject(ref)) {
      image = parseDataUrl(ref.dataUrl);
    }
    return image ? { inlineData: { mimeType: image.mimeType, data: image.data } } : null;
  }

  function buildImageRequest(config, secrets, prompt, refImages) {
    try {
      const cfg = isObject(config) ? config : {};
      const parts = [{ text: typeof prompt === 'string' ? prompt : '' }];
      for (const ref of Array.isArray(refImages) ? refImages : []) {
        const part = inlinePart(ref);
        if (part) parts.push(part);
      }
      const body = {
        contents: [{ role: 'user', parts }],
        generationConfig: { responseModalities: ['TEXT', 'IMAGE'] },
      };
      const url = geminiUrl(trimmed(cfg.imageModel) || DEFAULT_IMAGE_MODEL, false);
      return describe(url, headersFor('gemini', secrets), body, 180000, undefined, 'gemini');
    } catch (err) {
      return null;
    }
  }

  // {text, imageDataUrl}: the first candidate's texts and its first inline image, if any.
  function parseImageResponse(data) {
    const d = replyObject(data);
    const first = d && Array.isArray(d.candidates) ? d.candidates[0] : null;
    const parts = first && first.content && first.content.parts;
    if (!Array.isArray(parts)) return { text: d ? parseChatResponse('gemini', d) : '', imageDataUrl: null };
    let text = '';
    let imageDataUrl = null;
    for (const part of parts) {
      if (!isObject(part)) continue;
      if (typeof part.text === 'string') text += part.text;
      const inline = isObject(part.inlineData) ? part.inlineData : part.inline_data;
      if (imageDataUrl === null && isObject(inline) && nonEmptyString(inline.data)) {
        const mime = trimmed(inline.mimeType) || trimmed(inline.mime_type) || 'image/png';
        imageDataUrl = `data:${mime};base64,${inline.data}`;
      }
    }
    return { text, imageDataUrl };
  }

  function keyHint(provider) {
    const id = normalizeProvider(provider);
    if (id === 'gemini') return `Paste your key from ${KEY_CONSOLES.gemini}`;
    if (id === 'openai' || id === 'anthropic') return `Paste your key from ${KEY_CONSOLES[id]}`;
    return '';
  }

  const api = Object.freeze({
    PRESETS,
    DEFAULT_IMAGE_MODEL,
    ANTHROPIC_VERSION,
    LLAMA3_STOP,
    normalizeProvider,
    isLocalHost,
    applyPreset,
    geminiUrl,
    modelsListUrl,
    parseModelIds,
    requestApi,
    toCompletionsUrl,
    vedavedLlmBaseUrl,
    audioTranscriptionsUrl,
    pickWhisperModel,
    messagesToPrompt,
    buildChatRequest,
    parseChatResponse,
    parseSseDelta,
    parseNdjsonDelta,
    consumeSseBuffer,
    consumeNdjsonBuffer,
    consumeStreamBuffer,
    parseSseUsage,
    parseNdjsonUsage,
    parseUsageBlob,
    parseDataUrl,
    buildVisionRequest,
    buildImageRequest,
    parseImageResponse,
    keyHint,
  });

  C.llmProviders = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? (window.Vantrel = window.Vantrel || {}) : {});
