/*
 * The Float command: registers C.floatSelectedItem, its "Float" context-menu entry (exactly one
 * selected item that has no float yet) and the float tracking behind it. An item with a live
 * kind (C.floatLive) floats live; any other item floats as a picture that, while its Live
 * toggle is on, is taken again when the item changes (at most every 400 ms, one capture at a
 * time for all floats, a 1 s poll for items that paint without changing their elements). When
 * the item leaves the page, a page switch detaches its float, a reload of the same page
 * rebinds it, and a deleted item closes it; `vantrel:pageloaded` rebinds floats of the page
 * shown. Handles the host's float-window-closed, float-live-changed and float-navigate-to-page.
 * Adds "item-float" to C.wrapCommands when present; C.floatWindows.canFloatSelection tells the
 * menus when Float applies. Uses C.itemRaster, C.floatLive, C.findItemById, C.goToPage,
 * C.getActivePagesRoot and C.showToast, looked up when used.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const MIN_FRAME_MS = 400;
  const CHANGE_DEBOUNCE_MS = 250;
  const ANIMATED_POLL_MS = 1000;
  const OPEN_SETTLE_MS = 150;
  const FRAME_SETTLE_MS = 40;
  const PAINTING = 'canvas, video, webview, iframe';
  const RECHECK_MS = 300;

  const floatOf = new WeakMap(); // wrapper element -> label
  const records = new Map(); // label -> { el, item, id, page, root, live }
  const liveSet = new Set();
  const frameTimers = new Map();
  const observers = new Map();
  const changedWhileBusy = new Set();
  const lastCapture = new Map();
  const pendingGone = [];
  let busy = false;
  let poll = null;

  const api = () => C.api || {};
  const pageNow = () => Number(C.state && C.state.currentPageNumber) || 1;
  const rootNow = () => (typeof C.getActivePagesRoot === 'function' ? C.getActivePagesRoot() || '' : '');

  function captureOptions(delayMs) {
    return { cleanRender: 'cad-sheet', domFallback: false, minSize: 1, delayMs };
  }

  async function capture(item, delayMs) {
    if (!C.itemRaster || typeof C.itemRaster.capture !== 'function') return null;
    try { return await C.itemRaster.capture(item, captureOptions(delayMs)); } catch (err) { return null; }
  }

  function selectedOne() {
    const sel = C.state && C.state.selectedItems;
    if (!sel || sel.size !== 1) return null;
    const item = sel.values().next().value;
    return item && item.el ? item : null;
  }

  function track(label, item, page) {
    records.set(label, { el: item.el, item, id: item.id, page, root: rootNow() });
    floatOf.set(item.el, label);
  }

  async function openBitmap(item, page) {
    const shot = await capture(item, OPEN_SETTLE_MS);
    if (!shot || !shot.dataUrl) {
      console.warn('Float: failed to capture item region');
      return null;
    }
    const create = api().createFloatWindow;
    if (typeof create !== 'function') return null;
    const label = await create(shot.dataUrl, { width: shot.width, height: shot.height, page, live: true });
    if (typeof label !== 'string' || !label) return null;
    track(label, item, page);
    setLive(label, true);
    return label;
  }

  async function floatSelectedItem() {
    const item = selectedOne();
    if (!item || floatOf.has(item.el)) return null;
    const page = pageNow();
    const live = C.floatLive;
    if (live && live.kindFor(item)) {
      const label = await live.open(item, page);
      if (label) {
        track(label, item, page);
        return label;
      }
      if (typeof C.showToast === 'function') C.showToast('Live float failed; using screenshot', { type: 'warn' });
      return openBitmap(item, page);
    }
    // The capture has nothing to restore: the item leaves the selection for good.
    item.el.classList.remove('selected');
    if (typeof C.deselectAll === 'function') C.deselectAll();
    else C.state.selectedItems.clear();
    return openBitmap(item, page);
  }

  // ---------------------------------------------------------------------------------------
  // Live refresh of bitmap floats

  function scheduleFrame(label) {
    if (!liveSet.has(label) || frameTimers.has(label)) return;
    const since = Date.now() - (lastCapture.get(label) || 0);
    const wait = Math.max(CHANGE_DEBOUNCE_MS, MIN_FRAME_MS - since);
    frameTimers.set(label, setTimeout(() => {
      frameTimers.delete(label);
      captureFrame(label);
    }, wait));
  }

  async function captureFrame(label) {
    const rec = records.get(label);
    if (!rec || !rec.el || !rec.item || !liveSet.has(label)) return;
    if (busy) {
      changedWhileBusy.add(label);
      return;
    }
    busy = true;
    lastCapture.set(label, Date.now());
    try {
      const shot = await capture(rec.item, FRAME_SETTLE_MS);
      if (shot && shot.dataUrl && liveSet.has(label) && typeof api().updateFloatWindow === 'function') {
        await api().updateFloatWindow(label, shot.dataUrl, { width: shot.width, height: shot.height, page: pageNow() });
      }
    } finally {
      busy = false;
      const again = Array.from(changedWhileBusy);
      changedWhileBusy.clear();
      again.forEach(scheduleFrame);
    }
  }

  function watch(label) {
    const rec = records.get(label);
    if (!rec || !rec.el || observers.has(label)) return;
    const observer = new global.MutationObserver((list) => {
      // The capture itself toggles the wrapper's selection mark.
      if (list.every((m) => m.type === 'attributes' && m.target === rec.el && m.attributeName === 'class')) return;
      scheduleFrame(label);
    });
    observer.observe(rec.el, { childList: true, characterData: true, subtree: true, attributes: true });
    observers.set(label, observer);
    if (rec.item && typeof rec.item.setAfterRenderHook === 'function') {
      rec.item.setAfterRenderHook(() => { if (liveSet.has(label)) scheduleFrame(label); });
    }
  }

  function unwatch(label) {
    const observer = observers.get(label);
    if (observer) observer.disconnect();
    observers.delete(label);
    const timer = frameTimers.get(label);
    if (timer) clearTimeout(timer);
    frameTimers.delete(label);
    const rec = records.get(label);
    if (rec && rec.item && typeof rec.item.setAfterRenderHook === 'function') rec.item.setAfterRenderHook(null);
  }

  function syncPoll() {
    if (liveSet.size && !poll) {
      poll = setInterval(() => {
        for (const label of liveSet) {
          const rec = records.get(label);
          if (rec && rec.el && rec.el.querySelector(PAINTING)) scheduleFrame(label);
        }
      }, ANIMATED_POLL_MS);
    } else if (!liveSet.size && poll) {
      clearInterval(poll);
      poll = null;
    }
  }

  function setLive(label, on) {
    if (!records.has(label)) return;
    if (on) {
      liveSet.add(label);
      watch(label);
      syncPoll();
      scheduleFrame(label);
    } else {
      liveSet.delete(label);
      unwatch(label);
      syncPoll();
    }
  }

  // ---------------------------------------------------------------------------------------
  // Tracking

  function forgetFloat(label) {
    if (C.floatLive) C.floatLive.forget(label);
    unwatch(label);
    liveSet.delete(label);
    changedWhileBusy.delete(label);
    lastCapture.delete(label);
    const rec = records.get(label);
    if (rec && rec.el && floatOf.get(rec.el) === label) floatOf.delete(rec.el);
    records.delete(label);
    syncPoll();
  }

  function detachFloat(label) {
    const rec = records.get(label);
    if (!rec) return;
    unwatch(label);
    rec.item = null;
    rec.el = null;
    if (C.floatLive && C.floatLive.has(label)) C.floatLive.detach(label);
  }

  function rebind(label, item) {
    const rec = records.get(label);
    if (!rec || !item || !item.el) return;
    rec.item = item;
    rec.el = item.el;
    floatOf.set(item.el, label);
    if (C.floatLive && C.floatLive.has(label)) C.floatLive.attach(label, item);
    if (liveSet.has(label)) {
      watch(label);
      scheduleFrame(label);
    }
  }

  function wrappersIn(node) {
    if (!node || node.nodeType !== 1) return [];
    const list = floatOf.has(node) ? [node] : [];
    if (node.querySelectorAll) node.querySelectorAll('.selectable-item').forEach((el) => { if (floatOf.has(el)) list.push(el); });
    return list;
  }

  function itemLeft(el, again) {
    const label = floatOf.get(el);
    const rec = records.get(label);
    if (!rec || rec.el !== el) {
      floatOf.delete(el);
      return;
    }
    if (pageNow() !== rec.page || rootNow() !== rec.root) {
      floatOf.delete(el);
      detachFloat(label);
      return;
    }
    const now = typeof C.findItemById === 'function' ? C.findItemById(rec.id) : null;
    if (now && now.el && now.el !== el) {
      floatOf.delete(el);
      detachFloat(label);
      rebind(label, now);
      return;
    }
    if (now && now.el === el) return;
    // An item put back by undo comes back a moment later under the same id.
    if (!again) {
      setTimeout(() => itemLeft(el, true), RECHECK_MS);
      return;
    }
    floatOf.delete(el);
    if (typeof api().closeFloatWindow === 'function') api().closeFloatWindow(label);
    forgetFloat(label);
  }

  function decideGone() {
    const gone = pendingGone.splice(0);
    gone.forEach((el) => { if (!el.isConnected) itemLeft(el, false); });
  }

  function observeLayer() {
    const layer = C.dom && C.dom.fileLayer;
    if (!layer) return;
    new global.MutationObserver((list) => {
      list.forEach((m) => m.removedNodes.forEach((n) => pendingGone.push(...wrappersIn(n))));
      // A page being loaded is decided on once it has loaded.
      if (pendingGone.length && !(C.state && C.state.isLoading)) setTimeout(decideGone, 0);
    }).observe(layer, { childList: true, subtree: true });
  }

  doc.addEventListener('vantrel:pageloaded', () => {
    decideGone();
    const root = rootNow();
    const page = pageNow();
    for (const [label, rec] of records) {
      if (rec.item || rec.root !== root || rec.page !== page) continue;
      const item = typeof C.findItemById === 'function' ? C.findItemById(rec.id) : null;
      if (item) rebind(label, item);
    }
  });

  if (typeof C.registerContextMenuProvider === 'function') {
    C.registerContextMenuProvider(() => {
      if (!C.floatWindows.canFloatSelection()) return [];
      return [{ label: 'Float', action: () => floatSelectedItem() }];
    });
  }

  if (typeof api().onFloatWindowClosed === 'function') api().onFloatWindowClosed((label) => forgetFloat(label));
  if (typeof api().onFloatLiveChanged === 'function') {
    api().onFloatLiveChanged((p) => { if (p && p.id) setLive(p.id, Boolean(p.live)); });
  }
  if (typeof api().onFloatNavigateToPage === 'function') {
    api().onFloatNavigateToPage((n) => {
      if (Number.isInteger(n) && n >= 1 && typeof C.goToPage === 'function') C.goToPage(n);
    });
  }
  observeLayer();
  // The command catalogue's entry, for user menus.
  if (C.wrapCommands && typeof C.wrapCommands.register === 'function' && !C.wrapCommands.get('item-float')) {
    C.wrapCommands.register({ id: 'item-float', label: 'Float', scope: 'item', run: () => floatSelectedItem() });
  }

  C.floatSelectedItem = floatSelectedItem;
  C.floatWindows = {
    records,
    // The Float command has something to do: exactly one selected item, not floated yet.
    canFloatSelection: () => {
      const item = selectedOne();
      return Boolean(item && !floatOf.has(item.el));
    },
    isFloated: (item) => Boolean(item && item.el && floatOf.has(item.el)),
    setLive,
    forget: forgetFloat,
  };
})(window.Vantrel, window);
