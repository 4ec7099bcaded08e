/*
 * What a confirmed text box holds: C.textTransformDetect.detectKind (text) -> { kind, data },
 * the trigger phrases first (rules in a fixed order, the first that matches wins), then the
 * single-letter shortcuts, then content: a plot line, a video reference, a list of numbers, a
 * table, a web address, a shell command, a bare video id, arithmetic, and a note for the rest.
 * Also every detector on its own (looksLikeUrl, looksLikeNumberList, parseYouTubeRef ...,
 * extractPasteHref for a pasted link) and C.itemTypeForDuzurIzuKind (kind -> item type).
 * C.textTransform (text-transform.js) hands these on and acts on the result.
 *
 * Pure: strings in, values out; nothing is kept between calls. Pasted text can be megabytes,
 * so every rule is linear in its input: phrases are looked up in a table after one pass that
 * folds letter case and whitespace, and the content rules scan by hand or with anchored
 * expressions that cannot backtrack over the same characters twice.
 * Needs nothing at load; uses C.calcIsMathy (calc-gutter.js) at the moment of use when present.
 * Under node the functions are exported.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const str = (text) => (typeof text === 'string' ? text : text === null || text === undefined ? '' : String(text));

  // The characters `\s` and String.prototype.trim treat as whitespace.
  function isSpace(c) {
    if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
    if (c < 160) return false;
    return c === 160 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028
      || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
  }

  // ---------------------------------------------------------------------------------------
  // Trigger phrases (rules 1 to 35)
  //
  // A blank inside a phrase matches any run of whitespace or none; a phrase made with
  // `spaced` needs at least one whitespace character at each of its blanks.

  const spaced = (phrase) => ({ phrase, spaced: true });
  const each = (phrases, data) => phrases.map((phrase) => ({ phrase, data }));

  const PROFILES = [
    ['draft', ['draft', 'drafting', 'blueprint', 'technical drawing']],
    ['art', ['svg', 'svg art', 'vector art', 'illustrate']],
    ['physics', ['physics', 'physics sandbox']],
    ['airflow', ['airflow', 'air flow', 'hvac', 'wind study', 'ventilation']],
    ['motion', ['motion', 'animate', 'animation', 'keyframe']],
  ];

  const WORKSPACE_APPS = [
    ['google', 'gmail'], ['workspace', 'gmail'], ['gmail', 'gmail'], ['gdocs', 'docs'],
    ['gsheets', 'sheets'], ['gslides', 'slides'], ['gdrive', 'drive'], ['gcal', 'calendar'],
  ];

  // "schematic templates", "circuit-lib", "schematic_library" ...; "sch capture", "capture".
  const TEMPLATES = /^(?:schematic|circuit)[\s_-]?(?:templates?|library|lib)$/i;
  const CAPTURE = /^(?:capture|(?:schematic|sch)[\s_-]?capture)$/i;

  // In order. A rule has `phrases` (each a string, a `spaced` one, or { phrase, data } where
  // data is the detection data; null when absent) or `test` (lower-cased text -> data, or
  // undefined when it does not match; it sees the trimmed text).
  const PHRASE_RULES = [
    { kind: 'cad2d', phrases: [].concat(...PROFILES.map(([profile, list]) => each(list, { profile }))) },
    { kind: 'cad2d', phrases: ['cad 2d'] },
    { kind: 'forge', phrases: ['forge', 'artforge', 'skinforge'] },
    { kind: 'stock', phrases: ['stock'] },
    { kind: 'comfy', phrases: ['comfy', 'comfyui'] },
    { kind: 'schematic', test: (t) => (TEMPLATES.test(t) ? { openTemplatePicker: true } : undefined) },
    { kind: 'capture', test: (t) => (CAPTURE.test(t) ? null : undefined) },
    { kind: 'schematic', phrases: ['schematic', 'circuit', 'sch'] },
    { kind: 'vedaved', phrases: ['vedaved', 'dataflow'] },
    { kind: 'stereo', phrases: ['stereo', spaced('stereo demo')] },
    { kind: 'panel', phrases: ['panel', 'instrument'] },
    { kind: 'circuitpython', phrases: ['circuitpython', 'circuitpy', 'cpy'] },
    { kind: 'python', phrases: ['python', 'python3', 'py'] },
    { kind: 'signal', phrases: ['sig', 'signal', 'source', 'signalbox', 'signalsource'] },
    { kind: 'dcpower', phrases: ['dcpower', 'dcsupply', 'psu', 'powersupply'] },
    { kind: 'guitar', phrases: ['guitar', 'chord', 'chords'] },
    { kind: 'charts', phrases: ['chart', 'charts', 'graph', 'graphs'] },
    { kind: 'decisionmatrix', phrases: ['decision matrix', 'decide', 'matrix', 'pugh', 'tradeoff', 'trade-off'] },
    { kind: 'query', phrases: ['query', 'queries', 'live query', 'smart folder'] },
    { kind: 'thoughtgraph', phrases: ['thought graph', 'backlinks', 'mindmap', 'idea map'] },
    {
      kind: 'causalloop',
      phrases: ['causal loop', 'cld', spaced('stock and flow'), spaced('system dynamics'), 'systems'],
    },
    {
      kind: 'pdfdoc',
      phrases: ['document', 'document demo', 'document / demo', 'document or demo', 'document builder',
        'document demo builder', 'document / demo builder', 'document or demo builder', 'demo',
        'demo builder', 'doc builder', 'doc demo', 'pdfdoc', 'pdf doc', 'pdf builder', 'pdf duzurizu',
        'assemble pdf'],
    },
    { kind: 'scope', phrases: ['scope', 'probe', 'oscilloscope', 'osc'] },
    { kind: 'goniometer', phrases: ['goniometer', 'vectorscope', 'vector scope', 'phase scope'] },
    { kind: 'fluidsim', phrases: ['fluid', 'fluidsim', 'smoke'] },
    { kind: 'windtunnel', phrases: ['wind tunnel', 'tunnel'] },
    { kind: 'arcade', phrases: ['arcade', 'atari', 'emulator'] },
    { kind: 'vantrelperfect', phrases: ['vantrelperfect', 'vf', 'wp', 'wordperfect'] },
    { kind: 'vantrelcard', phrases: ['hypercard', 'vantrelcard', 'stack', 'hc', 'vc'] },
    { kind: 'googleworkspace', phrases: WORKSPACE_APPS.map(([phrase, app]) => ({ phrase, data: { app } })) },
    { kind: 'wizard', phrases: ['wizard', 'wiz', 'setup'] },
    { kind: 'lesson', phrases: ['lesson'] },
    { kind: 'efx', phrases: ['efx', 'pedal'] },
    { kind: 'library', phrases: ['library', 'book', 'books', 'shelf', 'bookshelf'] },
    { kind: 'wrapmenu', phrases: ['wrap menu', 'menu editor', 'menu'] },
  ];

  // Every spelling a phrase accepts once its whitespace runs are folded to one space: each
  // blank is a space or nothing ("cad 2d", "cad2d"); a spaced phrase keeps its spaces.
  function spellings(phrase, spacedOnly) {
    const words = phrase.split(' ');
    let out = [words[0]];
    for (let i = 1; i < words.length; i += 1) {
      const next = [];
      out.forEach((head) => {
        next.push(`${head} ${words[i]}`);
        if (!spacedOnly) next.push(head + words[i]);
      });
      out = next;
    }
    return out;
  }

  // Folded spelling -> { rule, data }; an earlier rule keeps a spelling a later one repeats.
  const PHRASES = new Map();
  PHRASE_RULES.forEach((rule) => {
    (rule.phrases || []).forEach((entry) => {
      const e = typeof entry === 'string' ? { phrase: entry } : entry;
      const data = e.data === undefined ? null : e.data;
      spellings(e.phrase, !!e.spaced).forEach((key) => {
        if (!PHRASES.has(key)) PHRASES.set(key, { rule, data });
      });
    });
  });

  let LONGEST = 0;
  PHRASES.forEach((_, key) => { LONGEST = Math.max(LONGEST, key.length); });

  const copy = (data) => (data && typeof data === 'object' ? { ...data } : data);

  // The trimmed text in lower case with each whitespace run folded to one space, or null as
  // soon as it is longer than any phrase (a pasted megabyte is never copied for this).
  function phraseKey(trimmed) {
    let key = '';
    let blank = false;
    for (let i = 0; i < trimmed.length; i += 1) {
      const c = trimmed.charCodeAt(i);
      if (isSpace(c)) {
        blank = true;
        continue;
      }
      key += (blank ? ' ' : '') + trimmed.charAt(i);
      blank = false;
      if (key.length > LONGEST) return null;
    }
    return key.toLowerCase();
  }

  // The phrase rule the trimmed text matches: { kind, data } or null.
  function matchPhrase(trimmed) {
    if (trimmed === '') return null;
    const key = phraseKey(trimmed);
    const hit = key === null ? undefined : PHRASES.get(key);
    for (const rule of PHRASE_RULES) {
      if (rule.test) {
        const data = rule.test(trimmed);
        if (data !== undefined) return { kind: rule.kind, data };
      } else if (hit && hit.rule === rule) {
        return { kind: rule.kind, data: copy(hit.data) };
      }
    }
    return null;
  }

  const phraseOf = (kind) => (text) => {
    const m = matchPhrase(str(text).trim());
    return !!m && m.kind === kind;
  };

  const looksLikeCad2dTrigger = phraseOf('cad2d');
  const looksLikeSchematicTrigger = phraseOf('schematic');
  const looksLikeCaptureTrigger = phraseOf('capture');
  const looksLikeSignalTrigger = phraseOf('signal');
  const looksLikeDcPowerTrigger = phraseOf('dcpower');
  const looksLikeChartsTrigger = phraseOf('charts');
  const looksLikeDecisionMatrixTrigger = phraseOf('decisionmatrix');
  const looksLikeThoughtGraphTrigger = phraseOf('thoughtgraph');
  const looksLikeCausalLoopTrigger = phraseOf('causalloop');
  const looksLikeScopeTrigger = phraseOf('scope');
  const looksLikeGoniometerTrigger = phraseOf('goniometer');
  const looksLikeWizardTrigger = phraseOf('wizard');
  const looksLikeEfxTrigger = phraseOf('efx');
  const looksLikeVantrelPerfectTrigger = phraseOf('vantrelperfect');

  // The profile a CAD phrase names ("blueprint" -> "draft"), or the empty string.
  function cad2dProfileTrigger(text) {
    const m = matchPhrase(str(text).trim());
    return m && m.kind === 'cad2d' && m.data ? m.data.profile : '';
  }

  // ---------------------------------------------------------------------------------------
  // Single letters (rule 36)

  const SINGLE_LETTER = Object.freeze({
    b: 'blurtangle', u: 'url', t: 'terminal', f: 'filebrowser', s: 'spreadsheet',
    n: 'note', w: 'wizard', o: 'scope', g: 'goniometer', d: 'decisionmatrix',
  });

  // ---------------------------------------------------------------------------------------
  // Numbers (rule 39)

  const isDigit = (c) => c >= 48 && c <= 57;
  const MIN_NUMBERS = 3;

  // Where the number token that starts at `from` ends (before `to`), or -1 when none starts
  // there. A token: an optional sign, digits with an optional fraction or a fraction alone,
  // an optional exponent ("-3e2", ".5", "+1.25E-3"). A "." or "e" that no digit follows is
  // left over, so "1." and "2e" end before it and fail as whole pieces.
  function numberEnd(s, from, to) {
    let i = from;
    const digitAt = (k) => k < to && isDigit(s.charCodeAt(k));
    let c = s.charCodeAt(i);
    if (i < to && (c === 43 || c === 45)) i += 1; // + -
    const whole = i;
    while (digitAt(i)) i += 1;
    if (i < to && s.charCodeAt(i) === 46 && digitAt(i + 1)) { // .
      i += 2;
      while (digitAt(i)) i += 1;
    } else if (i === whole) {
      return -1;
    }
    c = s.charCodeAt(i);
    if (i < to && (c === 101 || c === 69)) { // e E
      let k = i + 1;
      c = s.charCodeAt(k);
      if (k < to && (c === 43 || c === 45)) k += 1;
      if (digitAt(k)) {
        i = k;
        while (digitAt(i)) i += 1;
      }
    }
    return i;
  }

  const isNumberAt = (s, from, to) => numberEnd(s, from, to) === to;

  const isNumberToken = (text) => isNumberAt(str(text), 0, str(text).length);

  // Each line's number as a range [a, b) to `take`: one number a line, a trailing comma
  // allowed, blank lines skipped. False at the first line that is not a number.
  function eachLineNumber(s, take) {
    let start = 0;
    while (start <= s.length) {
      let end = s.indexOf('\n', start);
      if (end < 0) end = s.length;
      let a = start;
      let b = end;
      start = end + 1;
      while (a < b && isSpace(s.charCodeAt(a))) a += 1;
      while (b > a && isSpace(s.charCodeAt(b - 1))) b -= 1;
      if (a === b) continue;
      if (s.charCodeAt(b - 1) === 44) { // ,
        b -= 1;
        while (b > a && isSpace(s.charCodeAt(b - 1))) b -= 1;
      }
      if (!isNumberAt(s, a, b)) return false;
      take(a, b);
    }
    return true;
  }

  const isPieceBreak = (c) => c === 44 || isSpace(c);

  // Each piece between runs of whitespace and commas to `take`; false at the first piece
  // that is not a number.
  function eachPieceNumber(s, take) {
    const n = s.length;
    let i = 0;
    for (;;) {
      while (i < n && isPieceBreak(s.charCodeAt(i))) i += 1;
      if (i >= n) return true;
      const a = i;
      i = numberEnd(s, a, n);
      if (i < 0 || (i < n && !isPieceBreak(s.charCodeAt(i)))) return false;
      take(a, i);
    }
  }

  // The numbers a scan finds, when there are enough: checked and counted first, so a text
  // that is no list costs no copies. Numbers that fill the text between single separators of
  // one kind ("1,2,3", one a line) come from the engine's own split, the fastest way to make
  // a long list; others are copied into a list of the right length.
  function numbersBy(scan, s) {
    let count = 0;
    let end = 0;
    let sep = -1; // the one character between all numbers so far; -2 when there is none
    const counted = scan(s, (a, b) => {
      if (count === 0) {
        if (a !== 0) sep = -2;
      } else if (sep !== -2) {
        const c = a === end + 1 ? s.charCodeAt(end) : -2;
        sep = sep === -1 || sep === c ? c : -2;
      }
      end = b;
      count += 1;
    });
    if (!counted || count < MIN_NUMBERS) return null;
    if (sep >= 0 && end === s.length) return s.split(String.fromCharCode(sep));
    const out = new Array(count);
    let k = 0;
    scan(s, (a, b) => { out[k] = s.slice(a, b); k += 1; });
    return out;
  }

  // At least three numbers: the tokens as strings in input order, or null.
  function looksLikeNumberList(text) {
    const t = str(text).trim();
    if (t === '') return null;
    return numbersBy(eachLineNumber, t) || numbersBy(eachPieceNumber, t);
  }

  // ---------------------------------------------------------------------------------------
  // Table, web address, shell command (rules 40 to 42)

  // A comma in the first line makes a table.
  function looksLikeCsv(text) {
    const t = str(text).trim();
    const nl = t.indexOf('\n');
    return (nl < 0 ? t : t.slice(0, nl)).indexOf(',') >= 0;
  }

  const WEB_SCHEME = /^https?:\/\//i;
  const FILE_SCHEME = /^file:\/\//i;
  // Four groups of one to three digits (no range check), a port, then "/" or the end.
  const DOTTED_QUAD = /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}(?::\d+)?(?:\/|$)/;
  const WHITESPACE = /\s/;

  const isLetter = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
  const isAlnum = (c) => isDigit(c) || isLetter(c);
  const isHostChar = (c) => isAlnum(c) || c === 45 || c === 46 || c === 95; // - . _

  // "notes.txt", "example.org:8080/a": a letter or digit, host characters, a last dot and two
  // or more letters, an optional port, then "/" and anything or the end. Host characters
  // never include ":" or "/", so the host is simply the longest run of them.
  function looksLikeHostAddress(t) {
    const n = t.length;
    let i = 0;
    while (i < n && isHostChar(t.charCodeAt(i))) i += 1;
    if (i === 0 || !isAlnum(t.charCodeAt(0))) return false;
    let dot = i - 1;
    while (dot > 0 && isLetter(t.charCodeAt(dot))) dot -= 1;
    if (dot < 1 || t[dot] !== '.' || i - dot - 1 < 2) return false;
    if (i === n || t[i] === '/') return true;
    if (t[i] !== ':') return false;
    let j = i + 1;
    while (j < n && isDigit(t.charCodeAt(j))) j += 1;
    return j > i + 1 && (j === n || t[j] === '/');
  }

  function looksLikeUrl(text) {
    const t = str(text).trim();
    if (t === '') return false;
    if (WEB_SCHEME.test(t) || FILE_SCHEME.test(t) || DOTTED_QUAD.test(t)) return true;
    // Whitespace anywhere refuses the rest; it is looked for last, as the host rule fails
    // sooner on most text.
    return looksLikeHostAddress(t) && !WHITESPACE.test(t);
  }

  const TERMINAL_COMMANDS = new Set(['ls', 'cd', 'pwd', 'cat', 'echo', 'grep', 'find', 'mkdir',
    'rm', 'cp', 'mv', 'touch', 'git', 'npm', 'node', 'python', 'python3', 'pip', 'curl', 'wget',
    'ssh', 'sudo', 'docker', 'dir', 'cls', 'tree', 'tail', 'head', 'less', 'awk', 'sed', 'make',
    'go', 'cargo', 'java', 'kubectl', 'brew', 'apt']);
  // A typed space before another character can come out of the editor as a no-break space.
  const PROMPT = /^[$>][ \u00a0]/;
  const LONGEST_COMMAND = 7;

  function looksLikeTerminal(text) {
    const t = str(text).trim();
    if (t === '') return false;
    if (PROMPT.test(t)) return true;
    let end = 0;
    while (end < t.length && end <= LONGEST_COMMAND && !isSpace(t.charCodeAt(end))) end += 1;
    return end <= LONGEST_COMMAND && TERMINAL_COMMANDS.has(t.slice(0, end).toLowerCase());
  }

  // ---------------------------------------------------------------------------------------
  // Video references (rules 38 and 43)

  const VIDEO_ID = /^[A-Za-z0-9_-]{7,}$/;
  const SHORT_PATH = /^\/([A-Za-z0-9_-]{7,})\/?$/;
  const EMBED_PATH = /^\/(?:embed|shorts)\/([A-Za-z0-9_-]{7,})\/?$/i;
  const WATCH_PATH = /^\/watch\/?$/i;
  // "watch?v=<id>" or "v=<id>", then "&" and anything; an id never holds "&".
  const BARE_REF = /^(?:watch\?)?v=([A-Za-z0-9_-]{7,})(?:&(.*))?$/i;
  const BARE_START = /^(?:watch\?)?v=/i;
  const SUBDOMAIN_LABEL = /^[A-Za-z0-9-]+$/;
  const MAIN_DOMAIN = 'youtube.com';
  const SHORT_DOMAIN = 'youtu.be';

  const ref = (videoId, extraParams) => ({ videoId, extraParams: extraParams || '' });

  // "youtube.com", "www.youtube.com", "youtu.be" (any case) -> the domain; else null.
  function videoDomain(host) {
    const lower = host.toLowerCase();
    for (const domain of [MAIN_DOMAIN, SHORT_DOMAIN]) {
      if (lower === domain) return domain;
      if (lower.endsWith(`.${domain}`)) {
        const labels = host.slice(0, host.length - domain.length - 1).split('.');
        if (labels.every((l) => SUBDOMAIN_LABEL.test(l))) return domain;
      }
    }
    return null;
  }

  // The query without its "v" parameters (any case); nothing decoded, empty parts dropped.
  function withoutV(query) {
    return query.split('&').filter((part) => {
      if (part === '') return false;
      const eq = part.indexOf('=');
      return (eq < 0 ? part : part.slice(0, eq)).toLowerCase() !== 'v';
    }).join('&');
  }

  function watchId(query) {
    for (const part of query.split('&')) {
      if (part.slice(0, 2) === 'v=' && VIDEO_ID.test(part.slice(2))) return part.slice(2);
    }
    return null;
  }

  function parseAddressed(t) {
    const rest = t.slice(t.indexOf('//') + 2);
    const slash = rest.indexOf('/');
    const host = slash < 0 ? rest : rest.slice(0, slash);
    const domain = videoDomain(host);
    if (!domain) return null;
    const tail = slash < 0 ? '' : rest.slice(slash);
    const q = tail.indexOf('?');
    const path = q < 0 ? tail : tail.slice(0, q);
    const query = q < 0 ? '' : tail.slice(q + 1);
    if (domain === SHORT_DOMAIN) {
      const m = SHORT_PATH.exec(path);
      return m ? ref(m[1], query) : null;
    }
    if (WATCH_PATH.test(path)) {
      const id = watchId(query);
      return id ? ref(id, withoutV(query)) : null;
    }
    const m = EMBED_PATH.exec(path);
    return m ? ref(m[1], query) : null;
  }

  // A video address or a bare "watch?v=" / "v=" reference: { videoId, extraParams } or null.
  function parseYouTubeRef(text) {
    const t = str(text).trim();
    const addressed = WEB_SCHEME.test(t);
    if (!addressed && !BARE_START.test(t)) return null;
    if (WHITESPACE.test(t)) return null;
    if (addressed) return parseAddressed(t);
    const m = BARE_REF.exec(t);
    return m ? ref(m[1], m[2]) : null;
  }

  const BARE_ID = /^[A-Za-z0-9_-]{11}$/;
  const A_LETTER = /[A-Za-z]/;
  const A_DIGIT = /[0-9]/;

  // Eleven id characters with at least one letter and one digit.
  function looksLikeYouTubeId(text) {
    const t = str(text).trim();
    if (!BARE_ID.test(t) || !A_LETTER.test(t) || !A_DIGIT.test(t)) return null;
    return ref(t, '');
  }

  // ---------------------------------------------------------------------------------------
  // A pasted link

  const LINK_SCHEME = /^(?:https?|file):\/\//i;
  const visibleText = (el) => str(typeof el.innerText === 'string' ? el.innerText : el.textContent).trim();

  // The href of the one link that is all the element shows (a pasted address), else null.
  function extractPasteHref(textEl) {
    if (!textEl || typeof textEl.querySelectorAll !== 'function') return null;
    const links = textEl.querySelectorAll('a[href]');
    if (links.length !== 1) return null;
    const href = str(links[0].getAttribute('href')).trim();
    if (href === '' || !LINK_SCHEME.test(href)) return null;
    return visibleText(textEl) === visibleText(links[0]) ? href : null;
  }

  // ---------------------------------------------------------------------------------------
  // The order

  const PLOT = /^plot\s+\S/i;

  function detectKind(text) {
    const t = str(text).trim();
    if (t === '') return { kind: 'note', data: '' };
    const phrase = matchPhrase(t);
    if (phrase) return phrase;
    if (t.length === 1 && has(SINGLE_LETTER, t.toLowerCase())) {
      return { kind: SINGLE_LETTER[t.toLowerCase()], data: '' };
    }
    if (PLOT.test(t)) return { kind: 'math', data: t };
    const video = parseYouTubeRef(t);
    if (video) return { kind: 'youtube', data: video };
    const numbers = looksLikeNumberList(t);
    if (numbers) return { kind: 'stats', data: { numbers, raw: t } };
    if (looksLikeCsv(t)) return { kind: 'spreadsheet', data: t };
    if (looksLikeUrl(t)) return { kind: 'url', data: t };
    if (looksLikeTerminal(t)) return { kind: 'terminal', data: t };
    const id = looksLikeYouTubeId(t);
    if (id) return { kind: 'youtube', data: id };
    const mathy = C.calcIsMathy;
    if (typeof mathy === 'function' && mathy(t)) return { kind: 'math', data: t };
    return { kind: 'note', data: t };
  }

  // ---------------------------------------------------------------------------------------
  // Kind -> item type

  const ITEM_TYPES = Object.freeze({
    spreadsheet: 'spreadsheet', stats: 'stats', charts: 'charts', decisionmatrix: 'decisionmatrix',
    thoughtgraph: 'thoughtgraph', url: 'webbrowser', youtube: 'youtube',
    googleworkspace: 'googleworkspace', python: 'python-ide', terminal: 'termcmd',
    filebrowser: 'folder', schematic: 'schematic', capture: 'capture', signal: 'signal',
    dcpower: 'dcpower', guitar: 'guitar', scope: 'scope', efx: 'pedal-project',
    vedaved: 'vedaved-graph', panel: 'panel', goniometer: 'goniometer', cad2d: 'cad2d',
    forge: 'forge', stock: 'stock', comfy: 'comfy-workflow', blurtangle: 'shape',
    causalloop: 'causalloop', fluidsim: 'fluidsim', windtunnel: 'windtunnel', arcade: 'arcade',
    wizard: 'wizard', library: 'book', centipede: 'centipede', wrapmenu: 'wrapmenu',
    vantrelperfect: 'vantrelperfect', vantrelcard: 'vantrelcard', ridudav: 'ridudav',
    ladder: 'ladder', pdf: 'pdf', pdfdoc: 'pdfdoc', audio: 'audio', note: 'text',
  });

  // The item type a kind makes; the kind itself without a row; "" for no kind.
  function itemTypeForDuzurIzuKind(kind) {
    if (typeof kind !== 'string' || kind === '') return '';
    return has(ITEM_TYPES, kind) ? ITEM_TYPES[kind] : kind;
  }

  // The trigger phrases by the kind they make, in rule order: [{kind, phrases}], each phrase
  // once as written in the table (a kind's rules joined); what the Guide lists.
  function triggerWordGroups() {
    const byKind = new Map();
    PHRASE_RULES.forEach((rule) => {
      const list = (rule.phrases || []).map((entry) => (typeof entry === 'string' ? entry : entry.phrase));
      if (!list.length) return;
      if (!byKind.has(rule.kind)) byKind.set(rule.kind, []);
      const have = byKind.get(rule.kind);
      list.forEach((phrase) => { if (have.indexOf(phrase) < 0) have.push(phrase); });
    });
    return Array.from(byKind, ([kind, phrases]) => ({ kind, phrases }));
  }

  const api = {
    triggerWordGroups,
    detectKind,
    looksLikeUrl,
    looksLikeCsv,
    looksLikeTerminal,
    looksLikeNumberList,
    parseYouTubeRef,
    looksLikeYouTubeId,
    looksLikeCad2dTrigger,
    cad2dProfileTrigger,
    looksLikeSchematicTrigger,
    looksLikeCaptureTrigger,
    looksLikeSignalTrigger,
    looksLikeDcPowerTrigger,
    looksLikeChartsTrigger,
    looksLikeDecisionMatrixTrigger,
    looksLikeThoughtGraphTrigger,
    looksLikeCausalLoopTrigger,
    looksLikeScopeTrigger,
    looksLikeGoniometerTrigger,
    looksLikeWizardTrigger,
    looksLikeEfxTrigger,
    looksLikeVantrelPerfectTrigger,
    extractPasteHref,
    itemTypeForDuzurIzuKind,
    isNumberToken,
    SINGLE_LETTER,
    ITEM_TYPES,
  };

  C.textTransformDetect = api;
  C.itemTypeForDuzurIzuKind = itemTypeForDuzurIzuKind;

  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
