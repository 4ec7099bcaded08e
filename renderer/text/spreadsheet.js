/*
 * The spreadsheet box: C.createSpreadsheet (seeded from `cells`, from `csv` text or from a
 * full seed), the `spreadsheet` item type with its grid fields (cells, rows, cols,
 * cellStyles, colWidths, rowHeights, conditionalRules, merges, freezeRows, freezeCols,
 * namedPorts; the last five kept as they come), C.sanitizeCellStyleEntry, the
 * `editSpreadsheet` undo record (one per cell edit, replayed in place) and the sheet's data
 * flow: its output is the sheet as CSV, or the cell a wire's name (or cell end) names; a wire
 * whose `toSheet` end names a cell sets that cell. Cells hold text; a text starting with "="
 * is a formula on the calculation engine's math.js instance, with A1 references, ranges and
 * SUM, AVERAGE, MIN, MAX ("#CYCLE" for a cycle, "#ERR" for any other failure). The box is a
 * DuzurIzu of kind "spreadsheet": once engaged it takes the arrow keys, typing and Enter.
 * Needs core.js and calc-gutter.js (C.calcEngine); uses C.registerDuzurIzu, C.pushUndo,
 * C.registerUndoType, C.dataFlow, C.markDirty and C.snapshotItem, looked up when used.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TYPE = 'spreadsheet';
  const GRID_FIELDS = ['cells', 'rows', 'cols', 'cellStyles', 'colWidths', 'rowHeights',
    'conditionalRules', 'merges', 'freezeRows', 'freezeCols', 'namedPorts'];
  const KEPT_FIELDS = ['conditionalRules', 'merges', 'freezeRows', 'freezeCols', 'namedPorts'];
  const DEFAULT_ROWS = 20;
  const DEFAULT_COLS = 8;
  const MAX_ROWS = 5000;
  const MAX_COLS = 200;
  const DEFAULT_W = 480;
  const DEFAULT_H = 300;
  const ALIGNS = ['left', 'center', 'right'];
  const REF = /^([A-Za-z]{1,3})([1-9][0-9]*)$/;

  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  // ---------------------------------------------------------------------------------------
  // Pure rules: references

  function colName(index) {
    let n = index + 1;
    let s = '';
    while (n > 0) {
      const r = (n - 1) % 26;
      s = String.fromCharCode(65 + r) + s;
      n = Math.floor((n - 1) / 26);
    }
    return s;
  }

  function colIndex(name) {
    let n = 0;
    for (const ch of String(name).toUpperCase()) n = n * 26 + (ch.charCodeAt(0) - 64);
    return n - 1;
  }

  // "B3" -> { col: 1, row: 2 } (0-based), or null.
  function parseRef(ref) {
    const m = REF.exec(String(ref || '').trim().replace(/\$/g, ''));
    if (!m) return null;
    return { col: colIndex(m[1]), row: Number(m[2]) - 1 };
  }

  const refName = (col, row) => `${colName(col)}${row + 1}`;

  // ---------------------------------------------------------------------------------------
  // Pure rules: CSV (RFC 4180: quoted fields, doubled quotes, CRLF or LF, ragged rows)

  function parseCsv(text) {
    const rows = [];
    let row = [];
    let field = '';
    let quoted = false;
    let i = 0;
    const s = String(text === undefined || text === null ? '' : text);
    const endRow = () => {
      row.push(field);
      rows.push(row);
      row = [];
      field = '';
    };
    while (i < s.length) {
      const ch = s[i];
      if (quoted) {
        if (ch === '"') {
          if (s[i + 1] === '"') {
            field += '"';
            i += 1;
          } else {
            quoted = false;
          }
        } else {
          field += ch;
        }
      } else if (ch === '"' && field === '') {
        quoted = true;
      } else if (ch === ',') {
        row.push(field);
        field = '';
      } else if (ch === '\r' || ch === '\n') {
        endRow();
        if (ch === '\r' && s[i + 1] === '\n') i += 1;
      } else {
        field += ch;
      }
      i += 1;
    }
    if (field !== '' || row.length || quoted) endRow();
    return rows;
  }

  function csvField(text) {
    const s = String(text === undefined || text === null ? '' : text);
    return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
  }

  function toCsv(matrix) {
    return matrix.map((r) => r.map(csvField).join(',')).join('\r\n');
  }

  function cellsFromCsv(text) {
    const cells = {};
    let cols = 0;
    const rows = parseCsv(text);
    rows.forEach((r, ri) => {
      cols = Math.max(cols, r.length);
      r.forEach((v, ci) => {
        if (v !== '') cells[refName(ci, ri)] = v;
      });
    });
    return { cells, rows: rows.length, cols };
  }

  // ---------------------------------------------------------------------------------------
  // Pure rules: cell styles

  const COLOR = /^(#[0-9a-fA-F]{3,8}|(rgb|rgba|hsl|hsla)\(\s*[0-9.,%\s/+-]+\)|[a-zA-Z]{1,30})$/;

  function httpUrl(value) {
    if (typeof value !== 'string') return null;
    const text = value.trim();
    if (!/^https?:\/\//i.test(text)) return null;
    try {
      const url = new global.URL(text);
      return url.protocol === 'http:' || url.protocol === 'https:' ? text : null;
    } catch (err) {
      return null;
    }
  }

  // One cell style cleaned: bold, italic, color, background, align, wrap, linkUrl (http or
  // https only); null when nothing valid is left.
  function sanitizeCellStyleEntry(raw) {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
    const out = {};
    if (raw.bold === true) out.bold = true;
    if (raw.italic === true) out.italic = true;
    ['color', 'background'].forEach((k) => {
      if (typeof raw[k] === 'string' && COLOR.test(raw[k].trim())) out[k] = raw[k].trim();
    });
    if (ALIGNS.indexOf(raw.align) >= 0) out.align = raw.align;
    if (raw.wrap === true) out.wrap = true;
    const link = httpUrl(raw.linkUrl);
    if (link) out.linkUrl = link;
    return Object.keys(out).length ? out : null;
  }

  function sanitizeStyles(table) {
    const out = {};
    if (!table || typeof table !== 'object') return out;
    Object.keys(table).forEach((ref) => {
      const p = parseRef(ref);
      const style = sanitizeCellStyleEntry(table[ref]);
      if (p && style) out[refName(p.col, p.row)] = style;
    });
    return out;
  }

  function sizeTable(table) {
    const out = {};
    if (!table || typeof table !== 'object') return out;
    Object.keys(table).forEach((k) => {
      const v = Number(table[k]);
      if (Number.isFinite(v) && v >= 8 && v <= 2000) out[k] = Math.round(v);
    });
    return out;
  }

  // ---------------------------------------------------------------------------------------
  // Pure rules: the grid model

  const clampInt = (v, lo, hi, dflt) => {
    const n = Math.floor(Number(v));
    return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : dflt;
  };

  // A clean model from any seed: { cells, rows, cols, cellStyles, colWidths, rowHeights, kept }.
  function normalizeSeed(data) {
    const d = data && typeof data === 'object' ? data : {};
    let cells = {};
    let needRows = 0;
    let needCols = 0;
    const take = (ref, text) => {
      const p = parseRef(ref);
      if (!p || p.row >= MAX_ROWS || p.col >= MAX_COLS) return;
      if (text === undefined || text === null) return;
      const s = String(text);
      if (s === '') return;
      cells[refName(p.col, p.row)] = s;
      needRows = Math.max(needRows, p.row + 1);
      needCols = Math.max(needCols, p.col + 1);
    };
    if (typeof d.csv === 'string') {
      const parsed = cellsFromCsv(d.csv);
      Object.keys(parsed.cells).forEach((ref) => take(ref, parsed.cells[ref]));
      needRows = Math.max(needRows, parsed.rows);
      needCols = Math.max(needCols, parsed.cols);
    } else if (d.cells && typeof d.cells === 'object') {
      Object.keys(d.cells).forEach((ref) => take(ref, d.cells[ref]));
    }
    const cellStyles = sanitizeStyles(d.cellStyles);
    Object.keys(cellStyles).forEach((ref) => {
      const p = parseRef(ref);
      needRows = Math.max(needRows, p.row + 1);
      needCols = Math.max(needCols, p.col + 1);
    });
    const model = {
      cells,
      rows: Math.min(MAX_ROWS, Math.max(clampInt(d.rows, 1, MAX_ROWS, DEFAULT_ROWS), needRows)),
      cols: Math.min(MAX_COLS, Math.max(clampInt(d.cols, 1, MAX_COLS, DEFAULT_COLS), needCols)),
      cellStyles,
      colWidths: sizeTable(d.colWidths),
      rowHeights: sizeTable(d.rowHeights),
      kept: {},
    };
    KEPT_FIELDS.forEach((k) => {
      if (d[k] !== undefined && d[k] !== null) model.kept[k] = clone(d[k]);
    });
    cells = null;
    return model;
  }

  // The saved form of a model; `copy` false answers the model's own objects (to read at once).
  function gridFields(model, copy) {
    const take = copy === false ? (v) => v : clone;
    const out = {
      cells: take(model.cells),
      rows: model.rows,
      cols: model.cols,
    };
    if (Object.keys(model.cellStyles).length) out.cellStyles = take(model.cellStyles);
    if (Object.keys(model.colWidths).length) out.colWidths = take(model.colWidths);
    if (Object.keys(model.rowHeights).length) out.rowHeights = take(model.rowHeights);
    KEPT_FIELDS.forEach((k) => {
      if (has(model.kept, k)) out[k] = take(model.kept[k]);
    });
    return out;
  }

  // ---------------------------------------------------------------------------------------
  // Pure rules: formulas

  const CELL_TOKEN = /("(?:[^"\\]|\\.)*")|(?<![A-Za-z0-9_.])(\$?[A-Za-z]{1,3}\$?[1-9][0-9]*)(?::(\$?[A-Za-z]{1,3}\$?[1-9][0-9]*))?(?![A-Za-z0-9_(])/g;

  function numeric(text) {
    if (typeof text !== 'string') return text;
    const t = text.trim();
    if (t === '') return 0;
    const n = Number(t);
    return Number.isFinite(n) ? n : text;
  }

  function flatten(args) {
    const out = [];
    const walk = (v) => {
      if (v && typeof v.toArray === 'function') walk(v.toArray());
      else if (Array.isArray(v)) v.forEach(walk);
      else if (typeof v === 'number' && Number.isFinite(v)) out.push(v);
      else if (typeof v === 'boolean') out.push(v ? 1 : 0);
    };
    walk(Array.prototype.slice.call(args));
    return out;
  }

  const SHEET_FUNCTIONS = {
    SUM() { return flatten(arguments).reduce((a, b) => a + b, 0); },
    AVERAGE() {
      const v = flatten(arguments);
      if (!v.length) throw new Error('AVERAGE of nothing');
      return v.reduce((a, b) => a + b, 0) / v.length;
    },
    MIN() { const v = flatten(arguments); return v.length ? Math.min.apply(null, v) : 0; },
    MAX() { const v = flatten(arguments); return v.length ? Math.max.apply(null, v) : 0; },
  };

  // The references of a formula and its text with ranges turned into names:
  // "=SUM(A1:B2)+c3" -> { expr: "SUM(__R_A1_B2)+C3", refs: [...], ranges: { __R_A1_B2: [...] } }.
  function compileFormula(body) {
    const refs = new Set();
    const ranges = {};
    const expr = String(body).replace(CELL_TOKEN, (all, str, a, b) => {
      if (str) return str;
      const pa = parseRef(a);
      if (!pa) return all;
      if (!b) {
        const name = refName(pa.col, pa.row);
        refs.add(name);
        return name;
      }
      const pb = parseRef(b);
      if (!pb) return all;
      const list = [];
      for (let r = Math.min(pa.row, pb.row); r <= Math.max(pa.row, pb.row); r += 1) {
        for (let c = Math.min(pa.col, pb.col); c <= Math.max(pa.col, pb.col); c += 1) {
          if (list.length < 100000) list.push(refName(c, r));
        }
      }
      list.forEach((ref) => refs.add(ref));
      const name = `__R_${refName(pa.col, pa.row)}_${refName(pb.col, pb.row)}`;
      ranges[name] = list;
      return name;
    });
    return { expr, refs: Array.from(refs), ranges };
  }

  // Every cell's shown text: { ref: { text, value, error } }. `eng` is the calculation
  // engine (null while math.js loads: formulas then show nothing yet).
  function computeSheet(cells, eng) {
    const memo = {};
    const inProgress = new Set();
    const compute = (ref) => {
      if (has(memo, ref)) return memo[ref];
      const raw = has(cells, ref) ? cells[ref] : '';
      if (raw.charAt(0) !== '=') {
        memo[ref] = { text: raw, value: numeric(raw) };
        return memo[ref];
      }
      if (inProgress.has(ref)) return { text: '#CYCLE', error: '#CYCLE' };
      if (!eng) {
        memo[ref] = { text: '', value: 0, pending: true };
        return memo[ref];
      }
      inProgress.add(ref);
      let result;
      try {
        const f = compileFormula(raw.slice(1));
        const scope = eng.newScope();
        Object.keys(SHEET_FUNCTIONS).forEach((k) => scope.set(k, SHEET_FUNCTIONS[k]));
        let failed = null;
        f.refs.forEach((dep) => {
          const v = compute(dep);
          if (v.error && !failed) failed = v.error;
        });
        if (failed) {
          result = { text: failed, error: failed };
        } else {
          f.refs.forEach((dep) => {
            if (!has(f.ranges, dep)) scope.set(dep, compute(dep).value);
          });
          Object.keys(f.ranges).forEach((name) => {
            scope.set(name, f.ranges[name].map((dep) => compute(dep).value));
          });
          const value = eng.evaluate(f.expr, scope);
          if (typeof value === 'function' || value === undefined) throw new Error('no value');
          const text = typeof value === 'string' ? value : eng.format(value);
          result = { text, value: typeof value === 'number' || typeof value === 'string' ? value : text };
        }
      } catch (err) {
        result = { text: '#ERR', error: '#ERR', message: String((err && err.message) || err) };
      }
      inProgress.delete(ref);
      memo[ref] = result;
      return result;
    };
    const out = {};
    Object.keys(cells).forEach((ref) => { out[ref] = compute(ref); });
    return out;
  }

  // ---------------------------------------------------------------------------------------
  // The box

  function engine() {
    return C.calcEngine && C.calcEngine.ready ? C.calcEngine.ready : null;
  }

  function hasFormula(cells) {
    return Object.keys(cells).some((ref) => cells[ref].charAt(0) === '=');
  }

  function markDirty() {
    if (typeof C.markDirty === 'function') C.markDirty();
  }

  function notifyFlow(item) {
    if (C.dataFlow && typeof C.dataFlow.notifyChanged === 'function') C.dataFlow.notifyChanged(item);
  }

  function paintStyle(td, style) {
    td.style.fontWeight = style && style.bold ? 'bold' : '';
    td.style.fontStyle = style && style.italic ? 'italic' : '';
    td.style.color = (style && style.color) || '';
    td.style.background = (style && style.background) || '';
    td.style.textAlign = (style && style.align) || '';
    td.classList.toggle('sheet-wrap', Boolean(style && style.wrap));
  }

  function buildDom(sheet) {
    const { model } = sheet;
    const table = doc.createElement('table');
    table.className = 'sheet-table';
    const head = doc.createElement('tr');
    const corner = doc.createElement('th');
    corner.className = 'sheet-corner';
    head.appendChild(corner);
    for (let c = 0; c < model.cols; c += 1) {
      const th = doc.createElement('th');
      th.className = 'sheet-col-head';
      th.textContent = colName(c);
      const w = model.colWidths[colName(c)];
      if (w) th.style.width = `${w}px`;
      head.appendChild(th);
    }
    table.appendChild(head);
    sheet.tds = {};
    for (let r = 0; r < model.rows; r += 1) {
      const tr = doc.createElement('tr');
      const h = model.rowHeights[String(r + 1)];
      if (h) tr.style.height = `${h}px`;
      const th = doc.createElement('th');
      th.className = 'sheet-row-head';
      th.textContent = String(r + 1);
      tr.appendChild(th);
      for (let c = 0; c < model.cols; c += 1) {
        const td = doc.createElement('td');
        const ref = refName(c, r);
        td.className = 'sheet-cell';
        td.dataset.ref = ref;
        sheet.tds[ref] = td;
        tr.appendChild(td);
      }
      table.appendChild(tr);
    }
    sheet.grid.textContent = '';
    sheet.grid.appendChild(table);
    sheet.editor = null;
  }

  function paintCell(sheet, ref) {
    const td = sheet.tds[ref];
    if (!td || (sheet.editor && sheet.editor.ref === ref)) return;
    const shown = sheet.values[ref];
    const text = shown ? shown.text : '';
    const style = sheet.model.cellStyles[ref];
    td.textContent = '';
    if (style && style.linkUrl && text !== '') {
      const link = doc.createElement('span');
      link.className = 'sheet-link';
      link.title = style.linkUrl;
      link.textContent = text;
      td.appendChild(link);
    } else {
      td.textContent = text;
    }
    td.classList.toggle('sheet-error', Boolean(shown && shown.error));
    td.classList.toggle('sheet-number', Boolean(shown && typeof shown.value === 'number' && text !== ''));
    if (shown && shown.message) td.title = shown.message;
    else td.removeAttribute('title');
    paintStyle(td, style);
  }

  function paintActive(sheet) {
    Object.keys(sheet.tds).forEach((ref) => sheet.tds[ref].classList.toggle('sheet-active', ref === sheet.active));
  }

  const sameShown = (a, b) => a === b || Boolean(a && b && a.text === b.text && a.error === b.error
    && a.message === b.message && typeof a.value === typeof b.value);

  // Computes every cell and paints only those whose shown text, or whose style when `styles`
  // (the styles painted before) is given, changed: one cell edited in a big sheet stays cheap.
  // `changed`: the cells whose text changed; without formulas only they are computed again.
  function recomputeChanged(sheet, styles, changed) {
    const eng = engine();
    const cells = sheet.model.cells;
    const refs = new Set();
    if (changed && sheet.values && !hasFormula(cells)) {
      changed.forEach((ref) => {
        if (has(cells, ref)) sheet.values[ref] = { text: cells[ref], value: numeric(cells[ref]) };
        else delete sheet.values[ref];
        refs.add(ref);
      });
    } else {
      const before = sheet.values || {};
      sheet.values = computeSheet(cells, eng);
      Object.keys(sheet.values).forEach((ref) => { if (!sameShown(before[ref], sheet.values[ref])) refs.add(ref); });
      Object.keys(before).forEach((ref) => { if (!has(sheet.values, ref)) refs.add(ref); });
    }
    if (styles) {
      const now = sheet.model.cellStyles;
      const differs = (ref) => JSON.stringify(styles[ref]) !== JSON.stringify(now[ref]);
      Object.keys(now).forEach((ref) => { if (differs(ref)) refs.add(ref); });
      Object.keys(styles).forEach((ref) => { if (!has(now, ref)) refs.add(ref); });
    }
    refs.forEach((ref) => paintCell(sheet, ref));
    loadEngineFor(sheet, eng);
  }

  function recompute(sheet) {
    const eng = engine();
    sheet.values = computeSheet(sheet.model.cells, eng);
    Object.keys(sheet.tds).forEach((ref) => paintCell(sheet, ref));
    paintActive(sheet);
    loadEngineFor(sheet, eng);
  }

  // Formulas without the engine yet: computed again once it has loaded.
  function loadEngineFor(sheet, eng) {
    if (!eng && hasFormula(sheet.model.cells) && C.calcEngine && typeof C.calcEngine.loadMath === 'function') {
      C.calcEngine.loadMath().then(() => {
        if (!sheet.item.el.isConnected && sheet.item.el.parentNode === null) return;
        recompute(sheet);
        notifyFlow(sheet.item);
      }, (err) => console.warn('Vantrel: the formula engine could not be loaded', err));
    }
  }

  function rebuild(sheet) {
    buildDom(sheet);
    if (!sheet.tds[sheet.active]) sheet.active = 'A1';
    recompute(sheet);
  }

  function shownText(sheet, ref) {
    const v = sheet.values[ref];
    return v ? v.text : '';
  }

  function matrixOf(sheet) {
    let lastRow = -1;
    let lastCol = -1;
    Object.keys(sheet.model.cells).forEach((ref) => {
      const p = parseRef(ref);
      lastRow = Math.max(lastRow, p.row);
      lastCol = Math.max(lastCol, p.col);
    });
    const out = [];
    for (let r = 0; r <= lastRow; r += 1) {
      const row = [];
      for (let c = 0; c <= lastCol; c += 1) row.push(shownText(sheet, refName(c, r)));
      out.push(row);
    }
    return out;
  }

  // Sets one cell's text without history (data flow and replays); grows the grid to hold it.
  function putCell(sheet, ref, text) {
    const p = parseRef(ref);
    if (!p || p.row >= MAX_ROWS || p.col >= MAX_COLS) return false;
    const name = refName(p.col, p.row);
    const value = text === undefined || text === null ? '' : String(text);
    const old = has(sheet.model.cells, name) ? sheet.model.cells[name] : '';
    if (old === value) return false;
    if (value === '') delete sheet.model.cells[name];
    else sheet.model.cells[name] = value;
    if (p.row >= sheet.model.rows || p.col >= sheet.model.cols) {
      sheet.model.rows = Math.max(sheet.model.rows, p.row + 1);
      sheet.model.cols = Math.max(sheet.model.cols, p.col + 1);
      rebuild(sheet);
    } else {
      recomputeChanged(sheet, null, [name]);
    }
    return true;
  }

  function snapshot(item) {
    return typeof C.snapshotItem === 'function' ? C.snapshotItem(item) : null;
  }

  // A user's edit of one cell: one editSpreadsheet record, dirty page, downstream told.
  function editCell(sheet, ref, text) {
    const item = sheet.item;
    const before = snapshot(item);
    if (!putCell(sheet, ref, text)) return false;
    const after = snapshot(item);
    if (before && after && typeof C.pushUndo === 'function') {
      C.pushUndo({ type: 'editSpreadsheet', itemId: item.id, oldSnapshot: before, newSnapshot: after });
    }
    markDirty();
    notifyFlow(item);
    return true;
  }

  // ---------------------------------------------------------------------------------------
  // Keys and pointer

  function moveActive(sheet, dc, dr) {
    const p = parseRef(sheet.active) || { col: 0, row: 0 };
    const col = Math.min(sheet.model.cols - 1, Math.max(0, p.col + dc));
    const row = Math.min(sheet.model.rows - 1, Math.max(0, p.row + dr));
    sheet.active = refName(col, row);
    paintActive(sheet);
    const td = sheet.tds[sheet.active];
    if (td && typeof td.scrollIntoView === 'function') td.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  function focusGrid(sheet) {
    try {
      sheet.grid.focus({ preventScroll: true });
    } catch (err) {
      sheet.grid.focus();
    }
  }

  function closeEditor(sheet, commit, move) {
    const ed = sheet.editor;
    if (!ed) return;
    sheet.editor = null;
    const value = ed.input.value;
    if (ed.input.parentNode) ed.input.parentNode.removeChild(ed.input);
    if (!commit || !editCell(sheet, ed.ref, value)) paintCell(sheet, ed.ref);
    if (move) moveActive(sheet, move[0], move[1]);
    focusGrid(sheet);
  }

  function openEditor(sheet, ref, initial) {
    if (sheet.editor) closeEditor(sheet, true);
    const td = sheet.tds[ref];
    if (!td) return;
    sheet.active = ref;
    paintActive(sheet);
    const input = doc.createElement('input');
    input.type = 'text';
    input.className = 'sheet-editor';
    input.spellcheck = false;
    input.value = initial !== undefined ? initial : (has(sheet.model.cells, ref) ? sheet.model.cells[ref] : '');
    td.textContent = '';
    td.appendChild(input);
    sheet.editor = { ref, input };
    input.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') {
        e.preventDefault();
        closeEditor(sheet, true, [0, e.shiftKey ? -1 : 1]);
      } else if (e.key === 'Tab') {
        e.preventDefault();
        closeEditor(sheet, true, [e.shiftKey ? -1 : 1, 0]);
      } else if (e.key === 'Escape' || e.key === 'Esc') {
        e.preventDefault();
        closeEditor(sheet, false);
      }
    });
    input.addEventListener('blur', () => {
      if (sheet.editor && sheet.editor.input === input) closeEditor(sheet, true);
    });
    input.focus();
    const end = input.value.length;
    try { input.setSelectionRange(end, end); } catch (err) { /* not every input takes a caret */ }
  }

  const ARROWS = { ArrowUp: [0, -1], ArrowDown: [0, 1], ArrowLeft: [-1, 0], ArrowRight: [1, 0] };

  function onGridKey(sheet, e) {
    if (sheet.editor || e.defaultPrevented) return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    if (has(ARROWS, e.key)) {
      moveActive(sheet, ARROWS[e.key][0], ARROWS[e.key][1]);
    } else if (e.key === 'Enter' || e.key === 'F2') {
      openEditor(sheet, sheet.active);
    } else if (e.key === 'Tab') {
      moveActive(sheet, e.shiftKey ? -1 : 1, 0);
    } else if (e.key === 'Delete' || e.key === 'Backspace') {
      editCell(sheet, sheet.active, '');
    } else if (e.key.length === 1) {
      openEditor(sheet, sheet.active, e.key);
    } else {
      return;
    }
    e.preventDefault();
    e.stopPropagation();
  }

  function cellOf(sheet, target) {
    const td = target && target.nodeType === 1 ? target.closest('td.sheet-cell') : null;
    return td && sheet.grid.contains(td) ? td.dataset.ref : null;
  }

  function engaged(sheet) {
    return typeof C.isDuzurIzuEngaged !== 'function' || C.isDuzurIzuEngaged(sheet.item.el);
  }

  function wire(sheet) {
    const { grid } = sheet;
    grid.addEventListener('keydown', (e) => {
      if (e.target === grid) onGridKey(sheet, e);
    });
    grid.addEventListener('pointerdown', (e) => {
      const ref = cellOf(sheet, e.target);
      if (!ref || !engaged(sheet) || (sheet.editor && sheet.editor.ref === ref)) return;
      if (sheet.editor) closeEditor(sheet, true);
      sheet.active = ref;
      paintActive(sheet);
      e.preventDefault();
      focusGrid(sheet);
    });
    grid.addEventListener('dblclick', (e) => {
      const ref = cellOf(sheet, e.target);
      if (ref && engaged(sheet)) openEditor(sheet, ref);
    });
  }

  // Engaging a sheet puts the keys on its grid; releasing it commits an open cell editor.
  const sheetsByEl = new WeakMap();
  global.addEventListener('vantrel-active-duzurizu-change', (e) => {
    const d = e.detail || {};
    const next = d.next ? sheetsByEl.get(d.next.wrapperEl) : null;
    const prev = d.prev ? sheetsByEl.get(d.prev.wrapperEl) : null;
    if (prev && prev !== next && prev.editor) closeEditor(prev, true);
    if (!next) return;
    focusGrid(next);
    // The press that engaged the box may move the focus after this; take it back then.
    global.setTimeout(() => {
      if (!next.editor && C.isDuzurIzuEngaged(next.item.el) && doc.activeElement !== next.grid) focusGrid(next);
    }, 0);
  });

  // With nothing focused, the engaged sheet still takes the keys.
  doc.addEventListener('keydown', (e) => {
    const active = C.activeDuzurIzu;
    const sheet = active ? sheetsByEl.get(active.wrapperEl) : null;
    if (!sheet) return;
    if (e.target === doc.body || e.target === doc.documentElement || e.target === doc) onGridKey(sheet, e);
  });

  // ---------------------------------------------------------------------------------------
  // Item records

  const sheets = new WeakMap();

  function makeSheet(x, y, w, h, data, id) {
    const el = C.createSelectableWrapper(x, y, w > 0 ? w : DEFAULT_W, h > 0 ? h : DEFAULT_H);
    el.classList.add('spreadsheet-wrapper');
    const grid = doc.createElement('div');
    grid.className = 'sheet-grid';
    grid.tabIndex = -1;
    el.appendChild(grid);
    if (C.dom && C.dom.fileLayer) C.dom.fileLayer.appendChild(el);
    const item = C.registerSelectable(el, TYPE, {}, id);
    const sheet = { item, grid, model: normalizeSeed(data), values: {}, tds: {}, active: 'A1', editor: null };
    sheets.set(item, sheet);
    sheetsByEl.set(el, sheet);
    item.applySheetSnapshot = (body) => {
      if (sheet.editor) closeEditor(sheet, false);
      const before = sheet.model;
      sheet.model = normalizeSeed(body);
      // The same grid: only the cells that changed are painted again.
      const shape = (m) => JSON.stringify([m.rows, m.cols, m.colWidths, m.rowHeights]);
      if (sheet.grid.firstChild && shape(before) === shape(sheet.model)) {
        const now = sheet.model.cells;
        const changed = Object.keys(now).filter((ref) => before.cells[ref] !== now[ref]);
        Object.keys(before.cells).forEach((ref) => { if (!has(now, ref)) changed.push(ref); });
        recomputeChanged(sheet, before.cellStyles, changed);
      } else rebuild(sheet);
      notifyFlow(item);
    };
    item.getCellStyle = (ref) => {
      const p = parseRef(ref);
      const style = p ? sheet.model.cellStyles[refName(p.col, p.row)] : null;
      return style ? clone(style) : {};
    };
    item.getCellText = (ref) => {
      const p = parseRef(ref);
      const name = p ? refName(p.col, p.row) : '';
      return has(sheet.model.cells, name) ? sheet.model.cells[name] : '';
    };
    item.getCellValue = (ref) => {
      const p = parseRef(ref);
      return p ? shownText(sheet, refName(p.col, p.row)) : '';
    };
    item.setCell = (ref, text) => editCell(sheet, ref, text);
    item.toCsv = () => toCsv(matrixOf(sheet));
    item.getGridFields = () => gridFields(sheet.model);
    // The grid as it stands, not copied: for reading or writing out at once, never to keep.
    item.peekGridFields = () => gridFields(sheet.model, false);
    rebuild(sheet);
    wire(sheet);
    const unregister = typeof C.registerDuzurIzu === 'function'
      ? C.registerDuzurIzu(el, { kind: 'spreadsheet', item, interior: ['.sheet-grid'] })
      : null;
    sheet.unregister = typeof unregister === 'function' ? unregister : null;
    return item;
  }

  function createSpreadsheet(x, y, w, h, data, id) {
    const item = makeSheet(Number(x) || 0, Number(y) || 0, Number(w) || 0, Number(h) || 0, data, id);
    if (typeof C.pushUndo === 'function' && typeof C.snapshotItem === 'function') {
      C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    }
    markDirty();
    return item;
  }

  // ---------------------------------------------------------------------------------------
  // Data flow

  // The output: the cell the port names (a reference, or the name of this sheet's wire with a
  // cell end), else the sheet as CSV.
  function output(item, port) {
    const sheet = sheets.get(item);
    if (!sheet) return '';
    const name = typeof port === 'string' ? port.trim() : '';
    const direct = parseRef(name);
    if (direct) return shownText(sheet, refName(direct.col, direct.row));
    if (name) {
      const conn = (C.state.connections || []).find((c) => c.fromId === item.id && c.name === name
        && c.fromSheet && parseRef(c.fromSheet.ref));
      if (conn) {
        const p = parseRef(conn.fromSheet.ref);
        return shownText(sheet, refName(p.col, p.row));
      }
    }
    return toCsv(matrixOf(sheet));
  }

  function onUpstreamChanged(item, info) {
    const sheet = sheets.get(item);
    const conn = info && info.conn;
    if (!sheet || !conn || !conn.toSheet || conn.toId !== item.id) return;
    const p = parseRef(conn.toSheet.ref);
    const source = info.sourceItem;
    if (!p || !source || !C.dataFlow) return;
    const port = C.dataFlow.isPortAware(source) && typeof conn.name === 'string' ? conn.name : '';
    if (putCell(sheet, refName(p.col, p.row), C.dataFlow.getItemOutput(source, port))) {
      markDirty();
      notifyFlow(item);
    }
  }

  // ---------------------------------------------------------------------------------------
  // Undo: replayed in place, so an engaged box stays engaged

  async function replaySnapshot(record, which) {
    const snap = record && record[which];
    if (!snap) return;
    const item = C.findItemById(record.itemId);
    if (item && typeof item.applySheetSnapshot === 'function') {
      item.applySheetSnapshot(snap);
      markDirty();
      return;
    }
    if (item) C.removeItemFromScene(item);
    await C.recreateItem(snap);
  }

  const halves = {
    undo: (r) => replaySnapshot(r, 'oldSnapshot'),
    redo: (r) => replaySnapshot(r, 'newSnapshot'),
  };
  if (typeof C.registerUndoType === 'function') C.registerUndoType('editSpreadsheet', halves);
  else if (C.undoExtensions) {
    C.undoExtensions.undo.editSpreadsheet = halves.undo;
    C.undoExtensions.redo.editSpreadsheet = halves.redo;
  }

  // ---------------------------------------------------------------------------------------
  // Registration

  C.registerItemType(TYPE, {
    minSize: { w: 160, h: 80 },
    serialize(item, entry) {
      const sheet = sheets.get(item);
      if (!sheet) return;
      const fields = gridFields(sheet.model);
      GRID_FIELDS.forEach((k) => {
        if (has(fields, k)) entry[k] = fields[k];
      });
    },
    deserialize(entry) {
      return makeSheet(entry.x, entry.y, entry.w, entry.h, entry, entry.id);
    },
    cleanup(item) {
      const sheet = sheets.get(item);
      if (sheet && sheet.unregister) sheet.unregister();
      sheets.delete(item);
    },
    onUpstreamChanged,
  });
  if (typeof C.registerItemOutput === 'function') C.registerItemOutput(TYPE, output, { portAware: true });

  C.createSpreadsheet = createSpreadsheet;
  C.sanitizeCellStyleEntry = sanitizeCellStyleEntry;

  C._spreadsheet = {
    colName, colIndex, parseRef, parseCsv, toCsv, cellsFromCsv, compileFormula, computeSheet,
    normalizeSeed, gridFields, GRID_FIELDS,
  };
})(window.Vantrel, window);
