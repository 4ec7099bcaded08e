/*
 * The CAD link of Vedaved graphs: C.cad2dVedaved (setRunningGraph, detectCadVedavedBind,
 * applyCadEvent, upsertRect, resolveCadTarget, physicsConfig, fluidSettings). Nodes of the CAD
 * family run in the sidecar and ask for CAD work with `vedaved-event`s of type "cad"; this
 * module carries them out on the CAD box linked to the running graph (the graph item's
 * `cadItemId`) and feeds measurements back as tunable updates: `ke` of the physics nodes every
 * 100 ms, `objectCount` of the scene nodes every 250 ms. Dragging a CAD box onto a graph links
 * them (an end hook of C.itemDragHooks).
 *
 * Events are outside input: only the running graph's, for a node in its spec, are applied;
 * numbers are checked and sizes capped; rectangle requests of one node are applied once a
 * frame (the latest), so a slider drag makes one undo record per frame.
 * Uses, at the moment of use, C.api (onVedavedEvent, vedavedTunableSet), C.cad2d, C.cad2dTools,
 * C.cad2dPhysics, C.cad2dFluid, C.findItemById, C.toContentCoords, C.markDirty and
 * C.refreshInfoWindow.
 */
(function (C, global) {
  'use strict';

  const TAG = '[cad2d-vedaved]';
  const PKG = 'vedaved-plugin-cad/';
  const SCENE = `${PKG}cad-scene`;
  const PHYSICS = `${PKG}cad-physics`;
  const LAYER_NAME = 'Graph';
  const LAYER_COLOR = '#6ea8d8';
  const FILL = 'rgba(110,168,216,0.28)';
  const STROKE = '#6ea8d8';
  const TELEMETRY_MS = 100;
  const SCENE_MS = 250;
  const RECT_DEFAULT = { x: -80, y: -40, w: 160, h: 80 };
  const PHYSICS_DEFAULT = { gy: 400, drag: 0.08 };
  const ARENA = { w: 600, h: 400 };
  const SIZE_CAP = 10; // rectangles stay within ten paper sizes

  const fin = (v) => typeof v === 'number' && Number.isFinite(v);
  const isPlain = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const has = (o, k) => isPlain(o) && Object.prototype.hasOwnProperty.call(o, k);
  const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

  const state = {
    graph: null,
    keTimer: 0,
    sceneTimer: 0,
    keIds: new Set(),
    last: { gy: PHYSICS_DEFAULT.gy, gx: 0, drag: PHYSICS_DEFAULT.drag },
    sent: new Map(), // instance id + NUL + field -> last value sent
    rects: new Map(), // instance id -> latest payload waiting for the frame
    frame: 0,
    fullLogged: false,
    listening: false,
  };

  // ---------------------------------------------------------------------------------------
  // Pure rules

  // The simulation configuration a payload asks for, given the last one.
  function physicsConfig(payload, last, view) {
    const p = isPlain(payload) ? payload : {};
    const pick = (key, prev, fallback) => {
      if (!has(p, key)) return fin(prev) ? prev : fallback;
      return fin(p[key]) ? p[key] : fallback;
    };
    const gy = pick('gravity', last && last.gy, PHYSICS_DEFAULT.gy);
    const drag = Math.max(0, pick('drag', last && last.drag, PHYSICS_DEFAULT.drag));
    const cx = view && fin(view.cx) ? view.cx : 0;
    const cy = view && fin(view.cy) ? view.cy : 0;
    return {
      gx: 0, gy, drag, bounce: 0.35, bounds: true, collide: true, bodyScope: 'all',
      arena: { x: cx - ARENA.w / 2, y: cy - ARENA.h / 2, w: ARENA.w, h: ARENA.h },
      springs: [], attractors: [], fixedIds: [],
    };
  }

  // The fluid settings a payload asks for. A payload without a mode leaves the mode alone.
  function fluidSettings(payload) {
    const p = isPlain(payload) ? payload : {};
    const out = {};
    if (has(p, 'mode')) out.mode = p.mode === 'Flu' || p.mode === 'elevation' ? 'elevation' : 'plan';
    if (fin(p.wind)) out.windSpeed = p.wind;
    if (fin(p.viscosity) && p.viscosity >= 0) out.viscosity = p.viscosity;
    return out;
  }

  // x, y, w, h of a rectangle request within the paper's reach (paper {w, h} in millimetres).
  function rectGeometry(payload, paper) {
    const p = isPlain(payload) ? payload : {};
    const pw = paper && fin(paper.w) && paper.w > 0 ? paper.w : 432;
    const ph = paper && fin(paper.h) && paper.h > 0 ? paper.h : 279;
    const maxW = pw * SIZE_CAP;
    const maxH = ph * SIZE_CAP;
    return {
      x: fin(p.x) ? clamp(p.x, -maxW, maxW) : RECT_DEFAULT.x,
      y: fin(p.y) ? clamp(p.y, -maxH, maxH) : RECT_DEFAULT.y,
      w: fin(p.w) && p.w > 0 ? Math.min(p.w, maxW) : RECT_DEFAULT.w,
      h: fin(p.h) && p.h > 0 ? Math.min(p.h, maxH) : RECT_DEFAULT.h,
    };
  }

  // Kinetic energy of the bodies: the sum of half the squared speeds.
  function kineticEnergy(bodies) {
    let ke = 0;
    (Array.isArray(bodies) ? bodies : []).forEach((b) => {
      if (b && fin(b.vx) && fin(b.vy)) ke += 0.5 * (b.vx * b.vx + b.vy * b.vy);
    });
    return ke;
  }

  // ---------------------------------------------------------------------------------------
  // The page

  function api() {
    return C.api || global.electronAPI || null;
  }

  function items() {
    return C.state && Array.isArray(C.state.selectableItems) ? C.state.selectableItems : [];
  }

  function findItem(id) {
    if (typeof id !== 'string' || id === '') return null;
    if (typeof C.findItemById === 'function') return C.findItemById(id) || null;
    return items().find((it) => it && it.id === id) || null;
  }

  function markDirty() {
    if (typeof C.markDirty === 'function') C.markDirty();
  }

  function resolveCadTarget(graph) {
    const id = graph && graph.cadItemId;
    const it = findItem(id);
    return it && it.type === 'cad2d' && isPlain(it.state) && Array.isArray(it.state.objects) ? it : null;
  }

  function specOf(graph) {
    try {
      const spec = graph && typeof graph.getSpec === 'function' ? graph.getSpec() : null;
      return spec && Array.isArray(spec.nodes) ? spec : null;
    } catch (err) {
      return null;
    }
  }

  // The type of the node `instanceId` in the graph's spec, or null.
  function nodeTypeIn(graph, instanceId) {
    if (typeof instanceId !== 'string' || instanceId === '') return null;
    const editor = graph && graph.vedavedEditor;
    if (editor && typeof editor.getInstance === 'function') {
      const inst = editor.getInstance(instanceId);
      if (inst) return typeof inst.manifestId === 'string' ? inst.manifestId : null;
    }
    const spec = specOf(graph);
    const entry = spec ? spec.nodes.find((n) => n && n.id === instanceId) : null;
    return entry && typeof entry.type === 'string' ? entry.type : null;
  }

  function markNode(graph, instanceId, text) {
    const editor = graph && graph.vedavedEditor;
    if (!editor || typeof editor.highlightStatus !== 'function') return;
    try {
      editor.highlightStatus(instanceId, { state: 'error', text: String(text) });
    } catch (err) {
      console.warn(TAG, 'status dot', err);
    }
  }

  // A tunable update for the running graph; an unchanged value is not sent again.
  function tunable(instanceId, field, value) {
    const key = `${instanceId}\u0000${field}`;
    if (state.sent.has(key) && state.sent.get(key) === value) return;
    state.sent.set(key, value);
    const a = api();
    if (!a || typeof a.vedavedTunableSet !== 'function') return;
    Promise.resolve().then(() => a.vedavedTunableSet(instanceId, field, value)).catch(() => {});
  }

  function physics() {
    return C.cad2dPhysics || null;
  }

  function fluid() {
    return C.cad2dFluid || null;
  }

  function viewCentre(item) {
    try {
      return C.cad2d && typeof C.cad2d.viewOf === 'function' ? C.cad2d.viewOf(item) : null;
    } catch (err) {
      return null;
    }
  }

  function startPhysics(item, payload) {
    const sim = physics();
    if (!sim || typeof sim.start !== 'function') return;
    const cfg = physicsConfig(payload, state.last, viewCentre(item));
    state.last = { gy: cfg.gy, gx: 0, drag: cfg.drag };
    Promise.resolve(sim.start(item, cfg)).catch((err) => console.warn(TAG, 'physics', err && err.message ? err.message : err));
  }

  function stopSims(item) {
    if (!item) return;
    [physics(), fluid()].forEach((sim) => {
      if (!sim || typeof sim.stop !== 'function') return;
      try { sim.stop(item); } catch (err) { console.warn(TAG, 'stop', err); }
    });
  }

  function paperOf(item) {
    try {
      return C.cad2d && typeof C.cad2d.paperById === 'function' ? C.cad2d.paperById(item.state.paperSize) : null;
    } catch (err) {
      return null;
    }
  }

  // Draws or replaces the rectangle of node `instanceId` on the layer "Graph".
  function upsertRect(item, instanceId, payload) {
    if (!item || item.type !== 'cad2d' || !C.cad2d || typeof instanceId !== 'string' || instanceId === '') return null;
    const g = rectGeometry(payload, paperOf(item));
    const layerId = typeof C.cad2d.ensureLayer === 'function'
      ? C.cad2d.ensureLayer(item, LAYER_NAME, LAYER_COLOR) : item.state.activeLayerId;
    const existing = item.state.objects.find((o) => o && o.graphNodeId === instanceId);
    const tools = C.cad2dTools;
    const opts = { id: existing ? existing.id : undefined, layerId, fill: FILL, stroke: STROKE };
    const rect = tools && typeof tools.makeRect === 'function'
      ? tools.makeRect({ x: g.x, y: g.y }, { x: g.x + g.w, y: g.y + g.h }, opts)
      : Object.assign({ kind: 'rect' }, opts, g);
    if (!rect.id) delete rect.id;
    rect.graphNodeId = instanceId;
    let result;
    if (existing) {
      C.cad2d.editObjects(item, [rect]);
      result = rect;
    } else {
      const max = fin(C.cad2d.MAX_OBJECTS) ? C.cad2d.MAX_OBJECTS : Infinity;
      if (item.state.objects.length >= max) {
        if (!state.fullLogged) {
          state.fullLogged = true;
          console.warn(`${TAG} the CAD box holds ${max} objects; a rectangle from ${instanceId} was dropped`);
        }
        return null;
      }
      result = C.cad2d.addObject(item, rect);
    }
    const sim = physics();
    if (sim && typeof sim.isRunning === 'function' && sim.isRunning(item)) startPhysics(item, {});
    markDirty();
    return result;
  }

  // Rectangle requests wait for the next frame; only the latest of each node is drawn.
  function flushRects() {
    state.frame = 0;
    const pending = Array.from(state.rects.entries());
    state.rects.clear();
    const target = resolveCadTarget(state.graph);
    if (!target) return;
    pending.forEach(([id, payload]) => upsertRect(target, id, payload));
  }

  function queueRect(instanceId, payload) {
    state.rects.set(instanceId, payload);
    if (state.frame) return;
    const raf = typeof global.requestAnimationFrame === 'function'
      ? global.requestAnimationFrame.bind(global) : (fn) => global.setTimeout(fn, 16);
    state.frame = raf(flushRects) || 1;
  }

  function applyCadEvent(ev) {
    const graph = state.graph;
    if (!graph || !isPlain(ev) || ev.type !== 'cad') return false;
    const instanceId = ev.instanceId;
    const nodeType = nodeTypeIn(graph, instanceId);
    if (!nodeType) return false;
    const op = typeof ev.op === 'string' ? ev.op : '';
    const item = resolveCadTarget(graph);
    if (!item) {
      if (op === 'scene' || nodeType === SCENE) {
        markNode(graph, instanceId, graph.cadItemId ? 'CAD target missing' : 'no CAD target');
      }
      return false;
    }
    if (nodeType === PHYSICS) state.keIds.add(instanceId);
    const payload = isPlain(ev.payload) ? ev.payload : {};
    const sim = physics();
    const fl = fluid();
    switch (op) {
      case 'scene':
        tunable(instanceId, 'objectCount', item.state.objects.length);
        break;
      case 'rect-upsert':
        queueRect(instanceId, payload);
        break;
      case 'physics-start':
        startPhysics(item, payload);
        state.keIds.add(instanceId);
        break;
      case 'physics-stop':
        if (sim && typeof sim.stop === 'function') sim.stop(item);
        break;
      case 'physics-cfg': {
        if (fin(payload.gravity)) state.last.gy = payload.gravity;
        if (fin(payload.drag) && payload.drag >= 0) state.last.drag = payload.drag;
        if (sim && typeof sim.setConfig === 'function') sim.setConfig(item, { gy: state.last.gy, drag: state.last.drag });
        break;
      }
      case 'fluid-start': {
        if (!fl) break;
        const settings = fluidSettings(payload);
        if (typeof fl.setFluidConfig === 'function') fl.setFluidConfig(item, settings);
        const base = isPlain(item.state.fluid) ? item.state.fluid : {};
        fl.start(item, Object.assign({}, base, settings));
        break;
      }
      case 'fluid-stop':
        if (fl && typeof fl.stop === 'function') fl.stop(item);
        break;
      case 'fluid-cfg':
        if (fl && typeof fl.setFluidConfig === 'function') fl.setFluidConfig(item, fluidSettings(payload));
        break;
      default:
        return false;
    }
    return true;
  }

  // ---------------------------------------------------------------------------------------
  // The running graph and its telemetry

  function telemetryTick() {
    const graph = state.graph;
    const item = resolveCadTarget(graph);
    if (!item || !state.keIds.size) return;
    const sim = physics();
    const bodies = sim && typeof sim.getBodyState === 'function' ? sim.getBodyState(item) : [];
    const ke = kineticEnergy(bodies);
    state.keIds.forEach((id) => tunable(id, 'ke', ke));
  }

  function sceneTick() {
    const graph = state.graph;
    const item = resolveCadTarget(graph);
    const spec = item ? specOf(graph) : null;
    if (!spec) return;
    spec.nodes.forEach((n) => {
      if (n && n.type === SCENE && typeof n.id === 'string') tunable(n.id, 'objectCount', item.state.objects.length);
    });
  }

  function clearTimers() {
    if (state.keTimer) global.clearInterval(state.keTimer);
    if (state.sceneTimer) global.clearInterval(state.sceneTimer);
    state.keTimer = 0;
    state.sceneTimer = 0;
  }

  function setRunningGraph(graph) {
    const next = graph || null;
    const previous = state.graph;
    if (previous && previous !== next) stopSims(resolveCadTarget(previous));
    clearTimers();
    state.keIds.clear();
    state.sent.clear();
    state.rects.clear();
    state.graph = next;
    if (!next) return;
    state.keTimer = global.setInterval(telemetryTick, TELEMETRY_MS);
    state.sceneTimer = global.setInterval(sceneTick, SCENE_MS);
  }

  function onEvent(ev) {
    if (!isPlain(ev)) return;
    if (ev.type === 'cad') {
      try { applyCadEvent(ev); } catch (err) { console.error(TAG, 'cad event', err); }
    } else if (ev.type === 'stopped' && state.graph) {
      stopSims(resolveCadTarget(state.graph));
      setRunningGraph(null);
    }
  }

  // ---------------------------------------------------------------------------------------
  // Linking by drag

  function topmostGraphAt(point, except) {
    let best = null;
    let bestZ = -Infinity;
    items().forEach((it) => {
      if (!it || it.type !== 'vedaved-graph' || except.indexOf(it) >= 0) return;
      if (point.x < it.x || point.x > it.x + it.w || point.y < it.y || point.y > it.y + it.h) return;
      const z = it.el ? parseInt(it.el.style.zIndex, 10) || 0 : 0;
      if (z >= bestZ) {
        best = it;
        bestZ = z;
      }
    });
    return best;
  }

  function detectCadVedavedBind(dragged, info) {
    if (!dragged || dragged.type !== 'cad2d' || typeof C.toContentCoords !== 'function') return false;
    const s = C.state || {};
    const cx = info && fin(info.clientX) ? info.clientX : s.lastDragClientX;
    const cy = info && fin(info.clientY) ? info.clientY : s.lastDragClientY;
    if (!fin(cx) || !fin(cy)) return false;
    const moving = info && Array.isArray(info.moving) ? info.moving : [dragged];
    const graph = topmostGraphAt(C.toContentCoords(cx, cy), moving);
    if (!graph) return false;
    graph.cadItemId = dragged.id;
    markDirty();
    if (typeof C.refreshInfoWindow === 'function') {
      try { C.refreshInfoWindow(); } catch (err) { console.warn(TAG, 'info window', err); }
    }
    return false;
  }

  // ---------------------------------------------------------------------------------------
  // Installation

  function listen() {
    if (state.listening) return true;
    const a = api();
    if (!a || typeof a.onVedavedEvent !== 'function') return false;
    a.onVedavedEvent(onEvent);
    state.listening = true;
    return true;
  }

  if (!listen() && global.document) {
    const retry = () => { listen(); };
    if (global.document.readyState === 'loading') global.document.addEventListener('DOMContentLoaded', retry, { once: true });
    else global.setTimeout(retry, 0);
  }

  if (typeof C.hookTable === 'function') {
    C.hookTable('itemDragHooks', () => []).push({
      end(info) {
        if (info && info.moved) detectCadVedavedBind(info.item, info);
      },
    });
  }

  // A running graph is forgotten with its page.
  if (typeof C.wrap === 'function') {
    C.wrap('clearPage', (previous) => function clearPage() {
      if (state.graph) setRunningGraph(null);
      return previous.apply(this, arguments);
    });
  }

  C.cad2dVedaved = {
    setRunningGraph, detectCadVedavedBind, applyCadEvent, upsertRect, resolveCadTarget,
    physicsConfig, fluidSettings, rectGeometry, kineticEnergy,
    runningGraph: () => state.graph,
  };
})(window.Vantrel, window);
