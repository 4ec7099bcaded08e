/*
 * The picture worker: brings pictures from outside into the page without the page waiting.
 * It makes the file service's reads (the clipboard's picture; side files, a few at a time
 * without blocking the worker), sniffs the type and size from the bytes (image-sniff.js),
 * applies the size limits before decoding, scales a picture over 32,000,000 pixels down
 * (createImageBitmap with a resize, then OffscreenCanvas.convertToBlob; a JPEG stays a JPEG)
 * and answers data URLs that carry the sniffed type. Started by image-import.js with `new Worker('image-worker.js')`.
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

  // The same operation without blocking the worker, so the side files of a page are read a
  // few at a time. At most SIDE_READS at once: the engine's connections to the service are
  // few, and the page's own requests must not queue behind a page of pictures.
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
    let reply;
    try {
      reply = await asyncOp('read_file_base64', { path });
    } catch (err) {
      if (!(await exists(path))) return { missing: true };
      throw err;
    }
    const text = String(reply.text || '');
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
