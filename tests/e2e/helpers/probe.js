'use strict';
// A test item type for the canvas tests: "probe", a plain labelled box. `installProbe` runs in
// the page (pass it to evaluate); it is idempotent and adds window.__addProbe(x, y, w, h, label),
// which places a probe as one undoable creation.

function installProbe() {
  const C = window.Vantrel;
  if (C.itemTypes.probe) return;
  const make = (e) => {
    const el = C.createSelectableWrapper(e.x, e.y, e.w, e.h);
    el.style.background = 'rgb(70, 90, 130)';
    const label = document.createElement('span');
    label.textContent = e.label || '';
    el.appendChild(label);
    C.dom.fileLayer.appendChild(el);
    return C.registerSelectable(el, 'probe', { label: e.label || '' }, e.id);
  };
  C.registerItemType('probe', {
    serialize(item, base) { base.label = item.label; },
    deserialize: (entry) => make(entry),
  });
  window.__addProbe = (x, y, w, h, label) => {
    const item = make({ x, y, w, h, label });
    C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    C.markDirty();
    return item.id;
  };
}

module.exports = { installProbe };
