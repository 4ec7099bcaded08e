'use strict';
// Shared fakes of the AI panels' UI tests.

// A relay that records every call. `stream` answers cloudHttpStream: {status, chunks} or a
// function (opts) -> promise of the result (it may feed opts.onChunk itself).
function fakeRelay() {
  const relay = { calls: [], stream: null, request: null, keys: null };
  relay.api = {
    llmSecretsRead: async () => relay.keys,
    llmSecretsWrite: async () => true,
    async cloudHttpRequest(opts) {
      relay.calls.push(Object.assign({ kind: 'request' }, opts));
      if (opts.method === 'GET') return { success: true, status: 200, body: '{"models":[{"name":"llama3.2"}]}' };
      return relay.request ? relay.request(opts) : { success: false, error: 'no answer' };
    },
    async cloudHttpStream(opts) {
      relay.calls.push(Object.assign({ kind: 'stream' }, opts));
      const s = typeof relay.stream === 'function' ? await relay.stream(opts) : relay.stream;
      if (s && s.chunks) s.chunks.forEach((c) => opts.onChunk(c));
      return { success: true, status: s ? s.status : 200 };
    },
  };
  relay.posts = () => relay.calls.filter((c) => c.method === 'POST');
  return relay;
}

const quiet = async (fn) => {
  const { log, warn, error } = console;
  console.log = console.warn = console.error = () => {};
  try { return await fn(); } finally { Object.assign(console, { log, warn, error }); }
};

const click = (window, node) => node.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));

// Waits until fn() is true, polling every 10 ms; throws after `ms`.
async function until(fn, ms = 5000) {
  const end = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 10));
  }
}

module.exports = { fakeRelay, quiet, click, until };
