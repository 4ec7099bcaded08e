/*
 * Dictation into a chat panel's composer: C.llmDictation. The microphone is recorded in
 * slices of three seconds; each slice is posted, strictly one after another in recording order,
 * to a Whisper endpoint of the panel's provider, and the words are joined to the text the
 * composer held when dictation started. Dictation fills the prompt; it never sends it.
 *
 * Every slice is a whole WebM recording: the recorder is stopped and a new one started at
 * each slice boundary (the engine's timeslice chunks after the first carry no header, so a
 * server could not read them alone). The microphone is open only while listening: Stop, a
 * failed slice, closing the panel and unloading the page release it. Slices go only to the
 * panel's provider, the OpenAI key only in the Authorization header.
 *
 * createController is pure apart from the functions it is given; the panel button (through
 * C.llmChat.inputButtons) supplies the transcription request through the HTTP relay.
 * Needs llm-chat.js and llm-providers.js; uses C.llmSecrets, C.showToast and C.api.
 */
(function (C, global) {
  'use strict';

  const SLICE_MS = 3000;
  const MIME = 'audio/webm';
  const REQUEST_MS = 60000;
  const MODELS_MS = 15000;
  const B64_BLOCK = 32768;
  const UNAVAILABLE = 'Dictation is not available here';
  const STOPPED = 'Dictation stopped';
  const textOf = (v) => (v === undefined || v === null ? '' : String(v));
  const ws = (s) => /\s/.test(s);

  let listeningController = null;

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function joinSpoken(base, spoken) {
    const b = textOf(base);
    const s = textOf(spoken).replace(/^\s+/, '');
    if (!s) return b;
    if (!b) return s;
    if (ws(b[b.length - 1])) return b + s;
    return `${b} ${s}`;
  }

  function composeValue(base, finalText, interimText) {
    const f = textOf(finalText);
    const i = textOf(interimText);
    let spoken = f;
    if (i) spoken = f && i && !ws(f[f.length - 1]) && !ws(i[0]) ? `${f} ${i}` : f + i;
    return joinSpoken(base, spoken);
  }

  function available(g) {
    const w = g || global;
    const nav = w.navigator;
    return Boolean(w.isSecureContext && typeof w.MediaRecorder === 'function'
      && nav && nav.mediaDevices && typeof nav.mediaDevices.getUserMedia === 'function');
  }

  function utf8(text) {
    return new global.TextEncoder().encode(text);
  }

  function buildMultipart(options) {
    const o = options || {};
    const boundary = textOf(o.boundary)
      || `----vxwhisper${Date.now().toString(36)}${Math.random().toString(36).slice(2, 10).padEnd(8, '0')}`;
    const filename = textOf(o.filename).replace(/["\r\n]/g, '') || 'audio.webm';
    const type = textOf(o.contentType).replace(/[\r\n]/g, '') || MIME;
    const bytes = o.bytes instanceof Uint8Array ? o.bytes : new Uint8Array(o.bytes || []);
    const head = utf8(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${filename}"\r\n`
      + `Content-Type: ${type}\r\n\r\n`);
    const tail = utf8(`\r\n--${boundary}\r\nContent-Disposition: form-data; name="model"\r\n\r\n`
      + `${textOf(o.model).replace(/[\r\n]/g, '')}\r\n--${boundary}--\r\n`);
    const body = new Uint8Array(head.length + bytes.length + tail.length);
    body.set(head, 0);
    body.set(bytes, head.length);
    body.set(tail, head.length + bytes.length);
    return { body, boundary, contentType: `multipart/form-data; boundary=${boundary}` };
  }

  function bytesToBase64(bytes) {
    let bin = '';
    for (let i = 0; i < bytes.length; i += B64_BLOCK) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + B64_BLOCK));
    return global.btoa(bin);
  }

  function refusalMessage(err) {
    const said = `${textOf(err && err.name)} ${textOf(err && err.message)}`;
    return /notallowed|permissiondenied|not-allowed/i.test(said) ? 'Microphone access denied' : 'Could not reach the microphone';
  }

  // ---------------------------------------------------------------------------------------
  // The controller

  function createController(options) {
    const o = options || {};
    const timeslice = Number(o.timeslice) > 0 ? Number(o.timeslice) : SLICE_MS;
    const st = {
      listening: false, session: 0, base: '', spoken: '', recorder: null, stream: null,
      chain: Promise.resolve(), sliceTimer: 0,
    };
    const report = () => { if (typeof o.onListeningChange === 'function') o.onListeningChange(st.listening); };
    const error = (m) => { if (typeof o.onError === 'function') o.onError(m); };

    function release() {
      if (st.stream) {
        try {
          st.stream.getTracks().forEach((t) => t.stop());
        } catch (err) {
          // a stream already gone
        }
      }
      st.stream = null;
    }

    function enqueue(blob, session) {
      if (!blob || !(blob.size > 0)) return;
      st.chain = st.chain.then(async () => {
        if (session !== st.session) return;
        const text = textOf(await o.transcribe(blob)).replace(/^\s+/, '');
        if (session !== st.session || !text) return;
        st.spoken = joinSpoken(st.spoken, text);
        if (typeof o.setValue === 'function') o.setValue(joinSpoken(st.base, st.spoken));
      }).catch((err) => {
        if (session !== st.session) return;
        fail(err && err.message ? err.message : STOPPED);
      });
    }

    function fail(message) {
      st.session += 1;
      error(message || STOPPED);
      halt();
    }

    // One recorder per slice: stopping it hands over a whole file and the next starts at once.
    function record(session) {
      let rec;
      try {
        try {
          rec = new o.MediaRecorder(st.stream, { mimeType: MIME });
        } catch (err) {
          rec = new o.MediaRecorder(st.stream);
        }
      } catch (err) {
        return false;
      }
      const parts = [];
      rec.ondataavailable = (e) => { if (e.data && e.data.size > 0) parts.push(e.data); };
      rec.onerror = (e) => {
        if (session !== st.session) return;
        const err = e && e.error;
        fail(err && err.message ? err.message : STOPPED);
      };
      rec.onstop = () => {
        if (parts.length) enqueue(new global.Blob(parts, { type: parts[0].type || MIME }), session);
        if (st.recorder === rec) st.recorder = null;
        if (st.listening && session === st.session) {
          if (!record(session)) fail(UNAVAILABLE);
        } else if (!st.recorder) {
          release();
        }
      };
      try {
        rec.start();
      } catch (err) {
        return false;
      }
      st.recorder = rec;
      global.clearTimeout(st.sliceTimer);
      st.sliceTimer = global.setTimeout(() => {
        if (st.recorder === rec && rec.state !== 'inactive') rec.stop();
      }, timeslice);
      return true;
    }

    async function start() {
      if (st.listening) return;
      if (listeningController && listeningController !== ctl) listeningController.stop();
      if (typeof o.getUserMedia !== 'function' || typeof o.MediaRecorder !== 'function' || typeof o.transcribe !== 'function') {
        error(UNAVAILABLE);
        return;
      }
      st.session += 1;
      const session = st.session;
      st.base = typeof o.getValue === 'function' ? textOf(o.getValue()) : '';
      st.spoken = '';
      st.listening = true;
      listeningController = ctl;
      report();
      let stream;
      try {
        stream = await o.getUserMedia({ audio: true });
      } catch (err) {
        if (session !== st.session) return;
        st.listening = false;
        if (listeningController === ctl) listeningController = null;
        report();
        error(refusalMessage(err));
        return;
      }
      if (session !== st.session || !st.listening) {
        try { stream.getTracks().forEach((t) => t.stop()); } catch (err) { /* gone */ }
        return;
      }
      st.stream = stream;
      if (!record(session)) {
        st.listening = false;
        report();
        release();
        error(UNAVAILABLE);
      }
    }

    function halt() {
      const wasListening = st.listening;
      st.listening = false;
      if (listeningController === ctl) listeningController = null;
      if (wasListening) report();
      global.clearTimeout(st.sliceTimer);
      const rec = st.recorder;
      if (rec && rec.state !== 'inactive') {
        try {
          rec.stop();
          return;
        } catch (err) {
          // fall through and release
        }
      }
      st.recorder = null;
      release();
    }

    function stop() {
      if (!st.listening && !st.recorder) return;
      halt();
    }

    const ctl = { start, stop, isListening: () => st.listening };
    return ctl;
  }

  // ---------------------------------------------------------------------------------------
  // The panel button

  const P = () => C.llmProviders;
  const LOCAL = ['local', 'lmstudio'];

  function toast(message) {
    if (typeof C.showToast === 'function') C.showToast(message, { type: 'error' });
  }

  async function relay(opts) {
    const api = C.api;
    if (!api || typeof api.cloudHttpRequest !== 'function') return { success: false, error: 'HTTP proxy unavailable' };
    try {
      return (await api.cloudHttpRequest(opts)) || { success: false };
    } catch (err) {
      return { success: false, error: err && err.message ? err.message : '' };
    }
  }

  async function listWhisperModel(p) {
    const provider = P().normalizeProvider(p.config.provider);
    if (!LOCAL.includes(provider)) return { model: P().pickWhisperModel([], provider) };
    const r = await relay({ url: P().modelsListUrl(provider, p.config.endpoint), method: 'GET', headers: { 'Content-Type': 'application/json' }, timeout: MODELS_MS });
    if (!r.success || r.status < 200 || r.status > 299) return { failed: true };
    let ids;
    try {
      ids = P().parseModelIds(provider, JSON.parse(r.body));
    } catch (err) {
      return { failed: true };
    }
    return { model: P().pickWhisperModel(ids, provider) };
  }

  function transcriber(p, d) {
    return async (blob) => {
      let bytes;
      try {
        bytes = new Uint8Array(await blob.arrayBuffer());
      } catch (err) {
        throw new Error(STOPPED);
      }
      const mp = buildMultipart({ model: d.model, bytes, contentType: blob.type });
      const provider = P().normalizeProvider(p.config.provider);
      const headers = { 'Content-Type': mp.contentType };
      if (provider === 'openai') {
        const keys = C.llmSecrets && typeof C.llmSecrets.cached === 'function' ? C.llmSecrets.cached() : {};
        headers.Authorization = `Bearer ${textOf(keys.openaiKey)}`;
      }
      const r = await relay({
        url: d.url, method: 'POST', headers, body: bytesToBase64(mp.body), bodyEncoding: 'base64', timeout: REQUEST_MS,
      });
      if (!r.success) throw new Error(textOf(r.error) || 'Dictation request failed');
      if (!(r.status >= 200 && r.status <= 299)) throw new Error(`Dictation failed (HTTP ${r.status})`);
      let json;
      try {
        json = JSON.parse(r.body);
      } catch (err) {
        throw new Error('Dictation returned unreadable text');
      }
      return json && typeof json.text === 'string' ? json.text : '';
    };
  }

  function dictationOf(p) {
    if (p._dictation) return p._dictation;
    const d = { model: '', url: '', starting: false, button: null };
    const nav = global.navigator;
    d.ctl = createController({
      getUserMedia: nav && nav.mediaDevices ? (c) => nav.mediaDevices.getUserMedia(c) : null,
      MediaRecorder: global.MediaRecorder,
      transcribe: transcriber(p, d),
      getValue: () => p.ui.input.value,
      setValue: (v) => { p.ui.input.value = v; },
      onListeningChange: () => paint(p),
      onError: toast,
    });
    p._dictation = d;
    return d;
  }

  function paint(p) {
    const d = p._dictation;
    const b = d && d.button;
    if (!b) return;
    const on = d.ctl.isListening();
    b.classList.toggle('active', on);
    b.title = on ? 'Stop dictation' : 'Dictate into the prompt';
    b.setAttribute('aria-label', b.title);
  }

  async function toggle(p) {
    if (!available()) {
      toast(UNAVAILABLE);
      return;
    }
    const d = dictationOf(p);
    if (d.ctl.isListening()) {
      d.ctl.stop();
      return;
    }
    if (d.starting) return;
    const url = P().audioTranscriptionsUrl(p.config.provider, p.config.endpoint);
    if (!url) {
      toast('Dictation uses Whisper on Local, LM Studio, or OpenAI');
      return;
    }
    d.starting = true;
    try {
      const found = await listWhisperModel(p);
      if (found.failed) {
        toast('Could not list models for dictation');
        return;
      }
      if (!found.model) {
        toast('Load a Whisper model in LM Studio (or Ollama) before recording');
        return;
      }
      d.model = found.model;
      d.url = url;
      await d.ctl.start();
    } finally {
      d.starting = false;
    }
  }

  function stopPanel(p) {
    if (p && p._dictation) p._dictation.ctl.stop();
  }

  if (C.llmChat) {
    C.llmChat.inputButtons.push((p, row) => {
      const b = global.document.createElement('button');
      b.type = 'button';
      b.className = 'llm-dictate';
      b.appendChild(typeof C.icon === 'function' ? C.icon('microphone') : global.document.createTextNode('\u{1F399}'));
      b.addEventListener('click', () => toggle(p));
      row.appendChild(b);
      dictationOf(p).button = b;
      paint(p);
    });
    C.llmChat.ownTurn.push(stopPanel);
    C.llmChat.closed.push(stopPanel);
    global.addEventListener('pagehide', () => { if (listeningController) listeningController.stop(); });
    global.addEventListener('beforeunload', () => { if (listeningController) listeningController.stop(); });
  }

  C.llmDictation = {
    get available() { return available(); },
    createController, composeValue, buildMultipart, bytesToBase64, SLICE_MS,
    toggle, stopPanel,
  };
})(window.Vantrel, window);
