/*
 * Folder defaults: registers C.folderDefaults, the strip alignment new folder items start with,
 * kept in "folder-defaults.json" at the data-folder root. The file is read once, on first use,
 * and written whole on every change; a damaged file only warns and the factory default applies.
 * Loads before folder-icons.js. Uses C.api, C.joinPath and C.state.vantrelPath at use.
 */
(function (C) {
  'use strict';

  const FILE = 'folder-defaults.json';
  const H_VALUES = ['left', 'center', 'right'];
  const V_VALUES = ['top', 'middle', 'bottom'];
  const DEFAULTS = Object.freeze({ clothesLineAlign: Object.freeze({ h: 'left', v: 'middle' }) });

  const isThenable = (v) => v !== null && typeof v === 'object' && typeof v.then === 'function';

  // Each half from the value only when it is one of the allowed words.
  function sanitizeAlign(value) {
    const out = { h: DEFAULTS.clothesLineAlign.h, v: DEFAULTS.clothesLineAlign.v };
    if (!value || typeof value !== 'object') return out;
    if (H_VALUES.indexOf(value.h) >= 0) out.h = value.h;
    if (V_VALUES.indexOf(value.v) >= 0) out.v = value.v;
    return out;
  }

  let current = sanitizeAlign(null);
  let loadedFor = null; // the path the file was read from
  let pending = null; // {path, promise} while an asynchronous read is on its way

  function filePath() {
    const root = C.state && C.state.vantrelPath;
    return root && typeof C.joinPath === 'function' ? C.joinPath(root, FILE) : '';
  }

  function adopt(text) {
    if (text === null || text === undefined) return;
    let parsed;
    try {
      parsed = JSON.parse(String(text));
    } catch (err) {
      console.warn(`Vantrel: ${FILE} does not parse; the factory default applies`, err);
      return;
    }
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      current = sanitizeAlign(parsed.clothesLineAlign);
    } else {
      console.warn(`Vantrel: ${FILE} holds no settings object; the factory default applies`);
    }
  }

  // Reads the file the first time it is needed (the bridge may answer now or later).
  function load() {
    const path = filePath();
    if (!path || loadedFor === path) return null;
    if (pending && pending.path === path) return pending.promise;
    const api = C.api;
    if (!api || typeof api.fileExists !== 'function' || typeof api.readFile !== 'function') return null;
    const fail = (err) => console.warn(`Vantrel: ${FILE} could not be read; the factory default applies`, err);
    try {
      const exists = api.fileExists(path);
      if (!isThenable(exists)) {
        loadedFor = path;
        const text = exists ? api.readFile(path, 'utf8') : null;
        if (!isThenable(text)) {
          adopt(text);
          return null;
        }
        loadedFor = null;
      }
    } catch (err) {
      loadedFor = path;
      fail(err);
      return null;
    }
    const promise = (async () => {
      const exists = await api.fileExists(path);
      return exists ? api.readFile(path, 'utf8') : null;
    })().then((text) => {
      if (loadedFor !== path) adopt(text);
    }, fail).then(() => {
      loadedFor = path;
      if (pending && pending.promise === promise) pending = null;
    });
    pending = { path, promise };
    return promise;
  }

  function write() {
    const path = filePath();
    const api = C.api;
    if (!path || !api || typeof api.writeFile !== 'function') return;
    const text = `${JSON.stringify({ version: 1, clothesLineAlign: current }, null, 2)}\n`;
    const warn = (err) => console.warn(`Vantrel: ${FILE} could not be written`, err);
    try {
      const done = api.writeFile(path, text, 'utf8');
      if (isThenable(done)) done.catch(warn);
    } catch (err) {
      warn(err);
    }
  }

  C.folderDefaults = {
    DEFAULTS,
    getClothesLineAlign() {
      load();
      return { h: current.h, v: current.v };
    },
    setClothesLineAlign(partial) {
      load();
      const p = partial && typeof partial === 'object' ? partial : {};
      const merged = { h: current.h, v: current.v };
      if (p.h !== undefined) merged.h = p.h;
      if (p.v !== undefined) merged.v = p.v;
      current = sanitizeAlign(merged);
      loadedFor = filePath() || loadedFor;
      write();
    },
    resetClothesLineAlign() {
      current = sanitizeAlign(null);
      loadedFor = filePath() || loadedFor;
      write();
    },
    // Resolves once the file has been read (tests and start-up may wait for it).
    whenLoaded() {
      return Promise.resolve(load());
    },
  };

  C._folderDefaults = { sanitizeAlign, FILE, H_VALUES, V_VALUES };
})(window.Vantrel);
