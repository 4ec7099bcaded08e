'use strict';
// Commands and events through the real window's channel. Runs the test build of the program,
// which adds a few diagnostic commands (test_echo, test_sleep_blocking, test_emit).

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fsp = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');
const { launchApp } = require('./helpers/app');

const TEST_BINARY = process.env.VANTREL_TEST_BIN || path.resolve(__dirname, '../../build/vantrel-test');

// Calls a command in the page; resolves { ok } or { error } so rejections can be compared.
function invoke(app, name, args) {
  return app.evaluate(async (n, a) => {
    try {
      return { ok: await window.__VANTREL_SHELL__.invoke(n, a) };
    } catch (err) {
      return { error: err };
    }
  }, name, args);
}

describe('command channel', { timeout: 120000 }, () => {
  let app;
  let docs;
  before(async () => {
    app = await launchApp({ binary: TEST_BINARY });
    docs = await fsp.mkdtemp(path.join(os.tmpdir(), 'vantrel-e2e-cmd-'));
  });
  after(async () => {
    if (app) await app.close();
    if (docs) await fsp.rm(docs, { recursive: true, force: true });
  });

  it('rejects unknown names and bad arguments with the exact texts', async () => {
    const cases = [
      ['Window_minimize', {}, { error: 'Command Window_minimize not found' }],
      ['test_echo', {}, { error: 'invalid args `text` for command `test_echo`: command test_echo missing required key text' }],
      ['test_echo', { text: 5 }, { error: 'invalid args `text` for command `test_echo`: invalid type: integer `5`, expected a string' }],
      ['test_echo', { text: 'a', count: 70000 }, { error: 'invalid args `count` for command `test_echo`: invalid value: integer `70000`, expected u16' }],
      ['test_echo', { text: 'ünï', count: null }, { ok: { text: 'ünï', count: null, label: 'main' } }],
      ['window_toggle_devtools', undefined, { ok: null }],
    ];
    for (const [name, args, expected] of cases) {
      assert.deepEqual(await invoke(app, name, args), expected, `${name} ${JSON.stringify(args)}`);
    }
    const port = await invoke(app, 'get_sync_port', {});
    assert.deepEqual(port, { ok: await app.evaluate(() => window.__VANTREL_SYNC_PORT__) });
  });

  it('keeps the window responsive while a spawned command blocks', async () => {
    const order = await app.evaluate(async () => {
      const shell = window.__VANTREL_SHELL__;
      const seen = [];
      const slow = shell.invoke('test_sleep_blocking', { ms: 2000 }).then(() => seen.push('slow'));
      await new Promise((resolve) => setTimeout(resolve, 200));
      await shell.invoke('get_sync_port', {}).then(() => seen.push('quick'));
      await new Promise((resolve) => requestAnimationFrame(() => resolve(seen.push('frame'))));
      await slow;
      return seen;
    });
    assert.deepEqual(order, ['quick', 'frame', 'slow']);
  });

  it('delivers events to the page listeners', async () => {
    const got = await app.evaluate(async () => {
      const shell = window.__VANTREL_SHELL__;
      const events = [];
      const unlisten = shell.listen('test-event', (e) => events.push(e));
      await shell.invoke('test_emit', { name: 'test-event', payload: { n: 1, big: 9007199254740991 } });
      await new Promise((resolve) => setTimeout(resolve, 200));
      unlisten();
      await shell.invoke('test_emit', { name: 'test-event', payload: 2 });
      const refused = await shell.invoke('test_emit', { name: 'bad name', payload: 3 });
      // A well-formed name that no area declared is refused too, and reaches no listener.
      const stray = [];
      const unlistenStray = shell.listen('undeclared-event', (e) => stray.push(e));
      const undeclared = await shell.invoke('test_emit', { name: 'undeclared-event', payload: 4 });
      await new Promise((resolve) => setTimeout(resolve, 200));
      unlistenStray();
      return { events, refused, undeclared, stray };
    });
    assert.deepEqual(got, {
      events: [{ event: 'test-event', payload: { n: 1, big: 9007199254740991 } }],
      refused: false,
      undeclared: false,
      stray: [],
    });
  });

  it('queues a handed-off bundle once and announces it', async () => {
    await app.evaluate(() => {
      window.__opened = 0;
      window.__VANTREL_SHELL__.listen('vantrelx-open', () => { window.__opened += 1; });
      // The page's own bundle opener stands back, so the queue is read here.
      window.electronAPI.takePendingOpenFiles = async () => [];
    });
    const bundle = path.join(docs, 'handed.vantrelx');
    await fsp.writeFile(bundle, '{}');
    const messenger = await launchApp({ binary: TEST_BINARY, home: app.home, attach: false, args: [bundle] });
    assert.equal((await messenger.exited()).code, 0);
    await app.evaluate(() => new Promise((resolve) => {
      const check = () => (window.__opened > 0 ? resolve() : setTimeout(check, 50));
      check();
    }));
    assert.deepEqual(await invoke(app, 'take_pending_open_files', {}), { ok: [await fsp.realpath(bundle)] });
    assert.deepEqual(await invoke(app, 'take_pending_open_files', {}), { ok: [] });
  });

  it('minimises and restores the main window on request', async () => {
    await app.xwin.waitForId();
    assert.deepEqual(await invoke(app, 'window_minimize', {}), { ok: null });
    await app.xwin.waitForMapState('IsUnMapped', 5000);
    const focus = await launchApp({ binary: TEST_BINARY, home: app.home, attach: false });
    assert.equal((await focus.exited()).code, 0);
    await app.xwin.waitForMapState('IsViewable', 5000);
    assert.deepEqual(await invoke(app, 'take_pending_open_files', {}), { ok: [] }, 'a focus request queues nothing');
  });

  it('answers the message-box call with the button the user pressed', async () => {
    const ask = () => app.evaluate(() => window.__VANTREL_SHELL__.invoke('plugin:dialog|message',
      { message: 'Go on?', title: 'Vantrel', buttons: 'OkCancel' }));
    const pressed = async (key) => {
      const answer = ask();
      // The box is a native window; wait for it and answer it from the keyboard.
      let box = '';
      for (let i = 0; i < 50 && !box; i += 1) {
        box = spawnSync('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Vantrel$'], { encoding: 'utf8', timeout: 2000 })
          .stdout.trim().split('\n').filter(Boolean).length > 1 ? 'shown' : '';
        if (!box) await new Promise((resolve) => setTimeout(resolve, 100));
      }
      spawnSync('xdotool', ['key', '--clearmodifiers', key], { timeout: 2000 });
      return answer;
    };
    assert.equal(await pressed('Return'), 'Ok');
    assert.equal(await pressed('Escape'), 'Cancel');
  });
});
