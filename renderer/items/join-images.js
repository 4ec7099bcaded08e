/*
 * Join Images: C.joinSelectedImages flattens the selected image items (two or more) into one
 * new image item that looks as they did on the page, each picture drawn into its own box, the
 * highest z-index last (equal ones keep the selection's order). The picture is drawn at the
 * display's device pixel ratio, lowered where the canvas would pass 32,000,000 pixels or
 * 16,384 a side. The sources go and the new item comes with history off, then one
 * `joinImages` record {originalSnapshots, mergedSnapshot} is pushed, so the whole change
 * undoes and redoes as one step. Loaded on first use: the Object menu's action `joinImages`
 * and the context menu's "Join Images" (offered by the core menus) both call it.
 *
 * Nothing is removed until the joined picture exists: each picture is awaited on `load` or
 * `error` for at most 10 s, and a picture that fails, taints the canvas or encodes to nothing
 * shows one toast and leaves the sources as they were.
 * Needs core.js, core-items.js, core-undo.js and images.js (C.createPastedImage); uses
 * C.removeConnectionsForItem, C.registerContextMenuProvider and C.showToast when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const RECORD = 'joinImages';
  const LOAD_WAIT_MS = 10000;
  const MAX_PIXELS = 32000000;
  const MAX_SIDE = 16384;
  const FAILED = 'Join Images failed: a picture could not be read';

  const fin = (v) => typeof v === 'number' && Number.isFinite(v);
  const num = (v) => (fin(Number(v)) ? Number(v) : 0);

  // ---------------------------------------------------------------------------------------
  // Pure rules

  // The selected image items in selection order.
  function selectedImages() {
    return Array.from(C.state.selectedItems).filter((it) => it && it.type === 'image');
  }

  // The box over the items in page content coordinates; null when it has no area.
  function joinBox(items) {
    if (!items.length) return null;
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    items.forEach((it) => {
      const x = num(it.x);
      const y = num(it.y);
      minX = Math.min(minX, x);
      minY = Math.min(minY, y);
      maxX = Math.max(maxX, x + num(it.w));
      maxY = Math.max(maxY, y + num(it.h));
    });
    const w = Math.round(maxX - minX);
    const h = Math.round(maxY - minY);
    if (!(w > 0) || !(h > 0)) return null;
    return { x: minX, y: minY, w, h };
  }

  const zOf = (it) => {
    const z = parseInt(it && it.el && it.el.style ? it.el.style.zIndex : '', 10);
    return Number.isFinite(z) ? z : 0;
  };

  // Lowest z-index first; ties keep the given order.
  function drawOrder(items) {
    return items.map((it, i) => ({ it, i, z: zOf(it) }))
      .sort((a, b) => a.z - b.z || a.i - b.i)
      .map((e) => e.it);
  }

  // The canvas size for a box at a pixel ratio, the ratio lowered to stay within the limits.
  function canvasSize(w, h, dpr) {
    let ratio = fin(dpr) && dpr > 0 ? dpr : 1;
    ratio = Math.min(ratio, MAX_SIDE / w, MAX_SIDE / h, Math.sqrt(MAX_PIXELS / (w * h)));
    const cw = Math.max(1, Math.min(MAX_SIDE, Math.floor(w * ratio + 1e-6)));
    const ch = Math.max(1, Math.min(MAX_SIDE, Math.floor(h * ratio + 1e-6)));
    return { w: cw, h: ch, ratio };
  }

  // ---------------------------------------------------------------------------------------
  // Pictures

  const ready = (img) => Boolean(img && img.complete && img.naturalWidth > 0);

  // Resolves with a drawable picture, or rejects when it fails or takes longer than the wait.
  function whenLoaded(img) {
    if (ready(img)) return Promise.resolve(img);
    return new Promise((resolve, reject) => {
      let timer = null;
      const done = (ok) => {
        global.clearTimeout(timer);
        img.removeEventListener('load', onLoad);
        img.removeEventListener('error', onError);
        if (ok && ready(img)) resolve(img);
        else reject(new Error('picture not readable'));
      };
      const onLoad = () => done(true);
      const onError = () => done(false);
      img.addEventListener('load', onLoad);
      img.addEventListener('error', onError);
      timer = global.setTimeout(() => done(false), LOAD_WAIT_MS);
      if (ready(img)) done(true);
    });
  }

  // The picture to draw for an item: its own element, or, while it still waits to come into
  // view without a source, a fresh one of the item's data.
  function pictureOf(item) {
    const img = item.imgEl || (item.el && item.el.querySelector('img'));
    if (!img) return null;
    if (!img.getAttribute('src') && typeof item.dataUrl === 'string' && item.dataUrl !== '') {
      const fresh = new global.Image();
      fresh.src = item.dataUrl;
      return fresh;
    }
    return img;
  }

  // Draws the pictures into a canvas and encodes it; throws when it cannot.
  function render(entries, box, size) {
    const canvas = doc.createElement('canvas');
    canvas.width = size.w;
    canvas.height = size.h;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('no 2-D canvas');
    ctx.setTransform(size.w / box.w, 0, 0, size.h / box.h, 0, 0);
    entries.forEach(({ item, img }) => {
      ctx.drawImage(img, num(item.x) - box.x, num(item.y) - box.y, num(item.w), num(item.h));
    });
    const url = canvas.toDataURL('image/png');
    if (typeof url !== 'string' || !url.startsWith('data:image/') || url === 'data:,') throw new Error('empty encoding');
    return url;
  }

  function fail(err) {
    console.warn('Vantrel: join images failed', err);
    if (typeof C.showToast === 'function') C.showToast(FAILED, { type: 'error' });
    return null;
  }

  // ---------------------------------------------------------------------------------------
  // Joining

  let busy = null;

  C.joinSelectedImages = function joinSelectedImages() {
    if (busy) return busy;
    const chosen = selectedImages();
    if (chosen.length < 2) return Promise.resolve(null);
    const box = joinBox(chosen);
    if (!box) return Promise.resolve(null);
    const ordered = drawOrder(chosen);
    const originalSnapshots = ordered.map((it) => C.snapshotItem(it));
    const entries = ordered.map((item) => ({ item, img: pictureOf(item) })).filter((e) => e.img);
    const size = canvasSize(box.w, box.h, Number(global.devicePixelRatio));
    busy = (async () => {
      let url;
      try {
        await Promise.all(entries.map((e) => whenLoaded(e.img)));
        url = render(entries, box, size);
      } catch (err) {
        return fail(err);
      }
      // A source that left the page while its picture loaded is not removed twice.
      const merged = C.withoutHistory(() => {
        ordered.forEach((it) => {
          if (C.findItemById(it.id) !== it) return;
          if (typeof C.removeConnectionsForItem === 'function') C.removeConnectionsForItem(it.id);
          C.removeItemFromScene(it);
        });
        return C.createPastedImage(url, size.w, size.h, box.x, box.y, box.w, box.h);
      });
      if (!merged) return null;
      C.deselectAll();
      C.state.selectedItems.add(merged);
      merged.el.classList.add('selected');
      if (typeof C.syncSelectionBbox === 'function') C.syncSelectionBbox();
      C.pushUndo({ type: RECORD, originalSnapshots, mergedSnapshot: C.snapshotItem(merged) });
      C.markDirty();
      return merged;
    })();
    const running = busy;
    running.finally(() => { if (busy === running) busy = null; });
    return running;
  };

  // ---------------------------------------------------------------------------------------
  // History

  function removeById(id) {
    const item = C.findItemById(id);
    if (item) C.removeItemFromScene(item);
  }

  C.registerUndoType(RECORD, {
    async undo(r) {
      if (r.mergedSnapshot) removeById(r.mergedSnapshot.id);
      for (const snap of r.originalSnapshots || []) await C.recreateItem(snap);
    },
    async redo(r) {
      (r.originalSnapshots || []).forEach((snap) => removeById(snap.id));
      if (r.mergedSnapshot) await C.recreateItem(r.mergedSnapshot);
    },
  });

  C._joinImages = { joinBox, drawOrder, canvasSize, FAILED, MAX_PIXELS, MAX_SIDE };
})(window.Vantrel, window);
