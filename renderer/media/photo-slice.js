/*
 * Photo slicing: C.photoSlice turns a photo of a real frame (a picture frame, a bezel, a
 * molding) into a square nine-slice source picture of S x S pixels, S = 2 x slice + mid: four
 * corners copied from the photo, four edge tiles and an optional centre stretched from thin
 * sample strips. It also reads the frame off the pixels: where the backdrop ends (the crop)
 * and where the flat opening begins on each side (the insets).
 *
 * Everything here is pure except `bake`, which draws into any object with `clearRect` and
 * `drawImage`, and `bakeDataUrl`, which needs the page's document. Pixel data is anything
 * shaped like ImageData ({width, height, data} with RGBA bytes).
 */
(function (C, global) {
  'use strict';

  const MAX_SLICE = 128;
  const ALPHA_MIN = 8;
  const TOLERANCE = 28;
  const MATCH_FRAC = 0.8;
  const RUN = 4;
  const CORNER_GUARD = 0.15;
  const FLAT_FRAC = 0.9;
  const LOCK_SPREAD = 3;
  const SIDES = ['t', 'r', 'b', 'l'];

  // ---------------------------------------------------------------------------------------
  // The photo record

  function num(v, fallback) {
    if (v === null || v === undefined || v === '' || typeof v === 'boolean') return fallback;
    const n = Number(v);
    return Number.isFinite(n) ? n : fallback;
  }
  function clamp(v, lo, hi) {
    return Math.min(Math.max(v, lo), Math.max(lo, hi));
  }
  function frac(v, fallback) {
    return clamp(num(v, fallback), 0, 1);
  }
  function maxSliceFor(crop) {
    return Math.min(MAX_SLICE, Math.max(1, Math.floor(Math.min(crop.w, crop.h) / 2) - 1));
  }

  function defaults() {
    return normalize({});
  }

  function normalize(input) {
    const p = input && typeof input === 'object' ? input : {};
    const c = p.crop && typeof p.crop === 'object' ? p.crop : {};
    const srcW = Math.max(1, Math.round(num(p.srcW, num(c.x, NaN) + num(c.w, NaN)) || 1));
    const srcH = Math.max(1, Math.round(num(p.srcH, num(c.y, NaN) + num(c.h, NaN)) || 1));
    const x = clamp(Math.round(num(c.x, 0)), 0, srcW - 1);
    const y = clamp(Math.round(num(c.y, 0)), 0, srcH - 1);
    const crop = {
      x,
      y,
      w: clamp(Math.round(num(c.w, srcW - x)), 1, srcW - x),
      h: clamp(Math.round(num(c.h, srcH - y)), 1, srcH - y),
    };
    const maxN = maxSliceFor(crop);
    const given = p.insets && typeof p.insets === 'object' ? p.insets : {};
    const slice = clamp(Math.round(num(p.slice, num(given.t, 16))), 1, maxN);
    const lockInsets = p.lockInsets !== false;
    let insets;
    if (lockInsets) {
      insets = { t: slice, r: slice, b: slice, l: slice };
    } else {
      const side = (k, span) => clamp(Math.round(num(given[k], slice)), 1, span - 2);
      insets = { t: side('t', crop.h), r: side('r', crop.w), b: side('b', crop.h), l: side('l', crop.w) };
      if (insets.t + insets.b >= crop.h) insets.b = Math.max(1, crop.h - insets.t - 1);
      if (insets.l + insets.r >= crop.w) insets.r = Math.max(1, crop.w - insets.l - 1);
    }
    const innerW = Math.max(1, crop.w - insets.l - insets.r);
    const innerH = Math.max(1, crop.h - insets.t - insets.b);
    const sample = p.sample && typeof p.sample === 'object' ? p.sample : {};
    const fillSample = p.fillSample && typeof p.fillSample === 'object' ? p.fillSample : {};
    return {
      v: 1,
      src: typeof p.src === 'string' ? p.src : null,
      srcW,
      srcH,
      crop,
      insets,
      lockInsets,
      slice,
      mid: clamp(Math.round(num(p.mid, 8)), 1, 64),
      stripPx: clamp(Math.round(num(p.stripPx, 3)), 1, Math.min(innerW, innerH, 32)),
      sample: { t: frac(sample.t, 0.5), r: frac(sample.r, 0.5), b: frac(sample.b, 0.5), l: frac(sample.l, 0.5) },
      fill: p.fill === true,
      fillSample: { x: frac(fillSample.x, 0.5), y: frac(fillSample.y, 0.5) },
    };
  }

  function derive(p) {
    const n = normalize(p);
    return { size: 2 * n.slice + n.mid, slice: n.slice, mid: n.mid };
  }

  function regions(p) {
    const n = normalize(p);
    const { crop, insets: ins, slice: N, mid, stripPx: s } = n;
    const innerW = Math.max(1, crop.w - ins.l - ins.r);
    const innerH = Math.max(1, crop.h - ins.t - ins.b);
    const alongX = (f) => crop.x + ins.l + Math.round(f * Math.max(0, innerW - s));
    const alongY = (f) => crop.y + ins.t + Math.round(f * Math.max(0, innerH - s));
    const right = crop.x + crop.w - ins.r;
    const bottom = crop.y + crop.h - ins.b;
    // Kept inside the crop: a crop thinner than its insets would otherwise read past it.
    const rect = (x, y, w, h) => {
      const x0 = clamp(x, crop.x, crop.x + crop.w);
      const y0 = clamp(y, crop.y, crop.y + crop.h);
      return {
        x: x0,
        y: y0,
        w: Math.max(0, Math.min(x + w, crop.x + crop.w) - x0),
        h: Math.max(0, Math.min(y + h, crop.y + crop.h) - y0),
      };
    };
    const out = (x, y, w, h) => ({ x, y, w, h });
    const centre = n.fill
      ? rect(alongX(n.fillSample.x), alongY(n.fillSample.y), s, s)
      : rect(alongX(n.fillSample.x), alongY(n.fillSample.y), 0, 0);
    return [
      { id: 'tl', src: rect(crop.x, crop.y, ins.l, ins.t), dst: out(0, 0, N, N) },
      { id: 't', src: rect(alongX(n.sample.t), crop.y, s, ins.t), dst: out(N, 0, mid, N) },
      { id: 'tr', src: rect(right, crop.y, ins.r, ins.t), dst: out(N + mid, 0, N, N) },
      { id: 'l', src: rect(crop.x, alongY(n.sample.l), ins.l, s), dst: out(0, N, N, mid) },
      { id: 'c', src: centre, dst: out(N, N, mid, mid) },
      { id: 'r', src: rect(right, alongY(n.sample.r), ins.r, s), dst: out(N + mid, N, N, mid) },
      { id: 'bl', src: rect(crop.x, bottom, ins.l, ins.b), dst: out(0, N + mid, N, N) },
      { id: 'b', src: rect(alongX(n.sample.b), bottom, s, ins.b), dst: out(N, N + mid, mid, N) },
      { id: 'br', src: rect(right, bottom, ins.r, ins.b), dst: out(N + mid, N + mid, N, N) },
    ];
  }

  // Draws the nine-slice picture; `p.image` is read here because normalising drops it.
  function bake(ctx, p) {
    const image = p && typeof p === 'object' ? p.image : null;
    const d = derive(p);
    if (!ctx || !image) return d;
    ctx.clearRect(0, 0, d.size, d.size);
    regions(p).forEach(({ src, dst }) => {
      if (src.w > 0 && src.h > 0 && dst.w > 0 && dst.h > 0) {
        ctx.drawImage(image, src.x, src.y, src.w, src.h, dst.x, dst.y, dst.w, dst.h);
      }
    });
    return d;
  }

  // A PNG data URL of the bake; opts.scale (1..3) multiplies the picture, smoothed.
  function bakeDataUrl(p, opts) {
    const doc = global.document;
    if (!doc || typeof doc.createElement !== 'function') return null;
    const scale = clamp(Math.round(num(opts && opts.scale, 1)), 1, 3);
    const { size } = derive(p);
    const canvas = doc.createElement('canvas');
    canvas.width = size * scale;
    canvas.height = size * scale;
    const ctx = canvas.getContext && canvas.getContext('2d');
    if (!ctx) return null;
    ctx.imageSmoothingEnabled = true;
    if (scale !== 1) ctx.scale(scale, scale);
    bake(ctx, p);
    try {
      return canvas.toDataURL('image/png');
    } catch (err) {
      return null;
    }
  }

  // ---------------------------------------------------------------------------------------
  // Colour references

  function collector() {
    return { r: 0, g: 0, b: 0, opaque: 0, total: 0 };
  }
  function collect(acc, data, i) {
    acc.total += 1;
    if (data[i + 3] > ALPHA_MIN) {
      acc.opaque += 1;
      acc.r += data[i];
      acc.g += data[i + 1];
      acc.b += data[i + 2];
    }
  }
  function finish(acc) {
    const o = acc.opaque;
    return {
      r: o ? acc.r / o : 0,
      g: o ? acc.g / o : 0,
      b: o ? acc.b / o : 0,
      a: o ? 255 : 0,
      useAlpha: !(o > acc.total / 2),
      opaque: o,
      total: acc.total,
    };
  }

  function borderRef(img) {
    const { width: w, height: h, data } = img;
    const acc = collector();
    for (let x = 0; x < w; x += 1) {
      collect(acc, data, x * 4);
      if (h > 1) collect(acc, data, ((h - 1) * w + x) * 4);
    }
    for (let y = 1; y < h - 1; y += 1) {
      collect(acc, data, y * w * 4);
      if (w > 1) collect(acc, data, (y * w + w - 1) * 4);
    }
    return finish(acc);
  }

  function patchRef(img, box) {
    const x0 = Math.max(0, Math.floor(box.x));
    const y0 = Math.max(0, Math.floor(box.y));
    const x1 = Math.min(img.width, Math.ceil(box.x + box.w));
    const y1 = Math.min(img.height, Math.ceil(box.y + box.h));
    const acc = collector();
    for (let y = y0; y < y1; y += 1) {
      for (let x = x0; x < x1; x += 1) collect(acc, img.data, (y * img.width + x) * 4);
    }
    return { ref: finish(acc), x0, y0, x1, y1 };
  }

  function matches(data, i, ref, tol2) {
    const opaque = data[i + 3] > ALPHA_MIN;
    if (opaque !== ref.a > ALPHA_MIN) return false;
    if (!opaque || ref.useAlpha) return true;
    const dr = data[i] - ref.r;
    const dg = data[i + 1] - ref.g;
    const db = data[i + 2] - ref.b;
    return dr * dr + dg * dg + db * db <= tol2;
  }

  function tolerance2(opts) {
    const t = Math.max(0, num(opts && opts.tolerance, TOLERANCE));
    return t * t;
  }

  function checkImage(img) {
    if (!img || !img.data || !(img.width > 0) || !(img.height > 0)) throw new Error('no pixel data');
    if (img.data.length < img.width * img.height * 4) throw new Error('pixel data too short');
  }

  // ---------------------------------------------------------------------------------------
  // Reading the frame

  // The bounding box of what differs from the backdrop (the image's 1-pixel border).
  function autoCrop(img, opts) {
    checkImage(img);
    const { width: w, height: h, data } = img;
    const ref = borderRef(img);
    const tol2 = tolerance2(opts);
    let x0 = w;
    let y0 = h;
    let x1 = -1;
    let y1 = -1;
    for (let y = 0; y < h; y += 1) {
      for (let x = 0; x < w; x += 1) {
        const i = (y * w + x) * 4;
        if (data[i + 3] <= ALPHA_MIN) continue;
        if (!ref.useAlpha) {
          const dr = data[i] - ref.r;
          const dg = data[i + 1] - ref.g;
          const db = data[i + 2] - ref.b;
          if (dr * dr + dg * dg + db * db <= tol2) continue;
        }
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
    }
    if (x1 < 0) return { x: 0, y: 0, w, h };
    return { x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1 };
  }

  // Depth of the first run of agreeing scan lines from `side` inward, or -1.
  function scanInward(img, rect, side, ref, mode, opts) {
    checkImage(img);
    const o = opts || {};
    const horizontal = side === 't' || side === 'b';
    if (!horizontal && side !== 'l' && side !== 'r') throw new Error(`unknown side: ${side}`);
    const depth = horizontal ? rect.h : rect.w;
    const span = horizontal ? rect.w : rect.h;
    const start = Math.max(0, Math.round(num(o.start, 0)));
    const limit = Math.min(depth, Math.round(num(o.limit, depth)));
    const matchFrac = num(o.matchFrac, MATCH_FRAC);
    const run = Math.max(1, Math.round(num(o.run, RUN)));
    const wantMatch = mode === 'match';
    const tol2 = tolerance2(o);
    let guard = Math.floor(span * CORNER_GUARD);
    if (span - 2 * guard < 1) guard = 0;
    const { width: W, height: H, data } = img;
    let runStart = -1;
    let runLen = 0;
    for (let d = start; d < limit; d += 1) {
      let count = 0;
      let hit = 0;
      for (let k = guard; k < span - guard; k += 1) {
        let x;
        let y;
        if (side === 't') { x = rect.x + k; y = rect.y + d; }
        else if (side === 'b') { x = rect.x + k; y = rect.y + rect.h - 1 - d; }
        else if (side === 'l') { x = rect.x + d; y = rect.y + k; }
        else { x = rect.x + rect.w - 1 - d; y = rect.y + k; }
        if (x < 0 || y < 0 || x >= W || y >= H) continue;
        count += 1;
        if (matches(data, (y * W + x) * 4, ref, tol2)) hit += 1;
      }
      if (!count) return -1;
      if ((hit / count >= matchFrac) === wantMatch) {
        if (!runLen) runStart = d;
        runLen += 1;
        if (runLen >= run) return runStart;
      } else {
        runLen = 0;
      }
    }
    return -1;
  }

  function detectFrame(img, opts) {
    checkImage(img);
    const W = img.width;
    const H = img.height;
    const outer = borderRef(img);
    const whole = { x: 0, y: 0, w: W, h: H };
    const margin = {};
    let trimmed = false;
    SIDES.forEach((side) => {
      const d = scanInward(img, whole, side, outer, 'mismatch', opts);
      margin[side] = d >= 0 ? d : 0;
      if (d >= 0) trimmed = true;
    });
    const crop = {
      x: margin.l,
      y: margin.t,
      w: Math.max(1, W - margin.l - margin.r),
      h: Math.max(1, H - margin.t - margin.b),
    };
    const pw = Math.max(3, Math.round(crop.w * 0.25));
    const ph = Math.max(3, Math.round(crop.h * 0.25));
    const patch = patchRef(img, { x: crop.x + (crop.w - pw) / 2, y: crop.y + (crop.h - ph) / 2, w: pw, h: ph });
    const tol2 = tolerance2(opts);
    let same = 0;
    let seen = 0;
    for (let y = patch.y0; y < patch.y1; y += 1) {
      for (let x = patch.x0; x < patch.x1; x += 1) {
        seen += 1;
        if (matches(img.data, (y * W + x) * 4, patch.ref, tol2)) same += 1;
      }
    }
    const flat = seen > 0 && same / seen >= FLAT_FRAC;
    const insets = { t: 0, r: 0, b: 0, l: 0 };
    let missed = false;
    if (flat) {
      SIDES.forEach((side) => {
        const depth = side === 't' || side === 'b' ? crop.h : crop.w;
        const maxN = Math.max(1, Math.floor(depth / 2) - 1);
        const d = scanInward(img, crop, side, patch.ref, 'match', Object.assign({}, opts, { limit: maxN + 1 }));
        if (d < 1) missed = true;
        else insets[side] = Math.min(d, maxN);
      });
    }
    if (!flat || !trimmed || missed) {
      const guess = suggestInsets({ srcW: W, srcH: H, crop });
      return { crop: guess.crop, insets: guess.insets, lockInsets: true, slice: guess.slice, confident: false };
    }
    const values = SIDES.map((s) => insets[s]);
    const lo = Math.min(...values);
    const hi = Math.max(...values);
    const locked = hi - lo <= LOCK_SPREAD;
    return {
      crop,
      insets,
      lockInsets: locked,
      slice: locked ? lo : Math.max(1, Math.round((lo + hi) / 2)),
      confident: true,
    };
  }

  function suggestInsets(p) {
    const n = normalize(p);
    let v = clamp(Math.floor(Math.min(n.crop.w, n.crop.h) * 0.2), 8, 45);
    v = Math.min(v, maxSliceFor(n.crop), MAX_SLICE);
    return normalize(Object.assign({}, n, { insets: { t: v, r: v, b: v, l: v }, slice: v, lockInsets: true }));
  }

  // What loading a photo does: find the frame, else crop to the content and guess the insets.
  function autoFit(p, img, opts) {
    const base = Object.assign({}, p && typeof p === 'object' ? p : {});
    const usable = img && img.data && img.width > 0 && img.height > 0;
    if (usable) {
      if (num(base.srcW, null) === null) base.srcW = img.width;
      if (num(base.srcH, null) === null) base.srcH = img.height;
    }
    const n = normalize(base);
    if (!usable) return n;
    let found = null;
    try {
      found = detectFrame(img, opts);
    } catch (err) {
      found = null;
    }
    if (found && found.confident) {
      return normalize(Object.assign({}, n, {
        crop: found.crop,
        lockInsets: found.lockInsets,
        slice: found.slice,
        insets: found.insets,
      }));
    }
    let crop;
    try {
      crop = autoCrop(img, opts);
    } catch (err) {
      crop = { x: 0, y: 0, w: n.srcW, h: n.srcH };
    }
    return suggestInsets(Object.assign({}, n, { crop, lockInsets: true }));
  }

  // The fields the guides edit, copied.
  function guides(p) {
    const n = normalize(p);
    return {
      crop: Object.assign({}, n.crop),
      insets: Object.assign({}, n.insets),
      lockInsets: n.lockInsets,
      slice: n.slice,
      mid: n.mid,
      stripPx: n.stripPx,
      sample: Object.assign({}, n.sample),
      fill: n.fill,
      fillSample: Object.assign({}, n.fillSample),
    };
  }

  // A deep copy of a record that shares its photo (`src`, a data URL of megabytes) instead of
  // copying it: the string never changes, and copies are made on every move of a drag.
  function copy(p) {
    if (!p || typeof p !== 'object') return null;
    const { src, ...rest } = p;
    const out = JSON.parse(JSON.stringify(rest));
    if (src !== undefined) out.src = src;
    return out;
  }

  // Whether two records hold the same photo and the same geometry.
  function same(a, b) {
    if (!a || !b) return a === b;
    const { src: sa, ...ra } = a;
    const { src: sb, ...rb } = b;
    return sa === sb && JSON.stringify(ra) === JSON.stringify(rb);
  }

  C.photoSlice = {
    copy,
    same,
    defaults,
    normalize,
    derive,
    regions,
    bake,
    bakeDataUrl,
    autoCrop,
    scanInward,
    detectFrame,
    autoFit,
    suggestInsets,
    guides,
    borderRef,
    MAX_SLICE,
  };
})(window.Vantrel, window);
