'use strict';
// The Vedaved graph editor in the real window:
//   - load: `setSpec` of 200 nodes (100 wires) as a ratio to 50 nodes (25 wires), each the
//     median of 5 loads into the same box, timed to the first frame after the load;
//   - drag: 50 selected nodes with 25 wires dragged by their first card for 2 s with the real
//     mouse (the engine's own input path), as frames per second beside the page's own rate
//     with nothing moving, and the frames that showed the cards somewhere new; measured on a
//     fresh page and again after the loads.
//
//   node bench/vedaved-editor.js
//
// Goals: load ratio <= 5 (linear is 4); drag >= 55 frames per second. Needs a display (the
// Makefile runs it under scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

const SMALL = 50;
const LARGE = 200;
const REPEAT = 5;
const DRAG_MS = 2000;
const GOAL_RATIO = 5;
const GOAL_FPS = 55;

// Runs in the page: sources and loggers in pairs on a spread grid, each source wired to its
// logger, so the load keeps the layout and draws every wire.
function setUp() {
  const C = window.Vantrel;
  const STD = '@vedaved/nodes-stdlib/';
  window.__benchSpec = (count) => {
    const nodes = [];
    const edges = [];
    for (let i = 0; i < count; i += 2) {
      const row = Math.floor(i / 10);
      const col = i % 10;
      nodes.push({ id: `s${i}`, type: `${STD}sim-daq`, config: {}, _editor: { x: col * 260, y: row * 220 } });
      nodes.push({ id: `l${i}`, type: `${STD}logger`, config: {}, _editor: { x: (col + 1) * 260, y: row * 220 } });
      edges.push({ from: { node: `s${i}`, port: 'out' }, to: { node: `l${i}`, port: 'sample' } });
    }
    return { vedavedGraphVersion: 2, nodes, edges };
  };
  const item = C.createVedavedGraph(40, 40, 1000, 700, {});
  window.__benchItem = item;
  return item.specReady.then(() => item.id);
}

function timeLoads(sizes, repeat) {
  const editor = window.__benchItem.vedavedEditor;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const out = {};
  sizes.forEach((n) => { out[n] = []; });
  let chain = Promise.resolve();
  for (let i = 0; i < repeat; i += 1) {
    for (const n of sizes) {
      chain = chain.then(async () => {
        const spec = window.__benchSpec(n);
        await editor.setSpec({ vedavedGraphVersion: 2, nodes: [], edges: [] });
        await frame();
        const t0 = performance.now();
        await editor.setSpec(spec);
        await frame();
        out[n].push(performance.now() - t0);
        if (editor.getSpec().nodes.length !== n) throw new Error(`loaded ${editor.getSpec().nodes.length} of ${n} nodes`);
      });
    }
  }
  return chain.then(() => out);
}

// Runs in the page: loads `count` nodes, fits them, engages the box, selects every node and
// starts counting frames; resolves with where to press on the first card.
function prepareDrag(count) {
  const C = window.Vantrel;
  const item = window.__benchItem;
  const editor = item.vedavedEditor;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  return editor.setSpec(window.__benchSpec(count)).then(frame).then(async () => {
    editor.fitAll();
    C.selectItem(item);
    C.setActiveDuzurIzu(item.el, { reason: 'bench' });
    editor.selectAll();
    await frame();
    await frame();
    const header = item.el.querySelector('.cg-node[data-instance-id="s0"] .cg-node-header');
    const r = header.getBoundingClientRect();
    const x = r.left + 20;
    const y = r.top + r.height / 2;
    const hit = document.elementFromPoint(x, y);
    return {
      x, y,
      onCard: Boolean(hit && hit.closest('.cg-node[data-instance-id="s0"]')),
      engaged: C.isDuzurIzuEngaged(item.el),
      selected: editor.getSelectedInstanceIds().length,
      start: editor.getSpec().nodes.find((n) => n.id === 's0')._editor,
    };
  });
}

// Runs in the page: frames per second over `ms` with nothing moving.
function stillRate(ms) {
  return new Promise((resolve) => {
    let frames = 0;
    const t0 = performance.now();
    const step = () => {
      const now = performance.now();
      if (now - t0 >= ms) {
        resolve((frames * 1000) / (now - t0));
        return;
      }
      frames += 1;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
}

// Runs in the page: counts frames, and those in which the first card stands somewhere new,
// until stopFrames() is called.
function countFrames() {
  const card = window.__benchItem.el.querySelector('.cg-node[data-instance-id="s0"]').parentElement;
  const tally = { frames: 0, movedFrames: 0, t0: performance.now(), last: card.style.transform, on: true };
  const step = () => {
    if (!tally.on) return;
    tally.frames += 1;
    const now = card.style.transform;
    if (now !== tally.last) tally.movedFrames += 1;
    tally.last = now;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
  window.__benchTally = tally;
}

function stopFrames() {
  const t = window.__benchTally;
  t.on = false;
  const elapsed = performance.now() - t.t0;
  const editor = window.__benchItem.vedavedEditor;
  return { fps: (t.frames * 1000) / elapsed, movedFps: (t.movedFrames * 1000) / elapsed, end: editor.getSpec().nodes.find((n) => n.id === 's0')._editor };
}

// Drags the selection by its first card with the real mouse: pressed, moved back and forth
// over 120 px (the cards stay in view) for `ms`, released. Each move waits for the page to
// take it, so the moves follow the page's own pace.
async function drag(app, count, ms) {
  const at = await app.evaluate(prepareDrag, count);
  if (!at.onCard || !at.engaged) throw new Error(`the press would miss the card (on card ${at.onCard}, engaged ${at.engaged})`);
  const idleFps = await app.evaluate(stillRate, 1000);
  const mouse = app.page.mouse;
  await mouse.move(at.x, at.y);
  await mouse.down();
  await app.evaluate(countFrames);
  const t0 = Date.now();
  for (let f = 1; Date.now() - t0 < ms; f += 1) {
    const d = (f % 120) < 60 ? f % 60 : 60 - (f % 60);
    await mouse.move(at.x + 2 * d + 3, at.y + d + 3);
  }
  const r = await app.evaluate(stopFrames);
  await mouse.up();
  return { ...r, idleFps, selected: at.selected, moved: r.end.x !== at.start.x || r.end.y !== at.start.y };
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/vedaved-editor.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(setUp);
    const d = await drag(app, SMALL, DRAG_MS);
    const loads = await app.evaluate(timeLoads, [SMALL, LARGE], REPEAT);
    const again = await drag(app, SMALL, DRAG_MS);
    const small = median(loads[SMALL]);
    const large = median(loads[LARGE]);
    console.log('vedaved editor: setSpec in the real window, median of', REPEAT);
    console.log(`  ${SMALL} nodes   ${small.toFixed(1).padStart(8)} ms`);
    console.log(`  ${LARGE} nodes  ${large.toFixed(1).padStart(8)} ms   ratio ${(large / small).toFixed(2)}   goal <= ${GOAL_RATIO}`);
    console.log(`vedaved editor: dragging ${d.selected} selected nodes for ${DRAG_MS} ms (moved: ${d.moved})`);
    console.log(`  frames per second   ${d.fps.toFixed(1).padStart(7)}   goal >= ${GOAL_FPS}   ratio ${(GOAL_FPS / d.fps).toFixed(2)}`);
    console.log(`  frames with a move  ${d.movedFps.toFixed(1).padStart(7)} per second`);
    console.log(`  after the ${2 * REPEAT} loads ${again.fps.toFixed(1).padStart(7)}   (moved: ${again.moved}, ${again.movedFps.toFixed(1)} with a move)`);
    console.log(`  with nothing moving ${d.idleFps.toFixed(1).padStart(7)}   (this display's own rate)`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
