/*
 * Plug-in node manifests: registers C.vedavedPluginManifests ({ready, refresh, isPluginId}).
 * At load it asks the sidecar for the plug-in manifests (bridge member
 * vedavedListPluginManifests) and appends them to window.VedavedRete.nodeManifests after the
 * standard ones; refresh () is a rescan (vedavedRescanPlugins) that swaps the plug-in entries
 * for the new set. Either fires the window event "vedaved-manifests-updated" with
 * {added: count, removed: ids, totalManifests}. Needs window.VedavedRete (vedaved-lib.js) and
 * C.api, both looked up at the moment of use.
 *
 * Manifests come from outside: entries without a string id are skipped, ids already listed
 * keep their first entry (the standard library wins), and each entry is rebuilt as plain data
 * with only the known keys (ports without a string type are dropped). Nothing here throws:
 * failures leave the previous list and come back as a warning or a {ok: false} result.
 */
(function (C, global) {
  'use strict';

  const TAG = '[vedaved-plugin-manifests]';
  const EVENT = 'vedaved-manifests-updated';

  const pluginIds = new Set();
  let queue = Promise.resolve();

  const isId = (v) => typeof v === 'string' && v !== '';
  const plainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const errorText = (err) => (err && err.message ? String(err.message) : String(err));

  function setOwn(target, key, value) {
    Object.defineProperty(target, key, {
      value, enumerable: true, writable: true, configurable: true,
    });
  }

  function plainCopy(value) {
    if (value === null || typeof value === 'string' || typeof value === 'boolean') return value;
    if (typeof value === 'number') return Number.isFinite(value) ? value : null;
    if (Array.isArray(value)) {
      return value.map((v) => {
        const c = plainCopy(v);
        return c === undefined ? null : c;
      });
    }
    if (plainObject(value)) {
      const out = {};
      Object.keys(value).forEach((k) => {
        const c = plainCopy(value[k]);
        if (c !== undefined) setOwn(out, k, c);
      });
      return out;
    }
    return undefined;
  }

  // Ports in declaration order; an entry without a string type is dropped.
  function normalisePorts(ports) {
    const out = {};
    if (!plainObject(ports)) return out;
    for (const name of Object.keys(ports)) {
      const port = ports[name];
      if (!plainObject(port) || typeof port.type !== 'string') continue;
      const entry = { type: port.type };
      if (typeof port.description === 'string') entry.description = port.description;
      setOwn(out, name, entry);
    }
    return out;
  }

  function normalise(raw) {
    const m = {
      id: raw.id,
      name: isId(raw.name) ? raw.name : raw.id,
      version: isId(raw.version) ? raw.version : '0.0.0',
    };
    if (typeof raw.category === 'string') m.category = raw.category;
    if (typeof raw.description === 'string') m.description = raw.description;
    m.capabilities = Array.isArray(raw.capabilities)
      ? raw.capabilities.filter((c) => typeof c === 'string') : [];
    m.inputs = normalisePorts(raw.inputs);
    m.outputs = normalisePorts(raw.outputs);
    m.configFields = Array.isArray(raw.configFields)
      ? raw.configFields.filter((f) => plainObject(f) && typeof f.name === 'string').map(plainCopy)
      : [];
    return m;
  }

  // The shared list, replaced by a copy first when it is frozen so it can grow.
  function manifestList() {
    const lib = global.VedavedRete;
    if (!lib) return null;
    if (!Array.isArray(lib.nodeManifests)) lib.nodeManifests = [];
    else if (Object.isFrozen(lib.nodeManifests)) lib.nodeManifests = lib.nodeManifests.slice();
    return lib.nodeManifests;
  }

  // Appends the plug-in manifests in reply order; returns the ids added.
  function merge(list, manifests) {
    const added = [];
    const taken = new Set(list.map((m) => m && m.id));
    for (const raw of Array.isArray(manifests) ? manifests : []) {
      if (!plainObject(raw) || typeof raw.id !== 'string') continue;
      if (taken.has(raw.id)) {
        console.warn(`${TAG} skipping duplicate id (stdlib wins):`, raw.id);
        continue;
      }
      let manifest;
      try {
        manifest = normalise(raw);
      } catch (err) {
        console.warn(`${TAG} skipping manifest ${raw.id}:`, errorText(err));
        continue;
      }
      list.push(manifest);
      taken.add(raw.id);
      pluginIds.add(raw.id);
      added.push(raw.id);
    }
    return added;
  }

  function announce(added, removed, total) {
    try {
      global.dispatchEvent(new global.CustomEvent(EVENT, {
        detail: { added: added.length, removed: removed.slice(), totalManifests: total },
      }));
    } catch (err) {
      console.warn(`${TAG} a listener of ${EVENT} failed:`, errorText(err));
    }
  }

  async function startupMerge() {
    const api = C.api;
    if (!api || typeof api.vedavedListPluginManifests !== 'function') return;
    let reply;
    try {
      reply = await api.vedavedListPluginManifests();
    } catch (err) {
      console.warn(`${TAG} fetch failed:`, errorText(err));
      return;
    }
    // The host answers without a sidecar, or when the request failed, with a code.
    if (reply && (reply.ok === false || typeof reply.code === 'string')) {
      console.warn(`${TAG} fetch failed:`, reply.message || reply.code);
      return;
    }
    if (!reply || !Array.isArray(reply.manifests)) return;
    const list = manifestList();
    if (!list) return;
    const added = merge(list, reply.manifests);
    if (added.length) {
      console.info(`${TAG} added ${added.length} plug-in manifest(s)`);
      announce(added, [], list.length);
    }
  }

  async function rescan() {
    const api = C.api;
    if (!api || typeof api.vedavedRescanPlugins !== 'function') {
      return {
        ok: false,
        code: 'no-ipc',
        message: 'electronAPI.vedavedRescanPlugins unavailable (smoke harness without preload?)',
      };
    }
    let reply;
    try {
      reply = await api.vedavedRescanPlugins();
    } catch (err) {
      return { ok: false, code: 'ipc-threw', message: errorText(err) };
    }
    if (!reply) return { ok: false, code: 'unknown', message: 'rescan returned no result' };
    if (reply.ok === false) return reply;
    const list = manifestList();
    if (!list) return { ok: false, code: 'unknown', message: 'the Vedaved library is missing' };
    const manifests = Array.isArray(reply.manifests) ? reply.manifests : [];
    const fresh = new Set(manifests.filter((m) => plainObject(m)).map((m) => m.id));
    const removed = [...pluginIds].filter((id) => !fresh.has(id));
    for (let i = list.length - 1; i >= 0; i -= 1) {
      if (list[i] && pluginIds.has(list[i].id)) list.splice(i, 1);
    }
    pluginIds.clear();
    const added = merge(list, manifests);
    announce(added, removed, list.length);
    return { ok: true, added, removed, totalManifests: list.length };
  }

  // Runs one step after the ones before it, so a rescan never interleaves with the merge.
  function enqueue(step, onError) {
    const run = queue.then(step).catch(onError);
    queue = run.then(() => undefined, () => undefined);
    return run;
  }

  const ready = enqueue(startupMerge, (err) => {
    console.warn(`${TAG} fetch failed:`, errorText(err));
  });

  function refresh() {
    return enqueue(rescan, (err) => ({ ok: false, code: 'ipc-threw', message: errorText(err) }));
  }

  function isPluginId(id) {
    return pluginIds.has(id);
  }

  if (C.vedavedPluginManifests) throw new Error('C.vedavedPluginManifests is already registered');
  C.vedavedPluginManifests = { ready, refresh, isPluginId };
})(window.Vantrel, window);
