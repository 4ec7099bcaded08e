'use strict';
// Duet sessions in the real window: the page's invite lets a probe in (its name, frames with
// their key order, an item and its picture, its Bye reach the page as duet:* events), a spent
// invite turns the next caller away, and two real windows with their own homes pair through
// duetConnect, share an item with its picture, and part with a goodbye when one is closed.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Probe } = require('./helpers/duet-probe');
const { launchApp } = require('./helpers/app');

// A 1x1 PNG.
const PNG_BASE64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQ'
  + 'AAAABJRU5ErkJggg==';

// Records every duet:* event of the page, as JSON text so key order shows.
function listenToDuet() {
  window.__duet = [];
  for (const name of ['connected', 'reconnecting', 'disconnected', 'error', 'signal', 'item',
    'item-removed', 'clear', 'blob']) {
    window.electronAPI.onDuetEvent(name, (payload) => {
      window.__duet.push({ name, payload: JSON.stringify(payload) });
    });
  }
}

// The page's first duet:<name> event at or after index `from`, once it has come, with its index.
async function duetEvent(app, name, from = 0) {
  await app.page.waitForFunction(
    (n, start) => window.__duet.some((e, i) => i >= start && e.name === n),
    { timeout: 20000 }, name, from);
  return app.evaluate((n, start) => {
    const index = window.__duet.findIndex((e, i) => i >= start && e.name === n);
    return { index, ...window.__duet[index] };
  }, name, from);
}

function strip({ name, payload }) {
  return { name, payload };
}

describe('a Duet session with the real window', { timeout: 180000 }, () => {
  let app;
  const probes = [];
  before(async () => {
    app = await launchApp();
    await app.evaluate(listenToDuet);
  });
  after(async () => {
    await Promise.all(probes.map((p) => p.quit()));
    if (app) await app.close();
  });

  function probe() {
    const p = new Probe();
    probes.push(p);
    return p;
  }

  it('lets the invite holder in, passes its frames and picture on', async () => {
    const invite = await app.evaluate(() => window.electronAPI.duetGetInvite());
    assert.match(invite, /^[A-Z2-7]+$/);
    await app.waitForStderr(/\[duet\] endpoint bound as [0-9a-f]{64} \(host .+\)/);

    const one = probe();
    one.send({ op: 'bind', name: 'Probe' });
    const bound = await one.event('bound');
    one.send({ op: 'connect', invite });
    await one.event('connected');
    const connected = strip(await duetEvent(app, 'connected'));
    assert.deepEqual(connected, {
      name: 'connected',
      payload: JSON.stringify({ remoteId: bound.endpointId, remoteName: 'Probe', resume: false }),
    });

    one.send({ op: 'send', frame: { type: 'signal', payload: { z: 1, a: 2 } } });
    one.send({
      op: 'send',
      frame: { type: 'item', item_id: 'n1', sender_seq: 0, blob_id: 'n1:0', payload: { w: 1 } },
    });
    await one.event('sent');
    await one.event('sent');
    one.send({
      op: 'blob',
      header: { blob_id: 'n1:0', item_id: 'n1', mime: 'image/png', width: 1, height: 1 },
      base64: PNG_BASE64,
    });
    await one.event('blobSent');
    // Frames keep their order; a picture travels on a stream of its own and may overtake them.
    const signal = await duetEvent(app, 'signal');
    const item = await duetEvent(app, 'item');
    assert.ok(signal.index < item.index);
    const blob = await duetEvent(app, 'blob');
    assert.deepEqual(strip(signal), {
      name: 'signal',
      payload: `{"from":"${bound.endpointId}","payload":{"z":1,"a":2}}`,
    });
    assert.deepEqual(strip(item), {
      name: 'item',
      payload: `{"authorId":"${bound.endpointId}","itemId":"n1","senderSeq":0,"blobId":"n1:0",`
        + '"payload":{"w":1}}',
    });
    assert.equal(blob.name, 'blob');
    const picture = JSON.parse(blob.payload);
    assert.deepEqual(Object.keys(picture), ['blobId', 'itemId', 'width', 'height', 'dataUrl']);
    assert.equal(picture.blobId, 'n1:0');
    assert.equal(picture.dataUrl, `data:image/png;base64,${PNG_BASE64}`);
    // The page can show it: the data URL decodes to the picture that was sent.
    const size = await app.evaluate((url) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
      img.onerror = () => resolve(null);
      img.src = url;
    }), picture.dataUrl);
    assert.deepEqual(size, [1, 1]);

    one.send({ op: 'send', frame: { type: 'bye', reason: 'left' } });
    const disconnected = strip(await duetEvent(app, 'disconnected'));
    assert.deepEqual(disconnected, {
      name: 'disconnected',
      payload: JSON.stringify({ remoteId: bound.endpointId, reason: 'left' }),
    });
    const closed = await one.event('closed');
    assert.equal(closed.reason, 'peer left');

    // The invite was spent: the next caller with it is closed with 2 "invite".
    const two = probe();
    two.send({ op: 'bind', name: 'Second' });
    await two.event('bound');
    two.send({ op: 'connect', invite });
    const refused = await two.event('error');
    assert.match(refused.message, /connection closed by peer \(code 2: invite\)/);
    const after = await app.evaluate(() => window.__duet.length);
    assert.equal(after, 5, 'a refused caller is no event');
  });

  describe('and a second real window with its own home', () => {
    let bea;
    before(async () => {
      bea = await launchApp();
      await bea.evaluate(listenToDuet);
    });
    after(() => bea && bea.close());

    it('pairs through duetConnect and refuses a second Duet', async () => {
      const invite = await app.evaluate(() => window.electronAPI.duetGetInvite());
      const answer = await bea.evaluate((text) => window.electronAPI.duetConnect(text, 'Bea'),
        invite);
      const annId = JSON.parse(Buffer.from(base32Decode(invite)).toString('utf8')).id;
      assert.deepEqual(answer, { remoteId: annId, remoteName: 'Vantrel' });
      const onAnn = await duetEvent(app, 'connected', 5);
      assert.equal(onAnn.name, 'connected');
      assert.equal(JSON.parse(onAnn.payload).remoteName, 'Bea');
      assert.equal(JSON.parse(onAnn.payload).resume, false);
      const onBea = await duetEvent(bea, 'connected');
      assert.deepEqual(JSON.parse(onBea.payload),
        { remoteId: annId, remoteName: 'Vantrel', resume: false });
      const beaId = JSON.parse(onAnn.payload).remoteId;
      assert.match(beaId, /^[0-9a-f]{64}$/);

      const again = await bea.evaluate((text) => window.electronAPI.duetConnect(text, 'Bea')
        .then(() => 'resolved', (err) => String(err && err.message !== undefined
          ? err.message : err)),
      invite);
      assert.equal(again, 'Already in a Duet. Leave the current one first.');

      // Bea shares an item with its picture; Ann's page gets both, the picture as sent.
      const dataUrl = await bea.evaluate(() => {
        const canvas = document.createElement('canvas');
        canvas.width = 64;
        canvas.height = 32;
        const g = canvas.getContext('2d');
        g.fillStyle = '#c03';
        g.fillRect(0, 0, 40, 32);
        return canvas.toDataURL('image/png');
      });
      const seq = await bea.evaluate((url) => window.electronAPI.duetPushItem('n1', {},
        { dataUrl: url, width: 64, height: 32 }), dataUrl);
      assert.equal(seq, 0);
      const item = await duetEvent(app, 'item', onAnn.index + 1);
      assert.equal(JSON.parse(item.payload).blobId, 'n1:0');
      assert.equal(JSON.parse(item.payload).authorId, beaId);
      const blob = await duetEvent(app, 'blob', onAnn.index + 1);
      assert.deepEqual(JSON.parse(blob.payload),
        { blobId: 'n1:0', itemId: 'n1', width: 64, height: 32, dataUrl });
      // A picture of megabytes travels to the host as uploads of its parts on the loopback and
      // back as a stashed event payload, and arrives whole.
      const bigUrl = await bea.evaluate(() => {
        const canvas = document.createElement('canvas');
        canvas.width = 1600;
        canvas.height = 1200;
        const g = canvas.getContext('2d');
        const image = g.createImageData(1600, 1200);
        for (let at = 0; at < image.data.length; at += 65536) {
          crypto.getRandomValues(image.data.subarray(at, Math.min(at + 65536, image.data.length)));
        }
        g.putImageData(image, 0, 0);
        return canvas.toDataURL('image/png');
      });
      const PART = 4 << 20;
      assert.ok(bigUrl.length > 2 * PART, `a picture of several parts (${bigUrl.length})`);
      await bea.evaluate(() => {
        const plainFetch = window.fetch;
        window.__uploads = [];
        window.fetch = (url, init) => {
          window.__uploads.push({ url: String(url), method: init && init.method });
          return plainFetch(url, init);
        };
      });
      const bigSeq = await bea.evaluate((url) => window.electronAPI.duetPushItem('n2', {},
        { dataUrl: url, width: 900, height: 600 }), bigUrl);
      assert.equal(bigSeq, 1);
      const uploads = await bea.evaluate(() => window.__uploads);
      assert.equal(uploads.length, Math.ceil(bigUrl.length / PART));
      uploads.forEach((upload, i) => {
        assert.equal(upload.method, 'POST');
        const at = upload.url.match(/^http:\/\/127\.0\.0\.1:\d+\/duet\/snapshot\/[0-9a-f]{32}\/(\d+)$/);
        assert.ok(at, upload.url);
        assert.equal(Number(at[1]), i * PART);
      });
      const bigFrom = Math.max(item.index, blob.index) + 1;
      const bigItem = await duetEvent(app, 'item', bigFrom);
      assert.equal(JSON.parse(bigItem.payload).blobId, 'n2:1');
      const bigBlob = await duetEvent(app, 'blob', bigFrom);
      assert.deepEqual(JSON.parse(bigBlob.payload),
        { blobId: 'n2:1', itemId: 'n2', width: 900, height: 600, dataUrl: bigUrl });

      const status = await app.evaluate(() => window.electronAPI.duetStatus());
      assert.equal(status.connected, true);
      assert.equal(status.reconnecting, false);
      assert.equal(status.remoteId, beaId);
      assert.equal(status.remoteName, 'Bea');

      // Bea's user closes the window with the real mouse: the program says goodbye and ends
      // within 5 s, and Ann sees a leave, not a lost connection.
      const from = await app.evaluate(() => window.__duet.length);
      await bea.page.click('#btn-win-close').catch(() => {}); // the page may go first
      const exit = await bea.waitForExit(5000);
      assert.deepEqual(exit, { code: 0, signal: null });
      const gone = await duetEvent(app, 'disconnected', from);
      assert.deepEqual(JSON.parse(gone.payload), { remoteId: beaId, reason: 'left' });
      await new Promise((resolve) => setTimeout(resolve, 500));
      const seen = await app.evaluate((start) => window.__duet.slice(start).map((e) => e.name),
        from);
      assert.deepEqual(seen, ['disconnected']);
      const after = await app.evaluate(() => window.electronAPI.duetStatus());
      assert.equal(after.connected, false);
    });
  });
});

// RFC 4648 base32 without padding, as invites are written.
function base32Decode(text) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  const out = [];
  let buffer = 0;
  let bits = 0;
  for (const c of text) {
    buffer = (buffer << 5) | alphabet.indexOf(c);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push((buffer >> bits) & 0xff);
    }
  }
  return out;
}
