/*
 * Text boxes float live (kind "text"). In the main page it registers the main-side adapter with
 * C.floatLive: the float asks for the box plus its border and chrome strip, the body carries
 * the markup, the box's style and its title, and markup from the float ends an edit session on
 * that very box, goes in through C.sanitizeStoredHtml and stays one undo step away. In the item
 * float page it registers the float side with C.itemFloat: an editable copy that takes plain
 * text on paste, holds page text back while the user types in it (joined when it loses the
 * focus) and keeps what page text replaced one Ctrl+Z away. Registers only the halves whose
 * registry exists. Uses C.textEngine, C.pushUndo, C.markDirty, looked up when used.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const KIND = 'text';
  const CHROME_PX = 26;
  const BORDER_PX = 2;
  const TITLE_CHARS = 40;
  const TEXT_STYLES = ['color', 'fontFamily', 'fontSize', 'fontWeight', 'fontStyle', 'textDecoration', 'textAlign'];
  const BOX_STYLES = ['backgroundColor', 'borderColor', 'borderRadius'];

  function sanitize(html) {
    return typeof C.sanitizeStoredHtml === 'function' ? C.sanitizeStoredHtml(html) : html;
  }

  function focused(el) {
    return Boolean(el && doc.activeElement === el && (typeof doc.hasFocus !== 'function' || doc.hasFocus()));
  }

  // ---------------------------------------------------------------------------------------
  // Main side

  function pageStyle(item) {
    const style = {};
    TEXT_STYLES.forEach((k) => { if (item.textEl.style[k]) style[k] = item.textEl.style[k]; });
    BOX_STYLES.forEach((k) => { if (item.el && item.el.style[k]) style[k] = item.el.style[k]; });
    return style;
  }

  function sessionOn(item) {
    const engine = C.textEngine;
    const s = engine && typeof engine.getSession === 'function' ? engine.getSession() : null;
    return s && s.textEl === item.textEl ? s : null;
  }

  const mainAdapter = {
    canFloat: (item) => Boolean(item && item.type === 'text' && item.textEl),
    size: (item) => ({
      width: Math.round(item.w) + 2 * BORDER_PX,
      height: Math.round(item.h) + CHROME_PX + 2 * BORDER_PX,
    }),
    capture: (item) => ({ html: item.textEl.innerHTML, style: pageStyle(item), title: item.title || '' }),
    apply(item, body) {
      const html = body && body.html;
      if (typeof html !== 'string' || html === item.textEl.innerHTML) return true;
      if (sessionOn(item)) C.textEngine.end('float');
      const oldHtml = item.textEl.innerHTML;
      item.textEl.innerHTML = sanitize(html);
      const newHtml = item.textEl.innerHTML;
      if (oldHtml !== newHtml && typeof C.pushUndo === 'function' && !(C.state && C.state.isUndoRedoing)) {
        C.pushUndo({ type: 'editText', itemId: item.id, oldHtml, newHtml });
      }
      if (typeof C.markDirty === 'function') C.markDirty();
      return true;
    },
    editing: (item) => Boolean(sessionOn(item)) && (typeof doc.hasFocus !== 'function' || doc.hasFocus()),
    // Typing on the page marks nothing dirty key by key: watch the markup and the styles.
    watch(item, changed) {
      const observer = new global.MutationObserver(() => changed());
      observer.observe(item.textEl, { childList: true, characterData: true, subtree: true, attributes: true, attributeFilter: ['style'] });
      if (item.el) observer.observe(item.el, { attributes: true, attributeFilter: ['style'] });
      return () => observer.disconnect();
    },
  };

  // ---------------------------------------------------------------------------------------
  // Float side

  function paintStyle(item, style) {
    const s = style || {};
    TEXT_STYLES.forEach((k) => { item.editor.style[k] = s[k] || ''; });
    BOX_STYLES.forEach((k) => { item.el.style[k] = s[k] || ''; });
  }

  // Page text replacing the editor's: the replaced markup stays one Ctrl+Z away.
  function replaceText(item, html) {
    const before = item.editor.innerHTML;
    const saved = C._floatApplying;
    C._floatApplying = true;
    try {
      item.editor.innerHTML = sanitize(html);
    } finally {
      C._floatApplying = saved;
    }
    if (before !== item.editor.innerHTML) {
      item.undo.push({ before, after: item.editor.innerHTML });
      if (item.undo.length > 50) item.undo.shift();
    }
  }

  function insertPlain(editor, text) {
    const sel = global.getSelection ? global.getSelection() : null;
    if (!sel || !sel.rangeCount) {
      editor.appendChild(doc.createTextNode(text));
      return;
    }
    const range = sel.getRangeAt(0);
    range.deleteContents();
    const node = doc.createTextNode(text);
    range.insertNode(node);
    range.setStartAfter(node);
    range.collapse(true);
    sel.removeAllRanges();
    sel.addRange(range);
  }

  function dirty() {
    if (typeof C.markDirty === 'function') C.markDirty();
  }

  const floatAdapter = {
    mount(body, host) {
      const b = body || {};
      const box = doc.createElement('div');
      box.className = 'text-float-box';
      const editor = doc.createElement('div');
      editor.className = 'text-box finalized text-float-editor';
      editor.contentEditable = 'true';
      editor.spellcheck = false;
      box.appendChild(editor);
      host.appendChild(box);
      const item = { type: 'text', el: box, editor, held: null, undo: [] };
      if (typeof b.html === 'string') editor.innerHTML = sanitize(b.html);
      paintStyle(item, b.style);
      editor.addEventListener('input', () => {
        item.held = null;
        dirty();
      });
      editor.addEventListener('paste', (e) => {
        e.preventDefault();
        const text = e.clipboardData ? e.clipboardData.getData('text/plain') : '';
        if (text) insertPlain(editor, text);
        item.held = null;
        dirty();
      });
      editor.addEventListener('keydown', (e) => {
        const undoKey = (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && (e.key === 'z' || e.key === 'Z');
        const last = item.undo[item.undo.length - 1];
        if (!undoKey || !last || last.after !== editor.innerHTML) return;
        e.preventDefault();
        item.undo.pop();
        editor.innerHTML = last.before;
        dirty();
      });
      editor.addEventListener('blur', () => {
        if (item.held === null) return;
        const html = item.held;
        item.held = null;
        replaceText(item, html);
      });
      return item;
    },
    capture: (item) => ({ html: item.editor.innerHTML }),
    apply(item, body) {
      const b = body || {};
      if (b.style && typeof b.style === 'object') paintStyle(item, b.style);
      if (typeof b.html === 'string' && b.html !== item.editor.innerHTML) {
        // Replacing the markup under the caret would make it jump: wait for the blur.
        if (focused(item.editor)) item.held = b.html;
        else replaceText(item, b.html);
      }
      return true;
    },
    editing: (item) => focused(item.editor),
    title(item, body) {
      if (body && typeof body.title === 'string' && body.title) return body.title;
      const text = (item.editor.textContent || '').trim();
      return text ? text.slice(0, TITLE_CHARS) : 'Text';
    },
  };

  if (C.floatLive && typeof C.floatLive.registerKind === 'function') C.floatLive.registerKind(KIND, mainAdapter);
  if (C.itemFloat && typeof C.itemFloat.registerKind === 'function') C.itemFloat.registerKind(KIND, floatAdapter);
  C.textFloat = { mainAdapter, floatAdapter };
})(window.Vantrel, window);
