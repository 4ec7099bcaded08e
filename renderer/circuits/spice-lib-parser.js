/*
 * C.schematicSpiceLibParser: reads the text of a SPICE model library (.lib, .mod, .spi, .cir,
 * .fam) into part records of the parts library's shape, plus a list of what it skipped and
 * why. `.model` cards of the transistor, FET and diode kinds and `.subckt` blocks shaped like
 * an op-amp, a 555 or a three-pin regulator are kept; everything else is explained in
 * `skipped`.
 *
 * Library files come from outside, so the parser is bounded and linear: one pass over the
 * lines, no backtracking expressions over a whole line, at most `maxModels` records, text over
 * 16 MiB refused whole. Includes are never followed, and a subcircuit whose body includes
 * another file or holds a `.control` block is skipped, so no model text can run commands.
 * Stateless; needs nothing; under node the functions are exported.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const MODULE_VERSION = 'v0.13.3';
  const MAX_TEXT = 16 * 1024 * 1024;
  const DEFAULT_MAX_MODELS = 10000;

  const ALLOWED_MODEL_KINDS = ['npn', 'pnp', 'nmos', 'pmos', 'njfet', 'pjfet', 'diode'];
  const ALLOWED_SUBCKT_KINDS = ['opamp', '555', 'vregpos', 'vregneg'];

  const DEVICE_TYPES = {
    NPN: 'npn', PNP: 'pnp', D: 'diode', NMOS: 'nmos', PMOS: 'pmos', VDMOS: 'nmos', VPMOS: 'pmos', NJF: 'njfet', PJF: 'pjfet',
  };
  const VDMOS_P = ['PCH', 'PCHAN', 'P', 'PMOS'];

  const SHAPES = [
    ['opamp', ['inp inn vcc vee out', 'inp inn v+ v- out', 'in+ in- v+ v- out', '+ - v+ v- out', 'inp inn vp vn out',
      'noninv inv vcc vee out']],
    ['555', ['gnd trig out rst ctrl thr dis vcc', 'gnd trg out rst ctrl thr dis vcc']],
    ['vreg', ['vin gnd vout', 'in gnd out', 'vi gnd vo', 'vi g vo', 'vin adj vout', 'in adj out', 'vi adj vo']],
  ];
  const SHAPE_OF = new Map();
  SHAPES.forEach(([kind, list]) => list.forEach((s) => SHAPE_OF.set(s, kind)));

  const isBlank = (ch) => ch === ' ' || ch === '\t' || ch === '\f' || ch === '\v' || ch === '\uFEFF' || ch === '\u00A0';
  function trimEnd(s) {
    let e = s.length;
    while (e > 0 && (isBlank(s[e - 1]) || s[e - 1] === '\r' || s[e - 1] === '\n')) e -= 1;
    return s.slice(0, e);
  }
  const words = (s) => s.split(/[ \t\f\v\u00A0]+/).filter(Boolean);

  function classifyModelKind(typeText) {
    const t = String(typeText == null ? '' : typeText).trim();
    const open = t.indexOf('(');
    const base = (open >= 0 ? t.slice(0, open) : t).trim().toUpperCase();
    if (!Object.prototype.hasOwnProperty.call(DEVICE_TYPES, base)) return 'unknown';
    if (base === 'VDMOS' && open >= 0) {
      const sub = (words(t.slice(open + 1))[0] || '').split(')')[0];
      if (VDMOS_P.indexOf(sub.toUpperCase()) >= 0) return 'pmos';
    }
    return DEVICE_TYPES[base];
  }

  const VREG_PREFIX = '(?:LM|UA|MC|KA|L)?';
  const NEG_78 = new RegExp(`^${VREG_PREFIX}79L?[0-9]`);
  const POS_78 = new RegExp(`^${VREG_PREFIX}78L?[0-9]`);

  function classifyVregPolarity(name) {
    const n = String(name == null ? '' : name).trim().toUpperCase();
    if (NEG_78.test(n)) return 'vregneg';
    if (POS_78.test(n)) return 'vregpos';
    if (n.startsWith('LM337')) return 'vregneg';
    if (/^(?:LM317|LM2940|LM1117|AMS1117|MIC29[0-9])/.test(n)) return 'vregpos';
    return null;
  }

  function classifySubcktKind(pinNames, subcktName) {
    const key = (Array.isArray(pinNames) ? pinNames : []).map((p) => String(p).toLowerCase()).join(' ');
    const shape = SHAPE_OF.get(key);
    if (!shape) return 'unknown';
    if (shape !== 'vreg') return shape;
    return classifyVregPolarity(subcktName) || 'vreg-unknown-polarity';
  }

  // The file's base name without folders or extension.
  function baseName(sourceFile) {
    const s = String(sourceFile || '');
    const slash = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
    const file = s.slice(slash + 1);
    const dot = file.lastIndexOf('.');
    return dot > 0 ? file.slice(0, dot) : file;
  }

  // An inline ";" comment cut with the blanks before it, unless it sits inside parentheses.
  function cutComment(line) {
    const semi = line.indexOf(';');
    if (semi < 0) return line;
    let depth = 0;
    for (let i = 0; i < semi; i += 1) {
      const ch = line[i];
      if (ch === '(') depth += 1;
      else if (ch === ')') depth -= 1;
    }
    if (depth > 0) return line;
    let end = semi;
    while (end > 0 && isBlank(line[end - 1])) end -= 1;
    return line.slice(0, end);
  }

  // Calls visit ({text, line (first raw line number), raw (raw lines)}) for each logical line,
  // in order, as soon as it is complete; stops when visit answers false. Lines are read in
  // place (no array of every line), so a big file leaves little behind for the collector.
  function eachLogicalLine(text, visit) {
    const len = text.length;
    let cur = null;
    let stopped = false;
    const flush = () => {
      if (cur && !stopped && visit({ text: cur.parts.join(''), line: cur.line, raw: cur.raw }) === false) stopped = true;
      cur = null;
    };
    let start = 0;
    for (let n = 0; start <= len && !stopped; n += 1) {
      let end = start;
      while (end < len) {
        const c = text.charCodeAt(end);
        if (c === 10 || c === 13) break;
        end += 1;
      }
      const raw = text.slice(start, end);
      start = end < len && text.charCodeAt(end) === 13 && text.charCodeAt(end + 1) === 10 ? end + 2 : end + 1;
      const line = cutComment(raw);
      let i = 0;
      while (i < line.length && isBlank(line[i])) i += 1;
      if (i >= line.length || line[i] === '*' || line[i] === '#') continue;
      if (line[i] === '+' && cur) {
        let j = i + 1;
        while (j < line.length && isBlank(line[j])) j += 1;
        const parts = cur.parts;
        parts[parts.length - 1] = trimEnd(parts[parts.length - 1]);
        parts.push(' ', trimEnd(line.slice(j)));
        cur.raw.push(raw);
        continue;
      }
      flush();
      if (!stopped) cur = { parts: [trimEnd(line.slice(i))], line: n, raw: [raw] };
    }
    flush();
  }

  const directive = (text) => {
    let end = 0;
    while (end < text.length && !isBlank(text[end]) && text[end] !== '(') end += 1;
    return text.slice(0, end).toLowerCase();
  };

  // ".model <token> <type>(<params>)" or ".model <token> <type> ..." -> {token, type} or null.
  function readModel(text) {
    let i = 6;
    const skip = () => { while (i < text.length && isBlank(text[i])) i += 1; };
    skip();
    let s = i;
    while (i < text.length && !isBlank(text[i]) && text[i] !== '(') i += 1;
    const token = text.slice(s, i);
    if (!token || i >= text.length || !isBlank(text[i])) return null;
    skip();
    s = i;
    while (i < text.length && !isBlank(text[i]) && text[i] !== '(') i += 1;
    const base = text.slice(s, i);
    if (!base) return null;
    skip();
    if (i < text.length && text[i] === '(') {
      const close = text.lastIndexOf(')');
      if (close < i || text.slice(close + 1).trim() !== '') return null;
      return { token, base, type: `${base}(${text.slice(i + 1, close)})` };
    }
    return { token, base, type: base };
  }

  function parseSpiceLibText(text, opts) {
    const valid = [];
    const skipped = [];
    if (typeof text !== 'string' || text === '') return { valid, skipped };
    if (text.length > MAX_TEXT) {
      skipped.push({ token: null, kind: null, reason: 'file-too-large', line: 0 });
      return { valid, skipped };
    }
    const o = opts && typeof opts === 'object' ? opts : {};
    const sourceFile = typeof o.sourceFile === 'string' && o.sourceFile ? o.sourceFile : 'kicad';
    const base = baseName(sourceFile) || 'kicad';
    const category = typeof o.category === 'string' && o.category ? o.category : base;
    const maxModels = Number(o.maxModels) > 0 ? Number(o.maxModels) : DEFAULT_MAX_MODELS;
    const seen = new Set();
    const record = (kind, token, modelKind, spiceModel) => ({
      id: `kicad/${base}/${token}`, category, kind, token, name: token,
      description: `Parsed from ${sourceFile}`, modelKind, spiceModel, datasheetUrl: '',
    });
    const emit = (kind, token, modelKind, spiceModel, line) => {
      const id = `kicad/${base}/${token}`;
      if (seen.has(id)) {
        skipped.push({ token, kind, reason: 'duplicate-token-in-file', line });
        return;
      }
      seen.add(id);
      valid.push(record(kind, token, modelKind, spiceModel));
    };

    let sub = null; // {token, pins, raw, depth, line, taint}
    eachLogicalLine(text, (ll) => {
      if (valid.length >= maxModels) {
        skipped.push({ token: null, kind: null, reason: 'max-models-reached', line: ll.line });
        sub = null;
        return false;
      }
      const dir = directive(ll.text);
      if (sub) {
        for (let r = 0; r < ll.raw.length; r += 1) sub.raw.push(ll.raw[r]);
        if (dir === '.subckt') sub.depth += 1;
        else if (dir === '.include' || dir === '.inc' || dir === '.lib') sub.taint = sub.taint || 'cross-file-include-not-followed';
        else if (dir === '.control') sub.taint = sub.taint || 'control-block-not-allowed';
        else if (dir === '.ends') {
          sub.depth -= 1;
          if (sub.depth === 0) {
            const cls = classifySubcktKind(sub.pins, sub.token);
            const kind = ALLOWED_SUBCKT_KINDS.indexOf(cls) >= 0 ? cls : null;
            if (sub.taint) skipped.push({ token: sub.token, kind, reason: sub.taint, line: sub.line });
            else if (kind) emit(kind, sub.token, 'subckt', trimEnd(sub.raw.join('\n')), sub.line);
            else if (cls === 'unknown') skipped.push({ token: sub.token, kind: null, reason: 'unknown-subckt-shape', line: sub.line });
            else skipped.push({ token: sub.token, kind: null, reason: `unsupported-subckt-kind:${cls}`, line: sub.line });
            sub = null;
          }
        }
        return true;
      }
      if (dir === '.model') {
        const m = readModel(ll.text);
        if (!m) {
          skipped.push({ token: null, kind: null, reason: 'malformed-model', line: ll.line });
          return true;
        }
        const kind = classifyModelKind(m.type);
        if (kind === 'unknown') skipped.push({ token: m.token, kind: null, reason: `unknown-device-type:${m.base}`, line: ll.line });
        else if (ALLOWED_MODEL_KINDS.indexOf(kind) < 0) skipped.push({ token: m.token, kind, reason: `unsupported-kind:${kind}`, line: ll.line });
        else emit(kind, m.token, 'model', ll.text.trim(), ll.line);
      } else if (dir === '.subckt') {
        const w = words(ll.text);
        if (w.length < 3) {
          skipped.push({ token: w[1] || null, kind: null, reason: 'malformed-subckt', line: ll.line });
          return true;
        }
        let rest = w.slice(2).join(' ');
        const p = rest.toLowerCase().indexOf('params:');
        if (p >= 0) rest = rest.slice(0, p);
        sub = { token: w[1], pins: words(rest).filter((x) => x.indexOf('=') < 0), raw: ll.raw.slice(), depth: 1, line: ll.line, taint: null };
      } else if (dir === '.lib' || dir === '.include' || dir === '.inc') {
        skipped.push({ token: null, kind: null, reason: 'cross-file-include-not-followed', line: ll.line });
      }
      return true;
    });
    if (sub) skipped.push({ token: sub.token, kind: null, reason: 'unterminated-subckt', line: sub.line });
    return { valid, skipped };
  }

  const api = {
    parseSpiceLibText,
    classifyModelKind,
    classifySubcktKind,
    classifyVregPolarity,
    ALLOWED_MODEL_KINDS: ALLOWED_MODEL_KINDS.slice(),
    ALLOWED_SUBCKT_KINDS: ALLOWED_SUBCKT_KINDS.slice(),
    MODULE_VERSION,
    MAX_TEXT,
  };

  C.schematicSpiceLibParser = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
