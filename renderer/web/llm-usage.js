/*
 * The AI usage ledger: C.llmUsage, the arithmetic of what model replies cost. Token counts
 * come from a reply's reported usage or are estimated from characters (four to a token);
 * prices are estimates in US dollars per million tokens from a built-in table that the user
 * may override (`usageRates` in llm-settings.json). A ledger sums buckets {usd, inTok, outTok}
 * by provider and in all since a local date; the chat panels keep two (the cumulative one in
 * the settings file, the session one in memory), record each reply with recordTurn and show
 * the figures with the format helpers and usageBlockLines.
 *
 * Also the pure rules of the two panels' links and of the workspace folder: the hop limit
 * (clampLinkMaxHops), the hop decision (shouldForwardLink), the stop marker and error replies,
 * fenced command blocks (takeFencedBlocks, actionLines, parseFilesBlock) and a command's path
 * confined to the folder (confineSandboxPath).
 *
 * Pure: no network, no keys, no DOM. Numbers read from a file go through normalizeLedger, so
 * a damaged ledger never puts NaN or a negative amount into a sum. Exported under node.
 */
(function (C) {
  'use strict';

  const DEFAULT_BUDGET = 200;
  const rate = (input, output) => Object.freeze({ in: input, out: output });
  const DEFAULT_RATES = Object.freeze({
    'gpt-4o-mini': rate(0.15, 0.60),
    'gpt-4o': rate(2.50, 10.00),
    'gpt-4.1': rate(2.00, 8.00),
    'gpt-4.1-mini': rate(0.40, 1.60),
    'gemini-2.5-flash': rate(0.30, 2.50),
    'gemini-2.5-flash-image': rate(0.30, 2.50),
    'gemini-2.0-flash': rate(0.10, 0.40),
    'claude-sonnet-5': rate(3.00, 15.00),
    'claude-sonnet-4': rate(3.00, 15.00),
    'claude-opus-4': rate(15.00, 75.00),
    'claude-opus-4-1': rate(15.00, 75.00),
    'claude-haiku-4': rate(0.80, 4.00),
  });
  const FAMILY_RATES = Object.freeze({
    openai: rate(0.15, 0.60),
    gemini: rate(0.30, 2.50),
    anthropic: rate(3.00, 15.00),
    local: rate(0, 0),
    lmstudio: rate(0, 0),
  });
  // Dated and variant model names take the rate of their family's model, tested in this order.
  const PREFIX_RATES = [
    ['gpt-4o-mini', 'gpt-4o-mini'], ['gpt-4o', 'gpt-4o'], ['gemini-2.5-flash', 'gemini-2.5-flash'],
    ['claude-opus', 'claude-opus-4'], ['claude-sonnet', 'claude-sonnet-5'], ['claude-haiku', 'claude-haiku-4'],
  ];
  const BLOCK_PROVIDERS = ['openai', 'gemini', 'anthropic', 'local', 'lmstudio'];
  const PAGE_START = '[Included page data]';
  const PAGE_END = '[End of page data]';
  const LORE_START = '[Lore]';

  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  // A non-negative finite number; anything else is 0.
  const amount = (v) => {
    const n = Number(v);
    return typeof v !== 'boolean' && v !== null && Number.isFinite(n) && n > 0 ? n : 0;
  };

  function estimateTokens(v) {
    const n = typeof v === 'string' ? v.length : v;
    if (typeof n !== 'number' || !Number.isFinite(n) || n < 0) return 0;
    return Math.ceil(n / 4);
  }

  function todayISO(date) {
    const d = date instanceof Date ? date : new Date();
    const two = (n) => String(n).padStart(2, '0');
    return `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
  }

  const emptyBucket = () => ({ usd: 0, inTok: 0, outTok: 0 });
  const bucketOf = (raw) => ({ usd: amount(raw && raw.usd), inTok: amount(raw && raw.inTok), outTok: amount(raw && raw.outTok) });

  function emptyLedger(date) {
    return { since: typeof date === 'string' && date !== '' ? date : todayISO(), byProvider: {}, all: emptyBucket() };
  }

  const resetCumulative = (date) => emptyLedger(date);

  // A ledger read from a file: missing parts made, every number non-negative and finite.
  function normalizeLedger(raw) {
    if (!isObj(raw)) return emptyLedger();
    const ledger = emptyLedger(typeof raw.since === 'string' && raw.since !== '' ? raw.since : undefined);
    if (isObj(raw.byProvider)) {
      Object.keys(raw.byProvider).forEach((id) => {
        if (id !== '' && isObj(raw.byProvider[id])) ledger.byProvider[id] = bucketOf(raw.byProvider[id]);
      });
    }
    ledger.all = bucketOf(raw.all);
    return ledger;
  }

  function addTo(bucket, rec) {
    bucket.usd = amount(bucket.usd) + amount(rec.usd);
    bucket.inTok = amount(bucket.inTok) + amount(rec.tokensIn);
    bucket.outTok = amount(bucket.outTok) + amount(rec.tokensOut);
  }

  function addUsage(ledger, record) {
    const l = isObj(ledger) ? ledger : emptyLedger();
    const rec = isObj(record) ? record : {};
    if (typeof l.since !== 'string' || l.since === '') l.since = todayISO();
    if (!isObj(l.byProvider)) l.byProvider = {};
    if (!isObj(l.all)) l.all = emptyBucket();
    const id = typeof rec.provider === 'string' && rec.provider !== '' ? rec.provider.toLowerCase() : 'local';
    if (!isObj(l.byProvider[id])) l.byProvider[id] = emptyBucket();
    addTo(l.all, rec);
    addTo(l.byProvider[id], rec);
    return l;
  }

  // ---------------------------------------------------------------------------------------
  // The context split

  function contentText(m) {
    if (!m) return '';
    if (typeof m.content === 'string') return m.content;
    if (Array.isArray(m.content)) return m.content.map((p) => (p && typeof p.text === 'string' ? p.text : '')).join('');
    return '';
  }

  // Characters of the stretches from `start` to the end of `end` (or to the end of the text).
  function stretches(text, start, end, endIsMarker) {
    let total = 0;
    let from = 0;
    for (;;) {
      const at = text.indexOf(start, from);
      if (at < 0) return total;
      const stop = text.indexOf(end, at + start.length);
      const until = stop < 0 ? text.length : stop + (endIsMarker ? end.length : 0);
      total += until - at;
      from = Math.max(until, at + start.length);
    }
  }

  const pageChars = (t) => stretches(t, PAGE_START, PAGE_END, true);
  const loreChars = (t) => stretches(t, LORE_START, '\n\n', false);

  function splitContext(messages, thisTurn) {
    const list = Array.isArray(messages) ? messages : [];
    const turn = typeof thisTurn === 'string' ? thisTurn : '';
    let lastUser = -1;
    list.forEach((m, i) => { if (m && m.role === 'user') lastUser = i; });
    const split = { system: 0, history: 0, pageInclude: 0, lore: 0, thisTurn: turn.length, totalInput: 0 };
    list.forEach((m, i) => {
      if (!m) return;
      const text = contentText(m);
      if (m.role === 'system') {
        split.system += text.length;
        return;
      }
      if (i === lastUser && text === turn) return;
      split.history += text.length;
      split.pageInclude += pageChars(text);
      split.lore += loreChars(text);
    });
    split.pageInclude += pageChars(turn);
    split.lore += loreChars(turn);
    split.totalInput = split.system + split.history + split.thisTurn;
    return split;
  }

  // ---------------------------------------------------------------------------------------
  // Reported usage

  const usage = (input, output) => ({ inputTokens: amount(input), outputTokens: amount(output) });

  function parseUsage(provider, reply) {
    let d = reply;
    if (typeof d === 'string') {
      try {
        d = JSON.parse(d);
      } catch (err) {
        return null;
      }
    }
    if (!isObj(d)) return null;
    const u = d.usage;
    if (isObj(u) && has(u, 'prompt_tokens') && has(u, 'completion_tokens')) return usage(u.prompt_tokens, u.completion_tokens);
    if (isObj(u) && has(u, 'input_tokens') && has(u, 'output_tokens')) return usage(u.input_tokens, u.output_tokens);
    const m = d.usageMetadata;
    if (isObj(m) && has(m, 'promptTokenCount') && (has(m, 'candidatesTokenCount') || has(m, 'totalTokenCount'))) {
      return usage(m.promptTokenCount, has(m, 'candidatesTokenCount') ? m.candidatesTokenCount : m.totalTokenCount);
    }
    if (has(d, 'prompt_eval_count') && has(d, 'eval_count')) return usage(d.prompt_eval_count, d.eval_count);
    if (d.type === 'message_delta' && isObj(u)) return usage(u.input_tokens, u.output_tokens);
    if (isObj(d.message) && isObj(d.message.usage)) return usage(d.message.usage.input_tokens, d.message.usage.output_tokens);
    return null;
  }

  function parseStreamUsage(provider, line) {
    if (typeof line !== 'string') return null;
    let text = line.trim();
    if (text.startsWith('data:')) text = text.slice(5).trim();
    if (text === '' || text === '[DONE]') return null;
    return parseUsage(provider, text);
  }

  // ---------------------------------------------------------------------------------------
  // Rates and prices

  function overrideRate(v) {
    if (!isObj(v)) return null;
    return { in: amount(has(v, 'in') ? v.in : v.input), out: amount(has(v, 'out') ? v.out : v.output) };
  }

  function familyRate(provider) {
    const id = typeof provider === 'string' ? provider.toLowerCase() : '';
    return Object.assign({}, FAMILY_RATES[id] || FAMILY_RATES.local);
  }

  function lookupRate(provider, model, overrides) {
    const o = isObj(overrides) ? overrides : {};
    const name = typeof model === 'string' ? model : '';
    const lower = name.toLowerCase();
    for (const key of [name, lower]) {
      if (key !== '' && has(o, key)) return overrideRate(o[key]) || familyRate(provider);
    }
    for (const key of [name, lower]) {
      if (key !== '' && has(DEFAULT_RATES, key)) return Object.assign({}, DEFAULT_RATES[key]);
    }
    for (const [prefix, model2] of PREFIX_RATES) {
      if (lower.startsWith(prefix)) return Object.assign({}, DEFAULT_RATES[model2]);
    }
    const pid = typeof provider === 'string' ? provider : '';
    if (pid !== '' && has(o, pid)) return overrideRate(o[pid]) || familyRate(provider);
    return familyRate(provider);
  }

  function priceUsd(provider, model, inputTokens, outputTokens, overrides) {
    const r = lookupRate(provider, model, overrides);
    return (amount(inputTokens) / 1e6) * r.in + (amount(outputTokens) / 1e6) * r.out;
  }

  function hoursToEmpty(budget, sessionUsd, sessionMs) {
    const b = Number(budget);
    if (!Number.isFinite(b) || b <= 0) return null;
    const spent = amount(sessionUsd);
    if (b - spent <= 0) return 0;
    const ms = amount(sessionMs);
    if (ms < 1000 || spent <= 0) return null;
    return (b - spent) / (spent / (ms / 3600000));
  }

  // ---------------------------------------------------------------------------------------
  // Texts

  function formatUsd(v) {
    const n = amount(v);
    if (n >= 1) return `$${n.toFixed(2)}`;
    return `$${n.toFixed(3).replace(/0+$/, '').replace(/\.$/, '')}`;
  }

  function formatTok(v) {
    const n = amount(v);
    if (n >= 10000) return `${(n / 1000).toFixed(1).replace(/\.0$/, '')}k`;
    if (n >= 1000) return `${(n / 1000).toFixed(1)}k`;
    return String(Math.round(n));
  }

  function formatHours(h) {
    if (h === null || h === undefined || !Number.isFinite(h)) return '—';
    return h < 10 ? `${h.toFixed(1)}h` : `${Math.round(h)}h`;
  }

  function formatUsageFooter(split, record) {
    const s = isObj(split) ? split : {};
    const r = isObj(record) ? record : {};
    return `ctx ${formatTok(estimateTokens(amount(s.history)))} hist + ${formatTok(estimateTokens(amount(s.pageInclude)))} page`
      + ` · ~${formatTok(r.tokensIn)} in / ${formatTok(r.tokensOut)} out · ${formatUsd(r.usd)} (${r.source === 'api' ? 'api' : 'est'})`;
  }

  // ---------------------------------------------------------------------------------------
  // Recording a turn

  // The turn record of one reply: reported counts where the reply gave them, else estimates.
  function turnRecord({ provider, model, split, usage: reported, replyText, replyChars, overrides } = {}) {
    const s = isObj(split) ? split : splitContext([], '');
    const charsOut = typeof replyText === 'string' ? replyText.length : amount(replyChars);
    const charsIn = amount(s.totalInput);
    const reportedIn = isObj(reported) ? amount(reported.inputTokens) : 0;
    const reportedOut = isObj(reported) ? amount(reported.outputTokens) : 0;
    const tokensIn = reportedIn > 0 ? reportedIn : estimateTokens(charsIn);
    const tokensOut = reportedOut > 0 ? reportedOut : estimateTokens(charsOut);
    return {
      provider: typeof provider === 'string' && provider !== '' ? provider : 'local',
      model: typeof model === 'string' ? model : '',
      charsIn, charsOut, tokensIn, tokensOut,
      usd: priceUsd(provider, model, tokensIn, tokensOut, overrides),
      source: reportedIn > 0 ? 'api' : 'est',
      split: Object.assign({}, s),
    };
  }

  // Adds a turn to the session and the cumulative ledgers and remembers it as the last turn.
  function recordTurn(ledgers, record) {
    const l = isObj(ledgers) ? ledgers : {};
    l.session = addUsage(isObj(l.session) ? l.session : emptyLedger(), record);
    l.cumulative = addUsage(isObj(l.cumulative) ? l.cumulative : emptyLedger(), record);
    l.last = record;
    return l;
  }

  // The usage block of the settings: one line per provider and one for all (cumulative money
  // and share of the budget, hours left at this session's pace), then the date and budget.
  function usageBlockLines({ cumulative, session, sessionMs, budget } = {}) {
    const cum = normalizeLedger(cumulative);
    const sess = normalizeLedger(session);
    const b = Number.isFinite(Number(budget)) && budget !== null && budget !== '' ? Number(budget) : DEFAULT_BUDGET;
    const line = (id, spent, paced) => {
      const pct = b > 0 ? ((spent.usd / b) * 100).toFixed(1) : '0.0';
      return [id, formatUsd(spent.usd), `${pct}%`, formatHours(hoursToEmpty(b, paced.usd, sessionMs))].join('  ');
    };
    const lines = BLOCK_PROVIDERS.map((id) => line(id, cum.byProvider[id] || emptyBucket(), sess.byProvider[id] || emptyBucket()));
    lines.push(line('all', cum.all, sess.all));
    lines.push(`since ${cum.since}  budget $${b}`);
    return lines;
  }

  // ---------------------------------------------------------------------------------------
  // Panel links and the workspace folder: the pure rules the chat panels follow.

  const TEXT_CAP = 262144;
  const LIST_MAX = 200;
  const FILE_INSTRUCTIONS = [
    'A workspace folder is attached. You may list, read, write, or mkdir UTF-8 files inside it. ' +
      'Put the commands in a ```files block at the end of your reply.',
    'Each line is one JSON object:',
    '  {"action":"list_dir","path":"."}',
    '  {"action":"read_file","path":"notes/plan.md"}',
    '  {"action":"write_file","path":"notes/plan.md","text":"<the whole text>"}',
    '  {"action":"mkdir","path":"notes"}',
    'Paths are relative to the workspace. No absolute paths, no .., no delete, no execute. ' +
      'Text only, about 256 KB per read or write.',
  ].join('\n');

  // A number, or text read as a whole number; not finite gives 8; else rounded, 1 to 64.
  function clampLinkMaxHops(v) {
    let n = v;
    if (typeof v === 'string') n = /^\s*[+-]?\d+\s*$/.test(v) ? parseInt(v, 10) : NaN;
    if (typeof n !== 'number' || !Number.isFinite(n)) return 8;
    return Math.min(64, Math.max(1, Math.round(n)));
  }

  const hasLinkStop = (text) => /\[link stop\]/i.test(String(text === undefined || text === null ? '' : text));
  function isReplyError(text) {
    const t = String(text === undefined || text === null ? '' : text).trim();
    return t.startsWith('[Error') || t.startsWith('[HTTP');
  }

  // Whether a finished reply goes on to the other panel: "forward" or the first reason not to,
  // in this order: off, stop, missing, streaming, image, empty, marker, cap.
  function shouldForwardLink({ on, stopRequested, other, text, hops, max } = {}) {
    if (!on) return 'off';
    if (stopRequested) return 'stop';
    if (!other || !other.exists || !other.visible) return 'missing';
    if (other.streaming) return 'streaming';
    if (other.mode === 'image') return 'image';
    const t = String(text === undefined || text === null ? '' : text);
    if (t.trim() === '' || isReplyError(t)) return 'empty';
    if (hasLinkStop(t)) return 'marker';
    if ((Number(hops) || 0) >= clampLinkMaxHops(max)) return 'cap';
    return 'forward';
  }

  // Every fenced block opened by three backquotes and `word` (any case) and a line break, up
  // to the next three backquotes: their bodies, and the text with them removed and trimmed
  // (the whole text when nothing else is left).
  function takeFencedBlocks(text, word) {
    const source = String(text === undefined || text === null ? '' : text);
    const re = new RegExp('```' + word + '[ \\t]*\\r?\\n([\\s\\S]*?)```', 'gi');
    const bodies = [];
    const rest = source.replace(re, (m, body) => { bodies.push(body); return ''; }).trim();
    return { bodies, shown: bodies.length && rest === '' ? source : (bodies.length ? rest : source) };
  }

  // JSON objects with an `action`, one per trimmed non-empty line of the bodies; `bad` gets
  // each line that is not JSON.
  function actionLines(bodies, bad) {
    const out = [];
    bodies.forEach((body) => body.trim().split('\n').forEach((raw) => {
      const line = raw.trim();
      if (!line) return;
      let v;
      try { v = JSON.parse(line); } catch (err) {
        if (bad) bad(line);
        return;
      }
      if (isObj(v) && has(v, 'action')) out.push(v);
    }));
    return out;
  }

  // A reply's workspace-folder commands and the reply without their blocks.
  function parseFilesBlock(text) {
    const { bodies, shown } = takeFencedBlocks(text, 'files');
    return { commands: actionLines(bodies), shown };
  }

  // A command's path inside the folder: {abs, rel} or {error}: "no sandbox", "absolute path",
  // "parent path" or "outside sandbox".
  function confineSandboxPath(folder, relPath, separator) {
    const root = String(folder === undefined || folder === null ? '' : folder);
    if (root.trim() === '') return { error: 'no sandbox' };
    const base = root.replace(/[\\/]+$/, '') || root.slice(0, 1);
    const rel = String(relPath === undefined || relPath === null ? '' : relPath);
    if (rel === '' || rel === '.') return { abs: base, rel: '.' };
    if (rel.includes('://') || /^[\\/]/.test(rel) || /^[a-zA-Z]:/.test(rel)) return { error: 'absolute path' };
    const parts = rel.split(/[\\/]/).filter((p) => p !== '' && p !== '.');
    if (parts.includes('..')) return { error: 'parent path' };
    if (!parts.length) return { abs: base, rel: '.' };
    const sep = separator || (root.includes('\\') ? '\\' : '/');
    const abs = (base.endsWith(sep) ? base : base + sep) + parts.join(sep);
    const norm = (p) => p.replace(/\\/g, '/').toLowerCase();
    const b = norm(base).replace(/\/+$/, '');
    const a = norm(abs);
    if (a !== b && !a.startsWith(`${b}/`)) return { error: 'outside sandbox' };
    return { abs, rel: parts.join('/') };
  }

  const api = {
    DEFAULT_RATES, DEFAULT_BUDGET, FAMILY_RATES,
    estimateTokens, todayISO, emptyLedger, normalizeLedger, addUsage, resetCumulative,
    splitContext, parseUsage, parseStreamUsage, lookupRate, priceUsd, hoursToEmpty,
    formatUsd, formatTok, formatHours, formatUsageFooter, turnRecord, recordTurn, usageBlockLines,
    TEXT_CAP, LIST_MAX, FILE_INSTRUCTIONS, clampLinkMaxHops, hasLinkStop, isReplyError, shouldForwardLink,
    takeFencedBlocks, actionLines, parseFilesBlock, confineSandboxPath,
  };
  C.llmUsage = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? (window.Vantrel = window.Vantrel || {}) : {});
