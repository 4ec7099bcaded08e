/*
 * The schematic box: C.createSchematicBox (x, y, w, h, {paperSize, titleBlock,
 * openTemplatePicker}, id) on the shared box base (C.duzurizuBox), the saved type
 * `schematic`, C.schematic (pageFillSpawn, defaultBoxSize, centeredSpawnPos,
 * toolForLessonUndoRecord), C.getSchematicInspectorDockPref / C.setSchematicInspectorDockPref,
 * the inspector (C.schematicSections, registered for the `schematic` type) and the drop of a
 * SPICE library on an engaged box (wraps C.importDroppedPaths).
 *
 * The box draws an SVG paper with its title block, pans (drag on empty paper, middle button)
 * and zooms (wheel). Tools: Select, Wire, Label, Probe and one per part kind. Parts are placed
 * on a grid of 5 with the next free designator of their prefix, moved, turned (R), mirrored
 * (F) and deleted (Delete); wires run pin to pin with bends and follow moved parts; a
 * double-click edits designator and value. Every edit is one history record carrying the
 * box's `itemId` and the scene before and after, replayed in place.
 * Simulation: the Simulate menu runs the six analyses (each with a form whose arguments persist
 * in `simState.args`, one run in flight per analysis), paints node voltages beside the nets,
 * shows a plot strip of the probe traces with a cursor, each probe's value at the cursor and
 * the selected part's read-out; the last plain bundle per kind is kept in `simState.results`
 * (unless it is over 8 MB) and comes back on load without a run. Save .cir and Open .cir
 * write and read SPICE netlists through the host's dialogs.
 * Needs core.js, duzurizu-box.js and schematic-model.js; uses C.schematicPartsLibrary,
 * C.schematicTemplates, C.schematicSim, C.schematicSpice, C.api, C.paperSizes,
 * C.attachCompactInspectorDock and C.wrapCompactInspectorBody at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const GRID = 5;
  const PIN_SNAP = 6;
  const DOCK_PREF_KEY = 'vantrel.schematic.inspectorDock';
  const LIB_EXTS = ['.lib', '.mod', '.spi', '.cir', '.fam'];
  // Paper sizes in millimetres, used when C.paperSizes is not loaded.
  const PAPERS = {
    ansi_a: [279.4, 215.9], ansi_b: [431.8, 279.4], ansi_c: [558.8, 431.8], ansi_d: [863.6, 558.8],
    iso_a4: [297, 210], iso_a3: [420, 297], iso_a2: [594, 420], iso_a1: [841, 594],
  };
  const DEFAULT_PAPER = 'ansi_b';
  const RECORD_TYPES = ['schematicAddComponent', 'schematicAddWire', 'schematicAddLabel', 'schematicDeleteComponents',
    'schematicDeleteWires', 'schematicDeleteLabels', 'schematicMixedDelete', 'schematicSceneEdit', 'schematicProbeEdit'];
  const KIND_LABELS = {
    resistor: 'R', potentiometer: 'Pot', capacitor: 'C', battery: 'Bat', ground: 'GND', vcc: 'VCC', 555: '555',
    opamp: 'Op', npn: 'NPN', pnp: 'PNP', nmos: 'NMOS', pmos: 'PMOS', njfet: 'NJF', pjfet: 'PJF',
    vregpos: 'Reg+', vregneg: 'Reg-', diode: 'D', inductor: 'L',
  };

  const T = () => C.schematicTools;
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const emptyScene = () => ({ components: [], wires: [], labels: [], sheets: [] });

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function paperId(id) {
    const ps = C.paperSizes;
    if (ps && Array.isArray(ps.LIST) && ps.LIST.some((p) => p.id === id)) return id;
    return Object.prototype.hasOwnProperty.call(PAPERS, id) ? id : (ps && ps.DEFAULT_ID) || DEFAULT_PAPER;
  }

  // Paper in scene units (0.254 mm each), landscape.
  function paperUnits(id) {
    const mm = PAPERS[paperId(id)] || PAPERS[DEFAULT_PAPER];
    return { w: Math.round(mm[0] / 0.254), h: Math.round(mm[1] / 0.254) };
  }

  function normalizeScene(scene) {
    const s = isPlain(scene) ? scene : {};
    const tools = T();
    const list = (v, cl) => (Array.isArray(v) ? v.map((x) => (tools ? cl(x) : clone(x))).filter(Boolean) : []);
    return {
      components: list(s.components, (c) => tools.cloneComponent(c)),
      wires: list(s.wires, (w) => tools.cloneWire(w)),
      labels: list(s.labels, (l) => tools.cloneLabel(l)),
      sheets: Array.isArray(s.sheets) ? clone(s.sheets) : [],
      ...Object.fromEntries(Object.keys(s).filter((k) => ['components', 'wires', 'labels', 'sheets'].indexOf(k) < 0)
        .map((k) => [k, clone(s[k])])),
    };
  }

  // The next free designator of a prefix: R1, R2 ... (#PWR01 for supply symbols).
  function nextRefdes(scene, kind) {
    const def = T().getKindDef(kind);
    const prefix = def ? def.prefix : 'X';
    const used = new Set((scene.components || []).map((c) => c.refdes));
    for (let n = 1; ; n += 1) {
      const r = prefix === '#PWR' ? `#PWR${String(n).padStart(2, '0')}` : `${prefix}${n}`;
      if (!used.has(r)) return r;
    }
  }

  function toolForLessonUndoRecord(record) {
    const r = isPlain(record) ? record : {};
    switch (r.type) {
      case 'schematicAddComponent': return r.component && r.component.kind ? `place-${r.component.kind}` : null;
      case 'schematicAddWire': return 'wire';
      case 'schematicAddLabel': return 'place-label';
      case 'schematicDeleteComponents':
      case 'schematicDeleteWires':
      case 'schematicDeleteLabels':
      case 'schematicMixedDelete': return 'eraser';
      default: return null;
    }
  }

  // Per-machine preference in local storage; kept in memory where storage is refused.
  let dockPrefInMemory = null;
  const validDock = (v) => (v === 'left' || v === 'right' || v === 'off' ? v : null);
  function getSchematicInspectorDockPref() {
    let v = null;
    try { v = global.localStorage.getItem(DOCK_PREF_KEY); } catch (err) { v = dockPrefInMemory; }
    return validDock(v) || 'right';
  }
  function setSchematicInspectorDockPref(v) {
    if (!validDock(v)) return;
    dockPrefInMemory = v;
    try { global.localStorage.setItem(DOCK_PREF_KEY, v); } catch (err) { /* storage refused */ }
  }

  // The visible page in content coordinates.
  function visibleRect() {
    const sc = doc ? doc.getElementById('canvas-scroll') || (C.dom && C.dom.container) : null;
    const zoom = C.state && Number(C.state.zoom) > 0 ? Number(C.state.zoom) : 1;
    if (!sc) return { x: 0, y: 0, w: 1280 / zoom, h: 800 / zoom };
    const w = sc.clientWidth || global.innerWidth || 1280;
    const h = sc.clientHeight || global.innerHeight || 800;
    return { x: (sc.scrollLeft || 0) / zoom, y: (sc.scrollTop || 0) / zoom, w: w / zoom, h: h / zoom };
  }

  function defaultBoxSize(docked) {
    const v = visibleRect();
    return { w: Math.max(docked ? 1070 : 800, Math.round(v.w - 80)), h: Math.max(662, Math.round(v.h - 80)) };
  }

  function centeredSpawnPos(w, h) {
    const v = visibleRect();
    return { x: Math.round(Math.max(v.x + 20, v.x + (v.w - w) / 2)), y: Math.round(Math.max(v.y + 20, v.y + (v.h - h) / 2)) };
  }

  function pageFillSpawn(options) {
    const o = isPlain(options) ? options : {};
    const id = paperId(o.paperSize);
    const chrome = { w: 0, h: 32, minW: 360, minH: 240 };
    let size = null;
    const ps = C.paperSizes;
    if (ps && typeof ps.toCssBox === 'function') {
      try { size = ps.toCssBox(id, chrome); } catch (err) { size = null; }
    }
    const v = visibleRect();
    if (!size || !(size.w > 0) || !(size.h > 0)) {
      const p = paperUnits(id);
      const w = Math.max(chrome.minW, Math.round(v.w - 80));
      size = { w, h: Math.max(chrome.minH, Math.round((w * p.h) / p.w) + chrome.h) };
    }
    const x = Math.round(v.x + Math.max(20, (v.w - size.w) / 2));
    const y = Number.isFinite(Number(o.belowY)) ? Math.round(Number(o.belowY) + 20) : Math.round(v.y + 20);
    return { x, y, w: Math.round(size.w), h: Math.round(size.h) };
  }

  // ---------------------------------------------------------------------------------------
  // SVG helpers

  function svg(tag, attrs, parent) {
    const el = doc.createElementNS(SVG_NS, tag);
    Object.keys(attrs || {}).forEach((k) => el.setAttribute(k, String(attrs[k])));
    if (parent) parent.appendChild(el);
    return el;
  }

  function svgText(parent, x, y, text, attrs) {
    const t = svg('text', Object.assign({ x, y }, attrs || {}), parent);
    t.textContent = text;
    return t;
  }

  // A simple body per kind, drawn in local units.
  function drawBody(g, kind) {
    const line = (pts) => svg('polyline', { points: pts.map((p) => p.join(',')).join(' '), class: 'sch-stroke' }, g);
    switch (kind) {
      case 'resistor':
      case 'potentiometer':
        svg('rect', { x: -12, y: -4, width: 24, height: 8, class: 'sch-stroke' }, g);
        line([[-20, 0], [-12, 0]]);
        line([[12, 0], [20, 0]]);
        if (kind === 'potentiometer') line([[0, 20], [0, 6], [-3, 9], [0, 6], [3, 9]]);
        break;
      case 'capacitor':
        line([[-20, 0], [-3, 0]]); line([[3, 0], [20, 0]]); line([[-3, -8], [-3, 8]]); line([[3, -8], [3, 8]]);
        break;
      case 'battery':
        line([[-20, 0], [-3, 0]]); line([[3, 0], [20, 0]]); line([[-3, -10], [-3, 10]]); line([[3, -5], [3, 5]]);
        break;
      case 'inductor':
        line([[-20, 0], [-12, 0]]); line([[12, 0], [20, 0]]);
        svg('path', { d: 'M-12 0 a3 3 0 0 1 6 0 a3 3 0 0 1 6 0 a3 3 0 0 1 6 0 a3 3 0 0 1 6 0', class: 'sch-stroke' }, g);
        break;
      case 'diode':
        line([[-20, 0], [20, 0]]); svg('polygon', { points: '-6,-6 -6,6 6,0', class: 'sch-stroke' }, g); line([[6, -6], [6, 6]]);
        break;
      case 'ground':
        line([[0, 0], [0, 6]]); line([[-8, 6], [8, 6]]); line([[-5, 9], [5, 9]]); line([[-2, 12], [2, 12]]);
        break;
      case 'vcc':
        line([[0, 0], [0, -8]]); line([[-7, -8], [7, -8]]);
        break;
      case 'opamp':
        svg('polygon', { points: '-18,-18 -18,18 18,0', class: 'sch-stroke' }, g);
        line([[-25, -10], [-18, -10]]); line([[-25, 10], [-18, 10]]); line([[18, 0], [25, 0]]);
        line([[0, -9], [0, -22]]); line([[0, 9], [0, 22]]);
        break;
      case '555':
        svg('rect', { x: -28, y: -22, width: 56, height: 44, class: 'sch-stroke' }, g);
        [-15, -5, 5, 15].forEach((y) => { line([[-35, y], [-28, y]]); line([[28, y], [35, y]]); });
        break;
      case 'vregpos':
      case 'vregneg':
        svg('rect', { x: -14, y: -8, width: 28, height: 18, class: 'sch-stroke' }, g);
        line([[-20, 0], [-14, 0]]); line([[14, 0], [20, 0]]); line([[0, 10], [0, 18]]);
        break;
      default:
        svg('circle', { cx: 0, cy: 0, r: 12, class: 'sch-stroke' }, g);
        line([[10, -20], [10, -10], [-4, -4]]); line([[10, 20], [10, 10], [-4, 4]]); line([[-20, 0], [-4, 0]]);
        line([[-4, -8], [-4, 8]]);
    }
  }

  // ---------------------------------------------------------------------------------------
  // The box

  const runtimes = new WeakMap();

  function sceneOf(item) {
    if (!isPlain(item.state.scene)) item.state.scene = emptyScene();
    ['components', 'wires', 'labels', 'sheets'].forEach((k) => {
      if (!Array.isArray(item.state.scene[k])) item.state.scene[k] = [];
    });
    return item.state.scene;
  }

  function markDirty() {
    if (typeof C.markDirty === 'function') C.markDirty();
  }

  // One history step: the scene (and probes) before and after a change.
  function commit(item, type, mutate, extra) {
    const before = { scene: clone(sceneOf(item)), probes: clone(item.state.probes || []) };
    const result = mutate(sceneOf(item), item.state);
    if (result === false) return false;
    const after = { scene: clone(sceneOf(item)), probes: clone(item.state.probes || []) };
    if (JSON.stringify(before) === JSON.stringify(after)) return false;
    const record = Object.assign({ type, itemId: item.id, before, after }, extra || {});
    if (typeof C.pushUndo === 'function') C.pushUndo(record);
    markDirty();
    render(item);
    return true;
  }

  function applySnapshot(item, snap) {
    item.state.scene = normalizeScene(snap.scene);
    item.state.probes = clone(Array.isArray(snap.probes) ? snap.probes : []);
    const rt = runtimes.get(item);
    if (rt) rt.selection = null;
    markDirty();
    render(item);
  }

  function replay(record, which) {
    const item = record && typeof C.findItemById === 'function' ? C.findItemById(record.itemId) : null;
    if (item && item.type === 'schematic' && isPlain(record[which])) applySnapshot(item, record[which]);
  }

  function registerRecords() {
    RECORD_TYPES.forEach((type) => {
      const halves = { undo: async (r) => replay(r, 'before'), redo: async (r) => replay(r, 'after') };
      if (typeof C.registerUndoType === 'function') C.registerUndoType(type, halves);
      else {
        const ext = C.hookTable('undoExtensions', () => ({ undo: {}, redo: {} }));
        ext.undo[type] = halves.undo;
        ext.redo[type] = halves.redo;
      }
    });
  }

  // Anchored wire ends follow their pins.
  function followPins(scene) {
    const tools = T();
    const byId = new Map(scene.components.map((c) => [c.id, c]));
    scene.wires.forEach((w) => {
      w.vertices.forEach((v, i) => {
        if (!v.anchor) return;
        const c = byId.get(v.anchor.componentId);
        const p = c ? tools.componentPinsWorld(c).find((q) => q.name === v.anchor.pinName) : null;
        if (!p) {
          v.anchor = null;
          return;
        }
        const dx = p.x - v.x;
        const dy = p.y - v.y;
        if (!dx && !dy) return;
        // keep the neighbouring segment straight when it was
        const nb = w.vertices[i === 0 ? 1 : i - 1];
        if (nb && !nb.anchor && w.vertices.length > 2) {
          if (nb.x === v.x) nb.x = p.x;
          else if (nb.y === v.y) nb.y = p.y;
        }
        v.x = p.x;
        v.y = p.y;
      });
    });
  }

  // --- actions (what the tools call; also used by tests and lessons)

  function placeComponent(item, kind, x, y, opts) {
    const tools = T();
    let made = null;
    commit(item, 'schematicAddComponent', (scene) => {
      const snap = (v) => Math.round(v / GRID) * GRID;
      made = tools.makeComponent(kind, snap(x), snap(y), Object.assign({ refdes: nextRefdes(scene, kind) }, opts || {}));
      if (!made) return false;
      scene.components.push(made);
      return true;
    }, {});
    if (made) {
      const top = typeof C.peekUndo === 'function' ? C.peekUndo() : null;
      if (top && top.type === 'schematicAddComponent' && top.itemId === item.id) top.component = clone(made);
    }
    return made;
  }

  function addWire(item, vertices) {
    const w = T().makeWire(vertices);
    if (!w) return null;
    return commit(item, 'schematicAddWire', (scene) => { scene.wires.push(w); }, { wire: clone(w) }) ? w : null;
  }

  function addLabel(item, kind, text, anchor, opts) {
    const l = T().makeLabel(kind, text, anchor, opts);
    if (!l) return null;
    return commit(item, 'schematicAddLabel', (scene) => { scene.labels.push(l); }, { label: clone(l) }) ? l : null;
  }

  function addProbe(item, probe) {
    const p = isPlain(probe) ? clone(probe) : null;
    if (!p || !((p.kind === 'net' && p.netId) || (p.kind === 'pin' && p.componentId && p.pinName))) return null;
    p.id = p.id || `p_${Date.now().toString(36)}_${(item.state.probes || []).length}`;
    const key = (q) => (q.kind === 'net' ? `net:${q.netId}` : `pin:${q.componentId}:${q.pinName}`);
    return commit(item, 'schematicProbeEdit', (scene, state) => {
      state.probes = Array.isArray(state.probes) ? state.probes : [];
      if (state.probes.some((q) => key(q) === key(p))) return false;
      state.probes.push(p);
      return true;
    }) ? p : null;
  }

  function removeProbe(item, id) {
    return commit(item, 'schematicProbeEdit', (scene, state) => {
      state.probes = (state.probes || []).filter((q) => q.id !== id);
    });
  }

  function editComponent(item, id, changes) {
    return commit(item, 'schematicSceneEdit', (scene) => {
      const c = scene.components.find((x) => x.id === id);
      if (!c) return false;
      const ch = isPlain(changes) ? changes : {};
      if (typeof ch.refdes === 'string' && ch.refdes.trim()) c.refdes = ch.refdes.trim();
      if (Object.prototype.hasOwnProperty.call(ch, 'value')) c.value = ch.value === null ? null : String(ch.value).trim();
      if (Object.prototype.hasOwnProperty.call(ch, 'modelToken')) {
        const t = typeof ch.modelToken === 'string' ? ch.modelToken.trim() : '';
        if (t) c.modelToken = t;
        else delete c.modelToken;
      }
      if (Number.isFinite(ch.x)) c.x = Math.round(ch.x / GRID) * GRID;
      if (Number.isFinite(ch.y)) c.y = Math.round(ch.y / GRID) * GRID;
      if (ch.rotate) c.rotation = T().normalizeRotation(c.rotation + ch.rotate);
      if (ch.flip) c.flip = !c.flip;
      followPins(scene);
      return true;
    }, { componentId: id });
  }

  function deleteIds(item, ids) {
    const set = new Set(ids || []);
    const scene = sceneOf(item);
    const comps = scene.components.filter((c) => set.has(c.id));
    const wires = scene.wires.filter((w) => set.has(w.id));
    const labels = scene.labels.filter((l) => set.has(l.id));
    const kinds = [comps.length, wires.length, labels.length].filter(Boolean).length;
    if (!kinds) return false;
    let type = 'schematicMixedDelete';
    if (kinds === 1) type = comps.length ? 'schematicDeleteComponents' : wires.length ? 'schematicDeleteWires' : 'schematicDeleteLabels';
    return commit(item, type, (sc) => {
      sc.components = sc.components.filter((c) => !set.has(c.id));
      sc.wires = sc.wires.filter((w) => !set.has(w.id));
      sc.labels = sc.labels.filter((l) => !set.has(l.id)
        && !(l.anchor && (set.has(l.anchor.componentId) || set.has(l.anchor.wireId))));
      followPins(sc);
    }, { ids: Array.from(set) });
  }

  function applyTemplate(item, spec, options) {
    const tpl = C.schematicTemplates;
    let scene = null;
    if (tpl && typeof tpl.build === 'function') {
      try { scene = tpl.build(spec, options); } catch (err) { scene = null; }
    } else if (isPlain(spec) && isPlain(spec.scene)) scene = spec.scene;
    if (!isPlain(scene)) return false;
    const next = normalizeScene(scene);
    return commit(item, 'schematicSceneEdit', (sc) => {
      sc.components = next.components;
      sc.wires = next.wires;
      sc.labels = next.labels;
      if (next.sheets.length) sc.sheets = next.sheets;
    });
  }

  // ---------------------------------------------------------------------------------------
  // Rendering

  function render(item) {
    const rt = runtimes.get(item);
    if (!rt) return;
    const tools = T();
    const scene = sceneOf(item);
    const { layer, view } = rt;
    layer.textContent = '';
    const paper = paperUnits(item.state.paperSize);
    rt.svg.setAttribute('viewBox', `${view.x} ${view.y} ${rt.width() / view.scale} ${rt.height() / view.scale}`);
    svg('rect', { x: 0, y: 0, width: paper.w, height: paper.h, class: 'sch-paper' }, layer);
    const tb = isPlain(item.state.titleBlock) ? item.state.titleBlock : {};
    if (tb.enabled !== false) {
      const g = svg('g', { class: 'sch-title-block' }, layer);
      const bx = paper.w - 420;
      const by = paper.h - 100;
      svg('rect', { x: bx, y: by, width: 400, height: 80, class: 'sch-stroke' }, g);
      svgText(g, bx + 10, by + 30, String(tb.title || item.title || 'Schematic'), { class: 'sch-tb-title' });
      svgText(g, bx + 10, by + 60, `Rev ${tb.rev || '-'}   ${tb.date || ''}   ${tb.author || ''}`, { class: 'sch-tb-text' });
    }
    const nets = tools.computeNets(scene, { crossSheet: Boolean(item.state.netsCrossSheet) });
    const sel = rt.selection;
    scene.wires.forEach((w) => {
      svg('polyline', {
        points: w.vertices.map((v) => `${v.x},${v.y}`).join(' '),
        class: `sch-wire${sel === w.id ? ' sch-selected' : ''}${w.valueSlide ? ' sch-value-slide' : ''}`,
        'data-wire-id': w.id,
      }, layer);
    });
    tools.computeJunctionPoints(scene.wires).forEach((p) => svg('circle', { cx: p.x, cy: p.y, r: 2, class: 'sch-junction' }, layer));
    scene.components.forEach((c) => {
      const g = svg('g', {
        class: `sch-part${sel === c.id ? ' sch-selected' : ''}`,
        'data-component-id': c.id,
        transform: `translate(${c.x} ${c.y}) rotate(${c.rotation}) scale(${c.flip ? -1 : 1} 1)`,
      }, layer);
      const b = tools.getKindDef(c.kind).bounds;
      svg('rect', { x: b.x, y: b.y, width: b.w, height: b.h, class: 'sch-hit' }, g);
      drawBody(g, c.kind);
      const wb = tools.componentBoundsWorld(c);
      const t = svg('g', { class: 'sch-part-text', 'data-component-id': c.id }, layer);
      svgText(t, wb.x + wb.w + 3 + c.refdesOffsetX, wb.y + 8 + c.refdesOffsetY, c.refdes || '', { class: 'sch-refdes' });
      if (c.value) svgText(t, wb.x + wb.w + 3 + c.valueOffsetX, wb.y + 18 + c.valueOffsetY, c.value, { class: 'sch-value' });
    });
    scene.labels.forEach((l) => {
      let at = { x: l.x, y: l.y };
      if (l.kind === 'wire' && l.anchor) {
        const w = scene.wires.find((x) => x.id === l.anchor.wireId);
        at = w ? tools.pointOnWireAtT01(w, l.anchor.t01) : at;
      } else if (l.kind === 'pin' && l.anchor) {
        const c = scene.components.find((x) => x.id === l.anchor.componentId);
        const p = c ? tools.componentPinsWorld(c).find((q) => q.name === l.anchor.pinName) : null;
        if (p) at = p;
      }
      svgText(layer, at.x + l.offsetX + 2, at.y + l.offsetY - 3, l.text,
        { class: `sch-label${sel === l.id ? ' sch-selected' : ''}`, 'data-label-id': l.id });
    });
    const probeAt = new Map();
    (item.state.probes || []).forEach((p) => {
      let at = null;
      if (p.kind === 'pin') {
        const c = scene.components.find((x) => x.id === p.componentId);
        at = c ? tools.componentPinsWorld(c).find((q) => q.name === p.pinName) : null;
      } else {
        const net = nets.nets.find((n) => n.id === p.netId);
        const w = net && net.wireIds.length ? scene.wires.find((x) => x.id === net.wireIds[0]) : null;
        at = w ? tools.pointOnWireAtT01(w, 0.5) : null;
      }
      if (at) {
        svg('circle', { cx: at.x, cy: at.y, r: 4, class: 'sch-probe', 'data-probe-id': p.id }, layer);
        probeAt.set(p.id, at);
      }
    });
    paintResults(item, rt, layer, nets, probeAt);
    if (rt.draft && rt.draft.length) {
      const pts = rt.draft.concat(rt.hover ? [rt.hover] : []);
      svg('polyline', { points: pts.map((v) => `${v.x},${v.y}`).join(' '), class: 'sch-wire sch-draft' }, layer);
    }
    rt.toolbar.querySelectorAll('button[data-tool]').forEach((b) => b.classList.toggle('active', b.dataset.tool === rt.tool));
    syncInspector(item);
  }

  // ---------------------------------------------------------------------------------------
  // Pointer and keys

  function scenePoint(rt, e) {
    const ctm = typeof rt.svg.getScreenCTM === 'function' ? rt.svg.getScreenCTM() : null;
    if (ctm && typeof rt.svg.createSVGPoint === 'function') {
      const p = rt.svg.createSVGPoint();
      p.x = e.clientX;
      p.y = e.clientY;
      const q = p.matrixTransform(ctm.inverse());
      return { x: q.x, y: q.y };
    }
    const r = rt.svg.getBoundingClientRect();
    return { x: rt.view.x + (e.clientX - r.left) / rt.view.scale, y: rt.view.y + (e.clientY - r.top) / rt.view.scale };
  }

  function nearestPin(scene, p, radius) {
    let best = null;
    scene.components.forEach((c) => {
      T().componentPinsWorld(c).forEach((q) => {
        const d = Math.hypot(q.x - p.x, q.y - p.y);
        if (d <= radius && (!best || d < best.d)) best = { d, x: q.x, y: q.y, anchor: { componentId: c.id, pinName: q.name } };
      });
    });
    return best;
  }

  function nearestWire(scene, p, radius) {
    let best = null;
    scene.wires.forEach((w) => {
      for (let i = 1; i < w.vertices.length; i += 1) {
        const a = w.vertices[i - 1];
        const b = w.vertices[i];
        const dx = b.x - a.x;
        const dy = b.y - a.y;
        const len2 = dx * dx + dy * dy || 1;
        const t = Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2));
        const d = Math.hypot(a.x + t * dx - p.x, a.y + t * dy - p.y);
        if (d <= radius && (!best || d < best.d)) best = { d, wire: w };
      }
    });
    return best;
  }

  const snapPt = (p) => ({ x: Math.round(p.x / GRID) * GRID, y: Math.round(p.y / GRID) * GRID });

  function hitId(e, attr) {
    const el = e.target && e.target.closest ? e.target.closest(`[${attr}]`) : null;
    return el ? el.getAttribute(attr) : null;
  }

  function finishWire(item, rt) {
    const pts = rt.draft || [];
    rt.draft = null;
    rt.hover = null;
    if (pts.length >= 2) addWire(item, pts);
    else render(item);
  }

  function onPointerDown(item, rt, e) {
    if (e.button === 1 || (e.button === 0 && rt.tool === 'select' && !hitId(e, 'data-component-id')
      && !hitId(e, 'data-wire-id') && !hitId(e, 'data-label-id'))) {
      rt.selection = null;
      rt.pan = { x: e.clientX, y: e.clientY, vx: rt.view.x, vy: rt.view.y };
      render(item);
      return;
    }
    if (e.button !== 0) return;
    rt.focus.focus({ preventScroll: true });
    // A second press close in time and place is a double-click (the layer is redrawn under
    // the pointer, so the browser's own dblclick has no target left).
    const now = Date.now();
    const last = rt.lastDown;
    const double = Boolean(last && now - last.t < 450 && Math.abs(e.clientX - last.x) < 5 && Math.abs(e.clientY - last.y) < 5);
    rt.lastDown = double ? null : { t: now, x: e.clientX, y: e.clientY };
    if (double && rt.tool === 'select' && hitId(e, 'data-component-id')) {
      onDoubleClick(item, rt, e);
      return;
    }
    const scene = sceneOf(item);
    const p = scenePoint(rt, e);
    const tool = rt.tool;
    if (tool === 'select') {
      const id = hitId(e, 'data-component-id') || hitId(e, 'data-wire-id') || hitId(e, 'data-label-id');
      rt.selection = id;
      const c = scene.components.find((x) => x.id === id);
      if (c) rt.drag = { id, start: p, x: c.x, y: c.y, before: { scene: clone(scene), probes: clone(item.state.probes || []) } };
      render(item);
    } else if (tool === 'wire') {
      const pin = nearestPin(scene, p, PIN_SNAP);
      const at = pin ? { x: pin.x, y: pin.y, anchor: pin.anchor } : Object.assign(snapPt(p), { anchor: null });
      if (!rt.draft) rt.draft = [at];
      else {
        const last = rt.draft[rt.draft.length - 1];
        if (last.x !== at.x || last.y !== at.y) rt.draft.push(at);
        if (pin || double) {
          finishWire(item, rt);
          return;
        }
      }
      render(item);
    } else if (tool === 'label') {
      const pin = nearestPin(scene, p, PIN_SNAP);
      const wire = pin ? null : nearestWire(scene, p, PIN_SNAP);
      openEditor(item, rt, e, [['Label', '']], ([text]) => {
        if (pin) addLabel(item, 'pin', text, pin.anchor);
        else if (wire) {
          const w = wire.wire;
          const lens = [];
          let total = 0;
          for (let i = 1; i < w.vertices.length; i += 1) {
            const l = Math.hypot(w.vertices[i].x - w.vertices[i - 1].x, w.vertices[i].y - w.vertices[i - 1].y);
            lens.push(total);
            total += l;
          }
          let t = 0.5;
          if (total > 0) {
            let best = Infinity;
            for (let i = 1; i < w.vertices.length; i += 1) {
              const a = w.vertices[i - 1];
              const b = w.vertices[i];
              const l = Math.hypot(b.x - a.x, b.y - a.y) || 1;
              const u = Math.max(0, Math.min(1, ((p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y)) / (l * l)));
              const d = Math.hypot(a.x + u * (b.x - a.x) - p.x, a.y + u * (b.y - a.y) - p.y);
              if (d < best) {
                best = d;
                t = (lens[i - 1] + u * l) / total;
              }
            }
          }
          addLabel(item, 'wire', text, { wireId: w.id, t01: t });
        } else {
          const s = snapPt(p);
          addLabel(item, 'floating', text, null, { x: s.x, y: s.y });
        }
      });
    } else if (tool === 'probe') {
      const pin = nearestPin(scene, p, PIN_SNAP);
      if (pin) addProbe(item, { kind: 'pin', componentId: pin.anchor.componentId, pinName: pin.anchor.pinName });
      else {
        const wire = nearestWire(scene, p, PIN_SNAP);
        if (wire) {
          const nets = T().computeNets(scene, { crossSheet: Boolean(item.state.netsCrossSheet) });
          const netId = nets.netByWireId[wire.wire.id];
          if (netId) addProbe(item, { kind: 'net', netId });
        }
      }
    } else if (T().COMPONENT_KINDS.indexOf(tool) >= 0) {
      const c = placeComponent(item, tool, p.x, p.y);
      if (c) rt.selection = c.id;
      render(item);
    }
  }

  function onPointerMove(item, rt, e) {
    if (rt.pan) {
      rt.view.x = rt.pan.vx - (e.clientX - rt.pan.x) / rt.view.scale;
      rt.view.y = rt.pan.vy - (e.clientY - rt.pan.y) / rt.view.scale;
      render(item);
      return;
    }
    const p = scenePoint(rt, e);
    if (rt.drag) {
      const scene = sceneOf(item);
      const c = scene.components.find((x) => x.id === rt.drag.id);
      if (!c) return;
      const nx = Math.round((rt.drag.x + p.x - rt.drag.start.x) / GRID) * GRID;
      const ny = Math.round((rt.drag.y + p.y - rt.drag.start.y) / GRID) * GRID;
      if (nx !== c.x || ny !== c.y) {
        c.x = nx;
        c.y = ny;
        followPins(scene);
        rt.drag.moved = true;
        render(item);
      }
    } else if (rt.draft) {
      const pin = nearestPin(sceneOf(item), p, PIN_SNAP);
      rt.hover = pin ? { x: pin.x, y: pin.y } : snapPt(p);
      render(item);
    }
  }

  function onPointerUp(item, rt) {
    rt.pan = null;
    const drag = rt.drag;
    rt.drag = null;
    if (drag && drag.moved) {
      const after = { scene: clone(sceneOf(item)), probes: clone(item.state.probes || []) };
      if (typeof C.pushUndo === 'function') {
        C.pushUndo({ type: 'schematicSceneEdit', itemId: item.id, before: drag.before, after, componentId: drag.id });
      }
      markDirty();
    }
  }

  function onKeyDown(item, rt, e) {
    if (rt.editor) return;
    const key = e.key;
    const sel = rt.selection;
    const isComp = sel && sceneOf(item).components.some((c) => c.id === sel);
    if (key === 'Escape' && (rt.draft || rt.tool !== 'select')) {
      rt.draft = null;
      rt.tool = 'select';
      render(item);
    } else if (key === 'Enter' && rt.draft) finishWire(item, rt);
    else if ((key === 'r' || key === 'R') && !e.ctrlKey && !e.metaKey && isComp) editComponent(item, sel, { rotate: 90 });
    else if ((key === 'f' || key === 'F') && !e.ctrlKey && !e.metaKey && isComp) editComponent(item, sel, { flip: true });
    else if ((key === 'Delete' || key === 'Backspace') && sel) {
      deleteIds(item, [sel]);
      rt.selection = null;
    } else return;
    e.preventDefault();
    e.stopPropagation();
  }

  function onWheel(item, rt, e) {
    e.preventDefault();
    const p = scenePoint(rt, e);
    const f = e.deltaY < 0 ? 1.15 : 1 / 1.15;
    const scale = Math.max(0.1, Math.min(20, rt.view.scale * f));
    rt.view.x = p.x - (p.x - rt.view.x) * (rt.view.scale / scale);
    rt.view.y = p.y - (p.y - rt.view.y) * (rt.view.scale / scale);
    rt.view.scale = scale;
    render(item);
  }

  // An in-box form of text fields; Enter applies, Escape or a click away cancels.
  function openEditor(item, rt, e, fields, apply) {
    closeEditor(rt);
    const form = doc.createElement('form');
    form.className = 'sch-editor';
    const r = rt.host.getBoundingClientRect();
    const zoom = r.width && rt.host.offsetWidth ? r.width / rt.host.offsetWidth : 1;
    form.style.left = `${Math.max(0, (e.clientX - r.left) / zoom)}px`;
    form.style.top = `${Math.max(0, (e.clientY - r.top) / zoom)}px`;
    const inputs = fields.map(([label, value]) => {
      const l = doc.createElement('label');
      l.textContent = label;
      const input = doc.createElement('input');
      input.type = 'text';
      input.value = value == null ? '' : String(value);
      input.dataset.field = label.toLowerCase();
      l.appendChild(input);
      form.appendChild(l);
      return input;
    });
    const submit = () => {
      const values = inputs.map((i) => i.value);
      closeEditor(rt);
      apply(values);
      rt.focus.focus({ preventScroll: true });
    };
    form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      submit();
    });
    // Enter applies from any field (a form of several fields has no implicit submission).
    form.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        ev.stopPropagation();
        submit();
      } else if (ev.key === 'Escape') {
        ev.preventDefault();
        ev.stopPropagation();
        closeEditor(rt);
        rt.focus.focus({ preventScroll: true });
      }
    });
    rt.host.appendChild(form);
    rt.editor = form;
    // Focus after the press that opened it has settled, so it stays in the field.
    const field = inputs[inputs.length - 1];
    field.focus();
    field.select();
    global.setTimeout(() => {
      if (rt.editor !== form) return;
      field.focus();
      field.select();
    }, 0);
  }

  function closeEditor(rt) {
    if (rt.editor) rt.editor.remove();
    rt.editor = null;
  }

  function onDoubleClick(item, rt, e) {
    if (rt.tool !== 'select') return;
    const id = hitId(e, 'data-component-id');
    const c = id ? sceneOf(item).components.find((x) => x.id === id) : null;
    if (!c) return;
    e.preventDefault();
    openEditor(item, rt, e, [['Designator', c.refdes], ['Value', c.value]], ([refdes, value]) => {
      editComponent(item, c.id, { refdes, value });
    });
  }

  // ---------------------------------------------------------------------------------------
  // Menus

  function simulateMenu(item, rt, anchor) {
    closeMenu(rt);
    const menu = doc.createElement('div');
    menu.className = 'sch-menu';
    ANALYSES.forEach((a) => {
      const b = doc.createElement('button');
      b.type = 'button';
      b.textContent = a.label;
      b.dataset.analysis = a.kind;
      b.disabled = Boolean(rt.inFlight[a.kind]);
      b.addEventListener('click', () => {
        closeMenu(rt);
        if (!a.fields.length) runAnalysis(item, rt, a, {});
        else openSimForm(item, rt, a);
      });
      menu.appendChild(b);
    });
    menu.style.left = `${anchor.offsetLeft}px`;
    rt.host.appendChild(menu);
    rt.menu = menu;
  }

  function closeMenu(rt) {
    if (rt.menu) rt.menu.remove();
    rt.menu = null;
  }

  // Page wires from signal or power items that name a pin of this schematic, resolved to the
  // source each one drives in the netlist.
  function collectBoundPins(item) {
    const out = [];
    const conns = C.state && Array.isArray(C.state.connections) ? C.state.connections : [];
    conns.forEach((w) => {
      const t = w && w.pinTarget;
      if (!isPlain(t) || typeof t.componentId !== 'string' || typeof t.pinName !== 'string') return;
      const toThis = w.to === item.id || w.toId === item.id || w.targetId === item.id;
      if (!toThis) return;
      const fromId = w.from || w.fromId || w.sourceId;
      const src = typeof C.findItemById === 'function' ? C.findItemById(fromId) : null;
      if (!src || (src.type !== 'signal' && src.type !== 'dcpower')) return;
      const s = isPlain(src.state) ? src.state : {};
      const b = { sourceId: src.id, sourceType: src.type, componentId: t.componentId, pinName: t.pinName, wireId: w.id };
      if (t.silentSpice === true || w.silentSpice === true) b.silentSpice = true;
      if (src.type === 'dcpower') {
        if (s.mode === 'amps') b.kind = 'amps';
        else Object.assign(b, { kind: 'dc', volts: s.on ? Number(s.volts) : 0 });
      } else {
        Object.assign(b, { kind: 'signal', waveform: s.enabled === false ? 'dc' : s.waveform, amplitude: s.enabled === false ? 0 : s.amplitude,
          offset: s.offset, frequencyHz: s.frequencyHz, dutyCycle: s.dutyCycle });
        if (Array.isArray(s.pwlPoints)) b.pwlPoints = clone(s.pwlPoints);
        if (typeof s.pulseDelay === 'number') b.pulseDelay = s.pulseDelay;
      }
      out.push(b);
    });
    return out;
  }

  // ---------------------------------------------------------------------------------------
  // Simulation: forms, runs, results painted on the sheet, the plot strip, .cir files

  const RESULT_SAVE_LIMIT = 8 * 1024 * 1024;
  const CIR_READ_LIMIT = 8 * 1024 * 1024;
  const SWEEP_FIELDS = (f0) => [['sweepType', 'Sweep (dec, oct, lin)', 'dec', 'text'], ['points', 'Points', '10'],
    ['fStart', 'Start (Hz)', f0], ['fStop', 'Stop (Hz)', '1e6']];
  // kind (the bundle's analysis), menu label, runner, key under simState.args, form fields
  // [name, label, default, 'text' for words].
  const ANALYSES = [
    { kind: 'op', label: 'Operating point', fn: 'runDcOp', args: 'op', fields: [] },
    { kind: 'tran', label: 'Transient', fn: 'runTransient', args: 'transient',
      fields: [['tStep', 'Step (s)', '1e-6'], ['tStop', 'Stop (s)', '1e-3']] },
    { kind: 'dcsweep', label: 'DC sweep', fn: 'runDcSweep', args: 'dc',
      fields: [['sourceRefdes', 'Source', '', 'text'], ['vStart', 'Start (V)', '0'], ['vStop', 'Stop (V)', '5'],
        ['vStep', 'Step (V)', '0.5'], ['source2Refdes', 'Second source', '', 'text'], ['vStart2', 'Second start (V)', ''],
        ['vStop2', 'Second stop (V)', ''], ['vStep2', 'Second step (V)', '']] },
    { kind: 'ac', label: 'AC sweep', fn: 'runAc', args: 'ac',
      fields: SWEEP_FIELDS('1').concat([['acSourceRefdes', 'Source', '', 'text']]) },
    { kind: 'noise', label: 'Noise', fn: 'runNoise', args: 'noise',
      fields: SWEEP_FIELDS('10').concat([['inputSourceRefdes', 'Input source', '', 'text']]) },
    { kind: 'mc', label: 'Monte Carlo', fn: 'runMonteCarlo', args: 'mc',
      fields: [['mcKind', 'Kind (op, tran)', 'op', 'text'], ['runs', 'Runs', '50'], ['tolerancePct', 'Tolerance (%)', '5'],
        ['seed', 'Seed', '1'], ['tStep', 'Step (s)', '1e-6'], ['tStop', 'Stop (s)', '1e-3']] },
  ];
  const KIND_TITLES = { op: 'Operating point', tran: 'Transient', dcsweep: 'DC sweep', ac: 'AC sweep', noise: 'Noise', mc: 'Monte Carlo' };
  const TRACE_COLORS = ['#d83b3b', '#2f6fd8', '#1f9a4a', '#b05cc8', '#d88a1f', '#1fa0a0'];

  const toast = (text, type) => { if (typeof C.showToast === 'function') C.showToast(text, { type: type || 'info' }); };
  const errText = (err) => String(err && err.message ? err.message : err);

  function simState(item) {
    if (!isPlain(item.state.simState)) item.state.simState = {};
    const st = item.state.simState;
    if (!isPlain(st.args)) st.args = {};
    if (!isPlain(st.results)) st.results = {};
    return st;
  }

  // The item's data as the writer and the runner read it; the scene is read live.
  function simItemData(item) {
    return {
      id: item.id,
      get scene() { return sceneOf(item); },
      netsCrossSheet: Boolean(item.state.netsCrossSheet),
      simState: { args: clone(simState(item).args) },
    };
  }

  function formValue(field, text) {
    const t = String(text == null ? '' : text).trim();
    if (!t) return undefined;
    if (field[3] === 'text') return t;
    const sim = C.schematicSim;
    const n = sim && typeof sim.parseSpiceQuantity === 'function' ? sim.parseSpiceQuantity(t) : Number(t);
    return Number.isFinite(n) ? n : t;
  }

  function openSimForm(item, rt, a) {
    closeEditor(rt);
    const saved = isPlain(simState(item).args[a.args]) ? simState(item).args[a.args] : {};
    const form = doc.createElement('form');
    form.className = 'sch-editor sch-sim-form';
    form.dataset.analysis = a.kind;
    const title = doc.createElement('div');
    title.className = 'sch-sim-form-title';
    title.textContent = a.label;
    form.appendChild(title);
    const inputs = a.fields.map((f) => {
      const l = doc.createElement('label');
      l.textContent = f[1];
      const input = doc.createElement('input');
      input.type = 'text';
      input.dataset.field = f[0];
      input.value = saved[f[0]] !== undefined && saved[f[0]] !== null ? String(saved[f[0]]) : f[2];
      l.appendChild(input);
      form.appendChild(l);
      return input;
    });
    const row = doc.createElement('div');
    row.className = 'sch-sim-form-buttons';
    const run = doc.createElement('button');
    run.type = 'submit';
    run.textContent = 'Run';
    const cancel = doc.createElement('button');
    cancel.type = 'button';
    cancel.textContent = 'Cancel';
    row.append(run, cancel);
    form.appendChild(row);
    const close = () => {
      closeEditor(rt);
      rt.focus.focus({ preventScroll: true });
    };
    const submit = () => {
      const args = {};
      a.fields.forEach((f, i) => {
        const v = formValue(f, inputs[i].value);
        if (v !== undefined) args[f[0]] = v;
      });
      close();
      simState(item).args[a.args] = args;
      markDirty();
      runAnalysis(item, rt, a, args);
    };
    form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      submit();
    });
    cancel.addEventListener('click', close);
    form.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        ev.stopPropagation();
        submit();
      } else if (ev.key === 'Escape') {
        ev.preventDefault();
        ev.stopPropagation();
        close();
      }
    });
    form.style.left = '8px';
    form.style.top = '32px';
    rt.host.appendChild(form);
    rt.editor = form;
    if (inputs[0]) {
      inputs[0].focus();
      inputs[0].select();
    }
  }

  async function runAnalysis(item, rt, a, args) {
    const sim = C.schematicSim;
    if (!sim || typeof sim[a.fn] !== 'function') {
      toast('Simulation module unavailable', 'warn');
      return null;
    }
    if (rt.inFlight[a.kind]) {
      toast(`${a.label} is already running.`, 'info');
      return null;
    }
    rt.inFlight[a.kind] = true;
    setPlotStatus(rt, `${a.label}: running\u2026`);
    let bundle = null;
    try {
      const opts = Object.assign({ probes: clone(item.state.probes || []), boundPins: collectBoundPins(item) }, clone(args));
      bundle = await sim[a.fn](simItemData(item), opts);
    } catch (err) {
      toast(`Simulation failed: ${errText(err)}`, 'error');
    } finally {
      rt.inFlight[a.kind] = false;
    }
    if (!runtimes.has(item) || runtimes.get(item) !== rt) return bundle;
    if (!bundle) {
      setPlotStatus(rt, '');
      render(item);
      return null;
    }
    acceptBundle(item, rt, a.kind, bundle);
    return bundle;
  }

  // The last bundle of a kind: live for the session, its plain form saved with the page
  // unless it is too big for page.json.
  function acceptBundle(item, rt, kind, bundle) {
    const sim = C.schematicSim;
    const errors = Array.isArray(bundle.errorLines) ? bundle.errorLines.filter((l) => String(l).trim()).length : 0;
    if (errors) toast(`Simulation reported ${errors} error line${errors === 1 ? '' : 's'}.`, 'warn');
    rt.results[kind] = bundle;
    rt.cursor = null;
    const st = simState(item);
    st.lastKind = kind;
    const bytes = sim.estimateResultBytes(bundle, kind);
    if (bytes > RESULT_SAVE_LIMIT) {
      delete st.results[kind];
      toast(`${KIND_TITLES[kind]} results (${(bytes / 1048576).toFixed(1)} MB) stay in this session and are not saved with the page.`, 'info');
    } else {
      const plain = sim.serializeResultBundle(bundle, kind);
      if (plain) st.results[kind] = plain;
    }
    markDirty();
    render(item);
  }

  // Saved bundles come back on first use, without a run.
  function displayedBundle(item, rt) {
    const st = simState(item);
    const kind = st.lastKind;
    if (!kind) return null;
    if (!rt.results[kind] && isPlain(st.results[kind])) {
      const sim = C.schematicSim;
      if (!sim || typeof sim.deserializeResultBundle !== 'function') return null;
      rt.results[kind] = sim.deserializeResultBundle(st.results[kind], kind, simItemData(item));
    }
    return rt.results[kind] || null;
  }

  // x values of a bundle's plot and its sample count.
  function plotAxis(bundle) {
    if (!bundle) return [];
    if (bundle.analysis === 'tran') return bundle.time || [];
    if (bundle.analysis === 'dcsweep') return bundle.sweep || [];
    if (bundle.analysis === 'ac' || bundle.analysis === 'noise') return bundle.frequency || [];
    return [];
  }

  function traceValues(bundle, t) {
    if (bundle.analysis === 'ac') return t.magDb || [];
    if (bundle.analysis === 'noise') return t.onoiseDb || [];
    return t.values || [];
  }

  function cursorIndex(rt, bundle) {
    const n = plotAxis(bundle).length;
    if (!n) return 0;
    return rt.cursor === null || rt.cursor === undefined ? n - 1 : Math.min(n - 1, Math.max(0, rt.cursor));
  }

  function formatTraceValue(bundle, v) {
    const sim = C.schematicSim;
    if (bundle.analysis === 'ac' || bundle.analysis === 'noise') return sim.formatDb(v);
    return sim.formatVolts(v);
  }

  function formatAxis(bundle, x) {
    const sim = C.schematicSim;
    if (bundle.analysis === 'tran') return sim.formatSeconds(x);
    if (bundle.analysis === 'dcsweep') return `${bundle.sourceRefdes || 'V'} = ${sim.formatVolts(x)}`;
    return sim.formatHz(x);
  }

  // The value each probe shows: at the cursor (last sample by default) of the shown bundle.
  function probeReadings(item, rt, bundle) {
    const out = new Map();
    const sim = C.schematicSim;
    if (!bundle || !sim) return out;
    const i = cursorIndex(rt, bundle);
    (item.state.probes || []).forEach((p) => {
      const key = sim.probeKey(p);
      if (bundle.analysis === 'op') {
        const node = bundle.formatInfo ? sim.resolveProbeKey(p, bundle.formatInfo) : null;
        const v = node && bundle.nodeVolts ? bundle.nodeVolts[node] : undefined;
        if (typeof v === 'number') out.set(p.id, sim.formatVolts(v));
        return;
      }
      const t = (bundle.traces || []).find((x) => x.probeKey === key && (x.outerIndex === undefined || x.outerIndex === 0));
      if (!t) return;
      if (bundle.analysis === 'mc') out.set(p.id, `${sim.formatVolts(t.mean)} \u00b1 ${sim.formatVolts(t.std)}`);
      else {
        const vals = traceValues(bundle, t);
        if (vals.length) out.set(p.id, formatTraceValue(bundle, vals[Math.min(vals.length - 1, i)]));
      }
    });
    return out;
  }

  // Node voltages beside the nets: the operating point, or a sweep at the cursor.
  function netReadings(item, rt, bundle, nets) {
    const out = [];
    const sim = C.schematicSim;
    if (!bundle || !sim || ['op', 'tran', 'dcsweep'].indexOf(bundle.analysis) < 0) return out;
    const fi = bundle.formatInfo;
    if (!fi || !fi.netNameByPinKey) return out;
    const i = cursorIndex(rt, bundle);
    nets.nets.forEach((net) => {
      const p = net.pins[0];
      const name = p ? fi.netNameByPinKey[`${p.componentId}:${p.pinName}`] : null;
      if (!name || name === '0') return;
      const node = String(name).toLowerCase();
      let v;
      if (bundle.analysis === 'op') v = bundle.nodeVolts ? bundle.nodeVolts[node] : undefined;
      else {
        const vec = bundle.nodeVectors ? bundle.nodeVectors[node] : null;
        v = vec && vec.length ? vec[Math.min(vec.length - 1, i)] : undefined;
      }
      if (typeof v === 'number' && Number.isFinite(v)) out.push({ net, text: sim.formatVolts(v) });
    });
    return out;
  }

  function netAnchor(scene, net) {
    const tools = T();
    const w = net.wireIds.length ? scene.wires.find((x) => x.id === net.wireIds[0]) : null;
    if (w) return tools.pointOnWireAtT01(w, 0.5);
    const p = net.pins[0];
    const c = p ? scene.components.find((x) => x.id === p.componentId) : null;
    return c ? tools.componentPinsWorld(c).find((q) => q.name === p.pinName) || null : null;
  }

  function paintResults(item, rt, layer, nets, probeAt) {
    const bundle = displayedBundle(item, rt);
    const scene = sceneOf(item);
    if (bundle) {
      netReadings(item, rt, bundle, nets).forEach(({ net, text }) => {
        const at = netAnchor(scene, net);
        if (at) svgText(layer, at.x + 4, at.y + 10, text, { class: 'sch-net-volts', 'data-net-id': net.id });
      });
      const readings = probeReadings(item, rt, bundle);
      probeAt.forEach((at, id) => {
        if (readings.has(id)) svgText(layer, at.x + 6, at.y - 6, readings.get(id), { class: 'sch-probe-value', 'data-probe-id': id });
      });
    }
    paintPlot(item, rt, bundle);
  }

  function setPlotStatus(rt, text) {
    if (!rt.plot) return;
    rt.plot.status.textContent = text;
    if (text) rt.plot.root.hidden = false;
  }

  function buildPlot(item, rt, body) {
    const root = doc.createElement('div');
    root.className = 'sch-plot';
    root.hidden = true;
    const head = doc.createElement('div');
    head.className = 'sch-plot-head';
    const title = doc.createElement('span');
    title.className = 'sch-plot-title';
    const cursor = doc.createElement('span');
    cursor.className = 'sch-plot-cursor';
    const status = doc.createElement('span');
    status.className = 'sch-plot-status';
    head.append(title, cursor, status);
    const canvas = doc.createElement('canvas');
    canvas.className = 'sch-plot-canvas';
    const side = doc.createElement('div');
    side.className = 'sch-plot-side';
    const legend = doc.createElement('div');
    legend.className = 'sch-plot-legend';
    const readout = doc.createElement('div');
    readout.className = 'sch-readout';
    side.append(legend, readout);
    const row = doc.createElement('div');
    row.className = 'sch-plot-row';
    row.append(canvas, side);
    root.append(head, row);
    body.appendChild(root);
    rt.plot = { root, title, cursor, status, canvas, legend, readout };
    const pick = (e) => {
      const bundle = displayedBundle(item, rt);
      const n = plotAxis(bundle).length;
      if (!n) return;
      const r = canvas.getBoundingClientRect();
      const f = r.width ? Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) : 1;
      rt.cursor = nearestIndex(bundle, f);
      render(item);
    };
    let dragging = false;
    canvas.addEventListener('pointerdown', (e) => {
      e.stopPropagation();
      dragging = true;
      pick(e);
    });
    canvas.addEventListener('pointermove', (e) => { if (dragging) pick(e); });
    const stop = () => { dragging = false; };
    global.addEventListener('pointerup', stop);
    return () => global.removeEventListener('pointerup', stop);
  }

  const logAxis = (bundle) => (bundle.analysis === 'ac' || bundle.analysis === 'noise') && bundle.sweepType !== 'lin';

  function axisMap(bundle) {
    const xs = plotAxis(bundle);
    const log = logAxis(bundle) && xs.length && xs[0] > 0;
    const f = (x) => (log ? Math.log10(x) : x);
    const lo = xs.length ? f(xs[0]) : 0;
    const hi = xs.length ? f(xs[xs.length - 1]) : 1;
    return { xs, to01: (x) => (hi > lo ? (f(x) - lo) / (hi - lo) : 0) };
  }

  function nearestIndex(bundle, f) {
    const { xs, to01 } = axisMap(bundle);
    let best = 0;
    let dist = Infinity;
    xs.forEach((x, i) => {
      const d = Math.abs(to01(x) - f);
      if (d < dist) {
        dist = d;
        best = i;
      }
    });
    return best;
  }

  function plotTraces(bundle) {
    if (!bundle || ['tran', 'dcsweep', 'ac', 'noise'].indexOf(bundle.analysis) < 0) return [];
    return (bundle.traces || []).map((t, k) => ({
      label: t.label || (t.source && t.source.label) || t.nodeName,
      values: traceValues(bundle, t),
      color: TRACE_COLORS[k % TRACE_COLORS.length],
    }));
  }

  function paintPlot(item, rt, bundle) {
    const plot = rt.plot;
    if (!plot) return;
    const sim = C.schematicSim;
    plot.legend.textContent = '';
    plot.readout.textContent = '';
    if (!bundle || !sim) {
      plot.root.hidden = !plot.status.textContent;
      return;
    }
    plot.root.hidden = false;
    if (!Object.values(rt.inFlight).some(Boolean)) plot.status.textContent = '';
    const errors = (bundle.errorLines || []).filter((l) => String(l).trim()).length;
    const saved = bundle._restored ? ' (saved)' : '';
    const errorNote = errors ? ` \u2014 ${errors} error line${errors === 1 ? '' : 's'}` : '';
    plot.title.textContent = `${KIND_TITLES[bundle.analysis] || bundle.analysis}${saved}${errorNote}`;
    const xs = plotAxis(bundle);
    const i = cursorIndex(rt, bundle);
    plot.cursor.textContent = xs.length ? formatAxis(bundle, xs[i]) : '';
    const traces = plotTraces(bundle);
    traces.forEach((t) => {
      const row = doc.createElement('div');
      row.className = 'sch-plot-entry';
      const sw = doc.createElement('span');
      sw.className = 'sch-plot-swatch';
      sw.style.background = t.color;
      const text = doc.createElement('span');
      text.textContent = `${t.label} ${t.values.length ? formatTraceValue(bundle, t.values[Math.min(t.values.length - 1, i)]) : '\u2014'}`;
      row.append(sw, text);
      plot.legend.appendChild(row);
    });
    if (bundle.analysis === 'mc') {
      (bundle.traces || []).forEach((t) => {
        const row = doc.createElement('div');
        row.className = 'sch-plot-entry';
        const name = (t.source && t.source.label) || t.nodeName;
        const spread = `${sim.formatVolts(t.mean)} \u00b1 ${sim.formatVolts(t.std)}`;
        row.textContent = `${name}: ${spread} (${bundle.completedRuns}/${bundle.runs} runs)`;
        plot.legend.appendChild(row);
      });
    }
    const c = selectedComponent(item);
    const read = c && typeof sim.partReadoutAtSample === 'function' ? sim.partReadoutAtSample(c, bundle, i) : null;
    if (read) {
      const head = doc.createElement('div');
      head.className = 'sch-readout-head';
      head.textContent = read.refdes || '';
      plot.readout.appendChild(head);
      read.lines.forEach((line) => {
        const d = doc.createElement('div');
        d.className = 'sch-readout-line';
        d.textContent = line;
        plot.readout.appendChild(d);
      });
    }
    drawPlot(plot.canvas, bundle, traces, i);
  }

  function drawPlot(canvas, bundle, traces, index) {
    const w = Math.max(40, Math.floor(canvas.clientWidth || 300));
    const h = Math.max(30, Math.floor(canvas.clientHeight || 100));
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
    let ctx = null;
    try {
      ctx = canvas.getContext('2d');
    } catch (e) {
      ctx = null;
    }
    if (!ctx) return;
    ctx.clearRect(0, 0, w, h);
    ctx.fillStyle = '#fffdf6';
    ctx.fillRect(0, 0, w, h);
    const { xs, to01 } = axisMap(bundle);
    let lo = Infinity;
    let hi = -Infinity;
    traces.forEach((t) => t.values.forEach((v) => {
      if (Number.isFinite(v)) {
        lo = Math.min(lo, v);
        hi = Math.max(hi, v);
      }
    }));
    if (!Number.isFinite(lo)) return;
    if (hi - lo < 1e-12) {
      hi += 0.5;
      lo -= 0.5;
    }
    const pad = 4;
    const y = (v) => h - pad - ((v - lo) / (hi - lo)) * (h - 2 * pad);
    traces.forEach((t) => {
      ctx.strokeStyle = t.color;
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      let started = false;
      t.values.forEach((v, k) => {
        if (!Number.isFinite(v) || k >= xs.length) {
          started = false;
          return;
        }
        const px = to01(xs[k]) * (w - 1);
        if (started) ctx.lineTo(px, y(v));
        else ctx.moveTo(px, y(v));
        started = true;
      });
      ctx.stroke();
    });
    if (xs.length) {
      const cx = Math.round(to01(xs[index]) * (w - 1)) + 0.5;
      ctx.strokeStyle = '#555';
      ctx.lineWidth = 1;
      ctx.setLineDash([3, 3]);
      ctx.beginPath();
      ctx.moveTo(cx, 0);
      ctx.lineTo(cx, h);
      ctx.stroke();
      ctx.setLineDash([]);
    }
  }

  // --- .cir files

  function fileApi() {
    return C.api || null;
  }

  async function saveCir(item) {
    const spice = C.schematicSpice;
    const api = fileApi();
    if (!spice || typeof spice.formatSpiceNetlist !== 'function') {
      toast('SPICE netlist writer unavailable.', 'error');
      return false;
    }
    if (!api || typeof api.showSaveDialog !== 'function' || typeof api.writeFile !== 'function') {
      toast('Saving files is not available', 'error');
      return false;
    }
    let text;
    try {
      text = spice.formatSpiceNetlist(simItemData(item), {
        includeAnalysis: item.state.includeAnalysis !== false, boundPins: collectBoundPins(item),
      });
    } catch (err) {
      toast(`Could not write the netlist: ${errText(err)}`, 'error');
      return false;
    }
    const base = String(item.title || 'schematic').replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_').trim() || 'schematic';
    let answer;
    try {
      answer = await api.showSaveDialog({ title: 'Save SPICE netlist', defaultPath: `${base}.cir`,
        filters: [{ name: 'SPICE netlist', extensions: ['cir'] }] });
    } catch (err) {
      toast('The save dialog could not be shown', 'error');
      return false;
    }
    if (!answer || answer.canceled || !answer.filePath) return false;
    try {
      await api.writeFile(answer.filePath, text, 'utf8');
    } catch (err) {
      toast(`Could not save ${String(answer.filePath).split(/[\\/]/).pop()}: ${errText(err)}`, 'error');
      return false;
    }
    toast(`Saved ${String(answer.filePath).split(/[\\/]/).pop()}.`, 'info');
    return true;
  }

  const utf8Bytes = (text) => (typeof global.TextEncoder === 'function' ? new global.TextEncoder().encode(text).length : text.length);

  async function openCir(item) {
    const api = fileApi();
    if (!api || typeof api.showOpenDialog !== 'function' || typeof api.readFile !== 'function') {
      toast('Opening files is not available', 'error');
      return false;
    }
    let answer;
    try {
      answer = await api.showOpenDialog({ title: 'Open SPICE netlist', properties: ['openFile'],
        filters: [{ name: 'SPICE netlist', extensions: ['cir', 'net', 'sp'] }] });
    } catch (err) {
      toast('The open dialog could not be shown', 'error');
      return false;
    }
    const path = answer && !answer.canceled && Array.isArray(answer.filePaths) ? answer.filePaths[0] : null;
    if (!path) return false;
    const name = String(path).split(/[\\/]/).pop();
    if (typeof api.getFileSize === 'function') {
      let size = 0;
      try {
        size = Number(await api.getFileSize(path)) || 0;
      } catch (err) {
        size = 0;
      }
      if (size > CIR_READ_LIMIT) {
        toast(`${name} is larger than 8 MB and was not opened.`, 'error');
        return false;
      }
    }
    let text;
    try {
      text = await api.readFile(path, 'utf8');
      if (typeof text !== 'string') throw new Error('no text');
    } catch (err) {
      toast(`Could not read ${name}.`, 'error');
      return false;
    }
    if (utf8Bytes(text) > CIR_READ_LIMIT) {
      toast(`${name} is larger than 8 MB and was not opened.`, 'error');
      return false;
    }
    return importCirText(item, text);
  }

  // The netlist's scene placed right of the current content, as one undo record.
  function importCirText(item, text) {
    const spice = C.schematicSpice;
    if (!spice || typeof spice.spiceNetlistToScene !== 'function') {
      toast('SPICE .cir parser unavailable.', 'error');
      return false;
    }
    let r;
    try {
      r = spice.spiceNetlistToScene(text, { gridSize: GRID });
    } catch (err) {
      toast('SPICE parse failed.', 'error');
      return false;
    }
    if (r && r.reason === 'library-only') {
      toast(r.message, 'info');
      return false;
    }
    const add = r && r.scene ? r.scene : { components: [], wires: [], labels: [] };
    if (!add.components.length) {
      toast((r && r.warnings && r.warnings[0]) || 'No SPICE instances found', 'warn');
      return false;
    }
    const tools = T();
    const scene = sceneOf(item);
    let right = 0;
    scene.components.forEach((c) => {
      const b = tools.componentBoundsWorld(c);
      if (b) right = Math.max(right, b.x + b.w);
    });
    scene.wires.forEach((w) => w.vertices.forEach((v) => { right = Math.max(right, v.x); }));
    const dx = scene.components.length || scene.wires.length ? Math.round((right + 60) / GRID) * GRID : 0;
    const ok = commit(item, 'schematicSceneEdit', (sc) => {
      add.components.forEach((c) => {
        const copy = clone(c);
        copy.x += dx;
        sc.components.push(copy);
      });
      add.wires.forEach((w) => {
        const copy = clone(w);
        copy.vertices.forEach((v) => { v.x += dx; });
        sc.wires.push(copy);
      });
      add.labels.forEach((l) => {
        const copy = clone(l);
        copy.x += dx;
        sc.labels.push(copy);
      });
    });
    const warnings = (r.warnings || []).length;
    const n = add.components.length;
    const warned = warnings ? ` (${warnings} warning${warnings === 1 ? '' : 's'})` : '';
    toast(`Opened ${n} part${n === 1 ? '' : 's'}${warned}.`, warnings ? 'warn' : 'info');
    return ok;
  }

  // ---------------------------------------------------------------------------------------
  // Building the box

  function toolButton(toolbar, tool, label, title) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.dataset.tool = tool;
    b.textContent = label;
    b.title = title;
    toolbar.appendChild(b);
    return b;
  }

  function build(item, body) {
    const old = runtimes.get(item);
    if (old && old.teardown) old.teardown();
    body.classList.add('schematic-body');
    const toolbar = doc.createElement('div');
    toolbar.className = 'sch-toolbar';
    [['select', 'Select', 'Select, move (R turn, F mirror, Delete)'], ['wire', 'Wire', 'Wire: click pins and bends'],
      ['label', 'Label', 'Net label'], ['probe', 'Probe', 'Probe a net or pin']]
      .forEach(([t, l, title]) => toolButton(toolbar, t, l, title));
    T().COMPONENT_KINDS.forEach((k) => toolButton(toolbar, k, KIND_LABELS[k] || k, `Place ${k}`));
    const simBtn = doc.createElement('button');
    simBtn.type = 'button';
    simBtn.className = 'sch-simulate';
    simBtn.textContent = 'Simulate';
    const saveBtn = doc.createElement('button');
    saveBtn.type = 'button';
    saveBtn.className = 'sch-save-cir';
    saveBtn.textContent = 'Save .cir';
    saveBtn.title = 'Save the SPICE netlist';
    const openBtn = doc.createElement('button');
    openBtn.type = 'button';
    openBtn.className = 'sch-open-cir';
    openBtn.textContent = 'Open .cir';
    openBtn.title = 'Add the parts of a SPICE netlist';
    toolbar.append(simBtn, saveBtn, openBtn);
    const host = doc.createElement('div');
    host.className = 'sch-canvas';
    host.tabIndex = 0;
    const s = svg('svg', { class: 'sch-svg', preserveAspectRatio: 'xMinYMin meet' });
    const layer = svg('g', { class: 'sch-layer' }, s);
    host.appendChild(s);
    body.append(toolbar, host);
    const rt = {
      inFlight: {}, results: {}, cursor: null, plot: null,
      svg: s, layer, host, toolbar, focus: host, tool: 'select', selection: null, draft: null, hover: null,
      drag: null, pan: null, editor: null, menu: null, preview: null,
      view: { x: -20, y: -20, scale: 1 },
      width: () => host.clientWidth || 800,
      height: () => host.clientHeight || 600,
    };
    runtimes.set(item, rt);
    const dropPlot = buildPlot(item, rt, body);
    toolbar.addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (!b) return;
      if (b === saveBtn || b === openBtn) {
        closeMenu(rt);
        (b === saveBtn ? saveCir(item) : openCir(item)).catch((err) => toast(errText(err), 'error'));
        return;
      }
      if (b === simBtn) {
        if (rt.menu) closeMenu(rt);
        else simulateMenu(item, rt, simBtn);
        return;
      }
      rt.tool = b.dataset.tool;
      rt.draft = null;
      render(item);
      host.focus({ preventScroll: true });
    });
    const down = (e) => onPointerDown(item, rt, e);
    const move = (e) => onPointerMove(item, rt, e);
    const up = () => onPointerUp(item, rt);
    s.addEventListener('pointerdown', down);
    global.addEventListener('pointermove', move);
    global.addEventListener('pointerup', up);
    // The engaged box takes its keys before the page's shortcuts see them.
    const keys = (e) => {
      const active = C.activeDuzurIzu;
      if (!active || active.item !== item) return;
      const t = e.target;
      if (t && (['INPUT', 'TEXTAREA', 'SELECT'].indexOf(t.tagName) >= 0 || t.isContentEditable)) return;
      onKeyDown(item, rt, e);
    };
    doc.addEventListener('keydown', keys, true);
    s.addEventListener('wheel', (e) => onWheel(item, rt, e), { passive: false });
    rt.teardown = () => {
      dropPlot();
      global.removeEventListener('pointermove', move);
      global.removeEventListener('pointerup', up);
      doc.removeEventListener('keydown', keys, true);
    };
    render(item);
  }

  // ---------------------------------------------------------------------------------------
  // The inspector

  function field(body, label, value, onChange) {
    const row = doc.createElement('label');
    row.className = 'sch-insp-row';
    const span = doc.createElement('span');
    span.textContent = label;
    const input = doc.createElement('input');
    input.type = 'text';
    input.value = value == null ? '' : value;
    input.addEventListener('change', () => onChange(input.value));
    row.append(span, input);
    body.appendChild(row);
    return input;
  }

  function selectedComponent(item) {
    const rt = runtimes.get(item);
    return rt && rt.selection ? sceneOf(item).components.find((c) => c.id === rt.selection) || null : null;
  }

  const SECTIONS = [
    {
      id: 'part',
      label: 'Part',
      build(item, body) { this.sync(item, body); },
      sync(item, body) {
        body.textContent = '';
        const c = selectedComponent(item);
        if (!c) {
          const p = doc.createElement('p');
          p.className = 'sch-insp-empty';
          p.textContent = 'Select a part.';
          body.appendChild(p);
          return;
        }
        field(body, 'Designator', c.refdes, (v) => editComponent(item, c.id, { refdes: v }));
        field(body, 'Value', c.value, (v) => editComponent(item, c.id, { value: v }));
        const lib = C.schematicPartsLibrary;
        if (lib && lib.isModelableKind(c.kind)) {
          const row = doc.createElement('label');
          row.className = 'sch-insp-row';
          const span = doc.createElement('span');
          span.textContent = 'Model';
          const sel = doc.createElement('select');
          sel.className = 'sch-model-select';
          const none = doc.createElement('option');
          none.value = '';
          none.textContent = '(generic)';
          sel.appendChild(none);
          lib.byKind(c.kind).forEach((e) => {
            const o = doc.createElement('option');
            o.value = e.token;
            o.textContent = e.name === e.token ? e.token : `${e.name} (${e.token})`;
            o.title = e.description || '';
            sel.appendChild(o);
          });
          sel.value = c.modelToken || '';
          sel.addEventListener('change', () => editComponent(item, c.id, { modelToken: sel.value }));
          row.append(span, sel);
          body.appendChild(row);
        }
      },
    },
    {
      id: 'probes',
      label: 'Probes',
      build(item, body) { this.sync(item, body); },
      sync(item, body) {
        body.textContent = '';
        const probes = item.state.probes || [];
        if (!probes.length) {
          const p = doc.createElement('p');
          p.className = 'sch-insp-empty';
          p.textContent = 'No probes.';
          body.appendChild(p);
        }
        probes.forEach((p) => {
          const row = doc.createElement('div');
          row.className = 'sch-insp-probe';
          const span = doc.createElement('span');
          span.textContent = p.label || (p.kind === 'net' ? `net ${p.netId}` : `${p.componentId}:${p.pinName}`);
          const x = doc.createElement('button');
          x.type = 'button';
          x.textContent = 'Remove';
          x.addEventListener('click', () => removeProbe(item, p.id));
          row.append(span, x);
          body.appendChild(row);
        });
      },
    },
    {
      id: 'simulation',
      label: 'Simulation',
      build(item, body) { this.sync(item, body); },
      sync(item, body) {
        body.textContent = '';
        const row = doc.createElement('label');
        row.className = 'sch-insp-row';
        const box = doc.createElement('input');
        box.type = 'checkbox';
        box.checked = Boolean(item.state.netsCrossSheet);
        box.addEventListener('change', () => {
          if (C.duzurizuBox.edit(item, { netsCrossSheet: box.checked })) render(item);
        });
        const span = doc.createElement('span');
        span.textContent = 'Join equal labels across sheets';
        row.append(box, span);
        body.appendChild(row);
        const p = doc.createElement('p');
        p.className = 'sch-insp-empty';
        p.textContent = C.schematicSim ? 'Run from the Simulate menu.' : 'Simulation module not loaded.';
        body.appendChild(p);
      },
    },
  ];

  const inspectorBodies = new Map(); // item -> [{section, el}]

  function buildInspector(ctx, body) {
    const item = ctx && ctx.item;
    if (!item) return;
    const parts = SECTIONS.map((section) => {
      const head = doc.createElement('div');
      head.className = 'sch-insp-head';
      head.textContent = section.label;
      const el = doc.createElement('div');
      el.className = `sch-insp-section sch-insp-${section.id}`;
      body.append(head, el);
      section.build(item, el);
      return { section, el };
    });
    const list = inspectorBodies.get(item) || [];
    list.push({ body, parts });
    inspectorBodies.set(item, list);
  }

  function syncInspector(item) {
    const list = inspectorBodies.get(item);
    if (!list) return;
    list.forEach((entry) => {
      if (!entry.body.isConnected) return;
      const active = doc.activeElement;
      entry.parts.forEach(({ section, el }) => {
        if (active && el.contains(active)) return;
        section.sync(item, el);
      });
    });
  }

  function teardownInspector(ctx, body) {
    const item = ctx && ctx.item;
    const list = item ? inspectorBodies.get(item) : null;
    if (!list) return;
    const rest = list.filter((e) => e.body !== body);
    if (rest.length) inspectorBodies.set(item, rest);
    else inspectorBodies.delete(item);
  }

  // ---------------------------------------------------------------------------------------
  // Lesson previews

  function previewToolChoice(item, toolName) {
    const rt = runtimes.get(item);
    if (!rt) return () => {};
    dismissPreview(item);
    const name = String(toolName || '').replace(/^place-/, '');
    const b = Array.from(rt.toolbar.querySelectorAll('button[data-tool]')).find((x) => x.dataset.tool === name
      || (name === 'eraser' && x.dataset.tool === 'select'));
    if (!b) return () => {};
    b.classList.add('sch-preview');
    rt.preview = b;
    return () => {
      b.classList.remove('sch-preview');
      if (rt.preview === b) rt.preview = null;
    };
  }

  function dismissPreview(item) {
    const rt = runtimes.get(item);
    if (rt && rt.preview) {
      rt.preview.classList.remove('sch-preview');
      rt.preview = null;
    }
  }

  // ---------------------------------------------------------------------------------------
  // The type

  function createItem(p) {
    const state = Object.assign({}, p.state, { scene: normalizeScene(p.state && p.state.scene) });
    const item = C.duzurizuBox.mount({
      type: 'schematic', kind: 'schematic', x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state,
      restoring: p.restoring, interior: ['.sch-canvas', '.sch-toolbar', '.sch-editor', '.sch-menu', '.compact-inspector-pane'],
      build,
      apply(it) { render(it); },
    });
    Object.defineProperty(item, 'scene', { configurable: true, get: () => sceneOf(item) });
    item.applyTemplate = (spec, options) => applyTemplate(item, spec, options);
    item.previewToolChoice = (toolName) => previewToolChoice(item, toolName);
    item.dismissLessonToolPreview = () => dismissPreview(item);
    item._applySceneSnapshot = (snap) => {
      const s = isPlain(snap) ? snap : {};
      const scene = sceneOf(item);
      const tools = T();
      scene.components = (s.components || []).map((c) => tools.cloneComponent(c)).filter(Boolean);
      scene.wires = (s.wires || []).map((w) => tools.cloneWire(w)).filter(Boolean);
      scene.labels = (s.labels || []).map((l) => tools.cloneLabel(l)).filter(Boolean);
      render(item);
    };
    item.schematic = {
      placeComponent: (kind, x, y, opts) => placeComponent(item, kind, x, y, opts),
      addWire: (vertices) => addWire(item, vertices),
      addLabel: (kind, text, anchor, opts) => addLabel(item, kind, text, anchor, opts),
      addProbe: (probe) => addProbe(item, probe),
      removeProbe: (id) => removeProbe(item, id),
      editComponent: (id, changes) => editComponent(item, id, changes),
      deleteIds: (ids) => deleteIds(item, ids),
      select: (id) => {
        const rt = runtimes.get(item);
        if (rt) rt.selection = id;
        render(item);
      },
      setTool: (tool) => {
        const rt = runtimes.get(item);
        if (rt) rt.tool = tool;
        render(item);
      },
      computeNets: () => T().computeNets(sceneOf(item), { crossSheet: Boolean(item.state.netsCrossSheet) }),
      collectBoundPins: () => collectBoundPins(item),
      runAnalysis: (kind, args) => {
        const rt = runtimes.get(item);
        const a = ANALYSES.find((x) => x.kind === kind);
        return rt && a ? runAnalysis(item, rt, a, isPlain(args) ? args : {}) : Promise.resolve(null);
      },
      results: (kind) => {
        const rt = runtimes.get(item);
        if (!rt) return null;
        return kind ? rt.results[kind] || null : displayedBundle(item, rt);
      },
      setCursor: (index) => {
        const rt = runtimes.get(item);
        if (rt) rt.cursor = Number.isInteger(index) ? index : null;
        render(item);
      },
      saveCir: () => saveCir(item),
      openCir: () => openCir(item),
      importCirText: (text) => importCirText(item, text),
    };
    attachDock(item);
    return item;
  }

  function attachDock(item) {
    const wrap = C.wrapCompactInspectorBody;
    const attach = C.attachCompactInspectorDock;
    if (typeof wrap !== 'function' || typeof attach !== 'function') return;
    const pref = getSchematicInspectorDockPref();
    if (pref === 'off') return;
    try {
      const body = item.el.querySelector('.duzurizu-box-body');
      const row = wrap(item.el, [body]);
      if (item.inspectorDock === undefined) item.inspectorDock = { open: false, side: pref, w: 220 };
      attach({ item, wrapper: item.el, grip: item.el, bodyRow: row, minW: 400, minH: 300 });
    } catch (err) {
      console.warn('Vantrel: schematic inspector dock unavailable', err);
    }
  }

  const type = C.duzurizuBox.defineType('schematic', {
    fields: [
      { key: 'paperSize', def: DEFAULT_PAPER },
      { key: 'titleBlock', def: {} },
      { key: 'scene', def: emptyScene() },
      { key: 'probes', def: [] },
      { key: 'netsCrossSheet', def: false },
      { key: 'includeAnalysis', def: {} },
      { key: 'simState', def: {} },
    ],
    create: createItem,
    cleanup(item) {
      const rt = runtimes.get(item);
      if (rt && rt.teardown) rt.teardown();
      runtimes.delete(item);
      inspectorBodies.delete(item);
    },
    minSize: { w: 400, h: 300 },
  });

  C.createSchematicBox = function createSchematicBox(x, y, w, h, options, id) {
    const o = isPlain(options) ? options : {};
    const state = { paperSize: paperId(o.paperSize), titleBlock: isPlain(o.titleBlock) ? clone(o.titleBlock) : {} };
    const item = type.make(x, y, w, h, state, id);
    // The template picker opens once the box is on the page.
    const tpl = C.schematicTemplates;
    if (item && o.openTemplatePicker && tpl && typeof tpl.openPicker === 'function') {
      global.setTimeout(() => tpl.openPicker(item), 0);
    }
    return item;
  };

  C.schematic = Object.assign(C.schematic || {}, {
    pageFillSpawn, defaultBoxSize, centeredSpawnPos, toolForLessonUndoRecord,
  });
  C.getSchematicInspectorDockPref = getSchematicInspectorDockPref;
  C.setSchematicInspectorDockPref = setSchematicInspectorDockPref;
  C.schematicSections = SECTIONS.map((s) => ({
    id: s.id, label: s.label, build: (target, body) => s.build(target, body), sync: (target, body) => s.sync(target, body),
  }));
  if (typeof C.registerInspector === 'function') {
    C.registerInspector('schematic', { buildBody: buildInspector, syncBody: (ctx) => syncInspector(ctx.item), teardownBody: teardownInspector });
  }
  registerRecords();

  // A SPICE library dropped on an engaged schematic goes to the parts library.
  function libExt(path) {
    const s = String(path);
    const dot = s.lastIndexOf('.');
    return dot >= 0 ? s.slice(dot).toLowerCase() : '';
  }
  if (typeof C.wrap === 'function' && typeof C.importDroppedPaths === 'function') {
    C.wrap('importDroppedPaths', (previous) => async function importDroppedPaths(paths) {
      const active = C.activeDuzurIzu;
      const engaged = active && active.item && active.item.type === 'schematic';
      const lib = C.schematicPartsLibrary;
      const list = Array.isArray(paths) ? paths : [];
      if (!engaged || !lib || typeof lib.importDroppedLibFile !== 'function') return previous.apply(this, arguments);
      const libs = list.filter((p) => typeof p === 'string' && LIB_EXTS.indexOf(libExt(p)) >= 0);
      const rest = list.filter((p) => libs.indexOf(p) < 0);
      for (const path of libs) {
        const r = await lib.importDroppedLibFile(path);
        const name = String(path).split(/[\\/]/).pop();
        if (r && r.ok) C.showToast(`Imported ${name} into the parts library.`, { type: 'info' });
        else C.showToast(`Could not import ${name}: ${r ? r.reason : 'failed'}`, { type: 'error' });
      }
      render(active.item);
      if (!rest.length) return [];
      const args = Array.prototype.slice.call(arguments);
      args[0] = rest;
      return previous.apply(this, args);
    });
  }

  C._schematicBox = { paperUnits, paperId, nextRefdes, normalizeScene, toolForLessonUndoRecord, RECORD_TYPES };
})(window.Vantrel, window);
