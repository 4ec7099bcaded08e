/*
 * The shared base of the small boxes that hold a whole tool: C.duzurizuBox with
 *  - mount ({type, kind, x, y, w, h, id, state, build, apply, interior, restoring,
 *    noCreateRecord}) -> item: a selectable wrapper with a body element, registered as a
 *    DuzurIzu (C.registerDuzurIzu, when present) of `kind` (default the type), `build` (item,
 *    body, state) filling the body; a `create` record unless restoring or noCreateRecord;
 *    the page marked dirty.
 *  - defineType (type, {fields, create, cleanup, minSize}) -> {type, normalize, make}: the item
 *    type whose entry carries `fields` (descriptors {key, def, min, max, integer}) after the
 *    universal keys, in order, with unknown keys kept; loading goes through the same `create`
 *    ({x, y, w, h, id, state, restoring: true}) with defaults and clamped numbers. `make`
 *    (x, y, w, h, opts, id) is the type's factory.
 *  - edit (item, change) -> whether the state changed: one `editDuzurIzu` {itemId, oldState,
 *    newState} record, replayed in place (the box's `apply`, else a rebuilt body) so an
 *    engaged box stays engaged.
 *  - release (item): the DuzurIzu registration undone (a type's cleanup calls it).
 * Needs core.js, core-items.js and core-undo.js; uses C.registerDuzurIzu, C.pushUndo,
 * C.snapshotItem, C.markDirty and C.registerUndoType, looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const EDIT_RECORD = 'editDuzurIzu';
  // Keys the page writes for every item; the rest of an entry that no field names is kept.
  const UNIVERSAL = ['id', 'type', 'x', 'y', 'w', 'h', 'title', 'layoutLocked', 'hideInOperate',
    'frameSkin', 'fillSkin', 'inspectorDock', 'shaded', 'shadeRestH', 'shadeFollowHostId',
    'shadeRestX', 'shadeRestY', 'tabX'];

  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);

  // item -> { body, build, apply, unregister, spec }
  const boxes = new WeakMap();

  function universalKeys() {
    const lore = C._items && Array.isArray(C._items.LORE_FIELDS) ? C._items.LORE_FIELDS : [];
    return UNIVERSAL.concat(lore);
  }

  // ---------------------------------------------------------------------------------------
  // Pure rules: field values

  function normalizeField(field, value) {
    const def = field.def;
    if (typeof def === 'number') {
      let n = typeof value === 'number' || (typeof value === 'string' && value.trim() !== '') ? Number(value) : NaN;
      if (!Number.isFinite(n)) n = def;
      if (Number.isFinite(field.min)) n = Math.max(field.min, n);
      if (Number.isFinite(field.max)) n = Math.min(field.max, n);
      return field.integer ? Math.round(n) : n;
    }
    if (typeof def === 'boolean') return typeof value === 'boolean' ? value : def;
    if (typeof def === 'string') return typeof value === 'string' ? value : def;
    if (Array.isArray(def)) return Array.isArray(value) ? clone(value) : clone(def);
    if (isPlain(def)) return isPlain(value) ? clone(value) : clone(def);
    return value === undefined ? clone(def) : clone(value);
  }

  function normalizeState(fields, src) {
    const from = isPlain(src) ? src : {};
    const out = {};
    fields.forEach((f) => { out[f.key] = normalizeField(f, from[f.key]); });
    return out;
  }

  // The entry keys neither universal nor fields, kept for the next save.
  function unknownKeys(fields, entry) {
    const known = universalKeys().concat(fields.map((f) => f.key));
    const kept = {};
    Object.keys(isPlain(entry) ? entry : {}).forEach((k) => {
      if (known.indexOf(k) < 0) kept[k] = clone(entry[k]);
    });
    return kept;
  }

  function checkFields(type, fields) {
    if (!Array.isArray(fields)) throw new Error(`Vantrel: box type "${type}" needs a list of fields`);
    const seen = new Set();
    fields.forEach((f) => {
      if (!f || typeof f.key !== 'string' || f.key === '') throw new Error(`Vantrel: box type "${type}" has a field without a key`);
      if (universalKeys().indexOf(f.key) >= 0) throw new Error(`Vantrel: box type "${type}" field "${f.key}" is a page key`);
      if (seen.has(f.key)) throw new Error(`Vantrel: box type "${type}" names field "${f.key}" twice`);
      seen.add(f.key);
    });
  }

  // ---------------------------------------------------------------------------------------
  // Mounting

  function fillBody(item, box) {
    box.body.textContent = '';
    if (typeof box.build === 'function') box.build(item, box.body, item.state);
  }

  function mount(opts) {
    const o = opts || {};
    const type = String(o.type || '');
    if (!type) throw new Error('Vantrel: a box needs a type');
    const el = C.createSelectableWrapper(o.x, o.y, o.w, o.h);
    el.classList.add('duzurizu-box', `${type}-wrapper`);
    const body = doc.createElement('div');
    body.className = 'duzurizu-box-body';
    el.appendChild(body);
    if (C.dom && C.dom.fileLayer) C.dom.fileLayer.appendChild(el);
    const item = C.registerSelectable(el, type, {}, o.id);
    item.state = isPlain(o.state) ? clone(o.state) : {};
    const box = { body, build: o.build, apply: o.apply, unregister: null, spec: null };
    boxes.set(item, box);
    fillBody(item, box);
    if (typeof C.registerDuzurIzu === 'function') {
      const interior = Array.isArray(o.interior) ? o.interior.slice() : ['.duzurizu-box-body'];
      const unregister = C.registerDuzurIzu(el, { kind: o.kind || type, interior, item });
      box.unregister = typeof unregister === 'function' ? unregister : null;
    }
    if (!o.restoring && !o.noCreateRecord && typeof C.pushUndo === 'function' && typeof C.snapshotItem === 'function') {
      C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    }
    if (typeof C.markDirty === 'function') C.markDirty();
    return item;
  }

  function release(item) {
    const box = item ? boxes.get(item) : null;
    if (!box) return;
    if (box.unregister) {
      try { box.unregister(); } catch (err) { console.error('Vantrel: box release failed', err); }
    }
    boxes.delete(item);
  }

  // ---------------------------------------------------------------------------------------
  // Inner edits and their replay

  function applyState(item, state) {
    const box = boxes.get(item);
    if (!box) return;
    item.state = box.spec ? box.spec.normalize(state) : (isPlain(state) ? clone(state) : {});
    if (typeof box.apply === 'function') box.apply(item, item.state);
    else fillBody(item, box);
  }

  function edit(item, change) {
    const box = item ? boxes.get(item) : null;
    if (!box) return false;
    const oldState = clone(item.state) || {};
    let next = typeof change === 'function' ? change(clone(oldState)) : Object.assign(clone(oldState), change);
    if (!isPlain(next)) return false;
    if (box.spec) next = box.spec.normalize(next);
    if (JSON.stringify(next) === JSON.stringify(oldState)) return false;
    item.state = clone(next);
    if (typeof C.pushUndo === 'function') C.pushUndo({ type: EDIT_RECORD, itemId: item.id, oldState, newState: clone(next) });
    if (typeof C.markDirty === 'function') C.markDirty();
    return true;
  }

  function replay(record, which) {
    const item = record ? C.findItemById(record.itemId) : null;
    if (item && boxes.has(item) && isPlain(record[which])) applyState(item, clone(record[which]));
  }

  const halves = {
    undo: async (r) => replay(r, 'oldState'),
    redo: async (r) => replay(r, 'newState'),
  };
  if (typeof C.registerUndoType === 'function') C.registerUndoType(EDIT_RECORD, halves);
  else {
    const ext = C.hookTable('undoExtensions', () => ({ undo: {}, redo: {} }));
    ext.undo[EDIT_RECORD] = halves.undo;
    ext.redo[EDIT_RECORD] = halves.redo;
  }

  // ---------------------------------------------------------------------------------------
  // Types

  function defineType(type, spec) {
    const s = spec || {};
    if (typeof s.create !== 'function') throw new Error(`Vantrel: box type "${type}" needs a create function`);
    const fields = (s.fields || []).map((f) => Object.assign({}, f));
    checkFields(type, fields);
    const api = {
      type,
      normalize: (state) => normalizeState(fields, state),
      // The type's factory: a new box from loose options.
      make(x, y, w, h, opts, id) {
        return create({ x, y, w, h, id, state: normalizeState(fields, opts), restoring: false });
      },
    };
    function create(params) {
      const item = s.create(params);
      const box = item ? boxes.get(item) : null;
      if (box) {
        box.spec = api;
        item.state = normalizeState(fields, item.state);
      }
      return item;
    }
    const handler = {
      serialize(item, entry) {
        const state = normalizeState(fields, item.state);
        fields.forEach((f) => { entry[f.key] = clone(state[f.key]); });
        const kept = isPlain(item.keptKeys) ? item.keptKeys : {};
        Object.keys(kept).forEach((k) => {
          if (!has(entry, k)) entry[k] = clone(kept[k]);
        });
      },
      deserialize(entry) {
        const item = create({ x: entry.x, y: entry.y, w: entry.w, h: entry.h, id: entry.id,
          state: normalizeState(fields, entry), restoring: true });
        if (item) {
          const kept = unknownKeys(fields, entry);
          if (Object.keys(kept).length) item.keptKeys = kept;
        }
        return item;
      },
      cleanup(item) {
        release(item);
        if (typeof s.cleanup === 'function') s.cleanup(item);
      },
    };
    if (s.minSize) handler.minSize = s.minSize;
    C.registerItemType(type, handler);
    return api;
  }

  C.duzurizuBox = { mount, defineType, edit, release };
  C._duzurizuBox = { normalizeField, normalizeState, unknownKeys, EDIT_RECORD };
})(window.Vantrel, window);
