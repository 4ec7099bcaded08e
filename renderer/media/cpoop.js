/*
 * The cpoop: the small blob the centipede menu leaves when its chain is squeezed, holding
 * independent copies of what its tiles held (text, pictures, video, sound, files). Its arrow
 * opens a reveal that shows and plays them; "Hatch onto canvas" (and the context menu's "Hatch
 * onto Canvas") spills the texts, pictures and sounds onto the page as real items. Registers
 * the item type `cpoop`, C.createCpoop and C.cpoop. Needs core.js, core-items.js, core-undo.js
 * and centipede-media.js; C.createFinalizedTextBox, C.createPastedImage, C.createAudioNote,
 * C.registerContextMenuProvider and C.showToast are looked up at the moment of use.
 *
 * Pages from outside: entries are normalised (unknown kinds read as text, every field a
 * string); a saved file is read only under a plain name in the page folder, so an entry whose
 * file is missing or oddly named loads empty and keeps its record. Undo snapshots carry the
 * copies themselves, so a deleted cpoop comes back whole even before its page was saved.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TYPE = 'cpoop';
  const DEFAULT_SIZE = { w: 56, h: 56 };
  const MIN_SIZE = { w: 44, h: 44 };
  const KINDS = ['text', 'image', 'video', 'sound', 'file'];
  const TEXT_FIELDS = ['label', 'text', 'dataUrl', 'mediaFile', 'mime', 'fileName', 'fileExt', 'fileData'];
  const HATCH_GAP = 24;
  const STEP = { text: 84, image: 220, sound: 64 };
  const DECODE_WAIT_MS = 5000;

  const str = (v) => (typeof v === 'string' ? v : '');
  const fn = (name) => typeof C[name] === 'function';
  const media = () => C.centipedeMedia;
  const instances = new Map(); // item id -> instance

  function toast(text, type) {
    if (fn('showToast')) C.showToast(text, { type: type || 'info' });
  }

  function pushUndo(record) {
    if (fn('pushUndo') && !C.state.isUndoRedoing) C.pushUndo(record);
  }

  function markDirty() {
    if (fn('markDirty')) C.markDirty();
  }

  // ---------------------------------------------------------------------------------------
  // Entries (pure)

  let entryId = null;

  // One entry with every field.
  function normalizeEntry(raw) {
    const r = raw && typeof raw === 'object' ? raw : {};
    if (!entryId) entryId = media().idMaker('cp');
    const e = { id: entryId(r.id), kind: KINDS.includes(r.kind) ? r.kind : 'text' };
    TEXT_FIELDS.forEach((k) => { e[k] = str(r[k]); });
    e.fileExt = media().safeExt(e.fileExt);
    return e;
  }

  // What a hatch makes: {place: [{kind, entry, x, y}], skipped} from the blob's rectangle.
  function hatchPlan(entries, rect) {
    const x = (Number(rect.x) || 0) + (Number(rect.w) || DEFAULT_SIZE.w) + HATCH_GAP;
    let y = Number(rect.y) || 0;
    const place = [];
    let skipped = 0;
    (entries || []).forEach((e) => {
      if (e.kind === 'text') {
        place.push({ kind: 'text', entry: e, x, y });
        y += STEP.text;
      } else if (e.kind === 'image' && e.dataUrl) {
        place.push({ kind: 'image', entry: e, x, y });
        y += STEP.image;
      } else if (e.kind === 'sound' && e.dataUrl) {
        place.push({ kind: 'sound', entry: e, x, y });
        y += STEP.sound;
      } else {
        skipped += 1;
      }
    });
    return { place, skipped };
  }

  function hatchMessage(made, skipped) {
    return `Hatched ${made} item${made === 1 ? '' : 's'}${skipped ? ` (${skipped} not spillable)` : ''}`;
  }

  // ---------------------------------------------------------------------------------------
  // The blob and its reveal

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function keepPress(node) {
    node.addEventListener('pointerdown', (e) => e.stopPropagation());
  }

  const stopPlayers = (root) => media().stopPlayers(root);

  function fileCard(name, ext, fallback) {
    const card = el('div', 'cpoop-file');
    card.appendChild(el('span', 'cpoop-file-glyph', ext ? ext.replace(/^\./, '').toUpperCase() : 'FILE'));
    card.appendChild(el('span', 'cpoop-file-name', name || fallback || 'file'));
    return card;
  }

  function entryBody(e) {
    if (e.kind === 'text') return el('div', 'cpoop-text', e.text);
    if (e.kind === 'image') {
      const img = el('img', 'cpoop-picture');
      img.alt = e.label || 'image';
      if (e.dataUrl) img.src = e.dataUrl;
      return img;
    }
    if (e.kind === 'video' || e.kind === 'sound') {
      const player = el(e.kind === 'video' ? 'video' : 'audio', 'cpoop-player');
      player.controls = true;
      player.preload = 'metadata';
      if (e.dataUrl) player.src = e.dataUrl;
      return player;
    }
    if (e.kind === 'file') return fileCard(e.fileName || e.label, e.fileExt, 'file');
    return el('div', 'cpoop-unknown', '(unknown)');
  }

  function renderBlob(inst) {
    const n = inst.items.length;
    inst.countEl.textContent = String(n);
    inst.arrowEl.textContent = inst.open ? '\u25be' : '\u25b8';
    inst.blobEl.title = `Cpoop - the Centipede digested ${n} item(s). Click the arrow to open.`;
    inst.item.el.classList.toggle('cpoop-open', inst.open);
  }

  function renderReveal(inst) {
    stopPlayers(inst.revealEl);
    inst.revealEl.textContent = '';
    inst.revealEl.hidden = !inst.open;
    if (!inst.open) return;
    if (!inst.items.length) {
      inst.revealEl.appendChild(el('div', 'cpoop-empty', '(nothing digested)'));
      return;
    }
    const hatch = el('button', 'cpoop-hatch', 'Hatch onto canvas');
    hatch.type = 'button';
    hatch.title = 'Spill these items onto the page as real objects';
    hatch.addEventListener('click', () => hatchItem(inst.item));
    inst.revealEl.appendChild(hatch);
    inst.items.forEach((e) => {
      const row = el('div', 'cpoop-row');
      row.appendChild(el('div', 'cpoop-row-label', e.label || e.kind));
      row.appendChild(entryBody(e));
      inst.revealEl.appendChild(row);
    });
  }

  function setOpen(inst, open) {
    inst.open = Boolean(open);
    renderBlob(inst);
    renderReveal(inst);
    markDirty();
  }

  function build(x, y, w, h, entries, open, id) {
    const wrapper = C.createSelectableWrapper(x, y, w, h);
    wrapper.classList.add('cpoop-item');
    const blob = el('div', 'cpoop-blob');
    blob.appendChild(el('span', 'cpoop-glyph', '\u{1F4A9}'));
    const count = el('span', 'cpoop-count');
    const arrow = el('span', 'cpoop-arrow');
    arrow.setAttribute('role', 'button');
    arrow.setAttribute('aria-label', 'Open or close');
    arrow.setAttribute('data-keeps-press', '');
    blob.appendChild(count);
    blob.appendChild(arrow);
    const reveal = el('div', 'cpoop-reveal');
    keepPress(reveal);
    wrapper.appendChild(blob);
    wrapper.appendChild(reveal);
    C.dom.fileLayer.appendChild(wrapper);
    const item = C.registerSelectable(wrapper, TYPE, {}, id);
    const inst = { item, items: entries.map(normalizeEntry), open: Boolean(open), blobEl: blob, countEl: count, arrowEl: arrow, revealEl: reveal };
    Object.defineProperty(item, 'items', { get: () => inst.items, configurable: true });
    Object.defineProperty(item, 'open', { get: () => inst.open, configurable: true });
    instances.set(item.id, inst);
    arrow.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.stopPropagation();
      e.preventDefault();
      setOpen(inst, !inst.open);
    });
    blob.addEventListener('dblclick', (e) => {
      if (e.target === arrow) return;
      setOpen(inst, !inst.open);
    });
    renderBlob(inst);
    renderReveal(inst);
    return item;
  }

  C.createCpoop = function createCpoop(x, y, opts, id) {
    const o = opts && typeof opts === 'object' ? opts : {};
    const w = Math.max(MIN_SIZE.w, Number(o.w) || DEFAULT_SIZE.w);
    const h = Math.max(MIN_SIZE.h, Number(o.h) || DEFAULT_SIZE.h);
    const item = build(x, y, w, h, Array.isArray(o.items) ? o.items : [], o.open, id);
    markDirty();
    pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    return item;
  };

  function getInstance(item) {
    if (!item || item.type !== TYPE) return null;
    const inst = instances.get(item.id);
    return inst && inst.item === item ? inst : null;
  }

  // ---------------------------------------------------------------------------------------
  // Hatching

  function naturalSize(dataUrl) {
    return new Promise((resolve) => {
      const img = new global.Image();
      let timer = 0;
      const done = (size) => {
        global.clearTimeout(timer);
        resolve(size);
      };
      // A picture that never answers is placed at the fallback size.
      timer = global.setTimeout(() => done(null), DECODE_WAIT_MS);
      img.onload = () => done(img.naturalWidth > 0 && img.naturalHeight > 0 ? { w: img.naturalWidth, h: img.naturalHeight } : null);
      img.onerror = () => done(null);
      img.src = dataUrl;
    });
  }

  function textHtml(text) {
    const holder = doc.createElement('div');
    holder.textContent = text;
    return holder.innerHTML;
  }

  async function hatchItem(item) {
    const inst = getInstance(item);
    if (!inst) return 0;
    const plan = hatchPlan(inst.items, item);
    let made = 0;
    for (const p of plan.place) {
      try {
        if (p.kind === 'text' && fn('createFinalizedTextBox')) {
          const box = C.createFinalizedTextBox(p.x, p.y, 250, 70, textHtml(p.entry.text), '#ffffff');
          if (box) {
            pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(box) });
            made += 1;
          }
        } else if (p.kind === 'image' && fn('createPastedImage')) {
          const size = (await naturalSize(p.entry.dataUrl)) || { w: 200, h: 150 };
          if (C.createPastedImage(p.entry.dataUrl, size.w, size.h, p.x, p.y, size.w, size.h)) made += 1;
        } else if (p.kind === 'sound' && fn('createAudioNote')) {
          if (C.createAudioNote(p.entry.dataUrl, 0, p.x, p.y)) made += 1;
        }
      } catch (err) {
        console.error('Vantrel: hatching an entry failed', err);
      }
    }
    if (made) markDirty();
    toast(hatchMessage(made, plan.skipped), made ? 'info' : 'warn');
    return made;
  }

  C.cpoop = { getInstance, hatch: hatchItem, normalizeEntry, hatchPlan, hatchMessage, DEFAULT_SIZE, MIN_SIZE };

  // ---------------------------------------------------------------------------------------
  // Saving, loading, undo

  function serialize(item, entry, assets) {
    const inst = getInstance(item);
    if (!inst) return;
    const m = media();
    entry.open = inst.open;
    entry.items = inst.items.map((e) => {
      const rec = { id: e.id, kind: e.kind, label: e.label };
      if (e.kind === 'text') rec.text = e.text;
      else if (e.kind === 'file') {
        if (e.fileData) {
          rec.mediaFile = e.id + (e.fileExt || '.bin');
          rec.fileName = e.fileName;
          rec.fileExt = e.fileExt;
          rec.mime = e.mime;
          assets.push({ filename: rec.mediaFile, data: e.fileData, encoding: 'base64' });
        }
      } else if (e.dataUrl) {
        const data = m.base64Of(e.dataUrl);
        rec.mediaFile = e.id + m.extForMime(e.mime || m.mimeOfDataUrl(e.dataUrl), e.kind);
        if (e.mime) rec.mime = e.mime;
        if (data) assets.push({ filename: rec.mediaFile, data, encoding: 'base64' });
      }
      return rec;
    });
  }

  async function deserialize(entry, pageDir) {
    const list = Array.isArray(entry.items) ? entry.items : [];
    const m = media();
    const entries = await Promise.all(list.map(async (raw) => {
      const e = normalizeEntry(raw);
      // A snapshot carries the copies; a page entry names its files.
      if (e.dataUrl || e.fileData || !e.mediaFile || e.kind === 'text') return e;
      if (e.kind === 'file') return Object.assign(e, await m.loadCopy(pageDir, e, true));
      if (!m.isSafeFile(e.mediaFile)) return e;
      const copy = await m.loadCopy(pageDir, e, false);
      if (copy.dataUrl && !/^(image|video|audio)\//.test(e.mime)) e.mime = m.mediaMime(e.mime, e.mediaFile);
      return Object.assign(e, copy);
    }));
    return build(entry.x, entry.y, entry.w, entry.h, entries, entry.open, entry.id);
  }

  function cleanup(item) {
    const inst = getInstance(item);
    if (!inst) return;
    stopPlayers(inst.revealEl);
    instances.delete(item.id);
  }

  C.registerItemType(TYPE, {
    minSize: MIN_SIZE,
    freeResize: true,
    serialize,
    deserialize,
    cleanup,
    onClearPage() { instances.clear(); },
  });

  // Undo brings a deleted cpoop back with its copies, not only their file names.
  C.wrap('snapshotItem', (previous) => function snapshotItem(item) {
    const snap = previous(item);
    const inst = snap && getInstance(item);
    if (inst && Array.isArray(snap.items)) snap.items = media().withCopies(snap.items, inst.items, ['dataUrl', 'fileData']);
    return snap;
  });

  function menuEntries(ctx) {
    const wrapper = ctx && ctx.clickedWrapper;
    const selected = C.state.selectableItems.filter((it) => C.state.selectedItems.has(it));
    const first = selected[0] || (wrapper ? C.state.selectableItems.find((it) => it.el === wrapper) : null);
    const inst = getInstance(first);
    if (!inst || !inst.items.length) return [];
    return [{ label: 'Hatch onto Canvas', action: () => hatchItem(first) }];
  }
  if (fn('registerContextMenuProvider')) C.registerContextMenuProvider(menuEntries);

  C._cpoop = { normalizeEntry, hatchPlan, hatchMessage, menuEntries, instances };
})(window.Vantrel, window);
