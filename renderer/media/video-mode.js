/*
 * Video mode: frames the window for short vertical videos. A 9:16 safe rectangle (or, in
 * "full" mode, the whole window) stays bright while the rest is dimmed; large captions inside
 * the frame show what a trigger word just became and the key chords the user presses, and
 * lessons put presenter captions there. The frame is dragged by its edge grips or the move
 * handle (double-click centres it); mode and offset are kept in local storage.
 * Registers C.videoMode, C.toggleVideoMode, C.videoModeSafeRect ({x, y, w, h} or null while
 * off, for the teaching notes) and C._videoMode (the pure layout and labels, for tests).
 * Calls C.videoRecorder (mountControls, stop, syncFrameModeUI) when it is loaded, and
 * C.positionTeachingNotes after every layout.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const ASPECT = 9 / 16;
  const GRIP_W = 12;
  const TRIGGER_MS = 2000;
  const CHORD_MS = 1400;
  const PRESENTER_TOP = 0.08;
  const HANDLE_W_GUESS = 72;
  const MODE_KEY = 'vantrel.videoMode.frameMode';
  const OFFSET_KEY = 'vantrel.videoMode.frameOffset';
  const MODES = ['9x16', 'full'];

  const LABELS = {
    scope: 'Oscilloscope',
    signal: 'Signal source',
    sch: 'Schematic',
    schematic: 'Schematic',
    spreadsheet: 'Spreadsheet',
    stats: 'Stats',
    charts: 'Chart',
    chart: 'Chart',
    goniometer: 'Goniometer',
    vantrelcard: 'VantrelCard',
    hc: 'VantrelCard',
    vantrelperfect: 'VantrelPerfect',
    vf: 'VantrelPerfect',
    causalloop: 'Causal loop',
    decisionmatrix: 'Decision matrix',
    thoughtgraph: 'Thought graph',
    vedaved: 'Vedaved',
    panel: 'Panel',
    cad2d: 'CAD 2D',
    lesson: 'Lesson',
    math: 'Calculator',
    note: 'Text',
  };
  const own = (k) => typeof k === 'string' && Object.prototype.hasOwnProperty.call(LABELS, k);

  function kindLabel(kind, itemType) {
    if (own(kind)) return LABELS[kind];
    if (own(itemType)) return LABELS[itemType];
    if (kind) return String(kind);
    if (itemType) return String(itemType);
    return 'Item';
  }

  function triggerLine(word, kind, itemType) {
    const label = kindLabel(kind, itemType);
    return word && word !== kind ? `${word} → ${label}` : label;
  }

  const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

  // The frame, bands, captions, grips and handle for a w x h viewport. Pure.
  function computeLayout(w, h, mode, offset, handleW) {
    const off = offset || { dx: 0, dy: 0 };
    if (mode === 'full') {
      return {
        full: true,
        frame: { left: 0, top: 0, width: w, height: h },
        offset: { dx: off.dx, dy: off.dy },
        trigger: { left: 0, width: w, bottom: h },
        presenter: { left: 0, width: w, top: Math.round(h * PRESENTER_TOP) },
      };
    }
    let height = h;
    let width = Math.round(h * ASPECT);
    if (width > w) {
      width = w;
      height = Math.round(w / ASPECT);
    }
    const left0 = Math.round((w - width) / 2);
    const top0 = Math.round((h - height) / 2);
    const left = clamp(left0 + Math.round(off.dx || 0), 0, Math.max(0, w - width));
    const top = clamp(top0 + Math.round(off.dy || 0), 0, Math.max(0, h - height));
    const hw = handleW > 0 ? handleW : HANDLE_W_GUESS;
    let handleLeft;
    if (w - (left + width) >= hw + 8) handleLeft = left + width + 6;
    else if (left >= hw + 8) handleLeft = left - hw - 6;
    else handleLeft = left + width - hw - 6;
    return {
      full: false,
      frame: { left, top, width, height },
      offset: { dx: left - left0, dy: top - top0 },
      dims: {
        top: { left: 0, top: 0, width: w, height: top },
        bottom: { left: 0, top: top + height, width: w, height: Math.max(0, h - top - height) },
        left: { left: 0, top, width: left, height },
        right: { left: left + width, top, width: Math.max(0, w - left - width), height },
      },
      trigger: { left, width, bottom: top + height },
      presenter: { left, width, top: top + Math.round(height * PRESENTER_TOP) },
      grips: [
        { left: left - GRIP_W / 2, top, width: GRIP_W, height },
        { left: left + width - GRIP_W / 2, top, width: GRIP_W, height },
      ],
      handle: { left: handleLeft, top: top + 12 },
    };
  }

  // The chord a key press shows, or null for keys that echo nothing.
  function chordText(e, isMac) {
    if (!e || !(e.altKey || e.ctrlKey || e.metaKey)) return null;
    const key = typeof e.key === 'string' ? e.key : '';
    if (!key || ['Control', 'Alt', 'Shift', 'Meta', 'AltGraph', 'OS'].indexOf(key) >= 0) return null;
    const parts = [];
    if (e.ctrlKey || e.metaKey) parts.push(isMac ? 'Cmd' : 'Ctrl');
    if (e.altKey) parts.push('Alt');
    if (e.shiftKey) parts.push('Shift');
    const code = typeof e.code === 'string' ? e.code : '';
    if (/^Key[A-Z]$/.test(code)) parts.push(code.slice(3));
    else if (key.length === 1) parts.push(key.toUpperCase());
    else parts.push(key);
    return parts.join('+');
  }

  function readMode() {
    try {
      const v = global.localStorage.getItem(MODE_KEY);
      return MODES.indexOf(v) >= 0 ? v : '9x16';
    } catch (err) {
      return '9x16';
    }
  }

  function readOffset() {
    try {
      const v = JSON.parse(global.localStorage.getItem(OFFSET_KEY));
      if (v && Number.isFinite(v.dx) && Number.isFinite(v.dy)) return { dx: v.dx, dy: v.dy };
    } catch (err) {
      // unreadable: the centred frame
    }
    return { dx: 0, dy: 0 };
  }

  const vm = {
    active: false,
    mode: readMode(),
    offset: readOffset(),
    safe: null,
    els: null,
    triggerTimer: null,
    drag: null,
  };

  function saveOffset() {
    try {
      global.localStorage.setItem(OFFSET_KEY, JSON.stringify(vm.offset));
    } catch (err) {
      console.warn('[video-mode] could not save frame position:', err);
    }
  }

  function saveMode() {
    try {
      global.localStorage.setItem(MODE_KEY, vm.mode);
    } catch (err) {
      console.warn('[video-mode] could not save frame mode:', err);
    }
  }

  const recorder = () => (C.videoRecorder && typeof C.videoRecorder === 'object' ? C.videoRecorder : null);

  function div(cls, parent) {
    const el = doc.createElement('div');
    el.className = cls;
    parent.appendChild(el);
    return el;
  }

  function build() {
    if (vm.els) return vm.els;
    const layer = doc.createElement('div');
    layer.className = 'video-mode-frame';
    layer.hidden = true;
    const dims = ['top', 'bottom', 'left', 'right'].map((side) => div(`video-mode-dim video-mode-dim-${side}`, layer));
    const safe = div('video-mode-safe-rect', layer);
    const trigger = div('video-mode-trigger-caption', layer);
    const presenter = div('video-mode-presenter-caption', layer);
    trigger.hidden = true;
    presenter.hidden = true;
    const grips = [0, 1].map(() => {
      const g = div('video-mode-grip', layer);
      g.title = 'Drag to move the frame';
      return g;
    });
    const handle = doc.createElement('button');
    handle.type = 'button';
    handle.className = 'video-mode-move-handle';
    handle.textContent = '↔ Move';
    handle.title = 'Drag to move the frame. Double-click to center.';
    layer.appendChild(handle);
    const controls = doc.createElement('div');
    controls.className = 'video-mode-controls';
    controls.hidden = true;
    doc.body.appendChild(layer);
    doc.body.appendChild(controls);
    [...grips, handle].forEach((el) => el.addEventListener('pointerdown', startDrag));
    handle.addEventListener('dblclick', (e) => {
      e.preventDefault();
      vm.offset = { dx: 0, dy: 0 };
      saveOffset();
      layoutFrame();
    });
    vm.els = { layer, dims, safe, trigger, presenter, grips, handle, controls };
    return vm.els;
  }

  function startDrag(e) {
    if (e.button !== 0 || vm.mode === 'full') return;
    e.preventDefault();
    e.stopPropagation();
    const target = e.currentTarget;
    vm.drag = { x: e.clientX, y: e.clientY, dx: vm.offset.dx, dy: vm.offset.dy, id: e.pointerId, target };
    try { target.setPointerCapture(e.pointerId); } catch (err) { /* synthetic events */ }
    const move = (ev) => {
      if (!vm.drag) return;
      vm.offset = { dx: vm.drag.dx + (ev.clientX - vm.drag.x), dy: vm.drag.dy + (ev.clientY - vm.drag.y) };
      layoutFrame();
    };
    const end = () => {
      if (!vm.drag) return;
      vm.drag = null;
      doc.removeEventListener('pointermove', move, true);
      doc.removeEventListener('pointerup', end, true);
      doc.removeEventListener('pointercancel', end, true);
      saveOffset();
    };
    doc.addEventListener('pointermove', move, true);
    doc.addEventListener('pointerup', end, true);
    doc.addEventListener('pointercancel', end, true);
  }

  const px = (el, box) => {
    Object.keys(box).forEach((k) => { el.style[k] = `${box[k]}px`; });
  };

  function layoutFrame() {
    if (!vm.els) return;
    const els = vm.els;
    const w = global.innerWidth || 0;
    const h = global.innerHeight || 0;
    const handleW = els.handle.offsetWidth || HANDLE_W_GUESS;
    const L = computeLayout(w, h, vm.mode, vm.offset, handleW);
    if (!L.full) vm.offset = L.offset;
    els.layer.classList.toggle('video-mode-full', L.full);
    px(els.trigger, { left: L.trigger.left, width: L.trigger.width });
    els.trigger.style.top = '';
    els.trigger.style.bottom = `${h - L.trigger.bottom}px`;
    px(els.presenter, L.presenter);
    if (!L.full) {
      ['top', 'bottom', 'left', 'right'].forEach((side, i) => px(els.dims[i], L.dims[side]));
      px(els.safe, L.frame);
      L.grips.forEach((g, i) => px(els.grips[i], g));
      px(els.handle, L.handle);
    }
    vm.safe = Object.assign({}, L.frame);
    if (typeof C.positionTeachingNotes === 'function') C.positionTeachingNotes();
  }

  function setActive(on) {
    const want = Boolean(on);
    if (want === vm.active) return vm.active;
    if (want) {
      const els = build();
      vm.active = true;
      doc.body.classList.add('video-mode');
      els.layer.hidden = false;
      els.layer.classList.toggle('video-mode-full', vm.mode === 'full');
      els.controls.hidden = false;
      layoutFrame();
      const rec = recorder();
      if (rec && typeof rec.mountControls === 'function') rec.mountControls(els.controls);
    } else {
      vm.active = false;
      doc.body.classList.remove('video-mode');
      if (vm.els) {
        vm.els.layer.hidden = true;
        vm.els.layer.classList.remove('video-mode-full');
        vm.els.controls.hidden = true;
        vm.els.trigger.hidden = true;
        vm.els.presenter.hidden = true;
      }
      global.clearTimeout(vm.triggerTimer);
      const rec = recorder();
      if (rec && typeof rec.stop === 'function') rec.stop({ silent: true });
      if (typeof C.positionTeachingNotes === 'function') C.positionTeachingNotes();
    }
    return vm.active;
  }

  function showCaption(text, ms) {
    if (!vm.active || !vm.els) return;
    const el = vm.els.trigger;
    el.textContent = text;
    el.hidden = false;
    global.clearTimeout(vm.triggerTimer);
    vm.triggerTimer = global.setTimeout(() => { el.hidden = true; }, ms);
  }

  function showTriggerCaption(word, kind, itemType) {
    showCaption(triggerLine(word, kind, itemType), TRIGGER_MS);
  }

  function showPresenterCaption(text) {
    if (!vm.els) build();
    const el = vm.els.presenter;
    const t = text === undefined || text === null ? '' : String(text);
    el.textContent = t;
    el.hidden = !t;
  }

  function setFrameMode(mode) {
    if (MODES.indexOf(mode) < 0 || mode === vm.mode) return vm.mode;
    vm.mode = mode;
    saveMode();
    if (vm.els) vm.els.layer.classList.toggle('video-mode-full', mode === 'full');
    layoutFrame();
    const rec = recorder();
    if (rec && typeof rec.syncFrameModeUI === 'function') rec.syncFrameModeUI();
    return vm.mode;
  }

  function isEditable(t) {
    if (!t || t.nodeType !== 1) return false;
    if (t.isContentEditable) return true;
    const tag = t.tagName;
    return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT'
      || Boolean(t.closest && t.closest('[contenteditable=""], [contenteditable="true"]'));
  }

  function onKeyDown(e) {
    if (C.activeDuzurIzu) return;
    if (isEditable(e.target) || isEditable(doc.activeElement)) return;
    if (e.code === 'KeyV' && e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey) {
      e.preventDefault();
      e.stopPropagation();
      if (!e.repeat) setActive(!vm.active);
      return;
    }
    if (!vm.active) return;
    const text = chordText(e, Boolean(C.isMac));
    if (text) showCaption(text, CHORD_MS);
  }

  doc.addEventListener('keydown', onKeyDown, true);
  doc.addEventListener('vantrel:duzurizu-trigger', (e) => {
    const d = (e && e.detail) || {};
    showTriggerCaption(d.word, d.kind, d.itemType);
  });
  global.addEventListener('resize', () => { if (vm.active) layoutFrame(); });

  C.videoMode = {
    toggle: () => setActive(!vm.active),
    setActive,
    isActive: () => vm.active,
    layoutFrame,
    showTriggerCaption,
    showPresenterCaption,
    kindLabel,
    getSafeRect: () => (vm.safe ? Object.assign({}, vm.safe) : null),
    getFrameMode: () => vm.mode,
    setFrameMode,
    controlsHost: () => (vm.els ? vm.els.controls : null),
  };
  C.toggleVideoMode = () => C.videoMode.toggle();
  C.videoModeSafeRect = () => (vm.active && vm.safe
    ? { x: vm.safe.left, y: vm.safe.top, w: vm.safe.width, h: vm.safe.height } : null);
  C._videoMode = { computeLayout, chordText, kindLabel, triggerLine, LABELS, MODE_KEY, OFFSET_KEY };
})(window.Vantrel, window);
