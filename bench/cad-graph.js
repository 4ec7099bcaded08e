'use strict';
// A CAD box with 100 bodies falling, in the real window over the real sidecar, as a ratio
// within one run (alternated pairs, medians of the main thread's work per drawn frame): the
// simulation started and tuned by the running CAD example graph (its telemetry every 100 and
// 250 ms, the tunables going out and the values coming back) against the same simulation
// started from the box's own toolbar with no graph.
//
//   node bench/cad-graph.js
//
// Goal: the graph-driven frame <= 1.15x the toolbar one. Needs a display (the Makefile runs it
// under scripts/with-display). Reports, never judges.

const fs = require('node:fs');
const path = require('node:path');
const { launchApp, waitFor, sleep } = require('../tests/e2e/helpers/app');
const { traceGesture } = require('./frame-work');

const BODIES = 100;
const PAIRS = 5;
const SPAN_MS = 1500;
const GOAL = 1.15;
const EXAMPLE = path.join(__dirname, '..', 'renderer', 'vedaved', 'examples', 'cad-demo.json');

const median = (list) => {
  const s = list.slice().sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The box with its bodies and the graph linked to it.
async function setUp(app, spec, n) {
  return app.evaluate(async (sp, count) => {
    const C = window.Vantrel;
    const cad = C.createCadBox(20, 20, 900, 640, {});
    cad.state.physics = { gravity: 400, drag: 0.08, bounce: 0.35, bounds: true, collide: true };
    const objects = [];
    for (let i = 0; i < count; i += 1) {
      const x = -180 + (i % 20) * 18;
      const y = -190 + Math.floor(i / 20) * 18;
      objects.push(C.cad2dTools.makeRect({ x, y }, { x: x + 12, y: y + 12 }, { id: `b${i}` }));
    }
    objects.push({ id: 'floor', kind: 'line', x1: -300, y1: 190, x2: 300, y2: 190 });
    cad.state.objects = objects;
    C.cad2d.render(cad);
    const graph = C.createVedavedGraph(960, 20, 700, 500, { spec: sp });
    await graph.specReady;
    graph.cadItemId = cad.id;
    return { cad: cad.id, graph: graph.id };
  }, spec, n);
}

const running = (app, cadId) => app.evaluate((i) => window.Vantrel.cad2dPhysics.isRunning(window.Vantrel.findItemById(i)), cadId);

async function viaGraph(app, ids) {
  await app.evaluate((g) => window.Vantrel.findItemById(g).runGraph(), ids.graph);
  await waitFor(() => app.evaluate((g) => window.Vantrel.findItemById(g).isRunning(), ids.graph), 15000, 'the graph runs');
  await app.evaluate(() => window.electronAPI.vedavedTunableSet('physicsRun', 'value', 'true'));
  await waitFor(() => running(app, ids.cad), 10000, 'physics from the graph');
  await sleep(200);
  const work = await traceGesture(app.page, () => sleep(SPAN_MS));
  await app.evaluate((g) => window.Vantrel.findItemById(g).el.querySelector('.cg-tb-stop').click(), ids.graph);
  await waitFor(async () => !(await running(app, ids.cad)), 10000, 'physics stopped');
  return work;
}

async function viaToolbar(app, ids) {
  await app.evaluate((i) => window.Vantrel.findItemById(i).el.querySelector('.cad2d-run').click(), ids.cad);
  await waitFor(() => running(app, ids.cad), 10000, 'physics from the toolbar');
  await sleep(200);
  const work = await traceGesture(app.page, () => sleep(SPAN_MS));
  await app.evaluate((i) => window.Vantrel.cad2dPhysics.stop(window.Vantrel.findItemById(i)), ids.cad);
  return work;
}

async function main() {
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await waitFor(() => app.evaluate(() => window.electronAPI.sidecarPing()).catch(() => false), 15000, 'the sidecar');
    await app.evaluate(() => window.Vantrel.vedavedPluginManifests.ready);
    const ids = await setUp(app, JSON.parse(fs.readFileSync(EXAMPLE, 'utf8')), BODIES);
    // One unmeasured round of each first: the engine, the sidecar and the page warm up.
    await viaGraph(app, ids);
    await viaToolbar(app, ids);
    const graph = [];
    const bare = [];
    for (let i = 0; i < PAIRS; i += 1) {
      // Alternated, so both see the same machine.
      const first = i % 2 === 0;
      const a = first ? await viaGraph(app, ids) : await viaToolbar(app, ids);
      const b = first ? await viaToolbar(app, ids) : await viaGraph(app, ids);
      graph.push((first ? a : b).perFrame['main thread']);
      bare.push((first ? b : a).perFrame['main thread']);
    }
    const g = median(graph);
    const t = median(bare);
    const spread = (list) => `${Math.min(...list).toFixed(2)}..${Math.max(...list).toFixed(2)}`;
    console.log(`CAD box with ${BODIES} bodies falling (main thread ms per frame, median of ${PAIRS} alternated pairs)`);
    console.log(`  driven by the example graph ${g.toFixed(2)} ms (${spread(graph)})`);
    console.log(`  from the box's toolbar      ${t.toFixed(2)} ms (${spread(bare)})`);
    console.log(`  ratio x${(g / t).toFixed(2)}   goal <= x${GOAL}`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
