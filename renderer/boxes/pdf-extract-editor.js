/*
 * The extracted-text editor: C.pdfExtractEditor.open (text, {sourceItem, title, source,
 * placeFn}) shows one modal with the text to edit and "Copy", "Save to page" (placeFn
 * (sourceItem, text), then closed) and "Close"; close () closes it. Opening it closes the
 * image editor (C.imageEditor.close, when loaded). Needs core.js; uses C.api.clipboardWrite
 * and C.showToast at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const ID = 'pdf-extract-editor';

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function close() {
    const modal = doc.getElementById(ID);
    if (modal) modal.remove();
  }

  function copy(text) {
    const api = C.api;
    if (api && typeof api.clipboardWrite === 'function') {
      api.clipboardWrite({ text });
      return true;
    }
    if (global.navigator && global.navigator.clipboard) {
      global.navigator.clipboard.writeText(text).catch(() => {});
      return true;
    }
    return false;
  }

  function open(text, options) {
    const o = options && typeof options === 'object' ? options : {};
    close();
    if (C.imageEditor && typeof C.imageEditor.close === 'function') {
      try { C.imageEditor.close(); } catch (err) { console.error('Vantrel: image editor did not close', err); }
    }
    const modal = el('div', 'pdf-extract-modal');
    modal.id = ID;
    const panel = el('div', 'pdf-extract-panel');
    const title = el('div', 'pdf-extract-title', typeof o.title === 'string' && o.title ? o.title : 'Extracted text');
    const source = el('div', 'pdf-extract-source', typeof o.source === 'string' ? o.source : '');
    const area = el('textarea', 'pdf-extract-text');
    area.value = String(text === undefined || text === null ? '' : text);
    const row = el('div', 'pdf-extract-actions');
    const copyBtn = el('button', 'pdf-extract-copy', 'Copy');
    copyBtn.addEventListener('click', () => {
      if (copy(area.value) && typeof C.showToast === 'function') C.showToast('Copied', 'success');
    });
    const saveBtn = el('button', 'pdf-extract-save', 'Save to page');
    saveBtn.disabled = typeof o.placeFn !== 'function';
    saveBtn.addEventListener('click', () => {
      if (typeof o.placeFn !== 'function') return;
      const value = area.value;
      close();
      o.placeFn(o.sourceItem, value);
    });
    const closeBtn = el('button', 'pdf-extract-close', 'Close');
    closeBtn.addEventListener('click', close);
    row.append(copyBtn, saveBtn, closeBtn);
    panel.append(title, source, area, row);
    modal.appendChild(panel);
    modal.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Escape') close();
    });
    modal.addEventListener('pointerdown', (e) => e.stopPropagation());
    doc.body.appendChild(modal);
    area.focus();
    return modal;
  }

  C.pdfExtractEditor = { open, close };
})(window.Vantrel, window);
