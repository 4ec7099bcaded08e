'use strict';
// Template lessons: the read-outs of the built-in lessons against the real engine in node,
// the number format, and on the real page the first-drop rule, the text card, the divider's
// sliders through the box's edit path, one re-simulation for quick edits, stale results
// dropped and a group whose parts are gone.

const test = require('node:test');
const assert = require('node:assert/strict');
require('../../../renderer/circuits/schematic-model.js');
require('../../../renderer/circuits/schematic-spice.js');
require('../../../renderer/circuits/schematic-sim.js');
require('../../../renderer/circuits/schematic-sim-results.js');
const T = require('../../../renderer/circuits/schematic-templates.js');
const L = require('../../../renderer/circuits/schematic-template-lessons.js');
const { realEngineLoader } = require('../spice-fixtures');
const { withPage, withStorage } = require('../page-fixtures.js');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function dropped(id, edit) {
  const item = { id: 'sch1', scene: { components: [], wires: [], labels: [], sheets: [] } };
  const spec = T.BUILTINS.find((b) => b.id === id);
  const r = T.applyTemplateToItem(item, spec, { offsetX: 200, offsetY: 100 });
  if (edit) edit(item.scene.components);
  return { item, group: r.components[0].lessonGroupId, sim: spec.lesson.sim };
}

test('the built-in lessons read their circuits through the real engine', async () => {
  const engineLoader = realEngineLoader();
  const cases = [
    ['builtin/led-resistor', null, (r) => assert.equal(r.text, '13 mA')],
    ['builtin/opamp-non-inverting', null, (r) => assert.deepEqual([r.text, r.text2, r.supply], ['IN  0.2 V', 'OUT  2.2 V', 12])],
    ['builtin/voltage-divider', null, (r) => assert.equal(r.text, '2.5 V of 5 V')],
    ['builtin/voltage-divider', (cs) => { cs.find((c) => c.templateRef === 'R2').value = '15K'; }, (r) => assert.equal(r.text, '3 V of 5 V')],
    ['builtin/common-emitter-amp', null, (r) => {
      assert.match(r.text, / p-p$/);
      assert.ok(r.value > 0.05 && r.value < 2, `${r.value} V swing, amplified from 40 mV`);
    }],
    ['builtin/rc-lowpass', null, (r) => assert.equal(r.text, '5 V p-p')],
  ];
  for (const [id, edit, check] of cases) {
    const d = dropped(id, edit);
    check(await L.runLessonSim(d.item, d.group, d.sim, { engineLoader }));
  }
  const gone = dropped('builtin/voltage-divider');
  await assert.rejects(L.runLessonSim(gone.item, 'lg_none', gone.sim, { engineLoader }));
  const noHost = dropped('builtin/opamp-non-inverting', (cs) => { cs.splice(cs.findIndex((c) => c.templateRef === 'U1'), 1); });
  await assert.rejects(L.runLessonSim(noHost.item, noHost.group, noHost.sim, { engineLoader }), /missing/);
});

test('formatMeasure, bars and the wave', () => {
  for (const [v, unit, text] of [[12.97, 'mA', '13 mA'], [2.1998, 'V', '2.2 V'], [0.2, 'V', '0.2 V'], [123.4, 'V', '123 V'],
    [-1.5, 'V', '-1.5 V'], [0.01234, 'V', '0.012 V'], [10, 'mA', '10 mA'], [null, 'V', '—'], [NaN, 'V', '—']]) {
    assert.equal(L.formatMeasure(v, unit), text, String(v));
  }
  assert.deepEqual([L.barFill(2.5, 5), L.barFill(0.01, 12), L.barFill(-1, 5), L.barFill(9, 5)], [50, 4, 0, 100]);
  const pts = L.wavePoints(Array.from({ length: 1000 }, (_, i) => Math.sin(i / 50))).split(' ');
  assert.equal(pts.length, 168, 'every 6th sample and the last');
  assert.equal(L.wavePoints([2, 2]), '4,36 236,36', 'a flat trace sits in the middle');
});

// The page with the real engine behind C.eecircuit, counting runs.
function realEngineOn(C) {
  const loader = realEngineLoader();
  const counter = { runs: 0 };
  C.eecircuit = Object.assign({}, C.eecircuit, { load: () => { counter.runs += 1; return loader(); }, loaded: () => true });
  return counter;
}

async function until(fn, what, ms = 20000) {
  const end = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(20);
  }
}

test('the first drop opens the live panel; sliders edit through the box; a second drop opens nothing', () => withPage(async ({ C, window }) => {
  realEngineOn(C);
  const doc = window.document;
  const box = C.createSchematicBox(20, 20, 900, 700, {});
  const tpl = C.schematicTemplates;
  const M = C.schematicBoxModules.templates;
  const locate = () => ({ left: 100, top: 100, right: 200, bottom: 300, visible: true });
  const res = M.applyAtCentre(box, tpl.byId('builtin/voltage-divider'));
  assert.equal(res.components.length, 4);
  assert.ok(C.schematicTemplateLessons.hasSeen('builtin/voltage-divider'));
  const panel = () => doc.querySelector('.sch-lesson-panel');
  assert.ok(panel(), 'the live panel is open');
  await until(() => panel().dataset.reading === '2.5 V of 5 V', 'the first reading');

  const r2 = box.scene.components.find((c) => c.templateRef === 'R2');
  const slider = panel().querySelector('.sch-lesson-slider[data-ref="R2"] input');
  assert.equal(slider.value, '0', 'the thumb starts at 10k');
  const depth = C.state.undoStack.length;
  slider.dispatchEvent(new window.Event('pointerdown'));
  slider.value = '500';
  slider.dispatchEvent(new window.Event('input'));
  assert.equal(box.scene.components.find((c) => c.id === r2.id).value, '15K');
  assert.equal(C.state.undoStack.length, depth, 'moving is live');
  slider.dispatchEvent(new window.Event('change'));
  assert.equal(C.state.undoStack.length, depth + 1, 'releasing is one record');
  await until(() => panel().dataset.reading === '3 V of 5 V', 'the reading after the slider');
  await C.undo();
  assert.equal(box.scene.components.find((c) => c.id === r2.id).value, '10k');
  await until(() => panel().dataset.reading === '2.5 V of 5 V', 'the reading after undo');

  panel().querySelector('.sch-lesson-got').click();
  assert.equal(panel(), null);
  M.applyAtCentre(box, tpl.byId('builtin/voltage-divider'));
  assert.equal(panel(), null, 'a second drop opens nothing by itself');
  const again = C.schematicTemplateLessons.openLesson('builtin/voltage-divider', Object.assign(M.lessonOptions(box, null), { locate }));
  assert.equal(again.kind, 'panel', 'openLesson still opens it');
  C.schematicTemplateLessons.close();
}, withStorage));

test('a lesson without a simulation opens the text card', () => withPage(async ({ C, window }) => {
  const spec = { id: 'user/custom/blink', name: 'Blink', scene: { components: [{ ref: 'D1', kind: 'diode', x: 0, y: 0, refdes: 'D7' }] },
    lesson: { what: 'It blinks.', parts: [{ ref: 'D1', text: 'the light' }], tryThis: 'Watch it.' } };
  const opened = C.schematicTemplateLessons.maybeOpenFirstLesson('user/custom/blink', null, {});
  assert.equal(opened, null, 'an unknown id opens nothing');
  const card = C.schematicTemplateLessons.openLesson(spec, {});
  assert.equal(card.kind, 'card');
  const text = card.el.textContent;
  for (const bit of ['Blink', 'It blinks.', 'The parts', 'D7: the light', 'Try this', 'Watch it.', 'Got it']) assert.ok(text.includes(bit), bit);
  card.el.querySelector('.sch-lesson-got').click();
  assert.equal(window.document.querySelector('.sch-lesson-card'), null);
  assert.ok(C.schematicTemplateLessons.hasSeen('user/custom/blink'));
}, withStorage));

test('quick edits simulate once; a closed panel drops its result; parts gone read the failure', () => withPage(async ({ C, window }) => {
  const counter = realEngineOn(C);
  const doc = window.document;
  const box = C.createSchematicBox(20, 20, 900, 700, {});
  const M = C.schematicBoxModules.templates;
  const lessons = C.schematicTemplateLessons;
  const res = M.applyAt(box, C.schematicTemplates.byId('builtin/led-resistor'), 100, 100, { skipAutoLesson: true });
  const group = res.components[0].lessonGroupId;
  const opts = Object.assign(M.lessonOptions(box, group), { locate: () => ({ left: 0, top: 0, right: 10, bottom: 10, visible: true }) });
  lessons.openLesson('builtin/led-resistor', opts);
  const panel = () => doc.querySelector('.sch-lesson-panel');
  await until(() => panel().dataset.reading === '13 mA', 'the LED current');

  const before = counter.runs;
  const r1 = box.scene.components.find((c) => c.templateRef === 'R1');
  box.schematic.editComponent(r1.id, { value: '1k' });
  await sleep(100);
  box.schematic.editComponent(r1.id, { value: '660' });
  await sleep(200);
  assert.equal(counter.runs, before, 'nothing runs before 400 ms');
  await until(() => /^6\.\d+ mA$/.test(panel().dataset.reading), 'the reading after the edits');
  assert.equal(counter.runs, before + 1, 'one run for two quick edits');

  box.schematic.editComponent(r1.id, { value: '330' });
  await sleep(450);
  lessons.closeForItem(box.id);
  await sleep(300);
  assert.equal(panel(), null, 'the result after the close paints nothing');

  lessons.openLesson('builtin/led-resistor', opts);
  await until(() => panel().dataset.reading === '13 mA', 'open again');
  box.schematic.deleteIds(box.scene.components.filter((c) => c.lessonGroupId === group).map((c) => c.id));
  lessons.scheduleGroupSim(M.itemDataOf(box), group);
  await until(() => panel().dataset.reading === 'Could not update this circuit', 'the failure line');
  assert.equal(panel().querySelector('.sch-lesson-error').hidden, false);
  lessons.close();
}, withStorage));
