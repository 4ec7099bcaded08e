'use strict';
// A clip for the engine's fake camera (--use-file-for-fake-video-capture): I420 frames whose
// left half is red and right half blue, so a test can tell a mirrored picture from a plain one.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const CLIP_W = 640;
const CLIP_H = 480;

// BT.601 studio-range colours.
const RED = { y: 81, u: 90, v: 240 };
const BLUE = { y: 41, u: 240, v: 110 };

function clipBytes(frames = 2) {
  const w = CLIP_W;
  const h = CLIP_H;
  const y = Buffer.alloc(w * h);
  const u = Buffer.alloc((w / 2) * (h / 2));
  const v = Buffer.alloc((w / 2) * (h / 2));
  for (let row = 0; row < h; row += 1) {
    for (let col = 0; col < w; col += 1) y[row * w + col] = (col < w / 2 ? RED : BLUE).y;
  }
  for (let row = 0; row < h / 2; row += 1) {
    for (let col = 0; col < w / 2; col += 1) {
      const c = col < w / 4 ? RED : BLUE;
      u[row * (w / 2) + col] = c.u;
      v[row * (w / 2) + col] = c.v;
    }
  }
  const frame = Buffer.concat([Buffer.from('FRAME\n'), y, u, v]);
  const header = Buffer.from(`YUV4MPEG2 W${w} H${h} F30:1 Ip A1:1 C420jpeg\n`);
  return Buffer.concat([header, ...Array.from({ length: frames }, () => frame)]);
}

// Writes the clip into a new temporary folder; returns its path, the environment that plays it
// as the only camera (the fake microphone comes with it) and a clean-up function.
// With `webgl`, the program draws through OpenGL even without a GPU (Mesa's software
// rasteriser under Xvfb), so the page has WebGL, which the segmentation library needs; on
// such a machine the program itself would choose the software scene graph and no WebGL.
function makeCameraClip({ webgl = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-camera-clip-'));
  const file = path.join(dir, 'red-blue.y4m');
  fs.writeFileSync(file, clipBytes());
  const flags = [`--use-fake-device-for-media-stream --use-file-for-fake-video-capture=${file}`];
  const env = {};
  if (webgl) {
    flags.push('--ignore-gpu-blocklist');
    env.QSG_RHI_BACKEND = 'opengl';
  }
  env.QTWEBENGINE_CHROMIUM_FLAGS = flags.join(' ');
  return {
    file,
    env,
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

module.exports = { makeCameraClip, CLIP_W, CLIP_H };
