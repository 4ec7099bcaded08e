'use strict';
// Two (and three) real Duet endpoints in separate processes, driven through the probe's JSON
// lines over QUIC on 127.0.0.1: the hello, a frame whose payload keeps its key order, a blob,
// a second peer turned away as busy, a close code and reason the peer sees, and a peer of
// another revision told to update.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const { Probe } = require('./helpers/duet-probe');

const probes = [];
function probe() {
  const p = new Probe();
  probes.push(p);
  return p;
}
after(async () => {
  await Promise.all(probes.map((p) => p.quit()));
});

describe('Duet between probes', () => {
  it('pairs two endpoints, carries frames and blobs, turns a third away and closes with a reason', async () => {
    const ace = probe();
    const dee = probe();
    const bound = await ace.bind({ name: 'Ace' });
    await dee.bind({ name: 'Dee' });

    dee.send({ op: 'connect', address: bound.address });
    const atDee = await dee.event('connected');
    const atAce = await ace.event('connected');
    assert.equal(atDee.remoteName, 'Ace');
    assert.equal(atDee.remoteId, bound.endpointId);
    assert.equal(atAce.remoteName, 'Dee');
    assert.equal(atAce.side, 'accepting');

    dee.send({ op: 'send', frame: { type: 'item', item_id: 'n1', sender_seq: 0, payload: { z: 1, a: 2 } } });
    const item = await ace.event('frame');
    assert.equal(
      JSON.stringify(item.frame),
      '{"type":"item","item_id":"n1","sender_seq":0,"blob_id":null,"payload":{"z":1,"a":2}}',
    );

    const header = { blob_id: 'n1:0', item_id: 'n1', mime: 'image/png', width: 2, height: 1 };
    dee.send({ op: 'blob', header, fill: { length: 1048576, byte: 7 } });
    const sent = await dee.event('blobSent');
    const blob = await ace.event('blob');
    assert.equal(blob.length, 1048576);
    assert.equal(blob.sha256, sent.sha256);
    assert.deepEqual(blob.header, { ...header, byte_len: 1048576 });

    // A third peer while Ace is paired is closed with 1 "busy" before any hello.
    const eve = probe();
    await eve.bind({ name: 'Eve' });
    eve.send({ op: 'connect', address: bound.address });
    const refused = await eve.event('error');
    // Refused before or after its control stream opened, by the machine's timing: the step
    // that failed differs, the code and reason do not.
    assert.match(refused.message, /^(read frame length|open control stream failed): connection closed by peer \(code 1: busy\)$/);
    await ace.event('refused');

    ace.send({ op: 'close', code: 1, reason: 'busy' });
    const closed = await dee.event('closed');
    assert.equal(closed.cause, 'closedByPeer');
    assert.equal(closed.code, 1);
    assert.equal(closed.reason, 'busy');
  });

  it('tells a peer of another revision to update, and refuses a wrong key', async () => {
    const ace = probe();
    const old = probe();
    const bound = await ace.bind({ name: 'Ace' });
    await old.bind({ name: 'Old', revision: 2 });

    old.send({ op: 'connect', address: bound.address });
    const rejected = await ace.event('error');
    assert.equal(
      rejected.message,
      'inbound session rejected: Peer speaks Duet revision 2, this build speaks 1. Update both to the same Vantrel version.',
    );
    await old.event('error');

    const impostor = { ...bound.address, id: 'ab'.repeat(32) };
    old.send({ op: 'connect', address: impostor });
    const wrongKey = await old.event('error');
    assert.match(wrongKey.message, /not the dialled endpoint id/);
  });
});
