'use strict';
// Shapes: angles, the rotate handle and its history, rotated bounds and the local-axis resize
// through the core's handle, nine-slice sections, rounding at load and after, drawing with
// the shapes tool, page entries and what a page file may put into a shape's style.
const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, pointer, drag, plain } = require('../page-fixtures.js');

const near = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-6, `${msg}: ${a} != ${b}`);

function turnHandle(app, item, dx, extra = {}) {
  const handle = item.el.querySelector('.rotate-handle');
  pointer(app.window, handle, 'pointerdown', 100, 50, extra);
  pointer(app.window, app.document, 'pointermove', 100 + dx / 2, 50, extra);
  pointer(app.window, app.document, 'pointermove', 100 + dx, 50, extra);
  pointer(app.window, app.document, 'pointerup', 100 + dx, 50, extra);
}

test('angles are normalised; the handle turns half a degree per pixel, Shift snaps to 15', () => withPage(async (app) => {
  const { C } = app;
  const rows = [[360, 0], [-10, 350], ['x', 0], [372.5, 12.5], [undefined, 0], [720, 0], ['90', 90]];
  for (const [given, want] of rows) assert.equal(C.normalizeShapeRotation(given), want, String(given));

  const s = C.createFinalizedShape(100, 100, 100, 50, 'rect');
  C.selectItem(s, false);
  const cases = [[60, false, 30], [70, true, 30], [-20, false, 350]];
  for (const [dx, shiftKey, want] of cases) {
    s.rotation = 0;
    C.applyShapeRotation(s);
    turnHandle(app, s, dx, { shiftKey });
    assert.equal(s.rotation, want, `${dx} px${shiftKey ? ' with Shift' : ''}`);
    assert.equal(s.el.style.transform, `rotate(${want}deg)`);
  }
  assert.ok(s.el.classList.contains('shape-rotated'));
  const records = C.state.undoStack.filter((r) => r.type === 'shapeRotate');
  assert.deepEqual(plain(records.at(-1)), { type: 'shapeRotate', items: [{ itemId: s.id, oldRotation: 0, newRotation: 350 }] });

  // Back to the start: no record. A cancelled turn: back where it was, no record.
  const count = C.state.undoStack.length;
  turnHandle(app, s, 0);
  const handle = s.el.querySelector('.rotate-handle');
  pointer(app.window, handle, 'pointerdown', 100, 50);
  pointer(app.window, app.document, 'pointermove', 180, 50);
  assert.equal(s.rotation, 30);
  pointer(app.window, app.document, 'pointercancel', 180, 50);
  assert.equal(s.rotation, 350);
  assert.equal(C.state.undoStack.length, count);

  // Undo and redo of a turn; a rotation of 0 leaves no field and no transform.
  s.rotation = 0;
  C.applyShapeRotation(s);
  assert.equal('rotation' in s, false);
  assert.equal(s.el.style.transform, '');
  turnHandle(app, s, 60);
  await C.undo();
  assert.equal(C.normalizeShapeRotation(s.rotation), 0);
  await C.redo();
  assert.equal(s.rotation, 30);

  // Two selected items, or a locked page: the handle does nothing.
  const other = C.createFinalizedShape(400, 100, 50, 50, 'oval');
  C.selectItem(other, true);
  turnHandle(app, s, 60);
  assert.equal(s.rotation, 30);
  // Turned within a selection, its hidden handle stands upright once the item is alone.
  s.rotation = 90;
  C.applyShapeRotation(s);
  C.selectItem(s, false);
  assert.equal(s.el.querySelector('.rotate-handle').style.transform, 'translate(-50%, -100%) rotate(-90deg)');
  s.rotation = 30;
  C.applyShapeRotation(s);
  C.isLayoutLocked = () => true;
  turnHandle(app, s, 60);
  assert.equal(s.rotation, 30);
}));

test('rotated bounds, and the east handle of a quarter-turned shape widens it along its own axis', () => withPage(async (app) => {
  const { C, window } = app;
  const box = C.createFinalizedShape(0, 0, 100, 50, 'rect', '#ffffff', 'transparent', 0, 0, null, { rotation: 90 });
  const b = C.itemRotatedAabb(box);
  [[b.x, 25], [b.y, -25], [b.w, 50], [b.h, 100]].forEach(([got, want], i) => near(got, want, `bound ${i}`));
  assert.deepEqual(plain(C.itemRotatedAabb(C.createFinalizedShape(5, 6, 7, 8, 'rect'))), { x: 5, y: 6, w: 7, h: 8 });
  assert.equal(C.resizeRotatedShape(C.createFinalizedShape(5, 6, 70, 80, 'rect'), 'e', 10, 0, { x: 5, y: 6, w: 70, h: 80 }, 12, 12), null);

  // Through the core's resize: the page-space drag of 20 px down turns into +20 px of width.
  const s = C.createFinalizedShape(100, 100, 200, 100, 'rect', '#ffffff', 'transparent', 0, 0, null, { rotation: 90 });
  const westEdgeY = (it) => it.y + it.h / 2 - it.w / 2; // the local west edge's page y at 90 degrees
  const before = westEdgeY(s);
  C.selectItem(s, false);
  drag(window, s.el.querySelector('.rh-e'), 300, 200, 300, 220);
  near(s.w, 220, 'width');
  near(s.h, 100, 'height');
  near(westEdgeY(s), before, 'west edge');
  near(s.x + s.w / 2, 200, 'centre x');
  const rec = C.state.undoStack.at(-1);
  assert.equal(rec.type, 'resize');
  await C.undo();
  assert.deepEqual([s.x, s.y, s.w, s.h], [100, 100, 200, 100]);

  // The pure resize: a locked aspect and the keep-aspect rule, the fixed corner.
  const R = C._shapes.rotatedResize;
  const locked = R({ x: 0, y: 0, w: 100, h: 50 }, 0, 'se', 100, 0, { min: { w: 12, h: 12 }, lockAspect: 2 });
  assert.deepEqual(plain(locked), { x: 0, y: 0, w: 200, h: 100 });
  const kept = R({ x: 0, y: 0, w: 100, h: 50 }, 180, 'e', -50, 0, { min: { w: 12, h: 12 } });
  assert.deepEqual([kept.w, kept.h].map(Math.round), [150, 75]);
}));

test('sections, rounding at load and after the window re-applies it', () => withPage(async (app) => {
  const { C, document } = app;
  const el = document.createElement('div');
  C.renderNinesliceSections(el, [{ height: 50, fillColor: '#ff0000' }, { height: 50, fillColor: '#00ff00' }, { height: 50, fillColor: '#0000ff' }], true, '#123456');
  const overlays = [...el.querySelectorAll('.ns-section-overlay')].map((o) => [o.style.top, o.style.height]);
  assert.deepEqual(overlays, [['0%', '50%'], ['50%', '50%'], ['100%', '50%']]);
  assert.deepEqual([...el.querySelectorAll('.ns-divider-line')].map((d) => d.style.top), ['50%', '100%']);
  C.renderNinesliceSections(el, [{ height: 100, fillColor: '#ff0000' }], true, '#fff');
  assert.equal(el.children.length, 0, 'one section draws nothing');
  C.renderNinesliceSections(el, [{ fillColor: 'transparent' }, { height: 0, fillColor: '#ff0000' }, { fillColor: '#00ff00' }], false);
  assert.deepEqual([...el.querySelectorAll('.ns-section-overlay')].map((o) => [o.style.top, o.style.height]),
    [['33.333333333333336%', '33.333333333333336%'], ['66.66666666666667%', '33.333333333333336%']]);

  const load = (entry) => C.recreateItem({ id: `shape_${entry.k}`, type: 'shape', x: 0, y: 0, w: 80, h: 40, ...entry });
  const blur = load({ k: 1, shapeType: 'blurtangle', roundingEnabled: false, borderRadius: 20, blurAmount: 8 });
  assert.equal(blur.shapeEl.style.borderRadius, '12px');
  assert.equal(blur.el.querySelector('.shape-blurtangle-frost').style.borderRadius, '12px');
  C.selectItem(blur, false);
  C.showShapeSettings();
  C._shapeSettings.applyToSelection();
  assert.equal(blur.shapeEl.style.borderRadius, '20px');
  assert.equal(blur.el.querySelector('.shape-blurtangle-frost').style.borderRadius, '20px');
  C.hideShapeSettings();

  const rect = load({ k: 2, shapeType: 'rect', strokeColor: '#ffffff', roundingEnabled: false, borderRadius: 20 });
  assert.equal(rect.shapeEl.style.borderRadius, '0px');
  assert.equal(rect.lineWidth, 2, 'no lineWidth loads as 2');
  assert.equal(rect.shapeEl.style.borderWidth, '2px');
  const oval = load({ k: 3, shapeType: 'oval' });
  // The oval's wrapper never clipping is the style sheet's (the real window's test checks it).
  assert.deepEqual([oval.shapeEl.style.borderRadius, oval.el.style.borderRadius, oval.el.classList.contains('shape-oval')], ['50%', '50%', true]);
  assert.equal(oval.el.querySelector(':scope > .shape-ring').style.borderRadius, '50%', 'the ring has the wrapper\'s corners');

  // The trigger-word blurtangle: radius 12, blur 8, a white 2-pixel line, no fill.
  const made = C.createFinalizedShape(0, 0, 100, 100, 'blurtangle', '#ffffff', 'transparent');
  assert.deepEqual([made.borderRadius, made.blurAmount, made.lineWidth, made.fillEnabled], [12, 8, 2, false]);
  assert.equal(made.el.querySelector('.shape-blurtangle-frost').style.backdropFilter, 'blur(8px)');
}));

test('page entries: the keys written, and what a page file may put into the style', () => withPage(async (app) => {
  const { C } = app;
  const s = C.createFinalizedShape(10, 20, 30, 40, 'nineslice', '#ff0000', 'rgba(0, 0, 255, 0.50)', 4, 0, null, {
    title: 'Box', showTitle: true, rotation: 45, nsSections: [{ height: 40, fillColor: '#00ff00' }, { height: 60, fillColor: 'transparent' }],
    nsDividerShow: true,
  });
  const snap = C.snapshotItem(s);
  assert.deepEqual(plain(snap), {
    id: s.id, type: 'shape', x: 10, y: 20, w: 30, h: 40, title: 'Box', shapeType: 'nineslice', strokeColor: '#ff0000',
    fillColor: 'rgba(0, 0, 255, 0.50)', borderRadius: 4, blurAmount: 0, lineWidth: 2, fillEnabled: true, strokeEnabled: true,
    lineWidthEnabled: true, roundingEnabled: true, showTitle: true, rotation: 45,
    nsSections: [{ height: 40, fillColor: '#00ff00' }, { height: 60, fillColor: 'transparent' }], nsDividerShow: true, nsDividerColor: '#ffffff',
  });
  assert.equal(s.el.querySelector('.shape-title-label').textContent, 'Box');
  C.removeItemFromScene(s);
  const back = C.recreateItem(snap);
  assert.deepEqual(plain(C.snapshotItem(back)), plain(snap));

  // Hostile entries: colours that are not colours, huge sizes, too many sections.
  const bad = C.recreateItem({
    id: 'shape_90', type: 'shape', x: 0, y: 0, w: 50, h: 50, shapeType: 'rect; evil', fillColor: 'url(http://example.com/x.png)',
    strokeColor: 'red;background:url(http://x)', lineWidth: 5000, borderRadius: -4, blurAmount: 1e9, roundingEnabled: true,
    nsSections: 'nope',
  });
  assert.equal(bad.shapeType, 'rect');
  assert.deepEqual([bad.fillColor, bad.strokeColor, bad.lineWidth, bad.borderRadius, bad.blurAmount], ['transparent', 'transparent', 100, 0, 100]);
  assert.equal(bad.el.outerHTML.includes('url('), false);
  const ns = C.recreateItem({
    id: 'shape_91', type: 'shape', x: 0, y: 0, w: 50, h: 50, shapeType: 'nineslice',
    nsSections: [{ height: 500, fillColor: 'url(x)' }, { height: 20 }, { height: 20 }, { height: 20 }],
  });
  assert.deepEqual(plain(ns.nsSections), [{ height: 100, fillColor: 'transparent' }, { height: 20, fillColor: 'transparent' }, { height: 20, fillColor: 'transparent' }]);
}));

test('the shapes tool: the picker, the 12-pixel floor, a new shape selected in the defaults', () => withPage(async (app) => {
  const { C, document, window } = app;
  const btn = document.getElementById('btn-shapes');
  assert.ok(btn, 'the toolbar has the shapes button');
  btn.click();
  assert.equal(C.state.currentTool, 'shapes');
  assert.ok(C.dom.container.classList.contains('shapes-mode'));
  const picker = document.getElementById('shape-picker-popup');
  assert.equal(picker.hidden, false);
  assert.deepEqual([...picker.querySelectorAll('.shape-picker-label')].map((l) => l.textContent),
    ['Rectangle', '9-Slice Rect', 'Oval', 'Blurtangle', 'Ridudav']);
  picker.querySelector('[data-shape="oval"]').click();
  assert.equal(C.activeShapeType, 'oval');
  assert.equal(C.state.activeShapeType, 'oval');
  assert.equal(picker.hidden, true);
  assert.equal(document.getElementById('shape-settings-window').hidden, false);

  const count = () => C.state.selectableItems.length;
  drag(window, C.dom.fileLayer, 100, 100, 110, 140);
  assert.equal(count(), 0, '10 by 40 makes nothing');
  assert.equal(document.querySelector('.shape-drag-preview'), null);
  C.shapeSettings.fillColor = '#ff0000';
  drag(window, C.dom.fileLayer, 100, 100, 112, 112);
  assert.equal(count(), 1);
  const s = C.state.selectableItems[0];
  assert.deepEqual([s.shapeType, s.x, s.y, s.w, s.h, s.fillColor], ['oval', 100, 100, 12, 12, '#ff0000']);
  assert.deepEqual([...C.state.selectedItems], [s]);
  assert.equal(C.state.undoStack.at(-1).type, 'create');

  // Ridudav without its module: the toast, nothing made.
  const createRidudav = C.createRidudav;
  delete C.createRidudav;
  C.activeShapeType = 'ridudav';
  drag(window, C.dom.fileLayer, 200, 200, 260, 260);
  C.createRidudav = createRidudav;
  assert.equal(count(), 1);
  assert.ok([...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Ridudav tool is not loaded')));

  // Leaving the tool hides the picker and the window; a press on the button again toggles it.
  btn.click();
  assert.equal(picker.hidden, false);
  btn.click();
  assert.equal(picker.hidden, true);
  C.setTool('select');
  assert.equal(document.getElementById('shape-settings-window').hidden, true);
  assert.equal(btn.classList.contains('active'), false);
}));
