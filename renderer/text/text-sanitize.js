/*
 * Markup of text boxes, made safe: C.sanitizeStoredHtml (html) -> the markup with only the
 * readable elements kept (paragraphs, lines, lists, tables, headings, emphasis, links of safe
 * schemes, spans with an allowed inline style). Scripts, embedded objects, images, forms and
 * their content are dropped; other elements are unwrapped; event attributes, classes (all but
 * our own paste classes) and positioning are gone; a style value holding url(), expression(),
 * a backslash or a function other than rgb, rgba, hsl, hsla and calc is skipped. In stored
 * markup a legacy `font` element becomes a `span`
 * with the same colour, face and size. The markup is parsed in an inert document, so nothing
 * in it loads or runs. The same walk serves the paste sanitiser (text-paste.js) through
 * C._textSanitize, with the plain-text markup of a paste.
 * Needs core.js.
 */
(function (C, global) {
  'use strict';

  const KEPT = new Set(['P', 'DIV', 'BR', 'SPAN', 'B', 'STRONG', 'I', 'EM', 'U', 'S', 'STRIKE',
    'A', 'UL', 'OL', 'LI', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'TABLE', 'THEAD', 'TBODY', 'TFOOT',
    'TR', 'TD', 'TH', 'COL', 'COLGROUP', 'BLOCKQUOTE', 'PRE', 'CODE', 'HR', 'SUB', 'SUP']);
  const DROPPED = new Set(['SCRIPT', 'IFRAME', 'OBJECT', 'EMBED', 'LINK', 'IMG', 'STYLE', 'META',
    'TITLE', 'HEAD', 'BASE', 'NOSCRIPT', 'FORM', 'INPUT', 'BUTTON', 'TEXTAREA', 'SELECT', 'SVG',
    'VIDEO', 'AUDIO', 'CANVAS']);
  const STYLE_ALLOWED = new Set(['margin', 'margin-top', 'margin-right', 'margin-bottom',
    'margin-left', 'padding', 'padding-top', 'padding-right', 'padding-bottom', 'padding-left',
    'text-align', 'text-indent', 'font-weight', 'font-style', 'font-size', 'font-family', 'color',
    'background-color', 'text-decoration', 'text-decoration-line', 'white-space', 'border',
    'border-width', 'border-style', 'border-color', 'border-top', 'border-right', 'border-bottom',
    'border-left', 'border-top-width', 'border-right-width', 'border-bottom-width',
    'border-left-width', 'border-top-style', 'border-right-style', 'border-bottom-style',
    'border-left-style', 'border-top-color', 'border-right-color', 'border-bottom-color',
    'border-left-color', 'width', 'height', 'vertical-align', 'list-style-type', 'border-collapse',
    'line-height', 'tab-size']);
  const OWN_CLASSES = ['vx-paste-plain', 'vx-paste-rich'];
  const ALIGN = ['left', 'center', 'right', 'justify'];
  const VALIGN = ['top', 'middle', 'bottom', 'baseline'];
  // The seven legacy font sizes in pixels.
  const FONT_SIZES = ['10px', '13px', '16px', '18px', '24px', '32px', '48px'];
  const PLAIN_COLOR = /^(#([0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})|(rgba?|hsla?)\([^()]*\)|[a-z]+)$/i;
  const SPAN_NUMBER = /^[1-9]\d{0,3}$/;

  // ---------------------------------------------------------------------------------------
  // Declarations

  // Splits at ";" outside quotes and parentheses.
  function splitDeclarations(text) {
    const parts = [];
    let depth = 0;
    let quote = '';
    let cur = '';
    for (const ch of String(text || '')) {
      if (quote) {
        if (ch === quote) quote = '';
      } else if (ch === '"' || ch === "'") quote = ch;
      else if (ch === '(') depth += 1;
      else if (ch === ')') depth = Math.max(0, depth - 1);
      else if (ch === ';' && depth === 0) {
        parts.push(cur);
        cur = '';
        continue;
      }
      cur += ch;
    }
    parts.push(cur);
    return parts;
  }

  const SAFE_FUNCTIONS = new Set(['rgb', 'rgba', 'hsl', 'hsla', 'calc']);

  // No resource, no script, no escape (CSS escapes can spell any name) and only the colour
  // and calc functions.
  function safeValue(value) {
    if (/url\s*\(|expression\s*\(/i.test(value) || value.indexOf('\\') >= 0) return false;
    const fn = /([a-z0-9_-]*)\s*\(/gi;
    for (let m = fn.exec(value); m; m = fn.exec(value)) {
      if (!SAFE_FUNCTIONS.has(m[1].toLowerCase())) return false;
    }
    return true;
  }

  // Adds the allowed declarations of text to map (a Map keeps first-entry order).
  function absorbDeclarations(map, text) {
    splitDeclarations(text).forEach((piece) => {
      const at = piece.indexOf(':');
      if (at < 0) return;
      let prop = piece.slice(0, at).trim().toLowerCase();
      let value = piece.slice(at + 1).trim().replace(/\s*!important\s*$/i, '').trim();
      if (!prop || !value) return;
      if (!safeValue(value)) return;
      if (prop === 'background') {
        if (!PLAIN_COLOR.test(value)) return;
        prop = 'background-color';
      }
      if (prop === 'position' || prop === 'background-image' || !STYLE_ALLOWED.has(prop)) return;
      map.set(prop, value);
    });
    return map;
  }

  function filterStyleDeclarations(text) {
    return styleString(absorbDeclarations(new Map(), text));
  }

  function styleString(map) {
    return Array.from(map, ([p, v]) => `${p}:${v}`).join(';');
  }

  // ---------------------------------------------------------------------------------------
  // Links

  function safeHref(href) {
    const h = String(href || '').trim();
    // Control characters make a scheme unreadable to us but not to the browser.
    if (!h || /[\u0000-\u001f\u007f]/.test(h)) return null;
    const m = /^([a-z][a-z0-9+.-]*):/i.exec(h);
    if (!m) return null;
    const scheme = m[1].toLowerCase();
    return scheme === 'http' || scheme === 'https' || scheme === 'mailto' ? h : null;
  }

  // ---------------------------------------------------------------------------------------
  // Nodes

  // The style of el: the rule declarations (a Map, from ctx), then extra, then its own style
  // attribute, then its align and valign attributes where no style said it.
  function styleOf(el, extra, ctx) {
    const base = ctx && ctx.ruleStyle ? ctx.ruleStyle(el) : null;
    const map = base ? new Map(base) : new Map();
    if (extra) absorbDeclarations(map, extra);
    absorbDeclarations(map, el.getAttribute('style'));
    const align = String(el.getAttribute('align') || '').toLowerCase();
    if (!map.has('text-align') && ALIGN.indexOf(align) >= 0) map.set('text-align', align);
    const valign = String(el.getAttribute('valign') || '').toLowerCase();
    if (!map.has('vertical-align') && VALIGN.indexOf(valign) >= 0) map.set('vertical-align', valign);
    return styleString(map);
  }

  // The declarations a legacy font element stands for.
  function fontDeclarations(el) {
    const out = [];
    const color = String(el.getAttribute('color') || '').trim();
    if (color && PLAIN_COLOR.test(color)) out.push(`color:${color}`);
    const face = String(el.getAttribute('face') || '').trim();
    if (face && /^[\w\s,'"-]+$/.test(face)) out.push(`font-family:${face}`);
    const size = Number.parseInt(String(el.getAttribute('size') || '').trim(), 10);
    if (Number.isInteger(size)) out.push(`font-size:${FONT_SIZES[Math.min(7, Math.max(1, size)) - 1]}`);
    return out.join(';');
  }

  // Appends the clean copy of node to parent (both in the output document). ctx: { out (the
  // output document), fonts (legacy font elements become spans), ruleStyle (el) -> Map }.
  // Every kept element is made new: no node of the source ever moves into the output.
  function cleanInto(node, parent, ctx) {
    const out = ctx.out;
    if (node.nodeType === 3) {
      parent.appendChild(out.createTextNode(node.nodeValue));
      return;
    }
    if (node.nodeType !== 1) return;
    const tag = String(node.nodeName).toUpperCase();
    if (DROPPED.has(tag)) return;
    let copy = null;
    const kids = () => {
      for (let c = node.firstChild; c; c = c.nextSibling) cleanInto(c, copy || parent, ctx);
    };
    if (tag === 'FONT' && ctx.fonts) {
      const style = styleOf(node, fontDeclarations(node), ctx);
      if (style) {
        copy = out.createElement('span');
        copy.setAttribute('style', style);
        parent.appendChild(copy);
      }
      kids();
      return;
    }
    if (!KEPT.has(tag)) {
      kids();
      return;
    }
    if (tag === 'A') {
      const href = safeHref(node.getAttribute('href'));
      if (!href) {
        kids();
        return;
      }
      copy = out.createElement('a');
      copy.setAttribute('href', href);
    } else {
      copy = out.createElement(tag.toLowerCase());
    }
    if (tag === 'TD' || tag === 'TH') {
      ['colspan', 'rowspan'].forEach((name) => {
        const v = node.getAttribute(name);
        if (v !== null && SPAN_NUMBER.test(v.trim())) copy.setAttribute(name, v.trim());
      });
    }
    if (tag === 'COL') {
      const v = node.getAttribute('span');
      if (v !== null && SPAN_NUMBER.test(v.trim())) copy.setAttribute('span', v.trim());
    }
    const own = OWN_CLASSES.filter((c) => node.classList && node.classList.contains(c));
    if (own.length) copy.setAttribute('class', own.join(' '));
    const style = styleOf(node, '', ctx);
    if (style) copy.setAttribute('style', style);
    parent.appendChild(copy);
    kids();
  }

  // An inert document: no browsing context, so nothing parsed into it loads or runs.
  function inertDocument(html) {
    if (typeof global.DOMParser === 'function') {
      return new global.DOMParser().parseFromString(`<!doctype html><body>${html}`, 'text/html');
    }
    const doc = global.document.implementation.createHTMLDocument('');
    doc.body.innerHTML = html;
    return doc;
  }

  // The clean copies of nodes, as children of one holder element of an output document.
  function cleanNodes(nodes, ctx) {
    const out = global.document.implementation.createHTMLDocument('');
    const holder = out.createElement('div');
    const c = Object.assign({ fonts: false, ruleStyle: null }, ctx, { out });
    nodes.forEach((n) => cleanInto(n, holder, c));
    return holder;
  }

  C.sanitizeStoredHtml = function sanitizeStoredHtml(html) {
    const text = html === undefined || html === null ? '' : String(html);
    if (text.trim() === '') return text; // blanks only: nothing to clean
    const src = inertDocument(text);
    if (!src || !src.body) return '';
    return cleanNodes(Array.from(src.body.childNodes), { fonts: true }).innerHTML;
  };

  // ---------------------------------------------------------------------------------------
  // Plain text as markup

  function plainPasteHtml(text) {
    const body = String(text === undefined || text === null ? '' : text)
      .replace(/\r\n?/g, '\n')
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    return `<span class="vx-paste-plain" style="white-space:pre-wrap;tab-size:4">${body}</span>`;
  }

  C._textSanitize = {
    plainPasteHtml, filterStyleDeclarations, absorbDeclarations, styleString, safeHref, fontDeclarations,
    inertDocument, cleanNodes, KEPT, DROPPED,
  };
})(window.Vantrel, window);
