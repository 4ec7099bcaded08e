'use strict';
// Cold start to the main page's load event: vantrel, and vantrel with forty empty stand-in
// areas added to its page (build/bench-vantrel-standin, what the next areas will cost), each
// against a bare Qt WebEngine window; when the Debian package is built (make package, or
// VANTREL_DEB), the program unpacked from it against the build tree's. Then opening a page that holds one box of every kind an
// area provides: its areas loaded on demand, against the same page opened once every area is
// loaded (as a page that loaded everything at start would open it).
//
//   node bench/startup.js [--runs N]
//
// Each run gets a fresh home (cold profile). The clock starts just before spawn and stops at
// the page's own performance.timing.loadEventEnd, so attaching DevTools adds nothing to it.
// Binaries: VANTREL_BIN (default build/vantrel), VANTREL_BARE_BIN (default
// build/bench/bench-bare-webview). Always exits 0 once it has measured: it reports, it does
// not judge.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchApp, MAIN_PAGE } = require('../tests/e2e/helpers/app');

const ROOT = path.resolve(__dirname, '..');
const GOAL_RATIO = 1.3;
const INSTALLED_GOAL_RATIO = 1.05;

// The package's program, unpacked into a temporary root removed at exit; null without a package.
function installedProgram() {
  const buildDir = path.join(ROOT, 'build');
  const found = fs.existsSync(buildDir) ? fs.readdirSync(buildDir).filter((n) => /^vantrel_.*\.deb$/.test(n)) : [];
  const deb = process.env.VANTREL_DEB || (found.length ? path.join(buildDir, found.sort().pop()) : null);
  if (!deb) {
    console.log('no package in build/ (make package): the installed program is not measured');
    return null;
  }
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-bench-root-'));
  process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
  execFileSync('dpkg-deb', ['-x', deb, root]);
  return { name: 'installed', binary: path.join(root, 'usr', 'bin', 'vantrel'), pageUrl: MAIN_PAGE };
}

function parseArgs(argv) {
  const opts = { runs: 5 };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const value = arg.includes('=') ? arg.split('=')[1] : argv[i + 1];
    if (arg === '--runs' || arg.startsWith('--runs=')) {
      opts.runs = Number(value);
      if (!arg.includes('=')) i += 1;
    } else if (arg === '--help' || arg === '-h') {
      opts.help = true;
    } else {
      throw new Error(`unknown argument: ${arg}`);
    }
  }
  if (!Number.isInteger(opts.runs) || opts.runs < 1) throw new Error('--runs needs a positive integer');
  return opts;
}

function programs() {
  const installed = installedProgram();
  return [
    { name: 'vantrel', binary: process.env.VANTREL_BIN || path.join(ROOT, 'build', 'vantrel'), pageUrl: MAIN_PAGE },
    ...(installed ? [installed] : []),
    {
      name: '+40 areas',
      binary: process.env.VANTREL_STANDIN_BIN || path.join(ROOT, 'build', 'bench-vantrel-standin'),
      pageUrl: MAIN_PAGE,
    },
    {
      name: 'bare webview',
      binary: process.env.VANTREL_BARE_BIN || path.join(ROOT, 'build', 'bench', 'bench-bare-webview'),
      pageUrl: 'http://bare.invalid/',
    },
  ];
}

async function measureOnce(program) {
  const app = await launchApp({ binary: program.binary, pageUrl: program.pageUrl, timeoutMs: 60000, lazyAreas: true });
  try {
    const loadEventEnd = await app.evaluate(() => performance.timing.loadEventEnd);
    if (!loadEventEnd) throw new Error(`${program.name}: loadEventEnd not set after load`);
    return loadEventEnd - app.spawnedAt;
  } finally {
    await app.close();
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function report(results) {
  const rows = results.map(({ program, samples }) => ({
    name: program.name,
    runs: samples.length,
    median: median(samples),
    min: Math.min(...samples),
    max: Math.max(...samples),
  }));
  const pad = (v, n) => String(v).padStart(n);
  console.log('\ncold start, spawn -> main page load event (ms)');
  console.log(`${'program'.padEnd(14)}${pad('runs', 6)}${pad('median', 9)}${pad('min', 8)}${pad('max', 8)}`);
  for (const r of rows) {
    console.log(`${r.name.padEnd(14)}${pad(r.runs, 6)}${pad(Math.round(r.median), 9)}${pad(r.min, 8)}${pad(r.max, 8)}`);
  }
  for (const { program, samples } of results) console.log(`  ${program.name} samples: ${samples.join(', ')}`);
  const bare = rows[rows.length - 1];
  console.log('');
  for (const r of rows.slice(0, -1)) {
    if (r.name === 'installed') continue;
    const ratio = r.median / bare.median;
    const verdict = ratio <= GOAL_RATIO ? 'met' : 'NOT met';
    console.log(`ratio of medians (${r.name} / bare web view shown at load): ${ratio.toFixed(2)}x   goal <= ${GOAL_RATIO}x: ${verdict}`);
  }
  const installed = rows.find((r) => r.name === 'installed');
  if (installed) {
    const ratio = installed.median / rows[0].median;
    const verdict = ratio <= INSTALLED_GOAL_RATIO ? 'met' : 'NOT met';
    console.log(`ratio of medians (installed / build tree): ${ratio.toFixed(2)}x   goal <= ${INSTALLED_GOAL_RATIO}x: ${verdict}`);
  }
}

// ---------------------------------------------------------------------------------------
// A page of every kind

const PAGE_GOAL_RATIO = 1.5;

// Page 2 holds one item of every kind an area provides, side by side.
async function seedEveryKind(dirs, kinds) {
  const dir = path.join(dirs.dataFolder, 'page_2');
  fs.mkdirSync(path.join(dirs.dataFolder, 'page_1'), { recursive: true });
  fs.mkdirSync(dir, { recursive: true });
  const items = kinds.map((type, i) => ({
    id: `${type}_${900 + i}`, type, x: 40 + (i % 6) * 420, y: 40 + Math.floor(i / 6) * 360, w: 400, h: 340,
  }));
  fs.writeFileSync(path.join(dir, 'page.json'), JSON.stringify({ items }));
}

// Milliseconds from asking for page 2 to its first drawing after the load.
async function openEveryKind(kinds, eager) {
  const app = await launchApp({ lazyAreas: true, timeoutMs: 60000, seed: (dirs) => seedEveryKind(dirs, kinds) });
  try {
    return await app.evaluate(async (loadFirst) => {
      const C = window.Vantrel;
      await C.booting;
      if (loadFirst) await C.areas.loadAll();
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      await frame();
      const t0 = performance.now();
      await C.loadPage(2);
      await frame();
      const ms = performance.now() - t0;
      return { ms, placed: C.state.selectableItems.length, kept: C.state.keptEntries.length };
    }, eager);
  } finally {
    await app.close();
  }
}

async function pageOfEveryKind(runs) {
  const probe = await launchApp({ lazyAreas: true, timeoutMs: 60000 });
  let kinds;
  try {
    kinds = await probe.evaluate(() => [].concat(...window.Vantrel.areas.list().map((a) => a.kinds)));
  } finally {
    await probe.close();
  }
  const lazy = [];
  const eager = [];
  let last = null;
  for (let run = 1; run <= runs; run += 1) {
    const order = run % 2 ? [[lazy, false], [eager, true]] : [[eager, true], [lazy, false]];
    for (const [samples, loadFirst] of order) {
      const r = await openEveryKind(kinds, loadFirst);
      samples.push(Math.round(r.ms));
      last = r;
      console.log(`run ${run}/${runs}  ${loadFirst ? 'all loaded first' : 'on demand'.padEnd(16)} ${Math.round(r.ms)} ms (${r.placed} items placed, ${r.kept} kept)`);
    }
  }
  const ratio = median(lazy) / median(eager);
  console.log(`\nopening a page of one box of every kind (${kinds.length} kinds, ${last.placed} placed), ms`);
  console.log(`  on demand: median ${median(lazy)}  samples ${lazy.join(', ')}`);
  console.log(`  all loaded first: median ${median(eager)}  samples ${eager.join(', ')}`);
  const verdict = ratio <= PAGE_GOAL_RATIO ? 'met' : 'NOT met';
  console.log(`ratio of medians (on demand / all loaded first): ${ratio.toFixed(2)}x   goal <= ${PAGE_GOAL_RATIO}x: ${verdict}`);
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (err) {
    console.error(`startup bench: ${err.message}`);
    process.exit(2);
  }
  if (opts.help) {
    console.log('usage: node bench/startup.js [--runs N]   (needs DISPLAY; see the header of this file)');
    return;
  }
  if (!process.env.DISPLAY) {
    console.error('startup bench: DISPLAY is not set; run it under X, e.g. scripts/with-display node bench/startup.js');
    process.exit(2);
  }
  const list = programs();
  for (const p of list) {
    if (!fs.existsSync(p.binary)) {
      console.error(`startup bench: ${p.binary} not found; build it first (make build)`);
      process.exit(2);
    }
  }

  const results = list.map((program) => ({ program, samples: [] }));
  for (let run = 1; run <= opts.runs; run += 1) {
    // A rotation: each program takes each place in turn, and with three or more programs
    // none follows its own launch (run to run the order moves on by one).
    const order = results.map((_, i) => results[(i + run - 1) % results.length]);
    for (const entry of order) {
      const ms = await measureOnce(entry.program);
      entry.samples.push(ms);
      console.log(`run ${run}/${opts.runs}  ${entry.program.name.padEnd(14)} ${ms} ms`);
    }
  }
  report(results);
  console.log('');
  await pageOfEveryKind(opts.runs);
}

main().catch((err) => {
  console.error(`startup bench failed: ${err.stack || err}`);
  process.exit(1);
});
