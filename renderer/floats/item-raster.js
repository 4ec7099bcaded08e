/*
 * Item pictures: registers C.itemRaster, the one rasterizer that turns a page item into a PNG
 * for floats and Duet. `capture(item, options)` answers {dataUrl, width, height} or null and
 * never rejects. An item's own clean render (`renderSheetPng`, `renderDocPng`) comes first;
 * otherwise the host grabs the item's box from the page (C.api.capturePageArea), which never
 * shows other programs' windows. Options: `cleanRender` ("cad-sheet": only a 2-D CAD item's
 * own sheet render is used), `domFallback` (false: an empty clean render gives null, not a
 * screen grab), `minSize` (least box side in CSS pixels, 2 by default), `delayMs` (settle
 * before the grab). Needs C.api at the moment of use; pure helpers on C.itemRaster._test.
 */
(function (C) {
  'use strict';

  const PNG_PREFIX = 'data:image/png;base64,';
  const DEFAULT_MIN_SIZE = 2;
  const CAD_TYPE = 'cad2d';

  function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  // The clean render functions an item offers for these options, in the order they are tried.
  function cleanRenderers(item, options) {
    if (!item) return [];
    if (options.cleanRender === 'cad-sheet') {
      return item.type === CAD_TYPE && typeof item.renderSheetPng === 'function'
        ? [item.renderSheetPng] : [];
    }
    return [item.renderSheetPng, item.renderDocPng].filter((fn) => typeof fn === 'function');
  }

  // A render's answer as a PNG data URL, or '' when it gave nothing usable.
  function dataUrlOf(answer) {
    const text = answer && typeof answer === 'object' ? answer.dataUrl : answer;
    return typeof text === 'string' && text.startsWith('data:image/') ? text : '';
  }

  // The bounds the host is asked for: the box in CSS pixels, each value rounded.
  function captureBounds(rect) {
    return {
      x: Math.round(rect.left),
      y: Math.round(rect.top),
      width: Math.round(rect.width),
      height: Math.round(rect.height),
    };
  }

  function minSizeOf(options) {
    const n = Number(options.minSize);
    return Number.isFinite(n) && n >= 0 ? n : DEFAULT_MIN_SIZE;
  }

  async function cleanRender(item, options) {
    for (const render of cleanRenderers(item, options)) {
      let answer = null;
      try { answer = await render.call(item); } catch (err) { answer = null; }
      const dataUrl = dataUrlOf(answer);
      if (dataUrl) return { dataUrl, width: item.w, height: item.h };
    }
    return null;
  }

  async function screenCapture(item, options) {
    const el = item && item.el;
    if (!el || typeof el.getBoundingClientRect !== 'function') return null;
    const delay = Number(options.delayMs);
    if (Number.isFinite(delay) && delay > 0) await sleep(delay);
    // Measured after the settle: the box may have moved meanwhile.
    const rect = el.getBoundingClientRect();
    const least = minSizeOf(options);
    if (!(rect.width >= least) || !(rect.height >= least)) return null;
    const api = C.api;
    if (!api || typeof api.capturePageArea !== 'function') return null;
    let base64 = null;
    try { base64 = await api.capturePageArea(captureBounds(rect)); } catch (err) { base64 = null; }
    if (typeof base64 !== 'string' || base64 === '') return null;
    return { dataUrl: PNG_PREFIX + base64, width: rect.width, height: rect.height };
  }

  async function capture(item, options) {
    const opts = options && typeof options === 'object' ? options : {};
    try {
      const renderers = cleanRenderers(item, opts);
      if (renderers.length) {
        const clean = await cleanRender(item, opts);
        if (clean) return clean;
        if (opts.domFallback === false) return null;
      }
      return await screenCapture(item, opts);
    } catch (err) {
      console.warn('[item-raster] capture failed:', err);
      return null;
    }
  }

  if (C.itemRaster) throw new Error('C.itemRaster is already registered');
  C.itemRaster = {
    capture,
    _test: { cleanRenderers, dataUrlOf, captureBounds, minSizeOf },
  };
})(window.Vantrel);
