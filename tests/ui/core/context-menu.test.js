'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { addNote, pointer, withPage, plain } = require('../page-fixtures.js');

const labels = (entries) => plain(entries).map((e) => (e.separator ? '---' : e.header ? `#${e.header}` : e.label));

test('providers: `first` ones lead, the others follow in order, blocks apart', () => withPage(async (app) => {
  const { C } = app;
  C.registerContextMenuProvider(() => [{ label: 'Late' }]);
  C.registerContextMenuProvider(() => [{ header: 'Top' }, { label: 'Early', shortcut: 'Alt+E' }], { first: true });
  C.registerContextMenuProvider(() => []);
  const menu = C.buildContextMenu({ target: C.dom.fileLayer });
  assert.deepEqual(labels(menu), ['#Top', 'Early', '---', 'Undo', 'Redo', '---', 'Cut', 'Copy', 'Paste', 'Select All', '---', 'Open Demo Page...', '---', 'Info', '---', 'Late']);
}));

test('an exclusive list claims the whole menu; a throwing provider is skipped', () => withPage(async (app) => {
  const { C } = app;
  C.registerContextMenuProvider(() => { throw new Error('boom'); }, { first: true });
  C.registerContextMenuProvider((ctx) => {
    if (!ctx.clickedWrapper) return [];
    const list = [{ label: 'Only this' }];
    list.exclusive = true;
    return list;
  });
  assert.ok(labels(C.buildContextMenu({})).includes('Paste'));
  assert.deepEqual(labels(C.buildContextMenu({ clickedWrapper: C.dom.fileLayer })), ['Only this']);
}));

test('the whole-box Delete is offered for a selection, except over an inner node or group', () => withPage(async (app) => {
  const { C, document } = app;
  const a = addNote(app, 10, 10, 100, 50, 'a');
  C.selectItem(a);
  const table = [['note-text', true], ['cg-node', false], ['cg-group', false]];
  for (const [cls, offered] of table) {
    const inner = document.createElement('div');
    inner.className = cls;
    a.el.appendChild(inner);
    assert.equal(labels(C.buildContextMenu({ target: inner, clickedWrapper: a.el })).includes('Delete'), offered, cls);
  }
}));

test('right-click builds the menu whole, entries as text; choosing runs the action through the dispatcher', () => withPage(async (app) => {
  const { C, document, window } = app;
  const a = addNote(app, 10, 10, 100, 50, 'a');
  const ran = [];
  C.registerMenuAction('probeAction', () => ran.push('probe'));
  C.registerContextMenuProvider(() => [
    { label: '<img src=x onerror=alert(1)>', action: 'probeAction', checked: true },
    { label: 'More', items: [{ label: 'Deep', action: () => ran.push('deep') }] },
    { label: 'Off', disabled: true, action: () => ran.push('off') },
  ]);
  pointer(window, a.el, 'contextmenu', 20, 20, { button: 2 });
  const menu = document.querySelector('.context-menu.cm-root');
  assert.ok(menu, 'menu open');
  assert.ok(C.state.selectedItems.has(a), 'the clicked item joined the selection');
  assert.equal(menu.querySelector('img'), null, 'labels are text');
  const rows = [...menu.querySelectorAll('.cm-item')];
  const byLabel = (t) => rows.find((r) => r.querySelector('.cm-label').textContent === t);
  assert.equal(byLabel('<img src=x onerror=alert(1)>').getAttribute('aria-checked'), 'true');
  assert.ok(byLabel('Off').disabled);
  byLabel('<img src=x onerror=alert(1)>').click();
  assert.deepEqual(ran, ['probe']);
  assert.equal(document.querySelector('.context-menu'), null, 'closed after choosing');
  pointer(window, a.el, 'contextmenu', 20, 20, { button: 2 });
  // A submenu is drawn when its row is first pointed at.
  const host = [...document.querySelectorAll('.cm-submenu-host')].find((h) => h.textContent.includes('More'));
  assert.equal(host.querySelector('.cm-submenu'), null, 'not drawn before it is opened');
  host.dispatchEvent(new window.MouseEvent('mouseenter'));
  [...document.querySelectorAll('.cm-item')].find((r) => r.textContent.includes('Deep')).click();
  assert.deepEqual(ran, ['probe', 'deep']);
  pointer(window, a.el, 'contextmenu', 20, 20, { button: 2 });
  document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(document.querySelector('.context-menu'), null, 'Escape closes');
}));

test('menu actions: one dispatcher; a duplicate is refused; the bar shows the named ids and disables the absent', () => withPage(async (app) => {
  const { C, document } = app;
  assert.throws(() => C.registerMenuAction('overlayMode', () => {}), /already registered/);
  assert.equal(C.handleMenuAction('noSuchAction'), false);
  let fit = 0;
  C.fitAll = () => { fit += 1; };
  delete C.toggleLayoutLock; // as without the layout-lock module
  assert.equal(C.handleMenuAction('fitAll'), true);
  assert.equal(fit, 1);
  const page = [...document.querySelectorAll('.menu-bar-item')].find((b) => b.textContent === 'Page');
  page.click();
  const lock = document.getElementById('menu-lock-layout');
  assert.equal(lock.textContent.includes('Lock Layout'), true);
  assert.equal(lock.disabled, true, 'no layout-lock module loaded');
  C.toggleLayoutLock = () => {};
  page.click(); // closes
  page.click(); // reopens, rebuilt
  assert.equal(document.getElementById('menu-lock-layout').disabled, false);
  assert.ok(document.getElementById('menu-operate'));
}));
