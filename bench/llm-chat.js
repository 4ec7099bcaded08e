'use strict';
// A streamed reply shown in a chat panel: a 1 MB server-sent stream in 4 KiB chunks delivered
// to panel A's bubble (each chunk its own task, as relay events arrive), against the same
// chunks through consumeStreamBuffer alone, alternated in one run. Also reports the longest
// single chunk's work on the page's thread.
//   node bench/llm-chat.js

const { withPage } = require('../tests/ui/page-fixtures.js');
const P = require('../renderer/web/llm-providers.js');

const TARGET_BYTES = 1024 * 1024;
const CHUNK = 4096;
const PAIRS = 9;

function buildStream() {
  const lines = [];
  let size = 0;
  for (let i = 0; size < TARGET_BYTES; i += 1) {
    const line = `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: `word${i} and more ` } }] })}\n\n`;
    lines.push(line);
    size += Buffer.byteLength(line);
  }
  lines.push('data: {"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":20}}\n\ndata: [DONE]\n\n');
  return lines.join('');
}
function chunksOf(text) {
  const out = [];
  for (let i = 0; i < text.length; i += CHUNK) out.push(text.slice(i, i + CHUNK));
  return out;
}
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const nextTask = () => new Promise((r) => setImmediate(r));

async function readerOnly(chunks) {
  let rest = '';
  let chars = 0;
  const t0 = process.hrtime.bigint();
  for (const chunk of chunks) {
    rest = P.consumeStreamBuffer('openai', rest + chunk, (t) => { chars += t.length; });
    await nextTask();
  }
  P.consumeStreamBuffer('openai', `${rest}\n`, (t) => { chars += t.length; });
  return { ms: Number(process.hrtime.bigint() - t0) / 1e6, chars };
}

(async () => {
  const chunks = chunksOf(buildStream());
  const relay = { longest: 0, t0: 0n };
  const api = {
    llmSecretsRead: async () => ({ openaiKey: 'sk-bench', geminiKey: '', anthropicKey: '' }),
    llmSecretsWrite: async () => true,
    cloudHttpRequest: async () => ({ success: true, status: 200, body: '{}' }),
    async cloudHttpStream(opts) {
      relay.t0 = process.hrtime.bigint();
      for (const chunk of chunks) {
        const s = process.hrtime.bigint();
        opts.onChunk(chunk);
        relay.longest = Math.max(relay.longest, Number(process.hrtime.bigint() - s) / 1e6);
        await nextTask();
      }
      relay.ms = Number(process.hrtime.bigint() - relay.t0) / 1e6;
      return { success: true, status: 200 };
    },
  };
  const { log, warn, error } = console;
  const quiet = () => { console.log = console.warn = console.error = () => {}; };
  const loud = () => Object.assign(console, { log, warn, error });
  await withPage(async (app) => {
    const { C } = app;
    quiet();
    const p = await C.llmChat.open('a');
    C.llmProviders.applyPreset('openai', p.config);
    p.config.mode = 'write';
    const panel = [];
    const bare = [];
    let longest = 0;
    let shown = 0;
    for (let i = 0; i < PAIRS; i += 1) {
      relay.longest = 0;
      await C.llmChat.send('a', `story ${i}`);
      panel.push(relay.ms);
      longest = Math.max(longest, relay.longest);
      shown = C.llmChat.panelState('a').bubbles.pop().text.length;
      bare.push((await readerOnly(chunks)).ms);
      C.llmChat.panelState('a');
      await C.llmChat.panel('a').ui.clear.click();
    }
    loud();
    const a = median(panel);
    const b = median(bare);
    console.log(`chat panel stream: 1.0 MB of server-sent events in ${chunks.length} chunks of 4 KiB (median of ${PAIRS} alternated pairs, ${shown} characters shown)`);
    console.log(`  panel bubble ${a.toFixed(1)} ms, consumeStreamBuffer alone ${b.toFixed(1)} ms: x${(a / b).toFixed(2)}   goal <= x2.00`);
    console.log(`  longest chunk on the page's thread ${longest.toFixed(1)} ms   goal <= 50 ms`);
  }, { api });
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
