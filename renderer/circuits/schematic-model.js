/*
 * The schematic's pure model: C.schematicTools with the part kinds and their one pin table
 * (scene units, 1 unit = 0.254 mm, y down; every exporter derives its pins from this table),
 * records for components, wires and labels, geometry helpers, net grouping (computeNets),
 * junction points, grid snapping and an orthogonal wire tidier.
 *
 * Nets are found by union-find over quantised points (half units): pins, wire vertices and
 * floating labels at one point join; a wire vertex anchored to a pin joins that pin wherever
 * the part has moved; a wire or pin ending on the inside of another wire's segment joins it;
 * labels with equal text join (across sheets only with `crossSheet`). A net's id is stable
 * across edits: "n:" + its smallest pin key, else "w:" + its smallest wire id.
 * Needs nothing; under node the functions are exported.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const PASSIVE2 = [['1', -20, 0, 'passive'], ['2', 20, 0, 'passive']];
  const TRANSISTOR = (c, b, e) => [[c, 10, -20, 'passive'], [b, -20, 0, 'in'], [e, 10, 20, 'passive']];
  const pins = (rows) => rows.map(([name, x, y, direction]) => ({ name, x, y, direction }));
  const box = (x, y, w, h) => ({ x, y, w, h });

  // kind -> pins, body bounds (local units), designator prefix, default value
  const KINDS = {
    resistor: { pins: PASSIVE2, bounds: box(-20, -6, 40, 12), prefix: 'R', value: '1k' },
    potentiometer: {
      pins: PASSIVE2.concat([['W', 0, 20, 'passive']]), bounds: box(-20, -6, 40, 26), prefix: 'RV', value: '10k',
    },
    capacitor: { pins: PASSIVE2, bounds: box(-20, -10, 40, 20), prefix: 'C', value: '100n' },
    battery: { pins: PASSIVE2, bounds: box(-20, -12, 40, 24), prefix: 'BT', value: '9V' },
    ground: { pins: [['1', 0, 0, 'power-in']], bounds: box(-10, 0, 20, 14), prefix: '#PWR', value: 'GND' },
    vcc: { pins: [['1', 0, 0, 'power-out']], bounds: box(-10, -14, 20, 14), prefix: '#PWR', value: '+5V' },
    555: {
      pins: [['GND', -35, -15, 'power-in'], ['TRIG', -35, -5, 'in'], ['OUT', -35, 5, 'out'],
        ['RST', -35, 15, 'in'], ['CTRL', 35, 15, 'in'], ['THR', 35, 5, 'in'],
        ['DIS', 35, -5, 'open-collector'], ['VCC', 35, -15, 'power-in']],
      bounds: box(-30, -25, 60, 50), prefix: 'U', value: 'NE555',
    },
    opamp: {
      pins: [['in+', -25, -10, 'in'], ['in-', -25, 10, 'in'], ['out', 25, 0, 'out'],
        ['V+', 0, -22, 'power-in'], ['V-', 0, 22, 'power-in']],
      bounds: box(-20, -20, 40, 40), prefix: 'U', value: null,
    },
    npn: { pins: TRANSISTOR('C', 'B', 'E'), bounds: box(-12, -16, 26, 32), prefix: 'Q', value: null },
    pnp: { pins: TRANSISTOR('C', 'B', 'E'), bounds: box(-12, -16, 26, 32), prefix: 'Q', value: null },
    nmos: { pins: TRANSISTOR('D', 'G', 'S'), bounds: box(-12, -16, 26, 32), prefix: 'Q', value: null },
    pmos: { pins: TRANSISTOR('D', 'G', 'S'), bounds: box(-12, -16, 26, 32), prefix: 'Q', value: null },
    njfet: { pins: TRANSISTOR('D', 'G', 'S'), bounds: box(-12, -16, 26, 32), prefix: 'J', value: null },
    pjfet: { pins: TRANSISTOR('D', 'G', 'S'), bounds: box(-12, -16, 26, 32), prefix: 'J', value: null },
    vregpos: {
      pins: [['VIN', -20, 0, 'in'], ['GND', 0, 18, 'passive'], ['VOUT', 20, 0, 'out']],
      bounds: box(-16, -10, 32, 24), prefix: 'U', value: null,
    },
    vregneg: {
      pins: [['VIN', -20, 0, 'in'], ['GND', 0, 18, 'passive'], ['VOUT', 20, 0, 'out']],
      bounds: box(-16, -10, 32, 24), prefix: 'U', value: null,
    },
    diode: { pins: [['A', -20, 0, 'passive'], ['K', 20, 0, 'passive']], bounds: box(-20, -8, 40, 16), prefix: 'D', value: null },
    inductor: { pins: PASSIVE2, bounds: box(-20, -6, 40, 12), prefix: 'L', value: '10m' },
  };

  const COMPONENT_KINDS = ['resistor', 'potentiometer', 'capacitor', 'battery', 'ground', 'vcc', '555',
    'opamp', 'npn', 'pnp', 'nmos', 'pmos', 'njfet', 'pjfet', 'vregpos', 'vregneg', 'diode', 'inductor'];

  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const finite = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
  const clone = (v) => JSON.parse(JSON.stringify(v));

  function getKindDef(kind) {
    if (typeof kind !== 'string' || !has(KINDS, kind)) return null;
    const k = KINDS[kind];
    return { kind, pins: pins(k.pins), bounds: Object.assign({}, k.bounds), prefix: k.prefix, defaultValue: k.value };
  }

  let seq = 0;
  function newId(prefix) {
    seq += 1;
    return `${prefix}_${Date.now().toString(36)}${Math.floor(Math.random() * 1296).toString(36)}_${seq}`;
  }

  // ---------------------------------------------------------------------------------------
  // Geometry

  function normalizeRotation(deg) {
    const d = Math.round(finite(Number(deg), 0) / 90) * 90;
    return ((d % 360) + 360) % 360;
  }

  // Quarter turns in a y-down plane: 90 maps (x, y) to (-y, x).
  function rotatePoint(p, deg) {
    const x = finite(p && p.x, 0);
    const y = finite(p && p.y, 0);
    switch (normalizeRotation(deg)) {
      case 90: return { x: -y || 0, y: x };
      case 180: return { x: -x || 0, y: -y || 0 };
      case 270: return { x: y, y: -x || 0 };
      default: return { x, y };
    }
  }

  function rotateAboutPivot(p, pivot, deg) {
    const r = rotatePoint({ x: p.x - pivot.x, y: p.y - pivot.y }, deg);
    return { x: r.x + pivot.x, y: r.y + pivot.y };
  }

  // A local point of a component in scene coordinates: mirrored first, then turned.
  function toWorld(c, p) {
    const local = { x: c.flip ? -p.x : p.x, y: p.y };
    const r = rotatePoint(local, c.rotation);
    return { x: r.x + finite(c.x, 0), y: r.y + finite(c.y, 0) };
  }

  function componentPinsWorld(c) {
    const def = c ? KINDS[c.kind] : null;
    if (!def || !has(KINDS, c.kind)) return [];
    return def.pins.map(([name, x, y]) => Object.assign({ name }, toWorld(c, { x, y })));
  }

  function componentBoundsWorld(c) {
    const def = c && has(KINDS, c.kind) ? KINDS[c.kind] : null;
    if (!def) return null;
    const b = def.bounds;
    const pts = [[b.x, b.y], [b.x + b.w, b.y], [b.x, b.y + b.h], [b.x + b.w, b.y + b.h]].map(([x, y]) => toWorld(c, { x, y }));
    const xs = pts.map((p) => p.x);
    const ys = pts.map((p) => p.y);
    const x = Math.min.apply(null, xs);
    const y = Math.min.apply(null, ys);
    return { x, y, w: Math.max.apply(null, xs) - x, h: Math.max.apply(null, ys) - y };
  }

  function pointOnWireAtT01(wire, t) {
    const v = wire && Array.isArray(wire.vertices) ? wire.vertices : [];
    if (!v.length) return null;
    if (v.length === 1) return { x: v[0].x, y: v[0].y };
    const lens = [];
    let total = 0;
    for (let i = 1; i < v.length; i += 1) {
      const l = Math.hypot(v[i].x - v[i - 1].x, v[i].y - v[i - 1].y);
      lens.push(l);
      total += l;
    }
    let d = Math.min(1, Math.max(0, finite(Number(t), 0))) * total;
    for (let i = 0; i < lens.length; i += 1) {
      if (d <= lens[i] || i === lens.length - 1) {
        const f = lens[i] > 0 ? Math.min(1, d / lens[i]) : 0;
        return { x: v[i].x + (v[i + 1].x - v[i].x) * f, y: v[i].y + (v[i + 1].y - v[i].y) * f };
      }
      d -= lens[i];
    }
    return { x: v[v.length - 1].x, y: v[v.length - 1].y };
  }

  // ---------------------------------------------------------------------------------------
  // Records

  const text = (v) => (v === null || v === undefined ? null : String(v));

  function makeComponent(kind, x, y, opts) {
    if (!has(KINDS, kind)) return null;
    const o = isPlain(opts) ? opts : {};
    const c = {
      id: typeof o.id === 'string' && o.id ? o.id : newId('c'),
      kind,
      x: finite(Number(x), 0),
      y: finite(Number(y), 0),
      rotation: normalizeRotation(o.rotation),
      flip: Boolean(o.flip),
      refdes: has(o, 'refdes') ? text(o.refdes) : null,
      value: has(o, 'value') ? text(o.value) : KINDS[kind].value,
      sheetId: typeof o.sheetId === 'string' ? o.sheetId : null,
      color: typeof o.color === 'string' && o.color ? o.color : 'BySheet',
      refdesOffsetX: finite(o.refdesOffsetX, 0),
      refdesOffsetY: finite(o.refdesOffsetY, 0),
      refdesScale: finite(o.refdesScale, 1),
      valueOffsetX: finite(o.valueOffsetX, 0),
      valueOffsetY: finite(o.valueOffsetY, 0),
      valueScale: finite(o.valueScale, 1),
    };
    if (typeof o.modelToken === 'string' && o.modelToken.trim()) c.modelToken = o.modelToken.trim();
    ['fromTemplate', 'templateRef', 'lessonGroupId'].forEach((k) => {
      if (has(o, k) && o[k] !== undefined) c[k] = clone(o[k]);
    });
    if (kind === 'potentiometer') {
      c.wiper = Math.min(1, Math.max(0, finite(o.wiper, 0.5)));
      c.taper = o.taper === 'audio' ? 'audio' : 'lin';
    }
    return c;
  }

  function makeAnchor(a) {
    return isPlain(a) && typeof a.componentId === 'string' && typeof a.pinName === 'string'
      ? { componentId: a.componentId, pinName: a.pinName } : null;
  }

  function makeWire(vertices, opts) {
    if (!Array.isArray(vertices) || vertices.length < 2) return null;
    const vs = [];
    for (const p of vertices) {
      if (!isPlain(p) || !Number.isFinite(Number(p.x)) || !Number.isFinite(Number(p.y))) return null;
      vs.push({ x: Number(p.x), y: Number(p.y), anchor: makeAnchor(p.anchor) });
    }
    const o = isPlain(opts) ? opts : {};
    const w = { id: typeof o.id === 'string' && o.id ? o.id : newId('w'), vertices: vs,
      sheetId: typeof o.sheetId === 'string' ? o.sheetId : null };
    if (o.valueSlide) w.valueSlide = true;
    return w;
  }

  const LABEL_KINDS = ['pin', 'wire', 'floating'];

  function makeLabel(kind, txt, anchor, opts) {
    if (LABEL_KINDS.indexOf(kind) < 0 || typeof txt !== 'string' || !txt.trim()) return null;
    const o = isPlain(opts) ? opts : {};
    let a = null;
    if (kind === 'pin') {
      a = makeAnchor(anchor);
      if (!a) return null;
    } else if (kind === 'wire') {
      if (!isPlain(anchor) || typeof anchor.wireId !== 'string') return null;
      a = { wireId: anchor.wireId, t01: Math.min(1, Math.max(0, finite(Number(anchor.t01), 0.5))) };
    }
    return {
      id: typeof o.id === 'string' && o.id ? o.id : newId('l'),
      kind,
      text: txt.trim(),
      anchor: a,
      x: finite(Number(o.x), 0),
      y: finite(Number(o.y), 0),
      offsetX: finite(o.offsetX, 0),
      offsetY: finite(o.offsetY, 0),
      rotation: normalizeRotation(o.rotation),
      sheetId: typeof o.sheetId === 'string' ? o.sheetId : null,
    };
  }

  function cloneComponent(c) {
    return isPlain(c) && has(KINDS, c.kind) && typeof c.id === 'string' ? clone(c) : null;
  }
  function cloneWire(w) {
    return isPlain(w) && typeof w.id === 'string' && Array.isArray(w.vertices) ? clone(w) : null;
  }
  function cloneLabel(l) {
    return isPlain(l) && typeof l.id === 'string' && typeof l.text === 'string' ? clone(l) : null;
  }

  function snapSceneGeometry(scene, step) {
    const s = finite(Number(step), 0) > 0 ? Number(step) : 5;
    const snap = (v) => Math.round(finite(v, 0) / s) * s;
    const sc = isPlain(scene) ? scene : {};
    (Array.isArray(sc.components) ? sc.components : []).forEach((c) => {
      if (!isPlain(c)) return;
      c.x = snap(c.x);
      c.y = snap(c.y);
    });
    (Array.isArray(sc.wires) ? sc.wires : []).forEach((w) => {
      (w && Array.isArray(w.vertices) ? w.vertices : []).forEach((v) => {
        if (!isPlain(v)) return;
        v.x = snap(v.x);
        v.y = snap(v.y);
      });
    });
    return sc;
  }

  // ---------------------------------------------------------------------------------------
  // Nets

  const qkey = (x, y) => `${Math.round(x * 2)},${Math.round(y * 2)}`;

  function makeUnion() {
    const parent = [];
    const find = (i) => {
      let r = i;
      while (parent[r] !== r) r = parent[r];
      while (parent[i] !== r) {
        const n = parent[i];
        parent[i] = r;
        i = n;
      }
      return r;
    };
    return {
      add() { parent.push(parent.length); return parent.length - 1; },
      find,
      union(a, b) {
        const ra = find(a);
        const rb = find(b);
        if (ra !== rb) parent[Math.max(ra, rb)] = Math.min(ra, rb);
      },
    };
  }

  // Segments bucketed in square cells, so a point finds the segments through its cell.
  const CELL = 40;
  function segmentIndex() {
    const cells = new Map();
    return {
      add(a, b, node) {
        const x0 = Math.floor(Math.min(a.x, b.x) / CELL);
        const x1 = Math.floor(Math.max(a.x, b.x) / CELL);
        const y0 = Math.floor(Math.min(a.y, b.y) / CELL);
        const y1 = Math.floor(Math.max(a.y, b.y) / CELL);
        if ((x1 - x0 + 1) * (y1 - y0 + 1) > 4096) return;
        for (let cx = x0; cx <= x1; cx += 1) {
          for (let cy = y0; cy <= y1; cy += 1) {
            const k = `${cx},${cy}`;
            if (!cells.has(k)) cells.set(k, []);
            cells.get(k).push({ a, b, node });
          }
        }
      },
      at(p) { return cells.get(`${Math.floor(p.x / CELL)},${Math.floor(p.y / CELL)}`) || []; },
    };
  }

  // Whether p lies on segment a-b (within a quarter unit), ends excluded.
  function onSegmentInside(p, a, b) {
    const dx = b.x - a.x;
    const dy = b.y - a.y;
    const len2 = dx * dx + dy * dy;
    if (len2 === 0) return false;
    const t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2;
    if (t <= 0 || t >= 1) return false;
    const cx = a.x + t * dx - p.x;
    const cy = a.y + t * dy - p.y;
    return cx * cx + cy * cy <= 0.0625 && qkey(p.x, p.y) !== qkey(a.x, a.y) && qkey(p.x, p.y) !== qkey(b.x, b.y);
  }

  function computeNets(scene, opts) {
    const sc = isPlain(scene) ? scene : {};
    const crossSheet = Boolean(opts && opts.crossSheet);
    const components = (Array.isArray(sc.components) ? sc.components : []).filter((c) => isPlain(c) && has(KINDS, c.kind));
    const wires = (Array.isArray(sc.wires) ? sc.wires : []).filter((w) => isPlain(w) && !w.valueSlide
      && Array.isArray(w.vertices) && w.vertices.length > 0);
    const labels = (Array.isArray(sc.labels) ? sc.labels : []).filter((l) => isPlain(l) && typeof l.text === 'string' && l.text.trim());
    const uf = makeUnion();
    const nodes = []; // {kind: 'pin'|'wire'|'label', ref, key, sheetId}
    const atPoint = new Map();
    const pinNode = new Map();
    const wireNode = new Map();
    const compById = new Map();
    const addNode = (n) => { nodes.push(n); return uf.add(); };
    const touch = (x, y, node) => {
      const k = qkey(x, y);
      if (atPoint.has(k)) uf.union(atPoint.get(k), node);
      else atPoint.set(k, node);
    };
    const points = []; // points that may end on another wire's segment: {p, node}
    components.forEach((c) => {
      compById.set(c.id, c);
      componentPinsWorld(c).forEach((p) => {
        const key = `${c.id}:${p.name}`;
        const n = addNode({ kind: 'pin', ref: { componentId: c.id, pinName: p.name }, key, sheetId: c.sheetId || null, comp: c });
        pinNode.set(key, n);
        touch(p.x, p.y, n);
        points.push({ p, node: n });
      });
    });
    const segs = segmentIndex();
    wires.forEach((w) => {
      const n = addNode({ kind: 'wire', ref: w.id, key: w.id, sheetId: w.sheetId || null });
      wireNode.set(w.id, n);
      const vs = w.vertices.filter((v) => isPlain(v) && Number.isFinite(v.x) && Number.isFinite(v.y));
      vs.forEach((v, i) => {
        touch(v.x, v.y, n);
        if (i > 0) segs.add(vs[i - 1], v, n);
        if (i === 0 || i === vs.length - 1) points.push({ p: v, node: n });
      });
    });
    wires.forEach((w) => {
      w.vertices.forEach((v) => {
        const a = v && v.anchor;
        if (a && pinNode.has(`${a.componentId}:${a.pinName}`)) uf.union(wireNode.get(w.id), pinNode.get(`${a.componentId}:${a.pinName}`));
      });
    });
    points.forEach(({ p, node }) => {
      segs.at(p).forEach((s) => {
        if (s.node !== node && onSegmentInside(p, s.a, s.b)) uf.union(node, s.node);
      });
    });
    const labelNode = new Map();
    const byText = new Map();
    labels.forEach((l) => {
      const n = addNode({ kind: 'label', ref: l, key: l.id, sheetId: l.sheetId || null });
      labelNode.set(l.id, n);
      const a = l.anchor;
      if (l.kind === 'pin' && a && pinNode.has(`${a.componentId}:${a.pinName}`)) uf.union(n, pinNode.get(`${a.componentId}:${a.pinName}`));
      else if (l.kind === 'wire' && a && wireNode.has(a.wireId)) uf.union(n, wireNode.get(a.wireId));
      else if (l.kind === 'floating') touch(finite(l.x, 0), finite(l.y, 0), n);
      const tk = `${crossSheet ? '' : (l.sheetId || '')}\u0000${l.text.trim()}`;
      if (byText.has(tk)) uf.union(byText.get(tk), n);
      else byText.set(tk, n);
    });
    // Gather the groups.
    const groups = new Map();
    nodes.forEach((nd, i) => {
      const r = uf.find(i);
      if (!groups.has(r)) groups.set(r, { pins: [], wires: [], labels: [], sheets: [] });
      const g = groups.get(r);
      if (nd.kind === 'pin') g.pins.push(nd);
      else if (nd.kind === 'wire') g.wires.push(nd);
      else g.labels.push(nd.ref);
      const sid = nd.sheetId || null;
      if (g.sheets.length < 8 ? g.sheets.indexOf(sid) < 0 : !g.sheetSet.has(sid)) {
        g.sheets.push(sid);
        if (g.sheets.length >= 8) g.sheetSet = new Set(g.sheets);
      } else if (g.sheetSet) g.sheetSet.add(sid);
    });
    const nets = [];
    groups.forEach((g) => {
      if (!g.pins.length && !g.wires.length) return;
      const byKey = (a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0);
      g.pins.sort(byKey);
      const pinKeys = g.pins.map((p) => p.key);
      const wireIds = g.wires.map((w) => w.key).sort();
      const id = pinKeys.length ? `n:${pinKeys[0]}` : `w:${wireIds[0]}`;
      const sortedLabels = g.labels.slice().sort((a, b) => finite(a.y, 0) - finite(b.y, 0) || finite(a.x, 0) - finite(b.x, 0)
        || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
      const seenTexts = new Set();
      const labelTexts = [];
      sortedLabels.forEach((l) => {
        const t = l.text.trim();
        if (!seenTexts.has(t)) {
          seenTexts.add(t);
          labelTexts.push(t);
        }
      });
      let name = labelTexts[0] || null;
      if (!name) {
        const supply = g.pins.find((p) => p.comp.kind === 'vcc');
        const ground = g.pins.find((p) => p.comp.kind === 'ground');
        if (supply) name = supply.comp.value && String(supply.comp.value).trim() ? String(supply.comp.value).trim() : '+5V';
        else if (ground) name = 'GND';
      }
      nets.push({
        id, name, sheetId: g.sheets[0], sheetIds: g.sheets.slice(),
        pins: g.pins.map((p) => ({ componentId: p.ref.componentId, pinName: p.ref.pinName })),
        wireIds, labelIds: sortedLabels.map((l) => l.id), labelTexts, hasNameConflict: labelTexts.length > 1,
      });
    });
    nets.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    let k = 0;
    const netByPinKey = {};
    const netByWireId = {};
    const netByLabelId = {};
    nets.forEach((n) => {
      if (!n.name) {
        k += 1;
        n.name = `N${k}`;
      }
      n.pins.forEach((p) => { netByPinKey[`${p.componentId}:${p.pinName}`] = n.id; });
      n.wireIds.forEach((w) => { netByWireId[w] = n.id; });
      n.labelIds.forEach((l) => { netByLabelId[l] = n.id; });
    });
    return { nets, netByPinKey, netByWireId, netByLabelId };
  }

  function computeJunctionPoints(wires) {
    const list = (Array.isArray(wires) ? wires : []).filter((w) => isPlain(w) && Array.isArray(w.vertices) && w.vertices.length);
    const ends = new Map();
    const inner = new Map(); // key -> set of wire indices with an inner vertex there
    const any = new Map(); // key -> set of wire indices with any vertex there
    const pos = new Map();
    list.forEach((w, wi) => {
      w.vertices.forEach((v, i) => {
        const k = qkey(v.x, v.y);
        pos.set(k, { x: Math.round(v.x * 2) / 2, y: Math.round(v.y * 2) / 2 });
        if (!any.has(k)) any.set(k, new Set());
        any.get(k).add(wi);
        if (i === 0 || i === w.vertices.length - 1) ends.set(k, (ends.get(k) || 0) + 1);
        else {
          if (!inner.has(k)) inner.set(k, new Set());
          inner.get(k).add(wi);
        }
      });
    });
    const out = [];
    pos.forEach((p, k) => {
      const byEnds = (ends.get(k) || 0) >= 3;
      const byInner = inner.has(k) && any.get(k).size > 1;
      if (byEnds || byInner) out.push(p);
    });
    return out;
  }

  // ---------------------------------------------------------------------------------------
  // Tidying a wire: an L or Z route from its first to its last vertex around part bodies.

  function segmentHitsBox(a, b, r) {
    const minX = Math.min(a.x, b.x);
    const maxX = Math.max(a.x, b.x);
    const minY = Math.min(a.y, b.y);
    const maxY = Math.max(a.y, b.y);
    return maxX > r.x && minX < r.x + r.w && maxY > r.y && minY < r.y + r.h;
  }

  function tidyWire(wire, opts) {
    const w = cloneWire(wire);
    if (!w || w.vertices.length < 2) return { wire: w, degenerate: true };
    const o = isPlain(opts) ? opts : {};
    const g = finite(Number(o.gridSize), 5) > 0 ? Number(o.gridSize) : 5;
    const first = w.vertices[0];
    const last = w.vertices[w.vertices.length - 1];
    if (qkey(first.x, first.y) === qkey(last.x, last.y)) return { wire: w, degenerate: true };
    const boxes = (Array.isArray(o.components) ? o.components : []).map(componentBoundsWorld).filter(Boolean)
      .map((r) => ({ x: r.x + 0.5, y: r.y + 0.5, w: Math.max(0, r.w - 1), h: Math.max(0, r.h - 1) }));
    const clear = (pts) => pts.every((p, i) => i === 0 || boxes.every((r) => !segmentHitsBox(pts[i - 1], p, r)));
    const snap = (v) => Math.round(v / g) * g;
    const candidates = [];
    if (first.x === last.x || first.y === last.y) candidates.push([first, last]);
    candidates.push([first, { x: last.x, y: first.y }, last]);
    candidates.push([first, { x: first.x, y: last.y }, last]);
    const midX = snap((first.x + last.x) / 2);
    const midY = snap((first.y + last.y) / 2);
    candidates.push([first, { x: midX, y: first.y }, { x: midX, y: last.y }, last]);
    candidates.push([first, { x: first.x, y: midY }, { x: last.x, y: midY }, last]);
    // Z routes pushed out past the boxes in the way.
    boxes.forEach((r) => {
      [r.x - g, r.x + r.w + g].forEach((x) => candidates.push([first, { x: snap(x), y: first.y }, { x: snap(x), y: last.y }, last]));
      [r.y - g, r.y + r.h + g].forEach((y) => candidates.push([first, { x: first.x, y: snap(y) }, { x: last.x, y: snap(y) }, last]));
    });
    const chosen = candidates.find(clear) || candidates[1];
    const vs = [];
    chosen.forEach((p, i) => {
      const prev = vs[vs.length - 1];
      if (prev && prev.x === p.x && prev.y === p.y) return;
      vs.push({ x: p.x, y: p.y, anchor: i === 0 ? first.anchor || null : i === chosen.length - 1 ? last.anchor || null : null });
    });
    w.vertices = vs;
    return { wire: w, degenerate: vs.length < 2 };
  }

  const api = {
    COMPONENT_KINDS: COMPONENT_KINDS.slice(),
    getKindDef,
    makeComponent,
    componentPinsWorld,
    componentBoundsWorld,
    makeWire,
    tidyWire,
    makeLabel,
    snapSceneGeometry,
    computeNets,
    computeJunctionPoints,
    normalizeRotation,
    rotatePoint,
    rotateAboutPivot,
    pointOnWireAtT01,
    cloneComponent,
    cloneWire,
    cloneLabel,
  };

  C.schematicTools = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
