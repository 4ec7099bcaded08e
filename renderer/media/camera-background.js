/*
 * Camera background: replaces the room behind the person in the camera window with a blurred
 * copy of the room or a chosen picture, frame by frame on the device. The person is found by
 * the selfie segmenter of the vision task library, whose bundle, WebAssembly and model are
 * served from the program's own vendor folder. Registers C.cameraBackground (start, stop,
 * setMode, getMode, hasPicture, isActive, hasFrame, choosePicture, setOnFail, setOnChange) and the pure
 * C.cameraBackgroundHelpers (coverSourceRect, downscaleDimensions, delegateOrder,
 * segmentsThisFrame).
 *
 * Without a GPU (WebGL drawn by the CPU) the model runs on the library's WebAssembly delegate
 * at its own input size, and its mask arrives as a plain array instead of being read back out
 * of the GL. When the loop falls behind the camera, every other frame reuses the last mask.
 *
 * Settings from local storage are checked before use: an unknown mode is "none"; a stored
 * picture that does not decode is forgotten, and the mode "picture" then falls back to "blur"
 * with a message. One failed segmenter load is final until the page reloads, so choosing a mode
 * again reports the failure again instead of importing the library once more. Nothing fails
 * silently: every failure reaches the window through the failure callback.
 * Needs core.js; uses the engine's canvas, Image, FileReader and dynamic import() when used.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const MODE_KEY = 'vantrel.camera.bgMode';
  const PICTURE_KEY = 'vantrel.camera.bgPicture';
  const MODES = ['none', 'blur', 'picture'];
  const MAX_PICTURE_W = 1280;
  const BACKGROUND_BLUR_PX = 14;
  const MASK_BLUR_PX = 5;
  // The selfie model looks at a 256 x 256 picture: frames handed to the CPU delegate are shrunk
  // to that first, so the library uploads and converts a quarter of the pixels.
  const MODEL_INPUT_PX = 256;
  // The blurred room is drawn at a quarter of the video's size and stretched back: a 14-pixel
  // blur keeps no detail a quarter-size copy loses, and it costs a sixteenth of the pixels.
  const BLUR_SCALE = 0.25;
  const JPEG_QUALITY = 0.85;
  const PENDING_FILL = '#1a1a2e';
  const CANCEL_GRACE_MS = 1000;
  const MODEL_FAILED = 'Background effect unavailable (model failed to load).';
  const PICTURE_FAILED = 'Background picture could not be loaded.';

  // The library's files, relative to this script: the vendor folder sits at the app's root.
  const scriptUrl = (doc && doc.currentScript && doc.currentScript.src) || (global.location && global.location.href) || '';
  function assetUrl(relative) {
    try {
      return new global.URL(`../vendor/@mediapipe/tasks-vision/${relative}`, scriptUrl).href;
    } catch (err) {
      return `vendor/@mediapipe/tasks-vision/${relative}`;
    }
  }

  // ---------------------------------------------------------------------------------------
  // Pure rules

  // The centred part of a videoW x videoH source that fills a boxW x boxH box without
  // distortion: a wider source loses its sides, a taller one its top and bottom.
  function coverSourceRect(videoW, videoH, boxW, boxH) {
    if (!(videoW >= 1 && videoH >= 1 && boxW >= 1 && boxH >= 1)) return null;
    const box = boxW / boxH;
    if (videoW / videoH > box) {
      const sw = videoH * box;
      return { sx: (videoW - sw) / 2, sy: 0, sw, sh: videoH };
    }
    const sh = videoW / box;
    return { sx: 0, sy: (videoH - sh) / 2, sw: videoW, sh };
  }

  function downscaleDimensions(nw, nh, maxW) {
    if (!(nw > 0 && nh > 0)) return { w: 0, h: 0 };
    if (nw <= maxW) return { w: nw, h: nh };
    return { w: maxW, h: Math.round((nh * maxW) / nw) };
  }

  // WebGL drawn by the CPU (a machine without a GPU) runs the model slower than the
  // WebAssembly delegate does, and its mask has to be read back out of the GL.
  function softwareRenderer(name) {
    return typeof name === 'string' && /llvmpipe|softpipe|lavapipe|swiftshader|software/i.test(name);
  }

  // The delegates to try, in order: the GPU first unless WebGL is itself drawn by the CPU.
  function delegateOrder(rendererName) {
    return softwareRenderer(rendererName) ? ['CPU', 'GPU'] : ['GPU', 'CPU'];
  }

  // Whether this frame runs the segmenter or reuses the last mask. `missed` is how many camera
  // frames went by unseen since the previous one (null when the browser does not say). Once
  // the loop falls behind the camera it segments every other frame, never two reuses in a row.
  function segmentsThisFrame({ hasMask, reusedLast, missed }) {
    if (!hasMask || reusedLast) return true;
    return !(missed > 0);
  }

  function validMode(mode) {
    return MODES.includes(mode) ? mode : 'none';
  }

  // ---------------------------------------------------------------------------------------
  // Settings

  function readSetting(key) {
    try {
      return global.localStorage ? global.localStorage.getItem(key) : null;
    } catch (err) {
      return null;
    }
  }

  function writeSetting(key, value) {
    try {
      if (!global.localStorage) return;
      if (value === null) global.localStorage.removeItem(key);
      else global.localStorage.setItem(key, value);
    } catch (err) {
      console.error('[camera-background] setting not saved', err);
    }
  }

  const storedPicture = readSetting(PICTURE_KEY);
  const bg = {
    mode: validMode(readSetting(MODE_KEY)),
    picture: typeof storedPicture === 'string' && storedPicture.startsWith('data:image/') ? storedPicture : null,
    pictureImg: null,
    video: null,
    canvas: null,
    running: false,
    loopToken: 0,
    segmenter: null,
    delegate: null,
    hasMask: false,
    composited: false,
    maskFor: '',
    reusedMask: false,
    loading: null,
    unavailable: false,
    onFail: null,
    onChange: null,
    pendingFailures: [],
    scratch: null,
  };
  if (!bg.picture && storedPicture !== null) writeSetting(PICTURE_KEY, null);
  if (bg.mode === 'picture' && !bg.picture) bg.mode = 'blur';

  function report(message) {
    if (typeof bg.onFail === 'function') {
      try {
        bg.onFail(message);
      } catch (err) {
        console.error('[camera-background] failure callback', err);
      }
    } else {
      bg.pendingFailures.push(message);
    }
  }

  function changed() {
    if (typeof bg.onChange !== 'function') return;
    try {
      bg.onChange();
    } catch (err) {
      console.error('[camera-background] change callback', err);
    }
  }

  // ---------------------------------------------------------------------------------------
  // The picture

  function decodeImage(src) {
    return new Promise((resolve, reject) => {
      const img = new global.Image();
      img.onload = () => ((img.naturalWidth || img.width) > 0 ? resolve(img) : reject(new Error('empty picture')));
      img.onerror = () => reject(new Error('picture did not decode'));
      img.src = src;
    });
  }

  function forgetPicture() {
    bg.picture = null;
    bg.pictureImg = null;
    writeSetting(PICTURE_KEY, null);
    if (bg.mode === 'picture') {
      bg.mode = 'blur';
      writeSetting(MODE_KEY, 'blur');
    }
    report(PICTURE_FAILED);
    changed();
  }

  function decodePicture() {
    const src = bg.picture;
    if (!src) return Promise.resolve(false);
    bg.pictureImg = null;
    return decodeImage(src).then((img) => {
      if (bg.picture === src) bg.pictureImg = img;
      return true;
    }, () => {
      if (bg.picture === src) forgetPicture();
      return false;
    });
  }

  function pickFile() {
    return new Promise((resolve) => {
      const input = doc.createElement('input');
      input.type = 'file';
      input.accept = 'image/*';
      input.hidden = true;
      let settled = false;
      const done = (file) => {
        if (settled) return;
        settled = true;
        input.remove();
        resolve(file || null);
      };
      input.addEventListener('change', () => done(input.files && input.files[0]));
      input.addEventListener('cancel', () => done(null));
      // This engine tells no one when the dialog is cancelled; the window gets its focus back
      // then, and a chosen file's change event follows that focus closely.
      global.addEventListener('focus', () => {
        global.setTimeout(() => { if (!(input.files && input.files.length)) done(null); }, CANCEL_GRACE_MS);
      }, { once: true });
      doc.body.appendChild(input);
      input.click();
    });
  }

  function readAsDataUrl(file) {
    return new Promise((resolve, reject) => {
      const reader = new global.FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(file);
    });
  }

  async function choosePicture() {
    const file = await pickFile();
    if (!file) return false;
    let img;
    try {
      img = await decodeImage(await readAsDataUrl(file));
    } catch (err) {
      console.error('[camera-background] picture not read', err);
      return false;
    }
    const size = downscaleDimensions(img.naturalWidth || img.width, img.naturalHeight || img.height, MAX_PICTURE_W);
    if (!size.w || !size.h) return false;
    const canvas = doc.createElement('canvas');
    canvas.width = size.w;
    canvas.height = size.h;
    const ctx = canvas.getContext('2d');
    if (!ctx) return false;
    ctx.drawImage(img, 0, 0, size.w, size.h);
    const jpeg = canvas.toDataURL('image/jpeg', JPEG_QUALITY);
    bg.picture = jpeg;
    writeSetting(PICTURE_KEY, jpeg);
    decodePicture();
    setMode('picture');
    return true;
  }

  // ---------------------------------------------------------------------------------------
  // The segmenter

  // The name of the renderer behind the page's WebGL, or '' when it does not say.
  function webglRenderer() {
    try {
      const gl = doc.createElement('canvas').getContext('webgl');
      const info = gl && gl.getExtension('WEBGL_debug_renderer_info');
      const name = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : '';
      const lose = gl && gl.getExtension('WEBGL_lose_context');
      if (lose) lose.loseContext();
      return typeof name === 'string' ? name : '';
    } catch (err) {
      return '';
    }
  }

  async function createSegmenter() {
    const importer = typeof api._importer === 'function' ? api._importer : (url) => import(url);
    const vision = await importer(assetUrl('vision_bundle.mjs'));
    const files = await vision.FilesetResolver.forVisionTasks(assetUrl('wasm'));
    const options = (delegate) => ({
      baseOptions: { modelAssetPath: assetUrl('selfie_segmenter.tflite'), delegate },
      runningMode: 'VIDEO',
      outputConfidenceMasks: true,
      outputCategoryMask: false,
    });
    const [first, second] = delegateOrder(webglRenderer());
    try {
      bg.delegate = first;
      return await vision.ImageSegmenter.createFromOptions(files, options(first));
    } catch (err) {
      // A blocked driver, a virtual display or a delegate the library cannot start here: the
      // other one is tried once.
      console.warn(`[camera-background] ${first} segmenter failed, trying the ${second}`, err);
      bg.delegate = second;
      return vision.ImageSegmenter.createFromOptions(files, options(second));
    }
  }

  function loadFailed(err) {
    bg.unavailable = true;
    console.error('[camera-background] segmenter load failed', err);
    stopLoop();
    bg.mode = 'none';
    writeSetting(MODE_KEY, 'none');
    report(MODEL_FAILED);
    changed();
  }

  // Resolves true when the segmenter is ready; one load is shared by every caller.
  function loadSegmenter() {
    if (bg.segmenter) return Promise.resolve(true);
    if (bg.unavailable) {
      loadFailed(new Error('the segmenter failed to load before'));
      return Promise.resolve(false);
    }
    if (!bg.loading) {
      bg.loading = createSegmenter().then((segmenter) => {
        bg.segmenter = segmenter;
        return true;
      }, (err) => {
        loadFailed(err);
        return false;
      }).finally(() => { bg.loading = null; });
    }
    return bg.loading;
  }

  // ---------------------------------------------------------------------------------------
  // Compositing

  function scratchCanvases() {
    if (!bg.scratch) {
      const make = () => doc.createElement('canvas');
      bg.scratch = { mask: make(), soft: make(), blur: make(), input: make(), maskImage: null };
    }
    return bg.scratch;
  }

  function fitCanvas(canvas, w, h) {
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
  }

  // The model's mask as alpha only (each value clamped to 0..1, scaled to 0..255, truncated),
  // softened in the soft canvas. That canvas keeps the video's shape at no more pixels than
  // the mask has (the softening scaled with it) and is stretched to the video when used.
  function drawMask(s, mask, w, h) {
    const mw = mask.width;
    const mh = mask.height;
    fitCanvas(s.mask, mw, mh);
    const ctx = s.mask.getContext('2d');
    if (!s.maskImage || s.maskImage.width !== mw || s.maskImage.height !== mh) s.maskImage = ctx.createImageData(mw, mh);
    const values = mask.getAsFloat32Array();
    const px = s.maskImage.data;
    const n = Math.min(values.length, px.length >> 2);
    for (let i = 0; i < n; i += 1) {
      const v = values[i] < 0 ? 0 : values[i] > 1 ? 1 : values[i];
      px[i * 4 + 3] = Math.trunc(v * 255);
    }
    ctx.putImageData(s.maskImage, 0, 0);
    const scale = Math.min(1, Math.max(mw / w, mh / h));
    const sw = Math.max(1, Math.round(w * scale));
    const sh = Math.max(1, Math.round(h * scale));
    fitCanvas(s.soft, sw, sh);
    const sctx = s.soft.getContext('2d');
    sctx.clearRect(0, 0, sw, sh);
    sctx.filter = `blur(${MASK_BLUR_PX * scale}px)`;
    sctx.drawImage(s.mask, 0, 0, sw, sh);
    sctx.filter = 'none';
  }

  // What the segmenter is shown: the video itself on the GPU, a copy at the model's own input
  // size on the CPU (the mask comes back at that size and is stretched like any other).
  function segmenterInput(s, video, w, h) {
    if (bg.delegate !== 'CPU') return video;
    fitCanvas(s.input, MODEL_INPUT_PX, MODEL_INPUT_PX);
    s.input.getContext('2d').drawImage(video, 0, 0, w, h, 0, 0, MODEL_INPUT_PX, MODEL_INPUT_PX);
    return s.input;
  }

  // Segments the frame into the soft mask; false when there is no mask to use.
  function segmentFrame(s, video, w, h) {
    let result;
    try {
      result = bg.segmenter.segmentForVideo(segmenterInput(s, video, w, h), global.performance.now());
    } catch (err) {
      console.error('[camera-background] segment failed', err);
      return false;
    }
    try {
      const mask = result && result.confidenceMasks && result.confidenceMasks[0];
      if (!mask) return false;
      drawMask(s, mask, w, h);
      return true;
    } finally {
      if (result && typeof result.close === 'function') result.close();
    }
  }

  // `missed`: camera frames that went by since the previous call, when the browser says.
  function compositeFrame(missed = null) {
    const video = bg.video;
    const out = bg.canvas;
    if (!bg.running || !video || !out || !bg.segmenter) return;
    const w = video.videoWidth;
    const h = video.videoHeight;
    if (!(w >= 2 && h >= 2)) return;
    const s = scratchCanvases();
    if (bg.maskFor !== `${w}x${h}`) bg.hasMask = false;
    fitCanvas(out, w, h);
    if (segmentsThisFrame({ hasMask: bg.hasMask, reusedLast: bg.reusedMask, missed })) {
      if (!segmentFrame(s, video, w, h)) return;
      bg.hasMask = true;
      bg.maskFor = `${w}x${h}`;
      bg.reusedMask = false;
    } else {
      bg.reusedMask = true;
    }
    // The camera frame is drawn once, into the output: the blurred room is taken from it, the
    // soft mask keeps the person, and the background goes in behind.
    const octx = out.getContext('2d');
    octx.globalCompositeOperation = 'source-over';
    octx.drawImage(video, 0, 0, w, h);
    let behind = null;
    if (bg.mode === 'blur') {
      const bw = Math.max(1, Math.round(w * BLUR_SCALE));
      const bh = Math.max(1, Math.round(h * BLUR_SCALE));
      fitCanvas(s.blur, bw, bh);
      const bctx = s.blur.getContext('2d');
      // Enlarged by twice the blur on every side so the blurred edges are not darkened.
      const growX = BACKGROUND_BLUR_PX * 2 * (bw / w);
      const growY = BACKGROUND_BLUR_PX * 2 * (bh / h);
      bctx.filter = `blur(${BACKGROUND_BLUR_PX * (bw / w)}px)`;
      bctx.drawImage(out, -growX, -growY, bw + growX * 2, bh + growY * 2);
      bctx.filter = 'none';
      behind = () => octx.drawImage(s.blur, 0, 0, w, h);
    } else {
      const img = bg.pictureImg;
      const rect = img && coverSourceRect(img.naturalWidth || img.width, img.naturalHeight || img.height, w, h);
      behind = rect
        ? () => octx.drawImage(img, rect.sx, rect.sy, rect.sw, rect.sh, 0, 0, w, h)
        : () => { octx.fillStyle = PENDING_FILL; octx.fillRect(0, 0, w, h); };
    }
    octx.globalCompositeOperation = 'destination-in';
    octx.drawImage(s.soft, 0, 0, w, h);
    octx.globalCompositeOperation = 'destination-over';
    behind();
    octx.globalCompositeOperation = 'source-over';
    if (!bg.composited) {
      bg.composited = true;
      changed();
    }
  }

  function startLoop() {
    if (bg.running) return;
    bg.running = true;
    bg.hasMask = false;
    bg.reusedMask = false;
    const token = ++bg.loopToken;
    const video = bg.video;
    const perFrame = video && typeof video.requestVideoFrameCallback === 'function';
    let presented = null;
    const tick = (now, frame) => {
      if (!bg.running || bg.loopToken !== token) return;
      const count = frame && Number.isFinite(frame.presentedFrames) ? frame.presentedFrames : null;
      const missed = count !== null && presented !== null ? count - presented - 1 : null;
      presented = count;
      compositeFrame(missed);
      if (!bg.running || bg.loopToken !== token) return;
      if (perFrame && bg.video === video) video.requestVideoFrameCallback(tick);
      else global.requestAnimationFrame(tick);
    };
    if (perFrame) video.requestVideoFrameCallback(tick);
    else global.requestAnimationFrame(tick);
  }

  function stopLoop() {
    bg.running = false;
    bg.composited = false;
    bg.loopToken += 1;
  }

  async function startProcessing() {
    if (bg.mode === 'none' || !bg.video || !bg.canvas) return;
    const ready = await loadSegmenter();
    if (!ready || bg.mode === 'none' || !bg.video || !bg.canvas) return;
    startLoop();
    changed();
  }

  // ---------------------------------------------------------------------------------------
  // The interface

  function setMode(mode) {
    let next = validMode(mode);
    if (next === 'picture' && !bg.picture) next = 'blur';
    bg.mode = next;
    writeSetting(MODE_KEY, next);
    if (next === 'none') stopLoop();
    else if (bg.video && bg.canvas) startProcessing();
    changed();
    return bg.mode;
  }

  // _importer: how the library's bundle is imported (tests hand in a stand-in).
  const api = {
    _importer: null,
    start(video, canvas) {
      bg.video = video || null;
      bg.canvas = canvas || null;
      if (bg.mode !== 'none') startProcessing();
    },
    stop() {
      stopLoop();
      bg.video = null;
      bg.canvas = null;
    },
    setMode,
    getMode: () => bg.mode,
    hasPicture: () => Boolean(bg.picture),
    isActive: () => bg.mode !== 'none' && bg.running,
    // True once the running loop has composited a frame into the output canvas.
    hasFrame: () => bg.running && bg.composited,
    choosePicture,
    setOnFail(callback) {
      bg.onFail = typeof callback === 'function' ? callback : null;
      if (bg.onFail) bg.pendingFailures.splice(0).forEach(report);
    },
    setOnChange(callback) {
      bg.onChange = typeof callback === 'function' ? callback : null;
    },
  };
  C.cameraBackground = api;

  C.cameraBackgroundHelpers = { coverSourceRect, downscaleDimensions, delegateOrder, segmentsThisFrame };

  if (bg.picture) decodePicture();

  if (typeof module !== 'undefined' && module.exports) module.exports = C.cameraBackgroundHelpers;
})(window.Vantrel, window);
