/*
 * Minimap geometry of the Vedaved graph editor (the page minimap uses the bounds and the
 * transform too): registers C.vedavedMinimap (unionRects, makeTransform, viewportInGraph,
 * centerViewportOn and the map's size and padding). Needs nothing.
 *
 * Pure: no document or editor access. A viewport {x, y, k} draws the content at
 * screen = content * k + (x, y). Under node the functions are exported.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const MAP_W = 160;
  const MAP_H = 110;
  const BOUNDS_PAD = 40;
  const MIN_EXTENT = 1e-6;

  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  const numOr = (v, fallback) => (isNum(v) ? v : fallback);
  const zoomOf = (viewport) => (viewport && isNum(viewport.k) && viewport.k > 0 ? viewport.k : 1);

  // Rectangles without numeric x and y are skipped; a missing size counts as 0. No rectangle
  // gives (0, 0) to (1, 1); a zero extent is widened to 1 before the padding.
  function unionRects(rects, pad) {
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (const r of Array.isArray(rects) ? rects : []) {
      if (!r || !isNum(r.x) || !isNum(r.y)) continue;
      const w = numOr(r.w !== undefined ? r.w : r.width, 0);
      const h = numOr(r.h !== undefined ? r.h : r.height, 0);
      minX = Math.min(minX, r.x, r.x + w);
      minY = Math.min(minY, r.y, r.y + h);
      maxX = Math.max(maxX, r.x, r.x + w);
      maxY = Math.max(maxY, r.y, r.y + h);
    }
    if (minX === Infinity) {
      minX = 0;
      minY = 0;
      maxX = 1;
      maxY = 1;
    }
    if (maxX - minX === 0) maxX = minX + 1;
    if (maxY - minY === 0) maxY = minY + 1;
    const p = numOr(pad, 0);
    return { minX: minX - p, minY: minY - p, maxX: maxX + p, maxY: maxY + p };
  }

  // Uniform scale that fits the bounds into the map, centred.
  function makeTransform(bounds, mapW, mapH) {
    const b = bounds || {};
    const minX = numOr(b.minX, 0);
    const minY = numOr(b.minY, 0);
    const cw = Math.max(numOr(b.maxX, minX + 1) - minX, MIN_EXTENT);
    const ch = Math.max(numOr(b.maxY, minY + 1) - minY, MIN_EXTENT);
    const w = numOr(mapW, MAP_W);
    const h = numOr(mapH, MAP_H);
    let scale = Math.min(w / cw, h / ch);
    if (!Number.isFinite(scale) || scale <= 0) scale = 1;
    const offX = (w - cw * scale) / 2 - minX * scale;
    const offY = (h - ch * scale) / 2 - minY * scale;
    return {
      scale,
      offX,
      offY,
      toPx: (x, y) => ({ x: x * scale + offX, y: y * scale + offY }),
      toContent: (px, py) => ({ x: (px - offX) / scale, y: (py - offY) / scale }),
    };
  }

  // The content rectangle a view of the given size shows.
  function viewportInGraph(viewport, viewW, viewH) {
    const k = zoomOf(viewport);
    const vp = viewport || {};
    return {
      x: (0 - numOr(vp.x, 0)) / k,
      y: (0 - numOr(vp.y, 0)) / k,
      w: Math.max(1, numOr(viewW, 1)) / k,
      h: Math.max(1, numOr(viewH, 1)) / k,
    };
  }

  // The viewport that puts the content point (gx, gy) in the middle of the view, zoom kept.
  function centerViewportOn(viewport, viewW, viewH, gx, gy) {
    const k = zoomOf(viewport);
    return {
      x: numOr(viewW, 0) / 2 - numOr(gx, 0) * k,
      y: numOr(viewH, 0) / 2 - numOr(gy, 0) * k,
      k,
    };
  }

  const api = {
    MAP_W,
    MAP_H,
    BOUNDS_PAD,
    unionRects,
    makeTransform,
    viewportInGraph,
    centerViewportOn,
  };

  if (C.vedavedMinimap) throw new Error('C.vedavedMinimap is already registered');
  C.vedavedMinimap = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
