/*
 * The picture worker: brings pictures from outside into the page without the page waiting.
 * It makes the file service's reads (the clipboard's picture; the side files a page asks for
 * together, gathered into one request without blocking the worker), sniffs the type and size
 * from the bytes (image-sniff.js), applies the size limits before decoding, scales a picture
 * over 32,000,000 pixels down (createImageBitmap with a resize, then
 * OffscreenCanvas.convertToBlob; a JPEG stays a JPEG) and answers data URLs that carry the
 * sniffed type. Started by image-import.js with `new Worker('image-worker.js')`.
 *
 * Messages in: {op: 'setup', port, token} first (the file service's port and token, posted
 * by the page to this worker only), then {id, op: 'clipboard'}, {id, op: 'file', file} (a
 * dropped File) and {id, op: 'side', path} (a side file at load). Replies: {id, ok: true,
 * picture: {dataUrl, mime, ext, w, h, action, message}}, {id, ok: true, notPicture: true},
 * {id, ok: true, missing: true} (no such side file) or {id, ok: false, message}. Under node
 * the pure parts are exported for tests.
 */
'use strict';

(function (self) {
  const HEAD_BYTES = 256 * 1024;
  const JPEG_QUALITY = 0.92;
  const SYNC_TIMEOUT_TEXT = 'the file service did not answer';
  const SIDE_READS = 4;
  // Side files asked together go in one request of at most this many paths, at most this many
  // such requests at once.
  const SIDE_BATCH_PATHS = 512;
  const SIDE_BATCHES = 2;
  const BY_NAME = {
    '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.gif': 'image/gif',
    '.webp': 'image/webp', '.bmp': 'image/bmp', '.svg': 'image/svg+xml', '.ico': 'image/x-icon',
  };

  let service = { port: 0, token: '' };

  const sniffer = () => self.Vantrel && self.Vantrel.imageSniff;

  // ---------------------------------------------------------------------------------------
  // Base64 (pure)

  // The bytes of the first `limit` bytes' worth of a Base64 text (whole when limit is absent).
  function base64Bytes(text, limit) {
    const clean = String(text || '').replace(/\s+/g, '');
    const chars = limit ? Math.min(clean.length, Math.ceil(limit / 3) * 4) : clean.length;
    const bin = self.atob(clean.slice(0, chars - (chars % 4)));
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i += 1) out[i] = bin.charCodeAt(i);
    return out;
  }

  function splitDataUrl(url) {
    const m = /^data:([^;,]*)((?:;[^;,]*)*),/i.exec(String(url || ''));
    if (!m || !/;base64/i.test(m[2])) return null;
    return { mime: m[1].toLowerCase(), payload: String(url).slice(m[0].length) };
  }

  const dataUrlOf = (mime, base64) => `data:${mime};base64,${base64}`;

  function extOf(path) {
    const name = String(path || '').split('/').pop();
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(dot).toLowerCase() : '';
  }

  // ---------------------------------------------------------------------------------------
  // The file service

  function request(op, payload, blocking) {
    if (!service.port) throw new Error('the file service is not known to the picture worker');
    const xhr = new self.XMLHttpRequest();
    xhr.open('POST', `http://127.0.0.1:${service.port}/sync`, !blocking);
    xhr.setRequestHeader('Content-Type', 'text/plain;charset=UTF-8');
    xhr.setRequestHeader('X-Sync-Token', service.token);
    return { xhr, body: JSON.stringify(Object.assign({ op }, payload)) };
  }

  function replyOf(xhr) {
    if (xhr.status !== 200) throw new Error(xhr.responseText || `${SYNC_TIMEOUT_TEXT} (${xhr.status})`);
    const reply = JSON.parse(xhr.responseText);
    if (reply && reply.error) throw new Error(String(reply.error));
    return reply;
  }

  function syncOp(op, payload) {
    const { xhr, body } = request(op, payload, true);
    xhr.send(body);
    return replyOf(xhr);
  }

  // The same operation without blocking the worker. At most SIDE_READS at once: the engine's
  // connections to the service are few, and the page's own requests must not queue behind
  // the worker's.
  const queued = [];
  let running = 0;

  function nextOp() {
    if (running >= SIDE_READS || !queued.length) return;
    const { op, payload, resolve, reject } = queued.shift();
    running += 1;
    const done = () => {
      running -= 1;
      nextOp();
    };
    let sent;
    try {
      sent = request(op, payload, false);
    } catch (err) {
      done();
      reject(err);
      return;
    }
    sent.xhr.onload = () => {
      done();
      try {
        resolve(replyOf(sent.xhr));
      } catch (err) {
        reject(err);
      }
    };
    sent.xhr.onerror = () => {
      done();
      reject(new Error(SYNC_TIMEOUT_TEXT));
    };
    sent.xhr.send(sent.body);
  }

  function asyncOp(op, payload) {
    return new Promise((resolve, reject) => {
      queued.push({ op, payload, resolve, reject });
      nextOp();
    });
  }

  // The side files of a page in few requests: the page asks for each in a message of its own,
  // all in one task of its load, so the paths asked before the next task of the worker go in
  // one request (read_files_base64). Each file answers alone: its Base64 text, or its error;
  // one the answer had no room for is asked again.
  const sideQueue = [];
  let sideBatches = 0;
  let sideTimer = null;

  function scheduleSides() {
    if (sideTimer !== null || sideBatches >= SIDE_BATCHES || !sideQueue.length) return;
    sideTimer = self.setTimeout(flushSides, 0);
  }

  function flushSides() {
    sideTimer = null;
    if (sideBatches >= SIDE_BATCHES || !sideQueue.length) return;
    const batch = sideQueue.splice(0, SIDE_BATCH_PATHS);
    sideBatches += 1;
    asyncOp('read_files_base64', { paths: batch.map((s) => `${s.path}\0`).join('') })
      .then((reply) => {
        const files = reply && Array.isArray(reply.files) ? reply.files : [];
        const later = [];
        batch.forEach((s, i) => {
          const f = files[i];
          if (f && f.later) later.push(s);
          else if (f && typeof f.text === 'string') s.resolve(f.text);
          else s.reject(new Error(f && f.error ? String(f.error) : SYNC_TIMEOUT_TEXT));
        });
        sideQueue.unshift(...later);
      }, (err) => batch.forEach((s) => s.reject(err)))
      .then(() => {
        sideBatches -= 1;
        scheduleSides();
      });
  }

  // A side file's bytes as Base64. A path holding a NUL cannot go in a list of paths ended by
  // NULs: it is asked alone, and the service answers for it.
  function readSideText(path) {
    if (path.includes('\0')) return asyncOp('read_file_base64', { path }).then((reply) => reply.text);
    return new Promise((resolve, reject) => {
      sideQueue.push({ path, resolve, reject });
      scheduleSides();
    });
  }

  // ---------------------------------------------------------------------------------------
  // Pictures

  function blobToDataUrl(blob) {
    if (typeof self.FileReaderSync === 'function') return new self.FileReaderSync().readAsDataURL(blob);
    return new Promise((resolve, reject) => {
      const reader = new self.FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    });
  }

  // The picture scaled to (w, h): PNG out, except that a JPEG stays a JPEG.
  async function scaled(blob, sniffed, w, h) {
    const bitmap = await self.createImageBitmap(blob, { resizeWidth: w, resizeHeight: h, resizeQuality: 'high' });
    try {
      const canvas = new self.OffscreenCanvas(w, h);
      canvas.getContext('2d').drawImage(bitmap, 0, 0, w, h);
      const type = sniffed.mime === 'image/jpeg' ? 'image/jpeg' : 'image/png';
      const out = await canvas.convertToBlob(type === 'image/jpeg' ? { type, quality: JPEG_QUALITY } : { type });
      const ext = type === 'image/jpeg' ? '.jpg' : '.png';
      return { dataUrl: await blobToDataUrl(out), mime: type, ext };
    } finally {
      bitmap.close();
    }
  }

  // What the page gets for a picture whose head is sniffed; `whole` gives the full Blob.
  async function planned(sniffed, byteLength, whole, keepUrl) {
    const plan = sniffer().plan(sniffed, byteLength);
    const base = { mime: sniffed.mime, ext: sniffed.ext, action: plan.action, message: plan.message };
    if (plan.action === 'refuse') return Object.assign(base, { dataUrl: '', w: plan.w, h: plan.h });
    if (plan.action === 'scale') {
      const made = await scaled(await whole(), sniffed, plan.w, plan.h);
      return Object.assign(base, made, { w: plan.w, h: plan.h });
    }
    return Object.assign(base, { dataUrl: await keepUrl(), w: plan.w, h: plan.h });
  }

  async function fromClipboard() {
    const url = syncOp('clipboard_read_image').text;
    const parts = splitDataUrl(url);
    if (!parts) return null;
    const head = base64Bytes(parts.payload, HEAD_BYTES);
    const sniffed = sniffer().sniff(head);
    if (!sniffed) return null;
    const size = Math.floor((parts.payload.length * 3) / 4);
    const whole = () => new self.Blob([base64Bytes(parts.payload)], { type: sniffed.mime });
    return planned(sniffed, size, whole, () => dataUrlOf(sniffed.mime, parts.payload));
  }

  async function fromFile(file) {
    const S = sniffer();
    let head = new Uint8Array(await file.slice(0, HEAD_BYTES).arrayBuffer());
    let sniffed = S.sniff(head);
    if (!sniffed) return null;
    // A JPEG whose frame header lies past the head: the whole file, when within the limit.
    if (sniffed.mime === 'image/jpeg' && !sniffed.w && file.size > head.length && file.size <= S.MAX_BYTES) {
      head = new Uint8Array(await file.arrayBuffer());
      sniffed = S.sniff(head) || sniffed;
    }
    const typed = () => new self.Blob([file], { type: sniffed.mime });
    return planned(sniffed, file.size, async () => typed(), () => blobToDataUrl(typed()));
  }

  // Whether a file is there; a check that fails counts as there (the read's error then stands).
  async function exists(path) {
    try {
      return Boolean((await asyncOp('file_exists', { path })).value);
    } catch (err) {
      return true;
    }
  }

  // A side file of the page: its bytes with the sniffed type (the name's when not sniffed), or
  // {missing: true} when there is no such file (asked only after a failed read).
  async function sideFile(path) {
    let text;
    try {
      text = String((await readSideText(path)) || '');
    } catch (err) {
      if (!(await exists(path))) return { missing: true };
      throw err;
    }
    const sniffed = sniffer().sniff(base64Bytes(text, HEAD_BYTES));
    const mime = sniffed ? sniffed.mime : (BY_NAME[extOf(path)] || 'image/png');
    return { dataUrl: dataUrlOf(mime, text), mime, ext: sniffed ? sniffed.ext : extOf(path), w: sniffed ? sniffed.w : 0,
      h: sniffed ? sniffed.h : 0, action: 'keep', message: '' };
  }

  async function answer(msg) {
    if (msg.op === 'clipboard') return fromClipboard();
    if (msg.op === 'file') return fromFile(msg.file);
    if (msg.op === 'side') return sideFile(String(msg.path || ''));
    throw new Error(`unknown request ${JSON.stringify(msg.op)}`);
  }

  function onMessage(e) {
    const msg = e.data || {};
    if (msg.op === 'setup') {
      service = { port: Number(msg.port) || 0, token: String(msg.token || '') };
      return;
    }
    Promise.resolve()
      .then(() => answer(msg))
      .then((picture) => {
        if (picture && picture.missing) self.postMessage({ id: msg.id, ok: true, missing: true });
        else if (picture) self.postMessage({ id: msg.id, ok: true, picture });
        else self.postMessage({ id: msg.id, ok: true, notPicture: true });
      })
      .catch((err) => self.postMessage({ id: msg.id, ok: false, message: String((err && err.message) || err) }));
  }

  if (typeof module !== 'undefined' && module.exports) {
    module.exports = { base64Bytes, splitDataUrl, extOf, answer, planned, setService: (s) => { service = s; } };
  } else {
    if (typeof self.importScripts === 'function' && !sniffer()) self.importScripts('image-sniff.js');
    self.onmessage = onMessage;
  }
})(typeof self !== 'undefined' ? self : globalThis);
