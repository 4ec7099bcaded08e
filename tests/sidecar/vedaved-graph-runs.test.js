'use strict';
// Vedaved graph runs over the sidecar's protocol: start, events, tunables, stop, validation.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { node, edge, graph, startVedaved, sleep } = require('./vedaved-helpers');

const daqIntoLogger = graph(
  [node('sim-daq-1', 'sim-daq', { rateHz: 20 }), node('logger-1', 'logger')],
  [edge('sim-daq-1', 'out', 'logger-1', 'sample')],
);

test('sim-daq into logger runs, tunes, refuses a second start and stops cleanly', async (t) => {
  const { op, vedavedEvents, waitFor } = await startVedaved(t);
  const reply = await op('vedaved-start', daqIntoLogger);
  assert.equal(reply.ok, true);
  assert.equal(reply.nodeCount, 2);
  assert.match(reply.graphId, /^vg-[0-9a-f]{8}$/);
  await waitFor(() => vedavedEvents().filter((e) => e.type === 'log' && e.instanceId === 'logger-1').length >= 3, 'log rows');
  const events = vedavedEvents();
  assert.deepEqual(events[0], { type: 'started', graphId: reply.graphId, nodeCount: 2, timestamp: events[0].timestamp });
  const status = events.find((e) => e.type === 'status' && e.instanceId === 'sim-daq-1');
  assert.equal(status.text, 'sine @ 20Hz');
  assert.equal(status.nodeId, '@vedaved/nodes-stdlib/sim-daq');
  assert.ok(events.indexOf(status) > 0);
  assert.ok(events.some((e) => e.type === 'log' && e.message === 'sim-daq started: waveform=sine rate=20Hz amplitude=1'));
  const row = events.find((e) => e.type === 'log' && e.instanceId === 'logger-1');
  assert.match(row.message, /^\[log\] Sample t=\d+ value=-?\d+\.\d{4}$/);

  const second = await op('vedaved-start', daqIntoLogger);
  assert.equal(second.code, 'already-running');
  const st = await op('vedaved-status');
  assert.equal(st.state, 'running');
  assert.equal(st.graphId, reply.graphId);
  assert.equal(st.nodeCount, 2);
  assert.equal(st.phoneState, null);

  assert.deepEqual(await op('vedaved-tunable-set', { instanceId: 'sim-daq-1', fieldName: 'amplitude', value: 3 }), { ok: true });
  const config = await waitFor(() => vedavedEvents().find((e) => e.type === 'config'), 'config event');
  assert.deepEqual(config.changedKeys, ['amplitude']);
  assert.deepEqual(config.newValues, { amplitude: 3 });
  const cases = [
    [{ instanceId: 'sim-daq-1', fieldName: 'rateHz', value: 5 }, 'not-tunable'],
    [{ instanceId: 'nope', fieldName: 'amplitude', value: 5 }, 'unknown-instance'],
    [{ instanceId: 'sim-daq-1', fieldName: 'waveform', value: 'square' }, 'invalid-value'],
    [{ instanceId: 'sim-daq-1', fieldName: 'amplitude', value: 'loud' }, 'invalid-value'],
    [{ fieldName: 'amplitude', value: 5 }, 'bad-payload'],
  ];
  for (const [payload, code] of cases) assert.equal((await op('vedaved-tunable-set', payload)).code, code, JSON.stringify(payload));

  assert.deepEqual(await op('vedaved-stop'), { ok: true });
  const stopped = await waitFor(() => vedavedEvents().find((e) => e.type === 'stopped'), 'stopped');
  assert.equal(stopped.graphId, reply.graphId);
  assert.equal(stopped.reason, 'user');
  const count = vedavedEvents().length;
  await sleep(1000);
  assert.equal(vedavedEvents().length, count, 'no line of the stopped run');
  assert.deepEqual(await op('vedaved-stop'), { ok: true });
  assert.equal((await op('vedaved-status')).state, 'idle');
  assert.equal((await op('vedaved-tunable-set', { instanceId: 'sim-daq-1', fieldName: 'amplitude', value: 1 })).code, 'not-running');
});

test('tunable numbers are clamped into their limits', async (t) => {
  const { op, vedavedEvents, waitFor } = await startVedaved(t);
  await op('vedaved-start', graph([node('th', 'threshold'), node('sc', 'scope')]));
  assert.equal((await op('vedaved-tunable-set', { instanceId: 'sc', fieldName: 'maxTraces', value: 500 })).ok, true);
  const config = await waitFor(() => vedavedEvents().find((e) => e.type === 'config'), 'config');
  assert.deepEqual(config.newValues, { maxTraces: 64 });
});

test('a bad spec is refused with the first fault', async (t) => {
  const { op } = await startVedaved(t);
  const cases = [
    [null, 'invalid-graph', /object/],
    [{ nodes: 'x' }, 'invalid-graph', /nodes/],
    [graph([node('a', 'gain'), node('a', 'gain')]), 'invalid-graph', /duplicate node id: a/],
    [graph([{ id: 'x', type: 'nope/thing' }]), 'unknown-node-type', /x: unknown node type nope\/thing/],
    [graph([node('sim-daq-1', 'sim-daq', { rateHz: 5000 })]), 'invalid-config', /^sim-daq-1\.rateHz: /],
    [graph([node('g', 'gain')], [edge('g', 'out', 'h', 'a')]), 'invalid-edge', /no node h/],
    [graph([node('g', 'gain'), node('l', 'logger')], [edge('g', 'out', 'l', 'message')]), 'invalid-edge', /Sample.*Message/],
    [graph([node('g', 'gain'), node('l', 'logger')], [edge('g', 'nope', 'l', 'sample')]), 'invalid-edge', /no output nope/],
    [{ ...graph([node('c', 'lm-chat')]), _llm: { baseUrl: 'file:///etc' } }, 'invalid-graph', /http/],
    [graph(Array.from({ length: 1001 }, (_, i) => node(`g${i}`, 'gain'))), 'invalid-graph', /1000/],
  ];
  for (const [spec, code, message] of cases) {
    const reply = await op('vedaved-start', spec);
    assert.equal(reply.ok, false);
    assert.equal(reply.code, code, JSON.stringify(spec).slice(0, 80));
    assert.match(reply.message, message);
  }
  assert.equal((await op('vedaved-status')).state, 'idle');
});

test('cycles are delivered through the queue and requests are answered meanwhile', async (t) => {
  const { op, vedavedEvents, waitFor } = await startVedaved(t);
  // gain.out feeds its own b and a: an endless loop that must neither recurse nor block.
  const spec = graph(
    [node('ctl', 'channel-control', { name: 'x', value: '1' }), node('g', 'gain'), node('out', 'vantrel-field-out', { name: 'loop' })],
    [edge('ctl', 'sample', 'g', 'a'), edge('g', 'out', 'g', 'a'), edge('g', 'out', 'out', 'sample')],
  );
  assert.equal((await op('vedaved-start', spec)).ok, true);
  await waitFor(() => vedavedEvents().filter((e) => e.type === 'value').length > 100, 'looping values');
  assert.equal((await op('vedaved-status')).state, 'running');
  assert.deepEqual(await op('vedaved-stop'), { ok: true });
});
