'use strict';
// The synchronous file service as the page reaches it: a blocking XHR with the injected port
// and token, admitted for the app's own pages only.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { launchApp } = require('./helpers/app');

describe('file service', { timeout: 90000 }, () => {
  let app;
  before(async () => { app = await launchApp(); });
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
});
