/*
 * The paste sanitiser: C.normalizePastedText (html, plainText) -> the markup a paste inserts
 * (possibly empty), and C.textPaste { plainPasteHtml, parseSimpleCssRules,
 * filterStyleDeclarations, sanitizePastedHtml }. Pasted HTML is parsed in an inert document
 * and re-created element by element through the stored-markup walk of text-sanitize.js (same
 * kept and dropped elements, allowed styles and safe links); the class rules of its style
 * sheets become inline styles, looked up through an index by tag and class so a large office
 * paste stays linear. The result is a fixed point: sanitising it again gives it back.
 * Needs core.js, text-sanitize.js.
 */
(function (C, global) {
  'use strict';

  const BLOCKS = new Set(['P', 'DIV', 'UL', 'OL', 'LI', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'TABLE',
    'PRE', 'BLOCKQUOTE', 'HR']);
  const PAYLOAD_TAG = /<(table|hr|ul|ol|pre|blockquote|h[1-6]|br)\b/i;
  const RICH_CLASS = 'vx-paste-rich';

  const sanitize = () => C._textSanitize;

  // ---------------------------------------------------------------------------------------
  // Style sheets

  // Index of the closing "}" matching the "{" at open, skipping quoted text; -1 when missing.
  function blockEnd(text, open) {
    let depth = 0;
    let quote = '';
    for (let i = open; i < text.length; i += 1) {
      const ch = text[i];
      if (quote) {
        if (ch === '\\') i += 1;
        else if (ch === quote) quote = '';
      } else if (ch === '"' || ch === "'") quote = ch;
      else if (ch === '{') depth += 1;
      else if (ch === '}') {
        depth -= 1;
        if (depth === 0) return i;
      }
    }
    return -1;
  }

  function classify(part) {
    const p = part.trim();
    if (!p || /[\s>+~:[#*]/.test(p)) return null;
    let m = /^([a-z][a-z0-9]*)\.([\w-]+)$/i.exec(p);
    if (m) return { kind: 'tagclass', tag: m[1].toLowerCase(), className: m[2], spec: 2 };
    m = /^\.([\w-]+)$/.exec(p);
    if (m) return { kind: 'class', tag: '', className: m[1], spec: 1 };
    m = /^([a-z][a-z0-9]*)$/i.exec(p);
    if (m) return { kind: 'tag', tag: m[1].toLowerCase(), className: '', spec: 0 };
    return null;
  }

  function parseSimpleCssRules(cssText) {
    const text = String(cssText || '').replace(/\/\*[\s\S]*?(\*\/|$)/g, '');
    const rules = [];
    let i = 0;
    let order = 0;
    while (i < text.length) {
      while (i < text.length && /\s/.test(text[i])) i += 1;
      if (i >= text.length) break;
      if (text[i] === '@') {
        const semi = text.indexOf(';', i);
        const brace = text.indexOf('{', i);
        if (brace >= 0 && (semi < 0 || brace < semi)) {
          const end = blockEnd(text, brace);
          if (end < 0) break;
          i = end + 1;
        } else {
          if (semi < 0) break;
          i = semi + 1;
        }
        order += 1;
        continue;
      }
      const open = text.indexOf('{', i);
      if (open < 0) break;
      const end = blockEnd(text, open);
      if (end < 0) break;
      const selector = text.slice(i, open);
      const decls = text.slice(open + 1, end);
      selector.split(',').forEach((part) => {
        const r = classify(part);
        if (r) rules.push(Object.assign(r, { decls, order }));
      });
      order += 1;
      i = end + 1;
    }
    return rules;
  }

  // Rules sorted (specificity, then order) and indexed by tag, class and tag.class; each
  // element's rule style is cached by its tag and class list.
  function ruleIndex(rules) {
    const sorted = rules.slice().sort((a, b) => a.spec - b.spec || a.order - b.order);
    const byKey = new Map();
    const add = (key, at) => {
      if (!byKey.has(key)) byKey.set(key, []);
      byKey.get(key).push(at);
    };
    sorted.forEach((r, at) => {
      if (r.kind === 'tag') add(`t:${r.tag}`, at);
      else if (r.kind === 'class') add(`c:${r.className}`, at);
      else add(`tc:${r.tag}.${r.className}`, at);
    });
    const cache = new Map();
    const t = sanitize();
    return function ruleStyle(el) {
      if (sorted.length === 0) return null;
      const tag = String(el.nodeName).toLowerCase();
      const classes = el.classList ? Array.from(el.classList) : [];
      const cacheKey = `${tag} ${classes.join(' ')}`;
      if (cache.has(cacheKey)) return cache.get(cacheKey);
      const hits = new Set(byKey.get(`t:${tag}`) || []);
      classes.forEach((c) => {
        (byKey.get(`c:${c}`) || []).forEach((at) => hits.add(at));
        (byKey.get(`tc:${tag}.${c}`) || []).forEach((at) => hits.add(at));
      });
      let map = null;
      if (hits.size) {
        map = new Map();
        Array.from(hits).sort((a, b) => a - b).forEach((at) => t.absorbDeclarations(map, sorted[at].decls));
        if (map.size === 0) map = null;
      }
      cache.set(cacheKey, map);
      return map;
    };
  }

  // ---------------------------------------------------------------------------------------
  // HTML

  // The copied part: between the StartFragment and EndFragment comments when they share a
  // parent, else all the body's children.
  function fragmentNodes(body) {
    let start = null;
    let end = null;
    const doc = body.ownerDocument;
    const walker = doc.createTreeWalker(body, 128 /* NodeFilter.SHOW_COMMENT */);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!start && n.nodeValue.indexOf('StartFragment') >= 0) start = n;
      else if (start && !end && n.nodeValue.indexOf('EndFragment') >= 0) end = n;
    }
    if (start && end && start.parentNode === end.parentNode) {
      const nodes = [];
      for (let n = start.nextSibling; n && n !== end; n = n.nextSibling) nodes.push(n);
      return nodes;
    }
    return Array.from(body.childNodes);
  }

  function hasBlock(node) {
    if (node.nodeType !== 1) return false;
    if (BLOCKS.has(node.nodeName)) return true;
    return Boolean(node.querySelector('p,div,ul,ol,li,h1,h2,h3,h4,h5,h6,table,pre,blockquote,hr'));
  }

  function sanitizePastedHtml(html) {
    const t = sanitize();
    const src = t.inertDocument(String(html));
    if (!src || !src.body) return '';
    const css = Array.from(src.querySelectorAll('style'), (s) => `\n${s.textContent}`).join('');
    const ruleStyle = ruleIndex(parseSimpleCssRules(css));
    const holder = t.cleanNodes(fragmentNodes(src.body), { ruleStyle });
    const nodes = Array.from(holder.childNodes);
    if (nodes.length === 0) return '';
    const already = nodes.length === 1 && nodes[0].nodeType === 1 && nodes[0].nodeName === 'DIV'
      && nodes[0].classList.contains(RICH_CLASS);
    if (already || !nodes.some(hasBlock)) return holder.innerHTML;
    const wrap = holder.ownerDocument.createElement('div');
    wrap.className = RICH_CLASS;
    wrap.setAttribute('style', 'white-space:normal');
    nodes.forEach((n) => wrap.appendChild(n));
    return wrap.outerHTML;
  }

  function hasPayload(markup) {
    if (PAYLOAD_TAG.test(markup)) return true;
    return markup.replace(/<[^>]*>/g, '').replace(/&nbsp;/g, ' ').trim() !== '';
  }

  C.normalizePastedText = function normalizePastedText(html, plainText) {
    const h = html === undefined || html === null ? '' : String(html);
    const plain = plainText === undefined || plainText === null ? '' : String(plainText);
    if (h.trim() !== '') {
      let out = '';
      try {
        out = sanitizePastedHtml(h);
      } catch (err) {
        console.error('normalizePastedText failed:', err);
        out = '';
      }
      if (out && hasPayload(out)) return out;
    }
    if (plain !== '') return sanitize().plainPasteHtml(plain);
    return '';
  };

  C.textPaste = {
    plainPasteHtml: (text) => sanitize().plainPasteHtml(text),
    parseSimpleCssRules,
    filterStyleDeclarations: (text) => sanitize().filterStyleDeclarations(text),
    sanitizePastedHtml,
  };
})(window.Vantrel, window);
