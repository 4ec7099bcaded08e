'use strict';
// The Duet card over the real bridge and a fake host: what a refresh leaves alone (a shown
// invite, a half-typed join text), Join and its friendly refusal, the name pushed on open,
// Share selection with nothing selected, the tiles with their badges, drag data and
// double-click, Copy through the host clipboard, and Escape.

const test = require('node:test');
const assert = require('node:assert/strict');
const { plain, fakeShell, loadBridge: loadPage, settle } = require('../bridge-fakes.js');

// The bridge fakes leave the Duet scripts out (their listeners would stand among a test's).
const DUET = ['duet/duet.js', 'duet/duet-card.js'];
const loadBridge = (options) => loadPage({ ...options, keep: DUET });

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const ME = 'a'.repeat(64);
const PEER = 'b'.repeat(64);
const INVITE = `P${'Q'.repeat(300)}`;
const FRIENDLY = 'That is not a Duet invite. An invite is one long line of 250+ characters starting with "p" - the short endpoint id from the log is not it.';

function cardPage(t, answers = {}) {
  const host = { status: { connected: false, reconnecting: false, endpointId: null } };
  const shell = fakeShell({
    duet_status: () => host.status,
    duet_get_invite: () => {
      host.status = { ...host.status, endpointId: ME };
      return INVITE;
    },
    duet_set_display_name: null,
    duet_disconnect: null,
    duet_clear: null,
    duet_connect: () => { throw 'That does not look like a Duet invite.'; },
    ...answers,
  });
  const page = loadBridge({ shell });
  t.after(() => page.close());
  const { C, document } = page;
  // The settings store in memory: the fake file service holds no settings file.
  const settings = {};
  C.appSettings = {
    get: (key, fallback) => (key in settings ? settings[key] : fallback),
    set: (key, value) => { settings[key] = value; return true; },
  };
  const q = (sel) => document.querySelector(`#duet-card ${sel}`);
  const buttonNamed = (label) => [...document.querySelectorAll('#duet-card button')].find((b) => b.textContent === label);
  const click = (label) => buttonNamed(label).dispatchEvent(new page.window.MouseEvent('click', { bubbles: true }));
  const emit = (name, payload) => shell.emit(`duet:${name}`, payload);
  const calls = (name) => plain(shell.calls.filter((c) => c.name === name).map((c) => c.args));
  const toasts = () => [...document.querySelectorAll('.toast')].map((el) => el.textContent);
  const connect = async () => {
    host.status = { connected: true, reconnecting: false, endpointId: ME, remoteId: PEER, remoteName: 'Bea' };
    emit('connected', { remoteId: PEER, remoteName: 'Bea', resume: false });
    await settle();
  };
  return { ...page, C, host, shell, q, buttonNamed, click, emit, calls, toasts, connect };
}

function type(p, field, text) {
  field.value = text;
  field.dispatchEvent(new p.window.Event('input', { bubbles: true }));
}

test('opening the card reads the status only and pushes the stored name', async (t) => {
  const p = cardPage(t);
  p.C.appSettings.set('behavior.duetDisplayName', 'Ann');
  p.C.openDuetCard();
  await settle();
  assert.equal(p.C.isDuetCardVisible(), true);
  assert.deepEqual(p.shell.calls.map((c) => c.name).filter((n) => n.startsWith('duet_')),
    ['duet_set_display_name', 'duet_status']);
  assert.deepEqual(p.calls('duet_set_display_name'), [{ name: 'Ann' }]);
  assert.equal(p.q('.duet-note').textContent, 'Not connected. Share your invite, or paste one you were sent.');
  assert.equal(p.q('input.duet-invite').value, 'Ann');
  assert.equal(p.q('.duet-rtc').style.display, 'none');
  // The camera strip is beside the body, and its buttons wait for the camera link.
  assert.equal(p.q('.duet-rtc').parentElement.id, 'duet-card');
  assert.equal(p.q('.duet-rtc-row').hidden, true);

  type(p, p.q('input.duet-invite'), 'Bea');
  await settle();
  assert.equal(p.C.appSettings.get('behavior.duetDisplayName'), 'Bea');
  assert.deepEqual(p.calls('duet_set_display_name').at(-1), { name: 'Bea' });

  p.q('.duet-body').dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(p.C.isDuetCardVisible(), false);
  p.C.toggleDuetCard();
  assert.equal(p.C.isDuetCardVisible(), true);
  assert.equal(p.document.querySelectorAll('#duet-card').length, 1, 'built once');
});

test('a shown invite survives the refresh that follows; Copy goes to the host clipboard', async (t) => {
  const p = cardPage(t);
  const copied = [];
  p.api.copyToClipboard = (text) => { copied.push(text); };
  p.C.openDuetCard();
  await settle();
  const field = () => p.q('textarea[readonly]');
  assert.equal(field().placeholder, 'Not generated yet.');
  p.click('Copy');
  assert.deepEqual(copied, [], 'nothing to copy yet');
  p.click('Show my invite');
  assert.equal(p.buttonNamed('Working…').disabled, true);
  for (let i = 0; i < 5; i += 1) await settle();
  assert.equal(p.C.duet.status().endpointId, ME, 'the refresh learnt the endpoint id');
  assert.equal(field().value, INVITE);
  assert.equal(p.q('.duet-copied').textContent, 'Send this whole line to your peer.');
  await p.C.duet.refreshStatus();
  p.C.openDuetCard();
  await settle();
  assert.equal(field().value, INVITE);
  p.click('Copy');
  await settle();
  assert.deepEqual(copied, [INVITE]);
  assert.equal(p.q('.duet-copied').textContent, 'Copied.');
});

test('Join: blank does nothing, a refused invite shows the friendly text, typing survives', async (t) => {
  const p = cardPage(t);
  p.C.openDuetCard();
  await settle();
  const join = () => p.q('textarea:not([readonly])');
  type(p, join(), '   ');
  p.click('Join');
  await settle();
  assert.deepEqual(p.calls('duet_connect'), []);

  const typed = join();
  type(p, typed, 'ab');
  p.emit('item', { authorId: PEER, itemId: 'n1', senderSeq: 0, blobId: '', payload: {} });
  assert.equal(join(), typed, 'an unchanged signature keeps the field');
  type(p, typed, 'abc');
  p.click('Join');
  assert.equal(p.buttonNamed('Connecting…').disabled, true);
  for (let i = 0; i < 4; i += 1) await settle();
  assert.deepEqual(p.calls('duet_connect'), [{ invite: 'abc', displayName: null }]);
  assert.equal(p.q('.duet-error').textContent, FRIENDLY);
  assert.notEqual(join(), typed, 'the new error rebuilt the body');
  assert.equal(join().value, 'abc', 'and wrote the held text back');
  assert.equal(p.buttonNamed('Join').disabled, false);

  p.emit('error', { message: 'Already in a Duet. Leave the current one first.' });
  assert.equal(p.q('.duet-error').textContent, 'Already in a Duet. Leave the current one first.');
});

test('connected: the peer, the buttons and the tiles', async (t) => {
  const p = cardPage(t, { duet_push_item: 3 });
  p.C.openDuetCard();
  await p.connect();
  assert.equal(p.q('.duet-peer').textContent, 'Connected to Bea');
  assert.equal(p.q('.duet-peer').title, PEER);
  assert.equal(p.q('.duet-rtc').style.display, 'flex');
  assert.equal(p.q('.duet-body .duet-note').textContent,
    'Nothing shared yet. Select an item and press Share selection, or right-click it and choose Share to Duet.');

  p.click('Share selection');
  assert.deepEqual(p.toasts().filter((m) => m === 'Select something to share first.'), ['Select something to share first.']);
  assert.ok(p.document.querySelector('.toast-info'));

  p.emit('item', { authorId: PEER, itemId: 'n1', senderSeq: 1, blobId: 'n1:1', payload: { title: '<img src=x onerror=alert(1)>' } });
  p.C.itemRaster.capture = async () => null;
  p.C.state.selectedItems.clear();
  const mine = p.C.createPastedImage(PNG, 10, 10, 0, 0, 10, 10);
  p.C.selectItem(mine, false);
  p.click('Share selection');
  for (let i = 0; i < 4; i += 1) await settle();
  const tiles = () => [...p.document.querySelectorAll('#duet-card .duet-tile')];
  assert.deepEqual(tiles().map((el) => [el.className, el.querySelector('.duet-thumb').textContent,
    el.querySelector('.duet-tile-title').textContent, el.querySelector('.duet-tile-badge').textContent,
    el.draggable, Boolean(el.querySelector('.duet-tile-remove'))]), [
    ['duet-tile duet-tile-pending', '…', '<img src=x onerror=alert(1)>', 'Peer', false, false],
    ['duet-tile duet-tile-pending', '…', 'image', 'You', false, true],
  ]);
  assert.equal(p.document.querySelectorAll('#duet-card .duet-tile img').length, 0, 'a peer title is text');
  assert.equal(tiles()[1].querySelector('.duet-tile-remove').title, 'Stop sharing');

  // A pending tile cannot be dragged; once its picture comes it can, with the key as data.
  const drag = (el) => {
    const data = {};
    const e = new p.window.Event('dragstart', { bubbles: true, cancelable: true });
    e.dataTransfer = { setData: (k, v) => { data[k] = v; }, effectAllowed: 'none' };
    el.dispatchEvent(e);
    return { cancelled: e.defaultPrevented, data, effect: e.dataTransfer.effectAllowed };
  };
  assert.equal(drag(tiles()[0]).cancelled, true);
  p.emit('blob', { blobId: 'n1:1', itemId: 'n1', width: 64, height: 32, dataUrl: PNG });
  const tile = tiles()[0];
  assert.equal(tile.className, 'duet-tile');
  assert.equal(tile.querySelector('.duet-thumb img').src, PNG);
  const key = `${PEER}\u0000n1`;
  assert.deepEqual(drag(tile), { cancelled: false, data: { 'text/x-vantrel-duet-item': key, 'text/plain': key }, effect: 'copy' });

  // Double-click places the picture at the centre of the visible page.
  const before = p.C.state.selectableItems.length;
  tile.dispatchEvent(new p.window.MouseEvent('dblclick', { bubbles: true }));
  assert.equal(p.C.state.selectableItems.length, before + 1);
  const placed = p.C.state.selectableItems.at(-1);
  assert.deepEqual([placed.type, placed.w, placed.h], ['image', 64, 32]);

  tiles()[1].querySelector('.duet-tile-remove').dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  assert.equal(tiles().length, 1);
  p.click('Leave');
  await settle();
  assert.deepEqual(p.calls('duet_disconnect'), [{ reason: 'left' }]);
  p.emit('reconnecting', {});
  assert.equal(p.q('.duet-peer').textContent, 'Reconnecting…');
  p.emit('disconnected', { remoteId: PEER, reason: 'left' });
  assert.equal(p.q('.duet-note').textContent, 'Not connected. Share your invite, or paste one you were sent.');
  assert.equal(p.document.querySelectorAll('#duet-card .duet-tile').length, 0);
});

test('the camera strip: its videos go to the camera link, its buttons act through it', async (t) => {
  const p = cardPage(t);
  const link = { local: false, muted: false, mediaError: '', calls: [], listeners: [] };
  const tell = () => link.listeners.forEach((fn) => fn());
  let started = null;
  p.C.duetRtc = {
    status: () => ({ local: link.local, muted: link.muted, mediaError: link.mediaError }),
    attach: (els) => link.calls.push(['attach', els.localVideo.muted, els.remoteVideo.muted]),
    onChange: (fn) => { link.listeners.push(fn); return () => {}; },
    startLocal: () => {
      link.calls.push(['startLocal']);
      return new Promise((resolve, reject) => { started = { resolve, reject }; });
    },
    stopLocal: () => { link.calls.push(['stopLocal']); link.local = false; tell(); },
    setMuted: (flag) => { link.calls.push(['setMuted', flag]); link.muted = flag; tell(); },
  };
  p.C.openDuetCard();
  await p.connect();
  assert.deepEqual(link.calls, [['attach', true, false]]);
  assert.equal(p.q('.duet-rtc-row').hidden, false);
  assert.deepEqual([...p.document.querySelectorAll('#duet-card .duet-rtc-label')].map((el) => el.textContent), ['You', 'Peer']);
  assert.equal(p.buttonNamed('Mute').disabled, true, 'no mute without a camera');
  assert.equal(p.q('.duet-rtc-status').hidden, true);

  p.click('Camera');
  assert.equal(p.buttonNamed('Camera').disabled, true);
  started.reject(new Error('Permission denied'));
  link.mediaError = 'Video unavailable';
  tell();
  await settle();
  assert.equal(p.buttonNamed('Camera').disabled, false, 'enabled again after a refusal');
  assert.equal(p.q('.duet-rtc-status').hidden, false);

  p.click('Camera');
  link.local = true;
  link.mediaError = '';
  started.resolve();
  await settle();
  p.click('Mute');
  assert.equal(p.buttonNamed('Unmute').disabled, false);
  // A rebuilt body leaves the strip and its videos alone.
  const video = p.q('.duet-rtc video');
  p.emit('item', { authorId: PEER, itemId: 'n1', senderSeq: 0, blobId: '', payload: {} });
  assert.equal(p.q('.duet-rtc video'), video);
  p.click('Stop camera');
  assert.deepEqual(link.calls.slice(1), [['startLocal'], ['startLocal'], ['setMuted', true], ['stopLocal']]);
  assert.ok(p.buttonNamed('Camera'));
  p.C.hideDuetCard();
  assert.ok(!link.calls.some(([name]) => name === 'teardown'), 'hiding ends no call');
});

test('the card\'s pure rules', () => {
  const page = loadBridge({ shell: fakeShell({}) });
  try {
    const { renderSignature, friendlyError, clampPosition } = page.C.duetCard.pure;
    const status = { connected: true, reconnecting: false, remoteName: 'Bea', remoteId: 'b', lastError: '' };
    const entries = [{ key: 'b\u0000n1', dataUrl: '', payload: {}, itemId: 'n1' }];
    assert.equal(renderSignature(status, entries), 'c\u0001\u0001Bea\u0001b\u0001\u0001b\u0000n1|0|n1');
    assert.equal(renderSignature({ ...status, connected: false }, entries), 'd\u0001\u0001Bea\u0001b\u0001');
    // [error, shown]
    const cases = [
      ['That does not look like a Duet invite.', true],
      ['invite is NOT READABLE: bad json', true],
      ['Not in a Duet.', false],
    ];
    for (const [message, friendly] of cases) assert.equal(friendlyError(message) !== message, friendly, message);
    assert.deepEqual(plain(clampPosition(-50, -50, { w: 288, h: 400 }, { w: 1000, h: 800 }, 48)), { x: 0, y: 48 });
    assert.deepEqual(plain(clampPosition(900, 700, { w: 288, h: 400 }, { w: 1000, h: 800 }, 0)), { x: 712, y: 400 });
  } finally {
    page.close();
  }
});
