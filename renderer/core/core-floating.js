/*
 * Floating tool windows inside the main window: C.wireFloatingToolWindow (drag by the title
 * bar, resize from the lower-right grip, geometry remembered per machine under its key and
 * restored clamped into view, an occluder rectangle for embedded web views, and a dispose
 * function on the element, `_floatToolDispose`), C.placeFloatingNear, C.placeFloatingCentered,
 * C.getMinFloatingTop, C.dragByTitleBar (a small window moved by its title bar, kept partly in
 * the container), C.openChoicePicker (a modal list of choices) and C.layoutCadFloaters (re-places panels pinned to page items).
 * Geometry goes through C.windowGeometry when that module is loaded, else straight to local
 * storage under the same keys. Needs core.js; uses C.powerEmbed when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const FALLBACK = { w: 240, h: 160 };
  const GAP = 12;
  const KEY_PREFIX = 'vx-win-geo:';

  // ---------------------------------------------------------------------------------------
  // Pure geometry

  // r kept inside host (both {x, y, w, h}), never above minTop; a window larger than the
  // host keeps its top-left corner in view.
  function clampRect(r, host, minTop) {
    const top = Math.max(host.y, minTop || 0);
    const w = Math.max(0, r.w);
    const h = Math.max(0, r.h);
    const x = Math.max(host.x, Math.min(r.x, host.x + host.w - w));
    const y = Math.max(top, Math.min(r.y, host.y + host.h - h));
    return { x: Math.round(x), y: Math.round(y), w: Math.round(w), h: Math.round(h) };
  }

  // Beside the target: right of it, else left, else below, else above; in host coordinates.
  function besideRect(target, size, host, minTop) {
    const fits = (x, y) => x >= host.x && y >= Math.max(host.y, minTop || 0)
      && x + size.w <= host.x + host.w && y + size.h <= host.y + host.h;
    const tries = [
      { x: target.x + target.w + GAP, y: target.y },
      { x: target.x - size.w - GAP, y: target.y },
      { x: target.x, y: target.y + target.h + GAP },
      { x: target.x, y: target.y - size.h - GAP },
    ];
    const pick = tries.find((p) => fits(p.x, p.y)) || tries[0];
    return clampRect({ x: pick.x, y: pick.y, w: size.w, h: size.h }, host, minTop);
  }

  // ---------------------------------------------------------------------------------------
  // Geometry memory

  function storage() {
    try { return global.localStorage || null; } catch (err) { return null; }
  }

  function readGeometry(key) {
    const wg = C.windowGeometry;
    if (wg && typeof wg.read === 'function') return wg.read(key);
    const ls = storage();
    if (!ls) return null;
    try {
      const g = JSON.parse(ls.getItem(KEY_PREFIX + key) || 'null');
      if (!g || !Number.isFinite(g.x) || !Number.isFinite(g.y)) return null;
      const out = { x: g.x, y: g.y };
      if (Number.isFinite(g.w) && Number.isFinite(g.h)) { out.w = g.w; out.h = g.h; }
      return out;
    } catch (err) {
      return null;
    }
  }

  function writeGeometry(key, g) {
    const wg = C.windowGeometry;
    if (wg && typeof wg.write === 'function') {
      wg.write(key, g);
      return;
    }
    const ls = storage();
    if (ls) {
      try { ls.setItem(KEY_PREFIX + key, JSON.stringify(g)); } catch (err) { /* storage full: not remembered */ }
    }
  }

  // ---------------------------------------------------------------------------------------
  // Placement

  // The chrome above the page: the window's title bar and the toolbar.
  function chromeBars() {
    return [doc.getElementById('custom-titlebar'), C.dom.toolbar].filter(Boolean);
  }

  function shown(el) {
    if (el.hidden) return false;
    const view = doc.defaultView;
    return !(view && view.getComputedStyle && view.getComputedStyle(el).display === 'none');
  }

  function heightOf(el) {
    return shown(el) ? el.getBoundingClientRect().height || el.offsetHeight || 0 : 0;
  }

  // In container pixels. In overlay mode the toolbar waits in a band at the top edge, so
  // windows keep below the band (the title bar, hidden then, counts only when shown);
  // otherwise below whatever part of the title bar and the toolbar reaches into the container.
  C.getMinFloatingTop = function getMinFloatingTop() {
    const bars = chromeBars();
    if (C.state.overlayMode) {
      const toolbar = C.dom.toolbar;
      const band = bars.filter((el) => el !== toolbar).reduce((sum, el) => sum + heightOf(el), 0);
      return band + ((toolbar && heightOf(toolbar)) || 40) + 8;
    }
    const container = C.dom.container;
    if (!container) return 0;
    const top = container.getBoundingClientRect().top;
    const bottom = bars.reduce((low, el) => (heightOf(el) ? Math.max(low, el.getBoundingClientRect().bottom) : low), top);
    return Math.max(0, Math.round(bottom - top));
  };

  // The lowest allowed top in the pixels of a window's host: a window placed in the body
  // rather than the container also stays clear of the title bar and the toolbar.
  function minTopIn(host) {
    const container = C.dom.container;
    const offset = container && host.el !== container ? container.getBoundingClientRect().top - host.rect.y : 0;
    return C.getMinFloatingTop() + Math.max(0, offset);
  }

  // The box a window is positioned in, in client pixels, and the client rect of a window.
  function hostOf(win) {
    const parent = win.offsetParent || win.parentElement || C.dom.container;
    const el = parent && parent !== doc.body && parent !== doc.documentElement ? parent : null;
    if (!el) return { el: null, rect: { x: 0, y: 0, w: global.innerWidth || 0, h: global.innerHeight || 0 } };
    const r = el.getBoundingClientRect();
    return { el, rect: { x: r.left, y: r.top, w: r.width || el.clientWidth || 0, h: r.height || el.clientHeight || 0 } };
  }

  function sizeOf(win, o) {
    const r = win.getBoundingClientRect();
    return {
      w: r.width || win.offsetWidth || o.fallbackW || FALLBACK.w,
      h: r.height || win.offsetHeight || o.fallbackH || FALLBACK.h,
    };
  }

  // Applies a rectangle given in host-local pixels.
  function applyLocal(win, r) {
    win.style.left = `${r.x}px`;
    win.style.top = `${r.y}px`;
    win.style.right = '';
    win.style.bottom = '';
  }

  function localHost(host) {
    return { x: 0, y: 0, w: host.rect.w, h: host.rect.h };
  }

  C.placeFloatingNear = function placeFloatingNear(win, target, options) {
    if (!win || !target) return false;
    const o = options || {};
    const host = hostOf(win);
    const t = target.getBoundingClientRect();
    const local = { x: t.left - host.rect.x, y: t.top - host.rect.y, w: t.width, h: t.height };
    applyLocal(win, besideRect(local, sizeOf(win, o), localHost(host), minTopIn(host)));
    return true;
  };

  C.placeFloatingCentered = function placeFloatingCentered(win, options) {
    const container = C.dom.container;
    if (!win || !container) return false;
    const o = options || {};
    const host = hostOf(win);
    const size = sizeOf(win, o);
    const c = container.getBoundingClientRect();
    const x = c.left - host.rect.x + (c.width - size.w) / 2 + (Number(o.dx) || 0);
    const y = c.top - host.rect.y + (c.height - size.h) / 2 + (Number(o.dy) || 0);
    applyLocal(win, clampRect({ x, y, w: size.w, h: size.h }, localHost(host), minTopIn(host)));
    return true;
  };

  // Moves `win` (placed in the container) while its title bar is dragged with the primary
  // button, except from `options.except` (a close button): its left stays between 0 and the
  // container's width - 100, its top between C.getMinFloatingTop() and the container's
  // height - 50, so the bar can always be grabbed again. Returns a function that ends a drag
  // in progress (call it when the window closes).
  C.dragByTitleBar = function dragByTitleBar(win, bar, options) {
    const o = options || {};
    let grab = null;
    const move = (e) => {
      const host = C.dom.container;
      const minTop = C.getMinFloatingTop();
      const maxX = Math.max(0, (host ? host.clientWidth : 0) - 100);
      const maxY = Math.max(minTop, (host ? host.clientHeight : 0) - 50);
      win.style.left = `${Math.max(0, Math.min(e.clientX - grab.dx, maxX))}px`;
      win.style.top = `${Math.max(minTop, Math.min(e.clientY - grab.dy, maxY))}px`;
    };
    const end = () => {
      grab = null;
      global.removeEventListener('pointermove', move);
      global.removeEventListener('pointerup', end);
    };
    bar.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || (o.except && o.except.contains(e.target))) return;
      grab = { dx: e.clientX - win.offsetLeft, dy: e.clientY - win.offsetTop };
      global.addEventListener('pointermove', move);
      global.addEventListener('pointerup', end);
    });
    return end;
  };

  C.layoutCadFloaters = function layoutCadFloaters() {
    doc.querySelectorAll('[data-pinned-to]').forEach((win) => {
      const item = C.findItemById(win.dataset.pinnedTo);
      if (item && item.el && !win.hidden) C.placeFloatingNear(win, item.el);
    });
  };

  // ---------------------------------------------------------------------------------------
  // Wiring one window

  function occlude(id, win) {
    const pe = C.powerEmbed;
    if (!id || !pe || typeof pe.setOccluder !== 'function') return;
    if (!win) {
      pe.setOccluder(id, null);
      return;
    }
    const r = win.getBoundingClientRect();
    pe.setOccluder(id, { x: r.left, y: r.top, w: r.width, h: r.height });
  }

  function resolveEl(win, ref, fallbackSelector) {
    if (ref && typeof ref === 'object' && ref.nodeType === 1) return ref;
    if (typeof ref === 'string') return win.querySelector(ref);
    return fallbackSelector ? win.querySelector(fallbackSelector) : null;
  }

  C.wireFloatingToolWindow = function wireFloatingToolWindow(win, options) {
    if (!win) return null;
    if (typeof win._floatToolDispose === 'function') win._floatToolDispose();
    const o = options || {};
    const key = typeof o.persistKey === 'string' && o.persistKey ? o.persistKey : '';
    const vw = global.innerWidth || 1280;
    const vh = global.innerHeight || 800;
    const defaultW = Number(o.defaultW) || Math.min(960, Math.round(vw * 0.92));
    const defaultH = Number(o.defaultH) || Math.min(640, Math.round(vh * 0.88));
    const minW = Number(o.minW) || Math.min(560, defaultW);
    const minH = Number(o.minH) || Math.min(360, defaultH);
    win.classList.add('floating-tool-window');
    const titlebar = resolveEl(win, o.titlebar, '.ftw-titlebar, .floating-titlebar') || win;
    const closeBtn = resolveEl(win, o.closeBtn, null);
    // Every tool window wired here gets its title-bar tab from the same place.
    if (key) win._vxGeoOwner = key;
    if (C.windowTabs && typeof C.windowTabs.attach === 'function') {
      try {
        C.windowTabs.attach(win, titlebar, key || win.id || '', null);
      } catch (err) {
        console.error('Vantrel: window tab failed', err);
      }
    }
    let grip = win.querySelector(':scope > .ftw-resize-grip');
    if (!grip) {
      grip = doc.createElement('div');
      grip.className = 'ftw-resize-grip';
      win.appendChild(grip);
    }

    const current = () => ({
      x: parseFloat(win.style.left) || 0,
      y: parseFloat(win.style.top) || 0,
      w: parseFloat(win.style.width) || win.offsetWidth || defaultW,
      h: parseFloat(win.style.height) || win.offsetHeight || defaultH,
    });
    const apply = (r) => {
      const host = hostOf(win);
      const size = { w: Math.max(minW, r.w), h: Math.max(minH, r.h) };
      const fitted = clampRect({ x: r.x, y: r.y, w: Math.min(size.w, host.rect.w || size.w), h: Math.min(size.h, host.rect.h || size.h) },
        localHost(host), minTopIn(host));
      applyLocal(win, fitted);
      win.style.width = `${fitted.w}px`;
      win.style.height = `${fitted.h}px`;
      occlude(o.occluderId, win);
      return fitted;
    };
    const remember = () => { if (key) writeGeometry(key, current()); };

    // Restore, else the given place, else centred.
    const saved = key ? readGeometry(key) : null;
    if (saved) {
      apply({ x: saved.x, y: saved.y, w: Number.isFinite(saved.w) ? saved.w : defaultW, h: Number.isFinite(saved.h) ? saved.h : defaultH });
    } else {
      win.style.width = `${parseFloat(win.style.width) || defaultW}px`;
      win.style.height = `${parseFloat(win.style.height) || defaultH}px`;
      if (!win.style.left && !win.style.top) C.placeFloatingCentered(win, { fallbackW: defaultW, fallbackH: defaultH });
      apply(current());
    }

    let gesture = null;
    const onMove = (e) => {
      if (!gesture) return;
      const dx = e.clientX - gesture.x0;
      const dy = e.clientY - gesture.y0;
      const s = gesture.start;
      if (gesture.kind === 'move') apply({ x: s.x + dx, y: s.y + dy, w: s.w, h: s.h });
      else apply({ x: s.x, y: s.y, w: s.w + dx, h: s.h + dy });
    };
    const onUp = () => {
      if (!gesture) return;
      gesture = null;
      doc.removeEventListener('pointermove', onMove);
      doc.removeEventListener('pointerup', onUp);
      doc.removeEventListener('pointercancel', onUp);
      remember();
    };
    const start = (kind) => (e) => {
      if (e.button !== 0) return;
      if (kind === 'move' && e.target !== titlebar && e.target.closest && e.target.closest('button, input, select, textarea, a, [contenteditable="true"]')) return;
      e.preventDefault();
      e.stopPropagation();
      gesture = { kind, x0: e.clientX, y0: e.clientY, start: current() };
      doc.addEventListener('pointermove', onMove);
      doc.addEventListener('pointerup', onUp);
      doc.addEventListener('pointercancel', onUp);
    };
    const onTitleDown = start('move');
    const onGripDown = start('resize');
    const onResize = () => apply(current());
    const onClose = () => { if (typeof win._floatToolDispose === 'function') win._floatToolDispose(); };
    titlebar.addEventListener('pointerdown', onTitleDown);
    grip.addEventListener('pointerdown', onGripDown);
    global.addEventListener('resize', onResize);
    if (closeBtn) closeBtn.addEventListener('click', onClose);
    // Clicks inside the window are the window's, not the page's.
    const stop = (e) => e.stopPropagation();
    win.addEventListener('pointerdown', stop);

    win._floatToolDispose = function dispose() {
      onUp();
      titlebar.removeEventListener('pointerdown', onTitleDown);
      grip.removeEventListener('pointerdown', onGripDown);
      global.removeEventListener('resize', onResize);
      if (closeBtn) closeBtn.removeEventListener('click', onClose);
      win.removeEventListener('pointerdown', stop);
      occlude(o.occluderId, null);
      delete win._floatToolDispose;
    };
    return win;
  };

  // A modal list of choices over the page: a backdrop holding a dialog (labelled `label`,
  // headed `heading`) with one button per choice (its title and a line under it); the first
  // button has the focus. Resolves the chosen choice's value, or null on a click on the
  // backdrop or Escape (caught before other key handlers); either way everything is removed.
  // `classes` names the backdrop, popup, heading, button, title and copy elements;
  // `dataName` is the button's data attribute that carries the value.
  C.openChoicePicker = function openChoicePicker(spec) {
    const cls = spec.classes || {};
    return new Promise((resolve) => {
      const backdrop = doc.createElement('div');
      backdrop.className = cls.backdrop || '';
      const popup = doc.createElement('div');
      popup.className = cls.popup || '';
      popup.setAttribute('role', 'dialog');
      popup.setAttribute('aria-label', spec.label || '');
      const heading = doc.createElement('h2');
      heading.className = cls.heading || '';
      heading.textContent = spec.heading || '';
      popup.appendChild(heading);
      let settled = false;
      const finish = (value) => {
        if (settled) return;
        settled = true;
        global.removeEventListener('keydown', onKey, true);
        backdrop.remove();
        resolve(value);
      };
      function onKey(e) {
        if (e.key !== 'Escape') return;
        e.preventDefault();
        e.stopPropagation();
        finish(null);
      }
      const buttons = spec.choices.map((choice) => {
        const b = doc.createElement('button');
        b.type = 'button';
        b.className = cls.button || '';
        if (spec.dataName) b.dataset[spec.dataName] = choice.value;
        const title = doc.createElement('span');
        title.className = cls.title || '';
        title.textContent = choice.title;
        const copy = doc.createElement('span');
        copy.className = cls.copy || '';
        copy.textContent = choice.copy;
        b.append(title, copy);
        b.addEventListener('click', (e) => {
          e.stopPropagation();
          finish(choice.value);
        });
        popup.appendChild(b);
        return b;
      });
      ['pointerdown', 'mousedown', 'click', 'dblclick', 'wheel'].forEach((name) => {
        popup.addEventListener(name, (e) => e.stopPropagation());
      });
      backdrop.addEventListener('pointerdown', (e) => e.stopPropagation());
      backdrop.addEventListener('click', (e) => {
        if (e.target === backdrop) finish(null);
      });
      backdrop.appendChild(popup);
      doc.body.appendChild(backdrop);
      global.addEventListener('keydown', onKey, true);
      if (buttons.length) buttons[0].focus();
    });
  };

  C._floating = { clampRect, besideRect, readGeometry, writeGeometry, KEY_PREFIX };
})(window.Vantrel, window);
