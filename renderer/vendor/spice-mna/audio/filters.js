/*
 * spice-mna: a linear audio stage realised from a circuit's frequency response, as a biquad
 * (the audio-filter cookbook's second-order low- or high-pass, Q 0.707, at the response's
 * corner and scaled to its passband) or as a Hann-windowed FIR of the sampled magnitudes.
 */
(function (root) {
  'use strict';

  const NS = root.SpiceMNA || (root.SpiceMNA = {});
  const audio = NS.audio || (NS.audio = {});
  const Q = 0.707;

  // The magnitude at f, linearly interpolated in frequency and clamped to the ends.
  function magnitudeAt(freqs, mags, f) {
    if (f <= freqs[0]) return mags[0];
    const last = freqs.length - 1;
    if (f >= freqs[last]) return mags[last];
    let i = 1;
    while (freqs[i] < f) i += 1;
    const t = (f - freqs[i - 1]) / (freqs[i] - freqs[i - 1]);
    return mags[i - 1] + t * (mags[i] - mags[i - 1]);
  }

  class LinearStage {
    constructor(design) {
      this.kind = 'linear';
      this.meta = design.meta || {};
      this.b = design.b || null;
      this.a = design.a || null;
      this.taps = design.taps || null;
      this.reset();
    }

    reset() {
      this.x1 = 0;
      this.x2 = 0;
      this.y1 = 0;
      this.y2 = 0;
      this.history = this.taps ? new Float64Array(this.taps.length) : null;
      this.at = 0;
    }

    process(buffer) {
      const input = buffer || [];
      const out = new Float32Array(input.length);
      if (this.taps) {
        const h = this.taps;
        const m = h.length;
        for (let i = 0; i < input.length; i += 1) {
          this.history[this.at] = input[i];
          let acc = 0;
          for (let k = 0, j = this.at; k < m; k += 1, j = j === 0 ? m - 1 : j - 1) acc += h[k] * this.history[j];
          out[i] = acc;
          this.at = (this.at + 1) % m;
        }
        return out;
      }
      const [b0, b1, b2] = this.b;
      const [, a1, a2] = this.a;
      for (let i = 0; i < input.length; i += 1) {
        const x = input[i];
        const y = b0 * x + b1 * this.x1 + b2 * this.x2 - a1 * this.y1 - a2 * this.y2;
        this.x2 = this.x1;
        this.x1 = x;
        this.y2 = this.y1;
        this.y1 = y;
        out[i] = y;
      }
      return out;
    }

    static fromSweep(sweep, opts) {
      const o = opts || {};
      const sampleRate = o.sampleRate || 44100;
      const freqs = sweep.freqs;
      const mags = sweep.complex.map((c) => Math.hypot(c.re, c.im));
      if (o.realize === 'fir') return new LinearStage(fir(freqs, mags, sampleRate, o.taps || 257));
      return new LinearStage(biquad(freqs, mags, sampleRate));
    }

    static fromNetlist(text, opts) {
      const o = opts || {};
      const sampleRate = o.sampleRate || 44100;
      const net = NS.parseNetlist(text);
      const op = net.hasNonlinear ? NS.solveDC(net) : null;
      const sweep = NS._internal.sweep(net, { fStart: 20, fStop: Math.min(sampleRate / 2, 20000), pointsPerDecade: 60,
        outNode: o.outNode || 'out' }, op);
      const stage = LinearStage.fromSweep(sweep, Object.assign({}, o, { sampleRate }));
      stage.meta.netlist = String(text);
      return stage;
    }
  }

  function biquad(freqs, mags, sampleRate) {
    const gDC = mags[0];
    const gNy = magnitudeAt(freqs, mags, Math.min(sampleRate / 2, freqs[freqs.length - 1]));
    const gMid = magnitudeAt(freqs, mags, 1000);
    const lowPass = gDC >= gNy;
    const passband = Math.max(gDC, gNy, gMid);
    const target = passband / Math.SQRT2;
    let corner = lowPass ? freqs.find((f, i) => mags[i] <= target) : freqs.find((f, i) => mags[i] >= target);
    if (corner === undefined) corner = lowPass ? freqs[freqs.length - 1] : freqs[0];
    corner = Math.min(sampleRate / 2 - 100, Math.max(20, corner));
    const w0 = (2 * Math.PI * corner) / sampleRate;
    const cos = Math.cos(w0);
    const alpha = Math.sin(w0) / (2 * Q);
    const a0 = 1 + alpha;
    const b = lowPass ? [(1 - cos) / 2, 1 - cos, (1 - cos) / 2] : [(1 + cos) / 2, -(1 + cos), (1 + cos) / 2];
    return {
      b: b.map((v) => (v / a0) * passband),
      a: [1, (-2 * cos) / a0, (1 - alpha) / a0],
      meta: { realize: 'biquad', type: lowPass ? 'lowpass' : 'highpass', corner, gain: passband },
    };
  }

  function fir(freqs, mags, sampleRate, m) {
    const taps = new Float64Array(m);
    const half = (m - 1) / 2;
    const H = [];
    for (let k = 0; k <= half; k += 1) H.push(magnitudeAt(freqs, mags, Math.min((k / (m - 1)) * sampleRate, sampleRate / 2)));
    for (let n = 0; n < m; n += 1) {
      let sum = H[0];
      for (let k = 1; k <= half; k += 1) sum += 2 * H[k] * Math.cos((2 * Math.PI * k * (n - half)) / (m - 1));
      taps[n] = (sum / (m - 1)) * (0.5 - 0.5 * Math.cos((2 * Math.PI * n) / (m - 1)));
    }
    return { taps, meta: { realize: 'fir', taps: m } };
  }

  audio.LinearStage = LinearStage;
  if (typeof module !== 'undefined' && module.exports) module.exports = { LinearStage, magnitudeAt };
})(typeof window !== 'undefined' ? window : globalThis);
