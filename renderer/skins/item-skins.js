/*
 * Skins: the art catalogue of four kinds (frames, fills, chassis, backgrounds) scanned from
 * the art roots, the item frames (the item's own ::after, over its content and edge) and fills
 * (the item's own background picture; a layer beneath its content when see-through) with their
 * per-type choices
 * (frame-skins.json, fill-skins.json in the data folder), the page chassis plate and the
 * pickers. Registers C.frameSkins, C.fillSkins, C.framePicker, C.fillPicker, C.chassisSkins,
 * C.backgroundPicker and the undo record type "itemSkin". Needs core.js, core-items.js,
 * core-undo.js, core-art.js (C.artRoots) and the bridge (C.api).
 *
 * A picture is read through the bridge as a data URL, once per file, and checked; it reaches
 * CSS only as that data URL or, in an item skin's rule, as a blob: URL of the same bytes. One
 * stylesheet rule per skin, which every skinned element names by class (a frame's class is
 * "fr-" and its key). An id from a page or an item is only looked up in the scanned catalogue,
 * never turned into a path.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const KINDS = ['frames', 'fills', 'chassis', 'backgrounds'];
  const PICTURE_TYPES = {
    png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', webp: 'image/webp', gif: 'image/gif',
  };
  const SAFE_DATA_URL = /^data:image\/[a-z0-9.+-]+;base64,[A-Za-z0-9+/=]+$/;
  const NONE = '__none__';
  const CUSTOM = 'custom';
  const FRAME_FILE = 'frame-skins.json';
  const FILL_FILE = 'fill-skins.json';
  const FRAME_DEFAULT_SLICE = 16;
  const LIMITS = { slice: [1, 256], scale: [0.125, 8], opacity: [0, 1] };

  const CATEGORIES = Object.freeze([
    { id: CUSTOM, label: 'Custom' },
    { id: 'wood', label: 'Wood' },
    { id: 'metal', label: 'Metal' },
    { id: 'simple', label: 'Simple' },
    { id: 'ornate', label: 'Ornate' },
    { id: 'photo', label: 'Photo' },
  ].map((c) => Object.freeze(c)));

  // ---------------------------------------------------------------------------------------
  // Side files

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

  function numberIn(value, limits, fallback, whole) {
    const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
    if (!Number.isFinite(n)) return fallback;
    return clamp(whole ? Math.round(n) : n, limits[0], limits[1]);
  }

  // The look of one picture from its parsed side file (anything else: the defaults).
  function normalizeSide(kind, raw) {
    const side = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
    return {
      slice: numberIn(side.slice, LIMITS.slice, FRAME_DEFAULT_SLICE, true),
      fill: side.fill === true,
      outset: side.outset === true,
      scale: numberIn(side.scale, LIMITS.scale, 1, false),
      opacity: numberIn(side.opacity, LIMITS.opacity, 1, false),
      tile: kind === 'fills' || kind === 'chassis' ? side.tile !== false : side.tile === true,
    };
  }

  // ---------------------------------------------------------------------------------------
  // Bridge

  function api() {
    return C.api || null;
  }

  // The art scan reads through the bridge's asynchronous members where it has them, so the
  // page keeps drawing while a first item waits for the catalogue.
  async function listDir(dir) {
    const a = api();
    if (!a) return [];
    try {
      let entries;
      if (typeof a.readDir === 'function') entries = await a.readDir(dir);
      else if (typeof a.readDirSync === 'function') entries = a.readDirSync(dir);
      return (Array.isArray(entries) ? entries : []).filter((e) => e && typeof e.name === 'string')
        .map((e) => ({ name: e.name, isDir: Boolean(e.isDir || e.isDirectory) }));
    } catch (err) {
      return [];
    }
  }

  // The file's text, or null when it is missing or cannot be read. `listed`: the file was
  // just seen in its folder's listing, so it is read without asking whether it is there.
  async function readText(path, listed) {
    const a = api();
    if (!a) return null;
    try {
      let text;
      if (typeof a.readFileAsync === 'function') text = await a.readFileAsync(path);
      else if (typeof a.readFile === 'function') {
        if (!listed && typeof a.fileExists === 'function' && !(await a.fileExists(path))) return null;
        text = await a.readFile(path, 'utf8');
      }
      return typeof text === 'string' ? text : null;
    } catch (err) {
      return null;
    }
  }

  async function writeText(path, text) {
    const a = api();
    if (!a || typeof a.writeFile !== 'function') throw new Error('no file bridge');
    await a.writeFile(path, text, 'utf8');
  }

  function mimeOf(name) {
    const ext = extOf(name);
    return Object.prototype.hasOwnProperty.call(PICTURE_TYPES, ext) ? PICTURE_TYPES[ext] : '';
  }

  // Data URLs by file path, read once each until a forced rescan.
  const dataUrls = new Map();

  function readDataUrl(path, name) {
    if (dataUrls.has(path)) return dataUrls.get(path);
    const pending = (async () => {
      const a = api();
      if (!a) return '';
      let url = '';
      try {
        if (typeof a.readFileAsync === 'function') url = `data:${mimeOf(name)};base64,${await a.readFileAsync(path, 'base64')}`;
        else if (typeof a.readFileAsDataUrl === 'function') url = await a.readFileAsDataUrl(path);
        else if (typeof a.readFileBase64 === 'function') url = `data:${mimeOf(name)};base64,${await a.readFileBase64(path)}`;
      } catch (err) {
        console.warn(`Vantrel: skin picture ${path} could not be read`, err);
        url = '';
      }
      return typeof url === 'string' && SAFE_DATA_URL.test(url) ? url : '';
    })();
    dataUrls.set(path, pending);
    return pending;
  }

  // ---------------------------------------------------------------------------------------
  // Catalogue

  function extOf(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  }

  const baseOf = (name) => name.slice(0, name.lastIndexOf('.'));
  const visibleName = (name) => name !== '' && name[0] !== '.' && !/[\\/\0]/.test(name);
  const labelOf = (base) => base.replace(/[_-]+/g, ' ').replace(/\s+/g, ' ').trim() || base;

  // The pictures of one folder as skins of one category, their side files read.
  async function scanFolder(kind, dir, category, entries, rel) {
    const names = new Set(entries.map((e) => e.name));
    const out = [];
    for (const e of entries) {
      if (e.isDir || !visibleName(e.name) || !mimeOf(e.name) || baseOf(e.name) === '') continue;
      const base = baseOf(e.name);
      let side = null;
      if (names.has(`${base}.json`)) {
        const text = await readText(C.joinPath(dir, `${base}.json`), true);
        try {
          side = text ? JSON.parse(text) : null;
        } catch (err) {
          side = null;
        }
      }
      out.push(Object.assign({
        id: `${category}/${base}`,
        kind,
        category,
        name: base,
        label: labelOf(base),
        file: e.name,
        path: C.joinPath(dir, e.name),
        rel: rel ? `${kind}/${rel}/${e.name}` : `${kind}/${e.name}`,
        url: '',
        tileUrl: '',
      }, normalizeSide(kind, side)));
    }
    return out;
  }

  async function scanRoot(kind, dir) {
    const entries = await listDir(dir);
    const list = await scanFolder(kind, dir, CUSTOM, entries, '');
    for (const e of entries) {
      if (!e.isDir || !visibleName(e.name) || e.name === CUSTOM) continue;
      const sub = C.joinPath(dir, e.name);
      list.push(...(await scanFolder(kind, sub, e.name, await listDir(sub), e.name)));
    }
    return list;
  }

  const catalogues = new Map(); // kind -> { list, byId }
  const scans = new Map(); // kind -> promise of the catalogue

  function scanKind(kind, force) {
    if (KINDS.indexOf(kind) < 0) return Promise.resolve({ list: [], byId: new Map() });
    if (!force && scans.has(kind)) return scans.get(kind);
    const pending = (async () => {
      const roots = C.artRoots && typeof C.artRoots.dirs === 'function' ? C.artRoots.dirs(kind) : [];
      const lists = [];
      for (const dir of roots) lists.push(await scanRoot(kind, dir));
      const merged = C.artRoots.mergeById(lists);
      merged.sort((a, b) => (a.category === b.category ? a.name.localeCompare(b.name) : a.category.localeCompare(b.category)));
      const previous = catalogues.get(kind);
      const catalogue = { list: merged, byId: new Map(merged.map((s) => [s.id, s])) };
      // A skin keeps its stylesheet key across rescans.
      if (previous) merged.forEach((s) => { const old = previous.byId.get(s.id); if (old) s.key = old.key; });
      catalogues.set(kind, catalogue);
      return catalogue;
    })();
    scans.set(kind, pending);
    return pending;
  }

  // Only a lookup in the scanned catalogue: an id never names a file.
  function lookup(kind, id) {
    if (typeof id !== 'string' || id === '' || id === NONE) return null;
    const catalogue = catalogues.get(kind);
    return catalogue && catalogue.byId.has(id) ? catalogue.byId.get(id) : null;
  }

  async function rescanKind(kind) {
    const catalogue = catalogues.get(kind);
    if (catalogue) catalogue.list.forEach((s) => dataUrls.delete(s.path));
    const next = await scanKind(kind, true);
    next.list.forEach((s) => { if (rules.has(s.key)) loadRule(s); });
    return next;
  }

  // ---------------------------------------------------------------------------------------
  // One stylesheet rule per skin

  const rules = new Map(); // key -> CSSStyleRule index holder
  let sheetEl = null;
  let keySeq = 0;

  function sheet() {
    if (!sheetEl || !sheetEl.parentNode) {
      sheetEl = doc.createElement('style');
      sheetEl.id = 'item-skin-rules';
      doc.head.appendChild(sheetEl);
      rules.clear();
    }
    return sheetEl.sheet;
  }

  function keyOf(skin) {
    if (!skin.key) {
      keySeq += 1;
      skin.key = `sk${keySeq}`;
    }
    return skin.key;
  }

  // The pixel size of a PNG from its header, else null.
  function pngSize(url) {
    try {
      const comma = url.indexOf(',');
      const head = global.atob(url.slice(comma + 1, comma + 1 + 32));
      if (head.slice(1, 4) !== 'PNG') return null;
      const at = (i) => ((head.charCodeAt(i) << 24) | (head.charCodeAt(i + 1) << 16) | (head.charCodeAt(i + 2) << 8) | head.charCodeAt(i + 3)) >>> 0;
      const w = at(16);
      const h = at(20);
      return w > 0 && h > 0 ? { w, h } : null;
    } catch (err) {
      return null;
    }
  }

  // An item's frame is drawn by its own ::after, so a framed item costs no extra element.
  const frameClass = (key) => `fr-${key}`;
  const FRAME_BOX = "content: ''; position: absolute; z-index: 20; pointer-events: none; box-sizing: border-box; border-style: solid; border-color: transparent; border-image-repeat: stretch;";

  const see = (skin) => (skin.opacity < 1 ? ` opacity: ${skin.opacity};` : '');

  function ruleText(skin, url, size) {
    const key = skin.key;
    if (skin.kind === 'frames') {
      // The width is written out rather than read from --fs-slice: styles without var() are
      // shared between the elements that match them.
      const width = `${Math.round(skin.slice * skin.scale * 100) / 100}px`;
      const inset = skin.outset ? `-${width}` : '0';
      return `.has-frame.${frameClass(key)}::after { ${FRAME_BOX} border-width: ${width}; inset: ${inset}; border-image-source: url("${url}"); border-image-slice: ${skin.slice}${skin.fill ? ' fill' : ''};${see(skin)} }`;
    }
    const repeat = skin.tile ? 'repeat' : 'no-repeat';
    const bgSize = !skin.tile ? 'cover' : size ? `${size.w * skin.scale}px ${size.h * skin.scale}px` : 'auto';
    if (fillOnLayer(skin)) {
      return `.fill-skin.${key} { background-image: url("${url}"); background-repeat: ${repeat}; background-size: ${bgSize};${see(skin)} }`;
    }
    // An opaque fill is the item's own background picture, over its colour and inside its
    // border, where a layer at the back of the item would lie: no extra element to draw.
    const place = 'background-position: 0 0 !important; background-origin: padding-box !important; background-clip: padding-box !important;';
    return `.has-fill.${key} { background-image: url("${url}") !important; background-repeat: ${repeat} !important; background-size: ${bgSize} !important; ${place} }`;
  }

  // A see-through fill needs a layer of its own: a background picture has no opacity.
  const fillOnLayer = (skin) => skin.opacity < 1;

  function putRule(key, text) {
    const s = sheet();
    if (!s) return;
    const existing = rules.get(key);
    if (existing) {
      const at = Array.prototype.indexOf.call(s.cssRules, existing);
      if (at >= 0) s.deleteRule(at);
    }
    try {
      const at = s.insertRule(text, s.cssRules.length);
      rules.set(key, s.cssRules[at]);
    } catch (err) {
      console.warn('Vantrel: skin rule refused', err);
    }
  }

  // Makes sure the skin's class paints its picture (once the picture is read).
  function loadRule(skin) {
    const key = keyOf(skin);
    if (!rules.has(key)) rules.set(key, null);
    ensureUrl(skin).then((url) => {
      if (!url) return;
      const before = ruleUrls.get(key);
      const painted = ruleUrl(key, url);
      putRule(key, ruleText(skin, painted, pngSize(url)));
      if (before && before.url !== painted) global.URL.revokeObjectURL(before.url);
    });
    return key;
  }

  // The address a rule paints its picture from: a blob: URL minted here from the picture's own
  // checked bytes, never a path. Every element a rule matches resolves its url() again, and a
  // data URL of a few kilobytes costs each framed or filled item more than its own styling.
  const ruleUrls = new Map(); // key -> { data, url }
  function ruleUrl(key, dataUrl) {
    const held = ruleUrls.get(key);
    if (held && held.data === dataUrl) return held.url;
    const U = global.URL;
    if (!U || typeof U.createObjectURL !== 'function' || typeof global.Blob !== 'function') return dataUrl;
    const comma = dataUrl.indexOf(',');
    const mime = dataUrl.slice('data:'.length, dataUrl.indexOf(';'));
    let bytes;
    try {
      const text = global.atob(dataUrl.slice(comma + 1));
      bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
    } catch (err) {
      return dataUrl;
    }
    const url = U.createObjectURL(new global.Blob([bytes], { type: mime }));
    ruleUrls.set(key, { data: dataUrl, url });
    return url;
  }

  async function ensureUrl(skin) {
    if (!skin) return '';
    if (skin.url) return skin.url;
    if (!skin.path) return '';
    const url = await readDataUrl(skin.path, skin.file);
    skin.url = url;
    skin.tileUrl = url;
    return url;
  }

  // ---------------------------------------------------------------------------------------
  // Per-type choices

  // file: the file name; version: its version; data: { types } once read.
  function choiceStore(file, version) {
    const store = { file, version, types: null, loading: null };
    store.load = () => {
      if (store.types) return Promise.resolve(store.types);
      if (!store.loading) {
        store.loading = (async () => {
          const types = Object.create(null);
          const base = C.state.vantrelPath;
          const text = base ? await readText(C.joinPath(base, file)) : null;
          let parsed = null;
          try {
            parsed = text ? JSON.parse(text) : null;
          } catch (err) {
            console.warn(`Vantrel: ${file} does not parse; the skins fall back to none`);
          }
          const given = parsed && typeof parsed === 'object' && parsed.types && typeof parsed.types === 'object' ? parsed.types : {};
          // Each type's choice stands or falls on its own.
          Object.keys(given).forEach((type) => {
            if (typeof given[type] === 'string' && given[type].length <= 512) types[type] = given[type];
          });
          if (base) store.types = types;
          store.loading = null;
          return types;
        })();
      }
      return store.loading;
    };
    store.get = (type) => (store.types && typeof type === 'string' && Object.prototype.hasOwnProperty.call(store.types, type) ? store.types[type] : '');
    store.set = async (type, id) => {
      const types = await store.load();
      if (typeof id === 'string') types[type] = id;
      else delete types[type];
      store.types = types;
      const base = C.state.vantrelPath;
      if (!base) throw new Error('no data folder');
      const sorted = {};
      Object.keys(types).sort().forEach((k) => { sorted[k] = types[k]; });
      await writeText(C.joinPath(base, file), `${JSON.stringify({ version: store.version, types: sorted }, null, 2)}\n`);
    };
    return store;
  }

  // ---------------------------------------------------------------------------------------
  // Item frames and fills

  // The fill layer and the rule keys of each host, so a repaint finds them without a query.
  const layers = new WeakMap();

  // A layer of the given class kept as a direct child of host.
  function heldOf(host) {
    let held = layers.get(host);
    if (!held) {
      held = {};
      layers.set(host, held);
    }
    return held;
  }

  function layerOf(host, cls, first) {
    const held = heldOf(host);
    let el = held[cls];
    if (!el || el.parentNode !== host) {
      el = host.querySelector(`:scope > .${cls}`);
      if (!el) {
        el = doc.createElement('div');
        el.className = cls;
        el.setAttribute('aria-hidden', 'true');
        if (first) host.insertBefore(el, host.firstChild);
        else host.appendChild(el);
      }
      held[cls] = el;
    }
    return el;
  }

  // Removes the layer; hosts never painted (no layer held, no mark class) cost no query.
  function dropLayer(host, cls, marked) {
    const held = layers.get(host);
    if (held && held[cls]) {
      if (held[cls].parentNode === host) held[cls].remove();
      delete held[cls];
      return;
    }
    if (!marked) return;
    const el = host.querySelector(`:scope > .${cls}`);
    if (el) el.remove();
  }

  function setSlice(el, value) {
    if (value === null) {
      if (el.style.getPropertyValue('--fs-slice') !== '') el.style.removeProperty('--fs-slice');
    } else if (el.style.getPropertyValue('--fs-slice') !== value) {
      el.style.setProperty('--fs-slice', value);
    }
  }

  // The skin id an item shows: its own override, else its type's choice; '' is none.
  function chosenId(store, field, type, item) {
    if (item && typeof item[field] === 'string') return item[field] === NONE ? '' : item[field];
    return store.get(type);
  }

  // Becomes true once both catalogues and choices are in; until then every apply asks for
  // one repaint of all items when they are.
  let readyState = null;
  function whenReady() {
    if (!readyState) {
      const state = { done: false };
      const forget = () => { if (readyState === state) readyState = null; };
      readyState = state;
      state.promise = Promise.all([scanKind('frames'), scanKind('fills'), frameChoices.load(), fillChoices.load()])
        .then(() => {
          // Without a data folder yet the choices are asked again at the next apply.
          state.done = Boolean(frameChoices.types && fillChoices.types);
          if (state.done && readyState === state) refreshItems();
          else if (!state.done) forget();
        }, (err) => {
          console.error('Vantrel: skins could not be scanned', err);
          forget();
        });
    }
    return readyState.promise;
  }
  const isReady = () => Boolean(readyState && readyState.done);

  function refreshItems() {
    C.state.selectableItems.forEach((item) => {
      if (!item.el) return;
      try {
        applyFrame(item.el, item.type, item);
        applyFill(item.el, item.type, item);
      } catch (err) {
        console.error('Vantrel: item skin failed', err);
      }
    });
  }

  // A page of many skinned items opens as fast as a plain one: while it loads, the skins of
  // its items wait; once it is in, the items in and near the visible part of the page get them
  // before the first drawing and the rest follow in small batches when the page is idle.
  const waiting = new Map(); // wrapper -> {type, item}
  let drainScheduled = false;
  const BATCH_BUDGET_MS = 8;

  // The view is measured once per load, at its first item, while the page is still nearly
  // empty; later layouts then already hold the skins of the visible items.
  // An item is placed once per load: each of its applies (frame, fill, and again once its
  // saved fields are read) finds it in one of the two sets without reading its geometry again.
  let loadView;
  const shownWhileLoading = new Set();
  function deferWhileLoading(wrapper, type, item) {
    if (!C.state.isLoading || !item || item.el !== wrapper) return false;
    if (waiting.has(wrapper)) return true;
    if (shownWhileLoading.has(wrapper)) return false;
    if (loadView === undefined) loadView = viewRect();
    if (!loadView || inView(placeWhileLoading(wrapper), loadView)) {
      shownWhileLoading.add(wrapper);
      return false;
    }
    waiting.set(wrapper, { type, item });
    return true;
  }

  function applyWaiting(wrapper, entry) {
    waiting.delete(wrapper);
    if (!wrapper.isConnected || entry.item.el !== wrapper) return;
    try {
      applyFrame(wrapper, entry.type, entry.item);
      applyFill(wrapper, entry.type, entry.item);
    } catch (err) {
      console.error('Vantrel: item skin failed', err);
    }
  }

  // The visible part of the page in page coordinates with a small margin, or null when its
  // size is unknown (every waiting item is then painted at once). Read from what the camera
  // and the scroll events last saw, so that measuring it never forces a layout mid-load.
  const seenScroll = { left: 0, top: 0 };
  function noteScroll() {
    const s = C.dom.canvasScroll;
    if (!s) return;
    seenScroll.left = s.scrollLeft;
    seenScroll.top = s.scrollTop;
  }
  if (C.dom.canvasScroll) C.dom.canvasScroll.addEventListener('scroll', noteScroll, { passive: true });

  function viewRect() {
    const z = C.state.zoom || 1;
    const vw = C.state.viewportWidth || global.innerWidth || 0;
    const vh = C.state.viewportHeight || global.innerHeight || 0;
    if (!vw || !vh) return null;
    const w = vw / z;
    const h = vh / z;
    const m = frameReach();
    return { x: seenScroll.left / z - m, y: seenScroll.top / z - m, w: w + 2 * m, h: h + 2 * m };
  }

  // How far outside its box the widest outset frame of the catalogue draws, in page pixels: an
  // item that far out of the view still shows its frame in it.
  function frameReach() {
    const catalogue = catalogues.get('frames');
    if (!catalogue) return 0;
    if (catalogue.reach === undefined) {
      catalogue.reach = catalogue.list.reduce((m, s) => (s.outset ? Math.max(m, Math.ceil(s.slice * s.scale)) : m), 0);
    }
    return catalogue.reach;
  }

  // An item's box while its page loads, from its wrapper: nothing is lifted then, and the
  // wrapper's own numbers cost less to read than the item's place.
  function placeWhileLoading(wrapper) {
    const st = wrapper.style;
    return { x: parseFloat(st.left), y: parseFloat(st.top), w: parseFloat(st.width), h: parseFloat(st.height) };
  }

  function inView(item, r) {
    const x = Number(item.x) || 0;
    const y = Number(item.y) || 0;
    return x < r.x + r.w && x + (Number(item.w) || 0) > r.x && y < r.y + r.h && y + (Number(item.h) || 0) > r.y;
  }

  function scheduleDrain() {
    if (drainScheduled || !waiting.size) return;
    drainScheduled = true;
    const run = (deadline) => {
      drainScheduled = false;
      const start = Date.now();
      const left = () => (deadline && typeof deadline.timeRemaining === 'function'
        ? deadline.timeRemaining() > 1 : Date.now() - start < BATCH_BUDGET_MS);
      for (const [wrapper, entry] of waiting) {
        applyWaiting(wrapper, entry);
        if (!left()) break;
      }
      scheduleDrain();
    };
    if (typeof global.requestIdleCallback === 'function') global.requestIdleCallback(run, { timeout: 100 });
    else global.setTimeout(run, 0);
  }

  function paintLoadedPage() {
    const measured = loadView;
    loadView = undefined;
    shownWhileLoading.clear();
    if (!waiting.size) return;
    noteScroll(); // the load has just laid the page out: reading the scroll costs nothing now
    const r = viewRect();
    // The waiting items were placed out of view; only a view that moved meanwhile (a page
    // that opens at its saved place) can have brought some of them in.
    const moved = !r || !measured || ['x', 'y', 'w', 'h'].some((k) => r[k] !== measured[k]);
    if (moved) {
      for (const [wrapper, entry] of waiting) {
        if (!r || inView(entry.item, r)) applyWaiting(wrapper, entry);
      }
    }
    // The rest starts once the first drawing of the page is on screen: the frame after it has
    // begun, so the batches' restyling never holds that drawing back.
    if (typeof global.requestAnimationFrame === 'function') {
      const raf = global.requestAnimationFrame.bind(global);
      raf(() => raf(() => global.setTimeout(scheduleDrain, 0)));
    } else {
      scheduleDrain();
    }
  }
  doc.addEventListener('vantrel:pageloaded', paintLoadedPage);
  C.wrap('clearPage', (previous) => function clearPage() {
    waiting.clear();
    loadView = undefined;
    shownWhileLoading.clear();
    return previous.apply(this, arguments);
  });

  const frameChoices = choiceStore(FRAME_FILE, 1);
  const fillChoices = choiceStore(FILL_FILE, 2);

  function clearFrame(wrapper) {
    const list = wrapper.classList;
    const marked = list.contains('has-frame');
    if (marked) list.remove('has-frame');
    if (list.contains('has-frame-outset')) list.remove('has-frame-outset');
    setSlice(wrapper, null);
    if (marked || layers.has(wrapper)) setFrameKey(wrapper, '', marked);
  }

  // The host names its frame's rule by class, like its fill's; a copy drawn elsewhere may
  // carry a frame class this page did not give it.
  const FRAME_KEY = /^fr-sk\d+$/;
  // Classes to add go to `adds` when given, so a caller can add them in one change.
  function setFrameKey(host, key, marked, adds) {
    const held = heldOf(host);
    const fresh = held.frameKey === undefined;
    if (held.frameKey === key) return;
    const list = host.classList;
    if (held.frameKey) list.remove(frameClass(held.frameKey));
    else if (fresh && marked) Array.from(list).forEach((c) => { if (FRAME_KEY.test(c)) list.remove(c); });
    if (key && adds) adds.push(frameClass(key));
    else if (key) list.add(frameClass(key));
    held.frameKey = key;
  }

  // Every class change restyles the item: a fresh item gets its frame's classes in one.
  function paintFrame(wrapper, skin) {
    const key = rules.has(skin.key) ? skin.key : loadRule(skin);
    const list = wrapper.classList;
    const adds = [];
    const marked = list.contains('has-frame');
    setFrameKey(wrapper, key, marked, adds);
    if (!marked) adds.push('has-frame');
    const outset = list.contains('has-frame-outset');
    if (skin.outset && !outset) adds.push('has-frame-outset');
    else if (!skin.outset && outset) list.remove('has-frame-outset');
    if (adds.length) list.add(...adds);
    setSlice(wrapper, `${Math.round(skin.slice * skin.scale * 100) / 100}px`);
  }

  function applyFrame(wrapper, type, item) {
    if (!wrapper || !wrapper.classList) return;
    if (typeof type === 'string' && type && wrapper.getAttribute('data-frame-type') !== type) wrapper.setAttribute('data-frame-type', type);
    if (!isReady()) {
      whenReady();
      return;
    }
    const tabs = C.windowTabs;
    if (tabs && typeof tabs.suppressesFrame === 'function' && tabs.suppressesFrame(wrapper)) {
      clearFrame(wrapper);
      return;
    }
    const skin = lookup('frames', chosenId(frameChoices, 'frameSkin', type, item));
    if (!skin) clearFrame(wrapper);
    else if (!deferWhileLoading(wrapper, type, item)) paintFrame(wrapper, skin);
  }

  function applyFill(host, type, item) {
    if (!host || !host.classList) return;
    if (!isReady()) {
      whenReady();
      return;
    }
    const skin = lookup('fills', chosenId(fillChoices, 'fillSkin', type, item));
    if (!skin) {
      clearFill(host);
      return;
    }
    if (deferWhileLoading(host, type, item)) return;
    const key = rules.has(skin.key) ? skin.key : loadRule(skin);
    const list = host.classList;
    const marked = list.contains('has-fill');
    const adds = [];
    const fresh = setFillKey(host, key, marked, adds);
    if (fillOnLayer(skin)) {
      const layer = layerOf(host, 'fill-skin', true);
      const cls = `fill-skin ${key}`;
      if (layer.className !== cls) layer.className = cls;
    } else {
      dropFillLayer(host, marked, fresh);
    }
    if (!marked) adds.push('has-fill');
    if (adds.length) list.add(...adds);
  }

  // The host names its fill's rule by class, one at a time. True for a host this page never
  // filled: a copy drawn elsewhere may carry a key and a layer it did not give it. Classes to
  // add go to `adds` when given.
  const SKIN_KEY = /^sk\d+$/;
  function setFillKey(host, key, marked, adds) {
    const held = heldOf(host);
    const fresh = held.fillKey === undefined;
    if (held.fillKey === key) return fresh;
    const list = host.classList;
    if (held.fillKey) list.remove(held.fillKey);
    else if (fresh && marked) Array.from(list).forEach((c) => { if (SKIN_KEY.test(c)) list.remove(c); });
    if (key && adds) adds.push(key);
    else if (key) list.add(key);
    held.fillKey = key;
    return fresh;
  }

  function dropFillLayer(host, marked, fresh) {
    if (heldOf(host)['fill-skin'] || fresh) dropLayer(host, 'fill-skin', marked);
  }

  function clearFill(host) {
    const marked = host.classList.contains('has-fill');
    if (!marked && !layers.has(host)) return; // never filled: nothing to look for
    if (marked) host.classList.remove('has-fill');
    dropFillLayer(host, marked, setFillKey(host, '', marked));
  }

  // ---------------------------------------------------------------------------------------
  // Item overrides (one undo step each)

  const FIELD_APPLY = {
    frameSkin: (item) => applyFrame(item.el, item.type, item),
    fillSkin: (item) => applyFill(item.el, item.type, item),
  };

  function writeField(item, field, value) {
    if (typeof value === 'string') item[field] = value;
    else delete item[field];
    if (item.el) FIELD_APPLY[field](item);
  }

  // value: a skin id, '' or NONE for no skin, undefined or null to inherit the type's choice.
  function setItemSkin(item, field, value) {
    if (!item || !Object.prototype.hasOwnProperty.call(FIELD_APPLY, field)) return false;
    const next = typeof value === 'string' ? value : null;
    const before = typeof item[field] === 'string' ? item[field] : null;
    if (before === next) return false;
    writeField(item, field, next);
    C.pushUndo({ type: 'itemSkin', itemId: item.id, field, before, after: next });
    C.markDirty();
    if (typeof C.refreshInfoWindow === 'function') C.refreshInfoWindow();
    return true;
  }

  function replaySkin(record, value) {
    const item = C.findItemById(record.itemId);
    if (!item || !Object.prototype.hasOwnProperty.call(FIELD_APPLY, record.field)) return;
    writeField(item, record.field, value);
    C.markDirty();
  }

  C.registerUndoType('itemSkin', {
    undo: (record) => replaySkin(record, record.before),
    redo: (record) => replaySkin(record, record.after),
  });

  // ---------------------------------------------------------------------------------------
  // Previews

  // Renders a frame skin on a small box the way a text box shows it.
  function previewInto(host, skin) {
    if (!host) return null;
    host.textContent = '';
    const box = doc.createElement('div');
    box.className = 'frame-skin-preview';
    const text = doc.createElement('span');
    text.className = 'frame-skin-preview-text';
    text.textContent = 'Aa';
    box.appendChild(text);
    host.appendChild(box);
    if (!skin) return box;
    const slice = numberIn(skin.slice, LIMITS.slice, FRAME_DEFAULT_SLICE, true);
    const scale = numberIn(skin.scale, LIMITS.scale, 1, false);
    const layer = doc.createElement('div');
    layer.className = 'frame-skin';
    box.appendChild(layer);
    box.classList.add('has-frame');
    box.classList.toggle('has-frame-outset', skin.outset === true);
    box.style.setProperty('--fs-slice', `${Math.round(slice * scale * 100) / 100}px`);
    layer.style.borderImageSlice = `${slice}${skin.fill === true ? ' fill' : ''}`;
    const paint = (url) => {
      if (typeof url === 'string' && SAFE_DATA_URL.test(url)) layer.style.borderImageSource = `url("${url}")`;
    };
    if (skin.url) paint(skin.url);
    else if (lookup('frames', skin.id)) ensureUrl(lookup('frames', skin.id)).then(paint);
    return box;
  }

  // A tile picture for the fill, chassis and background pickers.
  function tilePreviewInto(host, skin) {
    host.textContent = '';
    const box = doc.createElement('div');
    box.className = 'skin-tile-picture';
    host.appendChild(box);
    ensureUrl(skin).then((url) => {
      if (!url) return;
      box.style.backgroundImage = `url("${url}")`;
      box.style.backgroundSize = skin.kind === 'backgrounds' && !skin.tile ? 'cover' : 'auto';
    });
    return box;
  }

  // ---------------------------------------------------------------------------------------
  // Picker

  let openPickerEl = null;

  function closePicker() {
    if (!openPickerEl) return;
    const el = openPickerEl;
    openPickerEl = null;
    if (el._onKey) doc.removeEventListener('keydown', el._onKey, true);
    el.remove();
  }

  function button(text, cls, onClick) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = cls;
    b.textContent = text;
    b.addEventListener('click', onClick);
    return b;
  }

  /*
   * opts: title, skins, current (id shown as chosen), preview (host, skin), onPick (skin),
   * actions [{label, run}], footer (element). Clicking a tile picks it and closes the picker;
   * Escape and "Close" close it with no choice.
   */
  function showPicker(opts) {
    closePicker();
    const root = doc.createElement('div');
    root.className = `skin-picker skin-picker-${opts.kind}`;
    root.setAttribute('role', 'dialog');
    root.setAttribute('aria-label', opts.title);
    const head = doc.createElement('div');
    head.className = 'skin-picker-title';
    head.textContent = opts.title;
    root.appendChild(head);

    const body = doc.createElement('div');
    body.className = 'skin-picker-body';
    root.appendChild(body);
    if (!opts.skins.length) {
      const empty = doc.createElement('div');
      empty.className = 'skin-picker-empty';
      empty.textContent = 'No pictures found.';
      body.appendChild(empty);
    }
    let category = null;
    let grid = null;
    opts.skins.forEach((skin) => {
      if (skin.category !== category) {
        category = skin.category;
        const cat = doc.createElement('div');
        cat.className = 'skin-picker-cat';
        const known = CATEGORIES.find((c) => c.id === category);
        cat.textContent = known ? known.label : labelOf(category);
        body.appendChild(cat);
        grid = doc.createElement('div');
        grid.className = 'skin-picker-grid';
        body.appendChild(grid);
      }
      const tile = doc.createElement('button');
      tile.type = 'button';
      tile.className = 'skin-tile';
      if (skin.id === opts.current) tile.classList.add('is-current');
      tile.dataset.skinId = skin.id;
      tile.title = skin.id;
      const pic = doc.createElement('div');
      pic.className = 'skin-tile-host';
      tile.appendChild(pic);
      opts.preview(pic, skin);
      const label = doc.createElement('span');
      label.className = 'skin-tile-label';
      label.textContent = skin.label;
      tile.appendChild(label);
      tile.addEventListener('click', () => {
        closePicker();
        opts.onPick(skin);
      });
      grid.appendChild(tile);
    });

    const foot = doc.createElement('div');
    foot.className = 'skin-picker-foot';
    if (opts.footer) foot.appendChild(opts.footer);
    (opts.actions || []).forEach((a) => {
      foot.appendChild(button(a.label, 'skin-picker-btn', () => {
        closePicker();
        a.run();
      }));
    });
    foot.appendChild(button('Close', 'skin-picker-btn skin-picker-close', closePicker));
    root.appendChild(foot);

    // Presses inside stay inside: the page never sees them.
    ['pointerdown', 'mousedown', 'click', 'dblclick', 'wheel', 'contextmenu'].forEach((name) => {
      root.addEventListener(name, (e) => e.stopPropagation());
    });
    root._onKey = (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      closePicker();
    };
    doc.addEventListener('keydown', root._onKey, true);
    doc.body.appendChild(root);
    openPickerEl = root;
    return root;
  }

  // The frame or fill picker of one item.
  function itemPicker(kind, field, store, title) {
    return {
      async open(options) {
        const item = options && options.item;
        if (!item) return null;
        const catalogue = await scanKind(kind);
        await store.load();
        const type = item.type;
        const footer = doc.createElement('label');
        footer.className = 'skin-picker-every';
        const every = doc.createElement('input');
        every.type = 'checkbox';
        every.className = 'skin-picker-every-box';
        footer.appendChild(every);
        footer.appendChild(doc.createTextNode(` Use for every ${type}`));
        // For the type: saved in the choices file, and this item follows the type again.
        const choose = (value) => {
          if (!every.checked) {
            setItemSkin(item, field, value);
            return;
          }
          store.set(type, value === null ? undefined : value === NONE ? '' : value).then(() => {
            setItemSkin(item, field, null);
            refreshItems();
          }, (err) => {
            console.error(`Vantrel: ${store.file} could not be written`, err);
            C.showToast(`The ${kind === 'frames' ? 'frame' : 'fill'} choice could not be saved.`, { type: 'error' });
          });
        };
        return showPicker({
          kind,
          title: `${title} - ${type}`,
          skins: catalogue.list,
          current: chosenId(store, field, type, item),
          preview: kind === 'frames' ? previewInto : tilePreviewInto,
          onPick: (skin) => choose(skin.id),
          actions: [
            { label: 'None', run: () => choose(NONE) },
            { label: 'Inherit', run: () => choose(null) },
          ],
          footer,
        });
      },
      close: closePicker,
    };
  }

  // ---------------------------------------------------------------------------------------
  // Frame and fill services

  C.frameSkins = {
    CATEGORIES,
    apply: applyFrame,
    refreshAll() {
      if (!isReady()) return whenReady();
      C.state.selectableItems.forEach((item) => { if (item.el) applyFrame(item.el, item.type, item); });
      return Promise.resolve();
    },
    setItemFrameSkin: (item, id) => setItemSkin(item, 'frameSkin', id),
    previewInto,
    async rescan() {
      await rescanKind('frames');
      readyState = null;
      await whenReady();
      return catalogues.get('frames').list.slice();
    },
    skinById: (id) => lookup('frames', id),
    typeChoice: (type) => frameChoices.get(type),
    setTypeChoice: (type, id) => frameChoices.set(type, id).then(refreshItems),
    whenReady,
  };

  C.fillSkins = {
    apply: applyFill,
    refreshAll() {
      if (!isReady()) return whenReady();
      C.state.selectableItems.forEach((item) => { if (item.el) applyFill(item.el, item.type, item); });
      return Promise.resolve();
    },
    setItemFillSkin: (item, id) => setItemSkin(item, 'fillSkin', id),
    async rescan() {
      await rescanKind('fills');
      readyState = null;
      await whenReady();
      return catalogues.get('fills').list.slice();
    },
    skinById: (id) => lookup('fills', id),
    typeChoice: (type) => fillChoices.get(type),
    setTypeChoice: (type, id) => fillChoices.set(type, id).then(refreshItems),
    whenReady,
  };

  // The category folders the last scan of a kind found (the art installer offers them).
  C.artCatalogue = {
    categories(kind) {
      const catalogue = catalogues.get(kind);
      const seen = [];
      if (catalogue) catalogue.list.forEach((s) => { if (seen.indexOf(s.category) < 0) seen.push(s.category); });
      return seen;
    },
    scan: (kind) => scanKind(kind),
    labelOf,
  };

  C.framePicker = itemPicker('frames', 'frameSkin', frameChoices, 'Item frame');
  C.fillPicker = itemPicker('fills', 'fillSkin', fillChoices, 'Item fill');

  // ---------------------------------------------------------------------------------------
  // Backgrounds

  C.backgroundPicker = {
    async open(callback) {
      const catalogue = await scanKind('backgrounds');
      return showPicker({
        kind: 'backgrounds',
        title: 'Built-in backgrounds',
        skins: catalogue.list,
        current: '',
        preview: tilePreviewInto,
        onPick: async (skin) => {
          const url = await ensureUrl(skin);
          if (!url) {
            C.showToast('That background could not be read.', { type: 'error' });
            return;
          }
          if (typeof callback === 'function') {
            callback({
              url,
              persistUrl: `../art/${skin.rel}`,
              defaultMode: skin.tile ? 'tile' : 'fit',
              name: skin.name,
              category: skin.category,
            });
          }
        },
      });
    },
    close: closePicker,
    scan: (force) => (force ? rescanKind('backgrounds') : scanKind('backgrounds')),
  };

  // ---------------------------------------------------------------------------------------
  // Chassis plate

  const PLATE_PAD = 24;

  // The page's chassis fields as the page settings normalise them; without that module the
  // page has no plate.
  function chassisLook(ps) {
    const s = ps && typeof ps === 'object' ? ps : {};
    if (typeof C.normalizeChassisFields !== 'function') return { skin: '', chassisBounds: null };
    const { chassisSkin, ...rest } = C.normalizeChassisFields(s);
    return { skin: chassisSkin, ...rest };
  }

  function plateRect(look) {
    if (look.chassisBounds) return look.chassisBounds;
    const hidden = (it) => typeof C.isOperateHidden === 'function' && C.isOperateHidden(it);
    const items = C.state.selectableItems.filter((it) => !hidden(it));
    const u = items.length && typeof C.unionItemBounds === 'function' ? C.unionItemBounds(items) : null;
    if (!u) return null;
    return { x: u.x - PLATE_PAD, y: u.y - PLATE_PAD, w: u.w + 2 * PLATE_PAD, h: u.h + 2 * PLATE_PAD };
  }

  // Paints a tile picture over element: a rotated, scaled layer that covers it whole.
  function paintFillLayer(element, skin, url, look, width, height) {
    if (!element) return null;
    let layer = element.querySelector(':scope > .chassis-fill-layer');
    const safe = typeof url === 'string' && SAFE_DATA_URL.test(url) ? url : '';
    if (!safe) {
      if (layer) layer.remove();
      return null;
    }
    if (!layer) {
      layer = doc.createElement('div');
      layer.className = 'chassis-fill-layer';
      element.insertBefore(layer, element.firstChild);
    }
    const l = look || {};
    const scale = Number.isFinite(Number(l.scale)) ? clamp(Number(l.scale), 0.125, 8) : 1;
    const rotation = Number.isFinite(Number(l.rotation)) ? Number(l.rotation) : 0;
    const w = Math.max(1, Number(width) || element.clientWidth || 1);
    const h = Math.max(1, Number(height) || element.clientHeight || 1);
    // Large enough to cover the element at any angle, measured before the scale.
    const side = Math.ceil(Math.sqrt(w * w + h * h) / scale) + 2;
    layer.style.width = `${side}px`;
    layer.style.height = `${side}px`;
    layer.style.left = `${(w - side) / 2}px`;
    layer.style.top = `${(h - side) / 2}px`;
    layer.style.transform = `rotate(${rotation}deg) scale(${scale})`;
    layer.style.backgroundImage = `url("${safe}")`;
    layer.style.opacity = String(skin && Number.isFinite(skin.opacity) ? skin.opacity : 1);
    return layer;
  }

  function dropPlate() {
    const plate = C.dom.zoomWrapper && C.dom.zoomWrapper.querySelector(':scope > .chassis-plate');
    if (plate) plate.remove();
  }

  let chassisPaint = 0;

  C.chassisSkins = {
    apply() {
      const host = C.dom.zoomWrapper;
      if (!host) return;
      const look = chassisLook(C.state.pageSettings);
      if (!look.skin) {
        dropPlate();
        return;
      }
      const skin = lookup('chassis', look.skin);
      if (!skin) {
        dropPlate();
        // Not scanned yet: try once the catalogue is in.
        if (!catalogues.has('chassis')) scanKind('chassis').then(() => { if (lookup('chassis', look.skin)) C.chassisSkins.apply(); });
        return;
      }
      const rect = plateRect(look);
      if (!rect) {
        dropPlate();
        return;
      }
      let plate = host.querySelector(':scope > .chassis-plate');
      if (!plate) {
        plate = doc.createElement('div');
        plate.className = 'chassis-plate';
        plate.setAttribute('aria-hidden', 'true');
        host.insertBefore(plate, host.firstChild);
      }
      Object.assign(plate.style, {
        left: `${rect.x}px`, top: `${rect.y}px`, width: `${rect.w}px`, height: `${rect.h}px`,
      });
      plate.dataset.skinId = skin.id;
      const c = look.chassisChamfer;
      plate.style.borderRadius = c > 0 ? '0' : `${look.chassisCornerRadius}px`;
      plate.style.clipPath = c > 0
        ? `polygon(${c}px 0, calc(100% - ${c}px) 0, 100% ${c}px, 100% calc(100% - ${c}px), calc(100% - ${c}px) 100%, ${c}px 100%, 0 calc(100% - ${c}px), 0 ${c}px)`
        : '';
      plate.style.setProperty('--chassis-bevel', `${look.chassisBevel}px`);
      plate.style.setProperty('--chassis-shadow', `${look.chassisShadow}px`);
      plate.style.setProperty('--chassis-well-radius', `${look.chassisWellRadius}px`);
      const paint = (chassisPaint += 1);
      C.chassisSkins.ensureTileUrl(skin).then((url) => {
        if (paint !== chassisPaint || !plate.parentNode) return;
        paintFillLayer(plate, skin, url, { scale: look.chassisScale, rotation: look.chassisRotation }, rect.w, rect.h);
      });
    },
    snapshotBounds() {
      const ps = C.state.pageSettings;
      if (!ps || typeof ps !== 'object') return null;
      const look = chassisLook(ps);
      const rect = plateRect(look);
      ps.chassisBounds = rect ? { x: Math.round(rect.x), y: Math.round(rect.y), w: Math.round(rect.w), h: Math.round(rect.h) } : null;
      return ps.chassisBounds;
    },
    skinById: (id) => lookup('chassis', id),
    // Only a catalogued skin is read: the id is looked up, the caller's object never read.
    ensureTileUrl: (skin) => ensureUrl(skin && typeof skin === 'object' ? lookup('chassis', skin.id) : null),
    paintFillLayer,
    scan: (force) => (force ? rescanKind('chassis') : scanKind('chassis')).then((c) => c.list.slice()),
    async openPicker(callback) {
      const catalogue = await scanKind('chassis');
      const give = (skin) => { if (typeof callback === 'function') callback(skin); };
      return showPicker({
        kind: 'chassis',
        title: 'Chassis skins',
        skins: catalogue.list,
        current: chassisLook(C.state.pageSettings).skin,
        preview: tilePreviewInto,
        onPick: (skin) => { ensureUrl(skin).then(() => give(skin)); },
        actions: [{ label: 'None', run: () => give(null) }],
      });
    },
  };

  // The plate follows the page: repainted after a load, and after every change of the
  // content's extent while it has no bounds of its own.
  doc.addEventListener('vantrel:pageloaded', () => C.chassisSkins.apply());
  C.wrap('updateContentBounds', (previous) => function updateContentBounds(...args) {
    const out = previous.apply(this, args);
    const look = chassisLook(C.state.pageSettings);
    if (look.skin && !look.chassisBounds) C.chassisSkins.apply();
    return out;
  });

  C._itemSkins = { normalizeSide, chassisLook, lookup, scanKind, pngSize, NONE, SAFE_DATA_URL, dataUrls };
})(window.Vantrel, window);
