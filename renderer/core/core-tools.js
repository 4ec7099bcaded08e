/*
 * Canvas tools and ink: C.setTool ("select", "pen", "eraser", "text" and the tools given to
 * C.registerCustomTool), the pen and the eraser on the draw canvas with one `ink` history
 * step per finished stroke (a cancelled stroke is taken back and leaves none), holding only
 * the pixels of the region the stroke touched, C.syncColorControls, and the ink kept with the
 * page as the side file "ink.png", written as a step of the page save so a drawing survives a
 * reload. Choosing a tool ends a text session unless the tool is "text" and releases an
 * engaged DuzurIzu. With the text tool, a press on the background opens a text box there
 * (C.createTextBoxAtClick). The draw canvas holds page content pixels one to one and only
 * grows (its old pixels are carried over). Needs core.js, core-camera.js, core-undo.js and
 * core-pages.js; uses C.textEngine, C.clearActiveDuzurIzu, C.savePageSettings and
 * C.applyToolbarColor (the colour input's target) when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const INK_FILE = 'ink.png';
  const BUILT_IN = ['select', 'pen', 'eraser', 'text'];
  const MAX_SIDE = 16384;
  const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;

  if (!Number.isFinite(C.state.penWidth)) C.state.penWidth = 3;
  if (!Number.isFinite(C.state.eraserWidth)) C.state.eraserWidth = 24;

  // ---------------------------------------------------------------------------------------
  // Pure helpers

  function normalizeHex(value) {
    const s = typeof value === 'string' ? value.trim() : '';
    if (!HEX.test(s)) return null;
    if (s.length === 4) return `#${s[1]}${s[1]}${s[2]}${s[2]}${s[3]}${s[3]}`.toLowerCase();
    return s.toLowerCase();
  }

  const TILE = 256;

  // The pixel rectangle a stroke touched, padded by the brush and clipped to the canvas.
  function strokeRect(points, width, canvasW, canvasH) {
    if (!points || !points.length) return null;
    const pad = Math.ceil(width / 2) + 2;
    let x0 = Infinity; let y0 = Infinity; let x1 = -Infinity; let y1 = -Infinity;
    points.forEach((p) => {
      x0 = Math.min(x0, p.x); y0 = Math.min(y0, p.y);
      x1 = Math.max(x1, p.x); y1 = Math.max(y1, p.y);
    });
    const x = Math.max(0, Math.floor(x0 - pad));
    const y = Math.max(0, Math.floor(y0 - pad));
    const r = Math.min(canvasW, Math.ceil(x1 + pad));
    const b = Math.min(canvasH, Math.ceil(y1 + pad));
    return r > x && b > y ? { x, y, w: r - x, h: b - y } : null;
  }

  // Keys ("col,row") of the TILE-sized tiles that rectangle r meets.
  function tilesOf(r) {
    const keys = [];
    if (!r) return keys;
    for (let row = Math.floor(r.y / TILE); row * TILE < r.y + r.h; row += 1) {
      for (let col = Math.floor(r.x / TILE); col * TILE < r.x + r.w; col += 1) keys.push(`${col},${row}`);
    }
    return keys;
  }

  // The pixels of the canvas before a stroke, kept tile by tile as the stroke first reaches
  // each tile, so a stroke never copies the whole canvas. (canvas context) -> {keep(rect),
  // region(rect) -> ImageData of rect as it was, restore() puts every kept tile back}.
  function beforeTiles(c) {
    const tiles = new Map();
    function keep(r) {
      const { width, height } = c.canvas;
      tilesOf(r).forEach((key) => {
        if (tiles.has(key)) return;
        const [col, row] = key.split(',').map(Number);
        const x = col * TILE;
        const y = row * TILE;
        const w = Math.min(TILE, width - x);
        const h = Math.min(TILE, height - y);
        tiles.set(key, w > 0 && h > 0 ? { x, y, data: c.getImageData(x, y, w, h) } : null);
      });
    }
    function region(r) {
      const out = c.createImageData(r.w, r.h);
      tilesOf(r).forEach((key) => {
        const t = tiles.get(key);
        if (!t) return;
        const x0 = Math.max(r.x, t.x);
        const y0 = Math.max(r.y, t.y);
        const x1 = Math.min(r.x + r.w, t.x + t.data.width);
        const y1 = Math.min(r.y + r.h, t.y + t.data.height);
        for (let y = y0; y < y1; y += 1) {
          const from = ((y - t.y) * t.data.width + (x0 - t.x)) * 4;
          const to = ((y - r.y) * r.w + (x0 - r.x)) * 4;
          out.data.set(t.data.data.subarray(from, from + (x1 - x0) * 4), to);
        }
      });
      return out;
    }
    function restore() {
      tiles.forEach((t) => { if (t) c.putImageData(t.data, t.x, t.y); });
    }
    return { keep, region, restore };
  }

  // ---------------------------------------------------------------------------------------
  // Tools

  C.customTools = C.hookTable('customTools', () => ({}));
  const toolRegistry = C.makeRegistry('tool', C.customTools);
  C.registerCustomTool = function registerCustomTool(name, spec) {
    if (BUILT_IN.indexOf(name) >= 0) throw new Error(`Vantrel: tool "${name}" is built in`);
    const s = spec && typeof spec === 'object' ? spec : {};
    const tool = toolRegistry.add(name, s);
    if (s.btn && typeof s.btn.addEventListener === 'function') s.btn.addEventListener('click', () => C.setTool(name));
    return tool;
  };

  function toolButtons() {
    return Array.from(doc.querySelectorAll('[data-tool]'));
  }

  function applyToolLook(name, on) {
    const spec = C.customTools[name];
    const container = C.dom.container;
    if (container) container.classList.toggle(`tool-${name}`, on);
    if (spec) {
      if (spec.canvasClass && C.dom.canvas) C.dom.canvas.classList.toggle(spec.canvasClass, on);
      if (spec.containerClass && container) container.classList.toggle(spec.containerClass, on);
      if (spec.btn && spec.btn.classList) spec.btn.classList.toggle('active', on);
    }
  }

  C.setTool = function setTool(name) {
    const next = String(name || 'select');
    if (BUILT_IN.indexOf(next) < 0 && !Object.prototype.hasOwnProperty.call(C.customTools, next)) {
      console.warn(`Vantrel: no tool "${next}"`);
      return false;
    }
    if (next !== 'text' && C.textEngine && typeof C.textEngine.end === 'function') {
      try { C.textEngine.end(); } catch (err) { console.error('Vantrel: text session end failed', err); }
    }
    if (C.activeDuzurIzu && typeof C.clearActiveDuzurIzu === 'function') C.clearActiveDuzurIzu('setTool');
    const prev = C.state.currentTool;
    if (prev !== next) {
      const spec = C.customTools[prev];
      if (spec && typeof spec.onDeactivate === 'function') {
        try { spec.onDeactivate(); } catch (err) { console.error(`Vantrel: leaving tool ${prev} failed`, err); }
      }
      applyToolLook(prev, false);
    }
    C.state.currentTool = next;
    applyToolLook(next, true);
    toolButtons().forEach((b) => b.classList.toggle('active', b.dataset.tool === next));
    if (prev !== next) {
      if (next !== 'select' && typeof C.deselectAll === 'function') C.deselectAll();
      const spec = C.customTools[next];
      if (spec && typeof spec.onActivate === 'function') {
        try { spec.onActivate(); } catch (err) { console.error(`Vantrel: entering tool ${next} failed`, err); }
      }
    }
    return true;
  };

  C.syncColorControls = function syncColorControls(hex, options) {
    const color = normalizeHex(hex);
    if (!color) return false;
    const d = C.dom;
    C.state.strokeColor = color;
    if (d.colorPicker) d.colorPicker.value = color;
    if (d.colorPreview) d.colorPreview.style.background = color;
    if (d.dpColorDot) d.dpColorDot.style.background = color;
    if (d.dpColorInput) d.dpColorInput.value = color;
    const quiet = options && options.save === false;
    if (C.state.pageSettings && C.state.pageSettings.strokeColor !== color && !quiet) {
      C.state.pageSettings.strokeColor = color;
      if (typeof C.savePageSettings === 'function') {
        Promise.resolve(C.savePageSettings(C.state.currentPageNumber)).catch((err) => console.error('Vantrel: page settings not saved', err));
      }
    }
    return true;
  };

  // ---------------------------------------------------------------------------------------
  // The draw canvas

  const ink = { dirty: false, present: false };
  let stroke = null; // the stroke under way

  function ctx() { return C.dom.ctx || null; }

  // Grows the bitmap to at least w x h content pixels, keeping what is drawn. A bitmap with
  // nothing drawn on it is not copied: the copy of a large one stalls the page for a long
  // time (a drop that widens the page would wait for it).
  function ensureCanvasSize(w, h) {
    const canvas = C.dom.canvas;
    const c = ctx();
    if (!canvas || !c) return false;
    const nw = Math.min(MAX_SIDE, Math.max(canvas.width, Math.ceil(w)));
    const nh = Math.min(MAX_SIDE, Math.max(canvas.height, Math.ceil(h)));
    if (nw !== canvas.width || nh !== canvas.height) {
      let keep = null;
      if (canvas.width && canvas.height && (ink.present || stroke)) {
        keep = doc.createElement('canvas');
        keep.width = canvas.width;
        keep.height = canvas.height;
        keep.getContext('2d').drawImage(canvas, 0, 0);
      }
      canvas.width = nw;
      canvas.height = nh;
      if (keep) c.drawImage(keep, 0, 0);
    }
    canvas.style.width = `${canvas.width}px`;
    canvas.style.height = `${canvas.height}px`;
    return true;
  }

  function fitCanvasToContent() {
    const wrapper = C.dom.zoomWrapper;
    if (!wrapper) return;
    ensureCanvasSize(parseFloat(wrapper.style.width) || 0, parseFloat(wrapper.style.height) || 0);
  }

  function clearInk() {
    const canvas = C.dom.canvas;
    const c = ctx();
    if (canvas && c) c.clearRect(0, 0, canvas.width, canvas.height);
    ink.dirty = false;
    ink.present = false;
  }

  C.wrap('updateContentBounds', (previous) => function updateContentBounds(minRight, minBottom) {
    const result = previous(minRight, minBottom);
    fitCanvasToContent();
    return result;
  });

  // ---------------------------------------------------------------------------------------
  // Strokes

  // Keeps the tiles under the stretch from a to b before it is painted.
  function keepUnder(a, b) {
    const canvas = C.dom.canvas;
    stroke.before.keep(strokeRect([a, b], stroke.width, canvas.width, canvas.height));
  }

  function beginStroke(e) {
    const c = ctx();
    const canvas = C.dom.canvas;
    if (!c || !canvas) return;
    fitCanvasToContent();
    const erase = C.state.currentTool === 'eraser';
    const width = erase ? C.state.eraserWidth : C.state.penWidth;
    const p = C.toContentCoords(e.clientX, e.clientY);
    stroke = { points: [p], erase, width, before: beforeTiles(c), pointerId: e.pointerId };
    keepUnder(p, p);
    c.save();
    c.globalCompositeOperation = erase ? 'destination-out' : 'source-over';
    c.strokeStyle = C.state.strokeColor;
    c.fillStyle = C.state.strokeColor;
    c.lineWidth = width;
    c.lineCap = 'round';
    c.lineJoin = 'round';
    c.beginPath();
    c.arc(p.x, p.y, width / 2, 0, Math.PI * 2);
    c.fill();
    c.beginPath();
    c.moveTo(p.x, p.y);
  }

  // Events of another pointer (a second finger, a pen beside the mouse) are not this stroke's.
  const ownPointer = (e) => stroke && (e.pointerId === undefined || stroke.pointerId === undefined || e.pointerId === stroke.pointerId);

  function extendStroke(e) {
    if (!stroke) return;
    const c = ctx();
    const p = C.toContentCoords(e.clientX, e.clientY);
    keepUnder(stroke.points[stroke.points.length - 1], p);
    stroke.points.push(p);
    c.lineTo(p.x, p.y);
    c.stroke();
    c.beginPath();
    c.moveTo(p.x, p.y);
  }

  // A cancelled stroke (the system took the pointer away) is taken back: its pixels return
  // to what they were and nothing is recorded.
  function cancelStroke() {
    if (!stroke) return;
    const c = ctx();
    c.restore();
    stroke.before.restore();
    stroke = null;
  }

  function endStroke() {
    if (!stroke) return;
    const c = ctx();
    const canvas = C.dom.canvas;
    c.restore();
    const rect = strokeRect(stroke.points, stroke.width, canvas.width, canvas.height);
    if (rect) {
      const before = stroke.before.region(rect);
      const after = c.getImageData(rect.x, rect.y, rect.w, rect.h);
      C.pushUndo({ type: 'ink', rect, before, after, erase: stroke.erase });
      ink.dirty = true;
      ink.present = true;
      C.markDirty();
    }
    stroke = null;
  }

  function putInk(r, data) {
    const c = ctx();
    if (!c || !data) return;
    ensureCanvasSize(r.x + r.w, r.y + r.h);
    c.putImageData(data, r.x, r.y);
    ink.dirty = true;
    ink.present = true;
  }
  C.registerUndoType('ink', {
    undo: async (r) => putInk(r.rect, r.before),
    redo: async (r) => putInk(r.rect, r.after),
  });

  // ---------------------------------------------------------------------------------------
  // Ink with the page

  function inkPath(n) {
    return C.joinPath(C.getPageDir(n), INK_FILE);
  }

  // The picture is taken at once, so a stroke made while the file is written marks the ink
  // dirty again for the next save.
  async function writeInk(n) {
    const canvas = C.dom.canvas;
    if (!ctx() || !canvas || !canvas.width || !canvas.height) return;
    const url = canvas.toDataURL('image/png');
    ink.dirty = false;
    const comma = url.indexOf(',');
    try {
      await C.api.writeFile(inkPath(n), url.slice(comma + 1), 'base64');
    } catch (err) {
      ink.dirty = true;
      throw err;
    }
  }

  async function readInk(n) {
    const api = C.api;
    const file = inkPath(n);
    if (!ctx() || !api || !(await api.fileExists(file))) return;
    let url;
    if (typeof api.readFileAsDataUrl === 'function') url = await api.readFileAsDataUrl(file);
    else url = `data:image/png;base64,${await api.readFile(file, 'base64')}`;
    const img = new global.Image();
    await new Promise((resolve) => {
      img.onload = resolve;
      img.onerror = resolve;
      img.src = url;
    });
    if (!img.naturalWidth || n !== C.state.currentPageNumber) return;
    ensureCanvasSize(img.naturalWidth, img.naturalHeight);
    ctx().drawImage(img, 0, 0);
    ink.present = true;
  }

  // Runs inside the page save (only for the open page), so waiting for saves waits for it.
  C.registerPageSaveStep('ink', async (n) => {
    if (!ink.dirty || n !== C.state.currentPageNumber) return;
    try {
      await writeInk(n);
    } catch (err) {
      console.error('Vantrel: the ink was not saved', err);
      C.showToast('Could not save the drawing of this page.', { type: 'error' });
    }
  });

  C.wrap('loadPage', (previous) => async function loadPage(pageNumber) {
    const ok = await previous(pageNumber);
    try {
      await readInk(C.state.currentPageNumber);
    } catch (err) {
      console.warn('Vantrel: the drawing of this page could not be read', err);
    }
    const color = normalizeHex(C.state.pageSettings && C.state.pageSettings.strokeColor);
    if (color) C.syncColorControls(color, { save: false });
    return ok;
  });

  C.wrap('clearPage', (previous) => function clearPage() {
    if (stroke && ctx()) ctx().restore();
    stroke = null;
    const result = previous();
    clearInk();
    return result;
  });

  C.inkState = () => ({ dirty: ink.dirty, present: ink.present });

  // ---------------------------------------------------------------------------------------
  // Wiring

  const BACKGROUND_KEYS = ['canvasScroll', 'zoomSpacer', 'zoomWrapper', 'fileLayer', 'canvas', 'container'];
  const isBackground = (t) => BACKGROUND_KEYS.some((key) => C.dom[key] && C.dom[key] === t);

  function wire() {
    const scroll = C.dom.canvasScroll;
    if (scroll) {
      scroll.addEventListener('pointerdown', (e) => {
        const tool = C.state.currentTool;
        if ((tool !== 'pen' && tool !== 'eraser') || e.button !== 0 || C.state.spaceHeld || C.pageInputBlocked()) return;
        e.preventDefault();
        e.stopPropagation();
        beginStroke(e);
      }, true);
    }
    doc.addEventListener('pointermove', (e) => { if (ownPointer(e)) extendStroke(e); });
    doc.addEventListener('pointerup', (e) => { if (ownPointer(e)) endStroke(); });
    doc.addEventListener('pointercancel', (e) => { if (ownPointer(e)) cancelStroke(); });
    if (scroll) {
      // The text tool: a press on the background opens a box there, unless that same press
      // just ended a session (it is the click that leaves the box).
      scroll.addEventListener('pointerdown', (e) => {
        if (C.state.currentTool !== 'text' || e.button !== 0 || C.state.spaceHeld || C.pageInputBlocked()) return;
        if (!isBackground(e.target) || typeof C.createTextBoxAtClick !== 'function') return;
        const te = C.textEngine;
        if (te && typeof te.justEnded === 'function' && te.justEnded()) return;
        e.preventDefault();
        const p = C.toContentCoords(e.clientX, e.clientY);
        try { C.createTextBoxAtClick(p.x, p.y); } catch (err) { console.error('Vantrel: a text box could not be started', err); }
      });
    }
    toolButtons().forEach((b) => b.addEventListener('click', () => C.setTool(b.dataset.tool)));
    const picker = C.dom.colorPicker;
    // The swatch module decides where a picked colour goes; without it the pen takes it.
    if (picker) {
      picker.addEventListener('input', () => {
        if (typeof C.applyToolbarColor === 'function') C.applyToolbarColor(picker.value);
        else C.syncColorControls(picker.value);
      });
    }
    C.syncColorControls(C.state.strokeColor, { save: false });
    C.setTool(C.state.currentTool || 'select');
  }

  wire();

  C._tools = { normalizeHex, strokeRect, tilesOf, beforeTiles, INK_FILE, TILE };
})(window.Vantrel, window);
