/*
 * Fluids on the stable-fluids grid (fluid-solver.js): C.cad2dFluid (start, stop, isRunning,
 * setFluidConfig, step) runs air over a CAD box's sheet with its objects as obstacles, blowing
 * from the left in "plan" and lifting warm smoke in "elevation"; and two boxes of their own,
 * `fluidsim` (C.createFluidSim: smoke stirred by the pointer) and `windtunnel`
 * (C.createWindTunnel: inflow past obstacles a click or drag adds). Every simulation stops when
 * its box goes and when the page is cleared. Needs fluid-solver.js, duzurizu-box.js and
 * cad2d-core.js.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const fin = (v) => typeof v === 'number' && Number.isFinite(v);
  const running = new Map(); // key -> {solver, frame, ...}

  function context2d(canvas) {
    try {
      return typeof canvas.getContext === 'function' ? canvas.getContext('2d') : null;
    } catch (err) {
      return null;
    }
  }

  // Paints the dye of a solver into a canvas, one pixel per cell, scaled by CSS.
  function paint(canvas, solver, rgb) {
    const ctx = context2d(canvas);
    if (!ctx || typeof ctx.createImageData !== 'function') return;
    if (canvas.width !== solver.cols || canvas.height !== solver.rows) {
      canvas.width = solver.cols;
      canvas.height = solver.rows;
    }
    const img = ctx.createImageData(solver.cols, solver.rows);
    const data = img.data;
    for (let j = 0; j < solver.rows; j += 1) {
      for (let i = 0; i < solver.cols; i += 1) {
        const k = solver.IX(i + 1, j + 1);
        const at = (i + j * solver.cols) * 4;
        if (solver.solid[k]) {
          data[at] = 60; data[at + 1] = 60; data[at + 2] = 70; data[at + 3] = 255;
          continue;
        }
        const d = Math.min(1, solver.d[k]);
        data[at] = rgb[0]; data[at + 1] = rgb[1]; data[at + 2] = rgb[2];
        data[at + 3] = Math.round(d * 220);
      }
    }
    ctx.putImageData(img, 0, 0);
  }

  function runLoop(key, tick) {
    const rec = running.get(key);
    if (!rec) return;
    tick(rec);
    rec.frame = global.requestAnimationFrame(() => runLoop(key, tick));
  }

  function stopKey(key) {
    const rec = running.get(key);
    if (!rec) return;
    running.delete(key);
    if (rec.frame) global.cancelAnimationFrame(rec.frame);
    if (rec.canvas && rec.canvas.parentNode) rec.canvas.parentNode.removeChild(rec.canvas);
  }

  // ---------------------------------------------------------------------------------------
  // Air over a CAD sheet

  function markObstacles(solver, objects, paper) {
    solver.clearSolids();
    const sx = solver.cols / paper.w;
    const sy = solver.rows / paper.h;
    const cell = (x, y) => [Math.floor((x + paper.w / 2) * sx) + 1, Math.floor((y + paper.h / 2) * sy) + 1];
    const tools = C.cad2dTools;
    objects.forEach((o) => {
      const b = tools.bboxOf(o);
      if (!b) return;
      const [i0, j0] = cell(b.x, b.y);
      const [i1, j1] = cell(b.x + b.w, b.y + b.h);
      for (let j = Math.max(1, j0); j <= Math.min(solver.rows, j1); j += 1) {
        for (let i = Math.max(1, i0); i <= Math.min(solver.cols, i1); i += 1) {
          const x = (i - 0.5) / sx - paper.w / 2;
          const y = (j - 0.5) / sy - paper.h / 2;
          const tol = Math.max(1 / sx, 1 / sy);
          const solidFill = o.kind === 'rect' || o.kind === 'circle' || (o.kind === 'polyline' && o.closed);
          if (tools.hits(solidFill ? Object.assign({}, o, { fill: o.fill && o.fill !== 'none' ? o.fill : '#000' }) : o, x, y, tol)) solver.setSolid(i, j, true);
        }
      }
    });
  }

  function cadConfig(item, cfg) {
    const base = isPlain(item.state.fluid) ? item.state.fluid : {};
    const c = Object.assign({ mode: 'plan', windSpeed: 40, viscosity: 0.0001 }, base, isPlain(cfg) ? cfg : {});
    if (c.mode !== 'plan' && c.mode !== 'elevation') c.mode = 'plan';
    return c;
  }

  function cadTick(item, rec) {
    const s = rec.solver;
    const cfg = rec.config;
    s.viscosity = fin(cfg.viscosity) ? Math.max(0, cfg.viscosity) : 0.0001;
    if (cfg.mode === 'plan') {
      const speed = (fin(cfg.windSpeed) ? cfg.windSpeed : 40) / 400;
      for (let j = 1; j <= s.rows; j += 1) {
        s.setVelocity(1, j, speed, 0);
        if (j % 6 < 2) s.addDensity(1, j, 0.6);
      }
      s.drainRight(0.5);
    } else {
      const lift = (fin(cfg.windSpeed) ? cfg.windSpeed : 40) / 800;
      const mid = Math.floor(s.cols / 2);
      for (let i = mid - 3; i <= mid + 3; i += 1) {
        s.addDensity(i, s.rows - 1, 0.5);
        s.addVelocity(i, s.rows - 1, 0, -lift);
      }
      for (let k = 0; k < s.d.length; k += 1) s.v[k] -= s.d[k] * lift * 0.05;
      s.fade(0.005);
    }
    s.step(1 / 60);
    if (rec.canvas) paint(rec.canvas, s, cfg.mode === 'plan' ? [37, 99, 235] : [120, 120, 120]);
  }

  function cadStart(item, config) {
    if (!item || item.type !== 'cad2d' || !C.fluidSolver) return false;
    cadStop(item);
    const paper = C.cad2d.paperById(item.state.paperSize);
    const cols = 128;
    const rows = Math.max(8, Math.min(256, Math.round((cols * paper.h) / paper.w)));
    const solver = C.fluidSolver.create(cols, rows, { closed: false, viscosity: cadConfig(item, config).viscosity });
    markObstacles(solver, C.cad2dTools.drawnObjects(item.state), paper);
    const rec = { solver, config: cadConfig(item, config), canvas: null, item };
    const parts = C.cad2d.viewParts(item);
    if (parts && parts.canvasEl) {
      const canvas = doc.createElement('canvas');
      canvas.className = 'cad2d-fluid-layer';
      parts.canvasEl.appendChild(canvas);
      rec.canvas = canvas;
      placeLayer(item, canvas, paper);
    }
    const key = `cad:${item.id}`;
    running.set(key, rec);
    rec.frame = global.requestAnimationFrame(() => runLoop(key, (r) => cadTick(item, r)));
    if (C.cad2dUi) C.cad2dUi.refresh(item);
    return true;
  }

  // The dye layer covers the sheet on screen.
  function placeLayer(item, canvas, paper) {
    const vw = C.cad2d.viewOf(item);
    const left = vw.w / 2 + (-paper.w / 2 - vw.cx) * vw.zoom;
    const top = vw.h / 2 + (-paper.h / 2 - vw.cy) * vw.zoom;
    Object.assign(canvas.style, { left: `${left}px`, top: `${top}px`, width: `${paper.w * vw.zoom}px`, height: `${paper.h * vw.zoom}px` });
  }

  function cadStop(item) {
    if (!item) return;
    stopKey(`cad:${item.id}`);
    if (C.cad2dUi) C.cad2dUi.refresh(item);
  }

  C.cad2dFluid = {
    start: cadStart,
    stop: cadStop,
    isRunning: (item) => Boolean(item && running.has(`cad:${item.id}`)),
    setFluidConfig(item, partial) {
      const rec = item ? running.get(`cad:${item.id}`) : null;
      if (!rec || !isPlain(partial)) return;
      rec.config = cadConfig(item, Object.assign({}, rec.config, partial));
    },
    solverOf: (item) => {
      const rec = item ? running.get(`cad:${item.id}`) : null;
      return rec ? rec.solver : null;
    },
    step(item, n) {
      const rec = item ? running.get(`cad:${item.id}`) : null;
      if (!rec) return;
      for (let i = 0; i < (n || 1); i += 1) cadTick(item, rec);
    },
  };

  // ---------------------------------------------------------------------------------------
  // The fluid sim box

  function toolbarButton(label, cls, onClick) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = `sim-btn ${cls}`;
    b.textContent = label;
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      onClick();
    });
    return b;
  }

  function cellAt(canvas, solver, e) {
    const r = canvas.getBoundingClientRect();
    const w = r.width || 1;
    const h = r.height || 1;
    return [Math.floor(((e.clientX - r.left) / w) * solver.cols) + 1, Math.floor(((e.clientY - r.top) / h) * solver.rows) + 1];
  }

  // An inner edit: one record, then the body built anew (the simulation restarts from it).
  const builders = {};
  function editSim(item, change) {
    const changed = C.duzurizuBox.edit(item, change);
    const body = changed ? item.el.querySelector('.sim-body') : null;
    if (body && builders[item.type]) {
      body.textContent = '';
      builders[item.type](item, body, item.state);
    }
    return changed;
  }

  function simBox(type, opts) {
    return C.duzurizuBox.defineType(type, {
      fields: opts.fields,
      minSize: { w: 240, h: 160 },
      create(p) {
        return C.duzurizuBox.mount({
          type, x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state: p.state, restoring: p.restoring,
          interior: ['.sim-body'],
          build: function buildSim(item, body, state) {
            builders[type] = buildSim;
            body.classList.add('sim-body', `${type}-body`);
            stopKey(`${type}:${item.id}`);
            const bar = doc.createElement('div');
            bar.className = 'sim-toolbar';
            const canvas = doc.createElement('canvas');
            canvas.className = 'sim-canvas';
            body.appendChild(bar);
            body.appendChild(canvas);
            const ctl = opts.build(item, bar, canvas, state);
            bar.appendChild(toolbarButton(state.running ? 'Pause' : 'Play', 'sim-play', () => {
              editSim(item, { running: !item.state.running });
            }));
            if (state.running) ctl.start();
            else ctl.drawOnce();
          },
        });
      },
      cleanup(item) { stopKey(`${type}:${item.id}`); },
    });
  }

  const fluidsim = simBox('fluidsim', {
    fields: [
      { key: 'grid', def: { cols: 128, rows: 96 } },
      { key: 'viscosity', def: 0.0001, min: 0, max: 1 },
      { key: 'diffusion', def: 0, min: 0, max: 1 },
      { key: 'running', def: true },
    ],
    build(item, bar, canvas, state) {
      const g = isPlain(state.grid) ? state.grid : {};
      const solver = C.fluidSolver.create(g.cols || 128, g.rows || 96, { viscosity: state.viscosity, diffusion: state.diffusion, closed: true });
      let last = null;
      canvas.addEventListener('pointermove', (e) => {
        const [i, j] = cellAt(canvas, solver, e);
        if (last) {
          const du = (i - last[0]) * 2;
          const dv = (j - last[1]) * 2;
          for (let a = -1; a <= 1; a += 1) for (let b = -1; b <= 1; b += 1) {
            solver.addVelocity(i + a, j + b, du, dv);
            solver.addDensity(i + a, j + b, 0.4);
          }
        }
        last = [i, j];
      });
      canvas.addEventListener('pointerleave', () => { last = null; });
      item._fluidSolver = solver;
      const key = `fluidsim:${item.id}`;
      return {
        start() {
          running.set(key, { solver, canvas });
          runLoop(key, (r) => {
            r.solver.step(1 / 60);
            r.solver.fade(0.002);
            paint(canvas, r.solver, [80, 80, 90]);
          });
        },
        drawOnce: () => paint(canvas, solver, [80, 80, 90]),
      };
    },
  });

  const windtunnel = simBox('windtunnel', {
    fields: [
      { key: 'windSpeed', def: 40, min: 0, max: 400 },
      { key: 'viscosity', def: 0.0001, min: 0, max: 1 },
      { key: 'obstacles', def: [{ kind: 'circle', x: 0.3, y: 0.4, w: 0.1, h: 0.2 }] },
      { key: 'running', def: true },
    ],
    build(item, bar, canvas, state) {
      const solver = C.fluidSolver.create(160, 80, { viscosity: state.viscosity, closed: false });
      const obstacles = Array.isArray(state.obstacles) ? state.obstacles : [];
      obstacles.forEach((ob) => {
        if (!ob || ![ob.x, ob.y, ob.w, ob.h].every(fin)) return;
        for (let j = 1; j <= solver.rows; j += 1) {
          for (let i = 1; i <= solver.cols; i += 1) {
            const fx = (i - 0.5) / solver.cols;
            const fy = (j - 0.5) / solver.rows;
            let inside;
            if (ob.kind === 'circle') {
              const rx = ob.w / 2;
              const ry = ob.h / 2;
              inside = ((fx - ob.x - rx) / rx) ** 2 + ((fy - ob.y - ry) / ry) ** 2 <= 1;
            } else inside = fx >= ob.x && fx <= ob.x + ob.w && fy >= ob.y && fy <= ob.y + ob.h;
            if (inside) solver.setSolid(i, j, true);
          }
        }
      });
      const speed = doc.createElement('input');
      speed.type = 'range';
      speed.min = '0';
      speed.max = '400';
      speed.value = String(state.windSpeed);
      speed.className = 'sim-speed';
      speed.addEventListener('change', () => editSim(item, { windSpeed: Number(speed.value) }));
      bar.appendChild(speed);
      let press = null;
      const frac = (e) => {
        const r = canvas.getBoundingClientRect();
        return { x: (e.clientX - r.left) / (r.width || 1), y: (e.clientY - r.top) / (r.height || 1) };
      };
      canvas.addEventListener('pointerdown', (e) => {
        press = frac(e);
        e.stopPropagation();
      });
      canvas.addEventListener('pointerup', (e) => {
        if (!press) return;
        const q = frac(e);
        const dragged = Math.abs(q.x - press.x) > 0.01 || Math.abs(q.y - press.y) > 0.01;
        const ob = dragged
          ? { kind: 'rect', x: Math.min(press.x, q.x), y: Math.min(press.y, q.y), w: Math.abs(q.x - press.x), h: Math.abs(q.y - press.y) }
          : { kind: 'circle', x: press.x - 0.04, y: press.y - 0.08, w: 0.08, h: 0.16 };
        press = null;
        editSim(item, (st) => {
          st.obstacles = (st.obstacles || []).concat(ob);
          return st;
        });
      });
      item._fluidSolver = solver;
      const key = `windtunnel:${item.id}`;
      return {
        start() {
          running.set(key, { solver, canvas });
          runLoop(key, (r) => {
            const v = (Number(item.state.windSpeed) || 0) / 400;
            for (let j = 1; j <= r.solver.rows; j += 1) {
              r.solver.setVelocity(1, j, v, 0);
              if (j % 5 < 2) r.solver.addDensity(1, j, 0.7);
            }
            r.solver.drainRight(0.5);
            r.solver.step(1 / 60);
            paint(canvas, r.solver, [37, 99, 235]);
          });
        },
        drawOnce: () => paint(canvas, solver, [37, 99, 235]),
      };
    },
  });

  C.createFluidSim = (x, y, w, h, opts, id) => fluidsim.make(x, y, w, h, isPlain(opts) ? opts : {}, id);
  C.createWindTunnel = (x, y, w, h, opts, id) => windtunnel.make(x, y, w, h, isPlain(opts) ? opts : {}, id);

  if (typeof C.wrap === 'function') {
    C.wrap('clearPage', (previous) => function clearPage() {
      Array.from(running.keys()).forEach(stopKey);
      return previous.apply(this, arguments);
    });
  }
  C._cad2dFluid = { running, stopKey };
})(window.Vantrel, window);
