/*
 * The 1-bit picture converter of the card stacks: C.oneBit.convert (ImageData) -> a dithered
 * black-and-white copy (every channel 0 or 255, alpha 255), C.oneBit.imageSize (bytes) -> the
 * {w, h} a PNG, GIF, JPEG or BMP header declares (null when unknown), and
 * C.vantrelCardPaint.convertPictureAt (url) -> promise of a 1-bit PNG data URL of the picture at
 * its own size, or null; pictures over 4096 px a side are refused before they are decoded. Needs core.js.
 */
(function (C, global) {
  'use strict';

  const MAX_SIDE = 4096;

  // Error diffusion over the luminance: 3/4 of the error spread to six neighbours.
  function convert(image) {
    const w = image.width;
    const h = image.height;
    const src = image.data;
    const lum = new Float32Array(w * h);
    for (let i = 0; i < w * h; i += 1) {
      const a = src[i * 4 + 3] / 255;
      const l = 0.299 * src[i * 4] + 0.587 * src[i * 4 + 1] + 0.114 * src[i * 4 + 2];
      lum[i] = l * a + 255 * (1 - a);
    }
    const out = new Uint8ClampedArray(w * h * 4);
    const spread = [[1, 0], [2, 0], [-1, 1], [0, 1], [1, 1], [0, 2]];
    for (let y = 0; y < h; y += 1) {
      for (let x = 0; x < w; x += 1) {
        const i = y * w + x;
        const v = lum[i] < 128 ? 0 : 255;
        const err = (lum[i] - v) / 8;
        for (let k = 0; k < spread.length; k += 1) {
          const nx = x + spread[k][0];
          const ny = y + spread[k][1];
          if (nx >= 0 && nx < w && ny < h) lum[ny * w + nx] += err;
        }
        out[i * 4] = v; out[i * 4 + 1] = v; out[i * 4 + 2] = v; out[i * 4 + 3] = 255;
      }
    }
    if (typeof global.ImageData === 'function') {
      try { return new global.ImageData(out, w, h); } catch (err) { /* plain object below */ }
    }
    return { width: w, height: h, data: out };
  }

  // The size a picture's header declares, read before any decoding.
  function imageSize(bytes) {
    const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes || []);
    const u32 = (o) => ((b[o] << 24) | (b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3]) >>> 0;
    if (b.length >= 24 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return { w: u32(16), h: u32(20), kind: 'png' };
    if (b.length >= 10 && b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46) return { w: b[6] | (b[7] << 8), h: b[8] | (b[9] << 8), kind: 'gif' };
    if (b.length >= 26 && b[0] === 0x42 && b[1] === 0x4d) {
      const w = (b[18] | (b[19] << 8) | (b[20] << 16) | (b[21] << 24));
      const h = (b[22] | (b[23] << 8) | (b[24] << 16) | (b[25] << 24));
      return { w: Math.abs(w), h: Math.abs(h), kind: 'bmp' };
    }
    if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
      let o = 2;
      while (o + 9 < b.length) {
        if (b[o] !== 0xff) return null;
        const marker = b[o + 1];
        const len = (b[o + 2] << 8) | b[o + 3];
        if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
          return { w: (b[o + 7] << 8) | b[o + 8], h: (b[o + 5] << 8) | b[o + 6], kind: 'jpeg' };
        }
        o += 2 + len;
      }
    }
    return null;
  }

  const fitsLimit = (size) => Boolean(size) && size.w > 0 && size.h > 0 && size.w <= MAX_SIDE && size.h <= MAX_SIDE;

  function decode(blob) {
    if (typeof global.createImageBitmap === 'function') return global.createImageBitmap(blob);
    return new Promise((resolve, reject) => {
      const img = new global.Image();
      const url = global.URL.createObjectURL(blob);
      img.onload = () => { global.URL.revokeObjectURL(url); resolve(img); };
      img.onerror = () => { global.URL.revokeObjectURL(url); reject(new Error('could not decode')); };
      img.src = url;
    });
  }

  async function convertPictureAt(url) {
    try {
      const response = await global.fetch(String(url));
      const blob = await response.blob();
      const size = imageSize(new Uint8Array(await blob.arrayBuffer()));
      if (!fitsLimit(size)) return null;
      const picture = await decode(blob);
      const w = size.w;
      const h = size.h;
      const canvas = global.document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const ctx = canvas.getContext('2d');
      if (!ctx) return null;
      ctx.drawImage(picture, 0, 0, w, h);
      const dithered = convert(ctx.getImageData(0, 0, w, h));
      ctx.putImageData(dithered, 0, 0);
      return canvas.toDataURL('image/png');
    } catch (err) {
      return null;
    }
  }

  C.oneBit = { convert, imageSize, fitsLimit, MAX_SIDE };
  C.vantrelCardPaint = { convertPictureAt };
})(window.Vantrel, window);
