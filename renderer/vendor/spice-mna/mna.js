/*
 * spice-mna: the AC solution. One complex system per angular frequency: R, C, L admittances,
 * the sources' incidence and controlled gains, and around an operating point the diodes'
 * conductances and the transistors' hybrid-pi models (gm = Ic/VT, rpi = BF/gm, ro = VAF/Ic,
 * CJE and CJC). Only the input source drives the circuit: every other V is an AC short, so a
 * supply does not count as signal. The small-signal transconductance is the same for both
 * transistor types (a PNP's collector current also rises with the base-emitter voltage in node
 * terms), so it carries no polarity sign.
 */
(function (root) {
  'use strict';

  const NS = root.SpiceMNA || (root.SpiceMNA = {});
  const I = () => NS._internal;

  function admittance(s, a, c, re, im) {
    const add = I().addAt;
    add(s, a, a, re, im);
    add(s, c, c, re, im);
    add(s, a, c, -re, -im);
    add(s, c, a, -re, -im);
  }

  function incidence(s, at, row, e) {
    const add = I().addAt;
    add(s, at(e.n1), row, 1, 0);
    add(s, row, at(e.n1), 1, 0);
    add(s, at(e.n2), row, -1, 0);
    add(s, row, at(e.n2), -1, 0);
  }

  // The input source: the one named, else the one touching a node "in", else the first.
  function inputSource(net, name) {
    const vs = net.elems.filter((e) => e.type === 'V');
    if (name) return vs.find((e) => e.name === name) || null;
    return vs.find((e) => e.n1 === 'in' || e.n2 === 'in') || vs[0] || null;
  }

  function solveAt(net, L, omega, op, input) {
    const { complexSystem, addAt, solveComplex, VT, modelFor, hasEarly, diode } = I();
    const s = complexSystem(L.size);
    const at = L.at;
    const volts = (n) => (op && op.v && Number.isFinite(op.v[n]) ? op.v[n] : 0);
    for (const e of net.elems) {
      const a = at(e.n1);
      const c = at(e.n2);
      switch (e.type) {
        case 'R': admittance(s, a, c, 1 / e.val, 0); break;
        case 'C': admittance(s, a, c, 0, omega * e.val); break;
        case 'L': if (omega > 0) admittance(s, a, c, 0, -1 / (omega * e.val)); break;
        case 'V': {
          const row = L.branch[e.name];
          incidence(s, at, row, e);
          s.bre[row] = e === input ? e.val : 0;
          break;
        }
        case 'E': {
          const row = L.branch[e.name];
          incidence(s, at, row, e);
          addAt(s, row, at(e.ncp), -e.val, 0);
          addAt(s, row, at(e.ncn), e.val, 0);
          break;
        }
        case 'G':
          addAt(s, a, at(e.ncp), e.val, 0);
          addAt(s, a, at(e.ncn), -e.val, 0);
          addAt(s, c, at(e.ncp), -e.val, 0);
          addAt(s, c, at(e.ncn), e.val, 0);
          break;
        case 'H': {
          const row = L.branch[e.name];
          incidence(s, at, row, e);
          addAt(s, row, L.branch[e.vctrl], -e.val, 0);
          break;
        }
        case 'F':
          addAt(s, a, L.branch[e.vctrl], e.val, 0);
          addAt(s, c, L.branch[e.vctrl], -e.val, 0);
          break;
        case 'D':
          if (op) admittance(s, a, c, diode(volts(e.n1) - volts(e.n2), e.IS).gd, 0);
          break;
        case 'Q': {
          const point = op && op.ops ? op.ops.find((o) => o.name === e.name) : null;
          if (!point) break;
          const m = modelFor(e.model);
          const b = at(e.nb);
          const col = at(e.nc);
          const em = at(e.ne);
          const ic = Math.max(point.ic, 1e-12);
          const gm = ic / VT;
          admittance(s, b, em, gm / m.BF, 0);
          if (hasEarly(m)) admittance(s, col, em, ic / m.VAF, 0);
          addAt(s, col, b, gm, 0);
          addAt(s, col, em, -gm, 0);
          addAt(s, em, b, -gm, 0);
          addAt(s, em, em, gm, 0);
          admittance(s, b, em, 0, omega * m.CJE);
          admittance(s, b, col, 0, omega * m.CJC);
          break;
        }
        default:
      }
    }
    return solveComplex(s);
  }

  function sweep(net, options, op) {
    const o = options || {};
    const L = I().layout(net);
    const input = inputSource(net, o.input);
    const fStart = Number.isFinite(o.fStart) ? o.fStart : 20;
    const fStop = Number.isFinite(o.fStop) ? o.fStop : 2e4;
    const ppd = Number.isFinite(o.pointsPerDecade) && o.pointsPerDecade > 0 ? o.pointsPerDecade : 50;
    const out = L.at(o.outNode || 'out');
    const step = 10 ** (1 / ppd);
    const freqs = [];
    const mag = [];
    const phase = [];
    const complex = [];
    let last = 0;
    for (let k = 0, f = fStart; f <= fStop * (1 + 1e-12); k += 1, f = fStart * step ** k) {
      const x = solveAt(net, L, 2 * Math.PI * f, op, input);
      const re = out < 0 ? 0 : x.re[out];
      const im = out < 0 ? 0 : x.im[out];
      let deg = (Math.atan2(im, re) * 180) / Math.PI;
      while (deg - last > 180) deg -= 360;
      while (deg - last < -180) deg += 360;
      last = deg;
      freqs.push(f);
      mag.push(20 * Math.log10(Math.max(Math.hypot(re, im), 1e-12)));
      phase.push(deg);
      complex.push({ re, im });
    }
    return { freqs, mag, phase, complex, stats: stats(freqs, mag) };
  }

  function stats(freqs, mag) {
    let peak = -Infinity;
    let at = 0;
    mag.forEach((m, i) => {
      if (m > peak) {
        peak = m;
        at = i;
      }
    });
    const cut = mag.findIndex((m) => m <= peak - 3);
    return { peakGainDb: mag.length ? peak : null, peakFreq: mag.length ? freqs[at] : null, cutoff3dB: cut >= 0 ? freqs[cut] : null };
  }

  NS._internal = Object.assign(NS._internal || {}, { solveAt, sweep, inputSource });
  if (typeof module !== 'undefined' && module.exports) module.exports = { solveAt, sweep, inputSource };
})(typeof window !== 'undefined' ? window : globalThis);
