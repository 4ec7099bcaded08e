'use strict';
// Rich text in the real window: the paste sanitiser on a 2 MB office paste (500 class rules,
// 5,000 paragraphs) beside a 200 KB one; centring every line of 5,000 BR-separated lines beside
// 500; and one idle refresh of the in-box strips over 500 boxes in "always" mode. Times are
// best of a few batches, each after a full garbage collection (the page's gc, exposed through
// the engine's flags).
//
//   node bench/rich-text.js
//
// Goals: 2 MB costs at most 12x 200 KB; 5,000 lines at most 12x 500; an idle tick <= 1 ms.
// Needs a display (the Makefile runs it under scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

const GOAL = 12;
const ROUNDS = 7;

// Runs in the page: ms per sanitise of an office paste of about `size` bytes, both sizes in turn.
function timeSanitize(rounds) {
  const C = window.Vantrel;
  const make = (size) => {
    const rules = [];
    for (let i = 0; i < 500; i += 1) rules.push(`p.Mso${i}, li.Mso${i} {margin:0in;font-size:${10 + (i % 8)}pt;color:#${(i * 4099 % 0xffffff).toString(16).padStart(6, '0')}}`);
    const head = `<html><head><style>${rules.join('\n')}</style></head><body><!--StartFragment-->`;
    const paras = [];
    let length = head.length;
    for (let i = 0; length < size; i += 1) {
      const p = `<p class="Mso${i % 500}" style="margin-left:.5in;mso-line-height:1"><span lang="EN" style="font-family:Calibri">Paragraph ${i} of the pasted report with <b>bold</b> words.</span></p>`;
      paras.push(p);
      length += p.length;
    }
    return `${head}${paras.join('\n')}<!--EndFragment--></body></html>`;
  };
  const sizes = [200 * 1000, 2000 * 1000].map((size) => ({ html: make(size), best: Infinity }));
  for (let round = 0; round < rounds; round += 1) {
    for (const s of sizes) {
      if (typeof window.gc === 'function') window.gc();
      const t = performance.now();
      s.out = C.normalizePastedText(s.html, '');
      s.best = Math.min(s.best, performance.now() - t);
    }
  }
  return { small: sizes[0].best, large: sizes[1].best, smallLen: sizes[0].html.length, largeLen: sizes[1].html.length };
}

// Runs in the page: ms to centre every line of n BR-separated lines (a caret in the element).
function timeCentre(rounds) {
  const C = window.Vantrel;
  const markup = (n) => Array.from({ length: n }, (_, i) => `line ${i}`).join('<br>');
  const one = (n) => {
    const el = document.createElement('div');
    el.className = 'text-box';
    el.innerHTML = markup(n);
    document.body.appendChild(el);
    const r = document.createRange();
    r.setStart(el.firstChild, 1);
    r.collapse(true);
    if (typeof window.gc === 'function') window.gc();
    const t = performance.now();
    C.richtext.applyAlign(r, el, 'center');
    const ms = performance.now() - t;
    el.remove();
    return ms;
  };
  const best = { small: Infinity, large: Infinity };
  for (let round = 0; round < rounds; round += 1) {
    best.small = Math.min(best.small, one(500));
    best.large = Math.min(best.large, one(5000));
  }
  return best;
}

// Runs in the page: 500 "always" boxes, one refresh to mount, then ms per idle refresh.
function timeIdleTick() {
  const C = window.Vantrel;
  for (let i = 0; i < 500; i += 1) {
    C.createFinalizedTextBox(40 + (i % 25) * 60, 40 + Math.floor(i / 25) * 60, 55, 55, `box ${i}`, '#000', null,
      '#ffffff', 'transparent', 0, 'always', 'top');
  }
  C.textToolbar.refresh();
  const calls = 200;
  let best = Infinity;
  for (let round = 0; round < 5; round += 1) {
    const t = performance.now();
    for (let i = 0; i < calls; i += 1) C.textToolbar.refresh();
    best = Math.min(best, (performance.now() - t) / calls);
  }
  return { ms: best, strips: document.querySelectorAll('.text-toolbar').length };
}

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/rich-text.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const app = await launchApp({ env: { QTWEBENGINE_CHROMIUM_FLAGS: '--js-flags=--expose-gc' } });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const fmt = (v) => v.toFixed(3).padStart(9);
    console.log('rich text, in the real window (ms, best of a few)');
    const p = await app.evaluate(timeSanitize, ROUNDS);
    console.log(`  paste sanitiser   200 KB ${fmt(p.small)} ms   2 MB ${fmt(p.large)} ms   x${(p.large / p.small).toFixed(2)}   goal <= x${GOAL}`);
    const c = await app.evaluate(timeCentre, ROUNDS);
    console.log(`  centre all lines  500    ${fmt(c.small)} ms   5,000 ${fmt(c.large)} ms   x${(c.large / c.small).toFixed(2)}   goal <= x${GOAL}`);
    const t = await app.evaluate(timeIdleTick);
    console.log(`  idle strip tick   ${t.strips} strips ${fmt(t.ms)} ms per tick   goal <= 1 ms`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
