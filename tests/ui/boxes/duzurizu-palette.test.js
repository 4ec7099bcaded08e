'use strict';
// The palette of boxes: a right-click on the empty page opens it where the pointer is (over an
// item or with a box engaged the page menu stays); a tile runs its kind's handler at that
// page point with a 280 by 180 box and closes it; tiles without a handler are greyed; Escape,
// a click outside and clearing the page close it; its footer opens the page menu there; and
// embedded views keep off it while it is shown.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, pointer, key, addNote, plain } = require('../page-fixtures.js');

const palette = (app) => app.document.querySelector('.duzurizu-palette');
const pageMenu = (app) => app.document.querySelector('.cm-root');
const tile = (app, label) => Array.from(app.document.querySelectorAll('.duzurizu-palette-tile')).find((b) => b.textContent === label);
const tab = (app, label) => Array.from(app.document.querySelectorAll('.duzurizu-palette-tab')).find((b) => b.textContent === label);

function rightClick(app, target, x, y) {
  return pointer(app.window, target, 'contextmenu', x, y, { button: 2 });
}

// Records what the palette hands to the handlers (the real ones stay behind it).
function spyRun(C) {
  const runs = [];
  const real = C.textTransform.runHandler;
  C.textTransform.runHandler = (kind, data, bounds) => {
    runs.push(plain([kind, data, bounds]));
    return real(kind, data, bounds);
  };
  return runs;
}

test('the empty page opens the palette, an item or an engaged box the page menu', () => withPage(async (app) => {
  const { C } = app;
  const occluded = [];
  C.powerEmbed = { setOccluder: (id, rect) => occluded.push([id, rect ? 'rect' : null]), setOverlayHidden() {} };
  const ev = rightClick(app, C.dom.fileLayer, 120, 90);
  assert.equal(ev.defaultPrevented, true);
  assert.ok(palette(app));
  assert.equal(pageMenu(app), null);
  assert.equal(palette(app).style.left, '120px');
  assert.equal(tab(app, 'Data').classList.contains('active'), true);
  assert.deepEqual(occluded, [['duzurizu-palette', 'rect']]);

  key(app.window, 'Escape');
  assert.equal(palette(app), null);
  assert.deepEqual(occluded.pop(), ['duzurizu-palette', null]);

  const note = addNote(app, 300, 300, 100, 80, 'n');
  rightClick(app, note.el, 320, 320);
  assert.equal(palette(app), null);
  assert.ok(pageMenu(app));
  C.closeContextMenu();

  const sheet = C.createSpreadsheet(500, 100, 300, 200, {});
  C.setActiveDuzurIzu(sheet.el);
  C.openContextMenu({ clientX: 20, clientY: 20, target: C.dom.fileLayer });
  assert.equal(palette(app), null);
  assert.ok(pageMenu(app));
  C.closeContextMenu();
  C.clearActiveDuzurIzu();

  // The footer opens the page menu at the same point.
  rightClick(app, C.dom.fileLayer, 60, 70);
  app.document.querySelector('.duzurizu-palette-page-menu').click();
  assert.equal(palette(app), null);
  assert.ok(pageMenu(app));
  assert.deepEqual([pageMenu(app).style.left, pageMenu(app).style.top], ['60px', '70px']);
  C.closeContextMenu();

  // A click outside and clearing the page close it.
  rightClick(app, C.dom.fileLayer, 60, 70);
  pointer(app.window, C.dom.fileLayer, 'pointerdown', 700, 500);
  assert.equal(palette(app), null);
  rightClick(app, C.dom.fileLayer, 60, 70);
  C.clearPage();
  assert.equal(palette(app), null);
}));

test('a tile runs its handler at the right-click\'s page point and closes the palette', () => withPage(async (app) => {
  const { C } = app;
  const runs = spyRun(C);
  C.state.zoom = 2;
  rightClick(app, C.dom.fileLayer, 200, 160);
  tile(app, 'Spreadsheet').click();
  assert.equal(palette(app), null);
  assert.deepEqual(runs, [['spreadsheet', null, { x: 100, y: 80, w: 280, h: 180 }]]);
  const sheet = C.state.selectableItems.find((it) => it.type === 'spreadsheet');
  assert.deepEqual([sheet.x, sheet.y, sheet.w, sheet.h], [100, 80, 700, 400]);
  assert.equal(C.state.undoStack.length, 1);
  C.state.zoom = 1;

  // Other tabs: data objects per tile; the palette opens again on the last tab used.
  C.createGoogleWorkspace = () => null;
  rightClick(app, C.dom.fileLayer, 10, 10);
  tab(app, 'Google').click();
  assert.deepEqual(Array.from(app.document.querySelectorAll('.duzurizu-palette-tile'), (b) => b.textContent),
    ['Gmail', 'Docs', 'Sheets', 'Slides', 'Drive', 'Calendar']);
  tile(app, 'Sheets').click();
  rightClick(app, C.dom.fileLayer, 10, 10);
  assert.equal(tab(app, 'Google').classList.contains('active'), true);
  tab(app, 'Web').click();
  tile(app, 'Video').click();
  app.document.querySelector('.video-url-prompt-backdrop').dispatchEvent(new app.window.MouseEvent('pointerdown', { bubbles: true }));
  assert.equal(app.document.querySelector('.video-url-prompt'), null, 'a press on the backdrop closes the prompt');
  assert.deepEqual(runs.slice(1).map((r) => [r[0], r[1]]), [
    ['googleworkspace', { app: 'sheets' }], ['youtube', { videoId: '', extraParams: '' }],
  ]);

  // A kind with no handler is greyed and does nothing.
  C.textTransform.hasHandler = (kind) => kind !== 'arcade';
  rightClick(app, C.dom.fileLayer, 10, 10);
  assert.equal(tile(app, 'Arcade').disabled, true);
  assert.equal(tile(app, 'Browser').disabled, false);
  tile(app, 'Arcade').click();
  assert.equal(runs.length, 3);
  assert.ok(palette(app));
}));

test('every tab holds tiles; CAD carries the five profiles and Thinking the centipede', () => withPage(async ({ C }) => {
  const tabs = C._palette.TABS;
  assert.deepEqual(plain(tabs.map((t) => t.label)), ['Data', 'Instruments', 'CAD', 'Circuits', 'Documents', 'Code', 'Web', 'Google', 'Thinking']);
  const cad = tabs.find((t) => t.id === 'cad').tiles.filter((t) => t.data).map((t) => t.data().profile);
  assert.deepEqual(plain(cad), ['draft', 'art', 'physics', 'airflow', 'motion']);
  assert.ok(tabs.find((t) => t.id === 'thinking').tiles.some((t) => t.kind === 'centipede'));
  tabs.forEach((t) => t.tiles.forEach((tl) => assert.equal(C.textTransform.hasHandler(tl.kind), true, tl.kind)));
}));
