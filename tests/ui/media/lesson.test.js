'use strict';
// The lesson box: default captions, which history records become steps, the delay field, the
// target list, recording from real drags (the lesson's own move is left out, undo and redo
// follow), playback that puts the page back and replays the steps and stays one undo away,
// Stop in the middle, the saved form, and the warnings of a lesson that cannot play.
const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, drag, layOut, plain } = require('../page-fixtures.js');

const L = (C) => C._lesson;
// Rows added while recording show at the next frame.
const rows = async (item) => {
  const w = item.el.ownerDocument.defaultView;
  await new Promise((resolve) => w.requestAnimationFrame(() => resolve()));
  return Array.from(item.el.querySelectorAll('.lesson-step'), (r) => r.textContent);
};
const toasts = (document) => Array.from(document.querySelectorAll('.toast'), (t) => t.textContent);
const button = (item, cls) => item.el.querySelector(`.lesson-${cls}`);
const textBox = (C, x, y, html = 'A') => C.createFinalizedTextBox(x, y, 120, 40, html, '#ffffff');

test('default captions and the records a lesson takes', () => withPage(async ({ C }) => {
  const { defaultCaption } = L(C);
  for (const [record, want] of [
    [{ type: 'move' }, 'Move'], [{ type: 'createConnection' }, 'Connect'], [{ type: 'deleteConnections' }, 'Disconnect'],
    [{ type: 'schematicAddWire' }, 'AddWire'], [{ type: 'cad2dFoo' }, 'Foo'], [{ type: 'cad2dAddObject' }, 'CAD add'],
    [{ type: 'schematic' }, 'Schematic'], [{ type: 'cad2d' }, 'CAD'], [{ type: 'llmBatch' }, 'llmBatch'],
    [null, 'action'], [{}, 'action'],
  ]) assert.equal(defaultCaption(record), want, JSON.stringify(record));

  const { isCapturableSchematicUndo, isCapturableLessonUndo } = C.lesson;
  for (const [record, want] of [
    [{ type: 'schematicSheets', itemId: 'schematic_1' }, false],
    [{ type: 'schematicAddWire', itemId: 'schematic_1' }, true],
    [{ type: 'schematicAddWire' }, false],
    [{ type: 'schematicAddWire', itemId: 7 }, false],
    [{ type: 'move', itemId: 'x' }, false],
  ]) assert.equal(isCapturableSchematicUndo(record), want, JSON.stringify(record));
  for (const [record, want] of [
    [{ type: 'move', items: [{ itemId: 'text_1' }] }, true],
    [{ type: 'move', items: [{ itemId: 'lesson_9' }] }, false],
    [{ type: 'resize', itemId: 'text_1' }, true],
    [{ type: 'resize', itemId: 'lesson_9' }, false],
    [{ type: 'llmBatch', records: [{ id: 'a' }, { id: 'lesson_9' }] }, false],
    [{ type: 'schematicEditPinBinding', itemId: 'schematic_1' }, false],
    [{ type: 'pageColour' }, false],
  ]) assert.equal(isCapturableLessonUndo(record, 'lesson_9'), want, JSON.stringify(record));
}));

test('the delay field keeps its range, and bad text keeps the saved value', () => withPage(async ({ C }) => {
  const { clampDelay } = L(C);
  for (const [value, saved, want] of [
    ['50', 900, 200], ['9000', 900, 4000], ['abc', 1300, 1300], ['', 700, 700], ['abc', 'x', 900], ['1250', 900, 1250],
    ['abc', 99999, 4000],
  ]) assert.equal(clampDelay(value, saved), want, `${value} / ${saved}`);
}));

test('the target list: none, one bound at once, several with a blank first, long titles cut', () => withPage(async ({ C }) => {
  const { targetList, NO_BOX, CHOOSE_BOX } = L(C);
  const free = { targetSchematicId: null, targetCad2dId: null };
  assert.deepEqual(plain(targetList([], free)), { entries: [{ value: '', label: NO_BOX }], selected: '', bind: null });
  const sch = { id: 'schematic_1', type: 'schematic', title: 'Power supply of the amplifier board' };
  const cad = { id: 'cad2d_2', type: 'cad2d', title: '' };
  const one = targetList([cad], free);
  assert.equal(one.selected, 'cad2d_2');
  assert.equal(one.bind, cad);
  const two = targetList([sch, cad], free);
  assert.deepEqual(plain(two.entries), [
    { value: '', label: CHOOSE_BOX },
    { value: 'schematic_1', label: 'Schematic: Power supply of the amplifie…' },
    { value: 'cad2d_2', label: 'CAD 2D: cad2d_2' },
  ]);
  assert.equal(two.selected, '');
  const bound = targetList([sch, cad], { targetSchematicId: null, targetCad2dId: 'cad2d_2' });
  assert.equal(bound.selected, 'cad2d_2');
  assert.equal(bound.entries.length, 2);

  // In a real box: two drawing boxes and none bound show the blank entry first, selected.
  for (const [type, title] of [['schematic', 'S'], ['cad2d', 'C']]) {
    const el = C.createSelectableWrapper(0, 0, 50, 50);
    C.dom.fileLayer.appendChild(el);
    C.registerSelectable(el, type, { title });
  }
  const lesson = C.createLessonBox(300, 0, 0, 0, {});
  const select = lesson.el.querySelector('.lesson-target');
  assert.deepEqual(Array.from(select.options, (o) => o.textContent), [CHOOSE_BOX, 'Schematic: S', 'CAD 2D: C']);
  assert.equal(select.selectedIndex, 0);
  assert.deepEqual([lesson.w, lesson.h], [360, 440]);
  assert.deepEqual([C.createLessonBox(0, 0, 100, 100, {}).w, C.itemTypes.lesson.minSize.h], [280, 320]);
}));

test('recording real drags: the text box\'s move is a step, the lesson\'s is not; undo and redo follow', () => withPage(async (app) => {
  const { C, window, document } = app;
  const a = textBox(C, 40, 40);
  const lesson = C.createLessonBox(400, 40, 360, 440, {});
  layOut(app);
  button(lesson, 'record').click();
  assert.equal(button(lesson, 'record').textContent, 'Stop recording');
  assert.ok(button(lesson, 'play').disabled);
  assert.equal(document.querySelector('.teaching-note[data-key="lesson-record"] .teaching-note-title').textContent, 'Lesson');
  assert.equal(lesson.el.querySelector('.lesson-steps').textContent, 'Edits on this page become steps…');
  assert.deepEqual(plain(lesson.state.pageStart.items.map((s) => s.id)), [a.id]);

  drag(window, a.el, 60, 60, 260, 60);
  await C.whenHistoryIdle();
  assert.equal(a.x, 240);
  assert.deepEqual(await rows(lesson), ['1. (Move)']);
  C.deselectAll();
  layOut(app);
  drag(window, lesson.el, 420, 60, 420, 200);
  assert.equal(lesson.y, 180, 'the lesson moved');
  assert.deepEqual(await rows(lesson), ['1. (Move)'], 'its own move is no step');

  lesson.el.querySelector('.lesson-caption-input').value = '  Move it ';
  C.pushUndo({ type: 'resize', itemId: a.id, oldRect: { x: 240, y: 40, w: 120, h: 40 }, newRect: { x: 240, y: 40, w: 200, h: 40 } });
  assert.deepEqual(await rows(lesson), ['1. (Move)', '2. Move it']);
  assert.equal(lesson.el.querySelector('.lesson-caption-input').value, '');
  await C.undo();
  assert.deepEqual(await rows(lesson), ['1. (Move)'], 'undo removes the identical last step');
  await C.undo(); // the lesson's own move: nothing recorded, nothing removed
  assert.deepEqual(await rows(lesson), ['1. (Move)']);
  await C.redo();
  await C.redo();
  assert.deepEqual(await rows(lesson), ['1. (Move)', '2. (Resize)'], 'redo adds it back without its caption');

  C.lesson.stopRecording(lesson); // a click right after a drag goes to the drag, so by hand
  assert.equal(button(lesson, 'record').textContent, 'Record');
  assert.equal(document.querySelector('.teaching-note[data-key="lesson-record"]'), null);
  C.pushUndo({ type: 'resize', itemId: a.id, oldRect: {}, newRect: {} });
  assert.equal(lesson.state.steps.length, 2, 'nothing is recorded once stopped');

  // The saved form: only what is set.
  const entry = C.snapshotItem(lesson);
  assert.deepEqual(Object.keys(entry).filter((k) => ['targetSchematicId', 'targetCad2dId', 'sceneStart', 'pageStart', 'steps', 'stepDelayMs'].includes(k)),
    ['pageStart', 'steps', 'stepDelayMs']);
  assert.equal(entry.steps[0].undo.type, 'move');
  assert.equal(entry.steps[0].mode, 'watch');
}));

test('playback puts the page back, replays each step, and one undo gives back the page before Play', () => withPage(async (app) => {
  const { C, window, document } = app;
  const a = textBox(C, 40, 40);
  const lesson = C.createLessonBox(400, 40, 360, 440, {});
  layOut(app);
  lesson.el.querySelector('.lesson-delay').value = '50';
  C.lesson.startRecording(lesson);
  drag(window, a.el, 60, 60, 260, 60);
  C.lesson.stopRecording(lesson);
  assert.equal(lesson.state.steps.length, 1);

  // Moved elsewhere and a second item added after recording: playback brings back the start.
  a.x = 500;
  a.y = 300;
  textBox(C, 10, 400, 'B');
  const before = C.state.undoStack.length;
  const seen = [];
  const origReplay = C.replayRedo;
  C.replayRedo = async (record) => {
    const item = C.state.selectableItems.find((it) => it.type !== 'lesson' && it.textEl && it.textEl.textContent === 'A');
    seen.push([item.x, item.y, C.state.selectableItems.length]);
    return origReplay(record);
  };
  await C.lesson.play(lesson);
  C.replayRedo = origReplay;
  assert.deepEqual(seen, [[40, 40, 2]], 'the start of the recording, the later item gone');
  const A = C.state.selectableItems.find((it) => it.textEl && it.textEl.textContent === 'A');
  assert.deepEqual([A.x, A.y], [240, 40]);
  assert.equal(lesson.el.querySelector('.lesson-delay').value, '200', 'the clamped delay is stored back');
  assert.equal(lesson.state.stepDelayMs, 200);
  assert.ok(toasts(document).includes('Lesson playback finished.'));
  assert.equal(C.state.isUndoRedoing, false);
  assert.equal(C.state.undoStack.length, before + 1);
  assert.equal(C.peekUndo().type, 'lessonPlayback');
  assert.equal(button(lesson, 'play').disabled, false);
  assert.equal(button(lesson, 'stop').disabled, true);

  await C.undo();
  const texts = () => C.state.selectableItems.filter((it) => it.type !== 'lesson')
    .map((it) => [it.textEl.textContent, it.x, it.y]).sort();
  assert.deepEqual(plain(texts()), [['A', 500, 300], ['B', 10, 400]]);
  await C.redo();
  assert.deepEqual(plain(texts()), [['A', 240, 40]]);
}));

test('Stop mid-playback waits for the step in flight, keeps the page as far as it got and re-enables the buttons', () => withPage(async (app) => {
  const { C, window } = app;
  const a = textBox(C, 40, 40);
  const lesson = C.createLessonBox(400, 40, 360, 440, {});
  layOut(app);
  C.lesson.startRecording(lesson);
  drag(window, a.el, 60, 60, 160, 60);
  a.y = 140;
  C.pushUndo({ type: 'move', items: [{ itemId: a.id, oldX: 140, oldY: 40, newX: 140, newY: 140 }] });
  C.lesson.stopRecording(lesson);
  assert.equal(lesson.state.steps.length, 2);

  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  const origReplay = C.replayRedo;
  let calls = 0;
  C.replayRedo = async (record) => {
    calls += 1;
    await gate;
    return origReplay(record);
  };
  const playing = C.lesson.play(lesson);
  while (calls === 0) await new Promise((resolve) => window.setTimeout(resolve, 5));
  const stopped = C.lesson.stop(lesson);
  assert.equal(button(lesson, 'play').disabled, false);
  assert.equal(button(lesson, 'stop').disabled, true);
  assert.equal(C.state.isUndoRedoing, true, 'history stays off while the step runs');
  release();
  await stopped;
  await playing;
  C.replayRedo = origReplay;
  assert.equal(calls, 1, 'no step after Stop');
  assert.equal(C.state.isUndoRedoing, false);
  const A = C.state.selectableItems.find((it) => it.textEl && it.textEl.textContent === 'A');
  assert.deepEqual([A.x, A.y], [140, 40], 'the first step finished, the second never ran');
  assert.equal(C.peekUndo().type, 'lessonPlayback');
  assert.equal(lesson.el.querySelector('.lesson-step-playing'), null);
}));

test('a lesson that cannot play warns; a saved one loads forgivingly and a removed one stops recording', () => withPage(async (app) => {
  const { C, document } = app;
  const empty = C.createLessonBox(0, 0, 360, 440, {});
  await C.lesson.play(empty);
  assert.ok(toasts(document).includes('No steps to play.'));
  const noTarget = C.createLessonBox(0, 0, 360, 440, { steps: [{ caption: 'x', undo: { type: 'schematicAddWire', itemId: 's' } }] });
  await C.lesson.play(noTarget);
  assert.ok(toasts(document).includes('Pick a schematic or re-record with page capture.'));

  const entry = {
    id: 'lesson_40', type: 'lesson', x: 0, y: 0, w: 300, h: 400, targetSchematicId: 'schematic_1', targetCad2dId: 'cad2d_1',
    steps: [{ caption: 'a', undo: { type: 'move', items: [] } }, 'junk', { caption: 3 }], stepDelayMs: 'slow', extra: { keep: 1 },
  };
  const loaded = await C.recreateItem(entry);
  assert.equal(loaded.state.targetCad2dId, null, 'no CAD binding beside a schematic');
  assert.deepEqual(await rows(loaded), ['1. a', '2. (action)']);
  const saved = C.snapshotItem(loaded);
  assert.equal(saved.stepDelayMs, 900);
  assert.equal(saved.targetSchematicId, 'schematic_1');
  assert.equal('targetCad2dId' in saved, false);
  assert.deepEqual(plain(saved.extra), { keep: 1 });

  const t = textBox(C, 0, 500);
  C.lesson.startRecording(loaded);
  C.removeItemFromScene(loaded);
  assert.equal(document.querySelector('.teaching-note[data-key="lesson-record"]'), null);
  C.pushUndo({ type: 'resize', itemId: t.id, oldRect: {}, newRect: {} });
  assert.equal(loaded.state.steps.length, 0);
}));

test('a CAD box previews a tool on its button; a tool without a button previews nothing', () => withPage(async ({ C }) => {
  const cad = C.createCadBox(0, 0, 1070, 662, {});
  const line = cad.el.querySelector('.cad2d-tool[data-tool="line"]');
  line.disabled = true;
  const end = cad.previewToolChoice('line');
  assert.ok(line.classList.contains('cad2d-preview') && line.classList.contains('active'));
  assert.equal(line.disabled, false, 'enabled while shown');
  end();
  assert.ok(!line.classList.contains('cad2d-preview') && !line.classList.contains('active'));
  assert.equal(line.disabled, true);
  cad.previewToolChoice('rect');
  cad.dismissLessonToolPreview();
  assert.equal(cad.el.querySelector('.cad2d-preview'), null);
  const none = cad.previewToolChoice('wall');
  assert.equal(typeof none, 'function');
  none();
  assert.equal(cad.el.querySelector('.cad2d-preview'), null);
}));

test('Present turns video mode on, counts 3, 2, 1 over its frame, and captions in the presenter line', () => withPage(async (app) => {
  const { C, window, document } = app;
  const calls = [];
  let active = false;
  C.videoMode = {
    isActive: () => active,
    setActive(on) { active = on; calls.push(['active', on]); return on; },
    getSafeRect: () => ({ left: 100, top: 20, width: 270, height: 480 }),
    showPresenterCaption(text) { calls.push(['caption', text]); },
  };
  const a = textBox(C, 40, 40);
  const lesson = C.createLessonBox(400, 40, 360, 440, {});
  lesson.el.querySelector('.lesson-delay').value = '200';
  C.lesson.startRecording(lesson);
  lesson.el.querySelector('.lesson-caption-input').value = 'Slide';
  C.pushUndo({ type: 'move', items: [{ itemId: a.id, oldX: 40, oldY: 40, newX: 90, newY: 40 }] });
  C.lesson.stopRecording(lesson);

  const seen = [];
  const t0 = Date.now();
  C.lesson.present(lesson);
  assert.deepEqual(calls[0], ['active', true]);
  const overlay = document.querySelector('.lesson-countdown');
  assert.deepEqual([overlay.style.left, overlay.style.top, overlay.style.width, overlay.style.height], ['100px', '20px', '270px', '480px']);
  while (document.querySelector('.lesson-countdown')) {
    const n = overlay.textContent;
    if (seen[seen.length - 1] !== n) seen.push(n);
    await new Promise((resolve) => window.setTimeout(resolve, 20));
  }
  assert.deepEqual(seen, ['3', '2', '1']);
  assert.ok(Date.now() - t0 >= 2500, 'three beats of 900 ms');
  while (!toasts(document).includes('Lesson playback finished.')) await new Promise((resolve) => window.setTimeout(resolve, 20));
  assert.ok(calls.some((c) => c[0] === 'caption' && c[1] === 'Slide'));
  assert.deepEqual(calls[calls.length - 1], ['caption', '']);
  assert.equal(lesson.el.querySelector('.lesson-caption').textContent, '');
  assert.equal(C.findItemById(a.id).x, 90);
}));
