/*
 * Pictures from outside: C.imageImport runs the picture worker (image-worker.js), which
 * reads the clipboard's picture and the page's side files through the file service, sniffs
 * types and sizes from the bytes and scales pictures over 32,000,000 pixels down, so the page
 * never waits on a large picture. Registers a handler in C.pageDropHandlers: dropped files
 * that are pictures become image items (the first centred on the drop point, the rest in a
 * row to its right, one history step); other files go to C.importDroppedPaths with their
 * paths. C.imageImport.pending() counts the imports in flight (C.images.pendingImports).
 * Without a worker (or when it fails) the bridge's own synchronous reads stand in. Needs
 * core.js, image-sniff.js, images.js; uses C.api, C.fitPastedImageToCursor,
 * C.createPastedImage, C.importDroppedPaths and C.showToast at the moment of use.
 */
(function (C, global) {
  'use strict';

  const WORKER_URL = 'items/image-worker.js';
  const ROW_GAP = 12;

  const fn = (name) => typeof C[name] === 'function';

  let worker = null;
  let workerFailed = false;
  let nextId = 1;
  let inFlight = 0;
  const waiting = new Map();

  function failAll(why) {
    const err = new Error(why);
    waiting.forEach((w) => w.reject(err));
    waiting.clear();
  }

  function startWorker() {
    if (worker || workerFailed) return worker;
    if (typeof global.Worker !== 'function') {
      workerFailed = true;
      return null;
    }
    try {
      worker = new global.Worker(WORKER_URL);
    } catch (err) {
      console.warn('Vantrel: the picture worker did not start', err);
      workerFailed = true;
      return null;
    }
    worker.onmessage = (e) => {
      const msg = e.data || {};
      const w = waiting.get(msg.id);
      if (!w) return;
      waiting.delete(msg.id);
      w.resolve(msg);
    };
    worker.onerror = (e) => {
      console.warn('Vantrel: the picture worker stopped', e && e.message);
      if (e && typeof e.preventDefault === 'function') e.preventDefault();
      workerFailed = true;
      worker.terminate();
      worker = null;
      failAll('the picture worker stopped');
    };
    // The file service's port and token go to this worker only, by message.
    worker.postMessage({
      op: 'setup',
      port: Number(global.__VANTREL_SYNC_PORT__) || 0,
      token: String(global.__VANTREL_SYNC_TOKEN__ || ''),
    });
    return worker;
  }

  // The worker's reply ({ok, picture | notPicture | message}), or null without a worker.
  function ask(msg) {
    const w = startWorker();
    if (!w) return Promise.resolve(null);
    const id = nextId;
    nextId += 1;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      w.postMessage(Object.assign({ id }, msg));
    }).catch((err) => {
      console.warn('Vantrel: picture work fell back to the page', err && err.message);
      return null;
    });
  }

  async function track(work) {
    inFlight += 1;
    try {
      return await work();
    } finally {
      inFlight -= 1;
    }
  }

  // ---------------------------------------------------------------------------------------
  // The page-side stand-ins (no worker)

  function sniffer() {
    return C.imageSniff;
  }

  function headOfDataUrl(url) {
    const m = /^data:[^,]*;base64,/i.exec(url);
    if (!m) return null;
    const chunk = url.slice(m[0].length, m[0].length + 4096).replace(/\s+/g, '');
    const bin = global.atob(chunk.slice(0, chunk.length - (chunk.length % 4)));
    return Uint8Array.from(bin, (ch) => ch.charCodeAt(0));
  }

  // A data URL read on the page: its type and size from its first bytes, the limits applied
  // (a picture to scale is kept whole when the worker is not there: nothing scales it here).
  function pictureOfUrl(url) {
    if (typeof url !== 'string' || !url.startsWith('data:')) return null;
    const S = sniffer();
    let head = null;
    try {
      head = headOfDataUrl(url);
    } catch (err) {
      head = null;
    }
    const sniffed = S && head ? S.sniff(head) : null;
    if (!sniffed) return { dataUrl: url, mime: '', ext: '', w: 0, h: 0, action: 'keep', message: '' };
    const plan = S.plan(sniffed, Math.floor((url.length * 3) / 4));
    const typed = url.replace(/^data:[^;,]*/i, `data:${sniffed.mime}`);
    if (plan.action === 'refuse') return { dataUrl: '', mime: sniffed.mime, ext: sniffed.ext, w: plan.w, h: plan.h, action: 'refuse', message: plan.message };
    return { dataUrl: typed, mime: sniffed.mime, ext: sniffed.ext, w: sniffed.w, h: sniffed.h, action: 'keep', message: '' };
  }

  // ---------------------------------------------------------------------------------------
  // Reads

  // The clipboard's picture {dataUrl, mime, ext, w, h, action, message}, or null.
  async function readClipboardPicture() {
    const reply = await ask({ op: 'clipboard' });
    if (reply && reply.ok) return reply.picture || null;
    if (reply && !reply.ok) console.warn('Vantrel: reading the clipboard picture failed:', reply.message);
    const door = C.clipboard;
    return pictureOfUrl(door && typeof door.readImage === 'function' ? door.readImage() : null);
  }

  // A side file of the page as a data URL typed by its content; null when there is no such
  // file (whether it is there is asked only after a read that failed).
  async function readSideFile(path) {
    const reply = await ask({ op: 'side', path });
    if (reply && reply.ok && reply.missing) return null;
    if (reply && reply.ok && reply.picture) return reply.picture.dataUrl;
    if (reply && !reply.ok) throw new Error(reply.message);
    const api = C.api;
    let url;
    try {
      url = await api.readFileAsDataUrl(path);
    } catch (err) {
      if (!(await api.fileExists(path))) return null;
      throw err;
    }
    const picture = pictureOfUrl(url);
    return picture && picture.dataUrl ? picture.dataUrl : url;
  }

  function readBlob(blob, how) {
    return new Promise((resolve, reject) => {
      const reader = new global.FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error || new Error('could not read the dropped file'));
      reader[how](blob);
    });
  }

  // A dropped File: a picture record, or null when it is not a picture.
  async function readDroppedFile(file) {
    const reply = await ask({ op: 'file', file });
    if (reply && reply.ok) return reply.notPicture ? null : reply.picture;
    if (reply && !reply.ok) throw new Error(reply.message);
    const S = sniffer();
    const head = new Uint8Array(await readBlob(file.slice(0, 65536), 'readAsArrayBuffer'));
    const sniffed = S ? S.sniff(head) : null;
    if (!sniffed) return null;
    const plan = S.plan(sniffed, file.size);
    if (plan.action === 'refuse') return { dataUrl: '', mime: sniffed.mime, ext: sniffed.ext, w: plan.w, h: plan.h, action: 'refuse', message: plan.message };
    const url = String(await readBlob(file, 'readAsDataURL'));
    return pictureOfUrl(url.replace(/^data:[^;,]*/i, `data:${sniffed.mime}`));
  }

  // ---------------------------------------------------------------------------------------
  // Placing

  function toast(text, type) {
    if (text && fn('showToast')) C.showToast(text, { type: type || 'info' });
  }

  // The natural size of a picture record: the header's, else what the engine's decoder says.
  async function naturalSize(picture) {
    if (picture.w > 0 && picture.h > 0) return { w: picture.w, h: picture.h };
    const images = C.images;
    const dims = images && typeof images.probeImageDims === 'function'
      ? await new Promise((resolve) => images.probeImageDims(picture.dataUrl, resolve)) : null;
    return dims && dims.w > 0 && dims.h > 0 ? dims : null;
  }

  // The creates of `work` (alone or batched) held back and answered, so the caller records
  // them as one step.
  async function heldCreates(work) {
    const held = [];
    const original = C.pushUndo;
    const hold = function holdCreate(record) {
      if (record && record.type === 'create') {
        held.push(record);
        return true;
      }
      if (record && record.type === 'llmBatch' && Array.isArray(record.records)
        && record.records.every((r) => r && r.type === 'create')) {
        held.push(...record.records);
        return true;
      }
      return original.apply(this, arguments);
    };
    C.pushUndo = hold;
    try {
      await work();
    } finally {
      if (C.pushUndo === hold) C.pushUndo = original;
    }
    return held;
  }

  function recordOne(records) {
    if (!records.length || !fn('pushUndo')) return;
    C.pushUndo(records.length === 1 ? records[0] : { type: 'llmBatch', records });
  }

  function nameParts(file, path) {
    const api = C.api;
    const name = (path && api && typeof api.getFileName === 'function' ? api.getFileName(path) : '') || String(file.name || '');
    const dot = name.lastIndexOf('.');
    const ext = path && api && typeof api.getFileExt === 'function' ? api.getFileExt(path)
      : (dot > 0 ? name.slice(dot).toLowerCase() : '');
    return { name, ext: typeof ext === 'string' ? ext : '' };
  }

  // Pictures in a row: the first centred on the point, each next one 12 px right of the last.
  async function placePictures(found, point) {
    const made = [];
    let nextX = null;
    let top = 0;
    for (const { picture, file, path } of found) {
      const size = await naturalSize(picture);
      if (!size) {
        toast('Could not decode image file', 'error');
        continue;
      }
      const box = C.fitPastedImageToCursor(size.w, size.h, { anchor: point });
      if (nextX === null) {
        top = box.y;
      } else {
        box.x = nextX;
        box.y = top;
      }
      nextX = box.x + box.w + ROW_GAP;
      const opts = path ? Object.assign({ filePath: path }, nameParts(file, path)) : {};
      made.push(C.createPastedImage(picture.dataUrl, size.w, size.h, box.x, box.y, box.w, box.h, undefined, false, opts));
    }
    return { made, nextX };
  }

  async function importDrop(entries, point) {
    const found = [];
    const others = [];
    for (const entry of entries) {
      let picture = null;
      try {
        picture = await readDroppedFile(entry.file);
      } catch (err) {
        // Folders and unreadable files are no pictures: they go with the paths.
        if (entry.path) others.push(entry.path);
        continue;
      }
      if (!picture) {
        if (entry.path) others.push(entry.path);
      } else if (picture.action === 'refuse') {
        toast(picture.message, 'warn');
      } else {
        if (picture.action === 'scale') toast(picture.message, 'info');
        found.push(Object.assign({ picture }, entry));
      }
    }
    let made = [];
    const records = await heldCreates(async () => {
      const placed = await placePictures(found, point);
      made = placed.made;
      if (others.length && fn('importDroppedPaths')) {
        const at = placed.nextX === null ? point : { x: placed.nextX, y: point.y };
        made = made.concat(await C.importDroppedPaths(others, null, at.x, at.y, false) || []);
      }
    });
    // importDroppedPaths records its own step when it runs alone; with pictures it is one.
    recordOne(records);
    const pictures = made.filter((it) => it && it.type === 'image');
    if (pictures.length) {
      if (fn('setTool')) C.setTool('select');
      if (fn('deselectAll')) C.deselectAll();
      pictures.forEach((it) => { if (fn('selectItem')) C.selectItem(it, true); });
      if (fn('markDirty')) C.markDirty();
      if (fn('updateContentBounds')) C.updateContentBounds();
    }
    return made;
  }

  // Takes every drop with files. The paths are claimed now, while the drop is being handled.
  function dropHandler(dt, point) {
    const files = dt && dt.files ? Array.from(dt.files) : [];
    if (!files.length || !fn('createPastedImage')) return false;
    const api = C.api;
    const entries = files.map((file) => ({
      file,
      path: api && typeof api.getPathForFile === 'function' ? api.getPathForFile(file) || '' : '',
    }));
    const p = { x: Number(point && point.x) || 0, y: Number(point && point.y) || 0 };
    track(() => importDrop(entries, p)).catch((err) => {
      console.error('Vantrel: the drop failed', err);
      toast('Could not place the dropped files.', 'error');
    });
    return true;
  }
  C.hookTable('pageDropHandlers', () => []).push(dropHandler);

  C.imageImport = {
    readClipboardPicture,
    readSideFile,
    readDroppedFile,
    track,
    pending: () => inFlight,
    hasWorker: () => Boolean(startWorker()),
  };

  C._imageImport = { pictureOfUrl, importDrop, dropHandler, placePictures };
})(window.Vantrel, window);
