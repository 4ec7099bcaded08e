'use strict';
// Join Images: the box over the pictures, the drawing order by z-index (ties keep the
// selection's order), the canvas size within its limits, the context-menu entry only for two
// or more images, and a picture that cannot be read leaving the sources and the history alone.
// The drawing itself runs in the real window (tests/e2e/join-images.test.js).
const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

test('the box, the drawing order and the canvas size', () => withPage(async ({ C }) => {
  const J = C._joinImages;
  assert.deepEqual(plain(J.joinBox([{ x: 0, y: 0, w: 100, h: 50 }, { x: 100, y: 0, w: 100, h: 50 }])), { x: 0, y: 0, w: 200, h: 50 });
  assert.deepEqual(plain(J.joinBox([{ x: -10.4, y: 5, w: 20, h: 10 }, { x: 30, y: 40, w: 0.2, h: 1 }])), { x: -10.4, y: 5, w: 41, h: 36 });
  assert.equal(J.joinBox([{ x: 5, y: 5, w: 0, h: 10 }, { x: 5, y: 8, w: 0, h: 2 }]), null, 'no area');

  const it = (id, z) => ({ id, el: { style: { zIndex: z } } });
  const order = (list) => J.drawOrder(list).map((x) => x.id);
  assert.deepEqual(order([it('a', '5'), it('b', '2'), it('c', '')]), ['c', 'b', 'a']);
  assert.deepEqual(order([it('b', '3'), it('a', '3'), it('c', '1')]), ['c', 'b', 'a'], 'ties keep the selection order');

  for (const [w, h, dpr, want] of [
    [200, 50, 2, [400, 100]],
    [200, 50, undefined, [200, 50]],
    [100, 100, 0, [100, 100]],
    [12000, 300, 2, [16384, 409]],
    [8000, 8000, 1, [5656, 5656]],
  ]) {
    const s = J.canvasSize(w, h, dpr);
    assert.deepEqual([s.w, s.h], want, `${w} x ${h} at ${dpr}`);
    assert.ok(s.w * s.h <= J.MAX_PIXELS && s.w <= J.MAX_SIDE && s.h <= J.MAX_SIDE);
  }
}));

test('"Join Images" is offered for two or more selected images only, and a failed join leaves everything', () => withPage(async ({ C, document }) => {
  const a = C.createPastedImage(PNG, 1, 1, 0, 0, 100, 50);
  const b = C.createPastedImage(PNG, 1, 1, 100, 0, 100, 50);
  const t = C.createFinalizedTextBox(0, 100, 100, 40, 'x', '#ffffff');
  const labels = () => C.buildContextMenu({}).map((e) => e.label).filter(Boolean);
  C.selectItem(a);
  C.selectItem(t, true);
  assert.ok(!labels().includes('Join Images'));
  C.selectItem(b, true);
  assert.ok(labels().includes('Join Images'));

  // jsdom decodes no pictures and draws nothing: the join fails before anything is removed.
  [a, b].forEach((img) => {
    Object.defineProperty(img.imgEl, 'complete', { value: true });
    Object.defineProperty(img.imgEl, 'naturalWidth', { value: 1 });
  });
  const history = C.state.undoStack.length;
  const made = await C.joinSelectedImages();
  assert.equal(made, null);
  assert.deepEqual(plain(C.state.selectableItems.map((x) => x.id)), [a.id, b.id, t.id]);
  assert.equal(C.state.undoStack.length, history);
  assert.ok(Array.from(document.querySelectorAll('.toast'), (x) => x.textContent).includes(J(C).FAILED));

  C.selectItem(a);
  assert.equal(await C.joinSelectedImages(), null, 'one image: nothing');
}));

const J = (C) => C._joinImages;
