/*
 * The Info window: a floating `.info-window` that shows the inspector of the selection, opened
 * by the action "openInfo" ("Info" in the context menu, which info-entry.js offers;
 * C.showInfoWindow, C.hideInfoWindow). Loaded on first use as the "info" area.
 * Its context is {mode "item" | "multi" | "page", type, headerType, item, items}: one item
 * shows its type's provider, else "generic"; several items "multi"; none "page". The body is
 * built once per context, synced every 500 ms while shown and on C.refreshInfoWindow(), and
 * torn down when the context changes or the window closes; the window follows the selection
 * while open. C.positionLiveInfoNear(el, {occupied}) parks the open window beside an item,
 * clear of the listed windows. Registers the built-in providers "generic", "multi", "page".
 * Needs core.js, core-actions.js, core-floating.js, core-menus.js and inspector-registry.js;
 * uses C.setItemTitle, C.framePicker, C.fillPicker and C.powerEmbed when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const SYNC_MS = 500;
  const PERSIST_KEY = 'info-window';
  const OCCLUDER_ID = 'info-window';
  const GAP = 12;

  // ---------------------------------------------------------------------------------------
  // Pure rules

  // The inspector context of a selection (a list of item records).
  function contextFor(items) {
    const list = Array.from(items || []).filter(Boolean);
    if (!list.length) return { mode: 'page', type: 'page', headerType: 'page', item: null, items: [] };
    if (list.length === 1) {
      const item = list[0];
      return { mode: 'item', type: item.type, headerType: item.type, item, items: [item] };
    }
    const types = new Set(list.map((it) => it.type));
    return { mode: 'multi', type: 'multi', headerType: types.size === 1 ? list[0].type : 'multi', item: null, items: list };
  }

  // "probe × 2, text" for the types of a list of items, by name.
  function typeSummary(items) {
    const counts = new Map();
    items.forEach((it) => counts.set(it.type, (counts.get(it.type) || 0) + 1));
    return Array.from(counts.keys()).sort()
      .map((type) => (counts.get(type) > 1 ? `${type} × ${counts.get(type)}` : type)).join(', ');
  }

  function overlaps(a, b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  }

  function clampInto(r, host, minTop) {
    const top = Math.max(host.y, minTop || 0);
    const x = Math.max(host.x, Math.min(r.x, host.x + host.w - r.w));
    const y = Math.max(top, Math.min(r.y, host.y + host.h - r.h));
    return { x: Math.round(x), y: Math.round(y), w: r.w, h: r.h };
  }

  // Where a window of `size` goes beside `target`: right, left, below or above it, kept in
  // `host` and below minTop; the first place that covers neither the target nor any obstacle,
  // else the first that keeps the target clear, else the right side clamped.
  function parkRect(target, size, host, minTop, obstacles) {
    const tries = [
      { x: target.x + target.w + GAP, y: target.y },
      { x: target.x - size.w - GAP, y: target.y },
      { x: target.x, y: target.y + target.h + GAP },
      { x: target.x, y: target.y - size.h - GAP },
    ].map((p) => clampInto({ x: p.x, y: p.y, w: size.w, h: size.h }, host, minTop));
    const others = obstacles || [];
    return tries.find((r) => !overlaps(r, target) && !others.some((o) => overlaps(r, o)))
      || tries.find((r) => !overlaps(r, target))
      || tries[0];
  }

  // ---------------------------------------------------------------------------------------
  // Small builders for inspector bodies

  function el(tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function readoutRow(body, label, field) {
    const row = el('div', 'iw-readout-row');
    row.dataset.field = field;
    const value = el('span', 'iw-readout-value', '');
    row.append(el('span', 'ts-label', label), value);
    body.appendChild(row);
    return value;
  }

  const round = (v) => String(Math.round(Number(v) || 0));

  // ---------------------------------------------------------------------------------------
  // Built-in providers

  // Per body: the elements a provider syncs and the listeners it removes.
  const parts = new WeakMap();

  function pickerRow(body, label, pickerName) {
    const row = el('div', 'ts-row iw-action-row');
    row.dataset.picker = pickerName;
    const btn = el('button', 'iw-btn iw-action-btn', 'Choose...');
    btn.type = 'button';
    btn.setAttribute('aria-label', label);
    row.append(el('span', 'ts-label', label), btn);
    body.appendChild(row);
    return btn;
  }

  const pickerOf = (name) => {
    const picker = C[name];
    return picker && typeof picker.open === 'function' ? picker : null;
  };

  const generic = {
    buildBody(ctx, body) {
      const item = ctx.item;
      const type = readoutRow(body, 'Type', 'type');
      const id = readoutRow(body, 'Id', 'id');
      const titleRow = el('label', 'ts-row');
      const input = el('input', 'ts-title-input');
      input.type = 'text';
      input.placeholder = 'Untitled';
      input.spellcheck = false;
      input.setAttribute('aria-label', 'Title');
      input.value = typeof item.title === 'string' ? item.title : '';
      titleRow.append(el('span', 'ts-label', 'Title'), input);
      body.appendChild(titleRow);
      const geo = {
        x: readoutRow(body, 'X', 'x'),
        y: readoutRow(body, 'Y', 'y'),
        w: readoutRow(body, 'W', 'w'),
        h: readoutRow(body, 'H', 'h'),
      };
      const frameBtn = pickerRow(body, 'Item frame', 'framePicker');
      const fillBtn = pickerRow(body, 'Item fill', 'fillPicker');

      const onInput = () => {
        if (typeof C.setItemTitle === 'function') C.setItemTitle(item, input.value);
      };
      const onKey = (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          input.blur();
        }
      };
      const open = (name) => () => {
        const picker = pickerOf(name);
        if (picker) picker.open({ item });
      };
      const onFrame = open('framePicker');
      const onFill = open('fillPicker');
      input.addEventListener('input', onInput);
      input.addEventListener('keydown', onKey);
      frameBtn.addEventListener('click', onFrame);
      fillBtn.addEventListener('click', onFill);
      parts.set(body, {
        type, id, input, geo, frameBtn, fillBtn,
        off() {
          input.removeEventListener('input', onInput);
          input.removeEventListener('keydown', onKey);
          frameBtn.removeEventListener('click', onFrame);
          fillBtn.removeEventListener('click', onFill);
        },
      });
      generic.syncBody(ctx, body);
    },
    syncBody(ctx, body) {
      const p = parts.get(body);
      const item = ctx.item;
      if (!p || !item) return;
      p.type.textContent = String(item.type || '');
      p.id.textContent = String(item.id || '');
      const title = typeof item.title === 'string' ? item.title : '';
      if (doc.activeElement !== p.input && p.input.value !== title) p.input.value = title;
      ['x', 'y', 'w', 'h'].forEach((k) => { p.geo[k].textContent = round(item[k]); });
      p.frameBtn.disabled = !pickerOf('framePicker');
      p.fillBtn.disabled = !pickerOf('fillPicker');
    },
    teardownBody(ctx, body) {
      const p = parts.get(body);
      if (p) p.off();
      parts.delete(body);
    },
  };

  const multi = {
    buildBody(ctx, body) {
      parts.set(body, { count: readoutRow(body, 'Items', 'count'), types: readoutRow(body, 'Types', 'types') });
      multi.syncBody(ctx, body);
    },
    syncBody(ctx, body) {
      const p = parts.get(body);
      if (!p) return;
      p.count.textContent = String(ctx.items.length);
      p.types.textContent = typeSummary(ctx.items);
    },
    teardownBody(ctx, body) { parts.delete(body); },
  };

  const page = {
    buildBody(ctx, body) {
      parts.set(body, { page: readoutRow(body, 'Page', 'page'), count: readoutRow(body, 'Items', 'count') });
      page.syncBody(ctx, body);
    },
    syncBody(ctx, body) {
      const p = parts.get(body);
      if (!p) return;
      const st = C.state;
      p.page.textContent = `${st.currentPageNumber} of ${Math.max(st.totalPages || 1, st.currentPageNumber)}`;
      p.count.textContent = String(st.selectableItems.length);
    },
    teardownBody(ctx, body) { parts.delete(body); },
  };

  C.registerInspector('generic', generic);
  C.registerInspector('multi', multi);
  C.registerInspector('page', page);

  // ---------------------------------------------------------------------------------------
  // The window

  const view = { win: null, title: null, body: null, shown: false, timer: 0, current: null, pending: 0 };

  function scheduleEmbeds() {
    const pe = C.powerEmbed;
    if (pe && typeof pe.scheduleAll === 'function') {
      try { pe.scheduleAll(); } catch (err) { console.error('Vantrel: embed re-place failed', err); }
    }
  }

  function occlude() {
    const pe = C.powerEmbed;
    if (!pe || typeof pe.setOccluder !== 'function' || !view.win) return;
    const r = view.win.getBoundingClientRect();
    pe.setOccluder(OCCLUDER_ID, view.shown ? { x: r.left, y: r.top, w: r.width, h: r.height } : null);
  }

  function afterMove() {
    occlude();
    scheduleEmbeds();
  }

  function ensureWindow() {
    if (view.win && view.win.isConnected) return view.win;
    const win = el('div', 'info-window');
    win.setAttribute('role', 'dialog');
    win.setAttribute('aria-label', 'Info');
    win.hidden = true;
    const bar = el('div', 'ftw-titlebar iw-titlebar');
    const title = el('span', 'iw-title', 'Info');
    const close = el('button', 'iw-close', '×');
    close.type = 'button';
    close.title = 'Close';
    close.setAttribute('aria-label', 'Close');
    bar.append(title, close);
    const body = el('div', 'iw-body');
    win.append(bar, body);
    close.addEventListener('click', () => C.hideInfoWindow());
    // A move or resize of the window ends with the pointer's release.
    win.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || !e.target.closest || !e.target.closest('.ftw-titlebar, .ftw-resize-grip')) return;
      doc.addEventListener('pointerup', afterMove, { once: true });
    }, true);
    (C.dom.container || doc.body).appendChild(win);
    Object.assign(view, { win, title, body });
    return win;
  }

  function selectedItems() {
    const live = new Set(C.state.selectableItems);
    return Array.from(C.state.selectedItems).filter((it) => live.has(it));
  }

  function sameList(a, b) {
    return a.length === b.length && a.every((x, i) => x === b[i]);
  }

  function teardownCurrent() {
    const cur = view.current;
    view.current = null;
    if (cur && typeof cur.provider.teardownBody === 'function') {
      try { cur.provider.teardownBody(cur.ctx, view.body); } catch (err) { console.error('Vantrel: inspector teardown failed', err); }
    }
    if (view.body) view.body.textContent = '';
  }

  function build(ctx, found) {
    teardownCurrent();
    view.title.textContent = ctx.headerType ? `Info · ${ctx.headerType}` : 'Info';
    view.body.dataset.mode = ctx.mode;
    if (!found) return;
    view.current = { ctx, provider: found.provider, key: found.key };
    try {
      found.provider.buildBody(ctx, view.body);
    } catch (err) {
      console.error(`Vantrel: inspector "${found.key}" failed`, err);
    }
  }

  // Rebuilds when the selection or its provider changed, else syncs. `outside`: an outside
  // change asked for it; a provider that cannot sync is then built again.
  function refresh(outside) {
    if (!view.shown) return false;
    const ctx = contextFor(selectedItems());
    const reg = C._inspectorRegistry;
    const found = reg ? reg.providerFor(ctx) : null;
    const cur = view.current;
    const same = cur && found && cur.provider === found.provider && cur.ctx.mode === ctx.mode
      && sameList(cur.ctx.items, ctx.items);
    if (!same) {
      build(ctx, found);
      return true;
    }
    if (typeof cur.provider.syncBody !== 'function') {
      if (outside) build(ctx, found);
      return true;
    }
    try {
      cur.provider.syncBody(cur.ctx, view.body);
    } catch (err) {
      console.error(`Vantrel: inspector "${cur.key}" sync failed`, err);
    }
    return true;
  }

  // The selection may have changed: look once the current step is over.
  function selectionTouched() {
    if (!view.shown || view.pending) return;
    view.pending = global.setTimeout(() => {
      view.pending = 0;
      refresh(false);
    }, 0);
  }

  function hostRect(win) {
    const parent = win.offsetParent || win.parentElement;
    if (!parent || parent === doc.body || parent === doc.documentElement) {
      return { x: 0, y: 0, w: global.innerWidth || 0, h: global.innerHeight || 0 };
    }
    const r = parent.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width || parent.clientWidth || 0, h: r.height || parent.clientHeight || 0 };
  }

  function localRect(node, host) {
    const r = node.getBoundingClientRect();
    return { x: r.left - host.x, y: r.top - host.y, w: r.width, h: r.height };
  }

  C.positionLiveInfoNear = function positionLiveInfoNear(target, options) {
    const win = view.win;
    if (!view.shown || !win || !target || typeof target.getBoundingClientRect !== 'function') return false;
    const o = options || {};
    const host = hostRect(win);
    const obstacles = (Array.isArray(o.occupied) ? o.occupied : [])
      .filter((n) => n && n !== win && typeof n.getBoundingClientRect === 'function' && !n.hidden)
      .map((n) => localRect(n, host))
      .filter((r) => r.w > 0 && r.h > 0);
    const size = { w: win.offsetWidth || parseFloat(win.style.width) || 300, h: win.offsetHeight || parseFloat(win.style.height) || 360 };
    const minTop = typeof C.getMinFloatingTop === 'function' ? C.getMinFloatingTop() : 0;
    const spot = parkRect(localRect(target, host), size, { x: 0, y: 0, w: host.w, h: host.h }, minTop, obstacles);
    win.style.left = `${spot.x}px`;
    win.style.top = `${spot.y}px`;
    afterMove();
    return true;
  };

  C.showInfoWindow = function showInfoWindow(options) {
    const o = options || {};
    const win = ensureWindow();
    if (!view.shown) {
      win.hidden = false;
      view.shown = true;
      const remembered = C._floating && typeof C._floating.readGeometry === 'function'
        ? C._floating.readGeometry(PERSIST_KEY) : null;
      C.wireFloatingToolWindow(win, {
        persistKey: PERSIST_KEY,
        occluderId: OCCLUDER_ID,
        titlebar: '.iw-titlebar',
        defaultW: 300,
        defaultH: 320,
        minW: 220,
        minH: 160,
      });
      if (!remembered && o.near) C.positionLiveInfoNear(o.near, { occupied: o.occupied });
      else afterMove();
      view.timer = global.setInterval(() => refresh(false), SYNC_MS);
    }
    refresh(false);
    return win;
  };

  C.hideInfoWindow = function hideInfoWindow() {
    if (!view.shown) return false;
    view.shown = false;
    global.clearInterval(view.timer);
    global.clearTimeout(view.pending);
    view.timer = 0;
    view.pending = 0;
    teardownCurrent();
    if (typeof view.win._floatToolDispose === 'function') view.win._floatToolDispose();
    view.win.hidden = true;
    occlude();
    return true;
  };

  C.refreshInfoWindow = function refreshInfoWindow() {
    return refresh(true);
  };

  // Every change of the selection ends with the selection box brought up to date.
  C.wrap('syncSelectionBbox', (previous) => function syncSelectionBbox(...args) {
    const result = previous.apply(this, args);
    selectionTouched();
    return result;
  });

  // "Info" opens the window beside the item it shows (the right-clicked one joined the
  // selection before the menu opened).
  C.registerAction('openInfo', {
    label: 'Info',
    run: () => {
      const items = selectedItems();
      C.showInfoWindow({ near: items.length === 1 ? items[0].el : null });
    },
  });

  C._infoWindow = { contextFor, typeSummary, parkRect, refresh, view, PERSIST_KEY, OCCLUDER_ID };
})(window.Vantrel, window);
