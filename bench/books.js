'use strict';
// The page overview in the real window: opening it on 300 pages beside opening it on 10 (until
// the first cards are painted), and its complete search index of the 300 pages beside plain
// reads of the same files through the bridge.
//
//   node bench/books.js
//
// The 300 pages are the root canvas, the 10 a book; each page holds a text box whose HTML side
// file is about 1.5 kB, and a page name. Seven alternated pairs, medians. Goals: opening on 300
// pages <= 1.5x opening on 10; the complete index <= 1.5x the plain reads. Needs a display (the
// Makefile runs it under scripts/with-display). Reports, never judges.

const fs = require('node:fs');
const path = require('node:path');
const { launchApp } = require('../tests/e2e/helpers/app');

const ROUNDS = 7;
const BOOK = 'bk_bench10';

function writePages(root, count) {
  const words = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor '.repeat(18);
  for (let n = 1; n <= count; n += 1) {
    const dir = path.join(root, `page_${n}`);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'box.html'), `<p>${words}<b>page ${n}</b>&nbsp;end</p>`);
    fs.writeFileSync(path.join(dir, 'page-settings.json'), JSON.stringify({ name: `Name ${n}` }));
    fs.writeFileSync(path.join(dir, 'page.json'), JSON.stringify({ version: 1, items: [
      { id: `text_${n}`, type: 'text', x: 40, y: 40, w: 300, h: 200, file: 'box.html' },
      { id: `url_${n}`, type: 'url', x: 400, y: 40, w: 200, h: 60, url: `https://example.test/${n}`, title: `Link ${n}` },
    ] }, null, 2));
  }
}

function seed(dirs) {
  writePages(dirs.dataFolder, 300);
  const book = path.join(dirs.dataFolder, 'books', BOOK);
  writePages(book, 10);
  fs.writeFileSync(path.join(book, 'book.json'), JSON.stringify({ id: BOOK, title: 'Ten', kind: 'book', created: 1, modified: 1 }));
}

// Runs in the page: ms from opening the overview until the frame with its first cards has been
// painted (the task after that frame); then closes it again.
function openOnce() {
  return (async () => {
    const C = window.Vantrel;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
    const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    await frame();
    const t = performance.now();
    C.openPageOverview();
    const sync = performance.now() - t;
    await painted();
    const ms = performance.now() - t;
    if (window.__benchVerbose) console.log(`open: ${sync.toFixed(1)} ms in the call`);
    const cards = document.querySelectorAll('.po-card').length;
    await C.pageOverview.whenIndexed();
    C.closePageOverview();
    return { ms, cards };
  })();
}

// Runs in the page: ms until the overview's index is complete.
function indexOnce() {
  return (async () => {
    const C = window.Vantrel;
    const t = performance.now();
    C.openPageOverview();
    await C.pageOverview.whenIndexed();
    const ms = performance.now() - t;
    C.closePageOverview();
    return ms;
  })();
}

// Runs in the page: ms of reading the same files (settings, page.json, side file of every page)
// one after another through the bridge.
function plainReads() {
  return (async () => {
    const C = window.Vantrel;
    const api = C.api;
    const t = performance.now();
    for (let n = 1; n <= C.state.totalPages; n += 1) {
      const dir = C.getPageDir(n);
      await api.readFileAsync(C.joinPath(dir, 'page-settings.json'), 'utf8');
      if (n === C.state.currentPageNumber) continue;
      await api.readFileAsync(C.joinPath(dir, 'page.json'), 'utf8');
      await api.readFileAsync(C.joinPath(dir, 'box.html'), 'utf8');
    }
    return performance.now() - t;
  })();
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/books.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const app = await launchApp({ seed });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const many = [];
    const few = [];
    const index = [];
    const reads = [];
    await app.evaluate(openOnce); // warm-up
    for (let r = 0; r < ROUNDS; r += 1) {
      many.push(await app.evaluate(openOnce));
      await app.evaluate((id) => window.Vantrel.enterBook(id, { title: 'Ten' }), BOOK);
      few.push(await app.evaluate(openOnce));
      await app.evaluate(() => window.Vantrel.exitBook());
      index.push(await app.evaluate(indexOnce));
      reads.push(await app.evaluate(plainReads));
    }
    const fmt = (v) => v.toFixed(1).padStart(8);
    const m300 = median(many.map((x) => x.ms));
    const m10 = median(few.map((x) => x.ms));
    const mi = median(index);
    const mr = median(reads);
    console.log('page overview, in the real window (medians of 7 alternated pairs)');
    console.log(`  first cards on ${many[0].cards} pages ${fmt(m300)} ms, on ${few[0].cards} pages ${fmt(m10)} ms: x${(m300 / m10).toFixed(2)}   goal <= x1.50`);
    console.log(`  complete index of 300 pages ${fmt(mi)} ms, plain reads of the same files ${fmt(mr)} ms: x${(mi / mr).toFixed(2)}   goal <= x1.50`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
