// e2e: alone (films the whole screen, moves the window and answers a native save dialog)
'use strict';
// Video mode and the recorder in the real window, on the engine's fake microphone: Alt+V frames
// the window; a red square in the middle of the frame is filmed for three seconds, with the pen
// colour's in-page picker opened and closed during the take; "Stop" and the real save dialog
// write a WebM that ffprobe reads as 1080 x 1920 VP8/VP9 with one Opus stream, red in the
// middle a second in. Alt+V in the middle of a take ends it without a dialog or a file. The
// host's main view rectangle follows a window move. File > Open Video Starter... builds the
// blank page and the goniometer page.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { useCanvasApp, boxOf, clickOn, watchToasts } = require('./helpers/canvas');
const { waitFor } = require('./helpers/app');
const { saveThroughDialog, xdotool } = require('./helpers/dialogs');
const { makeCameraClip } = require('./helpers/camera-clip');

const clip = makeCameraClip();
const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-takes-'));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function altV(app) {
  const kb = app.page.keyboard;
  await kb.down('Alt');
  await kb.press('KeyV');
  await kb.up('Alt');
}

function probe(file) {
  const info = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-of', 'json', file], { encoding: 'utf8' }));
  const packets = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=pts_time',
    '-of', 'csv=p=0', file], { encoding: 'utf8' }).split('\n').map((l) => parseFloat(l)).filter(Number.isFinite);
  return { streams: info.streams, lastVideoTime: Math.max(...packets) };
}

// The RGB colour at the middle of the frame one second in.
function centreAtOneSecond(file, w, h) {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-ss', '1', '-i', file, '-frames:v', '1',
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 64 * 1024 * 1024 });
  const i = (Math.floor(h / 2) * w + Math.floor(w / 2)) * 3;
  return [raw[i], raw[i + 1], raw[i + 2]];
}

describe('video mode and the recorder', { timeout: 240000 }, () => {
  const session = useCanvasApp({ env: clip.env });
  after(() => {
    clip.remove();
    fs.rmSync(out, { recursive: true, force: true });
  });

  it('the main view rectangle follows the window', async () => {
    const { app } = session;
    const id = await app.xwin.waitForId();
    xdotool('windowmove', id, '40', '30');
    await sleep(700);
    const rect = await app.evaluate(() => window.__VANTREL_SHELL__.invoke('main_view_screen_rect'));
    const geometry = xdotool('getwindowgeometry', '--shell', id);
    const g = Object.fromEntries(geometry.split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
    const view = await app.evaluate(() => ({ w: window.innerWidth * devicePixelRatio, h: window.innerHeight * devicePixelRatio }));
    assert.deepEqual(rect, { x: g.X, y: g.Y, width: Math.round(view.w), height: Math.round(view.h) });
  });

  it('Alt+V frames the window; a take of a red square is saved as a 9:16 WebM', async () => {
    const { app } = session;
    await watchToasts(app);
    await app.page.mouse.click(400, 400);
    await altV(app);
    await waitFor(() => app.evaluate(() => document.body.classList.contains('video-mode')), 15000, 'video mode');
    assert.ok(await boxOf(app, '.video-mode-safe-rect'));
    const safe = await app.evaluate(() => window.Vantrel.videoMode.getSafeRect());
    await app.evaluate((r) => {
      const sq = document.createElement('div');
      sq.id = 'red-square';
      sq.style.cssText = `position:fixed;width:300px;height:300px;background:#ff0000;z-index:850;
        left:${r.left + r.width / 2 - 150}px;top:${r.top + r.height / 2 - 150}px;pointer-events:none;`;
      document.body.appendChild(sq);
    }, safe);

    await clickOn(app, '.vx-rec-button', 'Record');
    await waitFor(() => app.evaluate(() => window.Vantrel.videoRecorder.isRecording()), 20000, 'recording');
    assert.equal(await app.evaluate(() => document.querySelector('.vx-rec-button').textContent), 'Stop');
    // The camera window opened with the take: move it out of the frame so the square stays clear.
    await app.evaluate(() => {
      const w = document.getElementById('camera-window');
      if (w) { w.style.left = '0px'; w.style.top = `${window.innerHeight - 60}px`; }
    });

    // The pen colour opens the in-page picker inside the frame; Escape closes it.
    const pen = await boxOf(app, '#color-picker');
    await app.page.mouse.click(pen.x, pen.y);
    const picker = await waitFor(() => app.evaluate(() => {
      const el = document.querySelector('.vx-rec-popup.vx-rec-color');
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    }), 3000, 'the colour picker');
    assert.ok(picker.left >= safe.left && picker.right <= safe.left + safe.width, JSON.stringify({ picker, safe }));
    assert.ok(picker.top >= safe.top && picker.bottom <= safe.top + safe.height);
    await app.page.keyboard.press('Escape');
    assert.equal(await app.evaluate(() => document.querySelector('.vx-rec-popup')), null);

    await sleep(3000);
    const target = path.join(out, 'take.webm');
    await clickOn(app, '.vx-rec-button', 'Stop');
    await saveThroughDialog('Save vertical recording', target, waitFor);
    await waitFor(() => app.evaluate(() => window.__toasts.some((t) => t.message === 'Recording saved')), 10000, 'the saved toast');

    const { streams, lastVideoTime } = probe(target);
    const video = streams.filter((s) => s.codec_type === 'video');
    const audio = streams.filter((s) => s.codec_type === 'audio');
    assert.equal(video.length, 1);
    assert.match(video[0].codec_name, /^vp[89]$/);
    assert.deepEqual([video[0].width, video[0].height], [1080, 1920]);
    assert.equal(audio.length, 1);
    assert.equal(audio[0].codec_name, 'opus');
    assert.ok(lastVideoTime >= 2, `video runs ${lastVideoTime} s`);
    const [r, g, b] = centreAtOneSecond(target, 1080, 1920);
    assert.ok(r > 180 && g < 80 && b < 80, `centre is red: ${[r, g, b]}`);
  });

  it('Alt+V during a take ends it without a dialog or a file', async () => {
    const { app } = session;
    await clickOn(app, '.vx-rec-button', 'Record');
    await waitFor(() => app.evaluate(() => window.Vantrel.videoRecorder.isRecording()), 20000, 'recording');
    await sleep(800);
    const before = fs.readdirSync(out).length;
    await app.page.mouse.click(20, 300);
    await altV(app);
    await waitFor(() => app.evaluate(() => !document.body.classList.contains('video-mode')), 5000, 'video mode off');
    assert.equal(await app.evaluate(() => window.Vantrel.videoRecorder.isRecording()), false);
    await sleep(1500);
    assert.equal(xdotool('search', '--onlyvisible', '--name', 'Save vertical recording'), '');
    assert.equal(fs.readdirSync(out).length, before);
    await app.evaluate(() => document.getElementById('red-square').remove());
  });

  it('File > Open Video Starter... builds the blank page and the goniometer page', async () => {
    const { app } = session;
    const start = async (title) => {
      await app.page.click('.menu-bar-item[data-menu="File"]');
      const row = await waitFor(() => boxOf(app, '.cm-label', 'Open Video Starter...'), 5000, 'the File menu row');
      await app.page.mouse.click(row.x, row.y);
      const choice = await waitFor(() => boxOf(app, '.video-starter-title', title), 15000, 'the starters');
      const page = await app.evaluate(() => window.Vantrel.state.currentPageNumber);
      await app.page.mouse.click(choice.x, choice.y);
      await waitFor(() => app.evaluate((p, t) => window.Vantrel.state.currentPageNumber !== p
        && Array.from(document.querySelectorAll('.teaching-note-title')).some((e) => e.textContent === t), page, title),
      20000, `the ${title} page`);
      return app.evaluate(() => window.Vantrel.state.currentPageNumber);
    };
    const blank = await start('Put Down the Coffee');
    const saved = JSON.parse(fs.readFileSync(path.join(app.dirs.dataFolder, `page_${blank}`, 'page.json'), 'utf8'));
    assert.deepEqual(saved.items || [], []);

    await start('One Word (goniometer)');
    const items = await app.evaluate(() => window.Vantrel.state.selectableItems.map((it) => ({ type: it.type, w: it.w, h: it.h })));
    assert.deepEqual(items, [{ type: 'goniometer', w: 380, h: 380 }]);
  });
});
