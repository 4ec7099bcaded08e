/*
 * The media deck: a floating library player, one per window, that is not a page item (it is
 * not saved and survives page switches). The user adds music folders; the sidecar's media
 * index scans them and answers queries; the deck lists tracks, albums and artists, keeps a play
 * queue and plays through one <audio preload="metadata"> whose source is a media-server URL.
 * Registers the action "toggleMediaDeck" (the toolbar's btn-media), C.openMediaDeck and
 * C.closeMediaDeck, and C._mediaDeck (the pure rules and the state, for tests).
 * Uses the bridge members mediaServerUrl, mediaBind, mediaQuery, mediaScan, onMediaEvent and
 * showOpenDialog, each skipped when missing; C.getMinFloatingTop, C.placeFloatingCentered and
 * C.windowTabs when present. Nothing is persisted: queue, modes and volume start fresh.
 *
 * Soundness: tags and file names come from outside and reach the DOM only as text; ids are
 * percent-encoded in URLs. The search refreshes on every keystroke, so replies can arrive out
 * of order: each refresh carries a sequence number and a reply older than the newest shown is
 * dropped.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const LIST_LIMIT = 400;
  const COLLECTION_LIMIT = 500;
  const SHUFFLE_DRAWS = 12;
  const RESTART_AFTER_S = 3;
  const VIEWS = ['tracks', 'albums', 'artists'];
  const REPEAT_NEXT = { off: 'all', all: 'one', one: 'off' };
  const REPEAT_LABEL = { off: 'Repeat', all: 'Repeat all', one: 'Repeat one' };

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function formatDuration(seconds) {
    if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '0:00';
    const whole = Math.floor(seconds);
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
  }

  function baseUrlOf(reply) {
    const url = reply && typeof reply.url === 'string' ? reply.url : '';
    return url.endsWith('/') ? url.slice(0, -1) : url;
  }

  const streamUrl = (base, id) => `${base}/file/${encodeURIComponent(id)}`;
  const artUrl = (base, id) => `${base}/art/${encodeURIComponent(id)}`;

  function listPayload(s) {
    if (s.browseAlbum !== null || s.browseArtist !== null) {
      const p = { q: s.q, limit: LIST_LIMIT, view: 'tracks' };
      if (s.browseAlbum !== null) p.album = s.browseAlbum;
      if (s.browseArtist !== null) p.artist = s.browseArtist;
      return p;
    }
    return { q: s.q, limit: LIST_LIMIT, view: s.listView };
  }

  function collectionPayload(album, artist) {
    const p = { view: 'tracks', limit: COLLECTION_LIMIT };
    if (album != null) p.album = album;
    if (artist != null) p.artist = artist;
    return p;
  }

  // Play now: the queue and index after choosing `track`.
  function playNow(queue, index, track) {
    const current = index >= 0 && index < queue.length ? queue[index] : null;
    if (current && current.id === track.id) return { queue, index };
    const found = queue.findIndex((t) => t.id === track.id);
    if (found >= 0) return { queue, index: found };
    const at = current ? index + 1 : 0;
    const next = queue.slice();
    next.splice(at, 0, track);
    return { queue: next, index: at };
  }

  // What Next does: {action: 'none' | 'stop' | 'replay' | 'play', index}. `ended` is true at
  // the end of a track; `random` gives numbers in [0, 1).
  function nextStep({ length, index, shuffle, repeat, ended, random = Math.random }) {
    if (length === 0 || index < 0) return { action: 'none', index };
    if (ended && repeat === 'one') return { action: 'replay', index };
    if (shuffle && length > 1) {
      if (ended && repeat === 'off') return { action: 'stop', index };
      for (let i = 0; i < SHUFFLE_DRAWS; i += 1) {
        const pick = Math.floor(random() * length);
        if (pick !== index && pick >= 0 && pick < length) return { action: 'play', index: pick };
      }
      return { action: 'play', index: (index + 1) % length };
    }
    if (index + 1 < length) return { action: 'play', index: index + 1 };
    if (repeat === 'all') return { action: 'play', index: 0 };
    return { action: 'stop', index };
  }

  // What Previous does after `played` seconds.
  function previousStep(played, index) {
    if (played > RESTART_AFTER_S) return { action: 'restart', index };
    if (index > 0) return { action: 'play', index: index - 1 };
    return { action: 'none', index };
  }

  const trackLine = (t) => {
    const title = (t && t.title) || 'Untitled';
    return t && t.artist ? `${t.artist} — ${title}` : title;
  };

  const pure = {
    formatDuration, baseUrlOf, streamUrl, artUrl, listPayload, collectionPayload, playNow, nextStep,
    previousStep, trackLine,
  };

  // ---------------------------------------------------------------------------------------
  // State and the window

  const state = {
    tracks: [], albums: [], artists: [], roots: [],
    listView: 'tracks', browseAlbum: null, browseArtist: null,
    queue: [], queueIndex: -1, shuffleOn: false, repeatMode: 'off', baseUrl: '',
  };
  let win = null;
  let ui = null;
  let subscribed = false;
  let refreshSeq = 0;
  let shownSeq = 0;
  let doneEvents = 0;

  const api = () => C.api || global.electronAPI || null;
  function bridge(name, ...args) {
    const a = api();
    if (!a || typeof a[name] !== 'function') return Promise.resolve(undefined);
    try {
      return Promise.resolve(a[name](...args)).catch((err) => {
        console.error(`media deck: ${name} failed`, err);
        return undefined;
      });
    } catch (err) {
      console.error(`media deck: ${name} failed`, err);
      return Promise.resolve(undefined);
    }
  }

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  }
  function button(cls, text, title) {
    const b = el('button', cls, text);
    b.type = 'button';
    if (title) b.title = title;
    return b;
  }

  function slider(cls, max, value) {
    const s = el('input', cls);
    s.type = 'range';
    s.min = '0';
    s.max = String(max);
    s.value = String(value);
    return s;
  }

  const setStatus = (text) => { if (ui) ui.status.textContent = text; };
  const statusText = () => (ui ? ui.status.textContent : '');
  const browsing = () => state.browseAlbum !== null || state.browseArtist !== null;

  function build() {
    win = el('div', 'media-deck');
    win.id = 'media-deck';
    win.setAttribute('role', 'dialog');
    win.setAttribute('aria-label', 'Media');
    win.style.width = '580px';
    win.style.height = '540px';

    const bar = el('div', 'media-deck-titlebar');
    const title = el('span', 'media-deck-title', 'Media');
    const close = button('media-deck-close', '×', 'Close');
    bar.append(title, close);

    const now = el('div', 'media-deck-now');
    const art = el('img', 'media-deck-art');
    art.alt = '';
    const nowText = el('div', 'media-deck-now-text');
    const nowTitle = el('div', 'media-deck-now-title', 'Nothing playing');
    const time = el('div', 'media-deck-time', '0:00 / 0:00');
    nowText.append(nowTitle, time);
    now.append(art, nowText);

    const seek = slider('media-deck-seek', 1000, 0);

    const transport = el('div', 'media-deck-transport');
    const prev = button('media-deck-prev', 'Prev');
    const play = button('media-deck-play', 'Play');
    const next = button('media-deck-next', 'Next');
    const shuffle = button('media-deck-shuffle', 'Shuffle');
    const repeat = button('media-deck-repeat', 'Repeat');
    const volume = slider('media-deck-volume', 100, 80);
    volume.title = 'Volume';
    transport.append(prev, play, next, shuffle, repeat, volume);

    const tools = el('div', 'media-deck-tools');
    const addFolder = button('media-deck-add-folder', 'Add folder');
    const rescan = button('media-deck-rescan', 'Rescan');
    const search = el('input', 'media-deck-search');
    search.type = 'search';
    search.placeholder = 'Search title, artist, album';
    tools.append(addFolder, rescan, search);

    const roots = el('div', 'media-deck-roots');
    const tabsRow = el('div', 'media-deck-tabs');
    const tabs = VIEWS.map((v) => {
      const t = button('media-deck-tab', v[0].toUpperCase() + v.slice(1));
      t.dataset.view = v;
      t.addEventListener('click', () => {
        state.listView = v;
        state.browseAlbum = null;
        state.browseArtist = null;
        refresh();
      });
      return t;
    });
    const back = button('media-deck-back', '← Back');
    back.hidden = true;
    tabsRow.append(...tabs, back);
    const status = el('div', 'media-deck-status', '');
    const body = el('div', 'media-deck-body');
    const list = el('div', 'media-deck-list');
    list.setAttribute('role', 'listbox');
    const queueBox = el('div', 'media-deck-queue');
    const queueHead = el('div', 'media-deck-queue-head', 'Queue');
    const queueList = el('div', 'media-deck-queue-list');
    queueBox.append(queueHead, queueList);
    body.append(list, queueBox);

    const audio = el('audio');
    audio.preload = 'metadata';
    audio.volume = 0.8;

    win.append(bar, now, seek, transport, tools, roots, tabsRow, status, body, audio);
    ui = { bar, close, art, nowTitle, time, seek, prev, play, next, shuffle, repeat, volume, addFolder, rescan,
      search, roots, tabs, back, status, list, queueList, audio };

    close.addEventListener('click', () => C.closeMediaDeck());
    back.addEventListener('click', () => {
      state.browseAlbum = null;
      state.browseArtist = null;
      refresh();
    });
    search.addEventListener('input', () => refresh());
    addFolder.addEventListener('click', () => chooseFolder());
    rescan.addEventListener('click', async () => {
      await bridge('mediaScan', {});
      setStatus('Scanning…');
    });
    play.addEventListener('click', () => togglePlay());
    next.addEventListener('click', () => goNext(false));
    prev.addEventListener('click', () => goPrevious());
    shuffle.addEventListener('click', () => {
      state.shuffleOn = !state.shuffleOn;
      renderModes();
    });
    repeat.addEventListener('click', () => {
      state.repeatMode = REPEAT_NEXT[state.repeatMode] || 'off';
      renderModes();
    });
    volume.addEventListener('input', () => { audio.volume = Number(volume.value) / 100; });
    seek.addEventListener('input', () => {
      const d = audio.duration;
      if (Number.isFinite(d) && d > 0) audio.currentTime = (Number(seek.value) / 1000) * d;
    });
    audio.addEventListener('timeupdate', renderTime);
    audio.addEventListener('durationchange', renderTime);
    audio.addEventListener('play', () => { play.textContent = 'Pause'; });
    audio.addEventListener('pause', () => { play.textContent = 'Play'; });
    audio.addEventListener('ended', () => goNext(true));

    wireDrag(bar, close);
    // The deck's own events stay with it: the canvas never sees them.
    for (const type of ['pointerdown', 'pointermove', 'pointerup', 'mousedown', 'mouseup', 'click', 'dblclick',
      'wheel', 'contextmenu']) {
      win.addEventListener(type, (e) => e.stopPropagation());
    }
    win.addEventListener('keydown', onKey);

    const host = C.dom && C.dom.container ? C.dom.container : doc.body;
    host.appendChild(win);
    if (typeof C.placeFloatingCentered === 'function') {
      C.placeFloatingCentered(win, { fallbackW: 580, fallbackH: 540 });
    }
    if (C.windowTabs && typeof C.windowTabs.attach === 'function') {
      try {
        C.windowTabs.attach(win, bar, 'media-deck');
      } catch (err) {
        console.error(err);
      }
    }
    renderModes();
  }

  function wireDrag(bar, close) {
    bar.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || close.contains(e.target)) return;
      e.preventDefault();
      const x0 = e.clientX;
      const y0 = e.clientY;
      const left0 = parseFloat(win.style.left) || win.offsetLeft || 0;
      const top0 = parseFloat(win.style.top) || win.offsetTop || 0;
      const move = (ev) => {
        const host = win.parentElement;
        const w = host ? host.clientWidth : global.innerWidth;
        const h = host ? host.clientHeight : global.innerHeight;
        const minTop = typeof C.getMinFloatingTop === 'function' ? C.getMinFloatingTop() : 0;
        const left = Math.max(0, Math.min(left0 + ev.clientX - x0, w - 100));
        const top = Math.max(minTop, Math.min(top0 + ev.clientY - y0, h - 50));
        win.style.left = `${left}px`;
        win.style.top = `${top}px`;
      };
      // Captured at the document: the deck itself keeps its pointer events from bubbling.
      const up = () => {
        doc.removeEventListener('pointermove', move, true);
        doc.removeEventListener('pointerup', up, true);
      };
      doc.addEventListener('pointermove', move, true);
      doc.addEventListener('pointerup', up, true);
    });
  }

  function onKey(e) {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      C.closeMediaDeck();
      return;
    }
    const t = e.target;
    const tag = t && t.tagName ? t.tagName.toLowerCase() : '';
    if (tag === 'input' || tag === 'textarea' || tag === 'select' || (t && t.getAttribute && t.getAttribute('role') === 'listbox')) return;
    if (e.key === ' ' && tag !== 'button') {
      e.preventDefault();
      togglePlay();
    } else if (e.key === 'ArrowLeft') {
      e.preventDefault();
      goPrevious();
    } else if (e.key === 'ArrowRight') {
      e.preventDefault();
      goNext(false);
    }
  }

  // ---------------------------------------------------------------------------------------
  // Queries

  async function refresh() {
    if (!ui) return;
    refreshSeq += 1;
    const seq = refreshSeq;
    const reply = await bridge('mediaQuery', listPayload({ ...state, q: ui.search.value }));
    // A reply for an older search than the one on screen is stale.
    if (seq < shownSeq) return;
    shownSeq = seq;
    if (!reply || reply.ok !== true) {
      setStatus((reply && (reply.message || reply.error)) || 'query failed');
      state.tracks = [];
      state.albums = [];
      state.artists = [];
      renderAll();
      return;
    }
    const list = (v) => (Array.isArray(v) ? v : []);
    state.roots = list(reply.roots).filter((r) => typeof r === 'string');
    state.tracks = list(reply.tracks);
    state.albums = list(reply.albums);
    state.artists = list(reply.artists);
    if (!statusText().startsWith('Scanning')) {
      const n = state.tracks.length + state.albums.length + state.artists.length;
      const total = typeof reply.total === 'number' ? reply.total : n;
      setStatus(`${n} of ${total}`);
    }
    renderAll();
  }

  async function bindAndRefresh() {
    await bridge('mediaBind');
    await refresh();
  }

  async function loadCollection(album, artist) {
    const reply = await bridge('mediaQuery', collectionPayload(album, artist));
    return reply && reply.ok === true && Array.isArray(reply.tracks) ? reply.tracks : [];
  }

  function onMediaEvent(p) {
    const e = p || {};
    if (e.kind === 'progress') {
      setStatus(`Scanning ${e.scanned != null ? e.scanned : 0} / ${e.total != null ? e.total : '?'}`);
    } else if (e.kind === 'done') {
      doneEvents += 1;
      setStatus(`${e.count != null ? e.count : 0} tracks`);
      bindAndRefresh();
    } else if (e.kind === 'error') {
      setStatus(e.message || 'scan error');
    }
  }

  async function chooseFolder() {
    const picked = await bridge('showOpenDialog', { title: 'Watch music folder', properties: ['openDirectory'] });
    if (!picked || picked.canceled || !Array.isArray(picked.filePaths) || !picked.filePaths[0]) return;
    const before = doneEvents;
    const reply = await bridge('mediaScan', { addRoot: picked.filePaths[0] });
    if (reply && reply.ok === false) {
      setStatus(reply.message || reply.error || 'scan error');
      return;
    }
    // A scan that already finished while the request came back leaves its own status.
    if (doneEvents === before) setStatus('Scanning…');
  }

  async function removeRoot(root) {
    const before = doneEvents;
    await bridge('mediaScan', { removeRoot: root });
    if (doneEvents === before) setStatus('Scanning…');
  }

  // ---------------------------------------------------------------------------------------
  // Playback

  function playCurrent() {
    const t = state.queue[state.queueIndex];
    if (!t || !ui || !state.baseUrl) return;
    const audio = ui.audio;
    audio.src = streamUrl(state.baseUrl, t.id);
    const started = audio.play();
    if (started && typeof started.catch === 'function') started.catch(() => {});
    ui.nowTitle.textContent = trackLine(t);
    if (t.hasArt) ui.art.src = artUrl(state.baseUrl, t.id);
    else ui.art.removeAttribute('src');
    ui.play.textContent = 'Pause';
    renderQueue();
  }

  function playTrackNow(track) {
    const r = playNow(state.queue, state.queueIndex, track);
    state.queue = r.queue;
    state.queueIndex = r.index;
    playCurrent();
  }

  function enqueue(tracks) {
    state.queue = state.queue.concat(tracks);
    renderQueue();
  }

  async function playCollection(album, artist) {
    const tracks = await loadCollection(album, artist);
    if (tracks.length === 0) return;
    state.queue = tracks.slice();
    state.queueIndex = 0;
    playCurrent();
  }

  function togglePlay() {
    if (!ui) return;
    const audio = ui.audio;
    if (!audio.getAttribute('src')) {
      if (state.queue.length > 0) {
        if (state.queueIndex < 0) state.queueIndex = 0;
        playCurrent();
      } else if (state.tracks.length > 0) {
        playTrackNow(state.tracks[0]);
      }
      return;
    }
    if (audio.paused) {
      const started = audio.play();
      if (started && typeof started.catch === 'function') started.catch(() => {});
      ui.play.textContent = 'Pause';
    } else {
      audio.pause();
      ui.play.textContent = 'Play';
    }
  }

  function goNext(ended) {
    const step = nextStep({ length: state.queue.length, index: state.queueIndex, shuffle: state.shuffleOn,
      repeat: state.repeatMode, ended });
    if (step.action === 'replay') {
      playCurrent();
    } else if (step.action === 'play') {
      state.queueIndex = step.index;
      playCurrent();
    } else if (step.action === 'stop' && ui) {
      ui.audio.pause();
      ui.play.textContent = 'Play';
    }
  }

  function goPrevious() {
    if (!ui || state.queue.length === 0 || state.queueIndex < 0) return;
    const step = previousStep(ui.audio.currentTime || 0, state.queueIndex);
    if (step.action === 'restart') {
      ui.audio.currentTime = 0;
    } else if (step.action === 'play') {
      state.queueIndex = step.index;
      playCurrent();
    }
  }

  // ---------------------------------------------------------------------------------------
  // Rendering

  function renderTime() {
    if (!ui) return;
    const a = ui.audio;
    ui.time.textContent = `${formatDuration(a.currentTime)} / ${formatDuration(a.duration)}`;
    if (Number.isFinite(a.duration) && a.duration > 0) {
      ui.seek.value = String(Math.round((a.currentTime / a.duration) * 1000));
    }
  }

  function renderModes() {
    if (!ui) return;
    ui.shuffle.classList.toggle('active', state.shuffleOn);
    ui.shuffle.setAttribute('aria-pressed', String(state.shuffleOn));
    ui.repeat.textContent = REPEAT_LABEL[state.repeatMode];
    ui.repeat.classList.toggle('active', state.repeatMode !== 'off');
  }

  function row(titleText, subText, extra, onAdd) {
    const r = el('div', 'media-deck-row');
    r.setAttribute('role', 'option');
    const text = el('div', 'media-deck-row-text');
    text.append(el('div', 'media-deck-row-title', titleText), el('div', 'media-deck-row-sub', subText));
    const add = button('media-deck-row-add', '+', 'Add to queue');
    add.addEventListener('click', (e) => {
      e.stopPropagation();
      onAdd();
    });
    add.addEventListener('dblclick', (e) => e.stopPropagation());
    if (extra) r.append(extra);
    r.append(text);
    return { r, add };
  }

  function renderList() {
    const list = ui.list;
    list.replaceChildren();
    const view = browsing() ? 'tracks' : state.listView;
    if (view === 'tracks') {
      if (state.tracks.length === 0) list.append(el('div', 'media-deck-empty', 'Add a folder to build a library.'));
      for (const t of state.tracks) {
        const sub = [t.artist, t.album].filter((v) => v).join(' — ');
        const { r, add } = row(t.title || 'Untitled', sub, null, () => enqueue([t]));
        r.append(el('span', 'media-deck-row-duration', formatDuration(t.duration)), add);
        r.addEventListener('click', () => playTrackNow(t));
        r.addEventListener('dblclick', () => enqueue([t]));
        list.append(r);
      }
    } else if (view === 'albums') {
      if (state.albums.length === 0) list.append(el('div', 'media-deck-empty', 'No albums yet.'));
      for (const a of state.albums) {
        let thumb = null;
        if (a.hasArt && a.id && state.baseUrl) {
          thumb = el('img', 'media-deck-thumb');
          thumb.alt = '';
          thumb.src = artUrl(state.baseUrl, a.id);
        }
        const { r, add } = row(a.album || 'Unknown album', `${a.artist || 'Unknown artist'} · ${a.trackCount}`, thumb,
          async () => enqueue(await loadCollection(a.album || '', a.artist || '')));
        r.append(add);
        r.addEventListener('click', () => {
          state.browseAlbum = a.album || '';
          state.browseArtist = a.artist || '';
          refresh();
        });
        r.addEventListener('dblclick', () => playCollection(a.album || '', a.artist || ''));
        list.append(r);
      }
    } else {
      if (state.artists.length === 0) list.append(el('div', 'media-deck-empty', 'No artists yet.'));
      for (const a of state.artists) {
        const { r, add } = row(a.artist || 'Unknown artist', `${a.trackCount} tracks · ${a.albumCount} albums`, null,
          async () => enqueue(await loadCollection(null, a.artist || '')));
        r.append(add);
        r.addEventListener('click', () => {
          state.browseAlbum = null;
          state.browseArtist = a.artist || '';
          refresh();
        });
        r.addEventListener('dblclick', () => playCollection(null, a.artist || ''));
        list.append(r);
      }
    }
  }

  function renderQueue() {
    if (!ui) return;
    ui.queueList.replaceChildren();
    state.queue.forEach((t, i) => {
      const r = el('div', 'media-deck-queue-row', trackLine(t));
      if (i === state.queueIndex) r.classList.add('current');
      r.addEventListener('click', () => {
        state.queueIndex = i;
        playCurrent();
      });
      ui.queueList.append(r);
    });
  }

  function renderRoots() {
    ui.roots.replaceChildren();
    for (const root of state.roots) {
      const line = el('div', 'media-deck-root');
      const name = el('span', 'media-deck-root-path', root);
      name.title = root;
      const remove = button('media-deck-root-remove', '×', 'Remove folder');
      remove.addEventListener('click', () => removeRoot(root));
      line.append(name, remove);
      ui.roots.append(line);
    }
  }

  function renderAll() {
    if (!ui) return;
    ui.tabs.forEach((t) => t.classList.toggle('active', !browsing() && t.dataset.view === state.listView));
    ui.back.hidden = !browsing();
    renderRoots();
    renderList();
    renderQueue();
  }

  // ---------------------------------------------------------------------------------------
  // Opening and closing

  async function open() {
    if (!win) {
      build();
      if (!subscribed) {
        subscribed = true;
        bridge('onMediaEvent', onMediaEvent);
      }
    } else {
      win.style.display = '';
    }
    const reply = await bridge('mediaServerUrl');
    state.baseUrl = baseUrlOf(reply);
    await bindAndRefresh();
  }

  C.openMediaDeck = function openMediaDeck() {
    return open();
  };

  C.closeMediaDeck = function closeMediaDeck() {
    if (win) win.style.display = 'none';
  };

  const isShown = () => !!win && win.style.display !== 'none';

  if (typeof C.registerAction === 'function') {
    C.registerAction('toggleMediaDeck', {
      label: 'Media',
      run: () => (isShown() ? C.closeMediaDeck() : C.openMediaDeck()),
    });
  }

  C._mediaDeck = {
    ...pure,
    state,
    window: () => win,
    ui: () => ui,
    onMediaEvent,
    refresh,
    playTrackNow,
    goNext,
    goPrevious,
  };
})(window.Vantrel, window);
