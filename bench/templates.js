'use strict';
// Page templates in the real window. First: a 30 MB template (150 side files) read and applied
// as a new page, against File > Import Page's path (open by path) of the same bundle, in
// alternated pairs; medians and their ratio. Second: the first scan of 100 user templates,
// with the longest main-thread task seen meanwhile (the engine's long-task entries, which
// start at 50 ms, and the largest lateness of a 5 ms heartbeat as a second reading).
//
//   node bench/templates.js
//
// Goals: apply <= 1.2x import; longest task during the scan <= 50 ms. Needs a display (the
// Makefile runs it under scripts/with-display). Reports, never judges.

const fs = require('node:fs');
const path = require('node:path');
const { launchApp } = require('../tests/e2e/helpers/app');

const PAIRS = Number(process.env.BENCH_TEMPLATE_PAIRS || 5);
const ASSETS = 150;
const ASSET_BYTES = 150 * 1000; // 150 Base64 side files of 200 kB: 30 MB of text
const SCAN_FILES = 100;

function bigBundle() {
  const raw = Buffer.alloc(ASSET_BYTES);
  const assets = [];
  for (let i = 0; i < ASSETS; i += 1) {
    for (let k = 0; k < raw.length; k += 1) raw[k] = (k * 131 + i * 17) & 255;
    assets.push({ filename: `media/file-${i}.bin`, data: raw.toString('base64') });
  }
  const items = Array.from({ length: 40 }, (_, i) => ({ id: `shape_${i + 1}`, type: 'shape', shape: 'rect', x: 40 + (i % 8) * 120, y: 40 + Math.floor(i / 8) * 120, w: 100, h: 100 }));
  return { vantrelExport: true, version: 1, pageName: 'Big', template: { name: 'Big', category: 'bench' }, pageJson: { version: 1, items }, pageSettings: null, assets };
}

function smallBundle(i) {
  const items = Array.from({ length: 20 }, (_, k) => ({ id: `shape_${k + 1}`, type: 'shape', shape: 'rect', x: k * 50, y: 0, w: 40, h: 40 }));
  return { vantrelExport: true, version: 1, pageName: `T${i}`, template: { name: `Template ${i}`, category: `cat${i % 5}` },
    pageJson: { version: 1, items }, pageSettings: null, assets: [{ filename: 'note.txt', data: Buffer.alloc(50 * 1000, 97).toString('base64') }] };
}

// Runs in the page: a new page with one item, so the next arrival needs a page of its own.
function busyPage() {
  return (async () => {
    const C = window.Vantrel;
    await C.createNewPage();
    C.createFinalizedTextBox(20, 20, 100, 40, '<div>x</div>', '#fff');
    C.markDirty();
    await C.savePage(C.state.currentPageNumber);
  })();
}

function applyOnce(file) {
  return (async () => {
    const P = window.Vantrel.pageTemplates;
    const t = performance.now();
    const spec = await P.parseTemplateFile(file, 'bench', 'big.vantrelx', 'user');
    const r = await P.applyTemplate(spec);
    return { ms: performance.now() - t, ok: r.applied, why: spec ? r.reason : 'no spec' };
  })();
}

function importOnce(file) {
  return (async () => {
    const t = performance.now();
    const page = await window.Vantrel.openVantrelxAtPath(file);
    return { ms: performance.now() - t, ok: Boolean(page) };
  })();
}

function firstScan() {
  return (async () => {
    const P = window.Vantrel.pageTemplates;
    const longTasks = [];
    let observer = null;
    try {
      observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration)));
      observer.observe({ entryTypes: ['longtask'] });
    } catch (err) { observer = null; }
    let worstLate = 0;
    let last = performance.now();
    const beat = setInterval(() => {
      const now = performance.now();
      worstLate = Math.max(worstLate, now - last - 5);
      last = now;
    }, 5);
    const t = performance.now();
    const list = await P.scanCustom(true);
    const ms = performance.now() - t;
    await new Promise((r) => setTimeout(r, 100));
    clearInterval(beat);
    if (observer) observer.disconnect();
    return { ms, files: list.length, longest: longTasks.length ? Math.max(...longTasks) : 0, longTasks: longTasks.length, worstLate };
  })();
}

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

async function main() {
  const app = await launchApp({});
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(() => window.Vantrel.areas.ensure('templates'));
    const outside = path.join(app.dirs.dataFolder, 'bench-templates');
    fs.mkdirSync(outside, { recursive: true });
    const big = path.join(outside, 'big.vantrelx');
    fs.writeFileSync(big, JSON.stringify(bigBundle()));
    console.log(`template file: ${(fs.statSync(big).size / 1e6).toFixed(1)} MB`);

    const apply = [];
    const imp = [];
    for (let i = 0; i < PAIRS; i += 1) {
      const order = i % 2 === 0 ? ['apply', 'import'] : ['import', 'apply'];
      for (const which of order) {
        await app.evaluate(busyPage);
        // The de-duplication of opens by path lasts 2 s.
        if (which === 'import') await new Promise((r) => setTimeout(r, 2100));
        const r = which === 'apply' ? await app.evaluate(applyOnce, big) : await app.evaluate(importOnce, big);
        if (!r.ok) throw new Error(`${which} failed: ${r.why}`);
        (which === 'apply' ? apply : imp).push(r.ms);
      }
    }
    if (PAIRS) {
      const a = median(apply);
      const b = median(imp);
      console.log(`apply template: median ${a.toFixed(0)} ms (${apply.map((x) => x.toFixed(0)).join(', ')})`);
      console.log(`import page:    median ${b.toFixed(0)} ms (${imp.map((x) => x.toFixed(0)).join(', ')})`);
      console.log(`ratio apply / import: ${(a / b).toFixed(2)}x (goal <= 1.2x)`);
    }

    const userRoot = path.join(app.dirs.dataFolder, 'art', 'templates', 'page');
    for (let i = 0; i < SCAN_FILES; i += 1) {
      const dir = path.join(userRoot, `cat${i % 5}`);
      fs.mkdirSync(dir, { recursive: true });
      fs.writeFileSync(path.join(dir, `t${i}.vantrelx`), JSON.stringify(smallBundle(i)));
    }
    await new Promise((r) => setTimeout(r, 3000)); // the last apply's saves and thumbnails settle
    const scan = await app.evaluate(firstScan);
    console.log(`scan of ${scan.files} user templates: ${scan.ms.toFixed(0)} ms; long tasks ${scan.longTasks}, longest ${scan.longest.toFixed(0)} ms; `
      + `heartbeat lateness at most ${scan.worstLate.toFixed(0)} ms (goal: longest task <= 50 ms)`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
