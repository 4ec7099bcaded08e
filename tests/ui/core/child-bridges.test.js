'use strict';
// The child windows' bridges (float, note, recorder, snip) over a fake shell interface: what
// each member sends, how failures resolve, and how start-up globals and events are delivered.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { fakeShell } = require('../bridge-fakes.js');

const RENDERER = path.join(__dirname, '..', '..', '..', 'renderer');
const read = (name) => fs.readFileSync(path.join(RENDERER, name), 'utf8');

// A window with the shell, the given globals and the frame plus one bridge loaded.
function load(bridge, { answers = {}, globals = {}, shell = true } = {}) {
  const fake = fakeShell(answers);
  const errors = [];
  const window = {
    console: { error: (...args) => errors.push(args.map(String).join(' ')), log() {}, warn() {} },
    ...globals,
  };
  if (shell) window.__VANTREL_SHELL__ = fake.shell;
  window.window = window;
  const context = vm.createContext(window);
  vm.runInContext(read('core/tauri-child-bridge.js'), context);
  vm.runInContext(read(bridge), context);
  return { window, fake, errors };
}

const tick = () => new Promise((resolve) => setImmediate(resolve));
const plain = (v) => JSON.parse(JSON.stringify(v));

describe('child bridges', () => {
  it('send each command with its arguments', async () => {
    const cases = [
      ['core/tauri-note-bridge.js', (w) => w.noteAPI.sendResult('hi'), 'tray_note_save', { text: 'hi' }],
      ['core/tauri-note-bridge.js', (w) => w.noteAPI.sendResult(), 'tray_note_save', { text: '' }],
      ['core/tauri-note-bridge.js', (w) => w.noteAPI.closeWindow(), 'tray_note_close', undefined],
      ['core/tauri-recorder-bridge.js', (w) => w.recorderAPI.sendResult('data:a', 2.5),
        'tray_recorder_result', { audioDataUrl: 'data:a', durationSec: 2.5 }],
      ['core/tauri-recorder-bridge.js', (w) => w.recorderAPI.sendResult(undefined, '3'),
        'tray_recorder_result', { audioDataUrl: '', durationSec: 0 }],
      ['core/tauri-recorder-bridge.js', (w) => w.recorderAPI.closeWindow(), 'tray_recorder_close',
        undefined],
      ['core/tauri-note-bridge.js', (w) => w.noteAPI.startDrag(), 'window_start_drag', undefined],
      ['core/tauri-recorder-bridge.js', (w) => w.recorderAPI.startDrag(), 'window_start_drag',
        undefined],
      ['core/tauri-snip-bridge.js', (w) => w.snipAPI.sendResult('data:x'), 'snip_overlay_result',
        { dataUrl: 'data:x' }],
      ['core/tauri-snip-bridge.js', (w) => w.snipAPI.sendResult(null), 'snip_overlay_result',
        { dataUrl: '' }],
      ['core/tauri-snip-bridge.js', (w) => w.snipAPI.cancel(), 'snip_overlay_cancel', undefined],
      ['core/tauri-float-bridge.js', (w) => w.floatAPI.setBounds(), 'float_set_bounds', { bounds: {} }],
      ['core/tauri-float-bridge.js', (w) => w.floatAPI.setLive(1), 'set_float_live', { live: true }],
      ['core/tauri-float-bridge.js', (w) => w.floatAPI.getScene(), 'float_cad_get_scene', { id: null }],
      ['core/tauri-float-bridge.js', (w) => w.floatAPI.pushScene({ id: 'a', body: { n: 1 } }),
        'float_cad_push_scene', { id: 'a', origin: 'float', body: { n: 1 }, simTransfer: null, baseGen: null }],
      ['core/tauri-float-bridge.js', (w) => w.floatAPI.pushScene({ body: { n: 1 }, baseGen: 7 }),
        'float_cad_push_scene', { id: null, origin: 'float', body: { n: 1 }, simTransfer: null, baseGen: 7 }],
      ['core/tauri-float-bridge.js', (w) => w.floatAPI.cadClaimSim(), 'float_cad_claim_sim',
        { id: null, origin: 'float', kind: 'fluid' }],
      ['core/tauri-float-bridge.js', (w) => w.electronAPI.panelCatalog({ graphSpec: 1 }),
        'panel_catalog', {}],
    ];
    for (const [bridge, call, command, args] of cases) {
      const { window, fake } = load(bridge, { answers: { [command]: null } });
      await call(window);
      assert.deepEqual(fake.calls.map((c) => [c.name, c.args]), [[command, args]],
        `${bridge} ${command}`);
    }
  });

  it('resolve failures as the tables say and log them', async () => {
    const note = load('core/tauri-note-bridge.js');
    assert.equal(await note.window.noteAPI.sendResult('x'), undefined);
    assert.match(note.errors[0], /tray_note_save failed/);

    const float = load('core/tauri-float-bridge.js');
    assert.equal(await float.window.floatAPI.getBounds(), null);
    assert.equal(await float.window.floatAPI.cadGetScene('s'), null);
    assert.deepEqual(plain(await float.window.electronAPI.panelSkinList()), {
      dir: '', candidates: [],
      faults: [{ code: 'invoke-failed', message: 'Command panel_skin_list not found' }],
    });
    assert.deepEqual(plain(await float.window.electronAPI.panelCatalog()), {
      ok: false, code: 'invoke-failed', message: 'Command panel_catalog not found',
      channels: [], faults: [],
    });
    assert.deepEqual(plain(await float.window.electronAPI.panelInject('c', 1)), {
      ok: false, code: 'invoke-failed', message: 'Command panel_inject not found',
    });
  });

  it('do nothing without the shell, and keep an object the page already has', () => {
    assert.equal(load('core/tauri-snip-bridge.js', { shell: false }).window.snipAPI, undefined);
    const own = { mine: true };
    assert.equal(load('core/tauri-float-bridge.js', { globals: { floatAPI: own } }).window.floatAPI, own);
    const api = { panelCatalog() {} };
    const float = load('core/tauri-float-bridge.js', { globals: { electronAPI: api } });
    assert.equal(float.window.electronAPI, api);
  });

  it('deliver the snip screenshot once, from the start-up global or the event', () => {
    const boot = load('core/tauri-snip-bridge.js', {
      globals: { __SNIP_BOOT__: { dataUrl: 'data:boot', scaleFactor: 2 } },
    });
    const got = [];
    boot.window.snipAPI.onScreenshot((...args) => got.push(args));
    boot.fake.emit('snip-screenshot', { dataUrl: 'data:boot', scaleFactor: 2 });
    assert.deepEqual(got, [['data:boot', 2]]);
    assert.equal(boot.window.__SNIP_BOOT__, null);

    const late = load('core/tauri-snip-bridge.js');
    const seen = [];
    late.window.snipAPI.onScreenshot((...args) => seen.push(args));
    late.fake.emit('snip-screenshot', { dataUrl: '', scaleFactor: 1 });
    late.fake.emit('snip-screenshot', { dataUrl: 'data:e', scaleFactor: 1.5 });
    late.fake.emit('snip-screenshot', { dataUrl: 'data:f', scaleFactor: 1 });
    assert.deepEqual(seen, [['data:e', 1.5]]);
  });

  it('deliver float content from the global and then every event', () => {
    const { window, fake, errors } = load('core/tauri-float-bridge.js', {
      globals: { __FLOAT_BOOT__: { dataUrl: 'data:0', meta: { page: 1 } } },
    });
    const got = [];
    window.floatAPI.onContent((url, meta) => {
      got.push([url, plain(meta)]);
      if (url === 'data:2') throw new Error('draw failed');
    });
    fake.emit('float-content', { dataUrl: 'data:0', meta: { page: 1 } });
    fake.emit('float-content', { dataUrl: '' });
    fake.emit('float-content', { dataUrl: 'data:2', meta: {} });
    assert.deepEqual(got, [['data:0', { page: 1 }], ['data:0', { page: 1 }], ['data:2', {}]]);
    assert.match(errors[0], /content callback failed/);
  });

  it('subscribe to scene and panel events, with a no-op for a non-function', async () => {
    const { window, fake } = load('core/tauri-float-bridge.js');
    const scenes = [];
    const stop = window.floatAPI.onScene((p) => scenes.push(p.gen));
    fake.emit('float-cad-scene', { gen: 1 });
    stop();
    fake.emit('float-cad-scene', { gen: 2 });
    assert.deepEqual(scenes, [1]);
    assert.equal(window.floatAPI.onScene, window.floatAPI.onCadScene);
    assert.equal(typeof window.electronAPI.onPanelEvent('nope'), 'function');
    assert.equal(fake.listenerCount('panel-event'), 0);
    await tick();
  });
});
