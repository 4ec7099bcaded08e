/*
 * spice-mna: a dense complex matrix (real and imaginary parts in two Float64Arrays, row-major)
 * and its solution by Gaussian elimination with partial pivoting on the magnitude.
 */
(function (root) {
  'use strict';

  const NS = root.SpiceMNA || (root.SpiceMNA = {});

  function complexSystem(n) {
    return { n, re: new Float64Array(n * n), im: new Float64Array(n * n), bre: new Float64Array(n), bim: new Float64Array(n) };
  }

  // Adds (re, im) at row r, column c; a negative index is ground and adds nothing.
  function addAt(s, r, c, re, im) {
    if (r < 0 || c < 0) return;
    s.re[r * s.n + c] += re;
    s.im[r * s.n + c] += im;
  }

  function solveComplex(s) {
    const { n, re, im, bre, bim } = s;
    for (let col = 0; col < n; col += 1) {
      let pivot = col;
      let best = Math.hypot(re[col * n + col], im[col * n + col]);
      for (let r = col + 1; r < n; r += 1) {
        const m = Math.hypot(re[r * n + col], im[r * n + col]);
        if (m > best) {
          best = m;
          pivot = r;
        }
      }
      if (best === 0) throw new Error(`Singular matrix at column ${col}`);
      if (pivot !== col) {
        for (let c = 0; c < n; c += 1) {
          const a = col * n + c;
          const b = pivot * n + c;
          let t = re[a]; re[a] = re[b]; re[b] = t;
          t = im[a]; im[a] = im[b]; im[b] = t;
        }
        let t = bre[col]; bre[col] = bre[pivot]; bre[pivot] = t;
        t = bim[col]; bim[col] = bim[pivot]; bim[pivot] = t;
      }
      const pr = re[col * n + col];
      const pi = im[col * n + col];
      const pd = pr * pr + pi * pi;
      for (let r = col + 1; r < n; r += 1) {
        const ar = re[r * n + col];
        const ai = im[r * n + col];
        if (ar === 0 && ai === 0) continue;
        // factor = a / pivot
        const fr = (ar * pr + ai * pi) / pd;
        const fi = (ai * pr - ar * pi) / pd;
        for (let c = col; c < n; c += 1) {
          const xr = re[col * n + c];
          const xi = im[col * n + c];
          re[r * n + c] -= fr * xr - fi * xi;
          im[r * n + c] -= fr * xi + fi * xr;
        }
        bre[r] -= fr * bre[col] - fi * bim[col];
        bim[r] -= fr * bim[col] + fi * bre[col];
      }
    }
    const xre = new Float64Array(n);
    const xim = new Float64Array(n);
    for (let r = n - 1; r >= 0; r -= 1) {
      let sr = bre[r];
      let si = bim[r];
      for (let c = r + 1; c < n; c += 1) {
        const ar = re[r * n + c];
        const ai = im[r * n + c];
        sr -= ar * xre[c] - ai * xim[c];
        si -= ar * xim[c] + ai * xre[c];
      }
      const pr = re[r * n + r];
      const pi = im[r * n + r];
      const pd = pr * pr + pi * pi;
      xre[r] = (sr * pr + si * pi) / pd;
      xim[r] = (si * pr - sr * pi) / pd;
    }
    return { re: xre, im: xim };
  }

  NS._internal = Object.assign(NS._internal || {}, { complexSystem, addAt, solveComplex });
  if (typeof module !== 'undefined' && module.exports) module.exports = { complexSystem, addAt, solveComplex };
})(typeof window !== 'undefined' ? window : globalThis);
