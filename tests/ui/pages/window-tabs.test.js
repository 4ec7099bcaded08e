'use strict';
// Item tabs and window tabs: the pure slide and rename rules, a tab placed above its box and
// following it, the close box (one undo record, refused when locked), Shift-slide writing
// tabX, renaming through the field, late attachment and giving up.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, pointer } = require('../page-fixtures.js');

const frames = (window, n) => new Promise((resolve) => {
  let left = n;
  const step = () => { left -= 1; if (left <= 0) resolve(); else window.requestAnimationFrame(step); };
  window.requestAnimationFrame(step);
});

function addBox(app, x, y, w = 300, h = 200, attach = true, id = undefined) {
  const { C } = app;
  const el = C.createSelectableWrapper(x, y, w, h);
  if (attach) C.dom.fileLayer.appendChild(el);
  const item = C.registerSelectable(el, 'tabbox', {}, id);
  C.registerDuzurIzu(el, { kind: 'tabbox', item });
  return item;
}

test('slideFrac and canArmTabRename tables', () => withPage(async (app) => {
  const { slideFrac, canArmTabRename } = app.C.windowTabs;
  [[0, 50, 200, 0.25], [0.5, -100, 200, 0], [0.9, 500, 200, 1], [2, 0, 200, 1], [-1, 0, 200, 0], [0.4, 80, 0, 0.4], [NaN, 10, 100, 0.1]]
    .forEach(([s, dx, span, want]) => assert.ok(Math.abs(slideFrac(s, dx, span) - want) < 1e-9, `slideFrac(${s}, ${dx}, ${span})`));
  const ok = { wasFront: true, button: 0, dx: 0, dy: 0 };
  [
    [ok, true],
    [{ ...ok, button: undefined }, true],
    [{ ...ok, dx: 4, dy: 0 }, true],
    [{ ...ok, dx: 3, dy: 3 }, false],
    [{ ...ok, wasFront: false }, false],
    [{ ...ok, onClose: true }, false],
    [{ ...ok, dragged: true }, false],
    [{ ...ok, shiftKey: true }, false],
    [{ ...ok, ctrlKey: true }, false],
    [{ ...ok, metaKey: true }, false],
    [{ ...ok, altKey: true }, false],
    [{ ...ok, button: 2 }, false],
  ].forEach(([state, want], i) => assert.equal(canArmTabRename(state), want, `row ${i}`));
}));

test('item tab: placed above its box, follows it, closes with one undo record', () => withPage(async (app) => {
  const { C, window, document } = app;
  document.documentElement.setAttribute('data-pbtabs', 'on');
  if (!C.itemTypes.tabbox) C.registerItemType('tabbox', { deserialize: (e) => addBox(app, e.x, e.y, e.w, e.h, true, e.id) });
  const item = addBox(app, 100, 200);
  await frames(window, 2);
  const tab = item.el.nextSibling;
  assert.ok(tab.classList.contains('vx-item-tab'));
  assert.ok(item.el.classList.contains('vx-has-tab'));
  assert.equal(C.windowTabs.suppressesFrame(item.el), true);
  assert.equal(C.windowTabs.itemForTab(tab), item);
  assert.equal(tab.querySelector('.vx-item-tab-label').textContent, 'tabbox');
  assert.equal(tab.querySelector('.vx-item-tab-close').title, 'Close (delete this box; Ctrl+Z brings it back)');
  assert.match(tab.title, /^Drag to move\. Click the front tab's title to rename\. .*Ctrl-drag onto another tab to stack\.$/);
  assert.deepEqual([tab.style.left, tab.style.top], ['100px', '174px']);

  item.x = 150;
  item.y = 260;
  await frames(window, 1);
  assert.deepEqual([tab.style.left, tab.style.top], ['150px', '234px']);
  C.selectItem(item);
  await frames(window, 1);
  assert.ok(tab.classList.contains('vx-tab-active'));

  item.title = '  Sales ';
  C.refreshItemTab(item);
  assert.equal(tab.querySelector('.vx-item-tab-label').textContent, 'Sales');

  // Locked: refused, item stays.
  item.layoutLocked = true;
  const undoBefore = C.state.undoStack.length;
  tab.querySelector('.vx-item-tab-close').click();
  assert.ok(C.state.selectableItems.includes(item));
  assert.equal(C.state.undoStack.length, undoBefore);
  item.layoutLocked = false;
  C.deselectAll();
  tab.querySelector('.vx-item-tab-close').click();
  assert.ok(!C.state.selectableItems.includes(item));
  assert.equal(C.state.undoStack.length, undoBefore + 1);
  await frames(window, 1);
  assert.equal(tab.isConnected, false);
  C.undo();
  await frames(window, 3);
  const back = C.findItemById(item.id);
  assert.ok(back && back.el.nextSibling.classList.contains('vx-item-tab'));
}));

test('Shift-slide writes tabX; the rename field sets the title; Rename in the menu', () => withPage(async (app) => {
  const { C, window, document } = app;
  document.documentElement.setAttribute('data-pbtabs', 'on');
  const item = addBox(app, 0, 100, 300, 100);
  await frames(window, 2);
  const rec = item.el._vxItemTab;
  rec.w = 100; // jsdom has no layout: the tab is 100 wide, the track 200
  const tab = rec.tab;
  pointer(window, tab, 'pointerdown', 10, 80, { shiftKey: true });
  pointer(window, window, 'pointermove', 134, 80, { shiftKey: true });
  pointer(window, window, 'pointerup', 134, 80, { shiftKey: true });
  assert.equal(item.tabX, 0.62);
  assert.equal(tab.style.left, '124px');
  assert.equal(C.snapshotItem(item).tabX, 0.62);
  pointer(window, tab, 'pointerdown', 134, 80, { shiftKey: true });
  pointer(window, window, 'pointermove', -500, 80, { shiftKey: true });
  pointer(window, window, 'pointerup', -500, 80, { shiftKey: true });
  assert.equal('tabX' in item, false);

  C.windowTabs.openTabRename(rec);
  const input = tab.querySelector('input.vx-item-tab-rename');
  assert.equal(input.getAttribute('aria-label'), 'Box name');
  input.value = 'Budget';
  input.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.equal(item.title, 'Budget');
  assert.equal(tab.querySelector('.vx-item-tab-label').textContent, 'Budget');
  assert.equal(tab.querySelector('input'), null);
  C.windowTabs.openTabRename(rec);
  tab.querySelector('input').value = 'Nope';
  tab.querySelector('input').dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(item.title, 'Budget');

  const menu = C.buildContextMenu({ target: tab.querySelector('.vx-item-tab-label') });
  assert.equal(menu[0].label, 'Rename');
}));

test('a wrapper attached late gets its tab; one never attached gives up after 120 frames', () => withPage(async (app) => {
  const { C, window, document } = app;
  document.documentElement.setAttribute('data-pbtabs', 'on');
  const late = addBox(app, 0, 300, 200, 100, false);
  const never = addBox(app, 0, 600, 200, 100, false);
  await frames(window, 5);
  assert.equal(late.el._vxItemTab, undefined);
  C.dom.fileLayer.appendChild(late.el);
  await frames(window, 2);
  assert.ok(late.el._vxItemTab && late.el.nextSibling === late.el._vxItemTab.tab);
  await frames(window, 120);
  assert.equal(never.el._vxTabPending, false);
  C.dom.fileLayer.appendChild(never.el);
  await frames(window, 3);
  assert.ok(!never.el._vxItemTab);
}));
