'use strict';
// The two loopback servers in the real window, in the test build: the sidecar indexes a folder
// holding a 3 s tone, `mediaBind` registers it, an <audio> element plays it from the media
// server and a seek to 2 s is served by a 206 reply; and an action posted to a touch-writer
// share (reached on 127.0.0.1) reaches the page.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fsp = require('node:fs/promises');
const http = require('node:http');
const path = require('node:path');
const { launchApp, waitFor } = require('./helpers/app');

const TEST_BINARY = process.env.VANTREL_TEST_BIN || path.resolve(__dirname, '../../build/vantrel-test');

// A PCM WAV: `seconds` of a 440 Hz tone, 16-bit, at a rate and channel count that make the
// file large (about 9 MB), so the player cannot have read up to 2 s before it seeks there.
function toneWav(seconds) {
  const rate = 192000;
  const channels = 8;
  const frame = channels * 2;
  const frames = rate * seconds;
  const data = Buffer.alloc(frames * frame);
  for (let i = 0; i < frames; i += 1) {
    const v = Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 8000);
    for (let c = 0; c < channels; c += 1) data.writeInt16LE(v, i * frame + c * 2);
  }
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(channels, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * frame, 28);
  head.writeUInt16LE(frame, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

function post(port, target, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: target, method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) } }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

describe('media server and touch-writer server', { timeout: 180000 }, () => {
  let app;
  let music;
  const served = [];
  before(async () => {
    app = await launchApp({ binary: TEST_BINARY });
    music = path.join(app.home, 'Music');
    await fsp.mkdir(music, { recursive: true });
    await fsp.writeFile(path.join(music, 'tone.wav'), toneWav(3));
    await fsp.writeFile(path.join(music, 'notes.txt'), 'not music');
    app.page.on('response', (response) => {
      if (!response.url().includes('/file/')) return;
      served.push({ status: response.status(), range: response.request().headers().range || '',
        contentRange: response.headers()['content-range'] || '' });
    });
  });
  after(async () => {
    if (app) await app.close();
  });

  it('plays an indexed track from the media server and seeks with a range', async () => {
    const scan = await app.evaluate((dir) => window.electronAPI.mediaScan({ addRoot: dir }), music);
    assert.equal(scan.ok, true, JSON.stringify(scan));
    assert.equal(scan.scanning, true);
    assert.deepEqual(await app.evaluate(() => window.electronAPI.mediaBind()), { ok: true, count: 1 });
    const server = await app.evaluate(() => window.electronAPI.mediaServerUrl());
    assert.equal(server.ok, true);
    assert.match(server.url, new RegExp(`^http://127\\.0\\.0\\.1:${server.port}/[0-9a-f]{32}$`));
    const real = await fsp.realpath(path.join(music, 'tone.wav'));
    const id = crypto.createHash('sha256').update(real).digest('hex').slice(0, 24);

    const played = await app.evaluate(async (src) => {
      const audio = document.createElement('audio');
      audio.preload = 'metadata';
      audio.muted = true;
      document.body.appendChild(audio);
      const once = (name) => new Promise((resolve, reject) => {
        audio.addEventListener(name, resolve, { once: true });
        audio.addEventListener('error', () => reject(new Error(`media error ${audio.error && audio.error.code}`)), { once: true });
      });
      const loaded = once('loadedmetadata');
      audio.src = src;
      await loaded;
      const duration = audio.duration;
      const seeked = once('seeked');
      audio.currentTime = 2;
      await seeked;
      const playing = once('playing');
      await audio.play();
      await playing;
      const time = audio.currentTime;
      audio.pause();
      audio.remove();
      return { duration, time };
    }, `${server.url}/file/${id}`);
    assert.ok(Math.abs(played.duration - 3) < 0.05, `duration ${played.duration}`);
    assert.ok(played.time >= 2, `time ${played.time}`);
    // The seek landed past what the first reply carried: a 206 from a later first byte.
    const later = served.filter((r) => r.status === 206 && /^bytes [1-9]\d*-/.test(r.contentRange));
    assert.ok(later.length > 0, JSON.stringify(served));
    assert.ok(served.every((r) => r.status === 206 || r.status === 200), JSON.stringify(served));
  });

  it('hands an action posted to the touch-writer server to the page', async () => {
    const { port, token } = await app.evaluate(() => window.__VANTREL_SHELL__.invoke('writer_remote_start', {}));
    await app.evaluate(() => {
      window.__writerActions = [];
      window.electronAPI.onWriterRemoteEvent('action', (payload) => window.__writerActions.push(payload));
    });
    const reply = await post(port, `/${token}/action`, JSON.stringify({ type: 'undo', page: 2 }));
    assert.deepEqual(reply, { status: 200, text: '{"ok":true}' });
    const wrong = await post(port, `/${token === 'ZZZZZZZZ' ? 'YYYYYYYY' : 'ZZZZZZZZ'}/action`, '{}');
    assert.equal(wrong.status, 404);
    const got = await waitFor(() => app.evaluate(() => (window.__writerActions.length ? window.__writerActions : null)), 10000, 'the action');
    assert.deepEqual(got, [{ type: 'undo', page: 2 }]);
    await app.evaluate(() => window.__VANTREL_SHELL__.invoke('writer_remote_stop', {}));
  });
});
