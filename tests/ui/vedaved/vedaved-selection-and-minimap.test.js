'use strict';
// Selection, alignment and minimap rules of the graph editor, called as plain functions under
// node: id lists, pointer classes, marquee hits, align and distribute, minimap bounds,
// transform and camera.

const test = require('node:test');
const assert = require('node:assert/strict');
const sel = require('../../../renderer/vedaved/vedaved-selection.js');
const map = require('../../../renderer/vedaved/vedaved-minimap.js');

test('id lists: unique, union, toggle, picks and marquee results', () => {
  const cases = [
    ['uniqueIds drops repeats and nulls', sel.uniqueIds(['a', null, 'b', 'a', undefined]), ['a', 'b']],
    ['unionIds keeps current first', sel.unionIds(['b', 'a'], ['a', 'c']), ['b', 'a', 'c']],
    ['toggleIds removes a present id', sel.toggleIds(['a', 'b'], ['b']), ['a']],
    ['toggleIds adds an absent id at the end', sel.toggleIds(['a'], ['b']), ['a', 'b']],
    ['pick of a selected id keeps all', sel.nextFromNodePick(['a', 'b'], 'a', {}), ['a', 'b']],
    ['pick of another id alone', sel.nextFromNodePick(['a', 'b'], 'c', {}), ['c']],
    ['pick with accumulate adds', sel.nextFromNodePick(['a'], 'c', { accumulate: true }), ['a', 'c']],
    ['tiny marquee clears', sel.nextFromMarquee(['a'], ['b'], { tiny: true }), []],
    ['tiny marquee with accumulate keeps', sel.nextFromMarquee(['a'], ['b'], { tiny: true, accumulate: true }), ['a']],
    ['marquee replaces', sel.nextFromMarquee(['a'], ['b'], {}), ['b']],
    ['marquee with accumulate adds', sel.nextFromMarquee(['a'], ['b', 'a'], { accumulate: true }), ['a', 'b']],
    ['applySelectIds toggle', sel.applySelectIds(['a', 'b'], ['b', 'c'], { toggle: true }), ['a', 'c']],
    ['applySelectIds accumulate', sel.applySelectIds(['a'], ['b'], { accumulate: true }), ['a', 'b']],
    ['applySelectIds replaces', sel.applySelectIds(['a'], ['b', 'b'], {}), ['b']],
    ['othersToTranslate', sel.othersToTranslate(['a', 'b', 'c'], 'b'), ['a', 'c']],
  ];
  for (const [what, got, want] of cases) assert.deepEqual(got, want, what);
});

test('pointer classes and the tiny marquee', () => {
  assert.equal(sel.isAccumulateEvent({ shiftKey: true }), true);
  assert.equal(sel.isAccumulateEvent({ metaKey: true }), true);
  assert.equal(sel.isAccumulateEvent({ altKey: true }), false);
  assert.equal(sel.isPanPointer({ button: 1 }, false), true);
  assert.equal(sel.isPanPointer({ button: 0 }, true), true);
  assert.equal(sel.isPanPointer({ button: 0 }, false), false);
  assert.equal(sel.isMarqueePointer({ button: 0 }, false), true);
  assert.equal(sel.isMarqueePointer({ button: 0 }, true), false);
  assert.equal(sel.isTinyMarquee(3, 3), true);
  assert.equal(sel.isTinyMarquee(8, 2), false);
  assert.equal(sel.isTinyMarquee(-3, 3), true, 'a marquee drawn up-left');
});

test('marquee hits overlap strictly, skip hidden boxes and accept width/height', () => {
  const boxes = [
    { id: 'a', x: 0, y: 0, w: 10, h: 10 },
    { id: 'b', x: 20, y: 0, width: 10, height: 10 },
    { id: 'hidden', x: 5, y: 5, w: 10, h: 10, skip: true },
    { id: 'touch', x: 30, y: 0, w: 10, h: 10 },
  ];
  assert.deepEqual(sel.marqueeHitIds(boxes, { x: 5, y: 5, w: 20, h: 2 }), ['a', 'b']);
  assert.deepEqual(sel.marqueeHitIds(boxes, { x: 25, y: 9, w: -20, h: -8 }), ['a', 'b'], 'drawn backwards');
  assert.equal(sel.rectsIntersect({ x: 0, y: 0, w: 10, h: 10 }, { x: 10, y: 0, w: 5, h: 5 }), false, 'touching');
});

test('align and distribute give new boxes and leave the input alone', () => {
  const boxes = [{ id: 'a', x: 10, y: 20, w: 40, h: 20 }, { id: 'b', x: 80, y: 50, w: 20, h: 40 }];
  const before = JSON.stringify(boxes);
  const pick = (list, key) => list.map((b) => b[key]);
  const cases = [
    ['left', 'x', [10, 10]],
    ['right', 'x', [60, 80]],
    ['top', 'y', [20, 20]],
    ['bottom', 'y', [70, 50]],
    ['centerH', 'x', [40, 50]], // mean of centres 60, not the union's centre 55
    ['centerV', 'y', [40, 30]],
  ];
  for (const [mode, key, want] of cases) assert.deepEqual(pick(sel.alignBoxes(boxes, mode), key), want, mode);
  assert.equal(JSON.stringify(boxes), before);
  assert.deepEqual(sel.alignBoxes([boxes[0]], 'right'), [boxes[0]]);

  const row = [{ id: 'c', x: 80, w: 10 }, { id: 'a', x: 0, w: 10 }, { id: 'b', x: 20, w: 10 }];
  assert.deepEqual(sel.distributeBoxes(row, 'x').map((b) => [b.id, b.x]), [['c', 80], ['a', 0], ['b', 40]]);
  assert.deepEqual(sel.distributeBoxes(row.slice(0, 2), 'x').map((b) => b.x), [80, 0], 'two boxes stay');
  const column = [{ y: 0, h: 30 }, { y: 10, h: 30 }, { y: 20, h: 30 }];
  assert.deepEqual(sel.distributeBoxes(column, 'v').map((b) => b.y), [0, 10, 20], 'overlap: gap -20');
});

test('minimap bounds, transform and camera', () => {
  assert.deepEqual(map.unionRects([{ x: 0, y: 0, w: 100, h: 80 }, { x: 200, y: 40, w: 50, h: 20 }], 10),
    { minX: -10, minY: -10, maxX: 260, maxY: 90 });
  assert.deepEqual(map.unionRects([], 0), { minX: 0, minY: 0, maxX: 1, maxY: 1 });
  assert.deepEqual(map.unionRects([{ x: 5, y: 5 }, { y: 3 }, null], 0), { minX: 5, minY: 5, maxX: 6, maxY: 6 },
    'no size counts 0 and is widened; rects without x are skipped');

  const t = map.makeTransform({ minX: 0, minY: 0, maxX: 320, maxY: 110 }, 160, 110);
  assert.equal(t.scale, 0.5);
  assert.deepEqual(t.toPx(0, 0), { x: 0, y: 27.5 }, 'centred vertically');
  assert.deepEqual(t.toContent(160, 82.5), { x: 320, y: 110 });
  assert.equal(map.makeTransform({ minX: 0, minY: 0, maxX: 0, maxY: 0 }, 0, 0).scale, 1, 'no room: scale 1');

  assert.deepEqual(map.viewportInGraph({ x: -40, y: -80, k: 2 }, 200, 100), { x: 20, y: 40, w: 100, h: 50 });
  assert.deepEqual(map.viewportInGraph({ x: 10, y: 0 }, 0, 0), { x: -10, y: 0, w: 1, h: 1 });
  assert.deepEqual(map.centerViewportOn({ x: 0, y: 0, k: 2 }, 200, 100, 30, 10), { x: 40, y: 30, k: 2 });
});
