'use strict';
// The standard node types as small graphs over the sidecar's protocol: controls feed samples,
// field-out and Publish nodes make the results visible as value events.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { node, edge, graph, startVedaved, sleep } = require('./vedaved-helpers');
const payloads = require('../../sidecar/vedaved/payloads');

// Starts spec, then sets `value` of control `ctl` to each of `values` in turn (the first value
// is the control's own config) and returns the value events of the run.
async function drive(t, spec, values = [], { settle = 150 } = {}) {
  const side = await startVedaved(t);
  const reply = await side.op('vedaved-start', spec);
  assert.equal(reply.ok, true, JSON.stringify(reply));
  await sleep(50);
  for (const value of values) {
    assert.equal((await side.op('vedaved-tunable-set', { instanceId: 'ctl', fieldName: 'value', value })).ok, true);
    await sleep(30);
  }
  await sleep(settle);
  const values_ = side.vedavedEvents().filter((e) => e.type === 'value').map((e) => [e.channel, e.value]);
  return { ...side, values: values_ };
}

test('threshold 0, 1, 1 fires once and passes every sample', async (t) => {
  const spec = graph([
    node('ctl', 'channel-control', { name: 'in', value: '0' }),
    node('th', 'threshold', { threshold: 1 }),
    node('fired', 'channel-publish', { name: 'fired', portType: 'Trigger' }),
    node('passed', 'vantrel-field-out', { name: 'passed' }),
  ], [edge('ctl', 'sample', 'th', 'in'), edge('th', 'fired', 'fired', 'trigger'), edge('th', 'passed', 'passed', 'sample')]);
  const { values, vedavedEvents } = await drive(t, spec, ['1', '1']);
  assert.deepEqual(values.filter(([c]) => c === 'fired'), [['fired', true]]);
  assert.deepEqual(values.filter(([c]) => c === 'passed'), [['passed', 0], ['passed', 1], ['passed', 1]]);
  assert.ok(vedavedEvents().some((e) => e.type === 'log' && e.level === 'debug' && e.message === 'crossing detected: 0 \u2192 1 (threshold 1)'));
  assert.ok(vedavedEvents().some((e) => e.type === 'status' && e.instanceId === 'th' && e.text === 'rising 1'));
});

test('json-pack builds nested objects and arrays from dot paths', async (t) => {
  const spec = graph([
    node('ctl', 'channel-control', { name: 'in', value: '1' }),
    node('p1', 'json-pack', { key: 'pwm.0' }),
    node('p2', 'json-pack', { key: 'gpio.D5' }),
    node('p3', 'json-pack', { key: 'a..b' }),
    node('o1', 'vantrel-field-out', { name: 'pwm' }),
    node('o2', 'vantrel-field-out', { name: 'gpio' }),
    node('o3', 'vantrel-field-out', { name: 'bad' }),
  ], [
    edge('ctl', 'sample', 'p1', 'in'), edge('ctl', 'sample', 'p2', 'in'), edge('ctl', 'sample', 'p3', 'in'),
    edge('p1', 'out', 'o1', 'message'), edge('p2', 'out', 'o2', 'message'), edge('p3', 'out', 'o3', 'message'),
  ]);
  const { values } = await drive(t, spec);
  assert.deepEqual(values.map(([c, v]) => [c, JSON.parse(v)]).sort(), [['gpio', { gpio: { D5: 1 } }], ['pwm', { pwm: [1] }]]);
});

test('json-field reads numbers at dot paths and ignores everything else', async (t) => {
  const doc = JSON.stringify({ readings: [{ v: 2 }], text: 'x' });
  const spec = graph([
    node('ctl', 'channel-control', { name: 'in', portType: 'Message', value: doc }),
    node('f1', 'json-field', { key: 'readings.0.v', unit: 'V' }),
    node('f2', 'json-field', { key: 'readings..v' }),
    node('f3', 'json-field', { key: 'text' }),
    node('f4', 'json-field', { key: 'readings.constructor' }),
    node('o1', 'vantrel-field-out', { name: 'v' }),
  ], [
    edge('ctl', 'message', 'f1', 'in'), edge('ctl', 'message', 'f2', 'in'), edge('ctl', 'message', 'f3', 'in'),
    edge('ctl', 'message', 'f4', 'in'), edge('f1', 'out', 'o1', 'sample'), edge('f2', 'out', 'o1', 'sample'),
    edge('f3', 'out', 'o1', 'sample'), edge('f4', 'out', 'o1', 'sample'),
  ]);
  const { values } = await drive(t, spec, ['not json {']);
  assert.deepEqual(values, [['v', 2]]);
});

test('dot paths refuse empty and prototype segments', () => {
  for (const key of ['', 'a..b', '__proto__', 'a.constructor', 'prototype.x', '.a', 'a.']) {
    assert.equal(payloads.splitPath(key), null, key);
  }
  const target = {};
  assert.equal(payloads.writePath(target, ['list', '0', 'x'], 5), true);
  assert.deepEqual(target, { list: [{ x: 5 }] });
  const arr = { a: [1] };
  assert.equal(payloads.writePath(arr, ['a', 'b'], 5), false);
  assert.equal(payloads.readPath({ a: [1, 2] }, ['a', '2']), undefined);
  assert.equal(payloads.readPath({ a: [1, 2] }, ['a', 'length']), undefined);
  assert.equal(payloads.readPath(Object.create({ inherited: 1 }), ['inherited']), undefined);
});

test('a Trigger control emits 1 and a Trigger on a true word, 0 alone otherwise', async (t) => {
  const spec = graph([
    node('ctl', 'channel-control', { name: 'power', portType: 'Trigger', value: 'Yes ' }),
    node('s', 'vantrel-field-out', { name: 'level' }),
    node('p', 'channel-publish', { name: 'pressed', portType: 'Trigger' }),
  ], [edge('ctl', 'sample', 's', 'sample'), edge('ctl', 'trigger', 'p', 'trigger')]);
  const { values } = await drive(t, spec, ['2']);
  assert.deepEqual(values, [['level', 1], ['pressed', true], ['level', 0]]);
});

test('Publish with rangeMin -20 idles at -20 while enable is off', async (t) => {
  const spec = graph([
    node('ctl', 'channel-control', { name: 'en', value: '0' }),
    node('src', 'channel-control', { name: 'src', value: '5' }),
    node('pub', 'channel-publish', { name: 'meter', rangeMin: -20, rangeMax: 3 }),
  ], [edge('ctl', 'sample', 'pub', 'enable'), edge('src', 'sample', 'pub', 'sample')]);
  const side = await drive(t, spec);
  assert.deepEqual(side.values, [['meter', -20], ['meter', -20]]);
  await side.op('vedaved-tunable-set', { instanceId: 'ctl', fieldName: 'value', value: '1' });
  await side.op('vedaved-tunable-set', { instanceId: 'src', fieldName: 'value', value: '7' });
  await sleep(100);
  await side.op('vedaved-tunable-set', { instanceId: 'ctl', fieldName: 'value', value: '0' });
  await sleep(100);
  const meter = side.vedavedEvents().filter((e) => e.type === 'value').map((e) => e.value);
  assert.deepEqual(meter, [-20, -20, 7, -20]);
});

test('gain holds the latest b, starting at 1', async (t) => {
  const spec = graph([
    node('ctl', 'channel-control', { name: 'a', value: '4' }),
    node('b', 'channel-control', { name: 'b', value: '' }),
    node('g', 'gain'),
    node('o', 'vantrel-field-out', { name: 'out' }),
  ], [edge('ctl', 'sample', 'g', 'a'), edge('b', 'sample', 'g', 'b'), edge('g', 'out', 'o', 'sample')]);
  const side = await drive(t, spec);
  await side.op('vedaved-tunable-set', { instanceId: 'b', fieldName: 'value', value: '2.5' });
  await sleep(50);
  await side.op('vedaved-tunable-set', { instanceId: 'ctl', fieldName: 'value', value: '4' });
  await sleep(100);
  assert.deepEqual(side.vedavedEvents().filter((e) => e.type === 'value').map((e) => e.value), [4, 10]);
  assert.ok(side.vedavedEvents().some((e) => e.type === 'status' && e.instanceId === 'g' && e.text === 'x 2.5'));
});

test('logger lines for each payload type, hex bodies and long bodies cut', async (t) => {
  const long = 'y'.repeat(250);
  const spec = graph([
    node('ctl', 'channel-control', { name: 'm', portType: 'Message', value: 'hi' }),
    node('num', 'channel-control', { name: 'n', value: '1.5', unit: 'V' }),
    node('trig', 'channel-control', { name: 't', portType: 'Trigger', value: 'on' }),
    node('text', 'logger', { label: 'txt' }),
    node('hex', 'logger', { label: 'hex', decodeMessageAsText: false }),
  ], [
    edge('ctl', 'message', 'text', 'message'), edge('ctl', 'message', 'hex', 'message'),
    edge('num', 'sample', 'text', 'sample'), edge('trig', 'trigger', 'text', 'trigger'),
  ]);
  const { vedavedEvents } = await drive(t, spec, [long]);
  const rows = vedavedEvents().filter((e) => e.type === 'log').map((e) => e.message);
  assert.ok(rows.some((r) => /^\[txt\] Sample t=\d+ value=1\.5000 V$/.test(r)), rows.join('\n'));
  assert.ok(rows.some((r) => /^\[txt\] Trigger t=\d+$/.test(r)));
  assert.ok(rows.some((r) => /^\[txt\] Message device=m t=\d+ body=hi$/.test(r)));
  assert.ok(rows.some((r) => /^\[hex\] Message device=m t=\d+ body=6869$/.test(r)));
  assert.ok(rows.some((r) => r.endsWith(` body=${'y'.repeat(200)}\u2026 (50 more)`)));
});

test('scope at 30 frames a second keeps at most one sample in three at 100 Hz', async (t) => {
  const spec = graph([
    node('src', 'sim-daq', { rateHz: 100 }),
    node('sc', 'scope', { maxFrameHz: 30 }),
  ], [edge('src', 'out', 'sc', 'sample')]);
  const side = await startVedaved(t);
  await side.op('vedaved-start', spec);
  await sleep(1000);
  await side.op('vedaved-stop');
  const frames = side.vedavedEvents().filter((e) => e.type === 'data');
  assert.ok(frames.length >= 10 && frames.length <= 36, `frames: ${frames.length}`);
  assert.deepEqual(Object.keys(frames[0]).sort(), ['channel', 'instanceId', 'kind', 'nodeId', 'shape', 'timestamp', 'type', 'values']);
  assert.equal(frames[0].kind, 'Sample');
});

function fakeModelServer(t, reply) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      requests.push({ url: req.url, body: JSON.parse(body) });
      reply(res);
    });
  });
  t.after(() => server.close());
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ port: server.address().port, requests })));
}

const chatGraph = (extra) => ({
  ...graph([
    node('p', 'prompt-source', { text: 'Hi there', initialDelayMs: 0 }),
    node('c', 'lm-chat', { model: 'm1', maxTokens: 20 }),
    node('o', 'vantrel-field-out', { name: 'answer' }),
  ], [edge('p', 'out', 'c', 'prompt'), edge('c', 'response', 'o', 'message')]),
  ...extra,
});

test('lm-chat posts to the graph server and emits the reply', async (t) => {
  const server = await fakeModelServer(t, (res) => res.end(JSON.stringify({
    model: 'm1', choices: [{ message: { content: 'Hello back' } }], usage: { total_tokens: 7 },
  })));
  const side = await startVedaved(t);
  assert.equal((await side.op('vedaved-start', chatGraph({ _llm: { baseUrl: `http://127.0.0.1:${server.port}/v1`, defaultModel: '' } }))).ok, true);
  await side.waitFor(() => side.vedavedEvents().find((e) => e.type === 'value'), 'the answer');
  assert.deepEqual(side.vedavedEvents().filter((e) => e.type === 'value').map((e) => e.value), ['Hello back']);
  assert.equal(server.requests[0].url, '/v1/chat/completions');
  assert.deepEqual(server.requests[0].body.messages, [
    { role: 'system', content: 'You are a helpful assistant.' }, { role: 'user', content: 'Hi there' },
  ]);
  assert.equal(server.requests[0].body.max_tokens, 20);
  assert.ok(side.vedavedEvents().some((e) => e.type === 'status' && e.instanceId === 'c' && /^\d+ms$/.test(e.text)));
});

test('lm-chat without a server, or with an oversized reply, reports a node error', { timeout: 30000 }, async (t) => {
  const side = await startVedaved(t);
  await side.op('vedaved-start', chatGraph({}));
  const err = await side.waitFor(() => side.vedavedEvents().find((e) => e.type === 'error'), 'the error');
  assert.equal(err.message, 'no model server configured for this graph');
  assert.ok(side.vedavedEvents().some((e) => e.type === 'status' && e.state === 'error' && e.instanceId === 'c'));
  await side.op('vedaved-stop');

  const big = 'x'.repeat(5 * 1024 * 1024);
  const server = await fakeModelServer(t, (res) => res.end(JSON.stringify({ choices: [{ message: { content: big } }] })));
  await side.op('vedaved-start', chatGraph({ _llm: { baseUrl: `http://127.0.0.1:${server.port}` } }));
  const capped = await side.waitFor(() => side.vedavedEvents().filter((e) => e.type === 'error')[1], 'the cap error', 20000);
  assert.match(capped.message, /larger than 4194304 bytes/);
});
