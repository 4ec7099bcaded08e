'use strict';
// The arcade box's cost to the canvas, in the real window: the main page's time per frame while
// the mouse drags 40 selected shapes, with a game running in an arcade box beside them, against
// the same drag with no arcade box on the page. Rounds taken in turn (the box made afresh for
// each round with a game), medians compared. Also reports the game's own frames per second in
// its view, and the same drag with a game whose page shows every frame during the drag (the
// page normally shows fewer while the canvas is busy), so the saving is read in the same run.
//
//   node bench/arcade.js
//
// Goal: at most 1.2x the frame time without the box (the emulator's loop runs in its own
// view). Needs a display (the Makefile runs it under scripts/with-display); like the arcade's
// end-to-end test it asks for OpenGL on the display's software renderer. Reports, never judges.

const fs = require('node:fs');
const path = require('node:path');
const { launchApp, makeHome, layout, sleep } = require('../tests/e2e/helpers/app');
const { atariImage } = require('../tests/e2e/helpers/atari');

const GOAL = 1.2;
const ITEMS = 40;
const MOVES = 90;
const ROUNDS = 6;
const BOX_ID = 'arcade_bench';
const SOFTWARE_GL = { QSG_RHI_BACKEND: 'opengl', QTWEBENGINE_CHROMIUM_FLAGS: '--ignore-gpu-blocklist' };

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// In the page: 40 shapes in a grid on the left, all selected; answers where the first one is.
function placeShapes(count) {
  const C = window.Vantrel;
  C.clearPage();
  const shapes = [];
  for (let i = 0; i < count; i += 1) {
    shapes.push(C.createFinalizedShape(40 + (i % 8) * 50, 140 + Math.floor(i / 8) * 50, 36, 30, 'rect', '#ffffff', '#3366aa'));
  }
  C.deselectAll();
  shapes.forEach((s) => C.selectItem(s, true));
  const r = shapes[0].el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}

// In the page: the arcade box with the game, shown at once as a restored box is.
async function addArcade(romPath, id) {
  const C = window.Vantrel;
  await C.areas.ensure('arcade');
  C.createArcadeBox(560, 120, 480, 380, { romPath }, id);
}

function removeArcade(id) {
  const C = window.Vantrel;
  const item = C.findItemById(id);
  if (item) C.removeItemFromScene(item);
  const selected = C.state.selectableItems.filter((i) => i.type === 'shape');
  C.deselectAll();
  selected.forEach((s) => C.selectItem(s, true));
}

// The mouse drags the selection; answers the main page's milliseconds per frame meanwhile.
async function drag(app, at) {
  const { mouse } = app.page;
  await mouse.move(at.x, at.y);
  await app.evaluate(() => {
    window.__frames = 0;
    if (window.__counting) return;
    window.__counting = true;
    const tick = () => { window.__frames += 1; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  });
  await mouse.down();
  const t0 = Date.now();
  await app.evaluate(() => { window.__frames = 0; });
  for (let step = 1; step <= MOVES; step += 1) await mouse.move(at.x + step, at.y + (step % 30));
  const ms = Date.now() - t0;
  const frames = await app.evaluate(() => window.__frames);
  await mouse.up();
  // Back where it started, so every round drags the same picture.
  await app.evaluate(() => window.Vantrel.undo());
  return ms / Math.max(1, frames);
}

async function gameRunning(app) {
  const target = await app.browser.waitForTarget((t) => t.url().endsWith('/simulators/arcade.html'), { timeout: 20000 });
  const page = await target.page();
  const until = Date.now() + 30000;
  while (Date.now() < until) {
    const ok = await page.evaluate(() => Boolean(document.querySelector('#game canvas')) && document.getElementById('idle').hidden).catch(() => false);
    if (ok) return page;
    await sleep(200);
  }
  throw new Error('the game did not start in the arcade box');
}

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/arcade.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const home = await makeHome();
  const romPath = path.join(layout(home).dataFolder, 'bench-red.a26');
  fs.mkdirSync(path.dirname(romPath), { recursive: true });
  fs.writeFileSync(romPath, atariImage(0x44));
  const app = await launchApp({ home, env: SOFTWARE_GL, timeoutMs: 60000 });
  const withBox = [];
  const without = [];
  const everyFrame = [];
  let guestFps = null;
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const at = await app.evaluate(placeShapes, ITEMS);
    await drag(app, at); // warm up
    for (let round = 0; round < ROUNDS; round += 1) {
      const id = `${BOX_ID}_${round}`;
      const arms = ['with', 'without', 'every'];
      const order = arms.map((_, i) => arms[(i + round) % arms.length]);
      if (round % 2) order.reverse();
      for (const which of order) {
        if (which !== 'without') {
          await app.evaluate(addArcade, romPath, `${id}_${which}`);
          const guest = await gameRunning(app);
          await sleep(500);
          if (guestFps === null) {
            guestFps = await guest.evaluate(() => new Promise((resolve) => {
              let n = 0;
              const t0 = performance.now();
              const tick = () => { n += 1; if (performance.now() - t0 < 1000) requestAnimationFrame(tick); else resolve((n * 1000) / (performance.now() - t0)); };
              requestAnimationFrame(tick);
            }));
          }
          if (which === 'every') await guest.evaluate(() => { window.vantrelCanvasBusy = () => true; });
          (which === 'with' ? withBox : everyFrame).push(await drag(app, at));
          await app.evaluate(removeArcade, `${id}_${which}`);
          await sleep(300);
        } else {
          without.push(await drag(app, at));
        }
      }
    }
  } finally {
    await app.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
  const a = median(withBox);
  const b = median(without);
  const ratio = a / b;
  console.log(`arcade: main page ${a.toFixed(2)} ms a frame with a game running vs ${b.toFixed(2)} ms without (${ITEMS} shapes dragged, ${ROUNDS} rounds each, medians)`);
  console.log(`  ratio ${ratio.toFixed(2)} (goal <= ${GOAL}) ${ratio <= GOAL ? 'meets it' : 'misses it'}; the game's view drew ${guestFps === null ? '?' : guestFps.toFixed(1)} frames a second`);
  const c = median(everyFrame);
  console.log(`  with every game frame shown during the drag: ${c.toFixed(2)} ms a frame, ratio ${(c / b).toFixed(2)}`);
  console.log(`  with: ${withBox.map((v) => v.toFixed(2)).join(' ')}; without: ${without.map((v) => v.toFixed(2)).join(' ')}; every frame: ${everyFrame.map((v) => v.toFixed(2)).join(' ')}`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
