/*
 * Chip tabs: a translucent tab on the top edge of an image (and of other items without a box
 * tab), shown while the image is selected by default. Its label renames like a box tab, two
 * chevrons turn the picture (a click one step, a drag freely), Shift-drag slides it along the
 * edge, Ctrl-drag (Cmd on macOS) onto another image's tab stacks the two, and the wheel over a
 * stacked image's tab changes the stack's layout. Below 100 % zoom the tab grows (up to twice)
 * to keep its size on screen. Registers C.chipTabs. Looks up at use C.imageStacks,
 * C.windowTabs (slide gesture, rename watch), C.itemRotatedAabb, C.pointerRotationDeg,
 * C.applyShapeRotation, C.commitShapeRotationUndo, C.rotateItemByStep, C.imageSetting,
 * C.isItemLayoutLocked, C.isLayoutLocked and C.engageSelectableFromChrome.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TAB_H = 26;
  const DRAG_THRESHOLD = 3;
  const GIVE_UP_FRAMES = 120;
  const MIN_W = 40;
  const TOOLTIP = 'Drag to move. Click a chevron to rotate; drag it to rotate freely. Click the title of a '
    + 'selected image\'s tab to rename (or right-click Rename). Shift-drag to slide. '
    + (C.isMac ? 'Cmd' : 'Ctrl') + '-drag onto another image tab to stack. Scroll the wheel to change stack layout.';

  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);

  // ---------------------------------------------------------------------------------------
  // Pure helpers

  // 1 at 100 % zoom and above; below, the tab grows to keep its size on screen, up to twice.
  function tabScale(zoom) {
    const z = Number(zoom);
    if (!(z > 0) || z >= 1) return 1;
    return Math.min(2, 1 / z);
  }

  function labelOf(item) {
    const title = item && typeof item.title === 'string' ? item.title.trim() : '';
    if (title) return title;
    const name = item && typeof item.name === 'string' ? item.name.trim() : '';
    return name || 'image';
  }

  const scale = () => tabScale(C.state && C.state.zoom);

  function visibilitySetting() {
    const read = fn('imageSetting');
    let v;
    try { v = read ? read('tabVisibility') : undefined; } catch (err) { v = undefined; }
    return v === 'always' || v === 'never' ? v : 'selected';
  }

  function renameAllowed() {
    const read = fn('imageSetting');
    try { return read ? read('tabRename') !== false : true; } catch (err) { return true; }
  }

  function locked(item) {
    const itemLock = fn('isItemLayoutLocked');
    const pageLock = fn('isLayoutLocked');
    return Boolean((itemLock && itemLock(item)) || (pageLock && pageLock()) || (item && item.layoutLocked));
  }

  const stacks = () => C.imageStacks || null;
  const groupOf = (item) => (item && item._imgStack && item._imgStack.members && item._imgStack.members.length > 1 ? item._imgStack : null);
  const slotted = (item) => Boolean(groupOf(item)) && typeof item._imgStackSlotX === 'number';
  const zOf = (item) => parseInt(item.el.style.zIndex, 10) || 0;

  function boxOf(item) {
    const aabb = fn('itemRotatedAabb');
    const b = aabb ? aabb(item) : null;
    return b || { x: item.x, y: item.y, w: item.w, h: item.h };
  }

  function setStyle(node, prop, value) {
    if (node.style[prop] !== value) node.style[prop] = value;
  }

  // ---------------------------------------------------------------------------------------
  // Records

  const recs = new Set();
  const enqueue = C.tabKit.frameQueue({
    frames: GIVE_UP_FRAMES,
    failure: 'chip-tabs: build failed',
    ready: (q) => q.wrapper.isConnected && Boolean(q.item),
    build: (q) => {
      q.wrapper._vxChipPending = false;
      build(q.wrapper, q.item, q.rotate);
    },
    drop: (q) => { q.wrapper._vxChipPending = false; },
  });

  function attach(item, opts) {
    const wrapper = item && item.el;
    if (!wrapper || !wrapper.classList || wrapper._vxChipTab || wrapper._vxChipPending) return;
    wrapper._vxChipPending = true;
    enqueue({ wrapper, item, rotate: Boolean(opts && opts.rotate), tries: 0 });
  }

  function chevron(side, label, glyph) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = `vx-chip-tab-chevron vx-chip-tab-chevron-${side}`;
    b.title = label;
    b.setAttribute('aria-label', label);
    b.textContent = glyph;
    return b;
  }

  // How the item tabs' rename editor looks on a chip tab.
  const RENAME_UI = {
    inputClass: 'vx-chip-tab-rename',
    inputLabel: 'Image name',
    editingClass: 'vx-chip-tab-editing',
    tooltip: TOOLTIP,
    relabel: (rec) => setLabel(rec),
    replace: (rec) => sync(rec),
  };

  function build(wrapper, item, rotate) {
    const tab = doc.createElement('div');
    tab.className = 'vx-chip-tab';
    tab.title = TOOLTIP;
    const chevL = chevron('l', 'Rotate left', '\u2039');
    const labelEl = doc.createElement('span');
    labelEl.className = 'vx-chip-tab-label';
    const chevR = chevron('r', 'Rotate right', '\u203a');
    if (!rotate) {
      chevL.hidden = true;
      chevR.hidden = true;
    }
    tab.appendChild(chevL);
    tab.appendChild(labelEl);
    tab.appendChild(chevR);
    const rec = {
      wrapper, item, tab, labelEl, chevL, chevR, rotate, naturalW: 0, tries: 0, editing: false, inputEl: null, ui: RENAME_UI,
    };
    tab._vxChipTabRec = rec;
    wrapper._vxChipTab = rec;
    if (wrapper.parentNode) wrapper.parentNode.insertBefore(tab, wrapper.nextSibling);
    recs.add(rec);
    if (typeof global.MutationObserver === 'function') {
      rec.observer = new global.MutationObserver(() => syncStack(rec.item));
      rec.observer.observe(wrapper, { attributes: true, attributeFilter: ['style', 'class'] });
    }
    wireTab(rec);
    setLabel(rec);
    syncStack(item);
    watchLayer();
  }

  function setLabel(rec) {
    if (rec.editing) return;
    const text = labelOf(rec.item);
    if (rec.labelEl.textContent !== text) {
      rec.labelEl.textContent = text;
      rec.naturalW = 0;
    }
  }

  function removeRec(rec) {
    if (rec.observer) rec.observer.disconnect();
    if (rec.tab.parentNode) rec.tab.parentNode.removeChild(rec.tab);
    recs.delete(rec);
    if (rec.wrapper._vxChipTab === rec) rec.wrapper._vxChipTab = null;
  }

  const recOf = (item) => (item && item.el ? item.el._vxChipTab || null : null);

  function anySelected(item) {
    const sel = C.state && C.state.selectedItems;
    if (!sel) return false;
    const group = groupOf(item);
    if (group) return group.members.some((m) => sel.has(m) || m.el.classList.contains('selected'));
    return sel.has(item) || item.el.classList.contains('selected');
  }

  function operateHidden(item) {
    return Boolean(fn('isOperateMode') && C.isOperateMode() && fn('hidesInOperate') && C.hidesInOperate(item));
  }

  // Places one tab: shown per the setting, active when unstacked or the front, in a slot over
  // the front when its stack lays the tabs out so; above the item's turned bounds otherwise.
  function sync(rec, mode) {
    const { wrapper, tab, item } = rec;
    if (!wrapper.isConnected) {
      removeRec(rec);
      return;
    }
    // A lifted wrapper (a large drag) sits in the lift's own layer for the gesture.
    const layer = C.dom && C.dom.fileLayer;
    if (wrapper.nextSibling !== tab && wrapper.parentNode && (!layer || wrapper.parentNode === layer)) {
      wrapper.parentNode.insertBefore(tab, wrapper.nextSibling);
    }
    if (!rec.editing) setLabel(rec);
    const group = groupOf(item);
    const inSlot = slotted(item);
    const vis = mode || visibilitySetting();
    const shown = vis === 'always' || (vis !== 'never' && anySelected(item));
    const hidden = wrapper.hidden || wrapper.style.display === 'none' || operateHidden(item)
      || (!inSlot && wrapper.classList.contains('vx-img-stack-hidden'));
    const visible = shown && !hidden;
    tab.classList.toggle('vx-chip-tab-visible', visible);
    tab.classList.toggle('vx-chip-tab-active', !group || group.active === item);
    tab.classList.toggle('vx-chip-tab-stacked', inSlot);
    if (group) {
      const c = Number.isInteger(item._imgStackColor) ? item._imgStackColor : group.color;
      if (tab.getAttribute('data-stack-color') !== String(c)) tab.setAttribute('data-stack-color', String(c));
    } else if (tab.hasAttribute('data-stack-color')) {
      tab.removeAttribute('data-stack-color');
    }
    if (tab.hidden === visible) tab.hidden = !visible;
    if (!visible) return;
    const anchor = inSlot ? group.active : item;
    const box = boxOf(anchor);
    const k = scale();
    setStyle(tab, 'transform', k > 1 ? `scale(${k})` : '');
    let offset;
    let maxW;
    if (inSlot) {
      offset = item._imgStackSlotX * k;
      maxW = item._imgStackTabMax > 0 ? item._imgStackTabMax : Math.max(MIN_W, box.w) / k;
    } else {
      const frac = Number.isFinite(item.tabX) ? Math.min(1, Math.max(0, item.tabX)) : 0;
      // Measured only when it matters: reading the width forces a layout.
      if (frac > 0 && !rec.naturalW) rec.naturalW = tab.offsetWidth || 0;
      offset = frac > 0 ? frac * Math.max(0, box.w - rec.naturalW * k) : 0;
      maxW = Math.max(MIN_W, box.w) / k;
    }
    setStyle(tab, 'maxWidth', `${maxW}px`);
    setStyle(tab, 'left', `${Math.round(box.x + offset)}px`);
    setStyle(tab, 'top', `${Math.round(box.y - TAB_H)}px`);
    setStyle(tab, 'zIndex', String(zOf(anchor) + 1));
  }

  // This item's tab and every tab of its stack.
  function syncStack(item) {
    const group = groupOf(item);
    const mode = visibilitySetting();
    if (!group) {
      const rec = recOf(item);
      if (rec) sync(rec, mode);
      return;
    }
    group.members.forEach((m) => {
      const rec = recOf(m);
      if (rec) sync(rec, mode);
    });
  }

  function refresh(item) {
    const rec = recOf(item);
    if (!rec) return;
    rec.item = item;
    rec.naturalW = 0;
    setLabel(rec);
    syncStack(item);
  }

  function syncAll() {
    const mode = visibilitySetting();
    Array.from(recs).forEach((rec) => sync(rec, mode));
  }

  function recForTab(tabEl) {
    if (!tabEl) return null;
    const el = typeof tabEl.closest === 'function' ? tabEl.closest('.vx-chip-tab') : tabEl;
    return (el && el._vxChipTabRec) || null;
  }

  // ---------------------------------------------------------------------------------------
  // Gestures

  function slide(rec, e) {
    const tabs = C.windowTabs;
    const { item, tab } = rec;
    if (slotted(item) || locked(item) || !tabs || typeof tabs.startSlide !== 'function') return;
    const zoom = (C.state && C.state.zoom) || 1;
    const k = scale();
    const width = (tab.offsetWidth || rec.naturalW || 0);
    rec.naturalW = width;
    const span = (boxOf(item).w - width * k) * zoom;
    const before = Number.isFinite(item.tabX) ? item.tabX : 0;
    tabs.startSlide(e, tab, before, span, (f) => {
      item.tabX = f;
      sync(rec);
    }, (f) => {
      const r = Math.round(f * 1000) / 1000;
      if (r > 0) item.tabX = r;
      else delete item.tabX;
      sync(rec);
      if (r !== before && fn('markDirty')) C.markDirty();
    });
  }

  function pressTab(rec, e) {
    if (rec.editing) {
      e.stopPropagation();
      return;
    }
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    const { item } = rec;
    const st = stacks();
    if (C.modKey(e) && st && typeof st.startDrag === 'function') {
      st.startDrag(item, e);
      return;
    }
    const wasSelected = Boolean(C.state.selectedItems && C.state.selectedItems.has(item));
    const wasFront = wasSelected && (!st || typeof st.tabAlreadyFront !== 'function' || st.tabAlreadyFront(item));
    if (st && typeof st.bringForward === 'function') st.bringForward(item);
    if (e.shiftKey) {
      slide(rec, e);
      return;
    }
    if (fn('engageSelectableFromChrome')) C.engageSelectableFromChrome(item, e);
    const tabs = C.windowTabs;
    if (renameAllowed() && tabs && typeof tabs.watchRenameClick === 'function') {
      tabs.watchRenameClick(rec, e, { wasFront, onClose: false, dragged: false });
    }
    syncStack(item);
  }

  // Only a lone image (or its own stack) turns; a mixed selection does not.
  function mayTurn(item) {
    if (item.type !== 'image' || locked(item)) return false;
    const sel = C.state.selectedItems;
    if (!sel || sel.size <= 1) return true;
    const group = groupOf(item);
    return Array.from(sel).every((it) => it === item || (group && group.members.indexOf(it) >= 0));
  }

  function pressChevron(rec, chev, direction, e) {
    e.stopPropagation();
    e.preventDefault();
    const { item } = rec;
    if (e.button !== 0 || !rec.rotate || !mayTurn(item)) return;
    const st = stacks();
    if (st && typeof st.bringForward === 'function') st.bringForward(item);
    const normalize = fn('normalizeShapeRotation') || ((v) => Number(v) || 0);
    const startRot = normalize(item.rotation);
    const x0 = e.clientX;
    const y0 = e.clientY;
    let dragging = false;
    chev.classList.add('vx-chip-chevron-active');
    if (typeof chev.setPointerCapture === 'function' && e.pointerId !== undefined) {
      try { chev.setPointerCapture(e.pointerId); } catch (err) { /* not capturable */ }
    }
    const move = (ev) => {
      if (!dragging && (ev.clientX - x0) ** 2 + (ev.clientY - y0) ** 2 <= DRAG_THRESHOLD * DRAG_THRESHOLD) return;
      dragging = true;
      if (!fn('pointerRotationDeg') || !fn('applyShapeRotation')) return;
      item.rotation = C.pointerRotationDeg(startRot, x0, ev.clientX, ev.shiftKey);
      C.applyShapeRotation(item);
    };
    const finish = (ev, cancelled) => {
      global.removeEventListener('pointermove', move, true);
      global.removeEventListener('pointerup', up, true);
      global.removeEventListener('pointercancel', cancel, true);
      if (typeof chev.releasePointerCapture === 'function' && ev.pointerId !== undefined) {
        try { chev.releasePointerCapture(ev.pointerId); } catch (err) { /* already released */ }
      }
      chev.classList.remove('vx-chip-chevron-active');
      if (cancelled) {
        if (dragging && fn('applyShapeRotation')) {
          item.rotation = startRot;
          C.applyShapeRotation(item);
        }
      } else if (dragging) {
        if (fn('commitShapeRotationUndo')) C.commitShapeRotationUndo(item, startRot);
        if (fn('syncSelectionBbox')) C.syncSelectionBbox();
      } else if (fn('rotateItemByStep')) {
        C.rotateItemByStep(item, direction);
      }
      syncStack(item);
    };
    const up = (ev) => finish(ev, false);
    const cancel = (ev) => finish(ev, true);
    global.addEventListener('pointermove', move, true);
    global.addEventListener('pointerup', up, true);
    global.addEventListener('pointercancel', cancel, true);
  }

  function wheel(rec, e) {
    const group = groupOf(rec.item);
    const st = stacks();
    if (!group || !st || typeof st.cycleMode !== 'function') return;
    e.preventDefault();
    e.stopPropagation();
    st.cycleMode(group, e.deltaY > 0 ? 1 : -1);
  }

  function wireTab(rec) {
    const { tab, chevL, chevR } = rec;
    [[chevL, -1], [chevR, 1]].forEach(([chev, dir]) => {
      chev.addEventListener('pointerdown', (e) => pressChevron(rec, chev, dir, e));
      ['mousedown', 'click', 'dblclick'].forEach((t) => chev.addEventListener(t, (e) => {
        e.stopPropagation();
        e.preventDefault();
      }));
    });
    tab.addEventListener('pointerdown', (e) => pressTab(rec, e));
    tab.addEventListener('mousedown', (e) => e.stopPropagation());
    tab.addEventListener('wheel', (e) => wheel(rec, e), { passive: false });
  }

  function openRename(tabEl) {
    const rec = recForTab(tabEl);
    const tabs = C.windowTabs;
    if (rec && tabs && typeof tabs.openTabRename === 'function') tabs.openTabRename(rec);
  }

  // Leaving the field commits it.
  function commitRename() {
    recs.forEach((rec) => {
      if (rec.editing && rec.inputEl && typeof rec.inputEl.blur === 'function') rec.inputEl.blur();
    });
  }

  // ---------------------------------------------------------------------------------------
  // Page wiring

  const watchLayer = C.tabKit.watchLayerRemovals(() => {
    Array.from(recs).forEach((rec) => {
      if (!rec.wrapper.isConnected) removeRec(rec);
    });
  });

  let lastScale = scale();
  if (doc) {
    doc.addEventListener('vantrel:imagesettings', () => syncAll());
    doc.addEventListener('vantrel:zoomchanged', () => {
      const k = scale();
      if (k === lastScale) return;
      lastScale = k;
      const st = stacks();
      if (st && typeof st.relayoutAll === 'function') st.relayoutAll();
      syncAll();
    });
  }

  // A large drag lifts the items into a layer of their own and leaves their wrappers' places
  // alone until the drop: their tabs step aside for the gesture and come back placed.
  const liftedTabs = new Set();
  let dragSeen = null;
  function isLifted(item) {
    return Math.abs(item.x - (parseFloat(item.el.style.left) || 0)) > 0.5
      || Math.abs(item.y - (parseFloat(item.el.style.top) || 0)) > 0.5;
  }
  const dragHooks = C.hookTable('itemDragHooks', () => []);
  dragHooks.push({
    move(info) {
      if (!info || !info.moving || info.starts === dragSeen) return;
      let found = false;
      info.moving.forEach((it) => {
        const rec = recOf(it);
        if (!rec || !rec.tab.classList.contains('vx-chip-tab-visible') || !isLifted(it)) return;
        rec.tab.classList.add('vx-chip-tab-lifted');
        liftedTabs.add(rec);
        found = true;
      });
      if (found) dragSeen = info.starts;
    },
    end: settleLifted,
    cancel: settleLifted,
  });
  function settleLifted() {
    dragSeen = null;
    if (!liftedTabs.size) return;
    const mode = visibilitySetting();
    liftedTabs.forEach((rec) => {
      rec.tab.classList.remove('vx-chip-tab-lifted');
      sync(rec, mode);
    });
    liftedTabs.clear();
  }

  C.chipTabs = {
    attach,
    refresh,
    records: () => Array.from(recs),
    recForTab,
    tabHeight: TAB_H,
    scale,
    syncStack,
    syncAll,
    openRename,
    commitRename,
    tabScale,
    labelOf,
  };
})(window.Vantrel, window);
