'use strict';
// Audio notes: the waveform rules, placement and texts; saving and loading with side files;
// undo without files; the recorder window with stand-in media classes (recording, closing
// while recording, a refused microphone, the microphone list); side files not written again.

const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');

const WEBM = Buffer.from([0x1a, 0x45, 0xdf, 0xa3, 1, 2, 3, 4]);
const WEBM_URL = `data:audio/webm;base64,${WEBM.toString('base64')}`;
const PEAKS = Array.from({ length: 60 }, (_, i) => (i % 10) / 10);

const settle = async (window, n = 8) => {
  for (let i = 0; i < n; i += 1) await new Promise((r) => window.setTimeout(r, 0));
};
const notes = (C) => C.state.selectableItems.filter((it) => it.type === 'audio');

// The bridge's audio reader over real files.
const audioApi = {
  readFileAsAudioDataUrl: (p) => `data:audio/webm;base64,${fs.readFileSync(p).toString('base64')}`,
};

// A decoder whose first channel holds `samples` (null: the data does not decode).
function fakeDecoder(window, samples) {
  const made = [];
  window.OfflineAudioContext = class {
    constructor(channels, length, rate) { made.push(rate); }
    async decodeAudioData(buffer) {
      made.bytes = Buffer.from(new Uint8Array(buffer));
      await made.gate;
      if (!samples) throw new Error('undecodable');
      return { getChannelData: () => Float32Array.from(samples) };
    }
  };
  return made;
}

// Media stand-ins: a microphone per device, a recorder that hands one chunk on stop.
function fakeMedia(window, { refuse = false, devices, types = ['audio/webm;codecs=opus', 'audio/webm'] } = {}) {
  const log = { asked: [], stopped: 0, recorders: [], errors: [], toasts: [] };
  const list = devices || [
    { kind: 'audioinput', deviceId: 'default', label: 'Default mic' },
    { kind: 'videoinput', deviceId: 'cam', label: 'Camera' },
    { kind: 'audioinput', deviceId: 'usb', label: '' },
  ];
  let release = null;
  log.hold = () => new Promise((resolve) => { release = resolve; });
  Object.defineProperty(window.navigator, 'mediaDevices', { configurable: true, value: {
    enumerateDevices: async () => list,
    getUserMedia: async (constraints) => {
      log.asked.push(JSON.parse(JSON.stringify(constraints)));
      if (log.holding) await new Promise((resolve) => { release = resolve; });
      if (refuse) throw new window.Error('NotAllowedError');
      return { getTracks: () => [{ stop: () => { log.stopped += 1; } }] };
    },
  } });
  log.release = () => release && release();
  window.MediaRecorder = class {
    static isTypeSupported(t) { return types.indexOf(t) >= 0; }
    constructor(stream, options) { this.options = options; this.state = 'inactive'; log.recorders.push(this); }
    start() { this.state = 'recording'; }
    stop() {
      this.state = 'inactive';
      window.setTimeout(() => {
        this.ondataavailable({ data: new window.Blob([]) });
        this.ondataavailable({ data: new window.Blob([WEBM]) });
        this.onstop();
      }, 0);
    }
  };
  return log;
}

function quietConsole(window, log) {
  window.console.error = (...a) => log.errors.push(a.map(String).join(' '));
  window.console.warn = () => {};
}

test('peaks: slices of floor(n / 60), largest absolute value, scaled to the largest', () => withPage(async ({ C }) => {
  const { computePeaks } = C.audioNotes;
  assert.deepEqual(plain(computePeaks(new Float32Array(59).fill(0.5))), Array(60).fill(0), '59 samples: empty slices');
  const samples = new Float32Array(120);
  samples[1] = -0.5; // bar 0
  samples[2] = 0.25; // bar 1
  samples[119] = 0.125; // bar 59
  const peaks = computePeaks(samples);
  assert.equal(peaks.length, 60);
  assert.deepEqual([peaks[0], peaks[1], peaks[2], peaks[59]], [1, 0.5, 0, 0.25]);
  assert.deepEqual(plain(computePeaks(new Float32Array(600))), Array(60).fill(0), 'silence stays 0');
}));

test('bars: width, place, least height, played part', () => withPage(async ({ C }) => {
  const { barLayout } = C.audioNotes;
  const zero = barLayout(Array(60).fill(0), 239, 40, 0);
  assert.equal(zero.length, 60);
  assert.ok(zero.every((b) => b.h === 2 && b.y === 19 && b.w === 3 && b.radius === 1), 'flat bars are drawn 2 px high');
  assert.deepEqual([zero[0].x, zero[1].x, zero[59].x], [0, 4, 236]);
  const full = barLayout(Array(60).fill(1), 239, 40, 0.5);
  assert.equal(full[0].h, 36);
  assert.equal(full.filter((b) => b.played).length, 30);
  assert.equal(full[29].played && !full[30].played, true);
  assert.equal(barLayout(Array(60).fill(1), 30, 40, 1).every((b) => b.w === 1 && b.played), true, 'narrow: 1 px bars');
}));

test('texts and names: durations, recording types, device labels, side file names', () => withPage(async ({ C }) => {
  const { formatDuration, pickRecordingType, deviceLabel, isSafeAudioFile } = C.audioNotes;
  for (const [sec, text] of [[0, '0:00'], [61.9, '1:01'], [600, '10:00'], [undefined, '0:00'], [Infinity, '0:00']]) {
    assert.equal(formatDuration(sec), text, String(sec));
  }
  const only = (...types) => ({ isTypeSupported: (t) => types.indexOf(t) >= 0 });
  for (const [recorder, want] of [
    [only('audio/webm;codecs=opus', 'audio/webm'), 'audio/webm;codecs=opus'],
    [only('audio/webm'), 'audio/webm'],
    [only('audio/webm;codecs=pcm', 'audio/ogg'), 'audio/webm;codecs=pcm'],
    [only('audio/ogg', 'audio/mp4'), ''],
    [undefined, ''],
  ]) assert.equal(pickRecordingType(recorder), want);
  assert.equal(deviceLabel({ label: 'Desk' }, 0), 'Desk');
  assert.equal(deviceLabel({ label: '' }, 1), 'Microphone 2');
  for (const [name, ok] of [['audio_1.webm', true], ['a.OGG', true], ['x.wav', true], ['../a.webm', false],
    ['a/b.webm', false], ['a.png', false], ['webm', false], ['', false], [null, false], ['.webm', false]]) {
    assert.equal(isSafeAudioFile(name), ok, String(name));
  }
}));

test('placement: beside the recorder, else the pointer, else the centre, kept inside', () => withPage(async ({ C }) => {
  const { placeNote } = C.audioNotes;
  const box = { w: 1000, h: 800 };
  const cases = [
    // recorder, pointer, expected top-left
    [{ x: 400, y: 100, w: 240, h: 120 }, null, { x: 410, y: 230 }, 'top half: below'],
    [{ x: 400, y: 500, w: 240, h: 120 }, null, { x: 410, y: 440 }, 'bottom half: above'],
    [null, { x: 300, y: 200 }, { x: 190, y: 175 }, 'on the pointer'],
    [null, { x: 0, y: 300 }, { x: 390, y: 375 }, 'pointer (0, 300): centre'],
    [null, { x: 5, y: 5 }, { x: 10, y: 10 }, 'clamped top-left'],
    [null, { x: 995, y: 795 }, { x: 770, y: 740 }, 'clamped bottom-right'],
    [{ x: 900, y: 700, w: 240, h: 120 }, null, { x: 770, y: 640 }, 'beside a window at the edge'],
  ];
  for (const [recorder, pointer, want, what] of cases) {
    assert.deepEqual(plain(placeNote(recorder, pointer, box)), { ...want, w: 220, h: 50 }, what);
  }
}));

test('saving: file, duration and 60 peaks after the universal keys, and the side file', () => withPage(async (app) => {
  const { C, dataDir } = app;
  const item = C.createAudioNote(WEBM_URL, 2.05, 30, 40, undefined, undefined, null, PEAKS);
  assert.equal(item.id, 'audio_1');
  assert.deepEqual([item.w, item.h], [220, 50]);
  assert.equal(item.durationEl.textContent, '0:02');
  assert.equal(C.state.isDirty, true);
  assert.equal(C.state.undoStack.at(-1).type, 'create');
  await C.savePage();
  const entry = app.readPage().items[0];
  assert.deepEqual(Object.keys(entry), ['id', 'type', 'x', 'y', 'w', 'h', 'file', 'durationSec', 'waveform']);
  assert.equal(entry.file, 'audio_1.webm');
  assert.equal(entry.durationSec, 2.05);
  assert.deepEqual(entry.waveform, PEAKS);
  assert.deepEqual(fs.readFileSync(path.join(dataDir, 'page_1', 'audio_1.webm')), WEBM);
}));

test('loading: a missing file drops only its item, no waveform draws flat then computed, unsafe names kept', () => withPage(async (app) => {
  const { C, window, dataDir } = app;
  const dir = path.join(dataDir, 'page_2');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'audio_7.webm'), WEBM);
  fs.writeFileSync(path.join(dir, 'audio_8.webm'), WEBM);
  const entry = (id, extra) => ({ id, type: 'audio', x: 0, y: 0, w: 220, h: 50, durationSec: 3, ...extra });
  fs.writeFileSync(path.join(dir, 'page.json'), JSON.stringify({ version: 1, items: [
    entry('audio_7', { file: 'audio_7.webm', waveform: PEAKS }),
    entry('audio_8', { file: 'audio_8.webm' }),
    entry('audio_9', { file: 'audio_9.webm', waveform: PEAKS }),
    entry('audio_10', { file: '../audio_7.webm' }),
    { id: 'note_1', type: 'note', x: 0, y: 0, w: 10, h: 10, text: 'kept' },
  ] }));
  const samples = new Float32Array(600);
  samples[10] = 0.8;
  const rates = fakeDecoder(window, samples);
  let open;
  rates.gate = new Promise((resolve) => { open = resolve; });
  C.state.totalPages = 2;
  await C.goToPage(2);
  assert.deepEqual(plain(C.state.selectableItems.map((it) => it.id)), ['audio_7', 'audio_8', 'note_1']);
  const [withPeaks, without] = notes(C);
  assert.deepEqual(plain(withPeaks.waveformPeaks), PEAKS);
  assert.equal(without.audioEl.src.startsWith('data:audio/webm;base64,'), true);
  assert.deepEqual(plain(without.waveformPeaks), Array(60).fill(0.3), 'flat at once');
  open();
  await settle(window);
  assert.deepEqual(plain(without.waveformPeaks), [0, 1, ...Array(58).fill(0)], 'then computed');
  assert.equal(rates.length, 1, 'never decoded for an entry that carries its waveform');
  assert.deepEqual(rates.bytes, WEBM, 'the side file\'s bytes go to the decoder');
  assert.deepEqual(plain(C.state.keptEntries.map((e) => e.id)), ['audio_9', 'audio_10']);
  // A long recording reaches the decoder whole, decoded a slice at a time.
  const big = Buffer.from(Array.from({ length: 1000003 }, (_, i) => (i * 7919) % 256));
  const seen = fakeDecoder(window, [0.5]);
  C.createAudioNote(`data:audio/webm;base64,${big.toString('base64')}`, 1, 0, 0);
  await settle(window, 40);
  assert.ok(seen.bytes && seen.bytes.equals(big), 'every byte of a long recording');
  // An undecodable recording keeps the flat waveform.
  fakeDecoder(window, null);
  const flat = C.createAudioNote(WEBM_URL, 1, 0, 0);
  await settle(window);
  assert.deepEqual(plain(flat.waveformPeaks), Array(60).fill(0.3));
}, { api: audioApi }));

test('undo and redo of create and delete need no side file', () => withPage(async (app) => {
  const { C, window } = app;
  const reads = [];
  app.api.readFileAsAudioDataUrl = (p) => { reads.push(p); return ''; };
  app.api.fileExists = () => window.Promise.resolve(false);
  const item = C.createAudioNote(WEBM_URL, 4.5, 10, 10, 220, 50, null, PEAKS);
  await C.undo();
  await C.whenHistoryIdle();
  assert.equal(notes(C).length, 0);
  await C.redo();
  await C.whenHistoryIdle();
  let back = notes(C)[0];
  assert.deepEqual([back.id, back.dataUrl, back.durationSec], [item.id, WEBM_URL, 4.5]);
  assert.deepEqual(plain(back.waveformPeaks), PEAKS);
  C.selectItem(back);
  C.deleteSelected();
  assert.equal(notes(C).length, 0);
  await C.undo();
  await C.whenHistoryIdle();
  back = notes(C)[0];
  assert.equal(back.dataUrl, WEBM_URL);
  assert.deepEqual(plain(back.waveformPeaks), PEAKS);
  assert.deepEqual(reads, []);
}, { api: audioApi }));

test('recording: the chosen microphone, one audio/webm note below the window, the mic released', () => withPage(async (app) => {
  const { C, window, document } = app;
  const log = fakeMedia(window);
  quietConsole(window, log);
  fakeDecoder(window, [0.5, -1, 0.25]);
  C.state.selectedAudioDeviceId = 'usb';
  // jsdom lays nothing out: the container's size is given.
  Object.defineProperty(C.dom.container, 'clientWidth', { value: 1000 });
  Object.defineProperty(C.dom.container, 'clientHeight', { value: 800 });
  document.getElementById('btn-record').click();
  const win = document.querySelector('.an-recorder');
  assert.ok(win && C.audioNotes.isOpen());
  assert.equal(document.getElementById('btn-record').classList.contains('active'), true);
  assert.equal(win.querySelector('.an-title').textContent, 'Audio Recorder');
  win.style.left = '300px';
  win.style.top = '100px';
  const record = win.querySelector('.an-record');
  record.click();
  await settle(window);
  assert.deepEqual(log.asked, [{ audio: { deviceId: { exact: 'usb' } } }]);
  assert.equal(log.recorders[0].options.mimeType, 'audio/webm;codecs=opus');
  assert.equal(record.textContent, 'Stop');
  assert.equal(win.querySelector('.an-rec-dot').hidden, false);
  assert.equal(document.getElementById('btn-record').classList.contains('recording'), true);
  record.click();
  await settle(window, 20);
  const [note] = notes(C);
  assert.ok(note, 'a note was made');
  assert.equal(note.dataUrl, WEBM_URL);
  assert.deepEqual([note.x, note.y], [300 + 120 - 110, 100 + 10], 'centred under the window');
  assert.equal(log.stopped, 1);
  assert.equal(record.textContent, 'Record');
  assert.equal(document.getElementById('btn-record').classList.contains('recording'), false);
  assert.equal(C.state.undoStack.at(-1).type, 'create');
  assert.equal(C.state.currentTool, 'select');
}));

test('closing while recording still makes the note; a stream after closing is stopped', () => withPage(async (app) => {
  const { C, window } = app;
  const log = fakeMedia(window);
  quietConsole(window, log);
  fakeDecoder(window, null);
  C.state.mouseX = 0;
  C.state.mouseY = 300;
  C.audioNotes.open();
  await C.audioNotes.start();
  assert.equal(C.audioNotes.isRecording(), true);
  await C.audioNotes.close();
  assert.equal(notes(C).length, 1);
  assert.equal(C.audioNotes.isOpen(), false);
  assert.equal(log.stopped, 1);
  assert.equal(window.document.getElementById('btn-record').classList.contains('active'), false);
  // The microphone answers only after the window closed.
  log.holding = true;
  C.audioNotes.open();
  const starting = C.audioNotes.start();
  await settle(window);
  C.audioNotes.close();
  log.release();
  await starting;
  assert.equal(log.stopped, 2, 'the late stream is stopped');
  assert.equal(log.recorders.length, 1, 'and never recorded');
  // A page clear stops a recording too.
  log.holding = false;
  C.audioNotes.open();
  await C.audioNotes.start();
  C.clearPage();
  await settle(window, 20);
  assert.equal(log.stopped, 3);
  assert.equal(C.audioNotes.isRecording(), false);
}));

test('a refused microphone or no recording type: logged, a toast, no note', () => withPage(async (app) => {
  const { C, window, document } = app;
  const log = fakeMedia(window, { refuse: true });
  quietConsole(window, log);
  C.audioNotes.open();
  await C.audioNotes.start();
  assert.ok(log.errors.some((e) => e.startsWith('Failed to start recording:')));
  const toasts = () => Array.from(document.querySelectorAll('#toast-stack .toast'), (t) => t.textContent);
  assert.ok(toasts().some((t) => t.includes('Could not start recording')));
  fakeMedia(window, { types: ['audio/ogg'] });
  await C.audioNotes.start();
  assert.ok(toasts().some((t) => t.includes('Recording is not available in this build')));
  assert.equal(notes(C).length, 0);
  assert.equal(C.audioNotes.isRecording(), false);
}));

test('microphones: listed with labels, the current one marked, picked for the window', () => withPage(async (app) => {
  const { C, window } = app;
  const log = fakeMedia(window);
  quietConsole(window, log);
  const win = C.audioNotes.open();
  const change = win.querySelector('.an-change-mic');
  change.click();
  await settle(window);
  const rows = () => Array.from(win.querySelectorAll('.an-device'));
  assert.deepEqual(rows().map((r) => r.textContent), ['Default mic', 'Microphone 2']);
  assert.deepEqual(rows().map((r) => r.classList.contains('an-device-current')), [true, false]);
  assert.equal(change.hidden, true);
  assert.equal(log.stopped, 1, 'the asking stream is stopped at once');
  rows()[1].click();
  assert.equal(C.state.selectedAudioDeviceId, 'usb');
  assert.equal(win.querySelector('.an-device-label').textContent, 'Microphone 2');
  assert.equal(rows().length, 0);
  assert.equal(change.hidden, false);
  // Reopened, the window names the choice.
  C.audioNotes.close();
  const again = C.audioNotes.open();
  await settle(window);
  assert.equal(again.querySelector('.an-device-label').textContent, 'Microphone 2');
  // Refused: logged, no list, the button back.
  const refused = fakeMedia(window, { refuse: true });
  quietConsole(window, refused);
  again.querySelector('.an-change-mic').click();
  await settle(window);
  assert.ok(refused.errors.some((e) => e.startsWith('Mic permission denied:')));
  assert.equal(again.querySelectorAll('.an-device').length, 0);
  assert.equal(again.querySelector('.an-change-mic').hidden, false);
}));

test('saves write a side file only when it changed or is gone, and again after a load', () => withPage(async (app) => {
  const { C, dataDir } = app;
  const writes = [];
  const write = app.api.writeFile;
  app.api.writeFile = (p, ...rest) => { writes.push(path.basename(String(p))); return write(p, ...rest); };
  const item = C.createAudioNote(WEBM_URL, 1, 0, 0, 220, 50, null, PEAKS);
  const sideFiles = () => writes.filter((w) => w.endsWith('.webm')).length;
  await C.savePage();
  await C.savePage();
  assert.equal(sideFiles(), 1, 'unchanged: written once');
  fs.rmSync(path.join(dataDir, 'page_1', `${item.id}.webm`));
  await C.savePage();
  assert.equal(sideFiles(), 2, 'gone: written again');
  item.dataUrl = `data:audio/webm;base64,${Buffer.from([0x1a, 0x45, 0xdf, 0xa3, 9]).toString('base64')}`;
  await C.savePage();
  assert.equal(sideFiles(), 3, 'changed: written again');
  await C.loadPage(1);
  await C.savePage();
  assert.equal(sideFiles(), 4, 'after a load: written again');
}, { api: audioApi }));
