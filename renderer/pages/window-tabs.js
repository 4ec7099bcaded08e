/*
 * Window tabs and item tabs. With `data-wintabs` "theme" or "classic" on the document element a
 * floating tool window's title bar is drawn as a short tab that Shift-drag slides along the top
 * edge; with `data-pbtabs` "on" every DuzurIzu and text box carries an item tab just above it
 * (drag moves the box, Shift-drag slides the tab, a double-click shades, a click on the front
 * tab's title renames in place, the close box deletes). The stylesheet draws the tabs; this
 * module places them and handles their gestures. Registers C.windowTabs and C.refreshItemTab;
 * wraps C.registerDuzurIzu and C.registerSelectable. Looks up at use C.itemStacks,
 * C.isItemLayoutLocked, C.toggleItemShade, C.setItemTitle, C.deleteSelected,
 * C.engageSelectableFromChrome, C.frameSkins, C.cad2dSimStage and C.chipTabs.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TAB_H = 26;
  const RENAME_WAIT = 500;
  const RENAME_SLOP2 = 16;
  const RENAME_LONGEST = 400;
  const RENAME_BLOCK = 700;
  const GIVE_UP_FRAMES = 120;
  const DOUBLE_MS = 500;
  const STORE_PREFIX = 'vx-tab-x:';
  const CONTROLS = 'button, input, select, textarea, a';
  const TOOLTIP = 'Drag to move. Click the front tab\'s title to rename. Right-click and choose Rename. '
    + 'Shift-drag to slide. Double-click to shade. ' + (C.isMac ? 'Cmd' : 'Ctrl') + '-drag onto another tab to stack.';
  const CLOSE_TITLE = 'Close (delete this box; Ctrl+Z brings it back)';

  const now = () => (global.performance && typeof global.performance.now === 'function' ? global.performance.now() : Date.now());
  const clamp01 = (v) => Math.min(1, Math.max(0, v));

  // ---------------------------------------------------------------------------------------
  // Pure helpers

  function slideFrac(startFrac, dx, span) {
    let start = Number(startFrac);
    if (!(start > 0)) start = 0;
    if (start > 1) start = 1;
    const s = Number(span);
    if (!(s > 0)) return start;
    const d = Number(dx);
    return clamp01(start + (Number.isFinite(d) ? d : 0) / s);
  }

  function canArmTabRename(state) {
    const s = state || {};
    if (!s.wasFront || s.onClose || s.dragged) return false;
    if (s.shiftKey || s.ctrlKey || s.metaKey || s.altKey) return false;
    if (s.button !== undefined && s.button !== null && s.button !== 0) return false;
    const dx = Number(s.dx) || 0;
    const dy = Number(s.dy) || 0;
    return dx * dx + dy * dy <= RENAME_SLOP2;
  }

  function isControl(target) {
    return Boolean(target && typeof target.closest === 'function' && target.closest(CONTROLS));
  }

  // ---------------------------------------------------------------------------------------
  // Hooks

  const hooks = { onAttach: [], onShown: [], onModeChange: [] };
  function runHooks(name, ...args) {
    hooks[name].forEach((fn) => {
      try {
        fn(...args);
      } catch (err) {
        console.error('window-tabs: hook failed', err);
      }
    });
  }

  const root = () => doc && doc.documentElement;
  const tabsOn = () => {
    const v = root() ? root().getAttribute('data-wintabs') : null;
    return v === 'theme' || v === 'classic';
  };
  const itemTabsOn = () => Boolean(root() && root().getAttribute('data-pbtabs') === 'on');

  function readStore(key) {
    try {
      const raw = global.localStorage && global.localStorage.getItem(STORE_PREFIX + key);
      const v = parseFloat(raw);
      return Number.isFinite(v) ? clamp01(v) : 0;
    } catch (err) {
      return 0;
    }
  }
  function writeStore(key, frac) {
    try {
      if (!global.localStorage) return;
      if (!(frac > 0)) global.localStorage.removeItem(STORE_PREFIX + key);
      else global.localStorage.setItem(STORE_PREFIX + key, String(Math.round(frac * 1000) / 1000));
    } catch (err) {
      console.warn('window-tabs: the tab place could not be stored', err);
    }
  }

  // ---------------------------------------------------------------------------------------
  // Slide gesture

  function startSlide(e, el, startFrac, span, apply, done) {
    const x0 = e.clientX;
    let last = slideFrac(startFrac, 0, span);
    const body = doc.body;
    if (el && typeof el.setPointerCapture === 'function' && e.pointerId !== undefined) {
      try { el.setPointerCapture(e.pointerId); } catch (err) { /* not capturable */ }
    }
    if (body) body.classList.add('vx-tab-sliding');
    const move = (ev) => {
      last = slideFrac(startFrac, ev.clientX - x0, span);
      apply(last);
    };
    const end = () => {
      global.removeEventListener('pointermove', move, true);
      global.removeEventListener('pointerup', end, true);
      global.removeEventListener('pointercancel', end, true);
      if (el && typeof el.releasePointerCapture === 'function' && e.pointerId !== undefined) {
        try { el.releasePointerCapture(e.pointerId); } catch (err) { /* already released */ }
      }
      if (body) body.classList.remove('vx-tab-sliding');
      done(last);
    };
    global.addEventListener('pointermove', move, true);
    global.addEventListener('pointerup', end, true);
    global.addEventListener('pointercancel', end, true);
  }

  // ---------------------------------------------------------------------------------------
  // Window tabs

  const winRecords = [];

  function setActiveWin(win) {
    winRecords.forEach((rec) => rec.win.classList.toggle('vx-tab-active', rec.win === win));
  }

  function layoutWin(rec) {
    if (!rec || !rec.win) return;
    const style = rec.win.style;
    if (!tabsOn()) {
      style.removeProperty('--vx-tab-x');
      style.removeProperty('--vx-tab-h');
      return;
    }
    if (rec.group && C.windowStacks && typeof C.windowStacks.layout === 'function') {
      C.windowStacks.layout(rec.group);
      return;
    }
    const inner = rec.win.clientWidth || 0;
    const tw = rec.titlebar ? rec.titlebar.offsetWidth || 0 : 0;
    style.setProperty('--vx-tab-x', `${Math.round(rec.frac * Math.max(0, inner - tw))}px`);
    const h = rec.titlebar ? rec.titlebar.offsetHeight : 0;
    if (h > 0) style.setProperty('--vx-tab-h', `${rec.titlebar.offsetTop + h}px`);
  }

  function attach(win, titlebar, key, box) {
    if (!win || !win.classList || win._vxTabRec) return win ? win._vxTabRec || null : null;
    const k = String(key || win.id || 'window');
    const rec = { win, titlebar: titlebar || null, box: box || win, key: k, frac: readStore(k), shown: false, group: null };
    win._vxTabRec = rec;
    win.classList.add('vx-tabwin');
    if (rec.titlebar) rec.titlebar.classList.add('vx-tab');
    winRecords.push(rec);

    if (rec.titlebar) {
      rec.titlebar.addEventListener('pointerdown', (e) => {
        if (!e.shiftKey || e.button !== 0 || !tabsOn() || rec.group || isControl(e.target)) return;
        e.preventDefault();
        e.stopPropagation();
        setActiveWin(win);
        const span = Math.max(0, win.clientWidth - rec.titlebar.offsetWidth);
        startSlide(e, rec.titlebar, rec.frac, span, (f) => {
          rec.frac = f;
          layoutWin(rec);
        }, (f) => {
          rec.frac = f;
          layoutWin(rec);
          writeStore(rec.key, f);
        });
      }, true);
    }
    win.addEventListener('pointerdown', () => setActiveWin(win), true);

    if (typeof global.ResizeObserver === 'function') {
      const ro = new global.ResizeObserver(() => {
        const shown = win.offsetWidth > 0;
        if (shown !== rec.shown) {
          rec.shown = shown;
          if (shown) {
            setActiveWin(win);
            const cs = global.getComputedStyle ? global.getComputedStyle(rec.box) : null;
            win.classList.toggle('vx-tabwin-solid', Boolean(cs && cs.resize && cs.resize !== 'none'));
          }
          runHooks('onShown', rec, shown);
        }
        layoutWin(rec);
      });
      ro.observe(win);
      if (rec.titlebar) ro.observe(rec.titlebar);
    }
    runHooks('onAttach', rec);
    layoutWin(rec);
    return rec;
  }

  // ---------------------------------------------------------------------------------------
  // Item tabs

  const itemRecs = new Set();
  let rename = null; // { rec, timer, blockUntil }
  let renameBlockUntil = 0;

  function itemOfWrapper(wrapper) {
    if (!wrapper || !wrapper.dataset || !C.findItemById) return null;
    const item = C.findItemById(wrapper.dataset.itemId);
    return item && item.el === wrapper ? item : null;
  }

  function applyFrameSkin(wrapper, item) {
    try {
      if (C.frameSkins && typeof C.frameSkins.apply === 'function') {
        const it = item || itemOfWrapper(wrapper);
        C.frameSkins.apply(wrapper, it ? it.type : wrapper.getAttribute('data-frame-type'), it);
      }
    } catch (err) {
      console.error('window-tabs: frame skin failed', err);
    }
  }

  const enqueue = C.tabKit.frameQueue({
    frames: GIVE_UP_FRAMES,
    failure: 'window-tabs: item tab failed',
    ready: (q) => {
      q.item = q.item || itemOfWrapper(q.wrapper);
      return q.wrapper.isConnected && Boolean(q.item);
    },
    build: (q) => {
      q.wrapper._vxTabPending = false;
      build(q.wrapper, q.item);
    },
    drop: (q) => { q.wrapper._vxTabPending = false; },
  });

  function installItemTab(wrapperEl, item) {
    if (!wrapperEl || !wrapperEl.classList || wrapperEl._vxTabPending || wrapperEl._vxItemTab) return;
    wrapperEl._vxTabPending = true;
    wrapperEl.classList.add('vx-has-tab');
    applyFrameSkin(wrapperEl, item);
    enqueue({ wrapper: wrapperEl, item: item || null, tries: 0 });
  }

  function readOutset(rec) {
    const w = rec.wrapper;
    rec.outset = 0;
    if (!w.classList.contains('has-frame-outset') || !global.getComputedStyle) return;
    const cs = global.getComputedStyle(w);
    if (cs.overflow !== 'visible') return;
    const v = parseFloat(cs.getPropertyValue('--fs-slice'));
    if (Number.isFinite(v) && v > 0) rec.outset = v;
  }

  function labelOf(item) {
    const t = item && typeof item.title === 'string' ? item.title.trim() : '';
    return t || (item && item.type) || 'box';
  }

  function build(wrapper, item) {
    const tab = doc.createElement('div');
    tab.className = 'vx-item-tab';
    tab.title = TOOLTIP;
    const labelEl = doc.createElement('span');
    labelEl.className = 'vx-item-tab-label';
    const closeEl = doc.createElement('button');
    closeEl.type = 'button';
    closeEl.className = 'vx-item-tab-close';
    closeEl.title = CLOSE_TITLE;
    closeEl.setAttribute('aria-label', 'Close');
    closeEl.textContent = '\u00d7';
    tab.appendChild(labelEl);
    tab.appendChild(closeEl);
    const rec = { wrapper, item, tab, labelEl, closeEl, w: 0, outset: 0, tries: 0, editing: false, inputEl: null };
    tab._vxItemTabRec = rec;
    wrapper._vxItemTab = rec;
    if (wrapper.parentNode) wrapper.parentNode.insertBefore(tab, wrapper.nextSibling);
    itemRecs.add(rec);
    readOutset(rec);
    if (typeof global.MutationObserver === 'function') {
      rec.observer = new global.MutationObserver((list) => {
        if (list.some((m) => m.attributeName === 'class')) readOutset(rec);
        place(rec);
      });
      rec.observer.observe(wrapper, { attributes: true, attributeFilter: ['style', 'class'] });
    }
    wireTab(rec);
    try {
      if (C.cad2dSimStage && typeof C.cad2dSimStage.decorateItemTab === 'function') C.cad2dSimStage.decorateItemTab(rec);
    } catch (err) {
      console.error('window-tabs: item tab failed', err);
    }
    applyFrameSkin(wrapper, item);
    setLabel(rec);
    place(rec);
    watchLayer();
  }

  function setLabel(rec) {
    if (rec.editing) return;
    const text = labelOf(rec.item);
    if (rec.labelEl.textContent !== text) {
      rec.labelEl.textContent = text;
      rec.w = 0;
    }
  }

  function removeRec(rec) {
    if (rec.observer) rec.observer.disconnect();
    if (rec.tab.parentNode) rec.tab.parentNode.removeChild(rec.tab);
    itemRecs.delete(rec);
    if (rec.wrapper._vxItemTab === rec) rec.wrapper._vxItemTab = null;
  }

  function place(rec) {
    const { wrapper, tab, item } = rec;
    if (!wrapper.isConnected) {
      removeRec(rec);
      return;
    }
    if (wrapper.nextSibling !== tab && wrapper.parentNode) wrapper.parentNode.insertBefore(tab, wrapper.nextSibling);
    tab.classList.toggle('vx-tab-active', wrapper.classList.contains('selected'));
    tab.classList.toggle('vx-item-tab-operate-hide',
      wrapper.classList.contains('item-hide-in-operate') || wrapper.classList.contains('vedaved-graph-wrapper'));
    // A stacked member waiting behind the front keeps its tab in the front's row.
    const hidden = wrapper.hidden || wrapper.style.display === 'none';
    tab.hidden = hidden;
    if (!itemTabsOn() || hidden) return;
    const left = parseFloat(wrapper.style.left) || 0;
    const top = parseFloat(wrapper.style.top) || 0;
    const width = parseFloat(wrapper.style.width) || wrapper.offsetWidth || 0;
    let offset;
    if (typeof item._stackSlotX === 'number') {
      tab.classList.add('vx-item-stacked');
      tab.style.maxWidth = typeof item._stackSlotCap === 'number' ? `${item._stackSlotCap}px` : '';
      offset = item._stackSlotX;
    } else {
      tab.classList.remove('vx-item-stacked');
      tab.style.maxWidth = `${Math.max(40, width)}px`;
      const frac = Number.isFinite(item.tabX) ? clamp01(item.tabX) : 0;
      // Measured only when it matters: reading the width forces a layout, costly for a page of tabs.
      if (frac > 0 && !rec.w) rec.w = tab.offsetWidth || 0;
      offset = frac > 0 ? frac * Math.max(0, width - rec.w) : 0;
    }
    tab.style.left = `${Math.round(left + offset)}px`;
    tab.style.top = `${Math.round(top - TAB_H - rec.outset)}px`;
    tab.style.zIndex = wrapper.style.zIndex;
  }

  function isFront(rec) {
    if (rec.tab.classList.contains('vx-tab-active') || rec.tab.classList.contains('vx-item-stack-front')) return true;
    const stacks = C.itemStacks;
    return Boolean(stacks && typeof stacks.isFront === 'function' && stacks.isFront(rec.item));
  }

  function cancelRename(block) {
    if (rename && rename.timer) clearTimeout(rename.timer);
    rename = null;
    if (block) renameBlockUntil = now() + RENAME_BLOCK;
  }

  function watchRenameClick(rec, e, state) {
    const st = Object.assign({}, state || {}, {
      shiftKey: e.shiftKey, ctrlKey: e.ctrlKey, metaKey: e.metaKey, altKey: e.altKey, button: e.button, dx: 0, dy: 0,
    });
    if (!canArmTabRename(st)) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    const t0 = now();
    let far = 0;
    const move = (ev) => {
      const d = (ev.clientX - x0) ** 2 + (ev.clientY - y0) ** 2;
      if (d > far) far = d;
    };
    const up = (ev) => {
      global.removeEventListener('pointermove', move, true);
      global.removeEventListener('pointerup', up, true);
      global.removeEventListener('pointercancel', cancel, true);
      move(ev);
      if (now() < renameBlockUntil || now() - t0 > RENAME_LONGEST) return;
      if (!canArmTabRename(Object.assign(st, { dx: Math.sqrt(far), dy: 0 }))) return;
      cancelRename(false);
      rename = { rec, timer: setTimeout(() => { rename = null; openTabRename(rec); }, RENAME_WAIT) };
    };
    const cancel = () => {
      global.removeEventListener('pointermove', move, true);
      global.removeEventListener('pointerup', up, true);
      global.removeEventListener('pointercancel', cancel, true);
    };
    global.addEventListener('pointermove', move, true);
    global.addEventListener('pointerup', up, true);
    global.addEventListener('pointercancel', cancel, true);
  }

  // Any press while an editor is pending cancels it, so a double-click never renames.
  if (doc) {
    doc.addEventListener('pointerdown', () => {
      if (rename) cancelRename(true);
    }, true);
  }

  const openEditors = new Set();
  const ITEM_TAB_UI = {
    inputClass: 'vx-item-tab-rename',
    inputLabel: 'Box name',
    editingClass: 'vx-item-tab-editing',
    tooltip: TOOLTIP,
    relabel: (rec) => setLabel(rec),
    replace: (rec) => place(rec),
  };

  function openTabRename(rec) {
    if (!rec || !rec.tab.isConnected) return;
    if (rec.editing && rec.inputEl) {
      rec.inputEl.focus();
      rec.inputEl.select();
      return;
    }
    Array.from(openEditors).forEach((fn) => fn(true));
    try {
      if (C.chipTabs && typeof C.chipTabs.commitRename === 'function') C.chipTabs.commitRename();
    } catch (err) {
      console.error('window-tabs: chip tab rename failed', err);
    }
    // Other tabs (the images' chip tabs) bring their own look and placing.
    const ui = Object.assign({}, ITEM_TAB_UI, rec.ui || {});
    const input = doc.createElement('input');
    input.type = 'text';
    input.className = ui.inputClass;
    input.setAttribute('aria-label', ui.inputLabel);
    const previous = typeof rec.item.title === 'string' ? rec.item.title : '';
    input.value = previous;
    input.style.minWidth = '72px';
    rec.editing = true;
    rec.inputEl = input;
    rec.tab.classList.add(ui.editingClass);
    rec.tab.removeAttribute('title');
    rec.labelEl.hidden = true;
    rec.tab.insertBefore(input, rec.labelEl);
    let finished = false;
    const finish = (commit) => {
      if (finished) return;
      finished = true;
      openEditors.delete(finish);
      const text = input.value;
      if (input.parentNode) input.parentNode.removeChild(input);
      rec.editing = false;
      rec.inputEl = null;
      rec.labelEl.hidden = false;
      rec.tab.classList.remove(ui.editingClass);
      rec.tab.title = ui.tooltip;
      if (commit && text !== previous && typeof C.setItemTitle === 'function') C.setItemTitle(rec.item, text);
      ui.relabel(rec);
      rec.w = 0;
      ui.replace(rec);
    };
    openEditors.add(finish);
    input.addEventListener('keydown', (ev) => {
      ev.stopPropagation();
      if (ev.key === 'Enter') {
        ev.preventDefault();
        finish(true);
      } else if (ev.key === 'Escape') {
        ev.preventDefault();
        finish(false);
      }
    });
    ['keyup', 'keypress', 'pointerdown', 'mousedown', 'click', 'dblclick'].forEach((t) => input.addEventListener(t, (ev) => ev.stopPropagation()));
    input.addEventListener('blur', () => finish(true));
    rec.w = 0;
    input.focus();
    input.select();
  }

  function wireTab(rec) {
    const { tab, closeEl } = rec;
    closeEl.addEventListener('pointerdown', (e) => e.stopPropagation());
    closeEl.addEventListener('mousedown', (e) => e.stopPropagation());
    closeEl.addEventListener('click', (e) => {
      e.stopPropagation();
      e.preventDefault();
      if (typeof C.deselectAll === 'function') C.deselectAll();
      if (typeof C.selectItem === 'function') C.selectItem(rec.item);
      if (typeof C.deleteSelected === 'function') C.deleteSelected();
    });
    tab.addEventListener('pointerdown', (e) => {
      if (rec.editing) {
        e.stopPropagation();
        return;
      }
      if (e.button !== 0) return;
      e.stopPropagation();
      if (closeEl.contains(e.target)) return;
      e.preventDefault();
      const stacks = C.itemStacks;
      if (C.modKey(e) && stacks && typeof stacks.startDrag === 'function') {
        stacks.startDrag(rec.item, e);
        return;
      }
      // A second press soon after the first, near it, is the double-click: the page may move
      // the tab between the presses, so the browser's own dblclick cannot be relied on.
      const t = now();
      const last = rec.lastPress;
      rec.lastPress = { t, x: e.clientX, y: e.clientY };
      if (last && t - last.t < DOUBLE_MS && (e.clientX - last.x) ** 2 + (e.clientY - last.y) ** 2 <= RENAME_SLOP2) {
        rec.lastPress = null;
        doubleClick(rec);
        return;
      }
      const wasFront = isFront(rec);
      if (stacks && typeof stacks.bringForward === 'function') stacks.bringForward(rec.item);
      if (e.shiftKey) {
        if (typeof rec.item._stackSlotX === 'number') return;
        if (typeof C.isItemLayoutLocked === 'function' && C.isItemLayoutLocked(rec.item)) return;
        const zoom = (C.state && C.state.zoom) || 1;
        const width = parseFloat(rec.wrapper.style.width) || rec.wrapper.offsetWidth || 0;
        const span = Math.max(0, width - (rec.w || tab.offsetWidth || 0)) * zoom;
        const before = Number.isFinite(rec.item.tabX) ? rec.item.tabX : 0;
        startSlide(e, tab, before, span, (f) => {
          rec.item.tabX = f;
          place(rec);
        }, (f) => {
          const r = Math.round(f * 1000) / 1000;
          if (r === before) {
            if (before > 0) rec.item.tabX = before;
            else delete rec.item.tabX;
            place(rec);
            return;
          }
          if (r > 0) rec.item.tabX = r;
          else delete rec.item.tabX;
          place(rec);
          if (typeof C.markDirty === 'function') C.markDirty();
        });
        return;
      }
      if (typeof C.engageSelectableFromChrome === 'function') C.engageSelectableFromChrome(rec.item, e);
      watchRenameClick(rec, e, { wasFront, onClose: false, dragged: false });
      place(rec);
    });
    tab.addEventListener('mousedown', (e) => e.stopPropagation());
    tab.addEventListener('dblclick', (e) => {
      e.stopPropagation();
      e.preventDefault();
      cancelRename(true);
    });
  }

  function doubleClick(rec) {
    cancelRename(true);
    if (rec.editing) return;
    if (typeof C.toggleItemShade === 'function') C.toggleItemShade(rec.item);
  }

  const watchLayer = C.tabKit.watchLayerRemovals(() => {
    Array.from(itemRecs).forEach((rec) => {
      if (!rec.wrapper.isConnected) removeRec(rec);
    });
  });

  function refreshItemTab(item) {
    if (!item || !item.el) return;
    const rec = item.el._vxItemTab;
    if (!rec) return;
    rec.item = item;
    setLabel(rec);
    rec.w = 0;
    place(rec);
  }

  function itemForTab(tabEl) {
    const rec = tabEl && tabEl._vxItemTabRec;
    return rec ? rec.item : null;
  }

  function suppressesFrame(wrapperEl) {
    return Boolean(wrapperEl && wrapperEl.classList && wrapperEl.classList.contains('vx-has-tab') && itemTabsOn());
  }

  function refreshAll() {
    const on = tabsOn();
    runHooks('onModeChange', on);
    itemRecs.forEach((rec) => applyFrameSkin(rec.wrapper, rec.item));
    winRecords.forEach(layoutWin);
    itemRecs.forEach((rec) => {
      rec.w = 0;
      place(rec);
    });
  }

  if (doc && typeof global.MutationObserver === 'function' && root()) {
    new global.MutationObserver(refreshAll).observe(root(), { attributes: true, attributeFilter: ['data-wintabs', 'data-pbtabs'] });
  }

  // Selection changes and drags write the wrapper's class and style, which the per-tab
  // observers follow; a zoom change re-measures nothing, the tab lives in the same layer.

  // ---------------------------------------------------------------------------------------
  // Registrations

  C.wrap('registerDuzurIzu', (previous) => function registerDuzurIzu(wrapperEl, opts) {
    const unregister = previous.call(this, wrapperEl, opts);
    const item = opts && typeof opts === 'object' ? opts.item : null;
    try {
      if (wrapperEl && wrapperEl.classList) installItemTab(wrapperEl, item || null);
    } catch (err) {
      console.error('window-tabs: item tab failed', err);
    }
    return unregister;
  });

  C.wrap('registerSelectable', (previous) => function registerSelectable(wrapper, type, extraData, id) {
    const item = previous.call(this, wrapper, type, extraData, id);
    if (type === 'text' && item && item.el) {
      try { installItemTab(item.el, item); } catch (err) { console.error('window-tabs: item tab failed', err); }
    }
    return item;
  });

  if (typeof C.registerContextMenuProvider === 'function') {
    C.registerContextMenuProvider((context) => {
      const target = context && context.target;
      if (!target || typeof target.closest !== 'function') return [];
      const tab = target.closest('.vx-item-tab');
      if (tab && tab._vxItemTabRec) {
        const rec = tab._vxItemTabRec;
        return [{ label: 'Rename', action: () => openTabRename(rec) }];
      }
      const chip = target.closest('.vx-chip-tab');
      if (chip && C.chipTabs && typeof C.chipTabs.openRename === 'function'
        && typeof C.imageSetting === 'function' && C.imageSetting('tabRename') !== false) {
        return [{ label: 'Rename', action: () => C.chipTabs.openRename(chip) }];
      }
      return [];
    }, { first: true });
  }

  C.windowTabs = {
    attach,
    installItemTab,
    refreshItemTab,
    refresh: refreshItemTab,
    itemForTab,
    suppressesFrame,
    slideFrac,
    startSlide,
    canArmTabRename,
    watchRenameClick,
    openTabRename,
    records: () => winRecords.slice(),
    itemRecords: () => Array.from(itemRecs),
    itemTabHeight: TAB_H,
    tabsOn,
    setActiveWin,
    layoutWin,
    isControl,
    onAttach: (fn) => { if (typeof fn === 'function') hooks.onAttach.push(fn); },
    onShown: (fn) => { if (typeof fn === 'function') hooks.onShown.push(fn); },
    onModeChange: (fn) => { if (typeof fn === 'function') hooks.onModeChange.push(fn); },
  };
  C.refreshItemTab = refreshItemTab;
})(window.Vantrel, window);
