/*
 * Rich-text formatting of text boxes: C.richtext holds bold, italic, underline, colour, font
 * family, font size and per-line alignment, each over a range (null or collapsed: the whole
 * element) and the text element, and the read-back of style and alignment at a point. The
 * primitives never focus the element: the text engine selects its saved range first and
 * re-snapshots afterwards. The browser's editing commands do partial styles; the legacy `font`
 * elements they make are rewritten at once into styled `span` elements, so the markup only ever
 * gains `span` styling here. Alignment lives on line blocks; the element's own alignment is a
 * leftover that every alignment action clears. The DOM helpers (runs, split plan) are in
 * C._richText for tests and benches.
 * Needs core.js.
 */
(function (C, global) {
  'use strict';

  const LINE_BLOCKS = new Set(['DIV', 'P', 'LI', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'BLOCKQUOTE', 'PRE']);
  const LISTS = new Set(['UL', 'OL']);
  const SPLITTABLE = new Set(['B', 'I', 'U', 'SPAN', 'FONT', 'A']);

  const doc = () => global.document;
  const ignore = (fn) => { try { return fn(); } catch (err) { return undefined; } };
  const isEl = (n) => Boolean(n) && n.nodeType === 1;
  const isBlock = (n) => isEl(n) && LINE_BLOCKS.has(n.nodeName);
  const isList = (n) => isEl(n) && LISTS.has(n.nodeName);
  const isBr = (n) => isEl(n) && n.nodeName === 'BR';

  function normalizeAlign(v) {
    const s = String(v || '').trim().toLowerCase();
    if (s === 'center' || s === 'middle') return 'center';
    if (s === 'right' || s === 'end') return 'right';
    return 'left';
  }

  const indexOf = (node) => Array.prototype.indexOf.call(node.parentNode.childNodes, node);

  // Sign of point a against point b in document order (-1, 0, 1).
  function cmp(an, ao, bn, bo) {
    if (an === bn) return Math.sign(ao - bo);
    const r = doc().createRange();
    r.setStart(bn, bo);
    r.collapse(true);
    return r.comparePoint(an, ao);
  }

  // ---------------------------------------------------------------------------------------
  // Whole-element styles

  const FONT_ATTR = { fontFamily: 'face', color: 'color', fontSize: 'size' };

  function applyWholeTextStyle(textEl, property, value) {
    if (!textEl) return;
    textEl.style[property] = value;
    textEl.querySelectorAll('*').forEach((d) => {
      if (d.style && d.style[property]) d.style[property] = '';
    });
    const attr = FONT_ATTR[property];
    if (attr) textEl.querySelectorAll('font').forEach((f) => f.removeAttribute(attr));
  }

  function stripTag(textEl, tagName) {
    if (!textEl) return;
    const list = Array.from(textEl.getElementsByTagName(tagName));
    list.forEach((el) => {
      const parent = el.parentNode;
      if (!parent) return;
      while (el.firstChild) parent.insertBefore(el.firstChild, el);
      parent.removeChild(el);
    });
  }

  const wholeRange = (range) => !range || range.collapsed;

  const TOGGLES = {
    bold: {
      command: 'bold', property: 'fontWeight', on: 'bold', off: 'normal', tags: ['b', 'strong'],
      isOn: (cs) => cs.fontWeight === 'bold' || Number(cs.fontWeight) >= 700,
    },
    italic: {
      command: 'italic', property: 'fontStyle', on: 'italic', off: 'normal', tags: ['i', 'em'],
      isOn: (cs) => cs.fontStyle === 'italic',
    },
    underline: {
      command: 'underline', property: 'textDecoration', on: 'underline', off: 'none', tags: ['u'],
      isOn: (cs) => String(cs.textDecorationLine || cs.textDecoration || '').indexOf('underline') >= 0,
    },
  };

  // Sets a toggle style on or off for the whole element, as the selected-items path does.
  function setWholeToggle(textEl, name, on) {
    const t = TOGGLES[name];
    if (on) {
      textEl.style[t.property] = t.on;
      return;
    }
    textEl.style[t.property] = t.off;
    t.tags.forEach((tag) => stripTag(textEl, tag));
    textEl.querySelectorAll('*').forEach((d) => { if (d.style && d.style[t.property]) d.style[t.property] = ''; });
  }

  function exec(command, value) {
    const d = doc();
    ignore(() => d.execCommand('styleWithCSS', false, false));
    return ignore(() => d.execCommand(command, false, value));
  }

  function toggle(name, range, textEl) {
    if (!textEl) return;
    const t = TOGGLES[name];
    if (wholeRange(range)) {
      const cs = global.getComputedStyle(textEl);
      setWholeToggle(textEl, name, !t.isOn(cs));
      return;
    }
    exec(t.command);
  }

  // ---------------------------------------------------------------------------------------
  // Partial styles through the editing commands

  // Runs command, then turns the font elements it made (attr, and value when given) into
  // spans with prop set to cssValue, and selects across them.
  function commandAsSpans(textEl, command, commandValue, attr, value, prop, cssValue) {
    const matches = (f) => f.hasAttribute(attr) && (value === undefined || f.getAttribute(attr) === value);
    const before = new Set(Array.from(textEl.querySelectorAll('font')).filter(matches));
    exec(command, commandValue);
    const made = Array.from(textEl.querySelectorAll('font')).filter((f) => matches(f) && !before.has(f));
    const spans = made.map((f) => {
      const span = doc().createElement('span');
      span.style[prop] = cssValue;
      span.innerHTML = f.innerHTML;
      f.parentNode.replaceChild(span, f);
      return span;
    });
    if (spans.length) {
      const r = doc().createRange();
      r.setStartBefore(spans[0]);
      r.setEndAfter(spans[spans.length - 1]);
      const sel = global.getSelection ? global.getSelection() : null;
      if (sel) {
        sel.removeAllRanges();
        sel.addRange(r);
      }
    }
    return spans;
  }

  function applyForeColor(range, textEl, rgba) {
    if (!textEl || !rgba) return;
    if (wholeRange(range)) {
      applyWholeTextStyle(textEl, 'color', rgba);
      exec('hiliteColor', 'transparent');
      return;
    }
    commandAsSpans(textEl, 'foreColor', rgba, 'color', undefined, 'color', rgba);
    exec('hiliteColor', 'transparent');
  }

  function applyFontFamily(range, textEl, family) {
    if (!textEl || !family) return;
    if (wholeRange(range)) {
      applyWholeTextStyle(textEl, 'fontFamily', family);
      return;
    }
    commandAsSpans(textEl, 'fontName', family, 'face', undefined, 'fontFamily', family);
  }

  function applyFontSize(range, textEl, px) {
    const n = Number.parseInt(px, 10);
    if (!textEl || !Number.isFinite(n) || n === 0) return;
    if (wholeRange(range)) {
      applyWholeTextStyle(textEl, 'fontSize', `${n}px`);
      return;
    }
    // The command knows sizes 1 to 7 only; 7 marks the new elements unmistakably.
    commandAsSpans(textEl, 'fontSize', '7', 'size', '7', 'fontSize', `${n}px`);
  }

  function readCurrentStyle(range, textEl) {
    let anchor = textEl;
    if (range) {
      const anc = range.commonAncestorContainer;
      const el = anc && anc.nodeType === 3 ? anc.parentElement : anc;
      if (el && textEl.contains(el)) anchor = el;
    }
    const cs = global.getComputedStyle(anchor);
    const size = Number.parseInt(cs.fontSize, 10);
    const family = String(cs.fontFamily || '').split(',')[0].trim().replace(/^["']|["']$/g, '');
    const state = (cmd, fallback) => {
      const v = ignore(() => doc().queryCommandState(cmd));
      return v === true || fallback;
    };
    return {
      bold: state('bold', TOGGLES.bold.isOn(cs)),
      italic: state('italic', TOGGLES.italic.isOn(cs)),
      underline: state('underline', TOGGLES.underline.isOn(cs)),
      color: cs.color,
      fontFamily: family,
      fontSize: Number.isFinite(size) ? size : 14,
    };
  }

  // ---------------------------------------------------------------------------------------
  // Runs

  // The element's direct children as runs: { nodes, br, kind } where kind is "inline",
  // "block" (one line block) or "list" (one list container).
  // Each run also notes the child indices it spans at the time of the split (start, end).
  function splitRuns(textEl) {
    const runs = [];
    let pending = [];
    let from = 0;
    const close = (br, at) => {
      runs.push({ nodes: pending, br: br || null, kind: 'inline', start: pending.length ? from : at, end: at });
      pending = [];
    };
    Array.from(textEl.childNodes).forEach((n, i) => {
      if (isBr(n)) close(n, i);
      else if (isBlock(n) || isList(n)) {
        if (pending.length) close(null, i);
        runs.push({ nodes: [n], br: null, kind: isList(n) ? 'list' : 'block', start: i, end: i + 1 });
      } else {
        if (!pending.length) from = i;
        pending.push(n);
      }
    });
    if (pending.length || runs.length === 0) close(null, textEl.childNodes.length);
    return runs;
  }

  // The run's block: its own line block or list, else a new div holding its nodes.
  function wrapRun(run) {
    if (run.nodes.length === 0) return null;
    if (run.kind !== 'inline') return run.nodes[0];
    const first = run.nodes[0];
    const div = doc().createElement('div');
    first.parentNode.insertBefore(div, first);
    run.nodes.forEach((n) => div.appendChild(n));
    return div;
  }

  const removeNode = (n) => { if (n && n.parentNode) n.parentNode.removeChild(n); };
  const listItems = (list) => Array.from(list.children).filter((c) => c.nodeName === 'LI');
  const ownAlign = (el) => (el && el.style && el.style.textAlign ? normalizeAlign(el.style.textAlign) : '');

  // Every run becomes its block in a fragment taken in order from the front (cheap removals),
  // then the fragment goes back in one insertion.
  function alignAll(textEl, value) {
    const runs = splitRuns(textEl);
    const targets = [];
    const frag = doc().createDocumentFragment();
    runs.forEach((run) => {
      let block = null;
      if (run.nodes.length && run.kind !== 'inline') block = run.nodes[0];
      else if (run.nodes.length) {
        block = doc().createElement('div');
        run.nodes.forEach((n) => block.appendChild(n));
      }
      removeNode(run.br);
      if (!block) return;
      frag.appendChild(block);
      if (run.kind === 'list') listItems(block).forEach((li) => targets.push(li));
      else targets.push(block);
    });
    textEl.insertBefore(frag, textEl.firstChild);
    if (targets.length === 0 && !textEl.firstChild) {
      const div = doc().createElement('div');
      div.style.textAlign = value;
      textEl.appendChild(div);
      textEl.style.textAlign = '';
      return;
    }
    targets.forEach((t) => { t.style.textAlign = value; });
    textEl.style.textAlign = '';
  }

  // ---------------------------------------------------------------------------------------
  // Split plan

  function relation(node, range) {
    const parent = node.parentNode;
    const i = indexOf(node);
    const S = [range.startContainer, range.startOffset];
    const E = [range.endContainer, range.endOffset];
    if (cmp(S[0], S[1], parent, i + 1) >= 0) return 'before';
    if (cmp(E[0], E[1], parent, i) <= 0) return 'after';
    if (cmp(S[0], S[1], parent, i) <= 0 && cmp(E[0], E[1], parent, i + 1) >= 0) return 'inside';
    return 'partial';
  }

  // A plan for nodes: for each, { node, rel } or, partial, { node, rel, cut: [a, b] } (text)
  // or { node, rel, kids: plan } (inline element).
  function planNodes(nodes, range) {
    return nodes.map((node) => {
      let rel = relation(node, range);
      if (rel !== 'partial') return { node, rel };
      if (node.nodeType === 3) {
        const len = node.length;
        const clamp = (o) => Math.min(len, Math.max(0, o));
        const a = range.startContainer === node ? clamp(range.startOffset) : 0;
        const b = range.endContainer === node ? clamp(range.endOffset) : len;
        return { node, rel, cut: [a, Math.max(a, b)] };
      }
      if (isEl(node) && SPLITTABLE.has(node.nodeName)) {
        return { node, rel, kids: planNodes(Array.from(node.childNodes), range) };
      }
      rel = 'inside';
      return { node, rel };
    });
  }

  const GROUP_OF = { before: 'before', after: 'after', inside: 'mid' };

  // Carries a plan out into { before, mid, after } lists of detached-or-moved nodes.
  function carryOut(plan) {
    const groups = { before: [], mid: [], after: [] };
    plan.forEach((p) => {
      if (p.rel !== 'partial') {
        groups[GROUP_OF[p.rel]].push(p.node);
        return;
      }
      if (p.cut) {
        const t = p.node.nodeValue;
        const pieces = [t.slice(0, p.cut[0]), t.slice(p.cut[0], p.cut[1]), t.slice(p.cut[1])];
        ['before', 'mid', 'after'].forEach((g, i) => {
          if (pieces[i] !== '') groups[g].push(doc().createTextNode(pieces[i]));
        });
        removeNode(p.node);
        return;
      }
      const inner = carryOut(p.kids);
      ['before', 'mid', 'after'].forEach((g) => {
        if (inner[g].length === 0) return;
        const shell = doc().createElement(p.node.nodeName.toLowerCase());
        Array.from(p.node.attributes).forEach((a) => shell.setAttribute(a.name, a.value));
        inner[g].forEach((n) => shell.appendChild(n));
        groups[g].push(shell);
      });
      removeNode(p.node);
    });
    return groups;
  }

  function trimBrs(list) {
    while (list.length && isBr(list[0])) list.shift();
    while (list.length && isBr(list[list.length - 1])) list.pop();
    return list;
  }

  // ---------------------------------------------------------------------------------------
  // Aligning a highlight

  function runRelation(textEl, run, range) {
    const s = run.start;
    const e = run.end;
    const S = [range.startContainer, range.startOffset];
    const E = [range.endContainer, range.endOffset];
    if (cmp(E[0], E[1], textEl, s) <= 0 || cmp(S[0], S[1], textEl, e) >= 0) return 'none';
    if (cmp(S[0], S[1], textEl, s) <= 0 && cmp(E[0], E[1], textEl, e) >= 0) return 'cover';
    return 'partial';
  }

  function alignHighlight(range, textEl, value) {
    const inside = (n) => n === textEl || textEl.contains(n);
    if (!inside(range.startContainer) || !inside(range.endContainer)) return;
    const runs = splitRuns(textEl);
    const outer = textEl.style.textAlign ? normalizeAlign(textEl.style.textAlign) : '';
    runs.forEach((run) => {
      run.rel = runRelation(textEl, run, range);
      if (run.rel === 'none') return;
      if (run.kind === 'list') {
        run.items = listItems(run.nodes[0]).map((li) => ({ li, rel: relation(li, range) }));
      } else if (run.rel === 'partial') {
        const nodes = run.kind === 'block' ? Array.from(run.nodes[0].childNodes) : run.nodes;
        run.plan = planNodes(nodes, range);
      }
    });
    if (runs.every((r) => r.rel === 'none')) return;
    const selected = [];
    runs.forEach((run) => {
      if (run.rel === 'none') {
        if (!outer) return;
        if (run.kind === 'list') {
          listItems(run.nodes[0]).forEach((li) => { if (!ownAlign(li)) li.style.textAlign = outer; });
          return;
        }
        const block = wrapRun(run);
        removeNode(run.br);
        if (block && !ownAlign(block)) block.style.textAlign = outer;
        return;
      }
      if (run.kind === 'list') {
        run.items.forEach(({ li, rel }) => {
          if (rel === 'before' || rel === 'after') {
            if (outer && !ownAlign(li)) li.style.textAlign = outer;
            return;
          }
          li.style.textAlign = value;
          selected.push(li);
        });
        return;
      }
      if (run.rel === 'cover') {
        let block = wrapRun(run);
        if (!block && run.br) {
          // An empty line inside the highlight stays a line.
          block = doc().createElement('div');
          block.appendChild(doc().createElement('br'));
          run.br.parentNode.insertBefore(block, run.br);
        }
        removeNode(run.br);
        if (block) {
          block.style.textAlign = value;
          selected.push(block);
        }
        return;
      }
      splitRun(textEl, run, value, outer, selected);
    });
    textEl.style.textAlign = '';
    if (selected.length) {
      const first = selected[0];
      const last = selected[selected.length - 1];
      const r = doc().createRange();
      r.setStart(first, 0);
      r.setEnd(last, last.childNodes.length);
      const sel = global.getSelection ? global.getSelection() : null;
      if (sel) {
        sel.removeAllRanges();
        sel.addRange(r);
      }
    }
  }

  function splitRun(textEl, run, value, outer, selected) {
    const block = run.kind === 'block' ? run.nodes[0] : null;
    let parent = textEl;
    let ref;
    if (block) {
      parent = block.parentNode;
      ref = block.nextSibling;
    } else if (run.br) ref = run.br;
    else ref = run.nodes[run.nodes.length - 1].nextSibling;
    const kept = (block && ownAlign(block)) || outer;
    const groups = carryOut(run.plan);
    ['before', 'mid', 'after'].forEach((g) => {
      const nodes = trimBrs(groups[g]);
      if (nodes.length === 0) return;
      const div = doc().createElement('div');
      nodes.forEach((n) => div.appendChild(n));
      if (g === 'mid') {
        div.style.textAlign = value;
        selected.push(div);
      } else if (kept) div.style.textAlign = kept;
      parent.insertBefore(div, ref);
    });
    removeNode(block);
    removeNode(run.br);
  }

  function applyAlign(range, textEl, value) {
    if (!textEl) return;
    const v = normalizeAlign(value);
    if (wholeRange(range)) alignAll(textEl, v);
    else alignHighlight(range, textEl, v);
  }

  // ---------------------------------------------------------------------------------------
  // Alignment read-back

  function readAlign(range, textEl) {
    let block = null;
    if (range && textEl) {
      let node = range.startContainer;
      if (node === textEl) {
        const kids = textEl.childNodes;
        node = kids.length ? kids[Math.min(range.startOffset, kids.length - 1)] : null;
      }
      let li = null;
      let top = null;
      for (let n = node; n && n !== textEl; n = n.parentNode) {
        if (n.nodeName === 'LI') li = n;
        if (n.parentNode === textEl) top = n;
      }
      if (!node || !textEl.contains(node)) top = null;
      block = li || (isBlock(top) ? top : null);
    }
    if (!block && textEl) {
      const kids = Array.from(textEl.children);
      block = kids.find(isBlock) || null;
      if (!block) {
        const list = kids.find(isList);
        block = list ? listItems(list)[0] || null : null;
      }
    }
    if (!block) return textEl ? normalizeAlign(textEl.style.textAlign) : 'left';
    if (block.style.textAlign) return normalizeAlign(block.style.textAlign);
    const cs = ignore(() => global.getComputedStyle(block));
    return cs ? normalizeAlign(cs.textAlign) : 'left';
  }

  C.richtext = {
    applyBold: (range, textEl) => toggle('bold', range, textEl),
    applyItalic: (range, textEl) => toggle('italic', range, textEl),
    applyUnderline: (range, textEl) => toggle('underline', range, textEl),
    applyForeColor,
    applyFontFamily,
    applyFontSize,
    applyAlign,
    readAlign,
    readCurrentStyle,
    stripTag,
    applyWholeTextStyle,
  };

  C._richText = { normalizeAlign, splitRuns, wrapRun, planNodes, carryOut, setWholeToggle, TOGGLES };
})(window.Vantrel, window);
