/*
 * The image editor's layer stack: C.imageEditorLayers. At most five canvases of the image's
 * size, bottom first, on the editor record (`layers`, `activeLayerIndex`, `layerIdSeq`, `width`,
 * `height`); snapshots that clone every canvas for the editor's history; the composite of the
 * visible layers, cached on the record until a writer marks it stale (`markStale`); and the
 * canvas operations the tools use: clearing, lifting and pasting selected pixels, cropping,
 * turning by 90 degrees or by any angle, and flipping. Selections are those of
 * image-editor-selection.js. Besides canvas drawing it uses no page state.
 */
(function (C, global) {
  'use strict';

  const MAX_LAYERS = 5;

  function makeCanvas(w, h) {
    const canvas = global.document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(w));
    canvas.height = Math.max(1, Math.round(h));
    return canvas;
  }

  const ctxOf = (canvas) => (canvas && canvas.getContext ? canvas.getContext('2d') : null);
  const dims = (sel) => ({ w: Math.max(1, Math.round(sel.w)), h: Math.max(1, Math.round(sel.h)) });

  function cloneCanvas(src) {
    const out = makeCanvas(src.width, src.height);
    const ctx = ctxOf(out);
    if (ctx) ctx.drawImage(src, 0, 0);
    return out;
  }

  function createLayer(name, w, h, fillCanvas) {
    const canvas = makeCanvas(w, h);
    const ctx = ctxOf(canvas);
    if (fillCanvas && ctx) ctx.drawImage(fillCanvas, 0, 0);
    return { id: `L${Date.now()}${Math.random()}`, name: String(name), canvas, visible: true, opacity: 1 };
  }

  function createLayerFromImage(name, img) {
    const w = img.naturalWidth || img.width;
    const h = img.naturalHeight || img.height;
    return createLayer(name, w, h, img);
  }

  function compositeLayers(layers, w, h) {
    const out = makeCanvas(w, h);
    const ctx = ctxOf(out);
    if (!ctx) return out;
    (layers || []).forEach((layer) => { if (layer.visible) ctx.drawImage(layer.canvas, 0, 0); });
    return out;
  }

  // The record's composite, made again only after a writer marked it stale.
  function composite(ed) {
    if (!ed.compositeCache || ed.compositeStale) {
      ed.compositeCache = compositeLayers(ed.layers, ed.width, ed.height);
      ed.compositeStale = false;
    }
    return ed.compositeCache;
  }

  function markStale(ed) {
    ed.compositeStale = true;
  }

  function copyLayer(layer) {
    return { id: layer.id, name: layer.name, canvas: cloneCanvas(layer.canvas), visible: layer.visible, opacity: layer.opacity };
  }

  function snapshotLayers(ed) {
    return { width: ed.width, height: ed.height, activeLayerIndex: ed.activeLayerIndex, layers: ed.layers.map(copyLayer) };
  }

  function restoreLayers(ed, snap) {
    ed.width = snap.width;
    ed.height = snap.height;
    ed.layers = snap.layers.slice();
    ed.activeLayerIndex = Math.max(0, Math.min(snap.activeLayerIndex, ed.layers.length - 1));
    markStale(ed);
  }

  function addLayer(ed, name) {
    if (ed.layers.length >= MAX_LAYERS) return false;
    ed.layerIdSeq = (ed.layerIdSeq || 0) + 1;
    const layer = createLayer(name || `Layer ${ed.layerIdSeq}`, ed.width, ed.height);
    ed.layers.push(layer);
    ed.activeLayerIndex = ed.layers.length - 1;
    markStale(ed);
    return layer;
  }

  function deleteLayer(ed, index) {
    const n = ed.layers.length;
    if (n <= 1 || !Number.isInteger(index) || index < 0 || index >= n) return false;
    ed.layers.splice(index, 1);
    const active = ed.activeLayerIndex;
    if (active === index) ed.activeLayerIndex = Math.max(0, index - 1);
    else if (active > index) ed.activeLayerIndex = active - 1;
    if (ed.activeLayerIndex > ed.layers.length - 1) ed.activeLayerIndex = ed.layers.length - 1;
    markStale(ed);
    return true;
  }

  // Alpha 0 wherever a mask (placed at the rectangle's corner) leaves a pixel unselected.
  function maskOut(ctx, mask, w, h) {
    const img = ctx.getImageData(0, 0, w, h);
    const d = img.data;
    for (let i = 0; i < w * h; i += 1) if (!mask[i]) d[i * 4 + 3] = 0;
    ctx.putImageData(img, 0, 0);
  }

  function clearSelectionPixels(ctx, sel, mask, imgW, imgH) {
    if (!ctx || !sel) return;
    const x0 = Math.floor(sel.x);
    const y0 = Math.floor(sel.y);
    const { w, h } = dims(sel);
    if (!mask) {
      ctx.clearRect(x0, y0, w, h);
      return;
    }
    const fx = Math.max(0, x0);
    const fy = Math.max(0, y0);
    const tx = Math.min(imgW, x0 + w);
    const ty = Math.min(imgH, y0 + h);
    if (tx <= fx || ty <= fy) return;
    const img = ctx.getImageData(fx, fy, tx - fx, ty - fy);
    const d = img.data;
    for (let y = fy; y < ty; y += 1) {
      for (let x = fx; x < tx; x += 1) {
        if (mask[(y - y0) * w + (x - x0)]) d[((y - fy) * (tx - fx) + (x - fx)) * 4 + 3] = 0;
      }
    }
    ctx.putImageData(img, fx, fy);
  }

  function extractSelection(layerCanvas, sel, mask) {
    const { w, h } = dims(sel);
    const out = makeCanvas(w, h);
    const ctx = ctxOf(out);
    if (!ctx) return out;
    ctx.drawImage(layerCanvas, -Math.floor(sel.x), -Math.floor(sel.y));
    if (mask) maskOut(ctx, mask, w, h);
    return out;
  }

  function pasteSelection(ctx, floatCanvas, x, y) {
    if (ctx && floatCanvas) ctx.drawImage(floatCanvas, Math.round(x), Math.round(y));
  }

  function cropLayerCanvas(layerCanvas, sel, mask, newW, newH) {
    const out = makeCanvas(newW, newH);
    const ctx = ctxOf(out);
    if (!ctx) return out;
    ctx.drawImage(layerCanvas, -Math.round(sel.x), -Math.round(sel.y));
    if (mask) {
      const mw = Math.round(sel.w);
      const mh = Math.round(sel.h);
      const img = ctx.getImageData(0, 0, out.width, out.height);
      const d = img.data;
      for (let y = 0; y < out.height; y += 1) {
        for (let x = 0; x < out.width; x += 1) {
          if (x >= mw || y >= mh || !mask[y * mw + x]) d[(y * out.width + x) * 4 + 3] = 0;
        }
      }
      ctx.putImageData(img, 0, 0);
    }
    return out;
  }

  function rotateLayerCanvas(src, clockwise) {
    const out = makeCanvas(src.height, src.width);
    const ctx = ctxOf(out);
    if (!ctx) return out;
    ctx.translate(out.width / 2, out.height / 2);
    ctx.rotate(clockwise ? Math.PI / 2 : -Math.PI / 2);
    ctx.drawImage(src, -src.width / 2, -src.height / 2);
    return out;
  }

  // Bounding-box sides a hair above a whole number are that number: floating-point rounding
  // must not add a pixel row to a quarter turn.
  const EPS = 1e-6;

  function rotateLayerCanvasByDeg(src, deg, pivot) {
    const d = ((Number(deg) || 0) % 360 + 360) % 360;
    if (d < 1e-9 || 360 - d < 1e-9) return { canvas: cloneCanvas(src), dx: 0, dy: 0 };
    const w = src.width;
    const h = src.height;
    const p = pivot && Number.isFinite(pivot.x) && Number.isFinite(pivot.y) ? pivot : { x: w / 2, y: h / 2 };
    const rad = (d * Math.PI) / 180;
    const cos = Math.cos(rad);
    const sin = Math.sin(rad);
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    [[0, 0], [w, 0], [w, h], [0, h]].forEach(([x, y]) => {
      const rx = p.x + (x - p.x) * cos - (y - p.y) * sin;
      const ry = p.y + (x - p.x) * sin + (y - p.y) * cos;
      minX = Math.min(minX, rx);
      minY = Math.min(minY, ry);
      maxX = Math.max(maxX, rx);
      maxY = Math.max(maxY, ry);
    });
    const out = makeCanvas(Math.max(1, Math.ceil(maxX - minX - EPS)), Math.max(1, Math.ceil(maxY - minY - EPS)));
    const ctx = ctxOf(out);
    if (ctx) {
      ctx.translate(-minX + p.x, -minY + p.y);
      ctx.rotate(rad);
      ctx.drawImage(src, -p.x, -p.y);
    }
    return { canvas: out, dx: -minX, dy: -minY };
  }

  function flipLayerCanvas(src, horizontal) {
    const out = makeCanvas(src.width, src.height);
    const ctx = ctxOf(out);
    if (!ctx) return out;
    if (horizontal) {
      ctx.translate(src.width, 0);
      ctx.scale(-1, 1);
    } else {
      ctx.translate(0, src.height);
      ctx.scale(1, -1);
    }
    ctx.drawImage(src, 0, 0);
    return out;
  }

  C.imageEditorLayers = {
    MAX_LAYERS,
    createLayer,
    createLayerFromImage,
    compositeLayers,
    flattenLayers: compositeLayers,
    composite,
    markStale,
    snapshotLayers,
    restoreLayers,
    addLayer,
    deleteLayer,
    clearSelectionPixels,
    extractSelection,
    pasteSelection,
    cropLayerCanvas,
    rotateLayerCanvas,
    rotateLayerCanvasByDeg,
    flipLayerCanvas,
    cloneCanvas,
    makeCanvas,
  };
})(window.Vantrel, window);
