'use strict';
// The language-model service of a graph: OpenAI-compatible chat completions at the graph's
// `_llm.baseUrl`, with a time-out and a cap on the reply's size.

const MAX_REPLY_BYTES = 4 * 1024 * 1024;
const NO_SERVER = 'no model server configured for this graph';

// Checks the graph's `_llm`; returns {config} (null when absent) or {error}.
function readLlmConfig(value) {
  if (value === undefined || value === null) return { config: null };
  if (typeof value !== 'object' || Array.isArray(value)) return { error: '_llm must be an object' };
  let url;
  try {
    url = new URL(String(value.baseUrl));
  } catch {
    return { error: '_llm.baseUrl must be an http or https URL' };
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    return { error: '_llm.baseUrl must be an http or https URL' };
  }
  const baseUrl = String(value.baseUrl).replace(/\/+$/, '');
  const defaultModel = typeof value.defaultModel === 'string' ? value.defaultModel : '';
  return { config: { baseUrl, defaultModel } };
}

async function readCapped(response, limit) {
  const reader = response.body.getReader();
  const chunks = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > limit) {
      reader.cancel().catch(() => {});
      throw new Error(`model reply is larger than ${limit} bytes`);
    }
    chunks.push(value);
  }
  return Buffer.concat(chunks).toString('utf8');
}

// One service per run; `abortAll` ends every request in flight (on stop).
function createLlmService(config, { maxReplyBytes = MAX_REPLY_BYTES } = {}) {
  const controllers = new Set();
  return {
    abortAll(reason = 'graph stopped') {
      for (const c of controllers) c.abort(new Error(reason));
      controllers.clear();
    },
    async chat({ messages, model, temperature, maxTokens, signal, timeoutMs = 60000 }) {
      if (!config) throw new Error(NO_SERVER);
      const controller = new AbortController();
      controllers.add(controller);
      const onAbort = () => controller.abort(signal.reason);
      if (signal) {
        if (signal.aborted) onAbort();
        else signal.addEventListener('abort', onAbort, { once: true });
      }
      const timer = setTimeout(() => controller.abort(new Error(`model request timed out after ${timeoutMs} ms`)), timeoutMs);
      const started = Date.now();
      try {
        const response = await fetch(`${config.baseUrl}/chat/completions`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({
            model: model || config.defaultModel, messages, temperature, max_tokens: maxTokens, stream: false,
          }),
          signal: controller.signal,
        });
        const body = await readCapped(response, maxReplyBytes);
        if (!response.ok) throw new Error(`model server answered ${response.status}`);
        const reply = JSON.parse(body);
        const choice = reply && Array.isArray(reply.choices) ? reply.choices[0] : null;
        const textOut = choice && choice.message && typeof choice.message.content === 'string'
          ? choice.message.content : '';
        return {
          text: textOut, model: reply.model || model, latencyMs: Date.now() - started, usage: reply.usage || null,
        };
      } catch (err) {
        if (controller.signal.aborted && controller.signal.reason instanceof Error) throw controller.signal.reason;
        throw err;
      } finally {
        clearTimeout(timer);
        if (signal) signal.removeEventListener('abort', onAbort);
        controllers.delete(controller);
      }
    },
  };
}

module.exports = { readLlmConfig, createLlmService, MAX_REPLY_BYTES, NO_SERVER };
