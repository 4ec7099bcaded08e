/*
 * Toasts and teaching notes. C.showToast puts a short message in the bottom toast stack and
 * takes it away after its duration; C.showTeachingNote shows a larger card that stays until
 * closed (or for a given duration), one card per key. Messages are always set as text.
 * Needs core.js.
 */
(function (C, global) {
  'use strict';

  const TOAST_TYPES = ['info', 'success', 'warn', 'error'];
  const DEFAULT_DURATION = 3000;

  // A bare number or a missing argument counts as no options.
  function toastOptions(options) {
    const o = options && typeof options === 'object' ? options : {};
    const type = TOAST_TYPES.indexOf(o.type) >= 0 ? o.type : 'info';
    const duration = Number.isFinite(o.duration) && o.duration >= 0 ? o.duration : DEFAULT_DURATION;
    return { type, duration };
  }

  function layer(id) {
    const doc = global.document;
    let el = doc.getElementById(id);
    if (!el) {
      el = doc.createElement('div');
      el.id = id;
      doc.body.appendChild(el);
    }
    return el;
  }

  C.showToast = function showToast(message, options) {
    const o = toastOptions(options);
    const toast = global.document.createElement('div');
    toast.className = `toast toast-${o.type}`;
    toast.setAttribute('role', o.type === 'error' ? 'alert' : 'status');
    toast.textContent = message === undefined || message === null ? '' : String(message);
    layer('toast-stack').appendChild(toast);
    global.setTimeout(() => toast.remove(), o.duration);
    return toast;
  };

  // Width min(460, window - 40); top max(110, 20 % of the height); centred unless a module
  // reports a safe rectangle to stand beside (C.videoModeSafeRect, when present).
  function teachingNotePlacement(winW, winH, safeRect) {
    const width = Math.max(0, Math.min(460, winW - 40));
    const top = Math.max(110, Math.round(winH * 0.2));
    let left = Math.round((winW - width) / 2);
    if (safeRect) {
      const rightRoom = winW - (safeRect.x + safeRect.w);
      if (rightRoom >= width + 40) left = safeRect.x + safeRect.w + 20;
      else if (safeRect.x >= width + 40) left = safeRect.x - width - 20;
    }
    return { left, top, width };
  }

  C.positionTeachingNotes = function positionTeachingNotes() {
    const host = global.document.getElementById('teaching-notes');
    if (!host) return;
    const safe = typeof C.videoModeSafeRect === 'function' ? C.videoModeSafeRect() : null;
    const p = teachingNotePlacement(global.innerWidth || 0, global.innerHeight || 0, safe);
    host.style.left = `${p.left}px`;
    host.style.top = `${p.top}px`;
    host.style.width = `${p.width}px`;
  };

  C.showTeachingNote = function showTeachingNote(message, options) {
    const o = options && typeof options === 'object' ? options : {};
    const doc = global.document;
    const host = layer('teaching-notes');
    if (o.key) {
      host.querySelectorAll('.teaching-note').forEach((el) => {
        if (el.dataset.key === String(o.key)) el.remove();
      });
    }
    const note = doc.createElement('div');
    note.className = `teaching-note teaching-note-${TOAST_TYPES.indexOf(o.type) >= 0 ? o.type : 'info'}`;
    if (o.key) note.dataset.key = String(o.key);
    const close = doc.createElement('button');
    close.type = 'button';
    close.className = 'teaching-note-close';
    close.setAttribute('aria-label', 'Close');
    close.textContent = '×';
    close.addEventListener('click', () => note.remove());
    note.appendChild(close);
    if (o.title) {
      const title = doc.createElement('div');
      title.className = 'teaching-note-title';
      title.textContent = String(o.title);
      note.appendChild(title);
    }
    const body = doc.createElement('div');
    body.className = 'teaching-note-body';
    body.textContent = message === undefined || message === null ? '' : String(message);
    note.appendChild(body);
    host.appendChild(note);
    C.positionTeachingNotes();
    if (Number.isFinite(o.duration) && o.duration > 0) global.setTimeout(() => note.remove(), o.duration);
    return note;
  };

  C._toast = { toastOptions, teachingNotePlacement };
})(window.Vantrel, window);
