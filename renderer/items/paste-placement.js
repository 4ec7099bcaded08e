/*
 * Paste placement: where a pasted picture, text or group lands. Exposes C.imagePasteFit (the
 * constants), C.fitPastedImageToCursor (centred on the pointer, shrunk to the visible page,
 * kept 10 screen pixels inside its edges), C.fitPastedSnapshotGroupToCursor, C.pasteSystemText
 * (text as a finished text box) and installs the document's native paste listener for pastes
 * the core did not take. Needs core.js and core-camera.js; uses C.imageSetting,
 * C.createPastedImage, C.createFinalizedTextBox, C.normalizePastedText, C.images, C.imageImport
 * and the clipboard door at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const FIT_BOX = 300;
  const VIEWPORT_FIT_RATIO = 0.9;
  const EDGE_MARGIN = 10;
  const TEXT_MIN = { w: 70, h: 50 };
  const BORDER = 4;

  C.imagePasteFit = { FIT_BOX, VIEWPORT_FIT_RATIO, EDGE_MARGIN };

  const fn = (name) => typeof C[name] === 'function';
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

  // ---------------------------------------------------------------------------------------
  // The view (read at the moment of use)

  function viewNow() {
    const container = C.dom.container;
    const s = C.dom.canvasScroll;
    let W = 0;
    let H = 0;
    if (container) {
      const r = container.getBoundingClientRect();
      W = r.width || container.clientWidth || 0;
      H = r.height || container.clientHeight || 0;
    }
    const z = Number(C.state.zoom) > 0 ? Number(C.state.zoom) : 1;
    return { zoom: z, W, H, sx: s ? num(s.scrollLeft) : 0, sy: s ? num(s.scrollTop) : 0 };
  }

  // ---------------------------------------------------------------------------------------
  // Placement (pure over a view)

  function visibleBounds(view) {
    const z = view.zoom > 0 ? view.zoom : 1;
    const m = EDGE_MARGIN / z;
    return {
      left: view.sx / z + m,
      top: view.sy / z + m,
      right: (view.sx + view.W) / z - m,
      bottom: (view.sy + view.H) / z - m,
    };
  }

  // The left and top bounds win when the box is larger than the area.
  function clampBox(box, b) {
    let { x, y } = box;
    if (x + box.w > b.right) x = b.right - box.w;
    if (x < b.left) x = b.left;
    if (y + box.h > b.bottom) y = b.bottom - box.h;
    if (y < b.top) y = b.top;
    return { x, y, w: box.w, h: box.h };
  }

  // The pointer's page point when it has been seen (the container point plus the scroll, over
  // the zoom), else the given fallback.
  function anchorOf(state, view, fallback) {
    if (state.mousePointerSeen && typeof state.mouseX === 'number' && typeof state.mouseY === 'number') {
      const z = view.zoom > 0 ? view.zoom : 1;
      return { x: (view.sx + state.mouseX) / z, y: (view.sy + state.mouseY) / z };
    }
    return fallback;
  }

  function scaleTo(size, maxW, maxH) {
    if (size.w <= maxW && size.h <= maxH) return size;
    const r = Math.min(maxW / size.w, maxH / size.h);
    return { w: Math.max(1, Math.round(size.w * r)), h: Math.max(1, Math.round(size.h * r)) };
  }

  function fitImage(naturalW, naturalH, opts, view, anchor, pasteMax) {
    const o = opts || {};
    let size = { w: num(naturalW) > 0 ? naturalW : FIT_BOX, h: num(naturalH) > 0 ? naturalH : FIT_BOX };
    const b = visibleBounds(view);
    const availW = Math.max(1, b.right - b.left);
    const availH = Math.max(1, b.bottom - b.top);
    if (!o.preserveSize) {
      size = scaleTo(size, Math.max(1, availW * VIEWPORT_FIT_RATIO), Math.max(1, availH * VIEWPORT_FIT_RATIO));
      const max = num(pasteMax);
      if (max > 0 && (size.w > max || size.h > max)) size = scaleTo(size, max, max);
    }
    size = scaleTo(size, availW, availH);
    const at = anchor || { x: size.w / 2, y: size.h / 2 };
    const box = clampBox({ x: at.x - size.w / 2, y: at.y - size.h / 2, w: size.w, h: size.h }, b);
    return { x: Math.round(box.x), y: Math.round(box.y), w: box.w, h: box.h };
  }

  function fitGroup(snaps, view, anchor) {
    const list = Array.isArray(snaps) ? snaps : [];
    if (!list.length) return { rects: [], scale: 1 };
    const r = list.map((s) => ({
      x: num(s && s.x),
      y: num(s && s.y),
      w: Math.max(1, num(s && s.w) || FIT_BOX),
      h: Math.max(1, num(s && s.h) || FIT_BOX),
    }));
    const minX = Math.min(...r.map((q) => q.x));
    const minY = Math.min(...r.map((q) => q.y));
    const gw = Math.max(1, Math.max(...r.map((q) => q.x + q.w)) - minX);
    const gh = Math.max(1, Math.max(...r.map((q) => q.y + q.h)) - minY);
    const b = visibleBounds(view);
    const availW = Math.max(1, b.right - b.left);
    const availH = Math.max(1, b.bottom - b.top);
    const scale = Math.min(1, availW / gw, availH / gh);
    const sw = gw * scale;
    const sh = gh * scale;
    const at = anchor || { x: sw / 2, y: sh / 2 };
    const box = clampBox({ x: at.x - sw / 2, y: at.y - sh / 2, w: sw, h: sh }, b);
    const rects = r.map((q) => ({
      x: Math.round(box.x + (q.x - minX) * scale),
      y: Math.round(box.y + (q.y - minY) * scale),
      w: Math.max(1, Math.round(q.w * scale)),
      h: Math.max(1, Math.round(q.h * scale)),
    }));
    return { rects, scale };
  }

  function visibleCenter() {
    return fn('getVisibleCenter') ? C.getVisibleCenter() : null;
  }

  // opts.anchor: a page point to centre on in place of the pointer (a drop point).
  C.fitPastedImageToCursor = function fitPastedImageToCursor(naturalW, naturalH, opts) {
    const o = opts || {};
    const view = viewNow();
    const given = o.anchor && Number.isFinite(o.anchor.x) && Number.isFinite(o.anchor.y) ? o.anchor : null;
    const anchor = given || anchorOf(C.state, view, visibleCenter());
    const max = fn('imageSetting') ? C.imageSetting('pasteMax') : 0;
    return fitImage(naturalW, naturalH, o, view, anchor, max);
  };

  C.fitPastedSnapshotGroupToCursor = function fitPastedSnapshotGroupToCursor(snaps) {
    const view = viewNow();
    return fitGroup(snaps, view, anchorOf(C.state, view, visibleCenter()));
  };

  // ---------------------------------------------------------------------------------------
  // Text as a box

  const escapeText = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/\r\n?/g, '\n').replace(/\n/g, '<br>');

  function measure(html) {
    const layer = C.dom.fileLayer;
    if (!layer) return { w: 0, h: 0 };
    const probe = doc.createElement('div');
    probe.className = 'text-box finalized';
    probe.setAttribute('aria-hidden', 'true');
    const s = probe.style;
    s.position = 'absolute';
    s.left = '0';
    s.top = '0';
    // The finished box's rule stretches it over the layer (inset 0): the probe sizes to its text.
    s.right = 'auto';
    s.bottom = 'auto';
    s.width = 'max-content';
    s.height = 'auto';
    s.maxWidth = 'none';
    s.minWidth = '0';
    s.minHeight = '0';
    s.overflow = 'visible';
    s.visibility = 'hidden';
    s.pointerEvents = 'none';
    probe.innerHTML = html;
    layer.appendChild(probe);
    const size = { w: Math.ceil(probe.scrollWidth) + BORDER, h: Math.ceil(probe.scrollHeight) + BORDER };
    layer.removeChild(probe);
    return size;
  }

  function textBoxSize(measured, view) {
    let w = measured.w > 0 ? measured.w : TEXT_MIN.w;
    let h = measured.h > 0 ? measured.h : TEXT_MIN.h;
    w = Math.max(TEXT_MIN.w, w);
    h = Math.max(TEXT_MIN.h, h);
    if (view.W > 0) w = Math.min(w, Math.floor((view.W / view.zoom) * VIEWPORT_FIT_RATIO));
    if (view.H > 0) h = Math.min(h, Math.floor((view.H / view.zoom) * VIEWPORT_FIT_RATIO));
    return { w: Math.round(w), h: Math.round(h) };
  }

  function selectOnly(item) {
    if (fn('setTool')) C.setTool('select');
    if (fn('deselectAll')) C.deselectAll();
    if (fn('selectItem')) C.selectItem(item, true);
    if (fn('markDirty')) C.markDirty();
  }

  C.pasteSystemText = function pasteSystemText(html, plainText) {
    if (!fn('createFinalizedTextBox')) return null;
    const content = fn('normalizePastedText')
      ? C.normalizePastedText(html, plainText) : escapeText(plainText || '');
    if (typeof content !== 'string' || content.trim() === '') return null;
    const size = textBoxSize(measure(content), viewNow());
    const box = fn('fitPastedImageToCursor')
      ? C.fitPastedImageToCursor(size.w, size.h, { preserveSize: true })
      : Object.assign(C.getNextPastePosition(), size);
    const color = typeof C.state.strokeColor === 'string' && C.state.strokeColor ? C.state.strokeColor : '#ffffff';
    const item = C.createFinalizedTextBox(box.x, box.y, box.w, box.h, content, color);
    // The factory records nothing: without this step Ctrl+Z would not take the paste back.
    if (fn('pushUndo') && fn('snapshotItem')) C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    selectOnly(item);
    return item;
  };

  // ---------------------------------------------------------------------------------------
  // The native paste event

  function toast(text, type) {
    if (text && fn('showToast')) C.showToast(text, { type });
  }

  function isTextTarget(target) {
    if (!target || target.nodeType !== 1) return false;
    if (target.isContentEditable) return true;
    return Boolean(target.closest && target.closest('.text-box, input, textarea, [contenteditable=""], [contenteditable="true"]'));
  }

  function editingText() {
    const engine = C.textEngine;
    return Boolean(engine && typeof engine.isEditing === 'function' && engine.isEditing());
  }

  function readAsDataUrl(file) {
    return new Promise((resolve, reject) => {
      const reader = new global.FileReader();
      reader.onload = () => resolve(String(reader.result || ''));
      reader.onerror = () => reject(reader.error || new Error('could not read the pasted picture'));
      reader.readAsDataURL(file);
    });
  }

  function probe(dataUrl) {
    const images = C.images;
    if (!images || typeof images.probeImageDims !== 'function') return Promise.resolve(null);
    return new Promise((resolve) => images.probeImageDims(dataUrl, resolve));
  }

  // A picture File: read, typed and limited by the picture worker when loaded.
  async function pictureOfFile(file) {
    const imports = C.imageImport;
    if (imports && typeof imports.readDroppedFile === 'function') {
      const picture = await imports.readDroppedFile(file);
      if (picture && picture.action === 'refuse') {
        toast(picture.message, 'warn');
        return null;
      }
      if (picture && picture.action === 'scale') toast(picture.message, 'info');
      if (picture) return { url: picture.dataUrl, dims: picture.w > 0 && picture.h > 0 ? { w: picture.w, h: picture.h } : await probe(picture.dataUrl) };
    }
    const url = await readAsDataUrl(file);
    return { url, dims: await probe(url) };
  }

  async function pastePicture(file) {
    const got = await pictureOfFile(file);
    if (!got) return null;
    const { url, dims } = got;
    let item;
    if (dims) {
      const nw = dims.w || 1;
      const nh = dims.h || 1;
      const box = C.fitPastedImageToCursor(nw, nh);
      item = C.createPastedImage(url, nw, nh, box.x, box.y, box.w, box.h);
    } else {
      const cell = C.getNextPastePosition();
      item = C.createPastedImage(url, cell.w, cell.h, cell.x, cell.y, cell.w, cell.h);
    }
    selectOnly(item);
    return item;
  }

  function onPaste(e) {
    const door = C.clipboard;
    if (door && typeof door.pasteRecentlyHandled === 'function' && door.pasteRecentlyHandled()) return;
    if (isTextTarget(e.target) || editingText()) return;
    const data = e.clipboardData;
    if (!data) return;
    const picture = Array.from(data.items || []).find((it) => it && it.kind === 'file' && /^image\//i.test(it.type || ''));
    if (picture && fn('createPastedImage')) {
      const file = picture.getAsFile();
      if (file) {
        e.preventDefault();
        pastePicture(file).catch((err) => console.error('Vantrel: pasting the picture failed', err));
        return;
      }
    }
    const text = data.getData('text/plain') || '';
    const html = data.getData('text/html') || '';
    if (text.trim() === '' && html.trim() === '') return;
    e.preventDefault();
    C.pasteSystemText(html, text);
  }
  doc.addEventListener('paste', onPaste);

  // The page's own Paste command (Ctrl+V through the core): a picture on the clipboard becomes
  // an image item fitted to the pointer; otherwise non-blank text or HTML without files becomes
  // a text box. Files stay with the dropped-paths import. Runs after any handler put first
  // (links take an address before this sees it).
  function readDoorPicture(door) {
    if (typeof door.readImageAsync === 'function') return door.readImageAsync({ withSize: true });
    return Promise.resolve(door.readImage()).then((url) => (url ? { dataUrl: url, w: 0, h: 0, action: 'keep', message: '' } : null));
  }

  // Answers true when the clipboard's picture was placed or refused with a message.
  async function pastePictureFromDoor(door) {
    const picture = await readDoorPicture(door);
    if (picture && picture.action === 'refuse') {
      toast(picture.message, 'warn');
      return true;
    }
    const url = picture && picture.dataUrl;
    if (typeof url !== 'string' || !url.startsWith('data:image/')) return false;
    if (picture.action === 'scale') toast(picture.message, 'info');
    const dims = picture.w > 0 && picture.h > 0 ? { w: picture.w, h: picture.h } : await probe(url);
    const nw = (dims && dims.w) || 1;
    const nh = (dims && dims.h) || 1;
    const box = C.fitPastedImageToCursor(nw, nh);
    selectOnly(C.createPastedImage(url, nw, nh, box.x, box.y, box.w, box.h));
    return true;
  }

  async function pasteFromDoor(snap) {
    if (!snap) return false;
    const door = C.clipboard;
    if (snap.hasImage && fn('createPastedImage') && door) {
      const imports = C.imageImport;
      const placed = imports && typeof imports.track === 'function'
        ? await imports.track(() => pastePictureFromDoor(door)) : await pastePictureFromDoor(door);
      if (placed) return true;
    }
    if (snap.files && snap.files.length) return false;
    const text = String(snap.text || '');
    const html = String(snap.html || '');
    if (text.trim() === '' && html.trim() === '') return false;
    return Boolean(C.pasteSystemText(html, text));
  }
  C.hookTable('clipboardPasteHandlers', () => []).push(pasteFromDoor);

  C._pastePlacement = { visibleBounds, clampBox, anchorOf, fitImage, fitGroup, textBoxSize, onPaste, pasteFromDoor, viewNow };
})(window.Vantrel, window);
