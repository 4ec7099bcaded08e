/*
 * spice-mna: the non-linear devices. The diode's current and conductance at a voltage; the
 * bipolar transistor's transport model with the Early effect, in its own polarity (vbe, vbc
 * positive for a conducting junction of either type). The collector current rises with the
 * collector-emitter voltage: Ic = (If - Ir)(1 - vbc/VAF) - Ir/BR, as SPICE's transport model
 * has it, and gm and go are its derivatives, so the operating point agrees with the small-signal
 * output resistance VAF/Ic.
 */
(function (root) {
  'use strict';

  const NS = root.SpiceMNA || (root.SpiceMNA = {});

  const VT = 0.025852;
  const EXP_LIMIT = 80;
  const npn = { type: 'NPN', IS: 1e-14, BF: 200, BR: 1, VAF: 80, CJE: 8e-12, CJC: 4e-12 };
  const MODELS = {
    NPN: npn,
    PNP: Object.assign({}, npn, { type: 'PNP' }),
    GE_NPN: Object.assign({}, npn, { IS: 1e-7, BF: 90, VAF: 50 }),
    GE_PNP: Object.assign({}, npn, { type: 'PNP', IS: 1e-7, BF: 90, VAF: 50 }),
  };

  function modelFor(name) {
    const n = String(name == null ? '' : name);
    return MODELS[n] || MODELS[n.toUpperCase()] || MODELS.NPN;
  }

  const hasEarly = (m) => Number.isFinite(m.VAF) && m.VAF > 0;
  const expLimited = (x) => Math.exp(Math.min(x, EXP_LIMIT));

  function diode(vd, IS) {
    const e = expLimited(vd / VT);
    return { id: IS * (e - 1), gd: (IS / VT) * e };
  }

  function bjt(vbe, vbc, m) {
    const ef = expLimited(vbe / VT);
    const er = expLimited(vbc / VT);
    const If = m.IS * (ef - 1);
    const Ir = m.IS * (er - 1);
    const gf = (m.IS / VT) * ef;
    const gr = (m.IS / VT) * er;
    const early = hasEarly(m) ? 1 - vbc / m.VAF : 1;
    const dEarly = hasEarly(m) ? -1 / m.VAF : 0;
    const ic = (If - Ir) * early - Ir / m.BR;
    const ib = If / m.BF + Ir / m.BR;
    return {
      ic, ib, ie: -(ic + ib),
      gpi: gf / m.BF,
      gmu: gr / m.BR,
      gm: gf * early,
      // -dIc/dvbc
      go: gr * early - (If - Ir) * dEarly + gr / m.BR,
    };
  }

  NS.MODELS = MODELS;
  NS._internal = Object.assign(NS._internal || {}, { VT, modelFor, hasEarly, diode, bjt });
  if (typeof module !== 'undefined' && module.exports) module.exports = { VT, MODELS, modelFor, hasEarly, diode, bjt };
})(typeof window !== 'undefined' ? window : globalThis);
