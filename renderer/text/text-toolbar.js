/*
 * The in-box text strip: C.textToolbar mounts a compact formatting strip (bold, italic,
 * underline, three alignments, font, size with steppers, text colour, fill) inside the frame of
 * each text box that wants one by its `toolbarMode` and `toolbarDock`, and one over the box
 * being typed. The strip is a sibling of the text element, never part of its markup. Its
 * controls drive C.textFormat like the Text window and show the same state. A strip is live
 * on a selected or edited box, else dimmed and transparent to the pointer. Refreshes on every
 * text-engine change and on a 150 ms timer, which touches the DOM only when something changed.
 * Needs core*.js, text-engine.js, text-settings.js (C.textFormat).
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TICK_MS = 150;
  const HEIGHT = 24;
  const MIN_SIZE = 8;
  const MAX_SIZE = 96;
  const FALLBACK_FONTS = ['Segoe UI', 'Arial', 'Times New Roman', 'Georgia', 'Courier New'];
  const TOGGLES = [
    ['B', 'Bold', 'bold'], ['I', 'Italic', 'italic'], ['U', 'Underline', 'underline'],
    ['L', 'Align left', 'left'], ['C', 'Align center', 'center'], ['R', 'Align right', 'right'],
  ];

  const mounted = new Map(); // wrapper -> { wrapper, textEl, strip, unregister }
  let newMount = null; // { textEl, anchor, strip, unregister }

  const fmt = () => C.textFormat || null;
  const engine = () => C.textEngine || null;
  const session = () => (engine() ? engine().getSession() : null);

  function normalizeToolbarMode(mode) {
    return mode === 'always' || mode === 'hidden' ? mode : 'auto';
  }

  function normalizeToolbarDock(dock) {
    return dock === 'bottom' ? 'bottom' : 'top';
  }

  function setClass(el, cls, on) {
    if (el.classList.contains(cls) !== Boolean(on)) el.classList.toggle(cls, Boolean(on));
  }

  // ---------------------------------------------------------------------------------------
  // Colours as six-digit hex for the colour inputs

  const two = (n) => Math.min(255, Math.max(0, Math.round(Number(n) || 0))).toString(16).padStart(2, '0');

  function toHex(color) {
    const c = String(color || '').trim();
    if (!c || c === 'transparent') return '#ffffff';
    if (/^#[0-9a-f]{3}$/i.test(c)) return `#${c.slice(1).split('').map((x) => x + x).join('')}`.toLowerCase();
    if (/^#[0-9a-f]{6,8}$/i.test(c)) return c.slice(0, 7).toLowerCase();
    const m = /^rgba?\(([^)]*)\)$/i.exec(c);
    if (m) {
      const p = m[1].split(',').map((x) => Number.parseFloat(x));
      return `#${two(p[0])}${two(p[1])}${two(p[2])}`;
    }
    return '#ffffff';
  }

  // ---------------------------------------------------------------------------------------
  // The strip

  function run(action) {
    try {
      action();
    } catch (err) {
      console.error('text toolbar action failed:', err);
    }
  }

  function clampSize(v) {
    return Math.min(MAX_SIZE, Math.max(MIN_SIZE, v));
  }

  function button(label, title, cls, action) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = `text-toolbar-btn ${cls}`;
    // A label is a word, or an icon (then the title names the button).
    if (typeof label === 'string') b.textContent = label;
    else {
      b.classList.add('icon-btn');
      b.appendChild(label);
      b.setAttribute('aria-label', title);
    }
    b.title = title;
    // The press never takes the focus, so the highlight in the text stays.
    b.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      e.stopPropagation();
    });
    b.addEventListener('mousedown', (e) => e.preventDefault());
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      run(action);
    });
    return b;
  }

  function buildStrip() {
    const strip = doc.createElement('div');
    strip.className = 'text-toolbar';
    strip.setAttribute('data-text-toolbar', '1');
    const f = () => fmt() || {};
    TOGGLES.forEach(([label, title, what]) => {
      const action = {
        bold: () => f().applyBold(), italic: () => f().applyItalic(), underline: () => f().applyUnderline(),
      }[what] || (() => f().applyAlign(what));
      const b = button(label, title, 'text-toolbar-toggle', action);
      b.dataset.toggle = what;
      strip.appendChild(b);
    });
    const font = doc.createElement('select');
    font.className = 'text-toolbar-font';
    font.title = 'Font';
    font.addEventListener('change', () => run(() => f().applyFontFamily(font.value)));
    const size = doc.createElement('input');
    size.type = 'number';
    size.className = 'text-toolbar-size';
    size.title = 'Size';
    size.min = String(MIN_SIZE);
    size.max = String(MAX_SIZE);
    // Enter, the change that follows it and the blur when the text takes the focus back
    // apply one value once.
    const applySize = () => {
      const n = Number.parseInt(size.value, 10);
      if (!Number.isFinite(n)) return;
      const v = clampSize(n);
      size.value = String(v);
      if (size._applied === size.value) return;
      size._applied = size.value;
      run(() => f().applyFontSize(v));
    };
    size.addEventListener('input', () => { size._applied = null; });
    size.addEventListener('change', applySize);
    size.addEventListener('blur', applySize);
    size.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key !== 'Enter') return;
      e.preventDefault();
      applySize();
    });
    const step = (delta) => () => {
      const st = f().getUiState ? f().getUiState() : null;
      let from = st && Number(st.fontSize) > 0 ? Number(st.fontSize) : Number.parseInt(size.value, 10);
      if (!Number.isFinite(from)) from = 14;
      const v = clampSize(from + delta);
      size.value = String(v);
      f().applyFontSize(v);
    };
    const color = doc.createElement('input');
    color.type = 'color';
    color.className = 'text-toolbar-color';
    color.title = 'Text color';
    color.addEventListener('input', () => run(() => {
      const st = f().getUiState ? f().getUiState() : {};
      f().applyForeColor(color.value, st.foreAlpha);
    }));
    const fill = doc.createElement('input');
    fill.type = 'color';
    fill.className = 'text-toolbar-fill';
    fill.title = 'Fill';
    fill.addEventListener('input', () => run(() => {
      const st = f().getUiState ? f().getUiState() : {};
      f().applyRectBgColor(fill.value, st.rectBgAlpha);
    }));
    [font, size, color, fill].forEach((c) => c.addEventListener('pointerdown', (e) => e.stopPropagation()));
    strip.appendChild(font);
    strip.appendChild(button(C.icon('minus'), 'Smaller', 'text-toolbar-step', step(-1)));
    strip.appendChild(size);
    strip.appendChild(button(C.icon('plus'), 'Larger', 'text-toolbar-step', step(1)));
    strip.appendChild(color);
    strip.appendChild(fill);
    strip._parts = { font, size, color, fill, toggles: Array.from(strip.querySelectorAll('.text-toolbar-toggle')) };
    return strip;
  }

  // ---------------------------------------------------------------------------------------
  // Showing the state

  function uiState() {
    const f = fmt();
    return f && typeof f.getUiState === 'function' ? f.getUiState() || {} : {};
  }

  function fonts() {
    const f = fmt();
    return f && typeof f.listFonts === 'function' ? f.listFonts() : FALLBACK_FONTS.slice();
  }

  function stateKey(st, list) {
    return [st.bold, st.italic, st.underline, st.align, st.fontFamily, st.fontSize, st.foreColor, st.rectBgColor,
      list.join('|')].join('\u0001');
  }

  function showStateOn(strip, st, list, key, force) {
    const p = strip._parts;
    const focus = doc.activeElement;
    if (!force && strip._shown === key && focus !== p.font && focus !== p.size) return;
    strip._shown = key;
    const align = st.align || 'left';
    p.toggles.forEach((b) => {
      const what = b.dataset.toggle;
      const on = what === 'bold' || what === 'italic' || what === 'underline' ? Boolean(st[what]) : align === what;
      setClass(b, 'is-on', on);
    });
    if (focus !== p.font) {
      const want = list.slice();
      if (st.fontFamily && want.indexOf(st.fontFamily) < 0) want.push(st.fontFamily);
      const have = Array.from(p.font.options, (o) => o.value);
      if (have.join('|') !== want.join('|')) {
        p.font.textContent = '';
        want.forEach((name) => {
          const o = doc.createElement('option');
          o.value = name;
          o.textContent = name;
          p.font.appendChild(o);
        });
      }
      if (st.fontFamily && p.font.value !== st.fontFamily) p.font.value = st.fontFamily;
    } else strip._shown = '';
    if (focus !== p.size) {
      const v = st.fontSize === undefined ? '' : String(st.fontSize);
      if (p.size.value !== v) p.size.value = v;
      p.size._applied = v;
    } else strip._shown = '';
    const fore = toHex(st.foreColor);
    if (p.color.value !== fore) p.color.value = fore;
    const fill = toHex(st.rectBgColor);
    if (p.fill.value !== fill) p.fill.value = fill;
  }

  function allStrips() {
    const list = Array.from(mounted.values(), (m) => m.strip);
    if (newMount) list.push(newMount.strip);
    return list;
  }

  function showAll(force) {
    const strips = allStrips();
    if (!strips.length) return;
    const st = uiState();
    const list = fonts();
    const key = stateKey(st, list);
    strips.forEach((s) => showStateOn(s, st, list, key, force));
  }

  // ---------------------------------------------------------------------------------------
  // Which boxes, live or inactive

  // Items by wrapper, filled by every pass over the items (a lookup stays constant time).
  const itemByWrapper = new WeakMap();

  function itemOf(wrapper) {
    const it = itemByWrapper.get(wrapper);
    if (it && it.el === wrapper) return it;
    const found = C.state.selectableItems.find((x) => x.el === wrapper) || null;
    if (found) itemByWrapper.set(wrapper, found);
    return found;
  }

  function wantedWrappers() {
    const s = session();
    const edited = s && s.kind === 'edit' ? s.itemData : null;
    const selected = C.state.selectedItems;
    const out = [];
    const seen = new Set();
    const want = (it) => {
      if (seen.has(it.el)) return;
      seen.add(it.el);
      out.push({ wrapper: it.el, textEl: it.textEl });
    };
    C.state.selectableItems.forEach((it) => {
      if (it.type !== 'text' || !it.el || !it.textEl) return;
      itemByWrapper.set(it.el, it);
      const mode = normalizeToolbarMode(it.toolbarMode);
      if (mode === 'always') want(it);
      else if (selected.has(it) && (mode === 'auto' || it === edited)) want(it);
    });
    if (edited && edited.el && edited.textEl) want(edited);
    return out;
  }

  function isLive(wrapper) {
    const s = session();
    if (s && (s.wrapper === wrapper || s.previewHost === wrapper)) return true;
    const it = itemOf(wrapper);
    return Boolean(it && C.state.selectedItems.has(it));
  }

  // A strip narrower than its full set of controls drops the least used first: the font list
  // narrows, then the alignments go, then the font list and the size steppers, so what stays
  // is whole and inside the box. Read from the inline width: no layout is forced.
  const FIT_STEPS = [[330, 'text-toolbar-snug'], [270, 'text-toolbar-narrow'], [200, 'text-toolbar-tiny']];

  function fitClassFor(width) {
    if (!(width > 0)) return '';
    let cls = '';
    FIT_STEPS.forEach(([below, name]) => { if (width < below) cls = name; });
    return cls;
  }

  function fitStrip(strip, width) {
    const want = fitClassFor(width);
    if (strip._fit === want) return;
    if (strip._fit) strip.classList.remove(strip._fit);
    if (want) strip.classList.add(want);
    strip._fit = want;
  }

  function inlineWidth(el) {
    const w = el && el.style ? Number.parseFloat(el.style.width) : NaN;
    return Number.isFinite(w) ? w : (el && el.offsetWidth) || 0;
  }

  function setInset(textEl, dock) {
    setClass(textEl, 'text-toolbar-inset', true);
    setClass(textEl, 'text-toolbar-inset-bottom', dock === 'bottom');
  }

  function clearInset(textEl) {
    if (!textEl) return;
    setClass(textEl, 'text-toolbar-inset', false);
    setClass(textEl, 'text-toolbar-inset-bottom', false);
  }

  // ---------------------------------------------------------------------------------------
  // Mounting on finished boxes

  const CONTROL = 'button, select, input';

  function controlOf(strip, target) {
    const t = target && target.nodeType === 3 ? target.parentElement : target;
    const c = t && t.closest ? t.closest(CONTROL) : null;
    return c && strip.contains(c) ? c : null;
  }

  function mountOn(wrapper, textEl) {
    const item = itemOf(wrapper);
    const dock = normalizeToolbarDock(item && item.toolbarDock);
    let rec = mounted.get(wrapper);
    if (rec) {
      if (rec.textEl !== textEl) {
        clearInset(rec.textEl);
        rec.textEl = textEl;
      }
      setInset(textEl, dock);
      setClass(rec.strip, 'text-toolbar-bottom', dock === 'bottom');
      setClass(rec.strip, 'text-toolbar-inactive', !isLive(wrapper));
      fitStrip(rec.strip, inlineWidth(wrapper));
      return rec;
    }
    const strip = buildStrip();
    strip.addEventListener('pointerdown', (e) => {
      if (!isLive(wrapper)) return;
      const control = controlOf(strip, e.target);
      if (!control) return;
      const s = session();
      if (!(s && s.wrapper === wrapper)) {
        const it = itemOf(wrapper);
        if (it && engine()) run(() => engine().beginEdit(it));
        const p = strip._parts;
        if (control === p.size || control === p.font) global.setTimeout(() => control.focus(), 0);
      }
    }, true);
    strip.addEventListener('pointerdown', (e) => {
      if (controlOf(strip, e.target)) e.stopPropagation();
    });
    wrapper.appendChild(strip);
    setInset(textEl, dock);
    setClass(strip, 'text-toolbar-bottom', dock === 'bottom');
    const unregister = engine() ? engine().registerSurface(strip) : () => {};
    rec = { wrapper, textEl, strip, unregister };
    mounted.set(wrapper, rec);
    showStateOn(strip, uiState(), fonts(), '', true);
    setClass(strip, 'text-toolbar-inactive', !isLive(wrapper));
    fitStrip(strip, inlineWidth(wrapper));
    return rec;
  }

  function unmountFrom(wrapper) {
    const rec = mounted.get(wrapper);
    if (!rec) return;
    mounted.delete(wrapper);
    try { rec.unregister(); } catch (err) { /* already gone */ }
    if (rec.strip.parentNode) rec.strip.parentNode.removeChild(rec.strip);
    clearInset(rec.textEl);
  }

  // ---------------------------------------------------------------------------------------
  // The typing box's strip

  function sliceShift(anchor) {
    const list = anchor.classList;
    if (!list || !list.contains('has-frame') || list.contains('has-frame-outset')) return 0;
    const v = Number.parseFloat(anchor.style.getPropertyValue('--fs-slice'));
    return v > 0 ? v : 0;
  }

  function placeNew(strip, anchor) {
    const shift = sliceShift(anchor);
    const left = (Number.parseFloat(anchor.style.left) || 0) + shift;
    const top = (Number.parseFloat(anchor.style.top) || 0) + shift;
    const w0 = Number.parseFloat(anchor.style.width) || anchor.offsetWidth || 250;
    const width = Math.max(0, w0 - 2 * shift);
    const want = [`${left}px`, `${top}px`, `${width}px`, `${HEIGHT}px`];
    const st = strip.style;
    if (st.left !== want[0]) st.left = want[0];
    if (st.top !== want[1]) st.top = want[1];
    if (st.width !== want[2]) st.width = want[2];
    if (st.height !== want[3]) st.height = want[3];
    fitStrip(strip, width);
  }

  function anchorOf(textEl) {
    const s = session();
    if (s && s.textEl === textEl && s.previewHost) return s.previewHost;
    const parent = textEl.parentNode;
    if (parent && parent.classList && parent.classList.contains('text-box-new-host')) return parent;
    return textEl;
  }

  function mountNew(textEl) {
    if (!textEl) return null;
    const anchor = anchorOf(textEl);
    if (newMount && newMount.textEl === textEl) {
      newMount.anchor = anchor;
      placeNew(newMount.strip, anchor);
      setInset(textEl, 'top');
      return newMount;
    }
    unmountNew();
    const strip = buildStrip();
    strip.classList.add('text-toolbar-new');
    strip.addEventListener('pointerdown', (e) => e.stopPropagation());
    placeNew(strip, anchor);
    const layer = C.dom.fileLayer;
    if (layer && anchor.parentNode === layer) layer.insertBefore(strip, anchor.nextSibling);
    else if (textEl.parentNode) textEl.parentNode.insertBefore(strip, textEl.nextSibling);
    setInset(textEl, 'top');
    const unregister = engine() ? engine().registerSurface(strip) : () => {};
    newMount = { textEl, anchor, strip, unregister };
    showStateOn(strip, uiState(), fonts(), '', true);
    return newMount;
  }

  function unmountNew() {
    const rec = newMount;
    if (!rec) return;
    newMount = null;
    try { rec.unregister(); } catch (err) { /* already gone */ }
    if (rec.strip.parentNode) rec.strip.parentNode.removeChild(rec.strip);
    clearInset(rec.textEl);
  }

  // ---------------------------------------------------------------------------------------
  // Refresh

  function refresh() {
    const s = session();
    if (s && s.kind === 'new' && s.textEl) mountNew(s.textEl);
    else if (newMount) unmountNew();
    const wanted = wantedWrappers();
    const keep = new Set(wanted.map((w) => w.wrapper));
    Array.from(mounted.keys()).forEach((w) => { if (!keep.has(w) || !w.isConnected) unmountFrom(w); });
    wanted.forEach((w) => mountOn(w.wrapper, w.textEl));
    showAll(false);
  }

  const tb = {
    mountOn,
    unmountFrom,
    mountNew,
    unmountNew,
    refresh,
    buildStrip,
    wantedWrappers,
    normalizeToolbarMode,
    normalizeToolbarDock,
    fitClassFor,
  };
  C.textToolbar = tb;

  if (engine()) engine().onChange(() => refresh());
  const f = fmt();
  if (f && typeof f.onUiChange === 'function') f.onUiChange(() => showAll(false));
  global.setInterval(() => {
    try {
      refresh();
    } catch (err) {
      console.error('text toolbar refresh failed:', err);
    }
  }, TICK_MS);

  C._textToolbar = { toHex, sliceShift, placeNew, isLive, mounted: () => mounted, TICK_MS };
})(window.Vantrel, window);
