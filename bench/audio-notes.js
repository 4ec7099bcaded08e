'use strict';
// Audio notes in the real window: saving a page that holds a 10-minute note (after its first
// save) beside saving the same page without it, and the longest stretch the page's thread is
// held while the note's 60 peaks are computed.
//
//   node bench/audio-notes.js
//
// The note is a 10-minute 8 kHz 8-bit WAV made in the page (recording ten minutes for real is
// not an option); its side file is about as large as ten minutes of the recorder's Opus.
// Goals: the saves with the note <= 1.2x the saves without it; the longest main-thread task
// while the peaks are computed <= 50 ms. Needs a display (the Makefile runs it under
// scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

// Runs in the page: a 10-minute WAV data URL with a changing tone.
function makeNote() {
  const rate = 8000;
  const n = rate * 600;
  const bytes = new Uint8Array(44 + n);
  const view = new DataView(bytes.buffer);
  const text = (at, s) => { for (let i = 0; i < s.length; i += 1) bytes[at + i] = s.charCodeAt(i); };
  text(0, 'RIFF'); view.setUint32(4, 36 + n, true); text(8, 'WAVE'); text(12, 'fmt ');
  view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 1, true);
  view.setUint32(24, rate, true); view.setUint32(28, rate, true); view.setUint16(32, 1, true);
  view.setUint16(34, 8, true); text(36, 'data'); view.setUint32(40, n, true);
  for (let i = 0; i < n; i += 1) {
    const loud = 0.2 + 0.8 * Math.abs(Math.sin(i / (rate * 7)));
    bytes[44 + i] = 128 + Math.round(100 * loud * Math.sin(i / 9));
  }
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  window.__benchNote = `data:audio/wav;base64,${btoa(binary)}`;
  return window.__benchNote.length;
}

// Runs in the page: ms of 20 saves of the page, each after a change to a small item.
function saves(withNote) {
  return (async () => {
    const C = window.Vantrel;
    C.clearPage();
    const peaks = Array.from({ length: 60 }, (_, i) => (i % 10) / 10);
    if (withNote) C.createAudioNote(window.__benchNote, 600, 40, 40, 220, 50, null, peaks);
    const small = C.createAudioNote('', 0, 40, 200, 220, 50, null, peaks);
    await C.savePage(); // the first save writes the side file
    const t = performance.now();
    for (let i = 0; i < 20; i += 1) {
      small.x = 40 + (i % 2);
      C.markDirty();
      await C.savePage();
    }
    return performance.now() - t;
  })();
}

// Runs in the page: the longest gap between timer ticks while the peaks are computed.
function peakStall() {
  return (async () => {
    const C = window.Vantrel;
    let longest = 0;
    let last = performance.now();
    let running = true;
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (running) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    const t = performance.now();
    const peaks = await C.audioNotes.peaksFor(window.__benchNote);
    const ms = performance.now() - t;
    running = false;
    return { longest, ms, flat: peaks.every((p) => p === 0.3) };
  })();
}

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/audio-notes.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const size = await app.evaluate(makeNote);
    await app.evaluate(saves, true); // warm-up
    const without = await app.evaluate(saves, false);
    const withNote = await app.evaluate(saves, true);
    const stall = await app.evaluate(peakStall);
    const fmt = (v) => v.toFixed(1).padStart(8);
    console.log('audio notes, in the real window');
    console.log(`  20 saves: with a 10-minute note (${(size / 1e6).toFixed(1)} MB data URL) ${fmt(withNote)} ms, without ${fmt(without)} ms: x${(withNote / without).toFixed(2)}   goal <= x1.20`);
    console.log(`  peaks of the 10-minute note: ${fmt(stall.ms)} ms in all${stall.flat ? ' (not decoded: flat)' : ''}, longest main-thread stall ${fmt(stall.longest)} ms   goal <= 50 ms`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
