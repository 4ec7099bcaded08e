/*
 * The decision matrix: C.decisionMatrix ({parseNumber, computeMatrix, defaultState,
 * cloneState, normalizeColumn}) and C.createDecisionMatrix, a DuzurIzu of kind
 * "decisionmatrix" (interior ".dm-grid-host" and ".dm-footer") holding a grid of options by
 * weighted criteria with live totals, a ranking footer, one `editDecisionMatrix` record per
 * focus of a cell and per structural edit, a port-aware data-flow output in full precision,
 * the record API and the "decisionmatrix" inspector.
 * Matrix states come from page files: ids are kept only when they are unique non-empty
 * strings (else fresh ids, their scores moved along); scores are read and written as own
 * properties only, so no id reaches an object's prototype.
 * Needs core.js, core-items.js, core-undo.js and duzurizu-box.js (C.duzurizuBox.mount); uses
 * C.dataFlow, C.registerInspector, C.isDuzurIzuEngaged and C.setActiveDuzurIzu, looked up at
 * the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TYPE = 'decisionmatrix';
  const RECORD = 'editDecisionMatrix';
  const DEFAULT_SIZE = { w: 560, h: 280 };
  const MIN_SIZE = { w: 360, h: 180 };
  const NORM_MODES = ['raw', '01', 'zscore'];
  const TIE_RULES = ['first', 'name', 'weight'];
  const STATE_KEYS = ['criteria', 'options', 'normMode', 'tieBreak'];
  const NUMBER = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;

  const has = (o, k) => Boolean(o) && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);

  // ---------------------------------------------------------------------------------------
  // Pure rules

  // A typed score or weight as a number, else NaN: one trailing comma allowed, then only a
  // signed decimal with an optional exponent.
  function parseNumber(value) {
    if (value === null || value === undefined) return NaN;
    if (typeof value === 'number') return Number.isFinite(value) ? value : NaN;
    let s = String(value).trim();
    if (s.endsWith(',')) s = s.slice(0, -1).trim();
    return s !== '' && NUMBER.test(s) ? Number(s) : NaN;
  }

  let idSeq = 0;
  function freshId(prefix) {
    idSeq += 1;
    return `${prefix}${Date.now().toString(36)}${idSeq.toString(36)}`;
  }

  function setOwn(map, key, value) {
    Object.defineProperty(map, key, { value, writable: true, enumerable: true, configurable: true });
  }

  const scoreOf = (option, id) => (has(option.scores, id) && typeof option.scores[id] === 'string' ? option.scores[id] : '');
  const weightOf = (c) => (typeof c.weight === 'number' && Number.isFinite(c.weight) ? c.weight : 0);
  const normModeOf = (m) => (NORM_MODES.indexOf(m) >= 0 ? m : 'raw');
  const tieRuleOf = (t) => (TIE_RULES.indexOf(t) >= 0 ? t : 'first');

  function defaultState() {
    const criteria = [['Cost', 3], ['Quality', 5], ['Speed', 2]].map(([name, weight]) => ({ id: freshId('c'), name, weight }));
    const rows = [['Option A', [3, 5, 2]], ['Option B', [5, 3, 4]], ['Option C', [4, 4, 5]]];
    const options = rows.map(([name, scores]) => {
      const map = {};
      criteria.forEach((c, i) => setOwn(map, c.id, String(scores[i])));
      return { id: freshId('o'), name, scores: map };
    });
    return { criteria, options, normMode: 'raw', tieBreak: 'first' };
  }

  function readWeight(w) {
    if (typeof w === 'number') return Number.isFinite(w) ? w : 0;
    if (typeof w === 'string') {
      const n = parseNumber(w);
      return Number.isFinite(n) ? n : w;
    }
    return 1;
  }

  const scoreText = (v) => {
    if (typeof v === 'string') return v;
    if (typeof v === 'number' && Number.isFinite(v)) return String(v);
    return '';
  };

  // A clean state from anything (a page file, options, a snapshot): unique ids, text scores
  // keyed by the final criterion ids; the default state when criteria or options are empty.
  function cloneState(raw) {
    const src = isPlain(raw) ? raw : {};
    const seen = new Set();
    const keepId = (id, prefix) => {
      const ok = typeof id === 'string' && id !== '' && !seen.has(id);
      const out = ok ? id : freshId(prefix);
      seen.add(out);
      return out;
    };
    const critSrc = (Array.isArray(src.criteria) ? src.criteria : []).filter(isPlain);
    const criteria = critSrc.map((c) => ({
      id: keepId(c.id, 'c'),
      name: typeof c.name === 'string' ? c.name : '',
      weight: readWeight(c.weight),
    }));
    const options = (Array.isArray(src.options) ? src.options : []).filter(isPlain).map((o) => {
      const map = {};
      criteria.forEach((c, i) => {
        const oldId = critSrc[i].id;
        setOwn(map, c.id, typeof oldId === 'string' && has(o.scores, oldId) ? scoreText(o.scores[oldId]) : '');
      });
      return { id: keepId(o.id, 'o'), name: typeof o.name === 'string' ? o.name : '', scores: map };
    });
    if (!criteria.length || !options.length) return defaultState();
    return { criteria, options, normMode: normModeOf(src.normMode), tieBreak: tieRuleOf(src.tieBreak) };
  }

  function normalizeColumn(values, mode) {
    const list = Array.from(values || [], (v) => (typeof v === 'number' ? v : NaN));
    const nums = list.filter((v) => Number.isFinite(v));
    if (!nums.length || mode === 'raw' || NORM_MODES.indexOf(mode) < 0) return list;
    if (mode === '01') {
      const min = Math.min(...nums);
      const max = Math.max(...nums);
      return list.map((v) => (Number.isFinite(v) ? (max === min ? 1 : (v - min) / (max - min)) : v));
    }
    const mean = nums.reduce((a, b) => a + b, 0) / nums.length;
    const sd = Math.sqrt(nums.reduce((a, b) => a + (b - mean) * (b - mean), 0) / nums.length);
    return list.map((v) => (Number.isFinite(v) ? (sd === 0 ? 0 : (v - mean) / sd) : v));
  }

  function decidingIndex(criteria) {
    let best = -1;
    let at = 0;
    criteria.forEach((c, i) => {
      if (typeof c.weight === 'number' && Number.isFinite(c.weight) && (best < 0 || c.weight > criteria[best].weight)) best = i;
    });
    if (best >= 0) at = best;
    return at;
  }

  function computeMatrix(state) {
    const s = isPlain(state) ? state : {};
    const criteria = Array.isArray(s.criteria) ? s.criteria : [];
    const options = Array.isArray(s.options) ? s.options : [];
    const mode = normModeOf(s.normMode);
    const colNorm = criteria.map((c) => normalizeColumn(options.map((o) => parseNumber(scoreOf(o, c.id))), mode));
    const entries = options.map((o, row) => {
      const parts = criteria.map((c, ci) => colNorm[ci][row]);
      let total = 0;
      parts.forEach((p, ci) => { if (Number.isFinite(p)) total += p * weightOf(criteria[ci]); });
      return { id: o.id, name: o.name, row, parts, total };
    });
    const rule = tieRuleOf(s.tieBreak);
    const decider = decidingIndex(criteria);
    const ranked = entries.slice().sort((a, b) => {
      if (a.total !== b.total) return b.total - a.total;
      if (rule === 'name') {
        const byName = String(a.name).localeCompare(String(b.name));
        if (byName) return byName;
      } else if (rule === 'weight') {
        const pa = a.parts[decider];
        const pb = b.parts[decider];
        if (Number.isFinite(pa) && Number.isFinite(pb) && pa !== pb) return pb - pa;
      }
      return a.row - b.row;
    });
    return { ranked, winner: ranked.length ? ranked[0] : null, colNorm };
  }

  // Two decimals, or the integer when the value is within 1e-9 of one; empty for non-numbers.
  function formatNumber(v) {
    if (typeof v !== 'number' || !Number.isFinite(v)) return '';
    const r = Math.round(v);
    return Math.abs(v - r) < 1e-9 ? String(r) : v.toFixed(2);
  }

  function footerText(result) {
    if (!result.winner) return 'No options';
    const w = result.winner;
    const ranking = result.ranked.map((e, i) => `${i + 1}. ${e.name || '?'} ${formatNumber(e.total)}`).join('   ');
    return `Winner: ${w.name || '(unnamed)'} (${formatNumber(w.total)})  \u2014  ${ranking}`;
  }

  const fullText = (v) => (typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

  function matrixOutput(state, port) {
    const p = String(port === undefined || port === null ? '' : port).trim();
    const result = computeMatrix(state);
    const lower = p.toLowerCase();
    if (p === '' || lower === 'totals' || lower === 'total') {
      const byRow = result.ranked.slice().sort((a, b) => a.row - b.row);
      return byRow.map((e) => fullText(e.total)).join('|');
    }
    if (lower.startsWith('option:')) {
      const id = p.slice('option:'.length);
      const entry = result.ranked.find((e) => e.id === id);
      return entry ? entry.parts.map(fullText).join('|') : '';
    }
    return '';
  }

  const stateKeyText = (s) => JSON.stringify(STATE_KEYS.map((k) => s[k]));

  // ---------------------------------------------------------------------------------------
  // The grid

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

  function pushEdit(item, oldSnapshot) {
    if (C.state.isUndoRedoing) return;
    C.pushUndo({ type: RECORD, oldSnapshot, newSnapshot: C.snapshotItem(item) });
  }

  // Totals, the winner's row and the footer, without touching the inputs.
  function repaint(item) {
    const result = computeMatrix(item.state);
    const winnerId = result.winner ? result.winner.id : null;
    const totals = new Map(result.ranked.map((e) => [e.id, e.total]));
    item.dmGrid.querySelectorAll('tr[data-option]').forEach((tr) => {
      const id = tr.dataset.option;
      tr.classList.toggle('dm-winner-row', id === winnerId);
      const cell = tr.querySelector('.dm-total');
      if (cell) cell.textContent = formatNumber(totals.get(id));
    });
    item.dmFooter.textContent = footerText(result);
  }

  function structural(item, change) {
    const before = C.snapshotItem(item);
    if (change(item.state) === false) return false;
    rebuild(item);
    notify(item);
    pushEdit(item, before);
    C.markDirty();
    return true;
  }

  // Every input of the grid: presses stay in the cell, focus marks the undo point, each
  // keystroke updates the state, leaving records one step when something changed.
  function wireInput(item, input, onType, onLeave) {
    ['pointerdown', 'mousedown', 'click', 'dblclick'].forEach((type) => input.addEventListener(type, (e) => e.stopPropagation()));
    input.addEventListener('focus', () => { item.dmFocusSnapshot = C.snapshotItem(item); });
    input.addEventListener('input', () => {
      onType(input.value);
      repaint(item);
      notify(item);
      C.markDirty();
    });
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        input.blur();
      }
    });
    input.addEventListener('blur', () => {
      if (onLeave) onLeave();
      const before = item.dmFocusSnapshot;
      item.dmFocusSnapshot = null;
      if (before && stateKeyText(before) !== stateKeyText(item.state)) pushEdit(item, before);
    });
  }

  function textInput(className, value, title) {
    const input = el('input', className);
    input.type = 'text';
    input.value = value;
    if (title) input.title = title;
    return input;
  }

  // `label` is a word, or an icon (then the title names the button).
  function button(className, label, title, onClick) {
    const b = el('button', className, typeof label === 'string' ? label : undefined);
    b.type = 'button';
    if (typeof label !== 'string') {
      b.appendChild(label);
      if (title) b.setAttribute('aria-label', title);
    }
    if (title) b.title = title;
    ['pointerdown', 'mousedown', 'dblclick'].forEach((type) => b.addEventListener(type, (e) => e.stopPropagation()));
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      onClick();
    });
    return b;
  }

  const weightText = (w) => (typeof w === 'number' ? String(w) : String(w));

  function rebuild(item) {
    const host = item.dmGrid;
    const s = item.state;
    host.textContent = '';
    const table = el('table', 'dm-table');
    const head = el('tr', 'dm-head');
    head.appendChild(el('th', 'dm-head-label', 'Option'));
    s.criteria.forEach((c) => {
      const th = el('th', 'dm-crit');
      const name = textInput('dm-crit-name', c.name);
      wireInput(item, name, (v) => { c.name = v; });
      const weight = textInput('dm-weight', weightText(c.weight), 'Weight');
      wireInput(item, weight, (v) => {
        const n = parseNumber(v);
        c.weight = Number.isFinite(n) ? n : v;
      }, () => {
        const n = parseNumber(c.weight);
        if (Number.isFinite(n)) c.weight = n;
      });
      th.append(name, el('span', 'dm-w', 'w'), weight, button('dm-remove icon-btn', C.icon('x'), 'Remove criterion', () => {
        structural(item, (st) => {
          if (st.criteria.length <= 1) return false;
          st.criteria = st.criteria.filter((x) => x !== c);
          st.options.forEach((o) => { if (has(o.scores, c.id)) delete o.scores[c.id]; });
          return true;
        });
      }));
      head.appendChild(th);
    });
    const addCol = el('th', 'dm-add-col');
    addCol.appendChild(button('dm-add dm-add-criterion', '+ criterion', '', () => {
      structural(item, (st) => {
        const c = { id: freshId('c'), name: 'Criterion', weight: 1 };
        st.criteria.push(c);
        st.options.forEach((o) => setOwn(o.scores, c.id, ''));
        return true;
      });
    }));
    head.append(addCol, el('th', 'dm-head-label', 'Total'));
    table.appendChild(head);
    s.options.forEach((o) => {
      const tr = el('tr', 'dm-row');
      tr.dataset.option = o.id;
      const nameCell = el('td', 'dm-opt');
      const name = textInput('dm-opt-name', o.name);
      wireInput(item, name, (v) => { o.name = v; });
      nameCell.append(name, button('dm-remove icon-btn', C.icon('x'), 'Remove option', () => {
        structural(item, (st) => {
          if (st.options.length <= 1) return false;
          st.options = st.options.filter((x) => x !== o);
          return true;
        });
      }));
      tr.appendChild(nameCell);
      s.criteria.forEach((c) => {
        const td = el('td', 'dm-cell');
        const score = textInput('dm-score', scoreOf(o, c.id));
        const mark = () => {
          const v = scoreOf(o, c.id);
          score.classList.toggle('dm-invalid', v.trim() !== '' && !Number.isFinite(parseNumber(v)));
        };
        mark();
        wireInput(item, score, (v) => {
          setOwn(o.scores, c.id, v);
          mark();
        });
        td.appendChild(score);
        tr.appendChild(td);
      });
      tr.append(el('td', 'dm-spacer'), el('td', 'dm-total'));
      table.appendChild(tr);
    });
    const last = el('tr', 'dm-add-row');
    const td = el('td', 'dm-add-cell');
    td.colSpan = s.criteria.length + 3;
    td.appendChild(button('dm-add dm-add-option', '+ option', '', () => {
      structural(item, (st) => {
        const map = {};
        st.criteria.forEach((c) => setOwn(map, c.id, ''));
        st.options.push({ id: freshId('o'), name: 'Option', scores: map });
        return true;
      });
    }));
    last.appendChild(td);
    table.appendChild(last);
    host.appendChild(table);
    repaint(item);
  }

  // ---------------------------------------------------------------------------------------
  // The item

  // Undoing an edit replaces the item: an engaged box hands its engagement to its successor.
  let engageNext = null;

  function sizeOr(v, min, def) {
    const n = Number(v);
    return Number.isFinite(n) && n >= min ? n : def;
  }

  function create(x, y, w, h, state, id, restoring) {
    const box = C.duzurizuBox;
    if (!box || typeof box.mount !== 'function') throw new Error('Vantrel: the decision matrix needs the box base');
    const clean = cloneState(state);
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
      state: clean,
      interior: ['.dm-grid-host', '.dm-footer'],
      build(it, body) {
        it.dmGrid = el('div', 'dm-grid-host');
        it.dmFooter = el('div', 'dm-footer');
        body.append(it.dmGrid, it.dmFooter);
      },
    });
    item.state = clean;
    rebuild(item);
    item.getState = () => clone(item.state);
    item.getResult = () => computeMatrix(item.state);
    item.setState = (next) => {
      item.state = cloneState(next);
      rebuild(item);
      notify(item);
      C.markDirty();
    };
    item.refreshMatrix = () => {
      rebuild(item);
      notify(item);
    };
    item.setNormMode = (mode) => structural(item, (st) => {
      const m = normModeOf(mode);
      if (st.normMode === m) return false;
      st.normMode = m;
      return true;
    });
    item.setTieBreak = (rule) => structural(item, (st) => {
      const t = tieRuleOf(rule);
      if (st.tieBreak === t) return false;
      st.tieBreak = t;
      return true;
    });
    const criterion = (cid) => item.state.criteria.find((c) => c.id === cid);
    item.setCriterionWeight = (cid, weight) => structural(item, () => {
      const c = criterion(cid);
      if (!c) return false;
      const next = readWeight(weight);
      if (next === c.weight) return false;
      c.weight = next;
      return true;
    });
    item.setCriterionName = (cid, name) => structural(item, () => {
      const c = criterion(cid);
      const next = String(name === undefined || name === null ? '' : name);
      if (!c || c.name === next) return false;
      c.name = next;
      return true;
    });
    if (!restoring && !C.state.isUndoRedoing) C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    if (engageNext === item.id && fn('setActiveDuzurIzu')) C.setActiveDuzurIzu(item.el, { reason: 'undo' });
    engageNext = null;
    return item;
  }

  C.createDecisionMatrix = function createDecisionMatrix(x, y, w, h, opts, id) {
    return create(x, y, w, h, opts, id, false);
  };

  C.registerItemType(TYPE, {
    freeResize: true,
    minSize: MIN_SIZE,
    serialize(item, entry) {
      const s = cloneState(item.state);
      STATE_KEYS.forEach((k) => { entry[k] = clone(s[k]); });
    },
    deserialize(entry) {
      return create(entry.x, entry.y, entry.w, entry.h, entry, entry.id, true);
    },
    cleanup(item) {
      if (C.state.isUndoRedoing && fn('isDuzurIzuEngaged') && C.isDuzurIzuEngaged(item.el)) engageNext = item.id;
      if (C.duzurizuBox) C.duzurizuBox.release(item);
    },
  });

  C.registerItemOutput(TYPE, (item, port) => matrixOutput(item.state, port), { portAware: true });

  // ---------------------------------------------------------------------------------------
  // The inspector

  const NORM_LABELS = [['raw', 'Raw scores'], ['01', '0\u20131 per column'], ['zscore', 'Z-score per column']];
  const TIE_LABELS = [['first', 'First listed'], ['name', 'Alphabetical name'], ['weight', 'Highest-weight criterion']];
  const inspectors = new WeakMap();

  function select(pairs) {
    const s = el('select', 'dm-insp-select');
    pairs.forEach(([value, label]) => {
      const o = el('option', '', label);
      o.value = value;
      s.appendChild(o);
    });
    return s;
  }

  function section(body, title) {
    body.appendChild(el('div', 'iw-section-title dm-insp-section', title));
  }

  function row(body, label, control) {
    const r = el('div', 'ts-row');
    r.append(el('span', 'ts-label', label), control);
    body.appendChild(r);
    return r;
  }

  function weightRows(f, item) {
    f.weights.textContent = '';
    f.rows = item.state.criteria.map((c) => {
      const r = el('div', 'ts-row dm-insp-weight-row');
      const name = textInput('dm-insp-name', c.name);
      const weight = textInput('dm-insp-weight', weightText(c.weight), 'Weight');
      name.addEventListener('change', () => item.setCriterionName(c.id, name.value));
      weight.addEventListener('change', () => item.setCriterionWeight(c.id, weight.value));
      r.append(name, weight);
      f.weights.appendChild(r);
      return { id: c.id, name, weight };
    });
    f.ids = item.state.criteria.map((c) => c.id).join('\n');
  }

  function syncInspector(ctx, body) {
    const f = inspectors.get(body);
    const item = ctx && ctx.item;
    if (!f || !item || item.type !== TYPE) return;
    const active = doc.activeElement;
    if (active !== f.mode) f.mode.value = item.state.normMode;
    if (active !== f.tie) f.tie.value = item.state.tieBreak;
    const ids = item.state.criteria.map((c) => c.id).join('\n');
    const typing = f.rows.some((r) => r.name === active || r.weight === active);
    if (ids !== f.ids && !typing) weightRows(f, item);
    f.rows.forEach((r) => {
      const c = item.state.criteria.find((x) => x.id === r.id);
      if (!c) return;
      if (active !== r.name) r.name.value = c.name;
      if (active !== r.weight) r.weight.value = weightText(c.weight);
    });
  }

  if (fn('registerInspector')) {
    C.registerInspector(TYPE, {
      buildBody(ctx, body) {
        const item = ctx.item;
        section(body, 'Weights');
        const weights = el('div', 'dm-insp-weights');
        body.appendChild(weights);
        section(body, 'Normalization');
        const mode = select(NORM_LABELS);
        row(body, 'Mode', mode);
        section(body, 'Tie-break');
        const tie = select(TIE_LABELS);
        row(body, 'When tied', tie);
        const f = { weights, mode, tie, rows: [], ids: '' };
        weightRows(f, item);
        mode.addEventListener('change', () => item.setNormMode(mode.value));
        tie.addEventListener('change', () => item.setTieBreak(tie.value));
        inspectors.set(body, f);
        syncInspector(ctx, body);
      },
      syncBody: syncInspector,
    });
  }

  C.decisionMatrix = { parseNumber, computeMatrix, defaultState, cloneState, normalizeColumn };
  C._decisionMatrix = { formatNumber, footerText, matrixOutput, freshId, RECORD };
})(window.Vantrel, window);
