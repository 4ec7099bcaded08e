/*
 * The "Photo slice" panel of the Ridudav inspector: C.photoSliceUi.mount (body, item) draws
 * the source photo with its crop, inset guides and sample ticks on a 260 x 180 preview where
 * they are dragged, shows the bake live as a real item frame, and offers "Snap Crop to
 * Content", the lock and fill boxes, the slice slider, the screen thickness and "Save as Item
 * Frame". `signature` (item) tells the inspector when to build the panel again. The hit test
 * and the drag rules are pure (`hitTest`, `dragTo`, `layout`).
 *
 * Also C.frameRecipeUi.saveItemFrame (item): bakes an item's frame at its bake scale (its
 * frame recipe through C.frameRecipes, else its photo) and saves it with C.artInstall into
 * the data folder's frames art.
 * Needs photo-slice.js, art-install.js, item-skins.js; looks up C.showToast and
 * C.frameRecipes when used.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const PS = () => C.photoSlice;
  const VIEW = { w: 260, h: 180 };
  const HANDLE = 8;
  const BAND = 10;
  const FRAME_BAKE_GAP = 100;
  const TICK = { len: 12, width: 2 };
  const SLIDER = { min: 8, max: 128 };
  const BLUE = '#7ec8ff';
  const HINT = 'Load the source photo, then snap crop and drag the inset guides. Corners stay native when insets are locked.';
  const toast = (msg, type) => { if (typeof C.showToast === 'function') C.showToast(msg, { type: type || 'info' }); };

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function signature(item) {
    const p = item && (typeof item.getPhoto === 'function' ? item.getPhoto() : item.photo);
    if (!p) return '0';
    const scale = Math.min(3, Math.max(1, Math.round(Number(item.bakeScale) || 1)));
    return [p.src ? '1' : '0', p.lockInsets === false ? '0' : '1', p.fill === true ? '1' : '0', String(scale)].join('|');
  }

  // Where the photo sits in the preview: scale and offset of the fitted, centred picture.
  function layout(p) {
    const n = PS().normalize(p);
    const scale = Math.min(VIEW.w / n.srcW, VIEW.h / n.srcH);
    return { scale, ox: (VIEW.w - n.srcW * scale) / 2, oy: (VIEW.h - n.srcH * scale) / 2 };
  }

  const near = (a, b, tol) => Math.abs(a - b) <= tol;

  // What a press at `pt` (photo pixels) takes hold of; `tol` is the hit band in photo pixels.
  function hitTest(p, pt, tol) {
    const n = PS().normalize(p);
    const c = n.crop;
    const t = tol === undefined ? BAND : tol;
    const corners = [['tl', c.x, c.y], ['tr', c.x + c.w, c.y], ['bl', c.x, c.y + c.h], ['br', c.x + c.w, c.y + c.h]];
    for (const [id, x, y] of corners) if (near(pt.x, x, t) && near(pt.y, y, t)) return { kind: 'corner', id };
    const regions = PS().regions(n);
    for (const side of ['t', 'b', 'l', 'r']) {
      const r = regions.find((g) => g.id === side).src;
      if (pt.x >= r.x - t && pt.x <= r.x + r.w + t && pt.y >= r.y - t && pt.y <= r.y + r.h + t) return { kind: 'sample', id: side };
    }
    const inX = pt.x >= c.x && pt.x <= c.x + c.w;
    const inY = pt.y >= c.y && pt.y <= c.y + c.h;
    if (inY && near(pt.x, c.x + n.insets.l, t)) return { kind: 'inset', id: 'l' };
    if (inY && near(pt.x, c.x + c.w - n.insets.r, t)) return { kind: 'inset', id: 'r' };
    if (inX && near(pt.y, c.y + n.insets.t, t)) return { kind: 'inset', id: 't' };
    if (inX && near(pt.y, c.y + c.h - n.insets.b, t)) return { kind: 'inset', id: 'b' };
    if (inX && inY) return { kind: 'move', id: 'crop' };
    return null;
  }

  // The record after dragging `hit` from `from` to `to` (photo pixels), starting at `start`.
  function dragTo(start, hit, from, to) {
    const n = PS().normalize(start);
    const c = n.crop;
    const next = PS().copy(n);
    if (start && typeof start.label === 'string') next.label = start.label;
    if (!hit) return next;
    if (hit.kind === 'move') {
      // A moved crop keeps its size and stops at the photo's edges.
      next.crop.x = Math.min(Math.max(0, Math.round(c.x + to.x - from.x)), n.srcW - c.w);
      next.crop.y = Math.min(Math.max(0, Math.round(c.y + to.y - from.y)), n.srcH - c.h);
    } else if (hit.kind === 'corner') {
      const fx = hit.id[1] === 'l' ? c.x + c.w : c.x;
      const fy = hit.id[0] === 't' ? c.y + c.h : c.y;
      const x0 = Math.round(Math.min(fx, to.x));
      const y0 = Math.round(Math.min(fy, to.y));
      next.crop = { x: x0, y: y0, w: Math.round(Math.max(fx, to.x)) - x0, h: Math.round(Math.max(fy, to.y)) - y0 };
    } else if (hit.kind === 'inset') {
      const d = { t: to.y - c.y, b: c.y + c.h - to.y, l: to.x - c.x, r: c.x + c.w - to.x }[hit.id];
      const v = Math.max(1, Math.round(d));
      if (n.lockInsets) {
        next.slice = v;
        next.insets = { t: v, r: v, b: v, l: v };
      } else {
        next.insets[hit.id] = v;
      }
    } else if (hit.kind === 'sample') {
      const ins = n.insets;
      const innerW = Math.max(1, c.w - ins.l - ins.r);
      const innerH = Math.max(1, c.h - ins.t - ins.b);
      next.sample[hit.id] = hit.id === 't' || hit.id === 'b'
        ? (to.x - (c.x + ins.l)) / Math.max(1, innerW - n.stripPx)
        : (to.y - (c.y + ins.t)) / Math.max(1, innerH - n.stripPx);
    }
    const out = PS().normalize(next);
    if (typeof next.label === 'string') out.label = next.label;
    return out;
  }

  // ---------------------------------------------------------------------------------------
  // Drawing

  // The photo as the preview shows it, scaled once: a large photo is not scaled down again on
  // every redraw while a guide is dragged.
  const fitted = new WeakMap(); // image -> { w, h, canvas }
  function previewImage(image, w, h) {
    const doc = global.document;
    const iw = image.naturalWidth || image.width;
    if (!doc || !(iw > w * 2)) return image;
    const rw = Math.max(1, Math.round(w));
    const rh = Math.max(1, Math.round(h));
    const hit = fitted.get(image);
    if (hit && hit.w === rw && hit.h === rh) return hit.canvas;
    const c = doc.createElement('canvas');
    c.width = rw;
    c.height = rh;
    const ctx = c.getContext && c.getContext('2d');
    if (!ctx) return image;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(image, 0, 0, rw, rh);
    fitted.set(image, { w: rw, h: rh, canvas: c });
    return c;
  }

  function draw(canvas, p, image) {
    const ctx = canvas.getContext && canvas.getContext('2d');
    if (!ctx) return;
    const n = PS().normalize(p);
    const { scale, ox, oy } = layout(n);
    const X = (x) => ox + x * scale;
    const Y = (y) => oy + y * scale;
    ctx.setLineDash([]);
    ctx.fillStyle = '#1a1c20';
    ctx.fillRect(0, 0, VIEW.w, VIEW.h);
    if (image) ctx.drawImage(previewImage(image, n.srcW * scale, n.srcH * scale), ox, oy, n.srcW * scale, n.srcH * scale);
    const c = n.crop;
    const cx = X(c.x);
    const cy = Y(c.y);
    const cw = c.w * scale;
    const ch = c.h * scale;
    ctx.fillStyle = 'rgba(0,0,0,0.45)';
    ctx.fillRect(0, 0, VIEW.w, cy);
    ctx.fillRect(0, cy + ch, VIEW.w, VIEW.h - cy - ch);
    ctx.fillRect(0, cy, cx, ch);
    ctx.fillRect(cx + cw, cy, VIEW.w - cx - cw, ch);
    ctx.strokeStyle = BLUE;
    ctx.lineWidth = 1;
    ctx.strokeRect(cx + 0.5, cy + 0.5, cw - 1, ch - 1);
    ctx.setLineDash([4, 3]);
    ctx.strokeStyle = 'rgba(126,200,255,0.7)';
    const line = (x0, y0, x1, y1) => { ctx.beginPath(); ctx.moveTo(x0, y0); ctx.lineTo(x1, y1); ctx.stroke(); };
    line(X(c.x + n.insets.l), cy, X(c.x + n.insets.l), cy + ch);
    line(X(c.x + c.w - n.insets.r), cy, X(c.x + c.w - n.insets.r), cy + ch);
    line(cx, Y(c.y + n.insets.t), cx + cw, Y(c.y + n.insets.t));
    line(cx, Y(c.y + c.h - n.insets.b), cx + cw, Y(c.y + c.h - n.insets.b));
    ctx.setLineDash([]);
    ctx.fillStyle = '#ffe08a';
    PS().regions(n).forEach((r) => {
      const s = r.src;
      const mx = X(s.x + s.w / 2);
      const my = Y(s.y + s.h / 2);
      if (r.id === 't' || r.id === 'b') ctx.fillRect(mx - TICK.width / 2, my - TICK.len / 2, TICK.width, TICK.len);
      else if (r.id === 'l' || r.id === 'r') ctx.fillRect(mx - TICK.len / 2, my - TICK.width / 2, TICK.len, TICK.width);
    });
    ctx.fillStyle = BLUE;
    [[cx, cy], [cx + cw, cy], [cx, cy + ch], [cx + cw, cy + ch]].forEach(([x, y]) => {
      ctx.fillRect(x - HANDLE / 2, y - HANDLE / 2, HANDLE, HANDLE);
    });
  }

  // ---------------------------------------------------------------------------------------
  // The panel

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function row(body, label, control) {
    const r = el('label', 'ts-row ps-row');
    r.appendChild(el('span', 'ts-label', label));
    r.appendChild(control);
    body.appendChild(r);
    return r;
  }

  const photoOf = (item) => (typeof item.getPhoto === 'function' ? item.getPhoto() : item.photo);

  function commit(item, rec) {
    item.beginPhotoEdit();
    item.setPhoto(rec, { undo: true, fromEdit: true });
  }

  function mount(body, item) {
    const panel = el('div', 'ps-panel');
    body.appendChild(panel);
    ['pointerdown', 'mousedown'].forEach((type) => panel.addEventListener(type, (e) => e.stopPropagation()));
    panel.appendChild(el('div', 'ps-heading', 'Photo slice'));
    const photo = photoOf(item);
    const api = { sync() {} };
    body.rdPanel = api;
    if (!photo || !photo.src) {
      panel.appendChild(el('div', 'ps-hint', HINT));
      return api;
    }

    const canvas = el('canvas', 'ps-preview');
    canvas.width = VIEW.w;
    canvas.height = VIEW.h;
    panel.appendChild(canvas);
    const frameHost = el('div', 'ps-frame-preview');
    panel.appendChild(frameHost);
    panel.appendChild(el('div', 'ps-caption', 'On a text box, at this Screen thickness.'));

    const snap = el('button', 'iw-action-btn ps-snap', 'Snap Crop to Content');
    snap.type = 'button';
    snap.title = 'Find the molding: crop to the object, then slice on its opening';
    panel.appendChild(snap);

    const lock = el('input', 'ps-lock');
    lock.type = 'checkbox';
    row(panel, 'Lock insets (native corners)', lock);
    const fill = el('input', 'ps-fill');
    fill.type = 'checkbox';
    row(panel, 'Sample center fill', fill);
    const slider = el('input', 'ps-slice');
    slider.type = 'range';
    slider.min = String(SLIDER.min);
    slider.max = String(SLIDER.max);
    slider.step = '1';
    const sliceValue = el('span', 'ps-slice-value');
    const sliderWrap = el('span', 'ps-slider-wrap');
    sliderWrap.appendChild(slider);
    sliderWrap.appendChild(sliceValue);
    row(panel, 'Inset / slice', sliderWrap);

    const thick = el('span', 'ps-thickness');
    [1, 2, 3].forEach((v) => {
      const b = el('button', 'iw-action-btn ps-scale', `${v}x`);
      b.type = 'button';
      b.dataset.scale = String(v);
      b.addEventListener('click', () => {
        item.setBakeScale(v);
        if (typeof C.refreshInfoWindow === 'function') C.refreshInfoWindow();
      });
      thick.appendChild(b);
    });
    row(panel, 'Screen thickness', thick);

    const name = el('input', 'ts-title-input sl-gen-name');
    name.type = 'text';
    name.placeholder = 'Frame name';
    name.value = typeof photo.label === 'string' ? photo.label : '';
    row(panel, 'Name', name);
    const cat = el('select', 'sl-gen-cat');
    C.artInstall.categories('frames').forEach((c) => {
      const o = el('option', '', c.label);
      o.value = c.id;
      cat.appendChild(o);
    });
    row(panel, 'Category', cat);
    const save = el('button', 'iw-action-btn ps-save', 'Save as Item Frame');
    save.type = 'button';
    save.title = 'Bake PNG + sidecar into your Vodud Avarid art/frames/';
    panel.appendChild(save);

    let image = item.image || null;
    // The bake behind the frame preview costs several frames' worth on a large photo, so it
    // runs at most every FRAME_BAKE_GAP ms; the last change is always baked.
    let framePending = false;
    let lastBake = -Infinity;
    const now = () => (global.performance && typeof global.performance.now === 'function' ? global.performance.now() : Date.now());
    function showFrame() {
      if (framePending) return;
      framePending = true;
      const run = () => {
        framePending = false;
        lastBake = now();
        const p = photoOf(item);
        const url = p && image ? PS().bakeDataUrl(Object.assign({}, p, { image })) : null;
        if (!url) {
          frameHost.textContent = '';
          return;
        }
        C.frameSkins.previewInto(frameHost, {
          id: 'ridudav/preview', url, slice: p.slice, fill: p.fill, outset: false,
          scale: item.bakeScale, trim: 0, photoGuides: PS().guides(p),
        });
      };
      const inFrame = () => {
        if (typeof global.requestAnimationFrame === 'function') global.requestAnimationFrame(run);
        else run();
      };
      const wait = lastBake + FRAME_BAKE_GAP - now();
      if (wait > 0 && typeof global.setTimeout === 'function') global.setTimeout(inFrame, wait);
      else inFrame();
    }
    function refresh() {
      const p = photoOf(item);
      if (!p) return;
      draw(canvas, p, image);
      lock.checked = p.lockInsets !== false;
      fill.checked = p.fill === true;
      slider.value = String(p.slice);
      sliceValue.textContent = String(p.slice);
      thick.querySelectorAll('button').forEach((b) => b.classList.toggle('active', Number(b.dataset.scale) === item.bakeScale));
      showFrame();
    }
    api.sync = refresh;
    refresh();
    if (typeof item.whenImage === 'function') {
      item.whenImage().then((img) => {
        if (img) image = img;
        refresh();
      });
    }

    // Guides on the preview.
    const toPhoto = (e) => {
      const rect = canvas.getBoundingClientRect();
      const sx = rect.width ? VIEW.w / rect.width : 1;
      const sy = rect.height ? VIEW.h / rect.height : 1;
      const { scale, ox, oy } = layout(photoOf(item));
      return { x: ((e.clientX - rect.left) * sx - ox) / scale, y: ((e.clientY - rect.top) * sy - oy) / scale };
    };
    let drag = null;
    canvas.addEventListener('pointerdown', (e) => {
      const p = photoOf(item);
      if (!p || e.button !== 0) return;
      const pt = toPhoto(e);
      const hit = hitTest(p, pt, BAND / layout(p).scale);
      if (!hit) return;
      e.preventDefault();
      item.beginPhotoEdit();
      drag = { hit, from: pt, start: PS().copy(p), id: e.pointerId };
      try { canvas.setPointerCapture(e.pointerId); } catch (err) { /* capture is a nicety */ }
    });
    canvas.addEventListener('pointermove', (e) => {
      if (!drag) return;
      item.setPhoto(dragTo(drag.start, drag.hit, drag.from, toPhoto(e)), { undo: false });
      refresh();
    });
    const release = (e) => {
      if (!drag) return;
      const rec = dragTo(drag.start, drag.hit, drag.from, toPhoto(e));
      drag = null;
      item.setPhoto(rec, { undo: true, fromEdit: true });
      refresh();
    };
    canvas.addEventListener('pointerup', release);
    canvas.addEventListener('pointercancel', release);

    snap.addEventListener('click', async () => {
      const p = photoOf(item);
      const img = image || (typeof item.whenImage === 'function' ? await item.whenImage() : null);
      if (!p || !img) return;
      let pixels = null;
      try {
        const c = doc.createElement('canvas');
        c.width = img.naturalWidth || img.width;
        c.height = img.naturalHeight || img.height;
        const ctx = c.getContext('2d');
        ctx.drawImage(img, 0, 0);
        pixels = ctx.getImageData(0, 0, c.width, c.height);
      } catch (err) {
        pixels = null;
      }
      const whole = Object.assign({}, p, { crop: { x: 0, y: 0, w: p.srcW, h: p.srcH } });
      const rec = PS().autoFit(whole, pixels);
      if (typeof p.label === 'string') rec.label = p.label;
      commit(item, rec);
      refresh();
    });
    lock.addEventListener('change', () => {
      const p = photoOf(item);
      const next = Object.assign({}, p, { lockInsets: lock.checked });
      if (lock.checked) next.slice = p.insets.t;
      commit(item, next);
      if (typeof C.refreshInfoWindow === 'function') C.refreshInfoWindow();
    });
    fill.addEventListener('change', () => {
      commit(item, Object.assign({}, photoOf(item), { fill: fill.checked }));
      if (typeof C.refreshInfoWindow === 'function') C.refreshInfoWindow();
    });
    let slideStart = null;
    const slideTo = () => {
      const p = photoOf(item);
      const v = Math.round(Number(slider.value));
      const next = Object.assign({}, p, { slice: v });
      if (p.lockInsets !== false) next.insets = { t: v, r: v, b: v, l: v };
      return next;
    };
    slider.addEventListener('input', () => {
      if (!slideStart) {
        item.beginPhotoEdit();
        slideStart = true;
      }
      item.setPhoto(slideTo(), { undo: false });
      draw(canvas, photoOf(item), image);
      sliceValue.textContent = String(photoOf(item).slice);
      showFrame();
    });
    slider.addEventListener('change', () => {
      if (!slideStart) item.beginPhotoEdit();
      slideStart = null;
      item.setPhoto(slideTo(), { undo: true, fromEdit: true });
      refresh();
    });
    save.addEventListener('click', async () => {
      const p = photoOf(item);
      const label = name.value.trim();
      if (label && p && p.label !== label) item.setPhoto(Object.assign({}, p, { label }), { undo: false });
      await C.frameRecipeUi.saveItemFrame(item);
    });
    return api;
  }

  // ---------------------------------------------------------------------------------------
  // Saving a photo item's frame

  function fieldOf(cls) {
    const list = doc.querySelectorAll(`.${cls}`);
    return list.length ? list[list.length - 1] : null;
  }

  // The frame of an item that carries a recipe: baked by the frame recipes, the recipe kept
  // in the side file so the frame can be made again.
  async function saveRecipeFrame(item, rec) {
    const scale = Math.min(3, Math.max(1, Math.round(Number(item.bakeScale) || 1)));
    const url = C.frameRecipes.bakeDataUrl(rec, scale);
    if (typeof url !== 'string' || !/^data:image\/png;base64,/.test(url)) {
      toast('Could not bake frame', 'error');
      return null;
    }
    const nameField = fieldOf('sl-gen-name');
    const catField = fieldOf('sl-gen-cat');
    const label = (nameField && nameField.value.trim()) || rec.label || 'Frame';
    const out = await C.artInstall.save({
      kind: 'frames',
      category: catField && catField.value ? catField.value : C.frameRecipes.familyCategory(rec.family),
      name: label,
      label,
      pngBase64: url.slice(url.indexOf(',') + 1),
      slice: rec.slice * scale,
      fill: rec.fill === true,
      outset: rec.outset === true,
      bakeScale: scale,
      recipe: rec,
    });
    if (!out || !out.ok) {
      toast(out && out.error ? out.error : 'Frame save is unavailable', 'error');
      return out;
    }
    toast(`Saved frame "${label}"`, 'success');
    return out;
  }

  async function saveItemFrame(item) {
    if (!C.artInstall || !item) {
      toast('Frame save is unavailable', 'error');
      return null;
    }
    const rec = typeof item.getRecipe === 'function' && C.frameRecipes ? item.getRecipe() : null;
    if (rec) return saveRecipeFrame(item, C.frameRecipes.normalize(rec));
    const p = photoOf(item);
    if (!p || typeof item.renderForExport !== 'function') {
      toast('Frame save is unavailable', 'error');
      return null;
    }
    if (typeof item.whenImage === 'function') await item.whenImage();
    const url = item.renderForExport();
    if (typeof url !== 'string' || !/^data:image\/png;base64,/.test(url)) {
      toast('Could not bake frame', 'error');
      return null;
    }
    const nameField = fieldOf('sl-gen-name');
    const catField = fieldOf('sl-gen-cat');
    const typed = nameField ? nameField.value.trim() : '';
    const label = typed || (typeof p.label === 'string' && p.label) || 'Photo frame';
    const scale = Math.min(3, Math.max(1, Math.round(Number(item.bakeScale) || 1)));
    const out = await C.artInstall.save({
      kind: 'frames',
      category: catField ? catField.value : 'photo',
      name: label,
      label,
      pngBase64: url.slice(url.indexOf(',') + 1),
      slice: p.slice * scale,
      fill: p.fill === true,
      bakeScale: scale,
    });
    if (!out || !out.ok) {
      toast(out && out.error ? out.error : 'Frame save is unavailable', 'error');
      return out;
    }
    toast(`Saved frame "${label}"`, 'success');
    return out;
  }

  C.photoSliceUi = { mount, signature, hitTest, dragTo, layout, draw, VIEW, BAND };
  C.frameRecipeUi = C.frameRecipeUi || {};
  C.frameRecipeUi.saveItemFrame = saveItemFrame;
})(window.Vantrel, window);
