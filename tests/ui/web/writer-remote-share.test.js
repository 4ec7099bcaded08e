'use strict';
// Sharing the writer desk from the main window: page titles, PINs, the desk snapshot (reading
// order, caps, lore and panel normalising, the scene bound), the share card, pushes throttled to
// one per 250 ms, and actions from the phone reaching the desk only when they should.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { withPage, plain } = require('../page-fixtures.js');
const { fakeTimers } = require('./embed-fakes.js');

const share = require(path.join(__dirname, '../../../renderer/web/writer-remote-share.js'));

test('page titles, grouped PINs and LAN URLs', () => {
  const { pageTitleFromState: title, groupPin, urlsAreLan, helloSnapshot } = share;
  assert.equal(title({}), 'Page 1');
  assert.equal(title({ currentPageNumber: 4 }), 'Page 4');
  assert.equal(title({ currentPageNumber: 4, pageSettings: { name: '  Hedge  ' } }), 'Hedge');
  assert.equal(title({ currentPageNumber: 2, pageSettings: { name: '   ' } }), 'Page 2');
  assert.equal(groupPin('k7m2npqx'), 'K7M2 NPQX');
  assert.equal(groupPin('k7m2-npqx'), 'K7M2 NPQX');
  assert.equal(groupPin('AB'), 'AB');
  assert.equal(urlsAreLan(['http://192.168.1.3:5/T/']), true);
  assert.equal(urlsAreLan(['http://192.168.1.3:5/T/', 'http://127.0.0.1:5/T/']), false);
  assert.equal(urlsAreLan(['http://localhost:5/T/']), false);
  assert.deepEqual(helloSnapshot({ currentPageNumber: 3 }), { type: 'hello', sharing: true, pageTitle: 'Page 3' });
});

test('the desk snapshot lists text boxes and snippets in reading order with their caps', () => {
  const long = 'L'.repeat(12001);
  const items = [
    { type: 'text', id: 'low', x: 80, y: 200, text: 'low' },
    { type: 'image', id: 'img', x: 0, y: 0 },
    { type: 'text', id: 'high-right', x: 90, y: 40, title: '  Right ', text: 'hr' },
    { type: 'cad2d', id: 'cad', x: 0, y: 1 },
    { type: 'snippet', id: 'high-left', x: 10, y: 40, el: { querySelector: (s) => (s === '.snippet-text' ? null : { textContent: 'snip' }) } },
    { type: 'text', id: 7, x: 0, y: 1, textEl: { innerText: long }, lore: 1, loreOrder: NaN, loreProbability: 140,
      loreSticky: 2.7, loreCooldown: -3, lorePosition: 'after', loreExcludeRecursion: true, loreDelayRecursion: true },
    { type: 'text', id: 'nan', x: NaN, y: 'x', text: 'first', selected: true },
  ];
  const state = { selectableItems: items, selectedItems: new Set([items[0]]), pageSettings: { name: 'Desk' } };
  const snap = share.buildDeskSnapshot(state, null);
  assert.equal(snap.type, 'state');
  assert.equal(snap.pageTitle, 'Desk');
  assert.deepEqual(snap.scenes.map((s) => s.id), ['nan', '7', 'high-left', 'high-right', 'low']);
  const [nan, longScene, snippet, right, low] = snap.scenes;
  assert.equal(longScene.text.length, 12000);
  assert.equal(longScene.clipped, true);
  assert.equal(snippet.text, 'snip');
  assert.equal(right.title, 'Right');
  assert.deepEqual([nan.selected, low.selected, right.selected], [true, true, false]);
  assert.deepEqual(longScene.loreFields, { keys: '', order: 100, regex: false, always: false, secondary: '',
    recursion: 'exclude', probability: 100, sticky: 2, cooldown: 0, position: 'after' });
  assert.equal(longScene.lore, true);
  assert.deepEqual(low.loreFields.recursion, 'off');
  assert.deepEqual(snap.panels.a, { open: false, write: false, writer: false, coder: false, hasCode: false, streaming: false, messages: [] });
  assert.deepEqual(snap.beats, { running: false, slot: null, index: 0, total: 0 });
  assert.equal(snap.scenesClipped, undefined);

  const many = Array.from({ length: 405 }, (_, i) => ({ type: 'text', id: `t${i}`, x: 0, y: i, text: '' }));
  const bounded = share.buildDeskSnapshot({ selectableItems: many }, null);
  assert.equal(bounded.scenes.length, 400);
  assert.equal(bounded.scenes[399].id, 't399');
  assert.equal(bounded.scenesClipped, true);
});

test('panels keep the last 30 bubbles without system lines and the beats record is normalised', () => {
  const three = [{ role: 'user', text: 'a' }, { role: 'system', text: 's' }, { role: 'tool', content: 'B'.repeat(4001), handoff: 1 }];
  const forty = Array.from({ length: 40 }, (_, i) => ({ role: 'user', text: `m${i}`, handoff: i === 39 }));
  const snap = share.buildDeskSnapshot({}, { a: { open: 1, streaming: 'yes', messages: three }, b: { messages: forty },
    beats: { running: 1, slot: 'c', index: -2, total: 3.7 } });
  assert.deepEqual(snap.panels.a.messages.map((m) => [m.role, m.text.length, m.handoff]), [['user', 1, false], ['assistant', 4000, false]]);
  assert.equal(snap.panels.a.open, true);
  assert.equal(snap.panels.a.streaming, true);
  assert.equal(snap.panels.b.messages.length, 30);
  assert.equal(snap.panels.b.messages[0].text, 'm10');
  assert.equal(snap.panels.b.messages[29].handoff, true);
  assert.deepEqual(snap.beats, { running: true, slot: null, index: 0, total: 3 });
});

const STATUS = {
  sharing: true, port: 40123, pin: 'k7m2npqx', token: 'K7M2NPQX',
  urls: ['http://192.168.1.3:40123/K7M2NPQX/', 'http://192.168.1.20:40123/K7M2NPQX/'],
  url: 'http://192.168.1.3:40123/K7M2NPQX/',
  qrSvg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21"><rect width="100%" height="100%" fill="#fff"/></svg>',
};

function fakeHost(status) {
  const host = { pushes: [], listeners: {}, stops: 0, status };
  host.api = {
    writerRemoteStart: async () => host.status,
    writerRemoteStop: async () => { host.stops += 1; return { sharing: false }; },
    writerRemotePush: async (snapshot) => { host.pushes.push(snapshot); },
    onWriterRemoteEvent: (name, fn) => { host.listeners[name] = fn; return () => {}; },
  };
  return host;
}

async function sharePage(status, fn) {
  const host = fakeHost(status);
  await withPage(async (app) => {
    Object.assign(app.C.api, host.api);
    app.host = host;
    app.toasts = () => [...app.document.querySelectorAll('.toast')].map((t) => t.textContent);
    await fn(app);
  }, { api: host.api });
}

test('Share shows the card with the QR as a picture, the grouped PIN and the URLs, and Stop hides it', () => sharePage(STATUS, async ({ C, document: d, host, toasts }) => {
  const box = { type: 'text', id: 'text_1', x: 40, y: 60, text: 'Hello desk' };
  C.state.selectableItems.push(box);
  await C.runAction('shareWriter');
  await new Promise((resolve) => setImmediate(resolve));
  const card = d.getElementById('writer-remote-card');
  assert.ok(card && !card.hidden);
  assert.equal(C.writerRemote.isSharing(), true);
  const img = card.querySelector('.wrc-qr img');
  assert.ok(img.src.startsWith('data:image/svg+xml'));
  assert.equal(card.querySelector('svg'), null);
  assert.equal(card.querySelector('.wrc-pin').textContent, 'K7M2 NPQX');
  assert.equal(card.querySelector('.wrc-url').textContent, STATUS.url);
  assert.deepEqual([...card.querySelectorAll('.wrc-url-more')].map((e) => e.textContent), [STATUS.urls[1]]);
  assert.equal(card.querySelector('.wrc-warn').hidden, true);
  assert.ok(toasts().includes('Sharing on this Wi-Fi. Scan the QR from the iPad.'));
  // The first snapshot goes at once.
  assert.equal(host.pushes.length, 1);
  assert.deepEqual(plain(host.pushes[0].scenes.map((s) => s.id)), [box.id]);

  // Share again while sharing only hides and shows the card.
  await C.runAction('shareWriter');
  assert.equal(card.hidden, true);
  await C.runAction('shareWriter');
  assert.equal(card.hidden, false);

  card.querySelector('.wrc-stop').click();
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(host.stops, 1);
  assert.equal(card.hidden, true);
  assert.equal(C.writerRemote.isSharing(), false);
  assert.ok(toasts().includes('Sharing stopped'));
}));

test('a share without a LAN address warns on the card', () => sharePage({ ...STATUS, urls: [], url: '', qrSvg: '' }, async ({ C, document: d }) => {
  await C.writerRemote.start();
  const card = d.getElementById('writer-remote-card');
  assert.equal(card.querySelector('.wrc-warn').hidden, false);
  assert.equal(card.querySelector('.wrc-qr img'), null);
  assert.equal(card.querySelector('.wrc-warn').textContent,
    'No Wi-Fi address yet. Put this PC on the same home network as the iPad, then Stop and Share again.');
}));

test('pushes are throttled, and phone actions reach the desk only when they should', () => sharePage(STATUS, async ({ C, window, document: d, host }) => {
  const clock = fakeTimers(window);
  const handled = [];
  C.writerRemote.requestPush();
  assert.equal(clock && host.pushes.length, 0); // not sharing yet: nothing
  await C.writerRemote.start();
  host.pushes.length = 0;

  // Ten pointer-ups within 100 ms: one push, 250 ms after the first.
  for (let i = 0; i < 10; i += 1) {
    d.body.dispatchEvent(new window.MouseEvent('pointerup', { bubbles: true }));
    clock.advance(10);
  }
  assert.equal(host.pushes.length, 0);
  clock.advance(149);
  assert.equal(host.pushes.length, 0);
  clock.advance(1);
  assert.equal(host.pushes.length, 1);
  C.deselectAll();
  clock.advance(250);
  assert.equal(host.pushes.length, 2);

  // Without a desk an action is dropped; "ping" pushes at once and never reaches the desk.
  host.listeners.action({ type: 'edit', id: 'x', text: 'y' });
  C.writerRemote.setDesk({ getSnapshot: () => { throw new Error('no panels'); }, handleAction: (a) => handled.push(a) });
  host.listeners.action({ type: 'ping' });
  assert.equal(host.pushes.length, 3);
  assert.deepEqual(plain(host.pushes[2].panels.a.messages), []);
  for (const bad of [null, 'edit', [1], { type: 'rm -rf' }, { id: 3 }]) host.listeners.action(bad);
  host.listeners.action({ type: 'edit', id: 'x', text: 'y' });
  assert.deepEqual(handled, [{ type: 'edit', id: 'x', text: 'y' }]);
}));
