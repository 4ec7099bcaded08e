/*
 * The live item float page's half of a link: registers C.itemFloat (registerKind, and the
 * page's state for tests). Reads the kind from window.__FLOAT_BOOT__, loads the kind's styles
 * and scripts in order, subscribes to scene packets, mounts the item from the stored scene or
 * the first packet (holding later ones back until it is mounted), keeps it in step through the
 * float-sync engine and flushes the last edit before the window closes (waiting 120 ms after a
 * kind's `dispose`). Needs float-host.js, float-sync.js and window.floatAPI; toasts through
 * C.showToast (core-toast.js).
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const ORIGIN = 'float';
  const PUSH_DELAY_MS = 200;
  const DISPOSE_GRACE_MS = 120;

  const ASSETS = {
    panel: {
      styles: ['vendor/panel.bundle.css', 'panels/panel.css'],
      scripts: ['vendor/panel.bundle.js', 'panels/panel-vedaved-provider.js', 'panels/panel-item.js', 'panels/panel-float.js'],
    },
    text: { styles: [], scripts: ['text/text-float.js'] },
    sheet: { styles: [], scripts: ['text/spreadsheet.js', 'text/sheet-float.js'] },
  };

  const adapters = {};
  const boot = global.__FLOAT_BOOT__;
  const page = {
    kind: boot && typeof boot.kind === 'string' ? boot.kind : '',
    adapter: null,
    item: null,
    link: null,
    waitingFirst: false,
    mounting: false,
    held: null,
    disposed: false,
  };

  function registerKind(kind, adapter) {
    if (!kind || !adapter) return;
    if (adapters[kind]) throw new Error(`Vantrel: float kind "${kind}" is already registered`);
    adapters[kind] = adapter;
  }

  function fail(message, err) {
    console.error(`[item-float] ${message}`, err || '');
    if (typeof C.showToast === 'function') C.showToast(message, { type: 'error' });
  }

  const noSupport = () => `Float has no ${page.kind || 'item'} support`;
  const api = () => global.floatAPI || {};

  function load(tag, attrs) {
    return new Promise((resolve, reject) => {
      const el = doc.createElement(tag);
      Object.assign(el, attrs);
      el.onload = () => resolve();
      el.onerror = () => reject(new Error(`could not load ${attrs.src || attrs.href}`));
      doc.head.appendChild(el);
    });
  }

  async function loadAssets(assets) {
    assets.styles.forEach((href) => {
      const link = doc.createElement('link');
      link.rel = 'stylesheet';
      link.href = href;
      doc.head.appendChild(link);
    });
    for (const src of assets.scripts) await load('script', { src, async: false });
  }

  function hostEl() {
    return doc.querySelector('[data-float-host]');
  }

  function setTitle() {
    let title = page.kind;
    try {
      if (typeof page.adapter.title === 'function') title = page.adapter.title(page.item, page.body) || page.kind;
    } catch (err) { title = page.kind; }
    const el = doc.getElementById('float-title');
    if (el) el.textContent = title;
    if (title) doc.title = title;
  }

  function resize() {
    if (page.item && typeof page.adapter.resize === 'function') {
      try { page.adapter.resize(page.item, hostEl()); } catch (err) { console.warn('[item-float] resize failed', err); }
    }
  }

  function makeLink() {
    return C.floatSync.createLink({
      origin: ORIGIN,
      tag: '[item-float]',
      delayMs: PUSH_DELAY_MS,
      mounted: false,
      adapter: {
        capture: () => {
          try {
            return page.adapter.capture(page.item);
          } catch (err) {
            fail('Float could not read its item', err);
            throw err;
          }
        },
        apply: (body, info) => {
          const taken = page.adapter.apply(page.item, body, info) === true;
          if (taken && body && typeof body.title === 'string') { page.body = body; setTitle(); }
          return taken;
        },
        editing: () => typeof page.adapter.editing === 'function' && Boolean(page.adapter.editing(page.item)),
      },
      push: (payload) => (typeof api().pushScene === 'function' ? api().pushScene(payload) : Promise.resolve(null)),
      get: () => (typeof api().getScene === 'function' ? api().getScene() : Promise.resolve(null)),
    });
  }

  async function mount(packet) {
    page.adapter = adapters[page.kind] || null;
    if (!page.adapter) {
      fail(noSupport());
      return;
    }
    page.mounting = true;
    page.body = (packet && packet.body) || {};
    C.state.isLoading = true;
    try {
      page.item = page.adapter.mount(page.body, hostEl());
    } catch (err) {
      page.item = null;
      fail('Float could not open its item', err);
    } finally {
      C.state.isLoading = false;
      page.mounting = false;
    }
    if (!page.item) return;
    setTitle();
    C._floatOnResize = resize;
    resize();
    await page.link.markMounted(packet && packet.gen ? packet.gen : 0);
    if (page.held) {
      const held = page.held;
      page.held = null;
      await page.link.receive(held);
    }
  }

  async function onPacket(packet) {
    if (!packet) return;
    if (!page.item) {
      if (page.waitingFirst && !page.mounting) {
        page.waitingFirst = false;
        let first = packet;
        if (packet.pull || packet.body === undefined) {
          try { first = await api().getScene(); } catch (err) { first = null; }
        }
        if (first && first.body !== undefined && first.body !== null) await mount(first);
        else page.waitingFirst = true;
        return;
      }
      page.held = packet; // the newest replaces an older one
      return;
    }
    await page.link.receive(packet);
  }

  // Sends the last edit; once, lets the kind let go of what it holds outside the window.
  function beforeClose() {
    const flushed = page.link && page.item ? page.link.close() : Promise.resolve();
    if (page.disposed) return flushed;
    page.disposed = true;
    const dispose = page.adapter && page.item && page.adapter.dispose;
    if (typeof dispose !== 'function') return flushed;
    return flushed.then(() => {
      try { dispose(page.item); } catch (err) { console.warn('[item-float] dispose failed', err); }
      return new Promise((resolve) => setTimeout(resolve, DISPOSE_GRACE_MS));
    });
  }

  async function start() {
    page.link = makeLink();
    C._floatOnDirty = () => { if (page.item && !C._floatApplying) page.link.schedule(); };
    C.wireFloatChrome({ beforeClose });
    global.addEventListener('beforeunload', () => { beforeClose(); });
    global.addEventListener('pagehide', () => { beforeClose(); });
    global.addEventListener('resize', () => {
      if (typeof C._floatOnResize === 'function') C._floatOnResize();
    });
    const assets = ASSETS[page.kind];
    if (!assets) {
      fail(noSupport());
      return;
    }
    try {
      await loadAssets(assets);
      if (typeof api().onScene === 'function') api().onScene((p) => { onPacket(p); });
      if (typeof api().getScene !== 'function') {
        fail('Float needs the desktop host to sync its item');
        return;
      }
      const first = await api().getScene();
      if (first && first.body !== undefined && first.body !== null && !page.item) await mount(first);
      else if (!page.item) {
        page.waitingFirst = true;
        const held = page.held;
        page.held = null;
        if (held) await onPacket(held);
      }
    } catch (err) {
      fail('Float could not load', err);
    }
  }

  C.itemFloat = { registerKind, ASSETS, _page: page, _adapters: adapters, beforeClose };

  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', () => { start(); });
  else start();
})(window.Vantrel, window);
