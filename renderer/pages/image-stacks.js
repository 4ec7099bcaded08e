/*
 * Image stacks: images stacked through their chip tabs (Ctrl-drag, Cmd on macOS, a tab onto
 * another image's tab). A stack has four layouts (front: one image shows and the others wait
 * behind it with their tabs in slots over it; fan; row; column), cycled by the wheel over a
 * stacked tab, and a colour (0 the accent, 1..6 the swatches) that tints its tabs. Saved with
 * the page as imgStackId, imgStackOrder, imgStackFront, imgStackMode and imgStackColor.
 * Registers C.imageStacks, the undo types imageStackMode and imageStackColor, and a context
 * menu on a stacked image's tab; wraps C.writeItemShadeFields, C.readItemShadeFields,
 * C.remapItemIds and C.clearPage. Uses C.chipTabs, C.windowStacks.tabSlots, C.imageSetting
 * and C.isItemLayoutLocked when present.
 *
 * Page files are outside input: a stack id is a non-empty string of at most 64 characters and
 * is only ever a map key; order, mode and colour are checked and fall back to safe values; a
 * heal only stacks images that carry a chip tab.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const MODES = ['front', 'fan', 'row', 'column'];
  const SWATCH_COUNT = 6;
  const DROP_PAD = 16;
  const TAB_H = 26;
  const GAP = 2;
  const FALLBACK_ROOM = 240;
  const LABEL_CAP = 160;
  const TAB_CHROME = 58;
  const UNBUILT_TAB = 80;
  const HEAL_FRAMES = 30;
  const HIDDEN = 'vx-img-stack-hidden';

  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);
  const groups = new Map();

  // ---------------------------------------------------------------------------------------
  // Pure helpers

  function newId() {
    return `imgstk-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 7)}`;
  }

  const validId = (v) => typeof v === 'string' && v.length > 0 && v.length <= 64;
  const validMode = (v) => (MODES.indexOf(v) >= 0 ? v : 'front');

  function clampColor(v) {
    const n = Math.round(Number(v));
    if (!Number.isFinite(n)) return 0;
    return Math.min(SWATCH_COUNT, Math.max(0, n));
  }

  const randomSwatch = (rnd) => 1 + Math.min(SWATCH_COUNT - 1, Math.floor((rnd || Math.random)() * SWATCH_COUNT));

  // The colour of a new stack from the `stackColor` setting.
  function colorFromSetting(v, rnd) {
    if (v === 'accent') return 0;
    const s = String(v);
    if (/^[1-6]$/.test(s)) return Number(s);
    return randomSwatch(rnd);
  }

  // Where each member stands in a layout: rects [{w, h}], origin {x, y}.
  function layoutPositions(mode, rects, origin, opts) {
    const o = opts || {};
    const fan = Number.isFinite(o.fanOffset) ? o.fanOffset : 24;
    const gap = Number.isFinite(o.rowGap) ? o.rowGap : 8;
    let x = origin.x;
    let y = origin.y;
    return rects.map((r, i) => {
      if (mode === 'fan') return { x: origin.x + i * fan, y: origin.y + i * fan };
      if (mode === 'row') {
        const at = { x, y: origin.y };
        x += (Number(r.w) || 0) + gap;
        return at;
      }
      if (mode === 'column') {
        const at = { x: origin.x, y };
        y += (Number(r.h) || 0) + TAB_H + gap;
        return at;
      }
      return { x: origin.x, y: origin.y };
    });
  }

  // ---------------------------------------------------------------------------------------
  // Helpers

  function setting(name, fallback) {
    const read = fn('imageSetting');
    try {
      const v = read ? read(name) : undefined;
      return v === undefined || v === null ? fallback : v;
    } catch (err) {
      return fallback;
    }
  }

  const tabRec = (item) => (item && item.el ? item.el._vxChipTab || null : null);
  const zOf = (item) => parseInt(item.el.style.zIndex, 10) || 0;
  const canStack = (item) => Boolean(item && item.type === 'image' && item.el && tabRec(item));
  const replaying = () => Boolean(C.state && C.state.isUndoRedoing);
  const markDirty = () => { if (fn('markDirty')) C.markDirty(); };

  function syncTabs(group) {
    const tabs = C.chipTabs;
    if (!tabs || typeof tabs.syncStack !== 'function' || !group.members.length) return;
    tabs.syncStack(group.members[0]);
  }

  function refreshTab(item) {
    const tabs = C.chipTabs;
    if (tabs && typeof tabs.refresh === 'function') tabs.refresh(item);
  }

  function redrawWires() {
    if (fn('updateConnections')) C.updateConnections();
  }

  function hide(item, on) {
    const el = item.el;
    if (on) {
      el.classList.add(HIDDEN);
    } else if (el.classList.contains(HIDDEN)) {
      el.classList.remove(HIDDEN);
      const handler = C.itemTypes[item.type];
      if (handler && typeof handler.onResize === 'function') {
        try { handler.onResize(item); } catch (err) { console.error('Vantrel: stacked image re-layout failed', err); }
      }
    }
  }

  function clearSlot(item) {
    delete item._imgStackSlotX;
    delete item._imgStackTabMax;
  }

  function naturalTabWidth(item) {
    const rec = tabRec(item);
    if (!rec) return UNBUILT_TAB;
    const label = rec.labelEl;
    let w = label ? label.scrollWidth || 0 : 0;
    // A hidden tab has no layout: estimate from the text.
    if (!w && label) w = (label.textContent || '').length * 7;
    return Math.min(w, LABEL_CAP) + TAB_CHROME;
  }

  function tabScale() {
    const tabs = C.chipTabs;
    return tabs && typeof tabs.scale === 'function' ? tabs.scale() : 1;
  }

  // The tabs of a front-mode stack in slots over the front.
  function layoutSlots(group) {
    const front = group.active;
    const room = (front.w > 0 ? front.w : FALLBACK_ROOM) / tabScale();
    const widths = group.members.map(naturalTabWidth);
    const slots = C.windowStacks && typeof C.windowStacks.tabSlots === 'function'
      ? C.windowStacks.tabSlots(widths, room, GAP)
      : { xs: group.members.map((_, i) => i * 120), cap: 0 };
    group.members.forEach((m, i) => {
      m._imgStackSlotX = slots.xs[i];
      m._imgStackTabMax = slots.cap;
    });
  }

  function remember(group) {
    const f = group.active;
    group.last = { x: f.x, y: f.y, z: zOf(f) };
  }

  // The others follow the front of a front-mode stack wherever it goes.
  function follow(group) {
    if (group.mode !== 'front' || !groups.has(group.id)) return;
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
    syncTabs(group);
  }

  function applyLayout(group) {
    const members = group.members;
    if (members.length < 2) return;
    const origin = { x: members[0].x, y: members[0].y };
    if (group.mode === 'front') {
      const z = group.active.el.style.zIndex;
      members.forEach((m) => {
        m.x = origin.x;
        m.y = origin.y;
        m.el.style.zIndex = z;
        hide(m, m !== group.active);
      });
      layoutSlots(group);
    } else {
      const at = layoutPositions(group.mode, members.map((m) => ({ w: m.w, h: m.h })), origin, {
        fanOffset: Number(setting('fanOffset', 24)),
        rowGap: Number(setting('rowGap', 8)),
      });
      members.forEach((m, i) => {
        m.x = at[i].x;
        m.y = at[i].y;
        hide(m, false);
        clearSlot(m);
      });
    }
    redrawWires();
  }

  function apply(group, opts) {
    group.members.forEach((m) => {
      m._imgStack = group;
      m._imgStackColor = group.color;
    });
    applyLayout(group);
    if (group.observer) group.observer.disconnect();
    group.observer = null;
    if (group.mode === 'front' && typeof global.MutationObserver === 'function') {
      group.observer = new global.MutationObserver(() => follow(group));
      group.observer.observe(group.active.el, { attributes: true, attributeFilter: ['style'] });
    }
    remember(group);
    syncTabs(group);
    if (fn('syncSelectionBbox')) C.syncSelectionBbox();
    if (!(opts && opts.quiet)) markDirty();
  }

  function release(item) {
    delete item._imgStack;
    delete item._imgStackColor;
    clearSlot(item);
    hide(item, false);
    refreshTab(item);
  }

  function dissolve(group) {
    if (group.observer) group.observer.disconnect();
    groups.delete(group.id);
    group.members.forEach(release);
    group.members = [];
    redrawWires();
  }

  function leave(item) {
    const group = item && item._imgStack;
    if (!group) return;
    const at = group.members.indexOf(item);
    if (at >= 0) group.members.splice(at, 1);
    release(item);
    if (group.members.length < 2) {
      dissolve(group);
      markDirty();
      return;
    }
    if (group.active === item) group.active = group.members[Math.min(Math.max(at, 0), group.members.length - 1)];
    apply(group);
  }

  function newGroup(first, id, mode, color) {
    const group = { id: id || newId(), members: [first], active: first, mode, color, observer: null, last: null };
    groups.set(group.id, group);
    return group;
  }

  function join(target, item) {
    if (!canStack(target) || !canStack(item) || target === item) return false;
    if (item._imgStack) leave(item);
    let group = target._imgStack && groups.has(target._imgStack.id) ? target._imgStack : null;
    if (!group) {
      group = newGroup(target, null, validMode(setting('stackLayout', 'front')), colorFromSetting(setting('stackColor', 'random')));
      target._imgStack = group;
    }
    const front = group.active;
    item.x = front.x;
    item.y = front.y;
    item.el.style.zIndex = front.el.style.zIndex;
    group.members.push(item);
    group.active = item;
    if (group.mode === 'front') hide(front, true);
    apply(group);
    return true;
  }

  function bringForward(item) {
    const group = item && item._imgStack;
    if (!group || group.active === item || group.members.length < 2) return;
    const front = group.active;
    item.el.style.zIndex = front.el.style.zIndex;
    group.active = item;
    if (group.mode === 'front') hide(front, true);
    apply(group);
  }

  function prune() {
    Array.from(groups.values()).forEach((group) => {
      const gone = group.members.filter((m) => !m.el.isConnected);
      if (!gone.length) return;
      group.members = group.members.filter((m) => m.el.isConnected);
      gone.forEach((m) => {
        delete m._imgStack;
        delete m._imgStackColor;
        clearSlot(m);
      });
      if (group.members.length < 2) {
        dissolve(group);
        return;
      }
      if (gone.indexOf(group.active) >= 0) group.active = group.members[0];
      apply(group, { quiet: true });
    });
  }

  function setMode(group, mode) {
    if (!group || MODES.indexOf(mode) < 0) return;
    group.mode = mode;
    apply(group);
  }

  function cycleMode(group, direction) {
    if (!group || group.members.length < 2) return false;
    const at = MODES.indexOf(group.mode);
    const step = Number(direction) < 0 ? -1 : 1;
    const next = MODES[(Math.max(at, 0) + step + MODES.length) % MODES.length];
    const old = group.mode;
    setMode(group, next);
    if (!replaying() && fn('pushUndo')) C.pushUndo({ type: 'imageStackMode', stackId: group.id, oldMode: old, newMode: next });
    markDirty();
    return true;
  }

  function setStackColor(group, colour, skipUndo) {
    if (!group) return false;
    const c = clampColor(colour);
    const old = group.color;
    group.color = c;
    group.members.forEach((m) => { m._imgStackColor = c; });
    syncTabs(group);
    if (c !== old && !skipUndo && !replaying() && fn('pushUndo')) {
      C.pushUndo({ type: 'imageStackColor', stackId: group.id, oldColor: old, newColor: c });
    }
    markDirty();
    return c !== old;
  }

  function relayout(group) {
    if (!group || group.mode !== 'front' || group.members.length < 2) return;
    layoutSlots(group);
    syncTabs(group);
  }

  function relayoutAll() {
    groups.forEach(relayout);
  }

  function membersToEngage(item) {
    const group = item && item._imgStack;
    return group && groups.has(group.id) && group.members.length >= 2 ? group.members.slice() : null;
  }

  function tabAlreadyFront(item) {
    const group = item && item._imgStack;
    return !group || group.active === item;
  }

  // ---------------------------------------------------------------------------------------
  // The Ctrl-drag of a chip tab

  // The band above an image reaches as high as its (scaled) chip tab.
  function dropTarget(item, clientX, clientY) {
    const zoom = (C.state && C.state.zoom) || 1;
    const above = TAB_H * tabScale() * zoom + DROP_PAD;
    return C.tabKit.stackDropTarget(item, clientX, clientY, { canStack, hidden: HIDDEN, above, below: DROP_PAD });
  }

  function mark(target, on) {
    const rec = target ? tabRec(target) : null;
    C.tabKit.markDrop(target, on, rec && rec.tab, 'vx-img-stack-drop-box', 'vx-img-stack-drop');
  }

  function startDrag(item, e) {
    if (!item || !item.el || !canStack(item) || !fn('toContentCoords')) return;
    if (fn('isItemLayoutLocked') && C.isItemLayoutLocked(item)) return;
    if (item._imgStack) leave(item);
    C.tabKit.stackDrag(item, e, {
      bodyClass: 'vx-img-stack-dragging',
      target: (x, y) => dropTarget(item, x, y),
      mark,
      drop({ target, released, recordMove }) {
        if (target && released) join(target, item);
        else recordMove();
      },
    });
  }

  // ---------------------------------------------------------------------------------------
  // Undo

  if (fn('registerUndoType')) {
    const byId = (id) => (validId(id) ? groups.get(id) || null : null);
    C.registerUndoType('imageStackMode', {
      undo: (r) => setMode(byId(r.stackId), validMode(r.oldMode)),
      redo: (r) => setMode(byId(r.stackId), validMode(r.newMode)),
    });
    C.registerUndoType('imageStackColor', {
      undo: (r) => setStackColor(byId(r.stackId), r.oldColor, true),
      redo: (r) => setStackColor(byId(r.stackId), r.newColor, true),
    });
  }

  // ---------------------------------------------------------------------------------------
  // Saving, loading, pasting

  C.wrap('writeItemShadeFields', (previous) => function writeItemShadeFields(item, dest) {
    const out = previous.call(this, item, dest);
    const group = item && item._imgStack;
    if (group && dest && groups.has(group.id) && group.members.length >= 2) {
      dest.imgStackId = group.id;
      dest.imgStackOrder = group.members.indexOf(item);
      if (group.active === item) dest.imgStackFront = true;
      dest.imgStackMode = group.mode;
      dest.imgStackColor = group.color;
    }
    return out;
  });

  C.wrap('readItemShadeFields', (previous) => function readItemShadeFields(item, src) {
    const out = previous.call(this, item, src);
    if (item && src && validId(src.imgStackId)) {
      const order = Number(src.imgStackOrder);
      const color = Number(src.imgStackColor);
      item._pendingImgStack = {
        id: src.imgStackId,
        order: typeof src.imgStackOrder === 'number' && Number.isFinite(order) ? order : 0,
        front: src.imgStackFront === true,
        mode: validMode(src.imgStackMode),
        color: typeof src.imgStackColor === 'number' && Number.isFinite(color)
          ? clampColor(color) : colorFromSetting(setting('stackColor', 'random')),
      };
      scheduleHeal();
    } else if (item) {
      delete item._pendingImgStack;
    }
    return out;
  });

  C.tabKit.remapStackIdsOnPaste({
    idKey: 'imgStackId', keys: ['imgStackId', 'imgStackOrder', 'imgStackFront', 'imgStackMode', 'imgStackColor'], valid: validId, newId,
  });

  // Items come back one by one (a load, an undo) and their tabs a frame later: the stacks are
  // put together once every pending image has its tab, or after 30 frames with those that do.
  const scheduleHeal = C.tabKit.pendingHealer({ key: '_pendingImgStack', frames: HEAL_FRAMES, ready: tabRec, accept: canStack, run: healGroups });
  const heal = scheduleHeal.heal;

  function healGroups(byId) {
    byId.forEach((list, id) => {
      list.sort((a, b) => a.p.order - b.p.order);
      const marked = list.find((e) => e.p.front);
      const first = list[0].p;
      const existing = groups.get(id);
      if (existing) {
        list.forEach((e) => {
          if (e.it._imgStack && e.it._imgStack !== existing) leave(e.it);
          if (existing.members.indexOf(e.it) < 0) existing.members.push(e.it);
        });
        if (marked) existing.active = marked.it;
        apply(existing, { quiet: true });
        return;
      }
      if (list.length < 2) return;
      list.forEach((e) => { if (e.it._imgStack) leave(e.it); });
      const group = newGroup((marked || list[0]).it, id, first.mode, first.color);
      group.members = list.map((e) => e.it);
      apply(group, { quiet: true });
    });
  }

  // ---------------------------------------------------------------------------------------
  // Page wiring

  C.wrap('clearPage', (previous) => function clearPage(...args) {
    groups.forEach((g) => { if (g.observer) g.observer.disconnect(); });
    groups.clear();
    return previous.apply(this, args);
  });

  C.tabKit.watchLayerRemovals(prune)();

  if (doc) {
    doc.addEventListener('vantrel:imagesettings', (e) => {
      const key = e && e.detail ? e.detail.key : '';
      const modes = key === 'images.fanOffset' ? ['fan'] : key === 'images.rowGap' ? ['row', 'column'] : null;
      if (!modes) return;
      groups.forEach((g) => { if (modes.indexOf(g.mode) >= 0) apply(g); });
    });
  }

  if (fn('registerContextMenuProvider')) {
    C.registerContextMenuProvider((context) => {
      const target = context && context.target;
      if (!target || typeof target.closest !== 'function') return [];
      const tab = target.closest('.vx-chip-tab');
      const rec = tab && C.chipTabs ? C.chipTabs.recForTab(tab) : null;
      const group = rec && rec.item ? membersToEngage(rec.item) && rec.item._imgStack : null;
      if (!group) return [];
      const entries = [{ label: 'Color: Accent', checked: group.color === 0, action: () => setStackColor(group, 0) }];
      for (let n = 1; n <= SWATCH_COUNT; n += 1) {
        entries.push({ label: `Color ${n}`, checked: group.color === n, action: () => setStackColor(group, n) });
      }
      return entries;
    });
  }

  C.imageStacks = {
    startDrag,
    bringForward,
    membersToEngage,
    cycleMode,
    relayout,
    relayoutAll,
    canStack,
    tabAlreadyFront,
    setStackColor,
    SWATCH_COUNT,
    unstack: leave,
  };
  C._imageStacks = {
    groups, join, heal, prune, MODES, layoutPositions, colorFromSetting, clampColor, newId,
  };
})(window.Vantrel, window);
