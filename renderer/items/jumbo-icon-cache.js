/*
 * The jumbo icon cache, C.jumboIcons: the host's 256 px shell icons (get_file_icon_jumbo),
 * asked once per extension (documents) or once per path (programs, folders, drives) for the
 * life of the page. A miss (null) is remembered too; callers asking for a key whose request is
 * still out share it. Members: loadByExt (filePath, ext), loadByPath (filePath), prefill (kind,
 * key, dataUrl). Without the bridge's getFileIconJumbo, or on macOS, both loaders answer null.
 * Needs core.js; uses C.api at the moment of use.
 */
(function (C) {
  'use strict';

  if (C.jumboIcons) throw new Error('Vantrel: C.jumboIcons is already defined');

  const results = { ext: new Map(), path: new Map() };
  const inFlight = { ext: new Map(), path: new Map() };

  // txt, .TXT and .txt are one key.
  function extKey(ext) {
    const e = typeof ext === 'string' ? ext.trim().toLowerCase() : '';
    if (!e) return '';
    return e.charAt(0) === '.' ? e : `.${e}`;
  }

  function hostAsks() {
    const api = C.api;
    return !C.isMac && Boolean(api) && typeof api.getFileIconJumbo === 'function';
  }

  function fetchAndCache(kind, key, filePath) {
    if (inFlight[kind].has(key)) return inFlight[kind].get(key);
    if (results[kind].has(key)) return Promise.resolve(results[kind].get(key));
    const request = new Promise((resolve) => resolve(C.api.getFileIconJumbo(filePath)))
      .then((url) => (typeof url === 'string' && url !== '' ? url : null), () => null)
      .then((url) => {
        results[kind].set(key, url);
        inFlight[kind].delete(key);
        return url;
      });
    inFlight[kind].set(key, request);
    return request;
  }

  function loadByPath(filePath) {
    const p = typeof filePath === 'string' ? filePath : '';
    if (!p || !hostAsks()) return Promise.resolve(null);
    return fetchAndCache('path', p, p);
  }

  function loadByExt(filePath, ext) {
    const p = typeof filePath === 'string' ? filePath : '';
    if (!p || !hostAsks()) return Promise.resolve(null);
    const key = extKey(ext);
    if (!key) return loadByPath(p);
    return fetchAndCache('ext', key, p);
  }

  function prefill(kind, key, dataUrl) {
    if (kind !== 'ext' && kind !== 'path') throw new Error(`Vantrel: no jumbo icon kind "${kind}"`);
    const k = kind === 'ext' ? extKey(key) : String(key || '');
    if (!k) return;
    results[kind].set(k, typeof dataUrl === 'string' && dataUrl !== '' ? dataUrl : null);
  }

  C.jumboIcons = { loadByExt, loadByPath, prefill };
  C._jumboIcons = { extKey, results, inFlight };
})(window.Vantrel);
