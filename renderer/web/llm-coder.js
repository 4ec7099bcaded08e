/*
 * The coder tools' pure helpers: C.llmCoder. Gathers the code of the selected text boxes,
 * snippets and Python editors (capped), builds the Implement / "3 alts" / Review prompts with
 * lore around them, reads the code fences of a reply and works out where a fence goes in the
 * workspace folder (a path the reply names, else applied/<local time stamp>.<extension>).
 *
 * Pure: reads items' text and nothing else of the page, no network. Runs in the page
 * (window.Vantrel) and under node (exported). Paths come from model replies: they are cleaned
 * to plain relative paths here ("..", "." and empty segments dropped, no leading slash or
 * drive), and the write itself still goes through the workspace folder's confined write.
 */
(function (C) {
  'use strict';

  const SELECTED_FULL_CAP = 48000;
  const CODER_WRITE_MAX_TOKENS = 1024;
  const LAYOUT_BOX_CAP = 500;
  const DEFAULT_HANDOFF_PREFIX = '[From other panel]\n';
  const CODER_SYSTEM_FALLBACK = 'Write correct code. Output code only unless asked to explain.';
  const REVIEWER_SYSTEM_FALLBACK = 'Critique the code for bugs, edge cases, and API misuse. Do not rewrite unless asked.';
  const SELECT_HINT = 'Select a text, snippet, or Python IDE box.';
  const ACTIONS = {
    implement: { label: 'Implement', instruction: 'Complete or write this code. Output code only, no commentary, no quotes around it.' },
    alts: { label: '3 alts', instruction: 'Give three alternative implementations of this code. Label them 1/2/3. No preamble.' },
    review: { label: 'Review', instruction: 'Review for bugs, edge cases, and API misuse. Be specific. Do not rewrite unless asked.' },
  };
  const CODE_TYPES = ['text', 'snippet', 'python-ide'];
  const NOT_CODE = ['actions', 'files'];
  const EXTENSIONS = {
    python: 'py', py: 'py', javascript: 'js', js: 'js', node: 'js', typescript: 'ts', ts: 'ts', rust: 'rs', rs: 'rs',
    html: 'html', css: 'css', json: 'json', c: 'c', cpp: 'cpp', 'c++': 'cpp', cxx: 'cpp', java: 'java', go: 'go',
    golang: 'go', ruby: 'rb', rb: 'rb', php: 'php', sh: 'sh', bash: 'sh', shell: 'sh', markdown: 'md', md: 'md',
    toml: 'toml', yaml: 'yml', yml: 'yml', xml: 'xml', sql: 'sql', text: 'txt', txt: 'txt',
  };

  const str = (v) => (v === undefined || v === null ? '' : String(v));
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  // ---------------------------------------------------------------------------------------
  // Items

  function shownSnippetText(item) {
    const el = item.el && typeof item.el.querySelector === 'function'
      ? item.el.querySelector('.text-snippet-content, .snippet-text') : null;
    return el ? str(el.textContent) : '';
  }

  // The code an item holds: a text box's rendered text, a snippet's stored text (else what it
  // shows), a Python editor's text (else its stored code).
  function itemCodeText(item) {
    if (!item) return '';
    if (item.type === 'text') {
      const el = item.textEl;
      if (!el) return str(item.text);
      return str(typeof el.innerText === 'string' ? el.innerText : el.textContent);
    }
    if (item.type === 'snippet') return str(item.text) !== '' ? str(item.text) : shownSnippetText(item);
    if (item.type === 'python-ide') {
      const ide = C && C.pythonIde;
      const cm = ide && typeof ide.editorOf === 'function' ? ide.editorOf(item) : null;
      if (cm && typeof cm.getValue === 'function') return str(cm.getValue());
      return str(item.code);
    }
    return '';
  }

  const listOf = (selection) => (selection ? Array.from(selection) : []);

  function firstSelectedCodeItem(selection) {
    return listOf(selection).find((it) => it && CODE_TYPES.includes(it.type)) || null;
  }

  // ---------------------------------------------------------------------------------------
  // Gathering

  function emptyGathered(cap) {
    return { parts: [], truncated: false, empty: true, used: 0, cap };
  }
  const capOf = (cap) => (finite(cap) && cap >= 0 ? Math.floor(cap) : SELECTED_FULL_CAP);

  // Adds one part; answers false once the cap is reached (the crossing part is cut).
  function addPart(g, id, type, text) {
    const room = g.cap - g.used;
    if (text.length > room) {
      if (room > 0) g.parts.push({ id, type, text: text.slice(0, room) });
      g.used = g.cap;
      g.truncated = true;
      return false;
    }
    g.parts.push({ id, type, text });
    g.used += text.length;
    return true;
  }

  // The selected code items with text, in selection order, whole until the cap.
  function gatherSelectedCode(selection, cap) {
    const g = emptyGathered(capOf(cap));
    for (const item of listOf(selection)) {
      if (!item || !CODE_TYPES.includes(item.type)) continue;
      const text = itemCodeText(item);
      if (text === '') continue;
      if (!addPart(g, str(item.id), item.type, text)) break;
    }
    g.empty = g.parts.length === 0;
    return g;
  }

  // One text as a gathering of its own (a hand-off to review).
  function gatherFromText(text, type, id, cap) {
    const g = emptyGathered(capOf(cap));
    const t = str(text);
    if (t.trim() !== '') addPart(g, str(id), str(type), t);
    g.empty = g.parts.length === 0;
    return g;
  }

  const textOfContent = (c) => (typeof c === 'string' ? c : Array.isArray(c)
    ? c.map((part) => (part && typeof part.text === 'string' ? part.text : '')).join('') : '');

  // The text handed over last: after the marker of the last user message that starts with it
  // and has something after it; '' when there is none.
  function lastHandoffText(messages, prefix) {
    const marker = typeof prefix === 'string' && prefix !== '' ? prefix : DEFAULT_HANDOFF_PREFIX;
    const list = Array.isArray(messages) ? messages : [];
    for (let i = list.length - 1; i >= 0; i -= 1) {
      const m = list[i];
      if (!m || m.role !== 'user') continue;
      const content = textOfContent(m.content);
      if (!content.startsWith(marker)) continue;
      const rest = content.slice(marker.length);
      if (rest.trim() !== '') return rest;
    }
    return '';
  }

  // A panel with coder tools takes hand-offs into its conversation and answers none of them.
  function shouldCopyHandoffOnly(panelData) {
    return Boolean(panelData && panelData.coderTools);
  }

  function formatGathered(g) {
    if (!g || !Array.isArray(g.parts)) return '';
    let out = g.parts.map((p) => `[${p.type} id="${p.id}"]\n${p.text}`).join('\n\n');
    if (g.truncated) out += `\n\n[Truncated: selected text exceeded the ${capOf(g.cap)} character safety cap.]`;
    return out;
  }

  const selectedInnerText = (g) => (g && Array.isArray(g.parts) ? g.parts.map((p) => p.text).join('\n\n') : '');

  function fullTextById(g) {
    const out = {};
    if (g && Array.isArray(g.parts)) g.parts.forEach((p) => { out[p.id] = p.text; });
    return out;
  }

  // A box's text for a page listing: white space collapsed, cut at `cap` characters.
  function layoutExcerpt(text, cap) {
    const n = finite(cap) && cap > 0 ? Math.floor(cap) : LAYOUT_BOX_CAP;
    const t = str(text).replace(/\s+/g, ' ').trim();
    return t.length > n ? `${t.slice(0, n)}...` : t;
  }

  // ---------------------------------------------------------------------------------------
  // Prompts

  // kind, gathered, {completions, loreBlock, loreAfter} -> {ok, kind, label, displayText,
  // content, rawPrompt} or {ok: false, hint}.
  function buildCoderAction(kind, gathered, options) {
    const o = options || {};
    const k = own(ACTIONS, kind) ? kind : 'implement';
    const { label, instruction } = ACTIONS[k];
    if (!gathered || gathered.empty || !Array.isArray(gathered.parts) || !gathered.parts.length) {
      return { ok: false, kind: k, label, hint: SELECT_HINT };
    }
    if (o.completions && k === 'implement') {
      return { ok: true, kind: k, label, displayText: label, content: selectedInnerText(gathered), rawPrompt: true };
    }
    let content = `${instruction}\n\n${o.completions ? selectedInnerText(gathered) : formatGathered(gathered)}`;
    if (str(o.loreBlock) !== '') content = `${o.loreBlock}\n\n${content}`;
    if (str(o.loreAfter) !== '') content = `${content}\n\n${o.loreAfter}`;
    return { ok: true, kind: k, label, displayText: label, content, rawPrompt: false };
  }

  // ---------------------------------------------------------------------------------------
  // Replies

  // An empty reply or an error text carries no code.
  function skipApplyText(text) {
    const t = str(text).trim();
    return t === '' || t.startsWith('[Error') || t.startsWith('[HTTP');
  }

  const FENCE = /```([^`\r\n]*)\r?\n([\s\S]*?)```/g;

  // The code fences of a reply, in order, without actions and files blocks.
  function extractFencedCode(text) {
    const fences = [];
    const source = str(text);
    FENCE.lastIndex = 0;
    let m;
    while ((m = FENCE.exec(source)) !== null) {
      const info = m[1].trim();
      const language = (info.split(/\s+/)[0] || '').split(':')[0];
      if (NOT_CODE.includes(language.toLowerCase())) continue;
      const body = m[2].endsWith('\n') ? m[2].slice(0, m[2].endsWith('\r\n') ? -2 : -1) : m[2];
      fences.push({ info, language, body });
    }
    return { fences, first: fences[0] || null, empty: fences.length === 0 };
  }

  function joinFences(fences) {
    return (Array.isArray(fences) ? fences : [])
      .map((f) => `\`\`\`${str(f.info)}\n${str(f.body)}\n\`\`\``).join('\n\n');
  }

  function extFromLang(language) {
    const l = str(language).trim().toLowerCase();
    if (own(EXTENSIONS, l)) return EXTENSIONS[l];
    return /^[a-z0-9]{1,8}$/.test(l) ? l : 'txt';
  }

  function looksLikeRelativePath(text) {
    const t = str(text);
    return t !== '' && t.length <= 240 && !/[\s<>"|?*]/.test(t) && /\.[A-Za-z0-9]{1,8}$/.test(t);
  }

  // A named path as a plain relative one; '' when nothing is left.
  function cleanPath(text) {
    let t = str(text).trim().replace(/\\/g, '/');
    const quoted = /^(["'`])([\s\S]*)\1$/.exec(t);
    if (quoted) t = quoted[2].trim();
    t = t.replace(/^\/+/, '').replace(/^[A-Za-z]:/, '');
    return t.split('/').filter((s) => s !== '' && s !== '.' && s !== '..').join('/');
  }

  const pad = (n, w) => String(n).padStart(w || 2, '0');
  function stamp(now) {
    const d = now instanceof Date && !Number.isNaN(now.getTime()) ? now : new Date();
    return `${pad(d.getFullYear(), 4)}${pad(d.getMonth() + 1)}${pad(d.getDate())}-${pad(d.getHours())}${pad(d.getMinutes())}${pad(d.getSeconds())}`;
  }

  // Where a fence goes in the workspace folder: the path its info string or first line names,
  // else applied/<local time>.<extension>; '' without a fence.
  function inferApplyPath(fence, now) {
    if (!fence || typeof fence !== 'object') return '';
    const info = str(fence.info).trim();
    const candidates = [];
    const named = /(?:^|\s)path\s*=\s*(\S+)/i.exec(info);
    if (named) candidates.push(named[1]);
    const langPath = /^[^\s:]+:(.+)$/.exec(info);
    if (langPath && looksLikeRelativePath(langPath[1].trim())) candidates.push(langPath[1].trim());
    if (looksLikeRelativePath(info) && !/[=:]/.test(info)) candidates.push(info);
    const firstLine = str(fence.body).split('\n')[0];
    const comment = /^\s*(?:#|\/\/)\s*file:\s*(.+)$/i.exec(firstLine);
    if (comment) candidates.push(comment[1]);
    for (const c of candidates) {
      const p = cleanPath(c);
      if (p) return p;
    }
    const language = str(fence.language) || (info.split(/\s+/)[0] || '').split(':')[0];
    return `applied/${stamp(now)}.${extFromLang(language)}`;
  }

  // Code as text box markup: &, < and > escaped, each line feed a line break.
  function escapeCodeHtml(text) {
    return str(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/\r\n?/g, '\n').replace(/\n/g, '<br>');
  }

  const api = {
    SELECTED_FULL_CAP, CODER_WRITE_MAX_TOKENS, LAYOUT_BOX_CAP, DEFAULT_HANDOFF_PREFIX,
    CODER_SYSTEM_FALLBACK, REVIEWER_SYSTEM_FALLBACK, SELECT_HINT, ACTIONS, CODE_TYPES,
    gatherSelectedCode, lastHandoffText, gatherFromText, shouldCopyHandoffOnly, formatGathered, selectedInnerText,
    fullTextById, buildCoderAction, skipApplyText, firstSelectedCodeItem, extractFencedCode, joinFences,
    inferApplyPath, extFromLang, escapeCodeHtml, itemCodeText, layoutExcerpt, looksLikeRelativePath, cleanPath,
  };
  C.llmCoder = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? (window.Vantrel = window.Vantrel || {}) : {});
