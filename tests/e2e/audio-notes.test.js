'use strict';
// Audio notes in the real window: the engine's fake microphones listed and one chosen, a
// two-second recording made into a note with its waveform, played to the end, kept through
// page changes and a restart; without a microphone Record only logs the failure.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp } = require('./helpers/canvas');
const { launchApp } = require('./helpers/app');

// Only the fake device: the fake permission prompt would bypass the program's own answer.
const FAKE_MIC = { QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream' };
const PAUSE = 'player-pause';
const PLAY = 'player-play';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const noteState = (app) => app.evaluate(() => {
  const note = window.Vantrel.state.selectableItems.find((it) => it.type === 'audio');
  if (!note) return null;
  const canvas = note.waveCanvas;
  // The first bar's middle pixel: its alpha tells the played colour (0.9) from the rest (0.4).
  let alpha = 0;
  if (canvas.width && canvas.height) {
    alpha = canvas.getContext('2d').getImageData(0, Math.floor(canvas.height / 2), 1, 1).data[3];
  }
  return {
    id: note.id, top: note.el.getBoundingClientRect().top, w: note.w, h: note.h, peaks: note.waveformPeaks.slice(),
    duration: note.durationEl.textContent, icon: note.playBtn.querySelector('.icon').dataset.icon, alpha,
    src: note.audioEl.src.slice(0, 23),
  };
});

async function waitFor(fn, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await sleep(100);
  }
}

async function clickPlay(app) {
  const box = await app.evaluate(() => {
    const note = window.Vantrel.state.selectableItems.find((it) => it.type === 'audio');
    const r = note.playBtn.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await app.page.mouse.click(box.x, box.y);
}

describe('audio notes', { timeout: 240000 }, () => {
  const session = useCanvasApp({ env: FAKE_MIC });

  it('records the chosen fake microphone into a note that plays to its end', async () => {
    const { app } = session;
    await app.click('#btn-record');
    await app.page.waitForSelector('.an-recorder');
    await app.click('.an-recorder .an-change-mic');
    await app.page.waitForFunction(() => document.querySelectorAll('.an-device').length >= 3, { timeout: 10000 });
    const labels = await app.evaluate(() => Array.from(document.querySelectorAll('.an-device'), (d) => d.textContent));
    assert.deepEqual(labels, ['Fake Default Audio Input', 'Fake Audio Input 1', 'Fake Audio Input 2']);
    const rows = await app.page.$$('.an-device');
    await rows[1].click();
    assert.equal(await app.evaluate(() => document.querySelector('.an-device-label').textContent), 'Fake Audio Input 1');
    assert.notEqual(await app.evaluate(() => window.Vantrel.state.selectedAudioDeviceId), null);

    await app.click('.an-recorder .an-record');
    await app.page.waitForFunction(() => document.querySelector('.an-record').textContent === 'Stop', { timeout: 10000 });
    assert.equal(await app.evaluate(() => document.getElementById('btn-record').classList.contains('recording')), true);
    await sleep(2000);
    await app.click('.an-recorder .an-record');
    const note = await waitFor(() => noteState(app), 15000, 'the audio note');
    const winBottom = await app.evaluate(() => document.querySelector('.an-recorder').getBoundingClientRect().bottom);
    assert.deepEqual([note.w, note.h], [220, 50]);
    assert.ok(note.top >= winBottom, `below the window: ${note.top} >= ${winBottom}`);
    assert.equal(note.duration, '0:02');
    assert.equal(note.peaks.length, 60);
    assert.ok(note.peaks.some((p) => p !== 0.3) && new Set(note.peaks).size > 1, `peaks not flat: ${note.peaks}`);
    assert.equal(note.src, 'data:audio/webm;base64,');

    await clickPlay(app);
    await waitFor(async () => (await noteState(app)).icon === PAUSE, 5000, 'the pause icon');
    await waitFor(async () => (await noteState(app)).alpha > 200, 5000, 'the left bars in the played colour');
    const ended = await waitFor(async () => {
      const s = await noteState(app);
      return s.icon === PLAY ? s : null;
    }, 10000, 'the play icon at the end');
    assert.ok(ended.alpha < 150, 'drawn again unplayed at the end');
  });

  it('keeps the recording through page changes and a restart; no microphone, no note', async () => {
    let { app } = session;
    const before = await noteState(app);
    await app.click('#btn-new-page');
    await waitFor(() => app.evaluate(() => window.Vantrel.state.currentPageNumber === 2), 10000, 'page 2');
    await app.click('#btn-prev-page');
    await waitFor(() => app.evaluate(() => window.Vantrel.state.currentPageNumber === 1 && !window.Vantrel.state.isLoading), 10000, 'page 1');
    assert.equal((await waitFor(() => noteState(app), 10000, 'the note back')).id, before.id);

    // Started again without any microphone.
    await app.close();
    app = await launchApp({ home: session.home });
    session.app = app;
    const errors = [];
    app.page.on('console', (msg) => { if (msg.type() === 'error') errors.push(msg.text()); });
    await app.evaluate(() => window.Vantrel.booting);
    const page = JSON.parse(fs.readFileSync(path.join(app.dirs.dataFolder, 'page_1', 'page.json'), 'utf8'));
    const entry = page.items.find((e) => e.type === 'audio');
    assert.match(entry.file, /^audio_\d+\.webm$/);
    assert.equal(entry.file, `${before.id}.webm`);
    assert.ok(entry.durationSec >= 1.9 && entry.durationSec <= 2.4, `durationSec ${entry.durationSec}`);
    assert.equal(entry.waveform.length, 60);
    const head = fs.readFileSync(path.join(app.dirs.dataFolder, 'page_1', entry.file)).subarray(0, 4);
    assert.equal(head.toString('hex'), '1a45dfa3');

    await waitFor(() => noteState(app), 10000, 'the note after the restart');
    await clickPlay(app);
    await waitFor(async () => (await noteState(app)).icon === PAUSE, 5000, 'playing again');
    await waitFor(async () => (await noteState(app)).icon === PLAY, 10000, 'played to the end again');

    await app.click('#btn-record');
    await app.page.waitForSelector('.an-recorder');
    await app.click('.an-recorder .an-record');
    await waitFor(() => errors.some((e) => e.startsWith('Failed to start recording:')), 10000, 'the failure logged');
    await sleep(500);
    assert.equal(await app.evaluate(() => window.Vantrel.state.selectableItems.filter((it) => it.type === 'audio').length), 1);
    assert.equal(await app.evaluate(() => window.Vantrel.audioNotes.isRecording()), false);
  });
});
