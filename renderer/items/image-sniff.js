/*
 * Picture sniffing, pure and shared by the page and image-worker.js: C.imageSniff.sniff
 * (bytes) -> { mime, ext, w, h } from the content alone (PNG, JPEG, GIF, WebP, BMP and ICO by
 * their signatures with the header's size; SVG by its root element, size unknown), or null
 * when the bytes are no picture; C.imageSniff.plan (sniffed, byteLength) -> what to do before
 * decoding: refuse, scale down to the 32,000,000-pixel limit, or keep the bytes. In the page it
 * needs core.js (window.Vantrel); in the worker it makes its own namespace on `self`.
 */
(function (C) {
  'use strict';

  const MAX_BYTES = 256 * 1024 * 1024;
  const MAX_PIXELS = 100000000;
  const SCALE_ABOVE = 32000000;
  const SVG_SCAN = 4096;
  const EXT = {
    'image/png': '.png',
    'image/jpeg': '.jpg',
    'image/gif': '.gif',
    'image/webp': '.webp',
    'image/bmp': '.bmp',
    'image/x-icon': '.ico',
    'image/svg+xml': '.svg',
  };

  const u16le = (b, i) => b[i] | (b[i + 1] << 8);
  const u16be = (b, i) => (b[i] << 8) | b[i + 1];
  const u24le = (b, i) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
  const u32be = (b, i) => ((b[i] << 24) >>> 0) + ((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);
  const i32le = (b, i) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24);
  const ascii = (b, i, n) => String.fromCharCode.apply(null, Array.from(b.subarray(i, i + n)));
  const starts = (b, sig) => b.length >= sig.length && sig.every((v, i) => b[i] === v);

  function png(b) {
    if (!starts(b, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]) || b.length < 24) return null;
    return { w: u32be(b, 16), h: u32be(b, 20) };
  }

  function gif(b) {
    const sig = b.length >= 10 ? ascii(b, 0, 6) : '';
    return sig === 'GIF87a' || sig === 'GIF89a' ? { w: u16le(b, 6), h: u16le(b, 8) } : null;
  }

  // Walks the segments to the first frame header (SOF0..SOF15 but DHT, JPG and DAC).
  function jpeg(b) {
    if (!starts(b, [0xff, 0xd8, 0xff])) return null;
    let i = 2;
    while (i + 9 < b.length) {
      if (b[i] !== 0xff) return { w: 0, h: 0 };
      const marker = b[i + 1];
      if (marker === 0xff) {
        i += 1;
        continue;
      }
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        return { w: u16be(b, i + 7), h: u16be(b, i + 5) };
      }
      if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
        i += 2;
        continue;
      }
      i += 2 + u16be(b, i + 2);
    }
    return { w: 0, h: 0 };
  }

  function webp(b) {
    if (b.length < 30 || ascii(b, 0, 4) !== 'RIFF' || ascii(b, 8, 4) !== 'WEBP') return null;
    const chunk = ascii(b, 12, 4);
    if (chunk === 'VP8 ') return { w: u16le(b, 26) & 0x3fff, h: u16le(b, 28) & 0x3fff };
    if (chunk === 'VP8L') {
      const bits = (b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24)) >>> 0;
      return { w: (bits & 0x3fff) + 1, h: ((bits >>> 14) & 0x3fff) + 1 };
    }
    if (chunk === 'VP8X') return { w: u24le(b, 24) + 1, h: u24le(b, 27) + 1 };
    return { w: 0, h: 0 };
  }

  function bmp(b) {
    if (b.length < 26 || b[0] !== 0x42 || b[1] !== 0x4d) return null;
    const dib = b[14] | (b[15] << 8);
    if (dib === 12) return { w: u16le(b, 18), h: u16le(b, 20) };
    if (dib < 40) return null;
    return { w: Math.abs(i32le(b, 18)), h: Math.abs(i32le(b, 22)) };
  }

  // The largest picture of the directory; a side of 0 means 256.
  function ico(b) {
    if (!starts(b, [0, 0, 1, 0]) || b.length < 22) return null;
    const count = u16le(b, 4);
    if (count < 1) return null;
    let best = null;
    for (let k = 0; k < count && 6 + k * 16 + 16 <= b.length; k += 1) {
      const at = 6 + k * 16;
      const w = b[at] || 256;
      const h = b[at + 1] || 256;
      if (!best || w * h > best.w * best.h) best = { w, h };
    }
    return best;
  }

  function text(b) {
    const head = b.subarray(0, SVG_SCAN);
    try {
      return new TextDecoder('utf-8').decode(head);
    } catch (err) {
      return ascii(head, 0, head.length);
    }
  }

  // An SVG document: after a byte-order mark, white space, an XML declaration, comments,
  // processing instructions and a doctype, the root element is `svg`.
  function isSvg(b) {
    let s = text(b).replace(/^\uFEFF/, '');
    for (;;) {
      s = s.replace(/^\s+/, '');
      if (s.startsWith('<?')) {
        const end = s.indexOf('?>');
        if (end < 0) return false;
        s = s.slice(end + 2);
      } else if (s.startsWith('<!--')) {
        const end = s.indexOf('-->');
        if (end < 0) return false;
        s = s.slice(end + 3);
      } else if (/^<!DOCTYPE/i.test(s)) {
        const m = /^<!DOCTYPE[^[>]*(\[[\s\S]*?\])?\s*>/i.exec(s);
        if (!m) return false;
        s = s.slice(m[0].length);
      } else {
        return /^<svg[\s>/]/.test(s) || s === '<svg';
      }
    }
  }

  const READERS = [
    ['image/png', png], ['image/jpeg', jpeg], ['image/gif', gif],
    ['image/webp', webp], ['image/bmp', bmp], ['image/x-icon', ico],
  ];

  function sniff(bytes) {
    const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes || []);
    for (const [mime, read] of READERS) {
      const size = read(b);
      if (size) return { mime, ext: EXT[mime], w: size.w, h: size.h };
    }
    if (isSvg(b)) return { mime: 'image/svg+xml', ext: '.svg', w: 0, h: 0 };
    return null;
  }

  // Every side times sqrt(32,000,000 / pixels), rounded down, at least 1.
  function scaledSize(w, h) {
    const f = Math.sqrt(SCALE_ABOVE / (w * h));
    return { w: Math.max(1, Math.floor(w * f)), h: Math.max(1, Math.floor(h * f)) };
  }

  const times = (w, h) => `${w} \u00d7 ${h} pixels`;

  // { action: 'refuse' | 'scale' | 'keep', w, h, message } for a sniffed picture.
  function plan(sniffed, byteLength) {
    if (!sniffed) return { action: 'refuse', w: 0, h: 0, message: 'Not a picture' };
    const w = Number(sniffed.w) || 0;
    const h = Number(sniffed.h) || 0;
    if (Number(byteLength) > MAX_BYTES || w * h > MAX_PIXELS) {
      return { action: 'refuse', w, h, message: `Picture too large to place (${times(w, h)})` };
    }
    if (w * h > SCALE_ABOVE) {
      const s = scaledSize(w, h);
      return { action: 'scale', w: s.w, h: s.h, message: `Picture scaled down to ${times(s.w, s.h)}` };
    }
    return { action: 'keep', w, h, message: '' };
  }

  C.imageSniff = { sniff, plan, scaledSize, isSvg, MAX_BYTES, MAX_PIXELS, SCALE_ABOVE, EXT: Object.assign({}, EXT) };
})(typeof window !== 'undefined' && window.Vantrel ? window.Vantrel : (self.Vantrel = self.Vantrel || {}));
