/*
 * Lore for the writer and coder tools: C.llmWriter (lore half). Lore boxes are text boxes or
 * snippets marked `lore`, each with trigger keys; matchLore picks the ones whose keys occur in
 * a passage (and, over up to three more passes, in the lore already picked), orders them, cuts
 * them to a character budget and advances the page's sticky and cooldown counters;
 * formatLoreBlock turns the pick into the "[Lore]" text sent before or after the passage.
 * parseWorldInfoJson and buildWorldInfoJson read and write world-info files (lorebooks).
 *
 * The writer half gathers the selected passages (text boxes and snippets, in selection order,
 * cut at a character cap), builds the Continue / "3 alts" / Critique requests with the lore
 * around them, lists the boxes of a beat chain in reading order, turns a reply into box markup
 * for appending, and lays out the outline graph that a graph spawn creates.
 *
 * Pure: no DOM beyond reading an item's text, no network. Runs in the page (window.Vantrel),
 * in lore-worker.js (self.Vantrel) and under node (exported). Keys come from pages that arrive
 * by bundles, sync and peers: a plain key is escaped before it becomes an expression, and
 * callers that may meet an expression key go through matchLoreGuarded, which runs the match
 * in lore-worker.js with a time limit (page only: it uses Worker and C.showToast).
 */
(function (C) {
  'use strict';

  const LORE_INJECT_CAP = 12000;
  const LORE_RECURSION_MAX = 3;
  const WI_IMPORT_CAP = 80;

  const SLASH_EXPR = /^\/([\s\S]*)\/([gimsuy]*)$/;
  const WORD_CHAR = /[\p{L}\p{N}\p{M}_]/u;
  const SPACE = /\s/;

  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);

  // ---------------------------------------------------------------------------------------
  // Key matching

  // Compiled expressions by source and flags; bounded, since keys come from pages.
  const exprCache = new Map();
  const EXPR_CACHE_MAX = 512;

  function compile(body, flags) {
    const id = `${flags}/${body}`;
    if (exprCache.has(id)) return exprCache.get(id);
    let re = null;
    try {
      re = new RegExp(body, flags);
    } catch (err) {
      re = null; // an invalid expression never matches
    }
    if (exprCache.size >= EXPR_CACHE_MAX) exprCache.clear();
    exprCache.set(id, re);
    return re;
  }

  // The expression a key stands for, or null when it is a plain key; false when it can never
  // match (an empty body or an invalid expression).
  function keyExpression(key, regexFlag) {
    const m = SLASH_EXPR.exec(key);
    if (m) {
      if (m[1] === '') return false;
      return compile(m[1], m[2].replace(/g/g, '')) || false;
    }
    if (regexFlag) return compile(key, 'i') || false;
    return null;
  }

  // The last text lowered, kept because a match asks the same text for many keys.
  let lowered = { text: null, lower: '' };
  function lowerOf(text) {
    if (lowered.text !== text) lowered = { text, lower: text.toLowerCase() };
    return lowered.lower;
  }

  function wordCharBefore(s, i) {
    if (i <= 0) return false;
    let start = i - 1;
    const c = s.charCodeAt(start);
    if (c >= 0xdc00 && c <= 0xdfff && start > 0) start -= 1;
    return WORD_CHAR.test(String.fromCodePoint(s.codePointAt(start)));
  }

  function wordCharAt(s, i) {
    if (i >= s.length) return false;
    return WORD_CHAR.test(String.fromCodePoint(s.codePointAt(i)));
  }

  // A plain key in a lowered text: a key with white space as a substring, a single word only
  // between letter and digit boundaries (any script: "Zoë" is one word).
  function plainKeyIn(lowerKey, lowerText, whole) {
    if (!whole) return lowerText.includes(lowerKey);
    let from = 0;
    for (;;) {
      const at = lowerText.indexOf(lowerKey, from);
      if (at < 0) return false;
      if (!wordCharBefore(lowerText, at) && !wordCharAt(lowerText, at + lowerKey.length)) return true;
      from = at + 1;
    }
  }

  function keyMatchesHaystack(key, text, regexFlag) {
    if (typeof key !== 'string' || typeof text !== 'string') return false;
    if (key.trim() === '' || text === '') return false;
    const re = keyExpression(key, regexFlag);
    if (re === false) return false;
    if (re) {
      re.lastIndex = 0;
      return re.test(text);
    }
    return plainKeyIn(key.toLowerCase(), lowerOf(text), !SPACE.test(key));
  }

  // ---------------------------------------------------------------------------------------
  // Readers of an item's lore fields

  function splitKeys(text) {
    if (typeof text !== 'string') return [];
    return text.split(',').map((k) => k.trim()).filter((k) => k !== '');
  }

  // The text of a lore box: a text box's element, a snippet's text or its display element.
  function loreTextOf(item) {
    if (!item) return '';
    const el = item.textEl;
    if (el) return String((typeof el.innerText === 'string' && el.innerText) || el.textContent || '');
    if (typeof item.text === 'string') return item.text;
    if (item.el && typeof item.el.querySelector === 'function') {
      const shown = item.el.querySelector('.snippet-text, .text-snippet-content');
      if (shown) return String(shown.textContent || '');
    }
    return '';
  }

  function parseLoreKeys(item) {
    if (!item) return [];
    if (typeof item.loreKeys === 'string' && item.loreKeys.trim() !== '') return splitKeys(item.loreKeys);
    if (typeof item.title === 'string' && item.title.trim() !== '') return splitKeys(item.title);
    const first = loreTextOf(item).split('\n', 1)[0];
    const m = /^\s*keys:(.*)$/i.exec(first || '');
    return m ? splitKeys(m[1]) : [];
  }

  const parseSecondaryKeys = (item) => splitKeys(item && item.loreKeysSecondary);

  const loreOrderOf = (item) => (item && finite(item.loreOrder) ? item.loreOrder : 100);

  function loreProbabilityOf(item) {
    const v = item ? item.loreProbability : undefined;
    if (v === null || v === undefined || v === '' || !finite(Number(v))) return 100;
    return Math.min(100, Math.max(0, Number(v)));
  }

  function wholeAtLeast0(v) {
    const n = Number(v);
    if (v === null || v === '' || !finite(n)) return 0;
    return Math.max(0, Math.floor(n));
  }

  const loreStickyOf = (item) => wholeAtLeast0(item && item.loreSticky);
  const loreCooldownOf = (item) => wholeAtLeast0(item && item.loreCooldown);
  const lorePositionOf = (item) => (item && item.lorePosition === 'after' ? 'after' : 'before');

  const isLoreBox = (item) => Boolean(item && item.lore === true && (item.type === 'text' || item.type === 'snippet'));

  // Whether any lore box of the page uses an expression key (the guard runs those off the
  // page's thread).
  function usesExpressions(items) {
    return (Array.isArray(items) ? items : []).some((it) => isLoreBox(it) && (it.loreRegex
      || parseLoreKeys(it).concat(parseSecondaryKeys(it)).some((k) => SLASH_EXPR.test(k))));
  }

  // ---------------------------------------------------------------------------------------
  // Matching

  // The texts a pass may match: the passage and, after it, the injected texts that feed
  // recursion, gathered into one lowered batch per pass. Plain keys are asked of each once per
  // call (no plain key holds a line break, so none can span the break between two texts);
  // expressions are asked of the joined feed.
  function makeFeed(passage) {
    const texts = [passage];
    const lowered = [passage.toLowerCase()];
    let pending = [];
    const plainMemo = new Map(); // lowered key + kind -> results by batch
    const exprMemo = new Map();
    let joined = passage;
    let joinedFor = 1;

    function flush() {
      if (!pending.length) return;
      const batch = pending.join('\n');
      pending = [];
      texts.push(batch);
      lowered.push(batch.toLowerCase());
    }

    function joinedUpTo(n) {
      if (n === 1) return passage;
      if (joinedFor !== n) {
        joined = texts.slice(0, n).join('\n');
        joinedFor = n;
      }
      return joined;
    }

    function keyFound(key, regexFlag, passageOnly) {
      if (typeof key !== 'string' || key.trim() === '') return false;
      flush();
      const n = passageOnly ? 1 : texts.length;
      const re = keyExpression(key, regexFlag);
      if (re === false) return false;
      if (re || key.includes('\n')) {
        const id = `${n}\u0000${regexFlag ? 1 : 0}\u0000${key}`;
        if (!exprMemo.has(id)) exprMemo.set(id, keyMatchesHaystack(key, joinedUpTo(n), regexFlag));
        return exprMemo.get(id);
      }
      const whole = !SPACE.test(key);
      const id = `${whole ? 'w' : 's'}${key}`;
      let seen = plainMemo.get(id);
      if (!seen) {
        seen = [];
        plainMemo.set(id, seen);
      }
      let lowerKey = null;
      for (let i = 0; i < n; i += 1) {
        if (seen[i] === undefined) {
          if (lowerKey === null) lowerKey = key.toLowerCase();
          seen[i] = lowered[i] !== '' && plainKeyIn(lowerKey, lowered[i], whole);
        }
        if (seen[i]) return true;
      }
      return false;
    }

    return {
      add(text) { pending.push(text); },
      keyFound,
    };
  }

  function entryMatches(entry, pass, feed, passageOnly) {
    const item = entry.item;
    if (pass === 0 && item.loreDelayRecursion) return false;
    if (item.loreAlways) return true;
    if (!entry.keys.length) return false;
    const regex = Boolean(item.loreRegex);
    if (!entry.keys.some((k) => feed.keyFound(k, regex, passageOnly))) return false;
    if (entry.secondary.length && !entry.secondary.some((k) => feed.keyFound(k, regex, passageOnly))) return false;
    return true;
  }

  function idOf(x) {
    return x && x.id !== undefined && x.id !== null ? String(x.id) : null;
  }

  function partTextOf(p) {
    if (p && !p.textEl && typeof p.text === 'string') return p.text;
    return loreTextOf(p);
  }

  function scanEntry(scan, id) {
    if (!scan || !isObj(scan.byId) || id === null) return null;
    const e = scan.byId[id];
    return isObj(e) ? e : null;
  }

  // Counts the scan one turn on for the page's lore boxes; `injected` holds this turn's ids.
  function advanceScan(scan, items, injected) {
    if (!isObj(scan)) return scan;
    if (!isObj(scan.byId)) scan.byId = {};
    const turn = Math.floor(Number(scan.turn));
    scan.turn = (finite(turn) && turn > 0 ? turn : 0) + 1;
    const next = {};
    items.forEach((item) => {
      const id = idOf(item);
      if (!isLoreBox(item) || id === null) return;
      const before = scanEntry(scan, id) || {};
      const cooling = Number(before.cooldownLeft) > 0;
      let e;
      if (cooling) {
        e = { stickyLeft: 0, cooldownLeft: Math.floor(Number(before.cooldownLeft)) - 1, held: false };
      } else if (injected.has(id)) {
        const left = Number(before.stickyLeft) > 0 ? Math.floor(Number(before.stickyLeft)) - 1 : loreStickyOf(item);
        e = { stickyLeft: left, cooldownLeft: 0, held: true };
      } else {
        e = { stickyLeft: 0, cooldownLeft: before.held ? loreCooldownOf(item) : 0, held: false };
      }
      if (e.stickyLeft > 0 || e.cooldownLeft > 0 || e.held) {
        const kept = {};
        if (e.stickyLeft > 0) kept.stickyLeft = e.stickyLeft;
        if (e.cooldownLeft > 0) kept.cooldownLeft = e.cooldownLeft;
        if (e.held) kept.held = true;
        next[id] = kept;
      }
    });
    scan.byId = next;
    return scan;
  }

  function matchLore(pageItems, gathered, options) {
    const opts = isObj(options) ? options : {};
    const cap = finite(opts.cap) && opts.cap >= 0 ? opts.cap : LORE_INJECT_CAP;
    const random = typeof opts.random === 'function' ? opts.random : Math.random;
    const scan = isObj(opts.scan) ? opts.scan : null;
    const items = Array.isArray(pageItems) ? pageItems : [];
    const parts = Array.isArray(gathered) ? gathered : (gathered ? [gathered] : []);

    const gatheredIds = new Set(parts.map(idOf).filter((id) => id !== null));
    const passage = parts.map(partTextOf).join('\n\n');
    const feed = makeFeed(passage);

    const entries = [];
    items.forEach((item, index) => {
      if (!isLoreBox(item) || parts.includes(item)) return;
      const id = idOf(item);
      if (id !== null && gatheredIds.has(id)) return;
      entries.push({ item, index, id, keys: parseLoreKeys(item), secondary: parseSecondaryKeys(item) });
    });

    const result = { parts: [], truncated: false, empty: true, used: 0, cap };
    const taken = new Set();
    const rolls = new Map();
    let left = cap;
    let stop = false;

    for (let pass = 0; pass <= LORE_RECURSION_MAX && !stop; pass += 1) {
      const hits = [];
      entries.forEach((entry) => {
        if (taken.has(entry)) return;
        const counters = scanEntry(scan, entry.id);
        if (counters && Number(counters.cooldownLeft) > 0) return;
        let take = Boolean(counters && Number(counters.stickyLeft) > 0);
        if (!take) {
          const passageOnly = pass === 0 || Boolean(entry.item.loreExcludeRecursion);
          if (!entryMatches(entry, pass, feed, passageOnly)) return;
          const chance = loreProbabilityOf(entry.item);
          if (chance < 100) {
            if (!rolls.has(entry)) rolls.set(entry, !(chance <= 0 || random() * 100 >= chance));
            if (!rolls.get(entry)) return;
          }
          take = true;
        }
        const text = loreTextOf(entry.item);
        if (text === '') return;
        hits.push({ entry, text });
      });
      if (!hits.length) break;
      hits.sort((a, b) => (loreOrderOf(a.entry.item) - loreOrderOf(b.entry.item)) || (a.entry.index - b.entry.index));
      let added = 0;
      for (const hit of hits) {
        if (left <= 0) {
          result.truncated = true;
          stop = true;
          break;
        }
        let text = hit.text;
        if (text.length > left) {
          text = text.slice(0, left);
          result.truncated = true;
          stop = true;
        }
        taken.add(hit.entry);
        const item = hit.entry.item;
        result.parts.push({
          id: item.id, type: item.type, title: typeof item.title === 'string' ? item.title : '',
          keys: hit.entry.keys.slice(), text, position: lorePositionOf(item),
        });
        left -= text.length;
        result.used += text.length;
        added += 1;
        if (!item.lorePreventRecursion) feed.add(text);
        if (stop) break;
      }
      if (!added || left <= 0) break;
    }

    result.empty = result.parts.length === 0;
    if (scan) {
      advanceScan(scan, items, new Set(result.parts.map(idOf).filter((id) => id !== null)));
      result.scan = scan;
    }
    return result;
  }

  // ---------------------------------------------------------------------------------------
  // Lore blocks

  function formatLoreBlock(result, position) {
    if (!isObj(result) || !Array.isArray(result.parts)) return '';
    const all = position !== 'before' && position !== 'after';
    const parts = result.parts.filter((p) => all || (p.position === 'after' ? 'after' : 'before') === position);
    if (!parts.length) return '';
    const blocks = ['[Lore]'].concat(parts.map((p) => {
      const title = typeof p.title === 'string' && p.title !== '' ? p.title : `[${p.type} id="${p.id}"]`;
      return `${title}\n${p.text}`;
    }));
    const hasAfter = result.parts.some((p) => p.position === 'after');
    if (result.truncated && (position !== 'before' || !hasAfter)) {
      const cap = finite(result.cap) ? result.cap : LORE_INJECT_CAP;
      blocks.push(`[Truncated: lore exceeded the ${cap} character safety cap.]`);
    }
    return blocks.join('\n\n');
  }

  // ---------------------------------------------------------------------------------------
  // World info

  function keyList(v) {
    if (Array.isArray(v)) return v.map((k) => (typeof k === 'string' ? k.trim() : (finite(k) ? String(k) : ''))).filter((k) => k !== '');
    if (typeof v === 'string') return v.trim() === '' ? [] : [v.trim()];
    return [];
  }

  const pick = (o, a, b) => (o[a] !== undefined ? o[a] : o[b]);

  function entriesOf(doc) {
    if (Array.isArray(doc.entries)) return doc.entries;
    if (isObj(doc.entries)) return Object.keys(doc.entries).map((k) => doc.entries[k]);
    return null;
  }

  function parseWorldInfoJson(input) {
    let doc = input;
    if (typeof input === 'string') {
      try {
        doc = JSON.parse(input);
      } catch (err) {
        return { ok: false, error: 'Not valid JSON' };
      }
    }
    if (!isObj(doc)) return { ok: false, error: 'Not a world-info file' };
    if (finite(doc.vedavedGraphVersion)) return { ok: false, error: 'A node graph, not a world-info file' };
    const raw = entriesOf(doc);
    if (!raw) return { ok: false, error: 'Not a world-info file' };
    const content = (e) => (typeof e.content === 'string' ? e.content : '');
    const qualifies = raw.some((e) => isObj(e) && (keyList(pick(e, 'keys', 'key')).length || content(e) !== ''));
    if (!qualifies) return { ok: false, error: 'No entries with keys or content' };
    const entries = [];
    raw.forEach((e) => {
      if (!isObj(e) || e.enabled === false) return;
      const keys = keyList(pick(e, 'keys', 'key'));
      if (!keys.length && content(e) === '') return;
      const pos = e.position;
      entries.push({
        title: typeof e.comment === 'string' ? e.comment.trim() : '',
        content: content(e),
        loreKeys: keys.join(', '),
        loreKeysSecondary: keyList(pick(e, 'keysecondary', 'keysSecondary')).join(', '),
        loreAlways: e.constant === true,
        loreOrder: finite(e.insertion_order) ? e.insertion_order : 100,
        loreRegex: e.useRegex === true,
        lorePreventRecursion: e.preventRecursion === true,
        loreExcludeRecursion: e.excludeRecursion === true,
        loreDelayRecursion: pick(e, 'delayUntilRecursion', 'delayRecursion') === true,
        loreProbability: finite(e.probability) ? Math.min(100, Math.max(0, e.probability)) : 100,
        loreSticky: wholeAtLeast0(e.sticky),
        loreCooldown: wholeAtLeast0(e.cooldown),
        lorePosition: (pos === 'after_char' || pos === 'after' || pos === 1 || pos === '1') ? 'after' : 'before',
      });
    });
    if (!entries.length) return { ok: false, error: 'No enabled entries' };
    return { ok: true, entries };
  }

  function buildWorldInfoJson(pageItems, selectedItems) {
    const items = Array.isArray(pageItems) ? pageItems : [];
    const selected = (Array.isArray(selectedItems) ? selectedItems : (selectedItems ? [...selectedItems] : [])).filter(isLoreBox);
    const rank = (it) => { const i = items.indexOf(it); return i < 0 ? items.length : i; };
    const boxes = selected.length ? selected.slice().sort((a, b) => rank(a) - rank(b)) : items.filter(isLoreBox);
    const entries = [];
    boxes.forEach((item) => {
      const text = loreTextOf(item);
      const keys = parseLoreKeys(item);
      if (text === '' && !keys.length) return;
      entries.push({
        keys,
        keysecondary: parseSecondaryKeys(item),
        content: text,
        comment: typeof item.title === 'string' ? item.title : '',
        constant: Boolean(item.loreAlways),
        insertion_order: loreOrderOf(item),
        useRegex: Boolean(item.loreRegex),
        preventRecursion: Boolean(item.lorePreventRecursion),
        excludeRecursion: Boolean(item.loreExcludeRecursion),
        delayUntilRecursion: Boolean(item.loreDelayRecursion),
        probability: loreProbabilityOf(item),
        sticky: loreStickyOf(item),
        cooldown: loreCooldownOf(item),
        position: lorePositionOf(item) === 'after' ? 'after_char' : 'before_char',
      });
    });
    return { entries };
  }

  // ---------------------------------------------------------------------------------------
  // The guarded match (page only)

  const GUARD_MS = 2000;
  const WORKER_URL = 'web/lore-worker.js';
  const TOO_LONG = 'Lore matching took too long; sent without lore.';
  let guardWorker = null;
  let guardSeq = 0;
  const guardWaiting = new Map();

  const noLore = (cap) => ({ parts: [], truncated: false, empty: true, used: 0, cap });

  // A plain copy of an item that a worker can receive: what matching reads and nothing else.
  function loreDescriptor(item) {
    const d = { id: item.id, type: item.type, title: item.title, text: partTextOf(item) };
    Object.keys(item).forEach((k) => { if (/^lore/.test(k)) d[k] = item[k]; });
    return d;
  }

  function stopGuardWorker(why) {
    if (guardWorker) guardWorker.terminate();
    guardWorker = null;
    const waiting = [...guardWaiting.values()];
    guardWaiting.clear();
    waiting.forEach((w) => w.settle(null, why));
  }

  function startGuardWorker(host) {
    if (guardWorker) return guardWorker;
    guardWorker = new host.Worker(WORKER_URL);
    guardWorker.onmessage = (e) => {
      const msg = (e && e.data) || {};
      const w = guardWaiting.get(msg.id);
      if (!w) return;
      guardWaiting.delete(msg.id);
      w.settle(msg.ok ? msg.result : null, msg.ok ? '' : 'failed');
    };
    guardWorker.onerror = (e) => {
      if (e && typeof e.preventDefault === 'function') e.preventDefault();
      console.warn('Vantrel: the lore worker stopped', e && e.message);
      stopGuardWorker('failed');
    };
    return guardWorker;
  }

  // matchLore, as a promise. Pages that use expression keys are matched in a worker that is
  // ended when it does not answer within two seconds (a hostile expression cannot freeze the
  // window): then no lore goes out and the scan stays as it was.
  function matchLoreGuarded(pageItems, gathered, options) {
    const opts = isObj(options) ? options : {};
    const items = Array.isArray(pageItems) ? pageItems : [];
    const host = typeof globalThis !== 'undefined' ? globalThis : {};
    if (!usesExpressions(items) || typeof host.Worker !== 'function') {
      return Promise.resolve(matchLore(items, gathered, opts));
    }
    const cap = finite(opts.cap) && opts.cap >= 0 ? opts.cap : LORE_INJECT_CAP;
    const random = typeof opts.random === 'function' ? opts.random : Math.random;
    const lore = items.filter(isLoreBox);
    const parts = Array.isArray(gathered) ? gathered : (gathered ? [gathered] : []);
    const gatheredIds = new Set(parts.map(idOf).filter((id) => id !== null));
    const candidates = lore.filter((it) => !parts.includes(it) && !gatheredIds.has(idOf(it)));
    const msg = {
      items: candidates.map(loreDescriptor),
      gathered: parts.map((p) => ({ id: p && p.id, type: p && p.type, text: partTextOf(p) })),
      cap,
      scan: isObj(opts.scan) ? JSON.parse(JSON.stringify(opts.scan)) : null,
      rolls: candidates.filter((it) => loreProbabilityOf(it) < 100).map(() => random()),
    };
    // Boxes that were gathered still count for the scan: they are lore boxes of the page.
    const scanned = lore.map(loreDescriptor);
    return new Promise((resolve) => {
      guardSeq += 1;
      const id = guardSeq;
      let timer = null;
      const settle = (result, why) => {
        if (timer) clearTimeout(timer);
        if (!result) {
          if (why === 'slow' && C && typeof C.showToast === 'function') C.showToast(TOO_LONG, { type: 'warn' });
          resolve(noLore(cap));
          return;
        }
        if (isObj(opts.scan)) {
          // The worker counted the boxes it saw; gathered boxes are counted here as well.
          const before = JSON.parse(JSON.stringify(opts.scan));
          advanceScan(before, scanned, new Set(result.parts.map(idOf).filter((x) => x !== null)));
          opts.scan.turn = before.turn;
          opts.scan.byId = before.byId;
          result.scan = opts.scan;
        }
        resolve(result);
      };
      guardWaiting.set(id, { settle });
      try {
        startGuardWorker(host).postMessage(Object.assign({ id }, msg));
      } catch (err) {
        guardWaiting.delete(id);
        console.warn('Vantrel: the lore worker did not start', err);
        settle(null, 'failed');
        return;
      }
      timer = setTimeout(() => {
        if (!guardWaiting.has(id)) return;
        guardWaiting.delete(id);
        stopGuardWorker('slow');
        settle(null, 'slow');
      }, GUARD_MS);
    });
  }

  // ---------------------------------------------------------------------------------------
  // The writer half: gathering, actions, beats, appending, the outline graph

  const SELECTED_FULL_CAP = 48000;
  const BEAT_CAP = 8;
  const LAYOUT_BOX_CAP = 500;
  const WRITER_SYSTEM_FALLBACK = 'Continue in the same voice. Output prose. No commentary.';
  const EDITOR_SYSTEM = 'Critique pacing, continuity, and what is not working. Do not rewrite unless asked.';
  const SELECT_HINT = 'Select a text box.';
  const TURN_ON_HINT = 'Turn on Write and Writer.';
  const WRITER_ACTIONS = {
    continue: { label: 'Continue', instruction: 'Continue this passage in the same voice. Output only the next prose, no commentary, no quotes around it.' },
    alts: { label: '3 alts', instruction: 'Give three alternative versions of this passage. Same voice and facts. Label them 1/2/3. No preamble.' },
    critique: { label: 'Critique', instruction: 'Critique pacing, continuity, and what is not working. Be specific. Do not rewrite unless asked.' },
  };
  const truncationNote = (cap) => `[Truncated: selected text exceeded the ${cap} character safety cap.]`;

  function renderedText(el) {
    if (!el) return null;
    return String((typeof el.innerText === 'string' ? el.innerText : el.textContent) || '');
  }

  // What a writer reads of an item: a text box's rendered text, a snippet's shown text (its
  // stored text when nothing is shown); '' for other items.
  function itemInnerText(item) {
    if (!item) return '';
    if (item.type === 'text') {
      const shown = renderedText(item.textEl);
      return shown !== null ? shown : (typeof item.text === 'string' ? item.text : '');
    }
    if (item.type === 'snippet') {
      const el = item.el && typeof item.el.querySelector === 'function'
        ? item.el.querySelector('.snippet-text') || item.el.querySelector('.text-snippet-content') : null;
      const shown = renderedText(el);
      return shown !== null ? shown : (typeof item.text === 'string' ? item.text : '');
    }
    return '';
  }

  const listOf = (v) => (Array.isArray(v) ? v : (v && typeof v[Symbol.iterator] === 'function' ? [...v] : []));

  // The selected text boxes and snippets with text, in selection order, whole until `cap`
  // characters; the box that crosses the cap is cut there and ends the gathering.
  function gatherSelectedPassages(selection, cap) {
    const limit = finite(cap) && cap > 0 ? Math.floor(cap) : SELECTED_FULL_CAP;
    const out = { parts: [], truncated: false, empty: true, used: 0, cap: limit };
    for (const item of listOf(selection)) {
      if (!item || (item.type !== 'text' && item.type !== 'snippet')) continue;
      let text = itemInnerText(item);
      if (text === '') continue;
      const left = limit - out.used;
      if (text.length > left) {
        text = text.slice(0, left);
        out.truncated = true;
      }
      if (text !== '') {
        out.parts.push({ id: item.id === undefined || item.id === null ? '' : String(item.id), type: item.type, text });
        out.used += text.length;
      }
      if (out.truncated) break;
    }
    out.empty = out.parts.length === 0;
    return out;
  }

  function formatGathered(gathered) {
    const g = isObj(gathered) ? gathered : {};
    const parts = Array.isArray(g.parts) ? g.parts : [];
    let text = parts.map((p) => `[${p.type} id="${p.id}"]\n${p.text}`).join('\n\n');
    if (g.truncated) text += `\n\n${truncationNote(finite(g.cap) ? g.cap : SELECTED_FULL_CAP)}`;
    return text;
  }

  function selectedInnerText(gathered) {
    const parts = isObj(gathered) && Array.isArray(gathered.parts) ? gathered.parts : [];
    return parts.map((p) => p.text).join('\n\n');
  }

  // {id: gathered text} of the gathered boxes (the page summary shows them whole).
  function fullTextById(gathered) {
    const out = {};
    const parts = isObj(gathered) && Array.isArray(gathered.parts) ? gathered.parts : [];
    parts.forEach((p) => { out[p.id] = p.text; });
    return out;
  }

  // The text of a writer turn. options: completions (the panel's completions form), loreBlock
  // and loreAfter (formatted lore). Answers {ok, kind, label, text, rawPrompt} or {ok: false,
  // hint}.
  function buildWriterAction(kind, gathered, options) {
    const o = isObj(options) ? options : {};
    const k = Object.prototype.hasOwnProperty.call(WRITER_ACTIONS, kind) ? kind : 'continue';
    const action = WRITER_ACTIONS[k];
    if (!isObj(gathered) || gathered.empty || !Array.isArray(gathered.parts) || !gathered.parts.length) {
      return { ok: false, kind: k, hint: SELECT_HINT };
    }
    const completions = Boolean(o.completions);
    if (completions && k === 'continue') {
      return { ok: true, kind: k, label: action.label, text: selectedInnerText(gathered), rawPrompt: true };
    }
    const body = completions ? selectedInnerText(gathered) : formatGathered(gathered);
    let text = `${action.instruction}\n\n${body}`;
    const before = typeof o.loreBlock === 'string' ? o.loreBlock : '';
    const after = typeof o.loreAfter === 'string' ? o.loreAfter : '';
    if (before !== '') text = `${before}\n\n${text}`;
    if (after !== '') text = `${text}\n\n${after}`;
    return { ok: true, kind: k, label: action.label, text, rawPrompt: false };
  }

  // The node graph a graph spawn creates: a prompt source feeding a chat node whose answer and
  // errors go to two loggers. options: loreBefore, loreAfter, plain (the inner text instead
  // of the formatted passage), model, systemPrompt, temperature.
  function buildOutlineGraphSpec(gathered, options) {
    const o = isObj(options) ? options : {};
    if (!isObj(gathered) || gathered.empty || !Array.isArray(gathered.parts) || !gathered.parts.length) {
      return { ok: false, error: SELECT_HINT };
    }
    let text = o.plain ? selectedInnerText(gathered) : formatGathered(gathered);
    if (typeof o.loreBefore === 'string' && o.loreBefore !== '') text = `${o.loreBefore}\n\n${text}`;
    if (typeof o.loreAfter === 'string' && o.loreAfter !== '') text = `${text}\n\n${o.loreAfter}`;
    if (text.length > SELECTED_FULL_CAP) text = `${text.slice(0, SELECTED_FULL_CAP)}\n\n${truncationNote(SELECTED_FULL_CAP)}`;
    const system = typeof o.systemPrompt === 'string' ? o.systemPrompt.trim() : '';
    const node = (id, type, config, x, y) => ({ id, type, config, _editor: { x, y } });
    const spec = {
      vedavedGraphVersion: 2,
      nodes: [
        node('prompt', '@vedaved/nodes-stdlib/prompt-source', { text, initialDelayMs: 250, repeatMs: 0 }, 40, 40),
        node('chat', '@vedaved/nodes-stdlib/lm-chat', {
          model: typeof o.model === 'string' ? o.model : '',
          systemPrompt: system || WRITER_SYSTEM_FALLBACK,
          temperature: finite(o.temperature) ? o.temperature : 0.7,
          maxTokens: 512,
        }, 280, 40),
        node('log', '@vedaved/nodes-stdlib/logger', { label: 'llm' }, 520, 40),
        node('errlog', '@vedaved/nodes-stdlib/logger', { label: 'llm-errors' }, 520, 220),
      ],
      edges: [
        { from: { node: 'prompt', port: 'out' }, to: { node: 'chat', port: 'prompt' } },
        { from: { node: 'chat', port: 'response' }, to: { node: 'log', port: 'message' } },
        { from: { node: 'chat', port: 'error' }, to: { node: 'errlog', port: 'message' } },
      ],
      _editor: { version: 1, viewport: { x: 0, y: 0, k: 1 } },
    };
    return { ok: true, spec };
  }

  // Whether a reply's text is nothing to append: blank, the streaming placeholder, one of the
  // desk's hints, or an error text.
  function skipAppendText(text) {
    const t = typeof text === 'string' ? text.trim() : '';
    return t === '' || t === '...' || t === SELECT_HINT || t === TURN_ON_HINT || t.startsWith('[Error') || t.startsWith('[HTTP');
  }

  function firstSelectedTextItem(selection) {
    return listOf(selection).find((it) => it && it.type === 'text') || null;
  }

  // The boxes of a beat chain: selected text boxes that are not lore and hold text, top to
  // bottom then left to right, at most BEAT_CAP. Answers {items, capped, total}.
  function listBeatItems(selection) {
    const pos = (v) => (finite(v) ? v : 0);
    const boxes = listOf(selection)
      .map((item, index) => ({ item, index }))
      .filter(({ item }) => item && item.type === 'text' && !item.lore && itemInnerText(item).trim() !== '')
      .sort((a, b) => pos(a.item.y) - pos(b.item.y) || pos(a.item.x) - pos(b.item.x) || a.index - b.index)
      .map(({ item }) => item);
    return { items: boxes.slice(0, BEAT_CAP), capped: boxes.length > BEAT_CAP, total: boxes.length };
  }

  // Plain prose as box markup: &, < and > escaped, each line break a <br>.
  function escapeProseHtml(text) {
    return String(text === undefined || text === null ? '' : text)
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/\r\n?/g, '\n').replace(/\n/g, '<br>');
  }

  // A box's markup with `text` appended on a new line (the text alone in an empty box).
  function appendHtml(oldHtml, text) {
    const old = typeof oldHtml === 'string' ? oldHtml : '';
    const added = escapeProseHtml(text);
    return old.trim() === '' ? added : `${old}\n${added}`;
  }

  // A box's text for a layout summary: white space collapsed, at most `cap` characters.
  function layoutExcerpt(text, cap) {
    const limit = finite(cap) && cap > 0 ? Math.floor(cap) : LAYOUT_BOX_CAP;
    const t = String(text === undefined || text === null ? '' : text).replace(/\s+/g, ' ').trim();
    return t.length > limit ? `${t.slice(0, limit)}...` : t;
  }

  const api = {
    LORE_INJECT_CAP, LORE_RECURSION_MAX, WI_IMPORT_CAP,
    keyMatchesHaystack, parseLoreKeys, parseSecondaryKeys,
    loreOrderOf, loreProbabilityOf, loreStickyOf, loreCooldownOf, lorePositionOf,
    loreTextOf, isLoreBox, usesExpressions,
    matchLore, matchLoreGuarded, advanceScan, GUARD_MS, formatLoreBlock, parseWorldInfoJson, buildWorldInfoJson,
    SELECTED_FULL_CAP, BEAT_CAP, LAYOUT_BOX_CAP, WRITER_SYSTEM_FALLBACK, EDITOR_SYSTEM, SELECT_HINT, TURN_ON_HINT,
    WRITER_ACTIONS, gatherSelectedPassages, formatGathered, selectedInnerText, fullTextById, buildWriterAction,
    buildOutlineGraphSpec, skipAppendText, firstSelectedTextItem, listBeatItems, escapeProseHtml, appendHtml,
    itemInnerText, layoutExcerpt,
  };
  C.llmWriter = Object.assign(C.llmWriter || {}, api);
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? (window.Vantrel = window.Vantrel || {})
  : (typeof self !== 'undefined' ? (self.Vantrel = self.Vantrel || {}) : {}));
