'use strict';
// Video mode, the recorder and the video starters with stand-ins for the screen capture, the
// microphone, the encoder and the canvas: the frame layout and its drag, captions and chord
// echo, stored values read through their checks, the crop and camera rectangles, the bit rate,
// a whole take saved through the bridge, a silent stop, the in-page list picker, and the
// starter picker.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, pointer, plain, withStorage } = require('../page-fixtures.js');

const settle = async (window, n = 8) => {
  for (let i = 0; i < n; i += 1) await new Promise((r) => window.setTimeout(r, 0));
};
const wait = (window, ms) => new Promise((r) => window.setTimeout(r, ms));
const toasts = (document) => Array.from(document.querySelectorAll('.toast'), (t) => t.textContent);

function viewport(window, w, h) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: w });
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: h });
}

function seedStorage(window, values) {
  withStorage.beforeScripts(window);
  Object.entries(values || {}).forEach(([k, v]) => window.localStorage.setItem(k, v));
}

// A screen capture, a microphone and an encoder whose chunks say what they are; the encoder
// reports its stop unless `hang` is set.
function fakeCapture(window, { hang = false } = {}) {
  const log = { tracks: [], encoders: [], drawn: 0 };
  const track = (kind, source) => {
    const t = { kind, source, readyState: 'live', stop() { t.readyState = 'ended'; } };
    log.tracks.push(t);
    return t;
  };
  const stream = (kind, source) => {
    const tracks = [track(kind, source)];
    return { getTracks: () => tracks, getVideoTracks: () => tracks.filter((t) => t.kind === 'video'), addTrack: (t) => tracks.push(t) };
  };
  Object.defineProperty(window.navigator, 'mediaDevices', { configurable: true, value: {
    getDisplayMedia: async () => stream('video', 'screen'),
    getUserMedia: async (c) => stream(c.video ? 'video' : 'audio', c.video ? 'camera' : 'mic'),
  } });
  Object.defineProperty(window.HTMLMediaElement.prototype, 'videoWidth', { configurable: true, get: () => 1920 });
  Object.defineProperty(window.HTMLMediaElement.prototype, 'videoHeight', { configurable: true, get: () => 1080 });
  window.HTMLMediaElement.prototype.play = () => Promise.resolve();
  window.HTMLMediaElement.prototype.pause = () => {};
  if (!window.Blob.prototype.arrayBuffer) {
    window.Blob.prototype.arrayBuffer = function arrayBuffer() {
      return new Promise((resolve) => {
        const r = new window.FileReader();
        r.onload = () => resolve(r.result);
        r.readAsArrayBuffer(this);
      });
    };
  }
  const ctx = new Proxy({}, { get: (o, k) => (k in o ? o[k] : (k === 'drawImage' ? () => { log.drawn += 1; } : () => {})), set: (o, k, v) => { o[k] = v; return true; } });
  window.HTMLCanvasElement.prototype.getContext = () => ctx;
  window.HTMLCanvasElement.prototype.captureStream = () => stream('video');
  window.MediaRecorder = class {
    static isTypeSupported(t) { return t.startsWith('video/webm'); }
    constructor(s, opts) { this.opts = opts; this.mimeType = opts.mimeType; this.state = 'inactive'; log.encoders.push(this); }
    start() {
      this.state = 'recording';
      this.ondataavailable({ data: new window.Blob(['take-bytes'], { type: this.mimeType }) });
    }
    stop() {
      this.state = 'inactive';
      if (!hang) window.setTimeout(() => this.onstop && this.onstop(), 0);
    }
  };
  return log;
}

test('layout: the 9:16 frame, the narrow view, full mode and the handle beside the frame', () => withPage(async ({ C }) => {
  const { computeLayout } = C._videoMode;
  const cases = [
    [[1920, 1080, '9x16', { dx: 0, dy: 0 }], { frame: { left: 656, top: 0, width: 608, height: 1080 }, offset: { dx: 0, dy: 0 } }],
    [[1920, 1080, '9x16', { dx: 2000, dy: 0 }], { frame: { left: 1312, top: 0, width: 608, height: 1080 }, offset: { dx: 656, dy: 0 } }],
    [[1920, 1080, '9x16', { dx: -2000, dy: 50 }], { frame: { left: 0, top: 0, width: 608, height: 1080 }, offset: { dx: -656, dy: 0 } }],
    [[500, 1080, '9x16', { dx: 0, dy: 0 }], { frame: { left: 0, top: 96, width: 500, height: 889 }, offset: { dx: 0, dy: 0 } }],
    [[1920, 1080, 'full', { dx: 5, dy: 5 }], { frame: { left: 0, top: 0, width: 1920, height: 1080 }, offset: { dx: 5, dy: 5 } }],
  ];
  for (const [args, want] of cases) {
    const L = computeLayout(...args, 72);
    assert.deepEqual(plain({ frame: L.frame, offset: L.offset }), want, JSON.stringify(args));
  }
  // Handle: right of the frame, else left of it, else inside its right edge.
  assert.equal(computeLayout(1920, 1080, '9x16', { dx: 0, dy: 0 }, 72).handle.left, 656 + 608 + 6);
  assert.equal(computeLayout(1920, 1080, '9x16', { dx: 2000, dy: 0 }, 72).handle.left, 1312 - 72 - 6);
  assert.equal(computeLayout(620, 1080, '9x16', { dx: 0, dy: 0 }, 72).handle.left, 6 + 608 - 72 - 6);
  assert.deepEqual(plain(computeLayout(1920, 1080, 'full', null, 72).presenter), { left: 0, width: 1920, top: 86 });
}));

test('video mode: Alt+V, the drag stored, the safe rectangle published, captions and chords', () => withPage(async ({ C, window, document }) => {
  viewport(window, 1920, 1080);
  const alt = (extra) => new window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...extra });
  document.body.dispatchEvent(alt({ key: '√', code: 'KeyV', altKey: true }));
  assert.equal(C.videoMode.isActive(), true);
  assert.ok(document.body.classList.contains('video-mode'));
  assert.deepEqual(plain(C.videoMode.getSafeRect()), { left: 656, top: 0, width: 608, height: 1080 });
  assert.deepEqual(plain(C.videoModeSafeRect()), { x: 656, y: 0, w: 608, h: 1080 });
  assert.equal(document.querySelector('.video-mode-controls .vx-rec-button').textContent, 'Record');

  const handle = document.querySelector('.video-mode-move-handle');
  assert.equal(handle.textContent, '↔ Move');
  pointer(window, handle, 'pointerdown', 1300, 20);
  pointer(window, document, 'pointermove', 3300, 20);
  pointer(window, document, 'pointerup', 3300, 20);
  assert.equal(C.videoMode.getSafeRect().left, 1312);
  assert.deepEqual(JSON.parse(window.localStorage.getItem('vantrel.videoMode.frameOffset')), { dx: 656, dy: 0 });
  handle.dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true }));
  assert.equal(C.videoMode.getSafeRect().left, 656);

  const caption = document.querySelector('.video-mode-trigger-caption');
  for (const [word, kind, itemType, want] of [
    ['sch', 'schematic', undefined, 'sch → Schematic'],
    ['scope', 'scope', undefined, 'Oscilloscope'],
    ['foo', 'foo', undefined, 'foo'],
    [undefined, undefined, 'note', 'Text'],
    [undefined, undefined, undefined, 'Item'],
  ]) {
    document.dispatchEvent(new window.CustomEvent('vantrel:duzurizu-trigger', { detail: { word, kind, itemType } }));
    assert.equal(caption.textContent, want);
    assert.equal(caption.hidden, false);
  }
  for (const [ev, want] of [
    [{ key: 'Z', code: 'KeyZ', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+Z'],
    [{ key: 'ß', code: 'KeyS', altKey: true }, 'Alt+S'],
    [{ key: 'Enter', code: 'Enter', ctrlKey: true }, 'Ctrl+Enter'],
  ]) {
    document.body.dispatchEvent(alt(ev));
    assert.equal(caption.textContent, want);
  }
  caption.textContent = '';
  for (const ev of [{ key: 'A', code: 'KeyA', shiftKey: true }, { key: 'a', code: 'KeyA' }, { key: 'Control', code: 'ControlLeft', ctrlKey: true }]) {
    document.body.dispatchEvent(alt(ev));
    assert.equal(caption.textContent, '');
  }
  // In a text field Alt+V leaves the mode alone.
  const input = document.createElement('input');
  document.body.appendChild(input);
  input.dispatchEvent(alt({ key: 'v', code: 'KeyV', altKey: true }));
  assert.equal(C.videoMode.isActive(), true);

  assert.equal(C.videoMode.setFrameMode('full'), 'full');
  assert.deepEqual(plain(C.videoMode.getSafeRect()), { left: 0, top: 0, width: 1920, height: 1080 });
  assert.equal(window.localStorage.getItem('vantrel.videoMode.frameMode'), 'full');
  assert.equal(C.videoMode.setFrameMode('4x3'), 'full');
  C.toggleVideoMode();
  assert.equal(document.body.classList.contains('video-mode'), false);
  assert.equal(C.videoModeSafeRect(), null);
}, { beforeScripts: withStorage.beforeScripts }));

test('stored values are read through their checks', async () => {
  for (const [stored, want] of [
    [{ 'vantrel.videoMode.frameMode': 'wide', 'vantrel.videoMode.frameOffset': '{"dx":null,"dy":3}' }, { mode: '9x16', left: 656, mbps: 1.5 }],
    [{ 'vantrel.videoMode.frameMode': 'full', 'vantrel.videoMode.frameOffset': 'not json', 'vantrel.videoMode.videoBitsPerSecond': '40' }, { mode: 'full', left: 0, mbps: 12 }],
    [{ 'vantrel.videoMode.frameOffset': '{"dx":-100,"dy":0}', 'vantrel.videoMode.videoBitsPerSecond': 'fast' }, { mode: '9x16', left: 556, mbps: 1.5 }],
  ]) {
    await withPage(async ({ C, window }) => {
      viewport(window, 1920, 1080);
      C.videoMode.setActive(true);
      assert.deepEqual({ mode: C.videoMode.getFrameMode(), left: C.videoMode.getSafeRect().left, mbps: C.videoRecorder.getVideoMbps() }, want);
      C.videoMode.setActive(false);
    }, { beforeScripts: (w) => seedStorage(w, stored) });
  }
});

test('recorder rules: crop, camera rectangle, bit rate, media types and Base64 slices', () => withPage(async ({ C }) => {
  const R = C.videoRecorder;
  const safe = { left: 420, top: 0, width: 607, height: 1080 };
  for (const [args, want] of [
    [[1920, 1080, safe, 1920, 1080], { sx: 420, sy: 0, sw: 607, sh: 1080 }],
    [[2880, 1620, safe, 1920, 1080], { sx: 630, sy: 0, sw: 911, sh: 1620 }],
    [[1920, 1080, { left: 0, top: 0, width: 1920, height: 1080 }, 1920, 1080], { sx: 0, sy: 0, sw: 1920, sh: 1080 }],
    [[1920, 1080, null, 1920, 1080], { sx: 0, sy: 0, sw: 1920, sh: 1080 }],
    [[1920, 1080, { left: 5, top: 5, width: 0.5, height: 10 }, 1920, 1080], { sx: 0, sy: 0, sw: 1920, sh: 1080 }],
    // A capture of the whole screen with the view at (100, 50).
    [[2560, 1440, safe, 1920, 1080, { x: 100, y: 50, width: 1920, height: 1080 }], { sx: 520, sy: 50, sw: 607, sh: 1080 }],
    [[2560, 1440, null, 1920, 1080, { x: 100, y: 50, width: 1920, height: 1080 }], { sx: 100, sy: 50, sw: 1920, sh: 1080 }],
  ]) {
    assert.deepEqual(plain(R.computeCropRect(...args)), want, JSON.stringify(args));
  }
  const crop = R.computeCropRect(1920, 1080, safe, 1920, 1080);
  const face = R.faceDestRect({ left: 500, top: 100, width: 320, height: 240 }, 1920, 1080, 1920, 1080, crop, 1080, 1920);
  assert.ok(Math.abs(face.dx - (80 / 607) * 1080) < 1e-9);
  assert.ok(Math.abs(face.dy - (100 / 1080) * 1920) < 1e-9);
  assert.ok(R.faceDestRect({ left: 0, top: 0, width: 320, height: 240 }, 1920, 1080, 1920, 1080, crop, 1080, 1920).dx < 0);
  assert.equal(R.faceDestRect(null, 1920, 1080, 1920, 1080, crop, 1080, 1920), null);
  assert.equal(R.faceDestRect({ left: 0, top: 0, width: 1, height: 1 }, 1920, 1080, 1920, 1080, { sx: 0, sy: 0, sw: 0, sh: 5 }, 1080, 1920), null);

  assert.deepEqual(plain([1.5, '2.5', 0.1, 20, 'x', '', 2.345].map(R.clampVideoMbps)), [1.5, 2.5, 0.5, 12, 1.5, 1.5, 2.3]);
  assert.equal(R.setVideoMbps('2.5'), 2.5);
  assert.equal(R.videoBitsPerSecond(), 2500000);
  assert.deepEqual(plain(R.mimeCandidates(true)), ['video/webm;codecs=vp9,opus', 'video/webm;codecs=vp8,opus', 'video/webm']);
  assert.equal(R.mimeCandidates(false).length, 5);
  const bytes = new Uint8Array(70000).map((_, i) => (i * 31) % 256);
  assert.ok(R.bytesToBase64(bytes) === Buffer.from(bytes).toString('base64'), 'Base64 of 70,000 bytes');
  assert.deepEqual(plain(R.coverSourceRect(640, 480, 320, 320)), { sx: 80, sy: 0, sw: 480, sh: 480 });
  for (const hex of ['#000000', '#ffffff', '#ff0000', '#12ab9c', '#7f3fe0']) {
    const { h, s, v } = C.recordPopups.hexToHsv(hex);
    assert.equal(C.recordPopups.hsvToHex(h, s, v), hex);
  }
}, { beforeScripts: withStorage.beforeScripts }));

test('a take: start, the list picker, stop and save; leaving video mode discards silently', () => withPage(async ({ C, window, document, api }) => {
  viewport(window, 1920, 1080);
  const saved = [];
  api.showSaveDialog = async (o) => { saved.push({ dialog: plain(o) }); return { canceled: false, filePath: '/tmp/take.webm' }; };
  api.writeFile = async (p, data, enc) => { saved.push({ p, data, enc }); };
  const log = fakeCapture(window);

  assert.equal(await C.videoRecorder.start(), false);
  assert.deepEqual(toasts(document), ['Turn on Video Mode first']);

  C.videoMode.setActive(true);
  assert.equal(await C.videoRecorder.start(), true);
  assert.equal(C.videoRecorder.isRecording(), true);
  const btn = document.querySelector('.vx-rec-button');
  assert.equal(btn.textContent, 'Stop');
  assert.equal(document.querySelector('.vx-rec-mbps').disabled, true);
  assert.equal(log.encoders[0].mimeType, 'video/webm;codecs=vp9,opus');
  assert.equal(log.encoders[0].opts.videoBitsPerSecond, 1500000);

  // The list picker: the second option, one change event, closed.
  const select = document.createElement('select');
  select.innerHTML = '<option value="a">A</option><option value="b">B</option>';
  document.body.appendChild(select);
  let changes = 0;
  select.addEventListener('change', () => { changes += 1; });
  const press = pointer(window, select, 'pointerdown', 5, 5);
  assert.equal(press.defaultPrevented, true);
  const rows = document.querySelectorAll('.vx-rec-popup.vx-rec-select .vx-rec-opt');
  assert.deepEqual(Array.from(rows, (r) => r.textContent), ['A', 'B']);
  rows[1].dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true }));
  assert.equal(select.selectedIndex, 1);
  assert.equal(changes, 1);
  assert.equal(document.querySelector('.vx-rec-popup'), null);
  // A multi-select list and the CAD colour picker are left alone; a colour input opens its picker.
  const multi = document.createElement('select');
  multi.multiple = true;
  const cad = document.createElement('input');
  cad.type = 'color';
  cad.dataset.cadColorWired = '1';
  const color = document.createElement('input');
  color.type = 'color';
  color.value = '#336699';
  document.body.append(multi, cad, color);
  assert.equal(pointer(window, multi, 'pointerdown', 1, 1).defaultPrevented, false);
  assert.equal(pointer(window, cad, 'pointerdown', 1, 1).defaultPrevented, false);
  pointer(window, color, 'pointerdown', 1, 1);
  assert.ok(document.querySelector('.vx-rec-popup.vx-rec-color .vx-rec-sv .vx-rec-knob'));
  document.body.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  assert.equal(document.querySelector('.vx-rec-popup'), null);

  btn.click();
  await settle(window, 20);
  await wait(window, 10);
  await settle(window, 20);
  assert.equal(saved[0].dialog.title, 'Save vertical recording');
  assert.equal(saved[0].dialog.defaultPath, 'vantrel-short.webm');
  assert.deepEqual(saved[0].dialog.filters, [{ name: 'Video', extensions: ['webm'] }]);
  assert.equal(Buffer.from(saved[1].data, 'base64').toString(), 'take-bytes');
  assert.equal(saved[1].enc, 'base64');
  assert.ok(toasts(document).includes('Recording saved'));
  assert.ok(log.tracks.filter((t) => t.kind === 'audio').every((t) => t.readyState === 'ended'));
  assert.equal(btn.textContent, 'Record');

  // Leaving video mode in the middle of a take: no dialog, no file.
  assert.equal(await C.videoRecorder.start(), true);
  C.runAction('toggleVideoMode');
  await settle(window, 20);
  assert.equal(C.videoRecorder.isRecording(), false);
  assert.equal(saved.length, 2);
  const ended = (source) => log.tracks.filter((t) => t.source === source).map((t) => t.readyState);
  assert.deepEqual(plain([ended('screen'), ended('mic')]), [['ended', 'ended'], ['ended', 'ended']]);
  // The camera window's own stream keeps running.
  assert.ok(ended('camera').every((s) => s === 'live'));
  // Outside a take a colour input is left to the system chooser.
  assert.equal(pointer(window, color, 'pointerdown', 1, 1).defaultPrevented, false);
}, { beforeScripts: withStorage.beforeScripts }));

test('a stop the encoder never reports ends after 4 s as a failure', () => withPage(async ({ C, window, document, api }) => {
  viewport(window, 1920, 1080);
  let dialogs = 0;
  api.showSaveDialog = async () => { dialogs += 1; return null; };
  fakeCapture(window, { hang: true });
  C.videoMode.setActive(true);
  await C.videoRecorder.start();
  const stopped = C.videoRecorder.stop();
  assert.equal(await stopped, false);
  assert.equal(dialogs, 0);
  assert.ok(toasts(document).includes('Recording could not be saved'));
}, { beforeScripts: withStorage.beforeScripts }));

test('starters: the picker once at a time, Escape builds nothing, the blank page and its note', () => withPage(async ({ C, window, document }) => {
  const pages = C.state.totalPages;
  const first = C.pickVideoStarter();
  assert.equal(await C.pickVideoStarter(), null);
  const buttons = document.querySelectorAll('.video-starter-option');
  assert.equal(buttons.length, 6);
  assert.equal(document.activeElement, buttons[0]);
  assert.equal(document.querySelector('[role="dialog"]').getAttribute('aria-label'), 'Open Video Starter');
  window.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  assert.equal(await first, null);
  assert.equal(document.querySelector('.video-starter-dialog'), null);

  const opened = C.openVideoStarter();
  await settle(window);
  document.querySelector('[data-starter="coffee_cuts"]').click();
  assert.equal(await opened, true);
  assert.equal(C.state.totalPages, pages + 1);
  assert.equal(C.state.selectableItems.length, 0);
  const note = document.querySelector('.teaching-note[data-key="video-starter"]');
  assert.equal(note.querySelector('.teaching-note-title').textContent, 'Put Down the Coffee');

  assert.equal(await C.openVideoStarter('one_word_calc'), true);
  assert.equal(C.state.totalPages, pages + 2);
  assert.ok(C.textEngine.getSession(), 'a text box is being typed into');
  assert.equal(document.querySelectorAll('.teaching-note[data-key="video-starter"]').length, 1);
  assert.equal(await C.openVideoStarter('no_such'), false);
}, { beforeScripts: withStorage.beforeScripts }));
