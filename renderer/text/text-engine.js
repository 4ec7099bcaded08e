/*
 * The text engine: C.textEngine owns the one text edit session (a new box being typed, or an
 * existing `text` item being edited), its listeners on the editable element, the remembered
 * selection, the document-wide click-outside rule and the routing of formatting commands.
 * A session begins and ends only on explicit actions; focus changes play no part. The engine
 * builds no DOM itself: C.textBoxes builds, finalises, reverts and discards the boxes.
 * Also C.finalizeActiveTextBox and the shared state's activeTextBox, activeTextData and
 * lastTypingTime. Ending first: C.clearPage (silently), page and book navigation and the
 * close-time save (so a box being typed is saved with its page).
 * Needs core.js, core-pages.js; uses C.textBoxes, C.richtext, C.textTransform,
 * C.normalizePastedText, C.textToolbar and C.dataFlow when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const JUST_ENDED_MS = 50;
  const FLOW_DELAY_MS = 250;
  const SHORT_NODE = 2500;
  const SETTINGS_WINDOW_ID = 'text-settings-window';

  let session = null;
  let lastEndTime = -Infinity;
  let separatorSet = false;
  let flowTimer = null;
  let flowItem = null;
  let caretListener = null;
  const changeListeners = [];
  const surfaces = new Set();

  const now = () => (global.performance && global.performance.now ? global.performance.now() : Date.now());
  const ignore = (fn) => { try { return fn(); } catch (err) { return undefined; } };

  // ---------------------------------------------------------------------------------------
  // Selection memory

  function rangeInside(range, el) {
    if (!range || !el) return false;
    const anc = range.commonAncestorContainer;
    return Boolean(anc) && (anc === el || el.contains(anc));
  }

  function snapshotSelection() {
    if (!session) return null;
    const sel = global.getSelection ? global.getSelection() : null;
    if (sel && sel.rangeCount > 0) {
      const r = sel.getRangeAt(0);
      if (rangeInside(r, session.textEl)) session.savedRange = r.cloneRange();
    }
    return session.savedRange;
  }

  function selectRange(range) {
    const sel = global.getSelection ? global.getSelection() : null;
    if (!sel || !range) return;
    sel.removeAllRanges();
    sel.addRange(range);
  }

  function restoreSelection() {
    if (!session) return;
    ignore(() => session.textEl.focus({ preventScroll: true }));
    const r = session.savedRange;
    if (r && r.startContainer && r.startContainer.isConnected && rangeInside(r, session.textEl)) ignore(() => selectRange(r));
  }

  function caretToEnd(el) {
    const r = doc.createRange();
    r.selectNodeContents(el);
    r.collapse(false);
    selectRange(r);
    return r;
  }

  // ---------------------------------------------------------------------------------------
  // Caret at a point

  function caretRect(node, offset) {
    const r = doc.createRange();
    r.setStart(node, offset);
    r.collapse(true);
    const rects = r.getClientRects();
    if (rects && rects.length) return rects[0];
    const b = r.getBoundingClientRect();
    return b || null;
  }

  function caretDistance(rect, x, y) {
    if (!rect) return Infinity;
    const cx = rect.width > 1 ? Math.min(Math.max(x, rect.left), rect.right) : rect.left;
    const cy = Math.min(Math.max(y, rect.top), rect.bottom);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy);
  }

  // The point lies after a caret when below its rectangle, or not above it and right of its left.
  function pointAfter(rect, x, y) {
    if (!rect) return false;
    return y > rect.bottom || (y >= rect.top && x >= rect.left);
  }

  // The nearest caret to (x, y) among the text nodes of el: every offset of a short node, a
  // binary search and three offsets in a long one. Returns { node, offset } or null.
  function searchCaret(el, x, y) {
    const walker = doc.createTreeWalker(el, 4 /* NodeFilter.SHOW_TEXT */);
    let best = null;
    let bestD = Infinity;
    const tryAt = (node, offset) => {
      if (offset < 0 || offset > node.length) return;
      const d = caretDistance(caretRect(node, offset), x, y);
      if (d < bestD) {
        bestD = d;
        best = { node, offset };
      }
    };
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const len = node.length;
      if (len <= SHORT_NODE) {
        for (let i = 0; i <= len; i += 1) tryAt(node, i);
        continue;
      }
      let lo = 0;
      let hi = len;
      while (lo < hi) {
        const mid = Math.ceil((lo + hi) / 2);
        if (pointAfter(caretRect(node, mid), x, y)) lo = mid;
        else hi = mid - 1;
      }
      tryAt(node, lo - 1);
      tryAt(node, lo);
      tryAt(node, lo + 1);
    }
    return best;
  }

  function browserCaret(x, y) {
    if (typeof doc.caretRangeFromPoint === 'function') return doc.caretRangeFromPoint(x, y);
    if (typeof doc.caretPositionFromPoint === 'function') {
      const p = doc.caretPositionFromPoint(x, y);
      if (!p) return null;
      const r = doc.createRange();
      r.setStart(p.offsetNode, p.offset);
      r.collapse(true);
      return r;
    }
    return null;
  }

  // A collapsed range at the character under the client point, or null.
  function caretRangeAt(el, x, y) {
    el.style.pointerEvents = 'auto';
    el.style.userSelect = 'text';
    void el.offsetHeight; // the layout the measures below read
    let range = ignore(() => browserCaret(x, y)) || null;
    if (!range || !rangeInside(range, el)) {
      const hit = searchCaret(el, x, y);
      if (!hit) return null;
      range = doc.createRange();
      range.setStart(hit.node, hit.offset);
      range.collapse(true);
    }
    return range;
  }

  function dropCaretListener() {
    if (!caretListener) return;
    doc.removeEventListener('pointerup', caretListener, true);
    caretListener = null;
  }

  function placeCaretAt(s, x, y) {
    dropCaretListener();
    const r = caretRangeAt(s.textEl, x, y);
    if (!r) {
      caretToEnd(s.textEl);
      return;
    }
    selectRange(r);
    // The click's own pointer up would move the caret again: place it once more then.
    const el = s.textEl;
    caretListener = () => {
      dropCaretListener();
      if (!session || session.textEl !== el) return;
      ignore(() => {
        const again = caretRangeAt(el, x, y);
        if (again) selectRange(again);
        snapshotSelection();
      });
    };
    doc.addEventListener('pointerup', caretListener, true);
  }

  // ---------------------------------------------------------------------------------------
  // Notifications and the data-flow notice

  function sendFlow(item) {
    const flow = C.dataFlow;
    if (!item || !flow || typeof flow.notifyChanged !== 'function') return;
    ignore(() => flow.notifyChanged(item));
  }

  function scheduleFlow() {
    const item = session && session.itemData;
    if (!item) return;
    if (flowTimer !== null) global.clearTimeout(flowTimer);
    flowItem = item;
    flowTimer = global.setTimeout(() => {
      flowTimer = null;
      const it = flowItem;
      flowItem = null;
      sendFlow(it);
    }, FLOW_DELAY_MS);
  }

  function notify() {
    const s = session;
    changeListeners.slice().forEach((cb) => ignore(() => cb(s)));
    scheduleFlow();
  }

  // ---------------------------------------------------------------------------------------
  // Paste and drop

  function insertMarkup(s, markup) {
    const el = s.textEl;
    ignore(() => el.focus({ preventScroll: true }));
    const sel = global.getSelection ? global.getSelection() : null;
    if (!sel || sel.rangeCount === 0 || !rangeInside(sel.getRangeAt(0), el)) {
      const saved = s.savedRange;
      if (saved && saved.startContainer && saved.startContainer.isConnected && rangeInside(saved, el)) selectRange(saved);
      else caretToEnd(el);
    }
    let done = false;
    try {
      done = typeof doc.execCommand === 'function' && doc.execCommand('insertHTML', false, markup) === true;
    } catch (err) {
      done = false;
    }
    if (done) return;
    let range = null;
    const live = sel && sel.rangeCount > 0 ? sel.getRangeAt(0) : null;
    if (live && rangeInside(live, el)) range = live;
    else if (s.savedRange && rangeInside(s.savedRange, el)) range = s.savedRange;
    else {
      range = doc.createRange();
      range.selectNodeContents(el);
      range.collapse(false);
    }
    range.deleteContents();
    const tpl = doc.createElement('template');
    tpl.innerHTML = markup;
    const frag = tpl.content;
    const last = frag.lastChild;
    range.insertNode(frag);
    if (last) {
      const after = doc.createRange();
      after.setStartAfter(last);
      after.collapse(true);
      selectRange(after);
    }
  }

  // Markup for clipboard data: the paste sanitiser when present, else the plain text as
  // typed. A paste never falls back to the browser's own (it would bring images in): what
  // sanitises to nothing inserts nothing.
  function markupFor(data) {
    const html = String(data.getData('text/html') || '');
    const plain = String(data.getData('text/plain') || '');
    if (typeof C.normalizePastedText === 'function') {
      if (html.trim() === '' && plain === '') return { markup: '' };
      return { markup: C.normalizePastedText(html, plain) || '' };
    }
    // Without the sanitiser no raw markup ever reaches the box.
    const plainPaste = C._textSanitize && C._textSanitize.plainPasteHtml;
    if (plain === '' || typeof plainPaste !== 'function') return { markup: '' };
    return { markup: plainPaste(plain) };
  }

  function onPaste(s, e) {
    const data = e.clipboardData;
    if (!data) return;
    const choice = markupFor(data);
    if (choice.leave) return;
    e.preventDefault();
    e.stopPropagation();
    if (choice.markup) insertMarkup(s, choice.markup);
    snapshotSelection();
    scheduleFlow();
  }

  function onDrop(s, e) {
    const data = e.dataTransfer;
    if (!data) return;
    const types = Array.from(data.types || []);
    if (types.indexOf('text/html') < 0 && types.indexOf('text/plain') < 0) return;
    e.preventDefault();
    e.stopPropagation();
    const r = ignore(() => caretRangeAt(s.textEl, e.clientX, e.clientY));
    if (r) {
      selectRange(r);
      s.savedRange = r.cloneRange();
    }
    const choice = markupFor(data);
    if (choice.markup) insertMarkup(s, choice.markup);
    snapshotSelection();
    s.textEl.dispatchEvent(new global.Event('input', { bubbles: true }));
  }

  // ---------------------------------------------------------------------------------------
  // Element listeners

  const isEnter = (e) => e.key === 'Enter' || e.key === 'Return' || e.keyCode === 13;

  function attach(s) {
    const el = s.textEl;
    const on = (type, fn) => {
      el.addEventListener(type, fn);
      s.listeners.push([type, fn]);
    };
    on('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Escape') {
        e.preventDefault();
        engine.end('escape');
        return;
      }
      if (isEnter(e) && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        const tt = C.textTransform;
        if (tt && typeof tt.handleTransform === 'function') {
          try { tt.handleTransform(s); } catch (err) { console.error('text-engine transform error:', err); }
        }
      }
    });
    on('input', () => {
      C.state.lastTypingTime = Date.now();
      scheduleFlow();
    });
    on('pointerdown', (e) => e.stopPropagation());
    on('mousedown', (e) => e.stopPropagation());
    on('keyup', () => snapshotSelection());
    on('pointerup', () => snapshotSelection());
    on('paste', (e) => onPaste(s, e));
    on('drop', (e) => onDrop(s, e));
  }

  function detach(s) {
    s.listeners.forEach(([type, fn]) => s.textEl.removeEventListener(type, fn));
    s.listeners = [];
  }

  // ---------------------------------------------------------------------------------------
  // Begin and end

  function boxes(member) {
    const tb = C.textBoxes;
    if (!tb || typeof tb[member] !== 'function') throw new Error(`text-engine: C.textBoxes.${member} not available`);
    return tb[member].bind(tb);
  }

  function setSeparator() {
    if (separatorSet) return;
    separatorSet = true;
    ignore(() => doc.execCommand('defaultParagraphSeparator', false, 'div'));
  }

  function makeSession(fields) {
    return Object.assign({
      textEl: null,
      previewHost: null,
      wrapper: null,
      itemData: null,
      kind: 'new',
      savedRange: null,
      originalSnapshot: null,
      x: 0,
      y: 0,
      color: '',
      rectBgColor: undefined,
      rectBorderColor: undefined,
      borderRadius: undefined,
      rectBgUserSet: false,
      listeners: [],
      oldId: null,
    }, fields);
  }

  function open(s) {
    session = s;
    C.state.activeTextBox = s.textEl;
    C.state.activeTextData = s;
    attach(s);
  }

  function beginNew(opts) {
    const o = opts || {};
    engine.end('replaced');
    const make = boxes('_createNewBoxDom');
    setSeparator();
    const box = make(o);
    const s = makeSession({
      kind: 'new',
      textEl: box.el,
      previewHost: box.previewHost || null,
      x: box.x,
      y: box.y,
      color: box.color,
      rectBgColor: box.rectBgColor,
    });
    open(s);
    ignore(() => {
      s.textEl.focus({ preventScroll: true });
      caretToEnd(s.textEl);
      snapshotSelection();
    });
    notify();
    return s;
  }

  function beginEdit(itemData, click) {
    if (!itemData || !itemData.textEl || !itemData.el) return null;
    if (itemData._sessionReadOnly) return null;
    if (session && session.textEl === itemData.textEl) return session;
    engine.end('replaced');
    const make = boxes('_beginEditDom');
    setSeparator();
    const got = make(itemData) || {};
    const s = makeSession({
      kind: 'edit',
      textEl: itemData.textEl,
      wrapper: itemData.el,
      itemData,
      oldId: itemData.id,
      originalSnapshot: got.originalSnapshot || null,
      x: got.x,
      y: got.y,
      color: got.color || itemData.textEl.style.color || '#ffffff',
      rectBgColor: got.rectBgColor,
      rectBorderColor: got.rectBorderColor,
      borderRadius: got.borderRadius,
    });
    open(s);
    ignore(() => {
      // A selection placed inside focuses the element: focusing first would lay out a long
      // text once more to put a caret at its start.
      if (click && Number.isFinite(click.clientX) && Number.isFinite(click.clientY)) placeCaretAt(s, click.clientX, click.clientY);
      else caretToEnd(s.textEl);
      if (doc.activeElement !== s.textEl) s.textEl.focus({ preventScroll: true });
      snapshotSelection();
    });
    if (C.textToolbar && typeof C.textToolbar.refresh === 'function') ignore(() => C.textToolbar.refresh());
    notify();
    return s;
  }

  function silentTeardown(s) {
    if (s.wrapper) s.wrapper.classList.remove('editing');
    const el = s.textEl;
    el.contentEditable = 'false';
    el.style.userSelect = '';
    el.style.cursor = '';
    if (s.kind === 'new') {
      const top = s.previewHost || el;
      if (top.parentNode) top.parentNode.removeChild(top);
    }
  }

  function handOff(s) {
    const empty = String(s.textEl.textContent || '').trim() === '';
    if (s.kind === 'new') {
      if (empty) boxes('_discardNewBoxDom')(s);
      else boxes('_finalizeNewBoxDom')(s);
    } else if (empty) {
      boxes('_deleteEmptyEditBoxDom')(s);
    } else {
      boxes('_revertEditDom')(s);
    }
  }

  // reason: a label for the caller's sake; it does not change what happens.
  function end(reason, opts) {
    if (!session) return;
    const o = opts || {};
    dropCaretListener();
    const s = session;
    session = null;
    if (s.kind === 'new' && C.textToolbar && typeof C.textToolbar.unmountNew === 'function') {
      ignore(() => C.textToolbar.unmountNew());
    }
    detach(s);
    if (o.silent) {
      ignore(() => silentTeardown(s));
    } else {
      try {
        handOff(s);
      } catch (err) {
        console.error('text-engine end error:', err);
      }
    }
    C.state.activeTextBox = null;
    C.state.activeTextData = null;
    lastEndTime = now();
    if (!o.silent && C.state.currentTool === 'text' && typeof C.setTool === 'function') ignore(() => C.setTool('select'));
    if (flowTimer !== null) {
      global.clearTimeout(flowTimer);
      flowTimer = null;
      flowItem = null;
    }
    if (s.itemData && C.findItemById(s.itemData.id) === s.itemData) sendFlow(s.itemData);
    changeListeners.slice().forEach((cb) => ignore(() => cb(null)));
  }

  // ---------------------------------------------------------------------------------------
  // Formatting

  // A boundary as a character count from the start of el, and back: markup rewritten around
  // the text (a word wrapped in a span) keeps the counts valid where live ranges collapse.
  function textOffset(el, node, offset) {
    const r = doc.createRange();
    r.setStart(el, 0);
    r.setEnd(node, offset);
    return r.toString().length;
  }

  function rangeFromOffsets(el, start, end) {
    const walker = doc.createTreeWalker(el, 4 /* NodeFilter.SHOW_TEXT */);
    const r = doc.createRange();
    let seen = 0;
    let startSet = false;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const len = node.length;
      if (!startSet && start <= seen + len) {
        r.setStart(node, start - seen);
        startSet = true;
      }
      if (startSet && end <= seen + len) {
        r.setEnd(node, end - seen);
        return r;
      }
      seen += len;
    }
    return null;
  }

  function applyToSelection(fn) {
    if (!session) return;
    const s = session;
    const saved = s.savedRange && rangeInside(s.savedRange, s.textEl) && s.savedRange.startContainer.isConnected
      ? s.savedRange : null;
    const wide = Boolean(saved && !saved.collapsed);
    const before = wide ? ignore(() => [textOffset(s.textEl, saved.startContainer, saved.startOffset),
      textOffset(s.textEl, saved.endContainer, saved.endOffset)]) : null;
    if (saved) {
      ignore(() => s.textEl.focus({ preventScroll: true }));
      ignore(() => selectRange(saved));
    }
    try {
      fn(saved, s.textEl);
    } finally {
      if (session === s) {
        snapshotSelection();
        if (wide && before && (!s.savedRange || s.savedRange.collapsed)) {
          const again = ignore(() => rangeFromOffsets(s.textEl, before[0], before[1]));
          if (again) s.savedRange = again;
        }
      }
      if (typeof C.markDirty === 'function') C.markDirty();
      notify();
    }
  }

  function rich(name, ...args) {
    if (!session) return;
    const rt = C.richtext;
    if (!rt || typeof rt[name] !== 'function') return;
    applyToSelection((range, el) => rt[name](range, el, ...args));
  }

  function chromeEl(s) {
    return s.wrapper || s.previewHost || s.textEl;
  }

  const clearish = (c) => !c || c === 'transparent';

  function applyBorderRadius(px) {
    if (!session) return;
    const n = Math.max(0, Number(px) || 0);
    session.borderRadius = n;
    chromeEl(session).style.borderRadius = `${n}px`;
    C.markDirty();
    notify();
  }

  function paintFill(s, rgba) {
    const chrome = chromeEl(s);
    chrome.style.backgroundColor = clearish(rgba) ? '' : rgba;
    if (s.previewHost) s.textEl.style.backgroundColor = 'transparent';
  }

  function applyRectBg(rgba) {
    if (!session) return;
    session.rectBgUserSet = true;
    session.rectBgColor = rgba;
    paintFill(session, rgba);
    C.markDirty();
    notify();
  }

  function applyDefaultPaper() {
    const s = session;
    if (!s || s.kind !== 'new' || s.rectBgUserSet) return;
    const tb = C.textBoxes;
    if (!tb || typeof tb.resolveNewRectBg !== 'function') return;
    s.rectBgColor = tb.resolveNewRectBg();
    paintFill(s, s.rectBgColor);
  }

  function applyRectBorder(rgba) {
    if (!session) return;
    const s = session;
    s.rectBorderColor = rgba;
    const chrome = chromeEl(s);
    if (clearish(rgba)) {
      chrome.style.borderColor = '';
      chrome.style.borderStyle = '';
    } else {
      chrome.style.borderColor = rgba;
      chrome.style.borderStyle = 'solid';
    }
    if (s.previewHost) {
      s.textEl.style.borderColor = '';
      s.textEl.style.borderStyle = '';
    }
    C.markDirty();
    notify();
  }

  const TRANSPARENT_BLACK = /^rgba\(\s*0\s*,\s*0\s*,\s*0\s*,\s*0\s*\)$/;
  const wrapperColor = (v) => (!v || TRANSPARENT_BLACK.test(v) ? 'transparent' : v);

  function getStyle() {
    if (!session) return null;
    const s = session;
    let anchor = s.textEl;
    const r = s.savedRange;
    if (r && rangeInside(r, s.textEl)) {
      const anc = r.commonAncestorContainer;
      anchor = anc.nodeType === 3 ? anc.parentElement : anc;
    }
    const cs = global.getComputedStyle(anchor);
    const size = Number.parseInt(cs.fontSize, 10);
    const family = String(cs.fontFamily || '').split(',')[0].trim().replace(/^["']|["']$/g, '');
    const state = (cmd) => ignore(() => doc.queryCommandState(cmd)) === true;
    const weight = cs.fontWeight;
    const w = s.wrapper;
    return {
      bold: state('bold') || weight === 'bold' || Number(weight) >= 700,
      italic: state('italic') || cs.fontStyle === 'italic',
      underline: state('underline') || String(cs.textDecorationLine || cs.textDecoration || '').indexOf('underline') >= 0,
      color: cs.color,
      fontFamily: family,
      fontSize: Number.isFinite(size) ? size : 14,
      rectBgColor: w ? wrapperColor(w.style.backgroundColor) : 'transparent',
      rectBorderColor: w ? wrapperColor(w.style.borderColor) : 'transparent',
      borderRadius: w ? (Number.parseFloat(w.style.borderRadius) || 0) : 0,
    };
  }

  // ---------------------------------------------------------------------------------------
  // Click outside

  function inEditZone(target) {
    const s = session;
    if (!s || !target || target.nodeType !== 1) return false;
    const zone = [s.wrapper, s.previewHost, s.textEl, doc.getElementById(SETTINGS_WINDOW_ID)];
    surfaces.forEach((el) => zone.push(el));
    return zone.some((el) => el && (el === target || el.contains(target)));
  }

  doc.addEventListener('pointerdown', (e) => {
    if (!session) return;
    const t = e.target && e.target.nodeType === 3 ? e.target.parentElement : e.target;
    if (!inEditZone(t)) engine.end('clickOutside');
  }, true);

  // ---------------------------------------------------------------------------------------
  // The engine

  const engine = {
    beginNew,
    beginEdit,
    end,
    getSession: () => session,
    isEditing: () => session !== null,
    justEnded: () => now() - lastEndTime < JUST_ENDED_MS,
    getSavedRange: () => (session ? session.savedRange : null),
    snapshotSelection,
    restoreSelection,
    applyToSelection,
    registerSurface(el) {
      if (el) surfaces.add(el);
      return () => surfaces.delete(el);
    },
    onChange(cb) {
      if (typeof cb !== 'function') return () => {};
      changeListeners.push(cb);
      return () => {
        const at = changeListeners.indexOf(cb);
        if (at >= 0) changeListeners.splice(at, 1);
      };
    },
    getStyle,
    applyBold: () => rich('applyBold'),
    applyItalic: () => rich('applyItalic'),
    applyUnderline: () => rich('applyUnderline'),
    applyForeColor: (rgba) => rich('applyForeColor', rgba),
    applyFontFamily: (family) => rich('applyFontFamily', family),
    applyFontSize: (px) => rich('applyFontSize', px),
    applyAlign: (value) => rich('applyAlign', value),
    applyBorderRadius,
    applyRectBg,
    applyDefaultPaper,
    applyRectBorder,
  };

  C.textEngine = engine;
  C.finalizeActiveTextBox = () => engine.end('legacy');

  // ---------------------------------------------------------------------------------------
  // Ending before the page goes

  // A cleared or loaded page drops the box without a record: it is being replaced.
  C.wrap('clearPage', (previous) => function clearPage(...args) {
    engine.end('clearPage', { silent: true });
    return previous.apply(this, args);
  });

  // Navigation saves the dirty page and clears it: the box being typed joins the page first.
  ['goToPage', 'createNewPage', 'enterBook', 'exitBook'].forEach((name) => {
    C.wrap(name, (previous) => function endThenNavigate(...args) {
      engine.end('save');
      return previous.apply(this, args);
    });
  });

  // The close-time save (the host runs this before it asks for the save).
  C.endTextSessionForClose = function endTextSessionForClose() {
    engine.end('saveBeforeClose');
  };

  C._textEngine = { searchCaret, caretRangeAt, caretDistance, pointAfter, SHORT_NODE, FLOW_DELAY_MS };
})(window.Vantrel, window);
