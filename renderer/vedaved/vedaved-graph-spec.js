/*
 * The graph document of the Vedaved graph editor: registers C.vedavedGraphModules.spec, whose
 * attach(ed) gives the editor getSpec, setSpec (a load draws its wires once, at the end, and
 * lays a piled-up or unplaced graph out again on the category grid), onSpecChange and the
 * clipboard: exportSelection, importSubgraph and duplicateSelected. Node entries whose type is
 * not installed are kept aside with their edges and written back by getSpec, so a removed
 * plug-in never erases part of a graph.
 * Needs the editor's setup; uses C.vedavedFormat, C.vedavedSubgraph and C.vedavedCategoryStyle
 * at the moment of use.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel;
  const TAG = '[vedaved-graph]';
  const PILE = 16;
  const plainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const deepCopy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  function getSpec(ed) {
    const nodes = Array.from(ed.instances.values()).map((inst) => {
      const p = ed.posOf(inst.id);
      return {
        id: inst.id, type: inst.manifestId, config: deepCopy(inst.config) || {},
        _editor: { x: Math.round(p.x), y: Math.round(p.y) },
      };
    }).concat(deepCopy(ed.keptNodes));
    const edges = Array.from(ed.conns.values()).map((c) => ({
      from: { node: c.source, port: c.sourceOutput }, to: { node: c.target, port: c.targetInput },
    })).concat(deepCopy(ed.keptEdges));
    const t = ed.area.area.transform;
    const liveGroups = ed.groups.map((g) => ({
      id: g.id, title: g.title, collapsed: g.collapsed,
      memberIds: g.memberIds.filter((m) => ed.instances.has(m)),
      x: Math.round(g.x), y: Math.round(g.y), w: Math.round(g.w), h: Math.round(g.h),
    })).filter((g) => g.memberIds.length > 0);
    return {
      vedavedGraphVersion: 2, nodes, edges,
      _editor: { version: 2, viewport: { x: t.x, y: t.y, k: t.k }, groups: liveGroups },
    };
  }

  async function clearAll(ed) {
    for (const c of Array.from(ed.conns.values())) await ed.removeConnection(c.id);
    for (const id of Array.from(ed.instances.keys())) {
      const view = ed.views.get(id);
      if (view) view.card.remove();
      ed.views.delete(id);
      ed.instances.delete(id);
      await ed.editor.removeNode(id);
    }
    ed.groups.forEach((g) => g.element && g.element.remove());
    ed.groups = [];
    ed.groupOf.clear();
    ed.selected = [];
    ed.selectedGroupId = null;
    ed.keptNodes = [];
    ed.keptEdges = [];
  }

  // Entries of the document whose type is not installed, with the edges that touch them.
  function keptAside(ed, doc0, loadedIds) {
    const rawNodes = plainObject(doc0) && Array.isArray(doc0.nodes) ? doc0.nodes : [];
    const kept = rawNodes.filter((n) => plainObject(n) && typeof n.id === 'string' && n.id !== ''
      && typeof n.type === 'string' && n.type !== '' && !loadedIds.has(n.id) && !ed.manifestOf(n.type));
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
  async function setSpec(ed, doc0) {
    let repaired = false;
    ed.wiresHeld = true;
    try {
      repaired = await loadSpec(ed, doc0);
    } finally {
      ed.wiresHeld = false;
    }
    ed.drawWiresOf();
    if (repaired && ed.instances.size) ed.fitAll();
    ed.syncMinimap();
  }

  async function loadSpec(ed, doc0) {
    await clearAll(ed);
    const { spec } = C.vedavedFormat.readGraphSpec(doc0, { manifests: ed.lib.nodeManifests });
    const kept = keptAside(ed, doc0, new Set(spec.nodes.map((n) => n.id)));
    ed.keptNodes = kept.nodes;
    ed.keptEdges = kept.edges;
    const repaired = needsRepair(spec.nodes);
    const placed = [];
    for (const n of spec.nodes) {
      const manifest = ed.manifestOf(n.type);
      let at = !repaired && n._editor ? n._editor : null;
      if (!at) at = C.vedavedCategoryStyle.nextCategorySlot(placed.concat(spec.nodes.filter((m) => !repaired && m._editor).map((m) => m._editor)), manifest.category);
      placed.push(at);
      try {
        await ed.placeNode(n.id, manifest, deepCopy(n.config) || {}, at);
      } catch (err) {
        console.warn(`${TAG} could not place ${n.id}`, err);
      }
    }
    for (const e of spec.edges) {
      try {
        await ed.addConnection(e.from.node, e.from.port, e.to.node, e.to.port);
      } catch (err) {
        console.warn(`${TAG} could not wire ${e.from.node} -> ${e.to.node}`, err);
      }
    }
    if (!repaired) await ed.setViewport(spec._editor.viewport);
    for (const g of spec._editor.groups) {
      const group = { ...g, memberIds: g.memberIds.filter((m) => ed.instances.has(m)), element: null };
      if (!group.memberIds.length) continue;
      ed.groups.push(group);
      group.memberIds.forEach((m) => ed.groupOf.set(m, group));
      ed.renderGroup(group, true);
    }
    return repaired;
  }

  function onSpecChange(ed, fn) {
    if (typeof fn !== 'function') return () => {};
    ed.listeners.add(fn);
    return () => ed.listeners.delete(fn);
  }

  function exportSelection(ed) {
    return C.vedavedSubgraph.exportSelection(getSpec(ed), ed.selected, ed.selectedGroupId);
  }

  async function importSubgraph(ed, subgraph, o) {
    const remapped = C.vedavedSubgraph.remapSubgraph(subgraph, ed.allIds(), (o || {}).offset,
      ed.groups.map((g) => g.id));
    if (!remapped) return [];
    const made = [];
    for (const n of remapped.nodes) {
      const manifest = ed.manifestOf(n.type);
      if (!manifest) {
        console.warn(`${TAG} skipping pasted ${n.id}: unknown type ${n.type}`);
        continue;
      }
      await ed.placeNode(n.id, manifest, n.config || {}, n._editor);
      made.push(n.id);
    }
    for (const e of remapped.edges) await ed.addConnection(e.from.node, e.from.port, e.to.node, e.to.port);
    for (const g of remapped.groups || []) {
      const group = { ...g, memberIds: g.memberIds.filter((m) => ed.instances.has(m)), element: null };
      if (!group.memberIds.length) continue;
      ed.groups.push(group);
      group.memberIds.forEach((m) => ed.groupOf.set(m, group));
      ed.renderGroup(group);
    }
    ed.setSelection(made);
    ed.scheduleChange();
    return made;
  }

  function duplicateSelected(ed) {
    const sg = exportSelection(ed);
    return sg ? importSubgraph(ed, sg, { offset: C.vedavedSubgraph.DEFAULT_OFFSET }) : Promise.resolve([]);
  }

  // The nodes kept aside because no installed plug-in provides their type: [{id, type}].
  function getUnknownNodes(ed) {
    return (ed.keptNodes || []).map((n) => ({ id: n.id, type: n.type }));
  }

  // What the other modules and the editor's members call: ed.name(...) runs name(ed, ...).
  function attach(ed) {
    C.vedavedGraphModules.setup.expose(ed, {
      getSpec, setSpec, onSpecChange, exportSelection, importSubgraph, duplicateSelected,
      getUnknownNodes,
    });
  }

  const modules = C.vedavedGraphModules || (C.vedavedGraphModules = {});
  if (modules.spec) throw new Error('C.vedavedGraphModules.spec is already registered');
  modules.spec = { attach };
})(window);
