'use strict';
// The spreadsheet box: CSV seeds with RFC 4180 quoting, formulas with references, ranges,
// cycles and errors on the hardened math instance, the cell style sanitiser, the grid through
// save and load, cell edits as one undo step each (undone by the keys while the box is
// engaged) and the sheet's data flow in and out.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage, key, plain } = require('../page-fixtures.js');

// The browser bundle the app loads, run in the page's own realm.
const MATH_BUNDLE = fs.readFileSync(path.resolve(__dirname, '../../../node_modules/mathjs/lib/browser/math.js'), 'utf8');
const withMath = (fn) => withPage(fn, { beforeScripts(window) { window.eval(MATH_BUNDLE); } });

async function sheetWith(app, data, x = 10) {
  const { C } = app;
  await C.calcEngine.loadMath();
  return C.createSpreadsheet(x, 10, 400, 300, data);
}

const shown = (item, refs) => refs.map((r) => item.getCellValue(r));

test('a CSV seed keeps quoted commas, doubled quotes and ragged rows', () => withMath(async (app) => {
  const { C } = app;
  const item = await sheetWith(app, { csv: 'a,"b,c"\r\n1,"x ""y"""\nlast' });
  assert.deepEqual(shown(item, ['A1', 'B1', 'A2', 'B2', 'A3', 'B3']), ['a', 'b,c', '1', 'x "y"', 'last', '']);
  assert.equal(item.el.querySelector('td[data-ref="B2"]').textContent, 'x "y"');
  assert.equal(item.toCsv(), 'a,"b,c"\r\n1,"x ""y"""\r\nlast,');
  const { parseCsv } = C._spreadsheet;
  assert.deepEqual(plain(parseCsv('"multi\nline",2\n\n3')), [['multi\nline', '2'], [''], ['3']]);
  assert.deepEqual(plain(C.snapshotItem(item).cells), { A1: 'a', B1: 'b,c', A2: '1', B2: 'x "y"', A3: 'last' });
}));

test('formulas: references, ranges, the four sheet functions, cycles and errors', () => withMath(async (app) => {
  const item = await sheetWith(app, { cells: {
    A1: '2', A2: '3', A3: '=SUM(A1:A2)*2', B1: '=AVERAGE(A1:A2)', B2: '=MIN(A1:A2, 1)', B3: '=max(a1, a2)',
    C1: '=D1', D1: '=C1', E1: '=C1+1', F1: '=1+', F2: '=evaluate("1+1")', F3: '=import({x: 1})',
    G1: 'text', G2: '=G1', G3: '=A9+1', G4: '=log10(100)', G5: '=f(x)=f(x)', G6: '=A1/0',
  } });
  assert.deepEqual(shown(item, ['A3', 'B1', 'B2', 'B3']), ['10', '2.5', '1', '3']);
  assert.deepEqual(shown(item, ['C1', 'D1', 'E1']), ['#CYCLE', '#CYCLE', '#CYCLE']);
  assert.deepEqual(shown(item, ['F1', 'F2', 'F3']), ['#ERR', '#ERR', '#ERR']);
  assert.deepEqual(shown(item, ['G2', 'G3', 'G4', 'G5', 'G6']), ['text', '1', '2', '#ERR', 'Infinity']);
  assert.ok(item.el.querySelector('td[data-ref="C1"]').classList.contains('sheet-error'));
  // An edit recomputes what depends on it.
  item.setCell('A1', '10');
  assert.deepEqual(shown(item, ['A3', 'B1', 'B3']), ['26', '6.5', '10']);
}));

test('cell styles keep only known keys, and links only over http or https', (t) => withMath(async (app) => {
  const { C } = app;
  const cases = [
    [{ bold: true, italic: true, color: '#f00', background: 'rgba(0, 0, 0, 0.5)', align: 'center', wrap: true, linkUrl: 'https://x.test/a' },
      { bold: true, italic: true, color: '#f00', background: 'rgba(0, 0, 0, 0.5)', align: 'center', wrap: true, linkUrl: 'https://x.test/a' }],
    [{ linkUrl: 'javascript:alert(1)' }, null],
    [{ linkUrl: 'HTTP://X.TEST', onclick: 'x', bold: 'yes' }, { linkUrl: 'HTTP://X.TEST' }],
    [{ linkUrl: 'file:///etc/passwd', color: 'red;position:fixed', align: 'justify' }, null],
    [{ color: 'url(http://x)' }, null],
    ['bold', null],
    [null, null],
    [[1], null],
  ];
  cases.forEach(([raw, want]) => assert.deepEqual(plain(C.sanitizeCellStyleEntry(raw)), want, JSON.stringify(raw)));
  const item = await sheetWith(app, { cells: { A1: 'x' }, cellStyles: { A1: { bold: true, linkUrl: 'javascript:x' }, B1: { linkUrl: 'data:x' } } });
  assert.deepEqual(plain(item.getCellStyle('A1')), { bold: true });
  assert.deepEqual(plain(item.getCellStyle('B1')), {});
  assert.equal(item.el.querySelector('td[data-ref="A1"]').style.fontWeight, 'bold');
}));

test('the grid survives save and load, kept fields included', () => withMath(async (app) => {
  const { C } = app;
  const seed = {
    rows: 30, cols: 9, cells: { A1: 'Qty', A2: '4', B2: '=A2*3' }, cellStyles: { A1: { bold: true } },
    colWidths: { A: 120 }, rowHeights: { 2: 44 }, merges: [{ from: 'A1', to: 'B1' }], freezeRows: 1,
    conditionalRules: [{ when: '>', value: 3 }], namedPorts: { total: 'B2' },
  };
  const item = await sheetWith(app, seed);
  await C.savePage(1);
  const entry = app.readPage(1).items.find((e) => e.id === item.id);
  assert.deepEqual(Object.keys(entry).slice(6), ['cells', 'rows', 'cols', 'cellStyles', 'colWidths', 'rowHeights',
    'conditionalRules', 'merges', 'freezeRows', 'freezeCols', 'namedPorts'].filter((k) => k in seed));
  assert.deepEqual(entry.cells, seed.cells);
  await C.loadPage(1);
  const again = C.findItemById(item.id);
  assert.notEqual(again, item);
  assert.equal(again.getCellValue('B2'), '12');
  assert.deepEqual(plain(again.getGridFields()), { ...seed, rowHeights: { 2: 44 } });
  assert.equal(again.el.querySelectorAll('tr').length, 31);
}));

test('a cell edit is one undo step, undone by the keys while the box is engaged', () => withMath(async (app) => {
  const { C, window, document } = app;
  const item = await sheetWith(app, { cells: { A1: '1', A2: '=A1*2' } });
  C.state.undoStack.length = 0;
  C.selectItem ? C.selectItem(item) : C.state.selectedItems.add(item);
  assert.equal(C.setActiveDuzurIzu(item.el), true);
  const grid = item.el.querySelector('.sheet-grid');
  assert.equal(document.activeElement, grid, 'engaging focuses the grid');
  const press = (target, k, extra = {}) => target.dispatchEvent(new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra }));
  press(grid, '5');
  const input = item.el.querySelector('input.sheet-editor');
  assert.equal(input.value, '5');
  input.value = '5';
  press(input, 'Enter');
  assert.equal(item.getCellValue('A2'), '10');
  assert.equal(C.state.undoStack.length, 1);
  const record = C.state.undoStack[0];
  assert.equal(record.type, 'editSpreadsheet');
  assert.equal(record.itemId, item.id);
  assert.deepEqual([record.oldSnapshot.cells.A1, record.newSnapshot.cells.A1], ['1', '5']);
  assert.equal(document.activeElement, grid);
  // An unchanged commit records nothing.
  press(grid, 'ArrowUp');
  press(grid, 'Enter');
  press(item.el.querySelector('input.sheet-editor'), 'Enter');
  assert.equal(C.state.undoStack.length, 1);
  press(grid, 'z', { ctrlKey: true });
  await C.whenHistoryIdle();
  assert.equal(item.getCellValue('A1'), '1');
  assert.equal(item.getCellValue('A2'), '2');
  assert.equal(C.findItemById(item.id), item, 'replayed in place');
  assert.equal(C.isDuzurIzuEngaged(item.el), true, 'still engaged');
  press(grid, 'y', { ctrlKey: true });
  await C.whenHistoryIdle();
  assert.equal(item.getCellValue('A1'), '5');
  // With the focus gone to the page, the engaged sheet still takes the keys.
  grid.blur();
  key(window, '9');
  const again = item.el.querySelector('input.sheet-editor');
  assert.equal(again && again.value, '9');
  press(again, 'Escape');
  assert.equal(item.getCellValue('A1'), '5', 'Escape in a cell drops the edit');
  key(window, 'Escape');
  assert.equal(C.isDuzurIzuEngaged(item.el), false);
}));

test('the sheet feeds CSV or a named cell downstream, and a cell end takes a value in', () => withMath(async (app) => {
  const { C } = app;
  const a = await sheetWith(app, { cells: { A1: '4', B1: '=A1*2' } }, 10);
  const b = await sheetWith(app, {}, 500);
  assert.equal(C.dataFlow.isPortAware(a), true);
  assert.equal(C.dataFlow.getItemOutput(a, ''), '4,8');
  assert.equal(C.dataFlow.getItemOutput(a, 'b1'), '8');
  C.addConnection(a.id, b.id, null, { name: 'Gain', fromSheet: { kind: 'cell', ref: 'B1' }, toSheet: { kind: 'cell', ref: 'C3' } });
  assert.equal(C.dataFlow.getItemOutput(a, 'Gain'), '8');
  C.dataFlow.notifyChanged(a);
  assert.equal(b.getCellText('C3'), '8');
  a.setCell('A1', '5');
  assert.equal(b.getCellText('C3'), '10');
}));
