/*
 * Colour swatches and colour application: the `swatch` item (C.createColorSwatch, harmony
 * strips laid out by height, `changeSwatchColor` on its record), C.applySwatchColor (the
 * selected text boxes, else the pen), C.applyToolbarColor (the toolbar's colour input),
 * C.syncToolbarColorDot, C.getSwatchPlacement, the pen and eraser click-through onto strips,
 * compact swatches and palette cells, and the custom tool "eyedropper" (`btn-eyedropper`)
 * with C.activateEyedropper, which the eyedropper window module replaces. Loads before
 * groups.js, which wraps C.applySwatchColor. Only colours passing the hex check are applied.
 * Needs core.js, core-items.js, core-undo.js, core-tools.js; uses C.richtext,
 * C.textSettings, C.showTextSettings, C.syncColorControls, C.savePageSettings and the
 * engine's EyeDropper, looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TYPE = 'swatch';
  const DEFAULT_HEX = '#ffffff';
  const DEFAULT_SIZE = { w: 130, h: 120 };
  const MIN_SIZE = { w: 130, h: 36 };
  const COMPACT_MAX_H = 76;
  const INFO_H = 48;
  const STRIP_MIN_H = 50;
  const STAGGER = 20;
  const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;
  // Elements that apply their own colour when clicked.
  const COLOR_TARGETS = '.swatch-strip, .swatch-compact, .pal-cell';

  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);
  const ignore = (what, f) => {
    try { return f(); } catch (err) { console.error(`Vantrel: ${what}`, err); return undefined; }
  };

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function normalizeHex(value) {
    const s = typeof value === 'string' ? value.trim() : '';
    if (!HEX.test(s)) return null;
    if (s.length === 4) return `#${s[1]}${s[1]}${s[2]}${s[2]}${s[3]}${s[3]}`.toLowerCase();
    return s.toLowerCase();
  }

  function hexToRgb(hex) {
    const h = normalizeHex(hex) || DEFAULT_HEX;
    return { r: parseInt(h.slice(1, 3), 16), g: parseInt(h.slice(3, 5), 16), b: parseInt(h.slice(5, 7), 16) };
  }

  const byte = (v) => Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, '0');
  const rgbToHex = (r, g, b) => `#${byte(r)}${byte(g)}${byte(b)}`;

  // Hue in whole degrees, saturation and lightness in whole percent.
  function rgbToHsl(r, g, b) {
    const rn = r / 255;
    const gn = g / 255;
    const bn = b / 255;
    const max = Math.max(rn, gn, bn);
    const min = Math.min(rn, gn, bn);
    const l = (max + min) / 2;
    let h = 0;
    let s = 0;
    if (max !== min) {
      const d = max - min;
      s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
      if (max === rn) h = (gn - bn) / d + (gn < bn ? 6 : 0);
      else if (max === gn) h = (bn - rn) / d + 2;
      else h = (rn - gn) / d + 4;
      h *= 60;
    }
    return { h: Math.round(h) % 360, s: Math.round(s * 100), l: Math.round(l * 100) };
  }

  function hslToHex(h, s, l) {
    const hue = (((Number(h) % 360) + 360) % 360) / 360;
    const sat = Math.max(0, Math.min(100, Number(s))) / 100;
    const lig = Math.max(0, Math.min(100, Number(l))) / 100;
    if (sat === 0) return rgbToHex(lig * 255, lig * 255, lig * 255);
    const q = lig < 0.5 ? lig * (1 + sat) : lig + sat - lig * sat;
    const p = 2 * lig - q;
    const channel = (t0) => {
      let t = t0;
      if (t < 0) t += 1;
      if (t > 1) t -= 1;
      if (t < 1 / 6) return p + (q - p) * 6 * t;
      if (t < 1 / 2) return q;
      if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
      return p;
    };
    return rgbToHex(channel(hue + 1 / 3) * 255, channel(hue) * 255, channel(hue - 1 / 3) * 255);
  }

  const isGrey = (rgb) => rgb.r === rgb.g && rgb.g === rgb.b;

  // The n strip colours of a base colour.
  function harmonyColors(hex, n) {
    const base = normalizeHex(hex) || DEFAULT_HEX;
    const count = Math.max(0, Math.floor(Number(n) || 0));
    if (!count) return [];
    const rgb = hexToRgb(base);
    const out = [base];
    if (isGrey(rgb)) {
      const v = rgb.r;
      const o = 255 - v;
      for (let i = 1; i <= count - 2; i += 1) {
        const g = Math.round(v + ((o - v) * i) / (count - 1));
        out.push(rgbToHex(g, g, g));
      }
      if (count >= 2) out.push(rgbToHex(o, o, o));
      return out;
    }
    const { h, s, l } = rgbToHsl(rgb.r, rgb.g, rgb.b);
    const offsets = [180, 120, 240];
    for (let j = 1; j < count; j += 1) {
      const add = j <= 3 ? offsets[j - 1] : (360 / count) * j;
      out.push(hslToHex(h + add, s, l));
    }
    return out;
  }

  // 0 strips (compact) up to 76 px of height, else one per 50 px below the info section.
  function stripCount(height) {
    const h = Number(height) || 0;
    if (h <= COMPACT_MAX_H) return 0;
    return Math.max(1, Math.floor((h - INFO_H) / STRIP_MIN_H));
  }

  function infoTexts(hex) {
    const c = normalizeHex(hex) || DEFAULT_HEX;
    const { r, g, b } = hexToRgb(c);
    const hsl = rgbToHsl(r, g, b);
    return {
      rgb: `RGB: ${r}, ${g}, ${b}`,
      hsl: `HSL: ${hsl.h}, ${hsl.s}%, ${hsl.l}%`,
      hex: `HEX: ${c.toUpperCase()}`,
    };
  }

  // ---------------------------------------------------------------------------------------
  // Applying a colour

  const selected = () => Array.from(C.state.selectedItems);
  const selectedTexts = () => selected().filter((it) => it.type === 'text' && it.textEl);
  const selectedSwatch = () => selected().find((it) => it.type === TYPE) || null;
  const selectionTakesColor = () => selected().some((it) => (it.type === 'text' && it.textEl) || it.type === 'group');

  function syncToolbarColorDot() {
    const color = normalizeHex(C.state.strokeColor) || DEFAULT_HEX;
    const d = C.dom;
    if (d.colorPreview) d.colorPreview.style.background = color;
    if (d.colorPicker) d.colorPicker.value = color;
  }

  function setPenColor(color) {
    if (fn('syncColorControls')) {
      C.syncColorControls(color);
    } else {
      C.state.strokeColor = color;
      const ps = C.state.pageSettings;
      if (ps) {
        ps.strokeColor = color;
        if (fn('savePageSettings')) {
          Promise.resolve(C.savePageSettings(C.state.currentPageNumber))
            .catch((err) => console.error('Vantrel: page settings not saved', err));
        }
      }
    }
    syncToolbarColorDot();
  }

  function setTextForeground(color) {
    const ts = C.textSettings;
    if (ts && typeof ts === 'object') ts.foreColor = color;
    else {
      C.state.textBoxForeColor = color;
      C.state.textBoxForeColorPicked = true;
    }
  }

  function refreshTextSettings() {
    const win = doc.getElementById('text-settings-window');
    if (win && !win.hidden && fn('showTextSettings')) ignore('text settings refresh', () => C.showTextSettings());
  }

  function colorWholeText(textEl, color) {
    const rt = C.richtext;
    if (rt && typeof rt.applyWholeTextStyle === 'function') {
      rt.applyWholeTextStyle(textEl, 'color', color);
      return;
    }
    textEl.style.color = color;
    textEl.querySelectorAll('*').forEach((d) => { if (d.style && d.style.color) d.style.color = ''; });
    textEl.querySelectorAll('font[color]').forEach((f) => f.removeAttribute('color'));
  }

  // Each text box coloured whole; one history step for all of them.
  function colorTexts(texts, color) {
    const records = [];
    texts.forEach((it) => {
      const oldSnapshot = C.snapshotItem(it);
      colorWholeText(it.textEl, color);
      const newSnapshot = C.snapshotItem(it);
      if (oldSnapshot.html !== newSnapshot.html || oldSnapshot.color !== newSnapshot.color) {
        records.push({ type: 'editText', itemId: it.id, oldSnapshot, newSnapshot });
      }
    });
    if (records.length === 1) C.pushUndo(records[0]);
    else if (records.length > 1) C.pushUndo({ type: 'llmBatch', records });
    C.markDirty();
    return records.length;
  }

  C.applySwatchColor = function applySwatchColor(hex) {
    const color = normalizeHex(hex);
    if (!color) return false;
    const texts = selectedTexts();
    if (texts.length) {
      colorTexts(texts, color);
      setTextForeground(color);
      refreshTextSettings();
      return true;
    }
    const tool = C.state.currentTool;
    setPenColor(color);
    if (tool !== 'pen' && tool !== 'eraser') setTextForeground(color);
    return true;
  };

  C.syncToolbarColorDot = syncToolbarColorDot;

  // The toolbar's colour input: the next text box's colour, then a selected swatch, else the
  // selected text boxes, else the pen.
  C.applyToolbarColor = function applyToolbarColor(hex) {
    const color = normalizeHex(hex);
    if (!color) return false;
    if (C.dom.colorPreview) C.dom.colorPreview.style.background = color;
    C.state.textBoxForeColor = color;
    C.state.textBoxForeColorPicked = true;
    const swatch = selectedSwatch();
    if (swatch) {
      swatch.changeSwatchColor(color);
      return true;
    }
    const texts = selectedTexts();
    if (texts.length) {
      colorTexts(texts, color);
      return true;
    }
    setPenColor(color);
    return true;
  };

  // ---------------------------------------------------------------------------------------
  // The swatch item

  // A press on a strip: with text boxes or groups selected it stays off the item, so the
  // selection survives for the click; the drag flag never hides the click that follows.
  function onColorPress(e) {
    const takes = selectionTakesColor();
    if (takes) e.stopPropagation();
    if (takes || C.state.currentTool !== 'select') C.state.hasDragMoved = false;
  }

  function layOut(item) {
    const n = stripCount(item.h);
    const compact = n === 0;
    item.el.classList.toggle('swatch-compact', compact);
    item.el.style.background = compact ? item.hexColor : '';
    const host = item.stripsEl;
    while (host.children.length > n) host.removeChild(host.lastChild);
    while (host.children.length < n) {
      const strip = doc.createElement('div');
      strip.className = 'swatch-strip';
      strip.addEventListener('pointerdown', onColorPress);
      strip.addEventListener('click', (e) => {
        e.stopPropagation();
        if (C.state.hasDragMoved) return;
        const hex = normalizeHex(strip.dataset.hex);
        if (hex) C.applySwatchColor(hex);
      });
      host.appendChild(strip);
    }
    harmonyColors(item.hexColor, n).forEach((hex, i) => {
      const strip = host.children[i];
      strip.style.background = hex;
      strip.dataset.hex = hex;
      strip.title = hex.toUpperCase();
    });
  }

  function showInfo(item) {
    const t = infoTexts(item.hexColor);
    item.rgbEl.textContent = t.rgb;
    item.hslEl.textContent = t.hsl;
    item.hexEl.textContent = t.hex;
  }

  function build(hex, x, y, w, h, id) {
    const color = normalizeHex(hex) || DEFAULT_HEX;
    const width = Math.max(MIN_SIZE.w, Number(w) > 0 ? Number(w) : DEFAULT_SIZE.w);
    const height = Math.max(MIN_SIZE.h, Number(h) > 0 ? Number(h) : DEFAULT_SIZE.h);
    const el = C.createSelectableWrapper(x, y, width, height);
    el.classList.add('swatch-item');
    const strips = doc.createElement('div');
    strips.className = 'swatch-strips';
    const info = doc.createElement('div');
    info.className = 'swatch-info';
    const line = (cls) => {
      const d = doc.createElement('div');
      d.className = `swatch-line ${cls}`;
      info.appendChild(d);
      return d;
    };
    const rgbEl = line('swatch-rgb');
    const hslEl = line('swatch-hsl');
    const hexEl = line('swatch-hex');
    el.append(strips, info);
    C.dom.fileLayer.appendChild(el);
    const item = C.registerSelectable(el, TYPE, { hexColor: color, stripsEl: strips, rgbEl, hslEl, hexEl }, id);
    item.changeSwatchColor = function changeSwatchColor(next) {
      const c = normalizeHex(next);
      if (!c) return false;
      item.hexColor = c;
      showInfo(item);
      layOut(item);
      C.markDirty();
      return true;
    };
    // A compact swatch is one colour: a click applies it.
    el.addEventListener('pointerdown', (e) => {
      if (item.el.classList.contains('swatch-compact') && !(e.target.closest && e.target.closest('.resize-handle'))) onColorPress(e);
    });
    el.addEventListener('click', (e) => {
      if (!el.classList.contains('swatch-compact') || C.state.hasDragMoved) return;
      if (e.target.closest && e.target.closest('.resize-handle')) return;
      C.applySwatchColor(item.hexColor);
    });
    showInfo(item);
    layOut(item);
    return item;
  }

  C.createColorSwatch = function createColorSwatch(hex, x, y, w, h, id) {
    const item = build(hex, x, y, w, h, id);
    if (!C.state.isUndoRedoing) C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    C.markDirty();
    return item;
  };

  C.registerItemType(TYPE, {
    freeResize: true,
    minSize: MIN_SIZE,
    serialize(item, entry) {
      entry.hexColor = normalizeHex(item.hexColor) || DEFAULT_HEX;
    },
    deserialize(entry) {
      return build(entry.hexColor, entry.x, entry.y, entry.w, entry.h, entry.id);
    },
    onResize(item) {
      layOut(item);
    },
  });

  // ---------------------------------------------------------------------------------------
  // Pen and eraser click-through

  function colorTargetAt(e) {
    const own = e.target && e.target.closest ? e.target.closest(COLOR_TARGETS) : null;
    if (own) return own;
    if (typeof doc.elementsFromPoint !== 'function') return null;
    const under = doc.elementsFromPoint(e.clientX, e.clientY) || [];
    for (let i = 0; i < under.length; i += 1) {
      const hit = under[i].closest ? under[i].closest(COLOR_TARGETS) : null;
      if (hit) return hit;
    }
    return null;
  }

  // Runs before the pen's own listener on the scroller (capture phase, higher up).
  doc.addEventListener('pointerdown', (e) => {
    const tool = C.state.currentTool;
    if ((tool !== 'pen' && tool !== 'eraser') || e.button !== 0) return;
    const target = colorTargetAt(e);
    if (!target || !C.dom.fileLayer || !C.dom.fileLayer.contains(target)) return;
    e.preventDefault();
    e.stopPropagation();
    C.state.hasDragMoved = false;
    target.click();
  }, true);

  // ---------------------------------------------------------------------------------------
  // Placement and the eyedropper tool

  const stagger = { index: 0 };

  C.getSwatchPlacement = function getSwatchPlacement(index) {
    const off = STAGGER * (Number(index) || 0);
    const panel = doc.querySelector('.ep-panel');
    if (panel && !panel.hidden && fn('toContentCoords')) {
      const r = panel.getBoundingClientRect();
      const x = r.left + 10 + off;
      const upper = r.top + r.height / 2 < (global.innerHeight || 0) / 2;
      const y = upper ? r.bottom + 10 + off : r.top - 10 - DEFAULT_SIZE.h - off;
      const p = C.toContentCoords(x, y);
      return { x: Math.round(p.x), y: Math.round(p.y) };
    }
    return { x: 10 + off, y: 10 + off };
  };

  // The engine's screen colour picker: the picked "#rrggbb", or null (cancelled, missing).
  async function pickScreenColor() {
    const Dropper = global.EyeDropper;
    if (typeof Dropper !== 'function') {
      console.warn('EyeDropper API not available');
      return null;
    }
    let result;
    try {
      result = await new Dropper().open();
    } catch (err) {
      return null;
    }
    return normalizeHex(result && result.sRGBHex);
  }

  // Every pick becomes a swatch (the eyedropper window replaces this).
  C.activateEyedropper = async function activateEyedropper() {
    const hex = await pickScreenColor();
    if (!hex) return null;
    const p = C.getSwatchPlacement(stagger.index);
    stagger.index += 1;
    return C.createColorSwatch(hex, p.x, p.y);
  };

  function eyedropperButton() {
    let btn = doc.getElementById('btn-eyedropper');
    if (btn) return btn;
    const bar = C.dom.toolbar;
    if (!bar) return null;
    btn = doc.createElement('button');
    btn.type = 'button';
    btn.id = 'btn-eyedropper';
    btn.title = 'Eyedropper';
    btn.setAttribute('aria-label', 'Eyedropper');
    btn.appendChild(C.icon('color-picker'));
    const after = doc.getElementById('color-preview');
    if (after && after.parentNode === bar) bar.insertBefore(btn, after.nextSibling);
    else bar.appendChild(btn);
    return btn;
  }

  if (fn('registerCustomTool')) {
    C.registerCustomTool('eyedropper', {
      btn: eyedropperButton(),
      canvasClass: 'eyedropper-mode',
      containerClass: 'eyedropper-mode',
      onActivate() { stagger.index = 0; },
    });
  }

  if (C.dom.canvasScroll) {
    C.dom.canvasScroll.addEventListener('click', (e) => {
      if (C.state.currentTool !== 'eyedropper' || e.button !== 0) return;
      if (e.target && e.target.closest && e.target.closest(COLOR_TARGETS)) return;
      ignore('eyedropper', () => Promise.resolve(C.activateEyedropper()).catch((err) => console.error('Vantrel: eyedropper', err)));
    });
  }

  // Opening the toolbar's colour input with a swatch selected starts from the swatch's colour.
  if (C.dom.colorPicker) {
    C.dom.colorPicker.addEventListener('click', () => {
      const swatch = selectedSwatch();
      if (swatch) C.dom.colorPicker.value = swatch.hexColor;
    }, true);
  }

  if (fn('clearPage')) {
    C.wrap('clearPage', (previous) => function clearPage(...args) {
      stagger.index = 0;
      return previous.apply(this, args);
    });
  }

  C._swatches = {
    normalizeHex, hexToRgb, rgbToHex, rgbToHsl, hslToHex, isGrey, harmonyColors, stripCount,
    infoTexts, pickScreenColor, stagger, DEFAULT_SIZE, COLOR_TARGETS,
  };
})(window.Vantrel, window);
