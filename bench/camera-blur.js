'use strict';
// The camera's background blur in the real window, on the engine's fake camera: frames
// composited per second with "Blur room" on, against the frames the bare video element
// presents with the blur off (counted with requestVideoFrameCallback), in alternated halves
// of 5 seconds, 10 seconds of each in all.
//
//   node bench/camera-blur.js
//
// Goal: composited / presented >= 0.5. Without a GPU, WebGL comes from Mesa's software
// rasteriser (the library needs WebGL for its frames whichever delegate runs the model). Needs a
// display (the Makefile runs it under scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');
const { makeCameraClip } = require('../tests/e2e/helpers/camera-clip');

const SECONDS = 10;

// Runs in the page: opens the camera with the blur on and waits until frames are composited.
function startBlur() {
  return (async () => {
    const C = window.Vantrel;
    await C.runAction('openCameraWindow');
    const until = async (test, ms, what) => {
      const end = performance.now() + ms;
      while (!test()) {
        if (performance.now() > end) throw new Error(`timed out: ${what}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    };
    await until(() => typeof C.cameraPreview === 'function' && C.cameraPreview(), 15000, 'the camera window');
    const video = document.querySelector('#camera-window video');
    await until(() => video.videoWidth > 0 && !video.paused, 15000, 'a playing camera');
    C.cameraBackground.setMode('blur');
    await until(() => C.cameraBackground.isActive() || C.cameraBackground.getMode() === 'none', 60000, 'the segmenter');
    if (!C.cameraBackground.isActive()) return { failed: document.querySelector('#camera-window .cam-status').textContent };
    return { failed: null };
  })();
}

// Runs in the page: counts, over `seconds`, the frames the video presents and the frames
// composited into the output canvas. A frame is composited in one go, with as many draws into
// the canvas as the effect needs: the draws of one call count once.
function countFrames(seconds) {
  return new Promise((resolve) => {
    const video = document.querySelector('#camera-window video');
    const out = document.querySelector('#camera-window .cam-output');
    const ctx = out.getContext('2d');
    const draw = ctx.drawImage;
    let composited = 0;
    let inFrame = false;
    let presented = 0;
    let counting = true;
    ctx.drawImage = function countedDraw(...args) {
      if (counting && !inFrame) {
        composited += 1;
        inFrame = true;
        queueMicrotask(() => { inFrame = false; });
      }
      return draw.apply(this, args);
    };
    const onFrame = () => {
      if (!counting) return;
      presented += 1;
      video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
    setTimeout(() => {
      counting = false;
      delete ctx.drawImage;
      resolve({ composited, presented });
    }, seconds * 1000);
  });
}

async function main() {
  const clip = makeCameraClip({ webgl: true });
  const app = await launchApp({ env: clip.env });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const started = await app.evaluate(startBlur);
    console.log('camera background blur, in the real window');
    if (started.failed) {
      console.log(`  blur unavailable: ${started.failed}`);
      return;
    }
    // Alternated halves: the bare video (blur off), then the blur, twice, 10 s of each in all.
    const total = { bare: 0, composited: 0 };
    for (let i = 0; i < 2; i += 1) {
      await app.evaluate(() => window.Vantrel.cameraBackground.setMode('none'));
      total.bare += (await app.evaluate(countFrames, SECONDS / 2)).presented;
      await app.evaluate(() => window.Vantrel.cameraBackground.setMode('blur'));
      total.composited += (await app.evaluate(countFrames, SECONDS / 2)).composited;
    }
    const fps = (n) => (n / SECONDS).toFixed(1);
    const renderer = await app.evaluate(() => {
      const gl = document.createElement('canvas').getContext('webgl');
      const info = gl && gl.getExtension('WEBGL_debug_renderer_info');
      return info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : 'none';
    });
    console.log(`  ${SECONDS} s each, WebGL on ${renderer}: composited with blur ${fps(total.composited)} fps, bare video presented ${fps(total.bare)} fps: x${(total.composited / total.bare).toFixed(2)}   goal >= x0.50`);
  } finally {
    await app.close();
    clip.remove();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
