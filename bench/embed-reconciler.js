'use strict';
// The embed reconciler in the real window, with ten boxes showing web pages from 127.0.0.1:
//   - frames per second while the canvas scrolls under them (every scroll event pumps a
//     sync pass per box and frame; goal >= 55);
//   - the page's time for one safety tick over the ten controllers at rest, when nothing
//     moved and nothing is sent (goal <= 1 ms).
//
//   node bench/embed-reconciler.js
//
// Needs a display (the Makefile runs it under scripts/with-display). Reports, never judges.

const http = require('node:http');
const { launchApp } = require('../tests/e2e/helpers/app');
const { installWebpageItem } = require('../tests/e2e/helpers/webpage');

const BOXES = 10;
const SCROLL_FRAMES = 240;
const TICKS = 400;

function placeBoxes(n) {
  return (async () => {
    const ids = [];
    for (let i = 0; i < n; i += 1) ids.push(window.__addWebpage(30 + (i % 5) * 230, 40 + Math.floor(i / 5) * 260, 210, 230));
    const ctls = ids.map((id) => window.__embeds[id]);
    const deadline = performance.now() + 15000;
    while (!ctls.every((c) => c.isVisible()) && performance.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return ctls.filter((c) => c.isVisible()).length;
  })();
}

// Scrolls down and back one frame at a time; the page's clock times the frames.
function scrollFrames(frames) {
  return new Promise((resolve) => {
    const scroller = window.Vantrel.dom.canvasScroll;
    scroller.style.overflow = 'auto';
    const spacer = window.Vantrel.dom.zoomSpacer;
    if (spacer && spacer.offsetHeight < scroller.clientHeight + 600) spacer.style.minHeight = `${scroller.clientHeight + 1200}px`;
    let n = 0;
    let first = 0;
    let worst = 0;
    let last = 0;
    const step = (t) => {
      if (n === 0) first = t;
      else worst = Math.max(worst, t - last);
      last = t;
      scroller.scrollTop += n < frames / 2 ? 3 : -3;
      n += 1;
      if (n <= frames) requestAnimationFrame(step);
      else resolve({ fps: (frames * 1000) / (last - first), worstMs: worst, scrolled: scroller.scrollHeight > scroller.clientHeight });
    };
    requestAnimationFrame(step);
  });
}

function restingTick(ticks) {
  const ctls = Object.values(window.__embeds);
  for (const c of ctls) c.syncOnce();
  const t = performance.now();
  for (let i = 0; i < ticks; i += 1) for (const c of ctls) c.syncOnce();
  return (performance.now() - t) / ticks;
}

async function main() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>bench</title><body style="background:#246"><p>bench page</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(installWebpageItem, url, true);
    const shown = await app.evaluate(placeBoxes, BOXES);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const scroll = await app.evaluate(scrollFrames, SCROLL_FRAMES);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const tickMs = await app.evaluate(restingTick, TICKS);
    console.log(`embed reconciler, ${shown} of ${BOXES} boxes shown`);
    console.log(`  scrolling${scroll.scrolled ? '' : ' (the canvas did not scroll)'}: ${scroll.fps.toFixed(1)} frames per second, worst frame ${scroll.worstMs.toFixed(1)} ms (goal >= 55)`);
    console.log(`  one safety tick over ${BOXES} controllers at rest: ${tickMs.toFixed(3)} ms (goal <= 1 ms)`);
  } finally {
    await app.close();
    server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
