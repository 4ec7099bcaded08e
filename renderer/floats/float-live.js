/*
 * Live floats, the main window's half: registers C.floatLive, a registry of kind adapters (one
 * per item type that floats live; a kind registered twice is refused) and one link per open
 * live float, tying the float's label to the page item it mirrors. It opens live floats, sends
 * the item's body whenever the page changes it, applies what the float sends back, and keeps a
 * float working while its source page is not loaded. Wraps C.pushUndo, C.markDirty and
 * C.loadPage (which waits up to 500 ms for every link to be sent). Closes every float at load:
 * floats that outlived a reload of this page have no link here. Needs float-sync.js; uses
 * C.api (createFloatWindow, floatCadPushScene, floatCadGetScene, closeAllFloats,
 * onFloatCadScene, onFloatCadSim), looked up when used.
 */
(function (C) {
  'use strict';

  const ORIGIN = 'main';
  const TAG = '[float-live]';
  const LOAD_FLUSH_MS = 500;

  const kinds = new Map(); // kind -> main-side adapter, in registration order
  const records = new Map(); // label -> link record
  const installed = new Set(); // kinds whose `install` has run
  let hooksInstalled = false;

  const api = () => C.api || {};

  function registerKind(kind, adapter) {
    if (!kind || !adapter) return;
    if (kinds.has(kind)) throw new Error(`Vantrel: float kind "${kind}" is already registered`);
    kinds.set(kind, adapter);
  }

  function kindFor(item) {
    if (!item) return null;
    for (const [kind, adapter] of kinds) {
      let ok = false;
      try { ok = Boolean(adapter.canFloat(item)); } catch (err) { ok = false; }
      if (ok) return kind;
    }
    return null;
  }

  function scheduleAll() {
    for (const rec of records.values()) rec.link.schedule();
  }

  function flushAll() {
    return Promise.all(Array.from(records.values(), (rec) => rec.link.flush()));
  }

  function installHooks() {
    if (hooksInstalled) return;
    hooksInstalled = true;
    C.wrap('pushUndo', (previous) => function pushUndo(...args) {
      const out = previous.apply(this, args);
      scheduleAll();
      return out;
    });
    C.wrap('markDirty', (previous) => function markDirty(...args) {
      const out = previous.apply(this, args);
      if (!C._floatApplying) scheduleAll();
      return out;
    });
    // The float gets the last state before its source page goes.
    C.wrap('loadPage', (previous) => async function loadPage(...args) {
      if (records.size) {
        await Promise.race([flushAll(), new Promise((r) => setTimeout(r, LOAD_FLUSH_MS))]);
      }
      return previous.apply(this, args);
    });
  }

  function startWatch(rec) {
    if (rec.unwatch || !rec.item || typeof rec.adapter.watch !== 'function') return;
    try {
      const stop = rec.adapter.watch(rec.item, () => rec.link.schedule());
      rec.unwatch = typeof stop === 'function' ? stop : null;
    } catch (err) {
      console.warn(`${TAG} watch failed`, rec.kind, err);
    }
  }

  function stopWatch(rec) {
    if (!rec.unwatch) return;
    try { rec.unwatch(); } catch (err) { /* the watcher is gone either way */ }
    rec.unwatch = null;
  }

  function makeRecord(label, kind, adapter, item) {
    const rec = { label, kind, adapter, item, unwatch: null, link: null };
    rec.link = C.floatSync.createLink({
      origin: ORIGIN,
      tag: `${TAG} ${kind}`,
      adapter: {
        capture: () => adapter.capture(rec.item),
        apply: (body, info) => adapter.apply(rec.item, body, info),
        editing: () => Boolean(rec.item && typeof adapter.editing === 'function' && adapter.editing(rec.item)),
      },
      push: (payload) => {
        const push = api().floatCadPushScene;
        return typeof push === 'function' ? push({ id: label, ...payload }) : Promise.resolve(null);
      },
      get: () => {
        const get = api().floatCadGetScene;
        return typeof get === 'function' ? get(label) : Promise.resolve(null);
      },
    });
    // The fields a link record shows, read from the engine.
    Object.defineProperties(rec, {
      lastApplied: { get: () => rec.link.lastApplied, enumerable: true },
      lastJson: { get: () => rec.link.agreed, enumerable: true },
      applying: { get: () => rec.link.applying, enumerable: true },
      pending: { get: () => rec.link.pending, enumerable: true },
    });
    return rec;
  }

  async function open(item, sourcePage) {
    const kind = kindFor(item);
    const create = api().createFloatWindow;
    if (!kind || typeof create !== 'function') return null;
    const adapter = kinds.get(kind);
    installHooks();
    if (!installed.has(kind) && typeof adapter.install === 'function') {
      installed.add(kind);
      try { adapter.install(); } catch (err) { console.warn(`${TAG} install failed`, kind, err); }
    }
    let size;
    let extra = null;
    try {
      size = adapter.size(item) || {};
      if (typeof adapter.openExtra === 'function') extra = adapter.openExtra(item) || null;
    } catch (err) {
      console.warn(`${TAG} could not size the float`, kind, err);
      return null;
    }
    const label = await create('', { width: size.width, height: size.height, page: sourcePage, kind });
    if (typeof label !== 'string' || !label) return null;
    const rec = makeRecord(label, kind, adapter, item);
    records.set(label, rec);
    startWatch(rec);
    await rec.link.flush(extra && extra.simTransfer ? { simTransfer: extra.simTransfer } : undefined);
    return label;
  }

  function onScene(packet) {
    if (!packet || !packet.id) return;
    const rec = records.get(packet.id);
    if (!rec) return;
    rec.link.receive(packet);
  }

  function onSim(claim) {
    if (!claim || claim.origin === ORIGIN) return;
    const rec = records.get(claim.id);
    if (!rec || !rec.item || typeof rec.adapter.onSim !== 'function') return;
    try { rec.adapter.onSim(rec.item, claim); } catch (err) { console.warn(`${TAG} sim claim failed`, rec.kind, err); }
  }

  function detach(label) {
    const rec = records.get(label);
    if (!rec) return;
    rec.link.detach();
    stopWatch(rec);
    rec.item = null;
  }

  function attach(label, item) {
    const rec = records.get(label);
    if (!rec || !item) return Promise.resolve();
    rec.item = item;
    startWatch(rec);
    return rec.link.attach();
  }

  // The float has closed: its last state was already taken, so nothing more goes out.
  function forget(label) {
    const rec = records.get(label);
    if (!rec) return;
    rec.link.cancelTimer();
    rec.link.closed = true;
    stopWatch(rec);
    records.delete(label);
  }

  C.floatLive = {
    ORIGIN,
    registerKind,
    kindFor,
    open,
    has: (label) => records.has(label),
    recFor: (label) => records.get(label) || null,
    idsFor: (item) => Array.from(records.values()).filter((r) => item && r.item === item).map((r) => r.label),
    detach,
    attach,
    forget,
    flushAll,
    _kinds: kinds,
  };

  // Floats from before a reload of this page could never sync again.
  if (typeof api().closeAllFloats === 'function') {
    Promise.resolve().then(() => api().closeAllFloats()).catch(() => {});
  }
  if (typeof api().onFloatCadScene === 'function') api().onFloatCadScene(onScene);
  if (typeof api().onFloatCadSim === 'function') api().onFloatCadSim(onSim);
})(window.Vantrel);
