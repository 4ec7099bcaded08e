'use strict';
// The folder and Go to menus in the real window, over the real file service. Reports, as
// ratios against their goals (below 1 meets it):
// - Browse: the Browse and Place from Folder cascades of a folder item over a tree of 60
//   folders of 500 entries each (the whole listing budget), against the same directory reads
//   bare, in the same round (goal: 1.5x). The menu stops listing once 100 ms have passed, so
//   on a file service slower than about 1.6 ms a read it lists fewer than 60: the rounds
//   compare the reads each menu made, and the time of all 60 bare is printed beside;
// - Go to: the first page menu on the empty page of a data folder with 300 named pages, once
//   the idle warm-up has run, against the page menu without Go to (goal: 2x). Both build and
//   draw the whole menu.
// Alternated pairs, medians.
//
//   node bench/tracker-menus.js
//
// Needs a display (the Makefile runs it under scripts/with-display). Reports, never judges.

const fs = require('node:fs');
const path = require('node:path');
const { launchApp, waitFor } = require('../tests/e2e/helpers/app');

const ENTRIES = 500;
const PAGES = 300;
const ROUNDS = 15;
const GOAL_BROWSE = 1.5;
const GOAL_GOTO = 2;

// root: 20 folders and 480 files; each of those: 2 folders and 498 files; those: 500 files.
// Breadth first, that is 1 + 20 + 39 listings: the 60 the menu may make.
function seedTree(root) {
  const fill = (dir, folders) => {
    fs.mkdirSync(dir, { recursive: true });
    const names = [];
    for (let i = 0; i < folders; i += 1) {
      const sub = path.join(dir, `folder-${i}`);
      fs.mkdirSync(sub, { recursive: true });
      names.push(sub);
    }
    for (let i = folders; i < ENTRIES; i += 1) fs.writeFileSync(path.join(dir, `file-${i}.txt`), '');
    return names;
  };
  fill(root, 20).forEach((level1) => fill(level1, 2).forEach((level2) => fill(level2, 0)));
}

function seedPages(dataFolder) {
  for (let n = 1; n <= PAGES; n += 1) {
    const dir = path.join(dataFolder, `page_${n}`);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'page-settings.json'), JSON.stringify({ name: `Page name ${n}` }));
  }
}

const median = (list) => {
  const sorted = list.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

function browse(root, rounds) {
  const C = window.Vantrel;
  const item = C.createFolderIcon('bench', 40, 40, 80, 80, root, null);
  const ctx = { clickedWrapper: item.el, clientX: 300, clientY: 300, target: item.el };
  const readDirSync = C.api.readDirSync;
  const menuMs = [];
  const bareMs = [];
  const listings = [];
  for (let i = 0; i < rounds; i += 1) {
    // The folders this menu listed, in its order, read again bare right after.
    const listed = [];
    C.api.readDirSync = (p) => { listed.push(p); return readDirSync.call(C.api, p); };
    let t = performance.now();
    const menu = C.trackerMenus.folderMenus(ctx);
    menuMs.push(performance.now() - t);
    C.api.readDirSync = readDirSync;
    if (!menu.length) throw new Error('no folder menu');
    t = performance.now();
    listed.forEach((p) => readDirSync.call(C.api, p));
    bareMs.push(performance.now() - t);
    listings.push(listed.length);
  }
  // What the whole tree costs to list bare, for scale.
  const all = [];
  C.trackerMenus.readTree(root, (p) => { all.push(p); return readDirSync.call(C.api, p); }, () => 0);
  const t = performance.now();
  all.forEach((p) => readDirSync.call(C.api, p));
  return { listings, menuMs, bareMs, allListings: all.length, allMs: performance.now() - t };
}

function goTo(rounds) {
  const C = window.Vantrel;
  const r = C.dom.canvasScroll.getBoundingClientRect();
  const ctx = { clientX: r.left + 200, clientY: r.top + 200, target: C.dom.canvasScroll, clickedWrapper: null };
  const draw = () => {
    const t = performance.now();
    const el = C.showMenuAt(C.buildContextMenu(ctx), ctx.clientX, ctx.clientY);
    const ms = performance.now() - t;
    C.closeContextMenu();
    return { ms, el };
  };
  const own = C.trackerMenus.goToMenu;
  const first = draw();
  const withMs = [first.ms];
  const withoutMs = [];
  for (let i = 0; i < rounds; i += 1) {
    C.trackerMenus.goToMenu = () => [];
    withoutMs.push(draw().ms);
    C.trackerMenus.goToMenu = own;
    withMs.push(draw().ms);
  }
  const rows = C.trackerMenus.goToMenu(ctx);
  return { firstMs: first.ms, withMs, withoutMs, rows: rows.length ? rows[0].items.length : 0 };
}

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/tracker-menus.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  let tree = '';
  const app = await launchApp({
    seed: async (dirs) => {
      tree = path.join(dirs.dataFolder, 'bench-tree');
      seedTree(tree);
      seedPages(dirs.dataFolder);
    },
  });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const b = await app.evaluate(browse, tree, ROUNDS);
    const browseRatio = median(b.menuMs) / median(b.bareMs);
    console.log(`tracker-menus: Browse over a tree of ${b.allListings} folders of ${ENTRIES} entries`);
    console.log(`  menu / its reads bare ${browseRatio.toFixed(2).padStart(4)}x   goal <= ${GOAL_BROWSE}x  ratio ${(browseRatio / GOAL_BROWSE).toFixed(2)}`);
    console.log(`  (medians of ${ROUNDS}: menu ${median(b.menuMs).toFixed(1)} ms over ${median(b.listings)} listings, the same reads bare `
      + `${median(b.bareMs).toFixed(1)} ms; the menu stops listing after 100 ms: all ${b.allListings} folders read bare take ${b.allMs.toFixed(1)} ms)`);

    // The warm-up after the page load: wait until its queue is empty.
    await waitFor(() => app.evaluate(() => window.Vantrel._trackerMenus.queue.length === 0
      && window.Vantrel._trackerMenus.cache.names.size >= 60), 30000, 'the warm-up');
    const g = await app.evaluate(goTo, ROUNDS);
    const goRatio = median(g.withMs) / median(g.withoutMs);
    console.log(`tracker-menus: Go to over ${PAGES} pages (${g.rows} rows), after the warm-up`);
    console.log(`  menu / without Go to ${goRatio.toFixed(2).padStart(5)}x   goal <= ${GOAL_GOTO}x    ratio ${(goRatio / GOAL_GOTO).toFixed(2)}`);
    console.log(`  (first menu ${g.firstMs.toFixed(1)} ms; medians of ${ROUNDS + 1}: ${median(g.withMs).toFixed(1)} ms against ${median(g.withoutMs).toFixed(1)} ms)`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
