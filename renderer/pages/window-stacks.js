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

// Window stacks: Ctrl-drag (Cmd-drag on macOS) a window's tab onto another window's tab row to
// share one frame; a press on a background tab brings that window forward; stacks last for the
// run only.
(function (C, global) {
  'use strict';

  const doc = global.document;
  const GAP = 2;
  const DROP_PAD = 24;
  const DRAG_Z = 200001;
  const TAG = '[window-stacks]';
  const tabs = C.windowTabs;
  if (!tabs) return;

  const rectOf = (el) => el.getBoundingClientRect();
  const isShown = (rec) => Boolean(rec.box.isConnected && rec.box.offsetWidth > 0);

  function layout(group) {
    const list = group.members;
    list.forEach((m) => m.win.style.removeProperty('--vx-tab-maxw'));
    const widths = list.map((m) => (m.titlebar ? m.titlebar.offsetWidth || 0 : 0));
    const slots = C.windowStacks.tabSlots(widths, group.width, GAP);
    list.forEach((m, i) => {
      if (slots.cap) m.win.style.setProperty('--vx-tab-maxw', `${slots.cap}px`);
      m.win.style.setProperty('--vx-tab-x', `${slots.xs[i]}px`);
      const h = m.titlebar ? m.titlebar.offsetHeight : 0;
      if (h > 0) m.win.style.setProperty('--vx-tab-h', `${m.titlebar.offsetTop + h}px`);
    });
  }

  function remember(group) {
    const b = group.active.box;
    group.last = { left: Math.round(b.offsetLeft), top: Math.round(b.offsetTop), width: Math.round(b.offsetWidth), z: b.style.zIndex };
  }

  function moveOnto(rec, front) {
    const to = rectOf(front.box);
    const from = rectOf(rec.box);
    const left = (parseFloat(rec.box.style.left) || rec.box.offsetLeft || 0) + (to.left - from.left);
    const top = (parseFloat(rec.box.style.top) || rec.box.offsetTop || 0) + (to.top - from.top);
    rec.box.style.left = `${Math.round(left)}px`;
    rec.box.style.top = `${Math.round(top)}px`;
    rec.box.style.right = 'auto';
    rec.box.style.bottom = 'auto';
  }

  function apply(group) {
    group.applying = true;
    const front = group.active;
    front.box.style.zIndex = front.stackSavedZ || front.box.style.zIndex;
    front.win.classList.remove('vx-stack-behind');
    if (front.box !== front.win) front.box.classList.remove('vx-stack-behind-box');
    front.box.style.width = `${group.width}px`;
    const z = (parseInt(front.box.style.zIndex, 10) || 0) + 1;
    group.members.forEach((m) => {
      m.group = group;
      m.win.classList.add('vx-stacked');
      if (m === front) return;
      m.win.classList.add('vx-stack-behind');
      if (m.box !== m.win) m.box.classList.add('vx-stack-behind-box');
      m.box.style.width = `${group.width}px`;
      m.box.style.zIndex = String(z);
      moveOnto(m, front);
    });
    layout(group);
    remember(group);
    group.applying = false;
  }

  function watch(rec, group) {
    if (rec.stackObserver) rec.stackObserver.disconnect();
    if (typeof global.MutationObserver !== 'function') return;
    rec.stackObserver = new global.MutationObserver(() => {
      if (group.applying || group.active !== rec) return;
      if (!isShown(rec)) {
        unstack(rec.win);
        return;
      }
      const b = rec.box;
      const l = group.last || {};
      if (Math.round(b.offsetLeft) === l.left && Math.round(b.offsetTop) === l.top && Math.round(b.offsetWidth) === l.width && b.style.zIndex === l.z) return;
      if (b.offsetWidth > 0) group.width = Math.round(b.offsetWidth);
      apply(group);
    });
    rec.stackObserver.observe(rec.box, { attributes: true, attributeFilter: ['style', 'class', 'hidden'] });
  }

  function release(rec) {
    if (rec.stackObserver) rec.stackObserver.disconnect();
    rec.stackObserver = null;
    rec.group = null;
    rec.win.classList.remove('vx-stacked', 'vx-stack-behind');
    rec.box.classList.remove('vx-stack-behind-box');
    rec.win.style.removeProperty('--vx-tab-maxw');
    rec.box.style.width = rec.stackSavedW || '';
    rec.box.style.zIndex = rec.stackSavedZ || '';
    delete rec.stackSavedW;
    delete rec.stackSavedZ;
    tabs.layoutWin(rec);
  }

  function unstack(win) {
    const rec = win && win._vxTabRec;
    const group = rec && rec.group;
    if (!group) return;
    const at = group.members.indexOf(rec);
    group.members.splice(at, 1);
    release(rec);
    console.log(TAG, 'leave', rec.key);
    if (group.members.length < 2) {
      group.members.forEach(release);
      group.members = [];
      return;
    }
    if (group.active === rec) group.active = group.members[Math.min(at, group.members.length - 1)];
    apply(group);
  }

  function stack(targetWin, win) {
    if (!tabs.tabsOn()) return false;
    const target = targetWin && targetWin._vxTabRec;
    const rec = win && win._vxTabRec;
    if (!target || !rec || target === rec) return false;
    if (rec.group) unstack(win);
    const width = Math.max(target.box.offsetWidth || 0, rec.box.offsetWidth || 0);
    let group = target.group;
    const keep = (m) => {
      if (m.stackSavedW === undefined) {
        m.stackSavedW = m.box.style.width;
        m.stackSavedZ = m.box.style.zIndex;
      }
    };
    if (!group) {
      keep(target);
      group = { members: [target], active: target, width, last: null, applying: false };
      target.group = group;
      watch(target, group);
    } else {
      group.width = Math.max(group.width, width);
    }
    keep(rec);
    const former = group.active;
    group.members.push(rec);
    moveOnto(rec, former);
    group.active = rec;
    group.members.forEach((m) => watch(m, group));
    apply(group);
    tabs.setActiveWin(rec.win);
    console.log(TAG, 'join', rec.key, '->', target.key);
    return true;
  }

  function activate(rec) {
    const group = rec.group;
    if (!group || group.active === rec) return;
    moveOnto(rec, group.active);
    group.active = rec;
    apply(group);
    console.log(TAG, 'activate', rec.key);
  }

  function dropTarget(rec, x, y) {
    let best = null;
    tabs.records().forEach((r) => {
      if (r === rec || !isShown(r) || (r.group && r.group.active !== r)) return;
      const b = rectOf(r.win);
      const rowH = parseFloat(global.getComputedStyle ? global.getComputedStyle(r.win).getPropertyValue('--vx-tab-h') : '') || 28;
      if (x < b.left || x > b.right || y < b.top - DROP_PAD || y > b.top + rowH + DROP_PAD) return;
      const z = parseInt(r.box.style.zIndex, 10) || 0;
      if (!best || z >= best.z) best = { r, z };
    });
    return best ? best.r : null;
  }

  function startDrag(rec, e) {
    if (rec.group) unstack(rec.win);
    tabs.setActiveWin(rec.win);
    const b = rectOf(rec.box);
    const off = { x: e.clientX - b.left, y: e.clientY - b.top };
    const savedZ = rec.box.style.zIndex;
    rec.box.style.zIndex = String(DRAG_Z);
    doc.body.classList.add('vx-stack-dragging');
    let target = null;
    console.log(TAG, 'drag', rec.key);
    const move = (ev) => {
      ev.preventDefault();
      ev.stopPropagation();
      const w = rec.box.offsetWidth || 0;
      const left = Math.min(Math.max(ev.clientX - off.x, 60 - w), (global.innerWidth || 0) - 60);
      const minTop = typeof C.getMinFloatingTop === 'function' ? C.getMinFloatingTop() : 0;
      const top = Math.min(Math.max(ev.clientY - off.y, minTop), (global.innerHeight || 0) - 30);
      const parent = rec.box.offsetParent ? rectOf(rec.box.offsetParent) : { left: 0, top: 0 };
      rec.box.style.left = `${Math.round(left - parent.left)}px`;
      rec.box.style.top = `${Math.round(top - parent.top)}px`;
      rec.box.style.right = 'auto';
      rec.box.style.bottom = 'auto';
      const next = dropTarget(rec, ev.clientX, ev.clientY);
      if (next !== target) {
        if (target) target.win.classList.remove('vx-stack-drop');
        target = next;
        if (target) target.win.classList.add('vx-stack-drop');
      }
    };
    const end = (ev, released) => {
      global.removeEventListener('pointermove', move, true);
      global.removeEventListener('pointerup', up, true);
      global.removeEventListener('pointercancel', cancel, true);
      ev.preventDefault();
      ev.stopPropagation();
      rec.box.style.zIndex = savedZ;
      doc.body.classList.remove('vx-stack-dragging');
      if (target) target.win.classList.remove('vx-stack-drop');
      if (target && released) stack(target.win, rec.win);
      console.log(TAG, released ? 'drop' : 'cancel', rec.key);
    };
    const up = (ev) => end(ev, true);
    const cancel = (ev) => end(ev, false);
    global.addEventListener('pointermove', move, true);
    global.addEventListener('pointerup', up, true);
    global.addEventListener('pointercancel', cancel, true);
  }

  global.addEventListener('pointerdown', (e) => {
    const bar = e.target && e.target.closest ? e.target.closest('.vx-tab') : null;
    const win = bar && bar.parentElement;
    const rec = win && win._vxTabRec;
    if (!rec || rec.titlebar !== bar || e.button !== 0 || !tabs.tabsOn() || tabs.isControl(e.target)) return;
    if (C.modKey(e)) {
      e.preventDefault();
      e.stopPropagation();
      startDrag(rec, e);
      return;
    }
    if (rec.group && rec.group.active !== rec) activate(rec);
  }, true);

  tabs.onShown((rec, shown) => { if (!shown && rec.group) unstack(rec.win); });
  tabs.onModeChange((on) => {
    if (on) return;
    tabs.records().forEach((r) => { if (r.group) unstack(r.win); });
  });

  Object.assign(C.windowStacks, { layout, stack, unstack });
})(window.Vantrel, window);
