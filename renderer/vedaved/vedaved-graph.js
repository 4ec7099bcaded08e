/*
 * The Vedaved graph editor: registers C.vedavedGraph ({create, SOCKETS, ERROR_PORT_NAME,
 * nextCategorySlot}). create(container, options) binds one editor to the element; options.
 * wrapperEl is the item wrapper whose engagement enables the pointer gestures.
 *
 * The graph model and the transform are a Rete NodeEditor and AreaPlugin from
 * window.VedavedRete; cards, wires, groups, marquee, align strip and minimap are our own DOM.
 * Rete's drag and zoom handlers are off: they measure the pointer without the page zoom, and
 * the editor lives in the zoomed page, so every screen offset here is divided by C.state.zoom.
 *
 * Needs C.vedavedFormat, C.vedavedCategoryStyle, C.vedavedGraphCards, C.vedavedGraphWires,
 * C.vedavedGraphGroups, C.vedavedSelection, C.vedavedMinimap, C.vedavedSubgraph; uses
 * C.isDuzurIzuEngaged, C.showToast and C.refreshInfoWindow when present, all looked up at
 * the moment of use. Node entries whose type is not installed are kept aside with their
 * edges and written back by getSpec, so a removed plug-in never erases part of a graph.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel;
  const TAG = '[vedaved-graph]';
  const MISSING = `${TAG} window.Vantrel or window.VedavedRete missing - load order issue`;
  const ERROR_PORT_NAME = 'error';
  const PORT_TYPES = ['Sample', 'Block', 'Vector', 'Message', 'Trigger'];
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const CARD_W = 160;
  const CARD_H = 80;
  const FIT_PAD = 40;
  const ZOOM_MIN = 0.25;
  const ZOOM_MAX = 2;
  const PILE = 16;
  const ALIGN_BUTTONS = [
    ['L', 'Align lefts', 'left'], ['C', 'Align centers horizontally', 'centerH'],
    ['R', 'Align rights', 'right'], ['T', 'Align tops', 'top'],
    ['M', 'Align centers vertically', 'centerV'], ['B', 'Align bottoms', 'bottom'],
  ];

  const SOCKETS = {};
  let socketsMade = false;
  function socketFor(lib, portType) {
    if (!socketsMade) {
      PORT_TYPES.forEach((t) => { SOCKETS[t] = new lib.ClassicPreset.Socket(t); });
      socketsMade = true;
    }
    return SOCKETS[portType] || SOCKETS.Message;
  }

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const pageZoom = () => {
    const z = C.state && C.state.zoom;
    return typeof z === 'number' && z > 0 ? z : 1;
  };
  const plainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const deepCopy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  function toast(text) {
    if (typeof C.showToast === 'function') C.showToast(text, { type: 'warning' });
  }

  function refreshInfo() {
    if (typeof C.refreshInfoWindow === 'function') {
      try { C.refreshInfoWindow(); } catch (err) { console.warn(`${TAG} info window`, err); }
    }
  }

  function manifestOf(lib, type) {
    return (lib.nodeManifests || []).find((m) => m && m.id === type) || null;
  }

  function portTypeOf(p) {
    const t = p && p.type;
    return PORT_TYPES.indexOf(t) >= 0 ? t : 'Message';
  }

  function nextCategorySlot(positions, category) {
    return C.vedavedCategoryStyle.nextCategorySlot(positions, category);
  }

  function create(container, options) {
    const lib = global.VedavedRete;
    if (!C || !lib || !container) {
      console.error(MISSING);
      return null;
    }
    const opts = options || {};
    const doc = container.ownerDocument;
    const win = doc.defaultView || global;
    const cards = C.vedavedGraphCards;
    const wires = C.vedavedGraphWires;
    const geo = C.vedavedGraphGroups;
    const sel = C.vedavedSelection;

    const editor = new lib.NodeEditor();
    const area = new lib.AreaPlugin(container);
    editor.use(area);
    area.area.setDragHandler(null);
    area.area.setZoomHandler(null);
    const holder = area.area.content.holder;

    const instances = new Map();
    const views = new Map();
    const conns = new Map();
    let groups = [];
    const groupOf = new Map();
    let keptNodes = [];
    let keptEdges = [];
    let selected = [];
    let selectedGroupId = null;
    let tunableSink = null;
    let editSink = null;
    const listeners = new Set();
    let changeTimer = null;
    // True while a load adds wires that it draws all at once when done.
    let wiresHeld = false;
    let minimapWanted = false;
    let destroyed = false;
    const cleanups = [];

    const el = (tag, cls, text) => {
      const e = doc.createElement(tag);
      if (cls) e.className = cls;
      if (text !== undefined) e.textContent = String(text);
      return e;
    };
    const groupLayer = holder.insertBefore(el('div', 'cg-group-layer'), holder.firstChild);
    const svg = doc.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('class', 'cg-wires');
    holder.insertBefore(svg, groupLayer.nextSibling);
    const preview = doc.createElementNS(SVG_NS, 'path');
    preview.setAttribute('class', 'cg-wire-preview');
    const marquee = container.appendChild(el('div', 'cg-marquee'));
    marquee.style.display = 'none';
    const alignStrip = container.appendChild(el('div', 'cg-align-strip'));
    alignStrip.style.display = 'none';
    const minimap = container.appendChild(el('canvas', 'cg-minimap'));
    minimap.width = C.vedavedMinimap.MAP_W;
    minimap.height = C.vedavedMinimap.MAP_H;
    minimap.style.display = 'none';

    function on(target, type, fn, capture) {
      target.addEventListener(type, fn, capture);
      cleanups.push(() => target.removeEventListener(type, fn, capture));
    }

    // ---- change notices ----
    function scheduleChange() {
      if (changeTimer !== null || destroyed) return;
      changeTimer = win.setTimeout(() => {
        changeTimer = null;
        if (destroyed) return;
        const spec = getSpec();
        for (const fn of Array.from(listeners)) {
          try { fn(spec); } catch (err) { console.error(`${TAG} spec listener failed`, err); }
        }
        syncMinimap();
      }, 0);
    }

    // ---- positions and boxes ----
    function posOf(id) {
      const v = area.nodeViews.get(id);
      return v ? { x: v.position.x, y: v.position.y } : { x: 0, y: 0 };
    }
    function sizeOf(id) {
      const v = area.nodeViews.get(id);
      const e = v && v.element;
      return { w: (e && e.offsetWidth) || CARD_W, h: (e && e.offsetHeight) || CARD_H };
    }
    function isHidden(id) {
      const g = groupOf.get(id);
      return Boolean(g && g.collapsed);
    }
    function boxOf(id, sizes) {
      const p = posOf(id);
      const s = (sizes && sizes.get(id)) || sizeOf(id);
      return { id, x: p.x, y: p.y, w: s.w, h: s.h, skip: isHidden(id) };
    }
    // live: a step of a pointer drag, which redraws its own wires; the area hears of the move
    // once, when the drag ends (its events cost more than the move itself on large selections).
    function moveTo(id, x, y, live) {
      const v = area.nodeViews.get(id);
      if (!v) return;
      // The view moves at once so wires and frames read the new place in the same frame.
      v.position = { x, y };
      v.element.style.transform = `translate(${x}px, ${y}px)`;
      if (!live) area.translate(id, { x, y }).catch((err) => console.warn(`${TAG} translate`, err));
    }

    // ---- sockets and wires ----
    function socketCentre(socket) {
      const hr = holder.getBoundingClientRect();
      const r = socket.getBoundingClientRect();
      const scale = pageZoom() * area.area.transform.k;
      return { x: (r.left + r.width / 2 - hr.left) / scale, y: (r.top + r.height / 2 - hr.top) / scale };
    }
    function socketElement(nodeId, side, port) {
      const g = groupOf.get(nodeId);
      if (g && g.collapsed && g.element) {
        return Array.from(g.element.querySelectorAll('.cg-socket')).find((s) => s.dataset.nodeId === nodeId
          && s.dataset.side === side && s.dataset.port === port) || null;
      }
      const view = views.get(nodeId);
      if (!view) return null;
      return view.sockets.find((s) => s.dataset.side === side && s.dataset.port === port) || null;
    }
    // The wire's path, or null when it is not drawn. Reads layout only.
    function wireShape(c) {
      const a = socketElement(c.source, 'output', c.sourceOutput);
      const b = socketElement(c.target, 'input', c.targetInput);
      const ga = groupOf.get(c.source);
      const inside = ga && ga.collapsed && ga === groupOf.get(c.target);
      return !a || !b || inside ? null : wires.wirePath(socketCentre(a), socketCentre(b));
    }
    function paintWire(c, d) {
      c.path.style.display = d === null ? 'none' : '';
      if (d !== null) c.path.setAttribute('d', d);
    }
    const drawWire = (c) => paintWire(c, wireShape(c));
    // All reads before all writes: one layout per call, however many wires move.
    function drawWiresOf(ids) {
      const set = ids ? new Set(ids) : null;
      const shapes = [];
      for (const c of conns.values()) {
        if (!set || set.has(c.source) || set.has(c.target)) shapes.push([c, wireShape(c)]);
      }
      for (const [c, d] of shapes) paintWire(c, d);
    }
    // A drag measures the ends of the wires it moves once, at its start; each step then shifts
    // the moving ends by the nodes' offset, so no step reads layout.
    function wireEndsOf(ids) {
      const set = new Set(ids);
      const out = [];
      for (const c of conns.values()) {
        if (!set.has(c.source) && !set.has(c.target)) continue;
        const a = socketElement(c.source, 'output', c.sourceOutput);
        const b = socketElement(c.target, 'input', c.targetInput);
        const ga = groupOf.get(c.source);
        const inside = ga && ga.collapsed && ga === groupOf.get(c.target);
        if (!a || !b || inside) continue;
        out.push({ c, a: socketCentre(a), b: socketCentre(b), moveA: set.has(c.source), moveB: set.has(c.target) });
      }
      return out;
    }
    function shiftWires(ends, dx, dy) {
      for (const w of ends) {
        const a = w.moveA ? { x: w.a.x + dx, y: w.a.y + dy } : w.a;
        const b = w.moveB ? { x: w.b.x + dx, y: w.b.y + dy } : w.b;
        paintWire(w.c, wires.wirePath(a, b));
      }
    }

    async function addConnection(source, sourceOutput, target, targetInput) {
      const a = instances.get(source);
      const b = instances.get(target);
      if (!a || !b) return null;
      const out = a.outputs.find((p) => p[0] === sourceOutput);
      const inp = b.inputs.find((p) => p[0] === targetInput);
      if (!out || !inp) return null;
      for (const c of conns.values()) {
        if (c.source === source && c.sourceOutput === sourceOutput && c.target === target
          && c.targetInput === targetInput) return null;
      }
      const conn = new lib.ClassicPreset.Connection(a.node, sourceOutput, b.node, targetInput);
      await editor.addConnection(conn);
      const path = doc.createElementNS(SVG_NS, 'path');
      const isErrorEdge = sourceOutput === ERROR_PORT_NAME;
      path.setAttribute('class', `cg-wire cg-wire-${out[1].portType}${isErrorEdge ? ' cg-wire-error' : ''}`);
      Object.assign(path.dataset, { source, target });
      svg.appendChild(path);
      const c = {
        id: conn.id, source, sourceOutput, target, targetInput,
        connectionType: out[1].portType, isErrorEdge, path,
      };
      conns.set(conn.id, c);
      if (!wiresHeld) drawWire(c);
      return c;
    }
    async function removeConnection(id) {
      const c = conns.get(id);
      if (!c) return;
      conns.delete(id);
      c.path.remove();
      if (editor.getConnection(id)) await editor.removeConnection(id);
    }

    // ---- nodes ----
    function mountCard(inst, holderEl) {
      if (views.has(inst.id)) return;
      const view = cards.buildCard(doc, inst, {
        onEdit: (field, value, present) => onFieldEdit(inst, field, value, present),
      });
      views.set(inst.id, view);
      holderEl.appendChild(view.card);
      view.card.classList.toggle('cg-node-selected', selected.indexOf(inst.id) >= 0);
      view.card.addEventListener('pointerdown', (e) => onCardPointerDown(e, inst.id));
      drawWiresSoon(inst.id);
    }

    area.addPipe((ctx) => {
      if (ctx && ctx.type === 'render' && ctx.data && ctx.data.type === 'node') {
        const inst = instances.get(ctx.data.payload.id);
        if (inst) mountCard(inst, ctx.data.element);
      }
      if (ctx && ctx.type === 'nodetranslated') drawWiresSoon(ctx.data.id);
      return ctx;
    });

    // Nodes the area moved have their wires redrawn once per frame, all together: a drag of
    // many nodes would otherwise lay the page out once per node.
    const wiresDue = new Set();
    let wiresFrame = 0;
    function drawWiresSoon(id) {
      wiresDue.add(id);
      if (wiresFrame) return;
      wiresFrame = win.requestAnimationFrame(() => {
        wiresFrame = 0;
        const ids = Array.from(wiresDue);
        wiresDue.clear();
        if (!destroyed) drawWiresOf(ids);
      });
    }
    cleanups.push(() => {
      if (wiresFrame) win.cancelAnimationFrame(wiresFrame);
      wiresFrame = 0;
    });

    function onFieldEdit(inst, field, value, present) {
      if (!present) delete inst.config[field.name];
      else inst.config[field.name] = value;
      scheduleChange();
      if (!present || !field.tunable || typeof tunableSink !== 'function') return;
      if (field.type === 'string-list' && (!Array.isArray(value) || !value.length)) return;
      try { tunableSink(inst.id, field.name, value); } catch (err) { console.error(`${TAG} tunable sink`, err); }
    }

    function defaultsOf(manifest) {
      const out = {};
      for (const f of manifest.configFields || []) {
        if (f && f.default !== undefined) out[f.name] = deepCopy(f.default);
      }
      return out;
    }

    function allIds() {
      return Array.from(instances.keys()).concat(keptNodes.map((n) => n.id));
    }

    async function placeNode(id, manifest, config, at) {
      const node = new lib.ClassicPreset.Node(manifest.name || manifest.id);
      node.id = id;
      const inputs = Object.keys(manifest.inputs || {}).map((k) => [k, { portType: portTypeOf(manifest.inputs[k]) }]);
      const outputs = Object.keys(manifest.outputs || {}).map((k) => [k, { portType: portTypeOf(manifest.outputs[k]) }]);
      if (!outputs.some((p) => p[0] === ERROR_PORT_NAME)) {
        outputs.push([ERROR_PORT_NAME, { portType: 'Message', isError: true }]);
      }
      inputs.forEach(([k, p]) => node.addInput(k, new lib.ClassicPreset.Input(socketFor(lib, p.portType), k)));
      outputs.forEach(([k, p]) => node.addOutput(k, new lib.ClassicPreset.Output(socketFor(lib, p.portType), k)));
      const inst = { id, node, manifestId: manifest.id, manifest, config, selected: false, inputs, outputs };
      instances.set(id, inst);
      await editor.addNode(node);
      const view = area.nodeViews.get(id);
      if (view) mountCard(inst, view.element);
      moveTo(id, at.x, at.y);
      return inst;
    }

    async function addNodeFromManifest(type, position, config) {
      const manifest = manifestOf(lib, type);
      if (!manifest) {
        console.warn(`${TAG} unknown node type ${type}`);
        return null;
      }
      const id = C.vedavedSubgraph.nextInstanceId(type, allIds());
      const at = position && Number.isFinite(position.x) && Number.isFinite(position.y)
        ? position
        : nextCategorySlot(Array.from(instances.keys()).map(posOf), manifest.category);
      await placeNode(id, manifest, plainObject(config) ? deepCopy(config) : defaultsOf(manifest), at);
      scheduleChange();
      return id;
    }

    async function removeInstance(id) {
      const inst = instances.get(id);
      if (!inst) return false;
      for (const c of Array.from(conns.values())) {
        if (c.source === id || c.target === id) await removeConnection(c.id);
      }
      const view = views.get(id);
      if (view) view.card.remove();
      views.delete(id);
      instances.delete(id);
      await editor.removeNode(id);
      selected = selected.filter((s) => s !== id);
      const g = groupOf.get(id);
      if (g) {
        groupOf.delete(id);
        g.memberIds = g.memberIds.filter((m) => m !== id);
        if (g.memberIds.length === 0) dissolveGroup(g.id);
        else renderGroup(g);
      }
      scheduleChange();
      return true;
    }

    async function removeSelectedNodes() {
      const ids = selected.slice();
      for (const id of ids) await removeInstance(id);
      if (ids.length) afterSelectionChange();
      return ids.length;
    }

    function setConfigField(id, name, value) {
      const inst = instances.get(id);
      if (!inst) return;
      if (value === undefined) delete inst.config[name];
      else inst.config[name] = value;
      scheduleChange();
    }

    function instanceIdFromElement(element) {
      const card = element && element.closest ? element.closest('.cg-node') : null;
      const id = card && card.dataset.instanceId;
      return id && instances.has(id) ? id : null;
    }

    // ---- spec ----
    function getSpec() {
      const nodes = Array.from(instances.values()).map((inst) => {
        const p = posOf(inst.id);
        return {
          id: inst.id, type: inst.manifestId, config: deepCopy(inst.config) || {},
          _editor: { x: Math.round(p.x), y: Math.round(p.y) },
        };
      }).concat(deepCopy(keptNodes));
      const edges = Array.from(conns.values()).map((c) => ({
        from: { node: c.source, port: c.sourceOutput }, to: { node: c.target, port: c.targetInput },
      })).concat(deepCopy(keptEdges));
      const t = area.area.transform;
      const liveGroups = groups.map((g) => ({
        id: g.id, title: g.title, collapsed: g.collapsed,
        memberIds: g.memberIds.filter((m) => instances.has(m)),
        x: Math.round(g.x), y: Math.round(g.y), w: Math.round(g.w), h: Math.round(g.h),
      })).filter((g) => g.memberIds.length > 0);
      return {
        vedavedGraphVersion: 2, nodes, edges,
        _editor: { version: 2, viewport: { x: t.x, y: t.y, k: t.k }, groups: liveGroups },
      };
    }

    async function clearAll() {
      for (const c of Array.from(conns.values())) await removeConnection(c.id);
      for (const id of Array.from(instances.keys())) {
        const view = views.get(id);
        if (view) view.card.remove();
        views.delete(id);
        instances.delete(id);
        await editor.removeNode(id);
      }
      groups.forEach((g) => g.element && g.element.remove());
      groups = [];
      groupOf.clear();
      selected = [];
      selectedGroupId = null;
      keptNodes = [];
      keptEdges = [];
    }

    // Entries of the document whose type is not installed, with the edges that touch them.
    function keptAside(doc0, loadedIds) {
      const rawNodes = plainObject(doc0) && Array.isArray(doc0.nodes) ? doc0.nodes : [];
      const kept = rawNodes.filter((n) => plainObject(n) && typeof n.id === 'string' && n.id !== ''
        && typeof n.type === 'string' && n.type !== '' && !loadedIds.has(n.id) && !manifestOf(lib, n.type));
      const keptIds = new Set(kept.map((n) => n.id));
      const known = new Set([...loadedIds, ...keptIds]);
      const rawEdges = plainObject(doc0) && Array.isArray(doc0.edges) ? doc0.edges : [];
      const edges = rawEdges.filter((e) => plainObject(e) && plainObject(e.from) && plainObject(e.to)
        && (keptIds.has(e.from.node) || keptIds.has(e.to.node))
        && known.has(e.from.node) && known.has(e.to.node));
      return { nodes: deepCopy(kept), edges: deepCopy(edges) };
    }

    function needsRepair(nodes) {
      const placed = nodes.filter((n) => n._editor);
      if (placed.length === 0) return nodes.length > 0;
      if (placed.length === nodes.length && nodes.length >= 2) {
        const xs = placed.map((n) => n._editor.x);
        const ys = placed.map((n) => n._editor.y);
        return Math.max(...xs) - Math.min(...xs) <= PILE && Math.max(...ys) - Math.min(...ys) <= PILE;
      }
      return false;
    }

    // A load draws its wires once, at the end: drawing each wire as it is added lays the page
    // out once per wire, which grows with the square of the graph.
    async function setSpec(doc0) {
      let repaired = false;
      wiresHeld = true;
      try {
        repaired = await loadSpec(doc0);
      } finally {
        wiresHeld = false;
      }
      drawWiresOf();
      if (repaired && instances.size) fitAll();
      syncMinimap();
    }
    async function loadSpec(doc0) {
      await clearAll();
      const { spec } = C.vedavedFormat.readGraphSpec(doc0, { manifests: lib.nodeManifests });
      const kept = keptAside(doc0, new Set(spec.nodes.map((n) => n.id)));
      keptNodes = kept.nodes;
      keptEdges = kept.edges;
      const repaired = needsRepair(spec.nodes);
      const placed = [];
      for (const n of spec.nodes) {
        const manifest = manifestOf(lib, n.type);
        let at = !repaired && n._editor ? n._editor : null;
        if (!at) at = nextCategorySlot(placed.concat(spec.nodes.filter((m) => !repaired && m._editor).map((m) => m._editor)), manifest.category);
        placed.push(at);
        try {
          await placeNode(n.id, manifest, deepCopy(n.config) || {}, at);
        } catch (err) {
          console.warn(`${TAG} could not place ${n.id}`, err);
        }
      }
      for (const e of spec.edges) {
        try {
          await addConnection(e.from.node, e.from.port, e.to.node, e.to.port);
        } catch (err) {
          console.warn(`${TAG} could not wire ${e.from.node} -> ${e.to.node}`, err);
        }
      }
      if (!repaired) await setViewport(spec._editor.viewport);
      for (const g of spec._editor.groups) {
        const group = { ...g, memberIds: g.memberIds.filter((m) => instances.has(m)), element: null };
        if (!group.memberIds.length) continue;
        groups.push(group);
        group.memberIds.forEach((m) => groupOf.set(m, group));
        renderGroup(group, true);
      }
      return repaired;
    }

    function onSpecChange(fn) {
      if (typeof fn !== 'function') return () => {};
      listeners.add(fn);
      return () => listeners.delete(fn);
    }

    // ---- selection ----
    function afterSelectionChange() {
      for (const [id, view] of views) {
        const on0 = selected.indexOf(id) >= 0;
        view.card.classList.toggle('cg-node-selected', on0);
        instances.get(id).selected = on0;
      }
      refreshInfo();
      updateAlignStrip();
    }
    function setSelection(ids) {
      selected = sel.uniqueIds(ids).filter((id) => instances.has(id) && !isHidden(id));
      if (selected.length && selectedGroupId) {
        selectedGroupId = null;
        groups.forEach((g) => renderGroup(g));
      }
      afterSelectionChange();
    }
    const getSelectedInstanceIds = () => selected.slice();
    const selectIds = (ids, o) => setSelection(sel.applySelectIds(selected, ids, o || {}));
    const clearSelection = () => setSelection([]);
    const selectAll = () => setSelection(Array.from(instances.keys()).filter((id) => !isHidden(id)));

    // ---- clipboard and layout ----
    function exportSelection() {
      return C.vedavedSubgraph.exportSelection(getSpec(), selected, selectedGroupId);
    }
    async function importSubgraph(subgraph, o) {
      const remapped = C.vedavedSubgraph.remapSubgraph(subgraph, allIds(), (o || {}).offset,
        groups.map((g) => g.id));
      if (!remapped) return [];
      const made = [];
      for (const n of remapped.nodes) {
        const manifest = manifestOf(lib, n.type);
        if (!manifest) {
          console.warn(`${TAG} skipping pasted ${n.id}: unknown type ${n.type}`);
          continue;
        }
        await placeNode(n.id, manifest, n.config || {}, n._editor);
        made.push(n.id);
      }
      for (const e of remapped.edges) await addConnection(e.from.node, e.from.port, e.to.node, e.to.port);
      for (const g of remapped.groups || []) {
        const group = { ...g, memberIds: g.memberIds.filter((m) => instances.has(m)), element: null };
        if (!group.memberIds.length) continue;
        groups.push(group);
        group.memberIds.forEach((m) => groupOf.set(m, group));
        renderGroup(group);
      }
      setSelection(made);
      scheduleChange();
      return made;
    }
    function duplicateSelected() {
      const sg = exportSelection();
      return sg ? importSubgraph(sg, { offset: C.vedavedSubgraph.DEFAULT_OFFSET }) : Promise.resolve([]);
    }
    function applyBoxes(boxes) {
      for (const b of boxes) moveTo(b.id, b.x, b.y);
      refitGroupsOf(boxes.map((b) => b.id));
      drawWiresOf(boxes.map((b) => b.id));
      scheduleChange();
    }
    function applyAlign(mode) { applyBoxes(sel.alignBoxes(selected.map((id) => boxOf(id)), mode)); }
    function applyDistribute(axis) { applyBoxes(sel.distributeBoxes(selected.map((id) => boxOf(id)), axis)); }

    // ---- groups ----
    // sizes: card sizes measured earlier, by a drag whose steps read no layout and draw their
    // own wires.
    function refitGroupsOf(ids, sizes) {
      const touched = new Set(ids.map((id) => groupOf.get(id)).filter(Boolean));
      for (const g of touched) {
        if (g.collapsed) continue;
        Object.assign(g, geo.frameAround(g.memberIds.map((m) => boxOf(m, sizes))));
        renderGroup(g, Boolean(sizes));
      }
    }
    function memberStates(g) {
      return g.memberIds.map((m) => {
        const v = views.get(m);
        const cls = v ? Array.from(v.dot.classList).find((c) => c.startsWith('cg-status-state-')) : '';
        return cls ? cls.slice('cg-status-state-'.length) : 'idle';
      });
    }
    // inDrag: a drag step, which draws the wires itself without reading layout.
    function renderGroup(g, inDrag) {
      if (!g.element) {
        g.element = el('div', 'cg-group');
        g.element.dataset.groupId = g.id;
        g.element.addEventListener('pointerdown', (e) => onGroupPointerDown(e, g));
        groupLayer.appendChild(g.element);
      }
      const e = g.element;
      e.replaceChildren();
      e.classList.toggle('cg-group-collapsed', g.collapsed);
      e.classList.toggle('cg-group-selected', selectedGroupId === g.id);
      const header = el('div', 'cg-group-header');
      const chevron = el('button', 'cg-group-chevron', g.collapsed ? '\u25b6' : '\u25bc');
      chevron.type = 'button';
      chevron.title = g.collapsed ? 'Expand' : 'Collapse';
      chevron.addEventListener('click', (ev) => { ev.stopPropagation(); runUserEdit(() => toggleGroupCollapsed(g.id)); });
      const title = el('span', 'cg-group-title', g.title);
      title.addEventListener('dblclick', (ev) => { ev.stopPropagation(); runUserEdit(() => toggleGroupCollapsed(g.id)); });
      header.append(chevron, title);
      e.appendChild(header);
      let w = g.w;
      let h = g.h;
      if (g.collapsed) {
        const ports = geo.boundaryPorts(g.memberIds, Array.from(conns.values()).map((c) => ({
          from: { node: c.source, port: c.sourceOutput }, to: { node: c.target, port: c.targetInput },
        })));
        const rows = Math.max(ports.inputs.length, ports.outputs.length);
        for (let i = 0; i < Math.max(1, rows); i += 1) {
          const row = el('div', 'cg-group-port-row');
          const left = el('span', 'cg-port cg-port-in');
          const right = el('span', 'cg-port cg-port-out');
          const boundary = (p, side) => {
            const inst = instances.get(p.node);
            const list = inst ? (side === 'input' ? inst.inputs : inst.outputs) : [];
            const port = (list.find((q) => q[0] === p.port) || [p.port, { portType: 'Message' }])[1];
            const s = el('span', `cg-socket cg-socket-${side} cg-port-type-${port.portType}`);
            Object.assign(s.dataset, { nodeId: p.node, side, port: p.port, portType: port.portType });
            return s;
          };
          if (ports.inputs[i]) left.append(boundary(ports.inputs[i], 'input'), el('span', 'cg-port-label', `${ports.inputs[i].node}.${ports.inputs[i].port}`));
          if (ports.outputs[i]) right.append(el('span', 'cg-port-label', `${ports.outputs[i].node}.${ports.outputs[i].port}`), boundary(ports.outputs[i], 'output'));
          row.append(left, right);
          e.appendChild(row);
        }
        w = Math.max(geo.COLLAPSED_MIN_W, g.w);
        h = geo.collapsedHeight(rows);
        const tint = geo.statusTint(memberStates(g));
        e.dataset.tint = tint || '';
      }
      Object.assign(e.style, { left: `${g.x}px`, top: `${g.y}px`, width: `${w}px`, height: `${h}px` });
      for (const m of g.memberIds) {
        const v = area.nodeViews.get(m);
        if (v) v.element.style.display = g.collapsed ? 'none' : '';
      }
      if (!inDrag) drawWiresOf(g.memberIds);
    }
    function groupSelected() {
      if (selected.length < 2) return null;
      if (selected.some((id) => groupOf.has(id))) {
        toast('A selected node is already in a group');
        return null;
      }
      const g = {
        id: geo.nextGroupId(groups.map((x) => x.id)), title: 'Group', collapsed: false,
        memberIds: selected.slice(), ...geo.frameAround(selected.map((id) => boxOf(id))), element: null,
      };
      groups.push(g);
      g.memberIds.forEach((m) => groupOf.set(m, g));
      renderGroup(g);
      selectGroup(g.id);
      scheduleChange();
      return g.id;
    }
    function dissolveGroup(id) {
      const g = groups.find((x) => x.id === id);
      if (!g) return false;
      groups = groups.filter((x) => x !== g);
      g.memberIds.forEach((m) => {
        groupOf.delete(m);
        const v = area.nodeViews.get(m);
        if (v) v.element.style.display = '';
      });
      if (g.element) g.element.remove();
      if (selectedGroupId === id) selectedGroupId = null;
      drawWiresOf(g.memberIds);
      scheduleChange();
      return true;
    }
    function ungroupSelected() {
      if (selectedGroupId) return dissolveGroup(selectedGroupId);
      const ids = new Set(selected.map((s) => groupOf.get(s)).filter(Boolean).map((g) => g.id));
      ids.forEach(dissolveGroup);
      return ids.size > 0;
    }
    function toggleGroupCollapsed(id) {
      const g = groups.find((x) => x.id === id);
      if (!g) return;
      if (!g.collapsed) Object.assign(g, geo.frameAround(g.memberIds.map((id) => boxOf(id))));
      g.collapsed = !g.collapsed;
      if (g.collapsed) setSelection(selected.filter((s) => !g.memberIds.includes(s)));
      renderGroup(g);
      scheduleChange();
    }
    function groupIdFromElement(element) {
      const e = element && element.closest ? element.closest('.cg-group') : null;
      return e ? e.dataset.groupId : null;
    }
    function selectGroup(id) {
      selectedGroupId = groups.some((g) => g.id === id) ? id : null;
      selected = [];
      afterSelectionChange();
      groups.forEach((g) => renderGroup(g));
    }

    // ---- view ----
    function getViewport() {
      const t = area.area.transform;
      return { x: t.x, y: t.y, k: t.k };
    }
    async function setViewport(v) {
      const x = v && Number.isFinite(v.x) ? v.x : 0;
      const y = v && Number.isFinite(v.y) ? v.y : 0;
      const k = v && Number.isFinite(v.k) && v.k > 0 ? v.k : 1;
      try {
        await area.area.translate(x, y);
        await area.area.zoom(k, 0, 0);
      } catch (err) {
        console.warn(`${TAG} could not set the viewport`, err);
      }
      syncMinimap();
    }
    function fitBoxes(boxes) {
      const b = C.vedavedMinimap.unionRects(boxes, 0);
      const w = container.clientWidth || 720;
      const h = container.clientHeight || 460;
      const bw = Math.max(1, b.maxX - b.minX);
      const bh = Math.max(1, b.maxY - b.minY);
      const k = clamp(Math.min((w - 2 * FIT_PAD) / bw, (h - 2 * FIT_PAD) / bh), ZOOM_MIN, ZOOM_MAX);
      const cx = (b.minX + b.maxX) / 2;
      const cy = (b.minY + b.maxY) / 2;
      setViewport({ x: w / 2 - cx * k, y: h / 2 - cy * k, k });
      scheduleChange();
    }
    function fitAll() {
      const ids = Array.from(instances.keys()).filter((id) => !isHidden(id));
      const boxes = ids.map((id) => boxOf(id)).concat(groups.filter((g) => g.collapsed).map((g) => ({ x: g.x, y: g.y, w: Math.max(geo.COLLAPSED_MIN_W, g.w), h: 60 })));
      if (!boxes.length) {
        toast('Nothing to fit');
        return false;
      }
      fitBoxes(boxes);
      return true;
    }
    function fitSelected() {
      let boxes = selected.map((id) => boxOf(id));
      const g = groups.find((x) => x.id === selectedGroupId);
      if (!boxes.length && g) boxes = [{ x: g.x, y: g.y, w: g.w, h: g.h }];
      if (!boxes.length) {
        toast('Nothing selected');
        return false;
      }
      fitBoxes(boxes);
      return true;
    }
    function fitInstance(id) {
      if (!instances.has(id)) return false;
      setSelection([id]);
      return fitSelected();
    }
    function resizeArea() {
      drawWiresOf();
      syncMinimap();
    }
    function syncMinimap() {
      if (!minimapWanted || destroyed) return;
      let ctx = null;
      try { ctx = minimap.getContext('2d'); } catch { ctx = null; }
      if (!ctx) return;
      const mm = C.vedavedMinimap;
      const boxes = Array.from(instances.keys()).filter((id) => !isHidden(id)).map((id) => boxOf(id));
      const t = mm.makeTransform(mm.unionRects(boxes, mm.BOUNDS_PAD), mm.MAP_W, mm.MAP_H);
      ctx.clearRect(0, 0, mm.MAP_W, mm.MAP_H);
      ctx.fillStyle = '#9e9e9e';
      for (const b of boxes) {
        const p = t.toPx(b.x, b.y);
        ctx.fillRect(p.x, p.y, Math.max(2, b.w * t.scale), Math.max(2, b.h * t.scale));
      }
      const view = mm.viewportInGraph(getViewport(), container.clientWidth, container.clientHeight);
      const p = t.toPx(view.x, view.y);
      ctx.strokeStyle = '#4fc3f7';
      ctx.strokeRect(p.x, p.y, view.w * t.scale, view.h * t.scale);
    }
    function setMinimapVisible(on0) {
      minimapWanted = Boolean(on0);
      minimap.style.display = minimapWanted ? '' : 'none';
      syncMinimap();
    }

    // ---- run-time display ----
    function setDot(id, state, text) {
      const v = views.get(id);
      if (!v) return;
      v.dot.className = `cg-node-status-dot cg-status-state-${state || 'idle'}`;
      if (text !== undefined) v.dot.title = String(text);
      const g = groupOf.get(id);
      if (g && g.collapsed) renderGroup(g);
    }
    const highlightStatus = (id, s) => setDot(id, (s && s.state) || 'idle', s && s.text);
    const highlightError = (id, e) => setDot(id, 'error', e && e.message);
    function resetAllStatus() {
      for (const [id, v] of views) {
        setDot(id, 'idle', '');
        if (v.scope) {
          v.scope.traces = [];
          cards.drawScope(v.scope.canvas, [], instances.get(id).config);
        }
      }
    }
    function pushData(id, frame) {
      const v = views.get(id);
      if (!v || !v.scope || !frame || !Array.isArray(frame.values)) return;
      const config = instances.get(id).config;
      v.scope.traces = cards.pushScopeFrame(v.scope.traces, frame.values, config);
      cards.drawScope(v.scope.canvas, v.scope.traces, config);
    }
    function flashConfigEvent(id, keys, values) {
      const v = views.get(id);
      const inst = instances.get(id);
      if (!v || !inst) return;
      for (const key of Array.isArray(keys) ? keys : []) {
        const row = v.tunableRows.get(key);
        if (!row) continue;
        if (values && Object.prototype.hasOwnProperty.call(values, key)) {
          inst.config[key] = values[key];
          row.set(values[key]);
        }
        row.row.classList.remove('cg-tunable-flash');
        void row.row.offsetWidth;
        row.row.classList.add('cg-tunable-flash');
      }
    }

    function runUserEdit(mutator) {
      if (typeof editSink === 'function') return Promise.resolve(editSink(mutator));
      return Promise.resolve().then(() => mutator());
    }

    // ---- align strip ----
    function engaged() {
      if (typeof C.isDuzurIzuEngaged !== 'function') return false;
      return Boolean(C.isDuzurIzuEngaged(opts.wrapperEl || container));
    }
    function updateAlignStrip() {
      const show = engaged() && selected.length >= 2;
      alignStrip.style.display = show ? '' : 'none';
      if (!show) return;
      alignStrip.replaceChildren();
      const button = (label, title, fn) => {
        const b = el('button', 'cg-align-btn', label);
        b.type = 'button';
        b.title = title;
        b.addEventListener('click', (e) => { e.stopPropagation(); runUserEdit(fn); });
        alignStrip.appendChild(b);
      };
      ALIGN_BUTTONS.forEach(([label, title, mode]) => button(label, title, () => applyAlign(mode)));
      if (selected.length >= 3) {
        alignStrip.appendChild(el('span', 'cg-align-label', 'Dist'));
        button('H', 'Distribute horizontally', () => applyDistribute('x'));
        button('V', 'Distribute vertically', () => applyDistribute('y'));
      }
    }

    // ---- pointer gestures ----
    let spaceHeld = false;
    let gesture = null;
    const local = (e) => {
      const r = container.getBoundingClientRect();
      const z = pageZoom();
      return { x: (e.clientX - r.left) / z, y: (e.clientY - r.top) / z };
    };
    const toContent = (p) => {
      const t = area.area.transform;
      return { x: (p.x - t.x) / t.k, y: (p.y - t.y) / t.k };
    };
    const typingIn = (t) => t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable);

    function onCardPointerDown(e, id) {
      if (!engaged() || e.button !== 0 || spaceHeld) return;
      const socket = e.target.closest('.cg-socket');
      e.stopPropagation();
      if (socket) {
        startWire(e, socket);
        return;
      }
      if (e.target.closest('.cg-node-controls')) return;
      const accumulate = sel.isAccumulateEvent(e);
      const was = selected.indexOf(id) >= 0;
      setSelection(sel.nextFromNodePick(selected, id, { accumulate }));
      const start = local(e);
      const origin = new Map(selected.map((s) => [s, posOf(s)]));
      gesture = { kind: 'drag', id, start, origin, moved: false, toggle: was && accumulate };
      e.preventDefault();
    }
    function onGroupPointerDown(e, g) {
      if (!engaged() || e.button !== 0 || spaceHeld) return;
      if (e.target.closest('.cg-socket')) {
        e.stopPropagation();
        startWire(e, e.target.closest('.cg-socket'));
        return;
      }
      if (!g.collapsed && !e.target.closest('.cg-group-header')) return;
      e.stopPropagation();
      e.preventDefault();
      const wasSelected = selectedGroupId === g.id;
      if (!wasSelected) selectGroup(g.id);
      const origin = new Map(g.memberIds.map((m) => [m, posOf(m)]));
      gesture = { kind: 'group', g, start: local(e), origin, gx: g.x, gy: g.y, moved: false, rename: wasSelected && !g.collapsed && e.target.closest('.cg-group-title') };
    }
    function startWire(e, socket) {
      e.preventDefault();
      const from = socketCentre(socket);
      svg.appendChild(preview);
      gesture = { kind: 'wire', socket, from };
      preview.setAttribute('d', wires.wirePath(from, from));
    }
    function endOf(s) {
      const inst = instances.get(s.dataset.nodeId);
      return {
        nodeId: s.dataset.nodeId, side: s.dataset.side, port: s.dataset.port,
        portType: s.dataset.portType,
        phone: Boolean(inst && C.vedavedCategoryStyle.normalizeCategory(inst.manifest.category) === 'phone-dsp'),
      };
    }
    function socketAt(e) {
      const hit = typeof doc.elementFromPoint === 'function' ? doc.elementFromPoint(e.clientX, e.clientY) : null;
      const direct = hit && hit.closest ? hit.closest('.cg-socket') : null;
      if (direct && direct.offsetParent !== null) return direct;
      const z = pageZoom();
      const candidates = Array.from(container.querySelectorAll('.cg-socket')).filter((s) => s.offsetParent !== null).map((s) => {
        const r = s.getBoundingClientRect();
        return { x: (r.left + r.width / 2) / z, y: (r.top + r.height / 2) / z, r: r.width / 2 / z, s };
      });
      const best = wires.nearestSocket(candidates, e.clientX / z, e.clientY / z);
      return best ? best.s : null;
    }
    function finishWire(e) {
      preview.remove();
      const target = socketAt(e);
      if (!target || target === gesture.socket) return;
      const ends = wires.orientEnds(endOf(gesture.socket), endOf(target));
      if (!ends || ends.source.nodeId === ends.target.nodeId) return;
      const refusal = wires.connectRefusal(ends.source, ends.target);
      if (refusal) {
        toast(refusal);
        return;
      }
      addConnection(ends.source.nodeId, ends.source.port, ends.target.nodeId, ends.target.port)
        .then((c) => { if (c) scheduleChange(); })
        .catch((err) => console.warn(`${TAG} could not wire`, err));
    }

    function onPointerDown(e) {
      if (!engaged() || destroyed) return;
      if (e.target.closest('.cg-align-strip, .cg-minimap')) return;
      if (sel.isPanPointer(e, spaceHeld)) {
        e.preventDefault();
        e.stopPropagation();
        const t = area.area.transform;
        gesture = { kind: 'pan', start: local(e), x: t.x, y: t.y };
        container.classList.add('cg-grabbing');
        return;
      }
      if (!sel.isMarqueePointer(e, spaceHeld)) return;
      if (e.target.closest('.cg-node, .cg-group, .cg-socket')) return;
      e.preventDefault();
      gesture = { kind: 'marquee', start: local(e), accumulate: sel.isAccumulateEvent(e) };
      if (selectedGroupId) {
        selectedGroupId = null;
        groups.forEach((g) => renderGroup(g));
      }
    }
    function onPointerMove(e) {
      if (!gesture) return;
      const p = local(e);
      const dx = p.x - gesture.start.x;
      const dy = p.y - gesture.start.y;
      const k = area.area.transform.k;
      if (gesture.kind === 'pan') {
        area.area.transform.x = gesture.x + dx;
        area.area.transform.y = gesture.y + dy;
        area.area.update();
        syncMinimap();
      } else if (gesture.kind === 'drag' || gesture.kind === 'group') {
        if (Math.abs(dx) + Math.abs(dy) > 0) gesture.moved = true;
        const ids = Array.from(gesture.origin.keys());
        // Measured before the first step writes anything; the steps only write.
        if (!gesture.ends) {
          gesture.ends = wireEndsOf(ids);
          gesture.sizes = new Map();
          for (const id of ids) {
            const g = groupOf.get(id);
            if (g) g.memberIds.forEach((m) => gesture.sizes.set(m, sizeOf(m)));
          }
        }
        for (const [id, o] of gesture.origin) moveTo(id, o.x + dx / k, o.y + dy / k, true);
        if (gesture.kind === 'group') {
          gesture.g.x = gesture.gx + dx / k;
          gesture.g.y = gesture.gy + dy / k;
          renderGroup(gesture.g, true);
        } else {
          refitGroupsOf(ids, gesture.sizes);
        }
        shiftWires(gesture.ends, dx / k, dy / k);
      } else if (gesture.kind === 'marquee') {
        Object.assign(marquee.style, {
          display: '', left: `${Math.min(p.x, gesture.start.x)}px`, top: `${Math.min(p.y, gesture.start.y)}px`,
          width: `${Math.abs(dx)}px`, height: `${Math.abs(dy)}px`,
        });
      } else if (gesture.kind === 'wire') {
        preview.setAttribute('d', wires.wirePath(gesture.from, toContent(p)));
      }
    }
    function onPointerUp(e) {
      const g0 = gesture;
      if (!g0) return;
      gesture = null;
      container.classList.remove('cg-grabbing');
      if (g0.kind === 'wire') {
        gesture = g0;
        finishWire(e);
        gesture = null;
      } else if (g0.kind === 'marquee') {
        marquee.style.display = 'none';
        const p = local(e);
        const w = p.x - g0.start.x;
        const h = p.y - g0.start.y;
        const a = toContent(g0.start);
        const b = toContent(p);
        const hits = sel.marqueeHitIds(Array.from(instances.keys()).map((id) => boxOf(id)), { x: a.x, y: a.y, w: b.x - a.x, h: b.y - a.y });
        setSelection(sel.nextFromMarquee(selected, hits, { accumulate: g0.accumulate, tiny: sel.isTinyMarquee(w, h) }));
      } else if (g0.kind === 'drag') {
        if (!g0.moved && g0.toggle) setSelection(sel.toggleIds(selected, [g0.id]));
        if (g0.moved) commitMove(g0.origin);
      } else if (g0.kind === 'group') {
        if (g0.moved) {
          renderGroup(g0.g);
          commitMove(g0.origin);
        }
        else if (g0.rename) startRename(g0.g);
      } else if (g0.kind === 'pan') {
        scheduleChange();
      }
    }
    // A finished drag changes the graph without an undo step, as wiring and adding do.
    function commitMove(origin) {
      for (const id of origin.keys()) {
        const p = posOf(id);
        moveTo(id, p.x, p.y);
      }
      refitGroupsOf(Array.from(origin.keys()));
      drawWiresOf(Array.from(origin.keys()));
      scheduleChange();
    }
    function startRename(g) {
      const title = g.element.querySelector('.cg-group-title');
      if (!title) return;
      const input = el('input', 'cg-group-rename');
      input.value = g.title;
      let done = false;
      const finish = (commit) => {
        if (done) return;
        done = true;
        const text = input.value.trim() || 'Group';
        if (commit && text !== g.title) {
          runUserEdit(() => {
            g.title = text;
            renderGroup(g);
            scheduleChange();
          });
        } else renderGroup(g);
      };
      input.addEventListener('keydown', (e) => {
        e.stopPropagation();
        if (e.key === 'Enter') finish(true);
        else if (e.key === 'Escape') finish(false);
      });
      input.addEventListener('blur', () => finish(true));
      title.replaceWith(input);
      input.focus();
      input.select();
    }
    function onWheel(e) {
      if (!engaged() || destroyed) return;
      e.preventDefault();
      const t = area.area.transform;
      const k2 = clamp(t.k * (e.deltaY < 0 ? 1.1 : 1 / 1.1), ZOOM_MIN, ZOOM_MAX);
      const p = local(e);
      setViewport({ x: p.x - (p.x - t.x) * (k2 / t.k), y: p.y - (p.y - t.y) * (k2 / t.k), k: k2 });
      scheduleChange();
    }
    function onKey(e) {
      if (e.code !== 'Space' || typingIn(e.target)) return;
      spaceHeld = e.type === 'keydown';
      container.classList.toggle('cg-grab', spaceHeld && engaged());
    }
    on(container, 'pointerdown', onPointerDown);
    on(win, 'pointermove', onPointerMove);
    on(win, 'pointerup', onPointerUp);
    on(container, 'wheel', onWheel);
    on(win, 'keydown', onKey);
    on(win, 'keyup', onKey);
    if (typeof win.ResizeObserver === 'function') {
      const ro = new win.ResizeObserver(() => resizeArea());
      ro.observe(container);
      cleanups.push(() => ro.disconnect());
    }

    function destroy() {
      if (destroyed) return;
      destroyed = true;
      if (changeTimer !== null) win.clearTimeout(changeTimer);
      cleanups.forEach((fn) => fn());
      listeners.clear();
      instances.clear();
      views.clear();
      conns.clear();
      groups = [];
      groupOf.clear();
      try { area.destroy(); } catch (err) { console.warn(`${TAG} area teardown`, err); }
      [marquee, alignStrip, minimap, svg, groupLayer].forEach((x) => x.remove());
    }

    return {
      addNodeFromManifest, removeInstance, removeSelectedNodes,
      getInstance: (id) => instances.get(id) || null,
      setConfigField, instanceIdFromElement,
      getSpec, setSpec, onSpecChange,
      getSelectedInstanceIds, selectIds, clearSelection, selectAll,
      exportSelection, importSubgraph, duplicateSelected, applyAlign, applyDistribute,
      groupSelected, ungroupSelected, toggleGroupCollapsed, dissolveGroup, groupIdFromElement,
      getSelectedGroupId: () => selectedGroupId, selectGroup,
      getViewport, setViewport, fitAll, fitSelected, fitInstance, resizeArea,
      setMinimapVisible, getMinimapVisible: () => minimapWanted, syncMinimap,
      highlightStatus, highlightError, resetAllStatus, pushData,
      setTunableSink: (fn) => { tunableSink = typeof fn === 'function' ? fn : null; },
      flashConfigEvent,
      setEditSink: (fn) => { editSink = typeof fn === 'function' ? fn : null; },
      runUserEdit, destroy,
    };
  }

  if (!C) {
    console.error(MISSING);
    return;
  }
  if (C.vedavedGraph) throw new Error('C.vedavedGraph is already registered');
  C.vedavedGraph = { create, SOCKETS, ERROR_PORT_NAME, nextCategorySlot };
})(window);
