/*
 * Wires between items of a page: C.state.connections, C.addConnection, the look-ups
 * (C.getConnectionsToItem, C.getConnectionsFromItem, C.findConnectionsByEndpoint), removal
 * (C.removeConnectionById, C.removeConnectionsForItem, C.clearConnections), drawn lines that
 * follow their items (C.updateConnections) and the page file's wire entries
 * (C.serializeConnections, C.deserializeConnections). Wire ids come from C.generateId. The
 * user draws a wire by Alt-dragging from one item to another, selects one by clicking it and
 * removes it with Delete or its context menu; both are undoable (`createConnection`,
 * `deleteConnection`). Wires of an item that leaves the page come back with it when it is
 * restored (undo of a delete, a replaced snapshot). Announces vantrel:connection-created and
 * vantrel:connection-removed. Needs core.js, core-items.js, core-undo.js, core-camera.js,
 * core-selection.js; core-menus.js for the context menu.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const DEFAULT_STYLE = 'circles';
  const OPTIONAL_KEYS = ['pinTarget', 'fromSheet', 'toSheet', 'fromCard', 'toCard'];

  const clone = (v) => JSON.parse(JSON.stringify(v));
  const st = () => C.state;
  if (!Array.isArray(C.state.connections)) C.state.connections = [];

  // ---------------------------------------------------------------------------------------
  // Pure geometry

  // Where the segment from the centre of `r` towards point p leaves the rectangle.
  function edgePoint(r, p) {
    const cx = r.x + r.w / 2;
    const cy = r.y + r.h / 2;
    const dx = p.x - cx;
    const dy = p.y - cy;
    if (dx === 0 && dy === 0) return { x: cx, y: cy };
    const sx = dx !== 0 ? (r.w / 2) / Math.abs(dx) : Infinity;
    const sy = dy !== 0 ? (r.h / 2) / Math.abs(dy) : Infinity;
    const s = Math.min(sx, sy, 1);
    return { x: cx + dx * s, y: cy + dy * s };
  }

  function wireEnds(a, b) {
    const ca = { x: a.x + a.w / 2, y: a.y + a.h / 2 };
    const cb = { x: b.x + b.w / 2, y: b.y + b.h / 2 };
    return { from: edgePoint(a, cb), to: edgePoint(b, ca) };
  }

  // ---------------------------------------------------------------------------------------
  // Records and entries

  // The saved form of a wire: id, ends, style when not the default, name, showName, pins.
  function entryOf(conn) {
    const e = { id: conn.id, fromId: conn.fromId, toId: conn.toId };
    if (conn.style && conn.style !== DEFAULT_STYLE) e.style = conn.style;
    if (typeof conn.name === 'string' && conn.name !== '') e.name = conn.name;
    if (conn.showName) e.showName = true;
    OPTIONAL_KEYS.forEach((k) => {
      if (conn[k] !== undefined && conn[k] !== null) e[k] = clone(conn[k]);
    });
    return e;
  }
  C.connectionEntry = entryOf;

  function layer() {
    let svg = doc.getElementById('wire-layer');
    if (!svg && C.dom.zoomWrapper) {
      svg = doc.createElementNS(SVG_NS, 'svg');
      svg.id = 'wire-layer';
      C.dom.zoomWrapper.insertBefore(svg, C.dom.selectionBox || null);
    }
    return svg;
  }

  function makeLine(conn) {
    const g = doc.createElementNS(SVG_NS, 'g');
    g.setAttribute('class', `wire wire-${conn.style || DEFAULT_STYLE}`);
    g.dataset.connId = conn.id;
    const hit = doc.createElementNS(SVG_NS, 'line');
    hit.setAttribute('class', 'wire-hit');
    const line = doc.createElementNS(SVG_NS, 'line');
    line.setAttribute('class', 'wire-line');
    const a = doc.createElementNS(SVG_NS, 'circle');
    a.setAttribute('class', 'wire-end');
    a.setAttribute('r', '3.5');
    const b = doc.createElementNS(SVG_NS, 'circle');
    b.setAttribute('class', 'wire-end');
    b.setAttribute('r', '3.5');
    const arrow = doc.createElementNS(SVG_NS, 'path');
    arrow.setAttribute('class', 'wire-arrow');
    const label = doc.createElementNS(SVG_NS, 'text');
    label.setAttribute('class', 'wire-label');
    g.append(hit, line, a, b, arrow, label);
    g.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || C.pageInputBlocked()) return;
      e.stopPropagation();
      C.selectConnection(conn.id);
    });
    const svg = layer();
    if (svg) svg.appendChild(g);
    return { group: g, hit, line, ends: [a, b], arrow, label };
  }

  function drawLine(conn) {
    const from = C.findItemById(conn.fromId);
    const to = C.findItemById(conn.toId);
    const obj = conn.lineObj;
    if (!obj) return;
    const hidden = !from || !to || [from, to].some((it) => typeof C.isOperateHidden === 'function' && C.isOperateHidden(it));
    obj.group.style.display = hidden ? 'none' : '';
    if (hidden) return;
    const { from: p, to: q } = wireEnds(from, to);
    [obj.hit, obj.line].forEach((l) => {
      l.setAttribute('x1', p.x); l.setAttribute('y1', p.y);
      l.setAttribute('x2', q.x); l.setAttribute('y2', q.y);
    });
    obj.ends[0].setAttribute('cx', p.x); obj.ends[0].setAttribute('cy', p.y);
    obj.ends[1].setAttribute('cx', q.x); obj.ends[1].setAttribute('cy', q.y);
    const arrowed = conn.style === 'arrowRight';
    obj.ends.forEach((c) => { c.style.display = conn.style === DEFAULT_STYLE || !conn.style ? '' : 'none'; });
    if (arrowed) {
      const ang = Math.atan2(q.y - p.y, q.x - p.x);
      const s = 9;
      const l1 = { x: q.x - s * Math.cos(ang - 0.4), y: q.y - s * Math.sin(ang - 0.4) };
      const l2 = { x: q.x - s * Math.cos(ang + 0.4), y: q.y - s * Math.sin(ang + 0.4) };
      obj.arrow.setAttribute('d', `M${q.x},${q.y} L${l1.x},${l1.y} L${l2.x},${l2.y} Z`);
    } else {
      obj.arrow.setAttribute('d', '');
    }
    obj.label.textContent = conn.showName && conn.name ? conn.name : '';
    obj.label.setAttribute('x', (p.x + q.x) / 2);
    obj.label.setAttribute('y', (p.y + q.y) / 2 - 6);
  }

  C.updateConnections = function updateConnections() {
    st().connections.forEach(drawLine);
  };

  // Lines follow their items while a drag or resize runs (each step redraws the selection box).
  C.wrap('syncSelectionBbox', (previous) => function syncSelectionBbox() {
    const result = previous();
    if (st().connections.length && (st().draggingItem || st().resizingItem || st().resizingSelection)) C.updateConnections();
    return result;
  });

  // ---------------------------------------------------------------------------------------
  // Adding and removing

  // (fromId, toId, id or null, options) -> the wire record; null when an end is missing or
  // both ends are the same item. options.quiet: no event (replays and pastes announce nothing
  // twice).
  C.addConnection = function addConnection(fromId, toId, id, options, extra) {
    const o = options && typeof options === 'object' ? options : {};
    const quiet = Boolean((extra && extra.quiet) || o.quiet);
    const from = String(fromId === undefined || fromId === null ? '' : fromId);
    const to = String(toId === undefined || toId === null ? '' : toId);
    if (!from || !to || from === to || !C.findItemById(from) || !C.findItemById(to)) return null;
    let wireId = id ? String(id) : '';
    if (wireId && C.getConnectionById(wireId)) return C.getConnectionById(wireId);
    if (wireId) C.raiseIdCounter(wireId);
    else wireId = C.generateId('conn');
    const conn = { id: wireId, fromId: from, toId: to, style: typeof o.style === 'string' && o.style ? o.style : DEFAULT_STYLE };
    if (typeof o.name === 'string' && o.name !== '') conn.name = o.name;
    conn.showName = Boolean(o.showName);
    OPTIONAL_KEYS.forEach((k) => {
      if (o[k] !== undefined && o[k] !== null) conn[k] = clone(o[k]);
    });
    st().connections.push(conn);
    Object.defineProperty(conn, 'lineObj', { value: makeLine(conn), enumerable: false, writable: true });
    drawLine(conn);
    if (!st().isLoading) C.markDirty();
    if (!quiet) C.dispatch('vantrel:connection-created', { conn, connection: entryOf(conn) });
    if (!st().isLoading && C.dataFlow && typeof C.dataFlow.notifyWire === 'function') C.dataFlow.notifyWire(conn);
    return conn;
  };

  C.getConnectionById = (id) => st().connections.find((c) => c.id === String(id)) || null;

  function detach(conn, quiet) {
    const list = st().connections;
    const at = list.indexOf(conn);
    if (at < 0) return null;
    list.splice(at, 1);
    if (conn.lineObj && conn.lineObj.group) conn.lineObj.group.remove();
    if (selectedWire === conn) selectedWire = null;
    if (!st().isLoading) C.markDirty();
    const entry = entryOf(conn);
    if (!quiet) C.dispatch('vantrel:connection-removed', { conn, connection: entry });
    return entry;
  }

  C.removeConnectionById = function removeConnectionById(id, options) {
    const conn = C.getConnectionById(id);
    return conn ? detach(conn, Boolean(options && options.quiet)) : null;
  };

  // Removes every wire touching the item; answers their entries.
  C.removeConnectionsForItem = function removeConnectionsForItem(itemId) {
    const key = String(itemId);
    return st().connections.filter((c) => c.fromId === key || c.toId === key).map((c) => detach(c, false));
  };

  C.clearConnections = function clearConnections() {
    st().connections.slice().forEach((c) => {
      if (c.lineObj && c.lineObj.group) c.lineObj.group.remove();
    });
    st().connections = [];
    st().keptWires = [];
    selectedWire = null;
    cancelWireDrag();
  };

  // ---------------------------------------------------------------------------------------
  // Look-ups

  function views(itemId, otherKey, filter) {
    const key = String(itemId);
    const out = [];
    st().connections.forEach((conn) => {
      if (!filter(conn, key)) return;
      const otherId = conn.fromId === key ? conn.toId : conn.fromId;
      const other = C.findItemById(otherId);
      if (other) out.push({ conn, [otherKey]: other });
    });
    return out;
  }

  // Every wire touching the item, with the item at the other end.
  C.getConnectionsToItem = (itemId) => views(itemId, 'sourceItem', (c, k) => c.fromId === k || c.toId === k);
  // Wires leaving the item, with their targets.
  C.getConnectionsFromItem = (itemId) => views(itemId, 'targetItem', (c, k) => c.fromId === k);

  C.findConnectionsByEndpoint = function findConnectionsByEndpoint(itemId, which) {
    const key = String(itemId);
    const w = which || 'both';
    return st().connections.filter((c) => (w !== 'to' && c.fromId === key) || (w !== 'from' && c.toId === key));
  };

  // ---------------------------------------------------------------------------------------
  // Page file

  C.serializeConnections = function serializeConnections() {
    return st().connections.map(entryOf).concat(clone(st().keptWires || []));
  };

  // Wires whose ends both loaded are added; the others are kept for the next save.
  C.deserializeConnections = function deserializeConnections(list) {
    if (!Array.isArray(st().keptWires)) st().keptWires = [];
    (Array.isArray(list) ? list : []).forEach((w) => {
      if (!w || typeof w !== 'object') return;
      if (w.id) C.raiseIdCounter(w.id);
      const conn = C.addConnection(w.fromId, w.toId, w.id || null, w, { quiet: true });
      if (!conn) st().keptWires.push(clone(w));
    });
    C.updateConnections();
  };

  // ---------------------------------------------------------------------------------------
  // Items leaving and coming back

  let detached = [];

  C.wrap('removeItemFromScene', (previous) => function removeItemFromScene(item, options) {
    if (item && item.id && !st().isLoading) {
      C.removeConnectionsForItem(item.id).forEach((e) => detached.push(e));
    }
    return previous(item, options);
  });

  C.wrap('registerSelectable', (previous) => function registerSelectable(wrapper, type, extra, id) {
    const item = previous(wrapper, type, extra, id);
    if (item && detached.length) {
      const back = detached.filter((e) => (e.fromId === item.id || e.toId === item.id)
        && C.findItemById(e.fromId) && C.findItemById(e.toId));
      if (back.length) {
        detached = detached.filter((e) => back.indexOf(e) < 0);
        back.forEach((e) => C.addConnection(e.fromId, e.toId, e.id, e, { quiet: true }));
      }
    }
    return item;
  });

  C.wrap('clearPage', (previous) => function clearPage() {
    const result = previous();
    C.clearConnections();
    detached = [];
    return result;
  });

  // ---------------------------------------------------------------------------------------
  // History

  const recordOf = (type, conn) => Object.assign({ type, connId: conn.id }, entryOf(conn));
  const optionsOf = (r) => Object.assign({}, r, { quiet: true });

  C.registerUndoType('createConnection', {
    undo: async (r) => { C.removeConnectionById(r.connId); },
    redo: async (r) => { C.addConnection(r.fromId, r.toId, r.connId, optionsOf(r)); },
  });
  C.registerUndoType('deleteConnection', {
    undo: async (r) => { C.addConnection(r.fromId, r.toId, r.connId, optionsOf(r)); },
    redo: async (r) => { C.removeConnectionById(r.connId); },
  });

  // The user's own wire: one step of history.
  C.connectItems = function connectItems(fromId, toId, options) {
    const conn = C.addConnection(fromId, toId, null, options);
    if (conn) C.pushUndo(recordOf('createConnection', conn));
    return conn;
  };

  C.deleteConnection = function deleteConnection(id) {
    const conn = C.getConnectionById(id);
    if (!conn) return false;
    const record = recordOf('deleteConnection', conn);
    detach(conn, false);
    C.pushUndo(record);
    return true;
  };

  // ---------------------------------------------------------------------------------------
  // Selecting, drawing and deleting wires

  let selectedWire = null;
  let wireDrag = null;

  C.selectConnection = function selectConnection(id) {
    if (selectedWire && selectedWire.lineObj) selectedWire.lineObj.group.classList.remove('selected');
    selectedWire = id ? C.getConnectionById(id) : null;
    if (selectedWire) {
      C.deselectAll();
      selectedWire.lineObj.group.classList.add('selected');
    }
    return selectedWire;
  };
  C.getSelectedConnection = () => selectedWire;

  function cancelWireDrag() {
    if (!wireDrag) return;
    wireDrag.off();
    if (wireDrag.line) wireDrag.line.remove();
    wireDrag = null;
  }

  function startWireDrag(item, e) {
    const svg = layer();
    const line = svg ? doc.createElementNS(SVG_NS, 'line') : null;
    if (line) {
      line.setAttribute('class', 'wire-draft');
      svg.appendChild(line);
    }
    const from = { x: item.x + item.w / 2, y: item.y + item.h / 2 };
    const move = (ev) => {
      const p = C.toContentCoords(ev.clientX, ev.clientY);
      if (line) {
        line.setAttribute('x1', from.x); line.setAttribute('y1', from.y);
        line.setAttribute('x2', p.x); line.setAttribute('y2', p.y);
      }
    };
    const up = (ev) => {
      const target = C.topSelectableAtPainted(ev.clientX, ev.clientY);
      cancelWireDrag();
      if (target && target !== item) C.connectItems(item.id, target.id);
    };
    const onKey = (ev) => { if (ev.key === 'Escape') cancelWireDrag(); };
    doc.addEventListener('pointermove', move);
    doc.addEventListener('pointerup', up);
    doc.addEventListener('pointercancel', cancelWireDrag);
    doc.addEventListener('keydown', onKey, true);
    wireDrag = {
      line,
      off() {
        doc.removeEventListener('pointermove', move);
        doc.removeEventListener('pointerup', up);
        doc.removeEventListener('pointercancel', cancelWireDrag);
        doc.removeEventListener('keydown', onKey, true);
      },
    };
    move(e);
  }

  function wire() {
    const fileLayer = C.dom.fileLayer;
    if (fileLayer) {
      // Alt+drag from an item draws a wire; it goes before the item's own select-and-move.
      fileLayer.addEventListener('pointerdown', (e) => {
        if (e.button !== 0 || !e.altKey || C.pageInputBlocked() || st().currentTool !== 'select') return;
        const el = e.target && e.target.closest ? e.target.closest('.selectable-item') : null;
        const item = el && C.findItemById(el.dataset.itemId);
        if (!item) return;
        e.preventDefault();
        e.stopPropagation();
        startWireDrag(item, e);
      }, true);
    }
    doc.addEventListener('pointerdown', (e) => {
      if (selectedWire && !(e.target && e.target.closest && e.target.closest('.wire'))) C.selectConnection(null);
    }, true);
    doc.addEventListener('keydown', (e) => {
      if (!selectedWire || C.pageInputBlocked() || C._keys.isTyping(e.target)) return;
      if (e.key === 'Delete' || e.key === 'Backspace') {
        e.preventDefault();
        e.stopImmediatePropagation();
        C.deleteConnection(selectedWire.id);
      }
    }, true);
    if (typeof C.registerContextMenuProvider === 'function') {
      C.registerContextMenuProvider((ctx) => {
        const g = ctx.target && ctx.target.closest ? ctx.target.closest('.wire') : null;
        const conn = g && C.getConnectionById(g.dataset.connId);
        if (!conn) return [];
        C.selectConnection(conn.id);
        const list = [{ header: conn.name ? `Wire "${conn.name}"` : 'Wire' },
          { label: 'Delete Wire', shortcut: 'Del', action: () => C.deleteConnection(conn.id) }];
        list.exclusive = true;
        return list;
      }, { first: true });
    }
    doc.addEventListener('vantrel:zoomchanged', () => C.updateConnections());
  }

  wire();

  C._wires = { edgePoint, wireEnds, entryOf };
})(window.Vantrel, window);
