'use strict';
// One request line per connection: the token is checked before anything else, the dispatch
// table answers or refuses, and replies leave exactly as the handlers returned them.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { OpTable } = require('../../sidecar/lib/ops');
const { tokenMatches } = require('../../sidecar/lib/protocol');
const { Sidecar } = require('../../sidecar/lib/sidecar');
const { TOKEN, startSidecar, exchange } = require('./helpers');

test('answers each request line or refuses it with a failure object', async (t) => {
  const { port } = await startSidecar(t);
  const refused = { ok: false, code: 'unauthorized', message: 'missing or wrong token' };
  const cases = [
    [{ op: 'ping' }, refused],
    [{ op: 'nope' }, refused],
    [{ op: 'ping', token: TOKEN.slice(1) }, refused],
    [{ op: 'ping', token: `${TOKEN}0` }, refused],
    [{ op: 'ping', token: 7 }, refused],
    [{ op: 'ping', token: TOKEN }, { ok: true }],
    [{ op: 'nope', token: TOKEN, payload: 1 },
      { ok: false, code: 'unknown-op', message: 'unknown op: nope' }],
    [{ token: TOKEN }, { ok: false, code: 'bad-request', message: 'request has no op' }],
    [{ op: 'boom', token: TOKEN }, { ok: false, code: 'op-failed', message: 'it broke' }],
    [{ op: 'echo', token: TOKEN }, null],
  ];
  for (const [body, expected] of cases) {
    const reply = await exchange(port, [`${JSON.stringify(body)}\n`]);
    assert.ok(reply.endsWith('\n') && reply.indexOf('\n') === reply.length - 1, 'one line');
    assert.deepEqual(JSON.parse(reply), expected, JSON.stringify(body));
  }
  for (const line of ['not json', '[1,2]', 'null']) {
    const reply = JSON.parse(await exchange(port, [`${line}\n`]));
    assert.equal(reply.code, 'bad-request', line);
  }
});

test('passes payloads and replies through byte for byte', async (t) => {
  const { port } = await startSidecar(t);
  const payload = '{"z":1,"a":[1.5,"ü",{"k":null}],"m":-0.25}';
  const reply = await exchange(port, [`{"op":"echo","token":"${TOKEN}","payload":${payload}}\n`]);
  assert.equal(reply, `${payload}\n`);
});

test('frames a request split across writes, without its line feed, or too long', async (t) => {
  const { port } = await startSidecar(t, { maxLineBytes: 1024 });
  const line = JSON.stringify({ op: 'ping', token: TOKEN });
  const pieces = [line.slice(0, 10), line.slice(10, 30), `${line.slice(30)}\n`];
  const split = await exchange(port, pieces);
  assert.deepEqual(JSON.parse(split), { ok: true });
  const unterminated = await exchange(port, [line], { halfClose: true });
  assert.deepEqual(JSON.parse(unterminated), { ok: true });
  const payload = 'x'.repeat(2000);
  const long = await exchange(port, [`{"op":"echo","token":"${TOKEN}","payload":"${payload}"}\n`]);
  assert.deepEqual(JSON.parse(long),
    { ok: false, code: 'bad-request', message: 'request line too long' });
});

test('the dispatch table refuses duplicate and malformed op names', () => {
  const ops = new OpTable();
  ops.register('vedaved-start', async () => null);
  assert.throws(() => ops.register('vedaved-start', async () => null), /registered twice/);
  for (const bad of ['Vedaved', 'vedaved_start', '-x', 'x-', '', 'a--b']) {
    assert.throws(() => ops.register(bad, async () => null), /kebab case/, bad);
  }
  assert.throws(() => new Sidecar({ token: '' }), /non-empty token/);
});

test('token comparison needs the exact token', () => {
  const cases = [
    [TOKEN, TOKEN, true], [TOKEN, TOKEN.toUpperCase(), false], [TOKEN, '', false],
    [TOKEN, undefined, false], ['', '', false], [TOKEN, `${TOKEN} `, false],
  ];
  for (const [expected, given, result] of cases) {
    assert.equal(tokenMatches(expected, given), result, `${expected} vs ${given}`);
  }
});
