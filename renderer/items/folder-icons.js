/*
 * Folder items (type `folder`): a folder from disk on the page, its icon with its name under
 * it, opened in the file manager on double-click. C.createFolderIcon (name, x, y, w, h,
 * filePath, id) makes one and records its creation; C.sanitizeClothesLineAlign (value) checks
 * a strip alignment. Each record has setClothesLineAlignH / setClothesLineAlignV (not undone),
 * which also make the value the default for new folders. Registers the item type (free
 * resize, at least 64 x 64) and the data-flow output `folder` (the path).
 * Needs core.js, core-items.js, icon-trim.js and folder-defaults.js; uses C.jumboIcons,
 * C.applyClothesLineAlign and C.api at the moment of use.
 */
(function (C, global) {
  'use strict';

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const DEFAULT_SIZE = { w: 80, h: 90 };
  const MIN_SIZE = { w: 64, h: 64 };
  const FOLDER_COLOUR = '#f39c12';
  const H_VALUES = ['left', 'center', 'right'];
  const V_VALUES = ['top', 'middle', 'bottom'];
  // One rule with the defaults file: each half kept only when it is an allowed word.
  const sanitizeClothesLineAlign = C._folderDefaults.sanitizeAlign;

  function svgNode(name, attrs) {
    const node = global.document.createElementNS(SVG_NS, name);
    Object.keys(attrs || {}).forEach((k) => node.setAttribute(k, String(attrs[k])));
    return node;
  }

  function folderDrawing() {
    const svg = svgNode('svg', { viewBox: '0 0 48 48', class: 'folder-icon-drawing', 'aria-hidden': 'true' });
    svg.appendChild(svgNode('path', {
      d: 'M4 10a2 2 0 0 1 2-2h12l4 5h20a2 2 0 0 1 2 2v23a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2z',
      fill: FOLDER_COLOUR,
    }));
    svg.appendChild(svgNode('path', { d: 'M4 17h40', stroke: '#fff', 'stroke-opacity': 0.35, 'stroke-width': 1.5 }));
    return svg;
  }

  function loadIcon(box, filePath) {
    const hasPath = typeof filePath === 'string' && filePath !== '';
    const jumbo = hasPath && C.jumboIcons ? () => C.jumboIcons.loadByPath(filePath) : null;
    if (typeof C.loadTwoTierIcon === 'function') {
      C.loadTwoTierIcon(box, { placeholder: folderDrawing, quick: null, jumbo });
    } else {
      box.textContent = '';
      box.appendChild(folderDrawing());
    }
  }

  function openWithShell(path) {
    const api = C.api;
    if (typeof path !== 'string' || path === '' || !api || typeof api.openFile !== 'function') return;
    const report = (err) => {
      console.error(`Vantrel: could not open ${path}`, err);
      if (typeof C.showToast === 'function') C.showToast(`Could not open ${path}: ${err}`, { type: 'error' });
    };
    let answer;
    try {
      answer = api.openFile(path);
    } catch (err) {
      report(err && err.message ? err.message : err);
      return;
    }
    Promise.resolve(answer).then((err) => { if (err) report(err); }, (err) => report(err && err.message ? err.message : err));
  }

  function defaultAlign() {
    const d = C.folderDefaults;
    return sanitizeClothesLineAlign(d && typeof d.getClothesLineAlign === 'function' ? d.getClothesLineAlign() : null);
  }

  function alignSetter(item, half, allowed) {
    return (value) => {
      if (allowed.indexOf(value) < 0) return false;
      const align = sanitizeClothesLineAlign(item.clothesLineAlign);
      if (align[half] === value) return false;
      align[half] = value;
      item.clothesLineAlign = align;
      if (typeof C.applyClothesLineAlign === 'function') {
        try { C.applyClothesLineAlign(item); } catch (err) { console.error('Vantrel: strip alignment failed', err); }
      }
      if (C.folderDefaults) C.folderDefaults.setClothesLineAlign({ [half]: value });
      C.markDirty();
      return true;
    };
  }

  function reloadIcon(item) {
    const box = item.el.querySelector('.file-icon-image');
    if (!box) return;
    delete box.dataset.jumboLoaded;
    loadIcon(box, item.filePath);
  }

  function setCaption(item) {
    const caption = item.el.querySelector('.file-icon-name');
    if (!caption) return;
    caption.textContent = item.name;
    caption.title = item.filePath || item.name;
  }

  // Builds the item without recording it (page loads and undo use this).
  function buildFolderIcon(name, x, y, w, h, filePath, id) {
    const doc = global.document;
    const width = Number(w) > 0 ? Number(w) : DEFAULT_SIZE.w;
    const height = Number(h) > 0 ? Number(h) : DEFAULT_SIZE.h;
    const path = typeof filePath === 'string' ? filePath : '';
    const shown = typeof name === 'string' ? name : String(name === undefined || name === null ? '' : name);
    const wrapper = C.createSelectableWrapper(x, y, width, height);
    wrapper.classList.add('folder-icon-wrapper');
    const box = doc.createElement('div');
    box.className = 'file-icon-image';
    const caption = doc.createElement('div');
    caption.className = 'file-icon-name';
    wrapper.appendChild(box);
    wrapper.appendChild(caption);
    C.dom.fileLayer.appendChild(wrapper);
    loadIcon(box, path);
    const item = C.registerSelectable(wrapper, 'folder', { name: shown, filePath: path }, id);
    setCaption(item);
    item.clothesLineAlign = defaultAlign();
    item.setClothesLineAlignH = alignSetter(item, 'h', H_VALUES);
    item.setClothesLineAlignV = alignSetter(item, 'v', V_VALUES);
    wrapper.addEventListener('dblclick', (ev) => {
      if (ev.target && ev.target.closest && ev.target.closest('.resize-handle, .folder-expand-list')) return;
      ev.preventDefault();
      openWithShell(item.filePath);
    });
    return item;
  }

  C.createFolderIcon = function createFolderIcon(name, x, y, w, h, filePath, id) {
    const item = C._folderIcons.build(name, x, y, w, h, filePath, id);
    C.markDirty();
    C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    return item;
  };

  C.sanitizeClothesLineAlign = sanitizeClothesLineAlign;

  C.registerItemType('folder', {
    freeResize: true,
    minSize: MIN_SIZE,
    serialize(item, entry) {
      entry.name = item.name;
      entry.filePath = item.filePath || '';
      entry.clothesLineAlign = sanitizeClothesLineAlign(item.clothesLineAlign);
    },
    deserialize(entry) {
      // Page loads go through the list view's wrapper too, so a large folder lists at once.
      const item = C._folderIcons.build(entry.name, entry.x, entry.y, entry.w, entry.h, entry.filePath, entry.id);
      item.clothesLineAlign = sanitizeClothesLineAlign(entry.clothesLineAlign);
      // A strip mounted while the item was built still shows the default alignment.
      if (typeof C.applyClothesLineAlign === 'function') {
        try { C.applyClothesLineAlign(item); } catch (err) { console.error('Vantrel: strip alignment failed', err); }
      }
      return item;
    },
  });

  C.registerItemOutput('folder', (item) => (typeof item.filePath === 'string' ? item.filePath : ''));

  C._folderIcons = {
    build: buildFolderIcon, folderDrawing, openWithShell, setCaption, reloadIcon, DEFAULT_SIZE, MIN_SIZE, FOLDER_COLOUR,
  };
})(window.Vantrel, window);
