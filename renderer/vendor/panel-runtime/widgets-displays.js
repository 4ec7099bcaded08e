/*
 * The standard display widgets: needle meter (canvas, painted by the host's frame loop),
 * segment readout, label, LED and bargraph. Adds their definitions to the internal standard
 * list and exposes the readout's text rule and segment sets as PanelRuntime.readoutText and
 * PanelRuntime.SEGMENTS; needs the widget helpers.
 */
(function (PR, I, z) {
  'use strict';

  var w = I.w;
  var label = z.string().default('');
  var V = '0.0.1';

  function legendText(ctx, refs, node, text) {
    if (refs.legendText !== text) {
      node.textContent = text;
      refs.legendText = text;
    }
  }

  // ---- needle meter
  var NEEDLE_PARTS = ['bezel', 'face', 'scale', 'needle', 'glass', 'peak-lamp', 'legend'];
  var DEG = Math.PI / 180;

  function drawNeedle(ctx) {
    var canvas = ctx.canvas;
    if (!canvas || typeof canvas.getContext !== 'function') return;
    var g = canvas.getContext('2d');
    if (!g) return;
    var theme = ctx.theme;
    var r = w.rangeOf(ctx);
    var raw = w.numeric(ctx.display('value'));
    var input = raw === undefined ? r.min : raw;
    var env = canvas.__pwEnvelope;
    var profile = ctx.config.ballistics;
    if (!env || env.profile !== profile) {
      env = PR.ballistics.createEnvelope(profile, ctx.now);
      env.profile = profile;
      canvas.__pwEnvelope = env;
    }
    var dt = Math.min(ctx.now - env.last, 100);
    env.last = ctx.now;
    var shown = PR.ballistics.envelopeStep(env, input, dt, ctx.now);

    var s = ctx.scale;
    var W = canvas.width / s;
    var H = canvas.height / s;
    g.setTransform(s, 0, 0, s, 0, 0);
    g.clearRect(0, 0, W, H);

    var face = w.part(theme, 'face');
    g.save();
    g.beginPath();
    roundRect(g, 1, 1, W - 2, H - 2, 6);
    g.clip();
    w.fillPart(g, face, 1, 1, W - 2, H - 2);
    g.restore();
    g.beginPath();
    roundRect(g, 1, 1, W - 2, H - 2, 6);
    g.lineWidth = 1.5;
    g.strokeStyle = face.stroke || '#3a3028';
    g.stroke();

    // The dial sweeps 120 degrees over the pivot, so the needle (its value clamped to the
    // channel's range) never leaves the face; the scale reads min, middle and max.
    var cx = W / 2;
    var cy = 0.88 * H;
    var radius = Math.min(0.78 * H, 0.55 * W);
    var scalePart = w.part(theme, 'scale');
    var ink = w.token(theme, 'ink', '#1a1a1a');
    g.lineWidth = 1;
    g.strokeStyle = scalePart.stroke || '#444';
    g.fillStyle = scalePart.color || scalePart.stroke || ink;
    g.font = '9px sans-serif';
    g.textAlign = 'center';
    g.textBaseline = 'middle';
    for (var i = 0; i <= 8; i++) {
      var a = dialAngle(i / 8);
      var inner = (i % 2 === 0 ? 0.72 : 0.78) * radius;
      g.beginPath();
      g.moveTo(cx + Math.cos(a) * inner, cy + Math.sin(a) * inner);
      g.lineTo(cx + Math.cos(a) * 0.88 * radius, cy + Math.sin(a) * 0.88 * radius);
      g.stroke();
      if (i % 4 === 0) {
        g.fillText(scaleText(r.min + (r.max - r.min) * i / 8), cx + Math.cos(a) * 0.58 * radius, cy + Math.sin(a) * 0.58 * radius);
      }
    }

    var t = w.mapRange(shown, r.min, r.max, 0, 1);
    var angle = dialAngle(t);
    var needle = w.part(theme, 'needle');
    g.lineWidth = 1.5;
    g.strokeStyle = needle.stroke || needle.fill || '#1a1a1a';
    g.beginPath();
    g.moveTo(cx - Math.cos(angle) * 8, cy - Math.sin(angle) * 8);
    g.lineTo(cx + Math.cos(angle) * 0.9 * radius, cy + Math.sin(angle) * 0.9 * radius);
    g.stroke();
    g.fillStyle = needle.fill || '#1a1a1a';
    g.beginPath();
    g.arc(cx, cy, 4, 0, Math.PI * 2);
    g.fill();
    canvas.setAttribute('data-needle', [cx + Math.cos(angle) * 0.9 * radius, cy + Math.sin(angle) * 0.9 * radius]
      .map(function (v) { return v.toFixed(1); }).join(','));

    var peak = w.part(theme, 'peak-lamp');
    g.fillStyle = t > 0.92 ? w.token(theme, 'accent', peak.fill || '#b91c1c') : peak.fill || '#7f1d1d';
    g.beginPath();
    g.arc(W - 12, 12, 5, 0, Math.PI * 2);
    g.fill();
    canvas.setAttribute('data-peak', t > 0.92 ? 'on' : 'off');
    canvas.setAttribute('data-shown', String(shown));

    g.fillStyle = w.part(theme, 'glass').fill || 'rgba(255,255,255,0.12)';
    g.fillRect(2, 2, W - 4, 0.35 * H);

    var legend = w.part(theme, 'legend');
    g.fillStyle = legend.color || w.token(theme, 'ink', '#1a1a1a');
    g.font = (legend.fontSize || 9) + 'px ' + (legend.fontFamily || 'sans-serif');
    g.textAlign = 'left';
    g.textBaseline = 'top';
    var ch = ctx.channel('value');
    var name = ch && ch.name ? String(ch.name) + (ch.unit ? ' (' + ch.unit + ')' : '') : '';
    g.fillText(ctx.config.label || name, 8, 6);
    if (name && ctx.config.label && ctx.config.label !== ch.name) {
      g.textAlign = 'right';
      g.textBaseline = 'bottom';
      g.fillText(name, W - 6, H - 4);
    }
    if (raw === undefined && ctx.face !== 'unbound') {
      g.fillStyle = '#d946ef';
      g.font = 'bold 9px monospace';
      g.fillText('\u2014', 8, H - 16);
    }
  }

  // The canvas angle of a dial position t in 0..1: from upper left over the top to upper right.
  function dialAngle(t) {
    return (-150 + 120 * t) * DEG;
  }

  // A scale number short enough for the dial: at most three significant digits.
  function scaleText(v) {
    if (!isFinite(v)) return '';
    var a = Math.abs(v);
    if (a >= 10000) return (v / 1000).toFixed(0) + 'k';
    if (a >= 100 || v === Math.round(v)) return String(Math.round(v));
    return String(Number(v.toPrecision(3)));
  }

  function roundRect(g, x, y, wd, ht, rad) {
    g.moveTo(x + rad, y);
    g.arcTo(x + wd, y, x + wd, y + ht, rad);
    g.arcTo(x + wd, y + ht, x, y + ht, rad);
    g.arcTo(x, y + ht, x, y, rad);
    g.arcTo(x, y, x + wd, y, rad);
    g.closePath();
  }

  I.stdlib.push(PR.defineWidget({
    id: 'panel/needle-meter',
    name: 'Needle meter',
    version: V,
    meta: { parts: NEEDLE_PARTS, animated: true, rateHz: 30 },
    bindings: { value: { portType: 'Sample', role: 'publish' } },
    config: z.object({
      label: label,
      ballistics: z.enum(['vu', 'ppm-din', 'ppm-bbc', 'peak-hold', 'linear']).default('vu'),
    }),
    render: drawNeedle,
  }));

  // ---- segment readout
  var SEGMENTS = {
    0: 'abcdef', 1: 'bc', 2: 'abged', 3: 'abgcd', 4: 'fgbc', 5: 'afgcd', 6: 'afgedc', 7: 'abc',
    8: 'abcdefg', 9: 'abcfgd', '-': 'g',
  };
  var SEGMENT_NAMES = ['a', 'b', 'c', 'd', 'e', 'f', 'g'];

  function spaces(n) {
    return new Array(n + 1).join(' ');
  }

  function readoutText(value, digits) {
    var v = w.numeric(value);
    if (v === undefined) return spaces(digits);
    var mag = Math.abs(v);
    var body = (mag >= 100 ? mag.toFixed(0) : mag.toFixed(1)).replace('.', '');
    var text = ((v < 0 ? '-' : '') + body).slice(0, digits);
    return (spaces(digits) + text).slice(-digits);
  }

  var READOUT_PARTS = ['housing', 'digit', 'unit', 'legend', 'bezel'];
  I.stdlib.push(PR.defineWidget({
    id: 'panel/segment-readout',
    name: 'Segment readout',
    version: V,
    meta: { parts: READOUT_PARTS, animated: false, rateHz: 8 },
    bindings: { value: { portType: 'Sample', role: 'publish' } },
    config: z.object({ label: label, digits: z.number().int().min(3).max(8).default(5) }),
    render: function (ctx) {
      var digits = ctx.config.digits;
      var el = ctx.el;
      var rebuilt = false;
      if (!el.__pwChrome || el.__pwChrome.digits !== digits) {
        delete el.__pwChrome;
        w.chrome(el, 'panel/segment-readout', function (root, r) {
          r.housing = w.el('div', 'pw-housing', root);
          r.row = w.el('div', 'pw-digits', r.housing);
          r.unit = w.el('div', 'pw-unit', r.housing);
          r.legend = w.el('div', 'pw-legend', root);
          r.digits = digits;
          r.cells = [];
          for (var i = 0; i < digits; i++) {
            var cell = w.el('div', 'pw-digit', r.row);
            var segs = {};
            SEGMENT_NAMES.forEach(function (name) { segs[name] = w.el('div', 'pw-seg pw-seg-' + name, cell); });
            r.cells.push(segs);
          }
        });
        rebuilt = true;
      }
      var refs = el.__pwChrome;
      var theme = ctx.theme || {};
      var skinDigit = theme.parts && theme.parts.digit ? theme.parts.digit.fill : '';
      var skinHousing = theme.parts && theme.parts.housing ? theme.parts.housing.fill : '';
      var key = [ctx.scale, skinDigit, skinHousing].join('|');
      if (rebuilt || refs.themeKey !== key) {
        w.partVars(el, theme, READOUT_PARTS);
        refs.legend.textContent = ctx.config.label;
        var ch = ctx.channel('value');
        refs.unit.textContent = ch && ch.unit ? ch.unit : '';
        refs.themeKey = key;
      }
      var text = readoutText(ctx.display('value'), digits);
      if (!rebuilt && refs.text === text) return;
      refs.text = text;
      refs.root.setAttribute('data-text', text);
      for (var i = 0; i < digits; i++) {
        var lit = SEGMENTS[text.charAt(i)] || '';
        var segs = refs.cells[i];
        SEGMENT_NAMES.forEach(function (name) { segs[name].classList.toggle('on', lit.indexOf(name) >= 0); });
      }
    },
  }));

  // ---- label
  I.stdlib.push(PR.defineWidget({
    id: 'panel/label',
    name: 'Label',
    version: V,
    meta: { parts: ['legend', 'bezel'], animated: false },
    bindings: {},
    config: z.object({
      label: label,
      align: z.enum(['left', 'center', 'right']).default('center'),
      size: z.number().int().min(6).max(48).default(10),
    }),
    render: function (ctx) {
      var refs = w.chrome(ctx.el, 'panel/label', function (root, r) {
        r.text = w.el('div', 'pw-label-text', root);
      });
      if (refs.theme !== ctx.theme) {
        w.partVars(ctx.el, ctx.theme, ['legend', 'bezel']);
        refs.theme = ctx.theme;
      }
      refs.text.textContent = ctx.config.label;
      refs.text.style.textAlign = ctx.config.align;
      refs.text.style.fontSize = ctx.config.size + 'px';
    },
  }));

  // ---- LED
  I.stdlib.push(PR.defineWidget({
    id: 'panel/led',
    name: 'LED',
    version: V,
    meta: { parts: ['lamp', 'legend', 'bezel'], animated: false, rateHz: 10 },
    bindings: { value: { portType: 'Sample', role: 'publish' } },
    config: z.object({
      label: label,
      threshold: z.number().default(0.5),
      when: z.enum(['above', 'below']).default('above'),
    }),
    render: function (ctx) {
      var refs = w.chrome(ctx.el, 'panel/led', function (root, r) {
        r.lamp = w.el('div', 'pw-lamp', root);
        r.legend = w.el('div', 'pw-legend', root);
      });
      if (refs.theme !== ctx.theme) {
        w.partVars(ctx.el, ctx.theme, ['lamp', 'legend', 'bezel']);
        refs.theme = ctx.theme;
      }
      legendText(ctx, refs, refs.legend, ctx.config.label);
      var v = w.numeric(ctx.display('value'));
      var lit = v !== undefined && (ctx.config.when === 'below' ? v <= ctx.config.threshold : v >= ctx.config.threshold);
      refs.lamp.classList.toggle('on', lit);
    },
  }));

  // ---- bargraph
  var BAR_PARTS = ['track', 'segment', 'peak-lamp', 'legend', 'bezel'];
  function litCount(v, r, n) {
    if (v === undefined) return 0;
    var t = (v - r.min) / (r.max - r.min || 1);
    return Math.min(n, Math.max(0, Math.ceil(t * n)));
  }
  I.stdlib.push(PR.defineWidget({
    id: 'panel/bargraph',
    name: 'Bargraph',
    version: V,
    meta: { parts: BAR_PARTS, animated: false, rateHz: 20 },
    bindings: { value: { portType: 'Sample', role: 'publish' } },
    config: z.object({
      segments: z.number().int().min(3).max(24).default(10),
      orientation: z.enum(['vertical', 'horizontal']).default('vertical'),
      label: label,
    }),
    render: function (ctx) {
      var n = ctx.config.segments;
      var refs = w.chrome(ctx.el, 'panel/bargraph', function (root, r) {
        r.track = w.el('div', 'pw-track', root);
        r.legend = w.el('div', 'pw-legend', root);
        r.count = 0;
      });
      if (refs.count !== n) {
        while (refs.track.firstChild) refs.track.removeChild(refs.track.firstChild);
        refs.segs = [];
        for (var i = 0; i < n; i++) {
          refs.segs.push(w.el('div', i === n - 1 ? 'pw-seg pw-peak' : 'pw-seg', refs.track));
        }
        refs.count = n;
        refs.lit = -1;
      }
      if (refs.theme !== ctx.theme) {
        w.partVars(ctx.el, ctx.theme, BAR_PARTS);
        refs.theme = ctx.theme;
      }
      legendText(ctx, refs, refs.legend, ctx.config.label);
      refs.root.classList.toggle('pw-horizontal', ctx.config.orientation === 'horizontal');
      var lit = litCount(w.numeric(ctx.display('value')), w.rangeOf(ctx), n);
      if (lit === refs.lit) return;
      refs.lit = lit;
      refs.root.setAttribute('data-lit', String(lit));
      refs.segs.forEach(function (seg, index) { seg.classList.toggle('on', index < lit); });
    },
  }));

  PR.readoutText = readoutText;
  PR.SEGMENTS = SEGMENTS;
  I.litCount = litCount;
})(PanelRuntime, internal, z);
