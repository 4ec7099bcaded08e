/*
 * Page settings: the per-page record C.state.pageSettings (name, background, pen colour, text
 * defaults, locks, chassis look, zoom and saved views), its file page-settings.json, the page
 * background, the page indicator text and the Page Settings popup. Registers
 * C.loadPageSettings, C.savePageSettings, C.applyPageSettings, C.applyBackground,
 * C.updatePageIndicatorName, C.getPageTextDefaults, C.setPageTextDefaults,
 * C.defaultTextDefaults, C.openPageSettings, C.closeSettingsPopup and C.normalizeChassisFields.
 * Needs the core (C.api, C.getPageDir, C.pageCamera, C.syncColorControls); looks up at use
 * C.appSettings, C.textSettings, C.pageNav, C.chassisSkins, C.backgroundPicker, C.artRoots,
 * C.powerEmbed and the layout-lock members (C.setLayoutLocked ...).
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const FILE = 'page-settings.json';
  const BG_STEM = 'bg_image';
  const ZOOM_SAVE_MS = 500;
  const POPUP_ID = 'page-settings-popup';
  const OCCLUDER = 'page-settings';
  const RACK_U = 44;

  const CHASSIS_INTS = [
    ['chassisCornerRadius', 0, 64, 12],
    ['chassisWellRadius', 0, 32, 8],
    ['chassisChamfer', 0, 32, 0],
    ['chassisBevel', 0, 16, 5],
    ['chassisShadow', 0, 32, 10],
  ];
  const TOOLBAR_MODES = ['auto', 'always', 'hidden'];
  const TOOLBAR_DOCKS = ['top', 'bottom'];
  const MODES = ['fit', 'center', 'tile'];
  const EXT_OF_TYPE = {
    'image/png': '.png', 'image/jpeg': '.jpg', 'image/gif': '.gif', 'image/webp': '.webp',
    'image/svg+xml': '.svg', 'image/bmp': '.bmp',
  };
  // Keys the writer owns, in file order; anything else read from the file goes out after them.
  const OWN_KEYS = [
    'name', 'backgroundColor', 'backgroundType', 'backgroundImageMode', 'strokeColor', 'textDefaults',
    'layoutLocked', 'operateMode', 'rackSnap', 'chassisSkin', 'chassisCornerRadius', 'chassisWellRadius',
    'chassisChamfer', 'chassisBevel', 'chassisShadow', 'chassisScale', 'chassisRotation', 'zoom', 'views',
    'chassisBounds', 'canvasBound', 'backgroundImage', 'backgroundImageFile', 'backgroundImagePreset',
  ];

  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const isObj = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

  // ---------------------------------------------------------------------------------------
  // Defaults and normalisation (pure)

  C.defaultTextDefaults = function defaultTextDefaults() {
    return {
      fontFamily: 'Segoe UI',
      fontSize: 14,
      bold: false,
      italic: false,
      underline: false,
      foreColor: '#000000',
      foreAlpha: 100,
      rectBgColor: '#ffffff',
      rectBgAlpha: 100,
      rectBorderColor: 'transparent',
      rectBorderAlpha: 100,
      borderRadius: 6,
      toolbarMode: 'always',
      toolbarDock: 'top',
    };
  };

  function appSetting(path, fallback) {
    const s = C.appSettings;
    let v;
    try {
      v = s && typeof s.get === 'function' ? s.get(path) : undefined;
    } catch (err) {
      v = undefined;
    }
    return typeof v === 'string' && v !== '' ? v : fallback;
  }

  function defaultRecord() {
    const rec = {
      name: '',
      backgroundColor: appSetting('appearance.canvasBg', '#2a2a2a'),
      backgroundType: 'color',
      backgroundImage: '',
      backgroundImageMode: 'fit',
      strokeColor: appSetting('appearance.accent', '#ffffff'),
      layoutLocked: false,
      operateMode: false,
      rackSnap: false,
      canvasBound: null,
      chassisSkin: '',
      chassisBounds: null,
      chassisScale: 1,
      chassisRotation: 0,
      textDefaults: C.defaultTextDefaults(),
    };
    CHASSIS_INTS.forEach(([key, , , def]) => { rec[key] = def; });
    return rec;
  }

  function numberOf(v) {
    if (typeof v === 'number') return v;
    if (typeof v === 'string' && v.trim() !== '') return Number(v);
    return NaN;
  }

  function chassisInt(key, v) {
    const row = CHASSIS_INTS.find((r) => r[0] === key);
    const n = numberOf(v);
    if (!Number.isFinite(n)) return row[3];
    return clamp(Math.round(n), row[1], row[2]);
  }

  function chassisScale(v) {
    const n = numberOf(v);
    if (!Number.isFinite(n)) return 1;
    return clamp(Math.round(n * 8) / 8, 0.125, 8);
  }

  function chassisRotation(v) {
    const n = numberOf(v);
    if (!Number.isFinite(n)) return 0;
    return clamp(Math.round(n), 0, 360);
  }

  // The zoom to keep, or undefined when there is none worth writing.
  function normZoom(v) {
    if (typeof v !== 'number' || !Number.isFinite(v)) return undefined;
    const z = clamp(v, 0.25, 5);
    return z === 1 ? undefined : z;
  }

  function normCanvasBound(b) {
    if (!isObj(b)) return null;
    const w = Number(b.w);
    const h = Number(b.h);
    if (typeof b.w !== 'number' || typeof b.h !== 'number' || !Number.isFinite(w) || !Number.isFinite(h)) return null;
    if (w <= 0 || h <= 0) return null;
    return { w: Math.round(w), h: Math.round(h) };
  }

  function normChassisBounds(b) {
    if (!isObj(b)) return null;
    const ok = [b.x, b.y, b.w, b.h].every((v) => typeof v === 'number' && Number.isFinite(v));
    if (!ok || b.w <= 0 || b.h <= 0) return null;
    return { x: b.x, y: b.y, w: b.w, h: b.h };
  }

  function normViews(v) {
    if (!isObj(v)) return undefined;
    const nav = C.pageNav;
    if (nav && typeof nav.packViews === 'function') {
      const packed = nav.packViews(v);
      return isObj(packed) && Object.keys(packed).length ? packed : undefined;
    }
    return Object.keys(v).length ? clone(v) : undefined;
  }

  // Chassis fields of any record, normalised, with defaults for the absent ones.
  C.normalizeChassisFields = function normalizeChassisFields(rec) {
    const s = isObj(rec) ? rec : {};
    const out = { chassisSkin: typeof s.chassisSkin === 'string' ? s.chassisSkin : '' };
    CHASSIS_INTS.forEach(([key]) => { out[key] = chassisInt(key, s[key]); });
    out.chassisScale = chassisScale(s.chassisScale);
    out.chassisRotation = chassisRotation(s.chassisRotation);
    out.chassisBounds = normChassisBounds(s.chassisBounds);
    return out;
  };

  function mergeTextDefaults(over, onlyKnown) {
    const base = C.defaultTextDefaults();
    if (!isObj(over)) return base;
    if (!onlyKnown) {
      Object.keys(over).forEach((k) => { base[k] = clone(over[k]); });
      return base;
    }
    ['fontFamily', 'fontSize', 'foreColor', 'rectBgColor', 'rectBorderColor'].forEach((k) => {
      if (over[k]) base[k] = over[k];
    });
    ['bold', 'italic', 'underline'].forEach((k) => { if (over[k] !== undefined) base[k] = Boolean(over[k]); });
    ['foreAlpha', 'rectBgAlpha', 'rectBorderAlpha', 'borderRadius'].forEach((k) => {
      if (over[k] !== undefined) base[k] = over[k];
    });
    if (TOOLBAR_MODES.indexOf(over.toolbarMode) >= 0) base.toolbarMode = over.toolbarMode;
    if (TOOLBAR_DOCKS.indexOf(over.toolbarDock) >= 0) base.toolbarDock = over.toolbarDock;
    return base;
  }

  // One file name with no folder part.
  function isSafeName(name) {
    return typeof name === 'string' && name.length > 0 && name.length <= 200
      && /^[A-Za-z0-9][A-Za-z0-9 ._()-]*$/.test(name) && name.indexOf('..') < 0;
  }

  // The tail of a ../art/ string as safe segments, or null.
  function presetSegments(persist) {
    if (typeof persist !== 'string' || persist.indexOf('../art/') !== 0) return null;
    const parts = persist.slice('../art/'.length).split('/');
    return parts.length && parts.every(isSafeName) ? parts : null;
  }

  // Builds a record from the parsed file over `rec` (step 2 of a load). Pure apart from
  // C.pageNav; the background image reference is left for the caller.
  function readRecord(rec, file) {
    if (!isObj(file)) return rec;
    const r = rec;
    if (file.name !== undefined) r.name = typeof file.name === 'string' ? file.name : String(file.name);
    ['backgroundColor', 'backgroundType', 'backgroundImageMode', 'strokeColor'].forEach((k) => {
      if (file[k] && typeof file[k] === 'string') r[k] = file[k];
    });
    if (r.backgroundType !== 'image') r.backgroundType = 'color';
    if (MODES.indexOf(r.backgroundImageMode) < 0) r.backgroundImageMode = 'fit';
    ['layoutLocked', 'operateMode', 'rackSnap'].forEach((k) => { r[k] = file[k] === true; });
    r.canvasBound = normCanvasBound(file.canvasBound);
    Object.assign(r, C.normalizeChassisFields(file));
    const zoom = normZoom(file.zoom);
    if (zoom === undefined) delete r.zoom;
    else r.zoom = zoom;
    const views = normViews(file.views);
    if (views === undefined) delete r.views;
    else r.views = views;
    if (isObj(file.textDefaults)) r.textDefaults = mergeTextDefaults(file.textDefaults, false);
    Object.keys(file).forEach((k) => {
      if (OWN_KEYS.indexOf(k) < 0) r[k] = clone(file[k]);
    });
    return r;
  }

  // The media type of a data URL, lower case, or ''.
  function mediaTypeOf(dataUrl) {
    const m = /^data:([^;,]*)/i.exec(dataUrl || '');
    return m ? m[1].toLowerCase() : '';
  }

  // The side file of a data URL: {name, data, encoding}, or null when it is not an image.
  function imageFileOf(dataUrl) {
    if (typeof dataUrl !== 'string' || !/^data:image\//i.test(dataUrl)) return null;
    const comma = dataUrl.indexOf(',');
    if (comma < 0) return null;
    const head = dataUrl.slice(0, comma);
    const ext = EXT_OF_TYPE[mediaTypeOf(dataUrl)] || '.png';
    const payload = dataUrl.slice(comma + 1);
    if (/;base64$/i.test(head)) return { name: BG_STEM + ext, data: payload, encoding: 'base64' };
    let text;
    try {
      text = decodeURIComponent(payload);
    } catch (err) {
      text = payload;
    }
    return { name: BG_STEM + ext, data: text, encoding: 'utf8' };
  }

  // The file object in key order, and the image file to write (or null). Pure.
  function buildFile(rec) {
    const r = isObj(rec) ? rec : {};
    const out = {
      name: typeof r.name === 'string' ? r.name : '',
      backgroundColor: r.backgroundColor,
      backgroundType: r.backgroundType,
      backgroundImageMode: r.backgroundImageMode,
      strokeColor: r.strokeColor,
      textDefaults: isObj(r.textDefaults) ? clone(r.textDefaults) : C.defaultTextDefaults(),
      layoutLocked: Boolean(r.layoutLocked),
      operateMode: Boolean(r.operateMode),
      rackSnap: Boolean(r.rackSnap),
    };
    const ch = C.normalizeChassisFields(r);
    out.chassisSkin = ch.chassisSkin;
    CHASSIS_INTS.forEach(([key]) => { out[key] = ch[key]; });
    out.chassisScale = ch.chassisScale;
    out.chassisRotation = ch.chassisRotation;
    const zoom = normZoom(r.zoom);
    if (zoom !== undefined) out.zoom = zoom;
    const views = normViews(r.views);
    if (views !== undefined) out.views = views;
    if (ch.chassisBounds) out.chassisBounds = ch.chassisBounds;
    const bound = normCanvasBound(r.canvasBound);
    if (bound) out.canvasBound = bound;
    let image = null;
    const img = r.backgroundImage;
    if (r.backgroundType === 'image' && typeof img === 'string' && img !== '') {
      if (/^data:/i.test(img)) {
        image = /^data:image\//i.test(img) && img.indexOf(',') > 0 ? { name: BG_STEM + (EXT_OF_TYPE[mediaTypeOf(img)] || '.png') } : null;
        if (image) out.backgroundImageFile = image.name;
      } else if (img.indexOf('../art/') === 0) {
        out.backgroundImagePreset = img;
      } else {
        out.backgroundImageFile = img;
      }
    }
    Object.keys(r).forEach((k) => {
      if (OWN_KEYS.indexOf(k) < 0 && !has(out, k) && r[k] !== undefined) out[k] = clone(r[k]);
    });
    return { file: out, image };
  }

  // ---------------------------------------------------------------------------------------
  // The record and its page

  const recordDirs = new WeakMap(); // record -> the page folder it was loaded for
  const writtenImages = new Map(); // page folder -> the data URL last written as bg_image

  function ensureRecord() {
    if (!isObj(C.state.pageSettings) || !Object.keys(C.state.pageSettings).length) {
      C.state.pageSettings = defaultRecord();
    }
    return C.state.pageSettings;
  }
  C.state.pageSettings = defaultRecord();

  function pageIsCurrent() {
    return Number.isInteger(C.state.currentPageNumber) && C.state.currentPageNumber >= 1
      && recordDirs.get(C.state.pageSettings) !== undefined;
  }

  C.savePageSettings = async function savePageSettings(pageNum) {
    const rec = C.state.pageSettings;
    const dir = C.getPageDir(pageNum);
    const own = recordDirs.get(rec);
    if (own !== dir) {
      throw new Error(`Vantrel: the page settings belong to ${own || 'no page'}, not ${dir}`);
    }
    const { file, image } = buildFile(rec);
    const text = `${JSON.stringify(file, null, 2)}\n`;
    const api = C.api;
    await api.ensureDir(dir);
    if (image && writtenImages.get(dir) !== rec.backgroundImage) {
      const url = rec.backgroundImage;
      const side = imageFileOf(url);
      await api.writeFile(C.joinPath(dir, side.name), side.data, side.encoding);
      writtenImages.set(dir, url);
    }
    await api.writeFile(C.joinPath(dir, FILE), text, 'utf8');
    return true;
  };

  function globalTextPrefs() {
    const t = C.textSettings;
    if (!isObj(t)) return null;
    return isObj(t.state) ? t.state : t;
  }

  C.loadPageSettings = async function loadPageSettings(pageNum) {
    const dir = C.getPageDir(pageNum);
    const rec = defaultRecord();
    const prefs = globalTextPrefs();
    if (prefs) rec.textDefaults = mergeTextDefaults(prefs, true);
    C.state.pageSettings = rec;
    recordDirs.set(rec, dir);
    writtenImages.delete(dir);
    const api = C.api;
    try {
      const path = C.joinPath(dir, FILE);
      if (await api.fileExists(path)) {
        const file = JSON.parse(await api.readFile(path, 'utf8'));
        readRecord(rec, file);
        if (isObj(file) && file.backgroundType === 'image') await readImage(rec, file, dir);
      }
    } catch (err) {
      console.error('Failed to load page settings:', err);
    }
    C.applyPageSettings();
    if (C.pageCamera && typeof C.pageCamera.set === 'function') {
      C.pageCamera.set({ zoom: typeof rec.zoom === 'number' ? rec.zoom : 1 });
    }
    return rec;
  };

  async function readImage(rec, file, dir) {
    const r = rec;
    if (typeof file.backgroundImagePreset === 'string') {
      if (presetSegments(file.backgroundImagePreset)) {
        r.backgroundImage = file.backgroundImagePreset;
        r.backgroundType = 'image';
      }
      return;
    }
    const name = file.backgroundImageFile;
    if (!isSafeName(name)) return;
    const path = C.joinPath(dir, name);
    if (!(await C.api.fileExists(path))) return;
    const url = await C.api.readFileAsDataUrl(path);
    if (typeof url === 'string' && /^data:image\//i.test(url)) {
      r.backgroundImage = url;
      r.backgroundType = 'image';
      // Only a file under the name a save would give it counts as written already.
      const own = imageFileOf(url);
      if (own && own.name === name) writtenImages.set(dir, url);
    }
  }

  function saveCurrent() {
    if (!pageIsCurrent()) return Promise.resolve(false);
    return Promise.resolve()
      .then(() => C.savePageSettings(C.state.currentPageNumber))
      .catch((err) => { console.error('Vantrel: page settings not saved', err); return false; });
  }

  C.getPageTextDefaults = function getPageTextDefaults() {
    const rec = C.state.pageSettings;
    return isObj(rec) && isObj(rec.textDefaults) ? rec.textDefaults : C.defaultTextDefaults();
  };

  C.setPageTextDefaults = function setPageTextDefaults(record) {
    const rec = ensureRecord();
    rec.textDefaults = isObj(record) ? clone(record) : C.defaultTextDefaults();
    return saveCurrent();
  };

  // ---------------------------------------------------------------------------------------
  // Applying

  C.applyPageSettings = function applyPageSettings() {
    const rec = ensureRecord();
    if (typeof C.syncColorControls === 'function') C.syncColorControls(rec.strokeColor, { save: false });
    else C.state.strokeColor = rec.strokeColor;
    C.updatePageIndicatorName();
    if (typeof C.applyLayoutLock === 'function') {
      try { C.applyLayoutLock(); } catch (err) { console.error('Vantrel: layout lock not applied', err); }
    }
    C.applyBackground();
  };

  // Paint sources of ../art/ strings, resolved once per run.
  const artCache = new Map();
  const resolving = new Map();

  function artBases() {
    const roots = C.artRoots;
    if (roots && typeof roots.bases === 'function') return roots.bases();
    const api = C.api;
    try {
      const p = api && typeof api.getArtPath === 'function' ? api.getArtPath() : '';
      return typeof p === 'string' && p ? [p] : [];
    } catch (err) {
      return [];
    }
  }

  async function resolvePreset(persist) {
    const parts = presetSegments(persist);
    if (!parts) return '';
    for (const base of artBases()) {
      const path = C.joinPath(base, ...parts);
      try {
        if (!(await C.api.fileExists(path))) continue;
        const url = await C.api.readFileAsDataUrl(path);
        if (typeof url === 'string' && /^data:image\/[^,]*,./i.test(url)) return url;
      } catch (err) {
        // the next root may have it
      }
    }
    return '';
  }

  function presetSource(persist) {
    if (artCache.has(persist)) return artCache.get(persist);
    if (!resolving.has(persist)) {
      resolving.set(persist, resolvePreset(persist).then((url) => {
        resolving.delete(persist);
        if (url) {
          artCache.set(persist, url);
          const rec = C.state.pageSettings;
          if (rec && rec.backgroundImage === persist) C.applyBackground();
        }
      }));
    }
    return null;
  }

  // What may be painted: a data:image URL, or a ../art/ string of safe segments.
  function paintSource(image) {
    if (typeof image !== 'string' || image === '') return '';
    if (/^data:image\/[a-z0-9.+-]+[;,]/i.test(image)) return image;
    if (presetSegments(image)) return presetSource(image) || image;
    return '';
  }

  function cssUrl(src) {
    return `url("${src.replace(/[\\"]/g, (c) => `\\${c}`).replace(/[\n\r\f]/g, '')}")`;
  }

  C.applyBackground = function applyBackground() {
    const el = C.dom.container;
    const rec = ensureRecord();
    if (el) {
      const s = el.style;
      const src = rec.backgroundType === 'image' ? paintSource(rec.backgroundImage) : '';
      if (C.state.overlayMode) {
        s.backgroundImage = 'none';
        s.backgroundRepeat = '';
        s.backgroundSize = '';
        s.backgroundPosition = '';
        s.backgroundColor = 'transparent';
      } else if (src) {
        s.backgroundColor = '';
        s.backgroundImage = cssUrl(src);
        if (rec.backgroundImageMode === 'tile') {
          s.backgroundRepeat = 'repeat';
          s.backgroundSize = 'auto';
          s.backgroundPosition = '0 0';
        } else if (rec.backgroundImageMode === 'center') {
          s.backgroundRepeat = 'no-repeat';
          s.backgroundSize = 'auto';
          s.backgroundPosition = 'center center';
        } else {
          s.backgroundRepeat = 'no-repeat';
          s.backgroundSize = 'cover';
          s.backgroundPosition = 'center center';
        }
      } else {
        s.backgroundImage = 'none';
        s.backgroundRepeat = '';
        s.backgroundSize = '';
        s.backgroundPosition = '';
        s.backgroundColor = rec.backgroundColor;
      }
    }
    const ch = C.chassisSkins;
    if (ch && typeof ch.apply === 'function') {
      try { ch.apply(); } catch (err) { console.error('Vantrel: chassis plate not painted', err); }
    }
  };

  // ---------------------------------------------------------------------------------------
  // Zoom: stored on every change outside a load, written at most once per 500 ms

  let zoomTimer = 0;
  let zoomDirty = false;

  function flushZoom() {
    if (zoomTimer) global.clearTimeout(zoomTimer);
    zoomTimer = 0;
    if (!zoomDirty) return null;
    zoomDirty = false;
    return saveCurrent();
  }

  doc.addEventListener('vantrel:zoomchanged', (e) => {
    if (C.state.isLoading || !pageIsCurrent()) return;
    const rec = C.state.pageSettings;
    const z = normZoom(e && e.detail ? e.detail.zoom : C.state.zoom);
    if (z === undefined) delete rec.zoom;
    else rec.zoom = z;
    zoomDirty = true;
    if (!zoomTimer) zoomTimer = global.setTimeout(flushZoom, ZOOM_SAVE_MS);
  });

  C.wrap('clearPage', (previous) => function clearPage(...args) {
    flushZoom();
    C.closeSettingsPopup();
    return previous.apply(this, args);
  });

  // ---------------------------------------------------------------------------------------
  // Page indicator

  function overflows(el) {
    return el.scrollWidth > el.clientWidth;
  }

  C.updatePageIndicatorName = function updatePageIndicatorName() {
    const el = C.dom.pageIndicator;
    if (!el) return;
    const st = C.state;
    const ctx = st.pageContext || {};
    const book = typeof C.inBookMode === 'function' && C.inBookMode() ? `${ctx.title || 'Book'} · ` : '';
    const tail = `${book}${st.currentPageNumber} of ${st.totalPages}`;
    const rec = st.pageSettings;
    const name = rec && typeof rec.name === 'string' ? rec.name.trim() : '';
    if (!name) {
      el.textContent = tail;
      return;
    }
    el.textContent = `${book}${name} · ${st.currentPageNumber} of ${st.totalPages}`;
    if (!overflows(el)) return;
    let lo = 1;
    let hi = name.length - 1;
    let best = 0;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      el.textContent = `${book}${name.slice(0, mid)}... · ${st.currentPageNumber} of ${st.totalPages}`;
      if (overflows(el)) hi = mid - 1;
      else {
        best = mid;
        lo = mid + 1;
      }
    }
    el.textContent = best ? `${book}${name.slice(0, best)}... · ${st.currentPageNumber} of ${st.totalPages}` : tail;
  };

  // ---------------------------------------------------------------------------------------
  // The Page Settings popup

  let popup = null;
  let outsideOff = null;
  let resizeObserver = null;

  function el(tag, attrs, parent) {
    const node = doc.createElement(tag);
    Object.keys(attrs || {}).forEach((k) => {
      if (k === 'text') node.textContent = attrs[k];
      else if (k === 'className') node.className = attrs[k];
      else node.setAttribute(k, attrs[k]);
    });
    if (parent) parent.appendChild(node);
    return node;
  }

  function button(label, parent, onClick, className) {
    const b = el('button', { type: 'button', text: label, className: className || 'ps-btn' }, parent);
    b.addEventListener('click', (e) => {
      e.preventDefault();
      onClick(e);
    });
    return b;
  }

  function section(title, parent) {
    const box = el('div', { className: 'ps-section' }, parent);
    el('div', { className: 'ps-section-title', text: title }, box);
    return box;
  }

  function reportOccluder() {
    const pe = C.powerEmbed;
    if (!pe || typeof pe.setOccluder !== 'function') return;
    if (!popup || !popup.isConnected) {
      pe.setOccluder(OCCLUDER, null);
      return;
    }
    const r = popup.getBoundingClientRect();
    pe.setOccluder(OCCLUDER, { x: r.left, y: r.top, w: r.width, h: r.height });
  }

  function place() {
    const ind = C.dom.pageIndicator;
    if (!popup || !ind) return;
    const r = ind.getBoundingClientRect();
    const w = popup.offsetWidth || 0;
    const vw = global.innerWidth || 0;
    let left = r.left + r.width / 2 - w / 2;
    if (vw) left = Math.min(left, vw - w - 4);
    popup.style.left = `${Math.max(4, Math.round(left))}px`;
    popup.style.top = `${Math.round(r.bottom + 6)}px`;
  }

  C.closeSettingsPopup = function closeSettingsPopup() {
    if (outsideOff) outsideOff();
    outsideOff = null;
    if (resizeObserver) resizeObserver.disconnect();
    resizeObserver = null;
    const was = popup;
    popup = null;
    if (was && was.parentNode) was.parentNode.removeChild(was);
    if (was) reportOccluder();
  };

  function lockMember(name) {
    return typeof C[name] === 'function' ? C[name] : null;
  }

  function checkRow(parent, id, label, hint, checked, member) {
    const row = el('label', { className: 'ps-check' }, parent);
    const cb = el('input', { type: 'checkbox', id }, row);
    cb.checked = Boolean(checked);
    el('span', { text: label }, row);
    el('div', { className: 'ps-hint', text: hint }, parent);
    const fn = lockMember(member);
    cb.disabled = !fn;
    cb.addEventListener('change', () => {
      const f = lockMember(member);
      if (f) f(cb.checked);
      else cb.checked = !cb.checked;
    });
    return cb;
  }

  function buildLockGroup(body, rec) {
    const box = section('Layout', body);
    const lock = checkRow(box, 'page-settings-lock-cb', 'Lock layout',
      'Items stay put. Click them to operate. Unlock to rearrange. Unlock also exits Operate.',
      rec.layoutLocked, 'setLayoutLocked');
    const operate = checkRow(box, 'page-settings-operate-cb', 'Operate',
      'Same freeze as Lock Layout, and hide Vedaved graph boxes. Knobs still work. Graphs stay running.',
      rec.operateMode, 'setOperateMode');
    checkRow(box, 'page-settings-rack-snap-cb', 'Snap to rack units',
      '1U = 44px (compact page units, not print EIA). Hold Alt to place freely.', rec.rackSnap, 'setRackSnap');
    // Operate is a freeze too: the lock box follows whatever the lock members decided.
    const resync = () => {
      const r = C.state.pageSettings;
      lock.checked = Boolean(r.layoutLocked);
      operate.checked = Boolean(r.operateMode);
    };
    lock.addEventListener('change', resync);
    operate.addEventListener('change', resync);

    el('div', { className: 'ps-label', text: 'Canvas bound' }, box);
    const row = el('div', { className: 'ps-row' }, box);
    const bound = normCanvasBound(rec.canvasBound);
    const w = el('input', { type: 'number', min: '1', title: 'Canvas width (px)', className: 'ps-num' }, row);
    el('span', { text: '×' }, row);
    const h = el('input', { type: 'number', min: '1', title: 'Canvas height (px)', className: 'ps-num' }, row);
    w.value = bound ? String(bound.w) : '';
    h.value = bound ? String(bound.h) : '';
    const setBound = lockMember('setCanvasBound');
    const commit = (b) => {
      const f = lockMember('setCanvasBound');
      if (!f) return;
      f(b);
      const now = normCanvasBound(C.state.pageSettings.canvasBound);
      w.value = now ? String(now.w) : '';
      h.value = now ? String(now.h) : '';
    };
    const fromInputs = () => {
      const bw = Number(w.value);
      const bh = Number(h.value);
      commit(bw > 0 && bh > 0 ? { w: bw, h: bh } : null);
    };
    w.addEventListener('change', fromInputs);
    h.addEventListener('change', fromInputs);
    const presets = el('div', { className: 'ps-row' }, box);
    const presetButtons = [
      button('800 × 4U', presets, () => commit({ w: 800, h: 4 * RACK_U })),
      button('19in × 8U', presets, () => commit({ w: 1824, h: 8 * RACK_U })),
      button('12U tall', presets, () => {
        const cur = normCanvasBound(C.state.pageSettings.canvasBound);
        commit({ w: cur ? cur.w : 800, h: 12 * RACK_U });
      }),
      button('Clear', presets, () => commit(null)),
    ];
    [w, h].concat(presetButtons).forEach((c) => { c.disabled = !setBound; });

    el('div', { className: 'ps-label', text: 'Selected item height' }, box);
    const units = el('div', { className: 'ps-row' }, box);
    const preset = lockMember('applyRackHeightPreset');
    for (let u = 1; u <= 8; u += 1) {
      const b = button(`${u}U`, units, () => {
        const f = lockMember('applyRackHeightPreset');
        const items = Array.from(C.state.selectedItems || []);
        if (!items.length) {
          C.showToast('Select an item first');
          return;
        }
        if (f) items.forEach((it) => f(it, u));
      });
      b.disabled = !preset;
    }
  }

  function modeButtons(parent, labels, current, onPick) {
    const row = el('div', { className: 'ps-row ps-seg' }, parent);
    const buttons = labels.map(([value, label]) => {
      const b = button(label, row, () => {
        buttons.forEach((x) => x.classList.toggle('active', x === b));
        onPick(value);
      });
      b.classList.toggle('active', value === current);
      return b;
    });
    return buttons;
  }

  function changed() {
    C.applyBackground();
    saveCurrent();
  }

  function buildBackground(body, rec) {
    const box = section('Background', body);
    let colorBox = null;
    let imageBox = null;
    const show = () => {
      const r = C.state.pageSettings;
      colorBox.hidden = r.backgroundType === 'image';
      imageBox.hidden = r.backgroundType !== 'image';
    };
    const typeButtons = modeButtons(box, [['color', 'Color'], ['image', 'Image']], rec.backgroundType, (type) => {
      C.state.pageSettings.backgroundType = type;
      show();
      changed();
    });

    colorBox = el('div', { className: 'ps-row ps-color' }, box);
    const color = el('input', { type: 'color', className: 'ps-color-input' }, colorBox);
    const shown = el('span', { className: 'ps-color-value' }, colorBox);
    const hex = /^#[0-9a-f]{6}$/i.test(rec.backgroundColor) ? rec.backgroundColor : '#2a2a2a';
    color.value = hex;
    shown.textContent = rec.backgroundColor;
    color.addEventListener('input', () => {
      C.state.pageSettings.backgroundColor = color.value;
      shown.textContent = color.value;
      changed();
    });

    imageBox = el('div', { className: 'ps-image' }, box);
    const actions = el('div', { className: 'ps-row' }, imageBox);
    const preview = el('div', { className: 'ps-preview ps-bg-preview' }, imageBox);
    const paintPreview = () => {
      const src = paintSource(C.state.pageSettings.backgroundImage);
      preview.style.backgroundImage = src ? cssUrl(src) : 'none';
    };
    let modeRow = null;
    const setImage = (image, mode) => {
      const r = C.state.pageSettings;
      r.backgroundImage = image;
      r.backgroundType = image ? 'image' : 'color';
      if (mode && MODES.indexOf(mode) >= 0) r.backgroundImageMode = mode;
      typeButtons.forEach((b, i) => b.classList.toggle('active', (i === 1) === (r.backgroundType === 'image')));
      if (modeRow) modeRow.forEach((b, i) => b.classList.toggle('active', MODES[i] === r.backgroundImageMode));
      show();
      paintPreview();
      changed();
    };
    button('Browse Built-in...', actions, () => {
      const picker = C.backgroundPicker;
      if (!picker || typeof picker.open !== 'function') return;
      picker.open((choice) => {
        if (!choice) return;
        const persist = typeof choice.persistUrl === 'string' && presetSegments(choice.persistUrl) ? choice.persistUrl : '';
        if (persist && typeof choice.url === 'string' && /^data:image\//i.test(choice.url)) artCache.set(persist, choice.url);
        setImage(persist || choice.url || '', choice.defaultMode);
      });
    });
    button('Choose Image...', actions, () => { chooseImage().then((url) => { if (url) setImage(url); }); });
    button('Clear', actions, () => setImage(''));
    el('div', { className: 'ps-label', text: 'Display Mode' }, imageBox);
    modeRow = modeButtons(imageBox, [['fit', 'Fit'], ['center', 'Center'], ['tile', 'Tile']], rec.backgroundImageMode, (mode) => {
      C.state.pageSettings.backgroundImageMode = mode;
      changed();
    });
    paintPreview();
    show();
  }

  async function chooseImage() {
    const api = C.api;
    let answer;
    try {
      answer = await api.showOpenDialog({
        title: 'Choose Image',
        properties: ['openFile'],
        filters: [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp'] }],
      });
    } catch (err) {
      console.error('Vantrel: the file chooser failed', err);
      return '';
    }
    const path = answer && !answer.canceled && Array.isArray(answer.filePaths) ? answer.filePaths[0] : '';
    if (typeof path !== 'string' || !path) return '';
    try {
      const url = await api.readFileAsDataUrl(path);
      if (typeof url === 'string' && /^data:image\//i.test(url)) return url;
    } catch (err) {
      console.error('Vantrel: the image could not be read', err);
    }
    C.showToast('That image could not be read.', { type: 'error' });
    return '';
  }

  const SLIDERS = [
    ['Corners', 'chassisCornerRadius', 0, 64, 1],
    ['Chamfer', 'chassisChamfer', 0, 32, 1],
    ['Wells', 'chassisWellRadius', 0, 32, 1],
    ['Bevel', 'chassisBevel', 0, 16, 1],
    ['Shadow', 'chassisShadow', 0, 32, 1],
    ['Scale', 'chassisScale', 0.125, 8, 0.125],
    ['Rotation', 'chassisRotation', 0, 360, 1],
  ];

  function normField(key, v) {
    if (key === 'chassisScale') return chassisScale(v);
    if (key === 'chassisRotation') return chassisRotation(v);
    return chassisInt(key, v);
  }

  function buildChassis(body) {
    const box = section('Chassis', body);
    const actions = el('div', { className: 'ps-row' }, box);
    const preview = el('div', { className: 'ps-preview ps-chassis-preview' }, box);
    const sliders = [];
    const refresh = () => {
      const r = C.state.pageSettings;
      const look = C.normalizeChassisFields(r);
      sliders.forEach(({ key, input, value }) => {
        input.disabled = !look.chassisSkin;
        input.value = String(look[key]);
        value.textContent = String(look[key]);
      });
      const ch = C.chassisSkins;
      const skin = look.chassisSkin && ch && typeof ch.skinById === 'function' ? ch.skinById(look.chassisSkin) : null;
      if (!skin) {
        preview.innerHTML = '';
        return;
      }
      Promise.resolve(ch.ensureTileUrl(skin)).then((url) => {
        if (typeof ch.paintFillLayer !== 'function') return;
        ch.paintFillLayer(preview, skin, url, { scale: look.chassisScale, rotation: look.chassisRotation },
          preview.clientWidth || 200, Math.max(48, preview.clientHeight || 48));
      }).catch(() => {});
    };
    const setSkin = (skin) => {
      const r = C.state.pageSettings;
      const ch = C.chassisSkins;
      if (skin && typeof skin.id === 'string') {
        r.chassisSkin = skin.id;
        if (ch && typeof ch.snapshotBounds === 'function') ch.snapshotBounds();
      } else {
        r.chassisSkin = '';
        r.chassisBounds = null;
      }
      refresh();
      changed();
    };
    button('Browse...', actions, () => {
      const ch = C.chassisSkins;
      if (ch && typeof ch.openPicker === 'function') ch.openPicker(setSkin);
    });
    button('Clear', actions, () => setSkin(null));
    SLIDERS.forEach(([label, key, lo, hi, step]) => {
      const row = el('label', { className: 'ps-slider' }, box);
      el('span', { className: 'ps-slider-label', text: label }, row);
      const input = el('input', { type: 'range', min: String(lo), max: String(hi), step: String(step) }, row);
      const value = el('span', { className: 'ps-slider-value' }, row);
      input.addEventListener('input', () => {
        const r = C.state.pageSettings;
        r[key] = normField(key, input.value);
        value.textContent = String(r[key]);
        changed();
        refresh();
      });
      sliders.push({ key, input, value });
    });
    refresh();
    const ch = C.chassisSkins;
    if (ch && typeof ch.scan === 'function') Promise.resolve(ch.scan(true)).then(refresh, () => {});
  }

  function buildName(body, rec) {
    el('div', { className: 'ps-label', text: 'Page Name' }, body);
    const input = el('input', { type: 'text', placeholder: 'Untitled', className: 'ps-name' }, body);
    input.value = typeof rec.name === 'string' ? rec.name : '';
    let atFocus = input.value;
    const store = (v) => {
      C.state.pageSettings.name = v;
      C.updatePageIndicatorName();
      saveCurrent();
    };
    input.addEventListener('focus', () => { atFocus = input.value; });
    input.addEventListener('input', () => store(input.value));
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        input.blur();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        input.value = atFocus;
        store(atFocus);
        input.blur();
      }
    });
    return input;
  }

  C.openPageSettings = function openPageSettings() {
    if (popup) {
      C.closeSettingsPopup();
      return false;
    }
    const general = C.dom.settingsPopup;
    if (general) general.classList.remove('visible', 'open', 'show');
    const old = doc.getElementById(POPUP_ID);
    if (old) old.remove();
    const rec = ensureRecord();
    popup = el('div', { id: POPUP_ID, className: 'page-settings-popup', role: 'dialog' }, doc.body);
    el('div', { className: 'ps-title', text: 'Page Settings' }, popup);
    const name = buildName(popup, rec);
    buildLockGroup(popup, rec);
    buildBackground(popup, rec);
    buildChassis(popup);
    const foot = el('div', { className: 'ps-row ps-foot' }, popup);
    button('Close', foot, () => C.closeSettingsPopup());

    popup.addEventListener('pointerdown', (e) => e.stopPropagation());
    popup.addEventListener('mousedown', (e) => e.stopPropagation());
    popup.addEventListener('click', (e) => e.stopPropagation());
    popup.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Escape' && !e.defaultPrevented) {
        e.preventDefault();
        C.closeSettingsPopup();
      }
    });
    place();
    const mine = popup;
    global.setTimeout(() => {
      if (popup !== mine) return;
      const onDown = (e) => {
        if (!popup || popup.contains(e.target)) return;
        const ind = C.dom.pageIndicator;
        if (ind && ind.contains(e.target)) return;
        C.closeSettingsPopup();
      };
      doc.addEventListener('pointerdown', onDown, true);
      outsideOff = () => doc.removeEventListener('pointerdown', onDown, true);
    }, 0);
    if (typeof global.ResizeObserver === 'function') {
      resizeObserver = new global.ResizeObserver(() => {
        place();
        reportOccluder();
      });
      resizeObserver.observe(popup);
    }
    reportOccluder();
    name.focus();
    name.select();
    return true;
  };

  C._pageSettings = {
    defaultRecord, readRecord, buildFile, imageFileOf, isSafeName, presetSegments, paintSource, cssUrl,
    normZoom, chassisScale, chassisInt, mergeTextDefaults, recordDirs,
  };
})(window.Vantrel, window);
