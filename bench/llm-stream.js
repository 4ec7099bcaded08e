'use strict';
// Reading a streamed model reply: consumeStreamBuffer over a 5 MB server-sent stream fed in
// 4 KiB chunks, against JSON.parse of the same lines' payloads alone, in the same run.

const P = require('../renderer/web/llm-providers.js');

const TARGET_BYTES = 5 * 1024 * 1024;
const CHUNK = 4096;
const ROUNDS = 7;

function buildStream() {
  const words = ['Grüße', 'model', 'token', 'stream', '世界', 'reply', 'delta', 'line'];
  const lines = [];
  let size = 0;
  for (let i = 0; size < TARGET_BYTES; i += 1) {
    const piece = `${words[i % words.length]} ${i} `;
    const line = `data: ${JSON.stringify({ id: 'chatcmpl-1', object: 'chat.completion.chunk', created: 1790000000,
      model: 'gpt-4o-mini', choices: [{ index: 0, delta: { content: piece }, finish_reason: null }] })}\n\n`;
    lines.push(line);
    size += Buffer.byteLength(line);
  }
  lines.push('data: {"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":20}}\n\ndata: [DONE]\n\n');
  return lines.join('');
}

function chunksOf(text) {
  // 4 KiB of bytes per chunk, cut between characters as the relay delivers them.
  const bytes = Buffer.from(text, 'utf8');
  const out = [];
  let start = 0;
  while (start < bytes.length) {
    let end = Math.min(bytes.length, start + CHUNK);
    while (end < bytes.length && (bytes[end] & 0xc0) === 0x80) end -= 1;
    out.push(bytes.toString('utf8', start, end));
    start = end;
  }
  return out;
}

function consume(chunks) {
  let rest = '';
  let chars = 0;
  let usage = null;
  const onText = (t) => { chars += t.length; };
  const onUsage = (u) => { usage = u; };
  for (const chunk of chunks) rest = P.consumeStreamBuffer('openai', rest + chunk, onText, onUsage);
  P.consumeStreamBuffer('openai', `${rest}\n`, onText, onUsage);
  return { chars, usage };
}

function parseOnly(payloads) {
  let n = 0;
  for (const payload of payloads) n += JSON.parse(payload) ? 1 : 0;
  return n;
}

// The best of ROUNDS runs of each, taken in turn so both see the same machine.
function bestOfEach(a, b) {
  const best = [{ ms: Infinity }, { ms: Infinity }];
  for (let i = 0; i < ROUNDS; i += 1) {
    [a, b].forEach((fn, k) => {
      const t0 = process.hrtime.bigint();
      const value = fn();
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      if (ms < best[k].ms) best[k] = { ms, value };
    });
  }
  return best;
}

const stream = buildStream();
const chunks = chunksOf(stream);
const payloads = stream.split('\n').filter((l) => l.startsWith('data: {')).map((l) => l.slice(6));
const [reader, bare] = bestOfEach(() => consume(chunks), () => parseOnly(payloads));
if (!reader.value.usage || reader.value.chars === 0) throw new Error('the reader lost the stream');

const mb = (Buffer.byteLength(stream) / 1048576).toFixed(1);
console.log(`model reply stream: ${mb} MB of server-sent events in ${chunks.length} chunks of 4 KiB (best of ${ROUNDS})`);
console.log(`  consumeStreamBuffer ${reader.ms.toFixed(1)} ms, JSON.parse of the lines alone ${bare.ms.toFixed(1)} ms: x${(reader.ms / bare.ms).toFixed(2)}   goal <= x2.00`);
