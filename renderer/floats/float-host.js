/*
 * The reduced core of a float page: creates window.Vantrel when missing and gives it the members
 * an item's own modules use in place of the canvas core (dom, state, api, the item type,
 * selectable, inspector and context-menu registries, markDirty, no-op page services), plus
 * C.wireFloatChrome, which wires the chrome strip's close and source buttons and moves the
 * window by the strip. A float boot sets C._floatOnDirty, C._floatApplying,
 * C._floatRefreshInspector and C._floatOnResize. Needs window.floatAPI when the chrome is wired.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel = global.Vantrel || {};
  const doc = global.document;
  const noop = () => {};

  const hostEl = () => doc.querySelector('[data-float-host]');

  C.dom = {
    fileLayer: hostEl(),
    container: doc.getElementById('float-root') || doc.body,
    canvas: doc.createElement('canvas'),
    marqueeRect: doc.createElement('div'),
  };
  C.state = {
    selectedItems: new Set(),
    selectableItems: [],
    currentTool: 'select',
    zoom: 1,
    isDirty: false,
    isLoading: false,
    isUndoRedoing: false,
    overlayMode: false,
    nextItemId: 1,
    lastMouseX: 0,
    lastMouseY: 0,
    activeTextBox: null,
  };
  C.api = global.electronAPI || {};
  C.SEP = /win/i.test((global.navigator && global.navigator.platform) || '') ? '\\' : '/';

  C.itemTypes = {};
  C.registerItemType = function registerItemType(type, handler) {
    C.itemTypes[type] = handler || {};
  };
  C.customTools = {};
  C.registerCustomTool = noop;
  C._floatContextProviders = [];
  C.registerContextMenuProvider = function registerContextMenuProvider(provider) {
    if (typeof provider === 'function') C._floatContextProviders.push(provider);
  };

  C.generateId = function generateId(type) {
    const id = `${type || 'item'}_${C.state.nextItemId}`;
    C.state.nextItemId += 1;
    return id;
  };
  C.modKey = (e) => Boolean(e && (e.ctrlKey || e.metaKey));
  C.modKeyForWheel = C.modKey;

  C.createSelectableWrapper = function createSelectableWrapper(x, y, w, h) {
    const el = doc.createElement('div');
    el.className = 'selectable-item float-host-item';
    el.style.position = 'absolute';
    el.style.left = `${x === undefined ? 0 : x}px`;
    el.style.top = `${y === undefined ? 0 : y}px`;
    el.style.width = `${w === undefined ? 600 : w}px`;
    el.style.height = `${h === undefined ? 400 : h}px`;
    el.style.zIndex = '1';
    return el;
  };

  C.registerSelectable = function registerSelectable(wrapper, type, extraData, id) {
    const extra = extraData || {};
    const px = (prop) => ({
      get: () => parseFloat(wrapper.style[prop]) || 0,
      set: (v) => { wrapper.style[prop] = `${v}px`; },
      enumerable: true,
    });
    const item = { el: wrapper, type };
    Object.defineProperties(item, { x: px('left'), y: px('top'), w: px('width'), h: px('height') });
    Object.keys(extra).forEach((k) => { if (k !== 'id') item[k] = extra[k]; });
    item.id = extra.id || id || C.generateId(type);
    C.state.selectableItems.push(item);
    return item;
  };
  C.findItemById = (id) => C.state.selectableItems.find((it) => it.id === id) || null;

  C.markDirty = function markDirty() {
    if (C.state.isLoading || C._floatApplying) return;
    C.state.isDirty = true;
    if (typeof C._floatOnDirty === 'function') C._floatOnDirty();
  };

  ['updateContentBounds', 'updateConnections', 'syncSelectionBbox', 'resetPasteGrid',
    'hidePageSaying', 'showInfoWindow', 'hideInfoWindow'].forEach((name) => { C[name] = noop; });
  C.registerDuzurIzu = () => noop;
  C.getConnectionsToItem = () => [];
  C.getMinFloatingTop = () => 0;
  C.snapshotItem = () => null;
  C.toContentCoords = function toContentCoords(clientX, clientY) {
    const host = hostEl();
    const r = host ? host.getBoundingClientRect() : { left: 0, top: 0 };
    return { x: clientX - r.left, y: clientY - r.top };
  };

  const inspectors = {};
  C.registerInspector = function registerInspector(type, provider) { inspectors[type] = provider; };
  C.getInspector = (type) => inspectors[type] || null;
  C.refreshInfoWindow = function refreshInfoWindow() {
    if (typeof C._floatRefreshInspector === 'function') C._floatRefreshInspector();
  };
  if (typeof C.showToast !== 'function') {
    C.showToast = (message) => console.log('[float]', message);
  }

  // The chrome strip: close (after `beforeClose`), show the source, move the window.
  C.wireFloatChrome = function wireFloatChrome(options) {
    const o = options || {};
    const api = global.floatAPI || {};
    const chrome = doc.getElementById('float-chrome');
    const closeBtn = doc.getElementById('close-btn');
    const sourceBtn = doc.getElementById('source-btn');
    if (closeBtn) {
      closeBtn.addEventListener('click', async () => {
        if (typeof o.beforeClose === 'function') {
          try { await o.beforeClose(); } catch (err) { /* closing goes on */ }
        }
        if (typeof api.closeWindow === 'function') api.closeWindow();
      });
    }
    if (sourceBtn) sourceBtn.addEventListener('click', () => { if (typeof api.goToSource === 'function') api.goToSource(); });
    if (!chrome || typeof api.getBounds !== 'function' || typeof api.setBounds !== 'function') return;
    let drag = null;
    chrome.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || (e.target && e.target.closest && e.target.closest('button'))) return;
      // The editor gives up the focus, as a click anywhere outside it does.
      if (doc.activeElement && doc.activeElement !== doc.body && doc.activeElement.blur) doc.activeElement.blur();
      drag = { x: e.screenX, y: e.screenY, bounds: null };
      const mine = drag;
      try { chrome.setPointerCapture(e.pointerId); } catch (err) { /* no capture: moves still come */ }
      Promise.resolve(api.getBounds()).then((b) => { if (drag === mine) mine.bounds = b; });
    });
    chrome.addEventListener('pointermove', (e) => {
      if (!drag || !drag.bounds) return;
      const b = drag.bounds;
      api.setBounds({ x: b.x + (e.screenX - drag.x), y: b.y + (e.screenY - drag.y), width: b.width, height: b.height });
    });
    const end = (e) => {
      if (!drag) return;
      drag = null;
      try { chrome.releasePointerCapture(e.pointerId); } catch (err) { /* already released */ }
    };
    chrome.addEventListener('pointerup', end);
    chrome.addEventListener('pointercancel', end);
  };
})(window);
