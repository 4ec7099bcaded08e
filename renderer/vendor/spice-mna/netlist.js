/*
 * spice-mna: the netlist dialect. parseValue reads "4.7u", "1meg", "10k" ("M" is mega, "m"
 * milli); parseNetlist reads one element per line into the parsed net ({elems, nodes, idx, N,
 * hasNonlinear}), expanding the op-amp macro into its controlled sources. Node "0" is ground;
 * the other nodes are numbered in order of first appearance.
 */
(function (root) {
  'use strict';

  const NS = root.SpiceMNA || (root.SpiceMNA = {});

  const SUFFIX = { p: 1e-12, n: 1e-9, u: 1e-6, m: 1e-3, k: 1e3, K: 1e3, M: 1e6, g: 1e9, G: 1e9 };
  const SHAPE = /^([0-9.]+)\s*([a-zA-Z]+)?$/;

  function parseValue(text) {
    const t = String(text == null ? '' : text).trim();
    const m = SHAPE.exec(t);
    let v;
    if (m && m[2]) {
      const base = Number(m[1]);
      if (m[2].toLowerCase() === 'meg') v = base * 1e6;
      else if (Object.prototype.hasOwnProperty.call(SUFFIX, m[2])) v = base * SUFFIX[m[2]];
      else throw new Error(`Unknown unit suffix: "${m[2]}"`);
    } else {
      v = t === '' ? NaN : Number(t);
    }
    if (!Number.isFinite(v)) throw new Error(`Bad value: "${t}"`);
    return v;
  }

  const NEED = {
    R: 4, C: 4, L: 4, V: 4, E: 6, G: 6, H: 5, F: 5,
  };

  function parseNetlist(text) {
    const elems = [];
    const nodes = [];
    const idx = {};
    const node = (name) => {
      const n = String(name);
      if (n !== '0' && !Object.prototype.hasOwnProperty.call(idx, n)) {
        idx[n] = nodes.length;
        nodes.push(n);
      }
      return n;
    };
    const lines = String(text == null ? '' : text).split('\n').map((l) => l.trim());
    for (const line of lines) {
      if (!line || line[0] === '*' || line[0] === '#') continue;
      const f = line.split(/\s+/);
      const type = f[0][0].toUpperCase();
      const name = f[0];
      if (NEED[type]) {
        if (f.length < NEED[type]) throw new Error(`Malformed ${type} line (need ${NEED[type]} fields): "${line}"`);
        const e = { name, type, n1: node(f[1]), n2: node(f[2]) };
        if (type === 'E' || type === 'G') {
          e.ncp = node(f[3]);
          e.ncn = node(f[4]);
          e.val = parseValue(f[5]);
        } else if (type === 'H' || type === 'F') {
          e.vctrl = f[3];
          e.val = parseValue(f[4]);
        } else {
          e.val = parseValue(f[3]);
        }
        elems.push(e);
      } else if (type === 'X') {
        if (f.length > 1 && f[1].toUpperCase() !== 'OPAMP') continue;
        if (f.length < 5) throw new Error(`Malformed op-amp line (need: X<name> OPAMP out in+ in- [gain] [gbw]): "${line}"`);
        const out = node(f[2]);
        const inp = node(f[3]);
        const inn = node(f[4]);
        const gain = f.length > 5 ? parseValue(f[5]) : 1e6;
        if (f.length > 6) {
          const gbw = parseValue(f[6]);
          const x = node(`${name}.x`);
          const fp = gbw / gain;
          elems.push({ name: `${name}.G`, type: 'G', n1: '0', n2: x, ncp: inp, ncn: inn, val: gain, synthesizedFrom: name });
          elems.push({ name: `${name}.Rp`, type: 'R', n1: x, n2: '0', val: 1, synthesizedFrom: name });
          elems.push({ name: `${name}.Cp`, type: 'C', n1: x, n2: '0', val: 1 / (2 * Math.PI * fp), synthesizedFrom: name });
          elems.push({ name: `${name}.E`, type: 'E', n1: out, n2: '0', ncp: x, ncn: '0', val: 1, synthesizedFrom: name });
        } else {
          elems.push({ name: `${name}.E`, type: 'E', n1: out, n2: '0', ncp: inp, ncn: inn, val: gain, synthesizedFrom: name });
        }
      } else if (type === 'Q') {
        if (f.length < 4) throw new Error(`Malformed Q line (need: Q<name> nc nb ne [model]): "${line}"`);
        elems.push({ name, type, nc: node(f[1]), nb: node(f[2]), ne: node(f[3]), model: f.length > 4 ? f[4] : 'NPN' });
      } else if (type === 'D') {
        if (f.length < 3) throw new Error(`Malformed D line (need: D<name> n+ n- [IS]): "${line}"`);
        elems.push({ name, type, n1: node(f[1]), n2: node(f[2]), IS: f.length > 3 ? parseValue(f[3]) : 1e-14 });
      }
    }
    const vNames = new Set(elems.filter((e) => e.type === 'V').map((e) => e.name));
    for (const e of elems) {
      if ((e.type === 'H' || e.type === 'F') && !vNames.has(e.vctrl)) {
        throw new Error(`${e.name}: controlling source "${e.vctrl}" not found (must be a V card)`);
      }
    }
    return { elems, nodes, idx, N: nodes.length, hasNonlinear: elems.some((e) => e.type === 'Q' || e.type === 'D') };
  }

  // The unknowns of both solvers: the node voltages, then one branch current per V, E and H
  // element, each group in element order. Too many answers before any matrix is made.
  const MAX_UNKNOWNS = 400;
  function layout(net) {
    const branch = {};
    let k = net.N;
    for (const type of ['V', 'E', 'H']) {
      net.elems.forEach((e) => {
        if (e.type === type) {
          branch[e.name] = k;
          k += 1;
        }
      });
    }
    if (k > MAX_UNKNOWNS) throw new Error(`Netlist too large (${k} unknowns)`);
    const at = (n) => (n === '0' || n === undefined ? -1 : net.idx[n]);
    return { size: k, branch, at };
  }

  Object.assign(NS, { parseValue, parseNetlist });
  NS._internal = Object.assign(NS._internal || {}, { layout, MAX_UNKNOWNS });
  if (typeof module !== 'undefined' && module.exports) module.exports = { parseValue, parseNetlist, layout };
})(typeof window !== 'undefined' ? window : globalThis);
