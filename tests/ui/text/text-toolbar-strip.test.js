'use strict';
// The in-box strip: its controls in order, where it is mounted (a sibling of the text, never
// in the saved markup), which boxes want one by mode, live and inactive strips, the typing
// box's strip and its frame-slice shift, the size field and the steppers.
const test = require('node:test');
const assert = require('node:assert/strict');
const { bootApp, pointer } = require('../page-fixtures.js');

async function withBooted(fn) {
  const app = await bootApp();
  try {
    await fn(app);
  } finally {
    app.C.textEngine.end('test', { silent: true });
    app.window.clearInterval(app.C.state.autosaveTimer);
    app.close();
  }
}

function typedBox(C, html, x = 100, y = 100, mode = 'always') {
  const s = C.createTextBoxAtClick(x, y);
  s.textEl.innerHTML = html;
  C.textEngine.end('clickOutside');
  const item = C.state.selectableItems[C.state.selectableItems.length - 1];
  item.toolbarMode = mode;
  return item;
}

const stripOf = (item) => item.el.querySelector(':scope > .text-toolbar');

test('the strip: controls in order, a sibling of the text, never in its markup', () => withBooted(async ({ C }) => {
  const strip = C.textToolbar.buildStrip();
  assert.equal(strip.getAttribute('data-text-toolbar'), '1');
  assert.ok(!strip.classList.contains('text-box'));
  const kids = Array.from(strip.children, (c) => c.textContent || c.className);
  assert.deepEqual(kids.slice(0, 6), ['B', 'I', 'U', 'L', 'C', 'R']);
  assert.deepEqual(Array.from(strip.children, (c) => c.title),
    ['Bold', 'Italic', 'Underline', 'Align left', 'Align center', 'Align right', 'Font', 'Smaller', 'Size', 'Larger', 'Text color', 'Fill']);
  const item = typedBox(C, 'hello');
  C.textToolbar.refresh();
  const mounted = stripOf(item);
  assert.ok(mounted, 'an "always" box shows its strip');
  assert.equal(item.textEl.innerHTML, 'hello');
  assert.ok(item.textEl.classList.contains('text-toolbar-inset'));
  assert.ok(mounted.classList.contains('text-toolbar-inactive'), 'unselected: dimmed');
  C.textToolbar.unmountFrom(item.el);
  assert.equal(stripOf(item), null);
  assert.ok(!item.textEl.classList.contains('text-toolbar-inset'));
  item.toolbarDock = 'bottom';
  C.textToolbar.mountOn(item.el, item.textEl);
  assert.ok(stripOf(item).classList.contains('text-toolbar-bottom'));
  assert.ok(item.textEl.classList.contains('text-toolbar-inset-bottom'));
}));

test('which boxes show a strip, by mode, selection and editing', () => withBooted(async ({ C }) => {
  const always = typedBox(C, 'a', 100, 100, 'always');
  const auto = typedBox(C, 'b', 400, 100, 'auto');
  const hidden = typedBox(C, 'c', 700, 100, 'hidden');
  const wanted = () => [...C.textToolbar.wantedWrappers()].map((w) => w.wrapper);
  C.deselectAll();
  assert.deepEqual(wanted(), [always.el]);
  C.selectItem(auto);
  C.selectItem(hidden, true);
  assert.deepEqual(wanted(), [always.el, auto.el]);
  C.textToolbar.refresh();
  assert.ok(!stripOf(auto).classList.contains('text-toolbar-inactive'), 'selected: live');
  C.startEditingTextBox(hidden);
  assert.deepEqual(wanted(), [always.el, hidden.el]);
  C.textEngine.end('test');
  C.deselectAll();
  C.textToolbar.refresh();
  assert.equal(stripOf(auto), null);
  assert.equal(stripOf(hidden), null);
  assert.deepEqual([...["auto", "always", "hidden", "x", undefined].map(C.textToolbar.normalizeToolbarMode)], ['auto', 'always', 'hidden', 'auto', 'auto']);
}));

test('a press on a control starts editing only on a live strip; the empty chrome passes', () => withBooted(async ({ C, window }) => {
  const item = typedBox(C, 'hello');
  C.deselectAll();
  C.textToolbar.refresh();
  const strip = stripOf(item);
  const bold = strip.querySelector('.text-toolbar-toggle');
  pointer(window, bold, 'pointerdown', 110, 110);
  assert.equal(C.textEngine.getSession(), null, 'inactive strip');
  C.selectItem(item);
  C.textToolbar.refresh();
  const chrome = pointer(window, strip, 'pointerdown', 110, 110);
  assert.equal(C.textEngine.getSession(), null, 'chrome does not edit');
  assert.equal(chrome.cancelBubble, false, 'the press on the chrome goes on to the wrapper');
  const size = strip.querySelector('.text-toolbar-size');
  pointer(window, size, 'pointerdown', 110, 110);
  const s = C.textEngine.getSession();
  assert.ok(s && s.itemData === item, 'a live strip starts editing its box');
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(window.document.activeElement, size, 'the size field keeps the focus');
}));

test('size field and steppers: clamped, applied, shown', () => withBooted(async ({ C, window }) => {
  const item = typedBox(C, 'hello');
  C.selectItem(item);
  C.textToolbar.refresh();
  const strip = stripOf(item);
  const size = strip.querySelector('.text-toolbar-size');
  const applied = [];
  const real = C.textFormat.applyFontSize;
  C.textFormat.applyFontSize = (px) => { applied.push(px); return real(px); };
  try {
    size.value = '120';
    size.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    assert.equal(size.value, '96');
    size.value = '5';
    size.dispatchEvent(new window.Event('blur'));
    assert.equal(size.value, '8');
    C.textSettings.fontSize = 20;
    strip.querySelectorAll('.text-toolbar-step')[1].click();
    C.textSettings.fontSize = undefined;
    size.value = '11';
    strip.querySelectorAll('.text-toolbar-step')[0].click();
    assert.deepEqual(applied, [96, 8, 21, 10]);
    assert.equal(item.textEl.style.fontSize, '10px');
  } finally {
    C.textFormat.applyFontSize = real;
  }
}));

test('the typing box strip sits on the file layer after its host, shifted by an inside frame', () => withBooted(async ({ C, window }) => {
  const s = C.createTextBoxAtClick(300, 300);
  C.textToolbar.refresh();
  let strip = s.previewHost.nextSibling;
  assert.ok(strip && strip.classList.contains('text-toolbar-new'));
  assert.equal(strip.parentNode, C.dom.fileLayer);
  assert.ok(!s.textEl.contains(strip));
  const host = window.document.createElement('div');
  host.className = 'text-box-new-host has-frame';
  Object.assign(host.style, { left: '100px', top: '50px', width: '300px' });
  host.style.setProperty('--fs-slice', '12px');
  const rows = [[false, ['112px', '62px', '276px', '24px']], [true, ['100px', '50px', '300px', '24px']]];
  for (const [outset, want] of rows) {
    host.classList.toggle('has-frame-outset', outset);
    strip = window.document.createElement('div');
    C._textToolbar.placeNew(strip, host);
    assert.deepEqual([strip.style.left, strip.style.top, strip.style.width, strip.style.height], want);
  }
  C.textEngine.end('test', { silent: true });
  C.textToolbar.refresh();
  assert.equal(C.dom.fileLayer.querySelector('.text-toolbar-new'), null);
}));

test('a narrow strip sheds controls in order, by the box width', () => withBooted(async ({ C }) => {
  [[0, ''], [400, ''], [330, ''], [329, 'text-toolbar-snug'], [269, 'text-toolbar-narrow'], [150, 'text-toolbar-tiny']]
    .forEach(([w, cls]) => assert.equal(C.textToolbar.fitClassFor(w), cls, String(w)));
  const item = typedBox(C, 'x');
  item.el.style.width = '180px';
  C.textToolbar.refresh();
  assert.ok(stripOf(item).classList.contains('text-toolbar-tiny'));
  item.el.style.width = '500px';
  C.textToolbar.refresh();
  assert.equal(stripOf(item).className.includes('text-toolbar-tiny'), false);
}));
