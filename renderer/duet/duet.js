/*
 * The page's model of a Duet session: C.duet. It mirrors the host's session status, keeps the
 * roster of the items either side shared in this session (keyed by author, U+0000 and item
 * id), joins each item announcement with its snapshot in whichever order they come, pushes
 * this side's shares (each capture's longer edge at most 1600 px) and places a shared
 * snapshot on the page as an ordinary image item. It draws nothing (the Duet card does) and
 * saves nothing: only a placed image reaches the page file. It never listens to `signal`,
 * which belongs to the camera link.
 *
 * Peer data is text and pictures only: a snapshot is kept only as a base64 PNG, JPEG, GIF or
 * WebP data URL (else the entry stays a placeholder), payload sizes count only when finite and
 * 1 to 16384, and the peer's snapshots in the roster total at most 512 MiB of data-URL text,
 * the oldest (lowest sequence number) dropped past that.
 *
 * Needs at the moment of use: the bridge (C.api: duetStatus, duetGetInvite, duetConnect,
 * duetDisconnect, duetPushItem, duetRemoveItem, duetClear, onDuetEvent), C.itemRaster,
 * C.createPastedImage, C.appSettings, C.showToast, C.registerContextMenuProvider,
 * C.openDuetCard. The pure rules are on C.duet.pure and exported under node.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || (global.Vantrel = {});

  const KEY_SEP = '\u0000';
  // A key carried where U+0000 may not survive (drag data) names its separator this way.
  const KEY_SEP_ESCAPED = '%00';
  const MAX_PENDING_BLOBS = 8;
  const MAX_SHARE_EDGE = 1600;
  const MAX_SIDE = 16384;
  const MAX_PEER_TEXT = 512 * 1024 * 1024;
  const FALLBACK_W = 400;
  const FALLBACK_H = 300;
  const UNAVAILABLE = 'Duet is unavailable in this build.';
  const EVENTS = ['connected', 'reconnecting', 'disconnected', 'error', 'item', 'blob',
    'item-removed', 'clear'];
  const IMAGE_DATA_URL = /^data:image\/(png|jpeg|gif|webp);base64,/;

  // ---------------------------------------------------------------------------------------
  // Pure rules

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const text = (v) => (typeof v === 'string' ? v : '');
  const keyOf = (authorId, itemId) => `${authorId}${KEY_SEP}${itemId}`;

  // A key with its separator escaped, and back; a key already in the other form is kept.
  const escapeKey = (key) => text(key).replace(/%/g, '%25').split(KEY_SEP).join(KEY_SEP_ESCAPED);
  const unescapeKey = (key) => text(key).replace(/%(00|25)/g, (m, code) => (code === '00' ? KEY_SEP : '%'));

  // A picture side from outside: a finite number from 1 to 16384, rounded; else 0.
  function sideOf(v) {
    const n = Number(v);
    if (typeof v !== 'number' || !Number.isFinite(n) || n < 1 || n > MAX_SIDE) return 0;
    return Math.round(n);
  }

  // A snapshot's data URL when it is a picture the page may show, else ''.
  const safeImageUrl = (v) => (typeof v === 'string' && IMAGE_DATA_URL.test(v) ? v : '');

  const seqOf = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

  // The tile label record of a share: {type, title, w, h}.
  function buildPayload(item) {
    const it = isObject(item) ? item : {};
    const type = text(it.type) || 'item';
    const title = [it.title, it.name, it.label, it.type]
      .find((v) => typeof v === 'string' && v.trim() !== '') || 'Shared item';
    const round = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : 0);
    return { type, title, w: round(it.w), h: round(it.h) };
  }

  // The roster entry of a `duet:item` payload, or null when it names no item.
  function entryFromItem(message, endpointId) {
    const m = isObject(message) ? message : {};
    const itemId = text(m.itemId);
    if (!itemId) return null;
    const authorId = text(m.authorId);
    const payload = isObject(m.payload) ? m.payload : {};
    return {
      key: keyOf(authorId, itemId),
      authorId,
      itemId,
      senderSeq: seqOf(m.senderSeq),
      blobId: text(m.blobId),
      payload,
      dataUrl: '',
      width: sideOf(payload.w),
      height: sideOf(payload.h),
      mine: endpointId !== '' && authorId === endpointId,
    };
  }

  // Puts a `duet:blob` payload's picture into an entry.
  function applyBlob(entry, blob) {
    const b = isObject(blob) ? blob : {};
    entry.dataUrl = safeImageUrl(b.dataUrl);
    const w = sideOf(b.width);
    const h = sideOf(b.height);
    if (w) entry.width = w;
    if (h) entry.height = h;
    return entry;
  }

  // By sender sequence number, then by author id in code-unit order (never by arrival).
  function compareEntries(a, b) {
    if (a.senderSeq !== b.senderSeq) return a.senderSeq < b.senderSeq ? -1 : 1;
    if (a.authorId === b.authorId) return 0;
    return a.authorId < b.authorId ? -1 : 1;
  }

  const sortEntries = (entries) => entries.slice().sort(compareEntries);

  // The size a capture is pushed at: null when it goes as it is, else {width, height} with the
  // longer edge at maxEdge and the aspect kept.
  function downscalePlan(width, height, maxEdge = MAX_SHARE_EDGE) {
    const w = Number(width);
    const h = Number(height);
    if (!(w > 0) || !(h > 0)) return null;
    const scale = Math.min(maxEdge / w, maxEdge / h);
    if (!(scale < 1)) return null;
    return { width: Math.max(1, Math.round(w * scale)), height: Math.max(1, Math.round(h * scale)) };
  }

  // The peer's entries to drop, oldest first, so that their snapshots total at most `limit`
  // characters of data-URL text.
  function overBudget(entries, limit = MAX_PEER_TEXT) {
    const peer = sortEntries(entries.filter((e) => !e.mine && e.dataUrl));
    let total = peer.reduce((sum, e) => sum + e.dataUrl.length, 0);
    const drop = [];
    for (const e of peer) {
      if (total <= limit) break;
      drop.push(e);
      total -= e.dataUrl.length;
    }
    return drop;
  }

  function messageOf(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  const pure = {
    KEY_SEP, MAX_PENDING_BLOBS, MAX_SHARE_EDGE, MAX_PEER_TEXT,
    keyOf, escapeKey, unescapeKey, sideOf, safeImageUrl, buildPayload, entryFromItem, applyBlob,
    compareEntries, sortEntries, downscalePlan, overBudget,
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = pure;
  if (!global.document) return;

  // ---------------------------------------------------------------------------------------
  // State: one session's worth, nothing saved

  const status = {
    connected: false,
    reconnecting: false,
    remoteId: '',
    remoteName: '',
    endpointId: '',
    lastError: '',
  };
  const roster = new Map();
  const pendingBlobs = new Map(); // blob id -> blob payload, oldest first
  let subscribed = false;
  let peerLimit = MAX_PEER_TEXT;

  // The bridge, looked up on every call (C.api, else the window's api), when it offers `name`.
  function has(name) {
    const b = C.api || global.api || null;
    return b && typeof b[name] === 'function' ? b : null;
  }

  // Change listeners, called in the order they were added; one that throws is logged under
  // `tag` and the rest still run. A non-function gives a no-op unsubscribe.
  function listenerList(tag) {
    const list = [];
    return {
      add(callback) {
        if (typeof callback !== 'function') return () => {};
        list.push(callback);
        return () => {
          const at = list.indexOf(callback);
          if (at >= 0) list.splice(at, 1);
        };
      },
      notify() {
        list.slice().forEach((fn) => {
          try {
            fn();
          } catch (err) {
            console.error(`${tag} onChange listener failed:`, err);
          }
        });
      },
    };
  }

  const listeners = listenerList('[duet]');

  function statusCopy() {
    return { ...status, reconnecting: Boolean(status.reconnecting) };
  }

  const notify = listeners.notify;

  // Stores the error shown to the user; a non-empty one is also an error toast. Answers
  // whether listeners were told (only a change is news to them).
  function setError(message) {
    const next = text(message);
    const changed = next !== status.lastError;
    status.lastError = next;
    if (next && typeof C.showToast === 'function') C.showToast(next, { type: 'error' });
    if (changed) notify();
    return changed;
  }

  function emptySession() {
    roster.clear();
    pendingBlobs.clear();
  }

  function keepWithinBudget() {
    for (const e of overBudget([...roster.values()], peerLimit)) {
      roster.delete(e.key);
      console.warn(`[duet] roster over 512 MiB; dropped ${e.itemId}`);
    }
  }

  // ---------------------------------------------------------------------------------------
  // Events from the host

  function onItem(message) {
    const entry = entryFromItem(message, status.endpointId);
    if (!entry) return;
    if (entry.blobId && pendingBlobs.has(entry.blobId)) {
      applyBlob(entry, pendingBlobs.get(entry.blobId));
      pendingBlobs.delete(entry.blobId);
    }
    roster.set(entry.key, entry);
    keepWithinBudget();
    notify();
  }

  function onBlob(message) {
    const blob = isObject(message) ? message : {};
    const blobId = text(blob.blobId);
    if (!blobId) return;
    const entry = [...roster.values()].find((e) => e.blobId === blobId);
    if (entry) {
      applyBlob(entry, blob);
      keepWithinBudget();
      notify();
      return;
    }
    // A repeated id keeps its place in the queue; Map.set on a present key does just that.
    pendingBlobs.set(blobId, blob);
    while (pendingBlobs.size > MAX_PENDING_BLOBS) {
      pendingBlobs.delete(pendingBlobs.keys().next().value);
    }
  }

  const handlers = {
    connected(message) {
      const m = isObject(message) ? message : {};
      Object.assign(status, {
        connected: true,
        reconnecting: false,
        remoteId: text(m.remoteId),
        remoteName: text(m.remoteName),
        lastError: '',
      });
      if (m.resume !== true) emptySession();
      notify();
      // A session that came in from the peer may be the first news of this side's own id.
      refreshStatus();
    },
    reconnecting(message) {
      const m = isObject(message) ? message : {};
      status.connected = true;
      status.reconnecting = true;
      if (text(m.remoteId)) status.remoteId = m.remoteId;
      if (text(m.remoteName)) status.remoteName = m.remoteName;
      notify();
    },
    disconnected() {
      Object.assign(status, { connected: false, reconnecting: false, remoteId: '', remoteName: '' });
      emptySession();
      notify();
    },
    error(message) {
      const m = isObject(message) ? message : {};
      if (!setError(text(m.message) || 'Duet error')) notify();
    },
    item: onItem,
    blob: onBlob,
    'item-removed'(message) {
      const m = isObject(message) ? message : {};
      if (roster.delete(keyOf(text(m.authorId), text(m.itemId)))) notify();
    },
    clear(message) {
      const authorId = text(isObject(message) ? message.authorId : '');
      let removed = false;
      for (const e of [...roster.values()]) {
        if (e.authorId === authorId) removed = roster.delete(e.key) || removed;
      }
      if (removed) notify();
    },
  };

  function subscribe() {
    if (subscribed) return;
    const b = has('onDuetEvent');
    if (!b) return;
    subscribed = true;
    EVENTS.forEach((name) => b.onDuetEvent(name, handlers[name]));
  }

  // ---------------------------------------------------------------------------------------
  // Members

  async function refreshStatus() {
    const b = has('duetStatus');
    if (!b) return statusCopy();
    let answer = null;
    try {
      answer = await b.duetStatus();
    } catch (err) {
      return statusCopy();
    }
    const a = isObject(answer) ? answer : {};
    const next = {
      endpointId: text(a.endpointId),
      remoteId: text(a.remoteId),
      remoteName: text(a.remoteName),
      connected: Boolean(a.connected),
      reconnecting: Boolean(a.reconnecting),
    };
    const changed = Object.keys(next).some((k) => next[k] !== status[k]);
    Object.assign(status, next);
    if (changed) notify();
    return statusCopy();
  }

  async function getInvite() {
    const b = has('duetGetInvite');
    if (!b) throw new Error(UNAVAILABLE);
    subscribe();
    try {
      const invite = await b.duetGetInvite();
      setError('');
      refreshStatus();
      return invite;
    } catch (err) {
      setError(messageOf(err));
      throw new Error(messageOf(err));
    }
  }

  async function connect(invite) {
    const b = has('duetConnect');
    if (!b) throw new Error(UNAVAILABLE);
    subscribe();
    let name = '';
    try {
      name = text(C.appSettings.get('behavior.duetDisplayName', ''));
    } catch (err) {
      name = '';
    }
    try {
      const answer = await b.duetConnect(text(invite).trim(), name || null);
      setError('');
      return answer;
    } catch (err) {
      setError(messageOf(err));
      throw new Error(messageOf(err));
    }
  }

  async function disconnect() {
    const b = has('duetDisconnect');
    if (!b) return;
    try {
      await b.duetDisconnect('left');
    } catch (err) {
      console.warn('[duet] disconnect failed:', err);
    }
  }

  // Loads a capture and, when its longer edge passes 1600 px, draws it smaller on a fresh
  // canvas. Whatever cannot be decoded or drawn goes at its own size.
  function downscale(shot) {
    const doc = global.document;
    const Img = global.Image;
    if (!shot || !shot.dataUrl || !doc || typeof Img !== 'function') return Promise.resolve(shot);
    return new Promise((resolve) => {
      const img = new Img();
      img.onload = () => {
        const plan = downscalePlan(img.naturalWidth || img.width, img.naturalHeight || img.height);
        if (!plan) {
          resolve(shot);
          return;
        }
        try {
          const canvas = doc.createElement('canvas');
          canvas.width = plan.width;
          canvas.height = plan.height;
          canvas.getContext('2d').drawImage(img, 0, 0, plan.width, plan.height);
          resolve({ dataUrl: canvas.toDataURL('image/png'), width: plan.width, height: plan.height });
        } catch (err) {
          console.warn('[duet] downscale failed, sharing full size:', err);
          resolve(shot);
        }
      };
      img.onerror = () => resolve(shot);
      img.src = shot.dataUrl;
    });
  }

  const roundOrNull = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : null);

  async function share(item) {
    if (!item) return null;
    if (status.reconnecting) {
      setError('Reconnecting…');
      return null;
    }
    if (!status.connected) {
      setError('Not in a Duet session.');
      return null;
    }
    const b = has('duetPushItem');
    const raster = C.itemRaster;
    if (!b || !raster || typeof raster.capture !== 'function') return null;
    try {
      const payload = buildPayload(item);
      const shot = await downscale(await raster.capture(item));
      const snapshot = shot && shot.dataUrl
        ? { dataUrl: shot.dataUrl, width: roundOrNull(shot.width), height: roundOrNull(shot.height) }
        : null;
      const itemId = String(item.id === undefined || item.id === null ? '' : item.id);
      const seq = await b.duetPushItem(itemId, payload, snapshot);
      if (typeof seq !== 'number' || !Number.isFinite(seq)) return null;
      const authorId = status.endpointId || '';
      const entry = {
        key: keyOf(authorId, itemId),
        authorId,
        itemId,
        senderSeq: seq,
        blobId: '',
        payload,
        dataUrl: snapshot ? snapshot.dataUrl : '',
        width: (snapshot && snapshot.width) || payload.w,
        height: (snapshot && snapshot.height) || payload.h,
        mine: true,
      };
      // The host never echoes this side's pushes: this is the only copy of them.
      roster.set(entry.key, entry);
      setError('');
      notify();
      return entry;
    } catch (err) {
      setError(messageOf(err));
      return null;
    }
  }

  async function unshare(itemId) {
    const id = String(itemId === undefined || itemId === null ? '' : itemId);
    let removed = false;
    for (const e of [...roster.values()]) {
      if (e.mine && e.itemId === id) removed = roster.delete(e.key) || removed;
    }
    if (removed) notify();
    const b = has('duetRemoveItem');
    if (!b) return;
    try {
      await b.duetRemoveItem(id);
    } catch (err) {
      setError(messageOf(err));
    }
  }

  async function clear() {
    let removed = false;
    for (const e of [...roster.values()]) {
      if (e.mine) removed = roster.delete(e.key) || removed;
    }
    if (removed) notify();
    const b = has('duetClear');
    if (!b) return;
    try {
      await b.duetClear();
    } catch (err) {
      setError(messageOf(err));
    }
  }

  const list = () => sortEntries([...roster.values()]);

  // The entry of a key, in its own form or with the separator escaped (drag data).
  function get(key) {
    const k = text(key);
    return roster.get(k) || (k.includes(KEY_SEP) ? null : roster.get(unescapeKey(k))) || null;
  }

  function placeSharedItem(key, x, y) {
    const entry = get(key);
    if (!entry || !entry.dataUrl || typeof C.createPastedImage !== 'function') return null;
    const payload = entry.payload || {};
    const w = entry.width || sideOf(payload.w) || FALLBACK_W;
    const h = entry.height || sideOf(payload.h) || FALLBACK_H;
    const px = Number.isFinite(Number(x)) ? Number(x) : 0;
    const py = Number.isFinite(Number(y)) ? Number(y) : 0;
    // The factory marks the page dirty and records the undo step.
    return C.createPastedImage(entry.dataUrl, w, h, px, py, w, h);
  }


  // "Share to Duet" on the canvas menu while a session runs and something is selected.
  function menuEntries() {
    if (!status.connected || status.reconnecting) return [];
    const selected = C.state && C.state.selectedItems ? [...C.state.selectedItems] : [];
    if (!selected.length) return [];
    const label = selected.length > 1 ? `Share to Duet (${selected.length})` : 'Share to Duet';
    return [{
      label,
      action: () => {
        selected.forEach((it) => { share(it); });
        if (typeof C.openDuetCard === 'function') C.openDuetCard();
      },
    }];
  }

  if (C.duet) throw new Error('C.duet is already registered');
  C.duet = {
    status: statusCopy,
    refreshStatus,
    getInvite,
    connect,
    disconnect,
    share,
    unshare,
    clear,
    list,
    get,
    placeSharedItem,
    onChange: listeners.add,
    pure,
    // For the other Duet modules: the bridge lookup and the listener list of this one.
    shared: { has, listenerList },
    _test: {
      pendingBlobIds: () => [...pendingBlobs.keys()],
      setPeerLimit: (n) => { peerLimit = n; },
    },
  };

  if (typeof C.registerContextMenuProvider === 'function') C.registerContextMenuProvider(menuEntries);
  subscribe();
})(typeof window !== 'undefined' ? window : globalThis);
