/*
 * The tiles of the centipede menu: the tile record and its saved form, what an expanded tile
 * shows (text, pictures, players, file cards, a live inspector section of another box), the
 * chip badges, folding adjacency with its captions and fusion chips, grazing (copying page
 * pictures, sounds, files and PDFs into tiles as the menu passes over them, and regurgitating
 * a cpoop), the copies a squeezed menu digests, the tile mutators (C.centipedeMenu) and the
 * menu's inspector. Needs core.js, core-undo.js, centipede-media.js and cpoop.js; the menu
 * itself (centipede.js) hands its instances in. Looks up at use C.getInspector,
 * C.registerInspector, C.schematicSections, C.imageSwap, C.imgToDataUrl, C.clipboard.
 *
 * Files from outside: a tile's copy is read only under a plain name in the page folder; a
 * page file over 64 MiB is never copied (one warning per source and session), and it is not
 * read again on every scan.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const KINDS = ['text', 'image', 'video', 'sound', 'file', 'section'];
  const DEFAULT_LABEL = { text: 'Text', image: 'Image', video: 'Video', sound: 'Sound', section: 'Section', file: 'File' };
  const TEXT_FIELDS = ['label', 'text', 'dataUrl', 'mime', 'mediaFile', 'targetItemId', 'sectionId',
    'fileData', 'fileName', 'fileExt', 'filePath', 'iconUrl'];
  const MEDIA_KINDS = ['image', 'video', 'sound'];
  const INGESTIBLE = ['image', 'audio', 'file', 'pdf', 'cpoop'];
  const ADJACENCY_GAP = 18;
  const PANEL_WIDTH = 280;
  const DEPTH_MIN = 30;
  const DEPTH_MAX = 420;
  const COPY_LIMIT = 64 * 1024 * 1024;
  const CAPTION_SYMBOL = '\u{1F3F7}';

  const str = (v) => (typeof v === 'string' ? v : '');
  const fn = (name) => typeof C[name] === 'function';
  const media = () => C.centipedeMedia;
  const clone = (v) => JSON.parse(JSON.stringify(v));
  // Sources too large to copy, warned about once this session: "id|path".
  const tooLarge = new Set();

  function toast(text, type) {
    if (fn('showToast')) C.showToast(text, { type: type || 'info' });
  }

  function markDirty() {
    if (fn('markDirty')) C.markDirty();
  }

  function pushUndo(record) {
    if (fn('pushUndo') && !C.state.isUndoRedoing) C.pushUndo(record);
  }

  // ---------------------------------------------------------------------------------------
  // Tile records (pure)

  let tileId = null;

  const defaultLabel = (kind) => DEFAULT_LABEL[kind] || 'Tile';

  function normalizeTile(raw) {
    const r = raw && typeof raw === 'object' ? raw : {};
    if (!tileId) tileId = media().idMaker('ct');
    const t = { id: tileId(r.id), kind: KINDS.includes(r.kind) ? r.kind : 'text' };
    TEXT_FIELDS.forEach((k) => { t[k] = str(r[k]); });
    if (typeof r.label !== 'string') t.label = defaultLabel(t.kind);
    t.fileExt = media().safeExt(t.fileExt);
    t.expanded = Boolean(r.expanded);
    t.ingested = Boolean(r.ingested);
    return t;
  }

  const isPlainNumber = (s) => s !== '' && Number.isFinite(Number(s)) && String(Number(s)) === s;

  function badgeFor(tile, target) {
    switch (tile.kind) {
      case 'text': {
        const t = str(tile.text).trim();
        if (!t) return '';
        return isPlainNumber(t) ? t : `${t.length} ch`;
      }
      case 'image': return 'img';
      case 'video': return 'vid';
      case 'sound': return 'snd';
      case 'file': return tile.fileExt ? tile.fileExt.replace(/^\./, '').toLowerCase() : 'file';
      case 'section': return target ? (target.title || target.type) : 'unset';
      default: return '';
    }
  }

  // A number as a sum reads it: at most 12 significant digits.
  const readable = (n) => String(Number(n.toPrecision(12)));

  // The fusion of two adjacent tiles: {chip, text} or null.
  function fusionOf(a, b) {
    if (a.kind === 'text' && b.kind === 'text') {
      const ta = str(a.text).trim();
      const tb = str(b.text).trim();
      if (isPlainNumber(ta) && isPlainNumber(tb)) {
        const x = Number(ta);
        const y = Number(tb);
        return { chip: `\u03a3 ${readable(x + y)}`, text: `${ta} + ${tb} = ${readable(x + y)}\n${ta} \u00d7 ${tb} = ${readable(x * y)}` };
      }
      if (!ta && !tb) return null;
      return { chip: `${str(a.text)} + ${str(b.text)}`.trim().slice(0, 40), text: `${str(a.text)} ${str(b.text)}`.trim() };
    }
    const text = a.kind === 'text' ? a : (b.kind === 'text' ? b : null);
    const image = a.kind === 'image' ? a : (b.kind === 'image' ? b : null);
    if (text && image && str(text.text).trim()) {
      return { chip: `${CAPTION_SYMBOL} ${str(text.text).slice(0, 24)}`, text: str(text.text) };
    }
    return null;
  }

  // Pairs of tiles at least two apart whose rectangles come within the gap: ["i:j", ...].
  function adjacentPairs(rects) {
    const pairs = [];
    for (let i = 0; i < rects.length; i += 1) {
      for (let j = i + 2; j < rects.length; j += 1) {
        const a = rects[i];
        const b = rects[j];
        if (!a || !b) continue;
        const gx = Math.max(a.left, b.left) - Math.min(a.left + a.width, b.left + b.width);
        const gy = Math.max(a.top, b.top) - Math.min(a.top + a.height, b.top + b.height);
        if (Math.max(gx, gy) <= ADJACENCY_GAP) pairs.push(`${i}:${j}`);
      }
    }
    return pairs;
  }

  function hasContent(tile) {
    if (tile.kind === 'text') return str(tile.text).trim() !== '';
    if (MEDIA_KINDS.includes(tile.kind)) return Boolean(tile.dataUrl);
    if (tile.kind === 'file') return Boolean(tile.fileData);
    if (tile.kind === 'section') return Boolean(tile.targetItemId);
    return false;
  }

  // The cpoop entry a tile with content becomes.
  function digestCopy(tile) {
    const label = tile.label || tile.kind;
    if (tile.kind === 'section') return { kind: 'text', label, text: `[section: ${tile.label || tile.targetItemId}]` };
    if (tile.kind === 'text') return { kind: 'text', label, text: tile.text };
    if (tile.kind === 'file') {
      return { kind: 'file', label, fileData: tile.fileData, fileName: tile.fileName, fileExt: tile.fileExt, mime: tile.mime };
    }
    return { kind: tile.kind, label, dataUrl: tile.dataUrl, mime: tile.mime };
  }

  function serializeTile(tile, assets) {
    const m = media();
    const rec = { id: tile.id, kind: tile.kind, label: tile.label, expanded: tile.expanded };
    if (tile.ingested) rec.ingested = true;
    if (tile.kind === 'text') rec.text = tile.text;
    if (tile.kind === 'section') {
      rec.targetItemId = tile.targetItemId;
      if (tile.sectionId) rec.sectionId = tile.sectionId;
    }
    if (MEDIA_KINDS.includes(tile.kind) && tile.dataUrl) {
      const data = m.base64Of(tile.dataUrl);
      rec.mediaFile = m.isSafeFile(tile.mediaFile) ? tile.mediaFile
        : tile.id + m.extForMime(tile.mime || m.mimeOfDataUrl(tile.dataUrl), tile.kind);
      if (tile.mime) rec.mime = tile.mime;
      if (data) assets.push({ filename: rec.mediaFile, data, encoding: 'base64' });
    }
    if (tile.kind === 'file' && tile.fileData) {
      rec.mediaFile = tile.id + (tile.fileExt || '.bin');
      rec.fileName = tile.fileName;
      rec.fileExt = tile.fileExt;
      rec.mime = tile.mime;
      assets.push({ filename: rec.mediaFile, data: tile.fileData, encoding: 'base64' });
    }
    return rec;
  }

  // A saved tile with its copy read back from the page folder (a snapshot carries it).
  async function loadTile(raw, pageDir) {
    const t = normalizeTile(raw);
    if (t.dataUrl || t.fileData || !t.mediaFile) return t;
    if (t.kind === 'file') return Object.assign(t, await media().loadCopy(pageDir, t, true));
    if (!MEDIA_KINDS.includes(t.kind)) return t;
    const copy = await media().loadCopy(pageDir, t, false);
    if (copy.dataUrl) t.mime = media().mediaMime(t.mime, t.mediaFile);
    return Object.assign(t, copy);
  }

  // ---------------------------------------------------------------------------------------
  // Expanded content

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function fileCard(tile) {
    const card = el('div', 'cp-file-card');
    const icon = tile.iconUrl || (tile.kind === 'image' ? tile.dataUrl : '');
    if (icon) {
      const img = el('img', 'cp-file-icon');
      img.alt = '';
      img.src = icon;
      card.appendChild(img);
    } else {
      card.appendChild(el('span', 'cp-file-glyph', tile.fileExt ? tile.fileExt.replace(/^\./, '').toUpperCase() : 'FILE'));
    }
    card.appendChild(el('span', 'cp-file-name', tile.fileName || tile.label || 'file'));
    return card;
  }

  function sectionTarget(tile) {
    return tile.targetItemId && fn('findItemById') ? C.findItemById(tile.targetItemId) : null;
  }

  function sectionFor(tile, target) {
    if (!tile.sectionId || !target || target.type !== 'schematic' || !Array.isArray(C.schematicSections)) return null;
    return C.schematicSections.find((s) => s.id === tile.sectionId) || null;
  }

  function openGroups(body) {
    body.querySelectorAll('details').forEach((d) => { d.open = true; });
  }

  // Builds the body of a section tile; answers the sync function to run later, or null.
  function buildSection(tile, body) {
    const target = sectionTarget(tile);
    if (!target) {
      body.appendChild(el('div', 'cp-note', 'No target box selected.'));
      return null;
    }
    const section = sectionFor(tile, target);
    if (section) {
      section.build(target, body);
      openGroups(body);
      return () => { section.sync(target, body); openGroups(body); };
    }
    const insp = fn('getInspector') ? C.getInspector(target.type) : null;
    if (!insp) {
      body.appendChild(el('div', 'cp-note', `No inspector for "${target.type}".`));
      return null;
    }
    const ctx = { mode: 'item', headerType: target.type, type: target.type, item: target, items: [target] };
    insp.buildBody(ctx, body);
    openGroups(body);
    return typeof insp.syncBody === 'function' ? () => { insp.syncBody(ctx, body); openGroups(body); } : null;
  }

  function buildBody(tile, body, onText) {
    switch (tile.kind) {
      case 'text': {
        const t = el('div', 'cp-text', tile.text);
        t.contentEditable = 'true';
        t.spellcheck = false;
        t.addEventListener('input', () => onText(t.innerText));
        body.appendChild(t);
        return null;
      }
      case 'image': {
        const img = el('img', 'cp-picture');
        img.alt = tile.label || 'image';
        if (tile.dataUrl) img.src = tile.dataUrl;
        body.appendChild(img);
        return null;
      }
      case 'video':
      case 'sound': {
        const p = el(tile.kind === 'video' ? 'video' : 'audio', 'cp-player');
        p.controls = true;
        p.preload = 'metadata';
        if (tile.dataUrl) p.src = tile.dataUrl;
        body.appendChild(p);
        return null;
      }
      case 'file':
        body.appendChild(fileCard(tile));
        return null;
      case 'section':
        return buildSection(tile, body);
      default:
        body.appendChild(el('div', 'cp-note', '(unknown tile)'));
        return null;
    }
  }

  // The panel of an expanded tile: {el, header, chevron, labelEl, badgeEl, body, sync}.
  function buildPanel(inst, tile) {
    const panel = el('div', 'cp-panel');
    const header = el('div', 'cp-panel-header');
    const chevron = el('span', 'cp-chevron', '\u25be');
    chevron.setAttribute('role', 'button');
    chevron.setAttribute('aria-label', 'Collapse');
    const labelEl = el('span', 'cp-label', tile.label);
    const badgeEl = el('span', 'cp-badge', '');
    header.appendChild(chevron);
    header.appendChild(labelEl);
    header.appendChild(badgeEl);
    const body = el('div', 'cp-panel-body');
    // Controls inside never move the menu.
    body.addEventListener('pointerdown', (e) => e.stopPropagation());
    panel.appendChild(header);
    panel.appendChild(body);
    const onText = (text) => {
      tile.text = text;
      markDirty();
    };
    let sync = null;
    try {
      sync = buildBody(tile, body, onText);
    } catch (err) {
      console.error('Vantrel: a centipede tile could not build its content', err);
      body.appendChild(el('div', 'cp-note', '(unknown tile)'));
    }
    return { el: panel, header, chevron, labelEl, badgeEl, body, sync, tileId: tile.id };
  }

  const stopMedia = (root) => media().stopPlayers(root);

  function measure(panel) {
    const s = panel.el.style;
    const was = { display: s.display, width: s.width, height: s.height };
    s.display = 'block';
    s.width = `${PANEL_WIDTH}px`;
    s.height = 'auto';
    const h = panel.el.scrollHeight || panel.el.offsetHeight || 0;
    // The menu writes a panel's box only when it changes, so leave it as it was.
    Object.assign(s, was);
    return Math.max(DEPTH_MIN, Math.min(DEPTH_MAX, Math.round(h) || DEPTH_MIN));
  }

  // ---------------------------------------------------------------------------------------
  // Periodic work on one instance (the menu calls it every 200 ms)

  function refreshBadges(inst) {
    inst.tiles.forEach((tile) => {
      const v = inst.viewOf(tile);
      v.badge = badgeFor(tile, tile.kind === 'section' ? sectionTarget(tile) : null);
      if (v.panel) {
        if (v.panel.badgeEl.textContent !== v.badge) v.panel.badgeEl.textContent = v.badge;
        if (v.panel.labelEl.textContent !== tile.label) v.panel.labelEl.textContent = tile.label;
      }
    });
  }

  function syncContent(inst) {
    inst.tiles.forEach((tile) => {
      const v = inst.viewOf(tile);
      if (!v.panel || !v.effExpanded) return;
      if (v.panel.sync) {
        try { v.panel.sync(); } catch (err) { console.error('Vantrel: a centipede section could not sync', err); }
      }
      v.depth = measure(v.panel);
    });
  }

  function caption(inst, a, b) {
    const text = a.kind === 'text' ? a : b;
    const image = a.kind === 'image' ? a : b;
    if (text.kind !== 'text' || image.kind !== 'image') return;
    const label = str(text.text).trim();
    if (label && image.label !== label) {
      image.label = label;
      markDirty();
    }
  }

  function scanAdjacency(inst) {
    const rects = inst.tiles.map((t) => inst.viewOf(t).rect);
    const now = new Set(adjacentPairs(rects));
    inst.tiles.forEach((t) => { inst.viewOf(t).adjacent = false; });
    now.forEach((key) => {
      const [i, j] = key.split(':').map(Number);
      inst.viewOf(inst.tiles[i]).adjacent = true;
      inst.viewOf(inst.tiles[j]).adjacent = true;
      if (inst.pairs.has(key)) return;
      const a = inst.tiles[i];
      const b = inst.tiles[j];
      if (inst.demo) caption(inst, a, b);
      if (typeof inst.adjacencyHook === 'function') inst.adjacencyHook(a, b, true);
    });
    inst.pairs.forEach((key) => {
      if (now.has(key) || typeof inst.adjacencyHook !== 'function') return;
      const [i, j] = key.split(':').map(Number);
      if (inst.tiles[i] && inst.tiles[j]) inst.adjacencyHook(inst.tiles[i], inst.tiles[j], false);
    });
    inst.pairs = now;
    inst.fusions = [];
    if (!inst.demo) return;
    now.forEach((key) => {
      const [i, j] = key.split(':').map(Number);
      const f = fusionOf(inst.tiles[i], inst.tiles[j]);
      const ra = rects[i];
      const rb = rects[j];
      if (!f || !ra || !rb) return;
      f.x = (ra.left + ra.width / 2 + rb.left + rb.width / 2) / 2;
      f.y = (ra.top + ra.height / 2 + rb.top + rb.height / 2) / 2;
      inst.fusions.push(f);
    });
  }

  // Tiles changed from outside the inspector: the open one shows them.
  function refreshInspectorOf(inst) {
    if (fn('refreshInfoWindow') && C.state.selectedItems.has(inst.item)) C.refreshInfoWindow();
  }

  function extractFusion(inst, fusion) {
    const before = clone(inst.tiles);
    const tile = normalizeTile({ kind: 'text', label: 'Fusion', text: fusion.text, ingested: true });
    inst.tiles.push(tile);
    pushUndo({ type: 'centipedeIngest', itemId: inst.item.id, srcId: '', before, after: clone(inst.tiles) });
    if (C.clipboard && typeof C.clipboard.write === 'function') C.clipboard.write({ text: fusion.text });
    markDirty();
    inst.changed();
    refreshInspectorOf(inst);
    toast('Fusion extracted to a tile + clipboard');
  }

  // ---------------------------------------------------------------------------------------
  // Grazing

  function lastComponent(path) {
    const parts = str(path).split(/[\\/]/);
    return parts[parts.length - 1] || '';
  }

  function api() { return C.api; }

  async function sizeOf(path) {
    const a = api();
    if (a && typeof a.getFileSize === 'function') return Number(await a.getFileSize(path)) || 0;
    if (a && typeof a.getFileSizeAsync === 'function') return Number(await a.getFileSizeAsync(path)) || 0;
    return 0;
  }

  async function readBase64(path) {
    const a = api();
    if (a && typeof a.readFileAsync === 'function') return str(await a.readFileAsync(path, 'base64'));
    return str(a.readFileBase64(path));
  }

  // Refuses a file over the copy limit (warning once per source); true when it may be read.
  async function withinLimit(src, path, name) {
    const key = `${src.id}|${path}`;
    if (tooLarge.has(key)) return false;
    if ((await sizeOf(path)) <= COPY_LIMIT) return true;
    tooLarge.add(key);
    toast(`Too large to copy into a tile: ${name}`, 'warn');
    return false;
  }

  function fileCopy(path, name, ext, mime, extra) {
    return Object.assign({ kind: 'file', label: name, fileName: name, fileExt: ext, mime, filePath: path, path }, extra || {});
  }

  // The copy of a page item: {kind, label, ...content} or null when it cannot be read now.
  async function readCopy(src) {
    const m = media();
    if (src.type === 'image') {
      let url = str(src.dataUrl);
      if (!url && src.imgEl && fn('imgToDataUrl')) url = await C.imgToDataUrl(src.imgEl);
      if (!url) return null;
      return { kind: 'image', label: src.name || 'Image', dataUrl: url, mime: m.mimeOfDataUrl(url) || 'image/png' };
    }
    if (src.type === 'audio') {
      if (!str(src.dataUrl)) return null;
      return { kind: 'sound', label: src.title || 'Sound', dataUrl: src.dataUrl, mime: m.mimeOfDataUrl(src.dataUrl) || 'audio/webm' };
    }
    if (src.type === 'file') {
      const path = str(src.filePath);
      if (!path) return null;
      const name = str(src.name) || lastComponent(path);
      const ext = (str(src.ext) || m.extOfName(path)).toLowerCase();
      if (!(await withinLimit(src, path, name))) return null;
      const swap = C.imageSwap;
      if (swap && typeof swap.isImageExt === 'function' && swap.isImageExt(ext)) {
        const url = str(await api().readFileAsDataUrl(path));
        if (!url) return null;
        return { kind: 'image', label: name, dataUrl: url, mime: m.mimeOfDataUrl(url) || 'image/png' };
      }
      const icon = src.el && src.el.querySelector('.file-icon-image img');
      const iconUrl = icon && str(icon.getAttribute('src')).startsWith('data:') ? icon.getAttribute('src') : '';
      return fileCopy(path, name, ext, m.mimeForName(path), { fileData: await readBase64(path), iconUrl });
    }
    if (src.type === 'pdf') {
      const path = str(src.editedPath) || str(src.filePath);
      if (!path) return null;
      const name = str(src.fileName) || 'document.pdf';
      if (!(await withinLimit(src, path, name))) return null;
      return fileCopy(path, name, '.pdf', 'application/pdf', { label: str(src.fileName) || 'PDF', fileData: await readBase64(path) });
    }
    return null;
  }

  // Puts a copy into the first tile not yet holding one (or a new one at the end).
  function place(inst, copy) {
    let tile = inst.tiles.find((t) => !t.ingested);
    if (!tile) {
      tile = normalizeTile({ kind: 'text' });
      inst.tiles.push(tile);
    }
    tile.kind = KINDS.includes(copy.kind) ? copy.kind : 'text';
    if (copy.label) tile.label = copy.label;
    ['dataUrl', 'mime', 'mediaFile', 'fileData', 'fileName', 'fileExt', 'filePath', 'iconUrl', 'targetItemId', 'sectionId'].forEach((k) => { tile[k] = ''; });
    if (tile.kind === 'text') tile.text = str(copy.text);
    else if (tile.kind === 'file') {
      tile.fileData = str(copy.fileData);
      tile.fileName = str(copy.fileName);
      tile.fileExt = media().safeExt(copy.fileExt) || '.bin';
      tile.mime = str(copy.mime);
      tile.filePath = str(copy.filePath);
      tile.iconUrl = str(copy.iconUrl);
      tile.mediaFile = tile.id + tile.fileExt;
    } else {
      tile.dataUrl = str(copy.dataUrl);
      tile.mime = str(copy.mime);
      tile.mediaFile = tile.id + media().extForMime(tile.mime, tile.kind);
    }
    tile.ingested = true;
    inst.dropPanel(tile);
  }

  function regurgitate(inst, src) {
    const cp = C.cpoop && C.cpoop.getInstance(src);
    if (!cp) return false;
    const copies = cp.items.filter((e) => (e.kind === 'text') || (e.kind === 'file' ? e.fileData : e.dataUrl));
    if (!copies.length) return true;
    const before = clone(inst.tiles);
    copies.forEach((e) => place(inst, e));
    pushUndo({ type: 'centipedeIngest', itemId: inst.item.id, srcId: src.id, before, after: clone(inst.tiles) });
    toast(`Regurgitated ${copies.length} item${copies.length > 1 ? 's' : ''} from a cpoop`);
    return true;
  }

  async function ingest(inst, src) {
    inst.reading.add(src.id);
    try {
      if (src.type === 'cpoop') {
        if (regurgitate(inst, src)) inst.eaten.add(src.id);
      } else {
        const copy = await readCopy(src);
        if (!copy || !inst.alive()) return;
        const before = clone(inst.tiles);
        place(inst, copy);
        inst.eaten.add(src.id);
        pushUndo({ type: 'centipedeIngest', itemId: inst.item.id, srcId: src.id, before, after: clone(inst.tiles) });
      }
      markDirty();
      inst.changed();
      refreshInspectorOf(inst);
    } catch (err) {
      console.warn(`Vantrel: the centipede could not copy ${src.id}`, err);
    } finally {
      inst.reading.delete(src.id);
    }
  }

  function overlaps(a, b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  }

  function scanGrazing(inst) {
    if (!inst.graze) return;
    const item = inst.item;
    const s = inst.scale;
    const rects = inst.tiles.map((t) => inst.viewOf(t).rect).filter(Boolean)
      .map((r) => ({ x: item.x + r.left * s, y: item.y + r.top * s, w: r.width * s, h: r.height * s }));
    if (!rects.length) return;
    C.state.selectableItems.forEach((src) => {
      if (src === item || !INGESTIBLE.includes(src.type) || inst.eaten.has(src.id) || inst.reading.has(src.id)) return;
      const box = { x: src.x, y: src.y, w: src.w, h: src.h };
      if (rects.some((r) => overlaps(r, box))) ingest(inst, src);
    });
  }

  function periodic(inst) {
    refreshBadges(inst);
    syncContent(inst);
    scanAdjacency(inst);
    scanGrazing(inst);
  }

  // ---------------------------------------------------------------------------------------
  // Mutators

  function instanceOf(item) {
    const own = C._centipede;
    return own && typeof own.getInstance === 'function' ? own.getInstance(item) : null;
  }

  function mutate(item, change) {
    const inst = instanceOf(item);
    if (!inst) return null;
    const result = change(inst);
    markDirty();
    inst.changed();
    return result;
  }

  const tileAt = (inst, index) => inst.tiles[Number(index)] || null;

  C.centipedeMenu = {
    getInstance: instanceOf,
    addTile: (item, kind, opts) => mutate(item, (inst) => {
      const o = opts && typeof opts === 'object' ? opts : {};
      const k = KINDS.includes(kind) ? kind : 'text';
      const tile = normalizeTile(Object.assign({}, o, { kind: k, label: typeof o.label === 'string' ? o.label : defaultLabel(k), expanded: false }));
      if (MEDIA_KINDS.includes(k) && tile.dataUrl && !tile.mediaFile) tile.mediaFile = tile.id + media().extForMime(tile.mime, k);
      inst.tiles.push(tile);
      return tile;
    }),
    removeTile: (item, index) => mutate(item, (inst) => {
      const tile = tileAt(inst, index);
      if (!tile) return;
      inst.tiles.splice(Number(index), 1);
      inst.dropPanel(tile);
    }),
    setTileKind: (item, index, kind) => mutate(item, (inst) => {
      const tile = tileAt(inst, index);
      if (!tile || !KINDS.includes(kind)) return;
      if (!tile.label) tile.label = defaultLabel(kind);
      tile.kind = kind;
      inst.dropPanel(tile);
    }),
    setTileLabel: (item, index, label) => mutate(item, (inst) => {
      const tile = tileAt(inst, index);
      if (tile) tile.label = str(label);
    }),
    setTileText: (item, index, text) => mutate(item, (inst) => {
      const tile = tileAt(inst, index);
      if (!tile) return;
      tile.text = str(text);
      inst.dropPanel(tile);
    }),
    setTileMedia: (item, index, dataUrl, mime) => mutate(item, (inst) => {
      const tile = tileAt(inst, index);
      if (!tile) return;
      tile.dataUrl = str(dataUrl);
      tile.mime = str(mime) || media().mimeOfDataUrl(dataUrl);
      tile.mediaFile = tile.id + media().extForMime(tile.mime, tile.kind);
      inst.dropPanel(tile);
    }),
    setTileSection: (item, index, targetItemId, sectionId) => mutate(item, (inst) => {
      const tile = tileAt(inst, index);
      if (!tile) return;
      tile.kind = 'section';
      tile.targetItemId = str(targetItemId);
      tile.sectionId = str(sectionId);
      inst.dropPanel(tile);
    }),
    toggleDemo: (item, on) => mutate(item, (inst) => { inst.demo = on === undefined ? !inst.demo : Boolean(on); }),
    toggleGraze: (item, on) => mutate(item, (inst) => { inst.graze = on === undefined ? !inst.graze : Boolean(on); }),
    refreshInspector: () => { if (fn('refreshInfoWindow')) C.refreshInfoWindow(); },
  };

  // ---------------------------------------------------------------------------------------
  // Inspector

  function row(label, control) {
    const r = el('div', 'ts-row');
    r.appendChild(el('label', 'ts-label', label));
    if (control) r.appendChild(control);
    return r;
  }

  function check(label, on, change, hint) {
    const wrap = el('div', 'cp-insp-check');
    const box = el('input');
    box.type = 'checkbox';
    box.checked = on;
    box.addEventListener('change', () => change(box.checked));
    const lab = el('label', 'ts-label');
    lab.appendChild(box);
    lab.appendChild(doc.createTextNode(` ${label}`));
    wrap.appendChild(lab);
    wrap.appendChild(el('div', 'cp-insp-hint', hint));
    return wrap;
  }

  function button(label, action, cls) {
    const b = el('button', cls || 'iw-action-btn', label);
    b.type = 'button';
    b.addEventListener('click', action);
    return b;
  }

  function select(options, value, change) {
    const s = el('select', 'ts-title-input');
    options.forEach(([v, label]) => {
      const o = el('option', '', label);
      o.value = v;
      s.appendChild(o);
    });
    s.value = value;
    s.addEventListener('change', () => change(s.value));
    return s;
  }

  function pickMedia(item, index, kind) {
    const input = el('input');
    input.type = 'file';
    input.accept = kind === 'image' ? 'image/*' : (kind === 'video' ? 'video/*' : 'audio/*');
    input.addEventListener('change', () => {
      const file = input.files && input.files[0];
      if (!file) return;
      const reader = new global.FileReader();
      reader.onload = () => {
        C.centipedeMenu.setTileMedia(item, index, str(reader.result), file.type);
        rerender();
      };
      reader.readAsDataURL(file);
    });
    input.click();
  }

  let rerender = () => {};

  function tileCard(item, inst, tile, index, again) {
    const M = C.centipedeMenu;
    const card = el('div', 'cp-insp-card');
    const head = el('div', 'iw-action-row');
    head.appendChild(el('span', 'ts-label', `Tile ${index + 1}`));
    head.appendChild(button('Remove', () => { M.removeTile(item, index); again(); }));
    card.appendChild(head);
    const label = el('input', 'ts-title-input');
    label.type = 'text';
    label.value = tile.label;
    label.addEventListener('input', () => M.setTileLabel(item, index, label.value));
    card.appendChild(row('Label', label));
    card.appendChild(row('Kind', select(KINDS.map((k) => [k, k]), tile.kind, (k) => { M.setTileKind(item, index, k); again(); })));
    if (tile.kind === 'text') {
      const text = el('textarea', 'ts-title-input');
      text.value = tile.text;
      text.addEventListener('input', () => M.setTileText(item, index, text.value));
      card.appendChild(row('Text', text));
    } else if (MEDIA_KINDS.includes(tile.kind)) {
      const set = Boolean(tile.dataUrl);
      card.appendChild(row(set ? 'Media set' : 'Media', button(set ? 'Replace...' : 'Choose...', () => pickMedia(item, index, tile.kind))));
    } else if (tile.kind === 'file') {
      card.appendChild(row('File', el('span', 'cp-insp-value', tile.fileName || '(none yet)')));
      card.appendChild(el('div', 'cp-insp-hint', 'Drag the menu over a file on the page to capture a copy here.'));
    } else if (tile.kind === 'section') {
      const boxes = C.state.selectableItems.filter((it) => it !== item && it.type !== 'centipede' && fn('getInspector') && C.getInspector(it.type));
      const options = [['', '(choose box)']].concat(boxes.map((it) => [it.id, `${it.title || it.type} [${it.type}]`]));
      card.appendChild(row('Box', select(options, tile.targetItemId, (id) => { M.setTileSection(item, index, id, ''); again(); })));
      const target = sectionTarget(tile);
      if (target && target.type === 'schematic' && Array.isArray(C.schematicSections)) {
        const secs = [['', '(whole inspector)']].concat(C.schematicSections.map((s) => [s.id, s.label]));
        card.appendChild(row('Section', select(secs, tile.sectionId, (sid) => { M.setTileSection(item, index, tile.targetItemId, sid); })));
      }
    }
    return card;
  }

  function buildInspector(ctx, body) {
    const item = ctx && ctx.item;
    const inst = instanceOf(item);
    body.textContent = '';
    if (!inst) {
      body.appendChild(el('div', 'cp-note', 'Centipede menu not ready.'));
      return;
    }
    const again = () => buildInspector(ctx, body);
    rerender = again;
    const M = C.centipedeMenu;
    body.appendChild(check('Ingest files on contact', inst.graze, (on) => M.toggleGraze(item, on),
      'Drag the whole menu across the page: images, audio, file icons and PDFs it passes over are copied into tiles (originals untouched).'));
    body.appendChild(check('Value-fusion demo', inst.demo, (on) => M.toggleDemo(item, on),
      'Drag the head knob to fold the chain. When two text tiles fold next to each other, a fusion chip shows their sum (or text).'));
    const add = el('div', 'iw-action-row');
    add.appendChild(el('span', 'ts-label', 'Add tile'));
    KINDS.forEach((k) => add.appendChild(button(DEFAULT_LABEL[k], () => { M.addTile(item, k); again(); })));
    body.appendChild(add);
    inst.tiles.forEach((tile, i) => body.appendChild(tileCard(item, inst, tile, i, again)));
  }

  if (fn('registerInspector')) C.registerInspector('centipede', { buildBody: buildInspector });

  C.centipedeTiles = {
    KINDS, INGESTIBLE, PANEL_WIDTH, normalizeTile, defaultLabel, badgeFor, fusionOf, adjacentPairs, hasContent,
    digestCopy, serializeTile, loadTile, buildPanel, stopMedia, measure, periodic, extractFusion, readCopy,
    place, isPlainNumber,
  };
})(window.Vantrel, window);
