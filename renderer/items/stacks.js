/*
 * Stacks (type `stack`): a temporary pile of page items under a 64 by 64 icon. Holding the
 * pointer still for three seconds on one of two or more selected items piles them under it;
 * a click fans the pile out beside the icon and back, a double-click puts every item back
 * where and as large as it was. Items dropped on a stack join it; an item dragged out of a
 * fanned stack leaves it. Stacked items stay page items: only their drawing changes.
 * Registers C.createStack, C.stackSelectionUnder, C.destackStack, C.relinkStackChildren,
 * C.pluckChildFromStack, the item type, four history record types, a drag hook and the
 * "stack" inspector; wraps C.remapItemIds (pasted stacks follow their pasted items),
 * C.addItemToGroup and C.createGroupFromSelection (stacks stay out of groups). Needs core*.js;
 * uses C.cancelItemDrag, C.registerInspector and C.getInspector at the moment of use.
 */
(function (C, global) {
  'use strict';

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const ICON = 64;
  const HOLD_MS = 3000;
  const HOLD_TOLERANCE = 8;
  const PILE_IN_MS = 450;
  const CLICK_DELAY = 260;
  const VISIBLE = 3;
  const GAP = 12;
  const CELL = ICON + GAP;
  const CLOSED_MS = 220;
  const FAN_MS = 280;
  const SHEETS = [
    { fill: '#c9b896', stroke: '#7a6a50' },
    { fill: '#e8dcc4', stroke: '#9a8a6e' },
    { fill: '#fff8ea', stroke: '#b8a888' },
  ];
  const SHEET_POSES = {
    closed: [[8, 14, -7], [13, 10, -2], [18, 8, 4]],
    halfway: [[2, 16, -18], [13, 10, -3], [24, 8, 16]],
  };
  // The wrapper styles a layout changes; what they were is kept on the item while it is stacked.
  const SAVED_STYLES = ['left', 'top', 'width', 'height', 'transform', 'transformOrigin', 'opacity',
    'zIndex', 'pointerEvents', 'transition', 'visibility'];

  const st = () => C.state;
  const isStack = (it) => Boolean(it && it.type === 'stack');
  const isStacked = (it) => Boolean(it && it.parentStackId);
  const geometryOf = (it) => ({ x: it.x, y: it.y, w: it.w, h: it.h });
  const zOf = (it) => parseInt(it && it.el ? it.el.style.zIndex : '', 10) || 0;

  // ---------------------------------------------------------------------------------------
  // Pure layout

  // The same angle for an item at a depth in every layout and every run: [-8, 8) degrees.
  function stableAngle(id, depth) {
    const text = `${id}:${depth}`;
    let h = 0;
    for (let i = 0; i < text.length; i += 1) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
    let v = (h % 1000) / 1000;
    if (v < 0) v += 1;
    return 16 * v - 8;
  }

  // The pile: {x, y, angle, z, opacity} for each of n items (bottom first).
  function closedLayout(stack, ids, stackZ) {
    const n = ids.length;
    return ids.map((id, i) => {
      const depth = n - 1 - i;
      return {
        id,
        x: stack.x - 3 * depth,
        y: stack.y - 3 * depth,
        angle: stableAngle(id, depth),
        z: stackZ - 1 - depth,
        opacity: depth < VISIBLE ? 0.92 : 0,
        shown: depth < VISIBLE,
      };
    });
  }

  // The fan: a grid of 76-pixel cells towards the roomier side of the view (right and down
  // on a tie). view is the visible part of the page in content coordinates.
  function fanLayout(stack, ids, stackZ, view) {
    const cx = stack.x + stack.w / 2;
    const cy = stack.y + stack.h / 2;
    const right = !view || view.x + view.w - cx >= cx - view.x;
    const down = !view || view.y + view.h - cy >= cy - view.y;
    const cols = Math.max(1, Math.ceil(Math.sqrt(ids.length)));
    const startX = right ? stack.x + stack.w + GAP : stack.x - CELL;
    const startY = down ? stack.y + stack.h + GAP : stack.y - CELL;
    return ids.map((id, i) => {
      const col = i % cols;
      const row = Math.floor(i / cols);
      return {
        id,
        x: startX + (right ? 1 : -1) * col * CELL,
        y: startY + (down ? 1 : -1) * row * CELL,
        z: stackZ - 1 - i,
      };
    });
  }

  // The stack's top-left for a centre, moved so the whole icon lies inside the view.
  function clampIntoView(cx, cy, view) {
    let x = cx - ICON / 2;
    let y = cy - ICON / 2;
    if (view) {
      x = Math.min(Math.max(x, view.x), view.x + view.w - ICON);
      y = Math.min(Math.max(y, view.y), view.y + view.h - ICON);
    }
    return { x, y };
  }

  function intersectsStrictly(a, b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  }

  function visibleView() {
    const cam = C.pageCamera && typeof C.pageCamera.get === 'function' ? C.pageCamera.get() : null;
    if (!cam || !(cam.vw > 0) || !(cam.vh > 0) || !(cam.zoom > 0)) return null;
    const w = cam.vw / cam.zoom;
    const h = cam.vh / cam.zoom;
    return { x: cam.cx - w / 2, y: cam.cy - h / 2, w, h };
  }

  // ---------------------------------------------------------------------------------------
  // Drawing

  function svgNode(name, attrs) {
    const node = global.document.createElementNS(SVG_NS, name);
    Object.keys(attrs || {}).forEach((k) => node.setAttribute(k, String(attrs[k])));
    return node;
  }

  function overlay() {
    const svg = svgNode('svg', { viewBox: '0 0 64 64', class: 'stack-overlay-icon', 'aria-hidden': 'true' });
    SHEETS.forEach((sheet) => {
      svg.appendChild(svgNode('rect', {
        width: 40, height: 48, rx: 4, fill: sheet.fill, stroke: sheet.stroke, 'stroke-width': 1.25,
      }));
    });
    return svg;
  }

  function drawOverlay(stack) {
    const svg = stack.iconEl;
    if (!svg) return;
    const state = stack.state === 'halfway' ? 'halfway' : 'closed';
    svg.setAttribute('data-stack-overlay', state);
    Array.from(svg.children).forEach((rect, i) => {
      const [x, y, deg] = SHEET_POSES[state][i];
      rect.setAttribute('transform', `translate(${x} ${y}) rotate(${deg} 20 24)`);
    });
  }

  // ---------------------------------------------------------------------------------------
  // Children

  function saveStyles(item) {
    if (item.stackSavedStyles) return;
    const saved = {};
    SAVED_STYLES.forEach((p) => { saved[p] = item.el.style[p]; });
    item.stackSavedStyles = saved;
  }

  function restoreStyles(item) {
    const saved = item.stackSavedStyles;
    if (saved) SAVED_STYLES.forEach((p) => { item.el.style[p] = saved[p]; });
    delete item.stackSavedStyles;
    item.el.classList.remove('stack-child', 'stack-child-fanned');
  }

  function relayout(item) {
    const handler = C.itemTypes[item.type];
    if (!handler || typeof handler.onResize !== 'function') return;
    try { handler.onResize(item); } catch (err) { console.error(`Vantrel: layout of ${item.id} failed`, err); }
  }

  function link(stack, item, orig) {
    saveStyles(item);
    item.parentStackId = stack.id;
    if (stack.childIds.indexOf(item.id) < 0) stack.childIds.push(item.id);
    stack.originalPositions[item.id] = { x: orig.x, y: orig.y, w: orig.w, h: orig.h };
    if (st().selectedItems.has(item)) {
      st().selectedItems.delete(item);
      item.selected = false;
      item.el.classList.remove('selected');
    }
  }

  // The item back at rect (or where it stands, when null) as it looked before it was stacked.
  function unlink(item, rect) {
    restoreStyles(item);
    delete item.parentStackId;
    if (rect) {
      item.x = rect.x;
      item.y = rect.y;
      item.w = rect.w;
      item.h = rect.h;
    }
    relayout(item);
  }

  const childrenOf = (stack) => stack.childIds
    .map((id) => C.findItemById(id))
    .filter((it) => it && it.parentStackId === stack.id);

  // ---------------------------------------------------------------------------------------
  // Layouts

  const CLOSED_TRANSITION = `transform ${CLOSED_MS}ms, opacity ${CLOSED_MS}ms, width ${CLOSED_MS}ms, height ${CLOSED_MS}ms`;
  const FAN_TRANSITION = `left ${FAN_MS}ms, top ${FAN_MS}ms, transform ${FAN_MS}ms, width ${FAN_MS}ms, height ${FAN_MS}ms, opacity ${FAN_MS}ms`;

  // With noTransition the items jump; their transitions come back after one reflow.
  function settle(stack, list, noTransition, transition) {
    if (!noTransition || !list.length) return;
    void list[0].el.offsetWidth;
    const state = stack.state;
    list.forEach((item) => {
      if (item.parentStackId === stack.id && stack.state === state) item.el.style.transition = transition;
    });
  }

  function applyClosed(stack, items, noTransition) {
    const list = items || childrenOf(stack);
    const places = closedLayout(stack, list.map((it) => it.id), zOf(stack));
    list.forEach((item, i) => {
      const p = places[i];
      const s = item.el.style;
      s.transition = noTransition ? 'none' : CLOSED_TRANSITION;
      s.left = `${p.x}px`;
      s.top = `${p.y}px`;
      s.width = `${ICON}px`;
      s.height = `${ICON}px`;
      s.transformOrigin = 'center center';
      s.transform = `rotate(${p.angle}deg)`;
      s.pointerEvents = 'none';
      s.zIndex = String(p.z);
      s.opacity = String(p.opacity);
      s.visibility = p.shown ? '' : 'hidden';
      item.el.classList.add('stack-child');
      item.el.classList.remove('stack-child-fanned');
    });
    settle(stack, list, noTransition, CLOSED_TRANSITION);
  }

  function applyFan(stack, items, noTransition) {
    const list = items || childrenOf(stack);
    const places = fanLayout(stack, list.map((it) => it.id), zOf(stack), visibleView());
    list.forEach((item, i) => {
      const p = places[i];
      const s = item.el.style;
      s.transition = noTransition ? 'none' : FAN_TRANSITION;
      s.left = `${p.x}px`;
      s.top = `${p.y}px`;
      s.width = `${ICON}px`;
      s.height = `${ICON}px`;
      s.transform = 'none';
      s.pointerEvents = '';
      s.zIndex = String(p.z);
      s.opacity = '1';
      s.visibility = '';
      item.el.classList.add('stack-child', 'stack-child-fanned');
    });
    settle(stack, list, noTransition, FAN_TRANSITION);
  }

  function applyLayout(stack, noTransition) {
    if (!stack || !stack.el) return;
    drawOverlay(stack);
    if (stack.state === 'halfway') applyFan(stack, null, noTransition);
    else applyClosed(stack, null, noTransition);
  }

  // A closed pile follows its icon: only the shown items move, and only their position.
  function followClosed(stack) {
    const list = childrenOf(stack);
    const n = list.length;
    list.forEach((item, i) => {
      const depth = n - 1 - i;
      if (depth >= VISIBLE) return;
      item.el.style.left = `${stack.x - 3 * depth}px`;
      item.el.style.top = `${stack.y - 3 * depth}px`;
    });
  }

  // Items shrink and fly to the stack's centre; the layout takes over when they land.
  function pileIn(stack, items) {
    const cx = stack.x + stack.w / 2;
    const cy = stack.y + stack.h / 2;
    items.forEach((item) => {
      const s = item.el.style;
      const dx = cx - (item.x + item.w / 2);
      const dy = cy - (item.y + item.h / 2);
      const scale = ICON / Math.max(item.w, item.h, 1);
      s.transition = `transform ${PILE_IN_MS}ms cubic-bezier(.4,0,.2,1), opacity ${PILE_IN_MS}ms ease-out`;
      s.transformOrigin = 'center center';
      s.transform = `translate(${dx}px, ${dy}px) scale(${scale})`;
      s.opacity = '0.85';
      s.pointerEvents = 'none';
    });
    global.setTimeout(() => {
      items.forEach((item) => {
        if (item.parentStackId !== stack.id) return;
        item.el.style.transition = 'none';
        item.el.style.transform = 'none';
      });
      if (stack.el && stack.el.isConnected) applyLayout(stack, true);
    }, PILE_IN_MS + 30);
  }

  // ---------------------------------------------------------------------------------------
  // Clicks

  function onClick(stack, e) {
    if (e.target && e.target.closest && e.target.closest('.resize-handle')) return;
    if (stack.clickTimer) global.clearTimeout(stack.clickTimer);
    stack.clickTimer = global.setTimeout(() => {
      stack.clickTimer = 0;
      if (!stack.el || !stack.el.isConnected) return;
      stack.state = stack.state === 'halfway' ? 'closed' : 'halfway';
      applyLayout(stack);
      C.markDirty();
      syncInspector();
    }, CLICK_DELAY);
  }

  function onDoubleClick(stack, e) {
    if (stack.clickTimer) global.clearTimeout(stack.clickTimer);
    stack.clickTimer = 0;
    e.preventDefault();
    e.stopPropagation();
    C.destackStack(stack);
  }

  function syncInspector() {
    if (typeof C.refreshInfoWindow === 'function') {
      try { C.refreshInfoWindow(); } catch (err) { console.error('Vantrel: inspector refresh failed', err); }
    }
  }

  // ---------------------------------------------------------------------------------------
  // Making and ending stacks

  function buildStack(x, y, w, h, id) {
    const wrapper = C.createSelectableWrapper(x, y, Number(w) > 0 ? w : ICON, Number(h) > 0 ? h : ICON);
    wrapper.classList.add('stack-wrapper');
    const svg = overlay();
    wrapper.insertBefore(svg, wrapper.firstChild);
    C.dom.fileLayer.appendChild(wrapper);
    const stack = C.registerSelectable(wrapper, 'stack', { childIds: [], originalPositions: {}, state: 'closed' }, id);
    stack.iconEl = svg;
    stack.clickTimer = 0;
    drawOverlay(stack);
    wrapper.addEventListener('click', (e) => onClick(stack, e));
    wrapper.addEventListener('dblclick', (e) => onDoubleClick(stack, e));
    return stack;
  }

  C.createStack = function createStack(x, y, w, h, id, suppressUndo) {
    const stack = buildStack(x, y, w, h, id);
    C.markDirty();
    if (!suppressUndo) C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(stack) });
    return stack;
  };

  function dragStarts() {
    const map = new Map();
    const s = st();
    if (!s.draggingItem || !Array.isArray(s.dragStartPositions)) return map;
    s.dragStartPositions.forEach((p) => { if (p && p.itemId) map.set(p.itemId, p); });
    return map;
  }

  function cancelCoreDrag() {
    if (typeof C.cancelItemDrag === 'function' && C.cancelItemDrag()) return;
    const s = st();
    s.draggingItem = null;
    s.dragStartPositions = [];
  }

  C.stackSelectionUnder = function stackSelectionUnder(anchor, selection, screenX, screenY) {
    if (!anchor || isStack(anchor) || isStacked(anchor)) return null;
    const onPage = new Set(st().selectableItems);
    if (!onPage.has(anchor)) return null;
    const items = Array.from(selection || [])
      .filter((it) => it && it !== anchor && onPage.has(it) && !isStack(it) && !isStacked(it) && it.el);
    if (!items.length) return null;
    items.push(anchor);
    // The hold allows a few pixels of wiggle, which the core's drag has applied: the items'
    // places are those from before that drag.
    const starts = dragStarts();
    cancelCoreDrag();
    const view = visibleView();
    let pos;
    if (Number.isFinite(screenX) && Number.isFinite(screenY)) {
      const p = C.toContentCoords(screenX, screenY);
      pos = clampIntoView(p.x, p.y, view);
    } else {
      pos = { x: anchor.x + anchor.w / 2 - ICON / 2, y: anchor.y + anchor.h / 2 - ICON / 2 };
    }
    const childOrigs = items.map((it) => {
      const start = starts.get(it.id);
      return { id: it.id, x: start ? start.oldX : it.x, y: start ? start.oldY : it.y, w: it.w, h: it.h };
    });
    items.forEach((it, i) => {
      it.x = childOrigs[i].x;
      it.y = childOrigs[i].y;
    });
    const stack = C.createStack(pos.x, pos.y, ICON, ICON, null, true);
    items.forEach((it, i) => link(stack, it, childOrigs[i]));
    pileIn(stack, items);
    C.markDirty();
    C.pushUndo({ type: 'createStack', stackId: stack.id, stackX: stack.x, stackY: stack.y, childOrigs });
    C.deselectAll();
    C.selectItem(stack, false);
    C.updateContentBounds();
    return stack;
  };

  C.destackStack = function destackStack(stack) {
    if (!isStack(stack)) return false;
    const childOrigs = stack.childIds.map((id) => Object.assign({ id }, stack.originalPositions[id] || {}))
      .filter((o) => Number.isFinite(o.x));
    C.pushUndo({ type: 'destack', stackId: stack.id, stackX: stack.x, stackY: stack.y, childOrigs });
    endStack(stack, childOrigs);
    C.markDirty();
    C.updateContentBounds();
    return true;
  };

  // Every recorded item back to its recorded rectangle, then the stack leaves the page.
  function endStack(stack, childOrigs) {
    childOrigs.forEach((o) => {
      const item = C.findItemById(o.id);
      if (item && item.parentStackId === stack.id) unlink(item, o);
    });
    stack.childIds = [];
    stack.originalPositions = {};
    C.removeItemFromScene(stack);
  }

  // A stack made again from a record: the same id and place, the items piled at once.
  function remakeStack(record) {
    let stack = C.findItemById(record.stackId);
    if (!isStack(stack)) stack = C.createStack(record.stackX, record.stackY, ICON, ICON, record.stackId, true);
    record.childOrigs.forEach((o) => {
      const item = C.findItemById(o.id);
      if (!item || (item.parentStackId && item.parentStackId !== stack.id)) return;
      item.x = o.x;
      item.y = o.y;
      item.w = o.w;
      item.h = o.h;
      link(stack, item, o);
    });
    stack.state = 'closed';
    applyLayout(stack);
    C.markDirty();
    return stack;
  }

  function undoCreate(record) {
    const stack = C.findItemById(record.stackId);
    if (isStack(stack)) endStack(stack, record.childOrigs);
    else record.childOrigs.forEach((o) => { const it = C.findItemById(o.id); if (it) unlink(it, o); });
    C.markDirty();
  }

  C.relinkStackChildren = function relinkStackChildren(stack) {
    if (!isStack(stack) || !stack.el || !stack.el.isConnected) return;
    stack.childIds.forEach((id) => {
      const item = C.findItemById(id);
      if (!item || isStack(item) || (item.parentStackId && item.parentStackId !== stack.id)) return;
      saveStyles(item);
      item.parentStackId = stack.id;
    });
    applyLayout(stack, true);
  };

  // ---------------------------------------------------------------------------------------
  // Absorbing and plucking

  function absorb(stack, entries) {
    const childOrigs = [];
    entries.forEach(({ item, from }) => {
      const orig = { x: from.x, y: from.y, w: item.w, h: item.h };
      link(stack, item, orig);
      childOrigs.push(Object.assign({ id: item.id }, orig));
    });
    pileIn(stack, entries.map((e) => e.item));
    C.pushUndo({ type: 'absorbStack', stackId: stack.id, childOrigs });
    C.markDirty();
  }

  C.pluckChildFromStack = function pluckChildFromStack(child, stack) {
    const owner = stack || C.findItemById(child && child.parentStackId);
    if (!child || !isStack(owner) || child.parentStackId !== owner.id) return null;
    const orig = owner.originalPositions[child.id] || geometryOf(child);
    const at = { x: child.x, y: child.y };
    owner.childIds = owner.childIds.filter((id) => id !== child.id);
    delete owner.originalPositions[child.id];
    unlink(child, { x: at.x, y: at.y, w: orig.w, h: orig.h });
    C.pushUndo({ type: 'pluckFromStack', stackId: owner.id, stackX: owner.x, stackY: owner.y, childId: child.id, origPos: Object.assign({}, orig) });
    if (!owner.childIds.length) C.removeItemFromScene(owner);
    else applyLayout(owner);
    C.markDirty();
    return orig;
  };

  // ---------------------------------------------------------------------------------------
  // History

  function undoAbsorb(record) {
    const stack = C.findItemById(record.stackId);
    record.childOrigs.forEach((o) => {
      const item = C.findItemById(o.id);
      if (!item) return;
      if (isStack(stack)) {
        stack.childIds = stack.childIds.filter((id) => id !== o.id);
        delete stack.originalPositions[o.id];
      }
      if (item.parentStackId === record.stackId) unlink(item, o);
    });
    if (isStack(stack)) applyLayout(stack);
    C.markDirty();
  }

  function redoAbsorb(record) {
    const stack = C.findItemById(record.stackId);
    if (!isStack(stack)) return;
    record.childOrigs.forEach((o) => {
      const item = C.findItemById(o.id);
      if (item && !isStack(item) && (!item.parentStackId || item.parentStackId === stack.id)) link(stack, item, o);
    });
    applyLayout(stack);
    C.markDirty();
  }

  function undoPluck(record) {
    const item = C.findItemById(record.childId);
    if (!item || (item.parentStackId && item.parentStackId !== record.stackId)) return;
    let stack = C.findItemById(record.stackId);
    if (!isStack(stack)) stack = C.createStack(record.stackX, record.stackY, ICON, ICON, record.stackId, true);
    link(stack, item, record.origPos);
    applyLayout(stack);
    C.markDirty();
  }

  function redoPluck(record) {
    const item = C.findItemById(record.childId);
    const stack = C.findItemById(record.stackId);
    if (!item || !isStack(stack) || item.parentStackId !== stack.id) return;
    stack.childIds = stack.childIds.filter((id) => id !== item.id);
    delete stack.originalPositions[item.id];
    unlink(item, { x: item.x, y: item.y, w: record.origPos.w, h: record.origPos.h });
    if (!stack.childIds.length) C.removeItemFromScene(stack);
    else applyLayout(stack);
    C.markDirty();
  }

  C.registerUndoType('createStack', { undo: undoCreate, redo: remakeStack });
  C.registerUndoType('destack', { undo: remakeStack, redo: undoCreate });
  C.registerUndoType('absorbStack', { undo: undoAbsorb, redo: redoAbsorb });
  C.registerUndoType('pluckFromStack', { undo: undoPluck, redo: redoPluck });

  // ---------------------------------------------------------------------------------------
  // The item type

  C.registerItemType('stack', {
    freeResize: false,
    minSize: { w: ICON, h: ICON },
    serialize(item, entry) {
      entry.childIds = item.childIds.slice();
      entry.originalPositions = JSON.parse(JSON.stringify(item.originalPositions || {}));
      entry.state = item.state === 'halfway' ? 'halfway' : 'closed';
    },
    deserialize(entry) {
      const stack = buildStack(entry.x, entry.y, entry.w, entry.h, entry.id);
      stack.childIds = Array.isArray(entry.childIds) ? entry.childIds.map(String) : [];
      const orig = entry.originalPositions && typeof entry.originalPositions === 'object' ? entry.originalPositions : {};
      stack.originalPositions = JSON.parse(JSON.stringify(orig));
      stack.state = entry.state === 'halfway' ? 'halfway' : 'closed';
      drawOverlay(stack);
      // The stacked items may be made after the stack.
      global.setTimeout(() => C.relinkStackChildren(stack), 0);
      return stack;
    },
    cleanup(stack) {
      if (stack.clickTimer) global.clearTimeout(stack.clickTimer);
      stack.clickTimer = 0;
      childrenOf(stack).forEach((item) => unlink(item, null));
    },
  });

  // ---------------------------------------------------------------------------------------
  // Press and hold

  let hold = null; // {anchor, x, y, timer, armed}

  function stopHold() {
    if (!hold) return;
    if (hold.timer) global.clearTimeout(hold.timer);
    if (hold.anchor && hold.anchor.el) hold.anchor.el.classList.remove('stack-hold-pulse');
    hold = null;
  }

  function itemFromTarget(target) {
    const el = target && target.closest ? target.closest('.selectable-item') : null;
    if (!el || !C.dom.fileLayer || !C.dom.fileLayer.contains(el)) return null;
    // Page items only: the contents of a group are not stacked.
    const item = st().selectableItems.find((it) => it.el === el);
    return item || null;
  }

  let pluck = null; // {child, stack} pressed in a fan, taken out on the drag's first move

  function onPressCapture(e) {
    stopHold();
    pluck = null;
    if (e.button !== 0 || st().currentTool !== 'select' || C.pageInputBlocked()) return;
    // Handles, and a clothesline's strip and folder icon, have gestures of their own.
    if (e.target && e.target.closest && e.target.closest('.resize-handle, .clothesline-strip, .clothesline-header-icon')) return;
    const item = itemFromTarget(e.target);
    if (!item) return;
    if (isStacked(item)) {
      const owner = C.findItemById(item.parentStackId);
      if (isStack(owner) && owner.state === 'halfway') pluck = { child: item, stack: owner };
      return;
    }
    if (isStack(item)) return;
    const started = { anchor: null, x: e.clientX, y: e.clientY, timer: 0 };
    hold = started;
    global.setTimeout(() => {
      if (hold !== started) return;
      const sel = st().selectedItems;
      if (!sel.has(item) || sel.size < 2) {
        hold = null;
        return;
      }
      started.anchor = item;
      item.el.classList.add('stack-hold-pulse');
      started.timer = global.setTimeout(() => {
        if (hold !== started) return;
        stopHold();
        C.stackSelectionUnder(item, st().selectedItems, started.x, started.y);
      }, HOLD_MS);
    }, 0);
  }

  function onMoveCapture(e) {
    if (!hold) return;
    if (Math.abs(e.clientX - hold.x) > HOLD_TOLERANCE || Math.abs(e.clientY - hold.y) > HOLD_TOLERANCE) stopHold();
  }

  function onReleaseCapture() {
    stopHold();
  }

  const doc = global.document;
  doc.addEventListener('pointerdown', onPressCapture, true);
  doc.addEventListener('pointermove', onMoveCapture, true);
  doc.addEventListener('pointerup', onReleaseCapture, true);
  doc.addEventListener('pointercancel', onReleaseCapture, true);

  // ---------------------------------------------------------------------------------------
  // Drags: stacks carry their items, items dropped on stacks join them, fanned items leave

  const stacksOnPage = () => st().selectableItems.filter(isStack);
  let marked = new Set();

  function clearMarks() {
    marked.forEach((s) => { if (s.el) s.el.classList.remove('stack-drop-target'); });
    marked = new Set();
  }

  // The stack under an item: overlapping (touching edges do not count), the highest first.
  // stacks: the stacks on the page when the caller has them already.
  function stackUnder(item, skip, stacks) {
    let best = null;
    let bestZ = -Infinity;
    const box = geometryOf(item);
    (stacks || stacksOnPage()).forEach((s) => {
      if (skip.has(s) || !intersectsStrictly(box, geometryOf(s))) return;
      const z = zOf(s);
      if (z > bestZ) {
        best = s;
        bestZ = z;
      }
    });
    return best;
  }

  function takeOutPlucked(info) {
    const { child, stack } = pluck;
    pluck = null;
    if (child.parentStackId !== stack.id) return;
    const s = st();
    const dragged = info.item === child;
    const ratioX = dragged ? s.dragOffsetX / ICON : 0;
    const ratioY = dragged ? s.dragOffsetY / ICON : 0;
    const before = { x: child.x, y: child.y };
    const orig = C.pluckChildFromStack(child, stack);
    if (!orig || !dragged) return;
    // The pointer keeps its place on the item as it grows back to its size.
    const p = C.toContentCoords(info.clientX, info.clientY);
    const nx = p.x - ratioX * orig.w;
    const ny = p.y - ratioY * orig.h;
    const i = info.moving.indexOf(child);
    if (i >= 0 && info.starts[i]) {
      info.starts[i].oldX += nx - before.x;
      info.starts[i].oldY += ny - before.y;
    }
    s.dragOffsetX = ratioX * orig.w;
    s.dragOffsetY = ratioY * orig.h;
    child.x = nx;
    child.y = ny;
    C.syncSelectionBbox();
  }

  C.itemDragHooks = C.hookTable('itemDragHooks', () => []);
  C.itemDragHooks.push({
    move(info) {
      if (pluck) takeOutPlucked(info);
      const moving = info.moving || [];
      moving.forEach((it) => {
        if (!isStack(it)) return;
        if (it.state === 'halfway') applyLayout(it);
        else followClosed(it);
      });
      // The page is looked through once per frame, not once per moving item.
      const skip = new Set(moving);
      const targets = stacksOnPage().filter((s) => !skip.has(s)).map((s) => ({ s, box: geometryOf(s) }));
      const next = new Set();
      if (targets.length) {
        moving.forEach((it) => {
          if (isStack(it) || isStacked(it)) return;
          const box = geometryOf(it);
          targets.forEach((t) => { if (intersectsStrictly(box, t.box)) next.add(t.s); });
        });
      }
      marked.forEach((s) => { if (!next.has(s) && s.el) s.el.classList.remove('stack-drop-target'); });
      next.forEach((s) => s.el.classList.add('stack-drop-target'));
      marked = next;
    },
    end(info) {
      pluck = null;
      clearMarks();
      const moving = info.moving || [];
      // The fan is ready to be taken from at once; a closed pile gathers its hidden items.
      moving.forEach((it) => {
        if (isStack(it) && info.moved) applyLayout(it, true);
      });
      if (!info.moved) return;
      const skip = new Set(moving.filter(isStack));
      const stacks = stacksOnPage();
      const byStack = new Map();
      moving.forEach((it, i) => {
        if (!stacks.length || isStack(it) || isStacked(it) || !info.starts[i]) return;
        const target = stackUnder(it, skip, stacks);
        if (!target) return;
        if (!byStack.has(target)) byStack.set(target, []);
        byStack.get(target).push({ item: it, from: { x: info.starts[i].oldX, y: info.starts[i].oldY } });
      });
      byStack.forEach((entries, target) => {
        entries.forEach((e) => {
          st().selectedItems.delete(e.item);
          e.item.selected = false;
          e.item.el.classList.remove('selected');
        });
        absorb(target, entries);
      });
      if (byStack.size) C.syncSelectionBbox();
    },
    cancel() {
      pluck = null;
      clearMarks();
    },
  });

  // ---------------------------------------------------------------------------------------
  // Pastes and groups

  C.wrap('remapItemIds', (previous) => function remapItemIds(snapshot, idMap, opts) {
    const s = previous.call(this, snapshot, idMap, opts) || snapshot;
    if (!s || s.type !== 'stack' || !idMap || typeof idMap !== 'object') return s;
    const has = (id) => Object.prototype.hasOwnProperty.call(idMap, String(id));
    const ids = Array.isArray(s.childIds) ? s.childIds : [];
    const orig = s.originalPositions && typeof s.originalPositions === 'object' ? s.originalPositions : {};
    // An item belongs to one stack: a pasted stack holds only the items pasted with it.
    const kept = ids.filter(has);
    s.childIds = kept.map((id) => idMap[String(id)]);
    const next = {};
    kept.forEach((id) => { if (orig[id]) next[idMap[String(id)]] = orig[id]; });
    s.originalPositions = next;
    return s;
  });

  C.wrap('addItemToGroup', (previous) => function addItemToGroup(item, group) {
    if (isStack(item) || isStacked(item)) return false;
    return previous.call(this, item, group);
  });

  C.wrap('createGroupFromSelection', (previous) => function createGroupFromSelection() {
    Array.from(st().selectedItems).forEach((it) => {
      if (!isStack(it) && !isStacked(it)) return;
      st().selectedItems.delete(it);
      it.selected = false;
      if (it.el) it.el.classList.remove('selected');
    });
    C.syncSelectionBbox();
    return previous.apply(this, arguments);
  });

  // ---------------------------------------------------------------------------------------
  // Inspector

  function fillInspector(body, stack) {
    const count = body.querySelector('.stack-inspector-count');
    const state = body.querySelector('.stack-inspector-state');
    const n = stack ? childrenOf(stack).length : 0;
    if (count) count.textContent = `${n} ${n === 1 ? 'item' : 'items'}`;
    if (state) state.textContent = stack && stack.state === 'halfway' ? 'Fanned out' : 'Closed';
  }

  if (typeof C.registerInspector === 'function') {
    C.registerInspector('stack', {
      buildBody(ctx, body) {
        const stack = ctx && ctx.item;
        const count = doc.createElement('div');
        count.className = 'stack-inspector-count';
        const state = doc.createElement('div');
        state.className = 'stack-inspector-state';
        const button = doc.createElement('button');
        button.type = 'button';
        button.className = 'stack-inspector-destack';
        button.textContent = 'Destack';
        button.addEventListener('click', () => {
          if (stack && C.findItemById(stack.id) === stack) C.destackStack(stack);
        });
        body.appendChild(count);
        body.appendChild(state);
        body.appendChild(button);
        fillInspector(body, stack);
      },
      syncBody(ctx, body) {
        fillInspector(body, ctx && ctx.item);
      },
    });
  }

  C._stacks = {
    stableAngle, closedLayout, fanLayout, clampIntoView, applyLayout, visibleView, HOLD_MS, ICON, CELL,
  };
})(window.Vantrel, window);
