/*
 * C.trimTransparentEdges (dataUrl): a promise of the icon cropped to its visible pixels, so a
 * small graphic in the middle (or corner) of a 256 px jumbo canvas fills its box. Pixels with
 * alpha at most ALPHA_THRESHOLD are transparent; a box within EDGE_SLACK of every edge is left
 * alone (no re-encoding). Any failure answers the input; answers are remembered per input.
 * Also C.loadTwoTierIcon (box, {placeholder, quick, jumbo}): the icon items' loading rule.
 * Needs core.js.
 */
(function (C, global) {
  'use strict';

  if (C.trimTransparentEdges) throw new Error('Vantrel: C.trimTransparentEdges is already defined');

  const ALPHA_THRESHOLD = 8;
  const EDGE_SLACK = 1;
  const trimmed = new Map();

  // The tight box of the pixels whose alpha is above the threshold, or null.
  function opaqueBounds(data, width, height, threshold) {
    let minX = width;
    let minY = height;
    let maxX = -1;
    let maxY = -1;
    for (let y = 0; y < height; y += 1) {
      const row = y * width * 4;
      for (let x = 0; x < width; x += 1) {
        if (data[row + x * 4 + 3] > threshold) {
          if (x < minX) minX = x;
          if (x > maxX) maxX = x;
          if (y < minY) minY = y;
          if (y > maxY) maxY = y;
        }
      }
    }
    return maxX < 0 ? null : { x: minX, y: minY, w: maxX - minX + 1, h: maxY - minY + 1 };
  }

  function fillsCanvas(box, width, height, slack) {
    return box.x <= slack && box.y <= slack && box.w >= width - 2 * slack && box.h >= height - 2 * slack;
  }

  function decode(dataUrl) {
    return new Promise((resolve, reject) => {
      const img = new global.Image();
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('the icon could not be decoded'));
      img.src = dataUrl;
    });
  }

  async function crop(dataUrl) {
    const img = await decode(dataUrl);
    const width = img.naturalWidth;
    const height = img.naturalHeight;
    if (!width || !height) return dataUrl;
    const doc = global.document;
    const canvas = doc.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const pixels = ctx.getImageData(0, 0, width, height).data;
    const box = opaqueBounds(pixels, width, height, ALPHA_THRESHOLD);
    if (!box || fillsCanvas(box, width, height, EDGE_SLACK)) return dataUrl;
    const out = doc.createElement('canvas');
    out.width = box.w;
    out.height = box.h;
    out.getContext('2d').drawImage(canvas, box.x, box.y, box.w, box.h, 0, 0, box.w, box.h);
    return out.toDataURL('image/png');
  }

  C.trimTransparentEdges = function trimTransparentEdges(dataUrl) {
    if (typeof dataUrl !== 'string' || dataUrl === '') return Promise.resolve(dataUrl);
    if (trimmed.has(dataUrl)) return Promise.resolve(trimmed.get(dataUrl));
    return crop(dataUrl).then((out) => out, () => dataUrl).then((out) => {
      const answer = typeof out === 'string' && out !== '' ? out : dataUrl;
      trimmed.set(dataUrl, answer);
      return answer;
    });
  };

  // ---------------------------------------------------------------------------------------
  // Two-tier loading: the drawn placeholder at once, then the quick shell icon, then the
  // jumbo one; a quick icon arriving after the jumbo one is dropped. Answers a promise that
  // settles when both tiers have.

  function showPlaceholder(box, placeholder) {
    const el = typeof placeholder === 'function' ? placeholder() : placeholder;
    if (!el) return;
    box.textContent = '';
    box.appendChild(el);
  }

  function showImage(box, url) {
    const img = global.document.createElement('img');
    img.className = 'file-icon-img';
    img.draggable = false;
    img.alt = '';
    img.src = url;
    box.textContent = '';
    box.appendChild(img);
  }

  function ask(tier) {
    if (typeof tier !== 'function') return Promise.resolve(null);
    return Promise.resolve().then(tier).then((url) => (typeof url === 'string' && url !== '' ? url : null), () => null);
  }

  C.loadTwoTierIcon = function loadTwoTierIcon(box, options) {
    const o = options || {};
    if (!box) return Promise.resolve();
    showPlaceholder(box, o.placeholder);
    if (C.isMac) return Promise.resolve();
    const trim = (url) => (typeof C.trimTransparentEdges === 'function' ? C.trimTransparentEdges(url) : Promise.resolve(url));
    const quick = ask(o.quick).then((url) => {
      if (!url || box.dataset.jumboLoaded) return null;
      return trim(url).then((t) => {
        if (box.isConnected && !box.dataset.jumboLoaded) showImage(box, t);
      });
    });
    const jumbo = ask(o.jumbo).then((url) => {
      if (!url) return null;
      box.dataset.jumboLoaded = '1';
      return trim(url).then((t) => {
        if (box.isConnected) showImage(box, t);
      });
    });
    return Promise.all([quick, jumbo]).then(() => undefined, (err) => {
      console.warn('Vantrel: icon loading failed', err);
    });
  };

  C._iconTrim = { ALPHA_THRESHOLD, EDGE_SLACK, opaqueBounds, fillsCanvas, trimmed };
})(window.Vantrel, window);
