/*
 * Binding validation: checks each widget spec of a document against its definition and the
 * provider's channel catalogue and returns the binding plans, or fails with PanelLoadError
 * listing every mismatch. A channel the catalogue lacks is not an error: the slot is unbound.
 * Registers PanelLoadError and validateDocument; shares lookup helpers on the internal object.
 */
(function (PR, I) {
  'use strict';

  // Definition and skin maps may be Maps or plain objects.
  I.lookup = function (map, key) {
    if (!map || typeof key !== 'string') return undefined;
    if (typeof map.get === 'function') return map.get(key);
    return Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
  };

  I.slotNames = function (def) {
    return def && def.bindings && typeof def.bindings === 'object' ? Object.keys(def.bindings) : [];
  };

  function mismatchText(m) {
    return m.widgetId + '.' + m.slot + ': expected ' + m.expected + ', got ' + m.actual;
  }

  function PanelLoadError(mismatches) {
    var error = new Error('Panel load failed: ' + mismatches.map(mismatchText).join('; '));
    Object.setPrototypeOf(error, PanelLoadError.prototype);
    error.name = 'PanelLoadError';
    error.mismatches = mismatches;
    return error;
  }
  PanelLoadError.prototype = Object.create(Error.prototype, {
    constructor: { value: PanelLoadError, writable: true, configurable: true },
    name: { value: 'PanelLoadError', writable: true, configurable: true },
  });

  function planFor(spec, def, byName, mismatches) {
    var slots = {};
    var anyUnbound = false;
    var bindings = spec.bindings || {};
    I.slotNames(def).forEach(function (slot) {
      var want = def.bindings[slot] || {};
      var binding = Object.prototype.hasOwnProperty.call(bindings, slot) ? bindings[slot] : null;
      var name = binding && typeof binding.channel === 'string' ? binding.channel : '';
      if (!name) {
        slots[slot] = { unbound: true };
        anyUnbound = true;
        return;
      }
      var record = byName.get(name);
      if (!record) {
        slots[slot] = { unbound: true, channel: name };
        anyUnbound = true;
        return;
      }
      if (record.portType !== want.portType || record.direction !== want.role) {
        mismatches.push({
          widgetId: spec.id,
          slot: slot,
          expected: want.role + '/' + want.portType,
          actual: record.direction + '/' + record.portType,
        });
      }
      slots[slot] = { channel: name, catalog: record, unbound: false };
    });
    return { widgetId: spec.id, type: spec.type, face: anyUnbound ? 'unbound' : 'normal', slots: slots };
  }

  PR.PanelLoadError = PanelLoadError;

  PR.validateDocument = function (doc, widgets, catalogue) {
    var byName = new Map();
    (Array.isArray(catalogue) ? catalogue : []).forEach(function (record) {
      if (record && typeof record.name === 'string' && !byName.has(record.name)) byName.set(record.name, record);
    });
    var mismatches = [];
    var binds = [];
    ((doc && doc.widgets) || []).forEach(function (spec) {
      var def = I.lookup(widgets, spec.type);
      if (!def) {
        mismatches.push({
          widgetId: spec.id,
          slot: '*',
          expected: 'widget type ' + spec.type,
          actual: 'unknown widget type',
        });
        return;
      }
      binds.push(planFor(spec, def, byName, mismatches));
    });
    if (mismatches.length > 0) throw new PanelLoadError(mismatches);
    return { binds: binds };
  };
})(PanelRuntime, internal);
