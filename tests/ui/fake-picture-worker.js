'use strict';
// The picture worker (renderer/items/image-worker.js) run in a context of its own, as the window runs
// it (image-sniff.js through importScripts), over a fake file service: `files` by path and the
// clipboard's data URL (`unreadable` paths are there but fail to read; a batch read answers at
// most `batchCap` files). `seen` keeps the service requests, the batch reads' paths, decodes and
// encodes.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const RENDERER = path.join(__dirname, '../../renderer');
const b64 = (u8) => Buffer.from(u8).toString('base64');

// The worker in a context of its own; `files` and `clipboard` stand behind the file service.
function startWorker(service = {}) {
  const files = service.files || {};
  // Paths that are there but cannot be read.
  const unreadable = new Set(service.unreadable || []);
  const seen = { requests: [], batches: [], decoded: [], encoded: [] };
  const replies = [];
  class FakeXhr {
    open(method, url, async) { Object.assign(this, { method, url, async, headers: {} }); }
    setRequestHeader(k, v) { this.headers[k] = v; }
    send(body) {
      const req = JSON.parse(body);
      seen.requests.push({ op: req.op, url: this.url, sync: this.async === false, token: this.headers['X-Sync-Token'] });
      this.status = 200;
      const there = Boolean(files[req.path]) || fs.existsSync(String(req.path));
      if (req.op === 'clipboard_read_image') this.responseText = JSON.stringify({ text: service.clipboard || '' });
      else if (req.op === 'file_exists') this.responseText = JSON.stringify({ value: there });
      else if (req.op === 'read_file_base64' && unreadable.has(req.path)) {
        this.responseText = JSON.stringify({ error: `cannot read: ${req.path}` });
      } else if (req.op === 'read_file_base64' && there) {
        this.responseText = JSON.stringify({ text: b64(files[req.path] || fs.readFileSync(req.path)) });
      } else if (req.op === 'read_files_base64') {
        // Each path alone, as read_file_base64 answers it; past `batchCap` files, later.
        const paths = String(req.paths).split('\0').slice(0, -1);
        seen.batches.push(paths);
        this.responseText = JSON.stringify({ files: paths.map((p, i) => {
          if (i >= (service.batchCap || Infinity)) return { later: true };
          if (unreadable.has(p)) return { error: `cannot read: ${p}` };
          if (files[p] || fs.existsSync(p)) return { text: b64(files[p] || fs.readFileSync(p)) };
          return { error: `no such file: ${p}` };
        }) });
      } else this.responseText = JSON.stringify({ error: `no such file: ${req.path}` });
      if (this.async !== false) setTimeout(() => this.onload(), 0);
    }
  }
  class FakeFileReader {
    readAsDataURL(blob) {
      blob.arrayBuffer().then((buf) => {
        this.result = `data:${blob.type};base64,${Buffer.from(buf).toString('base64')}`;
        this.onload();
      });
    }
  }
  class FakeCanvas {
    constructor(w, h) { Object.assign(this, { width: w, height: h }); }
    getContext() { return { drawImage() {} }; }
    async convertToBlob(opts) {
      seen.encoded.push({ w: this.width, h: this.height, type: opts.type });
      return new Blob([Uint8Array.of(1, 2, 3)], { type: opts.type });
    }
  }
  const ctx = {
    atob, Blob, TextDecoder, Uint8Array, Promise, JSON, Math, Number, String, Error, Object, setTimeout,
    XMLHttpRequest: FakeXhr,
    FileReader: FakeFileReader,
    OffscreenCanvas: FakeCanvas,
    createImageBitmap: async (blob, opts) => {
      seen.decoded.push({ type: blob.type, w: opts.resizeWidth, h: opts.resizeHeight });
      return { close() {} };
    },
    postMessage: (m) => replies.push(m),
    importScripts: (name) => vm.runInContext(fs.readFileSync(path.join(RENDERER, 'items', name), 'utf8'), ctx),
  };
  ctx.self = ctx;
  vm.createContext(ctx);
  vm.runInContext(fs.readFileSync(path.join(RENDERER, 'items/image-worker.js'), 'utf8'), ctx);
  let n = 0;
  const ask = async (msg) => {
    n += 1;
    const id = n;
    ctx.onmessage({ data: Object.assign({ id }, msg) });
    for (let i = 0; i < 200; i += 1) {
      const got = replies.find((r) => r.id === id);
      if (got) return got;
      await new Promise((r) => setTimeout(r, 1));
    }
    throw new Error('no reply');
  };
  ctx.onmessage({ data: { op: 'setup', port: 4321, token: 'tok-1' } });
  return { ask, seen, ctx, replies };
}

// A stand-in for the window's Worker class: each instance runs the real worker script.
function fakeWorkerClass(service, log) {
  return class FakeWorker {
    constructor(url) {
      log.push({ url });
      const w = startWorker(service);
      this.w = w;
      w.ctx.postMessage = (m) => setTimeout(() => this.onmessage && this.onmessage({ data: m }), 0);
    }
    postMessage(m) {
      log.push({ op: m.op, path: m.path, token: m.token, port: m.port });
      setTimeout(() => this.w.ctx.onmessage({ data: m }), 0);
    }
    terminate() {}
  };
}

module.exports = { startWorker, fakeWorkerClass, RENDERER };
