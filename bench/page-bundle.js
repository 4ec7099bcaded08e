'use strict';
// Page bundles in the real window: the export of a page with 200 side files (40 MB) and the
// import of that bundle as a new page, against reading and writing the same files once each
// through the bridge, in one run.
//
//   node bench/page-bundle.js
//
// Goal: export + import <= 2.5x the plain read-and-write. Needs a display (the Makefile runs it
// under scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

const FILES = 200;
const FILE_BYTES = 200 * 1000;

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
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
