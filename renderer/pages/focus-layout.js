/*
 * Focus layout: a lens over a page of DuzurIzues. The focused box grows to fill the visible
 * part of the page, every other box is drawn as a scaled thumbnail docked along one edge, and
 * turning the lens off snaps the real layout back. The lens never writes geometry: the real
 * positions and sizes are stashed when it turns on, saves, snapshots and copies read them
 * through C.focusLayout.realGeom (core-items.js builds every entry so), and nothing is pushed
 * to undo. Plain items stay where they are.
 *
 * Registers C.toggleFocusLayout, C.isFocusLayoutOn, C.setFocusLayoutStrategy, C.focusLayout
 * {realGeom, isFocused}, the toolbar button #btn-focus-layout and a context-menu block (only
 * while the page holds a box). The dock side is one preference for the machine; the wish to
 * have the lens on and the last focused box are kept per page, keyed by the page set and the
 * page number ("2" for root page 2, "bk_x:2" for page 2 of book bk_x), and the lens comes back
 * by itself when such a page loads again. Local storage: focusLayoutStrategy,
 * focusLayoutOnByPage, focusLayoutFocusByPage; anything unreadable there counts as empty.
 *
 * Needs core.js, core-pages.js and core-menus.js; uses C.isDuzurIzuItem (item-shade.js),
 * C.activeDuzurIzu, C.wrapInspector, C.getConnectionsToItem, C.getConnectionsFromItem,
 * C.updateConnections and C.updateContentBounds, looked up at the moment of use. The layout
 * itself (layoutBoxes) is pure and exported for tests.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const STRATEGIES = ['left', 'right', 'top', 'bottom'];
  const STRATEGY_LABELS = { left: 'Dock left', right: 'Dock right', top: 'Dock top', bottom: 'Dock bottom' };
  const MIN_W = 60;
  const MIN_H = 40;
  const PAD = 20;
  const GAP = 12;
  const STRIP = 180;
  // Clearance for the wrap inspector's chips, which hang 30 px outside a box's edges.
  const MARGIN = 44;
  const KEY_STRATEGY = 'focusLayoutStrategy';
  const KEY_ON = 'focusLayoutOnByPage';
  const KEY_FOCUS = 'focusLayoutFocusByPage';
  const BODY_CLASS = 'focus-layout-on';
  const BUTTON_ID = 'btn-focus-layout';

  // ---------------------------------------------------------------------------------------
  // Pure layout

  const fin = (v) => typeof v === 'number' && Number.isFinite(v);

  // The focused box's rectangle: the region, inset on the docked side when other boxes share
  // the view, and the box fitted into it keeping its aspect ratio, centred.
  function fitFocus(view, side, real, hasOthers) {
    const inset = { left: MARGIN, right: MARGIN, top: MARGIN, bottom: MARGIN };
    if (hasOthers) inset[side] = PAD + STRIP + MARGIN;
    const region = {
      x: view.x + inset.left,
      y: view.y + inset.top,
      w: Math.max(MIN_W, view.w - inset.left - inset.right),
      h: Math.max(MIN_H, view.h - inset.top - inset.bottom),
    };
    const aspect = fin(real.w) && fin(real.h) && real.w > 0 && real.h > 0 ? real.w / real.h : 1;
    let w = region.w;
    let h = Math.round(w / aspect);
    if (h > region.h) {
      h = region.h;
      w = Math.round(h * aspect);
    }
    w = Math.max(MIN_W, w);
    h = Math.max(MIN_H, h);
    return {
      x: Math.round(region.x + (region.w - w) / 2),
      y: Math.round(region.y + (region.h - h) / 2),
      w,
      h,
    };
  }

  // Equal cells along the docked edge, inside the view less the outer padding.
  function dockCells(view, side, count) {
    if (!count) return [];
    const inner = { x: view.x + PAD, y: view.y + PAD, w: view.w - 2 * PAD, h: view.h - 2 * PAD };
    const column = side === 'left' || side === 'right';
    const length = column ? inner.h : inner.w;
    const cell = Math.max(column ? MIN_H : MIN_W, Math.floor((length - GAP * (count - 1)) / count));
    const cells = [];
    for (let i = 0; i < count; i += 1) {
      const along = i * (cell + GAP);
      if (column) {
        const x = side === 'left' ? inner.x : inner.x + inner.w - STRIP;
        cells.push({ x, y: inner.y + along, w: STRIP, h: cell });
      } else {
        const y = side === 'top' ? inner.y : inner.y + inner.h - STRIP;
        cells.push({ x: inner.x + along, y, w: cell, h: STRIP });
      }
    }
    return cells;
  }

  // view {x, y, w, h} in page coordinates; focus {w, h} and others [{id, w, h}] in their real
  // sizes. Answers {focus: {x, y, w, h}, thumbs: [{id, x, y, scale, cell}]}: a thumbnail keeps
  // its real size, drawn at `scale` (never above 1) from its top-left corner, centred in its cell.
  function layoutBoxes(view, side, focus, others) {
    const s = STRATEGIES.indexOf(side) >= 0 ? side : 'left';
    const list = Array.isArray(others) ? others : [];
    const cells = dockCells(view, s, list.length);
    return {
      focus: focus ? fitFocus(view, s, focus, list.length > 0) : null,
      thumbs: list.map((box, i) => {
        const cell = cells[i];
        const w = fin(box.w) && box.w > 0 ? box.w : 1;
        const h = fin(box.h) && box.h > 0 ? box.h : 1;
        const scale = Math.min(1, cell.w / w, cell.h / h);
        return {
          id: box.id,
          x: Math.round(cell.x + (cell.w - w * scale) / 2),
          y: Math.round(cell.y + (cell.h - h * scale) / 2),
          scale,
          cell,
        };
      }),
    };
  }

  // ---------------------------------------------------------------------------------------
  // Stored preferences

  function storage() {
    try { return global.localStorage || null; } catch (err) { return null; }
  }

  function readMap(key) {
    const store = storage();
    if (!store) return {};
    try {
      const value = JSON.parse(store.getItem(key) || '{}');
      return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
    } catch (err) {
      return {};
    }
  }

  function writeMap(key, map) {
    const store = storage();
    if (!store) return;
    try { store.setItem(key, JSON.stringify(map)); } catch (err) { console.warn('Vantrel: focus layout not remembered', err); }
  }

  function updateMap(key, pageKey, value) {
    const map = readMap(key);
    if (value === null || value === undefined) delete map[pageKey];
    else map[pageKey] = value;
    writeMap(key, map);
  }

  function readStrategy() {
    const store = storage();
    let value = null;
    try { value = store ? store.getItem(KEY_STRATEGY) : null; } catch (err) { value = null; }
    return STRATEGIES.indexOf(value) >= 0 ? value : 'left';
  }

  // The page set and number: item ids restart per page set, so a book's page 2 and the root's
  // page 2 are told apart.
  function pageKey() {
    const n = String(C.state.currentPageNumber);
    return typeof C.inBookMode === 'function' && C.inBookMode() ? `${C.state.pageContext.bookId}:${n}` : n;
  }

  // ---------------------------------------------------------------------------------------
  // Lens state

  const lens = {
    enabled: false,
    laidOut: '', // the boxes of the last layout
    strategy: readStrategy(),
    stash: new Map(), // item id -> {x, y, w, h}
    focusedId: null,
  };

  const isParticipant = (item) => Boolean(item) && typeof C.isDuzurIzuItem === 'function' && C.isDuzurIzuItem(item);
  const participants = () => C.state.selectableItems.filter(isParticipant);
  const findLive = (id) => C.state.selectableItems.find((it) => String(it.id) === String(id)) || null;

  function zIndexOf(item) {
    const z = parseInt(item.el && item.el.style ? item.el.style.zIndex : '', 10);
    return Number.isFinite(z) ? z : 0;
  }

  function focusTarget(boxes) {
    const engaged = C.activeDuzurIzu;
    if (engaged && engaged.item && boxes.indexOf(engaged.item) >= 0) return engaged.item;
    const selected = boxes.filter((it) => C.state.selectedItems.has(it));
    if (selected.length === 1) return selected[0];
    const remembered = readMap(KEY_FOCUS)[pageKey()];
    if (remembered !== undefined) {
      const hit = boxes.find((it) => String(it.id) === String(remembered));
      if (hit) return hit;
    }
    let top = null;
    boxes.forEach((it) => {
      if (!top || zIndexOf(it) >= zIndexOf(top)) top = it;
    });
    return top;
  }

  function view() {
    const s = C.dom.canvasScroll;
    const z = C.state.zoom || 1;
    const w = (s && s.clientWidth) || global.innerWidth || 0;
    const h = (s && s.clientHeight) || global.innerHeight || 0;
    return { x: (s ? s.scrollLeft : 0) / z, y: (s ? s.scrollTop : 0) / z, w: w / z, h: h / z };
  }

  function tellResized(item) {
    C.hookTable('itemResizeEndCallbacks', () => []).forEach((fn) => {
      try { fn(item); } catch (err) { console.error('Vantrel: resize callback failed', err); }
    });
  }

  function setTransform(item, scale) {
    const style = item.el && item.el.style;
    if (!style) return;
    if (scale === null || scale === 1) {
      style.transform = '';
      style.transformOrigin = '';
    } else {
      style.transform = `scale(${scale})`;
      style.transformOrigin = '0 0';
    }
  }

  function afterGeometry() {
    if (typeof C.updateConnections === 'function') C.updateConnections();
    if (typeof C.updateContentBounds === 'function') C.updateContentBounds();
    if (typeof C.syncSelectionBbox === 'function') C.syncSelectionBbox();
  }

  function rememberFocus(item) {
    lens.focusedId = item ? String(item.id) : null;
    if (item) updateMap(KEY_FOCUS, pageKey(), String(item.id));
  }

  const sameView = (a, b) => ['x', 'y', 'w', 'h'].every((k) => Math.abs(a[k] - b[k]) < 0.5);

  // Lays the boxes out for the view; when the new content extent brought or took scroll bars
  // and so changed the view, once more for the view that is left.
  function runLayout() {
    const used = layoutOnce();
    if (used && !sameView(used, view())) layoutOnce();
  }

  function layoutOnce() {
    if (!lens.enabled) return null;
    const boxes = participants();
    if (!boxes.length) return null;
    let focus = lens.focusedId !== null ? boxes.find((it) => String(it.id) === lens.focusedId) : null;
    if (!focus) {
      focus = focusTarget(boxes);
      lens.focusedId = String(focus.id);
    }
    boxes.forEach((it) => {
      if (!lens.stash.has(String(it.id))) lens.stash.set(String(it.id), { x: it.x, y: it.y, w: it.w, h: it.h });
    });
    const others = boxes.filter((it) => it !== focus);
    const real = (it) => lens.stash.get(String(it.id));
    const seen = view();
    const plan = layoutBoxes(seen, lens.strategy, real(focus),
      others.map((it) => ({ id: String(it.id), w: real(it).w, h: real(it).h })));
    const resized = [];
    const place = (item, rect, scale) => {
      const sized = item.w !== rect.w || item.h !== rect.h;
      setTransform(item, scale);
      item.x = rect.x;
      item.y = rect.y;
      item.w = rect.w;
      item.h = rect.h;
      if (sized) resized.push(item);
    };
    place(focus, plan.focus, null);
    plan.thumbs.forEach((t, i) => {
      const item = others[i];
      const r = real(item);
      place(item, { x: t.x, y: t.y, w: r.w, h: r.h }, t.scale);
    });
    resized.forEach(tellResized);
    afterGeometry();
    lens.laidOut = boxIds(boxes);
    return seen;
  }

  const boxIds = (boxes) => boxes.map((it) => String(it.id)).join('\n');

  // Boxes made, pasted, deleted or brought back by undo while the lens is on join or leave the
  // layout; a new one is stashed with the geometry it came with.
  let recheck = null;
  function onLayerChange() {
    if (!lens.enabled || recheck !== null) return;
    recheck = global.setTimeout(() => {
      recheck = null;
      if (lens.enabled && boxIds(participants()) !== lens.laidOut) runLayout();
    }, 0);
  }

  function setBodyClass(on) {
    if (doc.body) doc.body.classList.toggle(BODY_CLASS, on);
  }

  function updateButton() {
    const btn = doc.getElementById(BUTTON_ID);
    if (btn) {
      btn.classList.toggle('active', lens.enabled);
      btn.setAttribute('aria-pressed', lens.enabled ? 'true' : 'false');
    }
  }

  function enable() {
    if (lens.enabled) return false;
    const boxes = participants();
    if (!boxes.length) return false;
    lens.stash.clear();
    rememberFocus(focusTarget(boxes));
    lens.enabled = true;
    setBodyClass(true);
    updateMap(KEY_ON, pageKey(), 1);
    runLayout();
    updateButton();
    return true;
  }

  function disable() {
    if (!lens.enabled) return false;
    lens.enabled = false;
    setBodyClass(false);
    updateMap(KEY_ON, pageKey(), null);
    C.state.selectableItems.forEach((item) => {
      const real = lens.stash.get(String(item.id));
      if (!real) return;
      setTransform(item, null);
      Object.assign(item, real);
      tellResized(item);
    });
    lens.stash.clear();
    lens.focusedId = null;
    afterGeometry();
    updateButton();
    return true;
  }

  // Forgets the lens without touching the items: they are about to go, or went already.
  function drop() {
    lens.enabled = false;
    lens.stash.clear();
    lens.focusedId = null;
    setBodyClass(false);
    updateButton();
  }

  // ---------------------------------------------------------------------------------------
  // Public members

  C.isFocusLayoutOn = () => lens.enabled;

  C.toggleFocusLayout = function toggleFocusLayout() {
    if (lens.enabled) disable();
    else enable();
    return lens.enabled;
  };

  C.setFocusLayoutStrategy = function setFocusLayoutStrategy(name) {
    if (STRATEGIES.indexOf(name) < 0) return false;
    lens.strategy = name;
    const store = storage();
    try { if (store) store.setItem(KEY_STRATEGY, name); } catch (err) { /* kept for this run */ }
    if (lens.enabled) runLayout();
    return true;
  };

  C.focusLayout = {
    realGeom(item) {
      if (!lens.enabled || !item) return null;
      const real = lens.stash.get(String(item.id));
      return real ? { x: real.x, y: real.y, w: real.w, h: real.h } : null;
    },
    isFocused: (item) => Boolean(lens.enabled && item && String(item.id) === lens.focusedId),
  };

  // ---------------------------------------------------------------------------------------
  // Focus changes, keys and page changes

  function onEngagedChange(e) {
    if (!lens.enabled) return;
    const next = e && e.detail ? e.detail.next : null;
    if (next && isParticipant(next.item) && C.state.selectableItems.indexOf(next.item) >= 0) rememberFocus(next.item);
    runLayout();
  }

  function wiredTogether(a, b) {
    const touches = (list, key) => (Array.isArray(list) ? list : []).some((v) => v && v[key] === b);
    const to = typeof C.getConnectionsToItem === 'function' ? C.getConnectionsToItem(a.id) : [];
    const from = typeof C.getConnectionsFromItem === 'function' ? C.getConnectionsFromItem(a.id) : [];
    return touches(to, 'sourceItem') || touches(from, 'targetItem');
  }

  // A press on a thumbnail re-flows at once, before a second click engages it; a box wired to
  // the focused one while the focused box wears its wrap inspector shows on that chain instead.
  function onPointerDown(e) {
    if (!lens.enabled || (typeof e.button === 'number' && e.button !== 0)) return;
    const wrapper = e.target && typeof e.target.closest === 'function' ? e.target.closest('.selectable-item') : null;
    if (!wrapper) return;
    const clicked = findLive(wrapper.dataset.itemId);
    if (!isParticipant(clicked) || String(clicked.id) === lens.focusedId) return;
    const focused = lens.focusedId !== null ? findLive(lens.focusedId) : null;
    const wi = C.wrapInspector;
    if (focused && wi && typeof wi.isMounted === 'function' && wi.isMounted(focused)
      && typeof wi.revealConnected === 'function' && wiredTogether(focused, clicked)) {
      wi.revealConnected(focused.id, clicked.id);
      global.setTimeout(() => {
        if (!lens.enabled || C.state.selectableItems.indexOf(focused) < 0) return;
        C.selectItem(focused, false);
        runLayout();
      }, 0);
      return;
    }
    global.setTimeout(() => {
      if (!lens.enabled || C.state.selectableItems.indexOf(clicked) < 0) return;
      rememberFocus(clicked);
      runLayout();
    }, 0);
  }

  // Escape leaves the lens only when no box is engaged: the engagement router takes the first
  // Escape (releasing the box) before this sees it.
  function onKeyDown(e) {
    if (!lens.enabled || (e.key !== 'Escape' && e.key !== 'Esc') || e.defaultPrevented) return;
    if (e.ctrlKey || e.altKey || e.metaKey || e.shiftKey || C.activeDuzurIzu || C.pageInputBlocked()) return;
    if (C._keys && typeof C._keys.isTyping === 'function' && C._keys.isTyping(e.target)) return;
    e.preventDefault();
    disable();
  }

  C.wrap('clearPage', (previous) => function clearPage() {
    if (lens.enabled) drop();
    return previous.apply(this, arguments);
  });

  function onPageLoaded() {
    drop();
    if (!readMap(KEY_ON)[pageKey()]) return;
    const key = pageKey();
    // The boxes' wrappers finish mounting first.
    global.setTimeout(() => {
      if (lens.enabled || pageKey() !== key || !participants().length) return;
      enable();
    }, 0);
  }

  // ---------------------------------------------------------------------------------------
  // Context menu and toolbar

  function menuEntries() {
    if (!participants().length) return [];
    const list = [{ header: 'Focus Layout' }, { action: 'focusLayout', label: 'Focus layout' }];
    STRATEGIES.forEach((side) => list.push({
      label: `Strategy: ${STRATEGY_LABELS[side]}`,
      checked: lens.strategy === side,
      action: () => C.setFocusLayoutStrategy(side),
    }));
    return list;
  }

  function wire() {
    C.registerContextMenuProvider(menuEntries);
    global.addEventListener('vantrel-active-duzurizu-change', onEngagedChange);
    doc.addEventListener('pointerdown', onPointerDown, true);
    doc.addEventListener('keydown', onKeyDown);
    doc.addEventListener('vantrel:pageloaded', onPageLoaded);
    if (C.dom.fileLayer && typeof global.MutationObserver === 'function') {
      new global.MutationObserver(onLayerChange).observe(C.dom.fileLayer, { childList: true });
    }
    const btn = doc.getElementById(BUTTON_ID);
    if (btn) {
      btn.addEventListener('click', (e) => {
        e.preventDefault();
        C.runAction('focusLayout', { source: 'toolbar' });
      });
    }
    updateButton();
  }

  wire();

  C._focusLayout = {
    layoutBoxes, fitFocus, dockCells, focusTarget, pageKey, runLayout, readMap,
    STRATEGIES, KEY_STRATEGY, KEY_ON, KEY_FOCUS,
    get state() { return lens; },
  };
})(window.Vantrel, window);
