/*
 * The Duet camera link: C.duetRtc. It owns the one real-time peer connection of a Duet call,
 * the camera and microphone stream of this side and the peer's stream, and shows them in the
 * two video elements the Duet card hands over. Media flow straight between the two pages;
 * only the negotiation (session descriptions and ICE candidates) travels as Duet signals
 * (duetSendSignal out, the `signal` event in). The camera opens only when the user starts it:
 * a session that connects or an offer that arrives never asks for a device, and an incoming
 * offer is answered receive-only.
 *
 * Either side offers as soon as its user starts the camera. When two offers cross, the side
 * whose endpoint id is greater in code-unit order is polite (it rolls its own offer back and
 * answers); the other keeps its offer. An offer generation guards the one race: an offer still
 * being made when the peer's offer arrives, or when the call ends, is dropped unsent.
 *
 * Peer signals are outside input: only "description" (types "offer" and "answer", an `sdp` of
 * at most 256 KiB) and "ice" (a candidate line of at most 2 KiB) are taken, and at most 200
 * candidates wait for a remote description, the oldest dropped first. Ending the call, leaving
 * the page and stopping the camera stop every local track, so the device is let go.
 *
 * Needs duet.js loaded before it (C.duet.shared: the bridge lookup and the listener list); at
 * the moment of use C.duet.status() (the two endpoint ids), the bridge (duetSendSignal,
 * onDuetEvent), C.appSettings (behavior.duetStunUrl), C.showToast, and the engine's
 * RTCPeerConnection, MediaStream and navigator.mediaDevices. The pure rules are on
 * C.duetRtc.pure and exported under node.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || (global.Vantrel = {});

  const MEDIA_ERROR = 'Video unavailable';
  const NO_WEBRTC = 'WebRTC is unavailable in this build.';
  const NO_CAMERA = 'Camera is unavailable.';
  const DEFAULT_STUN_URL = 'stun:stun.l.google.com:19302';
  const GAP_MS = 3000;
  const MAX_SDP = 256 * 1024;
  const MAX_CANDIDATE = 2 * 1024;
  const MAX_PENDING = 200;
  const TAG = '[duet-rtc]';

  // ---------------------------------------------------------------------------------------
  // Pure rules

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const text = (v) => (typeof v === 'string' ? v : '');

  // Who gives way when offers cross: polite when this id is greater than the peer's; the
  // designated offerer when it is smaller; neither while either id is unknown.
  function roles(ownId, peerId) {
    const own = text(ownId);
    const peer = text(peerId);
    if (!own || !peer) return { offerer: false, polite: false };
    return { offerer: own < peer, polite: own > peer };
  }

  // The message of a `signal` event: its payload when that has a kind, else the event itself.
  function messageOf(event) {
    if (isObject(event) && isObject(event.payload) && event.payload.kind !== undefined) return event.payload;
    return isObject(event) ? event : null;
  }

  // A peer's signal as this side takes it, or null when it is refused:
  //   {kind: 'description', description: {type, sdp}} or {kind: 'ice', candidate: {...}}.
  function readSignal(event) {
    const m = messageOf(event);
    if (!m) return null;
    if (m.kind === 'description') {
      const d = m.description;
      if (!isObject(d) || (d.type !== 'offer' && d.type !== 'answer')) return null;
      const sdp = d.sdp === undefined || d.sdp === null ? '' : d.sdp;
      if (typeof sdp !== 'string' || sdp.length > MAX_SDP) return null;
      return { kind: 'description', description: { type: d.type, sdp } };
    }
    if (m.kind === 'ice') {
      const c = m.candidate;
      if (!isObject(c) || typeof c.candidate !== 'string' || c.candidate.length > MAX_CANDIDATE) return null;
      const mid = c.sdpMid === undefined ? null : c.sdpMid;
      const index = c.sdpMLineIndex === undefined ? null : c.sdpMLineIndex;
      if (mid !== null && (typeof mid !== 'string' || mid.length > MAX_CANDIDATE)) return null;
      if (index !== null && !(Number.isInteger(index) && index >= 0 && index <= 65535)) return null;
      return { kind: 'ice', candidate: { candidate: c.candidate, sdpMid: mid, sdpMLineIndex: index } };
    }
    return null;
  }

  const pure = {
    MEDIA_ERROR, DEFAULT_STUN_URL, MAX_SDP, MAX_CANDIDATE, MAX_PENDING, roles, readSignal,
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = pure;
  if (!global.document) return;

  // The session model's bridge lookup and listener list (duet.js loads first).
  const shared = C.duet && C.duet.shared;
  if (!shared) {
    console.error(`${TAG} needs the Duet session model; the camera link is off`);
    return;
  }
  const { has } = shared;
  const listeners = shared.listenerList(TAG);
  const notify = listeners.notify;

  // ---------------------------------------------------------------------------------------
  // State of the one call; nothing is saved

  let pc = null;
  let localStream = null;
  let remoteStream = null;
  let muted = false;
  let makingOffer = false;
  let offerGeneration = 0;
  let pending = [];
  let elements = { localVideo: null, remoteVideo: null };
  let mediaError = '';
  let errorToasted = false;
  let gapTimer = null;
  // Bumped by every teardown: a camera that opens after the call ended is let go at once.
  let callEpoch = 0;
  let starting = null;
  let subscribed = false;

  function currentRoles() {
    const s = C.duet && typeof C.duet.status === 'function' ? C.duet.status() || {} : {};
    return roles(s.endpointId, s.remoteId);
  }

  function setMediaError(message) {
    if (mediaError === message) return;
    mediaError = message;
    notify();
    if (!errorToasted) {
      errorToasted = true;
      if (typeof C.showToast === 'function') C.showToast(message, { type: 'error' });
    }
  }

  function clearMediaError() {
    if (!mediaError && !errorToasted) return;
    mediaError = '';
    errorToasted = false;
    notify();
  }

  function cancelGapTimer() {
    if (gapTimer !== null) global.clearTimeout(gapTimer);
    gapTimer = null;
  }

  function tracksOf(stream) {
    return stream && typeof stream.getTracks === 'function' ? stream.getTracks() : [];
  }

  function stopTracks(stream) {
    tracksOf(stream).forEach((t) => {
      try { t.stop(); } catch (err) { /* already ended */ }
    });
  }

  // The local tile shows this side muted; the remote one plays the peer's sound.
  function show(video, stream, silent) {
    if (!video) return;
    const next = stream || null;
    if (video.srcObject !== next) video.srcObject = next;
    video.muted = silent;
    if (next && typeof video.play === 'function') {
      try {
        Promise.resolve(video.play()).catch(() => {});
      } catch (err) { /* a video that cannot play yet */ }
    }
  }

  function refreshElements() {
    show(elements.localVideo, localStream, true);
    show(elements.remoteVideo, remoteStream, false);
  }

  // ---------------------------------------------------------------------------------------
  // Signals

  function sendSignal(payload) {
    const b = has('duetSendSignal');
    if (!b) return;
    try {
      Promise.resolve(b.duetSendSignal(payload)).catch((err) => {
        console.warn(`${TAG} duetSendSignal failed:`, err);
      });
    } catch (err) {
      console.warn(`${TAG} duetSendSignal failed:`, err);
    }
  }

  function sendDescription(description) {
    sendSignal({ kind: 'description', description: { type: description.type, sdp: description.sdp || '' } });
  }

  // The settings store keeps only a STUN address it accepts and answers its default otherwise.
  function stunServer() {
    let url = '';
    try {
      url = C.appSettings ? C.appSettings.get('behavior.duetStunUrl') : '';
    } catch (err) {
      url = '';
    }
    return typeof url === 'string' && /^stuns?:/.test(url) ? url : DEFAULT_STUN_URL;
  }

  // ---------------------------------------------------------------------------------------
  // The peer connection

  function watchIce(conn) {
    const state = conn.iceConnectionState;
    if (state === 'failed') {
      cancelGapTimer();
      setMediaError(MEDIA_ERROR);
    } else if (state === 'connected' || state === 'completed') {
      cancelGapTimer();
      if (localStream) clearMediaError();
    } else if (state === 'disconnected') {
      cancelGapTimer();
      gapTimer = global.setTimeout(() => {
        gapTimer = null;
        if (pc === conn && (conn.iceConnectionState === 'disconnected' || conn.iceConnectionState === 'failed')) {
          setMediaError(MEDIA_ERROR);
        }
      }, GAP_MS);
    }
  }

  function createConnection(receiveOnly) {
    const Peer = global.RTCPeerConnection;
    if (typeof Peer !== 'function') throw new Error(NO_WEBRTC);
    const conn = new Peer({ iceServers: [{ urls: stunServer() }] });
    conn.onicecandidate = (e) => {
      const c = e && e.candidate;
      if (pc !== conn || !c || !c.candidate) return;
      sendSignal({ kind: 'ice', candidate: { candidate: c.candidate, sdpMid: c.sdpMid, sdpMLineIndex: c.sdpMLineIndex } });
    };
    conn.ontrack = (e) => {
      if (pc !== conn) return;
      const first = e.streams && e.streams[0];
      if (first) remoteStream = first;
      else if (typeof global.MediaStream === 'function') remoteStream = new global.MediaStream([e.track]);
      refreshElements();
      notify();
    };
    conn.oniceconnectionstatechange = () => {
      if (pc === conn) watchIce(conn);
    };
    if (receiveOnly && typeof conn.addTransceiver === 'function') {
      conn.addTransceiver('video', { direction: 'recvonly' });
      conn.addTransceiver('audio', { direction: 'recvonly' });
    }
    return conn;
  }

  function connection(receiveOnly) {
    if (!pc) {
      pc = createConnection(receiveOnly);
      notify();
    }
    return pc;
  }

  async function makeOffer() {
    const conn = pc;
    if (!conn) return;
    offerGeneration += 1;
    const generation = offerGeneration;
    makingOffer = true;
    try {
      const offer = await conn.createOffer();
      const dropped = generation !== offerGeneration;
      if (!dropped) await conn.setLocalDescription(offer);
      makingOffer = false;
      const local = conn.localDescription;
      if (dropped || generation !== offerGeneration || pc !== conn || !local || local.type !== 'offer'
        || conn.signalingState !== 'have-local-offer') return;
      sendDescription(local);
    } catch (err) {
      makingOffer = false;
      console.warn(`${TAG} offer failed:`, err);
    }
  }

  function addCandidate(conn, candidate) {
    try {
      Promise.resolve(conn.addIceCandidate(candidate)).catch(() => {});
    } catch (err) { /* a candidate the engine refuses */ }
  }

  function flushPending(conn) {
    const list = pending;
    pending = [];
    list.forEach((c) => addCandidate(conn, c));
  }

  async function onDescription(description) {
    const isOffer = description.type === 'offer';
    const { polite } = currentRoles();
    const collision = isOffer && (makingOffer || (pc !== null && pc.signalingState !== 'stable'));
    if (collision && !polite) return;
    try {
      if (isOffer) offerGeneration += 1;
      // An answer with no call of ours has nothing to answer.
      if (!isOffer && !pc) return;
      if (collision && pc) {
        try {
          await pc.setLocalDescription({ type: 'rollback' });
        } catch (err) {
          // An offer not yet set leaves nothing to roll back.
          if (!pc || pc.signalingState !== 'stable') throw err;
        }
      }
      const conn = connection(isOffer);
      await conn.setRemoteDescription(description);
      if (pc !== conn) return;
      flushPending(conn);
      if (isOffer) {
        const answer = await conn.createAnswer();
        await conn.setLocalDescription(answer);
        if (pc !== conn || !conn.localDescription) return;
        sendDescription(conn.localDescription);
      }
    } catch (err) {
      console.warn(`${TAG} description failed:`, err);
    }
  }

  function onCandidate(candidate) {
    if (!candidate.candidate) return;
    if (!pc || !pc.remoteDescription) {
      pending.push(candidate);
      if (pending.length > MAX_PENDING) {
        pending.shift();
        console.warn(`${TAG} more than ${MAX_PENDING} candidates wait for a description; dropped the oldest`);
      }
      return;
    }
    addCandidate(pc, candidate);
  }

  function onSignal(event) {
    const signal = readSignal(event);
    if (!signal) return;
    if (signal.kind === 'description') onDescription(signal.description);
    else onCandidate(signal.candidate);
  }

  // ---------------------------------------------------------------------------------------
  // Members

  function startLocal() {
    subscribe();
    if (localStream) return Promise.resolve();
    if (starting) return starting;
    const devices = global.navigator && global.navigator.mediaDevices;
    if (!devices || typeof devices.getUserMedia !== 'function') {
      setMediaError(MEDIA_ERROR);
      return Promise.reject(new Error(NO_CAMERA));
    }
    const epoch = callEpoch;
    starting = (async () => {
      try {
        const stream = await devices.getUserMedia({ video: true, audio: true });
        if (epoch !== callEpoch) {
          // The call ended while the device was being opened.
          stopTracks(stream);
          throw new Error('The Duet call ended.');
        }
        localStream = stream;
        clearMediaError();
        if (muted) stream.getAudioTracks().forEach((t) => { t.enabled = false; });
        const conn = connection(false);
        stream.getTracks().forEach((t) => conn.addTrack(t, stream));
        refreshElements();
        notify();
        await makeOffer();
      } catch (err) {
        // A call that ended meanwhile has no video to be unavailable.
        if (epoch === callEpoch) setMediaError(MEDIA_ERROR);
        throw err;
      } finally {
        starting = null;
      }
    })();
    return starting;
  }

  function stopLocal() {
    stopTracks(localStream);
    localStream = null;
    if (pc && typeof pc.getSenders === 'function') {
      pc.getSenders().forEach((sender) => {
        try {
          Promise.resolve(sender.replaceTrack(null)).catch(() => {});
        } catch (err) { /* a sender already closed */ }
      });
    }
    refreshElements();
    notify();
  }

  function setMuted(flag) {
    muted = Boolean(flag);
    if (localStream) localStream.getAudioTracks().forEach((t) => { t.enabled = !muted; });
    notify();
  }

  function attach(els) {
    const e = isObject(els) ? els : {};
    elements = { localVideo: e.localVideo || null, remoteVideo: e.remoteVideo || null };
    refreshElements();
  }

  function teardown() {
    callEpoch += 1;
    offerGeneration += 1;
    makingOffer = false;
    pending = [];
    cancelGapTimer();
    mediaError = '';
    errorToasted = false;
    stopTracks(localStream);
    localStream = null;
    if (pc) {
      const conn = pc;
      pc = null;
      try { conn.close(); } catch (err) { /* already closed */ }
    }
    remoteStream = null;
    muted = false;
    refreshElements();
    notify();
  }

  function status() {
    const r = currentRoles();
    return {
      local: Boolean(localStream),
      muted,
      hasPc: Boolean(pc),
      offerer: r.offerer,
      polite: r.polite,
      mediaError,
    };
  }

  function subscribe() {
    if (subscribed) return;
    const b = has('onDuetEvent');
    if (!b) return;
    subscribed = true;
    b.onDuetEvent('signal', onSignal);
    b.onDuetEvent('disconnected', teardown);
    // A reconnect keeps the tracks and the connection; a media path that fails shows as the
    // media error, not as the end of the call.
    b.onDuetEvent('reconnecting', () => {});
  }

  if (C.duetRtc) throw new Error('C.duetRtc is already registered');
  C.duetRtc = {
    startLocal,
    stopLocal,
    setMuted,
    attach,
    teardown,
    status,
    onChange: listeners.add,
    pure,
    _test: {
      pendingCount: () => pending.length,
      connection: () => pc,
      localStream: () => localStream,
      remoteStream: () => remoteStream,
    },
  };

  subscribe();
  // Leaving the page lets the camera go.
  if (typeof global.addEventListener === 'function') global.addEventListener('pagehide', teardown);
})(typeof window !== 'undefined' ? window : globalThis);
