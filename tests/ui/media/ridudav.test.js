'use strict';
// The Ridudav item and its Photo slice panel: the guide drags and the signature, photo edits
// as history steps, saving with the photo as a side file and loading it back (an unsafe side
// file name is never read), the photo size checks, and saving the frame into the art folder.

const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');
const { pngHeader: headerOnly } = require('../../e2e/helpers/pictures.js');

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const PNG_URL = `data:image/png;base64,${PNG}`;

const app = loadApp();
const { C, window } = app;
C.state.vantrelPath = app.dataDir;
test.after(() => app.close());
const plain = (v) => (v && typeof v === 'object' ? JSON.parse(JSON.stringify(v)) : v);
const UI = C.photoSliceUi;

// A PNG header claiming w x h pixels (enough for the size sniff).
const pngHeader = (w, h) => `data:image/png;base64,${headerOnly(w, h).toString('base64')}`;

test('panel math: guides locked and unlocked, a flipped corner, the signature', () => {
  const rec = { srcW: 200, srcH: 140, crop: { x: 10, y: 10, w: 180, h: 120 }, slice: 12 };
  const topGuide = { x: 60, y: 22 };
  const hit = plain(UI.hitTest(rec, topGuide, 4));
  assert.deepEqual(hit, { kind: 'inset', id: 't' });
  const locked = plain(UI.dragTo(rec, hit, topGuide, { x: 60, y: 27 }));
  assert.deepEqual(locked.insets, { t: 17, r: 17, b: 17, l: 17 });
  assert.equal(locked.slice, 17);
  const unlocked = plain(UI.dragTo({ ...rec, lockInsets: false }, hit, topGuide, { x: 60, y: 27 }));
  assert.deepEqual(unlocked.insets, { t: 17, r: 12, b: 12, l: 12 });

  assert.deepEqual(plain(UI.hitTest(rec, { x: 11, y: 9 }, 4)), { kind: 'corner', id: 'tl' });
  assert.deepEqual(plain(UI.hitTest(rec, { x: 100, y: 70 }, 4)), { kind: 'move', id: 'crop' });
  assert.equal(UI.hitTest(rec, { x: 2, y: 70 }, 4), null);
  const flipped = plain(UI.dragTo(rec, { kind: 'corner', id: 'tl' }, { x: 10, y: 10 }, { x: 195, y: 135 }));
  assert.deepEqual(flipped.crop, { x: 190, y: 130, w: 5, h: 5 });
  const moved = plain(UI.dragTo(rec, { kind: 'move' }, { x: 100, y: 70 }, { x: 400, y: -90 }));
  assert.deepEqual(moved.crop, { x: 20, y: 0, w: 180, h: 120 });

  assert.equal(UI.signature({}), '0');
  assert.equal(UI.signature({ photo: { src: PNG_URL, lockInsets: true, fill: false }, bakeScale: 2 }), '1|1|0|2');
  assert.equal(UI.signature({ photo: { src: null, lockInsets: false, fill: true }, bakeScale: 1 }), '0|0|1|1');
});

test('photo edits are history steps; pages keep the photo as a side file', async () => {
  const item = C.createRidudav(100, 100, 300, 200);
  assert.equal(item.type, 'ridudav');
  assert.ok(item.el.querySelector('.rd-load'));
  assert.equal(item.el.querySelector('.rd-load').textContent, 'Load Photo...');
  const first = { src: PNG_URL, srcW: 200, srcH: 140, slice: 12, label: 'Oak' };
  item.beginPhotoEdit();
  item.setPhoto(first, { undo: true, fromEdit: true });
  item.beginPhotoEdit();
  item.setPhoto({ ...first, slice: 14 }, { undo: false });
  item.setPhoto({ ...first, slice: 17 }, { undo: true, fromEdit: true });
  assert.equal(item.getPhoto().slice, 17);
  await C.undo();
  assert.equal(item.getPhoto().slice, 12);
  await C.redo();
  assert.equal(item.getPhoto().slice, 17);

  const entry = { type: 'ridudav', id: item.id };
  const assets = [];
  C.itemTypes.ridudav.serialize(item, entry, assets);
  assert.equal(entry.photo.src, undefined);
  assert.equal(entry.photo.label, 'Oak');
  assert.equal(entry.photoFile, `${item.id}.png`);
  assert.equal(assets[0].data, PNG);

  const dir = fs.mkdtempSync(path.join(app.dataDir, 'page-'));
  fs.writeFileSync(path.join(dir, entry.photoFile), Buffer.from(PNG, 'base64'));
  fs.writeFileSync(path.join(app.dataDir, 'secret.png'), Buffer.from(PNG, 'base64'));
  const api = app.window.electronAPI;
  const reads = [];
  api.readFileAsDataUrl = async (p) => { reads.push(p); return `data:image/png;base64,${fs.readFileSync(p).toString('base64')}`; };
  const back = await C.itemTypes.ridudav.deserialize({ ...plain(entry), id: 'ridudav_901', x: 0, y: 0, w: 300, h: 200 }, dir);
  assert.equal(back.getPhoto().src, PNG_URL);
  assert.equal(back.getPhoto().slice, 17);
  for (const bad of ['../secret.png', '/etc/passwd', '.hidden.png', 'a/b.png']) {
    const kept = await C.itemTypes.ridudav.deserialize({ ...plain(entry), photoFile: bad, id: 'ridudav_902', x: 0, y: 0, w: 300, h: 200 }, dir);
    assert.equal(kept.getPhoto().src, null, bad);
    const again = { type: 'ridudav', id: kept.id };
    C.itemTypes.ridudav.serialize(kept, again, []);
    assert.equal(again.photoFile, bad);
  }
  assert.equal(reads.length, 1);
});

test('photo checks: too large refused, huge sides scaled, a bad bake and a saved frame', async () => {
  assert.equal(C.ridudav.checkPhoto(pngHeader(20000, 20000)).error, 'Photo too large (20000 \u00d7 20000 pixels)');
  assert.deepEqual(plain(C.ridudav.checkPhoto(pngHeader(5000, 100))), { w: 5000, h: 100, ext: 'png' });
  assert.equal(C.ridudav.checkPhoto('data:text/plain;base64,aGk=').error, 'Not a picture');

  const toasts = [];
  C.showToast = (msg) => toasts.push(msg);
  const item = C.createRidudav(0, 0, 200, 150);
  await C.frameRecipeUi.saveItemFrame(item);
  assert.equal(toasts.pop(), 'Frame save is unavailable');
  item.setPhoto({ src: PNG_URL, srcW: 200, srcH: 140, slice: 12 }, { undo: false });
  item.image = {};
  item.renderForExport = () => null;
  await C.frameRecipeUi.saveItemFrame(item);
  assert.equal(toasts.pop(), 'Could not bake frame');

  item.renderForExport = () => PNG_URL;
  item.bakeScale = 2;
  const body = window.document.createElement('div');
  window.document.body.appendChild(body);
  UI.mount(body, item);
  assert.equal(body.querySelector('.ps-heading').textContent, 'Photo slice');
  body.querySelector('.sl-gen-name').value = 'Oak';
  body.querySelector('.sl-gen-cat').value = 'wood';
  const out = plain(await C.frameRecipeUi.saveItemFrame(item));
  assert.equal(toasts.pop(), 'Saved frame "Oak"');
  assert.equal(out.filePath, path.join(app.dataDir, 'art', 'frames', 'wood', 'Oak.png'));
  const side = JSON.parse(fs.readFileSync(out.sidecarPath, 'utf8'));
  assert.equal(side.slice, 24);
  assert.equal(side.bakeScale, 2);
  body.remove();

  const empty = window.document.createElement('div');
  UI.mount(empty, C.createRidudav(0, 0, 100, 100));
  assert.match(empty.textContent, /Load the source photo/);
});
