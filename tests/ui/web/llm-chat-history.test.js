'use strict';
// The shape of a page's conversation file: slots, samplers, the lore scan, the first-version
// list and the round trip.
const test = require('node:test');
const assert = require('node:assert/strict');
const H = require('../../../renderer/web/llm-chat-history.js');

const workspace = { provider: 'openai', model: 'gpt-4o', mode: 'write', systemPrompt: 'Be brief.' };

test('a first-version list loads as panel A with the workspace choice; panel B empty and local', () => {
  const messages = [{ role: 'user', content: 'hi' }, { role: 'assistant', content: 'hello' }];
  const doc = H.migrateToV2(messages, workspace);
  assert.deepEqual([doc.version, doc.panels.a.provider, doc.panels.a.model, doc.panels.a.mode], [2, 'openai', 'gpt-4o', 'write']);
  assert.deepEqual(doc.panels.a.messages, messages);
  assert.deepEqual([doc.panels.b.provider, doc.panels.b.messages, doc.panels.b.systemPrompt], ['local', [], 'Be brief.']);
  assert.deepEqual(doc.loreScan, { turn: 0, byId: {} });
  for (const raw of [null, 'text', { version: 1 }, { version: 2 }]) {
    assert.deepEqual(H.migrateToV2(raw, workspace).panels.a.messages, [], JSON.stringify(raw));
  }
});

test('both slots and the scan survive a save and a load; writer wins over coder', () => {
  const a = H.emptySlot({ provider: 'anthropic', model: 'claude-sonnet-5', mode: 'write', writerTools: true, coderTools: true,
    api: 'completions', systemPrompt: 'A', samplers: { temperature: 0.7, maxTokens: 1024.9, bogus: 3 } });
  const b = H.emptySlot({ provider: 'gemini', coderTools: true, messages: [{ role: 'user', content: 'q' }] });
  b.messages = [{ role: 'user', content: 'q' }];
  const scan = { turn: 4.8, byId: { t1: { stickyLeft: 1.9 }, t2: { cooldownLeft: 0, held: false }, t3: { held: true }, '': { held: true } } };
  const saved = JSON.parse(JSON.stringify(H.serializeV2({ a, b }, scan)));
  assert.equal(saved.panels.a.coderTools, false);
  assert.deepEqual(saved.panels.a.samplers, Object.assign(H.emptySamplers(), { temperature: 0.7, maxTokens: 1024 }));
  assert.deepEqual(saved.loreScan, { turn: 4, byId: { t1: { stickyLeft: 1 }, t3: { held: true } } });
  const loaded = H.migrateToV2(saved, workspace);
  assert.deepEqual(loaded.panels.a, saved.panels.a);
  assert.deepEqual(loaded.panels.b, saved.panels.b);
  assert.deepEqual([loaded.panels.b.coderTools, loaded.panels.b.api], [true, 'chat']);
  assert.deepEqual(loaded.loreScan, saved.loreScan);
});

test('slots and samplers take only usable values', () => {
  const fb = H.emptySlot({ provider: 'openai', model: 'm', api: 'completions' });
  const slot = H.normalizeSlot({ provider: '', model: 7, mode: 'draw', writerTools: 'yes', api: 'chat', systemPrompt: null,
    samplers: { maxTokens: 0.5, topP: 'x', minP: 0.1 }, messages: 'none' }, fb);
  assert.deepEqual([slot.provider, slot.model, slot.mode, slot.writerTools, slot.api, slot.systemPrompt, slot.messages],
    ['openai', 'm', 'canvas', false, 'completions', '', []]);
  assert.deepEqual([slot.samplers.maxTokens, slot.samplers.topP, slot.samplers.minP], [null, null, 0.1]);
  assert.deepEqual(H.normalizeSlot('junk', fb), fb);
  assert.deepEqual(Object.keys(H.normalizeSamplers({ maxTokens: 1024.9, other: 1 })), H.SAMPLER_KEYS);
  assert.equal(H.normalizeSamplers({ maxTokens: 1024.9 }).maxTokens, 1024);
});
