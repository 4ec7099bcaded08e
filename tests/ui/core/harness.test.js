'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadApp } = require('../harness.js');

// These tests stand in their own window.Vantrel, so the core's scripts stay out of the page.
const CORE_SCRIPTS = [...fs.readFileSync(path.join(__dirname, '../../../renderer/index.html'), 'utf8')
  .matchAll(/<script src="([^"]+)"/g)].map((m) => m[1]).filter((src) => src !== 'core/tauri-bridge.js' && src !== 'core/app.js');

function withApp(options, fn) {
  return async () => {
    const app = loadApp(options);
    try {
      await fn(app);
    } finally {
      app.close();
    }
  };
}

test('index.html is a clean page whose classic scripts load in order', withApp({}, (app) => {
  const { document } = app;
  assert.equal(document.title, 'Vantrel');
  assert.equal(document.characterSet, 'UTF-8');
  assert.equal(document.querySelectorAll('script:not([src])').length, 0, 'no inline scripts');
  const srcs = [...document.querySelectorAll('script[src]')].map((s) => s.getAttribute('src'));
  assert.equal(srcs[srcs.length - 1], 'core/app.js', 'app.js boots last');
  // Then the areas loaded on demand, each script once, in their registration order.
  const areaScripts = [].concat(...app.C.areas.list().map((a) => a.scripts));
  assert.deepEqual(app.loaded, srcs.concat(areaScripts));
  assert.ok(app.C.areas.list().every((a) => a.state === 'loaded'));
}));

test('missing and skipped scripts are left out', () => {
  const seen = [];
  const app = loadApp({
    skip: ['core/tauri-bridge.js', 'core/app.js', ...CORE_SCRIPTS],
    beforeScripts(window) {
      const missing = window.document.createElement('script');
      missing.src = 'vendor/third-party/not-copied.js';
      window.document.body.prepend(missing);
      window.Vantrel = { init: () => seen.push('init') };
    },
  });
  try {
    assert.deepEqual(app.loaded, []);
    assert.deepEqual(seen, []);
  } finally {
    app.close();
  }
});

test('init runs once, after the host globals and the api are in place', () => {
  const calls = [];
  const app = loadApp({
    skip: CORE_SCRIPTS,
    beforeScripts(window) {
      window.Vantrel = {
        init() {
          calls.push({
            port: window.__VANTREL_SYNC_PORT__,
            token: window.__VANTREL_SYNC_TOKEN__,
            sidecar: window.__VANTREL_SIDECAR_PORT__,
            sep: window.__VANTREL_PATH_SEP__,
            base: window.__VANTREL_BASE_PATH__,
            art: window.__VANTREL_ART_PATH__,
            appData: window.__VANTREL_APP_DATA_PATH__,
            api: window.electronAPI,
          });
        },
      };
    },
  });
  try {
    assert.equal(calls.length, 1);
    const [seen] = calls;
    assert.ok(Number.isInteger(seen.port) && seen.port > 0);
    assert.match(seen.token, /^[0-9a-f]{32}$/);
    assert.equal(seen.sidecar, 0);
    assert.equal(seen.sep, '/');
    assert.equal(seen.base, app.dataDir);
    assert.equal(seen.art, path.join(app.dataDir, 'art'));
    assert.ok(fs.statSync(seen.art).isDirectory());
    assert.equal(seen.appData, app.appDataDir);
    assert.equal(seen.api, app.api);
    assert.equal(app.C, app.window.Vantrel);
  } finally {
    app.close();
  }
  assert.ok(!fs.existsSync(app.dataDir) && !fs.existsSync(app.appDataDir), 'close() removes the folders');
});

test('a failing init is caught and logged', async (t) => {
  const cases = [
    ['throws', () => { throw new Error('boom'); }],
    ['rejects', () => Promise.reject(new Error('boom'))],
  ];
  for (const [name, init] of cases) {
    await t.test(name, async () => {
      const logged = [];
      const app = loadApp({
        skip: CORE_SCRIPTS,
        beforeScripts(window) {
          window.console.error = (...args) => logged.push(args);
          window.Vantrel = { init };
        },
      });
      try {
        await new Promise((r) => setTimeout(r, 0));
        assert.equal(logged.length, 1);
        assert.equal(logged[0].find((a) => a instanceof Error).message, 'boom');
      } finally {
        app.close();
      }
    });
  }
});

test('the fake api reads and writes real files in the temporary folders', withApp({ api: { extra: () => 'x' } }, async (app) => {
  const { api, dataDir, window } = app;
  const file = path.join(dataDir, 'art', 'notes', 'a.txt');

  assert.equal(await api.fileExists(file), false);
  await api.ensureDir(path.dirname(file));
  await api.writeFile(file, 'héllo', 'utf8');
  assert.equal(fs.readFileSync(file, 'utf8'), 'héllo');
  assert.equal(await api.readFile(file, 'utf8'), 'héllo');
  assert.equal(await api.readFile(file, 'base64'), Buffer.from('héllo').toString('base64'));

  const png = path.join(dataDir, 'art', 'p.png');
  await api.writeFile(png, Buffer.from([0x89, 0x50, 0x4e, 0x47]).toString('base64'), 'base64');
  assert.deepEqual([...fs.readFileSync(png)], [0x89, 0x50, 0x4e, 0x47]);
  assert.equal(await api.fileExists(png), true);

  const entries = await api.readDir(path.join(dataDir, 'art'));
  assert.ok(Array.isArray(entries) && entries instanceof window.Array, 'results belong to the page');
  assert.deepEqual(Array.from(entries, (e) => ({ ...e })).sort((a, b) => a.name.localeCompare(b.name)), [
    { name: 'notes', isDirectory: true, ext: '' },
    { name: 'p.png', isDirectory: false, ext: '.png' },
  ]);

  await assert.rejects(api.readFile(path.join(dataDir, 'nope.txt'), 'utf8'), (err) => err instanceof window.Error);
  assert.deepEqual(Array.from(await api.readDir(path.join(dataDir, 'nope'))), []);
  await assert.rejects(api.writeFile(path.join(path.dirname(dataDir), 'escape.txt'), 'x'));
  assert.equal(api.extra(), 'x');
  assert.equal(window.electronAPI, api);
}));
