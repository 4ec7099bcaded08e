/*
 * C.filePreview: what the in-page viewers of PDF, image, CSV and ODT files share with the file
 * item. The corner button ("Open in page" / "Show as icon"), the centring arithmetic, the
 * remembered open size and the saved PDF view, the openers by extension (registerExpander),
 * and expand / cancelExpand, which check the file's size before an opener reads anything.
 * Needs core.js; uses C.api.getFileSize and C.showToast at the moment of use.
 */
(function (C, global) {
  'use strict';

  if (C.filePreview) throw new Error('Vantrel: C.filePreview is already defined');

  const ICON = 72;
  const IMAGE_EXTS = ['.png', '.jpg', '.jpeg', '.gif', '.bmp', '.webp', '.svg', '.ico', '.tiff', '.tif'];
  const DOCUMENT_EXTS = ['.pdf', '.csv', '.odt'].concat(IMAGE_EXTS);
  const MAX_IMAGE = 400;
  const MIB = 1024 * 1024;
  // Files above these sizes are refused before they are read.
  const MAX_BYTES = { image: 40 * MIB, '.csv': 20 * MIB, '.odt': 40 * MIB, '.pdf': 200 * MIB };
  const PDF_FIELDS = ['page', 'zoom', 'centerX', 'centerY', 'editedPath'];

  const expanders = new Map();
  const expanding = new WeakSet();

  const lower = (ext) => (typeof ext === 'string' ? ext.toLowerCase() : '');
  const positive = (v) => typeof v === 'number' && Number.isFinite(v) && v > 0;
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);

  function usesDocumentGlyph(ext) {
    return DOCUMENT_EXTS.indexOf(lower(ext)) >= 0;
  }

  function kindKey(ext) {
    const e = lower(ext);
    return IMAGE_EXTS.indexOf(e) >= 0 ? 'image' : e;
  }

  // ---------------------------------------------------------------------------------------
  // The corner button

  function stop(e) {
    e.stopPropagation();
  }

  function attachToggle(item, mode, onClick) {
    if (!item || !item.el) return null;
    const existing = item._previewToggle;
    if (existing && existing.isConnected) return existing;
    const collapse = mode === 'collapse';
    const title = collapse ? 'Show as icon' : 'Open in page';
    const button = global.document.createElement('button');
    button.type = 'button';
    button.className = `file-preview-toggle icon-btn ${collapse ? 'file-preview-toggle-collapse' : 'file-preview-toggle-expand'}`;
    button.appendChild(C.icon(collapse ? 'arrows-diagonal-minimize-2' : 'arrows-diagonal'));
    button.title = title;
    button.setAttribute('aria-label', title);
    button.addEventListener('pointerdown', (e) => {
      e.stopPropagation();
      e.preventDefault();
    });
    button.addEventListener('dblclick', (e) => {
      e.stopPropagation();
      e.preventDefault();
    });
    button.addEventListener('click', (e) => {
      stop(e);
      e.preventDefault();
      if (typeof onClick === 'function') onClick(item, e);
    });
    item.el.appendChild(button);
    item._previewToggle = button;
    return button;
  }

  function removeToggle(item) {
    const button = item && item._previewToggle;
    if (button && button.parentNode) button.parentNode.removeChild(button);
    if (item) item._previewToggle = null;
  }

  // ---------------------------------------------------------------------------------------
  // Sizes

  function centeredBox(x, y, w, h, cw, ch) {
    return {
      x: Math.round(Number(x) + (Number(w) - Number(cw)) / 2),
      y: Math.round(Number(y) + (Number(h) - Number(ch)) / 2),
      w: Number(cw),
      h: Number(ch),
    };
  }

  function openSize(item, defaultW, defaultH) {
    if (item && positive(item.previewW) && positive(item.previewH)) return { w: item.previewW, h: item.previewH };
    return { w: defaultW, h: defaultH };
  }

  function clampedImageSize(naturalW, naturalH) {
    const w = Number(naturalW) > 0 ? Number(naturalW) : 1;
    const h = Number(naturalH) > 0 ? Number(naturalH) : 1;
    const scale = Math.min(1, MAX_IMAGE / w, MAX_IMAGE / h);
    return { w: Math.max(1, Math.round(w * scale)), h: Math.max(1, Math.round(h * scale)) };
  }

  // The size at the start of the resize gesture now running, for this item alone or as a
  // member of a selection resize.
  function gestureStartSize(item) {
    const members = C.state && Array.isArray(C.state.resizeStartMembers) ? C.state.resizeStartMembers : [];
    const m = members.find((entry) => entry && (entry.item === item || (item.id !== undefined && entry.id === item.id)));
    if (!m) return null;
    const r = m.rect || m;
    return { w: r.w, h: r.h };
  }

  function sizeToStore(item, threshold) {
    if (!item) return null;
    const t = Number(threshold) || 0;
    const big = (s) => s && Number(s.w) >= t && Number(s.h) >= t;
    const now = { w: item.w, h: item.h };
    if (big(now)) return now;
    const start = gestureStartSize(item);
    if (big(start)) return start;
    const remembered = { w: item.previewW, h: item.previewH };
    if (positive(item.previewW) && positive(item.previewH) && big(remembered)) return remembered;
    return null;
  }

  // ---------------------------------------------------------------------------------------
  // Saved fields

  function copyPdfFields(from, to) {
    if (!from) return;
    if (positive(from.page)) to.page = from.page;
    if (positive(from.zoom) && from.zoom !== 1) to.zoom = from.zoom;
    if (finite(from.centerX) && from.centerX !== 0.5) to.centerX = from.centerX;
    if (finite(from.centerY) && from.centerY !== 0.5) to.centerY = from.centerY;
    if (typeof from.editedPath === 'string' && from.editedPath !== '') to.editedPath = from.editedPath;
  }

  function glyphOptions(size, extra) {
    const out = {};
    if (size && positive(Number(size.w)) && positive(Number(size.h))) {
      out.previewW = Math.round(Number(size.w));
      out.previewH = Math.round(Number(size.h));
    }
    copyPdfFields(extra, out);
    return out;
  }

  function applyGlyphOptions(item, options) {
    if (!item || !options || typeof options !== 'object') return item;
    if (positive(options.previewW) && positive(options.previewH)) {
      item.previewW = Math.round(options.previewW);
      item.previewH = Math.round(options.previewH);
    }
    if (lower(item.ext) === '.pdf') {
      PDF_FIELDS.forEach((k) => { delete item[k]; });
      copyPdfFields(options, item);
    }
    return item;
  }

  function writeGlyphFields(item, entry) {
    if (!item || !entry) return entry;
    if (positive(item.previewW) && positive(item.previewH)) {
      entry.previewW = Math.round(item.previewW);
      entry.previewH = Math.round(item.previewH);
    }
    if (lower(item.ext) === '.pdf') copyPdfFields(item, entry);
    return entry;
  }

  // ---------------------------------------------------------------------------------------
  // Openers

  function registerExpander(ext, fn) {
    const key = lower(ext);
    if (!key) throw new Error('Vantrel: an expander needs an extension');
    if (typeof fn !== 'function') throw new Error(`Vantrel: the expander of "${key}" needs a function`);
    if (expanders.has(key)) throw new Error(`Vantrel: an expander for "${key}" is already registered`);
    expanders.set(key, fn);
  }

  function nameOf(item) {
    if (typeof item.name === 'string' && item.name !== '') return item.name;
    const api = C.api;
    return api && typeof api.getFileName === 'function' ? api.getFileName(item.filePath || '') : String(item.filePath || '');
  }

  function toast(text, type) {
    if (typeof C.showToast === 'function') C.showToast(text, { type: type || 'warn' });
    else console.warn(`Vantrel: ${text}`);
  }

  // The size is read before anything else; a file too large to open never gets read.
  function sizeAllows(item, key) {
    const limit = MAX_BYTES[key];
    const api = C.api;
    if (!limit || !item.filePath || !api || typeof api.getFileSize !== 'function') return true;
    let bytes;
    try {
      bytes = Number(api.getFileSize(item.filePath));
    } catch (err) {
      // A file that cannot be examined is left to the opener, which reports the read.
      return true;
    }
    if (!(bytes > limit)) return true;
    toast(`${nameOf(item)} is too large to open in the page (${Math.round(bytes / MIB)} MB).`);
    return false;
  }

  async function expand(item) {
    if (!item || expanding.has(item)) return false;
    const key = kindKey(item.ext);
    const opener = expanders.get(key);
    if (!opener) {
      toast(`No in-page viewer for ${lower(item.ext) || 'these'} files yet.`, 'info');
      return false;
    }
    expanding.add(item);
    if (!sizeAllows(item, key)) {
      cancelExpand(item);
      return false;
    }
    try {
      await opener(item);
      return true;
    } catch (err) {
      console.error(`Vantrel: opening ${nameOf(item)} in the page failed`, err);
      return false;
    } finally {
      cancelExpand(item);
    }
  }

  function cancelExpand(item) {
    if (item) expanding.delete(item);
  }

  C.filePreview = {
    ICON,
    IMAGE_EXTS: IMAGE_EXTS.slice(),
    MAX_BYTES: Object.assign({}, MAX_BYTES),
    usesDocumentGlyph,
    attachToggle,
    removeToggle,
    centeredBox,
    openSize,
    clampedImageSize,
    sizeToStore,
    glyphOptions,
    applyGlyphOptions,
    writeGlyphFields,
    registerExpander,
    expand,
    cancelExpand,
  };
  C._filePreview = { kindKey, expanders, expanding, DOCUMENT_EXTS };
})(window.Vantrel, window);
