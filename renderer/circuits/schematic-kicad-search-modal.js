/*
 * C.schematicKicadSearchModal: the window that finds a device model in the local catalogue
 * (C.schematicPartsLibrary) or in the public KiCad SPICE model repository online, imports a
 * library file of the repository into "<data>/spice-models/kicad-imports" and hands the picked
 * model token back to its caller. Opened locked to one part kind (the inspector) or for all
 * kinds with a kind filter (the schematic's context menu). The online index is the
 * repository's file tree, cached in "<data>/cache/kicad-tree.json" for 24 hours and kept in
 * memory for the page's life.
 *
 * Paths and names come from a server: a saved file name is one safe segment, the vendor
 * prefix keeps only letters, digits, "_" and "-", and the target must stay inside the imports
 * folder. Every name, path and description reaches the page as text. Network failures never
 * leave the window; the local tab keeps working. Needs the bridge (C.api: fetchKicadUrl,
 * fetchKicadSpiceLibrary and the file members), C.schematicSpiceLibParser,
 * C.schematicPartsLibrary and C.showToast at the moment of use. Under node the pure members
 * are exported.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const MODULE_VERSION = 'v0.13.5';
  const KINDS = [['npn', 'NPN BJT'], ['pnp', 'PNP BJT'], ['nmos', 'N-MOSFET'], ['pmos', 'P-MOSFET'], ['njfet', 'N-JFET'],
    ['pjfet', 'P-JFET'], ['vregpos', 'Voltage Reg (+)'], ['vregneg', 'Voltage Reg (-)'], ['diode', 'Diode'],
    ['opamp', 'Op-amp'], ['555', '555 Timer']];
  const LABELS = new Map(KINDS);
  const REG = ['models/voltage_regulator', 'models/regulator', 'voltage regulator'];
  const BOOSTS = {
    npn: ['models/transistor/bjt'], pnp: ['models/transistor/bjt'],
    nmos: ['models/transistor/mosfet'], pmos: ['models/transistor/mosfet'],
    njfet: ['models/transistor/jfet'], pjfet: ['models/transistor/jfet'],
    vregpos: REG, vregneg: REG, diode: ['models/diode'], opamp: ['models/operational amplifier'], 555: ['555'],
  };
  const EXTS = ['.lib', '.mod', '.spi', '.cir', '.fam'];
  const TREE_URL = 'https://api.github.com/repos/kicad-spice-library/KiCad-Spice-Library/git/trees/master?recursive=1';
  const CACHE_MS = 86400000;
  const MAX_HITS = 250;
  const SEARCH_DELAY = 80;
  const IMPORTS = 'kicad-imports';

  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const errText = (err) => String(err && err.message ? err.message : err);
  const toast = (text, type) => { if (typeof C.showToast === 'function') C.showToast(text, { type: type || 'info' }); };

  // ---------------------------------------------------------------------------------------
  // Pure parts

  function treeExt(path) {
    const dot = path.lastIndexOf('.');
    const slash = path.lastIndexOf('/');
    if (dot <= slash + 1) return '';
    const ext = path.slice(dot);
    if (ext !== ext.toLowerCase() && ext !== ext.toUpperCase()) return '';
    return EXTS.indexOf(ext.toLowerCase()) >= 0 ? ext : '';
  }

  function parseTreeJson(text) {
    let data;
    try { data = JSON.parse(text); } catch (err) { return []; }
    if (!isPlain(data) || !Array.isArray(data.tree)) return [];
    return data.tree.filter((e) => isPlain(e) && e.type === 'blob' && typeof e.path === 'string' && treeExt(e.path))
      .map((e) => ({ path: e.path, size: typeof e.size === 'number' && Number.isFinite(e.size) ? e.size : 0 }));
  }

  function onlineSearch(index, kind, query) {
    const q = String(query || '').trim().toLowerCase();
    const boosts = BOOSTS[kind] || [];
    const hits = [];
    (Array.isArray(index) ? index : []).forEach((e) => {
      const p = e.path.toLowerCase();
      if (q && p.indexOf(q) < 0) return;
      hits.push({ path: e.path, size: e.size, boosted: boosts.some((b) => p.indexOf(b) >= 0) });
    });
    hits.sort((a, b) => (a.boosted !== b.boosted ? (a.boosted ? -1 : 1)
      : a.path.length !== b.path.length ? a.path.length - b.path.length : a.path.localeCompare(b.path)));
    return hits.slice(0, MAX_HITS);
  }

  function localSearch(entries, query) {
    const q = String(query || '').trim().toLowerCase();
    if (!q) return entries;
    return entries.filter((e) => `${e.name || ''} ${e.token || ''} ${e.description || ''}`.toLowerCase().indexOf(q) >= 0);
  }

  // A file name from a server, usable as one segment of a local path, or null.
  function safeFileName(name) {
    const s = String(name == null ? '' : name);
    // eslint-disable-next-line no-control-regex
    if (!s || s === '.' || s === '..' || s.indexOf('..') >= 0 || /[/\\\x00-\x1f\x7f]/.test(s)) return null;
    return s;
  }

  function vendorOf(relPath) {
    const segs = String(relPath).split('/');
    if (segs.length < 2) return 'misc';
    return segs[segs.length - 2].replace(/\s+/g, '-').replace(/[^A-Za-z0-9_-]/g, '') || 'misc';
  }

  // The part an imported file gives: the wanted token of the wanted kind, else the first of
  // that kind; any kind when none is wanted.
  function pickPart(valid, kind, token) {
    const ofKind = valid.filter((e) => !kind || e.kind === kind);
    const t = String(token || '').trim().toLowerCase();
    return (t && ofKind.find((e) => String(e.token).toLowerCase() === t)) || ofKind[0] || null;
  }

  // ---------------------------------------------------------------------------------------
  // Tree and import

  let treeIndex = null;

  const api = () => C.api || {};
  const sepOf = () => { try { return (typeof api().getPathSep === 'function' && api().getPathSep()) || '/'; } catch (err) { return '/'; } };
  const dataPath = () => { try { return typeof api().getVantrelPath === 'function' ? api().getVantrelPath() || '' : ''; } catch (err) { return ''; } };
  const textOf = (r) => (typeof r === 'string' ? r : (isPlain(r) && typeof r.content === 'string' ? r.content : ''));

  async function loadTree(force) {
    if (!force && treeIndex) return treeIndex;
    const b = api();
    const data = dataPath();
    const sep = sepOf();
    const cacheDir = data ? `${data}${sep}cache` : '';
    const cacheFile = cacheDir ? `${cacheDir}${sep}kicad-tree.json` : '';
    if (!force && cacheFile) {
      try {
        if (await b.fileExists(cacheFile)) {
          const mtime = Number(await b.getFileModTime(cacheFile));
          if (mtime > 0 && Date.now() - mtime < CACHE_MS) {
            const index = parseTreeJson(textOf(await b.readFile(cacheFile)));
            if (index.length) {
              treeIndex = index;
              return index;
            }
          }
        }
      } catch (err) { /* the cache is best effort */ }
    }
    if (typeof b.fetchKicadUrl !== 'function') throw new Error('offline');
    const reply = await b.fetchKicadUrl(TREE_URL);
    if (!reply || !reply.ok) throw new Error((reply && reply.error) || `http ${reply ? reply.status : 0}`);
    if (cacheFile) {
      try {
        await b.ensureDir(cacheDir);
        await b.writeFile(cacheFile, reply.text, 'utf8');
      } catch (err) { /* the cache is best effort */ }
    }
    treeIndex = parseTreeJson(reply.text);
    return treeIndex;
  }

  function dropTree() { treeIndex = null; }

  // Fetches, saves and parses one repository file. Answers {fileName, path, count, part}.
  async function importPath(kind, token, relPath) {
    const b = api();
    const wanted = kind && kind !== 'all' ? kind : null;
    if (typeof b.fetchKicadSpiceLibrary !== 'function') throw new Error('offline');
    const reply = await b.fetchKicadSpiceLibrary(relPath);
    if (!reply || !reply.ok) throw new Error((reply && reply.error) || `http ${reply ? reply.status : 0}`);
    const data = dataPath();
    if (!data) throw new Error('imports-dir unavailable');
    const sep = sepOf();
    const dir = `${data}${sep}spice-models${sep}${IMPORTS}`;
    await b.ensureDir(dir);
    const segs = String(relPath).split('/');
    let name = safeFileName(segs[segs.length - 1]);
    if (!name) throw new Error('invalid file name');
    let exists = false;
    try { exists = Boolean(await b.fileExists(`${dir}${sep}${name}`)); } catch (err) { exists = false; }
    if (exists) name = `${vendorOf(relPath)}__${name}`;
    const target = `${dir}${sep}${name}`;
    if (!target.startsWith(`${dir}${sep}`) || target.slice(dir.length + 1) !== name || !safeFileName(name)) {
      throw new Error('invalid file name');
    }
    try {
      await b.writeFile(target, reply.text, 'utf8');
    } catch (err) {
      throw new Error(`write-failed: ${errText(err)}`);
    }
    const parser = C.schematicSpiceLibParser;
    const valid = parser && typeof parser.parseSpiceLibText === 'function'
      ? parser.parseSpiceLibText(reply.text, { sourceFile: name, category: IMPORTS }).valid : [];
    return { fileName: name, path: target, count: valid.length, part: pickPart(valid, wanted, token) };
  }

  // ---------------------------------------------------------------------------------------
  // The window

  const doc = global.document;
  let current = null;

  const el = (tag, className, text, parent) => {
    const e = Object.assign(doc.createElement(tag), className ? { className } : {}, text != null ? { textContent: text } : {});
    return parent ? parent.appendChild(e) : e;
  };

  function open(opts) {
    const o = isPlain(opts) ? opts : {};
    const lib = C.schematicPartsLibrary;
    if (!lib || !doc || !doc.body) return null;
    if (current) current.close();
    const locked = LABELS.has(o.kind) ? o.kind : null;
    const onPicked = typeof o.onPicked === 'function' ? o.onPicked : () => {};
    const st = { tab: 'local', filter: 'all', timer: null, closed: false, seq: 0 };
    const kindNow = () => locked || (st.filter !== 'all' ? st.filter : null);

    const backdrop = el('div', 'sch-kicad-backdrop');
    Object.assign(backdrop.style, { position: 'fixed', inset: '0', background: 'rgba(0,0,0,.35)', zIndex: '9500',
      display: 'flex', alignItems: 'center', justifyContent: 'center' });
    const win = el('div', 'sch-kicad-window', null, backdrop);
    win.setAttribute('role', 'dialog');
    Object.assign(win.style, { background: '#fff', color: '#222', borderRadius: '8px', padding: '12px 14px', font: '13px sans-serif',
      width: 'clamp(560px, 60vw, 720px)', maxHeight: '70vh', display: 'flex', flexDirection: 'column', gap: '8px',
      boxShadow: '0 10px 40px rgba(0,0,0,.35)' });
    el('div', 'sch-kicad-title', `Search KiCad SPICE Library${locked ? ` - ${LABELS.get(locked)}` : ''}`, win).style.fontWeight = '600';
    const bar = el('div', 'sch-kicad-bar', null, win);
    Object.assign(bar.style, { display: 'flex', gap: '6px', alignItems: 'center' });
    const tabLocal = el('button', 'sch-kicad-tab sch-kicad-tab-local', 'Local catalog', bar);
    const tabOnline = el('button', 'sch-kicad-tab sch-kicad-tab-online', 'Online (github)', bar);
    [tabLocal, tabOnline].forEach((b) => { b.type = 'button'; });
    let filter = null;
    if (!locked) {
      filter = el('select', 'sch-kicad-filter', null, bar);
      [['all', 'All kinds']].concat(KINDS).forEach(([v, l]) => {
        const opt = el('option', null, l, filter);
        opt.value = v;
      });
    }
    const input = el('input', 'sch-kicad-query', null, bar);
    input.type = 'search';
    input.style.flex = '1';
    input.placeholder = locked ? `Search ${LABELS.get(locked)} parts (e.g. 2N3904, BC547, TL072)`
      : 'Search any kind (e.g. 2N3904, BC547, TL072, NE555, 1N4148)';
    const status = el('div', 'sch-kicad-status', '', win);
    const list = el('div', 'sch-kicad-results', null, win);
    Object.assign(list.style, { overflow: 'auto', flex: '1', minHeight: '80px' });
    const foot = el('div', 'sch-kicad-foot', null, win);
    Object.assign(foot.style, { display: 'flex', gap: '6px', justifyContent: 'flex-end' });
    const refresh = el('button', 'sch-kicad-refresh', 'Refresh online index', foot);
    const closeBtn = el('button', 'sch-kicad-close', 'Close', foot);
    [refresh, closeBtn].forEach((b) => { b.type = 'button'; });

    function close() {
      if (st.closed) return;
      st.closed = true;
      if (st.timer) global.clearTimeout(st.timer);
      doc.removeEventListener('keydown', onKey, true);
      backdrop.remove();
      if (current && current.backdrop === backdrop) current = null;
    }
    function onKey(e) {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        close();
      }
    }

    function renderLocal() {
      const kinds = kindNow() ? [kindNow()] : KINDS.map((k) => k[0]);
      const entries = [];
      kinds.forEach((k) => { lib.byKind(k).forEach((e) => entries.push(e)); });
      const hits = localSearch(entries, input.value);
      list.textContent = '';
      if (!hits.length) {
        status.textContent = 'No local matches. Try the Online tab to search the full repo.';
        return;
      }
      status.textContent = `${hits.length} local ${hits.length === 1 ? 'match' : 'matches'} (built-ins + custom drops + kicad-bundled).`;
      hits.forEach((e) => {
        const row = el('div', 'sch-kicad-row sch-kicad-local', null, list);
        row.dataset.token = e.token;
        Object.assign(row.style, { padding: '4px 6px', cursor: 'pointer', borderBottom: '1px solid #eee' });
        const top = el('div', 'sch-kicad-name',
          `${e.name}${e.name !== e.token ? ` — ${e.token}` : ''}${locked ? '' : `   [${LABELS.get(e.kind) || e.kind}]`}`, row);
        top.style.whiteSpace = 'pre';
        if (o.currentToken && e.token === o.currentToken) top.style.fontWeight = 'bold';
        el('div', 'sch-kicad-desc', `[${e.category}] ${e.description || ''}`, row).style.color = '#666';
        row.addEventListener('click', () => {
          close();
          onPicked(e.token, e.kind);
        });
      });
    }

    async function runImport(hit, button) {
      const k = kindNow();
      button.disabled = true;
      button.textContent = 'Downloading...';
      try {
        const r = await importPath(k || 'all', '', hit.path);
        try { await lib.scanCustom(true); } catch (err) { /* the list stays as it was */ }
        if (r.part) {
          toast(`Imported ${r.count} part(s) from ${r.fileName} (picked ${r.part.token}).`);
          close();
          onPicked(r.part.token, r.part.kind);
        } else {
          toast(`Saved ${r.fileName} but no ${k || 'modelable'} model inside.`, 'info');
          button.textContent = `No ${k || 'modelable'} inside`;
        }
      } catch (err) {
        button.disabled = false;
        button.textContent = 'Retry';
        toast(`Couldn't reach KiCad-Spice-Library: ${errText(err)}`, 'error');
      }
    }

    async function renderOnline(force) {
      const seq = ++st.seq;
      list.textContent = '';
      status.textContent = 'Loading online index...';
      let index;
      try {
        index = await loadTree(force);
      } catch (err) {
        if (seq !== st.seq || st.closed) return;
        status.textContent = `Couldn't reach KiCad-Spice-Library (${errText(err) || 'offline'}). Drop a .lib in spice-models/ instead.`;
        return;
      }
      if (seq !== st.seq || st.closed || st.tab !== 'online') return;
      const k = kindNow();
      const q = input.value.trim();
      const hits = onlineSearch(index, k, q);
      list.textContent = '';
      if (!hits.length) {
        status.textContent = q ? 'No online matches.' : 'Type a part name (e.g. 2N3904) or vendor (e.g. infineon) to search.';
        return;
      }
      status.textContent = `Showing ${hits.length} ${hits.length === 1 ? 'file' : 'files'} from KiCad-Spice-Library. Click Import to download + parse.`;
      hits.forEach((h) => {
        const row = el('div', 'sch-kicad-row sch-kicad-online', null, list);
        row.dataset.path = h.path;
        Object.assign(row.style, { display: 'flex', alignItems: 'center', gap: '8px', padding: '4px 6px', borderBottom: '1px solid #eee' });
        const text = el('div', null, null, row);
        text.style.flex = '1';
        const name = h.path.slice(h.path.lastIndexOf('/') + 1);
        el('div', 'sch-kicad-name', `${name}${h.boosted && locked ? `  *${locked}-relevant*` : ''}`, text).style.whiteSpace = 'pre';
        el('div', 'sch-kicad-path', h.path, text).style.color = '#666';
        const b = el('button', 'sch-kicad-import', `Import (${Math.max(1, Math.round(h.size / 1024))} KB)`, row);
        b.type = 'button';
        b.title = `Download ${h.path} and parse out ${k || 'modelable'} models`;
        b.addEventListener('click', () => runImport(h, b));
      });
    }

    function rerun() {
      if (st.timer) { global.clearTimeout(st.timer); st.timer = null; }
      refresh.hidden = st.tab !== 'online';
      tabLocal.classList.toggle('active', st.tab === 'local');
      tabOnline.classList.toggle('active', st.tab === 'online');
      tabLocal.style.fontWeight = st.tab === 'local' ? 'bold' : '';
      tabOnline.style.fontWeight = st.tab === 'online' ? 'bold' : '';
      if (st.tab === 'local') {
        st.seq += 1;
        renderLocal();
        return Promise.resolve();
      }
      return renderOnline(false);
    }

    tabLocal.addEventListener('click', () => { st.tab = 'local'; rerun(); });
    tabOnline.addEventListener('click', () => { st.tab = 'online'; rerun(); });
    if (filter) filter.addEventListener('change', () => { st.filter = filter.value; rerun(); });
    input.addEventListener('input', () => {
      if (st.timer) global.clearTimeout(st.timer);
      st.timer = global.setTimeout(() => { st.timer = null; rerun(); }, SEARCH_DELAY);
    });
    refresh.addEventListener('click', () => {
      dropTree();
      renderOnline(true);
    });
    closeBtn.addEventListener('click', close);
    backdrop.addEventListener('pointerdown', (e) => { if (e.target === backdrop) close(); });
    doc.addEventListener('keydown', onKey, true);
    doc.body.appendChild(backdrop);
    rerun();
    global.setTimeout(() => { if (!st.closed) input.focus(); }, 0);
    current = { backdrop, close, rerun, state: st };
    return current;
  }

  const out = {
    open, parseTreeJson, loadTree, importPath, onlineSearch, localSearch, safeFileName, vendorOf, pickPart,
    dropTree, KINDS: KINDS.map((k) => k.slice()), TREE_URL, MODULE_VERSION,
  };
  C.schematicKicadSearchModal = out;
  if (typeof module !== 'undefined' && module.exports) module.exports = out;
})(typeof window !== 'undefined' ? window : globalThis);
