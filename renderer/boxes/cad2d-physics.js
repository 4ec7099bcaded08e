/*
 * Rigid-body physics in the CAD box's sandbox, on the vendored planck engine: rectangles,
 * circles and closed polylines (their convex hull) are bodies; lines, open polylines and the
 * fixed ids are static; 50 scene units (millimetres) make one metre, y down. A run never
 * edits the design: bodies are drawn as poses over it and Stop drops them. Registers
 * C.cad2dPhysics (start, stop, isRunning, setConfig, getBodyState, step, loadEngine,
 * buildWorld) with at most 2,000 bodies; also module.exports of the pure world building for
 * the benchmark. Needs cad2d-core.js (C.cad2d.setPose) when it runs in the page.
 */
(function (root) {
  'use strict';

  const UNITS_PER_M = 50;
  const MAX_BODIES = 2000;
  const STEP = 1 / 60;
  const ENGINE_SRC = 'vendor/planck/planck.js';
  const fin = (v) => typeof v === 'number' && Number.isFinite(v);

  // Convex hull (monotone chain), counter-clockwise.
  function hull(points) {
    const pts = points.map((p) => ({ x: p.x, y: p.y })).sort((a, b) => (a.x - b.x) || (a.y - b.y));
    if (pts.length < 3) return pts;
    const cross = (o, a, b) => (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    const lower = [];
    pts.forEach((p) => {
      while (lower.length >= 2 && cross(lower[lower.length - 2], lower[lower.length - 1], p) <= 0) lower.pop();
      lower.push(p);
    });
    const upper = [];
    for (let i = pts.length - 1; i >= 0; i -= 1) {
      const p = pts[i];
      while (upper.length >= 2 && cross(upper[upper.length - 2], upper[upper.length - 1], p) <= 0) upper.pop();
      upper.push(p);
    }
    upper.pop();
    lower.pop();
    return lower.concat(upper);
  }

  // At most n vertices, evenly picked.
  function thin(points, n) {
    if (points.length <= n) return points;
    const out = [];
    for (let i = 0; i < n; i += 1) out.push(points[Math.floor((i * points.length) / n)]);
    return out;
  }

  // The world of a scene: {world, bodies: [{id, body, ox, oy}], staticCount}.
  function buildWorld(planck, objects, config) {
    const cfg = config && typeof config === 'object' ? config : {};
    const m = (v) => v / UNITS_PER_M;
    const world = new planck.World({ gravity: planck.Vec2(m(fin(cfg.gx) ? cfg.gx : 0), m(fin(cfg.gy) ? cfg.gy : 400)) });
    const fixed = new Set(Array.isArray(cfg.fixedIds) ? cfg.fixedIds : []);
    const scope = cfg.bodyScope === 'selected' ? new Set(Array.isArray(cfg.selectedIds) ? cfg.selectedIds : []) : null;
    const fixture = {
      density: 1, friction: 0.4,
      restitution: fin(cfg.bounce) ? Math.max(0, Math.min(1, cfg.bounce)) : 0.2,
      filterGroupIndex: cfg.collide === false ? -1 : 0,
    };
    const damping = fin(cfg.drag) ? Math.max(0, cfg.drag) : 0;
    const bodies = [];
    const byId = new Map();
    let staticCount = 0;
    const ground = world.createBody();

    (Array.isArray(objects) ? objects : []).forEach((o) => {
      if (!o || typeof o !== 'object') return;
      const closedPoly = o.kind === 'polyline' && o.closed && Array.isArray(o.points) && o.points.length >= 3;
      const solid = o.kind === 'rect' || o.kind === 'circle' || closedPoly;
      const dynamic = solid && !fixed.has(o.id) && (!scope || scope.has(o.id)) && bodies.length < MAX_BODIES;
      if (o.kind === 'line' && [o.x1, o.y1, o.x2, o.y2].every(fin)) {
        ground.createFixture(planck.Edge(planck.Vec2(m(o.x1), m(o.y1)), planck.Vec2(m(o.x2), m(o.y2))), { friction: 0.6 });
        staticCount += 1;
        return;
      }
      if (o.kind === 'polyline' && !o.closed && Array.isArray(o.points) && o.points.length >= 2) {
        const pts = o.points.filter((p) => p && fin(p.x) && fin(p.y)).map((p) => planck.Vec2(m(p.x), m(p.y)));
        if (pts.length >= 2) ground.createFixture(planck.Chain(pts, false), { friction: 0.6 });
        staticCount += 1;
        return;
      }
      if (!solid || (scope && !scope.has(o.id) && !fixed.has(o.id))) return;
      let cx;
      let cy;
      let shape;
      if (o.kind === 'rect') {
        if (![o.x, o.y, o.w, o.h].every(fin) || o.w <= 0 || o.h <= 0) return;
        cx = o.x + o.w / 2;
        cy = o.y + o.h / 2;
        shape = planck.Box(m(o.w / 2), m(o.h / 2));
      } else if (o.kind === 'circle') {
        if (![o.cx, o.cy, o.r].every(fin) || o.r <= 0) return;
        cx = o.cx;
        cy = o.cy;
        shape = planck.Circle(m(o.r));
      } else {
        const h = thin(hull(o.points.filter((p) => p && fin(p.x) && fin(p.y))), 8);
        if (h.length < 3) return;
        cx = h.reduce((a, p) => a + p.x, 0) / h.length;
        cy = h.reduce((a, p) => a + p.y, 0) / h.length;
        shape = planck.Polygon(h.map((p) => planck.Vec2(m(p.x - cx), m(p.y - cy))));
      }
      const body = world.createBody({ type: dynamic ? 'dynamic' : 'static', position: planck.Vec2(m(cx), m(cy)),
        linearDamping: damping, angularDamping: damping });
      body.createFixture(shape, fixture);
      if (dynamic) {
        const rec = { id: o.id, body, ox: cx, oy: cy };
        bodies.push(rec);
        byId.set(o.id, body);
      } else {
        byId.set(o.id, body);
        staticCount += 1;
      }
    });

    if (cfg.bounds) {
      const a = cfg.arena && [cfg.arena.x, cfg.arena.y, cfg.arena.w, cfg.arena.h].every(fin) ? cfg.arena : null;
      if (a) {
        const c = [[a.x, a.y], [a.x + a.w, a.y], [a.x + a.w, a.y + a.h], [a.x, a.y + a.h]].map(([x, y]) => planck.Vec2(m(x), m(y)));
        ground.createFixture(planck.Chain(c, true), { friction: 0.4 });
      }
    }
    (Array.isArray(cfg.springs) ? cfg.springs : []).forEach((sp) => {
      const a = byId.get(sp && sp.a);
      const b = byId.get(sp && sp.b);
      if (!a || !b) return;
      world.createJoint(planck.DistanceJoint({ frequencyHz: fin(sp.k) ? sp.k : 2, dampingRatio: 0.3,
        length: fin(sp.length) ? m(sp.length) : undefined }, a, b, a.getPosition(), b.getPosition()));
    });
    return { world, bodies, staticCount, attractors: Array.isArray(cfg.attractors) ? cfg.attractors : [] };
  }

  function stepWorld(sim, dt) {
    const m = (v) => v / UNITS_PER_M;
    sim.attractors.forEach((at) => {
      if (!at || !fin(at.x) || !fin(at.y)) return;
      const strength = fin(at.strength) ? at.strength : 100;
      sim.bodies.forEach(({ body }) => {
        const p = body.getPosition();
        const dx = m(at.x) - p.x;
        const dy = m(at.y) - p.y;
        const d2 = Math.max(0.01, dx * dx + dy * dy);
        const f = (m(strength) * body.getMass()) / d2;
        const d = Math.sqrt(d2);
        body.applyForceToCenter({ x: (f * dx) / d, y: (f * dy) / d }, true);
      });
    });
    sim.world.step(dt, 8, 3);
  }

  function bodyState(sim) {
    return sim.bodies.map(({ id, body }) => {
      const p = body.getPosition();
      const v = body.getLinearVelocity();
      return { id, x: p.x * UNITS_PER_M, y: p.y * UNITS_PER_M, angle: body.getAngle(), vx: v.x * UNITS_PER_M, vy: v.y * UNITS_PER_M };
    });
  }

  const pure = { buildWorld, stepWorld, bodyState, hull, UNITS_PER_M, MAX_BODIES };
  if (typeof module !== 'undefined' && module.exports) module.exports = pure;
  const C = root && root.Vantrel;
  if (!C) return;
  const global = root;

  // ---------------------------------------------------------------------------------------
  // In the page

  const sims = new Map(); // item id -> sim
  let loading = null;

  function engine() {
    return global.planck && typeof global.planck.World === 'function' ? global.planck : null;
  }

  function loadEngine() {
    if (engine()) return Promise.resolve(engine());
    if (loading) return loading;
    loading = new Promise((resolve, reject) => {
      const s = global.document.createElement('script');
      s.src = ENGINE_SRC;
      s.onload = () => (engine() ? resolve(engine()) : reject(new Error('Physics engine unavailable')));
      s.onerror = () => reject(new Error('Physics engine unavailable'));
      global.document.head.appendChild(s);
    }).catch((err) => {
      loading = null;
      throw err;
    });
    return loading;
  }

  function pose(sim) {
    const out = {};
    bodyState(sim).forEach((b, i) => {
      const rec = sim.bodies[i];
      out[b.id] = { dx: b.x - rec.ox, dy: b.y - rec.oy, angle: b.angle, ox: rec.ox, oy: rec.oy };
    });
    return out;
  }

  function draw(item, sim) {
    if (C.cad2d && typeof C.cad2d.setPose === 'function') C.cad2d.setPose(item, pose(sim));
  }

  function loop(item, sim) {
    if (sims.get(item.id) !== sim || sim.manual) return;
    const now = global.performance ? global.performance.now() : Date.now();
    const elapsed = Math.min(0.1, Math.max(0, (now - sim.last) / 1000));
    sim.last = now;
    sim.acc += elapsed;
    while (sim.acc >= STEP) {
      stepWorld(sim, STEP);
      sim.acc -= STEP;
    }
    draw(item, sim);
    sim.frame = global.requestAnimationFrame(() => loop(item, sim));
  }

  function begin(item, planck, config) {
    stop(item);
    const cfg = Object.assign({}, config);
    if (cfg.bodyScope === 'selected' && C.cad2d) cfg.selectedIds = C.cad2d.selection(item);
    if (cfg.bounds && !cfg.arena && C.cad2d) {
      const p = C.cad2d.paperById(item.state.paperSize);
      cfg.arena = { x: -p.w / 2, y: -p.h / 2, w: p.w, h: p.h };
    }
    const objects = (C.cad2dTools ? C.cad2dTools.drawnObjects(item.state) : item.state.objects);
    const sim = buildWorld(planck, objects, cfg);
    sim.manual = cfg.clock === 'manual';
    sim.acc = 0;
    sim.last = global.performance ? global.performance.now() : Date.now();
    sims.set(item.id, sim);
    draw(item, sim);
    if (!sim.manual) sim.frame = global.requestAnimationFrame(() => loop(item, sim));
    if (C.cad2dUi) C.cad2dUi.refresh(item);
    return true;
  }

  // Starts at once when the engine is loaded, else after loading it (a promise).
  function start(item, config) {
    if (!item || item.type !== 'cad2d') return false;
    const planck = engine();
    if (planck) return begin(item, planck, config);
    return loadEngine().then((p) => begin(item, p, config));
  }

  function stop(item) {
    const sim = item ? sims.get(item.id) : null;
    if (!sim) return;
    sims.delete(item.id);
    if (sim.frame) global.cancelAnimationFrame(sim.frame);
    if (C.cad2d && typeof C.cad2d.setPose === 'function' && C.findItemById(item.id)) C.cad2d.setPose(item, null);
    if (C.cad2dUi) C.cad2dUi.refresh(item);
  }

  C.cad2dPhysics = {
    start,
    stop,
    loadEngine,
    buildWorld,
    isRunning: (item) => Boolean(item && sims.has(item.id)),
    setConfig(item, cfg) {
      const sim = item ? sims.get(item.id) : null;
      if (!sim || !cfg) return;
      if (fin(cfg.gy) || fin(cfg.gx)) {
        const g = sim.world.getGravity();
        sim.world.setGravity({ x: fin(cfg.gx) ? cfg.gx / UNITS_PER_M : g.x, y: fin(cfg.gy) ? cfg.gy / UNITS_PER_M : g.y });
        sim.bodies.forEach(({ body }) => body.setAwake(true));
      }
      if (fin(cfg.drag)) sim.bodies.forEach(({ body }) => {
        body.setLinearDamping(Math.max(0, cfg.drag));
        body.setAngularDamping(Math.max(0, cfg.drag));
      });
    },
    getBodyState: (item) => {
      const sim = item ? sims.get(item.id) : null;
      return sim ? bodyState(sim) : [];
    },
    // Steps a running simulation by n fixed steps (a manual clock) and draws it.
    step(item, n, dt) {
      const sim = item ? sims.get(item.id) : null;
      if (!sim) return;
      for (let i = 0; i < (n || 1); i += 1) stepWorld(sim, dt || STEP);
      draw(item, sim);
    },
  };
})(typeof window !== 'undefined' ? window : globalThis);
