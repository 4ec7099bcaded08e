'use strict';
// Folder sync in the real window against the plain tools on the same tree: 200 pages of 10
// files each (2,000 files, about 100 MB). A first sync into an empty mirror is set beside
// `cp -a` of the tree into an empty folder, and a sync with nothing changed beside
// `rsync -a --dry-run` of the tree onto the mirror, the two sides alternated, medians taken.
//
//   node bench/folder-sync.js
//
// Goals: first sync <= 2x cp -a; unchanged sync <= 3x rsync -a --dry-run.
// Needs a display (the Makefile runs it under scripts/with-display) and cp and rsync
// (scripts/install-deps). Reports, never judges.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');
const { launchApp } = require('../tests/e2e/helpers/app');
const { connectFolderSync } = require('../tests/e2e/helpers/dialogs');

const PAGES = 200;
const FILES = ['page.json', 'assets/a1.png', 'assets/a2.png', 'assets/a3.png', 'assets/a4.png',
  'assets/a5.png', 'f6.bin', 'f7.bin', 'f8.bin', 'f9.bin'];
const FILE_BYTES = 52 * 1024;
const ROUNDS = 3;
const UNCHANGED_ROUNDS = 5;

function seed(dataDir) {
  for (let n = 1; n <= PAGES; n += 1) {
    for (const name of FILES) {
      const file = path.join(dataDir, `page_${n}`, name);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, name === 'page.json' ? '{"items":[]}' : crypto.randomBytes(FILE_BYTES));
    }
  }
}

function timed(fn) {
  const t = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t) / 1e6;
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function sync(app) {
  return app.evaluate(async () => {
    const t = performance.now();
    const ok = await window.Vantrel.cloudSync.performSync();
    return { ok, ms: performance.now() - t };
  });
}

async function main() {
  for (const tool of ['cp', 'rsync']) {
    try {
      execFileSync(tool, ['--version'], { stdio: 'ignore' });
    } catch {
      console.log(`folder sync: ${tool} is missing (scripts/install-deps installs it); skipped`);
      return;
    }
  }
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const dataDir = await app.evaluate(() => window.Vantrel.state.vantrelPath);
    // The mirrors and the tools' copies live beside the data folder, not in it, so the sync's
    // listing of the data folder holds the pages alone (the application-data folder is one
    // the file service allows).
    const aside = await app.evaluate(() => window.electronAPI.getAppDataDir());
    const tree = path.join(aside, 'bench-tree');
    seed(dataDir);
    // The plain tools copy the payload alone: the pages, as a tree of their own.
    fs.mkdirSync(tree);
    for (let n = 1; n <= PAGES; n += 1) execFileSync('cp', ['-a', path.join(dataDir, `page_${n}`), tree]);
    execFileSync('sync');

    const first = { cp: [], sync: [] };
    let mirror = null;
    for (let round = 0; round < ROUNDS; round += 1) {
      const target = path.join(aside, `bench-cp-${round}`);
      first.cp.push(timed(() => execFileSync('cp', ['-a', tree, target])));
      fs.rmSync(target, { recursive: true, force: true });
      mirror = path.join(aside, `bench-mirror-${round}`);
      fs.mkdirSync(mirror);
      fs.rmSync(path.join(dataDir, '.sync-metadata-local'), { force: true });
      await connectFolderSync(app, mirror);
      const run = await sync(app);
      if (!run.ok) throw new Error('a first sync failed');
      first.sync.push(run.ms);
      if (round < ROUNDS - 1) fs.rmSync(mirror, { recursive: true, force: true });
      execFileSync('sync');
    }

    const unchanged = { rsync: [], sync: [] };
    for (let round = 0; round < UNCHANGED_ROUNDS; round += 1) {
      unchanged.rsync.push(timed(() => execFileSync('rsync', ['-a', '--dry-run', `${tree}/`, `${mirror}/`])));
      const run = await sync(app);
      if (!run.ok) throw new Error('an unchanged sync failed');
      unchanged.sync.push(run.ms);
    }

    const copied = fs.readdirSync(mirror).filter((n) => n.startsWith('page_')).length;
    const mb = (PAGES * (FILES.length - 1) * FILE_BYTES) / 1e6;
    const f = { cp: median(first.cp), sync: median(first.sync) };
    const u = { rsync: median(unchanged.rsync), sync: median(unchanged.sync) };
    console.log(`folder sync of ${PAGES} pages, ${PAGES * FILES.length} files, ${mb.toFixed(0)} MB (${copied} pages in the mirror)`);
    console.log(`  first sync: ${f.sync.toFixed(0)} ms, cp -a: ${f.cp.toFixed(0)} ms = ${(f.sync / f.cp).toFixed(2)}x (goal <= 2x)` +
      ` [sync ${first.sync.map((x) => x.toFixed(0)).join('/')}, cp ${first.cp.map((x) => x.toFixed(0)).join('/')}]`);
    console.log(`  unchanged sync: ${u.sync.toFixed(0)} ms, rsync -a --dry-run: ${u.rsync.toFixed(0)} ms = ${(u.sync / u.rsync).toFixed(2)}x (goal <= 3x)` +
      ` [sync ${unchanged.sync.map((x) => x.toFixed(0)).join('/')}, rsync ${unchanged.rsync.map((x) => x.toFixed(0)).join('/')}]`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
