/*
 * The calculation gutter of text boxes and the math engine the spreadsheet shares. Registers
 * C.calcIsMathy (text -> whether it reads as lines of arithmetic), C.calcEngine (loadMath,
 * getScope, getLastResult, evaluateLines, splitPlotArgs, plotFunctions, loadPlotter),
 * C.calcEnableMathMode, C.calcDisableMathMode and C.calcReevaluateBox, and the in-place
 * "math" handler of C.textTransform when that is present. A math-mode text box keeps
 * `mathMode` true (saved after the text keys) and shows one result per line in a gutter;
 * "plot f(x), g(x)" lines are drawn by function-plot from functions, never from strings.
 * math.js and function-plot load on first use from the vendor folder. math.js runs on its own
 * instance with import, createUnit, reviver, evaluate, parse, simplify, derivative, resolve,
 * compile and parser disabled inside expressions, and user functions run under a call budget
 * so runaway recursion ends in an error. Needs core.js; uses C.textBoxes, C.textEngine, C.textTransform,
 * C.dataFlow, C.markDirty and C.itemTypes.text, each looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const MATH_SRC = 'vendor/mathjs/math.js';
  const PLOT_SRC = 'vendor/function-plot/function-plot.js';
  // The documented list, plus compile and parser, which hand out the same power as evaluate.
  const DISABLED = ['import', 'createUnit', 'reviver', 'evaluate', 'parse', 'simplify',
    'derivative', 'resolve', 'compile', 'parser'];
  const MAX_DEPTH = 200;
  const MAX_CALLS = 20000;
  const REEVAL_MS = 300;
  const PLOT_HEIGHT = 200;
  const NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;

  // ---------------------------------------------------------------------------------------
  // Pure rules: the heuristic

  // Written so that no text makes them backtrack: a long line stays linear.
  const ASSIGNMENT = /^([A-Za-z_][A-Za-z0-9_]*)\s*(?:\([^()]*\)\s*)?=(?!=)\s*\S/;
  const ARITHMETIC = /[-+*/^%]/;
  const NAME_CHAR = /[A-Za-z0-9_]/;
  const NAME_START = /[A-Za-z_]/;
  const BLANK = /\s/;
  const PLOT = /^plot\s+\S/i;

  // An operator sign, or a call: a name (some letter or "_" in it), blanks, then "(". Each
  // "(" looks back only as far as the one before it.
  function hasOperator(line) {
    if (ARITHMETIC.test(line)) return true;
    for (let at = line.indexOf('('); at >= 0; at = line.indexOf('(', at + 1)) {
      let i = at - 1;
      while (i >= 0 && BLANK.test(line[i])) i -= 1;
      for (; i >= 0 && NAME_CHAR.test(line[i]); i -= 1) {
        if (NAME_START.test(line[i])) return true;
      }
    }
    return false;
  }

  function namesIn(text) {
    return String(text).match(/[A-Za-z_][A-Za-z0-9_]*/g) || [];
  }

  // Each non-blank line a "#" comment, an assignment, a plot line or an expression holding an
  // operator or a call and a digit (or a name assigned above); not all comments.
  function calcIsMathy(text) {
    if (typeof text !== 'string') return false;
    const lines = text.split(/\r\n|\r|\n/).map((l) => l.trim()).filter((l) => l !== '');
    if (!lines.length) return false;
    const assigned = new Set();
    let counted = 0;
    for (const line of lines) {
      if (line.charAt(0) === '#') continue;
      const m = ASSIGNMENT.exec(line);
      if (m) {
        assigned.add(m[1]);
        counted += 1;
        continue;
      }
      if (PLOT.test(line)) {
        counted += 1;
        continue;
      }
      if (!hasOperator(line)) return false;
      if (!/\d/.test(line) && !namesIn(line).some((n) => assigned.has(n))) return false;
      counted += 1;
    }
    return counted > 0;
  }

  // "plot sin(x), cos(x)" -> ["sin(x)", "cos(x)"]: commas split only outside brackets.
  function splitPlotArgs(line) {
    const body = String(line).trim().replace(/^plot\s+/i, '');
    const out = [];
    let depth = 0;
    let cur = '';
    for (const ch of body) {
      if (ch === '(' || ch === '[') depth += 1;
      if (ch === ')' || ch === ']') depth = Math.max(0, depth - 1);
      if (ch === ',' && depth === 0) {
        out.push(cur.trim());
        cur = '';
      } else {
        cur += ch;
      }
    }
    out.push(cur.trim());
    return out.filter((s) => s !== '');
  }

  // ---------------------------------------------------------------------------------------
  // Loading the libraries

  const loading = {};

  function loadScript(src, globalName) {
    if (global[globalName]) return Promise.resolve(global[globalName]);
    if (loading[src]) return loading[src];
    loading[src] = new Promise((resolve, reject) => {
      const script = doc.createElement('script');
      script.src = src;
      script.async = true;
      script.onload = () => {
        if (global[globalName]) resolve(global[globalName]);
        else reject(new Error(`${src} did not define ${globalName}`));
      };
      script.onerror = () => reject(new Error(`could not load ${src}`));
      (doc.head || doc.documentElement).appendChild(script);
    }).catch((err) => {
      delete loading[src];
      throw err;
    });
    return loading[src];
  }

  // The call budget of one evaluation: user functions count their calls and depth.
  const budget = { depth: 0, calls: 0 };

  function resetBudget() {
    budget.depth = 0;
    budget.calls = 0;
  }

  function guard(fn) {
    if (typeof fn !== 'function' || fn.__calcGuarded) return fn;
    const guarded = function guardedUserFunction() {
      budget.calls += 1;
      if (budget.calls > MAX_CALLS) throw new Error('Too many calls (runaway recursion?)');
      if (budget.depth >= MAX_DEPTH) throw new Error('Recursion too deep');
      budget.depth += 1;
      try {
        return fn.apply(this, arguments);
      } finally {
        budget.depth -= 1;
      }
    };
    guarded.__calcGuarded = true;
    if (fn.syntax) guarded.syntax = fn.syntax;
    return guarded;
  }

  // An evaluation scope whose user functions run under the call budget.
  class GuardedScope extends Map {
    set(key, value) {
      return super.set(key, typeof value === 'function' ? guard(value) : value);
    }
  }

  // A private math.js instance with the documented hardening; `evaluate` and `compile` are
  // kept for our own use before the expression language loses them.
  function hardenMath(lib) {
    if (!lib || typeof lib.create !== 'function') throw new Error('math.js is not usable');
    // The browser bundle's create is bound to every factory; the package's needs `all`.
    const math = lib.all ? lib.create(lib.all) : lib.create();
    if (math === lib) throw new Error('math.js gave no instance of its own');
    const evaluate = math.evaluate;
    const compile = math.compile;
    const disabled = {};
    DISABLED.forEach((name) => {
      disabled[name] = function () { throw new Error(`Function ${name} is disabled`); };
    });
    math.import(disabled, { override: true });
    return {
      math,
      evaluate(expr, scope) {
        resetBudget();
        return evaluate(expr, scope);
      },
      compile(expr) {
        const code = compile(expr);
        return { evaluate(scope) { resetBudget(); return code.evaluate(scope); } };
      },
      format: (v) => math.format(v, { precision: 14 }),
      newScope: () => new GuardedScope(),
    };
  }

  let engine = null;
  let enginePromise = null;

  function loadMath() {
    if (engine) return Promise.resolve(engine);
    if (!enginePromise) {
      enginePromise = loadScript(MATH_SRC, 'math')
        .then((lib) => {
          engine = hardenMath(lib);
          return engine;
        })
        .catch((err) => {
          enginePromise = null;
          throw err;
        });
    }
    return enginePromise;
  }

  // ---------------------------------------------------------------------------------------
  // Line evaluation

  function isNumber(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  // Evaluates lines in order; assignments feed later lines; a failing line gives no result.
  // Answers { results: [{ kind, text, value, error, exprs }], scope, last }.
  function evaluateLines(eng, lines) {
    const scope = eng.newScope();
    const results = [];
    let last = null;
    lines.forEach((raw) => {
      const line = String(raw).trim();
      if (line === '' || line.charAt(0) === '#') {
        results.push({ kind: 'none', text: '' });
        return;
      }
      if (PLOT.test(line)) {
        results.push({ kind: 'plot', text: '', exprs: splitPlotArgs(line) });
        return;
      }
      try {
        const value = eng.evaluate(line, scope);
        if (typeof value === 'function' || value === undefined) {
          results.push({ kind: 'none', text: '' });
          return;
        }
        const text = eng.format(value);
        if (isNumber(value)) last = value;
        results.push({ kind: 'value', text, value });
      } catch (err) {
        results.push({ kind: 'error', text: '', error: String((err && err.message) || err) });
      }
    });
    return { results, scope, last };
  }

  // The named values of a scope as a plain object; functions left out, numbers kept.
  function scopeObject(eng, scope) {
    const out = {};
    scope.forEach((value, key) => {
      if (typeof value === 'function') return;
      out[key] = typeof value === 'number' || typeof value === 'string' || typeof value === 'boolean'
        ? value : eng.format(value);
    });
    return out;
  }

  // Plot functions of x over the box's scope: compiled by our instance, never handed to
  // function-plot as text. An expression that does not compile is left out.
  function plotFunctions(eng, exprs, scope) {
    const fns = [];
    exprs.forEach((expr) => {
      let code;
      try {
        code = eng.compile(expr);
      } catch (err) {
        return;
      }
      const fn = (at) => {
        const local = eng.newScope();
        if (scope) scope.forEach((v, k) => local.set(k, v));
        local.set('x', Number(at && at.x));
        try {
          const y = code.evaluate(local);
          return isNumber(y) ? y : NaN;
        } catch (err) {
          return NaN;
        }
      };
      fns.push({ expr, fn });
    });
    return fns;
  }

  // ---------------------------------------------------------------------------------------
  // Text of a box, line by line

  const BLOCKS = ['DIV', 'P', 'LI', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'PRE', 'BLOCKQUOTE'];

  // Lines of an editable element as [{ text, node }]: "a<div>b</div>" is two lines, a <br>
  // ends a line, a block holding only a <br> is one empty line.
  function linesOf(el) {
    const lines = [];
    let cur = null;
    const flush = () => {
      if (cur) lines.push(cur);
      cur = null;
    };
    const walk = (node) => {
      Array.prototype.forEach.call(node.childNodes, (child) => {
        if (child.nodeType === 3) {
          if (!cur) cur = { text: '', node: child };
          cur.text += child.nodeValue;
        } else if (child.nodeType === 1) {
          if (child.tagName === 'BR') {
            if (!cur) cur = { text: '', node: child };
            flush();
            cur = null;
          } else if (BLOCKS.indexOf(child.tagName) >= 0) {
            flush();
            const before = lines.length;
            walk(child);
            flush();
            if (lines.length === before) lines.push({ text: '', node: child });
            else if (!lines[before].node || lines[before].node.nodeType === 3) lines[before].node = child;
          } else {
            if (!cur) cur = { text: '', node: child };
            cur.text += child.textContent;
          }
        }
      });
    };
    walk(el);
    flush();
    return lines.map((l) => ({ text: l.text.replace(/\u00a0/g, ' '), node: l.node }));
  }

  // ---------------------------------------------------------------------------------------
  // Math mode on a text item

  const states = new Map();

  function textElOf(item) {
    return item ? item.textEl || (item.el && item.el.querySelector('.text-box')) : null;
  }

  function stateOf(item) {
    let s = states.get(item.id);
    if (!s) {
      s = { scope: null, last: null, results: [], timer: 0, listener: null, textEl: null, charts: [] };
      states.set(item.id, s);
    }
    return s;
  }

  function ensureGutter(item) {
    let gutter = item.el.querySelector(':scope > .calc-gutter');
    if (!gutter) {
      gutter = doc.createElement('div');
      gutter.className = 'calc-gutter';
      item.el.appendChild(gutter);
    }
    return gutter;
  }

  function ensurePlots(item) {
    let plots = item.el.querySelector(':scope > .calc-plots');
    if (!plots) {
      plots = doc.createElement('div');
      plots.className = 'calc-plots';
      item.el.appendChild(plots);
    }
    return plots;
  }

  function lineTop(item, node) {
    if (!node || typeof item.el.getBoundingClientRect !== 'function') return 0;
    let rect = null;
    try {
      if (node.nodeType === 1) rect = node.getBoundingClientRect();
      else if (typeof doc.createRange === 'function') {
        const range = doc.createRange();
        range.selectNodeContents(node);
        rect = typeof range.getBoundingClientRect === 'function' ? range.getBoundingClientRect() : null;
      }
    } catch (err) {
      rect = null;
    }
    if (!rect) return 0;
    const zoom = Number(C.state && C.state.zoom) || 1;
    return (rect.top - item.el.getBoundingClientRect().top) / zoom;
  }

  function renderGutter(item, lines, results) {
    const gutter = ensureGutter(item);
    gutter.textContent = '';
    results.forEach((r, i) => {
      if (r.kind !== 'value') return;
      const row = doc.createElement('div');
      row.className = 'calc-gutter-row';
      row.dataset.line = String(i);
      row.textContent = r.text;
      row.title = r.text;
      row.style.top = `${Math.round(lineTop(item, lines[i] && lines[i].node))}px`;
      gutter.appendChild(row);
    });
  }

  function loadPlotter() {
    return loadScript(PLOT_SRC, 'functionPlot');
  }

  async function renderPlots(item, eng, results, scope) {
    const plotLines = results.filter((r) => r.kind === 'plot');
    const plots = ensurePlots(item);
    plots.textContent = '';
    if (!plotLines.length) return;
    let functionPlot;
    try {
      functionPlot = await loadPlotter();
    } catch (err) {
      console.warn('Vantrel: the plotter could not be loaded', err);
      return;
    }
    plotLines.forEach((r) => {
      const fns = plotFunctions(eng, r.exprs, scope);
      if (!fns.length) return;
      const target = doc.createElement('div');
      target.className = 'calc-plot';
      plots.appendChild(target);
      try {
        functionPlot({
          target,
          width: Math.max(160, Math.round(item.w || 300) - 8),
          height: PLOT_HEIGHT,
          grid: true,
          data: fns.map(({ fn }) => ({ fn, graphType: 'polyline', sampler: 'builtIn' })),
        });
      } catch (err) {
        console.warn('Vantrel: a plot could not be drawn', err);
      }
    });
  }

  // Re-evaluates a math-mode box's lines and redraws its gutter; answers the evaluation.
  async function calcReevaluateBox(item) {
    if (!item || !item.mathMode || !item.el) return null;
    const textEl = textElOf(item);
    if (!textEl) return null;
    const eng = await loadMath();
    if (!item.mathMode) return null;
    const lines = linesOf(textEl);
    const evaluation = evaluateLines(eng, lines.map((l) => l.text));
    const s = stateOf(item);
    s.scope = evaluation.scope;
    s.results = evaluation.results;
    s.last = evaluation.last;
    item.mathLastResult = evaluation.last;
    renderGutter(item, lines, evaluation.results);
    await renderPlots(item, eng, evaluation.results, evaluation.scope);
    if (C.dataFlow && typeof C.dataFlow.notifyChanged === 'function') C.dataFlow.notifyChanged(item);
    return evaluation;
  }

  function scheduleReevaluate(item) {
    const s = stateOf(item);
    if (s.timer) global.clearTimeout(s.timer);
    s.timer = global.setTimeout(() => {
      s.timer = 0;
      calcReevaluateBox(item).catch((err) => console.warn('Vantrel: math evaluation failed', err));
    }, REEVAL_MS);
  }

  // Listens for typing on the box's current text element (a box rebuilt by undo gets a new one).
  function attachListener(item) {
    const s = stateOf(item);
    const textEl = textElOf(item);
    if (!textEl || s.textEl === textEl) return;
    if (s.textEl && s.listener) s.textEl.removeEventListener('input', s.listener);
    s.listener = () => scheduleReevaluate(item);
    s.textEl = textEl;
    textEl.addEventListener('input', s.listener);
  }

  function calcEnableMathMode(item) {
    if (!item || !item.el) return false;
    hookTextType();
    item.mathMode = true;
    item.el.classList.add('calc-math-mode');
    ensureGutter(item);
    attachListener(item);
    return true;
  }

  function calcDisableMathMode(item) {
    if (!item || !item.el) return false;
    item.mathMode = false;
    item.el.classList.remove('calc-math-mode');
    ['.calc-gutter', '.calc-plots'].forEach((sel) => {
      const el = item.el.querySelector(`:scope > ${sel}`);
      if (el) el.remove();
    });
    const s = states.get(item.id);
    if (s) {
      if (s.timer) global.clearTimeout(s.timer);
      if (s.textEl && s.listener) s.textEl.removeEventListener('input', s.listener);
      states.delete(item.id);
    }
    delete item.mathLastResult;
    return true;
  }

  function getScope(itemId) {
    const s = states.get(String(itemId));
    if (!s || !s.scope || !engine) return null;
    return scopeObject(engine, s.scope);
  }

  function getLastResult(itemId) {
    const s = states.get(String(itemId));
    return s && isNumber(s.last) ? s.last : null;
  }

  // ---------------------------------------------------------------------------------------
  // The text type: `mathMode` saved after its keys, math mode back on load

  function markDirty() {
    if (typeof C.markDirty === 'function') C.markDirty();
  }

  function afterLoad(item, entry) {
    if (!item || !entry || entry.mathMode !== true) return item;
    calcEnableMathMode(item);
    calcReevaluateBox(item).catch((err) => console.warn('Vantrel: math evaluation failed', err));
    return item;
  }

  function hookTextType() {
    const handler = C.itemTypes && C.itemTypes.text;
    if (!handler || handler.__calcHooked) return;
    handler.__calcHooked = true;
    const serialize = handler.serialize;
    const deserialize = handler.deserialize;
    const cleanup = handler.cleanup;
    handler.serialize = function (item, entry, assets) {
      const result = typeof serialize === 'function' ? serialize.apply(this, arguments) : undefined;
      const add = () => { if (item && item.mathMode) entry.mathMode = true; };
      if (result && typeof result.then === 'function') return result.then((v) => { add(); return v; });
      add();
      return result;
    };
    handler.deserialize = function (entry) {
      const result = typeof deserialize === 'function' ? deserialize.apply(this, arguments) : null;
      if (result && typeof result.then === 'function') return result.then((item) => afterLoad(item, entry));
      return afterLoad(result, entry);
    };
    handler.cleanup = function (item) {
      const s = item ? states.get(item.id) : null;
      if (s && s.timer) global.clearTimeout(s.timer);
      if (item) states.delete(item.id);
      return typeof cleanup === 'function' ? cleanup.apply(this, arguments) : undefined;
    };
  }

  // ---------------------------------------------------------------------------------------
  // The in-place "math" handler of Ctrl+Enter

  function itemOfNewBox(session, before) {
    const items = C.state.selectableItems || [];
    const byEl = items.find((it) => it.type === 'text' && it.textEl === session.textEl);
    if (byEl) return byEl;
    for (let i = items.length - 1; i >= 0; i -= 1) {
      if (items[i].type === 'text' && !before.has(items[i].id)) return items[i];
    }
    return null;
  }

  function mathInPlace(session) {
    if (!session) return;
    if (session.kind === 'edit' && session.itemData) {
      const item = session.itemData;
      if (item.mathMode) calcDisableMathMode(item);
      else {
        calcEnableMathMode(item);
        calcReevaluateBox(item).catch((err) => console.warn('Vantrel: math evaluation failed', err));
      }
      markDirty();
      return;
    }
    const engineApi = C.textEngine;
    if (!engineApi || typeof engineApi.end !== 'function') return;
    const before = new Set((C.state.selectableItems || []).map((it) => it.id));
    engineApi.end('transform');
    const item = itemOfNewBox(session, before);
    if (!item) return;
    calcEnableMathMode(item);
    markDirty();
    calcReevaluateBox(item).catch((err) => console.warn('Vantrel: math evaluation failed', err));
  }

  // ---------------------------------------------------------------------------------------
  // Registration

  C.calcIsMathy = calcIsMathy;
  C.calcEnableMathMode = calcEnableMathMode;
  C.calcDisableMathMode = calcDisableMathMode;
  C.calcReevaluateBox = calcReevaluateBox;
  C.calcEngine = {
    loadMath,
    loadPlotter,
    getScope,
    getLastResult,
    evaluateLines,
    plotFunctions,
    splitPlotArgs,
    linesOf,
    hardenMath,
    get ready() { return engine; },
  };
  hookTextType();

  const transform = C.textTransform;
  if (transform && typeof transform.registerInPlaceHandler === 'function') {
    transform.registerInPlaceHandler('math', mathInPlace);
  }

  C._calc = { calcIsMathy, splitPlotArgs, linesOf, hardenMath, evaluateLines, mathInPlace, NAME, MAX_DEPTH, MAX_CALLS };
})(window.Vantrel, window);
