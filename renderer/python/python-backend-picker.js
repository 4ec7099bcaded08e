/*
 * The back-end picker of the Python editor's toolbar (on the page, not in the pop-out): the
 * select that chooses where code runs (Local CPython, Pyodide, a CircuitPython board), rescan,
 * the "Disk" switch for Pyodide (the editor's own Reset shows where the back-end can reset), and, for a board with a mounted CIRCUITPY drive, the board file
 * menu with New and Save, so the editor holds one board file at a time.
 *
 * Registers C.pythonBackendPicker {mount, fill, rescan, apply, ...} and C.pythonBoardFiles
 * {load, read, save, openNew} and the pure C._pythonPicker {normalizeBoardFileName, ...}.
 * Needs python-dom.js and python-ide.js (C.pythonIde); uses C.pythonBackends, C.api (boardListPy,
 * boardReadMount, boardDeployFile), C.showToast and C.markDirty at the moment of use.
 *
 * Replies of the board calls are matched against the item's load generation (bumped whenever
 * the back-end or the mount changes) and, for reads, a read counter, so a reply that arrives
 * after the user moved on changes nothing. Board file names are checked here before anything
 * is sent (the sidecar checks containment again).
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const BOARD = 'circuitpython-board';
  const NAME_RULE = 'Use name.py, lib/name.py, or lib/package/name.py.';
  const NO_CODE = 'No code.py on the board yet. Run will create it.';
  const live = new WeakMap(); // item -> {select, fileSelect, newBtn, saveBtn, rescanBtn, disk, diskLabel, panel}

  const str = (v) => (typeof v === 'string' ? v : '');
  const api = () => C.api || null;
  const backends = () => C.pythonBackends || null;
  const markDirty = () => { if (typeof C.markDirty === 'function') C.markDirty(); };

  function toast(message, type) {
    if (typeof C.showToast === 'function') {
      try { C.showToast(message, { type: type || 'info' }); } catch (err) { console.error(err); }
    }
  }

  // ---------------------------------------------------------------------------------------
  // Pure rules

  const BAD_CHAR = /[<>:"|?*\x00-\x1F]/;

  // A typed board file name -> its stored form, or null when refused.
  function normalizeBoardFileName(input) {
    const name = String(input === undefined || input === null ? '' : input).trim().replace(/\\/g, '/');
    if (!name || name.startsWith('/') || /^[A-Za-z]:/.test(name)) return null;
    const parts = name.split('/');
    if (parts.length > 3) return null;
    if (parts.some((p) => p === '' || p === '.' || p === '..' || BAD_CHAR.test(p))) return null;
    if (!/\.py$/i.test(parts[parts.length - 1])) return null;
    if (parts.length === 1) return parts[0];
    if (parts[0].toLowerCase() !== 'lib') return null;
    return `lib/${parts.slice(1).join('/')}`;
  }

  const sameName = (a, b) => str(a).replace(/\\/g, '/').toLowerCase() === str(b).replace(/\\/g, '/').toLowerCase();

  function plural(n, word) {
    return `${n} ${word}${n === 1 ? '' : 's'}`;
  }

  // The rescan toast: {text, type}.
  function rescanSummary(result) {
    const r = result || {};
    const boards = Array.isArray(r.boards) ? r.boards.length : 0;
    let text;
    let type;
    if (boards) {
      text = `Found ${plural(boards, 'board')}`;
      type = 'success';
    } else {
      text = `No board found (${plural(Number(r.portCount) || 0, 'serial port')}, ${plural(Number(r.driveCount) || 0, 'CIRCUITPY drive')})`;
      type = 'info';
    }
    if (r.serialError) text += ` - serial unavailable: ${r.serialError}`;
    return { text, type };
  }

  function boardValue(b) {
    if (b && b.path) return `board:${b.path}`;
    if (b && b.mountPath) return `board:drive:${b.mountPath}`;
    return 'board:?';
  }

  // The picker value the item stands on, or null (board mode without path or mount).
  function currentValue(item) {
    if (item._backendId === 'pyodide') return 'pyodide';
    if (item._backendId !== BOARD) return 'local-cpython';
    if (item._boardPath) return `board:${item._boardPath}`;
    if (item._boardMount) return `board:drive:${item._boardMount}`;
    return null;
  }

  // The file menu's entries: {value, label, missing}. `extra` is a name created with New.
  function menuEntries(files, extra) {
    const names = (Array.isArray(files) ? files : []).filter((n) => typeof n === 'string' && n);
    const entries = [];
    if (!names.some((n) => n.toLowerCase() === 'code.py')) entries.push({ value: 'code.py', label: 'code.py (new)', missing: true });
    names.forEach((n) => entries.push({ value: n, label: n, missing: false }));
    if (extra && !entries.some((e) => sameName(e.value, extra))) entries.push({ value: extra, label: `${extra} (new)`, missing: true });
    return entries;
  }

  // Which file the menu selects after a listing.
  function chooseSelection(files, boardFile, holdsOwnCode) {
    const names = Array.isArray(files) ? files : [];
    const codePy = names.find((n) => n.toLowerCase() === 'code.py');
    if (holdsOwnCode && boardFile) {
      const found = names.find((n) => n === boardFile);
      if (found) return found;
      if (sameName(boardFile, 'code.py') && !codePy) return 'code.py';
    }
    return codePy || 'code.py';
  }

  // ---------------------------------------------------------------------------------------
  // The editor

  function editorText(item) {
    const cm = C.pythonIde && C.pythonIde.editorOf(item);
    return cm ? cm.getValue() : str(item.code);
  }

  function holdsStarter(item) {
    const text = editorText(item);
    return text.trim() === '' || text === (C.pythonIde && C.pythonIde.STARTER);
  }

  function replaceCode(item, text) {
    if (C.pythonIde && typeof C.pythonIde.applyCode === 'function') return C.pythonIde.applyCode(item, text);
    return false;
  }

  // ---------------------------------------------------------------------------------------
  // Controls

  const el = (tag, cls, text) => C.pythonDom.el(tag, cls, text);
  const button = (cls, label, title, onClick) => C.pythonDom.button(`python-ide-btn ${cls}`, label, title, onClick);

  function keepPress(node) {
    node.addEventListener('pointerdown', (e) => e.stopPropagation());
    node.addEventListener('mousedown', (e) => e.stopPropagation());
  }

  function option(select, value, label, extra) {
    const o = el('option', '', label);
    o.value = value;
    if (extra) Object.keys(extra).forEach((k) => { o.dataset[k] = extra[k] === null || extra[k] === undefined ? '' : String(extra[k]); });
    select.appendChild(o);
    return o;
  }

  function mount(item, slot) {
    if (!item || !slot || live.has(item)) return null;
    const select = el('select', 'python-ide-backend');
    select.title = 'Execution backend (Local CPython, Pyodide, or a CircuitPython board)';
    const fileSelect = el('select', 'python-ide-board-files');
    fileSelect.title = 'CIRCUITPY .py files (root, lib, or one package folder)';
    const newBtn = button('python-ide-board-new', 'New', 'New .py on the board (written on Save or Run)', () => openNew(item));
    const saveBtn = button('python-ide-board-save', 'Save', 'Save the open file to the board without rebooting', () => save(item));
    const rescanBtn = button('python-ide-rescan', undefined, 'Rescan for connected boards', () => rescan(item));
    rescanBtn.append(C.icon('refresh'));
    rescanBtn.setAttribute('aria-label', rescanBtn.title);
    const diskLabel = el('label', 'python-ide-disk');
    diskLabel.title = 'Full disk access: mount real paths into Pyodide (off = in-memory sandbox)';
    const disk = el('input');
    disk.type = 'checkbox';
    diskLabel.append(disk, doc.createTextNode('Disk'));
    [select, fileSelect, newBtn, saveBtn, rescanBtn, diskLabel].forEach(keepPress);
    slot.append(select, fileSelect, newBtn, saveBtn, rescanBtn, diskLabel);
    const ui = { select, fileSelect, newBtn, saveBtn, rescanBtn, disk, diskLabel, panel: null, files: [] };
    live.set(item, ui);
    Object.assign(item, {
      _boardMenuOpen: false, _boardLoadGen: 0, _boardReadGen: 0, _boardMenuFilling: false, _boardNewName: null,
    });
    select.addEventListener('change', () => choose(item, select.value));
    fileSelect.addEventListener('change', () => onMenuChange(item));
    disk.checked = Boolean(item._fullDisk);
    disk.addEventListener('change', () => {
      item._fullDisk = disk.checked;
      markDirty();
    });
    fileSelect.hidden = true;
    visibility(item);
    fill(item).catch((err) => console.error(err));
    return ui;
  }

  function visibility(item) {
    const ui = live.get(item);
    if (!ui) return;
    ui.diskLabel.hidden = item._backendId !== 'pyodide';
    ui.disk.checked = Boolean(item._fullDisk);
    const menu = item._backendId === BOARD && Boolean(item._boardMount) && Boolean(item._boardMenuOpen);
    ui.fileSelect.hidden = !menu;
    ui.newBtn.hidden = !menu;
    ui.saveBtn.hidden = !menu;
  }

  // Rebuilds the picker; resolves with the scan (null without the board back-end).
  async function fill(item) {
    const ui = live.get(item);
    if (!ui) return null;
    const token = {};
    ui.fillToken = token;
    const { select } = ui;
    const want = currentValue(item);
    const reg = backends();
    select.textContent = '';
    option(select, 'local-cpython', 'Local CPython');
    if (reg && reg.has('pyodide')) option(select, 'pyodide', str(reg.get('pyodide').label) || 'Pyodide');
    select.value = want && Array.from(select.options).some((o) => o.value === want) ? want : 'local-cpython';
    visibility(item);
    const board = reg && reg.has(BOARD) ? reg.get(BOARD) : null;
    if (!board || typeof board.scan !== 'function') return null;
    let result;
    try {
      result = await board.scan();
    } catch (err) {
      result = { boards: [], portCount: 0, driveCount: 0, serialError: null };
    }
    if (ui.fillToken !== token || live.get(item) !== ui) return result;
    const boards = Array.isArray(result && result.boards) ? result.boards : [];
    boards.forEach((b) => option(select, boardValue(b), str(b.label) || 'CircuitPython board', {
      path: b.path, boardId: b.boardId, mountPath: b.mountPath,
    }));
    if (!boards.length) {
      const none = option(select, 'board:none', 'No CircuitPython board detected');
      none.disabled = true;
    }
    const now = currentValue(item);
    if (now && Array.from(select.options).some((o) => o.value === now)) select.value = now;
    else if (boards.length) select.value = 'local-cpython';
    else if (now === null || item._backendId === BOARD) select.value = 'board:none';
    visibility(item);
    return result;
  }

  async function rescan(item) {
    const result = await fill(item);
    if (!result) return null;
    const summary = rescanSummary(result);
    toast(summary.text, summary.type);
    return result;
  }

  function choose(item, value) {
    const ui = live.get(item);
    if (!ui || !value || value === 'board:none') return;
    if (value === 'local-cpython' || value === 'pyodide') {
      apply(item, value, null);
      if (value === 'pyodide' && C.pythonIde && typeof C.pythonIde.spawnCharts === 'function') C.pythonIde.spawnCharts(item, 1);
      return;
    }
    const opt = Array.from(ui.select.options).find((o) => o.value === value);
    if (!opt) return;
    const d = opt.dataset;
    apply(item, BOARD, { path: d.path || null, boardId: d.boardId || null, mountPath: d.mountPath || null });
  }

  // Applies a back-end choice; the editor's board hooks come here too.
  function apply(item, backendId, board) {
    const id = backendId || 'local-cpython';
    if (id === BOARD) {
      const b = board && typeof board === 'object' ? board : {};
      const mountPath = str(b.mountPath) || null;
      if (mountPath !== (item._boardMount || null)) item._boardFile = null;
      item._boardPath = str(b.path) || null;
      item._boardId = str(b.boardId) || null;
      item._boardMount = mountPath;
      if (!mountPath) clearMenu(item);
    } else {
      item._boardPath = null;
      item._boardId = null;
      item._boardMount = null;
      clearMenu(item);
    }
    if (C.pythonIde && typeof C.pythonIde.setBackend === 'function') C.pythonIde.setBackend(item, id);
    else {
      item._backendId = id;
      markDirty();
    }
    fill(item).catch((err) => console.error(err));
    visibility(item);
    if (id === BOARD && item._boardMount) return load(item, { quiet: false });
    return Promise.resolve(null);
  }

  // ---------------------------------------------------------------------------------------
  // The board file menu

  function closeNewPanel(item) {
    const ui = live.get(item);
    if (!ui || !ui.panel) return;
    const { root, onDocPress } = ui.panel;
    ui.panel = null;
    doc.removeEventListener('pointerdown', onDocPress, true);
    root.remove();
  }

  function emptyMenu(item) {
    const ui = live.get(item);
    item._boardMenuOpen = false;
    if (ui) {
      ui.fileSelect.textContent = '';
      ui.files = [];
    }
    visibility(item);
  }

  function clearMenu(item) {
    closeNewPanel(item);
    item._boardFile = null;
    item._boardNewName = null;
    item._boardLoadGen = (item._boardLoadGen || 0) + 1;
    emptyMenu(item);
  }

  function fillMenu(item, files, selected) {
    const ui = live.get(item);
    if (!ui) return;
    item._boardMenuFilling = true;
    try {
      ui.files = files.slice();
      ui.fileSelect.textContent = '';
      menuEntries(files, item._boardNewName).forEach((e) => {
        const o = option(ui.fileSelect, e.value, e.label);
        if (e.missing) o.dataset.missing = '1';
      });
      ui.fileSelect.value = selected;
      item._boardMenuOpen = true;
    } finally {
      item._boardMenuFilling = false;
    }
    visibility(item);
  }

  const stillOn = (item, gen, backendId, mountPath) => live.has(item) && item._boardLoadGen === gen
    && item._backendId === backendId && item._boardMount === mountPath;

  const errorText = (reply, fallback) => str(reply && (reply.error || reply.message)) || str(reply && reply.code) || fallback;

  async function load(item, options) {
    const quiet = Boolean(options && options.quiet);
    if (!live.has(item)) return null;
    if (item._backendId !== BOARD || !item._boardMount) {
      clearMenu(item);
      return null;
    }
    item._boardLoadGen = (item._boardLoadGen || 0) + 1;
    const gen = item._boardLoadGen;
    const mountPath = item._boardMount;
    emptyMenu(item);
    const bridge = api();
    if (!bridge || typeof bridge.boardListPy !== 'function') {
      toast('Could not list CIRCUITPY files: board list unavailable', 'error');
      return null;
    }
    let reply;
    try {
      reply = await bridge.boardListPy(mountPath);
    } catch (err) {
      reply = { ok: false, error: err && err.message ? err.message : String(err) };
    }
    if (!stillOn(item, gen, BOARD, mountPath)) return null;
    if (!reply || reply.ok === false) {
      toast(`Could not list CIRCUITPY files: ${errorText(reply, 'list failed')}`, 'error');
      return null;
    }
    const files = (Array.isArray(reply.files) ? reply.files : []).filter((n) => typeof n === 'string' && n);
    const starter = holdsStarter(item);
    const selected = chooseSelection(files, item._boardFile, !starter);
    fillMenu(item, files, selected);
    item._boardFile = selected;
    const codeMissing = !files.some((n) => n.toLowerCase() === 'code.py');
    if (starter) {
      if (codeMissing && selected === 'code.py') toast(NO_CODE, 'info');
      else await read(item, selected);
    } else if (!quiet) {
      toast('Use the file menu to load the board copy.', 'info');
    }
    return files;
  }

  async function read(item, name) {
    const ui = live.get(item);
    if (!ui) return false;
    const previous = item._boardFile;
    item._boardReadGen = (item._boardReadGen || 0) + 1;
    const readGen = item._boardReadGen;
    const gen = item._boardLoadGen;
    const mountPath = item._boardMount;
    const backendId = item._backendId;
    const restore = () => {
      item._boardFile = previous;
      if (previous) {
        item._boardMenuFilling = true;
        ui.fileSelect.value = previous;
        item._boardMenuFilling = false;
      }
    };
    const bridge = api();
    if (!bridge || typeof bridge.boardReadMount !== 'function') {
      toast(`Could not read ${name}: board read unavailable`, 'error');
      restore();
      return false;
    }
    let reply;
    try {
      reply = await bridge.boardReadMount(mountPath, name);
    } catch (err) {
      reply = { ok: false, error: err && err.message ? err.message : String(err) };
    }
    if (!stillOn(item, gen, backendId, mountPath) || item._boardReadGen !== readGen) return false;
    if (!reply || reply.ok === false) {
      toast(`Could not read ${name}: ${errorText(reply, 'read failed')}`, 'error');
      restore();
      return false;
    }
    replaceCode(item, reply.data === null || reply.data === undefined ? '' : String(reply.data));
    item._boardFile = name;
    return true;
  }

  function onMenuChange(item) {
    const ui = live.get(item);
    if (!ui || item._boardMenuFilling) return;
    const value = ui.fileSelect.value;
    if (!value) return;
    const opt = ui.fileSelect.selectedOptions[0];
    if (opt && opt.dataset.missing) {
      item._boardFile = value;
      toast(sameName(value, 'code.py') ? NO_CODE : `${value} is not on the board yet. Save or Run will create it.`, 'info');
      markDirty();
      return;
    }
    read(item, value);
  }

  function selectFile(item, name) {
    const ui = live.get(item);
    if (!ui) return;
    item._boardMenuFilling = true;
    ui.fileSelect.value = name;
    item._boardMenuFilling = false;
  }

  // The New panel: asks for a board file name.
  function openNew(item) {
    const ui = live.get(item);
    if (!ui) return null;
    if (ui.panel) {
      ui.panel.input.focus();
      return ui.panel;
    }
    const root = el('div', 'python-ide-new-panel');
    const box = el('div', 'python-ide-new-box');
    const input = el('input', 'python-ide-new-name');
    input.type = 'text';
    input.placeholder = 'lib/name.py';
    input.spellcheck = false;
    const cancel = button('python-ide-new-cancel', 'Cancel', 'Cancel', () => closeNewPanel(item));
    const ok = button('python-ide-new-ok', 'OK', 'Create', () => confirmNew(item, input.value));
    const row = el('div', 'python-ide-new-buttons');
    row.append(cancel, ok);
    box.append(el('div', 'python-ide-new-title', 'New board file'), el('div', 'python-ide-new-hint', 'name.py, lib/name.py, or lib/package/name.py'), input, row);
    root.appendChild(box);
    ['pointerdown', 'mousedown', 'click', 'dblclick'].forEach((t) => root.addEventListener(t, (e) => e.stopPropagation()));
    input.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Escape') {
        e.preventDefault();
        closeNewPanel(item);
      } else if (e.key === 'Enter') {
        e.preventDefault();
        confirmNew(item, input.value);
      }
    });
    const onDocPress = (e) => {
      if (!box.contains(e.target)) closeNewPanel(item);
    };
    (item.el || doc.body).appendChild(root);
    ui.panel = { root, box, input, onDocPress };
    // The press that opened the panel is over; later presses outside close it.
    global.setTimeout(() => { if (ui.panel && ui.panel.root === root) doc.addEventListener('pointerdown', onDocPress, true); }, 0);
    input.focus();
    return ui.panel;
  }

  function confirmNew(item, typed) {
    const ui = live.get(item);
    if (!ui) return false;
    const name = normalizeBoardFileName(typed);
    if (!name) {
      toast(NAME_RULE, 'error');
      return false;
    }
    const onDrive = ui.files.find((n) => sameName(n, name));
    if (onDrive) {
      closeNewPanel(item);
      selectFile(item, onDrive);
      read(item, onDrive);
      return true;
    }
    if (item._boardNewName && sameName(item._boardNewName, name) && sameName(item._boardFile, name)) {
      closeNewPanel(item);
      selectFile(item, item._boardNewName);
      return true;
    }
    closeNewPanel(item);
    replaceCode(item, `# ${name}\n`);
    item._boardNewName = name;
    fillMenu(item, ui.files, name);
    item._boardFile = name;
    markDirty();
    return true;
  }

  async function save(item) {
    const ui = live.get(item);
    if (!ui || item._backendId !== BOARD || !item._boardMount) return false;
    const file = str(item._boardFile).trim() || 'code.py';
    const bridge = api();
    if (!bridge || typeof bridge.boardDeployFile !== 'function') {
      toast(`Could not save ${file}: board write unavailable`, 'error');
      return false;
    }
    const gen = item._boardLoadGen;
    const mountPath = item._boardMount;
    let reply;
    try {
      reply = await bridge.boardDeployFile(mountPath, file, editorText(item));
    } catch (err) {
      reply = { ok: false, error: err && err.message ? err.message : String(err) };
    }
    if (!stillOn(item, gen, BOARD, mountPath)) return false;
    if (!reply || reply.ok === false) {
      toast(`Could not save ${file}: ${errorText(reply, 'write failed')}`, 'error');
      return false;
    }
    if (!ui.files.some((n) => sameName(n, file))) ui.files.push(file);
    if (item._boardNewName && sameName(item._boardNewName, file)) item._boardNewName = null;
    fillMenu(item, ui.files, ui.files.find((n) => sameName(n, file)) || file);
    item._boardFile = file;
    toast(`Saved ${file} on the board.`, 'success');
    markDirty();
    return true;
  }

  function unmount(item) {
    if (!live.has(item)) return;
    closeNewPanel(item);
    live.delete(item);
  }

  C.pythonBackendPicker = { mount, unmount, fill, rescan, choose, apply, visibility, controlsOf: (item) => live.get(item) || null };
  C.pythonBoardFiles = { load, read, save, openNew, confirmNew, clear: clearMenu };
  C._pythonPicker = { normalizeBoardFileName, rescanSummary, currentValue, boardValue, menuEntries, chooseSelection, NAME_RULE };
  if (typeof module !== 'undefined' && module.exports) module.exports = C._pythonPicker;
})(window.Vantrel, window);
