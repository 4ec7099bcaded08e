/*
 * Text settings: the floating "Text" window (`text-settings-window`), the shared formatting
 * API the window and the in-box strips drive (C.textFormat), and the text defaults of new
 * boxes (per page, and `text-defaults.json` at the data-folder root, which seeds new pages).
 * Registers C.textSettings (the panel state), C.textFormat, C.hexAlphaToRgba,
 * C.showTextSettings, C.hideTextSettings, C.readTextBoxDefaults, C.writeTextBoxDefaults,
 * C.applyFontFamilyFromBrowser, the toolbar button "Text" (`btn-text-settings`) and the
 * Control Panel tab "Text"; wraps C.createTextBox and C.createTextBoxAtClick (the page's
 * defaults on the new box; the session is still returned), C.setTool (the window follows the
 * tool) and C.loadPage (the defaults file is read once, before the first page).
 * Needs core*.js, text-engine.js, text-boxes.js, page-settings.js, rich-text.js; uses
 * C.controlPanel, C.fontBrowser, C.windowTabs, C.textShadow and C._textShadow when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const FILE = 'text-defaults.json';
  const FONTS = ['Segoe UI', 'Arial', 'Times New Roman', 'Georgia', 'Courier New', 'Consolas', 'Verdana',
    'Trebuchet MS', 'Impact', 'Comic Sans MS'];
  const MODES = ['auto', 'always', 'hidden'];
  const HEX6 = /^#[0-9a-f]{6}$/i;
  const WATCH_MS = 150;
  const SAVED_MS = 1200;
  const FILE_KEYS = ['fontFamily', 'fontSize', 'bold', 'italic', 'underline', 'foreColor', 'foreAlpha', 'backColor',
    'rectBgColor', 'rectBgAlpha', 'rectBorderColor', 'rectBorderAlpha', 'borderRadius', 'toolbarMode', 'toolbarDock'];

  const ignore = (fn) => { try { return fn(); } catch (err) { return undefined; } };
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const isObj = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);

  function factory() {
    return {
      fontFamily: 'Segoe UI', fontSize: 14, bold: false, italic: false, underline: false, align: 'left',
      foreColor: '#000000', foreAlpha: 100, backColor: 'transparent', rectBgColor: '#ffffff', rectBgAlpha: 100,
      rectBorderColor: 'transparent', rectBorderAlpha: 100, borderRadius: 6, toolbarMode: 'always', toolbarDock: 'top',
    };
  }

  const state = factory();
  C.textSettings = state;
  const fontList = FONTS.slice();
  const uiListeners = [];

  // ---------------------------------------------------------------------------------------
  // Colours (pure)

  function hexAlphaToRgba(hex, alpha) {
    if (!hex || hex === 'transparent') return 'transparent';
    const n = Number(alpha);
    const a = clamp(Number.isFinite(n) ? n : 100, 0, 100) / 100;
    if (a >= 1) return hex;
    let h = String(hex).replace(/^#/, '');
    if (h.length === 3 || h.length === 4) h = h.slice(0, 3).split('').map((c) => c + c).join('');
    const ch = (i) => Number.parseInt(h.slice(i, i + 2), 16) || 0;
    return `rgba(${ch(0)}, ${ch(2)}, ${ch(4)}, ${a.toFixed(2)})`;
  }
  C.hexAlphaToRgba = hexAlphaToRgba;

  function alphaOf(color) {
    const m = /^rgba\(([^)]*)\)$/i.exec(String(color || '').trim());
    if (!m) return 100;
    const v = Number.parseFloat(m[1].split(',')[3]);
    return Number.isFinite(v) ? Math.round(v * 100) : 100;
  }

  const two = (n) => clamp(Math.round(Number(n) || 0), 0, 255).toString(16).padStart(2, '0');

  function hexOf(color) {
    const c = String(color || '').trim();
    if (/^#[0-9a-f]{3}$/i.test(c)) return `#${c.slice(1).split('').map((x) => x + x).join('')}`.toLowerCase();
    if (c.charAt(0) === '#') return c.slice(0, 7).toLowerCase();
    const m = /^rgba?\(([^)]*)\)$/i.exec(c);
    if (m) {
      const p = m[1].split(',').map((x) => Number.parseFloat(x));
      return `#${two(p[0])}${two(p[1])}${two(p[2])}`;
    }
    return '';
  }

  const isClear = (c) => !c || c === 'transparent' || /^rgba\(\s*0\s*,\s*0\s*,\s*0\s*,\s*0\s*\)$/.test(String(c));

  function normalizeAlign(v) {
    const rt = C._richText;
    if (rt && typeof rt.normalizeAlign === 'function') return rt.normalizeAlign(v);
    return v === 'center' || v === 'middle' ? 'center' : (v === 'right' || v === 'end' ? 'right' : 'left');
  }

  // ---------------------------------------------------------------------------------------
  // Targets

  const engine = () => C.textEngine || null;
  const session = () => (engine() ? engine().getSession() : null);
  const selectedTexts = () => Array.from(C.state.selectedItems || []).filter((it) => it && it.type === 'text' && it.textEl);
  const markDirty = () => { if (typeof C.markDirty === 'function') C.markDirty(); };
  const notifyUi = () => uiListeners.slice().forEach((cb) => ignore(() => cb(state)));

  function editedItem() {
    const s = session();
    return s && s.oldId ? C.findItemById(s.oldId) : null;
  }

  // Whole-box change on every selected text item; marks dirty when there was one.
  function eachSelected(fn) {
    const items = selectedTexts();
    items.forEach((it) => ignore(() => fn(it)));
    if (items.length) markDirty();
    return items.length;
  }

  function wholeStyle(el, prop, value) {
    const rt = C.richtext;
    if (rt && typeof rt.applyWholeTextStyle === 'function') rt.applyWholeTextStyle(el, prop, value);
    else el.style[prop] = value;
  }

  function wholeToggle(el, name, on) {
    const rt = C._richText;
    if (rt && typeof rt.setWholeToggle === 'function') rt.setWholeToggle(el, name, on);
  }

  // ---------------------------------------------------------------------------------------
  // Formatting dispatch (C.textFormat)

  function applyFontFamily(family) {
    const f = String(family || '').trim();
    if (!f) return;
    state.fontFamily = f;
    if (session()) engine().applyFontFamily(f);
    else eachSelected((it) => wholeStyle(it.textEl, 'fontFamily', f));
    notifyUi();
    showState();
  }

  function applyFontSize(px) {
    const n = Number.parseInt(px, 10);
    if (!Number.isFinite(n) || n <= 0) return;
    state.fontSize = n;
    if (session()) engine().applyFontSize(n);
    else eachSelected((it) => wholeStyle(it.textEl, 'fontSize', `${n}px`));
    notifyUi();
    showState();
  }

  function toggleFlag(name, method) {
    state[name] = !state[name];
    if (session()) engine()[method]();
    else eachSelected((it) => wholeToggle(it.textEl, name, state[name]));
    if (session()) syncFromSelection();
    notifyUi();
    showState();
  }

  function applyAlign(value) {
    const v = normalizeAlign(value);
    state.align = v;
    if (session()) engine().applyAlign(v);
    else if (C.richtext) eachSelected((it) => C.richtext.applyAlign(null, it.textEl, v));
    notifyUi();
    showState();
  }

  function applyForeColor(hex, alpha) {
    if (!hex) return;
    state.foreColor = hex;
    if (alpha !== undefined && Number.isFinite(Number(alpha))) state.foreAlpha = clamp(Math.round(Number(alpha)), 0, 100);
    const rgba = hexAlphaToRgba(hex, state.foreAlpha);
    if (session()) engine().applyForeColor(rgba);
    else {
      eachSelected((it) => {
        wholeStyle(it.textEl, 'color', rgba);
        it.textEl.style.backgroundColor = '';
      });
    }
    state.backColor = 'transparent';
    notifyUi();
    showState();
  }

  function applyBackColor(hex) {
    const c = !hex || hex === 'transparent' ? 'transparent' : hex;
    state.backColor = c;
    const s = session();
    if (s) {
      s.textEl.style.backgroundColor = c === 'transparent' ? '' : c;
      markDirty();
    } else eachSelected((it) => { it.textEl.style.backgroundColor = c === 'transparent' ? '' : c; });
  }

  function applyRectBgColor(hex, alpha) {
    const clear = !hex || hex === 'transparent';
    state.rectBgColor = clear ? 'transparent' : hex;
    if (alpha !== undefined && Number.isFinite(Number(alpha))) state.rectBgAlpha = clamp(Math.round(Number(alpha)), 0, 100);
    const rgba = clear ? 'transparent' : hexAlphaToRgba(hex, state.rectBgAlpha);
    if (session()) engine().applyRectBg(rgba);
    else eachSelected((it) => { it.el.style.backgroundColor = clear ? '' : rgba; });
    notifyUi();
    showState();
  }

  function applyRectBorderColor(hex, alpha) {
    const clear = !hex || hex === 'transparent';
    state.rectBorderColor = clear ? 'transparent' : hex;
    if (alpha !== undefined && Number.isFinite(Number(alpha))) state.rectBorderAlpha = clamp(Math.round(Number(alpha)), 0, 100);
    const rgba = clear ? 'transparent' : hexAlphaToRgba(hex, state.rectBorderAlpha);
    if (session()) engine().applyRectBorder(rgba);
    else {
      eachSelected((it) => {
        it.el.style.borderColor = clear ? '' : rgba;
        it.el.style.borderStyle = clear ? '' : 'solid';
      });
    }
    showState();
  }

  function applyBorderRadius(px) {
    const n = clamp(Math.round(Number(px) || 0), 0, 1000);
    state.borderRadius = n;
    if (session()) engine().applyBorderRadius(n);
    else eachSelected((it) => { it.el.style.borderRadius = `${n}px`; });
    showState();
  }

  C.textFormat = {
    applyBold: () => toggleFlag('bold', 'applyBold'),
    applyItalic: () => toggleFlag('italic', 'applyItalic'),
    applyUnderline: () => toggleFlag('underline', 'applyUnderline'),
    applyFontFamily,
    applyFontSize,
    applyForeColor,
    applyAlign,
    applyRectBgColor,
    listFonts: () => fontList.slice(),
    getUiState: () => state,
    onUiChange(cb) {
      if (typeof cb !== 'function') return () => {};
      uiListeners.push(cb);
      return () => {
        const at = uiListeners.indexOf(cb);
        if (at >= 0) uiListeners.splice(at, 1);
      };
    },
  };

  // ---------------------------------------------------------------------------------------
  // Syncing the state

  function firstFamily(cs) {
    return String(cs.fontFamily || '').split(',')[0].trim().replace(/^["']|["']$/g, '');
  }

  function setColorState(prefix, color, opacityKey) {
    if (isClear(color)) {
      state[prefix] = 'transparent';
      state[opacityKey] = 100;
      return;
    }
    state[prefix] = hexOf(color) || state[prefix];
    state[opacityKey] = alphaOf(color);
  }

  function chromeFromWrapper(w) {
    if (!w) return;
    setColorState('rectBgColor', w.style.backgroundColor, 'rectBgAlpha');
    setColorState('rectBorderColor', w.style.borderColor, 'rectBorderAlpha');
    state.borderRadius = Math.round(Number.parseFloat(w.style.borderRadius) || 0);
  }

  function syncFromSelection() {
    const s = session();
    const items = selectedTexts();
    const el = s ? s.textEl : (items[0] ? items[0].textEl : null);
    if (!el) {
      syncFromDefaults();
      return;
    }
    const cs = global.getComputedStyle(el);
    const family = firstFamily(cs);
    const known = fontList.find((f) => f.toLowerCase() === family.toLowerCase());
    if (known) state.fontFamily = known;
    const range = s ? s.savedRange : null;
    const style = s ? ignore(() => engine().getStyle()) : null;
    const size = Number.parseInt(cs.fontSize, 10);
    state.fontSize = style && Number.isFinite(style.fontSize) ? style.fontSize : (Number.isFinite(size) ? size : state.fontSize);
    if (style) {
      state.bold = Boolean(style.bold);
      state.italic = Boolean(style.italic);
      state.underline = Boolean(style.underline);
    } else {
      state.bold = cs.fontWeight === 'bold' || Number(cs.fontWeight) >= 700;
      state.italic = cs.fontStyle === 'italic';
      state.underline = String(cs.textDecorationLine || cs.textDecoration || '').indexOf('underline') >= 0;
    }
    if (C.richtext) state.align = ignore(() => C.richtext.readAlign(range, el)) || 'left';
    const color = el.style.color || cs.color;
    if (color) {
      state.foreColor = hexOf(color) || state.foreColor;
      state.foreAlpha = alphaOf(color);
    }
    if (!s) state.backColor = isClear(el.style.backgroundColor) ? 'transparent' : el.style.backgroundColor;
    if (s) {
      const d = pageDefaults();
      const fill = s.rectBgColor !== undefined ? s.rectBgColor : hexAlphaToRgba(d.rectBgColor, d.rectBgAlpha);
      const frame = s.rectBorderColor !== undefined ? s.rectBorderColor : hexAlphaToRgba(d.rectBorderColor, d.rectBorderAlpha);
      setColorState('rectBgColor', fill, 'rectBgAlpha');
      setColorState('rectBorderColor', frame, 'rectBorderAlpha');
      if (s.kind === 'new') state.borderRadius = s.borderRadius !== undefined ? Number(s.borderRadius) || 0 : Number(d.borderRadius) || 0;
      else chromeFromWrapper(s.wrapper);
    } else chromeFromWrapper(items[0].el);
    notifyUi();
    showState();
  }

  function syncFromDefaults() {
    const d = pageDefaults();
    ['fontFamily', 'fontSize', 'bold', 'italic', 'underline', 'foreColor', 'foreAlpha', 'rectBgColor', 'rectBgAlpha',
      'rectBorderColor', 'rectBorderAlpha', 'borderRadius'].forEach((k) => { if (d[k] !== undefined) state[k] = d[k]; });
    if (!state.rectBgColor) state.rectBgColor = 'transparent';
    if (!state.rectBorderColor) state.rectBorderColor = 'transparent';
    state.toolbarMode = MODES.indexOf(d.toolbarMode) >= 0 ? d.toolbarMode : 'always';
    state.toolbarDock = d.toolbarDock === 'bottom' ? 'bottom' : 'top';
    notifyUi();
    showState();
  }

  // ---------------------------------------------------------------------------------------
  // Defaults

  function pageDefaults() {
    const base = typeof C.defaultTextDefaults === 'function' ? C.defaultTextDefaults() : factory();
    const page = typeof C.getPageTextDefaults === 'function' ? ignore(() => C.getPageTextDefaults()) : null;
    return Object.assign(base, isObj(page) ? page : {});
  }

  C.readTextBoxDefaults = function readTextBoxDefaults() {
    return pageDefaults();
  };

  // Only the fields a user may set here, each checked; anything else is dropped.
  function sanitizePatch(p) {
    const out = {};
    if (!isObj(p)) return out;
    if (typeof p.fontFamily === 'string' && p.fontFamily.trim()) out.fontFamily = p.fontFamily.trim();
    const size = Number(p.fontSize);
    if (p.fontSize !== undefined && p.fontSize !== null && p.fontSize !== '' && Number.isFinite(size)) {
      out.fontSize = clamp(Math.round(size), 8, 72);
    }
    ['bold', 'italic', 'underline'].forEach((k) => { if (p[k] !== undefined) out[k] = Boolean(p[k]); });
    if (typeof p.foreColor === 'string' && HEX6.test(p.foreColor)) out.foreColor = p.foreColor;
    ['foreAlpha', 'rectBgAlpha'].forEach((k) => {
      const n = Number(p[k]);
      if (p[k] !== undefined && p[k] !== null && p[k] !== '' && Number.isFinite(n)) out[k] = clamp(Math.round(n), 0, 100);
    });
    if (p.rectBgColor === 'transparent' || (typeof p.rectBgColor === 'string' && HEX6.test(p.rectBgColor))) out.rectBgColor = p.rectBgColor;
    if (MODES.indexOf(p.toolbarMode) >= 0) out.toolbarMode = p.toolbarMode;
    if (p.toolbarDock === 'top' || p.toolbarDock === 'bottom') out.toolbarDock = p.toolbarDock;
    return out;
  }

  C.writeTextBoxDefaults = function writeTextBoxDefaults(patch, replace) {
    const start = replace === true ? (typeof C.defaultTextDefaults === 'function' ? C.defaultTextDefaults() : factory())
      : C.readTextBoxDefaults();
    const merged = Object.assign({}, start, sanitizePatch(patch));
    try {
      const r = C.setPageTextDefaults(merged);
      if (r && typeof r.catch === 'function') r.catch((err) => console.warn('text defaults: page save failed', err));
    } catch (err) {
      console.warn('text defaults: page save failed', err);
    }
    try {
      const e = engine();
      if (e && typeof e.applyDefaultPaper === 'function') e.applyDefaultPaper();
    } catch (err) {
      console.warn('text defaults: open box paper failed', err);
    }
    if (!session() && selectedTexts().length === 0) syncFromDefaults();
    else {
      state.toolbarMode = MODES.indexOf(merged.toolbarMode) >= 0 ? merged.toolbarMode : 'always';
      state.toolbarDock = merged.toolbarDock === 'bottom' ? 'bottom' : 'top';
    }
    saveFile(merged).catch((err) => console.warn('text defaults: file save failed', err));
    return merged;
  };

  function dataRoot() {
    return C.state.vantrelPath || '';
  }

  // The file's object from source (the panel state when none), in its key order.
  function fileRecord(source) {
    const src = isObj(source) ? source : state;
    const pick = (k) => (src[k] !== undefined ? src[k] : state[k]);
    const rec = {};
    FILE_KEYS.forEach((k) => { rec[k] = k === 'backColor' ? state.backColor : pick(k); });
    rec.toolbarMode = MODES.indexOf(rec.toolbarMode) >= 0 ? rec.toolbarMode : 'always';
    rec.toolbarDock = rec.toolbarDock === 'bottom' ? 'bottom' : 'top';
    return rec;
  }

  async function saveFile(source) {
    const api = C.api;
    const root = dataRoot();
    if (!api || !root || typeof api.writeFile !== 'function') return false;
    await api.writeFile(C.joinPath(root, FILE), JSON.stringify(fileRecord(source)), 'utf8');
    return true;
  }

  // Each field checked on its own; a bad one keeps the current value.
  function readFileRecord(rec) {
    if (!isObj(rec)) return;
    const colour = (v, clearOk) => typeof v === 'string' && (HEX6.test(v) || (clearOk && v === 'transparent'));
    const num = (v, lo, hi) => (typeof v === 'number' && Number.isFinite(v) ? clamp(Math.round(v), lo, hi) : null);
    if (typeof rec.fontFamily === 'string' && rec.fontFamily.trim() && rec.fontFamily.length <= 200) state.fontFamily = rec.fontFamily.trim();
    const size = num(rec.fontSize, 8, 96);
    if (size !== null && rec.fontSize !== 0) state.fontSize = size;
    ['bold', 'italic', 'underline'].forEach((k) => { if (typeof rec[k] === 'boolean') state[k] = rec[k]; });
    if (colour(rec.foreColor, false)) {
      state.foreColor = rec.foreColor;
      state.foreAlpha = num(rec.foreAlpha, 0, 100) === null ? 100 : num(rec.foreAlpha, 0, 100);
    }
    if (colour(rec.backColor, true)) state.backColor = rec.backColor;
    if (colour(rec.rectBgColor, true)) {
      state.rectBgColor = rec.rectBgColor;
      if (num(rec.rectBgAlpha, 0, 100) !== null) state.rectBgAlpha = num(rec.rectBgAlpha, 0, 100);
    }
    if (colour(rec.rectBorderColor, true)) {
      state.rectBorderColor = rec.rectBorderColor;
      if (num(rec.rectBorderAlpha, 0, 100) !== null) state.rectBorderAlpha = num(rec.rectBorderAlpha, 0, 100);
    }
    if (num(rec.borderRadius, 0, 100) !== null) state.borderRadius = num(rec.borderRadius, 0, 100);
    if (MODES.indexOf(rec.toolbarMode) >= 0) state.toolbarMode = rec.toolbarMode;
    if (rec.toolbarDock === 'top' || rec.toolbarDock === 'bottom') state.toolbarDock = rec.toolbarDock;
  }

  async function loadFile() {
    const api = C.api;
    const root = dataRoot();
    if (!api || !root || typeof api.fileExists !== 'function') return;
    const path = C.joinPath(root, FILE);
    try {
      if (!(await api.fileExists(path))) return;
      readFileRecord(JSON.parse(await api.readFile(path, 'utf8')));
    } catch (err) {
      console.warn('text defaults: the file was not read', err);
    }
    showState();
  }

  let fileLoaded = false;
  C.wrap('loadPage', (previous) => function loadPage(...args) {
    if (fileLoaded || !C.state.vantrelPath) return previous.apply(this, args);
    fileLoaded = true;
    return loadFile().then(() => previous.apply(this, args));
  });

  function setDefault() {
    const rec = {};
    ['fontFamily', 'fontSize', 'bold', 'italic', 'underline', 'foreColor', 'foreAlpha', 'rectBgColor', 'rectBgAlpha',
      'rectBorderColor', 'rectBorderAlpha', 'borderRadius', 'toolbarMode', 'toolbarDock'].forEach((k) => { rec[k] = state[k]; });
    try {
      const r = C.setPageTextDefaults(rec);
      if (r && typeof r.catch === 'function') r.catch((err) => console.warn('text defaults: page save failed', err));
    } catch (err) {
      console.warn('text defaults: page save failed', err);
    }
    saveFile(state).catch((err) => console.warn('text defaults: file save failed', err));
    const btn = ui && ui.setDefault;
    if (!btn) return;
    btn.textContent = 'Saved';
    btn.classList.add('ts-saved');
    global.clearTimeout(btn._savedTimer);
    btn._savedTimer = global.setTimeout(() => {
      btn.textContent = 'Set Default';
      btn.classList.remove('ts-saved');
    }, SAVED_MS);
  }

  // ---------------------------------------------------------------------------------------
  // New boxes in the page's look

  function applyPageDefaults(s) {
    if (!s || !s.textEl) return;
    const d = pageDefaults();
    const el = s.textEl;
    if (d.fontFamily) el.style.fontFamily = d.fontFamily;
    if (Number(d.fontSize) > 0) el.style.fontSize = `${Number(d.fontSize)}px`;
    const st = C.state;
    el.style.color = st.textBoxForeColorPicked && st.textBoxForeColor ? st.textBoxForeColor
      : hexAlphaToRgba(d.foreColor || '#000000', d.foreAlpha === undefined ? 100 : d.foreAlpha);
    if (d.bold) el.style.fontWeight = 'bold';
    if (d.italic) el.style.fontStyle = 'italic';
    if (d.underline) el.style.textDecoration = 'underline';
    const tb = C.textBoxes;
    if ((!s.rectBgUserSet || s.rectBgColor === undefined) && tb && typeof tb.resolveNewRectBg === 'function') {
      s.rectBgColor = tb.resolveNewRectBg();
    }
    if (s.rectBorderColor === undefined) {
      s.rectBorderColor = d.rectBorderColor && d.rectBorderColor !== 'transparent'
        ? hexAlphaToRgba(d.rectBorderColor, d.rectBorderAlpha === undefined ? 100 : d.rectBorderAlpha) : 'transparent';
    }
    if (s.borderRadius === undefined) s.borderRadius = Number(d.borderRadius) || 0;
    const host = s.previewHost;
    if (host) {
      host.style.backgroundColor = isClear(s.rectBgColor) ? '' : s.rectBgColor;
      if (!isClear(s.rectBorderColor)) {
        host.style.borderColor = s.rectBorderColor;
        host.style.borderStyle = 'solid';
      }
      if (s.borderRadius > 0) host.style.borderRadius = `${s.borderRadius}px`;
      el.style.backgroundColor = 'transparent';
      el.style.border = 'none';
    }
  }

  ['createTextBox', 'createTextBoxAtClick'].forEach((name) => {
    C.wrap(name, (previous) => function withPageDefaults(...args) {
      const s = previous.apply(this, args);
      ignore(() => applyPageDefaults(s));
      return s;
    });
  });

  // ---------------------------------------------------------------------------------------
  // The window

  let ui = null;

  function el(tag, props, kids) {
    const e = doc.createElement(tag);
    Object.assign(e, props || {});
    (kids || []).forEach((k) => e.appendChild(typeof k === 'string' ? doc.createTextNode(k) : k));
    return e;
  }

  function row(label, kids, extra) {
    return el('div', Object.assign({ className: 'ts-row' }, extra || {}), [el('span', { className: 'ts-label', textContent: label }), ...kids]);
  }

  function slider(min, max, cls) {
    return el('input', { type: 'range', min: String(min), max: String(max), step: '1', className: cls });
  }

  function fontOption(family) {
    const o = el('option', { value: family, textContent: family });
    o.style.fontFamily = /\s/.test(family) ? `"${family}", sans-serif` : `${family}, sans-serif`;
    return o;
  }

  function buildWindow() {
    const container = C.dom.container || doc.getElementById('canvas-container');
    if (!container) return null;
    const u = {};
    u.win = el('div', { id: 'text-settings-window', className: 'text-settings-window' });
    u.win.hidden = true;
    u.title = el('span', { className: 'ts-title', textContent: 'Text' });
    u.close = el('button', { type: 'button', className: 'ts-close', title: 'Close', textContent: '\u00d7' });
    u.bar = el('div', { className: 'ts-titlebar ftw-titlebar' }, [u.title, u.close]);
    u.titleInput = el('input', { type: 'text', className: 'ts-title-input', placeholder: '(untitled)' });
    u.font = el('select', { className: 'ts-font' });
    fontList.forEach((f) => u.font.appendChild(fontOption(f)));
    u.browse = el('button', { type: 'button', className: 'ts-browse', title: 'Browse Google Fonts', textContent: '...' });
    u.size = slider(8, 36, 'ts-size');
    u.sizeNum = el('input', { type: 'number', className: 'ts-size-num', min: '1', max: '96' });
    u.bold = el('button', { type: 'button', className: 'ts-toggle ts-bold', title: 'Bold', textContent: 'B' });
    u.italic = el('button', { type: 'button', className: 'ts-toggle ts-italic', title: 'Italic', textContent: 'I' });
    u.underline = el('button', { type: 'button', className: 'ts-toggle ts-underline', title: 'Underline', textContent: 'U' });
    const colourRow = (name, initial, resetTip) => {
      const c = {
        input: el('input', { type: 'color', className: `ts-${name}`, value: initial }),
        preview: el('span', { className: `ts-preview ts-${name}-preview` }),
        alpha: slider(0, 100, `ts-${name}-alpha`),
        pct: el('span', { className: 'ts-pct', textContent: '100%' }),
        reset: el('button', { type: 'button', className: `ts-reset ts-${name}-reset`, title: resetTip, textContent: 'X' }),
      };
      c.alpha.value = '100';
      return c;
    };
    u.color = colourRow('color', '#000000', 'Reset text color to black');
    u.back = { input: el('input', { type: 'color', className: 'ts-back', value: '#ffff00' }) };
    u.fill = colourRow('fill', '#ffffff', 'Clear rect fill (transparent)');
    u.line = colourRow('line', '#4a9af5', 'Clear rect line (transparent)');
    u.line.preview.style.background = 'transparent';
    u.round = slider(0, 24, 'ts-round');
    u.setDefault = el('button', { type: 'button', className: 'ts-set-default',
      title: 'Save current text settings as default for new text boxes', textContent: 'Set Default' });
    const backRow = row('Back', [u.back.input], { className: 'ts-row ts-row-back' });
    backRow.hidden = true;
    const c = (x) => [x.input, x.preview, x.alpha, x.pct, x.reset];
    u.body = el('div', { className: 'ts-body' }, [
      row('Title', [u.titleInput]),
      row('Font', [u.font, u.browse]),
      row('Size', [u.size, u.sizeNum]),
      row('Style', [u.bold, u.italic, u.underline]),
      row('Color', c(u.color)),
      backRow,
      row('Fill', c(u.fill)),
      row('Line', c(u.line)),
      row('Round', [u.round]),
      el('div', { className: 'ts-row ts-row-default' }, [u.setDefault]),
    ]);
    u.win.appendChild(u.bar);
    u.win.appendChild(u.body);
    container.appendChild(u.win);
    wireWindow(u);
    ignore(() => { if (C.windowTabs && typeof C.windowTabs.attach === 'function') C.windowTabs.attach(u.win, u.bar, 'text-settings'); });
    if (typeof C.wireFloatingToolWindow === 'function') {
      C.wireFloatingToolWindow(u.win, { titlebar: u.bar, defaultW: 180, defaultH: 300, minW: 180, minH: 300 });
    }
    if (engine()) engine().registerSurface(u.win);
    return u;
  }

  function wireWindow(u) {
    ['pointerdown', 'mousedown', 'click', 'dblclick', 'keydown', 'keyup', 'keypress'].forEach((name) => {
      u.win.addEventListener(name, (e) => e.stopPropagation());
    });
    u.close.addEventListener('click', () => C.hideTextSettings());
    u.titleInput.addEventListener('input', () => {
      const title = u.titleInput.value;
      const items = new Set(selectedTexts());
      const edited = editedItem();
      if (edited) items.add(edited);
      items.forEach((it) => { it.title = title; });
      if (items.size) markDirty();
    });
    u.font.addEventListener('change', () => applyFontFamily(u.font.value));
    u.browse.addEventListener('click', () => {
      const fb = C.fontBrowser;
      if (fb && typeof fb.toggle === 'function') ignore(() => fb.toggle());
    });
    u.size.addEventListener('input', () => applyFontSize(u.size.value));
    u.sizeNum.addEventListener('change', () => applyFontSize(u.sizeNum.value));
    u.bold.addEventListener('click', () => C.textFormat.applyBold());
    u.italic.addEventListener('click', () => C.textFormat.applyItalic());
    u.underline.addEventListener('click', () => C.textFormat.applyUnderline());
    u.color.input.addEventListener('input', () => applyForeColor(u.color.input.value));
    u.color.alpha.addEventListener('input', () => applyForeColor(u.color.input.value, Number(u.color.alpha.value)));
    u.color.reset.addEventListener('click', () => applyForeColor('#000000', 100));
    u.back.input.addEventListener('input', () => applyBackColor(u.back.input.value));
    u.fill.input.addEventListener('input', () => applyRectBgColor(u.fill.input.value));
    u.fill.alpha.addEventListener('input', () => {
      const hex = state.rectBgColor === 'transparent' ? u.fill.input.value : state.rectBgColor;
      applyRectBgColor(hex, Number(u.fill.alpha.value));
    });
    u.fill.reset.addEventListener('click', () => applyRectBgColor('transparent'));
    u.line.input.addEventListener('input', () => applyRectBorderColor(u.line.input.value));
    u.line.alpha.addEventListener('input', () => {
      const hex = state.rectBorderColor === 'transparent' ? u.line.input.value : state.rectBorderColor;
      applyRectBorderColor(hex, Number(u.line.alpha.value));
    });
    u.line.reset.addEventListener('click', () => applyRectBorderColor('transparent'));
    u.round.addEventListener('input', () => applyBorderRadius(u.round.value));
    u.setDefault.addEventListener('click', setDefault);
  }

  const isShown = () => Boolean(ui && !ui.win.hidden);

  // The controls from the state.
  function showState() {
    if (!ui) return;
    const u = ui;
    if (doc.activeElement !== u.font) {
      if (!fontList.some((f) => f === state.fontFamily) && state.fontFamily) {
        // A family outside the list leaves the list as it was.
      } else u.font.value = state.fontFamily;
    }
    u.size.value = String(clamp(state.fontSize, 8, 36));
    if (doc.activeElement !== u.sizeNum) u.sizeNum.value = String(state.fontSize);
    u.bold.classList.toggle('is-on', Boolean(state.bold));
    u.italic.classList.toggle('is-on', Boolean(state.italic));
    u.underline.classList.toggle('is-on', Boolean(state.underline));
    const showColour = (c, color, alpha) => {
      const clear = !color || color === 'transparent';
      if (!clear) c.input.value = hexOf(color) || c.input.value;
      c.preview.style.background = clear ? 'transparent' : hexAlphaToRgba(color, alpha);
      c.alpha.value = String(alpha);
      c.pct.textContent = `${alpha}%`;
    };
    showColour(u.color, state.foreColor, state.foreAlpha);
    showColour(u.fill, state.rectBgColor, state.rectBgAlpha);
    showColour(u.line, state.rectBorderColor, state.rectBorderAlpha);
    u.round.value = String(clamp(state.borderRadius, 0, 24));
    u.browse.hidden = !C.fontBrowser;
  }

  // ---------------------------------------------------------------------------------------
  // Title and counts

  function countsOf(textEl) {
    const t = String((typeof textEl.innerText === 'string' ? textEl.innerText : '') || textEl.textContent || '');
    const trimmed = t.trim();
    return { chars: t.replace(/\n$/, '').length, words: trimmed === '' ? 0 : trimmed.split(/\s+/).length };
  }

  function updateTitle() {
    if (!ui) return;
    const s = session();
    const item = selectedTexts()[0];
    const textEl = s ? s.textEl : (item ? item.textEl : null);
    if (!isShown() || !textEl) {
      ui.title.textContent = 'Text';
      return;
    }
    const n = countsOf(textEl);
    ui.title.textContent = `Text - Chars: ${n.chars} - Words: ${n.words}`;
  }

  function syncTitleInput() {
    if (!ui || doc.activeElement === ui.titleInput) return;
    const item = editedItem() || selectedTexts()[0];
    ui.titleInput.value = item && typeof item.title === 'string' ? item.title : '';
  }

  // ---------------------------------------------------------------------------------------
  // Showing and placing

  function containerRect() {
    const c = C.dom.container || doc.getElementById('canvas-container');
    const r = c.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width || c.clientWidth || global.innerWidth, h: r.height || c.clientHeight || global.innerHeight };
  }

  function targetRect(host) {
    const s = session();
    const item = selectedTexts()[0];
    const t = s ? (s.previewHost || s.wrapper || s.textEl) : (item ? item.el : null);
    if (!t) return null;
    const r = t.getBoundingClientRect();
    return { x: r.left - host.x, y: r.top - host.y, w: r.width, h: r.height };
  }

  const overlaps = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

  // The window's place in container coordinates (pure).
  function placeWindow(size, host, target, minTop) {
    const GAP = 8;
    const corner = { x: 8, y: Math.max(8, minTop) };
    const me = { x: corner.x, y: corner.y, w: size.w, h: size.h };
    let pos = corner;
    if (target && overlaps(me, target)) {
      const vertical = () => Math.max(minTop, Math.min(target.y, host.h - size.h));
      if (target.x - GAP - size.w >= 0) pos = { x: target.x - GAP - size.w, y: vertical() };
      else if (target.x + target.w + GAP + size.w <= host.w) pos = { x: target.x + target.w + GAP, y: vertical() };
      else if (target.y + target.h + GAP + size.h <= host.h) {
        pos = { x: Math.max(0, Math.min(target.x, host.w - size.w)), y: target.y + target.h + GAP };
      } else pos = { x: host.w - size.w - 8, y: minTop + 8 };
    }
    return { x: Math.max(0, pos.x), y: Math.max(minTop, pos.y) };
  }

  function position() {
    const host = containerRect();
    const minTop = typeof C.getMinFloatingTop === 'function' ? Math.max(0, Number(C.getMinFloatingTop()) || 0) : 0;
    const size = { w: ui.win.offsetWidth || 180, h: ui.win.offsetHeight || 300 };
    const p = placeWindow(size, host, targetRect(host), minTop);
    ui.win.style.left = `${Math.round(p.x)}px`;
    ui.win.style.top = `${Math.round(p.y)}px`;
  }

  C.showTextSettings = function showTextSettings() {
    if (!ui) ui = buildWindow();
    if (!ui) return;
    const wasHidden = ui.win.hidden;
    ui.win.hidden = false;
    if (session() || selectedTexts().length) syncFromSelection();
    else syncFromDefaults();
    syncTitleInput();
    if (wasHidden) position();
    updateTitle();
  };

  C.hideTextSettings = function hideTextSettings() {
    if (!ui) return;
    ui.win.hidden = true;
    updateTitle();
  };

  C.applyFontFamilyFromBrowser = function applyFontFamilyFromBrowser(family) {
    const f = String(family || '').trim();
    if (!f) return;
    if (fontList.indexOf(f) < 0) {
      fontList.push(f);
      if (ui) ui.font.appendChild(fontOption(f));
    }
    if (ui) ui.font.value = f;
    applyFontFamily(f);
  };

  // ---------------------------------------------------------------------------------------
  // Following the tool, the engine and the selection

  C.wrap('setTool', (previous) => function setTool(...args) {
    const result = previous.apply(this, args);
    if (isShown()) {
      if (C.state.currentTool === 'text' || selectedTexts().length) {
        syncFromSelection();
        if (!session() && selectedTexts()[0]) chromeFromWrapper(selectedTexts()[0].el);
        showState();
      } else C.hideTextSettings();
    }
    return result;
  });

  let watched = { count: 0, id: null, session: null };
  function watchSelection() {
    const items = selectedTexts();
    const s = session();
    const now = { count: items.length, id: items[0] ? items[0].id : null, session: s };
    const changed = now.count !== watched.count || now.id !== watched.id || now.session !== watched.session;
    watched = now;
    if (!changed || s) return;
    if (items.length) {
      syncFromSelection();
      chromeFromWrapper(items[0].el);
      syncTitleInput();
      showState();
    } else if (isShown()) {
      syncFromDefaults();
      syncTitleInput();
      updateTitle();
    }
  }
  global.setInterval(watchSelection, WATCH_MS);

  function onEngineChange() {
    if (!isShown()) return;
    ignore(syncFromSelection);
    syncTitleInput();
    updateTitle();
  }
  if (engine()) engine().onChange(onEngineChange);
  doc.addEventListener('input', (e) => {
    const s = session();
    if (s && e.target === s.textEl) updateTitle();
  }, true);

  // ---------------------------------------------------------------------------------------
  // The toolbar button and the Control Panel tab

  function addButton() {
    if (doc.getElementById('btn-text-settings')) return;
    const bar = C.dom.toolbar || doc.getElementById('toolbar');
    if (!bar) return;
    const btn = el('button', { type: 'button', id: 'btn-text-settings', title: 'Text' });
    btn.setAttribute('aria-label', 'Text settings');
    btn.appendChild(C.icon('typography'));
    btn.addEventListener('click', () => {
      if (isShown()) C.hideTextSettings();
      else C.showTextSettings();
    });
    const after = doc.getElementById('btn-tool-text');
    if (after && after.parentNode === bar) bar.insertBefore(btn, after.nextSibling);
    else bar.appendChild(btn);
  }
  addButton();

  function buildTab(body) {
    const d = C.readTextBoxDefaults();
    const fieldRow = (label, control) => {
      const r = el('div', { className: 'cp-row' });
      const l = el('label', { className: 'cp-label', textContent: label });
      r.append(l, control);
      body.appendChild(r);
      return control;
    };
    const write = (patch) => C.writeTextBoxDefaults(patch, false);
    const font = el('select', { className: 'tt-font' });
    fontList.forEach((f) => font.appendChild(fontOption(f)));
    if (fontList.indexOf(d.fontFamily) < 0) font.appendChild(fontOption(d.fontFamily));
    font.value = d.fontFamily;
    font.addEventListener('change', () => write({ fontFamily: font.value }));
    fieldRow('Font', font);
    const size = el('input', { type: 'number', min: '8', max: '72', className: 'tt-size', value: String(d.fontSize) });
    size.addEventListener('change', () => { size.value = String(write({ fontSize: size.value }).fontSize); });
    fieldRow('Size (px)', size);
    ['bold', 'italic', 'underline'].forEach((k) => {
      const box = el('input', { type: 'checkbox', className: `tt-${k}`, checked: Boolean(d[k]) });
      box.addEventListener('change', () => write({ [k]: box.checked }));
      fieldRow(k.charAt(0).toUpperCase() + k.slice(1), box);
    });
    const fore = el('input', { type: 'color', className: 'tt-fore', value: HEX6.test(d.foreColor) ? d.foreColor : '#000000' });
    fore.addEventListener('input', () => write({ foreColor: fore.value }));
    fieldRow('Text colour', fore);
    const foreAlpha = el('input', { type: 'range', min: '0', max: '100', className: 'tt-fore-alpha', value: String(d.foreAlpha) });
    foreAlpha.addEventListener('change', () => write({ foreAlpha: foreAlpha.value }));
    fieldRow('Text opacity', foreAlpha);
    const fill = el('input', { type: 'color', className: 'tt-fill', value: HEX6.test(d.rectBgColor) ? d.rectBgColor : '#ffffff' });
    fill.addEventListener('input', () => write({ rectBgColor: fill.value }));
    fieldRow('Fill', fill);
    const noFill = el('input', { type: 'checkbox', className: 'tt-no-fill', checked: d.rectBgColor === 'transparent' });
    noFill.addEventListener('change', () => write({ rectBgColor: noFill.checked ? 'transparent' : fill.value }));
    fieldRow('No fill', noFill);
    const fillAlpha = el('input', { type: 'range', min: '0', max: '100', className: 'tt-fill-alpha', value: String(d.rectBgAlpha) });
    fillAlpha.addEventListener('change', () => write({ rectBgAlpha: fillAlpha.value }));
    fieldRow('Fill opacity', fillAlpha);
    const mode = el('select', { className: 'tt-toolbar-mode' });
    [['always', 'Always'], ['auto', 'While selected'], ['hidden', 'Hidden']].forEach(([v, t]) => mode.appendChild(el('option', { value: v, textContent: t })));
    mode.value = d.toolbarMode;
    mode.addEventListener('change', () => write({ toolbarMode: mode.value }));
    fieldRow('Toolbar in boxes', mode);
    const dock = el('select', { className: 'tt-toolbar-dock' });
    [['top', 'Top'], ['bottom', 'Bottom']].forEach(([v, t]) => dock.appendChild(el('option', { value: v, textContent: t })));
    dock.value = d.toolbarDock;
    dock.addEventListener('change', () => write({ toolbarDock: dock.value }));
    fieldRow('Toolbar place', dock);
    const reset = el('button', { type: 'button', className: 'tt-reset', textContent: 'Reset' });
    reset.addEventListener('click', () => {
      C.writeTextBoxDefaults({}, true);
      body.textContent = '';
      buildTab(body);
    });
    body.appendChild(el('div', { className: 'cp-row' }, [reset]));
    const shadow = C._textShadow;
    if (shadow && typeof shadow.buildControls === 'function') {
      const h = el('h3', { className: 'cp-heading', textContent: 'Shadow' });
      body.appendChild(h);
      shadow.buildControls(body);
    }
  }

  if (C.controlPanel && typeof C.controlPanel.registerTab === 'function') {
    C.controlPanel.registerTab('text', { label: 'Text', build: buildTab });
  }

  C._textSettings = {
    hexAlphaToRgba, alphaOf, hexOf, sanitizePatch, fileRecord, readFileRecord, placeWindow, countsOf,
    FONTS, FILE, applyPageDefaults, syncFromSelection, syncFromDefaults,
    ui: () => ui,
  };
})(window.Vantrel, window);
