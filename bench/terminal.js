'use strict';
// The terminal in the real window over the real sidecar: 20 MB of `yes`-style lines streamed
// into a terminal section, against the same bytes reaching a bare onTerminalStdout listener
// that only counts them, in alternated pairs; and the longest main-thread task while a section
// takes the flood.
//
//   node bench/terminal.js
//
// Goals: section <= 1.5x bare (medians); longest main-thread task <= 100 ms. Needs a display
// (the Makefile runs it under scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

const PAIRS = 3;
const BYTES = Number(process.env.TERM_BENCH_BYTES) || 20 * 1000 * 1000;
const COMMAND = `yes 'the quick brown fox jumps over the lazy dog' | head -c ${BYTES}`;

// Runs in the page: one command to its exit, through a section or the bare listener.
function timed(command, viaSection) {
  return new Promise((resolve) => {
    const C = window.Vantrel;
    const api = C.api;
    const b = window.__benchTerm || (window.__benchTerm = { counts: new Map(), ends: new Map(), longest: 0 });
    if (!b.hooked) {
      b.hooked = true;
      api.onTerminalStdout((id, data) => { b.counts.set(id, (b.counts.get(id) || 0) + String(data).length); });
      api.onTerminalExit((id, code) => { const f = b.ends.get(id); if (f) f(code); });
      try {
        new PerformanceObserver((list) => {
          list.getEntries().forEach((e) => { if (b.watch && e.duration > b.longest) b.longest = e.duration; });
        }).observe({ entryTypes: ['longtask'] });
      } catch (err) { /* no long-task timing here */ }
    }
    const t0 = performance.now();
    const done = (id) => (code) => {
      // Drawing the section's output to its last frame is part of its cost.
      const drawing = () => {
        const rec = viaSection && C._terminalWindow.sections.get(id);
        return Boolean(rec && rec.pending.length);
      };
      const settle = () => requestAnimationFrame(() => {
        if (drawing()) { settle(); return; }
        requestAnimationFrame(() => {
          b.watch = false;
          resolve({ ms: performance.now() - t0, code, chars: b.counts.get(id) || 0, longest: b.longest });
        });
      });
      settle();
    };
    if (viaSection) {
      b.longest = 0;
      b.watch = true;
      const rec = C.terminalExecuteCommand(command);
      b.ends.set(rec.id, done(rec.id));
    } else {
      const id = `bench_${Date.now()}_${Math.random().toString(36).slice(2)}`;
      b.ends.set(id, done(id));
      api.terminalExec(id, command, null);
    }
  });
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(() => window.Vantrel.areas.ensure('terminal'));
    const bare = [];
    const section = [];
    let longest = 0;
    for (let i = 0; i < PAIRS; i += 1) {
      const a = await app.evaluate(timed, COMMAND, false);
      const s = await app.evaluate(timed, COMMAND, true);
      if (a.code !== 0 || s.code !== 0) throw new Error(`a run ended with ${a.code} / ${s.code}`);
      if (a.chars !== BYTES || s.chars !== BYTES) throw new Error(`short output: ${a.chars} / ${s.chars}`);
      bare.push(a.ms);
      section.push(s.ms);
      longest = Math.max(longest, s.longest);
      // Clear the section, as a user would, so the next pair starts alike.
      await app.evaluate(() => {
        const T = window.Vantrel._terminalWindow;
        T.sections.forEach((rec) => T.clearSection(rec));
      });
    }
    const ratio = median(section) / median(bare);
    console.log(`terminal (${(BYTES / 1e6).toFixed(0)} MB of lines, ${PAIRS} alternated pairs)`);
    console.log(`  section ${median(section).toFixed(0)} ms vs bare listener ${median(bare).toFixed(0)} ms = ${ratio.toFixed(2)}x (goal <= 1.5x)`);
    console.log(`  spread: section ${section.map((v) => v.toFixed(0)).join('/')} ms, bare ${bare.map((v) => v.toFixed(0)).join('/')} ms`);
    console.log(`  longest main-thread task while streaming: ${longest.toFixed(0)} ms (goal <= 100 ms)`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
