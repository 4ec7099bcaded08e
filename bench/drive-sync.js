'use strict';
// Google Drive sync in the real window against a fake Drive on 127.0.0.1: 50 pages of 5 files.
// A first sync into an empty Drive is set beside the very same requests sent straight through
// the relay (electronAPI.cloudHttpRequest) in one loop, the two alternated, medians taken; then
// a sync with nothing changed, its requests per page counted.
//
//   node bench/drive-sync.js
//
// Goals: first sync <= 1.5x the plain requests; unchanged sync <= 3 requests per page.
// Needs a display (the Makefile runs it under scripts/with-display). Reports, never judges.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { launchApp, makeHome } = require('../tests/e2e/helpers/app');
const { createFakeGoogle } = require('../tests/fixtures/fake-google');

const PAGES = Number(process.env.DRIVE_BENCH_PAGES) || 50;
const FILES = ['page.json', 'assets/a1.png', 'assets/a2.png', 'notes.txt', 'f5.bin'];
const FILE_BYTES = 8 * 1024;
const ROUNDS = Number(process.env.DRIVE_BENCH_ROUNDS) || 5;

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function seed(dataDir) {
  for (let n = 1; n <= PAGES; n += 1) {
    for (const name of FILES) {
      const file = path.join(dataDir, `page_${n}`, name);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      const text = name.endsWith('.json') || name.endsWith('.txt');
      fs.writeFileSync(file, text ? JSON.stringify({ items: [], n, pad: 'x'.repeat(FILE_BYTES) })
        : crypto.randomBytes(FILE_BYTES));
    }
  }
}

async function main() {
  const fake = createFakeGoogle();
  await fake.listen();
  // A home of its own without a session bus, as the end-to-end tests' canvas sessions run: the
  // tokens are sealed with the key file, not a keyring that may wait for a prompt.
  const home = await makeHome();
  const app = await launchApp({
    home,
    async seed(dirs) {
      fs.mkdirSync(dirs.appData, { recursive: true });
      fs.writeFileSync(path.join(dirs.appData, 'google-oauth.json'),
        JSON.stringify(fake.clientFile(`${fake.base()}/oauth2callback`)));
    },
  });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const dataDir = await app.evaluate(() => window.Vantrel.state.vantrelPath);
    seed(dataDir);
    const tokens = fake.grant();
    await app.evaluate(async (t) => {
      const C = window.Vantrel;
      await C.areas.ensure('web');
      await C.api.cloudWriteConfig({ provider: 'googledrive', accessToken: t.accessToken,
        refreshToken: t.refreshToken, expiresAt: Date.now() + 3600e3 });
      C.googleDrive.forget();
      Object.assign(C.cloudSync.getState(), { connected: true, provider: 'googledrive' });
      C.cloudSync.showNotification = () => {};
      // Every relay request of a sync, kept for the plain loop.
      const relay = C.api.cloudHttpRequest;
      window.__recording = null;
      C.api.cloudHttpRequest = (opts) => {
        if (window.__recording) window.__recording.push(opts);
        return relay(opts);
      };
      window.__plainRelay = relay;
    }, tokens);

    const firstSync = () => {
      fs.rmSync(path.join(dataDir, '.sync-metadata-local'), { force: true });
      return firstSyncInPage();
    };
    const firstSyncInPage = () => app.evaluate(async () => {
      const C = window.Vantrel;
      C.googleDrive.forget();
      window.__recording = [];
      const t = performance.now();
      const ok = await C.cloudSync.performSync();
      const ms = performance.now() - t;
      window.__recorded = window.__recording;
      window.__recording = null;
      return { ok, ms, requests: window.__recorded.length };
    });
    const plainLoop = () => app.evaluate(async () => {
      const t = performance.now();
      for (const opts of window.__recorded) await window.__plainRelay(opts);
      return performance.now() - t;
    });

    const syncs = [];
    const plains = [];
    let requests = 0;
    for (let round = 0; round < ROUNDS; round += 1) {
      fake.files.clear();
      const run = await firstSync();
      if (!run.ok) throw new Error(`a first sync failed: ${await app.evaluate(() => window.Vantrel.cloudSync.getState().error)}`);
      syncs.push(run.ms);
      requests = run.requests;
      fake.files.clear();
      plains.push(await plainLoop());
    }
    fake.files.clear();
    if (!(await firstSync()).ok) throw new Error('the last first sync failed');

    const before = fake.log.length;
    const again = await app.evaluate(async () => window.Vantrel.cloudSync.performSync());
    if (!again) throw new Error('the unchanged sync failed');
    const perPage = (fake.log.length - before) / PAGES;

    const ratio = median(syncs) / median(plains);
    console.log(`drive sync: first sync of ${PAGES} pages x ${FILES.length} files, ${requests} requests: ` +
      `median ${median(syncs).toFixed(0)} ms vs the same requests in a loop ${median(plains).toFixed(0)} ms ` +
      `-> ${ratio.toFixed(2)}x (goal <= 1.5x) [syncs ${syncs.map((x) => x.toFixed(0)).join(', ')}; ` +
      `loops ${plains.map((x) => x.toFixed(0)).join(', ')}]`);
    console.log(`drive sync: unchanged sync ${perPage.toFixed(2)} requests per page (goal <= 3)`);
  } finally {
    await app.close();
    await fake.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
