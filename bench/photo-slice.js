'use strict';
// Reading a frame off a large photo: detectFrame on a 4000 x 3000 ringed frame photo against
// one autoCrop pass over the same pixels (a plain full scan), in the same run: pairs taken in
// turn, the median of each.
//
//   node bench/photo-slice.js
//
// Goal: detectFrame costs at most 2x the full scan. Reports, never judges.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const PAIRS = 15;
const GOAL = 2;
const W = 4000;
const H = 3000;

const context = { window: { Vantrel: {} } };
vm.createContext(context);
vm.runInContext(fs.readFileSync(path.join(__dirname, '../renderer/media/photo-slice.js'), 'utf8'), context);
const S = context.window.Vantrel.photoSlice;

function ringed() {
  const data = new Uint8ClampedArray(W * H * 4);
  const ring = 200;
  const molding = 240;
  for (let y = 0; y < H; y += 1) {
    for (let x = 0; x < W; x += 1) {
      const i = (y * W + x) * 4;
      let c;
      if (x < ring || y < ring || x >= W - ring || y >= H - ring) c = [20, 20, 24];
      else if (x < ring + molding || y < ring + molding || x >= W - ring - molding || y >= H - ring - molding) c = [122, 74, 32];
      else c = [232, 226, 210];
      data[i] = c[0] + ((x * 7 + y * 3) % 5);
      data[i + 1] = c[1];
      data[i + 2] = c[2];
      data[i + 3] = 255;
    }
  }
  return { width: W, height: H, data };
}

const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)];
function time(fn) {
  const t0 = process.hrtime.bigint();
  const value = fn();
  return { ms: Number(process.hrtime.bigint() - t0) / 1e6, value };
}

const img = ringed();
const detect = () => S.detectFrame(img);
const scan = () => S.autoCrop(img);
for (let i = 0; i < 2; i += 1) { detect(); scan(); }
const a = [];
const b = [];
let found = null;
for (let i = 0; i < PAIRS; i += 1) {
  const d = time(detect);
  const c = time(scan);
  a.push(d.ms);
  b.push(c.ms);
  found = d.value;
}
const ratio = median(a) / median(b);
console.log(`detectFrame ${median(a).toFixed(2)} ms, autoCrop ${median(b).toFixed(2)} ms, ratio ${ratio.toFixed(2)}x (goal <= ${GOAL}x) ${ratio <= GOAL ? 'met' : 'missed'}`);
console.log(`found crop ${JSON.stringify(found.crop)} slice ${found.slice} confident ${found.confident}`);
