'use strict';
// The canvas core under load, in the real window: save and load of a page of 1000 items (and of
// 250, to see that time grows linearly with items), the same load with a frame and a fill skin
// on every item beside it unskinned, and a drag of 2000 selected items. Frames
// per second stop at the display's rate, so the drag is traced once more for its work per frame
// (script, style, layout, paint, compositing, raster) and set beside the same drag on a bare
// page of the same engine that moves one layer of 2000 plain boxes (bench-bare-webview).
//
//   node bench/canvas.js
//
// Goals: load <= 300 ms, save <= 150 ms for 1000 items; skinned load <= 1.2x the unskinned
// one; the drag at >= 55 frames per second.
// Needs a display (the Makefile runs it under scripts/with-display). Reports, never judges.

const path = require('node:path');
const { launchApp } = require('../tests/e2e/helpers/app');
const { installProbe } = require('../tests/e2e/helpers/probe');
const { traceGesture, formatComparison } = require('./frame-work');

const BARE_BINARY = process.env.VANTREL_BARE_BIN || path.join(__dirname, '..', 'build', 'bench', 'bench-bare-webview');
const BARE_PAGE = 'http://bare.invalid/';

// Places n probes in a grid, saves, reloads; the page's own clock measures each step.
function saveAndLoad(n) {
  return (async () => {
    const C = window.Vantrel;
    C.clearPage();
    for (let i = 0; i < n; i += 1) window.__addProbe(20 + (i % 50) * 60, 20 + Math.floor(i / 50) * 60, 50, 50, `p${i}`);
    await C.waitForSaves();
    // Saves run on a page already on screen: the first drawing of the new items is not timed.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    let t = performance.now();
    await C.savePage();
    const save = performance.now() - t;
    t = performance.now();
    await C.loadPage();
    const load = performance.now() - t;
    return { save, load, items: C.state.selectableItems.length };
  })();
}

// Loads a saved page of n probes until it is drawn, with or without the built-in oak frame and
// linen fill chosen for every probe; the page's own clock measures it. Both kinds of load start
// from an empty page whose drawing has settled, so the clock holds this page's load alone and
// never the teardown of the page before it (which differs between the two kinds).
function loadSkinned(n, skinned) {
  return (async () => {
    const C = window.Vantrel;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    if (!window.__skinsPageSaved) {
      await C.frameSkins.setTypeChoice('probe', undefined);
      await C.fillSkins.setTypeChoice('probe', undefined);
      C.clearPage();
      for (let i = 0; i < n; i += 1) window.__addProbe(20 + (i % 50) * 60, 20 + Math.floor(i / 50) * 60, 50, 50, `p${i}`);
      await C.savePage();
      window.__skinsPageSaved = true;
    }
    C.clearPage();
    await C.frameSkins.setTypeChoice('probe', skinned ? 'wood/oak' : undefined);
    await C.fillSkins.setTypeChoice('probe', skinned ? 'paper/linen' : undefined);
    await frame();
    await new Promise((resolve) => setTimeout(resolve, 50));
    // Pages open at any moment of the display's frame: each round starts at another one, so the
    // best round of each kind is not decided by where its work happens to meet the frame clock.
    await frame();
    await new Promise((resolve) => setTimeout(resolve, Math.random() * 16));
    const t = performance.now();
    await C.loadPage();
    await frame();
    const ms = performance.now() - t;
    if (C.state.selectableItems.length !== n) throw new Error(`the page loaded ${C.state.selectableItems.length} of ${n} items`);
    const countFramed = () => C.state.selectableItems.filter((it) => it.el.classList.contains('has-frame')).length;
    const framed = countFramed();
    // Items out of view get their skins after the first drawing: time until every item has them.
    while (skinned && countFramed() < n && performance.now() - t < 5000) await frame();
    return { ms, framed, allMs: performance.now() - t, allFramed: countFramed() };
  })();
}

// Alternates unskinned and skinned loads; the best of each, since other work on the machine
// only ever adds time.
async function skinnedLoadRatio(app, n, rounds) {
  const plain = [];
  const skinned = [];
  let framed = 0;
  const all = [];
  await app.evaluate(loadSkinned, n, true); // warm up: the pictures are read once
  for (let i = 0; i < rounds; i += 1) {
    plain.push((await app.evaluate(loadSkinned, n, false)).ms);
    const r = await app.evaluate(loadSkinned, n, true);
    skinned.push(r.ms);
    framed = r.framed;
    all.push(r.allMs);
    if (r.allFramed !== n) throw new Error(`only ${r.allFramed} of ${n} items got their skins`);
  }
  await app.evaluate(loadSkinned, n, false);
  return { plain: Math.min(...plain), skinned: Math.min(...skinned), framed, all: Math.min(...all) };
}

// Counts animation frames in the page from now on (window.__frames), so a drag can be told in
// frames per second; runs in either page.
function countFrames() {
  window.__frames = 0;
  if (window.__counting) return;
  window.__counting = true;
  const tick = () => { if (!window.__counting) return; window.__frames += 1; requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
}

// The baseline's page: one layer of plain boxes in the same grid as the probes, which the
// mouse drags by translating the layer as a whole.
function buildBareLayer(count) {
  document.body.textContent = '';
  document.body.style.cssText = 'margin:0;overflow:hidden;background:#1e1e1e';
  const layer = document.createElement('div');
  layer.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%;will-change:transform';
  for (let i = 0; i < count; i += 1) {
    const box = document.createElement('div');
    box.style.cssText = `position:absolute;left:${20 + (i % 50) * 40}px;top:${60 + Math.floor(i / 50) * 40}px;`
      + 'width:30px;height:30px;background:rgb(70,90,130)';
    layer.appendChild(box);
  }
  document.body.appendChild(layer);
  let from = null;
  document.addEventListener('mousedown', (e) => { from = { x: e.clientX, y: e.clientY }; });
  document.addEventListener('mousemove', (e) => {
    if (from) layer.style.transform = `translate(${e.clientX - from.x}px, ${e.clientY - from.y}px)`;
  });
  document.addEventListener('mouseup', () => { from = null; });
  const r = layer.firstChild.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}

// Where the first of the 2000 selected probes is now.
function firstItemCentre() {
  const r = window.Vantrel.state.selectableItems[0].el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}

// The same drag on either page: press on `at`, 120 moves of (2, 1) pixels, release. Returns
// the frames per second the page drew meanwhile; with `traced`, the work per frame too.
async function drag(page, at, traced) {
  const mouse = page.mouse;
  await mouse.move(at.x, at.y);
  await page.evaluate(countFrames);
  const moves = async () => {
    await mouse.down();
    const started = Date.now();
    await page.evaluate(() => { window.__frames = 0; });
    for (let step = 1; step <= 120; step += 1) await mouse.move(at.x + step * 2, at.y + step);
    const seconds = (Date.now() - started) / 1000;
    const frames = await page.evaluate(() => window.__frames);
    await mouse.up();
    return frames / seconds;
  };
  if (!traced) return { fps: await moves() };
  let fps;
  const work = await traceGesture(page, async () => { fps = await moves(); });
  return { fps, work };
}

async function dragInApp(app, n) {
  await app.evaluate((count) => {
    const C = window.Vantrel;
    C.clearPage();
    for (let i = 0; i < count; i += 1) window.__addProbe(20 + (i % 50) * 40, 60 + Math.floor(i / 50) * 40, 30, 30, '');
    C.handleEditCommand('selectAll');
  }, n);
  const { fps } = await drag(app.page, await app.evaluate(firstItemCentre), false);
  const { work } = await drag(app.page, await app.evaluate(firstItemCentre), true);
  return { fps, work };
}

async function dragInBarePage(n) {
  const bare = await launchApp({ binary: BARE_BINARY, pageUrl: BARE_PAGE, timeoutMs: 60000 });
  try {
    const at = await bare.evaluate(buildBareLayer, n);
    const { fps } = await drag(bare.page, at, false);
    const { work } = await drag(bare.page, { x: at.x + 240, y: at.y + 120 }, true);
    return { fps, work };
  } finally {
    await bare.close();
  }
}

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/canvas.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const app = await launchApp();
  let dragged;
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(installProbe);
    await app.evaluate(saveAndLoad, 50); // warm up the engine's caches
    const small = await app.evaluate(saveAndLoad, 250);
    const large = await app.evaluate(saveAndLoad, 1000);
    const skins = await skinnedLoadRatio(app, 1000, 7);
    dragged = await dragInApp(app, 2000);
    const fmt = (v) => v.toFixed(1).padStart(8);
    console.log('canvas core, in the real window');
    console.log(`  save  250 items ${fmt(small.save)} ms   1000 items ${fmt(large.save)} ms   goal <= 150 ms`);
    console.log(`  load  250 items ${fmt(small.load)} ms   1000 items ${fmt(large.load)} ms   goal <= 300 ms`);
    console.log(`  growth 250 -> 1000 items: save x${(large.save / small.save).toFixed(2)}, load x${(large.load / small.load).toFixed(2)} (linear: about x4)`);
    console.log(`  load and first drawing of 1000 items, frame and fill skins ${fmt(skins.skinned)} ms, unskinned ${fmt(skins.plain)} ms (best of 7): x${(skins.skinned / skins.plain).toFixed(2)}   goal <= x1.20`);
    console.log(`    ${skins.framed} items in view skinned at the first drawing, all 1000 after ${fmt(skins.all)} ms`);
    console.log(`  drag of 2000 selected items: ${dragged.fps.toFixed(1)} frames per second   goal >= 55`);
  } finally {
    await app.close();
  }
  // The same drag on a bare page of the same engine: one layer of 2000 plain boxes.
  const bare = await dragInBarePage(2000);
  console.log(`  bare page, one layer of 2000 boxes: ${bare.fps.toFixed(1)} frames per second`);
  console.log('  work per drawn frame during the drag, ms (traced run; the display shows at most 60 frames a second):');
  for (const line of formatComparison(dragged.work, bare.work, ['vantrel', 'bare'])) console.log(line);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
