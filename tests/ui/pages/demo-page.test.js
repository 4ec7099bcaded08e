'use strict';
// Demo pages: the doors' builds on a new page (what each makes, its wires, the note and the
// saved page), the picker (cancel, Escape, a double click), the guards (a refused page, a
// throwing exhibit, a second call while building) and the very first start that builds the
// connected bench onto page 1.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { withPage } = require('../page-fixtures.js');

const types = (C) => Array.from(C.state.selectableItems, (it) => it.type);
const wires = (C) => Array.from(C.serializeConnections());
const notes = (app) => Array.from(app.document.querySelectorAll('.teaching-note'), (n) => n.textContent);
const toasts = (app) => Array.from(app.document.querySelectorAll('#toast-stack .toast'), (t) => t.textContent);

function quiet(app) {
  const lines = [];
  const saved = ['warn', 'error'].map((m) => [m, app.window.console[m]]);
  saved.forEach(([m]) => { app.window.console[m] = (...a) => lines.push(a.map(String).join(' ')); });
  return { lines, restore: () => saved.forEach(([m, f]) => { app.window.console[m] = f; }) };
}

const tick = (app, ms = 0) => new Promise((r) => app.window.setTimeout(r, ms));

test('"maker" skips the picker and builds its bench on a new page, leaving page 1 alone', () => withPage(async (app) => {
  const { C } = app;
  const log = quiet(app);
  let asked = 0;
  C.pickDemoKind = async () => { asked += 1; return null; };
  assert.equal(await C.openDemoPage('maker'), true);
  log.restore();
  assert.equal(asked, 0);
  assert.equal(C.state.currentPageNumber, 2);
  assert.deepEqual(types(C).sort(), ['schematic', 'scope', 'signal', 'text']);
  const signal = C.state.selectableItems.find((it) => it.type === 'signal');
  const scope = C.state.selectableItems.find((it) => it.type === 'scope');
  assert.equal(signal.state.flowRateHz, 30);
  assert.equal(signal.state.netName, 'DEMO');
  assert.equal(scope.state.netName, '');
  const list = wires(C);
  assert.equal(list.length, 1);
  assert.deepEqual([list[0].fromId, list[0].toId, Boolean(list[0].name), Boolean(list[0].showName)], [signal.id, scope.id, false, false]);
  const intro = C.state.selectableItems.find((it) => it.type === 'text');
  assert.equal(intro.textEl.querySelectorAll(':scope > div').length, 3);
  assert.match(intro.textEl.textContent, /Ctrl\+Enter/);
  assert.deepEqual([intro.x, intro.y, intro.w, intro.h], [80, 60, 1000, 130]);
  // The saved page is the new one; page 1 holds no file of items.
  assert.equal(app.readPage(2).items.length, 4);
  assert.equal(fs.existsSync(app.pageFile(1)), false);
  assert.deepEqual(notes(app), ['×Demo pageDemo page added as page 2. Take it apart, then delete the page when you are done with it.']);
}));

test('the connected bench: sheet, graph and card wired five times, graph spec kept in order', () => withPage(async (app) => {
  const { C } = app;
  const log = quiet(app);
  assert.equal(await C.demoPage.buildKind('connected', { quiet: true }), true);
  log.restore();
  const by = (type) => C.state.selectableItems.find((it) => it.type === type);
  const sheet = by('spreadsheet');
  const graph = by('vedaved-graph');
  const card = by('vantrelcard');
  assert.ok(sheet && graph && card);
  const list = wires(C).map((w) => [w.fromId, w.toId, w.name, w.showName, w.style,
    JSON.stringify(w.toCard || w.toSheet || null), JSON.stringify(w.fromCard || null)]);
  assert.deepEqual(list, [
    [sheet.id, graph.id, 'Gain', true, 'arrowRight', 'null', 'null'],
    [graph.id, card.id, 'Wave', true, 'arrowRight', '{"field":"Wave"}', 'null'],
    [graph.id, card.id, 'Sine', true, 'arrowRight', '{"field":"Sine"}', 'null'],
    [card.id, sheet.id, 'Note', true, 'arrowRight', '{"kind":"cell","ref":"B2"}', '{"field":"Note"}'],
    [card.id, sheet.id, 'Mix', true, 'arrowRight', '{"kind":"cell","ref":"C2"}', '{"field":"Mix"}'],
  ]);
  const saved = app.readPage(2).items.find((e) => e.type === 'vedaved-graph');
  const spec = saved.spec || saved.graph || saved;
  const nodes = JSON.stringify(spec).match(/"id":"(gain|scope|wave_out|sine_out|sine|gain_in)"/g);
  assert.deepEqual(nodes, ['"id":"gain"', '"id":"scope"', '"id":"wave_out"', '"id":"sine_out"', '"id":"sine"', '"id":"gain_in"']);
  // The module's table is handed over as a copy.
  assert.equal(C.demoPage.CONNECTED_GRAPH.nodes[0]._editor, undefined);
  assert.deepEqual(notes(app), [], 'quiet: no note');
}));

test('one throwing exhibit leaves the others; a refused page and a missing page maker build nothing', () => withPage(async (app) => {
  const { C } = app;
  const log = quiet(app);
  C.createScopeBox = () => { throw new Error('scope broke'); };
  assert.equal(await C.openDemoPage('maker'), true);
  assert.deepEqual(types(C).sort(), ['schematic', 'signal', 'text']);
  assert.equal(wires(C).length, 0);
  assert.ok(log.lines.some((l) => l.startsWith('[demo-page] scope failed:')), log.lines.join('\n'));

  const page = C.state.currentPageNumber;
  const real = C.createNewPage;
  C.createNewPage = async () => false;
  assert.equal(await C.openDemoPage('retro'), false);
  assert.equal(C.state.currentPageNumber, page);
  assert.equal(fs.existsSync(app.pageFile(page + 1)), false);
  C.createNewPage = undefined;
  assert.equal(await C.openDemoPage('retro'), false);
  assert.ok(toasts(app).includes('Demo page unavailable'));
  C.createNewPage = real;
  log.restore();
}));

test('the picker: four doors, cancel by Escape or backdrop makes no page, a double click builds one', () => withPage(async (app) => {
  const { C, document, window } = app;
  const log = quiet(app);
  const opening = C.openDemoPage();
  const popup = document.querySelector('.demo-door-backdrop .demo-door-popup');
  assert.equal(popup.getAttribute('role'), 'dialog');
  assert.equal(popup.getAttribute('aria-label'), 'Open Demo Page');
  assert.equal(popup.querySelector('h2').textContent, 'Which demo?');
  const doors = Array.from(popup.querySelectorAll('.demo-door-btn'), (b) => b.querySelector('.demo-door-title').textContent);
  assert.deepEqual(doors, ['The Connected Bench', 'The Bench', 'The Retro Canvas', 'The Thinking Canvas']);
  assert.equal(document.activeElement, popup.querySelector('.demo-door-btn'));
  assert.equal(await C.pickDemoKind(), null, 'a second picker is refused');
  window.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(await opening, false);
  assert.equal(document.querySelector('.demo-door-backdrop'), null);

  const second = C.openDemoPage();
  const backdrop = document.querySelector('.demo-door-backdrop');
  backdrop.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
  assert.equal(await second, false);
  assert.equal(C.state.totalPages, 1);

  const third = C.openDemoPage();
  assert.equal(await C.openDemoPage('maker'), false, 'busy while the picker is open');
  const door = document.querySelectorAll('.demo-door-btn')[1];
  door.click();
  door.click();
  assert.equal(await C.openDemoPage('maker'), false, 'a build is running');
  assert.equal(await third, true);
  await tick(app);
  log.restore();
  assert.equal(C.state.totalPages, 2);
}));

test('the first start builds the connected bench onto page 1: no new page, no note, no saying', async () => {
  await withPage(async (app) => {
    const { C, document } = app;
    assert.equal(C.state.currentPageNumber, 1);
    assert.equal(C.state.totalPages, 1);
    assert.deepEqual(types(C).sort(), ['spreadsheet', 'text', 'vantrelcard', 'vedaved-graph']);
    assert.equal(wires(C).length, 5);
    assert.deepEqual(notes(app), []);
    assert.equal(C.isFirstRun(), false);
    assert.ok(!document.getElementById('welcome-saying-overlay').classList.contains('welcome-saying-visible'));
    assert.equal(app.readPage(1).items.length, 4);
  }, { firstRun: true, beforeScripts: (w) => { w.console.warn = () => {}; } });
});

test('a first start whose demo fails shows the first-run line instead', async () => {
  await withPage(async (app) => {
    const { document } = app;
    const line = document.querySelector('#welcome-saying-overlay .welcome-saying-text').textContent;
    assert.match(line, /^Welcome to Vantrel\. .*press Ctrl\+Enter to vantrel it/);
    assert.equal(app.C.state.selectableItems.length, 0);
  }, {
    firstRun: true,
    skip: ['pages/demo-page.js'],
    beforeScripts: (w) => { w.console.warn = () => {}; },
    globals: {},
  });
});
