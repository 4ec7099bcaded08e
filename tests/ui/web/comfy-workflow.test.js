'use strict';
// The ComfyUI workflow box on a real page with the relay faked: a dropped workflow replaces the
// box's one with a single undo step (a graph document is left alone), Queue refuses a deleted
// bound image, outputs land side by side, and a box saved in graph view reopens there.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { withPage, plain } = require('../page-fixtures.js');

const API = {
  3: { class_type: 'KSampler', inputs: { seed: 5, steps: 20, cfg: 7 } },
  6: { class_type: 'CLIPTextEncode', inputs: { text: 'a cat' } },
  10: { class_type: 'LoadImage', inputs: { image: 'in.png' } },
};
const OTHER = { 1: { class_type: 'CLIPTextEncode', inputs: { text: 'a fox' } } };

// The bytes of a PNG header w by h (enough to be sniffed as a picture).
function pngBase64(w, h) {
  const b = Buffer.alloc(33);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]).copy(b, 0);
  b.write('IHDR', 12, 'latin1');
  b.writeUInt32BE(w, 16);
  b.writeUInt32BE(h, 20);
  return b.toString('base64');
}

const settle = () => new Promise((r) => setTimeout(r, 20));
const toasts = (document) => [...document.querySelectorAll('.toast')].map((t) => t.textContent);

function page(fn, request) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'comfy-'));
  const calls = [];
  const api = {
    async cloudHttpRequest(o) {
      calls.push(o);
      return request ? request(o) : { success: false, error: 'down', networkError: true };
    },
  };
  return withPage(async (app) => {
    // jsdom decodes no pictures: an image "loads" at the size its header says.
    app.window.Image = class {
      set src(v) {
        this._src = v;
        const m = /base64,(.*)$/.exec(v);
        const b = m ? Buffer.from(m[1], 'base64') : Buffer.alloc(0);
        this.naturalWidth = b.length >= 24 ? b.readUInt32BE(16) : 0;
        this.naturalHeight = b.length >= 24 ? b.readUInt32BE(20) : 0;
        setTimeout(() => (this.naturalWidth ? this.onload() : this.onerror()), 0);
      }
      get src() { return this._src; }
    };
    app.dir = dir;
    app.calls = calls;
    await fn(app);
  }, { api });
}

test('a dropped workflow replaces the box under the point; one undo restores it; a graph document is not taken', () => page(async ({ C, document, dir }) => {
  const box = C.createComfyWorkflow(100, 100, 420, 480, { workflow: API, slots: { prompts: { '6:text': 'mine' } } });
  const file = path.join(dir, 'fox.json');
  fs.writeFileSync(file, JSON.stringify(OTHER));
  const graph = path.join(dir, 'graph.json');
  fs.writeFileSync(graph, JSON.stringify({ vedavedGraphVersion: 1, 1: { class_type: 'X', inputs: {} } }));
  assert.equal(await C.tryImportComfyWorkflowDrop(graph, '.json', 'graph.json', 120, 120), false);

  const count = C.state.selectableItems.length;
  await C.importDroppedPaths([file], null, 120, 120);
  assert.equal(C.state.selectableItems.length, count, 'no new box');
  assert.deepEqual(plain(box.workflow), OTHER);
  assert.deepEqual(plain(box.slots.prompts), {});
  assert.equal(box.name, 'fox');
  assert.ok(toasts(document).includes('Loaded fox.json'));
  assert.equal(box.el.querySelector('.comfy-prompt').value, 'a fox');

  await C.undo();
  assert.deepEqual(plain(box.workflow), API);
  assert.equal(box.slots.prompts['6:text'], 'mine');
  assert.equal(box.el.querySelector('.comfy-prompt').value, 'mine');

  await C.tryImportComfyWorkflowDrop(file, '.json', 'fox.json', 900, 900);
  const made = C.state.selectableItems.filter((it) => it.type === 'comfy-workflow');
  assert.equal(made.length, 2, 'away from any box a drop makes a new one');
  assert.deepEqual([made[1].x, made[1].y, made[1].w, made[1].h], [900, 900, 420, 480]);
}));

test('Queue with a deleted bound image names the slot and sends nothing', () => page(async ({ C, document, calls }) => {
  const img = C.createPastedImage(`data:image/png;base64,${pngBase64(4, 4)}`, 4, 4, 0, 0, 40, 40);
  img.name = 'cat.png';
  const box = C.createComfyWorkflow(100, 100, 420, 480, { workflow: API });
  C.selectItem ? C.selectItem(img) : C.state.selectedItems.add(img);
  assert.equal(C.comfyWorkflow.bindImage(box, '10'), true);
  assert.equal(box.el.querySelector('.comfy-image-file').textContent, 'Page: cat.png');
  C.removeItemFromScene(img);
  calls.length = 0;
  assert.equal(await C.comfyWorkflow.queue(box), false);
  assert.ok(toasts(document).includes('The bound image is gone (cat.png)'), toasts(document).join('|'));
  assert.equal(calls.length, 0);
}));

test('two outputs are placed side by side, the second beside the first', () => page(async ({ C }) => {
  const box = C.createComfyWorkflow(100, 100, 420, 480, {});
  const images = [{ dataUrl: `data:image/png;base64,${pngBase64(64, 32)}`, filename: 'a.png' },
    { dataUrl: 'data:image/png;base64,bm90IGEgcGljdHVyZQ==', filename: 'junk.png' },
    { dataUrl: `data:image/png;base64,${pngBase64(32, 32)}`, filename: 'b.png' }];
  assert.equal(await C.comfyWorkflow.placeOutputs(box, images), 2, 'bytes that are no picture are skipped');
  const placed = C.state.selectableItems.filter((it) => it.type === 'image');
  assert.equal(placed.length, 2);
  assert.ok(placed[0].x >= box.x + box.w, 'the first beside the box');
  assert.ok(placed[1].x >= placed[0].x + placed[0].w, 'the second beside the first');
  assert.equal(placed[0].y, box.y);
}));

test('serialize keeps the six fields; a box saved in graph view reopens in graph view', () => page(async ({ C }) => {
  const box = C.createComfyWorkflow(10, 20, 100, 100, { workflow: JSON.stringify(API), endpoint: 'localhost:9000/', name: 'Mine' });
  assert.deepEqual([box.w, box.h], [420, 480], 'too small a size takes the default');
  assert.equal(box.endpoint, 'http://localhost:9000');
  const base = {};
  C.itemTypes['comfy-workflow'].serialize(box, base);
  assert.deepEqual(Object.keys(base).sort(), ['endpoint', 'lastRun', 'name', 'slots', 'view', 'workflow']);
  base.view = 'graph';
  Object.assign(base, { id: 'cw-restored', x: 0, y: 0, w: 420, h: 480 });
  const again = C.itemTypes['comfy-workflow'].deserialize(base);
  assert.equal(again.view, 'graph');
  assert.equal(again.name, 'Mine');
  assert.ok(again.el.querySelector('.comfy-graph').classList.contains('active'));
  assert.equal(again.el.querySelector('.comfy-form-host').hidden, true);
}));

test('a large picture is sniffed from its head, and from its whole where the head does not tell its size', () => page(async ({ C }) => {
  const png = (extra) => Buffer.concat([Buffer.from(pngBase64(640, 480), 'base64'), Buffer.alloc(300 * 1024 + extra, 7)]);
  // A JPEG whose frame header comes after 256 KiB of application segments.
  const segment = Buffer.concat([Buffer.from([0xff, 0xe1, 0xff, 0xff]), Buffer.alloc(0xfffd, 1)]);
  const frame = Buffer.from([0xff, 0xc0, 0, 17, 8, 0x03, 0x20, 0x04, 0xb0, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1]);
  const jpeg = Buffer.concat([Buffer.from([0xff, 0xd8]), segment, segment, segment, segment, frame, Buffer.alloc(64, 0)]);
  const cases = [
    ['PNG, no padding', png(0), { mime: 'image/png', w: 640, h: 480 }],
    ['PNG, one "="', png(1), { mime: 'image/png', w: 640, h: 480 }],
    ['PNG, two "="', png(2), { mime: 'image/png', w: 640, h: 480 }],
    ['JPEG, frame past the head', jpeg, { mime: 'image/jpeg', w: 1200, h: 800 }],
    ['no picture', Buffer.alloc(300 * 1024, 65), null],
  ];
  for (const [name, bytes, want] of cases) {
    const got = C.comfyWorkflow.sniffBase64(bytes.toString('base64'));
    assert.deepEqual([got.byteLength, got.sniffed && { mime: got.sniffed.mime, w: got.sniffed.w, h: got.sniffed.h }],
      [bytes.length, want], name);
  }
  assert.throws(() => C.comfyWorkflow.sniffBase64(`${'A'.repeat(300 * 1024)}*`));
}));
