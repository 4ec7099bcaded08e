/*
 * The 2-D CAD box: a drawing sheet in millimetres (y down, the sheet centred on the origin)
 * holding lines, rectangles, circles, polylines and texts on layers. Registers the item type
 * "cad2d" (on C.duzurizuBox) and C.createCadBox, C.paperSizes, C.cad2dProfiles,
 * C.getCad2dInspectorDockPref / C.setCad2dInspectorDockPref, C.cad2d (sizes, spawn places,
 * render, the lesson tool of a record, object edits with their undo records, ensureLayer) and the pure
 * C.cad2dTools helpers (makeRect, cloneObject, hitTest ...). Undo records `cad2dAddObject`,
 * `cad2dDeleteObjects` and `cad2dEditObjects`, each with `itemId`, are replayed in place.
 * The scene is drawn as SVG; when the vendored paper.js is loaded, each box also keeps one
 * paper.PaperScope holding the same shapes for hit tests. The toolbar and the docked pane
 * come from cad2d-tools.js (C.cad2dUi), the simulations from cad2d-physics.js and
 * cad2d-fluid.js, each looked up at the moment of use.
 * Needs core.js, core-items.js, core-undo.js and duzurizu-box.js.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const PX_PER_IN = 96;
  const MM_PER_IN = 25.4;
  const PANE_W = 270;
  const TOOLBAR_H = 34;
  const MAX_OBJECTS = 20000;
  const MAX_POINTS = 10000;
  const PAPER_SRC = 'vendor/paper/paper-core.js';
  const DOCK_PREF_KEY = 'vantrel.cad2d.inspectorDock';
  const TITLE_FIELDS = ['title', 'number', 'rev', 'drawnBy', 'date', 'scale', 'sheet'];

  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const fin = (v) => typeof v === 'number' && Number.isFinite(v);

  // ---------------------------------------------------------------------------------------
  // Papers (landscape, millimetres)

  const LIST = [
    { id: 'ansi_a', group: 'ansi', label: 'ANSI A (11 x 8.5 in)', w: 11 * MM_PER_IN, h: 8.5 * MM_PER_IN },
    { id: 'ansi_b', group: 'ansi', label: 'ANSI B (17 x 11 in)', w: 17 * MM_PER_IN, h: 11 * MM_PER_IN },
    { id: 'ansi_c', group: 'ansi', label: 'ANSI C (22 x 17 in)', w: 22 * MM_PER_IN, h: 17 * MM_PER_IN },
    { id: 'ansi_d', group: 'ansi', label: 'ANSI D (34 x 22 in)', w: 34 * MM_PER_IN, h: 22 * MM_PER_IN },
    { id: 'iso_a4', group: 'iso', label: 'ISO A4 (297 x 210 mm)', w: 297, h: 210 },
    { id: 'iso_a3', group: 'iso', label: 'ISO A3 (420 x 297 mm)', w: 420, h: 297 },
    { id: 'iso_a2', group: 'iso', label: 'ISO A2 (594 x 420 mm)', w: 594, h: 420 },
    { id: 'iso_a1', group: 'iso', label: 'ISO A1 (841 x 594 mm)', w: 841, h: 594 },
  ];
  const DEFAULT_ID = 'ansi_b';

  function paperById(id) {
    return LIST.find((p) => p.id === id) || LIST.find((p) => p.id === DEFAULT_ID);
  }

  const byGroup = () => ({
    ansi: LIST.filter((p) => p.group === 'ansi').map((p) => Object.assign({}, p)),
    iso: LIST.filter((p) => p.group === 'iso').map((p) => Object.assign({}, p)),
  });

  // The box for a paper at 96 px per inch plus its chrome, never under the chrome's minimum.
  function toCssBox(id, chrome) {
    const p = paperById(id);
    const c = isPlain(chrome) ? chrome : {};
    const n = (v) => (fin(Number(v)) ? Number(v) : 0);
    const w = Math.round((p.w / MM_PER_IN) * PX_PER_IN + n(c.w));
    const h = Math.round((p.h / MM_PER_IN) * PX_PER_IN + n(c.h));
    return { w: Math.max(w, n(c.minW)), h: Math.max(h, n(c.minH)) };
  }

  C.paperSizes = { LIST: LIST.map((p) => Object.assign({}, p)), DEFAULT_ID, byGroup, toCssBox, byId: (id) => Object.assign({}, paperById(id)) };

  // ---------------------------------------------------------------------------------------
  // Profiles and the dock preference

  const PROFILES = {
    draft: () => ({ profile: 'draft', titleBlock: { enabled: true, frame: true }, grid: { size: 10, snap: true } }),
    art: () => ({ profile: 'art', titleBlock: { enabled: false, frame: false } }),
    physics: () => ({ profile: 'physics', stage: 'sandbox', physics: { gravity: 400 } }),
    airflow: () => ({ profile: 'airflow', stage: 'sandbox', fluid: { mode: 'plan' } }),
    motion: () => ({ profile: 'motion', stage: 'sandbox', physics: { gravity: 0, bounds: true } }),
  };
  C.cad2dProfiles = {
    ids: Object.keys(PROFILES),
    optsFor: (id) => (Object.prototype.hasOwnProperty.call(PROFILES, id) ? PROFILES[id]() : {}),
  };

  function storage() {
    try { return global.localStorage || null; } catch (err) { return null; }
  }

  // Without local storage (an opaque page), the choice lasts for the session.
  let sessionPref = null;

  C.getCad2dInspectorDockPref = function getCad2dInspectorDockPref() {
    const s = storage();
    const v = s ? s.getItem(DOCK_PREF_KEY) : sessionPref;
    return v === 'left' || v === 'right' || v === 'off' ? v : 'right';
  };

  C.setCad2dInspectorDockPref = function setCad2dInspectorDockPref(side) {
    if (side !== 'left' && side !== 'right' && side !== 'off') return;
    const s = storage();
    if (s) s.setItem(DOCK_PREF_KEY, side);
    else sessionPref = side;
  };

  // ---------------------------------------------------------------------------------------
  // Sizes and places on the visible page

  function visiblePage() {
    const cam = C.pageCamera && typeof C.pageCamera.get === 'function' ? C.pageCamera.get() : null;
    const z = cam && cam.zoom > 0 ? cam.zoom : 1;
    const vw = cam && cam.vw > 0 ? cam.vw : (global.innerWidth || 1280);
    const vh = cam && cam.vh > 0 ? cam.vh : (global.innerHeight || 800);
    const w = vw / z;
    const h = vh / z;
    const cx = cam ? cam.cx : w / 2;
    const cy = cam ? cam.cy : h / 2;
    return { x: cx - w / 2, y: cy - h / 2, w, h };
  }

  function defaultBoxSize(docked) {
    const v = visiblePage();
    const floorW = docked ? 1070 : 800;
    return { w: Math.max(floorW, Math.round(v.w - 80)), h: Math.max(662, Math.round(v.h - 80)) };
  }

  function centeredSpawnPos(w, h) {
    const v = visiblePage();
    let x = v.x + (v.w - w) / 2;
    let y = v.y + (v.h - h) / 2;
    x = Math.max(v.x, Math.min(x, v.x + v.w - w));
    y = Math.max(v.y, Math.min(y, v.y + v.h - h));
    return { x: Math.max(0, Math.round(x)), y: Math.max(0, Math.round(y)) };
  }

  // A box whose drawing area has the paper's aspect, inside the visible page, below belowY.
  function pageFillSpawn(opts) {
    const o = isPlain(opts) ? opts : {};
    const p = paperById(o.paperSize);
    const pref = C.getCad2dInspectorDockPref();
    const pane = pref === 'off' ? 0 : PANE_W;
    const v = visiblePage();
    const top = fin(o.belowY) ? Math.max(v.y + 40, o.belowY + 20) : v.y + 40;
    const availW = Math.max(200, v.w - 80 - pane);
    const availH = Math.max(120, v.y + v.h - 40 - top - TOOLBAR_H);
    const scale = Math.min(availW / p.w, availH / p.h);
    const w = Math.round(p.w * scale + pane);
    const h = Math.round(p.h * scale + TOOLBAR_H);
    return { x: Math.round(v.x + (v.w - w) / 2), y: Math.round(top), w, h };
  }

  // ---------------------------------------------------------------------------------------
  // Objects (pure)

  let idSeq = 0;
  const newObjectId = () => {
    idSeq += 1;
    return `o${Date.now().toString(36)}${idSeq.toString(36)}`;
  };

  function makeRect(p1, p2, opts) {
    const o = isPlain(opts) ? opts : {};
    const x = Math.min(p1.x, p2.x);
    const y = Math.min(p1.y, p2.y);
    return {
      id: o.id || newObjectId(), kind: 'rect', layerId: o.layerId || 'layer-1',
      x, y, w: Math.abs(p2.x - p1.x), h: Math.abs(p2.y - p1.y),
      fill: o.fill === undefined ? 'none' : o.fill, stroke: o.stroke || '#1f2937',
    };
  }

  const cloneObject = (obj) => clone(obj);

  function pointsOk(points) {
    return Array.isArray(points) && points.length <= MAX_POINTS
      && points.every((p) => p && fin(p.x) && fin(p.y));
  }

  // Whether an object can be drawn: a known kind with finite geometry.
  function drawable(o) {
    if (!isPlain(o)) return false;
    switch (o.kind) {
      case 'line': return [o.x1, o.y1, o.x2, o.y2].every(fin);
      case 'rect': return [o.x, o.y, o.w, o.h].every(fin);
      case 'circle': return [o.cx, o.cy, o.r].every(fin) && o.r >= 0;
      case 'polyline': return pointsOk(o.points) && o.points.length >= 2;
      case 'text': return [o.x, o.y].every(fin) && typeof o.text === 'string';
      default: return false;
    }
  }

  function bboxOf(o) {
    switch (o.kind) {
      case 'line': return { x: Math.min(o.x1, o.x2), y: Math.min(o.y1, o.y2), w: Math.abs(o.x2 - o.x1), h: Math.abs(o.y2 - o.y1) };
      case 'rect': return { x: o.x, y: o.y, w: o.w, h: o.h };
      case 'circle': return { x: o.cx - o.r, y: o.cy - o.r, w: 2 * o.r, h: 2 * o.r };
      case 'polyline': {
        const xs = o.points.map((p) => p.x);
        const ys = o.points.map((p) => p.y);
        const x = Math.min(...xs);
        const y = Math.min(...ys);
        return { x, y, w: Math.max(...xs) - x, h: Math.max(...ys) - y };
      }
      case 'text': {
        const size = fin(o.size) ? o.size : 5;
        return { x: o.x, y: o.y - size, w: size * 0.6 * o.text.length, h: size };
      }
      default: return null;
    }
  }

  function segDist(px, py, ax, ay, bx, by) {
    const dx = bx - ax;
    const dy = by - ay;
    const len = dx * dx + dy * dy;
    const t = len > 0 ? Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / len)) : 0;
    return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
  }

  function insidePolygon(pts, x, y) {
    let inside = false;
    for (let i = 0, j = pts.length - 1; i < pts.length; j = i, i += 1) {
      const a = pts[i];
      const b = pts[j];
      if ((a.y > y) !== (b.y > y) && x < ((b.x - a.x) * (y - a.y)) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
  }

  // Whether the scene point (x, y) touches the object within tol millimetres.
  function hits(o, x, y, tol) {
    if (!drawable(o)) return false;
    const filled = o.fill && o.fill !== 'none' && o.fill !== 'transparent';
    switch (o.kind) {
      case 'line': return segDist(x, y, o.x1, o.y1, o.x2, o.y2) <= tol;
      case 'rect': {
        const inX = x >= o.x - tol && x <= o.x + o.w + tol;
        const inY = y >= o.y - tol && y <= o.y + o.h + tol;
        if (!inX || !inY) return false;
        if (filled) return true;
        return x <= o.x + tol || x >= o.x + o.w - tol || y <= o.y + tol || y >= o.y + o.h - tol;
      }
      case 'circle': {
        const d = Math.hypot(x - o.cx, y - o.cy);
        return filled ? d <= o.r + tol : Math.abs(d - o.r) <= tol;
      }
      case 'polyline': {
        const pts = o.points;
        for (let i = 1; i < pts.length; i += 1) {
          if (segDist(x, y, pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y) <= tol) return true;
        }
        if (o.closed && segDist(x, y, pts[pts.length - 1].x, pts[pts.length - 1].y, pts[0].x, pts[0].y) <= tol) return true;
        return Boolean(o.closed && filled && insidePolygon(pts, x, y));
      }
      case 'text': {
        const b = bboxOf(o);
        return x >= b.x - tol && x <= b.x + b.w + tol && y >= b.y - tol && y <= b.y + b.h + tol;
      }
      default: return false;
    }
  }

  // The topmost drawable object under the point on a visible, unlocked layer, or null.
  function hitTest(state, x, y, tol) {
    const layers = Array.isArray(state.layers) ? state.layers : [];
    const usable = (o) => {
      const layer = layers.find((l) => l.id === o.layerId);
      return !layer || (layer.visible !== false && !layer.locked);
    };
    const objects = drawnObjects(state);
    for (let i = objects.length - 1; i >= 0; i -= 1) {
      if (usable(objects[i]) && hits(objects[i], x, y, tol)) return objects[i];
    }
    return null;
  }

  // Moved copy of an object by (dx, dy).
  function moved(o, dx, dy) {
    const c = clone(o);
    switch (c.kind) {
      case 'line': c.x1 += dx; c.y1 += dy; c.x2 += dx; c.y2 += dy; break;
      case 'rect': case 'text': c.x += dx; c.y += dy; break;
      case 'circle': c.cx += dx; c.cy += dy; break;
      case 'polyline': c.points = c.points.map((p) => ({ x: p.x + dx, y: p.y + dy })); break;
      default: break;
    }
    return c;
  }

  // The objects a scene draws: within the limits, finite; the rest stays in the state.
  function drawnObjects(state) {
    const list = Array.isArray(state.objects) ? state.objects : [];
    let points = 0;
    const out = [];
    for (let i = 0; i < list.length && i < MAX_OBJECTS; i += 1) {
      const o = list[i];
      if (!drawable(o)) continue;
      if (o.kind === 'polyline') {
        points += o.points.length;
        if (points > MAX_POINTS) continue;
      }
      out.push(o);
    }
    return out;
  }

  const snapValue = (v, size) => (size > 0 ? Math.round(v / size) * size : v);

  // The lesson recorder's tool for an undo record.
  function toolForLessonUndoRecord(record) {
    if (!isPlain(record)) return null;
    if (record.type === 'cad2dDeleteObjects') return 'eraser';
    if (record.type !== 'cad2dAddObject' || !isPlain(record.object)) return null;
    const o = record.object;
    if (o.kind === 'polyline' && o.role === 'wall') return 'wall';
    const map = { line: 'line', rect: 'rect', circle: 'circle', polyline: 'polyline', path: 'path',
      text: 'text', dim: 'dimension', radialDim: 'radialDim', angularDim: 'angularDim', fpOpening: 'fpOpening' };
    return Object.prototype.hasOwnProperty.call(map, o.kind) ? map[o.kind] : null;
  }

  C.cad2dTools = Object.assign(C.cad2dTools || {}, {
    makeRect, cloneObject, drawable, bboxOf, hits, hitTest, moved, drawnObjects, snapValue, newObjectId,
  });

  // ---------------------------------------------------------------------------------------
  // State

  const DEFAULT_LAYERS = [{ id: 'layer-1', name: 'Layer 1', color: '#1f2937', visible: true, locked: false }];
  const FIELDS = [
    { key: 'paperSize', def: DEFAULT_ID },
    { key: 'titleBlock', def: { enabled: false, frame: true, fields: {} } },
    { key: 'profile', def: '' },
    { key: 'layers', def: DEFAULT_LAYERS },
    { key: 'activeLayerId', def: 'layer-1' },
    { key: 'objects', def: [] },
    { key: 'view', def: { cx: 0, cy: 0, zoom: 0 } },
    { key: 'grid', def: { size: 10, snap: false } },
    { key: 'stage', def: 'build' },
    { key: 'physics', def: { gravity: 400, drag: 0, bounce: 0.2, bounds: false, collide: true } },
    { key: 'fluid', def: { mode: 'plan', windSpeed: 40, viscosity: 0.0001 } },
  ];

  // Fills what a loose state lacks and repairs what it holds wrongly; objects stay as they are.
  function sanitize(state) {
    const s = state;
    if (!LIST.some((p) => p.id === s.paperSize)) s.paperSize = DEFAULT_ID;
    const tb = s.titleBlock;
    const fields = isPlain(tb.fields) ? tb.fields : {};
    s.titleBlock = {
      enabled: tb.enabled === true, frame: tb.frame !== false,
      fields: Object.assign({}, fields, TITLE_FIELDS.reduce((acc, k) => {
        acc[k] = typeof fields[k] === 'string' ? fields[k] : '';
        return acc;
      }, {})),
    };
    s.layers = s.layers.filter((l) => isPlain(l) && typeof l.id === 'string' && l.id).map((l) => Object.assign({}, l, {
      name: typeof l.name === 'string' ? l.name : l.id, color: typeof l.color === 'string' ? l.color : '#1f2937',
      visible: l.visible !== false, locked: l.locked === true,
    }));
    if (!s.layers.length) s.layers = clone(DEFAULT_LAYERS);
    if (!s.layers.some((l) => l.id === s.activeLayerId)) s.activeLayerId = s.layers[0].id;
    const v = s.view;
    s.view = { cx: fin(v.cx) ? v.cx : 0, cy: fin(v.cy) ? v.cy : 0, zoom: fin(v.zoom) && v.zoom > 0 ? v.zoom : 0 };
    const g = s.grid;
    s.grid = { size: fin(g.size) && g.size > 0 ? g.size : 10, snap: g.snap === true };
    if (s.stage !== 'build' && s.stage !== 'sandbox') s.stage = 'build';
    s.physics = Object.assign({ gravity: 400, drag: 0, bounce: 0.2, bounds: false, collide: true }, s.physics);
    s.fluid = Object.assign({ mode: 'plan', windSpeed: 40, viscosity: 0.0001 }, s.fluid);
    if (s.fluid.mode !== 'plan' && s.fluid.mode !== 'elevation') s.fluid.mode = 'plan';
    return s;
  }

  // ---------------------------------------------------------------------------------------
  // Drawing

  // item -> { svg, scene, overlay, scope, canvasEl, selection:Set, pose }
  const views = new WeakMap();
  // item -> a function called after each drawing (a float's picture refresh)
  const afterRender = new WeakMap();

  function svgEl(name, attrs) {
    const el = doc.createElementNS(SVG_NS, name);
    Object.keys(attrs || {}).forEach((k) => el.setAttribute(k, String(attrs[k])));
    return el;
  }

  function canvasSize(item) {
    const v = views.get(item);
    const el = v && v.canvasEl;
    const w = el && el.clientWidth > 0 ? el.clientWidth : Math.max(100, item.w - (dockSide(item) === 'off' ? 0 : PANE_W));
    const h = el && el.clientHeight > 0 ? el.clientHeight : Math.max(80, item.h - TOOLBAR_H);
    return { w, h };
  }

  function dockSide(item) {
    const d = isPlain(item.inspectorDock) ? item.inspectorDock.side : null;
    return d === 'left' || d === 'right' || d === 'off' ? d : C.getCad2dInspectorDockPref();
  }

  // Screen pixels per millimetre and the view centre in use (a zoom of 0 fits the sheet).
  function viewOf(item) {
    const s = item.state;
    const p = paperById(s.paperSize);
    const size = canvasSize(item);
    if (s.view.zoom > 0) return { cx: s.view.cx, cy: s.view.cy, zoom: s.view.zoom, w: size.w, h: size.h };
    const zoom = Math.max(0.05, Math.min(size.w / (p.w * 1.06), size.h / (p.h * 1.06)));
    return { cx: 0, cy: 0, zoom, w: size.w, h: size.h };
  }

  function sceneTransform(vw) {
    return `translate(${vw.w / 2 - vw.cx * vw.zoom} ${vw.h / 2 - vw.cy * vw.zoom}) scale(${vw.zoom})`;
  }

  function shapeFor(o, layer) {
    const stroke = o.stroke || (layer && layer.color) || '#1f2937';
    const common = { 'data-id': o.id, stroke, fill: o.fill || 'none', 'stroke-width': fin(o.strokeWidth) ? o.strokeWidth : 0.5,
      'vector-effect': 'non-scaling-stroke', class: 'cad2d-obj' };
    switch (o.kind) {
      case 'line': return svgEl('line', Object.assign(common, { x1: o.x1, y1: o.y1, x2: o.x2, y2: o.y2, fill: 'none' }));
      case 'rect': return svgEl('rect', Object.assign(common, { x: o.x, y: o.y, width: o.w, height: o.h }));
      case 'circle': return svgEl('circle', Object.assign(common, { cx: o.cx, cy: o.cy, r: o.r }));
      case 'polyline': {
        const pts = o.points.map((p) => `${p.x},${p.y}`).join(' ');
        return svgEl(o.closed ? 'polygon' : 'polyline', Object.assign(common, { points: pts, fill: o.closed ? (o.fill || 'none') : 'none' }));
      }
      case 'text': {
        const t = svgEl('text', Object.assign(common, { x: o.x, y: o.y, 'font-size': fin(o.size) ? o.size : 5, stroke: 'none', fill: o.fill && o.fill !== 'none' ? o.fill : stroke }));
        t.textContent = o.text;
        return t;
      }
      default: return null;
    }
  }

  function drawSheet(g, s) {
    const p = paperById(s.paperSize);
    const x0 = -p.w / 2;
    const y0 = -p.h / 2;
    g.appendChild(svgEl('rect', { class: 'cad2d-sheet', x: x0, y: y0, width: p.w, height: p.h, fill: '#ffffff', stroke: '#9ca3af', 'stroke-width': 0.3, 'vector-effect': 'non-scaling-stroke' }));
    if (s.grid.snap || s.profile === 'draft') {
      const grid = svgEl('g', { class: 'cad2d-grid', stroke: '#e5e7eb', 'stroke-width': 0.5, 'vector-effect': 'non-scaling-stroke' });
      const step = s.grid.size;
      const count = (p.w / step) + (p.h / step);
      if (count < 600) {
        for (let x = Math.ceil(x0 / step) * step; x <= -x0; x += step) grid.appendChild(svgEl('line', { x1: x, y1: y0, x2: x, y2: -y0, 'vector-effect': 'non-scaling-stroke' }));
        for (let y = Math.ceil(y0 / step) * step; y <= -y0; y += step) grid.appendChild(svgEl('line', { x1: x0, y1: y, x2: -x0, y2: y, 'vector-effect': 'non-scaling-stroke' }));
      }
      g.appendChild(grid);
    }
    if (s.titleBlock.frame) {
      g.appendChild(svgEl('rect', { class: 'cad2d-frame', x: x0 + 10, y: y0 + 10, width: p.w - 20, height: p.h - 20, fill: 'none', stroke: '#111827', 'stroke-width': 1.2, 'vector-effect': 'non-scaling-stroke' }));
    }
    if (s.titleBlock.enabled) {
      const bw = Math.min(180, p.w * 0.45);
      const bh = 32;
      const bx = -x0 - 10 - bw;
      const by = -y0 - 10 - bh;
      const tb = svgEl('g', { class: 'cad2d-title-block' });
      tb.appendChild(svgEl('rect', { x: bx, y: by, width: bw, height: bh, fill: '#ffffff', stroke: '#111827', 'stroke-width': 1, 'vector-effect': 'non-scaling-stroke' }));
      tb.appendChild(svgEl('line', { x1: bx, y1: by + 16, x2: bx + bw, y2: by + 16, stroke: '#111827', 'vector-effect': 'non-scaling-stroke' }));
      const f = s.titleBlock.fields;
      const rows = [[f.title || 'Title', bx + 3, by + 11, 6],
        [`No. ${f.number}  Rev ${f.rev}  By ${f.drawnBy}`, bx + 3, by + 23, 3.5],
        [`Date ${f.date}  Scale ${f.scale}  Sheet ${f.sheet}`, bx + 3, by + 29, 3.5]];
      rows.forEach(([text, x, y, size]) => {
        const t = svgEl('text', { x, y, 'font-size': size, fill: '#111827' });
        t.textContent = text;
        tb.appendChild(t);
      });
      g.appendChild(tb);
    }
  }

  function render(item) {
    const v = views.get(item);
    if (!v) return;
    const s = item.state;
    const vw = viewOf(item);
    v.svg.setAttribute('width', String(vw.w));
    v.svg.setAttribute('height', String(vw.h));
    v.scene.setAttribute('transform', sceneTransform(vw));
    v.scene.textContent = '';
    drawSheet(v.scene, s);
    const layerOf = (id) => s.layers.find((l) => l.id === id) || null;
    const content = svgEl('g', { class: 'cad2d-objects' });
    drawnObjects(s).forEach((o) => {
      const layer = layerOf(o.layerId);
      if (layer && layer.visible === false) return;
      const el = shapeFor(o, layer);
      if (!el) return;
      const pose = v.pose && v.pose[o.id];
      if (pose) el.setAttribute('transform', `translate(${pose.dx} ${pose.dy}) rotate(${(pose.angle * 180) / Math.PI} ${pose.ox} ${pose.oy})`);
      if (v.selection.has(o.id)) el.classList.add('cad2d-selected');
      content.appendChild(el);
    });
    v.scene.appendChild(content);
    syncPaperScope(item, v);
    const ui = C.cad2dUi;
    if (ui && typeof ui.refresh === 'function') ui.refresh(item);
    const hook = afterRender.get(item);
    if (hook) {
      try { hook(item); } catch (err) { console.warn('Vantrel: CAD after-render hook failed', err); }
    }
  }

  // The paper.js scope of a box mirrors its drawable shapes for hit tests.
  function syncPaperScope(item, v) {
    const paper = global.paper;
    if (!paper || typeof paper.PaperScope !== 'function') return;
    try {
      if (!v.scope) {
        v.scope = new paper.PaperScope();
        v.scope.setup(new paper.Size(1, 1));
      }
      const scope = v.scope;
      scope.activate();
      scope.project.activeLayer.removeChildren();
      drawnObjects(item.state).forEach((o) => {
        let path = null;
        if (o.kind === 'line') path = new scope.Path.Line(new scope.Point(o.x1, o.y1), new scope.Point(o.x2, o.y2));
        else if (o.kind === 'rect') path = new scope.Path.Rectangle(new scope.Rectangle(o.x, o.y, o.w, o.h));
        else if (o.kind === 'circle') path = new scope.Path.Circle(new scope.Point(o.cx, o.cy), o.r);
        else if (o.kind === 'polyline') {
          path = new scope.Path(o.points.map((p) => new scope.Point(p.x, p.y)));
          path.closed = Boolean(o.closed);
        }
        if (path) {
          path.data = { id: o.id };
          path.strokeColor = 'black';
          if (o.fill && o.fill !== 'none') path.fillColor = 'black';
        }
      });
    } catch (err) {
      v.scope = null;
    }
  }

  // paper.js comes from the vendor folder on the first box; the boxes then build their scopes.
  let paperLoad = null;
  function loadPaper() {
    if (paperLoad || global.paper || !doc || !doc.head) return;
    paperLoad = new Promise((resolve) => {
      const tag = doc.createElement('script');
      tag.src = PAPER_SRC;
      tag.onload = () => {
        (C.state.selectableItems || []).forEach((it) => { if (it.type === 'cad2d') render(it); });
        resolve(true);
      };
      tag.onerror = () => resolve(false);
      doc.head.appendChild(tag);
    });
  }

  // The object under a scene point: paper's hit test when its scope is up, else the geometry.
  function objectAt(item, x, y, tol) {
    const v = views.get(item);
    if (v && v.scope) {
      try {
        v.scope.activate();
        const hit = v.scope.project.hitTest(new v.scope.Point(x, y), { stroke: true, fill: true, tolerance: tol });
        const id = hit && hit.item && hit.item.data ? hit.item.data.id : null;
        const o = id ? item.state.objects.find((it) => it.id === id) : null;
        if (o) return o;
      } catch (err) { /* the geometry below answers */ }
    }
    return hitTest(item.state, x, y, tol);
  }

  // Screen (client) point -> scene millimetres.
  function toScene(item, clientX, clientY) {
    const v = views.get(item);
    const vw = viewOf(item);
    const r = v.svg.getBoundingClientRect();
    const scale = r.width > 0 && vw.w > 0 ? r.width / vw.w : 1;
    const lx = (clientX - r.left) / scale;
    const ly = (clientY - r.top) / scale;
    return { x: vw.cx + (lx - vw.w / 2) / vw.zoom, y: vw.cy + (ly - vw.h / 2) / vw.zoom };
  }

  // ---------------------------------------------------------------------------------------
  // Edits and their records

  function touch(item) {
    render(item);
    if (typeof C.markDirty === 'function') C.markDirty();
  }

  function push(record) {
    if (typeof C.pushUndo === 'function') C.pushUndo(record);
  }

  function addObject(item, object) {
    const o = clone(object);
    if (!o.id) o.id = newObjectId();
    if (!o.layerId) o.layerId = item.state.activeLayerId;
    item.state.objects.push(o);
    push({ type: 'cad2dAddObject', itemId: item.id, object: clone(o) });
    touch(item);
    return o;
  }

  function deleteObjects(item, ids) {
    const set = new Set(ids);
    const objects = [];
    item.state.objects.forEach((o, index) => {
      if (set.has(o.id)) objects.push(Object.assign(clone(o), { _index: index }));
    });
    if (!objects.length) return [];
    item.state.objects = item.state.objects.filter((o) => !set.has(o.id));
    const v = views.get(item);
    if (v) ids.forEach((id) => v.selection.delete(id));
    const saved = objects.map((o) => {
      const c = clone(o);
      delete c._index;
      return c;
    });
    push({ type: 'cad2dDeleteObjects', itemId: item.id, objects: saved, indices: objects.map((o) => o._index) });
    touch(item);
    return saved;
  }

  // Replaces objects by id with their new forms; one record.
  function editObjects(item, afterList) {
    const after = afterList.map(clone);
    const before = [];
    after.forEach((a) => {
      const at = item.state.objects.findIndex((o) => o.id === a.id);
      if (at >= 0) {
        before.push(clone(item.state.objects[at]));
        item.state.objects[at] = clone(a);
      }
    });
    if (!before.length || JSON.stringify(before) === JSON.stringify(after)) return false;
    push({ type: 'cad2dEditObjects', itemId: item.id, before, after: after.filter((a) => before.some((b) => b.id === a.id)) });
    touch(item);
    return true;
  }

  // The id of the layer called `name`, made (with `color`) when the box has none; no record,
  // as an empty layer changes nothing drawn. Without layers, the active layer.
  function ensureLayer(item, name, color) {
    const s = item.state;
    if (!Array.isArray(s.layers)) return s.activeLayerId || 'layer-1';
    const found = s.layers.find((l) => l && l.name === name);
    if (found) return found.id;
    let n = s.layers.length + 1;
    while (s.layers.some((l) => l.id === `layer-${n}`)) n += 1;
    const layer = { id: `layer-${n}`, name: String(name), color: typeof color === 'string' ? color : '#1f2937', visible: true, locked: false };
    s.layers.push(layer);
    if (C.cad2dUi && typeof C.cad2dUi.refresh === 'function') C.cad2dUi.refresh(item);
    return layer.id;
  }

  function replayItem(record) {
    const item = record && typeof C.findItemById === 'function' ? C.findItemById(record.itemId) : null;
    return item && item.type === 'cad2d' && isPlain(item.state) && Array.isArray(item.state.objects) ? item : null;
  }

  function removeIds(item, ids) {
    const set = new Set(ids);
    item.state.objects = item.state.objects.filter((o) => !set.has(o.id));
    const v = views.get(item);
    if (v) ids.forEach((id) => v.selection.delete(id));
  }

  function replaceAll(item, list) {
    list.forEach((o) => {
      const at = item.state.objects.findIndex((it) => it.id === o.id);
      if (at >= 0) item.state.objects[at] = clone(o);
    });
  }

  function insertAt(item, objects, indices) {
    objects.forEach((o, i) => {
      const at = Array.isArray(indices) && fin(indices[i]) ? Math.min(indices[i], item.state.objects.length) : item.state.objects.length;
      item.state.objects.splice(at, 0, clone(o));
    });
  }

  const RECORDS = {
    cad2dAddObject: {
      undo: (item, r) => removeIds(item, [r.object.id]),
      redo: (item, r) => item.state.objects.push(clone(r.object)),
    },
    cad2dDeleteObjects: {
      undo: (item, r) => insertAt(item, r.objects, r.indices),
      redo: (item, r) => removeIds(item, r.objects.map((o) => o.id)),
    },
    cad2dEditObjects: {
      undo: (item, r) => replaceAll(item, r.before),
      redo: (item, r) => replaceAll(item, r.after),
    },
  };

  Object.keys(RECORDS).forEach((type) => {
    const halves = {};
    ['undo', 'redo'].forEach((dir) => {
      halves[dir] = async (record) => {
        const item = replayItem(record);
        if (!item) return;
        RECORDS[type][dir](item, record);
        touch(item);
      };
    });
    if (typeof C.registerUndoType === 'function') C.registerUndoType(type, halves);
  });

  // ---------------------------------------------------------------------------------------
  // The item type

  function build(item, body) {
    body.classList.add('cad2d-body');
    const side = dockSide(item);
    item.inspectorDock = { side, w: PANE_W };
    const shell = doc.createElement('div');
    shell.className = `cad2d-shell cad2d-dock-${side}`;
    const toolbar = doc.createElement('div');
    toolbar.className = 'cad2d-toolbar';
    const main = doc.createElement('div');
    main.className = 'cad2d-main';
    const canvasEl = doc.createElement('div');
    canvasEl.className = 'cad2d-canvas';
    const svg = svgEl('svg', { class: 'cad2d-svg' });
    const scene = svgEl('g', { class: 'cad2d-scene' });
    const overlay = svgEl('g', { class: 'cad2d-overlay' });
    svg.appendChild(scene);
    svg.appendChild(overlay);
    canvasEl.appendChild(svg);
    const pane = doc.createElement('div');
    pane.className = 'cad2d-pane';
    if (side === 'off') pane.hidden = true;
    main.appendChild(canvasEl);
    if (side === 'left') main.insertBefore(pane, canvasEl);
    else main.appendChild(pane);
    shell.appendChild(toolbar);
    shell.appendChild(main);
    body.appendChild(shell);
    const prev = views.get(item);
    views.set(item, { svg, scene, overlay, canvasEl, toolbar, pane, scope: prev ? prev.scope : null,
      selection: prev ? prev.selection : new Set(), pose: prev ? prev.pose : null, tool: prev ? prev.tool : 'select' });
    const ui = C.cad2dUi;
    if (ui && typeof ui.install === 'function') ui.install(item, views.get(item));
    render(item);
    loadPaper();
  }

  function stopSims(item) {
    ['cad2dPhysics', 'cad2dFluid'].forEach((name) => {
      const sim = C[name];
      if (sim && typeof sim.stop === 'function') {
        try { sim.stop(item); } catch (err) { console.error(err); }
      }
    });
  }

  const api = C.duzurizuBox.defineType('cad2d', {
    fields: FIELDS,
    minSize: { w: 400, h: 300 },
    create(p) {
      const state = sanitize(p.state);
      const item = C.duzurizuBox.mount({
        type: 'cad2d', kind: 'cad2d', x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state,
        restoring: p.restoring, interior: ['.cad2d-body'], build,
        apply(it) {
          sanitize(it.state);
          render(it);
        },
      });
      item.setAfterRenderHook = (fn) => {
        if (typeof fn === 'function') afterRender.set(item, fn);
        else afterRender.delete(item);
      };
      return item;
    },
    cleanup(item) {
      stopSims(item);
      const v = views.get(item);
      if (v && v.scope) {
        try { v.scope.project.remove(); } catch (err) { /* already gone */ }
      }
      const ui = C.cad2dUi;
      if (ui && typeof ui.uninstall === 'function') ui.uninstall(item);
      views.delete(item);
    },
  });

  // Simulations end with the page.
  if (typeof C.wrap === 'function') {
    C.wrap('clearPage', (previous) => function clearPage() {
      (C.state.selectableItems || []).forEach((it) => {
        if (it.type === 'cad2d') stopSims(it);
      });
      return previous.apply(this, arguments);
    });
  }

  C.createCadBox = function createCadBox(x, y, w, h, options, id) {
    const o = isPlain(options) ? clone(options) : {};
    const base = api.normalize({});
    const state = Object.assign(base, {
      paperSize: typeof o.paperSize === 'string' ? o.paperSize : DEFAULT_ID,
      profile: typeof o.profile === 'string' ? o.profile : '',
      stage: o.stage === 'sandbox' ? 'sandbox' : 'build',
    });
    if (isPlain(o.titleBlock)) state.titleBlock = Object.assign({}, state.titleBlock, o.titleBlock);
    if (isPlain(o.grid)) state.grid = Object.assign({}, state.grid, o.grid);
    if (isPlain(o.physics)) state.physics = Object.assign({}, state.physics, o.physics);
    if (isPlain(o.fluid)) state.fluid = Object.assign({}, state.fluid, o.fluid);
    return api.make(x, y, w, h, state, id);
  };

  C.cad2d = {
    PANE_W, TOOLBAR_H, MAX_OBJECTS, MAX_POINTS,
    defaultBoxSize, centeredSpawnPos, pageFillSpawn, toolForLessonUndoRecord,
    render, viewOf, toScene, objectAt, addObject, deleteObjects, editObjects, sanitize, ensureLayer,
    viewParts: (item) => views.get(item) || null,
    selection: (item) => {
      const v = views.get(item);
      return v ? Array.from(v.selection) : [];
    },
    setSelection(item, ids) {
      const v = views.get(item);
      if (!v) return;
      v.selection = new Set(ids);
      render(item);
    },
    setPose(item, pose) {
      const v = views.get(item);
      if (!v) return;
      v.pose = pose || null;
      render(item);
    },
    // A view-only change (zoom, pan): kept in the state, no record.
    setView(item, view) {
      item.state.view = Object.assign({}, item.state.view, view);
      render(item);
      if (typeof C.markDirty === 'function') C.markDirty();
    },
    paperById: (id) => Object.assign({}, paperById(id)),
  };
})(window.Vantrel, window);
