/*
 * Page navigation: registers C.pageNav, the pure helpers of the camera read-out and of the
 * nine saved views (they also load in node, without a document), and, in the window, the
 * read-out button #btn-page-readout with its menu #page-nav-menu (zoom presets, Fit All, Fit
 * Selected, the saved views), the view chords (Alt+digit recalls, Alt+Shift+digit or
 * Ctrl+Alt+digit stores) and the Space gestures (Space-drag pans, Space+Shift-drag zooms to
 * the rectangle #page-zoom-rect). Views live in the page settings (`views`, saved through
 * C.savePageSettings). Needs the core's camera (C.pageCamera, C.startPagePan,
 * C.unionItemBounds, C.toContentCoords); looks up at use C.textEngine, C.runAction and
 * C.showToast.
 */
(function (C, global) {
  'use strict';

  const SLOTS = [1, 2, 3, 4, 5, 6, 7, 8, 9];
  const ZOOM_MIN = 0.25;
  const ZOOM_MAX = 5;
  const DRAG_PX = 4;
  const MIN_ZOOM_RECT = 8;
  const MENU_ID = 'page-nav-menu';
  const RECT_ID = 'page-zoom-rect';
  const READOUT_ID = 'btn-page-readout';
  const ALL_SAVED = 'All nine views are saved. Ctrl+Alt+1\u20139 still overwrites one.';
  const SAVE_ENTRY = 'Ctrl+Alt+1\u20139 saves a view';
  const zoomMenuPresets = Object.freeze([
    Object.freeze({ label: '100%', zoom: 1 }),
    Object.freeze({ label: '90%', zoom: 0.9 }),
    Object.freeze({ label: '80%', zoom: 0.8 }),
    Object.freeze({ label: '70%', zoom: 0.7 }),
  ]);
  // Chrome that floats over the page: a Space gesture there belongs to it.
  const FLOATING_CHROME = '.floating-tool-window, .float-chrome, .camera-window, '
    + '.screenshot-window, .flow-sheet-panel, .page-minimap, #page-minimap, #' + MENU_ID;

  // ---------------------------------------------------------------------------------------
  // Pure helpers

  const isObj = (v) => v !== null && typeof v === 'object';
  const finiteNumber = (v) => typeof v === 'number' && Number.isFinite(v);
  const positive = (v) => finiteNumber(v) && v > 0;

  function screensOf(bbox, vw, vh) {
    if (!isObj(bbox) || !finiteNumber(bbox.w) || !finiteNumber(bbox.h)) return null;
    if (!positive(vw) || !positive(vh)) return null;
    return { wide: bbox.w / vw, tall: bbox.h / vh };
  }

  function formatScreens(n) {
    const v = Number.isFinite(n) && n >= 0 ? Math.round(n * 10) / 10 : 0;
    return Number.isInteger(v) ? String(v) : v.toFixed(1);
  }

  function formatReadout(zoom, screens) {
    const z = finiteNumber(zoom) ? zoom : 1;
    const head = `${Math.round(z * 100)}%`;
    if (!isObj(screens)) return head;
    return `${head}  |  ${formatScreens(screens.wide)} x ${formatScreens(screens.tall)} screens`;
  }

  function normalizeView(raw) {
    if (!isObj(raw)) return null;
    const cx = Number(raw.cx);
    const cy = Number(raw.cy);
    const zoom = Number(raw.zoom);
    if (!Number.isFinite(cx) || !Number.isFinite(cy) || !Number.isFinite(zoom)) return null;
    return { cx, cy, zoom: Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom)) };
  }

  function slotView(raw, n) {
    if (!isObj(raw)) return null;
    const own = Object.prototype.hasOwnProperty;
    if (own.call(raw, n)) return normalizeView(raw[n]);
    if (own.call(raw, String(n))) return normalizeView(raw[String(n)]);
    return null;
  }

  function packViews(raw) {
    if (!isObj(raw)) return null;
    const out = {};
    let any = false;
    SLOTS.forEach((n) => {
      const v = slotView(raw, n);
      if (v) {
        out[String(n)] = v;
        any = true;
      }
    });
    return any ? out : null;
  }

  function firstEmptyViewSlot(raw) {
    for (const n of SLOTS) if (!slotView(raw, n)) return n;
    return 0;
  }

  function viewDigit(e) {
    const m = /^(?:Digit|Numpad)([0-9])$/.exec((e && e.code) || '');
    return m ? Number(m[1]) : 0;
  }

  // The web view can report a modifier through the state query while its flag is already false.
  function held(e, flag, name) {
    if (e[flag]) return true;
    try {
      return typeof e.getModifierState === 'function' && Boolean(e.getModifierState(name));
    } catch (err) {
      return false;
    }
  }

  function viewChord(e) {
    if (!e || !held(e, 'altKey', 'Alt') || !viewDigit(e)) return '';
    const store = held(e, 'shiftKey', 'Shift') || held(e, 'ctrlKey', 'Control') || held(e, 'metaKey', 'Meta');
    return store ? 'save' : 'recall';
  }

  // The scroll position is not an input: a camera change writes the zoom before the scroll.
  function drawBitmapCssSize(pageW, pageH, viewW, viewH, zoom) {
    let w = positive(pageW) ? pageW : 0;
    let h = positive(pageH) ? pageH : 0;
    if (!positive(zoom)) return { w, h };
    if (positive(viewW)) w = Math.max(w, viewW / zoom);
    if (positive(viewH)) h = Math.max(h, viewH / zoom);
    return { w, h };
  }

  const nav = {
    screensOf,
    formatScreens,
    formatReadout,
    normalizeView,
    packViews,
    firstEmptyViewSlot,
    viewDigit,
    viewChord,
    drawBitmapCssSize,
    zoomMenuPresets,
    DRAG_PX,
  };
  C.pageNav = nav;
  if (typeof module === 'object' && module && module.exports) module.exports = nav;

  const doc = global && global.document;
  if (!doc || !C.pageCamera) return;

  // ---------------------------------------------------------------------------------------
  // Saved views

  function toast(text, type) {
    if (typeof C.showToast === 'function') C.showToast(text, { type: type || 'info' });
  }

  nav.saveView = function saveView(n) {
    const rec = C.state.pageSettings;
    const slot = Number(n);
    if (!isObj(rec) || !C.pageCamera || !SLOTS.includes(slot)) return false;
    const cam = C.pageCamera.get();
    if (!isObj(rec.views)) rec.views = {};
    rec.views[String(slot)] = { cx: cam.cx, cy: cam.cy, zoom: cam.zoom };
    Promise.resolve()
      .then(() => C.savePageSettings(C.state.currentPageNumber))
      .catch((err) => {
        console.error('Vantrel: the saved view was not written', err);
        toast('The view could not be saved to the page settings.', 'error');
      });
    toast(`Saved view ${slot}`);
    return true;
  };

  nav.recallView = function recallView(n) {
    const rec = C.state.pageSettings;
    const slot = Number(n);
    const view = isObj(rec) ? slotView(rec.views, slot) : null;
    if (!view) {
      toast(`No saved view ${slot}`);
      return false;
    }
    C.pageCamera.set(view);
    toast(`Recalled view ${slot}`);
    return true;
  };

  // From the menu: the first empty slot, or a hint when all nine are used.
  function saveToFirstEmpty() {
    const rec = C.state.pageSettings;
    const slot = firstEmptyViewSlot(isObj(rec) ? rec.views : null);
    if (!slot) {
      toast(ALL_SAVED);
      return false;
    }
    return nav.saveView(slot);
  }

  // ---------------------------------------------------------------------------------------
  // The read-out

  let repaintQueued = false;

  function paintReadout() {
    repaintQueued = false;
    const btn = doc.getElementById(READOUT_ID);
    if (!btn) return;
    const cam = C.pageCamera.get();
    const box = typeof C.unionItemBounds === 'function' ? C.unionItemBounds(C.state.selectableItems) : null;
    // The same text written again would still lay out and draw the button anew.
    const text = formatReadout(cam.zoom, screensOf(box, cam.vw, cam.vh));
    if (btn.textContent !== text) btn.textContent = text;
  }

  // Worked out just after the frame it was asked in: it reads every item's place, and in the
  // frame itself that reading would hold the drawing back (after a load, the page's first).
  function queueReadout() {
    if (repaintQueued) return;
    repaintQueued = true;
    const raf = typeof global.requestAnimationFrame === 'function'
      ? global.requestAnimationFrame.bind(global) : (fn) => global.setTimeout(fn, 16);
    raf(() => global.setTimeout(paintReadout, 0));
  }
  nav.refreshReadout = queueReadout;

  // ---------------------------------------------------------------------------------------
  // The menu

  let menu = null;

  function menuOpen() {
    return Boolean(menu && !menu.hidden);
  }

  function closeMenu() {
    if (menu) menu.hidden = true;
    const btn = doc.getElementById(READOUT_ID);
    if (btn) btn.classList.remove('open');
  }

  function runCoreAction(id) {
    if (typeof C.runAction === 'function' && C.runAction(id, { source: 'menu' })) return;
    if (typeof C[id] === 'function') C[id]();
  }

  function entry(label, run, className) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = className || 'page-nav-item';
    b.textContent = label;
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      closeMenu();
      run();
    });
    return b;
  }

  function buildMenu() {
    if (!menu) {
      menu = doc.createElement('div');
      menu.id = MENU_ID;
      menu.setAttribute('role', 'menu');
      menu.hidden = true;
      doc.body.appendChild(menu);
    }
    menu.textContent = '';
    zoomMenuPresets.forEach((p) => {
      menu.appendChild(entry(p.label, () => C.pageCamera.set({ zoom: p.zoom })));
    });
    menu.appendChild(entry('Fit All', () => runCoreAction('fitAll')));
    menu.appendChild(entry('Fit Selected', () => runCoreAction('fitSelected')));
    const rec = C.state.pageSettings;
    const views = isObj(rec) ? rec.views : null;
    const saved = SLOTS.filter((n) => slotView(views, n));
    if (saved.length) {
      const sep = doc.createElement('div');
      sep.className = 'page-nav-sep';
      menu.appendChild(sep);
      saved.forEach((n) => menu.appendChild(entry(`View ${n}`, () => nav.recallView(n))));
    }
    menu.appendChild(entry(SAVE_ENTRY, saveToFirstEmpty, 'page-nav-item page-nav-save'));
    return menu;
  }

  function openMenu() {
    const btn = doc.getElementById(READOUT_ID);
    if (!btn) return;
    const m = buildMenu();
    const r = btn.getBoundingClientRect();
    m.style.left = `${Math.max(8, r.left)}px`;
    m.style.top = `${r.bottom + 4}px`;
    m.hidden = false;
    btn.classList.add('open');
  }

  nav.toggleMenu = function toggleMenu() {
    if (menuOpen()) closeMenu();
    else openMenu();
  };
  nav.closeMenu = closeMenu;

  // ---------------------------------------------------------------------------------------
  // Keys

  function keysBlocked(e) {
    if (C.pageInputBlocked()) return true;
    const t = e.target;
    if (t && t.nodeType === 1) {
      const tag = t.tagName;
      if (tag === 'INPUT' || tag === 'TEXTAREA' || t.isContentEditable) return true;
      if (t.closest && t.closest('.text-box, [contenteditable=""], [contenteditable="true"]')) return true;
    }
    if (C.state.activeTextBox) return true;
    const engine = C.textEngine;
    return Boolean(engine && typeof engine.isEditing === 'function' && engine.isEditing());
  }

  function consume(e) {
    e.preventDefault();
    e.stopPropagation();
  }

  function onKeyDown(e) {
    if (e.key === 'Escape' && menuOpen()) {
      closeMenu();
      consume(e);
      return;
    }
    if (e.repeat || keysBlocked(e)) return;
    const chord = viewChord(e);
    if (!chord) return;
    consume(e);
    if (chord === 'save') nav.saveView(viewDigit(e));
    else nav.recallView(viewDigit(e));
  }

  // ---------------------------------------------------------------------------------------
  // Space gestures

  let zoomRect = null; // the element
  let gesture = null; // {kind: 'zoom'|'pan', startPage, startClient, dragged, pointerId}

  function onFloatingChrome(target) {
    return Boolean(target && target.closest && target.closest(FLOATING_CHROME));
  }

  function moved(g, e) {
    return Math.abs(e.clientX - g.startClient.x) + Math.abs(e.clientY - g.startClient.y) > DRAG_PX;
  }

  function drawRect(a, b) {
    const left = Math.min(a.x, b.x);
    const top = Math.min(a.y, b.y);
    zoomRect.style.left = `${left}px`;
    zoomRect.style.top = `${top}px`;
    zoomRect.style.width = `${Math.abs(a.x - b.x)}px`;
    zoomRect.style.height = `${Math.abs(a.y - b.y)}px`;
  }

  function onPointerDown(e) {
    if (menuOpen()) {
      const btn = doc.getElementById(READOUT_ID);
      const t = e.target;
      if (!(menu.contains(t) || (btn && btn.contains(t)))) closeMenu();
    }
    if (e.button !== 0 || !C.state.spaceHeld || gesture) return;
    const container = C.dom.container;
    if (!container || !container.contains(e.target) || onFloatingChrome(e.target)) return;
    if (C.pageInputBlocked()) return;
    const client = { x: e.clientX, y: e.clientY };
    if (e.shiftKey) {
      gesture = { kind: 'zoom', startPage: C.toContentCoords(e.clientX, e.clientY), startClient: client, dragged: false, pointerId: e.pointerId };
      container.classList.add('space-zoom');
      drawRect(client, client);
      zoomRect.hidden = false;
      try { container.setPointerCapture(e.pointerId); } catch (err) { /* a synthetic pointer */ }
    } else {
      if (!C.startPagePan(e)) return;
      gesture = { kind: 'pan', startClient: client, dragged: false, pointerId: e.pointerId };
    }
    e.preventDefault();
    e.stopPropagation();
  }

  function onPointerMove(e) {
    const g = gesture;
    if (!g) return;
    if (!g.dragged && moved(g, e)) {
      g.dragged = true;
      C.state.spaceDragged = true;
    }
    if (g.kind === 'zoom') drawRect(g.startClient, { x: e.clientX, y: e.clientY });
  }

  function endZoom(e, cancelled) {
    const g = gesture;
    gesture = null;
    zoomRect.hidden = true;
    const container = C.dom.container;
    if (container) {
      container.classList.remove('space-zoom');
      try { container.releasePointerCapture(g.pointerId); } catch (err) { /* not captured */ }
    }
    if (cancelled || !g.dragged) return;
    const end = C.toContentCoords(e.clientX, e.clientY);
    const rect = {
      x: Math.min(g.startPage.x, end.x),
      y: Math.min(g.startPage.y, end.y),
      w: Math.abs(end.x - g.startPage.x),
      h: Math.abs(end.y - g.startPage.y),
    };
    if (rect.w < MIN_ZOOM_RECT && rect.h < MIN_ZOOM_RECT) return;
    C.pageCamera.fitRect(rect);
  }

  function onPointerUp(e) {
    if (!gesture) return;
    if (gesture.kind === 'zoom') endZoom(e, e.type === 'pointercancel');
    else gesture = null;
  }

  // ---------------------------------------------------------------------------------------
  // Wiring

  function wire() {
    zoomRect = doc.getElementById(RECT_ID);
    if (!zoomRect) {
      zoomRect = doc.createElement('div');
      zoomRect.id = RECT_ID;
      zoomRect.hidden = true;
      doc.body.appendChild(zoomRect);
    }
    const btn = doc.getElementById(READOUT_ID);
    if (btn) {
      btn.addEventListener('click', (e) => {
        e.stopPropagation();
        nav.toggleMenu();
      });
    }
    doc.addEventListener('keydown', onKeyDown);
    doc.addEventListener('pointerdown', onPointerDown, true);
    doc.addEventListener('pointermove', onPointerMove, true);
    doc.addEventListener('pointerup', onPointerUp, true);
    doc.addEventListener('pointercancel', onPointerUp, true);
    ['vantrel:zoomchanged', 'vantrel:pageloaded', 'pointerup'].forEach((name) => {
      doc.addEventListener(name, queueReadout);
    });
    if (C.dom.canvasScroll) C.dom.canvasScroll.addEventListener('scroll', queueReadout, { passive: true });
    global.addEventListener('resize', queueReadout);
    queueReadout();
  }

  wire();
  nav._gesture = () => gesture;
})(typeof window !== 'undefined' ? window.Vantrel : {}, typeof window !== 'undefined' ? window : null);
