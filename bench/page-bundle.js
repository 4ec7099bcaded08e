'use strict';
// Page bundles in the real window: the export of a page with 200 side files (40 MB) and the
// import of that bundle as a new page, against reading and writing the same files once each
// through the bridge, in one run. Then a bundle of 1,500 pictures opened twice: its pictures
// shown as they come into view, against all shown at once (the page without an
// IntersectionObserver, as every page loaded before); the time until the pictures given are
// in, and the memory the program's processes gained.
//
//   node bench/page-bundle.js
//
// Goal: export + import <= 2.5x the plain read-and-write. Needs a display (the Makefile runs it
// under scripts/with-display). Reports, never judges.

const fs = require('node:fs');
const path = require('node:path');
const { launchApp, sleep } = require('../tests/e2e/helpers/app');
const { makePng } = require('../tests/e2e/helpers/pictures');

const FILES = 200;
const FILE_BYTES = 200 * 1000;
const PICTURES = 1500;
const PICTURE_SIDE = 64;
const PICTURE_ROW = 10;

// Runs in the page: the side files of page 1 (not timed).
function seed(count, bytes) {
  return (async () => {
    const C = window.Vantrel;
    const dir = C.joinPath(C.getPageDir(1), 'media');
    await C.api.ensureDir(dir);
    const raw = new Uint8Array(bytes);
    for (let i = 0; i < count; i += 1) {
      for (let k = 0; k < bytes; k += 1) raw[k] = (k * 131 + i * 17) & 255;
      let bin = '';
      for (let k = 0; k < bytes; k += 8192) bin += String.fromCharCode.apply(null, raw.subarray(k, k + 8192));
      await C.api.writeFile(C.joinPath(dir, `file-${i}.bin`), btoa(bin), 'base64');
    }
    C.markDirty();
    await C.savePage(1);
  })();
}

// Runs in the page: each side file read once and written once through the bridge; ms.
function plainCopy() {
  return (async () => {
    const C = window.Vantrel;
    const src = C.joinPath(C.getPageDir(1), 'media');
    const dest = C.joinPath(C.state.vantrelPath, 'bench-copy');
    await C.api.ensureDir(dest);
    const t = performance.now();
    const entries = await C.api.readDir(src);
    for (const e of entries) {
      const data = C.api.readFileBase64(C.joinPath(src, e.name));
      await C.api.writeFile(C.joinPath(dest, e.name), data, 'base64');
    }
    return performance.now() - t;
  })();
}

// Runs in the page: export of page 1 to a file, then its import as a new page; ms of each.
function exportThenImport() {
  return (async () => {
    const C = window.Vantrel;
    await C.goToPage(1);
    const file = C.joinPath(C.state.vantrelPath, 'bench.vantrelx');
    const t0 = performance.now();
    const bundle = await C._pageBundle.exportTo(file);
    const t1 = performance.now();
    const page = await C.openVantrelxAtPath(file);
    const t2 = performance.now();
    return { exportMs: t1 - t0, importMs: t2 - t1, assets: bundle ? bundle.assets.length : 0, page };
  })();
}

// A bundle of PICTURES pictures, ten a row, a row every 120 px down the page.
function writePicturesBundle(file) {
  const data = makePng(PICTURE_SIDE, PICTURE_SIDE).toString('base64');
  const items = [];
  const assets = [];
  for (let i = 0; i < PICTURES; i += 1) {
    const id = `image_${i + 1}`;
    items.push({ id, type: 'image', file: `${id}.png`, w: 100, h: 100,
      x: 20 + (i % PICTURE_ROW) * 120, y: 20 + Math.floor(i / PICTURE_ROW) * 120 });
    assets.push({ filename: `${id}.png`, data });
  }
  fs.writeFileSync(file, JSON.stringify({ vantrelExport: true, version: 1, pageName: 'Pictures', pageJson: { version: 1, items }, assets }));
  return fs.statSync(file).size;
}

// Runs in the page: the bundle opened as a new page; ms until the pictures it was given stay
// the same and are all in. `allAtOnce` takes the page's IntersectionObserver away for it.
function openPictures(file, allAtOnce) {
  return (async () => {
    const C = window.Vantrel;
    const observer = window.IntersectionObserver;
    if (allAtOnce) window.IntersectionObserver = undefined;
    try {
      const t = performance.now();
      const page = await C.openVantrelxAtPath(file);
      let last = -1;
      let still = 0;
      let settled = t;
      const view = document.getElementById('canvas-scroll').getBoundingClientRect();
      const onScreen = (el) => {
        const r = el.getBoundingClientRect();
        return r.bottom > view.top && r.top < view.bottom && r.right > view.left && r.left < view.right;
      };
      for (;;) {
        const pictures = C.state.selectableItems.filter((it) => it.type === 'image');
        const given = pictures.filter((it) => it.imgEl.getAttribute('src'));
        const done = given.every((it) => it.imgEl.complete)
          && pictures.every((it) => !onScreen(it.el) || it.imgEl.naturalWidth > 0);
        if (done && given.length === last) {
          still += 1;
        } else {
          still = 0;
          settled = performance.now();
        }
        last = given.length;
        if (still >= 5) break;
        await new Promise((r) => setTimeout(r, 50));
      }
      return { ms: settled - t, given: last, page };
    } finally {
      window.IntersectionObserver = observer;
    }
  })();
}

// Resident memory of the program's processes (the host and its engine helpers), in bytes.
function groupRss(pid) {
  let group;
  try {
    group = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[2];
  } catch {
    return 0;
  }
  let sum = 0;
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/stat`, 'utf8').split(') ')[1].split(' ')[2] !== group) continue;
      const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${name}/status`, 'utf8'));
      if (m) sum += Number(m[1]) * 1024;
    } catch { /* gone meanwhile */ }
  }
  return sum;
}

// The pictures bundle opened once each way (as they come into view first, so the second,
// all-at-once run can only find memory already taken, never leave some to the first).
async function picturesRound(app) {
  // Inside the data folder: the page reads files there.
  const dir = fs.mkdtempSync(path.join(app.dirs.dataFolder, 'bench-pictures-'));
  try {
    const bytes = writePicturesBundle(path.join(dir, 'in-view.vantrelx'));
    fs.copyFileSync(path.join(dir, 'in-view.vantrelx'), path.join(dir, 'at-once.vantrelx'));
    const cdp = await app.page.target().createCDPSession();
    const settle = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      await sleep(1000);
    };
    const run = async (name, allAtOnce) => {
      await settle();
      const before = groupRss(app.pid);
      const r = await app.evaluate(openPictures, path.join(dir, `${name}.vantrelx`), allAtOnce);
      await settle();
      return { ...r, gained: groupRss(app.pid) - before };
    };
    const inView = await run('in-view', false);
    const atOnce = await run('at-once', true);
    await cdp.detach();
    return { bytes, inView, atOnce };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/page-bundle.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const app = await launchApp({ timeoutMs: 60000 });
  try {
    app.page.setDefaultTimeout(600000);
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(seed, FILES, FILE_BYTES);
    await app.evaluate(plainCopy); // warm-up
    const plain = await app.evaluate(plainCopy);
    const round = await app.evaluate(exportThenImport);
    const both = round.exportMs + round.importMs;
    const fmt = (v) => v.toFixed(1).padStart(8);
    console.log(`page bundles, ${FILES} side files of ${FILE_BYTES / 1000} KB, in the real window`);
    console.log(`  export ${fmt(round.exportMs)} ms + import ${fmt(round.importMs)} ms (${round.assets} assets, page ${round.page})`);
    console.log(`  against one read and one write of each file ${fmt(plain)} ms: x${(both / plain).toFixed(2)}   goal <= x2.50`);

    const pics = await picturesRound(app);
    const mb = (v) => (v / (1024 * 1024)).toFixed(1).padStart(7);
    const line = (name, r) => `  ${name} ${fmt(r.ms)} ms, ${String(r.given).padStart(4)} pictures given, +${mb(r.gained)} MB`;
    console.log(`a bundle of ${PICTURES} pictures of ${PICTURE_SIDE} px (${mb(pics.bytes).trim()} MB) opened as a page`);
    console.log(line('shown as they come into view', pics.inView));
    console.log(line('all shown at once            ', pics.atOnce));
    console.log(`  in view against at once: time x${(pics.inView.ms / pics.atOnce.ms).toFixed(2)}, `
      + `memory x${(Math.max(pics.inView.gained, 1) / Math.max(pics.atOnce.gained, 1)).toFixed(2)}`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
