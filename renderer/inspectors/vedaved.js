/*
 * The Vedaved graph's inspector in the Info window: registers C.registerInspector
 * ('vedaved-graph') with the "CAD target" row (the CAD box the graph drives) and, while the
 * graph's box is engaged, the configuration fields its selected nodes share, edited for all of
 * them at once as one undo step. Also C.vedavedInspector (the pure field rules, for tests).
 * Needs, at the moment of use: the graph item's editor (getSelectedInstanceIds, getInstance,
 * setConfigField, runUserEdit, forwardTunable), C.isDuzurIzuEngaged, C.state.selectableItems,
 * C.markDirty.
 *
 * The periodic sync leaves alone every field that has the keyboard focus, so typing survives.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TYPES = ['number', 'string', 'boolean', 'enum'];
  const MIXED = { mixed: true };
  const SIG_SEP = '\u0001';
  const MAX_TEXT = 10000;
  const NO_CAD = 'No CAD 2D box on this page';
  const parts = new WeakMap();

  const has = (o, k) => o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);
  const fin = (v) => typeof v === 'number' && Number.isFinite(v);

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function inspectable(field) {
    return Boolean(field) && typeof field.name === 'string' && field.name !== ''
      && TYPES.indexOf(field.type) >= 0 && field.widget !== 'serial-port';
  }

  // The inspectable fields of the first node that every other node has with the same name and
  // type, in the first node's order. Nodes are {manifest: {configFields}}.
  function sharedFields(nodes) {
    if (!nodes.length) return [];
    const fieldsOf = (n) => (n && n.manifest && Array.isArray(n.manifest.configFields) ? n.manifest.configFields : []);
    return fieldsOf(nodes[0]).filter(inspectable).filter((f) => nodes.slice(1).every((n) => (
      fieldsOf(n).some((g) => inspectable(g) && g.name === f.name && g.type === f.type))));
  }

  function valueOf(node, field) {
    const config = node && node.config;
    if (has(config, field.name)) return config[field.name];
    return field.default;
  }

  // The first node's value when all hold the same, else MIXED.
  function sharedValue(nodes, field) {
    const first = valueOf(nodes[0], field);
    const key = JSON.stringify(first === undefined ? null : first);
    const same = nodes.every((n) => {
      const v = valueOf(n, field);
      return JSON.stringify(v === undefined ? null : v) === key;
    });
    return same ? first : MIXED;
  }

  function signature(ids) {
    return ids.slice().sort().join(SIG_SEP);
  }

  // The value a typed entry commits for a field, or undefined when it may not be committed.
  function committable(field, raw) {
    switch (field.type) {
      case 'number': {
        const text = typeof raw === 'string' ? raw.trim() : raw;
        if (text === '' || text === null || text === undefined) return undefined;
        const n = Number(text);
        if (!fin(n)) return undefined;
        let v = n;
        if (fin(field.min)) v = Math.max(field.min, v);
        if (fin(field.max)) v = Math.min(field.max, v);
        return v;
      }
      case 'string':
        return String(raw === undefined || raw === null ? '' : raw).slice(0, MAX_TEXT);
      case 'boolean':
        return raw === true;
      case 'enum':
        return Array.isArray(field.options) && field.options.indexOf(raw) >= 0 ? raw : undefined;
      default:
        return undefined;
    }
  }

  // ---------------------------------------------------------------------------------------
  // The page

  function el(tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function row(host, label, control) {
    const r = el('div', 'ts-row vinsp-row');
    r.dataset.row = label;
    r.appendChild(el('span', 'ts-label', label));
    r.appendChild(control);
    host.appendChild(r);
    return r;
  }

  function cadBoxes() {
    const items = C.state && Array.isArray(C.state.selectableItems) ? C.state.selectableItems : [];
    return items.filter((it) => it && it.type === 'cad2d');
  }

  function fillCad(select, item) {
    const boxes = cadBoxes();
    while (select.firstChild) select.removeChild(select.firstChild);
    if (!boxes.length) {
      const o = el('option', '', NO_CAD);
      o.value = '';
      select.appendChild(o);
      select.value = '';
      select.disabled = true;
      return;
    }
    select.disabled = false;
    const none = el('option', '', '(none)');
    none.value = '';
    select.appendChild(none);
    boxes.forEach((b) => {
      const o = el('option', '', b.id);
      o.value = b.id;
      select.appendChild(o);
    });
    select.value = boxes.some((b) => b.id === item.cadItemId) ? item.cadItemId : '';
  }

  function setCadTarget(item, id) {
    if (id) item.cadItemId = id;
    else delete item.cadItemId;
    if (typeof C.markDirty === 'function') C.markDirty();
  }

  function engaged(item) {
    return typeof C.isDuzurIzuEngaged === 'function' && Boolean(item && item.el && C.isDuzurIzuEngaged(item.el));
  }

  function selectedNodes(item) {
    const editor = item && item.vedavedEditor;
    if (!editor || typeof editor.getSelectedInstanceIds !== 'function') return { ids: [], nodes: [] };
    const ids = [];
    const nodes = [];
    (editor.getSelectedInstanceIds() || []).forEach((id) => {
      const inst = editor.getInstance(id);
      if (!inst) return;
      ids.push(id);
      nodes.push(inst);
    });
    return { ids, nodes };
  }

  function isRunning(item) {
    return Boolean(item && typeof item.isRunning === 'function' && item.isRunning());
  }

  // Sets the field on every selected node as one undo step; a running graph hears tunables.
  function commit(item, field, value) {
    const editor = item.vedavedEditor;
    const { ids } = selectedNodes(item);
    if (!editor || !ids.length || value === undefined) return Promise.resolve(false);
    return Promise.resolve(editor.runUserEdit(() => {
      ids.forEach((id) => editor.setConfigField(id, field.name, value));
    })).then(() => {
      if (field.tunable && isRunning(item) && typeof editor.forwardTunable === 'function') {
        ids.forEach((id) => editor.forwardTunable(id, field.name, value));
      }
      return true;
    });
  }

  function control(item, field) {
    let node;
    let set;
    if (field.type === 'enum') {
      node = el('select', 'vinsp-field');
      set = (v) => {
        while (node.firstChild) node.removeChild(node.firstChild);
        if (v === MIXED) {
          const o = el('option', '', '<mixed>');
          o.value = '';
          node.appendChild(o);
        }
        (field.options || []).forEach((opt) => {
          const o = el('option', '', String(opt));
          o.value = String(opt);
          node.appendChild(o);
        });
        node.value = v === MIXED ? '' : String(v === undefined ? '' : v);
      };
      node.addEventListener('change', () => {
        const v = committable(field, (field.options || []).find((opt) => String(opt) === node.value));
        if (v !== undefined) commit(item, field, v);
      });
    } else if (field.type === 'boolean') {
      node = el('input', 'vinsp-field');
      node.type = 'checkbox';
      set = (v) => {
        node.indeterminate = v === MIXED;
        node.checked = v === true;
      };
      node.addEventListener('change', () => commit(item, field, committable(field, node.checked)));
    } else {
      node = el('input', 'vinsp-field');
      if (field.type === 'number') {
        node.type = 'number';
        if (fin(field.min) && field.min > -9007199254740991) node.min = String(field.min);
        if (fin(field.max)) node.max = String(field.max);
        node.step = 'any';
      } else {
        node.type = 'text';
        node.maxLength = MAX_TEXT;
      }
      set = (v) => {
        node.placeholder = v === MIXED ? '<mixed>' : '';
        node.value = v === MIXED || v === undefined || v === null ? '' : String(v);
      };
      node.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          node.blur();
        }
      });
      node.addEventListener('change', () => {
        const v = committable(field, node.value);
        if (v !== undefined) commit(item, field, v);
      });
    }
    node.dataset.field = field.name;
    return { node, set, field };
  }

  function buildFields(f, item) {
    const host = f.host;
    while (host.firstChild) host.removeChild(host.firstChild);
    f.controls = [];
    if (!engaged(item)) return;
    const { nodes } = selectedNodes(item);
    if (!nodes.length) return;
    const fields = sharedFields(nodes);
    if (!fields.length) {
      host.appendChild(el('div', 'vinsp-note', nodes.length > 1
        ? 'No shared config fields' : 'No inspector fields (lists/ports stay on-node)'));
      return;
    }
    if (nodes.length > 1) host.appendChild(el('div', 'vinsp-note', `Apply to ${nodes.length} nodes`));
    fields.forEach((field) => {
      const c = control(item, field);
      c.set(sharedValue(nodes, field));
      row(host, field.name, c.node);
      f.controls.push(c);
    });
  }

  function refreshFields(f, item) {
    const { nodes } = selectedNodes(item);
    if (!nodes.length) return;
    f.controls.forEach((c) => {
      if (doc.activeElement === c.node) return;
      c.set(sharedValue(nodes, c.field));
    });
  }

  function sync(ctx, body) {
    const f = parts.get(body);
    const item = ctx && ctx.item;
    if (!f || !item) return;
    if (doc.activeElement !== f.cad) fillCad(f.cad, item);
    const sig = engaged(item) ? signature(selectedNodes(item).ids) : null;
    if (sig !== f.signature) {
      f.signature = sig;
      buildFields(f, item);
    } else if (sig !== null) {
      refreshFields(f, item);
    }
  }

  function buildBody(ctx, body) {
    const item = ctx.item;
    ['pointerdown', 'mousedown'].forEach((type) => body.addEventListener(type, (e) => e.stopPropagation()));
    const cad = el('select', 'vinsp-cad');
    cad.addEventListener('change', () => setCadTarget(item, cad.value));
    row(body, 'CAD target', cad);
    const host = el('div', 'vinsp-fields');
    body.appendChild(host);
    parts.set(body, { cad, host, controls: [], signature: undefined });
    sync(ctx, body);
  }

  C.vedavedInspector = { sharedFields, sharedValue, signature, committable, inspectable, MIXED };
  if (typeof C.registerInspector === 'function') {
    C.registerInspector('vedaved-graph', { buildBody, syncBody: sync });
  }
})(window.Vantrel, window);
