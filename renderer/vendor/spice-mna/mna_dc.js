/*
 * spice-mna: the DC operating point by Newton iteration. Capacitors are open, inductors a
 * 1e9 S short; diodes and transistors enter as their companion models around the last
 * solution, the transistor junction voltages limited between iterations. A plain attempt is
 * followed, when it fails, by gmin stepping and then by source stepping.
 */
(function (root) {
  'use strict';

  const NS = root.SpiceMNA || (root.SpiceMNA = {});
  const I = () => NS._internal;
  const MAX_ITERATIONS = 200;
  const GMIN_STEPS = [1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-9, 1e-12];

  function conductance(s, a, c, g) {
    const { addReal } = I();
    addReal(s, a, a, g);
    addReal(s, c, c, g);
    addReal(s, a, c, -g);
    addReal(s, c, a, -g);
  }

  function incidence(s, at, row, e) {
    const { addReal } = I();
    addReal(s, at(e.n1), row, 1);
    addReal(s, row, at(e.n1), 1);
    addReal(s, at(e.n2), row, -1);
    addReal(s, row, at(e.n2), -1);
  }

  function limitJunction(vnew, vold) {
    const VT = I().VT;
    const vcrit = VT * Math.log(VT / (Math.SQRT2 * 1e-14));
    if (vnew > vcrit && Math.abs(vnew - vold) > 2 * VT) {
      const arg = 1 + (vnew - vold) / VT;
      return vold > 0 && arg > 0 ? vold + VT * Math.log(arg) : vcrit;
    }
    return vnew;
  }

  function solveDC(net) {
    const { layout, realSystem, addReal, addRhs, solveReal, modelFor, diode, bjt } = I();
    const L = layout(net);
    const at = L.at;
    const n = L.size;
    const transistors = net.elems.filter((e) => e.type === 'Q');
    let iters = 0;

    function iterate(start, gmin, scale) {
      let x = Float64Array.from(start);
      const prev = transistors.map(() => ({ vbe: 0, vbc: 0 }));
      const volt = (v, node) => (node === '0' ? 0 : v[net.idx[node]]);
      for (let it = 0; it < MAX_ITERATIONS; it += 1) {
        iters += 1;
        const s = realSystem(n);
        for (let k = 0; k < net.N; k += 1) addReal(s, k, k, gmin);
        let q = 0;
        for (const e of net.elems) {
          const a = at(e.n1);
          const c = at(e.n2);
          switch (e.type) {
            case 'R': conductance(s, a, c, 1 / e.val); break;
            case 'L': conductance(s, a, c, 1e9); break;
            case 'V': {
              const row = L.branch[e.name];
              incidence(s, at, row, e);
              s.b[row] += e.val * scale;
              break;
            }
            case 'E': {
              const row = L.branch[e.name];
              incidence(s, at, row, e);
              addReal(s, row, at(e.ncp), -e.val);
              addReal(s, row, at(e.ncn), e.val);
              break;
            }
            case 'G':
              addReal(s, a, at(e.ncp), e.val);
              addReal(s, a, at(e.ncn), -e.val);
              addReal(s, c, at(e.ncp), -e.val);
              addReal(s, c, at(e.ncn), e.val);
              break;
            case 'H': {
              const row = L.branch[e.name];
              incidence(s, at, row, e);
              addReal(s, row, L.branch[e.vctrl], -e.val);
              break;
            }
            case 'F':
              addReal(s, a, L.branch[e.vctrl], e.val);
              addReal(s, c, L.branch[e.vctrl], -e.val);
              break;
            case 'D': {
              const vd = volt(x, e.n1) - volt(x, e.n2);
              const d = diode(vd, e.IS);
              conductance(s, a, c, d.gd);
              const eq = d.id - d.gd * vd;
              addRhs(s, a, -eq);
              addRhs(s, c, eq);
              break;
            }
            case 'Q': {
              const m = modelFor(e.model);
              const sign = m.type === 'PNP' ? -1 : 1;
              const b = at(e.nb);
              const col = at(e.nc);
              const em = at(e.ne);
              const p = prev[q];
              q += 1;
              const vbe = limitJunction(sign * (volt(x, e.nb) - volt(x, e.ne)), p.vbe);
              const vbc = limitJunction(sign * (volt(x, e.nb) - volt(x, e.nc)), p.vbc);
              p.vbe = vbe;
              p.vbc = vbc;
              const d = bjt(vbe, vbc, m);
              const entries = [
                [b, b, d.gpi + d.gmu], [b, em, -d.gpi], [b, col, -d.gmu],
                [col, b, d.gm - d.go], [col, em, -d.gm], [col, col, d.go],
                [em, b, -(d.gpi + d.gm) - (d.gmu - d.go)], [em, em, d.gpi + d.gm], [em, col, d.gmu - d.go],
              ];
              for (const [r, cc, g] of entries) addReal(s, r, cc, g);
              const ibEq = sign * (d.ib - (d.gpi * vbe + d.gmu * vbc));
              const icEq = sign * (d.ic - (d.gm * vbe - d.go * vbc));
              addRhs(s, b, -ibEq);
              addRhs(s, col, -icEq);
              addRhs(s, em, ibEq + icEq);
              break;
            }
            default:
          }
        }
        const solved = solveReal(s);
        if (!solved.x) return { ok: false, x, error: `Singular DC matrix at row ${solved.singularRow}` };
        let change = 0;
        let largest = 0;
        for (let k = 0; k < net.N; k += 1) {
          change = Math.max(change, Math.abs(solved.x[k] - x[k]));
          largest = Math.max(largest, Math.abs(solved.x[k]));
        }
        x = solved.x;
        if (it >= 1 && change < 1e-6 + 1e-4 * Math.max(1e-9, largest)) return { ok: true, x };
      }
      return { ok: false, x };
    }

    const zero = new Float64Array(n);
    let gminSteps = 0;
    let result = iterate(zero, 0, 1);
    if (!result.ok) {
      let x = zero;
      for (const g of GMIN_STEPS) {
        gminSteps += 1;
        result = iterate(x, g, 1);
        if (!result.ok) break;
        x = result.x;
      }
    }
    if (!result.ok) {
      let x = zero;
      for (let k = 1; k <= 10; k += 1) {
        result = iterate(x, 1e-12, k / 10);
        if (!result.ok) break;
        x = result.x;
      }
    }
    if (!result.ok) throw new Error('DC operating point did not converge');
    const x = result.x;
    const v = { 0: 0 };
    net.nodes.forEach((node, k) => { v[node] = x[k]; });
    const ops = transistors.map((e) => {
      const m = modelFor(e.model);
      const sign = m.type === 'PNP' ? -1 : 1;
      const vbe = v[e.nb] - v[e.ne];
      const vbc = v[e.nb] - v[e.nc];
      const d = bjt(sign * vbe, sign * vbc, m);
      return { name: e.name, model: m.type === 'PNP' ? 'PNP' : 'NPN', modelName: e.model, ic: d.ic, ib: d.ib, ie: d.ie,
        gm: d.gm, gpi: d.gpi, gmu: d.gmu, go: d.go, vbe, vbc };
    });
    return { v, ops, iters, gminSteps };
  }

  NS.solveDC = solveDC;
  NS._internal = Object.assign(NS._internal || {}, { limitJunction });
  if (typeof module !== 'undefined' && module.exports) module.exports = { solveDC, limitJunction };
})(typeof window !== 'undefined' ? window : globalThis);
