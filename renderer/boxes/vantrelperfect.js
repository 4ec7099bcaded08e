/*
 * The word processor box `vantrelperfect` (C.createVantrelPerfect, C.vantrelperfect with
 * DEFAULT_W and DEFAULT_H): a saved list of tokens ({t: "text", v}, {t: "code", c: "bold" |
 * "italic" | "underline", on}, {t: "code", c: "hrt" | "tab"}; unknown tokens kept), a colour
 * `scheme` ("blue", "paper", "amber") and `revealCodes`. The page is drawn from the tokens,
 * never parsed back from markup. Typing inserts text at the caret, Enter a hard return, Tab a
 * tab, Ctrl+B/I/U a code pair (or steps over the closing code the caret stands before); the
 * Reveal Codes pane shows the codes ("[Bold]", "[/Bold]", "[Return]") and deletes one on a
 * click. Every change is one inner edit. Pure rules in C._vantrelperfect. Needs core.js and
 * duzurizu-box.js.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TYPE = 'vantrelperfect';
  const DEFAULT_W = 660;
  const DEFAULT_H = 480;
  const SCHEMES = ['blue', 'paper', 'amber'];
  const PAIRS = { bold: 'Bold', italic: 'Italic', underline: 'Underline' };
  const KEY_CODES = { b: 'bold', i: 'italic', u: 'underline' };

  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const clone = (v) => JSON.parse(JSON.stringify(v));

  // ---------------------------------------------------------------------------------------
  // Pure rules: tokens and atoms (one character or one code each)

  function normalizeTokens(list) {
    return (Array.isArray(list) ? list : []).filter(isPlain).map((t) => {
      if (t.t === 'text') return { t: 'text', v: typeof t.v === 'string' ? t.v : String(t.v === undefined ? '' : t.v) };
      return clone(t);
    }).filter((t) => !(t.t === 'text' && t.v === ''));
  }

  function toAtoms(tokens) {
    const atoms = [];
    tokens.forEach((t) => {
      if (t.t === 'text') Array.from(t.v).forEach((ch) => atoms.push(ch));
      else atoms.push(t);
    });
    return atoms;
  }

  function toTokens(atoms) {
    const out = [];
    atoms.forEach((a) => {
      if (typeof a === 'string') {
        const last = out[out.length - 1];
        if (last && last.t === 'text') last.v += a;
        else out.push({ t: 'text', v: a });
      } else out.push(clone(a));
    });
    return out;
  }

  function codeLabel(t) {
    if (t.t !== 'code') return '[?]';
    if (t.c === 'hrt') return '[Return]';
    if (t.c === 'tab') return '[Tab]';
    if (PAIRS[t.c]) return t.on ? `[${PAIRS[t.c]}]` : `[/${PAIRS[t.c]}]`;
    return `[${String(t.c)}]`;
  }

  // The reveal-codes text of a token list.
  const revealText = (tokens) => tokens.map((t) => (t.t === 'text' ? t.v : codeLabel(t))).join('');

  // Ctrl+B and friends at a caret: a pair around the caret, or a step over the closing code.
  function toggleCode(atoms, caret, code) {
    const next = atoms[caret];
    if (next && typeof next === 'object' && next.t === 'code' && next.c === code && !next.on) {
      return { atoms, caret: caret + 1 };
    }
    const out = atoms.slice();
    out.splice(caret, 0, { t: 'code', c: code, on: true }, { t: 'code', c: code, on: false });
    return { atoms: out, caret: caret + 1 };
  }

  // ---------------------------------------------------------------------------------------
  // The box

  const live = new WeakMap();

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function caretOf(item) {
    const v = live.get(item);
    return v ? v.caret : 0;
  }

  function setTokens(item, atoms, caret) {
    const v = live.get(item);
    if (v) v.caret = caret;
    if (!C.duzurizuBox.edit(item, { tokens: toTokens(atoms) })) draw(item);
    else draw(item);
  }

  function draw(item) {
    const v = live.get(item);
    if (!v) return;
    const s = item.state;
    const atoms = toAtoms(s.tokens);
    v.caret = Math.max(0, Math.min(atoms.length, v.caret));
    v.root.dataset.scheme = SCHEMES.indexOf(s.scheme) >= 0 ? s.scheme : 'blue';
    v.scheme.value = v.root.dataset.scheme;
    v.revealBtn.classList.toggle('active', s.revealCodes);
    // The page: runs of text under the codes in force.
    const page = v.page;
    page.textContent = '';
    const on = { bold: 0, italic: 0, underline: 0 };
    let line = el('div', 'wp-line');
    page.appendChild(line);
    const caretEl = () => el('span', 'wp-caret');
    atoms.forEach((a, i) => {
      if (i === v.caret) line.appendChild(caretEl());
      if (typeof a === 'string') {
        const span = el('span', 'wp-ch', a);
        span.dataset.at = String(i);
        if (on.bold) span.classList.add('wp-b');
        if (on.italic) span.classList.add('wp-i');
        if (on.underline) span.classList.add('wp-u');
        line.appendChild(span);
      } else if (a.t === 'code' && a.c === 'hrt') {
        line = el('div', 'wp-line');
        page.appendChild(line);
      } else if (a.t === 'code' && a.c === 'tab') {
        line.appendChild(el('span', 'wp-tab', '\t'));
      } else if (a.t === 'code' && PAIRS[a.c]) {
        on[a.c] = Math.max(0, on[a.c] + (a.on ? 1 : -1));
      }
    });
    if (v.caret === atoms.length) line.appendChild(caretEl());
    // Reveal codes.
    v.reveal.hidden = !s.revealCodes;
    v.reveal.textContent = '';
    if (s.revealCodes) {
      atoms.forEach((a, i) => {
        if (typeof a === 'string') { v.reveal.appendChild(doc.createTextNode(a)); return; }
        const code = el('span', 'wp-code', codeLabel(a));
        code.title = 'Click to delete this code';
        code.addEventListener('click', () => {
          const list = toAtoms(item.state.tokens);
          list.splice(i, 1);
          setTokens(item, list, caretOf(item) > i ? caretOf(item) - 1 : caretOf(item));
        });
        v.reveal.appendChild(code);
      });
    }
  }

  function onKey(item, e) {
    const v = live.get(item);
    if (!v) return;
    const atoms = toAtoms(item.state.tokens);
    const caret = Math.max(0, Math.min(atoms.length, v.caret));
    const mod = e.ctrlKey || e.metaKey;
    const key = e.key;
    let handled = true;
    if (mod && KEY_CODES[String(key).toLowerCase()] && !e.altKey) {
      const r = toggleCode(atoms, caret, KEY_CODES[String(key).toLowerCase()]);
      setTokens(item, r.atoms, r.caret);
    } else if (mod || e.altKey) {
      handled = false;
    } else if (key === 'Enter') {
      atoms.splice(caret, 0, { t: 'code', c: 'hrt' });
      setTokens(item, atoms, caret + 1);
    } else if (key === 'Tab') {
      atoms.splice(caret, 0, { t: 'code', c: 'tab' });
      setTokens(item, atoms, caret + 1);
    } else if (key === 'Backspace') {
      if (caret > 0) { atoms.splice(caret - 1, 1); setTokens(item, atoms, caret - 1); }
    } else if (key === 'Delete') {
      if (caret < atoms.length) { atoms.splice(caret, 1); setTokens(item, atoms, caret); }
    } else if (key === 'ArrowLeft') {
      v.caret = Math.max(0, caret - 1); draw(item);
    } else if (key === 'ArrowRight') {
      v.caret = Math.min(atoms.length, caret + 1); draw(item);
    } else if (key === 'Home') {
      v.caret = 0; draw(item);
    } else if (key === 'End') {
      v.caret = atoms.length; draw(item);
    } else if (typeof key === 'string' && Array.from(key).length === 1) {
      atoms.splice(caret, 0, key);
      setTokens(item, atoms, caret + 1);
    } else handled = false;
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
  }

  function build(item, body) {
    const root = el('div', 'wp-root');
    const bar = el('div', 'wp-bar');
    const scheme = el('select', 'wp-scheme');
    SCHEMES.forEach((s) => { const o = el('option', '', s); o.value = s; scheme.appendChild(o); });
    // After a toolbar choice the caret's field takes the keys again.
    const refocus = () => { const v = live.get(item); if (v) v.keys.focus(); };
    scheme.addEventListener('change', () => { C.duzurizuBox.edit(item, { scheme: scheme.value }); draw(item); refocus(); });
    const revealBtn = el('button', 'wp-reveal-toggle', 'Reveal Codes');
    revealBtn.addEventListener('click', () => { C.duzurizuBox.edit(item, { revealCodes: !item.state.revealCodes }); draw(item); refocus(); });
    bar.append(scheme, revealBtn);
    const page = el('div', 'wp-page');
    // Keys reach the page through a hidden text field that holds the focus.
    const keys = el('textarea', 'wp-keys');
    keys.setAttribute('aria-label', 'Document');
    keys.addEventListener('keydown', (e) => onKey(item, e));
    keys.addEventListener('input', () => {
      const text = keys.value;
      keys.value = '';
      if (!text) return;
      const atoms = toAtoms(item.state.tokens);
      const caret = caretOf(item);
      atoms.splice(caret, 0, ...Array.from(text.replace(/\r?\n/g, '')));
      setTokens(item, atoms, caret + Array.from(text.replace(/\r?\n/g, '')).length);
    });
    page.addEventListener('mousedown', (e) => {
      const ch = e.target && e.target.closest ? e.target.closest('.wp-ch') : null;
      const v = live.get(item);
      if (v) v.caret = ch ? Number(ch.dataset.at) : toAtoms(item.state.tokens).length;
      draw(item);
      e.preventDefault();
      keys.focus();
    });
    const reveal = el('div', 'wp-reveal');
    root.append(bar, page, reveal, keys);
    body.appendChild(root);
    const old = live.get(item);
    live.set(item, { root, page, reveal, keys, scheme, revealBtn, caret: old ? old.caret : toAtoms(item.state.tokens).length });
    draw(item);
  }

  const spec = C.duzurizuBox.defineType(TYPE, {
    fields: [{ key: 'scheme', def: 'blue' }, { key: 'revealCodes', def: false }, { key: 'tokens', def: [] }],
    create(p) {
      const state = Object.assign({}, p.state, { tokens: normalizeTokens(p.state && p.state.tokens) });
      return C.duzurizuBox.mount({
        type: TYPE, kind: TYPE, x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state, restoring: p.restoring,
        interior: ['.duzurizu-box-body'],
        build: (it, body) => build(it, body),
        apply: (it) => draw(it),
      });
    },
  });

  C.createVantrelPerfect = (x, y, w, h, opts, id) => {
    const o = isPlain(opts) ? opts : {};
    return spec.make(x, y, Number(w) > 0 ? w : DEFAULT_W, Number(h) > 0 ? h : DEFAULT_H,
      { scheme: SCHEMES.indexOf(o.scheme) >= 0 ? o.scheme : 'blue', revealCodes: Boolean(o.revealCodes), tokens: normalizeTokens(o.tokens) }, id);
  };
  C.vantrelperfect = { DEFAULT_W, DEFAULT_H, SCHEMES };
  C._vantrelperfect = { normalizeTokens, toAtoms, toTokens, revealText, toggleCode, codeLabel, live };
})(window.Vantrel, window);
