/*
 * Application settings: C.appSettings.get(dotPath, fallback) / set(dotPath, value) over
 * app-settings.json at the data-folder root, and C.imageSetting(name) for the image settings.
 * The file holds `version` 1 and the sections appearance, images, behavior and web (in that
 * order, empty ones left out), only the values that were set, indented by two spaces. It is
 * read lazily and each field falls back to its default alone, so a damaged field never spoils
 * the others; a file that does not parse is kept as app-settings.json.bad before the next write.
 * Known keys are normalised on the way in (a refused value keeps the old one) and on the way
 * out. Setting an images key dispatches the document event `vantrel:imagesettings` with
 * `detail.key`; the appearance keys set the document attributes data-wintabs and data-pbtabs.
 * Counts the start-up in behavior.launchCount (wraps C.init and C.loadPage). Needs core.js and
 * core-pages.js; uses C.api (fileExists, readFile, writeFile, rename) and C.showToast.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const FILE = 'app-settings.json';
  const BAD_SUFFIX = '.bad';
  const VERSION = 1;
  const SECTIONS = ['appearance', 'images', 'behavior', 'web'];

  // ---------------------------------------------------------------------------------------
  // Normalisers (pure): value -> the value to keep, or undefined when it is refused.

  const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  // A finite number, or a string holding nothing but one.
  function toNumber(v) {
    if (typeof v === 'number') return Number.isFinite(v) ? v : undefined;
    if (typeof v === 'string' && /^\s*[-+]?(\d+(\.\d*)?|\.\d+)\s*$/.test(v)) return Number(v);
    return undefined;
  }

  const intIn = (lo, hi) => (v) => {
    const n = toNumber(v);
    return n === undefined ? undefined : Math.min(hi, Math.max(lo, Math.round(n)));
  };
  const oneOf = (choices) => (v) => (choices.indexOf(v) >= 0 ? v : undefined);
  const bool = (v) => (typeof v === 'boolean' ? v : undefined);

  // 0 (fit the window), or 50..4000.
  function pasteMax(v) {
    const n = toNumber(v);
    if (n === undefined) return undefined;
    return n <= 0 ? 0 : Math.min(4000, Math.max(50, Math.round(n)));
  }

  function stackColor(v) {
    if (v === 'random' || v === 'accent') return v;
    const n = typeof v === 'number' ? v : (typeof v === 'string' && /^[1-6]$/.test(v) ? Number(v) : NaN);
    return Number.isInteger(n) && n >= 1 && n <= 6 ? String(n) : undefined;
  }

  const cutChars = (text, n) => Array.from(text).slice(0, n).join('');

  // The first line, each run of white space one space, trimmed, at most 40 characters.
  function displayName(v) {
    if (typeof v !== 'string') return undefined;
    const line = v.split(/\r\n|\r|\n|\u2028|\u2029/)[0];
    return cutChars(line.replace(/\s+/g, ' ').trim(), 40).trim();
  }

  function hostList(v) {
    if (!Array.isArray(v)) return undefined;
    const out = [];
    v.forEach((h) => {
      if (typeof h !== 'string') return;
      const host = h.trim().toLowerCase();
      if (host && out.indexOf(host) < 0) out.push(host);
    });
    return out;
  }

  const isWebUrl = (s) => /^https?:\/\//i.test(s);

  function bookmarks(v) {
    if (!Array.isArray(v)) return undefined;
    const out = [];
    v.forEach((b) => {
      if (!isObject(b) || typeof b.url !== 'string') return;
      const url = b.url.trim();
      if (!isWebUrl(url)) return;
      const title = typeof b.title === 'string' ? cutChars(b.title.trim(), 120).trim() : '';
      out.push({ title, url });
    });
    return out.slice(0, 200);
  }

  // "about:blank", or an http or https address with a host.
  function homeUrl(v) {
    if (typeof v !== 'string') return undefined;
    const s = v.trim();
    if (s === 'about:blank') return s;
    if (!isWebUrl(s)) return undefined;
    try {
      const url = new global.URL(s);
      return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname ? s : undefined;
    } catch (err) {
      return undefined;
    }
  }

  // A STUN server for the Duet camera link: "stun:" or "stuns:", a host name, an IPv4 address
  // or a bracketed IPv6 address, and the port 19302 the link's servers answer on.
  function stunUrl(v) {
    if (typeof v !== 'string') return undefined;
    const label = '[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?';
    const m = new RegExp(`^(stuns?):(\\[[0-9a-f:.]+\\]|${label}(?:\\.${label})*):(\\d{1,5})$`, 'i').exec(v.trim());
    if (!m || m[2].length > 253 || Number(m[3]) !== 19302) return undefined;
    return `${m[1].toLowerCase()}:${m[2].toLowerCase()}:${m[3]}`;
  }

  // A CSS colour given as hex, a function of plain numbers, or a colour keyword.
  function colour(v) {
    if (typeof v !== 'string') return undefined;
    const s = v.trim();
    if (/^#([0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(s)) return s;
    if (/^(rgb|rgba|hsl|hsla)\([0-9.,%\s/a-z-]{1,60}\)$/i.test(s) || /^[a-z]{3,30}$/i.test(s)) return s;
    return undefined;
  }

  function launchCount(v) {
    const n = toNumber(v);
    return n !== undefined && Number.isInteger(n) && n >= 1 ? n : undefined;
  }

  const IMAGE_KEYS = {
    tabVisibility: { def: 'selected', norm: oneOf(['always', 'selected', 'never']) },
    tabRename: { def: true, norm: bool },
    stackColor: { def: 'random', norm: stackColor },
    stackLayout: { def: 'front', norm: oneOf(['front', 'fan', 'row', 'column']) },
    fanOffset: { def: 24, norm: intIn(0, 200) },
    rowGap: { def: 8, norm: intIn(0, 200) },
    dropMax: { def: 400, norm: intIn(50, 4000) },
    pasteMax: { def: 0, norm: pasteMax },
    iconSwap: { def: true, norm: bool },
    iconSwapBelow: { def: 108, norm: intIn(24, 600) },
    rotateStepDeg: { def: 10, norm: intIn(1, 180) },
  };

  // Every key this store knows: its default and its normaliser. Other keys are kept as given.
  const KEYS = {
    'appearance.windowTabs': { def: 'theme', norm: oneOf(['theme', 'classic', 'off']) },
    'appearance.itemTabs': { def: true, norm: bool },
    'appearance.canvasBg': { def: '', norm: colour },
    'appearance.accent': { def: '', norm: colour },
    'behavior.launchCount': { def: 1, norm: launchCount },
    'behavior.firstRunHelp': { def: true, norm: bool },
    'behavior.duetDisplayName': { def: '', norm: displayName },
    'behavior.duetStunUrl': { def: 'stun:stun.l.google.com:19302', norm: stunUrl },
    'web.blocklistEnabled': { def: false, norm: bool },
    'web.blocklist': { def: [], norm: hostList },
    'web.searchEngine': { def: 'duckduckgo', norm: oneOf(['duckduckgo', 'google', 'bing', 'startpage']) },
    'web.bookmarks': { def: [], norm: bookmarks },
    'web.homeUrl': { def: 'about:blank', norm: homeUrl },
  };
  Object.keys(IMAGE_KEYS).forEach((name) => { KEYS[`images.${name}`] = IMAGE_KEYS[name]; });

  // The value a key keeps: normalised when the key is known; undefined when refused.
  function normalize(dotPath, value) {
    if (value === undefined) return undefined;
    const spec = KEYS[dotPath];
    if (spec) return spec.norm(value);
    try {
      return clone(value);
    } catch (err) {
      return undefined;
    }
  }

  function splitPath(dotPath) {
    if (typeof dotPath !== 'string') return null;
    const parts = dotPath.split('.');
    return parts.length >= 2 && parts.every((p) => p !== '' && p !== '__proto__') ? parts : null;
  }

  function lookup(data, parts) {
    let node = data;
    for (const p of parts) {
      if (!isObject(node) || !hasOwn(node, p)) return undefined;
      node = node[p];
    }
    return node;
  }

  // Puts (or with undefined removes) a value; objects on the way are made or replaced.
  function put(data, parts, value) {
    let node = data;
    for (let i = 0; i < parts.length - 1; i += 1) {
      if (!isObject(node[parts[i]])) {
        if (value === undefined) return;
        node[parts[i]] = {};
      }
      node = node[parts[i]];
    }
    const last = parts[parts.length - 1];
    if (value === undefined) delete node[last];
    else node[last] = value;
  }

  // The file's text: version, the sections in their order (empty ones left out), then any
  // other top-level entries a later version wrote, kept as they were.
  function serialize(data) {
    const out = { version: VERSION };
    SECTIONS.forEach((s) => {
      const section = data[s];
      if (section === undefined || (isObject(section) && !Object.keys(section).length)) return;
      out[s] = section;
    });
    Object.keys(data).forEach((k) => {
      if (k !== 'version' && SECTIONS.indexOf(k) < 0 && data[k] !== undefined) out[k] = data[k];
    });
    return `${JSON.stringify(out, null, 2)}\n`;
  }

  // File text -> {data, damaged}; a file that does not parse to an object is damaged.
  function parseText(text) {
    if (text === null || text === undefined) return { data: {}, damaged: false };
    try {
      const data = JSON.parse(text);
      if (isObject(data)) return { data, damaged: false };
    } catch (err) {
      /* damaged below */
    }
    return { data: {}, damaged: true };
  }

  // ---------------------------------------------------------------------------------------
  // The file

  // The bridge of the main window answers at once; a promise-answering bridge is also taken.
  const isThenable = (v) => Boolean(v) && typeof v.then === 'function';
  const step = (value, then) => (isThenable(value) ? value.then(then) : then(value));

  let cache = null; // {path, data, damaged}
  let pending = null; // {path, promise} while a promise-answering bridge reads
  let writing = null; // promise of the last write still running

  function settingsPath() {
    const root = C.state.vantrelPath;
    return root ? C.joinPath(root, FILE) : '';
  }

  function adopt(path, text) {
    const parsed = parseText(text);
    if (parsed.damaged) {
      console.warn(`Vantrel: ${FILE} does not parse; defaults are used until the next save keeps it as ${FILE}${BAD_SUFFIX}`);
    }
    cache = { path, data: parsed.data, damaged: parsed.damaged };
    return cache;
  }

  // Reads the file the first time it is needed; null while it cannot be read (no data folder,
  // or a read still on its way).
  function load() {
    const path = settingsPath();
    if (!path) return null;
    if (cache && cache.path === path) return cache;
    if (pending && pending.path === path) return null;
    const api = C.api;
    if (!api || typeof api.fileExists !== 'function' || typeof api.readFile !== 'function') return null;
    try {
      const exists = api.fileExists(path);
      if (isThenable(exists)) {
        loadAsync();
        return null;
      }
      if (!exists) return adopt(path, null);
      const text = api.readFile(path, 'utf8');
      if (isThenable(text)) {
        loadAsync();
        return null;
      }
      return adopt(path, text);
    } catch (err) {
      console.warn(`Vantrel: ${FILE} could not be read`, err);
      return null;
    }
  }

  // The same read for any bridge, as a promise of the cache (or null).
  function loadAsync() {
    const path = settingsPath();
    if (!path || !C.api) return Promise.resolve(null);
    if (cache && cache.path === path) return Promise.resolve(cache);
    if (pending && pending.path === path) return pending.promise;
    const api = C.api;
    const promise = (async () => {
      const exists = await api.fileExists(path);
      const text = exists ? await api.readFile(path, 'utf8') : null;
      return cache && cache.path === path ? cache : adopt(path, text);
    })().catch((err) => {
      console.warn(`Vantrel: ${FILE} could not be read`, err);
      return null;
    }).then((result) => {
      if (pending && pending.promise === promise) pending = null;
      return result;
    });
    pending = { path, promise };
    return promise;
  }

  // A damaged file moves aside (or is copied aside) before it is replaced; the write itself
  // goes to a temporary file that is renamed over the target by the host.
  function writeNow(c, text) {
    const api = C.api;
    const write = () => api.writeFile(c.path, text, 'utf8');
    if (!c.damaged) return write();
    const bad = c.path + BAD_SUFFIX;
    return step(api.fileExists(c.path), (exists) => {
      if (!exists) {
        c.damaged = false;
        return write();
      }
      const kept = typeof api.rename === 'function'
        ? api.rename(c.path, bad)
        : step(api.readFile(c.path, 'utf8'), (old) => api.writeFile(bad, old, 'utf8'));
      return step(kept, () => {
        c.damaged = false;
        return write();
      });
    });
  }

  function reportWriteFailure(err) {
    console.error(`Vantrel: ${FILE} could not be written`, err);
    if (typeof C.showToast === 'function') C.showToast('Could not save the settings.', { type: 'error' });
  }

  // Writes in order: after the last write still running, else at once. Answers false when a
  // write that runs at once failed.
  function persist(c, text) {
    if (writing) {
      const next = writing.then(() => writeNow(c, text)).catch(reportWriteFailure);
      writing = next;
      next.then(() => { if (writing === next) writing = null; });
      return true;
    }
    let result;
    try {
      result = writeNow(c, text);
    } catch (err) {
      reportWriteFailure(err);
      return false;
    }
    if (isThenable(result)) {
      const next = Promise.resolve(result).catch(reportWriteFailure);
      writing = next;
      next.then(() => { if (writing === next) writing = null; });
    }
    return true;
  }

  // ---------------------------------------------------------------------------------------
  // The store

  function get(dotPath, fallback) {
    const parts = splitPath(dotPath);
    if (!parts) return fallback;
    const spec = KEYS[dotPath];
    const c = load();
    const stored = c ? lookup(c.data, parts) : undefined;
    if (stored !== undefined) {
      const value = spec ? spec.norm(stored) : stored;
      if (value !== undefined) return clone(value);
    }
    if (fallback !== undefined) return fallback;
    return spec ? clone(spec.def) : undefined;
  }

  // Stores a value (undefined removes the key) and writes the file. Answers false when the
  // value is refused (the old one stays) or the settings cannot be read or written.
  function set(dotPath, value) {
    const parts = splitPath(dotPath);
    if (!parts) throw new Error(`Vantrel: "${dotPath}" is not a settings key`);
    const c = load();
    if (!c) {
      console.warn(`Vantrel: ${FILE} is not readable now; ${dotPath} was not set`);
      return false;
    }
    const next = normalize(dotPath, value);
    if (value !== undefined && next === undefined) return false;
    const before = lookup(c.data, parts);
    if (JSON.stringify(before) === JSON.stringify(next)) return true;
    const data = clone(c.data);
    put(data, parts, next);
    if (!persist(c, serialize(data))) return false;
    c.data = data;
    if (parts[0] === 'appearance') applyAppearance();
    if (parts[0] === 'images') C.dispatch('vantrel:imagesettings', { key: dotPath });
    return true;
  }

  // Resolves once every write begun so far has ended.
  function whenSaved() {
    return writing ? writing.then(() => whenSaved()) : Promise.resolve();
  }

  C.appSettings = {
    get,
    set,
    whenSaved,
    // For whoever must know the file is read when the bridge answers with promises.
    ready: () => loadAsync().then(Boolean),
    path: settingsPath,
  };

  C.imageSetting = function imageSetting(name) {
    return hasOwn(IMAGE_KEYS, name) ? get(`images.${name}`) : undefined;
  };

  // ---------------------------------------------------------------------------------------
  // Appearance and start-up

  function applyAppearance() {
    const root = doc && doc.documentElement;
    if (!root) return;
    root.setAttribute('data-wintabs', get('appearance.windowTabs'));
    root.setAttribute('data-pbtabs', get('appearance.itemTabs') ? 'on' : 'off');
  }

  async function countLaunch() {
    const c = await loadAsync();
    if (!c) return;
    const count = launchCount(lookup(c.data, ['behavior', 'launchCount']));
    set('behavior.launchCount', count === undefined ? 1 : count + 1);
    await whenSaved();
  }

  // The start-up's first page load comes right after the data folder is known and made:
  // the launch is counted and the appearance applied just before it.
  let starting = false;
  let counted = false;
  C.wrap('init', (previous) => function init() {
    starting = true;
    const result = previous.apply(this, arguments);
    const done = () => {
      starting = false;
      applyAppearance();
    };
    Promise.resolve(result).then(done, done);
    return result;
  });
  C.wrap('loadPage', (previous) => function loadPage() {
    if (!starting || counted || !C.state.vantrelPath) return previous.apply(this, arguments);
    counted = true;
    const args = arguments;
    const self = this;
    return countLaunch()
      .catch((err) => console.error('Vantrel: counting the start-up failed', err))
      .then(() => {
        applyAppearance();
        return previous.apply(self, args);
      });
  });

  C._appSettings = {
    KEYS, IMAGE_KEYS, SECTIONS, FILE, normalize, serialize, parseText, splitPath, applyAppearance,
  };
})(window.Vantrel, window);
