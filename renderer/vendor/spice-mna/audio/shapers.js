/*
 * spice-mna: waveshapers for the clip stage (tanh, hard, diode, asymmetric), each shaper(x,
 * drive, arg), and shaping a buffer with pre- and post-gain and n-fold oversampling.
 */
(function (root) {
  'use strict';

  const NS = root.SpiceMNA || (root.SpiceMNA = {});
  const audio = NS.audio || (NS.audio = {});
  const VT = 0.025852;

  const driveOf = (drive) => Math.max(1e-4, Number.isFinite(drive) ? drive : 1);
  const diodeCurve = (v) => (Math.sign(v) * VT * Math.log(1 + Math.abs(v) / VT)) / 0.2;
  const DIODE_NORM = Math.abs(diodeCurve(1));

  const SHAPERS = {
    tanh: (x, drive) => {
      const k = driveOf(drive);
      return Math.tanh(k * x) / Math.tanh(k);
    },
    hard: (x, drive, threshold) => {
      const k = driveOf(drive);
      const t = Math.max(0.01, threshold === undefined ? 0.7 : threshold);
      return Math.min(t, Math.max(-t, k * x)) / t;
    },
    diode: (x, drive, asym) => {
      const a = asym === undefined ? 0 : asym;
      return diodeCurve(driveOf(drive) * x + 0.05 * a) / DIODE_NORM;
    },
    asymmetric: (x, drive, asym) => {
      const a = asym === undefined ? 0.3 : asym;
      const y = driveOf(drive) * x;
      return y >= 0 ? Math.tanh(y) : Math.tanh(y * (1 - a)) * (1 - 0.3 * a);
    },
  };

  function shapeBuffer(input, shaper, opts) {
    const o = opts || {};
    const pre = o.preGain === undefined ? 1 : o.preGain;
    const post = o.postGain === undefined ? 1 : o.postGain;
    const n = Math.max(1, Math.floor(o.oversample || 1));
    const f = (x) => shaper(pre * x, o.drive, o.arg);
    const out = new Float32Array(input.length);
    for (let i = 0; i < input.length; i += 1) {
      if (n === 1) {
        out[i] = f(input[i]) * post;
        continue;
      }
      const x0 = input[i];
      const x1 = i + 1 < input.length ? input[i + 1] : x0;
      let sum = 0;
      for (let j = 0; j < n; j += 1) sum += f(x0 + ((x1 - x0) * j) / n);
      out[i] = (sum / n) * post;
    }
    return out;
  }

  audio.SHAPERS = SHAPERS;
  NS._internal = Object.assign(NS._internal || {}, { shapeBuffer });
  if (typeof module !== 'undefined' && module.exports) module.exports = { SHAPERS, shapeBuffer };
})(typeof window !== 'undefined' ? window : globalThis);
