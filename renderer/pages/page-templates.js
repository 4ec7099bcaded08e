/*
 * Page templates: C.pageTemplates, the catalogue behind New from Template, and
 * C.saveCurrentPageAsTemplate (File > Save Page as Template...). Two kinds of entry: setups
 * registered in code (registerBuilder: a function lays out the page with the ordinary item
 * factories) and .vantrelx page bundles found in two folders, the shipped catalogue
 * (<art>/templates/page) and the user's own (<data>/art/templates/page), one level of
 * category sub-folders each. A user file may take the place of another entry (`replaces`).
 * Applying never builds onto a page with work on it: a blank page is reused, otherwise a new
 * page is made. After an apply a thumbnail of the result is cached (page-thumbs/<slug>.png)
 * for the picker.
 *
 * Template files come from outside (shipped, the user's, synced from another machine): the
 * size is checked before a file is read, the text goes through the bundle reader's shape and
 * nesting checks, and on apply the ids are checked, linked PDF paths confined to the page
 * and assets written through the bundle asset writer (unsafe names skipped). A thumbnail path
 * is kept only when it lies inside one of the two templates folders, and only image data URLs
 * are taken, so a shared file cannot make the picker read any other file. The scan reads one
 * file at a time and yields between them, so the page stays responsive. Needs the core,
 * page-export-import.js (C.buildCurrentPageExportBundle, C.writeBundleAssets, C._pageBundle);
 * uses C.createNewPage, C.loadPage, C.savePage, C.chassisSkins, C.capturePageThumbnail and the
 * bridge (readDir, getFileSize, readFileAsync, capturePageArea), looked up at use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const PAGE_FILE = 'page.json';
  const SETTINGS_FILE = 'page-settings.json';
  const EXT = /\.vantrelx$/i;
  const PREVIEW_MAX = 40;
  const CAPTURE_DELAY_MS = 350;
  const POLL_MS = 100;
  const POLL_TRIES = 20;
  const MIN_CAPTURE_CHARS = 400;
  const THUMB_W = 320;
  const THUMB_H = 200;
  const DEFAULT_BOUNDS = Object.freeze({ x: 80, y: 60, w: 280, h: 180 });
  const RUNTIME_FIELDS = ['simState', 'simError', 'simWizardState', '_streamBuffers', '_buffer'];
  const PATH_FIELDS = ['filePath', 'editedPath', 'sourcePath', 'romPath', 'boardPath'];
  const PATH_COMPANIONS = { spreadsheet: ['sourceExt', 'sourceName'], 'python-ide': ['boardId', 'boardMount'] };
  const IMAGE_DATA_URL = /^data:image\/(png|jpeg|gif|webp|bmp|svg\+xml);base64,[A-Za-z0-9+/=\s]*$/;

  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const trimmed = (v) => (typeof v === 'string' && v.trim() !== '' ? v.trim() : null);
  const api = () => C.api;
  const bundleTools = () => C._pageBundle || {};

  function toast(text, type) {
    if (typeof C.showToast === 'function') C.showToast(text, { type });
  }

  // A turn of the event loop, so a long scan never holds the page.
  const yieldTurn = () => new Promise((resolve) => global.setTimeout(resolve, 0));

  // ---------------------------------------------------------------------------------------
  // Names (pure)

  // Folder names: lower case, runs outside a-z0-9 as "-", "custom" when nothing is left.
  function slugifyFolder(text) {
    const s = String(text === undefined || text === null ? '' : text).toLowerCase()
      .replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
    return s || 'custom';
  }

  // Cache file names: case kept, runs outside A-Za-z0-9 as "-", "template" when empty.
  function slugifyId(text) {
    const s = String(text === undefined || text === null ? '' : text)
      .replace(/[^A-Za-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
    return s || 'template';
  }

  function baseName(p) {
    const s = String(p);
    const cut = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
    return cut >= 0 ? s.slice(cut + 1) : s;
  }

  function dirName(p) {
    const s = String(p);
    const cut = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
    return cut > 0 ? s.slice(0, cut) : (cut === 0 ? '/' : '');
  }

  const stem = (fileName) => String(fileName).replace(EXT, '');
  const join = (...parts) => C.joinPath(...parts);

  function sanitizeTemplateBlock(raw) {
    if (!isObj(raw)) return null;
    const scope = typeof raw.scope === 'string' && raw.scope.trim().toLowerCase() === 'stamp' ? 'stamp' : 'page';
    return {
      name: trimmed(raw.name),
      category: trimmed(raw.category),
      description: typeof raw.description === 'string' ? raw.description : null,
      scope,
      boxKinds: Array.isArray(raw.boxKinds) ? raw.boxKinds.map(trimmed).filter(Boolean) : [],
      thumbnail: trimmed(raw.thumbnail),
      replaces: trimmed(raw.replaces),
    };
  }

  // ---------------------------------------------------------------------------------------
  // Folders

  function folderOf(member) {
    const a = api();
    if (!a || typeof a[member] !== 'function') return null;
    try {
      const p = a[member]();
      return typeof p === 'string' && p !== '' ? p : null;
    } catch (err) {
      return null;
    }
  }

  function artFolder() {
    const art = folderOf('getArtPath');
    if (art) return art;
    return typeof global.__VANTREL_ART_PATH__ === 'string' && global.__VANTREL_ART_PATH__ ? global.__VANTREL_ART_PATH__ : null;
  }

  function dataFolder() {
    const st = C.state;
    if (st && typeof st.vantrelPath === 'string' && st.vantrelPath) return st.vantrelPath;
    return folderOf('getVantrelPath');
  }

  function shippedRoot() {
    const art = artFolder();
    return art ? join(art, 'templates', 'page') : null;
  }

  function userRoot() {
    const base = dataFolder();
    return base ? join(base, 'art', 'templates', 'page') : null;
  }

  function sameFolder(a, b) {
    if (!a || !b) return false;
    const under = bundleTools().relativeUnder;
    return typeof under === 'function' ? under(a, b) === '' : a === b;
  }

  // The two roots to scan with their source tags; without an art folder of its own the
  // program's art is the data folder's, and that one folder is the user's.
  function roots() {
    const user = userRoot();
    let shipped = shippedRoot();
    if (shipped && user && sameFolder(shipped, user)) shipped = null;
    return { shipped, user };
  }

  function thumbCachePath(specId) {
    const base = dataFolder();
    if (!base || typeof specId !== 'string' || specId === '') return null;
    return join(base, 'art', 'templates', 'page-thumbs', `${slugifyId(specId)}.png`);
  }

  // A thumbnail a file names: an image data URL, or a path inside one of the templates
  // folders (a relative one resolved against the file's folder by safe segments); else null.
  function confineThumbnail(value, fileDir) {
    if (typeof value !== 'string' || value === '') return null;
    if (/^data:/i.test(value)) return IMAGE_DATA_URL.test(value) ? value : null;
    const tools = bundleTools();
    let abs = null;
    if (tools.isAbsolutePath && tools.isAbsolutePath(value)) abs = value;
    else {
      const parts = tools.safeAssetSegments ? tools.safeAssetSegments(value) : null;
      if (!parts || !fileDir) return null;
      abs = join(fileDir, ...parts);
    }
    const r = roots();
    const inside = [r.shipped, r.user].some((root) => {
      if (!root || !tools.relativeUnder) return false;
      const rest = tools.relativeUnder(abs, root);
      return typeof rest === 'string' && rest !== '';
    });
    return inside ? abs : null;
  }

  // ---------------------------------------------------------------------------------------
  // Reading template files

  async function readText(path) {
    const a = api();
    if (typeof a.readFileAsync === 'function') return a.readFileAsync(path, 'utf8');
    return a.readFile(path, 'utf8');
  }

  // `opts.assets === false` leaves the side files out (bundle.assets null): a scan lists a
  // hundred files and keeps only what the picker shows, and applying reads the file again.
  async function parseTemplateFile(absPath, category, fileName, sourceTag, idPrefix, opts) {
    try {
      const withAssets = !(isObj(opts) && opts.assets === false);
      const a = api();
      const tools = bundleTools();
      if (!a || typeof absPath !== 'string' || absPath === '' || !tools.checkBundle) return null;
      // Off the page's thread where the bridge can: a scan reads a hundred of these.
      const quick = typeof a.readFileAsync === 'function';
      if (!quick && !(await a.fileExists(absPath))) return null;
      const limit = tools.MAX_BUNDLE_BYTES;
      const size = typeof a.getFileSizeAsync === 'function' ? a.getFileSizeAsync(absPath)
        : (typeof a.getFileSize === 'function' ? a.getFileSize(absPath) : 0);
      if (Number(await size) > limit) {
        console.warn('[page-templates] skipped a template over the size limit:', absPath);
        return null;
      }
      const text = await readText(absPath);
      if (typeof text !== 'string' || (tools.tooLarge && tools.tooLarge(text))) return null;
      const raw = JSON.parse(text);
      if (!isObj(raw) || !raw.vantrelExport || !raw.pageJson) return null;
      const checked = tools.checkBundle(raw);
      if (!checked) return null;
      const block = sanitizeTemplateBlock(raw.template) || sanitizeTemplateBlock({});
      const name = block.name || trimmed(raw.pageName) || stem(fileName || baseName(absPath));
      const prefix = idPrefix || (sourceTag === 'user' ? 'user' : 'custom');
      const folderCategory = typeof category === 'string' && category !== '' ? category : 'custom';
      const id = `${prefix}/${folderCategory}/${stem(fileName || baseName(absPath))}`;
      return {
        id,
        category: block.category || folderCategory,
        name,
        description: block.description,
        scope: block.scope,
        boxKinds: block.boxKinds,
        thumbnail: confineThumbnail(block.thumbnail, dirName(absPath)),
        preview: null,
        replaces: block.replaces && block.replaces !== id ? block.replaces : null,
        bundle: { pageJson: checked.pageJson, pageSettings: checked.pageSettings, assets: withAssets ? checked.assets : null },
        _source: sourceTag === 'user' ? 'user' : 'bundled',
        _filePath: absPath,
      };
    } catch (err) {
      console.warn('[page-templates] skipped a template that could not be read:', absPath, err && err.message);
      return null;
    }
  }

  const isDir = (e) => Boolean(e && (e.isDir || e.isDirectory));

  async function listDir(dir) {
    try {
      const list = await api().readDir(dir);
      return Array.isArray(list) ? list.filter((e) => e && typeof e.name === 'string' && e.name !== '') : [];
    } catch (err) {
      return [];
    }
  }

  // One folder: top-level files (category "custom"), then each sub-folder's files.
  async function scanFolder(root, sourceTag) {
    if (!root) return [];
    const entries = await listDir(root);
    const out = [];
    const take = async (dir, name, category) => {
      await yieldTurn();
      const spec = await parseTemplateFile(join(dir, name), category, name, sourceTag, null, { assets: false });
      if (spec) out.push(spec);
    };
    for (const e of entries) {
      if (!isDir(e) && EXT.test(e.name)) await take(root, e.name, 'custom');
    }
    for (const e of entries) {
      if (!isDir(e)) continue;
      const dir = join(root, e.name);
      for (const f of await listDir(dir)) {
        if (!isDir(f) && EXT.test(f.name)) await take(dir, f.name, e.name);
      }
    }
    return out;
  }

  let fileEntries = [];
  let scanned = false;
  let scanning = null;

  function scanCustom(forceRescan) {
    if (scanning) {
      if (!forceRescan) return scanning.then(copyList);
      return scanning.then(() => scanCustom(true));
    }
    if (scanned && !forceRescan) return Promise.resolve(copyList(fileEntries));
    const a = api();
    if (!a || typeof a.readDir !== 'function') {
      fileEntries = [];
      scanned = true;
      return Promise.resolve([]);
    }
    scanning = (async () => {
      const r = roots();
      const shipped = await scanFolder(r.shipped, 'bundled');
      const user = await scanFolder(r.user, 'user');
      fileEntries = shipped.concat(user);
      scanned = true;
      return fileEntries;
    })().catch((err) => {
      console.error('[page-templates] scan failed:', err);
      scanned = true;
      fileEntries = [];
      return fileEntries;
    }).finally(() => { scanning = null; });
    return scanning.then(copyList);
  }

  // ---------------------------------------------------------------------------------------
  // The catalogue

  const builders = new Map(); // id -> stored builder entry

  function registerBuilder(spec) {
    const s = isObj(spec) ? spec : {};
    const id = trimmed(s.id);
    if (!id || typeof s.build !== 'function') return false;
    if (builders.has(id)) {
      console.warn(`[page-templates] a builder "${id}" is already registered`);
      return false;
    }
    builders.set(id, {
      id,
      category: trimmed(s.category) || 'built-in',
      name: trimmed(s.name) || id,
      description: typeof s.description === 'string' ? s.description : null,
      scope: 'page',
      boxKinds: Array.isArray(s.boxKinds) ? s.boxKinds.slice() : [],
      thumbnail: trimmed(s.thumbnail),
      preview: isObj(s.preview) ? clone(s.preview) : null,
      replaces: null,
      build: s.build,
      _source: 'builtin',
    });
    return true;
  }

  // A copy safe to hand out: data copied, the build function re-attached. Asset entries hold
  // strings only, so copying each entry object copies it whole.
  function copyOut(entry) {
    if (!entry) return null;
    const out = {};
    Object.keys(entry).forEach((k) => {
      if (k === 'build' || k === 'bundle') return;
      out[k] = clone(entry[k]);
    });
    if (entry.bundle) {
      out.bundle = {
        pageJson: clone(entry.bundle.pageJson),
        pageSettings: entry.bundle.pageSettings ? clone(entry.bundle.pageSettings) : null,
        assets: entry.bundle.assets === null ? null : (entry.bundle.assets || []).map((a) => Object.assign({}, a)),
      };
    }
    if (typeof entry.build === 'function') out.build = entry.build;
    return out;
  }

  function copyList(list) {
    return (list || []).map(copyOut);
  }

  function getBuilders() {
    return [...builders.values()].map((b) => {
      const out = copyOut(b);
      delete out.build;
      out.hasBuilder = true;
      return out;
    });
  }

  // replaced id -> the first file entry naming it (shipped before user, in scan order).
  function replacements() {
    const map = new Map();
    fileEntries.forEach((e) => {
      if (e.replaces && !map.has(e.replaces)) map.set(e.replaces, e);
    });
    return map;
  }

  async function getAll() {
    await scanCustom(false);
    const listed = [...builders.values()].concat(fileEntries);
    const hidden = new Set(listed.map((e) => e.replaces).filter(Boolean));
    return listed.filter((e) => !hidden.has(e.id)).map(copyOut);
  }

  function byId(id) {
    if (typeof id !== 'string' || id === '') return null;
    const repl = replacements().get(id);
    if (repl) return copyOut(repl);
    if (builders.has(id)) return copyOut(builders.get(id));
    return copyOut(fileEntries.find((e) => e.id === id) || null);
  }

  // ---------------------------------------------------------------------------------------
  // Preview layout (pure)

  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  const hasGeometry = (b) => isObj(b) && finite(b.x) && finite(b.y) && finite(b.w) && finite(b.h);

  function previewLayout(spec) {
    if (!isObj(spec)) return null;
    const boxes = [];
    const wires = [];
    if (isObj(spec.preview)) {
      const src = spec.preview.boxes;
      const keys = [];
      const list = Array.isArray(src) ? src.map((b, i) => [i, b]) : (isObj(src) ? Object.keys(src).map((k) => [k, src[k]]) : []);
      list.forEach(([key, b]) => {
        if (boxes.length >= PREVIEW_MAX || !hasGeometry(b)) return;
        keys.push(String(key));
        boxes.push({ x: b.x, y: b.y, w: b.w, h: b.h, kind: typeof b.kind === 'string' && b.kind ? b.kind : 'item' });
      });
      const indexOf = (ref) => {
        if (typeof ref === 'number') return Number.isInteger(ref) && ref >= 0 && ref < boxes.length ? ref : -1;
        return typeof ref === 'string' ? keys.indexOf(ref) : -1;
      };
      (Array.isArray(spec.preview.wires) ? spec.preview.wires : []).forEach((w) => {
        if (!Array.isArray(w) || w.length < 2) return;
        const a = indexOf(w[0]);
        const b = indexOf(w[1]);
        if (a >= 0 && b >= 0) wires.push([a, b]);
      });
    } else if (isObj(spec.bundle) && isObj(spec.bundle.pageJson)) {
      const page = spec.bundle.pageJson;
      const ids = [];
      (Array.isArray(page.items) ? page.items : []).forEach((it) => {
        if (boxes.length >= PREVIEW_MAX || !hasGeometry(it)) return;
        ids.push(it.id === undefined || it.id === null ? null : String(it.id));
        boxes.push({ x: it.x, y: it.y, w: it.w, h: it.h, kind: typeof it.type === 'string' && it.type ? it.type : 'item' });
      });
      (Array.isArray(page.connections) ? page.connections : []).forEach((c) => {
        if (!isObj(c)) return;
        const a = ids.indexOf(c.fromId === undefined || c.fromId === null ? '\u0000' : String(c.fromId));
        const b = ids.indexOf(c.toId === undefined || c.toId === null ? '\u0000' : String(c.toId));
        if (a >= 0 && b >= 0) wires.push([a, b]);
      });
    }
    return boxes.length ? { boxes, wires } : null;
  }

  // ---------------------------------------------------------------------------------------
  // Scrub (pure): what must not travel in a template

  function isAbsolute(p) {
    const f = bundleTools().isAbsolutePath;
    return typeof f === 'function' ? f(p) : /^([\\/]|[A-Za-z]:[\\/])/.test(p);
  }

  function scrubPageJson(pageJson) {
    const page = clone(pageJson);
    const warnings = [];
    const items = isObj(page) && Array.isArray(page.items) ? page.items : [];
    items.forEach((item) => {
      if (!isObj(item)) return;
      RUNTIME_FIELDS.forEach((k) => { delete item[k]; });
      let removed = false;
      PATH_FIELDS.forEach((k) => {
        // A page-relative name points into the template's own assets and travels with it.
        if (!item[k] || (typeof item[k] === 'string' && !isAbsolute(item[k]))) return;
        delete item[k];
        removed = true;
        const label = item.title || item.id || '?';
        warnings.push(`${item.type || 'item'} "${label}" dropped its ${k} (paths do not travel between machines)`);
      });
      if (removed && PATH_COMPANIONS[item.type]) PATH_COMPANIONS[item.type].forEach((k) => { delete item[k]; });
    });
    return { pageJson: page, warnings };
  }

  // ---------------------------------------------------------------------------------------
  // Apply

  // A page that takes a template as it stands: no items, no wires, no ink, nothing kept from
  // its file that did not load, and a file that loaded (writing page.json would lose the rest).
  function currentPageIsBlank() {
    const st = C.state;
    if (!st || (Array.isArray(st.selectableItems) && st.selectableItems.length)) return false;
    try {
      const wires = typeof C.serializeConnections === 'function' ? C.serializeConnections() : [];
      if (Array.isArray(wires) && wires.length) return false;
    } catch (err) {
      return false;
    }
    if (st.pageLoadFailed) return false;
    if (Array.isArray(st.keptEntries) && st.keptEntries.length) return false;
    const ink = typeof C.inkState === 'function' ? C.inkState() : null;
    return !(ink && (ink.present || ink.dirty));
  }

  async function saveOpenPage() {
    if (typeof C.waitForSaves === 'function') await C.waitForSaves();
    if (C.state.isDirty && typeof C.savePage === 'function') await C.savePage(C.state.currentPageNumber);
  }

  function clearChassis() {
    const ps = C.state.pageSettings;
    if (isObj(ps)) {
      ps.chassisSkin = '';
      ps.chassisBounds = null;
    }
    const ch = C.chassisSkins;
    if (ch && typeof ch.apply === 'function') {
      try { ch.apply(); } catch (err) { console.warn('[page-templates] chassis repaint failed', err); }
    }
  }

  async function writeBundlePage(n, bundle) {
    const a = api();
    const { pageJson, warnings } = scrubPageJson(bundle.pageJson);
    const tools = bundleTools();
    if (tools.checkIds) tools.checkIds(pageJson);
    if (tools.confinePdfPaths) tools.confinePdfPaths(pageJson);
    if (typeof C.saveIdCounter === 'function') await C.saveIdCounter();
    const dir = C.getPageDir(n);
    await a.ensureDir(dir);
    await a.writeFile(join(dir, PAGE_FILE), `${JSON.stringify(pageJson, null, 2)}\n`, 'utf8');
    if (isObj(bundle.pageSettings)) {
      await a.writeFile(join(dir, SETTINGS_FILE), `${JSON.stringify(bundle.pageSettings, null, 2)}\n`, 'utf8');
    }
    await C.writeBundleAssets(dir, bundle.assets, { ensureDir: (p) => a.ensureDir(p), writeFile: (p, d, e) => a.writeFile(p, d, e) });
    await C.loadPage(n);
    if (typeof C.updatePageUI === 'function') C.updatePageUI();
    if (warnings.length) console.warn('[page-templates] applied with warnings:', warnings);
    return warnings;
  }

  // A scanned file's bundle with its side files, read again from the file it came from.
  async function readWholeBundle(spec) {
    if (typeof spec._filePath !== 'string' || spec._filePath === '') return null;
    const src = spec._source === 'user' ? 'user' : 'bundled';
    const full = await parseTemplateFile(spec._filePath, spec.category, baseName(spec._filePath), src);
    return full ? full.bundle : null;
  }

  async function applyTemplate(spec, opts) {
    const o = isObj(opts) ? opts : {};
    const result = (applied, pageNumber, reason, warnings) => ({ applied, pageNumber, reason, warnings: warnings || [] });
    try {
      if (!isObj(spec)) return result(false, null, 'no-spec');
      if (spec.scope === 'stamp') {
        toast('Box presets are not available yet', 'error');
        return result(false, null, 'unsupported-scope');
      }
      const build = typeof spec.build === 'function' ? spec.build : null;
      let bundle = !build && isObj(spec.bundle) && isObj(spec.bundle.pageJson) ? spec.bundle : null;
      if (bundle && bundle.assets === null) bundle = await readWholeBundle(spec);
      if (!build && !bundle) {
        toast('That template is missing its page contents', 'error');
        return result(false, null, 'malformed-spec');
      }
      await saveOpenPage();
      if (!currentPageIsBlank()) {
        if (typeof C.createNewPage !== 'function') return result(false, null, 'no-page');
        const made = await C.createNewPage();
        if (!made) return result(false, null, 'no-page');
      }
      const n = C.state.currentPageNumber;
      let warnings = [];
      if (build) {
        clearChassis();
        const bounds = isObj(o.bounds) ? o.bounds : Object.assign({}, DEFAULT_BOUNDS);
        try {
          await build(bounds);
        } catch (err) {
          console.error(`[page-templates] builder "${spec.id}" threw:`, err);
          return result(false, n, 'builder-threw');
        }
        if (typeof C.markDirty === 'function') C.markDirty();
        await C.savePage(n);
      } else {
        warnings = await writeBundlePage(n, bundle);
      }
      toast(`${spec.name} set up on page ${n}. It is yours - change it, or delete the page.`, 'info');
      global.setTimeout(() => { fillTemplateThumbCache(spec, n); }, CAPTURE_DELAY_MS);
      return result(true, n, 'ok', warnings);
    } catch (err) {
      console.error('[page-templates] apply failed:', err);
      toast('That template failed to load', 'error');
      return result(false, null, 'threw');
    }
  }

  // ---------------------------------------------------------------------------------------
  // Thumbnail cache

  const sleep = (ms) => new Promise((resolve) => global.setTimeout(resolve, ms));

  // The page's picture as Base64 PNG: its overview thumbnail (asked for, then polled), else
  // the canvas area while the page is still the open one; null when neither comes.
  async function captureTemplateThumb(spec, pageNumber) {
    const a = api();
    if (!a || !isObj(spec) || !spec.id) return null;
    const file = join(C.getPageDir(pageNumber), 'thumbnail.png');
    const exists = async () => { try { return Boolean(await a.fileExists(file)); } catch (err) { return false; } };
    let have = await exists();
    if (!have && typeof C.capturePageThumbnail === 'function') {
      try { await C.capturePageThumbnail(pageNumber); } catch (err) { /* polled below */ }
      for (let i = 0; i < POLL_TRIES && !have; i += 1) {
        await sleep(POLL_MS);
        have = await exists();
      }
    }
    let data = null;
    if (have) {
      try { data = a.readFileBase64(file); } catch (err) { data = null; }
    }
    if ((typeof data !== 'string' || data === '') && pageNumber === C.state.currentPageNumber
      && typeof a.capturePageArea === 'function' && C.dom && C.dom.container) {
      const r = C.dom.container.getBoundingClientRect();
      if (r.width && r.height) data = await a.capturePageArea({ x: r.left, y: r.top, width: r.width, height: r.height });
    }
    return typeof data === 'string' && data.length >= MIN_CAPTURE_CHARS ? data : null;
  }

  function scaleThumb(base64) {
    return new Promise((resolve) => {
      try {
        const img = new global.Image();
        img.onload = () => {
          try {
            const canvas = doc.createElement('canvas');
            canvas.width = THUMB_W;
            canvas.height = THUMB_H;
            canvas.getContext('2d').drawImage(img, 0, 0, THUMB_W, THUMB_H);
            const url = canvas.toDataURL('image/png');
            resolve(url.slice(url.indexOf(',') + 1));
          } catch (err) {
            resolve(null);
          }
        };
        img.onerror = () => resolve(null);
        img.src = `data:image/png;base64,${base64}`;
      } catch (err) {
        resolve(null);
      }
    });
  }

  async function fillTemplateThumbCache(spec, pageNumber) {
    try {
      const path = isObj(spec) ? thumbCachePath(spec.id) : null;
      if (!path) return false;
      const source = await captureTemplateThumb(spec, pageNumber);
      if (!source) return false;
      const scaled = await scaleThumb(source);
      const data = typeof scaled === 'string' && scaled.length >= MIN_CAPTURE_CHARS ? scaled : source;
      const a = api();
      await a.ensureDir(dirName(path));
      await a.writeFile(path, data, 'base64');
      return true;
    } catch (err) {
      console.warn('[page-templates] thumbnail not cached', err);
      return false;
    }
  }

  // ---------------------------------------------------------------------------------------
  // Save Page as Template

  function distinctKinds(pageJson) {
    const kinds = [];
    (isObj(pageJson) && Array.isArray(pageJson.items) ? pageJson.items : []).forEach((it) => {
      if (isObj(it) && typeof it.type === 'string' && it.type && kinds.indexOf(it.type) < 0) kinds.push(it.type);
    });
    return kinds;
  }

  async function writeTemplateFile(bundle, fields) {
    const root = userRoot();
    const a = api();
    if (!a || typeof a.writeFile !== 'function' || typeof a.ensureDir !== 'function' || typeof a.fileExists !== 'function') {
      return { saved: false, path: null, reason: 'no-fs' };
    }
    if (!root) return { saved: false, path: null, reason: 'no-user-root' };
    const dir = join(root, slugifyFolder(fields.category));
    const path = join(dir, `${slugifyFolder(fields.name)}.vantrelx`);
    if (!fields.overwrite && (await a.fileExists(path))) return { saved: false, path, reason: 'exists' };
    const template = { name: fields.name, category: fields.category, scope: 'page', boxKinds: distinctKinds(bundle.pageJson) };
    if (fields.description) template.description = fields.description;
    const file = {
      vantrelExport: true,
      version: bundle.version === undefined || bundle.version === null ? 1 : bundle.version,
      pageName: fields.name,
      template,
      pageJson: bundle.pageJson,
      pageSettings: bundle.pageSettings || null,
      assets: Array.isArray(bundle.assets) ? bundle.assets : [],
    };
    try {
      await a.ensureDir(dir);
      await a.writeFile(path, JSON.stringify(file), 'utf8');
    } catch (err) {
      console.error('[page-templates] template not written:', path, err);
      return { saved: false, path, reason: 'write-failed' };
    }
    return { saved: true, path, reason: 'ok' };
  }

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // A backdrop (<prefix>-backdrop) holding a dialog (<prefix>-popup) with its heading and one
  // line of copy; the picker's overlay has the same shape.
  function dialogShell(o) {
    const backdrop = el('div', `${o.prefix}-backdrop`);
    backdrop.setAttribute('role', 'presentation');
    const popup = el('div', `${o.prefix}-popup`);
    popup.setAttribute('role', 'dialog');
    popup.setAttribute('aria-label', o.label);
    popup.appendChild(el(o.headingTag || 'h2', o.headingClass, o.heading));
    popup.appendChild(el('p', o.copyClass, o.copy));
    backdrop.appendChild(popup);
    return { backdrop, popup };
  }

  // The save modal: resolves {name, category, description, overwrite: false} or null.
  let modalOpen = null;
  function showSaveModal(initial) {
    if (modalOpen) return Promise.resolve(null);
    return new Promise((resolve) => {
      const { backdrop, popup } = dialogShell({
        prefix: 'page-tpl-save', label: 'Save Page as Template', heading: 'Save Page as Template', headingTag: 'h3',
        headingClass: 'page-tpl-save-title', copyClass: 'page-tpl-save-copy',
        copy: 'Writes a .vantrelx into your templates folder so it shows up in New from Template (badged yours).',
      });
      const field = (label, cls, value) => {
        const row = el('label', 'page-tpl-save-row');
        row.appendChild(el('span', 'page-tpl-save-label', label));
        const input = el('input', cls);
        input.type = 'text';
        input.value = value;
        row.appendChild(input);
        popup.appendChild(row);
        return input;
      };
      const nameInput = field('Name', 'page-tpl-save-name', initial.name || '');
      const catInput = field('Category', 'page-tpl-save-cat', initial.category || 'custom');
      const actions = el('div', 'page-tpl-save-actions');
      const cancel = el('button', 'page-tpl-save-cancel', 'Cancel');
      cancel.type = 'button';
      const ok = el('button', 'page-tpl-save-ok', 'Save');
      ok.type = 'button';
      actions.append(cancel, ok);
      popup.appendChild(actions);

      const finish = (value) => {
        if (modalOpen !== backdrop) return;
        modalOpen = null;
        global.removeEventListener('keydown', onKey, true);
        backdrop.remove();
        resolve(value);
      };
      const submit = () => {
        const name = nameInput.value.trim();
        if (!name) {
          toast('Name the template first.', 'warn');
          nameInput.focus();
          return;
        }
        finish({ name, category: catInput.value.trim() || 'custom', description: initial.description || '', overwrite: false });
      };
      function onKey(e) {
        if (e.key === 'Escape' || e.key === 'Esc') {
          e.preventDefault();
          e.stopPropagation();
          finish(null);
        } else if (e.key === 'Enter' && (e.target === nameInput || e.target === catInput)) {
          e.preventDefault();
          e.stopPropagation();
          submit();
        }
      }
      backdrop.addEventListener('pointerdown', (e) => { if (e.target === backdrop) finish(null); });
      popup.addEventListener('pointerdown', (e) => e.stopPropagation());
      cancel.addEventListener('click', () => finish(null));
      ok.addEventListener('click', submit);
      global.addEventListener('keydown', onKey, true);
      modalOpen = backdrop;
      doc.body.appendChild(backdrop);
      nameInput.focus();
      nameInput.select();
    });
  }

  async function saveCurrentPageAsTemplate(opts) {
    const o = isObj(opts) ? opts : {};
    try {
      await saveOpenPage();
      if (typeof C.buildCurrentPageExportBundle !== 'function') return { saved: false, path: null, reason: 'no-bundle-fn' };
      const bundle = await C.buildCurrentPageExportBundle();
      if (!bundle || !isObj(bundle.pageJson)) {
        toast('Nothing to save as a template yet.', 'error');
        return { saved: false, path: null, reason: 'no-bundle' };
      }
      let fields = {
        name: trimmed(o.name) || trimmed(bundle.pageName) || `Page ${C.state.currentPageNumber}`,
        category: trimmed(o.category) || 'custom',
        description: typeof o.description === 'string' ? o.description : '',
        overwrite: Boolean(o.overwrite),
      };
      if (!o.skipModal) {
        const answer = await C.pageTemplates._showSaveModal(fields);
        if (!answer) return { saved: false, path: null, reason: 'cancelled' };
        fields = Object.assign({}, fields, answer);
      }
      let res = await writeTemplateFile(bundle, fields);
      if (res.reason === 'exists' && !o.skipModal && typeof global.confirm === 'function'
        && global.confirm('A template with that name already exists. Replace it?')) {
        res = await writeTemplateFile(bundle, Object.assign({}, fields, { overwrite: true }));
      }
      if (res.reason === 'exists') toast('A template with that name already exists.', 'warn');
      if (res.saved) {
        toast(`Saved template "${fields.name}" under ${slugifyFolder(fields.category)}.`, 'info');
        await scanCustom(true);
      }
      return res;
    } catch (err) {
      console.error('[page-templates] save failed:', err);
      return { saved: false, path: null, reason: 'threw' };
    }
  }

  C.pageTemplates = {
    registerBuilder,
    getBuilders,
    getAll,
    byId,
    scanCustom,
    applyTemplate,
    currentPageIsBlank,
    parseTemplateFile,
    sanitizeTemplateBlock,
    previewLayout,
    thumbCachePath,
    fillTemplateThumbCache,
    captureTemplateThumb,
    scrubPageJson,
    saveCurrentPageAsTemplate,
    slugifyFolder,
    // replaceable in tests
    _showSaveModal: showSaveModal,
    _dialogShell: dialogShell,
    _roots: roots,
    _slugifyId: slugifyId,
    _confineThumbnail: confineThumbnail,
  };
  C.saveCurrentPageAsTemplate = saveCurrentPageAsTemplate;

  // The first scan once the first page stands, so byId knows the files by the time the
  // picker opens.
  Promise.resolve(C.booting).catch(() => {}).then(() => {
    global.setTimeout(() => { scanCustom(false); }, 0);
  });
})(window.Vantrel, window);
