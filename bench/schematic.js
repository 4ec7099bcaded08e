'use strict';
// Schematic nets and SPICE library parsing, pure, under node: computeNets on a chain of 4000
// parts beside 1000 (each resistor wired to the next, a label every tenth wire), and the
// library parser on 10 MB beside 1 MB of model cards, subcircuits and comments. Each time is
// per call, from batches that last at least 40 ms, the two sizes in turn, best of 11; each
// batch begins after a full garbage collection, so none pays for its predecessor's garbage.
//
//   node --expose-gc bench/schematic.js
//
// Goals: 4000 parts cost at most 5x 1000; 10 MB at most 12x 1 MB (linear time). Reports,
// never judges.

const T = require('../renderer/circuits/schematic-model.js');
const P = require('../renderer/circuits/spice-lib-parser.js');

const BATCH_MS = 40;
const ROUNDS = 11;

function chain(n) {
  const components = [];
  const wires = [];
  const labels = [];
  for (let i = 0; i < n; i += 1) {
    const x = (i % 50) * 60;
    const y = Math.floor(i / 50) * 40;
    const c = T.makeComponent('resistor', x, y, { id: `c${i}` });
    components.push(c);
    if (i % 50 !== 49) {
      const w = T.makeWire([{ x: x + 20, y, anchor: { componentId: c.id, pinName: '2' } }, { x: x + 40, y }], { id: `w${i}` });
      wires.push(w);
      if (i % 10 === 0) labels.push(T.makeLabel('wire', `L${i % 70}`, { wireId: w.id }, { id: `l${i}` }));
    }
  }
  return { components, wires, labels };
}

function library(size) {
  const unit = [
    '* library dump',
    '.model Q2N%d NPN(IS=6.734f XTI=3 EG=1.11 VAF=74.03 BF=416.4 NE=1.259 ISE=6.734f IKF=66.78m',
    '+ XTB=1.5 BR=.7371 NR=1 NC=2 ISC=0 IKR=0 RC=1 CJC=3.638p MJC=.3085 VJC=.75) ; note',
    '.subckt OA%d inp inn vcc vee out PARAMS: gain=1',
    'Rin inp inn 1T',
    'Egain n1 0 inp inn 100k',
    '.ends',
    '.model S%d SW(Ron=1)',
  ].join('\n');
  const parts = [];
  let length = 0;
  for (let i = 0; length < size; i += 1) {
    const piece = unit.replace(/%d/g, String(i));
    parts.push(piece);
    length += piece.length + 1;
  }
  return parts.join('\n').slice(0, size);
}

function timeIt(fn) {
  let calls = 1;
  for (;;) {
    if (global.gc) global.gc();
    const t = process.hrtime.bigint();
    for (let i = 0; i < calls; i += 1) fn();
    const ms = Number(process.hrtime.bigint() - t) / 1e6;
    if (ms >= BATCH_MS) return ms / calls;
    calls *= 2;
  }
}

function compare(name, small, big, goal) {
  let bestSmall = Infinity;
  let bestBig = Infinity;
  for (let r = 0; r < ROUNDS; r += 1) {
    bestSmall = Math.min(bestSmall, timeIt(small));
    bestBig = Math.min(bestBig, timeIt(big));
  }
  const ratio = bestBig / bestSmall;
  console.log(`${name}: ${bestSmall.toFixed(2)} ms vs ${bestBig.toFixed(2)} ms, ratio ${ratio.toFixed(2)} (goal <= ${goal}) ${ratio <= goal ? 'ok' : 'OVER'}`);
}

const s1 = chain(1000);
const s4 = chain(4000);
compare('computeNets 1000 -> 4000 parts', () => T.computeNets(s1), () => T.computeNets(s4), 5);
const t1 = library(1000 * 1000);
const t10 = library(10 * 1000 * 1000);
compare('parseSpiceLibText 1 MB -> 10 MB', () => P.parseSpiceLibText(t1, { maxModels: 1e9 }), () => P.parseSpiceLibText(t10, { maxModels: 1e9 }), 12);
