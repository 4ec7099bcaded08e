/*
 * Data flow between wired items: C.dataFlow with getItemOutput (the output provider's value as
 * text: null and non-finite numbers give "", booleans "true" and "false", a provider that
 * throws gives ""), isPortAware, flowsInto, getInboundValues and notifyChanged, which walks
 * the wires downstream calling each consumer type's onUpstreamChanged once per change; the
 * walk visits every item at most once, so cycles end. After a page load each wired consumer
 * hears from its sources once. Needs core.js, core-items.js (C.registerItemOutput) and
 * core-wires.js.
 */
(function (C, global) {
  'use strict';

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function outputText(value) {
    if (value === null || value === undefined) return '';
    if (typeof value === 'boolean') return value ? 'true' : 'false';
    if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
    if (typeof value === 'string') return value;
    if (typeof value === 'bigint') return String(value);
    try {
      return JSON.stringify(value);
    } catch (err) {
      return '';
    }
  }

  // A wire with a spreadsheet-cell or card-field end is directed: it feeds its `to` end only.
  function isDirected(conn) {
    return Boolean(conn && (conn.fromSheet || conn.toSheet || conn.fromCard || conn.toCard));
  }

  function flowsInto(conn, itemId) {
    if (!conn) return false;
    if (!isDirected(conn)) return true;
    return conn.toId === String(itemId);
  }

  // ---------------------------------------------------------------------------------------
  // Outputs

  function providerOf(item) {
    const table = C.itemOutputProviders || {};
    return item && Object.prototype.hasOwnProperty.call(table, item.type) ? table[item.type] : null;
  }

  function rawOutput(item, port) {
    const entry = providerOf(item);
    if (!entry) return '';
    try {
      return entry.provider(item, port === undefined || port === null ? '' : String(port));
    } catch (err) {
      console.warn(`Vantrel: output of ${item.id} failed`, err);
      return '';
    }
  }

  function isPortAware(item) {
    const entry = providerOf(item);
    if (!entry) return false;
    if (typeof entry.portAware === 'function') {
      try { return Boolean(entry.portAware(item)); } catch (err) { return false; }
    }
    return Boolean(entry.portAware);
  }

  // The source's port a wire reads: its name, when the source understands ports.
  const portFor = (conn, source) => (isPortAware(source) && typeof conn.name === 'string' ? conn.name : '');

  function getInboundValues(itemId) {
    const id = typeof itemId === 'object' && itemId ? itemId.id : itemId;
    if (typeof C.getConnectionsToItem !== 'function') return [];
    return C.getConnectionsToItem(id)
      .filter((v) => flowsInto(v.conn, id))
      .map(({ conn, sourceItem }) => {
        const valueRaw = rawOutput(sourceItem, portFor(conn, sourceItem));
        return { valueRaw, value: outputText(valueRaw), name: typeof conn.name === 'string' ? conn.name : '', conn, sourceItem };
      });
  }

  // ---------------------------------------------------------------------------------------
  // Change propagation

  function tell(consumer, conn, source) {
    const handler = C.itemTypes[consumer.type];
    if (!handler || typeof handler.onUpstreamChanged !== 'function') return;
    try {
      handler.onUpstreamChanged(consumer, { conn, sourceItem: source });
    } catch (err) {
      console.error(`Vantrel: ${consumer.id} could not take its input`, err);
    }
  }

  // One walk at a time: a consumer that announces its own change during a walk joins the
  // queue of that walk instead of starting another.
  let walk = null;

  function notifyChanged(itemOrId) {
    const id = itemOrId && typeof itemOrId === 'object' ? itemOrId.id : itemOrId;
    if (id === undefined || id === null || id === '' || typeof C.getConnectionsToItem !== 'function') return;
    const key = String(id);
    if (walk) {
      if (!walk.seen.has(key)) {
        walk.seen.add(key);
        walk.queue.push(key);
      }
      return;
    }
    walk = { seen: new Set([key]), queue: [key] };
    try {
      while (walk.queue.length) {
        const sourceId = walk.queue.shift();
        const source = C.findItemById(sourceId);
        if (!source) continue;
        C.getConnectionsToItem(sourceId).forEach(({ conn, sourceItem: other }) => {
          if (walk.seen.has(other.id) || !flowsInto(conn, other.id)) return;
          walk.seen.add(other.id);
          tell(other, conn, source);
          walk.queue.push(other.id);
        });
      }
    } finally {
      walk = null;
    }
  }

  // A new wire: its consumer hears from the new source once.
  function notifyWire(conn) {
    const from = C.findItemById(conn.fromId);
    const to = C.findItemById(conn.toId);
    if (!from || !to) return;
    if (flowsInto(conn, to.id)) tell(to, conn, from);
    if (!isDirected(conn)) tell(from, conn, to);
  }

  C.dataFlow = {
    getItemOutput: (item, port) => outputText(rawOutput(item, port)),
    isPortAware,
    flowsInto,
    getInboundValues,
    notifyChanged,
    notifyWire,
  };

  global.document.addEventListener('vantrel:pageloaded', () => {
    (C.state.connections || []).slice().forEach(notifyWire);
  });

  C._dataFlow = { outputText, isDirected, flowsInto };
})(window.Vantrel, window);
