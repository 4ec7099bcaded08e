'use strict';
// The web audio provider over injected audio and media constructors: POWER and SOURCE flows,
// the meter graph, levels, refusals and their single toast, stale asynchronous results, file
// slots, parking, and that nothing ever reaches the audio destination.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const settle = () => new Promise((r) => setImmediate(r));
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

let app;
test.before(() => { app = loadApp(); });
test.after(() => app.close());

// A recording stand-in for the audio context; `sample` is what the analysers read.
function fakeAudio() {
  const log = { contexts: [], connections: [], toDestination: 0 };
  class Node {
    constructor(ctx, kind) {
      this.ctx = ctx;
      this.kind = kind;
      this.outputs = [];
    }

    connect(target, output) {
      if (target === this.ctx.destination) log.toDestination += 1;
      this.outputs.push([target, output === undefined ? 0 : output]);
      log.connections.push([this.kind, target.kind, output]);
    }

    disconnect() { this.outputs = []; }
  }
  const param = (value) => ({ value });
  class Ctx {
    constructor() {
      this.state = 'running';
      this.calls = [];
      this.sample = 0.03;
      this.destination = { kind: 'destination' };
      log.contexts.push(this);
    }

    resume() { this.calls.push('resume'); this.state = 'running'; return Promise.resolve(); }

    suspend() { this.calls.push('suspend'); this.state = 'suspended'; return Promise.resolve(); }

    close() { this.calls.push('close'); this.state = 'closed'; return Promise.resolve(); }

    createBiquadFilter() {
      return Object.assign(new Node(this, 'filter'), { type: 'lowpass', frequency: param(350), Q: param(1), gain: param(0) });
    }

    createChannelSplitter() { return new Node(this, 'splitter'); }

    createAnalyser() {
      const node = new Node(this, 'analyser');
      node.getFloatTimeDomainData = (buf) => buf.fill(this.sample);
      return node;
    }

    createOscillator() {
      return Object.assign(new Node(this, 'oscillator'), {
        type: 'sine', frequency: param(0), started: 0, stopped: 0,
        start() { this.started += 1; }, stop() { this.stopped += 1; },
      });
    }

    createGain() { return Object.assign(new Node(this, 'gain'), { gain: param(1) }); }

    createMediaStreamSource(stream) { return Object.assign(new Node(this, 'mic'), { stream }); }

    createBufferSource() {
      return Object.assign(new Node(this, 'file'), { started: 0, start() { this.started += 1; }, stop() {} });
    }

    decodeAudioData() { return Promise.resolve({ numberOfChannels: 2 }); }
  }
  return { Ctx, log };
}

function fakeStream() {
  const tracks = [{ stopped: 0, stop() { this.stopped += 1; } }];
  return { tracks, getTracks: () => tracks, stopped: () => tracks[0].stopped > 0 };
}

// A provider with injected parts; `gum` answers getUserMedia.
function make(extra = {}) {
  const audio = fakeAudio();
  const toasts = [];
  const asked = [];
  const statuses = [];
  const gum = extra.gum || (async () => fakeStream());
  const opts = {
    AudioContext: audio.Ctx,
    getUserMedia: (c) => { asked.push(plain(c)); return gum(c, asked.length); },
    toast: (text, o) => toasts.push([text, o.type]),
    onStatusChange: (s) => statuses.push(s),
    ...extra.opts,
  };
  const p = app.C.WebAudioProvider(opts);
  const values = {};
  ['meter.L', 'meter.R', 'readout', 'power'].forEach((n) => p.subscribe(n, 1000, (v) => { values[n] = v; }));
  return { p, audio, toasts, asked, statuses, values, ctx: () => audio.log.contexts[audio.log.contexts.length - 1] };
}

const near = (a, b, tol = 0.05) => assert.ok(Math.abs(a - b) <= tol, `${a} is not near ${b}`);

test('start with POWER off asks for nothing and reports running with idle meters', () => {
  const t = make();
  t.p.start();
  assert.equal(t.p.status, 'running');
  assert.deepEqual(t.statuses, ['running']);
  assert.equal(t.audio.log.contexts.length, 0);
  assert.equal(t.asked.length, 0);
  assert.deepEqual([t.p.getValue('meter.L'), t.p.getValue('meter.R'), t.p.getValue('readout')], [-20, -20, -60]);
  assert.throws(() => {
    const PR = app.window.PanelRuntime;
    app.window.PanelRuntime = null;
    try { app.C.WebAudioProvider({}); } finally { app.window.PanelRuntime = PR; }
  }, /PanelRuntime.mockCatalogFor missing/);
  t.p.stop();
});

test('POWER with MIC builds ten filters, measures, suspends and resumes, and stops the tracks', async () => {
  const stream = fakeStream();
  const t = make({ gum: async () => stream });
  t.p.commit('eq.500', 6);
  t.p.commit('eq.500', 'loud');
  t.p.start();
  t.p.commit('power');
  await settle();
  assert.equal(t.asked.length, 1);
  assert.deepEqual(t.asked[0], {
    audio: { channelCount: 2, echoCancellation: false, noiseSuppression: false, autoGainControl: false },
  });
  const g = t.p.graph;
  assert.deepEqual(g.filters.map((f) => [f.type, f.frequency.value]), app.C.WebAudioProvider.BANDS.map((b) => ['peaking', b[1]]));
  assert.ok(g.filters.every((f) => Math.abs(f.Q.value - Math.SQRT2) < 1e-9));
  assert.equal(g.byName.get('eq.500').gain.value, 6);
  t.p.commit('eq.1k', 40);
  assert.equal(g.byName.get('eq.1k').gain.value, 12);
  assert.equal(t.p.inputKind, 'mic');
  // 0.03 everywhere: -30.46 dBFS.
  t.p.measure();
  near(t.values['meter.L'], -10.46);
  near(t.values['meter.R'], -10.46);
  near(t.values.readout, -30.46);
  t.p.commit('power');
  assert.equal(t.ctx().state, 'suspended');
  assert.equal(t.p.getValue('meter.L'), -20);
  // Held back by the rate, then delivered without any polling.
  await sleep(10);
  assert.equal(t.values['meter.L'], -20);
  t.p.commit('power');
  assert.equal(t.ctx().state, 'running');
  assert.equal(t.audio.log.contexts.length, 1);
  t.p.parkForReplay();
  assert.equal(t.ctx().state, 'suspended');
  assert.equal(t.p.getValue('power'), true);
  assert.equal(t.p.pollHandle, null);
  t.p.unparkFromReplay();
  assert.equal(t.ctx().state, 'running');
  const ctx = t.ctx();
  t.p.stop();
  assert.ok(stream.stopped());
  assert.equal(ctx.state, 'closed');
  assert.equal(t.p.status, 'stopped');
  assert.equal(t.audio.log.toDestination, 0);
});

test('refusals end with POWER off, status running and one toast per POWER cycle', async () => {
  const cases = [
    ['NotAllowedError', 'Microphone access denied — allow in Windows Settings, then click POWER'],
    ['NotFoundError', 'No microphone found'],
    ['AbortError', 'Microphone unavailable — click POWER to retry'],
  ];
  for (const [name, text] of cases) {
    const t = make({ gum: async () => { throw Object.assign(new Error('no'), { name }); } });
    t.p.start();
    t.p.commit('power');
    await settle();
    assert.equal(t.p.status, 'running', name);
    assert.equal(t.p.getValue('power'), false);
    await sleep(5);
    assert.equal(t.values.power, false);
    assert.equal(t.p.ctx, null);
    assert.deepEqual(t.toasts, [[text, 'error']]);
    // Another failure in the same cycle is silent; POWER again may show it once more.
    t.p.toastOnce('again');
    assert.equal(t.toasts.length, 1);
    t.p.commit('power');
    await settle();
    assert.equal(t.toasts.length, 2);
    t.p.stop();
  }
  const none = make({ opts: { AudioContext: null } });
  none.p.start();
  none.p.commit('power');
  assert.equal(none.p.status, 'running');
  assert.equal(none.p.getValue('power'), false);
  assert.deepEqual(none.toasts, [['Microphone unavailable — click POWER to retry', 'error']]);
});

test('"OverconstrainedError" is retried once with plain audio', async () => {
  const t = make({
    gum: async (c, n) => {
      if (n === 1) throw Object.assign(new Error('c'), { name: 'OverconstrainedError' });
      return fakeStream();
    },
  });
  t.p.start();
  t.p.commit('power');
  await settle();
  assert.deepEqual(t.asked.map((c) => c.audio === true), [false, true]);
  assert.equal(t.p.inputKind, 'mic');
  t.p.stop();
});

test('a late microphone stream is stopped; MIC to TUNER stops the tracks and feeds a mono tone', async () => {
  let answer;
  const late = fakeStream();
  const t = make({ gum: () => new Promise((r) => { answer = r; }) });
  t.p.start();
  t.p.commit('power');
  t.p.commit('source', 'TUNER');
  answer(late);
  await settle();
  assert.ok(late.stopped());
  assert.equal(t.p.inputKind, 'tuner');
  const osc = t.p.osc;
  assert.deepEqual([osc.type, osc.frequency.value, t.p.oscGain.gain.value, osc.started], ['sine', 440, 0.1, 1]);
  const splitter = t.p.graph.splitter;
  assert.deepEqual(splitter.outputs.map(([node, out]) => [node === t.p.graph.left ? 'L' : 'R', out]), [['L', 0], ['R', 0]]);
  // A microphone that is current when it arrives, then TUNER.
  const live = fakeStream();
  const u = make({ gum: async () => live });
  u.p.start();
  u.p.commit('power');
  await settle();
  u.p.commit('source', 'TUNER');
  assert.ok(live.stopped());
  assert.equal(u.asked.length, 1);
  // SOURCE changed while POWER is off: POWER on resumes with the new input.
  u.p.commit('power');
  u.p.commit('source', 'MIC');
  assert.equal(u.p.inputKind, 'tuner');
  u.p.commit('power');
  await settle();
  assert.equal(u.p.inputKind, 'mic');
  assert.equal(u.asked.length, 2);
  t.p.stop();
  u.p.stop();
  assert.equal(t.audio.log.toDestination + u.audio.log.toDestination, 0);
});

test('file slots: the picker is asked when chosen while running; an empty slot toasts; a file loops', async () => {
  const picked = [];
  const reads = [];
  const t = make({
    opts: {
      pickAudioFile: async (slot) => { picked.push(slot); return null; },
      readFileAsAudioDataUrl: async (path) => { reads.push(path); return 'data:audio/wav;base64,UklGRg=='; },
    },
  });
  t.p.commit('source', 'PHONO');
  t.p.start();
  t.p.commit('power');
  await settle();
  // Booting never opens the picker.
  assert.deepEqual(picked, []);
  assert.deepEqual(t.toasts, [['Choose an audio file for PHONO / AUX / TAPE', 'error']]);
  t.p.commit('source', 'AUX');
  await settle();
  assert.deepEqual(picked, ['AUX']);
  assert.equal(t.values['meter.L'], -20);
  t.p.setFilePath('AUX', '/music/a.wav');
  t.p.setFilePath('BOGUS', '/x');
  await sleep(10);
  assert.deepEqual(reads, ['/music/a.wav']);
  assert.equal(t.p.inputKind, 'file');
  assert.equal(t.p.fileSource.loop, true);
  assert.equal(t.p.fileSource.started, 1);
  assert.equal(t.p.filePaths.BOGUS, undefined);
  // A reader failure: idle meters and the file toast.
  const bad = make({ opts: { readFileAsAudioDataUrl: async () => { throw new Error('refused'); },
    filePaths: { PHONO: '/elsewhere/x.wav', AUX: '', TAPE: '' } } });
  bad.p.commit('source', 'PHONO');
  bad.p.start();
  bad.p.commit('power');
  await sleep(10);
  assert.equal(bad.p.inputKind, null);
  assert.deepEqual(bad.toasts, [['Choose an audio file for PHONO / AUX / TAPE', 'error']]);
  t.p.stop();
  bad.p.stop();
  assert.equal(t.audio.log.toDestination, 0);
});

test('the meter graph builder and the levels of a buffer', () => {
  const { Ctx } = fakeAudio();
  const ctx = new Ctx();
  const g = app.C.WebAudioProvider.buildMeterGraph(ctx, (name) => (name === 'eq.2k' ? -4 : undefined));
  assert.equal(g.filters.length, 10);
  assert.equal(g.byName.get('eq.2k').gain.value, -4);
  assert.equal(g.byName.get('eq.31').gain.value, 0);
  assert.equal(g.left.fftSize, 2048);
  const { levels, dbfs } = app.C.WebAudioProvider;
  assert.equal(dbfs(new Float32Array(0)), -60);
  assert.equal(dbfs(new Float32Array(8)), -60);
  const loud = levels(new Float32Array(16).fill(2), new Float32Array(16).fill(2));
  assert.deepEqual(plain(loud), { 'meter.L': 3, 'meter.R': 3, readout: 6 });
});
