/*
 * The Vedaved subgraph clipboard: registers C.vedavedSubgraph (export a selection from a
 * GraphSpec, fresh ids and offsets for a paste, the clipboard envelope, and what a pasted
 * text holds). Needs nothing.
 *
 * Pure: no document or editor access; under node the functions are exported.
 * Clipboard and file texts come from outside. A text over 16 MiB is refused before it is
 * parsed; a broken text, a wrong kind or version, or an entry without what it needs is
 * skipped, never thrown. Configurations are copied as plain data (arrays, plain objects,
 * strings, finite numbers, booleans, null), with every key set as an own property, so a
 * "__proto__" key stays an ordinary key and never reaches a prototype.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const ENVELOPE_KIND = 'vedaved-subgraph';
  const ENVELOPE_VERSION = 2;
  const DEFAULT_OFFSET = 40;
  const MAX_TEXT_BYTES = 16 * 1024 * 1024;
  const GROUP_DEFAULTS = { title: 'Group', w: 180, h: 80, x: 0, y: 0 };
  const PANEL_ERROR = 'That file is a Panel \u2014 Import it on a Panel';

  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  const numOr = (v, fallback) => (isNum(v) ? v : fallback);
  const isId = (v) => typeof v === 'string' && v !== '';

  function plainObject(v) {
    if (v === null || typeof v !== 'object' || Array.isArray(v)) return false;
    const proto = Object.getPrototypeOf(v);
    return proto === null || proto === Object.prototype
      || Object.getPrototypeOf(proto) === null; // a plain object of another realm
  }

  function setOwn(target, key, value) {
    Object.defineProperty(target, key, {
      value, enumerable: true, writable: true, configurable: true,
    });
  }

  // A deep copy that keeps only JSON data; other values are left out.
  function plainCopy(value) {
    if (value === null || typeof value === 'string' || typeof value === 'boolean') return value;
    if (typeof value === 'number') return Number.isFinite(value) ? value : null;
    if (Array.isArray(value)) {
      return value.map((v) => {
        const c = plainCopy(v);
        return c === undefined ? null : c;
      });
    }
    if (plainObject(value)) {
      const out = {};
      for (const key of Object.keys(value)) {
        const c = plainCopy(value[key]);
        if (c !== undefined) setOwn(out, key, c);
      }
      return out;
    }
    return undefined;
  }

  // UTF-8 size of a string, counted without building the bytes; stops past the limit.
  function utf8Over(text, limit) {
    if (text.length > limit) return true;
    if (text.length * 3 <= limit) return false;
    let bytes = 0;
    for (let i = 0; i < text.length; i += 1) {
      const c = text.charCodeAt(i);
      if (c < 0x80) bytes += 1;
      else if (c < 0x800) bytes += 2;
      else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
      if (bytes > limit) return true;
    }
    return false;
  }

  // Text -> parsed JSON, or undefined for empty, oversized or broken text; objects pass.
  function readJson(input) {
    if (typeof input !== 'string') return input;
    if (utf8Over(input, MAX_TEXT_BYTES)) return undefined;
    if (input.trim() === '') return undefined;
    try {
      return JSON.parse(input);
    } catch (err) {
      return undefined;
    }
  }

  function markTaken(taken, id) {
    if (taken instanceof Set) taken.add(id);
    else if (Array.isArray(taken)) taken.push(id);
  }

  function isTaken(taken, id) {
    if (taken instanceof Set) return taken.has(id);
    if (Array.isArray(taken)) return taken.indexOf(id) >= 0;
    return false;
  }

  function nextInstanceId(type, taken) {
    const text = typeof type === 'string' ? type : '';
    const base = text.slice(text.lastIndexOf('/') + 1) || 'node';
    let n = 1;
    while (isTaken(taken, `${base}-${n}`)) n += 1;
    const id = `${base}-${n}`;
    markTaken(taken, id);
    return id;
  }

  function nextGroupId(taken) {
    let n = 1;
    while (isTaken(taken, `g-${n}`)) n += 1;
    const id = `g-${n}`;
    markTaken(taken, id);
    return id;
  }

  // A node entry reduced to what a subgraph keeps, or null when it lacks an id or a type.
  function reduceNode(entry) {
    if (!plainObject(entry) || !isId(entry.id) || !isId(entry.type)) return null;
    const node = {
      id: entry.id,
      type: entry.type,
      config: plainObject(entry.config) ? plainCopy(entry.config) : {},
    };
    const at = entry._editor;
    if (plainObject(at) && isNum(at.x) && isNum(at.y)) node._editor = { x: at.x, y: at.y };
    return node;
  }

  function reduceEdge(edge) {
    if (!plainObject(edge) || !plainObject(edge.from) || !plainObject(edge.to)) return null;
    const { from, to } = edge;
    if (!isId(from.node) || !isId(to.node)) return null;
    if (typeof from.port !== 'string' || typeof to.port !== 'string') return null;
    return { from: { node: from.node, port: from.port }, to: { node: to.node, port: to.port } };
  }

  function reduceGroup(group) {
    if (!plainObject(group)) return null;
    const members = Array.isArray(group.memberIds) ? group.memberIds.filter(isId) : [];
    return {
      id: typeof group.id === 'string' ? group.id : '',
      title: typeof group.title === 'string' ? group.title : GROUP_DEFAULTS.title,
      collapsed: group.collapsed === true,
      memberIds: Array.from(new Set(members)),
      x: numOr(group.x, GROUP_DEFAULTS.x),
      y: numOr(group.y, GROUP_DEFAULTS.y),
      w: numOr(group.w, GROUP_DEFAULTS.w),
      h: numOr(group.h, GROUP_DEFAULTS.h),
    };
  }

  function specGroups(spec) {
    const editor = spec && plainObject(spec._editor) ? spec._editor : null;
    return editor && Array.isArray(editor.groups) ? editor.groups : [];
  }

  // The selected ids plus the members of the selected group, without repeats.
  function expandExportIds(spec, selectedIds, selectedGroupId) {
    const out = [];
    const seen = new Set();
    const add = (id) => {
      if (!isId(id) || seen.has(id)) return;
      seen.add(id);
      out.push(id);
    };
    (Array.isArray(selectedIds) ? selectedIds : []).forEach(add);
    if (isId(selectedGroupId)) {
      const group = specGroups(spec).find((g) => plainObject(g) && g.id === selectedGroupId);
      if (group && Array.isArray(group.memberIds)) group.memberIds.forEach(add);
    }
    return out;
  }

  function exportSelection(spec, selectedIds, selectedGroupId) {
    if (!plainObject(spec) || !Array.isArray(spec.nodes)) return null;
    const wanted = new Set(expandExportIds(spec, selectedIds, selectedGroupId));
    if (wanted.size === 0) return null;
    const nodes = [];
    const kept = new Set();
    for (const entry of spec.nodes) {
      const node = reduceNode(entry);
      if (!node || !wanted.has(node.id) || kept.has(node.id)) continue;
      kept.add(node.id);
      nodes.push(node);
    }
    if (nodes.length === 0) return null;
    const edges = (Array.isArray(spec.edges) ? spec.edges : []).map(reduceEdge)
      .filter((e) => e && kept.has(e.from.node) && kept.has(e.to.node));
    const groups = specGroups(spec).map(reduceGroup)
      .filter((g) => g && g.memberIds.length > 0 && g.memberIds.every((id) => kept.has(id)));
    const out = { nodes, edges };
    if (groups.length) out.groups = groups;
    return out;
  }

  function offsetOf(offset) {
    if (isNum(offset)) return { x: offset, y: offset };
    const o = plainObject(offset) ? offset : {};
    return { x: numOr(o.x, DEFAULT_OFFSET), y: numOr(o.y, DEFAULT_OFFSET) };
  }

  // Fresh ids against the ids on the graph (and those just given), positions moved by the
  // offset; edges and groups follow the nodes that were remapped.
  function remapSubgraph(subgraph, takenIds, offset, takenGroupIds) {
    if (!subgraph || !Array.isArray(subgraph.nodes)) return null;
    const d = offsetOf(offset);
    const taken = new Set(Array.isArray(takenIds) || takenIds instanceof Set ? takenIds : []);
    const takenGroups = new Set(
      Array.isArray(takenGroupIds) || takenGroupIds instanceof Set ? takenGroupIds : []);
    const idMap = new Map();
    const nodes = [];
    for (const entry of subgraph.nodes) {
      const node = reduceNode(entry);
      if (!node || idMap.has(node.id)) continue;
      const id = nextInstanceId(node.type, taken);
      idMap.set(node.id, id);
      const at = node._editor || { x: 0, y: 0 };
      const moved = { x: at.x + d.x, y: at.y + d.y };
      nodes.push({ id, type: node.type, config: node.config, _editor: moved });
    }
    if (nodes.length === 0) return null;
    const edges = [];
    for (const raw of Array.isArray(subgraph.edges) ? subgraph.edges : []) {
      const edge = reduceEdge(raw);
      if (!edge || !idMap.has(edge.from.node) || !idMap.has(edge.to.node)) continue;
      edge.from.node = idMap.get(edge.from.node);
      edge.to.node = idMap.get(edge.to.node);
      edges.push(edge);
    }
    const groups = [];
    for (const raw of Array.isArray(subgraph.groups) ? subgraph.groups : []) {
      const group = reduceGroup(raw);
      if (!group) continue;
      const memberIds = group.memberIds.filter((id) => idMap.has(id)).map((id) => idMap.get(id));
      if (memberIds.length === 0) continue;
      groups.push({
        id: nextGroupId(takenGroups),
        title: group.title,
        collapsed: group.collapsed,
        memberIds,
        x: group.x + d.x,
        y: group.y + d.y,
        w: group.w,
        h: group.h,
      });
    }
    const out = { nodes, edges, idMap, cloneIds: nodes.map((n) => n.id) };
    if (groups.length) out.groups = groups;
    return out;
  }

  function wrapEnvelope(subgraph) {
    const sg = subgraph || {};
    const groups = Array.isArray(sg.groups) && sg.groups.length ? sg.groups : null;
    const graph = {
      nodes: Array.isArray(sg.nodes) ? sg.nodes : [],
      edges: Array.isArray(sg.edges) ? sg.edges : [],
    };
    if (groups) graph.groups = groups;
    return { vantrelX: ENVELOPE_KIND, v: groups ? 2 : 1, graph };
  }

  // Text or object -> subgraph, or null when it is not a readable envelope.
  function parseEnvelope(input) {
    try {
      const doc = readJson(input);
      if (!plainObject(doc) || doc.vantrelX !== ENVELOPE_KIND) return null;
      if (doc.v !== 1 && doc.v !== 2) return null;
      const graph = doc.graph;
      if (!plainObject(graph) || !Array.isArray(graph.nodes)) return null;
      const nodes = [];
      const seen = new Set();
      for (const entry of graph.nodes) {
        const node = reduceNode(entry);
        if (!node || seen.has(node.id)) continue;
        seen.add(node.id);
        nodes.push(node);
      }
      if (nodes.length === 0) return null;
      const edges = (Array.isArray(graph.edges) ? graph.edges : []).map(reduceEdge).filter(Boolean);
      const out = { nodes, edges };
      if (doc.v === 2 && Array.isArray(graph.groups)) {
        const groups = graph.groups.map(reduceGroup).filter((g) => g && g.memberIds.length > 0);
        if (groups.length) out.groups = groups;
      }
      return out;
    } catch (err) {
      return null; // a document too deep to copy
    }
  }

  // Text or object -> {spec}, {error} for a panel document, or null.
  function parseGraphSpec(input) {
    const doc = readJson(input);
    if (!plainObject(doc)) return null;
    if (has(doc, 'panelVersion')) return { error: PANEL_ERROR };
    if (isNum(doc.vedavedGraphVersion) && Array.isArray(doc.nodes)) return { spec: doc };
    return null;
  }

  // What a paste holds: a subgraph, a whole GraphSpec, a panel error, or null (not ours).
  function resolvePaste(privatePayload, plainText) {
    for (const input of [privatePayload, plainText]) {
      if (input === null || input === undefined) continue;
      const graph = parseEnvelope(input);
      if (graph) return { kind: 'subgraph', graph };
    }
    for (const input of [privatePayload, plainText]) {
      if (input === null || input === undefined) continue;
      const found = parseGraphSpec(input);
      if (found && found.error) return { kind: 'error', error: found.error };
      if (found) return { kind: 'graphspec', spec: found.spec };
    }
    return null;
  }

  function describeSelection(subgraph) {
    const count = subgraph && Array.isArray(subgraph.nodes) ? subgraph.nodes.length : 0;
    return `Vantrel Vedaved: ${count}${count === 1 ? ' node' : ' nodes'}`;
  }

  const api = {
    ENVELOPE_KIND,
    ENVELOPE_VERSION,
    DEFAULT_OFFSET,
    MAX_TEXT_BYTES,
    nextInstanceId,
    nextGroupId,
    expandExportIds,
    exportSelection,
    remapSubgraph,
    wrapEnvelope,
    parseEnvelope,
    parseGraphSpec,
    resolvePaste,
    describeSelection,
    plainCopy,
  };

  if (C.vedavedSubgraph) throw new Error('C.vedavedSubgraph is already registered');
  C.vedavedSubgraph = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
