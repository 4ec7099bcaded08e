/*
 * Type-to-find of the Vedaved node palette: registers C.vedavedPaletteFind (query tokens, the
 * text each node type and each instance on the graph is matched against, the filters, and
 * what Enter does). Needs nothing.
 *
 * Pure: no document access; under node the functions are exported. A haystack matches when
 * it holds every token of the query (lower-cased substrings); an empty query matches all.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const text = (v) => (v === null || v === undefined ? '' : String(v));

  function tokens(query) {
    return text(query).toLowerCase().trim().split(/\s+/).filter((t) => t !== '');
  }

  function queryIsEmpty(query) {
    return tokens(query).length === 0;
  }

  function hayMatches(haystack, query) {
    const hay = text(haystack).toLowerCase();
    return tokens(query).every((t) => hay.indexOf(t) >= 0);
  }

  function manifestHaystack(manifest) {
    const m = manifest || {};
    return [m.name, m.id, m.category, m.description].map(text).join(' ');
  }

  function instanceHaystack(node, manifest) {
    const n = node || {};
    const m = manifest || {};
    const config = n.config && typeof n.config === 'object' ? n.config : {};
    return [n.id, n.type, m.name, m.category, config.name, config.label].map(text).join(' ');
  }

  function filterManifests(manifests, query) {
    const list = Array.isArray(manifests) ? manifests.filter(Boolean) : [];
    if (queryIsEmpty(query)) return list.slice();
    return list.filter((m) => hayMatches(manifestHaystack(m), query));
  }

  // manifestsById: a Map or a plain object from type id to manifest.
  function lookup(manifestsById, id) {
    if (!manifestsById) return null;
    if (manifestsById instanceof Map) return manifestsById.get(id) || null;
    return Object.prototype.hasOwnProperty.call(manifestsById, id) ? manifestsById[id] : null;
  }

  function filterInstances(nodes, manifestsById, query) {
    if (queryIsEmpty(query) || !Array.isArray(nodes)) return [];
    return nodes.filter((n) => n
      && hayMatches(instanceHaystack(n, lookup(manifestsById, n.type)), query));
  }

  // One matching instance: frame it; else no instance and one matching type: add it.
  function pickEnterAction(types, instances) {
    const found = Array.isArray(instances) ? instances : [];
    const kinds = Array.isArray(types) ? types : [];
    if (found.length === 1) return { kind: 'frame', id: found[0].id };
    if (found.length === 0 && kinds.length === 1) return { kind: 'add', id: kinds[0].id };
    return null;
  }

  const api = {
    tokens,
    hayMatches,
    manifestHaystack,
    instanceHaystack,
    queryIsEmpty,
    filterManifests,
    filterInstances,
    pickEnterAction,
  };

  if (C.vedavedPaletteFind) throw new Error('C.vedavedPaletteFind is already registered');
  C.vedavedPaletteFind = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
