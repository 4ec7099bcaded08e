/*
 * Text boxes and snippets: the DOM of new and finished text boxes and the item types `text`
 * (a rich-text box saved as the side file <id>.html) and `snippet` (read-only plain text saved
 * as <id>.txt). Boxes are edited only through C.textEngine; this module builds, finalises,
 * reverts and discards them when the engine asks (C.textBoxes), and offers the entry points
 * C.createTextBox, C.createTextBoxAtClick, C.startEditingTextBox, C.createFinalizedTextBox and
 * C.createTextSnippet, the data-flow outputs of both types, and text snapshots that carry
 * their markup (so undo never reads a stale side file). Stored markup passes
 * C.sanitizeStoredHtml. Also C.hexAlphaToRgba when nobody else gave it.
 * Needs core*.js, text-sanitize.js, text-engine.js; uses C.fillSkins, C.frameSkins,
 * C.textToolbar, C.readTextBoxDefaults, C.getPageTextDefaults, C.calcEngine (math mode and
 * its saving belong to the calculation gutter) and C.resizeCursors when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const SAFE_FILE = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;
  const TRANSPARENT_BLACK = /^rgba\(\s*0\s*,\s*0\s*,\s*0\s*,\s*0\s*\)$/;
  const EDGE_IN = 15;
  const SCROLLBAR_STRIP = 4;
  const TOOLBAR_MODES = ['auto', 'always', 'hidden'];

  const isClear = (c) => !c || c === 'transparent' || TRANSPARENT_BLACK.test(String(c));
  const ignore = (fn) => { try { return fn(); } catch (err) { return undefined; } };
  const normMode = (m) => (TOOLBAR_MODES.indexOf(m) >= 0 ? m : 'auto');
  const normDock = (d) => (d === 'bottom' ? 'bottom' : 'top');

  function isSafeFile(name) {
    return typeof name === 'string' && SAFE_FILE.test(name) && name.indexOf('..') < 0;
  }

  // ---------------------------------------------------------------------------------------
  // Colours and defaults

  if (typeof C.hexAlphaToRgba !== 'function') {
    C.hexAlphaToRgba = function hexAlphaToRgba(hex, alpha) {
      if (!hex || hex === 'transparent') return 'transparent';
      const a = Math.min(100, Math.max(0, Number.isFinite(Number(alpha)) ? Number(alpha) : 100)) / 100;
      if (a >= 1) return hex;
      let h = String(hex).replace(/^#/, '');
      if (h.length === 3 || h.length === 4) h = h.slice(0, 3).split('').map((c) => c + c).join('');
      const n = (i) => Number.parseInt(h.slice(i, i + 2), 16) || 0;
      return `rgba(${n(0)}, ${n(2)}, ${n(4)}, ${a.toFixed(2)})`;
    };
  }

  function factoryDefaults() {
    if (typeof C.defaultTextDefaults === 'function') return C.defaultTextDefaults();
    return {
      fontFamily: 'Segoe UI', fontSize: 14, bold: false, italic: false, underline: false,
      foreColor: '#000000', foreAlpha: 100, rectBgColor: '#ffffff', rectBgAlpha: 100,
      rectBorderColor: 'transparent', rectBorderAlpha: 100, borderRadius: 6,
      toolbarMode: 'always', toolbarDock: 'top',
    };
  }

  function textDefaults() {
    let d = null;
    if (typeof C.readTextBoxDefaults === 'function') d = ignore(() => C.readTextBoxDefaults());
    else if (typeof C.getPageTextDefaults === 'function') d = ignore(() => Object.assign(factoryDefaults(), C.getPageTextDefaults()));
    return d && typeof d === 'object' ? d : factoryDefaults();
  }

  function resolveNewRectBg() {
    const d = textDefaults();
    const bg = d && d.rectBgColor;
    if (!bg || bg === 'transparent') return 'transparent';
    if (String(bg).charAt(0) === '#') return C.hexAlphaToRgba(bg, d.rectBgAlpha === undefined ? 100 : d.rectBgAlpha);
    return bg;
  }

  function newTextColor() {
    const st = C.state;
    if (st.textBoxForeColorPicked && st.textBoxForeColor) return st.textBoxForeColor;
    const d = textDefaults();
    if (d && d.foreColor) {
      const alpha = d.foreAlpha === undefined ? 100 : Number(d.foreAlpha);
      return alpha < 100 ? C.hexAlphaToRgba(d.foreColor, alpha) : d.foreColor;
    }
    return '#000000';
  }

  // ---------------------------------------------------------------------------------------
  // Small DOM helpers

  function paintSkins(el, item) {
    ignore(() => { if (C.fillSkins && typeof C.fillSkins.apply === 'function') C.fillSkins.apply(el, 'text', item); });
    ignore(() => { if (C.frameSkins && typeof C.frameSkins.apply === 'function') C.frameSkins.apply(el, 'text', item); });
  }

  function refreshToolbars() {
    const tb = C.textToolbar;
    if (tb && typeof tb.refresh === 'function') ignore(() => tb.refresh());
  }

  function updateScrollable(textEl) {
    if (!textEl) return;
    global.setTimeout(() => {
      const over = textEl.scrollHeight - textEl.clientHeight > 2 || textEl.scrollWidth - textEl.clientWidth > 2;
      textEl.classList.toggle('scrollable', over);
    }, 0);
  }

  function applyChrome(wrapper, fill, frame, radius) {
    if (!isClear(fill)) wrapper.style.backgroundColor = fill;
    if (!isClear(frame)) {
      wrapper.style.borderColor = frame;
      wrapper.style.borderStyle = 'solid';
    }
    const r = Number(radius);
    if (Number.isFinite(r) && r > 0) wrapper.style.borderRadius = `${Math.round(r)}px`;
  }

  function pushUndo(record) {
    if (typeof C.pushUndo === 'function') C.pushUndo(record);
  }

  // ---------------------------------------------------------------------------------------
  // New boxes (the engine's hand-off)

  function createNewBoxDom(opts) {
    const o = opts || {};
    const host = doc.createElement('div');
    host.className = 'text-box-new-host';
    const x = Number(o.x) || 0;
    const y = Number(o.y) || 0;
    let left;
    let top;
    let width;
    let minH;
    if (o.fromClick) {
      width = 250;
      minH = 70;
      left = x - 125;
      top = y - 35;
    } else {
      width = Math.min(600, Math.floor((global.innerWidth || 1200) / 2));
      minH = 300;
      left = x - 8;
      top = y - 8;
    }
    Object.assign(host.style, {
      left: `${left}px`,
      top: `${top}px`,
      width: `${width}px`,
      minWidth: `${width}px`,
      maxWidth: `${width}px`,
      minHeight: `${minH}px`,
    });
    C.state.topZIndex += 1;
    host.style.zIndex = String(C.state.topZIndex);
    const color = o.color || C.state.strokeColor;
    const fill = o.rectBgColor || resolveNewRectBg();
    if (fill && fill !== 'transparent') host.style.backgroundColor = fill;
    const el = doc.createElement('div');
    el.className = 'text-box';
    el.contentEditable = 'true';
    el.spellcheck = false;
    el.style.color = color;
    if (o.initialChar) el.textContent = String(o.initialChar);
    host.appendChild(el);
    if (C.dom.fileLayer) C.dom.fileLayer.appendChild(host);
    paintSkins(host, null);
    const tb = C.textToolbar;
    if (tb && typeof tb.mountNew === 'function') ignore(() => tb.mountNew(el));
    return { el, previewHost: host, x: left, y: top, color, rectBgColor: fill };
  }

  function unmountNew() {
    const tb = C.textToolbar;
    if (tb && typeof tb.unmountNew === 'function') ignore(() => tb.unmountNew());
  }

  function discardNewBoxDom(session) {
    unmountNew();
    const top = session.previewHost || session.textEl;
    if (top && top.parentNode) top.parentNode.removeChild(top);
  }

  const CLEARED = ['position', 'left', 'top', 'background', 'backgroundColor', 'borderColor',
    'borderStyle', 'borderRadius', 'width', 'minWidth', 'maxWidth', 'height', 'minHeight', 'maxHeight'];

  function finalizeNewBoxDom(session) {
    unmountNew();
    const host = session.previewHost;
    const el = session.textEl;
    // Layout sizes are unzoomed page pixels, border included, like the wrapper's.
    const w = Math.max(70, host ? host.offsetWidth : el.offsetWidth);
    const h = Math.max(50, host ? host.offsetHeight : el.offsetHeight);
    if (el.parentNode) el.parentNode.removeChild(el);
    if (host && host.parentNode) host.parentNode.removeChild(host);
    el.classList.add('finalized');
    el.contentEditable = 'false';
    CLEARED.forEach((p) => { el.style[p] = ''; });
    const wrapper = C.createSelectableWrapper(session.x, session.y, w, h);
    wrapper.classList.add('text-box-wrapper');
    const d = textDefaults();
    const defaultFill = !d.rectBgColor || d.rectBgColor === 'transparent' ? 'transparent'
      : (String(d.rectBgColor).charAt(0) === '#' ? C.hexAlphaToRgba(d.rectBgColor, d.rectBgAlpha === undefined ? 100 : d.rectBgAlpha) : d.rectBgColor);
    let fill;
    if (session.rectBgUserSet) fill = session.rectBgColor === undefined ? defaultFill : session.rectBgColor;
    else fill = defaultFill;
    session.rectBgColor = fill;
    let frame = session.rectBorderColor;
    if (frame === undefined) {
      frame = d.rectBorderColor && d.rectBorderColor !== 'transparent'
        ? C.hexAlphaToRgba(d.rectBorderColor, d.rectBorderAlpha === undefined ? 100 : d.rectBorderAlpha)
        : 'transparent';
    }
    let radius = session.borderRadius;
    if (radius === undefined) radius = Number(d.borderRadius) || 0;
    applyChrome(wrapper, fill, frame, radius);
    wrapper.appendChild(el);
    C.dom.fileLayer.appendChild(wrapper);
    const mode = TOOLBAR_MODES.indexOf(d.toolbarMode) >= 0 ? d.toolbarMode : 'always';
    const item = C.registerSelectable(wrapper, 'text', { textEl: el, toolbarMode: mode, toolbarDock: normDock(d.toolbarDock) });
    wireBox(item);
    updateScrollable(el);
    refreshToolbars();
    pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    C.markDirty();
    session.itemCreated = item;
    return item;
  }

  // ---------------------------------------------------------------------------------------
  // Existing boxes (the engine's hand-off)

  function beginEditDom(item) {
    if (typeof C.deselectAll === 'function') C.deselectAll();
    const originalSnapshot = C.snapshotItem(item);
    const w = item.el;
    const fill = isClear(w.style.backgroundColor) ? 'transparent' : w.style.backgroundColor;
    const frame = isClear(w.style.borderColor) ? 'transparent' : w.style.borderColor;
    const radius = Number.parseFloat(w.style.borderRadius) || 0;
    const el = item.textEl;
    const scroll = { top: el.scrollTop, left: el.scrollLeft };
    w.classList.add('editing');
    el.contentEditable = 'true';
    el.style.userSelect = 'text';
    el.style.cursor = 'text';
    el.style.pointerEvents = 'auto';
    el.scrollTop = scroll.top;
    el.scrollLeft = scroll.left;
    return {
      originalSnapshot, x: item.x, y: item.y, color: el.style.color || '#ffffff',
      rectBgColor: fill, rectBorderColor: frame, borderRadius: radius,
    };
  }

  function stopEditingLook(item) {
    const el = item.textEl;
    el.contentEditable = 'false';
    el.style.userSelect = '';
    el.style.cursor = '';
    el.style.pointerEvents = '';
    item.el.classList.remove('editing');
  }

  function revertEditDom(session) {
    const item = session.itemData;
    stopEditingLook(item);
    updateScrollable(item.textEl);
    refreshToolbars();
    const after = C.snapshotItem(item);
    const before = session.originalSnapshot;
    if (!before || before.html !== after.html) pushUndo({ type: 'editText', oldSnapshot: before, newSnapshot: after });
    C.markDirty();
  }

  function deleteEmptyEditBoxDom(session) {
    const item = session.itemData;
    pushUndo({ type: 'delete', items: [session.originalSnapshot || C.snapshotItem(item)] });
    stopEditingLook(item);
    C.removeItemFromScene(item);
    C.markDirty();
  }

  // ---------------------------------------------------------------------------------------
  // Click to edit

  function onChrome(item, e) {
    const t = e.target;
    if (t && t.closest && (t.closest('.resize-handle') || t.closest('.text-toolbar'))) return true;
    const r = item.el.getBoundingClientRect();
    const lip = C.resizeCursors && Number.isFinite(C.resizeCursors.TEXT_EDGE_IN) ? C.resizeCursors.TEXT_EDGE_IN : EDGE_IN;
    const x = e.clientX;
    const y = e.clientY;
    if (x - r.left < lip || r.right - x < lip || y - r.top < lip || r.bottom - y < lip) return true;
    const el = item.textEl;
    if (el.classList.contains('scrollable')) {
      const tr = el.getBoundingClientRect();
      if (x >= tr.right - SCROLLBAR_STRIP && x <= tr.right) return true;
    }
    return false;
  }

  function sessionOf(item) {
    const s = C.textEngine && C.textEngine.getSession();
    return Boolean(s && s.textEl === item.textEl);
  }

  function wireBox(item) {
    const w = item.el;
    w.addEventListener('pointerdown', (e) => {
      if (item._sessionReadOnly || C.state.currentTool !== 'select' || e.button !== 0 || e.shiftKey) return;
      if (w.classList.contains('editing') || sessionOf(item)) return;
      if (onChrome(item, e)) return;
      const sel = C.state.selectedItems;
      if (!(sel.size === 1 && sel.has(item))) return;
      e.stopPropagation();
      e.preventDefault();
      C.startEditingTextBox(item, { clientX: e.clientX, clientY: e.clientY });
    }, true);
    w.addEventListener('dblclick', (e) => {
      if (item._sessionReadOnly || C.state.currentTool !== 'select' || sessionOf(item)) return;
      if (e.target && e.target.closest && e.target.closest('.resize-handle')) return;
      e.preventDefault();
      C.startEditingTextBox(item);
    });
  }

  // ---------------------------------------------------------------------------------------
  // Entry points

  C.createTextBox = function createTextBox(x, y, initialChar) {
    return C.textEngine.beginNew({ x, y, initialChar, color: newTextColor(), fromClick: false });
  };

  C.createTextBoxAtClick = function createTextBoxAtClick(x, y) {
    return C.textEngine.beginNew({ x, y, color: newTextColor(), fromClick: true });
  };

  C.startEditingTextBox = function startEditingTextBox(item, click) {
    return C.textEngine.beginEdit(item, click);
  };

  C.createFinalizedTextBox = function createFinalizedTextBox(x, y, w, h, html, color, id,
    rectBgColor, rectBorderColor, borderRadius, toolbarMode, toolbarDock) {
    const el = doc.createElement('div');
    el.className = 'text-box finalized';
    el.contentEditable = 'false';
    el.spellcheck = false;
    el.style.color = color || '#ffffff';
    el.innerHTML = C.sanitizeStoredHtml(html || '');
    const wrapper = C.createSelectableWrapper(x, y, w, h);
    wrapper.classList.add('text-box-wrapper');
    applyChrome(wrapper, rectBgColor, rectBorderColor, borderRadius);
    wrapper.appendChild(el);
    C.dom.fileLayer.appendChild(wrapper);
    const item = C.registerSelectable(wrapper, 'text', {
      textEl: el, toolbarMode: normMode(toolbarMode), toolbarDock: normDock(toolbarDock),
    }, id);
    wireBox(item);
    updateScrollable(el);
    return item;
  };

  C.createTextSnippet = function createTextSnippet(text, x, y, w, h, id) {
    const item = buildSnippet(text, x, y, w, h, id);
    C.markDirty();
    pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    return item;
  };

  function buildSnippet(text, x, y, w, h, id) {
    const wrapper = C.createSelectableWrapper(x, y, Number(w) > 0 ? w : 250, Number(h) > 0 ? h : 188);
    wrapper.classList.add('text-snippet-wrapper');
    const inner = doc.createElement('div');
    inner.className = 'text-snippet-inner';
    const content = doc.createElement('div');
    content.className = 'text-snippet-content';
    content.textContent = String(text === undefined || text === null ? '' : text);
    inner.appendChild(content);
    wrapper.appendChild(inner);
    C.dom.fileLayer.appendChild(wrapper);
    return C.registerSelectable(wrapper, 'snippet', { text: content.textContent }, id);
  }

  C.textBoxes = {
    _createNewBoxDom: createNewBoxDom,
    _discardNewBoxDom: discardNewBoxDom,
    _finalizeNewBoxDom: finalizeNewBoxDom,
    _beginEditDom: beginEditDom,
    _revertEditDom: revertEditDom,
    _deleteEmptyEditBoxDom: deleteEmptyEditBoxDom,
    resolveNewRectBg,
    updateScrollable,
  };

  // ---------------------------------------------------------------------------------------
  // Item types

  function writeTextEntry(item, entry) {
    const s = item.textEl.style;
    entry.file = `${item.id}.html`;
    entry.color = s.color || '#ffffff';
    if (s.fontFamily) entry.fontFamily = s.fontFamily;
    if (s.fontSize) entry.fontSize = s.fontSize;
    if (s.fontWeight && s.fontWeight !== 'normal') entry.fontWeight = s.fontWeight;
    if (s.fontStyle && s.fontStyle !== 'normal') entry.fontStyle = s.fontStyle;
    if (s.textDecoration && s.textDecoration !== 'none') entry.textDecoration = s.textDecoration;
    if (s.textAlign === 'center' || s.textAlign === 'right') entry.textAlign = s.textAlign;
    const w = item.el.style;
    if (!isClear(w.backgroundColor)) entry.rectBgColor = w.backgroundColor;
    if (!isClear(w.borderColor)) entry.rectBorderColor = w.borderColor;
    const radius = Number.parseFloat(w.borderRadius);
    if (radius > 0) entry.borderRadius = Math.round(radius);
    if (normMode(item.toolbarMode) !== 'auto') entry.toolbarMode = item.toolbarMode;
    if (item.toolbarDock === 'bottom') entry.toolbarDock = 'bottom';
  }

  async function readSide(pageDir, file) {
    if (!isSafeFile(file)) throw new Error(`text: refused the side file name ${JSON.stringify(file)}`);
    return C.api.readFile(C.joinPath(pageDir, file), 'utf8');
  }

  function applyWholeStyles(item, entry) {
    const s = item.textEl.style;
    ['fontFamily', 'fontSize', 'fontWeight', 'fontStyle', 'textDecoration'].forEach((k) => {
      if (typeof entry[k] === 'string' && entry[k] !== '') s[k] = entry[k];
    });
    if (entry.textAlign === 'center' || entry.textAlign === 'right') s.textAlign = entry.textAlign;
  }

  C.registerItemType('text', {
    freeResize: true,
    serialize(item, entry, assets) {
      writeTextEntry(item, entry);
      assets.push({ filename: entry.file, data: item.textEl.innerHTML, encoding: 'utf8' });
    },
    async deserialize(entry, pageDir) {
      // A snapshot carries its markup; a page entry names its side file.
      const html = typeof entry.html === 'string' ? entry.html : await readSide(pageDir, entry.file);
      const item = C.createFinalizedTextBox(entry.x, entry.y, entry.w, entry.h, html, entry.color, entry.id,
        entry.rectBgColor, entry.rectBorderColor, entry.borderRadius, entry.toolbarMode, entry.toolbarDock);
      applyWholeStyles(item, entry);
      return item;
    },
    onResize(item) {
      updateScrollable(item.textEl);
    },
    cleanup(item) {
      if (sessionOf(item)) C.textEngine.end('replaced', { silent: true });
    },
  });

  C.registerItemType('snippet', {
    freeResize: true,
    serialize(item, entry, assets) {
      entry.file = `${item.id}.txt`;
      assets.push({ filename: entry.file, data: item.text || '', encoding: 'utf8' });
    },
    async deserialize(entry, pageDir) {
      let text = '';
      if (typeof entry.text === 'string') text = entry.text;
      else if (entry.file) {
        if (!isSafeFile(entry.file)) throw new Error(`snippet: refused the side file name ${JSON.stringify(entry.file)}`);
        try {
          text = await C.api.readFile(C.joinPath(pageDir, entry.file), 'utf8');
        } catch (err) {
          text = '(content missing)';
        }
      }
      return buildSnippet(text, entry.x, entry.y, entry.w, entry.h, entry.id);
    },
  });

  // Snapshots carry the content itself: undo and paste must not read a side file that was
  // written before the edit (or never).
  C.wrap('snapshotItem', (previous) => function snapshotItem(item) {
    const snap = previous(item);
    if (snap && item && item.type === 'text' && item.textEl) snap.html = item.textEl.innerHTML;
    if (snap && item && item.type === 'snippet') snap.text = item.text || '';
    return snap;
  });

  function visibleText(item) {
    const el = item.textEl;
    if (!el) return '';
    const t = typeof el.innerText === 'string' && el.innerText !== '' ? el.innerText : el.textContent;
    return String(t || '').trim();
  }

  function lastNumericResult(item) {
    const engine = C.calcEngine;
    const v = engine && typeof engine.getLastResult === 'function'
      ? ignore(() => engine.getLastResult(item.id)) : item.mathLastResult;
    return typeof v === 'number' && Number.isFinite(v) ? v : null;
  }

  C.registerItemOutput('text', (item, port) => {
    if (!item.mathMode) return visibleText(item);
    const engine = C.calcEngine;
    if (port && engine && typeof engine.getScope === 'function') {
      const scope = ignore(() => engine.getScope(item.id));
      if (scope && Object.prototype.hasOwnProperty.call(scope, port)) return scope[port];
    }
    const last = lastNumericResult(item);
    return last === null ? '' : last;
  }, { portAware: (item) => Boolean(item && item.mathMode) });

  C.registerItemOutput('snippet', (item) => String(item.text || '').trim());

  C._textBoxes = { resolveNewRectBg, newTextColor, writeTextEntry, isSafeFile, textDefaults };
})(window.Vantrel, window);
