// e2e: alone (moves its window and times the geometry writes, goes full screen)
'use strict';
// The main window's own behaviour: native dialogs, remembered geometry, overlay mode and the
// desktop's file association.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const path = require('node:path');
const { launchApp } = require('./helpers/app');
const { dialogKey, dialogType, waitForDialog, xdotool } = require('./helpers/dialogs');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts a command in the page and leaves it pending (dialogs answer when the user acts).
function startInvoke(app, name, args) {
  return app.evaluate((n, a) => {
    window.__pending = window.__VANTREL_SHELL__.invoke(n, a).then(
      (value) => ({ ok: value }), (error) => ({ error }));
  }, name, args);
}
const pendingResult = (app) => app.evaluate(() => window.__pending);

// A blocking file-service request from the page, as the bridge makes it.
function syncOp(app, request) {
  return app.evaluate((req) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', `http://127.0.0.1:${window.__VANTREL_SYNC_PORT__}/sync`, false);
    xhr.setRequestHeader('X-Sync-Token', window.__VANTREL_SYNC_TOKEN__);
    xhr.send(JSON.stringify(req));
    return JSON.parse(xhr.responseText);
  }, request);
}

describe('main window', { timeout: 120000 }, () => {
  let app;
  before(async () => { app = await launchApp(); });
  after(() => app && app.close());

  it('saves through the native dialog and grants only the chosen path', async () => {
    await startInvoke(app, 'show_save_dialog', { options: { title: 'Save a page', defaultPath: 'world-info.json' } });
    let box = await waitForDialog('^Save a page$');
    dialogKey(box, 'Escape');
    assert.deepEqual(await pendingResult(app), { ok: { canceled: true } });

    const target = path.join(app.home, 'Exports', 'page.json');
    await fsp.mkdir(path.dirname(target));
    await startInvoke(app, 'show_save_dialog', { options: { title: 'Save a page', defaultPath: 'page.json' } });
    box = await waitForDialog('^Save a page$');
    // The file name field has the focus: replace its text with the full path and accept.
    dialogKey(box, 'ctrl+a');
    dialogType(box, target);
    dialogKey(box, 'Return');
    assert.deepEqual(await pendingResult(app), { ok: { canceled: false, filePath: target } });

    assert.deepEqual(await syncOp(app, { op: 'write_file', path: target, data: '{}' }), { ok: true });
    const sibling = path.join(app.home, 'Exports', 'other.json');
    assert.deepEqual(await syncOp(app, { op: 'write_file', path: sibling, data: '{}' }),
      { error: `write path not allowed: ${sibling}` });
  });

  it('refuses bad dialog options before showing anything', async () => {
    const before = xdotool('search', '--onlyvisible', '--name', '.').split('\n').length;
    const result = await app.evaluate(() => window.__VANTREL_SHELL__.invoke('show_open_dialog',
      { options: { filters: [{ name: 'JSON' }] } }).then((ok) => ({ ok }), (error) => ({ error })));
    assert.equal(result.error, 'invalid args `options` for command `show_open_dialog`: missing field `extensions`');
    await sleep(300);
    assert.equal(xdotool('search', '--onlyvisible', '--name', '.').split('\n').length, before);
  });

  it('writes its place once a move has settled, in the fixed format', async () => {
    const file = path.join(app.dirs.appData, 'window-state.json');
    const id = await app.xwin.waitForId();
    xdotool('windowmove', id, '200', '150');
    await sleep(900);
    assert.equal(await fsp.readFile(file, 'utf8'), [
      '{',
      '  "bounds": {',
      '    "x": 200.0,',
      '    "y": 150.0,',
      '    "width": 1400.0,',
      '    "height": 900.0',
      '  },',
      '  "maximized": false,',
      '  "fullscreen": false',
      '}',
    ].join('\n'));

    // A burst of moves is written once, after it has settled.
    const inodes = new Set([fs.statSync(file).ino]);
    const watcher = setInterval(() => { try { inodes.add(fs.statSync(file).ino); } catch { /* mid-rename */ } }, 10);
    for (let i = 0; i < 50; i += 1) {
      xdotool('windowmove', id, String(210 + i), '160');
      await sleep(6);
    }
    await sleep(1200);
    clearInterval(watcher);
    assert.equal(inodes.size, 2, 'one write for the whole burst');
    assert.match(await fsp.readFile(file, 'utf8'), /"x": 259\.0/);
  });

  it('goes into overlay mode visible, full screen and on top, and back', async () => {
    assert.deepEqual(await app.evaluate(() => window.__VANTREL_SHELL__.invoke('enter_overlay_mode')), true);
    await sleep(500);
    // Changing the stay-on-top flag gives the window a new X window.
    const state = await app.xwin.property('_NET_WM_STATE', await app.xwin.waitForId());
    assert.match(state, /_NET_WM_STATE_FULLSCREEN/);
    assert.match(state, /_NET_WM_STATE_ABOVE/);
    await app.xwin.waitForMapState('IsViewable', 3000);
    assert.deepEqual(await app.evaluate(() => window.__VANTREL_SHELL__.invoke('exit_overlay_mode')), true);
    await sleep(500);
    assert.doesNotMatch(await app.xwin.property('_NET_WM_STATE', await app.xwin.waitForId()), /FULLSCREEN|ABOVE/);
    assert.equal(await app.evaluate(() => window.__VANTREL_SHELL__.invoke('window_is_maximized')), false);
  });

  it('toggles overlay mode with Alt+O without touching the saved page settings', async () => {
    const settings = path.join(app.dirs.dataFolder, 'page_1', 'page-settings.json');
    await fsp.mkdir(path.dirname(settings), { recursive: true });
    await fsp.writeFile(settings, '{\n  "background": "#203040"\n}\n');
    const before = await fsp.readFile(settings);
    const altO = async () => {
      await app.page.keyboard.down('Alt');
      await app.page.keyboard.press('KeyO');
      await app.page.keyboard.up('Alt');
    };
    await app.page.click('#canvas-scroll').catch(() => {});
    await altO();
    await sleep(500);
    assert.equal(await app.evaluate(() => document.documentElement.classList.contains('overlay-mode')), true);
    assert.match(await app.xwin.property('_NET_WM_STATE', await app.xwin.waitForId()), /_NET_WM_STATE_FULLSCREEN/);
    await altO();
    await sleep(500);
    assert.equal(await app.evaluate(() => document.documentElement.classList.contains('overlay-mode')), false);
    assert.deepEqual(await fsp.readFile(settings), before);
  });
});

describe('restored geometry', { timeout: 60000 }, () => {
  it('ignores saved bounds that overlap the screen by only 79 pixels', async () => {
    const app = await launchApp({
      seed: async (dirs) => {
        await fsp.mkdir(dirs.appData, { recursive: true });
        await fsp.writeFile(path.join(dirs.appData, 'window-state.json'), JSON.stringify({
          bounds: { x: -1321, y: 100, width: 1400, height: 900 }, maximized: true, fullscreen: false,
        }));
      },
    });
    try {
      assert.deepEqual(await app.evaluate(() => [window.innerWidth, window.innerHeight]), [1400, 900]);
      assert.equal(await app.evaluate(() => window.__VANTREL_SHELL__.invoke('window_is_maximized')), false);
    } finally {
      await app.close();
    }
  });

  it('starts with the default geometry from a saved state holding a number out of range', async () => {
    const app = await launchApp({
      seed: async (dirs) => {
        await fsp.mkdir(dirs.appData, { recursive: true });
        await fsp.writeFile(path.join(dirs.appData, 'window-state.json'),
          '{"bounds":{"x":1e999,"y":100,"width":800,"height":600},"maximized":true,"fullscreen":false}');
      },
    });
    try {
      assert.deepEqual(await app.evaluate(() => [window.innerWidth, window.innerHeight]), [1400, 900]);
      assert.equal(await app.evaluate(() => window.__VANTREL_SHELL__.invoke('window_is_maximized')), false);
    } finally {
      await app.close();
    }
  });
});

describe('file association', { timeout: 90000 }, () => {
  it('registers bundles with the desktop once, and the entry starts the program', async () => {
    const app = await launchApp({ keepHome: true });
    let home;
    try {
      home = app.home;
      await app.waitForStderr(/\[vantrelx\] associated \.vantrelx with .*vantrel$/m);
      const env = { ...process.env, HOME: app.home, XDG_DATA_HOME: app.dirs.data, XDG_CONFIG_HOME: app.dirs.config };
      const bundle = path.join(app.home, 'a.vantrelx');
      await fsp.writeFile(bundle, '{}');
      let type = '';
      for (let i = 0; i < 50 && type !== 'application/vnd.vantrel.page'; i += 1) {
        type = spawnSync('xdg-mime', ['query', 'filetype', bundle], { env, encoding: 'utf8' }).stdout.trim();
        if (type !== 'application/vnd.vantrel.page') await sleep(100);
      }
      assert.equal(type, 'application/vnd.vantrel.page');
      const handler = spawnSync('xdg-mime', ['query', 'default', 'application/vnd.vantrel.page'], { env, encoding: 'utf8' }).stdout.trim();
      assert.equal(handler, 'com.vantrel.app.desktop');

      // The entry's command line, with the bundle in place of %f, hands it to the running program.
      const entry = await fsp.readFile(path.join(app.dirs.data, 'applications', handler), 'utf8');
      const exec = entry.match(/^Exec="(.*)" %f$/m);
      assert.ok(exec, entry);
      const messenger = spawnSync(exec[1].replace(/\\\\(.)/g, '$1'), [bundle], {
        env: { ...env, XDG_RUNTIME_DIR: app.dirs.runtime, XDG_CACHE_HOME: app.dirs.cache }, encoding: 'utf8', timeout: 10000,
      });
      assert.equal(messenger.status, 0, messenger.stderr);
      assert.match(messenger.stderr, /handed off to the running Vantrel/);
    } finally {
      await app.close();
    }
    const again = await launchApp({ home });
    try {
      await sleep(1000);
      assert.doesNotMatch(again.stderr(), /associated \.vantrelx/);
    } finally {
      await again.close();
      await fsp.rm(home, { recursive: true, force: true });
    }
  });
});

describe('closing', { timeout: 60000 }, () => {
  it('lets a dirty page finish saving before the program ends, but not forever', async () => {
    for (const hang of [false, true]) {
      const app = await launchApp({ keepHome: true });
      try {
        const marker = path.join(app.dirs.dataFolder, 'saved.txt');
        await app.evaluate((target, neverEnds) => {
          window.Vantrel = {
            state: { isDirty: true },
            savePage() {
              if (neverEnds) return new Promise(() => {});
              return new Promise((resolve) => setTimeout(() => {
                const xhr = new XMLHttpRequest();
                xhr.open('POST', `http://127.0.0.1:${window.__VANTREL_SYNC_PORT__}/sync`, false);
                xhr.setRequestHeader('X-Sync-Token', window.__VANTREL_SYNC_TOKEN__);
                xhr.send(JSON.stringify({ op: 'write_file', path: target, data: 'saved' }));
                resolve();
              }, 600));
            },
          };
          window.__VANTREL_SHELL__.invoke('window_close');
        }, marker, hang).catch(() => {}); // the page may go away while answering
        // A save that never ends still lets the program end (the test would time out).
        assert.equal((await app.exited()).code, 0);
        if (!hang) assert.equal(await fsp.readFile(marker, 'utf8'), 'saved');
      } finally {
        await app.close();
        await fsp.rm(app.home, { recursive: true, force: true });
      }
    }
  });
});
