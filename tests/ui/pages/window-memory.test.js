'use strict';
// Window memory: the clamp table, reading forgiving stored values, the store key, the help
// window's old key carried over once, and a remembered window restored when shown and saved
// 300 ms after it moves.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain, withStorage } = require('../page-fixtures.js');

const wait = (ms) => new Promise((r) => setTimeout(r, ms));

test('clampRect table, read and storeKey', () => withPage(async (app) => {
  const { clampRect, read, write, storeKey } = app.C.windowGeometry;
  const host = { w: 1000, h: 700, minTop: 40 };
  [
    ['inside: unchanged', { x: 100, y: 100, w: 300, h: 200 }, host, { x: 100, y: 100, w: 300, h: 200 }],
    ['far off: pulled back', { x: 2400, y: 1500, w: 300, h: 200 }, host, { x: 700, y: 500, w: 300, h: 200 }],
    ['never above the title strip', { x: -50, y: 0 }, { ...host, boxW: 300, boxH: 200 }, { x: 0, y: 40 }],
    ['too big: fitted and pinned', { x: 300, y: 300, w: 1600, h: 1200 }, host, { x: 0, y: 40, w: 1000, h: 660 }],
    ['minimums enlarge', { x: 10, y: 50, w: 100, h: 100 }, { ...host, minW: 560, minH: 360 }, { x: 10, y: 50, w: 560, h: 360 }],
  ].forEach(([name, g, h, want]) => assert.deepEqual(plain(clampRect(g, h)), want, name));

  assert.equal(storeKey('terminal'), 'vx-win-geo:terminal');
  const ls = app.window.localStorage;
  [
    ['{"x":5}', null],
    ['{"x":5,"y":6,"w":300}', { x: 5, y: 6 }],
    ['{"x":5,"y":6,"w":300,"h":200}', { x: 5, y: 6, w: 300, h: 200 }],
    ['not json', null],
    ['{"x":"7","y":8}', { x: 7, y: 8 }],
  ].forEach(([raw, want]) => {
    ls.setItem('vx-win-geo:t', raw);
    assert.deepEqual(plain(read('t')), want, raw);
  });
  assert.equal(read(''), null);
  write('t', { x: 1.4, y: 2.6 });
  assert.equal(ls.getItem('vx-win-geo:t'), '{"x":1,"y":3}');
}, withStorage));

test('the help window takes its old place once; a remembered window comes back and is saved', () => withPage(async (app) => {
  const { C, window, document } = app;
  window.localStorage.setItem('vx-win-geo:vx-float-help-guide', '{"x":30,"y":90}');
  C.showHelpWindow();
  assert.equal(window.localStorage.getItem('vx-win-geo:help-window'), '{"x":30,"y":90}');
  assert.equal(window.localStorage.getItem('vx-win-geo:vx-float-help-guide'), null);

  // A window that remembers itself only through window memory (as the eyedropper does).
  window.localStorage.setItem('vx-win-geo:eyedropper', '{"x":120,"y":150}');
  const win = document.createElement('div');
  const bar = document.createElement('div');
  win.appendChild(bar);
  win.hidden = true;
  Object.defineProperty(win, 'offsetWidth', { get: () => (win.hidden ? 0 : 200) });
  Object.defineProperty(win, 'offsetLeft', { get: () => parseFloat(win.style.left) || 0 });
  Object.defineProperty(win, 'offsetTop', { get: () => parseFloat(win.style.top) || 0 });
  document.body.appendChild(win);
  C.windowTabs.attach(win, bar, 'eyedropper');
  win.hidden = false;
  for (let i = 0; i < 60 && win.style.left !== '120px'; i += 1) await wait(10);
  assert.deepEqual([win.style.left, win.style.top], ['120px', '150px']);
  win.style.left = '200px';
  const moved = Date.now();
  await wait(100);
  // Only meaningful when the timer ran on time; a busy machine may run it past the 300 ms.
  if (Date.now() - moved < 250) {
    assert.equal(window.localStorage.getItem('vx-win-geo:eyedropper'), '{"x":120,"y":150}', 'not before 300 ms');
  }
  // Saved once the move has rested for 300 ms (given a few seconds on a busy machine).
  for (let i = 0; i < 60 && window.localStorage.getItem('vx-win-geo:eyedropper') !== '{"x":200,"y":150}'; i += 1) await wait(50);
  assert.equal(window.localStorage.getItem('vx-win-geo:eyedropper'), '{"x":200,"y":150}');
}, withStorage));

test('window stacks: two windows share a frame, a background tab comes forward, leaving dissolves', () => withPage(async (app) => {
  const { C, document } = app;
  document.documentElement.setAttribute('data-wintabs', 'theme');
  const make = (key, left) => {
    const win = document.createElement('div');
    const bar = document.createElement('div');
    bar.textContent = key;
    win.appendChild(bar);
    win.style.cssText = `position:absolute;left:${left}px;top:60px;width:300px;z-index:5`;
    document.body.appendChild(win);
    C.windowTabs.attach(win, bar, key);
    return win;
  };
  const a = make('wa', 10);
  const b = make('wb', 500);
  assert.equal(C.windowStacks.stack(a, b), true);
  assert.equal(a._vxTabRec.group, b._vxTabRec.group);
  assert.equal(b._vxTabRec.group.active, b._vxTabRec);
  assert.ok(a.classList.contains('vx-stack-behind') && !b.classList.contains('vx-stack-behind'));
  assert.ok(a.classList.contains('vx-stacked') && b.classList.contains('vx-stacked'));
  a.firstChild.dispatchEvent(new app.window.MouseEvent('pointerdown', { bubbles: true, button: 0 }));
  assert.equal(a._vxTabRec.group.active, a._vxTabRec);
  assert.ok(b.classList.contains('vx-stack-behind'));
  C.windowStacks.unstack(a);
  assert.equal(a._vxTabRec.group, null);
  assert.equal(b._vxTabRec.group, null);
  assert.ok(!b.classList.contains('vx-stacked') && !b.classList.contains('vx-stack-behind'));
  assert.equal(b.style.zIndex, '5');
}, withStorage));
