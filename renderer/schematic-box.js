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
 * Needs core.js, duzurizu-box.js and schematic-model.js; uses C.schematicPartsLibrary,
 * C.schematicTemplates, C.schematicSim, C.paperSizes, C.attachCompactInspectorDock and
 * C.wrapCompactInspectorBody at the moment of use.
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
      if (at) svg('circle', { cx: at.x, cy: at.y, r: 4, class: 'sch-probe', 'data-probe-id': p.id }, layer);
    });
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
    const entries = [['Operating point', 'runDcOp'], ['Transient', 'runTransient'], ['AC sweep', 'runAc']];
    entries.forEach(([label, fnName]) => {
      const b = doc.createElement('button');
      b.type = 'button';
      b.textContent = label;
      b.addEventListener('click', () => {
        closeMenu(rt);
        const sim = C.schematicSim;
        if (!sim || typeof sim[fnName] !== 'function') {
          if (typeof C.showToast === 'function') C.showToast('Simulation module unavailable', { type: 'warn' });
          return;
        }
        Promise.resolve().then(() => sim[fnName](clone(item.state), { probes: clone(item.state.probes || []), boundPins: collectBoundPins(item) }))
          .catch((err) => { if (typeof C.showToast === 'function') C.showToast(`Simulation failed: ${err && err.message ? err.message : err}`, { type: 'error' }); });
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

  // Page wires from signal or power items that name a pin of this schematic.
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
      out.push({ sourceId: src.id, sourceType: src.type, componentId: t.componentId, pinName: t.pinName, wireId: w.id });
    });
    return out;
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
    toolbar.appendChild(simBtn);
    const host = doc.createElement('div');
    host.className = 'sch-canvas';
    host.tabIndex = 0;
    const s = svg('svg', { class: 'sch-svg', preserveAspectRatio: 'xMinYMin meet' });
    const layer = svg('g', { class: 'sch-layer' }, s);
    host.appendChild(s);
    body.append(toolbar, host);
    const rt = {
      svg: s, layer, host, toolbar, focus: host, tool: 'select', selection: null, draft: null, hover: null,
      drag: null, pan: null, editor: null, menu: null, preview: null,
      view: { x: -20, y: -20, scale: 1 },
      width: () => host.clientWidth || 800,
      height: () => host.clientHeight || 600,
    };
    runtimes.set(item, rt);
    toolbar.addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (!b) return;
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
