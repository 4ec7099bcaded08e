'use strict';
// The media deck against a fake bridge: the pure rules (durations, queue, next and previous,
// payloads), then the window: rows from a reply, play-now, scanning status, stale search
// replies, folders, tabs and browsing.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness');

const plain = (v) => JSON.parse(JSON.stringify(v));
const tick = () => new Promise((r) => setTimeout(r, 0));

const TRACKS = [
  { id: 'aaaaaaaaaaaa', title: 'Heartbreak', artist: 'Kay Lune', album: 'Nights', duration: 61, hasArt: false },
  { id: 'bbbbbbbbbbbb', title: 'Beatbox', artist: 'The Beat', album: 'Drums', duration: 8.4, hasArt: true },
  { id: 'cccccccccccc', title: '', artist: '', album: '', duration: -1, hasArt: false },
];

// A fake bridge recording every call; `query` answers mediaQuery.
function fakeBridge(query) {
  const calls = [];
  const bridge = {
    calls,
    listener: null,
    dialogReply: { canceled: false, filePaths: ['/music/new'] },
    async mediaServerUrl() { calls.push(['mediaServerUrl']); return { ok: true, url: 'http://127.0.0.1:5000/tok/', port: 5000 }; },
    async mediaBind() { calls.push(['mediaBind']); return { ok: true, count: 3 }; },
    async mediaQuery(p) { calls.push(['mediaQuery', plain(p)]); return query(p); },
    async mediaScan(p) { calls.push(['mediaScan', plain(p)]); return { ok: true, roots: [], scanning: true }; },
    onMediaEvent(cb) { calls.push(['onMediaEvent']); bridge.listener = cb; },
    async showOpenDialog(o) { calls.push(['showOpenDialog', plain(o)]); return bridge.dialogReply; },
  };
  return bridge;
}

const library = (p) => {
  if (p.view === 'albums') {
    return { ok: true, roots: ['/music'], total: 2, albums: [
      { id: 'bbbbbbbbbbbb', album: 'Drums', artist: 'The Beat', trackCount: 1, hasArt: true },
      { id: 'aaaaaaaaaaaa', album: '', artist: '', trackCount: 2, hasArt: false }] };
  }
  if (p.view === 'artists') return { ok: true, roots: ['/music'], total: 1, artists: [{ artist: 'The Beat', trackCount: 1, albumCount: 1 }] };
  return { ok: true, roots: ['/music'], tracks: TRACKS, total: 3 };
};

async function openDeck(query = library) {
  const bridge = fakeBridge(query);
  const app = loadApp({ api: bridge });
  await app.C.openMediaDeck();
  const D = app.C._mediaDeck;
  const ui = D.ui();
  // jsdom plays nothing: record what the audio element is asked.
  const audio = ui.audio;
  audio.played_ = [];
  audio.play = () => { audio.played_.push(audio.getAttribute('src')); return Promise.resolve(); };
  audio.pause = () => {};
  let now = 0;
  Object.defineProperty(audio, 'currentTime', { get: () => now, set: (v) => { now = v; }, configurable: true });
  return { ...app, bridge, D, ui, audio };
}

function withDeck(fn, query) {
  return async () => {
    const deck = await openDeck(query);
    try {
      await fn(deck);
    } finally {
      deck.close();
    }
  };
}

const texts = (nodes) => Array.from(nodes, (n) => n.textContent);

test('pure rules: durations, URLs, payloads', () => {
  const app = loadApp();
  try {
    const D = app.C._mediaDeck;
    for (const [given, want] of [[-1, '0:00'], [NaN, '0:00'], [61, '1:01'], [0, '0:00'], [59.9, '0:59'],
      [3600, '60:00'], [undefined, '0:00'], [Infinity, '0:00'], ['61', '0:00']]) {
      assert.equal(D.formatDuration(given), want, String(given));
    }
    assert.equal(D.baseUrlOf({ url: 'http://h:1/t/' }), 'http://h:1/t');
    assert.equal(D.baseUrlOf({ url: 'http://h:1/t' }), 'http://h:1/t');
    assert.equal(D.baseUrlOf(null), '');
    assert.equal(D.streamUrl('http://h/t', 'a b/c?'), 'http://h/t/file/a%20b%2Fc%3F');
    assert.equal(D.artUrl('http://h/t', 'x#y'), 'http://h/t/art/x%23y');
    const s = { q: 'x', listView: 'albums', browseAlbum: null, browseArtist: null };
    assert.deepEqual(plain(D.listPayload(s)), { q: 'x', limit: 400, view: 'albums' });
    assert.deepEqual(plain(D.listPayload({ ...s, browseAlbum: '', browseArtist: 'A' })),
      { q: 'x', limit: 400, view: 'tracks', album: '', artist: 'A' });
    assert.deepEqual(plain(D.listPayload({ ...s, browseArtist: 'A' })), { q: 'x', limit: 400, view: 'tracks', artist: 'A' });
    assert.deepEqual(plain(D.collectionPayload('Al', null)), { view: 'tracks', limit: 500, album: 'Al' });
    assert.equal(D.trackLine({ title: 'T', artist: 'A' }), 'A — T');
    assert.equal(D.trackLine({ artist: '' }), 'Untitled');
  } finally {
    app.close();
  }
});

test('pure rules: play now, next and previous', () => {
  const app = loadApp();
  try {
    const { playNow, nextStep, previousStep } = app.C._mediaDeck;
    const q = ['a', 'b', 'c'].map((id) => ({ id }));
    const ids = (r) => [r.queue.map((t) => t.id).join(''), r.index];
    for (const [index, track, want] of [
      [1, 'b', ['abc', 1]], // the current one restarts: no second copy
      [0, 'c', ['abc', 2]], // a queued one is jumped to
      [0, 'x', ['axbc', 1]], // a new one goes right after the current one
      [-1, 'x', ['xabc', 0]], // with none current, first
    ]) assert.deepEqual(ids(playNow(q, index, { id: track })), want, `${index} ${track}`);

    const seq = (values) => { let i = 0; return () => values[i++ % values.length]; };
    for (const [args, want] of [
      [{ length: 0, index: -1 }, { action: 'none', index: -1 }],
      [{ length: 3, index: -1 }, { action: 'none', index: -1 }],
      [{ length: 3, index: 1, ended: true, repeat: 'one' }, { action: 'replay', index: 1 }],
      [{ length: 3, index: 1, ended: true, repeat: 'off', shuffle: true }, { action: 'stop', index: 1 }],
      [{ length: 3, index: 1, ended: false, repeat: 'off', shuffle: true, random: seq([0.4, 0.9]) }, { action: 'play', index: 2 }],
      [{ length: 3, index: 1, ended: false, repeat: 'off', shuffle: true, random: () => 0.5 }, { action: 'play', index: 2 }],
      [{ length: 3, index: 2, ended: true, repeat: 'all', shuffle: true, random: () => 0.1 }, { action: 'play', index: 0 }],
      [{ length: 1, index: 0, ended: true, repeat: 'off', shuffle: true }, { action: 'stop', index: 0 }],
      [{ length: 1, index: 0, ended: false, repeat: 'all', shuffle: true }, { action: 'play', index: 0 }],
      [{ length: 3, index: 0, ended: true, repeat: 'off' }, { action: 'play', index: 1 }],
      [{ length: 3, index: 2, ended: true, repeat: 'off' }, { action: 'stop', index: 2 }],
      [{ length: 3, index: 2, ended: false, repeat: 'all' }, { action: 'play', index: 0 }],
    ]) assert.deepEqual(plain(nextStep(args)), want, JSON.stringify(args));

    for (const [played, index, want] of [[4, 1, 'restart'], [2, 1, 'play'], [3, 1, 'play'], [1, 0, 'none'], [4, 0, 'restart']]) {
      assert.equal(previousStep(played, index).action, want, `${played} ${index}`);
    }
  } finally {
    app.close();
  }
});

test('opening: base URL, bind, refresh; rows as text; play-now from clicks', withDeck(async ({ bridge, ui, D, audio, document }) => {
  assert.deepEqual(bridge.calls.slice(0, 4).map((c) => c[0]), ['onMediaEvent', 'mediaServerUrl', 'mediaBind', 'mediaQuery']);
  assert.deepEqual(bridge.calls[3][1], { q: '', limit: 400, view: 'tracks' });
  assert.equal(ui.status.textContent, '3 of 3');
  assert.equal(ui.nowTitle.textContent, 'Nothing playing');
  assert.equal(ui.time.textContent, '0:00 / 0:00');
  assert.equal(audio.preload, 'metadata');
  assert.equal(document.querySelectorAll('audio').length, 1);
  const rows = ui.list.querySelectorAll('.media-deck-row');
  assert.deepEqual(texts(ui.list.querySelectorAll('.media-deck-row-title')), ['Heartbreak', 'Beatbox', 'Untitled']);
  assert.deepEqual(texts(ui.list.querySelectorAll('.media-deck-row-sub')), ['Kay Lune — Nights', 'The Beat — Drums', '']);
  assert.deepEqual(texts(ui.list.querySelectorAll('.media-deck-row-duration')), ['1:01', '0:08', '0:00']);
  assert.equal(rows[0].querySelector('.media-deck-row-add').title, 'Add to queue');
  assert.deepEqual(texts(ui.roots.querySelectorAll('.media-deck-root-path')), ['/music']);

  rows[1].click();
  assert.equal(audio.getAttribute('src'), 'http://127.0.0.1:5000/tok/file/bbbbbbbbbbbb');
  assert.equal(ui.nowTitle.textContent, 'The Beat — Beatbox');
  assert.equal(ui.art.getAttribute('src'), 'http://127.0.0.1:5000/tok/art/bbbbbbbbbbbb');
  assert.equal(ui.play.textContent, 'Pause');
  rows[0].querySelector('.media-deck-row-add').click();
  rows[2].dispatchEvent(new ui.list.ownerDocument.defaultView.MouseEvent('dblclick', { bubbles: true }));
  assert.deepEqual(texts(ui.queueList.children), ['The Beat — Beatbox', 'Kay Lune — Heartbreak', 'Untitled']);
  assert.equal(ui.queueList.querySelector('.current').textContent, 'The Beat — Beatbox');

  // Clicking the current track restarts it; a queued one is jumped to, without a copy.
  rows[1].click();
  assert.equal(D.state.queue.length, 3);
  assert.equal(D.state.queueIndex, 0);
  rows[0].click();
  assert.equal(D.state.queue.length, 3);
  assert.equal(D.state.queueIndex, 1);
  assert.equal(ui.art.hasAttribute('src'), false);
  assert.deepEqual(audio.played_, ['http://127.0.0.1:5000/tok/file/bbbbbbbbbbbb', 'http://127.0.0.1:5000/tok/file/bbbbbbbbbbbb',
    'http://127.0.0.1:5000/tok/file/aaaaaaaaaaaa']);

  // Previous after 4 s restarts; within 3 s it goes back.
  audio.currentTime = 4;
  ui.prev.click();
  assert.equal(audio.currentTime, 0);
  assert.equal(D.state.queueIndex, 1);
  audio.currentTime = 2;
  ui.prev.click();
  assert.equal(D.state.queueIndex, 0);

  // Shuffle with repeat off: the end of a track stops, Next jumps.
  ui.shuffle.click();
  assert.ok(ui.shuffle.classList.contains('active'));
  const before = audio.played_.length;
  audio.dispatchEvent(new audio.ownerDocument.defaultView.Event('ended'));
  assert.equal(audio.played_.length, before);
  assert.equal(ui.play.textContent, 'Play');
  ui.next.click();
  assert.equal(audio.played_.length, before + 1);
  assert.notEqual(D.state.queueIndex, 0);

  assert.deepEqual(['Repeat all', 'Repeat one', 'Repeat'].map(() => { ui.repeat.click(); return ui.repeat.textContent; }),
    ['Repeat all', 'Repeat one', 'Repeat']);
}));

test('scanning status survives a refresh; done binds and refreshes; a stale reply is dropped', async () => {
  const pending = [];
  let immediate = true;
  const deck = await openDeck((p) => {
    if (immediate) return library(p);
    return new Promise((resolve) => pending.push({ p, resolve }));
  });
  try {
    const { bridge, ui } = deck;
    bridge.listener({ type: 'media-event', kind: 'progress', scanned: 3, total: 10 });
    assert.equal(ui.status.textContent, 'Scanning 3 / 10');
    await deck.D.refresh();
    assert.equal(ui.status.textContent, 'Scanning 3 / 10');
    bridge.listener({ kind: 'progress' });
    assert.equal(ui.status.textContent, 'Scanning 0 / ?');
    bridge.listener({ kind: 'error' });
    assert.equal(ui.status.textContent, 'scan error');
    bridge.listener({ kind: 'done', count: 3 });
    assert.equal(ui.status.textContent, '3 tracks');
    await tick();
    await tick();
    assert.equal(ui.status.textContent, '3 of 3');
    assert.deepEqual(bridge.calls.slice(-2).map((c) => c[0]), ['mediaBind', 'mediaQuery']);

    // Two keystrokes; the second reply comes first, then the first one: it is dropped.
    immediate = false;
    const win = ui.search.ownerDocument.defaultView;
    ui.search.value = 'b';
    ui.search.dispatchEvent(new win.Event('input'));
    ui.search.value = 'be';
    ui.search.dispatchEvent(new win.Event('input'));
    assert.deepEqual(pending.map((x) => x.p.q), ['b', 'be']);
    pending[1].resolve({ ok: true, roots: [], tracks: [TRACKS[1]], total: 1 });
    await tick();
    pending[0].resolve({ ok: true, roots: [], tracks: TRACKS, total: 3 });
    await tick();
    assert.deepEqual(texts(ui.list.querySelectorAll('.media-deck-row-title')), ['Beatbox']);
    assert.equal(ui.status.textContent, '1 of 1');
  } finally {
    deck.close();
  }
});

test('a failed query empties the list and shows its message', withDeck(async ({ ui, D }) => {
  for (const [reply, want] of [[{ ok: false, message: 'no index' }, 'no index'], [{ ok: false, error: 'bad' }, 'bad'],
    [undefined, 'query failed']]) {
    D.state.tracks = TRACKS;
    ui.search.value = 'x';
    const api = ui.list.ownerDocument.defaultView.electronAPI;
    api.mediaQuery = async () => reply;
    await D.refresh();
    assert.equal(ui.status.textContent, want);
    assert.equal(D.state.tracks.length, 0);
    assert.deepEqual(texts(ui.list.querySelectorAll('.media-deck-empty')), ['Add a folder to build a library.']);
  }
}));

test('folders: a cancelled dialog sends nothing, a chosen folder is added, a root removed', withDeck(async ({ bridge, ui }) => {
  ui.status.textContent = 'as it was';
  bridge.dialogReply = { canceled: true, filePaths: [] };
  ui.addFolder.click();
  await tick();
  assert.equal(bridge.calls.filter((c) => c[0] === 'mediaScan').length, 0);
  assert.equal(ui.status.textContent, 'as it was');
  assert.deepEqual(bridge.calls.find((c) => c[0] === 'showOpenDialog')[1],
    { title: 'Watch music folder', properties: ['openDirectory'] });

  bridge.dialogReply = { canceled: false, filePaths: ['/music/new'] };
  ui.addFolder.click();
  await tick();
  await tick();
  assert.deepEqual(bridge.calls.filter((c) => c[0] === 'mediaScan').map((c) => c[1]), [{ addRoot: '/music/new' }]);
  assert.equal(ui.status.textContent, 'Scanning…');

  ui.roots.querySelector('.media-deck-root-remove').click();
  ui.rescan.click();
  await tick();
  await tick();
  assert.deepEqual(bridge.calls.filter((c) => c[0] === 'mediaScan').map((c) => c[1]).slice(1),
    [{ removeRoot: '/music' }, {}]);
  assert.equal(ui.status.textContent, 'Scanning…');
}));

test('tabs, albums and artists, browsing and back; closing and opening again', withDeck(async ({ bridge, ui, D, C }) => {
  const lastQuery = () => bridge.calls.filter((c) => c[0] === 'mediaQuery').at(-1)[1];
  ui.tabs[1].click();
  await tick();
  assert.deepEqual(lastQuery(), { q: '', limit: 400, view: 'albums' });
  assert.deepEqual(texts(ui.tabs), ['Tracks', 'Albums', 'Artists']);
  assert.deepEqual(texts(ui.list.querySelectorAll('.media-deck-row-title')), ['Drums', 'Unknown album']);
  assert.deepEqual(texts(ui.list.querySelectorAll('.media-deck-row-sub')), ['The Beat · 1', 'Unknown artist · 2']);
  const thumbs = ui.list.querySelectorAll('img.media-deck-thumb');
  assert.equal(thumbs.length, 1);
  assert.equal(thumbs[0].getAttribute('src'), 'http://127.0.0.1:5000/tok/art/bbbbbbbbbbbb');
  assert.equal(ui.back.hidden, true);

  ui.list.querySelector('.media-deck-row').click();
  await tick();
  assert.deepEqual(lastQuery(), { q: '', limit: 400, view: 'tracks', album: 'Drums', artist: 'The Beat' });
  assert.equal(ui.back.hidden, false);
  assert.equal(ui.back.textContent, '← Back');
  ui.back.click();
  await tick();
  assert.deepEqual(lastQuery(), { q: '', limit: 400, view: 'albums' });

  ui.tabs[2].click();
  await tick();
  assert.deepEqual(texts(ui.list.querySelectorAll('.media-deck-row-sub')), ['1 tracks · 1 albums']);
  ui.list.querySelector('.media-deck-row-add').click();
  await tick();
  assert.deepEqual(lastQuery(), { view: 'tracks', limit: 500, artist: 'The Beat' });
  assert.equal(D.state.queue.length, 3);

  C.closeMediaDeck();
  assert.equal(D.window().style.display, 'none');
  await C.runAction('toggleMediaDeck');
  await tick();
  assert.equal(D.window().style.display, '');
  assert.equal(bridge.calls.filter((c) => c[0] === 'onMediaEvent').length, 1);
  assert.equal(D.state.queue.length, 3);

  // Escape closes it from the search box too.
  ui.search.dispatchEvent(new ui.search.ownerDocument.defaultView.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(D.window().style.display, 'none');
}));

test('dragging by the title bar moves the deck within its bounds; the close button does not drag', withDeck(async ({ ui, D, window }) => {
  const deck = D.window();
  const host = deck.parentElement;
  Object.defineProperty(host, 'clientWidth', { value: 1000, configurable: true });
  Object.defineProperty(host, 'clientHeight', { value: 700, configurable: true });
  const Pointer = window.PointerEvent || window.MouseEvent;
  const fire = (target, type, x, y) => target.dispatchEvent(new Pointer(type, { bubbles: true, button: 0, clientX: x, clientY: y }));
  deck.style.left = '100px';
  deck.style.top = '100px';
  fire(ui.bar, 'pointerdown', 10, 10);
  fire(ui.bar, 'pointermove', 60, 40); // over the deck itself
  assert.deepEqual([deck.style.left, deck.style.top], ['150px', '130px']);
  fire(window.document, 'pointermove', 5000, -5000);
  assert.equal(deck.style.left, '900px');
  assert.equal(parseFloat(deck.style.top), Math.max(0, window.Vantrel.getMinFloatingTop()));
  fire(window.document, 'pointerup', 0, 0);
  fire(window.document, 'pointermove', 10, 10);
  assert.equal(deck.style.left, '900px');
  fire(ui.close, 'pointerdown', 0, 0);
  fire(window.document, 'pointermove', 300, 300);
  assert.equal(deck.style.left, '900px');
}));
