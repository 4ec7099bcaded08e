'use strict';
// Text recognition of a 1240 x 1754 text page (A4 at 150 dpi) in the real window through
// C.ocrImage, the worker warm, against Debian's tesseract command on the same PNG
// (`tesseract page.png -`, process start included, as a user would run it; on one thread like
// the window's worker, since its OpenMP threads spin for a minute on a busy machine). The first, cold
// call (library, worker, core and language data loaded) is reported beside the warm figure.
// Pairs alternate which side runs first; each figure is the median of its rounds, beside its
// goal as a ratio (below 1 meets it).
//
//   node bench/ocr.js
//
// Goal: the warm call within 3x the command. Needs a display (the Makefile runs it under
// scripts/with-display) and the tesseract-ocr package (scripts/install-deps installs it).
// Reports, never judges.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchApp } = require('../tests/e2e/helpers/app');
const { textPng } = require('../tests/e2e/helpers/pictures');

const ROUNDS = 5;
const WORDS = ('the quick brown fox jumps over a lazy dog while seven bold wizards quietly mix ' +
  'jugs of liquid and pack boxes with five dozen jars of honey near the old harbour wall').split(' ');

function pageLines() {
  const lines = [];
  for (let i = 0; i < 48; i += 1) {
    const words = [];
    for (let k = 0; k < 9; k += 1) words.push(WORDS[(i * 7 + k * 3) % WORDS.length]);
    lines.push(`${i + 1}. ${words.join(' ')}`);
  }
  return lines;
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

function nativeRun(file) {
  const t = process.hrtime.bigint();
  const text = execFileSync('tesseract', [file, '-'], {
    encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], env: { ...process.env, OMP_THREAD_LIMIT: '1' },
  });
  const ms = Number(process.hrtime.bigint() - t) / 1e6;
  if (text.trim().length < 100) throw new Error('tesseract read almost nothing');
  return ms;
}

const windowRun = () => (async () => {
  const t = performance.now();
  const text = await window.Vantrel.ocrImage({ dataUrl: window.__page });
  const ms = performance.now() - t;
  if (text.length < 100) throw new Error('the window read almost nothing');
  return { ms, chars: text.length };
})();

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-ocr-bench-'));
  const file = path.join(dir, 'page.png');
  const png = textPng(pageLines(), { width: 1240, height: 1754, fontSize: 22, margin: 80 });
  fs.writeFileSync(file, png);
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(() => window.Vantrel.areas.ensure('ocr'));
    await app.evaluate((url) => { window.__page = url; }, `data:image/png;base64,${png.toString('base64')}`);
    const cold = await app.evaluate(windowRun);
    nativeRun(file); // warm the command's files too
    const inWindow = [];
    const native = [];
    let chars = 0;
    for (let i = 0; i < ROUNDS; i += 1) {
      const order = i % 2 === 0 ? ['window', 'native'] : ['native', 'window'];
      for (const side of order) {
        if (side === 'native') {
          native.push(nativeRun(file));
        } else {
          const r = await app.evaluate(windowRun);
          inWindow.push(r.ms);
          chars = r.chars;
        }
      }
    }
    const mw = median(inWindow);
    const mn = median(native);
    console.log(`text recognition of a 1240x1754 page (median of ${ROUNDS}, ms; ${chars} characters read)`);
    console.log(`  tesseract page.png - (one thread)         ${mn.toFixed(1).padStart(8)}`);
    console.log(`  C.ocrImage in the window, worker warm     ${mw.toFixed(1).padStart(8)}   x${(mw / mn).toFixed(2)}  goal 3  ratio ${(mw / mn / 3).toFixed(2)}`);
    console.log(`  C.ocrImage, first (cold) call             ${cold.ms.toFixed(1).padStart(8)}   x${(cold.ms / mn).toFixed(2)}`);
    console.log(`  spread: command ${Math.min(...native).toFixed(1)}..${Math.max(...native).toFixed(1)}, window ${Math.min(...inWindow).toFixed(1)}..${Math.max(...inWindow).toFixed(1)}`);
  } finally {
    await app.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
