/*
 * Palettes: C.paletteCatalog (seven built-in palettes plus the JSON files of the `palettes`
 * folders of the art roots), the `palette` item (C.createPaletteItem, C.applyPaletteSpec with
 * an `editPalette` record, a port-aware data-flow output), the picker window C.palettePicker
 * (toolbar button `btn-palette`) and the palette inspector. A cell click applies its colour
 * through C.applySwatchColor.
 * Palette files come from outside: only `.json` names at the folder's top level and one
 * folder down are read; a file over 1 MiB is skipped before it is parsed; anything not of the
 * palette shape is skipped, one file at a time; names go into the page as text. A palette
 * record handed to C.createPaletteItem or C.applyPaletteSpec passes the same colour check as
 * a file (entries that are not colours are dropped); only colours passing the hex check are
 * painted or sent along wires (other entries of a saved item are kept, drawn neutral).
 * Needs core.js, core-items.js, core-undo.js, core-art.js; uses C.applySwatchColor,
 * C.wireFloatingToolWindow, C.toContentCoords, C.showToast, C.dataFlow and C.registerInspector,
 * looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TYPE = 'palette';
  const KIND = 'palettes';
  const MAX_FILE_BYTES = 1024 * 1024;
  const DEFAULT_NAME = 'Untitled palette';
  const DEFAULT_SIZE = { w: 260, h: 56 };
  const MIN_SIZE = { w: 60, h: 28 };
  const PICKER_KEY = 'vx-float-palette-picker';
  const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;
  const HINT = 'Drop palette JSON files into your Vodud Avarid art/palettes/<category>/. '
    + 'Shape: { "name": "...", "colors": [{"name":"...","hex":"#rrggbb"}, ...] }.';

  const BUILTIN_ROWS = [
    ['material', 'Material 500', 'Red #f44336, Pink #e91e63, Purple #9c27b0, Deep Purple #673ab7, '
      + 'Indigo #3f51b5, Blue #2196f3, Cyan #00bcd4, Teal #009688, Green #4caf50, Lime #cddc39, '
      + 'Yellow #ffeb3b, Amber #ffc107, Orange #ff9800, Brown #795548'],
    ['tailwind', 'Tailwind 500', 'Slate #64748b, Gray #6b7280, Zinc #71717a, Stone #78716c, '
      + 'Red #ef4444, Orange #f97316, Amber #f59e0b, Yellow #eab308, Lime #84cc16, Green #22c55e, '
      + 'Emerald #10b981, Teal #14b8a6, Cyan #06b6d4, Sky #0ea5e9, Blue #3b82f6, Indigo #6366f1, '
      + 'Violet #8b5cf6, Purple #a855f7, Fuchsia #d946ef, Pink #ec4899, Rose #f43f5e'],
    ['carbon', 'IBM Carbon Core', 'Black #161616, Gray 70 #525252, Gray 30 #c6c6c6, White #ffffff, '
      + 'Blue 60 #0f62fe, Cyan 60 #1192e8, Teal 60 #009d9a, Green 60 #198038, Magenta 60 #d02670, '
      + 'Red 60 #da1e28, Purple 60 #8a3ffc'],
    ['solarized', 'Solarized', 'Base 03 #002b36, Base 02 #073642, Base 01 #586e75, Base 00 #657b83, '
      + 'Base 0 #839496, Base 1 #93a1a1, Base 2 #eee8d5, Base 3 #fdf6e3, Yellow #b58900, '
      + 'Orange #cb4b16, Red #dc322f, Magenta #d33682, Violet #6c71c4, Blue #268bd2, Cyan #2aa198, '
      + 'Green #859900'],
    ['nord', 'Nord', 'nord0 #2e3440, nord1 #3b4252, nord2 #434c5e, nord3 #4c566a, nord4 #d8dee9, '
      + 'nord5 #e5e9f0, nord6 #eceff4, nord7 #8fbcbb, nord8 #88c0d0, nord9 #81a1c1, nord10 #5e81ac, '
      + 'nord11 #bf616a, nord12 #d08770, nord13 #ebcb8b, nord14 #a3be8c, nord15 #b48ead'],
    ['dracula', 'Dracula', 'Background #282a36, Current Line #44475a, Foreground #f8f8f2, '
      + 'Comment #6272a4, Cyan #8be9fd, Green #50fa7b, Orange #ffb86c, Pink #ff79c6, '
      + 'Purple #bd93f9, Red #ff5555, Yellow #f1fa8c'],
    ['pastels', 'Pastels', 'Peach #ffb5a7, Blush #fcd5ce, Rose #f8edeb, Beige #f9dcc4, Cream #fec89a, '
      + 'Mint #b8e0d2, Sky #d6eadf, Lavender #c6def1, Lilac #dbcdf0, Lemon #fff3b0'],
  ];

  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);

  function toast(message, type) {
    if (fn('showToast')) C.showToast(message, { type: type || 'info' });
  }

  // ---------------------------------------------------------------------------------------
  // Pure rules

  // "#rrggbb" in lower case, or null: "#" and exactly 3 or 6 hex digits after trimming.
  function normalizeHex(value) {
    const s = typeof value === 'string' ? value.trim() : '';
    if (!HEX.test(s)) return null;
    if (s.length === 4) return `#${s[1]}${s[1]}${s[2]}${s[2]}${s[3]}${s[3]}`.toLowerCase();
    return s.toLowerCase();
  }

  // One colour of a file: a hex string or {name, hex}; null when it is not valid.
  function parseColor(entry) {
    if (typeof entry === 'string') {
      const hex = normalizeHex(entry);
      return hex ? { name: hex.toUpperCase(), hex } : null;
    }
    if (!isPlain(entry)) return null;
    const hex = normalizeHex(entry.hex);
    if (!hex) return null;
    const name = typeof entry.name === 'string' ? entry.name.trim() : '';
    return { name: name || hex.toUpperCase(), hex };
  }

  function baseName(fileName) {
    const s = String(fileName || '');
    const slash = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
    const file = slash >= 0 ? s.slice(slash + 1) : s;
    const dot = file.lastIndexOf('.');
    return dot > 0 ? file.slice(0, dot) : file;
  }

  // The palette of one file's text, or null when it is not of the palette shape or has no
  // valid colour.
  function parsePaletteFile(text, fileName, category) {
    let data;
    try {
      data = JSON.parse(String(text));
    } catch (err) {
      return null;
    }
    if (!isPlain(data) || !Array.isArray(data.colors)) return null;
    const colors = [];
    data.colors.forEach((entry) => {
      const c = parseColor(entry);
      if (c) colors.push(c);
    });
    if (!colors.length) return null;
    const base = baseName(fileName);
    const cat = typeof category === 'string' && category ? category : 'custom';
    const name = typeof data.name === 'string' ? data.name.trim() : '';
    return { id: `custom/${cat}/${base}`, category: cat, name: name || base, colors };
  }

  // The colours of a palette record from a caller: checked as a file's are, the rest dropped,
  // so a text such as "url(...)" never becomes a colour of the item.
  function recordColors(list) {
    const out = [];
    (Array.isArray(list) ? list : []).forEach((entry) => {
      const c = parseColor(entry);
      if (c) out.push(c);
    });
    return out;
  }

  // The colours a saved palette item keeps: entries without a string hex dropped, a missing name
  // the hex in upper case. Hexes that fail the check are kept as they are (drawn neutral).
  function cleanColors(list) {
    const out = [];
    (Array.isArray(list) ? list : []).forEach((c) => {
      if (!isPlain(c) || typeof c.hex !== 'string') return;
      const hex = normalizeHex(c.hex) || c.hex;
      const name = typeof c.name === 'string' && c.name !== '' ? c.name : hex.toUpperCase();
      out.push({ name, hex });
    });
    return out;
  }

  // The value of a palette on a wire's port: only checked colours leave the item; a kept
  // entry that is not one gives nothing (ports still count it, as its cell is drawn).
  function paletteOutput(colors, port) {
    const list = Array.isArray(colors) ? colors : [];
    const hexOf = (c) => (isPlain(c) && normalizeHex(c.hex)) || '';
    const p = String(port === undefined || port === null ? '' : port).trim();
    if (p === '') return list.map(hexOf).filter(Boolean).join(', ');
    const lower = p.toLowerCase();
    const named = list.find((c) => isPlain(c) && typeof c.name === 'string' && c.name.toLowerCase() === lower);
    if (named) return hexOf(named);
    const m = /^\d+/.exec(p);
    const n = m ? parseInt(m[0], 10) : NaN;
    return n >= 1 && n <= list.length ? hexOf(list[n - 1]) : '';
  }

  // "built-in" -> "Built-in", "custom" -> "Custom", "brand_kit-2" -> "Brand Kit 2".
  function categoryLabel(category) {
    if (category === 'built-in') return 'Built-in';
    if (category === 'custom') return 'Custom';
    return String(category || '').split(/[-_ ]+/).filter(Boolean)
      .map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(' ');
  }

  // Categories in order of first appearance with their counts.
  function categoriesOf(list) {
    const out = [];
    const at = new Map();
    list.forEach((p) => {
      if (!at.has(p.category)) {
        at.set(p.category, out.length);
        out.push({ category: p.category, count: 0 });
      }
      out[at.get(p.category)].count += 1;
    });
    return out;
  }

  const countText = (n) => (n === 1 ? '1 color' : `${n} colors`);

  const BUILTINS = BUILTIN_ROWS.map(([key, name, text]) => ({
    id: `builtin/${key}`,
    category: 'built-in',
    name,
    colors: text.split(', ').map((pair) => {
      const at = pair.lastIndexOf(' ');
      return { name: pair.slice(0, at), hex: pair.slice(at + 1) };
    }),
  }));

  // ---------------------------------------------------------------------------------------
  // The catalogue

  const isJsonName = (name) => typeof name === 'string' && /\.json$/i.test(name) && name.length > 5;
  const isDirEntry = (e) => Boolean(e && (e.isDir || e.isDirectory));

  async function listDir(dir) {
    const api = C.api;
    if (!api) return [];
    try {
      if (typeof api.fileExists === 'function' && !(await api.fileExists(dir))) return [];
      const entries = typeof api.readDirSync === 'function' ? api.readDirSync(dir) : await api.readDir(dir);
      return Array.isArray(entries) ? entries.filter((e) => e && typeof e.name === 'string') : [];
    } catch (err) {
      return [];
    }
  }

  async function readPalette(path, fileName, category) {
    const api = C.api;
    try {
      if (typeof api.getFileSize === 'function') {
        const size = Number(await api.getFileSize(path));
        if (size > MAX_FILE_BYTES) return null;
      }
      const text = await api.readFile(path, 'utf8');
      if (typeof text !== 'string' || text.length > MAX_FILE_BYTES) return null;
      return parsePaletteFile(text, fileName, category);
    } catch (err) {
      return null;
    }
  }

  async function scanRoot(dir) {
    const out = [];
    const top = await listDir(dir);
    for (const e of top) {
      if (!isDirEntry(e) && isJsonName(e.name)) {
        const p = await readPalette(C.joinPath(dir, e.name), e.name, 'custom');
        if (p) out.push(p);
      }
    }
    for (const e of top) {
      if (!isDirEntry(e)) continue;
      const sub = C.joinPath(dir, e.name);
      const files = await listDir(sub);
      for (const f of files) {
        if (isDirEntry(f) || !isJsonName(f.name)) continue;
        const p = await readPalette(C.joinPath(sub, f.name), f.name, e.name);
        if (p) out.push(p);
      }
    }
    return out;
  }

  async function scanAll() {
    const roots = C.artRoots;
    const dirs = roots && typeof roots.dirs === 'function' ? roots.dirs(KIND) : [];
    const lists = [];
    for (const dir of dirs) lists.push(await scanRoot(dir));
    return roots && typeof roots.mergeById === 'function' ? roots.mergeById(lists) : [].concat(...lists);
  }

  const catalogState = { custom: [], index: new Map(), scanned: false, first: null };

  function scanCustom(force) {
    const s = catalogState;
    if (!force && s.first) return s.first.then(() => clone(s.custom));
    const run = Promise.resolve()
      .then(() => (C.booting && typeof C.booting.then === 'function' ? C.booting.catch(() => {}) : null))
      .then(scanAll)
      .catch((err) => {
        console.warn('Vantrel: palette scan failed', err);
        return [];
      })
      .then((list) => {
        s.custom = list;
        s.index = new Map(list.map((p) => [p.id, p]));
        s.scanned = true;
        return clone(list);
      });
    if (!s.first) s.first = run;
    return run;
  }

  const catalog = {
    getBuiltins: () => clone(BUILTINS),
    async getAll() {
      if (!catalogState.scanned) await scanCustom(false);
      return clone(BUILTINS.concat(catalogState.custom));
    },
    byId(id) {
      const key = String(id === undefined || id === null ? '' : id);
      const b = BUILTINS.find((p) => p.id === key);
      if (b) return clone(b);
      const c = catalogState.index.get(key);
      return c ? clone(c) : null;
    },
    scanCustom,
  };
  C.paletteCatalog = catalog;

  // ---------------------------------------------------------------------------------------
  // The palette item

  function selectionTakesColor() {
    return Array.from(C.state.selectedItems).some((it) => (it.type === 'text' && it.textEl) || it.type === 'group');
  }

  // A press on a cell: with text boxes or groups selected it stays off the item, so the
  // selection survives for the click; the drag flag never hides the click that follows.
  function onCellPress(e) {
    if (selectionTakesColor()) e.stopPropagation();
    if (selectionTakesColor() || C.state.currentTool !== 'select') C.state.hasDragMoved = false;
  }

  function onCellClick(e) {
    if (C.state.hasDragMoved) return;
    const hex = normalizeHex(e.currentTarget.dataset.hex);
    if (!hex) return;
    e.stopPropagation();
    if (fn('applySwatchColor')) C.applySwatchColor(hex);
  }

  function renderCells(row, colors, withHandlers) {
    row.textContent = '';
    if (!colors.length) {
      const empty = doc.createElement('div');
      empty.className = 'pal-empty';
      empty.textContent = '(no colors)';
      row.appendChild(empty);
      return;
    }
    colors.forEach((c) => {
      const cell = doc.createElement('div');
      cell.className = 'pal-cell';
      const hex = normalizeHex(c.hex);
      if (hex) {
        cell.style.background = hex;
        cell.dataset.hex = hex;
      } else {
        cell.classList.add('pal-cell-invalid');
      }
      cell.title = `${c.name} - ${String(c.hex).toUpperCase()}`;
      if (withHandlers) {
        cell.addEventListener('pointerdown', onCellPress);
        cell.addEventListener('click', onCellClick);
      }
      row.appendChild(cell);
    });
  }

  function renderItem(item) {
    renderCells(item.cellsEl, item.colors, true);
    item.nameEl.textContent = item.paletteName;
    item.nameEl.title = item.paletteName;
    item.countEl.textContent = countText(item.colors.length);
  }

  function notify(item) {
    const df = C.dataFlow;
    if (df && typeof df.notifyChanged === 'function') df.notifyChanged(item);
  }

  function readSpec(spec) {
    const s = isPlain(spec) ? spec : {};
    return {
      paletteId: typeof s.id === 'string' ? s.id : '',
      paletteName: typeof s.name === 'string' && s.name !== '' ? s.name : DEFAULT_NAME,
      colors: cleanColors(s.colors),
    };
  }

  // A caller's palette record with its colours checked.
  function checkedSpec(spec) {
    const s = isPlain(spec) ? spec : {};
    return Object.assign({}, s, { colors: recordColors(s.colors) });
  }

  function build(spec, x, y, w, h, id) {
    const width = Number(w) > 0 ? Number(w) : DEFAULT_SIZE.w;
    const height = Number(h) > 0 ? Number(h) : DEFAULT_SIZE.h;
    const el = C.createSelectableWrapper(x, y, Math.max(MIN_SIZE.w, width), Math.max(MIN_SIZE.h, height));
    el.classList.add('pal-item');
    const cells = doc.createElement('div');
    cells.className = 'pal-cells';
    const footer = doc.createElement('div');
    footer.className = 'pal-footer';
    const name = doc.createElement('span');
    name.className = 'pal-name';
    const count = doc.createElement('span');
    count.className = 'pal-count';
    footer.append(name, count);
    el.append(cells, footer);
    C.dom.fileLayer.appendChild(el);
    const item = C.registerSelectable(el, TYPE, Object.assign(readSpec(spec), {
      cellsEl: cells, nameEl: name, countEl: count,
    }), id);
    renderItem(item);
    return item;
  }

  C.createPaletteItem = function createPaletteItem(spec, x, y, w, h, id) {
    const item = build(checkedSpec(spec), x, y, w, h, id);
    if (!C.state.isUndoRedoing) C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    C.markDirty();
    return item;
  };

  C.applyPaletteSpec = function applyPaletteSpec(item, spec) {
    if (!item || item.type !== TYPE || !isPlain(spec)) return false;
    const oldSnapshot = C.snapshotItem(item);
    Object.assign(item, readSpec(checkedSpec(spec)));
    renderItem(item);
    notify(item);
    C.pushUndo({ type: 'editPalette', oldSnapshot, newSnapshot: C.snapshotItem(item) });
    C.markDirty();
    return true;
  };

  C.registerItemType(TYPE, {
    freeResize: true,
    minSize: MIN_SIZE,
    serialize(item, entry) {
      entry.paletteId = typeof item.paletteId === 'string' ? item.paletteId : '';
      entry.paletteName = typeof item.paletteName === 'string' ? item.paletteName : DEFAULT_NAME;
      entry.colors = cleanColors(item.colors);
    },
    deserialize(entry) {
      return build({ id: entry.paletteId, name: entry.paletteName, colors: entry.colors },
        entry.x, entry.y, entry.w, entry.h, entry.id);
    },
  });

  C.registerItemOutput(TYPE, (item, port) => paletteOutput(item.colors, port), { portAware: true });

  // ---------------------------------------------------------------------------------------
  // The picker window

  const picker = { win: null, mode: 'insert', target: null, list: null, active: '', seq: 0 };

  function el(tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function onPickerKey(e) {
    if (e.key !== 'Escape' || !picker.win) return;
    e.preventDefault();
    e.stopPropagation();
    close();
  }

  function close() {
    const win = picker.win;
    if (!win) return;
    picker.win = null;
    picker.target = null;
    picker.list = null;
    picker.seq += 1;
    doc.removeEventListener('keydown', onPickerKey, true);
    if (typeof win._floatToolDispose === 'function') win._floatToolDispose();
    if (win.parentNode) win.parentNode.removeChild(win);
  }

  function visibleCentre() {
    const scroll = C.dom.canvasScroll;
    if (!scroll || !fn('toContentCoords')) return null;
    const r = scroll.getBoundingClientRect();
    const p = C.toContentCoords(r.left + r.width / 2, r.top + r.height / 2);
    return p && Number.isFinite(p.x) && Number.isFinite(p.y) ? p : null;
  }

  function choose(spec) {
    if (picker.mode === 'apply' && picker.target) {
      const target = picker.target;
      close();
      if (!fn('applyPaletteSpec')) return toast('Palette module not loaded', 'error');
      C.applyPaletteSpec(target, spec);
      return toast(`Applied "${spec.name}"`);
    }
    close();
    if (!fn('createPaletteItem')) return toast('Palette module not loaded', 'error');
    const c = visibleCentre();
    const x = c ? Math.round(c.x - 130) : 60;
    const y = c ? Math.round(c.y - 28) : 60;
    C.createPaletteItem(spec, x, y, DEFAULT_SIZE.w, DEFAULT_SIZE.h);
    return toast(`Inserted "${spec.name}"`);
  }

  function renderCards(host) {
    host.textContent = '';
    const list = (picker.list || []).filter((p) => p.category === picker.active);
    if (!picker.active) {
      host.appendChild(el('div', 'pal-picker-empty', 'No palettes available.'));
      return;
    }
    const verb = picker.mode === 'apply' ? 'Apply' : 'Insert';
    list.forEach((p) => {
      const card = el('div', 'pal-picker-card');
      if (picker.mode === 'apply' && picker.target && picker.target.paletteId === p.id) card.classList.add('pal-picker-current');
      const head = el('div', 'pal-picker-card-head');
      head.append(el('span', 'pal-picker-card-name', p.name), el('span', 'pal-picker-card-count', countText(p.colors.length)));
      const strip = el('div', 'pal-picker-strip');
      renderCells(strip, p.colors, false);
      const btn = el('button', 'pal-picker-card-btn', verb);
      btn.type = 'button';
      card.append(head, strip, btn);
      card.addEventListener('click', (e) => {
        e.stopPropagation();
        choose(p);
      });
      host.appendChild(card);
    });
  }

  function renderColumns() {
    const win = picker.win;
    if (!win) return;
    const side = win.querySelector('.pal-picker-cats');
    const cards = win.querySelector('.pal-picker-cards');
    side.textContent = '';
    const cats = categoriesOf(picker.list || []);
    if (!cats.some((c) => c.category === picker.active)) picker.active = cats.length ? cats[0].category : '';
    if (!cats.length) side.appendChild(el('div', 'pal-picker-empty', 'No palettes'));
    cats.forEach((c) => {
      const b = el('button', 'pal-picker-cat');
      b.type = 'button';
      b.append(el('span', 'pal-picker-cat-name', categoryLabel(c.category)), el('span', 'pal-picker-cat-count', String(c.count)));
      if (c.category === picker.active) b.classList.add('active');
      b.addEventListener('click', () => {
        picker.active = c.category;
        renderColumns();
      });
      side.appendChild(b);
    });
    renderCards(cards);
  }

  function showMessage(text) {
    const win = picker.win;
    if (!win) return;
    const body = win.querySelector('.pal-picker-body');
    body.textContent = '';
    body.appendChild(el('div', 'pal-picker-status', text));
  }

  function load(seq, force) {
    const cat = C.paletteCatalog;
    if (!cat || typeof cat.getAll !== 'function') {
      showMessage('Palette catalog not available.');
      return Promise.resolve();
    }
    const run = force ? Promise.resolve(cat.scanCustom(true)).then(() => cat.getAll()) : Promise.resolve().then(() => cat.getAll());
    return run.then((list) => {
      if (seq !== picker.seq || !picker.win) return;
      picker.list = Array.isArray(list) ? list : [];
      const body = picker.win.querySelector('.pal-picker-body');
      body.textContent = '';
      body.append(el('div', 'pal-picker-cats'), el('div', 'pal-picker-cards'));
      renderColumns();
    }, (err) => {
      console.warn('Vantrel: palettes could not be listed', err);
      if (seq === picker.seq) showMessage('Could not load palettes.');
    });
  }

  async function openFolder() {
    try {
      const err = await C.artRoots.openUserFolder(KIND);
      if (err) toast(`Could not open: ${err}`, 'error');
    } catch (err) {
      toast('Could not open palettes folder', 'error');
    }
  }

  function buildWindow() {
    const win = el('div', 'pal-picker');
    const bar = el('div', 'pal-picker-titlebar ftw-titlebar');
    bar.appendChild(el('span', 'pal-picker-title', picker.mode === 'apply' ? 'Apply palette' : 'Color Palettes'));
    const x = el('button', 'pal-picker-close', 'X');
    x.type = 'button';
    x.title = 'Close';
    x.addEventListener('click', close);
    bar.appendChild(x);
    const body = el('div', 'pal-picker-body');
    body.appendChild(el('div', 'pal-picker-status', 'Loading palettes...'));
    const foot = el('div', 'pal-picker-footer');
    const reload = el('button', 'pal-picker-reload', 'Reload');
    reload.type = 'button';
    reload.title = 'Re-scan art/palettes/';
    reload.addEventListener('click', () => {
      picker.seq += 1;
      load(picker.seq, true).then(() => toast('Palettes reloaded'));
    });
    const folder = el('button', 'pal-picker-folder', 'Open palettes folder');
    folder.type = 'button';
    folder.title = 'Open your Vodud Avarid art/palettes/ in your file explorer';
    folder.addEventListener('click', openFolder);
    foot.append(el('div', 'pal-picker-hint', HINT), reload, folder);
    win.append(bar, body, foot);
    // The window's clicks are its own, never the page's.
    ['pointerdown', 'mousedown', 'click', 'dblclick'].forEach((type) => win.addEventListener(type, (e) => e.stopPropagation()));
    return win;
  }

  function open(mode, target) {
    close();
    picker.mode = mode;
    picker.target = target || null;
    picker.active = '';
    const win = buildWindow();
    picker.win = win;
    doc.body.appendChild(win);
    if (fn('wireFloatingToolWindow')) {
      const vw = global.innerWidth || 1280;
      const vh = global.innerHeight || 800;
      C.wireFloatingToolWindow(win, {
        persistKey: PICKER_KEY,
        titlebar: '.pal-picker-titlebar',
        defaultW: Math.min(720, Math.round(vw * 0.92)),
        defaultH: Math.min(540, Math.round(vh * 0.86)),
        minW: 320,
        minH: 240,
      });
    }
    doc.addEventListener('keydown', onPickerKey, true);
    picker.seq += 1;
    return load(picker.seq, false);
  }

  C.palettePicker = {
    open: () => open('insert', null),
    openForFocused: (item) => (item && item.type === TYPE ? open('apply', item) : open('insert', null)),
    close,
    isOpen: () => Boolean(picker.win),
  };

  function toolbarButton() {
    let btn = doc.getElementById('btn-palette');
    if (btn) return btn;
    const bar = C.dom.toolbar;
    if (!bar) return null;
    btn = doc.createElement('button');
    btn.type = 'button';
    btn.id = 'btn-palette';
    btn.title = 'Color palettes';
    btn.setAttribute('aria-label', 'Color palettes');
    btn.appendChild(C.icon('palette'));
    const after = doc.getElementById('color-preview');
    if (after && after.parentNode === bar) bar.insertBefore(btn, after.nextSibling);
    else bar.appendChild(btn);
    return btn;
  }

  const button = toolbarButton();
  if (button) button.addEventListener('click', () => C.palettePicker.open());

  // ---------------------------------------------------------------------------------------
  // The inspector

  if (fn('registerInspector')) {
    C.registerInspector(TYPE, {
      buildBody(ctx, body) {
        const item = ctx.item;
        const row = el('div', 'ts-row');
        const label = el('span', 'ts-label', 'Palette');
        const select = el('select', 'pal-insp-select');
        const browse = el('button', 'iw-btn pal-insp-browse', 'Browse...');
        browse.type = 'button';
        row.append(label, select);
        body.append(row, browse);
        const fill = (list) => {
          select.textContent = '';
          const ids = list.map((p) => p.id);
          if (item.paletteId === '' || ids.indexOf(item.paletteId) < 0) {
            const own = el('option', '', item.paletteName);
            own.value = '';
            select.appendChild(own);
          }
          list.forEach((p) => {
            const o = el('option', '', `${categoryLabel(p.category)}: ${p.name}`);
            o.value = p.id;
            select.appendChild(o);
          });
          select.value = ids.indexOf(item.paletteId) >= 0 ? item.paletteId : '';
        };
        fill(catalog.getBuiltins());
        catalog.getAll().then(fill, () => {});
        select.addEventListener('change', () => {
          const spec = catalog.byId(select.value);
          if (spec) C.applyPaletteSpec(item, spec);
        });
        browse.addEventListener('click', () => C.palettePicker.openForFocused(item));
      },
    });
  }

  // The first scan starts on its own, once the page knows its data folder.
  global.setTimeout(() => { scanCustom(false); }, 0);

  C._palettes = {
    normalizeHex, parseColor, parsePaletteFile, recordColors, cleanColors, paletteOutput, categoryLabel,
    categoriesOf, countText, BUILTINS, MAX_FILE_BYTES,
  };
})(window.Vantrel, window);
