'use strict';
// The video recorder in the real window, on the engine's fake microphone: a 20 s take of the
// 9:16 frame. Reports the frames in the saved file against 30 x its duration, and the frame
// loop's time per frame (crop and camera) against a bare drawImage of the same capture into a
// canvas of the same size in the same page, timed afterwards in alternated runs.
//
//   node bench/video-recorder.js
//
// Needs a display (the Makefile runs it under scripts/with-display) and ffprobe. Reports,
// never judges.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchApp } = require('../tests/e2e/helpers/app');
const { makeCameraClip } = require('../tests/e2e/helpers/camera-clip');

const SECONDS = 20;

// Runs in the page: video mode on, the take started, the saved bytes kept in window.__take.
function startTake() {
  return (async () => {
    const C = window.Vantrel;
    await C.runAction('toggleVideoMode');
    const until = async (test, ms, what) => {
      const end = performance.now() + ms;
      while (!test()) {
        if (performance.now() > end) throw new Error(`timed out: ${what}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    };
    await until(() => C.videoMode && C.videoMode.isActive(), 15000, 'video mode');
    C.api.showSaveDialog = async () => ({ canceled: false, filePath: '/take.webm' });
    C.api.writeFile = async (p, data) => { window.__take = data; };
    return C.videoRecorder.start();
  })();
}

// Runs in the page: the time of `n` bare drawImage calls of the capture into a 1080 x 1920
// canvas, one per animation frame, the same way the loop draws.
function bareDraws(n) {
  return new Promise((resolve) => {
    const { capture } = window.Vantrel.videoRecorder.loopStats();
    const canvas = document.createElement('canvas');
    canvas.width = 1080;
    canvas.height = 1920;
    const ctx = canvas.getContext('2d');
    let left = n;
    let ms = 0;
    const step = () => {
      const t = performance.now();
      ctx.drawImage(capture, 0, 0, canvas.width, canvas.height);
      ms += performance.now() - t;
      left -= 1;
      if (left > 0) requestAnimationFrame(step);
      else resolve(ms / n);
    };
    requestAnimationFrame(step);
  });
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const clip = makeCameraClip();
  const app = await launchApp({ env: clip.env });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-bench-take-'));
  try {
    await app.evaluate(() => window.Vantrel.booting);
    if (!(await app.evaluate(startTake))) {
      console.log('video recorder: the take did not start');
      return;
    }
    // Alternated quarters: the loop's own time per frame over a quarter of the take, then a
    // bare drawImage of the same capture over as many frames.
    const loop = [];
    const bare = [];
    let last = { frames: 0, ms: 0 };
    for (let i = 0; i < 4; i += 1) {
      await new Promise((r) => setTimeout(r, (SECONDS * 1000) / 4));
      const now = await app.evaluate(() => {
        const s = window.Vantrel.videoRecorder.loopStats();
        return { frames: s.frames, ms: s.ms };
      });
      const frames = now.frames - last.frames;
      loop.push((now.ms - last.ms) / Math.max(1, frames));
      last = now;
      bare.push(await app.evaluate(bareDraws, 30));
    }
    await app.evaluate(() => window.Vantrel.videoRecorder.stop());
    const b64 = await app.evaluate(() => window.__take || null);
    if (!b64) {
      console.log('video recorder: no take saved');
      return;
    }
    const file = path.join(dir, 'take.webm');
    fs.writeFileSync(file, Buffer.from(b64, 'base64'));
    const times = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=pts_time',
      '-of', 'csv=p=0', file], { encoding: 'utf8' }).split('\n').map((l) => parseFloat(l)).filter(Number.isFinite);
    const duration = Math.max(...times) - Math.min(...times);
    const expected = 30 * duration;
    console.log('video recorder, a 9:16 take in the real window');
    console.log(`  ${times.length} frames in ${duration.toFixed(1)} s, 30 fps would be ${expected.toFixed(0)}: x${(times.length / expected).toFixed(2)}`);
    console.log(`  frame loop ${median(loop).toFixed(2)} ms per frame, bare drawImage ${median(bare).toFixed(2)} ms (medians of 4): x${(median(loop) / median(bare)).toFixed(2)}`);
  } finally {
    await app.close();
    clip.remove();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
