'use strict';
// The centipede menu in the real window.
//  - A 40-tile menu folded into a spiral, its knob dragged: per frame, one pointer move
//    through the page's own handlers, the menu's layout and a forced layout, against a plain
//    page moving 40 absolutely placed boxes per frame (and a forced layout).
//  - The 200 ms scan (badges, content sync, adjacency and the graze scan) of that menu with
//    200 items on the page.
// Pairs alternate which side runs first; each figure is the median of its rounds, beside its
// goal as a ratio (below 1 meets it).
//
//   node bench/centipede.js
//
// Goal: the dragged menu within 1.5x the plain boxes. The scan is reported. Needs a display
// (the Makefile runs it under scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

const ROUNDS = 7;
const FRAMES = 120;
const TILES = 40;
const PAGE_ITEMS = 200;

// The page holds a 40-tile menu folded into a square spiral and 200 other items away from it.
function setUp(tiles, others) {
  const C = window.Vantrel;
  C.clearPage();
  const list = Array.from({ length: tiles }, (_, i) => ({ kind: 'text', label: `T${i}`, text: String(i) }));
  // A spiral of runs growing by 60 each turn, as long as the chain.
  const length = tiles * 150 + (tiles - 1) * 8;
  const path = [{ x: 0, y: 0 }];
  let run = 60;
  let left = length;
  const dirs = [[1, 0], [0, 1], [-1, 0], [0, -1]];
  for (let k = 0; left > 0; k += 1) {
    const d = dirs[k % 4];
    const step = Math.min(run, left);
    const p = path[path.length - 1];
    path.push({ x: p.x + d[0] * step, y: p.y + d[1] * step });
    left -= step;
    if (k % 2 === 1) run += 60;
  }
  path.reverse();
  const headDir = path[0].y === path[1].y ? 'h' : 'v';
  const menu = C.createCentipedeMenu(100, 100, { tiles: list, path: path.map((p) => ({ x: p.x + 2000, y: p.y + 2000 })), headDir });
  window.__along = headDir === 'h' ? [1, 0] : [0, 1];
  for (let i = 0; i < others; i += 1) window.__addProbe(3000 + (i % 20) * 60, 100 + Math.floor(i / 20) * 60, 40, 40, `p${i}`);
  window.__menu = menu;
  C.deselectAll();
}

// One side of the drag: FRAMES pointer moves of the knob, each with the menu's layout.
function dragRun(frames) {
  const C = window.Vantrel;
  const menu = window.__menu;
  const knob = menu.el.querySelector('.cp-knob');
  const r = knob.getBoundingClientRect();
  const fire = (target, type, x, y) => target.dispatchEvent(new PointerEvent(type, {
    bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons: type === 'pointerup' ? 0 : 1, pointerId: 1, isPrimary: true,
  }));
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  fire(knob, 'pointerdown', x, y);
  const t = performance.now();
  for (let i = 0; i < frames; i += 1) {
    // The head wiggles along its own run, so the chain slides along its path.
    const d = i % 2 ? 8 : -8;
    fire(document, 'pointermove', x + d * window.__along[0], y + d * window.__along[1]);
    C._centipede.layoutNow(menu);
    void C.dom.fileLayer.offsetHeight;
  }
  const ms = performance.now() - t;
  fire(document, 'pointerup', x, y);
  return ms / frames;
}

function boxesRun(frames, n) {
  const host = document.createElement('div');
  host.style.cssText = 'position:absolute;left:0;top:0;width:0;height:0';
  document.body.appendChild(host);
  const boxes = Array.from({ length: n }, () => {
    const b = document.createElement('div');
    b.style.cssText = 'position:absolute;width:150px;height:30px;background:#458588;border:1px solid #fff;border-radius:8px';
    host.appendChild(b);
    return b;
  });
  const t = performance.now();
  for (let i = 0; i < frames; i += 1) {
    boxes.forEach((b, k) => {
      b.style.left = `${(k % 8) * 160 + (i % 2 ? 8 : 0)}px`;
      b.style.top = `${Math.floor(k / 8) * 40 + 200}px`;
    });
    void host.offsetHeight;
  }
  const ms = performance.now() - t;
  host.remove();
  return ms / frames;
}

function scanRun(times) {
  const C = window.Vantrel;
  const inst = C.centipedeMenu.getInstance(window.__menu);
  const t = performance.now();
  for (let i = 0; i < times; i += 1) C.centipedeTiles.periodic(inst);
  return (performance.now() - t) / times;
}

const median = (list) => {
  const s = list.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/centipede.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(require('../tests/e2e/helpers/probe').installProbe);
    await app.evaluate(() => window.Vantrel.areas.ensure('centipede'));
    await app.evaluate(setUp, TILES, PAGE_ITEMS);
    await app.evaluate(dragRun, FRAMES); // warm up
    await app.evaluate(boxesRun, FRAMES, TILES);
    const menu = [];
    const plain = [];
    for (let i = 0; i < ROUNDS; i += 1) {
      const order = i % 2 === 0 ? ['menu', 'plain'] : ['plain', 'menu'];
      for (const side of order) {
        if (side === 'menu') menu.push(await app.evaluate(dragRun, FRAMES));
        else plain.push(await app.evaluate(boxesRun, FRAMES, TILES));
      }
    }
    const scans = [];
    for (let i = 0; i < ROUNDS; i += 1) scans.push(await app.evaluate(scanRun, 20));
    const mm = median(menu);
    const mp = median(plain);
    console.log(`centipede menu (median of ${ROUNDS}, ms per frame)`);
    console.log(`  40 plain boxes moved                      ${mp.toFixed(3).padStart(8)}`);
    console.log(`  40-tile spiral, knob dragged              ${mm.toFixed(3).padStart(8)}   x${(mm / mp).toFixed(2)}  goal 1.5  ratio ${(mm / mp / 1.5).toFixed(2)}`);
    console.log(`  spread: plain ${Math.min(...plain).toFixed(3)}..${Math.max(...plain).toFixed(3)}, menu ${Math.min(...menu).toFixed(3)}..${Math.max(...menu).toFixed(3)}`);
    console.log(`  200 ms scan with ${PAGE_ITEMS} page items     ${median(scans).toFixed(3).padStart(8)} ms`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
