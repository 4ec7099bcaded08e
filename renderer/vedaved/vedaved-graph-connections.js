/*
 * Connections of the Vedaved graph editor: registers C.vedavedGraphModules.connections, whose
 * attach(ed) gives the editor addConnection, removeConnection and the drawing of the wires
 * between sockets (drawWiresOf; drawWiresSoon, which batches the redraws of one frame;
 * wireEndsOf and shiftWires, with which a drag moves wire ends without reading layout).
 * Needs C.vedavedGraphWires (as ed.wires), the editor's setup and C.vedavedGraphModules.nodes
 * (ERROR_PORT_NAME); C.state.zoom is read at the moment of use.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel;
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const pageZoom = () => {
    const z = C.state && C.state.zoom;
    return typeof z === 'number' && z > 0 ? z : 1;
  };

  function socketCentre(ed, socket) {
    const hr = ed.holder.getBoundingClientRect();
    const r = socket.getBoundingClientRect();
    const scale = pageZoom() * ed.area.area.transform.k;
    return { x: (r.left + r.width / 2 - hr.left) / scale, y: (r.top + r.height / 2 - hr.top) / scale };
  }

  function socketElement(ed, nodeId, side, port) {
    const g = ed.groupOf.get(nodeId);
    if (g && g.collapsed && g.element) {
      return Array.from(g.element.querySelectorAll('.cg-socket')).find((s) => s.dataset.nodeId === nodeId
        && s.dataset.side === side && s.dataset.port === port) || null;
    }
    const view = ed.views.get(nodeId);
    if (!view) return null;
    return view.sockets.find((s) => s.dataset.side === side && s.dataset.port === port) || null;
  }

  // The wire's path, or null when it is not drawn. Reads layout only.
  function wireShape(ed, c) {
    const a = socketElement(ed, c.source, 'output', c.sourceOutput);
    const b = socketElement(ed, c.target, 'input', c.targetInput);
    const ga = ed.groupOf.get(c.source);
    const inside = ga && ga.collapsed && ga === ed.groupOf.get(c.target);
    return !a || !b || inside ? null : ed.wires.wirePath(socketCentre(ed, a), socketCentre(ed, b));
  }

  function paintWire(ed, c, d) {
    c.path.style.display = d === null ? 'none' : '';
    if (d !== null) c.path.setAttribute('d', d);
  }

  function drawWire(ed, c) {
    paintWire(ed, c, wireShape(ed, c));
  }

  // All reads before all writes: one layout per call, however many wires move.
  function drawWiresOf(ed, ids) {
    const set = ids ? new Set(ids) : null;
    const shapes = [];
    for (const c of ed.conns.values()) {
      if (!set || set.has(c.source) || set.has(c.target)) shapes.push([c, wireShape(ed, c)]);
    }
    for (const [c, d] of shapes) paintWire(ed, c, d);
  }

  // A drag measures the ends of the wires it moves once, at its start; each step then shifts
  // the moving ends by the nodes' offset, so no step reads layout.
  function wireEndsOf(ed, ids) {
    const set = new Set(ids);
    const out = [];
    for (const c of ed.conns.values()) {
      if (!set.has(c.source) && !set.has(c.target)) continue;
      const a = socketElement(ed, c.source, 'output', c.sourceOutput);
      const b = socketElement(ed, c.target, 'input', c.targetInput);
      const ga = ed.groupOf.get(c.source);
      const inside = ga && ga.collapsed && ga === ed.groupOf.get(c.target);
      if (!a || !b || inside) continue;
      out.push({ c, a: socketCentre(ed, a), b: socketCentre(ed, b), moveA: set.has(c.source), moveB: set.has(c.target) });
    }
    return out;
  }

  function shiftWires(ed, ends, dx, dy) {
    for (const w of ends) {
      const a = w.moveA ? { x: w.a.x + dx, y: w.a.y + dy } : w.a;
      const b = w.moveB ? { x: w.b.x + dx, y: w.b.y + dy } : w.b;
      paintWire(ed, w.c, ed.wires.wirePath(a, b));
    }
  }

  async function addConnection(ed, source, sourceOutput, target, targetInput) {
    const a = ed.instances.get(source);
    const b = ed.instances.get(target);
    if (!a || !b) return null;
    const out = a.outputs.find((p) => p[0] === sourceOutput);
    const inp = b.inputs.find((p) => p[0] === targetInput);
    if (!out || !inp) return null;
    for (const c of ed.conns.values()) {
      if (c.source === source && c.sourceOutput === sourceOutput && c.target === target
        && c.targetInput === targetInput) return null;
    }
    const conn = new ed.lib.ClassicPreset.Connection(a.node, sourceOutput, b.node, targetInput);
    await ed.editor.addConnection(conn);
    const path = ed.doc.createElementNS(SVG_NS, 'path');
    const isErrorEdge = sourceOutput === C.vedavedGraphModules.nodes.ERROR_PORT_NAME;
    path.setAttribute('class', `cg-wire cg-wire-${out[1].portType}${isErrorEdge ? ' cg-wire-error' : ''}`);
    Object.assign(path.dataset, { source, target });
    ed.svg.appendChild(path);
    const c = {
      id: conn.id, source, sourceOutput, target, targetInput,
      connectionType: out[1].portType, isErrorEdge, path,
    };
    ed.conns.set(conn.id, c);
    if (!ed.wiresHeld) drawWire(ed, c);
    return c;
  }

  async function removeConnection(ed, id) {
    const c = ed.conns.get(id);
    if (!c) return;
    ed.conns.delete(id);
    c.path.remove();
    if (ed.editor.getConnection(id)) await ed.editor.removeConnection(id);
  }

  function drawWiresSoon(ed, id) {
    ed.wiresDue.add(id);
    if (ed.wiresFrame) return;
    ed.wiresFrame = ed.win.requestAnimationFrame(() => {
      ed.wiresFrame = 0;
      const ids = Array.from(ed.wiresDue);
      ed.wiresDue.clear();
      if (!ed.destroyed) drawWiresOf(ed, ids);
    });
  }

  // What the other modules and the editor's members call: ed.name(...) runs name(ed, ...).
  function attach(ed) {
    C.vedavedGraphModules.setup.expose(ed, {
      socketCentre, drawWiresOf, wireEndsOf, shiftWires, addConnection, removeConnection, drawWiresSoon,
    });
    ed.wiresDue = new Set();
    ed.wiresFrame = 0;
    ed.cleanups.push(() => {
      if (ed.wiresFrame) ed.win.cancelAnimationFrame(ed.wiresFrame);
      ed.wiresFrame = 0;
    });
  }

  const modules = C.vedavedGraphModules || (C.vedavedGraphModules = {});
  if (modules.connections) throw new Error('C.vedavedGraphModules.connections is already registered');
  modules.connections = { attach };
})(window);
