/*
 * Recipes for generated art: C.frameRecipes (item frames, drawn as a square with a border
 * band `slice` pixels wide) and C.tileRecipes (tiles for backgrounds, chassis and fills), each
 * with `FAMILIES`, `PARAMS[family]`, `defaults`, `normalize`, `draw`, `bakeDataUrl`,
 * `familyCategory`, `getParam`, `setParam` and `randomize`; and C.frameRecipeUi, the frame
 * recipe panel (`mount`, `signature`, `paramRows`) of the inspectors that edit a recipe.
 *
 * A recipe is plain JSON: `family`, `params`, `seed`, `label`, `fill`, `outset` and its size
 * (`size` and `slice` for frames, `w` and `h` for tiles). Recipes come from pages, so
 * `normalize` takes anything: an unknown family becomes the first, every parameter is
 * clamped into its range (colours that are no hex colour take the default) and keys it does
 * not know are kept for the next save. Drawing depends on the recipe alone (mulberry32 from
 * the seed); tile noise is per pixel and tile strokes are drawn on every side, so a tile
 * repeats without a seam.
 * Needs core.js; looks up C.frameRecipeUi.saveItemFrame, C.artInstall when used.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const MAX_SIDE = 1024;
  const HEX = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;
  const HEX6 = /^#[0-9a-f]{6}$/i;
  const DEFAULT_SEED = 20240611;

  // ---------------------------------------------------------------------------------------
  // Small helpers

  function mulberry32(seed) {
    let a = seed >>> 0;
    return function next() {
      a = (a + 0x6d2b79f5) >>> 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const isObj = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const copy = (v) => JSON.parse(JSON.stringify(v));
  const pick = (o, keys) => {
    const out = {};
    keys.forEach((k) => { if (o[k] !== undefined) out[k] = o[k]; });
    return out;
  };

  function rgbOf(hex) {
    let h = String(hex || '').slice(1);
    if (h.length === 3) h = h.split('').map((c) => c + c).join('');
    const n = parseInt(h, 16);
    return Number.isFinite(n) && h.length === 6 ? [(n >> 16) & 255, (n >> 8) & 255, n & 255] : [0, 0, 0];
  }

  // `amount` -1..1: toward black below 0, toward white above.
  function shade(rgb, amount) {
    const t = clamp(amount, -1, 1);
    return rgb.map((c) => Math.round(t >= 0 ? c + (255 - c) * t : c * (1 + t)));
  }
  const css = (rgb, a) => (a === undefined ? `rgb(${rgb[0]},${rgb[1]},${rgb[2]})` : `rgba(${rgb[0]},${rgb[1]},${rgb[2]},${a})`);

  function num(v) {
    const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
    return Number.isFinite(n) ? n : NaN;
  }

  function intIn(v, lo, hi, fallback) {
    const n = num(v);
    return Number.isFinite(n) ? clamp(Math.round(n), lo, hi) : fallback;
  }

  function newSeed(old) {
    let s = old;
    while (s === old) s = Math.floor(Math.random() * 4294967296) >>> 0;
    return s;
  }

  function makeCanvas(w, h) {
    if (!doc) return null;
    const canvas = doc.createElement('canvas');
    canvas.width = Math.max(1, Math.round(w));
    canvas.height = Math.max(1, Math.round(h));
    return canvas;
  }

  function context2d(canvas) {
    try {
      return canvas && canvas.getContext ? canvas.getContext('2d') : null;
    } catch (err) {
      return null;
    }
  }

  function roundRect(ctx, x, y, w, h, r) {
    const rr = Math.max(0, Math.min(r, w / 2, h / 2));
    ctx.beginPath();
    ctx.moveTo(x + rr, y);
    ctx.arcTo(x + w, y, x + w, y + h, rr);
    ctx.arcTo(x + w, y + h, x, y + h, rr);
    ctx.arcTo(x, y + h, x, y, rr);
    ctx.arcTo(x, y, x + w, y, rr);
    ctx.closePath();
  }

  // ---------------------------------------------------------------------------------------
  // The shared recipe rules

  function paramValue(def, value) {
    if (def.type === 'color') return typeof value === 'string' && HEX.test(value.trim()) ? value.trim().toLowerCase() : def.def;
    const n = num(value);
    if (!Number.isFinite(n)) return def.def;
    const step = def.step > 0 ? def.step : 1;
    const stepped = def.min + Math.round((clamp(n, def.min, def.max) - def.min) / step) * step;
    return clamp(Number(stepped.toFixed(6)), def.min, def.max);
  }

  function makeRecipes(families, params, categories, sizeRules, drawFamily) {
    const familyIds = families.map((f) => f.id);
    const labelOf = (family) => (families.find((f) => f.id === family) || families[0]).label;
    const schema = (family) => params[familyIds.indexOf(family) >= 0 ? family : familyIds[0]];

    function defaultParams(family) {
      const out = {};
      schema(family).forEach((d) => { out[d.key] = d.def; });
      return out;
    }

    function defaults(family) {
      const fam = familyIds.indexOf(family) >= 0 ? family : familyIds[0];
      return Object.assign({ family: fam, params: defaultParams(fam), seed: DEFAULT_SEED, label: labelOf(fam), fill: false, outset: false },
        sizeRules.defaults());
    }

    function normalize(rec) {
      const src = isObj(rec) ? rec : {};
      let out;
      try {
        out = copy(src);
      } catch (err) {
        out = {};
      }
      const family = familyIds.indexOf(src.family) >= 0 ? src.family : familyIds[0];
      out.family = family;
      const given = isObj(src.params) ? out.params : {};
      const p = isObj(given) ? given : {};
      schema(family).forEach((d) => { p[d.key] = paramValue(d, p[d.key]); });
      out.params = p;
      const seed = num(src.seed);
      out.seed = Number.isFinite(seed) ? Math.floor(Math.abs(seed)) % 4294967296 : DEFAULT_SEED;
      out.label = typeof src.label === 'string' && src.label.trim() ? src.label.trim().slice(0, 80) : labelOf(family);
      out.fill = src.fill === true;
      out.outset = src.outset === true;
      sizeRules.normalize(src, out);
      return out;
    }

    function bakeDataUrl(rec, scale) {
      const r = normalize(rec);
      const s = clamp(Number(scale) || 1, 0.25, 4);
      const size = sizeRules.pixels(r);
      const canvas = makeCanvas(size.w * s, size.h * s);
      const ctx = context2d(canvas);
      if (!ctx) return null;
      drawFamily(ctx, r, s);
      try {
        return canvas.toDataURL('image/png');
      } catch (err) {
        return null;
      }
    }

    // Draws at the recipe's size times `scale`; a size in the options wins over the recipe's.
    function draw(ctx, o) {
      const opts = o || {};
      if (!ctx) return;
      const r = normalize(Object.assign({}, opts.recipe, sizeRules.given(opts)));
      drawFamily(ctx, r, clamp(Number(opts.scale) || 1, 0.25, 4));
    }

    return {
      FAMILIES: families.map((f) => ({ id: f.id, label: f.label })),
      PARAMS: params,
      defaults,
      normalize,
      draw,
      bakeDataUrl,
      familyCategory: (family) => categories[family] || categories[familyIds[0]],
      getParam(p, key) {
        if (!isObj(p)) return undefined;
        return p[key];
      },
      // A copy of the parameters with one value set (numbers from text); normalize clamps.
      setParam(p, key, value) {
        const out = isObj(p) ? Object.assign({}, p) : {};
        const n = num(value);
        out[key] = typeof value === 'string' && !HEX.test(value.trim()) && Number.isFinite(n) ? n : value;
        return out;
      },
      randomize(rec) {
        const r = normalize(rec);
        r.seed = newSeed(r.seed);
        return r;
      },
      labelOf,
    };
  }

  // ---------------------------------------------------------------------------------------
  // Frame recipes

  const FRAME_FAMILIES = [{ id: 'geometric', label: 'Geometric' }, { id: 'bevel', label: 'Bevel' }];
  const FRAME_PARAMS = {
    geometric: [
      { key: 'base', label: 'Base', type: 'color', def: '#3a4658' },
      { key: 'accent', label: 'Accent', type: 'color', def: '#c8d4e6' },
      { key: 'lineWidth', label: 'Line width', type: 'range', min: 1, max: 8, step: 1, def: 2 },
      { key: 'inset', label: 'Inset', type: 'range', min: 0, max: 16, step: 1, def: 4 },
      { key: 'radius', label: 'Corner radius', type: 'range', min: 0, max: 24, step: 1, def: 6 },
    ],
    bevel: [
      { key: 'color', label: 'Colour', type: 'color', def: '#8a9099' },
      { key: 'light', label: 'Light', type: 'range', min: 0, max: 100, step: 1, def: 60 },
      { key: 'depth', label: 'Depth', type: 'range', min: 1, max: 16, step: 1, def: 6 },
    ],
  };

  const frameSizes = {
    defaults: () => ({ size: 96, slice: 24 }),
    normalize(src, out) {
      out.size = intIn(src.size, 8, MAX_SIDE, 96);
      out.slice = intIn(src.slice, 1, Math.max(1, Math.floor(out.size / 2)), Math.min(24, Math.floor(out.size / 2)));
    },
    pixels: (r) => ({ w: r.size, h: r.size }),
    given: (o) => pick(o, ['size', 'slice']),
  };

  // A faint seeded grain over the border band, so a new seed shows.
  function bandGrain(ctx, r, s, rng, strength) {
    const S = r.size * s;
    const band = r.slice * s;
    const dots = Math.round((r.size * r.size) / 12);
    for (let i = 0; i < dots; i += 1) {
      const x = rng() * S;
      const y = rng() * S;
      if (x > band && x < S - band && y > band && y < S - band && !r.fill) continue;
      ctx.fillStyle = rng() < 0.5 ? `rgba(255,255,255,${strength})` : `rgba(0,0,0,${strength})`;
      ctx.fillRect(Math.floor(x), Math.floor(y), Math.max(1, s), Math.max(1, s));
    }
  }

  function clearMiddle(ctx, r, s) {
    if (r.fill) return;
    const S = r.size * s;
    const band = r.slice * s;
    ctx.clearRect(band, band, S - 2 * band, S - 2 * band);
  }

  function drawFrameFamily(ctx, r, s) {
    const S = r.size * s;
    const p = r.params;
    const rng = mulberry32(r.seed);
    ctx.save();
    ctx.clearRect(0, 0, S, S);
    if (r.family === 'bevel') {
      const base = rgbOf(p.color);
      const light = p.light / 100;
      ctx.fillStyle = css(base);
      ctx.fillRect(0, 0, S, S);
      for (let i = 0; i < p.depth; i += 1) {
        const t = 1 - i / p.depth;
        const o = i * s;
        ctx.fillStyle = css(shade(base, light * t));
        ctx.fillRect(o, o, S - 2 * o, s);
        ctx.fillRect(o, o, s, S - 2 * o);
        ctx.fillStyle = css(shade(base, -light * 0.8 * t));
        ctx.fillRect(o, S - o - s, S - 2 * o, s);
        ctx.fillRect(S - o - s, o, s, S - 2 * o);
      }
      // The opening is sunken: dark above and left, light below and right.
      const band = r.slice * s;
      const d = Math.min(p.depth, Math.max(1, Math.floor(r.slice / 3)));
      for (let i = 0; i < d; i += 1) {
        const t = 1 - i / d;
        const o = band - (i + 1) * s;
        const len = S - 2 * o;
        ctx.fillStyle = css(shade(base, -light * 0.8 * t));
        ctx.fillRect(o, o, len, s);
        ctx.fillRect(o, o, s, len);
        ctx.fillStyle = css(shade(base, light * t));
        ctx.fillRect(o, S - o - s, len, s);
        ctx.fillRect(S - o - s, o, s, len);
      }
      bandGrain(ctx, r, s, rng, 0.05);
    } else {
      ctx.fillStyle = css(rgbOf(p.base));
      roundRect(ctx, 0, 0, S, S, p.radius * s);
      ctx.fill();
      bandGrain(ctx, r, s, rng, 0.04);
      const lw = p.lineWidth * s;
      const o = p.inset * s + lw / 2;
      ctx.strokeStyle = css(rgbOf(p.accent));
      ctx.lineWidth = lw;
      roundRect(ctx, o, o, S - 2 * o, S - 2 * o, Math.max(0, p.radius - p.inset) * s);
      ctx.stroke();
    }
    clearMiddle(ctx, r, s);
    ctx.restore();
  }

  C.frameRecipes = makeRecipes(FRAME_FAMILIES, FRAME_PARAMS, { geometric: 'simple', bevel: 'metal' }, frameSizes, drawFrameFamily);

  // ---------------------------------------------------------------------------------------
  // Tile recipes

  const TILE_FAMILIES = [{ id: 'paper', label: 'Paper' }, { id: 'checker', label: 'Checker' }, { id: 'stripes', label: 'Stripes' }];
  const TILE_PARAMS = {
    paper: [
      { key: 'color', label: 'Colour', type: 'color', def: '#efe6d2' },
      { key: 'grain', label: 'Grain', type: 'range', min: 0, max: 100, step: 1, def: 30 },
      { key: 'fibres', label: 'Fibres', type: 'range', min: 0, max: 100, step: 1, def: 20 },
    ],
    checker: [
      { key: 'color1', label: 'Colour 1', type: 'color', def: '#d8d8d8' },
      { key: 'color2', label: 'Colour 2', type: 'color', def: '#a0a0a0' },
      { key: 'cell', label: 'Cell', type: 'range', min: 2, max: 64, step: 1, def: 16 },
    ],
    stripes: [
      { key: 'color1', label: 'Colour 1', type: 'color', def: '#e8d9b0' },
      { key: 'color2', label: 'Colour 2', type: 'color', def: '#c9a86a' },
      { key: 'width', label: 'Width', type: 'range', min: 2, max: 64, step: 1, def: 8 },
      { key: 'angle', label: 'Angle', type: 'range', min: 0, max: 180, step: 1, def: 45 },
    ],
  };

  const tileSizes = {
    defaults: () => ({ w: 96, h: 96 }),
    normalize(src, out) {
      out.w = intIn(src.w, 1, MAX_SIDE, 96);
      out.h = intIn(src.h, 1, MAX_SIDE, 96);
    },
    pixels: (r) => ({ w: r.w, h: r.h }),
    given: (o) => pick(o, ['w', 'h']),
  };

  // Pixels to fill for the whole canvas, or null where the context has none.
  function imageOf(ctx, W, H) {
    try {
      return ctx.createImageData(Math.max(1, Math.round(W)), Math.max(1, Math.round(H)));
    } catch (err) {
      return null;
    }
  }

  // Draws `paint(dx, dy)` at the nine offsets of the tile, so what crosses an edge comes
  // back on the other side.
  function wrapped(w, h, paint) {
    [-w, 0, w].forEach((dx) => [-h, 0, h].forEach((dy) => paint(dx, dy)));
  }

  function drawTileFamily(ctx, r, s) {
    const p = r.params;
    const W = r.w * s;
    const H = r.h * s;
    const rng = mulberry32(r.seed);
    ctx.save();
    ctx.clearRect(0, 0, W, H);
    if (r.family === 'checker') {
      // An even count of cells each way, as near the asked cell size as the tile allows, so
      // the pattern wraps.
      const nx = Math.max(2, 2 * Math.round(r.w / (2 * p.cell)));
      const ny = Math.max(2, 2 * Math.round(r.h / (2 * p.cell)));
      const a = css(rgbOf(p.color1));
      const b = css(rgbOf(p.color2));
      for (let j = 0; j < ny; j += 1) {
        for (let i = 0; i < nx; i += 1) {
          const x0 = Math.round((i * W) / nx);
          const y0 = Math.round((j * H) / ny);
          ctx.fillStyle = (i + j) % 2 ? b : a;
          ctx.fillRect(x0, y0, Math.round(((i + 1) * W) / nx) - x0, Math.round(((j + 1) * H) / ny) - y0);
        }
      }
    } else if (r.family === 'stripes') {
      // Whole stripe periods across the width and the height, so the stripes meet at the
      // seams; the angle and width are kept as nearly as that allows.
      const period = 2 * p.width;
      const rad = ((p.angle + 90) * Math.PI) / 180;
      let kx = Math.round((r.w * Math.cos(rad)) / period);
      const ky = Math.round((r.h * Math.sin(rad)) / period);
      if (kx === 0 && ky === 0) kx = 1;
      const phase = rng();
      const c1 = rgbOf(p.color1);
      const c2 = rgbOf(p.color2);
      const img = imageOf(ctx, W, H);
      if (img && img.data) {
        for (let y = 0; y < img.height; y += 1) {
          for (let x = 0; x < img.width; x += 1) {
            const t = (kx * (x + 0.5)) / img.width + (ky * (y + 0.5)) / img.height + phase;
            const c = t - Math.floor(t) < 0.5 ? c2 : c1;
            const i = (y * img.width + x) * 4;
            img.data[i] = c[0];
            img.data[i + 1] = c[1];
            img.data[i + 2] = c[2];
            img.data[i + 3] = 255;
          }
        }
        ctx.putImageData(img, 0, 0);
      }
    } else {
      const base = rgbOf(p.color);
      const grain = p.grain / 100;
      const img = imageOf(ctx, W, H);
      if (img && img.data) {
        // One noise value per tile pixel, row by row: the noise has no neighbours to mismatch.
        const noise = new Float32Array(r.w * r.h);
        for (let i = 0; i < noise.length; i += 1) noise[i] = (rng() - 0.5) * 2 * grain * 28;
        for (let y = 0; y < img.height; y += 1) {
          const ty = Math.min(r.h - 1, Math.floor(y / s));
          for (let x = 0; x < img.width; x += 1) {
            const d = noise[ty * r.w + Math.min(r.w - 1, Math.floor(x / s))];
            const i = (y * img.width + x) * 4;
            img.data[i] = clamp(Math.round(base[0] + d), 0, 255);
            img.data[i + 1] = clamp(Math.round(base[1] + d), 0, 255);
            img.data[i + 2] = clamp(Math.round(base[2] + d), 0, 255);
            img.data[i + 3] = 255;
          }
        }
        ctx.putImageData(img, 0, 0);
      } else {
        ctx.fillStyle = css(base);
        ctx.fillRect(0, 0, W, H);
      }
      const count = Math.round(((p.fibres / 100) * r.w * r.h) / 120);
      ctx.lineWidth = Math.max(0.5, 0.75 * s);
      for (let i = 0; i < count; i += 1) {
        const x = rng() * r.w;
        const y = rng() * r.h;
        const a = rng() * Math.PI;
        const len = 3 + rng() * 10;
        const dark = rng() < 0.6;
        ctx.strokeStyle = css(shade(base, dark ? -0.25 : 0.35), 0.45);
        wrapped(r.w, r.h, (dx, dy) => {
          ctx.beginPath();
          ctx.moveTo((x + dx) * s, (y + dy) * s);
          ctx.lineTo((x + dx + Math.cos(a) * len) * s, (y + dy + Math.sin(a) * len) * s);
          ctx.stroke();
        });
      }
    }
    ctx.restore();
  }

  C.tileRecipes = makeRecipes(TILE_FAMILIES, TILE_PARAMS, { paper: 'custom', checker: 'custom', stripes: 'custom' }, tileSizes, drawTileFamily);

  // ---------------------------------------------------------------------------------------
  // The frame recipe panel

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function row(parent, label, control) {
    const r = el('label', 'ts-row ar-row');
    r.appendChild(el('span', 'ts-label', label));
    r.appendChild(control);
    parent.appendChild(r);
    return r;
  }

  // One control per parameter of `family`: a colour input or a slider. Dragging or typing
  // calls edit.begin() once and edit.live(params) on every step; letting go commits once with
  // edit.commit(params). Returns sync(params), which puts values back without rebuilding.
  function paramRows(parent, recipes, family, getParams, edit) {
    const syncs = [];
    (recipes.PARAMS[family] || []).forEach((def) => {
      const input = el('input', `ar-param ar-param-${def.key}`);
      input.dataset.key = def.key;
      let valueEl = null;
      let control = input;
      if (def.type === 'color') {
        input.type = 'color';
      } else {
        input.type = 'range';
        input.min = String(def.min);
        input.max = String(def.max);
        input.step = String(def.step > 0 ? def.step : 1);
        valueEl = el('span', 'ar-value');
        control = el('span', 'ar-slider');
        control.appendChild(input);
        control.appendChild(valueEl);
      }
      row(parent, def.label, control);
      const show = (params) => {
        const v = recipes.getParam(params, def.key);
        if (def.type === 'color') input.value = typeof v === 'string' && HEX6.test(v) ? v : '#888888';
        else input.value = String(v);
        if (valueEl) valueEl.textContent = String(v);
      };
      let editing = false;
      const next = () => recipes.setParam(getParams(), def.key, def.type === 'color' ? input.value : Number(input.value));
      input.addEventListener('input', () => {
        if (!editing) {
          editing = true;
          edit.begin();
        }
        edit.live(next());
        if (valueEl) valueEl.textContent = input.value;
      });
      input.addEventListener('change', () => {
        if (!editing) edit.begin();
        editing = false;
        edit.commit(next());
      });
      show(getParams());
      syncs.push(show);
    });
    return (params) => syncs.forEach((show) => show(params));
  }

  const stopPress = (node) => ['pointerdown', 'mousedown'].forEach((type) => node.addEventListener(type, (e) => e.stopPropagation()));

  function mount(body, item, options) {
    const o = options || {};
    const R = C.frameRecipes;
    const panel = el('div', 'ar-panel fr-panel');
    body.appendChild(panel);
    stopPress(panel);
    panel.appendChild(el('div', 'ar-heading', typeof o.head === 'string' && o.head ? o.head : 'Frame recipe'));
    const recipe = () => item.getRecipe();

    const family = el('select', 'ar-family');
    R.FAMILIES.forEach((f) => {
      const opt = el('option', '', f.label);
      opt.value = f.id;
      family.appendChild(opt);
    });
    family.value = recipe().family;
    row(panel, 'Family', family);
    family.addEventListener('change', () => {
      const cur = recipe();
      const next = Object.assign(R.defaults(family.value), { size: cur.size, slice: cur.slice, seed: cur.seed, label: cur.label });
      item.setRecipe(next, { undo: true });
      if (typeof C.refreshInfoWindow === 'function') C.refreshInfoWindow();
    });

    const withParams = (params) => Object.assign(recipe(), { params });
    const sync = paramRows(panel, R, recipe().family, () => recipe().params, {
      begin: () => item.beginRecipeEdit(),
      live: (params) => item.setRecipe(withParams(params), { undo: false }),
      commit: (params) => item.setRecipe(withParams(params), { undo: true, fromEdit: true }),
    });

    const randomize = el('button', 'iw-action-btn ar-randomize', 'Randomize');
    randomize.type = 'button';
    randomize.title = 'New seed; same family params';
    randomize.addEventListener('click', () => item.setRecipe(R.randomize(recipe()), { undo: true }));
    panel.appendChild(randomize);

    if (!o.skipInstall) {
      const name = el('input', 'ts-title-input sl-gen-name');
      name.type = 'text';
      name.placeholder = 'Frame name';
      name.value = recipe().label;
      row(panel, 'Name', name);
      const cat = el('select', 'sl-gen-cat');
      const cats = C.artInstall ? C.artInstall.categories('frames') : [];
      cats.forEach((c) => {
        const opt = el('option', '', c.label);
        opt.value = c.id;
        cat.appendChild(opt);
      });
      cat.value = R.familyCategory(recipe().family);
      row(panel, 'Category', cat);
      const save = el('button', 'iw-action-btn ar-save', 'Save as Item Frame');
      save.type = 'button';
      save.addEventListener('click', () => {
        if (C.frameRecipeUi && typeof C.frameRecipeUi.saveItemFrame === 'function') C.frameRecipeUi.saveItemFrame(item);
      });
      panel.appendChild(save);
    }
    const api = {
      sync() {
        const r = recipe();
        family.value = r.family;
        sync(r.params);
      },
    };
    return api;
  }

  function signature(item) {
    const r = item && typeof item.getRecipe === 'function' ? item.getRecipe() : null;
    return r && typeof r.family === 'string' ? r.family : '';
  }

  C.frameRecipeUi = C.frameRecipeUi || {};
  Object.assign(C.frameRecipeUi, { mount, signature, paramRows, el, row });
  C.artRecipes = { mulberry32, paramValue, makeCanvas, context2d };

  if (typeof module !== 'undefined' && module.exports) module.exports = C.artRecipes;
})(window.Vantrel, window);
