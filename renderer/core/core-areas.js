/*
 * Areas loaded on demand: C.areas. The page starts with the core, the bridges, the chrome and
 * the common items; every other area (a folder of renderer/ such as circuits/ or vedaved/)
 * declares up front, in one C.areas.register({name, scripts, styles, kinds, words, actions,
 * tiles, drops, needs}) call in core/areas.js, what it provides, and its scripts
 * are run the first time one of those is used: a page holding one of its item kinds is opened
 * or pasted, one of its trigger words or palette tiles is used, one of its actions runs, a
 * file it takes is dropped. C.areas.ensure(name) loads an area once (its `needs` first, then
 * its styles, then its scripts one after another in order) and resolves when they ran;
 * C.areas.loadAll() loads every registered area (tests, diagnostics); C.areas.forward(name,
 * members) offers members of C that an area defines before it is loaded. A script that fails to
 * load shows the area's name in a toast and rejects; the next use tries again. Nothing the
 * user typed is dropped on the way: callers keep their input until the area is there.
 *
 * Safety: only scripts and styles named in a registration are loaded, and only as plain
 * relative paths of the app's own files (no scheme, no "..", no "//"), resolved against the
 * page on the app origin; a registration made by a script from anywhere else is refused.
 * Needs core.js and core-actions.js (wraps C.runAction and C.actionEnabled); uses C.showToast.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const SAFE_PATH = /^[A-Za-z0-9_][A-Za-z0-9_.-]*(\/[A-Za-z0-9_][A-Za-z0-9_.-]*)*$/;
  const LOADED_EVENT = 'vantrel:area-loaded';

  const areas = new Map(); // name -> area record, in registration order
  const byKind = new Map();
  const byWord = new Map();
  const byAction = new Map();
  const byDrop = new Map();

  const strings = (v) => (Array.isArray(v) ? v.filter((s) => typeof s === 'string' && s !== '') : []);

  // A relative path of the app's own files with the given extension, or null.
  function safeAssetPath(p, ext) {
    // Segments start with a letter, digit or "_", so "." and ".." cannot be one; "a..b" is
    // refused too, so no path of this shape reads as leaving its folder.
    if (typeof p !== 'string' || !SAFE_PATH.test(p) || !p.endsWith(ext) || p.includes('..')) return null;
    return p;
  }

  // The page's own origin prefix ("vantrel://app/"); null outside a page.
  function appPrefix() {
    const loc = global.location;
    if (!loc || !loc.protocol) return null;
    return `${loc.protocol}//${loc.host}/`;
  }

  // Registrations come from the app's own scripts: a script element whose address is on
  // another origin (a plug-in, an embedded page) may not add areas.
  function callerAllowed() {
    const current = doc && doc.currentScript;
    if (!current || !current.src) return true;
    const prefix = appPrefix();
    return prefix !== null && String(current.src).startsWith(prefix);
  }

  function checkedList(list, ext, what, name) {
    return strings(list).map((p) => {
      const safe = safeAssetPath(p, ext);
      if (!safe) throw new Error(`Vantrel: area "${name}" names an unsafe ${what} "${p}"`);
      return safe;
    });
  }

  function normalizeTile(t) {
    if (!t || typeof t !== 'object' || typeof t.kind !== 'string' || typeof t.label !== 'string') return null;
    return { tab: typeof t.tab === 'string' ? t.tab : '', label: t.label, kind: t.kind };
  }

  function register(spec) {
    const s = spec && typeof spec === 'object' ? spec : {};
    const name = s.name;
    if (typeof name !== 'string' || !/^[a-z][a-z0-9-]*$/.test(name)) {
      throw new Error('Vantrel: an area needs a lower-case name');
    }
    if (areas.has(name)) throw new Error(`Vantrel: area "${name}" is already registered`);
    if (!callerAllowed()) throw new Error(`Vantrel: area "${name}" refused: not registered by the app`);
    const area = {
      name,
      label: typeof s.label === 'string' && s.label !== '' ? s.label : name,
      scripts: checkedList(s.scripts, '.js', 'script', name),
      styles: checkedList(s.styles, '.css', 'style sheet', name),
      kinds: strings(s.kinds),
      words: strings(s.words),
      actions: strings(s.actions),
      drops: strings(s.drops).map((e) => e.toLowerCase()),
      tiles: (Array.isArray(s.tiles) ? s.tiles : []).map(normalizeTile).filter(Boolean),
      needs: strings(s.needs),
      state: 'declared', // declared | loading | loaded | failed
      promise: null,
    };
    const claim = (map, keys, what) => keys.forEach((k) => {
      if (map.has(k)) throw new Error(`Vantrel: ${what} "${k}" is claimed by areas "${map.get(k)}" and "${name}"`);
    });
    claim(byKind, area.kinds, 'item kind');
    claim(byWord, area.words, 'trigger word');
    claim(byAction, area.actions, 'action');
    areas.set(name, area);
    area.kinds.forEach((k) => byKind.set(k, name));
    area.words.forEach((w) => byWord.set(w, name));
    area.actions.forEach((a) => byAction.set(a, name));
    area.tiles.forEach((t) => { if (!byWord.has(t.kind)) byWord.set(t.kind, name); });
    area.drops.forEach((e) => {
      if (!byDrop.has(e)) byDrop.set(e, []);
      byDrop.get(e).push(name);
    });
    return name;
  }

  // ---------------------------------------------------------------------------------------
  // Loading

  // Runs one script or style of the app: a script element kept in order (async = false),
  // resolved on load. Replaceable, for hosts without script elements (the tests' jsdom).
  function elementLoader(path, kind) {
    return new Promise((resolve, reject) => {
      let el;
      if (kind === 'style') {
        el = doc.createElement('link');
        el.rel = 'stylesheet';
        el.href = path;
      } else {
        el = doc.createElement('script');
        el.async = false;
        el.src = path;
      }
      el.dataset.area = 'loaded';
      el.onload = () => resolve();
      el.onerror = () => reject(new Error(`${path} could not be loaded`));
      (doc.head || doc.documentElement).appendChild(el);
    });
  }
  let loader = elementLoader;

  function toastFailure(area, err) {
    console.error(`Vantrel: the ${area.label} module could not be loaded`, err);
    if (typeof C.showToast === 'function') {
      try {
        C.showToast(`The ${area.label} module could not be loaded.`, { type: 'error', duration: 6000 });
      } catch (e) {
        // the toast is a courtesy
      }
    }
  }

  async function loadArea(area, chain) {
    for (const need of area.needs) {
      if (chain.indexOf(need) >= 0) throw new Error(`Vantrel: areas "${chain.join('" > "')}" need each other`);
      // eslint-disable-next-line no-use-before-define
      await ensureIn(need, chain.concat(need));
    }
    for (const style of area.styles) await loader(style, 'style');
    for (const script of area.scripts) await loader(script, 'script');
  }

  function ensureIn(name, chain) {
    const area = areas.get(name);
    if (!area) return Promise.reject(new Error(`Vantrel: no area "${name}"`));
    if (area.state === 'loaded') return Promise.resolve(name);
    if (area.state === 'loading') return area.promise;
    area.state = 'loading';
    area.promise = loadArea(area, chain).then(() => {
      area.state = 'loaded';
      C.dispatch(LOADED_EVENT, { name });
      return name;
    }, (err) => {
      area.state = 'failed';
      area.promise = null;
      toastFailure(area, err);
      throw err;
    });
    return area.promise;
  }

  const ensure = (name) => ensureIn(name, [name]);

  async function loadAll() {
    for (const name of areas.keys()) await ensure(name);
    return [...areas.keys()];
  }

  const isLoaded = (name) => Boolean(areas.has(name) && areas.get(name).state === 'loaded');
  const pending = (name) => (name && areas.has(name) && !isLoaded(name) ? name : null);

  // The areas that are not loaded yet for a set of item kinds, in registration order.
  function areasForKinds(kinds) {
    const wanted = new Set();
    (kinds || []).forEach((k) => {
      const name = pending(byKind.get(k));
      if (name) wanted.add(name);
    });
    return [...areas.keys()].filter((n) => wanted.has(n));
  }

  // Every item kind named anywhere in a page entry or snapshot (groups and stacks hold their
  // members inside), as far as areas claim it. Bounded walk: entries come from files.
  function kindsIn(value) {
    const found = new Set();
    const stack = [value];
    let budget = 200000;
    while (stack.length && budget > 0) {
      budget -= 1;
      const v = stack.pop();
      if (Array.isArray(v)) {
        for (let i = 0; i < v.length; i += 1) stack.push(v[i]);
      } else if (v && typeof v === 'object') {
        if (typeof v.type === 'string' && byKind.has(v.type)) found.add(v.type);
        Object.keys(v).forEach((k) => {
          const child = v[k];
          if (child && typeof child === 'object') stack.push(child);
        });
      }
    }
    return [...found];
  }

  // Loads the areas of the item kinds found in entries; a failed area is reported by its
  // toast and leaves its items to be kept unchanged.
  async function ensureForEntries(entries) {
    // Once every area with item kinds is loaded, a page's entries need no walk.
    if (![...byKind.values()].some((name) => pending(name))) return [];
    const names = areasForKinds(kindsIn(entries));
    for (const name of names) {
      try {
        await ensure(name);
      } catch (err) {
        // reported; the page loads without this area's items
      }
    }
    return names;
  }

  function areasForDrops(paths) {
    const wanted = new Set();
    (Array.isArray(paths) ? paths : []).forEach((p) => {
      const m = /(\.[A-Za-z0-9]+)$/.exec(String(p || ''));
      if (m && byDrop.has(m[1].toLowerCase())) byDrop.get(m[1].toLowerCase()).forEach((n) => { if (pending(n)) wanted.add(n); });
    });
    return [...areas.keys()].filter((n) => wanted.has(n));
  }

  // Members of C that an area defines when it loads, offered before that: until the area is
  // there, calling one loads the area and then calls the area's own member with the same
  // arguments (the promise answers its result, or undefined when the area failed, which its
  // toast reports). The area's script replaces these stand-ins with its own members.
  function forward(name, members) {
    strings(members).forEach((member) => {
      const standIn = function forwardToArea(...args) {
        return ensure(name).then(() => {
          const real = C[member];
          return typeof real === 'function' && real !== standIn ? real.apply(this, args) : undefined;
        }, () => undefined);
      };
      C[member] = standIn;
    });
  }

  function list() {
    return [...areas.values()].map((a) => ({
      name: a.name, label: a.label, state: a.state, scripts: a.scripts.slice(), styles: a.styles.slice(),
      kinds: a.kinds.slice(), words: a.words.slice(), actions: a.actions.slice(), drops: a.drops.slice(),
      tiles: a.tiles.map((t) => Object.assign({}, t)), needs: a.needs.slice(),
    }));
  }

  C.areas = {
    register,
    ensure,
    forward,
    loadAll,
    isLoaded,
    list,
    ensureForEntries,
    kindsIn,
    forKind: (kind) => byKind.get(kind) || null,
    forWord: (word) => byWord.get(word) || null,
    forAction: (id) => byAction.get(id) || null,
    // The area a kind, word or action waits for, or null when there is none to load.
    pendingForKind: (kind) => pending(byKind.get(kind)),
    pendingForWord: (word) => pending(byWord.get(word)),
    pendingForAction: (id) => pending(byAction.get(id)),
    pendingForDrops: areasForDrops,
    tiles: () => [].concat(...[...areas.values()].map((a) => a.tiles.map((t) => Object.assign({ area: a.name }, t)))),
    setLoader(fn) { loader = typeof fn === 'function' ? fn : elementLoader; },
    // For hosts that ran an area's scripts themselves (the tests' page loader).
    markLoaded(name) {
      const area = areas.get(name);
      if (!area || area.state === 'loaded') return;
      area.state = 'loaded';
      area.promise = Promise.resolve(name);
      C.dispatch(LOADED_EVENT, { name });
    },
  };

  // ---------------------------------------------------------------------------------------
  // Actions of areas not loaded yet: offered in menus and on keys as available; running one
  // loads its area first, then runs it as it stands then.

  C.wrap('actionEnabled', (previous) => function actionEnabled(id) {
    if (pending(byAction.get(id))) return true;
    return previous(id);
  });

  C.wrap('runAction', (previous) => function runAction(id, context) {
    const name = pending(byAction.get(id));
    if (!name) return previous(id, context);
    ensure(name).then(() => previous(id, context), () => {});
    return true;
  });

  C._areas = { safeAssetPath, SAFE_PATH, LOADED_EVENT };
  if (typeof module !== 'undefined' && module.exports) module.exports = C._areas;
})(window.Vantrel, window);
