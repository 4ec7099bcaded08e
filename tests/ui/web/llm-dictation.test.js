'use strict';
// Dictation into a chat panel's composer with a fake microphone and recorder: joining words to
// the base, the strict order of transcriptions, refusals, one listener in the interface, a
// failed slice dropping later results, the multipart bytes, and the panel button's requests.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage } = require('../page-fixtures.js');

const settle = (ms = 20) => new Promise((r) => setTimeout(r, ms));
const quiet = async (fn) => {
  const { log, warn, error } = console;
  console.log = console.warn = console.error = () => {};
  try { return await fn(); } finally { Object.assign(console, { log, warn, error }); }
};

// A microphone and a recorder that hands over one blob per recording when stopped.
function fakeMedia(window) {
  const m = { recorders: [], streams: [], refuse: null };
  m.getUserMedia = async () => {
    if (m.refuse) throw m.refuse;
    const s = { stopped: false, getTracks: () => [{ stop: () => { s.stopped = true; } }] };
    m.streams.push(s);
    return s;
  };
  m.MediaRecorder = class {
    constructor(stream, opts) {
      this.stream = stream;
      this.mimeType = opts && opts.mimeType;
      this.state = 'inactive';
      m.recorders.push(this);
    }
    start() { this.state = 'recording'; }
    stop() {
      this.state = 'inactive';
      this.ondataavailable({ data: new window.Blob([`slice ${m.recorders.indexOf(this)}`], { type: 'audio/webm' }) });
      this.onstop();
    }
  };
  m.current = () => m.recorders[m.recorders.length - 1];
  return m;
}

function controller(C, media, o = {}) {
  const box = { value: o.base || '', errors: [], listening: [] };
  box.ctl = C.llmDictation.createController({
    getUserMedia: media.getUserMedia, MediaRecorder: media.MediaRecorder, timeslice: 1e6,
    transcribe: o.transcribe, getValue: () => box.value, setValue: (v) => { box.value = v; },
    onListeningChange: (f) => box.listening.push(f), onError: (e) => box.errors.push(e),
  });
  return box;
}

test('joining spoken words to the composer text', async () => {
  await withPage(async ({ C }) => {
    const cases = [['note', 'hello', '', 'note hello'], ['note ', 'hello', '', 'note hello'], ['', 'hello', '', 'hello'],
      ['note', '  ', '', 'note'], ['note', 'one', 'two', 'note one two'], ['', 'one ', 'two', 'one two'], ['a\n', ' b', '', 'a\nb']];
    cases.forEach(([base, fin, interim, want]) => assert.equal(C.llmDictation.composeValue(base, fin, interim), want, JSON.stringify([base, fin, interim])));
  });
});

test('two slices are transcribed in recording order even when the second answer is quicker', async () => {
  await withPage(async ({ C, window }) => {
    const media = fakeMedia(window);
    const answers = [['one', 60], ['two', 0]];
    let n = 0;
    const box = controller(C, media, {
      base: 'note',
      transcribe: () => { const [text, ms] = answers[n++]; return new Promise((r) => setTimeout(() => r(text), ms)); },
    });
    await box.ctl.start();
    assert.equal(box.ctl.isListening(), true);
    assert.equal(media.current().mimeType, 'audio/webm');
    media.current().stop(); // the slice boundary: a fresh recorder takes over at once
    assert.equal(media.recorders.length, 2);
    assert.equal(media.current().state, 'recording');
    box.ctl.stop();
    assert.equal(box.ctl.isListening(), false);
    await settle(120);
    assert.equal(box.value, 'note one two');
    assert.equal(media.streams[0].stopped, true, 'the microphone is released');
    assert.deepEqual(box.listening, [true, false]);
  });
});

test('a refused microphone, one listener in the interface, a failed slice drops later results', async () => {
  await withPage(async ({ C, window }) => {
    const media = fakeMedia(window);
    const refused = controller(C, media, { transcribe: async () => 'x' });
    media.refuse = Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' });
    await refused.ctl.start();
    assert.equal(refused.ctl.isListening(), false);
    assert.deepEqual(refused.errors, ['Microphone access denied']);
    media.refuse = Object.assign(new Error('no device'), { name: 'NotFoundError' });
    await refused.ctl.start();
    assert.equal(refused.errors[1], 'Could not reach the microphone');
    media.refuse = null;

    const a = controller(C, media, { transcribe: async () => 'a' });
    const b = controller(C, media, { transcribe: async () => 'b' });
    await a.ctl.start();
    await b.ctl.start();
    assert.equal(a.ctl.isListening(), false, "B's start stops A");
    assert.equal(b.ctl.isListening(), true);
    b.ctl.stop();

    let n = 0;
    let late;
    const f = controller(C, media, {
      base: 'keep',
      transcribe: () => {
        n += 1;
        if (n === 1) return Promise.reject(new Error('Dictation failed (HTTP 500)'));
        return new Promise((r) => { late = r; });
      },
    });
    await f.ctl.start();
    media.current().stop();
    await settle();
    assert.deepEqual(f.errors, ['Dictation failed (HTTP 500)']);
    assert.equal(f.ctl.isListening(), false);
    if (late) late('too late');
    await settle();
    assert.equal(f.value, 'keep');
    assert.equal(n, 1, 'the slice recorded before the stop is dropped with its session');
  });
});

test('the multipart body, byte for byte', async () => {
  await withPage(async ({ C, window }) => {
    const mp = C.llmDictation.buildMultipart({ boundary: 'B', model: 'whisper-1', filename: 'a"b\r\n.webm', bytes: new window.Uint8Array([0x1a, 0x45, 0xdf, 0xa3]) });
    assert.equal(Buffer.from(mp.body).toString('latin1'),
      '--B\r\nContent-Disposition: form-data; name="file"; filename="ab.webm"\r\nContent-Type: audio/webm\r\n\r\n\x1a\x45\xdf\xa3'
      + '\r\n--B\r\nContent-Disposition: form-data; name="model"\r\n\r\nwhisper-1\r\n--B--\r\n');
    assert.equal(mp.contentType, 'multipart/form-data; boundary=B');
    assert.match(C.llmDictation.buildMultipart({}).boundary, /^----vxwhisper[0-9a-z]+$/);
    assert.equal(C.llmDictation.SLICE_MS, 3000);
  });
});

test('the panel button: Whisper model from the list, relay POST in Base64, words in the composer, nothing sent', async () => {
  const calls = [];
  let media;
  let transcription = () => ({ success: true, status: 200, body: '{"text":" hello"}' });
  const api = {
    llmSecretsRead: async () => null,
    llmSecretsWrite: async () => true,
    async cloudHttpRequest(o) {
      calls.push(o);
      if (o.method === 'GET') return { success: true, status: 200, body: '{"models":[{"name":"llama3.2"},{"name":"whisper-large-v3"}]}' };
      return transcription(o);
    },
  };
  await withPage(async ({ C, window, document }) => {
    await quiet(async () => {
      const p = await C.llmChat.open('a');
      const button = p.el.querySelector('.llm-dictate');
      assert.equal(button.title, 'Dictate into the prompt');
      p.ui.input.value = 'note';
      button.click();
      await settle();
      assert.equal(button.title, 'Stop dictation');
      assert.ok(button.classList.contains('active'));
      button.click();
      await settle(50);
      assert.equal(p.ui.input.value, 'note hello');
      const post = calls.find((c) => c.method === 'POST');
      assert.equal(post.url, 'http://127.0.0.1:11434/v1/audio/transcriptions');
      assert.equal(post.bodyEncoding, 'base64');
      assert.equal(post.timeout, 60000);
      assert.equal(post.headers.Authorization, undefined);
      const body = Buffer.from(post.body, 'base64').toString('latin1');
      assert.match(post.headers['Content-Type'], /^multipart\/form-data; boundary=----vxwhisper/);
      assert.ok(body.includes('name="model"\r\n\r\nwhisper-large-v3\r\n'));
      assert.equal(C.llmChat.panelState('a').messages.length, 0, 'dictation never sends');

      transcription = () => ({ success: true, status: 500, body: 'oops' });
      button.click();
      await settle();
      media.current().stop();
      await settle(50);
      assert.equal(button.title, 'Dictate into the prompt');
      assert.ok([...document.querySelectorAll('.toast')].some((t) => t.textContent === 'Dictation failed (HTTP 500)'));

      button.click();
      await settle();
      C.llmChat.close('a');
      assert.equal(button.title, 'Dictate into the prompt', 'closing the panel stops dictation');

      await C.llmChat.open('a');
      await settle(50); // the last slice of a stop is still transcribed
      calls.length = 0;
      C.llmProviders.applyPreset('gemini', p.config);
      button.click();
      await settle();
      assert.ok([...document.querySelectorAll('.toast')].some((t) => t.textContent === 'Dictation uses Whisper on Local, LM Studio, or OpenAI'));
      assert.deepEqual(calls.filter((c) => /audio|tags/.test(c.url)).map((c) => c.url), []);
      assert.equal(button.title, 'Dictate into the prompt');
    });
  }, {
    api,
    beforeScripts(window) {
      media = fakeMedia(window);
      Object.defineProperty(window, 'isSecureContext', { value: true, configurable: true });
      Object.defineProperty(window.navigator, 'mediaDevices', { value: { getUserMedia: media.getUserMedia }, configurable: true });
      window.MediaRecorder = media.MediaRecorder;
      // jsdom's Blob cannot read itself back; the engine's can.
      window.Blob.prototype.arrayBuffer = function arrayBuffer() {
        return new window.Promise((resolve) => {
          const r = new window.FileReader();
          r.onload = () => resolve(r.result);
          r.readAsArrayBuffer(this);
        });
      };
    },
  });
});
