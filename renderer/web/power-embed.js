/*
 * Embedded web views over canvas items. Registers C.powerEmbed: `create` makes one controller
 * per item that shows a web page; the controller keeps the host's native child view over the
 * item's host element (bounds, zoom, visibility), cuts clip holes where page chrome or a higher
 * item lies over the box, and hands the view's events to the item. The module functions
 * (scheduleAll, setOverlayHidden, setOccluder, appUrl, isSupported) let page chrome stay
 * visible above the children; gestureActive says whether an item drag or resize runs. It also
 * turns staged downloads of every view into a save dialog, a move or a discard, and toasts.
 * Wraps C.clearPage, so a page switch destroys every controller whose wrapper has left the page.
 * Needs core.js and active-duzurizu.js; uses C.api (the bridge's powerEmbed*, download*,
 * showSaveDialog, openFile, openExternal and onEmbedEvent members), C.showToast,
 * C.isDuzurIzuEngaged and C.dom.canvasScroll, each looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const PUMP_MS = 400;
  const TICK_MS = 250;
  const EVAL_TIMEOUT_MS = 4000;
  const FOLDER_TOAST_MS = 6000;
  const MIN_ZOOM = 0.25;
  const MAX_ZOOM = 5;
  const ENGAGE_EVENT = 'vantrel-active-duzurizu-change';
  const ZOOM_EVENT = 'vantrel:zoomchanged';
  const LOG = '[power-embed]';

  const urlCbs = new Map();
  const titleCbs = new Map();
  const pageLoadCbs = new Map();
  const loadErrorCbs = new Map();
  const blockedCbs = new Map();
  const popupCbs = new Map();
  const CALLBACK_MAPS = [urlCbs, titleCbs, pageLoadCbs, loadErrorCbs, blockedCbs, popupCbs];
  const evalPending = new Map();
  let evalToken = 0;
  const live = [];
  let overlayHidden = false;
  const occluders = new Map();
  let listenersStarted = false;

  // ---------------------------------------------------------------------------------------
  // Pure rules

  const isPositive = (n) => typeof n === 'number' && Number.isFinite(n) && n > 0;

  function effectiveZoom(canvasZoom, pageZoom) {
    const z = (isPositive(canvasZoom) ? canvasZoom : 1) * pageZoom;
    if (!isPositive(z)) return 1;
    return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));
  }

  // Bounds of a rectangle at a zoom, or null when it is not more than 1 px wide and high.
  function boundsOf(rect, zoom) {
    if (!rect || !(rect.width > 1) || !(rect.height > 1)) return null;
    return { x: Math.round(rect.left), y: Math.round(rect.top), w: Math.round(rect.width), h: Math.round(rect.height), zoom };
  }

  function boundsKey(b) {
    return `${b.x},${b.y},${b.w},${b.h}@${b.zoom.toFixed(3)}`;
  }

  // A rectangle rounded and cut to the bounds, relative to their corner; null below 1 px.
  function holeIn(rect, b) {
    const x = Math.round(rect.left);
    const y = Math.round(rect.top);
    const x2 = Math.min(x + Math.round(rect.width), b.x + b.w);
    const y2 = Math.min(y + Math.round(rect.height), b.y + b.h);
    const left = Math.max(x, b.x);
    const top = Math.max(y, b.y);
    if (x2 - left < 1 || y2 - top < 1) return null;
    return { x: left - b.x, y: top - b.y, w: x2 - left, h: y2 - top };
  }

  function clipKey(b, holes) {
    const size = b ? `${b.w}x${b.h}` : '0x0';
    return `${size}:${holes.map((h) => `${h.x},${h.y},${h.w},${h.h}`).join('|')}`;
  }

  function textOf(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function fileNameOf(path) {
    const s = textOf(path);
    const cut = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
    return cut < 0 ? s : s.slice(cut + 1);
  }

  function folderOf(path) {
    const s = textOf(path);
    const cut = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
    return cut <= 0 ? '' : s.slice(0, cut);
  }

  function listenerKey(kind, itemId) {
    return `${kind}\u0000${itemId}`;
  }

  // ---------------------------------------------------------------------------------------
  // Shared helpers

  function bridge() {
    const api = C.api;
    return api && typeof api.powerEmbedEnsure === 'function' ? api : null;
  }

  function isSupported() {
    return bridge() !== null;
  }

  function toast(message, options) {
    if (typeof C.showToast !== 'function') return null;
    try {
      return C.showToast(message, options);
    } catch (err) {
      console.error(LOG, 'toast failed', err);
      return null;
    }
  }

  // A toast that opens the folder in the file manager when clicked.
  function folderToast(message, folder) {
    if (!folder) {
      toast(message, { duration: FOLDER_TOAST_MS });
      return;
    }
    const el = toast(`${message} \u2014 click to show in folder`, { duration: FOLDER_TOAST_MS });
    if (!el || typeof el.addEventListener !== 'function') return;
    el.style.cursor = 'pointer';
    el.addEventListener('click', () => {
      const api = C.api;
      if (api && typeof api.openFile === 'function') Promise.resolve(api.openFile(folder)).then(null, () => {});
    });
  }

  function call(name, ...args) {
    const api = bridge();
    if (!api || typeof api[name] !== 'function') return Promise.resolve(false);
    try {
      return Promise.resolve(api[name](...args)).then((ok) => ok === true, () => false);
    } catch (err) {
      console.error(LOG, `${name} failed`, err);
      return Promise.resolve(false);
    }
  }

  function runAll(map, key, args) {
    const list = map.get(key);
    if (!list) return 0;
    for (const cb of list.slice()) {
      try {
        cb(...args);
      } catch (err) {
        console.error(LOG, 'callback failed', err);
      }
    }
    return list.length;
  }

  function addCallback(map, key, cb) {
    if (typeof cb !== 'function') return () => {};
    if (!map.has(key)) map.set(key, []);
    map.get(key).push(cb);
    return () => {
      const list = map.get(key);
      if (!list) return;
      const at = list.indexOf(cb);
      if (at >= 0) list.splice(at, 1);
      if (list.length === 0) map.delete(key);
    };
  }

  const inlineHidden = (el) => Boolean(el.style && el.style.display === 'none');

  function elementIsHidden(el) {
    if (el.hidden) return true;
    try {
      return global.getComputedStyle(el).visibility === 'hidden';
    } catch (err) {
      return false;
    }
  }

  function elementHole(el, b) {
    if (!el || inlineHidden(el) || (el.classList && el.classList.contains('cad-floater-shade-hidden'))) return null;
    const r = el.getBoundingClientRect();
    if (!r || !r.width || !r.height) return null;
    return holeIn(r, b);
  }

  const zIndexOf = (el) => {
    const z = parseInt(el && el.style ? el.style.zIndex : '', 10);
    return Number.isFinite(z) ? z : 0;
  };

  function gestureActive() {
    const st = C.state || {};
    return Boolean(st.draggingItem || st.resizingItem || st.resizingSelection);
  }

  function now() {
    return Date.now();
  }

  // ---------------------------------------------------------------------------------------
  // Event listeners, one per host event for every view

  function payloadKey(p) {
    if (!p || p.itemId === undefined || p.itemId === null) return null;
    return listenerKey(textOf(p.kind).toLowerCase(), textOf(p.itemId));
  }

  function onEvalResult(p) {
    if (!p || !p.token) return;
    const entry = evalPending.get(String(p.token));
    if (!entry) return;
    evalPending.delete(String(p.token));
    global.clearTimeout(entry.timer);
    let value = null;
    try {
      value = JSON.parse(textOf(p.result));
    } catch (err) {
      value = null;
    }
    entry.resolve(value);
  }

  function onPopup(p, key) {
    const url = textOf(p.url);
    const info = { url, width: Number(p.width) || 0, height: Number(p.height) || 0 };
    if (runAll(popupCbs, key, [info]) > 0 || !url) return;
    const api = C.api;
    if (api && typeof api.openExternal === 'function') Promise.resolve(api.openExternal(url)).then(null, () => {});
  }

  const HANDLERS = {
    url(p, key) {
      const url = textOf(p.url);
      const finished = Boolean(p.finished);
      runAll(urlCbs, key, [url, finished]);
      if (finished) runAll(pageLoadCbs, key, [url]);
    },
    title(p, key) { runAll(titleCbs, key, [textOf(p.title)]); },
    'load-error': (p, key) => runAll(loadErrorCbs, key, [{ url: textOf(p.url), code: Number(p.code) || 0 }]),
    blocked: (p, key) => runAll(blockedCbs, key, [{ url: textOf(p.url), reason: textOf(p.reason) }]),
    popup: onPopup,
    'eval-result': onEvalResult,
    'download-started': (p) => downloadStarted(p),
    'download-finished': (p) => downloadFinished(p),
  };

  function startListeners() {
    if (listenersStarted) return;
    const api = C.api;
    if (!api || typeof api.onEmbedEvent !== 'function') return;
    listenersStarted = true;
    Object.keys(HANDLERS).forEach((name) => {
      api.onEmbedEvent(name, (p) => {
        const key = payloadKey(p);
        if (key === null) return;
        try {
          HANDLERS[name](p, key);
        } catch (err) {
          console.error(LOG, `embed-${name} failed`, err);
        }
      });
    });
  }

  // ---------------------------------------------------------------------------------------
  // Downloads

  function downloadStarted(p) {
    toast(`Downloading ${textOf(p.name) || 'file'}\u2026`);
  }

  function discard(path) {
    const api = C.api;
    if (!api || typeof api.downloadDiscard !== 'function') return Promise.resolve(false);
    return Promise.resolve().then(() => api.downloadDiscard(path)).then((ok) => ok === true, () => false);
  }

  function downloadFinished(p) {
    const name = textOf(p.name);
    const path = textOf(p.path);
    if (p.success !== true) {
      toast(`Download failed: ${name || 'file'}`, { type: 'error' });
      return null;
    }
    if (p.staged !== true) {
      folderToast(`Downloaded ${name || fileNameOf(path)}`, folderOf(path));
      return null;
    }
    const suggested = name || fileNameOf(path) || 'download';
    const api = C.api;
    if (!api || typeof api.showSaveDialog !== 'function' || typeof api.downloadFinalize !== 'function') {
      folderToast(`Downloaded ${suggested}`, folderOf(path));
      return null;
    }
    return Promise.resolve()
      .then(() => api.showSaveDialog({ title: 'Save download', defaultPath: suggested }))
      .then((chosen) => {
        const to = chosen && !chosen.canceled ? textOf(chosen.filePath) : '';
        if (!to) {
          return discard(path).then(() => { toast('Download discarded'); });
        }
        return Promise.resolve(api.downloadFinalize(path, to)).then((answer) => {
          if (answer && answer.ok) {
            const saved = textOf(answer.path) || to;
            folderToast(`Saved ${fileNameOf(saved)}`, folderOf(saved));
          } else {
            const error = answer && answer.error ? textOf(answer.error) : '';
            toast(error || 'Could not save the download', { type: 'error', duration: FOLDER_TOAST_MS });
          }
        });
      }, (err) => {
        // No dialog, no choice: the bytes do not stay behind in staging.
        console.error(LOG, 'save dialog failed', err);
        return discard(path);
      })
      .then(null, (err) => console.error(LOG, 'download handling failed', err));
  }

  // ---------------------------------------------------------------------------------------
  // Clip holes

  function clipHoles(ctl, b) {
    const holes = [];
    const add = (hole) => { if (hole) holes.push(hole); };
    occluders.forEach((r) => add(holeIn({ left: r.x, top: r.y, width: r.w, height: r.h }, b)));
    const doc = global.document;
    doc.querySelectorAll('.cad-floater').forEach((el) => add(elementHole(el, b)));
    doc.querySelectorAll('.llm-window').forEach((el) => add(elementHole(el, b)));
    doc.querySelectorAll('.page-minimap').forEach((el) => {
      if (!elementIsHidden(el)) add(elementHole(el, b));
    });
    const st = C.state || {};
    const ownZ = zIndexOf(ctl.wrapper);
    // A selected item behind the box is drawn above it instead of vanishing under the child.
    if (st.selectedItems && typeof st.selectedItems.forEach === 'function') {
      st.selectedItems.forEach((item) => {
        const el = item && item.el;
        if (!el || item === ctl.item || el === ctl.wrapper || el.querySelector('.pe-embed-host')) return;
        if (zIndexOf(el) > ownZ) return;
        st.topZIndex = (Number(st.topZIndex) || 0) + 1;
        el.style.zIndex = String(st.topZIndex);
      });
    }
    const items = Array.isArray(st.selectableItems) ? st.selectableItems : [];
    const overlays = Array.from(doc.querySelectorAll('.wi-overlay'));
    items.forEach((item) => {
      const el = item && item.el;
      if (!el || item === ctl.item || el === ctl.wrapper || el.style.zIndex === '') return;
      // Children are not clipped against each other.
      if (zIndexOf(el) <= ownZ || el.querySelector('.pe-embed-host')) return;
      add(elementHole(el, b));
      overlays.forEach((overlay) => {
        const belongs = el.contains(overlay) || (overlay.dataset && overlay.dataset.itemId === textOf(item.id));
        if (!belongs || elementIsHidden(overlay) || inlineHidden(overlay)) return;
        Array.from(overlay.children).forEach((child) => add(elementHole(child, b)));
      });
    });
    return holes;
  }

  // ---------------------------------------------------------------------------------------
  // Controllers

  function create(opts) {
    const o = opts || {};
    if (!isSupported() || !o.host || !o.wrapper || !o.item) return null;
    startListeners();
    const kind = typeof o.kind === 'string' && o.kind ? o.kind.toLowerCase() : 'browser';
    const { wrapper, host, item } = o;
    const c = {
      destroyed: false,
      suspended: false,
      blanked: false,
      revealed: Boolean(o.revealOnCreate),
      pageZoom: isPositive(o.pageZoom) ? o.pageZoom : 1,
      wantVisible: false,
      ensureInFlight: false,
      lastBoundsKey: '',
      lastClipKey: '',
      pendingClipKey: null,
      frame: 0,
      pumpUntil: 0,
      tick: 0,
      observer: null,
      firstRevealLogged: false,
    };
    const id = () => textOf(item.id);
    const key = () => listenerKey(kind, id());
    const target = (url) => textOf(url || item.url || o.initialUrl);
    const zoom = () => effectiveZoom(C.state && C.state.zoom, c.pageZoom);
    const bounds = () => boundsOf(host.getBoundingClientRect(), zoom());

    if (c.revealed) wrapper.classList.add('pe-revealed');

    function shouldShow() {
      if (c.destroyed || c.suspended || c.blanked || overlayHidden) return false;
      if (typeof o.shouldShow === 'function') {
        try {
          if (!o.shouldShow()) return false;
        } catch (err) {
          console.error(LOG, 'shouldShow failed', err);
          return false;
        }
      }
      if (c.revealed) return true;
      return typeof C.isDuzurIzuEngaged === 'function' && Boolean(C.isDuzurIzuEngaged(wrapper));
    }

    function logFirstReveal(b) {
      if (c.firstRevealLogged || !b) return;
      c.firstRevealLogged = true;
      let extra = {};
      if (typeof o.diagExtra === 'function') {
        try {
          extra = o.diagExtra() || {};
        } catch (err) {
          extra = {};
        }
      }
      console.log(`${LOG} first reveal`, {
        kind,
        itemId: id(),
        zoom: b.zoom,
        rect: { x: b.x, y: b.y, w: b.w, h: b.h },
        devicePixelRatio: global.devicePixelRatio || 1,
        viewport: { w: Math.round(b.w / b.zoom), h: Math.round(b.h / b.zoom) },
        ...extra,
      });
    }

    function setVisible(want, b) {
      if (c.wantVisible === want) return;
      c.wantVisible = want;
      if (want) {
        c.revealed = true;
        wrapper.classList.add('pe-revealed');
        logFirstReveal(b);
      }
      call('powerEmbedSetVisible', kind, id(), want, want ? zoom() : null);
    }

    function syncClip(b) {
      const holes = b ? clipHoles(ctl, b) : [];
      const k = clipKey(b, holes);
      if (k === c.lastClipKey || k === c.pendingClipKey) return;
      c.pendingClipKey = k;
      call('powerEmbedSetClipHoles', kind, id(), holes).then((ok) => {
        if (c.pendingClipKey === k) c.pendingClipKey = null;
        if (ok && !c.destroyed) c.lastClipKey = k;
      });
    }

    function run(b) {
      const k = boundsKey(b);
      if (k !== c.lastBoundsKey) {
        c.lastBoundsKey = k;
        call('powerEmbedSetBounds', kind, id(), b.x, b.y, b.w, b.h, b.zoom);
      }
      setVisible(true, b);
      syncClip(b);
    }

    function syncOnce() {
      if (c.destroyed) return;
      const b = bounds();
      if (!shouldShow() || !b) {
        setVisible(false);
        syncClip(null);
        return;
      }
      if (c.wantVisible) {
        run(b);
        return;
      }
      if (c.ensureInFlight) return;
      c.ensureInFlight = true;
      ensure(target()).then((r) => {
        c.ensureInFlight = false;
        if (c.destroyed || !shouldShow()) return;
        if (r.opened) {
          const fresh = bounds();
          if (fresh) run(fresh);
        } else {
          toast('Could not open embedded view', { type: 'error' });
        }
      }, () => { c.ensureInFlight = false; });
    }

    function schedule() {
      if (c.destroyed || c.frame) return;
      const raf = global.requestAnimationFrame;
      c.frame = raf(() => {
        c.frame = 0;
        try {
          syncOnce();
        } catch (err) {
          console.error(LOG, 'sync failed', err);
        }
        if (!c.destroyed && (gestureActive() || now() < c.pumpUntil)) schedule();
      });
    }

    function pump() {
      c.pumpUntil = now() + PUMP_MS;
      schedule();
    }

    function ensure(url) {
      if (c.destroyed) return Promise.resolve({ opened: false });
      const z = zoom();
      const b = bounds() || { x: 0, y: 0, w: 1, h: 1, zoom: z };
      c.lastBoundsKey = boundsKey(b);
      const api = bridge();
      if (!api) return Promise.resolve({ opened: false });
      return Promise.resolve()
        .then(() => api.powerEmbedEnsure(kind, id(), target(url), b.x, b.y, b.w, b.h, b.zoom))
        .then((r) => ({ opened: Boolean(r && r.opened) }), () => ({ opened: false }));
    }

    function prefetch(url) {
      c.ensureInFlight = true;
      return ensure(url).then((r) => r, () => ({ opened: false })).then((r) => {
        c.ensureInFlight = false;
        schedule();
        return r;
      });
    }

    function onEngage(e) {
      const next = e && e.detail ? e.detail.next : null;
      if (!next || next.wrapperEl !== wrapper || c.destroyed) return;
      schedule();
      if (!c.wantVisible && !c.revealed && !c.ensureInFlight && shouldShow()) prefetch(target());
    }

    function evalResult(js) {
      if (c.destroyed) return Promise.resolve(null);
      evalToken += 1;
      const token = `${kind}:${id()}:${evalToken}`;
      return new Promise((resolve) => {
        const entry = { resolve, timer: 0 };
        entry.timer = global.setTimeout(() => {
          if (evalPending.get(token) === entry) evalPending.delete(token);
          resolve(null);
        }, EVAL_TIMEOUT_MS);
        evalPending.set(token, entry);
        call('powerEmbedEvalResult', kind, id(), textOf(js), token).then((ok) => {
          if (ok || evalPending.get(token) !== entry) return;
          evalPending.delete(token);
          global.clearTimeout(entry.timer);
          resolve(null);
        });
      });
    }

    const command = (name, ...args) => (c.destroyed ? Promise.resolve(false) : call(name, kind, id(), ...args));

    const onScroll = () => pump();
    const onResize = () => pump();
    const onZoom = () => pump();
    const onPress = () => pump();
    const doc = global.document;
    const scroller = C.dom && C.dom.canvasScroll;
    if (scroller) scroller.addEventListener('scroll', onScroll, { passive: true });
    global.addEventListener('resize', onResize);
    global.addEventListener(ENGAGE_EVENT, onEngage);
    doc.addEventListener(ZOOM_EVENT, onZoom);
    doc.addEventListener('pointerdown', onPress, true);
    doc.addEventListener('pointerup', onPress, true);
    if (typeof global.ResizeObserver === 'function') {
      c.observer = new global.ResizeObserver(() => schedule());
      c.observer.observe(host);
    }
    c.tick = global.setInterval(() => {
      try {
        syncOnce();
      } catch (err) {
        console.error(LOG, 'sync failed', err);
      }
    }, TICK_MS);

    function stopTriggers() {
      if (scroller) scroller.removeEventListener('scroll', onScroll, { passive: true });
      global.removeEventListener('resize', onResize);
      global.removeEventListener(ENGAGE_EVENT, onEngage);
      doc.removeEventListener(ZOOM_EVENT, onZoom);
      doc.removeEventListener('pointerdown', onPress, true);
      doc.removeEventListener('pointerup', onPress, true);
      if (c.observer) c.observer.disconnect();
      c.observer = null;
      global.clearInterval(c.tick);
      if (c.frame && typeof global.cancelAnimationFrame === 'function') global.cancelAnimationFrame(c.frame);
      c.frame = 0;
    }

    function destroy() {
      if (c.destroyed) return;
      c.destroyed = true;
      c.revealed = false;
      wrapper.classList.remove('pe-revealed');
      const k = key();
      CALLBACK_MAPS.forEach((map) => map.delete(k));
      const at = live.indexOf(ctl);
      if (at >= 0) live.splice(at, 1);
      stopTriggers();
      c.lastClipKey = '';
      if (c.wantVisible) {
        c.wantVisible = false;
        call('powerEmbedSetVisible', kind, id(), false, null);
      }
      call('powerEmbedDestroy', kind, id());
    }

    const ctl = {
      kind,
      wrapper,
      host,
      item,
      ensure,
      prefetch,
      navigate: (url) => command('powerEmbedNavigate', textOf(url)),
      reload: () => command('powerEmbedReload'),
      back: () => command('powerEmbedBack'),
      forward: () => command('powerEmbedForward'),
      eval: (js) => command('powerEmbedEval', textOf(js)),
      devtools: () => command('powerEmbedDevtools'),
      evalResult,
      setPageZoom(z) {
        const next = isPositive(z) ? z : 1;
        if (next === c.pageZoom) return;
        c.pageZoom = next;
        schedule();
      },
      getPageZoom: () => c.pageZoom,
      onUrl: (cb) => addCallback(urlCbs, key(), cb),
      onTitle: (cb) => addCallback(titleCbs, key(), cb),
      onPageLoad: (cb) => addCallback(pageLoadCbs, key(), cb),
      onLoadError: (cb) => addCallback(loadErrorCbs, key(), cb),
      onBlocked: (cb) => addCallback(blockedCbs, key(), cb),
      onPopup: (cb) => addCallback(popupCbs, key(), cb),
      schedule,
      pump,
      syncOnce,
      forceShow() {
        if (!shouldShow()) return;
        c.wantVisible = false;
        const b = bounds();
        if (b) run(b);
        else schedule();
      },
      setSuspended(flag) {
        c.suspended = Boolean(flag);
        if (c.suspended) {
          c.revealed = false;
          wrapper.classList.remove('pe-revealed');
        }
        schedule();
      },
      setBlanked(flag) {
        c.blanked = Boolean(flag);
        schedule();
      },
      isRevealed: () => c.revealed,
      isVisible: () => c.wantVisible,
      isDestroyed: () => c.destroyed,
      shouldShow,
      destroy,
    };
    live.push(ctl);
    return ctl;
  }

  // ---------------------------------------------------------------------------------------
  // Module functions

  function scheduleAll() {
    live.slice().forEach((ctl) => {
      try {
        ctl.schedule();
      } catch (err) {
        /* one box must not stop the others */
      }
    });
  }

  function setOverlayHidden(flag) {
    const next = Boolean(flag);
    if (next === overlayHidden) return;
    overlayHidden = next;
    scheduleAll();
  }

  function setOccluder(id, rect) {
    const name = textOf(id);
    if (!name) return;
    const remove = () => {
      if (occluders.delete(name)) scheduleAll();
    };
    if (!rect) {
      remove();
      return;
    }
    const round = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : 0);
    const r = { x: round(rect.x), y: round(rect.y), w: round(rect.w), h: round(rect.h) };
    if (r.w < 1 || r.h < 1) {
      remove();
      return;
    }
    const old = occluders.get(name);
    if (old && old.x === r.x && old.y === r.y && old.w === r.w && old.h === r.h) return;
    occluders.set(name, r);
    scheduleAll();
  }

  function appUrl(rel) {
    try {
      return new global.URL(String(rel), global.location.href).href;
    } catch (err) {
      return rel;
    }
  }

  // A page switch takes every controller whose wrapper left the page with it.
  C.wrap('clearPage', (previous) => function clearPage(...args) {
    const result = previous.apply(this, args);
    live.slice().forEach((ctl) => {
      if (!ctl.wrapper.isConnected) ctl.destroy();
    });
    return result;
  });

  C.powerEmbed = {
    create,
    scheduleAll,
    setOverlayHidden,
    setOccluder,
    appUrl,
    isSupported,
    gestureActive,
    _test: {
      effectiveZoom, boundsOf, boundsKey, holeIn, clipKey, fileNameOf, folderOf, downloadFinished,
      live: () => live.slice(), occluders: () => new Map(occluders), pendingEvals: () => evalPending.size,
      PUMP_MS, TICK_MS, EVAL_TIMEOUT_MS,
    },
  };
})(window.Vantrel, window);
