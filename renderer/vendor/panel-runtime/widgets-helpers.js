/*
 * Shared pieces of the standard widgets: the default part appearances, part and token lookup,
 * the DOM chrome built once per element, part variables, numeric display, range mapping and
 * step snapping, canvas part fills with cached images, and the needle meter's ballistics (a
 * pure envelope step). Exposes them as PanelRuntime.widgetHelpers and
 * PanelRuntime.ballistics for plug-ins and tests.
 */
(function (PR, I) {
  'use strict';

  function P(fill, stroke, width, color, font, size) {
    var part = {};
    if (fill) part.fill = fill;
    if (stroke) part.stroke = stroke;
    if (width) part.strokeWidth = width;
    if (color) part.color = color;
    if (font) part.fontFamily = font;
    if (size) part.fontSize = size;
    return part;
  }

  var DEFAULT_PARTS = {
    bezel: P('#8a8680', '#3a3a38', 1),
    legend: P(null, null, 0, '#222', 'ui-sans-serif, system-ui, sans-serif', 9),
    lamp: P('#3a3a38', '#111'),
    cap: P('#2a2a2a', '#111', 1),
    pointer: P('#e8e4dc', '#111'),
    skirt: P('#5c5854', '#2a2a28'),
    track: P('#1f1f1f', '#111'),
    scale: P(null, '#444', 0, '#333'),
    face: P('#efe6d4', '#3a3028'),
    needle: P('#1a1a1a', '#1a1a1a'),
    glass: P('rgba(255,255,255,0.12)'),
    'peak-lamp': P('#7f1d1d'),
    digit: P('#1a1a1a', null, 0, '#1a1a1a'),
    unit: P(null, null, 0, '#444'),
    housing: P('#2a2a2a', '#111'),
    segment: P('#4ade80', '#111'),
    bat: P('#c4c0b8', '#222'),
    detent: P('#d8d4cc', '#444'),
    plate: P('#6a6660', '#2a2a28'),
  };

  var PART_NAMES = Object.keys(DEFAULT_PARTS);

  function part(theme, name) {
    var parts = theme && theme.parts;
    if (parts && parts[name]) return parts[name];
    return DEFAULT_PARTS[name] || {};
  }

  function token(theme, key, fallback) {
    var tokens = theme && theme.tokens;
    return tokens && typeof tokens[key] === 'string' ? tokens[key] : fallback;
  }

  function el(tag, className, parent) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (parent) parent.appendChild(node);
    return node;
  }

  // The inner markup of a DOM widget, built once per element.
  function chrome(host, kind, build) {
    if (host.__pwChrome && host.__pwChrome.kind === kind) return host.__pwChrome;
    var old = host.querySelector(':scope > .pw-chrome');
    if (old) host.removeChild(old);
    var holder = el('div', 'pw-chrome pw-' + kind.replace(/^panel\//, ''));
    host.insertBefore(holder, host.firstChild);
    var refs = { kind: kind, root: holder };
    build(holder, refs);
    host.__pwChrome = refs;
    host.setAttribute('data-pw-chrome', kind);
    return refs;
  }

  function partVars(host, theme, names) {
    names.forEach(function (name) {
      var p = part(theme, name);
      var prefix = '--panel-part-' + name;
      ['fill', 'stroke', 'color'].forEach(function (key) {
        if (p[key] !== undefined) host.style.setProperty(prefix + '-' + key, String(p[key]));
      });
      host.style.setProperty(prefix + '-asset', typeof p.assetSrc === 'string' ? I.cssUrl(p.assetSrc) : 'none');
    });
  }

  function rangeOf(ctx, slot) {
    var ch = ctx.channel(slot || 'value');
    var r = ch && ch.range;
    if (r && typeof r.min === 'number' && typeof r.max === 'number') return { min: r.min, max: r.max, step: r.step };
    return { min: 0, max: 1 };
  }

  function numeric(v) {
    if (typeof v === 'number') return Number.isFinite(v) ? v : undefined;
    if (v === true) return 1;
    if (v === false) return 0;
    if (typeof v === 'string' && v.trim() !== '') {
      var n = Number(v);
      return Number.isFinite(n) ? n : undefined;
    }
    return undefined;
  }

  function mapRange(v, inMin, inMax, outMin, outMax) {
    if (inMax - inMin === 0) return outMin;
    var t = Math.min(1, Math.max(0, (v - inMin) / (inMax - inMin)));
    return outMin + t * (outMax - outMin);
  }

  function snap(v, min, max, step) {
    var x = Math.min(max, Math.max(min, v));
    if (typeof step === 'number' && step > 0) {
      x = min + Math.round((x - min) / step) * step;
      x = Math.min(max, Math.max(min, x));
    }
    return x;
  }

  function pulse() {
    return { timestamp: Date.now() };
  }

  var images = new Map();
  function imageFor(src) {
    var img = images.get(src);
    if (!img) {
      img = new Image();
      img.src = src;
      images.set(src, img);
    }
    return img;
  }

  function fillPart(g, p, x, y, w, h) {
    g.fillStyle = p && p.fill ? p.fill : 'transparent';
    g.fillRect(x, y, w, h);
    if (p && typeof p.assetSrc === 'string') {
      var img = imageFor(p.assetSrc);
      if (img.complete && img.naturalWidth > 0) {
        var smoothing = g.imageSmoothingEnabled;
        g.imageSmoothingEnabled = false;
        g.drawImage(img, x, y, w, h);
        g.imageSmoothingEnabled = smoothing;
      }
    }
  }

  function pointerCapture(ctx, ev) {
    var original = ev.original;
    if (original && typeof original.pointerId === 'number' && ctx.el.setPointerCapture) {
      try { ctx.el.setPointerCapture(original.pointerId); } catch (err) { /* not a live pointer */ }
    }
  }

  function prevent(ev) {
    if (ev.original && typeof ev.original.preventDefault === 'function') ev.original.preventDefault();
  }

  // Ballistics of the needle meter.
  var PROFILES = {
    linear: { rise: 0, fall: 0, overshoot: 0 },
    vu: { rise: 300, fall: 300, overshoot: 0.015 },
    'ppm-din': { rise: 5, fall: 1700, overshoot: 0 },
    'ppm-bbc': { rise: 10, fall: 2800, overshoot: 0 },
    'peak-hold': { rise: 0, fall: 0, overshoot: 0, hold: 1500, release: 300 },
  };

  function profileId(id) {
    return Object.prototype.hasOwnProperty.call(PROFILES, id) ? id : 'linear';
  }

  // Covers 99 % of the distance in `time` ms.
  function approach(current, target, dt, time) {
    if (!(time > 0)) return target;
    var tau = time / Math.log(100);
    return current + (target - current) * (1 - Math.exp(-Math.max(dt, 0) / tau));
  }

  function createEnvelope(id, now) {
    return { profile: profileId(id), value: 0, peak: 0, peakAt: 0, lastInput: 0, last: now };
  }

  // Advances the envelope by dt ms towards input x; returns the shown value.
  function envelopeStep(state, x, dt, now) {
    var id = profileId(state.profile);
    var p = PROFILES[id];
    if (id === 'linear') {
      state.value = x;
    } else if (id === 'peak-hold') {
      if (x >= state.peak) {
        state.peak = x;
        state.value = x;
        state.peakAt = now;
      } else if (now - state.peakAt < p.hold) {
        state.value = state.peak;
      } else {
        state.value = approach(state.value, x, dt, p.release);
        state.peak = state.value;
      }
    } else {
      var rising = x > state.value + 1e-9;
      if (rising && p.overshoot > 0 && x - state.lastInput > 1e-6) {
        state.value = Math.max(state.value, x * (1 + p.overshoot));
      }
      state.value = approach(state.value, x, dt, rising ? p.rise : p.fall);
      state.lastInput = x;
    }
    return state.value;
  }

  PR.widgetHelpers = {
    DEFAULT_PARTS: DEFAULT_PARTS,
    PART_NAMES: PART_NAMES,
    part: part,
    token: token,
    chrome: chrome,
    partVars: partVars,
    rangeOf: rangeOf,
    numeric: numeric,
    mapRange: mapRange,
    snap: snap,
    pulse: pulse,
    fillPart: fillPart,
  };
  PR.ballistics = { PROFILES: PROFILES, approach: approach, createEnvelope: createEnvelope, envelopeStep: envelopeStep };
  I.w = {
    part: part, token: token, chrome: chrome, partVars: partVars, rangeOf: rangeOf, numeric: numeric,
    mapRange: mapRange, snap: snap, pulse: pulse, fillPart: fillPart, el: el, capture: pointerCapture,
    prevent: prevent,
  };
  I.stdlib = [];
})(PanelRuntime, internal);
