/*
 * The image editor's rules, pure and shared by the window and the tests: C._imageEditor. The
 * adjustment of one pixel (contrast and brightness per channel, then hue and saturation in HSL)
 * and of a block of pixels under an optional mask, the default save path, the history stack's
 * caps (20 snapshots, 1 GiB of pixels, the newest always kept), the reduced size of a large
 * picture, read-out formatting and the window title, beside the view rules of
 * image-editor-view.js (fit, zoom about a point, read-out). Also the picture reading of an open:
 * the size sniffed from the bytes and refused before decoding (no picture, more than
 * 100,000,000 pixels), and decoding straight to the reduced size above 4,096 pixels a side.
 * Needs image-editor-layers.js and image-editor-view.js; uses C.imageSniff, C.images,
 * C.imgToDataUrl and the bridge's readFileAsDataUrl at the moment of use.
 */
(function (C, global) {
  'use strict';

  const MAX_SIDE = 4096;
  const MAX_PIXELS = 100000000;
  const HISTORY_CAP = 20;
  const HISTORY_BYTES = 1024 * 1024 * 1024;
  const ZOOM_STEP = 1.25;
  const SNIFF_PREFIX = 256 * 1024;
  const NEUTRAL = { brightness: 0, contrast: 0, hue: 0, saturation: 100 };

  const L = () => C.imageEditorLayers;
  const V = () => C.imageEditorView;
  const str = (v) => (typeof v === 'string' ? v : '');
  const isDataUrl = (v) => typeof v === 'string' && /^data:/i.test(v);

  // ---------------------------------------------------------------------------------------
  // Pure rules

  const clamp255 = (v) => (v < 0 ? 0 : v > 255 ? 255 : v);

  function hueToRgb(p, q, t) {
    let u = t;
    if (u < 0) u += 1;
    if (u > 1) u -= 1;
    if (u < 1 / 6) return p + (q - p) * 6 * u;
    if (u < 1 / 2) return q;
    if (u < 2 / 3) return p + (q - p) * (2 / 3 - u) * 6;
    return p;
  }

  // One pixel through the adjustments: contrast and brightness per channel, then the hue turned
  // and the saturation scaled in HSL; answers [r, g, b] rounded.
  function adjustPixel(r, g, b, adj) {
    const k = 1 + (Number(adj.contrast) || 0) / 100;
    const add = (Number(adj.brightness) || 0) * 2.55;
    let rr = clamp255((r - 128) * k + 128 + add);
    let gg = clamp255((g - 128) * k + 128 + add);
    let bb = clamp255((b - 128) * k + 128 + add);
    const hue = Number(adj.hue) || 0;
    const sat = adj.saturation === undefined ? 100 : Number(adj.saturation);
    if (hue !== 0 || sat !== 100) {
      const R = rr / 255;
      const G = gg / 255;
      const B = bb / 255;
      const max = Math.max(R, G, B);
      const min = Math.min(R, G, B);
      const l = (max + min) / 2;
      let h = 0;
      let s = 0;
      if (max !== min) {
        const d = max - min;
        s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
        if (max === R) h = (G - B) / d + (G < B ? 6 : 0);
        else if (max === G) h = (B - R) / d + 2;
        else h = (R - G) / d + 4;
        h /= 6;
      }
      h = (((h + hue / 360) % 1) + 1) % 1;
      s = Math.min(1, Math.max(0, s * (sat / 100)));
      if (s === 0) {
        rr = l * 255;
        gg = rr;
        bb = rr;
      } else {
        const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
        const p = 2 * l - q;
        rr = hueToRgb(p, q, h + 1 / 3) * 255;
        gg = hueToRgb(p, q, h) * 255;
        bb = hueToRgb(p, q, h - 1 / 3) * 255;
      }
    }
    return [Math.round(rr), Math.round(gg), Math.round(bb)];
  }

  // Adjusts `src` pixels into `dst` (both RGBA byte arrays of w x h); pixels outside the mask
  // and fully transparent ones are copied unchanged.
  function adjustPixels(src, dst, w, h, adj, mask) {
    for (let i = 0, n = w * h; i < n; i += 1) {
      const o = i * 4;
      const a = src[o + 3];
      if (a === 0 || (mask && !mask[i])) {
        dst[o] = src[o];
        dst[o + 1] = src[o + 1];
        dst[o + 2] = src[o + 2];
        dst[o + 3] = a;
        continue;
      }
      const px = adjustPixel(src[o], src[o + 1], src[o + 2], adj);
      dst[o] = px[0];
      dst[o + 1] = px[1];
      dst[o + 2] = px[2];
      dst[o + 3] = a;
    }
  }

  const SEP_RE = /[\\/]/;

  function baseNameOf(p) {
    const parts = str(p).split(SEP_RE);
    return parts[parts.length - 1] || '';
  }

  function stripExt(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
  }

  // Where "Save As .png..." proposes to write.
  function defaultSavePath(item, sep) {
    const s = sep || '/';
    const it = item || {};
    const filePath = str(it.filePath);
    if (filePath) {
      const base = baseNameOf(filePath);
      const dir = filePath.slice(0, filePath.length - base.length).replace(/[\\/]+$/, '');
      return `${dir}${s}${stripExt(base) || 'edited'}.edited.png`;
    }
    const named = baseNameOf(str(it.name) || str(it.fileName) || str(it.file));
    if (named) return `${stripExt(named)}.edited.png`;
    return 'edited.png';
  }

  const snapshotBytes = (snap) => (snap && Array.isArray(snap.layers)
    ? snap.layers.reduce((n, l) => n + (l.canvas ? l.canvas.width * l.canvas.height * 4 : 0), 0) : 0);

  // Pushes a snapshot, then drops the oldest until at most `cap` snapshots and `maxBytes` of
  // pixels remain; the newest always stays. Answers the stack.
  function pushSnapshot(stack, snap, cap, maxBytes, bytesOf) {
    const size = bytesOf || snapshotBytes;
    stack.push(snap);
    const limit = Number.isFinite(cap) ? cap : HISTORY_CAP;
    const bytes = Number.isFinite(maxBytes) ? maxBytes : HISTORY_BYTES;
    while (stack.length > limit) stack.shift();
    let total = stack.reduce((n, s) => n + size(s), 0);
    while (stack.length > 1 && total > bytes) total -= size(stack.shift());
    return stack;
  }

  // Reduced decoding size for a picture over the largest edited side, or null.
  function reducedSize(w, h) {
    if (!(w > MAX_SIDE) && !(h > MAX_SIDE)) return null;
    const f = Math.min(MAX_SIDE / w, MAX_SIDE / h);
    return { w: Math.max(1, Math.round(w * f)), h: Math.max(1, Math.round(h * f)) };
  }

  const formatValue = (v, unit) => `${Number.isInteger(v) ? v : Number(v).toFixed(1)}${unit || ''}`;

  function titleFor(item, opts) {
    if (opts && typeof opts.title === 'string' && opts.title) return opts.title;
    const it = item || {};
    return `Edit - ${str(it.name) || str(it.fileName) || str(it.file) || 'Image'}`;
  }

  // ---------------------------------------------------------------------------------------
  // Reading and decoding

  // The bytes of a data URL (only the first `limit` of them when given).
  function dataUrlBytes(url, limit) {
    const comma = url.indexOf(',');
    if (comma < 0) throw new Error('not a picture');
    const head = url.slice(0, comma);
    let payload = url.slice(comma + 1);
    if (/;base64/i.test(head)) {
      payload = payload.replace(/\s+/g, '');
      if (limit && payload.length > limit) payload = payload.slice(0, Math.floor(limit / 4) * 4);
      const bin = global.atob(payload);
      const out = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i += 1) out[i] = bin.charCodeAt(i);
      return out;
    }
    const text = decodeURIComponent(limit ? payload.slice(0, limit) : payload);
    return new global.TextEncoder().encode(text);
  }

  function mimeOf(url) {
    const m = /^data:([^;,]*)/i.exec(url);
    return m && m[1] ? m[1].toLowerCase() : 'application/octet-stream';
  }

  // {w, h, mime} from the bytes, refused when no picture or too large.
  function sniffSize(url) {
    const sniffer = C.imageSniff;
    if (!sniffer || typeof sniffer.sniff !== 'function') return null;
    let found = sniffer.sniff(dataUrlBytes(url, SNIFF_PREFIX));
    // A JPEG may keep its size behind large metadata: look at all of it before refusing.
    if (!found && url.length > SNIFF_PREFIX) found = sniffer.sniff(dataUrlBytes(url));
    if (!found) throw new Error('not a picture');
    if (found.w * found.h > MAX_PIXELS) throw new Error(`picture too large (${found.w} \u00d7 ${found.h} pixels)`);
    return found;
  }

  function loadImage(url) {
    return new Promise((resolve, reject) => {
      const img = new global.Image();
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('Could not decode image'));
      img.src = url;
    });
  }

  // A canvas holding the picture, at most 4,096 pixels on a side; {canvas, downscaled}.
  async function decodePicture(url, size) {
    const reduced = size && size.w > 0 && size.h > 0 ? reducedSize(size.w, size.h) : null;
    if (reduced && typeof global.createImageBitmap === 'function') {
      let bitmap;
      try {
        const blob = new global.Blob([dataUrlBytes(url)], { type: mimeOf(url) });
        bitmap = await global.createImageBitmap(blob, { resizeWidth: reduced.w, resizeHeight: reduced.h, resizeQuality: 'high' });
      } catch (err) {
        throw new Error('Could not decode image');
      }
      const canvas = L().makeCanvas(reduced.w, reduced.h);
      canvas.getContext('2d').drawImage(bitmap, 0, 0);
      if (typeof bitmap.close === 'function') bitmap.close();
      return { canvas, downscaled: true };
    }
    const img = await loadImage(url);
    const w = img.naturalWidth;
    const h = img.naturalHeight;
    if (!(w > 0) || !(h > 0)) return { canvas: null, downscaled: false };
    // Pictures without a size in their header (SVG) are drawn at the reduced size directly.
    const r = reducedSize(w, h);
    const canvas = L().makeCanvas(r ? r.w : w, r ? r.h : h);
    canvas.getContext('2d').drawImage(img, 0, 0, canvas.width, canvas.height);
    return { canvas, downscaled: Boolean(r) };
  }

  async function pictureSource(item, opts) {
    if (isDataUrl(opts.dataUrl)) return opts.dataUrl;
    const images = C.images;
    if (images && typeof images.showPictures === 'function') {
      try { await images.showPictures([item]); } catch (err) { /* read below as it stands */ }
    }
    if (isDataUrl(item.dataUrl)) return item.dataUrl;
    if (item.imgEl && (item.imgEl.currentSrc || item.imgEl.src) && typeof C.imgToDataUrl === 'function') {
      const url = await C.imgToDataUrl(item.imgEl);
      if (!isDataUrl(url)) throw new Error('Could not read image pixels');
      return url;
    }
    const api = C.api;
    if (str(item.filePath) && api && typeof api.readFileAsDataUrl === 'function') {
      const url = await api.readFileAsDataUrl(item.filePath);
      if (isDataUrl(url)) return url;
    }
    throw new Error('No image source');
  }

  // A canvas holding the picture to edit: {canvas, downscaled}; throws with the reason.
  async function readPicture(item, opts) {
    const url = await pictureSource(item || {}, opts || {});
    return decodePicture(url, sniffSize(url));
  }

  C._imageEditor = {
    MAX_SIDE, MAX_PIXELS, HISTORY_CAP, HISTORY_BYTES, ZOOM_STEP, NEUTRAL,
    fitScale: (...a) => V().fitScale(...a),
    zoomAbout: (...a) => V().zoomAbout(...a),
    readout: (...a) => V().readout(...a),
    defaultSavePath,
    adjustPixel,
    adjustPixels,
    pushSnapshot,
    reducedSize,
    formatValue,
    titleFor,
    isDataUrl,
    dataUrlBytes,
    readPicture,
  };
})(window.Vantrel, window);
