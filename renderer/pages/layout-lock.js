/*
 * Layout lock, Operate mode and rack geometry of a page. Lock Layout freezes the page's
 * geometry (items still work but do not move or resize); Operate freezes it too and hides the
 * building aids (Vedaved graph boxes always, other items whose `hideInOperate` is set). An item
 * can carry its own `layoutLocked`. For rack panels the page can snap places and heights to
 * 44 px units and keep items inside a fixed canvas rectangle. The page flags live in
 * C.state.pageSettings (layoutLocked, operateMode, rackSnap, canvasBound) and are saved at once;
 * the item flags are saved with the item.
 *
 * Registers on C: RACK_UNIT_PX, RACK_WIDTH_COMPACT, RACK_WIDTH_19IN, isLayoutLocked,
 * isOperateMode, hidesInOperate, isOperateHidden, applyItemOperateHideClass,
 * applyItemLayoutLockClass, setItemHideInOperate, isItemLayoutLocked, setItemLayoutLocked,
 * selectionHasLockedItem, refuseDeleteIfLocked, applyLayoutLock, setLayoutLocked,
 * toggleLayoutLock, setOperateMode, toggleOperateMode, refreshOperateVisibility, setRackSnap,
 * setCanvasBound, getCanvasBound, applyRackSnapAndBound, applyRackHeightPreset; the undo types
 * itemLayoutLock and itemOperateHide; the item context-menu entries "Lock Position" /
 * "Unlock Position" and "Hide in Operate". Needs core*.js; uses C.savePageSettings,
 * C.chassisSkins and C._selection (type size limits) when present.
 *
 * Soundness: page lock and Operate never block Delete or Cut (only an item's own lock does),
 * so nothing is kept from the user that they cannot see why; a canvas bound is rounded before
 * it is checked, so no bound of zero is ever stored; a snapped height stays within the item
 * type's size limits.
 */
(function (C, global) {
  'use strict';

  const RACK_UNIT_PX = 44;
  const RACK_WIDTH_COMPACT = 800;
  const RACK_WIDTH_19IN = 1824;
  const PRESET_MIN_UNITS = 1;
  const PRESET_MAX_UNITS = 8;
  const GRAPH_TYPE = 'vedaved-graph';
  const STACK_HIDDEN = ['vx-stack-hidden', 'vx-img-stack-hidden'];

  C.RACK_UNIT_PX = RACK_UNIT_PX;
  C.RACK_WIDTH_COMPACT = RACK_WIDTH_COMPACT;
  C.RACK_WIDTH_19IN = RACK_WIDTH_19IN;

  // ---------------------------------------------------------------------------------------
  // Pure geometry

  const snapUnit = (n) => Math.round(n / RACK_UNIT_PX) * RACK_UNIT_PX;

  // A valid bound {w, h} (rounded, both at least 1) or null.
  function normalizeBound(bound) {
    if (!bound || typeof bound !== 'object') return null;
    const w = Math.round(Number(bound.w));
    const h = Math.round(Number(bound.h));
    return Number.isFinite(w) && Number.isFinite(h) && w >= 1 && h >= 1 ? { w, h } : null;
  }

  // A snapped height kept within [minH, maxH]: at least the first whole unit at or above the
  // minimum, at most the last whole unit at or below the maximum; when no whole unit fits
  // between the two, the limits themselves.
  function limitSnappedHeight(h, minH, maxH) {
    const lo = Number(minH) > 0 ? Number(minH) : 0;
    const hi = Number(maxH) > 0 ? Math.max(Number(maxH), lo) : Infinity;
    const loUnit = Math.ceil(lo / RACK_UNIT_PX) * RACK_UNIT_PX;
    const hiUnit = Math.floor(hi / RACK_UNIT_PX) * RACK_UNIT_PX;
    if (hiUnit < loUnit) return Math.min(hi, Math.max(lo, h));
    return Math.min(hiUnit, Math.max(loUnit, h));
  }

  // (rect, opts, page {rackSnap, bound}) -> a new rectangle: snapped to rack units unless
  // opts.altKey, then kept inside the bound.
  function snapAndBound(rect, opts, page) {
    const o = opts || {};
    const r = { x: Number(rect.x), y: Number(rect.y), w: Number(rect.w), h: Number(rect.h) };
    if (page && page.rackSnap && !o.altKey) {
      if (o.snapY !== false) r.y = snapUnit(r.y);
      if (o.snapH) r.h = limitSnappedHeight(Math.max(RACK_UNIT_PX, snapUnit(r.h)), o.minH, o.maxH);
      if (o.snapX) r.x = snapUnit(r.x);
      if (o.snapW) r.w = Math.max(1, Math.round(r.w / RACK_UNIT_PX)) * RACK_UNIT_PX;
    }
    const bound = page ? normalizeBound(page.bound) : null;
    if (bound) {
      r.w = Math.min(r.w, bound.w);
      r.h = Math.min(r.h, bound.h);
      r.x = Math.min(Math.max(r.x, 0), bound.w - r.w);
      r.y = Math.min(Math.max(r.y, 0), bound.h - r.h);
    }
    return r;
  }

  function presetUnits(units) {
    const u = Math.round(Number(units));
    return Number.isFinite(u) ? Math.min(PRESET_MAX_UNITS, Math.max(PRESET_MIN_UNITS, u)) : PRESET_MIN_UNITS;
  }

  // ---------------------------------------------------------------------------------------
  // Flags

  const flags = () => {
    if (!C.state.pageSettings || typeof C.state.pageSettings !== 'object') C.state.pageSettings = {};
    return C.state.pageSettings;
  };
  const rectOf = (item) => ({ x: item.x, y: item.y, w: item.w, h: item.h });

  function saveSettings() {
    const n = C.state.currentPageNumber;
    if (typeof C.savePageSettings !== 'function' || !Number.isInteger(n) || n < 1) return;
    Promise.resolve()
      .then(() => C.savePageSettings(n))
      .catch((err) => console.error('Vantrel: page settings not saved', err));
  }

  function markDirty() {
    if (typeof C.markDirty === 'function') C.markDirty();
  }

  C.isLayoutLocked = function isLayoutLocked() {
    const ps = C.state.pageSettings;
    return Boolean(ps && (ps.layoutLocked || ps.operateMode));
  };

  C.isOperateMode = function isOperateMode() {
    const ps = C.state.pageSettings;
    return Boolean(ps && ps.operateMode);
  };

  C.hidesInOperate = function hidesInOperate(item) {
    return Boolean(item && (item.type === GRAPH_TYPE || item.hideInOperate));
  };

  C.isOperateHidden = function isOperateHidden(item) {
    if (!item) return false;
    const cl = item.el && item.el.classList;
    if (cl && STACK_HIDDEN.some((c) => cl.contains(c))) return true;
    return C.isOperateMode() && C.hidesInOperate(item);
  };

  C.applyItemOperateHideClass = function applyItemOperateHideClass(item) {
    if (!item || !item.el) return;
    item.el.classList.toggle('item-hide-in-operate', Boolean(item.hideInOperate) && item.type !== GRAPH_TYPE);
  };

  C.applyItemLayoutLockClass = function applyItemLayoutLockClass(item) {
    if (!item || !item.el) return;
    item.el.classList.toggle('item-layout-locked', Boolean(item.layoutLocked));
  };

  // New and restored items take both classes with their other decorations.
  C.wrap('decorateItem', (previous) => function decorateItem(item) {
    const result = previous(item);
    C.applyItemLayoutLockClass(item);
    C.applyItemOperateHideClass(item);
    return result;
  });

  C.setItemHideInOperate = function setItemHideInOperate(item, on, opts) {
    if (!item || item.type === GRAPH_TYPE) return false;
    const next = Boolean(on);
    if (Boolean(item.hideInOperate) === next) return false;
    const old = Boolean(item.hideInOperate);
    item.hideInOperate = next;
    C.applyItemOperateHideClass(item);
    if (!(opts && opts.fromUndo)) {
      C.pushUndo({ type: 'itemOperateHide', itemId: item.id, oldHidden: old, newHidden: next });
    }
    C.refreshOperateVisibility();
    markDirty();
    return true;
  };

  C.isItemLayoutLocked = function isItemLayoutLocked(item) {
    return C.isLayoutLocked() || Boolean(item && item.layoutLocked);
  };

  C.setItemLayoutLocked = function setItemLayoutLocked(item, on, opts) {
    if (!item) return false;
    const next = Boolean(on);
    if (Boolean(item.layoutLocked) === next) return false;
    const old = Boolean(item.layoutLocked);
    item.layoutLocked = next;
    C.applyItemLayoutLockClass(item);
    if (!(opts && opts.fromUndo)) {
      C.pushUndo({ type: 'itemLayoutLock', itemId: item.id, oldLocked: old, newLocked: next });
    }
    markDirty();
    return true;
  };

  C.registerUndoType('itemLayoutLock', {
    undo: (r) => replayLock(r, r.oldLocked),
    redo: (r) => replayLock(r, r.newLocked),
  });
  C.registerUndoType('itemOperateHide', {
    undo: (r) => replayHide(r, r.oldHidden),
    redo: (r) => replayHide(r, r.newHidden),
  });

  function replayLock(record, value) {
    const item = C.findItemById(record.itemId);
    if (!item) return;
    item.layoutLocked = Boolean(value);
    C.applyItemLayoutLockClass(item);
  }

  function replayHide(record, value) {
    const item = C.findItemById(record.itemId);
    if (item) C.setItemHideInOperate(item, value, { fromUndo: true });
  }

  // Only an item's own lock counts: the page lock and Operate never keep Delete or Cut away.
  C.selectionHasLockedItem = function selectionHasLockedItem() {
    return Array.from(C.state.selectedItems || []).some((item) => Boolean(item && item.layoutLocked));
  };

  C.refuseDeleteIfLocked = function refuseDeleteIfLocked() {
    if (!C.selectionHasLockedItem()) return false;
    C.showToast('Unlock the item before deleting.', { type: 'warn' });
    return true;
  };

  // ---------------------------------------------------------------------------------------
  // Page state

  function setMenuLabel(id, text) {
    const row = global.document.getElementById(id);
    if (!row) return;
    const label = row.querySelector('.cm-label');
    if (label) label.textContent = text;
  }

  C.applyLayoutLock = function applyLayoutLock() {
    const ps = flags();
    const body = global.document.body;
    const locked = C.isLayoutLocked();
    const operate = C.isOperateMode();
    if (body) {
      body.classList.toggle('layout-locked', locked);
      body.classList.toggle('operate-mode', operate);
    }
    setMenuLabel('menu-lock-layout', locked ? 'Unlock Layout' : 'Lock Layout');
    setMenuLabel('menu-operate', operate ? 'Exit Operate' : 'Operate');
    const boxes = [
      ['page-settings-lock-cb', ps.layoutLocked],
      ['page-settings-operate-cb', ps.operateMode],
      ['page-settings-rack-snap-cb', ps.rackSnap],
    ];
    boxes.forEach(([id, on]) => {
      const cb = global.document.getElementById(id);
      if (cb) cb.checked = Boolean(on);
    });
  };

  C.setLayoutLocked = function setLayoutLocked(on) {
    const ps = flags();
    const next = Boolean(on);
    if (next && C.chassisSkins && typeof C.chassisSkins.snapshotBounds === 'function') {
      try { C.chassisSkins.snapshotBounds(); } catch (err) { console.error('Vantrel: chassis bounds not kept', err); }
    }
    ps.layoutLocked = next;
    if (!next) ps.operateMode = false;
    C.applyLayoutLock();
    saveSettings();
    C.refreshOperateVisibility();
  };

  C.toggleLayoutLock = function toggleLayoutLock() {
    C.setLayoutLocked(!C.isLayoutLocked());
  };

  C.setOperateMode = function setOperateMode(on) {
    flags().operateMode = Boolean(on);
    C.applyLayoutLock();
    saveSettings();
    C.refreshOperateVisibility();
  };

  C.toggleOperateMode = function toggleOperateMode() {
    C.setOperateMode(!C.isOperateMode());
  };

  C.refreshOperateVisibility = function refreshOperateVisibility() {
    if (C.pageMinimap && typeof C.pageMinimap.refresh === 'function') C.pageMinimap.refresh();
    const selected = C.state.selectedItems;
    if (C.isOperateMode() && selected && selected.size) {
      let removed = false;
      Array.from(selected).forEach((item) => {
        if (!C.isOperateHidden(item)) return;
        selected.delete(item);
        item.selected = false;
        if (item.el) item.el.classList.remove('selected');
        removed = true;
      });
      if (removed && typeof C.syncSelectionBbox === 'function') C.syncSelectionBbox();
    }
    if (typeof C.updateConnections === 'function') C.updateConnections();
    if (C.chassisSkins && typeof C.chassisSkins.apply === 'function') {
      try { C.chassisSkins.apply(); } catch (err) { console.error('Vantrel: chassis plate failed', err); }
    }
    if (typeof C.updateContentBounds === 'function') C.updateContentBounds();
  };

  C.setRackSnap = function setRackSnap(on) {
    flags().rackSnap = Boolean(on);
    saveSettings();
    const cb = global.document.getElementById('page-settings-rack-snap-cb');
    if (cb) cb.checked = Boolean(on);
  };

  C.setCanvasBound = function setCanvasBound(bound) {
    flags().canvasBound = normalizeBound(bound);
    saveSettings();
    if (typeof C.updateContentBounds === 'function') C.updateContentBounds();
    if (C.chassisSkins && typeof C.chassisSkins.apply === 'function') {
      try { C.chassisSkins.apply(); } catch (err) { console.error('Vantrel: chassis plate failed', err); }
    }
  };

  C.getCanvasBound = function getCanvasBound() {
    const ps = C.state.pageSettings;
    return ps ? normalizeBound(ps.canvasBound) : null;
  };

  C.applyRackSnapAndBound = function applyRackSnapAndBound(rect, opts) {
    const ps = C.state.pageSettings;
    return snapAndBound(rect, opts, { rackSnap: Boolean(ps && ps.rackSnap), bound: C.getCanvasBound() });
  };

  // The smallest and largest height the item's type allows now.
  function heightLimits(item) {
    const sel = C._selection || {};
    const min = typeof sel.minSizeOf === 'function' ? sel.minSizeOf(item) : null;
    const max = typeof sel.maxSizeOf === 'function' ? sel.maxSizeOf(item) : null;
    return { minH: min ? min.h : 0, maxH: max && Number(max.h) > 0 ? Number(max.h) : 0 };
  }

  C.applyRackHeightPreset = function applyRackHeightPreset(item, units, opts) {
    if (!item) return null;
    const o = opts || {};
    const limits = heightLimits(item);
    const h = limitSnappedHeight(presetUnits(units) * RACK_UNIT_PX, limits.minH, limits.maxH);
    const w = o.width19 ? RACK_WIDTH_19IN : item.w;
    const oldRect = rectOf(item);
    const next = C.applyRackSnapAndBound({ x: item.x, y: item.y, w, h }, { altKey: true });
    Object.assign(item, next);
    const handler = C.itemTypes[item.type];
    if (handler && typeof handler.onResize === 'function') {
      try { handler.onResize(item); } catch (err) { console.error('Vantrel: onResize failed', err); }
    }
    const newRect = rectOf(item);
    C.pushUndo({ type: 'resize', itemId: item.id, oldRect, newRect });
    markDirty();
    C.updateContentBounds();
    if (typeof C.syncSelectionBbox === 'function') C.syncSelectionBbox();
    if (typeof C.updateConnections === 'function') C.updateConnections();
    return newRect;
  };

  // ---------------------------------------------------------------------------------------
  // The item's own flags in its context menu

  function menuEntries(ctx) {
    const w = ctx && ctx.clickedWrapper;
    if (!w) return [];
    const item = C.state.selectableItems.find((it) => it.el === w)
      || (w.dataset && w.dataset.itemId ? C.findItemById(w.dataset.itemId) : null);
    if (!item) return [];
    const entries = [{
      label: item.layoutLocked ? 'Unlock Position' : 'Lock Position',
      action: () => C.setItemLayoutLocked(item, !item.layoutLocked),
    }];
    if (item.type !== GRAPH_TYPE) {
      entries.push({
        label: 'Hide in Operate',
        checked: Boolean(item.hideInOperate),
        action: () => C.setItemHideInOperate(item, !item.hideInOperate),
      });
    }
    return entries;
  }

  if (typeof C.registerContextMenuProvider === 'function') C.registerContextMenuProvider(menuEntries);

  C._layoutLock = { snapAndBound, normalizeBound, limitSnappedHeight, presetUnits, menuEntries };
})(window.Vantrel, window);
