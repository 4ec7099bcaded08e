'use strict';
// The CAD box's simulations: one stable-fluids step on 256 by 192 cells against one on 128 by
// 96 in the same run (goal: at most 4.5 times, four times the cells), and one physics step of
// 400 bodies falling into a wide bin, still awake (goal: under 4 ms), next to one of 100 bodies.

const planck = require('planck');
const fluid = require('../renderer/boxes/fluid-solver.js');
const physics = require('../renderer/boxes/cad2d-physics.js');

const ROUNDS = 7;
const FLUID_GOAL = 4.5;
const PHYSICS_GOAL_MS = 4;

function stirred(cols, rows) {
  const s = fluid.create(cols, rows, { viscosity: 0.0001, diffusion: 0.00001, closed: true });
  for (let j = 1; j <= rows; j += 3) for (let i = 1; i <= cols; i += 3) {
    s.addDensity(i, j, 1);
    s.addVelocity(i, j, Math.sin(i) * 2, Math.cos(j) * 2);
  }
  for (let i = 0; i < 5; i += 1) s.step(1 / 60);
  return s;
}

// Milliseconds per step: the best of ROUNDS runs of n steps.
function bestMsPerStep(step, n) {
  let best = Infinity;
  for (let r = 0; r < ROUNDS; r += 1) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < n; i += 1) step();
    best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e6 / n);
  }
  return best;
}

function bodies(n) {
  const objects = [{ id: 'floor', kind: 'line', x1: -400, y1: 300, x2: 400, y2: 300 },
    { id: 'wl', kind: 'line', x1: -400, y1: -2000, x2: -400, y2: 300 },
    { id: 'wr', kind: 'line', x1: 400, y1: -2000, x2: 400, y2: 300 }];
  for (let i = 0; i < n; i += 1) {
    const x = -390 + (i % 40) * 19.5;
    const y = 270 - Math.floor(i / 40) * 22;
    objects.push(i % 2 ? { id: `c${i}`, kind: 'circle', cx: x + 7, cy: y, r: 7 } : { id: `r${i}`, kind: 'rect', x, y: y - 7, w: 14, h: 14 });
  }
  const sim = physics.buildWorld(planck, objects, { gy: 400, bounce: 0.1 });
  for (let i = 0; i < 10; i += 1) physics.stepWorld(sim, 1 / 60);
  return sim;
}

const small = stirred(128, 96);
const large = stirred(256, 192);
// Taken in turn, so both sizes see the same machine.
let fSmall = Infinity;
let fLarge = Infinity;
for (let r = 0; r < 3; r += 1) {
  fSmall = Math.min(fSmall, bestMsPerStep(() => small.step(1 / 60), 5));
  fLarge = Math.min(fLarge, bestMsPerStep(() => large.step(1 / 60), 5));
}
const fRatio = fLarge / fSmall;

// A throwaway world first, so both measured worlds run on warm code.
const warm = bodies(400);
for (let i = 0; i < 120; i += 1) physics.stepWorld(warm, 1 / 60);
const few = bodies(100);
const many = bodies(400);
const pFew = bestMsPerStep(() => physics.stepWorld(few, 1 / 60), 4);
const pMany = bestMsPerStep(() => physics.stepWorld(many, 1 / 60), 4);

console.log(`CAD simulations (ms per step, best of ${ROUNDS})`);
console.log(`  fluid 128 x 96 ${fSmall.toFixed(2)} ms   256 x 192 ${fLarge.toFixed(2)} ms   x${fRatio.toFixed(2)}   goal <= x${FLUID_GOAL}`);
console.log(`  physics 100 bodies ${pFew.toFixed(2)} ms   400 bodies ${pMany.toFixed(2)} ms   x${(pMany / pFew).toFixed(2)}   goal 400 < ${PHYSICS_GOAL_MS} ms`);
