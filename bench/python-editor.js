'use strict';
// The Python editor in the real window over the real sidecar:
//   - output: a local run printing 20 MB into an editor item (pane, buffers, status) beside
//     the same run through the bare back-end handlers, alternated in pairs, with the longest
//     main-thread task seen while the editor's run streams;
//   - completion: the baseline provider on a 5,000-line buffer beside a bare word scan of the
//     same text.
//
//   node bench/python-editor.js
//
// Goals: the editor's run <= 1.5x the bare run, its longest task <= 100 ms; completion <= 3x
// the word scan. Needs a display (the Makefile runs it under scripts/with-display). Reports,
// never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

const PATH = `/usr/bin:${process.env.PATH || ''}`;
const TOTAL_MB = 20;
const PAIRS = 3;
const COMPLETIONS = 30;
const CODE = `import sys\nblock = "y" * 99 + "\\n"\nfor _ in range(${TOTAL_MB} * 10486):\n    sys.stdout.write(block)\n`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Runs in the page: installs __longestTask () -> {stop () -> the longest task seen, in ms}.
function installTaskWatch() {
  window.__longestTask = () => {
    let longest = 0;
    let observer = null;
    try {
      observer = new PerformanceObserver((list) => {
        list.getEntries().forEach((e) => { longest = Math.max(longest, e.duration); });
      });
      observer.observe({ entryTypes: ['longtask'] });
    } catch (err) { observer = null; }
    return { stop: () => { if (observer) observer.disconnect(); return longest; } };
  };
}

// Runs in the page: ms of one run through the editor item, to its exit note on screen, and
// the longest task meanwhile. The editor is made, and drawn, before the clock starts.
function editorRun(code) {
  return new Promise((resolve) => {
    const C = window.Vantrel;
    C.clearPage();
    const item = C.createPythonIde(40, 40, 560, 420, { code, autoRun: false });
    const pane = document.querySelector('.python-ide-output');
    // The exit note is the last thing the pane draws.
    const drawn = () => {
      const block = pane.lastElementChild;
      const last = block && block.lastElementChild;
      return Boolean(last && last.classList.contains('py-meta') && last.textContent.includes('process exited'));
    };
    requestAnimationFrame(() => setTimeout(() => {
      const tasks = window.__longestTask();
      const t0 = performance.now();
      C.pythonIde.runScript(item);
      const poll = () => {
        if (item._running || !drawn()) { requestAnimationFrame(poll); return; }
        const ms = performance.now() - t0;
        requestAnimationFrame(() => {
          const longest = tasks.stop();
          resolve({ ms, longest, exit: item._lastExitCode });
        });
      };
      poll();
    }, 0));
  });
}

// Runs in the page: ms of the same run through the bare back-end handlers.
function bareRun(code) {
  return new Promise((resolve) => {
    const backend = window.Vantrel.pythonBackends.get('local-cpython');
    const tasks = window.__longestTask();
    const t0 = performance.now();
    let bytes = 0;
    const done = (exit) => {
      const longest = tasks.stop();
      resolve({ ms: performance.now() - t0, exit, bytes, longest });
    };
    backend.run({}, code, { argv: [], named: {}, stdin: '' }, {
      onStdout: (text) => { bytes += text.length; },
      onExit: done,
      onError: done,
    });
  });
}

// Runs in the page: ms per baseline completion and per bare word scan on 5,000 lines.
function completion(times) {
  const C = window.Vantrel;
  C.clearPage();
  const lines = [];
  for (let i = 0; i < 5000; i += 1) lines.push(`value_${i % 700} = compute_${i % 300}(item_${i}, count) + total`);
  lines.push('pri');
  const item = C.createPythonIde(40, 40, 560, 420, { code: lines.join('\n'), autoRun: false });
  const cm = C.pythonIde.editorOf(item);
  cm.setCursor({ line: lines.length - 1, ch: 3 });
  const provider = C.pythonCompletionProviders.get('local-cpython');
  const scan = () => {
    const seen = new Set();
    const text = cm.getValue();
    const re = /[\w$]+/g;
    let m;
    while ((m = re.exec(text)) !== null) seen.add(m[0]);
    return seen.size;
  };
  const provide = [];
  const bare = [];
  for (let i = 0; i < times; i += 1) {
    let t = performance.now();
    provider(cm, item);
    provide.push(performance.now() - t);
    t = performance.now();
    scan();
    bare.push(performance.now() - t);
  }
  const med = (v) => v.slice().sort((a, b) => a - b)[Math.floor(v.length / 2)];
  return { provide: med(provide), bare: med(bare) };
}

async function main() {
  const app = await launchApp({ env: { PATH } });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(() => window.Vantrel.areas.ensure('python-editor'));
    await app.evaluate(installTaskWatch);
    const editor = [];
    const bare = [];
    const longest = [];
    const bareLongest = [];
    for (let i = 0; i < PAIRS; i += 1) {
      const e = await app.evaluate(editorRun, CODE);
      const b = await app.evaluate(bareRun, CODE);
      if (e.exit !== 0 || b.exit !== 0) throw new Error(`a run ended with ${e.exit} / ${b.exit}`);
      editor.push(e.ms);
      bare.push(b.ms);
      longest.push(e.longest);
      bareLongest.push(b.longest);
    }
    const c = await app.evaluate(completion, COMPLETIONS);
    console.log(`python editor (local CPython, ${PAIRS} alternated pairs, medians)`);
    console.log(`  ${TOTAL_MB} MB printed: editor ${median(editor).toFixed(0)} ms vs bare handlers ${median(bare).toFixed(0)} ms = ${(median(editor) / median(bare)).toFixed(2)}x (goal <= 1.5x)`);
    console.log(`  longest main-thread task during the editor's run: ${Math.max(...longest).toFixed(0)} ms (goal <= 100 ms; ${Math.max(...bareLongest).toFixed(0)} ms during the bare runs)`);
    console.log(`  completion on 5,000 lines: ${c.provide.toFixed(2)} ms vs word scan ${c.bare.toFixed(2)} ms = ${(c.provide / c.bare).toFixed(2)}x (goal <= 3x)`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
