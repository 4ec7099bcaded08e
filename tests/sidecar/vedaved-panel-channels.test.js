'use strict';
// Panel channels over the sidecar's protocol: the catalog, subscriptions at a rate with the
// latest value last, injects into Control nodes and the status poke.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { node, edge, graph, startVedaved, sleep } = require('./vedaved-helpers');
const { catalogFromGraphSpec } = require('../../sidecar/vedaved/catalog');
const { PanelChannels } = require('../../sidecar/vedaved/panels');
const cases = require('../fixtures/vedaved-catalog-cases.json');

test('the catalog table', () => {
  for (const c of cases) assert.deepEqual(catalogFromGraphSpec(c.spec), c.expected, c.name);
  assert.deepEqual(catalogFromGraphSpec(null), { channels: [], faults: [] });
});

const panelGraph = graph([
  node('src', 'sim-daq', { rateHz: 200 }),
  node('pub', 'channel-publish', { name: 'meter' }),
  node('ctl', 'channel-control', { name: 'mode', portType: 'Trigger', value: 'off' }),
], [edge('src', 'out', 'pub', 'sample')]);

test('panel-catalog of a given spec or the running one, then a status event', async (t) => {
  const side = await startVedaved(t);
  assert.deepEqual(await side.op('panel-catalog'), { ok: true, channels: [], faults: [] });
  await side.waitFor(() => side.panelEvents().find((e) => e.kind === 'status' && e.status === 'stopped'), 'stopped status');
  const given = await side.op('panel-catalog', { graphSpec: cases[0].spec });
  assert.deepEqual(given, { ok: true, ...cases[0].expected });
  await side.op('vedaved-start', panelGraph);
  side.events.lines.length = 0;
  const running = await side.op('panel-catalog');
  assert.deepEqual(running.channels.map((c) => c.name), ['meter', 'mode']);
  await side.waitFor(() => side.panelEvents().find((e) => e.kind === 'status' && e.status === 'running'), 'running status');
  assert.equal((await side.op('panel-catalog', { graphSpec: 5 })).code, 'bad-payload');
});

test('subscriptions get at most maxHz values a second and the latest value last', async (t) => {
  const side = await startVedaved(t);
  const slow = await side.op('panel-subscribe', { channel: 'meter', maxHz: 5 });
  const fast = await side.op('panel-subscribe', { channel: 'meter', maxHz: null });
  assert.equal(slow.ok, true);
  assert.notEqual(slow.subId, fast.subId);
  await side.op('vedaved-start', panelGraph);
  await sleep(1000);
  await side.op('vedaved-stop');
  const values = side.panelEvents().filter((e) => e.kind === 'value');
  const of = (subId) => values.filter((e) => e.subId === subId);
  assert.ok(of(slow.subId).length >= 3 && of(slow.subId).length <= 7, `slow: ${of(slow.subId).length}`);
  assert.ok(of(fast.subId).length >= 20 && of(fast.subId).length <= 64, `fast: ${of(fast.subId).length}`);
  assert.deepEqual(Object.keys(values[0]).sort(), ['channel', 'kind', 'subId', 'timestamp', 'value']);
  const cases_ = [
    ['panel-subscribe', { channel: '', maxHz: 5 }, 'bad-payload', /^channel/],
    ['panel-subscribe', { channel: 'x', maxHz: 'fast' }, 'bad-payload', /^maxHz/],
    ['panel-unsubscribe', {}, 'bad-payload', /^subId/],
    ['panel-unsubscribe', { subId: 'ps-999' }, 'unknown-subscription', /ps-999/],
    ['panel-inject', { channel: 'mode', value: true }, 'not-running', /running/],
  ];
  for (const [op, payload, code, message] of cases_) {
    const reply = await side.op(op, payload);
    assert.equal(reply.code, code, op);
    assert.match(reply.message, message);
  }
  assert.deepEqual(await side.op('panel-unsubscribe', { subId: slow.subId }), { ok: true });
  assert.equal((await side.op('panel-unsubscribe', { subId: slow.subId })).code, 'unknown-subscription');
});

test('the latest value arrives even when it falls inside the rate window', async () => {
  const sent = [];
  let now = 1000;
  const panels = new PanelChannels((e) => sent.push(e), { now: () => now });
  const { subId } = panels.subscribe('a', 10);
  panels.publish('a', 1);
  now += 10;
  panels.publish('a', 2);
  panels.publish('a', 3);
  assert.deepEqual(sent.map((e) => e.value), [1]);
  await sleep(150);
  assert.deepEqual(sent.map((e) => e.value), [1, 3]);
  assert.equal(sent[1].subId, subId);
});

test('panel-inject turns the value into text and sends the typed config', async (t) => {
  const side = await startVedaved(t);
  const sub = await side.op('panel-subscribe', { channel: 'mode', maxHz: 30 });
  const spec = graph([
    node('ctl', 'channel-control', { name: 'mode', portType: 'Trigger', value: 'off' }),
    node('o', 'vantrel-field-out', { name: 'level' }),
  ], [edge('ctl', 'sample', 'o', 'sample')]);
  await side.op('vedaved-start', spec);
  assert.deepEqual(await side.op('panel-inject', { channel: 'mode', value: true }), { ok: true });
  assert.equal((await side.op('panel-inject', { channel: 'nope', value: 1 })).code, 'unknown-channel');
  await sleep(100);
  const config = side.panelEvents().find((e) => e.kind === 'config');
  assert.deepEqual({ ...config, timestamp: 0 }, { kind: 'config', channel: 'mode', value: true, timestamp: 0, subId: sub.subId });
  const echo = side.vedavedEvents().find((e) => e.type === 'config');
  assert.deepEqual(echo.newValues, { value: 'true' });
  assert.deepEqual(side.vedavedEvents().filter((e) => e.type === 'value').map((e) => e.value), [0, 1]);
});

test('at most 4096 subscriptions', () => {
  const panels = new PanelChannels(() => {});
  for (let i = 0; i < 4096; i += 1) assert.ok(panels.subscribe(`c${i % 7}`, 1).subId);
  assert.match(panels.subscribe('c', 1).error, /4096/);
  panels.unsubscribe('ps-1');
  assert.ok(panels.subscribe('c', 1).subId);
});
