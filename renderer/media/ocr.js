/*
 * Text recognition: C.ocrImage(item, {lang, onProgress}) -> text, C.ocrImageWords(item,
 * {lang, psm, whitelist, dpi}) -> word boxes [{text, conf, bbox: {x0, y0, x1, y1}}] (never
 * rejects), C.ocrLibLoaded(). Creates no elements beyond one script element for the library and
 * installs no listeners.
 *
 * The engine is tesseract.js 5 with its WebAssembly core and the English data, all shipped in
 * vendor/ (vendor-manifest.json) and loaded on first use; nothing comes from the network. The
 * worker script is addressed with the worker marker so the host serves it with the fetch shim
 * in front, which is how the worker's fetch of the language data works on Qt 6.4. Two workers
 * at most: one for plain text per language, one for positional OCR per language and tuning, so
 * the tuning of one never leaks into the other.
 *
 * Safety: recognition is only ever given a data: URL (a picture is converted first, never
 * handed over by address), and a language without shipped data is refused before any worker is
 * touched, so a doomed request never costs a working worker.
 * Needs core-art.js (C.imgToDataUrl) for pictures that are not data URLs yet.
 */
(function (C, global) {
  'use strict';

  const LIB_PATH = 'vendor/tesseract.js/tesseract.min.js';
  const WORKER_PATH = 'vendor/tesseract.js/worker.min.js?__vantrel_worker=1';
  const CORE_PATH = 'vendor/tesseract.js-core';
  // The languages whose data ships with the program, and where it lies.
  const LANG_PATHS = Object.freeze({ eng: 'vendor/@tesseract.js-data/eng/4.0.0_best_int' });
  const DEFAULT_WHITELIST = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-';
  const LSTM_ONLY = 1;

  let scriptLoad = null;
  let textWorker = null; // {lang, ready: promise of the worker}
  let wordsWorker = null; // {key, ready}

  const doc = () => global.document;
  const absolute = (p) => new URL(p, doc().baseURI).href;

  // "a\r\n\r\n\r\n\r\nb " -> "a\n\nb".
  function normalizeText(text) {
    return (typeof text === 'string' ? text : '').replace(/\r\n/g, '\n').replace(/\n{3,}/g, '\n\n').trim();
  }

  function checkLang(lang) {
    const name = lang == null || lang === '' ? 'eng' : String(lang);
    if (!Object.prototype.hasOwnProperty.call(LANG_PATHS, name)) {
      throw new Error(`OCR language not installed: ${name}`);
    }
    return name;
  }

  function wordsParams(options) {
    const o = options || {};
    const psm = o.psm != null ? String(o.psm) : '11';
    const whitelist = o.whitelist != null ? String(o.whitelist) : DEFAULT_WHITELIST;
    const dpi = o.dpi != null ? String(o.dpi) : '300';
    return {
      params: { tessedit_pageseg_mode: psm, tessedit_char_whitelist: whitelist, user_defined_dpi: dpi },
      signature: `${psm}|${whitelist}|${dpi}`,
    };
  }

  const usable = (w) => !!w && typeof w.text === 'string' && w.text.trim() !== '' && !!w.bbox &&
    ['x0', 'y0', 'x1', 'y1'].every((k) => typeof w.bbox[k] === 'number' && Number.isFinite(w.bbox[k]));

  const wordBox = (w) => ({
    text: w.text.trim(),
    conf: typeof w.confidence === 'number' && Number.isFinite(w.confidence) ? w.confidence
      : (typeof w.conf === 'number' && Number.isFinite(w.conf) ? w.conf : null),
    bbox: { x0: w.bbox.x0, y0: w.bbox.y0, x1: w.bbox.x1, y1: w.bbox.y1 },
  });

  // The usable words of a recognition result: its flat list, else its block tree.
  function flattenWords(data) {
    const d = data || {};
    if (Array.isArray(d.words) && d.words.length > 0) {
      const flat = d.words.filter(usable).map(wordBox);
      if (flat.length > 0) return flat;
    }
    const out = [];
    const list = (v) => (Array.isArray(v) ? v : []);
    for (const block of list(d.blocks)) {
      for (const para of list(block && block.paragraphs)) {
        for (const line of list(para && para.lines)) {
          for (const word of list(line && line.words)) if (usable(word)) out.push(wordBox(word));
        }
      }
    }
    return out;
  }

  // The library's global, loading the script once; a failed load is forgotten so the next
  // call tries again.
  function loadLibrary() {
    if (global.Tesseract) return Promise.resolve(global.Tesseract);
    if (scriptLoad) return scriptLoad;
    scriptLoad = new Promise((resolve, reject) => {
      const script = doc().createElement('script');
      script.async = true;
      script.src = LIB_PATH;
      script.onload = () => {
        if (global.Tesseract) resolve(global.Tesseract);
        else reject(new Error('Tesseract loaded but Tesseract global is missing'));
      };
      script.onerror = () => {
        scriptLoad = null;
        script.remove();
        reject(new Error(`Failed to load tesseract.js from ${LIB_PATH}`));
      };
      (doc().head || doc().documentElement).appendChild(script);
    });
    return scriptLoad;
  }

  function workerOptions(lang) {
    return {
      workerBlobURL: false,
      workerPath: absolute(WORKER_PATH),
      corePath: absolute(CORE_PATH),
      langPath: absolute(LANG_PATHS[lang]),
      cacheMethod: 'none',
    };
  }

  async function createWorker(lang) {
    const T = await loadLibrary();
    return T.createWorker(lang, LSTM_ONLY, workerOptions(lang));
  }

  function retire(slot) {
    if (!slot) return;
    slot.ready.then((w) => w.terminate()).catch(() => {});
  }

  // A slot whose failed creation is forgotten, so the next call builds a new worker.
  function makeSlot(fields, build, clear) {
    const slot = { ...fields, ready: null };
    slot.ready = build().catch((err) => {
      clear(slot);
      throw err;
    });
    return slot;
  }

  function getTextWorker(lang) {
    if (textWorker && textWorker.lang === lang) return textWorker.ready;
    retire(textWorker);
    textWorker = makeSlot({ lang }, () => createWorker(lang), (s) => {
      if (textWorker === s) textWorker = null;
    });
    return textWorker.ready;
  }

  function getWordsWorker(lang, tuning) {
    const key = `${lang}|${tuning.signature}`;
    if (wordsWorker && wordsWorker.key === key) return wordsWorker.ready;
    retire(wordsWorker);
    wordsWorker = makeSlot({ key }, async () => {
      const worker = await createWorker(lang);
      try {
        await worker.setParameters(tuning.params);
      } catch (err) {
        console.warn('OCR setParameters failed (using defaults):', err);
      }
      return worker;
    }, (s) => {
      if (wordsWorker === s) wordsWorker = null;
    });
    return wordsWorker.ready;
  }

  // The picture of `item` as a data: URL.
  async function imageSource(item) {
    if (!item) throw new Error('No item supplied');
    if (typeof item.dataUrl === 'string' && item.dataUrl.startsWith('data:')) return item.dataUrl;
    const img = item.imgEl || (item.el && typeof item.el.querySelector === 'function' ? item.el.querySelector('img') : null);
    if (!img) throw new Error('Image element not found on item');
    const src = String(img.currentSrc || img.src || '');
    if (src.startsWith('data:')) return src;
    const url = typeof C.imgToDataUrl === 'function' ? await C.imgToDataUrl(img) : src;
    if (typeof url !== 'string' || !url.startsWith('data:')) throw new Error('Image could not be read for OCR');
    return url;
  }

  C.ocrImage = async function ocrImage(item, options) {
    const o = options || {};
    const dataUrl = await imageSource(item);
    const lang = checkLang(o.lang);
    const worker = await getTextWorker(lang);
    if (typeof o.onProgress === 'function') o.onProgress(0, 'recognizing');
    const result = await worker.recognize(dataUrl);
    if (typeof o.onProgress === 'function') o.onProgress(100, 'done');
    return normalizeText(result && result.data ? result.data.text : '');
  };

  C.ocrImageWords = async function ocrImageWords(item, options) {
    try {
      const o = options || {};
      const dataUrl = await imageSource(item);
      const lang = checkLang(o.lang);
      const worker = await getWordsWorker(lang, wordsParams(o));
      const result = await worker.recognize(dataUrl, {}, { blocks: true });
      return flattenWords(result && result.data);
    } catch (err) {
      console.warn('Positional OCR failed:', err);
      return [];
    }
  };

  C.ocrLibLoaded = () => !!global.Tesseract;

  const api = {
    LIB_PATH, WORKER_PATH, CORE_PATH, LANG_PATHS, DEFAULT_WHITELIST,
    normalizeText, flattenWords, wordsParams, workerOptions,
    // Tests start from a clean module state.
    reset() {
      scriptLoad = null;
      textWorker = null;
      wordsWorker = null;
    },
  };
  C._ocr = api;
})(window.Vantrel, window);
