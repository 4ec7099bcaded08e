/*
 * The card stacks' script language: C.cardScript, a pure interpreter of handlers
 * `on <message> [params] ... end <message>` with put (into, after, before a field or a
 * variable), answer, go next|prev|first|last card, if/then/else, repeat with / while / n
 * times, exit, and handler calls passed along a chain of scripts (button -> card -> stack).
 * Values are text; numbers, "strings", variables, field "X", + - * / mod div, & and &&,
 * comparisons, and/or/not. A run stops after MAX_STEPS steps or MAX_DEPTH nested calls;
 * errors come back as text naming the line. A script reaches only what its host hands it
 * (getField, setField, answer, go, cardChain). Needs core.js only.
 */
(function (C) {
  'use strict';

  const MAX_STEPS = 100000;
  const MAX_DEPTH = 32;
  const STOPPED = 'Script stopped: too many steps';

  class ScriptError extends Error {
    constructor(line, message) {
      super(message);
      this.line = line;
    }
  }
  class Stop extends Error {}
  class Exit extends Error {
    constructor(kind) { super(kind); this.kind = kind; }
  }

  // ---------------------------------------------------------------------------------------
  // Tokens

  const TOKEN = /\s*(?:(\d+(?:\.\d+)?|\.\d+)|"([^"]*)"|([A-Za-z_][A-Za-z0-9_]*)|(<=|>=|<>|!=|&&|[-+*/()=<>&,]))/y;

  function tokenize(text, line) {
    const out = [];
    let src = text;
    const cut = src.indexOf('--');
    if (cut >= 0 && (src.slice(0, cut).split('"').length % 2 === 1)) src = src.slice(0, cut);
    TOKEN.lastIndex = 0;
    while (TOKEN.lastIndex < src.length) {
      if (/^\s*$/.test(src.slice(TOKEN.lastIndex))) break;
      const at = TOKEN.lastIndex;
      const m = TOKEN.exec(src);
      if (!m) {
        const rest = src.slice(at).trim();
        if (rest[0] === '"') throw new ScriptError(line, 'unclosed string');
        throw new ScriptError(line, `unexpected ${rest[0]}`);
      }
      if (m[1] !== undefined) out.push({ k: 'num', v: Number(m[1]) });
      else if (m[2] !== undefined) out.push({ k: 'str', v: m[2] });
      else if (m[3] !== undefined) out.push({ k: 'word', v: m[3], low: m[3].toLowerCase() });
      else out.push({ k: 'op', v: m[4] });
    }
    return out;
  }

  // ---------------------------------------------------------------------------------------
  // Parsing: lines into handlers and statements

  class Cursor {
    constructor(tokens, line) { this.t = tokens; this.i = 0; this.line = line; }
    peek(o = 0) { return this.t[this.i + o]; }
    done() { return this.i >= this.t.length; }
    next() { return this.t[this.i++]; }
    isWord(w, o = 0) { const t = this.peek(o); return Boolean(t) && t.k === 'word' && t.low === w; }
    isOp(op) { const t = this.peek(); return Boolean(t) && t.k === 'op' && t.v === op; }
    eatWord(w) { if (this.isWord(w)) { this.i += 1; return true; } return false; }
    eatOp(op) { if (this.isOp(op)) { this.i += 1; return true; } return false; }
    expectWord(w) { if (!this.eatWord(w)) throw new ScriptError(this.line, `expected "${w}"`); }
    end() { if (!this.done()) throw new ScriptError(this.line, `unexpected ${describe(this.peek())}`); }
  }

  const describe = (t) => (t.k === 'str' ? `"${t.v}"` : String(t.v));

  const COMPARE = ['=', '<>', '!=', '<', '>', '<=', '>='];

  function parseExpr(c) { return parseOr(c); }
  function binary(next, match) {
    return function level(c) {
      let left = next(c);
      for (;;) {
        const op = match(c);
        if (!op) return left;
        left = { e: 'bin', op, a: left, b: next(c) };
      }
    };
  }
  function parsePrimary(c) {
    const t = c.next();
    if (!t) throw new ScriptError(c.line, 'expression expected');
    if (t.k === 'num') return { e: 'lit', v: t.v };
    if (t.k === 'str') return { e: 'lit', v: t.v };
    if (t.k === 'op' && t.v === '(') {
      const inner = parseExpr(c);
      if (!c.eatOp(')')) throw new ScriptError(c.line, 'expected ")"');
      return inner;
    }
    if (t.k === 'op' && t.v === '-') return { e: 'neg', a: parseUnary(c) };
    if (t.k === 'word') {
      if (t.low === 'not') return { e: 'not', a: parseUnary(c) };
      if (t.low === 'card' && (c.isWord('field') || c.isWord('fld'))) return parsePrimary(c);
      if (t.low === 'field' || t.low === 'fld') return { e: 'field', name: parsePrimary(c) };
      if (t.low === 'empty') return { e: 'lit', v: '' };
      if (t.low === 'space') return { e: 'lit', v: ' ' };
      if (t.low === 'quote') return { e: 'lit', v: '"' };
      if (t.low === 'return') return { e: 'lit', v: '\n' };
      if (t.low === 'tab') return { e: 'lit', v: '\t' };
      if (t.low === 'comma') return { e: 'lit', v: ',' };
      return { e: 'var', name: t.low, raw: t.v };
    }
    throw new ScriptError(c.line, `unexpected ${describe(t)}`);
  }
  function parseUnary(c) { return parsePrimary(c); }
  const parseMul = binary(parseUnary, (c) => {
    if (c.eatOp('*')) return '*';
    if (c.eatOp('/')) return '/';
    if (c.eatWord('mod')) return 'mod';
    if (c.eatWord('div')) return 'div';
    return null;
  });
  const parseAdd = binary(parseMul, (c) => (c.eatOp('+') ? '+' : (c.eatOp('-') ? '-' : null)));
  const parseCat = binary(parseAdd, (c) => (c.eatOp('&&') ? '&&' : (c.eatOp('&') ? '&' : null)));
  const parseCmp = binary(parseCat, (c) => {
    const t = c.peek();
    if (t && t.k === 'op' && COMPARE.indexOf(t.v) >= 0) { c.next(); return t.v === '!=' ? '<>' : t.v; }
    if (c.isWord('is')) {
      c.next();
      return c.eatWord('not') ? '<>' : '=';
    }
    if (c.eatWord('contains')) return 'contains';
    return null;
  });
  const parseAnd = binary(parseCmp, (c) => (c.eatWord('and') ? 'and' : null));
  const parseOr = binary(parseAnd, (c) => (c.eatWord('or') ? 'or' : null));

  // The expression up to (not including) a stop word such as "then" or "to".
  function exprUntil(c, stopWord) {
    const at = c.t.findIndex((t, i) => i >= c.i && t.k === 'word' && t.low === stopWord);
    if (at < 0) throw new ScriptError(c.line, `expected "${stopWord}"`);
    const sub = new Cursor(c.t.slice(c.i, at), c.line);
    const e = parseExpr(sub);
    sub.end();
    c.i = at + 1;
    return e;
  }

  function parseContainer(c) {
    if (c.eatWord('card')) { /* card field */ }
    if (c.eatWord('field') || c.eatWord('fld')) return { kind: 'field', name: parsePrimary(c) };
    const t = c.next();
    if (!t || t.k !== 'word') throw new ScriptError(c.line, 'expected a field or a variable');
    return { kind: 'var', name: t.low };
  }

  // Parses one simple statement from a cursor (the rest of a line).
  function parseSimple(c, lineNo) {
    const t = c.next();
    if (!t || t.k !== 'word') throw new ScriptError(lineNo, `unexpected ${t ? describe(t) : 'end of line'}`);
    switch (t.low) {
      case 'put': {
        const stop = c.t.findIndex((x, i) => i >= c.i && x.k === 'word' && ['into', 'after', 'before'].indexOf(x.low) >= 0);
        const sub = new Cursor(stop < 0 ? c.t.slice(c.i) : c.t.slice(c.i, stop), lineNo);
        const value = parseExpr(sub);
        sub.end();
        if (stop < 0) { c.i = c.t.length; return { s: 'answer', value, line: lineNo }; }
        c.i = stop;
        const how = c.next().low;
        const target = parseContainer(c);
        c.end();
        return { s: 'put', value, how, target, line: lineNo };
      }
      case 'answer': {
        const value = parseExpr(c);
        c.end();
        return { s: 'answer', value, line: lineNo };
      }
      case 'go': {
        c.eatWord('to');
        const w = c.next();
        const where = w && w.k === 'word' ? w.low : '';
        const map = { next: 'next', prev: 'prev', previous: 'prev', first: 'first', last: 'last' };
        if (!map[where]) throw new ScriptError(lineNo, 'go needs next, prev, first or last');
        c.eatWord('card');
        c.end();
        return { s: 'go', where: map[where], line: lineNo };
      }
      case 'exit': {
        const w = c.next();
        c.end();
        return { s: 'exit', kind: w && w.low === 'repeat' ? 'repeat' : 'handler', line: lineNo };
      }
      case 'next': {
        c.expectWord('repeat');
        c.end();
        return { s: 'exit', kind: 'next', line: lineNo };
      }
      default: {
        const args = [];
        if (!c.done()) {
          do { args.push(parseExpr(c)); } while (c.eatOp(','));
        }
        c.end();
        return { s: 'call', name: t.low, raw: t.v, args, line: lineNo };
      }
    }
  }

  function parseLines(source) {
    return String(source === undefined || source === null ? '' : source).split(/\r?\n/).map((text, i) => ({ n: i + 1, tokens: tokenize(text, i + 1) }))
      .filter((l) => l.tokens.length);
  }

  // Statements until one of the closing words; returns [statements, the closing line].
  function parseBlock(lines, state, closers) {
    const out = [];
    while (state.i < lines.length) {
      const l = lines[state.i];
      const first = l.tokens[0];
      const c = new Cursor(l.tokens, l.n);
      if (first.k === 'word' && closers.some((w) => closeMatches(c, w))) return [out, l];
      state.i += 1;
      if (first.k === 'word' && first.low === 'if') out.push(parseIf(lines, state, l));
      else if (first.k === 'word' && first.low === 'repeat') out.push(parseRepeat(lines, state, l));
      else if (first.k === 'word' && first.low === 'on') throw new ScriptError(l.n, 'handler inside a handler');
      else if (first.k === 'word' && (first.low === 'end' || first.low === 'else')) throw new ScriptError(l.n, `unexpected ${first.v}`);
      else out.push(parseSimple(c, l.n));
    }
    return [out, null];
  }

  function closeMatches(c, w) {
    const parts = w.split(' ');
    return parts.every((p, k) => c.isWord(p, k));
  }

  function parseIf(lines, state, l) {
    const c = new Cursor(l.tokens, l.n);
    c.next();
    const cond = exprUntil(c, 'then');
    if (!c.done()) {
      // One-line form: if c then stmt [else stmt]
      const elseAt = c.t.findIndex((t, i) => i >= c.i && t.k === 'word' && t.low === 'else');
      const thenC = new Cursor(elseAt < 0 ? c.t.slice(c.i) : c.t.slice(c.i, elseAt), l.n);
      const node = { s: 'if', cond, then: [parseSimple(thenC, l.n)], else: [], line: l.n };
      if (elseAt >= 0) node.else = [parseSimple(new Cursor(c.t.slice(elseAt + 1), l.n), l.n)];
      return node;
    }
    const [thenPart, closer] = parseBlock(lines, state, ['else', 'end if']);
    if (!closer) throw new ScriptError(l.n, 'if without "end if"');
    const node = { s: 'if', cond, then: thenPart, else: [], line: l.n };
    state.i += 1;
    if (closer.tokens[0].low === 'else') {
      if (closer.tokens.length > 1) {
        const c2 = new Cursor(closer.tokens.slice(1), closer.n);
        if (c2.isWord('if')) {
          state.i -= 1;
          lines[state.i] = { n: closer.n, tokens: closer.tokens.slice(1) };
          state.i += 1;
          node.else = [parseIf(lines, state, lines[state.i - 1])];
          return node;
        }
        node.else = [parseSimple(c2, closer.n)];
        return node;
      }
      const [elsePart, end] = parseBlock(lines, state, ['end if']);
      if (!end) throw new ScriptError(l.n, 'if without "end if"');
      state.i += 1;
      node.else = elsePart;
    }
    return node;
  }

  function parseRepeat(lines, state, l) {
    const c = new Cursor(l.tokens, l.n);
    c.next();
    let node;
    if (c.eatWord('with')) {
      const v = c.next();
      if (!v || v.k !== 'word' || !c.eatOp('=')) throw new ScriptError(l.n, 'expected repeat with i = a to b');
      const from = exprUntil(c, c.t.some((t, i) => i >= c.i && t.low === 'down') ? 'down' : 'to');
      const down = c.t[c.i - 1].low === 'down';
      if (down) c.expectWord('to');
      const to = parseExpr(c);
      c.end();
      node = { s: 'for', name: v.low, from, to, down, line: l.n };
    } else if (c.eatWord('while') || c.isWord('until')) {
      const until = c.eatWord('until');
      const cond = parseExpr(c);
      c.end();
      node = { s: 'while', cond, until, line: l.n };
    } else if (c.done() || c.isWord('forever')) {
      node = { s: 'while', cond: { e: 'lit', v: 'true' }, until: false, line: l.n };
    } else {
      c.eatWord('for');
      const count = parseExpr(c);
      c.eatWord('times');
      c.end();
      node = { s: 'times', count, line: l.n };
    }
    const [body, end] = parseBlock(lines, state, ['end repeat']);
    if (!end) throw new ScriptError(l.n, 'repeat without "end repeat"');
    state.i += 1;
    node.body = body;
    return node;
  }

  // source -> {handlers: {name: {name, params, body, line}}, body}; throws ScriptError.
  function parseScript(source) {
    const lines = parseLines(source);
    const state = { i: 0 };
    const handlers = Object.create(null);
    const body = [];
    while (state.i < lines.length) {
      const l = lines[state.i];
      const first = l.tokens[0];
      if (first.k === 'word' && first.low === 'on') {
        const c = new Cursor(l.tokens, l.n);
        c.next();
        const nameTok = c.next();
        if (!nameTok || nameTok.k !== 'word') throw new ScriptError(l.n, 'handler needs a name');
        const params = [];
        while (!c.done()) {
          const p = c.next();
          if (p.k !== 'word') throw new ScriptError(l.n, 'expected a parameter name');
          params.push(p.low);
          c.eatOp(',');
        }
        state.i += 1;
        const [stmts, end] = parseBlock(lines, state, [`end ${nameTok.low}`]);
        if (!end) throw new ScriptError(l.n, `"on ${nameTok.v}" without "end ${nameTok.v}"`);
        state.i += 1;
        if (handlers[nameTok.low]) throw new ScriptError(l.n, `handler ${nameTok.v} defined twice`);
        handlers[nameTok.low] = { name: nameTok.v, params, body: stmts, line: l.n };
      } else {
        const [stmts, closer] = parseBlock(lines, state, ['on']);
        body.push(...stmts);
        if (closer === null) break;
      }
    }
    return { handlers, body };
  }

  const cache = new Map();
  function compiled(source) {
    const key = String(source === undefined || source === null ? '' : source);
    if (cache.has(key)) return cache.get(key);
    let result;
    try {
      result = { ok: true, script: parseScript(key) };
    } catch (err) {
      if (!(err instanceof ScriptError)) throw err;
      result = { ok: false, error: `Script error in line ${err.line}: ${err.message}` };
    }
    if (cache.size > 200) cache.clear();
    cache.set(key, result);
    return result;
  }

  // ---------------------------------------------------------------------------------------
  // Values

  function numText(n) {
    if (Number.isInteger(n)) return String(n);
    return String(Number(n.toPrecision(12)));
  }
  const text = (v) => (typeof v === 'number' ? numText(v) : String(v));

  function toNumber(v, line) {
    if (typeof v === 'number') return v;
    const s = String(v).trim();
    if (s === '') return 0;
    const n = Number(s);
    if (!Number.isFinite(n)) throw new ScriptError(line, `expected a number, got "${s}"`);
    return n;
  }
  function toBool(v, line) {
    const s = text(v).trim().toLowerCase();
    if (s === 'true') return true;
    if (s === 'false') return false;
    throw new ScriptError(line, `expected true or false, got "${text(v)}"`);
  }
  const numeric = (v) => typeof v === 'number' || (String(v).trim() !== '' && Number.isFinite(Number(v)));

  function compare(op, a, b) {
    let x = a;
    let y = b;
    if (numeric(a) && numeric(b)) { x = Number(a); y = Number(b); } else { x = text(a).toLowerCase(); y = text(b).toLowerCase(); }
    switch (op) {
      case '=': return x === y;
      case '<>': return x !== y;
      case '<': return x < y;
      case '>': return x > y;
      case '<=': return x <= y;
      default: return x >= y;
    }
  }

  // ---------------------------------------------------------------------------------------
  // Running

  function tick(run) {
    run.steps += 1;
    if (run.steps > run.maxSteps) throw new Stop(STOPPED);
  }

  function evaluate(run, frame, e, line) {
    switch (e.e) {
      case 'lit': return e.v;
      case 'var': return Object.prototype.hasOwnProperty.call(frame.vars, e.name) ? frame.vars[e.name] : e.raw;
      case 'field': {
        const name = text(evaluate(run, frame, e.name, line));
        const v = run.host.getField(name);
        if (v === null || v === undefined) throw new ScriptError(line, `no field "${name}"`);
        return String(v);
      }
      case 'neg': return -toNumber(evaluate(run, frame, e.a, line), line);
      case 'not': return String(!toBool(evaluate(run, frame, e.a, line), line));
      case 'bin': {
        const op = e.op;
        if (op === 'and') return String(toBool(evaluate(run, frame, e.a, line), line) && toBool(evaluate(run, frame, e.b, line), line));
        if (op === 'or') return String(toBool(evaluate(run, frame, e.a, line), line) || toBool(evaluate(run, frame, e.b, line), line));
        const a = evaluate(run, frame, e.a, line);
        const b = evaluate(run, frame, e.b, line);
        switch (op) {
          case '&': return text(a) + text(b);
          case '&&': return `${text(a)} ${text(b)}`;
          case '+': return toNumber(a, line) + toNumber(b, line);
          case '-': return toNumber(a, line) - toNumber(b, line);
          case '*': return toNumber(a, line) * toNumber(b, line);
          case '/': case 'div': case 'mod': {
            const d = toNumber(b, line);
            if (d === 0) throw new ScriptError(line, 'division by zero');
            const n = toNumber(a, line);
            if (op === '/') return n / d;
            if (op === 'div') return Math.trunc(n / d);
            return n % d;
          }
          case 'contains': return String(text(a).toLowerCase().indexOf(text(b).toLowerCase()) >= 0);
          default: return String(compare(op, a, b));
        }
      }
      default: throw new ScriptError(line, 'bad expression');
    }
  }

  function store(run, frame, target, how, value, line) {
    const v = text(value);
    if (target.kind === 'field') {
      const name = text(evaluate(run, frame, target.name, line));
      const old = run.host.getField(name);
      if (old === null || old === undefined) throw new ScriptError(line, `no field "${name}"`);
      run.host.setField(name, how === 'into' ? v : (how === 'after' ? String(old) + v : v + String(old)));
      return;
    }
    const old = Object.prototype.hasOwnProperty.call(frame.vars, target.name) ? text(frame.vars[target.name]) : '';
    frame.vars[target.name] = how === 'into' ? v : (how === 'after' ? old + v : v + old);
  }

  function exec(run, frame, stmts) {
    for (let i = 0; i < stmts.length; i += 1) {
      const st = stmts[i];
      tick(run);
      const line = st.line;
      switch (st.s) {
        case 'put': store(run, frame, st.target, st.how, evaluate(run, frame, st.value, line), line); break;
        case 'answer': run.host.answer(text(evaluate(run, frame, st.value, line))); break;
        case 'go': {
          const moved = run.host.go(st.where);
          if (moved && typeof run.host.cardChain === 'function') dispatch(run, run.host.cardChain(), 'opencard', [], line);
          break;
        }
        case 'if':
          exec(run, frame, toBool(evaluate(run, frame, st.cond, line), line) ? st.then : st.else);
          break;
        case 'for': {
          const from = toNumber(evaluate(run, frame, st.from, line), line);
          const to = toNumber(evaluate(run, frame, st.to, line), line);
          const step = st.down ? -1 : 1;
          for (let k = from; st.down ? k >= to : k <= to; k += step) {
            tick(run);
            frame.vars[st.name] = k;
            if (loopBody(run, frame, st.body)) break;
          }
          break;
        }
        case 'while':
          for (;;) {
            tick(run);
            const c = toBool(evaluate(run, frame, st.cond, line), line);
            if (st.until ? c : !c) break;
            if (loopBody(run, frame, st.body)) break;
          }
          break;
        case 'times': {
          const n = toNumber(evaluate(run, frame, st.count, line), line);
          for (let k = 0; k < n; k += 1) {
            tick(run);
            if (loopBody(run, frame, st.body)) break;
          }
          break;
        }
        case 'exit': throw new Exit(st.kind);
        case 'call': {
          const args = st.args.map((a) => evaluate(run, frame, a, line));
          if (!dispatch(run, frame.chain, st.name, args, line)) throw new ScriptError(line, `unknown command ${st.raw}`);
          break;
        }
        default: throw new ScriptError(line, 'bad statement');
      }
    }
  }

  // Runs a loop body; true when the loop should end.
  function loopBody(run, frame, body) {
    try {
      exec(run, frame, body);
      return false;
    } catch (err) {
      if (err instanceof Exit && err.kind === 'repeat') return true;
      if (err instanceof Exit && err.kind === 'next') return false;
      throw err;
    }
  }

  // Sends a message along a chain of sources (the first object first); true when handled.
  function dispatch(run, chain, message, args, line) {
    const low = String(message).toLowerCase();
    for (let level = 0; level < chain.length; level += 1) {
      const unit = compiled(chain[level]);
      if (!unit.ok) { run.parseError = unit.error; throw new Stop(unit.error); }
      const h = unit.script.handlers[low];
      if (!h) continue;
      if (run.depth >= MAX_DEPTH) throw new Stop(STOPPED);
      run.depth += 1;
      const vars = Object.create(null);
      h.params.forEach((p, k) => { vars[p] = k < args.length ? text(args[k]) : ''; });
      try {
        exec(run, { vars, chain: chain.slice(level) }, h.body);
      } catch (err) {
        if (!(err instanceof Exit && err.kind === 'handler')) throw err;
      } finally {
        run.depth -= 1;
      }
      return true;
    }
    void line;
    return false;
  }

  function finish(run, fn) {
    try {
      const handled = fn();
      return { ok: true, handled, steps: run.steps };
    } catch (err) {
      if (err instanceof Stop) return { ok: false, error: err.message, steps: run.steps };
      if (err instanceof ScriptError) return { ok: false, error: `Script error in line ${err.line}: ${err.message}`, steps: run.steps };
      if (err instanceof Exit) return { ok: true, handled: true, steps: run.steps };
      throw err;
    }
  }

  function newRun(host, opts) {
    const o = opts || {};
    const h = host || {};
    return {
      host: {
        getField: typeof h.getField === 'function' ? h.getField : () => null,
        setField: typeof h.setField === 'function' ? h.setField : () => {},
        answer: typeof h.answer === 'function' ? h.answer : () => {},
        go: typeof h.go === 'function' ? h.go : () => false,
        cardChain: h.cardChain,
      },
      steps: 0,
      depth: 0,
      maxSteps: Number.isFinite(o.maxSteps) ? o.maxSteps : MAX_STEPS,
    };
  }

  // Sends `message` with `args` along `chain` (script sources, first object first).
  function send(host, chain, message, args, opts) {
    const run = newRun(host, opts);
    return finish(run, () => dispatch(run, Array.isArray(chain) ? chain : [], message, Array.isArray(args) ? args : [], 0));
  }

  // Runs the statements of a script outside its handlers (the message box); the handlers of
  // the source and of `chain` answer its calls. Returns {ok, error, vars}.
  function run(source, host, opts) {
    const o = opts || {};
    const r = newRun(host, o);
    const unit = compiled(source);
    if (!unit.ok) return { ok: false, error: unit.error, steps: 0 };
    const vars = Object.create(null);
    const chain = [String(source)].concat(Array.isArray(o.chain) ? o.chain : []);
    const out = finish(r, () => { exec(r, { vars, chain }, unit.script.body); return true; });
    out.vars = Object.assign({}, vars);
    Object.keys(out.vars).forEach((k) => { out.vars[k] = text(out.vars[k]); });
    return out;
  }

  // The first parse error of a source, or null.
  function check(source) {
    const unit = compiled(source);
    return unit.ok ? null : unit.error;
  }

  C.cardScript = { send, run, check, MAX_STEPS, MAX_DEPTH };
  C._cardScript = { tokenize, parseScript, numText };
})(window.Vantrel);
