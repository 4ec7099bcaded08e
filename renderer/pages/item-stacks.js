/*
 * Item stacks: boxes stacked through their item tabs share the front box's place; only the
 * front shows, the others wait hidden with their tabs in slots beside the front tab. Saved
 * with the page as stackId, stackOrder and stackFront. Registers C.itemStacks; wraps
 * C.writeItemShadeFields, C.readItemShadeFields and C.remapItemIds. Uses C.windowTabs,
 * C.windowStacks.tabSlots, C.isItemLayoutLocked and C.pythonSession when present.
 */
(function (C, global) {
  'use strict';

  const EXCLUDED = ['schematic', 'cad2d'];
  const DROP_PAD = 16;
  const GAP = 2;
  const FALLBACK_ROOM = 240;
  const HEAL_FRAMES = 30;
  const HIDDEN = 'vx-stack-hidden';

  const groups = new Map();

  const tabRec = (item) => (item && item.el ? item.el._vxItemTab || null : null);
  const zOf = (item) => parseInt(item.el.style.zIndex, 10) || 0;
  const canStack = (item) => Boolean(item && item.el && item.el.classList.contains('vx-has-tab') && EXCLUDED.indexOf(item.type) < 0);

  function newId() {
    return `stk-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 7)}`;
  }

  function redrawWires() {
    if (typeof C.updateConnections === 'function') C.updateConnections();
  }

  function hide(item, on) {
    const el = item.el;
    if (on) {
      if (el.classList.contains(HIDDEN)) return;
      el.classList.add(HIDDEN);
      if (C.state.selectedItems.has(item)) {
        C.state.selectedItems.delete(item);
        el.classList.remove('selected');
        if (typeof C.syncSelectionBbox === 'function') C.syncSelectionBbox();
      }
      if (C.activeDuzurIzu && C.activeDuzurIzu === el && typeof C.clearActiveDuzurIzu === 'function') C.clearActiveDuzurIzu('stacked');
    } else if (el.classList.contains(HIDDEN)) {
      el.classList.remove(HIDDEN);
      const handler = C.itemTypes[item.type];
      if (handler && typeof handler.onResize === 'function') {
        try { handler.onResize(item); } catch (err) { console.error('Vantrel: stacked box re-layout failed', err); }
      }
    }
  }

  function naturalWidth(item) {
    const rec = tabRec(item);
    if (!rec) return 80;
    const label = rec.labelEl ? rec.labelEl.scrollWidth || 0 : 0;
    const close = rec.closeEl ? (rec.closeEl.offsetWidth || 0) + 6 : 0;
    return label + close + 26;
  }

  function layoutSlots(group) {
    const front = group.active;
    const room = front.w > 0 ? front.w : FALLBACK_ROOM;
    const slots = C.windowStacks && typeof C.windowStacks.tabSlots === 'function'
      ? C.windowStacks.tabSlots(group.members.map(naturalWidth), room, GAP)
      : { xs: group.members.map((_, i) => i * 120), cap: 0 };
    group.members.forEach((m, i) => {
      m._stackSlotX = slots.xs[i];
      m._stackTabMax = slots.cap;
      m._stackSlotCap = slots.cap || undefined;
      const rec = tabRec(m);
      if (rec) rec.tab.classList.toggle('vx-item-stack-front', m === front);
      if (C.windowTabs) C.windowTabs.refreshItemTab(m);
    });
  }

  function remember(group) {
    const f = group.active;
    group.last = { x: f.x, y: f.y, z: zOf(f) };
  }

  function follow(group) {
    const f = group.active;
    const l = group.last || {};
    if (f.x === l.x && f.y === l.y && zOf(f) === l.z) return;
    group.members.forEach((m) => {
      if (m === f) return;
      m.x = f.x;
      m.y = f.y;
      m.el.style.zIndex = f.el.style.zIndex;
    });
    remember(group);
    layoutSlots(group);
  }

  function apply(group) {
    const f = group.active;
    group.members.forEach((m) => {
      m._stack = group;
      if (m === f) return;
      m.x = f.x;
      m.y = f.y;
      m.el.style.zIndex = f.el.style.zIndex;
      hide(m, true);
    });
    hide(f, false);
    if (group.observer) group.observer.disconnect();
    if (typeof global.MutationObserver === 'function') {
      group.observer = new global.MutationObserver(() => follow(group));
      group.observer.observe(f.el, { attributes: true, attributeFilter: ['style'] });
    }
    remember(group);
    layoutSlots(group);
    redrawWires();
  }

  function release(item) {
    delete item._stack;
    delete item._stackSlotX;
    delete item._stackTabMax;
    delete item._stackSlotCap;
    const rec = tabRec(item);
    if (rec) rec.tab.classList.remove('vx-item-stack-front', 'vx-item-stacked');
    hide(item, false);
    if (C.windowTabs) C.windowTabs.refreshItemTab(item);
  }

  function dissolve(group) {
    if (group.observer) group.observer.disconnect();
    group.members.forEach(release);
    groups.delete(group.id);
    redrawWires();
  }

  function leave(item) {
    const group = item && item._stack;
    if (!group) return;
    const at = group.members.indexOf(item);
    if (at >= 0) group.members.splice(at, 1);
    release(item);
    if (group.members.length < 2) {
      dissolve(group);
      return;
    }
    if (group.active === item) group.active = group.members[Math.min(at, group.members.length - 1)];
    apply(group);
  }

  function join(target, item) {
    if (!canStack(target) || !canStack(item) || target === item) return false;
    if (item._stack) leave(item);
    delete item._stackLeftBehind;
    delete target._stackLeftBehind;
    let group = target._stack;
    if (!group) {
      group = { id: newId(), members: [target], active: target, observer: null, last: null };
      groups.set(group.id, group);
      target._stack = group;
    }
    const front = group.active;
    item.x = front.x;
    item.y = front.y;
    item.el.style.zIndex = front.el.style.zIndex;
    group.members.push(item);
    group.active = item;
    hide(front, true);
    apply(group);
    return true;
  }

  function bringForward(item) {
    const group = item && item._stack;
    if (!group || group.active === item) return;
    const front = group.active;
    item.x = front.x;
    item.y = front.y;
    item.el.style.zIndex = front.el.style.zIndex;
    group.active = item;
    hide(front, true);
    apply(group);
    if (typeof C.markDirty === 'function') C.markDirty();
  }

  function prune() {
    Array.from(groups.values()).forEach((group) => {
      const gone = group.members.filter((m) => !m.el.isConnected);
      if (!gone.length) return;
      const before = group.members.slice();
      group.members = group.members.filter((m) => m.el.isConnected);
      gone.forEach((m) => { delete m._stack; delete m._stackSlotX; delete m._stackTabMax; delete m._stackSlotCap; });
      if (group.members.length < 2) {
        // The one left remembers the stack it was in, so undoing the delete brings the pair back.
        group.members.forEach((m) => {
          m._stackLeftBehind = { id: group.id, order: before.indexOf(m), front: group.active === m };
        });
        dissolve(group);
        return;
      }
      if (gone.indexOf(group.active) >= 0) group.active = group.members[0];
      apply(group);
    });
  }

  // ---------------------------------------------------------------------------------------
  // The Ctrl-drag of a tab

  function dropTarget(item, clientX, clientY) {
    const zoom = (C.state && C.state.zoom) || 1;
    return C.tabKit.stackDropTarget(item, clientX, clientY, { canStack, hidden: HIDDEN, above: 26 * zoom + DROP_PAD, below: DROP_PAD });
  }

  function mark(target, on) {
    const rec = target ? tabRec(target) : null;
    C.tabKit.markDrop(target, on, rec && rec.tab, 'vx-stack-drop-box', 'vx-stack-drop');
  }

  function startDrag(item, e) {
    if (!item || !item.el || typeof C.toContentCoords !== 'function') return;
    if (EXCLUDED.indexOf(item.type) >= 0) {
      C.showToast('Schematic and CAD boxes do not stack', { type: 'info', duration: 1600 });
      return;
    }
    if (!canStack(item)) return;
    if (typeof C.isItemLayoutLocked === 'function' && C.isItemLayoutLocked(item)) return;
    if (item._stack) leave(item);
    C.tabKit.stackDrag(item, e, {
      bodyClass: 'vx-stack-dragging',
      moved: () => { if (C.windowTabs) C.windowTabs.refreshItemTab(item); },
      target: (x, y) => dropTarget(item, x, y),
      mark,
      drop({ target, released, recordMove }) {
        if (target && released && target.type === 'python-ide') {
          if (C.pythonSession && typeof C.pythonSession.wireDropped === 'function') C.pythonSession.wireDropped(target, item);
          recordMove();
        } else if (target && released) {
          join(target, item);
        } else {
          recordMove();
        }
      },
    });
  }

  // ---------------------------------------------------------------------------------------
  // Saving, loading, pasting

  C.wrap('writeItemShadeFields', (previous) => function writeItemShadeFields(item, dest) {
    const out = previous.call(this, item, dest);
    const group = item && item._stack;
    if (group && dest) {
      dest.stackId = group.id;
      dest.stackOrder = group.members.indexOf(item);
      if (group.active === item) dest.stackFront = true;
    }
    return out;
  });

  const validId = (v) => typeof v === 'string' && v.length > 0 && v.length <= 64;

  C.wrap('readItemShadeFields', (previous) => function readItemShadeFields(item, src) {
    const out = previous.call(this, item, src);
    if (item && src && validId(src.stackId)) {
      item._pendingStack = { id: src.stackId, order: Number.isInteger(src.stackOrder) ? src.stackOrder : 0, front: src.stackFront === true };
      scheduleHeal();
    } else if (item) {
      delete item._pendingStack;
    }
    return out;
  });

  C.tabKit.remapStackIdsOnPaste({ idKey: 'stackId', keys: ['stackId', 'stackOrder', 'stackFront'], valid: validId, newId });

  const scheduleHeal = C.tabKit.pendingHealer({ key: '_pendingStack', frames: HEAL_FRAMES, ready: tabRec, accept: canStack, run: healGroups });
  const heal = scheduleHeal.heal;

  function healGroups(byId) {
    byId.forEach((list, id) => {
      list.sort((a, b) => a.p.order - b.p.order);
      const marked = list.find((e) => e.p.front);
      const existing = groups.get(id);
      if (existing) {
        list.forEach((e) => { e.it._stackOrderHint = e.p.order; });
        existing.members.forEach((m, i) => { if (m._stackOrderHint === undefined) m._stackOrderHint = i; });
        existing.members = existing.members.concat(list.map((e) => e.it))
          .sort((a, b) => a._stackOrderHint - b._stackOrderHint);
        existing.members.forEach((m) => { delete m._stackOrderHint; });
        if (marked) {
          const was = existing.active;
          marked.it.x = was.x;
          marked.it.y = was.y;
          existing.active = marked.it;
        }
        apply(existing);
        return;
      }
      if (list.length < 2) {
        const partner = C.state.selectableItems.find((it) => it._stackLeftBehind && it._stackLeftBehind.id === id
          && !it._stack && it.el.isConnected && canStack(it));
        if (!partner) return;
        list.push({ it: partner, p: partner._stackLeftBehind });
        delete partner._stackLeftBehind;
        list.sort((a, b) => a.p.order - b.p.order);
      }
      const front = list.find((e) => e.p.front) || list[0];
      const group = { id, members: list.map((e) => e.it), active: front.it, observer: null, last: null };
      groups.set(id, group);
      apply(group);
    });
  }

  // A new page starts with no stacks.
  C.wrap('clearPage', (previous) => function clearPage(...args) {
    groups.forEach((g) => { if (g.observer) g.observer.disconnect(); });
    groups.clear();
    return previous.apply(this, args);
  });

  C.tabKit.watchLayerRemovals(prune)();

  C.itemStacks = { startDrag, bringForward, unstack: leave, canStack, isFront: (item) => Boolean(item && item._stack && item._stack.active === item) };
  C._itemStacks = { groups, join, heal, EXCLUDED };
})(window.Vantrel, window);
