/*
 * Image items: registers the `image` item type (aspect kept while resizing), a context-menu
 * provider (actual size and aspect, the image editor, 1-bit conversion, text recognition),
 * a resize-end callback that swaps file-backed images and graphics file icons, and the
 * `image` expander of the file previews. Exposes C.createPastedImage, C.images, C.imageSwap,
 * C.copyTextFromImage, C.extractTextFromImage, C.extractTextFromImageToEditor and
 * C.openImageEditor (loading the image-editor area first when needed). Needs core.js,
 * core-items.js, core-art.js (C.imgToDataUrl), core-undo.js; everything else (C.imageSetting,
 * C.createFileIcon, C.filePreview, C.ocrImage, C.oneBit, the editors, the rotation, chip-tab
 * and image-stack members, C.imageImport for side files and pictures in flight, C.addPageWork
 * so a save waits for side files still being read, C.pageCamera) is looked up at the moment
 * of use.
 *
 * A loaded picture is read and decoded as its item comes near the view, not with its page: a
 * page of thousands of pictures (an imported bundle) would otherwise hold and decode them all
 * at once. Until then the item holds only its source (its side file's name, or the data of a
 * snapshot) and its saved size; it saves, moves, copies and undoes as any other, and its side
 * file is left as it is. An IntersectionObserver on the scroll container watches the waiting
 * items; without one every picture is shown at once.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const SWAP_BELOW = 108;
  const DROP_MAX = 400;
  const SVG_BOX = 512;
  const SVG_SCAN = 4096;
  const ICON_SIZE = 72;
  const BESIDE_GAP = 16;
  const OCR_NOTICE_MS = 2500;
  const IMAGE_EXTS = ['.png', '.jpg', '.jpeg', '.gif', '.bmp', '.webp', '.svg', '.ico', '.tiff', '.tif'];
  const EXT_OF_MIME = {
    'image/svg+xml': '.svg',
    'image/jpeg': '.jpg',
    'image/gif': '.gif',
    'image/webp': '.webp',
    'image/bmp': '.bmp',
    'image/x-icon': '.ico',
  };
  // One plain file name inside the page folder: no separators, no parent steps.
  const SAFE_FILE = /^[A-Za-z0-9_][A-Za-z0-9_.-]*$/;

  const fn = (name) => typeof C[name] === 'function';
  const isImage = (item) => Boolean(item && item.type === 'image');
  const str = (v) => (typeof v === 'string' ? v : '');

  function toast(text, type, duration) {
    if (!fn('showToast')) return;
    const o = { type: type || 'info' };
    if (duration) o.duration = duration;
    C.showToast(text, o);
  }

  function markDirty() {
    if (fn('markDirty')) C.markDirty();
  }

  function pushUndo(record) {
    if (fn('pushUndo') && !C.state.isUndoRedoing) C.pushUndo(record);
  }

  function setting(name) {
    return fn('imageSetting') ? C.imageSetting(name) : undefined;
  }

  function isSafeFile(name) {
    return typeof name === 'string' && SAFE_FILE.test(name) && name.indexOf('..') < 0;
  }

  // ---------------------------------------------------------------------------------------
  // Data URLs (pure)

  function mimeOf(dataUrl) {
    const m = /^data:([^;,]*)/i.exec(str(dataUrl));
    return m ? m[1].trim().toLowerCase() : '';
  }

  function extForMime(mime) {
    const key = str(mime).toLowerCase();
    return Object.prototype.hasOwnProperty.call(EXT_OF_MIME, key) ? EXT_OF_MIME[key] : '.png';
  }

  // The decoded text of an SVG data URL, or null when its payload does not decode.
  function svgText(dataUrl) {
    const url = str(dataUrl);
    const comma = url.indexOf(',');
    if (comma < 0) return null;
    const head = url.slice(0, comma);
    const payload = url.slice(comma + 1);
    try {
      if (/;base64$/i.test(head) || head.indexOf(';base64') >= 0) {
        const bytes = global.atob(payload.replace(/\s+/g, ''));
        // The first bytes are enough for the view box; decode them as UTF-8 where possible.
        const part = bytes.slice(0, SVG_SCAN * 4);
        try {
          return decodeURIComponent(escape(part));
        } catch (err) {
          return part;
        }
      }
      return decodeURIComponent(payload.slice(0, SVG_SCAN * 3));
    } catch (err) {
      return null;
    }
  }

  // The size an SVG without its own width and height is shown at: its view box scaled so the
  // longer side is 512; 512 by 512 without a usable view box; null when it does not decode.
  function svgViewBoxSize(dataUrl) {
    const text = svgText(dataUrl);
    if (text === null) {
      console.warn('probeImageDims: could not decode SVG payload');
      return null;
    }
    const m = /viewBox\s*=\s*["']\s*([^"']*)["']/i.exec(text.slice(0, SVG_SCAN));
    const nums = m ? m[1].trim().split(/[\s,]+/).map(Number) : [];
    if (nums.length !== 4 || !nums.every(Number.isFinite) || !(nums[2] > 0) || !(nums[3] > 0)) {
      return { w: SVG_BOX, h: SVG_BOX };
    }
    const scale = SVG_BOX / Math.max(nums[2], nums[3]);
    return { w: Math.max(1, Math.round(nums[2] * scale)), h: Math.max(1, Math.round(nums[3] * scale)) };
  }

  // Whether the root element states both its width and its height.
  function svgHasOwnSize(dataUrl) {
    const text = svgText(dataUrl);
    const m = text === null ? null : /<svg\b([^>]*)>/i.exec(text.slice(0, SVG_SCAN));
    if (!m) return true;
    return /\swidth\s*=\s*["']\s*\d/i.test(m[1]) && /\sheight\s*=\s*["']\s*\d/i.test(m[1]);
  }

  function probeImageDims(dataUrl, cb) {
    const done = typeof cb === 'function' ? cb : () => {};
    if (!str(dataUrl)) {
      done(null);
      return;
    }
    const img = new global.Image();
    img.onload = () => {
      // The engine gives an SVG without its own width and height a default 300 by 150; such a
      // picture is sized from its view box instead.
      if (mimeOf(dataUrl) === 'image/svg+xml' && !svgHasOwnSize(dataUrl)) done(svgViewBoxSize(dataUrl));
      else if (img.naturalWidth > 0 && img.naturalHeight > 0) done({ w: img.naturalWidth, h: img.naturalHeight });
      else if (mimeOf(dataUrl) === 'image/svg+xml') done(svgViewBoxSize(dataUrl));
      else done(null);
    };
    img.onerror = () => done(null);
    img.src = dataUrl;
  }

  const probe = (dataUrl) => new Promise((resolve) => probeImageDims(dataUrl, resolve));

  // ---------------------------------------------------------------------------------------
  // Sizes (pure)

  // A natural size over the drop limit in either direction, scaled down to fit it.
  function dropSize(naturalW, naturalH, limit) {
    const w = Number(naturalW) || 0;
    const h = Number(naturalH) || 0;
    const max = Number(limit) > 0 ? Number(limit) : DROP_MAX;
    if (w <= max && h <= max) return { w, h };
    const scale = Math.min(max / w, max / h);
    return { w: Math.round(w * scale), h: Math.round(h * scale) };
  }

  // The new box of a picture of (nw, nh) replacing one shown at `box`: the larger displayed
  // side kept, the other from the new aspect, around the old centre.
  function replacedBox(box, nw, nh) {
    const side = Math.max(box.w, box.h);
    const aspect = nw / nh;
    let w;
    let h;
    if (aspect >= 1) {
      w = side;
      h = Math.max(1, Math.round(side / aspect));
    } else {
      h = side;
      w = Math.max(1, Math.round(side * aspect));
    }
    const cx = box.x + box.w / 2;
    const cy = box.y + box.h / 2;
    return { x: Math.round(cx - w / 2), y: Math.round(cy - h / 2), w, h };
  }

  // The box next to a source: its width clamped to 220..600, its height to 120..400.
  function besideBox(item) {
    const w = Number(item.w) > 0 ? Math.min(600, Math.max(220, item.w)) : 400;
    const h = Number(item.h) > 0 ? Math.min(400, Math.max(120, item.h)) : 200;
    return { x: Math.round(item.x + item.w + BESIDE_GAP), y: Math.round(item.y), w, h };
  }

  // The natural aspect inside a box, width-bound when relatively wider, centred in it.
  function letterbox(box, nw, nh) {
    let w;
    let h;
    if (nw / nh > box.w / box.h) {
      w = box.w;
      h = Math.max(1, Math.round(box.w * (nh / nw)));
    } else {
      h = box.h;
      w = Math.max(1, Math.round(box.h * (nw / nh)));
    }
    return { x: Math.round(box.x + (box.w - w) / 2), y: Math.round(box.y + (box.h - h) / 2), w, h };
  }

  // ---------------------------------------------------------------------------------------
  // The item

  function fileNameOf(path) {
    const api = C.api;
    if (api && typeof api.getFileName === 'function') return str(api.getFileName(path));
    const parts = str(path).split(/[\\/]/).filter(Boolean);
    return parts.length ? parts[parts.length - 1] : '';
  }

  function fileExtOf(path) {
    const api = C.api;
    if (api && typeof api.getFileExt === 'function') return str(api.getFileExt(path));
    const name = fileNameOf(path);
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(dot).toLowerCase() : '';
  }

  function attachRotation(item) {
    if (fn('normalizeShapeRotation')) {
      const rot = C.normalizeShapeRotation(item.rotation);
      if (rot) item.rotation = rot;
      else delete item.rotation;
    }
    if (item.rotation && fn('applyShapeRotation')) C.applyShapeRotation(item);
    const tabs = C.chipTabs;
    if (tabs && typeof tabs.attach === 'function') {
      try { tabs.attach(item, { rotate: true }); } catch (err) { console.error('Vantrel: image chip tab failed', err); }
    }
  }

  function attachCollapse(item) {
    const fp = C.filePreview;
    if (!item.filePath || !fp || typeof fp.attachToggle !== 'function') return;
    fp.attachToggle(item, 'collapse', () => {
      const box = fp.centeredBox(item.x, item.y, item.w, item.h, ICON_SIZE, ICON_SIZE);
      toIcon(item, box, fp.glyphOptions({ w: item.w, h: item.h }));
    });
  }

  function buildImage(src, naturalW, naturalH, x, y, w, h, id, isDrawn, opts) {
    const o = opts && typeof opts === 'object' ? opts : {};
    let size;
    if (w || h) size = { w: Number(w) || Number(naturalW) || 1, h: Number(h) || Number(naturalH) || 1 };
    else size = dropSize(naturalW, naturalH, setting('dropMax'));
    const el = C.createSelectableWrapper(x, y, size.w, size.h);
    el.classList.add('image-item');
    const img = doc.createElement('img');
    img.className = 'image-item-picture';
    img.draggable = false;
    img.alt = '';
    img.style.width = '100%';
    img.style.height = '100%';
    img.style.objectFit = 'contain';
    img.style.pointerEvents = 'none';
    if (str(src)) img.src = src;
    el.appendChild(img);
    C.dom.fileLayer.appendChild(el);
    const item = C.registerSelectable(el, 'image', {
      imgEl: img,
      dataUrl: str(src),
      isDrawn: Boolean(isDrawn),
      filePath: str(o.filePath),
      name: str(o.name),
      ext: str(o.ext),
      naturalW: Number(naturalW) || 0,
      naturalH: Number(naturalH) || 0,
    }, id);
    if (o.rotation) item.rotation = o.rotation;
    item.getDocFragment = () => ({ kind: 'image', dataUrl: item.dataUrl, naturalW: item.naturalW, naturalH: item.naturalH });
    attachRotation(item);
    attachCollapse(item);
    return item;
  }

  C.createPastedImage = function createPastedImage(src, naturalW, naturalH, x, y, w, h, id, isDrawn, opts) {
    const item = buildImage(src, naturalW, naturalH, x, y, w, h, id, isDrawn, opts);
    markDirty();
    pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    return item;
  };

  function setPicture(item, dataUrl, naturalW, naturalH) {
    // A picture given while the item still waited for the view replaces the one it waited for.
    if (waitingForView.delete(item) && viewObserver && item.el) viewObserver.unobserve(item.el);
    item.dataUrl = str(dataUrl);
    item.imgEl.src = item.dataUrl;
    if (Number(naturalW) > 0) item.naturalW = Number(naturalW);
    if (Number(naturalH) > 0) item.naturalH = Number(naturalH);
  }

  // ---------------------------------------------------------------------------------------
  // Saving and loading

  // Side files read after load, by item: a save waits for them.
  const reading = new WeakMap();

  function writeKeys(item, entry) {
    if (item.isDrawn) entry.isDrawn = true;
    if (item.filePath) entry.filePath = item.filePath;
    if (item.name) entry.name = item.name;
    if (item.ext) entry.ext = item.ext;
    if (item.rotation) entry.rotation = item.rotation;
  }

  async function serialize(item, entry, assets) {
    writeKeys(item, entry);
    const previous = item.file;
    const pending = reading.get(item);
    if (pending) await pending;
    let url = null;
    if (waitingForView.has(item)) {
      // Not shown yet: the held data, else the side file, which still holds the picture as
      // it came (nothing is read or written again for it).
      if (!str(item.dataUrl)) {
        entry.file = previous;
        return;
      }
      url = item.dataUrl;
    } else {
      try {
        url = await C.imgToDataUrl(item.imgEl);
      } catch (err) {
        console.error('Failed to serialize image:', err);
      }
    }
    const comma = typeof url === 'string' ? url.indexOf(',') : -1;
    if (comma < 0) {
      if (url !== null) console.error('Failed to serialize image:', 'not a data URL');
      // The side file written before (if any) still holds the picture; a new name would not.
      entry.file = isSafeFile(previous) ? previous : `${item.id}.png`;
      return;
    }
    const file = `${item.id}${extForMime(mimeOf(url))}`;
    assets.push({ filename: file, data: url.slice(comma + 1), encoding: 'base64' });
    item.file = file;
    entry.file = file;
  }

  function optsOf(entry) {
    return { filePath: entry.filePath, name: entry.name, ext: entry.ext, rotation: entry.rotation };
  }

  async function deserialize(entry, pageDir) {
    const nw = Number(entry.naturalW) > 0 ? entry.naturalW : entry.w;
    const nh = Number(entry.naturalH) > 0 ? entry.naturalH : entry.h;
    const args = (src) => [src, nw, nh, entry.x, entry.y, entry.w, entry.h, entry.id, entry.isDrawn, optsOf(entry)];
    // A snapshot carries its pixels; a page entry names its side file. Either is shown once
    // the item comes near the view.
    if (typeof entry.dataUrl === 'string' && entry.dataUrl !== '') {
      const item = buildImage(...args(''));
      item.dataUrl = entry.dataUrl;
      if (isSafeFile(entry.file)) item.file = entry.file;
      showWhenInView(item, () => { item.imgEl.src = item.dataUrl; });
      return item;
    }
    if (!isSafeFile(entry.file)) throw new Error(`image: refused the side file name ${JSON.stringify(entry.file)}`);
    const path = C.joinPath(pageDir, entry.file);
    const item = buildImage(...args(''));
    item.file = entry.file;
    // Made at once; the picture worker reads the file off the page's thread, typed by its
    // content. One whose file is not there leaves again, its entry kept as of any item that
    // does not load.
    const loading = Boolean(C.state.isLoading);
    showWhenInView(item, () => {
      const read = readSide(path)
        .then((url) => {
          if (url === null) dropMissing(item, loading ? entry : null);
          else if (typeof url === 'string' && url) setPicture(item, url);
        })
        .catch((err) => console.error(`Vantrel: image ${item.id} could not read ${entry.file}`, err))
        .then(() => reading.delete(item));
      reading.set(item, read);
      if (fn('addPageWork')) C.addPageWork(read);
    });
    return item;
  }

  // ---------------------------------------------------------------------------------------
  // Pictures shown as they come into view

  // How far around the view (screen pixels) pictures are read ahead of a scroll.
  const VIEW_MARGIN = 320;
  // Loaded items whose picture waits for the view: item -> the function that shows it.
  const waitingForView = new WeakMap();
  let viewObserver = null;
  // The view is measured once per page load (at its first picture) and else once per task:
  // measuring it for each item made would lay the growing page out again and again. An item
  // misjudged by a view that moved meanwhile is shown by the observer.
  let loadView;
  let taskView;

  // The view in page coordinates with the read-ahead margin, or null when its size is unknown.
  function measureView() {
    const camera = C.pageCamera;
    const cam = camera && typeof camera.get === 'function' ? camera.get() : null;
    if (!cam || !(cam.vw > 0) || !(cam.vh > 0) || !(cam.zoom > 0)) return null;
    const w = cam.vw / cam.zoom;
    const h = cam.vh / cam.zoom;
    const m = VIEW_MARGIN / cam.zoom;
    return { x: cam.cx - w / 2 - m, y: cam.cy - h / 2 - m, w: w + 2 * m, h: h + 2 * m };
  }

  function currentView() {
    if (C.state.isLoading) {
      if (loadView === undefined) loadView = measureView();
      return loadView;
    }
    if (taskView === undefined) {
      taskView = measureView();
      global.setTimeout(() => { taskView = undefined; }, 0);
    }
    return taskView;
  }

  function meetsView(item, r) {
    if (!r) return true;
    const x = Number(item.x) || 0;
    const y = Number(item.y) || 0;
    return x < r.x + r.w && x + (Number(item.w) || 0) > r.x && y < r.y + r.h && y + (Number(item.h) || 0) > r.y;
  }

  function observer() {
    if (viewObserver) return viewObserver;
    const Observer = global.IntersectionObserver;
    const root = C.dom.canvasScroll;
    if (typeof Observer !== 'function' || !root) return null;
    viewObserver = new Observer((entries) => {
      entries.forEach((e) => {
        if (!e.isIntersecting) return;
        const id = e.target && e.target.dataset ? e.target.dataset.itemId : '';
        const item = id ? C.findItemById(id) : null;
        if (item && item.el === e.target) showNow(item);
        else viewObserver.unobserve(e.target);
      });
    }, { root, rootMargin: `${VIEW_MARGIN}px` });
    return viewObserver;
  }

  // Shows the picture at once when the item is in or near the view (or nothing can watch
  // it); else when it comes there.
  function showWhenInView(item, show) {
    const watcher = meetsView(item, currentView()) ? null : observer();
    if (!watcher) {
      show();
      return;
    }
    waitingForView.set(item, show);
    watcher.observe(item.el);
  }

  function showNow(item) {
    const show = waitingForView.get(item);
    if (!show) return;
    waitingForView.delete(item);
    if (viewObserver && item.el) viewObserver.unobserve(item.el);
    show();
  }

  // The images among items and inside their groups.
  function imagesWithin(items, out) {
    const list = out || [];
    (items || []).forEach((it) => {
      if (isImage(it)) list.push(it);
      else if (it && Array.isArray(it.children)) imagesWithin(it.children, list);
    });
    return list;
  }

  // Shows the waiting pictures among items (and their groups) and resolves once all are read.
  function showPictures(items) {
    const found = imagesWithin(Array.from(items || []));
    found.forEach(showNow);
    return Promise.all(found.map((it) => reading.get(it))).then(() => undefined);
  }

  function waitsForView(item) {
    return waitingForView.has(item);
  }

  // A copy carries the pixels: the pictures it takes are read first.
  C.wrap('copySelection', (previous) => async function copySelection(...args) {
    await showPictures(C.state.selectedItems);
    return previous.apply(this, args);
  });

  doc.addEventListener('vantrel:pageloaded', () => { loadView = undefined; });

  // The side file as a data URL, or null when there is no such file.
  async function readSide(path) {
    const imports = C.imageImport;
    if (imports && typeof imports.readSideFile === 'function') return imports.readSideFile(path);
    const api = C.api;
    if (!api || !(await api.fileExists(path))) return null;
    return api.readFileAsDataUrl(path);
  }

  // A loaded image whose side file is not there: off the page, its wires and (when it came
  // from the page's own load) its entry kept for the next save. Nothing was edited.
  function dropMissing(item, entry) {
    if (C.findItemById(item.id) !== item) return;
    const st = C.state;
    const wasDirty = st.isDirty;
    const wires = [];
    if (fn('findConnectionsByEndpoint') && fn('removeConnectionById')) {
      C.findConnectionsByEndpoint(item.id).forEach((c) => wires.push(C.removeConnectionById(c.id, { quiet: true })));
    }
    C.removeItemFromScene(item);
    if (entry) {
      st.keptEntries.push(entry);
      if (Array.isArray(st.keptWires)) wires.forEach((w) => { if (w) st.keptWires.push(w); });
    }
    st.isDirty = wasDirty;
  }

  C.registerItemType('image', {
    // The page's resize keeps the aspect of types that lock it.
    lockAspect: true,
    serialize,
    deserialize,
    cleanup(item) {
      const fp = C.filePreview;
      if (fp && typeof fp.removeToggle === 'function') fp.removeToggle(item);
      if (waitingForView.delete(item) && viewObserver && item.el) viewObserver.unobserve(item.el);
    },
    onClearPage() {
      if (viewObserver) viewObserver.disconnect();
      viewObserver = null;
      loadView = undefined;
    },
  });

  // Snapshots carry the pixels: undo of a never-saved picture must not read a side file.
  C.wrap('snapshotItem', (previous) => function snapshotItem(item) {
    const snap = previous(item);
    if (snap && isImage(item)) {
      snap.dataUrl = str(item.dataUrl) || str(item.imgEl && item.imgEl.src);
      if (item.file) snap.file = item.file;
      if (item.naturalW > 0 && item.naturalH > 0) {
        snap.naturalW = item.naturalW;
        snap.naturalH = item.naturalH;
      }
    }
    return snap;
  });

  // ---------------------------------------------------------------------------------------
  // Replacing, placing beside, extracted text

  function replaceImageData(item, dataUrl, naturalW, naturalH) {
    if (!isImage(item) || !item.imgEl || !(naturalW > 0) || !(naturalH > 0)) return null;
    const oldSnapshot = C.snapshotItem(item);
    const box = replacedBox({ x: item.x, y: item.y, w: item.w, h: item.h }, naturalW, naturalH);
    setPicture(item, dataUrl, naturalW, naturalH);
    item.naturalW = naturalW;
    item.naturalH = naturalH;
    item.x = box.x;
    item.y = box.y;
    item.w = box.w;
    item.h = box.h;
    pushUndo({ type: 'editDrawing', oldSnapshot, newSnapshot: C.snapshotItem(item) });
    markDirty();
    return item;
  }

  function selectOnly(item) {
    if (fn('selectItem')) C.selectItem(item, false);
  }

  function placeEditedImageBeside(item, dataUrl, naturalW, naturalH) {
    if (!item || !(naturalW > 0) || !(naturalH > 0)) return null;
    const box = besideBox(item);
    let w = box.w;
    let h = Math.round(w * (naturalH / naturalW));
    if (h > box.h) {
      h = box.h;
      w = Math.round(h * (naturalW / naturalH));
    }
    const made = C.createPastedImage(dataUrl, naturalW, naturalH, box.x, box.y, Math.max(1, w), Math.max(1, h));
    selectOnly(made);
    markDirty();
    return made;
  }

  const escapeText = (text) => String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;')
    .replace(/>/g, '&gt;').replace(/\r?\n/g, '<br>');

  function placeExtractedTextBox(item, text) {
    if (!fn('createFinalizedTextBox')) {
      toast('Text box creator unavailable', 'error');
      return null;
    }
    const box = besideBox(item);
    const color = str(C.state.strokeColor) || '#ffffff';
    const made = C.createFinalizedTextBox(box.x, box.y, box.w, box.h, escapeText(text), color);
    // The factory records nothing: without this step Ctrl+Z would not take the text back.
    pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(made) });
    selectOnly(made);
    markDirty();
    return made;
  }

  // ---------------------------------------------------------------------------------------
  // Text recognition

  async function recognise(item, label) {
    if (item && !fn('ocrImage') && C.areas && typeof C.areas.ensure === 'function') {
      try {
        await C.areas.ensure('ocr');
      } catch (err) {
        // reported below as unavailable
      }
    }
    if (!item || !fn('ocrImage')) {
      toast('OCR not available', 'error');
      return null;
    }
    toast('Reading text from image...', 'info', OCR_NOTICE_MS);
    try {
      await showPictures([item]);
      const text = await C.ocrImage(item);
      if (!str(text).trim()) {
        toast('No text found in image', 'warn');
        return null;
      }
      return String(text);
    } catch (err) {
      console.error(label, err);
      toast(`OCR failed: ${(err && err.message) || 'unknown error'}`, 'error');
      return null;
    }
  }

  C.copyTextFromImage = async function copyTextFromImage(item) {
    const text = await recognise(item, 'OCR failed:');
    if (text === null) return;
    let copied = false;
    const api = C.api;
    try {
      if (api && typeof api.copyToClipboard === 'function') {
        await api.copyToClipboard(text);
        copied = true;
      }
    } catch (err) {
      copied = false;
    }
    if (!copied) {
      try {
        await global.navigator.clipboard.writeText(text);
        copied = true;
      } catch (err) {
        copied = false;
      }
    }
    if (!copied) {
      toast('Could not access clipboard', 'error');
      return;
    }
    toast(`Copied: ${text.slice(0, 40)}${text.length > 40 ? '...' : ''}`, 'success');
  };

  C.extractTextFromImage = async function extractTextFromImage(item) {
    const text = await recognise(item, 'OCR failed:');
    if (text === null) return;
    placeExtractedTextBox(item, text);
    toast(`Extracted ${text.length} chars`, 'success');
  };

  C.extractTextFromImageToEditor = async function extractTextFromImageToEditor(item) {
    const text = await recognise(item, 'OCR (to editor) failed:');
    if (text === null) return;
    const editor = C.pdfExtractEditor;
    if (!editor || typeof editor.open !== 'function') {
      toast('Editor module not loaded', 'error');
      return;
    }
    const title = `Extracted text - ${item.name || fileNameOf(item.filePath) || item.file || 'Image'}`;
    editor.open(text, { sourceItem: item, title, source: 'ocr', placeFn: placeExtractedTextBox });
  };

  // ---------------------------------------------------------------------------------------
  // 1-bit and the editor

  async function toOneBit(item) {
    if (!isImage(item)) return null;
    await showPictures([item]);
    const paint = C.vantrelCardPaint;
    if (!paint || typeof paint.convertPictureAt !== 'function' || !C.oneBit) {
      toast('1-bit converter not available', 'error');
      return null;
    }
    const src = str(item.dataUrl) || str(item.imgEl && item.imgEl.src);
    if (!src) {
      toast('No image data', 'warn');
      return null;
    }
    const png = await paint.convertPictureAt(src);
    const dims = typeof png === 'string' && png ? await probe(png) : null;
    if (!dims) {
      toast('Could not convert to 1-bit', 'warn');
      return null;
    }
    replaceImageData(item, png, dims.w, dims.h);
    if (fn('refreshInfoWindow')) C.refreshInfoWindow();
    return item;
  }

  function selectedImages() {
    return Array.from(C.state.selectedItems).filter(isImage);
  }

  async function toOneBitSelected() {
    const list = selectedImages();
    if (!list.length) {
      toast('Select an image to convert', 'warn');
      return;
    }
    for (const item of list) await toOneBit(item);
  }

  C.openImageEditor = function openImageEditor(item) {
    if (!isImage(item)) {
      toast('Select an image to edit', 'warn');
      return;
    }
    const title = `Edit - ${item.name || fileNameOf(item.filePath) || item.file || 'Image'}`;
    const editor = C.imageEditor;
    if (editor && typeof editor.open === 'function') {
      editor.open(item, { title });
      return;
    }
    // The editor is an area of its own, loaded the first time it is asked for.
    const areas = C.areas;
    const loading = areas && typeof areas.ensure === 'function' ? areas.ensure('image-editor') : Promise.reject(new Error('no areas'));
    loading.catch(() => null).then(() => {
      const loaded = C.imageEditor;
      if (!loaded || typeof loaded.open !== 'function') {
        toast('Image editor not loaded', 'error');
        return;
      }
      loaded.open(item, { title });
    });
  };

  C.images = {
    probeImageDims,
    showPictures,
    waitsForView,
    placeExtractedTextBox,
    replaceImageData,
    placeEditedImageBeside,
    toOneBit,
    toOneBitSelected,
    // Pictures from outside (pastes, drops) still being read, sniffed or scaled.
    pendingImports() {
      const imports = C.imageImport;
      return imports && typeof imports.pending === 'function' ? imports.pending() : 0;
    },
  };

  // ---------------------------------------------------------------------------------------
  // Icon swap

  function isImageExt(ext) {
    return IMAGE_EXTS.indexOf(str(ext).toLowerCase()) >= 0;
  }

  C.imageSwap = { SWAP_BELOW, IMAGE_EXTS: IMAGE_EXTS.slice(), isImageExt };

  function swapThreshold() {
    if (!fn('imageSetting')) return SWAP_BELOW;
    if (!C.imageSetting('iconSwap')) return 0;
    const below = Number(C.imageSetting('iconSwapBelow'));
    return below > 0 ? below : SWAP_BELOW;
  }

  function removeWithWires(item) {
    if (fn('removeConnectionsForItem')) C.removeConnectionsForItem(item.id);
    C.removeItemFromScene(item);
  }

  // One item turned into another as one history step: undo brings the old one back. The
  // factory's own `create` record is held back (alone it would lose the old item on undo).
  function swapStep(old, make) {
    const oldSnapshot = C.snapshotItem(old);
    const original = C.pushUndo;
    let made = null;
    C.pushUndo = function holdCreate(record) {
      if (record && record.type === 'create') return undefined;
      return original.apply(this, arguments);
    };
    try {
      removeWithWires(old);
      made = make();
    } finally {
      if (C.pushUndo !== original) C.pushUndo = original;
    }
    if (made) pushUndo({ type: 'editDrawing', oldSnapshot, newSnapshot: C.snapshotItem(made) });
    markDirty();
    return made;
  }

  function toIcon(item, box, glyph) {
    const name = item.name || fileNameOf(item.filePath);
    const ext = item.ext || fileExtOf(item.filePath);
    return swapStep(item, () => C.createFileIcon(name, ext, box.x, box.y, box.w, box.h, item.filePath, undefined, glyph));
  }

  async function readPicture(path, label) {
    let url;
    try {
      url = await C.api.readFileAsDataUrl(path);
    } catch (err) {
      console.error(`${label}: could not read file`, err);
      toast('Could not read image file', 'error');
      return { failed: true };
    }
    if (!str(url)) return { empty: true };
    const dims = await probe(url);
    if (!dims) {
      console.error(`${label}: decode failed`);
      toast('Could not decode image file', 'error');
      return { failed: true };
    }
    return { url, dims };
  }

  function fileOpts(icon) {
    return { filePath: icon.filePath, name: icon.name || fileNameOf(icon.filePath), ext: icon.ext || fileExtOf(icon.filePath) };
  }

  async function promoteIcon(icon) {
    const got = await readPicture(icon.filePath, 'Image promote');
    if (!got.url || !C.findItemById(icon.id)) return null;
    const box = letterbox({ x: icon.x, y: icon.y, w: icon.w, h: icon.h }, got.dims.w, got.dims.h);
    const opts = fileOpts(icon);
    return swapStep(icon, () => C.createPastedImage(got.url, got.dims.w, got.dims.h, box.x, box.y, box.w, box.h,
      undefined, false, opts));
  }

  // Runs after the resize recorded its own step, so a swap reads as a second step.
  function onResizeEnd(item) {
    if (!item || !fn('createFileIcon')) return null;
    const t = swapThreshold();
    if (!(t > 0)) return null;
    if (isImage(item) && item.filePath && (item.w < t || item.h < t)) {
      const fp = C.filePreview;
      const glyph = fp ? fp.glyphOptions(fp.sizeToStore(item, t)) : {};
      return toIcon(item, { x: item.x, y: item.y, w: item.w, h: item.h }, glyph);
    }
    if (item.type === 'file' && item.filePath && isImageExt(item.ext || fileExtOf(item.filePath))
      && item.w >= t && item.h >= t) {
      return promoteIcon(item);
    }
    return null;
  }
  C.hookTable('itemResizeEndCallbacks', () => []).push((item) => {
    const result = onResizeEnd(item);
    if (result && typeof result.catch === 'function') result.catch((err) => console.error('Vantrel: image swap failed', err));
  });

  // ---------------------------------------------------------------------------------------
  // The file previews' opener of pictures

  async function expandImage(icon) {
    const fp = C.filePreview;
    const got = await readPicture(icon.filePath, 'Image expand');
    if (!got.url) {
      if (got.empty) toast('Could not read image file', 'error');
      fp.cancelExpand(icon);
      return null;
    }
    const size = Number(icon.previewW) > 0
      ? fp.openSize(icon, got.dims.w, got.dims.h) : fp.clampedImageSize(got.dims.w, got.dims.h);
    const box = fp.centeredBox(icon.x, icon.y, icon.w, icon.h, size.w, size.h);
    const opts = fileOpts(icon);
    return swapStep(icon, () => C.createPastedImage(got.url, got.dims.w, got.dims.h, box.x, box.y, box.w, box.h,
      undefined, false, opts));
  }

  if (C.filePreview && typeof C.filePreview.registerExpander === 'function') {
    C.filePreview.registerExpander('image', expandImage);
  }

  // ---------------------------------------------------------------------------------------
  // Context menu

  // A member of an image stack of two or more, per the image-stack module when loaded.
  function isStacked(item) {
    const stacks = C.imageStacks;
    if (!stacks || typeof stacks.membersToEngage !== 'function') return false;
    try {
      return Boolean(stacks.membersToEngage(item));
    } catch (err) {
      return false;
    }
  }

  // The visible front of a selected image stack: a stacked image not hidden by its stack, the
  // highest one where several show (fanned and side-by-side stacks).
  function stackFront(list) {
    const z = (item) => Number.parseInt(item.el && item.el.style ? item.el.style.zIndex : '', 10) || 0;
    const shown = list.filter((item) => isStacked(item) && !(item.el && item.el.classList.contains('vx-img-stack-hidden')));
    return shown.reduce((best, item) => (!best || z(item) > z(best) ? item : best), null);
  }

  function menuImage(ctx) {
    const w = ctx && ctx.clickedWrapper;
    const clicked = w && w.dataset ? C.findItemById(w.dataset.itemId) : null;
    if (isImage(clicked)) return clicked;
    const list = selectedImages();
    return stackFront(list) || list[0] || null;
  }

  function setActualSize() {
    selectedImages().forEach((item) => {
      if (!(item.naturalW > 0) || !(item.naturalH > 0)) return;
      item.w = item.naturalW;
      item.h = item.naturalH;
      if (fn('onItemResized')) C.onItemResized(item);
    });
    markDirty();
  }

  function setActualAspect() {
    selectedImages().forEach((item) => {
      if (!(item.naturalW > 0) || !(item.naturalH > 0)) return;
      item.w = Math.max(1, Math.round(item.h * (item.naturalW / item.naturalH)));
      if (fn('onItemResized')) C.onItemResized(item);
    });
    markDirty();
  }

  function menuEntries(ctx) {
    const item = menuImage(ctx);
    if (!item) return [];
    // Entries act on the selection; a right-click on an unselected image acts on it alone.
    const ensureSelected = () => {
      if (!C.state.selectedItems.has(item)) selectOnly(item);
    };
    const run = (work) => () => {
      ensureSelected();
      return work();
    };
    return [
      { label: 'Set Actual Size', action: run(setActualSize) },
      { label: 'Set Actual Aspect Ratio', action: run(setActualAspect) },
      { label: 'Edit Image', action: () => C.openImageEditor(item) },
      { label: 'Convert to 1-bit', action: run(toOneBitSelected) },
      { label: 'Copy Text from Image', action: () => C.copyTextFromImage(item) },
      { label: 'Extract Text from Image', action: () => C.extractTextFromImage(item) },
      { label: 'Extract Text from Image to Editor', action: () => C.extractTextFromImageToEditor(item) },
    ];
  }

  function registerMenu() {
    if (fn('registerContextMenuProvider')) C.registerContextMenuProvider(menuEntries);
  }
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', registerMenu, { once: true });
  else registerMenu();

  C._images = {
    mimeOf, extForMime, svgViewBoxSize, dropSize, replacedBox, besideBox, letterbox, isSafeFile,
    menuEntries, menuImage, onResizeEnd, expandImage, swapThreshold,
  };
})(window.Vantrel, window);
