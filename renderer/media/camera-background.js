/*
 * Camera background: replaces the room behind the person in the camera window with a blurred
 * copy of the room or a chosen picture, frame by frame on the device. The person is found by
 * the selfie segmenter of the vision task library, whose bundle, WebAssembly and model are
 * served from the program's own vendor folder. Registers C.cameraBackground (start, stop,
 * setMode, getMode, hasPicture, isActive, choosePicture, setOnFail, setOnChange) and the pure
 * C.cameraBackgroundHelpers (coverSourceRect, downscaleDimensions).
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
    try {
      return await vision.ImageSegmenter.createFromOptions(files, options('GPU'));
    } catch (err) {
      // Without a usable GPU (a virtual display, a blocked driver) the CPU path still works.
      console.warn('[camera-background] GPU segmenter failed, trying the CPU', err);
      return vision.ImageSegmenter.createFromOptions(files, options('CPU'));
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
      bg.scratch = { mask: make(), soft: make(), person: make(), blur: make() };
    }
    return bg.scratch;
  }

  function fitCanvas(canvas, w, h) {
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
  }

  function drawMask(maskCanvas, mask) {
    const w = mask.width;
    const h = mask.height;
    fitCanvas(maskCanvas, w, h);
    const ctx = maskCanvas.getContext('2d');
    const values = mask.getAsFloat32Array();
    const image = ctx.createImageData(w, h);
    const px = image.data;
    for (let i = 0; i < values.length && i * 4 < px.length; i += 1) {
      const v = values[i] < 0 ? 0 : values[i] > 1 ? 1 : values[i];
      px[i * 4 + 3] = Math.trunc(v * 255);
    }
    ctx.putImageData(image, 0, 0);
  }

  function compositeFrame() {
    const video = bg.video;
    const out = bg.canvas;
    if (!bg.running || !video || !out || !bg.segmenter) return;
    const w = video.videoWidth;
    const h = video.videoHeight;
    if (!(w >= 2 && h >= 2)) return;
    const s = scratchCanvases();
    [s.soft, s.person, s.blur, out].forEach((c) => fitCanvas(c, w, h));
    let result;
    try {
      result = bg.segmenter.segmentForVideo(video, global.performance.now());
    } catch (err) {
      console.error('[camera-background] segment failed', err);
      return;
    }
    try {
      const mask = result && result.confidenceMasks && result.confidenceMasks[0];
      if (!mask) return;
      const octx = out.getContext('2d');
      if (bg.mode === 'blur') {
        const bctx = s.blur.getContext('2d');
        bctx.filter = `blur(${BACKGROUND_BLUR_PX}px)`;
        const grow = BACKGROUND_BLUR_PX * 2;
        bctx.drawImage(video, -grow, -grow, w + grow * 2, h + grow * 2);
        bctx.filter = 'none';
        octx.drawImage(s.blur, 0, 0);
      } else {
        const img = bg.pictureImg;
        const rect = img && coverSourceRect(img.naturalWidth || img.width, img.naturalHeight || img.height, w, h);
        if (rect) {
          octx.drawImage(img, rect.sx, rect.sy, rect.sw, rect.sh, 0, 0, w, h);
        } else {
          octx.fillStyle = PENDING_FILL;
          octx.fillRect(0, 0, w, h);
        }
      }
      drawMask(s.mask, mask);
      const sctx = s.soft.getContext('2d');
      sctx.clearRect(0, 0, w, h);
      sctx.filter = `blur(${MASK_BLUR_PX}px)`;
      sctx.drawImage(s.mask, 0, 0, w, h);
      sctx.filter = 'none';
      const pctx = s.person.getContext('2d');
      pctx.globalCompositeOperation = 'source-over';
      pctx.clearRect(0, 0, w, h);
      pctx.drawImage(video, 0, 0, w, h);
      pctx.globalCompositeOperation = 'destination-in';
      pctx.drawImage(s.soft, 0, 0);
      pctx.globalCompositeOperation = 'source-over';
      octx.drawImage(s.person, 0, 0);
    } finally {
      if (result && typeof result.close === 'function') result.close();
    }
  }

  function startLoop() {
    if (bg.running) return;
    bg.running = true;
    const token = ++bg.loopToken;
    const video = bg.video;
    const perFrame = video && typeof video.requestVideoFrameCallback === 'function';
    const tick = () => {
      if (!bg.running || bg.loopToken !== token) return;
      compositeFrame();
      if (!bg.running || bg.loopToken !== token) return;
      if (perFrame && bg.video === video) video.requestVideoFrameCallback(tick);
      else global.requestAnimationFrame(tick);
    };
    if (perFrame) video.requestVideoFrameCallback(tick);
    else global.requestAnimationFrame(tick);
  }

  function stopLoop() {
    bg.running = false;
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

  C.cameraBackgroundHelpers = { coverSourceRect, downscaleDimensions };

  if (bg.picture) decodePicture();

  if (typeof module !== 'undefined' && module.exports) module.exports = C.cameraBackgroundHelpers;
})(window.Vantrel, window);
