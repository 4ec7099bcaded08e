'use strict';
// Folder sync in the real window: a first sync of 200 pages of 5 files each into an empty
// mirror, set beside the same 1000 copyFile calls made straight through the bridge in the same
// run, and an unchanged re-sync beside the first.
//
//   node bench/folder-sync.js
//
// Goals: first sync <= 1.5x the bare copies; unchanged re-sync <= 0.25x the first sync.
// Needs a display (the Makefile runs it under scripts/with-display). Reports, never judges.

const fs = require('node:fs');
const path = require('node:path');
const { launchApp } = require('../tests/e2e/helpers/app');

const PAGES = 200;
const FILES = ['page.json', 'a.png', 'b.png', 'notes.txt', 'settings.json'];

function seed(dataDir) {
  const body = 'x'.repeat(2048);
  for (let n = 1; n <= PAGES; n += 1) {
    const dir = path.join(dataDir, `page_${n}`);
    fs.mkdirSync(dir, { recursive: true });
    for (const name of FILES) fs.writeFileSync(path.join(dir, name), name === 'page.json' ? '{"items":[]}' : body);
  }
}

// The bare copies: the same files, one copyFile each, into folders that already exist.
function bareCopies(dataDir, target, pages, files) {
  const api = window.electronAPI;
  const t = performance.now();
  for (let n = 1; n <= pages; n += 1) {
    for (const name of files) api.copyFile(`${dataDir}/page_${n}/${name}`, `${target}/page_${n}/${name}`);
  }
  return performance.now() - t;
}

function timedSync() {
  return (async () => {
    const t = performance.now();
    const ok = await window.Vantrel.cloudSync.performSync();
    return { ok, ms: performance.now() - t };
  })();
}

async function main() {
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const dataDir = await app.evaluate(() => window.Vantrel.state.vantrelPath);
    seed(dataDir);
    const mirror = path.join(dataDir, 'bench-mirror');
    const bare = path.join(dataDir, 'bench-bare');
    fs.mkdirSync(mirror);
    for (let n = 1; n <= PAGES; n += 1) fs.mkdirSync(path.join(bare, `page_${n}`), { recursive: true });
    await app.evaluate((m) => window.Vantrel.folderSync.setSyncFolder(m), mirror);

    const bareMs = await app.evaluate(bareCopies, dataDir, bare, PAGES, FILES);
    const first = await app.evaluate(timedSync);
    const again = await app.evaluate(timedSync);
    if (!first.ok || !again.ok) throw new Error('a sync failed');
    const copied = fs.readdirSync(mirror).filter((n) => n.startsWith('page_')).length;
    console.log(`folder sync of ${PAGES} pages x ${FILES.length} files (${copied} pages in the mirror)`);
    console.log(`  bare copyFile x ${PAGES * FILES.length}: ${bareMs.toFixed(0)} ms`);
    console.log(`  first sync: ${first.ms.toFixed(0)} ms = ${(first.ms / bareMs).toFixed(2)}x the bare copies (goal <= 1.5x)`);
    console.log(`  unchanged re-sync: ${again.ms.toFixed(0)} ms = ${(again.ms / first.ms).toFixed(2)}x the first (goal <= 0.25x)`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
