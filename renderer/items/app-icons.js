/*
 * App items (type `app`): a program on the page, its icon and name, started on double-click
 * with one argument per wired item (a wire's name goes first as its flag), and started at once
 * with the values of items dropped onto it (the items go back where they were).
 * Registers C.createAppIcon (name, ext, x, y, w, h, filePath, id), C.isAppExtension (ext),
 * C.detectAppDrop (dragged item; the core's drag end asks it), C.updateAppDropHighlight
 * (client x, client y, dragged item) and C.clearAppHighlight (), a drag hook that keeps the
 * highlight with the pointer, and the item type (free resize, at least 64 x 64).
 * Needs core.js, core-items.js, core-selection.js and icon-trim.js; uses C.api, C.dataFlow,
 * C.getConnectionsToItem, C.jumboIcons and C.showToast at the moment of use.
 */
(function (C, global) {
  'use strict';

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const PROGRAM_EXTS = ['.exe', '.msi', '.bat', '.cmd', '.com', '.ps1', '.scr', '.app', '.command',
    '.sh', '.appimage', '.run'];
  const DEFAULT_SIZE = { w: 100, h: 100 };
  const MIN_SIZE = { w: 64, h: 64 };
  const WIDE_W = 114;
  const TALL_H = 88;
  const FLASH_MS = 300;
  const TARGET_CLASS = 'app-drop-target';

  const modes = new WeakMap(); // item -> its current layout mode
  let observer = null;
  let highlighted = null;

  function isAppExtension(ext) {
    if (typeof ext !== 'string' || ext === '') return false;
    const e = (ext.charAt(0) === '.' ? ext : `.${ext}`).toLowerCase();
    return PROGRAM_EXTS.indexOf(e) >= 0;
  }

  // The name without a program extension ("tool.sh" -> "tool"; ".sh" stays).
  function displayName(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 && isAppExtension(name.slice(dot)) ? name.slice(0, dot) : name;
  }

  function modeOf(w, h) {
    if (h >= TALL_H) return 'vertical';
    return w >= WIDE_W ? 'pill' : 'icon';
  }

  // ---------------------------------------------------------------------------------------
  // Drawings

  function svgNode(name, attrs) {
    const node = global.document.createElementNS(SVG_NS, name);
    Object.keys(attrs || {}).forEach((k) => node.setAttribute(k, String(attrs[k])));
    return node;
  }

  function largeDrawing() {
    const svg = svgNode('svg', { viewBox: '0 0 64 64', class: 'app-icon-drawing', 'aria-hidden': 'true' });
    svg.appendChild(svgNode('rect', { x: 6, y: 10, width: 52, height: 44, rx: 4, fill: '#5d6d7e' }));
    svg.appendChild(svgNode('rect', { x: 6, y: 10, width: 52, height: 10, rx: 4, fill: '#34495e' }));
    [['#e74c3c', 12], ['#f1c40f', 18], ['#2ecc71', 24]].forEach(([fill, cx]) => svg.appendChild(svgNode('circle', { cx, cy: 15, r: 2, fill })));
    [28, 36, 44].forEach((y, i) => svg.appendChild(svgNode('rect', { x: 12, y, width: 40 - i * 8, height: 4, rx: 2, fill: '#ecf0f1', 'fill-opacity': 0.8 })));
    return svg;
  }

  function compactDrawing() {
    const svg = svgNode('svg', { viewBox: '0 0 32 32', class: 'app-icon-drawing', 'aria-hidden': 'true' });
    svg.appendChild(svgNode('rect', { x: 3, y: 5, width: 26, height: 22, rx: 3, fill: '#5d6d7e' }));
    svg.appendChild(svgNode('rect', { x: 3, y: 5, width: 26, height: 6, rx: 3, fill: '#34495e' }));
    [['#e74c3c', 7], ['#f1c40f', 10.5], ['#2ecc71', 14]].forEach(([fill, cx]) => svg.appendChild(svgNode('circle', { cx, cy: 8, r: 1.2, fill })));
    return svg;
  }

  // ---------------------------------------------------------------------------------------
  // Layout

  const STYLES = {
    icon: {
      box: { left: '50%', top: '50%', width: '64px', height: '64px', right: '', bottom: '', transform: 'translate(-50%, -50%)', padding: '2px' },
      name: { display: 'none' },
    },
    pill: {
      box: { left: '2px', top: '50%', width: '64px', height: '64px', right: '', bottom: '', transform: 'translateY(-50%)', padding: '2px' },
      name: { display: 'flex', left: '68px', right: '6px', top: '0', bottom: '0', height: '', alignItems: 'center', justifyContent: 'flex-start', textAlign: 'left', fontSize: '13px', fontWeight: '500' },
    },
    vertical: {
      box: { left: '0', top: '0', right: '0', bottom: '28px', width: '', height: '', transform: '', padding: '8px', minWidth: '64px', minHeight: '64px' },
      name: { display: 'flex', left: '0', right: '0', bottom: '0', top: '', height: '28px', alignItems: 'center', justifyContent: 'center', textAlign: 'center', fontSize: '10px', fontWeight: '' },
    },
  };

  function loadIcon(item, mode) {
    const box = item.el.querySelector('.app-icon-image');
    if (!box) return;
    delete box.dataset.jumboLoaded;
    const path = item.filePath;
    const api = C.api;
    const hasPath = typeof path === 'string' && path !== '';
    const placeholder = mode === 'vertical' ? largeDrawing : compactDrawing;
    let quick = null;
    if (hasPath && api) {
      const member = typeof api.getFileIconLarge === 'function' ? 'getFileIconLarge' : 'getFileIcon';
      if (typeof api[member] === 'function') quick = () => api[member](path);
    }
    const jumbo = hasPath && C.jumboIcons ? () => C.jumboIcons.loadByPath(path) : null;
    if (typeof C.loadTwoTierIcon === 'function') {
      C.loadTwoTierIcon(box, { placeholder, quick, jumbo });
    } else {
      box.textContent = '';
      box.appendChild(placeholder());
    }
  }

  function applyLayout(item, mode) {
    const box = item.el.querySelector('.app-icon-image');
    const name = item.el.querySelector('.app-icon-name');
    const style = STYLES[mode];
    box.classList.toggle('app-compact', mode !== 'vertical');
    box.classList.toggle('app-normal', mode === 'vertical');
    box.style.minWidth = '';
    box.style.minHeight = '';
    Object.assign(box.style, style.box);
    Object.assign(name.style, style.name);
    item.el.dataset.appLayout = mode;
    modes.set(item, mode);
    loadIcon(item, mode);
  }

  // The layout again only when the size crossed into another mode.
  function refresh(item) {
    const mode = modeOf(item.w, item.h);
    if (modes.get(item) !== mode) applyLayout(item, mode);
  }

  function onResize(records) {
    const items = C.state.selectableItems;
    records.forEach((rec) => {
      const item = items.find((it) => it.el === rec.target && it.type === 'app');
      if (item) refresh(item);
    });
  }

  // ---------------------------------------------------------------------------------------
  // Arguments and launching

  function outputOf(item, port) {
    const flow = C.dataFlow;
    if (!flow || typeof flow.getItemOutput !== 'function') return '';
    const value = flow.getItemOutput(item, port);
    return value === undefined || value === null ? '' : String(value);
  }

  // One entry per wire touching the app, in the page's wire order: a named wire from an
  // ordinary source gives its name as a separate flag before the value; a port-aware source
  // reads its port by that name. Empty values give nothing, not even their flag.
  function buildArgsFromConnections(item) {
    if (!item || typeof C.getConnectionsToItem !== 'function') return [];
    const flow = C.dataFlow;
    const args = [];
    C.getConnectionsToItem(item.id).forEach(({ conn, sourceItem }) => {
      if (!sourceItem) return;
      const name = typeof conn.name === 'string' ? conn.name.trim() : '';
      const portAware = Boolean(flow && typeof flow.isPortAware === 'function' && flow.isPortAware(sourceItem));
      const value = portAware ? outputOf(sourceItem, name) : outputOf(sourceItem);
      if (value === '') return;
      if (name && !portAware) args.push(name);
      args.push(value);
    });
    return args;
  }

  function report(item, err) {
    const text = err && err.message ? err.message : String(err);
    console.error(`Vantrel: could not start ${item.filePath}: ${text}`);
    if (typeof C.showToast === 'function') C.showToast(`Could not start ${item.name}: ${text}`, { type: 'error' });
  }

  // Each argument stays one argv entry: the host starts the program without a shell.
  function launchApp(item, extra) {
    const api = C.api;
    const path = item && item.filePath;
    if (typeof path !== 'string' || path === '' || !api || typeof api.launchApp !== 'function') return Promise.resolve(false);
    const args = buildArgsFromConnections(item).concat(Array.isArray(extra) ? extra.map(String) : []);
    let answer;
    try {
      answer = api.launchApp(path, args);
    } catch (err) {
      report(item, err);
      return Promise.resolve(false);
    }
    return Promise.resolve(answer).then((err) => {
      if (err) {
        report(item, err);
        return false;
      }
      return true;
    }, (err) => {
      report(item, err);
      return false;
    });
  }

  // ---------------------------------------------------------------------------------------
  // Dropping items onto an app

  const zOf = (item) => Number(item.el && item.el.style.zIndex) || 0;

  // The topmost app item whose box holds the page point, other than `except`.
  function appAt(x, y, except) {
    let best = null;
    C.state.selectableItems.forEach((it) => {
      if (it.type !== 'app' || it === except) return;
      if (x < it.x || y < it.y || x > it.x + it.w || y > it.y + it.h) return;
      if (!best || zOf(it) > zOf(best)) best = it;
    });
    return best;
  }

  function clearAppHighlight() {
    if (highlighted && highlighted.el) highlighted.el.classList.remove(TARGET_CLASS);
    highlighted = null;
  }

  function updateAppDropHighlight(clientX, clientY, dragged) {
    const p = C.toContentCoords(clientX, clientY);
    const target = dragged && dragged.type !== 'app' ? appAt(p.x, p.y, dragged) : null;
    if (target === highlighted) return;
    clearAppHighlight();
    if (target) {
      target.el.classList.add(TARGET_CLASS);
      highlighted = target;
    }
  }

  function dropValues(dragged) {
    const selected = Array.from(C.state.selectedItems || []);
    const items = selected.length > 1 && selected.indexOf(dragged) >= 0 ? selected.filter((it) => it.type !== 'app') : [dragged];
    return items.map((it) => outputOf(it)).filter((v) => v !== '');
  }

  function detectAppDrop(dragged) {
    const s = C.state;
    if (!dragged || dragged.type === 'app' || !s.hasDragMoved) return false;
    const p = C.toContentCoords(s.lastDragClientX, s.lastDragClientY);
    const target = appAt(p.x, p.y, dragged);
    if (!target || !target.filePath) return false;
    const values = dropValues(dragged);
    (s.dragStartPositions || []).forEach((start) => {
      const it = C.findItemById(start.itemId);
      if (!it) return;
      it.x = start.oldX;
      it.y = start.oldY;
    });
    if (typeof C.syncSelectionBbox === 'function') C.syncSelectionBbox();
    clearAppHighlight();
    target.el.classList.add(TARGET_CLASS);
    global.setTimeout(() => { if (target.el && target !== highlighted) target.el.classList.remove(TARGET_CLASS); }, FLASH_MS);
    launchApp(target, values);
    if (typeof C.updateConnections === 'function') C.updateConnections();
    return true;
  }

  // ---------------------------------------------------------------------------------------
  // The item

  function buildAppIcon(name, ext, x, y, w, h, filePath, id) {
    const doc = global.document;
    const fullName = typeof name === 'string' ? name : String(name === undefined || name === null ? '' : name);
    const e = typeof ext === 'string' && ext !== '' && ext.charAt(0) !== '.' ? `.${ext}` : (ext || '');
    const path = typeof filePath === 'string' ? filePath : '';
    const wrapper = C.createSelectableWrapper(x, y, Number(w) > 0 ? Number(w) : DEFAULT_SIZE.w,
      Number(h) > 0 ? Number(h) : DEFAULT_SIZE.h);
    wrapper.classList.add('app-icon-wrapper');
    const content = doc.createElement('div');
    content.className = 'app-content';
    const box = doc.createElement('div');
    box.className = 'app-icon-image';
    const caption = doc.createElement('div');
    caption.className = 'app-icon-name';
    caption.textContent = displayName(fullName);
    caption.title = fullName;
    content.appendChild(box);
    content.appendChild(caption);
    wrapper.appendChild(content);
    C.dom.fileLayer.appendChild(wrapper);
    const item = C.registerSelectable(wrapper, 'app', { name: fullName, ext: e, filePath: path }, id);
    applyLayout(item, modeOf(item.w, item.h));
    if (!observer && typeof global.ResizeObserver === 'function') observer = new global.ResizeObserver(onResize);
    if (observer) observer.observe(wrapper);
    wrapper.addEventListener('dblclick', (ev) => {
      if (ev.target && ev.target.closest && ev.target.closest('.resize-handle')) return;
      ev.preventDefault();
      launchApp(item, []);
    });
    return item;
  }

  C.createAppIcon = function createAppIcon(name, ext, x, y, w, h, filePath, id) {
    const item = buildAppIcon(name, ext, x, y, w, h, filePath, id);
    C.markDirty();
    C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    return item;
  };

  C.isAppExtension = isAppExtension;
  C.detectAppDrop = detectAppDrop;
  C.updateAppDropHighlight = updateAppDropHighlight;
  C.clearAppHighlight = clearAppHighlight;

  C.registerItemType('app', {
    freeResize: true,
    minSize: MIN_SIZE,
    serialize(item, entry) {
      entry.name = item.name;
      entry.ext = item.ext;
      entry.filePath = item.filePath || '';
    },
    deserialize(entry) {
      return buildAppIcon(entry.name, entry.ext, entry.x, entry.y, entry.w, entry.h, entry.filePath, entry.id);
    },
  });

  C.hookTable('itemDragHooks', () => []).push({
    move: (info) => updateAppDropHighlight(info.clientX, info.clientY, info.item),
    end: () => clearAppHighlight(),
    cancel: () => clearAppHighlight(),
  });

  C._appIcons = {
    buildArgsFromConnections, launchApp, modeOf, displayName, refresh, appAt, PROGRAM_EXTS, WIDE_W, TALL_H,
  };
})(window.Vantrel, window);
