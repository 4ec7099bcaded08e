'use strict';
// The calculation gutter: which texts read as arithmetic, the line results of a math-mode
// box (assignments feeding later lines, nothing for a failing line), its scope and last
// result as the box's wired output reads them, math mode through save and load, typing
// re-evaluating, the hardened math instance, runaway recursion ending in an error, and
// plots handed functions only, on real text boxes.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage, plain } = require('../page-fixtures.js');

const MATH_BUNDLE = fs.readFileSync(path.resolve(__dirname, '../../../node_modules/mathjs/lib/browser/math.js'), 'utf8');
const withMath = (fn) => withPage(fn, { beforeScripts(window) { window.eval(MATH_BUNDLE); } });

const NOTE = ['# type math, read the gutter', 'width = 1920', 'height = 1080', 'width / height', 'width * height / 1e6'];

// Real finished text boxes holding the given lines, one per line element.
function useTextBoxes(app) {
  const { C } = app;
  return (lines, x = 10, y = 10) => C.createFinalizedTextBox(x, y, 300, 180, lines.map((l) => `<div>${l}</div>`).join(''), '#ffffff');
}

const gutterRows = (item) => Array.from(item.el.querySelectorAll('.calc-gutter-row'), (r) => [Number(r.dataset.line), r.textContent]);

test('what reads as arithmetic', () => withPage(async ({ C }) => {
  const cases = [
    [NOTE.join('\n'), true],
    ['hello world', false],
    ['42', false],
    ['1, 2, 3', false],
    ['', false],
    ['# only\n# comments', false],
    ['2 + 2', true],
    ['sqrt(16)', true],
    ['12 ft * 9 ft in inches', true],
    ['f(x) = x^2\nf(3)', true],
    ['x = 3\n\nx * 2', true],
    ['a / b', false],
    ['total: 3 apples', false],
    ['plot sin(x), cos(x)', true],
  ];
  cases.forEach(([text, want]) => assert.equal(C.calcIsMathy(text), want, JSON.stringify(text)));

  // The line rules are scanned without backtracking; they must still say what the plain
  // patterns say, on every short line over an alphabet that meets each of their branches.
  const assignment = /^([A-Za-z_][A-Za-z0-9_]*)\s*(\([^()]*\))?\s*=(?!=)\s*\S/;
  const operator = /[-+*/^%]|[A-Za-z_][A-Za-z0-9_]*\s*\(/;
  const reference = (line) => {
    const m = assignment.exec(line);
    if (m) return true;
    return operator.test(line) && /\d/.test(line);
  };
  const alphabet = ['a', '1', '_', ' ', '(', ')', '=', '+'];
  let lines = [''];
  for (let n = 1; n <= 5; n += 1) {
    lines = lines.flatMap((l) => alphabet.map((c) => l + c));
    for (const line of lines) {
      const trimmed = line.trim();
      if (!trimmed || trimmed.charAt(0) === '#' || /^plot\s+\S/i.test(trimmed)) continue;
      assert.equal(C.calcIsMathy(line), reference(trimmed), JSON.stringify(line));
    }
  }
}));

test('a math note: line results, scope and the wired output with and without a port', () => withMath(async (app) => {
  const { C } = app;
  const box = useTextBoxes(app)(NOTE.concat(['nonsense +', '2^10']));
  assert.equal(C.calcEngine.getScope(box.id), null, 'no scope before math mode');
  assert.equal(C.calcEnableMathMode(box), true);
  await C.calcReevaluateBox(box);
  assert.deepEqual(gutterRows(box), [[1, '1920'], [2, '1080'], [3, '1.7777777777778'], [4, '2.0736'], [6, '1024']]);
  assert.deepEqual(plain(C.calcEngine.getScope(box.id)), { width: 1920, height: 1080 });
  assert.equal(C.calcEngine.getLastResult(box.id), 1024);
  box.textEl.lastChild.remove();
  await C.calcReevaluateBox(box);
  assert.equal(C.dataFlow.isPortAware(box), true);
  assert.equal(C.dataFlow.getItemOutput(box, 'width'), '1920');
  assert.equal(C.dataFlow.getItemOutput(box, ''), '2.0736');
  assert.equal(C.dataFlow.getItemOutput(box, 'depth'), '2.0736', 'an unknown port falls back to the last result');
  C.calcDisableMathMode(box);
  assert.equal(box.el.querySelector('.calc-gutter'), null);
  assert.equal(C.dataFlow.isPortAware(box), false);
}));

test('typing re-evaluates after a pause; math mode survives save and load after the text keys', () => withMath(async (app) => {
  const { C, window } = app;
  const box = useTextBoxes(app)(['a = 2', 'a * 3']);
  C.calcEnableMathMode(box);
  await C.calcReevaluateBox(box);
  assert.deepEqual(gutterRows(box), [[0, '2'], [1, '6']]);
  box.textEl.firstChild.textContent = 'a = 5';
  box.textEl.dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.deepEqual(gutterRows(box), [[0, '2'], [1, '6']], 'not on every key');
  await new Promise((r) => setTimeout(r, 450));
  assert.deepEqual(gutterRows(box), [[0, '5'], [1, '15']]);

  await C.savePage(1);
  const entry = app.readPage(1).items.find((e) => e.id === box.id);
  assert.equal(Object.keys(entry).pop(), 'mathMode', 'after the text keys');
  assert.equal(entry.mathMode, true);
  await C.loadPage(1);
  const again = C.findItemById(box.id);
  assert.notEqual(again, box);
  assert.equal(again.mathMode, true);
  await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(gutterRows(again), [[0, '5'], [1, '15']]);
}));

test('expressions cannot reach the engine itself, and runaway recursion ends in an error', () => withMath(async (app) => {
  const { C } = app;
  const eng = await C.calcEngine.loadMath();
  const lines = ['import({x: 1}, {override: true})', 'createUnit("zz")', 'evaluate("1+1")', 'parse("1")',
    'simplify("x+x")', 'derivative("x^2", "x")', 'resolve(x)', 'compile("1").evaluate()', 'parser()',
    'f(n) = f(n + 1)', 'f(1)', 'fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2)', 'fib(12)', 'fib(40)', 'sum(1, 2)'];
  const started = Date.now();
  const { results } = C.calcEngine.evaluateLines(eng, lines);
  assert.ok(Date.now() - started < 10000);
  const kinds = plain(results).map((r, i) => `${lines[i]} -> ${r.kind === 'value' ? r.text : r.kind}`);
  assert.deepEqual(kinds, [
    'import({x: 1}, {override: true}) -> error', 'createUnit("zz") -> error', 'evaluate("1+1") -> error',
    'parse("1") -> error', 'simplify("x+x") -> error', 'derivative("x^2", "x") -> error', 'resolve(x) -> error',
    'compile("1").evaluate() -> error', 'parser() -> error', 'f(n) = f(n + 1) -> none', 'f(1) -> error',
    'fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2) -> none', 'fib(12) -> 144', 'fib(40) -> error', 'sum(1, 2) -> 3',
  ]);
  assert.match(results[10].error, /Recursion too deep/);
  assert.match(results[13].error, /Too many calls/);
  assert.equal(eng.math.evaluate === app.window.math.evaluate, false, 'its own instance');
  assert.equal(app.window.math.evaluate('1 + 1'), 2, 'the shared bundle is left as it was');
}));

test('plot lines hand the plotter functions of x, never expression text', () => withMath(async (app) => {
  const { C, window } = app;
  const calls = [];
  window.functionPlot = (options) => { calls.push(options); return {}; };
  const box = useTextBoxes(app)(['k = 3', 'plot sin(x), k * x, nonsense((', 'plot 1 +']);
  C.calcEnableMathMode(box);
  await C.calcReevaluateBox(box);
  assert.equal(calls.length, 1);
  const data = calls[0].data;
  assert.equal(data.length, 2);
  data.forEach((d) => {
    assert.equal(typeof d.fn, 'function');
    assert.deepEqual(Object.keys(d).sort(), ['fn', 'graphType', 'sampler']);
    assert.deepEqual([d.graphType, d.sampler], ['polyline', 'builtIn']);
  });
  assert.equal(data[1].fn({ x: 2 }), 6);
  assert.ok(Math.abs(data[0].fn({ x: Math.PI / 2 }) - 1) < 1e-12);
  assert.equal(box.el.querySelectorAll('.calc-plots .calc-plot').length, 1);
  assert.deepEqual(plain(C.calcEngine.splitPlotArgs('plot max(x, 1), [1, 2]')), ['max(x, 1)', '[1, 2]']);
}));

test('Ctrl+Enter on arithmetic: an edited box toggles its gutter, a new box ends and turns on math mode', () => withMath(async (app) => {
  const { C } = app;
  const makeBox = useTextBoxes(app);
  const box = makeBox(['2 + 3']);
  C._calc.mathInPlace({ kind: 'edit', itemData: box, textEl: box.textEl });
  assert.equal(box.mathMode, true);
  await C.calcReevaluateBox(box);
  assert.deepEqual(gutterRows(box), [[0, '5']]);
  C._calc.mathInPlace({ kind: 'edit', itemData: box, textEl: box.textEl });
  assert.equal(box.mathMode, false);
  assert.equal(box.el.querySelector('.calc-gutter'), null);

  // A new box: the session ends the usual way (finalised into a text item), then math mode.
  const ends = [];
  C.textEngine = { end(reason, opts) { ends.push([reason, opts]); made = makeBox(['6 * 7'], 400, 10); } };
  let made = null;
  C._calc.mathInPlace({ kind: 'new', textEl: app.document.createElement('div') });
  assert.deepEqual(ends, [['transform', undefined]]);
  assert.equal(made.mathMode, true);
  await C.calcReevaluateBox(made);
  assert.deepEqual(gutterRows(made), [[0, '42']]);
}));
