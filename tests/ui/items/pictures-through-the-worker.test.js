'use strict';
// The page and the picture worker together (the real worker script behind a stand-in Worker
// class): the page posts the file service's port and token to its worker first; a pasted
// picture and a page's side file are read by the worker, typed by their bytes, and the pasted
// one is placed at the size its header gives; an image whose side file is gone leaves the page.

const fs = require('node:fs');
const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');
const { fakeWorkerClass } = require('../fake-picture-worker.js');

const be32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const png = (w, h) => Uint8Array.from([[0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], be32(13),
  Array.from(Buffer.from('IHDR', 'latin1')), be32(w), be32(h), [8, 6, 0, 0, 0]].flat());

test('paste and load through the worker: the token first, pictures typed by their bytes', async () => {
  const service = { clipboard: `data:image/jpeg;base64,${Buffer.from(png(300, 150)).toString('base64')}` };
  const log = [];
  await withPage(async ({ C, clip, window }) => {
    C.dom.container.getBoundingClientRect = () => ({ left: 0, top: 0, width: 1200, height: 800, right: 1200, bottom: 800 });
    Object.assign(clip, { hasImage: true });
    clip.seq += 1;
    assert.equal(C.pasteFromClipboard(), true);
    await C.clipboard.whenIdle();
    const img = C.state.selectableItems.find((it) => it.type === 'image');
    assert.ok(img, 'placed');
    assert.deepEqual([img.naturalW, img.naturalH, img.w, img.h], [300, 150, 300, 150]);
    assert.ok(img.dataUrl.startsWith('data:image/png;base64,'));
    assert.equal(C.images.pendingImports(), 0);
    assert.deepEqual(plain(log.slice(0, 3)), [
      { url: 'items/image-worker.js' },
      { op: 'setup', token: window.__VANTREL_SYNC_TOKEN__, port: window.__VANTREL_SYNC_PORT__ },
      { op: 'clipboard' },
    ]);
    await C.savePage(C.state.currentPageNumber);
    const id = img.id;
    await C.loadPage(C.state.currentPageNumber);
    const again = C.findItemById(id);
    for (let i = 0; i < 200 && !again.dataUrl; i += 1) await new Promise((r) => setTimeout(r, 5));
    assert.ok(again.dataUrl.startsWith('data:image/png;base64,iVBOR'), again.dataUrl.slice(0, 30));
    const side = log.find((m) => m.op === 'side');
    assert.ok(side && side.path.endsWith(`/${id}.png`), JSON.stringify(side));
    // A side file that is gone: the image leaves once the worker says so, its entry kept.
    fs.rmSync(side.path);
    await C.loadPage(C.state.currentPageNumber);
    for (let i = 0; i < 200 && C.findItemById(id); i += 1) await new Promise((r) => setTimeout(r, 5));
    assert.equal(C.findItemById(id), null);
    assert.deepEqual(plain(C.state.keptEntries.map((e) => e.id)), [id]);
  }, { beforeScripts(window) { window.Worker = fakeWorkerClass(service, log); } });
});
