'use strict';
// The 2-D CAD box: its pure helpers (rectangles, copies, paper boxes, the lesson tool of a
// record, profiles), its saved form (after the page keys, unknown keys and undrawable objects
// kept, an unknown paper read as ANSI B), its object records replayed in place, and the Rect
// tool drawing one `cad2dAddObject` while the box is engaged.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { withPage, plain, pointer, key, layOut } = require('../page-fixtures.js');

test('pure helpers: makeRect, cloneObject, toCssBox, lesson tools, profiles', () => withPage(async ({ C }) => {
  const r = C.cad2dTools.makeRect({ x: 10, y: 20 }, { x: 40, y: 60 }, { id: 'r1', layerId: 'L', fill: '#fff', stroke: '#000' });
  assert.deepEqual(plain(r), { id: 'r1', kind: 'rect', layerId: 'L', x: 10, y: 20, w: 30, h: 40, fill: '#fff', stroke: '#000' });
  const flipped = C.cad2dTools.makeRect({ x: 40, y: 60 }, { x: 10, y: 20 });
  assert.deepEqual([flipped.x, flipped.y, flipped.w, flipped.h], [10, 20, 30, 40]);

  const src = { id: 'p', kind: 'polyline', points: [{ x: 1, y: 2 }], graphNodeId: 'n7' };
  const copy = C.cad2dTools.cloneObject(src);
  assert.equal(copy.graphNodeId, 'n7');
  copy.points[0].x = 99;
  assert.equal(src.points[0].x, 1, 'a deep copy');

  assert.deepEqual(plain(C.paperSizes.toCssBox('ansi_b', { w: 0, h: 50, minW: 320, minH: 240 })), { w: 1632, h: 1106 });
  assert.deepEqual(plain(C.paperSizes.toCssBox('nope', { w: 0, h: 50 })), { w: 1632, h: 1106 }, 'unknown paper is ANSI B');
  assert.deepEqual(plain(C.paperSizes.toCssBox('iso_a4', { w: 10, h: 10, minW: 2000, minH: 0 })), { w: 2000, h: 804 });
  assert.equal(C.paperSizes.DEFAULT_ID, 'ansi_b');
  assert.deepEqual(plain(C.paperSizes.LIST.map((p) => p.id)), ['ansi_a', 'ansi_b', 'ansi_c', 'ansi_d', 'iso_a4', 'iso_a3', 'iso_a2', 'iso_a1']);
  assert.equal(C.paperSizes.LIST[0].label, 'ANSI A (11 x 8.5 in)');
  assert.equal(C.paperSizes.LIST[7].label, 'ISO A1 (841 x 594 mm)');
  assert.deepEqual(plain(Object.keys(C.paperSizes.byGroup())), ['ansi', 'iso']);

  const tool = C.cad2d.toolForLessonUndoRecord;
  const add = (object) => ({ type: 'cad2dAddObject', itemId: 'c', object });
  const cases = [
    [add({ kind: 'polyline', role: 'wall' }), 'wall'], [add({ kind: 'polyline' }), 'polyline'],
    [add({ kind: 'rect' }), 'rect'], [add({ kind: 'dim' }), 'dimension'], [add({ kind: 'fpOpening' }), 'fpOpening'],
    [add({ kind: 'blob' }), null], [{ type: 'cad2dDeleteObjects', objects: [] }, 'eraser'],
    [{ type: 'cad2dEditObjects' }, null], [null, null],
  ];
  cases.forEach(([rec, want]) => assert.equal(tool(rec), want, JSON.stringify(rec)));

  assert.deepEqual(plain(C.cad2dProfiles.optsFor('physics')), { profile: 'physics', stage: 'sandbox', physics: { gravity: 400 } });
  assert.equal(C.cad2dProfiles.optsFor('airflow').fluid.mode, 'plan');
  assert.deepEqual(plain(C.cad2dProfiles.optsFor('motion').physics), { gravity: 0, bounds: true });
  assert.deepEqual(plain(C.cad2dProfiles.optsFor('nope')), {});
  assert.equal(C.getCad2dInspectorDockPref(), 'right');
  C.setCad2dInspectorDockPref('left');
  assert.equal(C.getCad2dInspectorDockPref(), 'left');
}));

test('sizes: the default box fills the view with floors, spawns stay inside it', () => withPage(async ({ C }) => {
  C.pageCamera.get = () => ({ zoom: 1, cx: 700, cy: 450, vw: 1400, vh: 900 });
  assert.deepEqual(plain(C.cad2d.defaultBoxSize(true)), { w: 1320, h: 820 });
  C.pageCamera.get = () => ({ zoom: 1, cx: 400, cy: 300, vw: 800, vh: 600 });
  assert.deepEqual(plain(C.cad2d.defaultBoxSize(true)), { w: 1070, h: 662 });
  assert.deepEqual(plain(C.cad2d.defaultBoxSize(false)), { w: 800, h: 662 });
  assert.deepEqual(plain(C.cad2d.centeredSpawnPos(400, 200)), { x: 200, y: 200 });
  const fill = C.cad2d.pageFillSpawn({ paperSize: 'ansi_b', belowY: 100 });
  assert.ok(fill.y >= 120 && fill.y + fill.h <= 600 - 39, JSON.stringify(fill));
  const aspect = (fill.w - C.cad2d.PANE_W) / (fill.h - C.cad2d.TOOLBAR_H);
  assert.ok(Math.abs(aspect - 17 / 11) < 0.02, String(aspect));
}));

test('saved after the page keys, reloaded equal; unknown keys, kinds and bad geometry kept', () => withPage(async (app) => {
  const { C } = app;
  const item = C.createCadBox(10, 20, 1070, 662, C.cad2dProfiles.optsFor('draft'));
  C.cad2d.addObject(item, C.cad2dTools.makeRect({ x: 0, y: 0 }, { x: 30, y: 40 }, { id: 'r1' }));
  await C.savePage(1);
  const page = app.readPage(1);
  const entry = page.items.find((e) => e.id === item.id);
  assert.deepEqual(Object.keys(entry), ['id', 'type', 'x', 'y', 'w', 'h', 'paperSize', 'titleBlock', 'profile', 'layers',
    'activeLayerId', 'objects', 'view', 'grid', 'stage', 'physics', 'fluid', 'inspectorDock']);
  assert.deepEqual(entry.inspectorDock, { side: 'right', w: 270 });
  assert.equal(entry.titleBlock.enabled, true);
  assert.equal(entry.titleBlock.frame, true);

  entry.objects.push({ id: 'u1', kind: 'spline', knots: [1, 2] }, { id: 'bad', kind: 'rect', x: null, y: 0, w: 1, h: 1 });
  entry.futureKnob = { v: 2 };
  fs.writeFileSync(app.pageFile(1), JSON.stringify(page));
  await C.loadPage(1);
  const back = C.findItemById(item.id);
  assert.equal(back.el.querySelectorAll('.cad2d-obj').length, 1, 'only the finite rect is drawn');
  assert.ok(back.el.querySelector('.cad2d-frame') && back.el.querySelector('.cad2d-title-block'));
  await C.savePage(1);
  const again = app.readPage(1).items.find((e) => e.id === item.id);
  assert.deepEqual(again, entry, 'reloaded and saved equal');

  const odd = JSON.parse(JSON.stringify(again));
  odd.paperSize = 'letter-ish';
  odd.id = 'cad2d_odd';
  fs.writeFileSync(app.pageFile(1), JSON.stringify({ ...app.readPage(1), items: [odd] }));
  await C.loadPage(1);
  assert.equal(C.findItemById('cad2d_odd').state.paperSize, 'ansi_b');
}));

test('object records: add, delete and edit each undo and redo in place', () => withPage(async ({ C }) => {
  const item = C.createCadBox(0, 0, 1070, 662, {});
  const a = C.cad2d.addObject(item, C.cad2dTools.makeRect({ x: 0, y: 0 }, { x: 10, y: 10 }, { id: 'a' }));
  C.cad2d.addObject(item, { id: 'b', kind: 'circle', cx: 50, cy: 50, r: 5 });
  C.cad2d.editObjects(item, [C.cad2dTools.moved(a, 5, 0)]);
  C.cad2d.deleteObjects(item, ['a']);
  const types = plain(C.state.undoStack.map((r) => r.type));
  assert.deepEqual(types, ['create', 'cad2dAddObject', 'cad2dAddObject', 'cad2dEditObjects', 'cad2dDeleteObjects']);
  assert.ok(C.state.undoStack.slice(1).every((r) => r.itemId === item.id));
  const snap = () => plain(item.state.objects).map((o) => `${o.id}:${o.x === undefined ? o.cx : o.x}`);
  assert.deepEqual(snap(), ['b:50']);
  await C.handleEditCommand('undo');
  await C.whenHistoryIdle();
  assert.deepEqual(snap(), ['a:5', 'b:50'], 'deleted object back at its place');
  await C.handleEditCommand('undo');
  await C.whenHistoryIdle();
  assert.deepEqual(snap(), ['a:0', 'b:50']);
  await C.handleEditCommand('undo');
  await C.whenHistoryIdle();
  assert.deepEqual(snap(), ['a:0']);
  await C.handleEditCommand('redo');
  await C.handleEditCommand('redo');
  await C.handleEditCommand('redo');
  await C.whenHistoryIdle();
  assert.deepEqual(snap(), ['b:50']);
  assert.equal(C.findItemById(item.id), item, 'replayed in place');
}));

test('engaged, the Rect tool draws one rectangle; Delete removes the selection', () => withPage(async (app) => {
  const { C, window } = app;
  const item = C.createCadBox(0, 0, 1070, 662, C.cad2dProfiles.optsFor('draft'));
  layOut(app);
  C.selectItem(item, false);
  C.setActiveDuzurIzu(item.el);
  const canvas = item.el.querySelector('.cad2d-canvas');
  item.el.querySelector('.cad2d-tool-rect').click();
  assert.ok(item.el.querySelector('.cad2d-tool-rect').classList.contains('active'));
  const vw = C.cad2d.viewOf(item);
  const at = (x, y) => [vw.w / 2 + (x - vw.cx) * vw.zoom, vw.h / 2 + (y - vw.cy) * vw.zoom];
  const depth = C.state.undoStack.length;
  pointer(window, canvas, 'pointerdown', ...at(0, 0));
  pointer(window, window.document, 'pointermove', ...at(20, 10));
  pointer(window, window.document, 'pointerup', ...at(40, 30));
  assert.equal(C.state.undoStack.length, depth + 1);
  assert.equal(C.state.undoStack[depth].type, 'cad2dAddObject');
  const rect = item.state.objects[0];
  assert.deepEqual([rect.kind, rect.x, rect.y, rect.w, rect.h], ['rect', 0, 0, 40, 30], 'snapped to the 10 mm grid');

  item.el.querySelector('.cad2d-tool-select').click();
  pointer(window, canvas, 'pointerdown', ...at(0, 15));
  pointer(window, window.document, 'pointerup', ...at(0, 15));
  assert.deepEqual(plain(C.cad2d.selection(item)), [rect.id]);
  key(window, 'Delete');
  assert.deepEqual(plain(item.state.objects), []);
  assert.equal(C.state.undoStack[C.state.undoStack.length - 1].type, 'cad2dDeleteObjects');
}));
