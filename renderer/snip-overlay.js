/*
 * The snip overlay's page: shows the screenshot over the whole monitor, lets the user drag out
 * a region and sends it back cropped as a PNG data URL; Escape or a click without a drag
 * cancels. Needs window.snipAPI (tauri-snip-bridge.js).
 */
(function (global) {
  'use strict';

  const api = global.snipAPI;
  const doc = global.document;
  const shot = doc.getElementById('shot');
  const shade = doc.getElementById('shade');
  const box = doc.getElementById('box');
  let scale = 1;
  let start = null;

  function rectOf(a, b) {
    return {
      x: Math.min(a.x, b.x), y: Math.min(a.y, b.y),
      w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y),
    };
  }

  function crop(r) {
    const canvas = doc.createElement('canvas');
    canvas.width = Math.max(1, Math.round(r.w * scale));
    canvas.height = Math.max(1, Math.round(r.h * scale));
    canvas.getContext('2d').drawImage(shot, Math.round(r.x * scale), Math.round(r.y * scale),
      canvas.width, canvas.height, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL('image/png');
  }

  if (!api) return;
  api.onScreenshot((dataUrl, scaleFactor) => {
    scale = typeof scaleFactor === 'number' && scaleFactor > 0 ? scaleFactor : 1;
    shot.src = dataUrl;
  });

  doc.addEventListener('mousedown', (e) => {
    start = { x: e.clientX, y: e.clientY };
    shade.style.display = 'none';
    Object.assign(box.style, { display: 'block', left: `${start.x}px`, top: `${start.y}px`,
      width: '0px', height: '0px' });
  });
  doc.addEventListener('mousemove', (e) => {
    if (!start) return;
    const r = rectOf(start, { x: e.clientX, y: e.clientY });
    Object.assign(box.style, { left: `${r.x}px`, top: `${r.y}px`, width: `${r.w}px`,
      height: `${r.h}px` });
  });
  doc.addEventListener('mouseup', (e) => {
    if (!start) return;
    const r = rectOf(start, { x: e.clientX, y: e.clientY });
    start = null;
    if (r.w < 2 || r.h < 2 || !shot.naturalWidth) {
      api.cancel();
      return;
    }
    api.sendResult(crop(r));
  });
  doc.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') api.cancel();
  });
})(window);
