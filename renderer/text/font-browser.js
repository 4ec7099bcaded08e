/*
 * The Fonts window: C.fontBrowser (open, close, toggle, isOpen, getSelected,
 * ensureFamilyPreview, buildPreviewUrl, buildFullUrl). Lists the families of
 * C.googleFontsCatalog with a search field and a category list, previews each row in its own
 * face and hands the chosen family to C.applyFontFamilyFromBrowser (text-settings.js). Only
 * the families the program ships (C.fontCatalogLocal) get a style sheet, a local copy under
 * vendor/; the service's addresses are built but never requested, so the page fetches
 * nothing from the network and the other families keep the fallback face. A row's sheet is
 * added when the row scrolls into view, once per family per run; after each page load the
 * shipped families the page's text uses are added too, so a face survives a restart. Installs
 * a fallback C.applyFontFamilyFromBrowser only when none exists. Loaded on first use as the
 * "fonts" area (font-entry.js stands in until then). Needs core.js and font-catalog.js; uses
 * C.windowTabs, C.textSettings, C.showToast.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const SERVICE = 'https://fonts.googleapis.com/css2';
  const SAMPLE = 'The quick brown fox jumps over the lazy dog';
  const ROW_SAMPLE = 'Aa Bb Cc 123';
  const TOAST_MS = 1200;
  const START = { left: 120, top: 80 };

  // ---------------------------------------------------------------------------------------
  // Addresses (pure)

  const plusName = (family) => String(family).trim().split(' ').join('+');

  function buildPreviewUrl(family) {
    return `${SERVICE}?family=${plusName(family)}&display=swap`;
  }

  // A variant name as (italic, weight), or null.
  function variantPair(v) {
    if (v === 'regular') return [0, 400];
    if (v === 'italic') return [1, 400];
    const m = /^([1-9]00)(italic)?$/.exec(String(v));
    return m ? [m[2] ? 1 : 0, Number(m[1])] : null;
  }

  function buildFullUrl(family, variants) {
    const pairs = (Array.isArray(variants) ? variants : []).map(variantPair).filter(Boolean);
    if (!pairs.length) return buildPreviewUrl(family);
    pairs.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
    const tuples = [...new Set(pairs.map((p) => `${p[0]},${p[1]}`))];
    return `${SERVICE}?family=${plusName(family)}:ital,wght@${tuples.join(';')}&display=swap`;
  }

  // The local copy of a shipped family's regular weight, or null.
  function localSheet(family) {
    const local = C.fontCatalogLocal || {};
    const slug = Object.prototype.hasOwnProperty.call(local, family) ? local[family] : null;
    return slug ? `vendor/@fontsource/${slug}/latin-400.css` : null;
  }

  const cssFamily = (family) => (/\s/.test(family) ? `"${family}"` : family);

  // ---------------------------------------------------------------------------------------
  // Previews

  const previewed = new Set();

  function ensureFamilyPreview(family) {
    const f = String(family || '').trim();
    if (!f || previewed.has(f)) return false;
    const href = localSheet(f);
    if (!href || !doc.head) return false;
    previewed.add(f);
    const link = doc.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    link.dataset.fontFamily = f;
    doc.head.appendChild(link);
    return true;
  }

  // The families named in font-family declarations and face attributes under an element.
  function familiesUnder(root) {
    const found = new Set();
    if (!root) return found;
    const add = (list) => String(list || '').split(',').forEach((part) => {
      const name = part.trim().replace(/^["']|["']$/g, '').trim();
      if (name) found.add(name);
    });
    const els = [root, ...root.querySelectorAll('[style*="font-family"], font[face]')];
    els.forEach((el) => {
      if (el.style && el.style.fontFamily) add(el.style.fontFamily);
      if (el.getAttribute && el.getAttribute('face')) add(el.getAttribute('face'));
    });
    return found;
  }

  function restorePageFaces() {
    const items = (C.state && C.state.selectableItems) || [];
    items.forEach((item) => {
      if (!item || item.type !== 'text') return;
      familiesUnder(item.el).forEach((f) => { if (localSheet(f)) ensureFamilyPreview(f); });
    });
  }

  // ---------------------------------------------------------------------------------------
  // The window

  let ui = null;
  let selected = null;
  let observer = null;
  let placed = false;

  function el(tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function build() {
    const win = el('div', 'font-browser-window');
    win.id = 'font-browser-window';
    win.hidden = true;
    const bar = el('div', 'fb-titlebar');
    const title = el('span', 'fb-title', 'Fonts');
    const close = el('button', 'fb-close', 'X');
    close.type = 'button';
    close.title = 'Close';
    bar.append(title, close);
    const toolbar = el('div', 'fb-toolbar');
    const search = el('input', 'fb-search');
    search.type = 'text';
    search.placeholder = 'Search fonts...';
    search.spellcheck = false;
    const category = el('select', 'fb-category');
    const all = el('option', '', 'All');
    all.value = 'all';
    category.appendChild(all);
    C.googleFontsCatalog.getCategories().forEach((c) => {
      const o = el('option', '', c);
      o.value = c;
      category.appendChild(o);
    });
    toolbar.append(search, category);
    const list = el('div', 'fb-list');
    const details = el('div', 'fb-details');
    const name = el('div', 'fb-name', 'Pick a font from the list');
    const sample = el('div', 'fb-sample', SAMPLE);
    sample.style.fontSize = '28px';
    const sizeRow = el('label', 'fb-size-row', 'Sample size ');
    const size = el('input', 'fb-size');
    size.type = 'range';
    size.min = '12';
    size.max = '64';
    size.value = '28';
    const sizeNum = el('span', 'fb-size-num', '28');
    sizeRow.append(size, sizeNum);
    const variants = el('div', 'fb-variants');
    const use = el('button', 'fb-use', 'Use this font');
    use.type = 'button';
    use.disabled = true;
    details.append(name, sample, sizeRow, variants, use);
    win.append(bar, toolbar, list, details);
    doc.body.appendChild(win);
    ui = { win, bar, close, search, category, list, name, sample, size, sizeNum, variants, use };
    wire(ui);
    try {
      if (C.windowTabs && typeof C.windowTabs.attach === 'function') C.windowTabs.attach(win, bar, 'font-browser');
    } catch (err) {
      console.warn('Vantrel: the Fonts window has no tabs', err);
    }
    return ui;
  }

  function wire(u) {
    ['pointerdown', 'click', 'dblclick', 'keydown', 'wheel'].forEach((name) => {
      u.win.addEventListener(name, (e) => e.stopPropagation());
    });
    u.close.addEventListener('click', () => close());
    u.search.addEventListener('input', renderList);
    u.category.addEventListener('change', renderList);
    u.size.addEventListener('input', () => {
      u.sample.style.fontSize = `${u.size.value}px`;
      u.sizeNum.textContent = u.size.value;
    });
    u.use.addEventListener('click', useSelected);
    wireDrag(u);
  }

  // The title bar moves the window, kept inside the browser window.
  function wireDrag(u) {
    let drag = null;
    u.bar.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || u.close.contains(e.target)) return;
      const r = u.win.getBoundingClientRect();
      drag = { dx: e.clientX - r.left, dy: e.clientY - r.top, id: e.pointerId };
      if (u.bar.setPointerCapture) try { u.bar.setPointerCapture(e.pointerId); } catch (err) { /* gone */ }
      e.preventDefault();
    });
    u.bar.addEventListener('pointermove', (e) => {
      if (!drag) return;
      const r = u.win.getBoundingClientRect();
      const maxX = Math.max(0, (global.innerWidth || 0) - r.width);
      const maxY = Math.max(0, (global.innerHeight || 0) - r.height);
      u.win.style.left = `${Math.min(maxX, Math.max(0, e.clientX - drag.dx))}px`;
      u.win.style.top = `${Math.min(maxY, Math.max(0, e.clientY - drag.dy))}px`;
    });
    const end = () => { drag = null; };
    u.bar.addEventListener('pointerup', end);
    u.bar.addEventListener('pointercancel', end);
  }

  function renderList() {
    if (!ui) return;
    const q = ui.search.value.trim().toLowerCase();
    const cat = ui.category.value;
    const entries = C.googleFontsCatalog.filterByCategory(cat)
      .filter((e) => !q || e.family.toLowerCase().includes(q));
    if (observer) observer.disconnect();
    ui.list.textContent = '';
    if (!entries.length) {
      ui.list.appendChild(el('div', 'fb-empty', 'No fonts match'));
      return;
    }
    observer = typeof global.IntersectionObserver === 'function'
      ? new global.IntersectionObserver((seen) => {
        seen.forEach((s) => { if (s.isIntersecting) ensureFamilyPreview(s.target.dataset.family); });
      }, { root: ui.list, threshold: 0.01 })
      : null;
    const frag = doc.createDocumentFragment();
    entries.forEach((entry) => {
      const row = el('div', 'fb-row');
      row.dataset.family = entry.family;
      if (selected && selected.family === entry.family) row.classList.add('fb-selected');
      const label = el('span', 'fb-row-name', entry.family);
      const preview = el('span', 'fb-row-preview', ROW_SAMPLE);
      preview.style.fontFamily = `${cssFamily(entry.family)}, sans-serif`;
      row.append(label, preview);
      row.addEventListener('click', () => choose(entry, row));
      frag.appendChild(row);
      if (observer) observer.observe(row);
    });
    ui.list.appendChild(frag);
  }

  function choose(entry, row) {
    selected = entry;
    ui.list.querySelectorAll('.fb-selected').forEach((r) => r.classList.remove('fb-selected'));
    if (row) row.classList.add('fb-selected');
    ui.name.textContent = `${entry.family}  (${entry.category})`;
    ui.sample.style.fontFamily = `${cssFamily(entry.family)}, sans-serif`;
    ui.variants.textContent = `Variants: ${entry.variants.join(', ')}`;
    ui.use.disabled = false;
    ensureFamilyPreview(entry.family);
  }

  function useSelected() {
    if (!selected) return;
    const family = selected.family;
    if (typeof C.applyFontFamilyFromBrowser === 'function') C.applyFontFamilyFromBrowser(family);
    else if (C.textSettings && typeof C.textSettings === 'object') C.textSettings.fontFamily = family;
    if (typeof C.showToast === 'function') C.showToast(`Font set to ${family}`, { type: 'info', duration: TOAST_MS });
  }

  // Escape (seen before the window stops it) closes, except in a search field that still holds text (cleared first).
  function onKey(e) {
    if (e.key !== 'Escape' || !isOpen()) return;
    if (ui && doc.activeElement === ui.search && ui.search.value !== '') return;
    close();
  }

  const isOpen = () => Boolean(ui && !ui.win.hidden);

  function open() {
    if (!ui) build();
    ui.win.hidden = false;
    if (!placed) {
      placed = true;
      ui.win.style.left = `${START.left}px`;
      ui.win.style.top = `${START.top}px`;
    }
    renderList();
    global.setTimeout(() => { if (isOpen()) ui.search.focus(); }, 0);
    doc.removeEventListener('keydown', onKey, true);
    doc.addEventListener('keydown', onKey, true);
  }

  function close() {
    if (!ui) return;
    ui.win.hidden = true;
    doc.removeEventListener('keydown', onKey, true);
  }

  C.fontBrowser = {
    open,
    close,
    toggle: () => (isOpen() ? close() : open()),
    isOpen,
    getSelected: () => (selected ? selected.family : null),
    ensureFamilyPreview,
    buildPreviewUrl,
    buildFullUrl,
  };

  // Without the text settings' hook, the chosen family goes into its panel directly.
  if (typeof C.applyFontFamilyFromBrowser !== 'function') {
    C.applyFontFamilyFromBrowser = function applyFontFamilyFromBrowser(family) {
      const f = String(family || '').trim();
      if (!f) return;
      if (C.textSettings && typeof C.textSettings === 'object') C.textSettings.fontFamily = f;
      const select = doc.getElementById('ts-font-select');
      if (!select) return;
      if (![...select.options].some((o) => o.value === f)) {
        const o = el('option', '', f);
        o.value = f;
        o.style.fontFamily = cssFamily(f);
        select.appendChild(o);
      }
      select.value = f;
      select.dispatchEvent(new global.Event('change', { bubbles: true }));
    };
  }

  doc.addEventListener('vantrel:pageloaded', restorePageFaces);

  C._fontBrowser = { buildPreviewUrl, buildFullUrl, variantPair, localSheet, familiesUnder, restorePageFaces, previewed };
  if (typeof module !== 'undefined' && module.exports) module.exports = C._fontBrowser;
})(window.Vantrel, window);
