'use strict';
// The Duet camera link over the real bridge and a fake host, with a fake peer connection and
// fake camera standing in for the engine's: roles from the two ids, what starting the camera
// asks for and sends, the receive-only answer, crossed offers on either side, what a reconnect,
// a refusal, an ICE failure and a disconnect do, and the peer signals that are refused.

const test = require('node:test');
const assert = require('node:assert/strict');
const { plain, fakeShell, loadBridge: loadPage, settle } = require('../bridge-fakes.js');

const DUET = ['duet/duet.js', 'duet/duet-rtc.js'];
const STUN = [{ urls: 'stun:stun.l.google.com:19302' }];
const HOST_LINE = 'candidate:1 1 udp 2122260223 192.168.1.2 50000 typ host';

const deferred = () => {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
};

// The engine's peer connection as far as the link uses it; every instance is kept.
function fakeEngine() {
  const made = [];
  let offers = 0;
  class FakeTrack {
    constructor(kind) {
      Object.assign(this, { kind, enabled: true, readyState: 'live' });
    }

    stop() { this.readyState = 'ended'; }
  }
  class FakeStream {
    constructor(tracks = []) { this.tracks = tracks; }

    getTracks() { return this.tracks.slice(); }

    getAudioTracks() { return this.tracks.filter((t) => t.kind === 'audio'); }

    getVideoTracks() { return this.tracks.filter((t) => t.kind === 'video'); }
  }
  class FakePeerConnection {
    constructor(config) {
      Object.assign(this, {
        config,
        signalingState: 'stable',
        iceConnectionState: 'new',
        localDescription: null,
        remoteDescription: null,
        transceivers: [],
        senders: [],
        candidates: [],
        calls: [],
        closed: false,
        // Set by a test to hold the next createOffer until it resolves the deferred.
        holdOffer: null,
      });
      made.push(this);
    }

    addTransceiver(kind, init) { this.transceivers.push({ kind, direction: init && init.direction }); }

    addTrack(track, stream) {
      const sender = { track, stream, replaceTrack: async (next) => { sender.track = next; } };
      this.senders.push(sender);
      return sender;
    }

    getSenders() { return this.senders.slice(); }

    async createOffer() {
      this.calls.push('createOffer');
      if (this.holdOffer) await this.holdOffer.promise;
      offers += 1;
      return { type: 'offer', sdp: `v=0 offer ${offers}` };
    }

    async createAnswer() {
      this.calls.push('createAnswer');
      return { type: 'answer', sdp: 'v=0 answer' };
    }

    async setLocalDescription(d) {
      this.calls.push(`local:${d.type}`);
      if (d.type === 'rollback') {
        if (this.signalingState !== 'have-local-offer') throw new Error('InvalidStateError: nothing to roll back');
        this.signalingState = 'stable';
        this.localDescription = null;
        return;
      }
      if (d.type === 'offer' && this.signalingState !== 'stable') throw new Error('InvalidStateError');
      this.signalingState = d.type === 'offer' ? 'have-local-offer' : 'stable';
      this.localDescription = { type: d.type, sdp: d.sdp };
      // The engine gathers after a local description: one line, one without a line, the end.
      setTimeout(() => {
        if (!this.onicecandidate) return;
        this.onicecandidate({ candidate: { candidate: HOST_LINE, sdpMid: '0', sdpMLineIndex: 0 } });
        this.onicecandidate({ candidate: { candidate: '', sdpMid: '0', sdpMLineIndex: 0 } });
        this.onicecandidate({ candidate: null });
      }, 0);
    }

    async setRemoteDescription(d) {
      this.calls.push(`remote:${d.type}`);
      if (d.type === 'offer' && this.signalingState !== 'stable') throw new Error('InvalidStateError');
      if (d.type === 'answer' && this.signalingState !== 'have-local-offer') throw new Error('InvalidStateError');
      this.signalingState = d.type === 'offer' ? 'have-remote-offer' : 'stable';
      this.remoteDescription = { type: d.type, sdp: d.sdp };
    }

    async addIceCandidate(c) { this.candidates.push(c); }

    close() {
      this.closed = true;
      this.signalingState = 'closed';
    }

    // The engine's side of a change of the ICE connection state.
    ice(state) {
      this.iceConnectionState = state;
      this.oniceconnectionstatechange();
    }
  }
  return { made, FakeTrack, FakeStream, FakePeerConnection };
}

// A connected page with the link loaded: this side `own`, the peer `peer`. options.camera:
// 'ok' (a stream of one video and one audio track) or an Error the device request rejects with.
async function callPage(t, { own = 'aaa', peer = 'zzz', camera = 'ok' } = {}) {
  const host = { status: { connected: false, reconnecting: false, endpointId: own } };
  const shell = fakeShell({ duet_status: () => host.status, duet_send_signal: null });
  const page = loadPage({ shell, keep: DUET });
  t.after(() => page.close());
  const { C, window } = page;
  const engine = fakeEngine();
  const asked = [];
  const streams = [];
  window.RTCPeerConnection = engine.FakePeerConnection;
  window.MediaStream = engine.FakeStream;
  Object.defineProperty(window.navigator, 'mediaDevices', {
    configurable: true,
    value: {
      getUserMedia: async (constraints) => {
        asked.push(plain(constraints));
        if (camera !== 'ok') throw camera;
        const stream = new engine.FakeStream([new engine.FakeTrack('video'), new engine.FakeTrack('audio')]);
        streams.push(stream);
        return stream;
      },
    },
  });
  const emit = (name, payload) => shell.emit(`duet:${name}`, payload);
  host.status = { connected: true, reconnecting: false, endpointId: own, remoteId: peer, remoteName: 'Peer' };
  emit('connected', { remoteId: peer, remoteName: 'Peer', resume: false });
  await settle();
  const sent = () => plain(shell.calls.filter((c) => c.name === 'duet_send_signal').map((c) => c.args.payload));
  const kinds = () => sent().map((s) => (s.kind === 'description' ? s.description.type : s.kind));
  const fromPeer = (payload) => emit('signal', { from: peer, payload });
  const toasts = () => [...page.document.querySelectorAll('.toast')].map((el) => el.textContent);
  const flush = async () => {
    for (let i = 0; i < 6; i += 1) await settle();
    await new Promise((resolve) => window.setTimeout(resolve, 0));
    for (let i = 0; i < 3; i += 1) await settle();
  };
  return { ...page, rtc: C.duetRtc, engine, asked, streams, sent, kinds, fromPeer, emit, toasts, flush, host };
}

const offer = (sdp = 'v=0 peer offer') => ({ kind: 'description', description: { type: 'offer', sdp } });
const answer = { kind: 'description', description: { type: 'answer', sdp: 'v=0 peer answer' } };
const ice = (line = HOST_LINE) => ({ kind: 'ice', candidate: { candidate: line, sdpMid: '0', sdpMLineIndex: 0 } });

test('roles follow the two ids in code-unit order', async (t) => {
  // [own, peer, offerer, polite]
  const cases = [['aaa', 'zzz', true, false], ['zzz', 'aaa', false, true], ['aaa', '', false, false], ['Z', 'a', true, false]];
  for (const [own, peer, offerer, polite] of cases) {
    const p = await callPage(t, { own, peer });
    const s = p.rtc.status();
    assert.deepEqual([s.offerer, s.polite], [offerer, polite], `${own} / ${peer}`);
    assert.deepEqual(plain(s), { local: false, muted: false, hasPc: false, offerer, polite, mediaError: '' });
  }
});

test('the camera: one request, one connection, an offer then a candidate; then the call ends', async (t) => {
  const p = await callPage(t);
  const videos = { localVideo: p.document.createElement('video'), remoteVideo: p.document.createElement('video') };
  p.rtc.attach(videos);
  await p.rtc.startLocal();
  await p.rtc.startLocal();
  await p.flush();
  assert.deepEqual(p.asked, [{ video: true, audio: true }]);
  assert.equal(p.engine.made.length, 1);
  const pc = p.engine.made[0];
  assert.deepEqual(plain(pc.config), { iceServers: STUN });
  assert.deepEqual(pc.transceivers, [], 'no receive-only transceivers for this side\'s own offer');
  assert.deepEqual(pc.senders.map((s) => s.track.kind), ['video', 'audio']);
  assert.deepEqual(p.sent(), [
    { kind: 'description', description: { type: 'offer', sdp: 'v=0 offer 1' } },
    { kind: 'ice', candidate: { candidate: HOST_LINE, sdpMid: '0', sdpMLineIndex: 0 } },
  ]);
  assert.equal(videos.localVideo.srcObject, p.streams[0]);
  assert.equal(videos.localVideo.muted, true);
  assert.deepEqual(plain(p.rtc.status()), { local: true, muted: false, hasPc: true, offerer: true, polite: false, mediaError: '' });

  // The answer, then a candidate that goes straight to the live connection, then the peer's
  // track: its stream plays in the remote tile with its sound.
  p.fromPeer(answer);
  await p.flush();
  p.fromPeer(ice());
  await p.flush();
  assert.equal(pc.signalingState, 'stable');
  assert.deepEqual(plain(pc.candidates), [{ candidate: HOST_LINE, sdpMid: '0', sdpMLineIndex: 0 }]);
  const peerStream = new p.engine.FakeStream([new p.engine.FakeTrack('video')]);
  pc.ontrack({ track: peerStream.tracks[0], streams: [peerStream] });
  assert.equal(videos.remoteVideo.srcObject, peerStream);
  assert.equal(videos.remoteVideo.muted, false);

  // Mute, then stop the camera: the connection stays, the senders go empty, nothing is offered.
  p.rtc.setMuted(true);
  assert.deepEqual(p.streams[0].getAudioTracks().map((tr) => tr.enabled), [false]);
  assert.equal(p.rtc.status().muted, true);
  const before = p.sent().length;
  p.rtc.stopLocal();
  await p.flush();
  assert.deepEqual(p.streams[0].getTracks().map((tr) => tr.readyState), ['ended', 'ended']);
  assert.deepEqual(pc.senders.map((s) => s.track), [null, null]);
  assert.equal(pc.closed, false);
  assert.equal(p.sent().length, before);
  assert.equal(videos.localVideo.srcObject, null);

  // A second start is muted from the first moment; the disconnect ends it all.
  await p.rtc.startLocal();
  await p.flush();
  assert.deepEqual(p.streams[1].getAudioTracks().map((tr) => tr.enabled), [false]);
  p.emit('reconnecting', { remoteId: 'zzz', remoteName: 'Peer' });
  assert.equal(pc.closed, false, 'a reconnect closes nothing');
  assert.deepEqual(p.streams[1].getTracks().map((tr) => tr.readyState), ['live', 'live']);
  p.emit('disconnected', { remoteId: 'zzz', reason: 'left' });
  assert.equal(pc.closed, true);
  assert.deepEqual(p.streams[1].getTracks().map((tr) => tr.readyState), ['ended', 'ended']);
  assert.deepEqual(plain(p.rtc.status()), { local: false, muted: false, hasPc: false, offerer: false, polite: false, mediaError: '' });
  assert.equal(videos.remoteVideo.srcObject, null);
});

test('an offer before any camera: receive-only, no device, exactly one answer', async (t) => {
  const p = await callPage(t, { own: 'zzz', peer: 'aaa' });
  // The STUN server the user set in the settings.
  const settings = p.C.appSettings;
  p.C.appSettings = { ...settings, get: (key, fallback) => (key === 'behavior.duetStunUrl' ? 'stun:stun.example.org:19302' : settings.get(key, fallback)) };
  p.fromPeer(ice());
  assert.equal(p.rtc._test.pendingCount(), 1, 'a candidate before the offer waits');
  p.fromPeer(offer());
  await p.flush();
  assert.deepEqual(p.asked, []);
  assert.equal(p.engine.made.length, 1);
  const pc = p.engine.made[0];
  assert.deepEqual(plain(pc.config), { iceServers: [{ urls: 'stun:stun.example.org:19302' }] });
  assert.deepEqual(pc.transceivers, [{ kind: 'video', direction: 'recvonly' }, { kind: 'audio', direction: 'recvonly' }]);
  assert.deepEqual(p.kinds().filter((k) => k !== 'ice'), ['answer']);
  assert.equal(p.rtc._test.pendingCount(), 0);
  assert.equal(pc.candidates.length, 1, 'the waiting candidate was added after the offer');
  assert.equal(p.rtc.status().local, false);
});

test('crossed offers: the polite side rolls back and answers, the other keeps its own', async (t) => {
  await t.test('polite', async (st) => {
    const p = await callPage(st, { own: 'zzz', peer: 'aaa' });
    await p.rtc.startLocal();
    await p.flush();
    const pc = p.engine.made[0];
    assert.equal(pc.signalingState, 'have-local-offer');
    p.fromPeer(offer());
    await p.flush();
    assert.deepEqual(pc.calls, ['createOffer', 'local:offer', 'local:rollback', 'remote:offer', 'createAnswer', 'local:answer']);
    assert.deepEqual(p.kinds().filter((k) => k !== 'ice'), ['offer', 'answer'], 'no second offer');
  });

  await t.test('polite, the peer\'s offer while this side\'s is still being made', async (st) => {
    const p = await callPage(st, { own: 'zzz', peer: 'aaa' });
    const hold = deferred();
    const Peer = p.window.RTCPeerConnection;
    p.window.RTCPeerConnection = class extends Peer {
      constructor(config) {
        super(config);
        this.holdOffer = hold;
      }
    };
    const started = p.rtc.startLocal();
    await p.flush();
    p.fromPeer(offer());
    await p.flush();
    hold.resolve();
    await started;
    await p.flush();
    const pc = p.engine.made[0];
    assert.ok(!pc.calls.includes('local:offer'), 'the offer being made is dropped, never set');
    assert.deepEqual(p.kinds().filter((k) => k !== 'ice'), ['answer']);
    assert.equal(pc.signalingState, 'stable');
  });

  await t.test('impolite', async (st) => {
    const p = await callPage(st, { own: 'aaa', peer: 'zzz' });
    await p.rtc.startLocal();
    await p.flush();
    p.fromPeer(offer());
    await p.flush();
    const pc = p.engine.made[0];
    assert.equal(pc.signalingState, 'have-local-offer');
    assert.deepEqual(pc.calls, ['createOffer', 'local:offer']);
    assert.deepEqual(p.kinds().filter((k) => k !== 'ice'), ['offer']);
  });
});

test('a refused camera rejects and toasts "Video unavailable" once; the call carries on', async (t) => {
  const refusal = Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' });
  const p = await callPage(t, { camera: refusal });
  const changes = [];
  p.rtc.onChange(() => changes.push(p.rtc.status().mediaError));
  p.rtc.onChange(() => { throw new Error('a broken listener'); });
  await assert.rejects(p.rtc.startLocal(), /Permission denied/);
  await assert.rejects(p.rtc.startLocal(), /Permission denied/);
  assert.equal(p.asked.length, 2);
  assert.equal(p.rtc.status().mediaError, 'Video unavailable');
  assert.deepEqual(p.toasts().filter((m) => m === 'Video unavailable'), ['Video unavailable']);
  assert.deepEqual(changes, ['Video unavailable'], 'setting the same error again tells nobody');
  assert.ok(p.logs.some((l) => l.text.startsWith('[duet-rtc] onChange listener failed:')));
  assert.equal(p.C.duet.status().connected, true);

  // No camera access at all: the same error, the link's own text.
  Object.defineProperty(p.window.navigator, 'mediaDevices', { configurable: true, value: undefined });
  await assert.rejects(p.rtc.startLocal(), { message: 'Camera is unavailable.' });
});

test('an ICE failure sets the media error and keeps the connection; a recovery clears it', async (t) => {
  const p = await callPage(t);
  await p.rtc.startLocal();
  await p.flush();
  const pc = p.engine.made[0];
  pc.ice('failed');
  assert.equal(p.rtc.status().mediaError, 'Video unavailable');
  assert.equal(pc.closed, false);
  assert.equal(p.rtc.status().hasPc, true);
  pc.ice('connected');
  assert.equal(p.rtc.status().mediaError, '');
  pc.ice('failed');
  assert.deepEqual(p.toasts().filter((m) => m === 'Video unavailable'), ['Video unavailable', 'Video unavailable'],
    'a new episode toasts again');

  // A disconnect is given 3 s: back in time, nothing; still down, the media error.
  pc.ice('connected');
  const timers = [];
  const realSetTimeout = p.window.setTimeout;
  p.window.setTimeout = (fn, ms) => { timers.push({ fn, ms }); return timers.length; };
  try {
    pc.ice('disconnected');
    pc.ice('connected');
    timers[0].fn();
    assert.equal(p.rtc.status().mediaError, '', 'a connection back within the gap');
    pc.ice('disconnected');
    assert.deepEqual(timers.map((x) => x.ms), [3000, 3000]);
    assert.equal(p.rtc.status().mediaError, '');
    timers[1].fn();
    assert.equal(p.rtc.status().mediaError, 'Video unavailable');
  } finally {
    p.window.setTimeout = realSetTimeout;
  }
});

test('peer signals that change nothing', async (t) => {
  const p = await callPage(t);
  const refused = [
    { kind: 'description', description: { type: 'rollback' } },
    { kind: 'description', description: { type: 'pranswer', sdp: 'v=0' } },
    { kind: 'description', description: { sdp: 'v=0' } },
    offer('v'.repeat(300 * 1024)),
    { kind: 'description', description: { type: 'offer', sdp: 42 } },
    { kind: 'hello', description: { type: 'offer', sdp: 'v=0' } },
    ice('c'.repeat(2049)),
    { kind: 'ice', candidate: { candidate: HOST_LINE, sdpMid: '0', sdpMLineIndex: -1 } },
    { kind: 'ice', candidate: 'candidate:1' },
    ice(''),
    answer,
  ];
  refused.forEach((payload) => p.fromPeer(payload));
  p.emit('signal', { from: 'zzz' });
  await p.flush();
  assert.equal(p.engine.made.length, 0);
  assert.deepEqual(p.sent(), []);
  assert.equal(p.rtc._test.pendingCount(), 0);

  // A flood of early candidates keeps the newest 200.
  for (let i = 0; i < 250; i += 1) p.fromPeer(ice(`candidate:${i} 1 udp 1 10.0.0.1 ${1000 + i} typ host`));
  assert.equal(p.rtc._test.pendingCount(), 200);
  assert.ok(p.logs.some((l) => l.level === 'warn' && l.text.includes('dropped the oldest')));
  p.fromPeer(offer());
  await p.flush();
  const pc = p.engine.made[0];
  assert.equal(pc.candidates.length, 200);
  assert.match(pc.candidates[0].candidate, /^candidate:50 /);
});

test('a call torn down while the camera opens lets the new camera go', async (t) => {
  const p = await callPage(t);
  const gate = deferred();
  const getUserMedia = p.window.navigator.mediaDevices.getUserMedia;
  p.window.navigator.mediaDevices.getUserMedia = async (c) => {
    await gate.promise;
    return getUserMedia(c);
  };
  const started = p.rtc.startLocal();
  p.emit('disconnected', { remoteId: 'zzz', reason: 'left' });
  gate.resolve();
  await assert.rejects(started);
  assert.equal(p.rtc.status().mediaError, '');
  assert.deepEqual(p.streams[0].getTracks().map((tr) => tr.readyState), ['ended', 'ended']);
  assert.equal(p.rtc.status().hasPc, false);
  assert.equal(p.engine.made.length, 0);
});
