/*
 * Completion for the Python editor: C.pythonCompletionProviders, a registry from back-end id
 * to provider (default "local-cpython"), with the baseline provider registered under it. A
 * provider is (editor, item) -> {list, from, to} or null; the editor is any object with
 * getCursor, getTokenAt, getLine and getValue (a CodeMirror 5 editor, or a stand-in in tests),
 * and the result is what CodeMirror's show-hint add-on takes.
 */
(function (C) {
  'use strict';

  const DEFAULT_ID = 'local-cpython';
  const KEYWORDS = ['False', 'None', 'True', 'and', 'as', 'assert', 'async', 'await', 'break',
    'class', 'continue', 'def', 'del', 'elif', 'else', 'except', 'finally', 'for', 'from',
    'global', 'if', 'import', 'in', 'is', 'lambda', 'nonlocal', 'not', 'or', 'pass', 'raise',
    'return', 'try', 'while', 'with', 'yield'];
  const BUILTINS = ['abs', 'all', 'any', 'bool', 'bytes', 'dict', 'enumerate', 'filter', 'float',
    'format', 'frozenset', 'getattr', 'hasattr', 'hex', 'input', 'int', 'isinstance', 'len',
    'list', 'map', 'max', 'min', 'next', 'open', 'ord', 'print', 'range', 'repr', 'reversed',
    'round', 'set', 'setattr', 'sorted', 'str', 'sum', 'super', 'tuple', 'type', 'zip'];
  const WORD_CHAR = /[\w$]/;
  const WORD_RUN = /[\w$]+/g;

  const providers = new Map();

  function register(id, provider) {
    if (!id || typeof provider !== 'function') return;
    providers.set(id, provider);
  }

  const get = (id) => providers.get(id) || providers.get(DEFAULT_ID) || null;

  const byLocale = (a, b) => a.localeCompare(b);

  // The text being completed and the range it covers: the token's text up to the cursor,
  // or the empty text at the cursor when that holds no word character.
  function wordAtCursor(cm) {
    const cur = cm.getCursor();
    const token = cm.getTokenAt(cur) || { start: cur.ch, end: cur.ch, string: '' };
    const start = Math.max(0, Math.min(token.start, cur.ch));
    const text = String(token.string || '').slice(0, cur.ch - token.start);
    if (!WORD_CHAR.test(text)) return { text: '', from: { line: cur.line, ch: cur.ch }, to: { line: cur.line, ch: cur.ch } };
    return { text, from: { line: cur.line, ch: start }, to: { line: cur.line, ch: cur.ch } };
  }

  // Keywords, built-ins, then the buffer's own words; first occurrence kept, filtered by
  // prefix (ignoring case), sorted.
  function baseline(cm) {
    const word = wordAtCursor(cm);
    const lower = word.text.toLowerCase();
    const seen = new Set();
    const list = [];
    const offer = (w) => {
      if (seen.has(w)) return;
      seen.add(w);
      if (!lower || w.toLowerCase().startsWith(lower)) list.push(w);
    };
    KEYWORDS.forEach(offer);
    BUILTINS.forEach(offer);
    const text = String(cm.getValue() || '');
    WORD_RUN.lastIndex = 0;
    let m;
    while ((m = WORD_RUN.exec(text)) !== null) {
      const w = m[0];
      if (w.length < 2 || (w.charCodeAt(0) >= 48 && w.charCodeAt(0) <= 57) || w === word.text) continue;
      offer(w);
    }
    list.sort(byLocale);
    return { list, from: word.from, to: word.to };
  }

  C.pythonCompletionProviders = {
    DEFAULT_ID,
    register,
    get,
    has: (id) => providers.has(id),
    KEYWORDS,
    BUILTINS,
    wordAtCursor,
  };
  register(DEFAULT_ID, baseline);
})(window.Vantrel);
