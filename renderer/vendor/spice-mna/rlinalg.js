/*
 * spice-mna: a dense real matrix (row-major Float64Array) and its solution by Gaussian
 * elimination with partial pivoting, for the operating point's Newton steps. A zero pivot
 * answers null with the row, so the caller can count the attempt as failed.
 */
(function (root) {
  'use strict';

  const NS = root.SpiceMNA || (root.SpiceMNA = {});

  function realSystem(n) {
    return { n, a: new Float64Array(n * n), b: new Float64Array(n) };
  }

  function addReal(s, r, c, v) {
    if (r < 0 || c < 0 || v === 0) return;
    s.a[r * s.n + c] += v;
  }

  function addRhs(s, r, v) {
    if (r >= 0) s.b[r] += v;
  }

  function solveReal(s) {
    const { n, a, b } = s;
    for (let col = 0; col < n; col += 1) {
      let pivot = col;
      let best = Math.abs(a[col * n + col]);
      for (let r = col + 1; r < n; r += 1) {
        const m = Math.abs(a[r * n + col]);
        if (m > best) {
          best = m;
          pivot = r;
        }
      }
      if (best === 0) return { x: null, singularRow: col };
      if (pivot !== col) {
        for (let c = 0; c < n; c += 1) {
          const t = a[col * n + c];
          a[col * n + c] = a[pivot * n + c];
          a[pivot * n + c] = t;
        }
        const t = b[col];
        b[col] = b[pivot];
        b[pivot] = t;
      }
      const p = a[col * n + col];
      for (let r = col + 1; r < n; r += 1) {
        const f = a[r * n + col] / p;
        if (f === 0) continue;
        for (let c = col; c < n; c += 1) a[r * n + c] -= f * a[col * n + c];
        b[r] -= f * b[col];
      }
    }
    const x = new Float64Array(n);
    for (let r = n - 1; r >= 0; r -= 1) {
      let sum = b[r];
      for (let c = r + 1; c < n; c += 1) sum -= a[r * n + c] * x[c];
      x[r] = sum / a[r * n + r];
    }
    return { x, singularRow: -1 };
  }

  NS._internal = Object.assign(NS._internal || {}, { realSystem, addReal, addRhs, solveReal });
  if (typeof module !== 'undefined' && module.exports) module.exports = { realSystem, addReal, addRhs, solveReal };
})(typeof window !== 'undefined' ? window : globalThis);
