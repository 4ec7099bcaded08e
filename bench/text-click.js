'use strict';
// A click into a text box, in the real window: a box holding one text node of 200,000
// characters beside one of 2,500, at zoom 1.5. Timed: the click that begins the edit with the
// caret placed under the pointer, and the caret search on its own (the path taken when the
// browser's own answer misses the box). Best of 7 runs each, in one run of the program.
//
//   node bench/text-click.js
//
// Goal: a click into the 200,000-character node costs at most 3x one into 2,500 characters.
// Needs a display (the Makefile runs it under scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

// Makes the box, then times the click and the search; the page's own clock measures them.
function timeClicks(chars, rounds) {
  return (async () => {
    const C = window.Vantrel;
    C.textEngine.end('bench', { silent: true });
    C.clearPage();
    C.setZoom(1.5);
    const words = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ';
    const text = words.repeat(Math.ceil(chars / words.length)).slice(0, chars);
    const item = C.createFinalizedTextBox(40, 40, 500, 300, '', '#000000', null, '#ffffff');
    item.textEl.textContent = text;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await frame();
    const r = item.el.getBoundingClientRect();
    const at = { clientX: r.left + r.width * 0.6, clientY: r.top + r.height * 0.5 };
    let click = Infinity;
    let search = Infinity;
    for (let i = 0; i < rounds; i += 1) {
      let t = performance.now();
      C.startEditingTextBox(item, at);
      click = Math.min(click, performance.now() - t);
      t = performance.now();
      const hit = C._textEngine.searchCaret(item.textEl, at.clientX, at.clientY);
      search = Math.min(search, performance.now() - t);
      if (!hit) throw new Error('no caret found');
      C.textEngine.end('bench', { silent: true });
      await frame();
    }
    C.clearPage();
    C.setZoom(1);
    return { click, search };
  })();
}

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/text-click.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(timeClicks, 2500, 2); // warm up
    const small = await app.evaluate(timeClicks, 2500, 7);
    const large = await app.evaluate(timeClicks, 200000, 7);
    const fmt = (v) => v.toFixed(2).padStart(8);
    console.log('a click into a text box, in the real window (zoom 1.5, best of 7)');
    console.log(`  click to caret   2,500 characters ${fmt(small.click)} ms   200,000 characters ${fmt(large.click)} ms   x${(large.click / small.click).toFixed(2)}   goal <= 3x`);
    console.log(`  caret search     2,500 characters ${fmt(small.search)} ms   200,000 characters ${fmt(large.search)} ms   x${(large.search / small.search).toFixed(2)}   goal <= 3x`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
