/*
 * DuzurIzu engagement: the one router that decides which box holding a whole tool owns the
 * keyboard and the pointer. Registers C.registerDuzurIzu (returns the unregister function),
 * the read-only C.activeDuzurIzu, C.setActiveDuzurIzu, C.clearActiveDuzurIzu,
 * C.isDuzurIzuEngaged and C.isInsideActiveDuzurIzu, and fires `vantrel-active-duzurizu-change`
 * on the window at every change. Every registered wrapper gets a transparent shield that takes
 * the pointer while the box is not engaged; a second click on a selected box engages it, two
 * background clicks in a row, Escape, the toolbar or another box release it. While engaged,
 * Ctrl+Z and redo reach the page's history only when its newest record belongs to the box.
 * A wrapper that left the document is released at the next routed event, and clearing the
 * page releases too, so the page never stays deaf to keys. While engaged with nothing
 * focused, scroll keys nobody took do not scroll the page under the box.
 * Needs core.js; uses C.topSelectableAtPainted, C.resizeCursors, C.peekUndo, C.peekRedo,
 * C.undoRecordOwnerIds, C.flushPendingItemState, C.handleEditCommand, C.showToast,
 * C.attachCompactInspectorDock, C.wrapCompactInspectorBody, C.powerEmbed and
 * C.exitVedavedFullscreen when present, each looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const CHANGE_EVENT = 'vantrel-active-duzurizu-change';
  const HINT_MS = 1600;
  const KIND_LABELS = {
    cad2d: 'CAD box',
    schematic: 'schematic',
    spreadsheet: 'spreadsheet',
    vantrelperfect: 'document',
    webbrowser: 'browser',
    termcmd: 'terminal',
  };
  // Kinds and item types that keep an inspector dock of their own.
  const OWN_DOCK = ['schematic', 'cad2d', 'stock'];
  const CHROME_CLASSES = ['duzurizu-shield', 'file-preview-toggle', 'resize-handle', 'fill-skin',
    'frame-skin', 'compact-insp-strip', 'compact-insp-body-row'];
  const BACKGROUND_IDS = ['zoom-wrapper', 'zoom-spacer', 'canvas-scroll'];
  const BACKGROUND_DOM_KEYS = ['fileLayer', 'canvas', 'container'];
  const KEEPS_ENGAGEMENT = '.info-window, #wizard-window';
  const TOOLBARS = '#toolbar, #drawing-palette';
  const TYPING_TAGS = ['INPUT', 'TEXTAREA', 'SELECT'];
  const SCROLL_KEYS = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown', 'Home', 'End'];

  const doc = global.document;
  const registry = new WeakMap();
  let active = null;
  let pendingCanvasReclaim = false;
  const lastHint = { text: '', at: -Infinity };

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function kindLabel(kind) {
    return Object.prototype.hasOwnProperty.call(KIND_LABELS, kind) ? KIND_LABELS[kind] : 'box';
  }

  function scopeHintText(command, kind) {
    return `Nothing to ${command} in this ${kindLabel(kind)} - press Esc to ${command} page actions.`;
  }

  // 'undo', 'redo' or null for a key press.
  function undoCommandOf(e) {
    if (!e || !(e.ctrlKey || e.metaKey) || e.altKey) return null;
    const key = String(e.key || '').toLowerCase();
    if (key === 'z') return e.shiftKey ? 'redo' : 'undo';
    if (key === 'y' && !e.shiftKey) return 'redo';
    return null;
  }

  function isEscape(e) {
    return e.key === 'Escape' || e.key === 'Esc';
  }

  function classText(el) {
    return (el && typeof el.getAttribute === 'function' && el.getAttribute('class')) || '';
  }

  function isChrome(el) {
    return CHROME_CLASSES.some((c) => el.classList.contains(c)) || classText(el).indexOf('-grip') >= 0;
  }

  function elementOf(target) {
    if (!target) return null;
    if (target.nodeType === 1) return target;
    return target.nodeType === 3 ? target.parentElement : null;
  }

  function closest(el, selector) {
    return el && typeof el.closest === 'function' ? el.closest(selector) : null;
  }

  // The nearest ancestor (itself included) matching a selector; a broken selector matches nothing.
  function closestSafe(el, selector) {
    try {
      return closest(el, selector);
    } catch (err) {
      return null;
    }
  }

  // ---------------------------------------------------------------------------------------
  // Change event

  function fireChange(prev, next, reason) {
    let event;
    try {
      event = new global.CustomEvent(CHANGE_EVENT, { detail: { prev, next, reason } });
    } catch (err) {
      return;
    }
    try {
      global.dispatchEvent(event);
    } catch (err) {
      console.error(`Vantrel: a listener of ${CHANGE_EVENT} failed`, err);
    }
  }

  // ---------------------------------------------------------------------------------------
  // Engagement

  C.setActiveDuzurIzu = function setActiveDuzurIzu(wrapperEl, opts) {
    const record = wrapperEl ? registry.get(wrapperEl) : null;
    if (!record) return false;
    if (active === record) return true;
    pendingCanvasReclaim = false;
    const prev = active;
    if (prev) prev.wrapperEl.classList.remove('duzurizu-engaged');
    active = record;
    record.wrapperEl.classList.add('duzurizu-engaged');
    fireChange(prev, record, (opts && opts.reason) || 'set');
    const embeds = C.powerEmbed;
    if (embeds && typeof embeds.scheduleAll === 'function') {
      try {
        embeds.scheduleAll();
      } catch (err) {
        console.error('Vantrel: embedded views could not be placed', err);
      }
    }
    return true;
  };

  C.clearActiveDuzurIzu = function clearActiveDuzurIzu(reason) {
    pendingCanvasReclaim = false;
    if (!active) return false;
    const prev = active;
    prev.wrapperEl.classList.remove('duzurizu-engaged');
    active = null;
    fireChange(prev, null, reason || 'clear');
    return true;
  };

  C.isDuzurIzuEngaged = function isDuzurIzuEngaged(wrapperEl) {
    return Boolean(active && wrapperEl && active.wrapperEl === wrapperEl);
  };

  C.isInsideActiveDuzurIzu = function isInsideActiveDuzurIzu(target) {
    if (!active) return false;
    const wrapper = closest(elementOf(target), '.duzurizu-wrapper');
    return Boolean(wrapper) && wrapper === active.wrapperEl;
  };

  // Read-only: strict code that assigns to it must not throw, so the setter ignores the write.
  Object.defineProperty(C, 'activeDuzurIzu', {
    enumerable: true,
    configurable: false,
    get() { return active; },
    set() {},
  });

  // An engaged wrapper that left the document would leave the page deaf to keys.
  function releaseIfGone() {
    if (active && !active.wrapperEl.isConnected) C.clearActiveDuzurIzu('wrapperGone');
  }

  // ---------------------------------------------------------------------------------------
  // Registration: shield and compact inspector dock

  function makeShield(record) {
    const shield = doc.createElement('div');
    shield.className = 'duzurizu-shield';
    // Unengaged, a wheel over the box neither scrolls the page nor reaches the box; the
    // command modifier passes so the page keeps its zoom gesture.
    shield.addEventListener('wheel', (e) => {
      if (active === record) return;
      const zoomKey = typeof C.modKeyForWheel === 'function' ? C.modKeyForWheel(e) : (e.ctrlKey || e.metaKey);
      if (zoomKey) return;
      e.preventDefault();
      e.stopPropagation();
    }, { passive: false });
    record.wrapperEl.appendChild(shield);
    return shield;
  }

  function directChildren(wrapper) {
    return Array.prototype.slice.call(wrapper.children);
  }

  function installDock(record, item) {
    const attach = C.attachCompactInspectorDock;
    const wrapBody = C.wrapCompactInspectorBody;
    if (typeof attach !== 'function' || typeof wrapBody !== 'function' || !item || !doc) return;
    if (OWN_DOCK.indexOf(record.kind) >= 0 || OWN_DOCK.indexOf(item.type) >= 0) return;
    const wrapper = record.wrapperEl;

    let grip = directChildren(wrapper).find((el) => classText(el).indexOf('-grip') >= 0) || null;
    if (!grip) {
      grip = doc.createElement('div');
      grip.className = 'compact-insp-strip';
      grip.title = 'Drag to move';
      const first = directChildren(wrapper).find((el) => !isChrome(el)) || null;
      wrapper.insertBefore(grip, first);
    }

    const style = typeof global.getComputedStyle === 'function' ? global.getComputedStyle(wrapper) : null;
    const display = style ? style.display : '';
    if (['flex', 'inline-flex', 'grid'].indexOf(display) < 0) wrapper.classList.add('compact-insp-host-flex');

    let bodyRow = directChildren(wrapper).find((el) => el.classList.contains('compact-insp-body-row')) || null;
    if (!bodyRow) {
      bodyRow = wrapBody(wrapper, directChildren(wrapper).filter((el) => !isChrome(el))) || null;
      const gap = style ? style.gap : '';
      if (bodyRow && gap && gap !== 'normal' && gap !== '0px') {
        const main = bodyRow.querySelector('.compact-insp-main');
        if (main) main.style.gap = gap;
      }
    }
    if (!bodyRow) return;

    const handler = (C.itemTypes && C.itemTypes[item.type]) || {};
    const min = handler.minSize || {};
    attach({ item, wrapper, grip, bodyRow, minW: Number(min.w) || 40, minH: Number(min.h) || 30 });

    const selectors = record.interiorSelectors;
    if (selectors.length && selectors.indexOf('.compact-inspector-pane') < 0) selectors.push('.compact-inspector-pane');
  }

  const noop = function unregister() {};

  C.registerDuzurIzu = function registerDuzurIzu(wrapperEl, opts) {
    if (!wrapperEl || typeof wrapperEl !== 'object' || !wrapperEl.classList) return noop;
    if (registry.has(wrapperEl)) throw new Error('Vantrel: this DuzurIzu wrapper is already registered');
    const o = opts && typeof opts === 'object' ? opts : {};
    const record = {
      wrapperEl,
      kind: (typeof o.kind === 'string' && o.kind) || wrapperEl.classList[0] || 'duzurizu',
      interiorSelectors: Array.isArray(o.interior) ? o.interior.filter((s) => typeof s === 'string' && s) : [],
      item: o.item || null,
      oneStroke: Boolean(o.oneStroke),
      shieldEl: null,
    };
    registry.set(wrapperEl, record);
    wrapperEl.classList.add('duzurizu-wrapper');
    try {
      record.shieldEl = makeShield(record);
    } catch (err) {
      console.warn('Vantrel: the engagement shield could not be built', err);
    }
    try {
      installDock(record, record.item);
    } catch (err) {
      console.warn('Vantrel: the compact inspector dock could not be installed', err);
    }

    return function unregister() {
      if (registry.get(wrapperEl) !== record) return;
      registry.delete(wrapperEl);
      if (record.shieldEl && record.shieldEl.parentNode) record.shieldEl.parentNode.removeChild(record.shieldEl);
      wrapperEl.classList.remove('duzurizu-wrapper', 'duzurizu-engaged');
      const item = record.item;
      if (item && typeof item._compactInspTeardown === 'function') {
        try {
          item._compactInspTeardown();
        } catch (err) {
          console.warn('Vantrel: the compact inspector dock could not be taken down', err);
        }
      }
      if (active === record) C.clearActiveDuzurIzu('wrapperGone');
    };
  };

  // ---------------------------------------------------------------------------------------
  // Pointer router

  // The registered box whose interior the target lies in, or null.
  function interiorHit(target) {
    const el = elementOf(target);
    const wrapper = closest(el, '.duzurizu-wrapper');
    if (!wrapper || wrapper.classList.contains('item-shaded')) return null;
    const record = registry.get(wrapper);
    if (!record) return null;
    if (record.shieldEl && record.shieldEl.contains(el)) return record;
    const inside = (found) => Boolean(found) && wrapper.contains(found);
    if (!record.interiorSelectors.length) return inside(closest(el, '.resize-handle')) ? null : record;
    return record.interiorSelectors.some((sel) => inside(closestSafe(el, sel))) ? record : null;
  }

  function isSelected(record) {
    if (record.item) return C.state.selectedItems.has(record.item);
    return record.wrapperEl.classList.contains('selected');
  }

  // Below 100 % zoom a box's layout stays full size while its picture shrinks: a press on the
  // engaged box's layout where nothing is painted is a press on the page.
  function isPaintedMiss(record, e, el) {
    if (record !== active || typeof C.topSelectableAtPainted !== 'function') return false;
    if (closest(el, '.rotate-handle')) return false;
    const cursors = C.resizeCursors;
    if (cursors && typeof cursors.detectResizeZone === 'function' && cursors.detectResizeZone(e.clientX, e.clientY)) {
      return false;
    }
    return !C.topSelectableAtPainted(e.clientX, e.clientY);
  }

  function isBackgroundSurface(target) {
    if (!target) return false;
    if (target === global || target === doc || target === doc.body) return true;
    if (target.nodeType === 1 && BACKGROUND_IDS.indexOf(target.id) >= 0) return true;
    return BACKGROUND_DOM_KEYS.some((key) => C.dom && C.dom[key] && C.dom[key] === target);
  }

  function backgroundStroke() {
    if (pendingCanvasReclaim) C.clearActiveDuzurIzu('background');
    else pendingCanvasReclaim = true;
  }

  function onPointerDown(e) {
    releaseIfGone();
    const el = elementOf(e.target);
    const hit = interiorHit(el);
    if (hit) {
      if (isPaintedMiss(hit, e, el)) {
        backgroundStroke();
        e.stopPropagation();
        return;
      }
      pendingCanvasReclaim = false;
      if (isSelected(hit) || hit.oneStroke) C.setActiveDuzurIzu(hit.wrapperEl, { reason: 'pointerdown' });
      else if (active && active !== hit) C.clearActiveDuzurIzu('otherDuzurIzu');
      return;
    }
    if (!active) return;
    if (closest(el, KEEPS_ENGAGEMENT) || closest(el, '.page-minimap')) return;
    if (closest(el, TOOLBARS)) {
      C.clearActiveDuzurIzu('toolbar');
      return;
    }
    if (isBackgroundSurface(e.target)) {
      backgroundStroke();
      return;
    }
    pendingCanvasReclaim = false;
    const wrapper = closest(el, '.duzurizu-wrapper');
    if (wrapper && wrapper !== active.wrapperEl) C.clearActiveDuzurIzu('otherDuzurIzu');
  }

  // ---------------------------------------------------------------------------------------
  // Key router and the undo scope

  function consume(e) {
    e.preventDefault();
    e.stopPropagation();
    e.stopImmediatePropagation();
  }

  function isTypingSurface(target) {
    const el = elementOf(target);
    if (!el) return false;
    if (TYPING_TAGS.indexOf(el.tagName) >= 0 || el.isContentEditable) return true;
    return Boolean(closest(el, '[contenteditable=""], [contenteditable="true"], .text-box'));
  }

  // The page's history is one stack: the chord reaches it only when its newest record
  // belongs to the engaged box.
  function scopeAllows(record, command) {
    const id = record.item ? record.item.id : undefined;
    if (id === undefined || id === null || id === '') return true;
    if (typeof C.peekUndo !== 'function' || typeof C.peekRedo !== 'function'
      || typeof C.undoRecordOwnerIds !== 'function') return true;
    if (typeof C.flushPendingItemState === 'function') C.flushPendingItemState();
    const top = command === 'undo' ? C.peekUndo() : C.peekRedo();
    if (!top) return true;
    const owners = C.undoRecordOwnerIds(top) || [];
    return owners.some((owner) => String(owner) === String(id));
  }

  function showScopeHint(command, kind) {
    const text = scopeHintText(command, kind);
    const now = Date.now();
    if (text === lastHint.text && now - lastHint.at < HINT_MS) return;
    lastHint.text = text;
    lastHint.at = now;
    if (typeof C.showToast === 'function') C.showToast(text, { type: 'info', duration: HINT_MS });
  }

  function onKeyDown(e) {
    releaseIfGone();
    const record = active;
    if (!record) return;
    if (isEscape(e)) {
      const exit = C.exitVedavedFullscreen;
      if (typeof exit === 'function' && exit()) {
        consume(e);
        return;
      }
      C.clearActiveDuzurIzu('escape');
      consume(e);
      return;
    }
    const command = undoCommandOf(e);
    if (!command || e.defaultPrevented || isTypingSurface(e.target)) return;
    if (typeof C.handleEditCommand !== 'function') return;
    consume(e);
    if (!scopeAllows(record, command)) {
      showScopeHint(command, record.kind);
      return;
    }
    C.handleEditCommand(command);
  }

  // With nothing focused, the browser scrolls the page's scroller on these keys when nobody
  // took them; while a box is engaged the page must not move under it. Runs last (window,
  // bubble phase), so the box and every element handler had their turn.
  function isScrollKey(e) {
    if (e.ctrlKey || e.metaKey || e.altKey) return false;
    return e.key === ' ' || e.key === 'Spacebar' || SCROLL_KEYS.indexOf(e.key) >= 0;
  }

  function onKeyDownLast(e) {
    if (!active || e.defaultPrevented || !isScrollKey(e)) return;
    if (e.target === doc.body || e.target === doc.documentElement || e.target === doc) e.preventDefault();
  }

  // ---------------------------------------------------------------------------------------
  // Wiring

  // Capture phase: the routers decide before any item's own handlers see the event.
  if (doc) {
    doc.addEventListener('pointerdown', onPointerDown, true);
    doc.addEventListener('keydown', onKeyDown, true);
    global.addEventListener('keydown', onKeyDownLast);
  }

  // A cleared page takes its boxes with it.
  C.wrap('clearPage', (previous) => function clearPage() {
    C.clearActiveDuzurIzu('wrapperGone');
    return previous.apply(this, arguments);
  });

  C._activeDuzurIzu = {
    kindLabel, scopeHintText, undoCommandOf, interiorHit, isBackgroundSurface, isTypingSurface,
    CHANGE_EVENT, HINT_MS, KIND_LABELS,
    get pendingCanvasReclaim() { return pendingCanvasReclaim; },
  };
})(window.Vantrel, window);
