'use strict';
// The decision matrix: number parsing, normalising, totals, ranking and ties, the footer,
// ports, ids and scores from a page file, typing in cells (one step per focus), structural
// edits, the record API, and undo keeping an engaged box engaged.
const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');
const { loadApp } = require('../harness.js');

function state(criteria, options, extra = {}) {
  return {
    criteria: criteria.map(([name, weight], i) => ({ id: `c${i}`, name, weight })),
    options: options.map(([name, scores], i) => ({
      id: `o${i}`, name, scores: Object.fromEntries(scores.map((s, j) => [`c${j}`, String(s)])),
    })),
    ...extra,
  };
}

test('parsing, normalising, totals, ties, the footer and the ports', () => {
  const app = loadApp();
  try {
    const { parseNumber, computeMatrix, normalizeColumn, cloneState } = app.C.decisionMatrix;
    const M = app.C._decisionMatrix;
    for (const [text, want] of [['3,', 3], [' 4 ', 4], ['.5', 0.5], ['1e2', 100], ['-2.5E-1', -0.25], ['+7', 7]]) {
      assert.equal(parseNumber(text), want, text);
    }
    for (const text of ['1 2', '5kg', '', '  ', 'abc', '1,,', '1e', '.', null, undefined]) {
      assert.ok(Number.isNaN(parseNumber(text)), String(text));
    }
    assert.deepEqual(plain(normalizeColumn([4, 4, 4], '01')), [1, 1, 1]);
    assert.deepEqual(plain(normalizeColumn([4, 4, 4], 'zscore')), [0, 0, 0]);
    assert.deepEqual(plain(normalizeColumn([2, NaN, 6], '01')).map((v) => (v === null ? 'NaN' : v)), [0, 'NaN', 1]);

    const s = state([['Cost', 1], ['Quality', 10]], [['Cheap', [10, 1]], ['Good', [1, 10]]]);
    const r = computeMatrix(s);
    assert.deepEqual(plain(r.ranked.map((e) => [e.name, e.total])), [['Good', 101], ['Cheap', 20]]);
    assert.equal(M.footerText(r), 'Winner: Good (101)  \u2014  1. Good 101   2. Cheap 20');
    assert.equal(M.matrixOutput(s, ''), '20|101');
    assert.equal(M.matrixOutput(s, ' TOTALS '), '20|101');
    assert.equal(M.matrixOutput(s, 'Option:o1'), '1|10');
    assert.equal(M.matrixOutput(s, 'option:O1'), '');
    assert.equal(M.matrixOutput(s, 'winner'), '');
    assert.equal(M.matrixOutput(state([['A', 1]], [['x', ['1']], ['y', ['2']]], { normMode: '01' }), 'option:o0'), '0');
    assert.equal(M.matrixOutput(state([['A', 1 / 3]], [['x', ['1']]]), ''), String(1 / 3), 'full precision');
    assert.equal(M.formatNumber(1 / 3), '0.33');
    assert.equal(M.formatNumber(2.0000000001), '2');

    // Ties: equal totals under each rule.
    const tied = (rule) => computeMatrix(state([['Light', 1], ['Heavy', 2]], [['Zed', [4, 1]], ['Amy', [2, 2]]], { tieBreak: rule }))
      .ranked.map((e) => e.name);
    assert.deepEqual(plain(tied('first')), ['Zed', 'Amy']);
    assert.deepEqual(plain(tied('name')), ['Amy', 'Zed']);
    assert.deepEqual(plain(tied('weight')), ['Amy', 'Zed']);
    assert.deepEqual(plain(tied('odd')), ['Zed', 'Amy']);

    // A weight that is text counts as 0; an empty score counts nowhere.
    const typed = computeMatrix(state([['A', 'x'], ['B', 2]], [['o', ['5', '']]]));
    assert.equal(typed.ranked[0].total, 0);

    // Ids from a file: duplicates and non-strings get fresh ids, their scores moved along;
    // an id "__proto__" reads only its own score.
    const loaded = cloneState({
      criteria: [{ id: 'same', name: 'A', weight: 1 }, { id: 'same', name: 'B', weight: '2' }, { id: '__proto__', name: 'P', weight: 1 }],
      options: [{ id: 7, name: 'x', scores: JSON.parse('{"same": 3, "__proto__": "9"}') }, { id: 'o', name: 'y', scores: {} }],
    });
    const ids = loaded.criteria.map((c) => c.id);
    assert.equal(ids[0], 'same');
    assert.notEqual(ids[1], 'same');
    assert.equal(ids[2], '__proto__');
    assert.equal(loaded.criteria[1].weight, 2);
    assert.equal(typeof loaded.options[0].id, 'string');
    assert.deepEqual(Object.keys(loaded.options[0].scores), ids);
    assert.equal(loaded.options[0].scores[ids[1]], '3');
    assert.equal(Object.getOwnPropertyDescriptor(loaded.options[0].scores, '__proto__').value, '9');
    assert.equal(Object.getOwnPropertyDescriptor(loaded.options[1].scores, '__proto__').value, '');
    assert.equal(computeMatrix(loaded).ranked[0].name, 'x');
    assert.equal(cloneState({ criteria: [], options: [] }).criteria.length, 3, 'empty gives the default');
  } finally {
    app.close();
  }
});

test('typing in cells, structural edits, the record API and undo', () => withPage(async (app) => {
  const { C, window } = app;
  const m = C.createDecisionMatrix(10, 10, 100, 100, state([['Cost', 1], ['Quality', 10]], [['Cheap', [10, 1]], ['Good', [1, 10]]]));
  assert.deepEqual([m.w, m.h], [560, 280], 'below the minimum takes the default');
  assert.equal(C.state.undoStack.at(-1).type, 'create');
  const footer = () => m.el.querySelector('.dm-footer').textContent;
  assert.equal(footer(), 'Winner: Good (101)  \u2014  1. Good 101   2. Cheap 20');
  assert.ok(m.el.querySelectorAll('tr.dm-row')[1].classList.contains('dm-winner-row'));

  const steps = C.state.undoStack.length;
  const cell = m.el.querySelectorAll('.dm-score')[0];
  cell.dispatchEvent(new window.FocusEvent('focus'));
  for (const text of ['2', '20', '200']) {
    cell.value = text;
    cell.dispatchEvent(new window.Event('input', { bubbles: true }));
  }
  assert.equal(footer(), 'Winner: Cheap (210)  \u2014  1. Cheap 210   2. Good 101');
  cell.value = '5kg';
  cell.dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.ok(cell.classList.contains('dm-invalid'));
  cell.dispatchEvent(new window.FocusEvent('blur'));
  assert.equal(C.state.undoStack.length, steps + 1, 'one step per focus');
  assert.equal(C.state.undoStack.at(-1).type, 'editDecisionMatrix');

  // A weight that does not parse is kept as text while typing and after leaving.
  const weight = m.el.querySelectorAll('.dm-weight')[0];
  weight.dispatchEvent(new window.FocusEvent('focus'));
  weight.value = 'abc';
  weight.dispatchEvent(new window.Event('input', { bubbles: true }));
  weight.dispatchEvent(new window.FocusEvent('blur'));
  assert.equal(m.getState().criteria[0].weight, 'abc');

  await C.undo();
  await C.undo();
  const back = C.findItemById(m.id);
  assert.equal(back.getState().options[0].scores[back.getState().criteria[0].id], '10');
  assert.equal(back.getState().criteria[0].weight, 1);

  // Structural edits: each one step; the last criterion or option is never removed.
  const before = C.state.undoStack.length;
  back.el.querySelector('.dm-add-criterion').click();
  back.el.querySelector('.dm-add-option').click();
  assert.equal(back.getState().criteria.length, 3);
  assert.equal(back.getState().options.at(-1).name, 'Option');
  assert.equal(C.state.undoStack.length, before + 2);
  const removeAll = (title) => {
    for (let i = 0; i < 5; i += 1) {
      const b = back.el.querySelector(`button[title="${title}"]`);
      if (b) b.click();
    }
  };
  removeAll('Remove criterion');
  removeAll('Remove option');
  assert.equal(back.getState().criteria.length, 1);
  assert.equal(back.getState().options.length, 1);

  back.setNormMode('zscore');
  back.setTieBreak('name');
  back.setCriterionName(back.getState().criteria[0].id, 'Only');
  back.setCriterionWeight(back.getState().criteria[0].id, '4');
  assert.deepEqual(plain([back.getState().normMode, back.getState().tieBreak, back.getState().criteria[0].name, back.getState().criteria[0].weight]),
    ['zscore', 'name', 'Only', 4]);
  const entry = C.snapshotItem(back);
  assert.deepEqual(Object.keys(entry).slice(-4), ['criteria', 'options', 'normMode', 'tieBreak']);
}));

test('undo of an edit inside the engaged box keeps the box engaged', () => withPage(async (app) => {
  const { C } = app;
  const m = C.createDecisionMatrix(10, 10, 560, 280, {});
  assert.equal(m.getState().criteria.length, 3, 'the default state');
  C.setActiveDuzurIzu(m.el);
  m.setNormMode('01');
  await C.undo();
  const back = C.findItemById(m.id);
  assert.notEqual(back, m);
  assert.equal(back.getState().normMode, 'raw');
  assert.equal(C.isDuzurIzuEngaged(back.el), true);
}));

test('the inspector: weights, normalisation and tie-break, each one step', () => withPage(async (app) => {
  const { C, window } = app;
  const doc = window.document;
  const m = C.createDecisionMatrix(10, 10, 560, 280, state([['Cost', 1], ['Quality', 10]], [['Cheap', [10, 1]], ['Good', [1, 10]]]));
  const body = doc.createElement('div');
  doc.body.appendChild(body);
  const insp = C.getInspector('decisionmatrix');
  insp.buildBody({ item: m }, body);
  assert.deepEqual(Array.from(body.querySelectorAll('.ts-label'), (l) => l.textContent), ['Mode', 'When tied']);
  assert.deepEqual(Array.from(body.querySelectorAll('select')[0].options, (o) => o.textContent),
    ['Raw scores', '0\u20131 per column', 'Z-score per column']);
  const steps = C.state.undoStack.length;
  const weight = body.querySelectorAll('.dm-insp-weight')[1];
  assert.equal(weight.title, 'Weight');
  weight.value = '2';
  weight.dispatchEvent(new window.Event('change'));
  const tie = body.querySelectorAll('select')[1];
  tie.value = 'name';
  tie.dispatchEvent(new window.Event('change'));
  assert.equal(C.state.undoStack.length, steps + 2);
  assert.equal(m.el.querySelector('.dm-footer').textContent, 'Winner: Good (21)  \u2014  1. Good 21   2. Cheap 12');

  // A criterion added in the box shows up in the weights on the next sync.
  m.el.querySelector('.dm-add-criterion').click();
  insp.syncBody({ item: m }, body);
  assert.equal(body.querySelectorAll('.dm-insp-weight-row').length, 3);
}));
