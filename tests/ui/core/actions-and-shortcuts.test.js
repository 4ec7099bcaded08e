'use strict';
// User operations registered once as actions: key chords to actions, refused duplicates, and the
// three doors (menu bar, context menu, keys) agreeing on the shortcut and on availability.

const test = require('node:test');
const assert = require('node:assert/strict');
const { addNote, key, pointer, withPage } = require('../page-fixtures.js');

// A key press as the user types the shortcut shown in a menu ("Ctrl+Shift+Z", "Del", "Alt+F").
function eventOfShown(text) {
  const parts = text.split('+');
  const shown = parts.pop();
  const named = { Del: 'Delete', Esc: 'Escape', Left: 'ArrowLeft', Right: 'ArrowRight', Up: 'ArrowUp', Down: 'ArrowDown' };
  const init = {
    ctrlKey: parts.includes('Ctrl'),
    altKey: parts.includes('Alt'),
    shiftKey: parts.includes('Shift'),
    metaKey: parts.includes('Cmd'),
  };
  const k = named[shown] || shown;
  if (k.length === 1 && /[A-Z]/.test(k)) {
    init.code = `Key${k}`;
    init.key = init.shiftKey ? k : k.toLowerCase();
  } else {
    init.key = k;
  }
  return init;
}

// The rows of a bar menu as the user sees them.
function openBarMenu(document, label) {
  document.querySelector('.context-menu') && document.body.click();
  const btn = [...document.querySelectorAll('.menu-bar-item')].find((b) => b.textContent === label);
  btn.click();
  const rows = [...document.querySelectorAll('.context-menu.cm-root .cm-item')].map((row) => ({
    row,
    label: row.querySelector('.cm-label').textContent,
    shortcut: row.querySelector('.cm-shortcut').textContent,
    disabled: row.disabled,
    title: row.title,
  }));
  btn.click(); // closes
  return rows;
}

test('key chords run the actions of the table', () => withPage(async (app) => {
  const { C } = app;
  const table = [
    [{ key: 'z', ctrlKey: true }, 'undo'],
    [{ key: 'Z', ctrlKey: true, shiftKey: true }, 'redo'],
    [{ key: 'y', ctrlKey: true }, 'redo'],
    [{ key: 'x', ctrlKey: true }, 'cut'],
    [{ key: 'c', ctrlKey: true }, 'copy'],
    [{ key: 'v', ctrlKey: true }, 'paste'],
    [{ key: 'a', ctrlKey: true }, 'selectAll'],
    [{ key: 'A', ctrlKey: true }, 'selectAll'], // Caps Lock
    [{ key: 'Delete' }, 'delete'],
    [{ key: 'Backspace' }, 'delete'],
    [{ key: 'q', ctrlKey: true }, 'quit'],
    [{ key: 'f', code: 'KeyF', altKey: true }, 'focusLayout'],
    [{ key: 'ƒ', code: 'KeyF', altKey: true }, 'focusLayout'], // Alt turned the letter into another
    [{ key: 'o', code: 'KeyO', altKey: true }, 'overlayMode'],
    [{ code: 'KeyO', altKey: true }, 'overlayMode'],
    [{ key: 'я', code: 'KeyZ', ctrlKey: true }, 'undo'], // another layout
    [{ key: 'g', ctrlKey: true }, 'groupSelection'],
    [{ key: 'G', ctrlKey: true, shiftKey: true }, 'ungroupSelection'],
    [{ key: 'ArrowLeft' }, 'scrollLeft'],
    [{ key: 'ArrowDown', shiftKey: true }, 'scrollDown'],
    [{ key: 'z', ctrlKey: true, altKey: true }, null],
    [{ key: 'z', metaKey: true }, null], // Meta is not the command key here
    [{ key: 'z', ctrlKey: true, metaKey: true }, null],
    [{ key: 'c', ctrlKey: true, shiftKey: true }, null],
    [{ key: 'Delete', ctrlKey: true }, null],
    [{ key: 'Delete', shiftKey: true }, null],
    [{ key: 'q' }, null],
    [{ key: 'Control', ctrlKey: true }, null],
    [{ key: 'o', code: 'KeyO', altKey: true, ctrlKey: true }, null],
  ];
  for (const [e, id] of table) assert.equal(C.actionForKey(e), id, JSON.stringify(e));

  const { eventChord, shortcutText, canonicalShortcut } = C._actions;
  assert.equal(eventChord({ key: 'z', metaKey: true }, true), 'Mod+Z', 'Cmd is the command key on macOS');
  assert.equal(eventChord({ key: 'z', ctrlKey: true }, true), 'Ctrl+Z', 'a chord no shortcut names');
  const texts = [
    ['mod+shift+z', 'Mod+Shift+Z', 'Ctrl+Shift+Z', 'Cmd+Shift+Z'],
    ['Shift+Mod+z', 'Mod+Shift+Z', 'Ctrl+Shift+Z', 'Cmd+Shift+Z'],
    ['Delete', 'Delete', 'Del', 'Del'],
    ['alt+o', 'Alt+O', 'Alt+O', 'Alt+O'],
    ['Mod++', 'Mod++', 'Ctrl++', 'Cmd++'],
  ];
  for (const [written, canonical, linux, mac] of texts) {
    assert.equal(canonicalShortcut(written), canonical, written);
    assert.equal(shortcutText(canonical, false), linux, written);
    assert.equal(shortcutText(canonical, true), mac, written);
  }
  for (const bad of ['Ctrl+Z', 'Hyper+K', 'Mod+Nope', '']) assert.throws(() => canonicalShortcut(bad), /Vantrel/, bad);
}));

test('arrows scroll the page, Space held pans, and a focused button keeps its own Space', () => withPage(async (app) => {
  const { C, window, document } = app;
  const scroll = C.dom.canvasScroll;
  const e = key(window, 'ArrowRight');
  assert.equal(e.defaultPrevented, true);
  assert.equal(scroll.scrollLeft, C._keys.ARROW_STEP);
  key(window, 'ArrowDown', { shiftKey: true });
  assert.equal(scroll.scrollTop, C._keys.ARROW_STEP_FAST);

  const space = key(window, ' ', { code: 'Space' });
  assert.equal(space.defaultPrevented, true);
  assert.equal(C.state.spaceHeld, true);
  document.body.dispatchEvent(new window.KeyboardEvent('keyup', { key: ' ', code: 'Space', bubbles: true }));
  assert.equal(C.state.spaceHeld, false);

  const btn = document.getElementById('btn-win-maximize');
  const onButton = new window.KeyboardEvent('keydown', { key: ' ', code: 'Space', bubbles: true, cancelable: true });
  btn.dispatchEvent(onButton);
  assert.equal(onButton.defaultPrevented, false, 'the button is pressed, the page does not pan');
  assert.equal(C.state.spaceHeld, false);
}));

test('registrations refuse a second id or a chord another action runs, and leave nothing behind', () => withPage(async (app) => {
  const { C, window } = app;
  const run = () => {};
  assert.throws(() => C.registerAction('undo', { run }), /action "undo" is already registered/);
  assert.throws(() => C.registerAction('probeUndo', { run, shortcut: 'Mod+Z' }), /Mod\+Z .* already runs "undo"/);
  assert.equal(C.hasAction('probeUndo'), false);
  assert.throws(() => C.registerAction('probeTwice', { run, shortcut: ['Alt+K', 'alt+k'] }), /twice/);
  assert.equal(C.actionForKey({ key: 'k', altKey: true }), null, 'a refused registration keeps no chord');
  assert.throws(() => C.registerAction('probeNoRun', { label: 'x' }), /needs a run function/);
  assert.throws(() => C.registerAction('probeBadKey', { run, shortcut: 'Hyper+K' }), /unknown modifier/);
  assert.throws(() => C.registerMenuAction('overlayMode', run), /already registered/);
  assert.throws(() => C.registerUndoType('ink', { undo: run, redo: run }), /already registered/);

  // A later module: one registration gives the key, the menus' label and shortcut.
  let ran = 0;
  C.registerAction('probeAct', { label: 'Probe It', shortcut: 'Alt+K', run: () => { ran += 1; } });
  const e = key(window, 'k', { altKey: true, code: 'KeyK' });
  assert.equal(ran, 1);
  assert.equal(e.defaultPrevented, true);
  assert.deepEqual({ ...C.actionEntry('probeAct') }, { label: 'Probe It', action: 'probeAct', disabled: false, shortcut: 'Alt+K' });
  // The older doors reach it too.
  C.menuActions.probeAct();
  assert.equal(C.handleMenuAction('probeAct'), true);
  assert.equal(ran, 3);
}));

test('every menu shortcut is the key that runs the same action, available exactly when the key is', () => withPage(async (app) => {
  const { C, document } = app;
  const check = (where, rows) => {
    for (const r of rows.filter((x) => x.shortcut)) {
      const id = C.actionForKey(eventOfShown(r.shortcut));
      assert.ok(id, `${where} "${r.label}" shows ${r.shortcut}, which no key runs`);
      assert.equal(C.actionEntry(id).label, r.label, `${where} ${r.shortcut}`);
      assert.equal(r.disabled, !C.actionEnabled(id), `${where} "${r.label}" availability`);
    }
  };
  const menus = ['File', 'Edit', 'View', 'Page', 'Object'];
  const shown = () => menus.flatMap((m) => openBarMenu(document, m).map((r) => ({ ...r, menu: m })));
  let rows = shown();
  assert.ok(rows.some((r) => r.label === 'Quit' && r.shortcut === 'Ctrl+Q'), 'the File menu offers Quit');
  assert.ok(rows.filter((r) => r.shortcut).length >= 9);
  check('bar', rows);
  assert.equal(rows.find((r) => r.label === 'Undo').disabled, true);
  // Every entry shown disabled says why in its title; an enabled one carries no such note.
  assert.deepEqual(rows.filter((r) => r.disabled && !r.title).map((r) => r.label), []);
  assert.deepEqual(rows.filter((r) => !r.disabled && /^Not available/.test(r.title)).map((r) => r.label), []);

  // After an edit with a selection, the states change alike in both doors.
  const a = addNote(app, 10, 10, 100, 50, 'a');
  C.selectItem(a);
  rows = shown();
  assert.equal(rows.find((r) => r.label === 'Undo').disabled, false);
  assert.equal(rows.find((r) => r.label === 'Copy').disabled, false);
  check('bar', rows);

  C.openContextMenu({ target: a.el, clientX: 20, clientY: 20 });
  const context = [...document.querySelectorAll('.context-menu.cm-root .cm-item')].map((row) => ({
    label: row.querySelector('.cm-label').textContent, shortcut: row.querySelector('.cm-shortcut').textContent, disabled: row.disabled,
  }));
  C.closeContextMenu();
  assert.deepEqual(context.map((r) => r.label), ['Undo', 'Redo', 'Cut', 'Copy', 'Paste', 'Delete', 'Select All', 'Info', 'Lock Position', 'Hide in Operate', 'Float']);
  check('context', context);
}));

test('an unavailable action does nothing from the bar, the context menu or the key; available, each runs it once', () => withPage(async (app) => {
  const { C, document, window } = app;
  let grouped = 0;
  // The member starts out missing (the groups module offers it in the full page).
  delete C.groupSelection;
  C.registerContextMenuProvider(() => [{ action: 'groupSelection' }], { first: true });
  const barRow = () => {
    [...document.querySelectorAll('.menu-bar-item')].find((b) => b.textContent === 'Object').click();
    return [...document.querySelectorAll('.cm-item')].find((r) => r.textContent.includes('Group'));
  };
  const contextRow = () => {
    // A right-click on the empty page opens the palette of boxes; its footer opens the page menu.
    pointer(window, C.dom.fileLayer, 'contextmenu', 30, 30, { button: 2 });
    document.querySelector('.duzurizu-palette-page-menu').click();
    return [...document.querySelectorAll('.cm-item')].find((r) => r.querySelector('.cm-label').textContent === 'Group');
  };
  const doors = () => {
    const bar = barRow();
    const barState = { disabled: bar.disabled, shortcut: bar.querySelector('.cm-shortcut').textContent };
    bar.click();
    C.closeContextMenu();
    const ctx = contextRow();
    const ctxState = { disabled: ctx.disabled, shortcut: ctx.querySelector('.cm-shortcut').textContent };
    ctx.click();
    C.closeContextMenu();
    const e = key(window, 'g', { ctrlKey: true, code: 'KeyG' });
    return { barState, ctxState, prevented: e.defaultPrevented };
  };

  let seen = doors();
  assert.deepEqual(seen, { barState: { disabled: true, shortcut: 'Ctrl+G' }, ctxState: { disabled: true, shortcut: 'Ctrl+G' }, prevented: false });
  assert.equal(C.handleMenuAction('groupSelection'), false);
  assert.equal(grouped, 0);

  C.groupSelection = () => { grouped += 1; };
  seen = doors();
  assert.deepEqual(seen, { barState: { disabled: false, shortcut: 'Ctrl+G' }, ctxState: { disabled: false, shortcut: 'Ctrl+G' }, prevented: true });
  assert.equal(grouped, 3);
}));

test('a failing action is logged and shown, and the key is still taken', () => withPage(async (app) => {
  const { C, window, document } = app;
  C.registerAction('probeFails', { shortcut: 'Alt+J', run: () => { throw new Error('boom'); } });
  const errors = [];
  const was = window.console.error;
  window.console.error = (...args) => errors.push(args.map(String).join(' '));
  try {
    const e = key(window, 'j', { altKey: true, code: 'KeyJ' });
    assert.equal(e.defaultPrevented, true);
  } finally {
    window.console.error = was;
  }
  assert.ok(errors.some((t) => t.includes('probeFails') && t.includes('boom')));
  assert.equal(document.querySelector('.toast-error').textContent, 'That command failed.');
}));
