/*
 * The compact in-box inspector dock of a DuzurIzu, and item titles.
 * C.wrapCompactInspectorBody(wrapper, mainChildren) moves a box's main content into a
 * `.compact-insp-main` inside a `compact-insp-body-row` and answers the row.
 * C.attachCompactInspectorDock({item, wrapper, grip, bodyRow, minW, minH}) adds a collapsible
 * `compact-inspector-pane` beside the main content showing the item's inspector in compact
 * form (its type's provider, else "generic"), a toggle in the grip, a side switch and a width
 * edge. Open state, side and width live in `item.inspectorDock` {open, side, w}, which the page
 * entry writes last and restores; opening grows the box by the pane so the main content keeps
 * its size (at least minW by minH). `item._compactInspTeardown` undoes it all and puts the main
 * children back. C.setItemTitle(item, text) names an item (no undo record).
 * Needs core.js and inspector-registry.js; uses C.markDirty, C.windowTabs, C.chipTabs,
 * C.refreshItemShadeStatus, C.updateShapeTitleLabel and C.powerEmbed when present.
 */
(function (C, global) {
  'use strict';

  const DOCK_W = { def: 220, min: 140, max: 480 };
  const SYNC_MS = 500;

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function clampW(w) {
    const n = Number(w);
    if (!Number.isFinite(n)) return DOCK_W.def;
    return Math.round(Math.max(DOCK_W.min, Math.min(DOCK_W.max, n)));
  }

  // A saved dock state, each field falling back alone.
  function normalizeDock(raw) {
    const r = raw && typeof raw === 'object' ? raw : {};
    return { open: r.open === true, side: r.side === 'left' ? 'left' : 'right', w: clampW(r.w) };
  }

  // The box's rectangle when its pane of width paneW opens (or closes) on `side`: the main
  // content keeps its place and size, never smaller than min {w, h}.
  function toggledRect(rect, opening, side, paneW, min) {
    const minW = Math.max(0, Number(min && min.w) || 0);
    const minH = Math.max(0, Number(min && min.h) || 0);
    const h = Math.max(rect.h, minH);
    if (opening) {
      const w = Math.max(rect.w, minW) + paneW;
      return { x: side === 'left' ? rect.x - paneW : rect.x, y: rect.y, w, h };
    }
    const w = Math.max(minW, rect.w - paneW);
    return { x: side === 'left' ? rect.x + rect.w - w : rect.x, y: rect.y, w, h };
  }

  // ---------------------------------------------------------------------------------------
  // Body row

  C.wrapCompactInspectorBody = function wrapCompactInspectorBody(wrapper, mainChildren) {
    if (!wrapper || !wrapper.ownerDocument) return null;
    const doc = wrapper.ownerDocument;
    const row = doc.createElement('div');
    row.className = 'compact-insp-body-row';
    const main = doc.createElement('div');
    main.className = 'compact-insp-main';
    row.appendChild(main);
    const kids = Array.from(mainChildren || []).filter((el) => el && el.parentNode === wrapper);
    if (kids.length) wrapper.insertBefore(row, kids[0]);
    else wrapper.appendChild(row);
    kids.forEach((el) => main.appendChild(el));
    return row;
  };

  // ---------------------------------------------------------------------------------------
  // Docks that are open, synced together

  const live = new Set();
  let timer = 0;

  function syncDock(dock) {
    if (!dock.body || !dock.provider || typeof dock.provider.syncBody !== 'function') return;
    if (!dock.wrapper.isConnected) return;
    try {
      dock.provider.syncBody(dock.ctx, dock.body);
    } catch (err) {
      console.error('Vantrel: compact inspector sync failed', err);
    }
  }

  function updateTimer() {
    if (live.size && !timer) {
      timer = global.setInterval(() => live.forEach(syncDock), SYNC_MS);
    } else if (!live.size && timer) {
      global.clearInterval(timer);
      timer = 0;
    }
  }

  function scheduleEmbeds() {
    const pe = C.powerEmbed;
    if (pe && typeof pe.scheduleAll === 'function') {
      try { pe.scheduleAll(); } catch (err) { console.error('Vantrel: embed re-place failed', err); }
    }
  }

  function afterGeometry(item) {
    const handler = C.itemTypes && C.itemTypes[item.type];
    if (handler && typeof handler.onResize === 'function') {
      try { handler.onResize(item); } catch (err) { console.error('Vantrel: resize hook failed', err); }
    }
    if (typeof C.updateConnections === 'function') C.updateConnections();
    if (typeof C.syncSelectionBbox === 'function') C.syncSelectionBbox();
    if (typeof C.updateContentBounds === 'function') C.updateContentBounds();
    scheduleEmbeds();
  }

  function markDirty() {
    if (typeof C.markDirty === 'function') C.markDirty();
  }

  // ---------------------------------------------------------------------------------------
  // The dock

  C.attachCompactInspectorDock = function attachCompactInspectorDock(options) {
    const o = options || {};
    const { item, wrapper, grip, bodyRow } = o;
    if (!item || !wrapper || !bodyRow || !wrapper.ownerDocument) return null;
    if (typeof item._compactInspTeardown === 'function') item._compactInspTeardown();
    const doc = wrapper.ownerDocument;
    const min = { w: Math.max(0, Number(o.minW) || 0), h: Math.max(0, Number(o.minH) || 0) };
    const state = normalizeDock(item.inspectorDock);
    if (item.inspectorDock !== undefined) item.inspectorDock = Object.assign({}, state);
    const hadMinSize = Object.prototype.hasOwnProperty.call(item, 'minSize');
    const ownMinSize = item.minSize;

    const pane = doc.createElement('div');
    pane.className = 'compact-inspector-pane';
    const head = doc.createElement('div');
    head.className = 'compact-insp-pane-head';
    const label = doc.createElement('span');
    label.className = 'compact-insp-pane-title';
    label.textContent = 'Inspector';
    const sideBtn = doc.createElement('button');
    sideBtn.type = 'button';
    sideBtn.className = 'compact-insp-side-btn icon-btn';
    sideBtn.appendChild(C.icon('arrows-exchange'));
    head.append(label, sideBtn);
    const body = doc.createElement('div');
    body.className = 'compact-insp-pane-body';
    const edge = doc.createElement('div');
    edge.className = 'compact-insp-pane-edge';
    edge.title = 'Drag to change the width';
    pane.append(edge, head, body);
    bodyRow.appendChild(pane);

    const toggle = doc.createElement('button');
    toggle.type = 'button';
    toggle.className = 'compact-insp-toggle';
    toggle.textContent = 'i';
    (grip || wrapper).appendChild(toggle);

    const dock = { item, wrapper, body, ctx: null, provider: null };

    const minSizeWhileOpen = () => ({ w: min.w + state.w, h: min.h });
    function setMinSize(open) {
      if (open) item.minSize = minSizeWhileOpen();
      else if (hadMinSize) item.minSize = ownMinSize;
      else delete item.minSize;
    }

    function buildBody() {
      if (dock.provider) return;
      const ctx = { mode: 'item', type: item.type, headerType: item.type, item, items: [item], compact: true };
      const reg = C._inspectorRegistry;
      const found = reg ? reg.providerFor(ctx) : null;
      dock.ctx = ctx;
      dock.provider = found ? found.provider : null;
      body.textContent = '';
      if (!dock.provider) return;
      try {
        dock.provider.buildBody(ctx, body);
      } catch (err) {
        console.error('Vantrel: compact inspector failed', err);
      }
    }

    function teardownBody() {
      const { provider, ctx } = dock;
      dock.provider = null;
      dock.ctx = null;
      if (provider && typeof provider.teardownBody === 'function') {
        try { provider.teardownBody(ctx, body); } catch (err) { console.error('Vantrel: compact inspector teardown failed', err); }
      }
      body.textContent = '';
    }

    function render() {
      bodyRow.classList.toggle('compact-insp-dock-left', state.side === 'left');
      bodyRow.classList.toggle('compact-insp-dock-open', state.open);
      pane.hidden = !state.open;
      pane.dataset.side = state.side;
      pane.style.width = `${state.w}px`;
      toggle.setAttribute('aria-pressed', state.open ? 'true' : 'false');
      toggle.title = state.open ? 'Hide inspector' : 'Show inspector';
      toggle.setAttribute('aria-label', toggle.title);
      sideBtn.title = state.side === 'left' ? 'Move the inspector to the right' : 'Move the inspector to the left';
      sideBtn.setAttribute('aria-label', sideBtn.title);
    }

    function remember() {
      item.inspectorDock = { open: state.open, side: state.side, w: state.w };
      markDirty();
    }

    function setOpen(open) {
      if (state.open === open) return;
      const rect = toggledRect({ x: item.x, y: item.y, w: item.w, h: item.h }, open, state.side, state.w, min);
      state.open = open;
      setMinSize(open);
      Object.assign(item, rect);
      if (open) {
        buildBody();
        live.add(dock);
      } else {
        live.delete(dock);
        teardownBody();
      }
      updateTimer();
      render();
      remember();
      afterGeometry(item);
    }

    const stop = (e) => e.stopPropagation();
    const onToggle = (e) => {
      e.stopPropagation();
      setOpen(!state.open);
    };
    const onSide = (e) => {
      e.stopPropagation();
      state.side = state.side === 'left' ? 'right' : 'left';
      render();
      remember();
      scheduleEmbeds();
    };

    // Dragging the inner edge widens the pane and the box with it.
    let drag = null;
    const onEdgeMove = (e) => {
      if (!drag) return;
      const zoom = (C.state && C.state.zoom) || 1;
      const dx = (e.clientX - drag.x0) / zoom;
      const w = clampW(drag.w0 + (state.side === 'left' ? -dx : dx));
      const grow = w - state.w;
      if (!grow) return;
      state.w = w;
      item.w += grow;
      if (state.side === 'left') item.x -= grow;
      setMinSize(true);
      render();
      afterGeometry(item);
    };
    const onEdgeUp = () => {
      if (!drag) return;
      drag = null;
      doc.removeEventListener('pointermove', onEdgeMove);
      doc.removeEventListener('pointerup', onEdgeUp);
      doc.removeEventListener('pointercancel', onEdgeUp);
      remember();
    };
    const onEdgeDown = (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      e.stopPropagation();
      drag = { x0: e.clientX, w0: state.w };
      doc.addEventListener('pointermove', onEdgeMove);
      doc.addEventListener('pointerup', onEdgeUp);
      doc.addEventListener('pointercancel', onEdgeUp);
    };

    toggle.addEventListener('pointerdown', stop);
    toggle.addEventListener('click', onToggle);
    sideBtn.addEventListener('click', onSide);
    edge.addEventListener('pointerdown', onEdgeDown);
    pane.addEventListener('pointerdown', stop);

    render();
    if (state.open) {
      setMinSize(true);
      buildBody();
      live.add(dock);
      updateTimer();
    }

    item._compactInspTeardown = function compactInspTeardown() {
      onEdgeUp();
      live.delete(dock);
      updateTimer();
      teardownBody();
      toggle.removeEventListener('pointerdown', stop);
      toggle.removeEventListener('click', onToggle);
      sideBtn.removeEventListener('click', onSide);
      edge.removeEventListener('pointerdown', onEdgeDown);
      pane.removeEventListener('pointerdown', stop);
      toggle.remove();
      pane.remove();
      if (hadMinSize) item.minSize = ownMinSize;
      else delete item.minSize;
      const main = bodyRow.querySelector(':scope > .compact-insp-main');
      if (main && bodyRow.parentNode === wrapper) {
        while (main.firstChild) wrapper.insertBefore(main.firstChild, bodyRow);
      }
      bodyRow.remove();
      if (item._compactInspTeardown === compactInspTeardown) delete item._compactInspTeardown;
    };

    return { pane, toggle, setOpen, state };
  };

  // ---------------------------------------------------------------------------------------
  // Titles

  function refreshTitleViews(item) {
    const calls = [
      () => item.type === 'shape' && typeof C.updateShapeTitleLabel === 'function' && C.updateShapeTitleLabel(item),
      () => C.windowTabs && typeof C.windowTabs.refreshItemTab === 'function' && C.windowTabs.refreshItemTab(item),
      () => C.chipTabs && typeof C.chipTabs.refresh === 'function' && C.chipTabs.refresh(item),
      () => typeof C.refreshItemShadeStatus === 'function' && C.refreshItemShadeStatus(item),
    ];
    calls.forEach((call) => {
      try { call(); } catch (err) { console.error('Vantrel: title refresh failed', err); }
    });
  }

  // Names the item as the user typed it: its title (a group's name too), no longer automatic.
  // Not an undoable step. Answers whether anything changed.
  C.setItemTitle = function setItemTitle(item, text) {
    if (!item) return false;
    const title = text === undefined || text === null ? '' : String(text);
    const isGroup = item.type === 'group';
    const same = (v) => (typeof v === 'string' ? v : '') === title;
    if (same(item.title) && !item._titleAuto && (!isGroup || same(item.groupName))) return false;
    item.title = title;
    if (isGroup) item.groupName = title;
    if (item._titleAuto) item._titleAuto = false;
    markDirty();
    refreshTitleViews(item);
    return true;
  };

  C._compactInspector = { normalizeDock, toggledRect, clampW, DOCK_W, live };
})(window.Vantrel, window);
