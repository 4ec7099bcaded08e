'use strict';
// The page summary a Canvas-mode turn sends: 1000 items (half text boxes with a few hundred
// characters, half file items) summarised against C.snapshotItem of every item, alternated
// in one run.
//   node bench/llm-canvas.js

const { withPage } = require('../tests/ui/page-fixtures.js');

const ITEMS = 1000;
const PAIRS = 15;
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

(async () => {
  const { log, warn, error } = console;
  await withPage(async (app) => {
    const { C } = app;
    console.log = console.warn = console.error = () => {};
    for (let i = 0; i < ITEMS; i += 1) {
      const x = (i % 40) * 260;
      const y = Math.floor(i / 40) * 120;
      if (i % 2) C.createFileIcon(`f${i}`, 'pdf', x, y, 80, 90, `/tmp/f${i}.pdf`);
      else C.createFinalizedTextBox(x, y, 240, 100, `Box ${i}: ${'lorem ipsum dolor sit amet '.repeat(12)}`, '#fff');
    }
    const panel = await C.llmChat.open('a');
    const items = C.state.selectableItems;
    const summary = [];
    const snapshots = [];
    let length = 0;
    for (let i = 0; i < PAIRS; i += 1) {
      let t = process.hrtime.bigint();
      length = C.llmCanvas.pageSummary(panel).length;
      summary.push(Number(process.hrtime.bigint() - t) / 1e6);
      t = process.hrtime.bigint();
      items.forEach((it) => C.snapshotItem(it));
      snapshots.push(Number(process.hrtime.bigint() - t) / 1e6);
    }
    Object.assign(console, { log, warn, error });
    const a = median(summary);
    const b = median(snapshots);
    console.log(`page summary: ${items.length} items, ${length} characters (median of ${PAIRS} alternated pairs)`);
    console.log(`  summary ${a.toFixed(1)} ms, snapshotItem of every item ${b.toFixed(1)} ms: x${(a / b).toFixed(2)}   goal <= x1.50`);
  });
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
