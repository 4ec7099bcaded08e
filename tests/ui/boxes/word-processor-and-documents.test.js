'use strict';
// The word processor, the document builder and the extracted-text editor: typing and code
// pairs into tokens, Reveal Codes showing and deleting codes, unknown tokens kept and the
// document reloaded equal; slides with pictures in side files, "?" for text the PDF font
// cannot draw, a two-slide export that pdf-lib reads back as two pages; the extract modal.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage, plain } = require('../page-fixtures.js');

const PDFLib = require('pdf-lib');

function type(window, target, keys) {
  keys.forEach((k) => {
    const init = typeof k === 'string' ? { key: k } : k;
    target.dispatchEvent(new window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  });
}
const chars = (s) => Array.from(s);

test('typing, Ctrl+B pairs and Enter make tokens; Reveal Codes shows and deletes codes', () => withPage(async (app) => {
  const { C, window } = app;
  const wp = C.createVantrelPerfect(10, 10, 0, 0, { tokens: [{ t: 'mystery', x: 1 }] });
  assert.deepEqual([wp.w, wp.h], [660, 480]);
  const keys = wp.el.querySelector('.wp-keys');
  type(window, keys, ['End', ...chars('Hello'), { key: 'b', ctrlKey: true }, ...chars('world'), { key: 'b', ctrlKey: true }]);
  assert.deepEqual(plain(wp.state.tokens), [
    { t: 'mystery', x: 1 }, { t: 'text', v: 'Hello' }, { t: 'code', c: 'bold', on: true }, { t: 'text', v: 'world' }, { t: 'code', c: 'bold', on: false },
  ]);
  assert.equal(wp.el.querySelectorAll('.wp-b').length, 5);
  type(window, keys, ['Enter', 'x', 'Tab', { key: 'i', ctrlKey: true }, 'y']);
  assert.equal(C._vantrelperfect.revealText(wp.state.tokens), '[?]Hello[Bold]world[/Bold][Return]x[Tab][Italic]y[/Italic]');
  assert.equal(wp.el.querySelectorAll('.wp-line').length, 2);

  // Undo is per edit; the page follows.
  await C.undo();
  assert.equal(C._vantrelperfect.revealText(wp.state.tokens), '[?]Hello[Bold]world[/Bold][Return]x[Tab][Italic][/Italic]');
  type(window, keys, ['Home', 'Delete']);
  assert.equal(wp.state.tokens[0].t, 'text', 'the unknown token can be deleted like a code');

  wp.el.querySelector('.wp-reveal-toggle').click();
  const reveal = wp.el.querySelector('.wp-reveal');
  assert.equal(reveal.hidden, false);
  assert.equal(reveal.textContent, 'Hello[Bold]world[/Bold][Return]x[Tab][Italic][/Italic]');
  reveal.querySelectorAll('.wp-code')[2].click();
  assert.equal(reveal.textContent, 'Hello[Bold]world[/Bold]x[Tab][Italic][/Italic]');

  const tokens = plain(wp.state.tokens);
  await C.savePage(1);
  const entry = app.readPage(1).items.find((e) => e.id === wp.id);
  assert.deepEqual([entry.scheme, entry.revealCodes], ['blue', true]);
  entry.tokens.push({ t: 'future', z: [1] });
  const page = app.readPage(1);
  page.items = page.items.map((e) => (e.id === wp.id ? entry : e));
  fs.writeFileSync(app.pageFile(1), JSON.stringify(page));
  await C.loadPage(1);
  const back = C.findItemById(wp.id);
  assert.deepEqual(plain(back.state.tokens), tokens.concat([{ t: 'future', z: [1] }]));
  assert.equal(back.el.querySelector('.wp-reveal').textContent, 'Hello[Bold]world[/Bold]x[Tab][Italic][/Italic][?]');
}));

test('the document builder: pictures in side files, capture, "?" for undrawable text, two pages', () => withPage(async (app) => {
  const { C, window } = app;
  // pdf-lib in the page's own realm, as the vendored script gives it.
  window.eval(fs.readFileSync(require.resolve('pdf-lib/dist/pdf-lib.min.js'), 'utf8'));
  assert.ok(window.PDFLib);
  const saved = [];
  let capture = null;
  Object.assign(C.api, {
    showSaveDialog: async () => ({ canceled: false, filePath: '/out/deck.pdf' }),
    capturePageArea: async () => capture,
  });
  const realWrite = C.api.writeFile;
  C.api.writeFile = (p, data, enc) => (p.startsWith('/out/') ? saved.push({ p, data, enc }) : realWrite(p, data, enc));
  C.api.readFileBase64 = (p) => fs.readFileSync(p).toString('base64');

  const deck = C.createPdfDoc(0, 0, 0, 0, { title: 'Deck', slides: [{ kind: 'text', title: 'Ünïcode → arrows', body: 'line one\nline two ✓' }, { kind: 'image', file: '../../etc/passwd', caption: 'x' }] });
  assert.equal(deck.state.slides.length, 1, 'a picture with a file name not ours is dropped');
  assert.equal(C._pdfdoc.pdfSafe('Ünïcode → ✓'), 'Ünïcode ? ?');

  // Capture: unavailable, then a picture.
  await C._pdfdoc.captureArea(deck);
  assert.equal(deck.state.slides.length, 1);
  capture = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFElEQVR4nGP8z8Dwn4GBgYGJAQoAHxcCAjd3Ms0AAAAASUVORK5CYII=';
  assert.equal(await C._pdfdoc.captureArea(deck), true);
  const slide = deck.state.slides[1];
  assert.equal(slide.kind, 'image');
  assert.equal(slide.file, `pdfdoc_${deck.id}_1.png`);

  // Oversized pictures are refused from the header.
  const big = Buffer.from(capture, 'base64');
  big.writeUInt32BE(5000, 16);
  assert.equal(await C._pdfdoc.addPicture(deck, new Uint8Array(big), ''), false);
  assert.equal(deck.state.slides.length, 2);

  // A dropped picture file lands on the wrapper, shield or not.
  const drop = new window.Event('drop', { bubbles: true, cancelable: true });
  const pngBytes = Buffer.from(capture, 'base64');
  Object.defineProperty(drop, 'dataTransfer', { value: { files: [{ name: 'dot.png', arrayBuffer: async () => pngBytes.buffer.slice(pngBytes.byteOffset, pngBytes.byteOffset + pngBytes.length) }] } });
  deck.el.dispatchEvent(drop);
  assert.equal(drop.defaultPrevented, true);
  await new Promise((r) => window.setTimeout(r, 20));
  assert.deepEqual(plain(deck.state.slides.map((x) => x.caption || x.title)), ['Ünïcode → arrows', 'Capture', 'dot.png']);
  await C.undo();
  assert.equal(deck.state.slides.length, 2);

  assert.equal(await C._pdfdoc.exportPdf(deck), true);
  assert.equal(saved.length, 1);
  assert.equal(saved[0].enc, 'base64');
  const bytes = Buffer.from(saved[0].data, 'base64');
  assert.equal(bytes.subarray(0, 5).toString('latin1'), '%PDF-');
  const read = await PDFLib.PDFDocument.load(bytes);
  assert.equal(read.getPageCount(), 2);
  assert.deepEqual(Object.values(read.getPage(0).getSize()), [960, 540]);

  // Saved with the page: the picture is a side file and comes back.
  await C.savePage(1);
  const file = path.join(path.dirname(app.pageFile(1)), slide.file);
  assert.equal(fs.readFileSync(file).toString('base64'), capture);
  await C.loadPage(1);
  const back = C.findItemById(deck.id);
  await new Promise((r) => window.setTimeout(r, 20));
  assert.equal(C._pdfdoc.picturesOf(back)[slide.file], capture);
  assert.ok(back.el.querySelector('.pdfdoc-thumb'));

  // Present walks the slides; Escape leaves.
  const overlay = C._pdfdoc.present(back);
  assert.ok(overlay.textContent.includes('1 / 2'));
  overlay.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
  assert.ok(overlay.textContent.includes('2 / 2'));
  overlay.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(window.document.querySelector('.pdfdoc-present'), null);
}));

test('the extract editor: copy, save to page through placeFn, close', () => withPage(async (app) => {
  const { C, window } = app;
  let closedImage = 0;
  C.imageEditor = { close: () => { closedImage += 1; } };
  const placed = [];
  const src = { id: 'img_1' };
  C.pdfExtractEditor.open('some text', { sourceItem: src, title: 'From scan', source: 'scan.pdf', placeFn: (item, text) => placed.push([item, text]) });
  assert.equal(closedImage, 1);
  const modal = window.document.getElementById('pdf-extract-editor');
  assert.equal(modal.querySelector('.pdf-extract-title').textContent, 'From scan');
  modal.querySelector('textarea').value = 'edited';
  modal.querySelector('.pdf-extract-copy').click();
  assert.equal(app.clip.text, 'edited');
  modal.querySelector('.pdf-extract-save').click();
  assert.deepEqual(placed, [[src, 'edited']]);
  assert.equal(window.document.getElementById('pdf-extract-editor'), null);
  C.pdfExtractEditor.open('again', {});
  assert.equal(window.document.querySelector('.pdf-extract-save').disabled, true);
  C.pdfExtractEditor.close();
  assert.equal(window.document.getElementById('pdf-extract-editor'), null);
}));
