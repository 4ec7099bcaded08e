/*
 * Selection of the Vedaved graph editor: registers C.vedavedGraphModules.select, whose
 * attach(ed) gives the editor setSelection and the selection members (selectIds, selectAll,
 * clearSelection, getSelectedInstanceIds), align and distribute, and the align strip shown
 * over an engaged editor while two nodes or more are selected.
 * Needs C.vedavedSelection (as ed.sel) and the editor's setup; uses C.refreshInfoWindow when
 * present, at the moment of use.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel;
  const TAG = '[vedaved-graph]';
  const ALIGN_BUTTONS = [
    ['L', 'Align lefts', 'left'], ['C', 'Align centers horizontally', 'centerH'],
    ['R', 'Align rights', 'right'], ['T', 'Align tops', 'top'],
    ['M', 'Align centers vertically', 'centerV'], ['B', 'Align bottoms', 'bottom'],
  ];

  function refreshInfo() {
    if (typeof C.refreshInfoWindow === 'function') {
      try { C.refreshInfoWindow(); } catch (err) { console.warn(`${TAG} info window`, err); }
    }
  }

  function afterSelectionChange(ed) {
    for (const [id, view] of ed.views) {
      const on0 = ed.selected.indexOf(id) >= 0;
      view.card.classList.toggle('cg-node-selected', on0);
      ed.instances.get(id).selected = on0;
    }
    refreshInfo();
    updateAlignStrip(ed);
  }

  function setSelection(ed, ids) {
    ed.selected = ed.sel.uniqueIds(ids).filter((id) => ed.instances.has(id) && !ed.isHidden(id));
    if (ed.selected.length && ed.selectedGroupId) {
      ed.selectedGroupId = null;
      ed.groups.forEach((g) => ed.renderGroup(g));
    }
    afterSelectionChange(ed);
  }

  function getSelectedInstanceIds(ed) {
    return ed.selected.slice();
  }

  function selectIds(ed, ids, o) {
    setSelection(ed, ed.sel.applySelectIds(ed.selected, ids, o || {}));
  }

  function clearSelection(ed) {
    setSelection(ed, []);
  }

  function selectAll(ed) {
    setSelection(ed, Array.from(ed.instances.keys()).filter((id) => !ed.isHidden(id)));
  }

  function applyBoxes(ed, boxes) {
    for (const b of boxes) ed.moveTo(b.id, b.x, b.y);
    ed.refitGroupsOf(boxes.map((b) => b.id));
    ed.drawWiresOf(boxes.map((b) => b.id));
    ed.scheduleChange();
  }

  function applyAlign(ed, mode) { applyBoxes(ed, ed.sel.alignBoxes(ed.selected.map((id) => ed.boxOf(id)), mode)); }

  function applyDistribute(ed, axis) { applyBoxes(ed, ed.sel.distributeBoxes(ed.selected.map((id) => ed.boxOf(id)), axis)); }

  function updateAlignStrip(ed) {
    const show = ed.engaged() && ed.selected.length >= 2;
    ed.alignStrip.style.display = show ? '' : 'none';
    if (!show) return;
    ed.alignStrip.replaceChildren();
    const button = (label, title, fn) => {
      const b = ed.el('button', 'cg-align-btn', label);
      b.type = 'button';
      b.title = title;
      b.addEventListener('click', (e) => { e.stopPropagation(); ed.runUserEdit(fn); });
      ed.alignStrip.appendChild(b);
    };
    ALIGN_BUTTONS.forEach(([label, title, mode]) => button(label, title, () => applyAlign(ed, mode)));
    if (ed.selected.length >= 3) {
      ed.alignStrip.appendChild(ed.el('span', 'cg-align-label', 'Dist'));
      button('H', 'Distribute horizontally', () => applyDistribute(ed, 'x'));
      button('V', 'Distribute vertically', () => applyDistribute(ed, 'y'));
    }
  }

  // What the other modules and the editor's members call: ed.name(...) runs name(ed, ...).
  function attach(ed) {
    C.vedavedGraphModules.setup.expose(ed, {
      afterSelectionChange, setSelection, getSelectedInstanceIds, selectIds, clearSelection, selectAll, applyAlign,
      applyDistribute,
    });
  }

  const modules = C.vedavedGraphModules || (C.vedavedGraphModules = {});
  if (modules.select) throw new Error('C.vedavedGraphModules.select is already registered');
  modules.select = { attach };
})(window);
