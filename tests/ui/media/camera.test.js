'use strict';
// The camera window and its background effects with stand-ins for the camera, the microphone,
// the canvas and the segmentation library: the pure rules, the snapshot column (and its
// restart on a page clear), the sound trigger's cool-down, closing that lets go of every
// track, stored settings checked before use, and a failed model load that is final.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');

const settle = async (window, n = 8) => {
  for (let i = 0; i < n; i += 1) await new Promise((r) => window.setTimeout(r, 0));
};
const wait = (window, ms) => new Promise((r) => window.setTimeout(r, ms));
const images = (C) => C.state.selectableItems.filter((it) => it.type === 'image');

// A camera and microphone whose tracks end when stopped, a canvas that draws nothing, an
// analyser that hears `level` (0..1) and pictures that decode unless their data says "bad".
function fakeDevices(window, { refuseCamera = false } = {}) {
  const log = { tracks: [], asked: [], level: 0, contexts: [] };
  const track = (kind) => {
    const t = { kind, readyState: 'live', stop() { t.readyState = 'ended'; } };
    log.tracks.push(t);
    return t;
  };
  Object.defineProperty(window.navigator, 'mediaDevices', { configurable: true, value: {
    getUserMedia: async (c) => {
      log.asked.push(JSON.parse(JSON.stringify(c)));
      if (c.video && refuseCamera) throw new window.Error('NotAllowedError');
      const tracks = [track(c.video ? 'video' : 'audio')];
      return { getTracks: () => tracks, getVideoTracks: () => tracks.filter((t) => t.kind === 'video') };
    },
  } });
  window.AudioContext = class {
    constructor() { this.state = 'running'; log.contexts.push(this); }
    createAnalyser() {
      return {
        fftSize: 2048,
        getByteTimeDomainData(bytes) {
          bytes.fill(128);
          bytes[3] = 128 + Math.round(log.level * 127);
        },
      };
    }
    createMediaStreamSource() { return { connect() {} }; }
    close() { this.state = 'closed'; return Promise.resolve(); }
  };
  const proto = window.HTMLCanvasElement.prototype;
  const ctx = new Proxy({}, { get: (o, k) => (k in o ? o[k] : () => ({ data: new Uint8ClampedArray(16) })), set: (o, k, v) => { o[k] = v; return true; } });
  proto.getContext = () => ctx;
  proto.toDataURL = () => 'data:image/png;base64,AAAA';
  window.Image = class {
    set src(v) {
      this._src = v;
      window.setTimeout(() => {
        if (v.includes('bad')) this.onerror && this.onerror();
        else { this.naturalWidth = 40; this.naturalHeight = 30; this.onload && this.onload(); }
      }, 0);
    }
    get src() { return this._src; }
  };
  HTMLMediaPlay(window);
  return log;
}

function HTMLMediaPlay(window) {
  window.HTMLMediaElement.prototype.play = () => Promise.resolve();
}

// jsdom's page has an opaque origin and so no local storage of its own.
function memoryStorage(window, seed = {}) {
  const items = new Map(Object.entries(seed));
  Object.defineProperty(window, 'localStorage', { configurable: true, value: {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => { items.set(k, String(v)); },
    removeItem: (k) => { items.delete(k); },
  } });
}
const withStorage = { beforeScripts: (window) => memoryStorage(window) };

async function openWithCamera(C, window, document) {
  document.getElementById('btn-camera').click();
  await settle(window);
  const video = document.querySelector('#camera-window .cam-video');
  Object.defineProperty(video, 'videoWidth', { configurable: true, value: 640 });
  Object.defineProperty(video, 'videoHeight', { configurable: true, value: 480 });
  return video;
}

test('pure rules: picture scaling, the cover rectangle, peaks and the snapshot column', () => withPage(async ({ C }) => {
  const { downscaleDimensions, coverSourceRect } = C.cameraBackgroundHelpers;
  for (const [args, want] of [
    [[800, 600, 1280], { w: 800, h: 600 }],
    [[2560, 1440, 1280], { w: 1280, h: 720 }],
    [[1281, 3, 1280], { w: 1280, h: 3 }],
    [[undefined, 600, 1280], { w: 0, h: 0 }],
    [[0, 0, 1280], { w: 0, h: 0 }],
  ]) assert.deepEqual(plain(downscaleDimensions(...args)), want, String(args));
  for (const [args, want] of [
    [[1280, 720, 320, 240], { sx: 160, sy: 0, sw: 960, sh: 720 }],
    [[480, 640, 320, 240], { sx: 0, sy: 140, sw: 480, sh: 360 }],
    [[640, 480, 320, 240], { sx: 0, sy: 0, sw: 640, sh: 480 }],
    [[0, 720, 320, 240], null],
    [[1280, 720, 320, 0], null],
  ]) assert.deepEqual(plain(coverSourceRect(...args)), want, String(args));
  const cw = C._cameraWindow;
  const bytes = new Uint8Array(512).fill(128);
  assert.equal(cw.peakOf(bytes), 0);
  bytes[7] = 0;
  assert.equal(cw.peakOf(bytes), 1);
  bytes[7] = 147; // 19 / 128 = 0.148: below the threshold
  assert.ok(cw.peakOf(bytes) < cw.TRIGGER_THRESHOLD);
  assert.deepEqual([0, 1, 2].map((n) => cw.snapshotPlace(n, 240).y), [10, 260, 510]);
  assert.deepEqual(plain(cw.menuPlace(2, 300, 100)), { left: 8, top: 194 });
  const { delegateOrder, segmentsThisFrame } = C.cameraBackgroundHelpers;
  for (const [renderer, want] of [
    ['llvmpipe (LLVM 15.0.6, 256 bits)', ['CPU', 'GPU']],
    ['Google SwiftShader', ['CPU', 'GPU']],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', ['GPU', 'CPU']],
    ['', ['GPU', 'CPU']],
  ]) assert.deepEqual(plain(delegateOrder(renderer)), want, renderer);
  for (const [state, want] of [
    [{ hasMask: false, reusedLast: false, missed: 3 }, true],
    [{ hasMask: true, reusedLast: false, missed: 0 }, true],
    [{ hasMask: true, reusedLast: false, missed: null }, true],
    [{ hasMask: true, reusedLast: false, missed: 2 }, false],
    [{ hasMask: true, reusedLast: true, missed: 2 }, true],
  ]) assert.equal(segmentsThisFrame(state), want, JSON.stringify(state));
}));

test('snapshots go down a column from the top, again after a page clear; each is selected', () => withPage(async ({ C, window, document }) => {
  fakeDevices(window);
  await openWithCamera(C, window, document);
  assert.equal(document.getElementById('btn-camera').classList.contains('active'), true);
  assert.equal(document.querySelector('#camera-window .cam-title').textContent, 'Camera');
  const snap = [...document.querySelectorAll('#camera-window button')].find((b) => b.textContent === 'Take Snapshot');
  for (let i = 0; i < 3; i += 1) snap.click();
  const placed = images(C);
  assert.deepEqual(plain(placed.map((it) => [it.x, it.y, it.w, it.h])), [[20, 10, 320, 240], [20, 260, 320, 240], [20, 510, 320, 240]]);
  assert.deepEqual([placed[0].naturalW, placed[0].naturalH], [640, 480]);
  assert.deepEqual([...C.state.selectedItems], [placed[2]]);
  assert.equal(C.state.currentTool, 'select');
  C.clearPage();
  snap.click();
  assert.deepEqual(plain(images(C).map((it) => it.y)), [10]);
}));

test('a sound that stays loud takes one snapshot a second; closing ends every track', () => withPage(async ({ C, window, document }) => {
  const log = fakeDevices(window);
  C.state.selectedAudioDeviceId = 'usb-mic';
  await openWithCamera(C, window, document);
  const box = document.querySelector('#camera-window input[type="checkbox"]');
  assert.equal(box.getAttribute('aria-label'), 'Audio Trigger: capture on sound');
  box.checked = true;
  box.dispatchEvent(new window.Event('change'));
  await settle(window);
  assert.deepEqual(plain(log.asked.at(-1)), { audio: { deviceId: { exact: 'usb-mic' } } });
  log.level = 0.5;
  await wait(window, 2500);
  log.level = 0;
  assert.equal(images(C).length, 3);

  document.getElementById('btn-camera').click();
  await settle(window);
  assert.equal(document.getElementById('camera-window'), null);
  assert.deepEqual(plain(log.tracks.map((t) => t.readyState)), ['ended', 'ended']);
  assert.equal(log.contexts[0].state, 'closed');
  assert.equal(document.getElementById('btn-camera').classList.contains('active'), false);
  assert.equal(C.cameraPreview(), null);
  // Reopened: the trigger is off again.
  await openWithCamera(C, window, document);
  assert.equal(document.querySelector('#camera-window input[type="checkbox"]').checked, false);
  assert.equal(C._cameraWindow.triggerOn(), false);
  C.closeCameraWindow();
}));

test('a refused camera says so and takes no snapshot', () => withPage(async ({ C, window, document }) => {
  fakeDevices(window, { refuseCamera: true });
  const errors = [];
  window.console.error = (...a) => errors.push(a.join(' '));
  document.getElementById('btn-camera').click();
  await settle(window);
  assert.equal(document.querySelector('#camera-window .cam-area').textContent, 'Camera not available');
  assert.equal(C._cameraWindow.takeSnapshot(), null);
  assert.equal(images(C).length, 0);
  C.closeCameraWindow();
}));

test('background: "picture" without a picture is "blur"; a failed model load is final', () => withPage(async ({ C, window, document }) => {
  fakeDevices(window);
  window.console.error = () => {};
  window.console.warn = () => {};
  const bg = C.cameraBackground;
  let imports = 0;
  bg._importer = () => { imports += 1; return Promise.reject(new Error('no library')); };
  assert.equal(bg.setMode('picture'), 'blur');
  assert.equal(window.localStorage.getItem('vantrel.camera.bgMode'), 'blur');
  bg.setMode('none');
  await openWithCamera(C, window, document);
  const status = document.querySelector('#camera-window .cam-status');
  const choose = async (label) => {
    document.querySelector('#camera-window .cam-bg').click();
    const row = [...document.querySelectorAll('.cam-bg-menu button')].find((b) => b.textContent === label);
    row.click();
    await settle(window);
  };
  assert.deepEqual([...document.querySelectorAll('#camera-window .cam-bg')].length, 1);
  await choose('Blur room');
  assert.equal(status.hidden, false);
  assert.equal(status.textContent, 'Background effect unavailable (model failed to load).');
  assert.equal(bg.getMode(), 'none');
  assert.equal(window.localStorage.getItem('vantrel.camera.bgMode'), 'none');
  status.textContent = '';
  await choose('Blur room');
  assert.equal(status.textContent, 'Background effect unavailable (model failed to load).');
  assert.equal(imports, 1);
  assert.equal(bg.getMode(), 'none');
  assert.equal(C.cameraPreview().video, document.querySelector('#camera-window .cam-video'));
  assert.equal(C.cameraPreview().mirrored, true);
  C.closeCameraWindow();
}, withStorage));

test('stored settings are checked: an unknown mode is "none", a bad picture is forgotten', async () => {
  for (const [stored, want] of [
    [{ mode: 'sepia' }, { mode: 'none', picture: null, messages: [] }],
    [{ mode: 'picture' }, { mode: 'blur', picture: null, messages: [] }],
    [{ mode: 'picture', picture: 'data:image/jpeg;base64,bad' }, { mode: 'blur', picture: null, messages: ['Background picture could not be loaded.'] }],
    [{ mode: 'picture', picture: 'data:image/jpeg;base64,good' }, { mode: 'picture', picture: 'data:image/jpeg;base64,good', messages: [] }],
  ]) {
    await withPage(async ({ C, window }) => {
      await settle(window, 20);
      const messages = [];
      C.cameraBackground.setOnFail((m) => messages.push(m));
      assert.deepEqual(plain({
        mode: C.cameraBackground.getMode(),
        picture: window.localStorage.getItem('vantrel.camera.bgPicture'),
        messages,
      }), want, JSON.stringify(stored));
    }, { beforeScripts(window) {
      fakeDevices(window);
      memoryStorage(window, { 'vantrel.camera.bgMode': stored.mode });
      if (stored.picture) window.localStorage.setItem('vantrel.camera.bgPicture', stored.picture);
    } });
  }
});

// A stand-in segmentation library that records the delegate it was started with and what each
// frame showed it; WebGL that names `renderer`; frames handed to the loop by hand.
function fakeLibrary(window, renderer) {
  const seen = { delegates: [], inputs: [] };
  const proto = window.HTMLCanvasElement.prototype;
  const canvasContext = proto.getContext;
  proto.getContext = function getContext(kind) {
    if (kind !== 'webgl') return canvasContext.call(this, kind);
    return { getExtension: (name) => (name === 'WEBGL_debug_renderer_info' ? { UNMASKED_RENDERER_WEBGL: 1 } : null), getParameter: () => renderer };
  };
  const mask = { width: 256, height: 256, getAsFloat32Array: () => new Float32Array(256 * 256) };
  const library = {
    FilesetResolver: { forVisionTasks: async () => ({}) },
    ImageSegmenter: {
      createFromOptions: async (files, options) => {
        seen.delegates.push(options.baseOptions.delegate);
        return {
          segmentForVideo(input) {
            seen.inputs.push(input.tagName === 'VIDEO' ? 'video' : `${input.width}x${input.height}`);
            return { confidenceMasks: [mask], close() {} };
          },
        };
      },
    },
  };
  return { seen, importer: () => Promise.resolve(library) };
}

test('blur: the delegate follows the renderer; behind the camera, every other frame reuses the mask', async () => {
  for (const [renderer, delegate, input] of [
    ['llvmpipe (LLVM 15.0.6, 256 bits)', 'CPU', '256x256'],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', 'GPU', 'video'],
  ]) {
    await withPage(async ({ C, window, document }) => {
      fakeDevices(window);
      const lib = fakeLibrary(window, renderer);
      C.cameraBackground._importer = lib.importer;
      const video = await openWithCamera(C, window, document);
      const frames = [];
      video.requestVideoFrameCallback = (cb) => frames.push(cb);
      C.cameraBackground.setMode('blur');
      await settle(window, 20);
      assert.equal(C.cameraBackground.isActive(), true);
      assert.deepEqual(lib.seen.delegates, [delegate], renderer);
      // Frames 1-3 keep up with the camera; from then on two or three go by unseen each time.
      // The video shows through until the canvas holds a frame, then is not drawn under it.
      const underFrame = () => video.classList.contains('cam-under-frame');
      assert.equal(underFrame(), false);
      const segmented = [1, 2, 3, 6, 9, 12, 15, 16].map((presentedFrames) => {
        const before = lib.seen.inputs.length;
        frames.shift()(0, { presentedFrames });
        return lib.seen.inputs.length > before ? 'segment' : 'reuse';
      });
      assert.deepEqual(segmented, ['segment', 'segment', 'segment', 'reuse', 'segment', 'reuse', 'segment', 'segment'], renderer);
      assert.deepEqual([...new Set(lib.seen.inputs)], [input], renderer);
      assert.equal(underFrame(), true);
      C.cameraBackground.setMode('none');
      assert.equal(underFrame(), false);
      C.closeCameraWindow();
    }, withStorage);
  }
});
