/*
 * The page camera: zoom (0.25 to 5, announced as vantrel:zoomchanged), page content
 * coordinates, the scrollable extent, C.pageCamera (get, set, fitRect), Ctrl+wheel zoom about
 * the pointer, Space-drag and C.startPagePan, the visible centre, the paste grid and item
 * bounds (rotation included), fit all and fit selected, and C.withHeldView (one reading of
 * the view for a gesture's frame).
 *
 * Layout: #canvas-container is the fixed viewport; #canvas-scroll scrolls inside it over
 * #zoom-spacer (the scaled extent); #zoom-wrapper holds the file layer and the draw canvas at
 * content size and is scaled by the zoom. Needs core.js.
 */
(function (C, global) {
  'use strict';

  const FIT_MARGIN = 40;
  const PASTE_CELL = { w: 256, h: 135, margin: 10 };
  const EXTENT_PAD = 400;

  // ---------------------------------------------------------------------------------------
  // Pure geometry

  function clampZoom(z) {
    const n = Number(z);
    if (!Number.isFinite(n) || n <= 0) return 1;
    return Math.min(C.ZOOM_MAX, Math.max(C.ZOOM_MIN, n));
  }

  // Rotation about the centre, in degrees.
  function rotatedAABB(x, y, w, h, rotation) {
    const deg = Number(rotation) || 0;
    if (deg % 360 === 0) return { x, y, w, h };
    const r = (deg * Math.PI) / 180;
    const c = Math.abs(Math.cos(r));
    const s = Math.abs(Math.sin(r));
    const bw = w * c + h * s;
    const bh = w * s + h * c;
    return { x: x + w / 2 - bw / 2, y: y + h / 2 - bh / 2, w: bw, h: bh };
  }

  function unionRects(rects) {
    let box = null;
    rects.forEach((r) => {
      if (!r) return;
      if (!box) {
        box = { x: r.x, y: r.y, r: r.x + r.w, b: r.y + r.h };
        return;
      }
      box.x = Math.min(box.x, r.x);
      box.y = Math.min(box.y, r.y);
      box.r = Math.max(box.r, r.x + r.w);
      box.b = Math.max(box.b, r.y + r.h);
    });
    return box ? { x: box.x, y: box.y, w: box.r - box.x, h: box.b - box.y } : null;
  }

  // Zoom and centre that fit rect into a view of vw x vh screen pixels with the margin.
  function fitView(rect, vw, vh, margin) {
    const m = margin === undefined ? FIT_MARGIN : margin;
    const w = Math.max(1, rect.w);
    const h = Math.max(1, rect.h);
    const zoom = clampZoom(Math.min(Math.max(1, vw - 2 * m) / w, Math.max(1, vh - 2 * m) / h));
    return { zoom, cx: rect.x + rect.w / 2, cy: rect.y + rect.h / 2 };
  }

  // Cell `index` of the paste grid laid row by row over the visible rectangle (content px).
  function pasteCell(visible, index) {
    const stepX = PASTE_CELL.w + PASTE_CELL.margin;
    const stepY = PASTE_CELL.h + PASTE_CELL.margin;
    const cols = Math.max(1, Math.floor((visible.w - PASTE_CELL.margin) / stepX));
    const col = index % cols;
    const row = Math.floor(index / cols);
    return {
      x: Math.round(visible.x + PASTE_CELL.margin + col * stepX),
      y: Math.round(visible.y + PASTE_CELL.margin + row * stepY),
      w: PASTE_CELL.w,
      h: PASTE_CELL.h,
    };
  }

  // ---------------------------------------------------------------------------------------
  // The view

  function scroller() { return C.dom.canvasScroll; }

  function viewSize() {
    const s = scroller();
    const vw = (s && s.clientWidth) || global.innerWidth || 0;
    const vh = (s && s.clientHeight) || global.innerHeight || 0;
    C.state.viewportWidth = vw;
    C.state.viewportHeight = vh;
    return { vw, vh };
  }

  // Where the view stands on screen and how far it is scrolled. Reading it after a style
  // write makes the engine lay the page out first.
  function readView() {
    const container = C.dom.container;
    const s = scroller();
    const rect = container ? container.getBoundingClientRect() : { left: 0, top: 0 };
    return {
      left: rect.left, top: rect.top, scrollLeft: s ? s.scrollLeft : 0, scrollTop: s ? s.scrollTop : 0,
    };
  }

  let heldView = null; // while C.withHeldView runs

  C.toContentCoords = function toContentCoords(clientX, clientY) {
    const v = heldView || readView();
    const z = C.state.zoom;
    return {
      x: (clientX - v.left + v.scrollLeft) / z,
      y: (clientY - v.top + v.scrollTop) / z,
    };
  };

  // Runs fn() with the view read once, before fn writes anything: a gesture's frame moves
  // items and then calls hooks that ask for content coordinates, and each of those asks
  // would otherwise lay the whole page out again. fn must not scroll the view or move it.
  C.withHeldView = function withHeldView(fn) {
    if (heldView) return fn();
    heldView = readView();
    try {
      return fn();
    } finally {
      heldView = null;
    }
  };

  C.itemWorldAABB = function itemWorldAABB(item) {
    if (!item) return null;
    const x = Number(item.x);
    const y = Number(item.y);
    const w = Number(item.w);
    const h = Number(item.h);
    if (!(Number.isFinite(x) && Number.isFinite(y) && Number.isFinite(w) && Number.isFinite(h))) return null;
    return rotatedAABB(x, y, w, h, item.rotation);
  };

  C.unionItemBounds = function unionItemBounds(items) {
    return unionRects(Array.from(items || []).map((it) => C.itemWorldAABB(it)));
  };

  function isHidden(item) {
    return typeof C.isOperateHidden === 'function' && C.isOperateHidden(item);
  }

  // The extent covers every item, the visible view and a margin to grow into.
  C.updateContentBounds = function updateContentBounds(minRight, minBottom) {
    const wrapper = C.dom.zoomWrapper;
    const spacer = C.dom.zoomSpacer;
    if (!wrapper || !spacer) return;
    const z = C.state.zoom;
    const { vw, vh } = viewSize();
    const s = scroller();
    const items = C.unionItemBounds(C.state.selectableItems.filter((it) => !isHidden(it)));
    let w = Math.max(vw / z, ((s ? s.scrollLeft : 0) + vw) / z, minRight || 0);
    let h = Math.max(vh / z, ((s ? s.scrollTop : 0) + vh) / z, minBottom || 0);
    if (items) {
      w = Math.max(w, items.x + items.w + EXTENT_PAD);
      h = Math.max(h, items.y + items.h + EXTENT_PAD);
    }
    w = Math.ceil(w);
    h = Math.ceil(h);
    wrapper.style.width = `${w}px`;
    wrapper.style.height = `${h}px`;
    wrapper.style.transform = `scale(${z})`;
    spacer.style.width = `${Math.ceil(w * z)}px`;
    spacer.style.height = `${Math.ceil(h * z)}px`;
  };

  function scrollTo(left, top) {
    const s = scroller();
    if (!s) return;
    s.scrollLeft = Math.max(0, left);
    s.scrollTop = Math.max(0, top);
  }

  // Zoom keeping the content point under (anchorX, anchorY), viewport pixels, where it is.
  C.setZoom = function setZoom(zoom, anchorX, anchorY) {
    const next = clampZoom(zoom);
    const prev = C.state.zoom;
    const { vw, vh } = viewSize();
    const ax = anchorX === undefined ? vw / 2 : anchorX;
    const ay = anchorY === undefined ? vh / 2 : anchorY;
    const s = scroller();
    const px = ((s ? s.scrollLeft : 0) + ax) / prev;
    const py = ((s ? s.scrollTop : 0) + ay) / prev;
    C.state.zoom = next;
    C.updateContentBounds(px + (vw - ax) / next, py + (vh - ay) / next);
    scrollTo(px * next - ax, py * next - ay);
    if (typeof C.syncSelectionBbox === 'function') C.syncSelectionBbox();
    if (next !== prev) C.dispatch('vantrel:zoomchanged', { zoom: next, previous: prev });
    return next;
  };

  C.pageCamera = {
    get() {
      const { vw, vh } = viewSize();
      const s = scroller();
      const z = C.state.zoom;
      return {
        zoom: z,
        cx: ((s ? s.scrollLeft : 0) + vw / 2) / z,
        cy: ((s ? s.scrollTop : 0) + vh / 2) / z,
        vw,
        vh,
      };
    },
    set(view) {
      const v = view || {};
      const cur = C.pageCamera.get();
      const zoom = v.zoom === undefined ? cur.zoom : clampZoom(v.zoom);
      const cx = Number.isFinite(v.cx) ? v.cx : cur.cx;
      const cy = Number.isFinite(v.cy) ? v.cy : cur.cy;
      const prev = C.state.zoom;
      C.state.zoom = zoom;
      C.updateContentBounds(cx + cur.vw / (2 * zoom), cy + cur.vh / (2 * zoom));
      scrollTo(cx * zoom - cur.vw / 2, cy * zoom - cur.vh / 2);
      if (typeof C.syncSelectionBbox === 'function') C.syncSelectionBbox();
      if (zoom !== prev) C.dispatch('vantrel:zoomchanged', { zoom, previous: prev });
      return C.pageCamera.get();
    },
    fitRect(rect) {
      if (!rect || ![rect.x, rect.y, rect.w, rect.h].every(Number.isFinite)) return null;
      const { vw, vh } = viewSize();
      return C.pageCamera.set(fitView(rect, vw, vh, FIT_MARGIN));
    },
  };

  C.fitAll = function fitAll() {
    const box = C.unionItemBounds(C.state.selectableItems.filter((it) => !isHidden(it)));
    return box ? C.pageCamera.fitRect(box) : null;
  };

  C.fitSelected = function fitSelected() {
    const box = C.unionItemBounds(C.state.selectedItems);
    return box ? C.pageCamera.fitRect(box) : null;
  };

  C.getVisibleCenter = function getVisibleCenter() {
    const cam = C.pageCamera.get();
    return { x: cam.cx, y: cam.cy };
  };

  // The grid restarts whenever the view moved since the last paste.
  C.getNextPastePosition = function getNextPastePosition() {
    const cam = C.pageCamera.get();
    const visible = { x: cam.cx - cam.vw / (2 * cam.zoom), y: cam.cy - cam.vh / (2 * cam.zoom), w: cam.vw / cam.zoom };
    const anchor = `${C.state.currentPageNumber}:${Math.round(visible.x)}:${Math.round(visible.y)}:${cam.zoom}`;
    const grid = C.state.pasteGrid;
    if (grid.anchor !== anchor) {
      grid.anchor = anchor;
      grid.index = 0;
    }
    const cell = pasteCell(visible, grid.index);
    grid.index += 1;
    return cell;
  };

  // ---------------------------------------------------------------------------------------
  // Pan

  function inFloatingChrome(target) {
    return Boolean(target && target.closest && target.closest('.floating-tool-window, .float-chrome'));
  }

  C.startPagePan = function startPagePan(e) {
    if (C.pageInputBlocked()) return false;
    if (e && inFloatingChrome(e.target)) return false;
    const s = scroller();
    if (!s) return false;
    const st = C.state;
    st.isPanning = true;
    st.panStartX = e ? e.clientX : 0;
    st.panStartY = e ? e.clientY : 0;
    st.panScrollLeft = s.scrollLeft;
    st.panScrollTop = s.scrollTop;
    if (C.dom.container) C.dom.container.classList.add('is-panning');
    return true;
  };

  function panMove(e) {
    const st = C.state;
    if (!st.isPanning) return;
    const dx = e.clientX - st.panStartX;
    const dy = e.clientY - st.panStartY;
    if (dx !== 0 || dy !== 0) st.spaceDragged = st.spaceHeld || st.spaceDragged;
    C.updateContentBounds((st.panScrollLeft - dx + C.state.viewportWidth) / st.zoom,
      (st.panScrollTop - dy + C.state.viewportHeight) / st.zoom);
    scrollTo(st.panScrollLeft - dx, st.panScrollTop - dy);
  }

  function panEnd() {
    if (!C.state.isPanning) return;
    C.state.isPanning = false;
    if (C.dom.container) C.dom.container.classList.remove('is-panning');
  }

  // ---------------------------------------------------------------------------------------
  // Wiring

  function wire() {
    const doc = global.document;
    const s = scroller();
    if (s) {
      s.addEventListener('wheel', (e) => {
        if (!C.modKeyForWheel(e) || C.pageInputBlocked()) return;
        e.preventDefault();
        const rect = s.getBoundingClientRect();
        const factor = Math.exp(-e.deltaY * 0.0015);
        C.setZoom(C.state.zoom * factor, e.clientX - rect.left, e.clientY - rect.top);
      }, { passive: false });
      s.addEventListener('pointerdown', (e) => {
        if (e.button === 1 || (e.button === 0 && C.state.spaceHeld)) {
          if (C.startPagePan(e)) {
            e.preventDefault();
            e.stopPropagation();
          }
        }
      }, true);
      s.addEventListener('scroll', () => {
        if (typeof C.syncSelectionBbox === 'function') C.syncSelectionBbox();
      });
    }
    doc.addEventListener('pointermove', (e) => {
      const container = C.dom.container;
      if (container) {
        const rect = container.getBoundingClientRect();
        C.state.mouseX = e.clientX - rect.left;
        C.state.mouseY = e.clientY - rect.top;
        C.state.mousePointerSeen = true;
      }
      panMove(e);
    });
    doc.addEventListener('pointerup', panEnd);
    doc.addEventListener('pointercancel', panEnd);
    global.addEventListener('resize', () => C.updateContentBounds());
  }

  wire();
  // Measuring the view here lays the page out while the start script runs. That is wanted: it
  // is the page's first style pass, which starts fetching the toolbar's icons (mask images),
  // so they arrive while the rest of the script runs instead of holding the load event after it.
  C.updateContentBounds();

  C._camera = { clampZoom, rotatedAABB, unionRects, fitView, pasteCell, FIT_MARGIN, PASTE_CELL };
})(window.Vantrel, window);
