/*
 * Video recorder: films the program's window while video mode is on, cropped to the video-mode
 * frame (1080 x 1920) or the whole window at native size ("full"), paints the camera window's
 * picture where it shows, mixes in the narrator's microphone, encodes WebM and saves the take
 * through the save dialog. On Linux the display capture films the whole screen: the host tells
 * where the main view sits on it (mainViewScreenRect, physical pixels) and that rectangle is
 * cut out first. While a take runs, colour inputs and drop-down lists open look-alike pickers
 * drawn in the page (C.recordPopups), so they appear in the take.
 * Registers C.videoRecorder and C.recordPopups. Uses C.videoMode, C.cameraBackgroundHelpers, C.openCameraWindow (through
 * the "openCameraWindow" action), C.cameraPreview, C.state.selectedAudioDeviceId, C.showToast,
 * C.api.showSaveDialog / writeFile / mainViewScreenRect, looked up when used.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const OUT_W = 1080;
  const OUT_H = 1920;
  const FPS = 30;
  const VIDEO_MBPS_DEFAULT = 1.5;
  const VIDEO_MBPS_MIN = 0.5;
  const VIDEO_MBPS_MAX = 12;
  const MBPS_KEY = 'vantrel.videoMode.videoBitsPerSecond';
  const SLICE_MS = 200;
  const TIMER_MS = 500;
  const WATCHDOG_MS = 4000;
  const B64_CHUNK = 32768;
  const TAG = '[video-recorder]';

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function clampVideoMbps(raw) {
    const n = typeof raw === 'number' ? raw : (typeof raw === 'string' && raw.trim() !== '' ? Number(raw) : NaN);
    if (!Number.isFinite(n)) return VIDEO_MBPS_DEFAULT;
    return Math.round(Math.max(VIDEO_MBPS_MIN, Math.min(VIDEO_MBPS_MAX, n)) * 10) / 10;
  }

  function mimeCandidates(withAudio) {
    return withAudio
      ? ['video/webm;codecs=vp9,opus', 'video/webm;codecs=vp8,opus', 'video/webm']
      : ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm', 'video/mp4;codecs=avc1', 'video/mp4'];
  }

  // The capture pixels of the safe rectangle (viewport pixels). `area` ({x, y, width, height}
  // in capture pixels) is where the view sits inside a capture of the whole screen: the crop
  // is made within it and moved by its corner.
  function computeCropRect(srcW, srcH, safe, viewW, viewH, area) {
    if (area && area.width >= 1 && area.height >= 1) {
      const inner = computeCropRect(area.width, area.height, safe, viewW, viewH);
      return { sx: inner.sx + Math.round(area.x || 0), sy: inner.sy + Math.round(area.y || 0), sw: inner.sw, sh: inner.sh };
    }
    const vw = viewW > 0 ? viewW : srcW;
    const vh = viewH > 0 ? viewH : srcH;
    const whole = { sx: 0, sy: 0, sw: srcW, sh: srcH };
    if (!safe || !(safe.width >= 1) || !(safe.height >= 1)) return whole;
    if (safe.left === 0 && safe.top === 0
      && Math.round(safe.width) >= vw - 2 && Math.round(safe.height) >= vh - 2) return whole;
    const scaleX = srcW / vw;
    const scaleY = srcH / vh;
    const sx = Math.max(0, Math.round(safe.left * scaleX));
    const sy = Math.max(0, Math.round(safe.top * scaleY));
    let sw = Math.min(srcW - sx, Math.round(safe.width * scaleX));
    let sh = Math.min(srcH - sy, Math.round(safe.height * scaleY));
    if (sw < 1) sw = srcW;
    if (sh < 1) sh = srcH;
    return { sx, sy, sw, sh };
  }

  // The part of a picture that covers a box, centred: the camera window's own rule.
  const coverSourceRect = (videoW, videoH, boxW, boxH) => C.cameraBackgroundHelpers.coverSourceRect(videoW, videoH, boxW, boxH);

  function faceDestRect(cssRect, srcW, srcH, viewW, viewH, crop, outW, outH) {
    if (!cssRect || !crop || !(crop.sw > 0) || !(crop.sh > 0)) return null;
    const vw = viewW > 0 ? viewW : srcW;
    const vh = viewH > 0 ? viewH : srcH;
    const scaleX = srcW / vw;
    const scaleY = srcH / vh;
    const x = cssRect.left * scaleX;
    const y = cssRect.top * scaleY;
    return {
      dx: ((x - crop.sx) / crop.sw) * outW,
      dy: ((y - crop.sy) / crop.sh) * outH,
      dw: ((cssRect.width * scaleX) / crop.sw) * outW,
      dh: ((cssRect.height * scaleY) / crop.sh) * outH,
    };
  }

  function getVideoMbps() {
    try {
      const v = global.localStorage.getItem(MBPS_KEY);
      return v === null ? VIDEO_MBPS_DEFAULT : clampVideoMbps(v);
    } catch (err) {
      return VIDEO_MBPS_DEFAULT;
    }
  }

  function setVideoMbps(mbps) {
    const v = clampVideoMbps(mbps);
    try {
      global.localStorage.setItem(MBPS_KEY, String(v));
    } catch (err) {
      console.warn(`${TAG} could not save the bit rate:`, err);
    }
    return v;
  }

  const videoBitsPerSecond = () => Math.round(getVideoMbps() * 1000000);

  // Base64 of a byte array. The bytes become characters in slices (one conversion call per
  // slice stays within the engine's argument limits), then are encoded in one go: encoding
  // slice by slice would put padding in the middle whenever a slice is not a multiple of 3.
  function bytesToBase64(bytes) {
    const parts = [];
    for (let i = 0; i < bytes.length; i += B64_CHUNK) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + B64_CHUNK)));
    }
    return global.btoa(parts.join(''));
  }

  // ---------------------------------------------------------------------------------------
  // State

  const rec = {
    recording: false,
    arming: false,
    display: null,
    mic: null,
    encoder: null,
    chunks: [],
    canvas: null,
    ctx: null,
    video: null,
    startedAt: 0,
    mode: '9x16',
    area: null,
    raf: 0,
    timer: 0,
    ui: null,
    loop: { frames: 0, ms: 0 },
  };

  const toast = (msg, type) => { if (typeof C.showToast === 'function') C.showToast(msg, { type }); };
  const vmode = () => (C.videoMode && typeof C.videoMode.isActive === 'function' ? C.videoMode : null);
  const liveTracks = (stream) => (stream && typeof stream.getTracks === 'function' ? stream.getTracks() : []);

  function ensureSurfaces() {
    if (!rec.canvas) {
      rec.canvas = doc.createElement('canvas');
      rec.canvas.width = OUT_W;
      rec.canvas.height = OUT_H;
      rec.ctx = rec.canvas.getContext('2d');
    }
    if (!rec.video) {
      // Kept out of the document: a muted video placed off screen is paused by the engine,
      // while one in no document plays its stream.
      const v = doc.createElement('video');
      v.muted = true;
      v.playsInline = true;
      rec.video = v;
    }
  }

  function releaseCapture() {
    liveTracks(rec.display).forEach((t) => t.stop());
    liveTracks(rec.mic).forEach((t) => t.stop());
    rec.display = null;
    rec.mic = null;
    if (rec.video) {
      try { rec.video.pause(); } catch (err) { /* not playing */ }
      rec.video.srcObject = null;
    }
    rec.area = null;
    if (!rec.recording && rec.canvas) {
      rec.canvas.width = OUT_W;
      rec.canvas.height = OUT_H;
    }
  }

  // Where the main view sits inside the screen capture, in capture pixels; null when the
  // capture holds the view alone or the host cannot tell.
  async function viewAreaOnCapture() {
    const api = C.api;
    if (!api || typeof api.mainViewScreenRect !== 'function') return null;
    try {
      const r = await api.mainViewScreenRect();
      if (!r || !(r.width >= 1) || !(r.height >= 1)) return null;
      const vw = rec.video.videoWidth;
      const vh = rec.video.videoHeight;
      // A capture the size of the view is the view itself (a window capture).
      if (Math.abs(vw - r.width) <= 2 && Math.abs(vh - r.height) <= 2) return null;
      const x = Math.max(0, Math.min(vw - 1, r.x));
      const y = Math.max(0, Math.min(vh - 1, r.y));
      return { x, y, width: Math.min(r.width, vw - x), height: Math.min(r.height, vh - y) };
    } catch (err) {
      console.warn(`${TAG} view rectangle unavailable:`, err);
      return null;
    }
  }

  // ---------------------------------------------------------------------------------------
  // Controls

  function mountControls(host) {
    if (!host) return;
    if (rec.ui && rec.ui.host === host && host.contains(rec.ui.root)) {
      syncFrameModeUI();
      return;
    }
    const root = doc.createElement('div');
    root.className = 'vx-rec-controls';
    const group = doc.createElement('div');
    group.className = 'vx-rec-frame-group';
    group.setAttribute('role', 'group');
    group.setAttribute('aria-label', 'Recording frame');
    const frameBtn = (label, mode, title) => {
      const b = doc.createElement('button');
      b.type = 'button';
      b.textContent = label;
      b.dataset.mode = mode;
      if (title) b.title = title;
      b.addEventListener('click', () => {
        const vm = vmode();
        if (vm && !rec.recording) vm.setFrameMode(mode);
        syncFrameModeUI();
      });
      group.appendChild(b);
      return b;
    };
    const b916 = frameBtn('9:16', '9x16');
    const bFull = frameBtn('Full', 'full', 'Record the whole Vantrel window at native size');
    const mbps = doc.createElement('input');
    mbps.type = 'number';
    mbps.className = 'vx-rec-mbps';
    mbps.min = String(VIDEO_MBPS_MIN);
    mbps.max = String(VIDEO_MBPS_MAX);
    mbps.step = '0.1';
    mbps.value = String(getVideoMbps());
    mbps.title = 'Video encode target (Mb/s). Lower = smaller file; 2.5 matches the old browser default.';
    mbps.addEventListener('change', () => { mbps.value = String(setVideoMbps(mbps.value)); });
    const unit = doc.createElement('span');
    unit.textContent = 'Mb/s';
    const button = doc.createElement('button');
    button.type = 'button';
    button.className = 'vx-rec-button';
    button.textContent = 'Record';
    button.addEventListener('click', () => toggle());
    const timer = doc.createElement('span');
    timer.className = 'vx-rec-timer';
    timer.textContent = '0:00';
    root.append(group, mbps, unit, button, timer);
    host.appendChild(root);
    rec.ui = { host, root, b916, bFull, mbps, button, timer };
    syncFrameModeUI();
  }

  function syncFrameModeUI() {
    const ui = rec.ui;
    if (!ui) return;
    const vm = vmode();
    const mode = rec.recording ? rec.mode : (vm ? vm.getFrameMode() : '9x16');
    ui.b916.classList.toggle('active', mode === '9x16');
    ui.bFull.classList.toggle('active', mode === 'full');
    [ui.b916, ui.bFull, ui.mbps].forEach((el) => { el.disabled = rec.recording; });
    ui.button.textContent = rec.recording ? 'Stop' : 'Record';
    ui.button.classList.toggle('recording', rec.recording);
  }

  function timerText(ms) {
    const s = Math.max(0, Math.floor(ms / 1000));
    return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
  }

  // ---------------------------------------------------------------------------------------
  // Frame loop

  function drawFrame() {
    if (!rec.recording) return;
    rec.raf = global.requestAnimationFrame(drawFrame);
    const began = global.performance.now();
    try {
      paintFrame();
    } finally {
      rec.loop.frames += 1;
      rec.loop.ms += global.performance.now() - began;
    }
  }

  function paintFrame() {
    const v = rec.video;
    const viewW = global.innerWidth || 0;
    const viewH = global.innerHeight || 0;
    const area = rec.area;
    const capW = area ? area.width : (v.videoWidth || viewW);
    const capH = area ? area.height : (v.videoHeight || viewH);
    const vm = vmode();
    const safe = rec.mode === 'full' || !vm ? null : vm.getSafeRect();
    const crop = computeCropRect(capW, capH, safe, viewW, viewH);
    const ctx = rec.ctx;
    const out = rec.canvas;
    try {
      ctx.drawImage(v, crop.sx + (area ? area.x : 0), crop.sy + (area ? area.y : 0), crop.sw, crop.sh, 0, 0, out.width, out.height);
    } catch (err) {
      return; // no frame yet
    }
    const face = typeof C.cameraPreview === 'function' ? C.cameraPreview() : null;
    if (!face || !face.video) return;
    const fw = face.video.videoWidth || face.video.width || 0;
    const fh = face.video.videoHeight || face.video.height || 0;
    if (!(fw > 0 && fh > 0)) return;
    const dest = faceDestRect(face.rect, capW, capH, viewW, viewH, crop, out.width, out.height);
    if (!dest || !(dest.dw > 0 && dest.dh > 0)) return;
    if (dest.dx >= out.width || dest.dy >= out.height || dest.dx + dest.dw <= 0 || dest.dy + dest.dh <= 0) return;
    const src = coverSourceRect(fw, fh, face.rect.width, face.rect.height);
    if (!src) return;
    try {
      ctx.save();
      if (face.mirrored) {
        ctx.translate(dest.dx + dest.dw, dest.dy);
        ctx.scale(-1, 1);
        ctx.drawImage(face.video, src.sx, src.sy, src.sw, src.sh, 0, 0, dest.dw, dest.dh);
      } else {
        ctx.drawImage(face.video, src.sx, src.sy, src.sw, src.sh, dest.dx, dest.dy, dest.dw, dest.dh);
      }
    } catch (err) {
      // the camera has no frame yet
    } finally {
      ctx.restore();
    }
  }

  // ---------------------------------------------------------------------------------------
  // Start and stop

  async function openMicrophone() {
    const md = global.navigator.mediaDevices;
    try {
      const id = C.state && C.state.selectedAudioDeviceId;
      const stream = await md.getUserMedia({ audio: id ? { deviceId: { exact: id } } : true, video: false });
      if (liveTracks(stream).some((t) => t.readyState === 'live')) return stream;
      liveTracks(stream).forEach((t) => t.stop());
    } catch (err) {
      // reported below
    }
    console.warn(`${TAG} microphone unavailable`);
    return null;
  }

  function waitForSize(v) {
    if (v.videoWidth > 0) return Promise.resolve();
    return new Promise((resolve) => {
      const done = () => { v.removeEventListener('loadedmetadata', done); resolve(); };
      v.addEventListener('loadedmetadata', done);
      global.setTimeout(done, 500);
    });
  }

  async function start() {
    if (rec.recording || rec.arming) return false;
    const vm = vmode();
    if (!vm || !vm.isActive()) {
      toast('Turn on Video Mode first', 'warning');
      return false;
    }
    const md = global.navigator.mediaDevices;
    if (!md || typeof md.getDisplayMedia !== 'function') {
      toast('Screen capture not available', 'error');
      return false;
    }
    rec.arming = true;
    let display = null;
    try {
      if (typeof C.runAction === 'function' && typeof C.cameraPreview !== 'function') C.runAction('openCameraWindow');
      else if (typeof C.openCameraWindow === 'function') C.openCameraWindow();
      ensureSurfaces();
      try {
        display = await md.getDisplayMedia({ video: { frameRate: FPS }, audio: false });
      } catch (err) {
        toast(err ? 'Capture failed' : 'Capture cancelled', err ? 'warning' : 'info');
        return false;
      }
      if (!display) {
        toast('Capture cancelled', 'info');
        return false;
      }
      rec.display = display;
      const v = rec.video;
      v.srcObject = display;
      try { await v.play(); } catch (err) { /* plays once data arrives */ }
      await waitForSize(v);
      rec.area = await viewAreaOnCapture();
      rec.mode = vm.getFrameMode() === 'full' ? 'full' : '9x16';
      if (rec.mode === 'full') {
        rec.canvas.width = rec.area ? rec.area.width : (v.videoWidth || global.innerWidth);
        rec.canvas.height = rec.area ? rec.area.height : (v.videoHeight || global.innerHeight);
      } else {
        rec.canvas.width = OUT_W;
        rec.canvas.height = OUT_H;
      }
      rec.mic = await openMicrophone();
      if (!vm.isActive() || rec.display !== display) throw new Error('video mode left during the start');
      const MR = global.MediaRecorder;
      const type = MR && typeof MR.isTypeSupported === 'function'
        ? mimeCandidates(Boolean(rec.mic)).find((t) => MR.isTypeSupported(t)) : null;
      if (!type) {
        toast('MediaRecorder not supported', 'error');
        stop({ silent: true });
        return false;
      }
      const stream = rec.canvas.captureStream(FPS);
      liveTracks(rec.mic).filter((t) => t.kind === 'audio').forEach((t) => stream.addTrack(t));
      let encoder;
      try {
        encoder = new MR(stream, { mimeType: type, videoBitsPerSecond: videoBitsPerSecond() });
      } catch (err) {
        toast('MediaRecorder not supported', 'error');
        stop({ silent: true });
        return false;
      }
      rec.chunks = [];
      encoder.ondataavailable = (e) => { if (e.data && e.data.size > 0) rec.chunks.push(e.data); };
      encoder.start(SLICE_MS);
      rec.encoder = encoder;
      rec.recording = true;
      rec.startedAt = Date.now();
      syncFrameModeUI();
      if (rec.ui) rec.ui.timer.textContent = '0:00';
      rec.timer = global.setInterval(() => {
        if (rec.ui) rec.ui.timer.textContent = timerText(Date.now() - rec.startedAt);
      }, TIMER_MS);
      rec.loop = { frames: 0, ms: 0 };
      rec.raf = global.requestAnimationFrame(drawFrame);
      if (!rec.mic) toast('This take has no audio', 'warning');
      if (rec.mode === '9x16') toast('Drag the camera inside the green frame to keep the face in the take.', 'info');
      return true;
    } catch (err) {
      console.error(`${TAG} start failed`, err);
      toast('Capture failed', 'warning');
      if (rec.display === display || !rec.recording) stop({ silent: true });
      return false;
    } finally {
      rec.arming = false;
    }
  }

  function fail() {
    console.error(`${TAG} stop produced no video`);
    toast('Recording could not be saved', 'error');
  }

  function stop(opts) {
    const silent = Boolean(opts && opts.silent);
    rec.recording = false;
    popups.close();
    if (rec.raf) global.cancelAnimationFrame(rec.raf);
    rec.raf = 0;
    global.clearInterval(rec.timer);
    rec.timer = 0;
    const encoder = rec.encoder;
    rec.encoder = null;
    syncFrameModeUI();
    if (rec.ui && !silent) rec.ui.timer.textContent = '0:00';
    const mode = rec.mode;
    if (silent) {
      if (encoder && encoder.state !== 'inactive') {
        encoder.ondataavailable = null;
        encoder.onstop = null;
        try { encoder.stop(); } catch (err) { /* already stopped */ }
      }
      rec.chunks = [];
      releaseCapture();
      return Promise.resolve(false);
    }
    if (!encoder || encoder.state === 'inactive') {
      rec.chunks = [];
      releaseCapture();
      fail();
      return Promise.resolve(false);
    }
    return new Promise((resolve) => {
      let settled = false;
      let watchdog = 0;
      const finish = (blob) => {
        if (settled) return;
        settled = true;
        global.clearTimeout(watchdog);
        rec.chunks = [];
        releaseCapture();
        if (!blob || !blob.size) {
          fail();
          resolve(false);
          return;
        }
        saveTake(blob, mode).then(resolve, () => resolve(false));
      };
      encoder.onstop = () => finish(new global.Blob(rec.chunks, { type: encoder.mimeType || 'video/webm' }));
      encoder.onerror = () => finish(null);
      watchdog = global.setTimeout(() => finish(null), WATCHDOG_MS);
      try {
        encoder.stop();
      } catch (err) {
        finish(null);
      }
    });
  }

  function pickedPath(picked) {
    if (typeof picked === 'string') return picked || null;
    if (!picked || picked.canceled) return null;
    return typeof picked.filePath === 'string' ? picked.filePath : null;
  }

  async function saveTake(blob, mode) {
    const api = C.api;
    if (!api || typeof api.showSaveDialog !== 'function' || typeof api.writeFile !== 'function') {
      toast('Save dialog unavailable', 'error');
      return false;
    }
    const ext = /mp4/i.test(blob.type || '') ? 'mp4' : 'webm';
    const full = mode === 'full';
    try {
      const path = pickedPath(await api.showSaveDialog({
        title: full ? 'Save full-window recording' : 'Save vertical recording',
        defaultPath: `${full ? 'vantrel-full' : 'vantrel-short'}.${ext}`,
        filters: [{ name: 'Video', extensions: [ext] }],
      }));
      if (!path) return false;
      const bytes = new Uint8Array(await blob.arrayBuffer());
      await api.writeFile(path, bytesToBase64(bytes), 'base64');
      toast('Recording saved', 'info');
      return true;
    } catch (err) {
      toast(`Save failed: ${err && err.message ? err.message : String(err)}`, 'error');
      return false;
    }
  }

  function toggle() {
    return rec.recording ? stop() : start();
  }

  // ---------------------------------------------------------------------------------------
  // In-page pickers

  const HEX = /^#[0-9a-f]{6}$/i;

  function hexToHsv(hex) {
    const n = parseInt(hex.slice(1), 16);
    const r = ((n >> 16) & 255) / 255;
    const g = ((n >> 8) & 255) / 255;
    const b = (n & 255) / 255;
    const max = Math.max(r, g, b);
    const d = max - Math.min(r, g, b);
    let h = 0;
    if (d) {
      if (max === r) h = ((g - b) / d) % 6;
      else if (max === g) h = (b - r) / d + 2;
      else h = (r - g) / d + 4;
      h *= 60;
      if (h < 0) h += 360;
    }
    return { h, s: max ? d / max : 0, v: max };
  }

  function hsvToHex(h, s, v) {
    const c = v * s;
    const hh = ((h % 360) + 360) % 360 / 60;
    const x = c * (1 - Math.abs((hh % 2) - 1));
    const rgb = hh < 1 ? [c, x, 0] : hh < 2 ? [x, c, 0] : hh < 3 ? [0, c, x]
      : hh < 4 ? [0, x, c] : hh < 5 ? [x, 0, c] : [c, 0, x];
    const m = v - c;
    return `#${rgb.map((ch) => Math.max(0, Math.min(255, Math.round((ch + m) * 255))).toString(16).padStart(2, '0')).join('')}`;
  }

  function fieldOf(target) {
    if (!target || target.nodeType !== 1 || !target.closest) return null;
    let el = target.closest('input[type="color"], select');
    if (!el) {
      const label = target.closest('label');
      if (label) el = label.control || label.querySelector('input[type="color"], select');
    }
    if (!el || el.disabled) return null;
    if (el.tagName === 'INPUT') {
      if (String(el.type).toLowerCase() !== 'color' || el.dataset.cadColorWired === '1') return null;
      return el;
    }
    if (el.tagName === 'SELECT') return !el.multiple && !(el.size > 1) ? el : null;
    return null;
  }

  const fire = (el, type) => el.dispatchEvent(new global.Event(type, { bubbles: true }));

  function placePopup(popup, field) {
    const vm = vmode();
    const safe = vm && vm.getFrameMode() !== 'full' ? vm.getSafeRect() : null;
    const b = safe && safe.width > 8 && safe.height > 8
      ? safe : { left: 0, top: 0, width: global.innerWidth, height: global.innerHeight };
    popup.style.maxHeight = `${Math.max(48, b.height - 12)}px`;
    const fr = field.getBoundingClientRect();
    const pr = popup.getBoundingClientRect();
    let top = fr.bottom + 6;
    if (top + pr.height > b.top + b.height - 4) top = fr.top - 6 - pr.height;
    let left = fr.left;
    left = Math.max(b.left + 4, Math.min(left, b.left + b.width - 4 - pr.width));
    top = Math.max(b.top + 4, Math.min(top, b.top + b.height - 4 - pr.height));
    popup.style.left = `${Math.round(left)}px`;
    popup.style.top = `${Math.round(top)}px`;
  }

  const popups = {
    open: null, // {el, field, commit()}
    close() {
      const p = popups.open;
      if (!p) return;
      popups.open = null;
      p.el.remove();
      if (p.commit) p.commit();
    },
  };

  function makeKnobArea(cls, onPos) {
    const area = doc.createElement('div');
    area.className = cls;
    const knob = doc.createElement('div');
    knob.className = 'vx-rec-knob';
    area.appendChild(knob);
    const at = (e) => {
      const r = area.getBoundingClientRect();
      const x = r.width ? Math.max(0, Math.min(1, (e.clientX - r.left) / r.width)) : 0;
      const y = r.height ? Math.max(0, Math.min(1, (e.clientY - r.top) / r.height)) : 0;
      onPos(x, y);
    };
    area.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      try { area.setPointerCapture(e.pointerId); } catch (err) { /* synthetic */ }
      at(e);
      const move = (ev) => at(ev);
      const up = () => {
        doc.removeEventListener('pointermove', move, true);
        doc.removeEventListener('pointerup', up, true);
        doc.removeEventListener('pointercancel', up, true);
      };
      doc.addEventListener('pointermove', move, true);
      doc.addEventListener('pointerup', up, true);
      doc.addEventListener('pointercancel', up, true);
    });
    return { area, knob };
  }

  function openColor(field) {
    const startValue = HEX.test(field.value) ? field.value.toLowerCase() : '#000000';
    let hsv = hexToHsv(startValue);
    let current = startValue;
    const el = doc.createElement('div');
    el.className = 'vx-rec-popup vx-rec-color';
    const sv = makeKnobArea('vx-rec-sv', (x, y) => { hsv = { h: hsv.h, s: x, v: 1 - y }; apply(); });
    const hue = makeKnobArea('vx-rec-hue', (x) => { hsv = { h: x * 360, s: hsv.s, v: hsv.v }; apply(); });
    el.append(sv.area, hue.area);
    function paint() {
      sv.area.style.setProperty('--vx-rec-hue', String(Math.round(hsv.h)));
      sv.knob.style.left = `${hsv.s * 100}%`;
      sv.knob.style.top = `${(1 - hsv.v) * 100}%`;
      hue.knob.style.left = `${(hsv.h / 360) * 100}%`;
    }
    function apply() {
      paint();
      const hex = hsvToHex(hsv.h, hsv.s, hsv.v);
      if (hex === current) return;
      current = hex;
      field.value = hex;
      fire(field, 'input');
    }
    paint();
    doc.body.appendChild(el);
    placePopup(el, field);
    popups.open = { el, field, commit: () => { if (current !== startValue) fire(field, 'change'); } };
    return el;
  }

  function openSelect(field) {
    const el = doc.createElement('div');
    el.className = 'vx-rec-popup vx-rec-select';
    el.setAttribute('role', 'listbox');
    let selectedRow = null;
    const addOption = (opt) => {
      const row = doc.createElement('div');
      row.className = 'vx-rec-opt';
      row.setAttribute('role', 'option');
      row.textContent = opt.text || opt.value;
      if (opt.style && opt.style.fontFamily) row.style.fontFamily = opt.style.fontFamily;
      if (opt.disabled) {
        row.classList.add('disabled');
        row.setAttribute('aria-disabled', 'true');
      }
      if (opt.selected) {
        row.classList.add('selected');
        selectedRow = row;
      }
      row.addEventListener('click', (e) => {
        e.preventDefault();
        if (opt.disabled) return;
        field.selectedIndex = opt.index;
        popups.open = null;
        el.remove();
        fire(field, 'input');
        fire(field, 'change');
      });
      el.appendChild(row);
    };
    Array.from(field.children).forEach((child) => {
      if (child.tagName === 'OPTGROUP') {
        const head = doc.createElement('div');
        head.className = 'vx-rec-optgroup';
        head.textContent = child.label;
        el.appendChild(head);
        Array.from(child.children).forEach((o) => { if (o.tagName === 'OPTION') addOption(o); });
      } else if (child.tagName === 'OPTION') {
        addOption(child);
      }
    });
    doc.body.appendChild(el);
    placePopup(el, field);
    if (selectedRow && selectedRow.offsetTop + selectedRow.offsetHeight > el.scrollTop + el.clientHeight) {
      el.scrollTop = selectedRow.offsetTop - 4;
    }
    popups.open = { el, field, commit: null };
    return el;
  }

  function openFor(field) {
    popups.close();
    return field.tagName === 'SELECT' ? openSelect(field) : openColor(field);
  }

  const insidePopup = (t) => Boolean(popups.open && t && t.nodeType === 1 && popups.open.el.contains(t));

  function onPointerDown(e) {
    if (!rec.recording) return;
    if (e.pointerType !== 'touch' && e.button !== 0) return;
    if (insidePopup(e.target)) return;
    const field = fieldOf(e.target);
    if (field) {
      e.preventDefault();
      e.stopPropagation();
      if (popups.open && popups.open.field === field) popups.close();
      else openFor(field);
      return;
    }
    popups.close();
  }

  function preventOnField(e) {
    if (!rec.recording || insidePopup(e.target)) return;
    if (fieldOf(e.target)) {
      e.preventDefault();
      e.stopPropagation();
    }
  }

  function onKeyDown(e) {
    if (popups.open) {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        popups.close();
      } else if (['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Enter', ' ', 'F4'].indexOf(e.key) >= 0) {
        e.preventDefault();
        e.stopPropagation();
      }
      return;
    }
    if (!rec.recording) return;
    if ([' ', 'Enter', 'F4', 'ArrowUp', 'ArrowDown'].indexOf(e.key) < 0) return;
    const field = fieldOf(e.target);
    if (!field) return;
    e.preventDefault();
    e.stopPropagation();
    openFor(field);
  }

  doc.addEventListener('pointerdown', onPointerDown, true);
  doc.addEventListener('mousedown', preventOnField, true);
  doc.addEventListener('click', preventOnField, true);
  doc.addEventListener('keydown', onKeyDown, true);
  doc.addEventListener('scroll', (e) => { if (popups.open && !insidePopup(e.target)) popups.close(); }, true);

  C.recordPopups = { close: () => popups.close(), isOpen: () => Boolean(popups.open), fieldOf, hexToHsv, hsvToHex };

  C.videoRecorder = {
    start,
    stop,
    toggle,
    isRecording: () => rec.recording,
    mountControls,
    syncFrameModeUI,
    computeCropRect,
    mimeCandidates,
    coverSourceRect,
    faceDestRect,
    clampVideoMbps,
    getVideoMbps,
    setVideoMbps,
    videoBitsPerSecond,
    bytesToBase64,
    VIDEO_MBPS_DEFAULT,
    VIDEO_MBPS_MIN,
    VIDEO_MBPS_MAX,
    // The frame loop's work in the current or last take, and the capture it draws from.
    loopStats: () => ({ frames: rec.loop.frames, ms: rec.loop.ms, capture: rec.video }),
  };

  // Video mode may have been turned on before this script ran.
  const vm = vmode();
  if (vm && vm.isActive() && typeof vm.controlsHost === 'function') mountControls(vm.controlsHost());
})(window.Vantrel, window);
