'use strict';
// Physics and fluids: a rectangle dropped over a static line settles on it under a fixed
// clock, and Stop puts the design back with no record; the stable-fluids solver keeps its dye
// in a closed grid; the fluid boxes save and reload equal; simulations stop with the page.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const planck = require('planck');
const { withPage, plain } = require('../page-fixtures.js');

const withPlanck = (fn) => withPage(fn, { beforeScripts(window) { window.planck = planck; } });

test('a rect over a static line settles on it; Stop restores the design without a record', () => withPlanck(async ({ C }) => {
  const item = C.createCadBox(0, 0, 1070, 662, C.cad2dProfiles.optsFor('physics'));
  C.cad2d.addObject(item, { id: 'floor', kind: 'line', x1: -150, y1: 50, x2: 150, y2: 50 });
  C.cad2d.addObject(item, C.cad2dTools.makeRect({ x: -10, y: -60 }, { x: 10, y: -40 }, { id: 'box' }));
  C.cad2d.addObject(item, { id: 'pin', kind: 'circle', cx: 100, cy: -80, r: 5 });
  const design = JSON.stringify(item.state);
  const depth = C.state.undoStack.length;

  assert.equal(C.cad2dPhysics.start(item, { gx: 0, gy: 400, bounce: 0, clock: 'manual', fixedIds: ['pin'] }), true);
  assert.ok(C.cad2dPhysics.isRunning(item));
  C.cad2dPhysics.step(item, 240);
  const [body] = plain(C.cad2dPhysics.getBodyState(item));
  assert.equal(body.id, 'box', 'the fixed circle and the line are no bodies');
  assert.ok(Math.abs(body.vy) < 1, `vy ${body.vy}`);
  assert.ok(Math.abs(body.y - 40) < 1.5, `rests on the line with its centre 10 above: ${body.y}`);
  assert.match(item.el.querySelector('[data-id="box"]').getAttribute('transform'), /translate/);

  C.cad2dPhysics.setConfig(item, { gy: -400 });
  C.cad2dPhysics.step(item, 30);
  assert.ok(C.cad2dPhysics.getBodyState(item)[0].vy < -1, 'gravity turned upward while running');

  C.cad2dPhysics.stop(item);
  assert.equal(C.cad2dPhysics.isRunning(item), false);
  assert.equal(JSON.stringify(item.state), design, 'a run never edits the design');
  assert.equal(item.state.objects.find((o) => o.id === 'box').y, -60);
  assert.equal(item.el.querySelector('[data-id="box"]').getAttribute('transform'), null);
  assert.equal(C.state.undoStack.length, depth);
}));

test('bodies: closed polylines are hulls, collide off keeps bodies apart, the cap is 2,000', () => withPlanck(async ({ C }) => {
  const objects = [];
  for (let i = 0; i < 2100; i += 1) objects.push({ id: `r${i}`, kind: 'rect', x: i * 3, y: 0, w: 2, h: 2 });
  objects.push({ id: 'tri', kind: 'polyline', closed: true, points: [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 5, y: 8 }, { x: 5, y: 3 }] });
  objects.push({ id: 'open', kind: 'polyline', closed: false, points: [{ x: 0, y: 0 }, { x: 10, y: 0 }] });
  const sim = C.cad2dPhysics.buildWorld(planck, objects, { gy: 400 });
  assert.equal(sim.bodies.length, 2000);
  const only = C.cad2dPhysics.buildWorld(planck, objects.slice(2100), { gy: 400 });
  assert.deepEqual(plain(only.bodies.map((b) => b.id)), ['tri']);
  assert.equal(only.bodies[0].body.getFixtureList().getShape().m_count, 3, 'the hull of four points');
  const apart = C.cad2dPhysics.buildWorld(planck, objects.slice(0, 2), { collide: false });
  assert.equal(apart.bodies[0].body.getFixtureList().getFilterGroupIndex(), -1);
  assert.equal(only.staticCount, 1);
}));

test('the solver keeps the dye within 1 % over 100 steps in a closed grid', () => withPage(async ({ C }) => {
  const s = C.fluidSolver.create(64, 48, { viscosity: 0.0001, diffusion: 0.00001, closed: true });
  for (let i = 20; i < 30; i += 1) for (let j = 20; j < 30; j += 1) {
    s.addDensity(i, j, 1);
    s.addVelocity(i, j, 2, -1);
  }
  s.setSolid(40, 24, true);
  const start = s.totalDensity();
  for (let n = 0; n < 100; n += 1) {
    s.addVelocity(25, 25, 0.5, 0.5);
    s.step(1 / 60);
  }
  const end = s.totalDensity();
  assert.ok(Math.abs(end - start) / start < 0.01, `${start} -> ${end}`);
  assert.ok(s.densityAt(25, 25) < 1, 'the dye moved');
  const big = C.fluidSolver.create(999, 999);
  assert.deepEqual([big.cols, big.rows], [256, 256]);
}));

test('fluid boxes save and reload equal; CAD air runs over its obstacles; all stop with the page', () => withPlanck(async (app) => {
  const { C } = app;
  const fsim = C.createFluidSim(0, 0, 400, 300, { running: false, grid: { cols: 64, rows: 48 }, viscosity: 0.001 });
  const tunnel = C.createWindTunnel(500, 0, 400, 200, { running: true, windSpeed: 80,
    obstacles: [{ kind: 'rect', x: 0.4, y: 0.4, w: 0.1, h: 0.2 }] });
  const cad = C.createCadBox(0, 400, 1070, 662, C.cad2dProfiles.optsFor('airflow'));
  C.cad2d.addObject(cad, C.cad2dTools.makeRect({ x: -20, y: -20 }, { x: 20, y: 20 }, { id: 'wall' }));
  assert.equal(C.cad2dFluid.start(cad, { windSpeed: 60 }), true);
  C.cad2dFluid.setFluidConfig(cad, { mode: 'elevation' });
  C.cad2dFluid.step(cad, 3);
  const solver = C.cad2dFluid.solverOf(cad);
  let solids = 0;
  solver.solid.forEach((v) => { solids += v; });
  assert.ok(solids > 0, 'the rect is an obstacle');
  assert.ok(solver.totalDensity() > 0, 'elevation lifts smoke');
  assert.ok(C._cad2dFluid.running.has(`windtunnel:${tunnel.id}`));

  await C.savePage(1);
  const page = app.readPage(1);
  const f = page.items.find((e) => e.id === fsim.id);
  const t = page.items.find((e) => e.id === tunnel.id);
  assert.deepEqual([f.grid, f.viscosity, f.diffusion, f.running], [{ cols: 64, rows: 48 }, 0.001, 0, false]);
  assert.deepEqual([t.windSpeed, t.running, t.obstacles], [80, true, [{ kind: 'rect', x: 0.4, y: 0.4, w: 0.1, h: 0.2 }]]);
  f.extra = 'kept';
  fs.writeFileSync(app.pageFile(1), JSON.stringify(page));
  await C.loadPage(1);
  assert.equal(C.cad2dFluid.isRunning(cad), false, 'the page went, the air stopped');
  await C.savePage(1);
  const again = app.readPage(1);
  assert.deepEqual(again.items.find((e) => e.id === fsim.id), f);
  assert.deepEqual(again.items.find((e) => e.id === tunnel.id), t);

  C.clearPage();
  assert.equal(C._cad2dFluid.running.size, 0);
}));
