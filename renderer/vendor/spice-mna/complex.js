/*
 * spice-mna: complex numbers as {re, im} for the phasors the AC solution answers.
 */
(function (root) {
  'use strict';

  const NS = root.SpiceMNA || (root.SpiceMNA = {});

  const complex = {
    of: (re, im) => ({ re, im: im || 0 }),
    add: (a, b) => ({ re: a.re + b.re, im: a.im + b.im }),
    mul: (a, b) => ({ re: a.re * b.re - a.im * b.im, im: a.re * b.im + a.im * b.re }),
    div(a, b) {
      const d = b.re * b.re + b.im * b.im;
      return { re: (a.re * b.re + a.im * b.im) / d, im: (a.im * b.re - a.re * b.im) / d };
    },
    abs: (a) => Math.hypot(a.re, a.im),
    arg: (a) => Math.atan2(a.im, a.re),
  };

  NS._internal = Object.assign(NS._internal || {}, { complex });
  if (typeof module !== 'undefined' && module.exports) module.exports = complex;
})(typeof window !== 'undefined' ? window : globalThis);
