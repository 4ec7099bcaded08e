/*
 * The floating "Shape" window (`shape-settings-window`): title and its display, fill, line,
 * line width, rounding, angle and the sections of nine-slice shapes of the selected shapes.
 * Its fill and line values are the defaults of new shapes (C.shapeSettings), so the next
 * drawn shape takes what the window shows. Style edits record no history; each committed
 * angle change records one `shapeRotate`. Registers C.showShapeSettings,
 * C.hideShapeSettings, C.positionShapeSettings, C.getShapeSettingsEl,
 * C.syncShapeSettingsFromSelection and the Info window's inspector of a shape. Loaded on
 * first use as the "shape-window" area; shape-window-entry.js stands in for it until then
 * (and keeps the title label and the last mouse position). Needs core*.js, shapes.js
 * (C.applyShapeBorder) and shape-window-entry.js; uses
 * C.hexAlphaToRgba and C.windowTabs when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const WATCH_MS = 200;
  const FALLBACK = { w: 260, h: 280 };
  const MAX_ROWS = 3;

  const ignore = (fn) => { try { return fn(); } catch (err) { console.error('Vantrel: shape window', err); return undefined; } };
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const isTransparent = (c) => !c || c === 'transparent';
  const two = (n) => clamp(Math.round(Number(n) || 0), 0, 255).toString(16).padStart(2, '0');

  // ---------------------------------------------------------------------------------------
  // Colour rules

  function toRgba(hex, alpha) {
    if (typeof C.hexAlphaToRgba === 'function') return C.hexAlphaToRgba(hex, alpha);
    return hex;
  }

  // A stored colour with the opacity folded in below 100.
  function storedColor(hex, alpha) {
    const a = clamp(Number(alpha), 0, 100);
    return Number.isFinite(a) && a < 100 ? toRgba(hex, a) : hex;
  }

  function alphaOf(color) {
    const m = /^rgba\(([^)]*)\)$/i.exec(String(color || '').trim());
    if (!m) return 100;
    const v = Number.parseFloat(m[1].split(',')[3]);
    return Number.isFinite(v) ? clamp(Math.round(v * 100), 0, 100) : 100;
  }

  function hexOf(color) {
    const c = String(color || '').trim();
    if (isTransparent(c)) return '#ffffff';
    if (/^#[0-9a-f]{3}$/i.test(c)) return `#${c.slice(1).split('').map((x) => x + x).join('')}`.toLowerCase();
    if (c.charAt(0) === '#') return c.slice(0, 7).toLowerCase();
    const m = /^rgba?\(([^)]*)\)$/i.exec(c);
    if (m) {
      const p = m[1].split(',').map((x) => Number.parseFloat(x));
      return `#${two(p[0])}${two(p[1])}${two(p[2])}`;
    }
    return '#ffffff';
  }

  // ---------------------------------------------------------------------------------------
  // Shapes

  const selectedShapes = () => Array.from(C.state.selectedItems).filter((it) => it && it.type === 'shape' && it.shapeEl);
  const markDirty = () => { if (typeof C.markDirty === 'function') C.markDirty(); };

  // ---------------------------------------------------------------------------------------
  // The window

  let ui = null;
  let angleSnapshot = null;
  const watch = { timer: 0, count: 0, firstId: null };

  function el(tag, props, kids) {
    const e = doc.createElement(tag);
    Object.assign(e, props || {});
    (kids || []).forEach((k) => e.appendChild(typeof k === 'string' ? doc.createTextNode(k) : k));
    return e;
  }

  function row(label, kids, cls) {
    return el('div', { className: `ss-row${cls ? ` ${cls}` : ''}` }, [el('span', { className: 'ss-label', textContent: label }), ...kids]);
  }

  function range(min, max, value, cls) {
    return el('input', { type: 'range', min: String(min), max: String(max), step: '1', value: String(value), className: cls });
  }

  function colourRow(name, color) {
    const c = {
      on: el('input', { type: 'checkbox', className: `ss-${name}-on` }),
      input: el('input', { type: 'color', className: `ss-${name}`, value: hexOf(color) }),
      preview: el('span', { className: `ss-preview ss-${name}-preview` }),
      alpha: range(0, 100, 100, `ss-${name}-alpha`),
      pct: el('span', { className: 'ss-pct', textContent: '100%' }),
    };
    c.on.checked = !isTransparent(color);
    return c;
  }

  function buildWindow() {
    const container = C.dom.container || doc.getElementById('canvas-container');
    if (!container) return null;
    const s = C.shapeSettings;
    const u = {};
    u.win = el('div', { id: 'shape-settings-window', className: 'shape-settings-window' });
    u.win.hidden = true;
    u.close = el('button', { type: 'button', className: 'ss-close', title: 'Close', textContent: '\u00d7' });
    u.bar = el('div', { className: 'ss-titlebar ftw-titlebar' }, [el('span', { className: 'ss-title', textContent: 'Shape' }), u.close]);
    u.titleInput = el('input', { type: 'text', className: 'ss-title-input', placeholder: '(untitled)' });
    u.showTitle = el('input', { type: 'checkbox', className: 'ss-show-title', title: 'Show title on shape' });
    u.fill = colourRow('fill', s.fillColor);
    u.line = colourRow('line', s.strokeColor);
    u.widthOn = el('input', { type: 'checkbox', className: 'ss-width-on', checked: true });
    u.width = range(1, 20, clamp(Number(s.lineWidth) || 2, 1, 20), 'ss-width');
    u.widthVal = el('span', { className: 'ss-width-val', textContent: `${u.width.value}px` });
    u.roundOn = el('input', { type: 'checkbox', className: 'ss-round-on' });
    u.round = range(0, 50, 0, 'ss-round');
    u.roundVal = el('span', { className: 'ss-round-val', textContent: '0' });
    u.angle = el('input', { type: 'number', className: 'ss-angle', min: '0', max: '360', step: '1', value: '0' });
    u.divOn = el('input', { type: 'checkbox', className: 'ss-divider-on' });
    u.divColor = el('input', { type: 'color', className: 'ss-divider-color', value: '#ffffff' });
    u.rows = el('div', { className: 'ss-sections' });
    u.addSection = el('button', { type: 'button', className: 'ss-add-section', textContent: '+ Section' });
    u.sections = el('div', { className: 'ss-sections-area' }, [
      row('Sections', [el('label', { className: 'ss-lines' }, [u.divOn, 'Lines']), u.divColor]),
      u.rows,
      u.addSection,
    ]);
    u.sections.hidden = true;
    const c = (x) => [x.on, x.input, x.preview, x.alpha, x.pct];
    u.body = el('div', { className: 'ss-body' }, [
      row('Title', [u.titleInput]),
      row('Show', [u.showTitle, el('span', { className: 'ss-note', textContent: 'Display title on shape' })]),
      row('Fill', c(u.fill)),
      row('Line', c(u.line)),
      row('Width', [u.widthOn, u.width, u.widthVal]),
      row('Round', [u.roundOn, u.round, u.roundVal]),
      row('Angle', [u.angle, el('span', { className: 'ss-unit', textContent: 'deg' })]),
      u.sections,
    ]);
    u.win.appendChild(u.bar);
    u.win.appendChild(u.body);
    container.appendChild(u.win);
    showPreview(u.fill, s.fillColor);
    showPreview(u.line, s.strokeColor);
    wireWindow(u);
    if (typeof C.wireFloatingToolWindow === 'function') {
      C.wireFloatingToolWindow(u.win, {
        persistKey: 'shape-settings', titlebar: u.bar, defaultW: FALLBACK.w, defaultH: FALLBACK.h, minW: 220, minH: 200,
      });
    } else {
      wireDrag(u);
    }
    ignore(() => { if (C.windowTabs && typeof C.windowTabs.attach === 'function') C.windowTabs.attach(u.win, u.bar, 'shape-settings'); });
    return u;
  }

  function ensureUi() {
    if (!ui) ui = buildWindow();
    return ui;
  }

  function showPreview(c, color) {
    c.preview.style.backgroundColor = isTransparent(color) ? 'transparent' : color;
    c.preview.classList.toggle('ss-transparent', isTransparent(color));
  }

  // Drag by the title bar inside the container, never above the floating top.
  function wireDrag(u) {
    u.bar.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || e.target === u.close) return;
      e.preventDefault();
      const x0 = e.clientX;
      const y0 = e.clientY;
      const left = parseFloat(u.win.style.left) || 0;
      const top = parseFloat(u.win.style.top) || 0;
      const move = (ev) => placeAt(left + ev.clientX - x0, top + ev.clientY - y0);
      const up = () => {
        doc.removeEventListener('pointermove', move);
        doc.removeEventListener('pointerup', up);
        doc.removeEventListener('pointercancel', up);
      };
      doc.addEventListener('pointermove', move);
      doc.addEventListener('pointerup', up);
      doc.addEventListener('pointercancel', up);
    });
  }

  function minTop() {
    return typeof C.getMinFloatingTop === 'function' ? C.getMinFloatingTop() : 0;
  }

  function placeAt(x, y) {
    const host = C.dom.container;
    const w = ui.win.offsetWidth || FALLBACK.w;
    const h = ui.win.offsetHeight || FALLBACK.h;
    const hw = host ? host.clientWidth || host.getBoundingClientRect().width : 0;
    const hh = host ? host.clientHeight || host.getBoundingClientRect().height : 0;
    const nx = hw ? clamp(x, 0, Math.max(0, hw - w)) : x;
    const ny = Math.max(minTop(), hh ? Math.min(y, Math.max(0, hh - h)) : y);
    ui.win.style.left = `${Math.round(nx)}px`;
    ui.win.style.top = `${Math.round(ny)}px`;
  }

  // ---------------------------------------------------------------------------------------
  // Applying to the selection

  function applyToSelection() {
    const s = C.shapeSettings;
    const shapes = selectedShapes();
    shapes.forEach((item) => {
      const inner = item.shapeEl;
      if (ui.fill.on.checked) {
        item.fillColor = s.fillColor;
        item.fillEnabled = true;
        inner.style.backgroundColor = isTransparent(s.fillColor) ? 'transparent' : s.fillColor;
      } else {
        item.fillColor = 'transparent';
        item.fillEnabled = false;
        inner.style.backgroundColor = 'transparent';
      }
      if (ui.line.on.checked) {
        item.strokeColor = s.strokeColor;
        item.strokeEnabled = true;
      } else {
        item.strokeColor = 'transparent';
        item.strokeEnabled = false;
      }
      if (ui.widthOn.checked) {
        item.lineWidth = clamp(Number(ui.width.value) || 2, 1, 20);
        item.lineWidthEnabled = true;
      } else {
        item.lineWidth = 0;
        item.lineWidthEnabled = false;
      }
      C.applyShapeBorder(inner, item);
      if (ui.roundOn.checked) {
        item.borderRadius = clamp(Number(ui.round.value) || 0, 0, 50);
        item.roundingEnabled = true;
      } else {
        item.roundingEnabled = false;
      }
      if (typeof C.applyShapeRounding === 'function') C.applyShapeRounding(item);
      if (item.shapeType === 'nineslice' && item.nsSections && item.nsSections.length >= 2) {
        C.renderNinesliceSections(inner, item.nsSections, item.nsDividerShow, item.nsDividerColor);
      }
    });
    if (shapes.length) markDirty();
  }

  function colourInput(c, key, alphaKey) {
    const s = C.shapeSettings;
    c.on.checked = true;
    s[alphaKey] = Number(c.alpha.value);
    s[key] = storedColor(c.input.value, s[alphaKey]);
    showPreview(c, s[key]);
    applyToSelection();
  }

  function colourToggle(c, key, alphaKey) {
    const s = C.shapeSettings;
    if (c.on.checked) {
      s[key] = storedColor(c.input.value, Number(c.alpha.value));
      showPreview(c, s[key]);
    } else {
      s[key] = 'transparent';
    }
    s[alphaKey] = Number(c.alpha.value);
    applyToSelection();
  }

  function colourAlpha(c, key, alphaKey) {
    const s = C.shapeSettings;
    s[alphaKey] = Number(c.alpha.value);
    c.pct.textContent = `${c.alpha.value}%`;
    if (c.on.checked) {
      s[key] = storedColor(c.input.value, s[alphaKey]);
      showPreview(c, s[key]);
    }
    applyToSelection();
  }

  // Angle: remembered at focus, set live, one record at the change. The selected shapes take
  // the new angle at once; their drawing follows once per frame, the latest angle winning.
  let angleFrame = 0;
  const angleTurned = new Set();

  function angleFocus() {
    angleSnapshot = selectedShapes().map((it) => ({ id: it.id, rot: C.normalizeShapeRotation(it.rotation) }));
  }

  function drawAngle() {
    if (angleFrame) global.cancelAnimationFrame(angleFrame);
    angleFrame = 0;
    const turned = Array.from(angleTurned);
    angleTurned.clear();
    turned.forEach((it) => C.applyShapeRotation(it));
  }

  function angleInput() {
    const v = C.normalizeShapeRotation(ui.angle.value);
    ui.angle.value = String(v);
    const shapes = selectedShapes();
    shapes.forEach((it) => {
      it.rotation = v;
      angleTurned.add(it);
    });
    if (shapes.length) {
      if (!angleFrame) angleFrame = global.requestAnimationFrame(drawAngle);
      markDirty();
    }
    return v;
  }

  function angleChange() {
    angleInput();
    drawAngle();
    const snap = angleSnapshot;
    angleSnapshot = null;
    if (!snap || C.state.isUndoRedoing) return;
    const items = [];
    snap.forEach((m) => {
      const it = C.findItemById(m.id);
      if (!it || it.type !== 'shape') return;
      const now = C.normalizeShapeRotation(it.rotation);
      if (now !== m.rot) items.push({ itemId: it.id, oldRotation: m.rot, newRotation: now });
    });
    if (items.length) {
      C.pushUndo({ type: 'shapeRotate', items });
      markDirty();
    }
    // A later typed change without a new focus still has a starting point.
    angleFocus();
  }

  // ---------------------------------------------------------------------------------------
  // Sections

  function sectionRows() {
    return Array.from(ui.rows.querySelectorAll('.ss-section-row'));
  }

  function addRow(height, color) {
    const r = {};
    const rowEl = el('div', { className: 'ss-section-row' });
    r.label = el('span', { className: 'ss-sec-label' });
    r.height = el('input', { type: 'number', className: 'ss-sec-height', min: '5', max: '90', value: String(height) });
    r.color = el('input', { type: 'color', className: 'ss-sec-color', value: hexOf(color) });
    r.preview = el('span', { className: 'ss-preview ss-sec-preview' });
    r.preview.classList.toggle('ss-transparent', isTransparent(color));
    if (!isTransparent(color)) r.preview.style.backgroundColor = color;
    [r.label, el('span', { textContent: 'H' }), r.height, el('span', { textContent: '%' }), r.color, r.preview].forEach((n) => rowEl.appendChild(n));
    if (ui.rows.children.length > 0) {
      const remove = el('button', { type: 'button', className: 'ss-sec-remove', title: 'Remove this section', textContent: '\u00d7' });
      remove.addEventListener('click', () => removeRow(rowEl));
      rowEl.appendChild(remove);
    }
    r.height.addEventListener('input', applySections);
    r.height.addEventListener('change', applySections);
    r.color.addEventListener('input', () => {
      r.preview.classList.remove('ss-transparent');
      r.preview.style.backgroundColor = r.color.value;
      applySections();
    });
    ui.rows.appendChild(rowEl);
    renumber();
  }

  function renumber() {
    sectionRows().forEach((r, i) => { r.querySelector('.ss-sec-label').textContent = `Sec ${i + 1}`; });
    ui.addSection.hidden = sectionRows().length >= MAX_ROWS;
  }

  function removeRow(rowEl) {
    rowEl.remove();
    const left = sectionRows();
    if (left.length === 1) left[0].remove();
    // The first row never carries a remove button.
    const first = sectionRows()[0];
    const btn = first && first.querySelector('.ss-sec-remove');
    if (btn) btn.remove();
    renumber();
    applySections();
  }

  function addSection() {
    const n = sectionRows().length;
    if (n >= MAX_ROWS) return;
    if (n === 0) {
      addRow(50, 'transparent');
      addRow(50, 'transparent');
    } else {
      addRow(Math.round(100 / (n + 1)), 'transparent');
    }
    applySections();
  }

  function sectionList() {
    const rows = sectionRows();
    if (rows.length < 2) return null;
    return rows.map((r) => {
      const h = Number.parseFloat(r.querySelector('.ss-sec-height').value);
      const preview = r.querySelector('.ss-sec-preview');
      return {
        height: Number.isFinite(h) ? h : 50,
        fillColor: preview.classList.contains('ss-transparent') ? 'transparent' : r.querySelector('.ss-sec-color').value,
      };
    });
  }

  function applySections() {
    const list = sectionList();
    const shapes = selectedShapes().filter((it) => it.shapeType === 'nineslice');
    shapes.forEach((it) => {
      it.nsSections = list ? JSON.parse(JSON.stringify(list)) : null;
      it.nsDividerShow = ui.divOn.checked;
      it.nsDividerColor = ui.divColor.value;
      C.renderNinesliceSections(it.shapeEl, it.nsSections, it.nsDividerShow, it.nsDividerColor);
    });
    if (shapes.length) markDirty();
  }

  function clearRows() {
    ui.rows.textContent = '';
    renumber();
  }

  // ---------------------------------------------------------------------------------------
  // Wiring

  function wireWindow(u) {
    ['pointerdown', 'mousedown', 'click', 'dblclick', 'keydown', 'keyup', 'keypress'].forEach((name) => {
      u.win.addEventListener(name, (e) => e.stopPropagation());
    });
    u.close.addEventListener('click', () => C.hideShapeSettings());
    u.titleInput.addEventListener('input', () => {
      const shapes = selectedShapes();
      shapes.forEach((it) => {
        it.title = u.titleInput.value;
        C.updateShapeTitleLabel(it);
      });
      if (shapes.length) markDirty();
    });
    u.showTitle.addEventListener('change', () => {
      const shapes = selectedShapes();
      shapes.forEach((it) => {
        it.showTitle = u.showTitle.checked;
        C.updateShapeTitleLabel(it);
      });
      if (shapes.length) markDirty();
    });
    [[u.fill, 'fillColor', 'fillAlpha'], [u.line, 'strokeColor', 'strokeAlpha']].forEach(([c, key, alphaKey]) => {
      c.on.addEventListener('change', () => colourToggle(c, key, alphaKey));
      c.input.addEventListener('input', () => colourInput(c, key, alphaKey));
      c.alpha.addEventListener('input', () => colourAlpha(c, key, alphaKey));
    });
    u.widthOn.addEventListener('change', applyToSelection);
    u.width.addEventListener('input', () => {
      u.widthVal.textContent = `${u.width.value}px`;
      u.widthOn.checked = true;
      C.shapeSettings.lineWidth = Number(u.width.value);
      applyToSelection();
    });
    u.roundOn.addEventListener('change', applyToSelection);
    u.round.addEventListener('input', () => {
      u.roundVal.textContent = u.round.value;
      u.roundOn.checked = true;
      applyToSelection();
    });
    u.angle.addEventListener('focus', angleFocus);
    u.angle.addEventListener('input', angleInput);
    u.angle.addEventListener('change', angleChange);
    u.addSection.addEventListener('click', addSection);
    u.divOn.addEventListener('change', applySections);
    u.divColor.addEventListener('input', () => {
      u.divOn.checked = true;
      applySections();
    });
  }

  // ---------------------------------------------------------------------------------------
  // Syncing

  function syncColour(c, color, enabled, key, alphaKey) {
    const s = C.shapeSettings;
    const stored = color || 'transparent';
    c.on.checked = typeof enabled === 'boolean' ? enabled : !isTransparent(stored);
    s[key] = stored;
    s[alphaKey] = alphaOf(stored);
    c.input.value = hexOf(stored);
    c.alpha.value = String(s[alphaKey]);
    c.pct.textContent = `${s[alphaKey]}%`;
    showPreview(c, stored);
  }

  function syncFromSelection() {
    if (!ui) return;
    const item = selectedShapes()[0];
    if (!item) return;
    ui.titleInput.value = typeof item.title === 'string' ? item.title : '';
    ui.showTitle.checked = Boolean(item.showTitle);
    syncColour(ui.fill, item.fillColor, item.fillEnabled, 'fillColor', 'fillAlpha');
    syncColour(ui.line, item.strokeColor, item.strokeEnabled, 'strokeColor', 'strokeAlpha');
    const lw = item.lineWidth === undefined ? 2 : Number(item.lineWidth) || 0;
    ui.widthOn.checked = item.lineWidthEnabled === undefined ? true : Boolean(item.lineWidthEnabled);
    ui.width.value = String(clamp(lw, 1, 20));
    ui.widthVal.textContent = `${ui.width.value}px`;
    C.shapeSettings.lineWidth = lw;
    const radius = Number(item.borderRadius) || 0;
    ui.round.value = String(clamp(radius, 0, 50));
    ui.roundVal.textContent = ui.round.value;
    ui.roundOn.checked = typeof item.roundingEnabled === 'boolean' ? item.roundingEnabled : radius > 0;
    if (item.shapeType === 'nineslice') {
      ui.sections.hidden = false;
      ui.divOn.checked = Boolean(item.nsDividerShow);
      ui.divColor.value = hexOf(item.nsDividerColor || '#ffffff');
      clearRows();
      if (Array.isArray(item.nsSections) && item.nsSections.length >= 2) {
        item.nsSections.forEach((sec) => addRow(Number(sec.height) || 50, sec.fillColor || 'transparent'));
      }
    } else {
      ui.sections.hidden = true;
      clearRows();
    }
    if (doc.activeElement !== ui.angle) ui.angle.value = String(C.normalizeShapeRotation(item.rotation));
  }

  const isShown = () => Boolean(ui && !ui.win.hidden);

  C.syncShapeSettingsFromSelection = function syncShapeSettingsFromSelection() {
    if (isShown()) syncFromSelection();
  };

  function cornerPlace() {
    const host = C.dom.container;
    const w = ui.win.offsetWidth || FALLBACK.w;
    const hostRect = host ? host.getBoundingClientRect() : { left: 0, width: global.innerWidth || 0 };
    const hostW = host ? host.clientWidth || hostRect.width : hostRect.width;
    const mouseX = Number(C.state.lastMouseX);
    const rightHalf = Number.isFinite(mouseX) && mouseX - hostRect.left > hostW / 2;
    const x = rightHalf ? 8 : Math.max(8, hostW - w - 8);
    ui.win.style.left = `${Math.round(x)}px`;
    ui.win.style.top = `${Math.round(minTop() + 8)}px`;
  }

  C.showShapeSettings = function showShapeSettings() {
    if (!ensureUi()) return null;
    const wasHidden = ui.win.hidden;
    ui.win.hidden = false;
    syncFromSelection();
    if (wasHidden) {
      const first = selectedShapes()[0];
      if (first && first.el && typeof C.placeFloatingNear === 'function') {
        C.placeFloatingNear(ui.win, first.el, { fallbackW: FALLBACK.w, fallbackH: FALLBACK.h });
      } else {
        cornerPlace();
      }
    }
    startWatcher();
    return ui.win;
  };

  C.hideShapeSettings = function hideShapeSettings() {
    if (!ui) return;
    ui.win.hidden = true;
    stopWatcher();
  };

  C.positionShapeSettings = function positionShapeSettings(targetEl) {
    if (!ui || ui.win.hidden || !targetEl || typeof C.placeFloatingNear !== 'function') return false;
    return C.placeFloatingNear(ui.win, targetEl, { fallbackW: FALLBACK.w, fallbackH: FALLBACK.h });
  };

  C.getShapeSettingsEl = function getShapeSettingsEl() {
    return ensureUi() ? ui.win : null;
  };

  // The selection watcher: syncs when the number of selected shapes or the first one changed.
  function tick() {
    const shapes = selectedShapes();
    const firstId = shapes.length ? shapes[0].id : null;
    if (shapes.length === watch.count && firstId === watch.firstId) return;
    watch.count = shapes.length;
    watch.firstId = firstId;
    if (shapes.length > 0 && isShown()) syncFromSelection();
  }

  function startWatcher() {
    if (watch.timer) return;
    watch.timer = global.setInterval(tick, WATCH_MS);
  }

  function stopWatcher() {
    if (!watch.timer) return;
    global.clearInterval(watch.timer);
    watch.timer = 0;
  }

  // ---------------------------------------------------------------------------------------
  // The Info window's inspector for one shape: the window's rows, on that shape alone.

  function inspectorBody(ctx, body) {
    const item = ctx.item;
    const line = (label, kids) => {
      const r = el('div', { className: 'ts-row' }, [el('span', { className: 'ts-label', textContent: label }), ...kids]);
      body.appendChild(r);
      return r;
    };
    const f = {
      title: el('input', { type: 'text', className: 'ts-title-input', placeholder: '(untitled)' }),
      show: el('input', { type: 'checkbox', title: 'Show title on shape' }),
      fillOn: el('input', { type: 'checkbox' }),
      fill: el('input', { type: 'color' }),
      lineOn: el('input', { type: 'checkbox' }),
      line: el('input', { type: 'color' }),
      widthOn: el('input', { type: 'checkbox' }),
      width: range(1, 20, 2, 'iw-shape-width'),
      roundOn: el('input', { type: 'checkbox' }),
      round: range(0, 50, 0, 'iw-shape-round'),
      angle: el('input', { type: 'number', min: '0', max: '360', step: '1', className: 'iw-shape-angle' }),
    };
    line('Title', [f.title]);
    line('Show', [f.show]);
    line('Fill', [f.fillOn, f.fill]);
    line('Line', [f.lineOn, f.line]);
    line('Width', [f.widthOn, f.width]);
    line('Round', [f.roundOn, f.round]);
    line('Angle', [f.angle, el('span', { textContent: 'deg' })]);
    const restyle = () => {
      if (!item.shapeEl) return;
      item.fillEnabled = f.fillOn.checked;
      item.fillColor = f.fillOn.checked ? f.fill.value : 'transparent';
      item.shapeEl.style.backgroundColor = f.fillOn.checked ? f.fill.value : 'transparent';
      item.strokeEnabled = f.lineOn.checked;
      item.strokeColor = f.lineOn.checked ? f.line.value : 'transparent';
      item.lineWidthEnabled = f.widthOn.checked;
      item.lineWidth = f.widthOn.checked ? Number(f.width.value) : 0;
      C.applyShapeBorder(item.shapeEl, item);
      item.roundingEnabled = f.roundOn.checked;
      if (f.roundOn.checked) item.borderRadius = Number(f.round.value);
      C.applyShapeRounding(item);
      if (item.shapeType === 'nineslice' && item.nsSections && item.nsSections.length >= 2) {
        C.renderNinesliceSections(item.shapeEl, item.nsSections, item.nsDividerShow, item.nsDividerColor);
      }
      markDirty();
      C.syncShapeSettingsFromSelection();
    };
    f.title.addEventListener('input', () => {
      if (typeof C.setItemTitle === 'function') C.setItemTitle(item, f.title.value);
      else item.title = f.title.value;
      C.updateShapeTitleLabel(item);
    });
    f.show.addEventListener('change', () => {
      item.showTitle = f.show.checked;
      C.updateShapeTitleLabel(item);
      markDirty();
    });
    [f.fillOn, f.lineOn, f.widthOn, f.roundOn].forEach((c) => c.addEventListener('change', restyle));
    f.fill.addEventListener('input', () => { f.fillOn.checked = true; restyle(); });
    f.line.addEventListener('input', () => { f.lineOn.checked = true; restyle(); });
    f.width.addEventListener('input', () => { f.widthOn.checked = true; restyle(); });
    f.round.addEventListener('input', () => { f.roundOn.checked = true; restyle(); });
    let startRot = null;
    f.angle.addEventListener('focus', () => { startRot = C.normalizeShapeRotation(item.rotation); });
    f.angle.addEventListener('input', () => {
      const v = C.normalizeShapeRotation(f.angle.value);
      item.rotation = v;
      C.applyShapeRotation(item);
      markDirty();
    });
    f.angle.addEventListener('change', () => {
      const v = C.normalizeShapeRotation(f.angle.value);
      f.angle.value = String(v);
      item.rotation = v;
      C.applyShapeRotation(item);
      if (startRot !== null) C.commitShapeRotationUndo(item, startRot);
      startRot = v;
    });
    if (item.shapeType === 'nineslice') f.sections = inspectorSections(item, body);
    inspectorFields.set(body, f);
    inspectorSync(ctx, body);
  }

  const inspectorFields = new WeakMap();

  // Nine-slice sections in the inspector: the divider switch and one row per section.
  function inspectorSections(item, body) {
    const lines = el('input', { type: 'checkbox', className: 'iw-ns-lines' });
    const list = el('div', { className: 'iw-ns-rows' });
    const add = el('button', { type: 'button', className: 'iw-btn iw-ns-add', textContent: '+ Section' });
    body.appendChild(el('div', { className: 'ts-row' }, [el('span', { className: 'ts-label', textContent: 'Sections' }),
      el('label', {}, [lines, 'Lines'])]));
    body.appendChild(list);
    body.appendChild(add);
    const commit = (sections) => {
      item.nsSections = sections && sections.length >= 2 ? sections : null;
      item.nsDividerShow = lines.checked;
      C.renderNinesliceSections(item.shapeEl, item.nsSections, item.nsDividerShow, item.nsDividerColor);
      markDirty();
      draw();
    };
    const current = () => (Array.isArray(item.nsSections) ? item.nsSections.map((x) => ({ height: x.height, fillColor: x.fillColor })) : []);
    function draw() {
      list.textContent = '';
      current().forEach((sec, i) => {
        const h = el('input', { type: 'number', className: 'iw-ns-height', min: '5', max: '90', value: String(sec.height) });
        const c = el('input', { type: 'color', className: 'iw-ns-color', value: hexOf(sec.fillColor) });
        const kids = [el('span', { className: 'ts-label', textContent: `Sec ${i + 1}` }), h, c];
        h.addEventListener('change', () => {
          const next = current();
          const v = Number.parseFloat(h.value);
          next[i].height = Number.isFinite(v) ? clamp(v, 0, 100) : 50;
          commit(next);
        });
        c.addEventListener('input', () => {
          const next = current();
          next[i].fillColor = c.value;
          commit(next);
        });
        if (i > 0) {
          const rm = el('button', { type: 'button', className: 'iw-btn iw-ns-remove', title: 'Remove this section', textContent: '\u00d7' });
          rm.addEventListener('click', () => {
            const next = current();
            next.splice(i, 1);
            commit(next.length >= 2 ? next : null);
          });
          kids.push(rm);
        }
        list.appendChild(el('div', { className: 'ts-row' }, kids));
      });
      add.hidden = current().length >= MAX_ROWS;
    }
    lines.addEventListener('change', () => commit(current()));
    add.addEventListener('click', () => {
      const next = current();
      if (!next.length) commit([{ height: 50, fillColor: 'transparent' }, { height: 50, fillColor: 'transparent' }]);
      else if (next.length < MAX_ROWS) commit(next.concat([{ height: Math.round(100 / (next.length + 1)), fillColor: 'transparent' }]));
    });
    lines.checked = Boolean(item.nsDividerShow);
    draw();
    return { lines, list, draw, count: () => current().length };
  }

  function inspectorSync(ctx, body) {
    const f = inspectorFields.get(body);
    const item = ctx && ctx.item;
    if (!f || !item) return;
    const active = doc.activeElement;
    const set = (input, prop, value) => { if (input !== active) input[prop] = value; };
    set(f.title, 'value', typeof item.title === 'string' ? item.title : '');
    set(f.show, 'checked', Boolean(item.showTitle));
    set(f.fillOn, 'checked', typeof item.fillEnabled === 'boolean' ? item.fillEnabled : !isTransparent(item.fillColor));
    if (!isTransparent(item.fillColor)) set(f.fill, 'value', hexOf(item.fillColor));
    set(f.lineOn, 'checked', typeof item.strokeEnabled === 'boolean' ? item.strokeEnabled : !isTransparent(item.strokeColor));
    if (!isTransparent(item.strokeColor)) set(f.line, 'value', hexOf(item.strokeColor));
    set(f.widthOn, 'checked', item.lineWidthEnabled !== false);
    set(f.width, 'value', String(clamp(Number(item.lineWidth) || 2, 1, 20)));
    set(f.roundOn, 'checked', Boolean(item.roundingEnabled));
    set(f.round, 'value', String(clamp(Number(item.borderRadius) || 0, 0, 50)));
    set(f.angle, 'value', String(C.normalizeShapeRotation(item.rotation)));
    if (f.sections) {
      set(f.sections.lines, 'checked', Boolean(item.nsDividerShow));
      const rows = f.sections.list.children.length;
      if (rows !== f.sections.count() && !f.sections.list.contains(active)) f.sections.draw();
    }
  }

  if (typeof C.registerInspector === 'function') {
    C.registerInspector('shape', { buildBody: inspectorBody, syncBody: inspectorSync });
  }

  C._shapeSettings = {
    ui: () => ensureUi(), hexOf, alphaOf, storedColor, sectionList, tick, applyToSelection,
  };
})(window.Vantrel, window);
