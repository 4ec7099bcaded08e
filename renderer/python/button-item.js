/*
 * The button item `button` (C.createButtonItem, C.setButtonLabel): a face with a label that
 * counts its clicks. A press and release count as a click only when the pointer moved at most
 * 4 px, so dragging the button moves it without clicking. The click count is its data-flow
 * output (it restarts at 0 when the page loads); a click also tells C.pythonSession, which
 * wakes a script waiting on it. Needs core-items.js; uses C.dataFlow, C.pythonSession,
 * C.windowTabs and C.markDirty at the moment of use.
 */
(function (C, global) {
  'use strict';

  const TYPE = 'button';
  const DEFAULT_W = 140;
  const DEFAULT_H = 40;
  const MIN_SIZE = { w: 72, h: 28 };
  const CLICK_SLOP_SQ = 16;
  const doc = global.document;

  const text = (v) => (typeof v === 'string' && v !== '' ? v : '');

  // Whether a press at (x0, y0) released at (x1, y1) is a click.
  const isClick = (x0, y0, x1, y1) => (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0) <= CLICK_SLOP_SQ;

  // Saved fields -> label and title.
  function labelsOf(entry) {
    const e = entry && typeof entry === 'object' ? entry : {};
    return {
      label: text(e.label) || text(e.title) || 'Go',
      title: text(e.title) || text(e.label) || 'Go',
    };
  }

  function paint(item) {
    if (item._face) item._face.textContent = item._label;
  }

  function click(item) {
    item._clicks += 1;
    if (C.dataFlow && typeof C.dataFlow.notifyChanged === 'function') C.dataFlow.notifyChanged(item);
    const s = C.pythonSession;
    if (s && typeof s.onButton === 'function') s.onButton(item);
  }

  function wireFace(item, face) {
    let press = null;
    face.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      press = { x: e.clientX, y: e.clientY };
      face.classList.add('pressed');
    });
    face.addEventListener('pointerup', (e) => {
      face.classList.remove('pressed');
      const p = press;
      press = null;
      if (p && e.button === 0 && isClick(p.x, p.y, e.clientX, e.clientY)) click(item);
    });
    face.addEventListener('pointerleave', () => face.classList.remove('pressed'));
    // The click is the button's, not the page's.
    face.addEventListener('click', (e) => e.stopPropagation());
  }

  function make(x, y, w, h, options, id, restoring) {
    const names = labelsOf(options);
    const wrapper = C.createSelectableWrapper(x, y, Number(w) > 0 ? w : DEFAULT_W, Number(h) > 0 ? h : DEFAULT_H);
    wrapper.classList.add('vx-button-item');
    const face = doc.createElement('div');
    face.className = 'vx-button-face';
    wrapper.appendChild(face);
    if (C.dom && C.dom.fileLayer) C.dom.fileLayer.appendChild(wrapper);
    const item = C.registerSelectable(wrapper, TYPE, {}, id);
    item._label = names.label;
    item.title = names.title;
    item._clicks = 0;
    item._face = face;
    paint(item);
    wireFace(item, face);
    if (!restoring) {
      if (typeof C.markDirty === 'function') C.markDirty();
      if (typeof C.pushUndo === 'function' && typeof C.snapshotItem === 'function') {
        C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
      }
    }
    return item;
  }

  function setButtonLabel(item, label) {
    if (!item || item.type !== TYPE) return;
    const t = String(label === undefined || label === null ? '' : label);
    item._label = t;
    item.title = t;
    paint(item);
    if (C.windowTabs && typeof C.windowTabs.refreshItemTab === 'function') C.windowTabs.refreshItemTab(item);
    if (typeof C.markDirty === 'function') C.markDirty();
  }

  C.registerItemType(TYPE, {
    minSize: MIN_SIZE,
    freeResize: true,
    serialize(item, entry) {
      entry.label = item._label || 'Go';
      entry.title = item.title || item._label || 'Go';
    },
    deserialize(entry) {
      return make(entry.x, entry.y, entry.w, entry.h, entry, entry.id, true);
    },
  });
  C.registerItemOutput(TYPE, (item) => item._clicks || 0);

  C.createButtonItem = (x, y, w, h, options, id) => make(x, y, w, h, options, id, false);
  C.setButtonLabel = setButtonLabel;
  C._buttonItem = { isClick, labelsOf, click, DEFAULT_W, DEFAULT_H };
})(window.Vantrel, window);
