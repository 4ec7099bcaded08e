/*
 * The Fonts window's place in the page before its area loads. The catalogue and the window
 * (font-catalog.js, font-browser.js) are the "fonts" area: C.fontBrowser here opens or
 * toggles the window once the area is there (the Text window's "..." button), and a page
 * whose text names a font family loads the area as it loads, so the faces the program ships
 * come back after a restart (font-browser.js restores them on every later page load itself).
 * font-browser.js replaces C.fontBrowser. Needs core.js and core-areas.js.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const AREA = 'fonts';

  const loaded = () => C.areas.ensure(AREA).then(() => C.fontBrowser, () => null);
  const stand = (member) => () => loaded().then((fb) => (fb && fb !== standIn && typeof fb[member] === 'function' ? fb[member]() : undefined));

  const standIn = {
    open: stand('open'),
    toggle: stand('open'),
    close: () => {},
    isOpen: () => false,
    getSelected: () => null,
  };
  C.fontBrowser = standIn;

  // Whether any text item on the page sets a family of its own.
  function pageNamesFamilies() {
    const items = (C.state && C.state.selectableItems) || [];
    return items.some((item) => item && item.type === 'text' && item.el
      && Boolean(item.el.querySelector('[style*="font-family"], font[face]') || (item.el.style && item.el.style.fontFamily)));
  }

  doc.addEventListener('vantrel:pageloaded', () => {
    if (C.areas.isLoaded(AREA) || !pageNamesFamilies()) return;
    loaded().then(() => {
      if (C._fontBrowser && typeof C._fontBrowser.restorePageFaces === 'function') C._fontBrowser.restorePageFaces();
    });
  });
})(window.Vantrel, window);
