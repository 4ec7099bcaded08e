'use strict';
// The chart box: envelopes checked field by field (types, scales, colours, limits), the
// chart.js configuration of each type, setSessionPayload with "pie" and "weird", CSV and named
// numeric wires as input without history, and the saved fields reloaded.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain, addNote } = require('../page-fixtures.js');

test('envelopes are checked field by field and capped', () => withPage(async ({ C }) => {
  const P = C._charts;
  assert.equal(P.parseEnvelope('not json'), null);
  assert.equal(P.parseEnvelope('{"series": []}'), null, 'no envelope mark');
  const env = P.parseEnvelope(JSON.stringify({
    vantrelChart: 1, chartType: 'weird', title: 7, xScale: 'log', yScale: 'sideways',
    series: [{ label: 'a', color: 'red;background:url(x)', yAxis: 'right', points: [[1, 2], [2, null], ['x', 3], [null, 1], 'bad', [Infinity, 4]] }],
    xLabels: ['a', 5], chartIndex: 9,
  }));
  assert.deepEqual(plain(env), {
    vantrelChart: 1, chartType: 'line', title: '', xAxisLabel: '', yAxisLabel: '', y2AxisLabel: '', xScale: 'log', yScale: 'linear',
    series: [{ label: 'a', color: '#4e79a7', yAxis: 'right', points: [[1, 2], [2, null], ['x', 3]], thin: false }], note: '', xLabels: ['a', '5'],
  });
  const many = P.parseEnvelope({ vantrelChart: 1, series: Array.from({ length: 20 }, () => ({ points: Array.from({ length: 10000 }, (x, i) => [i, i]) })) });
  assert.equal(many.series.length, 16);
  assert.equal(many.series.reduce((n, s) => n + s.points.length, 0), 100000);

  const rows = [
    ['pie', 'pie'], ['bar', 'bar'], ['scatter', 'scatter'], ['area', 'line'], ['line', 'line'],
  ];
  rows.forEach(([chartType, type]) => {
    const cfg = P.chartConfig(P.parseEnvelope({ vantrelChart: 1, chartType, series: [{ points: [[1, 10], [2, 20]] }, { yAxis: 'right', points: [[1, 5]] }], yScale: 'log' }));
    assert.equal(cfg.type, type, chartType);
    if (type !== 'pie') {
      assert.equal(cfg.options.scales.y.type, 'logarithmic');
      assert.equal(cfg.options.scales.y2.position, 'right');
      assert.equal(cfg.data.datasets[1].yAxisID, 'y2');
    } else assert.deepEqual(plain(cfg.data.datasets[0].data), [10, 20]);
  });
  assert.equal(P.chartConfig(P.parseEnvelope({ vantrelChart: 1, chartType: 'area', series: [{ points: [[1, 1]] }] })).data.datasets[0].fill, true);
}));

test('setSessionPayload: pie draws a pie, weird a line; saved and reloaded', () => withPage(async (app) => {
  const { C } = app;
  const box = C.createChartsBox(0, 0, 0, 0, { title: 'Sales' });
  assert.deepEqual([box.w, box.h, C.charts.DEFAULT_H], [480, 320, 320]);
  const canvas = () => C.findItemById(box.id).el.querySelector('.charts-canvas');
  const mark = C.state.undoStack.length;
  box.setSessionPayload(JSON.stringify({ vantrelChart: 1, chartType: 'pie', title: 'Share', series: [{ points: [[0, 1], [1, 3]], wedgeLabels: ['a', 'b'] }] }));
  assert.equal(canvas().dataset.chartType, 'pie');
  assert.equal(box.state.sourceDriven, true);
  assert.equal(C.state.undoStack.length, mark);
  box.setSessionPayload(JSON.stringify({ vantrelChart: 1, chartType: 'weird', series: [{ points: [[0, 1]] }] }));
  assert.equal(canvas().dataset.chartType, 'line');
  box.setSessionPayload(JSON.stringify({ vantrelChart: 1, chartType: 'pie', title: 'Share', series: [{ points: [[0, 1], [1, 3]] }] }));

  await C.savePage(1);
  const entry = app.readPage(1).items.find((e) => e.id === box.id);
  assert.deepEqual([entry.title, entry.chartType, entry.sourceDriven, JSON.parse(entry.payload).chartType], ['Share', 'pie', true, 'pie']);
  await C.loadPage(1);
  const back = C.findItemById(box.id);
  assert.equal(typeof back.setSessionPayload, 'function');
  assert.equal(canvas().dataset.chartType, 'pie');

  // The user's type choice is an inner edit.
  const pick = back.el.querySelector('.charts-type');
  pick.value = 'bar';
  pick.dispatchEvent(new app.window.Event('change'));
  assert.equal(canvas().dataset.chartType, 'bar');
  assert.equal(C.state.undoStack[C.state.undoStack.length - 1].type, 'editDuzurIzu');
}));

test('wired input: CSV, else one series per named numeric wire', () => withPage(async (app) => {
  const { C } = app;
  C.registerItemOutput('note', (item) => item.text);
  const box = C.createChartsBox(400, 0, 0, 0, {});
  const csv = addNote(app, 0, 0, 50, 50, 'month,a,b\nJan,1,2\nFeb,3,\nMar,5,6');
  const conn = C.addConnection(csv.id, box.id);
  const v = C._charts.live.get(box);
  assert.deepEqual(plain(v.wired.xLabels), ['Jan', 'Feb', 'Mar']);
  assert.deepEqual(plain(v.wired.series.map((s) => s.points.map((p) => p[1]))), [[1, 3, 5], [2, null, 6]]);
  C.removeConnectionById(conn.id);

  const a = addNote(app, 0, 100, 50, 50, '4');
  const b = addNote(app, 0, 200, 50, 50, 'x');
  const mark = C.state.undoStack.length;
  C.addConnection(a.id, box.id, null, { name: 'apples' });
  C.addConnection(b.id, box.id, null, { name: 'words' });
  a.text = '6';
  C.dataFlow.notifyChanged(a);
  assert.equal(v.wired.title, 'totals');
  assert.deepEqual(plain(v.wired.series.map((s) => [s.label, s.points.map((p) => p[1])])), [['apples', [4, 6]]]);
  assert.equal(C.state.undoStack.length, mark, 'wired values are not history');
}));
