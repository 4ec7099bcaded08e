'use strict';
// Text recognition against a stand-in engine: text clean-up, which worker each call reuses or
// rebuilds, the library load and its retry, word boxes, and the refusals that come before any
// worker is touched.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness');

// Values made in the window's realm, as plain values of this one.
const plain = (v) => JSON.parse(JSON.stringify(v));
const DATA_URL = 'data:image/png;base64,iVBORw0KGgo=';

// A stand-in for the library's global: workers that record what was asked of them.
function standIn(reply = {}) {
  const log = { created: [], terminated: [], params: [], recognized: [] };
  let n = 0;
  const T = {
    log,
    async createWorker(lang, oem, options) {
      const id = `${lang}#${n += 1}`;
      log.created.push({ id, lang, oem, options });
      return {
        id,
        async setParameters(p) {
          if (reply.setParametersFails) throw new Error('no such parameter');
          log.params.push({ id, p });
        },
        async recognize(image, opts, output) {
          log.recognized.push({ id, image, output });
          return { data: typeof reply.data === 'function' ? reply.data() : (reply.data || { text: '' }) };
        },
        async terminate() {
          log.terminated.push(id);
        },
      };
    },
  };
  return T;
}

function withOcr(fn, reply) {
  return async () => {
    const app = loadApp();
    try {
      const T = standIn(reply);
      app.window.Tesseract = T;
      app.C._ocr.reset();
      await fn({ ...app, T });
    } finally {
      app.close();
    }
  };
}

test('the recognised text is cleaned up; progress is told before and after', withOcr(async ({ C }) => {
  const steps = [];
  const text = await C.ocrImage({ dataUrl: DATA_URL }, { onProgress: (p, s) => steps.push([p, s]) });
  assert.equal(text, 'a\n\nb');
  assert.deepEqual(steps, [[0, 'recognizing'], [100, 'done']]);
  const { normalizeText } = C._ocr;
  for (const [given, want] of [
    ['a\r\n\r\n\r\n\r\nb ', 'a\n\nb'], ['  x\n\ny\n', 'x\n\ny'], ['a\n\n\n\n\nb\n\n\nc', 'a\n\nb\n\nc'],
    [undefined, ''], [42, ''],
  ]) assert.equal(normalizeText(given), want, JSON.stringify(given));
}, { data: { text: 'a\r\n\r\n\r\n\r\nb ' } }));

test('workers: one per language for text, one per tuning for words, each left alone by the other', withOcr(async ({ C, T }) => {
  const item = { dataUrl: DATA_URL };
  await C.ocrImage(item);
  await C.ocrImage(item, { lang: 'eng' });
  assert.deepEqual(T.log.created.map((c) => c.id), ['eng#1']);
  const { options, oem } = T.log.created[0];
  assert.equal(oem, 1);
  assert.equal(options.workerBlobURL, false);
  assert.equal(options.workerPath, 'vantrel://app/vendor/tesseract.js/worker.min.js?__vantrel_worker=1');
  assert.equal(options.corePath, 'vantrel://app/vendor/tesseract.js-core');
  assert.equal(options.langPath, 'vantrel://app/vendor/@tesseract.js-data/eng/4.0.0_best_int');

  // A language without shipped data is refused before any worker is touched.
  await assert.rejects(C.ocrImage(item, { lang: 'deu' }), /OCR language not installed: deu/);
  assert.deepEqual(T.log.terminated, []);
  assert.deepEqual(plain(await C.ocrImageWords(item, { lang: 'deu' })), []);

  await C.ocrImageWords(item);
  await C.ocrImageWords(item, {});
  assert.deepEqual(T.log.created.map((c) => c.id), ['eng#1', 'eng#2']);
  assert.deepEqual(plain(T.log.params), [{ id: 'eng#2', p: {
    tessedit_pageseg_mode: '11', tessedit_char_whitelist: C._ocr.DEFAULT_WHITELIST, user_defined_dpi: '300' } }]);
  assert.deepEqual(plain(T.log.recognized.at(-1).output), { blocks: true });

  await C.ocrImageWords(item, { whitelist: '0123456789' });
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(T.log.created.map((c) => c.id), ['eng#1', 'eng#2', 'eng#3']);
  assert.deepEqual(T.log.terminated, ['eng#2']);
  await C.ocrImage(item);
  assert.equal(T.log.recognized.at(-1).id, 'eng#1');
  assert.ok(T.log.recognized.every((r) => r.image === DATA_URL));
}));

test('concurrent first calls share one worker', withOcr(async ({ C, T }) => {
  await Promise.all([1, 2, 3].map(() => C.ocrImage({ dataUrl: DATA_URL })));
  assert.equal(T.log.created.length, 1);
}));

test('word boxes: the flat list first, else the block tree; unusable words dropped', withOcr(async ({ C }) => {
  const good = (text, x) => ({ text, confidence: 90, bbox: { x0: x, y0: 1, x1: x + 5, y1: 9 } });
  const cases = [
    [{ words: [good(' A1 ', 0), { text: ' ', bbox: { x0: 0, y0: 0, x1: 1, y1: 1 } },
      { text: 'B', bbox: { x0: 0, y0: 0, x1: 1 } }, { text: 'C' }] }, ['A1']],
    [{ words: [{ text: '' }], blocks: [{ paragraphs: [{ lines: [{ words: [good('X', 3), good('Y', 9)] }] }] }] }, ['X', 'Y']],
    [{ blocks: [{ paragraphs: [{ lines: [{ words: [good('Z', 1), { text: 'W', bbox: null }] }, null] }] }] }, ['Z']],
    [{}, []],
  ];
  for (const [data, want] of cases) {
    assert.deepEqual(plain(C._ocr.flattenWords(data).map((w) => w.text)), want, JSON.stringify(data));
  }
  assert.deepEqual(plain(C._ocr.flattenWords({ words: [good('Q', 2)] })[0]),
    { text: 'Q', conf: 90, bbox: { x0: 2, y0: 1, x1: 7, y1: 9 } });
  assert.deepEqual(C._ocr.flattenWords({ words: [{ text: 'Q', bbox: { x0: 1, y0: 1, x1: 2, y1: 2 } }] })[0].conf, null);
}));

test('a failed tuning falls back to the defaults; positional OCR never rejects', withOcr(async ({ C, T, window }) => {
  const warnings = [];
  window.console.warn = (...args) => warnings.push(args[0]);
  const words = await C.ocrImageWords({ dataUrl: DATA_URL });
  assert.deepEqual(plain(words.map((w) => w.text)), ['HI']);
  assert.equal(T.log.recognized.length, 1);
  assert.deepEqual(plain(await C.ocrImageWords(null)), []);
  assert.deepEqual(warnings, ['OCR setParameters failed (using defaults):', 'Positional OCR failed:']);
}, { setParametersFails: true, data: { words: [{ text: 'HI', confidence: 50, bbox: { x0: 0, y0: 0, x1: 4, y1: 4 } }] } }));

test('image sources: missing item, missing picture, a picture converted to a data URL', withOcr(async ({ C, T, document }) => {
  await assert.rejects(C.ocrImage(null), /No item supplied/);
  await assert.rejects(C.ocrImage({ el: document.createElement('div') }), /Image element not found on item/);
  const img = document.createElement('img');
  img.src = 'vantrel://app/picture.png';
  C.imgToDataUrl = async () => 'data:image/png;base64,Y29udmVydGVk';
  await C.ocrImage({ imgEl: img });
  assert.equal(T.log.recognized.at(-1).image, 'data:image/png;base64,Y29udmVydGVk');
  const holder = document.createElement('div');
  const inner = document.createElement('img');
  inner.src = DATA_URL;
  holder.appendChild(inner);
  await C.ocrImage({ el: holder });
  assert.equal(T.log.recognized.at(-1).image, DATA_URL);
  // A picture that cannot become a data URL is never handed over by its address.
  C.imgToDataUrl = async () => 'http://example.invalid/x.png';
  await assert.rejects(C.ocrImage({ imgEl: img }), /could not be read/);
  assert.equal(T.log.recognized.length, 2);
}));

test('the library loads once from vendor/, and a failed load is tried again', async () => {
  const app = loadApp();
  try {
    const { C, window, document } = app;
    delete window.Tesseract;
    C._ocr.reset();
    assert.equal(C.ocrLibLoaded(), false);
    const scripts = () => Array.from(document.querySelectorAll('script[src="vendor/tesseract.js/tesseract.min.js"]'));

    const first = C.ocrImage({ dataUrl: DATA_URL });
    const second = C.ocrImage({ dataUrl: DATA_URL });
    await new Promise((r) => setTimeout(r, 0));
    assert.equal(scripts().length, 1);
    scripts()[0].onerror();
    await assert.rejects(first, { message: 'Failed to load tesseract.js from vendor/tesseract.js/tesseract.min.js' });
    await assert.rejects(second, /Failed to load/);
    assert.equal(scripts().length, 0);

    const third = C.ocrImage({ dataUrl: DATA_URL });
    await new Promise((r) => setTimeout(r, 0));
    assert.equal(scripts().length, 1);
    scripts()[0].onload();
    await assert.rejects(third, { message: 'Tesseract loaded but Tesseract global is missing' });

    C._ocr.reset();
    const fourth = C.ocrImage({ dataUrl: DATA_URL });
    await new Promise((r) => setTimeout(r, 0));
    window.Tesseract = standIn({ data: { text: ' ok ' } });
    scripts().at(-1).onload();
    assert.equal(await fourth, 'ok');
    assert.equal(C.ocrLibLoaded(), true);
  } finally {
    app.close();
  }
});
