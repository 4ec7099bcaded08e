/*
 * C.schematicBom: the bill of materials of a schematic. Parts are grouped by kind, value and
 * model (and taper for potentiometers), with their designators in natural order, the quantity,
 * and part number, description and datasheet from the parts library. The rows become CSV
 * (RFC 4180, CR LF after every line) and a spreadsheet seed (titles, values, widths, wrapped
 * descriptions, datasheet links); a row style pattern captured from a sheet can be laid over
 * the seed's data rows. Pure: no page, no files. Exported under node for tests.
 *
 * Text from outside (library descriptions, values) is kept inert: a seed cell that would start
 * with "=" gets a leading blank so the sheet shows it as text, a CSV field starting with "=",
 * "+" or "@" gets a leading apostrophe so another spreadsheet program does not run it, and
 * only http and https addresses become links.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const MODULE_VERSION = 'v0.22.0';
  const KIND_LABELS = {
    resistor: 'Resistor', potentiometer: 'Potentiometer', capacitor: 'Capacitor', battery: 'Battery',
    inductor: 'Inductor', diode: 'Diode', npn: 'NPN BJT', pnp: 'PNP BJT', nmos: 'N-MOSFET', pmos: 'P-MOSFET',
    njfet: 'N-JFET', pjfet: 'P-JFET', vregpos: 'Voltage Regulator (+)', vregneg: 'Voltage Regulator (-)',
    opamp: 'Op-amp', 555: '555 timer',
  };
  const DEFAULT_DESCRIPTIONS = {
    resistor: 'Resistor', capacitor: 'Capacitor', battery: 'Battery / DC source', inductor: 'Inductor',
    diode: 'Diode', npn: 'NPN BJT', pnp: 'PNP BJT', nmos: 'N-channel enhancement-mode MOSFET',
    pmos: 'P-channel enhancement-mode MOSFET', njfet: 'N-channel junction FET', pjfet: 'P-channel junction FET',
    vregpos: 'Positive linear voltage regulator', vregneg: 'Negative linear voltage regulator',
    opamp: 'Op-amp', 555: '555 timer',
  };
  const POT_DESCRIPTIONS = { lin: 'Potentiometer, linear', audio: 'Potentiometer, audio' };
  const EXCLUDED_KINDS = ['vcc', 'ground'];
  const BOM_HEADER_TITLES = ['Refdes', 'Quantity', 'Kind', 'Value', 'Part Number', 'Description', 'Datasheet'];
  const BOM_COL_LETTERS = ['A', 'B', 'C', 'D', 'E', 'F', 'G'];
  const BOM_COL_WIDTHS = [110, 60, 110, 80, 110, 260, 200];
  const DESCRIPTION_ROW_HEIGHT = 44;
  const MAX_BANDS = 8;

  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const text = (v) => (v === null || v === undefined ? '' : String(v));
  const plainCompare = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  const isWebAddress = (v) => typeof v === 'string' && /^https?:\/\//i.test(v.trim());

  function emptyResult(sheetId, sheetName) {
    return { rows: [], totalComponents: 0, kindCounts: {}, excludedCount: 0, sheetId, sheetName };
  }

  // ---------------------------------------------------------------------------------------
  // Natural order of designators

  const RUNS = /\d+|\D+/g;

  function compareDigits(a, b) {
    const x = a.replace(/^0+(?=\d)/, '');
    const y = b.replace(/^0+(?=\d)/, '');
    return x.length !== y.length ? x.length - y.length : plainCompare(x, y);
  }

  function compareRefdesNatural(a, b) {
    const s = text(a);
    const t = text(b);
    if (s === t) return 0;
    const x = s.match(RUNS) || [];
    const y = t.match(RUNS) || [];
    for (let i = 0; i < Math.min(x.length, y.length); i += 1) {
      const dx = /^\d/.test(x[i]);
      const dy = /^\d/.test(y[i]);
      let d;
      if (dx && dy) d = compareDigits(x[i], y[i]);
      else if (dx !== dy) d = dx ? -1 : 1;
      else d = plainCompare(x[i], y[i]);
      if (d) return d < 0 ? -1 : 1;
    }
    if (x.length !== y.length) return x.length < y.length ? -1 : 1;
    // Equal by every run ("R01", "R1"): the plain text decides, so the order never wavers.
    return plainCompare(s, t);
  }

  // ---------------------------------------------------------------------------------------
  // Rows

  function sheetsOf(itemData, scene) {
    if (Array.isArray(itemData.sheets)) return itemData.sheets;
    return Array.isArray(scene.sheets) ? scene.sheets : [];
  }

  function libraryEntry(library, kind, token) {
    if (!token || !library || typeof library.resolveForComponent !== 'function') return null;
    try {
      const entry = library.resolveForComponent({ kind, modelToken: token });
      return isPlain(entry) ? entry : null;
    } catch (err) {
      return null;
    }
  }

  function newGroup(key, c, kind, value, token, taper, library) {
    const entry = libraryEntry(library, kind, token);
    let description = kind === 'potentiometer' ? POT_DESCRIPTIONS[taper] : (DEFAULT_DESCRIPTIONS[kind] || '');
    let partNumber = token;
    let datasheetUrl = '';
    if (entry) {
      partNumber = typeof entry.name === 'string' && entry.name ? entry.name : token;
      if (typeof entry.description === 'string' && entry.description.trim()) description = entry.description;
      datasheetUrl = typeof entry.datasheetUrl === 'string' ? entry.datasheetUrl : '';
    }
    return {
      key, kind, kindLabel: has(KIND_LABELS, kind) ? KIND_LABELS[kind] : kind, value, modelToken: token,
      partNumber, description, datasheetUrl, refdes: [], refdesList: '', quantity: 0, componentIds: [],
    };
  }

  function buildBomRows(itemData, opts) {
    const data = isPlain(itemData) ? itemData : {};
    const o = isPlain(opts) ? opts : {};
    const scene = isPlain(data.scene) ? data.scene : null;
    const sheetId = has(o, 'activeSheetIdOverride') ? (o.activeSheetIdOverride === undefined ? null : o.activeSheetIdOverride)
      : (data.activeSheetId === undefined ? null : data.activeSheetId);
    const sheet = scene ? sheetsOf(data, scene).find((s) => isPlain(s) && s.id === sheetId) : null;
    const sheetName = sheet && typeof sheet.name === 'string' ? sheet.name : '';
    const components = scene && Array.isArray(scene.components) ? scene.components : [];
    if (!components.length) return emptyResult(sheetId, sheetName);
    const groups = new Map();
    const members = new Map();
    const result = emptyResult(sheetId, sheetName);
    components.forEach((c) => {
      // A part without an id or a kind cannot be listed or found again: it is left out.
      if (!isPlain(c) || typeof c.kind !== 'string' || !c.kind || typeof c.id !== 'string' || !c.id) return;
      if (sheetId !== null && c.sheetId !== sheetId) return;
      if (EXCLUDED_KINDS.indexOf(c.kind) >= 0) {
        result.excludedCount += 1;
        return;
      }
      const value = text(c.value);
      const token = typeof c.modelToken === 'string' ? c.modelToken.trim() : '';
      const taper = c.taper === 'audio' ? 'audio' : 'lin';
      const key = `${c.kind}|${value}|${token}${c.kind === 'potentiometer' ? `|${taper}` : ''}`;
      if (!groups.has(key)) {
        groups.set(key, newGroup(key, c, c.kind, value, token, taper, o.partsLibrary));
        members.set(key, []);
      }
      members.get(key).push({ refdes: typeof c.refdes === 'string' && c.refdes ? c.refdes : c.id, id: c.id });
      result.totalComponents += 1;
      result.kindCounts[c.kind] = (result.kindCounts[c.kind] || 0) + 1;
    });
    groups.forEach((row, key) => {
      const list = members.get(key).sort((a, b) => compareRefdesNatural(a.refdes, b.refdes));
      row.refdes = list.map((m) => m.refdes);
      row.componentIds = list.map((m) => m.id);
      row.refdesList = row.refdes.join(', ');
      row.quantity = list.length;
      result.rows.push(row);
    });
    result.rows.sort((a, b) => plainCompare(a.kind, b.kind) || plainCompare(a.value, b.value)
      || plainCompare(a.modelToken, b.modelToken));
    return result;
  }

  function rowFields(row) {
    return [row.refdesList, row.quantity, row.kindLabel, row.value, row.partNumber, row.description, row.datasheetUrl];
  }

  // ---------------------------------------------------------------------------------------
  // CSV

  function csvEscape(value) {
    let s = text(value);
    if (/^[=+@]/.test(s)) s = `'${s}`;
    return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
  }

  function formatBomCsv(rows) {
    const lines = [BOM_HEADER_TITLES.map(csvEscape).join(',')];
    (Array.isArray(rows) ? rows : []).forEach((row) => {
      if (isPlain(row)) lines.push(rowFields(row).map(csvEscape).join(','));
    });
    return lines.map((line) => `${line}\r\n`).join('');
  }

  // ---------------------------------------------------------------------------------------
  // Spreadsheet seed

  // A cell text the sheet would take for a formula is entered as text.
  const inert = (v) => {
    const s = text(v);
    return s.charAt(0) === '=' ? ` ${s}` : s;
  };

  function bomRowsToSpreadsheetSeed(result) {
    const rows = isPlain(result) && Array.isArray(result.rows) ? result.rows.filter(isPlain) : [];
    const seed = { rows: rows.length + 3, cols: 8, cells: {}, cellStyles: {}, colWidths: {}, rowHeights: {} };
    BOM_COL_LETTERS.forEach((col, i) => {
      seed.cells[`${col}1`] = BOM_HEADER_TITLES[i];
      seed.cellStyles[`${col}1`] = { bold: true };
      seed.colWidths[col] = BOM_COL_WIDTHS[i];
    });
    rows.forEach((row, i) => {
      const r = i + 2;
      rowFields(row).forEach((v, c) => {
        const s = inert(v);
        if (s) seed.cells[`${BOM_COL_LETTERS[c]}${r}`] = s;
      });
      seed.cellStyles[`F${r}`] = { wrap: true };
      seed.rowHeights[String(r)] = DESCRIPTION_ROW_HEIGHT;
      if (isWebAddress(row.datasheetUrl)) seed.cellStyles[`G${r}`] = { linkUrl: row.datasheetUrl.trim() };
    });
    return seed;
  }

  // ---------------------------------------------------------------------------------------
  // Row style templates

  function templateRows(list) {
    if (!Array.isArray(list)) return [2];
    const rows = [];
    list.forEach((v) => {
      const n = Math.floor(Number(v));
      if (Number.isFinite(n) && n >= 2 && rows.indexOf(n) < 0) rows.push(n);
    });
    rows.sort((a, b) => a - b);
    return rows.length ? rows.slice(0, MAX_BANDS) : [2];
  }

  function extractDataRowTemplate(item, opts) {
    const o = isPlain(opts) ? opts : {};
    const read = item && typeof item.getCellStyle === 'function' ? (ref) => item.getCellStyle(ref) : () => ({});
    const rowBands = templateRows(o.rows).map((r) => {
      const band = {};
      BOM_COL_LETTERS.forEach((col) => {
        const style = read(`${col}${r}`);
        if (!isPlain(style)) return;
        const kept = {};
        Object.keys(style).forEach((k) => { if (k !== 'linkUrl') kept[k] = style[k]; });
        if (Object.keys(kept).length) band[col] = kept;
      });
      return band;
    });
    return { rowBands, dataRowStyles: Object.assign({}, rowBands[0]) };
  }

  function extractRow2Template(item) {
    return extractDataRowTemplate(item, { rows: [2] });
  }

  function applyDataRowTemplate(seed, template) {
    if (!isPlain(seed) || !isPlain(template)) return seed;
    const dataRows = Math.floor(Number(seed.rows)) - 3;
    let bands = Array.isArray(template.rowBands) && template.rowBands.length ? template.rowBands : [template.dataRowStyles];
    bands = bands.map((b) => (isPlain(b) ? b : {}));
    if (!(dataRows > 0)) return seed;
    const out = Object.assign({}, seed, { cellStyles: Object.assign({}, isPlain(seed.cellStyles) ? seed.cellStyles : {}) });
    for (let r = 0; r < dataRows; r += 1) {
      const band = bands[r % bands.length];
      Object.keys(band).forEach((col) => {
        if (!isPlain(band[col])) return;
        const ref = `${col}${r + 2}`;
        const merged = Object.assign({}, band[col], isPlain(out.cellStyles[ref]) ? out.cellStyles[ref] : {});
        if (Object.keys(merged).length) out.cellStyles[ref] = merged;
      });
    }
    return out;
  }

  const api = {
    MODULE_VERSION, buildBomRows, formatBomCsv, bomRowsToSpreadsheetSeed, extractDataRowTemplate,
    extractRow2Template, applyDataRowTemplate, compareRefdesNatural, csvEscape,
    KIND_LABELS, EXCLUDED_KINDS, DEFAULT_DESCRIPTIONS, BOM_HEADER_TITLES, BOM_COL_LETTERS, BOM_COL_WIDTHS,
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else C.schematicBom = api;
})(typeof window !== 'undefined' ? window : globalThis);
