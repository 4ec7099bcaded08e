'use strict';
// Chat completion: each prompt Message is sent to the graph's model server; the reply goes out
// as a Message. A newer prompt cancels the request in flight.

const { messageText, makeMessage } = require('../payloads');

module.exports = ({ z }) => ({
  id: '@vedaved/nodes-stdlib/lm-chat',
  name: 'LM Studio Chat',
  version: '0.0.1',
  category: 'llm',
  description: 'Single-shot chat completion via local OpenAI-compat backend (LM Studio / Ollama / llama.cpp).',
  inputs: { prompt: { type: 'Message' } },
  outputs: { response: { type: 'Message' } },
  configSchema: z.object({
    model: z.string().default('openai/gpt-oss-20b'),
    systemPrompt: z.string().default('You are a helpful assistant.'),
    temperature: z.number().min(0).max(2).default(0.7),
    maxTokens: z.number().int().positive().default(512),
    timeoutMs: z.number().int().positive().default(60000),
  }),
  capabilities: ['llm'],
  tunableFields: [],
  setup(ctx) {
    const { config } = ctx;
    if (!ctx.llm) throw new Error('lm-chat: ctx.llm is missing despite declaring the llm capability');
    let inFlight = null;
    ctx.on('prompt', async (prompt) => {
      if (inFlight) inFlight.abort(new Error('superseded by newer prompt'));
      const controller = new AbortController();
      inFlight = controller;
      ctx.setStatus({ state: 'ok', text: 'thinking\u2026' });
      try {
        const reply = await ctx.llm.chat({
          messages: [
            { role: 'system', content: config.systemPrompt },
            { role: 'user', content: messageText(prompt) },
          ],
          model: config.model,
          temperature: config.temperature,
          maxTokens: config.maxTokens,
          timeoutMs: config.timeoutMs,
          signal: controller.signal,
        });
        if (controller.signal.aborted) return;
        ctx.emit('response', makeMessage(reply.text, 'lm-chat', {
          model: reply.model, latencyMs: reply.latencyMs, usage: reply.usage, inReplyTo: prompt.timestamp,
        }));
        ctx.setStatus({ state: 'ok', text: `${reply.latencyMs}ms` });
      } catch (err) {
        if (controller.signal.aborted) return;
        ctx.setStatus({ state: 'error', text: 'request failed' });
        ctx.error(err, { phase: 'chat' });
      } finally {
        if (inFlight === controller) inFlight = null;
      }
    });
    ctx.onDispose(() => {
      if (inFlight) inFlight.abort(new Error('node disposing'));
    });
    ctx.setStatus({ state: 'idle', text: config.model });
    ctx.log.info(`lm-chat ready: model=${config.model} (backend URL is host-level)`);
  },
});
