'use strict';
// Overlay mode as the user meets it: Alt+O and the toolbar button, a transparent page whose saved
// settings stay untouched, floating tools kept below the toolbar band, the auto-hiding toolbar.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

async function boot() {
  const hostCalls = [];
  const app = await loadApp({
    api: {
      enterOverlayMode: () => { hostCalls.push('enter'); return Promise.resolve(true); },
      exitOverlayMode: () => { hostCalls.push('exit'); return Promise.resolve(true); },
    },
  });
  if (app.C.booting) await app.C.booting;
  return { app, hostCalls, C: app.C, doc: app.document, win: app.window };
}

function press(win, target, init) {
  const e = new win.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
}

test('the toggle key is Alt+O only', async () => {
  const { app, C } = await boot();
  const { isToggleKey } = C.overlayModeRules;
  const table = [
    [{ altKey: true, code: 'KeyO' }, true],
    [{ altKey: true, ctrlKey: true, code: 'KeyO' }, false],
    [{ altKey: false, code: 'KeyO' }, false],
    [{ altKey: true, code: 'KeyP' }, false],
  ];
  for (const [e, expected] of table) assert.equal(isToggleKey(e), expected, JSON.stringify(e));
  app.close();
});

test('Alt+O and the button toggle the mode and ask the host, leaving the page settings alone', async () => {
  const { app, hostCalls, C, doc, win } = await boot();
  try {
    const settingsBefore = JSON.stringify(C.state.pageSettings);
    const palette = doc.getElementById('drawing-palette');
    palette.hidden = false;
    palette.style.top = '10px';
    const e = press(win, doc.body, { altKey: true, code: 'KeyO', key: 'o' });
    assert.equal(e.defaultPrevented, true);
    assert.equal(C.state.overlayMode, true);
    assert.ok(doc.documentElement.classList.contains('overlay-mode'));
    assert.ok(doc.body.classList.contains('overlay-mode'));
    assert.ok(doc.getElementById('btn-overlay').classList.contains('active'));
    assert.equal(palette.style.top, '48px', 'a palette above the band moves down to its edge');
    assert.equal(doc.getElementById('toolbar').classList.contains('toolbar-visible'), false);

    doc.getElementById('btn-overlay').click();
    assert.equal(C.state.overlayMode, false);
    assert.equal(doc.documentElement.classList.contains('overlay-mode'), false);
    assert.deepEqual(hostCalls, ['enter', 'exit']);
    assert.equal(JSON.stringify(C.state.pageSettings), settingsBefore);
  } finally {
    app.close();
  }
});

test('Alt+O does nothing while typing', async () => {
  const { app, C, doc, win } = await boot();
  try {
    const input = doc.createElement('input');
    doc.body.appendChild(input);
    input.focus();
    const e = press(win, input, { altKey: true, code: 'KeyO', key: 'o' });
    assert.equal(e.defaultPrevented, false);
    assert.equal(C.state.overlayMode, false);
  } finally {
    app.close();
  }
});

test('the toolbar shows near the top edge and hides again after the pointer leaves', async () => {
  const { app, C, doc, win } = await boot();
  try {
    C.enterOverlayMode();
    const bar = doc.getElementById('toolbar');
    const move = (y) => doc.dispatchEvent(new win.MouseEvent('mousemove', { clientX: 300, clientY: y, bubbles: true }));
    move(30);
    assert.ok(bar.classList.contains('toolbar-visible'));
    move(400);
    assert.ok(bar.classList.contains('toolbar-visible'), 'still shown until the pause has passed');
    await new Promise((resolve) => setTimeout(resolve, 2200));
    assert.equal(bar.classList.contains('toolbar-visible'), false);
    doc.getElementById('overlay-hover-zone').dispatchEvent(new win.MouseEvent('mouseenter'));
    assert.ok(bar.classList.contains('toolbar-visible'));
  } finally {
    app.close();
  }
});
