/*
 * Camera window: a floating webcam window over the page. Shows the live camera (mirrored by
 * default, "Flip Image" toggles it), the background effects of camera-background.js
 * ("Background": "None", "Blur room", "Picture", "Choose picture…"), places snapshots on the
 * page as image items in a column down the left ("Take Snapshot"), and can take a snapshot by
 * itself when the microphone hears a loud sound ("Audio Trigger: capture on sound").
 * Registers C.openCameraWindow, C.closeCameraWindow, C.cameraPreview (the element on screen,
 * its mirror and its box, for the video recorder to paint into its takes), the actions
 * "openCameraWindow" and "toggleCamera" (the toolbar button btn-camera), wraps C.clearPage
 * (the snapshot column starts again at the top), and exposes C._cameraWindow for tests.
 * Needs core.js, camera-background.js; looks up C.createPastedImage, C.setTool,
 * C.deselectAll, C.selectItem, C.placeFloatingCentered, C.dragByTitleBar,
 * C.state.selectedAudioDeviceId and the engine's media classes when used.
 *
 * Closing always lets go of the hardware: every camera and microphone track is stopped, and a
 * stream that arrives after the window closed is stopped at once.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TRIGGER_THRESHOLD = 0.15;
  const ANALYSER_SIZE = 512;
  const POLL_MS = 50;
  const COOLDOWN_MS = 1000;
  const COLUMN_X = 20;
  const COLUMN_Y = 10;
  const COLUMN_GAP = 10;
  const SNAPSHOT_W = 320;
  const SNAPSHOT_H = 240;
  const WINDOW_W = 320;
  const MESSAGE_MS = 4000;
  const MENU_GAP = 6;
  const MENU_MIN_LEFT = 8;
  const MODES = [['none', 'None'], ['blur', 'Blur room'], ['picture', 'Picture']];

  const fn = (name) => typeof C[name] === 'function';

  const cam = {
    win: null,
    ui: null,
    stream: null,
    starting: null,
    snapshotCount: 0,
    isMirrored: true,
    endDrag: null,
    menu: null,
    messageTimer: null,
    trigger: null,
  };

  const container = () => (C.dom && C.dom.container) || doc.getElementById('canvas-container');
  const cameraButton = () => doc.getElementById('btn-camera');
  const media = () => (global.navigator && global.navigator.mediaDevices) || null;
  const background = () => C.cameraBackground || null;

  function stopTracks(stream) {
    if (stream && typeof stream.getTracks === 'function') stream.getTracks().forEach((t) => t.stop());
  }

  function el(tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function button(className, text) {
    const b = el('button', className, text);
    b.type = 'button';
    return b;
  }

  // ---------------------------------------------------------------------------------------
  // Pure rules

  // Largest |sample - 128| / 128 of unsigned time-domain bytes.
  function peakOf(bytes) {
    let peak = 0;
    for (let i = 0; i < bytes.length; i += 1) {
      const v = Math.abs(bytes[i] - 128) / 128;
      if (v > peak) peak = v;
    }
    return peak;
  }

  // The snapshot column: x 20, each snapshot one display height and a gap below the last.
  function snapshotPlace(count, displayH) {
    return { x: COLUMN_X, y: COLUMN_Y + count * (displayH + COLUMN_GAP) };
  }

  // The composited picture is on screen for "blur", and for "picture" once one is chosen.
  function showsComposite(mode, hasPicture) {
    return mode === 'blur' || (mode === 'picture' && hasPicture);
  }

  // The menu's bottom sits 6 pixels above the button; its left at the button's, at least 8
  // pixels in from the window's left edge. All in the window's own pixels.
  function menuPlace(buttonLeft, buttonTop, menuH) {
    return { left: Math.max(MENU_MIN_LEFT, buttonLeft), top: buttonTop - MENU_GAP - menuH };
  }

  // ---------------------------------------------------------------------------------------
  // Display

  function compositeShown() {
    const bgm = background();
    return Boolean(bgm) && showsComposite(bgm.getMode(), bgm.hasPicture());
  }

  function switchDisplay() {
    const ui = cam.ui;
    if (!ui) return;
    const composite = compositeShown();
    const bgm = background();
    ui.canvas.hidden = !composite;
    // Covered by the canvas rather than taken out of the layout: the compositing loop follows
    // the frames the video presents. Once the canvas holds a frame the video under it is not
    // drawn at all; until then (the segmenter loading) it shows through.
    ui.video.classList.toggle('cam-covered', composite);
    ui.video.classList.toggle('cam-under-frame', composite && typeof bgm.hasFrame === 'function' && bgm.hasFrame());
    ui.video.setAttribute('aria-hidden', composite ? 'true' : 'false');
    const flip = cam.isMirrored ? 'scaleX(-1)' : '';
    ui.video.style.transform = flip;
    ui.canvas.style.transform = flip;
    if (cam.menu) markCurrentMode();
  }

  function showMessage(text) {
    const ui = cam.ui;
    if (!ui) return;
    ui.status.textContent = text;
    ui.status.hidden = false;
    if (cam.messageTimer) global.clearTimeout(cam.messageTimer);
    cam.messageTimer = global.setTimeout(() => {
      cam.messageTimer = null;
      if (cam.ui === ui) ui.status.hidden = true;
    }, MESSAGE_MS);
  }

  // ---------------------------------------------------------------------------------------
  // Background menu

  function markCurrentMode() {
    const bgm = background();
    const mode = bgm ? bgm.getMode() : 'none';
    cam.menu.querySelectorAll('[data-mode]').forEach((row) => row.classList.toggle('cam-menu-current', row.dataset.mode === mode));
  }

  function closeMenu() {
    if (cam.menu) cam.menu.remove();
    cam.menu = null;
    global.removeEventListener('pointerdown', onOutsidePointer, true);
  }

  function onOutsidePointer(e) {
    const ui = cam.ui;
    if (!cam.menu) return;
    if (cam.menu.contains(e.target) || (ui && ui.bgButton.contains(e.target))) return;
    closeMenu();
  }

  function openMenu() {
    const ui = cam.ui;
    const bgm = background();
    if (!ui || !bgm) return;
    const menu = el('div', 'cam-bg-menu');
    menu.setAttribute('role', 'menu');
    MODES.forEach(([mode, label]) => {
      const row = button('cam-menu-item', label);
      row.dataset.mode = mode;
      row.setAttribute('role', 'menuitem');
      row.addEventListener('click', () => {
        bgm.setMode(mode);
        switchDisplay();
        closeMenu();
      });
      menu.appendChild(row);
    });
    const choose = button('cam-menu-item cam-menu-choose', 'Choose picture\u2026');
    choose.setAttribute('role', 'menuitem');
    choose.addEventListener('click', () => {
      closeMenu();
      bgm.choosePicture().then(() => switchDisplay(), (err) => {
        console.error('[camera] picture choice failed', err);
        switchDisplay();
      });
    });
    menu.appendChild(choose);
    cam.menu = menu;
    markCurrentMode();
    cam.win.appendChild(menu);
    const place = menuPlace(ui.bgButton.offsetLeft, ui.bgButton.offsetTop, menu.offsetHeight);
    menu.style.left = `${place.left}px`;
    menu.style.top = `${place.top}px`;
    global.addEventListener('pointerdown', onOutsidePointer, true);
  }

  function toggleMenu() {
    if (cam.menu) closeMenu();
    else openMenu();
  }

  // ---------------------------------------------------------------------------------------
  // Camera

  async function startCamera() {
    if (cam.stream || cam.starting) return;
    const ui = cam.ui;
    const devices = media();
    const token = {};
    cam.starting = token;
    let stream;
    try {
      if (!devices || typeof devices.getUserMedia !== 'function') throw new Error('no media devices');
      stream = await devices.getUserMedia({ video: true, audio: false });
    } catch (err) {
      if (cam.starting === token) cam.starting = null;
      console.error('[camera] camera not available', err);
      if (cam.ui === ui && ui) {
        ui.area.textContent = '';
        ui.area.appendChild(el('div', 'cam-unavailable', 'Camera not available'));
      }
      return;
    }
    if (cam.starting !== token || cam.ui !== ui || !ui) {
      stopTracks(stream);
      return;
    }
    cam.starting = null;
    cam.stream = stream;
    ui.video.srcObject = stream;
    const played = ui.video.play && ui.video.play();
    if (played && typeof played.catch === 'function') played.catch((err) => console.error('[camera] video did not play', err));
  }

  function liveStream() {
    const s = cam.stream;
    if (!s || typeof s.getVideoTracks !== 'function') return false;
    return s.getVideoTracks().some((t) => t.readyState === 'live');
  }

  // ---------------------------------------------------------------------------------------
  // Snapshot

  function snapshotSource(ui) {
    const bgm = background();
    const canvas = ui.canvas;
    if (bgm && bgm.getMode() !== 'none' && compositeShown() && canvas.width > 0) {
      return { el: canvas, w: canvas.width, h: canvas.height };
    }
    return { el: ui.video, w: ui.video.videoWidth || 0, h: ui.video.videoHeight || 0 };
  }

  function displaySize(ui) {
    const r = ui.area && ui.area.isConnected ? ui.area.getBoundingClientRect() : null;
    if (!r || !(r.width > 0) || !(r.height > 0)) return { w: SNAPSHOT_W, h: SNAPSHOT_H };
    return { w: Math.round(r.width), h: Math.round(r.height) };
  }

  function takeSnapshot() {
    const ui = cam.ui;
    if (!ui || !ui.video.isConnected || !liveStream()) return null;
    const src = snapshotSource(ui);
    if (!(src.w > 0 && src.h > 0)) return null;
    const canvas = doc.createElement('canvas');
    canvas.width = src.w;
    canvas.height = src.h;
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    if (cam.isMirrored) {
      ctx.translate(src.w, 0);
      ctx.scale(-1, 1);
    }
    ctx.drawImage(src.el, 0, 0, src.w, src.h);
    const dataUrl = canvas.toDataURL('image/png');
    const size = displaySize(ui);
    const at = snapshotPlace(cam.snapshotCount, size.h);
    cam.snapshotCount += 1;
    if (!fn('createPastedImage')) return null;
    const item = C.createPastedImage(dataUrl, src.w, src.h, at.x, at.y, size.w, size.h);
    if (fn('setTool')) C.setTool('select');
    if (fn('deselectAll')) C.deselectAll();
    if (item && fn('selectItem')) C.selectItem(item);
    return item;
  }

  // ---------------------------------------------------------------------------------------
  // Audio trigger

  function pollTrigger(trigger) {
    if (cam.trigger !== trigger || !trigger.analyser) return;
    const bytes = new Uint8Array(trigger.analyser.fftSize);
    trigger.analyser.getByteTimeDomainData(bytes);
    if (peakOf(bytes) < TRIGGER_THRESHOLD || trigger.cooling) return;
    trigger.cooling = global.setTimeout(() => {
      if (cam.trigger === trigger) trigger.cooling = null;
    }, COOLDOWN_MS);
    takeSnapshot();
  }

  async function startTrigger() {
    if (cam.trigger) return;
    const trigger = { context: null, analyser: null, stream: null, timer: null, cooling: null };
    cam.trigger = trigger;
    try {
      const Context = global.AudioContext || global.webkitAudioContext;
      if (!Context) throw new Error('no audio context');
      trigger.context = new Context();
      const devices = media();
      if (!devices || typeof devices.getUserMedia !== 'function') throw new Error('no media devices');
      const chosen = C.state.selectedAudioDeviceId;
      const stream = await devices.getUserMedia({ audio: chosen ? { deviceId: { exact: chosen } } : true });
      if (cam.trigger !== trigger) {
        stopTracks(stream);
        return;
      }
      trigger.stream = stream;
      const analyser = trigger.context.createAnalyser();
      analyser.fftSize = ANALYSER_SIZE;
      trigger.context.createMediaStreamSource(stream).connect(analyser);
      trigger.analyser = analyser;
      trigger.timer = global.setInterval(() => pollTrigger(trigger), POLL_MS);
    } catch (err) {
      // The trigger stays on but silent; the check box still says what the user chose.
      console.error('[camera] microphone for the audio trigger not available', err);
    }
  }

  function stopTrigger() {
    const trigger = cam.trigger;
    cam.trigger = null;
    if (!trigger) return;
    if (trigger.timer) global.clearInterval(trigger.timer);
    if (trigger.cooling) global.clearTimeout(trigger.cooling);
    stopTracks(trigger.stream);
    if (trigger.context && typeof trigger.context.close === 'function') {
      trigger.context.close().catch(() => {});
    }
  }

  // ---------------------------------------------------------------------------------------
  // Window

  function buildWindow() {
    const win = el('div', 'cam-window floating-tool-window');
    win.id = 'camera-window';
    const bar = el('div', 'cam-titlebar');
    bar.appendChild(el('span', 'cam-title', 'Camera'));
    const close = button('cam-close', '\u00d7');
    close.title = 'Close';
    close.setAttribute('aria-label', 'Close');
    close.addEventListener('click', () => closeCameraWindow());
    bar.appendChild(close);
    cam.endDrag = fn('dragByTitleBar') ? C.dragByTitleBar(win, bar, { except: close }) : null;
    win.appendChild(bar);

    const area = el('div', 'cam-area');
    const video = el('video', 'cam-video');
    video.autoplay = true;
    video.muted = true;
    video.playsInline = true;
    const canvas = el('canvas', 'cam-output');
    canvas.hidden = true;
    const status = el('div', 'cam-status');
    status.hidden = true;
    area.appendChild(video);
    area.appendChild(canvas);
    area.appendChild(status);
    win.appendChild(area);

    const controls = el('div', 'cam-controls');
    const flip = button('cam-flip', 'Flip Image');
    flip.addEventListener('click', () => {
      cam.isMirrored = !cam.isMirrored;
      switchDisplay();
    });
    const bgButton = button('cam-bg', 'Background');
    bgButton.addEventListener('click', () => toggleMenu());
    const snap = button('cam-snapshot', 'Take Snapshot');
    snap.addEventListener('click', () => takeSnapshot());
    const triggerLabel = el('label', 'cam-trigger');
    triggerLabel.title = 'Audio Trigger: capture on sound';
    const trigger = el('input');
    trigger.type = 'checkbox';
    trigger.setAttribute('aria-label', 'Audio Trigger: capture on sound');
    trigger.addEventListener('change', () => {
      if (trigger.checked) startTrigger();
      else stopTrigger();
    });
    triggerLabel.appendChild(trigger);
    triggerLabel.appendChild(fn('icon') ? C.icon('microphone') : el('span', 'cam-mic', '\uD83C\uDF99'));
    controls.appendChild(flip);
    controls.appendChild(bgButton);
    controls.appendChild(snap);
    controls.appendChild(triggerLabel);
    win.appendChild(controls);

    const stop = (e) => e.stopPropagation();
    win.addEventListener('pointerdown', stop);
    win.addEventListener('mousedown', stop);
    win.addEventListener('click', stop);
    cam.ui = { area, video, canvas, status, bgButton, trigger };
    return win;
  }

  function openCameraWindow() {
    const btn = cameraButton();
    if (cam.win) {
      cam.win.hidden = false;
      cam.win.style.display = '';
      if (btn) btn.classList.add('active');
      return cam.win;
    }
    const host = container();
    if (!host) return null;
    const win = buildWindow();
    cam.win = win;
    host.appendChild(win);
    if (fn('placeFloatingCentered')) C.placeFloatingCentered(win, { fallbackW: WINDOW_W });
    if (btn) btn.classList.add('active');
    const bgm = background();
    if (bgm) {
      bgm.setOnFail((message) => {
        showMessage(message);
        switchDisplay();
      });
      bgm.setOnChange(() => switchDisplay());
      bgm.start(cam.ui.video, cam.ui.canvas);
    }
    switchDisplay();
    startCamera();
    return win;
  }

  function closeCameraWindow() {
    closeMenu();
    const bgm = background();
    if (bgm) bgm.stop();
    stopTracks(cam.stream);
    cam.stream = null;
    cam.starting = null;
    stopTrigger();
    if (cam.endDrag) cam.endDrag();
    cam.endDrag = null;
    if (cam.messageTimer) global.clearTimeout(cam.messageTimer);
    cam.messageTimer = null;
    if (cam.ui) {
      cam.ui.trigger.checked = false;
      cam.ui.video.srcObject = null;
    }
    if (cam.win) cam.win.remove();
    cam.win = null;
    cam.ui = null;
    cam.snapshotCount = 0;
    const btn = cameraButton();
    if (btn) btn.classList.remove('active');
  }

  function toggleCamera() {
    if (cam.win) closeCameraWindow();
    else openCameraWindow();
  }

  function cameraPreview() {
    const ui = cam.ui;
    if (!cam.win || !ui || !ui.video.isConnected) return null;
    const canvasShown = compositeShown() && !ui.canvas.hidden && ui.canvas.width > 0;
    const shown = canvasShown ? ui.canvas : ui.video;
    const r = shown.getBoundingClientRect();
    return {
      video: shown,
      mirrored: cam.isMirrored,
      rect: { left: r.left, top: r.top, width: r.width, height: r.height },
    };
  }

  C.openCameraWindow = openCameraWindow;
  C.closeCameraWindow = closeCameraWindow;
  C.cameraPreview = cameraPreview;

  if (fn('wrap') && fn('clearPage')) {
    C.wrap('clearPage', (previous) => function clearPage() {
      cam.snapshotCount = 0;
      return previous.apply(this, arguments);
    });
  }

  if (fn('registerAction')) {
    C.registerAction('openCameraWindow', { label: 'Camera', run: () => openCameraWindow() });
    C.registerAction('toggleCamera', { label: 'Camera', run: () => toggleCamera() });
  }

  C._cameraWindow = {
    toggle: toggleCamera,
    takeSnapshot,
    isOpen: () => Boolean(cam.win),
    snapshotCount: () => cam.snapshotCount,
    isMirrored: () => cam.isMirrored,
    triggerOn: () => Boolean(cam.trigger),
    peakOf,
    snapshotPlace,
    showsComposite,
    menuPlace,
    TRIGGER_THRESHOLD,
    ANALYSER_SIZE,
    POLL_MS,
    COOLDOWN_MS,
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = C._cameraWindow;
})(window.Vantrel, window);
