/*
 * The forge: a DuzurIzu box (item type `forge`, C.createForge, C.FORGE_DEFAULT_SIZE) that makes
 * art for the skin pickers (item frames, backgrounds, chassis and fills) from a frame or tile
 * recipe or from a small bitmap painted with the wrapping brush of C.forgePaint. Its preview
 * shows the art as it is used (a nine-slice stretch or a 3 x 3 repeat), redrawn at most once
 * per animation frame at the device pixel ratio; "Install" bakes a PNG at 1x, 2x or 3x and
 * hands it to C.artInstall. Every committed change is one `forgeState` history record; a
 * slider drag or a brush stroke is one record for the whole gesture.
 *
 * Pages from outside: every field is normalised on the way in (unknown targets, presets and
 * modes fall back, recipes are clamped), and a stored `paintDataUrl` is decoded only when its
 * header says a PNG of at most 1,024 pixels a side; anything else is left alone and the
 * bitmap is seeded from the recipe, so the page always loads. Installed files are named only
 * by the installer; an item overwrites nothing but the file it installed itself.
 * Needs core.js, core-items.js, core-undo.js, image-sniff.js, art-install.js, art-recipes.js,
 * forge-paint.js; uses C.registerDuzurIzu, C.refreshInfoWindow and C.showToast when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TYPE = 'forge';
  const DEFAULT_SIZE = { w: 320, h: 360 };
  const MIN_SIZE = { w: 200, h: 240 };
  const MAX_STORED_SIDE = 1024;
  const INTERIOR = ['.fg-toolbar', '.fg-preview', '.fg-footer'];
  const TARGETS = [
    { id: 'frame', label: 'Frame', kind: 'frames' },
    { id: 'background', label: 'Background', kind: 'backgrounds' },
    { id: 'chassis', label: 'Chassis', kind: 'chassis' },
    { id: 'fill', label: 'Fill', kind: 'fills' },
  ];
  const FRAME_PRESETS = [
    { id: '48', w: 48, h: 48, slice: 16 },
    { id: '64', w: 64, h: 64, slice: 16 },
    { id: '96', w: 96, h: 96, slice: 24 },
    { id: '128', w: 128, h: 128, slice: 32 },
    { id: '128b', w: 128, h: 128, slice: 24 },
  ];
  const TILE_PRESETS = [{ id: '64', w: 64, h: 64 }, { id: '96', w: 96, h: 96 }, { id: '128', w: 128, h: 128 }];
  const BACKGROUND_PRESETS = TILE_PRESETS.concat([{ id: '128x64', w: 128, h: 64 }, { id: '256x128', w: 256, h: 128 }]);
  const SOURCES = [{ id: 'procedural', label: 'Procedural' }, { id: 'paint', label: 'Paint' }];
  const SCALES = [1, 2, 3];
  const BRUSH = { tool: 'pen', color: '#1a1a1a', size: 3 };
  const STATE_KEYS = ['target', 'sizePreset', 'bakeScale', 'name', 'category', 'recipe', 'tileRecipe', 'mode', 'paintDataUrl'];

  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);
  const toast = (msg, type) => { if (fn('showToast')) C.showToast(msg, { type: type || 'info' }); };
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const markDirty = () => { if (fn('markDirty')) C.markDirty(); };
  const refreshInspector = () => { if (fn('refreshInfoWindow')) C.refreshInfoWindow(); };
  const live = new Map(); // item -> the box's DOM and caches

  // ---------------------------------------------------------------------------------------
  // Pure rules

  const targetOf = (id) => TARGETS.find((t) => t.id === id) || TARGETS[0];
  const normTarget = (v) => targetOf(v).id;
  const normScale = (v) => (SCALES.indexOf(Number(v)) >= 0 ? Number(v) : 1);
  const normMode = (v) => (v === 'paint' ? 'paint' : 'procedural');
  const text = (v) => (typeof v === 'string' ? v : '');

  function presetsFor(target) {
    if (target === 'frame') return FRAME_PRESETS;
    if (target === 'background') return BACKGROUND_PRESETS;
    return TILE_PRESETS;
  }

  // The target's preset of that id, else its "96", else its first.
  function presetOf(target, id) {
    const list = presetsFor(normTarget(target));
    return list.find((p) => p.id === String(id)) || list.find((p) => p.id === '96') || list[0];
  }

  function normBrushSize(v) {
    const n = typeof v === 'number' ? v : Number.NaN;
    return Number.isFinite(n) ? Math.min(24, Math.max(1, Math.round(n))) : BRUSH.size;
  }

  // A brush colour as RGBA: 3 or 6 hex digits, else black; always opaque.
  function brushRgba(color) {
    let h = typeof color === 'string' ? color.trim() : '';
    if (/^#[0-9a-f]{3}$/i.test(h)) h = `#${h.slice(1).split('').map((c) => c + c).join('')}`;
    if (!/^#[0-9a-f]{6}$/i.test(h)) return [0, 0, 0, 255];
    const n = parseInt(h.slice(1), 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255, 255];
  }

  // The item's fields from anything (a page entry, a history state, creation options).
  function normalizeFields(o) {
    const src = o && typeof o === 'object' ? o : {};
    const target = normTarget(src.target);
    const preset = presetOf(target, src.sizePreset === undefined ? '96' : src.sizePreset);
    const recipe = src.recipe && typeof src.recipe === 'object'
      ? C.frameRecipes.normalize(src.recipe)
      : Object.assign(C.frameRecipes.defaults('geometric'), { size: preset.w, slice: preset.slice || 24 });
    let tileRecipe;
    if (src.tileRecipe && typeof src.tileRecipe === 'object') {
      tileRecipe = C.tileRecipes.normalize(src.tileRecipe);
    } else {
      const p = target === 'frame' ? presetOf('background', preset.id) : preset;
      tileRecipe = Object.assign(C.tileRecipes.defaults('paper'), { w: p.w, h: p.h });
    }
    const url = typeof src.paintDataUrl === 'string' && src.paintDataUrl ? src.paintDataUrl : null;
    const fields = {
      target,
      sizePreset: preset.id,
      bakeScale: normScale(src.bakeScale),
      name: text(src.name),
      category: text(src.category),
      recipe,
      tileRecipe,
      mode: normMode(src.mode),
      paintDataUrl: url,
    };
    syncSizes(fields);
    return fields;
  }

  // The recipes follow the preset: the frame's size and slice, the tile's width and height.
  function syncSizes(f) {
    const p = presetOf(f.target, f.sizePreset);
    f.recipe = C.frameRecipes.normalize(Object.assign({}, f.recipe, { size: p.w }, p.slice ? { slice: p.slice } : {}));
    f.tileRecipe = C.tileRecipes.normalize(Object.assign({}, f.tileRecipe, { w: p.w, h: p.h }));
  }

  function defaultName(item) {
    if (item.target === 'frame') return item.recipe.label || 'Forge';
    return item.tileRecipe.label || 'Forge';
  }

  function defaultCategory(item) {
    const kind = targetOf(item.target).kind;
    const hint = item.category
      || (item.target === 'frame' ? C.frameRecipes.familyCategory(item.recipe.family) : C.tileRecipes.familyCategory(item.tileRecipe.family));
    const install = C.artInstall;
    if (install && typeof install.resolveCategory === 'function') return install.resolveCategory(kind, hint);
    return item.category || 'default';
  }

  function categoryChoices(item) {
    const install = C.artInstall;
    const list = install && typeof install.categories === 'function' ? install.categories(targetOf(item.target).kind) : [];
    const def = defaultCategory(item);
    return list.length ? list : [{ id: def, label: def }];
  }

  // A stored bitmap is decoded only when its header says a PNG of at most 1,024 a side.
  function storedPngSize(url) {
    if (typeof url !== 'string' || !/^data:image\/png;base64,/.test(url) || !C.imageSniff) return null;
    try {
      const b64 = url.slice(url.indexOf(',') + 1, url.indexOf(',') + 1 + 128).replace(/[^A-Za-z0-9+/]/g, '');
      const bin = global.atob(b64.slice(0, b64.length - (b64.length % 4)));
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i += 1) bytes[i] = bin.charCodeAt(i);
      const s = C.imageSniff.sniff(bytes);
      if (!s || s.mime !== 'image/png' || !(s.w > 0 && s.h > 0)) return null;
      return s.w <= MAX_STORED_SIDE && s.h <= MAX_STORED_SIDE ? { w: s.w, h: s.h } : null;
    } catch (err) {
      return null;
    }
  }

  // ---------------------------------------------------------------------------------------
  // Canvases and the paint bitmap

  const canvasOf = (w, h) => C.artRecipes.makeCanvas(w, h);
  const ctxOf = (canvas) => C.artRecipes.context2d(canvas);

  function blankBitmap(w, h) {
    return { width: w, height: h, data: new Uint8ClampedArray(w * h * 4) };
  }

  function pixelsOf(canvas) {
    const ctx = ctxOf(canvas);
    if (!ctx) return blankBitmap(canvas.width, canvas.height);
    try {
      const img = ctx.getImageData(0, 0, canvas.width, canvas.height);
      return { width: canvas.width, height: canvas.height, data: new Uint8ClampedArray(img.data) };
    } catch (err) {
      return blankBitmap(canvas.width, canvas.height);
    }
  }

  // The bitmap drawn on a canvas of its own size.
  function bitmapCanvas(bitmap, into) {
    const c = into && into.width === bitmap.width && into.height === bitmap.height ? into : canvasOf(bitmap.width, bitmap.height);
    const ctx = ctxOf(c);
    if (!ctx) return c;
    const img = ctx.createImageData(bitmap.width, bitmap.height);
    img.data.set(bitmap.data);
    ctx.putImageData(img, 0, 0);
    return c;
  }

  function resampled(bitmap, w, h) {
    const src = bitmapCanvas(bitmap);
    const out = canvasOf(w, h);
    const ctx = ctxOf(out);
    if (!ctx) return blankBitmap(w, h);
    ctx.imageSmoothingEnabled = true;
    ctx.drawImage(src, 0, 0, w, h);
    return pixelsOf(out);
  }

  // The procedural source at the preset size, cached until its recipe or size changes.
  function sourceCanvas(item) {
    const box = live.get(item);
    const p = presetOf(item.target, item.sizePreset);
    const key = item.target === 'frame'
      ? `f|${JSON.stringify(item.recipe)}|${p.w}|${p.slice}`
      : `t|${JSON.stringify(item.tileRecipe)}|${p.w}x${p.h}`;
    if (box && box.source && box.sourceKey === key) return box.source;
    const canvas = canvasOf(p.w, p.h);
    const ctx = ctxOf(canvas);
    if (ctx) {
      if (item.target === 'frame') C.frameRecipes.draw(ctx, { recipe: item.recipe, size: p.w, slice: p.slice, scale: 1 });
      else C.tileRecipes.draw(ctx, { recipe: item.tileRecipe, w: p.w, h: p.h, scale: 1 });
    }
    if (box) {
      box.source = canvas;
      box.sourceKey = key;
    }
    return canvas;
  }

  function seedFromRecipe(item) {
    const p = presetOf(item.target, item.sizePreset);
    const src = sourceCanvas(item);
    return src.width === p.w && src.height === p.h ? pixelsOf(src) : blankBitmap(p.w, p.h);
  }

  // Sets the bitmap and writes it back to `paintDataUrl`.
  function setBitmap(item, bitmap) {
    const box = live.get(item);
    if (!box) return;
    box.bitmap = bitmap;
    box.bitmapCanvas = bitmapCanvas(bitmap, box.bitmapCanvas);
    box.bitmapDirty = true;
    flushPaint(item);
  }

  function flushPaint(item) {
    const box = live.get(item);
    if (!box || !box.bitmap || !box.bitmapDirty) return;
    box.bitmapCanvas = bitmapCanvas(box.bitmap, box.bitmapCanvas);
    let url = null;
    try {
      url = box.bitmapCanvas.toDataURL('image/png');
    } catch (err) {
      url = null;
    }
    if (typeof url === 'string' && url.startsWith('data:image/png')) {
      item.paintDataUrl = url;
      box.bitmapUrl = url;
    }
    box.bitmapDirty = false;
  }

  // Loads `paintDataUrl` into the bitmap at the preset size; a newer load wins.
  function loadStored(item) {
    const box = live.get(item);
    const url = item.paintDataUrl;
    const p = presetOf(item.target, item.sizePreset);
    box.loading = url;
    if (!storedPngSize(url)) {
      box.loading = null;
      setBitmap(item, seedFromRecipe(item));
      return;
    }
    const img = new global.Image();
    const done = (ok) => {
      if (box.loading !== url || live.get(item) !== box) return;
      box.loading = null;
      if (ok) {
        const c = canvasOf(p.w, p.h);
        const ctx = ctxOf(c);
        if (ctx) {
          ctx.imageSmoothingEnabled = true;
          ctx.drawImage(img, 0, 0, p.w, p.h);
        }
        box.bitmap = pixelsOf(c);
        box.bitmapCanvas = bitmapCanvas(box.bitmap, box.bitmapCanvas);
        box.bitmapUrl = url;
        box.bitmapDirty = false;
      } else if (!box.bitmap) {
        box.bitmap = blankBitmap(p.w, p.h);
        box.bitmapCanvas = bitmapCanvas(box.bitmap, box.bitmapCanvas);
        box.bitmapUrl = url;
      } else {
        // Undecodable: the old buffer stays, and is what the next flush writes.
        box.bitmapUrl = url;
      }
      scheduleRender(item);
    };
    img.onload = () => done(true);
    img.onerror = () => done(false);
    img.src = url;
  }

  // Makes sure the bitmap matches the preset: kept, resampled, loaded or seeded.
  function ensureBitmap(item) {
    const box = live.get(item);
    if (!box) return null;
    const p = presetOf(item.target, item.sizePreset);
    if (box.loading) return box.bitmap && box.bitmap.width === p.w && box.bitmap.height === p.h ? box.bitmap : null;
    if (item.paintDataUrl && box.bitmapUrl !== item.paintDataUrl) {
      loadStored(item);
      return box.loading ? null : box.bitmap;
    }
    if (box.bitmap && box.bitmap.width === p.w && box.bitmap.height === p.h) return box.bitmap;
    if (box.bitmap) setBitmap(item, resampled(box.bitmap, p.w, p.h));
    else setBitmap(item, seedFromRecipe(item));
    return box.bitmap;
  }

  // ---------------------------------------------------------------------------------------
  // State and history

  function fieldsOf(item) {
    const out = {};
    STATE_KEYS.forEach((k) => { out[k] = clone(item[k]); });
    return out;
  }

  function stateOf(item) {
    if (item.mode === 'paint') flushPaint(item);
    return fieldsOf(item);
  }

  function pushState(item, before) {
    if (!before || C.state.isUndoRedoing || !fn('pushUndo')) return false;
    const after = stateOf(item);
    if (JSON.stringify(before) === JSON.stringify(after)) return false;
    return C.pushUndo({ type: 'forgeState', itemId: item.id, oldState: before, newState: after });
  }

  // One change with history: state before, the change, one record, then the box again.
  function change(item, apply, options) {
    const o = options || {};
    const before = stateOf(item);
    apply();
    pushState(item, before);
    afterChange(item, o.inspector);
  }

  function afterChange(item, inspector) {
    buildControls(item);
    scheduleRender(item);
    markDirty();
    if (inspector) refreshInspector();
  }

  function applyForgeState(item, state) {
    const box = live.get(item);
    abandonStroke(item);
    const f = normalizeFields(state);
    Object.assign(item, f);
    if (box) {
      box.source = null;
      box.sourceKey = '';
      box.bitmapUrl = null;
      box.loading = null;
      if (!item.paintDataUrl) box.bitmap = null;
      if (item.mode === 'paint' || item.paintDataUrl) ensureBitmap(item);
    }
    buildControls(item);
    scheduleRender(item);
    markDirty();
  }

  // A recipe change: live edits without history, one record for a committed edit.
  function recipeSetter(field, startKey, normalize) {
    return (item, rec, options) => {
      const o = options || {};
      const start = o.fromEdit && item[startKey] ? item[startKey] : null;
      const before = start || (o.undo || o.fromEdit ? stateOf(item) : null);
      item[field] = normalize(rec);
      syncSizes(item);
      if (o.fromEdit || o.undo) {
        item[startKey] = null;
        pushState(item, before);
      }
      buildControls(item);
      scheduleRender(item);
      markDirty();
    };
  }
  const setRecipe = recipeSetter('recipe', '_recipeEditStart', (r) => C.frameRecipes.normalize(r));
  const setTileRecipe = recipeSetter('tileRecipe', '_tileEditStart', (r) => C.tileRecipes.normalize(r));

  function setTarget(item, target) {
    const t = normTarget(target);
    if (t === item.target) return;
    change(item, () => {
      const presetId = item.sizePreset;
      item.target = t;
      item.sizePreset = presetOf(t, presetId).id;
      item.category = '';
      syncSizes(item);
      resampleIfPainted(item);
    }, { inspector: true });
  }

  function setSizePreset(item, id) {
    const p = presetOf(item.target, id);
    if (p.id === item.sizePreset) return;
    change(item, () => {
      item.sizePreset = p.id;
      syncSizes(item);
      resampleIfPainted(item);
    }, { inspector: true });
  }

  // A painted bitmap follows the preset: resampled now, or loaded at the new size.
  function resampleIfPainted(item) {
    const box = live.get(item);
    if (box && (box.bitmap || item.paintDataUrl)) ensureBitmap(item);
  }

  function setMode(item, mode) {
    const m = normMode(mode);
    if (m === item.mode) return;
    change(item, () => {
      if (item.mode === 'paint') flushPaint(item);
      item.mode = m;
      if (m === 'paint') ensureBitmap(item);
    }, { inspector: true });
  }

  // ---------------------------------------------------------------------------------------
  // Painting

  function abandonStroke(item) {
    const box = live.get(item);
    if (!box || !box.stroke) return;
    const canvas = box.canvas;
    try { canvas.releasePointerCapture(box.stroke.pointerId); } catch (err) { /* already released */ }
    box.stroke = null;
    box.bitmapDirty = true;
    flushPaint(item);
  }

  function paintLayout(item) {
    return item.target === 'frame' ? 'fit' : 'wrap3';
  }

  function pointOf(item, e) {
    const box = live.get(item);
    const r = box.canvas.getBoundingClientRect();
    const bm = box.bitmap;
    return C.forgePaint.previewToSource(e.clientX - r.left, e.clientY - r.top, r.width, r.height, bm.width, bm.height, paintLayout(item));
  }

  function brushOf(item) {
    return {
      radius: item.brushSize / 2,
      rgba: item.brushTool === 'eraser' ? [0, 0, 0, 0, true] : brushRgba(item.brushColor),
      wrap: item.target !== 'frame',
    };
  }

  function paintTo(item, pt) {
    const box = live.get(item);
    const s = box.stroke;
    const b = brushOf(item);
    if (!pt) {
      s.last = null;
      return;
    }
    let next = pt;
    if (s.last && b.wrap) {
      // A jump of more than half a tile crossed the seam: continue on the near side.
      const W = box.bitmap.width;
      const H = box.bitmap.height;
      let { x, y } = pt;
      if (x - s.last.x > W / 2) x -= W;
      else if (s.last.x - x > W / 2) x += W;
      if (y - s.last.y > H / 2) y -= H;
      else if (s.last.y - y > H / 2) y += H;
      next = { x, y };
    }
    if (s.last) C.forgePaint.stroke(box.bitmap, s.last.x, s.last.y, next.x, next.y, b.radius, b.rgba, b.wrap);
    else C.forgePaint.stamp(box.bitmap, pt.x, pt.y, b.radius, b.rgba, b.wrap);
    s.last = pt;
    box.bitmapDirty = true;
    box.canvasStale = true;
    scheduleRender(item);
  }

  function wirePainting(item, canvas) {
    canvas.addEventListener('pointerdown', (e) => {
      if (item.mode !== 'paint' || e.button !== 0) return;
      e.preventDefault();
      e.stopPropagation();
      const box = live.get(item);
      if (!ensureBitmap(item)) return;
      box.stroke = { before: stateOf(item), last: null, pointerId: e.pointerId };
      try { canvas.setPointerCapture(e.pointerId); } catch (err) { /* capture is a nicety */ }
      paintTo(item, pointOf(item, e));
    });
    canvas.addEventListener('pointermove', (e) => {
      const box = live.get(item);
      if (!box || !box.stroke || box.stroke.pointerId !== e.pointerId) return;
      const events = typeof e.getCoalescedEvents === 'function' ? e.getCoalescedEvents() : [];
      (events.length ? events : [e]).forEach((ev) => paintTo(item, pointOf(item, ev)));
    });
    const release = (e) => {
      const box = live.get(item);
      if (!box || !box.stroke || box.stroke.pointerId !== e.pointerId) return;
      const before = box.stroke.before;
      box.stroke = null;
      box.bitmapDirty = true;
      flushPaint(item);
      pushState(item, before);
      markDirty();
    };
    canvas.addEventListener('pointerup', release);
    canvas.addEventListener('pointercancel', release);
  }

  // ---------------------------------------------------------------------------------------
  // The preview

  function scheduleRender(item) {
    const box = live.get(item);
    if (!box || box.frame) return;
    const run = () => {
      box.frame = 0;
      if (live.get(item) === box) renderPreview(item);
    };
    if (typeof global.requestAnimationFrame === 'function') box.frame = global.requestAnimationFrame(run);
    else box.frame = global.setTimeout(run, 16);
  }

  function nineSlice(ctx, src, slice, W, H, fill) {
    const sw = src.width;
    const sh = src.height;
    const s = Math.min(slice, sw / 2, sh / 2);
    const d = Math.min(slice * (global.devicePixelRatio || 1), W / 2, H / 2);
    const xs = [[0, s, 0, d], [s, sw - 2 * s, d, W - 2 * d], [sw - s, s, W - d, d]];
    const ys = [[0, s, 0, d], [s, sh - 2 * s, d, H - 2 * d], [sh - s, s, H - d, d]];
    ys.forEach((y, j) => xs.forEach((x, i) => {
      if (i === 1 && j === 1 && !fill) return;
      if (x[1] <= 0 || y[1] <= 0 || x[3] <= 0 || y[3] <= 0) return;
      ctx.drawImage(src, x[0], y[0], x[1], y[1], x[2], y[2], x[3], y[3]);
    }));
  }

  // Cells on whole device pixels, so no hairline shows between them.
  function repeat3(ctx, src, W, H) {
    const at = (n, size) => Math.round((n * size) / 3);
    for (let j = 0; j < 3; j += 1) {
      for (let i = 0; i < 3; i += 1) ctx.drawImage(src, at(i, W), at(j, H), at(i + 1, W) - at(i, W), at(j + 1, H) - at(j, H));
    }
  }

  function renderPreview(item) {
    const box = live.get(item);
    const canvas = box.canvas;
    const dpr = global.devicePixelRatio || 1;
    const cssW = box.preview.clientWidth;
    const cssH = box.preview.clientHeight;
    const W = Math.max(1, Math.round(cssW * dpr));
    const H = Math.max(1, Math.round(cssH * dpr));
    if (canvas.width !== W) canvas.width = W;
    if (canvas.height !== H) canvas.height = H;
    const ctx = ctxOf(canvas);
    if (!ctx) return;
    ctx.clearRect(0, 0, W, H);
    const frame = item.target === 'frame';
    if (item.mode === 'paint') {
      const bm = ensureBitmap(item);
      // Stamps land in the bitmap; its canvas catches up once per frame.
      if (bm && (box.canvasStale || !box.bitmapCanvas)) box.bitmapCanvas = bitmapCanvas(bm, box.bitmapCanvas);
      box.canvasStale = false;
      if (!bm) return;
      ctx.imageSmoothingEnabled = false;
      if (frame) {
        const f = C.forgePaint.fitRect(W, H, bm.width, bm.height);
        ctx.drawImage(box.bitmapCanvas, f.x, f.y, f.w, f.h);
      } else {
        repeat3(ctx, box.bitmapCanvas, W, H);
      }
      return;
    }
    const src = sourceCanvas(item);
    ctx.imageSmoothingEnabled = true;
    if (frame) nineSlice(ctx, src, presetOf(item.target, item.sizePreset).slice || 24, W, H, item.recipe.fill);
    else repeat3(ctx, src, W, H);
  }

  // ---------------------------------------------------------------------------------------
  // Install

  function installPicture(item, scale) {
    const p = presetOf(item.target, item.sizePreset);
    const target = item.target;
    if (item.mode === 'paint') {
      const box = live.get(item);
      if (!ensureBitmap(item)) return null;
      flushPaint(item);
      const url = C.forgePaint.scaleCanvas(bitmapCanvas(box.bitmap), scale);
      const extra = {};
      if (target === 'frame') Object.assign(extra, { slice: (p.slice || 24) * scale, fill: false, outset: false, scale, bakeScale: scale });
      else if (target === 'background') extra.tile = true;
      else if (target === 'fill') Object.assign(extra, { scale: 1, opacity: 100 });
      return { url, extra };
    }
    if (target === 'frame') {
      const rec = C.frameRecipes.normalize(item.recipe);
      return {
        url: C.frameRecipes.bakeDataUrl(rec, scale),
        extra: { slice: rec.slice * scale, fill: rec.fill, outset: rec.outset, scale, bakeScale: scale, recipe: rec },
      };
    }
    const tile = C.tileRecipes.normalize(Object.assign({}, item.tileRecipe, { w: p.w, h: p.h }));
    const extra = {};
    if (target === 'background') extra.tile = true;
    else if (target === 'fill') Object.assign(extra, { scale: 1, opacity: 100 });
    return { url: C.tileRecipes.bakeDataUrl(tile, scale), extra };
  }

  async function installArt(item) {
    const install = C.artInstall;
    if (!install || typeof install.save !== 'function') {
      toast('Art install is unavailable', 'error');
      return null;
    }
    const box = live.get(item);
    const typed = box && box.nameInput ? box.nameInput.value.trim() : '';
    const label = typed || item.name || defaultName(item);
    const category = (box && box.categorySelect && box.categorySelect.value) || defaultCategory(item);
    item.name = label;
    item.category = category;
    markDirty();
    const kind = targetOf(item.target).kind;
    const scale = item.bakeScale;
    // Only this item's own last file of the same label is written over; anything else gets a
    // name of its own from the installer.
    const last = box && box.lastInstall;
    const again = Boolean(last && last.label === label && last.kind === kind && last.category === category);
    let out = null;
    try {
      const pic = installPicture(item, scale);
      const url = pic && pic.url;
      if (typeof url !== 'string' || url.indexOf(',') < 0) {
        toast('Install failed', 'error');
        return null;
      }
      out = await install.save(Object.assign({
        kind,
        category,
        name: again ? last.name : label,
        label,
        overwrite: again,
        pngBase64: url.slice(url.indexOf(',') + 1),
      }, pic.extra));
    } catch (err) {
      out = { ok: false, error: '' };
    }
    if (!out || !out.ok) {
      toast(out && out.error ? out.error : 'Install failed', 'error');
      return out;
    }
    if (box) box.lastInstall = { label, kind, category: out.category, name: out.name };
    buildControls(item);
    toast(`Installed "${label}"`, 'success');
    return out;
  }

  // ---------------------------------------------------------------------------------------
  // The box

  function el(tag, cls, txt) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (txt !== undefined) e.textContent = txt;
    return e;
  }

  const stopPress = (node) => ['pointerdown', 'mousedown', 'click', 'dblclick'].forEach((type) => {
    node.addEventListener(type, (e) => e.stopPropagation());
  });

  function choiceRow(label, choices, current, onPick, cls) {
    const r = el('div', `fg-row ${cls}`);
    r.appendChild(el('span', 'fg-label', label));
    choices.forEach((c) => {
      const b = el('button', 'fg-choice', c.label);
      b.type = 'button';
      b.dataset.value = String(c.id);
      b.classList.toggle('active', String(c.id) === String(current));
      b.addEventListener('click', () => onPick(c.id));
      r.appendChild(b);
    });
    return r;
  }

  // The tool bar rows and the footer's values, built again after each change.
  function buildControls(item) {
    const box = live.get(item);
    if (!box) return;
    const bar = box.toolbar;
    bar.textContent = '';
    bar.appendChild(choiceRow('Source', SOURCES, item.mode, (m) => item.setMode(m), 'fg-row-source'));
    bar.appendChild(choiceRow('Target', TARGETS, item.target, (t) => item.setTarget(t), 'fg-row-target'));
    bar.appendChild(choiceRow('Size', presetsFor(item.target).map((p) => ({ id: p.id, label: p.id })), item.sizePreset,
      (id) => item.setSizePreset(id), 'fg-row-size'));
    bar.appendChild(choiceRow('Bake', SCALES.map((s) => ({ id: s, label: `${s}x` })), item.bakeScale,
      (s) => item.setBakeScale(s), 'fg-row-bake'));
    if (doc.activeElement !== box.nameInput) box.nameInput.value = item.name || defaultName(item);
    const sel = box.categorySelect;
    sel.textContent = '';
    const current = defaultCategory(item);
    categoryChoices(item).forEach((c) => {
      const o = el('option', '', c.label);
      o.value = c.id;
      sel.appendChild(o);
    });
    sel.value = current;
    box.canvas.classList.toggle('fg-painting', item.mode === 'paint');
  }

  function buildBox(item, wrapper) {
    const root = el('div', 'fg-box');
    const toolbar = el('div', 'fg-toolbar');
    const preview = el('div', 'fg-preview');
    const canvas = el('canvas', 'fg-canvas');
    preview.appendChild(canvas);
    const footer = el('div', 'fg-footer');
    const nameInput = el('input', 'fg-name');
    nameInput.type = 'text';
    nameInput.placeholder = 'Name';
    const categorySelect = el('select', 'fg-category');
    const installBtn = el('button', 'fg-install', 'Install');
    installBtn.type = 'button';
    footer.appendChild(nameInput);
    footer.appendChild(categorySelect);
    footer.appendChild(installBtn);
    root.appendChild(toolbar);
    root.appendChild(preview);
    root.appendChild(footer);
    wrapper.appendChild(root);
    [toolbar, footer].forEach(stopPress);
    ['mousedown', 'click', 'dblclick'].forEach((type) => preview.addEventListener(type, (e) => e.stopPropagation()));
    preview.addEventListener('pointerdown', (e) => e.stopPropagation());
    nameInput.addEventListener('change', () => item.setName(nameInput.value));
    nameInput.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') nameInput.blur();
    });
    categorySelect.addEventListener('change', () => item.setCategory(categorySelect.value));
    installBtn.addEventListener('click', () => { item.installArt(); });
    const box = {
      root, toolbar, preview, canvas, nameInput, categorySelect,
      bitmap: null, bitmapCanvas: null, bitmapUrl: null, bitmapDirty: false, loading: null,
      source: null, sourceKey: '', stroke: null, canvasStale: false, frame: 0, observer: null, unregister: null, lastInstall: null,
    };
    live.set(item, box);
    wirePainting(item, canvas);
    if (typeof global.ResizeObserver === 'function') {
      box.observer = new global.ResizeObserver(() => scheduleRender(item));
      box.observer.observe(preview);
    }
    return box;
  }

  function attachMethods(item) {
    Object.assign(item, {
      getRecipe: () => clone(item.recipe),
      getTileRecipe: () => clone(item.tileRecipe),
      getSourceSize: () => presetOf(item.target, item.sizePreset).w,
      getSliceValue: () => presetOf(item.target, item.sizePreset).slice || 24,
      setTarget: (t) => setTarget(item, t),
      setSizePreset: (id) => setSizePreset(item, id),
      setBakeScale: (s) => {
        const v = normScale(s);
        if (v !== item.bakeScale) change(item, () => { item.bakeScale = v; });
      },
      setMode: (m) => setMode(item, m),
      setBrushTool: (t) => { item.brushTool = t === 'eraser' ? 'eraser' : 'pen'; },
      setBrushColor: (c) => { item.brushColor = typeof c === 'string' ? c : BRUSH.color; },
      setBrushSize: (v) => { item.brushSize = normBrushSize(v); },
      clearPaint: () => change(item, () => {
        const p = presetOf(item.target, item.sizePreset);
        setBitmap(item, blankBitmap(p.w, p.h));
      }),
      paintFromRecipe: () => change(item, () => setBitmap(item, seedFromRecipe(item))),
      setName: (v) => {
        const name = text(v).trim();
        if (name !== item.name) change(item, () => { item.name = name; });
      },
      setCategory: (v) => {
        const cat = text(v);
        if (cat !== item.category) change(item, () => { item.category = cat; });
      },
      beginRecipeEdit: () => { if (!item._recipeEditStart) item._recipeEditStart = stateOf(item); },
      beginTileRecipeEdit: () => { if (!item._tileEditStart) item._tileEditStart = stateOf(item); },
      setRecipe: (rec, o) => setRecipe(item, rec, o),
      setTileRecipe: (rec, o) => setTileRecipe(item, rec, o),
      applyForgeState: (state) => applyForgeState(item, state),
      installArt: () => installArt(item),
      flushForgePaint: () => flushPaint(item),
      _beforeUndoRedo: () => {
        abandonStroke(item);
        flushPaint(item);
      },
    });
  }

  function build(x, y, w, h, opts, id) {
    const o = opts && typeof opts === 'object' ? opts : {};
    const width = Number(w) >= 160 ? Number(w) : DEFAULT_SIZE.w;
    const height = Number(h) >= 200 ? Number(h) : DEFAULT_SIZE.h;
    const wrapper = C.createSelectableWrapper(x, y, Math.max(MIN_SIZE.w, width), Math.max(MIN_SIZE.h, height));
    wrapper.classList.add('fg-item');
    if (C.dom && C.dom.fileLayer) C.dom.fileLayer.appendChild(wrapper);
    const fields = normalizeFields(o);
    const item = C.registerSelectable(wrapper, TYPE, Object.assign(fields, {
      brushTool: o.brushTool === 'eraser' ? 'eraser' : BRUSH.tool,
      brushColor: typeof o.brushColor === 'string' ? o.brushColor : BRUSH.color,
      brushSize: o.brushSize === undefined ? BRUSH.size : normBrushSize(o.brushSize),
      _recipeEditStart: null,
      _tileEditStart: null,
    }), id);
    attachMethods(item);
    const box = buildBox(item, wrapper);
    if (fn('registerDuzurIzu')) {
      const off = C.registerDuzurIzu(wrapper, { kind: TYPE, item, interior: INTERIOR.slice() });
      box.unregister = typeof off === 'function' ? off : null;
    }
    buildControls(item);
    if (item.mode === 'paint') ensureBitmap(item);
    scheduleRender(item);
    return item;
  }

  C.FORGE_DEFAULT_SIZE = Object.freeze({ w: DEFAULT_SIZE.w, h: DEFAULT_SIZE.h });

  C.createForge = function createForge(x, y, w, h, opts, id) {
    const item = build(x, y, w, h, opts, id);
    markDirty();
    if (fn('pushUndo') && fn('snapshotItem') && !C.state.isUndoRedoing) C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    return item;
  };

  function cleanup(item) {
    const box = live.get(item);
    if (!box) return;
    abandonStroke(item);
    if (box.observer) box.observer.disconnect();
    if (box.frame) {
      if (typeof global.cancelAnimationFrame === 'function') global.cancelAnimationFrame(box.frame);
      global.clearTimeout(box.frame);
    }
    box.frame = 0;
    if (box.unregister) {
      try { box.unregister(); } catch (err) { console.error('Vantrel: forge unregister failed', err); }
    }
    live.delete(item);
  }

  C.registerItemType(TYPE, {
    minSize: MIN_SIZE,
    freeResize: true,
    serialize(item, entry) {
      flushPaint(item);
      entry.target = item.target;
      entry.sizePreset = item.sizePreset || '96';
      entry.bakeScale = item.bakeScale;
      entry.name = item.name;
      entry.category = item.category;
      entry.recipe = item.recipe ? clone(item.recipe) : null;
      entry.tileRecipe = item.tileRecipe ? clone(item.tileRecipe) : null;
      entry.mode = item.mode;
      entry.paintDataUrl = item.paintDataUrl || null;
    },
    deserialize(entry) {
      return build(entry.x, entry.y, entry.w, entry.h, entry, entry.id);
    },
    cleanup,
    onResize: (item) => scheduleRender(item),
  });

  function replay(which) {
    return (r) => {
      const item = r && fn('findItemById') ? C.findItemById(r.itemId) : null;
      if (!item || item.type !== TYPE || !r[which]) return;
      item.applyForgeState(r[which]);
    };
  }
  C.registerUndoType('forgeState', { undo: replay('oldState'), redo: replay('newState') });

  C.forge = { TARGETS, FRAME_PRESETS, TILE_PRESETS, BACKGROUND_PRESETS, presetsFor, presetOf, normalizeFields, brushRgba, storedPngSize };
})(window.Vantrel, window);
