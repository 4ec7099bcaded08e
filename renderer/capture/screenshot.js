/*
 * The screenshot tool behind the toolbar button `btn-screenshot`: a small floating prompt
 * that captures the primary monitor now, after a delay or on a sound from the microphone and
 * shows it in a preview to cut a part from; while the prompt is open, dragging over the page
 * snips that part of the screen straight onto the page. Results become image items through
 * C.createPastedImage, placed on a staggered grid (the counter restarts when the page is
 * cleared: C.clearPage is wrapped). Also takes the tray's screenshot results. Registers
 * C.screenshotTool (open,
 * closeAll, placeImage, isOpen, the tray's result handlers and the pure rules for tests) and
 * the action "toggleScreenshotTool" (the button); the child result takers "screenshot" and
 * "screenshot-float" stay in the page (tray-listeners.js) and load this area. Needs core.js; looks up
 * C.api, C.dom.container, C.state, C.getMinFloatingTop, C.createPastedImage, C.setTool,
 * C.deselectAll, C.selectItem and C.toContentCoords when used.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const DELAYS = [['Now', 0], ['1 sec', 1], ['2 sec', 2], ['5 sec', 5]];
  const AUDIO_THRESHOLD = 0.15;
  const ANALYSER_SIZE = 512;
  const AUDIO_POLL_MS = 50;
  const AUDIO_COOLDOWN_MS = 1000;
  const PREVIEW_MARGIN = 12;
  const MIN_PREVIEW_SELECTION = 5;
  const MIN_SNIP = 10;
  const PLACE_FIRST = 10;
  const PLACE_STEP = 20;
  const SNIP_EXCLUDED = ['#toolbar', '#custom-titlebar', '.ss-window', '.camera-window',
    '.terminal-window', '#text-settings-window', '#measure-info-window', '.eyedropper-window',
    '#link-options-panel'].join(', ');
  const AUDIO_TIP = 'Audio Trigger: capture on sound';
  const HIDE_TIP = 'Hide Zedidozoz: when on, hides the app before capture so you get the clean '
    + 'desktop. When off, captures everything on screen including this app.';

  // ---------------------------------------------------------------------------------------
  // Pure rules

  // Display size of a placed capture: natural, unless wider or higher than half the container.
  function fitPlacement(natW, natH, contW, contH) {
    const halfW = contW / 2;
    const halfH = contH / 2;
    if (natW <= halfW && natH <= halfH) return { w: natW, h: natH };
    const scale = Math.min(halfW / natW, halfH / natH);
    return { w: Math.round(natW * scale), h: Math.round(natH * scale) };
  }

  function placementPoint(counter) {
    const at = PLACE_FIRST + PLACE_STEP * counter;
    return { x: at, y: at };
  }

  // The drawn box of an image scaled to fit an area, centred (letterboxed).
  function letterbox(natW, natH, areaW, areaH) {
    const byWidth = areaW / natW <= areaH / natH;
    const w = byWidth ? areaW : (natW * areaH) / natH;
    const h = byWidth ? (natH * areaW) / natW : areaH;
    return { x: (areaW - w) / 2, y: (areaH - h) / 2, w, h };
  }

  // A selection in preview-area pixels mapped onto the image's natural pixels; null when
  // nothing of the image is left.
  function previewToSource(sel, drawn, natW, natH) {
    const x0 = Math.max(0, sel.x - drawn.x);
    const y0 = Math.max(0, sel.y - drawn.y);
    const x1 = Math.min(drawn.w, sel.x + sel.w - drawn.x);
    const y1 = Math.min(drawn.h, sel.y + sel.h - drawn.y);
    if (x1 <= x0 || y1 <= y0) return null;
    const sx = natW / drawn.w;
    const sy = natH / drawn.h;
    const x = Math.round(x0 * sx);
    const y = Math.round(y0 * sy);
    const w = Math.min(Math.round((x1 - x0) * sx), natW - x);
    const h = Math.min(Math.round((y1 - y0) * sy), natH - y);
    return w > 0 && h > 0 ? { x, y, w, h } : null;
  }

  // A snip in CSS pixels of the window to the capture's pixels.
  function snipSource(rect, origin, scale) {
    return {
      x: Math.round((rect.x + origin.x) * scale),
      y: Math.round((rect.y + origin.y) * scale),
      w: Math.round(rect.w * scale),
      h: Math.round(rect.h * scale),
    };
  }

  // A source rectangle cut to the image: negative corners shrink it, the edges cut it.
  function clipToImage(src, natW, natH) {
    let { x, y, w, h } = src;
    if (x < 0) { w += x; x = 0; }
    if (y < 0) { h += y; y = 0; }
    w = Math.min(w, natW - x);
    h = Math.min(h, natH - y);
    return w > 0 && h > 0 ? { x, y, w, h } : null;
  }

  function rectBetween(a, b) {
    return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y) };
  }

  function clamp(v, lo, hi) {
    return Math.max(lo, Math.min(hi, v));
  }

  function peakOf(bytes) {
    let peak = 0;
    for (let i = 0; i < bytes.length; i += 1) peak = Math.max(peak, Math.abs(bytes[i] - 128) / 128);
    return peak;
  }

  // ---------------------------------------------------------------------------------------
  // State

  const s = {
    win: null,
    image: null,
    dataUrl: null,
    drag: null,
    selStart: null,
    selEl: null,
    audio: { enabled: false, context: null, analyser: null, stream: null, timer: null, cooling: false },
    countdown: null,
    snip: { armed: false, dragging: false, start: null, overlay: null, rect: null, capturing: false },
    hideApp: true,
    counter: 0,
    escape: null,
  };

  const api = () => C.api || global.electronAPI || null;
  const container = () => (C.dom && C.dom.container) || doc.getElementById('canvas-container');
  const button = () => doc.getElementById('btn-screenshot');

  function el(tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function loadImage(dataUrl) {
    return new Promise((resolve) => {
      const img = new global.Image();
      img.onload = () => resolve(img);
      img.onerror = () => resolve(null);
      img.src = dataUrl;
    });
  }

  // A part of an image as a PNG data URL; null when the engine cannot draw.
  function cropToDataUrl(img, src) {
    const canvas = doc.createElement('canvas');
    canvas.width = src.w;
    canvas.height = src.h;
    let ctx = null;
    try { ctx = canvas.getContext('2d'); } catch { ctx = null; }
    if (!ctx) return null;
    ctx.drawImage(img, src.x, src.y, src.w, src.h, 0, 0, src.w, src.h);
    return canvas.toDataURL('image/png');
  }

  function selectOnly(item) {
    if (!item) return;
    if (typeof C.deselectAll === 'function') C.deselectAll();
    if (typeof C.selectItem === 'function') C.selectItem(item);
  }

  // ---------------------------------------------------------------------------------------
  // Placing

  function placeImage(dataUrl, natW, natH) {
    const box = container();
    const size = fitPlacement(natW, natH, box ? box.clientWidth : 0, box ? box.clientHeight : 0);
    const at = placementPoint(s.counter);
    s.counter += 1;
    if (typeof C.createPastedImage !== 'function') {
      console.error('Vantrel: screenshot not placed, image items are not available');
      return null;
    }
    const item = C.createPastedImage(dataUrl, natW, natH, at.x, at.y, size.w, size.h);
    if (typeof C.setTool === 'function') C.setTool('select');
    selectOnly(item);
    return item;
  }

  const clearPage = C.clearPage;
  C.clearPage = function clearPageAndRestartPlacement(...args) {
    const result = clearPage.apply(this, args);
    s.counter = 0;
    return result;
  };

  // ---------------------------------------------------------------------------------------
  // Window

  function buildWindow() {
    const win = el('div', 'ss-window floating-tool-window');
    win.id = 'screenshot-window';
    const box = container();
    const minTop = typeof C.getMinFloatingTop === 'function' ? C.getMinFloatingTop() : 0;
    win.style.left = '20px';
    win.style.top = `${Math.max(60, minTop)}px`;
    const stop = (e) => e.stopPropagation();
    win.addEventListener('pointerdown', stop);
    win.addEventListener('mousedown', stop);
    win.addEventListener('click', stop);
    box.appendChild(win);
    return win;
  }

  function titleBar(text) {
    const bar = el('div', 'ss-titlebar');
    bar.appendChild(el('span', 'ss-title', text));
    const close = el('button', 'ss-close', '\u00d7');
    close.type = 'button';
    close.title = 'Close';
    close.addEventListener('click', () => closeAll());
    bar.appendChild(close);
    bar.addEventListener('pointerdown', (e) => {
      if (e.target === close || !s.win || s.win.classList.contains('ss-preview-mode')) return;
      s.drag = { dx: e.clientX - s.win.offsetLeft, dy: e.clientY - s.win.offsetTop };
      global.addEventListener('pointermove', onWindowDrag);
      global.addEventListener('pointerup', endWindowDrag);
    });
    return bar;
  }

  function onWindowDrag(e) {
    if (!s.drag || !s.win) return;
    const box = container();
    const minTop = typeof C.getMinFloatingTop === 'function' ? C.getMinFloatingTop() : 0;
    s.win.style.left = `${clamp(e.clientX - s.drag.dx, 0, box.clientWidth - 100)}px`;
    s.win.style.top = `${clamp(e.clientY - s.drag.dy, minTop, box.clientHeight - 50)}px`;
  }

  function endWindowDrag() {
    s.drag = null;
    global.removeEventListener('pointermove', onWindowDrag);
    global.removeEventListener('pointerup', endWindowDrag);
  }

  function checkbox(label, tip, checked, onChange) {
    const wrap = el('label', 'ss-check');
    wrap.title = tip;
    const input = el('input');
    input.type = 'checkbox';
    input.checked = checked;
    input.addEventListener('change', () => onChange(input.checked));
    wrap.appendChild(input);
    wrap.appendChild(doc.createTextNode(` ${label}`));
    return wrap;
  }

  function showPrompt() {
    const win = s.win;
    win.textContent = '';
    win.classList.remove('ss-preview-mode');
    win.appendChild(titleBar('Take Screenshot:'));
    const row = el('div', 'ss-btn-row');
    for (const [label, seconds] of DELAYS) {
      const btn = el('button', 'ss-btn', label);
      btn.type = 'button';
      btn.addEventListener('click', () => captureAfter(seconds));
      row.appendChild(btn);
    }
    win.appendChild(row);
    const options = el('div', 'ss-options');
    options.appendChild(checkbox('Audio Trigger', AUDIO_TIP, s.audio.enabled, (on) => {
      if (on) startAudioTrigger();
      else stopAudioTrigger();
    }));
    options.appendChild(checkbox('Hide Zedidozoz', HIDE_TIP, s.hideApp, (on) => { s.hideApp = on; }));
    win.appendChild(options);
  }

  function open() {
    if (s.win) return;
    s.win = buildWindow();
    showPrompt();
    armSnip();
    const btn = button();
    if (btn) btn.classList.add('active');
  }

  function closeAll() {
    stopAudioTrigger();
    s.audio.enabled = false;
    if (s.countdown) global.clearInterval(s.countdown);
    s.countdown = null;
    disarmSnip();
    endWindowDrag();
    if (s.win) s.win.remove();
    s.win = null;
    s.image = null;
    s.dataUrl = null;
    s.selStart = null;
    s.selEl = null;
    const btn = button();
    if (btn) btn.classList.remove('active');
    if (s.escape) doc.removeEventListener('keydown', s.escape, true);
    s.escape = null;
    if (typeof C.setTool === 'function') C.setTool('select');
  }

  // ---------------------------------------------------------------------------------------
  // Capture and preview

  function captureAfter(seconds) {
    if (!s.win || s.countdown) return;
    if (seconds <= 0) {
      capture();
      return;
    }
    const row = s.win.querySelector('.ss-btn-row');
    const text = el('div', 'ss-countdown');
    if (row) row.replaceWith(text);
    let left = seconds;
    text.textContent = `Capturing in ${left}...`;
    s.countdown = global.setInterval(() => {
      left -= 1;
      if (left > 0) {
        text.textContent = `Capturing in ${left}...`;
        return;
      }
      global.clearInterval(s.countdown);
      s.countdown = null;
      capture();
    }, 1000);
  }

  async function capture() {
    const bridge = api();
    let dataUrl = null;
    try {
      dataUrl = bridge && typeof bridge.captureScreenshot === 'function' ? await bridge.captureScreenshot() : null;
    } catch (err) {
      console.error('Vantrel: screenshot capture failed', err);
    }
    if (!dataUrl) {
      console.log('Screenshot capture returned null');
      closeAll();
      return;
    }
    const img = await loadImage(dataUrl);
    if (!img || !s.win) {
      closeAll();
      return;
    }
    showPreview(img, dataUrl);
  }

  function showPreview(img, dataUrl) {
    stopAudioTrigger();
    s.audio.enabled = false;
    s.image = img;
    s.dataUrl = dataUrl;
    const win = s.win;
    const box = container();
    win.textContent = '';
    win.classList.add('ss-preview-mode');
    Object.assign(win.style, {
      left: `${PREVIEW_MARGIN}px`, top: `${PREVIEW_MARGIN}px`,
      width: `${box.clientWidth - 2 * PREVIEW_MARGIN}px`, height: `${box.clientHeight - 2 * PREVIEW_MARGIN}px`,
    });
    const bar = titleBar('Drag to save');
    const saveAll = el('button', 'ss-btn ss-save-all', 'Save All');
    saveAll.type = 'button';
    saveAll.addEventListener('click', () => {
      placeImage(dataUrl, img.naturalWidth, img.naturalHeight);
      closeAll();
    });
    bar.insertBefore(saveAll, bar.lastChild);
    win.appendChild(bar);
    const area = el('div', 'ss-preview-area');
    const shown = el('img', 'ss-preview-img');
    shown.src = dataUrl;
    shown.draggable = false;
    area.appendChild(shown);
    s.selEl = el('div', 'ss-sel-rect');
    s.selEl.hidden = true;
    area.appendChild(s.selEl);
    win.appendChild(area);
    fitPreviewImage(area, shown, img);
    area.addEventListener('pointerdown', (e) => onPreviewDown(e, area));
    s.escape = (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      closeAll();
    };
    doc.addEventListener('keydown', s.escape, true);
  }

  function fitPreviewImage(area, shown, img) {
    const drawn = letterbox(img.naturalWidth, img.naturalHeight, area.clientWidth, area.clientHeight);
    Object.assign(shown.style, { left: `${drawn.x}px`, top: `${drawn.y}px`, width: `${drawn.w}px`, height: `${drawn.h}px` });
  }

  function areaPoint(e, area) {
    const r = area.getBoundingClientRect();
    return { x: clamp(e.clientX - r.left, 0, area.clientWidth), y: clamp(e.clientY - r.top, 0, area.clientHeight) };
  }

  function onPreviewDown(e, area) {
    if (e.button !== 0) return;
    e.preventDefault();
    s.selStart = areaPoint(e, area);
    const sel = s.selEl;
    const move = (ev) => {
      if (!s.selStart) return;
      const r = rectBetween(s.selStart, areaPoint(ev, area));
      Object.assign(sel.style, { left: `${r.x}px`, top: `${r.y}px`, width: `${r.w}px`, height: `${r.h}px` });
      sel.hidden = false;
    };
    const up = (ev) => {
      global.removeEventListener('pointermove', move);
      global.removeEventListener('pointerup', up);
      if (!s.selStart) return;
      const r = rectBetween(s.selStart, areaPoint(ev, area));
      s.selStart = null;
      if (r.w < MIN_PREVIEW_SELECTION || r.h < MIN_PREVIEW_SELECTION) {
        sel.hidden = true;
        return;
      }
      savePreviewPart(r, area);
    };
    global.addEventListener('pointermove', move);
    global.addEventListener('pointerup', up);
  }

  function savePreviewPart(sel, area) {
    const img = s.image;
    if (!img) return;
    const drawn = letterbox(img.naturalWidth, img.naturalHeight, area.clientWidth, area.clientHeight);
    const src = previewToSource(sel, drawn, img.naturalWidth, img.naturalHeight);
    if (!src) return;
    const url = cropToDataUrl(img, src);
    if (!url) return;
    placeImage(url, src.w, src.h);
    closeAll();
  }

  // ---------------------------------------------------------------------------------------
  // Audio trigger

  async function startAudioTrigger() {
    s.audio.enabled = true;
    const a = s.audio;
    const media = global.navigator && global.navigator.mediaDevices;
    const Context = global.AudioContext || global.webkitAudioContext;
    if (!media || !Context) {
      console.error('Screenshot audio trigger mic access failed:', new Error('no audio input'));
      return;
    }
    const device = C.state && C.state.selectedAudioDeviceId;
    let stream;
    try {
      stream = await media.getUserMedia({ audio: device ? { deviceId: { exact: device } } : true, video: false });
    } catch (err) {
      console.error('Screenshot audio trigger mic access failed:', err);
      return;
    }
    if (!a.enabled || !s.win) {
      stream.getTracks().forEach((t) => t.stop());
      return;
    }
    a.stream = stream;
    a.context = new Context();
    a.analyser = a.context.createAnalyser();
    a.analyser.fftSize = ANALYSER_SIZE;
    a.context.createMediaStreamSource(stream).connect(a.analyser);
    const bytes = new Uint8Array(ANALYSER_SIZE);
    a.timer = global.setInterval(() => {
      if (!a.analyser) return;
      a.analyser.getByteTimeDomainData(bytes);
      if (a.cooling || peakOf(bytes) < AUDIO_THRESHOLD) return;
      a.cooling = true;
      global.setTimeout(() => { a.cooling = false; }, AUDIO_COOLDOWN_MS);
      capture();
    }, AUDIO_POLL_MS);
  }

  function stopAudioTrigger() {
    const a = s.audio;
    a.enabled = false;
    if (a.timer) global.clearInterval(a.timer);
    a.timer = null;
    if (a.stream) a.stream.getTracks().forEach((t) => t.stop());
    a.stream = null;
    if (a.context) a.context.close().catch(() => {});
    a.context = null;
    a.analyser = null;
    a.cooling = false;
  }

  // ---------------------------------------------------------------------------------------
  // Snip mode

  function armSnip() {
    if (s.snip.armed) return;
    s.snip.armed = true;
    doc.body.classList.add('snip-mode');
    global.addEventListener('pointerdown', onSnipDown, true);
    global.addEventListener('mousedown', swallowDuringSnip, true);
  }

  function disarmSnip() {
    const sn = s.snip;
    if (!sn.armed) return;
    sn.armed = false;
    sn.dragging = false;
    sn.start = null;
    doc.body.classList.remove('snip-mode');
    global.removeEventListener('pointerdown', onSnipDown, true);
    global.removeEventListener('mousedown', swallowDuringSnip, true);
    global.removeEventListener('pointermove', onSnipMove, true);
    global.removeEventListener('pointerup', onSnipUp, true);
    removeSnipOverlay();
  }

  function removeSnipOverlay() {
    if (s.snip.overlay) s.snip.overlay.remove();
    s.snip.overlay = null;
    s.snip.rect = null;
  }

  function swallowDuringSnip(e) {
    if (!s.snip.dragging) return;
    e.preventDefault();
    e.stopPropagation();
  }

  function onSnipDown(e) {
    const sn = s.snip;
    if (e.button !== 0 || sn.capturing || sn.dragging) return;
    const target = e.target;
    if (target && target.closest && target.closest(SNIP_EXCLUDED)) return;
    e.preventDefault();
    e.stopPropagation();
    sn.dragging = true;
    sn.start = { x: e.clientX, y: e.clientY };
    sn.overlay = el('div', 'snip-overlay');
    sn.rect = el('div', 'snip-sel-rect');
    sn.overlay.appendChild(sn.rect);
    doc.body.appendChild(sn.overlay);
    drawSnipRect({ x: e.clientX, y: e.clientY, w: 0, h: 0 });
    global.addEventListener('pointermove', onSnipMove, true);
    global.addEventListener('pointerup', onSnipUp, true);
  }

  function viewportPoint(e) {
    return {
      x: clamp(e.clientX, 0, global.innerWidth || e.clientX),
      y: clamp(e.clientY, 0, global.innerHeight || e.clientY),
    };
  }

  function drawSnipRect(r) {
    if (!s.snip.rect) return;
    Object.assign(s.snip.rect.style, { left: `${r.x}px`, top: `${r.y}px`, width: `${r.w}px`, height: `${r.h}px` });
  }

  function onSnipMove(e) {
    if (!s.snip.dragging) return;
    e.preventDefault();
    drawSnipRect(rectBetween(s.snip.start, viewportPoint(e)));
  }

  function onSnipUp(e) {
    const sn = s.snip;
    if (!sn.dragging) return;
    e.preventDefault();
    e.stopPropagation();
    global.removeEventListener('pointermove', onSnipMove, true);
    global.removeEventListener('pointerup', onSnipUp, true);
    const r = rectBetween(sn.start, viewportPoint(e));
    sn.dragging = false;
    sn.start = null;
    removeSnipOverlay();
    if (r.w < MIN_SNIP || r.h < MIN_SNIP) return;
    const at = typeof C.toContentCoords === 'function' ? C.toContentCoords(r.x + 20, r.y + 20) : { x: r.x + 20, y: r.y + 20 };
    sn.capturing = true;
    snipCapture(r, at).catch((err) => console.error('Vantrel: snip failed', err))
      .then(() => { sn.capturing = false; });
  }

  async function snipCapture(r, at) {
    const bridge = api();
    if (!bridge) return;
    let dataUrl;
    let src;
    if (s.hideApp) {
      const shot = typeof bridge.snipCapture === 'function' ? await bridge.snipCapture() : null;
      if (!shot || !shot.dataUrl) return;
      const scale = Number(shot.scaleFactor) || 1;
      dataUrl = shot.dataUrl;
      src = snipSource(r, { x: Number(shot.winX) || 0, y: Number(shot.winY) || 0 }, scale);
    } else {
      dataUrl = typeof bridge.captureScreenshot === 'function' ? await bridge.captureScreenshot() : null;
      if (!dataUrl) return;
      const scale = global.devicePixelRatio || 1;
      src = snipSource(r, { x: global.screenX || 0, y: global.screenY || 0 }, scale);
    }
    const img = await loadImage(dataUrl);
    if (!img) return;
    const cut = clipToImage(src, img.naturalWidth, img.naturalHeight);
    if (!cut) return;
    const url = cropToDataUrl(img, cut);
    if (!url || typeof C.createPastedImage !== 'function') return;
    const item = C.createPastedImage(url, cut.w, cut.h, at.x, at.y, r.w, r.h);
    selectOnly(item);
  }

  // ---------------------------------------------------------------------------------------
  // Toolbar button and tray results

  function onButton() {
    if (s.win) closeAll();
    else open();
  }

  // A throw hands the result back to the child results' keeper (toast and log).
  async function onTrayScreenshot(dataUrl) {
    if (!dataUrl) return;
    if (typeof C.createPastedImage !== 'function') throw new Error('image items are not available');
    const img = await loadImage(dataUrl);
    if (!img) return;
    placeImage(dataUrl, img.naturalWidth, img.naturalHeight);
  }

  async function onTrayScreenshotFloat(dataUrl) {
    if (!dataUrl) return;
    const bridge = api();
    if (!bridge || typeof bridge.createFloatWindow !== 'function') throw new Error('floating windows are not available');
    const img = await loadImage(dataUrl);
    if (!img) return;
    try {
      await bridge.createFloatWindow(dataUrl, { width: img.naturalWidth, height: img.naturalHeight, page: -1 });
    } catch (err) {
      console.error('Vantrel: screenshot float failed', err);
    }
  }

  if (C.screenshotTool) throw new Error('screenshot tool registered twice');
  C.screenshotTool = {
    open,
    closeAll,
    placeImage,
    isOpen: () => Boolean(s.win),
    isSnipArmed: () => s.snip.armed,
    isSnipping: () => s.snip.capturing,
    onTrayScreenshot,
    onTrayScreenshotFloat,
    rules: { fitPlacement, placementPoint, letterbox, previewToSource, snipSource, clipToImage, peakOf, SNIP_EXCLUDED },
  };

  // The toolbar button runs this action (core-menus.js), which loads the area first.
  if (typeof C.registerAction === 'function') {
    C.registerAction('toggleScreenshotTool', { label: 'Screenshot', run: () => onButton() });
  }
})(window.Vantrel, window);
