'use strict';
// The schematic box on the real page: placing, wiring, labelling, probing, editing a value and
// deleting are each one history record carrying the box's id, undone and redone in place; the
// saved entry keeps its keys in order (unknown keys too) and reloads to an equal scene; the
// sizes and lesson helpers; the capture box keeps its picture in a side file.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage, plain } = require('../page-fixtures.js');

const undo = (C) => C.undo();
const redo = (C) => C.redo();
const settle = () => new Promise((r) => setTimeout(r, 0));

test('edits: each one record with the box id, undone and redone', () => withPage(async ({ C }) => {
  const box = C.createSchematicBox(20, 20, 900, 700, {});
  assert.equal(box.type, 'schematic');
  assert.deepEqual(plain(C.state.undoStack.map((r) => r.type)), ['create']);
  const S = box.schematic;
  const snap = () => JSON.stringify(box.scene);

  const steps = [
    ['place', 'schematicAddComponent', () => S.placeComponent('resistor', 101, 99)],
    ['place again', 'schematicAddComponent', () => S.placeComponent('resistor', 201, 99)],
    ['wire', 'schematicAddWire', () => S.addWire([{ x: 120, y: 100, anchor: { componentId: box.scene.components[0].id, pinName: '2' } },
      { x: 180, y: 100, anchor: { componentId: box.scene.components[1].id, pinName: '1' } }])],
    ['label', 'schematicAddLabel', () => S.addLabel('wire', 'MID', { wireId: box.scene.wires[0].id, t01: 0.5 })],
    ['probe', 'schematicProbeEdit', () => S.addProbe({ kind: 'net', netId: S.computeNets().netByWireId[box.scene.wires[0].id] })],
    ['value', 'schematicSceneEdit', () => S.editComponent(box.scene.components[0].id, { value: '10k' })],
    ['move', 'schematicSceneEdit', () => S.editComponent(box.scene.components[1].id, { x: 300, y: 100 })],
    ['delete', 'schematicDeleteComponents', () => S.deleteIds([box.scene.components[0].id])],
  ];
  for (const [what, type, act] of steps) {
    const before = snap();
    const probesBefore = JSON.stringify(box.state.probes);
    assert.ok(act(), what);
    const after = snap();
    const probesAfter = JSON.stringify(box.state.probes);
    const top = C.state.undoStack[C.state.undoStack.length - 1];
    assert.equal(top.type, type, what);
    assert.equal(top.itemId, box.id, what);
    await undo(C);
    assert.equal(snap(), before, `${what} undone`);
    assert.equal(JSON.stringify(box.state.probes), probesBefore, `${what} probes undone`);
    await redo(C);
    assert.equal(snap(), after, `${what} redone`);
    assert.equal(JSON.stringify(box.state.probes), probesAfter, `${what} probes redone`);
  }
  // designators, grid, the moved part's wire end followed it, the deleted part's anchor let go
  assert.deepEqual(plain(box.scene.components.map((c) => [c.refdes, c.x, c.y])), [['R2', 300, 100]]);
  const w = box.scene.wires[0];
  assert.deepEqual([w.vertices[1].x, w.vertices[1].y], [280, 100]);
  assert.equal(w.vertices[0].anchor, null);
  assert.equal(S.placeComponent('resistor', 0, 0).refdes, 'R1', 'the freed designator is reused');
  assert.equal(S.placeComponent('ground', 0, 0).refdes, '#PWR01');
  assert.equal(S.placeComponent('transformer', 0, 0), null);
  assert.equal(S.addProbe({ kind: 'net' }), null);
  // the SVG shows parts, wires and labels as text
  const svgText = box.el.querySelector('.sch-svg').textContent;
  assert.ok(svgText.includes('R2') && svgText.includes('MID'));
}));

test('saved entry: keys in order, unknown keys kept, reload gives an equal scene', () => withPage(async (app) => {
  const { C } = app;
  const box = C.createSchematicBox(20, 20, 900, 700, { paperSize: 'iso_a3', titleBlock: { enabled: true, title: '<b>Amp</b>' } });
  const S = box.schematic;
  const vcc = S.placeComponent('vcc', 100, 40);
  const r1 = S.placeComponent('resistor', 100, 80, { rotation: 90 });
  S.addWire([{ x: 100, y: 40, anchor: { componentId: vcc.id, pinName: '1' } }, { x: 100, y: 60, anchor: { componentId: r1.id, pinName: '1' } }]);
  S.addLabel('floating', 'VIN', null, { x: 100, y: 50 });
  await C.savePage(1);
  const page = app.readPage(1);
  const entry = page.items.find((e) => e.id === box.id);
  assert.deepEqual(Object.keys(entry).slice(6), ['paperSize', 'titleBlock', 'scene', 'probes', 'netsCrossSheet', 'includeAnalysis', 'simState', 'bomLayoutDefault', 'inspectorDock'].filter((k) => k in entry));
  assert.equal(entry.paperSize, 'iso_a3');
  const saved = plain(box.scene);
  entry.futureKey = { v: 1 };
  entry.scene.components.push({ id: 'bad', kind: 'flux-capacitor' });
  fs.writeFileSync(app.pageFile(1), JSON.stringify(page));
  await C.loadPage(1);
  const back = C.findItemById(box.id);
  assert.deepEqual(plain(back.scene), saved);
  assert.equal(back.el.querySelector('.sch-tb-title').textContent, '<b>Amp</b>', 'page text reaches the DOM as text');
  assert.equal(back.el.querySelector('.sch-tb-title b'), null);
  await C.savePage(1);
  assert.deepEqual(app.readPage(1).items.find((e) => e.id === box.id).futureKey, { v: 1 });
}));

test('sizes, dock preference, lesson helpers, sections and the capture box', () => withPage(async (app) => {
  const { C, window } = app;
  const d = C.schematic.defaultBoxSize(true);
  assert.ok(d.w >= 1070 && d.h >= 662);
  assert.ok(C.schematic.defaultBoxSize(false).w >= 800);
  const spawn = C.schematic.pageFillSpawn({});
  assert.ok(Math.abs((spawn.h - 32) / spawn.w - 11 / 17) < 0.01, 'ANSI B aspect');
  assert.equal(C.getSchematicInspectorDockPref(), 'right');
  C.setSchematicInspectorDockPref('left');
  assert.equal(C.getSchematicInspectorDockPref(), 'left');
  C.setSchematicInspectorDockPref('sideways');
  assert.equal(C.getSchematicInspectorDockPref(), 'left');
  const tool = C.schematic.toolForLessonUndoRecord;
  assert.deepEqual(plain([tool({ type: 'schematicAddComponent', component: { kind: 'npn' } }), tool({ type: 'schematicAddWire' }),
    tool({ type: 'schematicAddLabel' }), tool({ type: 'schematicMixedDelete' }), tool({ type: 'create' })]),
  ['place-npn', 'wire', 'place-label', 'eraser', null]);
  assert.deepEqual(plain(C.schematicSections.map((s) => s.id)), ['part', 'probes', 'simulation']);

  const box = C.createSchematicBox(0, 0, 900, 700, {});
  const end = box.previewToolChoice('wire');
  assert.ok(box.el.querySelector('button[data-tool="wire"]').classList.contains('sch-preview'));
  end();
  assert.equal(box.el.querySelector('.sch-preview'), null);
  box._applySceneSnapshot({ components: [{ id: 'c1', kind: 'diode', x: 0, y: 0, rotation: 0 }], wires: [], labels: [] });
  assert.deepEqual(plain(box.scene.components.map((c) => c.id)), ['c1']);

  // Model choice in the Part section: the npn lists built-ins only of its own kind.
  const q = box.schematic.placeComponent('npn', 50, 50);
  box.schematic.select(q.id);
  const body = window.document.createElement('div');
  C.schematicSections[0].build(box, body);
  const options = Array.from(body.querySelectorAll('.sch-model-select option')).map((o) => o.value);
  assert.deepEqual(plain(options), ['', 'Q2N3904', 'Q2N2222', 'QBC547']);

  const cap = C.createCaptureBox(10, 10, 400, 300, {});
  const png = 'data:image/png;base64,iVBORw0KGgo=';
  assert.equal(cap.setImage('javascript:alert(1)'), false);
  assert.equal(cap.setImage(png), true);
  await C.savePage(1);
  const entry = app.readPage(1).items.find((e) => e.id === cap.id);
  assert.equal(entry.image, `capture_${cap.id}.png`);
  assert.equal(fs.readFileSync(path.join(path.dirname(app.pageFile(1)), entry.image), 'base64'), 'iVBORw0KGgo=');
  await undo(C);
  assert.equal(cap.imageData, '');
  await redo(C);
  assert.equal(cap.imageData, png);
  await settle();
}));

test('bound pins from signal and supply wires; a library dropped on the engaged box', () => withPage(async (app) => {
  const { C, window } = app;
  const box = C.createSchematicBox(20, 20, 900, 700, {});
  const r = box.schematic.placeComponent('resistor', 100, 100);
  const source = (type, x) => {
    if (!C.itemTypes[type]) C.registerItemType(type, { deserialize: () => null });
    const el = C.createSelectableWrapper(x, 800, 60, 40);
    C.dom.fileLayer.appendChild(el);
    return C.registerSelectable(el, type, {});
  };
  const sig = source('signal', 0);
  const psu = source('dcpower', 100);
  const other = source('note2', 200);
  C.addConnection(sig.id, box.id, null, { pinTarget: { componentId: r.id, pinName: '1' } });
  C.addConnection(psu.id, box.id, null, { pinTarget: { componentId: r.id, pinName: '2' } });
  C.addConnection(other.id, box.id, null, { pinTarget: { componentId: r.id, pinName: '2' } });
  C.addConnection(sig.id, psu.id, null, { pinTarget: { componentId: r.id, pinName: '2' } });
  assert.deepEqual(plain(box.schematic.collectBoundPins().map((b) => [b.sourceType, b.componentId, b.pinName])),
    [['signal', r.id, '1'], ['dcpower', r.id, '2']]);

  const imported = [];
  C.schematicPartsLibrary = { importDroppedLibFile: async (p) => { imported.push(p); return { ok: true, path: p, reason: 'ok' }; } };
  C.selectItem(box, false);
  assert.equal(C.setActiveDuzurIzu(box.el), true);
  await C.importDroppedPaths(['/home/u/models.lib', '/home/u/notes.txt'], null, 10, 10);
  assert.deepEqual(imported, ['/home/u/models.lib']);
  const toasts = Array.from(window.document.querySelectorAll('.toast'), (t) => t.textContent);
  assert.ok(toasts.includes('Imported models.lib into the parts library.'), toasts.join('|'));
  C.clearActiveDuzurIzu('test');
  await C.importDroppedPaths(['/home/u/other.lib'], null, 10, 10);
  assert.deepEqual(imported, ['/home/u/models.lib'], 'not engaged: the page places it as a file');
}));
