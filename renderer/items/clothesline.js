/*
 * The clothesline: a wide, short folder item shown as a strip of its folder's entries, one
 * 96-pixel cell each, browsed by drags alone. The strip scrolls sideways (with momentum after
 * a flick); a cell pulled up comes out onto the page as an item (a folder cell pulled up
 * quickly steps into it; held for a second and dragged, it comes out as a folder item); the
 * strip or a cell pulled down steps up to the parent (the window shade); the header's folder
 * icon dragged out puts the shown folder on the page; a folder item dropped on the header
 * opens there. Navigating never changes the item's own filePath.
 * Registers C.isClotheslineShape (w, h), C.activateClothesline (item),
 * C.deactivateClothesline (item), C.handleClotheslineDrop (item, folderPath),
 * C.applyClothesLineAlign (item) and a drag hook; wraps the `folder` type's onClearPage and
 * cleanup. Loads after the folder modules; uses C.api, C.jumboIcons, C.isDriveRoot,
 * C.isAppExtension, C.createFolderIcon, C.createDiskIcon, C.createFileIcon, C.createAppIcon
 * and C.toContentCoords at the moment of use.
 */
(function (C, global) {
  'use strict';

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const CELL = 96;
  const DIRECTION_PX = 7;
  const HEADER_ICON_PX = 8;
  const PULL_OFF_PX = 40;
  const COMMIT_PX = 10;
  const FOLDER_HOLD_MS = 1000;
  const FLICK_MS = 100;
  const FRICTION = 0.95;
  const STOP_SPEED = 0.5;
  const PULL_FACTOR = 2;
  const SNAP_MS = 150;
  const SPRING_MS = 120;
  const SETTLE_MS = 160;
  const DROP = { w: 80, h: 90, dx: 40, dy: 45 };
  const EMPTY_TEXT = '(empty folder)';

  const IMAGE_EXTS = ['.jpg', '.jpeg', '.png', '.gif', '.bmp', '.svg', '.webp', '.ico', '.tiff', '.tif'];
  const APP_EXTS = ['.exe', '.bat', '.cmd', '.msi', '.lnk', '.com', '.scr', '.ps1', '.vbs', '.wsf',
    '.appx', '.appxbundle'];
  const DRIVE_EXTS = ['.iso', '.vhd', '.vhdx', '.img', '.dmg'];
  const COLOURS = { folder: '#f39c12', document: '#6a9fd8', app: '#27ae60', drive: '#95a5a6' };
  const H_PLACES = { left: 'start', center: 'center', right: 'end' };
  const V_PLACES = { top: 'flex-start', middle: 'center', bottom: 'flex-end' };

  const records = new Map(); // folder item id -> the mounted clothesline
  const doc = global.document;

  // ---------------------------------------------------------------------------------------
  // Pure parts

  function isClotheslineShape(w, h) {
    return w > h && w >= 140 && h >= 144;
  }

  function extOf(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(dot).toLowerCase() : '';
  }

  function kindOf(entry) {
    if (entry.isDir) return 'folder';
    const ext = extOf(entry.name);
    if (IMAGE_EXTS.indexOf(ext) >= 0) return 'image';
    if (APP_EXTS.indexOf(ext) >= 0 || (typeof C.isAppExtension === 'function' && C.isAppExtension(ext))) return 'app';
    if (DRIVE_EXTS.indexOf(ext) >= 0) return 'drive';
    return 'document';
  }

  function alignOf(value) {
    const a = value && typeof value === 'object' ? value : {};
    return {
      h: Object.prototype.hasOwnProperty.call(H_PLACES, a.h) ? a.h : 'left',
      v: Object.prototype.hasOwnProperty.call(V_PLACES, a.v) ? a.v : 'middle',
    };
  }

  function isRoot(path) {
    return path === '/' || /^[A-Za-z]:[\\/]?$/.test(path) || /^\\\\[^\\]+\\[^\\]+\\?$/.test(path);
  }

  // The folder above path, or '' when it has none. The bridge's getDirname answers "" for a
  // folder just under "/" and "C:" for one just under a drive.
  function parentOf(path, dirname) {
    if (typeof path !== 'string' || path === '' || isRoot(path)) return '';
    const trimmed = path.replace(/[\\/]+$/, '') || path;
    const up = typeof dirname === 'function' ? dirname(trimmed) : trimmed.replace(/[\\/][^\\/]*$/, '');
    if (up === '') return trimmed.charAt(0) === '/' ? '/' : '';
    if (/^[A-Za-z]:$/.test(up)) return `${up}\\`;
    return up;
  }

  function baseName(path) {
    if (isRoot(String(path || ''))) return String(path);
    const trimmed = String(path || '').replace(/[\\/]+$/, '');
    const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
    const last = cut < 0 ? trimmed : trimmed.slice(cut + 1);
    return last || String(path || '');
  }

  function joinEntry(folder, name) {
    if (C._folderExpand && typeof C._folderExpand.joinEntry === 'function') return C._folderExpand.joinEntry(folder, name);
    if (!folder) return name;
    const last = folder.charAt(folder.length - 1);
    return last === '/' || last === '\\' ? folder + name : `${folder}/${name}`;
  }

  // One animation frame of momentum: the next velocity, or 0 when it has died down.
  function decay(velocity) {
    const v = velocity * FRICTION;
    return Math.abs(v) < STOP_SPEED ? 0 : v;
  }

  // ---------------------------------------------------------------------------------------
  // Drawings

  function svgNode(name, attrs) {
    const node = doc.createElementNS(SVG_NS, name);
    Object.keys(attrs || {}).forEach((k) => node.setAttribute(k, String(attrs[k])));
    return node;
  }

  function drawing(kind, size) {
    const svg = svgNode('svg', { viewBox: '0 0 48 48', width: size, height: size, class: 'clothesline-kind', 'aria-hidden': 'true' });
    svg.dataset.kind = kind;
    if (kind === 'folder') {
      svg.appendChild(svgNode('path', { d: 'M4 10a2 2 0 0 1 2-2h12l4 5h20a2 2 0 0 1 2 2v23a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2z', fill: COLOURS.folder }));
    } else if (kind === 'app') {
      svg.appendChild(svgNode('rect', { x: 6, y: 6, width: 36, height: 36, rx: 8, fill: COLOURS.app }));
      svg.appendChild(svgNode('path', { d: 'M19 15v18l15-9z', fill: '#fff' }));
    } else if (kind === 'drive') {
      svg.appendChild(svgNode('rect', { x: 4, y: 14, width: 40, height: 20, rx: 3, fill: COLOURS.drive }));
      svg.appendChild(svgNode('circle', { cx: 38, cy: 28, r: 1.6, fill: '#ecf0f1' }));
    } else {
      svg.appendChild(svgNode('path', { d: 'M12 4h16l10 10v30H12z', fill: '#fff', stroke: COLOURS.document, 'stroke-width': 2 }));
      svg.appendChild(svgNode('path', { d: 'M28 4v10h10', fill: 'none', stroke: COLOURS.document, 'stroke-width': 2 }));
    }
    return svg;
  }

  function floatingLabel(kind, name, e) {
    const label = doc.createElement('div');
    label.className = 'folder-expand-drag-clone';
    label.appendChild(drawing(kind, 16));
    const text = doc.createElement('span');
    text.textContent = name;
    label.appendChild(text);
    doc.body.appendChild(label);
    moveLabel(label, e);
    return label;
  }

  function moveLabel(label, e) {
    label.style.left = `${e.clientX + 12}px`;
    label.style.top = `${e.clientY - 10}px`;
  }

  // ---------------------------------------------------------------------------------------
  // Mounting

  const faceParts = (item) => [
    item.el.querySelector(':scope > .file-icon-image'),
    item.el.querySelector(':scope > .file-icon-name'),
  ];

  function showFace(item, on) {
    faceParts(item).forEach((el) => { if (el) el.style.display = on ? '' : 'none'; });
  }

  function stopHere(e) {
    e.stopPropagation();
  }

  function build(item) {
    const container = doc.createElement('div');
    container.className = 'clothesline-container';
    const left = doc.createElement('div');
    left.className = 'clothesline-handle clothesline-handle-left';
    const right = doc.createElement('div');
    right.className = 'clothesline-handle clothesline-handle-right';
    const wrap = doc.createElement('div');
    wrap.className = 'clothesline-strip-wrapper';
    const header = doc.createElement('div');
    header.className = 'clothesline-header';
    header.title = item.filePath;
    const headerIcon = doc.createElement('span');
    headerIcon.className = 'clothesline-header-icon';
    headerIcon.appendChild(drawing('folder', 20));
    const headerText = doc.createElement('span');
    headerText.className = 'clothesline-header-text';
    headerText.textContent = item.name;
    header.appendChild(headerIcon);
    header.appendChild(headerText);
    const strip = doc.createElement('div');
    strip.className = 'clothesline-strip';
    strip.style.setProperty('--cl-cell-size', `${CELL}px`);
    wrap.appendChild(header);
    wrap.appendChild(strip);
    container.appendChild(left);
    container.appendChild(wrap);
    container.appendChild(right);
    const rec = {
      item, container, wrap, header, headerIcon, headerText, strip,
      rootPath: item.filePath, currentPath: item.filePath, loaded: false, entries: [],
      momentumId: 0, velocity: 0, token: null, timers: new Set(), abortDrag: null,
    };
    strip.addEventListener('pointerdown', (e) => onStripPress(rec, e));
    ['mousedown', 'click', 'dblclick'].forEach((type) => strip.addEventListener(type, stopHere));
    headerIcon.addEventListener('pointerdown', (e) => onHeaderIconPress(rec, e));
    ['mousedown', 'dblclick'].forEach((type) => headerIcon.addEventListener(type, stopHere));
    header.addEventListener('dragover', (e) => {
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'link';
      header.classList.add('clothesline-header-drop');
    });
    header.addEventListener('dragleave', () => header.classList.remove('clothesline-header-drop'));
    header.addEventListener('drop', (e) => {
      e.preventDefault();
      e.stopPropagation();
      header.classList.remove('clothesline-header-drop');
    });
    item.el.appendChild(container);
    return rec;
  }

  function later(rec, fn, ms) {
    const id = global.setTimeout(() => {
      rec.timers.delete(id);
      fn();
    }, ms);
    rec.timers.add(id);
    return id;
  }

  function teardown(rec) {
    stopMomentum(rec);
    rec.timers.forEach((id) => global.clearTimeout(id));
    rec.timers.clear();
    if (rec.abortDrag) rec.abortDrag();
    rec.token = null;
    rec.container.remove();
  }

  C.isClotheslineShape = isClotheslineShape;

  C.activateClothesline = function activateClothesline(item) {
    if (!item || !item.el) return null;
    let rec = records.get(item.id);
    if (rec && (rec.item !== item || !item.el.contains(rec.container) || rec.rootPath !== item.filePath)) {
      teardown(rec);
      records.delete(item.id);
      rec = null;
    }
    item.el.classList.remove('folder-pill', 'folder-icon-only');
    item.el.classList.add('clothesline-active');
    showFace(item, false);
    if (rec) return rec;
    rec = build(item);
    records.set(item.id, rec);
    C.applyClothesLineAlign(item);
    load(rec);
    return rec;
  };

  C.deactivateClothesline = function deactivateClothesline(item) {
    const rec = item ? records.get(item.id) : null;
    if (!rec) return false;
    teardown(rec);
    records.delete(item.id);
    if (item.el) {
      item.el.classList.remove('clothesline-active');
      showFace(item, true);
    }
    return true;
  };

  C.applyClothesLineAlign = function applyClothesLineAlign(item) {
    const rec = item ? records.get(item.id) : null;
    if (!rec) return false;
    const align = alignOf(item.clothesLineAlign);
    rec.strip.dataset.alignH = H_PLACES[align.h];
    rec.strip.style.alignItems = V_PLACES[align.v];
    return true;
  };

  C.handleClotheslineDrop = function handleClotheslineDrop(item, folderPath) {
    const rec = item ? records.get(item.id) : null;
    if (!rec || typeof folderPath !== 'string' || folderPath === '') return false;
    navigate(rec, folderPath);
    return true;
  };

  // ---------------------------------------------------------------------------------------
  // Loading and navigating

  async function readEntries(path) {
    const api = C.api;
    if (!api || typeof api.readDir !== 'function') return [];
    try {
      const list = await api.readDir(path);
      return (Array.isArray(list) ? list : []).map((e) => ({
        name: String(e && e.name !== undefined ? e.name : ''),
        isDir: Boolean(e && (e.isDir || e.isDirectory)),
        ext: e && typeof e.ext === 'string' ? e.ext : '',
      })).filter((e) => e.name !== '');
    } catch (err) {
      // A folder the file service refuses shows as empty; nothing is granted here.
      console.warn(`Vantrel: could not list ${path}`, err);
      return [];
    }
  }

  async function load(rec) {
    if (rec.loaded) return;
    rec.loaded = true;
    const token = {};
    rec.token = token;
    const path = rec.currentPath;
    const entries = await readEntries(path);
    if (rec.token !== token) return;
    rec.entries = entries;
    fill(rec);
  }

  function fill(rec) {
    const strip = rec.strip;
    strip.textContent = '';
    if (!rec.entries.length) {
      const empty = doc.createElement('div');
      empty.className = 'clothesline-empty';
      empty.textContent = EMPTY_TEXT;
      strip.appendChild(empty);
      return;
    }
    const frag = doc.createDocumentFragment();
    rec.entries.forEach((entry) => frag.appendChild(makeCell(rec, entry)));
    strip.appendChild(frag);
  }

  function makeCell(rec, entry) {
    const kind = kindOf(entry);
    const full = joinEntry(rec.currentPath, entry.name);
    const cell = doc.createElement('div');
    cell.className = 'clothesline-cell';
    cell.dataset.kind = kind;
    cell.dataset.name = entry.name;
    cell.title = entry.name;
    const thumb = doc.createElement('div');
    thumb.className = 'clothesline-cell-thumb';
    thumb.appendChild(drawing(kind === 'image' ? 'document' : kind, 48));
    const name = doc.createElement('div');
    name.className = 'clothesline-cell-name';
    name.textContent = entry.name;
    cell.appendChild(thumb);
    cell.appendChild(name);
    if (kind === 'image') loadThumb(rec, thumb, full);
    cell.addEventListener('pointerdown', (e) => onCellPress(rec, cell, entry, e));
    cell.addEventListener('dblclick', (e) => {
      e.preventDefault();
      e.stopPropagation();
      openEntry(full);
    });
    return cell;
  }

  // A picture of the file when the host gives one; the kind's drawing stays otherwise.
  function loadThumb(rec, thumb, full) {
    const icons = C.jumboIcons;
    if (!icons || typeof icons.loadByPath !== 'function') return;
    const token = rec.token;
    Promise.resolve(icons.loadByPath(full)).then((url) => {
      if (typeof url !== 'string' || url === '' || rec.token !== token || !thumb.isConnected) return;
      const img = doc.createElement('img');
      img.className = 'clothesline-cell-picture';
      img.alt = '';
      img.draggable = false;
      img.addEventListener('error', () => {
        img.remove();
        thumb.querySelectorAll('.clothesline-kind').forEach((n) => { n.style.display = ''; });
      });
      thumb.querySelectorAll('.clothesline-kind').forEach((n) => { n.style.display = 'none'; });
      img.src = url;
      thumb.appendChild(img);
    }, () => {});
  }

  function openEntry(full) {
    const api = C.api;
    if (!api || typeof api.openFile !== 'function') return;
    let answer;
    try {
      answer = api.openFile(full);
    } catch (err) {
      console.error(`Vantrel: could not open ${full}`, err);
      return;
    }
    Promise.resolve(answer).then((err) => {
      if (err) console.error(`Vantrel: could not open ${full}: ${err}`);
    }, (err) => console.error(`Vantrel: could not open ${full}`, err));
  }

  function showFolderName(rec, path) {
    rec.headerText.textContent = baseName(path);
    rec.header.title = path;
  }

  function navigate(rec, path) {
    stopMomentum(rec);
    rec.currentPath = path;
    rec.entries = [];
    rec.loaded = false;
    rec.token = null;
    showFolderName(rec, path);
    rec.strip.scrollLeft = 0;
    load(rec);
  }

  function parentPath(path) {
    const api = C.api;
    return parentOf(path, api && typeof api.getDirname === 'function' ? (p) => api.getDirname(p) : null);
  }

  function goUp(rec) {
    const up = parentPath(rec.currentPath);
    if (up && up !== rec.currentPath) navigate(rec, up);
  }

  // ---------------------------------------------------------------------------------------
  // Scrolling and momentum

  function maxScroll(strip) {
    return Math.max(0, strip.scrollWidth - strip.clientWidth);
  }

  function stopMomentum(rec) {
    if (rec.momentumId) {
      const cancel = global.cancelAnimationFrame;
      if (typeof cancel === 'function') cancel.call(global, rec.momentumId);
    }
    rec.momentumId = 0;
    rec.velocity = 0;
  }

  function startMomentum(rec, velocity) {
    stopMomentum(rec);
    rec.velocity = velocity;
    const step = () => {
      rec.momentumId = 0;
      rec.velocity = decay(rec.velocity);
      if (!rec.velocity) return;
      const max = maxScroll(rec.strip);
      const next = rec.strip.scrollLeft + rec.velocity;
      const clamped = Math.min(max, Math.max(0, next));
      rec.strip.scrollLeft = clamped;
      if (clamped !== next) {
        rec.velocity = 0;
        return;
      }
      rec.momentumId = global.requestAnimationFrame(step);
    };
    rec.momentumId = global.requestAnimationFrame(step);
  }

  // Follows the pointer sideways; the release flicks on when the last move was recent.
  function scroller(rec, e) {
    const startX = e.clientX;
    const startScroll = rec.strip.scrollLeft;
    let lastX = e.clientX;
    let lastT = global.performance.now();
    let velocity = 0;
    return {
      move(ev) {
        const now = global.performance.now();
        rec.strip.scrollLeft = Math.min(maxScroll(rec.strip), Math.max(0, startScroll - (ev.clientX - startX)));
        const dt = now - lastT;
        if (dt > 0) velocity = ((ev.clientX - lastX) / dt) * 16;
        lastX = ev.clientX;
        lastT = now;
      },
      end() {
        if (global.performance.now() - lastT > FLICK_MS) return;
        if (Math.abs(velocity) > STOP_SPEED) startMomentum(rec, -velocity);
      },
      cancel() {},
    };
  }

  // ---------------------------------------------------------------------------------------
  // The window shade

  function stripHeight(rec) {
    return rec.strip.clientHeight || 60;
  }

  function shade(rec, e) {
    const startY = e.clientY;
    const up = parentPath(rec.currentPath);
    const preview = doc.createElement('div');
    preview.className = 'clothesline-parent-preview';
    const bar = doc.createElement('div');
    bar.className = 'clothesline-parent-preview-bar';
    const icon = drawing('folder', Math.round(CELL * 0.6));
    const label = doc.createElement('div');
    label.className = 'clothesline-parent-preview-name';
    label.textContent = up ? baseName(up) : '..';
    preview.appendChild(bar);
    preview.appendChild(icon);
    preview.appendChild(label);
    preview.style.height = '0px';
    rec.wrap.insertBefore(preview, rec.header);
    let travel = 0;
    let dy = 0;
    const reset = () => {
      preview.remove();
      rec.header.style.transition = '';
      rec.header.style.transform = '';
    };
    return {
      move(ev) {
        dy = ev.clientY - startY;
        travel = Math.min(stripHeight(rec), PULL_FACTOR * Math.max(0, dy));
        rec.header.style.transition = 'none';
        rec.header.style.transform = `translateY(${travel}px)`;
        preview.style.height = `${travel}px`;
      },
      end() {
        const h = stripHeight(rec);
        if (travel >= h / 2 && dy > COMMIT_PX) {
          rec.header.style.transition = `transform ${SNAP_MS}ms ease-out`;
          rec.header.style.transform = `translateY(${h}px)`;
          preview.style.height = `${h}px`;
          later(rec, () => {
            reset();
            if (up && up !== rec.currentPath) navigate(rec, up);
          }, SETTLE_MS);
          return;
        }
        rec.header.style.transition = `transform ${SPRING_MS}ms ease-out`;
        rec.header.style.transform = 'translateY(0px)';
        later(rec, reset, SPRING_MS);
      },
      cancel: reset,
    };
  }

  // ---------------------------------------------------------------------------------------
  // Presses and drags

  // Runs one pointer gesture: gesture(ev) is called per move, then end(ev) or cancel().
  function follow(rec, handlers) {
    const move = (ev) => handlers.move(ev);
    const up = (ev) => {
      off();
      handlers.end(ev);
    };
    const cancel = () => {
      off();
      handlers.cancel();
    };
    const off = () => {
      doc.removeEventListener('pointermove', move, true);
      doc.removeEventListener('pointerup', up, true);
      doc.removeEventListener('pointercancel', cancel, true);
      if (rec.abortDrag === cancel) rec.abortDrag = null;
    };
    if (rec.abortDrag) rec.abortDrag();
    rec.abortDrag = cancel;
    doc.addEventListener('pointermove', move, true);
    doc.addEventListener('pointerup', up, true);
    doc.addEventListener('pointercancel', cancel, true);
  }

  const beyond = (dx, dy, px) => Math.abs(dx) > px || Math.abs(dy) > px;

  function onStripPress(rec, e) {
    e.stopPropagation();
    if (e.button !== 0) return;
    stopMomentum(rec);
    if (e.target && e.target.closest && e.target.closest('.clothesline-cell')) return;
    const startX = e.clientX;
    const startY = e.clientY;
    let mode = null;
    follow(rec, {
      move(ev) {
        const dx = ev.clientX - startX;
        const dy = ev.clientY - startY;
        if (!mode) {
          if (!beyond(dx, dy, DIRECTION_PX - 1)) return;
          mode = dy > 0 && Math.abs(dy) > Math.abs(dx) ? shade(rec, e) : scroller(rec, e);
        }
        mode.move(ev);
      },
      end(ev) { if (mode) mode.end(ev); },
      cancel() { if (mode) mode.cancel(); },
    });
  }

  function insideContainer(rec, ev) {
    const r = rec.container.getBoundingClientRect();
    return ev.clientX >= r.left && ev.clientX <= r.right && ev.clientY >= r.top && ev.clientY <= r.bottom;
  }

  function placeOnPage(entry, full, ev) {
    const p = C.toContentCoords(ev.clientX, ev.clientY);
    const x = p.x - DROP.dx;
    const y = p.y - DROP.dy;
    const api = C.api || {};
    try {
      if (entry.isDir) {
        if (typeof C.isDriveRoot === 'function' && C.isDriveRoot(full) && typeof C.createDiskIcon === 'function') {
          return C.createDiskIcon(entry.name, x, y, DROP.w, DROP.h, full, null);
        }
        return C.createFolderIcon(entry.name, x, y, DROP.w, DROP.h, full, null);
      }
      const ext = typeof api.getFileExt === 'function' ? api.getFileExt(entry.name) : extOf(entry.name);
      if (typeof C.isAppExtension === 'function' && C.isAppExtension(ext) && typeof C.createAppIcon === 'function') {
        return C.createAppIcon(entry.name, ext, x, y, DROP.w, DROP.h, full, null);
      }
      return C.createFileIcon(entry.name, ext, x, y, DROP.w, DROP.h, full, null);
    } catch (err) {
      console.error(`Vantrel: could not place ${full}`, err);
      return null;
    }
  }

  // A floating label follows the pointer; released outside the clothesline, the entry
  // comes out as an item.
  function pullOff(rec, cell, entry, kind, e) {
    const full = joinEntry(rec.currentPath, entry.name);
    const label = floatingLabel(kind, entry.name, e);
    cell.classList.add('clothesline-cell-pulling');
    const reset = () => {
      label.remove();
      cell.classList.remove('clothesline-cell-pulling');
    };
    return {
      move(ev) { moveLabel(label, ev); },
      end(ev) {
        reset();
        if (!insideContainer(rec, ev)) placeOnPage(entry, full, ev);
      },
      cancel: reset,
    };
  }

  // A folder cell slides up; far enough, the clothesline steps into the folder.
  function slideUp(rec, cell, entry, e) {
    const startY = e.clientY;
    const nameEl = cell.querySelector('.clothesline-cell-name');
    const divider = doc.createElement('div');
    divider.className = 'clothesline-cell-divider';
    divider.textContent = entry.name;
    cell.appendChild(divider);
    if (nameEl) nameEl.style.visibility = 'hidden';
    cell.classList.add('clothesline-cell-sliding');
    const full = joinEntry(rec.currentPath, entry.name);
    let travel = 0;
    let up = 0;
    const height = () => cell.offsetHeight || CELL;
    const crossed = (on) => {
      divider.style.display = on ? 'none' : '';
      showFolderName(rec, on ? full : rec.currentPath);
    };
    const reset = () => {
      divider.remove();
      if (nameEl) nameEl.style.visibility = '';
      cell.classList.remove('clothesline-cell-sliding');
      cell.style.transition = '';
      cell.style.transform = '';
      showFolderName(rec, rec.currentPath);
    };
    return {
      move(ev) {
        up = Math.max(0, startY - ev.clientY);
        travel = Math.min(height(), PULL_FACTOR * up);
        cell.style.transition = 'none';
        cell.style.transform = `translateY(${-travel}px)`;
        crossed(travel > height() - (divider.offsetHeight || 20));
      },
      end() {
        const h = height();
        if (travel >= h / 2 && up > COMMIT_PX) {
          cell.style.transition = `transform ${SNAP_MS}ms ease-out`;
          cell.style.transform = `translateY(${-h}px)`;
          later(rec, () => {
            reset();
            navigate(rec, full);
          }, SETTLE_MS);
          return;
        }
        cell.style.transition = `transform ${SPRING_MS}ms ease-out`;
        cell.style.transform = 'translateY(0px)';
        later(rec, reset, SPRING_MS);
      },
      cancel: reset,
    };
  }

  function onCellPress(rec, cell, entry, e) {
    e.stopPropagation();
    if (e.button !== 0) return;
    stopMomentum(rec);
    const kind = kindOf(entry);
    const startX = e.clientX;
    const startY = e.clientY;
    let holdTimer = 0;
    let held = false;
    if (entry.isDir) {
      holdTimer = later(rec, () => {
        holdTimer = 0;
        held = true;
      }, FOLDER_HOLD_MS);
    }
    const stopHold = () => {
      if (!holdTimer) return;
      global.clearTimeout(holdTimer);
      rec.timers.delete(holdTimer);
      holdTimer = 0;
    };
    let mode = null;
    follow(rec, {
      move(ev) {
        const dx = ev.clientX - startX;
        const dy = ev.clientY - startY;
        if (!mode) {
          if (!beyond(dx, dy, DIRECTION_PX)) return;
          stopHold();
          if (held) {
            mode = pullOff(rec, cell, entry, kind, ev);
          } else if (Math.abs(dy) > Math.abs(dx)) {
            if (dy > 0) mode = shade(rec, e);
            else mode = entry.isDir ? slideUp(rec, cell, entry, e) : pullOff(rec, cell, entry, kind, ev);
          } else {
            mode = scroller(rec, e);
          }
        }
        mode.move(ev);
      },
      end(ev) {
        stopHold();
        if (mode) mode.end(ev);
      },
      cancel() {
        stopHold();
        if (mode) mode.cancel();
      },
    });
  }

  // The header's folder icon: dragged up and out it puts the shown folder on the page; let go
  // over the strip it steps up a folder.
  function onHeaderIconPress(rec, e) {
    e.stopPropagation();
    e.preventDefault();
    if (e.button !== 0) return;
    stopMomentum(rec);
    try { rec.headerIcon.setPointerCapture(e.pointerId); } catch (err) { /* a synthetic press */ }
    const startX = e.clientX;
    const startY = e.clientY;
    let label = null;
    const reset = () => {
      if (label) label.remove();
      label = null;
    };
    follow(rec, {
      move(ev) {
        if (!label) {
          if (!beyond(ev.clientX - startX, ev.clientY - startY, HEADER_ICON_PX)) return;
          label = floatingLabel('folder', baseName(rec.currentPath), ev);
        }
        moveLabel(label, ev);
      },
      end(ev) {
        const dragged = Boolean(label);
        reset();
        if (!dragged) return;
        if (!insideContainer(rec, ev) && startY - ev.clientY > PULL_OFF_PX) {
          const p = C.toContentCoords(ev.clientX, ev.clientY);
          C.createFolderIcon(baseName(rec.currentPath), p.x - DROP.dx, p.y - DROP.dy, DROP.w, DROP.h, rec.currentPath, null);
          return;
        }
        const head = rec.header.getBoundingClientRect();
        const strip = rec.strip.getBoundingClientRect();
        if (ev.clientY > head.bottom && ev.clientY < strip.bottom) goUp(rec);
      },
      cancel: reset,
    });
  }

  // ---------------------------------------------------------------------------------------
  // Folder items dropped on a header

  function overHeader(rec, x, y) {
    const r = rec.header.getBoundingClientRect();
    return r.width > 0 && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
  }

  C.itemDragHooks = C.hookTable('itemDragHooks', () => []);
  C.itemDragHooks.push({
    end(info) {
      if (!info || !info.moved) return;
      const dragged = [info.item].concat(info.moving || []);
      records.forEach((rec) => {
        if (dragged.indexOf(rec.item) >= 0 || !overHeader(rec, info.clientX, info.clientY)) return;
        const folder = dragged.find((it) => it && it.type === 'folder' && typeof it.filePath === 'string' && it.filePath !== '');
        if (folder) navigate(rec, folder.filePath);
      });
    },
  });

  // ---------------------------------------------------------------------------------------
  // Page changes

  function removeAll() {
    records.forEach((rec) => teardown(rec));
    records.clear();
  }

  const folderType = C.itemTypes.folder;
  if (folderType) {
    const previousClear = folderType.onClearPage;
    folderType.onClearPage = function onClearPage() {
      removeAll();
      if (typeof previousClear === 'function') return previousClear.apply(this, arguments);
      return undefined;
    };
    const previousCleanup = folderType.cleanup;
    folderType.cleanup = function cleanup(item) {
      const rec = item ? records.get(item.id) : null;
      if (rec) {
        teardown(rec);
        records.delete(item.id);
      }
      if (typeof previousCleanup === 'function') return previousCleanup.apply(this, arguments);
      return undefined;
    };
  }

  C._clothesline = {
    records, isClotheslineShape, kindOf, alignOf, parentOf, baseName, decay, navigate, goUp, startMomentum,
    CELL, EMPTY_TEXT,
  };
})(window.Vantrel, window);
