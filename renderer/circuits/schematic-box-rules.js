/*
 * Pure rules of the schematic box: registers C.schematicBoxModules.rules (the grid, the paper
 * sizes and their scene units, normalizeScene, nextRefdes, toolForLessonUndoRecord, where a new
 * box goes and how big it is, the inspector dock preference). Needs nothing at load; uses
 * C.schematicTools, C.paperSizes and C.state at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const GRID = 5;
  const DOCK_PREF_KEY = 'vantrel.schematic.inspectorDock';
  // Paper sizes in millimetres, used when C.paperSizes is not loaded.
  const PAPERS = {
    ansi_a: [279.4, 215.9], ansi_b: [431.8, 279.4], ansi_c: [558.8, 431.8], ansi_d: [863.6, 558.8],
    iso_a4: [297, 210], iso_a3: [420, 297], iso_a2: [594, 420], iso_a1: [841, 594],
  };
  const DEFAULT_PAPER = 'ansi_b';

  const T = () => C.schematicTools;
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const emptyScene = () => ({ components: [], wires: [], labels: [], sheets: [] });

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

  const modules = C.schematicBoxModules || (C.schematicBoxModules = {});
  if (modules.rules) throw new Error('C.schematicBoxModules.rules is already registered');
  modules.rules = {
    GRID, DEFAULT_PAPER, emptyScene, paperId, paperUnits, normalizeScene, nextRefdes, toolForLessonUndoRecord,
    getSchematicInspectorDockPref, setSchematicInspectorDockPref, defaultBoxSize, centeredSpawnPos, pageFillSpawn,
  };
})(window.Vantrel, window);
