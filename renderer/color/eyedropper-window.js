/*
 * The eyedropper's window: a floating "Color Picker" panel (`ep-panel`, beside the page's
 * container) shown while the eyedropper tool is chosen, with the last pick's colour, its hex,
 * RGB and HSL labels, "Save" and "Auto save". Replaces C.activateEyedropper (a pick updates
 * the window; with "Auto save" it also becomes a swatch) and wraps C.setTool (choosing the
 * eyedropper again leaves it; any other tool hides the window). Needs color-swatches.js
 * (C._swatches); uses C.createColorSwatch, C.getSwatchPlacement and C.windowTabs, looked up
 * at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TOOL = 'eyedropper';
  const HOME = { x: 10, y: 80 };
  const EMPTY = { hex: '#------', rgb: 'R: -- G: -- B: --', hsl: 'H: -- S: --% L: --%' };

  const sw = () => C._swatches || null;
  const ui = { win: null, preview: null, hex: null, rgb: null, hsl: null, auto: null };
  const state = { pick: null, index: 0 };

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function pickOf(hex) {
    const s = sw();
    const c = s ? s.normalizeHex(hex) : null;
    if (!c) return null;
    const { r, g, b } = s.hexToRgb(c);
    return { hex: c, r, g, b, hsl: s.rgbToHsl(r, g, b) };
  }

  function labelsOf(pick) {
    if (!pick) return Object.assign({}, EMPTY);
    return {
      hex: pick.hex.toUpperCase(),
      rgb: `R: ${pick.r}  G: ${pick.g}  B: ${pick.b}`,
      hsl: `H: ${pick.hsl.h}  S: ${pick.hsl.s}%  L: ${pick.hsl.l}%`,
    };
  }

  // ---------------------------------------------------------------------------------------
  // The window

  function el(tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function showPick() {
    if (!ui.win) return;
    const t = labelsOf(state.pick);
    ui.hex.textContent = t.hex;
    ui.rgb.textContent = t.rgb;
    ui.hsl.textContent = t.hsl;
    ui.preview.style.background = state.pick ? state.pick.hex : '';
  }

  function saveSwatch() {
    if (!state.pick || typeof C.createColorSwatch !== 'function') return null;
    const p = C.getSwatchPlacement(state.index);
    state.index += 1;
    return C.createColorSwatch(state.pick.hex, p.x, p.y);
  }

  function place(x, y) {
    const w = ui.win.offsetWidth || 0;
    const h = ui.win.offsetHeight || 0;
    const maxX = Math.max(0, (global.innerWidth || 0) - w);
    const maxY = Math.max(0, (global.innerHeight || 0) - h);
    ui.win.style.left = `${Math.round(Math.max(0, Math.min(x, maxX)))}px`;
    ui.win.style.top = `${Math.round(Math.max(0, Math.min(y, maxY)))}px`;
  }

  function dragByTitle(bar) {
    bar.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || (e.target.closest && e.target.closest('button'))) return;
      e.preventDefault();
      const r = ui.win.getBoundingClientRect();
      const dx = e.clientX - r.left;
      const dy = e.clientY - r.top;
      const move = (ev) => place(ev.clientX - dx, ev.clientY - dy);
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

  function build() {
    if (ui.win) return ui.win;
    const win = el('div', 'ep-panel');
    win.hidden = true;
    const bar = el('div', 'ep-titlebar');
    const close = el('button', 'ep-close', 'X');
    close.type = 'button';
    close.title = 'Close';
    close.addEventListener('click', () => C.setTool('select'));
    bar.append(el('span', 'ep-title', 'Color Picker'), close);
    ui.preview = el('div', 'ep-preview');
    ui.hex = el('div', 'ep-hex');
    ui.rgb = el('div', 'ep-rgb');
    ui.hsl = el('div', 'ep-hsl');
    const row = el('div', 'ep-actions');
    const save = el('button', 'ep-save', 'Save');
    save.type = 'button';
    save.addEventListener('click', saveSwatch);
    const label = el('label', 'ep-auto');
    ui.auto = el('input', 'ep-auto-input');
    ui.auto.type = 'checkbox';
    label.append(ui.auto, doc.createTextNode(' Auto save'));
    row.append(save, label);
    win.append(bar, ui.preview, ui.hex, ui.rgb, ui.hsl, row);
    // The window's pointer, click and key events never reach the page.
    ['pointerdown', 'mousedown', 'click', 'dblclick', 'keydown', 'keyup'].forEach((type) => {
      win.addEventListener(type, (e) => e.stopPropagation());
    });
    dragByTitle(bar);
    const container = C.dom.container;
    if (container && container.parentNode) container.parentNode.insertBefore(win, container.nextSibling);
    else doc.body.appendChild(win);
    ui.win = win;
    const tabs = C.windowTabs;
    if (tabs && typeof tabs.attach === 'function') {
      try { tabs.attach(win, bar, TOOL); } catch (err) { console.error('Vantrel: eyedropper tab', err); }
    }
    return win;
  }

  function show() {
    build();
    state.pick = null;
    state.index = 0;
    ui.win.hidden = false;
    place(HOME.x, HOME.y);
    showPick();
  }

  function hide() {
    if (ui.win) ui.win.hidden = true;
  }

  // ---------------------------------------------------------------------------------------
  // The pick handler and the tool

  C.activateEyedropper = async function activateEyedropper() {
    const s = sw();
    const hex = s ? await s.pickScreenColor() : null;
    const pick = pickOf(hex);
    if (!pick) return null;
    state.pick = pick;
    showPick();
    return ui.auto && ui.auto.checked ? saveSwatch() : null;
  };

  C.wrap('setTool', (previous) => function setTool(name, ...rest) {
    const was = C.state.currentTool;
    const next = was === TOOL && name === TOOL ? 'select' : name;
    const done = previous.call(this, next, ...rest);
    if (C.state.currentTool === TOOL) {
      if (was !== TOOL) show();
    } else {
      hide();
    }
    return done;
  });

  doc.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || C.state.currentTool !== TOOL || e.defaultPrevented) return;
    C.setTool('select');
  });

  C._eyedropperWindow = { pickOf, labelsOf, state, ui, EMPTY };
})(window.Vantrel, window);
