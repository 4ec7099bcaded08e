/*
 * The capture box: C.createCaptureBox (x, y, w, h, opts, id), a box holding the source
 * picture of a circuit to be turned into a schematic (dropped, pasted or opened), shown with
 * zoom (wheel) and pan (drag). The picture is saved beside the page as `capture_<id>.png`;
 * the entry keeps `image` (that file name, or ""), `zoom`, `panX` and `panY`. Setting a
 * picture is one `captureSetImage` history record. No recognition yet.
 * Needs core.js and duzurizu-box.js; uses C.api (readFileAsDataUrl, getPathForFile, joinPath)
 * at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const RECORD = 'captureSetImage';
  const IMAGE_EXT = /\.(png|jpe?g|gif|webp|bmp)$/i;
  const stages = new WeakMap();

  const sideFile = (item) => `capture_${String(item.id).replace(/[^A-Za-z0-9_-]/g, '-')}.png`;
  const isImageDataUrl = (v) => typeof v === 'string' && /^data:image\/[a-z0-9.+-]+;base64,/i.test(v);

  function render(item) {
    const s = stages.get(item);
    if (!s) return;
    s.img.hidden = !item.imageData;
    if (item.imageData && s.img.getAttribute('src') !== item.imageData) s.img.setAttribute('src', item.imageData);
    if (!item.imageData) s.img.removeAttribute('src');
    s.img.style.transform = `translate(${item.panX}px, ${item.panY}px) scale(${item.zoom})`;
    s.hint.hidden = Boolean(item.imageData);
  }

  function setImage(item, dataUrl) {
    if (!isImageDataUrl(dataUrl) || dataUrl === item.imageData) return false;
    const before = item.imageData || '';
    item.imageData = dataUrl;
    item.zoom = 1;
    item.panX = 0;
    item.panY = 0;
    if (typeof C.pushUndo === 'function') C.pushUndo({ type: RECORD, itemId: item.id, before, after: dataUrl });
    if (typeof C.markDirty === 'function') C.markDirty();
    render(item);
    return true;
  }

  function readBlob(blob) {
    return new Promise((resolve) => {
      const r = new global.FileReader();
      r.onload = () => resolve(String(r.result || ''));
      r.onerror = () => resolve('');
      r.readAsDataURL(blob);
    });
  }

  async function fromFile(item, file) {
    const api = C.api;
    const path = api && typeof api.getPathForFile === 'function' ? api.getPathForFile(file) : '';
    let url = '';
    if (path && IMAGE_EXT.test(path) && typeof api.readFileAsDataUrl === 'function') {
      try { url = api.readFileAsDataUrl(path); } catch (err) { url = ''; }
    }
    if (!url && file && /^image\//.test(file.type || '')) url = await readBlob(file);
    if (!setImage(item, url) && typeof C.showToast === 'function') C.showToast('That file is not a picture.', { type: 'warn' });
  }

  function build(item, body) {
    body.classList.add('capture-body');
    const bar = doc.createElement('div');
    bar.className = 'sch-toolbar';
    const open = doc.createElement('button');
    open.type = 'button';
    open.textContent = 'Open picture';
    const fit = doc.createElement('button');
    fit.type = 'button';
    fit.textContent = 'Reset view';
    const input = doc.createElement('input');
    input.type = 'file';
    input.accept = 'image/*';
    input.hidden = true;
    bar.append(open, fit, input);
    const stage = doc.createElement('div');
    stage.className = 'capture-stage';
    stage.tabIndex = 0;
    const img = doc.createElement('img');
    img.alt = 'Circuit picture';
    img.draggable = false;
    const hint = doc.createElement('div');
    hint.className = 'capture-hint';
    hint.textContent = 'Drop, paste or open a picture of a circuit.';
    stage.append(img, hint);
    body.append(bar, stage);
    stages.set(item, { img, hint, stage });
    open.addEventListener('click', () => input.click());
    input.addEventListener('change', () => {
      if (input.files && input.files[0]) fromFile(item, input.files[0]);
      input.value = '';
    });
    fit.addEventListener('click', () => {
      item.zoom = 1;
      item.panX = 0;
      item.panY = 0;
      render(item);
      if (typeof C.markDirty === 'function') C.markDirty();
    });
    stage.addEventListener('dragover', (e) => {
      e.preventDefault();
      e.stopPropagation();
    });
    stage.addEventListener('drop', (e) => {
      const files = e.dataTransfer ? Array.from(e.dataTransfer.files || []) : [];
      if (!files.length) return;
      e.preventDefault();
      e.stopPropagation();
      fromFile(item, files[0]);
    });
    stage.addEventListener('paste', (e) => {
      const items = e.clipboardData ? Array.from(e.clipboardData.items || []) : [];
      const pic = items.find((it) => it.kind === 'file' && /^image\//.test(it.type));
      if (!pic) return;
      e.preventDefault();
      e.stopPropagation();
      readBlob(pic.getAsFile()).then((url) => setImage(item, url));
    });
    stage.addEventListener('wheel', (e) => {
      e.preventDefault();
      const r = stage.getBoundingClientRect();
      const px = e.clientX - r.left;
      const py = e.clientY - r.top;
      const next = Math.max(0.05, Math.min(40, item.zoom * (e.deltaY < 0 ? 1.15 : 1 / 1.15)));
      item.panX = px - ((px - item.panX) * next) / item.zoom;
      item.panY = py - ((py - item.panY) * next) / item.zoom;
      item.zoom = next;
      render(item);
      if (typeof C.markDirty === 'function') C.markDirty();
    }, { passive: false });
    let drag = null;
    stage.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 && e.button !== 1) return;
      stage.focus({ preventScroll: true });
      drag = { x: e.clientX, y: e.clientY, px: item.panX, py: item.panY };
    });
    const move = (e) => {
      if (!drag) return;
      item.panX = drag.px + e.clientX - drag.x;
      item.panY = drag.py + e.clientY - drag.y;
      render(item);
    };
    const up = () => {
      if (drag && typeof C.markDirty === 'function') C.markDirty();
      drag = null;
    };
    global.addEventListener('pointermove', move);
    global.addEventListener('pointerup', up);
    stages.get(item).teardown = () => {
      global.removeEventListener('pointermove', move);
      global.removeEventListener('pointerup', up);
    };
    render(item);
  }

  function make(p) {
    const item = C.duzurizuBox.mount({
      type: 'capture', kind: 'capture', x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state: {},
      restoring: p.restoring, interior: ['.capture-stage', '.sch-toolbar'], build,
    });
    item.imageData = isImageDataUrl(p.imageData) ? p.imageData : '';
    item.zoom = Number(p.zoom) > 0 ? Math.min(40, Number(p.zoom)) : 1;
    item.panX = Number.isFinite(Number(p.panX)) ? Number(p.panX) : 0;
    item.panY = Number.isFinite(Number(p.panY)) ? Number(p.panY) : 0;
    item.setImage = (url) => setImage(item, url);
    render(item);
    return item;
  }

  const KEYS = ['image', 'zoom', 'panX', 'panY'];

  C.registerItemType('capture', {
    serialize(item, entry, assets) {
      const b64 = item.imageData ? item.imageData.slice(item.imageData.indexOf(',') + 1) : '';
      entry.image = b64 ? sideFile(item) : '';
      entry.zoom = item.zoom;
      entry.panX = Math.round(item.panX);
      entry.panY = Math.round(item.panY);
      if (b64 && Array.isArray(assets)) assets.push({ filename: entry.image, data: b64, encoding: 'base64' });
      const kept = item.keptKeys || {};
      Object.keys(kept).forEach((k) => { if (!(k in entry)) entry[k] = kept[k]; });
    },
    deserialize(entry, pageDir) {
      let imageData = '';
      const file = typeof entry.image === 'string' ? entry.image : '';
      const api = C.api;
      // Only a plain file name beside the page is read.
      if (file && /^capture_[A-Za-z0-9_-]+\.png$/.test(file) && api && typeof api.readFileAsDataUrl === 'function') {
        try {
          const path = typeof api.joinPath === 'function' ? api.joinPath(pageDir, file) : `${pageDir}/${file}`;
          imageData = api.readFileAsDataUrl(path);
        } catch (err) {
          console.warn('Vantrel: capture picture missing', err);
        }
      }
      const item = make({ x: entry.x, y: entry.y, w: entry.w, h: entry.h, id: entry.id, restoring: true, imageData,
        zoom: entry.zoom, panX: entry.panX, panY: entry.panY });
      const skip = ['id', 'type', 'x', 'y', 'w', 'h', 'title', 'inspectorDock'].concat(KEYS);
      const kept = {};
      Object.keys(entry).forEach((k) => { if (skip.indexOf(k) < 0) kept[k] = entry[k]; });
      item.keptKeys = kept;
      return item;
    },
    cleanup(item) {
      const s = stages.get(item);
      if (s && s.teardown) s.teardown();
      stages.delete(item);
      C.duzurizuBox.release(item);
    },
  });

  const halves = {
    undo: async (r) => {
      const item = C.findItemById(r.itemId);
      if (item && item.type === 'capture') { item.imageData = r.before || ''; render(item); }
    },
    redo: async (r) => {
      const item = C.findItemById(r.itemId);
      if (item && item.type === 'capture') { item.imageData = r.after || ''; render(item); }
    },
  };
  if (typeof C.registerUndoType === 'function') C.registerUndoType(RECORD, halves);

  C.createCaptureBox = function createCaptureBox(x, y, w, h, opts, id) {
    return make({ x, y, w, h, id, restoring: false });
  };

  C._captureBox = { sideFile, isImageDataUrl };
})(window.Vantrel, window);
