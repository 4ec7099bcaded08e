/*
 * Pixel-selection mathematics of the image editor: C.imageEditorSelection. Magic-wand flood
 * fill and colour range, lasso rasterising, content bounds, union, subtraction, inversion,
 * growing and shrinking of masks, and eroding the opaque edge of a picture. Everything works on
 * plain {width, height, data} objects (ImageData or its like) and byte arrays, so it needs no
 * canvas and no page state.
 *
 * A selection is a rectangle {x, y, w, h} in image pixels plus an optional mask: round(w) x
 * round(h) bytes row by row, 1 = selected; no mask means the whole rectangle. A plane is a byte
 * array over the whole image (width x height). Functions that return a selection return null
 * when nothing is selected. Pixels with alpha at or below the threshold count as transparent.
 *
 * The flood fill walks breadth-first over an Int32Array queue: a region of many millions of
 * pixels must not grow the call stack.
 */
(function (C) {
  'use strict';

  const DEFAULT_ALPHA_THRESHOLD = 8;

  const thresholdOf = (t) => (Number.isFinite(t) ? t : DEFAULT_ALPHA_THRESHOLD);
  const dims = (sel) => ({ w: Math.round(sel.w), h: Math.round(sel.h) });

  function colorMatch(r, g, b, a, seed, tolerance, alphaThreshold) {
    const t = thresholdOf(alphaThreshold);
    if (!seed || a <= t || seed.a <= t) return false;
    return Math.abs(r - seed.r) <= tolerance && Math.abs(g - seed.g) <= tolerance && Math.abs(b - seed.b) <= tolerance;
  }

  // The seed pixel at (floor(x), floor(y)), or null outside the image or when transparent.
  function seedAt(imageData, seedX, seedY, t) {
    const { width, height, data } = imageData;
    const sx = Math.floor(seedX);
    const sy = Math.floor(seedY);
    if (!(sx >= 0 && sy >= 0 && sx < width && sy < height)) return null;
    const i = (sy * width + sx) * 4;
    const seed = { r: data[i], g: data[i + 1], b: data[i + 2], a: data[i + 3] };
    if (seed.a <= t) return null;
    return { sx, sy, seed };
  }

  // The tight selection of a plane, with its seed colour when given.
  function tightOf(plane, w, h, seed) {
    const sel = selectionFromPlane(plane, w, h);
    if (sel && seed) sel.seed = seed;
    return sel;
  }

  function floodFillMask(imageData, seedX, seedY, tolerance, alphaThreshold) {
    const t = thresholdOf(alphaThreshold);
    const start = seedAt(imageData, seedX, seedY, t);
    if (!start) return null;
    const { width: w, height: h, data } = imageData;
    const { seed } = start;
    const tol = Number(tolerance) || 0;
    const plane = new Uint8Array(w * h);
    const queue = new Int32Array(w * h);
    let head = 0;
    let tail = 0;
    const first = start.sy * w + start.sx;
    plane[first] = 1;
    queue[tail++] = first;
    const visit = (p) => {
      if (plane[p]) return;
      const i = p * 4;
      if (!colorMatch(data[i], data[i + 1], data[i + 2], data[i + 3], seed, tol, t)) return;
      plane[p] = 1;
      queue[tail++] = p;
    };
    while (head < tail) {
      const p = queue[head++];
      const x = p % w;
      if (x > 0) visit(p - 1);
      if (x < w - 1) visit(p + 1);
      if (p >= w) visit(p - w);
      if (p < w * (h - 1)) visit(p + w);
    }
    return tightOf(plane, w, h, seed);
  }

  function colorRangeMask(imageData, seedX, seedY, tolerance, alphaThreshold) {
    const t = thresholdOf(alphaThreshold);
    const start = seedAt(imageData, seedX, seedY, t);
    if (!start) return null;
    const { width: w, height: h, data } = imageData;
    const tol = Number(tolerance) || 0;
    const plane = new Uint8Array(w * h);
    for (let p = 0, i = 0; p < plane.length; p += 1, i += 4) {
      if (colorMatch(data[i], data[i + 1], data[i + 2], data[i + 3], start.seed, tol, t)) plane[p] = 1;
    }
    return tightOf(plane, w, h, start.seed);
  }

  // Even-odd fill of a closed path, sampled at each row's centre.
  function lassoMaskFromPoints(points, imgW, imgH) {
    const pts = (Array.isArray(points) ? points : []).filter((p) => p && Number.isFinite(p.x) && Number.isFinite(p.y));
    if (pts.length < 3 || !(imgW > 0) || !(imgH > 0)) return null;
    let minY = Infinity;
    let maxY = -Infinity;
    pts.forEach((p) => { minY = Math.min(minY, p.y); maxY = Math.max(maxY, p.y); });
    const plane = new Uint8Array(imgW * imgH);
    const y0 = Math.max(0, Math.floor(minY));
    const y1 = Math.min(imgH - 1, Math.ceil(maxY) - 1);
    const xs = [];
    for (let y = y0; y <= y1; y += 1) {
      const yc = y + 0.5;
      xs.length = 0;
      for (let i = 0; i < pts.length; i += 1) {
        const a = pts[i];
        const b = pts[(i + 1) % pts.length];
        if ((a.y <= yc && b.y > yc) || (b.y <= yc && a.y > yc)) {
          xs.push(a.x + ((yc - a.y) * (b.x - a.x)) / (b.y - a.y));
        }
      }
      xs.sort((p, q) => p - q);
      for (let k = 0; k + 1 < xs.length; k += 2) {
        const from = Math.max(0, Math.ceil(xs[k] - 0.5));
        const to = Math.min(imgW - 1, Math.floor(xs[k + 1] - 0.5));
        for (let x = from; x <= to; x += 1) plane[y * imgW + x] = 1;
      }
    }
    return selectionFromPlane(plane, imgW, imgH);
  }

  function contentBoundsMask(imageData, alphaThreshold) {
    const t = thresholdOf(alphaThreshold);
    const { width: w, height: h, data } = imageData;
    const plane = new Uint8Array(w * h);
    for (let p = 0; p < plane.length; p += 1) if (data[p * 4 + 3] > t) plane[p] = 1;
    const box = maskBoundsInPlane(plane, w, h);
    if (!box) return null;
    if (box.x === 0 && box.y === 0 && box.w === w && box.h === h) return Object.assign(box, { mask: null });
    return selectionFromPlane(plane, w, h);
  }

  function isPixelSelected(sel, mask, ix, iy) {
    if (!sel) return false;
    if (ix < sel.x || iy < sel.y || ix >= sel.x + sel.w || iy >= sel.y + sel.h) return false;
    if (!mask) return true;
    const mw = Math.round(sel.w);
    const col = Math.floor(ix - sel.x);
    const row = Math.floor(iy - sel.y);
    if (col >= mw || row >= Math.round(sel.h)) return false;
    return mask[row * mw + col] === 1;
  }

  function maskBoundsInPlane(plane, w, h) {
    let minX = w;
    let minY = h;
    let maxX = -1;
    let maxY = -1;
    for (let y = 0; y < h; y += 1) {
      const row = y * w;
      for (let x = 0; x < w; x += 1) {
        if (!plane[row + x]) continue;
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        maxY = y;
      }
    }
    if (maxX < 0) return null;
    return { x: minX, y: minY, w: maxX - minX + 1, h: maxY - minY + 1 };
  }

  function selectionFromPlane(plane, imgW, imgH) {
    const box = maskBoundsInPlane(plane, imgW, imgH);
    if (!box) return null;
    const mask = new Uint8Array(box.w * box.h);
    for (let y = 0; y < box.h; y += 1) {
      const src = (box.y + y) * imgW + box.x;
      mask.set(plane.subarray(src, src + box.w), y * box.w);
    }
    return Object.assign(box, { mask });
  }

  // A selection drawn into a plane of the image: placed at (round(x), round(y)), whatever lies
  // outside the image dropped.
  function planeOf(sel, mask, imgW, imgH) {
    const plane = new Uint8Array(imgW * imgH);
    const { w, h } = dims(sel);
    const ox = Math.round(sel.x);
    const oy = Math.round(sel.y);
    for (let y = Math.max(0, -oy); y < h && oy + y < imgH; y += 1) {
      for (let x = Math.max(0, -ox); x < w && ox + x < imgW; x += 1) {
        if (!mask || mask[y * w + x]) plane[(oy + y) * imgW + ox + x] = 1;
      }
    }
    return plane;
  }

  function unionSelections(selA, maskA, selB, maskB, imgW, imgH) {
    if (!selA && !selB) return null;
    if (!selA || !selB) {
      const sel = selA || selB;
      const mask = selA ? maskA : maskB;
      if (mask) return { x: sel.x, y: sel.y, w: sel.w, h: sel.h, mask };
      return selectionFromPlane(planeOf(sel, null, imgW, imgH), imgW, imgH);
    }
    const plane = planeOf(selA, maskA, imgW, imgH);
    const other = planeOf(selB, maskB, imgW, imgH);
    for (let i = 0; i < plane.length; i += 1) plane[i] |= other[i];
    return selectionFromPlane(plane, imgW, imgH);
  }

  function subtractSelections(selA, maskA, selB, maskB, imgW, imgH) {
    if (!selA) return null;
    const plane = planeOf(selA, maskA, imgW, imgH);
    if (selB) {
      const other = planeOf(selB, maskB, imgW, imgH);
      for (let i = 0; i < plane.length; i += 1) if (other[i]) plane[i] = 0;
    }
    return selectionFromPlane(plane, imgW, imgH);
  }

  // Flips every bit inside the rectangle; the rectangle stays even when nothing is left.
  function invertSelectionPlane(sel, mask) {
    if (!sel) return null;
    const { w, h } = dims(sel);
    const out = new Uint8Array(w * h);
    for (let i = 0; i < out.length; i += 1) out[i] = mask ? (mask[i] ? 0 : 1) : 0;
    return { x: sel.x, y: sel.y, w: sel.w, h: sel.h, mask: out };
  }

  // One 4-neighbour dilation (grow) or erosion (shrink) of a plane.
  function morphStep(plane, w, h, shrink) {
    const out = new Uint8Array(plane.length);
    for (let y = 0; y < h; y += 1) {
      for (let x = 0; x < w; x += 1) {
        const p = y * w + x;
        const l = x > 0 && plane[p - 1];
        const r = x < w - 1 && plane[p + 1];
        const u = y > 0 && plane[p - w];
        const d = y < h - 1 && plane[p + w];
        if (shrink) out[p] = plane[p] && l && r && u && d ? 1 : 0;
        else out[p] = plane[p] || l || r || u || d ? 1 : 0;
      }
    }
    return out;
  }

  function growShrinkSelection(sel, mask, imgW, imgH, steps, shrink) {
    if (!sel) return null;
    let plane = planeOf(sel, mask, imgW, imgH);
    const n = Math.max(0, Math.floor(Number(steps) || 0));
    for (let i = 0; i < n; i += 1) plane = morphStep(plane, imgW, imgH, Boolean(shrink));
    return selectionFromPlane(plane, imgW, imgH);
  }

  // Clears the opaque pixels an 8-neighbour erosion takes away (all four channels 0) and
  // answers how many. opts: {steps = 1, alphaThreshold, sel, mask}: with a masked selection
  // only its selected pixels count as opaque.
  function erodeOpaqueEdge(imageData, opts) {
    const o = opts || {};
    const steps = o.steps === undefined ? 1 : Math.floor(Number(o.steps) || 0);
    if (steps <= 0) return 0;
    const t = thresholdOf(o.alphaThreshold);
    const { width: w, height: h, data } = imageData;
    const limit = o.sel && o.mask ? o.sel : null;
    const marked = new Uint8Array(w * h);
    for (let y = 0; y < h; y += 1) {
      for (let x = 0; x < w; x += 1) {
        const p = y * w + x;
        if (data[p * 4 + 3] > t && (!limit || isPixelSelected(limit, o.mask, x, y))) marked[p] = 1;
      }
    }
    let kept = marked;
    for (let s = 0; s < steps; s += 1) {
      const next = new Uint8Array(kept.length);
      for (let y = 0; y < h; y += 1) {
        for (let x = 0; x < w; x += 1) {
          const p = y * w + x;
          if (!kept[p]) continue;
          let all = true;
          for (let dy = -1; dy <= 1 && all; dy += 1) {
            for (let dx = -1; dx <= 1; dx += 1) {
              const nx = x + dx;
              const ny = y + dy;
              if (nx < 0 || ny < 0 || nx >= w || ny >= h || !kept[ny * w + nx]) {
                all = false;
                break;
              }
            }
          }
          if (all) next[p] = 1;
        }
      }
      kept = next;
    }
    let cleared = 0;
    for (let p = 0; p < marked.length; p += 1) {
      if (marked[p] && !kept[p]) {
        data.fill(0, p * 4, p * 4 + 4);
        cleared += 1;
      }
    }
    return cleared;
  }

  C.imageEditorSelection = {
    DEFAULT_ALPHA_THRESHOLD,
    colorMatch,
    floodFillMask,
    colorRangeMask,
    lassoMaskFromPoints,
    contentBoundsMask,
    isPixelSelected,
    maskBoundsInPlane,
    invertSelectionPlane,
    growShrinkSelection,
    erodeOpaqueEdge,
    selectionFromPlane,
    unionSelections,
    subtractSelections,
  };
})(window.Vantrel);
