/*
 * C.schematicPartsLibrary: the catalogue behind each part's Model choice. The built-in list
 * (C.schematicPartsBuiltin, circuits/spice-parts-builtin.js) plus what a scan finds in
 * "<art>/spice-models" (read-only) and "<data>/spice-models" (dropped and downloaded files):
 * JSON catalogues and SPICE libraries (C.schematicSpiceLibParser), files at the top of a root
 * in category "custom", files one folder down in that folder's category, nothing deeper.
 * Every entry is validated; every answer is a deep copy. A scan never rejects: a file that
 * cannot be listed, read or parsed yields nothing, and a file over 16 MiB is not read.
 * The first scan starts on a zero-delay timer once the page's scripts have run.
 * Needs the bridge (C.api) at the moment of use; exported under node as `create` for tests.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const MODULE_VERSION = 'v0.13.4';
  const MODELABLE_KINDS = ['npn', 'pnp', 'nmos', 'pmos', 'njfet', 'pjfet', 'vregpos', 'vregneg', 'diode', 'opamp', '555'];
  const SPICE_LIB_EXTS = ['.lib', '.mod', '.spi', '.cir', '.fam'];
  const MAX_FILE = 16 * 1024 * 1024;

  const clone = (v) => JSON.parse(JSON.stringify(v));
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const isModelableKind = (kind) => MODELABLE_KINDS.indexOf(kind) >= 0;
  const isSpiceLibExt = (ext) => {
    const e = String(ext || '').toLowerCase();
    return SPICE_LIB_EXTS.indexOf(e.startsWith('.') ? e : `.${e}`) >= 0;
  };
  const str = (v) => (typeof v === 'string' ? v : '');

  function extOf(name) {
    const s = String(name || '');
    const slash = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
    const dot = s.lastIndexOf('.');
    return dot > slash + 1 ? s.slice(dot).toLowerCase() : '';
  }
  function fileName(path) {
    const s = String(path || '');
    return s.slice(Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\')) + 1);
  }
  function baseOf(name) {
    const n = fileName(name);
    const dot = n.lastIndexOf('.');
    return dot > 0 ? n.slice(0, dot) : n;
  }

  // Only http(s) addresses are kept; anything else would open a local file or run script.
  function safeUrl(url) {
    const u = str(url).trim();
    return /^https?:\/\/[^\s]+$/i.test(u) ? u : '';
  }

  // A checked copy of an entry, or null.
  function validate(entry, id, category) {
    if (!isPlain(entry) || !isModelableKind(entry.kind)) return null;
    const token = str(entry.token).trim();
    if (!token) return null;
    if (entry.modelKind !== 'model' && entry.modelKind !== 'subckt') return null;
    const spiceModel = str(entry.spiceModel).trim();
    if (!/^\.(model|subckt)(?![A-Za-z0-9_])/i.test(spiceModel)) return null;
    return {
      id: typeof entry.id === 'string' && entry.id ? entry.id : id,
      category: typeof entry.category === 'string' && entry.category ? entry.category : category,
      kind: entry.kind,
      token,
      name: str(entry.name).trim() || token,
      description: str(entry.description),
      modelKind: entry.modelKind,
      spiceModel,
      datasheetUrl: safeUrl(entry.datasheetUrl),
    };
  }

  function create(options) {
    const opts = options || {};
    const bridge = () => (opts.api !== undefined ? opts.api : C.api);
    const parser = () => opts.parser || C.schematicSpiceLibParser;
    const now = () => (typeof opts.now === 'function' ? opts.now() : Date.now());

    const builtins = (() => {
      const src = opts.builtins || C.schematicPartsBuiltin || [];
      return src.map((e) => validate(e, `builtin/${e.kind}/${str(e.token).trim()}`, 'built-in'))
        .filter(Boolean).map((e) => Object.assign(e, { id: `builtin/${e.kind}/${e.token}`, category: 'built-in' }));
    })();

    let scanned = [];
    let scanState = 'never';
    let scanPromise = null;
    let byIdIndex = new Map();
    let byTokenIndex = new Map();

    function reindex() {
      byIdIndex = new Map();
      byTokenIndex = new Map();
      builtins.concat(scanned).forEach((e) => {
        if (!byIdIndex.has(e.id)) byIdIndex.set(e.id, e);
        byTokenIndex.set(`${e.kind}:${e.token}`, e);
      });
    }
    reindex();

    async function readText(api, path) {
      return String(await api.readFile(path, 'utf8'));
    }

    async function entriesOfFile(api, path, name, category) {
      const ext = extOf(name);
      try {
        if (typeof api.getFileSize === 'function' && Number(await api.getFileSize(path)) > MAX_FILE) return [];
        const text = await readText(api, path);
        if (text.length > MAX_FILE) return [];
        if (ext === '.json') {
          const data = JSON.parse(text);
          const list = Array.isArray(data) ? data : isPlain(data) && Array.isArray(data.parts) ? data.parts : [];
          const base = baseOf(name);
          return list.map((e, i) => {
            const token = isPlain(e) ? str(e.token).trim() : '';
            return validate(e, token ? `custom/${category}/${base}/${token}` : `p${i}`, category);
          }).filter(Boolean);
        }
        const p = parser();
        if (!p || typeof p.parseSpiceLibText !== 'function') return [];
        return p.parseSpiceLibText(text, { sourceFile: name, category }).valid
          .map((e) => validate(e, e.id, category)).filter(Boolean);
      } catch (err) {
        return [];
      }
    }

    async function listDir(api, dir) {
      try {
        const list = await api.readDir(dir);
        return Array.isArray(list) ? list.filter((e) => isPlain(e) && typeof e.name === 'string' && e.name) : [];
      } catch (err) {
        return [];
      }
    }

    const wanted = (e) => !e.isDir && !e.isLink && (extOf(e.name) === '.json' || isSpiceLibExt(extOf(e.name)));

    async function scanRoot(api, root, sep) {
      const out = [];
      const top = await listDir(api, root);
      for (const e of top.filter(wanted)) out.push(...(await entriesOfFile(api, `${root}${sep}${e.name}`, e.name, 'custom')));
      for (const d of top.filter((e) => e.isDir && !e.isLink)) {
        const dir = `${root}${sep}${d.name}`;
        const files = await listDir(api, dir);
        for (const e of files.filter(wanted)) out.push(...(await entriesOfFile(api, `${dir}${sep}${e.name}`, e.name, d.name)));
      }
      return out;
    }

    function sepOf(api) {
      try {
        return typeof api.getPathSep === 'function' ? api.getPathSep() || '/' : '/';
      } catch (err) {
        return '/';
      }
    }

    async function runScan() {
      const api = bridge();
      if (!api || typeof api.getArtPath !== 'function' || typeof api.readDir !== 'function') return [];
      const sep = sepOf(api);
      const roots = [];
      try {
        const art = api.getArtPath();
        if (art) roots.push(`${art}${sep}spice-models`);
      } catch (err) { /* no art folder */ }
      try {
        const data = typeof api.getVantrelPath === 'function' ? api.getVantrelPath() : '';
        if (data) roots.push(`${data}${sep}spice-models`);
      } catch (err) { /* no data folder */ }
      const lists = await Promise.all(roots.map((r) => scanRoot(api, r, sep).catch(() => [])));
      return [].concat(...lists);
    }

    function scanCustom(force) {
      if (!force && scanState === 'scanned') return Promise.resolve(clone(scanned));
      if (!force && scanPromise) return scanPromise.then(() => clone(scanned));
      const p = runScan().catch(() => []).then((list) => {
        scanned = list;
        scanState = 'scanned';
        reindex();
        return list;
      });
      scanPromise = p;
      return p.then(() => clone(scanned));
    }

    const copy = (e) => (e ? clone(e) : null);

    async function importDroppedLibFile(path) {
      if (typeof path !== 'string' || !path) return { ok: false, path: null, reason: 'no path' };
      const ext = extOf(path);
      if (!isSpiceLibExt(ext)) return { ok: false, path: null, reason: 'not-a-lib' };
      const api = bridge();
      const data = api && typeof api.getVantrelPath === 'function' ? api.getVantrelPath() : '';
      if (!data) return { ok: false, path: null, reason: 'no-vantrel-path' };
      const sep = sepOf(api);
      const dir = `${data}${sep}spice-models`;
      try {
        await api.ensureDir(dir);
      } catch (err) {
        return { ok: false, path: null, reason: 'ensure-dir-failed' };
      }
      const name = fileName(path);
      let dest = `${dir}${sep}${name}`;
      let exists = false;
      try {
        exists = typeof api.fileExists === 'function' && Boolean(await api.fileExists(dest));
      } catch (err) { exists = false; }
      if (exists) dest = `${dir}${sep}${baseOf(name)}-${now()}${ext}`;
      try {
        if (typeof api.copyFile === 'function') await api.copyFile(path, dest);
        else if (typeof api.readFile === 'function' && typeof api.writeFile === 'function') {
          await api.writeFile(dest, await readText(api, path), 'utf8');
        } else return { ok: false, path: null, reason: 'no-copy' };
      } catch (err) {
        return { ok: false, path: null, reason: 'copy-failed' };
      }
      try {
        await scanCustom(true);
      } catch (err) {
        return { ok: true, path: dest, reason: 'copied-scan-failed' };
      }
      return { ok: true, path: dest, reason: 'ok' };
    }

    return {
      getBuiltins: () => clone(builtins),
      getAll: async () => {
        await scanCustom(false);
        return clone(builtins.concat(scanned));
      },
      byId: (id) => copy(byIdIndex.get(id)),
      byKind: (kind) => clone(builtins.concat(scanned).filter((e) => e.kind === kind)),
      byKindAndToken: (kind, token) => copy(byTokenIndex.get(`${kind}:${String(token == null ? '' : token).trim()}`)),
      resolveForComponent: (c) => (isPlain(c) && c.kind && c.modelToken ? copy(byTokenIndex.get(`${c.kind}:${String(c.modelToken).trim()}`)) : null),
      scanCustom,
      importDroppedLibFile,
      isModelableKind,
      isSpiceLibExt,
      MODELABLE_KINDS: MODELABLE_KINDS.slice(),
      SPICE_LIB_EXTS: SPICE_LIB_EXTS.slice(),
      MODULE_VERSION,
    };
  }

  if (typeof module !== 'undefined' && module.exports) {
    module.exports = { create, validate, safeUrl, MODELABLE_KINDS, SPICE_LIB_EXTS, MODULE_VERSION };
  } else {
    C.schematicPartsLibrary = create();
    global.setTimeout(() => { C.schematicPartsLibrary.scanCustom(false); }, 0);
  }
})(typeof window !== 'undefined' ? window : globalThis);
