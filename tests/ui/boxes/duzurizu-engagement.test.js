'use strict';
// Which box holding a tool owns the keys and the pointer: engaging by a second click, releasing
// by background strokes, the toolbar, another box, Escape or the box leaving the page; the
// shield's wheel rule; Ctrl+Z kept to the engaged box's own history records; the compact
// inspector dock installed at registration.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, addNote, pointer, key, layOut } = require('../page-fixtures.js');

// A test box holding a tool: grip, body (its interior) and the wrapper's resize handles.
function addBox(app, x, opts = {}) {
  const { C, document } = app;
  if (!C.itemTypes.testbox) C.registerItemType('testbox', { serialize() {}, deserialize() { return null; } });
  const el = C.createSelectableWrapper(x, 0, 100, 80);
  const grip = document.createElement('div');
  grip.className = 'box-grip';
  const body = document.createElement('div');
  body.className = 'box-body';
  const inner = document.createElement('span');
  body.appendChild(inner);
  el.append(grip, body);
  C.dom.fileLayer.appendChild(el);
  const item = C.registerSelectable(el, 'testbox', {});
  const unregister = C.registerDuzurIzu(el, {
    kind: opts.kind || 'cad2d', item, interior: opts.interior || ['.box-body'], oneStroke: opts.oneStroke,
  });
  return { item, el, grip, body, inner, handle: el.querySelector('.rh-se'), shield: el.querySelector('.duzurizu-shield'), unregister };
}

function div(document, parent, attrs) {
  const el = document.createElement('div');
  Object.assign(el, attrs);
  parent.appendChild(el);
  return el;
}

// Change events as [reason, prev kind-or-null, next kind-or-null].
function recordChanges(window) {
  const seen = [];
  window.addEventListener('vantrel-active-duzurizu-change', (e) => seen.push(e.detail));
  return seen;
}

// A press and release at (x, 5): inside the painted picture of the box at x - 5.
function click(app, target, x = 5) {
  pointer(app.window, target, 'pointerdown', x, 5);
  pointer(app.window, app.document, 'pointerup', x, 5);
}

const ENGAGE_A = [['A.shield', null], ['A.body', 'A']];

test('pointer sequences engage and release boxes', () => withPage(async (app) => {
  const { C, window, document } = app;
  const boxes = { A: addBox(app, 0), B: addBox(app, 200), N: addBox(app, 400, { interior: [] }), D: addBox(app, 600, { oneStroke: true }) };
  const spacerChild = div(document, C.dom.zoomSpacer, { className: 'spacer-child' });
  const info = div(document, div(document, document.body, { className: 'info-window' }), {});
  const wizard = div(document, document.body, { id: 'wizard-window' });
  const minimap = div(document, div(document, document.body, { className: 'page-minimap' }), {});
  const targets = {
    fileLayer: C.dom.fileLayer, zoomSpacer: C.dom.zoomSpacer, spacerChild, info, wizard, minimap,
    toolbar: document.getElementById('btn-tool-select'), palette: div(document, C.dom.drawingPalette, {}),
  };
  const resolve = (name) => {
    const [box, part] = name.split('.');
    return part ? boxes[box][part] : targets[name];
  };
  const engagedName = () => Object.keys(boxes).find((n) => C.activeDuzurIzu && C.activeDuzurIzu.wrapperEl === boxes[n].el) || null;
  layOut(app);
  const pointAt = (name) => (name.includes('.') ? boxes[name.split('.')[0]].item.x + 5 : 5);
  const realPainted = C.topSelectableAtPainted;
  const changes = recordChanges(window);

  // [name, steps [target, engaged after], reasons of the change events, set-up]
  const table = [
    ['a first click only selects; the next interior click engages', [['A.shield', null], ['A.body', 'A']], ['pointerdown']],
    ['a first click on the interior only selects too', [['A.body', null], ['A.inner', 'A']], ['pointerdown']],
    ['grip and resize handle never engage', [['A.grip', null], ['A.grip', null], ['A.handle', null], ['A.handle', null]], []],
    ['a resize handle is no interior of a box without selectors', [['N.handle', null], ['N.handle', null], ['N.grip', 'N']], ['pointerdown']],
    ['one file-layer click keeps, a second releases', [...ENGAGE_A, ['fileLayer', 'A'], ['fileLayer', null]], ['pointerdown', 'background']],
    ['a click into the box between resets the count', [...ENGAGE_A, ['fileLayer', 'A'], ['A.body', 'A'], ['fileLayer', 'A'], ['fileLayer', null]],
      ['pointerdown', 'background']],
    ['zoom spacer once keeps, twice releases', [...ENGAGE_A, ['zoomSpacer', 'A'], ['zoomSpacer', null]], ['pointerdown', 'background']],
    ['a child of the zoom spacer is no background stroke', [...ENGAGE_A, ['zoomSpacer', 'A'], ['spacerChild', 'A'], ['spacerChild', 'A'], ['zoomSpacer', 'A']],
      ['pointerdown']],
    ['a painted miss is a background stroke', [...ENGAGE_A, ['A.body', 'A'], ['A.body', null]], ['pointerdown', 'background'],
      () => { C.topSelectableAtPainted = () => null; }],
    ['a painted hit engages as usual', [...ENGAGE_A, ['fileLayer', 'A'], ['A.body', 'A'], ['fileLayer', 'A']], ['pointerdown'],
      () => { C.topSelectableAtPainted = () => boxes.A.item; }],
    ['a press in a resize band is no painted miss', [...ENGAGE_A, ['A.body', 'A'], ['A.body', 'A'], ['fileLayer', 'A']], ['pointerdown'],
      () => {
        C.topSelectableAtPainted = () => null;
        C.resizeCursors = { detectResizeZone: () => ({ item: boxes.A.item, handle: 'se' }) };
      }],
    ['inspector, wizard and minimap clicks are neutral', [...ENGAGE_A, ['fileLayer', 'A'], ['info', 'A'], ['wizard', 'A'], ['minimap', 'A'], ['fileLayer', null]],
      ['pointerdown', 'background']],
    ['the toolbar releases at once', [...ENGAGE_A, ['toolbar', null]], ['pointerdown', 'toolbar']],
    ['the drawing palette releases at once', [...ENGAGE_A, ['palette', null]], ['pointerdown', 'toolbar']],
    ['a second, unselected box releases the first without engaging', [...ENGAGE_A, ['B.shield', null], ['B.body', 'B']],
      ['pointerdown', 'otherDuzurIzu', 'pointerdown']],
    ["another box's grip releases; the engaged box's own grip keeps", [...ENGAGE_A, ['A.grip', 'A'], ['B.grip', null]], ['pointerdown', 'otherDuzurIzu']],
    ['a one-stroke box engages at the first click', [['D.body', 'D']], ['pointerdown']],
    ['a shaded box is never engaged by a click', [['A.shield', null], ['A.body', null]], [], () => boxes.A.el.classList.add('item-shaded')],
  ];
  for (const [name, steps, reasons, setUp] of table) {
    C.clearActiveDuzurIzu();
    C.deselectAll();
    changes.length = 0;
    if (setUp) setUp();
    try {
      steps.forEach(([target, expected], i) => {
        click(app, resolve(target), pointAt(target));
        assert.equal(engagedName(), expected, `${name}: step ${i + 1} (${target})`);
      });
      assert.deepEqual(changes.map((d) => d.reason), reasons, name);
      for (const n of Object.keys(boxes)) {
        assert.equal(boxes[n].el.classList.contains('duzurizu-engaged'), engagedName() === n, `${name}: class of ${n}`);
      }
    } finally {
      C.topSelectableAtPainted = realPainted;
      delete C.resizeCursors;
      boxes.A.el.classList.remove('item-shaded');
    }
  }
}));

test('setting, moving and clearing the engagement; the record and its event', () => withPage(async (app) => {
  const { C, window, document } = app;
  const a = addBox(app, 0);
  const b = addBox(app, 200, { kind: 'spreadsheet' });
  const changes = recordChanges(window);
  const desc = Object.getOwnPropertyDescriptor(C, 'activeDuzurIzu');
  assert.deepEqual([desc.enumerable, desc.configurable, typeof desc.set], [true, false, 'function']);

  const stray = document.createElement('div');
  assert.equal(C.setActiveDuzurIzu(stray), false, 'an unregistered wrapper');
  assert.equal(C.clearActiveDuzurIzu(), false, 'nothing to clear');
  assert.equal(C.setActiveDuzurIzu(a.el), true);
  assert.equal(C.setActiveDuzurIzu(a.el, { reason: 'again' }), true, 'already engaged');
  assert.equal(changes.length, 1, 'already engaged fires nothing');
  const rec = C.activeDuzurIzu;
  assert.deepEqual([rec.wrapperEl, rec.kind, rec.interiorSelectors, rec.item, rec.oneStroke, rec.shieldEl],
    [a.el, 'cad2d', ['.box-body'], a.item, false, a.shield]);
  C.activeDuzurIzu = null; // strict code: ignored, no throw
  assert.equal(C.activeDuzurIzu, rec);
  assert.equal(C.isDuzurIzuEngaged(a.el), true);
  assert.equal(C.isDuzurIzuEngaged(b.el), false);
  assert.equal(C.isInsideActiveDuzurIzu(a.inner), true);
  assert.equal(C.isInsideActiveDuzurIzu(b.inner), false);

  C.setActiveDuzurIzu(b.el);
  assert.equal(changes.length, 2, 'moving is one event');
  assert.deepEqual([changes[1].prev, changes[1].next, changes[1].reason], [rec, C.activeDuzurIzu, 'set']);
  assert.equal(a.el.classList.contains('duzurizu-engaged'), false);
  assert.equal(C.clearActiveDuzurIzu(), true);
  assert.deepEqual([changes[2].next, changes[2].reason], [null, 'clear']);

  // Kinds when none is given; no wrapper gives a harmless unregister; a second registration is refused.
  const plainBox = div(document, C.dom.fileLayer, { className: 'sheet-box other' });
  C.registerDuzurIzu(plainBox);
  const bare = div(document, C.dom.fileLayer, {});
  C.registerDuzurIzu(bare, { interior: ['.x'] });
  C.setActiveDuzurIzu(plainBox);
  assert.equal(C.activeDuzurIzu.kind, 'sheet-box');
  C.setActiveDuzurIzu(bare);
  assert.equal(C.activeDuzurIzu.kind, 'duzurizu');
  assert.equal(typeof C.registerDuzurIzu(null), 'function');
  C.registerDuzurIzu(null)();
  assert.throws(() => C.registerDuzurIzu(bare), /already registered/);

  // An event the platform cannot build: the change still happens.
  const RealEvent = window.CustomEvent;
  window.CustomEvent = function Broken() { throw new Error('no events here'); };
  try {
    assert.equal(C.setActiveDuzurIzu(a.el), true);
    assert.equal(C.activeDuzurIzu.wrapperEl, a.el);
  } finally {
    window.CustomEvent = RealEvent;
  }

  // Unregistering the engaged box releases it and takes its shield and classes; twice is harmless.
  let torn = 0;
  a.item._compactInspTeardown = () => { torn += 1; };
  changes.length = 0;
  a.unregister();
  a.unregister();
  assert.equal(C.activeDuzurIzu, null);
  assert.deepEqual(changes.map((d) => d.reason), ['wrapperGone']);
  assert.equal(a.el.querySelector('.duzurizu-shield'), null);
  assert.equal(a.el.classList.contains('duzurizu-wrapper'), false);
  assert.equal(torn, 1);
  assert.equal(C.setActiveDuzurIzu(a.el), false);
}));

test('a box that left the page, or a cleared page, gives the keys back', () => withPage(async (app) => {
  const { C, window } = app;
  const changes = recordChanges(window);
  for (const route of ['key', 'pointer']) {
    const box = addBox(app, 0);
    C.setActiveDuzurIzu(box.el);
    box.el.remove();
    changes.length = 0;
    if (route === 'key') key(window, 'a');
    else click(app, C.dom.fileLayer);
    assert.equal(C.activeDuzurIzu, null, route);
    assert.deepEqual(changes.map((d) => d.reason), ['wrapperGone'], route);
    assert.equal(C.pageInputBlocked(), false);
  }
  const box = addBox(app, 0);
  const note = addNote(app, 300, 0, 50, 50, 'n');
  C.setActiveDuzurIzu(box.el);
  C.clearPage();
  assert.equal(C.activeDuzurIzu, null, 'cleared page');
  const again = addNote(app, 300, 0, 50, 50, 'm');
  C.selectItem(again);
  key(window, 'Delete');
  assert.equal(C.findItemById(again.id), null, 'the page has its keys back');
  assert.equal(C.findItemById(note.id), null);
}));

test('keys while engaged: Escape, Alt+O, scroll keys, and Ctrl+Z kept to the box', () => withPage(async (app) => {
  const { C, window, document } = app;
  const box = addBox(app, 0);
  const note = addNote(app, 300, 0, 50, 50, 'page');
  const toasts = () => Array.from(document.querySelectorAll('#toast-stack .toast-info'), (t) => t.textContent);
  let now = 10000;
  window.Date.now = () => now;
  const press = (target, k, extra) => {
    const e = new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra });
    target.dispatchEvent(e);
    return e;
  };

  // Escape releases and is consumed; a full-screen graph that leaves full screen takes it first.
  let later = 0;
  document.body.addEventListener('keydown', () => { later += 1; });
  for (const k of ['Escape', 'Esc']) {
    C.setActiveDuzurIzu(box.el);
    const e = press(box.inner, k);
    assert.deepEqual([C.activeDuzurIzu, e.defaultPrevented, later], [null, true, 0], k);
  }
  C.setActiveDuzurIzu(box.el);
  C.exitVedavedFullscreen = () => true;
  assert.equal(press(box.inner, 'Escape').defaultPrevented, true);
  assert.equal(C.activeDuzurIzu.wrapperEl, box.el, 'full screen left, box kept');
  delete C.exitVedavedFullscreen;

  // Alt+O stays with the box; with nothing focused, scroll keys nobody took do not scroll the page.
  press(box.inner, 'o', { altKey: true, code: 'KeyO' });
  assert.equal(Boolean(C.state.overlayMode), false);
  const scrollKeys = [
    [document.body, ' ', {}, true], [document.body, 'PageDown', {}, true], [document.body, 'ArrowDown', { shiftKey: true }, true],
    [document.body, 'ArrowDown', { ctrlKey: true }, false], [box.inner, ' ', {}, false], [document.body, 'a', {}, false],
  ];
  for (const [target, k, extra, prevented] of scrollKeys) {
    assert.equal(press(target, k, extra).defaultPrevented, prevented, `${k} ${JSON.stringify(extra)} on ${target.tagName}`);
  }
  assert.equal(C.state.spaceHeld, false);

  // Newest record from elsewhere: consumed, nothing undone, one hint per 1600 ms.
  const hint = 'Nothing to undo in this CAD box - press Esc to undo page actions.';
  for (const [t, shown] of [[10000, 1], [11000, 1], [11601, 2]]) {
    now = t;
    assert.equal(press(box.inner, 'z', { ctrlKey: true }).defaultPrevented, true);
    await C.whenHistoryIdle();
    assert.ok(C.findItemById(note.id), 'the page record stays');
    assert.deepEqual(toasts(), Array(shown).fill(hint));
  }
  C.state.redoStack.push({ type: 'move', items: [{ itemId: note.id, oldX: 0, oldY: 0, newX: 300, newY: 0 }] });
  now = 20000;
  press(box.inner, 'y', { ctrlKey: true });
  assert.equal(toasts().pop(), 'Nothing to redo in this CAD box - press Esc to redo page actions.');
  C.state.redoStack.length = 0;

  // Typing surfaces and chords already taken: the router does nothing.
  const input = div(document, box.body, {});
  const field = document.createElement('input');
  input.appendChild(field);
  const textBox = div(document, box.body, { className: 'text-box' });
  const before = toasts().length;
  now = 40000;
  for (const target of [field, textBox]) {
    assert.equal(press(target, 'z', { ctrlKey: true }).defaultPrevented, false);
  }
  const taker = (e) => e.preventDefault();
  window.addEventListener('keydown', taker, true);
  press(box.inner, 'z', { ctrlKey: true });
  window.removeEventListener('keydown', taker, true);
  assert.equal(toasts().length, before);

  // The box's own record undoes, also one it pushes while settling before history.
  const start = box.item.x;
  C.pushUndo({ type: 'move', items: [{ itemId: box.item.id, oldX: start, oldY: 0, newX: start + 50, newY: 0 }] });
  box.item.x = start + 50;
  press(box.inner, 'z', { ctrlKey: true });
  await C.whenHistoryIdle();
  assert.equal(box.item.x, start);
  box.item.x = start + 70; // an edit the box records only when asked to settle
  box.item._beforeUndoRedo = () => {
    box.item._beforeUndoRedo = null;
    C.pushUndo({ type: 'move', items: [{ itemId: box.item.id, oldX: start, oldY: 0, newX: start + 70, newY: 0 }] });
  };
  press(box.inner, 'z', { ctrlKey: true });
  await C.whenHistoryIdle();
  assert.equal(box.item.x, start, 'the settled edit is undone');

  // Released, Ctrl+Z reaches the page again.
  press(box.inner, 'Escape');
  C.state.redoStack.length = 0;
  C.state.undoStack.push({ type: 'create', itemSnapshot: C.snapshotItem(note) });
  key(window, 'z', { ctrlKey: true });
  await C.whenHistoryIdle();
  assert.equal(C.findItemById(note.id), null);
}));

test('the shield swallows a plain wheel and lets Ctrl+wheel zoom the page', () => withPage(async (app) => {
  const { C, window } = app;
  const box = addBox(app, 0);
  const scroll = C.dom.canvasScroll;
  let reached = 0;
  scroll.addEventListener('wheel', () => { reached += 1; });
  const wheel = (extra) => {
    const e = new window.WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: -100, ...extra });
    box.shield.dispatchEvent(e);
    return e;
  };
  assert.deepEqual([wheel({}).defaultPrevented, reached], [true, 0], 'plain wheel swallowed');
  const zoom = C.state.zoom;
  wheel({ ctrlKey: true });
  assert.equal(reached, 1);
  assert.ok(C.state.zoom > zoom, 'Ctrl+wheel zooms');
  C.setActiveDuzurIzu(box.el);
  assert.deepEqual([wheel({}).defaultPrevented, reached], [false, 2], 'engaged, the shield stands aside');
}));

test('the compact inspector dock is installed at registration when the inspector offers it', () => withPage(async (app) => {
  const { C, document } = app;
  C.registerItemType('roomy', { minSize: { w: 120, h: 80 } });
  let attached;
  let wrapped;
  C.wrapCompactInspectorBody = (wrapper, children) => {
    wrapped = Array.from(children);
    if (wrapper.dataset.noRow) return null;
    const row = div(document, wrapper, { className: 'compact-insp-body-row' });
    const main = div(document, row, { className: 'compact-insp-main' });
    children.forEach((c) => main.appendChild(c));
    return row;
  };
  C.attachCompactInspectorDock = (o) => {
    if (o.item.explode) throw new Error('dock failed');
    attached = o;
  };
  const make = ({ type = 'testbox', kind = 'box', grip = false, interior = ['.box-body'], noRow = false, explode = false, item = true }) => {
    const el = C.createSelectableWrapper(0, 0, 100, 80);
    if (noRow) el.dataset.noRow = '1';
    const g = grip ? div(document, el, { className: 'box-top-grip' }) : null;
    const body = div(document, el, { className: 'box-body' });
    C.dom.fileLayer.appendChild(el);
    const rec = item ? { id: `it_${Math.random()}`, type, el, explode } : null;
    C.registerDuzurIzu(el, { kind, interior, item: rec });
    return { el, g, body, rec };
  };

  // [name, options, whether the dock is attached, check]
  const table = [
    ['a strip is made before the body, which moves into the row', {}, true, ({ el, body }) => {
      const strip = el.querySelector(':scope > .compact-insp-strip');
      assert.equal(strip.title, 'Drag to move');
      const row = body.parentNode.parentNode;
      assert.ok(strip.previousElementSibling.classList.contains('resize-handle'), 'after the chrome');
      assert.ok(strip.compareDocumentPosition(row) & 4, 'before the body row');
      assert.deepEqual(wrapped, [body]);
      assert.deepEqual([attached.grip, attached.bodyRow, attached.minW, attached.minH], [strip, row, 40, 30]);
      assert.ok(el.classList.contains('compact-insp-host-flex'));
      assert.ok(el.querySelector(':scope > .duzurizu-shield'), 'the shield stays a direct child');
    }],
    ["the box's own grip and its type's minimum size", { grip: true, type: 'roomy' }, true, ({ el, g }) => {
      assert.equal(el.querySelector('.compact-insp-strip'), null);
      assert.deepEqual([attached.grip, attached.minW, attached.minH], [g, 120, 80]);
    }],
    ['the pane joins the interior selectors', {}, true, ({ el }) => {
      C.setActiveDuzurIzu(el);
      assert.deepEqual(C.activeDuzurIzu.interiorSelectors, ['.box-body', '.compact-inspector-pane']);
      C.clearActiveDuzurIzu();
    }],
    ['no selectors stay none', { interior: [] }, true, ({ el }) => {
      C.setActiveDuzurIzu(el);
      assert.deepEqual(C.activeDuzurIzu.interiorSelectors, []);
      C.clearActiveDuzurIzu();
    }],
    ['a CAD box keeps its own dock', { kind: 'cad2d' }, false],
    ['so does a schematic item type', { type: 'schematic' }, false],
    ['no item, no dock', { item: false }, false],
    ['no body row, no dock', { noRow: true }, false],
    ['a failing dock still registers the box', { explode: true }, false, ({ el }) => {
      assert.ok(el.classList.contains('duzurizu-wrapper'));
      assert.equal(C.setActiveDuzurIzu(el), true);
      C.clearActiveDuzurIzu();
    }],
  ];
  for (const [name, options, docked, check] of table) {
    attached = null;
    const made = make(options);
    assert.equal(Boolean(attached), docked, name);
    if (docked) assert.deepEqual([attached.item, attached.wrapper], [made.rec, made.el], name);
    if (check) check(made);
  }
}));

test('a registered box gets the real compact inspector beside its content, and its pane is interior', () => withPage(async (app) => {
  const { C } = app;
  const box = addBox(app, 0, { kind: 'spreadsheet' });
  const row = box.el.querySelector(':scope > .compact-insp-body-row');
  assert.ok(row, 'the content moved into a body row');
  assert.equal(box.body.closest('.compact-insp-main').parentNode, row);
  assert.ok(box.el.querySelector('.compact-inspector-pane'));
  assert.equal(typeof box.item._compactInspTeardown, 'function');
  const record = { interior: null };
  C.setActiveDuzurIzu(box.el);
  record.interior = C.activeDuzurIzu.interiorSelectors;
  assert.ok(record.interior.includes('.compact-inspector-pane'));
  box.unregister();
  assert.equal(box.el.querySelector('.compact-inspector-pane'), null, 'unregistering tears the dock down');
  assert.equal(box.body.parentNode, box.el, 'and puts the content back');
}));
