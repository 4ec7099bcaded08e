/*
 * The Ridudav item: a frame made from a photo. It holds the photo record of C.photoSlice
 * (`photo`, `getPhoto()`), shows the record's bake as a nine-slice border (the slice times
 * `bakeScale` thick), and without a photo a dashed box with "Load Photo...". A picture dropped
 * on it loads too, and a loaded photo is fitted at once (crop and insets read off the pixels).
 * Every committed photo edit is one `ridudavPhoto` history step. Saved with the page: the
 * record without `src`, and the photo as the side file `photoFile` (the id and the sniffed
 * extension). Its inspector mounts C.photoSliceUi.
 *
 * Files from outside: a photo's size is read from its bytes before it is decoded (over
 * 100,000,000 pixels is refused, over 4,096 pixels on a side it is scaled down), and a page's
 * `photoFile` is read only when it is one plain name; otherwise the item loads without its
 * photo and keeps the entry for the next save.
 * Needs core.js, core-items.js, core-undo.js, image-sniff.js, photo-slice.js, photo-slice-ui.js;
 * looks up C.api, C.registerInspector, C.refreshInfoWindow, C.pageDropHandlers when used.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TYPE = 'ridudav';
  const MIN = { w: 80, h: 60 };
  const MAX_PIXELS = 100000000;
  const MAX_SIDE = 4096;
  const PHOTO_EXTS = ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp'];
  const SAFE_FILE = /^[A-Za-z0-9][A-Za-z0-9_-]*\.(png|jpe?g|webp|gif|bmp)$/i;
  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);
  const toast = (msg, type) => { if (fn('showToast')) C.showToast(msg, { type: type || 'info' }); };

  // ---------------------------------------------------------------------------------------
  // Photos

  function withLabel(rec, label) {
    const n = C.photoSlice.normalize(rec);
    if (typeof label === 'string' && label) n.label = label;
    return n;
  }
  const clone = (rec) => (rec ? C.photoSlice.copy(rec) : null);

  function bytesOf(dataUrl, max) {
    const comma = dataUrl.indexOf(',');
    const b64 = dataUrl.slice(comma + 1, comma + 1 + (max ? Math.ceil(max / 3) * 4 : undefined));
    const bin = global.atob(b64.replace(/[^A-Za-z0-9+/]/g, '').replace(/^((?:.{4})*).*$/, '$1'));
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i += 1) out[i] = bin.charCodeAt(i);
    return out;
  }

  // The sniffed size and extension of a picture data URL, or an error text.
  function checkPhoto(dataUrl) {
    if (typeof dataUrl !== 'string' || !/^data:image\//.test(dataUrl)) return { error: 'Not a picture' };
    const sniffed = C.imageSniff.sniff(bytesOf(dataUrl, 256 * 1024));
    if (!sniffed || !sniffed.w || !sniffed.h || sniffed.mime === 'image/svg+xml') return { error: 'Not a picture' };
    if (sniffed.w * sniffed.h > MAX_PIXELS) return { error: `Photo too large (${sniffed.w} \u00d7 ${sniffed.h} pixels)` };
    return { w: sniffed.w, h: sniffed.h, ext: String(sniffed.ext || '.png').replace(/^\./, '') };
  }

  function loadImage(src) {
    return new Promise((resolve, reject) => {
      const img = new global.Image();
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('The photo could not be decoded'));
      img.src = src;
    });
  }

  // Draws the image at its natural size (or w x h) and reads its pixels; null when unreadable.
  function pixelsOf(img, w, h) {
    try {
      const canvas = doc.createElement('canvas');
      canvas.width = w || img.naturalWidth || img.width;
      canvas.height = h || img.naturalHeight || img.height;
      const ctx = canvas.getContext('2d');
      if (!ctx) return null;
      ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
      return ctx.getImageData(0, 0, canvas.width, canvas.height);
    } catch (err) {
      return null;
    }
  }

  // A photo over 4,096 pixels on a side comes back scaled down as a PNG.
  async function fitPhoto(dataUrl) {
    const info = checkPhoto(dataUrl);
    if (info.error) throw new Error(info.error);
    if (info.w <= MAX_SIDE && info.h <= MAX_SIDE) return { src: dataUrl, w: info.w, h: info.h };
    const f = MAX_SIDE / Math.max(info.w, info.h);
    const w = Math.max(1, Math.round(info.w * f));
    const h = Math.max(1, Math.round(info.h * f));
    const img = await loadImage(dataUrl);
    const canvas = doc.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    canvas.getContext('2d').drawImage(img, 0, 0, w, h);
    return { src: canvas.toDataURL('image/png'), w, h };
  }

  // Loads a picture into the item: checked, scaled, fitted, one history step.
  async function loadPhoto(item, dataUrl) {
    let fitted;
    try {
      fitted = await fitPhoto(dataUrl);
    } catch (err) {
      toast(err.message, 'error');
      return false;
    }
    let img = null;
    try {
      img = await loadImage(fitted.src);
    } catch (err) {
      toast('The photo could not be decoded', 'error');
      return false;
    }
    item.image = img;
    item.imageSrc = fitted.src;
    const label = item.photo && item.photo.label;
    const base = { src: fitted.src, srcW: fitted.w, srcH: fitted.h };
    const rec = C.photoSlice.autoFit(base, pixelsOf(img, fitted.w, fitted.h));
    item.beginPhotoEdit();
    item.setPhoto(withLabel(rec, label), { undo: true, fromEdit: true });
    return true;
  }

  async function pickPhoto(item) {
    const api = C.api;
    if (!api || typeof api.showOpenDialog !== 'function' || typeof api.readFileAsDataUrl !== 'function') {
      toast('Photo loading is unavailable', 'error');
      return;
    }
    let path = null;
    try {
      const picked = await api.showOpenDialog({
        title: 'Load Photo',
        filters: [{ name: 'Images', extensions: PHOTO_EXTS }],
        properties: ['openFile'],
      });
      if (picked && picked.canceled) return;
      if (typeof picked === 'string') path = picked;
      else if (Array.isArray(picked)) path = picked[0];
      else if (picked && Array.isArray(picked.filePaths)) path = picked.filePaths[0];
    } catch (err) {
      path = null;
    }
    if (typeof path !== 'string' || !path) return;
    let url = '';
    try {
      url = await api.readFileAsDataUrl(path);
    } catch (err) {
      url = '';
    }
    if (!url) {
      toast('The photo could not be read', 'error');
      return;
    }
    await loadPhoto(item, url);
  }

  // ---------------------------------------------------------------------------------------
  // Drawing

  function ensureImage(item) {
    const src = item.photo && item.photo.src;
    if (!src) {
      item.image = null;
      item.imageSrc = '';
      return Promise.resolve(null);
    }
    if (item.image && item.imageSrc === src) return Promise.resolve(item.image);
    item.imageSrc = src;
    const pending = loadImage(src).then((img) => {
      if (item.imageSrc === src) item.image = img;
      return img;
    }, () => null);
    return pending;
  }

  function render(item) {
    const box = item.boxEl;
    const photo = item.photo;
    if (!photo || !photo.src) {
      box.className = 'rd-box rd-empty';
      box.style.borderImage = '';
      box.style.borderWidth = '';
      if (!box.querySelector('.rd-load')) {
        box.textContent = '';
        const btn = doc.createElement('button');
        btn.type = 'button';
        btn.className = 'rd-load';
        btn.textContent = 'Load Photo...';
        btn.addEventListener('mousedown', (e) => e.stopPropagation());
        btn.addEventListener('pointerdown', (e) => e.stopPropagation());
        btn.addEventListener('click', (e) => {
          e.stopPropagation();
          pickPhoto(item);
        });
        box.appendChild(btn);
      }
      return;
    }
    box.className = 'rd-box rd-photo';
    box.textContent = '';
    // While a guide or the slider is being moved the panel's own frame preview follows it;
    // the box bakes once the edit is committed rather than on every move.
    if (item.editStart) return;
    ensureImage(item).then((img) => {
      if (!img || item.photo !== photo) return;
      const url = C.photoSlice.bakeDataUrl(Object.assign({}, photo, { image: img }));
      if (!url) return;
      const n = photo.slice;
      box.style.borderStyle = 'solid';
      box.style.borderWidth = `${n * item.bakeScale}px`;
      box.style.borderImage = `url("${url}") ${n}${photo.fill ? ' fill' : ''} / ${n * item.bakeScale}px stretch`;
    });
  }

  // ---------------------------------------------------------------------------------------
  // The item

  function build(x, y, w, h, opts, id) {
    const o = opts && typeof opts === 'object' ? opts : {};
    const wrapper = C.createSelectableWrapper(x, y, Math.max(MIN.w, Number(w) || 300), Math.max(MIN.h, Number(h) || 200));
    wrapper.classList.add('rd-item');
    const box = doc.createElement('div');
    box.className = 'rd-box';
    wrapper.appendChild(box);
    C.dom.fileLayer.appendChild(wrapper);
    const item = C.registerSelectable(wrapper, TYPE, {
      photo: o.photo ? withLabel(o.photo, o.photo.label) : null,
      bakeScale: Math.min(3, Math.max(1, Math.round(Number(o.bakeScale) || 1))),
      keptPhotoFile: typeof o.keptPhotoFile === 'string' ? o.keptPhotoFile : '',
      boxEl: box,
      image: null,
      imageSrc: '',
      editStart: null,
    }, id);
    item.getPhoto = () => item.photo;
    item.beginPhotoEdit = () => { item.editStart = clone(item.photo); };
    item.setPhoto = (rec, options) => setPhoto(item, rec, options);
    item.setBakeScale = (v) => {
      item.bakeScale = Math.min(3, Math.max(1, Math.round(Number(v) || 1)));
      render(item);
      if (fn('markDirty')) C.markDirty();
    };
    item.renderForExport = () => renderForExport(item);
    item.loadPhoto = (url) => loadPhoto(item, url);
    item.pickPhoto = () => pickPhoto(item);
    item.whenImage = () => ensureImage(item);
    render(item);
    return item;
  }

  function setPhoto(item, rec, options) {
    const o = options || {};
    const before = o.fromEdit && item.editStart ? item.editStart : clone(item.photo);
    const next = rec ? withLabel(rec, rec.label) : null;
    const shape = C.photoSliceUi.signature(item);
    item.photo = next;
    if (o.fromEdit) item.editStart = null;
    render(item);
    if (fn('markDirty')) C.markDirty();
    // The inspector builds its panel again when the photo's shape changed (loaded, locked...).
    if (shape !== C.photoSliceUi.signature(item) && fn('refreshInfoWindow')) C.refreshInfoWindow();
    if (o.undo && fn('pushUndo') && !C.state.isUndoRedoing && !C.photoSlice.same(before, next)) {
      C.pushUndo({ type: 'ridudavPhoto', itemId: item.id, oldPhoto: before, newPhoto: clone(next) });
    }
  }

  function renderForExport(item) {
    if (!item.photo || !item.image) return null;
    return C.photoSlice.bakeDataUrl(Object.assign({}, item.photo, { image: item.image }), { scale: item.bakeScale });
  }

  C.createRidudav = function createRidudav(x, y, w, h, opts, id) {
    const item = build(x, y, w, h, opts, id);
    if (fn('markDirty')) C.markDirty();
    if (fn('pushUndo') && !C.state.isUndoRedoing) C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    return item;
  };

  // ---------------------------------------------------------------------------------------
  // Saving, loading and history

  function recordOf(item) {
    if (!item.photo) return null;
    const rec = clone(item.photo);
    delete rec.src;
    return rec;
  }

  function serialize(item, entry, assets) {
    entry.photo = recordOf(item);
    entry.bakeScale = item.bakeScale;
    const src = item.photo && item.photo.src;
    if (src) {
      const info = checkPhoto(src);
      const ext = info.error ? 'png' : info.ext;
      entry.photoFile = `${item.id}.${ext}`;
      const comma = src.indexOf(',');
      if (!item.fileData || item.fileData.url !== src) item.fileData = { url: src, base64: src.slice(comma + 1) };
      assets.push({ filename: entry.photoFile, data: item.fileData.base64, encoding: 'base64' });
    } else if (item.keptPhotoFile) {
      entry.photoFile = item.keptPhotoFile;
    }
  }

  async function deserialize(entry, pageDir) {
    const photo = entry.photo && typeof entry.photo === 'object' ? Object.assign({}, entry.photo) : null;
    const opts = { photo, bakeScale: entry.bakeScale };
    if (photo && typeof entry.photoSrc === 'string') {
      photo.src = entry.photoSrc;
    } else if (photo && entry.photoFile !== undefined) {
      const api = C.api;
      const name = entry.photoFile;
      let url = '';
      if (typeof name === 'string' && SAFE_FILE.test(name) && api && typeof api.readFileAsDataUrl === 'function') {
        try {
          const path = C.joinPath(pageDir, name);
          if (!api.fileExists || (await api.fileExists(path))) url = await api.readFileAsDataUrl(path);
        } catch (err) {
          url = '';
        }
      }
      if (url && !checkPhoto(url).error) photo.src = url;
      else if (typeof name === 'string') opts.keptPhotoFile = name;
    }
    return build(entry.x, entry.y, entry.w, entry.h, opts, entry.id);
  }

  C.registerItemType(TYPE, {
    serialize,
    deserialize,
    freeResize: true,
    minSize: MIN,
    cleanup(item) { item.image = null; },
  });

  // Undo and redo carry the photo itself, not its side file.
  C.wrap('snapshotItem', (previous) => function snapshotItem(item) {
    const snap = previous(item);
    if (snap && item && item.type === TYPE && item.photo && item.photo.src) snap.photoSrc = item.photo.src;
    return snap;
  });

  function replay(which) {
    return (r) => {
      const item = fn('findItemById') ? C.findItemById(r.itemId) : null;
      if (!item || item.type !== TYPE) return;
      item.setPhoto(r[which], { undo: false });
      if (fn('refreshInfoWindow')) C.refreshInfoWindow();
    };
  }
  C.registerUndoType('ridudavPhoto', { undo: replay('oldPhoto'), redo: replay('newPhoto') });

  // A picture dropped on a Ridudav loads into it. This area loads after the page's own picture
  // import, so its handler goes first: over a Ridudav the drop is the box's, not a new image.
  if (C.pageDropHandlers) {
    C.pageDropHandlers.unshift((dt, p) => {
      const file = dt && dt.files && dt.files[0];
      if (!file || !/^image\/(png|jpeg|webp|gif|bmp)$/.test(file.type || '')) return false;
      const item = C.state.selectableItems.find((it) => it.type === TYPE
        && p.x >= it.x && p.y >= it.y && p.x <= it.x + it.w && p.y <= it.y + it.h);
      if (!item) return false;
      const reader = new global.FileReader();
      reader.onload = () => { loadPhoto(item, String(reader.result || '')); };
      reader.readAsDataURL(file);
      return true;
    });
  }

  // The inspector: the Photo slice panel, built again when its shape changes.
  if (fn('registerInspector')) {
    C.registerInspector(TYPE, {
      buildBody(ctx, body) {
        C.photoSliceUi.mount(body, ctx.item);
        body.dataset.rdSignature = C.photoSliceUi.signature(ctx.item);
      },
      syncBody(ctx, body) {
        const sig = C.photoSliceUi.signature(ctx.item);
        if (body.dataset.rdSignature !== sig) {
          body.textContent = '';
          C.photoSliceUi.mount(body, ctx.item);
          body.dataset.rdSignature = sig;
        } else if (body.rdPanel) {
          body.rdPanel.sync();
        }
      },
    });
  }

  C.ridudav = { checkPhoto, SAFE_FILE, MAX_SIDE, MAX_PIXELS };
})(window.Vantrel, window);
