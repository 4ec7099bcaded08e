/*
 * Disk items (type `disk`): a drive or mounted volume on the page, its icon with its name,
 * opened in the file manager on double-click. C.createDiskIcon (name, x, y, w, h, filePath,
 * id) makes one and records its creation; C.isDriveRoot (path) says whether a folder is a
 * drive root: a letter drive ("C:" or "C:\"), "/", or a volume mounted directly under /mnt,
 * /media/<user> or /run/media/<user>. Registers the item type and the data-flow output `disk`.
 * Needs core.js, core-items.js, icon-trim.js and folder-icons.js (opening); uses C.jumboIcons
 * and C.api at the moment of use.
 */
(function (C, global) {
  'use strict';

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const DEFAULT_SIZE = { w: 80, h: 90 };
  const MOUNT_ROOTS = [/^\/mnt\/[^/]+\/?$/, /^\/media\/[^/]+\/[^/]+\/?$/, /^\/run\/media\/[^/]+\/[^/]+\/?$/];

  function isDriveRoot(path) {
    if (typeof path !== 'string' || path === '') return false;
    if (/^[A-Za-z]:\\?$/.test(path) || path === '/') return true;
    if (/(^|\/)\.\.?(\/|$)/.test(path)) return false;
    return MOUNT_ROOTS.some((re) => re.test(path));
  }

  function svgNode(name, attrs) {
    const node = global.document.createElementNS(SVG_NS, name);
    Object.keys(attrs || {}).forEach((k) => node.setAttribute(k, String(attrs[k])));
    return node;
  }

  function diskDrawing() {
    const svg = svgNode('svg', { viewBox: '0 0 48 48', class: 'disk-icon-drawing', 'aria-hidden': 'true' });
    svg.appendChild(svgNode('rect', { x: 4, y: 14, width: 40, height: 20, rx: 3, fill: '#95a5a6' }));
    svg.appendChild(svgNode('path', { d: 'M4 26h40', stroke: '#ecf0f1', 'stroke-opacity': 0.6, 'stroke-width': 1 }));
    svg.appendChild(svgNode('circle', { cx: 38, cy: 30, r: 1.6, fill: '#ecf0f1' }));
    svg.appendChild(svgNode('rect', { x: 9, y: 29, width: 14, height: 2, rx: 1, fill: '#ecf0f1' }));
    return svg;
  }

  function loadIcon(box, filePath) {
    const hasPath = typeof filePath === 'string' && filePath !== '';
    const jumbo = hasPath && C.jumboIcons ? () => C.jumboIcons.loadByPath(filePath) : null;
    if (typeof C.loadTwoTierIcon === 'function') {
      C.loadTwoTierIcon(box, { placeholder: diskDrawing, quick: null, jumbo });
    } else {
      box.textContent = '';
      box.appendChild(diskDrawing());
    }
  }

  function buildDiskIcon(name, x, y, w, h, filePath, id) {
    const doc = global.document;
    const path = typeof filePath === 'string' ? filePath : '';
    const shown = typeof name === 'string' ? name : String(name === undefined || name === null ? '' : name);
    const wrapper = C.createSelectableWrapper(x, y, Number(w) > 0 ? Number(w) : DEFAULT_SIZE.w,
      Number(h) > 0 ? Number(h) : DEFAULT_SIZE.h);
    wrapper.classList.add('disk-icon-wrapper');
    const box = doc.createElement('div');
    box.className = 'file-icon-image';
    const caption = doc.createElement('div');
    caption.className = 'file-icon-name';
    caption.textContent = shown;
    caption.title = path || shown;
    wrapper.appendChild(box);
    wrapper.appendChild(caption);
    C.dom.fileLayer.appendChild(wrapper);
    loadIcon(box, path);
    const item = C.registerSelectable(wrapper, 'disk', { name: shown, filePath: path }, id);
    wrapper.addEventListener('dblclick', (ev) => {
      if (ev.target && ev.target.closest && ev.target.closest('.resize-handle')) return;
      ev.preventDefault();
      C._folderIcons.openWithShell(item.filePath);
    });
    return item;
  }

  C.createDiskIcon = function createDiskIcon(name, x, y, w, h, filePath, id) {
    const item = buildDiskIcon(name, x, y, w, h, filePath, id);
    C.markDirty();
    C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    return item;
  };

  C.isDriveRoot = isDriveRoot;

  C.registerItemType('disk', {
    serialize(item, entry) {
      entry.name = item.name;
      entry.filePath = item.filePath || '';
    },
    deserialize(entry) {
      return buildDiskIcon(entry.name, entry.x, entry.y, entry.w, entry.h, entry.filePath, entry.id);
    },
  });

  C.registerItemOutput('disk', (item) => (typeof item.filePath === 'string' ? item.filePath : ''));

  C._diskIcons = { isDriveRoot, diskDrawing, DEFAULT_SIZE };
})(window.Vantrel, window);
