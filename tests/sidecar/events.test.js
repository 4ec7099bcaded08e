'use strict';
// `subscribe` streams: only with the token, every line to every subscriber, and a subscriber
// that falls behind loses high-rate lines only.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { isHighRate } = require('../../sidecar/lib/protocol');
const { TOKEN, startSidecar, call, subscribe, until } = require('./helpers');

test('high-rate lines are vedaved data and value, panel config and value', () => {
  const cases = [
    [{ type: 'vedaved-event', event: { type: 'data' } }, true],
    [{ type: 'vedaved-event', event: { type: 'value' } }, true],
    [{ type: 'vedaved-event', event: { type: 'started' } }, false],
    [{ type: 'vedaved-event', event: { kind: 'value' } }, false],
    [{ type: 'vedaved-event' }, false],
    [{ type: 'panel-event', event: { kind: 'config' } }, true],
    [{ type: 'panel-event', event: { kind: 'value' } }, true],
    [{ type: 'panel-event', event: { kind: 'status' } }, false],
    [{ type: 'python-stdout', event: { type: 'data' } }, false],
  ];
  for (const [event, expected] of cases) {
    assert.equal(isHighRate(event), expected, JSON.stringify(event));
  }
});

test('streams event lines only to subscribers that gave the token', async (t) => {
  const { sidecar, port } = await startSidecar(t);
  const refused = await subscribe(port, 'wrong');
  await until(() => refused.ended, 'the refused subscription to end');
  assert.deepEqual(JSON.parse(refused.lines[0]).code, 'unauthorized');

  const first = await subscribe(port);
  const second = await subscribe(port);
  await until(() => sidecar.events.size === 2, 'two subscribers');
  const events = [
    { type: 'python-stdout', runId: 'r1', data: 'hi' },
    { type: 'vedaved-event', event: { type: 'data', v: [1, 2] } },
    { type: 'media-event', n: 3 },
  ];
  const emitted = await call(port, { op: 'emit', token: TOKEN, payload: events });
  assert.deepEqual(emitted, { ok: true, subscribers: 2 });
  for (const client of [first, second]) {
    await until(() => client.lines.length === 3, 'three lines');
    assert.deepEqual(client.lines.map((l) => JSON.parse(l)), events);
  }
  first.socket.destroy();
  await until(() => sidecar.events.size === 1, 'the closed subscriber to be forgotten');
  second.socket.destroy();
});

test('a subscriber that falls behind loses high-rate lines and never control lines', async (t) => {
  const { sidecar, port } = await startSidecar(t);
  const slow = await subscribe(port);
  await until(() => sidecar.events.size === 1, 'the subscriber');
  slow.socket.pause();

  const frame = 'x'.repeat(4096);
  const sent = { high: 0, control: 0 };
  for (let i = 0; i < 6000; i += 1) {
    if (i % 500 === 0) {
      sidecar.events.emit({ type: 'vedaved-event', event: { type: 'status', seq: sent.control } });
      sent.control += 1;
    }
    sidecar.events.emit({ type: 'vedaved-event', event: { type: 'data', seq: i, frame } });
    sent.high += 1;
  }
  sidecar.events.emit({ type: 'vedaved-event', event: { type: 'stopped' } });
  assert.ok(sidecar.events.dropped > 0, 'the backlog made it drop lines');

  slow.socket.resume();
  const stopped = () => slow.lines.some((l) => l.includes('"stopped"'));
  await until(stopped, 'the last control line', 30000);
  const received = slow.lines.map((l) => JSON.parse(l).event);
  const control = received.filter((e) => e.type === 'status').map((e) => e.seq);
  const high = received.filter((e) => e.type === 'data').map((e) => e.seq);
  assert.deepEqual(control, [...Array(sent.control).keys()], 'every control line, in order');
  assert.equal(high.length + sidecar.events.dropped, sent.high);
  assert.deepEqual(high, [...high].sort((a, b) => a - b), 'high-rate lines keep their order');
  assert.equal(received[received.length - 1].type, 'stopped');
  slow.socket.destroy();
});
