'use strict';
// The Shape window: fill, line and width switches on several shapes, the window's values as
// the defaults of new shapes, the angle with one history step per committed change, sections
// of nine-slice shapes, the title label, placement away from the pointer, the inspector.
const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, drag, plain } = require('../page-fixtures.js');

const fire = (window, el, type) => el.dispatchEvent(new window.Event(type, { bubbles: true }));

function setChecked(window, box, on) {
  box.checked = on;
  fire(window, box, 'change');
}

function setValue(window, input, value, type = 'input') {
  input.value = String(value);
  fire(window, input, type);
}

test('fill and line switches on two shapes keep their colours; width switches; a red shape makes the next one red', () => withPage(async (app) => {
  const { C, window } = app;
  const a = C.createFinalizedShape(10, 10, 80, 80, 'rect', '#ffffff', '#336699');
  const b = C.createFinalizedShape(200, 10, 80, 80, 'oval', '#ffffff', '#336699');
  C.selectItem(a, false);
  C.selectItem(b, true);
  C.showShapeSettings();
  const u = C._shapeSettings.ui();
  assert.equal(u.fill.on.checked, true);
  assert.equal(u.fill.input.value, '#336699');

  setChecked(window, u.fill.on, false);
  for (const s of [a, b]) {
    assert.deepEqual([s.fillColor, s.fillEnabled, s.shapeEl.style.backgroundColor], ['transparent', false, 'transparent']);
  }
  assert.equal(u.fill.input.value, '#336699', 'the window keeps the colour');
  setChecked(window, u.fill.on, true);
  for (const s of [a, b]) assert.deepEqual([s.fillColor, s.fillEnabled], ['#336699', true]);

  // Opacity below 100 stores an rgba colour.
  setValue(window, u.fill.alpha, 50);
  assert.equal(a.fillColor, 'rgba(51, 102, 153, 0.50)');
  assert.equal(C.shapeSettings.fillAlpha, 50);

  // Width: the slider turns the switch on; off with a line leaves a 2-pixel line.
  setChecked(window, u.widthOn, false);
  assert.deepEqual([a.lineWidth, a.lineWidthEnabled, a.shapeEl.style.borderWidth], [0, false, '2px']);
  setValue(window, u.width, 7);
  assert.equal(u.widthOn.checked, true);
  assert.deepEqual([a.lineWidth, b.lineWidth, a.shapeEl.style.borderWidth, u.widthVal.textContent], [7, 7, '7px', '7px']);
  setChecked(window, u.line.on, false);
  assert.deepEqual([a.strokeColor, a.shapeEl.style.borderStyle], ['transparent', 'none']);
  assert.equal(C.state.undoStack.filter((r) => r.type !== 'create').length, 0, 'style edits record no history');

  // A red shape selected: the window's values become the defaults; the next drawn shape is red.
  const red = C.createFinalizedShape(10, 200, 50, 50, 'rect', '#ff0000', '#ff0000');
  C.selectItem(red, false);
  C._shapeSettings.tick();
  assert.deepEqual([C.shapeSettings.fillColor, C.shapeSettings.strokeColor], ['#ff0000', '#ff0000']);
  C.setTool('shapes');
  C.activeShapeType = 'rect';
  drag(window, C.dom.fileLayer, 400, 400, 460, 450);
  const drawn = C.state.selectableItems.at(-1);
  assert.deepEqual([drawn.fillColor, drawn.strokeColor, drawn.shapeEl.style.backgroundColor], ['#ff0000', '#ff0000', 'rgb(255, 0, 0)']);
}));

test('Angle: 400 sets 40 on every selected shape, and one undo restores the old angles', () => withPage(async (app) => {
  const { C, window } = app;
  const a = C.createFinalizedShape(10, 10, 80, 80, 'rect');
  const b = C.createFinalizedShape(200, 10, 80, 80, 'rect', '#ffffff', 'transparent', 0, 0, null, { rotation: 10 });
  C.selectItem(a, false);
  C.selectItem(b, true);
  C.showShapeSettings();
  const u = C._shapeSettings.ui();
  const before = C.state.undoStack.length;
  fire(window, u.angle, 'focus');
  setValue(window, u.angle, 400);
  assert.equal(u.angle.value, '40');
  assert.deepEqual([a.rotation, b.rotation], [40, 40]);
  fire(window, u.angle, 'change');
  assert.equal(C.state.undoStack.length, before + 1);
  assert.deepEqual(plain(C.state.undoStack.at(-1)), { type: 'shapeRotate', items: [
    { itemId: a.id, oldRotation: 0, newRotation: 40 }, { itemId: b.id, oldRotation: 10, newRotation: 40 }] });
  // A change that leaves the angles as they are records nothing.
  fire(window, u.angle, 'change');
  assert.equal(C.state.undoStack.length, before + 1);
  await C.undo();
  assert.deepEqual([C.normalizeShapeRotation(a.rotation), b.rotation], [0, 10]);
  assert.equal(u.angle.value, '0');
  await C.redo();
  assert.deepEqual([a.rotation, b.rotation], [40, 40]);
}));

test('Angle while typing: the shapes take each value, their drawing follows once a frame with the latest', () => withPage(async (app) => {
  const { C, window } = app;
  const shapes = [C.createFinalizedShape(10, 10, 80, 40, 'rect'), C.createFinalizedShape(200, 10, 80, 40, 'oval'),
    C.createFinalizedShape(400, 10, 80, 40, 'rect', '#ffffff', 'transparent', 0, 0, null, { rotation: 5, title: 'T', showTitle: true })];
  shapes.forEach((s, i) => C.selectItem(s, i > 0));
  C.showShapeSettings();
  const u = C._shapeSettings.ui();
  const frames = [];
  window.requestAnimationFrame = (fn) => { frames.push(fn); return frames.length; };
  window.cancelAnimationFrame = () => {};
  fire(window, u.angle, 'focus');
  setValue(window, u.angle, 20);
  setValue(window, u.angle, 30);
  assert.deepEqual(shapes.map((s) => s.rotation), [30, 30, 30]);
  assert.deepEqual(shapes.map((s) => s.el.style.transform), ['', '', 'rotate(5deg)'], 'not drawn before the frame');
  assert.equal(frames.length, 1, 'one frame asked for both inputs');

  // Later frames of a turn write the wrappers' transforms and nothing else.
  frames.shift()();
  assert.deepEqual(shapes.map((s) => s.el.style.transform), Array(3).fill('rotate(30deg)'));
  const seen = [];
  const watcher = new window.MutationObserver((list) => list.forEach((m) => seen.push([m.target, m.attributeName])));
  watcher.observe(C.dom.fileLayer, { subtree: true, attributes: true, childList: true });
  for (const angle of [40, 50]) {
    setValue(window, u.angle, angle);
    frames.shift()();
  }
  await Promise.resolve();
  watcher.disconnect();
  assert.deepEqual(seen.map(([el, name]) => [shapes.findIndex((s) => s.el === el), el.className, name]),
    [0, 1, 2, 0, 1, 2].map((i) => [i, shapes[i].el.className, 'style']));
  assert.equal(shapes[2].el.querySelector('.shape-title-label').style.transform, '');

  // The committed change draws at once without waiting for a frame, and is one record.
  setValue(window, u.angle, 60);
  fire(window, u.angle, 'change');
  assert.deepEqual(shapes.map((s) => s.el.style.transform), Array(3).fill('rotate(60deg)'));
  assert.deepEqual(plain(C.state.undoStack.at(-1)).items.map((m) => [m.oldRotation, m.newRotation]), [[0, 60], [0, 60], [5, 60]]);
}));

test('sections: "+ Section" twice gives 50, 50 then 33; removing one of two leaves none', () => withPage(async (app) => {
  const { C, window } = app;
  const s = C.createFinalizedShape(10, 10, 100, 90, 'nineslice');
  const plainRect = C.createFinalizedShape(200, 10, 100, 90, 'rect');
  C.selectItem(plainRect, false);
  C.showShapeSettings();
  const u = C._shapeSettings.ui();
  assert.equal(u.sections.hidden, true);
  C.selectItem(s, false);
  C._shapeSettings.tick();
  assert.equal(u.sections.hidden, false);
  const heights = () => [...u.rows.querySelectorAll('.ss-sec-height')].map((i) => i.value);
  const labels = () => [...u.rows.querySelectorAll('.ss-sec-label')].map((i) => i.textContent);
  u.addSection.click();
  assert.deepEqual(heights(), ['50', '50']);
  assert.deepEqual(plain(s.nsSections), [{ height: 50, fillColor: 'transparent' }, { height: 50, fillColor: 'transparent' }]);
  u.addSection.click();
  assert.deepEqual(heights(), ['50', '50', '33']);
  assert.deepEqual(labels(), ['Sec 1', 'Sec 2', 'Sec 3']);
  assert.equal(u.addSection.hidden, true);
  assert.equal(u.rows.children[0].querySelector('.ss-sec-remove'), null, 'the first row has no remove button');

  // A colour picked on a row and the divider colour reach the shape and its drawing.
  const second = u.rows.children[1];
  setValue(window, second.querySelector('.ss-sec-color'), '#00ff00');
  setValue(window, u.divColor, '#ff00ff');
  assert.equal(u.divOn.checked, true);
  assert.deepEqual([s.nsSections[1].fillColor, s.nsDividerShow, s.nsDividerColor], ['#00ff00', true, '#ff00ff']);
  assert.equal(s.shapeEl.querySelectorAll('.ns-divider-line').length, 2);
  assert.equal(s.shapeEl.querySelectorAll('.ns-section-overlay').length, 1);

  u.rows.children[2].querySelector('.ss-sec-remove').click();
  assert.deepEqual(labels(), ['Sec 1', 'Sec 2']);
  assert.equal(u.addSection.hidden, false);
  u.rows.children[1].querySelector('.ss-sec-remove').click();
  assert.equal(u.rows.children.length, 0);
  assert.equal(s.nsSections, null);
  assert.equal(s.shapeEl.querySelectorAll('.ns-section-overlay, .ns-divider-line').length, 0);
}));

test('title label, placement away from the pointer, and the inspector', () => withPage(async (app) => {
  const { C, window, document } = app;
  const s = C.createFinalizedShape(10, 10, 100, 90, 'rect');
  C.selectItem(s, false);
  C.showShapeSettings();
  const u = C._shapeSettings.ui();
  const label = () => s.el.querySelector('.shape-title-label');
  setValue(window, u.titleInput, 'Hello');
  assert.equal(s.title, 'Hello');
  assert.equal(label(), null, 'not shown while Show is off');
  setChecked(window, u.showTitle, true);
  assert.deepEqual([label().textContent, label().hidden], ['Hello', false]);
  setValue(window, u.titleInput, '');
  assert.equal(label().hidden, true, 'an empty title hides it');
  C.hideShapeSettings();

  // Nothing selected: a corner on the side away from the pointer.
  C.deselectAll();
  const container = C.dom.container;
  container.getBoundingClientRect = () => ({ left: 0, top: 0, right: 1000, bottom: 700, width: 1000, height: 700 });
  Object.defineProperty(container, 'clientWidth', { configurable: true, value: 1000 });
  window.document.dispatchEvent(new window.MouseEvent('mousemove', { clientX: 900, clientY: 300 }));
  assert.equal(C.state.lastMouseX, 900);
  C.showShapeSettings();
  assert.equal(u.win.style.left, '8px');
  C.hideShapeSettings();
  window.document.dispatchEvent(new window.MouseEvent('mousemove', { clientX: 100, clientY: 300 }));
  C.showShapeSettings();
  assert.equal(u.win.style.left, `${1000 - 260 - 8}px`);
  C.hideShapeSettings();

  // The inspector edits the one shape; an angle change there is one record.
  C.selectItem(s, false);
  C.showInfoWindow();
  const body = document.querySelector('.info-window .iw-body');
  const angle = body.querySelector('.iw-shape-angle');
  assert.ok(angle, 'the shape inspector is shown');
  const count = C.state.undoStack.length;
  fire(window, angle, 'focus');
  setValue(window, angle, 90, 'change');
  assert.equal(s.rotation, 90);
  assert.equal(C.state.undoStack.length, count + 1);
  const round = body.querySelector('.iw-shape-round');
  setValue(window, round, 14);
  assert.deepEqual([s.roundingEnabled, s.borderRadius, s.shapeEl.style.borderRadius], [true, 14, '14px']);
  C.hideInfoWindow();

  // A nine-slice shape's inspector edits its sections too.
  const ns = C.createFinalizedShape(300, 10, 100, 90, 'nineslice');
  C.selectItem(ns, false);
  C.showInfoWindow();
  const nsBody = document.querySelector('.info-window .iw-body');
  nsBody.querySelector('.iw-ns-add').click();
  nsBody.querySelector('.iw-ns-add').click();
  assert.deepEqual(JSON.parse(JSON.stringify(ns.nsSections)).map((x) => x.height), [50, 50, 33]);
  assert.equal(nsBody.querySelector('.iw-ns-add').hidden, true);
  const colour = nsBody.querySelectorAll('.iw-ns-color')[1];
  setValue(window, colour, '#00ff00');
  assert.equal(ns.nsSections[1].fillColor, '#00ff00');
  assert.equal(ns.shapeEl.querySelectorAll('.ns-section-overlay').length, 1);
  nsBody.querySelectorAll('.iw-ns-remove')[1].click();
  nsBody.querySelectorAll('.iw-ns-remove')[0].click();
  assert.equal(ns.nsSections, null);
  C.hideInfoWindow();
}));
