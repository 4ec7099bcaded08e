'use strict';
// The tray's audio recorder page: microphones listed, Record / Stop / Save / Discard with a
// fake microphone, the microphone released, a refused microphone logged.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const DIR = path.resolve(__dirname, '../../../renderer');
const flush = () => new Promise((r) => setTimeout(r, 10));
// Waits for what the page does after a blob read, which a busy machine can delay.
async function until(cond, ms = 5000) {
  const end = Date.now() + ms;
  while (!cond() && Date.now() < end) await flush();
}

function loadRecorder({ refuse = false } = {}) {
  const dom = new JSDOM(fs.readFileSync(path.join(DIR, 'tray-recorder.html'), 'utf8'), { runScripts: 'outside-only', pretendToBeVisual: true });
  const { window } = dom;
  const sent = [];
  const log = { asked: [], stopped: 0, closed: 0, errors: [] };
  window.recorderAPI = { sendResult: (url, sec) => sent.push(['save', url, sec]), closeWindow: () => sent.push(['close']) };
  Object.defineProperty(window.navigator, 'mediaDevices', { value: {
    enumerateDevices: async () => [
      { kind: 'audioinput', deviceId: 'a', label: 'Desk mic' },
      { kind: 'videoinput', deviceId: 'v', label: 'Cam' },
      { kind: 'audioinput', deviceId: 'b', label: '' },
    ],
    getUserMedia: async (c) => {
      log.asked.push(c);
      if (refuse) throw new Error('denied');
      return { getTracks: () => [{ stop: () => { log.stopped += 1; } }] };
    },
  } });
  window.AudioContext = class {
    createAnalyser() { return { fftSize: 0, getByteTimeDomainData: (b) => b.fill(128) }; }
    createMediaStreamSource() { return { connect() {} }; }
    close() { log.closed += 1; return Promise.resolve(); }
  };
  window.MediaRecorder = class {
    start(ms) { log.chunkMs = ms; this.ondataavailable({ data: new window.Blob(['ab']) }); }
    stop() { setTimeout(() => { this.ondataavailable({ data: new window.Blob(['cd']) }); this.onstop(); }, 0); }
  };
  window.HTMLCanvasElement.prototype.getContext = () => ({ fillRect() {}, beginPath() {}, moveTo() {}, lineTo() {}, stroke() {} });
  window.console.error = (...a) => log.errors.push(a.map(String).join(' '));
  window.eval(fs.readFileSync(path.join(DIR, 'capture/tray-recorder.js'), 'utf8'));
  const $ = (id) => window.document.getElementById(id);
  return { window, $, sent, log, close: () => window.close() };
}

test('the timer reads m:ss', () => {
  const p = loadRecorder();
  try {
    const table = [[0, '0:00'], [9.9, '0:09'], [61, '1:01'], [600, '10:00']];
    for (const [sec, text] of table) assert.equal(p.window.trayRecorderRules.timerText(sec), text);
  } finally {
    p.close();
  }
});

test('record, stop, save: one audio/webm recording with its duration; the mic is released', async () => {
  const p = loadRecorder();
  try {
    await flush();
    assert.deepEqual(Array.from(p.$('mic').options, (o) => o.textContent), ['Default', 'Desk mic', 'Mic 2']);
    p.$('mic').value = 'a';
    p.$('record').click();
    await flush();
    assert.deepEqual(JSON.parse(JSON.stringify(p.log.asked)), [{ audio: { deviceId: { exact: 'a' } } }]);
    assert.equal(p.log.chunkMs, 100);
    assert.equal(p.$('record').textContent, 'Stop');
    assert.equal(p.$('dot').hidden, false);
    assert.equal(p.$('save').hidden, true);
    p.$('record').click();
    await until(() => !p.$('save').hidden);
    assert.deepEqual([p.log.stopped, p.log.closed], [1, 1]);
    assert.deepEqual([p.$('record').hidden, p.$('save').hidden, p.$('discard').hidden, p.$('dot').hidden], [true, false, false, true]);
    p.$('save').click();
    await until(() => p.sent.length > 0);
    assert.equal(p.sent.length, 1);
    const [, url, seconds] = p.sent[0];
    assert.match(url, /^data:audio\/webm;base64,/);
    assert.equal(Buffer.from(url.split(',')[1], 'base64').toString(), 'abcd');
    assert.ok(seconds >= 0 && seconds < 5);
  } finally {
    p.close();
  }
});

test('Discard shows Record again at 0:00; close stops a recording; a refused mic is logged', async () => {
  const p = loadRecorder();
  try {
    p.$('record').click();
    await flush();
    p.$('record').click();
    await flush();
    p.$('timer').textContent = '0:03';
    p.$('discard').click();
    assert.deepEqual([p.$('record').hidden, p.$('record').textContent, p.$('timer').textContent, p.$('save').hidden],
      [false, 'Record', '0:00', true]);
    p.$('record').click();
    await flush();
    p.$('close').click();
    await flush();
    assert.deepEqual(p.sent, [['close']]);
    assert.equal(p.log.stopped, 2, 'the second recording let the mic go on close');
  } finally {
    p.close();
  }
  const refused = loadRecorder({ refuse: true });
  try {
    refused.$('record').click();
    await flush();
    assert.ok(refused.log.errors.some((e) => e.startsWith('Mic access failed:')));
    assert.equal(refused.$('record').textContent, 'Record');
  } finally {
    refused.close();
  }
});
