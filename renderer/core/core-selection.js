/*
 * Selection and item gestures: click and Shift-click, the marquee, dragging the selection
 * (one `move` record), resizing an item by its handles or the whole selection by the
 * selection box (one `resize` record, then C.itemResizeEndCallbacks), C.deselectAll,
 * C.selectAll, C.syncSelectionBbox, C.deleteSelected, C.topSelectableAtPainted and
 * C.engageSelectableFromChrome. The click that ends a drag is swallowed. Every gesture
 * stands back while a DuzurIzu is engaged. Item drags call the hooks of C.itemDragHooks
 * ({move, end, cancel}); a type's optional maxSize(item) caps both resizes, and a rotated
 * item resizes along its own axes when C.resizeRotatedShape answers. C.cancelItemDrag ends a
 * running item drag where it stands: no record, and the release moves nothing. Needs core.js,
 * core-items.js, core-undo.js, core-camera.js.
 */
(function (C, global) {
  'use strict';

  const DRAG_THRESHOLD = 3;
  // From this many items on, a drag lifts the selection into one layer (C.liftItems).
  const LIFT_MIN = 24;
  const DEFAULT_MIN = { w: 20, h: 20 };
  const BACKGROUND_KEYS = ['canvasScroll', 'zoomSpacer', 'zoomWrapper', 'fileLayer', 'canvas', 'container'];

  // ---------------------------------------------------------------------------------------
  // Pure geometry

  // The rectangle `start` dragged by its handle (n, ne, e, se, s, sw, w, nw) by (dx, dy)
  // content pixels; min {w, h}; max {w, h} (optional); lockAspect keeps start's proportions.
  // The edge opposite the handle stays in place.
  function resizeRect(start, handle, dx, dy, options) {
    const o = options || {};
    const min = o.min || DEFAULT_MIN;
    const max = o.max || null;
    const maxW = max && Number(max.w) > 0 ? Math.max(Number(max.w), min.w) : Infinity;
    const maxH = max && Number(max.h) > 0 ? Math.max(Number(max.h), min.h) : Infinity;
    const east = handle.indexOf('e') >= 0;
    const west = handle.indexOf('w') >= 0;
    const south = handle.indexOf('s') >= 0;
    const north = handle.indexOf('n') >= 0;
    let w = start.w + (east ? dx : 0) - (west ? dx : 0);
    let h = start.h + (south ? dy : 0) - (north ? dy : 0);
    if (o.lockAspect && start.w > 0 && start.h > 0) {
      const sx = w / start.w;
      const sy = h / start.h;
      let s;
      if (!east && !west) s = sy;
      else if (!north && !south) s = sx;
      else s = Math.abs(sx - 1) > Math.abs(sy - 1) ? sx : sy;
      s = Math.max(s, min.w / start.w, min.h / start.h);
      s = Math.min(s, maxW / start.w, maxH / start.h);
      w = start.w * s;
      h = start.h * s;
    } else {
      w = Math.min(maxW, Math.max(min.w, w));
      h = Math.min(maxH, Math.max(min.h, h));
    }
    return {
      x: west ? start.x + start.w - w : start.x,
      y: north ? start.y + start.h - h : start.y,
      w,
      h,
    };
  }

  // Each member's rectangle when the box `from` becomes `to`.
  function scaleMembers(members, from, to, minOf) {
    const sx = from.w > 0 ? to.w / from.w : 1;
    const sy = from.h > 0 ? to.h / from.h : 1;
    return members.map((m) => {
      const min = minOf(m);
      return {
        id: m.id,
        x: to.x + (m.x - from.x) * sx,
        y: to.y + (m.y - from.y) * sy,
        w: Math.max(min.w, m.w * sx),
        h: Math.max(min.h, m.h * sy),
      };
    });
  }

  function intersects(a, b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  }

  // ---------------------------------------------------------------------------------------
  // Helpers

  const st = () => C.state;
  const isHidden = (item) => typeof C.isOperateHidden === 'function' && C.isOperateHidden(item);
  const isLocked = (item) => (typeof C.isItemLayoutLocked === 'function' ? C.isItemLayoutLocked(item) : Boolean(item.layoutLocked));
  const rectOf = (item) => ({ x: item.x, y: item.y, w: item.w, h: item.h });

  // True while rack snap or a canvas bound shapes where items land (C.applyRackSnapAndBound).
  function placementShaped() {
    if (typeof C.applyRackSnapAndBound !== 'function') return false;
    const ps = st().pageSettings;
    return Boolean((ps && ps.rackSnap) || (typeof C.getCanvasBound === 'function' && C.getCanvasBound()));
  }

  function notifyResize(item) {
    const handler = C.itemTypes[item.type];
    if (handler && typeof handler.onResize === 'function') handler.onResize(item);
  }

  // The largest size a type allows for an item right now ({w, h}), or null.
  function maxSizeOf(item) {
    const handler = C.itemTypes[item.type] || {};
    if (typeof handler.maxSize !== 'function') return null;
    let m = null;
    try { m = handler.maxSize(item); } catch (err) { console.error('Vantrel: maxSize failed', err); }
    return m && (Number(m.w) > 0 || Number(m.h) > 0) ? m : null;
  }

  function minSizeOf(item) {
    const handler = C.itemTypes[item.type] || {};
    const m = item.minSize || handler.minSize || DEFAULT_MIN;
    const h = Number(m.h) || DEFAULT_MIN.h;
    return { w: Number(m.w) || DEFAULT_MIN.w, h: typeof C.writeItemShadeMinH === 'function' ? C.writeItemShadeMinH(item, h) : h };
  }

  // Free-resize types never keep their aspect; others keep it when the item asks or Shift is held.
  function keepsAspect(item, e) {
    const handler = C.itemTypes[item.type] || {};
    if (item.lockAspect || handler.lockAspect) return true;
    if (handler.freeResize) return false;
    return Boolean(e && e.shiftKey);
  }

  function setSelected(item, on) {
    if (on) st().selectedItems.add(item);
    else st().selectedItems.delete(item);
    item.selected = on;
    if (item.el) item.el.classList.toggle('selected', on);
  }

  function onDocument(handlers) {
    const doc = global.document;
    Object.keys(handlers).forEach((type) => doc.addEventListener(type, handlers[type]));
    return () => Object.keys(handlers).forEach((type) => doc.removeEventListener(type, handlers[type]));
  }

  // The click that the browser sends after a drag's pointerup must not reach item handlers.
  function swallowNextClick() {
    const doc = global.document;
    const swallow = (e) => {
      e.stopPropagation();
      e.preventDefault();
      doc.removeEventListener('click', swallow, true);
    };
    doc.addEventListener('click', swallow, true);
    global.setTimeout(() => doc.removeEventListener('click', swallow, true), 0);
  }

  // ---------------------------------------------------------------------------------------
  // Selection

  C.deselectAll = function deselectAll() {
    Array.from(st().selectedItems).forEach((item) => setSelected(item, false));
    st().selectedItems.clear();
    C.syncSelectionBbox();
  };

  C.selectItem = function selectItem(item, additive) {
    if (!item) return;
    if (!additive) C.deselectAll();
    setSelected(item, true);
    C.syncSelectionBbox();
  };

  C.selectAll = function selectAll() {
    st().selectableItems.forEach((item) => {
      if (!isHidden(item)) setSelected(item, true);
    });
    C.syncSelectionBbox();
  };

  // Where the selection box's left and top stay while a drag moves it by a translation.
  let boxAnchor = null;
  // The lift of the drag under way, or null.
  let dragLift = null;

  // The union of the selected items' bounds. While a drag's lift holds every lifted item
  // selected, its kept bounds stand for theirs: reading two thousand places per frame would
  // cost more than the rest of the frame's work.
  function selectionBounds(selected) {
    const lift = dragLift;
    if (!lift || typeof lift.bounds !== 'function') return C.unionItemBounds(selected);
    const rest = [];
    let held = 0;
    selected.forEach((it) => {
      if (lift.has(it)) held += 1;
      else rest.push(it);
    });
    if (held !== lift.items.length) return C.unionItemBounds(selected);
    const a = lift.bounds();
    const b = rest.length ? C.unionItemBounds(rest) : null;
    if (!a || !b) return a || b;
    const x = Math.min(a.x, b.x);
    const y = Math.min(a.y, b.y);
    return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
  }

  function releaseBoxAnchor() {
    if (!boxAnchor) return;
    boxAnchor = null;
    C.dom.selectionBox.style.transform = '';
  }

  C.syncSelectionBbox = function syncSelectionBbox() {
    const box = C.dom.selectionBox;
    if (!box) return;
    const selected = Array.from(st().selectedItems);
    const bounds = selected.length > 1 ? selectionBounds(selected) : null;
    // With several items selected the box carries the handles; the items' own handles would
    // only repeat them (and cost a great deal to draw for large selections).
    if (C.dom.fileLayer) C.dom.fileLayer.classList.toggle('multi-selection', Boolean(bounds));
    if (!bounds) {
      releaseBoxAnchor();
      box.hidden = true;
      return;
    }
    box.hidden = false;
    // While items are dragged the box follows by a translation from where the drag found it:
    // moving it by left and top would lay the page out on every frame.
    if (st().draggingItem) {
      if (!boxAnchor) {
        boxAnchor = { x: bounds.x, y: bounds.y };
        box.style.left = `${bounds.x}px`;
        box.style.top = `${bounds.y}px`;
      }
      box.style.transform = `translate(${bounds.x - boxAnchor.x}px, ${bounds.y - boxAnchor.y}px)`;
    } else {
      releaseBoxAnchor();
      box.style.left = `${bounds.x}px`;
      box.style.top = `${bounds.y}px`;
    }
    box.style.width = `${bounds.w}px`;
    box.style.height = `${bounds.h}px`;
    box.style.zIndex = String(st().topZIndex + 1);
  };

  C.deleteSelected = function deleteSelected() {
    const selected = Array.from(st().selectedItems);
    if (!selected.length) return false;
    if (typeof C.refuseDeleteIfLocked === 'function') {
      if (C.refuseDeleteIfLocked()) return false;
    } else if (selected.some((item) => item.layoutLocked)) {
      C.showToast('Unlock the item before deleting.', { type: 'warn' });
      return false;
    }
    const items = selected.map((item) => C.snapshotItem(item));
    selected.forEach((item) => C.removeItemFromScene(item));
    C.pushUndo({ type: 'delete', items });
    C.markDirty();
    C.updateContentBounds();
    C.syncSelectionBbox();
    return true;
  };

  C.topSelectableAtPainted = function topSelectableAtPainted(clientX, clientY) {
    let best = null;
    let bestZ = -Infinity;
    st().selectableItems.forEach((item) => {
      if (!item.el || isHidden(item)) return;
      const r = typeof item.paintedRect === 'function' ? item.paintedRect() : item.el.getBoundingClientRect();
      if (clientX < r.left || clientX > r.right || clientY < r.top || clientY > r.bottom) return;
      const z = parseInt(item.el.style.zIndex, 10) || 0;
      if (z >= bestZ) {
        best = item;
        bestZ = z;
      }
    });
    return best;
  };

  // ---------------------------------------------------------------------------------------
  // Drag

  // Hooks that follow every item drag: {move, end, cancel}, each called with {item, moving,
  // starts, clientX, clientY} (end also with `moved`); move once per applied frame, end after
  // the drag's own work, cancel when the drag is called off. A failing hook is logged.
  C.itemDragHooks = C.hookTable('itemDragHooks', () => []);

  function callDragHooks(phase, info) {
    C.itemDragHooks.slice().forEach((hook) => {
      if (!hook || typeof hook[phase] !== 'function') return;
      try { hook[phase](info); } catch (err) { console.error(`Vantrel: drag hook (${phase}) failed`, err); }
    });
  }

  // The drag under way, so another module can call it off ({abort}), or null.
  let runningDrag = null;

  // Ends the running item drag with the items where they are now: no `move` record, and the
  // release that follows moves nothing. The drag hooks hear a cancel. False when none runs.
  C.cancelItemDrag = function cancelItemDrag() {
    const drag = runningDrag;
    if (!drag) return false;
    drag.abort();
    return true;
  };

  // collapse: a plain click (no movement) on a member of a larger selection selects it alone.
  function beginDrag(item, e, collapse) {
    const s = st();
    const moving = Array.from(s.selectedItems).filter((it) => !isLocked(it));
    if (!moving.length) return;
    // A shaded host carries the satellites parked under it.
    if (typeof C.collectFollowHostDragFollowers === 'function') {
      moving.slice().forEach((host) => {
        C.collectFollowHostDragFollowers(host).forEach((f) => { if (moving.indexOf(f) < 0) moving.push(f); });
      });
    }
    const start = C.toContentCoords(e.clientX, e.clientY);
    s.draggingItem = item;
    s.hasDragMoved = false;
    s.dragOffsetX = start.x - item.x;
    s.dragOffsetY = start.y - item.y;
    s.dragStartPositions = moving.map((it) => ({ itemId: it.id, oldX: it.x, oldY: it.y }));
    // With rack snap or a bound each item's place is its own: the lifted picture still moves
    // by the pointer, and only the items that land elsewhere (snapped, kept in the bound) are
    // written on their own. A bound may narrow an item, so its starting size is kept too.
    const shaped = placementShaped();
    const startSizes = moving.map((it) => ({ w: it.w, h: it.h }));
    const startClientX = e.clientX;
    const startClientY = e.clientY;
    let moved = false;

    // Pointer moves can come faster than frames; the items follow once per frame, to the
    // latest position, so a large selection does the work once and not once per event. A
    // large selection is lifted on its first frame and moves as one picture (C.liftItems).
    let pending = null;
    let frame = 0;
    let lift = null;
    let loose = null; // indices of the items moved one by one
    // With rack snap or a bound, per item: 1 lifted and never written, 2 written or not lifted.
    let placed = null;
    // The view is read once per frame, before the frame's writes (see C.withHeldView).
    const apply = (last) => {
      frame = 0;
      if (!pending) return;
      if (typeof C.withHeldView === 'function') C.withHeldView(() => applyFrame(last));
      else applyFrame(last);
    };
    const applyFrame = (last) => {
      const ev = pending;
      pending = null;
      if (!lift && !last && moving.length >= LIFT_MIN && typeof C.liftItems === 'function') {
        lift = C.liftItems(moving);
        dragLift = lift;
        loose = [];
        moving.forEach((it, i) => { if (!lift.has(it)) loose.push(i); });
      }
      const p = C.toContentCoords(ev.clientX, ev.clientY);
      const dx = p.x - start.x;
      const dy = p.y - start.y;
      if (lift) lift.moveTo(dx, dy);
      if (shaped) {
        const bound = typeof C.getCanvasBound === 'function' ? C.getCanvasBound() : null;
        if (!placed) placed = new Uint8Array(moving.length);
        for (let i = 0; i < moving.length; i += 1) {
          const it = moving[i];
          const from = s.dragStartPositions[i];
          // A lifted item never written apart from the picture stands where it moves it: while
          // it lies inside the bound there is nothing to shape or write.
          if (placed[i] === 1 && it !== item && (!bound || inside(from.oldX + dx, from.oldY + dy, startSizes[i], bound))) continue;
          const wrote = placeShaped(it, from, startSizes[i], dx, dy, ev, bound);
          if (placed[i] !== 2) placed[i] = !wrote && lift && lift.has(it) ? 1 : 2;
        }
      } else {
        const count = loose ? loose.length : moving.length;
        for (let k = 0; k < count; k += 1) {
          const i = loose ? loose[k] : k;
          const from = s.dragStartPositions[i];
          moving[i].x = from.oldX + dx;
          moving[i].y = from.oldY + dy;
        }
      }
      s.lastDragClientX = ev.clientX;
      s.lastDragClientY = ev.clientY;
      C.syncSelectionBbox();
      callDragHooks('move', hookInfo(ev));
    };
    // The dragged item snaps (Alt places it freely); the others are only kept in the bound,
    // so one that lies wholly inside it keeps its starting size at the plain place.
    const placeShaped = (it, from, size, dx, dy, ev, bound) => {
      const x = from.oldX + dx;
      const y = from.oldY + dy;
      let r;
      if (it !== item && (!bound || inside(x, y, size, bound))) {
        r = { x, y, w: size.w, h: size.h };
      } else {
        const opts = it === item ? { altKey: Boolean(ev.altKey), snapY: true } : { altKey: true };
        r = C.applyRackSnapAndBound({ x, y, w: size.w, h: size.h }, opts);
      }
      // Written only where it differs: a lifted item already stands where the picture put it.
      let wrote = false;
      if (it.x !== r.x) { it.x = r.x; wrote = true; }
      if (it.y !== r.y) { it.y = r.y; wrote = true; }
      if (it.w !== r.w || it.h !== r.h) {
        it.w = r.w;
        it.h = r.h;
        notifyResize(it);
        wrote = true;
      }
      return wrote;
    };
    const inside = (x, y, size, bound) => x >= 0 && y >= 0 && x + size.w <= bound.w && y + size.h <= bound.h;
    const hookInfo = (ev, extra) => Object.assign({
      item, moving, starts: s.dragStartPositions, clientX: ev.clientX, clientY: ev.clientY,
    }, extra || {});
    const land = () => {
      if (lift) lift.drop();
      if (dragLift === lift) dragLift = null;
      lift = null;
      loose = null;
    };
    const move = (ev) => {
      if (!moved && Math.abs(ev.clientX - startClientX) < DRAG_THRESHOLD && Math.abs(ev.clientY - startClientY) < DRAG_THRESHOLD) return;
      moved = true;
      pending = { clientX: ev.clientX, clientY: ev.clientY, altKey: ev.altKey };
      if (!frame) frame = global.requestAnimationFrame(() => apply(false));
    };
    const end = (ev) => {
      off();
      runningDrag = null;
      if (frame) global.cancelAnimationFrame(frame);
      apply(true);
      land();
      s.draggingItem = null;
      if (moved) C.syncSelectionBbox(); // the box back at its own place
      if (!moved) {
        if (collapse) C.selectItem(item, false);
        callDragHooks('end', hookInfo(ev, { moved: false }));
        return;
      }
      s.hasDragMoved = true;
      s.lastDragClientX = ev.clientX;
      s.lastDragClientY = ev.clientY;
      // Items dropped on a program start it and go back: no move to record.
      if (typeof C.detectAppDrop === 'function' && C.detectAppDrop(item)) {
        C.updateContentBounds();
        swallowNextClick();
        callDragHooks('end', hookInfo(ev, { moved: true }));
        return;
      }
      const items = [];
      const sized = moving.some((it, i) => it.w !== startSizes[i].w || it.h !== startSizes[i].h);
      moving.forEach((it, i) => {
        const from = s.dragStartPositions[i];
        const size = startSizes[i];
        if (it.x === from.oldX && it.y === from.oldY && it.w === size.w && it.h === size.h) return;
        // A bound that narrowed an item: one record that gives back place and size.
        if (sized) {
          items.push({ itemId: it.id, oldRect: { x: from.oldX, y: from.oldY, w: size.w, h: size.h }, newRect: rectOf(it) });
        } else {
          items.push({ itemId: it.id, oldX: from.oldX, oldY: from.oldY, newX: it.x, newY: it.y });
        }
      });
      if (items.length) {
        C.pushUndo(sized ? { type: 'resize', items } : { type: 'move', items });
        C.markDirty();
      }
      C.updateContentBounds();
      if (typeof C.updateConnections === 'function') C.updateConnections();
      swallowNextClick();
      callDragHooks('end', hookInfo(ev, { moved: true }));
    };
    const cancel = (ev) => {
      off();
      runningDrag = null;
      if (frame) global.cancelAnimationFrame(frame);
      frame = 0;
      pending = null;
      land();
      moving.forEach((it, i) => {
        it.x = s.dragStartPositions[i].oldX;
        it.y = s.dragStartPositions[i].oldY;
        if (it.w !== startSizes[i].w || it.h !== startSizes[i].h) {
          it.w = startSizes[i].w;
          it.h = startSizes[i].h;
          notifyResize(it);
        }
      });
      s.draggingItem = null;
      C.syncSelectionBbox();
      callDragHooks('cancel', hookInfo(ev || { clientX: s.lastDragClientX, clientY: s.lastDragClientY }));
    };
    const abort = () => {
      off();
      runningDrag = null;
      if (frame) global.cancelAnimationFrame(frame);
      frame = 0;
      pending = null;
      land();
      const info = hookInfo({ clientX: s.lastDragClientX, clientY: s.lastDragClientY });
      s.draggingItem = null;
      s.hasDragMoved = false;
      s.dragStartPositions = [];
      C.syncSelectionBbox();
      callDragHooks('cancel', info);
    };
    const off = onDocument({ pointermove: move, pointerup: end, pointercancel: cancel });
    runningDrag = { abort };
  }

  // The members of the image stack the item is in (two or more), or null.
  function stackMembers(item) {
    const stacks = C.imageStacks;
    if (!stacks || typeof stacks.membersToEngage !== 'function') return null;
    try {
      const list = stacks.membersToEngage(item);
      return Array.isArray(list) && list.length > 1 ? list : null;
    } catch (err) {
      console.error('Vantrel: image stack members failed', err);
      return null;
    }
  }

  // Selects (Shift toggles) and starts a drag of the selection.
  function pressItem(item, e) {
    const s = st();
    s.hasDragMoved = false;
    if (e.shiftKey) {
      if (s.selectedItems.has(item)) {
        setSelected(item, false);
        C.syncSelectionBbox();
        return;
      }
      setSelected(item, true);
    } else if (!s.selectedItems.has(item)) {
      C.deselectAll();
      setSelected(item, true);
    }
    // A stacked image brings its whole stack along.
    const members = e.shiftKey ? null : stackMembers(item);
    if (members) members.forEach((m) => { if (m !== item && !s.selectedItems.has(m)) setSelected(m, true); });
    C.syncSelectionBbox();
    beginDrag(item, e, !e.shiftKey && s.selectedItems.size > (members ? members.length : 1));
  }

  C.engageSelectableFromChrome = function engageSelectableFromChrome(item, e) {
    if (!item || C.pageInputBlocked()) return;
    pressItem(item, e);
  };

  // ---------------------------------------------------------------------------------------
  // Resize

  function runResize(members, e, computeRects, record) {
    const s = st();
    const start = C.toContentCoords(e.clientX, e.clientY);
    let moved = false;
    const move = (ev) => {
      const p = C.toContentCoords(ev.clientX, ev.clientY);
      moved = true;
      const rects = computeRects(p.x - start.x, p.y - start.y, ev);
      members.forEach((item, i) => {
        item.x = rects[i].x;
        item.y = rects[i].y;
        item.w = rects[i].w;
        item.h = rects[i].h;
        const handler = C.itemTypes[item.type];
        if (handler && typeof handler.onResize === 'function') handler.onResize(item);
      });
      C.syncSelectionBbox();
    };
    const finish = () => {
      s.resizingItem = null;
      s.resizingSelection = false;
      s.resizeStartRect = null;
      s.resizeStartMembers = [];
    };
    const end = () => {
      off();
      const olds = s.resizeStartMembers;
      finish();
      if (!moved) return;
      const changes = members.map((item, i) => ({ itemId: item.id, oldRect: olds[i].rect, newRect: rectOf(item) }))
        .filter((c) => ['x', 'y', 'w', 'h'].some((k) => c.oldRect[k] !== c.newRect[k]));
      if (!changes.length) return;
      C.pushUndo(record(changes));
      C.markDirty();
      C.updateContentBounds();
      if (typeof C.updateConnections === 'function') C.updateConnections();
      const callbacks = C.hookTable('itemResizeEndCallbacks', () => []);
      members.forEach((item) => callbacks.forEach((fn) => {
        try { fn(item); } catch (err) { console.error('Vantrel: resize callback failed', err); }
      }));
      swallowNextClick();
    };
    const cancel = () => {
      off();
      members.forEach((item, i) => Object.assign(item, s.resizeStartMembers[i].rect));
      finish();
      C.syncSelectionBbox();
    };
    const off = onDocument({ pointermove: move, pointerup: end, pointercancel: cancel });
  }

  C.startResize = function startResize(item, handle, e) {
    if (!item || C.pageInputBlocked() || isLocked(item)) return false;
    const s = st();
    s.resizingItem = item;
    s.resizeStartRect = rectOf(item);
    s.resizeStartMembers = [{ item, id: item.id, w: item.w, h: item.h, rect: rectOf(item) }];
    const startRect = s.resizeStartRect;
    const min = minSizeOf(item);
    const max = maxSizeOf(item);
    // A rotated item resizes along its own axes when the rotation module answers.
    const rotated = (dx, dy, ev) => {
      if (typeof C.resizeRotatedShape !== 'function') return null;
      try {
        return C.resizeRotatedShape(item, handle, dx, dy, startRect, min.w, min.h, ev) || null;
      } catch (err) {
        console.error('Vantrel: rotated resize failed', err);
        return null;
      }
    };
    // Rack snap and the canvas bound shape the new rectangle (not for a rotated item).
    const shape = (r, ev) => {
      if (!placementShaped() || Number(item.rotation)) return r;
      return C.applyRackSnapAndBound(r, { altKey: Boolean(ev && ev.altKey), snapH: true, minH: min.h, maxH: max ? max.h : 0 });
    };
    runResize([item], e,
      (dx, dy, ev) => [rotated(dx, dy, ev) || shape(resizeRect(startRect, handle, dx, dy, { min, max, lockAspect: keepsAspect(item, ev) }), ev)],
      (changes) => ({ type: 'resize', itemId: item.id, oldRect: changes[0].oldRect, newRect: changes[0].newRect }));
    return true;
  };

  C.startSelectionResize = function startSelectionResize(handle, e) {
    if (C.pageInputBlocked()) return false;
    const members = Array.from(st().selectedItems).filter((it) => !isLocked(it));
    const from = C.unionItemBounds(members);
    if (!members.length || !from) return false;
    const s = st();
    s.resizingSelection = true;
    s.resizeStartRect = from;
    s.resizeStartMembers = members.map((it) => ({ item: it, id: it.id, w: it.w, h: it.h, rect: rectOf(it) }));
    const starts = s.resizeStartMembers.map((m) => Object.assign({ id: m.id, type: m.item.type }, m.rect));
    runResize(members, e, (dx, dy, ev) => {
      const to = resizeRect(from, handle, dx, dy, { min: { w: 10, h: 10 }, lockAspect: Boolean(ev && ev.shiftKey) });
      const scaled = scaleMembers(starts, from, to, (m) => minSizeOf(m));
      // A member that may not grow past its largest size keeps its top-left corner.
      return scaled.map((r, i) => {
        const max = maxSizeOf(members[i]);
        if (!max) return r;
        return Object.assign(r, {
          w: Number(max.w) > 0 ? Math.min(r.w, Number(max.w)) : r.w,
          h: Number(max.h) > 0 ? Math.min(r.h, Number(max.h)) : r.h,
        });
      });
    }, (changes) => ({ type: 'resize', items: changes }));
    return true;
  };

  // ---------------------------------------------------------------------------------------
  // Pointer wiring

  C.installItemPointer = function installItemPointer(item) {
    item.el.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || e.defaultPrevented || C.pageInputBlocked() || st().spaceHeld) return;
      if (st().currentTool !== 'select') return;
      const grip = e.target && e.target.closest ? e.target.closest('.resize-handle') : null;
      if (grip && grip.parentNode === item.el) {
        e.preventDefault();
        e.stopPropagation();
        if (!st().selectedItems.has(item)) C.selectItem(item, false);
        C.startResize(item, grip.dataset.handle, e);
        return;
      }
      e.stopPropagation();
      pressItem(item, e);
    });
  };

  function isBackground(target) {
    return BACKGROUND_KEYS.some((key) => C.dom[key] && C.dom[key] === target);
  }

  function startMarquee(e) {
    const s = st();
    const origin = C.toContentCoords(e.clientX, e.clientY);
    const keep = e.shiftKey ? new Set(s.selectedItems) : new Set();
    if (!e.shiftKey) C.deselectAll();
    s.marqueeActive = true;
    const el = C.dom.marquee;
    const move = (ev) => {
      const p = C.toContentCoords(ev.clientX, ev.clientY);
      const rect = { x: Math.min(origin.x, p.x), y: Math.min(origin.y, p.y), w: Math.abs(p.x - origin.x), h: Math.abs(p.y - origin.y) };
      if (el) {
        el.hidden = false;
        el.style.left = `${rect.x}px`;
        el.style.top = `${rect.y}px`;
        el.style.width = `${rect.w}px`;
        el.style.height = `${rect.h}px`;
      }
      s.selectableItems.forEach((item) => {
        const box = C.itemWorldAABB(item);
        setSelected(item, keep.has(item) || Boolean(box && !isHidden(item) && intersects(rect, box)));
      });
      C.syncSelectionBbox();
    };
    const end = () => {
      off();
      s.marqueeActive = false;
      if (el) el.hidden = true;
    };
    const off = onDocument({ pointermove: move, pointerup: end, pointercancel: end });
  }

  function wire() {
    const scroll = C.dom.canvasScroll;
    if (scroll) {
      scroll.addEventListener('pointerdown', (e) => {
        if (e.button !== 0 || e.defaultPrevented || C.pageInputBlocked() || st().spaceHeld) return;
        if (st().currentTool !== 'select' || !isBackground(e.target)) return;
        startMarquee(e);
      });
    }
    const box = C.dom.selectionBox;
    if (box) {
      box.addEventListener('pointerdown', (e) => {
        const grip = e.target && e.target.closest ? e.target.closest('.resize-handle') : null;
        if (!grip || e.button !== 0 || C.pageInputBlocked()) return;
        e.preventDefault();
        e.stopPropagation();
        C.startSelectionResize(grip.dataset.handle, e);
      });
    }
  }

  wire();

  C._selection = { resizeRect, scaleMembers, intersects, maxSizeOf, minSizeOf };
})(window.Vantrel, window);
