/*
 * C.bomLayoutDefaults: the row style pattern laid over every new bill of materials sheet whose
 * schematic has none of its own. It lives in "<data>/bom-layout-default.json" (version 2:
 * `dataRowStyles`, the first band, and `rowBands`, at most MAX_BANDS), is read on first use and
 * written on every change. sanitizeTemplate is also what a schematic's own pattern goes through
 * when its page loads.
 *
 * The file may have been edited by hand or damaged: it is read only up to 1 MiB, whatever does
 * not sanitise is dropped, and the worst case is no pattern. Cell styles go through the
 * spreadsheet's own sanitiser when it is loaded, else the list below; links never stay.
 * Needs the bridge (C.api: getVantrelPath, fileExists, getFileSize, readFile, writeFile) and
 * C.SEP at the moment of use; exported under node as `create` for tests.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const MAX_BANDS = 8;
  const FILE_NAME = 'bom-layout-default.json';
  const READ_LIMIT = 1024 * 1024;
  const ALIGNS = ['left', 'center', 'right'];
  const COLUMN = /^[A-Z]+$/;

  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const clone = (v) => JSON.parse(JSON.stringify(v));

  // The styles a pattern knows when the spreadsheet's sanitiser is not there.
  function ownStyle(raw) {
    if (!isPlain(raw)) return null;
    const out = {};
    ['bold', 'italic', 'underline', 'wrap'].forEach((k) => { if (raw[k] === true) out[k] = true; });
    if (ALIGNS.indexOf(raw.align) >= 0) out.align = raw.align;
    ['color', 'bg'].forEach((k) => {
      if (typeof raw[k] === 'string' && raw[k].trim()) out[k] = raw[k].trim();
    });
    const size = typeof raw.fontSize === 'number' || (typeof raw.fontSize === 'string' && raw.fontSize.trim() !== '')
      ? Number(raw.fontSize) : NaN;
    if (Number.isFinite(size)) out.fontSize = Math.min(48, Math.max(8, Math.round(size)));
    return Object.keys(out).length ? out : null;
  }

  function create(options) {
    const o = isPlain(options) ? options : {};
    const bridge = () => o.api || C.api || null;
    const sep = () => o.sep || C.SEP || '/';
    const styleSanitizer = () => o.sanitizeStyle || (typeof C.sanitizeCellStyleEntry === 'function' ? C.sanitizeCellStyleEntry : ownStyle);

    function sanitizeStyle(raw) {
      let style;
      try {
        style = styleSanitizer()(raw);
      } catch (err) {
        style = null;
      }
      if (!isPlain(style)) return null;
      const out = Object.assign({}, style);
      delete out.linkUrl;
      return Object.keys(out).length ? out : null;
    }

    function sanitizeBand(band) {
      const out = {};
      Object.keys(band).forEach((col) => {
        if (!COLUMN.test(col)) return;
        const style = sanitizeStyle(band[col]);
        if (style) out[col] = style;
      });
      return out;
    }

    function sanitizeTemplate(raw) {
      if (!isPlain(raw)) return null;
      let source = null;
      if (Array.isArray(raw.rowBands)) source = raw.rowBands;
      else if (isPlain(raw.dataRowStyles)) source = [raw.dataRowStyles];
      if (!source) return null;
      const bands = [];
      for (let i = 0; i < source.length && bands.length < MAX_BANDS; i += 1) {
        const band = source[i];
        if (band === undefined || band === null) bands.push({});
        else if (isPlain(band)) bands.push(sanitizeBand(band));
      }
      while (bands.length && !Object.keys(bands[bands.length - 1]).length) bands.pop();
      if (!bands.length) return null;
      return { dataRowStyles: clone(bands[0]), rowBands: clone(bands) };
    }

    let bands = null; // null until first use

    function filePath() {
      const api = bridge();
      const base = api && typeof api.getVantrelPath === 'function' ? api.getVantrelPath() : '';
      return base ? `${base}${sep()}${FILE_NAME}` : '';
    }

    function load() {
      if (bands) return;
      bands = [];
      const api = bridge();
      const path = filePath();
      if (!path || !api) return;
      try {
        if (!api.fileExists(path)) return;
        if (typeof api.getFileSize === 'function' && api.getFileSize(path) > READ_LIMIT) throw new Error('the file is over 1 MiB');
        const template = sanitizeTemplate(JSON.parse(api.readFile(path)));
        if (template) bands = template.rowBands;
      } catch (err) {
        console.warn('bom-layout-defaults: failed to read', err);
      }
    }

    function write() {
      const api = bridge();
      const path = filePath();
      if (!path || !api || typeof api.writeFile !== 'function') return;
      const body = { version: 2, dataRowStyles: bands.length ? clone(bands[0]) : {}, rowBands: clone(bands) };
      try {
        const pending = api.writeFile(path, `${JSON.stringify(body, null, 2)}\n`, 'utf8');
        if (pending && typeof pending.catch === 'function') {
          pending.catch((err) => console.warn('bom-layout-defaults: failed to write', err));
        }
      } catch (err) {
        console.warn('bom-layout-defaults: failed to write', err);
      }
    }

    function getGlobal() {
      load();
      return bands.length ? { dataRowStyles: clone(bands[0]), rowBands: clone(bands) } : null;
    }

    function setGlobal(template) {
      load();
      const clean = sanitizeTemplate(template);
      bands = clean ? clean.rowBands : [];
      write();
      return getGlobal();
    }

    function clearGlobal() {
      return setGlobal(null);
    }

    return { getGlobal, setGlobal, clearGlobal, sanitizeTemplate, MAX_BANDS };
  }

  if (typeof module !== 'undefined' && module.exports) module.exports = { create, MAX_BANDS };
  else C.bomLayoutDefaults = create();
})(typeof window !== 'undefined' ? window : globalThis);
