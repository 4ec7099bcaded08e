/*
 * A stable-fluids grid solver, pure: diffusion, semi-Lagrangian advection and a pressure
 * projection over cols x rows cells with a one-cell border, solid cells as obstacles. Registers
 * C.fluidSolver.create (cols, rows, {viscosity, diffusion, closed}) -> a solver with
 * addDensity, addVelocity, setSolid, clearSolids, step (dt), totalDensity, densityAt and the
 * raw fields; in a closed grid the dye's total is kept through advection. At most 256 by 256
 * cells. Also module.exports for node (benchmarks). Needs nothing.
 */
(function (root) {
  'use strict';

  const MAX_CELLS = 256;
  const ITER = 16;

  function create(colsIn, rowsIn, opts) {
    const o = opts && typeof opts === 'object' ? opts : {};
    const cols = Math.max(4, Math.min(MAX_CELLS, Math.round(Number(colsIn) || 64)));
    const rows = Math.max(4, Math.min(MAX_CELLS, Math.round(Number(rowsIn) || 64)));
    const W = cols + 2;
    const H = rows + 2;
    const size = W * H;
    const f = () => new Float32Array(size);
    const s = {
      cols, rows, W, H,
      viscosity: Number.isFinite(o.viscosity) ? Math.max(0, o.viscosity) : 0.0001,
      diffusion: Number.isFinite(o.diffusion) ? Math.max(0, o.diffusion) : 0,
      closed: o.closed !== false,
      u: f(), v: f(), u0: f(), v0: f(), d: f(), d0: f(), p: f(), div: f(),
      solid: new Uint8Array(size),
    };
    const IX = (i, j) => i + W * j;
    // The solid cells' indices, gathered again after a change.
    let solidCache = null;
    function solidList() {
      if (solidCache) return solidCache;
      const out = [];
      for (let k = 0; k < size; k += 1) if (s.solid[k]) out.push(k);
      solidCache = Int32Array.from(out);
      return solidCache;
    }

    // Border cells mirror (b 1: x velocity, 2: y velocity, 0: scalars); solid cells hold
    // no flow.
    function bound(b, x) {
      for (let i = 1; i <= cols; i += 1) {
        x[IX(i, 0)] = b === 2 ? -x[IX(i, 1)] : x[IX(i, 1)];
        x[IX(i, rows + 1)] = b === 2 ? -x[IX(i, rows)] : x[IX(i, rows)];
      }
      for (let j = 1; j <= rows; j += 1) {
        x[IX(0, j)] = b === 1 ? -x[IX(1, j)] : x[IX(1, j)];
        x[IX(cols + 1, j)] = b === 1 ? -x[IX(cols, j)] : x[IX(cols, j)];
      }
      x[IX(0, 0)] = 0.5 * (x[IX(1, 0)] + x[IX(0, 1)]);
      x[IX(0, rows + 1)] = 0.5 * (x[IX(1, rows + 1)] + x[IX(0, rows)]);
      x[IX(cols + 1, 0)] = 0.5 * (x[IX(cols, 0)] + x[IX(cols + 1, 1)]);
      x[IX(cols + 1, rows + 1)] = 0.5 * (x[IX(cols, rows + 1)] + x[IX(cols + 1, rows)]);
      if (b !== 0) {
        const list = solidList();
        for (let n = 0; n < list.length; n += 1) x[list[n]] = 0;
      }
    }

    function linSolve(b, x, x0, a, c) {
      const inv = 1 / c;
      for (let it = 0; it < ITER; it += 1) {
        for (let j = 1; j <= rows; j += 1) {
          let k = IX(1, j);
          for (let i = 1; i <= cols; i += 1, k += 1) {
            x[k] = (x0[k] + a * (x[k - 1] + x[k + 1] + x[k - W] + x[k + W])) * inv;
          }
        }
        bound(b, x);
      }
    }

    function diffuse(b, x, x0, rate, dt) {
      const a = dt * rate * cols * rows;
      if (a === 0) {
        x.set(x0);
        bound(b, x);
        return;
      }
      linSolve(b, x, x0, a, 1 + 4 * a);
    }

    function advect(b, d, d0, u, v, dt) {
      const dtx = dt * cols;
      const dty = dt * rows;
      for (let j = 1; j <= rows; j += 1) {
        for (let i = 1; i <= cols; i += 1) {
          const k = IX(i, j);
          let x = i - dtx * u[k];
          let y = j - dty * v[k];
          x = Math.max(0.5, Math.min(cols + 0.5, x));
          y = Math.max(0.5, Math.min(rows + 0.5, y));
          const i0 = Math.floor(x);
          const j0 = Math.floor(y);
          const s1 = x - i0;
          const t1 = y - j0;
          const s0 = 1 - s1;
          const t0 = 1 - t1;
          d[k] = s0 * (t0 * d0[IX(i0, j0)] + t1 * d0[IX(i0, j0 + 1)])
            + s1 * (t0 * d0[IX(i0 + 1, j0)] + t1 * d0[IX(i0 + 1, j0 + 1)]);
        }
      }
      bound(b, d);
    }

    function project(u, v, p, div) {
      for (let j = 1; j <= rows; j += 1) {
        for (let i = 1; i <= cols; i += 1) {
          const k = IX(i, j);
          div[k] = -0.5 * ((u[k + 1] - u[k - 1]) / cols + (v[k + W] - v[k - W]) / rows);
          p[k] = 0;
        }
      }
      bound(0, div);
      bound(0, p);
      linSolve(0, p, div, 1, 4);
      for (let j = 1; j <= rows; j += 1) {
        for (let i = 1; i <= cols; i += 1) {
          const k = IX(i, j);
          u[k] -= 0.5 * cols * (p[k + 1] - p[k - 1]);
          v[k] -= 0.5 * rows * (p[k + W] - p[k - W]);
        }
      }
      bound(1, u);
      bound(2, v);
    }

    function totalDensity() {
      let t = 0;
      for (let j = 1; j <= rows; j += 1) for (let i = 1; i <= cols; i += 1) t += s.d[IX(i, j)];
      return t;
    }

    function step(dtIn) {
      const dt = Number.isFinite(dtIn) && dtIn > 0 ? dtIn : 1 / 60;
      let swap;
      swap = s.u0; s.u0 = s.u; s.u = swap;
      swap = s.v0; s.v0 = s.v; s.v = swap;
      diffuse(1, s.u, s.u0, s.viscosity, dt);
      diffuse(2, s.v, s.v0, s.viscosity, dt);
      project(s.u, s.v, s.p, s.div);
      swap = s.u0; s.u0 = s.u; s.u = swap;
      swap = s.v0; s.v0 = s.v; s.v = swap;
      advect(1, s.u, s.u0, s.u0, s.v0, dt);
      advect(2, s.v, s.v0, s.u0, s.v0, dt);
      project(s.u, s.v, s.p, s.div);
      const before = s.closed ? totalDensity() : 0;
      swap = s.d0; s.d0 = s.d; s.d = swap;
      diffuse(0, s.d, s.d0, s.diffusion, dt);
      swap = s.d0; s.d0 = s.d; s.d = swap;
      advect(0, s.d, s.d0, s.u, s.v, dt);
      const list = solidList();
      for (let n = 0; n < list.length; n += 1) s.d[list[n]] = 0;
      // Semi-Lagrangian advection is not conservative: a closed grid gets its dye back.
      if (s.closed && before > 0) {
        const after = totalDensity();
        if (after > 0) {
          const k = before / after;
          for (let j = 1; j <= rows; j += 1) for (let i = 1; i <= cols; i += 1) s.d[IX(i, j)] *= k;
        }
      }
    }

    const inside = (i, j) => i >= 1 && i <= cols && j >= 1 && j <= rows;

    Object.assign(s, {
      IX,
      step,
      totalDensity,
      addDensity(i, j, amount) {
        if (inside(i, j) && !s.solid[IX(i, j)]) s.d[IX(i, j)] += amount;
      },
      addVelocity(i, j, du, dv) {
        if (!inside(i, j) || s.solid[IX(i, j)]) return;
        s.u[IX(i, j)] += du;
        s.v[IX(i, j)] += dv;
      },
      setVelocity(i, j, u, v) {
        if (!inside(i, j) || s.solid[IX(i, j)]) return;
        s.u[IX(i, j)] = u;
        s.v[IX(i, j)] = v;
      },
      setSolid(i, j, on) {
        if (!inside(i, j)) return;
        s.solid[IX(i, j)] = on ? 1 : 0;
        solidCache = null;
      },
      clearSolids() {
        s.solid.fill(0);
        solidCache = null;
      },
      densityAt: (i, j) => (inside(i, j) ? s.d[IX(i, j)] : 0),
      // Dye leaving through the right edge (open grids).
      drainRight(rate) {
        const k = Math.max(0, Math.min(1, rate));
        for (let j = 1; j <= rows; j += 1) s.d[IX(cols, j)] *= 1 - k;
      },
      fade(rate) {
        const k = 1 - Math.max(0, Math.min(1, rate));
        for (let i = 0; i < size; i += 1) s.d[i] *= k;
      },
    });
    return s;
  }

  const api = { create, MAX_CELLS };
  if (root && root.Vantrel) root.Vantrel.fluidSolver = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
