/*
 * The channel provider of kind "webaudio": the stereo demo panel as a real meter bridge. POWER
 * builds an audio graph (ten peaking filters, a splitter, two analysers), SOURCE picks the
 * input (MIC the microphone, TUNER a 440 Hz tone, PHONO / AUX / TAPE a looping file of that
 * slot), the meters show the filtered level. Nothing is ever connected to the speakers: the
 * provider measures, it does not play. Registers C.WebAudioProvider (with or without `new`)
 * and C.WebAudioProvider.buildMeterGraph / levels for tests. Needs, at the moment of use:
 * window.PanelRuntime.mockCatalogFor, the platform's AudioContext and getUserMedia (or the
 * injected ones), C.api.readFileAsAudioDataUrl and C.showToast.
 *
 * Every asynchronous step (permission prompt, picking, reading, decoding) carries the start
 * and input generations it began under and is dropped when either has moved on; a microphone
 * stream that arrives late is stopped at once.
 */
(function (C, global) {
  'use strict';

  const TAG = '[WebAudioProvider]';
  const BANDS = [
    ['eq.31', 31], ['eq.62', 62], ['eq.125', 125], ['eq.250', 250], ['eq.500', 500],
    ['eq.1k', 1000], ['eq.2k', 2000], ['eq.4k', 4000], ['eq.8k', 8000], ['eq.16k', 16000],
  ];
  const FFT_SIZE = 2048;
  const FLOOR_RMS = 1e-8;
  const FLOOR_DB = -60;
  const VU_REFERENCE = 20;
  const TONE_HZ = 440;
  const TONE_GAIN = 0.1;
  const SLOTS = ['PHONO', 'AUX', 'TAPE'];
  const POLL_MS = 25;
  const FALLBACK = { 'meter.L': { min: -20, max: 3 }, 'meter.R': { min: -20, max: 3 }, readout: { min: -60, max: 6 } };
  const FILE_TOAST = 'Choose an audio file for PHONO / AUX / TAPE';
  const TOASTS = {
    NotAllowedError: 'Microphone access denied — allow in Windows Settings, then click POWER',
    NotFoundError: 'No microphone found',
  };
  const UNAVAILABLE = 'Microphone unavailable — click POWER to retry';

  // ---------------------------------------------------------------------------------------
  // Pure parts

  function typeDefault(ch) {
    if (ch.default !== undefined) return ch.default;
    if (ch.portType === 'Trigger') return false;
    if (ch.portType === 'Message') return ch.options && ch.options.length ? ch.options[0] : '';
    if (ch.range) return (ch.range.min + ch.range.max) / 2;
    return 0;
  }

  function dbfs(buffer) {
    if (!buffer || !buffer.length) return FLOOR_DB;
    let sum = 0;
    for (let i = 0; i < buffer.length; i += 1) sum += buffer[i] * buffer[i];
    const rms = Math.sqrt(sum / buffer.length);
    return rms <= FLOOR_RMS ? FLOOR_DB : 20 * Math.log10(rms);
  }

  const clamp = (v, range) => Math.min(range.max, Math.max(range.min, v));

  // The meter and readout values for two time-domain buffers.
  function levels(left, right, ranges) {
    const r = ranges || FALLBACK;
    const l = dbfs(left);
    const rr = dbfs(right);
    return {
      'meter.L': clamp(l + VU_REFERENCE, r['meter.L']),
      'meter.R': clamp(rr + VU_REFERENCE, r['meter.R']),
      readout: clamp((l + rr) / 2, r.readout),
    };
  }

  // Ten peaking filters in band order, chained into a two-way splitter and two analysers.
  // `gainOf` (channel name) -> dB. The destination is never connected.
  function buildMeterGraph(ctx, gainOf) {
    const filters = [];
    const byName = new Map();
    BANDS.forEach(([name, hz]) => {
      const f = ctx.createBiquadFilter();
      f.type = 'peaking';
      f.frequency.value = hz;
      f.Q.value = Math.SQRT2;
      const g = gainOf ? Number(gainOf(name)) : 0;
      f.gain.value = Number.isFinite(g) ? g : 0;
      if (filters.length) filters[filters.length - 1].connect(f);
      filters.push(f);
      byName.set(name, f);
    });
    const splitter = ctx.createChannelSplitter(2);
    filters[filters.length - 1].connect(splitter);
    const left = ctx.createAnalyser();
    const right = ctx.createAnalyser();
    left.fftSize = FFT_SIZE;
    right.fftSize = FFT_SIZE;
    splitter.connect(left, 0);
    splitter.connect(right, 1);
    return {
      filters, byName, splitter, left, right, input: filters[0],
      bufL: new Float32Array(FFT_SIZE), bufR: new Float32Array(FFT_SIZE),
    };
  }

  // A mono input shows on both meters.
  function routeAnalysers(graph, channels) {
    graph.splitter.disconnect();
    graph.splitter.connect(graph.left, 0);
    graph.splitter.connect(graph.right, channels >= 2 ? 1 : 0);
  }

  function base64Bytes(text) {
    const raw = global.atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i += 1) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  // Whichever of the callback or promise forms answers first.
  function decodeAudio(ctx, data) {
    return new Promise((resolve, reject) => {
      let done = false;
      const ok = (b) => { if (!done) { done = true; resolve(b); } };
      const no = (e) => { if (!done) { done = true; reject(e || new Error('decode failed')); } };
      try {
        const r = ctx.decodeAudioData(data, ok, no);
        if (r && typeof r.then === 'function') r.then(ok, no);
      } catch (err) {
        no(err);
      }
    });
  }

  const quiet = (v) => { if (v && typeof v.then === 'function') v.then(null, () => {}); };

  function stopTracks(stream) {
    if (!stream || typeof stream.getTracks !== 'function') return;
    stream.getTracks().forEach((t) => { try { t.stop(); } catch (err) { /* already ended */ } });
  }

  // ---------------------------------------------------------------------------------------
  // The provider

  function WebAudioProvider(options) {
    if (!(this instanceof WebAudioProvider)) return new WebAudioProvider(options);
    const o = options && typeof options === 'object' ? options : {};
    const PR = global.PanelRuntime;
    if (!PR || typeof PR.mockCatalogFor !== 'function') throw new Error('PanelRuntime.mockCatalogFor missing');
    this.kind = 'webaudio';
    this.status = 'stopped';
    this.fixture = o.fixture === undefined ? 'stereo-demo' : o.fixture;
    this.channels = PR.mockCatalogFor(this.fixture);
    this.byName = new Map(this.channels.map((ch) => [ch.name, ch]));
    this.values = new Map(this.channels.map((ch) => [ch.name, typeDefault(ch)]));
    this.subs = new Set();
    this.opts = o;
    this.onStatusChange = typeof o.onStatusChange === 'function' ? o.onStatusChange : null;
    this.now = typeof o.now === 'function' ? o.now : () => Date.now();
    this.pollMs = Number(o.pollMs) > 0 ? Number(o.pollMs) : POLL_MS;
    this.filePaths = o.filePaths && typeof o.filePaths === 'object' ? o.filePaths : { PHONO: '', AUX: '', TAPE: '' };
    this.wantLive = false;
    this.startGen = 0;
    this.inputGen = 0;
    this.ctx = null;
    this.stream = null;
    this.inputNode = null;
    this.inputKind = null;
    this.armedSource = null;
    this.osc = null;
    this.oscGain = null;
    this.fileSource = null;
    this.graph = null;
    this.pollHandle = null;
    this.pollByFrame = false;
    this.flushTimer = null;
    this.parked = false;
    this.muted = true;
    this.delivered = 0;
    this.toastShown = false;
    this.idleMeters();
  }

  const P = WebAudioProvider.prototype;

  P.rangeOf = function rangeOf(name) {
    const ch = this.byName.get(name);
    return ch && ch.range ? ch.range : FALLBACK[name];
  };

  P.catalog = function catalog() {
    return this.channels.map((ch) => JSON.parse(JSON.stringify(ch)));
  };

  P.getValue = function getValue(name) {
    return this.values.get(name);
  };

  P.subscribe = function subscribe(name, maxHz, cb) {
    const rate = Math.max(1, Number(maxHz) || 0);
    const sub = { name, interval: 1000 / rate, cb, dirty: true, value: this.values.get(name), last: -Infinity };
    this.subs.add(sub);
    const subs = this.subs;
    return function unsubscribe() { subs.delete(sub); };
  };

  // A value held back by its subscription's rate is delivered when due, even when nothing
  // polls (POWER off, or a failure that tore the graph down).
  P.flush = function flush() {
    const now = this.now();
    let wait = Infinity;
    Array.from(this.subs).forEach((sub) => {
      if (!sub.dirty) return;
      if (now - sub.last < sub.interval) {
        wait = Math.min(wait, sub.interval - (now - sub.last));
        return;
      }
      sub.dirty = false;
      sub.last = now;
      this.delivered += 1;
      try {
        sub.cb(sub.value);
      } catch (err) {
        // A subscriber that throws does not stop the others.
      }
    });
    if (wait < Infinity && this.flushTimer === null) {
      this.flushTimer = setTimeout(() => {
        this.flushTimer = null;
        this.flush();
      }, Math.max(1, Math.ceil(wait)));
    }
  };

  P.set = function set(name, value) {
    this.values.set(name, value);
    this.subs.forEach((sub) => {
      if (sub.name !== name) return;
      sub.value = value;
      sub.dirty = true;
    });
    this.flush();
  };

  P.idleMeters = function idleMeters() {
    ['meter.L', 'meter.R', 'readout'].forEach((name) => {
      if (this.byName.has(name)) this.set(name, this.rangeOf(name).min);
    });
  };

  P.setStatus = function setStatus(status) {
    if (this.status === status) return;
    this.status = status;
    if (this.onStatusChange) {
      try {
        this.onStatusChange(status);
      } catch (err) {
        console.warn(TAG, 'status callback failed', err);
      }
    }
  };

  P.toastOnce = function toastOnce(text) {
    if (this.toastShown) return;
    this.toastShown = true;
    const show = typeof this.opts.toast === 'function' ? this.opts.toast : C.showToast;
    if (typeof show === 'function') show(text, { type: 'error' });
  };

  P.commit = function commit(name, value) {
    try {
      const ch = this.byName.get(name);
      if (!ch || ch.direction !== 'control') return;
      if (ch.portType === 'Trigger') {
        const next = !this.values.get(name);
        this.set(name, next);
        if (name === 'power') {
          if (next) this.toastShown = false;
          const ctx = this.ctx;
          this.applyMute(true);
          // SOURCE changed while POWER was off: the resumed graph takes the new input.
          const source = String(this.values.get('source'));
          if (next && ctx && this.ctx === ctx && this.armedSource !== source) this.armInput(false);
        }
        return;
      }
      if (ch.portType === 'Message') {
        const text = String(value);
        if (!ch.options || ch.options.indexOf(text) < 0) return;
        this.set(name, text);
        if (name === 'source' && this.wantLive && this.ctx && !this.muted) this.armInput(true);
        return;
      }
      let n = typeof value === 'number' ? value : Number(value);
      if (!Number.isFinite(n)) return;
      if (ch.range) n = clamp(n, ch.range);
      this.set(name, n);
      const f = this.graph && this.graph.byName.get(name);
      if (f) f.gain.value = n;
    } catch (err) {
      console.error(TAG, err);
    }
  };

  P.start = function start() {
    if (this.wantLive) return;
    this.wantLive = true;
    this.startGen += 1;
    this.setStatus('running');
    if (this.muted) this.idleMeters();
    else this.boot(this.startGen);
  };

  P.stop = function stop() {
    this.parked = false;
    this.wantLive = false;
    this.startGen += 1;
    this.inputGen += 1;
    this.teardown();
    this.setStatus('stopped');
  };

  P.applyMute = function applyMute(idle) {
    this.muted = !this.values.get('power');
    if (!this.muted && this.wantLive && !this.ctx) {
      this.startGen += 1;
      this.boot(this.startGen);
      return;
    }
    if (this.ctx) {
      try {
        quiet(this.muted ? this.ctx.suspend() : this.ctx.resume());
      } catch (err) {
        // A closed context answers nothing.
      }
    }
    if (this.muted && idle) this.idleMeters();
  };

  P.contextType = function contextType() {
    if (Object.prototype.hasOwnProperty.call(this.opts, 'AudioContext')) {
      return typeof this.opts.AudioContext === 'function' ? this.opts.AudioContext : null;
    }
    return global.AudioContext || global.webkitAudioContext || null;
  };

  P.boot = function boot(gen) {
    const Ctor = this.contextType();
    if (!Ctor) return this.fail(gen, new Error('no AudioContext'));
    try {
      this.ctx = new Ctor();
    } catch (err) {
      this.ctx = null;
      return this.fail(gen, err);
    }
    try {
      quiet(this.ctx.resume());
    } catch (err) {
      // Resumed later by POWER.
    }
    try {
      this.attachGraph();
      this.applyMute(true);
      this.startPolling();
      this.setStatus('running');
    } catch (err) {
      return this.fail(gen, err);
    }
    this.armInput(false);
    return undefined;
  };

  P.attachGraph = function attachGraph() {
    this.graph = buildMeterGraph(this.ctx, (name) => this.values.get(name));
    this.toastShown = false;
    if (this.ctx.state === 'suspended') quiet(this.ctx.resume());
  };

  P.current = function current(gen, inGen) {
    return gen === this.startGen && inGen === this.inputGen && this.wantLive;
  };

  P.disconnectInput = function disconnectInput() {
    this.inputGen += 1;
    stopTracks(this.stream);
    this.stream = null;
    [this.osc, this.fileSource].forEach((node) => {
      if (node) try { node.stop(); } catch (err) { /* not started */ }
    });
    [this.inputNode, this.osc, this.oscGain, this.fileSource].forEach((node) => {
      if (node) try { node.disconnect(); } catch (err) { /* not connected */ }
    });
    this.inputNode = null;
    this.osc = null;
    this.oscGain = null;
    this.fileSource = null;
    this.inputKind = null;
  };

  P.connectInput = function connectInput(node, kind, channels) {
    node.connect(this.graph.input);
    this.inputNode = node;
    this.inputKind = kind;
    routeAnalysers(this.graph, channels === undefined ? 2 : channels);
    this.toastShown = false;
  };

  P.armInput = function armInput(mayAsk) {
    if (!this.wantLive || !this.ctx || this.muted || !this.graph) return;
    const gen = this.startGen;
    const source = String(this.values.get('source'));
    this.disconnectInput();
    this.armedSource = source;
    const inGen = this.inputGen;
    if (source === 'MIC') this.connectMic(gen, inGen);
    else if (source === 'TUNER') this.connectTuner(gen);
    else if (SLOTS.indexOf(source) >= 0) this.connectFile(source, mayAsk, gen, inGen);
    else this.idleMeters();
  };

  P.userMedia = function userMedia() {
    if (typeof this.opts.getUserMedia === 'function') return this.opts.getUserMedia;
    const md = global.navigator && global.navigator.mediaDevices;
    return md && typeof md.getUserMedia === 'function' ? (c) => md.getUserMedia(c) : null;
  };

  P.connectMic = async function connectMic(gen, inGen) {
    const gum = this.userMedia();
    if (!gum) return this.fail(gen, new Error('no getUserMedia'));
    const strict = { audio: { channelCount: 2, echoCancellation: false, noiseSuppression: false, autoGainControl: false } };
    let stream;
    try {
      try {
        stream = await gum(strict);
      } catch (err) {
        if (!err || err.name !== 'OverconstrainedError') throw err;
        stream = await gum({ audio: true });
      }
    } catch (err) {
      if (gen === this.startGen && inGen === this.inputGen) this.fail(gen, err);
      return undefined;
    }
    if (!this.current(gen, inGen)) {
      stopTracks(stream);
      return undefined;
    }
    try {
      const node = this.ctx.createMediaStreamSource(stream);
      this.stream = stream;
      this.connectInput(node, 'mic', 2);
      this.applyMute(false);
      this.setStatus('running');
    } catch (err) {
      stopTracks(stream);
      this.stream = null;
      this.fail(gen, err);
    }
    return undefined;
  };

  P.connectTuner = function connectTuner(gen) {
    try {
      const osc = this.ctx.createOscillator();
      osc.type = 'sine';
      osc.frequency.value = TONE_HZ;
      const gain = this.ctx.createGain();
      gain.gain.value = TONE_GAIN;
      osc.connect(gain);
      this.osc = osc;
      this.oscGain = gain;
      this.connectInput(gain, 'tuner', 1);
      osc.start();
    } catch (err) {
      this.fail(gen, err);
    }
  };

  P.connectFile = async function connectFile(slot, mayAsk, gen, inGen) {
    let path = this.filePaths[slot] || '';
    const pick = this.opts.pickAudioFile;
    if (!path && mayAsk && typeof pick === 'function') {
      try {
        path = (await pick(slot)) || '';
      } catch (err) {
        path = '';
      }
    }
    if (!this.current(gen, inGen)) return;
    if (!path) {
      this.idleMeters();
      this.toastOnce(FILE_TOAST);
      return;
    }
    this.filePaths[slot] = path;
    await this.decodeAndPlay(String(path), gen, inGen);
  };

  P.reader = function reader() {
    if (typeof this.opts.readFileAsAudioDataUrl === 'function') return this.opts.readFileAsAudioDataUrl;
    const api = C.api;
    return api && typeof api.readFileAsAudioDataUrl === 'function' ? (p) => api.readFileAsAudioDataUrl(p) : null;
  };

  P.decodeAndPlay = async function decodeAndPlay(path, gen, inGen) {
    const read = this.reader();
    if (!read) {
      this.idleMeters();
      this.toastOnce(FILE_TOAST);
      return;
    }
    try {
      const url = String(await read(path));
      const comma = url.indexOf(',');
      const bytes = base64Bytes(comma >= 0 ? url.slice(comma + 1) : url);
      const buffer = await decodeAudio(this.ctx, bytes.buffer);
      if (gen !== this.startGen || inGen !== this.inputGen) return;
      const src = this.ctx.createBufferSource();
      src.buffer = buffer;
      src.loop = true;
      this.fileSource = src;
      this.connectInput(src, 'file', (buffer && buffer.numberOfChannels) || 1);
      src.start();
    } catch (err) {
      if (gen !== this.startGen || inGen !== this.inputGen) return;
      console.warn(TAG, 'audio file failed', err);
      this.idleMeters();
      this.toastOnce(FILE_TOAST);
    }
  };

  P.setFilePath = function setFilePath(slot, path) {
    if (SLOTS.indexOf(slot) < 0) return;
    this.filePaths[slot] = typeof path === 'string' ? path : '';
    if (this.wantLive && this.ctx && !this.muted && this.values.get('source') === slot) this.armInput(false);
  };

  P.startPolling = function startPolling() {
    this.stopPolling();
    const next = () => {
      this.pollHandle = null;
      if (!this.wantLive || this.parked) return;
      this.measure();
      schedule();
    };
    const schedule = () => {
      if (typeof global.requestAnimationFrame === 'function') {
        this.pollByFrame = true;
        this.pollHandle = global.requestAnimationFrame(next);
      } else {
        this.pollByFrame = false;
        this.pollHandle = setTimeout(next, this.pollMs);
      }
    };
    schedule();
  };

  P.stopPolling = function stopPolling() {
    if (this.pollHandle === null) return;
    if (this.pollByFrame) global.cancelAnimationFrame(this.pollHandle);
    else clearTimeout(this.pollHandle);
    this.pollHandle = null;
  };

  P.measure = function measure() {
    if (this.muted) return this.flush();
    if (!this.inputKind || !this.graph) return this.idleMeters();
    const g = this.graph;
    try {
      g.left.getFloatTimeDomainData(g.bufL);
      g.right.getFloatTimeDomainData(g.bufR);
    } catch (err) {
      return undefined;
    }
    const out = levels(g.bufL, g.bufR, {
      'meter.L': this.rangeOf('meter.L'), 'meter.R': this.rangeOf('meter.R'), readout: this.rangeOf('readout'),
    });
    Object.keys(out).forEach((name) => this.set(name, out[name]));
    return undefined;
  };

  P.teardown = function teardown() {
    this.stopPolling();
    this.disconnectInput();
    const g = this.graph;
    if (g) {
      g.filters.concat([g.splitter, g.left, g.right]).forEach((node) => {
        try { node.disconnect(); } catch (err) { /* not connected */ }
      });
    }
    this.graph = null;
    const ctx = this.ctx;
    this.ctx = null;
    if (!ctx) return;
    try {
      if (typeof ctx.close === 'function') quiet(ctx.close());
      else quiet(ctx.suspend());
    } catch (err) {
      // Gone already.
    }
  };

  P.fail = function fail(gen, err) {
    if (gen !== this.startGen || !this.wantLive) return;
    this.teardown();
    this.values.set('power', false);
    this.set('power', false);
    this.applyMute(true);
    console.error(TAG, err);
    this.toastOnce(TOASTS[err && err.name] || UNAVAILABLE);
  };

  P.parkForReplay = function parkForReplay() {
    this.parked = true;
    this.stopPolling();
    if (this.ctx) {
      try { quiet(this.ctx.suspend()); } catch (err) { /* closed */ }
    }
  };

  P.unparkFromReplay = function unparkFromReplay() {
    this.parked = false;
    if (this.ctx && !this.muted) {
      try { quiet(this.ctx.resume()); } catch (err) { /* closed */ }
    }
    if (this.wantLive && !this.muted && this.ctx) this.startPolling();
  };

  WebAudioProvider.buildMeterGraph = buildMeterGraph;
  WebAudioProvider.routeAnalysers = routeAnalysers;
  WebAudioProvider.levels = levels;
  WebAudioProvider.dbfs = dbfs;
  WebAudioProvider.BANDS = BANDS;
  C.WebAudioProvider = WebAudioProvider;
})(window.Vantrel, window);
