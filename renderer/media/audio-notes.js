/*
 * Audio notes: voice memos on the page. Registers the `audio` item type (play button, a
 * 60-bar waveform that fills as it plays, the duration; the recording saved with the page as
 * a side file), C.createAudioNote, the recorder window behind the toolbar button `btn-record`
 * (action "toggleAudioRecorder"; record a chosen microphone, "Change microphone"), the shared microphone choice
 * C.state.selectedAudioDeviceId, and wraps C.snapshotItem so undo carries the recording itself.
 * Exposes C.audioNotes (open, close, toggle, isOpen, isRecording and the pure rules for tests).
 * Needs core.js, core-items.js; looks up C.api, C.pushUndo, C.markDirty, C.setTool,
 * C.showToast, C.placeFloatingCentered, C.toContentCoords and the engine's media classes
 * (MediaRecorder, Audio, OfflineAudioContext, navigator.mediaDevices) when used.
 *
 * Files from outside: `file` must be one plain name with an audio extension the reader knows,
 * else the entry is skipped (and kept for the next save); a missing file drops the item.
 * The microphone is always released: on stop, on closing the window and on a page clear, and
 * a stream that arrives after the window closed is stopped at once.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const BARS = 60;
  const NOTE_W = 220;
  const NOTE_H = 50;
  const MARGIN = 10;
  const BAR_GAP = 1;
  const MIN_BAR_H = 2;
  const BAR_SCALE = 0.9;
  const BAR_RADIUS = 1;
  const FLAT_PEAK = 0.3;
  const PLAYED = 'rgba(155, 89, 182, 0.9)';
  const UNPLAYED = 'rgba(155, 89, 182, 0.4)';
  const BLOB_TYPE = 'audio/webm';
  const RECORDING_TYPES = ['audio/webm;codecs=opus', 'audio/webm', 'audio/webm;codecs=pcm'];
  const RECORDER_FALLBACK_W = 240;
  const MAX_RECORDING_MS = 60 * 60 * 1000;
  const CHUNK_MS = 1000;
  // Peaks are read from the recording resampled to the lowest rate the engine takes: enough
  // for 60 bars, and the decoded buffer (handed over on the page's thread) stays small.
  const PEAK_RATE = 3000;
  // Longest stretch of peak scanning before the page gets the thread back.
  const SLICE_MS = 8;
  const AUDIO_EXTS = ['.webm', '.ogg', '.mp3', '.wav', '.m4a', '.flac', '.aac', '.opus'];
  const SAFE_FILE = /^[A-Za-z0-9_][A-Za-z0-9_.-]*$/;

  const fn = (name) => typeof C[name] === 'function';
  const str = (v) => (typeof v === 'string' ? v : '');

  if (C.state.selectedAudioDeviceId === undefined) C.state.selectedAudioDeviceId = null;

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function flatPeaks() {
    const out = [];
    for (let i = 0; i < BARS; i += 1) out.push(FLAT_PEAK);
    return out;
  }

  function barPeak(samples, start, end) {
    let peak = 0;
    for (let i = start; i < end; i += 1) {
      const v = samples[i] < 0 ? -samples[i] : samples[i];
      if (v > peak) peak = v;
    }
    return peak;
  }

  function normalise(values) {
    let max = 0;
    values.forEach((v) => { if (v > max) max = v; });
    return max > 0 ? values.map((v) => v / max) : values;
  }

  // 60 bars: floor(n / 60) samples each, the largest absolute value of each slice, divided
  // by the largest of them when that is above 0.
  function computePeaks(samples) {
    const per = Math.floor((samples ? samples.length : 0) / BARS);
    const values = [];
    for (let i = 0; i < BARS; i += 1) values.push(barPeak(samples, i * per, (i + 1) * per));
    return normalise(values);
  }

  // The same, giving the thread back every few milliseconds (a long note has millions of
  // samples).
  async function computePeaksSliced(samples) {
    const per = Math.floor((samples ? samples.length : 0) / BARS);
    const now = () => (global.performance && global.performance.now ? global.performance.now() : Date.now());
    const values = [];
    let sliceStart = now();
    for (let i = 0; i < BARS; i += 1) {
      values.push(barPeak(samples, i * per, (i + 1) * per));
      if (now() - sliceStart > SLICE_MS) {
        await new Promise((resolve) => global.setTimeout(resolve, 0));
        sliceStart = now();
      }
    }
    return normalise(values);
  }

  // The bars in canvas pixels for a width W, a height H and a progress 0..1.
  function barLayout(peaks, W, H, progress) {
    const list = Array.isArray(peaks) && peaks.length ? peaks : flatPeaks();
    const n = list.length;
    const width = Math.max(1, (W - (n - 1) * BAR_GAP) / n);
    const played = Math.floor((Number(progress) || 0) * n);
    return list.map((peak, i) => {
      const h = Math.max(MIN_BAR_H, (Number(peak) || 0) * H * BAR_SCALE);
      return { x: i * (width + BAR_GAP), y: (H - h) / 2, w: width, h, radius: BAR_RADIUS, played: i < played };
    });
  }

  // Where a new note goes, in container pixels (top-left corner). `recorder` is the open
  // recorder window's box or null, `pointer` the last pointer position, `container` its size.
  function placeNote(recorder, pointer, container) {
    const W = container.w;
    const H = container.h;
    let cx;
    let cy;
    let x;
    let y;
    if (recorder) {
      x = recorder.x + recorder.w / 2 - NOTE_W / 2;
      y = recorder.y < H / 2 ? recorder.y + recorder.h + MARGIN : recorder.y - MARGIN - NOTE_H;
    } else {
      if (pointer && pointer.x > 0 && pointer.y > 0) {
        cx = pointer.x;
        cy = pointer.y;
      } else {
        cx = W / 2;
        cy = H / 2;
      }
      x = cx - NOTE_W / 2;
      y = cy - NOTE_H / 2;
    }
    x = Math.max(MARGIN, Math.min(x, W - NOTE_W - MARGIN));
    y = Math.max(MARGIN, Math.min(y, H - NOTE_H - MARGIN));
    return { x: Math.round(x), y: Math.round(y), w: NOTE_W, h: NOTE_H };
  }

  function formatDuration(seconds) {
    const s = Number.isFinite(Number(seconds)) ? Math.max(0, Math.floor(Number(seconds))) : 0;
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
  }

  // The first type the engine's recorder takes; '' when none (or no recorder).
  function pickRecordingType(Recorder) {
    if (!Recorder || typeof Recorder.isTypeSupported !== 'function') return '';
    for (const type of RECORDING_TYPES) {
      try {
        if (Recorder.isTypeSupported(type)) return type;
      } catch (err) { /* an engine that throws here supports nothing we ask for */ }
    }
    return '';
  }

  function deviceLabel(device, index) {
    return (device && str(device.label)) || `Microphone ${index + 1}`;
  }

  function isSafeAudioFile(name) {
    if (typeof name !== 'string' || !SAFE_FILE.test(name) || name.indexOf('..') >= 0) return false;
    const dot = name.lastIndexOf('.');
    return dot > 0 && AUDIO_EXTS.indexOf(name.slice(dot).toLowerCase()) >= 0;
  }

  function validPeaks(peaks) {
    return Array.isArray(peaks) && peaks.length > 0 && peaks.every((v) => typeof v === 'number' && Number.isFinite(v));
  }

  // ---------------------------------------------------------------------------------------
  // Peaks from a recording, one note at a time

  // The data URL's bytes, decoded a slice at a time so a long note never holds the page's
  // thread (the engine's own fetch of a data URL is not there on every version: the page's
  // fetch shim takes it).
  async function dataUrlBytes(dataUrl) {
    const comma = dataUrl.indexOf(',');
    const text = dataUrl.slice(comma + 1); // the page's own data URLs hold no line breaks
    const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
    const bytes = new Uint8Array(Math.max(0, Math.floor((text.length * 3) / 4) - padding));
    const step = 256 * 1024; // characters, a multiple of 4
    const now = () => (global.performance && global.performance.now ? global.performance.now() : Date.now());
    let at = 0;
    let sliceStart = now();
    for (let i = 0; i < text.length; i += step) {
      const part = global.atob(text.slice(i, i + step));
      for (let k = 0; k < part.length && at < bytes.length; k += 1) bytes[at++] = part.charCodeAt(k);
      if (now() - sliceStart > SLICE_MS) {
        await new Promise((resolve) => global.setTimeout(resolve, 0));
        sliceStart = now();
      }
    }
    return bytes.buffer;
  }

  async function decodePeaks(dataUrl) {
    const Offline = global.OfflineAudioContext || global.webkitOfflineAudioContext;
    if (!Offline || !str(dataUrl)) return flatPeaks();
    try {
      const bytes = await dataUrlBytes(dataUrl);
      const context = new Offline(1, 1, PEAK_RATE);
      const buffer = await context.decodeAudioData(bytes);
      return await computePeaksSliced(buffer.getChannelData(0));
    } catch (err) {
      console.warn('Vantrel: audio note waveform not decoded', err);
      return flatPeaks();
    }
  }

  let peakQueue = Promise.resolve();
  function queuePeaks(dataUrl) {
    const run = peakQueue.then(() => decodePeaks(dataUrl));
    peakQueue = run.catch(() => {});
    return run;
  }

  // ---------------------------------------------------------------------------------------
  // The item

  function el(tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function makeAudio(dataUrl) {
    const audio = typeof global.Audio === 'function' ? new global.Audio() : el('audio');
    audio.preload = 'auto';
    if (dataUrl) audio.src = dataUrl;
    return audio;
  }

  // Position 0..1; a recording whose length the engine does not know yet (fresh webm reports
  // Infinity until played through) goes by the recorded duration.
  function progressOf(item) {
    const audio = item.audioEl;
    if (!audio) return 0;
    const duration = Number.isFinite(audio.duration) && audio.duration > 0 ? audio.duration : item.durationSec;
    if (!(duration > 0)) return 0;
    return Math.max(0, Math.min(1, (Number(audio.currentTime) || 0) / duration));
  }

  function drawWave(item, progress) {
    const canvas = item.waveCanvas;
    if (!canvas) return;
    const ratio = global.devicePixelRatio || 1;
    const rect = canvas.getBoundingClientRect();
    const W = Math.round((rect.width || canvas.clientWidth || 0) * ratio);
    const H = Math.round((rect.height || canvas.clientHeight || 0) * ratio);
    if (!W || !H) return; // not laid out yet
    if (canvas.width !== W) canvas.width = W;
    if (canvas.height !== H) canvas.height = H;
    let ctx = null;
    try { ctx = canvas.getContext('2d'); } catch (err) { ctx = null; }
    if (!ctx) return;
    ctx.clearRect(0, 0, W, H);
    barLayout(item.waveformPeaks, W, H, progress).forEach((bar) => {
      ctx.fillStyle = bar.played ? PLAYED : UNPLAYED;
      if (typeof ctx.roundRect === 'function') {
        ctx.beginPath();
        ctx.roundRect(bar.x, bar.y, bar.w, bar.h, bar.radius);
        ctx.fill();
      } else {
        ctx.fillRect(bar.x, bar.y, bar.w, bar.h);
      }
    });
  }

  function setPlayIcon(item, playing) {
    const label = playing ? 'Pause' : 'Play';
    item.playBtn.replaceChildren(C.icon(playing ? 'player-pause' : 'player-play'));
    item.playBtn.title = label;
    item.playBtn.setAttribute('aria-label', label);
    item.el.classList.toggle('an-playing', playing);
  }

  function stopFrames(item) {
    if (item.frame) global.cancelAnimationFrame(item.frame);
    item.frame = null;
  }

  function frameLoop(item) {
    drawWave(item, progressOf(item));
    item.frame = global.requestAnimationFrame(() => frameLoop(item));
  }

  function togglePlay(item) {
    const audio = item.audioEl;
    if (!audio) return;
    if (!audio.paused) {
      audio.pause();
      return;
    }
    let started;
    try {
      started = audio.play();
    } catch (err) {
      console.error('Vantrel: audio note could not play', err);
      return;
    }
    if (started && typeof started.catch === 'function') {
      started.catch((err) => {
        console.error('Vantrel: audio note could not play', err);
        stopFrames(item);
        setPlayIcon(item, false);
      });
    }
  }

  function wirePlayback(item) {
    const audio = item.audioEl;
    audio.addEventListener('play', () => {
      setPlayIcon(item, true);
      stopFrames(item);
      frameLoop(item);
    });
    audio.addEventListener('pause', () => {
      stopFrames(item);
      setPlayIcon(item, false);
      drawWave(item, audio.ended ? 0 : progressOf(item));
    });
    audio.addEventListener('ended', () => {
      stopFrames(item);
      setPlayIcon(item, false);
      drawWave(item, 0);
    });
    const press = (e) => e.stopPropagation();
    item.playBtn.addEventListener('pointerdown', press);
    item.playBtn.addEventListener('mousedown', press);
    item.playBtn.addEventListener('click', (e) => {
      e.stopPropagation();
      togglePlay(item);
    });
  }

  function buildNote(dataUrl, durationSec, x, y, w, h, id, peaks) {
    const width = Number(w) > 0 ? Number(w) : NOTE_W;
    const height = Number(h) > 0 ? Number(h) : NOTE_H;
    const wrapper = C.createSelectableWrapper(x, y, width, height);
    wrapper.classList.add('an-item');
    const body = el('div', 'an-body');
    const play = el('button', 'an-play icon-btn');
    play.type = 'button';
    play.title = 'Play';
    play.setAttribute('aria-label', 'Play');
    play.appendChild(C.icon('player-play'));
    const canvas = el('canvas', 'an-wave');
    const seconds = Number(durationSec) > 0 ? Number(durationSec) : 0;
    const label = el('span', 'an-duration', formatDuration(seconds));
    body.appendChild(play);
    body.appendChild(canvas);
    body.appendChild(label);
    wrapper.appendChild(body);
    C.dom.fileLayer.appendChild(wrapper);
    const computed = validPeaks(peaks);
    const item = C.registerSelectable(wrapper, 'audio', {
      dataUrl: str(dataUrl),
      durationSec: seconds,
      audioEl: makeAudio(str(dataUrl)),
      waveformPeaks: computed ? peaks.slice() : flatPeaks(),
      playBtn: play,
      waveCanvas: canvas,
      durationEl: label,
      frame: null,
    }, id);
    wirePlayback(item);
    drawWave(item, 0);
    if (!computed && item.dataUrl) {
      queuePeaks(item.dataUrl).then((found) => {
        if (C.findItemById(item.id) !== item || !validPeaks(found)) return;
        item.waveformPeaks = found.slice();
        drawWave(item, progressOf(item));
      });
    }
    // Drawn again once laid out (the size is known only then).
    if (typeof global.requestAnimationFrame === 'function') global.requestAnimationFrame(() => drawWave(item, progressOf(item)));
    return item;
  }

  C.createAudioNote = function createAudioNote(dataUrl, durationSec, x, y, w, h, id, peaks) {
    const item = buildNote(dataUrl, durationSec, x, y, w, h, id, peaks);
    if (fn('markDirty')) C.markDirty();
    if (fn('pushUndo') && !C.state.isUndoRedoing) C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    return item;
  };

  // ---------------------------------------------------------------------------------------
  // Saving and loading

  function serialize(item, entry, assets) {
    const file = `${item.id}.webm`;
    entry.file = file;
    entry.durationSec = Number(item.durationSec) > 0 ? Number(item.durationSec) : 0;
    entry.waveform = (item.waveformPeaks || []).slice();
    const url = str(item.dataUrl);
    const comma = url.indexOf(',');
    if (comma < 0) return;
    // The same text object on every save, so the page store sees at once that it is unchanged.
    if (!item.fileData || item.fileData.url !== url) item.fileData = { url, base64: url.slice(comma + 1) };
    assets.push({ filename: file, data: item.fileData.base64, encoding: 'base64' });
  }

  async function deserialize(entry, pageDir) {
    const peaks = validPeaks(entry.waveform) ? entry.waveform : null;
    const args = (url) => [url, entry.durationSec, entry.x, entry.y, entry.w, entry.h, entry.id, peaks];
    // A snapshot carries the recording; a page entry names its side file.
    if (str(entry.dataUrl)) return buildNote(...args(entry.dataUrl));
    if (!isSafeAudioFile(entry.file)) throw new Error(`audio: refused the side file name ${JSON.stringify(entry.file)}`);
    const api = C.api;
    const path = C.joinPath(pageDir, entry.file);
    if (!api || !(await api.fileExists(path))) return null;
    const url = await api.readFileAsAudioDataUrl(path);
    if (!str(url)) return null;
    return buildNote(...args(url));
  }

  function cleanup(item) {
    stopFrames(item);
    const audio = item.audioEl;
    if (!audio) return;
    try {
      audio.pause();
      audio.removeAttribute('src');
      audio.load();
    } catch (err) { /* an element that cannot reload has nothing left to play */ }
  }

  C.registerItemType('audio', {
    serialize,
    deserialize,
    cleanup,
    onClearPage() { stopRecording(); },
    onResize(item) { drawWave(item, progressOf(item)); },
  });

  // Undo and redo must not depend on the side file: snapshots carry the recording.
  C.wrap('snapshotItem', (previous) => function snapshotItem(item) {
    const snap = previous(item);
    if (snap && item && item.type === 'audio') {
      snap.dataUrl = str(item.dataUrl);
      snap.durationSec = Number(item.durationSec) > 0 ? Number(item.durationSec) : 0;
      snap.waveform = (item.waveformPeaks || []).slice();
    }
    return snap;
  });

  // ---------------------------------------------------------------------------------------
  // Recording

  const rec = {
    win: null,
    lastPos: null,
    drag: null,
    session: null,
    listOpen: false,
    ui: null,
  };

  const container = () => (C.dom && C.dom.container) || doc.getElementById('canvas-container');
  const recordButton = () => doc.getElementById('btn-record');
  const media = () => (global.navigator && global.navigator.mediaDevices) || null;

  function toast(text, type) {
    if (fn('showToast')) C.showToast(text, { type: type || 'info' });
  }

  function stopTracks(stream) {
    if (stream && typeof stream.getTracks === 'function') stream.getTracks().forEach((t) => t.stop());
  }

  function setRecordingMarks(on) {
    const btn = recordButton();
    if (btn) btn.classList.toggle('recording', on);
    const ui = rec.ui;
    if (!ui) return;
    ui.record.textContent = on ? 'Stop' : 'Record';
    ui.record.title = on ? 'Stop' : 'Record';
    ui.record.classList.toggle('an-recording', on);
    ui.dot.hidden = !on;
  }

  function recorderBox() {
    const win = rec.win;
    const host = container();
    if (!win || !host) return null;
    const w = win.offsetWidth || win.getBoundingClientRect().width || RECORDER_FALLBACK_W;
    const h = win.offsetHeight || win.getBoundingClientRect().height || 0;
    return { x: win.offsetLeft || parseFloat(win.style.left) || 0, y: win.offsetTop || parseFloat(win.style.top) || 0, w, h };
  }

  function readAsDataUrl(blob) {
    return new Promise((resolve, reject) => {
      const reader = new global.FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    });
  }

  // The new note's place on the page for a box in container pixels.
  function toPage(box) {
    const host = container();
    if (!host || !fn('toContentCoords')) return { x: box.x, y: box.y };
    const r = host.getBoundingClientRect();
    const p = C.toContentCoords(r.left + box.x, r.top + box.y);
    return { x: Math.round(p.x), y: Math.round(p.y) };
  }

  async function finishRecording(session) {
    stopTracks(session.stream);
    session.stream = null;
    const duration = (Date.now() - session.startedAt) / 1000;
    const blob = new global.Blob(session.chunks, { type: BLOB_TYPE });
    session.chunks = [];
    const host = container();
    const size = { w: host ? host.clientWidth : 0, h: host ? host.clientHeight : 0 };
    const pointer = { x: Number(C.state.mouseX) || 0, y: Number(C.state.mouseY) || 0 };
    const box = placeNote(recorderBox(), pointer, size);
    let dataUrl;
    try {
      dataUrl = await readAsDataUrl(blob);
    } catch (err) {
      console.error('Vantrel: the recording could not be read', err);
      toast('Could not save the recording', 'error');
      return null;
    }
    const peaks = await queuePeaks(dataUrl);
    // A recording stopped by leaving the page lands on the next one once it has loaded: made
    // while it loads, the note would be neither marked as a change nor undoable.
    while (C.state.isLoading) await new Promise((resolve) => global.setTimeout(resolve, 50));
    const at = toPage(box);
    const item = C.createAudioNote(dataUrl, duration, at.x, at.y, NOTE_W, NOTE_H, null, peaks);
    if (fn('setTool')) C.setTool('select');
    return item;
  }

  async function startRecording() {
    if (rec.session) return;
    const type = pickRecordingType(global.MediaRecorder);
    if (!type) {
      toast('Recording is not available in this build', 'error');
      return;
    }
    const devices = media();
    const chosen = C.state.selectedAudioDeviceId;
    const session = { stream: null, recorder: null, chunks: [], startedAt: 0, cancelled: false, limit: null, done: null };
    rec.session = session;
    let stream;
    try {
      if (!devices || typeof devices.getUserMedia !== 'function') throw new Error('no media devices');
      stream = await devices.getUserMedia({ audio: chosen ? { deviceId: { exact: chosen } } : true });
    } catch (err) {
      if (rec.session === session) rec.session = null;
      console.error('Failed to start recording:', err);
      toast('Could not start recording', 'error');
      return;
    }
    // The window closed (or the page cleared) while the microphone was being opened.
    if (session.cancelled || rec.session !== session) {
      stopTracks(stream);
      return;
    }
    session.stream = stream;
    let recorder;
    try {
      recorder = new global.MediaRecorder(stream, { mimeType: type });
    } catch (err) {
      stopTracks(stream);
      rec.session = null;
      console.error('Failed to start recording:', err);
      toast('Could not start recording', 'error');
      return;
    }
    session.recorder = recorder;
    recorder.ondataavailable = (e) => {
      if (e && e.data && e.data.size > 0) session.chunks.push(e.data);
    };
    session.done = new Promise((resolve) => {
      recorder.onstop = () => {
        if (session.limit) global.clearTimeout(session.limit);
        if (rec.session === session) rec.session = null;
        setRecordingMarks(false);
        resolve(finishRecording(session).catch((err) => {
          console.error('Vantrel: the audio note could not be made', err);
          return null;
        }));
      };
    });
    recorder.start(CHUNK_MS);
    session.startedAt = Date.now();
    session.limit = global.setTimeout(() => {
      if (rec.session !== session) return;
      stopRecording();
      toast('Recording stopped at 60 minutes', 'warn');
    }, MAX_RECORDING_MS);
    setRecordingMarks(true);
  }

  // Stops a running recording (the note is made when the encoder has stopped) or gives up on
  // one whose microphone is still opening. Answers the promise of the note, if any.
  function stopRecording() {
    const session = rec.session;
    if (!session) return Promise.resolve(null);
    setRecordingMarks(false);
    if (!session.recorder) {
      session.cancelled = true;
      rec.session = null;
      return Promise.resolve(null);
    }
    if (session.recorder.state !== 'inactive') {
      try {
        session.recorder.stop();
      } catch (err) {
        console.error('Vantrel: the recorder did not stop', err);
        stopTracks(session.stream);
        rec.session = null;
        return Promise.resolve(null);
      }
    }
    return session.done;
  }

  // ---------------------------------------------------------------------------------------
  // Microphones

  async function audioInputs() {
    const devices = media();
    if (!devices || typeof devices.enumerateDevices !== 'function') return [];
    const list = await devices.enumerateDevices();
    return (list || []).filter((d) => d && d.kind === 'audioinput');
  }

  async function chosenLabel() {
    const chosen = C.state.selectedAudioDeviceId;
    if (!chosen) return 'Default';
    try {
      const inputs = await audioInputs();
      const at = inputs.findIndex((d) => d.deviceId === chosen);
      return at >= 0 ? deviceLabel(inputs[at], at) : 'Default';
    } catch (err) {
      return 'Default';
    }
  }

  function closeDeviceList() {
    const ui = rec.ui;
    rec.listOpen = false;
    if (!ui) return;
    ui.list.textContent = '';
    ui.list.hidden = true;
    ui.change.hidden = false;
  }

  async function openDeviceList() {
    const ui = rec.ui;
    if (!ui) return;
    if (rec.listOpen) {
      closeDeviceList();
      return;
    }
    rec.listOpen = true;
    ui.change.hidden = true;
    const devices = media();
    try {
      if (!devices || typeof devices.getUserMedia !== 'function') throw new Error('no media devices');
      // A short-lived stream, so the engine fills in the device labels.
      stopTracks(await devices.getUserMedia({ audio: true }));
    } catch (err) {
      console.error('Mic permission denied:', err);
      closeDeviceList();
      return;
    }
    let inputs = [];
    try {
      inputs = await audioInputs();
    } catch (err) {
      console.error('Vantrel: microphones could not be listed', err);
    }
    if (rec.ui !== ui || !rec.listOpen) return;
    const current = C.state.selectedAudioDeviceId || 'default';
    ui.list.textContent = '';
    inputs.forEach((device, i) => {
      const row = el('button', 'an-device', deviceLabel(device, i));
      row.type = 'button';
      if (device.deviceId === current) row.classList.add('an-device-current');
      row.addEventListener('click', () => {
        C.state.selectedAudioDeviceId = device.deviceId;
        ui.label.textContent = deviceLabel(device, i);
        closeDeviceList();
      });
      ui.list.appendChild(row);
    });
    ui.list.hidden = false;
  }

  // ---------------------------------------------------------------------------------------
  // The recorder window

  function onWindowDrag(e) {
    if (!rec.drag || !rec.win) return;
    const host = container();
    const maxX = Math.max(0, (host ? host.clientWidth : 0) - 100);
    const maxY = Math.max(0, (host ? host.clientHeight : 0) - 50);
    const left = Math.max(0, Math.min(e.clientX - rec.drag.dx, maxX));
    const top = Math.max(0, Math.min(e.clientY - rec.drag.dy, maxY));
    rec.win.style.left = `${left}px`;
    rec.win.style.top = `${top}px`;
  }

  function endWindowDrag() {
    if (rec.drag && rec.win) rec.lastPos = { left: rec.win.style.left, top: rec.win.style.top };
    rec.drag = null;
    global.removeEventListener('pointermove', onWindowDrag);
    global.removeEventListener('pointerup', endWindowDrag);
  }

  function buildWindow() {
    const win = el('div', 'an-recorder floating-tool-window');
    win.id = 'audio-recorder-window';
    const bar = el('div', 'an-titlebar');
    bar.appendChild(el('span', 'an-title', 'Audio Recorder'));
    const close = el('button', 'an-close', '\u00d7');
    close.type = 'button';
    close.title = 'Close';
    close.addEventListener('click', () => closeRecorder());
    bar.appendChild(close);
    bar.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || close.contains(e.target)) return;
      rec.drag = { dx: e.clientX - win.offsetLeft, dy: e.clientY - win.offsetTop };
      global.addEventListener('pointermove', onWindowDrag);
      global.addEventListener('pointerup', endWindowDrag);
    });
    win.appendChild(bar);

    const controls = el('div', 'an-controls');
    const record = el('button', 'an-record', 'Record');
    record.type = 'button';
    record.title = 'Record';
    record.addEventListener('click', () => {
      if (rec.session) stopRecording();
      else startRecording();
    });
    const dot = el('span', 'an-rec-dot');
    dot.hidden = true;
    controls.appendChild(record);
    controls.appendChild(dot);
    win.appendChild(controls);

    const source = el('div', 'an-source');
    source.appendChild(el('span', 'an-mic-icon', '\uD83C\uDF99'));
    const label = el('span', 'an-device-label', 'Default');
    source.appendChild(label);
    const change = el('button', 'an-change-mic', 'Change microphone');
    change.type = 'button';
    change.addEventListener('click', () => openDeviceList());
    source.appendChild(change);
    win.appendChild(source);
    const list = el('div', 'an-device-list');
    list.hidden = true;
    win.appendChild(list);

    const stop = (e) => e.stopPropagation();
    win.addEventListener('pointerdown', stop);
    win.addEventListener('mousedown', stop);
    win.addEventListener('click', stop);
    rec.ui = { record, dot, label, change, list };
    return win;
  }

  function openRecorder() {
    if (rec.win) return rec.win;
    const host = container();
    if (!host) return null;
    const win = buildWindow();
    rec.win = win;
    host.appendChild(win);
    if (rec.lastPos) {
      win.style.left = rec.lastPos.left;
      win.style.top = rec.lastPos.top;
    } else if (fn('placeFloatingCentered')) {
      C.placeFloatingCentered(win, { fallbackW: RECORDER_FALLBACK_W });
    }
    rec.lastPos = { left: win.style.left, top: win.style.top };
    const btn = recordButton();
    if (btn) btn.classList.add('active');
    setRecordingMarks(Boolean(rec.session));
    const ui = rec.ui;
    chosenLabel().then((text) => {
      if (rec.ui === ui) ui.label.textContent = text;
    });
    return win;
  }

  // Closing stops a running recording; its note is still made (placed without the window).
  function closeRecorder() {
    const pending = stopRecording();
    endWindowDrag();
    if (rec.win) rec.win.remove();
    rec.win = null;
    rec.ui = null;
    rec.listOpen = false;
    const btn = recordButton();
    if (btn) btn.classList.remove('active');
    return pending;
  }

  function toggleRecorder() {
    if (rec.win) closeRecorder();
    else openRecorder();
  }

  // The toolbar button runs "toggleAudioRecorder" (core-menus.js), which loads this area first.
  if (typeof C.registerAction === 'function') {
    C.registerAction('toggleAudioRecorder', { label: 'Audio Recorder', run: () => toggleRecorder() });
  }

  C.audioNotes = {
    open: openRecorder,
    close: closeRecorder,
    toggle: toggleRecorder,
    isOpen: () => Boolean(rec.win),
    isRecording: () => Boolean(rec.session),
    start: startRecording,
    stop: stopRecording,
    computePeaks,
    barLayout,
    placeNote,
    formatDuration,
    pickRecordingType,
    deviceLabel,
    isSafeAudioFile,
    peaksFor: queuePeaks,
    BARS,
    FLAT_PEAK,
    PLAYED,
    UNPLAYED,
  };
})(window.Vantrel, window);
