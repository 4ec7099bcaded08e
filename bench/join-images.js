'use strict';
// Join Images and lesson recording in the real window.
//  - Joining 20 pictures of 800 x 600 (C.joinSelectedImages, until the joined item exists)
//    against drawing the same 20 decoded bitmaps into one plain canvas of the same size and
//    encoding it as PNG in the same page.
//  - 100 item moves dragged through the page's own pointer handling (press, two moves,
//    release, then a forced layout; the next frame's work counted at the end) with a lesson
//    recording against none.
// Pairs alternate which side runs first; each figure is the median of its rounds, beside its
// goal as a ratio (below 1 meets it).
//
//   node bench/join-images.js
//
// Goals: the join within 1.5x the plain canvas; the moves while recording within 1.2x.
// Needs a display (the Makefile runs it under scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

const ROUNDS = 7;
const PICTURES = 20;
const MOVES = 100;

// 20 different pictures of 800 x 600 as data URLs, kept on the window.
function makePictures(n) {
  window.__pictures = [];
  for (let i = 0; i < n; i += 1) {
    const c = document.createElement('canvas');
    c.width = 800;
    c.height = 600;
    const ctx = c.getContext('2d');
    const g = ctx.createLinearGradient(0, 0, 800, 600);
    g.addColorStop(0, `hsl(${i * 17}, 70%, 50%)`);
    g.addColorStop(1, `hsl(${i * 17 + 120}, 70%, 40%)`);
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, 800, 600);
    for (let k = 0; k < 40; k += 1) {
      ctx.fillStyle = `hsla(${(i * 31 + k * 13) % 360}, 80%, 60%, 0.6)`;
      ctx.fillRect((k * 97) % 760, (k * 53) % 560, 40 + k, 30 + k);
    }
    window.__pictures.push(c.toDataURL('image/png'));
  }
}

// One pair: the page holds the 20 pictures (decoded), then the plain canvas and the join run
// in the given order.
function joinPair(joinFirst) {
  return (async () => {
    const C = window.Vantrel;
    C.clearPage();
    const items = window.__pictures.map((url, i) => C.createPastedImage(url, 800, 600, (i % 5) * 200, Math.floor(i / 5) * 150, 200, 150));
    await Promise.all(items.map((it) => it.imgEl.decode()));
    const box = { w: 1000, h: 600 };
    const ratio = window.devicePixelRatio || 1;
    const plain = () => {
      const t = performance.now();
      const c = document.createElement('canvas');
      c.width = Math.floor(box.w * ratio);
      c.height = Math.floor(box.h * ratio);
      const ctx = c.getContext('2d');
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      items.forEach((it) => ctx.drawImage(it.imgEl, it.x, it.y, it.w, it.h));
      const url = c.toDataURL('image/png');
      if (url.length < 100) throw new Error('empty plain canvas');
      return performance.now() - t;
    };
    const join = async () => {
      C.deselectAll();
      items.forEach((it) => C.state.selectedItems.add(it));
      const t = performance.now();
      const made = await C.joinSelectedImages();
      const ms = performance.now() - t;
      if (!made) throw new Error('the join failed');
      return ms;
    };
    let p;
    let j;
    if (joinFirst) {
      j = await join();
      p = plain();
    } else {
      p = plain();
      j = await join();
    }
    return { plain: p, join: j };
  })();
}

// One side of the moves: 100 drags of one box through the page's pointer handlers, with or
// without a lesson recording.
function moveRun(recording, moves) {
  return (async () => {
    const C = window.Vantrel;
    C.clearPage();
    const box = C.findItemById(window.__addProbe(100, 100, 80, 60, 'moved'));
    let lesson = null;
    if (recording) {
      lesson = C.createLessonBox(700, 40, 360, 440, {});
      C.lesson.startRecording(lesson);
    }
    C.deselectAll();
    const fire = (target, type, x, y) => target.dispatchEvent(new PointerEvent(type, {
      bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons: type === 'pointerup' ? 0 : 1, pointerId: 1, isPrimary: true,
    }));
    await new Promise((resolve) => requestAnimationFrame(() => resolve()));
    const t = performance.now();
    for (let i = 0; i < moves; i += 1) {
      const r = box.el.getBoundingClientRect();
      const x = r.left + 20;
      const y = r.top + 20;
      const dx = i % 2 ? -30 : 30;
      fire(box.el, 'pointerdown', x, y);
      fire(document, 'pointermove', x + dx / 2, y);
      fire(document, 'pointermove', x + dx, y);
      fire(document, 'pointerup', x + dx, y);
      void C.dom.fileLayer.offsetHeight;
    }
    // What waits for the next frame (the lesson's new rows) is counted too.
    await new Promise((resolve) => requestAnimationFrame(() => resolve()));
    void C.dom.fileLayer.offsetHeight;
    const ms = performance.now() - t;
    const steps = lesson ? lesson.state.steps.length : 0;
    if (lesson) C.lesson.stopRecording(lesson);
    return { ms, steps, history: C.state.undoStack.length };
  })();
}

const median = (list) => {
  const s = list.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/join-images.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(require('../tests/e2e/helpers/probe').installProbe);
    await app.evaluate(makePictures, PICTURES);
    await app.evaluate(joinPair, true); // warm up
    const plain = [];
    const join = [];
    for (let i = 0; i < ROUNDS; i += 1) {
      const r = await app.evaluate(joinPair, i % 2 === 0);
      plain.push(r.plain);
      join.push(r.join);
    }
    await app.evaluate(moveRun, true, MOVES); // warm up
    await app.evaluate(moveRun, false, MOVES);
    const still = [];
    const recorded = [];
    let steps = 0;
    for (let i = 0; i < ROUNDS; i += 1) {
      const order = i % 2 === 0 ? [false, true] : [true, false];
      for (const rec of order) {
        const r = await app.evaluate(moveRun, rec, MOVES);
        if (rec) {
          recorded.push(r.ms);
          steps = r.steps;
        } else {
          still.push(r.ms);
        }
      }
    }
    const mp = median(plain);
    const mj = median(join);
    const ms = median(still);
    const mr = median(recorded);
    console.log(`join images (median of ${ROUNDS}, ms)`);
    console.log(`  20 pictures 800x600, plain canvas + PNG   ${mp.toFixed(1).padStart(8)}`);
    console.log(`  20 pictures 800x600, Join Images          ${mj.toFixed(1).padStart(8)}   x${(mj / mp).toFixed(2)}  goal 1.5  ratio ${(mj / mp / 1.5).toFixed(2)}`);
    console.log(`  spread: plain ${Math.min(...plain).toFixed(1)}..${Math.max(...plain).toFixed(1)}, join ${Math.min(...join).toFixed(1)}..${Math.max(...join).toFixed(1)}`);
    console.log(`lesson recording (median of ${ROUNDS}, ms)`);
    console.log(`  ${MOVES} moves, no lesson                     ${ms.toFixed(1).padStart(8)}`);
    console.log(`  ${MOVES} moves, lesson recording (${steps} steps)  ${mr.toFixed(1).padStart(8)}   x${(mr / ms).toFixed(2)}  goal 1.2  ratio ${(mr / ms / 1.2).toFixed(2)}`);
    console.log(`  spread: none ${Math.min(...still).toFixed(1)}..${Math.max(...still).toFixed(1)}, recording ${Math.min(...recorded).toFixed(1)}..${Math.max(...recorded).toFixed(1)}`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
