'use strict';
// The usage ledger's arithmetic: token estimates, rates and prices, ledgers, the context split,
// reported usage, and the texts the panels show.
const test = require('node:test');
const assert = require('node:assert/strict');
const U = require('../../../renderer/web/llm-usage.js');

const close = (a, b) => Math.abs(a - b) < 1e-9;

test('prices: built-in rates, dated names, overrides and families', () => {
  const cases = [
    ['openai', 'gpt-4o-mini', 1e6, 1e6, undefined, 0.75],
    ['local', 'llama3.2', 1e6, 1e6, undefined, 0],
    ['local', 'llama3.2', 1e6, 0, { 'llama3.2': { in: 1, out: 2 } }, 1],
    ['local', 'Llama3.2', 1e6, 1e6, { 'llama3.2': { input: 1, output: 2 } }, 3],
    ['anthropic', 'claude-opus-4-1', 1e6, 0, undefined, 15],
    ['openai', 'gpt-4o-2024-08-06', 1e6, 0, undefined, 2.5],
    ['openai', 'gpt-4o-mini-2024-07-18', 1e6, 0, undefined, 0.15],
    ['openai', 'GPT-4.1', 0, 1e6, undefined, 8],
    ['anthropic', 'claude-sonnet-4-20250514', 1e6, 0, undefined, 3],
    ['gemini', 'gemini-9', 1e6, 0, { gemini: { in: 0.5, out: 1 } }, 0.5],
    ['gemini', 'gemini-9', 1e6, 0, { 'gemini-9': 'cheap' }, 0.3],
    ['mystery', 'm', 1e6, 1e6, undefined, 0],
    ['openai', 'gpt-4o-mini', -5, NaN, undefined, 0],
  ];
  for (const [provider, model, inTok, outTok, overrides, want] of cases) {
    assert.ok(close(U.priceUsd(provider, model, inTok, outTok, overrides), want), `${provider} ${model}`);
  }
});

test('ledgers: two turns sum by provider and keep their date; numbers from a file stay sound', () => {
  const ledger = U.emptyLedger('2026-01-02');
  U.addUsage(ledger, { provider: 'OpenAI', usd: 1.5, tokensIn: 10, tokensOut: 5 });
  U.addUsage(ledger, { provider: 'gemini', usd: 0.5, tokensIn: 'x', tokensOut: -3 });
  U.addUsage(ledger, { usd: 0 });
  assert.equal(ledger.all.usd, 2);
  assert.deepEqual(ledger.byProvider.openai, { usd: 1.5, inTok: 10, outTok: 5 });
  assert.deepEqual(Object.keys(ledger.byProvider), ['openai', 'gemini', 'local']);
  assert.equal(ledger.since, '2026-01-02');

  const read = U.normalizeLedger({ byProvider: { openai: { usd: 'NaN', inTok: -4, outTok: 7 }, '': {} }, all: { usd: null } });
  assert.deepEqual(read.byProvider, { openai: { usd: 0, inTok: 0, outTok: 7 } });
  assert.equal(read.since, U.todayISO());
  U.addUsage(read, { provider: 'openai', usd: 0.25 });
  assert.equal(read.all.usd, 0.25);
  assert.match(U.todayISO(new Date(2026, 0, 5)), /^2026-01-05$/);
  assert.deepEqual(U.resetCumulative('2026-03-04'), U.emptyLedger('2026-03-04'));
});

test('estimates, hours to empty and the texts', () => {
  assert.deepEqual(['abcd', 'abcdefgh', '', 5, -1, 'x'].map(U.estimateTokens), [1, 2, 0, 2, 0, 1]);
  assert.equal(U.hoursToEmpty(200, 10, 3600000), 19);
  assert.equal(U.hoursToEmpty(5, 10, 3600000), 0);
  assert.equal(U.hoursToEmpty(200, 0, 3600000), null);
  assert.equal(U.hoursToEmpty(0, 1, 3600000), null);
  assert.equal(U.hoursToEmpty(200, 1, 500), null);
  assert.deepEqual([0.018, 0, 1.5, 0.1, 12.345, NaN].map(U.formatUsd), ['$0.018', '$0', '$1.50', '$0.1', '$12.35', '$0']);
  assert.deepEqual([12345, 10000, 1000, 999.6, 42].map(U.formatTok), ['12.3k', '10k', '1.0k', '1000', '42']);

  const lines = U.usageBlockLines({
    cumulative: { since: '2026-01-02', byProvider: { openai: { usd: 20 } }, all: { usd: 20 } },
    session: { byProvider: { openai: { usd: 10 } }, all: { usd: 10 } },
    sessionMs: 3600000, budget: 200,
  });
  assert.deepEqual(lines, [
    'openai  $20.00  10.0%  19h', 'gemini  $0  0.0%  —', 'anthropic  $0  0.0%  —', 'local  $0  0.0%  —',
    'lmstudio  $0  0.0%  —', 'all  $20.00  10.0%  19h', 'since 2026-01-02  budget $200',
  ]);
  assert.equal(U.usageBlockLines({ session: { all: { usd: 1 } }, sessionMs: 3600000, budget: 5 })[5], 'all  $0  0.0%  4.0h');
});

test('the context split counts system, history, page data and lore; this turn apart', () => {
  const page = '[Included page data]\nabc\n[End of page data]';
  const lore = '[Lore]\nCastle\nstones';
  const turn = `${lore}\n\nWhat now?`;
  const split = U.splitContext([
    { role: 'system', content: 'sys' },
    { role: 'user', content: `${page} tail` },
    { role: 'assistant', content: 'reply' },
    { role: 'user', content: turn },
  ], turn);
  assert.deepEqual(split, {
    system: 3, history: page.length + 5 + 5, pageInclude: page.length, lore: lore.length,
    thisTurn: turn.length, totalInput: 3 + page.length + 10 + turn.length,
  });
  assert.equal(U.splitContext([{ role: 'user', content: '[Included page data] open' }], 'x').pageInclude, 25);
});

test('reported usage of every provider shape, and the turn record and footer', () => {
  const cases = [
    [{ usage: { prompt_tokens: 11, completion_tokens: 22 } }, [11, 22]],
    [{ usage: { input_tokens: 3, output_tokens: 4 } }, [3, 4]],
    [{ usageMetadata: { promptTokenCount: 5, candidatesTokenCount: 6 } }, [5, 6]],
    [{ usageMetadata: { promptTokenCount: 5, totalTokenCount: 9 } }, [5, 9]],
    [{ prompt_eval_count: 7, eval_count: 8 }, [7, 8]],
    [{ type: 'message_delta', usage: { output_tokens: 12 } }, [0, 12]],
    [{ type: 'message_start', message: { usage: { input_tokens: 30, output_tokens: 1 } } }, [30, 1]],
    [{ usage: { prompt_tokens: -1, completion_tokens: 'x' } }, [0, 0]],
  ];
  for (const [reply, want] of cases) {
    const u = U.parseUsage('any', reply);
    assert.deepEqual([u.inputTokens, u.outputTokens], want, JSON.stringify(reply));
  }
  assert.equal(U.parseUsage('openai', { choices: [] }), null);
  assert.equal(U.parseUsage('openai', 'not json'), null);
  assert.deepEqual(U.parseStreamUsage('openai', 'data: {"usage":{"prompt_tokens":1,"completion_tokens":2}}'), { inputTokens: 1, outputTokens: 2 });
  assert.deepEqual(U.parseStreamUsage('local', '{"prompt_eval_count":3,"eval_count":4}'), { inputTokens: 3, outputTokens: 4 });
  assert.equal(U.parseStreamUsage('openai', 'data: [DONE]'), null);

  const split = U.splitContext([{ role: 'user', content: 'x'.repeat(400) }], 'x'.repeat(40));
  const est = U.turnRecord({ provider: 'openai', model: 'gpt-4o-mini', split, replyText: 'y'.repeat(80) });
  assert.deepEqual([est.tokensIn, est.tokensOut, est.source, est.charsIn, est.charsOut], [110, 20, 'est', 440, 80]);
  assert.equal(U.formatUsageFooter(split, est), 'ctx 100 hist + 0 page · ~110 in / 20 out · $0 (est)');
  const api = U.turnRecord({ provider: 'openai', model: 'gpt-4o-mini', split, usage: { inputTokens: 1e6, outputTokens: 1e6 }, replyText: '' });
  assert.equal(api.source, 'api');
  assert.ok(U.formatUsageFooter(split, api).endsWith('$0.75 (api)'));

  const ledgers = U.recordTurn({}, api);
  U.recordTurn(ledgers, est);
  assert.ok(close(ledgers.session.all.usd, ledgers.cumulative.all.usd));
  assert.equal(ledgers.last, est);
});
