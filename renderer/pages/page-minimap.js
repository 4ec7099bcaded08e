/*
 * The page minimap: a small overlay in a corner of the canvas showing every item of the page
 * and the current view, on which the user pans (drag inside the view outline), zooms (drag an
 * edge of the outline), jumps (press elsewhere on the map), moves the overlay to another
 * corner (drag its border) and resizes it (drag the inner-corner grip). Toggled from
 * View > Page Minimap or with Alt+M; on/off and the box are remembered per machine in local
 * storage (`vantrel.pageMinimap`, `vantrel.pageMinimap.box`). Presses on it keep an engaged
 * DuzurIzu engaged; Operate mode hides it (stylesheet).
 *
 * Registers C.pageMinimap {toggle, setEnabled, isEnabled, refresh}, C.togglePageMinimap and
 * C.isPageMinimapOn. Needs C.pageCamera and C.itemWorldAABB (core-camera.js) and
 * C.vedavedMinimap (unionRects, makeTransform) for the map's transform; uses C.isOperateHidden
 * and C.powerEmbed.scheduleAll when present. The geometry functions are pure and exported
 * under node.
 *
 * Soundness: the stored box is outside input; it is parsed inside a try, and anything that is
 * not a finite size or a known corner falls back to the defaults and is clamped.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};

  const MIN_W = 180;
  const MIN_H = 124;
  const MAX_W = 480;
  const MAX_H = 320;
  const DEFAULT_W = 240;
  const DEFAULT_H = 160;
  const INSET = 12;
  const PAD = 6;
  const SLOP = 6;
  const ZOOM_MIN = 0.25;
  const ZOOM_MAX = 5;
  const FIT_MARGIN = 24;
  const CORNERS = ['br', 'bl', 'tr', 'tl'];
  const KEY_ON = 'vantrel.pageMinimap';
  const KEY_BOX = 'vantrel.pageMinimap.box';
  const HOST_ID = 'page-minimap';
  const HOST_TITLE = 'Page minimap. Drag inside the frame to pan, an edge to zoom, the border to move, the inner corner to resize.';
  const SVG_NS = 'http://www.w3.org/2000/svg';

  // ---------------------------------------------------------------------------------------
  // Pure geometry

  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

  function clampBoxSize(w, h, canvasW, canvasH) {
    const cw = isNum(canvasW) && canvasW > 0 ? canvasW : MAX_W + 2 * INSET;
    const ch = isNum(canvasH) && canvasH > 0 ? canvasH : MAX_H + 2 * INSET;
    const capW = Math.min(MAX_W, Math.max(1, cw - 2 * INSET));
    const capH = Math.min(MAX_H, Math.max(1, ch - 2 * INSET));
    const minW = Math.min(MIN_W, capW);
    const minH = Math.min(MIN_H, capH);
    return {
      w: clamp(Math.round(isNum(w) ? w : DEFAULT_W), minW, capW),
      h: clamp(Math.round(isNum(h) ? h : DEFAULT_H), minH, capH),
    };
  }

  function normalizeCorner(id) {
    return CORNERS.indexOf(id) >= 0 ? id : 'br';
  }

  // rect: a client rectangle (left, top, right, bottom; width and height stand in for the
  // last two).
  function cornerOrigin(corner, rect, w, h, inset) {
    const left = Number(rect.left) || 0;
    const top = Number(rect.top) || 0;
    const right = isNum(rect.right) ? rect.right : left + (Number(rect.width) || 0);
    const bottom = isNum(rect.bottom) ? rect.bottom : top + (Number(rect.height) || 0);
    const c = normalizeCorner(corner);
    const i = Number(inset) || 0;
    return {
      left: c[1] === 'l' ? left + i : right - i - w,
      top: c[0] === 't' ? top + i : bottom - i - h,
    };
  }

  function nearestCorner(x, y, midX, midY) {
    return (y < midY ? 't' : 'b') + (x < midX ? 'l' : 'r');
  }

  function innerMapSize(w, h) {
    return { w: Math.max(1, w - 2 * PAD), h: Math.max(1, h - 2 * PAD) };
  }

  // Which part of the view outline (map units) a point touches: an edge or corner ("zoom"
  // with edgeX "l"/"r"/"" and edgeY "t"/"b"/""), the inside ("pan") or elsewhere ("jump").
  function hitOutline(px, py, rect, slop) {
    const miss = { kind: 'jump', edgeX: '', edgeY: '' };
    if (!rect || ![rect.x, rect.y, rect.w, rect.h].every(isNum) || !isNum(px) || !isNum(py)) return miss;
    const s = isNum(slop) ? slop : SLOP;
    const x0 = Math.min(rect.x, rect.x + rect.w);
    const x1 = Math.max(rect.x, rect.x + rect.w);
    const y0 = Math.min(rect.y, rect.y + rect.h);
    const y1 = Math.max(rect.y, rect.y + rect.h);
    const withinY = py >= y0 - s && py <= y1 + s;
    const withinX = px >= x0 - s && px <= x1 + s;
    const pick = (d0, d1, near0, near1, a, b) => {
      const n0 = near0 && d0 <= s;
      const n1 = near1 && d1 <= s;
      if (n0 && n1) return d0 <= d1 ? a : b;
      if (n0) return a;
      return n1 ? b : '';
    };
    const edgeX = pick(Math.abs(px - x0), Math.abs(px - x1), withinY, withinY, 'l', 'r');
    const edgeY = pick(Math.abs(py - y0), Math.abs(py - y1), withinX, withinX, 't', 'b');
    if (edgeX || edgeY) return { kind: 'zoom', edgeX, edgeY };
    if (px >= x0 && px <= x1 && py >= y0 && py <= y1) return { kind: 'pan', edgeX: '', edgeY: '' };
    return miss;
  }

  // The grip sits at the inward corner: pulling it away from the box's own corner grows it.
  function resizeDelta(corner, dx, dy) {
    const c = normalizeCorner(corner);
    return { dw: c[1] === 'l' ? dx : -dx, dh: c[0] === 't' ? dy : -dy };
  }

  // opts: edgeX, edgeY, anchorX, anchorY (page), cx, cy (centre at the start), vw, vh (view
  // size in pixels), px, py (page point under the pointer), dx, dy (pointer travel), zoom.
  function zoomView(opts) {
    const o = opts || {};
    const vw = isNum(o.vw) && o.vw > 0 ? o.vw : 1;
    const vh = isNum(o.vh) && o.vh > 0 ? o.vh : 1;
    let axis = '';
    if (o.edgeX && o.edgeY) axis = Math.abs(Number(o.dx) || 0) >= Math.abs(Number(o.dy) || 0) ? 'x' : 'y';
    else if (o.edgeX) axis = 'x';
    else if (o.edgeY) axis = 'y';
    let zoom = isNum(o.zoom) ? o.zoom : 1;
    if (axis === 'x') {
      const width = Math.max(0.0001, (o.px - o.anchorX) * (o.edgeX === 'l' ? -1 : 1));
      zoom = vw / width;
    } else if (axis === 'y') {
      const height = Math.max(0.0001, (o.py - o.anchorY) * (o.edgeY === 't' ? -1 : 1));
      zoom = vh / height;
    }
    if (!isNum(zoom) || zoom <= 0) zoom = 1;
    zoom = clamp(zoom, ZOOM_MIN, ZOOM_MAX);
    const halfW = vw / zoom / 2;
    const halfH = vh / zoom / 2;
    let cx = o.cx;
    let cy = o.cy;
    if (o.edgeX === 'r') cx = o.anchorX + halfW;
    else if (o.edgeX === 'l') cx = o.anchorX - halfW;
    if (o.edgeY === 'b') cy = o.anchorY + halfH;
    else if (o.edgeY === 't') cy = o.anchorY - halfH;
    return { zoom, cx, cy };
  }

  function panCenter(contentX, contentY, grabDx, grabDy) {
    return { cx: contentX + grabDx, cy: contentY + grabDy };
  }

  function cursorForHit(hit) {
    if (!hit || hit.kind === 'jump') return 'default';
    if (hit.kind === 'pan') return 'grab';
    if (hit.edgeX && hit.edgeY) {
      return (hit.edgeX === 'l') === (hit.edgeY === 't') ? 'nwse-resize' : 'nesw-resize';
    }
    if (hit.edgeX) return 'ew-resize';
    return hit.edgeY ? 'ns-resize' : 'default';
  }

  // The stored box, read forgivingly.
  function parseBox(text) {
    let raw = null;
    try {
      raw = typeof text === 'string' && text ? JSON.parse(text) : null;
    } catch (err) {
      raw = null;
    }
    const r = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
    const size = clampBoxSize(isNum(r.w) ? r.w : DEFAULT_W, isNum(r.h) ? r.h : DEFAULT_H);
    return { w: size.w, h: size.h, corner: normalizeCorner(r.corner) };
  }

  const api = {
    clampBoxSize, normalizeCorner, cornerOrigin, nearestCorner, innerMapSize, hitOutline,
    resizeDelta, zoomView, panCenter, cursorForHit, parseBox,
    MIN_W, MIN_H, MAX_W, MAX_H, DEFAULT_W, DEFAULT_H, INSET, PAD, SLOP, FIT_MARGIN,
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;

  const doc = global.document;
  if (!doc || !C.pageCamera) {
    C._pageMinimap = api;
    return;
  }

  // ---------------------------------------------------------------------------------------
  // Storage

  function storage() {
    try { return global.localStorage || null; } catch (err) { return null; }
  }

  function readItem(key) {
    const s = storage();
    try { return s ? s.getItem(key) : null; } catch (err) { return null; }
  }

  function writeItem(key, value) {
    const s = storage();
    try { if (s) s.setItem(key, value); } catch (err) { console.error('Vantrel: minimap setting not kept', err); }
  }

  let box = parseBox(readItem(KEY_BOX));
  const storeBox = () => writeItem(KEY_BOX, JSON.stringify({ w: box.w, h: box.h, corner: box.corner }));

  // ---------------------------------------------------------------------------------------
  // Elements

  let host = null;
  let svg = null;
  let itemLayer = null;
  let viewRect = null;
  let grip = null;
  let shown = false;
  let frozen = null; // the transform held during a pan or zoom gesture
  let moving = false; // the user drags the overlay itself
  let gesture = null;
  let transform = null;
  let lastView = null; // the view outline in map units, as last painted
  let lastPlace = null;

  function build() {
    if (host) return host;
    host = doc.createElement('div');
    host.id = HOST_ID;
    host.className = 'page-minimap';
    host.title = HOST_TITLE;
    host.hidden = true;
    svg = doc.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('class', 'pm-map');
    itemLayer = doc.createElementNS(SVG_NS, 'g');
    itemLayer.setAttribute('class', 'pm-items');
    viewRect = doc.createElementNS(SVG_NS, 'rect');
    viewRect.setAttribute('class', 'pm-view');
    svg.append(itemLayer, viewRect);
    grip = doc.createElement('div');
    grip.className = 'pm-grip';
    grip.title = 'Resize minimap';
    host.append(svg, grip);
    doc.body.appendChild(host);
    host.addEventListener('pointerdown', onPointerDown);
    host.addEventListener('pointermove', onPointerMove);
    host.addEventListener('pointerup', onPointerEnd);
    host.addEventListener('pointercancel', onPointerEnd);
    host.addEventListener('lostpointercapture', onPointerEnd);
    host.addEventListener('contextmenu', (e) => e.preventDefault());
    // The canvas's size is watched from the first showing on: off, the minimap costs nothing.
    if (C.dom && C.dom.container && typeof global.ResizeObserver === 'function') {
      new global.ResizeObserver(schedule).observe(C.dom.container);
    }
    return host;
  }

  function canvasRect() {
    const el = C.dom && C.dom.container;
    if (el) return el.getBoundingClientRect();
    return { left: 0, top: 0, right: global.innerWidth, bottom: global.innerHeight, width: global.innerWidth, height: global.innerHeight };
  }

  function scheduleEmbeds() {
    const pe = C.powerEmbed;
    if (pe && typeof pe.scheduleAll === 'function') {
      try { pe.scheduleAll(); } catch (err) { console.error('Vantrel: embedded views not re-placed', err); }
    }
  }

  function markMenu(on) {
    const row = doc.getElementById('menu-page-minimap');
    if (!row) return;
    row.setAttribute('aria-checked', on ? 'true' : 'false');
    const tick = row.querySelector('.cm-check');
    if (tick) tick.textContent = on ? '✓' : '';
  }

  // Size the host, size the map and put the host in its corner (unless the user holds it).
  // Only changed values are written, so a paint during a pan leaves the host's style alone.
  function layout() {
    const rect = canvasRect();
    const size = clampBoxSize(box.w, box.h, rect.width, rect.height);
    const inner = innerMapSize(size.w, size.h);
    setStyles(host, { width: `${size.w}px`, height: `${size.h}px` });
    if (host.dataset.corner !== box.corner) host.dataset.corner = box.corner;
    setAttrs(svg, { width: String(inner.w), height: String(inner.h), viewBox: `0 0 ${inner.w} ${inner.h}` });
    if (!moving) {
      const at = cornerOrigin(box.corner, rect, size.w, size.h, INSET);
      const left = Math.round(at.left);
      const top = Math.round(at.top);
      setStyles(host, { left: `${left}px`, top: `${top}px` });
      // Operate hides the host by the stylesheet: the native views are re-placed then too.
      const operating = doc.body.classList.contains('operate-mode');
      const place = `${left},${top},${size.w},${size.h},${operating}`;
      if (place !== lastPlace) {
        lastPlace = place;
        scheduleEmbeds();
      }
    }
    return inner;
  }

  function isHidden(item) {
    return typeof C.isOperateHidden === 'function' && C.isOperateHidden(item);
  }

  function viewOf(cam) {
    const w = cam.vw / cam.zoom;
    const h = cam.vh / cam.zoom;
    return { x: cam.cx - w / 2, y: cam.cy - h / 2, w, h };
  }

  // Attribute writes only where a value changed: a pan over a large page moves the outline
  // and leaves the item rectangles as they were.
  function setAttrs(el, values) {
    const cache = el.__pm || (el.__pm = {});
    Object.keys(values).forEach((k) => {
      const v = values[k];
      if (cache[k] !== v) {
        cache[k] = v;
        el.setAttribute(k, v);
      }
    });
  }

  function setStyles(el, values) {
    Object.keys(values).forEach((k) => {
      if (el.style[k] !== values[k]) el.style[k] = values[k];
    });
  }

  const fmt = (n) => String(Math.round(n * 100) / 100);

  function paint() {
    const on = isEnabled();
    markMenu(on);
    if (!on) {
      if (host && !host.hidden) {
        host.hidden = true;
        lastPlace = null;
        scheduleEmbeds();
      }
      shown = false;
      return;
    }
    build();
    if (host.hidden) host.hidden = false;
    shown = true;
    const inner = layout();
    const mm = C.vedavedMinimap;
    if (!mm || typeof mm.unionRects !== 'function' || typeof mm.makeTransform !== 'function') return;
    const cam = C.pageCamera.get();
    const view = viewOf(cam);
    // A pan or zoom on the map holds the pointer, so no item moves meanwhile: only the view
    // outline is redrawn under a held transform.
    if (frozen && transform === frozen && gesture) {
      drawView(view, frozen);
      return;
    }
    const rects = [];
    C.state.selectableItems.forEach((item) => {
      if (isHidden(item)) return;
      const r = C.itemWorldAABB(item);
      if (r) rects.push(r);
    });
    if (frozen) transform = frozen;
    else transform = mm.makeTransform(mm.unionRects(rects.concat([view]), FIT_MARGIN), inner.w, inner.h);
    const t = transform;
    const kids = itemLayer.childNodes;
    for (let i = 0; i < rects.length; i += 1) {
      let el = kids[i];
      if (!el) {
        el = doc.createElementNS(SVG_NS, 'rect');
        el.setAttribute('class', 'pm-item');
        itemLayer.appendChild(el);
      }
      const r = rects[i];
      const p = t.toPx(r.x, r.y);
      setAttrs(el, {
        x: fmt(p.x), y: fmt(p.y), width: fmt(Math.max(1, r.w * t.scale)), height: fmt(Math.max(1, r.h * t.scale)),
      });
    }
    while (itemLayer.childNodes.length > rects.length) itemLayer.removeChild(itemLayer.lastChild);
    drawView(view, t);
  }

  function drawView(view, t) {
    const v = t.toPx(view.x, view.y);
    lastView = { x: v.x, y: v.y, w: Math.max(2, view.w * t.scale), h: Math.max(2, view.h * t.scale) };
    setAttrs(viewRect, { x: fmt(lastView.x), y: fmt(lastView.y), width: fmt(lastView.w), height: fmt(lastView.h) });
  }

  let frame = 0;
  function schedule() {
    if (frame) return;
    frame = global.requestAnimationFrame(() => {
      frame = 0;
      try { paint(); } catch (err) { console.error('Vantrel: the page minimap could not paint', err); }
    });
  }

  // ---------------------------------------------------------------------------------------
  // Gestures

  // The map's client rectangle; a gesture keeps the one it started with (the host stays put).
  function mapPoint(e) {
    const r = (gesture && gesture.mapRect) || svg.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top, inside: e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom };
  }

  function onPointerDown(e) {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    if (C.state.spaceHeld) C.state.spaceDragged = true;
    try { host.setPointerCapture(e.pointerId); } catch (err) { /* not capturable: the drag still runs */ }
    const start = { x: e.clientX, y: e.clientY };
    if (e.target === grip || (grip && grip.contains(e.target))) {
      gesture = { kind: 'resize', start, w: host.offsetWidth || box.w, h: host.offsetHeight || box.h };
      return;
    }
    const m = mapPoint(e);
    if (!m.inside || !transform) {
      gesture = { kind: 'move', start, left: parseFloat(host.style.left) || 0, top: parseFloat(host.style.top) || 0 };
      moving = true;
      return;
    }
    const mapRect = svg.getBoundingClientRect();
    const hit = hitOutline(m.x, m.y, lastView, SLOP);
    const t = transform;
    const cam = C.pageCamera.get();
    const p = t.toContent(m.x, m.y);
    if (hit.kind === 'pan') {
      frozen = t;
      gesture = { kind: 'pan', start, mapRect, grabDx: cam.cx - p.x, grabDy: cam.cy - p.y };
      host.style.cursor = 'grabbing';
    } else if (hit.kind === 'zoom') {
      frozen = t;
      const view = viewOf(cam);
      gesture = {
        kind: 'zoom', start, mapRect, hit, cam,
        anchorX: hit.edgeX === 'r' ? view.x : hit.edgeX === 'l' ? view.x + view.w : cam.cx,
        anchorY: hit.edgeY === 'b' ? view.y : hit.edgeY === 't' ? view.y + view.h : cam.cy,
      };
      host.style.cursor = cursorForHit(hit);
    } else {
      gesture = { kind: 'jump', start, mapRect };
      C.pageCamera.set({ cx: p.x, cy: p.y });
    }
    schedule();
  }

  function onPointerMove(e) {
    if (!gesture) {
      if (!host || !transform || !lastView) return;
      const m = mapPoint(e);
      host.style.cursor = m.inside ? cursorForHit(hitOutline(m.x, m.y, lastView, SLOP)) : '';
      return;
    }
    e.preventDefault();
    const g = gesture;
    const dx = e.clientX - g.start.x;
    const dy = e.clientY - g.start.y;
    if (g.kind === 'resize') {
      const d = resizeDelta(box.corner, dx, dy);
      const rect = canvasRect();
      const size = clampBoxSize(g.w + d.dw, g.h + d.dh, rect.width, rect.height);
      box.w = size.w;
      box.h = size.h;
      paint();
      return;
    }
    if (g.kind === 'move') {
      host.style.left = `${Math.round(g.left + dx)}px`;
      host.style.top = `${Math.round(g.top + dy)}px`;
      scheduleEmbeds();
      return;
    }
    const t = frozen || transform;
    if (!t) return;
    const m = mapPoint(e);
    const p = t.toContent(m.x, m.y);
    if (g.kind === 'pan') C.pageCamera.set(panCenter(p.x, p.y, g.grabDx, g.grabDy));
    else if (g.kind === 'zoom') {
      C.pageCamera.set(zoomView({
        edgeX: g.hit.edgeX, edgeY: g.hit.edgeY, anchorX: g.anchorX, anchorY: g.anchorY,
        cx: g.cam.cx, cy: g.cam.cy, vw: g.cam.vw, vh: g.cam.vh, zoom: g.cam.zoom, px: p.x, py: p.y, dx, dy,
      }));
    } else C.pageCamera.set({ cx: p.x, cy: p.y });
    schedule();
  }

  function onPointerEnd(e) {
    const g = gesture;
    if (!g) return;
    gesture = null;
    try { if (host.hasPointerCapture(e.pointerId)) host.releasePointerCapture(e.pointerId); } catch (err) { /* released */ }
    host.style.cursor = '';
    if (g.kind === 'move') {
      moving = false;
      const rect = canvasRect();
      const cx = (parseFloat(host.style.left) || 0) + host.offsetWidth / 2;
      const cy = (parseFloat(host.style.top) || 0) + host.offsetHeight / 2;
      box.corner = nearestCorner(cx, cy, rect.left + rect.width / 2, rect.top + rect.height / 2);
      storeBox();
      lastPlace = null;
      paint();
      return;
    }
    if (g.kind === 'resize') {
      storeBox();
      return;
    }
    if (frozen) {
      frozen = null;
      schedule();
    }
  }

  // ---------------------------------------------------------------------------------------
  // Public

  function isEnabled() {
    return readItem(KEY_ON) === '1';
  }

  function setEnabled(on) {
    writeItem(KEY_ON, on ? '1' : '0');
    paint();
  }

  function toggle() {
    setEnabled(!isEnabled());
  }

  C.pageMinimap = { toggle, setEnabled, isEnabled, refresh: schedule };
  C.togglePageMinimap = toggle;
  C.isPageMinimapOn = isEnabled;
  C._pageMinimap = Object.assign({ paint, state: () => ({ box: Object.assign({}, box), shown, frozen: Boolean(frozen) }) }, api);

  ['vantrel:zoomchanged', 'vantrel:pageloaded'].forEach((name) => doc.addEventListener(name, schedule));
  doc.addEventListener('pointerup', schedule, true);
  global.addEventListener('resize', schedule);
  if (C.dom && C.dom.canvasScroll) C.dom.canvasScroll.addEventListener('scroll', schedule, { passive: true });
  schedule();
})(typeof window !== 'undefined' ? window : globalThis);
