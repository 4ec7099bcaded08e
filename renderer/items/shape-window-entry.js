/*
 * The Shape window's place in the page before its area loads: C.updateShapeTitleLabel (a
 * shape's title shown on it, which pages need as they load), the shared state's lastMouseX /
 * lastMouseY (where the window opens), and stand-ins for the window's members. The window
 * (shape-settings.js) is the "shape-window" area: showing or placing it loads it first, and
 * it replaces these. Before that there is no window to hide or follow the selection, so
 * C.hideShapeSettings answers false, C.getShapeSettingsEl null and
 * C.syncShapeSettingsFromSelection does nothing. Needs core.js and core-areas.js; uses
 * C.applyShapeRotation when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;

  C.updateShapeTitleLabel = function updateShapeTitleLabel(item) {
    if (!item || item.type !== 'shape' || !item.el) return;
    let label = item.el.querySelector(':scope > .shape-title-label');
    const title = typeof item.title === 'string' ? item.title : '';
    if (item.showTitle && title !== '') {
      if (!label) {
        label = doc.createElement('div');
        label.className = 'shape-title-label';
        item.el.appendChild(label);
      }
      label.textContent = title;
      label.hidden = false;
      if (typeof C.applyShapeRotation === 'function') C.applyShapeRotation(item);
    } else if (label) {
      label.hidden = true;
    }
  };

  doc.addEventListener('mousemove', (e) => {
    C.state.lastMouseX = e.clientX;
    C.state.lastMouseY = e.clientY;
  }, true);

  C.hideShapeSettings = () => false;
  C.getShapeSettingsEl = () => null;
  C.syncShapeSettingsFromSelection = () => {};
  C.areas.forward('shape-window', ['showShapeSettings', 'positionShapeSettings']);
})(window.Vantrel, window);
