/*
 * The audio recorder window's page: records the chosen microphone into one "audio/webm"
 * recording with a running timer and a live waveform, then sends it with its duration
 * ("Save to Vantrel") or forgets it ("Discard"). The microphone and the audio context are
 * released when a recording stops, on Discard and when the window goes. The title bar drags
 * the window when the bridge offers startDrag. The pure timer text is
 * window.trayRecorderRules for tests. Needs window.recorderAPI (tauri-recorder-bridge.js).
 */
(function (global) {
  'use strict';

  const CHUNK_MS = 100;
  const TIMER_MS = 200;
  const ANALYSER_SIZE = 256;
  const doc = global.document;

  function timerText(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
  }

  global.trayRecorderRules = { timerText };

  const api = global.recorderAPI;
  if (!api) return;
  const $ = (id) => doc.getElementById(id);
  const ui = {
    dot: $('dot'), timer: $('timer'), wave: $('wave'), mic: $('mic'),
    record: $('record'), save: $('save'), discard: $('discard'),
  };
  const r = { recorder: null, stream: null, context: null, analyser: null, chunks: [],
    startedAt: 0, timer: null, frame: null, blob: null, duration: 0 };

  async function listMics() {
    const media = global.navigator.mediaDevices;
    if (!media || typeof media.enumerateDevices !== 'function') return;
    let devices = [];
    try { devices = await media.enumerateDevices(); } catch { return; }
    devices.filter((d) => d.kind === 'audioinput').forEach((d, i) => {
      const option = doc.createElement('option');
      option.value = d.deviceId;
      option.textContent = d.label || `Mic ${i + 1}`;
      ui.mic.appendChild(option);
    });
  }

  function release() {
    if (r.timer) global.clearInterval(r.timer);
    r.timer = null;
    if (r.frame) global.cancelAnimationFrame(r.frame);
    r.frame = null;
    if (r.stream) r.stream.getTracks().forEach((t) => t.stop());
    r.stream = null;
    if (r.context) r.context.close().catch(() => {});
    r.context = null;
    r.analyser = null;
    ui.dot.hidden = true;
  }

  function clearWave() {
    const ctx = ui.wave.getContext && ui.wave.getContext('2d');
    if (!ctx) return;
    ctx.fillStyle = '#2a2a2a';
    ctx.fillRect(0, 0, ui.wave.width, ui.wave.height);
  }

  function drawWave() {
    if (!r.analyser) return;
    const ctx = ui.wave.getContext('2d');
    const bytes = new Uint8Array(r.analyser.fftSize);
    r.analyser.getByteTimeDomainData(bytes);
    const { width, height } = ui.wave;
    ctx.fillStyle = '#2a2a2a';
    ctx.fillRect(0, 0, width, height);
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = '#4a9';
    ctx.beginPath();
    bytes.forEach((b, i) => {
      const x = (i / (bytes.length - 1)) * width;
      const y = (b / 128) * (height / 2);
      if (i === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    });
    ctx.stroke();
    r.frame = global.requestAnimationFrame(drawWave);
  }

  async function start() {
    const device = ui.mic.value;
    let stream;
    try {
      stream = await global.navigator.mediaDevices.getUserMedia({ audio: device ? { deviceId: { exact: device } } : true });
    } catch (err) {
      console.error('Mic access failed:', err);
      return;
    }
    r.stream = stream;
    const Context = global.AudioContext || global.webkitAudioContext;
    if (Context) {
      r.context = new Context();
      r.analyser = r.context.createAnalyser();
      r.analyser.fftSize = ANALYSER_SIZE;
      r.context.createMediaStreamSource(stream).connect(r.analyser);
    }
    r.chunks = [];
    r.blob = null;
    r.recorder = new global.MediaRecorder(stream);
    r.recorder.ondataavailable = (e) => { if (e.data && e.data.size > 0) r.chunks.push(e.data); };
    r.recorder.start(CHUNK_MS);
    r.startedAt = Date.now();
    r.timer = global.setInterval(() => { ui.timer.textContent = timerText((Date.now() - r.startedAt) / 1000); }, TIMER_MS);
    ui.dot.hidden = false;
    ui.record.textContent = 'Stop';
    ui.save.hidden = true;
    ui.discard.hidden = true;
    if (r.analyser) r.frame = global.requestAnimationFrame(drawWave);
  }

  // Resolves once the recorder's last chunk is in.
  function stop() {
    const recorder = r.recorder;
    if (!recorder) return Promise.resolve();
    r.recorder = null;
    return new Promise((resolve) => {
      recorder.onstop = () => {
        r.duration = (Date.now() - r.startedAt) / 1000;
        r.blob = new global.Blob(r.chunks, { type: 'audio/webm' });
        r.chunks = [];
        release();
        ui.record.hidden = true;
        ui.record.textContent = 'Record';
        ui.save.hidden = false;
        ui.discard.hidden = false;
        resolve();
      };
      recorder.stop();
    });
  }

  ui.record.addEventListener('click', () => {
    if (r.recorder) stop();
    else start();
  });
  ui.save.addEventListener('click', () => {
    if (!r.blob) return;
    const reader = new global.FileReader();
    reader.onload = () => api.sendResult(reader.result, r.duration);
    reader.readAsDataURL(r.blob);
  });
  ui.discard.addEventListener('click', () => {
    r.blob = null;
    r.duration = 0;
    ui.timer.textContent = '0:00';
    ui.record.hidden = false;
    ui.save.hidden = true;
    ui.discard.hidden = true;
    clearWave();
  });
  $('close').addEventListener('click', async () => {
    await stop();
    release();
    api.closeWindow();
  });
  $('titlebar').addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.target.closest('#close')) return;
    if (typeof api.startDrag === 'function') api.startDrag();
  });
  global.addEventListener('pagehide', () => {
    if (r.recorder) { try { r.recorder.stop(); } catch { /* already stopped */ } }
    release();
  });
  clearWave();
  listMics();
})(window);
