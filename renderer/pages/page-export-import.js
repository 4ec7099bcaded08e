/*
 * Page bundles (.vantrelx): one JSON object holding a page's page.json, its
 * page-settings.json and every side file of its folder. Registers
 * C.buildCurrentPageExportBundle, C.writeBundleAssets, C.exportWarningToast,
 * C.exportCurrentPage (File > Export Page), C.importPage (File > Import Page),
 * C.openVantrelxAtPath (one queue, one open at a time), C.flushPendingVantrelxOpens (the boot
 * calls it after the first page load) and C._pageBundle (the pure parts, for tests). Drains
 * the host's pending opens at load, on C.api.onVantrelxOpen and at the flush.
 *
 * A bundle comes from outside: it is read as one JSON text of bounded size and shape, every
 * asset name is a set of safe segments below the new page folder, imported ids are checked,
 * linked PDF paths are reduced to names inside the page, and the page is staged in a hidden
 * folder and renamed into place, so a failure leaves the page set as it was and no existing
 * page folder is ever written into. Needs the core (C.api, C.getPageDir,
 * C.getActivePagesRoot, C.savePage, C.waitForSaves, C.goToPage, C.generateId,
 * C.remapItemIds, C.saveIdCounter, C.showToast).
 */
(function (C, global) {
  'use strict';

  const PAGE_FILE = 'page.json';
  const SETTINGS_FILE = 'page-settings.json';
  const TOP_LEVEL_SKIPPED = [PAGE_FILE, SETTINGS_FILE];
  const FILTERS = [{ name: 'VantrelX Page', extensions: ['vantrelx'] }];
  const MAX_BUNDLE_BYTES = 256 * 1024 * 1024;
  const MAX_NESTING = 64;
  const MAX_ASSETS = 10000;
  const MAX_WALK_DEPTH = 16;
  const MAX_SEGMENT_BYTES = 255;
  const DEDUP_MS = 2000;
  const OPEN_TOAST_MS = 4500;
  const ID_PATTERN = /^[A-Za-z0-9_-]{1,128}$/;
  const PDF_MAGIC = '%PDF-';

  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  function api() { return C.api; }

  // ---------------------------------------------------------------------------------------
  // Names and paths (pure)

  function utf8Length(text) {
    let n = 0;
    for (let i = 0; i < text.length; i += 1) {
      const c = text.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
        const d = text.charCodeAt(i + 1);
        if (d >= 0xdc00 && d <= 0xdfff) {
          n += 4;
          i += 1;
        } else n += 3;
      } else n += 3;
    }
    return n;
  }

  // The segments of a page-relative asset name, or null when the name could leave the folder
  // or is not one the system can hold.
  function safeAssetSegments(name) {
    if (typeof name !== 'string' || name === '') return null;
    if (name.indexOf('\\') >= 0 || name.indexOf(':') >= 0 || name[0] === '/') return null;
    // eslint-disable-next-line no-control-regex
    if (/[\u0000-\u001f\u007f]/.test(name)) return null;
    const parts = name.split('/');
    for (const p of parts) {
      if (p === '' || p === '.' || p === '..' || utf8Length(p) > MAX_SEGMENT_BYTES) return null;
    }
    return parts;
  }

  // A drive letter and a slash, or a leading slash or backslash.
  function isAbsolutePath(p) {
    return typeof p === 'string' && (/^[\\/]/.test(p) || /^[A-Za-z]:[\\/]/.test(p));
  }

  function normSlashes(p) {
    const s = String(p).replace(/[\\/]+/g, '/');
    return s.length > 1 && s.endsWith('/') ? s.slice(0, -1) : s;
  }

  // The remainder of `path` under `dir` ('' for the folder itself), or null. Paths compare
  // case-sensitively here; a remainder must be safe segments.
  function relativeUnder(path, dir) {
    const p = normSlashes(path);
    const d = normSlashes(dir);
    if (p === d) return '';
    if (!p.startsWith(d === '/' ? '/' : `${d}/`)) return null;
    const rest = p.slice(d === '/' ? 1 : d.length + 1);
    return safeAssetSegments(rest) ? rest : null;
  }

  function baseName(p) {
    const s = String(p);
    const cut = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
    return cut >= 0 ? s.slice(cut + 1) : s;
  }

  function defaultExportName(pageName) {
    const name = typeof pageName === 'string' && pageName !== '' ? pageName : 'Page';
    return `${name.replace(/[^A-Za-z0-9 _-]/g, '_')}.vantrelx`;
  }

  function pdfBundleName(id, index, filePath) {
    const tag = String(id === undefined || id === null || id === '' ? index : id).replace(/[^A-Za-z0-9_-]/g, '_');
    const base = baseName(filePath).replace(/[^A-Za-z0-9._ -]/g, '_') || 'document.pdf';
    return `pdf-${tag}-${base}`;
  }

  // `name`, or with "-2", "-3" ... before its last ".pdf" until no used name (lower case) has it.
  function freeName(name, used) {
    if (!used.has(name.toLowerCase())) return name;
    const at = name.toLowerCase().lastIndexOf('.pdf');
    const stem = at >= 0 ? name.slice(0, at) : name;
    const tail = at >= 0 ? name.slice(at) : '';
    for (let k = 2; ; k += 1) {
      const next = `${stem}-${k}${tail}`;
      if (!used.has(next.toLowerCase())) return next;
    }
  }

  function editedName(pdfName) {
    return `${pdfName.replace(/\.pdf$/i, '')}.edited.pdf`;
  }

  // The first bytes of Base64 data, decoded, begin with "%PDF-".
  function looksLikePdf(base64) {
    if (typeof base64 !== 'string') return false;
    try {
      return global.atob(base64.slice(0, 8)).startsWith(PDF_MAGIC);
    } catch (err) {
      return false;
    }
  }

  // ---------------------------------------------------------------------------------------
  // Export: the bundle

  function isDirEntry(e) {
    return Boolean(e && (e.isDir || e.isDirectory));
  }

  // Every file under dir as {filename, data}, walked through the bridge, 16 folder levels at
  // most; at the top level page.json and page-settings.json are left out.
  async function collectDirAssets(dir, rel, depth, out) {
    const list = out || [];
    const level = depth || 0;
    let entries = [];
    try {
      entries = await api().readDir(dir);
    } catch (err) {
      console.warn('Could not read asset folder:', dir, err);
      return list;
    }
    for (const e of Array.isArray(entries) ? entries : []) {
      const name = e && typeof e.name === 'string' ? e.name : '';
      if (!name || name === '.' || name === '..') continue;
      const relName = rel ? `${rel}/${name}` : name;
      const full = C.joinPath(dir, name);
      if (isDirEntry(e)) {
        if (level + 1 >= MAX_WALK_DEPTH) {
          console.warn('Skipped a folder nested too deep:', relName);
          continue;
        }
        await collectDirAssets(full, relName, level + 1, list);
        continue;
      }
      if (!rel && TOP_LEVEL_SKIPPED.indexOf(name) >= 0) continue;
      try {
        list.push({ filename: relName, data: api().readFileBase64(full) });
      } catch (err) {
        console.warn('Could not read asset:', relName, err);
      }
    }
    return list;
  }

  function readBase64(path) {
    return api().readFileBase64(path);
  }

  // Rewrites the PDF items of the freshly parsed page so their files travel in the bundle;
  // answers the number of linked PDFs not found or not readable.
  function bundleExternalPdfs(pageJson, pageDir, assets, io) {
    const files = io || { exists: (p) => api().fileExists(p), read: readBase64 };
    const items = isObj(pageJson) && Array.isArray(pageJson.items) ? pageJson.items : [];
    const used = new Set(assets.map((a) => String(a.filename).toLowerCase()));
    let missing = 0;
    items.forEach((item, index) => {
      if (!isObj(item) || item.type !== 'pdf' || typeof item.filePath !== 'string' || item.filePath === '') return;
      const path = item.filePath;
      if (!isAbsolutePath(path)) return;
      const rest = relativeUnder(path, pageDir);
      if (rest !== null) {
        item.filePath = rest || baseName(normSlashes(path));
        if (isAbsolutePath(item.editedPath)) {
          const er = relativeUnder(item.editedPath, pageDir);
          if (er) item.editedPath = er;
        }
        return;
      }
      if (!files.exists(path)) {
        missing += 1;
        return;
      }
      const name = freeName(pdfBundleName(item.id, index, path), used);
      let data;
      try {
        data = files.read(path);
        if (!looksLikePdf(data)) throw new Error('not a PDF file');
      } catch (err) {
        console.warn('Could not bundle PDF:', path, err);
        missing += 1;
        return;
      }
      assets.push({ filename: name, data });
      used.add(name.toLowerCase());
      item.filePath = name;
      if (!has(item, 'editedPath')) return;
      const edits = item.editedPath;
      delete item.editedPath;
      if (!isAbsolutePath(edits) || !files.exists(edits)) return;
      const eName = editedName(name);
      if (used.has(eName.toLowerCase())) return;
      try {
        const eData = files.read(edits);
        if (!looksLikePdf(eData)) throw new Error('not a PDF file');
        assets.push({ filename: eName, data: eData });
        used.add(eName.toLowerCase());
        item.editedPath = eName;
      } catch (err) {
        console.warn('Could not bundle PDF edits:', edits, err);
      }
    });
    return missing;
  }

  function currentPageName() {
    const rec = C.state.pageSettings;
    const name = isObj(rec) && typeof rec.name === 'string' ? rec.name : '';
    return name !== '' ? name : `Page ${C.state.currentPageNumber}`;
  }

  C.buildCurrentPageExportBundle = async function buildCurrentPageExportBundle() {
    const dir = C.getPageDir(C.state.currentPageNumber);
    const pageName = currentPageName();
    let text;
    try {
      text = await api().readFile(C.joinPath(dir, PAGE_FILE), 'utf8');
    } catch (err) {
      return null;
    }
    const pageJson = JSON.parse(text);
    let pageSettings = null;
    try {
      const path = C.joinPath(dir, SETTINGS_FILE);
      if (await api().fileExists(path)) pageSettings = JSON.parse(await api().readFile(path, 'utf8'));
    } catch (err) {
      pageSettings = null;
    }
    const assets = await collectDirAssets(dir, '', 0, []);
    const missingPdfs = bundleExternalPdfs(pageJson, dir, assets);
    const bundle = { vantrelExport: true, version: 1, pageName, pageJson, pageSettings, assets };
    Object.defineProperty(bundle, 'warnings', { value: { missingPdfs }, enumerable: false });
    return bundle;
  };

  // ---------------------------------------------------------------------------------------
  // Writing assets

  // Writes the entries into pageDir; answers the names written. io replaces the bridge's
  // ensureDir and writeFile (templates bring their own).
  C.writeBundleAssets = async function writeBundleAssets(pageDir, assets, io) {
    const written = [];
    if (!Array.isArray(assets)) return written;
    const ops = io || api();
    for (const a of assets) {
      const name = a && a.filename;
      const parts = safeAssetSegments(name);
      if (!parts) {
        console.warn('Skipped unsafe asset name:', name);
        continue;
      }
      if (parts.length === 1 && TOP_LEVEL_SKIPPED.indexOf(parts[0]) >= 0) {
        console.warn('Skipped asset that would replace the page file:', name);
        continue;
      }
      if (typeof a.data !== 'string') {
        console.warn('Asset write failed:', name, 'no data');
        continue;
      }
      const encoding = a.encoding === 'utf8' ? 'utf8' : 'base64';
      try {
        if (parts.length > 1) await ops.ensureDir(C.joinPath(pageDir, ...parts.slice(0, -1)));
        await ops.writeFile(C.joinPath(pageDir, ...parts), a.data, encoding);
        written.push(name);
      } catch (err) {
        console.error('Asset write failed:', name, err);
      }
    }
    return written;
  };

  C.exportWarningToast = function exportWarningToast(bundle) {
    const n = bundle && bundle.warnings ? Number(bundle.warnings.missingPdfs) || 0 : 0;
    if (n <= 0) return null;
    const text = n === 1
      ? 'Exported. 1 PDF could not be found and was left out.'
      : `Exported. ${n} PDFs could not be found and were left out.`;
    return C.showToast(text, { type: 'warn' });
  };

  // A failure of export or import: the log line, and the same text as an error toast.
  function failure(text, err) {
    if (err) console.error(text, err);
    else console.error(text);
    if (typeof C.showToast === 'function') C.showToast(text, { type: 'error' });
    return false;
  }

  async function saveOpenPage() {
    if (typeof C.waitForSaves === 'function') await C.waitForSaves();
    if (C.state.isDirty) await C.savePage(C.state.currentPageNumber);
    return !C.state.isDirty;
  }

  // Writes the bundle of the current page to path; answers the bundle, or false.
  async function exportTo(path, prepared) {
    const bundle = prepared || await C.buildCurrentPageExportBundle();
    if (!bundle) return failure('Export failed: no page.json found');
    try {
      await api().writeFile(path, JSON.stringify(bundle), 'utf8');
    } catch (err) {
      return failure('Export failed: could not write file', err);
    }
    if (!C.exportWarningToast(bundle) && typeof C.showToast === 'function') {
      C.showToast(`Exported ${String(path).split(/[\\/]/).pop()}`);
    }
    return bundle;
  }

  C.exportCurrentPage = async function exportCurrentPage() {
    if (!(await saveOpenPage())) return failure('Export failed: the page could not be saved');
    let bundle;
    try {
      bundle = await C.buildCurrentPageExportBundle();
    } catch (err) {
      return failure('Export failed: page.json could not be read', err);
    }
    if (!bundle) return failure('Export failed: no page.json found');
    let answer;
    try {
      answer = await api().showSaveDialog({
        title: 'Export Page',
        defaultPath: defaultExportName(bundle.pageName),
        filters: FILTERS,
      });
    } catch (err) {
      return failure('Export failed: the save dialog could not be shown', err);
    }
    if (!answer || answer.canceled || !answer.filePath) return false;
    return Boolean(await exportTo(answer.filePath, bundle));
  };

  // ---------------------------------------------------------------------------------------
  // Reading a bundle

  // Every array and object of value nested at most `limit` levels; no recursion.
  function nestingWithin(value, limit) {
    const stack = [[value, 0]];
    while (stack.length) {
      const [v, depth] = stack.pop();
      if (v === null || typeof v !== 'object') continue;
      if (depth + 1 > limit) return false;
      const children = Array.isArray(v) ? v : Object.keys(v).map((k) => v[k]);
      for (let i = 0; i < children.length; i += 1) {
        const c = children[i];
        if (c !== null && typeof c === 'object') stack.push([c, depth + 1]);
      }
    }
    return true;
  }

  function tooLarge(text) {
    if (text.length > MAX_BUNDLE_BYTES) return true;
    if (text.length * 3 <= MAX_BUNDLE_BYTES) return false;
    return utf8Length(text) > MAX_BUNDLE_BYTES;
  }

  // The readable parts of a parsed bundle, or null when it is not one this program can take.
  function checkBundle(raw) {
    if (!isObj(raw) || !raw.vantrelExport || !raw.pageJson) return null;
    const pageJson = raw.pageJson;
    if (!isObj(pageJson) || !Array.isArray(pageJson.items)) return null;
    if (!nestingWithin(pageJson, MAX_NESTING)) return null;
    const pageSettings = isObj(raw.pageSettings) ? raw.pageSettings : null;
    if (pageSettings && !nestingWithin(pageSettings, MAX_NESTING)) return null;
    let assets = [];
    if (Array.isArray(raw.assets)) {
      if (raw.assets.length > MAX_ASSETS) return null;
      for (const a of raw.assets) if (!isObj(a) || typeof a.data !== 'string') return null;
      assets = raw.assets;
    }
    const pageName = typeof raw.pageName === 'string' ? raw.pageName : '';
    return { pageName, pageJson, pageSettings, assets };
  }

  // {bundle, bytes} or {error: 'read' | 'parse' | 'shape'}.
  async function readBundle(path) {
    let text;
    try {
      text = await api().readFile(path, 'utf8');
      if (typeof text !== 'string') throw new Error('no text');
    } catch (err) {
      console.warn('Could not read bundle:', path, err);
      return { error: 'read' };
    }
    if (tooLarge(text)) return { error: 'parse' };
    let raw;
    try {
      raw = JSON.parse(text);
    } catch (err) {
      return { error: 'parse' };
    }
    const bundle = checkBundle(raw);
    return bundle ? { bundle, bytes: text.length } : { error: 'shape' };
  }

  // ---------------------------------------------------------------------------------------
  // Adding a bundle as a new page

  function idTailTooLong(id) {
    const m = /(\d+)$/.exec(id);
    return Boolean(m && m[1].length > 9);
  }

  function acceptableId(id) {
    return typeof id === 'string' && ID_PATTERN.test(id) && !idTailTooLong(id);
  }

  // Gives imported entries and wires ids this program can keep; references follow the ids.
  function checkIds(pageJson) {
    const seen = new Set();
    const idMap = {};
    const items = pageJson.items;
    // A replaced id that was unique points its references at the new one; a repeated id's
    // references stay with the entry that kept it.
    const fresh = (old, type) => {
      const id = C.generateId(type);
      const key = typeof old === 'string' || typeof old === 'number' ? String(old) : null;
      if (key !== null && !seen.has(key) && !has(idMap, key)) idMap[key] = id;
      return id;
    };
    // The kept ids raise the counter first, so no fresh id can meet one of them.
    const kept = items.filter((entry) => isObj(entry) && acceptableId(entry.id)).map((entry) => entry.id);
    const wiresKept = Array.isArray(pageJson.connections)
      ? pageJson.connections.filter((w) => isObj(w) && acceptableId(w.id)).map((w) => w.id) : [];
    if (typeof C.raiseIdCounter === 'function') C.raiseIdCounter(kept.concat(wiresKept));
    items.forEach((entry) => {
      if (!isObj(entry)) return;
      const id = entry.id;
      if (acceptableId(id) && !seen.has(id)) {
        seen.add(id);
        return;
      }
      entry.id = fresh(id, typeof entry.type === 'string' && ID_PATTERN.test(entry.type) ? entry.type : 'item');
    });
    const remap = typeof C.remapItemIds === 'function' ? C.remapItemIds : null;
    if (remap && Object.keys(idMap).length) {
      pageJson.items = items.map((entry) => (isObj(entry) ? remap(entry, idMap, { dropMissing: false }) || entry : entry));
    }
    if (Array.isArray(pageJson.connections)) {
      const wireIds = new Set();
      pageJson.connections.forEach((w) => {
        if (!isObj(w)) return;
        ['fromId', 'toId'].forEach((k) => {
          const key = w[k] === undefined || w[k] === null ? '' : String(w[k]);
          if (has(idMap, key)) w[k] = idMap[key];
        });
        if (has(w, 'id')) {
          if (acceptableId(w.id) && !wireIds.has(w.id) && !seen.has(w.id)) wireIds.add(w.id);
          else w.id = C.generateId('conn');
        }
      });
    }
    return idMap;
  }

  // A linked PDF of an imported page names a file inside the page, never a path elsewhere.
  function confinePdfPaths(pageJson) {
    pageJson.items.forEach((entry) => {
      if (!isObj(entry) || entry.type !== 'pdf') return;
      if (has(entry, 'filePath')) {
        const p = entry.filePath;
        if (typeof p !== 'string') delete entry.filePath;
        else if (p !== '' && (isAbsolutePath(p) || !safeAssetSegments(p))) {
          const base = baseName(p);
          if (safeAssetSegments(base)) entry.filePath = base;
          else delete entry.filePath;
        }
      }
      if (has(entry, 'editedPath')) {
        const e = entry.editedPath;
        if (typeof e !== 'string' || isAbsolutePath(e) || !safeAssetSegments(e)) delete entry.editedPath;
      }
    });
  }

  function stagingName() {
    const bytes = new Uint8Array(8);
    global.crypto.getRandomValues(bytes);
    return `.import-${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`;
  }

  async function pageNumbersIn(root) {
    const list = C._pages && typeof C._pages.listPageNumbers === 'function'
      ? await C._pages.listPageNumbers(root) : [];
    return list.length ? list[list.length - 1] : 0;
  }

  // The files of the new page as texts. Indented like every page file, unless that would
  // write more than the bundle held; then compact.
  function pageTexts(bundle, budget) {
    const assetsBytes = bundle.assets.reduce((n, a) => n + a.data.length, 0);
    const pretty = (v) => `${JSON.stringify(v, null, 2)}\n`;
    const compact = (v) => JSON.stringify(v);
    let page = pretty(bundle.pageJson);
    let settings = bundle.pageSettings ? pretty(bundle.pageSettings) : null;
    if (page.length + (settings ? settings.length : 0) + assetsBytes > budget) {
      page = compact(bundle.pageJson);
      settings = bundle.pageSettings ? compact(bundle.pageSettings) : null;
    }
    return { page, settings };
  }

  // Adds the bundle as a new last page of the active page set and shows it.
  async function addBundleAsPage(bundle, bytesRead) {
    if (!(await saveOpenPage())) return failure('Import failed: the open page could not be saved');
    const root = C.getActivePagesRoot();
    const staging = C.joinPath(root, stagingName());
    checkIds(bundle.pageJson);
    confinePdfPaths(bundle.pageJson);
    const { page, settings } = pageTexts(bundle, Number.isFinite(bytesRead) ? bytesRead : Infinity);
    try {
      if (typeof C.saveIdCounter === 'function') await C.saveIdCounter();
      await api().ensureDir(staging);
      await api().writeFile(C.joinPath(staging, PAGE_FILE), page, 'utf8');
    } catch (err) {
      console.error('Import staging folder left behind:', staging);
      return failure('Import failed: could not write page.json', err);
    }
    if (settings !== null) {
      try {
        await api().writeFile(C.joinPath(staging, SETTINGS_FILE), settings, 'utf8');
      } catch (err) {
        console.error('Import: page-settings.json not written', err);
      }
    }
    await C.writeBundleAssets(staging, bundle.assets);
    // The assets are on disk now: their data (up to the whole bundle) can go before the page
    // opens, which reads its pictures from there as they come into view.
    bundle.assets = [];
    let n = (await pageNumbersIn(root)) + 1;
    while (await api().fileExists(C.getPageDir(n))) n += 1;
    try {
      await api().rename(staging, C.getPageDir(n));
    } catch (err) {
      console.error('Import staging folder left behind:', staging);
      return failure('Import failed: the new page folder could not be made', err);
    }
    C.state.totalPages = Math.max(C.state.totalPages, n);
    await C.goToPage(n);
    if (typeof C.updatePageUI === 'function') C.updatePageUI();
    if (typeof C.showToast === 'function') {
      C.showToast(bundle.pageName ? `Imported "${bundle.pageName}" as page ${n}` : `Imported as page ${n}`);
    }
    return n;
  }

  C.importPage = async function importPage() {
    let answer;
    try {
      answer = await api().showOpenDialog({ title: 'Import Page', filters: FILTERS, properties: ['openFile'] });
    } catch (err) {
      return failure('Import failed: the open dialog could not be shown', err);
    }
    const path = answer && !answer.canceled && Array.isArray(answer.filePaths) ? answer.filePaths[0] : null;
    if (!path) return false;
    const read = await readBundle(path);
    if (read.error === 'read') return failure('Import failed: could not read file');
    if (read.error === 'parse') return failure('Import failed: invalid JSON');
    if (read.error) return failure('Import failed: not a valid .vantrelx file');
    return addBundleAsPage(read.bundle, read.bytes);
  };

  // ---------------------------------------------------------------------------------------
  // Opening by path: one open at a time, in arrival order

  let chain = Promise.resolve();
  const lastQueued = new Map(); // path -> ms
  let ready = false;
  let buffered = [];

  function openToast(text) {
    C.showToast(text, { type: 'error', duration: OPEN_TOAST_MS });
    return false;
  }

  async function openOne(path) {
    const read = await readBundle(path);
    if (read.error === 'read') return openToast('Could not read file.');
    if (read.error) return openToast('Not a valid .vantrelx file.');
    return addBundleAsPage(read.bundle, read.bytes);
  }

  C.openVantrelxAtPath = function openVantrelxAtPath(path) {
    if (typeof path !== 'string' || path === '') return Promise.resolve(false);
    const now = Date.now();
    const last = lastQueued.get(path);
    if (last !== undefined && now - last < DEDUP_MS) return Promise.resolve(false);
    lastQueued.set(path, now);
    const run = chain.then(() => openOne(path)).catch((err) => {
      console.error('[vantrelx] open failed', err);
      return false;
    });
    chain = run;
    return run;
  };

  function deliver(paths) {
    (Array.isArray(paths) ? paths : []).forEach((p) => {
      if (typeof p !== 'string' || p === '') return;
      if (ready) C.openVantrelxAtPath(p);
      else buffered.push(p);
    });
  }

  function drain() {
    const a = api();
    if (!a || typeof a.takePendingOpenFiles !== 'function') return Promise.resolve();
    return Promise.resolve()
      .then(() => a.takePendingOpenFiles())
      .then(deliver, (err) => console.error('[vantrelx] pending opens not taken', err));
  }

  C.flushPendingVantrelxOpens = function flushPendingVantrelxOpens() {
    ready = true;
    const waiting = buffered;
    buffered = [];
    deliver(waiting);
    return drain();
  };

  C._pageBundle = {
    safeAssetSegments,
    bundleExternalPdfs,
    collectDirAssets,
    isAbsolutePath,
    relativeUnder,
    pdfBundleName,
    freeName,
    editedName,
    defaultExportName,
    checkBundle,
    nestingWithin,
    checkIds,
    confinePdfPaths,
    readBundle,
    tooLarge,
    pageTexts,
    addBundleAsPage,
    exportTo,
    MAX_BUNDLE_BYTES,
    MAX_NESTING,
    MAX_ASSETS,
  };

  drain();
  const a = api();
  if (a && typeof a.onVantrelxOpen === 'function') {
    try {
      a.onVantrelxOpen(() => { drain(); });
    } catch (err) {
      console.error('[vantrelx] open events not heard', err);
    }
  }
})(window.Vantrel, window);
