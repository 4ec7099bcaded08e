/*
 * Resize cursors: every selected box can be resized by grabbing a band along its edges, not
 * only by its corner handles. While the pointer is in the band the whole body shows the
 * matching resize cursor, and a press there starts the core's resize instead of a move or an
 * engage. With two or more items selected only the band of the selection's union counts, so
 * a member of a cluster is never resized alone. A turned item is tested in its own frame.
 * Registers C.resizeCursors. Needs core.js, core-camera.js and core-selection.js
 * (C.startResize, C.startSelectionResize); looks up at use C.isLayoutLocked,
 * C.isItemLayoutLocked, C.isItemShaded, C.isOperateHidden and C.normalizeShapeRotation.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  // Band reaches, in screen pixels.
  const EDGE_OUT = 0;
  const NO_FRAME_OUT = 10;
  const EDGE_IN = 25;
  const TEXT_EDGE_IN = 15;
  const TOOLBAR_EDGE = 4;
  const OUTSET_LIP = 4;
  const SCROLLBAR = 4;
  const CURSOR_CLASS = { n: 'rc-cursor-ns', s: 'rc-cursor-ns', e: 'rc-cursor-ew', w: 'rc-cursor-ew',
    ne: 'rc-cursor-nesw', sw: 'rc-cursor-nesw', nw: 'rc-cursor-nwse', se: 'rc-cursor-nwse' };
  const ALL_CLASSES = ['rc-cursor-ns', 'rc-cursor-ew', 'rc-cursor-nesw', 'rc-cursor-nwse'];
  const NOT_HERE = '.wi-content, .wi-seg, .wi-handle, .rotate-handle, .vx-item-tab, .vx-chip-tab, [data-keeps-press]';
  const DEG = Math.PI / 180;

  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);

  // ---------------------------------------------------------------------------------------
  // Pure geometry

  // The handle ("n", "se", ...) whose band holds the point, or null. The rectangle is
  // {left, top, right, bottom}; o reaches outside it, i inside, both in the rectangle's units.
  function bandHit(r, o, i, px, py) {
    if (px < r.left - o || px > r.right + o || py < r.top - o || py > r.bottom + o) return null;
    const nearTop = py >= r.top - o && py <= r.top + i;
    const nearBottom = py >= r.bottom - i && py <= r.bottom + o;
    const nearLeft = px >= r.left - o && px <= r.left + i;
    const nearRight = px >= r.right - i && px <= r.right + o;
    let v = '';
    if (nearTop && nearBottom) v = Math.abs(py - r.top) <= Math.abs(py - r.bottom) ? 'n' : 's';
    else if (nearTop) v = 'n';
    else if (nearBottom) v = 's';
    let h = '';
    if (nearLeft && nearRight) h = Math.abs(px - r.left) <= Math.abs(px - r.right) ? 'w' : 'e';
    else if (nearLeft) h = 'w';
    else if (nearRight) h = 'e';
    // No wings past the corners: a single-axis hit must lie within the other axis's span.
    if (v && !h && (px < r.left || px > r.right)) return null;
    if (h && !v && (py < r.top || py > r.bottom)) return null;
    return v + h || null;
  }

  // A small box keeps its middle for moving: the inner band takes at most a quarter of the
  // shorter side from each edge.
  const innerCap = (i, w, h) => Math.min(i, Math.max(0, Math.min(w, h)) / 4);

  const inside = (r, px, py) => px >= r.left && px <= r.right && py >= r.top && py <= r.bottom;

  // ---------------------------------------------------------------------------------------
  // Items

  function normRotation(item) {
    const norm = fn('normalizeShapeRotation');
    if (norm) return norm(item.rotation);
    const n = Number(item.rotation);
    return Number.isFinite(n) ? ((n % 360) + 360) % 360 : 0;
  }

  function isEligible(item) {
    if (!item || !item.el || item.type === 'stack') return false;
    if (item.el.classList.contains('editing')) return false;
    const handler = (C.itemTypes && C.itemTypes[item.type]) || {};
    if (item.noResize || handler.noResize) return false;
    if (fn('isItemLayoutLocked') ? C.isItemLayoutLocked(item) : item.layoutLocked) return false;
    if (fn('isItemShaded') ? C.isItemShaded(item) : item.shaded) return false;
    return !(fn('isOperateHidden') && C.isOperateHidden(item));
  }

  // The hanging frame art of an outset frame, in page pixels (0 without one).
  function outsetSlice(item) {
    if (!item.el.classList.contains('has-frame-outset') || !global.getComputedStyle) return 0;
    const v = parseFloat(global.getComputedStyle(item.el).getPropertyValue('--fs-slice'));
    return Number.isFinite(v) && v > 0 ? v : 0;
  }

  function itemAt(el) {
    const w = el && typeof el.closest === 'function' ? el.closest('.selectable-item') : null;
    if (!w || !w.dataset || !fn('findItemById')) return null;
    const item = C.findItemById(w.dataset.itemId);
    return item && item.el === w ? item : null;
  }

  // Whether the point's element is a toolbar inside this wrapper.
  function overToolbar(el, wrapper) {
    for (let n = el; n && n !== wrapper; n = n.parentElement) {
      if (typeof n.className === 'string' && n.className.indexOf('toolbar') >= 0) return wrapper.contains(n);
    }
    return false;
  }

  // ---------------------------------------------------------------------------------------
  // Detection

  function gestureRunning() {
    const s = C.state;
    return Boolean(s.draggingItem || s.resizingItem || s.resizingSelection || s.marqueeActive);
  }

  function elementAt(x, y) {
    return doc && typeof doc.elementFromPoint === 'function' ? doc.elementFromPoint(x, y) : null;
  }

  const screenRect = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  };
  const grow = (r, d) => ({ left: r.left - d, top: r.top - d, right: r.right + d, bottom: r.bottom + d });

  function unionZone(members, x, y, zoom, el) {
    const sel = C.state.selectedItems;
    const laid = [];
    members.forEach((m) => {
      if (!m.el || (fn('isOperateHidden') && C.isOperateHidden(m))) return;
      const r = screenRect(m.el);
      if (r.right > r.left && r.bottom > r.top) laid.push({ m, r });
    });
    const shown = laid.map((e) => e.m);
    if (!shown.some(isEligible)) return null;
    let anyOutset = 0;
    let anyInset = false;
    let toolbar = false;
    const rects = laid.map(({ m, r }) => {
      const slice = outsetSlice(m) * zoom;
      if (slice > anyOutset) anyOutset = slice;
      if (m.el.classList.contains('has-frame') && !slice) anyInset = true;
      if (el && !toolbar && m.el.contains(el) && overToolbar(el, m.el)) toolbar = true;
      return grow(r, slice);
    });
    const u = rects.reduce((a, r) => ({
      left: Math.min(a.left, r.left), top: Math.min(a.top, r.top), right: Math.max(a.right, r.right), bottom: Math.max(a.bottom, r.bottom),
    }));
    let o;
    let i;
    if (anyOutset > 0) {
      o = 0;
      i = anyOutset + OUTSET_LIP;
    } else {
      o = anyInset ? EDGE_OUT : NO_FRAME_OUT;
      i = toolbar ? TOOLBAR_EDGE : EDGE_IN;
    }
    i = innerCap(i, u.right - u.left, u.bottom - u.top);
    const handle = bandHit(u, o, i, x, y);
    if (!handle) return null;
    // Under an overhang a neighbour that is not selected stays clickable.
    if (!rects.some((r) => inside(r, x, y))) {
      const under = itemAt(el);
      if (under && !sel.has(under)) return null;
    }
    // The smallest member whose own edge is here names the zone; else the first.
    let best = null;
    shown.forEach((m, k) => {
      if (!isEligible(m) || !bandHit(rects[k], o, i, x, y)) return;
      if (!best || m.w * m.h < best.w * best.h) best = m;
    });
    return { item: best || shown.find(isEligible), handle, selection: true };
  }

  function singleZone(item, x, y, zoom, el) {
    const slice = outsetSlice(item);
    const toolbar = Boolean(el && item.el.contains(el) && overToolbar(el, item.el));
    // Reaches in screen pixels.
    let o;
    let i;
    if (slice > 0) {
      o = slice * zoom;
      i = OUTSET_LIP;
    } else {
      o = item.el.classList.contains('has-frame') ? EDGE_OUT : NO_FRAME_OUT;
      i = toolbar ? TOOLBAR_EDGE : item.type === 'text' ? TEXT_EDGE_IN : EDGE_IN;
    }
    const rot = normRotation(item);
    let px = x;
    let py = y;
    let r;
    if (rot) {
      // Back into the item's own frame: about its centre, by minus its turn, in page pixels.
      const p = C.toContentCoords(x, y);
      const cx = item.x + item.w / 2;
      const cy = item.y + item.h / 2;
      const c = Math.cos(-rot * DEG);
      const sn = Math.sin(-rot * DEG);
      const dx = p.x - cx;
      const dy = p.y - cy;
      px = dx * c - dy * sn + item.w / 2;
      py = dx * sn + dy * c + item.h / 2;
      r = { left: 0, top: 0, right: item.w, bottom: item.h };
      o /= zoom;
      i /= zoom;
    } else {
      r = screenRect(item.el);
      // Not laid out (hidden, or not drawn yet): no edges to grab.
      if (!(r.right > r.left && r.bottom > r.top)) return null;
    }
    let handle = bandHit(r, o, innerCap(i, r.right - r.left, r.bottom - r.top), px, py);
    if (!handle) return null;
    if (!inside(r, px, py)) {
      const under = itemAt(el);
      if (under && under !== item) return null;
    }
    // The scroll bar of a scrolling text box is not the east edge.
    if (handle.indexOf('e') >= 0 && item.type === 'text' && item.textEl && item.textEl.classList
      && item.textEl.classList.contains('scrollable')) {
      const tr = item.textEl.getBoundingClientRect();
      if (x >= tr.right - SCROLLBAR && x <= tr.right && y >= tr.top && y <= tr.bottom) {
        handle = handle.replace('e', '');
        if (handle && (px < r.left || px > r.right)) handle = '';
        if (!handle) return null;
      }
    }
    return { item, handle };
  }

  function detectResizeZone(clientX, clientY) {
    return zoneAt(clientX, clientY, elementAt, false);
  }

  // The union of the selection's shown members in page pixels, and the widest outset frame
  // among them. Reading every member's geometry on each frame costs more than the rest of the
  // lookup, so while the pointer hovers the last union is kept for a moment while the selection
  // keeps its size and first member and its outline has not moved; a press reads it afresh.
  const UNION_AGE_MS = 250;
  let unionMemo = null;
  function shownUnion(selected, hover) {
    const outline = C.dom && C.dom.selectionBox;
    const os = outline && outline.style;
    const key = os ? `${os.left} ${os.top} ${os.width} ${os.height} ${os.transform}` : '';
    const first = selected.values().next().value;
    const now = Date.now();
    const memo = unionMemo;
    if (hover && memo && memo.key === key && memo.size === selected.size && memo.first === first
      && now - memo.at < UNION_AGE_MS) return memo.union;
    const operateHidden = fn('isOperateHidden');
    const shown = Array.from(selected).filter((m) => Boolean(m.el) && !m.el.hidden && !(operateHidden && operateHidden(m)));
    let left = Infinity;
    let top = Infinity;
    let right = -Infinity;
    let bottom = -Infinity;
    let outset = 0;
    let union = null;
    for (let k = 0; k < shown.length; k += 1) {
      const m = shown[k];
      if (m.el.style.display === 'none') continue;
      const box = normRotation(m) && fn('itemWorldAABB') ? C.itemWorldAABB(m) : { x: m.x, y: m.y, w: m.w, h: m.h };
      if (!box) {
        left = NaN;
        break;
      }
      if (box.x < left) left = box.x;
      if (box.y < top) top = box.y;
      if (box.x + box.w > right) right = box.x + box.w;
      if (box.y + box.h > bottom) bottom = box.y + box.h;
      if (m.el.classList.contains('has-frame-outset')) outset = Math.max(outset, outsetSlice(m));
    }
    if (right >= left && bottom >= top) union = { left, top, right, bottom, outset };
    unionMemo = { key, at: now, size: selected.size, first, union };
    return union;
  }

  // Whether the point lies well outside the union of the selection's shown members or well
  // inside it, beyond every reach a band can have: told from the items' own geometry, without
  // reading the page's layout or hit testing it.
  const SLACK = 8;
  function clearOfBands(selected, clientX, clientY, zoom, hover) {
    if (!fn('toContentCoords')) return false;
    const u = shownUnion(selected, hover);
    if (!u) return false;
    const p = C.toContentCoords(clientX, clientY);
    const out = (Math.max(NO_FRAME_OUT, EDGE_OUT, u.outset * zoom) + SLACK) / zoom;
    if (p.x < u.left - out || p.x > u.right + out || p.y < u.top - out || p.y > u.bottom + out) return true;
    const inner = (Math.max(EDGE_IN, u.outset * zoom + OUTSET_LIP) + SLACK) / zoom;
    return p.x > u.left + inner && p.x < u.right - inner && p.y > u.top + inner && p.y < u.bottom - inner;
  }

  // The zone at the point, with look(x, y) giving the element there; hover: for the cursor.
  function zoneAt(clientX, clientY, look, hover) {
    const s = C.state;
    if (!s || s.currentTool !== 'select' || gestureRunning()) return null;
    if (fn('isLayoutLocked') && C.isLayoutLocked()) return null;
    const selected = s.selectedItems;
    if (!selected || !selected.size) return null;
    if (selected.size >= 2 && clearOfBands(selected, clientX, clientY, s.zoom || 1, hover)) return null;
    const el = look(clientX, clientY);
    if (el && typeof el.closest === 'function' && el.closest(NOT_HERE)) return null;
    // A window, menu or bar drawn over the canvas (the Info window, a tool window) keeps its
    // own clicks: only what lies in the canvas scroller has bands.
    const scroller = C.dom && C.dom.canvasScroll;
    if (el && scroller && !scroller.contains(el)) return null;
    const zoom = s.zoom || 1;
    const members = Array.from(selected);
    if (members.length >= 2) return unionZone(members, clientX, clientY, zoom, el);
    let best = null;
    members.forEach((item) => {
      if (!isEligible(item)) return;
      const hit = singleZone(item, clientX, clientY, zoom, el);
      if (hit && (!best || item.w * item.h < best.item.w * best.item.h)) best = hit;
    });
    return best;
  }

  // ---------------------------------------------------------------------------------------
  // Cursor and press

  // The body's class names the band the pointer is in; the cursor itself is drawn by the
  // element under the pointer, the one whose cursor the engine shows, through a class of its
  // own (rc-at-ew, ...). A cursor given to the whole page, or one that hung on the body's
  // class, would restyle or search every element on the page each time the pointer enters or
  // leaves a band.
  const atClass = (cls) => cls.replace('rc-cursor-', 'rc-at-');
  let shownClass = null;
  let marked = null;
  let markedClass = null;
  function unmark() {
    if (marked) marked.classList.remove(markedClass);
    marked = null;
    markedClass = null;
  }

  function setBodyCursor(cls, el) {
    const body = doc && doc.body;
    if (!body) return;
    const at = cls && el && el.classList ? el : null;
    const mark = at ? atClass(cls) : null;
    if (at !== marked || mark !== markedClass) {
      unmark();
      if (at) {
        at.classList.add(mark);
        marked = at;
        markedClass = mark;
      }
    }
    if (cls === shownClass) return;
    if (shownClass) body.classList.remove(shownClass);
    if (cls) body.classList.add(cls);
    shownClass = cls;
  }

  function clearBodyCursor() {
    const body = doc && doc.body;
    if (body) ALL_CLASSES.forEach((c) => body.classList.remove(c));
    unmark();
    shownClass = null;
  }

  // Moves may come faster than frames: the zone is looked up once per frame, for the latest.
  let pendingMove = null;
  let frameAsked = false;
  function track() {
    frameAsked = false;
    const at = pendingMove;
    pendingMove = null;
    if (!at || gestureRunning()) return;
    if (!C.state.selectedItems || !C.state.selectedItems.size) {
      setBodyCursor(null);
      return;
    }
    let under = null;
    const zone = zoneAt(at.x, at.y, (x, y) => {
      under = elementAt(x, y);
      return under;
    }, true);
    setBodyCursor(zone ? CURSOR_CLASS[zone.handle] || null : null, under);
  }

  function onMove(e) {
    if (gestureRunning()) return;
    if (!C.state.selectedItems || !C.state.selectedItems.size) {
      if (shownClass) setBodyCursor(null);
      return;
    }
    pendingMove = { x: e.clientX, y: e.clientY };
    if (frameAsked) return;
    frameAsked = true;
    if (typeof global.requestAnimationFrame === 'function') global.requestAnimationFrame(track);
    else track();
  }

  function onPress(e) {
    if (e.button !== 0 || C.state.currentTool !== 'select' || gestureRunning()) return;
    if (fn('pageInputBlocked') && C.pageInputBlocked()) return;
    const t = e.target;
    if (t && typeof t.closest === 'function' && t.closest(`.item-shade-chevron, ${NOT_HERE}`)) return;
    const zone = detectResizeZone(e.clientX, e.clientY);
    if (!zone) return;
    e.stopPropagation();
    e.preventDefault();
    setBodyCursor(CURSOR_CLASS[zone.handle] || null, t);
    if (zone.selection) C.startSelectionResize(zone.handle, e);
    else C.startResize(zone.item, zone.handle, e);
  }

  if (doc) {
    doc.addEventListener('pointermove', onMove, { passive: true });
    doc.addEventListener('pointerdown', onPress, true);
    global.addEventListener('blur', clearBodyCursor);
  }

  C.resizeCursors = {
    detectResizeZone,
    clearBodyCursor,
    isEligible,
    EDGE_OUT,
    NO_FRAME_OUT,
    EDGE_IN,
    TEXT_EDGE_IN,
    TOOLBAR_EDGE,
    OUTSET_LIP,
    bandHit,
    cursorClass: (handle) => CURSOR_CLASS[handle] || null,
  };
})(window.Vantrel, window);
