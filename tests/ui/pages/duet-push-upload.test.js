'use strict';
// duetPushItem with a large snapshot: the data URL goes to the host as binary uploads (parts
// at their offsets) to the slot duet_snapshot_upload hands out, and the push names the upload. Whatever keeps the
// upload from happening sends the push the plain way, so the host answers it as before.

const test = require('node:test');
const assert = require('node:assert/strict');
const { plain, fakeShell, withBridge } = require('../bridge-fakes.js');

const BIG = `data:image/png;base64,${'A'.repeat(1 << 20)}`;
const SLOT = { id: 'u1', url: 'http://127.0.0.1:9/duet/snapshot/u1', token: 'tok' };

// A fetch answering `status` (or throwing when it is null), keeping what it was sent.
function fakeFetch(status) {
  const sent = [];
  const fetch = async (url, init) => {
    sent.push({ url, method: init.method, headers: init.headers, size: init.body.size });
    if (status === null) throw new TypeError('Failed to fetch');
    return { ok: status >= 200 && status < 300, status };
  };
  return { fetch, sent };
}

const plainArgs = (dataUrl) => ({ itemId: 'n1', payload: { k: 1 }, pngDataUrl: dataUrl, width: 64, height: 32 });

test('a large snapshot is uploaded to its slot and the push names the upload', async () => {
  const shell = fakeShell({ duet_snapshot_upload: SLOT, duet_push_item: 7 });
  const net = fakeFetch(200);
  await withBridge({ shell, globals: { fetch: net.fetch, TextEncoder } }, async ({ api, logs }) => {
    const seq = await api.duetPushItem('n1', { k: 1 }, { dataUrl: BIG, width: 64, height: 32 });
    assert.equal(seq, 7);
    assert.deepEqual(plain(shell.calls), [
      { name: 'duet_snapshot_upload', args: { length: BIG.length } },
      { name: 'duet_push_item', args: { itemId: 'n1', payload: { k: 1 }, snapshotUpload: 'u1', width: 64, height: 32 } },
    ]);
    assert.deepEqual(plain(net.sent), [{
      url: `${SLOT.url}/0`,
      method: 'POST',
      headers: { 'Content-Type': 'application/octet-stream', 'X-Upload-Token': 'tok' },
      size: BIG.length,
    }]);
    assert.deepEqual(logs.filter((l) => l.level !== 'log'), []);
  })();
});

test('a snapshot that cannot be uploaded is pushed inline, with the host answer as is', async (t) => {
  // [case, slot answer, fetch status (null: throws), data URL, slot asked, upload warned]
  const cases = [
    ['the upload is refused', SLOT, 403, BIG, true, true],
    ['the upload cannot connect', SLOT, null, BIG, true, true],
    ['no slot is given', () => { throw 'snapshot upload of 9 bytes exceeds the 8 byte limit'; }, 200, BIG, true, true],
    ['the text is not plain ASCII', SLOT, 200, `${BIG}\u00e9`, false, false],
    ['the snapshot is small', SLOT, 200, 'data:image/png;base64,AAAA', false, false],
  ];
  for (const [name, slot, status, dataUrl, slotAsked, warned] of cases) {
    await t.test(name, async () => {
      const shell = fakeShell({
        duet_snapshot_upload: slot,
        duet_push_item: () => { throw 'Not in a Duet.'; },
      });
      const net = fakeFetch(status);
      await withBridge({ shell, globals: { fetch: net.fetch, TextEncoder } }, async ({ api, logs }) => {
        await assert.rejects(api.duetPushItem('n1', { k: 1 }, { dataUrl, width: 64, height: 32 }),
          (err) => err === 'Not in a Duet.');
        const names = shell.calls.map((c) => c.name);
        assert.deepEqual(names, slotAsked ? ['duet_snapshot_upload', 'duet_push_item'] : ['duet_push_item']);
        assert.deepEqual(plain(shell.calls.at(-1).args), plainArgs(dataUrl));
        assert.equal(logs.some((l) => l.level === 'warn' && /upload failed/.test(l.text)), warned);
      })();
    });
  }
});

test('a snapshot larger than a part goes in parts, at most four at once, all before the push', async (t) => {
  const PART = 4 << 20;
  const huge = `data:image/png;base64,${'B'.repeat(5 * PART)}`;
  // [case, the part refused (its offset), the push's answer]
  const cases = [['every part arrives', -1, 7], ['a later part is refused', PART, 'Not in a Duet.']];
  for (const [name, refused, answer] of cases) {
    await t.test(name, async () => {
      const shell = fakeShell({
        duet_snapshot_upload: SLOT,
        duet_push_item: typeof answer === 'number' ? answer : () => { throw answer; },
      });
      const sent = [];
      let open = 0;
      let most = 0;
      const fetch = async (url, init) => {
        const at = Number(url.slice(SLOT.url.length + 1));
        sent.push({ url, size: init.body.size, pushed: shell.calls.length > 1 });
        open += 1;
        most = Math.max(most, open);
        await new Promise((r) => setTimeout(r, 5));
        open -= 1;
        return { ok: at !== refused, status: at !== refused ? 200 : 413 };
      };
      await withBridge({ shell, globals: { fetch, TextEncoder } }, async ({ api, logs }) => {
        const result = api.duetPushItem('n1', {}, { dataUrl: huge, width: 64, height: 32 });
        if (typeof answer === 'number') assert.equal(await result, answer);
        else await assert.rejects(result, (err) => err === answer);
        assert.equal(most, 4);
        assert.ok(sent.every((s) => !s.pushed), 'the push waits for every part');
        const offsets = sent.map((s) => Number(s.url.slice(SLOT.url.length + 1)));
        if (refused < 0) {
          assert.deepEqual(offsets, [0, 1, 2, 3, 4, 5].map((i) => i * PART));
          assert.equal(sent.reduce((sum, s) => sum + s.size, 0), huge.length);
          assert.equal(shell.calls.at(-1).args.snapshotUpload, 'u1');
        } else {
          // Parts already on their way finish; none starts after the refusal; the push goes inline.
          assert.ok(offsets.length < 6, `${offsets.length} parts sent`);
          assert.equal(shell.calls.at(-1).args.pngDataUrl, huge);
          assert.ok(logs.some((l) => l.level === 'warn' && /upload failed/.test(l.text)));
        }
      })();
    });
  }
});
