/*
 * spice-mna: analyze, the frequency response of a small audio stage from its input source to
 * one output node (20 Hz to 20 kHz by default), with the DC operating point solved first when
 * the netlist holds diodes or transistors. Under node this file loads the package's other
 * sources and answers the whole namespace; in the page it is the last of the joined sources.
 */
(function (root) {
  'use strict';

  if (typeof module !== 'undefined' && module.exports && typeof require === 'function') {
    ['./netlist.js', './complex.js', './linalg.js', './devices.js', './mna.js', './rlinalg.js', './mna_dc.js',
      './tone/tone-rules.js', './tone/tone-mapper.js', './audio/guitar.js', './audio/filters.js', './audio/shapers.js',
      './audio/chain.js'].forEach((file) => require(file));
  }
  const NS = root.SpiceMNA || (root.SpiceMNA = {});

  function analyze(netlistText, options) {
    const o = options || {};
    const net = NS.parseNetlist(netlistText);
    if (!net.N) throw new Error('Netlist has no nodes.');
    const outNode = o.outNode || 'out';
    if (outNode !== '0' && !Object.prototype.hasOwnProperty.call(net.idx, outNode)) {
      throw new Error(`Output node "${outNode}" not found in netlist.`);
    }
    if (!net.elems.some((e) => e.type === 'V')) throw new Error('Netlist has no voltage source (add a V card).');
    NS._internal.layout(net);
    const dc = net.hasNonlinear ? NS.solveDC(net) : null;
    const result = NS._internal.sweep(net, Object.assign({}, o, { outNode }), dc);
    result.net = net;
    if (dc) result.dc = dc;
    return result;
  }

  NS.analyze = analyze;
  if (typeof module !== 'undefined' && module.exports) module.exports = NS;
})(typeof window !== 'undefined' ? window : globalThis);
