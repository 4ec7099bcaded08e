/*
 * The Vedaved graph document: registers C.vedavedFormat ({readGraphSpec, catalogFromGraphSpec,
 * manifestById, pluginOfType, missingPlugins, describeUnknownNodes}) and C.parseVedavedGraphFile. Needs C.vedavedStdlibManifests (and plug-in
 * manifests from window.VedavedRete.nodeManifests when that library is present), looked up
 * at the moment of use.
 *
 * readGraphSpec is lenient: a damaged entry is skipped with a console warning and the rest
 * loads; it returns {spec, warnings, unknown} with the graph in the form writers write
 * (version 2). Nodes of types no installed plug-in provides (and their wires) are no damage:
 * they are listed in `unknown` ({id, type}) for the caller to tell the user, not the console;
 * describeUnknownNodes, pluginOfType and missingPlugins put that into words.
 * catalogFromGraphSpec is the same function as the sidecar's (sidecar/vedaved/catalog.js);
 * one fixture table tests both.
 */
(function (C) {
  'use strict';

  const TAG = '[vedaved-format]';
  const GRAPH_VERSION = 2;
  const EDITOR_VERSION = 2;
  const PUBLISH = '@vedaved/nodes-stdlib/channel-publish';
  const CONTROL = '@vedaved/nodes-stdlib/channel-control';
  const PORT_TYPES = ['Sample', 'Trigger', 'Message'];
  const TRUE_WORDS = ['true', '1', 'on', 'yes'];
  const GROUP_DEFAULTS = { x: 0, y: 0, w: 180, h: 80 };

  function plainObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function manifestList() {
    const rete = window.VedavedRete;
    if (rete && Array.isArray(rete.nodeManifests)) return rete.nodeManifests;
    return C.vedavedStdlibManifests || [];
  }

  function manifestById(id, manifests) {
    return (manifests || manifestList()).find((m) => m && m.id === id) || null;
  }

  function outputPort(manifest, port) {
    if (port === 'error') return { type: 'Message' };
    return manifest.outputs && Object.prototype.hasOwnProperty.call(manifest.outputs, port)
      ? manifest.outputs[port] : null;
  }

  function inputPort(manifest, port) {
    return manifest.inputs && Object.prototype.hasOwnProperty.call(manifest.inputs, port)
      ? manifest.inputs[port] : null;
  }

  function finiteOr(value, fallback) {
    return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
  }

  function readGroups(editor, loaded, warn) {
    const groups = [];
    if (!Array.isArray(editor.groups)) return groups;
    const claimed = new Set();
    const usedIds = new Set();
    let next = 1;
    const freshId = () => {
      while (usedIds.has(`g-${next}`)) next += 1;
      return `g-${next}`;
    };
    for (const entry of editor.groups) {
      if (!plainObject(entry)) {
        warn('skipping a group that is not an object');
        continue;
      }
      const members = (Array.isArray(entry.memberIds) ? entry.memberIds : [])
        .filter((id) => loaded.has(id) && !claimed.has(id));
      if (members.length === 0) {
        warn(`dropping group ${entry.id}: no members left`);
        continue;
      }
      members.forEach((id) => claimed.add(id));
      const id = typeof entry.id === 'string' && entry.id !== '' && !usedIds.has(entry.id) ? entry.id : freshId();
      usedIds.add(id);
      groups.push({
        id,
        title: typeof entry.title === 'string' ? entry.title : 'Group',
        collapsed: entry.collapsed === true,
        memberIds: members,
        x: Math.round(finiteOr(entry.x, GROUP_DEFAULTS.x)),
        y: Math.round(finiteOr(entry.y, GROUP_DEFAULTS.y)),
        w: Math.round(finiteOr(entry.w, GROUP_DEFAULTS.w)),
        h: Math.round(finiteOr(entry.h, GROUP_DEFAULTS.h)),
      });
    }
    return groups;
  }

  // doc: a GraphSpec (or nothing). options.manifests: the manifest list to check types with.
  function readGraphSpec(doc, options) {
    const opts = options || {};
    const manifests = opts.manifests || manifestList();
    const warnings = [];
    const warn = (text) => {
      warnings.push(text);
      console.warn(`${TAG} ${text}`);
    };
    const unknown = [];
    const unknownIds = new Set();
    const spec = {
      vedavedGraphVersion: GRAPH_VERSION,
      nodes: [],
      edges: [],
      _editor: { version: EDITOR_VERSION, viewport: { x: 0, y: 0, k: 1 }, groups: [] },
    };
    if (!plainObject(doc)) return { spec, warnings, unknown };
    if (typeof doc.vedavedGraphVersion === 'number' && doc.vedavedGraphVersion > GRAPH_VERSION) {
      warn(`graph version ${doc.vedavedGraphVersion} is newer than this editor (${GRAPH_VERSION}); loading what it knows`);
    }
    const loaded = new Map();
    for (const entry of Array.isArray(doc.nodes) ? doc.nodes : []) {
      if (!plainObject(entry) || typeof entry.id !== 'string' || entry.id === ''
        || typeof entry.type !== 'string' || entry.type === '') {
        warn('skipping a node entry without id or type');
        continue;
      }
      if (loaded.has(entry.id)) {
        warn(`skipping node ${entry.id}: the id is taken`);
        continue;
      }
      const manifest = manifestById(entry.type, manifests);
      if (!manifest) {
        warnings.push(`skipping node ${entry.id}: no node type ${entry.type} (plug-in not installed?)`);
        unknown.push({ id: entry.id, type: entry.type });
        unknownIds.add(entry.id);
        continue;
      }
      const node = { id: entry.id, type: entry.type, config: plainObject(entry.config) ? entry.config : {} };
      if (plainObject(entry._editor)) {
        node._editor = { x: Math.round(finiteOr(entry._editor.x, 0)), y: Math.round(finiteOr(entry._editor.y, 0)) };
      }
      loaded.set(entry.id, manifest);
      spec.nodes.push(node);
    }
    for (const edge of Array.isArray(doc.edges) ? doc.edges : []) {
      if (!plainObject(edge) || !plainObject(edge.from) || !plainObject(edge.to)) continue;
      const from = loaded.get(edge.from.node);
      const to = loaded.get(edge.to.node);
      if (!from || !to) {
        const text = `dropping edge ${edge.from.node}.${edge.from.port} -> ${edge.to.node}.${edge.to.port}: a node is missing`;
        if (unknownIds.has(edge.from.node) || unknownIds.has(edge.to.node)) warnings.push(text);
        else warn(text);
        continue;
      }
      const out = outputPort(from, edge.from.port);
      const inp = inputPort(to, edge.to.port);
      if (!out || !inp || out.type !== inp.type) {
        warn(`skipping edge ${edge.from.node}.${edge.from.port} -> ${edge.to.node}.${edge.to.port}: the ports do not connect`);
        continue;
      }
      spec.edges.push({ from: { node: edge.from.node, port: edge.from.port }, to: { node: edge.to.node, port: edge.to.port } });
    }
    const editor = plainObject(doc._editor) ? doc._editor : null;
    if (editor) {
      if (typeof editor.version === 'number' && editor.version > EDITOR_VERSION) {
        warn(`editor data version ${editor.version} is newer than this editor (${EDITOR_VERSION})`);
      }
      const vp = plainObject(editor.viewport) ? editor.viewport : {};
      spec._editor.viewport = { x: finiteOr(vp.x, 0), y: finiteOr(vp.y, 0), k: finiteOr(vp.k, 1) };
      spec._editor.groups = readGroups(editor, loaded, warn);
    }
    return { spec, warnings, unknown };
  }

  function text(value) {
    return value === null || value === undefined ? '' : String(value);
  }

  function controlDefault(portType, raw) {
    const trimmed = text(raw).trim();
    if (portType === 'Trigger') return trimmed !== '' && TRUE_WORDS.indexOf(trimmed.toLowerCase()) !== -1;
    if (trimmed === '') return undefined;
    if (portType === 'Sample') {
      const n = Number(trimmed);
      return Number.isFinite(n) ? n : undefined;
    }
    return trimmed;
  }

  function catalogFromGraphSpec(spec) {
    const channels = [];
    const faults = [];
    if (!spec || !Array.isArray(spec.nodes)) return { channels, faults };
    const taken = new Set();
    for (const node of spec.nodes) {
      if (!node || (node.type !== PUBLISH && node.type !== CONTROL)) continue;
      const config = plainObject(node.config) ? node.config : {};
      const name = text(config.name).trim();
      if (name === '') {
        faults.push({ code: 'empty-name', instanceId: node.id });
        continue;
      }
      if (taken.has(name)) {
        faults.push({ code: 'duplicate-name', instanceId: node.id, name });
        continue;
      }
      taken.add(name);
      const control = node.type === CONTROL;
      const portType = PORT_TYPES.indexOf(config.portType) !== -1 ? config.portType : 'Sample';
      const channel = { name, direction: control ? 'control' : 'publish', portType };
      if (typeof config.unit === 'string' && config.unit.trim() !== '') channel.unit = config.unit;
      if (Number.isFinite(config.rangeMin) && Number.isFinite(config.rangeMax)) {
        channel.range = { min: config.rangeMin, max: config.rangeMax };
        if (Number.isFinite(config.step) && config.step > 0) channel.range.step = config.step;
      }
      if (control) {
        const options = Array.isArray(config.options)
          ? config.options.filter((o) => typeof o === 'string' && o !== '') : [];
        if (options.length) channel.options = options;
        const value = controlDefault(portType, config.value);
        if (value !== undefined) channel.default = value;
      }
      channels.push(channel);
    }
    return { channels, faults };
  }

  // A graph file's text -> {spec} or {error}.
  function parseVedavedGraphFile(fileText) {
    let doc;
    try {
      doc = JSON.parse(fileText);
    } catch (err) {
      return { error: 'Not valid JSON' };
    }
    if (!plainObject(doc)) return { error: 'Not a Vedaved graph' };
    if (Object.prototype.hasOwnProperty.call(doc, 'panelVersion')) {
      return { error: 'That file is a Panel \u2014 Import it on a Panel' };
    }
    if (typeof doc.vedavedGraphVersion !== 'number' || !Array.isArray(doc.nodes)) {
      return { error: 'Not a Vedaved graph' };
    }
    return { spec: doc };
  }

  // The plug-in a node type comes from: the part before its last "/" ("@vedaved/nodes-stdlib"
  // for the standard nodes), or the type itself when it has none.
  function pluginOfType(type) {
    const t = String(type || '');
    const cut = t.lastIndexOf('/');
    return cut > 0 ? t.slice(0, cut) : t;
  }

  // Plug-ins among `plugins` that provide no manifest in the list.
  function missingPlugins(plugins, manifests) {
    const have = new Set((manifests || manifestList()).filter((m) => m && typeof m.id === 'string').map((m) => pluginOfType(m.id)));
    return Array.from(new Set(plugins || [])).filter((p) => !have.has(p));
  }

  // What a load tells the user about nodes it had to leave out ([{id, type}]); '' for none.
  function describeUnknownNodes(unknown) {
    const list = Array.isArray(unknown) ? unknown : [];
    if (!list.length) return '';
    const types = Array.from(new Set(list.map((n) => n.type))).join(', ');
    return list.length === 1
      ? `1 node of an unknown type was left out: ${types}`
      : `${list.length} nodes of unknown types were left out: ${types}`;
  }

  if (C.vedavedFormat) throw new Error('C.vedavedFormat is already registered');
  if (C.parseVedavedGraphFile) throw new Error('C.parseVedavedGraphFile is already registered');
  C.vedavedFormat = {
    readGraphSpec, catalogFromGraphSpec, manifestById, pluginOfType, missingPlugins, describeUnknownNodes,
  };
  C.parseVedavedGraphFile = parseVedavedGraphFile;
})(window.Vantrel);
