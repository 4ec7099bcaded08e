'use strict';
// The window's own title bar over a fake host: the drag area, the window buttons and Quit go to
// the host's window members; the maximise glyph follows what the host reports; floating windows
// keep clear of the bar.

const test = require('node:test');
const assert = require('node:assert/strict');
const { key, withPage } = require('../page-fixtures.js');

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// The host's window members, recording what the page asks.
function fakeWindow() {
  const host = { maximized: false, calls: [] };
  host.api = {
    windowStartDrag() { host.calls.push('drag'); },
    windowMinimize() { host.calls.push('minimize'); },
    windowMaximize() { host.calls.push('maximize'); },
    windowClose() { host.calls.push('close'); },
    windowIsMaximized() { return Promise.resolve(host.maximized); },
  };
  return host;
}

function withTitleBar(fn) {
  const host = fakeWindow();
  return withPage((app) => fn(app, host), { api: host.api });
}

test('a double press is two presses close in time and place', () => withPage(async (app) => {
  const { isSecondPress, DOUBLE_MS } = app.C._titleBar;
  const first = { t: 1000, x: 100, y: 10 };
  const table = [
    [null, { t: 1100, x: 100, y: 10 }, false],
    [first, { t: 1100, x: 100, y: 10 }, true],
    [first, { t: 1000 + DOUBLE_MS, x: 104, y: 6 }, true],
    [first, { t: 1001 + DOUBLE_MS, x: 100, y: 10 }, false],
    [first, { t: 1100, x: 105, y: 10 }, false],
    [first, { t: 900, x: 100, y: 10 }, false],
  ];
  for (const [prev, press, want] of table) assert.equal(isSecondPress(prev, press), want, JSON.stringify([prev, press]));
}));

test('the drag area moves the window on a primary press and toggles maximise on a double press', () => withTitleBar(async (app, host) => {
  const { document, window } = app;
  const drag = document.getElementById('titlebar-drag');
  const press = (init) => {
    const e = new window.MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, screenX: 300, screenY: 12, ...init });
    drag.dispatchEvent(e);
    return e;
  };
  press({ button: 2 });
  assert.deepEqual(host.calls, [], 'only the primary button');
  assert.equal(press().defaultPrevented, true);
  assert.deepEqual(host.calls, ['drag']);
  press({ screenX: 302 });
  assert.deepEqual(host.calls, ['drag', 'maximize'], 'the second press toggles and does not drag');
  press({ screenX: 302 });
  assert.deepEqual(host.calls, ['drag', 'maximize', 'drag'], 'a third press starts over');
  press({ screenX: 600, detail: 2 });
  assert.deepEqual(host.calls, ['drag', 'maximize', 'drag', 'maximize'], 'the engine\'s own count is enough');
}));

test('the buttons run the window actions, and the maximise glyph follows the host', () => withTitleBar(async (app, host) => {
  const { C, document, window } = app;
  const btn = (id) => document.getElementById(id);
  for (const [id, label] of [['btn-win-minimize', 'Minimise'], ['btn-win-maximize', 'Maximise'], ['btn-win-close', 'Close']]) {
    assert.equal(btn(id).tagName, 'BUTTON');
    assert.equal(btn(id).title, label);
    assert.equal(btn(id).getAttribute('aria-label'), label);
  }
  btn('btn-win-minimize').click();
  btn('btn-win-maximize').click();
  assert.deepEqual(host.calls, ['minimize', 'maximize']);

  // The window manager maximises; the page learns it from the resize that follows.
  host.maximized = true;
  window.dispatchEvent(new window.Event('resize'));
  await settle();
  assert.ok(btn('btn-win-maximize').classList.contains('is-maximized'));
  assert.equal(btn('btn-win-maximize').getAttribute('aria-label'), 'Restore');
  assert.equal(btn('btn-win-maximize').title, 'Restore');
  assert.equal(C.actionEntry('windowToggleMaximize').label, 'Restore');
  host.maximized = false;
  window.dispatchEvent(new window.Event('resize'));
  await settle();
  assert.equal(btn('btn-win-maximize').classList.contains('is-maximized'), false);
  assert.equal(btn('btn-win-maximize').title, 'Maximise');

  // Presses on the bar never reach the page underneath.
  let reached = 0;
  document.addEventListener('pointerdown', () => { reached += 1; });
  btn('btn-win-close').dispatchEvent(new window.MouseEvent('pointerdown', { bubbles: true }));
  assert.equal(reached, 0);
  btn('btn-win-close').click();
  assert.deepEqual(host.calls.slice(-1), ['close']);
}));

test('Quit closes the window through the host from the key and from the File menu', () => withTitleBar(async (app, host) => {
  const { C, document, window } = app;
  const e = key(window, 'q', { ctrlKey: true, code: 'KeyQ' });
  assert.equal(e.defaultPrevented, true);
  assert.deepEqual(host.calls, ['close']);
  [...document.querySelectorAll('.menu-bar-item')].find((b) => b.textContent === 'File').click();
  const quit = document.getElementById('menu-quit');
  assert.equal(quit.querySelector('.cm-label').textContent, 'Quit');
  assert.equal(quit.querySelector('.cm-shortcut').textContent, 'Ctrl+Q');
  quit.click();
  assert.deepEqual(host.calls, ['close', 'close']);

  // Without the host's member the action is unavailable everywhere.
  delete window.electronAPI.windowClose;
  const again = key(window, 'q', { ctrlKey: true, code: 'KeyQ' });
  assert.equal(again.defaultPrevented, false);
  assert.equal(C.actionEnabled('quit'), false);
  [...document.querySelectorAll('.menu-bar-item')].find((b) => b.textContent === 'File').click();
  assert.equal(document.getElementById('menu-quit').disabled, true);
}));

test('floating windows keep below the title bar and the toolbar wherever they are placed', () => withPage(async (app) => {
  const { C, document } = app;
  const rect = (top, height) => () => ({ left: 0, right: 1200, width: 1200, top, bottom: top + height, height, x: 0, y: top });
  const bar = document.getElementById('custom-titlebar');
  bar.getBoundingClientRect = rect(0, 32);
  C.dom.toolbar.getBoundingClientRect = rect(32, 40);
  C.dom.container.getBoundingClientRect = rect(72, 700);
  assert.equal(C.getMinFloatingTop(), 0, 'the container starts below both');
  // A layout where the chrome reaches into the container.
  C.dom.container.getBoundingClientRect = rect(40, 732);
  assert.equal(C.getMinFloatingTop(), 32);
  C.dom.container.getBoundingClientRect = rect(72, 700);

  // A window placed in the body rather than the container stays below the chrome too.
  const win = document.createElement('div');
  win.innerHTML = '<div class="ftw-titlebar"></div>';
  document.body.appendChild(win);
  win.style.left = '100px';
  win.style.top = '0px';
  C.wireFloatingToolWindow(win, { defaultW: 300, defaultH: 200 });
  assert.equal(win.style.top, '72px');

  // Overlay mode: the title bar is hidden and only the toolbar's band counts; shown, it adds.
  C.state.overlayMode = true;
  bar.style.display = 'none';
  assert.equal(C.getMinFloatingTop(), 48);
  bar.style.display = '';
  assert.equal(C.getMinFloatingTop(), 32 + 48);
}));
