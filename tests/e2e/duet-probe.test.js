'use strict';
// Two (and three) real Duet endpoints in separate processes, driven through the probe's JSON
// lines over QUIC on 127.0.0.1: the hello, a frame whose payload keeps its key order, a blob,
// a second peer turned away as busy, a close code and reason the peer sees, and a peer of
// another revision told to update.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');

const ROOT = path.resolve(__dirname, '..', '..');
const PROBE = process.env.VANTREL_DUET_PROBE || path.join(ROOT, 'build', 'vantrel-duet-probe');

class Probe {
  constructor() {
    if (!fs.existsSync(PROBE)) throw new Error(`${PROBE} does not exist: build it first (make build)`);
    this.proc = spawn(PROBE, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.events = [];
    this.seen = 0;
    this.wakers = [];
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      this.events.push(JSON.parse(line));
      for (const wake of this.wakers.splice(0)) wake();
    });
    this.exited = new Promise((resolve) => this.proc.on('exit', resolve));
  }

  send(command) {
    this.proc.stdin.write(JSON.stringify(command) + '\n');
  }

  // The next event (after those already taken) that matches; a generous deadline only guards
  // against a hang.
  async next(match, ms = 20000) {
    const deadline = Date.now() + ms;
    for (;;) {
      const index = this.events.findIndex((e, i) => i >= this.seen && match(e));
      if (index >= 0) {
        this.seen = index + 1;
        return this.events[index];
      }
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no matching event; got ${JSON.stringify(this.events)}`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.wakers.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }

  event(name) {
    return this.next((e) => e.event === name);
  }

  async bind(options = {}) {
    this.send({ op: 'bind', bind: '127.0.0.1:0', ...options });
    return this.event('bound');
  }

  async quit() {
    if (this.proc.exitCode !== null) return;
    this.send({ op: 'quit' });
    await this.exited;
  }
}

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
    assert.equal(refused.message, 'read frame length: connection closed by peer (code 1: busy)');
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
