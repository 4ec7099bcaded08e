'use strict';
// Text edit sessions and text boxes on the booted page: box geometry, the undo records a session
// leaves (each undone and redone), what keeps and what ends a session, a box being typed when the
// page changes, the page entry of a styled box, snapshots that carry their markup, and refused
// side-file names.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bootApp, pointer, key } = require('../page-fixtures.js');

async function withBooted(fn, options) {
  const app = await bootApp(options);
  try {
    await fn(app);
  } finally {
    app.C.textEngine.end('test', { silent: true });
    app.window.clearInterval(app.C.state.autosaveTimer);
    app.close();
  }
}

const types = (C) => Array.from(C.state.undoStack, (r) => r.type);
const texts = (C) => Array.from(C.state.selectableItems).filter((it) => it.type === 'text').map((it) => it.textEl.innerHTML);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function setWidth(window, w) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: w });
}

// A finished box made the way a user makes one: typed into a new box, then left.
function typedBox(C, html, x = 100, y = 100) {
  const s = C.createTextBoxAtClick(x, y);
  s.textEl.innerHTML = html;
  C.textEngine.end('clickOutside');
  return C.state.selectableItems[C.state.selectableItems.length - 1];
}

test('new boxes: type-anywhere and text-tool geometry, the finalised minimum size', () => withBooted(async ({ C, window }) => {
  const table = [
    [1000, { x: 300, y: 200 }, { left: '292px', top: '192px', width: '500px', minHeight: '300px' }],
    [1600, { x: 300, y: 200 }, { left: '292px', top: '192px', width: '600px', minHeight: '300px' }],
  ];
  for (const [width, at, want] of table) {
    setWidth(window, width);
    const s = C.createTextBox(at.x, at.y, 'q');
    const st = s.previewHost.style;
    assert.deepEqual({ left: st.left, top: st.top, width: st.width, minHeight: st.minHeight }, want, `window ${width}`);
    assert.equal(st.maxWidth, want.width);
    assert.equal(s.textEl.textContent, 'q');
    C.textEngine.end('test', { silent: true });
  }
  const s = C.createTextBoxAtClick(400, 300);
  const st = s.previewHost.style;
  assert.deepEqual([st.left, st.top, st.width, st.minWidth, st.maxWidth, st.minHeight], ['275px', '265px', '250px', '250px', '250px', '70px']);
  s.textEl.textContent = 'hi';
  C.textEngine.end('clickOutside');
  const item = C.state.selectableItems[0];
  assert.equal(item.type, 'text');
  assert.deepEqual([item.x, item.y], [275, 265]);
  assert.ok(item.w >= 70 && item.h >= 50);
  assert.equal(document(window).querySelector('.text-box-new-host'), null);
}));

function document(window) { return window.document; }

test('the undo records of a session, each undone and redone', () => withBooted(async ({ C }) => {
  // An empty new box leaves nothing.
  C.createTextBoxAtClick(50, 50);
  C.textEngine.end('clickOutside');
  assert.deepEqual(types(C), []);
  assert.equal(C.state.selectableItems.length, 0);

  const item = typedBox(C, 'abc');
  assert.deepEqual(types(C), ['create']);
  await C.undo();
  assert.deepEqual(texts(C), []);
  await C.redo();
  assert.deepEqual(texts(C), ['abc']);

  // Unchanged: no record.
  let box = C.state.selectableItems[0];
  C.startEditingTextBox(box);
  assert.ok(box.el.classList.contains('editing'));
  C.textEngine.end('escape');
  assert.ok(!box.el.classList.contains('editing'));
  assert.deepEqual(types(C), ['create']);

  // One letter: one editText.
  C.startEditingTextBox(box);
  box.textEl.innerHTML = 'abd';
  C.textEngine.end('clickOutside');
  assert.deepEqual(types(C), ['create', 'editText']);
  await C.undo();
  assert.deepEqual(texts(C), ['abc']);
  await C.redo();
  assert.deepEqual(texts(C), ['abd']);

  // Emptied: one delete holding the box as it was.
  box = C.findItemById(item.id);
  C.startEditingTextBox(box);
  box.textEl.innerHTML = '<br>';
  C.textEngine.end('clickOutside');
  assert.deepEqual(types(C), ['create', 'editText', 'delete']);
  assert.deepEqual(texts(C), []);
  await C.undo();
  assert.deepEqual(texts(C), ['abd']);
  assert.equal(C.findItemById(item.id).id, item.id);
  await C.redo();
  assert.deepEqual(texts(C), []);
}));

test('what keeps a session and what ends it', () => withBooted(async ({ C, window }) => {
  const doc = window.document;
  const settings = doc.createElement('div');
  settings.id = 'text-settings-window';
  const swatch = doc.createElement('button');
  settings.appendChild(swatch);
  doc.body.appendChild(settings);
  const strip = doc.createElement('div');
  doc.body.appendChild(strip);
  const unregister = C.textEngine.registerSurface(strip);

  const changes = [];
  C.textEngine.onChange((s) => changes.push(s ? s.kind : null));
  const s = C.createTextBoxAtClick(200, 200);
  s.textEl.textContent = 'x';
  pointer(window, swatch, 'pointerdown', 5, 5);
  pointer(window, strip, 'pointerdown', 5, 5);
  assert.equal(C.textEngine.getSession(), s, 'the settings window and a surface keep it');
  assert.equal(C.state.activeTextData, s);
  assert.equal(C.state.activeTextBox, s.textEl);

  // Ctrl+Enter goes to the transform, never a line break; other keys never reach the page.
  const seen = [];
  C.textTransform = { handleTransform: (sess) => seen.push(sess) };
  const ev = new window.KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true, cancelable: true });
  s.textEl.dispatchEvent(ev);
  assert.ok(ev.defaultPrevented);
  assert.deepEqual(seen, [s]);
  delete C.textTransform;

  unregister();
  C.setTool('text');
  pointer(window, strip, 'pointerdown', 5, 5);
  assert.equal(C.textEngine.getSession(), null, 'an unregistered strip is outside');
  assert.equal(C.state.currentTool, 'select', 'leaving a box leaves the text tool');
  assert.deepEqual([C.state.activeTextData, C.state.activeTextBox], [null, null]);
  assert.deepEqual(changes, ['new', null]);
  C.textEngine.end('again');
  assert.deepEqual(changes, ['new', null], 'end without a session notifies nobody');

  // The text tool: a press on the background opens a box; the press that ends it opens none.
  await pause(60);
  C.setTool('text');
  pointer(window, C.dom.canvasScroll, 'pointerdown', 300, 300);
  const t = C.textEngine.getSession();
  assert.ok(t && t.kind === 'new');
  assert.equal(t.previewHost.style.width, '250px');
  t.textEl.textContent = 'y';
  C.setTool('text');
  pointer(window, C.dom.canvasScroll, 'pointerdown', 600, 300);
  assert.equal(C.textEngine.getSession(), null);
  assert.equal(C.state.selectableItems.length, 2);

  // Escape ends an edit; a read-only box never opens; the same box returns the same session.
  const box = C.state.selectableItems[0];
  const e1 = C.startEditingTextBox(box);
  assert.equal(C.startEditingTextBox(box), e1);
  e1.textEl.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  assert.equal(C.textEngine.isEditing(), false);
  box._sessionReadOnly = true;
  assert.equal(C.startEditingTextBox(box), null);
}));

test('a printable key on the page starts a box holding it; a chord does not', () => withBooted(async ({ C, window }) => {
  const ev = key(window, 'k');
  const s = C.textEngine.getSession();
  assert.ok(ev.defaultPrevented, 'the key is not typed a second time');
  assert.equal(s && s.textEl.textContent, 'k');
  C.textEngine.end('test', { silent: true });
  key(window, 'k', { altKey: true });
  key(window, 'Shift');
  assert.equal(C.textEngine.getSession(), null);
}));

test('a box being typed when the page changes is saved with its page', () => withBooted(async (app) => {
  const { C } = app;
  assert.equal(await C.createNewPage(), true);
  assert.equal(await C.goToPage(1), true);
  const s = C.createTextBoxAtClick(100, 100);
  s.textEl.innerHTML = 'still typing';
  assert.equal(await C.goToPage(2), true);
  const entries = app.readPage(1).items.filter((e) => e.type === 'text');
  assert.equal(entries.length, 1);
  assert.equal(fs.readFileSync(path.join(app.dataDir, 'page_1', entries[0].file), 'utf8'), 'still typing');

  // Edited, then the page is left: the edit is saved.
  await C.goToPage(1);
  const box = C.state.selectableItems[0];
  C.startEditingTextBox(box);
  box.textEl.innerHTML = 'changed';
  await C.goToPage(2);
  assert.equal(fs.readFileSync(path.join(app.dataDir, 'page_1', entries[0].file), 'utf8'), 'changed');

  // A cleared page ends a session silently: nothing recorded, the box gone.
  const n = C.createTextBoxAtClick(10, 10);
  n.textEl.textContent = 'gone';
  const before = C.state.undoStack.length;
  C.clearPage();
  assert.equal(C.textEngine.getSession(), null);
  assert.equal(C.state.undoStack.length, before);
  assert.equal(app.window.document.querySelector('.text-box-new-host'), null);
}));

test('page entries of a styled box, snapshots with markup, refused file names', () => withBooted(async (app) => {
  const { C } = app;
  const item = typedBox(C, 'big <b>bold</b>');
  Object.assign(item.textEl.style, { fontSize: '18px', fontWeight: 'bold', textAlign: 'center' });
  const snap = C.snapshotItem(item);
  const own = Object.keys(snap).filter((k) => ['file', 'color', 'fontSize', 'fontWeight', 'textAlign'].includes(k));
  assert.deepEqual(own, ['file', 'color', 'fontSize', 'fontWeight', 'textAlign']);
  assert.deepEqual([snap.file, snap.fontSize, snap.fontWeight, snap.textAlign], [`${item.id}.html`, '18px', 'bold', 'center']);
  assert.equal(snap.html, 'big <b>bold</b>');
  assert.equal('toolbarMode' in snap, true, 'a new box opens in "always"');

  // Saved and loaded: the file, the styles, the markup; "auto" writes no toolbarMode.
  item.toolbarMode = 'auto';
  await C.savePage();
  await C.loadPage(1);
  const back = C.state.selectableItems[0];
  assert.equal(back.textEl.innerHTML, 'big <b>bold</b>');
  assert.deepEqual([back.textEl.style.fontSize, back.textEl.style.fontWeight, back.textEl.style.textAlign], ['18px', 'bold', 'center']);
  assert.equal(back.toolbarMode, 'auto');
  assert.equal('toolbarMode' in app.readPage(1).items[0], false);

  // Stored markup is cleaned on the way in; an unsafe side-file name is refused and kept.
  const page = app.readPage(1);
  page.items.push({ ...page.items[0], id: 'text_90', file: '../outside.html' });
  fs.writeFileSync(path.join(app.dataDir, 'page_1', `${page.items[0].file}`), '<p onclick="x">a</p><img src=x onerror="window.ran=1">');
  fs.writeFileSync(app.pageFile(1), JSON.stringify(page));
  await C.loadPage(1);
  assert.equal(C.state.selectableItems[0].textEl.innerHTML, '<p>a</p>');
  assert.equal(app.window.ran, undefined);
  assert.equal(C.findItemById('text_90'), null);
  C.markDirty();
  await C.savePage();
  assert.equal(app.readPage(1).items.find((e) => e.id === 'text_90').file, '../outside.html');

  // Snippets: the text in a side file, a missing file reads as "(content missing)".
  const sn = C.createTextSnippet('line <1>', 400, 10);
  assert.deepEqual([sn.w, sn.h], [250, 188]);
  await C.savePage();
  const entry = app.readPage(1).items.find((e) => e.type === 'snippet');
  assert.equal(fs.readFileSync(path.join(app.dataDir, 'page_1', entry.file), 'utf8'), 'line <1>');
  fs.rmSync(path.join(app.dataDir, 'page_1', entry.file));
  await C.loadPage(1);
  assert.equal(C.state.selectableItems.find((it) => it.type === 'snippet').text, '(content missing)');
}));

test('data-flow output of a text box; math mode makes it port-aware', () => withBooted(async ({ C }) => {
  const item = typedBox(C, '  a<div>b</div> ');
  const provider = C.itemOutputProviders.text;
  assert.equal(provider.portAware(item), false);
  assert.equal(provider.provider(item, ''), item.textEl.textContent.trim());
  item.mathMode = true;
  assert.equal(provider.portAware(item), true);
  C.calcEngine = { getScope: () => ({ width: 1920 }), getLastResult: () => 2.0736 };
  assert.equal(provider.provider(item, 'width'), 1920);
  assert.equal(provider.provider(item, ''), 2.0736);
  assert.equal(provider.provider(item, 'height'), 2.0736);
}));

test('click to edit: the first press selects, the second edits; the edge lip and Shift do not', () => withBooted(async ({ C, window }) => {
  const item = typedBox(C, 'abc', 100, 100);
  const r = { left: item.x, top: item.y, right: item.x + item.w, bottom: item.y + item.h, width: item.w, height: item.h };
  item.el.getBoundingClientRect = () => r;
  const mid = { x: r.left + item.w / 2, y: r.top + item.h / 2 };
  pointer(window, item.el, 'pointerdown', mid.x, mid.y);
  pointer(window, window.document, 'pointerup', mid.x, mid.y);
  assert.equal(C.textEngine.isEditing(), false);
  assert.ok(C.state.selectedItems.has(item));
  pointer(window, item.el, 'pointerdown', r.left + 5, mid.y);
  pointer(window, window.document, 'pointerup', r.left + 5, mid.y);
  assert.equal(C.textEngine.isEditing(), false, 'the edge lip moves or resizes');
  pointer(window, item.el, 'pointerdown', mid.x, mid.y, { shiftKey: true });
  pointer(window, window.document, 'pointerup', mid.x, mid.y);
  assert.equal(C.textEngine.isEditing(), false);
  C.selectItem(item, false);
  const ev = pointer(window, item.el, 'pointerdown', mid.x, mid.y);
  assert.ok(ev.defaultPrevented);
  assert.equal(C.textEngine.getSession().itemData, item);
  assert.equal(C.state.selectedItems.size, 0);
}));

test('fill at finalise: a picked fill stays, else the default of that moment', () => withBooted(async ({ C }) => {
  let paper = '#ffffff';
  C.readTextBoxDefaults = () => ({ foreColor: '#000000', rectBgColor: paper, rectBgAlpha: 50, rectBorderColor: 'transparent', borderRadius: 0, toolbarMode: 'auto' });
  try {
    const a = C.createTextBoxAtClick(100, 100);
    a.textEl.textContent = 'a';
    C.textEngine.applyRectBg('rgb(1, 2, 3)');
    paper = '#000000';
    C.textEngine.end('clickOutside');
    const b = C.createTextBoxAtClick(400, 100);
    b.textEl.textContent = 'b';
    paper = '#00ff00';
    C.textEngine.end('clickOutside');
    const [first, second] = C.state.selectableItems;
    assert.equal(first.el.style.backgroundColor, 'rgb(1, 2, 3)');
    assert.equal(second.el.style.backgroundColor, 'rgba(0, 255, 0, 0.5)');
  } finally {
    delete C.readTextBoxDefaults;
  }
}));

test('paste and drop into a box insert sanitised markup, never raw markup nor the browser\'s paste', () => withBooted(async ({ C, window }) => {
  const s = C.createTextBoxAtClick(100, 100);
  s.textEl.textContent = 'ab';
  const data = (html, plain) => ({
    types: ['text/html', 'text/plain'],
    getData: (type) => (type === 'text/html' ? html : plain),
  });
  const paste = new window.Event('paste', { bubbles: true, cancelable: true });
  paste.clipboardData = data('<img src=x onerror="window.ran=1"><b>x</b>', 'x <y>');
  s.textEl.dispatchEvent(paste);
  assert.ok(paste.defaultPrevented);
  assert.match(s.textEl.innerHTML, /<b>x<\/b>/);
  assert.ok(!/<img/.test(s.textEl.innerHTML));
  // Nothing readable: nothing inserted, and the browser does not paste either.
  const before = s.textEl.innerHTML;
  for (const [html, plain] of [['<img src="x.png">', ''], ['', '']]) {
    const empty = new window.Event('paste', { bubbles: true, cancelable: true });
    empty.clipboardData = data(html, plain);
    s.textEl.dispatchEvent(empty);
    assert.ok(empty.defaultPrevented, JSON.stringify(html));
    assert.equal(s.textEl.innerHTML, before);
  }
  const drop = new window.Event('drop', { bubbles: true, cancelable: true });
  drop.dataTransfer = data('<script>window.ran=2</script>', 'dropped');
  s.textEl.dispatchEvent(drop);
  assert.ok(drop.defaultPrevented);
  assert.match(s.textEl.innerHTML, /dropped/);
  assert.ok(!/script/.test(s.textEl.innerHTML));
  assert.equal(window.ran, undefined);
}));

test('wired items hear of typing 250 ms after it, and of the end at once', () => withBooted(async ({ C, window }) => {
  const item = typedBox(C, 'abc');
  const heard = [];
  const notifyChanged = C.dataFlow.notifyChanged;
  C.dataFlow.notifyChanged = (it) => heard.push(it && it.id);
  try {
    C.startEditingTextBox(item);
    heard.length = 0;
    item.textEl.textContent = 'abcd';
    item.textEl.dispatchEvent(new window.Event('input', { bubbles: true }));
    assert.ok(C.state.lastTypingTime > 0);
    item.textEl.dispatchEvent(new window.Event('input', { bubbles: true }));
    await pause(120);
    assert.deepEqual(heard, []);
    await pause(200);
    assert.deepEqual(heard, [item.id], 'one notice for both keystrokes');
    item.textEl.dispatchEvent(new window.Event('input', { bubbles: true }));
    C.textEngine.end('clickOutside');
    assert.deepEqual(heard, [item.id, item.id], 'the end sends at once');
    await pause(300);
    assert.deepEqual(heard, [item.id, item.id], 'and cancels the pending one');
  } finally {
    C.dataFlow.notifyChanged = notifyChanged;
  }
}));

test('formatting keeps acting on the highlighted word when the markup around it is replaced', () => withBooted(async ({ C, window }) => {
  const doc = window.document;
  const item = typedBox(C, 'one two three');
  const s = C.startEditingTextBox(item);
  const range = doc.createRange();
  range.setStart(item.textEl.firstChild, 4);
  range.setEnd(item.textEl.firstChild, 7);
  window.getSelection().removeAllRanges();
  window.getSelection().addRange(range);
  C.textEngine.snapshotSelection();
  const calls = [];
  C.richtext = {
    // Like a real primitive: rebuilds the markup, which collapses the document's selection.
    applyFontSize(r, el, px) {
      calls.push([r && r.toString(), px]);
      const text = el.textContent;
      el.textContent = text;
      window.getSelection().collapse(el.firstChild, 0);
    },
  };
  try {
    C.textEngine.applyFontSize(18);
    C.textEngine.applyFontSize(20);
    assert.deepEqual(calls, [['two', 18], ['two', 20]]);
    assert.equal(C.textEngine.getSavedRange().toString(), 'two', 'the highlight is remembered');
    assert.ok(C.state.isDirty);
    C.textEngine.end('escape');
    C.textEngine.applyFontSize(30);
    assert.equal(calls.length, 2, 'nothing without a session');
  } finally {
    delete C.richtext;
  }
  assert.equal(s.kind, 'edit');
}));

test('autosave counts typing as a change and never ends the session', async () => {
  let tick = null;
  await withBooted(async (app) => {
    const { C, window } = app;
    const item = typedBox(C, 'first');
    await C.savePage();
    C.startEditingTextBox(item);
    item.textEl.textContent = 'first and more';
    await pause(5);
    item.textEl.dispatchEvent(new window.Event('input', { bubbles: true }));
    assert.equal(C.state.isDirty, false, 'the box is only marked dirty when left');
    tick();
    await C.waitForSaves();
    assert.equal(C.textEngine.getSession().itemData, item, 'still editing');
    assert.equal(fs.readFileSync(path.join(app.dataDir, 'page_1', `${item.id}.html`), 'utf8'), 'first and more');
  }, {
    beforeScripts(window) {
      const setInterval = window.setInterval.bind(window);
      window.setInterval = (fn, ms, ...rest) => {
        if (ms === 30000) tick = fn;
        return setInterval(fn, ms, ...rest);
      };
    },
  });
});
