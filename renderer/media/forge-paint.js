/*
 * The forge's brush and inspector. C.forgePaint: a small pixel brush on plain image data
 * ({width|w, height|h, data: RGBA bytes}) that can wrap around the edges, so a painted tile
 * repeats without a seam (`stamp`, `stroke`); the mapping from a point of the preview to
 * bitmap pixels in the "fit" and "wrap3" layouts (`previewToSource`, `fitRect`); and
 * nearest-neighbour scaling for the bake (`scaleCanvas`, `scaleDataUrl`). All but the scaling
 * are pure. Also the forge item's inspector body (C.registerInspector "forge"): the brush
 * tools in paint mode, the frame recipe panel or the tile recipe controls in procedural mode,
 * rebuilt only when its structural signature changes so a slider is never rebuilt under the
 * pointer.
 * Needs core.js; its inspector needs art-recipes.js (C.frameRecipeUi, C.tileRecipes); uses
 * C.registerInspector and C.refreshInfoWindow when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const HEX6 = /^#[0-9a-f]{6}$/i;

  // ---------------------------------------------------------------------------------------
  // The brush

  const widthOf = (img) => Math.floor(Number(img.width !== undefined ? img.width : img.w)) || 0;
  const heightOf = (img) => Math.floor(Number(img.height !== undefined ? img.height : img.h)) || 0;
  const mod = (a, n) => ((a % n) + n) % n;

  function stamp(img, x, y, radius, rgba, wrap) {
    if (!img || !img.data) return;
    const W = widthOf(img);
    const H = heightOf(img);
    if (!(W > 0 && H > 0) || !Number.isFinite(x) || !Number.isFinite(y)) return;
    const r = Math.max(0.5, Number.isFinite(radius) && radius > 0 ? radius : 1);
    const c = Array.isArray(rgba) ? rgba : [0, 0, 0, 255];
    const erase = c[4] === true;
    const sa = (c[3] === undefined ? 255 : Math.max(0, Math.min(255, c[3]))) / 255;
    if (!erase && sa === 0) return;
    const d = img.data;
    const r2 = r * r;
    for (let py = Math.floor(y - r); py <= Math.ceil(y + r); py += 1) {
      for (let px = Math.floor(x - r); px <= Math.ceil(x + r); px += 1) {
        const dx = px + 0.5 - x;
        const dy = py + 0.5 - y;
        if (dx * dx + dy * dy > r2) continue;
        let tx = px;
        let ty = py;
        if (wrap) {
          tx = mod(px, W);
          ty = mod(py, H);
        } else if (px < 0 || py < 0 || px >= W || py >= H) {
          continue;
        }
        const i = (ty * W + tx) * 4;
        if (erase) {
          d[i] = 0;
          d[i + 1] = 0;
          d[i + 2] = 0;
          d[i + 3] = 0;
          continue;
        }
        const da = d[i + 3] / 255;
        const outA = sa + da * (1 - sa);
        if (outA <= 0) {
          d[i] = 0;
          d[i + 1] = 0;
          d[i + 2] = 0;
          d[i + 3] = 0;
          continue;
        }
        for (let k = 0; k < 3; k += 1) d[i + k] = Math.round((c[k] * sa + d[i + k] * da * (1 - sa)) / outA);
        d[i + 3] = Math.round(outA * 255);
      }
    }
  }

  function stroke(img, x0, y0, x1, y1, radius, rgba, wrap) {
    const r = Math.max(0.5, Number.isFinite(radius) && radius > 0 ? radius : 1);
    const step = Math.max(0.5, r * 0.4);
    const dist = Math.hypot(x1 - x0, y1 - y0);
    if (!Number.isFinite(dist)) return;
    const n = Math.max(1, Math.ceil(dist / step));
    for (let i = 0; i <= n; i += 1) {
      const t = i / n;
      stamp(img, x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, r, rgba, wrap);
    }
  }

  function fitRect(previewW, previewH, tileW, tileH) {
    if (!(previewW > 0 && previewH > 0 && tileW > 0 && tileH > 0)) return { x: 0, y: 0, w: 0, h: 0 };
    const s = Math.min(previewW / tileW, previewH / tileH);
    const w = tileW * s;
    const h = tileH * s;
    return { x: (previewW - w) / 2, y: (previewH - h) / 2, w, h };
  }

  const inside = (v, size) => Math.min(size - 0.000001, Math.max(0, v));

  function previewToSource(px, py, previewW, previewH, tileW, tileH, layout) {
    const all = [px, py, previewW, previewH, tileW, tileH];
    if (!all.every((v) => typeof v === 'number' && Number.isFinite(v))) return null;
    if (!(previewW > 0 && previewH > 0 && tileW > 0 && tileH > 0)) return null;
    if (layout === 'wrap3') {
      const cw = previewW / 3;
      const ch = previewH / 3;
      return { x: inside((mod(px, cw) / cw) * tileW, tileW), y: inside((mod(py, ch) / ch) * tileH, tileH) };
    }
    const f = fitRect(previewW, previewH, tileW, tileH);
    if (px < f.x || py < f.y || px > f.x + f.w || py > f.y + f.h) return null;
    return { x: inside(((px - f.x) / f.w) * tileW, tileW), y: inside(((py - f.y) / f.h) * tileH, tileH) };
  }

  // ---------------------------------------------------------------------------------------
  // Scaling for the bake

  const bakeScale = (scale) => (scale === 2 || scale === 3 ? scale : 1);

  function toPng(canvas) {
    try {
      return canvas.toDataURL('image/png');
    } catch (err) {
      return null;
    }
  }

  function scaled(src, w, h, scale) {
    const out = doc.createElement('canvas');
    out.width = Math.max(1, Math.round(w * scale));
    out.height = Math.max(1, Math.round(h * scale));
    const ctx = out.getContext('2d');
    if (!ctx) return null;
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(src, 0, 0, out.width, out.height);
    return toPng(out);
  }

  function scaleCanvas(src, scale) {
    const s = bakeScale(scale);
    if (!src) return null;
    if (s === 1) return toPng(src);
    return scaled(src, src.width, src.height, s);
  }

  function scaleDataUrl(dataUrl, scale) {
    const s = bakeScale(scale);
    if (s === 1 || typeof dataUrl !== 'string') return dataUrl;
    const img = new global.Image();
    img.src = dataUrl;
    const w = img.naturalWidth || img.width;
    const h = img.naturalHeight || img.height;
    if (!(w > 0 && h > 0)) return dataUrl;
    return scaled(img, w, h, s) || dataUrl;
  }

  C.forgePaint = { stamp, stroke, previewToSource, fitRect, scaleDataUrl, scaleCanvas };

  // ---------------------------------------------------------------------------------------
  // The inspector

  const HINTS = {
    paintFrame: 'Paint the unsliced source square. Install writes a stretch PNG with the size-preset slice; pickers assign it.',
    paintTile: 'Paint the tile; the brush wraps so the 3\u00d73 preview stays seamless. Install writes that art kind; pickers assign it.',
    procFrame: 'Preview is a 9-slice of the recipe. Install writes an Item Frame; pickers assign it.',
    procTile: 'Preview is a 3\u00d73 wrap of the tile. Install writes that art kind; pickers assign it.',
  };

  function hintFor(item) {
    const frame = item.target === 'frame';
    if (item.mode === 'paint') return frame ? HINTS.paintFrame : HINTS.paintTile;
    return frame ? HINTS.procFrame : HINTS.procTile;
  }

  function signature(item) {
    if (item.mode === 'paint') return `${item.target}|paint|${item.brushTool}`;
    if (item.target === 'frame') {
      const ui = C.frameRecipeUi;
      const sig = ui && typeof ui.signature === 'function' ? ui.signature(item) : item.getRecipe().family;
      return `frame|proc|${sig}`;
    }
    return `${item.target}|proc|${item.getTileRecipe().family}`;
  }

  const el = (tag, cls, text) => C.frameRecipeUi.el(tag, cls, text);
  const row = (parent, label, control) => C.frameRecipeUi.row(parent, label, control);

  function button(text, cls, title, onClick) {
    const b = el('button', `iw-action-btn ${cls}`, text);
    b.type = 'button';
    if (title) b.title = title;
    b.addEventListener('click', onClick);
    return b;
  }

  const refresh = () => { if (typeof C.refreshInfoWindow === 'function') C.refreshInfoWindow(); };

  function buildPaint(panel, item) {
    panel.appendChild(el('div', 'ar-heading', 'Paint'));
    const tools = el('span', 'fg-insp-tools');
    [['pen', 'Pen'], ['eraser', 'Eraser']].forEach(([id, label]) => {
      const b = button(label, `fg-tool fg-tool-${id}`, '', () => {
        item.setBrushTool(id);
        refresh();
      });
      b.classList.toggle('active', item.brushTool === id);
      tools.appendChild(b);
    });
    row(panel, 'Tool', tools);
    const color = el('input', 'fg-brush-color');
    color.type = 'color';
    color.value = HEX6.test(item.brushColor) ? item.brushColor : '#1a1a1a';
    color.addEventListener('input', () => item.setBrushColor(color.value));
    row(panel, 'Color', color);
    const size = el('input', 'fg-brush-size');
    size.type = 'range';
    size.min = '1';
    size.max = '24';
    size.step = '1';
    size.value = String(item.brushSize);
    size.addEventListener('input', () => item.setBrushSize(Number(size.value)));
    row(panel, 'Size', size);
    const actions = el('div', 'iw-action-row');
    actions.appendChild(button('Clear', 'fg-clear', 'Blank the paint bitmap', () => item.clearPaint()));
    actions.appendChild(button('From recipe', 'fg-from-recipe', 'Re-seed the paint bitmap from the current recipe', () => item.paintFromRecipe()));
    panel.appendChild(actions);
    return () => {
      color.value = HEX6.test(item.brushColor) ? item.brushColor : '#1a1a1a';
      size.value = String(item.brushSize);
    };
  }

  function buildTile(panel, item) {
    const R = C.tileRecipes;
    panel.appendChild(el('div', 'ar-heading', 'Tile'));
    const family = el('select', 'ar-family fg-tile-family');
    R.FAMILIES.forEach((f) => {
      const opt = el('option', '', f.label);
      opt.value = f.id;
      family.appendChild(opt);
    });
    family.value = item.getTileRecipe().family;
    row(panel, 'Family', family);
    family.addEventListener('change', () => {
      const cur = item.getTileRecipe();
      const next = Object.assign(R.defaults(family.value), { w: cur.w, h: cur.h, seed: cur.seed, label: cur.label });
      item.setTileRecipe(next, { undo: true });
      refresh();
    });
    const withParams = (params) => Object.assign(item.getTileRecipe(), { params });
    const sync = C.frameRecipeUi.paramRows(panel, R, item.getTileRecipe().family, () => item.getTileRecipe().params, {
      begin: () => item.beginTileRecipeEdit(),
      live: (params) => item.setTileRecipe(withParams(params), { undo: false }),
      commit: (params) => item.setTileRecipe(withParams(params), { undo: true, fromEdit: true }),
    });
    panel.appendChild(button('Randomize', 'ar-randomize', 'New seed; same family params',
      () => item.setTileRecipe(R.randomize(item.getTileRecipe()), { undo: true })));
    return () => {
      family.value = item.getTileRecipe().family;
      sync(item.getTileRecipe().params);
    };
  }

  function buildBody(ctx, body) {
    const item = ctx && ctx.item;
    if (!item || typeof item.getRecipe !== 'function') return;
    const panel = el('div', 'fg-inspector');
    body.appendChild(panel);
    ['pointerdown', 'mousedown'].forEach((type) => panel.addEventListener(type, (e) => e.stopPropagation()));
    panel.appendChild(el('div', 'fg-hint', hintFor(item)));
    let sync = () => {};
    if (item.mode === 'paint') {
      sync = buildPaint(panel, item);
    } else if (item.target === 'frame') {
      const api = C.frameRecipeUi.mount(panel, item, { skipInstall: true, head: 'Frame recipe' });
      sync = () => api.sync();
    } else {
      sync = buildTile(panel, item);
    }
    body.fgSync = sync;
    body.dataset.fgSignature = signature(item);
  }

  function syncBody(ctx, body) {
    const item = ctx && ctx.item;
    if (!item || typeof item.getRecipe !== 'function') return;
    if (body.dataset.fgSignature !== signature(item)) {
      body.textContent = '';
      buildBody(ctx, body);
    } else if (typeof body.fgSync === 'function') {
      body.fgSync();
    }
  }

  if (typeof C.registerInspector === 'function') C.registerInspector('forge', { buildBody, syncBody });
  C.forgeInspector = { signature, hintFor, HINTS };
})(window.Vantrel, window);
