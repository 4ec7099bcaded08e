'use strict';
// The statistics box: tokenising a seed, the nine statistics and their display, wired values
// replacing the list, the ports, typing and the list keys, and saving the typed texts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');
const { loadApp } = require('../harness.js');

test('tokens, statistics, display and wired values', () => {
  const app = loadApp();
  try {
    const S = app.C.statsBox;
    const seed = S.tokenizeText('1, 2 3\n4.50\n\n  ');
    assert.deepEqual(plain(seed), ['1', '2', '3', '4.50']);
    const st = S.computeStats(seed);
    const shown = Object.fromEntries(Object.keys(st).map((k) => [k, S.formatStat(st[k])]));
    assert.deepEqual(shown, { count: '4', sum: '10.5', mean: '2.625', median: '2.5', min: '1', max: '4.5',
      range: '3.5', variance: '1.671875', stddev: '1.2930100541' });
    assert.equal(S.formatStat(S.computeStats(['0.1', '0.2']).sum), '0.3');
    const one = S.computeStats(['7', 'abc', '']);
    assert.deepEqual([one.count, one.median, S.formatStat(one.variance), S.formatStat(one.stddev)], [1, 7, '', '']);
    const none = S.computeStats([]);
    assert.deepEqual([none.count, S.formatStat(none.mean)], [0, '']);
    assert.equal(S.parseNumber, app.C.decisionMatrix.parseNumber, 'one parser for both boxes');

    const cases = [
      [['1|2|3|4'], ['1', '2', '3', '4']],
      [['10, 20, 30'], ['10', '20', '30']],
      [['1.5|| word | 3'], ['1.5', '3']],
      [[42], ['42']],
      [['1|2', '3,4'], ['1', '2', '3', '4']],
      [['', null, NaN, ' 5 '], ['5']],
    ];
    for (const [values, want] of cases) assert.deepEqual(plain(S.deriveInboundNumbers(values)), want, JSON.stringify(values));
    const O = app.C._statsBox;
    assert.equal(O.statsOutput(st, 'MAX'), 4.5);
    assert.equal(O.statsOutput(st, ' a '), 2.625);
    assert.equal(O.statsOutput(st, ''), 2.625);
    assert.ok(Number.isNaN(O.statsOutput(one, 'variance')));
  } finally {
    app.close();
  }
});

test('a shown value is rounded on its decimal digits, never printed with float noise', () => withPage(async (app) => {
  const { C } = app;
  const S = C.statsBox;
  const cases = [
    [123456789.123, '123456789.123'],
    [0.1 + 0.2, '0.3'],
    [2.675, '2.675'],
    [1 / 3, '0.3333333333'],
    [-0.000123, '-0.000123'],
    [5e-11, '1e-10'],
    [-1e-11, '0'],
    [123456789012.3456, '123456789012.3456'],
    [1e21, '1e+21'],
    [-1.5e300, '-1.5e+300'],
    [NaN, ''],
    [Infinity, ''],
    [-Infinity, ''],
  ];
  for (const [v, want] of cases) assert.equal(S.formatStat(v), want, String(v));

  const box = C.createStatsBox(10, 10, 420, 320, { numbers: ['123456789.123'] });
  const shown = Array.from(box.el.querySelectorAll('.stats-summary-value'), (v) => v.textContent);
  assert.deepEqual(shown.slice(0, 7), ['1', '123456789.123', '123456789.123', '123456789.123', '123456789.123',
    '123456789.123', '0']);
}));

test('the box: rows, typing, list keys, saving, and wires feeding it', () => withPage(async (app) => {
  const { C, window } = app;
  const key = (target, k) => target.dispatchEvent(new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  const box = C.createStatsBox(10, 10, 420, 320, { numbers: null, csvSeed: '1, 2 3\n4.50' });
  assert.equal(C.state.undoStack.at(-1).type, 'create');
  const value = (label) => Array.from(box.el.querySelectorAll('.stats-summary-row'))
    .find((r) => r.querySelector('.stats-summary-label').textContent === label).querySelector('.stats-summary-value').textContent;
  assert.equal(value('Median'), '2.5');
  assert.equal(value('Variance'), '1.671875');
  const inputs = () => Array.from(box.el.querySelectorAll('.stats-data-row input'));
  assert.deepEqual(plain(inputs().map((i) => i.value)), ['1', '2', '3', '4.50']);

  const last = inputs()[3];
  last.value = 'abc';
  last.dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.ok(last.parentNode.classList.contains('stats-data-row-invalid'));
  assert.equal(value('Count'), '3');
  assert.equal(inputs()[3], last, 'typing does not rebuild the rows');

  key(inputs()[1], 'Enter');
  assert.deepEqual(plain(box.getNumbers()), ['1', '2', '', '3', 'abc']);
  assert.equal(window.document.activeElement, inputs()[2]);
  key(inputs()[2], 'Backspace');
  assert.deepEqual(plain(box.getNumbers()), ['1', '2', '3', 'abc']);
  assert.equal(window.document.activeElement, inputs()[1]);

  box.setNumbers([]);
  assert.equal(inputs().length, 1, 'never empty');
  key(inputs()[0], 'Backspace');
  assert.equal(inputs().length, 1);
  assert.equal(value('Count'), '0');
  assert.equal(value('Mean'), '');
  box.el.querySelector('.stats-add-row').click();
  assert.equal(inputs().length, 2);

  box.setNumbers(['3', '4.0']);
  assert.deepEqual(plain(C.snapshotItem(box).numbers), ['3', '4.0']);
  assert.equal(C.dataFlow.getItemOutput(box, 'sum'), '7');

  // Two palette-free sources wired in: the box's list follows them in wire order.
  const a = C.createStatsBox(500, 10, 420, 320, { numbers: ['1', '2'] });
  const b = C.createStatsBox(500, 400, 420, 320, { numbers: ['3', '4'] });
  const sink = C.createStatsBox(1000, 10, 420, 320, { numbers: ['9'] });
  C.state.connections.push({ id: 'w1', fromId: a.id, toId: sink.id, name: 'max' });
  C.state.connections.push({ id: 'w2', fromId: b.id, toId: sink.id, name: 'min' });
  C.itemTypes.stats.onUpstreamChanged(sink);
  assert.deepEqual(plain(sink.getNumbers()), ['2', '3']);
}));

test('the inspector shows the nine statistics', () => withPage(async (app) => {
  const { C, window } = app;
  const box = C.createStatsBox(10, 10, 420, 320, { numbers: [1, 2, '3', 'x'] });
  const body = window.document.createElement('div');
  const insp = C.getInspector('stats');
  insp.buildBody({ item: box }, body);
  const read = () => Array.from(body.querySelectorAll('.stats-insp-row'), (r) => [r.querySelector('.ts-label').textContent, r.querySelector('.stats-insp-value').textContent]);
  assert.deepEqual(read(), [['Count', '3'], ['Sum', '6'], ['Mean', '2'], ['Median', '2'], ['Min', '1'], ['Max', '3'],
    ['Range', '2'], ['Variance', '0.6666666667'], ['Std Dev', '0.8164965809']]);
  box.setNumbers(['5']);
  insp.syncBody({ item: box }, body);
  assert.deepEqual(read().slice(7), [['Variance', ''], ['Std Dev', '']]);
}));
