/*
 * The lesson box `lesson` (C.createLessonBox (x, y, w, h, opts, id)): records the user's edits
 * on the page as captioned steps and plays them back. Recording keeps the page as it was when
 * it began (`pageStart`: snapshots of every other item and the page's wires; `sceneStart`: the
 * bound schematic's scene) and turns every history record pushed meanwhile into a step
 * {caption, mode "watch", undo}; playback puts the page back to that start, leaves it in view
 * for one pause, and replays each record as a redo under its caption, waiting between steps
 * and, on a schematic or CAD box, first showing the step's tool for 700 ms. "Present" does the
 * same in video mode after a 3-2-1 countdown, with the captions in the presenter line.
 *
 * Soundness: playback replaces the page's items, so the page as it was before "Play" is kept
 * and one `lessonPlayback` {before, after} record is pushed when playback ends or stops, and a
 * single undo gives it back. Stop lets the record being replayed finish before history is
 * switched on again. Only one lesson records at a time; a page clear or the box's removal
 * stops recording and playback. Saved steps from a file restore forgivingly (unknown keys
 * kept, bad entries dropped).
 *
 * Registers C.createLessonBox, C.lesson (the history hooks core-undo.js calls, the capture
 * rules), C.lessonPresenter and the undo type `lessonPlayback`. Needs core.js, core-items.js,
 * core-undo.js, core-wires.js and duzurizu-box.js; uses C.schematic, C.schematicTools,
 * C.cad2d, C.videoMode, C.showTeachingNote and C.showToast at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TYPE = 'lesson';
  const PLAYBACK_RECORD = 'lessonPlayback';
  const STEP_DELAY_MS = 900;
  const DELAY_MIN = 200;
  const DELAY_MAX = 4000;
  const TOOL_PREVIEW_MS = 700;
  const COUNTDOWN_MS = 900;
  const TITLE_MAX = 28;
  const DEFAULT_SIZE = { w: 360, h: 440 };
  const MIN_SIZE = { w: 280, h: 320 };
  const NO_BOX = '(no drawing box — page steps only)';
  const CHOOSE_BOX = '(choose a drawing box)';
  const SKIPPED = ['schematicSheets', 'schematicEditSimWizardState', 'schematicEditOutboundStream',
    'schematicEditPartReadout', 'schematicEditSimStream', 'schematicEditNetlistMeta', 'schematicEditPinBinding'];
  const CAPTIONS = {
    move: 'Move', resize: 'Resize', create: 'Create', delete: 'Delete', editText: 'Text', paste: 'Paste',
    createConnection: 'Connect', deleteConnection: 'Disconnect', deleteConnections: 'Disconnect',
    editConnectionName: 'Connection name', cad2dAddObject: 'CAD add', cad2dDeleteObjects: 'CAD delete',
    cad2dEditObjects: 'CAD edit',
  };
  const FIELDS = ['targetSchematicId', 'targetCad2dId', 'pageStart', 'sceneStart', 'steps', 'stepDelayMs'];

  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const idText = (v) => (typeof v === 'string' && v !== '' ? v : null);
  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function defaultCaption(record) {
    if (!isPlain(record) || typeof record.type !== 'string' || record.type === '') return 'action';
    const t = record.type;
    if (has(CAPTIONS, t)) return CAPTIONS[t];
    if (t.startsWith('schematic')) return t.slice('schematic'.length) || 'Schematic';
    if (t.startsWith('cad2d')) return t.slice('cad2d'.length) || 'CAD';
    return t;
  }

  const isSkipped = (type) => SKIPPED.indexOf(type) >= 0;

  function isCapturableSchematicUndo(record) {
    return isPlain(record) && typeof record.type === 'string' && record.type.startsWith('schematic')
      && !isSkipped(record.type) && typeof record.itemId === 'string' && record.itemId !== '';
  }

  function ownersOf(record) {
    return typeof C.undoRecordOwnerIds === 'function' ? C.undoRecordOwnerIds(record) : [];
  }

  // A record becomes a step when its type is recordable and it touches at least one item,
  // none of them the lesson itself.
  function isCapturableLessonUndo(record, lessonId) {
    if (!isPlain(record) || typeof record.type !== 'string' || record.type === '' || isSkipped(record.type)) return false;
    const owners = ownersOf(record);
    return owners.length > 0 && owners.indexOf(String(lessonId)) < 0;
  }

  // The pause between steps from the delay field's text: not a number gives the saved value
  // (else the default); the result is kept within the field's range.
  function clampDelay(value, saved) {
    const text = typeof value === 'string' ? value.trim() : value;
    let n = text === '' || text === null || text === undefined ? NaN : Number(text);
    if (!Number.isFinite(n)) n = Number.isFinite(Number(saved)) && saved !== null && saved !== '' ? Number(saved) : STEP_DELAY_MS;
    return Math.round(Math.min(DELAY_MAX, Math.max(DELAY_MIN, n)));
  }

  function targetLabel(box) {
    const prefix = box.type === 'schematic' ? 'Schematic: ' : 'CAD 2D: ';
    const name = typeof box.title === 'string' && box.title !== '' ? box.title : String(box.id);
    return prefix + (name.length > TITLE_MAX ? `${name.slice(0, TITLE_MAX)}…` : name);
  }

  // The target list for the drawing boxes on the page and the lesson's bindings: its entries
  // {value, label}, the value selected, and the box to bind (null: keep the bindings).
  function targetList(boxes, state) {
    const bound = boxes.find((b) => (b.type === 'schematic' && b.id === state.targetSchematicId)
      || (b.type === 'cad2d' && b.id === state.targetCad2dId));
    const entries = boxes.map((b) => ({ value: b.id, label: targetLabel(b) }));
    if (!boxes.length) return { entries: [{ value: '', label: NO_BOX }], selected: '', bind: null };
    if (bound) return { entries, selected: bound.id, bind: null };
    if (boxes.length === 1) return { entries, selected: boxes[0].id, bind: boxes[0] };
    return { entries: [{ value: '', label: CHOOSE_BOX }].concat(entries), selected: '', bind: null };
  }

  // The bindings after choosing a box (null: the blank entry).
  function bindingFor(box) {
    if (box && box.type === 'cad2d') return { targetSchematicId: null, targetCad2dId: box.id };
    if (box && box.type === 'schematic') return { targetSchematicId: box.id, targetCad2dId: null };
    return { targetSchematicId: null, targetCad2dId: null };
  }

  function normalizeStep(s) {
    if (!isPlain(s)) return null;
    const step = Object.assign({}, clone(s), {
      caption: typeof s.caption === 'string' ? s.caption : '',
      mode: 'watch',
      undo: isPlain(s.undo) && typeof s.undo.type === 'string' ? clone(s.undo) : null,
    });
    return step;
  }

  function normalizePageStart(v) {
    if (!isPlain(v) || !Array.isArray(v.items)) return null;
    return {
      items: v.items.filter(isPlain).map(clone),
      connections: Array.isArray(v.connections) ? v.connections.filter(isPlain).map(clone) : [],
    };
  }

  function normalizeSceneStart(v) {
    if (!isPlain(v)) return null;
    const list = (k) => (Array.isArray(v[k]) ? v[k].filter(isPlain).map(clone) : []);
    return { components: list('components'), wires: list('wires'), labels: list('labels') };
  }

  function normalizeState(src) {
    const o = isPlain(src) ? src : {};
    const targetSchematicId = idText(o.targetSchematicId);
    return {
      targetSchematicId,
      targetCad2dId: targetSchematicId ? null : idText(o.targetCad2dId),
      pageStart: normalizePageStart(o.pageStart),
      sceneStart: normalizeSceneStart(o.sceneStart),
      steps: (Array.isArray(o.steps) ? o.steps : []).map(normalizeStep).filter(Boolean),
      stepDelayMs: clampDelay(o.stepDelayMs, STEP_DELAY_MS),
    };
  }

  // The saved form: only the target that is set, the starts when present.
  function writeEntry(state, entry) {
    if (state.targetSchematicId) entry.targetSchematicId = state.targetSchematicId;
    else if (state.targetCad2dId) entry.targetCad2dId = state.targetCad2dId;
    if (state.sceneStart) entry.sceneStart = clone(state.sceneStart);
    if (state.pageStart) entry.pageStart = clone(state.pageStart);
    entry.steps = clone(state.steps);
    entry.stepDelayMs = state.stepDelayMs;
    return entry;
  }

  const pageHasItems = (pageStart) => Boolean(pageStart && Array.isArray(pageStart.items) && pageStart.items.length);

  // ---------------------------------------------------------------------------------------
  // Captures

  function captureSceneSnapshot(schematic) {
    const scene = schematic && isPlain(schematic.scene) ? schematic.scene : null;
    if (!scene) return null;
    const tools = C.schematicTools || {};
    const copy = (list, name) => (Array.isArray(list) ? list : [])
      .map((x) => (typeof tools[name] === 'function' ? tools[name](x) : clone(x))).filter(Boolean);
    return {
      components: copy(scene.components, 'cloneComponent'),
      wires: copy(scene.wires, 'cloneWire'),
      labels: copy(scene.labels, 'cloneLabel'),
    };
  }

  function otherItems(lessonId) {
    return C.state.selectableItems.filter((it) => it.id !== String(lessonId));
  }

  const pageConnections = () => (typeof C.serializeConnections === 'function' ? clone(C.serializeConnections()) : []);

  function capturePageStart(lessonId) {
    return {
      items: otherItems(lessonId).map((it) => C.snapshotItem(it)).filter(Boolean),
      connections: pageConnections(),
    };
  }

  const drawingBoxes = () => C.state.selectableItems.filter((it) => it.type === 'schematic' || it.type === 'cad2d');

  function boundBox(item) {
    const s = item.state;
    const id = s.targetSchematicId || s.targetCad2dId;
    const box = id ? C.findItemById(id) : null;
    return box && (box.type === 'schematic' || box.type === 'cad2d') ? box : null;
  }

  function boundSchematic(item) {
    const box = item.state.targetSchematicId ? C.findItemById(item.state.targetSchematicId) : null;
    return box && box.type === 'schematic' ? box : null;
  }

  // ---------------------------------------------------------------------------------------
  // Per-box state

  const views = new WeakMap(); // item -> the box's controls
  const runs = new WeakMap(); // item -> { recording, index, presenting, playing, countdown, note }
  const liveRecords = new WeakMap(); // step -> the history record it copies
  let recording = null; // the one lesson recording now

  function runOf(item) {
    if (!runs.has(item)) {
      runs.set(item, { recording: false, index: -1, presenting: false, playing: null, countdown: null, note: null });
    }
    return runs.get(item);
  }

  const markDirty = () => { if (typeof C.markDirty === 'function') C.markDirty(); };

  function toast(message, type) {
    if (typeof C.showToast === 'function') C.showToast(message, { type });
  }

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // ---------------------------------------------------------------------------------------
  // The box

  function build(item, body) {
    const grip = el('div', 'lesson-grip');
    grip.title = 'Drag to move';
    const header = el('div', 'lesson-header', 'Lesson');
    const targetRow = el('label', 'lesson-row lesson-target-row');
    targetRow.appendChild(el('span', 'lesson-label', 'Target'));
    const target = el('select', 'lesson-target');
    target.title = 'Toolbar hints during playback';
    targetRow.appendChild(target);
    const caption = el('input', 'lesson-caption-input');
    caption.type = 'text';
    caption.placeholder = 'Caption for the next step…';
    const buttons = el('div', 'lesson-buttons');
    const button = (label, cls, title) => {
      const b = el('button', `lesson-btn ${cls}`, label);
      b.type = 'button';
      if (title) b.title = title;
      buttons.appendChild(b);
      return b;
    };
    const recordBtn = button('Record', 'lesson-record');
    const playBtn = button('Play', 'lesson-play');
    const presentBtn = button('Present', 'lesson-present', 'Video Mode presenter playback');
    const stopBtn = button('Stop', 'lesson-stop');
    stopBtn.disabled = true;
    const delayRow = el('label', 'lesson-row lesson-delay-row');
    delayRow.appendChild(el('span', 'lesson-label', 'Step ms'));
    const delay = el('input', 'lesson-delay');
    delay.type = 'number';
    delay.min = String(DELAY_MIN);
    delay.max = String(DELAY_MAX);
    delay.step = '100';
    delay.title = 'Pause between lesson steps during playback';
    delay.value = String(item.state.stepDelayMs);
    delayRow.appendChild(delay);
    const display = el('div', 'lesson-caption');
    const list = el('div', 'lesson-steps');
    body.append(grip, header, targetRow, caption, buttons, delayRow, display, list);
    const view = { target, caption, recordBtn, playBtn, presentBtn, stopBtn, delay, display, list };
    views.set(item, view);

    const click = (b, action) => b.addEventListener('click', (e) => {
      e.stopPropagation();
      action();
    });
    click(recordBtn, () => (runOf(item).recording ? stopRecording(item) : startRecording(item)));
    click(playBtn, () => { play(item); });
    click(stopBtn, () => { stop(item); });
    C.lessonPresenter.bindPresentButton(item, () => play(item));
    target.addEventListener('change', () => chooseTarget(item));
    delay.addEventListener('change', () => {
      item.state.stepDelayMs = clampDelay(delay.value, item.state.stepDelayMs);
      delay.value = String(item.state.stepDelayMs);
      markDirty();
    });
    rebuildTargets(item);
    renderSteps(item);
    syncButtons(item);
  }

  function rebuildTargets(item) {
    const view = views.get(item);
    if (!view) return;
    const t = targetList(drawingBoxes(), item.state);
    if (t.bind) Object.assign(item.state, bindingFor(t.bind));
    view.target.textContent = '';
    t.entries.forEach((e) => {
      const o = el('option', '', e.label);
      o.value = e.value;
      view.target.appendChild(o);
    });
    view.target.value = t.selected;
  }

  // Binds the box chosen in the list (nothing while recording).
  function chooseTarget(item) {
    const view = views.get(item);
    if (!view || runOf(item).recording) return;
    const id = view.target.value;
    const box = id ? C.findItemById(id) : null;
    if (id && (!box || (box.type !== 'schematic' && box.type !== 'cad2d'))) return;
    Object.assign(item.state, bindingFor(box));
    markDirty();
  }

  function stepRow(item, step, i) {
    const row = el('div', 'lesson-step');
    row.dataset.index = String(i);
    const text = step.caption ? step.caption : `(${defaultCaption(step.undo)})`;
    row.textContent = `${i + 1}. ${text}`;
    if (runOf(item).index === i) row.classList.add('lesson-step-playing');
    return row;
  }

  function renderSteps(item) {
    const view = views.get(item);
    if (!view) return;
    const steps = item.state.steps;
    view.list.textContent = '';
    if (!steps.length) {
      const text = runOf(item).recording ? 'Edits on this page become steps…' : 'No steps yet. Record or load a saved lesson.';
      view.list.appendChild(el('div', 'lesson-steps-empty', text));
      return;
    }
    steps.forEach((step, i) => view.list.appendChild(stepRow(item, step, i)));
  }

  // Steps added while recording show at the next frame, as rows added to the list, so a burst
  // of edits costs the list one layout.
  const nextFrame = (fn) => (typeof global.requestAnimationFrame === 'function'
    ? global.requestAnimationFrame(fn) : global.setTimeout(fn, 16));

  function appendStepRow(item) {
    const view = views.get(item);
    if (!view || view.rowsPending) return;
    view.rowsPending = true;
    nextFrame(() => {
      view.rowsPending = false;
      const steps = item.state.steps;
      const shown = view.list.querySelectorAll('.lesson-step').length;
      if (shown > steps.length || !views.has(item)) {
        renderSteps(item);
        return;
      }
      const empty = view.list.querySelector('.lesson-steps-empty');
      if (empty && steps.length) empty.remove();
      const rows = doc.createDocumentFragment();
      for (let i = shown; i < steps.length; i += 1) rows.appendChild(stepRow(item, steps[i], i));
      view.list.appendChild(rows);
    });
  }

  function highlight(item, index) {
    const run = runOf(item);
    run.index = index;
    const view = views.get(item);
    if (!view) return;
    view.list.querySelectorAll('.lesson-step').forEach((row) => {
      row.classList.toggle('lesson-step-playing', Number(row.dataset.index) === index);
    });
  }

  function syncButtons(item) {
    const view = views.get(item);
    if (!view) return;
    const run = runOf(item);
    const busy = Boolean(run.playing || run.countdown);
    view.recordBtn.textContent = run.recording ? 'Stop recording' : 'Record';
    view.recordBtn.classList.toggle('lesson-recording', run.recording);
    view.recordBtn.disabled = busy;
    view.playBtn.disabled = busy || run.recording;
    view.presentBtn.disabled = busy || run.recording;
    view.stopBtn.disabled = !busy;
    view.target.disabled = run.recording;
  }

  // ---------------------------------------------------------------------------------------
  // Recording

  function startRecording(item) {
    const run = runOf(item);
    if (run.recording || run.playing || run.countdown) return;
    chooseTarget(item);
    if (recording && recording !== item) stopRecording(recording);
    recording = item;
    const s = item.state;
    s.pageStart = capturePageStart(item.id);
    const schematic = boundSchematic(item);
    s.sceneStart = schematic ? captureSceneSnapshot(schematic) : null;
    s.steps = [];
    run.recording = true;
    const lines = 'Recording lesson steps on this page.\nType a caption in the lesson box, then make the edit it describes. '
      + 'Repeat for each step, and press Stop when you are done.';
    if (typeof C.showTeachingNote === 'function') {
      run.note = C.showTeachingNote(lines, { title: 'Lesson', key: 'lesson-record' });
      const bodyEl = run.note && run.note.querySelector ? run.note.querySelector('.teaching-note-body') : null;
      if (bodyEl) bodyEl.style.whiteSpace = 'pre-line';
    } else {
      toast(lines, 'info');
    }
    renderSteps(item);
    syncButtons(item);
    markDirty();
  }

  function stopRecording(item) {
    const run = runOf(item);
    if (!run.recording) return;
    run.recording = false;
    if (recording === item) recording = null;
    // A record can still change after its push (a new item placed where the user dropped it).
    item.state.steps.forEach((step) => {
      const live = liveRecords.get(step);
      if (live) step.undo = clone(live);
    });
    if (run.note && run.note.remove) run.note.remove();
    run.note = null;
    rebuildTargets(item);
    renderSteps(item);
    syncButtons(item);
    markDirty();
  }

  function recordingLesson() {
    if (recording && C.findItemById(recording.id) !== recording) {
      runOf(recording).recording = false;
      recording = null;
    }
    return recording;
  }

  function onUndoPushed(record) {
    const item = recordingLesson();
    if (!item || !isCapturableLessonUndo(record, item.id)) return;
    const view = views.get(item);
    const caption = view ? view.caption.value.trim() : '';
    if (view) view.caption.value = '';
    const step = { caption, mode: 'watch', undo: clone(record) };
    liveRecords.set(step, record);
    item.state.steps.push(step);
    appendStepRow(item);
    markDirty();
  }

  function onUndoApplied(record, direction) {
    const item = recordingLesson();
    if (!item || !isCapturableLessonUndo(record, item.id)) return;
    const steps = item.state.steps;
    if (direction === 'undo') {
      const last = steps[steps.length - 1];
      if (!last || (liveRecords.get(last) !== record && JSON.stringify(last.undo) !== JSON.stringify(record))) return;
      steps.pop();
      renderSteps(item);
    } else if (direction === 'redo') {
      const step = { caption: '', mode: 'watch', undo: clone(record) };
      liveRecords.set(step, record);
      steps.push(step);
      appendStepRow(item);
    } else {
      return;
    }
    markDirty();
  }

  // ---------------------------------------------------------------------------------------
  // Playback

  // A pause that a stop ends early.
  function pause(token, ms) {
    return new Promise((resolve) => {
      if (token.cancelled) { resolve(); return; }
      const timer = global.setTimeout(done, ms);
      function done() {
        global.clearTimeout(timer);
        token.wakers.delete(done);
        resolve();
      }
      token.wakers.add(done);
    });
  }

  // Runs one piece of replay work as the step in flight, so a stop can wait for it.
  async function inFlight(token, work) {
    const p = Promise.resolve().then(work);
    token.inFlight = p.catch(() => {});
    try {
      return await p;
    } finally {
      token.inFlight = null;
    }
  }

  // What playback changes, for the one record that gives the page back.
  function pageState(item, pageMode, schematic) {
    if (pageMode) {
      return { items: otherItems(item.id).map((it) => C.snapshotItem(it)).filter(Boolean), connections: pageConnections() };
    }
    const snap = schematic && C.findItemById(schematic.id) ? C.snapshotItem(schematic) : null;
    return { items: snap ? [snap] : [], connections: null };
  }

  function afterReplay() {
    if (typeof C.updateConnections === 'function') C.updateConnections();
    if (typeof C.updateContentBounds === 'function') C.updateContentBounds();
  }

  // Puts the page's items and wires to a saved state, leaving `keepId` (the lesson) alone.
  async function applyPageItems(keepId, items, connections, removeIds) {
    const gone = removeIds || null;
    C.state.selectableItems.slice().forEach((it) => {
      if (it.id === keepId) return;
      if (gone && gone.indexOf(it.id) < 0) return;
      C.removeItemFromScene(it);
    });
    if (Array.isArray(connections) && typeof C.clearConnections === 'function') C.clearConnections();
    for (const snap of items) {
      if (snap && snap.id !== keepId && !C.findItemById(snap.id)) await C.recreateItem(clone(snap));
    }
    if (Array.isArray(connections) && typeof C.deserializeConnections === 'function') {
      C.deserializeConnections(clone(connections));
    }
    afterReplay();
  }

  function canPlay(item) {
    const s = item.state;
    if (!s.steps.length) {
      toast('No steps to play.', 'warn');
      return false;
    }
    if (!pageHasItems(s.pageStart) && !boundSchematic(item)) {
      toast('Pick a schematic or re-record with page capture.', 'warn');
      return false;
    }
    return true;
  }

  function showCaption(item, text) {
    const view = views.get(item);
    const vm = C.videoMode;
    const presenter = runOf(item).presenting && vm && typeof vm.showPresenterCaption === 'function';
    if (presenter) {
      vm.showPresenterCaption(text);
      if (view) view.display.textContent = '';
    } else {
      if (vm && typeof vm.showPresenterCaption === 'function') vm.showPresenterCaption('');
      if (view) view.display.textContent = text;
    }
  }

  async function previewTool(token, item, record) {
    const owner = record && typeof record.itemId === 'string' ? C.findItemById(record.itemId) : null;
    const box = owner && (owner.type === 'schematic' || owner.type === 'cad2d') ? owner : boundBox(item);
    if (!box || typeof box.previewToolChoice !== 'function') return;
    const mapping = box.type === 'schematic' ? C.schematic : C.cad2d;
    const tool = mapping && typeof mapping.toolForLessonUndoRecord === 'function' ? mapping.toolForLessonUndoRecord(record) : null;
    if (!tool) return;
    const end = box.previewToolChoice(tool);
    await pause(token, TOOL_PREVIEW_MS);
    if (typeof end === 'function') end();
  }

  // The pause between steps, read from the field at each step and stored back clamped.
  function stepDelay(item) {
    const view = views.get(item);
    const delay = clampDelay(view ? view.delay.value : '', item.state.stepDelayMs);
    item.state.stepDelayMs = delay;
    if (view) view.delay.value = String(delay);
    return delay;
  }

  async function play(item) {
    const run = runOf(item);
    if (run.recording || run.playing) return;
    if (!canPlay(item)) {
      endPresenter(item);
      return;
    }
    const s = item.state;
    const pageMode = pageHasItems(s.pageStart);
    const schematic = pageMode ? null : boundSchematic(item);
    if (!pageMode && !s.sceneStart) s.sceneStart = captureSceneSnapshot(schematic);
    const token = {
      cancelled: false, wakers: new Set(), inFlight: null, wasReplaying: C.state.isUndoRedoing,
      pageMode, schematic, before: pageState(item, pageMode, schematic),
    };
    run.playing = token;
    syncButtons(item);
    C.state.isUndoRedoing = true;
    try {
      await inFlight(token, () => (pageMode
        ? applyPageItems(item.id, s.pageStart.items, s.pageStart.connections)
        : schematic._applySceneSnapshot(clone(s.sceneStart))));
      // The start stays in view for one pause, so the first step is seen to happen.
      await pause(token, stepDelay(item));
      for (let i = 0; i < s.steps.length && !token.cancelled; i += 1) {
        const step = s.steps[i];
        highlight(item, i);
        showCaption(item, step.caption || defaultCaption(step.undo));
        if (step.undo) {
          await previewTool(token, item, step.undo);
          if (token.cancelled) break;
          await inFlight(token, () => (pageMode ? C.replayRedo(clone(step.undo)) : C.replayPluggableRedo(clone(step.undo))));
        }
        if (token.cancelled) break;
        await pause(token, stepDelay(item));
      }
    } catch (err) {
      console.error('Vantrel: lesson playback failed', err);
    }
    // Stopped by the user or the box's removal, it has already ended.
    if (run.playing === token) {
      await stop(item);
      toast('Lesson playback finished.', 'info');
    }
  }

  function dismissPreviews(item) {
    const boxes = drawingBoxes();
    const bound = boundBox(item);
    if (bound && boxes.indexOf(bound) < 0) boxes.push(bound);
    boxes.forEach((b) => {
      if (typeof b.dismissLessonToolPreview !== 'function') return;
      try { b.dismissLessonToolPreview(); } catch (err) { console.error('Vantrel: tool preview did not end', err); }
    });
  }

  function endPresenter(item) {
    const run = runOf(item);
    run.presenting = false;
    C.lessonPresenter.onPlaybackEnd(item);
  }

  // Ends playback (and a countdown): the buttons come back at once; history is switched on
  // again once the record being replayed has finished, and the page as it was before "Play"
  // stays one undo away. `removed`: the box is leaving the page, which keeps no record.
  async function stop(item, removed) {
    const run = runOf(item);
    const token = run.playing;
    if (run.countdown) {
      run.countdown.cancel();
      run.countdown = null;
    }
    if (token) {
      token.cancelled = true;
      token.wakers.forEach((wake) => wake());
    }
    run.playing = null;
    highlight(item, -1);
    const view = views.get(item);
    if (view) view.display.textContent = '';
    const vm = C.videoMode;
    if (vm && typeof vm.showPresenterCaption === 'function' && run.presenting) vm.showPresenterCaption('');
    endPresenter(item);
    syncButtons(item);
    dismissPreviews(item);
    if (!token) return;
    while (token.inFlight) await token.inFlight;
    C.state.isUndoRedoing = token.wasReplaying;
    if (removed || !C.findItemById(item.id)) return;
    const after = pageState(item, token.pageMode, token.schematic);
    if (JSON.stringify(after) === JSON.stringify(token.before)) return;
    C.pushUndo({
      type: PLAYBACK_RECORD,
      // The lesson owns the step, so Ctrl+Z in the engaged box gives the page back.
      itemId: item.id,
      before: token.before.items,
      after: after.items,
      connectionsBefore: token.before.connections,
      connectionsAfter: after.connections,
    });
    markDirty();
  }

  // The page before and after a playback, as one history step: the items of both sides go,
  // then the side wanted comes back with its wires.
  function replayPlayback(record, to, toConnections) {
    const ids = (record.before || []).concat(record.after || []).map((snap) => snap && snap.id).filter(Boolean);
    return applyPageItems(record.itemId, record[to] || [], record[toConnections], ids);
  }

  C.registerUndoType(PLAYBACK_RECORD, {
    undo: (r) => replayPlayback(r, 'before', 'connectionsBefore'),
    redo: (r) => replayPlayback(r, 'after', 'connectionsAfter'),
  });

  // ---------------------------------------------------------------------------------------
  // Presenting

  function showCountdown(token) {
    const vm = C.videoMode;
    const safe = vm && typeof vm.getSafeRect === 'function' ? vm.getSafeRect() : null;
    const r = safe && Number.isFinite(safe.width) && safe.width > 0
      ? safe : { left: 0, top: 0, width: global.innerWidth || 0, height: global.innerHeight || 0 };
    const overlay = el('div', 'lesson-countdown');
    Object.assign(overlay.style, { left: `${r.left}px`, top: `${r.top}px`, width: `${r.width}px`, height: `${r.height}px` });
    const number = el('div', 'lesson-countdown-number');
    overlay.appendChild(number);
    doc.body.appendChild(overlay);
    token.overlay = overlay;
    return (async () => {
      for (const n of ['3', '2', '1']) {
        if (token.cancelled) break;
        number.textContent = n;
        await pause(token, COUNTDOWN_MS);
      }
      overlay.remove();
      return !token.cancelled;
    })();
  }

  function present(item, playFn) {
    const run = runOf(item);
    if (run.recording || run.playing || run.countdown) return;
    if (!canPlay(item)) return;
    const vm = C.videoMode;
    if (vm && typeof vm.isActive === 'function' && !vm.isActive() && typeof vm.setActive === 'function') vm.setActive(true);
    run.presenting = true;
    const token = { cancelled: false, wakers: new Set(), overlay: null };
    token.cancel = () => {
      token.cancelled = true;
      token.wakers.forEach((wake) => wake());
      if (token.overlay) token.overlay.remove();
    };
    run.countdown = token;
    syncButtons(item);
    showCountdown(token).then((go) => {
      if (run.countdown === token) run.countdown = null;
      syncButtons(item);
      if (go) playFn();
    });
  }

  C.lessonPresenter = {
    bindPresentButton(item, playFn) {
      const view = views.get(item);
      if (!view) return;
      view.presentBtn.addEventListener('click', (e) => {
        e.stopPropagation();
        present(item, playFn);
      });
    },
    onPlaybackEnd(item) {
      const run = runs.get(item);
      if (run && run.countdown) {
        run.countdown.cancel();
        run.countdown = null;
      }
      const vm = C.videoMode;
      if (vm && typeof vm.showPresenterCaption === 'function') vm.showPresenterCaption('');
    },
  };

  // ---------------------------------------------------------------------------------------
  // The item type

  function createBox(p) {
    const state = normalizeState(p.state);
    const item = C.duzurizuBox.mount({
      type: TYPE, kind: TYPE, x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state, restoring: p.restoring,
      interior: ['.lesson-target', '.lesson-caption-input', '.lesson-delay', '.lesson-buttons', '.lesson-steps'],
      build: (it, body) => build(it, body),
    });
    item.el.classList.add('lesson-box');
    return item;
  }

  function release(item) {
    const run = runs.get(item);
    if (run) {
      if (run.recording) stopRecording(item);
      if (run.playing || run.countdown) stop(item, true);
      if (run.note && run.note.remove) run.note.remove();
    }
    if (recording === item) recording = null;
  }

  C.registerItemType(TYPE, {
    serialize(item, entry) {
      writeEntry(normalizeState(item.state), entry);
      const kept = isPlain(item.keptKeys) ? item.keptKeys : {};
      Object.keys(kept).forEach((k) => { if (!has(entry, k)) entry[k] = clone(kept[k]); });
    },
    deserialize(entry) {
      const item = createBox({ x: entry.x, y: entry.y, w: entry.w, h: entry.h, id: entry.id, state: entry, restoring: true });
      const known = (C._duzurizuBox && typeof C._duzurizuBox.unknownKeys === 'function')
        ? C._duzurizuBox.unknownKeys(FIELDS.map((key) => ({ key })), entry) : {};
      if (Object.keys(known).length) item.keptKeys = known;
      return item;
    },
    cleanup(item) {
      release(item);
      C.duzurizuBox.release(item);
    },
    minSize: Object.assign({}, MIN_SIZE),
    freeResize: true,
  });

  C.wrap('clearPage', (previous) => function clearPage() {
    if (recording) release(recording);
    return previous.apply(this, arguments);
  });

  C.createLessonBox = function createLessonBox(x, y, w, h, opts, id) {
    const size = (v, def, min) => (Number(v) > 0 ? Math.max(min, Number(v)) : def);
    return createBox({
      x, y, id,
      w: size(w, DEFAULT_SIZE.w, MIN_SIZE.w),
      h: size(h, DEFAULT_SIZE.h, MIN_SIZE.h),
      state: isPlain(opts) ? opts : {},
      restoring: false,
    });
  };

  C.lesson = {
    onUndoPushed,
    onUndoApplied,
    isCapturableLessonUndo,
    isCapturableSchematicUndo,
    captureSceneSnapshot,
    capturePageStart,
    STEP_DELAY_MS,
    // What the box's buttons do, for scripts and tests.
    startRecording,
    stopRecording,
    play,
    stop: (item) => stop(item),
    present: (item) => present(item, () => play(item)),
  };

  C._lesson = {
    defaultCaption, clampDelay, targetLabel, targetList, bindingFor, normalizeState, writeEntry,
    SKIPPED, NO_BOX, CHOOSE_BOX, TOOL_PREVIEW_MS, COUNTDOWN_MS, DEFAULT_SIZE, MIN_SIZE,
  };
})(window.Vantrel, window);
