'use strict';
// The page minimap and rack placement under load, in the real window, as ratios within one run
// (alternated rounds, medians of the per-step work):
// - a page of 2000 items: 120 pan steps through the minimap (pointer moves on its view outline,
//   each followed by the minimap's paint and the page's layout) against 120 C.pageCamera.set
//   calls with the minimap off (each followed by the layout);
// - a drag of 200 selected items: the work of one drag frame with rack snap and a canvas bound
//   on against the same frame with both off.
//
//   node bench/minimap.js
//
// Goals: minimap pan <= 1.3x the bare camera steps; a drag frame with snap and bound <= 1.1x
// one without. Needs a display (the Makefile runs it under scripts/with-display). Reports,
// never judges.

const { launchApp } = require('../tests/e2e/helpers/app');
const { installProbe } = require('../tests/e2e/helpers/probe');

const ITEMS = 2000;
const STEPS = 120;
const DRAGGED = 200;
const FRAMES = 40;
const ROUNDS = 5;
const ROW = 50; // items per row of the test page
const PAN_GOAL = 1.3;
const DRAG_GOAL = 1.1;

function fill(n, row) {
  const C = window.Vantrel;
  C.clearPage();
  for (let i = 0; i < n; i += 1) window.__addProbe(20 + (i % row) * 70, 20 + Math.floor(i / row) * 70, 50, 50, `p${i}`);
  C.deselectAll();
  return C.state.selectableItems.length;
}

// Per-step work (ms) of `steps` pans, through the minimap or straight to the camera.
function pan(viaMinimap, steps) {
  const C = window.Vantrel;
  const mm = C._pageMinimap;
  C.pageCamera.set({ zoom: 1, cx: 800, cy: 500 });
  C.pageMinimap.setEnabled(viaMinimap);
  mm.paint();
  const times = [];
  const force = () => C.dom.container.getBoundingClientRect() && document.body.offsetHeight;
  if (viaMinimap) {
    const host = document.getElementById('page-minimap');
    const view = host.querySelector('.pm-view').getBoundingClientRect();
    const x0 = view.left + view.width / 2;
    const y0 = view.top + view.height / 2;
    const ev = (type, x, y) => new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, pointerId: 1 });
    host.querySelector('.pm-map').dispatchEvent(ev('pointerdown', x0, y0));
    for (let i = 1; i <= steps; i += 1) {
      const t = performance.now();
      host.dispatchEvent(ev('pointermove', x0 + (i % 40), y0 + (i % 20)));
      mm.paint();
      force();
      times.push(performance.now() - t);
    }
    host.dispatchEvent(ev('pointerup', x0, y0));
  } else {
    const cam = C.pageCamera.get();
    for (let i = 1; i <= steps; i += 1) {
      const t = performance.now();
      C.pageCamera.set({ cx: cam.cx + (i % 40) * 3, cy: cam.cy + (i % 20) * 3 });
      force();
      times.push(performance.now() - t);
    }
  }
  C.pageMinimap.setEnabled(false);
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

// Median work (ms) of one drag frame of `count` selected items, with rack snap and a bound or
// without: from just before the drag's frame callback to the end of the layout after it.
function dragFrames(shaped, count, frames, row) {
  const C = window.Vantrel;
  C.setRackSnap(shaped);
  C.setCanvasBound(shaped ? { w: 4000, h: 3000 } : null);
  C.pageCamera.set({ zoom: 1, cx: 800, cy: 500 });
  const items = C.state.selectableItems.slice(0, count);
  C.deselectAll();
  items.forEach((it) => C.selectItem(it, true));
  // Held by the middle of an item of the second row, second column: along the selection's
  // outer edges a press resizes the selection instead of moving it.
  const held = items[row + 1];
  const at = held.el.getBoundingClientRect();
  const ev = (type, x, y, target) => (target || document).dispatchEvent(new PointerEvent(type, {
    bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, pointerId: 1,
  }));
  const x0 = at.left + at.width / 2;
  const y0 = at.top + at.height / 2;
  ev('pointerdown', x0, y0, held.el);
  const times = [];
  return new Promise((resolve, reject) => {
    let i = 0;
    const step = () => {
      i += 1;
      if (i > frames) {
        ev('pointerup', x0, y0);
        const rec = C.peekUndo();
        if (!rec || rec.type !== 'move' || !rec.items.some((r) => r.itemId === held.id)) {
          reject(new Error(`the gesture was not a drag of the selection (${rec ? rec.type : 'no record'})`));
          return;
        }
        C.undo();
        C.setRackSnap(false);
        C.setCanvasBound(null);
        C.deselectAll();
        times.sort((a, b) => a - b);
        resolve(times[Math.floor(times.length / 2)]);
        return;
      }
      let t0 = 0;
      requestAnimationFrame(() => { t0 = performance.now(); });
      ev('pointermove', x0 + 5 + (i % 30) * 3, y0 + 5 + (i % 17) * 5);
      requestAnimationFrame(() => {
        document.body.getBoundingClientRect();
        times.push(performance.now() - t0);
        setTimeout(step, 0);
      });
    };
    step();
  });
}

const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)];

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/minimap.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(installProbe);
    const n = await app.evaluate(fill, ITEMS, ROW);
    const panOn = [];
    const panOff = [];
    const dragOn = [];
    const dragOff = [];
    for (let r = 0; r < ROUNDS; r += 1) {
      const order = r % 2 ? [true, false] : [false, true];
      for (const on of order) (on ? panOn : panOff).push(await app.evaluate(pan, on, STEPS));
      for (const on of order) (on ? dragOn : dragOff).push(await app.evaluate(dragFrames, on, DRAGGED, FRAMES, ROW));
    }
    const pr = median(panOn) / median(panOff);
    const dr = median(dragOn) / median(dragOff);
    console.log(`minimap: a page of ${n} items, ${ROUNDS} alternated rounds, medians of per-step work`);
    console.log(`  pan step through the minimap ${median(panOn).toFixed(3)} ms, camera set alone ${median(panOff).toFixed(3)} ms`);
    console.log(`    ratio ${pr.toFixed(2)}   goal <= ${PAN_GOAL}   (rounds: ${panOn.map((v) => v.toFixed(2)).join(' ')} / ${panOff.map((v) => v.toFixed(2)).join(' ')})`);
    console.log(`  drag frame of ${DRAGGED} items with rack snap and a bound ${median(dragOn).toFixed(3)} ms, without ${median(dragOff).toFixed(3)} ms`);
    console.log(`    ratio ${dr.toFixed(2)}   goal <= ${DRAG_GOAL}   (rounds: ${dragOn.map((v) => v.toFixed(2)).join(' ')} / ${dragOff.map((v) => v.toFixed(2)).join(' ')})`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
