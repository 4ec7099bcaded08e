/*
 * Folder list view: gives every folder item the face its size calls for. Small, the icon and
 * its name; wide and short, a pill (or the icon alone when narrow); large, a live list of the
 * folder's contents whose rows open on double-click and drag out onto the page as items; the
 * clothesline shape hands over to the strip (C.activateClothesline) when that module is
 * loaded. A folder the file service was never given lists a locked line with "Choose
 * folder...", which points the item at the folder the user picks. The list holds the folder's
 * entries in one array and draws only the rows in view (and a few either side) inside a box as
 * tall as every row together, so a folder of any length lists at once and scrolls evenly.
 * Registers C.checkFolderExpand (item); wraps C.createFolderIcon and C.clearPage and sets the
 * `folder` type's onClearPage. Needs core.js and folder-icons.js; uses C.api, C.isDriveRoot,
 * C.isAppExtension, C.createDiskIcon, C.createAppIcon, C.createFileIcon and C.registerInspector
 * at the moment of use.
 */
(function (C, global) {
  'use strict';

  const EXPAND_SIZE = 128;
  const PILL_W = 114;
  const SHORT_H = 144;
  const DRAG_THRESHOLD = 5;
  // Every row is this tall (the stylesheet says the same), so a row's place is its index times it.
  const ROW_HEIGHT = 20;
  // Rows drawn beyond each edge of the view, so a scroll shows drawn rows before the next draw.
  const OVERSCAN = 8;
  const DROP_SIZE = { w: 80, h: 90 };
  const LOCKED_TEXT = 'Vantrel has not been given this folder.';
  const PROGRAM_EXTS = ['.exe', '.bat', '.cmd', '.msi', '.lnk', '.com', '.scr', '.ps1', '.vbs', '.wsf',
    '.appx', '.appxbundle'];
  const DRIVE_IMAGE_EXTS = ['.iso', '.vhd', '.vhdx', '.img', '.dmg'];
  const SVG_NS = 'http://www.w3.org/2000/svg';

  // item id -> {item, container, list, sizer, rowsBox, loaded, path, token, entries, first, end}
  const lists = new Map();
  let observer = null;

  // ---------------------------------------------------------------------------------------
  // Mini drawings (16 x 16)

  function svgNode(name, attrs) {
    const node = global.document.createElementNS(SVG_NS, name);
    Object.keys(attrs || {}).forEach((k) => node.setAttribute(k, String(attrs[k])));
    return node;
  }

  function extOf(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(dot).toLowerCase() : '';
  }

  function entryKind(entry) {
    if (entry.isDir) return 'folder';
    const ext = extOf(entry.name);
    if (PROGRAM_EXTS.indexOf(ext) >= 0 || (typeof C.isAppExtension === 'function' && C.isAppExtension(ext))) return 'program';
    if (DRIVE_IMAGE_EXTS.indexOf(ext) >= 0) return 'drive';
    return 'document';
  }

  function drawMini(kind, className) {
    const svg = svgNode('svg', { viewBox: '0 0 16 16', width: 16, height: 16, class: className, 'aria-hidden': 'true' });
    svg.dataset.kind = kind;
    if (kind === 'folder') {
      svg.appendChild(svgNode('path', { d: 'M1 4a1 1 0 0 1 1-1h4l1.5 1.5H14a1 1 0 0 1 1 1V13a1 1 0 0 1-1 1H2a1 1 0 0 1-1-1z', fill: '#f39c12' }));
    } else if (kind === 'program') {
      svg.appendChild(svgNode('rect', { x: 1, y: 1, width: 14, height: 14, rx: 3, fill: '#27ae60' }));
      svg.appendChild(svgNode('path', { d: 'M6 4.5v7l5.5-3.5z', fill: '#fff' }));
    } else if (kind === 'drive') {
      svg.appendChild(svgNode('rect', { x: 1, y: 4, width: 14, height: 8, rx: 1.5, fill: '#95a5a6' }));
      svg.appendChild(svgNode('circle', { cx: 12, cy: 8, r: 1, fill: '#ecf0f1' }));
    } else {
      svg.appendChild(svgNode('path', { d: 'M3.5 1.5h6l3 3v10h-9z', fill: 'none', stroke: '#6a9fd8', 'stroke-width': 1.2 }));
    }
    return svg;
  }

  // One drawing per kind and class, cloned for every use: a long list clones thousands.
  const drawings = new Map();
  function miniDrawing(kind, className) {
    const key = `${kind} ${className}`;
    let drawing = drawings.get(key);
    if (!drawing || drawing.ownerDocument !== global.document) {
      drawing = drawMini(kind, className);
      drawings.set(key, drawing);
    }
    return drawing.cloneNode(true);
  }

  // ---------------------------------------------------------------------------------------
  // Paths

  function sepOf(folder) {
    if (typeof C.SEP === 'string' && C.SEP) return C.SEP;
    return folder.indexOf('\\') >= 0 && folder.indexOf('/') < 0 ? '\\' : '/';
  }

  // The folder joined with one entry name; a root folder ("/", "C:\") has its separator already.
  function joinEntry(folder, name) {
    if (!folder) return name;
    const last = folder.charAt(folder.length - 1);
    return last === '/' || last === '\\' ? folder + name : folder + sepOf(folder) + name;
  }

  function isDriveRoot(path) {
    return typeof C.isDriveRoot === 'function' ? C.isDriveRoot(path) : /^[A-Za-z]:\\?$/.test(path);
  }

  // ---------------------------------------------------------------------------------------
  // Faces

  const hasPath = (item) => typeof item.filePath === 'string' && item.filePath !== '';
  const parts = (item) => ({
    box: item.el.querySelector(':scope > .file-icon-image'),
    caption: item.el.querySelector(':scope > .file-icon-name'),
  });

  function showIcon(item, on) {
    const { box, caption } = parts(item);
    if (box) box.style.display = on ? '' : 'none';
    if (caption) caption.style.display = on ? '' : 'none';
  }

  const BOX_PROPS = ['position', 'left', 'top', 'bottom', 'right', 'width', 'height', 'padding'];
  const CAPTION_PROPS = ['position', 'left', 'top', 'bottom', 'right', 'width', 'height', 'display',
    'align-items', 'justify-content', 'text-align'];

  function clearInline(el, props) {
    if (el) props.forEach((p) => el.style.removeProperty(p));
  }

  function compactLayout(item) {
    const el = item.el;
    const { box, caption } = parts(item);
    const w = item.w;
    const h = item.h;
    const wideShort = w > h && h < SHORT_H;
    el.classList.remove('folder-pill', 'folder-icon-only');
    clearInline(box, BOX_PROPS);
    clearInline(caption, CAPTION_PROPS);
    if (wideShort && w >= PILL_W) {
      el.classList.add('folder-pill');
      Object.assign(box.style, {
        position: 'absolute', left: '2px', top: '2px', bottom: '2px', width: `${Math.max(0, h - 4)}px`, height: 'auto', padding: '0',
      });
      Object.assign(caption.style, {
        position: 'absolute', left: `${h - 4 + 2 + 6}px`, right: '4px', top: '0', bottom: '0', height: 'auto', width: 'auto',
        display: 'flex', alignItems: 'center', justifyContent: 'flex-start', textAlign: 'left',
      });
    } else if (wideShort) {
      el.classList.add('folder-icon-only');
      Object.assign(box.style, { position: 'absolute', left: '0', top: '0', right: '0', bottom: '0', width: 'auto', height: 'auto' });
      caption.style.display = 'none';
    }
  }

  // The face of one folder item, now.
  C.checkFolderExpand = function checkFolderExpand(item) {
    if (!item || item.type !== 'folder' || !item.el || !hasPath(item)) return;
    const w = item.w;
    const h = item.h;
    if (typeof C.isClotheslineShape === 'function' && C.isClotheslineShape(w, h)) {
      closeList(item);
      if (typeof C.activateClothesline === 'function') C.activateClothesline(item);
      return;
    }
    if (typeof C.deactivateClothesline === 'function') C.deactivateClothesline(item);
    if (w > h && h < SHORT_H) {
      closeList(item);
      showIcon(item, true);
      compactLayout(item);
      return;
    }
    if (w > EXPAND_SIZE || h > EXPAND_SIZE) {
      openList(item);
      return;
    }
    closeList(item);
    showIcon(item, true);
    compactLayout(item);
  };

  // ---------------------------------------------------------------------------------------
  // The list

  function closeList(item) {
    const state = lists.get(item.id);
    if (!state) return;
    lists.delete(item.id);
    state.token.cancelled = true;
    state.container.remove();
  }

  function openList(item) {
    const el = item.el;
    el.classList.remove('folder-pill', 'folder-icon-only');
    const { box, caption } = parts(item);
    clearInline(box, BOX_PROPS);
    clearInline(caption, CAPTION_PROPS);
    const state = lists.get(item.id);
    if (state && el.contains(state.container) && state.path === item.filePath) {
      showIcon(item, false);
      drawRows(state); // the view may have grown
      return;
    }
    if (state) closeList(item);
    showIcon(item, false);
    buildList(item);
  }

  function stopHere(ev) {
    ev.stopPropagation();
  }

  function buildList(item) {
    const doc = global.document;
    const container = doc.createElement('div');
    container.className = 'folder-expand-container';
    container.style.display = 'flex';
    container.style.flexDirection = 'column';
    const header = doc.createElement('div');
    header.className = 'folder-expand-header';
    header.appendChild(miniDrawing('folder', 'folder-expand-header-icon'));
    const title = doc.createElement('span');
    title.className = 'folder-expand-header-text';
    title.textContent = item.name;
    title.title = item.filePath;
    header.appendChild(title);
    const list = doc.createElement('div');
    list.className = 'folder-expand-list';
    ['pointerdown', 'mousedown', 'click', 'dblclick'].forEach((type) => list.addEventListener(type, stopHere));
    const folder = item.filePath; // a new path builds a new list
    list.addEventListener('dblclick', (ev) => {
      const row = rowOf(ev, list);
      if (!row) return;
      ev.preventDefault();
      C._folderIcons.openWithShell(joinEntry(folder, row.dataset.name));
    });
    list.addEventListener('pointerdown', (ev) => {
      const row = rowOf(ev, list);
      if (row && ev.button === 0) followDrag(ev, folder, row.dataset.name, row.dataset.isdir === '1');
    });
    container.appendChild(header);
    container.appendChild(list);
    item.el.appendChild(container);
    const state = {
      item, container, list, sizer: null, rowsBox: null, loaded: false, path: folder,
      token: { cancelled: false }, entries: null, first: 0, end: 0,
    };
    list.addEventListener('scroll', () => drawRows(state), { passive: true });
    lists.set(item.id, state);
    loadContents(item, state);
  }

  async function readEntries(path) {
    const api = C.api;
    if (!api || typeof api.readDir !== 'function') return [];
    try {
      const entries = await api.readDir(path);
      return Array.isArray(entries) ? entries : [];
    } catch (err) {
      console.warn(`Vantrel: could not list ${path}`, err);
      return [];
    }
  }

  // An empty answer may mean a folder the file service was never given: it refuses the folder
  // itself, which an empty folder it may read does not.
  async function isRefused(path) {
    const api = C.api;
    if (!api || typeof api.isDirectory !== 'function') return false;
    try {
      await api.isDirectory(path);
      return false;
    } catch (err) {
      const text = err && err.message ? err.message : String(err);
      return /path not allowed/i.test(text);
    }
  }

  async function loadContents(item, state) {
    const entries = await readEntries(state.path);
    if (state.token.cancelled) return;
    const doc = global.document;
    if (!entries.length) {
      const refused = await isRefused(state.path);
      if (state.token.cancelled) return;
      state.list.appendChild(refused ? lockedLine(item) : emptyLine(doc));
      state.loaded = true;
      return;
    }
    showEntries(state, entries);
    state.loaded = true;
  }

  function emptyLine(doc) {
    const line = doc.createElement('div');
    line.className = 'folder-expand-empty';
    line.textContent = '(empty)';
    return line;
  }

  function lockedLine(item) {
    const doc = global.document;
    const line = doc.createElement('div');
    line.className = 'folder-expand-locked';
    const text = doc.createElement('span');
    text.className = 'folder-expand-locked-text';
    text.textContent = LOCKED_TEXT;
    const button = doc.createElement('button');
    button.type = 'button';
    button.className = 'folder-expand-choose';
    button.textContent = 'Choose folder...';
    button.addEventListener('click', (ev) => {
      ev.preventDefault();
      chooseFolder(item);
    });
    line.appendChild(text);
    line.appendChild(button);
    return line;
  }

  // The row an event on the list happened in, if any.
  function rowOf(ev, list) {
    const row = ev.target && typeof ev.target.closest === 'function' ? ev.target.closest('.folder-expand-row') : null;
    return row && list.contains(row) ? row : null;
  }

  // The entries in one box as tall as all their rows; only the rows in view are drawn.
  function showEntries(state, entries) {
    const doc = global.document;
    const sizer = doc.createElement('div');
    sizer.className = 'folder-expand-sizer';
    sizer.style.height = `${entries.length * ROW_HEIGHT}px`;
    const rowsBox = doc.createElement('div');
    rowsBox.className = 'folder-expand-rows';
    sizer.appendChild(rowsBox);
    state.list.appendChild(sizer);
    Object.assign(state, { sizer, rowsBox, entries, first: 0, end: 0 });
    drawRows(state);
  }

  // The rows the view shows now, with a margin either side: [first, end).
  function rangeInView(state) {
    // Without a layout (a hidden item) the item's own height bounds the view.
    const height = state.list.clientHeight || state.item.h || 0;
    const top = Math.max(0, state.list.scrollTop || 0);
    const count = state.entries.length;
    const first = Math.min(count, Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN));
    const end = Math.min(count, Math.ceil((top + height) / ROW_HEIGHT) + OVERSCAN);
    return { first, end: Math.max(first, end) };
  }

  // Draws the rows in view: rows still in view stay as they are, the others go, the new ones
  // are made on the side they come in from, so the rows stay in entry order.
  function drawRows(state) {
    if (!state.entries || state.token.cancelled) return;
    const { first, end } = rangeInView(state);
    if (first === state.first && end === state.end) return;
    const box = state.rowsBox;
    const doc = global.document;
    const keepFrom = Math.max(first, state.first);
    const keepTo = Math.min(end, state.end);
    if (keepFrom >= keepTo) {
      box.textContent = '';
      box.appendChild(rowsFragment(doc, state.entries, first, end));
    } else {
      for (let i = state.first; i < keepFrom; i += 1) box.firstChild.remove();
      for (let i = keepTo; i < state.end; i += 1) box.lastChild.remove();
      if (first < keepFrom) box.insertBefore(rowsFragment(doc, state.entries, first, keepFrom), box.firstChild);
      if (keepTo < end) box.appendChild(rowsFragment(doc, state.entries, keepTo, end));
    }
    box.style.top = `${first * ROW_HEIGHT}px`;
    state.first = first;
    state.end = end;
  }

  function rowsFragment(doc, entries, from, to) {
    const frag = doc.createDocumentFragment();
    for (let i = from; i < to; i += 1) frag.appendChild(makeRow(entries[i]));
    return frag;
  }

  // One row: its drawing, its name as text; the list's own listeners open and drag it.
  function makeRow(entry) {
    const doc = global.document;
    const name = String(entry.name);
    const isDir = Boolean(entry.isDir);
    const row = doc.createElement('div');
    row.className = 'folder-expand-row';
    row.dataset.name = name;
    row.dataset.isdir = isDir ? '1' : '0';
    row.appendChild(miniDrawing(entryKind({ name, isDir }), 'folder-expand-row-icon'));
    const label = doc.createElement('span');
    label.className = 'folder-expand-row-name';
    label.textContent = name;
    label.title = name;
    row.appendChild(label);
    return row;
  }

  // ---------------------------------------------------------------------------------------
  // Dragging an entry out

  function followDrag(down, folder, name, isDir) {
    const doc = global.document;
    const startX = down.clientX;
    const startY = down.clientY;
    let clone = null;
    const place = (ev) => {
      clone.style.left = `${ev.clientX + 12}px`;
      clone.style.top = `${ev.clientY - 10}px`;
    };
    const move = (ev) => {
      if (!clone) {
        if (Math.abs(ev.clientX - startX) <= DRAG_THRESHOLD && Math.abs(ev.clientY - startY) <= DRAG_THRESHOLD) return;
        clone = doc.createElement('div');
        clone.className = 'folder-expand-drag-clone';
        clone.appendChild(miniDrawing(entryKind({ name, isDir }), 'folder-expand-row-icon'));
        const label = doc.createElement('span');
        label.textContent = name;
        clone.appendChild(label);
        doc.body.appendChild(clone);
      }
      place(ev);
    };
    const off = () => {
      doc.removeEventListener('pointermove', move, true);
      doc.removeEventListener('pointerup', up, true);
      doc.removeEventListener('pointercancel', cancel, true);
    };
    const up = (ev) => {
      off();
      if (!clone) return;
      clone.remove();
      const p = C.toContentCoords(ev.clientX, ev.clientY);
      placeEntry(joinEntry(folder, name), name, isDir, p.x - 40, p.y - 45);
    };
    const cancel = () => {
      off();
      if (clone) clone.remove();
    };
    doc.addEventListener('pointermove', move, true);
    doc.addEventListener('pointerup', up, true);
    doc.addEventListener('pointercancel', cancel, true);
  }

  function placeEntry(full, name, isDir, x, y) {
    const { w, h } = DROP_SIZE;
    const api = C.api || {};
    try {
      if (isDir) {
        if (isDriveRoot(full) && typeof C.createDiskIcon === 'function') return C.createDiskIcon(name, x, y, w, h, full, null);
        return C.createFolderIcon(name, x, y, w, h, full, null);
      }
      const fileName = typeof api.getFileName === 'function' ? api.getFileName(name) : name;
      const ext = typeof api.getFileExt === 'function' ? api.getFileExt(name) : extOf(name);
      // A program comes out as an app item, which takes arguments; a file item could only open it.
      if (typeof C.isAppExtension === 'function' && C.isAppExtension(ext) && typeof C.createAppIcon === 'function') {
        return C.createAppIcon(fileName, ext, x, y, w, h, full, null);
      }
      if (typeof C.createFileIcon === 'function') return C.createFileIcon(fileName, ext, x, y, w, h, full, null);
    } catch (err) {
      console.error(`Vantrel: could not place ${full}`, err);
    }
    return null;
  }

  // ---------------------------------------------------------------------------------------
  // Pointing an item at a folder the user picks (the dialog grants it to the file service)

  function applyFolderPath(item, path, name) {
    item.filePath = path;
    item.name = name;
    C._folderIcons.setCaption(item);
    C._folderIcons.reloadIcon(item);
    closeList(item);
    C.checkFolderExpand(item);
  }

  async function chooseFolder(item) {
    const api = C.api;
    if (!api || typeof api.showOpenDialog !== 'function') return false;
    let answer;
    try {
      answer = await api.showOpenDialog({ title: 'Show a folder', defaultPath: item.filePath, properties: ['openDirectory'] });
    } catch (err) {
      console.error('Vantrel: the folder dialog failed', err);
      return false;
    }
    const path = answer && !answer.canceled && Array.isArray(answer.filePaths) ? answer.filePaths[0] : '';
    if (typeof path !== 'string' || path === '' || !C.findItemById(item.id)) return false;
    const name = (typeof api.getFileName === 'function' ? api.getFileName(path.replace(/[\\/]+$/, '')) : '') || path;
    const record = { type: 'folderPath', itemId: item.id, oldPath: item.filePath, oldName: item.name, newPath: path, newName: name };
    applyFolderPath(item, path, name);
    C.pushUndo(record);
    C.markDirty();
    return true;
  }

  function replayFolderPath(useNew) {
    return (record) => {
      const item = C.findItemById(record.itemId);
      if (!item) return;
      applyFolderPath(item, useNew ? record.newPath : record.oldPath, useNew ? record.newName : record.oldName);
    };
  }
  C.registerUndoType('folderPath', { undo: replayFolderPath(false), redo: replayFolderPath(true) });

  // ---------------------------------------------------------------------------------------
  // Size watching and page changes

  function onResize(records) {
    const items = C.state.selectableItems;
    records.forEach((rec) => {
      const item = items.find((it) => it.el === rec.target && it.type === 'folder');
      if (item) C.checkFolderExpand(item);
    });
  }

  function watch(item) {
    if (!item || !item.el) return item;
    if (!observer && typeof global.ResizeObserver === 'function') observer = new global.ResizeObserver(onResize);
    if (observer) observer.observe(item.el);
    C.checkFolderExpand(item);
    return item;
  }

  function forgetAll() {
    lists.forEach((state) => {
      state.token.cancelled = true;
    });
    lists.clear();
  }

  const build = C._folderIcons.build;
  C._folderIcons.build = function buildWatched() {
    return watch(build.apply(this, arguments));
  };
  C.wrap('createFolderIcon', (previous) => function createFolderIcon() {
    return watch(previous.apply(this, arguments));
  });
  C.wrap('clearPage', (previous) => function clearPage() {
    forgetAll();
    return previous.apply(this, arguments);
  });
  C.itemTypes.folder.onClearPage = forgetAll;

  // The inspector offers the same way to a folder the file service was never given.
  if (typeof C.registerInspector === 'function') {
    C.registerInspector('folder', {
      buildBody(ctx, body) {
        const item = ctx && ctx.item;
        const generic = typeof C.getInspector === 'function' ? C.getInspector('generic') : null;
        if (generic && typeof generic.buildBody === 'function') generic.buildBody(ctx, body);
        const doc = global.document;
        const path = doc.createElement('div');
        path.className = 'folder-inspector-path';
        path.textContent = item && item.filePath ? item.filePath : '';
        const button = doc.createElement('button');
        button.type = 'button';
        button.className = 'folder-inspector-choose';
        button.textContent = 'Choose folder...';
        button.addEventListener('click', () => { if (item) chooseFolder(item); });
        body.appendChild(path);
        body.appendChild(button);
      },
      syncBody(ctx, body) {
        const generic = typeof C.getInspector === 'function' ? C.getInspector('generic') : null;
        if (generic && typeof generic.syncBody === 'function') generic.syncBody(ctx, body);
        const path = body.querySelector('.folder-inspector-path');
        if (path && ctx && ctx.item) path.textContent = ctx.item.filePath || '';
      },
      teardownBody(ctx, body) {
        const generic = typeof C.getInspector === 'function' ? C.getInspector('generic') : null;
        if (generic && typeof generic.teardownBody === 'function') generic.teardownBody(ctx, body);
      },
    });
  }

  C._folderExpand = {
    lists, joinEntry, entryKind, chooseFolder, placeEntry, EXPAND_SIZE, PILL_W, SHORT_H, LOCKED_TEXT,
    ROW_HEIGHT,
  };
})(window.Vantrel, window);
