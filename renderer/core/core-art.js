/*
 * Art roots, pictures and drops: C.artRoots (`bases`, `dirs`, `mergeById`, `openUserFolder`),
 * C.imgToDataUrl, and the page's drop handler with C.importDroppedPaths, which hands files
 * and folders from disk to the item factories (C.createFileIcon with the dotted extension,
 * C.createFolderIcon) when their modules are loaded, as one history step (the factories' own
 * create records are folded into it). A Duet tile dropped on the page goes to
 * C.duet.placeSharedItem before anything else, then to the handlers of C.pageDropHandlers.
 * Needs core.js, core-camera.js, core-undo.js.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const DROP_SIZE = { w: 100, h: 100, gap: 12 };
  const DUET_TYPES = ['text/x-vantrel-duet-item', 'vantrel/duet-item'];

  // ---------------------------------------------------------------------------------------
  // Art roots

  function mergeById(lists) {
    const out = [];
    const at = new Map();
    (Array.isArray(lists) ? lists : []).forEach((list) => {
      (Array.isArray(list) ? list : []).forEach((entry) => {
        const id = entry && entry.id !== undefined && entry.id !== null ? String(entry.id) : null;
        if (id !== null && at.has(id)) {
          out[at.get(id)] = entry;
          return;
        }
        if (id !== null) at.set(id, out.length);
        out.push(entry);
      });
    });
    return out;
  }

  function userArtRoot() {
    return C.state.vantrelPath ? C.joinPath(C.state.vantrelPath, 'art') : '';
  }

  C.artRoots = {
    // The installation's read-only art first, the user's art folder in the data folder last.
    bases() {
      const api = C.api;
      let app = '';
      try {
        if (api && typeof api.getArtPath === 'function') app = api.getArtPath() || '';
      } catch (err) {
        app = '';
      }
      if (!app && typeof global.__VANTREL_ART_PATH__ === 'string') app = global.__VANTREL_ART_PATH__;
      const list = [app, userArtRoot()].filter((p) => typeof p === 'string' && p !== '');
      return list.filter((p, i) => list.indexOf(p) === i);
    },
    dirs(kind) {
      return C.artRoots.bases().map((base) => C.joinPath(base, kind));
    },
    mergeById,
    // Makes the user's folder of that kind and shows it; an error text, or nothing.
    async openUserFolder(kind) {
      const root = userArtRoot();
      if (!root) return 'no Vodud Avarid';
      if (typeof kind !== 'string' || !/^[A-Za-z0-9][A-Za-z0-9_-]*$/.test(kind)) return 'unknown art kind';
      const dir = C.joinPath(root, kind);
      try {
        await C.api.ensureDir(dir);
        const err = await C.api.openFile(dir);
        return err ? String(err) : undefined;
      } catch (err) {
        return String(err && err.message ? err.message : err);
      }
    },
  };

  // ---------------------------------------------------------------------------------------
  // Pictures

  C.imgToDataUrl = function imgToDataUrl(img) {
    return new Promise((resolve, reject) => {
      const src = img && (img.currentSrc || img.src);
      if (typeof src === 'string' && src.startsWith('data:')) {
        resolve(src);
        return;
      }
      try {
        const w = img.naturalWidth;
        const h = img.naturalHeight;
        if (!w || !h) throw new Error('the image has no pixels');
        const canvas = doc.createElement('canvas');
        canvas.width = w;
        canvas.height = h;
        canvas.getContext('2d').drawImage(img, 0, 0, w, h);
        resolve(canvas.toDataURL('image/png'));
      } catch (err) {
        reject(err);
      }
    });
  };

  // ---------------------------------------------------------------------------------------
  // Drops

  function splitName(path) {
    const parts = String(path).split(/[\\/]/).filter(Boolean);
    const name = parts.length ? parts[parts.length - 1] : String(path);
    const dot = name.lastIndexOf('.');
    return { name, ext: dot > 0 ? name.slice(dot + 1).toLowerCase() : '' };
  }

  // Where the n-th dropped item goes: a row from the drop point.
  function dropCell(x, y, index) {
    return { x: Math.round(x + index * (DROP_SIZE.w + DROP_SIZE.gap)), y: Math.round(y), w: DROP_SIZE.w, h: DROP_SIZE.h };
  }

  async function isDir(path) {
    const api = C.api;
    try {
      return Boolean(api && typeof api.isDirectory === 'function' && (await api.isDirectory(path)));
    } catch (err) {
      return false;
    }
  }

  // The extension with its dot, in lower case (".txt"); '' without one.
  function dottedExt(path, name) {
    const api = C.api;
    if (api && typeof api.getFileExt === 'function') {
      const ext = api.getFileExt(path);
      if (typeof ext === 'string') return ext;
    }
    const ext = splitName(name).ext;
    return ext ? `.${ext}` : '';
  }

  // The factories record their own `create` steps; while they run those are held back and
  // folded into the drop's one step. Records of other kinds (or of items made elsewhere
  // meanwhile) go through as they came.
  async function holdingCreates(work) {
    const held = [];
    const original = C.pushUndo;
    const holdCreate = function holdCreate(record) {
      if (record && record.type === 'create') {
        held.push(record);
        return true;
      }
      return original.apply(this, arguments);
    };
    C.pushUndo = holdCreate;
    let made;
    try {
      made = await work();
    } finally {
      if (C.pushUndo === holdCreate) C.pushUndo = original;
    }
    const ids = new Set(made.map((it) => it.id));
    held.filter((r) => !(r.itemSnapshot && ids.has(r.itemSnapshot.id))).forEach((r) => original(r));
    return { made, held };
  }

  // The item kind of a path from disk: drives, folders, programs, other files. A kind whose
  // module is missing falls back to the folder or file item.
  function placePath(path, name, cell, dir) {
    const { x, y, w, h } = cell;
    if (dir) {
      if (typeof C.isDriveRoot === 'function' && C.isDriveRoot(path) && typeof C.createDiskIcon === 'function') {
        return C.createDiskIcon(name || path, x, y, w, h, path, null);
      }
      return typeof C.createFolderIcon === 'function' ? C.createFolderIcon(name, x, y, w, h, path, null) : null;
    }
    const ext = dottedExt(path, name);
    if (typeof C.isAppExtension === 'function' && C.isAppExtension(ext) && typeof C.createAppIcon === 'function') {
      return C.createAppIcon(name, ext, x, y, w, h, path, null);
    }
    return typeof C.createFileIcon === 'function' ? C.createFileIcon(name, ext, x, y, w, h, path, null) : null;
  }

  // Answers the new items; paths nobody can place are reported once.
  C.importDroppedPaths = async function importDroppedPaths(paths, unused, x, y, ...rest) {
    const list = (Array.isArray(paths) ? paths : []).filter((p) => typeof p === 'string' && p !== '');
    // Files an area not loaded yet takes: load it, then drop again through every handler.
    const waiting = C.areas ? C.areas.pendingForDrops(list) : [];
    if (waiting.length) {
      let loaded = 0;
      for (const name of waiting) {
        try {
          await C.areas.ensure(name);
          loaded += 1;
        } catch (err) {
          // reported by the loader; the files go to whoever else takes them
        }
      }
      if (loaded) return C.importDroppedPaths(paths, unused, x, y, ...rest);
    }
    let refused = 0;
    const { made, held } = await holdingCreates(async () => {
      const items = [];
      for (const path of list) {
        const cell = dropCell(Number(x) || 0, Number(y) || 0, items.length);
        const { name } = splitName(path);
        let item = null;
        try {
          item = await placePath(path, name, cell, await isDir(path));
        } catch (err) {
          console.error(`Vantrel: could not place ${path}`, err);
        }
        if (item) items.push(item);
        else refused += 1;
      }
      return items;
    });
    if (made.length) {
      const records = made.map((it) => held.find((r) => r.itemSnapshot && r.itemSnapshot.id === it.id)
        || { type: 'create', itemSnapshot: C.snapshotItem(it) });
      C.pushUndo(records.length === 1 ? records[0] : { type: 'llmBatch', records });
      C.markDirty();
      C.updateContentBounds();
    }
    if (refused) C.showToast(refused === 1 ? 'That item cannot be placed on the page.' : `${refused} items cannot be placed on the page.`, { type: 'warn' });
    return made;
  };

  function duetKey(dt) {
    if (!C.duet || typeof C.duet.placeSharedItem !== 'function') return null;
    for (const type of DUET_TYPES) {
      const v = dt.getData(type);
      if (v) return v;
    }
    const text = dt.getData('text/plain');
    return text && typeof C.duet.get === 'function' && C.duet.get(text) ? text : null;
  }

  function droppedPaths(dt) {
    const api = C.api;
    return Array.from(dt.files || []).map((f) => (api && typeof api.getPathForFile === 'function' ? api.getPathForFile(f) : f.path))
      .filter((p) => typeof p === 'string' && p !== '');
  }

  // Modules that take drops of their own ((dataTransfer, page point) -> true when taken),
  // asked in order after a shared tile and before the paths from disk.
  C.pageDropHandlers = C.hookTable('pageDropHandlers', () => []);

  function wire() {
    const target = C.dom.container;
    if (!target) return;
    target.addEventListener('dragover', (e) => {
      if (C.pageInputBlocked() || !e.dataTransfer) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
    });
    target.addEventListener('drop', (e) => {
      const dt = e.dataTransfer;
      if (!dt || C.pageInputBlocked()) return;
      const p = C.toContentCoords(e.clientX, e.clientY);
      const key = duetKey(dt);
      if (key) {
        e.preventDefault();
        C.duet.placeSharedItem(key, p.x, p.y);
        return;
      }
      for (const handler of C.pageDropHandlers.slice()) {
        let taken = false;
        try {
          taken = Boolean(handler(dt, { x: p.x, y: p.y }));
        } catch (err) {
          console.error('Vantrel: a drop handler failed', err);
        }
        if (taken) {
          e.preventDefault();
          return;
        }
      }
      const paths = droppedPaths(dt);
      if (!paths.length) return;
      e.preventDefault();
      C.importDroppedPaths(paths, null, p.x, p.y, false);
    });
  }

  wire();

  C._art = { mergeById, splitName, dropCell, dottedExt };
})(window.Vantrel, window);
