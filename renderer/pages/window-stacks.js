/*
 * Window memory: a few tool windows reopen where the user left them (and at the user's size
 * when they have a native resize). Stored under "vx-win-geo:" + key as {x, y} or {x, y, w, h}.
 * Registers C.windowGeometry (read, write, clampRect, storeKey), which the core's floating
 * tool-window wiring also uses for the windows it remembers itself. Builds on C.windowTabs.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const PREFIX = 'vx-win-geo:';
  const SAVE_DELAY = 300;
  const REMEMBERED = ['control-panel', 'help-window', 'eyedropper', 'wizard-window', 'media-deck', 'terminal', 'duet-card', 'font-browser'];

  const fin = (v) => typeof v === 'number' && Number.isFinite(v);
  const storeKey = (name) => PREFIX + name;

  function storage() {
    try { return global.localStorage || null; } catch (err) { return null; }
  }

  function read(key) {
    if (typeof key !== 'string' || !key) return null;
    const ls = storage();
    if (!ls) return null;
    let g;
    try {
      g = JSON.parse(ls.getItem(storeKey(key)) || 'null');
    } catch (err) {
      return null;
    }
    if (!g || typeof g !== 'object') return null;
    const x = Number(g.x);
    const y = Number(g.y);
    if (g.x === null || g.y === null || !fin(x) || !fin(y)) return null;
    const out = { x, y };
    const w = Number(g.w);
    const h = Number(g.h);
    if (g.w !== null && g.h !== null && fin(w) && fin(h) && w > 0 && h > 0) {
      out.w = w;
      out.h = h;
    }
    return out;
  }

  function write(key, g) {
    if (typeof key !== 'string' || !key || !g || !fin(g.x) || !fin(g.y)) return;
    const ls = storage();
    if (!ls) return;
    const out = { x: Math.round(g.x), y: Math.round(g.y) };
    if (fin(g.w) && fin(g.h)) {
      out.w = Math.round(g.w);
      out.h = Math.round(g.h);
    }
    try { ls.setItem(storeKey(key), JSON.stringify(out)); } catch (err) { /* storage full: not remembered */ }
  }

  // Keeps the window inside its host when it fits, pinned to the left and top when it does not,
  // and never above minTop.
  function clampRect(g, host) {
    const hh = host || {};
    const hw = Math.max(0, Number(hh.w) || 0);
    const hH = Math.max(0, Number(hh.h) || 0);
    const minTop = Math.max(0, Number(hh.minTop) || 0);
    const minW = Math.max(0, Number(hh.minW) || 0);
    const minH = Math.max(0, Number(hh.minH) || 0);
    const sized = fin(g.w) && fin(g.h);
    let w;
    let h;
    if (sized) {
      w = Math.max(minW, Math.min(Math.round(g.w), hw));
      h = Math.max(minH, Math.min(Math.round(g.h), Math.max(minH, hH - minTop)));
    } else {
      w = Math.max(0, Number(hh.boxW) || 0);
      h = Math.max(0, Number(hh.boxH) || 0);
    }
    const x = w > hw ? 0 : Math.min(Math.max(0, fin(g.x) ? g.x : 0), hw - w);
    const y = h > hH - minTop ? minTop : Math.min(Math.max(minTop, fin(g.y) ? g.y : minTop), hH - h);
    const out = { x: Math.round(x), y: Math.round(y) };
    if (sized) {
      out.w = w;
      out.h = h;
    }
    return out;
  }

  C.windowGeometry = { read, write, clampRect, storeKey };

  // ---------------------------------------------------------------------------------------
  // Watching the remembered windows that nothing else remembers

  const hasNativeResize = (box) => {
    const cs = global.getComputedStyle ? global.getComputedStyle(box) : null;
    return Boolean(cs && cs.resize && cs.resize !== 'none');
  };
  const visible = (rec) => Boolean(rec.box.isConnected && rec.box.offsetWidth > 0);

  function capture(rec) {
    const box = rec.box;
    const g = { x: box.offsetLeft, y: box.offsetTop };
    if (hasNativeResize(box)) {
      const w = parseFloat(box.style.width);
      const h = parseFloat(box.style.height);
      if (fin(w) && fin(h)) {
        g.w = w;
        g.h = h;
      }
    }
    return g;
  }

  function save(rec) {
    rec.memTimer = null;
    if (!visible(rec) || rec.group) return;
    const g = capture(rec);
    const json = JSON.stringify(g);
    if (json === rec.memLast) return;
    write(rec.memKey, g);
    rec.memLast = json;
  }

  function restore(rec) {
    const stored = read(rec.memKey);
    if (!stored) return;
    const box = rec.box;
    const g = hasNativeResize(box) ? stored : { x: stored.x, y: stored.y };
    const parent = box.offsetParent;
    const host = {
      w: parent && parent !== doc.body ? parent.clientWidth : global.innerWidth,
      h: parent && parent !== doc.body ? parent.clientHeight : global.innerHeight,
      minTop: typeof C.getMinFloatingTop === 'function' ? C.getMinFloatingTop() : 0,
      boxW: box.offsetWidth,
      boxH: box.offsetHeight,
    };
    const r = clampRect(g, host);
    rec.memRestoring = true;
    box.style.left = `${r.x}px`;
    box.style.top = `${r.y}px`;
    box.style.right = 'auto';
    box.style.bottom = 'auto';
    if (fin(r.w)) {
      box.style.width = `${r.w}px`;
      box.style.height = `${r.h}px`;
    }
    rec.memLast = JSON.stringify(capture(rec));
    // The observer reports the restore's own writes after this task; they are not the user's.
    setTimeout(() => { rec.memRestoring = false; }, 0);
  }

  function visibility(rec, now) {
    if (now === rec.memVisible) return;
    rec.memVisible = now;
    if (now) {
      if (!rec.group) restore(rec);
    } else if (rec.memTimer) {
      clearTimeout(rec.memTimer);
      rec.memTimer = null;
    }
  }

  function watch(rec) {
    if (!rec || REMEMBERED.indexOf(rec.key) < 0 || rec.memKey || rec.win._vxGeoOwner) return;
    rec.memKey = rec.key;
    rec.memLast = null;
    rec.memTimer = null;
    rec.memVisible = false;
    rec.memRestoring = false;
    if (typeof global.MutationObserver === 'function') {
      new global.MutationObserver(() => {
        visibility(rec, visible(rec));
        if (!rec.memVisible || rec.memRestoring) return;
        if (rec.memTimer) clearTimeout(rec.memTimer);
        rec.memTimer = setTimeout(() => save(rec), SAVE_DELAY);
      }).observe(rec.box, { attributes: true, attributeFilter: ['style', 'class', 'hidden'] });
    }
    visibility(rec, visible(rec));
  }

  const tabs = C.windowTabs;
  if (tabs) {
    tabs.records().forEach(watch);
    tabs.onAttach(watch);
    tabs.onShown((rec, shown) => { if (rec.memKey) visibility(rec, shown && rec.box.isConnected); });
  }

  C._windowMemory = { REMEMBERED, SAVE_DELAY };
})(window.Vantrel, window);

// Tab-slot arithmetic shared by every row of stacked tabs.
(function (C) {
  'use strict';

  function tabSlots(widths, room, gap) {
    const list = (Array.isArray(widths) ? widths : []).map((w) => Math.max(0, Number(w) || 0));
    const g = Math.max(0, Number(gap) || 0);
    const r = Number(room) || 0;
    const n = list.length;
    const total = list.reduce((s, w) => s + w, 0) + g * Math.max(0, n - 1);
    const cap = n && total > r ? Math.max(64, Math.floor((r - g * (n - 1)) / n)) : 0;
    const xs = [];
    let x = 0;
    list.forEach((w) => {
      xs.push(x);
      x += (cap ? Math.min(w, cap) : w) + g;
    });
    return { xs, cap };
  }

  C.windowStacks = Object.assign(C.windowStacks || {}, { tabSlots });
})(window.Vantrel);
