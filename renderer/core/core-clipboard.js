/*
 * The clipboard door C.clipboard: every write and read of the system clipboard goes through
 * it (text, HTML, PNG and the private payload in one transaction through the bridge), and it
 * owns the canvas envelope of kind "vantrel/canvas-items": item snapshots, the wires among
 * them and their side files. Copy, cut and paste of page items: pasted items get fresh ids
 * (never one the page already has), keep the wires between them, land offset from their
 * originals (or in view when those are out of sight), and are undone as one `paste` step.
 * Side files ride along under safe plain names only. Clipboard content that is not ours goes
 * to the handlers in C.clipboardPasteHandlers (text, images and files modules), and file
 * lists to C.importDroppedPaths. Wraps C.handleEditCommand for copy, cut and paste.
 * Needs core.js, core-items.js, core-undo.js, core-selection.js, core-camera.js,
 * core-pages.js; uses the wire members (core-wires.js) when present.
 */
(function (C, global) {
  'use strict';

  const KIND = 'vantrel/canvas-items';
  const VERSION = 1;
  const RECENT_MS = 300;
  const PASTE_STEP = 20;
  const SAFE_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;

  const clone = (v) => JSON.parse(JSON.stringify(v));
  const now = () => Date.now();

  C.clipboardPasteHandlers = C.hookTable('clipboardPasteHandlers', () => []);
  // Rewrites the item ids a snapshot names (snapshot, idMap {old -> new}, {dropMissing}) and
  // answers it; modules that keep such ids wrap it. The paste and the bundle import call it.
  C.hookTable('remapItemIds', () => function remapItemIds(snapshot) { return snapshot; });

  // ---------------------------------------------------------------------------------------
  // Envelope (pure)

  function isSafeAssetName(name) {
    return typeof name === 'string' && SAFE_NAME.test(name) && name.indexOf('..') < 0 && name.length <= 200;
  }

  function makeEnvelope(snapshots, wires, assets) {
    return {
      kind: KIND,
      version: VERSION,
      items: snapshots,
      connections: wires || [],
      assets: (assets || []).filter((a) => a && isSafeAssetName(a.filename)),
    };
  }

  // The envelope inside a private payload text, or null when it is not a canvas copy.
  function parseEnvelope(text) {
    if (typeof text !== 'string' || text === '') return null;
    let data;
    try {
      data = JSON.parse(text);
    } catch (err) {
      return null;
    }
    if (!data || data.kind !== KIND || !Array.isArray(data.items)) return null;
    return {
      kind: KIND,
      version: Number(data.version) || VERSION,
      items: data.items.filter((s) => s && typeof s === 'object' && typeof s.type === 'string'),
      connections: Array.isArray(data.connections) ? data.connections.filter((w) => w && typeof w === 'object') : [],
      assets: Array.isArray(data.assets) ? data.assets.filter((a) => a && typeof a === 'object') : [],
    };
  }

  // The plain-text face of a copy: what a person would want pasted into another program.
  function plainText(snapshots) {
    return snapshots.map((s) => {
      for (const key of ['text', 'title', 'name', 'url', 'filePath']) {
        if (typeof s[key] === 'string' && s[key].trim() !== '') return s[key];
      }
      return '';
    }).filter(Boolean).join('\n');
  }

  // New ids for the snapshots, new side-file names, offset geometry and the wires among them.
  // freshId(type) gives an unused id; `taken` says whether an asset name is in use.
  function planPaste(envelope, dx, dy, freshId, assetTaken) {
    const idMap = {};
    const renames = {};
    const assets = [];
    envelope.assets.forEach((a) => {
      if (!isSafeAssetName(a.filename) || typeof a.data !== 'string') return;
      let name = a.filename;
      if (assetTaken(name)) {
        const dot = name.lastIndexOf('.');
        const stem = dot > 0 ? name.slice(0, dot) : name;
        const ext = dot > 0 ? name.slice(dot) : '';
        let n = 2;
        while (assetTaken(`${stem}-${n}${ext}`) || assets.some((x) => x.filename === `${stem}-${n}${ext}`)) n += 1;
        name = `${stem}-${n}${ext}`;
      }
      renames[a.filename] = name;
      assets.push({ filename: name, data: a.data, encoding: a.encoding === 'base64' ? 'base64' : 'utf8' });
    });
    const items = envelope.items.map((snap) => {
      const s = clone(snap);
      const id = freshId(s.type);
      idMap[String(snap.id)] = id;
      s.id = id;
      s.x = (Number(s.x) || 0) + dx;
      s.y = (Number(s.y) || 0) + dy;
      Object.keys(s).forEach((k) => {
        if (typeof s[k] === 'string' && Object.prototype.hasOwnProperty.call(renames, s[k])) s[k] = renames[s[k]];
      });
      return s;
    });
    // Ids inside the snapshots (a follow tag, a stack id) follow the new ids once all are known.
    const remap = typeof C.remapItemIds === 'function' ? C.remapItemIds : null;
    const remapped = remap ? items.map((s) => remap(s, idMap, { dropMissing: true }) || s) : items;
    const wires = envelope.connections
      .filter((w) => idMap[String(w.fromId)] && idMap[String(w.toId)])
      .map((w) => {
        const c = clone(w);
        delete c.id;
        c.fromId = idMap[String(w.fromId)];
        c.toId = idMap[String(w.toId)];
        return c;
      });
    return { items: remapped, wires, assets, idMap };
  }

  // ---------------------------------------------------------------------------------------
  // The door

  let lastHandled = -Infinity;
  let pasteCount = { key: '', n: 0 };
  let busy = Promise.resolve();

  function api() { return C.api; }

  const clipboard = {
    KIND,
    now,
    // One transaction: each of text, html, png and the private payload (an object or a
    // text) that is given. Answers true when the host took it.
    write(payload) {
      const p = payload || {};
      const a = api();
      if (!a || typeof a.clipboardWrite !== 'function') return false;
      const vantrel = p.vantrel === undefined || p.vantrel === null ? null
        : (typeof p.vantrel === 'string' ? p.vantrel : JSON.stringify(p.vantrel));
      try {
        a.clipboardWrite({ text: p.text, html: p.html, png: p.png, vantrel });
        return true;
      } catch (err) {
        console.error('Vantrel: clipboard write failed', err);
        return false;
      }
    },
    // The snapshot {text, html, vantrel (text or null), hasImage, files, seq}, or null.
    read() {
      const a = api();
      if (!a || typeof a.clipboardRead !== 'function') return null;
      let r;
      try {
        r = a.clipboardRead();
      } catch (err) {
        console.warn('Vantrel: clipboard read failed', err);
        return null;
      }
      if (!r || typeof r !== 'object') return null;
      return {
        text: typeof r.text === 'string' ? r.text : '',
        html: typeof r.html === 'string' ? r.html : '',
        vantrel: typeof r.vantrel === 'string' && r.vantrel !== '' ? r.vantrel : null,
        hasImage: Boolean(r.hasImage),
        files: Array.isArray(r.files) ? r.files.filter((f) => typeof f === 'string') : [],
        seq: Number(r.seq) || 0,
      };
    },
    readImage() {
      const a = api();
      if (!a || typeof a.readClipboardImage !== 'function') return null;
      try {
        return a.readClipboardImage() || null;
      } catch (err) {
        return null;
      }
    },
    // The picture off the page's thread (the picture worker when loaded, else readImage):
    // a promise of the data URL or null; with {withSize: true}, of {dataUrl, mime, w, h,
    // action, message} (action 'refuse' carries no data URL, only the message to show).
    readImageAsync(opts) {
      const withSize = Boolean(opts && opts.withSize);
      const imports = C.imageImport;
      const read = imports && typeof imports.readClipboardPicture === 'function'
        ? imports.readClipboardPicture()
        : Promise.resolve(clipboard.readImage()).then((url) => (url ? { dataUrl: url, w: 0, h: 0, action: 'keep', message: '' } : null));
      return read.then((picture) => {
        if (withSize) return picture || null;
        return picture && picture.dataUrl ? picture.dataUrl : null;
      });
    },
    seq() {
      const a = api();
      try {
        return a && typeof a.clipboardSeq === 'function' ? Number(a.clipboardSeq()) || 0 : 0;
      } catch (err) {
        return 0;
      }
    },
    pasteRecentlyHandled() {
      return clipboard.now() - lastHandled < RECENT_MS;
    },
    markPasteHandled() {
      lastHandled = clipboard.now();
    },
    parseEnvelope,
    makeEnvelope,
    planPaste,
    whenIdle: () => busy,
  };
  C.clipboard = clipboard;

  // ---------------------------------------------------------------------------------------
  // Copy and cut

  async function envelopeOfSelection() {
    const selected = C.state.selectableItems.filter((it) => C.state.selectedItems.has(it));
    const assets = [];
    const snapshots = [];
    for (const item of selected) {
      const { entry, pending } = C._items.buildEntry(item, assets);
      snapshots.push(clone(pending ? await pending : entry));
    }
    const ids = new Set(snapshots.map((s) => s.id));
    const wires = typeof C.serializeConnections === 'function'
      ? (C.serializeConnections() || []).filter((w) => ids.has(w.fromId) && ids.has(w.toId)) : [];
    // Side files come along as data; a name that is not a plain file name stays behind.
    const carried = assets.filter((a) => isSafeAssetName(a.filename) && typeof a.data === 'string');
    return makeEnvelope(snapshots, clone(wires), carried);
  }

  C.copySelection = async function copySelection() {
    if (!C.state.selectedItems.size) return false;
    const envelope = await envelopeOfSelection();
    const ok = clipboard.write({ text: plainText(envelope.items), vantrel: envelope });
    if (!ok) C.showToast('Could not copy to the clipboard.', { type: 'error' });
    pasteCount = { key: '', n: 0 };
    return ok;
  };

  C.cutSelection = async function cutSelection() {
    if (!C.state.selectedItems.size) return false;
    if (!(await C.copySelection())) return false;
    C.deleteSelected();
    // A paste after a cut lands where the items were.
    pasteCount = { key: 'cut', n: -1 };
    return true;
  };

  // ---------------------------------------------------------------------------------------
  // Paste

  function freshId(type) {
    let id = C.generateId(type);
    while (C.findItemById(id)) id = C.generateId(type);
    return id;
  }

  function visibleRect() {
    const cam = C.pageCamera.get();
    const w = cam.vw / cam.zoom;
    const h = cam.vh / cam.zoom;
    return { x: cam.cx - w / 2, y: cam.cy - h / 2, w, h };
  }

  // Offset of this paste: a step further for each paste of the same copy, or into view when
  // the originals are out of sight.
  function pasteOffset(envelope, key) {
    const box = C._camera.unionRects(envelope.items.map((s) => ({ x: Number(s.x) || 0, y: Number(s.y) || 0, w: Number(s.w) || 0, h: Number(s.h) || 0 })));
    if (!box) return { dx: 0, dy: 0 };
    if (pasteCount.key === 'cut') pasteCount = { key, n: -1 };
    if (pasteCount.key !== key) pasteCount = { key, n: 0 };
    pasteCount.n += 1;
    const step = PASTE_STEP * pasteCount.n;
    const view = visibleRect();
    const moved = { x: box.x + step, y: box.y + step, w: box.w, h: box.h };
    if (C._selection.intersects(moved, view)) return { dx: step, dy: step };
    const cx = view.x + view.w / 2 - box.w / 2;
    const cy = view.y + view.h / 2 - box.h / 2;
    return { dx: Math.round(cx - box.x), dy: Math.round(cy - box.y) };
  }

  async function assetExists(name) {
    const a = api();
    try {
      return Boolean(a && (await a.fileExists(C.joinPath(C.getPageDir(C.state.currentPageNumber), name))));
    } catch (err) {
      return false;
    }
  }

  // Pastes a canvas envelope; answers the new item records.
  C.pasteEnvelope = async function pasteEnvelope(envelope, key) {
    const dir = C.getPageDir(C.state.currentPageNumber);
    const taken = new Set();
    for (const a of envelope.assets) {
      if (isSafeAssetName(a.filename) && (await assetExists(a.filename))) taken.add(a.filename);
    }
    const { dx, dy } = pasteOffset(envelope, key || JSON.stringify(envelope.items.map((s) => s.id)));
    const plan = planPaste(envelope, dx, dy, freshId, (n) => taken.has(n));
    if (plan.assets.length) {
      await api().ensureDir(dir);
      for (const a of plan.assets) await api().writeFile(C.joinPath(dir, a.filename), a.data, a.encoding);
    }
    const created = [];
    for (const snap of plan.items) {
      let item = null;
      try {
        item = await C.recreateItem(snap);
      } catch (err) {
        console.error(`Vantrel: could not paste ${snap.type}`, err);
      }
      if (item) created.push(item);
    }
    const wires = [];
    if (typeof C.addConnection === 'function') {
      plan.wires.forEach((w) => {
        if (!C.findItemById(w.fromId) || !C.findItemById(w.toId)) return;
        const conn = C.addConnection(w.fromId, w.toId, null, w, { quiet: true });
        if (conn) wires.push(C.connectionEntry ? C.connectionEntry(conn) : clone(w));
      });
    }
    if (!created.length) return created;
    C.pushUndo({ type: 'paste', items: created.map((it) => C.snapshotItem(it)), connections: wires });
    C.deselectAll();
    created.forEach((it) => C.selectItem(it, true));
    C.markDirty();
    C.updateContentBounds();
    if (typeof C.updateConnections === 'function') C.updateConnections();
    return created;
  };

  // Content that is not a canvas copy: the first handler that takes it wins.
  async function pasteForeign(snap) {
    const point = C.getVisibleCenter();
    for (const handler of C.clipboardPasteHandlers.slice()) {
      try {
        if (await handler(snap, point)) return true;
      } catch (err) {
        console.error('Vantrel: a paste handler failed', err);
      }
    }
    if (snap.files.length && typeof C.importDroppedPaths === 'function') {
      await C.importDroppedPaths(snap.files, null, point.x, point.y, false);
      return true;
    }
    return false;
  }

  // The Paste command: answers whether the page takes this paste (synchronously, so the key
  // handler can keep the browser's own paste otherwise); the work itself runs after.
  C.pasteFromClipboard = function pasteFromClipboard() {
    const snap = clipboard.read();
    if (!snap) return false;
    const envelope = parseEnvelope(snap.vantrel);
    const foreign = !envelope && (snap.files.length || snap.hasImage || snap.text || snap.html);
    if (!envelope && !(foreign && (C.clipboardPasteHandlers.length || (snap.files.length && C.importDroppedPaths)))) return false;
    clipboard.markPasteHandled();
    const run = envelope ? () => C.pasteEnvelope(envelope, `seq:${snap.seq}`) : () => pasteForeign(snap);
    busy = busy.then(run, run).catch((err) => {
      console.error('Vantrel: paste failed', err);
      C.showToast('Could not paste.', { type: 'error' });
    });
    return true;
  };

  C.wrap('handleEditCommand', (previous) => function handleEditCommand(command) {
    switch (command) {
      case 'copy':
        if (!C.state.selectedItems.size) return false;
        busy = busy.then(() => C.copySelection());
        return true;
      case 'cut':
        if (!C.state.selectedItems.size) return false;
        busy = busy.then(() => C.cutSelection());
        return true;
      case 'paste':
        return C.pasteFromClipboard();
      default:
        return previous(command);
    }
  });

  // ---------------------------------------------------------------------------------------
  // History of a paste

  function removeSnapshots(r) {
    (r.connections || []).forEach((w) => {
      if (w.id && typeof C.removeConnectionById === 'function') C.removeConnectionById(w.id, { quiet: true });
    });
    (r.items || []).forEach((s) => {
      const item = C.findItemById(s.id);
      if (item) C.removeItemFromScene(item);
    });
  }

  async function restoreSnapshots(r) {
    for (const s of r.items || []) await C.recreateItem(s);
    (r.connections || []).forEach((w) => {
      if (typeof C.addConnection === 'function' && C.findItemById(w.fromId) && C.findItemById(w.toId)) {
        C.addConnection(w.fromId, w.toId, w.id, w, { quiet: true });
      }
    });
  }

  C.registerUndoType('paste', { undo: removeSnapshots, redo: restoreSnapshots });

  C.wrap('clearPage', (previous) => function clearPage() {
    pasteCount = { key: '', n: 0 };
    return previous();
  });

  C._clipboard = { parseEnvelope, makeEnvelope, planPaste, plainText, isSafeAssetName, KIND, RECENT_MS };
})(window.Vantrel, window);
