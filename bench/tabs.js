'use strict';
// Item tabs under load, in the real window, as ratios within one run (alternated rounds,
// medians):
// - opening a page of 200 spreadsheets and 200 text boxes (load, tabs built on the next frames,
//   layout) with item tabs on against off;
// - one drag frame of 100 selected spreadsheets (every box moved, observers flushed, layout)
//   tabbed against untabbed.
//
//   node bench/tabs.js
//
// Goals: open <= 1.15x, drag frame <= 1.2x. Needs a display. Reports, never judges.

const { launchApp, makeHome } = require('../tests/e2e/helpers/app');
const fs = require('node:fs');

const ROUNDS = 5;
const OPEN_GOAL = 1.15;
const DRAG_GOAL = 1.2;
const median = (a) => { const s = a.slice().sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };

async function openPage(on) {
  const C = window.Vantrel;
  document.documentElement.setAttribute('data-pbtabs', on ? 'on' : 'off');
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const t = performance.now();
  await C.loadPage(1);
  await frame();
  await frame();
  void document.body.offsetHeight;
  return performance.now() - t;
}

async function dragFrames(on, frames) {
  const C = window.Vantrel;
  document.documentElement.setAttribute('data-pbtabs', on ? 'on' : 'off');
  await C.loadPage(1);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const boxes = C.state.selectableItems.filter((it) => it.type === 'spreadsheet').slice(0, 100);
  const times = [];
  for (let f = 0; f < frames; f += 1) {
    const t = performance.now();
    boxes.forEach((it) => { it.x += 1; });
    await Promise.resolve();
    void document.body.offsetHeight;
    times.push(performance.now() - t);
  }
  const s = times.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

(async () => {
  const home = await makeHome();
  const app = await launchApp({ home });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(async () => {
      const C = window.Vantrel;
      C.clearPage();
      for (let i = 0; i < 200; i += 1) C.createSpreadsheet(20 + (i % 20) * 460, 60 + Math.floor(i / 20) * 300, 420, 240, {});
      for (let i = 0; i < 200; i += 1) {
        const t = C.createTextBox(20 + (i % 20) * 460, 3200 + Math.floor(i / 20) * 120);
        if (t && t.el) t.el.textContent = `note ${i}`;
      }
      await C.savePage(1);
    });
    const open = { on: [], off: [] };
    const drag = { on: [], off: [] };
    for (let r = 0; r < ROUNDS; r += 1) {
      for (const on of r % 2 ? [true, false] : [false, true]) {
        open[on ? 'on' : 'off'].push(await app.evaluate(openPage, on));
        drag[on ? 'on' : 'off'].push(await app.evaluate(dragFrames, on, 30));
      }
    }
    const o = median(open.on) / median(open.off);
    const d = median(drag.on) / median(drag.off);
    console.log(`open 200 sheets + 200 text boxes: tabs ${median(open.on).toFixed(1)} ms, none ${median(open.off).toFixed(1)} ms, ratio ${o.toFixed(2)} (goal <= ${OPEN_GOAL})`);
    console.log(`drag frame of 100 boxes: tabbed ${median(drag.on).toFixed(2)} ms, untabbed ${median(drag.off).toFixed(2)} ms, ratio ${d.toFixed(2)} (goal <= ${DRAG_GOAL})`);
  } finally {
    await app.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
})().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
