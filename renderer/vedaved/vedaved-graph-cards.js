/*
 * Node cards of the Vedaved graph editor: registers C.vedavedGraphCards (buildCard, the scope
 * ring buffers pushScopeFrame and scopeRange, drawScope, SCOPE_COLORS). Needs
 * C.vedavedCategoryStyle and, for serial-port fields, the bridge's boardList, looked up at the
 * moment of use.
 *
 * Every text from a manifest or a graph reaches the DOM as text. A control edit calls
 * hooks.onEdit(fieldName, value, present): present is false when the field was cleared.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const SCOPE_TYPE = '@vedaved/nodes-stdlib/scope';
  const SCOPE_W = 240;
  const SCOPE_H = 96;
  const SCOPE_COLORS = ['#4fc3f7', '#ff8a65', '#ba68c8', '#81c784', '#fff176', '#e57373', '#64b5f6', '#a1887f'];
  const AUTO_LABEL = 'Auto (CircuitPython)';
  const AUTO_HINT = 'Auto (Board): shares the Python IDE COM via Board Session.';
  const SERIAL_HINT = 'Serial (no Auto): exclusive port \u2014 do not pick the Feather COM while the IDE is connected.';

  const clampInt = (v, lo, hi, dflt) => {
    const n = typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : dflt;
    return Math.min(hi, Math.max(lo, n));
  };

  // Appends one frame to the traces (a list of number lists); returns the new traces.
  function pushScopeFrame(traces, values, config) {
    const cfg = config || {};
    const capacity = clampInt(cfg.maxPointsPerTrace, 2, 4096, 240);
    const count = clampInt(cfg.maxTraces, 1, 64, 8);
    const n = Math.min(values.length, count);
    const out = [];
    for (let i = 0; i < n; i += 1) {
      const v = values[i];
      const buf = (traces[i] || []).concat([typeof v === 'number' && Number.isFinite(v) ? v : 0]);
      out.push(buf.length > capacity ? buf.slice(buf.length - capacity) : buf);
    }
    return out;
  }

  function scopeRange(traces, yRange) {
    if (typeof yRange === 'number' && yRange > 0) return { min: -yRange, max: yRange };
    const all = [].concat(...traces);
    if (!all.length) return { min: -1, max: 1 };
    const lo = Math.min(...all);
    const hi = Math.max(...all);
    if (hi === lo) return { min: lo - 1, max: hi + 1 };
    const pad = (hi - lo) * 0.08;
    return { min: lo - pad, max: hi + pad };
  }

  // Draws the chart; a canvas without a 2-D context is left as it is.
  function drawScope(canvas, traces, config) {
    let ctx = null;
    try { ctx = canvas.getContext('2d'); } catch { ctx = null; }
    if (!ctx) return false;
    const w = canvas.width;
    const h = canvas.height;
    const capacity = clampInt((config || {}).maxPointsPerTrace, 2, 4096, 240);
    ctx.fillStyle = '#11151c';
    ctx.fillRect(0, 0, w, h);
    ctx.lineWidth = 1;
    ctx.strokeStyle = '#2a3140';
    const filled = traces.filter((t) => t.length);
    if (!filled.length) {
      ctx.beginPath();
      ctx.moveTo(0, h / 2);
      ctx.lineTo(w, h / 2);
      ctx.stroke();
      return true;
    }
    const r = scopeRange(traces, (config || {}).yRange);
    const yOf = (v) => h - ((v - r.min) / (r.max - r.min)) * h;
    if (r.min < 0 && r.max > 0) {
      ctx.beginPath();
      ctx.moveTo(0, yOf(0));
      ctx.lineTo(w, yOf(0));
      ctx.stroke();
    }
    const step = w / (capacity - 1);
    ctx.lineWidth = 1.25;
    traces.forEach((t, i) => {
      if (t.length < 2) return;
      ctx.strokeStyle = SCOPE_COLORS[i % SCOPE_COLORS.length];
      ctx.beginPath();
      t.forEach((v, j) => {
        const x = w - (t.length - 1 - j) * step;
        if (j === 0) ctx.moveTo(x, yOf(v));
        else ctx.lineTo(x, yOf(v));
      });
      ctx.stroke();
    });
    return true;
  }

  function el(doc, tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = String(text);
    return e;
  }

  // The icon of the shared set where the page has it, else the word.
  function iconOr(doc, name, word) {
    return typeof C.icon === 'function' ? C.icon(name) : doc.createTextNode(word);
  }

  function initialValue(field, config) {
    if (Object.prototype.hasOwnProperty.call(config, field.name)) return config[field.name];
    if (field.default !== undefined) return field.default;
    return '';
  }

  function serialControl(doc, field, value, onEdit) {
    const wrap = el(doc, 'span', 'cg-serial');
    const auto = field.default === '';
    const hint = el(doc, 'div', 'cg-serial-hint', auto ? AUTO_HINT : SERIAL_HINT);
    const textBox = () => {
      const input = el(doc, 'input', 'cg-field-input');
      input.type = 'text';
      input.value = value === undefined || value === null ? '' : String(value);
      input.addEventListener('change', () => onEdit(input.value, true));
      return input;
    };
    const select = el(doc, 'select', 'cg-field-input');
    const refresh = el(doc, 'button', 'cg-serial-refresh', 'Refresh');
    refresh.type = 'button';
    select.addEventListener('change', () => onEdit(select.value, true));
    const fill = async () => {
      const bridge = global.electronAPI || null;
      const list = bridge && typeof bridge.boardList === 'function' ? bridge.boardList : null;
      let reply = null;
      if (list) {
        try { reply = await list.call(bridge); } catch { reply = null; }
      }
      if (!reply || !Array.isArray(reply.ports)) {
        wrap.replaceChildren(textBox(), hint);
        return;
      }
      select.replaceChildren();
      const add = (val, label) => {
        const o = el(doc, 'option', '', label);
        o.value = val;
        select.appendChild(o);
      };
      if (auto) add('', AUTO_LABEL);
      const seen = new Set();
      for (const p of reply.ports) {
        if (!p || typeof p.path !== 'string' || seen.has(p.path)) continue;
        seen.add(p.path);
        const who = p.manufacturer || p.vendorId;
        add(p.path, who ? `${p.path} \u2014 ${who}` : p.path);
      }
      const current = value === undefined || value === null ? '' : String(value);
      if (current !== '' && !seen.has(current)) add(current, current);
      select.value = current;
    };
    refresh.addEventListener('click', () => { fill(); });
    wrap.append(select, refresh, hint);
    fill();
    return wrap;
  }

  function stringListControl(doc, field, value, onEdit) {
    const wrap = el(doc, 'span', 'cg-string-list');
    const current = Array.isArray(value) ? value.map(String) : [];
    if (Array.isArray(field.options) && field.options.length) {
      const boxes = [];
      for (const opt of field.options) {
        const label = el(doc, 'label', 'cg-check-row');
        label.title = String(opt);
        const box = el(doc, 'input');
        box.type = 'checkbox';
        box.value = String(opt);
        box.checked = current.indexOf(String(opt)) >= 0;
        boxes.push(box);
        box.addEventListener('change', () => onEdit(boxes.filter((b) => b.checked).map((b) => b.value), true));
        label.append(box, el(doc, 'span', '', String(opt).split('.').pop()));
        wrap.appendChild(label);
      }
      return wrap;
    }
    const rows = el(doc, 'span', 'cg-list-rows');
    const emit = () => {
      const list = Array.from(rows.querySelectorAll('input')).map((i) => i.value.trim()).filter(Boolean);
      onEdit(list, true);
    };
    const addRow = (text) => {
      const row = el(doc, 'span', 'cg-list-row');
      const input = el(doc, 'input', 'cg-field-input');
      input.type = 'text';
      input.value = text;
      input.addEventListener('change', emit);
      const remove = el(doc, 'button', 'cg-list-remove icon-btn');
      remove.appendChild(iconOr(doc, 'x', 'Remove'));
      remove.type = 'button';
      remove.title = 'Remove';
      remove.setAttribute('aria-label', 'Remove');
      remove.addEventListener('click', () => { row.remove(); emit(); });
      row.append(input, remove);
      rows.appendChild(row);
    };
    current.forEach(addRow);
    const add = el(doc, 'button', 'cg-list-add', '+ add');
    add.type = 'button';
    add.addEventListener('click', () => addRow(''));
    wrap.append(rows, add);
    return wrap;
  }

  // Returns the control element and a setter used by the config flash.
  function fieldControl(doc, field, value, onEdit) {
    if (field.widget === 'serial-port') return { node: serialControl(doc, field, value, onEdit) };
    if (field.type === 'string-list') return { node: stringListControl(doc, field, value, onEdit) };
    if (field.type === 'enum' && Array.isArray(field.options)) {
      const select = el(doc, 'select', 'cg-field-input');
      for (const opt of field.options) {
        const o = el(doc, 'option', '', opt);
        o.value = String(opt);
        select.appendChild(o);
      }
      select.value = String(value);
      select.addEventListener('change', () => onEdit(select.value, true));
      return { node: select, set: (v) => { select.value = String(v); } };
    }
    const input = el(doc, 'input', 'cg-field-input');
    if (field.type === 'boolean') {
      input.type = 'checkbox';
      input.checked = value === true;
      input.addEventListener('change', () => onEdit(input.checked, true));
      return { node: input, set: (v) => { input.checked = v === true; } };
    }
    if (field.type === 'number') {
      input.type = 'number';
      if (typeof field.min === 'number') input.min = String(field.min);
      if (typeof field.max === 'number') input.max = String(field.max);
      input.step = typeof field.step === 'number' ? String(field.step) : 'any';
      input.value = value === '' || value === undefined ? '' : String(value);
      input.addEventListener('change', () => {
        const raw = input.value.trim();
        const n = Number(raw);
        if (raw === '' || !Number.isFinite(n)) onEdit(undefined, false);
        else onEdit(n, true);
      });
      return { node: input, set: (v) => { input.value = String(v); } };
    }
    input.type = 'text';
    input.value = value === undefined || value === null ? '' : String(value);
    input.addEventListener('change', () => onEdit(input.value, true));
    return { node: input, set: (v) => { input.value = String(v); } };
  }

  function socketEl(doc, nodeId, side, key, port) {
    const s = el(doc, 'span', `cg-socket cg-socket-${side} cg-port-type-${port.portType}`);
    s.dataset.nodeId = nodeId;
    s.dataset.side = side;
    s.dataset.port = key;
    s.dataset.portType = port.portType;
    if (port.isError) s.dataset.error = '1';
    s.title = `${key} : ${port.portType}${port.isError ? ' (error port)' : ''}`;
    return s;
  }

  // inst: {id, manifest, config, inputs: [[key, {portType}]], outputs: [[key, {portType, isError}]]}.
  // hooks.onEdit(field, value, present). Returns the view record.
  function buildCard(doc, inst, hooks) {
    const style = C.vedavedCategoryStyle;
    const m = inst.manifest;
    const category = style.normalizeCategory(m.category);
    const card = el(doc, 'div', `cg-node ${style.cardClass(m.category)}`);
    card.dataset.instanceId = inst.id;
    const header = el(doc, 'div', 'cg-node-header');
    const dot = el(doc, 'span', 'cg-node-status-dot cg-status-state-idle');
    header.title = `${m.category || 'misc'} \u00b7 ${m.id}${m.description ? `\n${m.description}` : ''}`;
    header.append(dot, el(doc, 'span', 'cg-node-name', m.name || m.id), el(doc, 'span', 'cg-node-id', inst.id));
    if (category === 'phone-dsp') {
      card.classList.add('cg-node-phone');
      const badge = el(doc, 'span', 'cg-node-phone-badge');
      badge.appendChild(iconOr(doc, 'device-mobile', 'Phone'));
      badge.title = 'Runs on phone';
      header.appendChild(badge);
    }
    card.appendChild(header);
    const sockets = [];
    const ports = el(doc, 'div', 'cg-node-ports');
    const rows = Math.max(inst.inputs.length, inst.outputs.length);
    for (let i = 0; i < rows; i += 1) {
      const row = el(doc, 'div', 'cg-port-row');
      const left = el(doc, 'span', 'cg-port cg-port-in');
      const right = el(doc, 'span', 'cg-port cg-port-out');
      const input = inst.inputs[i];
      const output = inst.outputs[i];
      if (input) {
        const s = socketEl(doc, inst.id, 'input', input[0], input[1]);
        sockets.push(s);
        left.append(s, el(doc, 'span', 'cg-port-label', input[0]));
      }
      if (output) {
        const s = socketEl(doc, inst.id, 'output', output[0], output[1]);
        sockets.push(s);
        right.append(el(doc, 'span', 'cg-port-label', output[0]), s);
        if (output[1].isError) row.classList.add('cg-port-error');
      }
      row.append(left, right);
      ports.appendChild(row);
    }
    card.appendChild(ports);
    const controls = el(doc, 'div', 'cg-node-controls');
    const tunableRows = new Map();
    for (const field of Array.isArray(m.configFields) ? m.configFields : []) {
      const row = el(doc, 'div', 'cg-field-row');
      row.dataset.field = field.name;
      const label = el(doc, 'span', 'cg-field-label', field.name);
      label.title = `${field.name}${field.optional ? ' (optional)' : ''}${field.tunable ? ' (live-tunable)' : ''}`;
      const ctl = fieldControl(doc, field, initialValue(field, inst.config),
        (value, present) => hooks.onEdit(field, value, present));
      row.append(label, ctl.node);
      if (field.tunable) {
        row.classList.add('cg-tunable');
        tunableRows.set(field.name, { row, set: ctl.set || (() => {}) });
      }
      controls.appendChild(row);
    }
    card.appendChild(controls);
    let scope = null;
    if (m.id === SCOPE_TYPE) {
      const canvas = el(doc, 'canvas', 'cg-scope');
      canvas.width = SCOPE_W;
      canvas.height = SCOPE_H;
      card.appendChild(canvas);
      scope = { canvas, traces: [] };
      drawScope(canvas, [], inst.config);
    }
    return { card, dot, controls, sockets, tunableRows, scope };
  }

  const api = { SCOPE_TYPE, SCOPE_COLORS, pushScopeFrame, scopeRange, drawScope, buildCard };
  if (C.vedavedGraphCards) throw new Error('C.vedavedGraphCards is already registered');
  C.vedavedGraphCards = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
