/*
 * Panel edit mode: registers with the panel item (C.panelItem.registerEdit) the docked
 * palette (rescan, widget types, bind and config rows, z-order and delete), the face gestures
 * (select, move, resize, place, the label editor), the selection outline and grid, Delete,
 * and the item members setLogical and placeBoundWidgets. Every change is one document edit
 * of the item (one undo record). C.panelEdit holds the pure rules for tests.
 * Needs panel-item.js; uses window.PanelRuntime, C.panelExtensions and C.showToast at the
 * moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const MIN_SIZE = 8;
  const HANDLE = 10;
  const DEFAULT_GRID = 8;
  const PLUGIN_SIZE = { w: 72, h: 80 };
  const SIZES = [
    ['panel/toggle', 48, 80], ['panel/rotary-selector', 80, 96], ['panel/fader', 24, 140],
    ['panel/knob', 72, 80], ['panel/needle-meter', 140, 108], ['panel/segment-readout', 200, 52],
    ['panel/label', 96, 20], ['panel/led', 40, 48], ['panel/bargraph', 28, 120],
    ['panel/illuminated-button', 56, 56], ['panel/pushbutton', 56, 56],
  ];
  const STANDARD = SIZES.map((s) => s[0]);
  const SHARED_HINT = 'Same name is one graph value. Independent knobs need another Control node with a different name.';

  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const messageOf = (err) => (err && err.message ? String(err.message) : String(err));
  const seam = () => C.panelItem;
  const stateOf = (item) => seam().stateOf(item);

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function defaultSize(type) {
    const row = SIZES.find((s) => s[0] === type);
    return row ? { w: row[1], h: row[2] } : Object.assign({}, PLUGIN_SIZE);
  }

  function gridOf(docu) {
    const e = docu && docu._editor;
    const g = e && typeof e.grid === 'number' && e.grid > 0 ? e.grid : DEFAULT_GRID;
    return { grid: g, snap: !(e && e.snap === false) };
  }

  function snap(value, grid) {
    return grid > 0 ? Math.round(value / grid) * grid : Math.round(value);
  }

  const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), Math.max(lo, hi));

  // The widget under a logical point: the highest z wins, then the later one.
  function hitTest(widgets, x, y) {
    let best = null;
    let bestIndex = -1;
    (widgets || []).forEach((w, i) => {
      if (x < w.x || y < w.y || x > w.x + w.w || y > w.y + w.h) return;
      const z = typeof w.z === 'number' ? w.z : 0;
      const bz = best && typeof best.z === 'number' ? best.z : 0;
      if (!best || z >= bz) {
        best = w;
        bestIndex = i;
      }
    });
    return bestIndex >= 0 ? best : null;
  }

  function newId() {
    let tail = '';
    while (tail.length < 5) tail += Math.floor(Math.random() * 36).toString(36);
    return `w-${Date.now().toString(36)}-${tail}`;
  }

  function maxZ(widgets) {
    return (widgets || []).reduce((m, w) => Math.max(m, typeof w.z === 'number' ? w.z : 0), 0);
  }

  // A widget at (x, y) of the given type, placed inside the face.
  function placement(docu, type, x, y) {
    const size = defaultSize(type);
    const logical = docu.logical;
    const { grid, snap: snapping } = gridOf(docu);
    const at = (v) => (snapping ? snap(v, grid) : Math.round(v));
    return {
      id: newId(), type, w: size.w, h: size.h, z: maxZ(docu.widgets) + 1, bindings: {}, config: {},
      x: clamp(at(x), 0, logical.w - size.w), y: clamp(at(y), 0, logical.h - size.h),
    };
  }

  // Every widget kept inside a face of w × h.
  function fitWidgets(widgets, w, h) {
    widgets.forEach((s) => {
      s.w = Math.min(Math.max(s.w, Math.min(MIN_SIZE, w)), w);
      s.h = Math.min(Math.max(s.h, Math.min(MIN_SIZE, h)), h);
      s.x = clamp(s.x, 0, w - s.w);
      s.y = clamp(s.y, 0, h - s.h);
    });
  }

  // zod 3 introspection: the schema under default, optional, nullable and effects wrappers.
  function unwrap(schema) {
    let s = schema;
    for (let i = 0; i < 8 && s && s._def; i += 1) {
      const t = s._def.typeName;
      if (t === 'ZodDefault' || t === 'ZodOptional' || t === 'ZodNullable') s = s._def.innerType;
      else if (t === 'ZodEffects') s = s._def.schema;
      else break;
    }
    return s;
  }

  function configFields(def) {
    const obj = unwrap(def && def.config);
    if (!obj || !obj._def || obj._def.typeName !== 'ZodObject') return [];
    const shape = typeof obj._def.shape === 'function' ? obj._def.shape() : obj.shape || {};
    const out = [];
    Object.keys(shape).forEach((key) => {
      const s = unwrap(shape[key]);
      const t = s && s._def ? s._def.typeName : '';
      if (t === 'ZodString') out.push({ key, kind: 'text' });
      else if (t === 'ZodEnum') out.push({ key, kind: 'enum', options: s._def.values.slice() });
      else if (t === 'ZodNumber') {
        const field = { key, kind: 'number', integer: false, min: -Infinity, max: Infinity };
        (s._def.checks || []).forEach((c) => {
          if (c.kind === 'int') field.integer = true;
          if (c.kind === 'min') field.min = c.value;
          if (c.kind === 'max') field.max = c.value;
        });
        out.push(field);
      }
    });
    return out;
  }

  function numberValue(field, raw) {
    const n = Number(raw);
    if (raw === '' || !Number.isFinite(n)) return null;
    const v = Math.min(field.max, Math.max(field.min, n));
    return field.integer ? Math.min(field.max, Math.max(field.min, Math.round(v))) : v;
  }

  // ---------------------------------------------------------------------------------------
  // Helpers over one panel

  function el(tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function defOf(p, type) {
    return p.widgets && typeof p.widgets.get === 'function' ? p.widgets.get(type) : null;
  }

  function catalogue(p) {
    try {
      if (p.host) return p.host.catalogue();
      return p.provider && typeof p.provider.catalog === 'function' ? p.provider.catalog() || [] : [];
    } catch (err) {
      return [];
    }
  }

  function widgetEl(p, id) {
    return Array.from(p.face.querySelectorAll('.panel-widget')).find((n) => n.getAttribute('data-id') === id) || null;
  }

  // Binding counts per channel name: across the page's panels on the same graph for a
  // Vedaved panel, else within this document.
  function bindCounts(p) {
    const counts = new Map();
    const add = (docu) => (docu.widgets || []).forEach((w) => {
      Object.keys(w.bindings || {}).forEach((slot) => {
        const ch = w.bindings[slot] && w.bindings[slot].channel;
        if (ch) counts.set(ch, (counts.get(ch) || 0) + 1);
      });
    });
    const spec = p.doc.provider;
    if (spec && spec.kind === 'vedaved') {
      seam().panels().forEach((item) => {
        const other = stateOf(item);
        const os = other && other.doc && other.doc.provider;
        if (os && os.kind === 'vedaved' && String(os.graphItemId) === String(spec.graphItemId)) add(other.doc);
      });
    } else {
      add(p.doc);
    }
    return counts;
  }

  function edit(item, change) {
    return seam().editDoc(item, change);
  }

  // ---------------------------------------------------------------------------------------
  // Palette

  function buildPalette(item) {
    const p = stateOf(item);
    if (!p) return;
    if (!p.paletteWired) {
      p.paletteWired = true;
      p.palette.addEventListener('pointerdown', (e) => e.stopPropagation());
    }
    const pal = p.palette;
    while (pal.firstChild) pal.removeChild(pal.firstChild);
    const rescan = el('button', 'panel-palette-btn panel-rescan', 'Rescan');
    rescan.prepend(C.icon('refresh'));
    rescan.type = 'button';
    rescan.title = 'Rescan the panel widget and skin folders of the application data folder '
      + '(panel/widgets and panel/skins). No rebuild needed.';
    rescan.addEventListener('click', () => {
      const ext = C.panelExtensions;
      Promise.resolve().then(() => ext.rescan()).catch((err) => {
        if (typeof C.showToast === 'function') C.showToast(`Rescan threw: ${messageOf(err)}`, { type: 'error' });
      });
    });
    pal.appendChild(rescan);
    pal.appendChild(el('div', 'panel-palette-label', 'Widgets'));
    const types = STANDARD.filter((t) => defOf(p, t));
    if (p.widgets && typeof p.widgets.forEach === 'function') {
      p.widgets.forEach((def, type) => {
        if (STANDARD.indexOf(type) < 0) types.push(type);
      });
    }
    p.typeButtons = types.map((type) => {
      const def = defOf(p, type);
      const b = el('button', 'panel-palette-btn', (def && def.name) || type.replace(/^panel\//, ''));
      b.type = 'button';
      b.dataset.type = type;
      b.addEventListener('click', () => {
        p.armedType = p.armedType === type ? null : type;
        paintArmed(p);
      });
      pal.appendChild(b);
      return b;
    });
    p.bindRows = el('div', 'panel-bind-rows');
    pal.appendChild(p.bindRows);
    repaint(item);
  }

  function paintArmed(p) {
    (p.typeButtons || []).forEach((b) => b.classList.toggle('is-armed', b.dataset.type === p.armedType));
  }

  function bindRow(item, p, spec, slot, want, counts) {
    const box = el('div', 'panel-bind-row');
    box.appendChild(el('div', 'panel-palette-label', `${slot} (${want.role}/${want.portType})`));
    const select = el('select', 'panel-bind-select');
    select.dataset.slot = slot;
    const none = el('option', '', '(unbound)');
    none.value = '';
    select.appendChild(none);
    catalogue(p).filter((c) => c.portType === want.portType && c.direction === want.role).forEach((c) => {
      const o = el('option', '', c.name + ((counts.get(c.name) || 0) >= 2 ? ' · shared' : ''));
      o.value = c.name;
      select.appendChild(o);
    });
    const current = spec.bindings && spec.bindings[slot] ? spec.bindings[slot].channel || '' : '';
    select.value = current;
    select.addEventListener('change', () => {
      const value = select.value;
      const id = spec.id;
      edit(item, (d) => {
        const w = d.widgets.find((x) => x.id === id);
        if (!w) return;
        w.bindings = w.bindings || {};
        if (value) w.bindings[slot] = { channel: value };
        else delete w.bindings[slot];
      });
    });
    box.appendChild(select);
    if (current && (counts.get(current) || 0) >= 2) box.appendChild(el('div', 'panel-bind-hint', SHARED_HINT));
    return box;
  }

  function configRow(item, spec, field) {
    const box = el('div', 'panel-config-row');
    box.appendChild(el('div', 'panel-palette-label', field.key));
    const value = spec.config ? spec.config[field.key] : undefined;
    let input;
    if (field.kind === 'enum') {
      input = el('select');
      field.options.forEach((opt) => {
        const o = el('option', '', opt);
        o.value = opt;
        input.appendChild(o);
      });
      input.value = field.options.indexOf(value) >= 0 ? value : field.options[0];
    } else {
      input = el('input');
      input.type = field.kind === 'number' ? 'number' : 'text';
      if (field.kind === 'number') {
        if (Number.isFinite(field.min)) input.min = String(field.min);
        if (Number.isFinite(field.max)) input.max = String(field.max);
        if (field.integer) input.step = '1';
      }
      input.value = value === undefined || value === null ? '' : String(value);
    }
    input.dataset.field = field.key;
    input.addEventListener('change', () => {
      let next = input.value;
      if (field.kind === 'number') {
        next = numberValue(field, input.value);
        if (next === null) return;
        input.value = String(next);
      }
      const id = spec.id;
      edit(item, (d) => {
        const w = d.widgets.find((x) => x.id === id);
        if (!w) return;
        w.config = Object.assign({}, w.config, { [field.key]: next });
      });
    });
    box.appendChild(input);
    return box;
  }

  function rebuildBindRows(item, p) {
    const rows = p.bindRows;
    if (!rows) return;
    // The control in use keeps the keyboard focus across the rebuild an edit causes.
    const active = doc.activeElement && rows.contains(doc.activeElement) ? doc.activeElement : null;
    const keep = active ? { slot: active.dataset.slot, field: active.dataset.field, id: p.selectedId } : null;
    while (rows.firstChild) rows.removeChild(rows.firstChild);
    fillRows(item, p, rows);
    if (!keep || keep.id !== p.selectedId) return;
    const again = Array.from(rows.querySelectorAll('select, input'))
      .find((n) => n.dataset.slot === keep.slot && n.dataset.field === keep.field);
    if (again) again.focus();
  }

  function fillRows(item, p, rows) {
    const spec = p.mode === 'edit' && p.doc && p.selectedId ? p.doc.widgets.find((w) => w.id === p.selectedId) : null;
    if (!spec) return;
    const def = defOf(p, spec.type);
    rows.appendChild(el('div', 'panel-palette-label panel-bind-title', `${spec.type.replace(/^panel\//, '')} · ${spec.id}`));
    const counts = bindCounts(p);
    const slots = def && def.bindings ? def.bindings : {};
    Object.keys(slots).forEach((slot) => rows.appendChild(bindRow(item, p, spec, slot, slots[slot], counts)));
    const fields = configFields(def);
    if (fields.length) {
      rows.appendChild(el('div', 'panel-palette-label', 'Config'));
      fields.forEach((f) => rows.appendChild(configRow(item, spec, f)));
    }
    const act = (label, fn) => {
      const b = el('button', 'panel-palette-btn', label);
      b.type = 'button';
      b.addEventListener('click', fn);
      rows.appendChild(b);
    };
    const id = spec.id;
    const restack = (delta) => edit(item, (d) => {
      const w = d.widgets.find((x) => x.id === id);
      if (w) w.z = (typeof w.z === 'number' ? w.z : 0) + delta;
    });
    act('Forward', () => restack(1));
    act('Back', () => restack(-1));
    act('Delete widget', () => deleteSelected(item));
  }

  // ---------------------------------------------------------------------------------------
  // Selection, grid, handle

  function repaint(item) {
    const p = stateOf(item);
    if (!p || !p.panelEl) return;
    const editing = p.mode === 'edit';
    p.face.querySelectorAll('.panel-widget').forEach((n) => {
      n.classList.toggle('is-selected', editing && n.getAttribute('data-id') === p.selectedId);
    });
    paintGrid(p);
    paintHandle(p);
    paintArmed(p);
    rebuildBindRows(item, p);
  }

  function paintGrid(p) {
    if (!p.doc) return;
    const { grid } = gridOf(p.doc);
    const step = grid * p.scale;
    const line = 'rgba(56,189,248,0.22)';
    p.grid.style.width = `${Math.round(p.doc.logical.w * p.scale)}px`;
    p.grid.style.height = `${Math.round(p.doc.logical.h * p.scale)}px`;
    p.grid.style.backgroundImage = `linear-gradient(to right, ${line} 1px, transparent 1px), `
      + `linear-gradient(to bottom, ${line} 1px, transparent 1px)`;
    p.grid.style.backgroundSize = `${step}px ${step}px`;
  }

  function paintHandle(p) {
    const spec = p.mode === 'edit' && p.doc && p.selectedId ? p.doc.widgets.find((w) => w.id === p.selectedId) : null;
    if (!spec) {
      if (p.handle) p.handle.hidden = true;
      return;
    }
    if (!p.handle) {
      p.handle = el('div', 'panel-resize-handle');
      p.handle.addEventListener('pointerdown', (e) => startResize(p, e));
      p.faceWrap.appendChild(p.handle);
    }
    p.handle.hidden = false;
    p.handle.style.left = `${(spec.x + spec.w) * p.scale - HANDLE}px`;
    p.handle.style.top = `${(spec.y + spec.h) * p.scale - HANDLE}px`;
  }

  // ---------------------------------------------------------------------------------------
  // Gestures

  function logicalPoint(p, e) {
    const r = p.face.getBoundingClientRect();
    return { x: (e.clientX - r.left) / p.scale, y: (e.clientY - r.top) / p.scale };
  }

  function listenDrag(p) {
    const move = (e) => dragMove(p, e);
    const up = () => endDrag(p, true);
    const cancel = () => endDrag(p, false);
    global.addEventListener('pointermove', move, true);
    global.addEventListener('pointerup', up, true);
    global.addEventListener('pointercancel', cancel, true);
    p.drag.off = () => {
      global.removeEventListener('pointermove', move, true);
      global.removeEventListener('pointerup', up, true);
      global.removeEventListener('pointercancel', cancel, true);
    };
  }

  function facePointerDown(item, e) {
    const p = stateOf(item);
    if (!p || !p.doc || p.mode !== 'edit' || p.drag) return;
    if (e.target && e.target.classList && e.target.classList.contains('panel-resize-handle')) return;
    if (e.button !== 0) return;
    const pt = logicalPoint(p, e);
    if (p.armedType) {
      const type = p.armedType;
      let placed = null;
      edit(item, (d) => {
        placed = placement(d, type, pt.x, pt.y);
        d.widgets.push(placed);
      });
      p.selectedId = placed ? placed.id : null;
      p.armedType = null;
      repaint(item);
      return;
    }
    const hit = hitTest(p.doc.widgets, pt.x, pt.y);
    p.selectedId = hit ? hit.id : null;
    repaint(item);
    if (!hit) return;
    p.drag = { kind: 'move', id: hit.id, dx: pt.x - hit.x, dy: pt.y - hit.y, before: clone(p.doc),
      x: hit.x, y: hit.y, w: hit.w, h: hit.h };
    listenDrag(p);
  }

  function startResize(p, e) {
    if (p.mode !== 'edit' || !p.selectedId || p.drag || e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    const spec = p.doc.widgets.find((w) => w.id === p.selectedId);
    if (!spec) return;
    p.drag = { kind: 'resize', id: spec.id, startW: spec.w, startH: spec.h, ox: e.clientX, oy: e.clientY,
      before: clone(p.doc), x: spec.x, y: spec.y, w: spec.w, h: spec.h };
    listenDrag(p);
  }

  function dragMove(p, e) {
    const d = p.drag;
    if (!d) return;
    d.moved = true;
    const logical = p.doc.logical;
    const { grid, snap: snapping } = gridOf(p.doc);
    const at = (v) => (snapping ? snap(v, grid) : v);
    if (d.kind === 'move') {
      const pt = logicalPoint(p, e);
      d.x = clamp(at(pt.x - d.dx), 0, logical.w - d.w);
      d.y = clamp(at(pt.y - d.dy), 0, logical.h - d.h);
    } else {
      d.w = clamp(at(d.startW + (e.clientX - d.ox) / p.scale), MIN_SIZE, logical.w - d.x);
      d.h = clamp(at(d.startH + (e.clientY - d.oy) / p.scale), MIN_SIZE, logical.h - d.y);
    }
    const node = widgetEl(p, d.id);
    if (node) {
      node.style.left = `${d.x * p.scale}px`;
      node.style.top = `${d.y * p.scale}px`;
      node.style.width = `${d.w * p.scale}px`;
      node.style.height = `${d.h * p.scale}px`;
    }
    if (p.handle) {
      p.handle.style.left = `${(d.x + d.w) * p.scale - HANDLE}px`;
      p.handle.style.top = `${(d.y + d.h) * p.scale - HANDLE}px`;
    }
  }

  // Ends the drag: kept, the document takes the new box (one record when it changed);
  // cancelled, the widget goes back and nothing is recorded.
  function endDrag(p, keep) {
    const d = p.drag;
    if (!d) return;
    p.drag = null;
    if (d.off) d.off();
    const spec = p.doc.widgets.find((w) => w.id === d.id);
    if (keep && spec && !d.moved) return repaint(p.item);
    if (keep && spec) {
      Object.assign(spec, { x: d.x, y: d.y, w: d.w, h: d.h });
      if (d.kind === 'resize') seam().remount(p.item);
      seam().pushEdit(p.item, d.before);
    } else {
      seam().remount(p.item);
    }
    repaint(p.item);
  }

  function beforeUndo(item) {
    const p = stateOf(item);
    if (p && p.drag) endDrag(p, true);
  }

  function deleteSelected(item) {
    const p = stateOf(item);
    if (!p || !p.selectedId) return;
    const id = p.selectedId;
    p.selectedId = null;
    edit(item, (d) => {
      d.widgets = d.widgets.filter((w) => w.id !== id);
    });
    repaint(item);
  }

  // ---------------------------------------------------------------------------------------
  // Label editor

  function faceDoubleClick(item, e) {
    const p = stateOf(item);
    if (!p || p.mode !== 'edit' || p.armedType || !p.doc) return;
    const pt = logicalPoint(p, e);
    const hit = hitTest(p.doc.widgets, pt.x, pt.y);
    if (!hit) return;
    const field = configFields(defOf(p, hit.type)).find((f) => f.key === 'label' && f.kind === 'text');
    if (!field) return;
    p.selectedId = hit.id;
    repaint(item);
    closeLabelEditor(item, true);
    const input = el('input', 'panel-label-editor');
    input.type = 'text';
    input.title = 'Enter to keep, Esc to cancel';
    const before = hit.config && typeof hit.config.label === 'string' ? hit.config.label : '';
    input.value = before;
    input.style.left = `${hit.x * p.scale}px`;
    input.style.top = `${hit.y * p.scale}px`;
    input.style.width = `${Math.max(48, hit.w * p.scale)}px`;
    input.style.height = `${Math.max(18, 20 * p.scale)}px`;
    p.labelEditor = { id: hit.id, input, before };
    input.addEventListener('keydown', (ev) => {
      ev.stopPropagation();
      if (ev.key === 'Enter') closeLabelEditor(item, true);
      else if (ev.key === 'Escape') closeLabelEditor(item, false);
    });
    input.addEventListener('pointerdown', (ev) => ev.stopPropagation());
    input.addEventListener('blur', () => closeLabelEditor(item, true));
    p.faceWrap.appendChild(input);
    input.focus();
    input.select();
  }

  function closeLabelEditor(item, commit) {
    const p = stateOf(item);
    const ed = p && p.labelEditor;
    if (!ed) return;
    p.labelEditor = null;
    const text = ed.input.value;
    if (ed.input.parentNode) ed.input.parentNode.removeChild(ed.input);
    if (!commit || text === ed.before) return;
    edit(item, (d) => {
      const w = d.widgets.find((x) => x.id === ed.id);
      if (w) w.config = Object.assign({}, w.config, { label: text });
    });
  }

  // ---------------------------------------------------------------------------------------
  // Record members

  function setLogical(item, w, h) {
    const p = stateOf(item);
    if (!p || !p.doc) return false;
    const nw = Math.max(1, Math.round(Number(w)));
    const nh = Math.max(1, Math.round(Number(h)));
    if (!Number.isFinite(nw) || !Number.isFinite(nh)) return false;
    if (p.doc.logical.w === nw && p.doc.logical.h === nh) return false;
    const changed = edit(item, (d) => {
      d.logical = { w: nw, h: nh };
      fitWidgets(d.widgets, nw, nh);
    });
    seam().resizeBoxToFace(item);
    repaint(item);
    return changed;
  }

  function placeBoundWidgets(item, entries) {
    const p = stateOf(item);
    if (!p || !p.doc) return 0;
    if (p.mode !== 'edit') item.setMode('edit');
    const list = (Array.isArray(entries) ? entries : []).filter((e) => e && e.type && e.channel);
    if (!list.length) return 0;
    const logical = p.doc.logical || { w: 640, h: 360 };
    edit(item, (d) => {
      list.forEach((entry) => {
        const size = defaultSize(entry.type);
        const x = Number.isFinite(Number(entry.x)) && entry.x !== undefined ? Number(entry.x) : 16;
        const y = Number.isFinite(Number(entry.y)) && entry.y !== undefined ? Number(entry.y) : 16;
        d.widgets.push({
          id: newId(), type: String(entry.type), w: size.w, h: size.h, z: maxZ(d.widgets) + 1, config: {},
          x: clamp(x, 0, logical.w - size.w), y: clamp(y, 0, logical.h - size.h),
          bindings: { value: { channel: String(entry.channel) } },
        });
      });
    });
    repaint(item);
    return list.length;
  }

  function decorate(item) {
    item.setLogical = (w, h) => setLogical(item, w, h);
    item.placeBoundWidgets = (entries) => placeBoundWidgets(item, entries);
  }

  C.panelItem.registerEdit({
    decorate, buildPalette, repaint, facePointerDown, faceDoubleClick, deleteSelected, beforeUndo, closeLabelEditor,
  });

  C.panelEdit = {
    defaultSize, gridOf, snap, hitTest, placement, fitWidgets, configFields, numberValue, unwrap, newId,
    STANDARD, SHARED_HINT, endDrag: (item, keep) => { const p = stateOf(item); if (p) endDrag(p, keep); },
  };
})(window.Vantrel, window);
