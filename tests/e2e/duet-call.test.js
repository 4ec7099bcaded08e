// e2e: alone (two windows on one display, raised in turn for the real pointer and keys)
'use strict';
// A Duet call between two real windows with their own homes. Ann's engine has its fake camera
// and microphone (a moving test picture and a beep); Bea's has no device at all. Ann clicks
// Camera and Bea sees and hears her without opening anything of her own; Ann mutes, hides the
// card with Escape and opens it again while the call goes on; Bea's own Camera finds no device,
// says so once and leaves the session alone; Bea's Leave ends the call on both sides and Ann's
// camera goes off.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchApp, sleep, waitFor } = require('./helpers/app');
const { raise, buttonCentre, clickButton, cardText, openCard } = require('./helpers/duet-card');

const FAKE_DEVICES = { QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream' };

// In a page: the inbound RTP figures of the call's connection, by kind.
function inbound() {
  const pc = window.Vantrel.duetRtc._test.connection();
  if (!pc) return null;
  return pc.getStats().then((report) => {
    const out = {};
    report.forEach((s) => {
      if (s.type === 'inbound-rtp') {
        out[s.kind] = { framesDecoded: s.framesDecoded || 0, packetsReceived: s.packetsReceived || 0 };
      }
    });
    return out;
  });
}

const peerVideo = (app) => app.evaluate(() => {
  const v = document.querySelectorAll('#duet-card .duet-rtc-tile video')[1];
  return v ? { width: v.videoWidth, paused: v.paused, muted: v.muted } : null;
});

const rtcStatus = (app) => app.evaluate(() => window.Vantrel.duetRtc.status());

const buttonState = (app, label) => app.evaluate((text) => {
  const b = [...document.querySelectorAll('#duet-card button')].find((el) => el.textContent === text);
  return b ? { disabled: b.disabled } : null;
}, label);

describe('a Duet call between two real windows', { timeout: 300000 }, () => {
  let ann;
  let bea;
  before(async () => {
    ann = await launchApp({ env: FAKE_DEVICES });
    bea = await launchApp();
    await ann.evaluate(() => window.Vantrel.booting);
    await bea.evaluate(() => window.Vantrel.booting);
    // What Bea's page asks of the devices and what it shows as toasts.
    await bea.evaluate(() => {
      const C = window.Vantrel;
      const devices = navigator.mediaDevices;
      const ask = devices.getUserMedia.bind(devices);
      window.__askedForMedia = 0;
      devices.getUserMedia = (constraints) => {
        window.__askedForMedia += 1;
        return ask(constraints);
      };
      const toast = C.showToast;
      window.__toasts = [];
      C.showToast = (message, options) => {
        window.__toasts.push(String(message));
        return toast(message, options);
      };
    });
    const invite = await ann.evaluate(() => window.Vantrel.duet.getInvite());
    await bea.evaluate((text) => window.Vantrel.duet.connect(text), invite);
    await waitFor(() => ann.evaluate(() => window.Vantrel.duet.status().connected), 20000, 'Ann connected');
  });
  after(async () => {
    if (bea) await bea.close();
    if (ann) await ann.close();
  });

  it('Camera on one side: the other sees and hears it; mute, hide, no device, leave', async () => {
    await raise(bea);
    await openCard(bea);
    await raise(ann);
    await openCard(ann);
    await waitFor(async () => (await cardText(ann, '.duet-peer')) !== null
      && (await buttonCentre(ann, 'Camera')), 10000, 'Ann\'s camera strip');
    assert.deepEqual(await buttonState(ann, 'Mute'), { disabled: true });

    // Ann clicks Camera: Bea's Peer tile plays her picture, frames keep being decoded, her
    // sound arrives, and Bea never asked for a device.
    await clickButton(ann, 'Camera');
    await waitFor(async () => {
      const v = await peerVideo(bea);
      return v && v.width > 0;
    }, 20000, 'Bea\'s Peer video');
    const first = await bea.evaluate(inbound);
    await sleep(1000);
    const second = await bea.evaluate(inbound);
    assert.ok(second.video.framesDecoded > first.video.framesDecoded,
      `frames decoded ${first.video.framesDecoded} then ${second.video.framesDecoded}`);
    await waitFor(async () => {
      const now = await bea.evaluate(inbound);
      return now.audio && now.audio.packetsReceived > 0;
    }, 10000, 'Bea\'s inbound audio');
    assert.equal((await peerVideo(bea)).muted, false, 'the peer\'s sound plays');
    assert.equal(await bea.evaluate(() => window.__askedForMedia), 0);
    assert.deepEqual(await buttonState(ann, 'Stop camera'), { disabled: false });
    assert.deepEqual(await buttonState(ann, 'Mute'), { disabled: false });
    assert.equal(await ann.evaluate(() => document.querySelector('#duet-card .duet-rtc-tile video').muted), true);

    // Ann mutes: her microphone track is off, the button offers Unmute.
    await clickButton(ann, 'Mute');
    assert.deepEqual(await ann.evaluate(() => window.Vantrel.duetRtc._test.localStream()
      .getAudioTracks().map((t) => t.enabled)), [false]);
    assert.ok(await buttonState(ann, 'Unmute'));

    // Escape hides the card (the focus is on Mute's button); View > Duet... shows it again with
    // the same video still playing and the call going on.
    const stream = await ann.evaluate(() => document.querySelector('#duet-card .duet-rtc-tile video').srcObject.id);
    await ann.page.keyboard.press('Escape');
    await waitFor(() => ann.evaluate(() => !window.Vantrel.isDuetCardVisible()), 3000, 'the card hidden');
    assert.equal((await rtcStatus(ann)).local, true, 'hiding ends no call');
    await openCard(ann);
    const shown = await ann.evaluate(() => {
      const v = document.querySelector('#duet-card .duet-rtc-tile video');
      return { id: v.srcObject && v.srcObject.id, paused: v.paused, width: v.videoWidth };
    });
    assert.equal(shown.id, stream);
    assert.equal(shown.paused, false);
    assert.ok(shown.width > 0);
    const later = await bea.evaluate(inbound);
    await sleep(1000);
    assert.ok((await bea.evaluate(inbound)).video.framesDecoded > later.video.framesDecoded);

    // Bea's engine has no camera: one "Video unavailable", the button back, the session on.
    await raise(bea);
    await clickButton(bea, 'Camera');
    await waitFor(() => bea.evaluate(() => window.__toasts.includes('Video unavailable')), 20000,
      'Bea\'s "Video unavailable"');
    await waitFor(async () => {
      const b = await buttonState(bea, 'Camera');
      return b && !b.disabled;
    }, 5000, 'Bea\'s Camera enabled again');
    await sleep(500);
    assert.deepEqual(await bea.evaluate(() => window.__toasts.filter((m) => m === 'Video unavailable')),
      ['Video unavailable']);
    assert.equal(await bea.evaluate(() => {
      const line = document.querySelector('#duet-card .duet-rtc-status');
      return line.hidden ? null : line.textContent;
    }), 'Video unavailable');
    assert.equal((await bea.evaluate(() => window.electronAPI.duetStatus())).connected, true);
    assert.ok((await peerVideo(bea)).width > 0, 'Ann\'s picture still shows');

    // Bea leaves: no connection on either side, and Ann's camera is let go.
    await ann.evaluate(() => {
      window.__tracks = window.Vantrel.duetRtc._test.localStream().getTracks();
    });
    await clickButton(bea, 'Leave');
    await waitFor(async () => !(await rtcStatus(ann)).hasPc, 15000, 'Ann\'s call ended');
    assert.equal((await rtcStatus(bea)).hasPc, false);
    assert.deepEqual(await ann.evaluate(() => window.__tracks.map((t) => [t.kind, t.readyState]).sort()),
      [['audio', 'ended'], ['video', 'ended']]);
    assert.equal((await rtcStatus(ann)).local, false);
  });
});
