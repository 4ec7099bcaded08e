'use strict';
// A second termination signal does not wait for the page: a program whose page never finishes
// its last save ends at once, still in order (exit status 0, hand-off port file removed).

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp, waitFor } = require('./helpers/app');

describe('a second signal', { timeout: 60000 }, () => {
  let app;
  before(async () => {
    app = await launchApp({ keepHome: true });
    await app.evaluate(() => window.Vantrel.booting);
  });
  after(async () => {
    if (!app) return;
    await app.close();
    fs.rmSync(app.home, { recursive: true, force: true });
  });

  it('ends a program whose page hangs in its last save', async () => {
    const marker = path.join(app.dirs.dataFolder, 'save-started.txt');
    // A dirty page whose save marks that it began and then never ends.
    await app.evaluate((target) => {
      const C = window.Vantrel;
      C.state.isDirty = true;
      C.savePage = () => {
        const xhr = new XMLHttpRequest();
        xhr.open('POST', `http://127.0.0.1:${window.__VANTREL_SYNC_PORT__}/sync`, false);
        xhr.setRequestHeader('X-Sync-Token', window.__VANTREL_SYNC_TOKEN__);
        xhr.send(JSON.stringify({ op: 'write_file', path: target, data: 'started' }));
        return new Promise(() => {});
      };
    }, marker);

    process.kill(app.pid, 'SIGHUP');
    // The first signal asks the page to save and waits for it.
    await waitFor(() => fs.existsSync(marker), 5000, 'the page was asked to save');
    assert.equal(app.running, true);

    process.kill(app.pid, 'SIGTERM');
    assert.deepEqual(await app.waitForExit(15000), { code: 0, signal: null });
    // It ended on the second signal's path, not after the first one's bounded wait for the page.
    assert.match(app.stderr(), /another termination signal: quitting without waiting for the page/);
    assert.equal(fs.existsSync(app.dirs.portFile), false, 'the port file is removed on the way out');
  });
});
