/*
 * The statistics box: C.statsBox ({parseNumber (the decision matrix's), computeStats,
 * formatStat, tokenizeText, deriveInboundNumbers}) and C.createStatsBox, a DuzurIzu of kind
 * "stats" (interior ".stats-data") with an editable list of numbers kept as typed and a
 * live summary of nine statistics. A data-flow source (a statistic by port, else the mean)
 * and sink (`onUpstreamChanged`: wired values replace the list), and the "stats" inspector.
 * Editing numbers records no undo; creation and deletion do.
 * Needs core.js, core-items.js, core-undo.js, duzurizu-box.js (C.duzurizuBox.mount) and
 * decision-matrix.js (loaded before it); uses C.dataFlow and C.registerInspector when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TYPE = 'stats';
  const DEFAULT_SIZE = { w: 420, h: 320 };
  const MIN_SIZE = { w: 280, h: 160 };
  const ROWS = [['Count', 'count'], ['Sum', 'sum'], ['Mean', 'mean'], ['Median', 'median'], ['Min', 'min'],
    ['Max', 'max'], ['Range', 'range'], ['Variance', 'variance'], ['Std Dev', 'stddev']];
  const KEYS = ROWS.map((r) => r[1]);

  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);

  // ---------------------------------------------------------------------------------------
  // Pure rules

  // One reading of a typed number for both boxes: the decision matrix's (loaded first).
  const parseNumber = C.decisionMatrix.parseNumber;

  const isNumber = (text) => Number.isFinite(parseNumber(text));

  function computeStats(list) {
    const src = Array.isArray(list) ? list : [];
    const values = new Float64Array(src.length);
    let n = 0;
    let sum = 0;
    let min = Infinity;
    let max = -Infinity;
    for (let i = 0; i < src.length; i += 1) {
      const v = parseNumber(src[i]);
      if (!Number.isFinite(v)) continue;
      values[n] = v;
      n += 1;
      sum += v;
      if (v < min) min = v;
      if (v > max) max = v;
    }
    const out = { count: n, sum: NaN, mean: NaN, median: NaN, min: NaN, max: NaN, range: NaN, variance: NaN, stddev: NaN };
    if (!n) return out;
    const mean = sum / n;
    const sorted = values.subarray(0, n).sort();
    const mid = n >> 1;
    out.sum = sum;
    out.mean = mean;
    out.median = n % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    out.min = min;
    out.max = max;
    out.range = max - min;
    if (n >= 2) {
      let sq = 0;
      for (let i = 0; i < n; i += 1) sq += (sorted[i] - mean) * (sorted[i] - mean);
      out.variance = sq / n;
      out.stddev = Math.sqrt(out.variance);
    }
    return out;
  }

  // Ten decimal places at most, rounded on the decimal digits (toFixed) rather than by scaling:
  // v * 1e10 loses digits past 2^53, which printed 123456789.123 as 123456789.12299998. The
  // nearest double to the rounded text prints in its shortest form, so no float noise shows.
  // From 1e21 on toFixed writes the exponent form itself; -0 prints as "0".
  const STAT_DIGITS = 10;
  function formatStat(v) {
    if (typeof v !== 'number' || !Number.isFinite(v)) return '';
    if (Math.abs(v) >= 1e21) return String(v);
    const rounded = Number(v.toFixed(STAT_DIGITS));
    return String(rounded === 0 ? 0 : rounded);
  }

  const formatRow = (key, stats) => (key === 'count' ? String(stats.count || 0) : formatStat(stats[key]));

  // The numbers of a typed or pasted text, each kept as typed.
  function tokenizeText(text) {
    const out = [];
    String(text === undefined || text === null ? '' : text).trim().split(/\r\n|\r|\n/).forEach((line) => {
      const t = line.trim();
      if (!t) return;
      if (isNumber(t)) {
        out.push(t);
        return;
      }
      t.split(/[\s,]+/).forEach((piece) => { if (piece && isNumber(piece)) out.push(piece); });
    });
    return out;
  }

  // Wired values in connection order: a number is one entry; a text holding "|" or "," is
  // split at them; pieces that are numbers are kept as typed.
  function deriveInboundNumbers(values) {
    const out = [];
    (Array.isArray(values) ? values : []).forEach((v) => {
      if (v === null || v === undefined || v === '') return;
      if (typeof v === 'number') {
        if (Number.isFinite(v)) out.push(String(v));
        return;
      }
      const text = String(v);
      const pieces = /[|,]/.test(text) ? text.split(/\s*[|,]\s*/) : [text];
      pieces.forEach((p) => {
        const t = p.trim();
        if (t && isNumber(t)) out.push(t);
      });
    });
    return out;
  }

  function statsOutput(stats, port) {
    const p = String(port === undefined || port === null ? '' : port).trim().toLowerCase();
    return KEYS.indexOf(p) >= 0 ? stats[p] : stats.mean;
  }

  // ---------------------------------------------------------------------------------------
  // The box

  function el(tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function notify(item) {
    const df = C.dataFlow;
    if (df && typeof df.notifyChanged === 'function') df.notifyChanged(item);
  }

  const stop = (e) => e.stopPropagation();

  function showStats(item) {
    item.stats = computeStats(item.numbers);
    item.statsValues.forEach((cell, key) => { cell.textContent = formatRow(key, item.stats); });
  }

  function markRow(row, text) {
    const t = String(text);
    row.classList.toggle('stats-data-row-invalid', t.trim() !== '' && !isNumber(t));
  }

  function focusEntry(item, index, atEnd) {
    const inputs = item.statsData.querySelectorAll('.stats-data-row input');
    const input = inputs[Math.max(0, Math.min(index, inputs.length - 1))];
    if (!input) return;
    input.focus();
    if (atEnd) {
      const n = input.value.length;
      try { input.setSelectionRange(n, n); } catch (err) { /* not a text input */ }
    }
  }

  function rebuildRows(item) {
    const host = item.statsData;
    host.textContent = '';
    if (!item.numbers.length) item.numbers.push('');
    item.numbers.forEach((text, i) => {
      const row = el('div', 'stats-data-row');
      const input = el('input');
      input.type = 'text';
      input.value = text;
      markRow(row, text);
      ['pointerdown', 'mousedown', 'click', 'dblclick'].forEach((type) => input.addEventListener(type, stop));
      input.addEventListener('input', () => {
        item.numbers[i] = input.value;
        markRow(row, input.value);
        showStats(item);
        notify(item);
        C.markDirty();
      });
      input.addEventListener('blur', () => markRow(row, input.value));
      input.addEventListener('keydown', (e) => onKey(item, i, input, e));
      row.appendChild(input);
      host.appendChild(row);
    });
    const add = el('div', 'stats-add-row', '+ add a number');
    add.title = 'Click to append a new line';
    ['pointerdown', 'mousedown', 'dblclick'].forEach((type) => add.addEventListener(type, stop));
    add.addEventListener('click', (e) => {
      e.stopPropagation();
      item.numbers.push('');
      rebuildRows(item);
      showStats(item);
      C.markDirty();
      focusEntry(item, item.numbers.length - 1, false);
    });
    host.appendChild(add);
  }

  function onKey(item, i, input, e) {
    const list = item.numbers;
    if (e.key === 'Enter') {
      e.preventDefault();
      list.splice(i + 1, 0, '');
      rebuildRows(item);
      showStats(item);
      C.markDirty();
      focusEntry(item, i + 1, false);
    } else if (e.key === 'Backspace' && input.value === '' && list.length > 1) {
      e.preventDefault();
      list.splice(i, 1);
      rebuildRows(item);
      showStats(item);
      notify(item);
      C.markDirty();
      focusEntry(item, i > 0 ? i - 1 : 0, true);
    } else if (e.key === 'ArrowDown' && i < list.length - 1) {
      e.preventDefault();
      rebuildRows(item);
      focusEntry(item, i + 1, false);
    } else if (e.key === 'ArrowUp' && i > 0) {
      e.preventDefault();
      rebuildRows(item);
      focusEntry(item, i - 1, false);
    }
  }

  function sizeOr(v, min, def) {
    const n = Number(v);
    return Number.isFinite(n) && n >= min ? n : def;
  }

  const asTexts = (list) => list.map((v) => (v === null || v === undefined ? '' : String(v)));

  function create(x, y, w, h, numbers, id, restoring) {
    const box = C.duzurizuBox;
    if (!box || typeof box.mount !== 'function') throw new Error('Vantrel: the statistics box needs the box base');
    const item = box.mount({
      type: TYPE,
      kind: TYPE,
      x,
      y,
      w: sizeOr(w, MIN_SIZE.w, DEFAULT_SIZE.w),
      h: sizeOr(h, MIN_SIZE.h, DEFAULT_SIZE.h),
      id,
      restoring,
      noCreateRecord: true,
      interior: ['.stats-data'],
      build(it, body) {
        const layout = el('div', 'stats-layout');
        it.statsData = el('div', 'stats-data');
        const summary = el('div', 'stats-summary');
        it.statsValues = new Map();
        ROWS.forEach(([label, key]) => {
          const row = el('div', 'stats-summary-row');
          const value = el('span', 'stats-summary-value');
          row.append(el('span', 'stats-summary-label', label), value);
          summary.appendChild(row);
          it.statsValues.set(key, value);
        });
        layout.append(it.statsData, summary);
        body.appendChild(layout);
      },
    });
    item.numbers = asTexts(numbers);
    rebuildRows(item);
    showStats(item);
    item.getNumbers = () => item.numbers.slice();
    item.getStats = () => Object.assign({}, item.stats);
    item.setNumbers = (list) => {
      item.numbers = asTexts(Array.isArray(list) ? list : []);
      rebuildRows(item);
      showStats(item);
      notify(item);
      C.markDirty();
    };
    item.refreshStats = () => {
      rebuildRows(item);
      showStats(item);
    };
    if (!restoring && !C.state.isUndoRedoing) C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    return item;
  }

  C.createStatsBox = function createStatsBox(x, y, w, h, opts, id) {
    const o = opts && typeof opts === 'object' ? opts : {};
    const list = Array.isArray(o.numbers) && o.numbers.length ? o.numbers : tokenizeText(o.csvSeed);
    return create(x, y, w, h, list, id, false);
  };

  C.registerItemType(TYPE, {
    freeResize: true,
    minSize: MIN_SIZE,
    serialize(item, entry) {
      entry.numbers = Array.isArray(item.numbers) ? item.numbers.slice() : [];
    },
    deserialize(entry) {
      return create(entry.x, entry.y, entry.w, entry.h, Array.isArray(entry.numbers) ? entry.numbers : [], entry.id, true);
    },
    cleanup(item) {
      if (C.duzurizuBox) C.duzurizuBox.release(item);
    },
    onUpstreamChanged(item) {
      const df = C.dataFlow;
      const inbound = df && typeof df.getInboundValues === 'function' ? df.getInboundValues(item.id) : [];
      if (!inbound.length) return;
      item.numbers = deriveInboundNumbers(inbound.map((v) => (typeof v.valueRaw === 'number' || typeof v.valueRaw === 'string' ? v.valueRaw : v.value)));
      rebuildRows(item);
      showStats(item);
      notify(item);
    },
  });

  C.registerItemOutput(TYPE, (item, port) => statsOutput(item.stats || computeStats(item.numbers), port), { portAware: true });

  // ---------------------------------------------------------------------------------------
  // The inspector

  const readouts = new WeakMap();

  function syncReadouts(ctx, body) {
    const cells = readouts.get(body);
    const item = ctx && ctx.item;
    if (!cells || !item || item.type !== TYPE) return;
    const stats = item.stats || computeStats(item.numbers);
    cells.forEach((cell, key) => { cell.textContent = formatRow(key, stats); });
  }

  if (fn('registerInspector')) {
    C.registerInspector(TYPE, {
      buildBody(ctx, body) {
        const cells = new Map();
        ROWS.forEach(([label, key]) => {
          const r = el('div', 'ts-row stats-insp-row');
          const value = el('span', 'stats-insp-value');
          r.append(el('span', 'ts-label', label), value);
          body.appendChild(r);
          cells.set(key, value);
        });
        readouts.set(body, cells);
        syncReadouts(ctx, body);
      },
      syncBody: syncReadouts,
    });
  }

  C.statsBox = { parseNumber, computeStats, formatStat, tokenizeText, deriveInboundNumbers };
  C._statsBox = { statsOutput, formatRow, ROWS };
})(window.Vantrel, window);
