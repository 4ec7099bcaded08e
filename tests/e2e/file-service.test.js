'use strict';
// The synchronous file service as the page reaches it: a blocking XHR with the injected port
// and token, admitted for the app's own pages only.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp } = require('./helpers/app');

// One file-service request from the page, as the bridge sends it.
function syncCall(body) {
  const xhr = new XMLHttpRequest();
  xhr.open('POST', `http://127.0.0.1:${window.__VANTREL_SYNC_PORT__}/sync`, false);
  xhr.setRequestHeader('Content-Type', 'text/plain');
  xhr.setRequestHeader('X-Sync-Token', window.__VANTREL_SYNC_TOKEN__);
  xhr.send(JSON.stringify(body));
  return JSON.parse(xhr.responseText);
}

describe('file service', { timeout: 90000 }, () => {
  let app;
  // A folder the user picked in an earlier run.
  before(async () => {
    app = await launchApp({
      seed: async (dirs) => {
        fs.mkdirSync(path.join(dirs.home, 'picked'), { recursive: true });
        fs.writeFileSync(path.join(dirs.home, 'picked', 'photo.txt'), 'photo');
        fs.mkdirSync(dirs.appData, { recursive: true });
        fs.writeFileSync(path.join(dirs.appData, 'granted-paths.json'),
          JSON.stringify({ version: 1, paths: [fs.realpathSync(dirs.home) + '/picked'] }));
      },
    });
  });
  after(() => app && app.close());

  it('answers a synchronous request from the main page, preflight included', async () => {
    const result = await app.evaluate(() => {
      const xhr = new XMLHttpRequest();
      xhr.open('POST', `http://127.0.0.1:${window.__VANTREL_SYNC_PORT__}/sync`, false);
      xhr.setRequestHeader('Content-Type', 'text/plain');
      xhr.setRequestHeader('X-Sync-Token', window.__VANTREL_SYNC_TOKEN__);
      xhr.send(JSON.stringify({ op: 'no_such_op' }));
      return { status: xhr.status, body: xhr.responseText };
    });
    assert.deepEqual(result, { status: 200, body: '{"error":"unknown op: no_such_op"}' });
  });

  it('refuses the same request from a page of another origin', async () => {
    const outcome = await app.evaluate(() => new Promise((resolve) => {
      const frame = document.createElement('iframe');
      // A sandboxed frame has an opaque origin, as any foreign page would.
      frame.setAttribute('sandbox', 'allow-scripts');
      frame.srcdoc = `<script>
        let outcome;
        try {
          const xhr = new XMLHttpRequest();
          xhr.open('POST', 'http://127.0.0.1:${window.__VANTREL_SYNC_PORT__}/sync', false);
          xhr.setRequestHeader('X-Sync-Token', '${window.__VANTREL_SYNC_TOKEN__}');
          xhr.send('{"op":"no_such_op"}');
          outcome = 'answered ' + xhr.status + ' ' + xhr.responseText;
        } catch (err) {
          outcome = 'refused ' + err.name;
        }
        parent.postMessage(outcome, '*');
      </script>`;
      window.addEventListener('message', (e) => resolve(e.data), { once: true });
      document.body.appendChild(frame);
    }));
    assert.equal(outcome, 'refused NetworkError');
  });

  it('uses Documents/VantrelFiles in a fresh home and creates it', async () => {
    const base = await app.evaluate(() => window.__VANTREL_BASE_PATH__);
    assert.equal(base, app.file('Documents/VantrelFiles'));
    assert.ok(fs.statSync(base).isDirectory());
  });

  // Last: it restarts the program in the same home.
  it('keeps the host\'s own files out of the page\'s reach, and the grants after a restart', async () => {
    const secret = app.file('outside/secret.txt');
    fs.mkdirSync(path.dirname(secret), { recursive: true });
    fs.writeFileSync(secret, 'secret');
    const appData = app.dirs.appData;
    const grantsFile = path.join(appData, 'granted-paths.json');
    const grantsBefore = fs.readFileSync(grantsFile, 'utf8');
    const forged = JSON.stringify({ version: 1, paths: ['/'] });
    const replies = await app.evaluate((call, dir, text) => {
      const op = new Function(`return (${call})`)();
      return [
        op({ op: 'write_file', path: `${dir}/granted-paths.json`, data: text }),
        op({ op: 'write_file', path: `${dir}/window-state.json`, data: '{}' }),
        op({ op: 'set_magic_folder_override', path: '/' }),
        op({ op: 'write_file', path: `${dir}/notes.json`, data: '{}' }),
      ];
    }, syncCall.toString(), appData, forged);
    assert.deepEqual(replies, [
      { error: `write path not allowed: ${appData}/granted-paths.json` },
      { error: `write path not allowed: ${appData}/window-state.json` },
      { error: 'path not allowed: /' },
      { ok: true },
    ]);
    assert.equal(fs.readFileSync(grantsFile, 'utf8'), grantsBefore);
    assert.equal(fs.existsSync(path.join(app.dirs.config, 'Vantrel', 'vodud-avarid.json')), false);

    await app.stop();
    const again = await launchApp({ home: app.home });
    try {
      const photo = path.join(fs.realpathSync(app.home), 'picked', 'photo.txt');
      const after = await again.evaluate((call, files) => {
        const op = new Function(`return (${call})`)();
        return files.map((file) => op({ op: 'read_file', path: file }));
      }, syncCall.toString(), [secret, photo]);
      assert.deepEqual(after, [{ error: `path not allowed: ${secret}` }, { text: 'photo' }]);
      assert.equal(fs.readFileSync(grantsFile, 'utf8'), grantsBefore);
    } finally {
      await again.close();
    }
  });
});
