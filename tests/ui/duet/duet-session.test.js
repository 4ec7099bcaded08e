'use strict';
// The page's Duet session model over the real bridge and a fake host: the item and picture
// join in either order, the bounded queue of early pictures, the roster's order, shares and
// their refusals, the status refresh that tells listeners only of a change, placing a shared
// picture on the page, and what peer data is refused.

const test = require('node:test');
const assert = require('node:assert/strict');
const { plain, fakeShell, loadBridge: loadPage, settle } = require('../bridge-fakes.js');

// The bridge fakes leave the Duet scripts out (their listeners would stand among a test's).
const DUET = ['duet/duet.js', 'duet/duet-card.js'];
const loadBridge = (options) => loadPage({ ...options, keep: DUET });

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const ME = 'aaa-endpoint';
const PEER = 'zzz-endpoint';

// A page whose host answers duet_status with `status` (changed by the test) and duet_push_item
// with increasing sequence numbers.
function duetPage(t, answers = {}) {
  const host = { status: { connected: false, reconnecting: false, endpointId: ME } };
  let seq = 0;
  const shell = fakeShell({
    duet_status: () => host.status,
    duet_push_item: () => seq++,
    duet_remove_item: null,
    duet_clear: null,
    duet_disconnect: null,
    ...answers,
  });
  const page = loadBridge({ shell });
  t.after(() => page.close());
  const { C } = page;
  const notified = { count: 0 };
  C.duet.onChange(() => { notified.count += 1; });
  const emit = (name, payload) => shell.emit(`duet:${name}`, payload);
  const connect = async (extra = {}) => {
    host.status = { connected: true, reconnecting: false, endpointId: ME, remoteId: PEER, remoteName: 'Bea', ...extra };
    emit('connected', { remoteId: PEER, remoteName: 'Bea', resume: false });
    await settle();
  };
  const pushes = () => plain(shell.calls.filter((c) => c.name === 'duet_push_item').map((c) => c.args));
  return { ...page, shell, host, emit, connect, notified, pushes };
}

const item = (itemId, senderSeq, blobId, payload = {}, authorId = PEER) => ({ authorId, itemId, senderSeq, blobId, payload });
const blob = (blobId, itemId, dataUrl = PNG, width = 64, height = 32) => ({ blobId, itemId, width, height, dataUrl });
const list = (p) => plain(p.C.duet.list());
const shown = (C) => plain(C.duet.list().map((e) => ({ itemId: e.itemId, seq: e.senderSeq, dataUrl: e.dataUrl, w: e.width, h: e.height })));

test('an item and its picture join into one entry in either order', async (t) => {
  const orders = [
    ['item first', (p) => { p.emit('item', item('n1', 0, 'n1:0', { w: 10, h: 5 })); p.emit('blob', blob('n1:0', 'n1')); }],
    ['picture first', (p) => { p.emit('blob', blob('n1:0', 'n1')); p.emit('item', item('n1', 0, 'n1:0', { w: 10, h: 5 })); }],
  ];
  for (const [name, run] of orders) {
    await t.test(name, async (st) => {
      const p = duetPage(st);
      await p.connect();
      run(p);
      assert.deepEqual(shown(p.C), [{ itemId: 'n1', seq: 0, dataUrl: PNG, w: 64, h: 32 }]);
      assert.deepEqual(plain(p.C.duet._test.pendingBlobIds()), []);
      assert.equal(p.C.duet.list()[0].mine, false);
    });
  }

  await t.test('a picture that never comes leaves a placeholder; a second share replaces the first', async (st) => {
    const p = duetPage(st);
    await p.connect();
    p.emit('item', item('n1', 0, 'n1:0', { w: 10, h: 5 }));
    assert.deepEqual(shown(p.C), [{ itemId: 'n1', seq: 0, dataUrl: '', w: 10, h: 5 }]);
    p.emit('item', item('n1', 4, 'n1:4'));
    p.emit('blob', blob('n1:4', 'n1', 'data:image/jpeg;base64,AAAA', 20, 30));
    assert.deepEqual(shown(p.C), [{ itemId: 'n1', seq: 4, dataUrl: 'data:image/jpeg;base64,AAAA', w: 20, h: 30 }]);
  });
});

test('pictures waiting for their item: at most eight, the oldest dropped, a repeat kept in place', async (t) => {
  const p = duetPage(t);
  await p.connect();
  const before = p.notified.count;
  for (let i = 1; i <= 12; i += 1) p.emit('blob', blob(`b${i}`, `n${i}`));
  p.emit('blob', blob('b6', 'n6', 'data:image/gif;base64,R0lG'));
  assert.equal(p.notified.count, before, 'a waiting picture is no news');
  assert.deepEqual(plain(p.C.duet._test.pendingBlobIds()), ['b5', 'b6', 'b7', 'b8', 'b9', 'b10', 'b11', 'b12']);
  p.emit('item', item('n1', 1, 'b1'));
  p.emit('item', item('n12', 12, 'b12'));
  p.emit('item', item('n6', 6, 'b6'));
  assert.deepEqual(shown(p.C).map((e) => [e.itemId, e.dataUrl]),
    [['n1', ''], ['n6', 'data:image/gif;base64,R0lG'], ['n12', PNG]]);
});

test('the roster lists by sequence number, then author in code-unit order', async (t) => {
  const p = duetPage(t);
  await p.connect();
  p.emit('item', item('a5', 5, '', {}, 'aaa-endpoint'));
  p.emit('item', item('a1', 1, '', {}, 'aaa-endpoint'));
  p.emit('item', item('z3', 3, '', {}, 'zzz-endpoint'));
  p.emit('item', item('a3', 3, '', {}, 'aaa-endpoint'));
  p.emit('item', item('nan', 'x', '', {}, 'B-endpoint'));
  assert.deepEqual(list(p).map((e) => [e.senderSeq, e.authorId]),
    [[0, 'B-endpoint'], [1, 'aaa-endpoint'], [3, 'aaa-endpoint'], [3, 'zzz-endpoint'], [5, 'aaa-endpoint']]);
  // Items from the other side's id are this side's own.
  assert.deepEqual(list(p).map((e) => e.mine), [false, true, true, false, true]);
});

test('peer data is text and pictures only', async (t) => {
  const p = duetPage(t);
  await p.connect();
  // [case, picture data URL, kept]
  const cases = [
    ['html', 'data:text/html;base64,PHNjcmlwdD4=', ''],
    ['svg', 'data:image/svg+xml;base64,PHN2Zz4=', ''],
    ['not base64', 'data:image/png,abc', ''],
    ['webp', 'data:image/webp;base64,UklG', 'data:image/webp;base64,UklG'],
  ];
  cases.forEach(([name, url], i) => {
    p.emit('item', item(name, i, `b${i}`, { w: 1e9, h: -3, title: '<b>x</b>' }));
    p.emit('blob', blob(`b${i}`, name, url, Infinity, 20000));
  });
  const got = list(p).map((e) => [e.itemId, e.dataUrl, e.width, e.height]);
  assert.deepEqual(plain(got), cases.map(([name, , kept]) => [name, kept, 0, 0]));
  assert.equal(p.C.duet.placeSharedItem(p.C.duet.list()[0].key, 0, 0), null, 'a placeholder places nothing');
});

test('the events keep the status and the roster', async (t) => {
  const p = duetPage(t);
  await p.connect();
  p.emit('item', item('n1', 1, ''));
  p.emit('item', item('n2', 2, ''));
  p.emit('item', item('m1', 3, '', {}, ME));
  p.emit('item-removed', { authorId: PEER, itemId: 'n1' });
  assert.deepEqual(list(p).map((e) => e.itemId), ['n2', 'm1']);
  let count = p.notified.count;
  p.emit('item-removed', { authorId: PEER, itemId: 'gone' });
  assert.equal(p.notified.count, count, 'removing nothing is no news');
  p.emit('clear', { authorId: PEER });
  assert.deepEqual(list(p).map((e) => e.itemId), ['m1']);

  p.emit('reconnecting', { remoteId: '', remoteName: '' });
  assert.deepEqual(plain(p.C.duet.status()), {
    connected: true, reconnecting: true, remoteId: PEER, remoteName: 'Bea', endpointId: ME, lastError: '',
  });
  assert.equal(p.C.duet.list().length, 1, 'a reconnect keeps the roster');
  p.emit('connected', { remoteId: PEER, remoteName: 'Bea B', resume: true });
  assert.equal(p.C.duet.status().remoteName, 'Bea B');
  assert.equal(p.C.duet.list().length, 1, 'a resumed session keeps the roster');
  p.emit('connected', { remoteId: PEER, remoteName: 'Bea', resume: false });
  assert.equal(p.C.duet.list().length, 0, 'a new session starts a new roster');

  p.emit('item', item('n3', 1, ''));
  p.emit('error', {});
  assert.equal(p.C.duet.status().lastError, 'Duet error');
  assert.ok(p.document.querySelector('.toast-error'));
  count = p.notified.count;
  p.emit('disconnected', { remoteId: PEER, reason: 'left' });
  assert.equal(p.notified.count, count + 1);
  const after = p.C.duet.status();
  assert.deepEqual([after.connected, after.remoteId, p.C.duet.list().length], [false, '', 0]);
  assert.ok(!p.shell.calls.some((c) => c.name === 'duet_send_signal'));
  assert.equal(p.shell.listenerCount('duet:signal'), 0, 'the model never hears signals');
});

test('refreshStatus tells the listeners only of a change', async (t) => {
  const p = duetPage(t);
  await p.connect();
  let calls = 0;
  p.C.duet.onChange(() => { calls += 1; });
  p.C.duet.onChange(() => { throw new Error('bad listener'); });
  await p.C.duet.refreshStatus();
  assert.equal(calls, 0);
  p.host.status = { ...p.host.status, remoteName: 'Beatrice' };
  const answer = await p.C.duet.refreshStatus();
  assert.equal(calls, 1);
  assert.equal(answer.remoteName, 'Beatrice');
  assert.ok(p.logs.some((l) => l.level === 'error' && l.text.startsWith('[duet] onChange listener failed:')));
});

// Stands the page's picture decoding and canvas in for jsdom, which has neither.
function fakePictures(window, size) {
  const drawn = [];
  window.Image = class {
    set src(v) {
      this._src = v;
      this.naturalWidth = size.w;
      this.naturalHeight = size.h;
      setTimeout(() => this.onload(), 0);
    }

    get src() { return this._src; }
  };
  window.HTMLCanvasElement.prototype.getContext = function getContext() {
    return { drawImage: (img, x, y, w, h) => drawn.push([w, h]) };
  };
  window.HTMLCanvasElement.prototype.toDataURL = function toDataURL() {
    return `data:image/png;base64,SMALL${this.width}x${this.height}`;
  };
  return drawn;
}

test('share pushes a labelled picture at most 1600 px long and lists it as this side\'s', async (t) => {
  const p = duetPage(t);
  await p.connect();
  const drawn = fakePictures(p.window, { w: 3200, h: 2400 });
  p.C.itemRaster.capture = async () => ({ dataUrl: `${PNG}BIG`, width: 3200.4, height: 2400 });
  const entry = await p.C.duet.share({ id: 'text_1', type: 'text', title: '', name: 'Notes', w: 99.6 });
  assert.deepEqual(p.pushes(), [{
    itemId: 'text_1',
    payload: { type: 'text', title: 'Notes', w: 100, h: 0 },
    pngDataUrl: 'data:image/png;base64,SMALL1600x1200',
    width: 1600,
    height: 1200,
  }]);
  assert.deepEqual(drawn, [[1600, 1200]]);
  assert.deepEqual(plain({ ...entry }), {
    key: `${ME}\u0000text_1`, authorId: ME, itemId: 'text_1', senderSeq: 0, blobId: '',
    payload: { type: 'text', title: 'Notes', w: 100, h: 0 },
    dataUrl: 'data:image/png;base64,SMALL1600x1200', width: 1600, height: 1200, mine: true,
  });

  // A small picture goes as it is; an item without a label is a "Shared item".
  fakePictures(p.window, { w: 300, h: 200 });
  p.C.itemRaster.capture = async () => ({ dataUrl: PNG, width: 300, height: 200 });
  await p.C.duet.share({ id: 'x_2' });
  assert.deepEqual(p.pushes()[1], {
    itemId: 'x_2', payload: { type: 'item', title: 'Shared item', w: 0, h: 0 }, pngDataUrl: PNG, width: 300, height: 200,
  });
  assert.deepEqual(list(p).map((e) => [e.itemId, e.senderSeq]), [['text_1', 0], ['x_2', 1]]);

  // Unsharing and clearing take this side's tiles away at once, then tell the host.
  await p.C.duet.unshare('x_2');
  p.emit('item', item('n9', 9, ''));
  await p.C.duet.clear();
  assert.deepEqual(list(p).map((e) => e.itemId), ['n9']);
  assert.deepEqual(plain(p.shell.calls.filter((c) => /remove|clear/.test(c.name))),
    [{ name: 'duet_remove_item', args: { itemId: 'x_2' } }, { name: 'duet_clear', args: {} }]);
});

test('share is refused outside a running session and reports a failed push', async (t) => {
  // [case, status before, host push answer, lastError after]
  const cases = [
    ['reconnecting', { reconnecting: true }, 0, 'Reconnecting…'],
    ['not connected', null, 0, 'Not in a Duet session.'],
    ['the host refuses', {}, () => { throw 'Not in a Duet.'; }, 'Not in a Duet.'],
  ];
  for (const [name, state, answer, error] of cases) {
    await t.test(name, async (st) => {
      const p = duetPage(st, { duet_push_item: answer });
      if (state) await p.connect();
      if (state && state.reconnecting) p.emit('reconnecting', { remoteId: PEER });
      p.C.itemRaster.capture = async () => null;
      assert.equal(await p.C.duet.share({ id: 'text_1', type: 'text' }), null);
      assert.equal(p.C.duet.status().lastError, error);
      assert.equal(p.C.duet.list().length, 0);
      assert.equal(p.pushes().length, name === 'the host refuses' ? 1 : 0);
      assert.ok([...p.document.querySelectorAll('.toast-error')].some((el) => el.textContent === error));
    });
  }
});

test('a shared picture is placed as an image item of its size, by its key or the escaped key', async (t) => {
  const p = duetPage(t);
  await p.connect();
  p.emit('item', item('n1', 0, 'n1:0', { w: 10, h: 5 }));
  p.emit('blob', blob('n1:0', 'n1', PNG, 64, 32));
  p.emit('item', item('n2', 1, 'n2:1', { w: 0 }));
  p.emit('blob', blob('n2:1', 'n2', PNG, 0, 0));
  const [first, second] = p.C.duet.list();
  const placed = p.C.duet.placeSharedItem(first.key, 120, 80);
  assert.deepEqual([placed.type, placed.x, placed.y, placed.w, placed.h], ['image', 120, 80, 64, 32]);
  const escaped = p.C.duet.pure.escapeKey(first.key);
  assert.ok(!escaped.includes('\u0000'));
  assert.equal(p.C.duet.get(escaped), p.C.duet.get(first.key));
  const again = p.C.duet.placeSharedItem(escaped, 0, 0);
  assert.ok(again && again.id !== placed.id, 'the entry stays and can be placed again');
  const fallback = p.C.duet.placeSharedItem(second.key, 0, 0);
  assert.deepEqual([fallback.w, fallback.h], [400, 300]);
  assert.equal(p.C.duet.placeSharedItem('nobody\u0000n1', 0, 0), null);
  assert.equal(p.C.state.selectableItems.filter((it) => it.type === 'image').length, 3);
  assert.equal(p.C.duet.list().length, 2);
});

test('the peer\'s pictures are bounded: past the limit the oldest are dropped', async (t) => {
  const p = duetPage(t);
  await p.connect();
  const url = (n) => `data:image/png;base64,${'A'.repeat(n)}`;
  p.C.duet._test.setPeerLimit(300);
  p.emit('item', item('mine', 0, '', {}, ME));
  for (const [id, seq] of [['n3', 3], ['n1', 1], ['n2', 2]]) {
    p.emit('item', item(id, seq, `${id}:b`));
    p.emit('blob', blob(`${id}:b`, id, url(100)));
  }
  assert.deepEqual(list(p).map((e) => e.itemId), ['mine', 'n2', 'n3']);
  assert.ok(p.logs.some((l) => l.level === 'warn' && l.text === '[duet] roster over 512 MiB; dropped n1'));
  const { overBudget } = p.C.duet.pure;
  const e = (itemId, senderSeq, size, mine = false) => ({ itemId, senderSeq, authorId: '', mine, dataUrl: 'x'.repeat(size) });
  assert.deepEqual(plain(overBudget([e('a', 2, 5), e('b', 1, 5), e('c', 0, 50, true)], 5).map((x) => x.itemId)), ['b']);
  assert.deepEqual(plain(overBudget([e('a', 2, 5)], 5)), []);
});

test('the menu offers "Share to Duet" with the count while a session runs', async (t) => {
  const p = duetPage(t);
  const { C } = p;
  const menu = () => plain(C.buildContextMenu({})).filter((e) => /Share to Duet/.test(e.label || '')).map((e) => e.label);
  const a = C.createPastedImage(PNG, 10, 10, 0, 0, 10, 10);
  C.selectItem(a, false);
  assert.deepEqual(menu(), []);
  await p.connect();
  assert.deepEqual(menu(), ['Share to Duet']);
  [1, 2].forEach((i) => C.selectItem(C.createPastedImage(PNG, 10, 10, i * 20, 0, 10, 10), true));
  assert.deepEqual(menu(), ['Share to Duet (3)']);
  p.emit('reconnecting', {});
  assert.deepEqual(menu(), []);
});

test('without a bridge the model still answers', async (t) => {
  const page = loadBridge({ noShell: true });
  t.after(() => page.close());
  const { duet } = page.C;
  assert.equal((await duet.refreshStatus()).connected, false);
  await assert.rejects(duet.getInvite(), { message: 'Duet is unavailable in this build.' });
  await assert.rejects(duet.connect('P'), { message: 'Duet is unavailable in this build.' });
  await duet.disconnect();
  await duet.clear();
  await duet.unshare('x');
  assert.equal(await duet.share({ id: 'x' }), null);
});

test('the downscale plan caps the longer edge and keeps the aspect', () => {
  const { downscalePlan } = require('../../../renderer/duet/duet.js');
  // [width, height, planned]
  const cases = [
    [3200, 2400, { width: 1600, height: 1200 }],
    [1600, 900, null],
    [1000, 20000, { width: 80, height: 1600 }],
    [100000, 1, { width: 1600, height: 1 }],
    [0, 50, null],
    [NaN, 50, null],
  ];
  for (const [w, h, planned] of cases) assert.deepEqual(downscalePlan(w, h), planned, `${w}x${h}`);
});
