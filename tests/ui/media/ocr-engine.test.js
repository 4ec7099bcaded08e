'use strict';
// The real engine: the page's OCR module drives tesseract.js as it runs under node, with the
// same pinned core and English data the program ships. The addresses the module hands the
// engine are mapped to the packages they are copied from, so a wrong address fails here.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const Tesseract = require('tesseract.js');
const { loadApp } = require('../harness');
const { textPng } = require('../../e2e/helpers/pictures');

const NODE_MODULES = path.resolve(__dirname, '../../../node_modules');
const VENDOR = 'vantrel://app/vendor/';

function localPath(url) {
  assert.ok(url.startsWith(VENDOR), url);
  return path.join(NODE_MODULES, url.slice(VENDOR.length));
}

test('a picture reading "HELLO 42" gives "HELLO 42"', { timeout: 120000 }, async () => {
  const app = loadApp();
  const workers = [];
  try {
    const { C, window } = app;
    window.Tesseract = {
      async createWorker(lang, oem, options) {
        assert.equal(options.workerBlobURL, false);
        localPath(options.workerPath);
        const worker = await Tesseract.createWorker(lang, oem, {
          langPath: localPath(options.langPath),
          cacheMethod: options.cacheMethod,
        });
        workers.push(worker);
        return worker;
      },
    };
    C._ocr.reset();
    const png = textPng('HELLO 42');
    const text = await C.ocrImage({ dataUrl: `data:image/png;base64,${png.toString('base64')}` });
    assert.equal(text, 'HELLO 42');
    const words = await C.ocrImageWords({ dataUrl: `data:image/png;base64,${png.toString('base64')}` });
    assert.match(words.map((w) => w.text).join(' '), /^HELLO ?42$/);
    assert.ok(words.every((w) => w.bbox.x0 >= 0 && w.bbox.x1 <= 360 && w.bbox.x0 < w.bbox.x1), JSON.stringify(words));
  } finally {
    await Promise.all(workers.map((w) => w.terminate()));
    app.close();
  }
});
