'use strict';
// Starting a Duet call between two real windows: from the press of Camera in Ann's card to the
// first frame of her picture shown in Bea's Peer tile, against the least the engine needs for
// the same: one bare page of the same engine (bench-bare-webview) that opens the fake camera and
// joins two peer connections of its own by handing the same descriptions and candidates across
// directly, until the second one shows its first frame. Both engines have the fake camera and
// microphone (the bare page also the fake permission prompt, having no host to answer it, and a
// blank page from a loopback server, since the camera needs a secure context). The
// two are run as alternated pairs in one run and compared by their medians, so the ratio is what
// Duet adds: the signals through both hosts and the QUIC session, and the card.
//
//   node bench/duet-call.js
//
// Goal: the call <= 2x the bare page. Needs a display (the Makefile runs it under
// scripts/with-display). Reports, never judges.

const http = require('node:http');
const path = require('node:path');
const { launchApp } = require('../tests/e2e/helpers/app');

const PAIRS = 5;
const GOAL = 2;
const BARE_BINARY = process.env.VANTREL_BARE_BIN || path.join(__dirname, '..', 'build', 'bench', 'bench-bare-webview');
const BARE_PAGE = 'http://bare.invalid/';
const FAKE_DEVICES = '--use-fake-device-for-media-stream';

const median = (list) => {
  const s = list.slice().sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};

// In a page: resolves with Date.now() when `video` (or the one `find` answers) first shows a
// frame of a stream.
function firstFrame(find) {
  return new Promise((resolve) => {
    const look = () => {
      const v = find();
      if (v && v.srcObject && v.videoWidth > 0) {
        resolve(Date.now());
        return;
      }
      if (v && v.srcObject && typeof v.requestVideoFrameCallback === 'function' && !v.__watched) {
        v.__watched = true;
        v.requestVideoFrameCallback(() => resolve(Date.now()));
      }
      setTimeout(look, 2);
    };
    look();
  });
}

// In Bea's page: the time her Peer tile shows its first frame of a new call.
function watchPeerTile(first) {
  window.__firstFrame = (0, eval)(`(${first})`)(() => {
    const v = document.querySelectorAll('#duet-card .duet-rtc-tile video')[1];
    return v;
  });
}

// A blank page on the loopback: a secure context, where the engine offers the camera.
function blankServer() {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><meta charset="utf-8"><title>bare call</title><body></body>');
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// In the bare page: the whole call inside one page, timed from the camera request.
function bareCall(first) {
  return (async () => {
    const waitFirst = (0, eval)(`(${first})`);
    const video = document.createElement('video');
    video.autoplay = true;
    video.muted = true;
    video.playsInline = true;
    video.style.width = '320px';
    document.body.appendChild(video);
    const a = new RTCPeerConnection({ iceServers: [] });
    const b = new RTCPeerConnection({ iceServers: [] });
    a.onicecandidate = (e) => { if (e.candidate && e.candidate.candidate) b.addIceCandidate(e.candidate).catch(() => {}); };
    b.onicecandidate = (e) => { if (e.candidate && e.candidate.candidate) a.addIceCandidate(e.candidate).catch(() => {}); };
    b.ontrack = (e) => {
      if (!video.srcObject) video.srcObject = e.streams[0] || new MediaStream([e.track]);
      video.play().catch(() => {});
    };
    const shown = waitFirst(() => video);
    const started = Date.now();
    const stream = await navigator.mediaDevices.getUserMedia({ video: true, audio: true });
    stream.getTracks().forEach((t) => a.addTrack(t, stream));
    const offer = await a.createOffer();
    await a.setLocalDescription(offer);
    await b.setRemoteDescription({ type: 'offer', sdp: a.localDescription.sdp });
    const answer = await b.createAnswer();
    await b.setLocalDescription(answer);
    await a.setRemoteDescription({ type: 'answer', sdp: b.localDescription.sdp });
    const at = await shown;
    stream.getTracks().forEach((t) => t.stop());
    a.close();
    b.close();
    video.remove();
    return at - started;
  })();
}

async function main() {
  const ann = await launchApp({ env: { QTWEBENGINE_CHROMIUM_FLAGS: FAKE_DEVICES } });
  const bea = await launchApp();
  const bare = await launchApp({
    binary: BARE_BINARY,
    pageUrl: BARE_PAGE,
    timeoutMs: 60000,
    env: { QTWEBENGINE_CHROMIUM_FLAGS: `${FAKE_DEVICES} --use-fake-ui-for-media-stream` },
  });
  const server = await blankServer();
  try {
    await bare.page.goto(`http://127.0.0.1:${server.address().port}/`);
    await Promise.all([ann, bea].map((app) => app.evaluate(() => window.Vantrel.booting)));
    const invite = await ann.evaluate(() => window.Vantrel.duet.getInvite());
    await bea.evaluate((text) => window.Vantrel.duet.connect(text), invite);
    await ann.page.waitForFunction(() => window.Vantrel.duet.status().connected, { timeout: 20000 });
    await Promise.all([ann, bea].map((app) => app.evaluate(() => window.Vantrel.openDuetCard())));
    const first = firstFrame.toString();

    const call = async () => {
      await Promise.all([ann, bea].map((app) => app.evaluate(() => window.Vantrel.duetRtc.teardown())));
      await bea.evaluate(watchPeerTile, first);
      const started = await ann.evaluate(() => {
        const b = [...document.querySelectorAll('#duet-card button')].find((el) => el.textContent === 'Camera');
        const t = Date.now();
        b.click();
        return t;
      });
      const shown = await bea.evaluate(() => window.__firstFrame);
      return shown - started;
    };
    const plain = () => bare.evaluate(bareCall, first);

    await call();
    await plain();
    const calls = [];
    const bares = [];
    for (let i = 0; i < PAIRS; i += 1) {
      if (i % 2 === 0) {
        calls.push(await call());
        bares.push(await plain());
      } else {
        bares.push(await plain());
        calls.push(await call());
      }
    }
    const c = median(calls);
    const b = median(bares);
    console.log('duet-call: Camera press to the first frame in the peer\'s tile');
    console.log(`  Duet call:  median ${c.toFixed(0)} ms  [${calls.map((v) => v.toFixed(0)).join(', ')}]`);
    console.log(`  bare page:  median ${b.toFixed(0)} ms  [${bares.map((v) => v.toFixed(0)).join(', ')}]`);
    console.log(`  ratio ${(c / b).toFixed(2)} (goal <= ${GOAL})`);
  } finally {
    server.close();
    await bare.close();
    await bea.close();
    await ann.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
