/*
 * File items (type `file`): a file from disk on the page, an icon box with the name under it.
 * C.createFileIcon (name, ext, x, y, w, h, filePath, id, opts) makes one and records its
 * creation. PDF, image, CSV and ODT files show a coloured document drawing and the "Open in
 * page" button (C.filePreview); other files the desktop's icon, loaded in two tiers over a
 * drawn placeholder. Double-click opens the file with its default program, a .vantrelx bundle
 * as a page. Registers the item type and the data-flow output `file` (the path).
 * Needs core.js, core-items.js, file-preview.js and icon-trim.js; uses C.jumboIcons, C.api
 * and C.openVantrelxAtPath at the moment of use.
 */
(function (C, global) {
  'use strict';

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const DEFAULT_SIZE = { w: 80, h: 90 };
  const PROGRAM_EXTS = ['.exe', '.msi', '.bat', '.cmd', '.com', '.ps1', '.scr', '.app', '.command',
    '.sh', '.appimage', '.run'];
  const COLOURS = [
    ['#4a9af5', ['.jpg', '.jpeg', '.png', '.gif', '.bmp', '.svg', '.webp', '.ico', '.tiff', '.tif']],
    ['#e04a4a', ['.mp4', '.mov', '.avi', '.mkv', '.webm']],
    ['#9b59b6', ['.mp3', '.wav', '.ogg', '.flac', '.aac']],
    ['#e74c3c', ['.pdf']],
    ['#3498db', ['.doc', '.docx', '.txt', '.rtf', '.md', '.odt', '.fodt']],
    ['#27ae60', ['.xls', '.xlsx', '.csv']],
    ['#f39c12', ['.zip', '.rar', '.7z', '.tar', '.gz']],
    ['#1abc9c', ['.js', '.ts', '.py', '.html', '.css', '.json', '.xml']],
  ];
  const OTHER_COLOUR = '#888';

  const lower = (ext) => (typeof ext === 'string' ? ext.toLowerCase() : '');

  // Older pages stored the extension without its dot.
  function dottedExt(ext) {
    const e = typeof ext === 'string' ? ext : '';
    return e && e.charAt(0) !== '.' ? `.${e}` : e;
  }

  function colourOf(ext) {
    const e = lower(ext);
    const row = COLOURS.find((r) => r[1].indexOf(e) >= 0);
    return row ? row[0] : OTHER_COLOUR;
  }

  function labelOf(ext) {
    const e = typeof ext === 'string' ? ext.replace(/^\./, '') : '';
    return e ? e.toUpperCase() : 'FILE';
  }

  function isPdfIconSized(w, h) {
    return (w < 280 || h < 280) && (w > 96 || h > 96);
  }

  // ---------------------------------------------------------------------------------------
  // Drawings (built as nodes: the label comes from a file name)

  function svgNode(name, attrs) {
    const node = global.document.createElementNS(SVG_NS, name);
    Object.keys(attrs || {}).forEach((k) => node.setAttribute(k, String(attrs[k])));
    return node;
  }

  function drawing(className) {
    return svgNode('svg', { viewBox: '0 0 48 48', class: className, 'aria-hidden': 'true' });
  }

  function label(text, y) {
    const t = svgNode('text', {
      x: 24, y, 'text-anchor': 'middle', 'font-size': text.length > 4 ? 7 : 9,
      'font-family': 'system-ui, sans-serif', 'font-weight': 700, fill: '#fff',
    });
    t.textContent = text;
    return t;
  }

  function documentDrawing(ext) {
    const svg = drawing('file-icon-drawing file-icon-document');
    const colour = colourOf(ext);
    svg.appendChild(svgNode('path', { d: 'M10 4h20l10 10v30H10z', fill: colour }));
    svg.appendChild(svgNode('path', { d: 'M30 4v10h10z', fill: '#fff', 'fill-opacity': 0.45 }));
    svg.appendChild(label(labelOf(ext), 34));
    svg.dataset.colour = colour;
    return svg;
  }

  function programDrawing() {
    const svg = drawing('file-icon-drawing file-icon-program');
    svg.appendChild(svgNode('rect', { x: 5, y: 8, width: 38, height: 32, rx: 3, fill: '#5d6d7e' }));
    svg.appendChild(svgNode('rect', { x: 5, y: 8, width: 38, height: 8, rx: 3, fill: '#34495e' }));
    [10, 15, 20].forEach((cx) => svg.appendChild(svgNode('circle', { cx, cy: 12, r: 1.6, fill: '#ecf0f1' })));
    svg.appendChild(label('APP', 32));
    return svg;
  }

  function fallbackDrawing(ext) {
    return PROGRAM_EXTS.indexOf(lower(ext)) >= 0 ? programDrawing() : documentDrawing(ext);
  }

  // ---------------------------------------------------------------------------------------
  // The item

  function loadIcon(box, ext, filePath) {
    if (C.filePreview && C.filePreview.usesDocumentGlyph(ext)) {
      box.textContent = '';
      box.appendChild(documentDrawing(lower(ext)));
      return;
    }
    const api = C.api;
    const hasPath = typeof filePath === 'string' && filePath !== '';
    const quick = hasPath && api && typeof api.getFileIcon === 'function' ? () => api.getFileIcon(filePath) : null;
    const jumbo = hasPath && C.jumboIcons ? () => C.jumboIcons.loadByExt(filePath, ext) : null;
    if (typeof C.loadTwoTierIcon === 'function') {
      C.loadTwoTierIcon(box, { placeholder: () => fallbackDrawing(ext), quick, jumbo });
    } else {
      box.textContent = '';
      box.appendChild(fallbackDrawing(ext));
    }
  }

  function openWithShell(item) {
    const path = item.filePath;
    if (typeof path !== 'string' || path === '') return;
    if (lower(item.ext) === '.vantrelx' || /\.vantrelx$/i.test(path)) {
      if (typeof C.openVantrelxAtPath === 'function') C.openVantrelxAtPath(path);
      return;
    }
    const api = C.api;
    if (!api || typeof api.openFile !== 'function') return;
    Promise.resolve(api.openFile(path)).then((err) => {
      if (err) console.error(`Vantrel: could not open ${path}: ${err}`);
    }, (err) => console.error(`Vantrel: could not open ${path}`, err));
  }

  // Builds the item without recording it (page loads and undo use this).
  function buildFileIcon(name, ext, x, y, w, h, filePath, id, opts) {
    const doc = global.document;
    const e = dottedExt(ext);
    let width = Number(w) > 0 ? Number(w) : DEFAULT_SIZE.w;
    let height = Number(h) > 0 ? Number(h) : DEFAULT_SIZE.h;
    if (lower(e) === '.pdf' && isPdfIconSized(width, height)) {
      width = C.filePreview ? C.filePreview.ICON : 72;
      height = width;
    }
    const path = typeof filePath === 'string' ? filePath : '';
    const shown = typeof name === 'string' ? name : String(name === undefined || name === null ? '' : name);
    const wrapper = C.createSelectableWrapper(x, y, width, height);
    wrapper.classList.add('file-icon-wrapper');
    const box = doc.createElement('div');
    box.className = 'file-icon-image';
    const caption = doc.createElement('div');
    caption.className = 'file-icon-name';
    caption.textContent = shown;
    caption.title = shown;
    wrapper.appendChild(box);
    wrapper.appendChild(caption);
    C.dom.fileLayer.appendChild(wrapper);
    const item = C.registerSelectable(wrapper, 'file', { name: shown, ext: e, filePath: path }, id);
    loadIcon(box, e, path);
    const preview = C.filePreview;
    if (preview) {
      preview.applyGlyphOptions(item, opts);
      if (preview.usesDocumentGlyph(e)) preview.attachToggle(item, 'expand', () => C.filePreview.expand(item));
    }
    wrapper.addEventListener('dblclick', (ev) => {
      if (ev.target && ev.target.closest && ev.target.closest('.file-preview-toggle, .resize-handle')) return;
      ev.preventDefault();
      openWithShell(item);
    });
    return item;
  }

  C.createFileIcon = function createFileIcon(name, ext, x, y, w, h, filePath, id, opts) {
    const item = buildFileIcon(name, ext, x, y, w, h, filePath, id, opts);
    C.markDirty();
    C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    return item;
  };

  C.registerItemType('file', {
    serialize(item, entry) {
      entry.name = item.name;
      entry.ext = item.ext;
      entry.filePath = item.filePath || '';
      if (C.filePreview) C.filePreview.writeGlyphFields(item, entry);
    },
    deserialize(entry) {
      return buildFileIcon(entry.name, entry.ext, entry.x, entry.y, entry.w, entry.h, entry.filePath, entry.id, entry);
    },
  });

  C.registerItemOutput('file', (item) => (typeof item.filePath === 'string' ? item.filePath : ''));

  C._fileIcons = { dottedExt, colourOf, labelOf, isPdfIconSized, documentDrawing, programDrawing, fallbackDrawing, PROGRAM_EXTS };
})(window.Vantrel, window);
