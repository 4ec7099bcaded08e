/*
 * The palette of boxes: a floating launcher of tiles, one per kind of box, in tabs (Data,
 * Instruments, CAD, Circuits, Documents, Code, Web, Google, Thinking). Registers
 * C.showDuzurIzuPalette (clientX, clientY) and C.hideDuzurIzuPalette, and wraps
 * C.openContextMenu so that a right-click on the empty page (no item under it, no box engaged)
 * opens the palette there; over an item the page menu stays, and the palette's "Page menu"
 * opens that menu at the same point. A tile whose kind has no handler is greyed; a click runs
 * C.textTransform.runHandler at the right-click's page point with a 280 by 180 box. Escape, a
 * click outside, a tile and clearing the page hide it. While shown it keeps embedded web views
 * off its rectangle (C.powerEmbed.setOccluder "duzurizu-palette"). Its footer also holds the page
 * entries the palette hides: "New from Template..." (from the right-click point, 280 by 180)
 * and "Save Page as Template...".
 * Needs core.js, core-menus.js and text-transform.js; uses C.toContentCoords, C.powerEmbed,
 * C.activeDuzurIzu and C.textTransform, looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const OCCLUDER = 'duzurizu-palette';
  const TILE_W = 280;
  const TILE_H = 180;
  const EDGE = 8;

  const video = () => ({ videoId: '', extraParams: '' });
  const app = (name) => () => ({ app: name });
  const profile = (name) => () => ({ profile: name });

  // Tabs of tiles: label, kind and the data the handler receives (a function, so every click
  // gets a fresh object).
  const TABS = [
    { id: 'data', label: 'Data', tiles: [
      { kind: 'spreadsheet', label: 'Spreadsheet' },
      { kind: 'stats', label: 'Stats', data: () => ({ numbers: null, raw: '' }) },
      { kind: 'charts', label: 'Charts' },
      { kind: 'query', label: 'Query' },
    ] },
    { id: 'instruments', label: 'Instruments', tiles: [
      { kind: 'signal', label: 'Signal Source' },
      { kind: 'dcpower', label: 'DC Power' },
      { kind: 'scope', label: 'Scope' },
      { kind: 'goniometer', label: 'Goniometer' },
      { kind: 'guitar', label: 'Guitar' },
      { kind: 'panel', label: 'Panel' },
      { kind: 'stereo', label: 'Stereo Demo' },
      { kind: 'vedaved', label: 'Vedaved' },
      { kind: 'efx', label: 'EFX Pedal' },
    ] },
    { id: 'cad', label: 'CAD', tiles: [
      { kind: 'cad2d', label: 'CAD 2D' },
      { kind: 'cad2d', label: 'Draft', data: profile('draft') },
      { kind: 'cad2d', label: 'SVG Art', data: profile('art') },
      { kind: 'cad2d', label: 'Physics', data: profile('physics') },
      { kind: 'cad2d', label: 'Airflow', data: profile('airflow') },
      { kind: 'cad2d', label: 'Motion', data: profile('motion') },
      { kind: 'stock', label: 'Stock' },
      { kind: 'forge', label: 'Forge' },
      { kind: 'fluidsim', label: 'Fluid Sim' },
      { kind: 'windtunnel', label: 'Wind Tunnel' },
    ] },
    { id: 'circuits', label: 'Circuits', tiles: [
      { kind: 'schematic', label: 'Schematic' },
      { kind: 'schematic', label: 'Schematic Templates', data: () => ({ openTemplatePicker: true }) },
      { kind: 'capture', label: 'Schematic Capture' },
    ] },
    { id: 'documents', label: 'Documents', tiles: [
      { kind: 'vantrelperfect', label: 'VantrelPerfect' },
      { kind: 'pdfdoc', label: 'Document/Demo' },
      { kind: 'vantrelcard', label: 'VantrelCard' },
      { kind: 'library', label: 'Library' },
      { kind: 'lesson', label: 'Lesson' },
      { kind: 'wizard', label: 'Wizard' },
      { kind: 'blurtangle', label: 'Blurtangle' },
    ] },
    { id: 'code', label: 'Code', tiles: [
      { kind: 'python', label: 'Python' },
      { kind: 'circuitpython', label: 'CircuitPython' },
      { kind: 'terminal', label: 'Terminal Command', data: () => '' },
      { kind: 'comfy', label: 'ComfyUI' },
      { kind: 'wrapmenu', label: 'Menu Editor' },
    ] },
    { id: 'web', label: 'Web', tiles: [
      { kind: 'url', label: 'Browser', data: () => '' },
      { kind: 'youtube', label: 'Video', data: video },
      { kind: 'filebrowser', label: 'Files' },
      { kind: 'arcade', label: 'Arcade' },
    ] },
    { id: 'google', label: 'Google', tiles: [
      { kind: 'googleworkspace', label: 'Gmail', data: app('gmail') },
      { kind: 'googleworkspace', label: 'Docs', data: app('docs') },
      { kind: 'googleworkspace', label: 'Sheets', data: app('sheets') },
      { kind: 'googleworkspace', label: 'Slides', data: app('slides') },
      { kind: 'googleworkspace', label: 'Drive', data: app('drive') },
      { kind: 'googleworkspace', label: 'Calendar', data: app('calendar') },
    ] },
    { id: 'thinking', label: 'Thinking', tiles: [
      { kind: 'decisionmatrix', label: 'Decision Matrix' },
      { kind: 'thoughtgraph', label: 'Thought Graph' },
      { kind: 'causalloop', label: 'Causal Loop' },
      { kind: 'centipede', label: 'Centipede' },
    ] },
  ];

  // Shown palette: { el, clientX, clientY, page {x, y}, target, tab }.
  let shown = null;
  let lastTab = 'data';
  let pageMenu = null; // the page menu as it was before the palette wrapped it
  let lastShownPage = { x: 0, y: 0 }; // where the palette last opened, for its footer entries

  const transform = () => (C.textTransform && typeof C.textTransform === 'object' ? C.textTransform : null);

  // A kind whose area is not loaded yet counts as there: its tile loads the area.
  function hasHandler(kind) {
    const t = transform();
    if (t && typeof t.hasHandler === 'function' && t.hasHandler(kind)) return true;
    return Boolean(C.areas && typeof C.areas.pendingForWord === 'function' && C.areas.pendingForWord(kind));
  }

  // A tab's own tiles, then the tiles areas declare for it (C.areas), each kind once.
  function tilesOf(tab) {
    const tiles = tab.tiles.slice();
    const declared = C.areas && typeof C.areas.tiles === 'function' ? C.areas.tiles() : [];
    declared.forEach((tile) => {
      if (tile.tab === tab.id && !tiles.some((own) => own.kind === tile.kind)) {
        tiles.push({ kind: tile.kind, label: tile.label });
      }
    });
    return tiles;
  }

  function pagePoint(clientX, clientY) {
    if (typeof C.toContentCoords === 'function') return C.toContentCoords(clientX, clientY);
    return { x: clientX, y: clientY };
  }

  function setOccluder(rect) {
    const pe = C.powerEmbed;
    if (!pe || typeof pe.setOccluder !== 'function') return;
    try {
      pe.setOccluder(OCCLUDER, rect ? { x: rect.left, y: rect.top, w: rect.width, h: rect.height } : null);
    } catch (err) {
      console.error('[palette] occluder failed', err);
    }
  }

  function runTile(tile) {
    if (!shown) return;
    const at = shown.page;
    hidePalette();
    const t = transform();
    if (!t || typeof t.runHandler !== 'function') return;
    const data = typeof tile.data === 'function' ? tile.data() : null;
    t.runHandler(tile.kind, data, { x: at.x, y: at.y, w: TILE_W, h: TILE_H });
  }

  function renderTiles(grid, tab) {
    grid.textContent = '';
    tilesOf(tab).forEach((tile) => {
      const btn = doc.createElement('button');
      btn.type = 'button';
      btn.className = 'duzurizu-palette-tile';
      btn.dataset.kind = tile.kind;
      btn.textContent = tile.label;
      const enabled = hasHandler(tile.kind);
      btn.disabled = !enabled;
      if (!enabled) btn.title = 'Not available in this build';
      btn.addEventListener('click', (e) => {
        e.stopPropagation();
        if (hasHandler(tile.kind)) runTile(tile);
      });
      grid.appendChild(btn);
    });
  }

  function selectTab(id) {
    if (!shown) return;
    const tab = TABS.find((t) => t.id === id) || TABS[0];
    shown.tab = tab.id;
    lastTab = tab.id;
    shown.el.querySelectorAll('.duzurizu-palette-tab').forEach((b) => {
      b.classList.toggle('active', b.dataset.tab === tab.id);
    });
    renderTiles(shown.el.querySelector('.duzurizu-palette-grid'), tab);
    place();
  }

  // Keeps the palette inside the window, its corner at the opening point where it fits.
  function place() {
    if (!shown) return;
    const el = shown.el;
    el.style.left = `${shown.clientX}px`;
    el.style.top = `${shown.clientY}px`;
    const r = el.getBoundingClientRect();
    const vw = global.innerWidth || 0;
    const vh = global.innerHeight || 0;
    if (vw && r.width) el.style.left = `${Math.max(EDGE, Math.min(shown.clientX, vw - r.width - EDGE))}px`;
    if (vh && r.height) el.style.top = `${Math.max(EDGE, Math.min(shown.clientY, vh - r.height - EDGE))}px`;
    setOccluder(el.getBoundingClientRect());
  }

  function footerAction(label, cls, run) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = cls;
    b.textContent = label;
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      hidePalette();
      run();
    });
    return b;
  }

  // New from Template at the right-click's page point: a builder lays out its page from there.
  function runNewFromTemplate() {
    const at = lastShownPage;
    const open = () => {
      if (typeof C.openPageTemplates === 'function') C.openPageTemplates({ bounds: { x: at.x, y: at.y, w: TILE_W, h: TILE_H } });
    };
    if (typeof C.openPageTemplates === 'function') open();
    else if (C.areas && C.areas.pendingForAction('newFromTemplate')) {
      C.areas.ensure(C.areas.pendingForAction('newFromTemplate')).then(open, () => {});
    }
  }

  function build() {
    const el = doc.createElement('div');
    el.className = 'duzurizu-palette';
    el.setAttribute('role', 'dialog');
    const tabs = doc.createElement('div');
    tabs.className = 'duzurizu-palette-tabs';
    TABS.forEach((tab) => {
      const b = doc.createElement('button');
      b.type = 'button';
      b.className = 'duzurizu-palette-tab';
      b.dataset.tab = tab.id;
      b.textContent = tab.label;
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        selectTab(tab.id);
      });
      tabs.appendChild(b);
    });
    const grid = doc.createElement('div');
    grid.className = 'duzurizu-palette-grid';
    const footer = doc.createElement('div');
    footer.className = 'duzurizu-palette-footer';
    const menu = doc.createElement('button');
    menu.type = 'button';
    menu.className = 'duzurizu-palette-page-menu';
    menu.textContent = 'Page menu';
    menu.addEventListener('click', (e) => {
      e.stopPropagation();
      openPageMenuInstead();
    });
    footer.appendChild(menu);
    footer.appendChild(footerAction('New from Template...', 'duzurizu-palette-new-template', runNewFromTemplate));
    footer.appendChild(footerAction('Save Page as Template...', 'duzurizu-palette-save-template',
      () => C.runAction('savePageAsTemplate', { source: 'palette' })));
    el.appendChild(tabs);
    el.appendChild(grid);
    el.appendChild(footer);
    el.addEventListener('pointerdown', (e) => e.stopPropagation());
    el.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      e.stopPropagation();
    });
    return el;
  }

  function onOutsidePointer(e) {
    if (shown && !(e.target && shown.el.contains(e.target))) hidePalette();
  }

  function onKey(e) {
    if (!shown || (e.key !== 'Escape' && e.key !== 'Esc')) return;
    e.preventDefault();
    e.stopPropagation();
    hidePalette();
  }

  function showPalette(clientX, clientY, target) {
    hidePalette();
    if (typeof C.closeContextMenu === 'function') C.closeContextMenu();
    const x = Number(clientX) || 0;
    const y = Number(clientY) || 0;
    const el = build();
    shown = { el, clientX: x, clientY: y, page: pagePoint(x, y), target: target || null, tab: lastTab };
    lastShownPage = shown.page;
    doc.body.appendChild(el);
    doc.addEventListener('pointerdown', onOutsidePointer, true);
    doc.addEventListener('keydown', onKey, true);
    selectTab(lastTab);
    return el;
  }

  function hidePalette() {
    if (!shown) return;
    const { el } = shown;
    shown = null;
    doc.removeEventListener('pointerdown', onOutsidePointer, true);
    doc.removeEventListener('keydown', onKey, true);
    el.remove();
    setOccluder(null);
  }

  function openPageMenuInstead() {
    if (!shown) return;
    const { clientX, clientY, target } = shown;
    hidePalette();
    if (typeof pageMenu === 'function') pageMenu({ clientX, clientY, target: target || doc.body });
  }

  // The empty page: nothing engaged and no item under the pointer.
  function isEmptyPage(e) {
    if (C.activeDuzurIzu) return false;
    const t = e && e.target;
    // An image's chip tab stands for its image.
    const wrapper = t && typeof t.closest === 'function' ? t.closest('.selectable-item, .vx-chip-tab') : null;
    return !wrapper;
  }

  C.showDuzurIzuPalette = function showDuzurIzuPalette(clientX, clientY) {
    return showPalette(clientX, clientY, null);
  };
  C.hideDuzurIzuPalette = hidePalette;
  C.isDuzurIzuPaletteOpen = () => Boolean(shown);

  C.wrap('openContextMenu', (previous) => {
    pageMenu = previous;
    return function openContextMenu(e) {
      if (e && isEmptyPage(e)) {
        showPalette(e.clientX, e.clientY, e.target);
        return null;
      }
      hidePalette();
      return previous(e);
    };
  });

  C.wrap('clearPage', (previous) => function clearPage(...args) {
    hidePalette();
    return previous(...args);
  });

  C._palette = { TABS, isEmptyPage, TILE_W, TILE_H };
})(window.Vantrel, window);
