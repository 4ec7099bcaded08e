/*
 * Small DOM builders shared by the Python area's panels and items: C.pythonDom {el, button}.
 * Text always goes in as text. Needs nothing.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;

  function el(tag, cls, text) {
    const node = doc.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // A button whose click is its own, not the page's.
  function button(cls, label, title, onClick) {
    const b = el('button', cls, label);
    b.type = 'button';
    b.title = title;
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      onClick();
    });
    return b;
  }

  C.pythonDom = { el, button };
})(window.Vantrel, window);
