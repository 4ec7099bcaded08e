'use strict';
// A folder item's contents list in the real window: a folder of 10,000 files listed by a
// 240 x 240 folder item. Reports, as ratios against their goals (below 1 meets it): the
// frames from the end of the read to the first rows (goal: one), the longest frame while the
// list fills and is scrolled to its end (goal: 50 ms), and the time to all rows against reading
// the folder through the bridge alone (goal: 3x). The list draws only the rows in view, so
// "all rows" means every row reachable: the list as tall as all its rows, and the last entry's
// row drawn inside the view once the list is scrolled to its end. The page's first folder item
// pays once for what every first item pays (the skins catalogue, the icon machinery): a folder
// item of one entry is placed first, and its longest frame is printed apart, so the figures are
// the list's own.
//
//   node bench/folder-list.js
//
// Needs a display (the Makefile runs it under scripts/with-display). Reports, never judges.

const fs = require('node:fs');
const path = require('node:path');
const { launchApp } = require('../tests/e2e/helpers/app');

const COUNT = 10000;
const GOAL_FRAMES = 1;
const GOAL_FRAME_MS = 50;
const GOAL_RATIO = 3;

function run(folder, small) {
  const C = window.Vantrel;
  const api = C.api;
  const rowsOf = (item) => item.el.querySelectorAll('.folder-expand-row').length;
  const frames = async (n) => {
    let worst = 0;
    let last = performance.now();
    for (let i = 0; i < n; i += 1) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const now = performance.now();
      worst = Math.max(worst, now - last);
      last = now;
    }
    return worst;
  };
  return (async () => {
    C.createFolderIcon('first', 320, 40, 240, 240, small, null);
    const firstItemLongest = await frames(60);
    // The read alone, for scale (twice: the first warms the file system's cache).
    await api.readDir(folder);
    const r0 = performance.now();
    const listed = await api.readDir(folder);
    const readMs = performance.now() - r0;
    const lastName = listed.length ? listed[listed.length - 1].name : '';
    // The last entry's row, drawn and inside the list's view, in a list as tall as every row.
    const lastRowShown = (item) => {
      const list = item.el.querySelector('.folder-expand-list');
      const row = Array.from(item.el.querySelectorAll('.folder-expand-row')).pop();
      if (!list || !row || row.dataset.name !== lastName) return false;
      if (list.scrollHeight < listed.length * C._folderExpand.ROW_HEIGHT) return false;
      const l = list.getBoundingClientRect();
      const r = row.getBoundingClientRect();
      return r.top >= l.top - 1 && r.bottom <= l.bottom + 1;
    };
    // The list: note when the read inside it ends, then watch every frame.
    let readDone = 0;
    const readDir = api.readDir;
    api.readDir = (p) => readDir.call(api, p).then((v) => { readDone = performance.now(); return v; });
    const t0 = performance.now();
    const item = C.createFolderIcon('bench', 40, 40, 240, 240, folder, null);
    let framesAfterRead = -1;
    let firstRowsFrame = -1;
    let scrolled = false;
    let longest = 0;
    let last = performance.now();
    let frame = 0;
    let shown = false;
    await new Promise((resolve) => {
      const step = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        frame += 1;
        if (readDone && framesAfterRead < 0) framesAfterRead = frame;
        if (firstRowsFrame < 0 && rowsOf(item) > 0) firstRowsFrame = frame;
        shown = scrolled && lastRowShown(item);
        if (shown || now - t0 > 60000) {
          resolve();
          return;
        }
        if (firstRowsFrame > 0 && !scrolled) {
          // Scroll to the end, as a user would to reach the last entry.
          const list = item.el.querySelector('.folder-expand-list');
          list.scrollTop = list.scrollHeight;
          scrolled = true;
        }
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    api.readDir = readDir;
    return {
      entries: listed.length, readMs, allMs: performance.now() - t0, longest, rows: rowsOf(item),
      firstFrames: firstRowsFrame - framesAfterRead, shown, firstItemLongest,
    };
  })();
}

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/folder-list.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  let folder = '';
  let small = '';
  const app = await launchApp({
    seed: async (dirs) => {
      folder = path.join(dirs.dataFolder, 'bench-folder');
      fs.mkdirSync(folder, { recursive: true });
      small = path.join(dirs.dataFolder, 'bench-small');
      fs.mkdirSync(small, { recursive: true });
      fs.writeFileSync(path.join(small, 'one.txt'), '');
      for (let i = 0; i < COUNT; i += 1) fs.writeFileSync(path.join(folder, `file-${String(i).padStart(5, '0')}.txt`), '');
    },
  });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const r = await app.evaluate(run, folder, small);
    const firstFrames = Math.max(0, r.firstFrames);
    console.log(`folder-list: a 240 x 240 folder item listing ${r.entries} entries (${r.rows} rows drawn, last row ${r.shown ? 'reached' : 'NOT reached'})`);
    console.log(`  frames from read to first rows ${String(firstFrames).padStart(4)}   goal <= ${GOAL_FRAMES}   ratio ${(firstFrames / GOAL_FRAMES).toFixed(2)}`);
    console.log(`  longest frame        ${r.longest.toFixed(1).padStart(8)} ms   goal <= ${GOAL_FRAME_MS}   ratio ${(r.longest / GOAL_FRAME_MS).toFixed(2)}`);
    console.log(`  all rows / read alone ${(r.allMs / r.readMs).toFixed(2).padStart(7)}x   goal <= ${GOAL_RATIO}x  ratio ${(r.allMs / r.readMs / GOAL_RATIO).toFixed(2)}`);
    console.log(`  (read ${r.readMs.toFixed(1)} ms, all rows ${r.allMs.toFixed(1)} ms; the page's first folder item, one entry: longest frame ${r.firstItemLongest.toFixed(1)} ms)`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
