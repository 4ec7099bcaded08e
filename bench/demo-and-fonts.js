'use strict';
// The first start and the Fonts window in the real window. First: a start on a home without
// pages (the Connected Bench built onto page 1 and its graph started) against a start on a
// home with an empty page_1, spawn to the end of start-up, in alternated pairs (a fresh home
// each); medians and their ratio. Second: opening the Fonts window and scrolling its whole
// list, against the same scroll of a bare list of 155 rows of the same size, in alternated
// pairs in one program; medians and their ratio.
//
//   node bench/demo-and-fonts.js
//
// Goals: first start <= 3x the returning start; Fonts open and scroll <= 2x the bare list.
// Needs a display (the Makefile runs it under scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

const PAIRS = Number(process.env.BENCH_DEMO_PAIRS || 5);
const SCROLL_STEP = 120;

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const list = (xs) => xs.map((x) => x.toFixed(0)).join(', ');

async function startOnce(firstRun) {
  const t = Date.now();
  const app = await launchApp({ firstRun, lazyAreas: true, timeoutMs: 60000 });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const ms = Date.now() - t;
    const items = await app.evaluate(() => window.Vantrel.state.selectableItems.length);
    if (firstRun && items !== 4) throw new Error(`the first start made ${items} items`);
    return ms;
  } finally {
    await app.close();
  }
}

// Runs in the page: scrolls an element to its end a step per frame; resolves with the time
// from `t0` to the last frame.
function scrollWhole(el, t0, step) {
  return new Promise((resolve) => {
    const next = () => {
      el.scrollTop += step;
      if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) {
        requestAnimationFrame(() => resolve(performance.now() - t0));
      } else requestAnimationFrame(next);
    };
    requestAnimationFrame(next);
  });
}

function fontsOnce(step) {
  return (async () => {
    const fb = window.Vantrel.fontBrowser;
    fb.close();
    const t0 = performance.now();
    fb.open();
    const el = document.querySelector('.font-browser-window .fb-list');
    el.scrollTop = 0;
    window.__fbListHeight = el.clientHeight;
    const ms = await (new Function('el', 't0', 'step', `return (${window.__scrollWhole})(el, t0, step);`))(el, t0, step);
    fb.close();
    return ms;
  })();
}

function bareOnce(step) {
  return (async () => {
    const t0 = performance.now();
    const host = document.createElement('div');
    host.style.cssText = `position:fixed;left:120px;top:80px;width:360px;height:${window.__fbListHeight || 300}px;overflow-y:auto;z-index:9999;background:#222;color:#eee`;
    for (let i = 0; i < 155; i += 1) {
      const row = document.createElement('div');
      row.style.cssText = 'display:flex;justify-content:space-between;padding:6px 10px;font-size:16px';
      row.textContent = `Family ${i}`;
      host.appendChild(row);
    }
    document.body.appendChild(host);
    const ms = await (new Function('el', 't0', 'step', `return (${window.__scrollWhole})(el, t0, step);`))(host, t0, step);
    host.remove();
    return ms;
  })();
}

async function main() {
  const first = [];
  const back = [];
  for (let i = 0; i < PAIRS; i += 1) {
    const order = i % 2 === 0 ? [true, false] : [false, true];
    for (const firstRun of order) (firstRun ? first : back).push(await startOnce(firstRun));
  }
  const a = median(first);
  const b = median(back);
  console.log(`first start (demo built): median ${a} ms (${list(first)})`);
  console.log(`start on an empty page_1: median ${b} ms (${list(back)})`);
  console.log(`ratio first / returning: ${(a / b).toFixed(2)}x (goal <= 3x)`);

  const app = await launchApp({});
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate((src) => { window.__scrollWhole = src; }, scrollWhole.toString());
    const fonts = [];
    const bare = [];
    for (let i = 0; i < PAIRS * 2; i += 1) {
      const order = i % 2 === 0 ? ['fonts', 'bare'] : ['bare', 'fonts'];
      for (const which of order) {
        const ms = which === 'fonts' ? await app.evaluate(fontsOnce, SCROLL_STEP) : await app.evaluate(bareOnce, SCROLL_STEP);
        (which === 'fonts' ? fonts : bare).push(ms);
      }
    }
    const f = median(fonts);
    const g = median(bare);
    console.log(`Fonts open and scroll: median ${f.toFixed(0)} ms (${list(fonts)})`);
    console.log(`bare list of 155 rows: median ${g.toFixed(0)} ms (${list(bare)})`);
    console.log(`ratio Fonts / bare: ${(f / g).toFixed(2)}x (goal <= 2x)`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
