'use strict';
// Image items in the real window: loading a page of 200 pictures (256 by 256 PNG side files,
// read by the picture worker) beside a page of 200 plain probes, until the load returns and
// until every picture is decoded; and the longest task on the page's thread while an 8000 by
// 5000 PNG is pasted from another program (read, sniffed and scaled off that thread).
//
//   node bench/images.js
//
// Goals: the pictures' load within 2x the probes' load, all pictures decoded within 5x; the
// longest main-thread task during the 40-megapixel paste <= 100 ms.
// Needs a display, xclip (the Makefile runs it under scripts/with-display). Reports, never
// judges.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchApp } = require('../tests/e2e/helpers/app');
const { installProbe } = require('../tests/e2e/helpers/probe');
const { makePng } = require('../tests/e2e/helpers/pictures');

const COUNT = 200;
const ROUNDS = 5;

// Puts n items of one kind on the page in a grid and saves it.
function seed(kind, n) {
  return (async () => {
    const C = window.Vantrel;
    C.clearPage();
    let url = '';
    if (kind === 'image') {
      const c = document.createElement('canvas');
      c.width = 256;
      c.height = 256;
      const ctx = c.getContext('2d');
      for (let i = 0; i < 16; i += 1) {
        ctx.fillStyle = `hsl(${i * 22}, 60%, 50%)`;
        ctx.fillRect((i % 4) * 64, Math.floor(i / 4) * 64, 64, 64);
      }
      url = c.toDataURL('image/png');
    }
    for (let i = 0; i < n; i += 1) {
      const x = 20 + (i % 20) * 70;
      const y = 20 + Math.floor(i / 20) * 70;
      if (kind === 'image') C.createPastedImage(url, 256, 256, x, y, 64, 64);
      else window.__addProbe(x, y, 64, 64, `p${i}`);
    }
    await C.savePage();
    await C.waitForSaves();
  })();
}

// One load: until it returns, and until every picture is decoded.
function timedLoad() {
  return (async () => {
    const C = window.Vantrel;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await frame();
    const t = performance.now();
    await C.loadPage();
    const load = performance.now() - t;
    const images = () => C.state.selectableItems.filter((it) => it.type === 'image');
    const ready = () => images().every((it) => it.imgEl.complete && it.imgEl.naturalWidth > 0);
    while (!ready() && performance.now() - t < 20000) await new Promise((resolve) => setTimeout(resolve, 2));
    await Promise.all(images().map((it) => it.imgEl.decode().catch(() => null)));
    return { load, decoded: performance.now() - t, items: C.state.selectableItems.length, ok: ready() };
  })();
}

async function bestLoads(app, kind) {
  await app.evaluate(seed, kind, COUNT);
  await app.evaluate(timedLoad); // warm up
  const loads = [];
  const decoded = [];
  for (let i = 0; i < ROUNDS; i += 1) {
    const r = await app.evaluate(timedLoad);
    if (r.items !== COUNT || !r.ok) throw new Error(`${kind}: ${r.items} items, all decoded: ${r.ok}`);
    loads.push(r.load);
    decoded.push(r.decoded);
  }
  return { load: Math.min(...loads), decoded: Math.min(...decoded) };
}

// The longest task on the page's thread from the Paste command until the picture is drawn.
async function bigPaste(app, file) {
  const owner = spawn('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i', file], { env: app.env, stdio: 'ignore' });
  await new Promise((resolve) => owner.on('exit', resolve).on('error', resolve));
  await new Promise((resolve) => setTimeout(resolve, 300));
  try {
    return await app.evaluate(() => (async () => {
      const C = window.Vantrel;
      C.clearPage();
      const tasks = [];
      const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => tasks.push(e.duration)));
      observer.observe({ entryTypes: ['longtask'] });
      const t = performance.now();
      let longestGap = 0;
      let last = performance.now();
      const tick = () => {
        const now = performance.now();
        longestGap = Math.max(longestGap, now - last);
        last = now;
      };
      const timer = setInterval(tick, 5);
      C.pasteFromClipboard();
      await C.clipboard.whenIdle();
      const item = C.state.selectableItems.find((it) => it.type === 'image');
      if (item) {
        while (!item.imgEl.complete) await new Promise((resolve) => setTimeout(resolve, 5));
        await item.imgEl.decode().catch(() => null);
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      }
      clearInterval(timer);
      tick();
      await new Promise((resolve) => setTimeout(resolve, 50));
      observer.disconnect();
      return {
        ms: performance.now() - t,
        longest: tasks.length ? Math.max(...tasks) : 0,
        longTasks: tasks.length,
        longestGap,
        size: item ? [item.imgEl.naturalWidth, item.imgEl.naturalHeight] : null,
      };
    })());
  } finally {
    if (owner.exitCode === null) owner.kill();
  }
}

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/images.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-images-bench-'));
  const big = path.join(tmp, 'big.png');
  fs.writeFileSync(big, makePng(8000, 5000));
  const app = await launchApp({ timeoutMs: 60000 });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(installProbe);
    const probes = await bestLoads(app, 'probe');
    const pictures = await bestLoads(app, 'image');
    const paste = await bigPaste(app, big);
    const fmt = (v) => v.toFixed(1).padStart(8);
    console.log('image items, in the real window');
    console.log(`  load of ${COUNT} probes ${fmt(probes.load)} ms; of ${COUNT} pictures ${fmt(pictures.load)} ms: x${(pictures.load / probes.load).toFixed(2)}   goal <= x2`);
    console.log(`  all ${COUNT} pictures decoded ${fmt(pictures.decoded)} ms: x${(pictures.decoded / probes.load).toFixed(2)} the probes' load   goal <= x5`);
    console.log(`  8000 by 5000 PNG pasted: placed at ${paste.size ? paste.size.join(' by ') : 'nothing'} after ${fmt(paste.ms)} ms`);
    console.log(`    longest main-thread task ${fmt(paste.longest)} ms (${paste.longTasks} over 50 ms; 0 = none), longest gap between timer ticks ${fmt(paste.longestGap)} ms   goal <= 100 ms`);
  } finally {
    await app.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
