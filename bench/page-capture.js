'use strict';
// `capture_page_area` of a 1600 by 1000 area in the real window (the thumbnail's and the item
// pictures' path), against a trivial GUI-thread command in the same run, and the GUI thread's
// longest stall per capture as the test build's 1 ms timer sees it.
//
//   node bench/page-capture.js
//
// Goals: median capture <= 60 ms; longest GUI stall per capture <= 8 ms. Needs a display (the
// Makefile runs it under scripts/with-display) and build/vantrel-test. Reports, never judges.

const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchApp } = require('../tests/e2e/helpers/app');

const CAPTURES = 30;
const BINARY = process.env.VANTREL_TEST_BIN || path.resolve(__dirname, '../build/vantrel-test');

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Runs in the page: covers the page with something to encode (a gradient with text).
function cover() {
  const el = document.createElement('div');
  el.style.cssText = 'position:fixed;inset:0;z-index:99999;font:14px sans-serif;color:#222;' +
    'background:linear-gradient(135deg,#fdfbfb,#ebedee 40%,#c3cfe2)';
  el.textContent = 'capture bench '.repeat(400);
  document.body.appendChild(el);
  return [window.innerWidth, window.innerHeight];
}

// Runs in the page: one capture's time, the GUI thread's longest stall meanwhile, and one
// trivial GUI command's time.
function once() {
  return (async () => {
    const shell = window.__VANTREL_SHELL__;
    await shell.invoke('test_gui_stall', {});
    let t = performance.now();
    const text = await shell.invoke('capture_page_area', { bounds: { x: 0, y: 0, width: 1600, height: 1000 } });
    const capture = performance.now() - t;
    const stall = await shell.invoke('test_gui_stall', {});
    if (typeof text !== 'string' || text.length < 100) throw new Error('no capture');
    t = performance.now();
    await shell.invoke('test_echo', { text: 'x' });
    return { capture, stall, trivial: performance.now() - t };
  })();
}

async function main() {
  const app = await launchApp({ binary: BINARY });
  try {
    const id = await app.xwin.waitForId();
    execFileSync('xdotool', ['windowmove', '--sync', id, '0', '0']);
    execFileSync('xdotool', ['windowsize', '--sync', id, '1700', '1060']);
    await new Promise((r) => setTimeout(r, 800));
    const size = await app.evaluate(cover);
    await new Promise((r) => setTimeout(r, 300));
    await app.evaluate(() => window.__VANTREL_SHELL__.invoke('test_gui_stall', {}));
    const captures = [];
    const stalls = [];
    const trivial = [];
    for (let i = 0; i < CAPTURES; i += 1) {
      const one = await app.evaluate(once);
      captures.push(one.capture);
      stalls.push(one.stall);
      trivial.push(one.trivial);
    }
    const m = median(captures);
    const t = median(trivial);
    console.log(`capture_page_area 1600 x 1000 x ${CAPTURES} (page ${size[0]} x ${size[1]})`);
    console.log(`  trivial GUI command: median ${t.toFixed(2)} ms`);
    console.log(`  capture: median ${m.toFixed(1)} ms (goal <= 60 ms) = ${(m / t).toFixed(0)}x the trivial command`);
    console.log(`  GUI thread's longest stall per capture: median ${median(stalls)} ms, worst ${Math.max(...stalls)} ms (goal <= 8 ms)`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
