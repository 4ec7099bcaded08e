/*
 * The snip overlay's page: the frozen screenshot of the whole monitor under a dimmer; the
 * user drags out a region (its size shown in physical pixels) and the page sends it back
 * cropped as a PNG data URL. Escape, a right-click, a drag under 5 px, a missing or broken
 * screenshot all cancel. The pure mapping is window.snipOverlayRules for tests. Needs
 * window.snipAPI (tauri-snip-bridge.js).
 */
(function (global) {
  'use strict';

  const MIN_DRAG = 5;
  const LABEL_OFFSET = 6;
  const doc = global.document;

  // A selection in window pixels mapped onto the screenshot's natural pixels, cut at its
  // right and bottom edges; null when nothing is left.
  function cropRect(sel, natW, natH, innerW, innerH) {
    const sx = natW / innerW;
    const sy = natH / innerH;
    const x = Math.round(sel.x * sx);
    const y = Math.round(sel.y * sy);
    const w = Math.min(Math.round(sel.w * sx), natW - x);
    const h = Math.min(Math.round(sel.h * sy), natH - y);
    return w > 0 && h > 0 ? { x, y, w, h } : null;
  }

  function sizeLabel(w, h, scale) {
    return `${Math.round(w * scale)} x ${Math.round(h * scale)}`;
  }

  function rectBetween(a, b) {
    return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y) };
  }

  global.snipOverlayRules = { cropRect, sizeLabel, MIN_DRAG };

  const api = global.snipAPI;
  if (!api) return;
  const shot = doc.getElementById('shot');
  const shade = doc.getElementById('shade');
  const banner = doc.getElementById('banner');
  const box = doc.getElementById('box');
  const label = doc.getElementById('size');
  let dataUrl = null;
  let scale = 1;
  let start = null;
  let done = false;

  function cancel() {
    if (done) return;
    done = true;
    api.cancel();
  }

  function send(url) {
    if (done) return;
    done = true;
    api.sendResult(url);
  }

  function clampedPoint(e) {
    return {
      x: Math.max(0, Math.min(global.innerWidth, e.clientX)),
      y: Math.max(0, Math.min(global.innerHeight, e.clientY)),
    };
  }

  function draw(r) {
    Object.assign(box.style, { left: `${r.x}px`, top: `${r.y}px`, width: `${r.w}px`, height: `${r.h}px` });
    label.textContent = sizeLabel(r.w, r.h, scale);
    label.style.left = `${r.x + r.w + LABEL_OFFSET}px`;
    label.style.top = `${r.y + r.h + LABEL_OFFSET}px`;
  }

  function crop(sel) {
    const img = new global.Image();
    img.onerror = () => cancel();
    img.onload = () => {
      const r = cropRect(sel, img.naturalWidth, img.naturalHeight, global.innerWidth, global.innerHeight);
      if (!r) { cancel(); return; }
      const canvas = doc.createElement('canvas');
      canvas.width = r.w;
      canvas.height = r.h;
      const ctx = canvas.getContext('2d');
      if (!ctx) { cancel(); return; }
      ctx.drawImage(img, r.x, r.y, r.w, r.h, 0, 0, r.w, r.h);
      send(canvas.toDataURL('image/png'));
    };
    img.src = dataUrl;
  }

  api.onScreenshot((url, scaleFactor) => {
    if (dataUrl || !url) return;
    dataUrl = url;
    scale = typeof scaleFactor === 'number' && scaleFactor > 0 ? scaleFactor : 1;
    shot.src = url;
  });

  doc.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    cancel();
  });
  doc.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || done) return;
    start = clampedPoint(e);
    shade.style.display = 'none';
    banner.style.display = 'none';
    box.style.display = 'block';
    label.style.display = 'block';
    draw({ x: start.x, y: start.y, w: 0, h: 0 });
  });
  doc.addEventListener('mousemove', (e) => {
    if (start) draw(rectBetween(start, clampedPoint(e)));
  });
  doc.addEventListener('mouseup', (e) => {
    if (!start || e.button !== 0) return;
    const r = rectBetween(start, clampedPoint(e));
    start = null;
    if (r.w < MIN_DRAG || r.h < MIN_DRAG || !dataUrl) {
      cancel();
      return;
    }
    crop(r);
  });
  doc.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') cancel();
  });
})(window);
