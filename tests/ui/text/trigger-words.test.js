'use strict';
// Trigger words on real text boxes: Ctrl+Enter turns a new box into the item its word names
// through test factories (sizes, places, the one undo record), leaves edit sessions alone,
// keeps typed content when its module is missing, puts the text back when a factory fails,
// and reports the trigger. The palette path runs the same handlers without a box.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');

// A test factory: records its calls and makes a plain item with its own `create` record.
function factory(app, name, type, { record = true } = {}) {
  const { C } = app;
  const calls = [];
  const build = (entry) => {
    const el = C.createSelectableWrapper(entry.x, entry.y, entry.w, entry.h);
    C.dom.fileLayer.appendChild(el);
    return C.registerSelectable(el, type, {}, entry.id);
  };
  if (!C.itemTypes[type]) C.registerItemType(type, { deserialize: build });
  C[name] = (...args) => {
    calls.push(plain(args.map((a) => (a === undefined ? null : a))));
    const [x, y, w, h] = typeof args[0] === 'string' ? args.slice(1) : args;
    const item = build({ x, y, w, h });
    if (record) C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    C.markDirty();
    return item;
  };
  return calls;
}

// A new box holding text, its text element sized as laid out (jsdom has no layout).
function typeBox(app, text, { x = 100, y = 80, w = 0, h = 0 } = {}) {
  const { C } = app;
  const s = C.createTextBox(x + 8, y + 8, ''); // a typed box opens 8 pixels up and left
  s.textEl.textContent = text;
  Object.defineProperty(s.textEl, 'offsetWidth', { configurable: true, get: () => w });
  Object.defineProperty(s.textEl, 'offsetHeight', { configurable: true, get: () => h });
  return s;
}

function ctrlEnter(app, session) {
  const { window } = app;
  const ev = new window.KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true, cancelable: true });
  session.textEl.dispatchEvent(ev);
  return ev;
}

const toasts = (app) => Array.from(app.document.querySelectorAll('.toast'), (t) => [t.className.replace('toast toast-', ''), t.textContent]);
const onPage = (app, session) => app.C.dom.fileLayer.contains(session.previewHost);
const types = (app) => plain(app.C.state.selectableItems.map((it) => it.type));

test('sizes and places: fixed, square, floored and page-filling kinds read their hints when they run', () => withPage(async (app) => {
  const { C } = app;
  const supply = factory(app, 'createDcDuzurIzu', 'dcpower');
  const gonio = factory(app, 'createGoniometerBox', 'goniometer');
  const cad = factory(app, 'createCadBox', 'cad2d');
  const sch = factory(app, 'createSchematicBox', 'schematic');
  const guitar = factory(app, 'createGuitarBox', 'guitar', { record: false });
  const sheet = factory(app, 'createSpreadsheet', 'spreadsheet');

  // "psu" from a 600 by 300 box (a zero layout counts as 600 by 300): always 310 by 130.
  const s1 = typeBox(app, 'psu');
  const ev = ctrlEnter(app, s1);
  assert.equal(ev.defaultPrevented, true);
  assert.deepEqual(supply, [[s1.x, s1.y, 310, 130, {}]]);
  assert.equal(onPage(app, s1), false);
  assert.equal(C.textEngine.getSession(), null);

  // "g": a square of the larger side, at least 260.
  ctrlEnter(app, typeBox(app, 'g', { x: 5, y: 6, w: 320, h: 410 }));
  ctrlEnter(app, typeBox(app, ' G ', { x: 5, y: 6, w: 100, h: 90 }));
  assert.deepEqual(gonio, [[5, 6, 410, 410, {}], [5, 6, 260, 260, {}]]);

  // A 1200-wide box: the CAD box takes it, the schematic keeps the default width; both are
  // centred by their owners; a profile phrase opens with the profile's options.
  C.getCad2dInspectorDockPref = () => 'off';
  C.cad2d = { defaultBoxSize: (docked) => ({ w: docked ? 1070 : 800, h: 662 }), centeredSpawnPos: (w, h) => ({ x: 1000 - w / 2, y: 700 - h / 2 }) };
  C.cad2dProfiles = { optsFor: (p) => ({ profile: p, paperSize: 'A3' }) };
  ctrlEnter(app, typeBox(app, 'cad 2d', { w: 1200, h: 300 }));
  ctrlEnter(app, typeBox(app, 'blueprint', { w: 300, h: 900 }));
  assert.deepEqual(cad, [[400, 369, 1200, 662, {}], [600, 250, 800, 900, { profile: 'draft', paperSize: 'A3' }]]);
  // No schematic owner helpers (the loaded module's set aside): docked 1070 by 662 at the box.
  C.schematic = {};
  ctrlEnter(app, typeBox(app, 'schematic', { x: 40, y: 50, w: 1200, h: 300 }));
  C.getSchematicInspectorDockPref = () => 'off';
  ctrlEnter(app, typeBox(app, 'circuit-lib', { x: 40, y: 50, w: 1200, h: 700 }));
  assert.deepEqual(sch, [[40, 50, 1070, 662, {}], [40, 50, 800, 700, { openTemplatePicker: true }]]);

  // A guitar floor from its hint, read at call time.
  C.guitar = { DEFAULT_W: 500, DEFAULT_H: 20 };
  ctrlEnter(app, typeBox(app, 'chords', { x: 1, y: 2, w: 200, h: 100 }));
  assert.deepEqual(guitar, [[1, 2, 500, 100, {}]]);

  // "3, 4" seeds a spreadsheet of at least 700 by 400; "s" alone an empty one.
  ctrlEnter(app, typeBox(app, '3, 4', { x: 7, y: 8, w: 200, h: 100 }));
  ctrlEnter(app, typeBox(app, 's', { x: 7, y: 8, w: 900, h: 100 }));
  assert.deepEqual(sheet, [[7, 8, 700, 400, { csv: '3, 4' }], [7, 8, 900, 400, {}]]);
  assert.deepEqual(toasts(app), []);
}));

test('undo: the factory\'s create is the only record; a panel with a companion graph leaves two', () => withPage(async (app) => {
  const { C, window } = app;
  factory(app, 'createDcDuzurIzu', 'dcpower');
  const before = C.state.undoStack.length;
  ctrlEnter(app, typeBox(app, 'psu'));
  assert.deepEqual(plain(C.state.undoStack.slice(before).map((r) => [r.type, r.itemSnapshot.type])), [['create', 'dcpower']]);
  await C.undo();
  assert.deepEqual(types(app), [], 'one undo removes the supply and the typed text does not come back');
  await C.redo();
  assert.deepEqual(types(app), ['dcpower']);

  const graphs = factory(app, 'createVedavedGraph', 'vedaved-graph');
  const panels = factory(app, 'createPanel', 'panel');
  window.PanelRuntime = { emptyPanelDocument: { version: 1, widgets: [], provider: null } };
  const mark = C.state.undoStack.length;
  ctrlEnter(app, typeBox(app, 'panel', { x: 30, y: 600 }));
  assert.deepEqual(plain(C.state.undoStack.slice(mark).map((r) => r.itemSnapshot.type)), ['vedaved-graph', 'panel']);
  const graphId = C.state.selectableItems.find((it) => it.type === 'vedaved-graph').id;
  // Side by side: the panel starts on the graph's right, level with it.
  assert.deepEqual(graphs, [[30, 600, 720, 460, {}]]);
  assert.deepEqual(panels, [[774, 600, 0, 0, { doc: { version: 1, widgets: [], provider: { kind: 'vedaved', graphItemId: graphId } }, mode: 'edit' }]]);
  assert.equal(window.PanelRuntime.emptyPanelDocument.provider, null, 'the runtime\'s document is copied, not changed');

  // A second panel reuses the graph: one record.
  const mark2 = C.state.undoStack.length;
  ctrlEnter(app, typeBox(app, 'instrument', { x: 30, y: 100 }));
  assert.equal(graphs.length, 1);
  assert.deepEqual(plain(C.state.undoStack.slice(mark2).map((r) => r.itemSnapshot.type)), ['panel']);
}));

test('edit sessions: only arithmetic acts; a trigger word changes nothing', () => withPage(async (app) => {
  const { C } = app;
  const calls = factory(app, 'createSchematicBox', 'schematic');
  const item = C.createFinalizedTextBox(20, 20, 200, 100, 'sch', '#ffffff');
  const s = C.startEditingTextBox(item);
  const seen = [];
  app.document.addEventListener('vantrel:duzurizu-trigger', (e) => seen.push(plain(e.detail)));
  ctrlEnter(app, s);
  assert.deepEqual(calls, []);
  assert.equal(C.textEngine.getSession(), s);
  assert.equal(item.textEl.textContent, 'sch');
  assert.deepEqual(seen, [{ word: 'sch', kind: 'schematic', itemType: 'schematic' }], 'the trigger is reported in edit sessions too');

  // The in-place handler of arithmetic gets the session itself, in edit and new boxes alike.
  const got = [];
  C.textTransform.registerInPlaceHandler('math', (session) => got.push(session));
  s.textEl.textContent = 'plot sin(x), cos(x)';
  ctrlEnter(app, s);
  assert.deepEqual(got, [s]);
  C.textTransform.registerInPlaceHandler('math', () => { throw new Error('no plotter'); });
  ctrlEnter(app, s);
  assert.deepEqual(toasts(app), [['error', 'Transform failed: no plotter']]);
  assert.equal(C.textEngine.getSession(), s);
}));

test('a missing module keeps the typed box and its text, with a toast naming the module', () => withPage(async (app) => {
  const { C } = app;
  // A table falls to the spreadsheet only when the stats box is missing too.
  delete C.createSpreadsheet;
  delete C.createStatsBox;
  delete C.createPythonIde;
  delete C.createWebBrowser;
  delete C.createYouTubeEmbed;
  delete C.createTerminalCommand;
  for (const [text, message] of [
    ['python', 'Python IDE module unavailable'],
    ['u', 'Web browser module unavailable'],
    ['https://example.org', 'Web browser module unavailable'],
    ['ls -la', 'Terminal command module unavailable'],
    ['dQw4w9WgXc1', 'YouTube embed module unavailable'],
    ['1, 2, 3', 'Stats box module unavailable'],
  ]) {
    const s = typeBox(app, text);
    ctrlEnter(app, s);
    assert.equal(C.textEngine.getSession(), s, text);
    assert.equal(onPage(app, s), true, text);
    assert.equal(s.textEl.textContent, text);
    assert.deepEqual(toasts(app).pop(), ['error', message]);
    C.textEngine.end('escape', { silent: true });
  }
  assert.deepEqual(plain(C.state.undoStack), []);
}));

test('a failing factory: "Transform failed" and the text back as a finished box', () => withPage(async (app) => {
  const { C } = app;
  C.createSignalBox = () => { throw new Error('boom'); };
  const s = typeBox(app, 'signal', { x: 150, y: 90, w: 240, h: 80 });
  s.textEl.textContent = '';
  s.textEl.appendChild(app.document.createTextNode('signal'));
  ctrlEnter(app, s);
  assert.deepEqual(toasts(app), [['error', 'Transform failed: boom']]);
  const back = C.state.selectableItems.filter((it) => it.type === 'text');
  assert.equal(back.length, 1);
  assert.deepEqual([back[0].x, back[0].y, back[0].w, back[0].h, back[0].textEl.textContent], [150, 90, 240, 80, 'signal']);
  assert.equal(C.state.isDirty, true);

  // Markup typed into the box goes back as text, never as elements.
  C.textTransform.registerHandler('url', () => { throw new Error('boom'); });
  const s2 = typeBox(app, 'example.org/<b>x</b>');
  ctrlEnter(app, s2);
  const last = C.state.selectableItems.filter((it) => it.type === 'text').pop();
  assert.equal(last.textEl.textContent, 'example.org/<b>x</b>');
  assert.equal(last.textEl.querySelector('b'), null);
}));

test('notes, a lone pasted link and the trigger report', () => withPage(async (app) => {
  const { C, document } = app;
  const seen = [];
  document.addEventListener('vantrel:duzurizu-trigger', (e) => seen.push(plain(e.detail)));
  document.addEventListener('vantrel:duzurizu-trigger', () => { throw new Error('listener failure'); });

  const s1 = typeBox(app, 'N');
  ctrlEnter(app, s1);
  assert.equal(C.textEngine.getSession(), s1, '"n" empties the box and keeps it open');
  assert.equal(s1.textEl.textContent, '');
  s1.textEl.textContent = 'just some words';
  ctrlEnter(app, s1);
  assert.equal(s1.textEl.textContent, 'just some words');
  C.textEngine.end('escape', { silent: true });

  // A single link whose visible text is "Click here" acts on its address; two links do not.
  const browsers = factory(app, 'createWebBrowser', 'webbrowser');
  const s3 = typeBox(app, '');
  s3.textEl.innerHTML = '<a href=" https://example.org/a ">Click here</a>';
  ctrlEnter(app, s3);
  assert.deepEqual(browsers, [[s3.x, s3.y, 800, 500, 'https://example.org/a']]);
  const s4 = typeBox(app, '');
  s4.textEl.innerHTML = '<a href="https://a.example">one</a> <a href="https://b.example">two</a>';
  ctrlEnter(app, s4);
  assert.equal(browsers.length, 1);
  C.textEngine.end('escape', { silent: true });

  assert.deepEqual(seen.map((d) => [d.word, d.kind, d.itemType]), [
    ['N', 'note', 'text'], ['just some words', 'note', 'text'],
    ['https://example.org/a', 'url', 'webbrowser'], ['one two', 'note', 'text'],
  ]);
}));

test('registries and the palette path', () => withPage(async (app) => {
  const { C } = app;
  const tt = C.textTransform;
  assert.equal(tt.hasHandler('spreadsheet'), true);
  assert.equal(tt.hasHandler('math'), false);
  assert.equal(tt.hasHandler('note'), false);
  const mine = () => 'x';
  tt.registerHandler('', mine);
  tt.registerHandler('lesson', 'not a function');
  assert.equal(tt.hasHandler(''), false);
  const got = [];
  tt.registerHandler('lesson', (data, b) => got.push(['first', data, b]));
  tt.registerHandler('lesson', (data, b) => got.push(['second', data, b]));
  assert.equal(tt.runHandler('lesson', { a: 1 }, { x: 3, y: 4, w: 280, h: 180 }), true);
  assert.deepEqual(plain(got), [['second', { a: 1 }, { x: 3, y: 4, w: 280, h: 180 }]]);

  assert.equal(tt.runHandler('nothing', null, { x: 0, y: 0, w: 280, h: 180 }), false);
  assert.deepEqual(toasts(app).pop(), ['warn', 'nothing not yet implemented']);
  C.createForge = () => { throw new Error('kiln cold'); };
  assert.equal(tt.runHandler('forge', null, { x: 0, y: 0, w: 280, h: 180 }), false);
  assert.deepEqual(toasts(app).pop(), ['error', 'Create failed: kiln cold']);

  // The palette's small box is raised to each kind's floor.
  const stats = factory(app, 'createStatsBox', 'stats');
  assert.equal(tt.runHandler('stats', { numbers: null, raw: '' }, { x: 9, y: 9, w: 280, h: 180 }), true);
  assert.deepEqual(stats, [[9, 9, 420, 320, { numbers: null, csvSeed: '' }]]);

  // The detectors are members too.
  assert.deepEqual(plain(tt.detectKind('psu')), { kind: 'dcpower', data: null });
  assert.equal(tt.looksLikeUrl('notes.txt'), true);
  assert.deepEqual(plain(tt.getSessionBounds({ textEl: { style: { left: '12px', top: 'x' }, offsetWidth: 50, offsetHeight: 0 }, x: 1, y: 2 })),
    { x: 12, y: 2, w: 50, h: 300 });
}));

test('video: the address prompt, its keys, and the browser fallback on the watch address', () => withPage(async (app) => {
  const { C, window, document } = app;
  const tt = C.textTransform;
  // Without the YouTube box, a video opens in a browser box on its watch address.
  delete C.createYouTubeEmbed;
  const browsers = factory(app, 'createWebBrowser', 'webbrowser');
  const pageKeys = [];
  document.addEventListener('keydown', (e) => pageKeys.push(e.key));

  assert.equal(tt.runHandler('youtube', { videoId: '', extraParams: '' }, { x: 10, y: 20, w: 280, h: 180 }), true);
  const input = document.querySelector('.video-url-prompt-input');
  assert.equal(document.querySelector('.video-url-prompt-title').textContent, 'YouTube URL or video ID');
  assert.equal(document.activeElement, input);
  input.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true }));
  const outside = new window.KeyboardEvent('keydown', { key: 'Delete', bubbles: true, cancelable: true });
  document.body.dispatchEvent(outside);
  assert.deepEqual(pageKeys, [], 'no page shortcut sees a key while the prompt is open');
  assert.equal(outside.defaultPrevented, true);

  input.value = '  https://youtu.be/abcdefg12_-?t=42&v=evil  ';
  input.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  assert.equal(document.querySelector('.video-url-prompt'), null);
  assert.deepEqual(browsers, [[10, 20, 800, 500, 'https://www.youtube.com/watch?v=abcdefg12_-&t=42']]);

  // Empty, unparseable, cancelled.
  const cases = [['', 'YouTube embed needs a URL or video ID'], ['not a video', 'Could not parse a YouTube video from that']];
  for (const [value, message] of cases) {
    tt.runHandler('youtube', { videoId: '', extraParams: '' }, { x: 0, y: 0, w: 280, h: 180 });
    document.querySelector('.video-url-prompt-input').value = value;
    Array.from(document.querySelectorAll('.video-url-prompt button')).find((b) => b.textContent === 'OK').click();
    assert.deepEqual(toasts(app).pop(), ['error', message]);
  }
  tt.runHandler('youtube', { videoId: '', extraParams: '' }, { x: 0, y: 0, w: 280, h: 180 });
  document.body.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  assert.equal(document.querySelector('.video-url-prompt'), null);
  document.body.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'x', bubbles: true, cancelable: true }));
  assert.deepEqual(pageKeys, ['x'], 'closed, the prompt stops listening');
  assert.equal(browsers.length, 1);

  // With the embed factory present it gets the id and the extra parameters.
  const embeds = factory(app, 'createYouTubeEmbed', 'youtube');
  ctrlEnter(app, typeBox(app, 'watch?v=abcdefg&t=42', { x: 3, y: 4, w: 900, h: 100 }));
  assert.deepEqual(embeds, [[3, 4, 900, 420, { videoId: 'abcdefg', extraParams: 't=42' }]]);
}));

test('circuit boards: one board is picked, none falls back to the local back-end', () => withPage(async (app) => {
  const { C } = app;
  const picked = [];
  C.createPythonIde = (x, y, w, h, opts) => {
    picked.push(['create', plain(opts), w, h]);
    return { _selectBoard: (b) => picked.push(['board', b]), _selectLocalBackend: () => picked.push(['local']) };
  };
  let boards = [];
  C.pythonBackends = { get: (id) => (id === 'circuitpython-board' ? { listBoards: async () => boards } : null) };
  const flush = () => new Promise((r) => setTimeout(r, 0));
  for (const list of [['/dev/ttyACM0'], [], ['a', 'b']]) {
    boards = list;
    C.textTransform.runHandler('circuitpython', null, { x: 0, y: 0, w: 280, h: 180 });
    await flush();
  }
  assert.deepEqual(picked, [
    ['create', { backendId: 'circuitpython-board' }, 560, 420], ['board', '/dev/ttyACM0'],
    ['create', { backendId: 'circuitpython-board' }, 560, 420], ['local'],
    ['create', { backendId: 'circuitpython-board' }, 560, 420],
  ]);
  assert.deepEqual(toasts(app), [['info', 'No CircuitPython board detected - connect one and pick it from the toolbar dropdown.']]);
}));
